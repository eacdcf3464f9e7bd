// What the interface does with the G-code of a slice: finding the output file, checking and
// exporting it, showing it in the viewport (after a slice in the background, otherwise on this
// thread), the toolpath display controls, and reloading it after edits in an external editor.
#include <QMainWindow>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileSystemWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "units/import_controller.h"
#include "units/slice_controller.h"

#include "units/task_presenter.h"
#include "core/atomic_file.h"
#include "core/platform_paths.h"
#include "core/gcode_preview.h"
#include "core/profile_manager.h"
#include "core/pynum.h"
#include "core/text_io.h"
#include "core/workspace_clip.h"
#include "engine/slicer_adapter.h"
#include "units/playback.h"
#include "units/diagnostics.h"
#include "gui_base/i18n.h"
#include "gui_base/qt_support.h"
#include "gui_base/qt_text.h"
#include "scene/viewport.h"
#include "units/report_service.h"
#include "ui/right_panel.h"
#include "ui/settings_dock.h"
#include "ui/toolbars.h"

namespace murvane::main {

namespace fs = std::filesystem;
using i18n::t;
using json_io::Json;
using qt_support::guarded;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* GCODE_FILTER = "G-code (*.gcode);;All files (*.*)";
// Each file event restarts this delay, and a new signature has to be seen at two timer runs. A
// finished save is therefore loaded about 600 ms after its last event: 300 ms to the first look
// and 300 ms to the second.
constexpr int EDIT_SETTLE_MS = 300;
// Counts the timer restarts, not the looks. The look after an event and 12 repeats make 13 looks
// at a missing file, the last about 3.9 seconds after the event.
constexpr int EDIT_MISSING_RETRIES = 12;
constexpr double MODEL_OVERLAY_OPACITY = 0.28;

QString path_text(const fs::path& path) { return qt_text::from_std(path.string()); }

// None and an empty path count as no file. The error code keeps an unreadable path from throwing,
// so the lookup simply goes on to its next candidate.
bool is_file(const std::optional<fs::path>& path) {
    std::error_code ec;
    return path && !path->empty() && fs::is_regular_file(*path, ec);
}

// float(x) of a stored profile value.
double profile_number(const Json& record, const char* key, double fallback) {
    // The fallback stands for an absent record or key alone. A key that is present with null, a
    // list or an object ends in the TypeError below, so a damaged profile is reported instead of
    // being checked against default sizes.
    if (!record.is_object() || !record.contains(key)) return fallback;
    const Json& v = record.at(key);
    if (v.is_number()) return v.get<double>();
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_string()) return pynum::parse_float(v.get<std::string>());
    throw errors::TypeError(std::string(key) + ": float() argument must be a string or a real number, not '" +
                            (v.is_null() ? std::string("NoneType") : std::string(v.type_name())) + "'");
}

// Unlike profile_number this does not throw on a value of the wrong type: text, null and booleans
// give the fallback too. It serves the drawn bead size, where a usable default is enough.
double option_or(const Json& options, const char* key, double fallback) {
    if (options.is_object() && options.contains(key) && options.at(key).is_number()) return options.at(key).get<double>();
    return fallback;
}

// The files of a folder whose names end in `tail`, by name; empty for a missing folder. Hidden
// names stay out, as a shell pattern leaves them.
std::vector<fs::path> files_ending_in(const fs::path& folder, const std::string& tail) {
    std::vector<fs::path> found;
    std::error_code ec;
    // A folder that cannot be opened gives the end iterator at once, and an error while stepping
    // ends the loop with the names found so far. Neither throws.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The comparison is case-sensitive: with the tail ".gcode", "part.gcode" matches and
        // "part.GCODE" does not.
        if (name.empty() || name[0] == '.' || !name.ends_with(tail)) continue;
        std::error_code type_ec;
        // The type check has its own error code. Sharing ec would let one unreadable entry end the
        // whole loop, since the loop condition tests it.
        if (it->is_regular_file(type_ec)) found.push_back(it->path());
    }
    // Directory order is unspecified, and expected_gcode_path takes the first match. Sorting makes
    // that choice the same on each call with the same files.
    std::sort(found.begin(), found.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    return found;
}

// A text copy: UTF-8 with U+FFFD for undecodable bytes, every line end as LF, written through a
// temporary sibling so that a failed copy leaves no partial file under the target's name.
void text_copy(const fs::path& source, const fs::path& target) {
    const std::string text = text_io::decode_utf8_replace(atomic_file::read_bytes(source));
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both CR LF and a lone CR become one LF: "a\r\nb\rc" turns into "a\nb\nc". The look-ahead
        // below skips the LF of a pair, which would otherwise add an empty line.
        if (text[i] != '\r') {
            out.push_back(text[i]);
            continue;
        }
        out.push_back('\n');
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    atomic_file::write_text(target, out, atomic_file::WriteOptions{.attempts = 1, .retry_delay_ms = 0, .sync = true});
}

// The byte copy of an export: content, modification time and permission bits, through a
// temporary sibling; a copy onto the source itself is refused before anything is written.
void export_copy(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    // The test compares the files themselves, not the spelling of their paths, so a link to the
    // source or a relative form of its path is refused as well. A target that does not exist yet
    // passes.
    if (fs::exists(target, ec) && fs::equivalent(source, target, ec))
        throw errors::OSError("'" + source.string() + "' and '" + target.string() + "' are the same file");
    // The mode is read before the copy, so a source that cannot be examined fails here while the
    // target is still untouched.
    struct stat info {};
    if (::stat(source.c_str(), &info) != 0) errors::raise_os_error(errno, source.string());
    atomic_file::copy_with_times(source, target);
    // The mask drops the file type bits and keeps the permission bits with setuid, setgid and
    // sticky: 0100644 becomes 0644. If this step fails, the copied content is already in place and
    // the caller still gets an error.
    if (::chmod(target.c_str(), info.st_mode & 07777) != 0) errors::raise_os_error(errno, target.string());
}

