// Slice and analysis results: the run's journal record and log, the error line of a failed run,
// the operator report in the analysis dock, and the analysis command.
#include <QMainWindow>
#include <QCheckBox>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <filesystem>

#include "units/slice_controller.h"
#include "document/project_document.h"

#include "units/task_presenter.h"
#include "units/task_runner.h"
#include "core/atomic_file.h"
#include "core/json_io.h"
#include "core/pynum.h"
#include "core/worker_exchange.h"
#include "engine/slicer_adapter.h"
#include "gui_base/i18n.h"
#include "gui_base/qt_support.h"
#include "gui_base/qt_text.h"
#include "scene/viewport.h"
#include "units/report_service.h"
#include "ui/settings_dock.h"

namespace murvane::main {

namespace fs = std::filesystem;
using i18n::t;
using json_io::Json;
using qt_support::guarded;

namespace {

// The order here is the order of the sections in the report, whatever order the file has. A
// statistics section without a row is not printed.
const std::pair<const char*, const char*> SECTION_TITLES[] = {
    {"topology_repair", "Ремонт топологии слоёв"},   {"wall_coverage", "Покрытие материалом"},
    {"surface_fill", "Остаточная поверхность"},       {"narrow_regions", "Узкие области"},
    {"junctions", "Узлы и переходы"},                 {"safety", "Устойчивость и безопасность"},
    {"motion_control", "Движение и подача"},
};

// Labels for single values, shared by all sections. A key may also be a section title, as
// "junctions" is; the two tables are searched separately.
const std::pair<const char*, const char*> VALUE_LABELS[] = {
    {"safe", "проверка пройдена"},
    {"layers_checked", "проверено слоёв"},
    {"layers_repaired", "исправлено слоёв"},
    {"contours_repaired", "исправлено контуров"},
    {"intersections_found", "найдено пересечений"},
    {"maximum_area_error_mm2", "максимальная погрешность площади, мм²"},
    {"coverage_ratio", "доля покрытия"},
    {"missing_area_mm2", "непокрытая площадь, мм²"},
    {"excess_area_mm2", "лишняя площадь, мм²"},
    {"topology_safe", "топология безопасна"},
    {"surface_paths", "траекторий поверхности"},
    {"remaining_area_mm2", "оставшаяся площадь, мм²"},
    {"medial_paths", "осевых траекторий"},
    {"junctions", "разветвлений"},
    {"geometric_conflicts", "геометрических конфликтов"},
    {"material_overlap_area_mm2", "площадь пересечения валиков, мм²"},
    {"wall_count_transitions", "переходов числа проходов"},
    {"dynamic_speed_adjustments", "динамических изменений скорости"},
    {"workspace_violations", "выходов за рабочую область"},
    {"head_clearance_violations", "нарушений габарита головы"},
    {"unsafe_travels", "опасных холостых перемещений"},
    {"unsupported_layers", "слоёв с недостаточным перекрытием"},
    {"minimum_support_ratio", "минимальное перекрытие слоёв"},
    {"maximum_centroid_shift_mm", "максимальный сдвиг центра, мм"},
    {"centroid_outside_previous_layer", "выходов центра за предыдущий слой"},
    {"minimum_layer_width_mm", "минимальная ширина слоя, мм"},
    {"model_height_mm", "высота модели, мм"},
    {"slenderness_ratio", "отношение высоты к ширине"},
    {"stability_risk", "риск потери устойчивости"},
    {"adjusted_print_moves", "скорректировано печатных перемещений"},
    {"minimum_feedrate_mm_min", "минимальная подача, мм/мин"},
    {"maximum_feedrate_mm_min", "максимальная подача, мм/мин"},
};

// repr() of a nested value, as a Python list or dict prints its items.
QString py_repr(const Json& value) {
    // Calls itself for nested lists and maps. Texts are quoted here but not at the top level, so a
    // list with 1 and x prints as [1, 'x'], while a lone x prints as x.
    if (value.is_string()) return qt_text::from_std(pynum::quote_text(value.get<std::string>()));
    if (value.is_array()) {
        QStringList items;
        for (const Json& item : value) items << py_repr(item);
        return QStringLiteral("[") + items.join(QStringLiteral(", ")) + QStringLiteral("]");
    }
    if (value.is_object()) {
        QStringList items;
        for (auto it = value.begin(); it != value.end(); ++it)
            items << qt_text::from_std(pynum::quote_text(it.key())) + QStringLiteral(": ") + py_repr(it.value());
        return QStringLiteral("{") + items.join(QStringLiteral(", ")) + QStringLiteral("}");
    }
    return qt_text::py_str(value);
}

// str() of a report value.
QString value_text(const Json& value) { return value.is_structured() ? py_repr(value) : qt_text::py_str(value); }

QString value_label(const std::string& key) {
    for (const auto& [name, label] : VALUE_LABELS)
        if (key == name) return QString::fromUtf8(label);
    // A key without a label is shown under its own name, so a new statistic still appears in the
    // report.
    return qt_text::from_std(key);
}

// The items of an `errors` or `warnings` list; anything that is not a list cannot be walked.
void append_items(QStringList& lines, const Json& section, const char* key, const char* heading) {
    // Follows Python's loop over a value: a list gives its items, a map its keys, a text its
    // characters. A missing key, null, an empty text and an empty map add no line.
    if (!section.contains(key)) return;
    const Json& items = section.at(key);
    if (items.is_null()) return;
    if (!items.is_array()) {
        if (items.is_string() && items.get<std::string>().empty()) return;
        if (items.is_object() && items.empty()) return;
        if (items.is_string()) {
            // A text walks as its characters.
            for (const QChar c : qt_text::from_std(items.get<std::string>()))
                lines << QStringLiteral("  ") + QString::fromUtf8(heading) + QStringLiteral(": ") + c;
            return;
        }
        if (items.is_object()) {
            for (auto it = items.begin(); it != items.end(); ++it)
                lines << QStringLiteral("  ") + QString::fromUtf8(heading) + QStringLiteral(": ") + qt_text::from_std(it.key());
            return;
        }
        // Numbers and booleans cannot be walked. The exception ends the whole report text, and
        // `load_operator_report_into_analysis` turns it into a warning in the log.
        throw errors::TypeError("'" + std::string(items.type_name()) + "' object is not iterable");
    }
    for (const Json& item : items)
        lines << QStringLiteral("  ") + QString::fromUtf8(heading) + QStringLiteral(": ") + value_text(item);
}

}  // namespace

// Turns a JSON report into the text for the analysis dock: two heading lines, then one block for
// each known section. Throws when the report or its statistics have the wrong shape, so callers
// must be ready to catch.
QString operator_report_text(const fs::path& report_file) {
    const std::string raw = atomic_file::read_bytes(report_file);
    const Json report = json_io::loads(raw);
    Json statistics = Json::object();
    if (!report.is_object()) throw errors::TypeError("report is not a map");
    if (report.contains("statistics")) {
        const Json& value = report.at("statistics");
        // Empty in Python's sense: null, false, 0, an empty text, list or map. These count as "no
        // statistics" and leave just the two heading lines, while a 5 or a filled list throws
        // below.
        const bool empty = value.is_null() || (value.is_boolean() && !value.get<bool>()) ||
                           ((value.is_array() || value.is_object() || value.is_string()) && value.empty()) ||
                           (value.is_number() && value.get<double>() == 0.0);
        if (!empty) {
            if (!value.is_object()) throw errors::TypeError("statistics is not a map");
            statistics = value;
        }
    }
    QStringList lines{QStringLiteral("Итог интеллектуальной нарезки"),
                      QStringLiteral("Отчёт: ") + qt_text::from_std(report_file.filename().string())};
    for (const auto& [key, title] : SECTION_TITLES) {
        if (!statistics.contains(key)) continue;
        const Json& section = statistics.at(key);
        // An odd or empty section is dropped together with its title, so no bare heading is
        // printed for it.
        if (!section.is_object() || section.empty()) continue;
        lines << QString() << QString::fromUtf8(title);
        for (auto it = section.begin(); it != section.end(); ++it) {
            // Errors and warnings follow after the plain values, each with its own heading;
            // "layers" is left out altogether. A section with a `coverage_ratio` of 0.98 and a
            // list of layers prints its title and one line for the ratio.
            if (it.key() == "errors" || it.key() == "layers" || it.key() == "warnings") continue;
            lines << QStringLiteral("  ") + value_label(it.key()) + QStringLiteral(": ") + value_text(it.value());
        }
        append_items(lines, section, "errors", "Ошибки");
        append_items(lines, section, "warnings", "Предупреждения");
    }
    return lines.join(QLatin1Char('\n'));
}

// Takes the outcome of a slice run. Journal and log come first, so a failed run is recorded too.
// After a success it fills the analysis dock, gathers warnings, checks the G-code and schedules
// the preview, and only then opens message boxes, because those hold up the rest of this method.
void SliceController::handle_slice_result(const slicer_adapter::CommandResult& result) {
    const QString& lang = language_;
    const QString combined = qt_text::from_std(result.combined());
    parts_.report.log_event("SLICE_RESULT",
                         {{"ok", result.ok},
                          {"returncode", result.returncode},
                          {"command", result.command},
                          {"output_dir", result.output_dir ? Json(result.output_dir->string()) : Json(nullptr)},
                          {"output", result.combined()},
                          {"duration_seconds", result.duration_seconds ? Json(*result.duration_seconds) : Json(nullptr)}});
    log_command(result.command);
    parts_.report.log_message(combined.isEmpty() ? t(lang, QStringLiteral("status_slice_ok")) : combined);

    if (!result.ok) {
        // A failed run closes the progress bar itself, since no preview follows to take it over.
        // The stored clipping and empty-layer texts are left as they were.
        tasks().finish_progress(false);
        parts_.show_error(t(lang, QStringLiteral("slice_error")), i18n::runtime_text(lang, slice_error_message(combined)));
        return;
    }
    // Not "done" yet: the preview step follows and starts its own bar.
    tasks().set_progress(100, t(lang, QStringLiteral("slice_done")));
    load_operator_report_into_analysis(result.output_dir);
    const Json overflows = name_combined_drawings(parts_.document, parts_.viewport, result.workspace_overflows);
    const QStringList clipped = workspace_clip_texts(lang, overflows);
    QString status = t(lang, QStringLiteral("slice_done"));
    // The remembered texts belong to one output folder. They are cleared on each successful run
    // before being set again, so a clean run does not keep the previous run's clipping; without an
    // output folder nothing is kept.
    clipped_output_.reset();
    if (!clipped.isEmpty() && result.output_dir) clipped_output_.emplace(*result.output_dir, clipped);
    if (!clipped.isEmpty()) {
        parts_.report.log_event("WORKSPACE_CLIPPED", {{"models_outside", overflows}});
        for (const QString& line : clipped) parts_.report.log_message(line, "WARNING");
        // The status so far is placed into the new text, and the empty-layer step below does the
        // same with this one. A run with both problems therefore shows both in one status line.
        status = t(lang, QStringLiteral("slice_done_clipped"))
                     .replace(QStringLiteral("{done}"), status)
                     .replace(QStringLiteral("{models}"), clipped.join(QStringLiteral("; ")));
    }
    // Layers that came out empty, then the safety check's warnings: counted and listed by the check box.
    const QStringList empty_layers = empty_layer_texts(lang, result.empty_layer_ranges);
    QStringList slice_warnings = empty_layers;
    for (const std::string& warning : result.safety_warnings)
        slice_warnings << i18n::runtime_text(lang, qt_text::from_std(warning));
    // Same rule as for clipping: clear first, then keep the texts only together with their folder.
    // The safety warnings are not kept here, only passed on to the validation view.
    empty_layers_output_.reset();
    if (!empty_layers.isEmpty() && result.output_dir) empty_layers_output_.emplace(*result.output_dir, empty_layers);
    if (!empty_layers.isEmpty()) {
        for (const QString& line : empty_layers) parts_.report.log_message(line, "WARNING");
        status = t(lang, QStringLiteral("slice_done_empty_layers"))
                     .replace(QStringLiteral("{done}"), status)
                     .replace(QStringLiteral("{layers}"), empty_layers.join(QStringLiteral("; ")));
    }
    std::optional<gcode_validator::GCodeValidationReport> report;
    std::optional<QString> check_error;
    // The exception is held back rather than shown at once, so the preview timer below is started
    // and the status line is set even when the check fails.
    try {
        report = validate_current_gcode();
    } catch (const std::exception& exc) {
        check_error = i18n::runtime_text(lang, exc);
    }
    // A named timer of the window rather than QTimer::singleShot, so a test can run the step.
    auto* preview_timer = new QTimer(&parts_.window);
    preview_timer->setObjectName(QString::fromLatin1(PREVIEW_AFTER_SLICE_TIMER));
    preview_timer->setSingleShot(true);
    // The timer is a child of the window and would otherwise stay until the window closes, one
    // more for each slice, so it deletes itself when it fires. With `this` as context, Qt drops
    // the connection if the controller goes first.
    connect(preview_timer, &QTimer::timeout, this, guarded("_start_preview_after_slice", [this, preview_timer] {
                         preview_timer->deleteLater();
                         start_preview_after_slice();
                     }));
    // Started before the boxes below. A modal box runs its own event loop, so the preview can
    // begin while the operator is still reading.
    preview_timer->start(PREVIEW_AFTER_SLICE_DELAY_MS);
    parts_.window.statusBar()->showMessage(status);
    if (check_error) {
        // The check belongs to the slice: its failure is shown as a slice error.
        parts_.show_error(t(lang, QStringLiteral("slice_error")), *check_error);
        return;
    }
    // No report and no exception means there was no G-code to check, which gets a warning of its
    // own instead of an error.
    if (!report) {
        QMessageBox::warning(&parts_.window, t(lang, QStringLiteral("gcode_validation")),
                             t(lang, QStringLiteral("gcode_missing_after_slice")), QMessageBox::Ok);
        return;
    }
    // Clipped models and the other warnings travel as separate lists. Empty layers come first in
    // the second one, then the safety warnings.
    show_gcode_validation(*report, true, clipped, slice_warnings);
}

void SliceController::load_operator_report_into_analysis(const std::optional<fs::path>& output_dir) {
    // Does nothing without the report widget or an output folder, so the slice handler can call it
    // unconditionally.
    if (!parts_.analysis_report_text || !output_dir) return;
    struct Candidate {
        fs::path path;
        fs::file_time_type mtime;
    };
    std::vector<Candidate> reports;
    std::error_code ec;
    // Uses the error-code forms, so an unreadable folder does not throw. An error part-way ends
    // the loop, and the reports found until then are still used.
    for (fs::directory_iterator it(*output_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < 12 || !name.ends_with("_report.json")) continue;
        std::error_code time_ec;
        const auto mtime = fs::last_write_time(it->path(), time_ec);
        // A file whose time cannot be read, for instance because it has just been removed, is
        // skipped; it could not be ranked by age.
        if (time_ec) continue;
        reports.push_back({it->path(), mtime});
    }
    if (reports.empty()) return;
    // Newest first, as a folder may hold reports of several runs. Files with equal times keep the
    // order in which the folder listed them.
    std::stable_sort(reports.begin(), reports.end(),
                     [](const Candidate& a, const Candidate& b) { return a.mtime > b.mtime; });
    try {
        parts_.set_analysis_report(operator_report_text(reports.front().path));
        // Reached only when the report text was built and set. The report is then tied to the
        // toolpath's models, which `drop_report_of_missing_models` checks later.
        analysis_sources_ = toolpath_sources_;
    } catch (const std::exception& exc) {
        // A broken report costs just a log warning: the slice itself succeeded, and its handler
        // must go on.
        parts_.report.log_message(QStringLiteral("Не удалось загрузить итоговый отчёт в панель анализа: ") +
                                   qt_text::from_std(exc.what()),
                               "WARNING");
    }
}

// ---- analysis ----

namespace {

// The fallback serves a missing key only. A key that is present but null throws, so a damaged
// setting stops the analysis instead of being replaced unnoticed.
double setting_number(const Json& values, const char* key, double fallback) {
    if (!values.is_object() || !values.contains(key)) return fallback;
    const Json& v = values.at(key);
    if (v.is_number()) return v.get<double>();
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_string()) return pynum::parse_float(v.get<std::string>());
    throw errors::TypeError(std::string("float() argument must be a string or a real number, not '") + v.type_name() + "'");
}

Json specs_for_journal(const std::vector<mesh_spec::MeshSpec>& specs) {
    Json out = Json::array();
    for (const auto& spec : specs) out.push_back(spec.to_dict());
    return out;
}

}  // namespace

