/*
 * Keeps the drawn scene, the document's placement records and the placement form in agreement. A
 * change made in the viewport is read from the scene, shown in the form and queued as history; a
 * form edit runs the other way, worked out from the recorded states, queued, and only then shown
 * in the scene. Both paths compare against baselines held by the history controller, so they read
 * the old baseline before storing the new one. Centring and resetting skip the queue and push one
 * finished step. Sizes are not stored here: they are extent times scale, and a size edit is turned
 * back into a scale.
 */
#include "units/transform_sync.h"

#include "units/history_controller.h"

#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "units/import_controller.h"
#include "gui_base/i18n.h"
#include "gui_base/qt_support.h"
#include "gui_base/qt_text.h"
#include "units/report_service.h"
#include "scene/viewport.h"
#include "ui/right_panel.h"

namespace murvane::main {

using i18n::t;

namespace {
// Used for two tests: scales closer than this count as equal, so a field is not rewritten, and an
// extent no larger than this counts as none, so it is not used as a divisor.
constexpr double SCALE_EPSILON = 1e-09;
// The smallest size the size fields show with their two decimals.
constexpr double SIZE_FIELD_MIN_MM = 0.01;
// The size fields' range for a model without an extent on the axis (a drawing's height).
constexpr double SIZE_FIELD_MAX_MM = 1000000.0;

// Letters other than x and y give 2, so the result fits a three-element array.
int axis_index(char axis) { return axis == 'x' ? 0 : axis == 'y' ? 1 : 2; }
char axis_letter(int axis) { return axis == 0 ? 'x' : axis == 1 ? 'y' : 'z'; }
}  // namespace

std::optional<std::array<double, 3>> model_base_dimensions(const scene::SceneModel& model) {
    // Mesh bounds win because they carry a height. The absolute difference keeps an extent from
    // going negative if the two limits are swapped.
    if (const auto& b = model.mesh_bounds)
        return std::array<double, 3>{std::abs(b->xmax - b->xmin), std::abs(b->ymax - b->ymin), std::abs(b->zmax - b->zmin)};
    // The zero height matters later: sync_model_size_fields gives that axis its wide fallback
    // range, and apply_model_size_axis ignores edits to it.
    if (const auto& b = model.bounds)
        return std::array<double, 3>{std::abs(b->xmax - b->xmin), std::abs(b->ymax - b->ymin), 0.0};
    return std::nullopt;
}

QString transform_tool_for_id(int tool_id) {
    switch (tool_id) {
        case 0: return QStringLiteral("move");
        case 1: return QStringLiteral("rotate");
        case 2: return QStringLiteral("scale");
        default: return QStringLiteral("select");
    }
}

namespace {

// What the scene draws for the selection while its own maths moves it (a drag, a face laid on the
// bed): the one placement this unit takes from the scene, for the step that lands it in the document.
PlacementStateMap drawn_states(const Viewport& view) {
    // Keyed by path: models without a path are skipped, and if several drawn models share one, the
    // first supplies the state. The size of the map is therefore the number of distinct paths, not
    // of selected models.
    PlacementStateMap map;
    for (const scene::SceneModel* model : view.selected_models(true))
        if (!model->path.empty() && !map.find(model->path)) map.set(model->path, scene::placement_state_of(*model));
    return map;
}

}  // namespace

TransformSync::TransformSync(const TransformParts& parts, const InterfaceLanguage& language, QObject* parent)
    : QObject(parent), parts_(parts) {
    language.keep_copy(language_, this);
    // The timer is only configured here. What starts it and what its timeout runs are set in
    // connect_placement_dock.
    transform_update_timer = new QTimer(this);
    transform_update_timer->setSingleShot(true);
    transform_update_timer->setInterval(TRANSFORM_APPLY_DELAY_MS);
}

void TransformSync::on_viewport_transform_changed() {
    Viewport* view = parts_.viewport;
    ui::PlacementDock* dock = parts_.placement;
    if (!view || !dock) return;
    const scene::ModelTransformValues now = view->active_model_transform_values();
    // Without a baseline the current values stand in for the old ones, so the first event has
    // equal before and after values. Later events chain: with a baseline move of 10, events at 12
    // and 15 queue 10 to 12, then 12 to 15.
    const scene::ModelTransformValues old = parts_.history.transform_baseline().value_or(now);
    // Throughout this unit the nine values are ordered move 0 to 2, rotate 3 to 5, scale 6 to 8,
    // with x, y, z inside each group.
    dock->set_transform_values(now[0], now[1], now[2], now[3], now[4], now[5], now[6], now[7], now[8]);
    PlacementStateMap states = drawn_states(*view);
    // Several paths are recorded as whole states, because the nine values describe the active
    // model alone. In both branches the map is moved away only after its last use.
    if (states.size() > 1) {
        const PlacementStateMap before = parts_.history.selection_baseline().value_or(states);
        parts_.history.queue_selected_transform_history(before, states);
        parts_.history.set_selection_baseline(std::move(states));
    } else {
        parts_.history.queue_transform_history(old, now);
        parts_.history.set_selection_baseline(std::move(states));
    }
    parts_.history.set_transform_baseline(now);
    // Comes after the form has its new values, since the sizes are computed from the scales shown
    // there.
    sync_model_size_fields();
    refresh_active_mesh_diagnostic();
}

void TransformSync::update_model_transform_from_placement() {
    // The form acts on every selected model: their new records are worked out from the
    // document's, written there through the step, and the scene follows the document.
    ui::PlacementDock* dock = parts_.placement;
    Viewport* view = parts_.viewport;
    if (!view || !dock) return;
    HistoryController& history = parts_.history;
    // The values come from the document, not from the drawn scene, so the edit builds on what is
    // recorded.
    const scene::ModelTransformValues current = history.active_values();
    // Read before anything changes: the first form edit records its step.
    const scene::ModelTransformValues old = history.transform_baseline().value_or(current);
    const PlacementStateMap before = history.recorded_states(history.selected_paths());
    const ui::PlacementDock::TransformForm form = dock->transform_record();
    const scene::ModelTransformValues requested{form.move[0],   form.move[1],   form.move[2],
                                                form.rotate[0], form.rotate[1], form.rotate[2],
                                                form.scale[0],  form.scale[1],  form.scale[2]};
    const OptionalPath active = history.active_path();
    // Visibility is the row's, as the document lists it.
    const auto active_state = active ? history.recorded_state(*active) : std::nullopt;
    // A record without a visibility value counts as shown. The model must also be present in the
    // scene to take part in a group change.
    const bool active_shown = active_state && view->find_model(*active) && active_state->visible.value_or(true);
    // Starts as a full copy, so a selected model that the calculation below does not touch keeps
    // its recorded state.
    PlacementStateMap after = before;
    scene::ModelTransformValues applied = current;
    if (active_shown && before.size() > 1) {
        std::vector<scene::ModelPlacementState> states;
        for (const auto& [path, state] : before.entries) states.push_back(*state);
        // The form holds one set of values for the whole group, so the calculation gets the active
        // model's current values next to the requested ones, along with each selected state.
        const std::vector<scene::ModelPlacementState> placed = scene::group_transformed(states, current, requested);
        for (const scene::ModelPlacementState& state : placed) after.set(state.path, state);
    } else if (active_state) {
        // A hidden active model takes the form alone, as a single one does.
        after.set(*active, scene::with_transform_values(*active_state, requested));
    }
    // Read back from the new record instead of trusting the requested values, so the history and
    // the baseline hold what was really placed. With no active record the current values remain.
    if (active)
        if (const auto* placed = after.find(*active); placed && *placed) applied = scene::transform_values_of(**placed);
    if (after.size() > 1) {
        history.queue_selected_transform_history(before, after);
        history.set_selection_baseline(std::move(after));
    } else {
        history.queue_transform_history(old, applied);
        history.set_selection_baseline(std::move(after));
    }
    // Must follow the queueing, which writes the new records; before it, the scene would be given
    // the old placement.
    history.show_document();
    history.set_transform_baseline(applied);
    sync_model_size_fields();
    refresh_active_mesh_diagnostic();
}

void TransformSync::refresh_active_mesh_diagnostic() {
    Viewport* view = parts_.viewport;
    if (!view || !view->active_model_path) return;
    // A local copy, so the path handed to the panel and to the log entry stays the same even if
    // the active model changes during the update.
    const std::string path = *view->active_model_path;
    try {
        parts_.import.update_mesh_diagnostic_panel(qt_text::from_std(path));
    } catch (const std::exception& error) {
        parts_.report.log_event("MESH_DIAGNOSTIC_REFRESH_FAILED", {{"path", path}, {"error", std::string(error.what())}});
    }
}

// Reads the document's values, unlike on_viewport_transform_changed, which reads the scene's. It
// records nothing and leaves the baselines alone.
void TransformSync::refresh_placement_from_viewport() {
    ui::PlacementDock* dock = parts_.placement;
    Viewport* view = parts_.viewport;
    if (!dock || !view) return;
    const scene::ModelTransformValues v = parts_.history.active_values();
    dock->set_transform_values(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
    sync_model_size_fields();
}

void TransformSync::center_model_on_bed() {
    // The state arrives by value, so the change edits its own copy. Height, rotation and scale
    // stay as they were.
    change_active_model_as_one_step([](scene::ModelPlacementState state) {
        state.move_x = 0.0;
        state.move_y = 0.0;
        return state;
    });
}

void TransformSync::reset_model_transform() {
    // The mirror flags stay: they are not part of the transform.
    change_active_model_as_one_step([](const scene::ModelPlacementState& state) {
        // Six zeros clear move and rotation; the three ones are the neutral scale, as a zero there
        // would flatten the model.
        return scene::with_transform_values(state, {0, 0, 0, 0, 0, 0, 1, 1, 1});
    });
}

// Takes the recorded state, lets `change` derive a new one, recomputes the automatic offset and
// pushes a step if the two differ. Without an active path or a viewport nothing happens; without a
// record only the form and the baseline are refreshed.
void TransformSync::change_active_model_as_one_step(
    const std::function<scene::ModelPlacementState(scene::ModelPlacementState)>& change) {
    Viewport* view = parts_.viewport;
    HistoryController& history = parts_.history;
    const OptionalPath path = history.active_path();
    if (!view || !path) return;
    // A pending merged edit becomes a step of its own before this one.
    history.commit_pending_history();
    // Read after the pending edit is committed, so this step starts from the state where that one
    // ended.
    const auto before = history.recorded_state(*path);
    if (before) {
        scene::ModelPlacementState after = change(*before);
        // The centre of the placed bounds goes on the bed centre: the automatic offset is the
        // scene's own, recorded in the step as it is now.
        if (const std::optional<Point2> offset = view->centred_offset(*path, after)) after.offset = *offset;
        // Centring a model that already stands at 0, 0 with the same offset adds no undo step. The
        // scene is still updated below, which brings the drawn model back to its record.
        if (after != *before) {
            BatchStateStep step;
            step.before.set(*path, *before);
            step.after.set(*path, after);
            step.active_before = *path;
            step.active_after = *path;
            history.push_history(HistoryAction{std::move(step)});
        }
        history.show_document();
        history.place_as_recorded(*path, after);
    }
    // Lives to the end of the method, so the form refresh and the new baseline both happen while
    // the history is marked as applying.
    const HistoryController::ApplyingScope applying(history);
    refresh_placement_from_viewport();
    history.set_transform_baseline(history.active_values());
}

// Switching on copies the x scale to the other axes: 2, 1, 1 becomes 2, 2, 2. Switching off
// changes only the viewport's mode and leaves the scales alone.
void TransformSync::on_uniform_scale_toggled(bool checked) {
    if (parts_.viewport) parts_.viewport->set_uniform_scale_mode(checked);
    if (checked && parts_.placement) sync_uniform_scale('x', parts_.placement->transform_record().scale[0]);
}

// The axis is ignored: the three fields are compared with the value, and the edited one already
// matches, so it is left untouched. With uniform scale off it returns early, and the edit waits
// for the timer.
void TransformSync::sync_uniform_scale(char, double value) {
    ui::PlacementDock* dock = parts_.placement;
    if (!dock) return;
    const ui::PlacementDock::TransformForm form = dock->transform_record();
    if (!form.uniform) return;
    for (int axis = 0; axis < 3; ++axis)
        if (std::abs(form.scale[static_cast<std::size_t>(axis)] - value) > SCALE_EPSILON) dock->show_scale(axis, value);
    // Applies at once, even if no field had to change.
    update_model_transform_from_placement();
}

// Empty without a viewport, an active path, a matching model or any bounds; callers then leave the
// size fields alone.
std::optional<std::array<double, 3>> TransformSync::active_model_base_dimensions() const {
    Viewport* view = parts_.viewport;
    if (!view || !view->active_model_path) return std::nullopt;
    const scene::SceneModel* model = view->find_model(*view->active_model_path);
    if (!model) return std::nullopt;
    return model_base_dimensions(*model);
}

void TransformSync::sync_model_size_fields() {
    ui::PlacementDock* dock = parts_.placement;
    const auto base = active_model_base_dimensions();
    if (!dock || !base) return;
    const ui::PlacementDock::TransformForm form = dock->transform_record();
    std::array<ui::PlacementDock::SizeField, 3> sizes;
    for (std::size_t axis = 0; axis < 3; ++axis) {
        const double extent = (*base)[axis];
        // An extent of 40 mm at scale 1.5 shows 60, with a range of 0.04 to 40000. For 5 mm the
        // smallest scale would give 0.005, so the minimum is raised to 0.01.
        sizes[axis].value = extent * form.scale[axis];
        // A size is a scale of this model: the field takes exactly the sizes the scale range
        // gives, so it never shows a size that is not in force and refuses one that cannot be.
        if (extent > SCALE_EPSILON) {
            sizes[axis].minimum = std::max(SIZE_FIELD_MIN_MM, extent * SIZE_SCALE_MIN);
            sizes[axis].maximum = extent * SIZE_SCALE_MAX;
        } else {
            // The value here is practically zero, so the minimum has to be zero as well for the
            // field to hold it.
            sizes[axis].minimum = 0.0;
            sizes[axis].maximum = SIZE_FIELD_MAX_MM;
        }
    }
    dock->show_sizes(sizes);
}

// Turns an edited size back into a scale: 60 mm on a 40 mm extent gives 1.5. An axis without
// extent is refused first, as the division would have no meaning.
void TransformSync::apply_model_size_axis(char axis_name) {
    ui::PlacementDock* dock = parts_.placement;
    const auto base = active_model_base_dimensions();
    const int axis = axis_index(axis_name);
    if (!dock || !base || (*base)[static_cast<std::size_t>(axis)] <= SCALE_EPSILON) return;
    // The lower clamp catches sizes rounded down by the field: 0.01 on a 14 mm extent is about
    // 0.0007 and becomes 0.001.
    const double scale = std::max(SIZE_SCALE_MIN, dock->transform_record().size[static_cast<std::size_t>(axis)] /
                                                      (*base)[static_cast<std::size_t>(axis)]);
    dock->edit_scale(axis, scale);  // signals live: the uniform scale follows
    if (dock->transform_record().uniform) {
        for (int other = 0; other < 3; ++other)
            if (other != axis) dock->show_scale(other, scale);
    }
    // With uniform scale off, sync_uniform_scale returns without applying, so this call is what
    // puts the size edit in force without waiting for the timer.
    update_model_transform_from_placement();
}

void TransformSync::set_transform_tool(int tool_id) {
    Viewport* view = parts_.viewport;
    // An empty path counts as no model. Any requested tool then falls back to select, and the dock
    // is told that nothing is selected.
    const bool active = view && view->active_model_path.has_value() && !view->active_model_path->empty();
    const QString tool = active ? transform_tool_for_id(tool_id) : QStringLiteral("select");
    if (view) view->set_transform_tool(tool.toStdString());
    if (parts_.placement) {
        parts_.placement->set_transform_tool(tool);
        parts_.placement->set_model_selected(active);
    }
    // Chosen from the tool in force, not the button id: pressing rotate with no active model
    // reports the ready text.
    const char* key = tool == QLatin1String("move")     ? "tool_move"
                      : tool == QLatin1String("rotate") ? "tool_rotate"
                      : tool == QLatin1String("scale")  ? "tool_scale"
                                                        : "status_ready";
    show_status(t(language_, QString::fromLatin1(key)));
}

void TransformSync::reset_transform_tool() {
    parts_.placement->clear_transform_tool_buttons();
    if (parts_.viewport) parts_.viewport->set_transform_tool("select");
    if (parts_.placement) parts_.placement->set_transform_tool(QStringLiteral("select"));
}

void TransformSync::reset_camera() {
    if (parts_.viewport) {
        parts_.viewport->reset_camera();
        parts_.viewport->update();
    }
    show_status(t(language_, QStringLiteral("reset_camera")));
}

void TransformSync::show_status(const QString& text) {
    // No timeout is passed, so the message stays until another replaces it or it is cleared.
    if (parts_.status_bar) parts_.status_bar->showMessage(text);
}

// ---- wiring ----

void TransformSync::connect_viewport() {
    using qt_support::guarded;
    Viewport* view = parts_.viewport;
    if (view == nullptr) return;
    connect(view, &scene::Scene3D::transform_changed, this,
            guarded("on_viewport_transform_changed", [this] { on_viewport_transform_changed(); }));
    connect(view, &scene::Scene3D::context_center_model, this,
            guarded("center_model_on_bed", [this] { center_model_on_bed(); }));
    connect(view, &scene::Scene3D::context_reset_transform, this,
            guarded("reset_model_transform", [this] { reset_model_transform(); }));
}

void TransformSync::connect_placement_dock() {
    using qt_support::guarded;
    ui::PlacementDock* dock = parts_.placement;
    QTimer* timer = transform_update_timer;
    connect(dock, &ui::PlacementDock::tool_changed, this,
            guarded("set_transform_tool", [this](int tool_id) { set_transform_tool(tool_id); }));
    // One action behind two connections: the timer's timeout runs it delayed, a finished edit runs
    // it directly.
    const auto apply = [this] { update_model_transform_from_placement(); };
    connect(timer, &QTimer::timeout, this, guarded("update_model_transform_from_placement", apply));
    // Every change starts the single-shot timer afresh: a burst is applied once, 25 ms after its
    // last change; finishing an edit applies at once and leaves a pending timer running.
    connect(dock, &ui::PlacementDock::transform_field_changed, timer, [timer] { timer->start(); });
    connect(dock, &ui::PlacementDock::transform_edit_finished, this,
            guarded("update_model_transform_from_placement", apply));
    connect(dock, &ui::PlacementDock::uniform_scale_toggled, this,
            guarded("on_uniform_scale_toggled", [this](bool checked) { on_uniform_scale_toggled(checked); }));
    // The dock reports a scale field after the change that restarts the timer.
    connect(dock, &ui::PlacementDock::scale_changed, this,
            guarded("sync_uniform_scale", [this](int axis, double value) { sync_uniform_scale(axis_letter(axis), value); }));
    // The dock reports an axis number; it travels as a letter and is turned back into an index by
    // apply_model_size_axis.
    connect(dock, &ui::PlacementDock::size_edit_finished, this,
            guarded("apply_model_size_axis", [this](int axis) { apply_model_size_axis(axis_letter(axis)); }));
    connect(dock, &ui::PlacementDock::center_requested, this,
            guarded("center_model_on_bed", [this] { center_model_on_bed(); }));
    connect(dock, &ui::PlacementDock::reset_transform_requested, this,
            guarded("reset_model_transform", [this] { reset_model_transform(); }));
    connect(dock, &ui::PlacementDock::reset_camera_requested, this,
            guarded("reset_camera", [this] { reset_camera(); }));
}

}  // namespace murvane::main