// Carries a JSON object over to Qt's types by writing it out and parsing it again. None and any
// value that is not an object give none, which set_layer_statistics takes as having no statistics.
std::optional<QVariantMap> variant_map(const std::optional<Json>& value) {
    if (!value || !value->is_object()) return std::nullopt;
    return QJsonDocument::fromJson(QByteArray::fromStdString(value->dump())).object().toVariantMap();
}

}  // namespace

std::optional<FileSignature> gcode_file_signature(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    // Seconds and nanoseconds are joined into one count: 5 s and 20 ns give 5000000020. Two saves
    // within the same second can thus still differ, as far as the file system records it.
    return FileSignature{static_cast<std::uintmax_t>(info.st_size),
                         static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec};
}

std::optional<QStringList> visual_editor_command(const QString& visual, const QString& path) {
    // Quotes in the variable are honoured here. The path is appended after the split, so blanks in
    // it do not break it up: "edit -w" and "/tmp/my part.gcode" give the three words edit, -w and
    // /tmp/my part.gcode.
    QStringList words = QProcess::splitCommand(visual);
    if (words.isEmpty() || words.first().isEmpty()) return std::nullopt;
    words << path;
    return words;
}

// ---------------------------------------------------------------- output G-code location

std::optional<fs::path> SliceController::expected_gcode_path() {
    slicer_adapter::SlicerAdapter* slicer = parts_.slicer;
    // The bridge's own drawing comes first, as it is the one handed to the slicer; the imported
    // drawing is the substitute when the bridge has none. The source is needed for its stem alone
    // and does not have to exist any more.
    std::optional<fs::path> source = slicer ? slicer->dxf() : std::nullopt;
    if (!source || source->empty()) source = parts_.import.current_dxf();
    if (!source || source->empty()) return std::nullopt;
    // The search is limited to the bridge's last output folder. Without a bridge or such a folder
    // the answer is none, even if G-code from an earlier run lies elsewhere.
    const std::optional<fs::path> folder = slicer ? slicer->last_output_dir() : std::nullopt;
    if (!folder) return std::nullopt;

    // The key is read, never negotiated: this lookup runs from timers and reports too, where a
    // trust question or a changed-script error has no place.
    ui::FullClickComboBox* combo =
        parts_.profile_bar ? parts_.profile_bar->controls.value(QStringLiteral("postprocessor")) : nullptr;
    const std::string name = combo ? combo->currentText().toStdString() : std::string();
    Json profile = Json::object();
    bool with_script = false;
    try {
        // What survives an exception depends on where it is thrown. If load fails, the profile
        // stays an empty object; if the script lookup fails, the loaded profile stays and
        // with_script remains false.
        profile = parts_.manager.load("postprocessor", name);
        if (!profile.is_object()) profile = Json::object();
        with_script = !profile.empty() && parts_.manager.resolve_postprocessor_script(profile).has_value();
    } catch (const std::exception&) {
        // An unreadable profile names no script; the key then comes from the name.
    }
    const std::string runtime = postprocessor_machine_key(profile, name, with_script);
    // The file key shown to the user can differ from the key of the machine. A profile named
    // "Mach4 mill" whose machine key is "octopus" gets the display key "mach3", so the file wanted
    // is part_mach3.gcode while the slicer may have written part_octopus.gcode. The steps below
    // bridge that gap.
    const std::string display =
        pynum::lower_ascii(pynum::strip(name)).find("mach") != std::string::npos ? "mach3" : runtime;
    const std::string stem = source->stem().string();
    const auto named = [&](const std::string& key) { return *folder / (stem + "_" + key + ".gcode"); };

    // With the key "all" several files may exist, so the order of this list decides which is
    // shown. If none of the three names fits, the first .gcode file of the folder by name is
    // taken, whatever its stem, and the display key plays no part.
    if (runtime == "all") {
        for (const char* key : {"zu1", "mach3", "octopus"})
            if (is_file(named(key))) return named(key);
        const std::vector<fs::path> any = files_ending_in(*folder, ".gcode");
        if (any.empty()) return std::nullopt;
        return any.front();
    }
    // From here the candidates run from the most exact to the loosest: the stem with the display
    // key, the stem with the machine key, any stem with the display key, any stem with the machine
    // key. Changing the order could return the output of another drawing while the right one is
    // there.
    const fs::path expected = named(display);
    if (is_file(expected)) return expected;
    // The slicer's file exists under the machine key alone, so a copy under the display key is
    // written beside it and returned. This lookup can therefore write to disk and throw when the
    // folder is not writable.
    if (display != runtime && is_file(named(runtime))) {
        text_copy(named(runtime), expected);
        return expected;
    }
    // The stem no longer counts from here on; a file left by another source matches as well if it
    // carries the key.
    if (const auto matches = files_ending_in(*folder, "_" + display + ".gcode"); !matches.empty()) return matches.front();
    const std::vector<fs::path> matches = files_ending_in(*folder, "_" + runtime + ".gcode");
    if (matches.empty()) return std::nullopt;
    if (display != runtime) {
        const std::string match_name = matches.front().filename().string();
        // Cuts the machine key and the six characters of ".gcode" off the name. For
        // "part_octopus.gcode" that is 18 - (7 + 6) = 5 characters, "part_", and the alias becomes
        // "part_mach3.gcode". The subtraction cannot go below zero, because the match ends in "_"
        // + runtime + ".gcode".
        const std::string base = match_name.substr(0, match_name.size() - (runtime.size() + 6));
        const fs::path alias = matches.front().parent_path() / (base + display + ".gcode");
        text_copy(matches.front(), alias);
        return alias;
    }
    return matches.front();
}

// ---------------------------------------------------------------- validation and export