// Gives both analysis commands, for drawings and for meshes, the same result handler and error
// title. The task is taken by value, changed and returned, so the caller can build it in place.
CommandTask SliceController::analyze_task(CommandTask call) {
    call.finish = [this](const slicer_adapter::CommandResult& result) { handle_analyze_result(result); };
    call.error_title_key = QStringLiteral("analyze_error");
    return call;
}

void SliceController::drop_report_of_missing_models() {
    // An empty list means the text in the dock is tied to no model, so there is nothing to drop.
    if (analysis_sources_.isEmpty()) return;
    for (const QString& path : analysis_sources_) {
        if (parts_.document.model(qt_text::to_std(path))) continue;
        // One missing model is enough, because the report speaks of all of them together. Clearing
        // the list invalidates the loop's iterators, so the return below must stay; it also makes
        // later change signals leave at the first test.
        analysis_sources_.clear();
        parts_.set_analysis_report(std::nullopt);
        return;
    }
}

// Qt adds a connection on each call, so calling this twice would run the check twice for every
// change.
void SliceController::connect_scene_models() {
    connect(&parts_.document, &ProjectDocument::models_changed, this,
            guarded("drop_report_of_missing_models", [this] { drop_report_of_missing_models(); }));
}

// Starts the analysis of what is visible. Drawings take precedence: if any is visible, the
// combined drawing is analysed and visible meshes are left out. Otherwise the meshes go in with
// parameters from the document and profiles. The result arrives later in `handle_analyze_result`.
void SliceController::analyze_model() {
    const QString& lang = language_;
    try {
        parts_.set_analysis_report(t(lang, QStringLiteral("progress_analyzing")));
        const VisibleSliceModels visible = visible_slice_models(parts_.document, parts_.viewport);
        // The report to come speaks of the models visible now.
        analysis_sources_.clear();
        for (const std::string& path : visible.paths) analysis_sources_ << qt_text::from_std(path);
        if (visible.drawings > 0) {
            // Must come before the job: it writes the combined drawing and loads it into the
            // slicer that `analyze` then works on. It also throws while another job runs, before
            // the busy bar is started.
            prepare_visible_models_for_core(QStringLiteral("Analyze"));
            tasks().start_busy(t(lang, QStringLiteral("progress_analyzing")));
            slicer_adapter::SlicerAdapter* slicer = parts_.slicer;
            workers::Job<slicer_adapter::CommandResult> job;
            job.takes_progress_callback = job.takes_cancel_event = true;
            job.call = [slicer](const workers::JobArguments& args) {
                // The job gets the slicer pointer by value and reads nothing from the controller.
                // The cancel event is handed on as a plain pointer, null when there is none, and
                // is good only during this call.
                return slicer->analyze(args.progress_callback, args.cancel_event ? &*args.cancel_event : nullptr);
            };
            parts_.runner.run(QStringLiteral("analyze"), analyze_task(CommandTask{"SlicerAdapter.analyze", Json::array(), Json::object(), job}));
            return;
        }
        if (visible.meshes.empty())
            throw errors::RuntimeError(t(lang, QStringLiteral("no_visible_models_analysis")).toStdString());
        const std::vector<mesh_spec::MeshSpec> specs = mesh_specs_for_slicing(visible, *parts_.viewport);
        const Json values = document_values();
        // The full set of request values is built although only the support ratio is used, so a
        // profile value out of range stops an analysis just as it stops a slice.
        const Json profile_values = selected_gcode_profile_values(values);
        slicer_adapter::MeshAnalysisParameters parameters;
        parameters.layer_height = setting_number(values, "layer_height", 20.0);
        parameters.bead_width = setting_number(values, "bead_width", 50.0);
        // This one is already clamped to between 0 and 1; the other parameters are taken from the
        // document as they are.
        parameters.minimum_support_ratio = profile_values.at("minimum_support_ratio").get<double>();
        parameters.minimum_layer_height = setting_number(values, "adaptive_min_layer_height", 5.0);
        parameters.minimum_overlap = setting_number(values, "adaptive_min_overlap", 25.0);
        parameters.maximum_height_step = setting_number(values, "adaptive_height_step", 5.0);
        tasks().start_busy(t(lang, QStringLiteral("progress_analyzing")));
        slicer_adapter::SlicerAdapter* slicer = parts_.slicer;
        workers::Job<slicer_adapter::CommandResult> job;
        job.takes_progress_callback = job.takes_cancel_event = true;
        // Specs and parameters are captured as copies, so the job does not depend on the locals of
        // this method or on later edits in the document.
        job.call = [slicer, specs, parameters](const workers::JobArguments& args) {
            // The captured parameters are const inside the lambda, so a copy takes the callback
            // and the cancel event, which exist only once the job runs.
            slicer_adapter::MeshAnalysisParameters call = parameters;
            call.progress_callback = args.progress_callback;
            call.cancel_event = args.cancel_event ? &*args.cancel_event : nullptr;
            return slicer->analyze_mesh(specs, call);
        };
        // Mirrors the parameters for the task record, without callback and cancel event, which
        // cannot be written as JSON. The last three are optional fields; reading them with * is
        // valid because each was set above.
        const Json kwargs = {{"layer_height", parameters.layer_height},
                             {"bead_width", parameters.bead_width},
                             {"minimum_support_ratio", parameters.minimum_support_ratio},
                             {"minimum_layer_height", *parameters.minimum_layer_height},
                             {"minimum_overlap", *parameters.minimum_overlap},
                             {"maximum_height_step", *parameters.maximum_height_step}};
        parts_.runner.run(QStringLiteral("analyze"),
                       analyze_task(CommandTask{"SlicerAdapter.analyze_mesh", Json::array({specs_for_journal(specs)}), kwargs, job}));
    } catch (const TaskBusyError&) {
        // Being busy is no analysis error, so it gets its own box. Everything else, such as no
        // visible models or a bad profile value, ends in the error box below.
        tasks().show_busy_box();
    } catch (const std::exception& exc) {
        parts_.show_error(t(lang, QStringLiteral("analyze_error")), i18n::runtime_text(lang, exc));
    }
}

