// The add command and its two background tasks: format preparation, then display meshes built by
// the worker; each batch lands in the project list and the scene as one undo step.
#include <QEventLoop>
#include <QFileDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QStatusBar>

#include <set>

#include "units/history_controller.h"
#include "units/task_runner.h"
#include "units/import_controller.h"
#include "document/project_document.h"
#include "units/task_presenter.h"
#include "core/dxf_import.h"
#include "core/pynum.h"
#include "engine/slicer_adapter.h"
#include "gui_base/i18n.h"
#include "gui_base/qt_text.h"
#include "scene/viewport.h"
#include "units/report_service.h"
#include "ui/project_files_dock.h"

namespace murvane::main {

namespace fs = std::filesystem;
using i18n::t;
using json_io::Json;

namespace {

// The display-mesh target of every imported model.
constexpr double PREVIEW_TARGET_FACES = 180000;
// Lines of the conversion warnings box.
constexpr int MAX_WARNING_LINES = 20;
constexpr int SUMMARY_TIMEOUT_MS = 8000;

Json paths_json(const QStringList& paths) {
    Json out = Json::array();
    for (const QString& path : paths) out.push_back(qt_text::to_std(path));
    return out;
}

std::vector<std::string> std_paths(const QStringList& paths) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(paths.size()));
    for (const QString& path : paths) out.push_back(qt_text::to_std(path));
    return out;
}

// The display meshes of a batch, and the files the worker could not read.
struct PreviewRun {
    slicer_adapter::PreparedPreviewBatch batch;
    std::vector<format_import::ImportRefusal> refused;
};

bool cancelled(const workers::JobArguments& args) { return args.cancel_event && args.cancel_event->is_set(); }

// What stands in the batch's refusal box for this error, in the interface language.
QString refusal_reason(const QString& lang, std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const dxf_import::DxfNumberError& refused) {
        return qt_text::fill(t(lang, QStringLiteral("dxf_value_refused")),
                             {{"line", qt_text::from_std(pynum::str(refused.line))},
                              {"value", qt_text::from_std(refused.quoted)},
                              {"entity", qt_text::from_std(refused.entity)},
                              {"code", qt_text::from_std(refused.group_code)}});
    } catch (const std::exception& other) {
        return i18n::runtime_text(lang, operator_error_text(qt_text::from_std(other.what())));
    } catch (...) {
    }
    return t(lang, QStringLiteral("progress_failed"));
}

// The display-mesh task of these runtime paths, for the add command and for open alike. A file
// the worker cannot read is refused on its own; with `refuse_alone` also when it is the only one,
// so only a cancel fails the task.
TaskCall<PreviewRun> preview_call(slicer_adapter::SlicerAdapter* slicer, const QStringList& meshes,
                                  const fs::path& cache_dir, bool refuse_alone = false) {
    const std::vector<std::string> paths = std_paths(meshes);
    workers::Job<PreviewRun> job;
    job.takes_progress_callback = job.takes_cancel_event = true;
    job.call = [slicer, paths, cache_dir, refuse_alone](const workers::JobArguments& args) {
        const cancel::CancelFlag* cancel = args.cancel_event ? &*args.cancel_event : nullptr;
        const auto previews = [&](const std::vector<std::string>& files) {
            return slicer->prepare_mesh_previews(files, cache_dir, PREVIEW_TARGET_FACES, args.progress_callback, cancel);
        };
        try {
            return PreviewRun{previews(paths), {}};
        } catch (const slicer_adapter::OperationCancelled&) {
            throw;
        } catch (const std::exception&) {
            if ((paths.size() < 2 && !refuse_alone) || cancelled(args)) throw;
        }
        // One file the worker cannot read must not take the others with it: each on its own.
        PreviewRun run;
        for (const std::string& path : paths) {
            try {
                slicer_adapter::PreparedPreviewBatch one = previews({path});
                run.batch.paths.push_back(path);
                for (std::string& file : one.result_files) run.batch.result_files.push_back(std::move(file));
            } catch (const slicer_adapter::OperationCancelled&) {
                throw;
            } catch (const std::exception&) {
                if (cancelled(args)) throw;
                run.refused.push_back({fs::path(path), std::current_exception()});
            }
        }
        return run;
    };
    return TaskCall<PreviewRun>{"SlicerAdapter.prepare_mesh_previews",
                                Json::array({paths_json(meshes), cache_dir.string()}),
                                Json{{"target_faces", static_cast<std::int64_t>(PREVIEW_TARGET_FACES)}}, job};
}

}  // namespace

