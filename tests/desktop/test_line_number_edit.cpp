/*
 * Exercises an editor that keeps line numbers inside its own text, as prefixes such as " 7 │ ",
 * and hands out the text without them. rawDisplayText gives the numbered form and toPlainText the
 * clean one, and many tests compare both after an edit. Edits leave the numbers stale until a
 * timer runs out; the tests fire that timer by hand, so they need no waiting. The first tests
 * cover the plain text functions, the later ones send keys and a click to a visible editor to
 * check caret, selection and scroll position.
 */
#include <QApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

#include "gui_test_support.h"
#include "ui/line_number_edit.h"

using murvane::ui::LineNumberPlainTextEdit;
using murvane::ui::line_number_prefix_length;
using murvane::ui::RENUMBER_DELAY_MS;

namespace {

// Lines count from 1 and there is no trailing line feed, so the editor gets exactly this many
// lines. The text after the number lets a test tell "X1 " from X10 or X12.
QString lines_of(int count, const QString& stem = QStringLiteral("G1 X")) {
    QStringList lines;
    for (int i = 1; i <= count; ++i) lines << stem + QString::number(i) + QStringLiteral(" Y2.5");
    return lines.join(u'\n');
}

// An editor as both windows use it: no line wrapping, visible, a few dozen lines high.
struct ShownEditor {
    LineNumberPlainTextEdit editor;
    ShownEditor() {
        // Without wrapping a line of text takes one row, so scroll values correspond to lines.
        editor.setLineWrapMode(QPlainTextEdit::NoWrap);
        editor.resize(500, 300);
        editor.show();
        // EXPECT is used because ASSERT contains a return statement, which a constructor does not
        // allow.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&editor));
    }
    // Block numbers count from 0, and the position counts characters of the display form, prefix
    // included. With a five-character prefix, position 5 is the first character of the G-code.
    void place_caret(int block_number, int position_in_block) {
        const QTextBlock block = editor.document()->findBlockByNumber(block_number);
        QTextCursor cursor(block);
        cursor.setPosition(block.position() + position_in_block);
        editor.setTextCursor(cursor);
    }
    // The pause after typing, driven by the test rather than the clock.
    void renumber_now() { ASSERT_TRUE(gui_test::fire(editor.renumber_timer())); }
};

}  // namespace

