/*
 * Drives the printer page widget through its buttons, fields and methods, first on its own and
 * later inside the main window, and checks what it shows and which request signals it emits. The
 * usual pattern is a fresh page, a QSignalSpy on a request signal, a few clicks or calls, then a
 * comparison with a table of expected texts. Requests are only observed as signals, so what the
 * page asks for is compared as plain command text. Joystick readings come from a subclass with
 * queued samples, and a message box gets its answer armed before the call that opens it. The
 * window tests remove the stored preferences before building the window, and two tests also write
 * screenshots.
 */
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <filesystem>

#include "gui_test_support.h"
#include "window/main_window.h"
#include "units/language_switch.h"
#include "ui/toolbars.h"
#include "ui/printer_workspace.h"
#include "tests/desktop/window_parts.h"

using namespace murvane::ui;
using murvane::joystick_device::JoystickState;

namespace {

// A page whose joystick is a queue of samples (the last one repeats).
class FakeJoystickPage : public PrinterWorkspaceWidget {
public:
    using PrinterWorkspaceWidget::PrinterWorkspaceWidget;
    // Must hold at least one sample whenever a poll can run, since read_joystick() takes front()
    // without checking. The initial default-constructed state stands for no joystick present.
    std::deque<JoystickState> samples{JoystickState{}};

protected:
    // Samples are consumed from the front until one is left, so a queue of a, b reads as a, b, b,
    // b. Timer polls and direct polls can therefore run as often as they like without draining it.
    JoystickState read_joystick() override {
        const JoystickState state = samples.front();
        if (samples.size() > 1) samples.pop_front();
        return state;
    }
};

// Collects the first argument of each recorded emission, in order. An emission without arguments
// still adds an empty string, so the list length equals the number of signals.
QStringList texts(const QSignalSpy& spy) {
    QStringList out;
    for (const QList<QVariant>& call : spy) out << call.value(0).toString();
    return out;
}

// Creates or truncates the file in binary mode, so "\r\n" and invalid bytes reach the disk
// unchanged. The QFile closes when the function returns, which flushes the data before the caller
// loads the returned path.
QString write_file(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// Gathers the buttons that must be enabled exactly while a printer is connected: ten named ones
// plus the six jog buttons. Connect and Disconnect are left out because Connect follows the
// opposite rule and the test checks both separately.
QList<QPushButton*> machine_buttons(const PrinterWorkspaceWidget& p) {
    QList<QPushButton*> buttons{p.printer_send_button,      p.printer_run_button,     p.printer_pause_button,
                                p.printer_resume_button,    p.printer_stop_button,    p.printer_emergency_button,
                                p.printer_home_button,      p.printer_zero_button,    p.printer_pause_job_button,
                                p.printer_stop_job_button};
    for (const auto& [code, button] : p.printer_jog_buttons) buttons << button;
    return buttons;
}

// A widget's place in a grid, with the fields in the order getItemPosition() fills them. The
// defaulted comparison lets one EXPECT_EQ check position and spans together.
struct Cell {
    int row, column, row_span, column_span;
    bool operator==(const Cell&) const = default;
};
// A widget that is not in the grid gives {-1, -1, 0, 0}. No placed widget can have that cell, so a
// lost block shows up as a mismatch.
Cell cell_of(QGridLayout* grid, QWidget* widget) {
    Cell c{-1, -1, 0, 0};
    const int index = grid->indexOf(widget);
    if (index >= 0) grid->getItemPosition(index, &c.row, &c.column, &c.row_span, &c.column_span);
    return c;
}

}  // namespace

// Walks the page through disconnected, connected and disconnected again, and clicks three buttons
// in each state to see which requests get out.
TEST(PrinterPage, ConnectionStateEnablesTheMachineButtons) {
    PrinterWorkspaceWidget p;
    EXPECT_EQ(p.lang, QStringLiteral("ru"));
    EXPECT_EQ(p.printer_jog_buttons.size(), 6);
    QSignalSpy emergency(&p, &PrinterWorkspaceWidget::printer_emergency_requested);
    QSignalSpy command(&p, &PrinterWorkspaceWidget::printer_command_requested);
    QSignalSpy pause(&p, &PrinterWorkspaceWidget::printer_pause_requested);
    // The last false matters: it shows that disconnecting disables the buttons again, not merely
    // that they start disabled.
    for (bool connected : {false, true, false}) {
        SCOPED_TRACE(connected);
        p.set_printer_connected(connected);
        EXPECT_EQ(p.printer_connect_button->isEnabled(), !connected);
        EXPECT_EQ(p.printer_disconnect_button->isEnabled(), connected);
        for (QPushButton* button : machine_buttons(p)) EXPECT_EQ(button->isEnabled(), connected) << button->text().toStdString();
        // Never touched by the connection state.
        EXPECT_TRUE(p.printer_port_combo->isEnabled());
        EXPECT_TRUE(p.printer_baud_combo->isEnabled());
        EXPECT_TRUE(p.printer_command_edit->isEnabled());
        EXPECT_TRUE(p.printer_log_clear_button->isEnabled());
        EXPECT_TRUE(p.apply_button->isEnabled());
        // The per-axis zero buttons stay disabled in both states, so they must not be added to
        // machine_buttons().
        for (QPushButton* zero : p.printer_axis_zero_buttons) EXPECT_FALSE(zero->isEnabled());
        emergency.clear(), command.clear(), pause.clear();
        // click() on a disabled button emits nothing, so the same three clicks must yield one
        // request each when connected and none otherwise.
        p.printer_emergency_button->click();
        p.printer_home_button->click();
        p.printer_pause_job_button->click();
        EXPECT_EQ(emergency.count(), connected ? 1 : 0);
        EXPECT_EQ(texts(command), connected ? QStringList{QStringLiteral("G28")} : QStringList{});
        EXPECT_EQ(pause.count(), connected ? 1 : 0);
        if (connected) {
            // The emergency request carries no arguments; a receiver has nothing to read from it.
            EXPECT_TRUE(emergency.first().isEmpty());
        }
    }
}

// Covers refilling the port list without combo signals, then what a connect request carries: a
// trimmed port name and a numeric baud rate.
TEST(PrinterPage, PortsRefillQuietlyAndConnectTrimsWithBaudFallback) {
    PrinterWorkspaceWidget p;
    // The spies watch the combo itself, not the page. Zero counts at the end mean that a refill
    // stays silent even when the current text changes from COM4 to COM1 and then to nothing.
    QSignalSpy index_spy(p.printer_port_combo, &QComboBox::currentIndexChanged);
    QSignalSpy text_spy(p.printer_port_combo, &QComboBox::currentTextChanged);
    p.set_printer_ports({QStringLiteral("COM1"), QStringLiteral("COM4")});
    p.printer_port_combo->setCurrentIndex(1);
    // Choosing COM4 by index is a normal change and does emit, so it is dropped before the refills
    // are counted.
    index_spy.clear(), text_spy.clear();
    // A refill keeps the current port while it is still listed, falls back to the remaining one
    // when it is gone, and leaves an empty text for an empty list.
    const struct {
        QStringList ports;
        QString current;
    } steps[] = {{{QStringLiteral("COM1"), QStringLiteral("COM4")}, QStringLiteral("COM4")},
                 {{QStringLiteral("COM1")}, QStringLiteral("COM1")},
                 {{}, QString()}};
    for (const auto& step : steps) {
        p.set_printer_ports(step.ports);
        EXPECT_EQ(p.printer_port_combo->currentText(), step.current);
    }
    EXPECT_EQ(index_spy.count(), 0);
    EXPECT_EQ(text_spy.count(), 0);

    QSignalSpy connect_spy(&p, &PrinterWorkspaceWidget::printer_connect_requested);
    EXPECT_EQ(p.printer_baud_combo->currentText(), QStringLiteral("115200"));
    // The spaces around the name are deliberate: the request must carry "/dev/ttyUSB0" without
    // them.
    p.set_printer_ports({QStringLiteral("  /dev/ttyUSB0 ")});
    p.printer_baud_combo->setCurrentIndex(p.printer_baud_combo->findText(QStringLiteral("250000")));
    p._emit_connect();
    p.printer_baud_combo->addItem(QStringLiteral("57600"));  // no item data: its text counts
    p.printer_baud_combo->setCurrentIndex(p.printer_baud_combo->count() - 1);
    p._emit_connect();
    p.printer_baud_combo->setCurrentIndex(-1);  // nothing chosen
    p.set_printer_ports({});
    // With no port and no baud chosen the click still emits a request, with an empty port and the
    // fallback rate of 115200.
    p.printer_connect_button->click();
    // Stops here if a request is missing, because the indexed reads below need three entries.
    ASSERT_EQ(connect_spy.count(), 3);
    EXPECT_EQ(connect_spy[0], (QList<QVariant>{QStringLiteral("/dev/ttyUSB0"), 250000}));
    EXPECT_EQ(connect_spy[1], (QList<QVariant>{QStringLiteral("/dev/ttyUSB0"), 57600}));
    EXPECT_EQ(connect_spy[2], (QList<QVariant>{QString(), 115200}));
    // A request changes nothing on the page.
    EXPECT_TRUE(p.printer_connect_button->isEnabled());
}

// One long scenario on a single page, so later counts build on earlier loads. The spy on selected
// counts deliberate choices, and the one on changed must stay empty until the Clear button is
// clicked.
TEST(PrinterPage, LoadingFilesFillsTheRecentListAndReportsOnlyChoices) {
    QTemporaryDir dir;
    PrinterWorkspaceWidget p;
    QSignalSpy selected(&p, &PrinterWorkspaceWidget::printer_file_selected);
    QSignalSpy changed(&p, &PrinterWorkspaceWidget::printer_gcode_changed);

    // Mixes three line endings on purpose; the panel must show "\r\n", a lone "\r" and "\n" alike
    // as one line break.
    const QString first = write_file(dir, QStringLiteral("a.gcode"), "G1 X1\r\nG1 X2\rM05\n");
    p.load_gcode_file(first);
    EXPECT_EQ(p.printer_gcode_text->toPlainText(), QStringLiteral("G1 X1\nG1 X2\nM05\n"));
    EXPECT_EQ(texts(selected), QStringList{first});
    EXPECT_EQ(p._last_gcode_path, first);
    ASSERT_EQ(p.printer_recent_list->count(), 1);
    // The item shows only the file name, while the full path sits in the tooltip and in the user
    // data, from which the item can be opened again.
    EXPECT_EQ(p.printer_recent_list->item(0)->text(), QStringLiteral("a.gcode"));
    EXPECT_EQ(p.printer_recent_list->item(0)->toolTip(), first);
    EXPECT_EQ(p.printer_recent_list->item(0)->data(Qt::UserRole).toString(), first);

    // Path text: "." and doubled separators go, ".." and case stay.
    const QString odd = dir.path() + QStringLiteral("//./sub/../a.gcode");
    // The folder has to exist, because on POSIX systems "sub/.." only resolves through a real
    // directory.
    QDir(dir.path()).mkdir(QStringLiteral("sub"));
    // Passing false loads the file without the selected signal. The list and the remembered path
    // are updated all the same.
    p.load_gcode_file(odd, false);
    EXPECT_EQ(p._last_gcode_path, dir.path() + QStringLiteral("/sub/../a.gcode"));
    EXPECT_EQ(p.printer_recent_list->count(), 2);  // another path text, another item

    // Ten distinct files later the oldest is gone; loading a listed one moves it up.
    for (int i = 0; i < 10; ++i)
        p.load_gcode_file(write_file(dir, QStringLiteral("f%1.nc").arg(i), "G0 X0\n"), false);
    // Two earlier entries and ten new ones would make twelve; the list is cut to the limit, with
    // the newest on top.
    EXPECT_EQ(p.printer_recent_list->count(), RECENT_GCODE_LIMIT);
    EXPECT_EQ(p.printer_recent_list->item(0)->text(), QStringLiteral("f9.nc"));
    p.load_gcode_file(dir.filePath(QStringLiteral("f3.nc")), false);
    EXPECT_EQ(p.printer_recent_list->count(), RECENT_GCODE_LIMIT);
    EXPECT_EQ(p.printer_recent_list->item(0)->text(), QStringLiteral("f3.nc"));
    // Exactly one match shows that the entry was moved up and not inserted a second time.
    EXPECT_EQ(p.printer_recent_list->findItems(QStringLiteral("f3.nc"), Qt::MatchExactly).size(), 1);
    // Still only the very first load, the one made without false, has been reported.
    EXPECT_EQ(texts(selected).size(), 1);

    // Bad bytes are replaced; a byte-order mark stays as the first character.
    p.load_gcode_file(write_file(dir, QStringLiteral("bad.gcode"), "\xEF\xBB\xBFG1 X\xFF\n"), false);
    EXPECT_EQ(p.printer_gcode_text->toPlainText(), QStringLiteral("\uFEFFG1 X\uFFFD\n"));

    // A failed read keeps the text and the list, reports nothing, and remembers the path.
    const QString before = p.printer_gcode_text->toPlainText();
    const QString missing = dir.filePath(QStringLiteral("missing.gcode"));
    gui_test::BoxAnswer box;
    // The answer is armed first because the box opens inside load_gcode_file() and its contents
    // are checked as soon as that call returns.
    gui_test::answer_next_box(QMessageBox::Ok, &box);
    p.load_gcode_file(missing);
    EXPECT_TRUE(box.seen);
    EXPECT_EQ(box.title, QStringLiteral("G-code"));
    EXPECT_EQ(box.text, QStringLiteral("'") + missing + QStringLiteral("' не существует"));
    EXPECT_EQ(p.printer_gcode_text->toPlainText(), before);
    EXPECT_EQ(p.printer_recent_list->count(), RECENT_GCODE_LIMIT);
    // The failed path replaces the remembered one although text and list stay as they were, so the
    // remembered path does not always name the file whose text is shown.
    EXPECT_EQ(p._last_gcode_path, missing);
    EXPECT_EQ(texts(selected).size(), 1);
    gui_test::answer_next_box(QMessageBox::Ok, &box);
    // A folder fails with its own message, different from the one for a missing file, and adds no
    // recent entry either.
    p.load_gcode_file(dir.path());
    EXPECT_EQ(box.text, QStringLiteral("'") + dir.path() + QStringLiteral("' — папка, а не файл"));
    EXPECT_EQ(p.printer_recent_list->count(), RECENT_GCODE_LIMIT);
    // In the interface's language.
    p.retranslate(QStringLiteral("en"));
    gui_test::answer_next_box(QMessageBox::Ok, &box);
    p.load_gcode_file(dir.path());
    EXPECT_EQ(box.text, QStringLiteral("'") + dir.path() + QStringLiteral("' is a folder, not a file"));
    p.retranslate(QStringLiteral("ru"));

    // None and an empty path empty the panel quietly.
    for (const QString& none : {QString(), QStringLiteral("")}) {
        // Loads a real file in each pass, so there is a text and a path for the empty argument to
        // clear.
        p.load_gcode_file(first);
        p.load_gcode_file(none);
        EXPECT_TRUE(p.printer_gcode_text->toPlainText().isEmpty());
        EXPECT_FALSE(p._last_gcode_path.has_value());
    }
    p.set_gcode_text(QStringLiteral("G1 X5"));
    // The spy has been listening since the page was created, so this covers the loads, the failed
    // reads, the emptying and set_gcode_text() at once.
    EXPECT_TRUE(changed.isEmpty()) << "programmatic loads report no edit";

    // Clear reports one empty text and leaves the list.
    const int listed = p.printer_recent_list->count();
    p.printer_clear_editor_button->click();
    EXPECT_EQ(texts(changed), QStringList{QString()});
    EXPECT_EQ(p.printer_recent_list->count(), listed);
    EXPECT_FALSE(p._last_gcode_path.has_value());
}

// Compares two ways of reading the remembered file again. File contents are changed on disk
// between load and reload, so a new text in the panel proves that the disk was read.
TEST(PrinterPage, ReloadButtonReportsTheFileAgainWhileTheQuietReloadDoesNot) {
    QTemporaryDir dir;
    PrinterWorkspaceWidget p;
    QSignalSpy selected(&p, &PrinterWorkspaceWidget::printer_file_selected);
    QSignalSpy changed(&p, &PrinterWorkspaceWidget::printer_gcode_changed);
    p.printer_reload_file_button->click();  // no file yet: nothing
    EXPECT_TRUE(selected.isEmpty());

    const QString path = write_file(dir, QStringLiteral("job.gcode"), "G1 X1\n");
    p.load_gcode_file(path, false);
    write_file(dir, QStringLiteral("other.gcode"), "G1 X9\n");
    p.load_gcode_file(dir.filePath(QStringLiteral("other.gcode")), false);
    write_file(dir, QStringLiteral("other.gcode"), "G1 X10\n");
    p.reload_gcode_preview();
    // The reload follows the file loaded last, other.gcode, and not the first one. The earlier X9
    // would mean that a stored text was reused.
    EXPECT_EQ(p.printer_gcode_text->toPlainText(), QStringLiteral("G1 X10\n"));
    EXPECT_TRUE(selected.isEmpty());

    // Makes job.gcode the remembered file again, so the button has to report this path and not
    // that of other.gcode.
    p.load_gcode_file(path, false);
    write_file(dir, QStringLiteral("job.gcode"), "G1 X2\n");
    p.printer_reload_file_button->click();
    EXPECT_EQ(p.printer_gcode_text->toPlainText(), QStringLiteral("G1 X2\n"));
    EXPECT_EQ(texts(selected), QStringList{path});
    EXPECT_EQ(p.printer_recent_list->item(0)->text(), QStringLiteral("job.gcode"));
    EXPECT_TRUE(changed.isEmpty());
}

// Types a real key into the editor, since programmatic changes are not reported. The signal must
// carry the whole new text, not just the typed character.
TEST(PrinterPage, OperatorEditsAreReportedWithTheCleanText) {
    PrinterWorkspaceWidget p;
    QSignalSpy changed(&p, &PrinterWorkspaceWidget::printer_gcode_changed);
    p.set_gcode_text(QStringLiteral("G1"));
    QTextCursor cursor = p.printer_gcode_text->textCursor();
    // Without moving to the end the "0" could land before "G1"; the expected text is "G10".
    cursor.movePosition(QTextCursor::End);
    p.printer_gcode_text->setTextCursor(cursor);
    p.printer_gcode_text->setFocus();
    QTest::keyClicks(p.printer_gcode_text, QStringLiteral("0"));
    // Typing one key may report more than once, so only the last report is compared. The assertion
    // keeps last() from being called on an empty list.
    ASSERT_FALSE(changed.isEmpty());
    EXPECT_EQ(changed.last().value(0).toString(), QStringLiteral("G10"));
}

// Opening an entry reports the file as a choice and loads it; entries whose file is gone and null
// items are ignored.
TEST(PrinterPage, RecentItemsOpenOnlyExistingFiles) {
    QTemporaryDir dir;
    PrinterWorkspaceWidget p;
    QSignalSpy selected(&p, &PrinterWorkspaceWidget::printer_file_selected);
    const QString path = write_file(dir, QStringLiteral("r.gcode"), "M05\n");
    p.load_gcode_file(path, false);
    // Empties the panel but leaves the recent list alone, so the entry is still there and a
    // refilled panel can only come from opening it.
    p.set_gcode_text(QString());
    p._open_recent_item(p.printer_recent_list->item(0));
    EXPECT_EQ(texts(selected), QStringList{path});
    EXPECT_EQ(p.printer_gcode_text->toPlainText(), QStringLiteral("M05\n"));
    QFile::remove(path);
    // No box answer is armed here: the entry of a deleted file has to be skipped quietly, without
    // the message a direct load of a missing path shows. The entry stays in the list.
    p._open_recent_item(p.printer_recent_list->item(0));
    p._open_recent_item(nullptr);
    EXPECT_EQ(selected.count(), 1);
    EXPECT_EQ(p.printer_recent_list->count(), 1);
}

TEST(PrinterPage, SearchSelectsTheNextMatchAndWraps) {
    PrinterWorkspaceWidget p;
    p.set_gcode_text(QStringLiteral("G1 X1\nM05\nG1 X2"));
    QTextCursor start = p.printer_gcode_text->textCursor();
    // Puts the cursor at the very start, so the first search must find the match at position 0.
    start.setPosition(0);
    p.printer_gcode_text->setTextCursor(start);
    auto selected_line = [&] { return p.printer_gcode_text->textCursor().block().blockNumber(); };
    // The lower-case term must still select "G1", as the search ignores case.
    p._search_gcode(QStringLiteral("g1"));
    EXPECT_EQ(p.printer_gcode_text->textCursor().selectedText(), QStringLiteral("G1"));
    EXPECT_EQ(selected_line(), 0);
    p._search_gcode(QStringLiteral("G1"));
    EXPECT_EQ(selected_line(), 2);
    p._search_gcode(QStringLiteral("G1"));  // past the end: from the top again
    EXPECT_EQ(selected_line(), 0);
    const int position = p.printer_gcode_text->textCursor().position();
    p._search_gcode(QStringLiteral("nowhere"));
    p._search_gcode(QString());
    // Neither a term without a match nor an empty term may move the cursor.
    EXPECT_EQ(p.printer_gcode_text->textCursor().position(), position);
}

// Checks the line classifiers first, then the counter built on whole texts, then the summary box
// the preview button opens.
TEST(PrinterPage, GcodeCheckCountsLinesCommandsAndMoves) {
    // A motion is G0 to G3, with or without a leading zero, at the start of the line after spaces
    // and in either case. The next character must not extend the number, so G10, G17 and G21 are
    // commands only. "N10 G1 X5" starts with N and is no motion either. Blank lines and ";"
    // comments are not commands, but "(note)" and "%" count as such.
    const struct {
        const char* line;
        bool command, motion;
    } cases[] = {
        {"G0 X1", true, true},  {"G1X10", true, true},   {"g2 x1", true, true},  {"   G3", true, true},
        {"G00", true, true},    {"G01 Y2", true, true},  {"G03X1", true, true},  {"G21", true, false},
        {"G17", true, false},   {"G28", true, false},    {"G04 P1", true, false}, {"G10", true, false},
        {"G90", true, false},   {"M03 S5", true, false}, {"N10 G1 X5", true, false}, {"", false, false},
        {"   ", false, false},  {"  ; G1", false, false}, {"(note)", true, false}, {"%", true, false},
    };
    for (const auto& c : cases) {
        const QString line = QString::fromUtf8(c.line);
        EXPECT_EQ(is_gcode_command_line(line), c.command) << c.line;
        // The motion check is only meaningful together with the command check, so the two are
        // combined here as a pair.
        EXPECT_EQ(is_gcode_command_line(line) && is_gcode_motion_line(line), c.motion) << c.line;
    }
    // Lines end at every line boundary; a final one adds no empty line.
    const struct {
        QString text;
        int lines, commands, motions;
    } counts[] = {{QStringLiteral("G1\u2028G2\r\n; c\n"), 3, 2, 2},
                  {QStringLiteral("G0\vG21\fM05\rG01"), 4, 4, 2},
                  {QStringLiteral("\x1f \n\t;G1\x1cG1"), 3, 1, 1}};
    for (const auto& c : counts) {
        // In the first text, U+2028 and "\r\n" split G1, G2 and "; c": three lines, two commands,
        // two motions. In the third, "\x1c" ends a line while "\x1f" is mere white space, leaving
        // a blank line, a comment and one G1.
        const GcodeCounts got = count_gcode(c.text);
        EXPECT_EQ(got.lines, c.lines) << c.text.toStdString();
        EXPECT_EQ(got.commands, c.commands) << c.text.toStdString();
        EXPECT_EQ(got.motions, c.motions) << c.text.toStdString();
    }
    // The page is English, yet the expected summaries are Russian: the box text does not follow
    // the interface language.
    PrinterWorkspaceWidget p(QStringLiteral("en"));
    const struct {
        const char* text;
        // In the first text G21, "g1 x5" and the N10 line are the three commands, and only "g1 x5"
        // is a motion. An empty text counts zero lines, not one. With a byte-order mark in front,
        // the first G1 still counts as a command but no longer as a motion, which leaves one.
        const char* summary;
    } checks[] = {{"G21\n\n; c\ng1 x5\nN10 G1 X5", "Строк: 5\nКоманд: 3\nПеремещений: 1"},
                  {"", "Строк: 0\nКоманд: 0\nПеремещений: 0"},
                  {"\xEF\xBB\xBFG1 X1\nG1 X2\n", "Строк: 2\nКоманд: 2\nПеремещений: 1"}};
    for (const auto& check : checks) {
        // QString::fromUtf8 drops a leading byte-order mark; put it back by hand.
        const QString text = QString::fromUtf8(check.text);
        // Only the third text starts with that byte. For the empty one, text[0] is the terminating
        // zero, so the plain branch is taken.
        p.set_gcode_text(check.text[0] == '\xEF' ? QChar(0xFEFF) + text : text);
        gui_test::BoxAnswer box;
        gui_test::answer_next_box(QMessageBox::Ok, &box);
        p.printer_preview_button->click();
        EXPECT_EQ(box.title, QStringLiteral("G-code"));
        EXPECT_EQ(box.text, QString::fromUtf8(check.summary)) << box.text.toStdString();
    }
}

// Covers four small parts of the page in turn: the command field, the zero button, the progress
// bar and the console.
TEST(PrinterPage, CommandLineProgressAndConsole) {
    PrinterWorkspaceWidget p;
    QSignalSpy command(&p, &PrinterWorkspaceWidget::printer_command_requested);
    p.printer_command_edit->setText(QStringLiteral("  M05  "));
    QTest::keyClick(p.printer_command_edit, Qt::Key_Return);  // works while disconnected
    // A text of spaces only sends nothing and stays in the field, so the list below still holds
    // the single trimmed "M05".
    p.printer_command_edit->setText(QStringLiteral("   "));
    p._emit_command();
    EXPECT_EQ(texts(command), QStringList{QStringLiteral("M05")});
    EXPECT_EQ(p.printer_command_edit->text(), QStringLiteral("   "));
    p.set_printer_connected(true);
    p.printer_zero_button->click();
    EXPECT_EQ(texts(command).last(), QStringLiteral("G92 X0 Y0 Z0"));

    // The percentage is limited to 0..100, and a total of 0 gives 0. Exact halves go to the even
    // neighbour: 1 of 8 is 12.5 and shows 12, 3 of 8 is 37.5 and shows 38, 1 of 200 is 0.5 and
    // shows 0, 3 of 200 is 1.5 and shows 2. Ordinary rounding up of halves would break three of...
    // these rows.
    const struct {
        int current, total, percent;
    } progress[] = {{1, 3, 33}, {2, 3, 67}, {15, 10, 100}, {5, 0, 0}, {-3, 10, 0},
                    {1, 8, 12}, {3, 8, 38}, {1, 200, 0}, {3, 200, 2}, {7, 7, 100}};
    for (const auto& c : progress) {
        p.set_printer_progress(c.current, c.total);
        EXPECT_EQ(p.printer_progress->value(), c.percent) << c.current << "/" << c.total;
    }

    p.append_printer_log(QStringLiteral("ok\r\n"));
    p.append_printer_log(QString());
    p.append_printer_log(QStringLiteral("   "));
    p.append_printer_log(QStringLiteral("  < ok"));
    // Four appends give three lines. The line ending after "ok" is cut, the two blank entries
    // together leave one empty line, and the leading spaces of the last entry are kept.
    EXPECT_EQ(p.printer_log->toPlainText(), QStringLiteral("ok\n\n  < ok"));
    p.printer_log_clear_button->click();
    EXPECT_TRUE(p.printer_log->toPlainText().isEmpty());
}

// A jog is sent as one text of three lines: G91 switches to relative moves, G0 moves by the signed
// step with three decimals, and G90 returns to absolute positions. Leaving out the last line would
// make later absolute moves relative.
TEST(PrinterPage, JogWordsFollowTheStep) {
    PrinterWorkspaceWidget p;
    QSignalSpy command(&p, &PrinterWorkspaceWidget::printer_command_requested);
    QStringList captions;
    for (QPushButton* preset : p._step_preset_buttons) captions << preset->text();
    EXPECT_EQ(captions, (QStringList{"0.1", "1", "10", "50", "100"}));
    EXPECT_EQ(p.printer_jog_step->value(), 10.0);
    EXPECT_EQ(p.printer_jog_step->text(), QStringLiteral("10.00 mm"));  // in any process locale
    EXPECT_EQ(p.joystick_step->text(), QStringLiteral("1.00 mm"));
    // The jog buttons are disabled until the page is connected, and clicks on them would send
    // nothing.
    p.set_printer_connected(true);
    p.jog_button(QStringLiteral("X+"))->click();
    p.jog_button(QStringLiteral("X-"))->click();
    // The first preset writes 0.1 into the step field, and the next jog takes it from there as
    // Y-0.100.
    p._step_preset_buttons[0]->click();
    EXPECT_EQ(p.printer_jog_step->value(), 0.1);
    p.jog_button(QStringLiteral("Y-"))->click();
    // The ends 1000 and 0.01 are both taken unclamped, as the words Z1000.000 and Z-0.010 show.
    p.printer_jog_step->setValue(1000);
    p.jog_button(QStringLiteral("Z+"))->click();
    p.printer_jog_step->setValue(0.01);
    // Ticking continuous movement does not alter the command: one click still sends a single move
    // of one step.
    p.printer_continuous_move->setChecked(true);
    p.jog_button(QStringLiteral("Z-"))->click();
    EXPECT_EQ(texts(command), (QStringList{"G91\nG0 X10.000\nG90", "G91\nG0 X-10.000\nG90", "G91\nG0 Y-0.100\nG90",
                                           "G91\nG0 Z1000.000\nG90", "G91\nG0 Z-0.010\nG90"}));
}

// Feeds fixed joystick states through the poll and checks the status line and the sent move for
// each combination of switches, device and buttons.
TEST(PrinterPage, JoystickStatusGatesAndWords) {
    FakeJoystickPage p(QStringLiteral("en"));
    QSignalSpy command(&p, &PrinterWorkspaceWidget::printer_command_requested);
    EXPECT_EQ(p.joystick_status->text(), QStringLiteral("Disabled"));
    EXPECT_FALSE(p._joystick_timer->isActive());
    EXPECT_EQ(p._joystick_timer->interval(), 140);

    // The values are presence, three axis deflections in X, Y, Z order and a bit mask of held
    // buttons, where bit value 1 is button 1.
    const JoystickState absent{};
    const JoystickState idle{true, 0.9, 0.0, 0.0, 0};
    // The additional bit 4 shows that other buttons held together with button 1 do not block the
    // move.
    const JoystickState held{true, 0.5, -0.25, 0.0, 1 | 4};
    const JoystickState other_button{true, 0.5, 0.0, 0.0, 2};
    const JoystickState rest{true, 0.0, 0.0, 0.0, 1};
    const JoystickState z_full{true, 0.0, 0.0, 1.0, 1};
    // The conditions are tested in the order in which they hide each other: enabled, printer
    // connected, joystick found, button 1 held. Only then are the axes multiplied by the step. At
    // step 0.01 the held state gives 0.005 and -0.0025, too small to send, while full Z gives
    // 0.010 and is sent. Axes at zero are left out of the command.
    const struct {
        bool enabled, printer;
        JoystickState state;
        double step;
        const char* status;
        const char* sent;  // nullptr: nothing
    } rows[] = {
        {false, true, held, 1.0, "Disabled", nullptr},
        {true, false, held, 1.0, "Connect the printer", nullptr},
        {true, true, absent, 1.0, "Joystick not found", nullptr},
        {true, true, idle, 1.0, "Hold button 1 to move", nullptr},
        {true, true, other_button, 1.0, "Hold button 1 to move", nullptr},
        {true, true, rest, 1.0, "Control active: button 1 held", nullptr},
        {true, true, held, 1.0, "Control active: button 1 held", "G91\nG0 X0.500 Y-0.250\nG90"},
        {true, true, held, 0.01, "Control active: button 1 held", nullptr},
        {true, true, z_full, 0.01, "Control active: button 1 held", "G91\nG0 Z0.010\nG90"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status);
        p.joystick_enable->setChecked(row.enabled);
        EXPECT_EQ(p._joystick_timer->isActive(), row.enabled);
        p.set_printer_connected(row.printer);
        p.joystick_step->setValue(row.step);
        // A single sample repeats, so the row's state holds however many polls happen.
        p.samples = {row.state};
        // Cleared after the set-up calls, so the comparison below sees only what this row's poll
        // sent.
        command.clear();
        if (row.enabled) p._poll_joystick();  // disabled, no poll runs
        EXPECT_EQ(p.joystick_status->text(), QString::fromUtf8(row.status));
        EXPECT_EQ(texts(command), row.sent ? QStringList{QString::fromUtf8(row.sent)} : QStringList{});
    }
    // Status without a reading, and in Russian.
    p.joystick_enable->setChecked(true);
    p.set_printer_connected(true);
    // The last row left the "Control active" text. Setting the connection again puts back the
    // neutral hint without a poll.
    EXPECT_EQ(p.joystick_status->text(), QStringLiteral("Hold button 1 to move"));
    p.retranslate(QStringLiteral("ru"));
    EXPECT_EQ(p.joystick_status->text(), QStringLiteral("Для движения удерживайте кнопку 1"));
    // The timer drives the poll.
    p.samples = {JoystickState{true, 1.0, 0.0, 0.0, 1}};
    p.joystick_step->setValue(1.0);
    command.clear();
    // Returns as soon as one command arrives. The limit of 1000 ms leaves room for several timer
    // periods of 140 ms.
    EXPECT_TRUE(command.wait(1000));
    EXPECT_EQ(texts(command).first(), QStringLiteral("G91\nG0 X1.000\nG90"));
    p.joystick_enable->setChecked(false);
    EXPECT_EQ(p.joystick_status->text(), QStringLiteral("Выключено"));
    // Choosing item "3" reads device number 2.
    p.joystick_device->setCurrentIndex(2);
    // Items are numbered from 1 for the operator but devices from 0, so the zero-based combo index
    // can be used as the device number directly.
    EXPECT_EQ(p._joystick_reader->device_id, 2);
}

// Separates showing a value from sending it: sliders and step buttons update labels, while
// commands leave only on slider release or Apply.
TEST(PrinterPage, FeedAndPumpSendOnlyOnReleaseOrApply) {
    PrinterWorkspaceWidget p(QStringLiteral("en"));
    QSignalSpy command(&p, &PrinterWorkspaceWidget::printer_command_requested);
    p.apply_button->click();
    // The sliders start at 62 and 58. Feed is sent as it is, and the pump speed is twice the
    // slider value: 58 gives S116.
    EXPECT_EQ(texts(command), (QStringList{"M220 S62", "M03 S116"}));
    EXPECT_EQ(p.printer_pump_state->text(), QStringLiteral("State: M03"));
    command.clear();

    // Steps and value changes move the labels only.
    p.feed_plus->click();
    p.extrusion_minus->click();
    EXPECT_EQ(p.printer_feed_current->text(), QStringLiteral("Current, %: 63"));
    // One step down from 58 is 57, shown doubled as 114.
    EXPECT_EQ(p.printer_extrusion_target->text(), QStringLiteral("Target, rpm: 114"));
    EXPECT_TRUE(command.isEmpty());

    // Imitates a drag with the mouse. Qt emits sliderReleased only when the down state really
    // changes, so setting the value alone would send nothing.
    auto release = [](QSlider* slider, int value) {
        slider->setSliderDown(true);
        slider->setValue(value);
        slider->setSliderDown(false);
    };
    release(p.feed_slider, 80);
    release(p.extrusion_slider, 0);
    EXPECT_EQ(p.printer_pump_state->text(), QStringLiteral("State: M05"));
    release(p.extrusion_slider, 1);
    release(p.extrusion_slider, 100);
    // A pump value of 0 is sent as M05, not as M03 S0; 1 and 100 become S2 and S200.
    EXPECT_EQ(texts(command), (QStringList{"M220 S80", "M05", "M03 S2", "M03 S200"}));
    command.clear();

    p.feed_slider->setValue(62);
    p.extrusion_slider->setValue(58);
    p.cancel_button->click();
    // Cancel goes to the fixed values 100 and 0. It restores neither the values last sent, 80 and
    // 100, nor the starting ones.
    EXPECT_EQ(p.feed_slider->value(), 100);
    EXPECT_EQ(p.extrusion_slider->value(), 0);
    EXPECT_EQ(p.printer_feed_current->text(), QStringLiteral("Current, %: 100"));
    EXPECT_EQ(p.printer_extrusion_target->text(), QStringLiteral("Target, rpm: 0"));
    // The state label tells what was last sent, not where the slider stands. Cancel sends nothing,
    // so M03 remains although the target now reads 0.
    EXPECT_EQ(p.printer_pump_state->text(), QStringLiteral("State: M03"));
    EXPECT_TRUE(command.isEmpty());
    p.feed_plus->click();  // at 100: no change
    // The pump is already at its lower end, so this click changes nothing either and Apply sends
    // M05.
    p.extrusion_minus->click();
    p.apply_button->click();
    EXPECT_EQ(texts(command), (QStringList{"M220 S100", "M05"}));
    // Fixed texts never follow the sliders.
    EXPECT_EQ(p.printer_feed_target->text(), QStringLiteral("Target, mm/min: 6000"));
    EXPECT_EQ(p.printer_material_level->value(), 68);
}

// Texts without a key are Russian for exactly "ru" and English for other codes. Keyed texts fall
// back to Russian when the code is unknown. Fixed texts such as "G-code" stay the same. The codes
// are case-sensitive, so "RU" is treated like "de": Start, but Отправить.
TEST(PrinterPage, RetranslateFollowsItsThreeRules) {
    PrinterWorkspaceWidget p(QStringLiteral("en"));
    // Moved away from 62 so the rows can show that retranslating writes the caption with its
    // built-in 62 and not the slider's value.
    p.feed_slider->setValue(80);
    const struct {
        const char* lang;
        const char* run;     // no key
        const char* send;    // key, Russian inline
        const char* home;    // key
        const char* step_title;
        const char* jog_step;
        const char* feed_current;
    } rows[] = {
        {"ru", "Старт", "Отправить", "Домой", "Шаг перемещения", "Шаг перемещения", "Текущее, %: 62"},
        {"en", "Start", "Send", "Home", "Move step", "Jog step", "Current, %: 62"},
        {"de", "Start", "Отправить", "Домой", "Move step", "Шаг перемещения", "Current, %: 62"},
        {"RU", "Start", "Отправить", "Домой", "Move step", "Шаг перемещения", "Current, %: 62"},
    };
    for (const auto& row : rows) {
        for (int pass = 0; pass < 2; ++pass) {  // a second call changes nothing
            SCOPED_TRACE(std::string(row.lang) + " pass " + std::to_string(pass));
            p.retranslate(QString::fromUtf8(row.lang));
            EXPECT_EQ(p.lang, QString::fromUtf8(row.lang));
            EXPECT_EQ(p.printer_run_button->text(), QString::fromUtf8(row.run));
            EXPECT_EQ(p.printer_send_button->text(), QString::fromUtf8(row.send));
            // Both pause buttons share one caption, so it is enough to compare them with each
            // other.
            EXPECT_EQ(p.printer_pause_job_button->text(), p.printer_pause_button->text());
            EXPECT_EQ(p.printer_home_button->text(), QString::fromUtf8(row.home));
            EXPECT_EQ(p.step_title->text(), QString::fromUtf8(row.step_title));
            EXPECT_EQ(p.printer_jog_step_label->text(), QString::fromUtf8(row.jog_step));
            EXPECT_EQ(p.printer_feed_current->text(), QString::fromUtf8(row.feed_current));
            EXPECT_EQ(p.gcode_group->title(), QStringLiteral("G-code"));
            EXPECT_EQ(p.printer_command_edit->placeholderText(), QStringLiteral("G-code / M-code"));
            const std::pair<QPushButton*, int> widths[] = {{p.printer_connect_button, 112},
                                                            {p.printer_disconnect_button, 120},
                                                            {p.apply_button, 120},
                                                            {p.cancel_button, 120}};
            for (const auto& [button, baseline] : widths) {
                // The minimum width is recomputed for the current caption: a longer text widens
                // the button, and a shorter one never takes it below its baseline.
                EXPECT_EQ(button->minimumWidth(), std::max(baseline, button->sizeHint().width()));
                EXPECT_EQ(button->minimumHeight(), 30);
            }
        }
    }
    p.retranslate(QStringLiteral("ru"));
    EXPECT_EQ(p.com_label->text(), QStringLiteral("COM-порт"));
    EXPECT_EQ(p.printer_material_caption->text(), QStringLiteral("Ёмкость\n100 л"));
    EXPECT_EQ(p.printer_emergency_button->text(), QStringLiteral("Аварийный стоп"));
    EXPECT_EQ(p.printer_reload_file_button->toolTip(), QStringLiteral("Сохранить изменения"));
    // The state survives a language change; compact captions stay hidden with new texts.
    p.set_connection_compact(true);
    p.retranslate(QStringLiteral("en"));
    EXPECT_TRUE(p.com_label->isHidden());
    EXPECT_EQ(p.speed_label->text(), QStringLiteral("Baud"));
    // The page was never connected, so the button must still be disabled; retranslating sets texts
    // and must not touch the enabled state.
    EXPECT_FALSE(p.printer_run_button->isEnabled());
    EXPECT_EQ(p.printer_emergency_button->text(), QStringLiteral("E-Stop"));
}

// Calls the layout method with plain widths first, then lets real resize events do the same
// through the page.
TEST(PrinterPage, ReflowPlacesTheCardsPerBandOnlyOnABandChange) {
    PrinterWorkspaceWidget p;
    // No band is recorded after construction although the cards already stand in the wide
    // arrangement. The first call therefore always sees a change and places them.
    EXPECT_FALSE(p._responsive_mode.has_value());
    QWidget* blocks[] = {p.gcode_group, p.axes_group, p.console_group, p.manual_group, p.status_widget};
    // Each table lists the cells in the order of blocks, as row, column, row span and column span.
    // In the wide and medium bands the G-code card spans two rows on the left.
    const Cell wide[] = {{0, 0, 2, 1}, {0, 1, 1, 1}, {0, 2, 1, 1}, {1, 1, 1, 1}, {1, 2, 1, 1}};
    const Cell medium[] = {{0, 0, 2, 1}, {0, 1, 1, 1}, {1, 1, 1, 1}, {2, 0, 1, 1}, {2, 1, 1, 1}};
    const Cell narrow[] = {{0, 0, 1, 1}, {1, 0, 1, 1}, {2, 0, 1, 1}, {3, 0, 1, 1}, {4, 0, 1, 1}};
    auto expect_band = [&](const Cell* cells, std::array<int, 3> stretch) {
        for (int i = 0; i < 5; ++i) EXPECT_EQ(cell_of(p.content, blocks[i]), cells[i]) << i;
        for (int c = 0; c < 3; ++c) EXPECT_EQ(p.content->columnStretch(c), stretch[c]) << c;
    };
    expect_band(wide, {42, 30, 34});  // as built
    const struct {
        int width;
        const char* mode;
        const Cell* cells;
        // The zeros matter: a grid column with a stretch factor takes up space even when it is
        // empty, so columns a band does not use must be reset.
        std::array<int, 3> stretch;
    } bands[] = {{1450, "wide", wide, {42, 30, 34}},   {1449, "medium", medium, {55, 45, 0}},
                 {900, "medium", medium, {55, 45, 0}}, {899, "narrow", narrow, {1, 0, 0}},
                 {0, "narrow", narrow, {1, 0, 0}},     {2000, "wide", wide, {42, 30, 34}}};
    // The pairs 1450/1449 and 900/899 pin down the lower edges, both inclusive. The final jump
    // from 0 to 2000 shows that the medium band can be skipped.
    for (const auto& band : bands) {
        SCOPED_TRACE(band.width);
        p._apply_responsive_layout(band.width);
        EXPECT_EQ(p._responsive_mode, QString::fromUtf8(band.mode));
        expect_band(band.cells, band.stretch);
    }
    // Within a band nothing is touched: a block put elsewhere stays there.
    p._apply_responsive_layout(1000);
    p.content->removeWidget(p.status_widget);
    p.content->addWidget(p.status_widget, 7, 0);
    p.content->setColumnStretch(2, 5);
    // These widths all belong to the medium band, including its edge at 900, so the calls must
    // return without replacing the block or resetting the stretch.
    for (int width : {1100, 1400, 900}) p._apply_responsive_layout(width);
    EXPECT_EQ(cell_of(p.content, p.status_widget), (Cell{7, 0, 1, 1}));
    EXPECT_EQ(p.content->columnStretch(2), 5);
    // The page's own resize drives it.
    p.resize(800, 700);
    p.show();
    // A hidden widget gets its resize event only when it is shown, so the band is settled after
    // this wait and not right after resize().
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&p));
    EXPECT_EQ(p._responsive_mode, QStringLiteral("narrow"));
    p.resize(1500, 700);
    QApplication::processEvents();
    EXPECT_EQ(p._responsive_mode, QStringLiteral("wide"));
    // The change of band has also fetched the status block back from row 7, where it was put by
    // hand above.
    EXPECT_EQ(cell_of(p.content, p.status_widget), (Cell{1, 2, 1, 1}));
}

