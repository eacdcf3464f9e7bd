#pragma once
// The viewport's frame: the context hooks, the fixed order of drawing passes under their fault
// guards, the camera, the bed, grid and axes, and the workspace clip planes. The maths and the
// small per-item rules of the passes are plain functions so tests and the picking code use them
// without a context.
#include <QPoint>
#include <QOpenGLFunctions_2_1>
#include <QtGui/qopengl.h>

#include <array>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/bead_preview.h"
#include "scene/scene_state.h"
#include "scene/scene_view.h"

namespace murvane::scene {

using Rgb = std::array<double, 3>;
using Rgba = std::array<double, 4>;
// Column-major, as OpenGL stores matrices.
using Matrix4 = std::array<double, 16>;

// ---- camera and projection ----
inline constexpr double FIELD_OF_VIEW_DEG = 45.0;
inline constexpr double NEAR_PLANE = 1.0;
inline constexpr double FAR_PLANE = 200000.0;
inline constexpr double CAMERA_DISTANCE = 5.2;
// With zoom 1 the largest table dimension spans this many view units.
inline constexpr double CAMERA_SPAN = 2.15;

// T(pan_x, pan_y, -5.2) · S(zoom / max_dim · 2.15) · Rx(rot_x) · Rz(rot_z) · T(-target): the one
// definition of the view, loaded by the frame and used by picking.
Matrix4 camera_transform_matrix(double rot_x, double rot_z, double zoom, double pan_x, double pan_y,
                                const std::array<double, 3>& target, const std::array<double, 3>& table_size);
Matrix4 camera_transform_matrix(const SceneState& scene);
// The perspective of a w × h viewport (a height below 1 counts as 1), as the resize hook sets it.
Matrix4 projection_matrix(int w, int h);
Matrix4 multiply(const Matrix4& a, const Matrix4& b);
std::array<double, 4> transform(const Matrix4& m, const std::array<double, 4>& v);

// ---- level of detail ----
// Seconds of the monotonic clock, the time base of the interaction deadline.
double monotonic_seconds();
// The camera counts as moving strictly before the deadline.
inline bool interaction_lod_active(double now, double until) { return now < until; }

// ---- navigation cube overlay ----
inline constexpr int NAV_CUBE_MARGIN = 18;
QPoint nav_cube_overlay_position(int widget_width, int overlay_width);

// ---- colours ----
Rgba background_color(bool dark);
Rgb bed_color(bool dark);
Rgb grid_color(bool dark);
inline constexpr Rgb AXIS_X_COLOR{0.9, 0.12, 0.12};
inline constexpr Rgb AXIS_Y_COLOR{0.1, 0.65, 0.2};
inline constexpr Rgb AXIS_Z_COLOR{0.1, 0.35, 0.95};

// ---- bed, grid and axes ----
struct GridLines {
    std::vector<double> xs;  // lines parallel to Y
    std::vector<double> ys;  // lines parallel to X
};
// The multiples of step on the bed, anchored at the machine origin (a multiple up to 0.001 mm past
// the far edge still counts).
GridLines grid_lines(const BedExtents& bed, double step);

struct AxisLengths {
    double axis_len = 0.0;  // X and Y
    double z_len = 0.0;
};
AxisLengths axis_lengths(const std::array<double, 3>& table_size);

// ---- workspace clip planes ----
using PlaneEquation = std::array<double, 4>;
// Keep x ≥ xmin, x ≤ xmax, y ≥ ymin, y ≤ ymax, z ≥ 0, z ≤ zmax, in that order.
std::array<PlaneEquation, 6> workspace_clip_plane_equations(const BedExtents& bed, double zmax);

// ---- rules shared by the drawing passes ----
// Geometry outside the printer volume: each component max(0.025, c × 0.42 dark / 0.48 light).
Rgb outside_darkened(const Rgb& color, bool dark);
// A face is bad when one of its indices is negative or not below the vertex count.
bool face_index_bad(const MeshFace& face, std::size_t vertex_count);
// The three corners of a good face, in index order; none for a bad one.
std::optional<std::array<Point3, 3>> face_corners(const MeshFace& face, const std::vector<Point3>& vertices);
// The first model in scene order with this path.
SceneModel* model_by_path(const std::vector<SceneModelPtr>& models, const std::string& path);
// Each component min(1.0, c × s).
Rgb shade_clamp(const Rgb& color, double s);
// The rectangle of every point of every path of the cut's islands; none without a point.
std::optional<XYBounds> island_cut_extents(const std::vector<SceneIsland>& islands);
// The rectangle enclosing the footprints of the models that have one; none when none has.
std::optional<XYBounds> selection_footprint(const std::vector<SceneModel*>& models);

// ---- model passes: colours, budgets, normals ----
// Lit meshes: selection colour or the theme's model colour.
Rgb lit_model_color(bool dark, bool selected);
// Safe-mode meshes: one selection colour for both themes.
Rgb safe_model_color(bool dark, bool selected);

// Triangles per model and pass in safe mode: settled view, and while the view moves.
inline constexpr std::int64_t SAFE_SETTLED_TRIANGLES = 12000;
inline constexpr std::int64_t SAFE_INTERACTION_TRIANGLES = 4500;
// While the view moves, bigger meshes are drawn as their point cloud.
inline constexpr std::int64_t SAFE_POINT_PROXY_FACES = 24000;
inline constexpr std::int64_t POINT_PROXY_MIN_POINTS = 8000;

// max(1, ceil(count / target)).
std::int64_t budget_stride(std::int64_t count, std::int64_t target);
// How many of `count` items a stride keeps (indices 0, stride, 2 stride, ...).
std::int64_t strided_count(std::int64_t count, std::int64_t stride);
std::int64_t safe_face_stride(std::int64_t face_count, bool interaction_lod);
bool safe_uses_point_proxy(std::int64_t face_count, bool interaction_lod);
// Point budget max(8000, preview_points) for the point cloud.
std::int64_t point_proxy_stride(std::int64_t point_count, std::int64_t preview_points);

// (b − a) × (c − a), normalised; (0, 0, 1) when its length is at most 1e-12.
Point3 unit_face_normal(const Point3& a, const Point3& b, const Point3& c);
// Flat shade of a safe-mode triangle: 0.62 + 0.28 · |(0.35, −0.45, 0.82) · n|.
double safe_shade(const Point3& normal);

enum class NormalSource { corner, vertex, face };
// Nine corner numbers per face win, then one normal per vertex, then the face's own normal.
NormalSource lit_normal_source(std::size_t vertex_count, std::size_t face_count, std::size_t vertex_normal_count,
                               std::size_t corner_count);

// Whether a mesh is closed and wound outwards: no face repeats a corner, each directed edge
// appears once and its reverse once, and the enclosed volume is positive. Seen from outside such
// a mesh, every back face lies behind a front face.
bool closed_outward_mesh(const std::vector<Point3>& vertices, const std::vector<MeshFace>& faces);
// Whether all of a box lies in front of the near plane of the view `model_view` (model to eye
// coordinates), so the eye is outside it and the near plane cuts nothing of it.
bool box_before_near_plane(const Matrix4& model_view, const Box3& box);

// Display-list keys of the lit geometry and of the point cloud (at this stride).
DisplayListKey lit_geometry_key(const SceneModel& model);
DisplayListKey point_proxy_key(const SceneModel& model, std::int64_t stride);
// Takes out of `cache` the lists compiled from records no longer in `models` and returns their
// names; lists no record owns stay.
std::vector<unsigned int> take_orphaned_lists(DisplayListCache& cache, const std::vector<SceneModelPtr>& models);

// ---- planar drawings and origin marker ----
struct LineStyle {
    Rgb color;
    double width = 1.0;
};
LineStyle contour_style(bool dark, bool selected);
LineStyle open_path_style(bool dark);
Rgb origin_marker_color(bool dark);
// max(20, 0.012 × the smaller bed side).
double origin_marker_radius(const std::array<double, 3>& table_size);
inline constexpr int ORIGIN_MARKER_VERTICES = 32;
// Every stride-th point from the first, plus the last unless an equal point was taken; the list
// itself with stride 1 or at most 3 points.
std::vector<Point2> sample_points(const std::vector<Point2>& pts, std::int64_t stride);
bool same_point(const Point2& a, const Point2& b, double eps = 1e-6);
// The segments one path draws as placed: consecutive pairs, closed with the last-to-first pair.
// A closed path's repeated end point is dropped first; fewer than 2 points draw nothing.
std::vector<std::array<Point2, 2>> path_segments(std::vector<Point2> points, bool closed);

// Compiles one display list holding one primitive of `mode` that `body` sends. Returns 0 when no
// name could be had. When `body` or the compile fails, the primitive is closed, the list ended
// and deleted, and the failure goes on to the caller, so later calls are executed, not compiled.
GLuint compile_display_list(QOpenGLFunctions_2_1& f, GLenum mode, const std::function<void()>& body);
// The same for a body that opens and closes its own primitives.
GLuint compile_display_list(QOpenGLFunctions_2_1& f, const std::function<void()>& body);

// ---- overlays: transform gizmo, overhang map, face-to-bed highlight, island preview ----
// Bed millimetres per logical pixel of a w × h view: the largest table side / max(320, smaller
// side) / max(0.25, zoom) × 0.75.
double world_per_pixel(const std::array<double, 3>& table_size, int width, int height, double zoom);

// The models the gizmo stands for: the visible selection, else the active model alone.
std::vector<SceneModel*> gizmo_selection(const SceneState& scene);
// The scaled height of a mesh in its own Z direction (0 without mesh bounds).
double gizmo_model_height(const SceneModel& model);
// Centre of the rectangle enclosing the selection's footprints, at the highest of
// move_z + max(65, h / 2); none without a footprint.
std::optional<Point3> active_model_gizmo_center(const SceneState& scene);
struct GizmoDimensions {
    double length = 0.0;  // arm length (the Z arm is 0.9 of it)
    double head = 0.0;    // arrow-head length, base of the square size
    double radius = 0.0;  // ring radius
};
// Never below 150 screen pixels at this pixel scale.
GizmoDimensions gizmo_dimensions(const SceneState& scene, double world_per_px);

inline constexpr Rgb GIZMO_X_COLOR{0.96, 0.2, 0.18};
inline constexpr Rgb GIZMO_Y_COLOR{0.18, 0.82, 0.26};
inline constexpr Rgb GIZMO_Z_COLOR{0.18, 0.46, 1.0};
inline constexpr Rgb GIZMO_CENTRE_COLOR{0.2, 0.85, 0.92};
inline constexpr int GIZMO_RING_VERTICES = 128;

// The permitted overhang angle limited to 1..89 degrees.
double overhang_map_angle(double maximum_angle_deg);
// The key of a model's overhang list: counts, the angle to 3 decimals, the signed scales to 7
// and the rotations to 5 decimals. The translation is applied when the list is replayed.
DisplayListKey overhang_map_key(const SceneModel& model, double angle);
// The Z component of the outward unit normal of a placed face (1.0 for a face of no area).
// A placement with an odd number of negative scales turns the corners the other way round, so
// the cross product is negated there.
double placed_face_normal_z(const PlacementTransform& placement, const Point3& a, const Point3& b, const Point3& c);
// Takes out of `cache` the other lists of the record that owns `key` (its earlier angles,
// scales and rotations) and returns their names.
std::vector<unsigned int> take_superseded_lists(DisplayListCache& cache, const DisplayListKey& key);

inline constexpr Rgba FACE_TO_BED_FILL{0.1, 0.72, 1.0, 0.58};
inline constexpr Rgba FACE_TO_BED_OUTLINE{0.02, 0.32, 0.62, 1.0};
// The hovered triangle placed on the bed, while the pick mode is on; none when there is no hover
// or it does not fit its model.
std::optional<std::array<Point3, 3>> face_to_bed_triangle(const SceneState& scene);

inline constexpr Rgba ISLAND_PLANE_COLOR{0.2, 0.64, 0.98, 0.12};
// The palette colour of the island at this 1-based position (repeats after eight).
Rgb island_palette_color(std::size_t position);
// The plane's rectangle: the cut's points (the bed without any) grown by the margin
// max(25, min(180, 0.06 × the larger side)).
XYBounds island_preview_frame(const SceneState& scene);
// max(14, min(55, 0.025 × the larger side of the grown frame)).
double island_label_size(const XYBounds& frame);
using Segment3 = std::array<Point3, 2>;
// The strokes of a seven-segment label, one group per character (empty for a character that
// lights nothing); cells of side `size` from x − (n − 1) · 0.62 · size, 1.25 · size apart.
std::vector<std::vector<Segment3>> island_number_strokes(const std::string& text, double x, double y, double z,
                                                         double size);

// ---- toolpath preview ----
// The calls of the toolpath renderer that make geometry and display lists. The context's own
// forwards to OpenGL; tests count through a recording one, without a context.
class ToolpathGl {
public:
    virtual ~ToolpathGl() = default;
    virtual void begin(GLenum mode) = 0;
    virtual void end() = 0;
    virtual void normal(double x, double y, double z) = 0;
    virtual void vertex(double x, double y, double z) = 0;
    // A list holding what `body` sends, or 0 when no name could be had (body not run). A body
    // that fails leaves no list behind, and the failure goes on.
    virtual GLuint compile(const std::function<void()>& body) = 0;
    virtual void call_list(GLuint name) = 0;
};

class ContextToolpathGl final : public ToolpathGl {
public:
    explicit ContextToolpathGl(QOpenGLFunctions_2_1& f) : f_(f) {}
    void begin(GLenum mode) override { f_.glBegin(mode); }
    void end() override { f_.glEnd(); }
    void normal(double x, double y, double z) override {
        f_.glNormal3f(static_cast<GLfloat>(x), static_cast<GLfloat>(y), static_cast<GLfloat>(z));
    }
    void vertex(double x, double y, double z) override {
        f_.glVertex3f(static_cast<GLfloat>(x), static_cast<GLfloat>(y), static_cast<GLfloat>(z));
    }
    GLuint compile(const std::function<void()>& body) override { return compile_display_list(f_, body); }
    void call_list(GLuint name) override { f_.glCallList(name); }

private:
    QOpenGLFunctions_2_1& f_;
};

// glBegin/glEnd on a ToolpathGl: the end runs however the batch is left.
class ToolpathBatch {
public:
    ToolpathBatch(ToolpathGl& gl, GLenum mode) : gl_(gl) { gl_.begin(mode); }
    ~ToolpathBatch() { gl_.end(); }
    ToolpathBatch(const ToolpathBatch&) = delete;
    ToolpathBatch& operator=(const ToolpathBatch&) = delete;

private:
    ToolpathGl& gl_;
};

inline constexpr std::int64_t TRAVEL_CHUNK_SIZE = 1024;
inline constexpr std::int64_t MIN_BEAD_CHUNK_SIZE = 128;
inline constexpr double TRAVEL_LIFT_MM = 1.15;
// While the camera moves, an all-layer preview of at least this many movements draws the centre
// lines of its beads, unlit, instead of the tubes; with at most about this many points.
inline constexpr std::int64_t MOTION_LINES_MIN_SEGMENTS = 20000;
inline constexpr std::int64_t MOTION_LINE_POINTS = 200000;
// The `sides` of a bead chunk key whose list holds those lines.
inline constexpr std::int64_t MOTION_LINE_SIDES = 0;

Rgb toolpath_bead_color(bool dark);
Rgba toolpath_travel_color(bool dark);

bool toolpath_same_point(const bead_preview::Point3& a, const bead_preview::Point3& b,
                         double tolerance = bead_preview::SAME_POINT_TOLERANCE);
// 6 sides up to 35 000 movements, 5 up to 85 000, 4 above.
std::int64_t toolpath_bead_sides_for_count(std::int64_t segment_count);
// The scene's bead size, floored at 0.1 mm.
double toolpath_bead_width(const SceneState& scene);
double toolpath_bead_height(const SceneState& scene);
std::vector<bead_preview::Polyline> visible_print_polylines(const SceneState& scene);
bead_preview::BeadRingSweep bead_polyline_rings(const std::vector<bead_preview::Point3>& points, double width,
                                                double height, double sides);
// The detailed bead mesh of the shown layer.
void emit_toolpath_bead_mesh(const SceneState& scene, ToolpathGl& gl);
// Lit tubes of the printing movements in [start, end), regrouped into connected polylines.
void emit_bead_segment_range(const SceneState& scene, ToolpathGl& gl, std::int64_t start, std::int64_t end,
                             std::int64_t sides);
// Every `stride`-th point (and the last) of each printing polyline in [start, end), as line strips.
void emit_motion_line_range(const SceneState& scene, ToolpathGl& gl, std::int64_t start, std::int64_t end,
                            std::int64_t stride);
std::int64_t motion_line_stride(std::int64_t segment_count);
// The visible travel movements in [start, end) as one line batch, lifted 1.15 mm.
void emit_travel_segment_range(const SceneState& scene, ToolpathGl& gl, std::int64_t start, std::int64_t end);

BeadChunkKey bead_chunk_key(const SceneState& scene, std::int64_t start, std::int64_t end, std::int64_t sides);
LayerBeadKey layer_bead_key(const SceneState& scene);
// An absent limit is the segment count; the result lies in [0, segment count].
std::int64_t normalized_toolpath_limit(std::optional<std::int64_t> limit, std::int64_t segment_count);
std::int64_t bead_chunk_size(const SceneState& scene);

// Chunks of `chunk` movements from 0 below `limit`: a complete chunk is compiled once under its
// key and replayed; the chunk the limit cuts is emitted live, as is a chunk that got no name.
template <class Key, class KeyFn, class EmitFn>
void draw_list_chunks(ToolpathGl& gl, std::map<Key, unsigned int>& lists, std::int64_t segment_count,
                      std::int64_t limit, std::int64_t chunk, KeyFn&& key_of, EmitFn&& emit_range) {
    for (std::int64_t start = 0; start < limit; start += chunk) {
        const std::int64_t fixed_end = std::min(segment_count, start + chunk);
        const std::int64_t visible_end = std::min(limit, fixed_end);
        if (visible_end != fixed_end) {
            emit_range(start, visible_end);
            continue;
        }
        const Key key = key_of(start, fixed_end);
        GLuint name = 0;
        if (const auto it = lists.find(key); it != lists.end()) name = it->second;
        if (name == 0) {
            name = gl.compile([&] { emit_range(start, fixed_end); });
            if (name != 0) lists.emplace(key, name);
        }
        if (name != 0) gl.call_list(name);
        else emit_range(start, fixed_end);
    }
}

// The list-drawing steps of the toolpath passes, without any GL state of their own.
void draw_bead_chunks(SceneState& scene, ToolpathGl& gl, std::optional<std::int64_t> limit);
void draw_layer_bead_mesh(SceneState& scene, ToolpathGl& gl);
void draw_travel_chunks(SceneState& scene, ToolpathGl& gl, std::optional<std::int64_t> limit);
void draw_motion_line_chunks(SceneState& scene, ToolpathGl& gl);

// The frame of the scene widget. Keeps nothing of its own: all state is the scene's.
class SceneRendering {
public:
    SceneRendering(SceneState& scene, SceneView& view) : s(scene), view_(view) {}

