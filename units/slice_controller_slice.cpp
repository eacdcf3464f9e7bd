// The slice command: from what is visible and chosen to one "slice" task on the worker bridge.
#include <QMainWindow>
#include <QStatusBar>
#include <QTimer>

#include "units/slice_controller.h"
#include "document/project_document.h"

#include "units/task_presenter.h"
#include "units/import_controller.h"
#include "units/slice_parameters.h"
#include "core/errors.h"
#include "engine/slicer_adapter.h"
#include "gui_base/i18n.h"
#include "gui_base/qt_support.h"
#include "gui_base/qt_text.h"
#include "scene/viewport.h"
#include "units/report_service.h"
#include "ui/right_panel.h"
#include "ui/settings_dock.h"
#include "ui/toolbars.h"

namespace murvane::main {

using i18n::t;
using json_io::Json;

namespace {

// Fixed text, not a translation key: the core message table has no entry for it, so it stays
// Russian in the English interface too.
constexpr const char* VASE_BY_LAYER_REFUSAL =
    "Режим вазы нельзя использовать с режимом «Все детали по слоям». Выберите печать по одной, пакетами "
    "слоёв или островами.";

// Turns a null widget or service pointer into a RuntimeError naming the missing piece. Callers get
// a reference and need no further null checks, and the user sees a message rather than a crash.
template <class T>
T& built(T* widget, const char* name) {
    if (!widget) throw errors::RuntimeError(std::string(name) + " is not built");
    return *widget;
}

// Category name to the text shown in its box, in the bar's order.
// The document's profile choice of each category the bar offers.
Json selected_profile_names(const ui::ProfileBar* bar, const ProjectDocument& document) {
    // Without a bar the result is an empty object. A category whose box pointer is null still gets
    // its key, with empty text, and for the others the text comes from the document, not from the
    // box.
    Json out = Json::object();
    if (!bar) return out;
    for (const auto& [category, combo] : bar->controls)
        out[qt_text::to_std(category)] = combo ? qt_text::to_std(document.profile(category)) : std::string();
    return out;
}

// Built once per request on the mesh route, then used both in the log entry and as the task's
// positional argument, so the two describe the same meshes.
Json mesh_specs_json(const std::vector<mesh_spec::MeshSpec>& specs) {
    Json out = Json::array();
    for (const mesh_spec::MeshSpec& spec : specs) out.push_back(spec.to_dict());
    return out;
}

}  // namespace

// Collects, in document order, the models that are not switched off in their file row and are also
// present in the view. With a null view nothing counts as visible. The mesh entries are pointers
// into document.models(), so the result must not be kept once that list changes.
VisibleSliceModels visible_slice_models(const ProjectDocument& document, const scene::SceneState* view) {
    VisibleSliceModels out;
    for (const DocumentModel& model : document.models()) {
        const DocumentFile* row = document.file(qt_text::from_std(model.path));
        // Only a row that exists and is hidden excludes a model; a model with no file row passes
        // on to the view test.
        if (row && !row->visible) continue;
        if (!view || !view->find_model(model.path)) continue;
        out.paths.push_back(model.path);
        // A model without a kind counts as a drawing. For example, a visible stl, a visible model
        // with no kind and a hidden obj give two paths, one mesh and one drawing. A kind outside
        // these three adds its path but raises neither count.
        const std::string kind = model.kind.value_or("dxf");
        if (kind == "stl" || kind == "obj") out.meshes.push_back(&model);
        else if (kind == "dxf") ++out.drawings;
    }
    return out;
}

// A model for which the view yields no spec is left out, so the list can be shorter than
// visible.meshes, or empty.
std::vector<mesh_spec::MeshSpec> mesh_specs_for_slicing(const VisibleSliceModels& visible, const scene::SceneState& view) {
    std::vector<mesh_spec::MeshSpec> specs;
    specs.reserve(visible.meshes.size());
    for (const DocumentModel* model : visible.meshes)
        if (auto spec = view.mesh_spec_for_slicing(model->placement, model->scale)) specs.push_back(std::move(*spec));
    return specs;
}

using qt_support::guarded;

// Adds the completion step shared by both routes to a task that is otherwise ready.
CommandTask SliceController::slice_task(CommandTask call) {
    call.finish = [this](const slicer_adapter::CommandResult& result) {
        handle_slice_result(result);
        // The zero delay puts the memory release into the event loop, so it runs after this finish
        // handler has returned and the result has been handled. With the controller as context
        // object, Qt drops the call if the controller is destroyed first.
        QTimer::singleShot(0, this, guarded("_release_post_slice_memory", [this] { parts_.import.release_post_slice_memory(); }));
    };
    return call;
}

// Picks the mesh or drawing route, reads everything from the document and docks up front, and
// packs it into a task whose job holds copies of the parameters. The order matters: checks that
// can refuse or be cancelled come before the log entry and the busy state.
void SliceController::slice_model() {
    const QString& lang = language_;
    try {
        const PostprocessorRuntime runtime = selected_postprocessor_runtime();
        Viewport& view = built(parts_.viewport, "viewport");
        ui::SettingsDock& settings = built(parts_.settings, "settings");
        ui::PlacementDock& placement = built(parts_.placement, "placement");
        slicer_adapter::SlicerAdapter* slicer = &built(parts_.slicer, "slicer");
        const VisibleSliceModels visible = visible_slice_models(parts_.document, &view);
        // The paths are captured by copy and replace toolpath_sources_ only at hand-over, so a
        // declined warning or a failed preparation leaves the earlier list as it was. When
        // slice_task_recorder is set it receives the task in place of the runner.
        const auto hand_over = [this, paths = visible.paths](const CommandTask& task) {
            toolpath_sources_.clear();
            for (const std::string& path : paths) toolpath_sources_ << qt_text::from_std(path);
            if (slice_task_recorder) slice_task_recorder(QStringLiteral("slice"), task);
            else parts_.runner.run(QStringLiteral("slice"), task);
        };

        // The mesh route is taken only when no drawing is visible; a single visible drawing
        // selects the other route, whatever meshes are shown beside it.
        if (visible.drawings <= 0) {
            if (visible.meshes.empty())
                throw errors::RuntimeError(t(lang, QStringLiteral("no_visible_models_slice")).toStdString());

            // ---- mesh route ----
            const project_settings::ProjectSettings& record = parts_.document.settings();
            const ui::SlicingSettings values = document_values();
            // Not const, because the time, output and memory limits are filled in from the
            // settings dock further down, before the parameters are built.
            SliceInputs inputs = slice_inputs(record, runtime);
            const std::vector<mesh_spec::MeshSpec> specs = mesh_specs_for_slicing(visible, view);
            // Declining ends the command with a status bar note alone: nothing has been logged,
            // marked busy or handed over yet.
            if (!confirm_unsafe_mesh_slicing(specs)) {
                parts_.window.statusBar()->showMessage(t(lang, QStringLiteral("unsafe_mesh_slice_cancelled")),
                                                       UNSAFE_MESH_STATUS_MS);
                return;
            }
            const Json output_profile = selected_gcode_profile_values(values);
            const Json specs_json = mesh_specs_json(specs);
            parts_.report.log_event("SLICE_REQUEST", {{"model_type", "3d"},
                                                   {"models", specs_json},
                                                   {"settings", values},
                                                   {"profiles", selected_profile_names(parts_.profile_bar, parts_.document)},
                                                   {"machine", runtime.machine}});
            tasks().start_busy(t(lang, QStringLiteral("progress_analyze_slice")));
            const ui::SettingsDock::Limits limits = settings.limits();
            inputs.postprocess_timeout_seconds = limits.postprocessor_timeout_seconds;
            inputs.postprocess_output_limit_kb = limits.postprocessor_output_limit_kb;
            inputs.memory_limit_mb = limits.mesh_memory_limit_mb;
            const MeshSliceParameters parameters =
                mesh_slice_parameters(values, output_profile, inputs, record.placement, placement);

            workers::Job<slicer_adapter::CommandResult> job;
            job.takes_progress_callback = job.takes_cancel_event = true;
            // The job owns copies of the specs and parameters, so later edits in the docks do not
            // reach it. The slicer is held as a bare pointer and has to outlive the job.
            job.call = [slicer, specs, parameters](const workers::JobArguments& args) {
                // Conversion to the bridge types happens when the job is called, so a setting that
                // is not a number fails there and not while the task is being built.
                slicer_adapter::MeshSliceParameters call = parameters.for_bridge();
                call.progress_callback = args.progress_callback;
                // The bridge gets a pointer to the event reached through args, or null when there
                // is none; it is meant for the duration of this call only.
                call.cancel_event = args.cancel_event ? &*args.cancel_event : nullptr;
                return slicer->slice_mesh(specs, call);
            };
            hand_over(slice_task(CommandTask{"SlicerAdapter.slice_mesh", Json::array({specs_json}), parameters.named_values(), job}));
            return;
        }

        // ---- drawing route ----
        const project_settings::ProjectSettings& record = parts_.document.settings();
        const ui::SlicingSettings values = document_values();
        SliceInputs inputs = slice_inputs(record, runtime);
        const Json output_profile = selected_gcode_profile_values(values);
        // Tested by truth rather than by type, and a missing key means no vase mode. The refusal
        // comes before prepare_visible_models_for_core, so a refused request does not touch the
        // combined drawing.
        const auto vase = values.find("vase_mode");
        if (vase != values.end() && json_io::truthy(*vase) && record.placement.print_sequence_mode == "by_layer")
            throw errors::RuntimeError(VASE_BY_LAYER_REFUSAL);
        Json dxf_values = contour_dxf_values(values, output_profile);
        prepare_visible_models_for_core(QStringLiteral("Slice"));
        parts_.report.log_event("SLICE_REQUEST", {{"model_type", "2d"},
                                               {"visible_models", Json(visible.paths)},
                                               {"settings", dxf_values},
                                               {"profiles", selected_profile_names(parts_.profile_bar, parts_.document)},
                                               {"machine", runtime.machine}});
        tasks().start_busy(t(lang, QStringLiteral("progress_analyze_slice")));
        const ui::SettingsDock::Limits limits = settings.limits();
        inputs.postprocess_timeout_seconds = limits.postprocessor_timeout_seconds;
        inputs.postprocess_output_limit_kb = limits.postprocessor_output_limit_kb;
        const ContourSliceParameters parameters = contour_slice_parameters(std::move(dxf_values), output_profile, inputs);

        workers::Job<slicer_adapter::CommandResult> job;
        job.takes_progress_callback = job.takes_cancel_event = true;
        job.call = [slicer, parameters](const workers::JobArguments& args) {
            slicer_adapter::DxfSliceParameters call = parameters.for_bridge();
            call.progress_callback = args.progress_callback;
            call.cancel_event = args.cancel_event ? &*args.cancel_event : nullptr;
            return slicer->slice(call);
        };
        // The positional list is empty because no mesh specs exist on this route; the named values
        // carry the whole request.
        hand_over(slice_task(CommandTask{"SlicerAdapter.slice", Json::array(), parameters.named_values(), job}));
    } catch (const TaskBusyError&) {
        // The combined drawing is not rewritten under a running job: the runner's own refusal.
        tasks().show_busy_box();
    } catch (const std::exception& exc) {
        // Preparation failures other than a busy runner end in this one box, among them a widget
        // that is not built, a missing profile key and the vase refusal.
        parts_.show_error(t(lang, QStringLiteral("slice_error")), i18n::runtime_text(lang, exc));
    }
}

}  // namespace murvane::main
