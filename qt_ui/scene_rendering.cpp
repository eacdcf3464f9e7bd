/*
 * Turns the scene state into a fixed-function OpenGL 2.1 picture and holds the matrix, colour and
 * geometry rules the picture rests on. initializeGL settles the context, resizeGL sets viewport
 * and projection, and paintGL runs paint_frame, which draws base_block first and, in toolpath
 * mode, toolpath_block over it. The passes inside both blocks go through run_pass, so GL errors
 * are checked under the pass's name. Failures are caught per block and recorded in the scene state
 * instead of reaching Qt. The matrix and geometry functions need no GL context, and matrices are
 * column-major, as glMultMatrixd expects.
 */
#include "qt_ui/scene_rendering.h"

#include <QOpenGLContext>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <numbers>

#include "qt_ui/qt_support.h"
#include "qt_ui/scene_3d.h"
#include "qt_ui/scene_gl.h"

namespace murvane::scene {

using scene_gl::gl;

// ---------------------------------------------------------------- matrices

namespace {

Matrix4 identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// Column-major layout: the element at row r, column c sits at c * 4 + r, which puts the shift in
// 12 to 14.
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

// Positive angles turn y towards z: 90 degrees gives c = 0 and sn = 1, so (0, 1, 0) becomes (0, 0,
// 1).
Matrix4 rotation_x(double degrees) {
    const double c = std::cos(radians(degrees)), sn = std::sin(radians(degrees));
    Matrix4 m = identity();
    m[5] = c;
    m[6] = sn;
    m[9] = -sn;
    m[10] = c;
    return m;
}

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

// The result applies b to a point first and a second, so swapping the arguments changes the
// transform.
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

// Leaves the result homogeneous: w stays in out[3] undivided, which matters after a projection
// matrix.
std::array<double, 4> transform(const Matrix4& m, const std::array<double, 4>& v) {
    std::array<double, 4> out{};
    for (int row = 0; row < 4; ++row)
        out[row] = m[row] * v[0] + m[4 + row] * v[1] + m[8 + row] * v[2] + m[12 + row] * v[3];
    return out;
}

Matrix4 camera_transform_matrix(double rot_x, double rot_z, double zoom, double pan_x, double pan_y,
                                const std::array<double, 3>& target, const std::array<double, 3>& table_size) {
    const double max_dim = std::max({table_size[0], table_size[1], table_size[2]});
    // At zoom 1 the longest table side spans CAMERA_SPAN eye units, and zoom 2 doubles that. At
    // least one side must be positive because max_dim is the divisor.
    const double scale = zoom / max_dim * CAMERA_SPAN;
    // Read from the last factor back: a point is moved so the target is the origin, turned about
    // z, then x, scaled, and only then panned and pushed away. The view therefore turns about the
    // target, and pan is in eye units that zoom does not change.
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

// Builds the gluPerspective matrix that resizeGL loads, so both must keep the same angle and
// planes. The -1 in m[11] copies negated eye z into w; a point on the near plane then lands at
// depth -1 after division. A height of 0 counts as 1.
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

// steady_clock never jumps with the wall clock, but its zero point is arbitrary: compare the
// result only with times from this same clock.
double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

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
    // The negated test also rejects a NaN step. With a negative step or an infinite high the loop
    // below would keep adding values.
    if (!(step > 0.0) || !std::isfinite(low) || !std::isfinite(high)) return values;
    // Lines sit on multiples of step counted from 0, not from the bed's edge: -25 to 30 with step
    // 10 gives -20, -10, 0, 10, 20, 30. The 0.001 keeps the last line when repeated addition has
    // drifted slightly above high.
    for (double v = std::ceil(low / step) * step; v <= high + 0.001; v += step) values.push_back(v);
    return values;
}

}  // namespace

GridLines grid_lines(const BedExtents& bed, double step) {
    return {multiples_between(bed.xmin, bed.xmax, step), multiples_between(bed.ymin, bed.ymax, step)};
}

AxisLengths axis_lengths(const std::array<double, 3>& table_size) {
    AxisLengths out;
    // Example: a 3000 x 2000 x 300 table gives max(250, 360) = 360 and a z length of 300; for
    // small tables the floor of 250 wins, even beyond the table.
    out.axis_len = std::max(250.0, std::min(table_size[0], table_size[1]) * 0.18);
    out.z_len = std::max(250.0, std::min(table_size[2], out.axis_len));
    return out;
}

std::array<PlaneEquation, 6> workspace_clip_plane_equations(const BedExtents& bed, double zmax) {
    // OpenGL keeps points where a*x + b*y + c*z + d >= 0. With xmin = -10 the first plane reads x
    // + 10 >= 0, and the last keeps z up to zmax.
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
    // The floor of 0.025 keeps dark colours from turning fully black; 0.5 becomes 0.24 in the
    // light theme and 0.21 in the dark one.
    return {std::max(0.025, color[0] * f), std::max(0.025, color[1] * f), std::max(0.025, color[2] * f)};
}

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

// The first match wins and null entries are skipped. The raw pointer stays owned by the list's
// entry, so it must not outlive it.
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
        // Models without display bounds add nothing; when none has any, the result is empty rather
        // than a box at zero.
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
        QOpenGLContext* context = s.context();
        scene_gl::settle(context);
        if (context != nullptr) {
            // A new context comes with every re-parenting; the lists of the old one die with it.
            QObject::connect(context, &QOpenGLContext::aboutToBeDestroyed, &s,
                             qt_support::guarded("Scene3D.drop_display_lists", [this] { drop_display_lists(); }));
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
        // The cube is placed before the OpenGL check, so it follows the widget even where OpenGL
        // is unavailable.
        if (s.nav_cube_overlay != nullptr) {
            s.nav_cube_overlay->move(nav_cube_overlay_position(w, s.nav_cube_overlay->width()));
            s.nav_cube_overlay->raise();
        }
        if (!scene_gl::GL_AVAILABLE()) return;
        h = std::max(1, h);
        QOpenGLFunctions_2_1& f = gl();
        f.glViewport(0, 0, w, h);
        f.glMatrixMode(GL_PROJECTION);
        f.glLoadIdentity();
        gluPerspective(FIELD_OF_VIEW_DEG, static_cast<double>(w) / static_cast<double>(h), NEAR_PLANE, FAR_PLANE);
        f.glMatrixMode(GL_MODELVIEW);
        scene_gl::drain_errors(f);
    });
}

