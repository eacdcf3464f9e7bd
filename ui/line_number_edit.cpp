/*
 * Keeps a number prefix on the displayed lines of an editor while toPlainText gives callers the
 * clean text. Text set or appended is stripped and numbered anew before display. Typing leaves the
 * numbers stale; textChanged then restarts a single-shot timer, and when it fires
 * renumber_visible_document rewrites the text and puts the caret and scroll position back. That
 * rewrite changes the text too, so numbering_guard_ keeps it from starting the timer again.
 */
#include "ui/line_number_edit.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

#include "gui_base/qt_support.h"

namespace murvane::ui {

namespace {

constexpr char16_t SEPARATOR_BAR = u'\u2502';

// White space as the prefix pattern's \s sees it (Unicode white space, including the
// separators 0x1C-0x1F).
bool is_space(QChar c) {
    return c.isSpace() || (c.unicode() >= 0x1C && c.unicode() <= 0x1F);
}

// Calls `per_line(view)` for each line of `text` cut at line feeds (a trailing line feed gives an
// empty last line).
template <class F>
void for_each_line(const QString& text, F&& per_line) {
    // The second argument is true on the last line, so callers add no line feed there. Empty text
    // makes one call with an empty line, and "a\n" makes two calls.
    const QStringView all(text);
    qsizetype start = 0;
    while (true) {
        const qsizetype end = all.indexOf(u'\n', start);
        if (end < 0) {
            per_line(all.mid(start), true);
            return;
        }
        per_line(all.mid(start, end - start), false);
        start = end + 1;
    }
}

// Sets the guard flag for the time of a text replacement the widget makes itself.
class GuardScope {
public:
    // The flag is cleared at the end, not put back to its former value, so two scopes on the same
    // flag must not nest: the inner one would clear it too early.
    explicit GuardScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~GuardScope() { flag_ = false; }
    GuardScope(const GuardScope&) = delete;
    GuardScope& operator=(const GuardScope&) = delete;

private:
    bool& flag_;
};

}  // namespace

// For " 7 │ G1" the space, the digit, the next space and the bar bring i to 4, and one more space
// makes the result 5.
qsizetype line_number_prefix_length(QStringView line) {
    const qsizetype n = line.size();
    qsizetype i = 0;
    while (i < n && is_space(line[i])) ++i;
    const qsizetype digits_start = i;
    while (i < n && line[i].isDigit()) ++i;
    if (i == digits_start) return 0;
    while (i < n && is_space(line[i])) ++i;
    if (i >= n || line[i] != QChar(SEPARATOR_BAR)) return 0;
    ++i;
    // Takes one space at most, so further indentation stays part of the text.
    if (i < n && is_space(line[i])) ++i;
    return i;
}

LineNumberPlainTextEdit::LineNumberPlainTextEdit(QWidget* parent)
    : QPlainTextEdit(parent), renumber_timer_(this) {
    renumber_timer_.setSingleShot(true);
    // Starting a running timer begins the interval afresh, so a burst of typing leads to one
    // renumbering after it ends.
    renumber_timer_.setInterval(RENUMBER_DELAY_MS);
    connect(&renumber_timer_, &QTimer::timeout, this, [this] {
        qt_support::run_guarded("LineNumberPlainTextEdit.renumber", [this] { renumber_visible_document(); });
    });
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        qt_support::run_guarded("LineNumberPlainTextEdit.textChanged", [this] { schedule_renumber(); });
    });
}

QString LineNumberPlainTextEdit::strip_numbers(const QString& text) {
    if (text.isEmpty()) return QString();
    QString out;
    out.reserve(text.size());
    for_each_line(text, [&out](QStringView line, bool last) {
        out.append(line.mid(line_number_prefix_length(line)));
        if (!last) out.append(u'\n');
    });
    return out;
}

// The width comes from the line count, so the prefixes are equally long: 120 lines give width 3
// and a first prefix of "  1 │ ". Empty text counts as one line and gives " 1 │ ".
QString LineNumberPlainTextEdit::number_text(const QString& text) {
    const qsizetype line_count = text.count(u'\n') + 1;
    const int width = std::max<int>(2, static_cast<int>(QString::number(line_count).size()));
    QString out;
    out.reserve(text.size() + line_count * (width + 3));
    qsizetype number = 0;
    for_each_line(text, [&](QStringView line, bool last) {
        ++number;
        out.append(QString::number(number).rightJustified(width, u' '));
        out.append(u' ');
        out.append(QChar(SEPARATOR_BAR));
        out.append(u' ');
        out.append(line);
        if (!last) out.append(u'\n');
    });
    return out;
}

