// Edits of the placed models after they were added: list edits, placement snapshots, group
// transforms and mirroring, the active model's transform, and the hand-over to slicing. None of
// these records history or emits a signal: the callers snapshot before and after.
#include <algorithm>
#include <cmath>
#include <map>

#include "core/pynum.h"
#include "core/workspace_clip.h"
#include "scene/scene_state.h"

namespace murvane::scene {

namespace {

// Lower limit the clamping edits put on a scale factor, so zero or negative input becomes 0.001.
// Mirroring is kept in flags of its own, not in the sign of a factor.
constexpr double MIN_SCALE = 0.001;
// Upper limit for group edits; set_model_transform applies only the lower one.
constexpr double MAX_GROUP_SCALE = 1000.0;

bool is_mesh_kind(const std::optional<std::string>& kind) { return kind == "stl" || kind == "obj"; }

// The lowest Z of the mesh placed as `placement` says: its vertices, or the corners of its local
// box when it has none; none when nothing finite is found.
std::optional<double> lowest_placed_z(const SceneModel& geometry, const ModelPlacementState& placement) {
    const PlacementTransform t = PlacementTransform::of(geometry, placement);
    std::optional<double> lowest;
    auto take = [&](double x, double y, double z) {
        const double placed = t.apply(x, y, z)[2];
        // A NaN taken as the first value would stay, because no later comparison with it is true.
        // Non-finite results are therefore left out.
        if (std::isfinite(placed) && (!lowest || placed < *lowest)) lowest = placed;
    };
    if (!geometry.vertices.empty()) {
        for (const Point3& v : geometry.vertices) take(v[0], v[1], v[2]);
    } else if (geometry.mesh_bounds) {
        const Box3& b = *geometry.mesh_bounds;
        // All eight corners are tried, because a turn or a mirror can make a top corner the
        // lowest: half a turn about X swaps top and bottom.
        for (double x : {b.xmin, b.xmax})
            for (double y : {b.ymin, b.ymax})
                for (double z : {b.zmin, b.zmax}) take(x, y, z);
    }
    return lowest;
}

// The moves, turns, factors and mirror flags of a record put into the model; its bed offset,
// placed flag, visibility and uniform factor are the caller's to set.
void put_placement(SceneModel& model, const ModelPlacementState& state) {
    model.user_move_x = state.move_x;
    model.user_move_y = state.move_y;
    model.user_move_z = state.move_z;
    model.user_rotate_x_deg = state.rotate_x;
    model.user_rotate_y_deg = state.rotate_y;
    model.user_rotation_deg = state.rotate_z;
    model.user_scale_x = state.scale_x;
    // A record without its own Y or Z factor follows X: scale_x 2 with neither set gives 2, 2, 2.
    model.user_scale_y = state.scale_y.value_or(state.scale_x);
    model.user_scale_z = state.scale_z.value_or(state.scale_x);
    model.mirror_x = state.mirror_x;
    model.mirror_y = state.mirror_y;
    model.mirror_z = state.mirror_z;
}

}  // namespace

json_io::Json ModelPlacementState::to_json() const {
    json_io::Json out = json_io::Json::object();
    out["path"] = path;
    // Unset optional fields write no key, so a reader can tell "not given" from a real value.
    if (offset) out["offset"] = json_io::Json::array({offset->x, offset->y});
    out["auto_placed"] = auto_placed;
    if (visible) out["visible"] = *visible;
    out["move_x"] = move_x;
    out["move_y"] = move_y;
    out["move_z"] = move_z;
    out["rotate_x"] = rotate_x;
    out["rotate_y"] = rotate_y;
    out["rotate_z"] = rotate_z;
    out["scale_x"] = scale_x;
    if (scale_y) out["scale_y"] = *scale_y;
    if (scale_z) out["scale_z"] = *scale_z;
    out["mirror_x"] = mirror_x;
    out["mirror_y"] = mirror_y;
    out["mirror_z"] = mirror_z;
    return out;
}

// ---------------------------------------------------------------- placement edits over records

ModelTransformValues transform_values_of(const ModelPlacementState& state) {
    // The order matters to the code that works by index: 0 to 2 are moves, 3 to 5 turns, 6 to 8
    // scale factors.
    return {state.move_x,   state.move_y, state.move_z, state.rotate_x, state.rotate_y, state.rotate_z,
            state.scale_x, state.scale_y.value_or(state.scale_x), state.scale_z.value_or(state.scale_x)};
}

// Writes the values as they come, with no lower limit on the factors; with_transform_values clamps
// them first. Y and Z factors end up set, so they no longer follow scale_x.
ModelPlacementState with_exact_transform_values(ModelPlacementState state, const ModelTransformValues& v) {
    state.move_x = v[0];
    state.move_y = v[1];
    state.move_z = v[2];
    state.rotate_x = v[3];
    state.rotate_y = v[4];
    state.rotate_z = v[5];
    state.scale_x = v[6];
    state.scale_y = v[7];
    state.scale_z = v[8];
    return state;
}

ModelPlacementState with_transform_values(ModelPlacementState state, const ModelTransformValues& values) {
    ModelTransformValues kept = values;
    // With the constant first, a NaN factor also becomes the minimum.
    for (std::size_t i = 6; i < 9; ++i) kept[i] = pynum::py_max(MIN_SCALE, kept[i]);
    return with_exact_transform_values(std::move(state), kept);
}

// Carries an edit of one reference model over to a group: moves and turns are added as
// differences, factors multiplied as ratios, so differences between the models survive. If the
// reference goes from move_x 10 to 15 and from scale 2 to 3, a model at move_x 40 and scale 4 goes
// to 45 and 6. A turn or scale changes no model's move values.
std::vector<ModelPlacementState> group_transformed(const std::vector<ModelPlacementState>& states,
                                                   const ModelTransformValues& old,
                                                   const ModelTransformValues& requested_values) {
    ModelTransformValues requested = requested_values;
    // Clamped before the ratios are formed, so a request of 0 against an old factor of 2 gives the
    // ratio 0.0005 and not 0.
    for (std::size_t i = 6; i < 9; ++i) requested[i] = pynum::py_max(MIN_SCALE, requested[i]);
    std::array<double, 6> delta{};
    for (std::size_t i = 0; i < 6; ++i) delta[i] = requested[i] - old[i];
    std::array<double, 3> ratio{};
    // An old factor of practically zero would give a huge or undefined ratio, so that axis takes
    // the ratio 1.0 and keeps its factors, apart from the limits below.
    for (std::size_t i = 0; i < 3; ++i)
        ratio[i] = std::fabs(old[6 + i]) > 1e-12 ? requested[6 + i] / old[6 + i] : 1.0;
    // The limits apply to each model separately: factor 4 with ratio 500 stops at 1000 instead of
    // 2000. A model that hits a limit no longer keeps its proportion to the others.
    auto bounded = [](double v) { return pynum::py_max(MIN_SCALE, pynum::py_min(MAX_GROUP_SCALE, v)); };
    std::vector<ModelPlacementState> out;
    out.reserve(states.size());
    for (ModelPlacementState state : states) {
        // Read before the fields change, with missing Y and Z factors filled in from X. Falling
        // back to scale_x after it was rewritten would mix the X ratio into the other axes.
        const ModelTransformValues was = transform_values_of(state);
        state.move_x += delta[0];
        state.move_y += delta[1];
        state.move_z += delta[2];
        state.rotate_x += delta[3];
        state.rotate_y += delta[4];
        state.rotate_z += delta[5];
        state.scale_x = bounded(was[6] * ratio[0]);
        state.scale_y = bounded(was[7] * ratio[1]);
        state.scale_z = bounded(was[8] * ratio[2]);
        out.push_back(std::move(state));
    }
    return out;
}

namespace {

// Gives the distinct axis letters in order of first appearance and ignores other names: "X", "x",
// "q" gives just x. A repeated axis is dropped because its second flip would undo the first.
std::vector<char> mirror_letters(const std::vector<std::string>& axes) {
    std::vector<char> valid;
    for (const std::string& axis : axes) {
        const std::string name = pynum::lower_ascii(axis);
        if (name != "x" && name != "y" && name != "z") continue;
        if (std::find(valid.begin(), valid.end(), name[0]) == valid.end()) valid.push_back(name[0]);
    }
    return valid;
}

}  // namespace

// Toggles the flags instead of setting them, so applying the same axes twice gives the starting
// record back.
ModelPlacementState mirrored(ModelPlacementState state, const std::vector<std::string>& axes) {
    for (char axis : mirror_letters(axes)) {
        bool& flag = axis == 'x' ? state.mirror_x : axis == 'y' ? state.mirror_y : state.mirror_z;
        flag = !flag;
    }
    return state;
}

bool names_mirror_axis(const std::vector<std::string>& axes) { return !mirror_letters(axes).empty(); }

// ---------------------------------------------------------------- list edits

void SceneState::remove_model(const std::string& path) {
    std::vector<SceneModelPtr> kept;
    kept.reserve(models.size());
    bool removed = false;
    for (SceneModelPtr& model : models) {
        // Each record with this path goes, not just the first; the others keep their order.
        if (model->path == path)
            removed = true;
        else
            kept.push_back(std::move(model));
    }
    models = std::move(kept);
    // Runs after the list has been replaced, because the view frees the display lists of records
    // that the scene no longer holds.
    if (removed) models_removed();
    // Done even when no record matched, so a leftover selection of this path goes too.
    selected_model_paths.erase(path);
    if (active_model_path && *active_model_path == path) {
        // The last model in the list takes over: removing the active B from A, B, C makes C
        // active.
        if (!models.empty())
            active_model_path = models.back()->path;
        else
            active_model_path.reset();
        if (active_model_path) {
            // The single-model fields still describe the removed model until they are filled from
            // the new active one.
            sync_single_attrs_from_active();
        } else {
            // With no model left there is nothing to copy from, so the single-model fields are
            // emptied directly.
            contours.clear();
            open_paths.clear();
            model_bounds.reset();
            display_bounds.reset();
        }
    }
    update_scene_bounds_from_models();
    request_repaint();
    notify_models_changed();
}

void SceneState::set_model_visible(const std::string& path, bool visible) {
    // An unknown path changes no record, yet the bounds, the repaint and the notification still
    // follow.
    if (SceneModel* model = find_model(path)) model->visible = visible;
    update_scene_bounds_from_models();
    request_repaint();
    notify_models_changed();
}

void SceneState::reorder_models(const std::vector<std::string>& ordered_paths) {
    std::map<std::string, std::size_t> position;
    for (std::size_t i = 0; i < ordered_paths.size(); ++i) position[ordered_paths[i]] = i;
    // With distinct paths each listed index is below this value, so models missing from the list
    // sort behind the listed ones. Ordering A, B, C, D by the list C, A gives C, A, B, D.
    const std::size_t unlisted = position.size();
    auto key = [&](const SceneModelPtr& model) {
        const auto it = position.find(model->path);
        return it == position.end() ? unlisted : it->second;
    };
    // The sort must be stable: unlisted models share one key and would otherwise lose their
    // present order.
    std::stable_sort(models.begin(), models.end(),
                     [&](const SceneModelPtr& a, const SceneModelPtr& b) { return key(a) < key(b); });
    request_repaint();
    notify_models_changed();
}

// ---------------------------------------------------------------- placement snapshots

ModelPlacementState placement_state_of(const SceneModel& model) {
    // The snapshot sets each optional field, so applying it later restores the offset, the
    // visibility and three separate factors. The model's user_scale is not in it;
    // apply_model_state takes that as an argument.
    ModelPlacementState state;
    state.path = model.path;
    state.offset = model.offset;
    // A model that never recorded the flag counts as placed automatically.
    state.auto_placed = model.auto_placed.value_or(true);
    state.visible = model.is_visible();
    state.move_x = model.user_move_x;
    state.move_y = model.user_move_y;
    state.move_z = model.user_move_z;
    state.rotate_x = model.user_rotate_x_deg;
    state.rotate_y = model.user_rotate_y_deg;
    state.rotate_z = model.user_rotation_deg;
    state.scale_x = model.user_scale_x;
    state.scale_y = model.user_scale_y;
    state.scale_z = model.user_scale_z;
    state.mirror_x = model.mirror_x;
    state.mirror_y = model.mirror_y;
    state.mirror_z = model.mirror_z;
    return state;
}

std::optional<ModelPlacementState> SceneState::model_state(const std::string& path) const {
    const SceneModel* model = find_model(path);
    if (model == nullptr) return std::nullopt;
    return placement_state_of(*model);
}

void SceneState::apply_model_state(const std::string& path, const ModelPlacementState& state,
                                   std::optional<double> uniform_scale) {
    SceneModel* model = find_model(path);
    if (model == nullptr) return;
    // An offset or visibility missing from the record leaves the model's present value in place.
    if (state.offset) model->offset = *state.offset;
    model->auto_placed = state.auto_placed;
    if (state.visible) model->visible = *state.visible;
    put_placement(*model, state);
    // The factors are stored without a lower limit here. Without a uniform factor from the caller,
    // the record's X factor stands in.
    model->user_scale = uniform_scale.value_or(state.scale_x);
    placement_changed(*model);
}

// Common ending of edits to one record. The record's own bounds are renewed first, because the
// single-model fields and the scene bounds are refreshed from the records afterwards.
void SceneState::placement_changed(SceneModel& model) {
    model.display_bounds = model_display_bounds(model);
    if (active_model_path && *active_model_path == model.path) sync_single_attrs_from_active();
    update_scene_bounds_from_models(false);
    request_repaint();
    notify_models_changed();
}

void SceneState::set_model_mirror_state(const std::string& path, bool mirror_x, bool mirror_y, bool mirror_z) {
    SceneModel* model = find_model(path);
    if (model == nullptr) return;
    // Sets the flags outright, so repeating the call changes nothing more, unlike
    // mirror_selected_models, which flips them.
    model->mirror_x = mirror_x;
    model->mirror_y = mirror_y;
    model->mirror_z = mirror_z;
    placement_changed(*model);
}

void SceneState::set_model_offset(const std::string& path, Point2 offset, bool auto_placed) {
    SceneModel* model = find_model(path);
    if (model == nullptr) return;
    model->offset = offset;
    // The flag decides whether set_workspace later shifts this offset when the machine origin
    // moves.
    model->auto_placed = auto_placed;
    placement_changed(*model);
}

namespace {

// The fields placed bounds read: the model's bounds with the record's placement.
SceneModel placed_outline(const SceneModel& model, const ModelPlacementState& placement) {
    // A trial record for the bounds calculation: the stored model stays untouched and its vertices
    // are not copied.
    SceneModel outline;
    outline.path = model.path;
    outline.kind = model.kind;
    outline.bounds = model.bounds;
    outline.mesh_bounds = model.mesh_bounds;
    outline.offset = model.offset;
    put_placement(outline, placement);
    return outline;
}

}  // namespace

// Only computes the offset; storing it is left to the caller. An unknown path gives none.
std::optional<Point2> SceneState::centred_offset(const std::string& path, const ModelPlacementState& placement) const {
    const SceneModel* model = find_model(path);
    if (model == nullptr) return std::nullopt;
    SceneModel outline = placed_outline(*model, placement);
    const std::array<double, 3> bed = bed_center();
    // The drawing's own footprint first, then the placed bounds: the planar footprint ignores
    // tipping about X or Y, the placed bounds do not, so their centre is what goes on the bed centre.
    outline.offset = {0.0, 0.0};
    // With the bed centre at x 100 and a footprint from 10 to 30, whose centre is 20, the first
    // offset is 80. Without a footprint it stays 0 and the next step does the whole correction.
    if (const std::optional<XYBounds>& b = model->bounds)
        outline.offset = {bed[0] - (b->xmin + b->xmax) / 2.0, bed[1] - (b->ymin + b->ymax) / 2.0};
    // Corrects what is left over: if the outline placed with offset 80 is centred at x 105, the
    // offset becomes 80 + 100 - 105 = 75.
    if (const std::optional<XYBounds> placed = model_display_bounds(outline))
        outline.offset = {outline.offset.x + bed[0] - (placed->xmin + placed->xmax) / 2.0,
                          outline.offset.y + bed[1] - (placed->ymin + placed->ymax) / 2.0};
    return outline.offset;
}

std::optional<double> SceneState::bed_drop_z(const std::string& path, const ModelPlacementState& placement) const {
    const SceneModel* model = find_model(path);
    // Only meshes can be dropped; for another kind, or an unknown path, there is no answer.
    if (model == nullptr || !is_mesh_kind(pynum::lower_ascii(model->kind.value_or("")))) return std::nullopt;
    const std::optional<double> lowest = lowest_placed_z(*model, placement);
    if (!lowest) return std::nullopt;
    // Z moves shift the whole mesh equally, so taking the lowest placed Z off the move puts that
    // point at 0. A move_z of 5 with the lowest point at 2 gives 3; a point at -2 gives 7.
    return placement.move_z - *lowest;
}

std::vector<std::pair<std::string, ModelPlacementState>> SceneState::selected_model_states() const {
    std::vector<std::pair<std::string, ModelPlacementState>> states;
    for (const SceneModel* model : selected_models(true)) {
        // A record without a path cannot serve as a key for the state.
        if (model->path.empty()) continue;
        // A path listed twice keeps its first (scene-order) entry, as a map would.
        const bool seen = std::any_of(states.begin(), states.end(), [&](const auto& e) { return e.first == model->path; });
        if (seen) continue;
        if (std::optional<ModelPlacementState> state = model_state(model->path))
            states.emplace_back(model->path, std::move(*state));
    }
    return states;
}

ModelTransformValues SceneState::active_model_transform_values() const {
    // The active record is preferred; the single-model fields answer only when no record is found.
    const SceneModel* model = active_model_path ? find_model(*active_model_path) : nullptr;
    if (model != nullptr)
        return {model->user_move_x,       model->user_move_y,       model->user_move_z,
                model->user_rotate_x_deg, model->user_rotate_y_deg, model->user_rotation_deg,
                model->user_scale_x,      model->user_scale_y,      model->user_scale_z};
    return {user_move_x, user_move_y, 0.0, 0.0, 0.0, user_rotation_deg, user_scale_x, user_scale_y, user_scale_z};
}

// ---------------------------------------------------------------- group edits

void SceneState::set_selected_models_transform(double move_x, double move_y, double move_z, double rotate_x_deg,
                                               double rotate_y_deg, double rotation_deg, double scale_x,
                                               std::optional<double> scale_y, std::optional<double> scale_z) {
    const std::vector<SceneModel*> targets = selected_models(true);
    // With no active model there is no reference to measure the edit against, and a single target
    // needs none, so the values are applied directly.
    if (active_model() == nullptr || targets.size() <= 1) {
        set_model_transform(move_x, move_y, move_z, rotate_x_deg, rotate_y_deg, rotation_deg, scale_x, scale_y,
                            scale_z);
        return;
    }
    // Snapshots of all targets, and the active model's old values, are taken before a record is
    // written. Otherwise the reference would change under the calculation.
    std::vector<ModelPlacementState> states;
    for (const SceneModel* model : targets) states.push_back(placement_state_of(*model));
    const std::vector<ModelPlacementState> placed = group_transformed(
        states, active_model_transform_values(),
        {move_x, move_y, move_z, rotate_x_deg, rotate_y_deg, rotation_deg, scale_x, scale_y.value_or(scale_x),
         scale_z.value_or(scale_x)});
    // The results come back in the order of the snapshots, so index i names the same model in both
    // lists. Offsets and visibility stay as they were.
    for (std::size_t i = 0; i < targets.size(); ++i) {
        put_placement(*targets[i], placed[i]);
        targets[i]->user_scale = placed[i].scale_x;
    }
    refresh_selected_model_bounds(targets);
}

void SceneState::mirror_selected_models(const std::vector<std::string>& axes) {
    const std::vector<SceneModel*> targets = selected_models(true);
    // Without a target or a recognised axis the edit ends here, with no refresh.
    if (targets.empty() || !names_mirror_axis(axes)) return;
    for (SceneModel* model : targets) {
        const ModelPlacementState flipped = mirrored(placement_state_of(*model), axes);
        // Only the flags are written back; each model flips from its own state, so a mixed
        // selection stays mixed.
        model->mirror_x = flipped.mirror_x;
        model->mirror_y = flipped.mirror_y;
        model->mirror_z = flipped.mirror_z;
    }
    refresh_selected_model_bounds(targets);
}

// ---------------------------------------------------------------- the active model's transform

void SceneState::set_transform_tool(const std::optional<std::string>& tool) {
    // A missing, empty or unknown name selects "select"; letter case does not matter.
    std::string name = tool && !tool->empty() ? pynum::lower_ascii(*tool) : std::string("select");
    if (name != "select" && name != "move" && name != "rotate" && name != "scale") name = "select";
    transform_tool = name;
    // A drag in progress belongs to the previous tool, so its mode and last position are
    // forgotten.
    gizmo_drag_mode.reset();
    gizmo_last_pos.reset();
    request_repaint();
}

void SceneState::set_uniform_scale_mode(bool enabled) { uniform_scale_mode = enabled; }

void SceneState::set_model_transform(double move_x, double move_y, double move_z, double rotate_x_deg,
                                     double rotate_y_deg, double rotation_deg, double scale_x,
                                     std::optional<double> scale_y, std::optional<double> scale_z) {
    // The single-model fields are set and clamped first and then copied into the active record, so
    // the two agree. Mirror flags and the offset are not part of this edit.
    user_move_x = move_x;
    user_move_y = move_y;
    user_move_z = move_z;
    user_rotate_x_deg = rotate_x_deg;
    user_rotate_y_deg = rotate_y_deg;
    user_rotation_deg = rotation_deg;
    user_scale_x = pynum::py_max(MIN_SCALE, scale_x);
    // A missing Y factor takes the requested X factor and passes the same lower limit, so X 0
    // alone gives 0.001 on each axis.
    user_scale_y = pynum::py_max(MIN_SCALE, scale_y.value_or(scale_x));
    user_scale_z = pynum::py_max(MIN_SCALE, scale_z.value_or(scale_x));
    user_scale = user_scale_x;
    if (active_model_path && !active_model_path->empty()) {
        if (SceneModel* record = find_model(*active_model_path)) {
            record->user_move_x = user_move_x;
            record->user_move_y = user_move_y;
            record->user_move_z = user_move_z;
            record->user_rotate_x_deg = user_rotate_x_deg;
            record->user_rotate_y_deg = user_rotate_y_deg;
            record->user_rotation_deg = user_rotation_deg;
            record->user_scale = user_scale_x;
            record->user_scale_x = user_scale_x;
            record->user_scale_y = user_scale_y;
            record->user_scale_z = user_scale_z;
            record->display_bounds = model_display_bounds(*record);
            // The single-model bounds must match those of the record just changed.
            display_bounds = record->display_bounds;
        }
        update_scene_bounds_from_models(false);
    } else {
        // Without an active path the scene is a lone model held in the single-model fields, so
        // only its bounds are renewed.
        update_display_bounds();
    }
    request_repaint();
    notify_models_changed();
}

// Copies the single-model fields into the active record and then centres the record by its placed
// bounds. Does nothing when there is no active record.
void SceneState::store_centred_active() {
    if (!active_model_path || active_model_path->empty()) return;
    SceneModel* record = find_model(*active_model_path);
    if (record == nullptr) return;
    record->offset = model_offset;
    record->user_move_x = user_move_x;
    record->user_move_y = user_move_y;
    record->user_move_z = user_move_z;
    record->user_rotate_x_deg = user_rotate_x_deg;
    record->user_rotate_y_deg = user_rotate_y_deg;
    record->user_rotation_deg = user_rotation_deg;
    record->user_scale = user_scale_x;
    record->user_scale_x = user_scale_x;
    record->user_scale_y = user_scale_y;
    record->user_scale_z = user_scale_z;
    // The snapshot is taken from the record, so the turns and factors must have been copied above;
    // otherwise the old placement would be centred.
    if (const std::optional<Point2> centred = centred_offset(record->path, placement_state_of(*record))) {
        record->offset = *centred;
        // Written back so that the single-model offset does not differ from the record's.
        model_offset = record->offset;
    }
    record->display_bounds = model_display_bounds(*record);
    update_scene_bounds_from_models(false);
}

void SceneState::center_model_on_bed() {
    // Only the X and Y moves are cleared; height, turns and factors survive centring.
    user_move_x = 0.0;
    user_move_y = 0.0;
    // Must come before store_centred_active, which copies the single-model offset into the record.
    center_single_model_on_bed();
    store_centred_active();
    request_repaint();
    notify_models_changed();
}

void SceneState::reset_model_transform() {
    // Values are reset before centring, so the model is centred in its unturned, unscaled shape.
    // The mirror flags are not among the values reset here.
    user_move_x = 0.0;
    user_move_y = 0.0;
    user_move_z = 0.0;
    user_rotate_x_deg = 0.0;
    user_rotate_y_deg = 0.0;
    user_rotation_deg = 0.0;
    user_scale = 1.0;
    user_scale_x = 1.0;
    user_scale_y = 1.0;
    user_scale_z = 1.0;
    center_single_model_on_bed();
    store_centred_active();
    request_repaint();
    notify_models_changed();
}

// ---------------------------------------------------------------- slicing hand-over

namespace {

// Path, kind and offset come from the model; moves, turns, factors and mirroring come from the
// record. When no finite lowest point exists, the record's own move_z is used.
mesh_spec::MeshSpec slicing_spec(const SceneModel& geometry, const ModelPlacementState& placement, double uniform_scale) {
    mesh_spec::MeshSpec spec;
    spec.path = geometry.path;
    spec.kind = geometry.kind.value_or(std::string());
    spec.offset = {geometry.offset.x, geometry.offset.y};
    spec.move_x = placement.move_x;
    spec.move_y = placement.move_y;
    spec.rotate_x = placement.rotate_x;
    spec.rotate_y = placement.rotate_y;
    spec.rotate_z = placement.rotate_z;
    spec.scale = uniform_scale;
    // Mirroring is folded into the sign of the factor: scale 2 with mirror_x set becomes -2.
    spec.scale_x = placement.scale_x * (placement.mirror_x ? -1.0 : 1.0);
    spec.scale_y = placement.scale_y.value_or(placement.scale_x) * (placement.mirror_y ? -1.0 : 1.0);
    spec.scale_z = placement.scale_z.value_or(placement.scale_x) * (placement.mirror_z ? -1.0 : 1.0);
    // Slicing stands the lowest vertex at move_z; hand it the lowest Z the view draws, so a
    // model tipped about X or Y, or mirrored in Z, is sliced where it is shown.
    spec.move_z = lowest_placed_z(geometry, placement).value_or(placement.move_z);
    return spec;
}

}  // namespace

std::optional<mesh_spec::MeshSpec> SceneState::mesh_spec_for_slicing(const ModelPlacementState& placement,
                                                                     std::optional<double> uniform_scale) const {
    const SceneModel* geometry = find_model(placement.path);
    if (geometry == nullptr) return std::nullopt;
    return slicing_spec(*geometry, placement, uniform_scale.value_or(placement.scale_x));
}

std::int64_t SceneState::visible_mesh_count() const {
    std::int64_t count = 0;
    // A model without a kind counts as a drawing and not as a mesh.
    for (const SceneModelPtr& model : models)
        if (model->is_visible() && is_mesh_kind(model->kind.value_or("dxf"))) ++count;
    return count;
}

}  // namespace murvane::scene