TEST(LineNumberEdit, PrefixAndCleanForms) {
    struct Case {
        QString line;
        qsizetype prefix;
    };
    // A prefix is optional blanks, digits, optional blanks, the bar and at most one blank. "  7 │
    // " is 2 + 1 + 1 + 1 + 1 = 6 characters long. Digits without a bar, or a bar without digits
    // before it, do not count, and in " 3 │ 4 │ x" only the first number does.
    const Case cases[] = {
        {QStringLiteral("  7 │ G1 X1"), 6},
        {QStringLiteral("7│G1"), 2},
        {QStringLiteral(" 12 \t│  G0"), 7},  // only one blank after the bar belongs to the prefix
        {QStringLiteral("G1 X1 │ 3"), 0},
        {QStringLiteral("12 G1"), 0},
        {QStringLiteral("│ G1"), 0},
        {QStringLiteral(" 3 │ 4 │ x"), 5},
        {QStringLiteral(""), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(line_number_prefix_length(c.line), c.prefix) << c.line.toStdString();

    // Just one prefix is taken off a line: the third keeps its second blank and its later bar, and
    // the second becomes empty but is not dropped.
    EXPECT_EQ(LineNumberPlainTextEdit::strip_numbers(QStringLiteral(" 1 │ G1\n 2 │ \n 3 │  M3 │ 4")),
              QStringLiteral("G1\n\n M3 │ 4"));
    EXPECT_EQ(LineNumberPlainTextEdit::strip_numbers(QString()), QString());
}

// Numbers are right-aligned to the digits of the last line number, with a minimum width of two. So
// 9 and 99 lines share one layout, and the hundredth line widens all the prefixes.
TEST(LineNumberEdit, DisplayFormWidths) {
    struct Case {
        int lines;
        QString first_prefix;
        QString last_prefix;
    };
    const Case cases[] = {
        {1, QStringLiteral(" 1 │ "), QStringLiteral(" 1 │ ")},
        {9, QStringLiteral(" 1 │ "), QStringLiteral(" 9 │ ")},
        {99, QStringLiteral(" 1 │ "), QStringLiteral("99 │ ")},
        {100, QStringLiteral("  1 │ "), QStringLiteral("100 │ ")},
        {120, QStringLiteral("  1 │ "), QStringLiteral("120 │ ")},
    };
    for (const Case& c : cases) {
        const QStringList shown = LineNumberPlainTextEdit::number_text(lines_of(c.lines)).split(u'\n');
        ASSERT_EQ(shown.size(), c.lines);
        EXPECT_TRUE(shown.front().startsWith(c.first_prefix + QStringLiteral("G1 X1 "))) << c.lines;
        EXPECT_TRUE(shown.back().startsWith(c.last_prefix + QStringLiteral("G1 X"))) << c.lines;
    }
    // Index 6 is the seventh line, padded to three characters because the text has 120 lines.
    EXPECT_TRUE(LineNumberPlainTextEdit::number_text(lines_of(120)).split(u'\n')[6].startsWith(
        QStringLiteral("  7 │ G1 X7")));
    // Empty text and a trailing line feed: the empty lines are numbered too.
    EXPECT_EQ(LineNumberPlainTextEdit::number_text(QString()), QStringLiteral(" 1 │ "));
    EXPECT_EQ(LineNumberPlainTextEdit::number_text(QStringLiteral("G1\n")), QStringLiteral(" 1 │ G1\n 2 │ "));
}

TEST(LineNumberEdit, TextInAndOutIsClean) {
    LineNumberPlainTextEdit editor;
    editor.setPlaceholderText(QStringLiteral("placeholder"));
    editor.setPlainText(QString());
    // An empty document still displays one numbered line, yet its clean text is empty.
    EXPECT_EQ(editor.rawDisplayText(), QStringLiteral(" 1 │ "));
    EXPECT_EQ(editor.toPlainText(), QString());

    // Numbered text handed in keeps one prefix per line.
    editor.setPlainText(QStringLiteral(" 1 │ G1 X1\n 2 │ G1 X2"));
    EXPECT_EQ(editor.rawDisplayText(), QStringLiteral(" 1 │ G1 X1\n 2 │ G1 X2"));
    EXPECT_EQ(editor.toPlainText(), QStringLiteral("G1 X1\nG1 X2"));
    EXPECT_FALSE(editor.renumber_timer()->isActive()) << "setPlainText schedules nothing";

    // Inserted lines stay unnumbered until the pause, but the clean text is right at once.
    QTextCursor cursor = editor.textCursor();
    cursor.movePosition(QTextCursor::End);
    editor.setTextCursor(cursor);
    // The inserted line brings a number of its own that does not fit. The clean text drops it at
    // once, and the renumbering turns 9 into 3.
    editor.insertPlainText(QStringLiteral("\n 9 │ G0 Z5"));
    EXPECT_EQ(editor.toPlainText(), QStringLiteral("G1 X1\nG1 X2\nG0 Z5"));
    EXPECT_EQ(editor.renumber_timer()->interval(), RENUMBER_DELAY_MS);
    ASSERT_TRUE(gui_test::fire(editor.renumber_timer()));
    EXPECT_EQ(editor.rawDisplayText(), QStringLiteral(" 1 │ G1 X1\n 2 │ G1 X2\n 3 │ G0 Z5"));
}

TEST(LineNumberEdit, AppendToEmptyEditorAndClear) {
    LineNumberPlainTextEdit editor;
    editor.appendPlainText(QStringLiteral("G1 X1"));
    // The first appended line has to fill the empty line, not follow it, or the clean text would
    // begin with a line feed.
    EXPECT_EQ(editor.toPlainText(), QStringLiteral("G1 X1"));
    EXPECT_TRUE(editor.textCursor().atEnd());
    editor.appendPlainText(QStringLiteral("G1 X2"));
    EXPECT_EQ(editor.toPlainText(), QStringLiteral("G1 X1\nG1 X2"));
    EXPECT_TRUE(editor.textCursor().atEnd());

    // The base class's clear empties the display; the pause brings back the numbered empty line.
    editor.clear();
    EXPECT_EQ(editor.rawDisplayText(), QString());
    ASSERT_TRUE(gui_test::fire(editor.renumber_timer()));
    EXPECT_EQ(editor.rawDisplayText(), QStringLiteral(" 1 │ "));
}

TEST(LineNumberEdit, EnterMidLineRenumbersAndKeepsCaretAndScroll) {
    ShownEditor shown;
    LineNumberPlainTextEdit& editor = shown.editor;
    editor.setPlainText(lines_of(99));  // width 2; one more line makes it 3
    // Created after the text is set, so that only the edits below are counted.
    QSignalSpy changed(&editor, &QPlainTextEdit::textChanged);

    // Scrolled away from the top, since a renumbering that reset the view to 0 would otherwise go
    // unnoticed.
    editor.verticalScrollBar()->setValue(40);
    const int scroll = editor.verticalScrollBar()->value();
    ASSERT_GT(scroll, 0);
    // Line 50 reads "50 │ G1 X50 Y2.5": break it after "G1".
    shown.place_caret(49, 5 + 2);
    QTest::keyClick(&editor, Qt::Key_Return);
    // Before the timer fires the new line has no prefix at all, and its clean text is already
    // right.
    EXPECT_EQ(editor.toPlainText().split(u'\n').mid(49, 2),
              QStringList({QStringLiteral("G1"), QStringLiteral(" X50 Y2.5")}));

    // The hundredth line raises the width from two to three, so this pass rewrites all the
    // prefixes, not just those below the break.
    shown.renumber_now();
    const QStringList display = editor.rawDisplayText().split(u'\n');
    ASSERT_EQ(display.size(), 100);
    EXPECT_EQ(display[0], QStringLiteral("  1 │ G1 X1 Y2.5"));
    EXPECT_EQ(display[49], QStringLiteral(" 50 │ G1"));
    EXPECT_EQ(display[50], QStringLiteral(" 51 │  X50 Y2.5"));
    EXPECT_EQ(display[99], QStringLiteral("100 │ G1 X99 Y2.5"));
    EXPECT_EQ(editor.textCursor().blockNumber(), 50);
    // The caret stood at column 0 of a line without a prefix. The six characters of " 51 │ " are
    // put in front of it, and it moves along with the content.
    EXPECT_EQ(editor.textCursor().positionInBlock(), 6) << "caret just after the new line's prefix";
    EXPECT_FALSE(editor.textCursor().hasSelection());
    EXPECT_EQ(editor.verticalScrollBar()->value(), scroll);
    // The renumbering is a text change too, with the clean text unchanged.
    EXPECT_GE(changed.count(), 2);

    // Typing inside a line leaves valid numbers alone: nothing is replaced.
    changed.clear();
    QTest::keyClick(&editor, Qt::Key_A);
    shown.renumber_now();
    // The single change is the typed letter. A renumbering that rewrote correct numbers would add
    // a second one.
    EXPECT_EQ(changed.count(), 1);
}

TEST(LineNumberEdit, DeletedSeparatorMakesTheRestContent) {
    ShownEditor shown;
    LineNumberPlainTextEdit& editor = shown.editor;
    editor.setPlainText(QStringLiteral("G1\nG2\nG3"));
    // Delete the bar of line 2 (" 2 │ G2": the bar is the fourth character).
    shown.place_caret(1, 4);
    QTest::keyClick(&editor, Qt::Key_Backspace);
    // Without the bar, " 2 " no longer forms a prefix and becomes part of the line's content.
    EXPECT_EQ(editor.toPlainText(), QStringLiteral("G1\n 2  G2\nG3"));
    shown.renumber_now();
    // The new prefix goes in front of what is left, so the old digit stays visible as text after
    // it.
    EXPECT_EQ(editor.rawDisplayText(), QStringLiteral(" 1 │ G1\n 2 │  2  G2\n 3 │ G3"));
}

TEST(LineNumberEdit, HomeKeysAndClickInPrefix) {
    struct Case {
        Qt::KeyboardModifiers modifiers;
        int expected_block;
        int expected_in_block;
    };
    // Twelve lines give a prefix of five characters, so Home stops at column 5. Ctrl+Home goes to
    // the very start of the document, in front of the first prefix.
    const Case cases[] = {
        {Qt::NoModifier, 4, 5},     // after " 5 │ "
        {Qt::ShiftModifier, 4, 5},  // same place, no selection
        {Qt::ControlModifier, 0, 0},
    };
    for (const Case& c : cases) {
        // A fresh editor for each case keeps the caret and selection of one key from affecting the
        // next.
        ShownEditor shown;
        shown.editor.setPlainText(lines_of(12));
        shown.place_caret(4, 9);
        QTest::keyClick(&shown.editor, Qt::Key_Home, c.modifiers);
        EXPECT_EQ(shown.editor.textCursor().blockNumber(), c.expected_block) << int(c.modifiers);
        EXPECT_EQ(shown.editor.textCursor().positionInBlock(), c.expected_in_block) << int(c.modifiers);
        EXPECT_FALSE(shown.editor.textCursor().hasSelection()) << int(c.modifiers);
    }

    ShownEditor shown;
    shown.editor.setPlainText(lines_of(12));
    // A click on the digits of line 3 lands on its first G-code character.
    QTextCursor inside(shown.editor.document()->findBlockByNumber(2));
    // One character into the line is the gap between the leading blank and the digit 3, well
    // inside the prefix.
    inside.setPosition(inside.block().position() + 1);
    // cursorRect answers in viewport coordinates, which is why the click goes to the viewport and
    // not to the editor.
    const QPoint point = shown.editor.cursorRect(inside).center();
    QTest::mouseClick(shown.editor.viewport(), Qt::LeftButton, Qt::NoModifier, point);
    EXPECT_EQ(shown.editor.textCursor().blockNumber(), 2);
    EXPECT_EQ(shown.editor.textCursor().positionInBlock(), 5);
}
