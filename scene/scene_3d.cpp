/*
 * Joins the scene state, the drawing unit and the pointer unit in one OpenGL widget. Input events
 * go through a guard to the pointer unit, which reaches timers, signals and repaints through the
 * overrides further down. Display lists and the multisample buffer belong to this view's context,
 * so the code that frees them first makes sure that this context is current.
 */
#include "scene/scene_3d.h"

#include <QOpenGLContext>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

#include <algorithm>
#include <tuple>

#include "gui_base/qt_support.h"
#include "scene/scene_gl.h"
#include "ui/navigation_cube.h"

namespace murvane::scene {

Scene3D::Scene3D(QWidget* parent) : QOpenGLWidget(parent) {
    set_surface_format(QSurfaceFormat::defaultFormat());
    setMinimumSize(480, 320);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, Qt sends move events only while a button is held.
    setMouseTracking(true);

    nav_cube_overlay = new ui::NavigationCubeOverlay(this, *this);

    interaction_settle_timer = new QTimer(this);
    interaction_settle_timer->setSingleShot(true);
    interaction_settle_timer->setInterval(INTERACTION_SETTLE_MS);
    connect(interaction_settle_timer, &QTimer::timeout, this,
            qt_support::guarded("Scene3D.finish_interaction_lod", [this] { finish_interaction_lod(); }));
    wheel_zoom_timer = new QTimer(this);
    wheel_zoom_timer->setSingleShot(true);
    wheel_zoom_timer->setInterval(WHEEL_ZOOM_GATHER_MS);
    connect(wheel_zoom_timer, &QTimer::timeout, this,
            qt_support::guarded("Scene3D.apply_pending_zoom", [this] { apply_pending_zoom(); }));
}

Scene3D::~Scene3D() {
    // The base class destroys the context after this object's fields are gone.
    try {
        QOpenGLContext* gl = context();
        // Cuts the context's signals to this view, so that its later destruction cannot call into
        // fields that no longer exist.
        if (gl != nullptr) disconnect(gl, nullptr, this, nullptr);
        // The buffer can be released only while its context is alive and current, so this cannot
        // wait for the base destructor.
        if (gl != nullptr && gl->isValid() && multisample_.made()) {
            makeCurrent();
            multisample_.release();
            doneCurrent();
        }
    } catch (...) {
    }
}

void Scene3D::set_surface_format(const QSurfaceFormat& format) {
    // An unset count is -1 in QSurfaceFormat; the clamp turns it into 0, so such a format asks for
    // no resting-frame samples.
    rest_samples_ = std::max(0, format.samples());
    QSurfaceFormat single = format;
    single.setSamples(-1);
    setFormat(single);
}

int Scene3D::rest_samples() const {
    if (safe_render_mode || format().samples() > 0) return 0;
    return rest_samples_;
}

void Scene3D::models_removed() {
    QOpenGLContext* gl = context();
    if (gl == nullptr || !gl->isValid() || !scene_gl::GL_AVAILABLE()) return;
    // Inside a paint the context is current already and must stay so.
    const bool current = QOpenGLContext::currentContext() == gl;
    if (!current) makeCurrent();
    // An error is caught by the guard, so doneCurrent below still runs.
    qt_support::run_guarded("Scene3D.models_removed", [this] { rendering_.release_orphaned_display_lists(); });
    if (!current) doneCurrent();
}

void Scene3D::set_standard_view(const std::string& view_name) {
    std::tie(rot_x, rot_z) = standard_view_angles(view_name);
    setFocus(Qt::ShortcutFocusReason);
    update();
    if (nav_cube_overlay != nullptr) nav_cube_overlay->update();
}

// Event handlers: no error leaves them; a press or key the view does not take goes to the base.
void Scene3D::mousePressEvent(QMouseEvent* event) {
    // Starts as true, so a press whose handler fails counts as taken and is not handed to the base
    // class as well.
    bool handled = true;
    qt_support::run_guarded("Scene3D.mousePressEvent", [&] { handled = interaction_.mouse_press(event); });
    if (handled) event->accept();
    else QOpenGLWidget::mousePressEvent(event);
}

void Scene3D::mouseMoveEvent(QMouseEvent* event) {
    qt_support::run_guarded("Scene3D.mouseMoveEvent", [&] { interaction_.mouse_move(event); });
}

void Scene3D::mouseReleaseEvent(QMouseEvent* event) {
    qt_support::run_guarded("Scene3D.mouseReleaseEvent", [&] { interaction_.mouse_release(event); });
}

void Scene3D::wheelEvent(QWheelEvent* event) {
    qt_support::run_guarded("Scene3D.wheelEvent", [&] { interaction_.wheel(event); });
}

void Scene3D::keyPressEvent(QKeyEvent* event) {
    // A failed handler leaves the key counted as taken, as for a press.
    bool handled = true;
    qt_support::run_guarded("Scene3D.keyPressEvent", [&] { handled = interaction_.key_press(event); });
    if (!handled) QOpenGLWidget::keyPressEvent(event);
}

void Scene3D::contextMenuEvent(QContextMenuEvent* event) {
    qt_support::run_guarded("Scene3D.contextMenuEvent", [&] { interaction_.context_menu(event); });
}

void Scene3D::retranslate(const QString& lang) {
    language = lang == QLatin1String("en") ? "en" : "ru";
    if (nav_cube_overlay != nullptr) nav_cube_overlay->update();
    update();
}

void Scene3D::delete_display_lists(const std::vector<unsigned int>& names) noexcept {
    // Declared outside the try block so that the context is given back even when freeing a list
    // has failed.
    bool made_current = false;
    try {
        QOpenGLContext* gl = context();
        if (gl == nullptr || !gl->isValid()) return;
        // A call made during a paint finds the context current already and must leave it so; only
        // a context taken here is given back.
        if (QOpenGLContext::currentContext() != gl) {
            makeCurrent();
            made_current = true;
        }
        QOpenGLFunctions_2_1& f = scene_gl::gl();
        for (unsigned int name : names)
            if (name != 0) f.glDeleteLists(name, 1);
    } catch (...) {
    }
    // Freeing lists must never break the interface.
    try {
        if (made_current) doneCurrent();
    } catch (...) {
    }
}

void Scene3D::request_repaint() { update(); }

void Scene3D::notify_selection_cleared() { emit selection_cleared(); }

void Scene3D::notify_models_changed() { emit model_records_changed(); }

void Scene3D::take_shortcut_focus() { setFocus(Qt::ShortcutFocusReason); }

bool Scene3D::opengl_available() const { return scene_gl::GL_AVAILABLE(); }

void Scene3D::probe_frame_pass(const char* pass) {
    if (frame_pass_probe) frame_pass_probe(pass);
}

void Scene3D::start_interaction_settle(int interval_ms) {
    // Starting a running timer restarts it, so each call pushes the return to full detail back by
    // the whole interval.
    if (interaction_settle_timer != nullptr) interaction_settle_timer->start(interval_ms);
}

void Scene3D::start_wheel_zoom_gather() {
    // A running timer is left alone, so the gathered zoom is applied a fixed time after the first
    // step. Restarting it would hold the zoom back for as long as the wheel keeps turning.
    if (wheel_zoom_timer != nullptr && !wheel_zoom_timer->isActive()) wheel_zoom_timer->start();
}

void Scene3D::notify_transform_changed(double move_x, double move_y, double move_z, double rotate_x_deg,
                                       double rotate_y_deg, double rotation_deg, double scale) {
    emit transform_changed(move_x, move_y, move_z, rotate_x_deg, rotate_y_deg, rotation_deg, scale);
}

void Scene3D::notify_context_command(ContextCommand command) {
    switch (command) {
    case ContextCommand::add_model: emit context_add_model(); break;
    case ContextCommand::select_all: emit context_select_all(); break;
    case ContextCommand::delete_selected: emit context_delete_selected(); break;
    case ContextCommand::center_model: emit context_center_model(); break;
    case ContextCommand::reset_transform: emit context_reset_transform(); break;
    }
}

}  // namespace murvane::scene
