/*
 * Draws the frames of the 3D view with fixed-function OpenGL and holds the plain maths and rules
 * behind them. paintGL runs paint_frame, which picks the target buffer, then runs base_block for
 * the bed, grid, models and helpers and, in toolpath mode, toolpath_block on top. Passes go
 * through run_pass, so a GL error surfaces at the pass that caused it, and the two blocks fail
 * apart from each other. Model geometry is kept in display lists that are built on first use,
 * found again by key, and forgotten when their context goes away.
 */
#include "scene/scene_rendering.h"

#include <QOpenGLContext>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <numbers>

#include "core/mesh_diagnostics.h"
#include "gui_base/qt_support.h"
#include "scene/scene_gl.h"
#include "scene/scene_multisample.h"

namespace murvane::scene {

using scene_gl::gl;

// ---------------------------------------------------------------- matrices

namespace {

// Matrices are stored by columns, with row r of column c at c * 4 + r, so a translation sits in
// elements 12 to 14. OpenGL uses the same layout, which lets glMultMatrixd take them as they are.
Matrix4 identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

Matrix4 translation(double x, double y, double z) {
    Matrix4 m = identity();
    m[12] = x;
    m[13] = y;
    m[14] = z;
    return m;
}

Matrix4 scaling(double k) {
    Matrix4 m = identity();
    m[0] = m[5] = m[10] = k;
    return m;
}

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

// A positive angle turns the y axis towards the z axis: at 90 degrees (0, 1, 0) becomes (0, 0, 1).
Matrix4 rotation_x(double degrees) {
    const double c = std::cos(radians(degrees)), sn = std::sin(radians(degrees));
    Matrix4 m = identity();
    m[5] = c;
    m[6] = sn;
    m[9] = -sn;
    m[10] = c;
    return m;
}

// A positive angle turns the x axis towards the y axis: at 90 degrees (1, 0, 0) becomes (0, 1, 0).
Matrix4 rotation_z(double degrees) {
    const double c = std::cos(radians(degrees)), sn = std::sin(radians(degrees));
    Matrix4 m = identity();
    m[0] = c;
    m[1] = sn;
    m[4] = -sn;
    m[5] = c;
    return m;
}

}  // namespace

// The product applies b first and then a, so multiply(translation, rotation) turns a point before
// moving it. Swapping the arguments gives a different placement.
Matrix4 multiply(const Matrix4& a, const Matrix4& b) {
    Matrix4 out{};
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[col * 4 + k];
            out[col * 4 + row] = sum;
        }
    return out;
}

std::array<double, 4> transform(const Matrix4& m, const std::array<double, 4>& v) {
    std::array<double, 4> out{};
    for (int row = 0; row < 4; ++row)
        out[row] = m[row] * v[0] + m[4 + row] * v[1] + m[8 + row] * v[2] + m[12 + row] * v[3];
    return out;
}

// Read the products from last to first to follow a point: the target moves to the origin, the
// scene turns about z, tilts about x, is scaled, and is then panned and pushed away from the eye.
// Because the pan comes after the scaling, it is in eye units and does not grow with the zoom.
Matrix4 camera_transform_matrix(double rot_x, double rot_z, double zoom, double pan_x, double pan_y,
                                const std::array<double, 3>& target, const std::array<double, 3>& table_size) {
    const double max_dim = std::max({table_size[0], table_size[1], table_size[2]});
    // At zoom 1 the largest table dimension comes out CAMERA_SPAN units long, whatever the
    // machine's size. At least one table dimension must be above zero, or this divides by zero.
    const double scale = zoom / max_dim * CAMERA_SPAN;
    Matrix4 m = translation(pan_x, pan_y, -CAMERA_DISTANCE);
    m = multiply(m, scaling(scale));
    m = multiply(m, rotation_x(rot_x));
    m = multiply(m, rotation_z(rot_z));
    return multiply(m, translation(-target[0], -target[1], -target[2]));
}

Matrix4 camera_transform_matrix(const SceneState& scene) {
    return camera_transform_matrix(scene.rot_x, scene.rot_z, scene.zoom, scene.pan_x, scene.pan_y,
                                   scene.camera_target, scene.table_size);
}

// Has to agree with the gluPerspective call in resizeGL, which takes the same angle and planes;
// otherwise results computed with this matrix would drift from the picture. The -1 in element 11
// puts the negated eye z into w for the perspective division.
Matrix4 projection_matrix(int w, int h) {
    const double aspect = static_cast<double>(w) / static_cast<double>(std::max(1, h));
    const double f = 1.0 / std::tan(radians(FIELD_OF_VIEW_DEG) / 2.0);
    Matrix4 m{};
    m[0] = f / aspect;
    m[5] = f;
    m[10] = (FAR_PLANE + NEAR_PLANE) / (NEAR_PLANE - FAR_PLANE);
    m[11] = -1.0;
    m[14] = 2.0 * FAR_PLANE * NEAR_PLANE / (NEAR_PLANE - FAR_PLANE);
    return m;
}

// A steady clock does not jump when the system time is set. Its zero point is arbitrary, so a
// value means something only against another from the same clock, such as the
// interaction_lod_until that paint_frame compares it with.
double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Keeps the overlay in the top right corner; in a widget narrower than the overlay plus its
// margin, x stops at 0 so that the overlay's left side stays visible.
QPoint nav_cube_overlay_position(int widget_width, int overlay_width) {
    return {std::max(0, widget_width - overlay_width - NAV_CUBE_MARGIN), NAV_CUBE_MARGIN};
}

// ---------------------------------------------------------------- colours, bed, grid, axes

Rgba background_color(bool dark) {
    return dark ? Rgba{0.055, 0.055, 0.06, 1.0} : Rgba{0.862, 0.862, 0.862, 1.0};
}

Rgb bed_color(bool dark) { return dark ? Rgb{0.259, 0.667, 1.0} : Rgb{0.459, 0.765, 1.0}; }

Rgb grid_color(bool dark) { return dark ? Rgb{0.2, 0.21, 0.23} : Rgb{0.56, 0.59, 0.63}; }

namespace {

std::vector<double> multiples_between(double low, double high, double step) {
    std::vector<double> values;
    // A step of zero would never advance the loop, and an infinite bound would never end it. The
    // negated comparison turns away a not-a-number step as well.
    if (!(step > 0.0) || !std::isfinite(low) || !std::isfinite(high)) return values;
    // Starts at the first multiple of step not below low: from -250 to 250 by 100 this gives -200,
    // -100, 0, 100 and 200. The added 0.001 keeps the last line when repeated addition has drifted
    // slightly past high.
    for (double v = std::ceil(low / step) * step; v <= high + 0.001; v += step) values.push_back(v);
    return values;
}

}  // namespace

GridLines grid_lines(const BedExtents& bed, double step) {
    return {multiples_between(bed.xmin, bed.xmax, step), multiples_between(bed.ymin, bed.ymax, step)};
}

AxisLengths axis_lengths(const std::array<double, 3>& table_size) {
    AxisLengths out;
    // 18 percent of the shorter bed side, but at least 250: a bed of 3000 by 2000 gives 360. The z
    // axis is no longer than this, is cut to the table's height, and has the same floor, so a
    // height of 200 still gives 250.
    out.axis_len = std::max(250.0, std::min(table_size[0], table_size[1]) * 0.18);
    out.z_len = std::max(250.0, std::min(table_size[2], out.axis_len));
    return out;
}

std::array<PlaneEquation, 6> workspace_clip_plane_equations(const BedExtents& bed, double zmax) {
    // Each row a, b, c, d keeps the points where a*x + b*y + c*z + d is at least 0. One unit left
    // of xmin, the first row gives -1 and the point is cut. The order is x, y, z, with the lower
    // bound before the upper one.
    return {{{1.0, 0.0, 0.0, -bed.xmin},
             {-1.0, 0.0, 0.0, bed.xmax},
             {0.0, 1.0, 0.0, -bed.ymin},
             {0.0, -1.0, 0.0, bed.ymax},
             {0.0, 0.0, 1.0, 0.0},
             {0.0, 0.0, -1.0, zmax}}};
}