std::optional<gcode_validator::GCodeValidationReport> SliceController::validate_current_gcode(
    const std::optional<fs::path>& path) {
    // An empty path is treated like none and starts the lookup. A path that is given but missing
    // does not: it ends in the branch below.
    const std::optional<fs::path> file = path && !path->empty() ? path : expected_gcode_path();
    std::error_code ec;
    if (!file || !fs::exists(*file, ec)) {
        last_gcode_validation_.reset();
        return std::nullopt;
    }
    // Reading the profile can throw, for instance on a null size. That happens before the stored
    // report is replaced, so the previous report is then still in place.
    const Json printer = load_selected_profile(QStringLiteral("printer"));
    // These sizes in millimetres apply when the profile lacks the key, so a printer without a
    // stored workspace is checked against 3000 x 2500 x 1000.
    const double x = profile_number(printer, "workspace_x_mm", 3000.0);
    const double y = profile_number(printer, "workspace_y_mm", 2500.0);
    const double z = profile_number(printer, "workspace_z_mm", 1000.0);
    gcode_validator::ValidationOptions options;
    // Without the settings dock the option keeps the validator's own default.
    if (parts_.settings) options.origin = parts_.settings->zero_origin_mode().toStdString();
    gcode_validator::GCodeValidationReport report = gcode_validator::validate_gcode_file(*file, x, y, z, options);
    last_gcode_validation_ = report;
    parts_.report.log_event("GCODE_VALIDATION", {{"path", file->string()},
                                              {"ok", report.ok()},
                                              {"errors", report.errors().size()},
                                              {"warnings", report.warnings().size()},
                                              {"layers", report.layer_z.size()},
                                              {"print_moves", report.print_move_count},
                                              {"travel_moves", report.travel_move_count}});
    // The log takes up to 30 issues, more than the 12 of the message boxes, so it is the place to
    // look when a box cuts its list short.
    parts_.report.log_message(qt_text::from_std(report.to_text(30)));
    return report;
}

