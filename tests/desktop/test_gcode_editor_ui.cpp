#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>

#include <gtest/gtest.h>

#include "gui_test_support.h"
#include "printer_link_fixture.h"
#include "units/slice_controller.h"
#include "units/playback.h"
#include "tests/desktop/window_parts.h"

using namespace printer_fixture;
using murvane::main::count_occurrences;
using murvane::main::full_case_fold;
using murvane::main::replace_literal;
namespace fs = std::filesystem;

namespace {

// A window with the editor panel shown in the toolpath workspace.
struct EditorWindow {
    MainWindow w;
    EditorWindow() {
        w.show();
        gui_test::parts(w).toolbars.workspace_bar->set_current_index(2);
        QApplication::processEvents();
    }
    murvane::ui::LineNumberPlainTextEdit& editor() { return *gui_test::parts(w).editor.gcode_editor; }
    void load(const QString& text) {
        gui_test::parts(w).editor.gcode_editor_loading = true;
        editor().setPlainText(text);
        gui_test::parts(w).editor.gcode_editor_loading = false;
    }
    void search(const QString& needle, const QString& replacement = {}, bool case_sensitive = false) {
        gui_test::parts(w).editor.gcode_case_sensitive->setChecked(case_sensitive);
        gui_test::parts(w).editor.gcode_search->setText(needle);
        gui_test::parts(w).editor.gcode_replace->setText(replacement);
    }
    QString selected() { return editor().textCursor().selectedText(); }
};

}  // namespace