// Hiding the captions saves width in the connection bar. Controls and their chosen values must
// come through unchanged.
TEST(PrinterPage, CompactConnectionHidesOnlyTheCaptions) {
    PrinterWorkspaceWidget p;
    EXPECT_EQ(p.connection_bar->objectName(), QStringLiteral("printerConnectionBar"));
    EXPECT_EQ(p.scroll->widget(), p.page);
    EXPECT_FALSE(p.page->isAncestorOf(p.connection_bar));  // the window hosts it
    p.set_printer_ports({QStringLiteral("COM3")});
    // Each value is set twice to show that repeating a call has no effect.
    for (bool compact : {true, true, false, false}) {
        p.set_connection_compact(compact);
        // isHidden() reports an explicit hide. isVisible() would be false for every child here,
        // because the page itself is never shown.
        EXPECT_EQ(p.com_label->isHidden(), compact);
        EXPECT_EQ(p.speed_label->isHidden(), compact);
        for (QWidget* kept : std::initializer_list<QWidget*>{p.printer_port_combo, p.printer_baud_combo,
                                                             p.printer_refresh_button, p.printer_connect_button,
                                                             p.printer_disconnect_button})
            EXPECT_FALSE(kept->isHidden());
        EXPECT_EQ(p.printer_port_combo->currentText(), QStringLiteral("COM3"));
        EXPECT_EQ(p.printer_baud_combo->currentText(), QStringLiteral("115200"));
    }
}