void LineNumberPlainTextEdit::set_display_text(const QString& display) {
    // QPlainTextEdit emits textChanged from within setPlainText, so the guard must be up around
    // the call to keep the timer from starting.
    GuardScope scope(numbering_guard_);
    QPlainTextEdit::setPlainText(display);
}

void LineNumberPlainTextEdit::setPlainText(const QString& text) {
    // Stripping first keeps text that already carries numbers from being numbered twice.
    set_display_text(number_text(strip_numbers(text)));
}

QString LineNumberPlainTextEdit::toPlainText() const {
    return strip_numbers(QPlainTextEdit::toPlainText());
}

QString LineNumberPlainTextEdit::rawDisplayText() const {
    return QPlainTextEdit::toPlainText();
}

// Rebuilds the whole document, so its cost grows with the text already there. A document holding
// just an empty numbered line reads as empty and gets no leading line feed.
void LineNumberPlainTextEdit::appendPlainText(const QString& text) {
    QString clean = toPlainText();
    if (!clean.isEmpty()) clean.append(u'\n');
    clean.append(strip_numbers(text));
    setPlainText(clean);
    moveCursor(QTextCursor::End);
}

void LineNumberPlainTextEdit::insertPlainText(const QString& text) {
    QPlainTextEdit::insertPlainText(strip_numbers(text));
    schedule_renumber();
}

void LineNumberPlainTextEdit::schedule_renumber() {
    if (!numbering_guard_) renumber_timer_.start();
}

void LineNumberPlainTextEdit::renumber_visible_document() {
    if (numbering_guard_) return;
    const QString displayed = QPlainTextEdit::toPlainText();
    const QString fresh = number_text(strip_numbers(displayed));
    // Text that is already right is left alone, which also spares the undo history that
    // setPlainText would clear.
    if (fresh == displayed) return;

    const QTextCursor cursor = textCursor();
    const QTextBlock block = cursor.block();
    const int block_number = cursor.blockNumber();
    // The caret is kept as a column of the clean text because the prefix can change its length:
    // going from 99 to 100 lines turns 5 into 6, so a caret at 9 has column 4 and lands at 10. A
    // caret inside the prefix counts as column 0.
    const qsizetype column =
        std::max<qsizetype>(0, cursor.positionInBlock() - line_number_prefix_length(block.text()));
    const int scroll = verticalScrollBar()->value();

    GuardScope scope(numbering_guard_);
    GuardScope renumbering(renumbering_);
    // The base version is called directly: set_display_text would clear the guard on return,
    // before the caret is placed.
    QPlainTextEdit::setPlainText(fresh);
    const QTextBlock target = document()->findBlockByLineNumber(block_number);
    if (target.isValid()) {
        const QString target_text = target.text();
        const qsizetype offset =
            std::min<qsizetype>(target_text.size(), line_number_prefix_length(target_text) + column);
        QTextCursor caret(document());
        caret.setPosition(target.position() + static_cast<int>(offset));
        setTextCursor(caret);
    }
    // After the caret: undo the scroll that showing the caret made.
    verticalScrollBar()->setValue(scroll);
}

void LineNumberPlainTextEdit::keyPressEvent(QKeyEvent* event) {
    qt_support::run_guarded("LineNumberPlainTextEdit.keyPressEvent", [&] {
        if (event->key() == Qt::Key_Home && !(event->modifiers() & Qt::ControlModifier)) {
            QTextCursor cursor = textCursor();
            const QTextBlock block = cursor.block();
            const qsizetype prefix = line_number_prefix_length(block.text());
            // Lines without a prefix, such as freshly typed ones, fall through to the normal Home
            // key.
            if (prefix > 0) {
                cursor.setPosition(block.position() + static_cast<int>(prefix), QTextCursor::MoveAnchor);
                setTextCursor(cursor);
                event->accept();
                return;
            }
        }
        QPlainTextEdit::keyPressEvent(event);
    });
}

void LineNumberPlainTextEdit::mousePressEvent(QMouseEvent* event) {
    qt_support::run_guarded("LineNumberPlainTextEdit.mousePressEvent", [&] {
        // The base class places the caret first; after that a click inside the prefix can be
        // detected and moved to the start of the text.
        QPlainTextEdit::mousePressEvent(event);
        QTextCursor cursor = textCursor();
        const QTextBlock block = cursor.block();
        const qsizetype prefix = line_number_prefix_length(block.text());
        if (prefix > 0 && cursor.positionInBlock() < prefix) {
            cursor.setPosition(block.position() + static_cast<int>(prefix), QTextCursor::MoveAnchor);
            setTextCursor(cursor);
        }
    });
}

}  // namespace murvane::ui