void ImportController::refuse_file(const QString& shown_name, std::exception_ptr error) {
    imports.pending_refusals << shown_name + QStringLiteral(": ") + refusal_reason(language(), error);
}

void ImportController::show_refusals() {
    const QStringList lines = std::exchange(imports.pending_refusals, {});
    if (lines.isEmpty()) return;
    const QString& lang = language();
    const QString title = t(lang, QStringLiteral("model_import_error"));
    parts_.show_error(title, t(lang, QStringLiteral("files_not_added")) + QLatin1Char('\n') + lines.join(QLatin1Char('\n')));
    // The status keeps one line per refusal, side by side, once the box is answered.
    parts_.status_bar()->showMessage(title + QStringLiteral(": ") + lines.join(QStringLiteral("; ")));
}

void ImportController::add_files_to_project() {
    const QString& lang = language();
    if (parts_.runner.busy()) {
        show_busy_box();
        return;
    }
    const QString title = t(lang, QStringLiteral("select_dxf"));
    const QString filter = model_file_filter();
    const QStringList chosen = seams.pick_files ? seams.pick_files(parts_.dialog_parent, title, filter)
                                                : QFileDialog::getOpenFileNames(parts_.dialog_parent, title, QString(), filter);
    if (chosen.isEmpty()) return;
    if (!can_add_model_paths(chosen)) return;

    // Listed runtime paths and their sources, both in canonical form, compared as text. An entry
    // whose model left the list (an undone import keeps it for redo) does not count as present.
    std::set<QString> known;
    {
        const ProjectDocument& doc = parts_.document;
        for (const auto& [runtime, source] : imports.import_source_map)
            if (doc.file(runtime)) known.insert(canonical_path_text(source));
        for (const QString& path : doc.file_paths()) known.insert(canonical_path_text(path));
    }
    QStringList kept;
    for (const QString& name : chosen) {
        const QString canonical = canonical_path_text(name);
        // A file chosen twice in one batch (through a link) is prepared once.
        if (known.insert(canonical).second) kept << canonical;
    }
    if (kept.isEmpty()) return;

    imports.pending_import_active_before = active_path();
    imports.pending_refusals.clear();
    tasks().start_busy(t(lang, QStringLiteral("prepare_formats")));
    std::vector<fs::path> paths;
    for (const QString& path : kept) paths.emplace_back(qt_text::to_std(path));
    const fs::path cache_dir = parts_.import_cache_dir;
    workers::Job<format_import::PreparedBatch> job;
    job.takes_progress_callback = job.takes_cancel_event = true;
    // A file that cannot be prepared is set aside; the others go on.
    job.call = [paths, cache_dir](const workers::JobArguments& args) {
        return format_import::prepare_each_import(paths, cache_dir, args.progress_callback,
                                                  args.cancel_event ? &*args.cancel_event : nullptr);
    };
    TaskCall<format_import::PreparedBatch> call{"prepare_imports", Json::array({paths_json(kept), cache_dir.string()}), Json::object(), job};
    // The bar says "done" in finish_prepared_imports, once it is known no preview task follows.
    call.finish = [this](const format_import::PreparedBatch& batch) { finish_prepared_imports(batch.prepared, batch.refused); };
    call.error_title_key = QStringLiteral("model_import_error");
    parts_.runner.run(QStringLiteral("prepare_imports"), std::move(call));
}

