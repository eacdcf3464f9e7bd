#pragma once
// The state behind the 3D view and the operations on it that need no OpenGL context: the placed
// models, the selection and the active model, the bed and its origin, placement geometry,
// bounds, the camera fit and the automatic placement of new models. `Scene3D` is this state plus
// the widget; repaints, signals and focus reach the widget through the virtual hooks, so tests
// drive the state without a window.
#include <QPointF>

#include <array>
#include <compare>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/gcode_layer_analysis.h"
#include "core/gcode_reader.h"
#include "core/json_io.h"
#include "core/geometry_types.h"
#include "core/island_sequence.h"
#include "core/mesh_preview_cache.h"
#include "core/mesh_spec.h"
#include "scene/scene_types.h"

namespace murvane::scene {

// A number no other record of this run has; caches of compiled geometry are keyed by it.
std::uint64_t next_model_serial();

// One placed model. Geometry keys are set when the record is created and never change; the
// placement keys change through the scene's operations. Keys that drawings lack are optional
// (absent, not empty), and so are the three whose absence has a meaning of its own.
struct SceneModel {
    // Given when the record is created. A copy keeps it: it carries the same geometry.
    std::uint64_t serial = next_model_serial();
    std::string path;                 // identity: compared as exact text
    std::optional<std::string> kind;  // "dxf", "stl", "obj"; absent counts as a drawing for some readers
    std::vector<Contour> contours;    // closed drawing contours, mm
    std::vector<Contour> open_paths;  // open drawing polylines, mm
    std::vector<Point3> vertices;     // display mesh, model coordinates, mm
    std::vector<MeshFace> faces;
    std::optional<std::vector<Point3>> vertex_normals;
    std::optional<std::vector<MeshEdge>> feature_edges;
    // Nine floats per face, shared with the preview it came from.
    std::shared_ptr<const std::vector<float>> corner_normals;
    std::optional<XYBounds> bounds;   // model coordinates
    std::optional<Box3> mesh_bounds;  // model coordinates; none for a drawing
    std::int64_t total_points = 0;
    std::int64_t stride = 1;
    std::optional<std::int64_t> source_faces;
    std::optional<std::int64_t> preview_faces;
    std::optional<std::vector<Point3>> surface_points;

    Point2 offset;                    // automatic bed offset
    std::optional<bool> auto_placed;  // absent counts as not placed yet
    std::optional<bool> visible;      // absent counts as visible
    double user_move_x = 0.0;
    double user_move_y = 0.0;
    double user_move_z = 0.0;
    double user_rotate_x_deg = 0.0;
    double user_rotate_y_deg = 0.0;
    double user_rotation_deg = 0.0;
    double user_scale = 1.0;
    double user_scale_x = 1.0;
    double user_scale_y = 1.0;
    double user_scale_z = 1.0;
    bool mirror_x = false;
    bool mirror_y = false;
    bool mirror_z = false;

    std::optional<XYBounds> display_bounds;  // placed, bed frame; recomputed after each placement change

    bool is_visible() const { return visible.value_or(true); }
};

using SceneModelPtr = std::shared_ptr<SceneModel>;

struct ModelPlacementState;

// The placement of one record with its trigonometry worked out once, so a mesh is placed
// vertex by vertex without recomputing it.
struct PlacementTransform {
    double pivot_x = 0.0;
    double pivot_y = 0.0;
    double base_z = 0.0;
    double offset_x = 0.0;
    double offset_y = 0.0;
    double sx = 1.0;
    double sy = 1.0;
    double sz = 1.0;
    double cos_x = 1.0, sin_x = 0.0;
    double cos_y = 1.0, sin_y = 0.0;
    double cos_z = 1.0, sin_z = 0.0;
    double move_x = 0.0;
    double move_y = 0.0;
    double move_z = 0.0;

