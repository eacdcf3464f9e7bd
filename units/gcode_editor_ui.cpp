/*
 * Runs the live G-code editor: it loads a file into the text field, applies edits to the viewport
 * after a pause, and searches and replaces. An edit restarts a single-shot timer through
 * queue_live_gcode_editor; when it fires, apply_live_gcode_editor writes the text to a work file,
 * has the viewport parse that file, makes it the last G-code and validates it. The loading flag is
 * raised while a file is put into the field, so that loading isn't taken for an edit. Stepping
 * through matches works on the displayed document and passes over line number prefixes, while
 * counting and replacing all work on the string from toPlainText.
 */
#include "units/gcode_editor_ui.h"

#include <QCheckBox>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <vector>

#include "units/slice_controller.h"
#include "core/atomic_file.h"
#include "core/pynum.h"
#include "core/text_io.h"
#include "gui_base/qt_support.h"
#include "gui_base/qt_text.h"
#include "scene/viewport.h"
#include "ui/line_number_edit.h"

namespace murvane::main {

namespace fs = std::filesystem;
using qt_text::from_std;
using qt_text::to_std;

namespace {

// Sets a flag for the time of one call and clears it however the call ends.
class FlagScope {
public:
    // The destructor writes false instead of the earlier value, so two scopes on one flag must not
    // be nested: the inner one would clear it for the outer.
    explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = false; }
    // A copy would clear the flag when it dies, while the first scope is still running.
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
};

// Whether a match of the displayed document starts inside its line's number prefix.
bool starts_in_prefix(const QTextCursor& match) {
    // Positions count from the start of the document, so the block's own position is subtracted to
    // get the column. In a block at 100 with a prefix of 5, a match at 103 is in column 3 and
    // inside the prefix; one at 105 is in column 5 and outside.
    const QTextBlock block = match.document()->findBlock(match.selectionStart());
    return match.selectionStart() - block.position() < ui::line_number_prefix_length(block.text());
}

// The document's own search from `from`, passing over matches that start inside a number prefix:
// a replacement there would turn the prefix into program text.
QTextCursor find_in_text(QTextDocument* document, const QString& needle, const QTextCursor& from,
                         QTextDocument::FindFlags flags) {
    QTextCursor found = document->find(needle, from, flags);
    while (!found.isNull() && starts_in_prefix(found)) {
        // Forward, the search resumes one character past the start of the rejected match, not past
        // its end, so an overlapping match that begins in the text isn't lost: rejected at 103, it
        // goes on from 104. Backward, it goes on from the match's start. Both ways the position
        // moves on, so the loop ends.
        const int next = (flags & QTextDocument::FindBackward) ? found.selectionStart() : found.selectionStart() + 1;
        found = document->find(needle, next, flags);
    }
    return found;
}

QString lines_text(int count) { return QString::number(count) + QStringLiteral(" строк"); }

}  // namespace

// Full folding can change the length, as with ß, which becomes ss. Positions in the result
// therefore don't fit the original text; use it to compare or count, not to cut the original.
QString full_case_fold(const QString& text) {
    if (text.isEmpty()) return text;
    const auto* source = reinterpret_cast<const UChar*>(text.utf16());
    const auto length = static_cast<int32_t>(text.size());
    // A full fold at most triples a code unit (U+0390 gives three).
    std::vector<UChar> out(static_cast<std::size_t>(length) * 3 + 1);
    UErrorCode status = U_ZERO_ERROR;
    // The return value is the length of the folded text, which the result is built from below, so
    // nothing depends on a terminating zero.
    int32_t written = u_strFoldCase(out.data(), static_cast<int32_t>(out.size()), source, length, U_FOLD_CASE_DEFAULT, &status);
    // On overflow ICU returns the length it needs, so the second call has room. The status must be
    // reset first, because ICU functions do nothing when handed a failed status.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(static_cast<std::size_t>(written) + 1);
        status = U_ZERO_ERROR;
        written = u_strFoldCase(out.data(), static_cast<int32_t>(out.size()), source, length, U_FOLD_CASE_DEFAULT, &status);
    }
    // If ICU fails for another reason, Qt's own folding stands in, so the caller still gets a
    // usable string.
    if (U_FAILURE(status)) return text.toCaseFolded();
    return QString(reinterpret_cast<const QChar*>(out.data()), written);
}