// ---------------------------------------------------------------- per-item rules

Rgb outside_darkened(const Rgb& color, bool dark) {
    const double f = dark ? 0.42 : 0.48;
    // The floor keeps very dark colours from sinking to pure black. A red of 0.79 in the light
    // theme becomes 0.79 * 0.48, about 0.38.
    return {std::max(0.025, color[0] * f), std::max(0.025, color[1] * f), std::max(0.025, color[2] * f)};
}

// Drawing code has to ask this before indexing, since an OBJ load keeps face indices as the file
// wrote them, negative or too large ones included.
bool face_index_bad(const MeshFace& face, std::size_t vertex_count) {
    const auto n = static_cast<std::int64_t>(vertex_count);
    return std::any_of(face.begin(), face.end(), [n](std::int64_t i) { return i < 0 || i >= n; });
}

std::optional<std::array<Point3, 3>> face_corners(const MeshFace& face, const std::vector<Point3>& vertices) {
    if (face_index_bad(face, vertices.size())) return std::nullopt;
    return std::array<Point3, 3>{vertices[static_cast<std::size_t>(face[0])],
                                 vertices[static_cast<std::size_t>(face[1])],
                                 vertices[static_cast<std::size_t>(face[2])]};
}

// The first model with the path wins. The pointer is borrowed from the list, so it must not be
// kept beyond the life of that entry.
SceneModel* model_by_path(const std::vector<SceneModelPtr>& models, const std::string& path) {
    for (const SceneModelPtr& model : models)
        if (model && model->path == path) return model.get();
    return nullptr;
}

Rgb shade_clamp(const Rgb& color, double s) {
    return {std::min(1.0, color[0] * s), std::min(1.0, color[1] * s), std::min(1.0, color[2] * s)};
}

std::optional<XYBounds> island_cut_extents(const std::vector<SceneIsland>& islands) {
    std::optional<XYBounds> box;
    for (const SceneIsland& island : islands)
        for (const Contour& path : island.paths)
            for (const Point2& p : path) {
                if (!box) {
                    box = XYBounds{p.x, p.y, p.x, p.y};
                    continue;
                }
                box->xmin = std::min(box->xmin, p.x);
                box->ymin = std::min(box->ymin, p.y);
                box->xmax = std::max(box->xmax, p.x);
                box->ymax = std::max(box->ymax, p.y);
            }
    return box;
}

std::optional<XYBounds> selection_footprint(const std::vector<SceneModel*>& models) {
    std::optional<XYBounds> box;
    for (const SceneModel* model : models) {
        // Models without display bounds are passed over, so the result is none when no model in
        // the selection has any.
        if (model == nullptr || !model->display_bounds) continue;
        const XYBounds& b = *model->display_bounds;
        if (!box) {
            box = b;
            continue;
        }
        box->xmin = std::min(box->xmin, b.xmin);
        box->ymin = std::min(box->ymin, b.ymin);
        box->xmax = std::max(box->xmax, b.xmax);
        box->ymax = std::max(box->ymax, b.ymax);
    }
    return box;
}

// ---------------------------------------------------------------- context hooks

void SceneRendering::initializeGL() noexcept {
    try {
        QOpenGLContext* context = view_.view_context();
        scene_gl::settle(context);
        if (context != nullptr) {
            // A new context comes with every re-parenting; the lists of the old one die with it.
            QObject::connect(context, &QOpenGLContext::aboutToBeDestroyed, view_.view_widget(),
                             qt_support::guarded("Scene3D.drop_display_lists", [this] {
                                 // Only the names are forgotten here; the lists themselves go with
                                 // the context. Keeping the names would let a later context call
                                 // lists it never compiled.
                                 drop_display_lists();
                                 view_.multisample_target().release();
                             }));
        }
        if (!scene_gl::GL_AVAILABLE()) return;
        if (context == nullptr || !context->isValid()) return;
        QOpenGLFunctions_2_1& f = gl();
        f.glEnable(GL_DEPTH_TEST);
        apply_background();
        scene_gl::drain_errors(f);
    } catch (...) {
        // Start-up of a context never fails the widget: the frame checks the context again.
    }
}

void SceneRendering::resizeGL(int w, int h) noexcept {
    qt_support::run_guarded("Scene3D.resizeGL", [&] {
        // Comes before the GL test, so the overlay follows the widget's size even when OpenGL
        // cannot be used.
        if (QWidget* cube = view_.nav_cube_widget(); cube != nullptr) {
            cube->move(nav_cube_overlay_position(w, cube->width()));
            cube->raise();
        }
        if (!scene_gl::GL_AVAILABLE()) return;
        // The aspect ratio below divides by the height, and a collapsed widget can report 0.
        h = std::max(1, h);
        QOpenGLFunctions_2_1& f = gl();
        f.glViewport(0, 0, w, h);
        f.glMatrixMode(GL_PROJECTION);
        f.glLoadIdentity();
        gluPerspective(FIELD_OF_VIEW_DEG, static_cast<double>(w) / static_cast<double>(h), NEAR_PLANE, FAR_PLANE);
        // Leaves the model-view matrix current, because the matrix calls of a frame act on
        // whichever matrix is selected.
        f.glMatrixMode(GL_MODELVIEW);
        scene_gl::drain_errors(f);
    });
}

void SceneRendering::paintGL() noexcept { qt_support::run_guarded("Scene3D.paintGL", [this] { paint_frame(); }); }

namespace {

std::string failure_text(std::exception_ptr error) {
    try {
        // Rethrowing is the way to learn the type behind an exception_ptr. The pointer must not be
        // null, so callers take it from std::current_exception inside a handler.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errors::describe_exception(e);
    } catch (...) {
        return "RuntimeError: unknown failure";
    }
}

}  // namespace

void SceneRendering::paint_frame() {
    if (!scene_gl::GL_AVAILABLE()) return;
    const QOpenGLContext* context = view_.view_context();
    if (context == nullptr || !context->isValid()) {
        s.render_faulted = true;
        s.render_error = "OpenGL context became invalid";
        return;
    }
    // The next frame with a valid context clears the flag by itself, so a context lost and made
    // again needs no outside reset.
    if (s.render_faulted) s.render_faulted = false;

    const bool interaction_lod = interaction_lod_active(monotonic_seconds(), s.interaction_lod_until);
    // A resting frame is drawn multisampled and resolved into the widget's buffer on the way
    // out, however the passes end; a moving one goes straight to the widget's buffer.
    // The widget sets the viewport to its buffer's size just before the frame.
    std::array<GLint, 4> viewport{};
    gl().glGetIntegerv(GL_VIEWPORT, viewport.data());
    MultisampleTarget& target = view_.multisample_target();
    // For a moving frame bind is not even called. When it answers false, a resting frame is drawn
    // straight into the widget's buffer with whatever sampling that has.
    const bool multisampled =
        !interaction_lod && target.bind(QSize(viewport[2], viewport[3]), view_.rest_samples());
    struct Resolve {
        MultisampleTarget* target;
        ~Resolve() {
            if (target != nullptr) target->resolve();
        }
    } resolve{multisampled ? &target : nullptr};

    try {
        base_block(interaction_lod);
    } catch (...) {
        // base_block sets the counter back to zero when it gets through, so this counts failed
        // frames in a row rather than all failures.
        s.render_error_count += 1;
        s.render_error = "OpenGL base-frame error: " + failure_text(std::current_exception());
        try {
            // The failed pass may have left masks, blending or lighting changed. The toolpath
            // block still runs after this and would inherit them.
            reset_frame_gl_state();
            // Errors the failed block left pending are its own, not the toolpath block's.
            scene_gl::drain_errors(gl());
        } catch (...) {
        }
    }

    // Unlike a base failure, a toolpath failure sticks: later frames skip the block for as long as
    // the flag is set, instead of failing again on each repaint.
    if (s.workspace_mode == "toolpath" && !s.toolpath_render_faulted) {
        try {
            toolpath_block();
        } catch (...) {
            s.toolpath_render_faulted = true;
            s.render_error = "OpenGL toolpath error: " + failure_text(std::current_exception());
            try {
                reset_frame_gl_state();
            } catch (...) {
            }
        }
    }

    if (QWidget* cube = view_.nav_cube_widget(); cube != nullptr) cube->update();
}