    static PlacementTransform of(const SceneModel& model);
    // The model's geometry placed as `placement` says instead of as it is shown.
    static PlacementTransform of(const SceneModel& model, const ModelPlacementState& placement);
    Point3 apply(double x, double y, double z) const;
    // The same placement as one column-major 4x4 matrix (translate, rotate Z, Y, X, scale) for
    // geometry given relative to (pivot_x, pivot_y, base_z).
    std::array<double, 16> matrix() const;
};

// Key of a compiled display list: the pass's tag, the model path, and the counts and rounded
// numbers the compiled geometry depends on. Lists compiled from a record carry its serial, so a
// record re-read under the same path never meets the old geometry, and its lists are found when
// it leaves the scene; 0 marks a list no record owns.
struct DisplayListKey {
    std::string tag;
    std::string path;
    std::vector<std::int64_t> numbers;
    std::uint64_t model_serial = 0;
    friend auto operator<=>(const DisplayListKey&, const DisplayListKey&) = default;
    friend bool operator==(const DisplayListKey&, const DisplayListKey&) = default;
};
using DisplayListCache = std::map<DisplayListKey, unsigned int>;

// Keys of the compiled toolpath geometry. The layer is the shown layer when the geometry was
// drawn, absent for all layers; bead sizes are rounded to 4 decimals.
struct BeadChunkKey {
    std::optional<std::int64_t> layer{};
    double bead_width = 0.0;
    double layer_height = 0.0;
    std::int64_t sides = 0;
    std::int64_t segment_count = 0;
    std::int64_t start = 0;
    std::int64_t end = 0;
    friend auto operator<=>(const BeadChunkKey&, const BeadChunkKey&) = default;
    friend bool operator==(const BeadChunkKey&, const BeadChunkKey&) = default;
};
struct LayerBeadKey {
    std::optional<std::int64_t> layer;
    double bead_width = 0.0;
    double layer_height = 0.0;
    std::int64_t segment_count = 0;
    std::int64_t stride = 1;
    std::int64_t radial_sides = 8;
    friend auto operator<=>(const LayerBeadKey&, const LayerBeadKey&) = default;
    friend bool operator==(const LayerBeadKey&, const LayerBeadKey&) = default;
};
struct TravelChunkKey {
    std::optional<std::int64_t> layer;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t segment_count = 0;
    friend auto operator<=>(const TravelChunkKey&, const TravelChunkKey&) = default;
    friend bool operator==(const TravelChunkKey&, const TravelChunkKey&) = default;
};

// The face under the cursor in the face-to-bed pick mode: the model's path, the face's index and
// its three vertex indices in face order.
struct FaceToBedHover {
    std::string path;
    std::int64_t face_index = 0;
    std::array<std::int64_t, 3> vertex_indices{};
};

// An island of the island-sequence cut, with the model it belongs to.
struct SceneIsland : island_sequence::SectionIsland {
    std::string model_path;
};

// The placement of one model that the interface can change, as undo, copy and repair keep it.
// A snapshot always carries every field; a state built by hand may leave the four optional ones
// out: applying it then keeps the model's offset and visibility, and the Y and Z factors follow X.
struct ModelPlacementState {
    std::string path;
    std::optional<Point2> offset;
    bool auto_placed = true;
    std::optional<bool> visible;
    double move_x = 0.0;
    double move_y = 0.0;
    double move_z = 0.0;
    double rotate_x = 0.0;
    double rotate_y = 0.0;
    double rotate_z = 0.0;
    double scale_x = 1.0;
    std::optional<double> scale_y;
    std::optional<double> scale_z;
    bool mirror_x = false;
    bool mirror_y = false;
    bool mirror_z = false;
    friend bool operator==(const ModelPlacementState&, const ModelPlacementState&) = default;
    // The sixteen keys in their fixed order, absent optional keys left out.
    json_io::Json to_json() const;
};

// The full snapshot of one record's placement.
ModelPlacementState placement_state_of(const SceneModel& model);

// The nine values the placement panel shows for the active model: moves, rotations about X, Y
// and Z, and the three factors.
using ModelTransformValues = std::array<double, 9>;

// ---- placement edits over records ----
// The edits of the transform form, the mirror buttons and the group transform as plain functions
// of placement records: the units compute the document's new records with them, the scene's own
// edits use the same rules.

// The nine values of a record (absent Y and Z factors follow X).
ModelTransformValues transform_values_of(const ModelPlacementState& state);
// The record with the nine values put in as they are (undo restores a record exactly).
ModelPlacementState with_exact_transform_values(ModelPlacementState state, const ModelTransformValues& values);
// The same for an edit: every factor is kept at 0.001 or more.
ModelPlacementState with_transform_values(ModelPlacementState state, const ModelTransformValues& values);
// The form's values applied to a group whose active model shows `old`: moves and turns are added as
// the differences to `old`, each factor is multiplied by its ratio to `old`'s (kept within 0.001
// and 1000); the requested factors are kept at 0.001 or more first.
std::vector<ModelPlacementState> group_transformed(const std::vector<ModelPlacementState>& states,
                                                   const ModelTransformValues& old,
                                                   const ModelTransformValues& requested);
// The record flipped once along each axis named ("x", "y", "z", any case); other names are passed
// over, a name given twice flips once.
ModelPlacementState mirrored(ModelPlacementState state, const std::vector<std::string>& axes);
// True when `axes` names at least one axis mirrored() flips.
bool names_mirror_axis(const std::vector<std::string>& axes);

inline constexpr double DEFAULT_ROT_X = -58.0;
inline constexpr double DEFAULT_ROT_Z = -38.0;
inline constexpr std::int64_t SAFE_MODE_MESH_FACE_LIMIT = 250000;

class SceneMeshIO;

class SceneState {
public:
    SceneState();
    virtual ~SceneState();
    SceneState(const SceneState&) = delete;
    SceneState& operator=(const SceneState&) = delete;