qsizetype count_occurrences(const QString& text, const QString& needle, bool case_sensitive) {
    // An empty pattern would be found at the same place again and again, and the loop below would
    // never end.
    if (needle.isEmpty()) return 0;
    const QString haystack = case_sensitive ? text : full_case_fold(text);
    const QString pattern = case_sensitive ? needle : full_case_fold(needle);
    qsizetype count = 0;
    // Both strings are already folded when case is ignored, so the search itself is exact. It
    // resumes after the whole match, so matches don't overlap: "aa" occurs twice in "aaaa".
    for (qsizetype at = haystack.indexOf(pattern, 0, Qt::CaseSensitive); at >= 0;
         at = haystack.indexOf(pattern, at + pattern.size(), Qt::CaseSensitive))
        ++count;
    return count;
}

// Searches only the original text, so a replacement that contains the needle isn't replaced again:
// G1 to G10 turns "G1 X5" into "G10 X5" with a count of 1. Case is ignored through Qt's comparison
// and not through full_case_fold, because the positions must be valid in the original text. The
// count is reset on entry, whatever the caller passed.
QString replace_literal(const QString& text, const QString& needle, const QString& replacement, bool case_sensitive,
                        qsizetype& count) {
    count = 0;
    if (needle.isEmpty()) return text;
    const Qt::CaseSensitivity cs = case_sensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    QString out;
    qsizetype copied = 0;
    for (qsizetype at = text.indexOf(needle, 0, cs); at >= 0; at = text.indexOf(needle, copied, cs)) {
        // Space is reserved at the first match only; without a match the original string is
        // returned and nothing is built.
        if (count == 0) out.reserve(text.size());
        out.append(QStringView(text).mid(copied, at - copied));
        out.append(replacement);
        // This is both the end of the text already copied and the start of the next search, so the
        // piece between two matches is copied exactly once.
        copied = at + needle.size();
        ++count;
    }
    if (count == 0) return text;
    out.append(QStringView(text).mid(copied));
    return out;
}

// Leaves only \n as line end: "a\r\nb\rc" becomes "a\nb\nc". Otherwise the file's line ends could
// upset the comparison with the editor's text in load_gcode_editor_from_current. Bytes are decoded
// before the line ends are changed.
QString read_editor_text(const fs::path& path) {
    const std::string decoded = text_io::decode_utf8_replace(atomic_file::read_bytes(path));
    std::string out;
    out.reserve(decoded.size());
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        if (decoded[i] == '\r') {
            out.push_back('\n');
            // Skips the \n of a pair, which would otherwise give a second line end.
            if (i + 1 < decoded.size() && decoded[i + 1] == '\n') ++i;
        } else {
            out.push_back(decoded[i]);
        }
    }
    return from_std(out);
}

int count_text_lines(const QString& text) {
    return static_cast<int>(text_io::splitlines(to_std(text)).size());
}

bool is_blank(const QString& text) { return pynum::strip(to_std(text)).empty(); }

void write_work_file(const fs::path& path, const QString& text) {
    // The folder may not exist at the first write; an existing one is no error. A failure throws
    // and ends as a status text in apply_live_gcode_editor.
    fs::create_directories(path.parent_path());
    atomic_file::write_text(path, to_std(text));
}

// ---- what the slice control provides ----

GcodeEditorUi::GcodeEditorUi(const GcodeEditorParts& parts, QObject* parent) : QObject(parent), parts_(parts) {
    // The timer belongs to this object but is stored among the editor's parts, where
    // queue_live_gcode_editor and connect_editor look for it. Until connect_editor has run, its
    // timeout has no slot.
    QTimer* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(GCODE_EDITOR_APPLY_DELAY_MS);
    parts_.editor.gcode_editor_timer = timer;
}

std::optional<gcode_validator::GCodeValidationReport> GcodeEditorUi::validate_gcode(const fs::path& path) {
    // A validator set in the seams replaces the slice unit's.
    if (seams.validate_gcode) return seams.validate_gcode(path);
    return parts_.slice.validate_current_gcode(path);
}

void GcodeEditorUi::show_gcode_validation(const gcode_validator::GCodeValidationReport& report) {
    parts_.slice.show_gcode_validation(report, false);
}

bool GcodeEditorUi::apply_gcode_to_viewport(const fs::path& path, bool reset_layer_selection) {
    return parts_.slice.apply_gcode_to_viewport(path, reset_layer_selection);
}

std::optional<fs::path> GcodeEditorUi::expected_gcode_path() {
    return parts_.slice.expected_gcode_path();
}