// GL only records errors, so they are collected straight after each pass. Checked later, a fault
// of the grid would be blamed on whichever pass happened to look next.
template <class Fn>
void SceneRendering::run_pass(const char* name, Fn&& pass) {
    view_.probe_frame_pass(name);
    pass();
    scene_gl::check_errors(gl(), name);
}

void SceneRendering::base_block(bool interaction_lod) {
    QOpenGLFunctions_2_1& f = gl();
    // Errors left by code outside the frame are not this frame's passes'.
    scene_gl::drain_errors(f);
    // Has to come before the clear: glClear obeys the scissor box and the colour and depth masks,
    // so leftovers of an earlier frame would leave parts of the old picture standing.
    reset_frame_gl_state();
    apply_background();
    f.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // setup_camera_transform multiplies onto the current matrix, so without this the camera of the
    // previous frame would be applied again.
    f.glLoadIdentity();
    setup_camera_transform();
    scene_gl::check_errors(f, "frame set-up");

    s.render_interaction_lod = interaction_lod;

    run_pass("draw_bed", [&] { draw_bed(); });
    run_pass("draw_grid", [&] { draw_grid(); });
    run_pass("draw_axes", [&] { draw_axes(); });
    run_pass("draw_origin_marker", [&] { draw_origin_marker(); });
    if (s.show_source_model) {
        run_pass("draw_dxf_model", [&] { draw_dxf_model(); });
        run_pass("draw_mesh_models", [&] { draw_mesh_models(interaction_lod); });
        run_pass("draw_island_sequence_preview", [&] { draw_island_sequence_preview(); });
        // The map has a catch of its own, so its failure costs neither the highlight and gizmo
        // after it nor the whole base frame. The text it stores also makes left_to_overhang_map
        // hand the meshes back to the model pass from the next frame on.
        if (s.workspace_mode == "analysis" && s.overhang_map_enabled) {
            try {
                run_pass("draw_overhang_map", [&] { draw_overhang_map(); });
                // Emptied after a clean pass, which lets the model pass leave the meshes to the
                // map again.
                s.overhang_render_error.clear();
            } catch (...) {
                s.overhang_render_error = "Overhang map error: " + failure_text(std::current_exception());
                scene_gl::drain_errors(gl());
            }
        }
        run_pass("draw_face_to_bed_highlight", [&] { draw_face_to_bed_highlight(); });
        if (s.workspace_mode != "toolpath") run_pass("draw_transform_gizmo", [&] { draw_transform_gizmo(); });
    }
    s.render_error_count = 0;
}

void SceneRendering::toolpath_block() {
    QOpenGLFunctions_2_1& f = gl();
    // Checked before the guard below exists: if the push fails, there is nothing to pop, and the
    // pop must not run.
    f.glPushAttrib(GL_ALL_ATTRIB_BITS);
    scene_gl::check_errors(f, "glPushAttrib");
    {
        // Depth writes back on, then the pop, however the pass ends.
        struct Restore {
            QOpenGLFunctions_2_1& f;
            ~Restore() {
                f.glDepthMask(GL_TRUE);
                f.glPopAttrib();
            }
        } restore{f};
        // A toolpath behind the bed or a model still shows; beads still hide one another.
        f.glClear(GL_DEPTH_BUFFER_BIT);
        f.glEnable(GL_DEPTH_TEST);
        f.glDepthMask(GL_TRUE);
        scene_gl::check_errors(f, "toolpath set-up");
        run_pass("draw_gcode_toolpath", [&] { draw_gcode_toolpath(); });
    }
    // Stands outside the inner scope so that it runs after the guard's pop and catches an error of
    // the pop itself.
    scene_gl::check_errors(f, "glPopAttrib");
}

// ---------------------------------------------------------------- frame operations

void SceneRendering::reset_frame_gl_state() {
    // The common starting state that passes rely on instead of setting everything themselves. It
    // is also the way back to known ground after a failed block, so a setting that a pass changes
    // and does not restore belongs here too.
    QOpenGLFunctions_2_1& f = gl();
    f.glDisable(GL_LIGHTING);
    f.glDisable(GL_LIGHT0);
    f.glDisable(GL_LIGHT1);
    f.glDisable(GL_TEXTURE_2D);
    f.glDisable(GL_CULL_FACE);
    f.glDisable(GL_SCISSOR_TEST);
    f.glDisable(GL_BLEND);
    f.glEnable(GL_DEPTH_TEST);
    f.glDepthMask(GL_TRUE);
    f.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    f.glDepthFunc(GL_LESS);
    f.glLineWidth(1.0f);
    f.glPointSize(1.0f);
    f.glMatrixMode(GL_MODELVIEW);
}

void SceneRendering::apply_background() {
    const Rgba c = background_color(s.dark);
    gl().glClearColor(static_cast<GLfloat>(c[0]), static_cast<GLfloat>(c[1]), static_cast<GLfloat>(c[2]),
                      static_cast<GLfloat>(c[3]));
}

void SceneRendering::setup_camera_transform() {
    // The same matrix picking computes, so every pick agrees with the picture.
    const Matrix4 m = camera_transform_matrix(s);
    gl().glMultMatrixd(m.data());
}

namespace {

void set_color(QOpenGLFunctions_2_1& f, const Rgb& c) {
    f.glColor3f(static_cast<GLfloat>(c[0]), static_cast<GLfloat>(c[1]), static_cast<GLfloat>(c[2]));
}

void vertex(QOpenGLFunctions_2_1& f, double x, double y, double z) {
    f.glVertex3f(static_cast<GLfloat>(x), static_cast<GLfloat>(y), static_cast<GLfloat>(z));
}

}  // namespace

void SceneRendering::draw_bed() {
    QOpenGLFunctions_2_1& f = gl();
    const BedExtents bed = s.bed_extents();
    // Line width cannot be changed between glBegin and glEnd, so it is set before the batch opens
    // and put back after the inner scope has closed it.
    f.glLineWidth(2.4f);
    set_color(f, bed_color(s.dark));
    {
        scene_gl::PrimitiveBatch loop(f, GL_LINE_LOOP);
        vertex(f, bed.xmin, bed.ymin, 0.0);
        vertex(f, bed.xmax, bed.ymin, 0.0);
        vertex(f, bed.xmax, bed.ymax, 0.0);
        vertex(f, bed.xmin, bed.ymax, 0.0);
    }
    f.glLineWidth(1.0f);
}

void SceneRendering::draw_grid() {
    QOpenGLFunctions_2_1& f = gl();
    const BedExtents bed = s.bed_extents();
    const GridLines lines = grid_lines(bed, s.grid_step);
    set_color(f, grid_color(s.dark));
    f.glLineWidth(1.0f);
    scene_gl::PrimitiveBatch batch(f, GL_LINES);
    for (double x : lines.xs) {
        vertex(f, x, bed.ymin, 0.0);
        vertex(f, x, bed.ymax, 0.0);
    }
    for (double y : lines.ys) {
        vertex(f, bed.xmin, y, 0.0);
        vertex(f, bed.xmax, y, 0.0);
    }
}