    // ---- scene model and selection ----
    std::vector<SceneModelPtr> models;  // scene order
    std::optional<std::string> active_model_path;
    std::set<std::string> selected_model_paths;
    std::optional<std::string> hovered_model_path;
    std::optional<XYBounds> display_bounds;

    // ---- camera ----
    double rot_x = DEFAULT_ROT_X;
    double rot_z = DEFAULT_ROT_Z;
    double zoom = 1.0;
    double pan_x = 0.0;
    double pan_y = 0.0;
    std::array<double, 3> camera_target{1500.0, 1250.0, 0.0};
    double interaction_lod_until = 0.0;  // steady-clock seconds

    // ---- bed and origin ----
    std::array<double, 3> table_size{3000.0, 2500.0, 1000.0};
    std::string origin_mode = "front_left";
    double grid_step = 250.0;

    // ---- transform tool and gizmo ----
    std::string transform_tool = "select";
    bool uniform_scale_mode = true;
    std::optional<std::string> gizmo_drag_mode;
    std::optional<QPointF> gizmo_last_pos;
    std::optional<QPointF> last_pos;
    double last_transform_emit = 0.0;
    bool nav_cube_dragging = false;
    std::optional<QPointF> nav_cube_press_pos;
    std::optional<QPointF> nav_cube_last_pos;

    // ---- pointer interaction ----
    double pending_wheel_steps = 0.0;

    // ---- rendering settings, caches and faults ----
    bool safe_render_mode = false;
    bool render_faulted = false;
    std::string render_error;
    std::int64_t render_error_count = 0;
    bool toolpath_render_faulted = false;
    std::string overhang_render_error;
    bool render_interaction_lod = false;  // this frame's level-of-detail decision
    std::string workspace_mode = "prepare";
    bool show_source_model = true;
    bool toolpath_model_overlay = true;
    double toolpath_model_opacity = 0.28;
    bool overhang_map_enabled = false;
    double overhang_maximum_angle_deg = 45.0;
    DisplayListCache mesh_display_lists;
    // Per lit geometry: the box, in the list's coordinates, of a mesh closed and wound outwards
    // (a moving frame may skip its back faces); none for any other mesh.
    std::map<DisplayListKey, std::optional<Box3>> closed_outward_meshes;
    DisplayListCache overhang_display_lists;
    std::int64_t interaction_preview_points = 60000;
    std::int64_t max_dxf_preview_points = 120000;
    std::int64_t preview_target_faces = mesh_preview_cache::DEFAULT_TARGET_FACES;
    std::optional<std::filesystem::path> preview_cache_dir;
    std::optional<std::int64_t> max_mesh_preview_faces;
    std::int64_t last_mesh_source_faces = 0;
    std::int64_t last_mesh_preview_faces = 0;
    std::optional<Box3> last_mesh_bounds;
    std::optional<std::vector<Point3>> last_mesh_vertex_normals;

    // ---- toolpath preview ----
    std::vector<gcode_reader::Segment> gcode_segments;
    std::optional<std::int64_t> gcode_simulation_limit;
    bool gcode_simulation_lightweight = false;
    std::int64_t simulation_bead_chunk_size = 512;
    std::optional<XYBounds> gcode_bounds;
    std::int64_t gcode_stride = 1;
    bool show_gcode_print = true;
    bool show_gcode_travel = false;
    bool show_gcode_pump = true;
    bool show_gcode_early_stop = true;
    bool show_gcode_contour_markers = true;
    std::vector<double> gcode_layers;
    std::map<double, double> gcode_display_z_by_layer;
    std::optional<std::int64_t> current_gcode_layer;
    std::optional<std::int64_t> analysis_gcode_layer;
    std::optional<gcode_layer_analysis::GCodeLayerAnalysis> gcode_analysis;
    double toolpath_bead_width_mm = 50.0;
    double toolpath_layer_height_mm = 20.0;
    std::int64_t toolpath_bead_radial_sides = 8;
    std::map<LayerBeadKey, unsigned int> gcode_bead_display_lists;
    std::map<BeadChunkKey, unsigned int> gcode_bead_chunk_lists;
    std::map<TravelChunkKey, unsigned int> gcode_travel_chunk_lists;

