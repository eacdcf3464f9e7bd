/*
 * Ties the OpenGL widget to its two single-shot timers, its navigation cube and the display lists
 * its drawing keeps. View and language changes end in update(), which only schedules a paint, so
 * they may be made outside the OpenGL context. Freeing display lists is different: outside a paint
 * the widget's context must first be made current and then released again.
 */
#include "qt_ui/scene_3d.h"

#include <QOpenGLContext>
#include <QTimer>

#include "qt_ui/qt_support.h"
#include "qt_ui/scene_gl.h"
#include "ui/navigation_cube.h"

namespace murvane::scene {

Scene3D::Scene3D(QWidget* parent) : QOpenGLWidget(parent) {
    setMinimumSize(480, 320);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);

    nav_cube_overlay = new ui::NavigationCubeOverlay(this);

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

// Cuts the aboutToBeDestroyed connection that SceneRendering::initializeGL made to this widget;
// otherwise its slot would clear list vectors that are already destroyed.
Scene3D::~Scene3D() {
    // The base class destroys the context after this object's fields are gone.
    if (QOpenGLContext* gl = context()) disconnect(gl, nullptr, this, nullptr);
}

void Scene3D::models_removed() {
    QOpenGLContext* gl = context();
    if (gl == nullptr || !gl->isValid() || !scene_gl::GL_AVAILABLE()) return;
    // Inside a paint the context is current already and must stay so.
    const bool current = QOpenGLContext::currentContext() == gl;
    if (!current) makeCurrent();
    // run_guarded lets no exception out, so the doneCurrent below is reached even when the release
    // fails.
    qt_support::run_guarded("Scene3D.models_removed", [this] { rendering_.release_orphaned_display_lists(); });
    if (!current) doneCurrent();
}

void Scene3D::set_standard_view(const std::string& view_name) {
    struct View {
        const char* name;
        double rot_x, rot_z;
    };
    // Degrees for rotation_x and rotation_z, with z turned first. For front, -90 about x sends
    // world z up the screen and y away from the viewer.
    static constexpr View VIEWS[] = {{"top", 0.0, 0.0},         {"bottom", 180.0, 0.0},   {"front", -90.0, 0.0},
                                     {"back", -90.0, 180.0},    {"right", -90.0, -90.0},  {"left", -90.0, 90.0},
                                     {"iso", -58.0, -38.0}};
    // Entry 6 is iso, the answer to an unknown name, so it must keep its place when the table
    // grows.
    const View* chosen = &VIEWS[6];
    for (const View& view : VIEWS)
        if (view_name == view.name) chosen = &view;
    rot_x = chosen->rot_x;
    rot_z = chosen->rot_z;
    setFocus(Qt::ShortcutFocusReason);
    update();
    if (nav_cube_overlay != nullptr) nav_cube_overlay->update();
}

void Scene3D::retranslate(const QString& lang) {
    language = lang == QLatin1String("en") ? "en" : "ru";
    if (nav_cube_overlay != nullptr) nav_cube_overlay->update();
    update();
}

void Scene3D::delete_display_lists(const std::vector<unsigned int>& names) noexcept {
    // Kept outside the try block so that the context is released below even if a deletion threw;
    // it stays false when a paint already had the context current.
    bool made_current = false;
    try {
        QOpenGLContext* gl = context();
        if (gl == nullptr || !gl->isValid()) return;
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

void Scene3D::take_shortcut_focus() { setFocus(Qt::ShortcutFocusReason); }

bool Scene3D::opengl_available() const { return scene_gl::GL_AVAILABLE(); }

}  // namespace murvane::scene
