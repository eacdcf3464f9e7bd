#pragma once
// The live G-code editor of the toolpath workspace: filled from the current G-code file, edits
// written to a work file, previewed and checked 650 ms after the last change; search with a live
// occurrence count, find with wrap-around, replace one and replace all.
#include <QString>
#include <QTextDocument>

#include <filesystem>
#include <functional>
#include <optional>

#include "core/gcode_validator.h"

namespace murvane::main {

class MainWindow;

// Full Unicode case folding (the sharp s folds to "ss").
QString full_case_fold(const QString& text);
// Non-overlapping occurrences of needle in text, scanning from the start.
qsizetype count_occurrences(const QString& text, const QString& needle, bool case_sensitive);
// Every non-overlapping literal occurrence replaced by replacement as typed; count gets the number.
QString replace_literal(const QString& text, const QString& needle, const QString& replacement, bool case_sensitive,
                        qsizetype& count);
// A file's text as the editor holds it: UTF-8 with U+FFFD for bad bytes, CR LF and CR as LF.
QString read_editor_text(const std::filesystem::path& path);

class GcodeEditorUi {
public:
    explicit GcodeEditorUi(MainWindow& window) : w(window) {}
    MainWindow& w;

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
};

}  // namespace murvane::main
