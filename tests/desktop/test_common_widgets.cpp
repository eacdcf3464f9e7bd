/*
 * Checks shared widgets on live Qt objects: a combo box that opens from a click on its text, a
 * section that folds its content away, and the lookup of themed icon files. The widget tests drive
 * the objects through clicks and setters and read the outcome back from their public members and
 * sizes. The path test changes the application-wide "darkTheme" property and therefore holds a
 * guard that puts it back. The last test renders the icon files from disk, so it needs the built
 * folder layout.
 */
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "core/process.h"
#include "ui/common_widgets.h"

using namespace murvane::ui;

namespace {

// The fold button shows the minus sign U+2212, which does not compare equal to the ASCII hyphen.
const QString MINUS = QStringLiteral("\u2212");

// Restores the application's theme property after a test changed it.
struct ThemeProperty {
    // Read when the guard is constructed, so the guard has to stand before the first change of the
    // property. A property that was never set is saved as an invalid QVariant, and writing that
    // back removes it again.
    QVariant saved = qApp->property("darkTheme");
    ~ThemeProperty() { qApp->setProperty("darkTheme", saved); }
};

}  // namespace

TEST(FullClickComboBox, LeftClickAnywhereOpensTheList) {
    struct Case {
        Qt::MouseButton button;
        bool opens;
    };
    for (const Case c : {Case{Qt::LeftButton, true}, Case{Qt::RightButton, false}, Case{Qt::MiddleButton, false}}) {
        QWidget window;
        // Owned by the window through its parent, so both go at the end of each pass.
        auto* combo = new FullClickComboBox(&window);
        combo->addItems({QStringLiteral("A"), QStringLiteral("B")});
        combo->setEditable(false);
        // The fixed geometry gives the click below its meaning: in a field 200 wide and 30 high, x
        // = 8, y = 15 is at the left end, at mid height.
        combo->setGeometry(10, 10, 200, 30);
        window.resize(300, 200);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Far from the arrow: on the text part of the field.
        QTest::mouseClick(combo, c.button, Qt::NoModifier, QPoint(8, 15));
        EXPECT_EQ(combo->view()->isVisible(), c.opens) << int(c.button);
        // A popup is a window of its own, so it is closed before the next case. Where none opened
        // the call changes nothing.
        combo->hidePopup();
    }
}

TEST(CollapsibleSection, HeightsAndToggle) {
    // Created without a parent: the section takes it over, and the dock on the stack then deletes
    // the section and the content with it.
    auto* content = new QWidget();
    content->setMinimumHeight(120);
    // Placed in a layout as the dock places it (a section that is itself a window gets its
    // layout's minimum).
    QWidget dock;
    auto* stack = new QVBoxLayout(&dock);
    auto* placed = new CollapsibleSection(QStringLiteral("Файлы проекта"), content);
    stack->addWidget(placed);
    CollapsibleSection& section = *placed;
    EXPECT_EQ(section.objectName(), QStringLiteral("collapsibleSection"));
    EXPECT_EQ(content->parentWidget(), &section);
    EXPECT_EQ(section.toggle_button->size(), QSize(32, 28));
    // Taken from the widget because the height depends on font and style.
    const int header_height = section.header->sizeHint().height();

    // New: expanded.
    EXPECT_FALSE(section.collapsed());
    // The dock is never shown, so isVisible would be false in both states; isHidden tells only
    // whether the content itself was hidden.
    EXPECT_FALSE(content->isHidden());
    EXPECT_EQ(section.toggle_button->text(), MINUS);
    EXPECT_EQ(section.toggle_button->toolTip(), QStringLiteral("Свернуть"));
    // The content's own minimum of 120 does not become the section's: the expanded minimum is 0
    // until it is set.
    EXPECT_EQ(section.minimumHeight(), 0);
    EXPECT_EQ(section.maximumHeight(), QWIDGETSIZE_LIMIT);

    // Collapsed, by the fold button.
    section.toggle_button->click();
    EXPECT_TRUE(section.collapsed());
    EXPECT_TRUE(content->isHidden());
    EXPECT_EQ(section.toggle_button->text(), QStringLiteral("+"));
    EXPECT_EQ(section.toggle_button->toolTip(), QStringLiteral("Развернуть"));
    // Equal lower and upper bounds pin the folded section to its header, so a layout can neither
    // stretch nor squeeze it.
    EXPECT_EQ(section.minimumHeight(), header_height);
    EXPECT_EQ(section.maximumHeight(), header_height);

    // A minimum set while collapsed waits for the next expansion; collapsing again is harmless.
    section.set_expanded_minimum_height(270);
    EXPECT_EQ(section.minimumHeight(), header_height);
    section.set_collapsed(true);
    EXPECT_EQ(section.maximumHeight(), header_height);
    section.set_collapsed(false);
    EXPECT_EQ(section.minimumHeight(), 270);
    EXPECT_EQ(section.maximumHeight(), QWIDGETSIZE_LIMIT);
    EXPECT_FALSE(content->isHidden());

    // Negative: stored as 0 and applied at once while expanded.
    section.set_expanded_minimum_height(-5);
    EXPECT_EQ(section.expanded_min_height(), 0);
    EXPECT_EQ(section.minimumHeight(), 0);

    // Language: the tooltip follows, the caption does not.
    section.retranslate(QStringLiteral("en"));
    EXPECT_EQ(section.toggle_button->toolTip(), QStringLiteral("Collapse"));
    EXPECT_EQ(section.title_label->text(), QStringLiteral("Файлы проекта"));
    // Folding picks the tooltip in the language set last, without another retranslate.
    section.toggle_collapsed();
    EXPECT_EQ(section.toggle_button->toolTip(), QStringLiteral("Expand"));
    section.set_title(QStringLiteral("Project files"));
    EXPECT_EQ(section.title_label->text(), QStringLiteral("Project files"));
    // The code "de" gives the Russian text. The section is still folded from the toggle above,
    // hence the tooltip for expanding.
    section.retranslate(QStringLiteral("de"));
    EXPECT_EQ(section.toggle_button->toolTip(), QStringLiteral("Развернуть"));
}

