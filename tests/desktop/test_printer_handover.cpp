/*
 * Checks which file counts as the printer's program, and what the printer page shows, after
 * slices, live edits, transfers, typing, clearing and calibration hand-overs. Each test opens a
 * complete main window of its own, acts through the page, the editor or the printer link, and then
 * compares the page text, the path and authorisation flag in the link's state, and the bytes of
 * the work files. Control passes from an explicit hand-over to a work file, then to the link's
 * state and the page. A preview or slice stops before that, at the slice controller's last path
 * and the editor.
 */
#include <QApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QStatusBar>

#include <gtest/gtest.h>

#include "gui_test_support.h"
#include "printer_link_fixture.h"
#include "units/slice_controller.h"
#include "units/printer_link.h"
#include "units/diagnostics.h"
#include "ui/right_panel.h"
#include "tests/desktop/window_parts.h"

using namespace printer_fixture;
namespace fs = std::filesystem;

namespace {

// Keep w declared before page: members are initialised in declaration order, and page is bound to
// a widget found through w.
struct HandoverWindow {
    MainWindow w;
    murvane::ui::PrinterWorkspaceWidget& page;
    HandoverWindow() : page(*gui_test::parts(w).central.printer_workspace) {
        w.show();
    }
    // Only builds the path and creates nothing, so tests can also use it to check that a file is
    // absent.
    fs::path work(const char* name) const { return w.folders.user_data_root / "work" / name; }
    QString page_text() const { return page.printer_gcode_text->toPlainText(); }
    // Counts console lines equal to the whole text; a line that merely contains it does not count.
    int console_lines(const QString& text) const {
        return static_cast<int>(page.printer_log->toPlainText().split(u'\n').count(text));
    }
};

// The file name is the same for every program, so tests keep their programs apart by folder.
fs::path program_file(const char* folder, const std::string& bytes) {
    const fs::path path = gui_test::data_dir() / folder / "part.gcode";
    write_file(path, bytes);
    return path;
}

}  // namespace

TEST(PrinterHandover, BeforeAnyHandOverSlicesAndLiveEditsLeaveThePageEmpty) {
    HandoverWindow h;
    const fs::path sliced = program_file("sliced", "G1 X0 Y0 Z1\nG1 X10 Y0 Z1\n");
    h.page.set_gcode_text(QStringLiteral("G1 X5"));
    ASSERT_TRUE(h.w.gcode_editor_ui().apply_gcode_to_viewport(sliced, true));  // a slice's preview
    EXPECT_EQ(h.page_text(), "");
    EXPECT_FALSE(h.w.printer_link().state.printer_gcode_path.has_value());

    gui_test::parts(h.w).toolbars.workspace_bar->set_current_index(2);
    ASSERT_EQ(gui_test::parts(h.w).editor.gcode_editor->toPlainText(), "G1 X0 Y0 Z1\nG1 X10 Y0 Z1\n");
    h.page.set_gcode_text(QStringLiteral("G1 X5"));
    gui_test::parts(h.w).editor.gcode_editor->setPlainText(QStringLiteral("G1 X0 Y0 Z1\nG1 X20 Y0 Z1\n"));
    h.w.gcode_editor_ui().apply_live_gcode_editor();
    // Proves that the live edit really ran and wrote its own work file; without this the empty
    // page checked next would show nothing.
    ASSERT_EQ(h.w.slice().last_gcode_path(), h.work("live_gcode_editor.gcode"));
    EXPECT_EQ(h.page_text(), "");
    EXPECT_FALSE(h.w.printer_link().state.printer_gcode_path.has_value());

    // Typing on the page is removed at once and writes nothing.
    h.page.printer_gcode_text->setPlainText(QStringLiteral("G28"));
    EXPECT_EQ(h.page_text(), "");
    EXPECT_FALSE(fs::exists(h.work("printer_manual.gcode")));
    EXPECT_FALSE(h.w.printer_link().state.printer_gcode_user_authorized);
}