void SceneRendering::draw_axes() {
    QOpenGLFunctions_2_1& f = gl();
    const AxisLengths len = axis_lengths(s.table_size);
    f.glLineWidth(3.0f);
    {
        scene_gl::PrimitiveBatch batch(f, GL_LINES);
        set_color(f, AXIS_X_COLOR);
        // The axes start 3 units above the bed, clear of the grid at height 0; at equal depth the
        // GL_LESS test would decide unevenly which of the two shows.
        vertex(f, 0.0, 0.0, 3.0);
        vertex(f, len.axis_len, 0.0, 3.0);
        set_color(f, AXIS_Y_COLOR);
        vertex(f, 0.0, 0.0, 3.0);
        vertex(f, 0.0, len.axis_len, 3.0);
        set_color(f, AXIS_Z_COLOR);
        vertex(f, 0.0, 0.0, 3.0);
        vertex(f, 0.0, 0.0, len.z_len);
    }
    f.glLineWidth(1.0f);
}

// ---------------------------------------------------------------- clip planes

std::vector<GLenum> SceneRendering::configure_workspace_clip_planes() {
    // Returns the six planes defined but switched off; the model pass enables them around its
    // clipped draw. An empty result means clipping is not available, and that extra draw is then
    // left out.
    const std::array<GLenum, 6>* ids = scene_gl::clip_plane_ids();
    if (!scene_gl::GL_CLIP_PLANES_AVAILABLE() || ids == nullptr) return {};
    QOpenGLFunctions_2_1& f = gl();
    const auto equations = workspace_clip_plane_equations(s.bed_extents(), s.table_size[2]);
    std::vector<GLenum> planes;
    planes.reserve(ids->size());
    for (std::size_t i = 0; i < ids->size(); ++i) {
        // GL turns the equation into eye space with the model-view matrix of this moment. That
        // matrix must hold the camera alone, so this has to run before a model's placement is
        // multiplied in.
        f.glClipPlane((*ids)[i], equations[i].data());
        f.glDisable((*ids)[i]);
        planes.push_back((*ids)[i]);
    }
    return planes;
}

void SceneRendering::set_clip_planes_enabled(const std::vector<GLenum>& planes, bool enabled) {
    if (planes.empty()) return;
    QOpenGLFunctions_2_1& f = gl();
    for (GLenum plane : planes) {
        if (enabled) f.glEnable(plane);
        else f.glDisable(plane);
    }
}

// ---------------------------------------------------------------- model passes: rules

Rgb lit_model_color(bool dark, bool selected) {
    if (dark) return selected ? Rgb{0.96, 0.62, 0.24} : Rgb{0.76, 0.46, 0.23};
    return selected ? Rgb{0.95, 0.58, 0.19} : Rgb{0.79, 0.47, 0.2};
}

Rgb safe_model_color(bool dark, bool selected) {
    if (selected) return {0.96, 0.62, 0.24};
    return dark ? Rgb{0.68, 0.4, 0.22} : Rgb{0.72, 0.42, 0.22};
}

// Rounds up so that the items visited stay within the target: 250000 items for 100000 give 3. A
// count or target of zero or less gives 1, so the result can be used as a loop step.
std::int64_t budget_stride(std::int64_t count, std::int64_t target) {
    if (count <= 0 || target <= 0) return 1;
    return std::max<std::int64_t>(1, (count + target - 1) / target);
}

// How many items a loop from 0 in steps of stride visits: 10 items with stride 3 give 4, namely 0,
// 3, 6 and 9.
std::int64_t strided_count(std::int64_t count, std::int64_t stride) {
    if (count <= 0) return 0;
    stride = std::max<std::int64_t>(1, stride);
    return (count + stride - 1) / stride;
}

std::int64_t safe_face_stride(std::int64_t face_count, bool interaction_lod) {
    return budget_stride(face_count, interaction_lod ? SAFE_INTERACTION_TRIANGLES : SAFE_SETTLED_TRIANGLES);
}

// Points replace triangles just while the camera moves and the mesh is large; a settled frame gets
// triangles whatever the face count.
bool safe_uses_point_proxy(std::int64_t face_count, bool interaction_lod) {
    return interaction_lod && face_count > SAFE_POINT_PROXY_FACES;
}

std::int64_t point_proxy_stride(std::int64_t point_count, std::int64_t preview_points) {
    return budget_stride(point_count, std::max(POINT_PROXY_MIN_POINTS, preview_points));
}

Point3 unit_face_normal(const Point3& a, const Point3& b, const Point3& c) {
    const double ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
    const double vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
    const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
    // The negated test sends not-a-number to the fallback as well as triangles too thin to have a
    // direction.
    if (!(length > 1e-12)) return {0.0, 0.0, 1.0};
    return {nx / length, ny / length, nz / length};
}

// The absolute value makes both sides of a face equally bright, so winding does not matter here.
// For unit normals the result runs from 0.62 to about 0.90; a face looking straight up gets 0.62 +
// 0.28 * 0.82, about 0.85.
double safe_shade(const Point3& n) { return 0.62 + 0.28 * std::fabs(0.35 * n[0] - 0.45 * n[1] + 0.82 * n[2]); }

// Prefers the finest normals whose count fits the mesh exactly. The exact match is what allows
// emit_lit_triangles to index the chosen array without further tests; an array of another length,
// an empty one for instance, is passed over.
NormalSource lit_normal_source(std::size_t vertex_count, std::size_t face_count, std::size_t vertex_normal_count,
                               std::size_t corner_count) {
    if (corner_count == 9 * face_count) return NormalSource::corner;
    if (vertex_normal_count == vertex_count) return NormalSource::vertex;
    return NormalSource::face;
}

namespace {

std::int64_t count_of(std::size_t n) { return static_cast<std::int64_t>(n); }

}  // namespace

