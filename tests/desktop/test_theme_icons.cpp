// Tool button icons in both themes, as an operator sees them: every placement tool button (a
// model selected) and every G-code tool button of the printer page shows its icon in contrast
// with the button's own background, after a switch of theme either way; and every button of
// every workspace that shows an icon or a sign shows it.
#include <QAbstractButton>
#include <QAction>
#include <QFontMetrics>
#include <QPixmap>
#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "gui_test_support.h"
#include "import_fixture.h"
#include "window/main_window.h"
#include "units/theme.h"
#include "scene/viewport.h"
#include "units/workspaces.h"
#include "ui/printer_workspace.h"
#include "ui/project_files_dock.h"
#include "ui/right_panel.h"
#include "ui/toolbars.h"
#include "tests/desktop/window_parts.h"

using namespace murvane;
namespace fs = std::filesystem;

namespace {

int difference(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// Pixels of the icon's square that stand out from the button's background (read in the padding
// above the icon).
int icon_pixels(const QImage& button, const QSize& icon) {
    const QRgb background = button.pixel(button.width() / 2, std::max(2, (button.height() - icon.height()) / 2 - 2));
    const int x0 = (button.width() - icon.width()) / 2, y0 = (button.height() - icon.height()) / 2;
    int count = 0;
    for (int y = y0; y < y0 + icon.height(); ++y)
        for (int x = x0; x < x0 + icon.width(); ++x)
            if (difference(button.pixel(x, y), background) >= 80) ++count;
    return count;
}

// Pixels the button's icon changes by a contrasting amount: the button grabbed with its icon and
// with a transparent one of the same size, so frame, text and background cancel out.
int contrasting_icon_pixels(QAbstractButton* button) {
    const QImage with = button->grab().toImage();
    const QIcon icon = button->icon();
    QPixmap blank(button->iconSize());
    blank.fill(Qt::transparent);
    button->setIcon(QIcon(blank));
    const QImage without = button->grab().toImage();
    button->setIcon(icon);
    int count = 0;
    for (int y = 0; y < std::min(with.height(), without.height()); ++y)
        for (int x = 0; x < std::min(with.width(), without.width()); ++x)
            if (difference(with.pixel(x, y), without.pixel(x, y)) >= 80) ++count;
    return count;
}

// A sign leading the text of a button without an icon (an arrow, a fullwidth plus): one the
// button's font and its fallbacks cannot draw shows as an empty box. A button with an icon shows
// its sign as that icon.
bool sign_is_drawable(const QAbstractButton* button) {
    const QString text = button->text().trimmed();
    if (text.isEmpty() || text.at(0).unicode() < 0x80 || text.at(0).isLetterOrNumber()) return true;
    return QFontMetrics(button->font()).inFontUcs4(text.toUcs4().front());
}

std::string name_of(const QAbstractButton* button) {
    QString name = button->text().isEmpty() ? button->toolTip() : button->text();
    if (name.isEmpty()) name = button->objectName();
    const QString icon = button->property("unifiedIcon").toString();
    return (name.simplified() + QStringLiteral(" (") + QString::fromLatin1(button->metaObject()->className()) +
            (icon.isEmpty() ? QString() : QStringLiteral(", icon ") + icon) + QLatin1Char(')'))
        .toStdString();
}

fs::path shots() {
    const fs::path dir = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "screenshots";
    fs::create_directories(dir);
    return dir;
}

}  // namespace

TEST(ThemeIcons, EveryToolButtonShowsItsIconInBothThemes) {
    main::MainWindow w;
    import_test::show_with_box(w, gui_test::data_dir() / "theme_icons");
    if (HasFatalFailure()) return;
    ui::PlacementDock* dock = gui_test::parts(w).right.placement;
    ui::PrinterWorkspaceWidget* printer = gui_test::parts(w).central.printer_workspace;

    // Light, dark, and light again: each switch must bring that theme's icons.
    for (const bool dark : {false, true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const std::string theme = dark ? "dark" : "light";
        w.theme().apply_theme(dark);

        gui_test::parts(w).toolbars.workspace_bar->set_current_index(1);
        dock->set_model_selected(true);
        QApplication::processEvents();
        for (QPushButton* button : {dock->move_tool_button, dock->rotate_tool_button, dock->scale_tool_button,
                                    dock->copy_button, dock->mirror_button, dock->arrange_button}) {
            ASSERT_TRUE(button->isVisible() && button->isEnabled()) << button->toolTip().toStdString();
            EXPECT_GE(icon_pixels(button->grab().toImage(), button->iconSize()), 12) << button->toolTip().toStdString();
        }
        dock->tool_host->grab().save(QString::fromStdString((shots() / ("theme_icons_placement_" + theme + ".png")).string()));

        gui_test::parts(w).toolbars.workspace_bar->set_current_index(3);
        QApplication::processEvents();
        for (QPushButton* button : {printer->printer_load_file_button, printer->printer_reload_file_button,
                                    printer->printer_preview_button, printer->printer_edit_button,
                                    printer->printer_clear_editor_button}) {
            ASSERT_TRUE(button->isVisible()) << button->toolTip().toStdString();
            EXPECT_GE(icon_pixels(button->grab().toImage(), button->iconSize()), 12) << button->toolTip().toStdString();
        }
        printer->gcode_group->grab().save(QString::fromStdString((shots() / ("theme_icons_printer_" + theme + ".png")).string()));
    }
}

TEST(ThemeIcons, EveryIconButtonOfEveryWorkspaceShowsItsIconInBothThemes) {
    main::MainWindow w;
    import_test::show_with_box(w, gui_test::data_dir() / "theme_icon_buttons");
    if (HasFatalFailure()) return;
    gui_test::parts(w).right.placement->set_model_selected(true);
    gui_test::parts(w).central.printer_workspace->set_printer_ports({QStringLiteral("/dev/ttyUSB0")});

    for (const bool dark : {false, true, false}) {
        w.theme().apply_theme(dark);
        for (int workspace = 0; workspace < 6; ++workspace) {
            SCOPED_TRACE(std::string(dark ? "dark" : "light") + ", workspace " + std::to_string(workspace));
            gui_test::parts(w).toolbars.workspace_bar->set_current_index(workspace);
            for (int i = 0; i < 3; ++i) QApplication::processEvents();
            int icons = 0;
            for (QAbstractButton* button : w.findChildren<QAbstractButton*>()) {
                if (!button->isVisible() || button->width() <= 0 || button->height() <= 0) continue;
                if (button->icon().isNull()) {
                    EXPECT_TRUE(sign_is_drawable(button)) << name_of(button);
                    continue;
                }
                ++icons;
                EXPECT_GE(contrasting_icon_pixels(button), 12) << name_of(button);
            }
            EXPECT_GT(icons, 0);
        }
    }
}