// Writes all visible drawings into one file and loads it into the slicer. Both refusals come
// before the export, so a busy runner or an empty view leaves the earlier combined file untouched.
fs::path SliceController::prepare_visible_models_for_core(const QString& action_name) {
    const QString& lang = language_;
    // The running job may be reading the combined file: never rewrite it under the job.
    if (parts_.runner.busy()) throw TaskBusyError(t(lang, QStringLiteral("progress_busy")).toStdString());
    if (visible_slice_models(parts_.document, parts_.viewport).drawings <= 0)
        throw errors::RuntimeError(t(lang, QStringLiteral("no_visible_2d")).toStdString());
    const fs::path path = parts_.slicer->runtime_path({"combined", COMBINED_DRAWING_NAME});
    // Export first, load second: the slicer reads the file just written, and the same path is used
    // for both.
    parts_.viewport->export_visible_models_dxf(path);
    parts_.slicer->load_dxf(path);
    parts_.report.log_message(t(lang, QStringLiteral("combined_2d_ready"))
                               .replace(QStringLiteral("{action}"), action_name)
                               .replace(QStringLiteral("{path}"), qt_text::from_std(path.string())));
    return path;
}

// The counterpart of `handle_slice_result` for analysis runs, with the same start: journal and log
// first, then success or failure. The command's raw output becomes the dock text in both cases, so
// the operator can read there why a run failed.
void SliceController::handle_analyze_result(const slicer_adapter::CommandResult& result) {
    const QString& lang = language_;
    const QString combined = qt_text::from_std(result.combined());
    parts_.report.log_event("ANALYZE_RESULT", {{"ok", result.ok},
                                            {"returncode", result.returncode},
                                            {"command", result.command},
                                            {"output", result.combined()}});
    log_command(result.command);
    parts_.report.log_message(combined.isEmpty() ? t(lang, QStringLiteral("status_analyze_ok")) : combined);
    if (!result.ok) {
        tasks().finish_progress(false);
        parts_.set_analysis_report(combined);
        parts_.show_error(t(lang, QStringLiteral("analyze_error")), combined);
        return;
    }
    tasks().finish_progress(true);
    parts_.window.statusBar()->showMessage(t(lang, QStringLiteral("status_analyze_ok")));
    parts_.set_analysis_report(combined);
    // Looks at what is visible now, not when the run began. The overhang map is switched on only
    // if a mesh is in view, so drawings alone leave it as it was.
    if (!visible_slice_models(parts_.document, parts_.viewport).meshes.empty()) {
        set_overhang_map_enabled(true);
        if (parts_.analysis_map_toggle) {
            // The map is already on at this point. With the signals blocked, ticking the box
            // updates its look without running the handlers of its toggle signal a second time.
            const QSignalBlocker block(parts_.analysis_map_toggle);
            parts_.analysis_map_toggle->setChecked(true);
        }
    }
}

}  // namespace murvane::main