bool closed_outward_mesh(const std::vector<Point3>& vertices, const std::vector<MeshFace>& faces) {
    // The diagnostics work with int labels, so a mesh with more vertices than an int can number is
    // turned away before the casts below.
    if (faces.empty() || vertices.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
    std::vector<Face> labels;
    labels.reserve(faces.size());
    for (const MeshFace& face : faces) {
        if (face_index_bad(face, vertices.size())) return false;
        labels.push_back({static_cast<int>(face[0]), static_cast<int>(face[1]), static_cast<int>(face[2])});
    }
    // Closed and consistently wound: every edge has two uses, one each way (no open, non-manifold
    // or inconsistent edge, as the mesh diagnostics count them).
    const mesh_diagnostics::detail::EdgeTable table = mesh_diagnostics::detail::build_edge_table(labels);
    for (std::size_t g = 0; g < table.key_count(); ++g) {
        const auto uses = table.group(g);
        if (uses.size() != 2 || uses[0].direction == uses[1].direction) return false;
    }
    std::vector<Vec3> points;
    points.reserve(vertices.size());
    for (const Point3& v : vertices) points.push_back({v[0], v[1], v[2]});
    // Closed and evenly wound still leaves two cases, and the sign of the volume tells them apart.
    // A cube wound inwards has a negative volume, and culling its back faces would remove the
    // visible side.
    return mesh_diagnostics::detail::signed_volume(points, labels) > 0.0;
}

bool box_before_near_plane(const Matrix4& model_view, const Box3& box) {
    // The box is convex, so when all eight corners lie in front of the near plane, everything
    // inside it does too. The bits of corner choose the ends: 5 means xmax, ymin, zmax.
    for (int corner = 0; corner < 8; ++corner) {
        const std::array<double, 4> p{corner & 1 ? box.xmax : box.xmin, corner & 2 ? box.ymax : box.ymin,
                                      corner & 4 ? box.zmax : box.zmin, 1.0};
        const double eye_z = transform(model_view, p)[2];
        // The eye looks along negative z, so in front of the plane means below -NEAR_PLANE.
        // Negating the test makes not-a-number count as not in front, which leaves culling off.
        if (!(eye_z < -NEAR_PLANE)) return false;
    }
    return true;
}

// The counts catch arrays that were added or resized, the serial ties the list to one model. An
// edit that changes neither counts, path nor serial would go on showing the old list. Colour and
// placement are missing on purpose, since they are set at draw time.
DisplayListKey lit_geometry_key(const SceneModel& model) {
    return {"lit_geometry_v3",
            model.path,
            {count_of(model.vertices.size()), count_of(model.faces.size()),
             count_of(model.vertex_normals ? model.vertex_normals->size() : 0),
             count_of(model.feature_edges ? model.feature_edges->size() : 0),
             count_of(model.corner_normals ? model.corner_normals->size() : 0)},
            model.serial};
}

// The list holds just the points of one stride, so a changed preview budget needs a list of its
// own.
DisplayListKey point_proxy_key(const SceneModel& model, std::int64_t stride) {
    return {"interaction_surface_points",
            model.path,
            {count_of(model.surface_points ? model.surface_points->size() : 0), stride},
            model.serial};
}

std::vector<unsigned int> take_orphaned_lists(DisplayListCache& cache, const std::vector<SceneModelPtr>& models) {
    std::vector<unsigned int> names;
    if (cache.empty()) return names;
    // Sorted serials allow a binary search per cache entry, instead of a walk through the models
    // for each list.
    std::vector<std::uint64_t> live;
    live.reserve(models.size());
    for (const SceneModelPtr& model : models)
        if (model) live.push_back(model->serial);
    std::sort(live.begin(), live.end());
    for (auto it = cache.begin(); it != cache.end();) {
        const std::uint64_t owner = it->first.model_serial;
        // Serial 0 marks a list that belongs to no model and stays. For the rest the entry is
        // erased and its name handed to the caller, who then has to delete it in a current
        // context.
        if (owner != 0 && !std::binary_search(live.begin(), live.end(), owner)) {
            if (it->second != 0) names.push_back(it->second);
            it = cache.erase(it);
        } else {
            ++it;
        }
    }
    return names;
}

LineStyle contour_style(bool dark, bool selected) {
    if (dark) return selected ? LineStyle{{0.259, 0.667, 1.0}, 2.8} : LineStyle{{0.54, 0.78, 0.96}, 1.5};
    return selected ? LineStyle{{0.18, 0.58, 0.92}, 3.0} : LineStyle{{0.17, 0.47, 0.7}, 1.8};
}

LineStyle open_path_style(bool dark) {
    return dark ? LineStyle{{0.1, 0.42, 0.95}, 1.3} : LineStyle{{0.33, 0.62, 0.86}, 1.8};
}

Rgb origin_marker_color(bool dark) { return dark ? Rgb{0.259, 0.667, 1.0} : Rgb{0.459, 0.765, 1.0}; }

// 1.2 percent of the shorter bed side, at least 20: a bed of 3000 by 2000 gives 24.
double origin_marker_radius(const std::array<double, 3>& table_size) {
    return std::max(20.0, std::min(table_size[0], table_size[1]) * 0.012);
}

bool same_point(const Point2& a, const Point2& b, double eps) {
    return std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps;
}

std::vector<Point2> sample_points(const std::vector<Point2>& pts, std::int64_t stride) {
    stride = std::max<std::int64_t>(1, stride);
    // Thinning three points or fewer would flatten a triangle to a line, so short paths pass
    // unchanged.
    if (stride == 1 || pts.size() <= 3) return pts;
    std::vector<Point2> out;
    out.reserve(pts.size() / static_cast<std::size_t>(stride) + 2);
    for (std::size_t i = 0; i < pts.size(); i += static_cast<std::size_t>(stride)) out.push_back(pts[i]);
    const Point2& last = pts.back();
    // The end point is kept so that an open path does not shrink: ten points with stride 4 give 0,
    // 4, 8 and then 9. In a closed path that repeats its start, the last point matches the first
    // and is not added again.
    if (std::none_of(out.begin(), out.end(), [&](const Point2& p) { return same_point(p, last); }))
        out.push_back(last);
    return out;
}

std::vector<std::array<Point2, 2>> path_segments(std::vector<Point2> points, bool closed) {
    std::vector<std::array<Point2, 2>> segments;
    if (points.size() < 2) return segments;
    // A repeated end point would make the closing segment zero long. A square written with five
    // points is cut to four and gives four segments. Two equal points shrink to one here, which is
    // why the size is tested a second time.
    if (closed && same_point(points.front(), points.back())) points.pop_back();
    if (points.size() < 2) return segments;
    segments.reserve(points.size());
    for (std::size_t i = 0; i + 1 < points.size(); ++i) segments.push_back({points[i], points[i + 1]});
    if (closed) segments.push_back({points.back(), points.front()});
    return segments;
}

// Returns 0 when GL has no name to give. GL_COMPILE records without drawing, so the caller still
// has to call the list. A failure in the body or in the error check leaves by exception, with the
// list deleted.
GLuint compile_display_list(QOpenGLFunctions_2_1& f, const std::function<void()>& body) {
    const GLuint list = f.glGenLists(1);
    if (list == 0) return 0;
    // Whatever ends the compile early, nothing stays open to swallow the calls that follow; a
    // primitive the body left open was closed by its own guard on the way out.
    struct Abandon {
        QOpenGLFunctions_2_1& f;
        GLuint list;
        bool in_list = false;
        bool kept = false;
        ~Abandon() {
            if (kept) return;
            if (in_list) f.glEndList();
            f.glDeleteLists(list, 1);
        }
    } guard{f, list};
    f.glNewList(list, GL_COMPILE);
    guard.in_list = true;
    body();
    // Cleared before glEndList so that the guard cannot end the list a second time if the check
    // after it fails.
    guard.in_list = false;
    f.glEndList();
    scene_gl::check_errors(f, "display list compile");
    guard.kept = true;
    return list;
}

// The batch lives inside the recorded body, so glBegin and glEnd become part of the list and the
// primitive is closed before the list is.
GLuint compile_display_list(QOpenGLFunctions_2_1& f, GLenum mode, const std::function<void()>& body) {
    return compile_display_list(f, [&] {
        scene_gl::PrimitiveBatch batch(f, mode);
        body();
    });
}

// ---------------------------------------------------------------- origin marker and drawings

namespace {

// translucent: the colour carries the overlay's alpha; otherwise it is opaque.
void set_color(QOpenGLFunctions_2_1& f, const Rgb& c, bool translucent, double alpha) {
    if (translucent)
        f.glColor4f(static_cast<GLfloat>(c[0]), static_cast<GLfloat>(c[1]), static_cast<GLfloat>(c[2]),
                    static_cast<GLfloat>(alpha));
    else
        f.glColor3f(static_cast<GLfloat>(c[0]), static_cast<GLfloat>(c[1]), static_cast<GLfloat>(c[2]));
}

}  // namespace

void SceneRendering::draw_origin_marker() {
    QOpenGLFunctions_2_1& f = gl();
    const double r = origin_marker_radius(s.table_size);
    set_color(f, origin_marker_color(s.dark));
    f.glLineWidth(2.0f);
    {
        scene_gl::PrimitiveBatch loop(f, GL_LINE_LOOP);
        for (int i = 0; i < ORIGIN_MARKER_VERTICES; ++i) {
            const double a = 2.0 * std::numbers::pi * i / ORIGIN_MARKER_VERTICES;
            vertex(f, r * std::cos(a), r * std::sin(a), 5.0);
        }
    }
    f.glLineWidth(1.0f);
}

void SceneRendering::draw_dxf_model() {
    QOpenGLFunctions_2_1& f = gl();
    const bool overlay = s.workspace_mode == "toolpath" && s.toolpath_model_overlay;
    const double alpha = s.toolpath_model_opacity;
    // As an overlay the drawing is blended and writes no depth, so its translucent lines do not
    // hide what is drawn after them.
    if (overlay) {
        f.glEnable(GL_BLEND);
        f.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        f.glDepthMask(GL_FALSE);
    }

    const auto draw_path_segments = [&](const SceneModel& model, const Contour& points, double z, bool closed,
                                        const Rgb& normal_color) {
        const auto segments = path_segments(sample_points(points, model.stride), closed);
        if (segments.empty()) return;
        const Rgb outside = outside_darkened(normal_color, s.dark);
        // Placed and coloured before the batch opens: nothing between glBegin and glEnd can fail.
        struct Placed {
            Point2 a, b;
            bool inside;
        };
        std::vector<Placed> placed;
        placed.reserve(segments.size());
        for (const auto& seg : segments) {
            const Point2 a = s.display_point_for_model(model, seg[0].x, seg[0].y);
            const Point2 b = s.display_point_for_model(model, seg[1].x, seg[1].y);
            // The midpoint decides for the whole segment: one that crosses the edge of the
            // workspace gets a single colour and is not split. The test uses placed coordinates,
            // not those of the file.
            placed.push_back({a, b, s.point_inside_workspace((a.x + b.x) * 0.5, (a.y + b.y) * 0.5, z)});
        }
        scene_gl::PrimitiveBatch batch(f, GL_LINES);
        for (const Placed& p : placed) {
            set_color(f, p.inside ? normal_color : outside, overlay, alpha);
            vertex(f, p.a.x, p.a.y, z);
            vertex(f, p.b.x, p.b.y, z);
        }
    };

    const auto draw_record = [&](const SceneModel& model, const std::vector<Contour>& contours,
                                 const std::vector<Contour>& open_paths) {
        // Half a unit above the model's own height keeps contours clear of the grid at 0. Open
        // paths go 4 units higher still, so they stay visible where they run along a contour.
        const double z = 0.5 + model.user_move_z;
        if (!model.is_visible()) return;
        if (contours.empty() && open_paths.empty()) return;
        const bool selected = s.selected_model_paths.contains(model.path);
        const LineStyle contour = contour_style(s.dark, selected);
        f.glLineWidth(static_cast<GLfloat>(contour.width));
        for (const Contour& c : contours) draw_path_segments(model, c, z, true, contour.color);
        if (!open_paths.empty()) {
            const LineStyle open = open_path_style(s.dark);
            f.glLineWidth(static_cast<GLfloat>(open.width));
            for (const Contour& p : open_paths) draw_path_segments(model, p, z + 4.0, false, open.color);
        }
    };

    if (!s.models.empty()) {
        for (const SceneModelPtr& model : s.models)
            if (model) draw_record(*model, model->contours, model->open_paths);
    } else {
        // The single-model fields stand in for an empty list; their contours are read in place.
        SceneModel fallback;
        fallback.path = s.loaded_file.value_or("");
        fallback.visible = true;
        fallback.stride = s.display_stride;
        fallback.offset = s.model_offset;
        fallback.bounds = s.model_bounds;
        draw_record(fallback, s.contours, s.open_paths);
    }

    f.glLineWidth(1.0f);
    if (overlay) {
        f.glDepthMask(GL_TRUE);
        f.glDisable(GL_BLEND);
    }
}

// ---------------------------------------------------------------- lit meshes

namespace {


// The origin of a mesh list's coordinates (lit, safe-mode and point lists alike): the middle of
// the mesh's box at its bottom.
Point3 lit_pivot(const SceneModel& model) {
    // Reads mesh_bounds without a test, so callers check first, as drawable_mesh does. Subtracting
    // this point in double before the cast to float keeps fine detail when a mesh lies far from
    // the origin: near 100000 a float steps by about 0.008.
    const Box3& b = *model.mesh_bounds;
    return {(b.xmin + b.xmax) * 0.5, (b.ymin + b.ymax) * 0.5, b.zmin};
}

// The box of the mesh's vertices in the coordinates of its lit list.
Box3 lit_geometry_box(const SceneModel& model) {
    const auto [mx, my, mz] = lit_pivot(model);
    const double inf = std::numeric_limits<double>::infinity();
    // Starting from reversed infinities lets the first vertex set all six sides. The box is in
    // list coordinates, so it has to go through the same placement matrix as the list before it is
    // compared with anything in the scene.
    Box3 box{inf, inf, inf, -inf, -inf, -inf};
    for (const Point3& v : model.vertices) {
        box.xmin = std::min(box.xmin, v[0] - mx);
        box.ymin = std::min(box.ymin, v[1] - my);
        box.zmin = std::min(box.zmin, v[2] - mz);
        box.xmax = std::max(box.xmax, v[0] - mx);
        box.ymax = std::max(box.ymax, v[1] - my);
        box.zmax = std::max(box.zmax, v[2] - mz);
    }
    return box;
}

// Of the upper-left 3 × 3 part: negative when the placement mirrors, which turns the winding.
double determinant3(const Matrix4& m) {
    // A plain turn gives a positive value; mirroring one axis turns it negative, and the clockwise
    // front-face setting hangs on that sign.
    return m[0] * (m[5] * m[10] - m[9] * m[6]) - m[4] * (m[1] * m[10] - m[9] * m[2]) +
           m[8] * (m[1] * m[6] - m[5] * m[2]);
}

// Vertices relative to the pivot, one normal per corner; no state besides the primitive.
void emit_lit_triangles(QOpenGLFunctions_2_1& f, const SceneModel& model) {
    const auto [mx, my, mz] = lit_pivot(model);
    const std::vector<Point3>& vertices = model.vertices;
    const std::size_t corner_count = model.corner_normals ? model.corner_normals->size() : 0;
    const std::size_t normal_count = model.vertex_normals ? model.vertex_normals->size() : 0;
    const NormalSource source = lit_normal_source(vertices.size(), model.faces.size(), normal_count, corner_count);
    const std::size_t vertex_count = vertices.size();
    for (std::size_t face_index = 0; face_index < model.faces.size(); ++face_index) {
        const MeshFace& face = model.faces[face_index];
        if (face_index_bad(face, vertex_count)) continue;
        Point3 face_normal{0.0, 0.0, 1.0};
        // Worked out once for the three corners, and just when no stored normals fit the mesh.
        if (source == NormalSource::face)
            face_normal = unit_face_normal(vertices[static_cast<std::size_t>(face[0])],
                                           vertices[static_cast<std::size_t>(face[1])],
                                           vertices[static_cast<std::size_t>(face[2])]);
        for (std::size_t k = 0; k < 3; ++k) {
            const auto vid = static_cast<std::size_t>(face[k]);
            if (source == NormalSource::corner) {
                // Nine floats per face, three per corner: face 2, corner 1 starts at 9 * 2 + 3 =
                // 21. The face's position in the list counts, so skipped faces still take up their
                // nine places.
                const float* n = model.corner_normals->data() + 9 * face_index + 3 * k;
                f.glNormal3f(n[0], n[1], n[2]);
            } else {
                const Point3& n = source == NormalSource::vertex ? (*model.vertex_normals)[vid] : face_normal;
                f.glNormal3f(static_cast<GLfloat>(n[0]), static_cast<GLfloat>(n[1]), static_cast<GLfloat>(n[2]));
            }
            const Point3& v = vertices[vid];
            f.glVertex3f(static_cast<GLfloat>(v[0] - mx), static_cast<GLfloat>(v[1] - my),
                         static_cast<GLfloat>(v[2] - mz));
        }
    }
}

// Besides visibility this guarantees mesh_bounds, vertices and faces, which the drawing below uses
// without asking again.
bool drawable_mesh(const SceneModel& model) {
    if (!model.is_visible() || model.kind == "dxf") return false;
    return !model.vertices.empty() && !model.faces.empty() && model.mesh_bounds.has_value();
}

// The overhang map draws every drawable mesh whole, lit and opaque, over the model pass. Under it
// the model's own surface would lie at the same depth, and where the map's small depth pull is
// not enough (edges, coplanar faces) the model's colour shows through in stripes. While the map
// is shown and drew cleanly last time, the model pass leaves these meshes to it.
bool left_to_overhang_map(const SceneState& s, const SceneModel& model) {
    return s.workspace_mode == "analysis" && s.overhang_map_enabled && s.overhang_render_error.empty() &&
           drawable_mesh(model);
}

}  // namespace

void SceneRendering::draw_mesh_models(bool interaction_lod) {
    if (s.safe_render_mode) {
        draw_mesh_models_safe(interaction_lod);
        return;
    }
    QOpenGLFunctions_2_1& f = gl();
    // Done once per frame before any lookup, so lists of removed models are freed while the
    // context is current.
    release_orphaned_display_lists();
    const bool overlay = s.workspace_mode == "toolpath" && s.toolpath_model_overlay;
    {
        scene_gl::AttribGuard attributes(f, GL_ALL_ATTRIB_BITS);
        // Destroyed in reverse order: clip planes off first, then the overlay's masks, then the pop.
        struct OuterStage {
            QOpenGLFunctions_2_1& f;
            bool overlay;
            ~OuterStage() {
                if (!overlay) return;
                f.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
                f.glDepthMask(GL_TRUE);
                f.glDepthFunc(GL_LESS);
            }
        } outer{f, overlay};
        struct InnerStage {
            QOpenGLFunctions_2_1& f;
            ~InnerStage() {
                if (!scene_gl::GL_CLIP_PLANES_AVAILABLE()) return;
                if (const auto* ids = scene_gl::clip_plane_ids())
                    for (GLenum id : *ids) f.glDisable(id);
            }
        } inner{f};

        if (overlay) {
            f.glEnable(GL_BLEND);
            f.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            f.glDepthMask(GL_TRUE);
        }
        scene_gl::enable_two_lights(f, {.ambient0 = {0.2f, 0.2f, 0.2f, 1.0f},
                                        .diffuse0 = {0.7f, 0.68f, 0.64f, 1.0f},
                                        .specular0 = std::array<GLfloat, 4>{0.08f, 0.08f, 0.07f, 1.0f},
                                        .ambient1 = {0.0f, 0.0f, 0.0f, 1.0f},
                                        .diffuse1 = {0.26f, 0.3f, 0.36f, 1.0f},
                                        .position0 = {-0.35f, 0.45f, 0.88f, 0.0f},
                                        .position1 = {0.7f, -0.2f, 0.48f, 0.0f}});
        const std::array<GLfloat, 4> specular{0.06f, 0.06f, 0.05f, 1.0f};
        f.glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular.data());
        f.glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 12.0f);

        // Placed before the loop because the camera alone is in the matrix here; inside a model's
        // placement the planes would move with the model.
        const std::vector<GLenum> clip_planes = configure_workspace_clip_planes();
        // While the camera moves every visible triangle is still drawn, but with one sample a
        // pixel. A moving frame of the view's own sampling has one sample anyway; a widget given
        // a multisampled format still pays for the buffer but not for the triangles' samples. The
        // settle repaint draws the edges smooth again; the pushed attributes bring the setting back.
        if (interaction_lod) f.glDisable(GL_MULTISAMPLE);

        for (const SceneModelPtr& ptr : s.models) {
            if (!ptr || !drawable_mesh(*ptr) || left_to_overhang_map(s, *ptr)) continue;
            const SceneModel& model = *ptr;
            const bool selected = s.selected_model_paths.contains(model.path);
            const Rgb fill = lit_model_color(s.dark, selected);
            const Rgb outside_fill = outside_darkened(fill, s.dark);

            // The first frame that shows a model compiles its geometry, later frames reuse it. A
            // list that could not be made is not stored, so the next frame tries again and this
            // one draws nothing for the model.
            const DisplayListKey key = lit_geometry_key(model);
            GLuint list = 0;
            if (const auto found = s.mesh_display_lists.find(key); found != s.mesh_display_lists.end()) {
                list = found->second;
            } else {
                list = compile_display_list(f, GL_TRIANGLES, [&] { emit_lit_triangles(f, model); });
                if (list != 0) s.mesh_display_lists[key] = list;
            }
            const Matrix4 placement = PlacementTransform::of(model).matrix();
            // A moving frame skips the back faces of a closed mesh seen from outside: they are
            // all hidden, and software GL spends a good part of the frame on them. A model cut by
            // the workspace planes or by the near plane shows its inside, and keeps them.
            bool cull = false;
            if (interaction_lod && list != 0 && !overlay && !s.model_outside_workspace(model)) {
                // The box is in list coordinates, so it goes through the placement first and the
                // camera second, exactly as the list itself will.
                const std::optional<Box3>& closed = closed_outward(key, model);
                cull = closed && box_before_near_plane(multiply(camera_transform_matrix(s), placement), *closed);
            }
            const bool mirrored = determinant3(placement) < 0.0;

            const auto draw_model_geometry = [&](bool clipped) {
                // The planes were fixed in eye space earlier, so the placement multiplied in below
                // moves the model and not the planes.
                set_clip_planes_enabled(clip_planes, clipped);
                scene_gl::MatrixGuard placed(f);
                f.glMultMatrixd(placement.data());
                // A mirroring placement turns the outward faces clockwise on screen: they stay the
                // front faces, so two-sided lighting lights them as outward, and culling drops the
                // hidden ones.
                if (mirrored) f.glFrontFace(GL_CW);
                if (cull) {
                    f.glEnable(GL_CULL_FACE);
                    f.glCullFace(GL_BACK);
                }
                if (list != 0) f.glCallList(list);
                // Put back after each model, since the next one may be open or unmirrored and
                // would lose its visible faces.
                if (cull) f.glDisable(GL_CULL_FACE);
                if (mirrored) f.glFrontFace(GL_CCW);
            };
            const auto draw_model_pass = [&](const Rgb& color, bool clipped) {
                set_color(f, color, overlay, s.toolpath_model_opacity);
                draw_model_geometry(clipped);
            };

            if (overlay && list != 0) {
                // Depth of the nearest surface first, so only it blends over the toolpath.
                f.glDepthFunc(GL_LESS);
                f.glDisable(GL_BLEND);
                f.glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
                f.glDepthMask(GL_TRUE);
                draw_model_geometry(false);
                f.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
                f.glEnable(GL_BLEND);
                f.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
                f.glDepthMask(GL_FALSE);
                // The colour pass repeats the triangles of the depth pass, so their nearest
                // fragments arrive with equal depth and GL_LESS would reject them all. Depth
                // writing is off because the depths are already in place.
                f.glDepthFunc(GL_LEQUAL);
            }
            if (s.model_outside_workspace(model)) {
                // The whole model is drawn dark first, then the part within the workspace again in
                // its normal colour, so just the overhanging part stays dark. Without clip planes
                // the whole model stays dark.
                draw_model_pass(outside_fill, false);
                if (!clip_planes.empty()) {
                    // The clipped pass lands on the depths the dark pass has just written. Clipping
                    // makes new vertices whose depths need not match those exactly (software GL
                    // shows streaks), so the pass is pulled a hair towards the viewer.
                    if (!overlay) f.glDepthFunc(GL_LEQUAL);
                    f.glEnable(GL_POLYGON_OFFSET_FILL);
                    f.glPolygonOffset(-1.0f, -1.0f);
                    draw_model_pass(fill, true);
                    f.glDisable(GL_POLYGON_OFFSET_FILL);
                    if (!overlay) f.glDepthFunc(GL_LESS);
                    // Switched off here so that the next model is not cut by planes meant for this
                    // one.
                    set_clip_planes_enabled(clip_planes, false);
                }
            } else {
                draw_model_pass(fill, false);
            }
            if (overlay) f.glDepthFunc(GL_LESS);
        }
    }
    f.glLineWidth(1.0f);
    f.glPointSize(1.0f);
}