// ---------------------------------------------------------------- workspace and display modes

namespace murvane::scene {

void SceneState::set_workspace(double x, double y, double z, const std::optional<std::string>& origin_mode_text) {
    // The old size and origin are needed for the shift further down and would be lost once the new
    // ones are stored.
    const double old_x = table_size[0];
    const double old_y = table_size[1];
    const std::string old_origin = origin_mode;
    std::string origin = origin_mode_text && !origin_mode_text->empty() ? *origin_mode_text : "front_left";
    if (origin != "front_left" && origin != "front_right" && origin != "back_left" && origin != "back_right" &&
        origin != "center")
        origin = "front_left";
    // Constant first: a NaN size becomes the minimum.
    table_size = {pynum::py_max(10.0, x), pynum::py_max(10.0, y), pynum::py_max(10.0, z)};
    origin_mode = origin;
    auto_grid_step();
    const Point2 shift =
        workspace_clip::workspace_coordinate_shift(old_x, old_y, old_origin, table_size[0], table_size[1], origin);
    if (!models.empty()) {
        // Shifts up to 1e-9 count as no change, so rounding noise does not move the models. Larger
        // ones move just the records flagged as placed automatically; here a missing flag means
        // not.
        if (std::fabs(shift.x) > 1e-9 || std::fabs(shift.y) > 1e-9) {
            for (const SceneModelPtr& model : models)
                if (model->auto_placed.value_or(false))
                    model->offset = {model->offset.x + shift.x, model->offset.y + shift.y};
        }
        center_all_models_on_bed_if_needed();
        update_scene_bounds_from_models();
    } else if (model_bounds) {
        // No records, but a lone model in the single-model fields: it takes the shift regardless
        // of size, and the camera is fitted only if bounds result.
        model_offset = {model_offset.x + shift.x, model_offset.y + shift.y};
        update_display_bounds();
        if (display_bounds) fit_camera_to_bounds(combined_scene_bounds(*display_bounds));
    } else {
        // An empty scene has nothing to fit, so the camera aims at the middle of the new bed.
        camera_target = bed_center();
    }
    request_repaint();
}

void SceneState::set_workspace_mode(const std::optional<std::string>& mode) {
    // Surrounding spaces and letter case are ignored, so " Toolpath " is accepted; an unknown name
    // falls back to "prepare".
    std::string name = mode && !mode->empty() ? pynum::lower_ascii(pynum::strip(*mode)) : std::string("prepare");
    if (name != "toolpath" && name != "analysis") name = "prepare";
    workspace_mode = name;
    // The source model is hidden only in toolpath mode with the overlay switched off.
    show_source_model = workspace_mode != "toolpath" || toolpath_model_overlay;
    recover_rendering();
}

void SceneState::set_overhang_visualization(bool enabled, double maximum_angle_deg) {
    overhang_map_enabled = enabled;
    // Keeps the angle from 1 to 89 degrees: 0 becomes 1 and 95 becomes 89.
    overhang_maximum_angle_deg = pynum::py_max(1.0, pynum::py_min(89.0, maximum_angle_deg));
    request_repaint();
}

}  // namespace murvane::scene
