#pragma once
// The viewport's frame: the context hooks, the fixed order of drawing passes under their fault
// guards, the camera, the bed, grid and axes, and the workspace clip planes. The maths and the
// small per-item rules of the passes are plain functions so tests and the picking code use them
// without a context.
#include <QPoint>
#include <QtGui/qopengl.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qt_ui/scene_state.h"

namespace murvane::scene {

class Scene3D;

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

// The frame of the scene widget. Keeps nothing of its own: all state is the scene's.
class SceneRendering {
public:
    explicit SceneRendering(Scene3D& scene) : s(scene) {}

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

    // Passes drawn by other parts of the viewport; until they land these draw nothing.
    void draw_origin_marker();
    void draw_dxf_model();
    void draw_mesh_models(bool interaction_lod = false);
    void draw_island_sequence_preview();
    void draw_overhang_map();
    void draw_face_to_bed_highlight();
    void draw_transform_gizmo();
    void draw_gcode_toolpath();

    // The names of compiled display lists mean nothing in the next context.
    void drop_display_lists();

private:
    void paint_frame();
    void base_block();
    void toolpath_block();
    template <class Fn>
    void run_pass(const char* name, Fn&& pass);

    Scene3D& s;
};

}  // namespace murvane::scene