void SceneRendering::paintGL() noexcept { qt_support::run_guarded("Scene3D.paintGL", [this] { paint_frame(); }); }

namespace {

std::string failure_text(std::exception_ptr error) {
    try {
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
    const QOpenGLContext* context = s.context();
    if (context == nullptr || !context->isValid()) {
        s.render_faulted = true;
        s.render_error = "OpenGL context became invalid";
        return;
    }
    // A valid context lifts the fault again, so drawing resumes by itself; the old render_error
    // text stays.
    if (s.render_faulted) s.render_faulted = false;

    try {
        base_block();
    } catch (...) {
        // A base failure is retried on the next frame, and the count grows until a frame
        // completes.
        s.render_error_count += 1;
        s.render_error = "OpenGL base-frame error: " + failure_text(std::current_exception());
        try {
            reset_frame_gl_state();
            // Errors the failed block left pending are its own, not the toolpath block's.
            scene_gl::drain_errors(gl());
        } catch (...) {
        }
    }

    if (s.workspace_mode == "toolpath" && !s.toolpath_render_faulted) {
        try {
            toolpath_block();
        } catch (...) {
            // Unlike a base failure this one latches: later frames skip the toolpath for as long
            // as the flag stays set.
            s.toolpath_render_faulted = true;
            s.render_error = "OpenGL toolpath error: " + failure_text(std::current_exception());
            try {
                reset_frame_gl_state();
            } catch (...) {
            }
        }
    }

    if (s.nav_cube_overlay != nullptr) s.nav_cube_overlay->update();
}

template <class Fn>
void SceneRendering::run_pass(const char* name, Fn&& pass) {
    // The probe hears of the pass before it runs. If the pass throws, the error check is skipped
    // and the nearest catch takes over.
    if (s.frame_pass_probe) s.frame_pass_probe(name);
    pass();
    scene_gl::check_errors(gl(), name);
}

void SceneRendering::base_block() {
    QOpenGLFunctions_2_1& f = gl();
    // Errors left by code outside the frame are not this frame's passes'.
    scene_gl::drain_errors(f);
    // Comes before glClear because clearing obeys the colour mask, depth mask and scissor test; it
    // also selects the modelview matrix that glLoadIdentity resets.
    reset_frame_gl_state();
    apply_background();
    f.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    f.glLoadIdentity();
    setup_camera_transform();
    scene_gl::check_errors(f, "frame set-up");

    // Decided once per frame, so the time limit cannot pass between two passes and mix detail
    // levels.
    const bool interaction_lod = interaction_lod_active(monotonic_seconds(), s.interaction_lod_until);
    s.render_interaction_lod = interaction_lod;

    run_pass("draw_bed", [&] { draw_bed(); });
    run_pass("draw_grid", [&] { draw_grid(); });
    run_pass("draw_axes", [&] { draw_axes(); });
    run_pass("draw_origin_marker", [&] { draw_origin_marker(); });
    if (s.show_source_model) {
        run_pass("draw_dxf_model", [&] { draw_dxf_model(); });
        run_pass("draw_mesh_models", [&] { draw_mesh_models(interaction_lod); });
        run_pass("draw_island_sequence_preview", [&] { draw_island_sequence_preview(); });
        if (s.workspace_mode == "analysis" && s.overhang_map_enabled) {
            // The map has its own catch: a failure costs only this pass, and draining keeps its
            // errors from being charged to the highlight that follows.
            try {
                run_pass("draw_overhang_map", [&] { draw_overhang_map(); });
                s.overhang_render_error.clear();
            } catch (...) {
                s.overhang_render_error = "Overhang map error: " + failure_text(std::current_exception());
                scene_gl::drain_errors(gl());
            }
        }
        run_pass("draw_face_to_bed_highlight", [&] { draw_face_to_bed_highlight(); });
        if (s.workspace_mode != "toolpath") run_pass("draw_transform_gizmo", [&] { draw_transform_gizmo(); });
    }
    // Reached only when no error escaped the passes above, so the count measures consecutive
    // failed frames.
    s.render_error_count = 0;
}

void SceneRendering::toolpath_block() {
    QOpenGLFunctions_2_1& f = gl();
    f.glPushAttrib(GL_ALL_ATTRIB_BITS);
    // Checked before restore exists: if the check throws here, no unmatched pop follows.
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
    // The inner block has ended, so the pop has run and its own error shows here.
    scene_gl::check_errors(f, "glPopAttrib");
}

// ---------------------------------------------------------------- frame operations

void SceneRendering::reset_frame_gl_state() {
    // Covers only the state listed here; a pass that changes anything else must put it back
    // itself.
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
    // Multiplies onto the current matrix, so base_block must load the identity first or the
    // cameras of successive frames would pile up.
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
    f.glLineWidth(2.4f);
    set_color(f, bed_color(s.dark));
    {
        // The braces end the batch before glLineWidth, which OpenGL rejects between glBegin and
        // glEnd.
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
        // The lines start 3 units above the bed so they do not share a depth with the grid at z =
        // 0.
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
    const std::array<GLenum, 6>* ids = scene_gl::clip_plane_ids();
    if (!scene_gl::GL_CLIP_PLANES_AVAILABLE() || ids == nullptr) return {};
    QOpenGLFunctions_2_1& f = gl();
    const auto equations = workspace_clip_plane_equations(s.bed_extents(), s.table_size[2]);
    std::vector<GLenum> planes;
    planes.reserve(ids->size());
    for (std::size_t i = 0; i < ids->size(); ++i) {
        // glClipPlane transforms the equation by the inverse of the modelview matrix at the time
        // of the call, so the camera must be loaded and no model transform applied yet.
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

// ---------------------------------------------------------------- passes of other parts

void SceneRendering::draw_origin_marker() {}
void SceneRendering::draw_dxf_model() {}
void SceneRendering::draw_mesh_models(bool) {}
void SceneRendering::draw_island_sequence_preview() {}
void SceneRendering::draw_overhang_map() {}
void SceneRendering::draw_face_to_bed_highlight() {}
void SceneRendering::draw_transform_gizmo() {}
void SceneRendering::draw_gcode_toolpath() {}

void SceneRendering::drop_display_lists() {
    // Only the names are dropped, with no glDeleteLists: this runs as the context is being
    // destroyed, and a name kept past it could denote another list in the next context.
    s.mesh_display_lists.clear();
    s.overhang_display_lists.clear();
    s.gcode_bead_display_lists.clear();
    s.gcode_bead_chunk_lists.clear();
    s.gcode_travel_chunk_lists.clear();
}

}  // namespace murvane::scene
