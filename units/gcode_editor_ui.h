#pragma once
// The live G-code editor of the toolpath workspace: filled from the current G-code file, edits
// written to a work file, previewed and checked 650 ms after the last change; search with a live
// occurrence count, find with wrap-around, replace one and replace all.
#include <QObject>
#include <QString>
#include <QTextDocument>

#include <filesystem>
#include <functional>
#include <optional>

#include "core/gcode_validator.h"
#include "units/gcode_editor_widgets.h"

class QCheckBox;
class QDockWidget;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace murvane::ui {
class LineNumberPlainTextEdit;
}

namespace murvane::main {

class SliceController;
class Viewport;

// The pause after the last keystroke in the G-code editor before the text is applied.
inline constexpr int GCODE_EDITOR_APPLY_DELAY_MS = 650;

// Full Unicode case folding (the sharp s folds to "ss").
QString full_case_fold(const QString& text);
// Non-overlapping occurrences of needle in text, scanning from the start.
qsizetype count_occurrences(const QString& text, const QString& needle, bool case_sensitive);
// Every non-overlapping literal occurrence replaced by replacement as typed; count gets the number.
QString replace_literal(const QString& text, const QString& needle, const QString& replacement, bool case_sensitive,
                        qsizetype& count);
// A file's text as the editor holds it: UTF-8 with U+FFFD for bad bytes, CR LF and CR as LF.
QString read_editor_text(const std::filesystem::path& path);
// Lines of a text as the program counts them: split at every line boundary, no empty last line.
int count_text_lines(const QString& text);
// Whether a text is empty or white space only.
bool is_blank(const QString& text);
// Writes a whole work file (UTF-8, as given), creating its folder first; raises on failure.
void write_work_file(const std::filesystem::path& path, const QString& text);

// What the editor works with: its widgets, the viewport whose message a failed preview shows,
// the slice unit that knows the current G-code and the data folder that holds the work file.
// `text_replaced` runs after a load or an applied edit (playback maps its lines anew).
struct GcodeEditorParts {
    GcodeEditorWidgets& editor;
    Viewport* viewport = nullptr;
    SliceController& slice;
    const std::filesystem::path& user_data_root;
    std::function<void()> text_replaced;
};

class GcodeEditorUi : public QObject {
    Q_OBJECT

public:
    // Builds the editor's apply timer.
    explicit GcodeEditorUi(const GcodeEditorParts& parts, QObject* parent = nullptr);

    // ---- seam: the program check, bound to the selected printer's bed (tests stand in a fixed report) ----
    struct Seams {
        std::function<std::optional<gcode_validator::GCodeValidationReport>(const std::filesystem::path&)>
            validate_gcode;
    } seams;

    // What the editor and the printer link use of the slice control.
    std::optional<gcode_validator::GCodeValidationReport> validate_gcode(const std::filesystem::path& path);
    void show_gcode_validation(const gcode_validator::GCodeValidationReport& report);
    bool apply_gcode_to_viewport(const std::filesystem::path& path, bool reset_layer_selection);
    std::optional<std::filesystem::path> expected_gcode_path();

    // ---- live editor ----
    void load_gcode_editor_from_current();
    void queue_live_gcode_editor();
    void apply_live_gcode_editor();
    std::filesystem::path live_editor_file() const;

    // ---- search and replace ----
    QTextDocument::FindFlags gcode_find_flags(bool backward) const;
    void focus_gcode_search();
    void focus_gcode_replace();
    void update_gcode_search_count();
    bool find_gcode(bool backward);
    bool find_gcode_next() { return find_gcode(false); }
    bool find_gcode_previous() { return find_gcode(true); }
    void replace_gcode_one();
    void replace_gcode_all();

    // ---- wiring ----
    // The re-parse timer, the text, search and replace; the text's handlers come after the
    // editor's own renumbering, which its constructor connected.
    void connect_editor();
    // Ctrl+F, Ctrl+H, F3 and Shift+F3, owned by the dock.
    void make_editor_shortcuts();

private:
    void set_status(const QString& text);
    bool case_sensitive() const;

    GcodeEditorParts parts_;
};

}  // namespace murvane::main