    // ---- island-sequence preview ----
    std::optional<double> island_sequence_height;
    std::vector<SceneIsland> island_sequence_components;

    // ---- face-to-bed pick mode ----
    bool face_to_bed_selection = false;
    std::optional<FaceToBedHover> face_to_bed_hover;

    // ---- single-model fields: copies of the active record ----
    std::optional<std::string> loaded_file;
    std::vector<Contour> contours;
    std::vector<Contour> open_paths;
    std::optional<XYBounds> model_bounds;
    Point2 model_offset;
    double user_move_x = 0.0;
    double user_move_y = 0.0;
    double user_rotation_deg = 0.0;
    double user_scale = 1.0;
    double user_scale_x = 1.0;
    double user_scale_y = 1.0;
    double user_scale_z = 1.0;
    double user_move_z = 0.0;
    double user_rotate_x_deg = 0.0;
    double user_rotate_y_deg = 0.0;
    std::int64_t total_model_points = 0;
    std::int64_t display_stride = 1;

    // ---- language, theme, messages ----
    std::string language = "ru";
    bool dark = false;
    std::string model_message;

    // ---- the in-process mesh reader ----
    SceneMeshIO& mesh_io() { return *mesh_io_; }

    // ---- life cycle ----
    void clear_scene();
    void recover_rendering(bool toolpath_only = false);
    // Timer slots of the pointer interaction.
    void finish_interaction_lod() noexcept;
    void apply_pending_zoom() noexcept;
    // Call after taking records out of `models`: the widget frees the display lists compiled from
    // them (a frame also frees what it finds orphaned, as a fallback).
    virtual void models_removed() {}

    // ---- toolpath preview ----
    // Installs a prepared preview: releases every list, fits the camera, writes the status text.
    void apply_gcode_preview(const std::string& path, std::vector<gcode_reader::Segment> segments,
                             std::optional<gcode_layer_analysis::GCodeLayerAnalysis> analysis = std::nullopt,
                             std::optional<std::string> analysis_error = std::nullopt);
    // Reads and analyses on the calling thread (120 000-movement budget); false, with the
    // load error in model_message and the old toolpath kept, when the file cannot be read.
    bool load_gcode(const std::string& path, const std::optional<json_io::Json>& analysis_options = std::nullopt);
    void clear_gcode();
    void set_gcode_simulation_limit(std::optional<double> limit);
    // The movements playback lets through; the stored list itself without a limit.
    std::span<const gcode_reader::Segment> visible_gcode_segments() const;
    void set_toolpath_bead_geometry(std::optional<double> bead_width_mm, std::optional<double> layer_height_mm);
    void set_gcode_visibility(bool show_print = true, bool show_travel = false);
    void set_gcode_detail_visibility(bool show_pump = true, bool show_early_stop = true, bool show_markers = true);
    std::optional<json_io::Json> gcode_layer_statistics(std::optional<std::int64_t> layer_index) const;
    std::optional<json_io::Json> gcode_total_statistics() const;
    std::vector<std::string> gcode_analysis_warnings() const;
    std::int64_t gcode_layer_count() const;
    void set_gcode_layer_filter(std::optional<double> layer_index);
    void set_gcode_analysis_layer(std::optional<double> layer_index);
    void set_toolpath_model_overlay(bool enabled, double opacity = 0.28);
    // Forgets the compiled toolpath lists (all, or all but the all-layer beads) and frees them
    // with the widget's context made current; never raises.
    void clear_gcode_bead_cache(bool keep_all_layers = false) noexcept;

    // ---- layer model ----
    static std::vector<double> extract_layers(const std::vector<gcode_reader::Segment>& segments);
    bool segment_visible_in_layer(const gcode_reader::Segment& seg) const;
    // The layer Z of an index, none when the index is absent or outside the layers.
    std::optional<double> layer_z_at(std::optional<std::int64_t> index) const;
    double gcode_display_z(double z) const;
    static std::optional<XYBounds> segment_bounds(const std::vector<gcode_reader::Segment>& segments);