// The page in each band and language, kept as PNGs beside the test program; the cards' places
// are checked by their geometry.
TEST(PrinterPage, ScreenshotsInEachBandAndLanguage) {
    // Built from the program's own folder, so the pictures land in the same place whatever the
    // working directory is.
    const std::filesystem::path dir =
        std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "screenshots";
    std::filesystem::create_directories(dir);
    for (const char* lang : {"ru", "en"}) {
        for (const auto& [width, band] : {std::pair{1600, "wide"}, std::pair{1200, "medium"}, std::pair{820, "narrow"}}) {
            SCOPED_TRACE(std::string(lang) + " " + band);
            QWidget frame;  // owns the page and, while it hosts it, the connection bar
            // Allocated with new because the frame becomes its parent and deletes it at the end of
            // each pass.
            PrinterWorkspaceWidget& p = *new PrinterWorkspaceWidget(QString::fromUtf8(lang));
            p.set_printer_ports({QStringLiteral("/dev/ttyUSB0")});
            p.set_printer_connected(true);
            p.set_gcode_text(QStringLiteral("G21\nG90\nG1 X10 Y10 F3000\nG1 X100\nM05"));
            p.append_printer_log(QStringLiteral("> G28"));
            p.append_printer_log(QStringLiteral("< ok"));
            p.set_printer_progress(1, 3);
            // Show the connection bar above the page, as the window's command bar does.
            auto* column = new QVBoxLayout(&frame);
            column->setContentsMargins(0, 0, 0, 0);
            column->addWidget(p.connection_bar);
            p.connection_bar->show();
            column->addWidget(&p, 1);  // adopts the page
            // In the narrow band the five cards stand in one column, so the frame is made much
            // taller.
            frame.resize(width, band == std::string("narrow") ? 2200 : 1000);
            frame.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
            // Delivers pending resize and layout events, so the geometry read below is final.
            QApplication::processEvents();
            // Stops the test on a wrong band, since the position checks below are chosen by the
            // band name.
            ASSERT_EQ(p._responsive_mode, QString::fromUtf8(band));
            const QImage picture = frame.grab().toImage();
            EXPECT_TRUE(picture.save(QString::fromStdString(
                (dir / (std::string("printer_page_") + band + "_" + lang + ".png")).string())));

            // The five cards lie in the same grid, so their rectangles share one coordinate system
            // and can be compared directly. QRect::right() and bottom() name the last pixel
            // inside, so "less than" means no overlap.
            const QRect g = p.gcode_group->geometry(), a = p.axes_group->geometry(), c = p.console_group->geometry(),
                        m = p.manual_group->geometry(), s = p.status_widget->geometry();
            // Converting to std::string compares the characters; comparing two const char pointers
            // would compare addresses.
            if (band == std::string("wide")) {
                EXPECT_LT(g.right(), a.left());
                EXPECT_LT(a.right(), c.left());
                EXPECT_EQ(m.left(), a.left());
                EXPECT_LT(a.bottom(), m.top());
                EXPECT_EQ(s.left(), c.left());
                EXPECT_LT(c.bottom(), s.top());
                // The G-code card spans both rows, so it must reach at least as far down as the
                // manual card in the second row.
                EXPECT_GE(g.bottom(), m.bottom());
            } else if (band == std::string("medium")) {
                EXPECT_LT(g.right(), a.left());
                EXPECT_EQ(c.left(), a.left());
                EXPECT_LT(a.bottom(), c.top());
                EXPECT_EQ(m.left(), g.left());
                EXPECT_LT(g.bottom(), m.top());
                EXPECT_EQ(s.left(), a.left());
                // In the medium band the status block shares the third row with the manual card,
                // so their tops are equal.
                EXPECT_EQ(s.top(), m.top());
            } else {
                for (const QRect& r : {a, c, m, s}) EXPECT_EQ(r.left(), g.left());
                EXPECT_LT(g.bottom(), a.top());
                EXPECT_LT(a.bottom(), c.top());
                EXPECT_LT(c.bottom(), m.top());
                EXPECT_LT(m.bottom(), s.top());
            }
            // The status block puts feed and pump side by side above the material, one card a row
            // in the medium band's narrower column; the sliders keep their width in every band.
            const QRect feed = p.feed_group->geometry(), pump = p.extrusion_group->geometry();
            if (band == std::string("medium")) {
                EXPECT_EQ(feed.left(), pump.left());
                EXPECT_LT(feed.bottom(), pump.top());
                EXPECT_LT(pump.bottom(), p.material_group->geometry().top());
            } else {
                EXPECT_LT(feed.right(), pump.left());
                EXPECT_EQ(feed.top(), pump.top());
                EXPECT_LT(feed.bottom(), p.material_group->geometry().top());
            }
            EXPECT_GE(p.feed_slider->width(), PRINTER_SLIDER_MIN_WIDTH);
            EXPECT_GE(p.extrusion_slider->width(), PRINTER_SLIDER_MIN_WIDTH);
        }
    }
}