// ---- live editor ----

fs::path GcodeEditorUi::live_editor_file() const { return parts_.user_data_root / "work" / "live_gcode_editor.gcode"; }

void GcodeEditorUi::set_status(const QString& text) {
    if (parts_.editor.gcode_editor_status) parts_.editor.gcode_editor_status->setText(text);
}

// Prefers the last G-code if its file still exists, else takes the expected path, which is checked
// for existence as well. The error_code form of exists treats a failing check as a missing file
// instead of throwing.
void GcodeEditorUi::load_gcode_editor_from_current() {
    ui::LineNumberPlainTextEdit* editor = parts_.editor.gcode_editor;
    if (!editor || !parts_.editor.gcode_editor_status) return;
    std::error_code ec;
    std::optional<fs::path> chosen;
    if (parts_.slice.last_gcode_path() && fs::exists(*parts_.slice.last_gcode_path(), ec)) chosen = parts_.slice.last_gcode_path();
    else chosen = expected_gcode_path();
    if (!chosen || !fs::exists(*chosen, ec)) {
        {
            // textChanged is emitted inside clear(), so the flag has to be up during that call;
            // the inner block lowers it again right after.
            const FlagScope loading(parts_.editor.gcode_editor_loading);
            editor->clear();
        }
        set_status(QStringLiteral("G-code не загружен"));
        return;
    }
    QString text;
    try {
        // A failed read leaves the editor's present text in place and shows only the error.
        text = read_editor_text(*chosen);
    } catch (const std::exception& error) {
        set_status(QString::fromUtf8(error.what()));
        return;
    }
    // Setting the same text again would reset the cursor and the undo history for nothing.
    if (editor->toPlainText() == text) return;
    {
        const FlagScope loading(parts_.editor.gcode_editor_loading);
        editor->setPlainText(text);
    }
    set_status(from_std(chosen->filename().string()) + QStringLiteral(" — ") + lines_text(count_text_lines(text)));
    if (parts_.text_replaced) parts_.text_replaced();
}

void GcodeEditorUi::queue_live_gcode_editor() {
    // A load, a missing dock and a hidden dock start no timer, so text changed while the dock is
    // hidden isn't applied from here.
    if (parts_.editor.gcode_editor_loading || !parts_.editor.gcode_editor_dock || !parts_.editor.gcode_editor_dock->isVisible()) return;
    // The editor writing its own line numbers back changes no G-code.
    if (parts_.editor.gcode_editor && parts_.editor.gcode_editor->renumbering()) return;
    set_status(QStringLiteral("Изменения ожидают применения…"));
    // Starting a running timer restarts it, so steady typing keeps putting the work off and a
    // burst of edits is applied once, after the pause.
    if (parts_.editor.gcode_editor_timer) parts_.editor.gcode_editor_timer->start();
}

void GcodeEditorUi::apply_live_gcode_editor() {
    if (!parts_.editor.gcode_editor) return;
    const QString text = parts_.editor.gcode_editor->toPlainText();
    // Blank text is neither written nor parsed; the viewport and the last G-code path stay as they
    // were.
    if (is_blank(text)) {
        set_status(QStringLiteral("G-code пуст"));
        return;
    }
    const fs::path target = live_editor_file();
    try {
        // The file must be written first, since the viewport and the validator are given its path
        // and not the text.
        write_work_file(target, text);
        // The layer selection is kept, so an edit doesn't throw the operator back to another
        // layer. If parsing fails, the last G-code path isn't changed, although the work file
        // already holds the new text.
        if (!apply_gcode_to_viewport(target, false)) {
            const QString message = parts_.viewport ? from_std(parts_.viewport->model_message) : QString();
            set_status(QStringLiteral("Ошибка разбора: ") + message);
            return;
        }
        parts_.slice.set_last_gcode_path(target);
        // Without a report the suffix stays empty and the status shows only the line count.
        const auto report = validate_gcode(target);
        QString suffix;
        if (report)
            suffix = QStringLiteral(" | ошибок: ") + QString::number(report->errors().size()) +
                     QStringLiteral(", предупреждений: ") + QString::number(report->warnings().size());
        if (parts_.text_replaced) parts_.text_replaced();
        set_status(QStringLiteral("Траектория обновлена: ") + lines_text(count_text_lines(text)) + suffix);
    } catch (const std::exception& error) {
        set_status(QStringLiteral("Ошибка: ") + QString::fromUtf8(error.what()));
    }
}

