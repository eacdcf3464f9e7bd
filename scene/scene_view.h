#pragma once
// The widget side of the 3D view, as the drawing and the pointer units see it: size, repaint,
// cursor and focus, the GL context and the view's own sample buffer, the timers they start and
// the signals they fire. `Scene3D` implements it; the units take it beside the `SceneState`
// they work on, so neither needs the widget class itself.
#include <Qt>
#include <QString>

#include <string>

class QOpenGLContext;
class QWidget;

namespace murvane::scene {

class MultisampleTarget;

// The commands of the view's context menu, one signal each on the widget.
enum class ContextCommand { add_model, select_all, delete_selected, center_model, reset_transform };

class SceneView {
public:
    virtual ~SceneView() = default;

    // ---- the widget ----
    // Logical pixels, and device pixels per logical pixel.
    virtual int view_width() const = 0;
    virtual int view_height() const = 0;
    virtual double view_pixel_ratio() const = 0;
    // Schedules a repaint.
    virtual void update_view() = 0;
    virtual void set_view_cursor(Qt::CursorShape shape) = 0;
    virtual void unset_view_cursor() = 0;
    virtual void focus_view(Qt::FocusReason reason) = 0;
    virtual void track_pointer() = 0;
    // Parent of the view's popups, and the context object of connections made for the view.
    virtual QWidget* view_widget() = 0;
    // The overlay kept at the view's top right; none when the view has none.
    virtual QWidget* nav_cube_widget() const = 0;
    // Replaces both camera angles with those of a standard view and repaints.
    virtual void set_standard_view(const std::string& view_name) = 0;

    // ---- OpenGL ----
    virtual QOpenGLContext* view_context() const = 0;
    virtual MultisampleTarget& multisample_target() = 0;
    // Samples of a resting frame drawn through the view's own buffer (0: none).
    virtual int rest_samples() const = 0;
    // Called with each drawing pass's name just before it runs; may throw to fail the pass.
    virtual void probe_frame_pass(const char* pass) = 0;

    // ---- timers ----
    // Ends the low-detail drawing after `interval_ms` without a further move.
    virtual void start_interaction_settle(int interval_ms) = 0;
    // Starts gathering wheel steps unless a gather is running.
    virtual void start_wheel_zoom_gather() = 0;

    // ---- signals ----
    virtual void notify_transform_changed(double move_x, double move_y, double move_z, double rotate_x_deg,
                                          double rotate_y_deg, double rotation_deg, double scale) = 0;
    virtual void notify_model_selected(const QString& path) = 0;
    virtual void notify_context_command(ContextCommand command) = 0;
};

}  // namespace murvane::scene