// Switches workspaces in a real window and checks that the connection bar appears in the command
// bar together with the page and disappears with it.
TEST(PrinterPageInWindow, CommandBarHostsTheConnectionBarOnThePrinterPage) {
    // Has to happen before the window is constructed, so that it does not start with a preferences
    // file left by another test.
    std::filesystem::remove(gui_test::data_dir() / "settings" / "user_preferences.json");
    murvane::main::MainWindow w;
    w.resize(1600, 950);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    PrinterWorkspaceWidget* p = gui_test::parts(w).central.printer_workspace;
    // The page is number 1 in the central stack but number 3 in the workspace bar below. The two
    // indexes must not be mixed up.
    EXPECT_EQ(gui_test::parts(w).central.central_stack->indexOf(p), 1);
    // Workspace 3 is visited twice, so the bar also has to come back after it has been removed
    // once.
    for (int workspace : {3, 1, 3, 0}) {
        SCOPED_TRACE(workspace);
        gui_test::parts(w).toolbars.workspace_bar->set_current_index(workspace);
        // Several rounds, because handling one event can post further ones, such as layout
        // requests after a widget is moved to a new parent.
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        EXPECT_EQ(p->connection_bar->isVisible(), workspace == 3);
        EXPECT_EQ(p->isVisible(), workspace == 3);
        if (workspace == 3) {
            EXPECT_TRUE(gui_test::parts(w).toolbars.command_bar->isAncestorOf(p->connection_bar));
            EXPECT_FALSE(p->com_label->isHidden());  // 1600 wide: captions shown
        }
    }
}