    // ---- adding models ----
    SceneModel& add_prepared_mesh(mesh_preview_cache::PreviewMesh preview, bool make_active = true);
    // Failures end in model_message and load_error; success shows through has_model.
    void add_model_file(const std::string& path, bool make_active = true);
    // Why the last add_model_file could not read its file; none after one that could.
    std::exception_ptr load_error;
    bool has_model(const std::string& path) const;
    // Records built ahead of being shown, by path (the display meshes an open builds in its task):
    // a model the project lists comes from here without reading its file again.
    std::map<std::string, SceneModelPtr> kept_models;
    // Builds a prepared mesh's record and keeps it for restore_model without showing it.
    void keep_prepared_mesh(mesh_preview_cache::PreviewMesh preview);
    // Puts the kept record of the path back at the end of the scene, placed as it was kept; false
    // when none is kept or the path is shown already.
    bool restore_model(const std::string& path);

    // ---- selection and the active model ----
    void select_model(const std::string& path);
    void select_models(const std::vector<std::string>& paths);
    std::vector<SceneModel*> selected_models(bool include_hidden = false) const;
    std::vector<std::string> selected_model_paths_in_order() const;
    // The selected records, or the given ones when a list is passed.
    void refresh_selected_model_bounds(const std::optional<std::vector<SceneModel*>>& targets = std::nullopt);
    void set_active_model(const std::string& path);
    void clear_active_model(bool emit_signal = true);
    void sync_single_attrs_from_active();
    // The active record when it is visible.
    SceneModel* active_model() const;
    // First record with this path, visible or not.
    SceneModel* find_model(const std::string& path) const;

    // ---- list edits ----
    void remove_model(const std::string& path);
    void set_model_visible(const std::string& path, bool visible);
    void reorder_models(const std::vector<std::string>& ordered_paths);

    // ---- placement snapshots ----
    std::optional<ModelPlacementState> model_state(const std::string& path) const;
    // The uniform factor follows scale_x unless given (a project stores it apart).
    void apply_model_state(const std::string& path, const ModelPlacementState& state,
                           std::optional<double> uniform_scale = std::nullopt);
    void set_model_mirror_state(const std::string& path, bool mirror_x, bool mirror_y, bool mirror_z);
    // The automatic bed offset is the scene's own: a project does not store it. Sets it (with
    // whether the model counts as placed); nothing for a path not held here.
    void set_model_offset(const std::string& path, Point2 offset, bool auto_placed);
    // The automatic bed offset that puts the centre of the model's placed bounds, placed as
    // `placement` says, on the bed centre; none for a path not held here.
    std::optional<Point2> centred_offset(const std::string& path, const ModelPlacementState& placement) const;
    // The Z move that stands the lowest point of the mesh, placed as `placement` says, on the bed;
    // none for a drawing or a path not held here.
    std::optional<double> bed_drop_z(const std::string& path, const ModelPlacementState& placement) const;
    // Scene order; the active model alone when nothing is selected.
    std::vector<std::pair<std::string, ModelPlacementState>> selected_model_states() const;
    ModelTransformValues active_model_transform_values() const;

    // ---- group edits ----
    void set_selected_models_transform(double move_x = 0.0, double move_y = 0.0, double move_z = 0.0,
                                       double rotate_x_deg = 0.0, double rotate_y_deg = 0.0,
                                       double rotation_deg = 0.0, double scale_x = 1.0,
                                       std::optional<double> scale_y = std::nullopt,
                                       std::optional<double> scale_z = std::nullopt);
    // Each axis named ("x", "y", "z", any case) flips once; other names are passed over.
    void mirror_selected_models(const std::vector<std::string>& axes);

    // ---- the active model's transform ----
    void set_transform_tool(const std::optional<std::string>& tool);
    void set_uniform_scale_mode(bool enabled);
    void set_model_transform(double move_x = 0.0, double move_y = 0.0, double move_z = 0.0, double rotate_x_deg = 0.0,
                             double rotate_y_deg = 0.0, double rotation_deg = 0.0, double scale_x = 1.0,
                             std::optional<double> scale_y = std::nullopt,
                             std::optional<double> scale_z = std::nullopt);
    void center_model_on_bed();
    void reset_model_transform();

