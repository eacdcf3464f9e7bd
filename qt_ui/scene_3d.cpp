#include "qt_ui/scene_3d.h"

#include <QCursor>
#include <QOpenGLContext>
#include <QTimer>

#include "qt_ui/qt_support.h"
#include "qt_ui/scene_gl.h"

namespace murvane::scene {

Scene3D::Scene3D(QWidget* parent) : QOpenGLWidget(parent) {
    setMinimumSize(480, 320);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);

    nav_cube_overlay = new QWidget(this);
    nav_cube_overlay->setObjectName(QStringLiteral("NavigationCubeOverlay"));
    nav_cube_overlay->setFixedSize(168, 168);
    nav_cube_overlay->setMouseTracking(true);
    nav_cube_overlay->setCursor(QCursor(Qt::OpenHandCursor));
    nav_cube_overlay->setAttribute(Qt::WA_TranslucentBackground);
    nav_cube_overlay->show();
    nav_cube_overlay->raise();

    interaction_settle_timer = new QTimer(this);
    interaction_settle_timer->setSingleShot(true);
    interaction_settle_timer->setInterval(260);
    connect(interaction_settle_timer, &QTimer::timeout, this,
            qt_support::guarded("Scene3D.finish_interaction_lod", [this] { finish_interaction_lod(); }));
    wheel_zoom_timer = new QTimer(this);
    wheel_zoom_timer->setSingleShot(true);
    wheel_zoom_timer->setInterval(32);
    connect(wheel_zoom_timer, &QTimer::timeout, this,
            qt_support::guarded("Scene3D.apply_pending_zoom", [this] { apply_pending_zoom(); }));
}

Scene3D::~Scene3D() {
    // The base class destroys the context after this object's fields are gone.
    if (QOpenGLContext* gl = context()) disconnect(gl, nullptr, this, nullptr);
}

void Scene3D::request_repaint() { update(); }

void Scene3D::notify_selection_cleared() { emit selection_cleared(); }

void Scene3D::take_shortcut_focus() { setFocus(Qt::ShortcutFocusReason); }

bool Scene3D::opengl_available() const { return scene_gl::GL_AVAILABLE(); }

}  // namespace murvane::scene