    // Context hooks; none lets an exception out.
    void initializeGL() noexcept;
    void resizeGL(int w, int h) noexcept;
    void paintGL() noexcept;

    void reset_frame_gl_state();
    void apply_background();
    // Multiplies the camera transform onto the current matrix.
    void setup_camera_transform();

    void draw_bed();
    void draw_grid();
    void draw_axes();

    // Loads the six plane equations (all left disabled) and returns their identifiers, or nothing
    // without clip-plane support.
    std::vector<GLenum> configure_workspace_clip_planes();
    static void set_clip_planes_enabled(const std::vector<GLenum>& planes, bool enabled);

    void draw_origin_marker();
    void draw_dxf_model();
    // Lit meshes from display lists; hands over to the safe drawing in safe mode.
    void draw_mesh_models(bool interaction_lod = false);
    void draw_mesh_models_safe(bool interaction_lod = false);
    // The point cloud of a big mesh while the view moves; false when it has none to draw.
    bool draw_mesh_interaction_points(const SceneModel& model, const Rgb& color);

    // Overlays over the models.
    void draw_island_sequence_preview();
    static void draw_island_sequence_number(const std::string& text, double x, double y, double z, double size,
                                            const Rgb& color);
    void draw_overhang_map();
    void draw_face_to_bed_highlight();
    std::optional<Point3> active_model_gizmo_center() const;
    GizmoDimensions gizmo_dimensions() const;
    void draw_transform_gizmo();
    void draw_gcode_toolpath();

    // Toolpath passes: lights and bead colour, the static beads, the playback path with its
    // head marker, the travel moves.
    void setup_toolpath_bead_render_state();
    void draw_cached_bead_chunks(std::optional<std::int64_t> limit = std::nullopt);
    void draw_print_beads();
    void draw_simulation_print_path();
    void draw_cached_travel_moves(std::optional<std::int64_t> limit = std::nullopt);

    // The names of compiled display lists mean nothing in the next context.
    void drop_display_lists();
    // Deletes the lists of records that left the scene; the context must be current.
    void release_orphaned_display_lists();
    // The box of the lit geometry under `key` in its list's coordinates when it is a closed mesh
    // wound outwards, else none; worked out once.
    const std::optional<Box3>& closed_outward(const DisplayListKey& key, const SceneModel& model);

private:
    void paint_frame();
    void base_block(bool interaction_lod);
    void toolpath_block();
    template <class Fn>
    void run_pass(const char* name, Fn&& pass);

    SceneState& s;
    SceneView& view_;
};

}  // namespace murvane::scene
