#pragma once
// Pointer and keyboard interaction with the 3D view: screen projection and hit tests, picking of
// faces, models and the bed, gizmo handles and drags, face-to-bed placement, orbit, pan, wheel
// zoom, keys, the context menu, the standard views and the in-view cube area.
//
// Everything that needs no widget is a plain function over the scene state and a `Projector`, so
// tests drive it with matrices of their own; `SceneInteraction` is the widget's unit that builds
// the projector from the camera and turns events into calls.
#include <QPointF>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "scene/scene_rendering.h"
#include "scene/scene_state.h"
#include "scene/scene_view.h"

class QAction;
class QContextMenuEvent;
class QKeyEvent;
class QMenu;
class QMouseEvent;
class QWheelEvent;
class QWidget;

namespace murvane::scene {

// ---- projection ----
// Logical widget pixels, y downwards; depth 0 at the near plane, 1 at the far plane.
struct ScreenPoint {
    double x = 0.0;
    double y = 0.0;
    double depth = 0.0;
};
struct ViewportRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;  // device pixels
};
// Window coordinates (device pixels, origin bottom-left) to widget coordinates.
ScreenPoint window_to_logical(double sx, double sy, double sz, int viewport_height, double dpr);
// The projection GL would do with these matrices and viewport; none for a point in the plane of
// the eye (w exactly 0).
std::optional<ScreenPoint> project_point(const Matrix4& modelview, const Matrix4& projection, const ViewportRect& vp,
                                         double dpr, double x, double y, double z);
using Projector = std::function<std::optional<ScreenPoint>(double x, double y, double z)>;
// The camera of the scene as a widget of width × height logical pixels at this pixel ratio sees
// it. Matrices are worked out once per projector, not per point.
Projector camera_projector(const SceneState& scene, int width, int height, double dpr);

// ---- hit-test primitives ----
double screen_line_distance(double px, double py, double ax, double ay, double bx, double by);
bool point_in_screen_triangle(double px, double py, const Point2& a, const Point2& b, const Point2& c,
                              double margin = 2.5);
// Even-odd rule; the list is taken as closed.
bool point_in_polygon_2d(double px, double py, const std::vector<Point2>& poly);

// ---- picking ----
struct FacePick {
    SceneModel* model = nullptr;
    std::int64_t face_index = 0;
    std::array<std::int64_t, 3> vertices{};
};
// The nearest face of the visible active mesh under the cursor (every stride-th face above
// 180 000 faces).
std::optional<FacePick> pick_face_at(const SceneState& scene, const Projector& project, double px, double py);
bool model_hit_test(const SceneState& scene, const SceneModel* model, const Projector& project, double px, double py,
                    double hit_radius = 14.0);
// The models tried after the active one: last to first, the active record itself left out.
std::vector<SceneModel*> pick_order(const std::vector<SceneModelPtr>& models, const SceneModel* active);
std::optional<std::string> pick_model_at(const SceneState& scene, const Projector& project, double px, double py);
bool pick_printer_bed(const SceneState& scene, const Projector& project, double px, double py);
// The selected path met first walking the models from the end.
std::optional<std::string> last_selected_path(const std::vector<SceneModelPtr>& models,
                                              const std::set<std::string>& selected);

// ---- transform gizmo ----
std::optional<std::string> pick_gizmo_handle(const SceneState& scene, const Projector& project, double world_per_px,
                                             double px, double py);
double screen_axis_component(const SceneState& scene, const Projector& project, double world_per_px,
                             const std::string& axis, double dx, double dy);
double screen_rotation_component(const SceneState& scene, const Projector& project, double world_per_px,
                                 const std::string& axis, double dx, double dy);
// max(0.05, 1 + (dx − dy) × 0.004): right or up enlarges.
double scale_event_factor(double dx, double dy);
inline constexpr double TRANSFORM_EMIT_INTERVAL = 0.03;
// Applies one drag step to the selected models (hidden ones too). Returns true when
// transform_changed is due now (at most once per 0.03 s of `now`); false also when nothing was
// done (no active model or no drag).
bool apply_gizmo_drag(SceneState& scene, const Projector& project, double world_per_px, double dx, double dy,
                      double now, bool* changed = nullptr);

