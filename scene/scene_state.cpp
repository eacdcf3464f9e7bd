/*
 * Holds the scene's life cycle, the adding of models, selection and the first placement on the
 * bed. A model arrives from a file or a prepared preview, becomes a record in `models`, and goes
 * through finish_add, which activates it on request, gives unplaced records a slot in a row,
 * recomputes the scene bounds and tells the widget. Records are the source of truth:
 * sync_single_attrs_from_active copies the active one into the single-model fields, so an edit
 * must reach the record first. Paths tie records, selection, active model and the kept records
 * together, compared as exact text.
 */
#include "scene/scene_state.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <utility>

#include "core/dxf_import.h"
#include "core/errors.h"
#include "core/pynum.h"
#include "scene/scene_mesh_io.h"

namespace murvane::scene {
namespace {

// Changes the bytes a to z alone, so the locale has no say and multi-byte UTF-8 text passes
// through untouched.
std::string upper_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// A new record with the placement every added model starts from.
SceneModelPtr new_record(const std::string& path, const std::string& kind) {
    auto record = std::make_shared<SceneModel>();
    record->path = path;
    record->kind = kind;
    record->offset = {0.0, 0.0};
    record->visible = true;
    record->auto_placed = false;
    return record;
}

}  // namespace

// The increment comes before the return, so the first serial is 1 and 0 stays free for display
// lists that no record owns. The atomic keeps numbers distinct when records are built on several
// threads.
std::uint64_t next_model_serial() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

// Members are initialised in the order they are declared, and `mesh_io_` is declared last, so the
// fields handed to the reader already hold their defaults here.
SceneState::SceneState()
    : mesh_io_(std::make_unique<SceneMeshIO>(MeshReadFields{max_mesh_preview_faces, max_dxf_preview_points,
                                                            last_mesh_source_faces, last_mesh_preview_faces,
                                                            last_mesh_bounds, last_mesh_vertex_normals})) {
    const char* safe = std::getenv("SLICER_SAFE_MODE");
    // The null test must come first, since building a std::string from a null pointer is
    // undefined. Exactly "1" turns the mode on; "true" or "01" does not.
    safe_render_mode = safe != nullptr && std::string(safe) == "1";
    if (safe_render_mode) max_mesh_preview_faces = SAFE_MODE_MESH_FACE_LIMIT;
}

// Defined here because the header only forward-declares SceneMeshIO, and the unique_ptr needs the
// complete type to delete it.
SceneState::~SceneState() = default;

// ---------------------------------------------------------------- life cycle

void SceneState::clear_scene() {
    loaded_file.reset();
    contours.clear();
    open_paths.clear();
    model_bounds.reset();
    display_bounds.reset();
    model_offset = {0.0, 0.0};
    user_move_x = 0.0;
    user_move_y = 0.0;
    user_rotation_deg = 0.0;
    user_scale = 1.0;
    model_message.clear();
    total_model_points = 0;
    display_stride = 1;

    gcode_segments.clear();
    gcode_simulation_limit.reset();
    gcode_simulation_lightweight = false;
    gcode_bounds.reset();
    gcode_stride = 1;
    gcode_layers.clear();
    gcode_display_z_by_layer.clear();
    current_gcode_layer.reset();
    show_source_model = true;

    // The records leave the list before models_removed() runs, as that hook expects. Kept records
    // go too, so restore_model cannot bring back a model of the cleared scene.
    models = {};
    kept_models.clear();
    models_removed();

    island_sequence_height.reset();
    island_sequence_components.clear();
    overhang_map_enabled = false;

    active_model_path.reset();
    selected_model_paths.clear();
    hovered_model_path.reset();
    gizmo_drag_mode.reset();
    gizmo_last_pos.reset();
    interaction_lod_until = 0.0;

    camera_target = bed_center();
    // Clearing the scene also gives rendering a fresh start. The models' signal comes last, when
    // every field above already has its empty value.
    recover_rendering(false);
    notify_models_changed();
}

void SceneState::recover_rendering(bool toolpath_only) {
    toolpath_render_faulted = false;
    render_error_count = 0;
    // A general render fault is lifted only by a full recovery and only when OpenGL could be
    // bound; otherwise the view stays marked as faulted.
    if (!toolpath_only && opengl_available()) render_faulted = false;
    render_error.clear();
    request_repaint();
}

void SceneState::finish_interaction_lod() noexcept {
    // Remembered before the reset, so a timer that fires when no interaction is pending causes no
    // repaint.
    const bool was_active = interaction_lod_until > 0.0;
    interaction_lod_until = 0.0;
    if (was_active) request_repaint();
}

void SceneState::apply_pending_zoom() noexcept {
    // The wheel steps gathered since the last call are taken and zeroed at once, so no step is
    // applied twice.
    const double steps = pending_wheel_steps;
    pending_wheel_steps = 0.0;
    // Written as a negated comparison so that NaN returns here as well as a sum near zero, for
    // example one notch up and one down.
    if (!(std::fabs(steps) >= 1e-9)) return;
    // Each step multiplies the zoom by 1.12, so equal steps up and down cancel: from 1.0, two
    // steps give 1.2544. The next line then holds the result within 0.05 and 25.
    zoom *= std::pow(1.12, steps);
    zoom = pynum::py_max(0.05, pynum::py_min(25.0, zoom));
    request_repaint();
}

// ---------------------------------------------------------------- adding models

bool SceneState::has_model(const std::string& path) const { return find_model(path) != nullptr; }

// A linear scan that lends out a pointer without ownership. It survives growth or reordering of
// `models`, because the vector holds shared pointers, but not the removal of the record.
SceneModel* SceneState::find_model(const std::string& path) const {
    for (const SceneModelPtr& model : models)
        if (model->path == path) return model.get();
    return nullptr;
}

namespace {
SceneModelPtr record_of_preview(mesh_preview_cache::PreviewMesh preview) {
    SceneModelPtr built = new_record(preview.path, preview.kind);
    // Everything derived from the mesh, the surface points and the vertex count, is read before
    // the vectors are moved out below; after the moves they would be found empty.
    built->surface_points = build_surface_points(preview.vertices, preview.faces);
    built->mesh_bounds = Box3::from_array(preview.bounds);
    built->bounds = built->mesh_bounds->xy();
    built->total_points = static_cast<std::int64_t>(preview.vertices.size());
    built->source_faces = preview.source_faces;
    built->preview_faces = preview.preview_faces;
    built->stride = 1;
    built->vertices = std::move(preview.vertices);
    built->faces = std::move(preview.faces);
    built->feature_edges = std::move(preview.feature_edges);
    built->vertex_normals = std::move(preview.normals);
    built->corner_normals = std::make_shared<const std::vector<float>>(std::move(preview.corner_normals));
    return built;
}
}  // namespace

void SceneState::keep_prepared_mesh(mesh_preview_cache::PreviewMesh preview) {
    // The path is copied out first because the preview is moved from in the next statement. A
    // record already kept under the same path is replaced.
    std::string path = preview.path;
    kept_models[std::move(path)] = record_of_preview(std::move(preview));
}

bool SceneState::restore_model(const std::string& path) {
    if (has_model(path)) return false;
    const auto it = kept_models.find(path);
    if (it == kept_models.end()) return false;
    // The record is taken out of the map entry before the entry is erased, since erasing destroys
    // the entry and invalidates the iterator.
    SceneModelPtr record = std::move(it->second);
    kept_models.erase(it);
    // A record straight from keep_prepared_mesh has not been placed yet, so finish_add still gives
    // it a slot in the row. Passing false there leaves the active model as it is.
    record->display_bounds = model_display_bounds(*record);
    models.push_back(std::move(record));
    finish_add(path, false);
    return true;
}

SceneModel& SceneState::add_prepared_mesh(mesh_preview_cache::PreviewMesh preview, bool make_active) {
    // Copied, not referenced: the preview may be moved from below while the path is still needed.
    const std::string path = preview.path;
    // When the path is already in the scene, the new preview is dropped and the existing record is
    // returned, activated if asked.
    SceneModel* record = find_model(path);
    if (record == nullptr) {
        // The whole record is built before it enters the list: a failure leaves no trace.
        SceneModelPtr built = record_of_preview(std::move(preview));
        kept_models.erase(path);
        models.push_back(built);
        record = built.get();
    }
    finish_add(path, make_active);
    return *record;
}

void SceneState::add_model_file(const std::string& path, bool make_active) {
    // Reset before anything else, so a null value afterwards means this call had no read failure.
    // A path already in the scene is not read again, only passed to finish_add.
    load_error = nullptr;
    if (!has_model(path)) {
        try {
            // Lowercased so that "PART.STL" takes the same branch as "part.stl".
            const std::string suffix = pynum::lower_ascii(suffix_of(path));
            SceneModelPtr record;
            if (suffix == ".dxf") {
                dxf_import::DxfImportResult drawing = dxf_import::import_dxf_contours(std::filesystem::path(path));
                record = new_record(path, "dxf");
                record->contours = std::move(drawing.contours);
                record->open_paths = std::move(drawing.open_paths);
                record->bounds = scene::bounds({&record->contours, &record->open_paths});
                // Points of closed and open lines are counted together, and the display stride
                // follows from the sum: contours of 4 and 100 points plus a path of 6 give 110.
                std::int64_t total = 0;
                for (const Contour& c : record->contours) total += static_cast<std::int64_t>(c.size());
                for (const Contour& c : record->open_paths) total += static_cast<std::int64_t>(c.size());
                record->total_points = total;
                record->stride = mesh_io().display_stride(total);
            } else if (suffix == ".stl" || suffix == ".obj") {
                // With a cache directory the preview builder supplies the mesh. add_prepared_mesh
                // calls finish_add itself, hence the return; falling through would push an empty
                // record.
                if (preview_cache_dir) {
                    add_prepared_mesh(mesh_preview_cache::build_preview(std::filesystem::path(path), *preview_cache_dir,
                                                                        preview_target_faces),
                                      make_active);
                    return;
                }
                // Besides the mesh, the results of this read are picked up from the last_mesh_*
                // fields below, so they must be used before another file is read.
                LoadedMesh mesh = mesh_io().load_mesh_file(path);
                record = new_record(path, suffix.substr(1));
                record->mesh_bounds = last_mesh_bounds ? last_mesh_bounds : scene::mesh_bounds(mesh.vertices);
                record->bounds = scene::mesh_xy_bounds(record->mesh_bounds);
                record->vertex_normals = last_mesh_vertex_normals && !last_mesh_vertex_normals->empty()
                                             ? *last_mesh_vertex_normals
                                             : std::vector<Point3>{};
                const auto face_count = static_cast<std::int64_t>(mesh.faces.size());
                record->total_points = static_cast<std::int64_t>(mesh.vertices.size());
                // A count of zero means the reader gave none, and the number of faces actually
                // held is used instead.
                record->source_faces = last_mesh_source_faces != 0 ? last_mesh_source_faces : face_count;
                record->preview_faces = last_mesh_preview_faces != 0 ? last_mesh_preview_faces : face_count;
                record->surface_points = build_surface_points(mesh.vertices, mesh.faces);
                record->stride = 1;
                // Feature edges come before the corner normals, which are computed from them, and
                // both come before the mesh is moved into the record.
                record->feature_edges = mesh_preview_cache::build_feature_edges(mesh.vertices, mesh.faces);
                record->corner_normals = std::make_shared<const std::vector<float>>(
                    display_corner_normals(mesh.vertices, mesh.faces, *record->feature_edges));
                record->vertices = std::move(mesh.vertices);
                record->faces = std::move(mesh.faces);
            } else {
                // Caught just below like any read failure, so an unknown suffix ends in
                // model_message and load_error and does not reach the caller as an exception.
                throw errors::ValueError("Unsupported file format: " + suffix);
            }
            // Done only after a successful read, so a failed one leaves a kept record of this path
            // available to restore_model.
            kept_models.erase(path);
            models.push_back(std::move(record));
        } catch (const std::exception& exc) {
            model_message = std::string("Viewport load error: ") + exc.what();
            // Keeps the exception object itself, so a caller can rethrow it with its type. The
            // return skips finish_add.
            load_error = std::current_exception();
            request_repaint();
            return;
        }
    }
    finish_add(path, make_active);
}

// The order matters: placing comes before the scene bounds, which are then taken from the new
// positions with the camera refitted, and the signal goes out once all is written.
void SceneState::finish_add(const std::string& path, bool make_active) {
    if (make_active) set_active_model(path);
    center_all_models_on_bed_if_needed();
    update_scene_bounds_from_models(true);
    request_repaint();
    notify_models_changed();
}

// ---------------------------------------------------------------- selection

void SceneState::select_model(const std::string& path) {
    if (!has_model(path)) return;
    // Replaced before set_active_model, which fills the selection only when it is empty and would
    // otherwise leave the old one.
    selected_model_paths = {path};
    set_active_model(path);
    update_scene_bounds_from_models(false);
    request_repaint();
}

void SceneState::select_models(const std::vector<std::string>& paths) {
    std::set<std::string> loaded;
    for (const SceneModelPtr& model : models) loaded.insert(model->path);
    // A vector keeps the caller's order, which the sorted set loses, and the last loaded path
    // becomes active. With a and b loaded, {b, x, a} selects both and activates a. If nothing
    // remains, no model is active.
    std::vector<std::string> kept;
    for (const std::string& path : paths)
        if (loaded.count(path) != 0) kept.push_back(path);
    selected_model_paths = std::set<std::string>(kept.begin(), kept.end());
    if (!kept.empty())
        set_active_model(kept.back());
    else
        active_model_path.reset();
    update_scene_bounds_from_models(false);
    request_repaint();
}

std::vector<SceneModel*> SceneState::selected_models(bool include_hidden) const {
    std::set<std::string> paths;
    for (const std::string& path : selected_model_paths)
        if (!path.empty()) paths.insert(path);
    // An empty selection falls back to the active model. The result follows scene order, not the
    // order of selecting.
    if (paths.empty() && active_model_path && !active_model_path->empty()) paths.insert(*active_model_path);
    std::vector<SceneModel*> result;
    for (const SceneModelPtr& model : models)
        if (paths.count(model->path) != 0 && (include_hidden || model->is_visible())) result.push_back(model.get());
    return result;
}

std::vector<std::string> SceneState::selected_model_paths_in_order() const {
    std::vector<std::string> paths;
    for (const SceneModel* model : selected_models(true)) paths.push_back(model->path);
    return paths;
}

void SceneState::refresh_selected_model_bounds(const std::optional<std::vector<SceneModel*>>& targets) {
    // A list that is passed but empty refreshes no record, unlike an absent one, which means the
    // selection. Record bounds come first because the sync copies them.
    const std::vector<SceneModel*> records = targets ? *targets : selected_models(true);
    for (SceneModel* record : records) record->display_bounds = model_display_bounds(*record);
    sync_single_attrs_from_active();
    update_scene_bounds_from_models(false);
    request_repaint();
    notify_models_changed();
}

void SceneState::set_active_model(const std::string& path) {
    active_model_path = path;
    // An existing selection is left alone, even if it lacks this path. The path is not checked
    // here; for an unknown one the sync copies nothing.
    if (selected_model_paths.empty()) selected_model_paths = {path};
    sync_single_attrs_from_active();
}

void SceneState::clear_active_model(bool emit_signal) {
    active_model_path.reset();
    selected_model_paths.clear();
    gizmo_drag_mode.reset();
    gizmo_last_pos.reset();
    request_repaint();
    if (emit_signal) notify_selection_cleared();
}

SceneModel* SceneState::active_model() const {
    // A hidden active model gives null although active_model_path stays set, so callers must test
    // the result.
    if (!active_model_path || active_model_path->empty()) return nullptr;
    for (const SceneModelPtr& model : models)
        if (model->path == *active_model_path && model->is_visible()) return model.get();
    return nullptr;
}

void SceneState::sync_single_attrs_from_active() {
    // Callers that wrote a record directly (the view's drags, face-to-bed) end here.
    notify_models_changed();
    // Without an active path, or with one no record has, the single-model fields keep their last
    // values. Otherwise the copy runs one way, overwriting whatever was written to those fields
    // alone.
    if (!active_model_path) return;
    const SceneModel* record = find_model(*active_model_path);
    if (record == nullptr) return;
    loaded_file = record->path;
    contours = record->contours;
    open_paths = record->open_paths;
    model_bounds = record->bounds;
    display_bounds = record->display_bounds;
    model_offset = record->offset;
    user_move_x = record->user_move_x;
    user_move_y = record->user_move_y;
    user_move_z = record->user_move_z;
    user_rotate_x_deg = record->user_rotate_x_deg;
    user_rotate_y_deg = record->user_rotate_y_deg;
    user_rotation_deg = record->user_rotation_deg;
    user_scale = record->user_scale;
    user_scale_x = record->user_scale_x;
    user_scale_y = record->user_scale_y;
    user_scale_z = record->user_scale_z;
    total_model_points = record->total_points;
    display_stride = record->stride;

    const std::string name = file_name_of(record->path);
    if (record->kind == "dxf") {
        model_message = "DXF: " + name + " | contours: " + pynum::str(static_cast<std::int64_t>(contours.size())) +
                        " | open: " + pynum::str(static_cast<std::int64_t>(open_paths.size())) +
                        " | points: " + pynum::str(total_model_points);
        return;
    }
    const auto face_count = static_cast<std::int64_t>(record->faces.size());
    const std::int64_t source = record->source_faces.value_or(face_count);
    const std::int64_t preview = record->preview_faces.value_or(face_count);
    std::string message = upper_ascii(record->kind.value_or("3D")) + ": " + name +
                          " | vertices: " + pynum::str(static_cast<std::int64_t>(record->vertices.size())) +
                          " | faces: " + pynum::str(source);
    // Added only when fewer faces are shown than the source has: 400 of 1000 gives "preview:
    // 400/1000 faces". Absent counts both fall back to the held faces and add nothing.
    if (preview < source) message += " | preview: " + pynum::str(preview) + "/" + pynum::str(source) + " faces";
    model_message = std::move(message);
}

// ---------------------------------------------------------------- bed drop and automatic row

bool SceneState::drop_model_to_bed(SceneModel& model) {
    // Drawings and records without a kind are left where they are.
    const std::string kind = pynum::lower_ascii(model.kind.value_or(""));
    if (kind != "stl" && kind != "obj") return false;

    const PlacementTransform placement = PlacementTransform::of(model);
    bool found = false;
    double lowest = 0.0;
    auto take = [&](const Point3& placed) {
        const double z = placed[2];
        // One NaN or infinite coordinate would spoil the minimum, so such points are passed over.
        // If none is finite, the model does not move.
        if (!std::isfinite(z)) return;
        if (!found || z < lowest) lowest = z;
        found = true;
    };
    if (!model.vertices.empty()) {
        for (const Point3& v : model.vertices) take(placement.apply(v[0], v[1], v[2]));
    } else {
        // Without vertices the corners of the local box stand in for them.
        if (!model.mesh_bounds) return false;
        // All eight corners are needed, since a rotation can make any of them the lowest. A tilted
        // box reaches at least as low as its mesh, so the mesh may end slightly above the bed.
        const Box3& b = *model.mesh_bounds;
        for (double x : {b.xmin, b.xmax})
            for (double y : {b.ymin, b.ymax})
                for (double z : {b.zmin, b.zmax}) take(placement.apply(x, y, z));
    }
    if (!found) return false;
    // The correction is relative to the current move: with a move of 2 and a lowest point at -3,
    // the new move is 5.
    model.user_move_z = model.user_move_z - lowest;
    model.display_bounds = model_display_bounds(model);
    // Tells whether the shift was noticeable; the move is written even when it was smaller than
    // this.
    return std::fabs(lowest) > 1e-7;
}

void SceneState::center_all_models_on_bed_if_needed() {
    const auto count = static_cast<std::int64_t>(models.size());
    if (count == 0) return;
    const std::array<double, 3> bed = bed_center();
    // Slots lie 6% of the shorter bed side apart, at least 120 mm. On a 3000 by 2500 bed that is
    // 150, so three models start at -150 and stand at -150, 0 and 150 from the centre.
    const double spacing = pynum::py_max(120.0, 0.06 * pynum::py_min(table_size[0], table_size[1]));
    const double start = -static_cast<double>(count - 1) * spacing / 2.0;
    for (std::int64_t idx = 0; idx < count; ++idx) {
        SceneModel& model = *models[static_cast<std::size_t>(idx)];
        // Without bounds a model has no centre to place; it keeps its slot index all the same.
        if (!model.bounds) continue;
        // A model is placed automatically once; later calls leave its offset alone, though it
        // still counts towards the length of the row.
        if (!model.auto_placed.value_or(false)) {
            const XYBounds& b = *model.bounds;
            const double cx = (b.xmin + b.xmax) / 2.0;
            const double cy = (b.ymin + b.ymax) / 2.0;
            // Subtracting the model's own centre puts that centre on the slot: bed centre 1500,
            // slot -150 and model centre 40 give an X offset of 1310.
            model.offset = {bed[0] + start + static_cast<double>(idx) * spacing - cx, bed[1] - cy};
            drop_model_to_bed(model);
            model.auto_placed = true;
        }
        // Refreshed for models placed earlier too, so the scene bounds computed next rest on
        // current values.
        model.display_bounds = model_display_bounds(model);
    }
    // The active record may just have received a new offset and Z move, which the single-model
    // fields must repeat.
    if (active_model_path) sync_single_attrs_from_active();
}

}  // namespace murvane::scene