TEST(UnifiedIcon, PathByFlagAndApplicationProperty) {
    ThemeProperty restore;
    const QString unified = icon_directory() + QStringLiteral("/unified/");
    EXPECT_TRUE(QFileInfo(icon_directory()).isAbsolute());
    EXPECT_TRUE(icon_directory().endsWith(QStringLiteral("/qt_ui/icons")));

    qApp->setProperty("darkTheme", QVariant());
    struct Case {
        QVariant app_property;  // invalid: never set
        // A given flag wins over the property, the property decides when there is no flag, and
        // with neither the light file is used. So property true with flag false gives
        // undo_light.svg.
        std::optional<bool> dark;
        QString file;
    };
    const Case cases[] = {
        {QVariant(), true, QStringLiteral("undo_dark.svg")},
        {QVariant(), false, QStringLiteral("undo_light.svg")},
        {QVariant(), std::nullopt, QStringLiteral("undo_light.svg")},
        {QVariant(true), std::nullopt, QStringLiteral("undo_dark.svg")},
        {QVariant(false), std::nullopt, QStringLiteral("undo_light.svg")},
        {QVariant(true), false, QStringLiteral("undo_light.svg")},
    };
    for (const Case& c : cases) {
        qApp->setProperty("darkTheme", c.app_property);
        EXPECT_EQ(unified_icon_path(QStringLiteral("undo"), c.dark), unified + c.file) << c.file.toStdString();
    }
    // A name without files gives an empty icon and nothing else.
    EXPECT_TRUE(unified_icon(QStringLiteral("no_such_icon")).isNull());
}

// The build copies the icons into qt_ui/icons beside the programs (one folder above this test).
TEST(UnifiedIcon, BuiltLayoutHoldsEveryIconInBothVariants) {
    // Built from the program's own location rather than from icon_directory, so the check rests on
    // the files on disk and not on that function's answer.
    const QDir unified(QString::fromStdString(
        (murvane::process::executable_dir().parent_path() / "qt_ui" / "icons" / "unified").string()));
    const QStringList names = {
        QStringLiteral("arrange"), QStringLiteral("clear"),   QStringLiteral("copy"),    QStringLiteral("edit"),
        QStringLiteral("layers"),  QStringLiteral("mirror"),  QStringLiteral("move"),    QStringLiteral("open"),
        QStringLiteral("pause"),   QStringLiteral("play"),    QStringLiteral("preview"), QStringLiteral("printer"),
        QStringLiteral("project"), QStringLiteral("redo"),    QStringLiteral("refresh"), QStringLiteral("rotate"),
        QStringLiteral("save"),    QStringLiteral("scale"),   QStringLiteral("search"),  QStringLiteral("settings"),
        QStringLiteral("stop"),    QStringLiteral("undo"),    QStringLiteral("view_side"), QStringLiteral("plus"),
        QStringLiteral("arrow_down_right")};
    for (const QString& name : names) {
        // Index 0 is the light theme's file and 1 the dark theme's, following the order of the
        // suffixes below.
        double luminance[2] = {0, 0};
        int variant = 0;
        for (const char* suffix : {"_light.svg", "_dark.svg"}) {
            const QString path = unified.filePath(name + QString::fromLatin1(suffix));
            const QIcon icon(path);
            ASSERT_FALSE(icon.isNull()) << path.toStdString();
            const QImage image = icon.pixmap(QSize(24, 24)).toImage();
            double sum = 0;
            int drawn = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor colour = image.pixelColor(x, y);
                    // A fully transparent pixel has lightness 0 and would pull the average down,
                    // so only pixels at least about half opaque count.
                    if (colour.alpha() < 128) continue;
                    sum += colour.lightnessF();
                    ++drawn;
                }
            // An icon object alone does not show that its file can be drawn; a counted pixel does.
            // It also keeps the division below away from zero.
            ASSERT_GT(drawn, 0) << path.toStdString();
            luminance[variant++] = sum / drawn;
        }
        // Dark strokes for the light theme, light strokes for the dark one.
        EXPECT_LT(luminance[0], 0.4) << name.toStdString();
        EXPECT_GT(luminance[1], 0.7) << name.toStdString();
    }
}