// ---- search and replace ----

bool GcodeEditorUi::case_sensitive() const {
    // A missing check box counts as ignoring case.
    return parts_.editor.gcode_case_sensitive && parts_.editor.gcode_case_sensitive->isChecked();
}

QTextDocument::FindFlags GcodeEditorUi::gcode_find_flags(bool backward) const {
    QTextDocument::FindFlags flags;
    if (backward) flags |= QTextDocument::FindBackward;
    if (case_sensitive()) flags |= QTextDocument::FindCaseSensitively;
    return flags;
}

void GcodeEditorUi::focus_gcode_search() {
    if (!parts_.editor.gcode_search) return;
    parts_.editor.gcode_search->setFocus();
    // With the old needle selected, typing replaces it at once.
    parts_.editor.gcode_search->selectAll();
}

void GcodeEditorUi::focus_gcode_replace() {
    if (!parts_.editor.gcode_replace) return;
    parts_.editor.gcode_replace->setFocus();
    parts_.editor.gcode_replace->selectAll();
}

void GcodeEditorUi::update_gcode_search_count() {
    if (!parts_.editor.gcode_search_count || !parts_.editor.gcode_search || !parts_.editor.gcode_editor) return;
    const QString needle = parts_.editor.gcode_search->text();
    if (needle.isEmpty()) {
        parts_.editor.gcode_search_count->setText(QStringLiteral("0"));
        return;
    }
    const qsizetype count = count_occurrences(parts_.editor.gcode_editor->toPlainText(), needle, case_sensitive());
    parts_.editor.gcode_search_count->setText(QString::number(count));
}

// Returns true only when a match was found and selected, which replace_gcode_one relies on before
// it inserts anything.
bool GcodeEditorUi::find_gcode(bool backward) {
    ui::LineNumberPlainTextEdit* editor = parts_.editor.gcode_editor;
    if (!editor || !parts_.editor.gcode_search) return false;
    const QString needle = parts_.editor.gcode_search->text();
    if (needle.isEmpty()) {
        focus_gcode_search();
        return false;
    }
    const QTextDocument::FindFlags flags = gcode_find_flags(backward);
    QTextDocument* document = editor->document();
    // When the cursor holds a selection, Qt searches on from beyond it, so repeated calls step
    // from match to match.
    QTextCursor found = find_in_text(document, needle, editor->textCursor(), flags);
    if (found.isNull()) {
        // Second pass from the other end of the document: from the end when going backward, from
        // the start when going forward. If that finds nothing either, the cursor stays at this end
        // and the earlier selection is gone.
        QTextCursor wrap = editor->textCursor();
        wrap.movePosition(backward ? QTextCursor::End : QTextCursor::Start, QTextCursor::MoveAnchor);
        editor->setTextCursor(wrap);
        found = find_in_text(document, needle, wrap, flags);
        if (found.isNull()) return false;
    }
    editor->setTextCursor(found);
    editor->ensureCursorVisible();
    return true;
}

void GcodeEditorUi::replace_gcode_one() {
    ui::LineNumberPlainTextEdit* editor = parts_.editor.gcode_editor;
    if (!editor || !parts_.editor.gcode_search) return;
    const QString needle = parts_.editor.gcode_search->text();
    if (needle.isEmpty()) {
        focus_gcode_search();
        return;
    }
    const QTextCursor current = editor->textCursor();
    const QString selected = current.selectedText();
    // A selection is replaced directly only if it is the needle and lies outside a number prefix.
    // With case ignored, a selected "g1" matches the needle "G1".
    const bool matches = current.hasSelection() && !starts_in_prefix(current) &&
                         (case_sensitive() ? selected == needle : full_case_fold(selected) == full_case_fold(needle));
    // Otherwise the next match is found and replaced in the same call; with no match nothing
    // changes.
    if (!matches && !find_gcode_next()) return;
    // Fetched again because the search may have moved the selection; the cursor taken above is a
    // copy. insertText replaces the selected match, and without a replace field it inserts
    // nothing, which deletes the match.
    QTextCursor cursor = editor->textCursor();
    cursor.insertText(parts_.editor.gcode_replace ? parts_.editor.gcode_replace->text() : QString());
    editor->setTextCursor(cursor);
    // Selects the next match, so the next call replaces it directly.
    find_gcode_next();
}