// ---------------------------------------------------------------- safe mode

void SceneRendering::draw_mesh_models_safe(bool interaction_lod) {
    // Draws without lighting and without a list for the triangles: each one is sent directly, with
    // its shade worked into the colour. That costs more per frame, so the face count is thinned by
    // a stride or, for large meshes in motion, replaced by points.
    QOpenGLFunctions_2_1& f = gl();
    release_orphaned_display_lists();
    const bool overlay = s.workspace_mode == "toolpath" && s.toolpath_model_overlay;
    scene_gl::AttribGuard attributes(f, GL_ALL_ATTRIB_BITS);
    struct Closing {
        QOpenGLFunctions_2_1& f;
        ~Closing() {
            f.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            f.glDepthMask(GL_TRUE);
            f.glDepthFunc(GL_LESS);
        }
    } closing{f};

    for (const SceneModelPtr& ptr : s.models) {
        if (!ptr || !drawable_mesh(*ptr) || left_to_overhang_map(s, *ptr)) continue;
        const SceneModel& model = *ptr;
        const bool selected = s.selected_model_paths.contains(model.path);
        const Rgb color = safe_model_color(s.dark, selected);
        const Rgb outside = outside_darkened(color, s.dark);
        const auto face_count = static_cast<std::int64_t>(model.faces.size());
        // A false answer, for a mesh without samples or a list that could not be made, falls
        // through to the thinned triangles, so the model does not vanish.
        if (safe_uses_point_proxy(face_count, interaction_lod) && draw_mesh_interaction_points(model, color)) continue;

        const std::int64_t stride = safe_face_stride(face_count, interaction_lod);
        const PlacementTransform placement = PlacementTransform::of(model);
        const Matrix4 matrix = placement.matrix();
        const auto [mx, my, mz] = lit_pivot(model);
        const std::size_t vertex_count = model.vertices.size();
        const double alpha = s.toolpath_model_opacity;

        const auto draw_triangles = [&](bool write_color) {
            scene_gl::PrimitiveBatch batch(f, GL_TRIANGLES);
            for (std::int64_t i = 0; i < face_count; i += stride) {
                const MeshFace& face = model.faces[static_cast<std::size_t>(i)];
                if (face_index_bad(face, vertex_count)) continue;
                const Point3& a = model.vertices[static_cast<std::size_t>(face[0])];
                const Point3& bb = model.vertices[static_cast<std::size_t>(face[1])];
                const Point3& c = model.vertices[static_cast<std::size_t>(face[2])];
                if (write_color) {
                    // apply takes the mesh's own coordinates, while the matrix loaded for drawing
                    // expects them relative to the pivot, as the vertex calls below pass them.
                    // Mixing the two would shift the model by its pivot.
                    const Point3 pa = placement.apply(a[0], a[1], a[2]);
                    const Point3 pb = placement.apply(bb[0], bb[1], bb[2]);
                    const Point3 pc = placement.apply(c[0], c[1], c[2]);
                    // The centroid decides for the whole triangle, which stands in for the clip
                    // planes of the lit path; a large triangle across the border gets one colour.
                    const bool inside = s.point_inside_workspace((pa[0] + pb[0] + pc[0]) / 3.0,
                                                                 (pa[1] + pb[1] + pc[1]) / 3.0,
                                                                 (pa[2] + pb[2] + pc[2]) / 3.0);
                    // Uses the normal before placement, so the shading turns with the model
                    // instead of changing as the model is rotated.
                    const Rgb shaded = shade_clamp(inside ? color : outside, safe_shade(unit_face_normal(a, bb, c)));
                    set_color(f, shaded, overlay, alpha);
                }
                vertex(f, a[0] - mx, a[1] - my, a[2] - mz);
                vertex(f, bb[0] - mx, bb[1] - my, bb[2] - mz);
                vertex(f, c[0] - mx, c[1] - my, c[2] - mz);
            }
        };

        // The depth pass sends all the chosen triangles a second time, so it is kept for resting
        // frames.
        const bool pre_pass = overlay && !interaction_lod;
        {
            scene_gl::MatrixGuard placed(f);
            f.glMultMatrixd(matrix.data());
            if (pre_pass) {
                f.glDepthFunc(GL_LESS);
                f.glDisable(GL_BLEND);
                f.glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
                f.glDepthMask(GL_TRUE);
                draw_triangles(false);
                f.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
                f.glEnable(GL_BLEND);
                f.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
                f.glDepthMask(GL_FALSE);
                f.glDepthFunc(GL_LEQUAL);
            }
            draw_triangles(true);
        }
        if (pre_pass) f.glDepthFunc(GL_LESS);
    }
}