void ImportController::finish_prepared_imports(const std::vector<format_import::PreparedImport>& prepared,
                                               const std::vector<format_import::ImportRefusal>& refused) {
    for (const format_import::ImportRefusal& refusal : refused)
        refuse_file(qt_text::path_name(qt_text::from_std(refusal.source_path.string())), refusal.error);
    if (prepared.empty()) {
        tasks().finish_progress(true);
        show_refusals();
        return;
    }
    const QString& lang = language();
    QStringList warning_lines, meshes, drawings;
    for (const format_import::PreparedImport& item : prepared) {
        const QString source = qt_text::from_std(item.source_path.string());
        const QString runtime = qt_text::from_std(item.prepared_path.string());
        const QString source_name = qt_text::path_name(source);
        imports.import_source_map[runtime] = source;
        imports.import_display_names[runtime] = source_name;
        Json warnings = Json::array();
        for (const std::string& warning : item.warnings) {
            warning_lines << source_name + QStringLiteral(": ") + qt_text::from_std(warning);
            warnings.push_back(warning);
        }
        (item.kind == "3d" ? meshes : drawings) << runtime;
        parts_.report.log_event("MODEL_FORMAT_PREPARED", {{"source", item.source_path.string()},
                                                       {"prepared", item.prepared_path.string()},
                                                       {"source_format", item.source_format},
                                                       {"cache_hit", item.cache_hit},
                                                       {"warnings", warnings}});
    }
    if (!warning_lines.isEmpty())
        QMessageBox::information(parts_.dialog_parent, t(lang, QStringLiteral("format_import_warnings")),
                                 warning_lines.mid(0, MAX_WARNING_LINES).join(QLatin1Char('\n')));
    if (meshes.isEmpty()) {
        tasks().finish_progress(true);
        finish_dxf_import(drawings);
        return;
    }
    // The model previews follow as a task of their own: the bar is not "done" under the
    // warnings box, and does not fall from 100 % to 0 % when the next task starts.
    imports.pending_import_paths = meshes;
    tasks().start_busy(t(lang, QStringLiteral("prepare_3d_preview")));
    slicer_adapter::SlicerAdapter* slicer = parts_.slicer;
    const fs::path cache_dir = parts_.mesh_preview_cache_dir;
    TaskCall<PreviewRun> call = preview_call(slicer, meshes, cache_dir);
    call.finish = [this](const PreviewRun& run) {
        tasks().finish_progress(true);
        for (const format_import::ImportRefusal& refusal : run.refused)
            refuse_file(display_name_of(qt_text::from_std(refusal.source_path.string())), refusal.error);
        finish_mesh_import(run.batch);
    };
    // Files of a failed display-mesh batch must not look imported to the next add command; the
    // files refused before it are told before its own error.
    call.on_failure = [this] {
        forget_failed_import_batch();
        show_refusals();
    };
    call.error_title_key = QStringLiteral("model_import_error");
    parts_.runner.run(QStringLiteral("import_models"), std::move(call));
}

void ImportController::finish_mesh_import(const slicer_adapter::PreparedPreviewBatch& batch) {
    // However the batch ends from here on, the entries of models it never listed go.
    struct Forget {
        ImportController& c;
        ~Forget() { c.forget_failed_import_batch(); }
    } forget{*this};
    std::vector<fs::path> files(batch.result_files.begin(), batch.result_files.end());
    finish_mesh_import(mesh_preview_cache::load_prepared_previews(files));
    // Models that load all the same, short of a face or so: shown with the models behind the box.
    if (!batch.warnings.empty()) {
        QStringList lines;
        for (const std::string& warning : batch.warnings) lines << i18n::runtime_text(language(), qt_text::from_std(warning));
        parts_.report.log_event("MESH_PREVIEW_WARNINGS", {{"warnings", batch.warnings}});
        QMessageBox::information(parts_.dialog_parent, t(language(), QStringLiteral("mesh_import_warnings")),
                                 lines.mid(0, MAX_WARNING_LINES).join(QLatin1Char('\n')));
    }
    show_refusals();
}

void ImportController::finish_mesh_import(std::vector<mesh_preview_cache::PreviewMesh> previews) {
    ui::ProjectFilesDock* list = parts_.project_files;
    Viewport* view = parts_.viewport;
    if (previews.empty() || list == nullptr || view == nullptr) return;
    const QString& lang = language();
    const std::optional<QString> active_before = imports.pending_import_active_before;
    QStringList added, refused;
    int cache_hits = 0;
    for (mesh_preview_cache::PreviewMesh& preview : previews) {
        const QString path = qt_text::from_std(preview.path);
        const std::string key = preview.path;
        const bool cache_hit = preview.cache_hit;
        const Json event{{"path", preview.path},
                         {"source_faces", preview.source_faces},
                         {"preview_faces", preview.preview_faces},
                         {"source_mb", pynum::round_to(static_cast<double>(preview.source_bytes) / 1048576.0, 2)},
                         {"cache_hit", cache_hit},
                         {"seconds", pynum::round_to(preview.build_seconds, 3)}};
        parts_.document.add_file(path);
        list->set_file_display_name(path, display_name_of(path), source_of(path));
        view->add_prepared_mesh(std::move(preview), false);
        list_added_model(key);
        if (!view->has_model(key)) {
            parts_.document.remove_file(path);
            refused << path;
            continue;
        }
        added << path;
        if (cache_hit) ++cache_hits;
        analyze_mesh_for_panel(path);
        parts_.report.log_event("MESH_PREVIEW_READY", event);
    }
    forget_unlisted(refused);
    if (added.isEmpty()) return;

    finish_added_batch(added, active_before,
                       {{"paths", paths_json(added)}, {"count", added.size()}, {"preview_cache_hits", cache_hits}});
    parts_.status_bar()->showMessage(qt_text::fill(t(lang, QStringLiteral("models_added")),
                                             {{"count", static_cast<int>(added.size())}, {"cache", cache_hits}}),
                               SUMMARY_TIMEOUT_MS);
    update_memory_status();
}