void GcodeEditorUi::replace_gcode_all() {
    ui::LineNumberPlainTextEdit* editor = parts_.editor.gcode_editor;
    if (!editor || !parts_.editor.gcode_search) return;
    const QString needle = parts_.editor.gcode_search->text();
    if (needle.isEmpty()) {
        focus_gcode_search();
        return;
    }
    const QString replacement = parts_.editor.gcode_replace ? parts_.editor.gcode_replace->text() : QString();
    qsizetype count = 0;
    const QString replaced = replace_literal(editor->toPlainText(), needle, replacement, case_sensitive(), count);
    // Without a match the text isn't set, so no live update is queued.
    if (count > 0) {
        // Read before setPlainText, which puts the cursor back to the start. The offset is limited
        // to the new length: 500 in a text that shrank to 480 becomes 480.
        const int position = editor->textCursor().position();
        editor->setPlainText(replaced);
        QTextCursor cursor = editor->textCursor();
        cursor.setPosition(static_cast<int>(std::min<qsizetype>(position, replaced.size())));
        editor->setTextCursor(cursor);
    }
    // Comes after setPlainText, whose change signal may have set the waiting status; the count is
    // what should stay visible.
    set_status(QStringLiteral("Заменено совпадений: ") + QString::number(count));
    update_gcode_search_count();
}

// ---- wiring ----

void GcodeEditorUi::connect_editor() {
    using qt_support::guarded;
    auto& e = parts_.editor;
    // Skips a control that doesn't exist and drops the signal's arguments, so handlers without
    // parameters fit signals such as toggled or clicked.
    const auto on = [this](auto* sender, auto signal, const char* where, auto handler) {
        if (sender) QObject::connect(sender, signal, this, guarded(where, [this, handler] { (this->*handler)(); }));
    };
    on(e.gcode_editor_timer, &QTimer::timeout, "apply_live_gcode_editor", &GcodeEditorUi::apply_live_gcode_editor);
    // On each text change the update is queued first and the matches are counted second, in
    // connection order.
    on(e.gcode_editor, &QPlainTextEdit::textChanged, "queue_live_gcode_editor", &GcodeEditorUi::queue_live_gcode_editor);
    on(e.gcode_editor, &QPlainTextEdit::textChanged, "update_gcode_search_count", &GcodeEditorUi::update_gcode_search_count);
    // Typing a search re-counts; it doesn't search.
    on(e.gcode_search, &QLineEdit::textChanged, "update_gcode_search_count", &GcodeEditorUi::update_gcode_search_count);
    on(e.gcode_search, &QLineEdit::returnPressed, "find_gcode_next", &GcodeEditorUi::find_gcode_next);
    on(e.gcode_search_next, &QPushButton::clicked, "find_gcode_next", &GcodeEditorUi::find_gcode_next);
    on(e.gcode_search_prev, &QPushButton::clicked, "find_gcode_previous", &GcodeEditorUi::find_gcode_previous);
    on(e.gcode_case_sensitive, &QCheckBox::toggled, "update_gcode_search_count", &GcodeEditorUi::update_gcode_search_count);
    on(e.gcode_replace_one, &QPushButton::clicked, "replace_gcode_one", &GcodeEditorUi::replace_gcode_one);
    on(e.gcode_replace_all, &QPushButton::clicked, "replace_gcode_all", &GcodeEditorUi::replace_gcode_all);
}

void GcodeEditorUi::make_editor_shortcuts() {
    // Owned by the dock, in the default window context: Qt delivers none while the dock is hidden.
    QDockWidget* dock = parts_.editor.gcode_editor_dock;
    const struct {
        QKeySequence keys;
        const char* where;
        std::function<void()> handler;
    } table[] = {{QKeySequence(QKeySequence::Find), "focus_gcode_search", [this] { focus_gcode_search(); }},
                 {QKeySequence(QStringLiteral("Ctrl+H")), "focus_gcode_replace", [this] { focus_gcode_replace(); }},
                 {QKeySequence(QStringLiteral("F3")), "find_gcode_next", [this] { find_gcode_next(); }},
                 {QKeySequence(QStringLiteral("Shift+F3")), "find_gcode_previous", [this] { find_gcode_previous(); }}};
    // A new shortcut needs only a row in the table. The connection's context is this object while
    // the dock owns the shortcut, so it ends with whichever goes first.
    for (const auto& row : table)
        QObject::connect(new QShortcut(row.keys, dock), &QShortcut::activated, this,
                         qt_support::guarded(row.where, row.handler));
}

}  // namespace murvane::main