bool SceneRendering::draw_mesh_interaction_points(const SceneModel& model, const Rgb& color) {
    // Tells the caller to draw triangles instead; nothing has been changed in GL at this point.
    if (!model.surface_points || model.surface_points->empty() || !model.mesh_bounds) return false;
    QOpenGLFunctions_2_1& f = gl();
    const std::vector<Point3>& points = *model.surface_points;
    const std::int64_t stride = point_proxy_stride(count_of(points.size()), s.interaction_preview_points);
    const auto [mx, my, mz] = lit_pivot(model);

    const DisplayListKey key = point_proxy_key(model, stride);
    GLuint list = 0;
    if (const auto found = s.mesh_display_lists.find(key); found != s.mesh_display_lists.end()) {
        list = found->second;
    } else {
        list = compile_display_list(f, GL_POINTS, [&] {
            for (std::size_t i = 0; i < points.size(); i += static_cast<std::size_t>(stride))
                vertex(f, points[i][0] - mx, points[i][1] - my, points[i][2] - mz);
        });
        if (list != 0) s.mesh_display_lists[key] = list;
    }
    if (list == 0) return false;

    const Matrix4 matrix = PlacementTransform::of(model).matrix();
    // The guard brings back point size, depth and lighting settings on every way out, so the next
    // model can be drawn as triangles without a reset.
    scene_gl::AttribGuard attributes(f, GL_ALL_ATTRIB_BITS);
    f.glDisable(GL_LIGHTING);
    f.glEnable(GL_DEPTH_TEST);
    f.glDepthMask(GL_TRUE);
    set_color(f, color);
    f.glPointSize(2.0f);
    scene_gl::MatrixGuard placed(f);
    f.glMultMatrixd(matrix.data());
    f.glCallList(list);
    return true;
}