void ImportController::forget_failed_import_batch() {
    const QStringList batch = std::exchange(imports.pending_import_paths, {});
    forget_unlisted(batch);
}

std::optional<std::vector<mesh_preview_cache::PreviewMesh>> ImportController::build_previews_for_open(
    const QStringList& meshes) {
    if (meshes.isEmpty()) return std::vector<mesh_preview_cache::PreviewMesh>{};
    // Shared with the completion, which may be dropped unrun (a close while it ran).
    const auto built = std::make_shared<std::optional<std::vector<fs::path>>>();
    const auto cancel_asked = std::make_shared<bool>(false);
    TaskCall<PreviewRun> call = preview_call(parts_.slicer, meshes, parts_.mesh_preview_cache_dir, true);
    call.finish = [this, built, cancel_asked](const PreviewRun& run) {
        // A cancel the job no longer saw still ends the open.
        if (*cancel_asked) {
            tasks().show_cancelled_progress();
            return;
        }
        tasks().finish_progress(true);
        *built = std::vector<fs::path>(run.batch.result_files.begin(), run.batch.result_files.end());
    };
    call.error_title_key = QStringLiteral("model_import_error");
    tasks().start_busy(t(language(), QStringLiteral("prepare_3d_preview")));
    // The runner goes idle right before it runs the completion, in the same turn: once the loop
    // returns, the task's end has been delivered or dropped.
    QEventLoop wait;
    connect(&parts_.runner, &TaskRunner::idle, &wait, &QEventLoop::quit);
    connect(&parts_.runner, &TaskRunner::task_finished, &wait,
            [cancel_asked](const TaskEnd& end, bool) { *cancel_asked = end.cancel_requested; });
    if (!parts_.runner.run(QStringLiteral("import_models"), std::move(call))) return std::nullopt;
    if (parts_.runner.busy()) wait.exec();
    if (!*built) return std::nullopt;
    return mesh_preview_cache::load_prepared_previews(**built);
}

void ImportController::finish_dxf_import(const QStringList& files) {
    ui::ProjectFilesDock* list = parts_.project_files;
    Viewport* view = parts_.viewport;
    if (list == nullptr || view == nullptr) return;
    const std::optional<QString> active_before = active_path();
    QStringList added, refused;
    for (const QString& path : files) {
        parts_.document.add_file(path);
        list->set_file_display_name(path, display_name_of(path), source_of(path));
        view->add_model_file(qt_text::to_std(path), false);
        list_added_model(qt_text::to_std(path));
        if (!view->has_model(qt_text::to_std(path))) {
            refuse_file(display_name_of(path), view->load_error);
            parts_.document.remove_file(path);
            refused << path;
            continue;
        }
        added << path;
    }
    forget_unlisted(refused);
    if (!added.isEmpty()) finish_added_batch(added, active_before, {{"paths", paths_json(added)}, {"count", added.size()}});
    show_refusals();
}

void ImportController::finish_added_batch(const QStringList& added, const std::optional<QString>& active_before,
                                          json_io::Json event) {
    ui::ProjectFilesDock* list = parts_.project_files;
    list->set_current_row(parts_.document.file_count() - 1);
    const QString last = added.last();
    load_project_file(last);
    // One undo step takes the whole batch away again.
    HistoryController& history = this->history();
    AddModelsStep step;
    for (const QString& path : added)
        if (auto record = history.snapshot_model_record(qt_text::to_std(path))) step.records.push_back(std::move(*record));
    if (active_before) step.active_before = qt_text::to_std(*active_before);
    step.active_after = qt_text::to_std(last);
    history.push_history(HistoryAction{std::move(step)});
    parts_.report.log_event("PROJECT_FILES_ADDED", std::move(event));
    parts_.sync_print_order();
}

}  // namespace murvane::main