    // ---- workspace and display modes ----
    // Placed records keep their spot on the bed: their automatic offset follows the bed centre.
    void set_workspace(double x, double y, double z, const std::optional<std::string>& origin_mode);
    void set_workspace_mode(const std::optional<std::string>& mode);
    void set_overhang_visualization(bool enabled, double maximum_angle_deg = 45.0);

    // ---- island-sequence preview ----
    // Cuts every visible placed mesh at the height, numbers the islands in (x, y) order of their
    // centres, stores them and returns copies. A failure leaves the previous preview.
    std::vector<SceneIsland> set_island_sequence_preview(double height_mm);
    // Records with "center" or bare [x, y] pairs; unreadable entries are skipped.
    void set_island_sequence_order(const json_io::Json& components);
    void clear_island_sequence_preview();

    // ---- slicing hand-over ----
    // The slice's record of a model held here, placed as `placement` says (`uniform_scale` is the
    // stored uniform factor, none: the X factor): the placement is the caller's, the automatic bed
    // offset and the lowest placed point come from the geometry. None for a path not held here.
    std::optional<mesh_spec::MeshSpec> mesh_spec_for_slicing(const ModelPlacementState& placement,
                                                             std::optional<double> uniform_scale) const;
    std::int64_t visible_mesh_count() const;
    // Writes every visible drawing, placed on the bed, into one DXF; returns the path written.
    // RuntimeError "no_visible_2d" (in the scene's language) when there is none.
    std::string export_visible_models_dxf(const std::filesystem::path& output_path) const;

    // ---- bed drop and automatic row ----
    bool drop_model_to_bed(SceneModel& model);
    void center_all_models_on_bed_if_needed();

    // ---- bed, bounds, containment, camera ----
    BedExtents bed_extents() const;
    bool point_inside_workspace(double x, double y, double z, double eps = 1e-6) const;
    std::optional<Box3> model_world_bounds_3d(const SceneModel& model) const;
    bool model_outside_workspace(const SceneModel& model) const;
    std::optional<XYBounds> model_display_bounds(const SceneModel& model) const;
    // The same bounds of the model's geometry placed as `placement` says, the model left as it
    // is: what it shows once the placement is applied as a record. The automatic bed offset stays
    // the model's own (the placement's is not used).
    std::optional<Box3> model_world_bounds_3d(const SceneModel& model, const ModelPlacementState& placement) const;
    std::optional<XYBounds> model_display_bounds(const SceneModel& model, const ModelPlacementState& placement) const;
    void update_scene_bounds_from_models(bool refit_camera = true);
    void reset_camera();

    // ---- placement geometry ----
    Point3 display_vertex_for_model(const SceneModel& model, double x, double y, double z) const;
    Point2 display_point_for_model(const SceneModel& model, double x, double y) const;
    // A drawing's point placed as `placement` says, the automatic bed offset the model's own.
    Point2 display_point_for_model(const SceneModel& model, const ModelPlacementState& placement, double x,
                                   double y) const;
    Point2 display_point(double x, double y) const;
    Point2 model_center() const;
    void update_display_bounds();
    std::array<double, 3> bed_center() const;
    // Puts the single-model footprint at the bed centre (the single-model fields only).
    void center_single_model_on_bed();
    XYBounds combined_scene_bounds(const XYBounds& model_bounds) const;
    void auto_grid_step();
    void fit_camera_to_bounds(const XYBounds& bounds);

protected:
    // The widget's side: a repaint request, the selection_cleared signal, keyboard focus, and
    // whether OpenGL could be bound.
    virtual void request_repaint() {}
    virtual void notify_selection_cleared() {}
    virtual void take_shortcut_focus() {}
    // After an edit of the model records (added, removed, reordered, placed, shown or hidden),
    // with every record already written.
    virtual void notify_models_changed() {}
    virtual bool opengl_available() const { return false; }
    // Deletes display lists outside a frame, with the widget's context made current for the
    // call; swallows every failure.
    virtual void delete_display_lists(const std::vector<unsigned int>& names) noexcept { (void)names; }

private:
    // Writes the single-model placement into the active record and puts the centre of its
    // placed bounds on the bed centre.
    void store_centred_active();
    // After one model's placement changed: its placed bounds, the form when it is active, the
    // scene's bounds, a repaint and the models' signal.
    void placement_changed(SceneModel& model);
    void finish_add(const std::string& path, bool make_active);
    std::unique_ptr<SceneMeshIO> mesh_io_;
};

}  // namespace murvane::scene
