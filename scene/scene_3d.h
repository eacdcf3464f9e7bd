#pragma once
// The 3D view of the desktop program: an OpenGL widget that carries the scene state. Drawing,
// pointer handling and the toolpath preview are units of their own that work on these fields and
// reach the widget through its SceneView side.
#include <QOpenGLWidget>
#include <QString>
#include <QSurfaceFormat>

#include <functional>
#include <string>
#include <utility>

#include "scene/scene_interaction.h"
#include "scene/scene_multisample.h"
#include "scene/scene_rendering.h"
#include "scene/scene_state.h"
#include "scene/scene_view.h"
#include "ui/camera_orientation.h"

class QTimer;

namespace murvane::scene {

// The pause after the last camera move before the full detail is drawn again.
inline constexpr int INTERACTION_SETTLE_MS = 260;
// Wheel steps within this time are applied as one zoom.
inline constexpr int WHEEL_ZOOM_GATHER_MS = 32;

class Scene3D : public QOpenGLWidget, public SceneState, public SceneView, public ui::CameraOrientation {
    Q_OBJECT

public:
    // Created without a parent: the main window places it in its layout.
    explicit Scene3D(QWidget* parent = nullptr);
    ~Scene3D() override;

    // Navigation cube overlay, a child of the view.
    QWidget* nav_cube_overlay = nullptr;
    // Ends the low-detail drawing once the camera stops moving.
    QTimer* interaction_settle_timer = nullptr;
    // Batches wheel steps into one zoom change.
    QTimer* wheel_zoom_timer = nullptr;
    // Called with each drawing pass's name just before the pass runs; tests record the frame's
    // order through it and make a pass fail by throwing.
    std::function<void(const char* pass)> frame_pass_probe;

    // The surface to draw on, set before the view is shown. Its samples are drawn by the view
    // itself (see MultisampleTarget): the widget gets the same format with one sample. Built
    // with the application's default format.
    void set_surface_format(const QSurfaceFormat& format);
    // Samples of a resting frame drawn through the view's own buffer: none in safe mode, or when
    // the widget was given a multisampled format directly and resolves its samples itself.
    int rest_samples() const override;
    MultisampleTarget& multisample_target() override { return multisample_; }

    SceneRendering& rendering() { return rendering_; }
    SceneInteraction& interaction() { return interaction_; }

    // One of "top", "bottom", "front", "back", "right", "left", "iso"; any other name gives "iso".
    // Replaces both camera angles, takes the focus and repaints the view and the cube.
    void set_standard_view(const std::string& view_name) override;
    // "en" for exactly "en", Russian otherwise; the cube's labels follow.
    void retranslate(const QString& lang);

    // Frees the display lists of records that left the scene, with this view's context current.
    void models_removed() override;

    // The camera as the navigation cube turns it.
    std::pair<double, double> camera_angles() const override { return {rot_x, rot_z}; }
    void set_camera_angles(double new_rot_x, double new_rot_z) override {
        rot_x = new_rot_x;
        rot_z = new_rot_z;
    }
    void take_view_focus() override { setFocus(Qt::ShortcutFocusReason); }
    void repaint_view() override { update(); }
    const std::string& view_language() const override { return language; }
    // Emits model_records_changed; for an edit of the records made without the scene's methods.
    void notify_models_changed() override;

signals:
    void transform_changed(double move_x, double move_y, double move_z, double rotate_x_deg, double rotate_y_deg,
                           double rotation_deg, double scale);
    void selection_cleared();
    // The records the scene draws changed (added, removed, placed, shown or hidden).
    void model_records_changed();
    void model_selected(const QString& path);
    void context_add_model();
    void context_delete_selected();
    void context_select_all();
    void context_center_model();
    void context_reset_transform();

protected:
    void initializeGL() override { rendering_.initializeGL(); }
    void resizeGL(int w, int h) override { rendering_.resizeGL(w, h); }
    void paintGL() override { rendering_.paintGL(); }

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

    void request_repaint() override;
    void notify_selection_cleared() override;
    void take_shortcut_focus() override;
    bool opengl_available() const override;
    void delete_display_lists(const std::vector<unsigned int>& names) noexcept override;

    // The view's side for the drawing and pointer units.
    int view_width() const override { return width(); }
    int view_height() const override { return height(); }
    double view_pixel_ratio() const override { return devicePixelRatioF(); }
    void update_view() override { update(); }
    void set_view_cursor(Qt::CursorShape shape) override { setCursor(shape); }
    void unset_view_cursor() override { unsetCursor(); }
    void focus_view(Qt::FocusReason reason) override { setFocus(reason); }
    void track_pointer() override { setMouseTracking(true); }
    QWidget* view_widget() override { return this; }
    QWidget* nav_cube_widget() const override { return nav_cube_overlay; }
    QOpenGLContext* view_context() const override { return context(); }
    void probe_frame_pass(const char* pass) override;
    void start_interaction_settle(int interval_ms) override;
    void start_wheel_zoom_gather() override;
    void notify_transform_changed(double move_x, double move_y, double move_z, double rotate_x_deg,
                                  double rotate_y_deg, double rotation_deg, double scale) override;
    void notify_model_selected(const QString& path) override { emit model_selected(path); }
    void notify_context_command(ContextCommand command) override;

private:
    int rest_samples_ = 0;
    MultisampleTarget multisample_;
    SceneRendering rendering_{*this, *this};
    SceneInteraction interaction_{*this, *this};
};

}  // namespace murvane::scene
