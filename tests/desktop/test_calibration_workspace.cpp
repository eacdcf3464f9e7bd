/*
 * Exercises the calibration page: its two parameter forms, the G-code preview they fill, and the
 * save, trajectory and send buttons that read that preview. Tests set form fields and click real
 * buttons, then compare the preview text with what the generator functions return for a spec
 * written by hand, so the page is checked as a mapping from form to spec to text. File dialogs and
 * message boxes block the click that opens them, so a timer-driven watcher must exist before such
 * a click to record and answer them. A shared field table supplies ranges, texts and grid rows,
 * and the last tests check layout by geometry and the page inside the main window.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "core/calibration_gcode.h"
#include "gui_test_support.h"
#include "units/language_switch.h"
#include "window/main_window.h"
#include "ui/calibration_workspace.h"
#include "ui/toolbars.h"
#include "tests/desktop/window_parts.h"

namespace {

using murvane::ui::CalibrationWorkspaceWidget;
namespace cg = murvane::calibration_gcode;

// Passes the length explicitly, so the conversion does not depend on a terminating zero; the cast
// turns the unsigned size into the signed type Qt expects.
QString qs(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
// For the literals with Cyrillic letters, ° or ×, whose bytes must be read as UTF-8; the argument
// has to be zero-terminated.
QString u8(const char* text) { return QString::fromUtf8(text); }

// Answers every modal window that opens while it lives (message boxes and file dialogs) and
// records what it saw; `save_as` is the file name given to a file dialog, empty to cancel it.
struct ModalWatcher {
    // One record serves both window kinds: kind is "box" or "dialog". A box leaves the last three
    // strings empty, while a dialog leaves text empty and the icon at NoIcon.
    struct Seen {
        QString kind, title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString proposed, filter, directory;
    };
    // Entries stand in the order the windows were answered, so a file dialog followed by an error
    // box gives index 0 and then index 1.
    std::vector<Seen> seen;
    QString save_as;
    // Optional hook, run after the window is recorded and before it is answered, which places its
    // effect between the click and whatever the page does with the answer.
    std::function<void()> on_open;
    QTimer timer;

    ModalWatcher() {
        // A native file dialog would not appear as a visible QFileDialog among the top-level
        // widgets, so poll() could not find it and the click would wait forever.
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        // A modal window runs its own event loop inside click(), and this timer keeps firing in
        // that loop. That is how a window gets answered while the test's own code is still blocked
        // in the click.
        timer.setInterval(5);
        // The lambda holds this, which is sound because the timer is a member: the connection ends
        // together with the watcher.
        QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
        timer.start();
    }

    // Answers at most one window per tick. Windows that are neither a message box nor a file
    // dialog, such as the page under test, are passed over.
    void poll() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            // A closed window can stay in the top-level list until it is destroyed; skipping
            // hidden ones keeps it from being recorded and answered twice.
            if (!widget->isVisible()) continue;
            if (auto* box = qobject_cast<QMessageBox*>(widget)) {
                seen.push_back({"box", box->windowTitle(), box->text(), box->icon(), {}, {}, {}});
                if (on_open) on_open();
                box->accept();
                // Stops after one answer, because the list was taken before it and may be stale
                // now. A window that opens as a result is picked up by a later tick.
                return;
            }
            if (auto* dialog = qobject_cast<QFileDialog*>(widget)) {
                // Read before any answer is given, so the selection is still the name the page
                // proposed; the record keeps the bare file name and stores the folder separately.
                const QStringList files = dialog->selectedFiles();
                seen.push_back({"dialog", dialog->windowTitle(), {}, QMessageBox::NoIcon,
                                files.isEmpty() ? QString() : QFileInfo(files.first()).fileName(),
                                dialog->selectedNameFilter(), dialog->directory().absolutePath()});
                if (on_open) on_open();
                if (save_as.isEmpty()) {
                    // Rejecting makes the dialog report no file, which is the path a user takes by
                    // pressing Cancel.
                    dialog->reject();
                } else {
                    dialog->selectFile(save_as);
                    // QFileDialog declares accept() protected while QDialog has it public, hence
                    // the cast. The call is virtual, so the file dialog's own acceptance still
                    // runs.
                    static_cast<QDialog*>(dialog)->accept();
                }
                return;
            }
        }
    }
};

// A file that cannot be opened gives an empty array, the same as an empty file, so callers compare
// with non-empty content. Without the Text flag no line endings are translated and the bytes come
// back as stored.
QByteArray read_all(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// Lies beside the test binary rather than in a temporary folder, so the pictures outlive the run.
// mkpath also succeeds when the folder is already there.
QString artifact_dir() {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/artifacts");
    QDir().mkpath(dir);
    return dir;
}

// Expected state of one form field. The row is used twice, as the grid row and as the index into
// that form's label vector, so the two must stay in step. Numbers are held as double for both box
// types and cast to int when integer is set.
struct FieldCase {
    const char* name;
    // A function instead of a widget pointer, because the table is built once while pages are
    // created and destroyed by the tests.
    std::function<QAbstractSpinBox*(CalibrationWorkspaceWidget&)> field;
    bool mixture;
    int row;
    double value, minimum, maximum;
    bool integer;
    const char* suffix;
    const char* shown;  // the box's text for the default value
    const char* label;
};

// Expands to two initializers, the member's name for the trace and an accessor for the box. The
// explicit return type lets QSpinBox and QDoubleSpinBox members share the base class pointer.
#define FIELD(member) #member, [](CalibrationWorkspaceWidget& p) -> QAbstractSpinBox* { return p.member; }

// The nine mixture rows must come first and in label order: expect_texts() uses the table position
// as the index into mix_labels. An angle row placed ahead of them would compare the wrong texts.
const std::vector<FieldCase>& field_cases() {
    static const std::vector<FieldCase> cases = {
        {FIELD(mix_start_x), true, 0, 0, -10000, 10000, false, " mm", "0.00 mm", "Расстояние от нулевой точки X"},
        {FIELD(mix_start_y), true, 1, 0, -10000, 10000, false, " mm", "0.00 mm", "Расстояние от нулевой точки Y"},
        {FIELD(mix_length), true, 2, 300, 10, 10000, false, " mm", "300.00 mm", "Длина линии"},
        {FIELD(mix_spacing), true, 3, 80, 1, 1000, false, " mm", "80.00 mm", "Расстояние между линиями"},
        {FIELD(mix_height), true, 4, 10, 0.1, 1000, false, " mm", "10.00 mm", "Высота слоя"},
        {FIELD(mix_speed), true, 5, 3000, 1, 100000, false, " mm/min", "3000.00 mm/min", "Скорость печати"},
        {FIELD(mix_pump), true, 6, 100, 0, 100000, false, "", "100.00", "Скорость насоса (S)"},
        {FIELD(mix_count), true, 7, 5, 2, 9, true, "", "5", "Количество линий"},
        {FIELD(mix_variation), true, 8, 10, 0, 50, false, " %", "10.00 %", "Изменение подачи между линиями"},
        {FIELD(angle_start_x), false, 0, 0, -10000, 10000, false, " mm", "0.00 mm", "Расстояние от нулевой точки X"},
        {FIELD(angle_start_y), false, 1, 0, -10000, 10000, false, " mm", "0.00 mm", "Расстояние от нулевой точки Y"},
        {FIELD(angle_degrees), false, 2, 20, 0, 60, false, " °", "20.00 °", "Угол от вертикали"},
        {FIELD(angle_length), false, 3, 300, 10, 10000, false, " mm", "300.00 mm", "Длина прохода"},
        {FIELD(angle_height), false, 4, 10, 0.1, 1000, false, " mm", "10.00 mm", "Высота слоя"},
        {FIELD(angle_layers), false, 5, 10, 2, 1000, true, "", "10", "Количество слоёв"},
        {FIELD(angle_speed), false, 6, 3000, 1, 100000, false, " mm/min", "3000.00 mm/min", "Скорость печати"},
        {FIELD(angle_pump), false, 7, 100, 0, 100000, false, "", "100.00", "Скорость насоса (S)"},
    };
    return cases;
}

#undef FIELD

// The seventeen fields: defaults, ranges, decimals, suffixes, their place in the form grid and
// their Russian labels in an English page. A decimal-comma default locale changes no shown text.
TEST(CalibrationWorkspace, FieldsOfBothForms) {
    // A default-constructed QLocale copies the current default. It is put back right after the
    // page is built, before any ASSERT can leave the test early, so the German setting cannot leak
    // into later tests.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    CalibrationWorkspaceWidget page(QStringLiteral("en"));
    QLocale::setDefault(saved);

    // Fatal checks, because the loop below indexes both vectors by row.
    ASSERT_EQ(page.mix_labels.size(), 9u);
    ASSERT_EQ(page.angle_labels.size(), 8u);
    for (const FieldCase& c : field_cases()) {
        SCOPED_TRACE(c.name);
        QAbstractSpinBox* box = c.field(page);
        ASSERT_NE(box, nullptr);
        if (c.integer) {
            auto* spin = qobject_cast<QSpinBox*>(box);
            ASSERT_NE(spin, nullptr);
            EXPECT_EQ(spin->value(), static_cast<int>(c.value));
            EXPECT_EQ(spin->minimum(), static_cast<int>(c.minimum));
            EXPECT_EQ(spin->maximum(), static_cast<int>(c.maximum));
            EXPECT_EQ(spin->suffix(), QString());
            EXPECT_EQ(spin->singleStep(), 1);
            EXPECT_EQ(spin->minimumWidth(), 0);
        } else {
            auto* spin = qobject_cast<QDoubleSpinBox*>(box);
            ASSERT_NE(spin, nullptr);
            // Exact comparison works for these doubles because the table's values have at most two
            // decimals, the precision the box itself rounds to.
            EXPECT_EQ(spin->value(), c.value);
            EXPECT_EQ(spin->minimum(), c.minimum);
            EXPECT_EQ(spin->maximum(), c.maximum);
            EXPECT_EQ(spin->decimals(), 2);
            EXPECT_EQ(spin->suffix(), u8(c.suffix));
            EXPECT_EQ(spin->singleStep(), 1.0);
            EXPECT_EQ(spin->minimumWidth(), 150);
        }
        EXPECT_EQ(box->text(), u8(c.shown));

        QGroupBox* group = c.mixture ? page.mix_group : page.angle_group;
        const auto& labels = c.mixture ? page.mix_labels : page.angle_labels;
        auto* grid = qobject_cast<QGridLayout*>(group->layout());
        ASSERT_NE(grid, nullptr);
        // The number of field rows, hence the first row below them: the mixture form has its
        // button in row 9 and its description in row 10, the angle form in rows 8 and 9.
        const int n = static_cast<int>(labels.size());
        EXPECT_EQ(grid->itemAtPosition(c.row, 0)->widget(), labels[static_cast<std::size_t>(c.row)]);
        EXPECT_EQ(grid->itemAtPosition(c.row, 1)->widget(), box);
        EXPECT_EQ(labels[static_cast<std::size_t>(c.row)]->text(), u8(c.label));
        // The generate button and the description span both columns below the fields.
        QWidget* generate = c.mixture ? page.mix_generate : page.angle_generate;
        QWidget* description = c.mixture ? page.mix_description : page.angle_description;
        EXPECT_EQ(grid->itemAtPosition(n, 0)->widget(), generate);
        // A grid returns the same item for every cell it covers, so finding the button in column 1
        // as well as column 0 proves the span.
        EXPECT_EQ(grid->itemAtPosition(n, 1)->widget(), generate);
        EXPECT_EQ(grid->itemAtPosition(n + 1, 1)->widget(), description);
    }

    // Typed values read with the same decimal point the boxes show.
    auto* edit = page.mix_length->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    // The text goes straight into the inner editor, suffix included, as if typed. In German the
    // point is a group separator and the comma marks decimals, so a box that had kept that locale
    // would not treat this text as 1234.5.
    edit->setText(QStringLiteral("1234.5 mm"));
    // Makes the box parse the editor's text at once, without waiting for Enter or a loss of focus.
    page.mix_length->interpretText();
    EXPECT_EQ(page.mix_length->value(), 1234.5);
    EXPECT_EQ(page.mix_length->text(), QStringLiteral("1234.50 mm"));

    // The range stands before the value and the boxes hold their limits.
    QDoubleSpinBox* built = CalibrationWorkspaceWidget::double_(3000.0, 1.0, 100000.0, QStringLiteral(" mm/min"));
    // A new QDoubleSpinBox ends at 99.99, so setting 3000 before the range would clamp it to 99.99
    // and this check would fail.
    EXPECT_EQ(built->value(), 3000.0);
    EXPECT_EQ(built->text(), QStringLiteral("3000.00 mm/min"));
    // The box was created without a parent, so nothing else would delete it.
    delete built;
    // Out-of-range values are clamped, not refused: 12 lines become 9, 75 degrees become 60 and a
    // height of 0.01 becomes 0.1.
    page.mix_count->setValue(12);
    page.angle_degrees->setValue(75.0);
    page.mix_height->setValue(0.01);
    EXPECT_EQ(page.mix_count->value(), 9);
    EXPECT_EQ(page.angle_degrees->value(), 60.0);
    EXPECT_EQ(page.mix_height->value(), 0.1);
}

// Expected page texts for one language. Members ending in _start hold just the beginning of a
// longer text and are compared by prefix; the others must match in full.
struct LangTexts {
    const char* heading;
    const char* note_start;
    const char* mix_group;
    const char* angle_group;
    const char* mix_generate;
    const char* angle_generate;
    const char* mix_description_start;
    const char* angle_description_start;
    const char* preview_label;
    const char* save;
    const char* trajectory;
    const char* send;
};

const LangTexts kRu{"Калибровка печати",
                    "Сначала выполните тест смеси без изменения механики принтера.",
                    "Тест калибровки смеси",
                    "Тест печати под углом",
                    "Создать тест смеси",
                    "Создать тест угла",
                    "Что происходит: принтер создаёт параллельные одиночные линии.",
                    "Что происходит: печатается многослойная стенка, и каждый следующий слой смещается в сторону на "
                    "tan(угла) × высоту слоя.",
                    "Предпросмотр тестового G-code",
                    "Сохранить G-code\u2026",
                    "Просмотреть в «Траектории»",
                    "Передать во вкладку «Принтер»"};
// Also the expected set for language codes other than exactly "ru", including the empty one.
const LangTexts kEn{"Print calibration",
                    "Run the mixture test first, measure the beads and select stable flow.",
                    "Mixture calibration test",
                    "Angle printing test",
                    "Generate mixture test",
                    "Generate angle test",
                    "What happens: the printer makes parallel single beads at constant travel speed",
                    "What happens: a multilayer wall is printed, with each new layer offset by tan(angle) × layer "
                    "height.",
                    "Calibration G-code preview",
                    "Save G-code\u2026",
                    "Preview in Toolpath",
                    "Send to Printer"};

// Uses EXPECT throughout, so one run reports every wrong text. It takes the page as const and can
// be called repeatedly around language switches.
void expect_texts(const CalibrationWorkspaceWidget& page, const LangTexts& t) {
    EXPECT_EQ(page.heading->text(), u8(t.heading));
    EXPECT_TRUE(page.note->text().startsWith(u8(t.note_start))) << page.note->text().toStdString();
    EXPECT_EQ(page.mix_group->title(), u8(t.mix_group));
    EXPECT_EQ(page.angle_group->title(), u8(t.angle_group));
    EXPECT_EQ(page.mix_generate->text(), u8(t.mix_generate));
    EXPECT_EQ(page.angle_generate->text(), u8(t.angle_generate));
    EXPECT_TRUE(page.mix_description->text().startsWith(u8(t.mix_description_start)));
    EXPECT_TRUE(page.angle_description->text().startsWith(u8(t.angle_description_start)));
    EXPECT_EQ(page.preview_label->text(), u8(t.preview_label));
    EXPECT_EQ(page.save_button->text(), u8(t.save));
    EXPECT_EQ(page.trajectory_button->text(), u8(t.trajectory));
    EXPECT_EQ(page.send_button->text(), u8(t.send));
    // The labels are compared with the Russian table for both languages, since a language switch
    // must leave them alone.
    for (std::size_t i = 0; i < page.mix_labels.size(); ++i) {
        EXPECT_EQ(page.mix_labels[i]->text(), u8(field_cases()[i].label));
    }
    // Index 2 is the row of angle_degrees, a label found in the angle form but not in the mixture
    // form.
    EXPECT_EQ(page.angle_labels[2]->text(), u8("Угол от вертикали"));
}

// Russian only for exactly "ru"; the field labels stay Russian; a language switch swaps texts
// and touches no value and no preview.
TEST(CalibrationWorkspace, PageTextsByLanguage) {
    const struct {
        const char* lang;
        const LangTexts* texts;
    } cases[] = {{"ru", &kRu}, {"en", &kEn}, {"de", &kEn}, {"", &kEn}, {"RU", &kEn}, {"ru_RU", &kEn}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        // A fresh page per code tests the texts set by the constructor; the part after the loop
        // tests the same texts set by retranslate().
        CalibrationWorkspaceWidget page(QString::fromUtf8(c.lang));
        EXPECT_EQ(page.heading->objectName(), QStringLiteral("heading"));
        EXPECT_TRUE(page.note->wordWrap());
        EXPECT_TRUE(page.mix_description->wordWrap());
        EXPECT_TRUE(page.angle_description->wordWrap());
        expect_texts(page, *c.texts);
    }

    CalibrationWorkspaceWidget page(QStringLiteral("ru"));
    // 420 and 33 differ from the defaults 300 and 10, so a language switch that rebuilt or reset
    // the fields would show up below.
    page.mix_length->setValue(420.0);
    page.angle_layers->setValue(33);
    const QString program = page.preview->toPlainText();
    page.retranslate(QStringLiteral("en"));
    expect_texts(page, kEn);
    page.retranslate(QStringLiteral("ru"));
    expect_texts(page, kRu);
    EXPECT_EQ(page.mix_length->value(), 420.0);
    EXPECT_EQ(page.angle_layers->value(), 33);
    EXPECT_EQ(page.preview->toPlainText(), program);
}

TEST(CalibrationWorkspace, GeneratesIntoThePreview) {
    // No window is expected here. The watcher is present so that an unwanted warning gets closed
    // and recorded instead of hanging the test.
    ModalWatcher watcher;
    CalibrationWorkspaceWidget page(QStringLiteral("ru"));
    // Ready before any click, read-only and unwrapped.
    EXPECT_EQ(page.preview->toPlainText(), qs(cg::generate_mixture_calibration({})));
    EXPECT_TRUE(page.preview->isReadOnly());
    EXPECT_EQ(page.preview->lineWrapMode(), QPlainTextEdit::NoWrap);

    // The preview starts with the mixture program, so this click also shows that the two forms
    // share one preview and the newer program replaces the older.
    page.angle_generate->click();
    EXPECT_EQ(page.preview->toPlainText(), qs(cg::generate_angle_calibration({})));

    // The form's edges generate without a warning (the first pump values of the widest spread are 0).
    page.mix_count->setValue(9);
    page.mix_variation->setValue(50.0);
    page.mix_generate->click();
    // Just the two changed fields are set; the rest keep the spec's own defaults. Equal text
    // therefore also shows that the form's defaults and the spec's agree.
    cg::MixtureCalibrationSpec wide;
    wide.line_count = 9;
    wide.variation_percent = 50.0;
    EXPECT_EQ(page.preview->toPlainText(), qs(cg::generate_mixture_calibration(wide)));
    EXPECT_TRUE(page.preview->toPlainText().contains(QStringLiteral("M03 S0.000\n")));

    // Both ends of the angle range, combined with the largest layer count and a negative offset
    // whose two decimals must survive the box's rounding.
    for (double angle : {0.0, 60.0}) {
        page.angle_degrees->setValue(angle);
        page.angle_start_x->setValue(-12.25);
        page.angle_layers->setValue(1000);
        page.angle_generate->click();
        cg::AngleCalibrationSpec spec;
        spec.angle_from_vertical = angle;
        spec.start_x = -12.25;
        spec.layer_count = 1000;
        EXPECT_EQ(page.preview->toPlainText(), qs(cg::generate_angle_calibration(spec))) << angle;
    }
    EXPECT_TRUE(watcher.seen.empty());
}

// Records outside the form's ranges (ranges widened here) get the generator's message in a
// warning titled with the form's title, and the preview keeps its program.
TEST(CalibrationWorkspace, RejectedRecordWarnsAndKeepsThePreview) {
    // The languages are mixed on purpose: titles follow the page, while the generator's message
    // stays Russian even on an English page.
    const struct {
        const char* lang;
        bool mixture;
        // Moves the limit first and the value second. In the other order 60.01 would be clamped
        // back to 60, which is a valid angle, and no warning would come.
        std::function<void(CalibrationWorkspaceWidget&)> widen;
        const char* title;
        const char* message;
    } cases[] = {
        {"ru", true, [](auto& p) { p.mix_spacing->setMinimum(-5.0); p.mix_spacing->setValue(-5.0); },
         "Тест калибровки смеси", "Размеры, высота слоя и скорость должны быть больше нуля"},
        {"en", true, [](auto& p) { p.mix_count->setMaximum(10); p.mix_count->setValue(10); },
         "Mixture calibration test", "Количество линий должно быть от 2 до 9"},
        {"ru", false, [](auto& p) { p.angle_degrees->setMaximum(61.0); p.angle_degrees->setValue(60.01); },
         "Тест печати под углом", "Угол от вертикали должен быть от 0 до 60°"},
        {"de", false, [](auto& p) { p.angle_layers->setMinimum(1); p.angle_layers->setValue(1); },
         "Angle printing test", "Размеры, высота слоя, число слоёв и скорость заданы неверно"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Created anew for each case, so the count of one below belongs to this click alone.
        ModalWatcher watcher;
        CalibrationWorkspaceWidget page(QString::fromUtf8(c.lang));
        // Puts the angle program in the preview, which differs from the one shown at start; a
        // rejection that reset the preview instead of keeping it would be noticed.
        page.angle_generate->click();
        const QString before = page.preview->toPlainText();
        c.widen(page);
        (c.mixture ? page.mix_generate : page.angle_generate)->click();
        // The click returns after the box has been answered, so the record is complete here
        // without waiting. The check is fatal because entry 0 is read next.
        ASSERT_EQ(watcher.seen.size(), 1u);
        EXPECT_EQ(watcher.seen[0].kind, QStringLiteral("box"));
        EXPECT_EQ(watcher.seen[0].icon, QMessageBox::Warning);
        EXPECT_EQ(watcher.seen[0].title, u8(c.title));
        EXPECT_EQ(watcher.seen[0].text, u8(c.message));
        EXPECT_EQ(page.preview->toPlainText(), before);
    }
}

// Both signals carry the preview as it stands, untrimmed, whatever the form says since.
TEST(CalibrationWorkspace, SignalsCarryThePreviewText) {
    CalibrationWorkspaceWidget page(QStringLiteral("en"));
    QStringList sent, previewed;
    QObject::connect(&page, &CalibrationWorkspaceWidget::send_to_printer_requested,
                     [&](const QString& text) { sent << text; });
    QObject::connect(&page, &CalibrationWorkspaceWidget::preview_trajectory_requested,
                     [&](const QString& text) { previewed << text; });

    const QString mixture = qs(cg::generate_mixture_calibration({}));
    // Changed without generating, so the signals must still carry the program for the default
    // length.
    page.mix_length->setValue(500.0);
    page.send_button->click();
    // A second click on an unchanged preview must send again; the expected list holds the program
    // twice.
    page.send_button->click();
    page.trajectory_button->click();
    EXPECT_EQ(sent, QStringList({mixture, mixture}));
    EXPECT_EQ(previewed, QStringList({mixture}));
    EXPECT_TRUE(mixture.endsWith(QStringLiteral("; END CALIBRATION\n")));

    page.angle_generate->click();
    // Set after generating, so the expected program is the one for the default 20 degrees, not for
    // 45.
    page.angle_degrees->setValue(45.0);
    page.trajectory_button->click();
    page.send_button->click();
    const QString angle = qs(cg::generate_angle_calibration({}));
    EXPECT_EQ(previewed.last(), angle);
    EXPECT_EQ(sent.last(), angle);
}

// The page wires its buttons while it builds, so its own handling runs before any receiver
// connected later, in the order generate, generate, save, trajectory, send.
TEST(CalibrationWorkspace, ButtonsAreWiredWhileBuilding) {
    ModalWatcher watcher;
    CalibrationWorkspaceWidget page(QStringLiteral("ru"));
    QStringList events;
    // The mixture click writes the same program the preview already holds, and exactly one change
    // is still expected, so the page must set the text even when it is equal.
    QObject::connect(page.preview, &QPlainTextEdit::textChanged, [&] { events << QStringLiteral("preview"); });
    QObject::connect(&page, &CalibrationWorkspaceWidget::preview_trajectory_requested,
                     [&](const QString&) { events << QStringLiteral("trajectory"); });
    QObject::connect(&page, &CalibrationWorkspaceWidget::send_to_printer_requested,
                     [&](const QString&) { events << QStringLiteral("send"); });
    // The watcher has no save_as here, so the save dialog is noted as an event and then cancelled
    // without writing a file.
    watcher.on_open = [&] { events << QStringLiteral("dialog"); };

    const struct {
        QPushButton* button;
        const char* effect;
    } cases[] = {{page.mix_generate, "preview"},
                 {page.angle_generate, "preview"},
                 {page.save_button, "dialog"},
                 {page.trajectory_button, "trajectory"},
                 {page.send_button, "send"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.effect);
        events.clear();
        // Direct connections run in the order they were made. This receiver joins after the page
        // was built, so "later" must come last if the page connected its own handler in the
        // constructor.
        const auto later = QObject::connect(c.button, &QPushButton::clicked, [&] { events << QStringLiteral("later"); });
        c.button->click();
        // Removed before the checks, because an ASSERT can return from the test at that point.
        QObject::disconnect(later);
        ASSERT_FALSE(events.isEmpty());
        EXPECT_EQ(events.first(), u8(c.effect));
        EXPECT_EQ(events.last(), QStringLiteral("later"));
        EXPECT_EQ(events.count(u8(c.effect)), 1);
    }
}

TEST(CalibrationWorkspace, SavesThePreviewAsItStands) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    ModalWatcher watcher;
    CalibrationWorkspaceWidget page(QStringLiteral("ru"));
    const QString program = page.preview->toPlainText();
    page.mix_count->setValue(7);  // not regenerated: the file holds the preview

    // The name is used as returned: no suffix is added.
    watcher.save_as = scratch.filePath(QStringLiteral("first test"));
    page.save_button->click();
    // Exactly one window: a successful save is silent, with no confirmation box after the dialog.
    ASSERT_EQ(watcher.seen.size(), 1u);
    EXPECT_EQ(watcher.seen[0].kind, QStringLiteral("dialog"));
    EXPECT_EQ(watcher.seen[0].title, u8("Калибровка печати"));
    EXPECT_EQ(watcher.seen[0].proposed, QStringLiteral("murvane_calibration.gcode"));
    EXPECT_EQ(watcher.seen[0].filter, QStringLiteral("G-code (*.gcode *.nc *.tap)"));
    // The dialog opens in the process's current folder, which the cancel test relies on to catch
    // stray files.
    EXPECT_EQ(watcher.seen[0].directory, QDir::currentPath());
    const QByteArray bytes = read_all(scratch.filePath(QStringLiteral("first test")));
    EXPECT_EQ(bytes, program.toUtf8());
    EXPECT_TRUE(bytes.startsWith("; MURVANE CALIBRATION\n"));
    EXPECT_FALSE(bytes.contains('\r'));
    // The folder holds this one file: no second copy with an added suffix and no visible temporary
    // file left behind.
    EXPECT_EQ(QDir(scratch.path()).entryList(QDir::Files), QStringList({QStringLiteral("first test")}));

    // The caption follows the language; the other test's program is saved as well.
    page.retranslate(QStringLiteral("en"));
    page.angle_generate->click();
    // Cleared so that index 0 refers to the second dialog.
    watcher.seen.clear();
    watcher.save_as = scratch.filePath(QStringLiteral("angle.tap"));
    page.save_button->click();
    ASSERT_EQ(watcher.seen.size(), 1u);
    EXPECT_EQ(watcher.seen[0].title, QStringLiteral("Print calibration"));
    EXPECT_EQ(read_all(scratch.filePath(QStringLiteral("angle.tap"))), page.preview->toPlainText().toUtf8());
}

TEST(CalibrationWorkspace, CancelledSaveWritesNothing) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString before = QDir::currentPath();
    // The dialog proposes a name in the current folder, so an unwanted write would land in this
    // empty one, where the final listing would find it. The old folder is restored before the
    // first check that could end the test early.
    QDir::setCurrent(scratch.path());
    ModalWatcher watcher;
    CalibrationWorkspaceWidget page(QStringLiteral("ru"));
    page.save_button->click();
    QDir::setCurrent(before);
    ASSERT_EQ(watcher.seen.size(), 1u);
    EXPECT_EQ(watcher.seen[0].kind, QStringLiteral("dialog"));
    // Hidden entries and folders are listed too, so a temporary dot file would also fail the
    // check.
    EXPECT_TRUE(QDir(scratch.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

// Root writes anywhere, so the denial is shown with the effective user switched for the click.
TEST(CalibrationWorkspace, UnwritableFolderGivesACriticalBox) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString locked = scratch.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkdir(locked));
    // QTemporaryDir creates its folder for the owner alone. Opening it to others lets the switched
    // user reach the inner folder, so the denial comes from there.
    ASSERT_EQ(::chmod(QFile::encodeName(scratch.path()).constData(), 0755), 0);
    // Readable and enterable but not writable: the dialog can go to the folder while creating a
    // file in it fails.
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0555), 0);

    ModalWatcher watcher;
    CalibrationWorkspaceWidget page(QStringLiteral("en"));
    const QString program = page.preview->toPlainText();
    const QString target = locked + QStringLiteral("/murvane_calibration.gcode");
    watcher.save_as = target;
    const bool root = ::geteuid() == 0;
    if (root) {
        // Changes just the effective id. The real id stays root, which is what allows the switch
        // back after the click.
        ASSERT_EQ(::seteuid(65534), 0);
    }
    page.save_button->click();
    if (root) {
        // Done before the other checks and fatal itself, since the rest of the test and the tests
        // after it would otherwise run without root's rights.
        ASSERT_EQ(::seteuid(0), 0);
    }

    // The file dialog comes first, at index 0, and the error box second; the watcher answers both
    // during the one click.
    ASSERT_EQ(watcher.seen.size(), 2u);
    EXPECT_EQ(watcher.seen[1].kind, QStringLiteral("box"));
    EXPECT_EQ(watcher.seen[1].icon, QMessageBox::Critical);
    EXPECT_EQ(watcher.seen[1].title, QStringLiteral("Print calibration"));
    EXPECT_EQ(watcher.seen[1].text, QStringLiteral("no permission to use '%1'").arg(target));
    // Not even an empty file may be left, and the page must keep its program so that the user can
    // save it elsewhere.
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_EQ(page.preview->toPlainText(), program);
    EXPECT_EQ(page.heading->text(), QStringLiteral("Print calibration"));
    ::chmod(QFile::encodeName(locked).constData(), 0755);
}

struct PageGeometry {
    QRect mix, angle, preview, save, trajectory, send;
};

// A widget's geometry() is relative to its parent, and the checks read these rectangles as page
// coordinates.
PageGeometry geometry_of(const CalibrationWorkspaceWidget& page) {
    return {page.mix_group->geometry(), page.angle_group->geometry(), page.preview->geometry(),
            page.save_button->geometry(), page.trajectory_button->geometry(), page.send_button->geometry()};
}

// Checks relations and margins instead of stored positions, so it holds for any of the page sizes
// used below. The forms may differ by one pixel, because an odd width cannot be halved evenly.
void expect_layout(const CalibrationWorkspaceWidget& page) {
    const PageGeometry g = geometry_of(page);
    const int w = page.width(), h = page.height();
    // Forms side by side, equal width, across the page between the margins.
    EXPECT_LE(std::abs(g.mix.width() - g.angle.width()), 1);
    EXPECT_EQ(g.mix.top(), g.angle.top());
    EXPECT_EQ(g.mix.left(), 18);
    // QRect::right() is the last pixel inside, one less than left plus width. With a margin of 18
    // on a page 1300 wide, that pixel is 1300 - 19 = 1281.
    EXPECT_EQ(g.angle.right(), w - 19);
    EXPECT_LT(g.mix.right(), g.angle.left());
    // The preview spans the width below the forms; the buttons sit under it at the right edge.
    EXPECT_GT(g.preview.top(), g.mix.bottom());
    EXPECT_EQ(g.preview.left(), 18);
    EXPECT_EQ(g.preview.right(), w - 19);
    EXPECT_GT(g.save.top(), g.preview.bottom());
    EXPECT_EQ(g.send.right(), w - 19);
    // The same reckoning vertically: a page 820 high with a margin of 18 has its last inner row at
    // 801.
    EXPECT_EQ(g.send.bottom(), h - 19);
    EXPECT_LT(g.save.right(), g.trajectory.left());
    EXPECT_LT(g.trajectory.right(), g.send.left());
    EXPECT_EQ(g.save.top(), g.send.top());
}

// Pictures of the page in both languages, kept in the build folder, checked by geometry: more
// width goes to both forms equally, more height to the preview alone.
TEST(CalibrationWorkspace, ScreenshotsInBothLanguages) {
    CalibrationWorkspaceWidget page(QStringLiteral("ru"));
    page.resize(1300, 820);
    page.show();
    // Showing and resizing post events; the layout has to process them before geometry can be
    // read.
    QApplication::processEvents();
    for (const char* lang : {"ru", "en"}) {
        SCOPED_TRACE(lang);
        page.retranslate(QString::fromUtf8(lang));
        // The previous language leaves the page at 1500 by 980, so both passes must be brought
        // back to the same starting size.
        page.resize(1300, 820);
        QApplication::processEvents();
        expect_layout(page);

        const QImage shot = page.grab().toImage();
        // The picture is measured in device pixels: at a ratio of 2 a page of 1300 by 820 gives
        // 2600 by 1640.
        EXPECT_EQ(shot.size(), page.size() * page.devicePixelRatioF());
        const QString file = artifact_dir() + QStringLiteral("/calibration_page_%1.png").arg(QString::fromUtf8(lang));
        EXPECT_TRUE(shot.save(file));
        // The preview's text shows on its base colour: the picture is not one flat colour.
        const QRect area = page.preview->geometry().adjusted(4, 4, -4, -4);
        // The area is four pixels smaller on each side than the preview, which keeps the frame
        // out, so a border line cannot pass for text.
        const QImage preview_part = shot.copy(area);
        bool varied = false;
        for (int y = 0; y < preview_part.height() && !varied; ++y) {
            for (int x = 0; x < preview_part.width() && !varied; ++x) {
                // Compares with the corner pixel and stops at the first difference, which ends
                // both loops.
                varied = preview_part.pixel(x, y) != preview_part.pixel(0, 0);
            }
        }
        EXPECT_TRUE(varied);

        // Taller: the extra height goes to the preview alone.
        const PageGeometry before = geometry_of(page);
        page.resize(1300, 980);
        QApplication::processEvents();
        expect_layout(page);
        const PageGeometry taller = geometry_of(page);
        // The page grew from 820 to 980, and the full 160 pixels must arrive in the preview.
        EXPECT_EQ(taller.preview.height() - before.preview.height(), 160);
        EXPECT_EQ(taller.mix, before.mix);
        EXPECT_EQ(taller.angle, before.angle);
        // Size rather than geometry is compared, because the buttons move down with the lower
        // edge.
        EXPECT_EQ(taller.save.size(), before.save.size());

        // Wider: both forms widen alike (their wrapped descriptions may need fewer lines).
        page.resize(1500, 980);
        QApplication::processEvents();
        expect_layout(page);
        const PageGeometry wider = geometry_of(page);
        EXPECT_GT(wider.mix.width(), taller.mix.width());
        // The page gains 200 pixels, about 100 for each form; one pixel of tolerance covers
        // rounding in the split. Heights are not compared, since wider descriptions can wrap into
        // fewer lines.
        EXPECT_LE(std::abs((wider.mix.width() - taller.mix.width()) - (wider.angle.width() - taller.angle.width())), 1);
        EXPECT_EQ(wider.save.size(), taller.save.size());
    }
}

// The main window holds the page as the third page of its stack, in the window's language, and
// retranslates it on a language change.
TEST(CalibrationWorkspace, WindowHoldsThePage) {
    // Removed first so that a language stored earlier cannot decide the window's start; the
    // Russian heading below depends on that. Removing a file that does not exist is not an error.
    const std::filesystem::path prefs = gui_test::data_dir() / "settings" / "user_preferences.json";
    std::filesystem::remove(prefs);
    {
        // The inner scope destroys the window before the preferences are removed at the end, so a
        // file written while it lived or closed does not reach later tests.
        murvane::main::MainWindow w;
        CalibrationWorkspaceWidget* page = gui_test::parts(w).central.calibration_workspace;
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(gui_test::parts(w).central.central_stack->indexOf(page), 2);
        EXPECT_EQ(page->heading->text(), u8("Калибровка печати"));
        EXPECT_EQ(page->preview->toPlainText(), qs(cg::generate_mixture_calibration({})));
        w.show();
        // Waits until the window system has really shown the window, which the visibility check
        // and the picture below need.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        // The switch takes the language's display name, unlike the page itself, which takes a code
        // such as "en".
        w.language_switch().change_language(QStringLiteral("English"));
        // Checked before the test selects the page, so the new language must reach it without its
        // being brought to the front.
        EXPECT_EQ(page->heading->text(), QStringLiteral("Print calibration"));
        EXPECT_EQ(page->mix_labels[0]->text(), u8("Расстояние от нулевой точки X"));
        // The bar counts differently from the stack: its entry 4 brings up stack page 2.
        gui_test::parts(w).toolbars.workspace_bar->set_current_index(4);
        QApplication::processEvents();
        EXPECT_EQ(gui_test::parts(w).central.central_stack->currentWidget(), page);
        EXPECT_TRUE(page->isVisible());
        EXPECT_TRUE(w.grab().save(artifact_dir() + QStringLiteral("/calibration_window_en.png")));
        // Switching back shows that the change works in both directions on the same page.
        w.language_switch().change_language(QStringLiteral("Русский"));
        EXPECT_EQ(page->heading->text(), u8("Калибровка печати"));
    }
    std::filesystem::remove(prefs);
}

}  // namespace