void SceneRendering::drop_display_lists() {
    // Clears the maps without glDeleteLists, which fits a context that is about to go. Used while
    // the context lives on, it would leave the lists allocated with no name to free them by.
    s.mesh_display_lists.clear();
    s.overhang_display_lists.clear();
    s.gcode_bead_display_lists.clear();
    s.gcode_bead_chunk_lists.clear();
    s.gcode_travel_chunk_lists.clear();
}

// The edge analysis is costly, so its answer is kept per geometry key. An empty entry is stored
// for a mesh that does not qualify, and that too counts as an answer and is not worked out again.
// The reference points into the map and ends with its entry.
const std::optional<Box3>& SceneRendering::closed_outward(const DisplayListKey& key, const SceneModel& model) {
    auto [found, inserted] = s.closed_outward_meshes.try_emplace(key);
    if (inserted && closed_outward_mesh(model.vertices, model.faces)) found->second = lit_geometry_box(model);
    return found->second;
}

void SceneRendering::release_orphaned_display_lists() {
    std::vector<unsigned int> names = take_orphaned_lists(s.mesh_display_lists, s.models);
    // Runs after the dead lists have left the cache, because an entry here is kept exactly as long
    // as a list with the same key exists.
    std::erase_if(s.closed_outward_meshes, [&](const auto& entry) { return !s.mesh_display_lists.contains(entry.first); });
    const std::vector<unsigned int> overhang = take_orphaned_lists(s.overhang_display_lists, s.models);
    names.insert(names.end(), overhang.begin(), overhang.end());
    if (names.empty()) return;
    QOpenGLFunctions_2_1& f = gl();
    // Needs the context that made the lists to be current, which holds during a frame.
    for (unsigned int name : names) f.glDeleteLists(name, 1);
}

}  // namespace murvane::scene