// The printer workspace of the window at three widths (one per band) in both languages, kept as
// PNGs beside the test program.
TEST(PrinterPageInWindow, ScreenshotsOfTheWorkspacePerBandAndLanguage) {
    std::filesystem::remove(gui_test::data_dir() / "settings" / "user_preferences.json");
    const std::filesystem::path dir =
        std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "screenshots";
    std::filesystem::create_directories(dir);
    murvane::main::MainWindow w;
    w.resize(1600, 950);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    gui_test::parts(w).toolbars.workspace_bar->set_current_index(3);
    PrinterWorkspaceWidget* p = gui_test::parts(w).central.printer_workspace;
    p->set_printer_ports({QStringLiteral("/dev/ttyUSB0")});
    p->append_printer_log(QStringLiteral("> G28"));
    p->set_gcode_text(QStringLiteral("G21\nG1 X10 Y10 F3000\nM05"));
    for (const char* lang : {"ru", "en"}) {
        // The switch takes the language's displayed name and not its code, so the code is mapped
        // here.
        w.language_switch().change_language(lang[0] == 'r' ? QStringLiteral("Русский") : QStringLiteral("English"));
        // The window keeps about 980 pixels at least, so its page never gets narrow; 1000
        // shows the compact connection bar. The narrow band is pictured page-level above.
        for (int width : {1600, 1200, 1000}) {
            SCOPED_TRACE(std::string(lang) + " " + std::to_string(width));
            w.resize(width, 950);
            for (int i = 0; i < 5; ++i) QApplication::processEvents();
            // A window may refuse to go below its minimum size. The assertion makes sure that the
            // width in the file name and in the checks below is the real one.
            ASSERT_EQ(w.width(), width);
            // Worked out from the page's own width, since that and not the window's width decides
            // the band.
            const char* band = p->width() >= PRINTER_WIDE_FROM     ? "wide"
                               : p->width() >= PRINTER_MEDIUM_FROM ? "medium"
                                                                   : "narrow";
            EXPECT_EQ(p->_responsive_mode, QString::fromUtf8(band));
            // The captions depend on the window's width instead: shown at 1600 and 1200, hidden at
            // 1000.
            EXPECT_EQ(p->com_label->isHidden(), w.width() < 1100);
            EXPECT_EQ(p->printer_run_button->text(), QString::fromUtf8(lang[0] == 'r' ? "Старт" : "Start"));
            const QImage picture = w.grab().toImage();
            // The width is part of the name so that two widths falling into the same band do not
            // overwrite each other's picture.
            EXPECT_TRUE(picture.save(QString::fromStdString(
                (dir / ("workspace_printer_" + std::to_string(width) + "_" + band + "_" + lang + ".png")).string())));
        }
    }
}