TEST(PrinterHandover, TwoTransfersKeepOneTransferEntryAtTheTop) {
    HandoverWindow h;
    // A blank editor sends the previewed file; its bad bytes arrive as U+FFFD.
    h.w.slice().set_last_gcode_path(program_file("preview", "G1 X1 ; \xff\n"));
    // Spaces and a line end still count as a blank editor, so the transfer falls back on the path
    // set above.
    gui_test::parts(h.w).editor.gcode_editor->setPlainText(QStringLiteral("  \n"));
    h.w.printer_link().transfer_gcode_to_printer();
    // The lone byte ff is not valid UTF-8 and comes out as the three bytes ef bf bd: the transfer
    // writes decoded text, not a copy of the file.
    EXPECT_EQ(read_file(h.work("printer_transfer.gcode")), "G1 X1 ; \xef\xbf\xbd\n");
    EXPECT_EQ(h.w.printer_link().state.printer_gcode_path, h.work("printer_transfer.gcode"));
    EXPECT_TRUE(h.w.printer_link().state.printer_gcode_user_authorized);
    EXPECT_EQ(gui_test::parts(h.w).toolbars.workspace_bar->current_index(), 3);
    EXPECT_EQ(h.w.statusBar()->currentMessage(), "G-code передан во вкладку «Принтер»");

    // Another file of the same name in the list goes; the transfer file stands once, on top.
    const fs::path other = gui_test::data_dir() / "elsewhere" / "printer_transfer.gcode";
    write_file(other, "G0 X0\n");
    h.page.load_gcode_file(QString::fromStdString(other.string()), false);
    gui_test::parts(h.w).editor.gcode_editor->setPlainText(QStringLiteral("G1 X2\nG1 X3"));
    gui_test::parts(h.w).right.placement->send_gcode_to_printer_button->click();  // the placement dock's send button
    EXPECT_EQ(read_file(h.work("printer_transfer.gcode")), "G1 X2\nG1 X3");
    EXPECT_EQ(h.page_text(), "G1 X2\nG1 X3");
    const QListWidget* recent = h.page.printer_recent_list;
    int named = 0;
    // Rows are compared by their shown file name, so an entry from another folder would be counted
    // too.
    for (int row = 0; row < recent->count(); ++row) named += recent->item(row)->text() == "printer_transfer.gcode";
    EXPECT_EQ(named, 1);
    EXPECT_EQ(recent->item(0)->text(), "printer_transfer.gcode");
    EXPECT_EQ(recent->currentRow(), 0);
    // Two transfers make two lines; the load of the other file with the same name, in between,
    // must not add a third.
    EXPECT_EQ(h.console_lines("G-code загружен: printer_transfer.gcode"), 2);
    const auto events = h.w.services.diagnostics->events("GCODE_TRANSFERRED_TO_PRINTER");
    ASSERT_EQ(events.size(), 2u);
    // The last line has no line end but still counts: one newline, two lines.
    EXPECT_EQ(events[1].fields["lines"], 2);

    // Clearing the page after a transfer empties the transfer file.
    h.page._clear_gcode_editor();
    EXPECT_EQ(read_file(h.work("printer_transfer.gcode")), "");
}

TEST(PrinterHandover, TheOperatorsFileKeepsItsBytesThroughEditsAndClear) {
    HandoverWindow h;
    // CRLF line ends reveal any rewrite: text that has passed through the page holds plain \n, so
    // saving it back would change these bytes.
    const std::string bytes = "G1 X1\r\nG1 X2\r\n";
    const fs::path own = program_file("own", bytes);
    const QString own_text = QString::fromStdString(own.string());
    h.page.load_gcode_file(own_text, true);  // the operator's choice
    EXPECT_EQ(h.w.printer_link().state.printer_gcode_path, own);

    // Replacing the text counts as an edit by the operator. It goes to printer_manual.gcode, which
    // becomes the program, while the chosen file stays untouched.
    h.page.printer_gcode_text->setPlainText(QStringLiteral("G1 X9"));
    EXPECT_EQ(read_file(own), bytes);
    EXPECT_EQ(read_file(h.work("printer_manual.gcode")), "G1 X9");
    EXPECT_EQ(h.w.printer_link().state.printer_gcode_path, h.work("printer_manual.gcode"));

    // The page re-reads its file: that file is the program again, as shown.
    h.page._reload_gcode_file();
    EXPECT_EQ(h.w.printer_link().state.printer_gcode_path, own);
    EXPECT_EQ(h.page_text(), "G1 X1\nG1 X2\n");

    // Clearing is an edit as well: the manual file drops from "G1 X9" to empty and becomes the
    // program again, in place of the operator's file.
    h.page._clear_gcode_editor();
    EXPECT_EQ(read_file(own), bytes);
    EXPECT_EQ(read_file(h.work("printer_manual.gcode")), "");
    EXPECT_EQ(h.w.printer_link().state.printer_gcode_path, h.work("printer_manual.gcode"));
    h.page.load_gcode_file(own_text, true);
    EXPECT_EQ(h.w.printer_link().state.printer_gcode_path, own);
}

TEST(PrinterHandover, CalibrationHandOverAndPreview) {
    HandoverWindow h;
    // A program of nothing but white space is refused before a file is written.
    h.w.printer_link().transfer_calibration_to_printer(QStringLiteral(" \n\t"));
    EXPECT_FALSE(fs::exists(h.work("calibration_test.gcode")));
    const QString program = QStringLiteral("G1 X0 Y0 Z1\nG1 X50 Y0 Z1\n");
    h.w.printer_link().preview_calibration_trajectory(program);
    // The preview goes the way of a slice, through the last G-code path and the editor at index 2,
    // and gives the printer no authorisation.
    EXPECT_EQ(h.w.slice().last_gcode_path(), h.work("calibration_preview.gcode"));
    EXPECT_EQ(gui_test::parts(h.w).toolbars.workspace_bar->current_index(), 2);
    EXPECT_EQ(gui_test::parts(h.w).editor.gcode_editor->toPlainText(), program);
    EXPECT_FALSE(h.w.printer_link().state.printer_gcode_user_authorized);
    h.w.printer_link().transfer_calibration_to_printer(program);
    EXPECT_EQ(h.w.printer_link().state.printer_gcode_path, h.work("calibration_test.gcode"));
    EXPECT_EQ(h.page_text(), program);
    EXPECT_EQ(gui_test::parts(h.w).toolbars.workspace_bar->current_index(), 3);
    EXPECT_EQ(h.console_lines("Загружен тест калибровки. Проверьте координаты перед запуском."), 1);
    // A later preview leaves the printer program as it was.
    h.w.printer_link().preview_calibration_trajectory(QStringLiteral("G1 X0 Y0 Z1\nG1 X0 Y50 Z1\n"));
    EXPECT_EQ(h.w.printer_link().state.printer_gcode_path, h.work("calibration_test.gcode"));
    EXPECT_EQ(h.page_text(), program);
}