TEST(GcodeSearchText, FullCaseFoldingWhereQtFoldsSimply) {
    // Qt folds one character to one: the sharp s stays, so the counter needs the full fold.
    EXPECT_EQ(QStringLiteral("Straße").toCaseFolded(), QStringLiteral("straße"));
    EXPECT_EQ(full_case_fold(QStringLiteral("Straße")), QStringLiteral("strasse"));
    EXPECT_EQ(full_case_fold(QStringLiteral("ΐ")).size(), 3);

    struct Case {
        const char* text;
        const char* needle;
        bool case_sensitive;
        qsizetype count;
    };
    const Case cases[] = {
        {"aaaa", "aa", false, 2},     {"Straße STRASSE", "ss", false, 2}, {"Straße", "ss", true, 0},
        {"G1 g1 G1", "g1", false, 3}, {"G1 g1 G1", "g1", true, 1},       {"a.b*c[d] a.b", "a.b", false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(count_occurrences(QString::fromUtf8(c.text), QString::fromUtf8(c.needle), c.case_sensitive), c.count);
    }
}

TEST(GcodeSearchText, ReplaceAllIsLiteralAndKeepsTheReplacementAsTyped) {
    struct Case {
        const char* text;
        const char* needle;
        const char* replacement;
        bool case_sensitive;
        const char* result;
        qsizetype count;
    };
    const Case cases[] = {
        {"aaaa", "aa", "b", false, "bb", 2},
        {"x.y x*y [x] .*", ".*", "$1", false, "x.y x*y [x] $1", 1},
        {"G1 X[1] g1", "[1]", "\\1", true, "G1 X\\1 g1", 1},
        {"G1 x1 X1", "x1", "Y$0", false, "G1 Y$0 Y$0", 2},
        {"G1 x1", "x1", "Z", true, "G1 Z", 1},
        {"G1", "Q", "Z", false, "G1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        qsizetype count = -1;
        EXPECT_EQ(replace_literal(QString::fromUtf8(c.text), QString::fromUtf8(c.needle), QString::fromUtf8(c.replacement),
                                  c.case_sensitive, count),
                  QString::fromUtf8(c.result));
        EXPECT_EQ(count, c.count);
    }
}

TEST(GcodeSearch, CountFollowsTextNeedleAndCase) {
    EditorWindow e;
    e.load(QStringLiteral("G1 X1\ng1 X2\nG1 X3"));
    e.search(QStringLiteral("g1"));
    EXPECT_EQ(gui_test::parts(e.w).editor.gcode_search_count->text(), "3");
    gui_test::parts(e.w).editor.gcode_case_sensitive->setChecked(true);
    EXPECT_EQ(gui_test::parts(e.w).editor.gcode_search_count->text(), "1");
    gui_test::parts(e.w).editor.gcode_search->clear();
    EXPECT_EQ(gui_test::parts(e.w).editor.gcode_search_count->text(), "0");
}

TEST(GcodeSearch, FindWrapsAndNeverMatchesInsideLineNumbers) {
    EditorWindow e;
    e.load(QStringLiteral("G1 X5\nG0 Y7\nM3"));
    auto& ui = e.w.gcode_editor_ui();
    // "1" stands in the prefix " 1 │ " of the first line; only the program's "1" is found.
    e.search(QStringLiteral("1"));
    ASSERT_TRUE(ui.find_gcode_next());
    EXPECT_EQ(e.selected(), "1");
    EXPECT_EQ(e.editor().textCursor().selectionStart(), 6);  // " 1 │ G1": after the five prefix characters and G
    ASSERT_TRUE(ui.find_gcode_next());                      // wraps to the same single match
    EXPECT_EQ(e.editor().textCursor().selectionStart(), 6);
    ASSERT_TRUE(ui.find_gcode_previous());
    EXPECT_EQ(e.editor().textCursor().selectionStart(), 6);
    // "│" is only in prefixes: nothing is found, the caret ends at the start (next) or end (previous).
    e.search(QStringLiteral("│"));
    EXPECT_FALSE(ui.find_gcode_next());
    EXPECT_EQ(e.editor().textCursor().position(), 0);
    EXPECT_FALSE(e.editor().textCursor().hasSelection());
    EXPECT_FALSE(ui.find_gcode_previous());
    EXPECT_EQ(e.editor().textCursor().position(), e.editor().document()->characterCount() - 1);
    // Empty needle: focus only.
    e.search(QString());
    EXPECT_FALSE(ui.find_gcode_next());
}

TEST(GcodeSearch, ReplaceOneSkipsPrefixesAndSelectsTheNextMatch) {
    EditorWindow e;
    e.load(QStringLiteral("G1 X1\nG1 X2\nG1 X3"));
    auto& ui = e.w.gcode_editor_ui();
    e.search(QStringLiteral("1"), QStringLiteral("7"));
    ui.replace_gcode_one();  // no selection: the first match is replaced at once
    EXPECT_EQ(e.editor().toPlainText(), "G7 X1\nG1 X2\nG1 X3");
    EXPECT_EQ(e.selected(), "1");
    ui.replace_gcode_one();
    ui.replace_gcode_one();
    ui.replace_gcode_one();
    EXPECT_EQ(e.editor().toPlainText(), "G7 X7\nG7 X2\nG7 X3");
    EXPECT_EQ(e.editor().rawDisplayText(), " 1 │ G7 X7\n 2 │ G7 X2\n 3 │ G7 X3");
    // A selection inside a prefix that equals the needle is not replaced.
    e.search(QStringLiteral("2"), QStringLiteral("9"));
    QTextCursor in_prefix = e.editor().textCursor();
    in_prefix.setPosition(e.editor().document()->findBlockByNumber(1).position() + 1);
    in_prefix.setPosition(in_prefix.position() + 1, QTextCursor::KeepAnchor);
    e.editor().setTextCursor(in_prefix);
    ASSERT_EQ(e.selected(), "2");
    ui.replace_gcode_one();
    EXPECT_EQ(e.editor().toPlainText(), "G7 X7\nG7 X9\nG7 X3");
}

TEST(GcodeSearch, ReplaceAllSetsTextKeepsCaretAndReports) {
    EditorWindow e;
    e.load(QStringLiteral("G1 X10 ; a.b\nG1 X20 ; a.b"));
    auto& ui = e.w.gcode_editor_ui();
    QTextCursor caret = e.editor().textCursor();
    caret.setPosition(20);
    e.editor().setTextCursor(caret);
    e.search(QStringLiteral("A.B"), QStringLiteral("$1"));
    ui.replace_gcode_all();
    EXPECT_EQ(e.editor().toPlainText(), "G1 X10 ; $1\nG1 X20 ; $1");
    EXPECT_EQ(e.editor().textCursor().position(), 20);
    EXPECT_EQ(gui_test::parts(e.w).editor.gcode_editor_status->text(), "Заменено совпадений: 2");
    EXPECT_EQ(gui_test::parts(e.w).editor.gcode_search_count->text(), "0");
    // A shorter result puts the caret at the length of the new clean text.
    caret.setPosition(e.editor().document()->characterCount() - 1);
    e.editor().setTextCursor(caret);
    e.search(QStringLiteral(" ; $1"), QString());
    ui.replace_gcode_all();
    EXPECT_EQ(e.editor().toPlainText(), "G1 X10\nG1 X20");
    EXPECT_EQ(e.editor().textCursor().position(), 13);
    // Nothing found: the editor is not touched, only the status and the counter.
    QSignalSpy changes(&e.editor(), &QPlainTextEdit::textChanged);
    gui_test::parts(e.w).editor.gcode_search->setText(QStringLiteral("Q9"));
    ui.replace_gcode_all();
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(gui_test::parts(e.w).editor.gcode_editor_status->text(), "Заменено совпадений: 0");
}

TEST(LiveEditor, RenumberingIsNoEdit) {
    // Emptying the editor leaves a document without its line number; the number the editor puts
    // back later is its own display, not the operator's change.
    EditorWindow e;
    gui_test::parts(e.w).editor.gcode_editor_loading = true;
    e.editor().clear();
    gui_test::parts(e.w).editor.gcode_editor_loading = false;
    gui_test::parts(e.w).editor.gcode_editor_status->setText(QStringLiteral("G-code не загружен"));
    if (e.editor().renumber_timer()->isActive()) ASSERT_TRUE(gui_test::fire(e.editor().renumber_timer()));
    else e.editor().renumber_visible_document();
    EXPECT_EQ(e.editor().rawDisplayText(), QStringLiteral(" 1 \u2502 "));
    EXPECT_FALSE(gui_test::parts(e.w).editor.gcode_editor_timer->isActive());
    EXPECT_EQ(gui_test::parts(e.w).editor.gcode_editor_status->text(), "G-code не загружен");
}

TEST(LiveEditor, LoadsTheCurrentFileOnceAndAppliesEditsAfterThePause) {
    EditorWindow e;
    auto& ui = e.w.gcode_editor_ui();
    e.w.slice().forget_last_gcode();
    ui.load_gcode_editor_from_current();
    EXPECT_EQ(gui_test::parts(e.w).editor.gcode_editor_status->text(), "G-code не загружен");

    const fs::path file = gui_test::data_dir() / "live" / "part.gcode";
    write_file(file, "G1 X0 Y0 Z1\r\nG1 X10 Y0 Z1\rG1 X10 Y10 Z1\n\xff\n");
    e.w.slice().set_last_gcode_path(file);
    ui.load_gcode_editor_from_current();
    EXPECT_EQ(e.editor().toPlainText(), QStringLiteral("G1 X0 Y0 Z1\nG1 X10 Y0 Z1\nG1 X10 Y10 Z1\n\uFFFD\n"));
    EXPECT_EQ(gui_test::parts(e.w).editor.gcode_editor_status->text(), "part.gcode — 4 строк");
    EXPECT_EQ(e.w.simulation().playback.simulation_gcode_lines, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(gui_test::parts(e.w).editor.gcode_editor_timer->isActive());  // loading is no edit
    gui_test::parts(e.w).editor.gcode_editor_status->setText(QStringLiteral("kept"));
    ui.load_gcode_editor_from_current();  // same text: nothing changes
    EXPECT_EQ(gui_test::parts(e.w).editor.gcode_editor_status->text(), "kept");

    // An edit queues; the apply runs once, 650 ms after the last change.
    e.load(QStringLiteral("G1 X0 Y0 Z1\nG1 X20 Y0 Z1\nG1 X20 Y20 Z1"));
    e.editor().moveCursor(QTextCursor::End);
    QTest::keyClicks(&e.editor(), QStringLiteral(" "));
    EXPECT_EQ(gui_test::parts(e.w).editor.gcode_editor_status->text(), "Изменения ожидают применения…");
    EXPECT_TRUE(gui_test::parts(e.w).editor.gcode_editor_timer->isActive());
    ASSERT_TRUE(gui_test::fire(gui_test::parts(e.w).editor.gcode_editor_timer));
    QApplication::processEvents();
    const fs::path work = gui_test::data_dir() / "work" / "live_gcode_editor.gcode";
    EXPECT_EQ(read_file(work), "G1 X0 Y0 Z1\nG1 X20 Y0 Z1\nG1 X20 Y20 Z1 ");
    EXPECT_EQ(e.w.slice().last_gcode_path(), work);
    EXPECT_TRUE(gui_test::parts(e.w).editor.gcode_editor_status->text().startsWith("Траектория обновлена: 3 строк | ошибок: "))
        << gui_test::parts(e.w).editor.gcode_editor_status->text().toStdString();
    EXPECT_EQ(gui_test::parts(e.w).central.viewport->gcode_segments.size(), 3u);  // from the origin, then two moves

    // Blank text: nothing written.
    e.editor().setPlainText(QStringLiteral("  \n\t"));
    ui.apply_live_gcode_editor();
    EXPECT_EQ(gui_test::parts(e.w).editor.gcode_editor_status->text(), "G-code пуст");
    EXPECT_EQ(read_file(work), "G1 X0 Y0 Z1\nG1 X20 Y0 Z1\nG1 X20 Y20 Z1 ");
}

TEST(LiveEditor, ReplaceAllReachesTheFileThePreviewAndTheHandOver) {
    // A replace sets the whole text at once: it is the operator's change like a keystroke, so the
    // current file, the preview and what the printer would get all follow it.
    EditorWindow e;
    auto& ui = e.w.gcode_editor_ui();
    const fs::path file = gui_test::data_dir() / "live" / "replace.gcode";
    write_file(file, "G1 X0 Y0 Z1\nG1 X10 Y0 Z1\nG1 X10 Y10 Z1\n");
    e.w.slice().set_last_gcode_path(file);
    ui.load_gcode_editor_from_current();
    ASSERT_EQ(e.editor().toPlainText(), QStringLiteral("G1 X0 Y0 Z1\nG1 X10 Y0 Z1\nG1 X10 Y10 Z1\n"));

    e.search(QStringLiteral("X10"), QStringLiteral("X40"));
    ui.replace_gcode_all();
    EXPECT_EQ(gui_test::parts(e.w).editor.gcode_editor_status->text(), "Заменено совпадений: 2");
    ASSERT_TRUE(gui_test::parts(e.w).editor.gcode_editor_timer->isActive());
    ASSERT_TRUE(gui_test::fire(gui_test::parts(e.w).editor.gcode_editor_timer));
    QApplication::processEvents();

    const fs::path work = gui_test::data_dir() / "work" / "live_gcode_editor.gcode";
    EXPECT_EQ(e.w.slice().last_gcode_path(), work);
    EXPECT_EQ(read_file(work), "G1 X0 Y0 Z1\nG1 X40 Y0 Z1\nG1 X40 Y10 Z1\n");
    ASSERT_TRUE(gui_test::parts(e.w).central.viewport->gcode_bounds.has_value());
    EXPECT_EQ(gui_test::parts(e.w).central.viewport->gcode_bounds->xmax, 40.0);
    // The hand-over reads the editor; the file it would fall back to holds the same text.
    EXPECT_EQ(e.editor().toPlainText().toStdString(), read_file(work));
}