QStringList workspace_clip_texts(const QString& language, const Json& overflows) {
    QStringList lines;
    if (!overflows.is_array()) return lines;
    const auto mm = [](const Json& value) {
        // Rounds to one decimal first and then formats, so 12.34 reads "12.3". A value that is not
        // a number reads as 0.
        return qt_text::from_std(pynum::format_g(pynum::round_to(value.is_number() ? value.get<double>() : 0.0, 1), 12));
    };
    // A missing key or a value that is not text gives an empty word, so one incomplete entry still
    // yields its line instead of stopping the whole list.
    const auto word = [](const Json& entry, const char* key) {
        const auto it = entry.find(key);
        return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    for (const Json& entry : overflows) {
        if (!entry.is_object()) continue;
        const std::string axis = word(entry, "axis");
        const std::string side = word(entry, "side");
        // X and Y share one sentence that names the axis. Z has two: side "max" means above the
        // work area, and any other side, a missing one included, means below. An entry without an
        // axis falls into the first group.
        const char* key = axis != "Z" ? "workspace_clip_side" : side == "max" ? "workspace_clip_above" : "workspace_clip_below";
        lines << i18n::t(language, QString::fromLatin1(key))
                     .replace(QStringLiteral("{model}"), qt_text::from_std(word(entry, "model")))
                     .replace(QStringLiteral("{axis}"), qt_text::from_std(axis))
                     .replace(QStringLiteral("{amount}"), mm(entry.value("outside_mm", Json(0.0))))
                     .replace(QStringLiteral("{limit}"), mm(entry.value("limit_mm", Json(0.0))));
    }
    return lines;
}

QStringList empty_layer_texts(const QString& language, const Json& ranges) {
    QStringList lines;
    if (!ranges.is_array()) return lines;
    // Layer numbers may arrive as floating point: 7.0 becomes "7". A missing or non-numeric value
    // becomes "0".
    const auto whole = [](const Json& entry, const char* key) {
        const auto it = entry.find(key);
        return qt_text::from_std(pynum::str(it != entry.end() && it->is_number() ? pynum::trunc_int(it->get<double>()) : 0));
    };
    const auto mm = [](const Json& entry, const char* key) {
        const auto it = entry.find(key);
        return qt_text::from_std(pynum::format_g(it != entry.end() && it->is_number() ? it->get<double>() : 0.0));
    };
    for (const Json& entry : ranges) {
        if (!entry.is_object()) continue;
        const QString first = whole(entry, "first_layer");
        const QString last = whole(entry, "last_layer");
        // A range from 7 to 7 gets the sentence for one layer with its start height; 7 to 9 gets
        // the one for a run with both heights. The comparison is made on the finished texts, so 7
        // and 7.0 count as equal.
        if (first == last) {
            lines << i18n::t(language, QStringLiteral("empty_layer_one"))
                         .replace(QStringLiteral("{layer}"), first)
                         .replace(QStringLiteral("{z}"), mm(entry, "z_from_mm"));
            continue;
        }
        lines << i18n::t(language, QStringLiteral("empty_layer_run"))
                     .replace(QStringLiteral("{first}"), first)
                     .replace(QStringLiteral("{last}"), last)
                     .replace(QStringLiteral("{z_from}"), mm(entry, "z_from_mm"))
                     .replace(QStringLiteral("{z_to}"), mm(entry, "z_to_mm"));
    }
    return lines;
}

Json name_combined_drawings(const ProjectDocument& document, const Viewport* view, const Json& overflows) {
    const bool combined = overflows.is_array() && std::any_of(overflows.begin(), overflows.end(), [](const Json& entry) {
        return entry.is_object() && entry.value("model", Json("")) == COMBINED_DRAWING_NAME;
    });
    // The list goes back unchanged when no entry names the combined file, which covers mesh slices
    // and lists that are not arrays, and when there is no view to ask for the bounds.
    if (!combined || view == nullptr) return overflows;
    std::vector<workspace_clip::ModelExtent> drawings;
    // The drawings the document shows; the view lends their placed bounds.
    for (const std::string& path : visible_slice_models(document, view).paths) {
        const scene::SceneModel* model = view->find_model(path);
        // A model without a kind counts as a drawing; meshes are passed over because they are not
        // part of the combined file.
        if (!model || model->kind.value_or("dxf") != "dxf") continue;
        const std::optional<scene::XYBounds> b = view->model_display_bounds(*model);
        if (!b) continue;
        // A drawing is flat, so both heights are 0 and the comparison is about X and Y. The name
        // is the bare file name, as the warning line shows it.
        drawings.push_back({fs::path(model->path).filename().string(), {b->xmin, b->ymin, 0.0, b->xmax, b->ymax, 0.0}});
    }
    const scene::BedExtents bed = view->bed_extents();
    // The two initialisers order their numbers differently: an extent lists the low corner and
    // then the high corner, while the bed lists both X limits and then both Y limits. Swapping
    // them would still compile.
    Json named = workspace_clip::models_outside(drawings, workspace_clip::Bounds2{bed.xmin, bed.xmax, bed.ymin, bed.ymax},
                                                std::nullopt);
    // The recomputed entries take the place of the whole list. When the bounds find no drawing
    // outside, the given list stays, so a reported cut does not vanish from the warnings.
    return named.empty() ? overflows : named;
}

void SliceController::show_gcode_validation(const gcode_validator::GCodeValidationReport& report, bool after_slice,
                                            const QStringList& clipped, const QStringList& slice_warnings) {
    const QString& lang = language_;
    const QString title = t(lang, QStringLiteral("gcode_validation"));
    // The second argument raises the warning count by the lines appended below. With one warning
    // from the check, two clipped lines and one empty layer the heading counts 1 + 3 = 4, matching
    // what the box lists.
    QString body = qt_text::from_std(report.to_text(12, clipped.size() + slice_warnings.size()));
    if (!slice_warnings.isEmpty()) {
        // Listed as many as the check's own issues; the count above holds them all.
        constexpr qsizetype LISTED = 12;
        body += QStringLiteral("\n\n") + t(lang, QStringLiteral("slice_warnings_heading")) + QStringLiteral("\n") +
                slice_warnings.mid(0, LISTED).join(QLatin1Char('\n'));
        // With 15 slice warnings the first 12 are listed and this line stands for the other 3.
        if (slice_warnings.size() > LISTED)
            body += QStringLiteral("\n") + t(lang, QStringLiteral("slice_warnings_more"))
                                             .replace(QStringLiteral("{count}"),
                                                      qt_text::from_std(pynum::str(static_cast<std::int64_t>(
                                                          slice_warnings.size() - LISTED))));
    }
    // Unlike the slice warnings, the clipped lines are not shortened.
    if (!clipped.isEmpty()) {
        body += QStringLiteral("\n\n") + t(lang, QStringLiteral("workspace_clipped_heading")) + QStringLiteral("\n") +
                clipped.join(QLatin1Char('\n'));
    }
    // The gravest finding picks the box: errors win over warnings and add the note that export is
    // blocked. Clipped lines and slice warnings count as warnings even if the check itself found
    // nothing. With no finding at all, a box appears after a slice and otherwise nothing is shown.
    if (!report.errors().empty())
        QMessageBox::critical(&parts_.window, title, body + QStringLiteral("\n\n") + t(lang, QStringLiteral("gcode_export_blocked")),
                              QMessageBox::Ok);
    else if (!report.warnings().empty() || !clipped.isEmpty() || !slice_warnings.isEmpty())
        QMessageBox::warning(&parts_.window, title, body, QMessageBox::Ok);
    else if (after_slice)
        QMessageBox::information(&parts_.window, title, body, QMessageBox::Ok);
}

void SliceController::export_gcode() {
    const QString& lang = language_;
    // The remembered file comes first, so the user exports what is current in the interface; the
    // lookup is asked when none is remembered.
    const std::optional<fs::path> file = last_gcode_path_ ? last_gcode_path_ : expected_gcode_path();
    std::error_code ec;
    if (!file || file->empty() || !fs::exists(*file, ec)) {
        QMessageBox::information(&parts_.window, t(lang, QStringLiteral("export_gcode")), t(lang, QStringLiteral("gcode_not_found")),
                                 QMessageBox::Ok);
        return;
    }
    // The file is checked again on each export, because it may have been edited since the stored
    // report was made.
    const std::optional<gcode_validator::GCodeValidationReport> report = validate_current_gcode(*file);
    // The file existed a moment ago, so none here means that it went away before the check could
    // read it.
    if (!report) {
        QMessageBox::warning(&parts_.window, t(lang, QStringLiteral("gcode_validation")), t(lang, QStringLiteral("gcode_check_failed")),
                             QMessageBox::Ok);
        return;
    }
    if (!report->errors().empty()) {
        show_gcode_validation(*report);
        return;
    }
    if (!report->warnings().empty()) {
        const QString text = qt_text::from_std(report->to_text(12)) + QStringLiteral("\n\n") +
                             t(lang, QStringLiteral("export_with_warnings"));
        // No is the default button, so pressing Enter does not export a file with warnings by
        // accident.
        const auto answer = QMessageBox::warning(&parts_.window, t(lang, QStringLiteral("gcode_validation")), text,
                                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) return;
    }
    const QString caption = t(lang, QStringLiteral("save_gcode_as"));
    const QString proposed = path_text(file->filename());
    const QString filter = QString::fromLatin1(GCODE_FILTER);
    const QString target = platform.save_file_name ? platform.save_file_name(caption, proposed, filter)
                                                   : QFileDialog::getSaveFileName(&parts_.window, caption, proposed, filter);
    // An empty name means the dialog was cancelled, which is no error and needs no message.
    if (target.isEmpty()) return;
    // Covers the copy and its messages. Choosing the source file itself as target arrives here as
    // an exception from export_copy and is shown under the export error title. Exceptions of the
    // check above are not caught here and go to the caller.
    try {
        export_copy(*file, fs::path(qt_text::to_std(target)));
        const QString done = t(lang, QStringLiteral("export_done"));
        parts_.report.log_message(done + QStringLiteral(": ") + target);
        parts_.window.statusBar()->showMessage(done + QStringLiteral(": ") + target);
        QMessageBox::information(&parts_.window, t(lang, QStringLiteral("export_gcode")), done + QStringLiteral(":\n") + target,
                                 QMessageBox::Ok);
    } catch (const std::exception& exc) {
        parts_.show_error(t(lang, QStringLiteral("export_error")), i18n::runtime_text(lang, exc));
    }
}

// ---------------------------------------------------------------- external editor and watch

void SliceController::open_last_gcode_in_editor() {
    const QString& lang = language_;
    // Called with quiet off, so a missing or unreadable file has already been explained in a box
    // when none comes back.
    const std::optional<fs::path> path = load_last_gcode_into_viewport(false);
    if (!path) return;
    // The watch starts before the editor does: its signature then describes the content as it was
    // before the user could save, and the first save is noticed.
    watch_gcode_for_edits(*path);
    const QString text = path_text(*path);
    // No shell: $VISUAL is split into words and the path is the last argument.
    bool opened = false;
    // $VISUAL is tried first. The system's default handler below takes over when the variable is
    // unset or blank and also when its program does not start.
    if (const auto command = visual_editor_command(qEnvironmentVariable("VISUAL"), text))
        opened = platform.start_detached ? platform.start_detached(command->first(), command->mid(1))
                                         : QProcess::startDetached(command->first(), command->mid(1));
    if (!opened)
        opened = platform.open_with_default_handler ? platform.open_with_default_handler(text)
                                                    : QDesktopServices::openUrl(QUrl::fromLocalFile(text));
    if (opened) {
        parts_.report.log_message(t(lang, QStringLiteral("gcode_editor_opened")) + QStringLiteral(": ") + text);
        parts_.window.statusBar()->showMessage(t(lang, QStringLiteral("gcode_editor_opened")), 7000);
    } else {
        QMessageBox::warning(&parts_.window, t(lang, QStringLiteral("gcode_preview")),
                             t(lang, QStringLiteral("gcode_editor_open_failed")) + QStringLiteral(":\n") + text,
                             QMessageBox::Ok);
    }
}

// Creates the watcher and its timer on the first call and returns at once on later ones, so the
// signals are connected a single time. Both objects belong to the window, which deletes them.
void SliceController::ensure_gcode_edit_monitor() {
    GcodeEditWatch& watch = gcode_edit;
    if (watch.watcher) return;
    watch.watcher = new QFileSystemWatcher(&parts_.window);
    watch.reload_timer = new QTimer(&parts_.window);
    // Starting a running timer restarts it, so a burst of events from one save leads to one check
    // after the last of them.
    watch.reload_timer->setSingleShot(true);
    watch.reload_timer->setInterval(EDIT_SETTLE_MS);
    connect(watch.watcher, &QFileSystemWatcher::fileChanged, this,
                     guarded("_queue_gcode_editor_reload", [this] { queue_gcode_editor_reload(); }));
    // The folder is watched as well because many editors save by writing a new file and renaming
    // it over the old one. Qt drops a removed or renamed file from its watch, and the folder's
    // signal is then the one that still arrives.
    connect(watch.watcher, &QFileSystemWatcher::directoryChanged, this,
                     guarded("_queue_gcode_editor_reload", [this] { queue_gcode_editor_reload(); }));
    connect(watch.reload_timer, &QTimer::timeout, this,
                     guarded("_check_edited_gcode_stable", [this] { check_edited_gcode_stable(); }));
    watch.path.reset();
    watch.signature.reset();
    watch.pending_signature.reset();
    watch.retry_count = 0;
}

void SliceController::watch_gcode_for_edits(const fs::path& path) {
    ensure_gcode_edit_monitor();
    GcodeEditWatch& watch = gcode_edit;
    std::error_code ec;
    // Links are resolved so that the watch sits on the real file and its real folder. If resolving
    // fails, the plain absolute path is used.
    fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (resolved.empty()) resolved = fs::absolute(path);
    const QStringList files = watch.watcher->files();
    const QStringList folders = watch.watcher->directories();
    // One file is watched at a time, so the previous file and its folder go first. The lists are
    // tested because Qt prints a warning when asked to remove an empty one.
    if (!files.isEmpty()) watch.watcher->removePaths(files);
    if (!folders.isEmpty()) watch.watcher->removePaths(folders);
    watch.watcher->addPath(path_text(resolved));
    watch.watcher->addPath(path_text(resolved.parent_path()));
    watch.path = resolved;
    // The baseline for later checks. Callers load the file first; events that leave this signature
    // as it is do not cause another load.
    watch.signature = gcode_file_signature(resolved);
    watch.pending_signature.reset();
    watch.retry_count = 0;
}

void SliceController::restore_gcode_file_watch() {
    GcodeEditWatch& watch = gcode_edit;
    std::error_code ec;
    // A path that does not exist cannot be added to the watcher, so nothing is tried until the
    // file is back.
    if (!watch.path || !watch.watcher || !fs::exists(*watch.path, ec)) return;
    const QString text = path_text(*watch.path);
    // The text is compared as a string, which works because watch.path holds the same resolved
    // form that was given to the watcher.
    if (!watch.watcher->files().contains(text)) watch.watcher->addPath(text);
}

void SliceController::queue_gcode_editor_reload() {
    GcodeEditWatch& watch = gcode_edit;
    // A stored path also proves that the timer exists: watch_gcode_for_edits sets the path after
    // creating the monitor.
    if (!watch.path) return;
    // Forgetting the pending signature makes both matching looks come after the latest event.
    // Otherwise a look from before it could count as the first of the two.
    watch.pending_signature.reset();
    watch.retry_count = 0;
    watch.reload_timer->start();
}

void SliceController::check_edited_gcode_stable() {
    GcodeEditWatch& watch = gcode_edit;
    if (!watch.path) return;
    const fs::path path = *watch.path;
    const std::optional<FileSignature> signature = gcode_file_signature(path);
    if (!signature) {
        // Missing, as in the middle of a save by replacement: a few more looks, then rest until
        // the folder says something changed.
        if (++watch.retry_count <= EDIT_MISSING_RETRIES) watch.reload_timer->start();
        return;
    }
    // Comes before the comparisons so that a replaced file is watched again even when this check
    // ends without loading it.
    restore_gcode_file_watch();
    // The folder's signal also fires for other files beside the G-code; those events end here.
    if (signature == watch.signature) return;
    // Say the loaded signature is A and a save produces B. The first check stores B and waits, the
    // second finds B again and goes on to load. If the editor is still writing and the second look
    // finds C, C is stored and one more look is needed.
    if (signature != watch.pending_signature) {
        watch.pending_signature = signature;
        watch.reload_timer->start();
        return;
    }
    // The same new signature twice, 300 ms apart: the save is complete. The signature is kept
    // even when the load fails, so broken content is not retried until it changes again.
    watch.signature = signature;
    watch.pending_signature.reset();
    const QString& lang = language_;
    const QString text = path_text(path);
    // False keeps the layer the user has selected, so an edit does not throw the view back to the
    // last layer.
    if (apply_gcode_to_viewport(path, false)) {
        // The stored report still describes the content before the edit, so the reloaded file is
        // checked right away.
        validate_current_gcode(path);
        parts_.report.log_message(t(lang, QStringLiteral("gcode_edit_reloaded")) + QStringLiteral(": ") + text);
        parts_.window.statusBar()->showMessage(t(lang, QStringLiteral("gcode_edit_reloaded")), 5000);
    } else {
        const QString message = parts_.viewport ? qt_text::from_std(parts_.viewport->model_message) : QString();
        parts_.report.log_message(t(lang, QStringLiteral("gcode_edit_reload_failed")) + QStringLiteral(": ") + text +
                               QStringLiteral(" | ") + message);
        parts_.window.statusBar()->showMessage(t(lang, QStringLiteral("gcode_edit_reload_failed")), 5000);
    }
}

// ---------------------------------------------------------------- preview after a slice

void SliceController::start_preview_after_slice() {
    const std::optional<fs::path> path = expected_gcode_path();
    std::error_code ec;
    if (!path || !fs::exists(*path, ec)) return;
    // Set before the preview is ready. If the preparation or the display fails later, the G-code
    // still counts as the current output and can be exported.
    set_last_gcode_path(*path);
    tasks().start_busy(t(language_, QStringLiteral("prepare_gcode_preview")));
    // The options are read here, on the interface thread, and copied into the job together with
    // the path. The job itself touches neither the controller nor a widget, which matters because
    // Qt widgets may not be used from another thread.
    const Json options = gcode_analysis_options();
    workers::Job<gcode_preview::PreparedGCodePreview> job;
    job.takes_progress_callback = job.takes_cancel_event = true;
    job.call = [file = *path, options](const workers::JobArguments& args) {
        gcode_preview::PreparePreviewOptions prepare;
        prepare.max_segments = gcode_reader::DEFAULT_MAX_SEGMENTS;
        prepare.progress_callback = args.progress_callback;
        // The pointer leads into the job's arguments, so it is valid for the length of this call;
        // none means that the preparation cannot be cancelled.
        prepare.cancel_event = args.cancel_event ? &*args.cancel_event : nullptr;
        return gcode_preview::prepare_gcode_preview(file, options, prepare);
    };
    TaskCall<gcode_preview::PreparedGCodePreview> call{"prepare_gcode_preview", Json::array({path->string(), options}),
                  Json{{"max_segments", gcode_reader::DEFAULT_MAX_SEGMENTS}}, job};
    call.finish = [this](const gcode_preview::PreparedGCodePreview& prepared) { apply_prepared_preview(prepared); };
    parts_.runner.run(QStringLiteral("preview"), std::move(call));
}

void SliceController::apply_prepared_preview(const gcode_preview::PreparedGCodePreview& prepared_preview) {
    // Ends the busy display that start_preview_after_slice began. It stands outside the try so
    // that the display also ends when showing the preview fails.
    tasks().finish_progress(true);
    // The measured time covers the display on this thread, not the preparation in the background.
    const Clock::time_point started = Clock::now();
    const auto seconds = [&] {
        return pynum::round_to(std::chrono::duration<double>(Clock::now() - started).count(), 4);
    };
    Viewport* view = parts_.viewport;
    ui::PlacementDock* dock = parts_.placement;
    try {
        const gcode_preview::PreparedGCodePreview* prepared = &prepared_preview;
        // A preparation always ends with the layer analysis or the reason it has none.
        if (!prepared->analysis && !prepared->analysis_error)
            throw errors::TypeError("the preview task returned no prepared G-code preview");
        if (!view || !dock) throw errors::RuntimeError("the toolpath view is not available");
        const Json options = gcode_analysis_options();
        // The bead size is set before the segments arrive, in the same order as in
        // apply_gcode_to_viewport; 50 mm width and 20 mm height apply when an option is missing.
        view->set_toolpath_bead_geometry(option_or(options, "bead_width_mm", 50.0),
                                         option_or(options, "layer_height_mm", 20.0));
        view->apply_gcode_preview(prepared->path.string(), prepared->segments, prepared->analysis,
                                  prepared->analysis_error);
        // The order matters from here. The view already holds the new G-code, so the counts come
        // from it; the last layer can be selected once the dock knows the new count; and the
        // update calls below read the dock, so they follow after it is set.
        dock->show_all_layers_quietly();
        dock->set_layer_count(static_cast<int>(view->gcode_layer_count()));
        dock->set_simulation_count(static_cast<int>(view->gcode_segments.size()));
        parts_.simulation.rewind();
        view->set_gcode_simulation_limit(std::nullopt);
        dock->select_last_layer();
        update_gcode_visibility();
        update_toolpath_model_overlay();
        update_gcode_detail_visibility();
        // Last of the four updates, because it also refreshes the statistics panel for the layer
        // just selected.
        update_gcode_layer_filter();
        parts_.gcode_output_changed();
        // Changing the workspace page and resetting the camera belong to this route. The reload
        // after an edit goes through apply_gcode_to_viewport, which leaves both as the user has
        // them.
        if (parts_.workspace_bar) parts_.workspace_bar->set_current_index(2);
        view->reset_camera();
        parts_.report.log_event("PREVIEW_LOAD_FINISHED", {{"seconds", seconds()},
                                                       {"layers", view->gcode_layer_count()},
                                                       {"segments", prepared->segments.size()}});
        parts_.window.statusBar()->showMessage(gcode_shown_status(prepared->path));
    } catch (...) {
        // The exception is kept in a pointer because the reporting below runs in try blocks of its
        // own and still needs the first error afterwards.
        const std::exception_ptr error = std::current_exception();
        try {
            parts_.diagnostics.exception("PREVIEW_LOAD_FAILED", error, {{"seconds", seconds()}});
        } catch (...) {
        }
        const QString message = qt_text::from_std(diagnostics::exception_message(error));
        parts_.report.log_message(QStringLiteral("G-code preview error: ") + message);
        // The failure may have come after the view took the segments, so a half-applied preview is
        // removed. An error while removing it must not keep the message box from appearing.
        try {
            if (view) view->clear_gcode();
        } catch (...) {
        }
        QMessageBox::warning(&parts_.window, t(language_, QStringLiteral("gcode_preview")), message, QMessageBox::Ok);
    }
}

// ---------------------------------------------------------------- G-code in the viewport

bool SliceController::apply_gcode_to_viewport(const fs::path& path, bool reset_layer_selection) {
    Viewport* view = parts_.viewport;
    ui::PlacementDock* dock = parts_.placement;
    if (!view) return false;
    const Json options = gcode_analysis_options();
    view->set_toolpath_bead_geometry(option_or(options, "bead_width_mm", 50.0), option_or(options, "layer_height_mm", 20.0));
    // On a failed load the method returns before the path, the dock and the simulation change, so
    // the earlier file remains the current output. The reason is left in the view's model_message,
    // where the callers read it.
    if (!view->load_gcode(path.string(), options)) return false;
    set_last_gcode_path(path);
    if (dock && reset_layer_selection) dock->show_all_layers_quietly();
    if (dock) {
        // The counts are renewed even when the layer selection is kept, since an edited file may
        // hold fewer or more layers and segments.
        dock->set_layer_count(static_cast<int>(view->gcode_layer_count()));
        dock->set_simulation_count(static_cast<int>(view->gcode_segments.size()));
    }
    // A simulation position counts segments of the old file, so it goes back to the start and the
    // limit on the drawn segments is lifted.
    parts_.simulation.rewind();
    view->set_gcode_simulation_limit(std::nullopt);
    if (dock && reset_layer_selection) dock->select_last_layer();
    update_gcode_visibility();
    update_toolpath_model_overlay();
    update_gcode_detail_visibility();
    update_gcode_layer_filter();
    parts_.gcode_output_changed();
    return true;
}

std::optional<fs::path> SliceController::load_last_gcode_into_viewport(bool quiet) {
    const QString& lang = language_;
    // The output of the latest slice has precedence. The remembered file steps in when the lookup
    // finds nothing, for instance when the bridge has no output folder.
    std::optional<fs::path> path = expected_gcode_path();
    std::error_code ec;
    if ((!path || !fs::exists(*path, ec)) && last_gcode_path_ && fs::exists(*last_gcode_path_, ec))
        path = last_gcode_path_;
    // Quiet suppresses the boxes for both failures, but a successful load is still logged and
    // shown in the status bar.
    if (!path || !fs::exists(*path, ec)) {
        if (!quiet)
            QMessageBox::information(&parts_.window, t(lang, QStringLiteral("gcode_preview")), t(lang, QStringLiteral("gcode_not_found")),
                                     QMessageBox::Ok);
        return std::nullopt;
    }
    if (!apply_gcode_to_viewport(*path, true)) {
        if (!quiet) {
            const QString message = parts_.viewport ? qt_text::from_std(parts_.viewport->model_message) : QString();
            QMessageBox::warning(&parts_.window, t(lang, QStringLiteral("gcode_preview")),
                                 t(lang, QStringLiteral("gcode_edit_reload_failed")) + QStringLiteral(":\n") + message,
                                 QMessageBox::Ok);
        }
        return std::nullopt;
    }
    const QString loaded = t(lang, QStringLiteral("gcode_loaded_viewport"));
    parts_.report.log_message(loaded + QStringLiteral(": ") + path_text(*path));
    parts_.window.statusBar()->showMessage(gcode_shown_status(*path));
    return path;
}

QString SliceController::gcode_shown_status(const fs::path& gcode) const {
    const QString& lang = language_;
    QString status = t(lang, QStringLiteral("gcode_loaded_viewport"));
    // The notes belong to an output folder, not to one file, so an alias copy in the same folder
    // carries them too. The folders are compared by their path text.
    if (clipped_output_ && gcode.parent_path() == clipped_output_->first) {
        status = t(lang, QStringLiteral("slice_done_clipped"))
                     .replace(QStringLiteral("{done}"), status)
                     .replace(QStringLiteral("{models}"), clipped_output_->second.join(QStringLiteral("; ")));
    }
    // Builds on the status above: when both notes apply, the sentence about cut models is put in
    // as {done}, and the final text names the cuts and the empty layers.
    if (empty_layers_output_ && gcode.parent_path() == empty_layers_output_->first) {
        status = t(lang, QStringLiteral("slice_done_empty_layers"))
                     .replace(QStringLiteral("{done}"), status)
                     .replace(QStringLiteral("{layers}"), empty_layers_output_->second.join(QStringLiteral("; ")));
    }
    return status;
}

// ---------------------------------------------------------------- display handlers

void SliceController::update_gcode_visibility() {
    ui::PlacementDock* dock = parts_.placement;
    if (!dock || !parts_.viewport) return;
    const ui::PlacementDock::ToolpathView shown = dock->toolpath_view();
    parts_.viewport->set_gcode_visibility(shown.print, shown.travel);
}

void SliceController::update_gcode_detail_visibility() {
    ui::PlacementDock* dock = parts_.placement;
    if (!dock || !parts_.viewport) return;
    const ui::PlacementDock::ToolpathView shown = dock->toolpath_view();
    parts_.viewport->set_gcode_detail_visibility(shown.pump, shown.early_stop, shown.contour_markers);
}

void SliceController::update_gcode_layer_filter() {
    ui::PlacementDock* dock = parts_.placement;
    if (!dock || !parts_.viewport) return;
    // Usable while all layers are drawn too: it then picks the layer of the statistics.
    dock->enable_layer_selector();
    const ui::PlacementDock::ToolpathView shown = dock->toolpath_view();
    // The selector counts from 1 and the view from 0: layer 5 becomes index 4. The lower bound
    // keeps a selector at 0 from giving -1.
    const std::int64_t index = std::max(0, shown.layer - 1);
    // None draws all layers. The analysis layer below is set in either case, so the statistics
    // follow the selector even while nothing is filtered.
    parts_.viewport->set_gcode_layer_filter(shown.all_layers
                                                   ? std::nullopt
                                                   : std::optional<double>(static_cast<double>(index)));
    parts_.viewport->set_gcode_analysis_layer(static_cast<double>(index));
    update_layer_analysis_panel();
}

void SliceController::update_layer_analysis_panel() {
    ui::PlacementDock* dock = parts_.placement;
    if (!dock || !parts_.viewport) return;
    const std::int64_t index = std::max(0, dock->toolpath_view().layer - 1);
    QStringList warnings;
    for (const std::string& warning : parts_.viewport->gcode_analysis_warnings()) warnings << qt_text::from_std(warning);
    // Either argument is none when the view has no statistics for it, and the dock is then updated
    // with that instead of keeping old numbers.
    dock->set_layer_statistics(variant_map(parts_.viewport->gcode_layer_statistics(index)),
                               variant_map(parts_.viewport->gcode_total_statistics()), warnings);
}

void SliceController::update_toolpath_model_overlay() {
    ui::PlacementDock* dock = parts_.placement;
    if (!dock || !parts_.viewport) return;
    parts_.viewport->set_toolpath_model_overlay(dock->toolpath_view().model_with_toolpath, MODEL_OVERLAY_OPACITY);
}

void SliceController::set_overhang_map_enabled(bool enabled) {
    // The form's record: its edit reaches this before the document hears of it.
    double angle = parts_.settings ? parts_.settings->record().maximum_overhang_angle_deg : 45.0;
    // Values outside the range are pulled to its ends: 0 becomes 1 and 95 becomes 89. Without the
    // settings dock the angle is 45.
    angle = pynum::py_max(1.0, pynum::py_min(89.0, angle));
    if (parts_.viewport) parts_.viewport->set_overhang_visualization(enabled, angle);
    const QString& lang = language_;
    if (enabled) {
        if (parts_.workspace_bar) parts_.workspace_bar->set_current_index(0);
        parts_.window.statusBar()->showMessage(qt_text::fill(t(lang, QStringLiteral("overhang_map_enabled")), {{"angle", angle}}), 8000);
    } else {
        parts_.window.statusBar()->showMessage(t(lang, QStringLiteral("overhang_map_disabled")), 5000);
    }
}

void SliceController::set_last_gcode_path(const fs::path& path) {
    last_gcode_path_ = path;
    // Sent on each call, also when the path is the same as before, so a file rewritten under its
    // old name reaches the listeners.
    emit last_gcode_changed();
}

void SliceController::forget_last_gcode() {
    last_gcode_path_.reset();
    last_gcode_validation_.reset();
    // Sent after both values are gone, so a listener that asks for the path or the report finds
    // neither.
    emit last_gcode_changed();
}

void SliceController::clear_toolpath_from(const QStringList& paths) {
    // Compares files rather than texts, so two spellings of one path match. A single common model
    // is enough, because the toolpath was made from all of its sources together.
    const bool sliced_from = std::any_of(paths.begin(), paths.end(), [&](const QString& path) {
        return std::any_of(toolpath_sources_.begin(), toolpath_sources_.end(), [&](const QString& source) {
            return platform_paths::same_file(qt_text::to_std(path), qt_text::to_std(source));
        });
    });
    if (!sliced_from) return;
    // With the list empty, another call for the same models returns at the test above until a new
    // slice records its sources.
    toolpath_sources_.clear();
    // Playback stops before the view loses its segments, so it does not step through a toolpath
    // that is being removed.
    parts_.simulation.pause_simulation();
    parts_.simulation.rewind();
    if (Viewport* view = parts_.viewport) {
        view->set_gcode_simulation_limit(std::nullopt);
        view->clear_gcode();
    }
    if (ui::PlacementDock* dock = parts_.placement) {
        // One layer and not zero: the selector counts from 1, and update_gcode_layer_filter turns
        // that into index 0.
        dock->set_layer_count(1);
        dock->set_simulation_count(0);
        dock->set_layer_statistics(std::nullopt);
    }
    forget_last_gcode();
    if (parts_.profile_bar && parts_.profile_bar->export_button) parts_.profile_bar->export_button->hide();
    // expected_gcode_path reads the output folder from the bridge, so forgetting the path here is
    // not enough; the generated output has to go there too.
    if (parts_.slicer) parts_.slicer->clear_generated_output();
    // Comes last, when the path, the report and the view are already cleared, so that whoever
    // follows this call sees the final state.
    parts_.gcode_output_changed();
}

}  // namespace murvane::main