// ---- face-to-bed placement ----
using Matrix3 = std::array<std::array<double, 3>, 3>;
// Rz · Ry · Rx, degrees.
Matrix3 rotation_matrix_xyz(double rx, double ry, double rz);
Matrix3 multiply3(const Matrix3& a, const Matrix3& b);
// The rotation angles (x, y, z degrees) that lay the face a, b, c of a model placed with these
// angles and signed scales flat on the bed; the angles unchanged when it already faces down;
// none for a face of no area. The normal takes the inverse scales before the rotation, so a
// mirrored or stretched model turns the face that is drawn.
std::optional<std::array<double, 3>> face_to_bed_angles(const Point3& a, const Point3& b, const Point3& c,
                                                        const std::array<double, 3>& angles_deg,
                                                        const std::array<double, 3>& signed_scales);
// Turns and drops the active model; true when it was placed.
bool place_clicked_face_on_bed(SceneState& scene, const Projector& project, double px, double py);

// ---- navigation ----
// Angles beyond ±360 keep their remainder (sign of the angle).
double wrap_orbit_angle(double angle);
// Eye units per pixel of a pan at this zoom.
double pan_factor(double zoom);
// Settle timer interval for a level-of-detail window of `duration` seconds.
int settle_interval_ms(double duration);
struct NavCubeRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const NavCubeRect&, const NavCubeRect&) = default;
};
NavCubeRect nav_cube_rect(int widget_width);
bool point_in_nav_cube(int widget_width, double x, double y);
// The view a click without drag at (x, y) in the area picks.
std::string nav_cube_click_view(const NavCubeRect& rect, double x, double y);
// (rot_x, rot_z) of a standard view; any unknown name gives "iso".
std::pair<double, double> standard_view_angles(const std::string& view_name);

// ---- context menu ----
struct ContextMenu {
    QMenu* menu = nullptr;  // owned by the parent widget
    QAction* add_model = nullptr;
    QAction* select_all = nullptr;
    QAction* delete_selected = nullptr;
    QAction* center_model = nullptr;
    QAction* reset_transform = nullptr;
    QMenu* view_menu = nullptr;
    std::vector<std::pair<QAction*, std::string>> views;
};
// Russian labels only for exactly "ru".
ContextMenu build_context_menu(QWidget* parent, const std::string& language, bool has_active_model);

// ---- the widget's unit ----
class SceneInteraction {
public:
    SceneInteraction(SceneState& scene, SceneView& view) : s_(scene), view_(view) {}

    std::optional<ScreenPoint> project_world_to_screen_depth(double x, double y, double z) const;
    std::optional<QPointF> project_world_to_screen(double x, double y, double z) const;
    double world_per_pixel() const;
    Projector projector() const;

    std::optional<FacePick> pick_face_at(const QPointF& pos) const;
    std::optional<std::string> pick_model_at(const QPointF& pos) const;
    bool pick_printer_bed(const QPointF& pos) const;
    std::optional<std::string> pick_gizmo_handle(const QPointF& pos) const;
    void apply_gizmo_drag(double dx, double dy);

    void start_face_to_bed_selection();
    bool place_clicked_face_on_bed(const QPointF& pos);

    void begin_interaction_lod(double duration = 0.22);

    // Each returns false when the base widget's handler should run.
    bool mouse_press(QMouseEvent* event);
    void mouse_move(QMouseEvent* event);
    void mouse_release(QMouseEvent* event);
    void wheel(QWheelEvent* event);
    bool key_press(QKeyEvent* event);
    void context_menu(QContextMenuEvent* event);
    // Emits the signal of a chosen menu action (or sets a view); nothing for none.
    void act_on_menu_choice(const ContextMenu& menu, QAction* chosen);

    // The seven placement values of the active model (else of `fallback`; zeros for neither).
    void emit_transform_changed(const SceneModel* fallback = nullptr);

private:
    SceneState& s_;
    SceneView& view_;
};

}  // namespace murvane::scene
