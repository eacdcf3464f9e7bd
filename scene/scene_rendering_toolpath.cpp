// The toolpath preview of the viewport's frame: bead tubes and the shown layer's bead mesh,
// travel lines, the display-list chunks they are replayed from, the playback path with its head
// marker, and the analysis overlays of one layer.
#include <QOpenGLFunctions_2_1>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/pynum.h"
#include "scene/scene_gl.h"
#include "scene/scene_rendering.h"

namespace murvane::scene {

using bead_preview::Point3;
using bead_preview::Polyline;
using gcode_reader::Segment;

namespace {

// The first three values are the position and the last three the normal. The normal goes first
// because OpenGL attaches the current one to a vertex at the moment it is issued.
void emit_vertex(ToolpathGl& gl, const bead_preview::RingVertex& v) {
    gl.normal(v[3], v[4], v[5]);
    gl.vertex(v[0], v[1], v[2]);
}

// At least 6 sides for the single-layer mesh. The chunks of the whole toolpath choose their own,
// lower counts from the number of movements.
std::int64_t radial_sides(const SceneState& scene) { return std::max<std::int64_t>(6, scene.toolpath_bead_radial_sides); }

// [start, end) clamped to the movements; empty when start >= end.
std::pair<std::int64_t, std::int64_t> normalized_range(const SceneState& scene, std::int64_t start, std::int64_t end) {
    const std::int64_t n = static_cast<std::int64_t>(scene.gcode_segments.size());
    // With 10 movements, (-3, 5) becomes (0, 5), (8, 20) becomes (8, 10) and (12, 15) becomes the
    // empty (10, 10). Raising the end to the start turns a reversed range such as (6, 2) into the
    // empty (6, 6).
    start = std::max<std::int64_t>(0, std::min(start, n));
    end = std::max(start, std::min(end, n));
    return {start, end};
}

// Needs at least two rings, which the caller checks: with none, front() would be invalid and n - 1
// would wrap around to a huge count.
void emit_ring_quads(ToolpathGl& gl, const bead_preview::BeadRingSweep& sweep, std::int64_t sides) {
    const std::size_t n = sweep.rings.size();
    // A closed path has one more pair, which joins the last ring to the first; the remainder on
    // the second index makes that step.
    const std::size_t pairs = sweep.closed ? n : n - 1;
    // The sweep's own ring size, should the builder ever limit the sides.
    const std::size_t count = std::min(static_cast<std::size_t>(sides), sweep.rings.front().size());
    // Leaves before the batch is opened and before the remainder by count, which would otherwise
    // divide by zero.
    if (count == 0) return;
    ToolpathBatch batch(gl, GL_QUADS);
    for (std::size_t i = 0; i < pairs; ++i) {
        const auto& first = sweep.rings[i];
        const auto& second = sweep.rings[(i + 1) % n];
        for (std::size_t s = 0; s < count; ++s) {
            const std::size_t t = (s + 1) % count;
            // The corners go around the quad: along the tube on side s, across to side t, and
            // back. Swapping the last two would fold the quad into a bow tie.
            emit_vertex(gl, first[s]);
            emit_vertex(gl, second[s]);
            emit_vertex(gl, second[t]);
            emit_vertex(gl, first[t]);
        }
    }
}

}  // namespace

// ---------------------------------------------------------------- colours and sizes

Rgb toolpath_bead_color(bool dark) { return dark ? Rgb{0.18, 0.62, 0.96} : Rgb{0.25, 0.66, 0.98}; }

Rgba toolpath_travel_color(bool dark) {
    return dark ? Rgba{0.92, 0.94, 0.98, 0.92} : Rgba{0.2, 0.23, 0.28, 0.92};
}

bool toolpath_same_point(const Point3& a, const Point3& b, double tolerance) {
    return bead_preview::same_point(a, b, tolerance);
}

// More movements get coarser tubes to bound the vertex count. The limits are exclusive: 35000
// still gives 6 sides, 35001 gives 5 and 85001 gives 4.
std::int64_t toolpath_bead_sides_for_count(std::int64_t segment_count) {
    const std::int64_t count = std::max<std::int64_t>(0, segment_count);
    if (count > 85000) return 4;
    if (count > 35000) return 5;
    return 6;
}

// The floor of 0.1 keeps an unset or zero size from collapsing the tube to a line without usable
// normals.
double toolpath_bead_width(const SceneState& scene) { return std::max(0.1, scene.toolpath_bead_width_mm); }
double toolpath_bead_height(const SceneState& scene) { return std::max(0.1, scene.toolpath_layer_height_mm); }

// ---------------------------------------------------------------- bead tube meshes

std::vector<Polyline> visible_print_polylines(const SceneState& scene) {
    // A stride below 1 would not describe a step, so it is raised to 1 before grouping.
    const double stride = static_cast<double>(std::max<std::int64_t>(1, scene.gcode_stride));
    const auto group = [&](const std::vector<Segment>& movements) {
        return bead_preview::group_print_polylines(
            movements, [&](double z) { return scene.gcode_display_z(z); },
            [&](const Segment& s) { return scene.segment_visible_in_layer(s); }, stride);
    };
    // Without a limit the stored movements are passed directly, which saves copying the whole
    // toolpath.
    if (!scene.gcode_simulation_limit) return group(scene.gcode_segments);
    // Playback shows a prefix; the grouping takes a list of its own.
    const auto visible = scene.visible_gcode_segments();
    return group(std::vector<Segment>(visible.begin(), visible.end()));
}

bead_preview::BeadRingSweep bead_polyline_rings(const std::vector<Point3>& points, double width, double height,
                                                double sides) {
    return bead_preview::build_bead_polyline_rings(points, width, height, sides);
}

// Emits directly through gl, so the same code can run inside a list being compiled or draw
// straight into the frame. The sizes and sides are read once and hold for the whole layer.
void emit_toolpath_bead_mesh(const SceneState& scene, ToolpathGl& gl) {
    const double width = toolpath_bead_width(scene);
    const double height = toolpath_bead_height(scene);
    const std::int64_t sides = radial_sides(scene);
    for (const Polyline& points : visible_print_polylines(scene)) {
        const bead_preview::BeadMesh mesh =
            bead_preview::build_bead_extrusion_mesh(points, width, height, static_cast<double>(sides));
        if (!mesh.quads.empty()) {
            ToolpathBatch batch(gl, GL_QUADS);
            for (const auto& quad : mesh.quads)
                for (const auto& v : quad) emit_vertex(gl, v);
        }
        // The quads and triangles of a mesh need separate batches because a batch has a single
        // primitive type.
        if (!mesh.triangles.empty()) {
            ToolpathBatch batch(gl, GL_TRIANGLES);
            for (const auto& tri : mesh.triangles)
                for (const auto& v : tri) emit_vertex(gl, v);
        }
        // The ring sweep below is a fallback for a path whose extrusion mesh came out empty;
        // without this line such a path would be drawn twice.
        if (!mesh.quads.empty() || !mesh.triangles.empty()) continue;
        const auto sweep = bead_polyline_rings(points, width, height, static_cast<double>(sides));
        // A single ring has nothing to connect to, and the quad emitter relies on this check.
        if (sweep.rings.size() < 2) continue;
        emit_ring_quads(gl, sweep, sides);
    }
}

// ---------------------------------------------------------------- range emitters

namespace {

// The visible printing movements in [start, end) joined into connected polylines, each handed to
// `take` (which skips those of fewer than two points).
template <class Take>
void for_each_print_polyline(const SceneState& scene, std::int64_t start, std::int64_t end, Take&& take) {
    // Traced on A to B, B to C, a travel from C to D, then D to E: the travel hands over [A, B, C]
    // and the end hands over [D, E]. The list is cleared and reused after each handover, so the
    // receiver must not keep a reference to it, and it may be handed an empty one.
    std::vector<Point3> points;
    for (std::int64_t i = start; i < end; ++i) {
        const Segment& s = scene.gcode_segments[static_cast<std::size_t>(i)];
        // A travel or hidden movement breaks the path even if the next print starts where the last
        // one ended; joining across it would draw a bead that is not there.
        if (!s.printing || !scene.segment_visible_in_layer(s)) {
            take(points);
            points.clear();
            continue;
        }
        const Point3 first{s.x1, s.y1, scene.gcode_display_z(s.z1)};
        const Point3 second{s.x2, s.y2, scene.gcode_display_z(s.z2)};
        // Continues the path when the movement starts at its last point, within the default
        // tolerance. A movement without length adds nothing, since a repeated point has no
        // direction to sweep a ring along.
        if (!points.empty() && toolpath_same_point(points.back(), first)) {
            if (!toolpath_same_point(second, points.back())) points.push_back(second);
        } else {
            // A jump without a travel in between also ends the path. The new one may be left with
            // a single point if its first movement has no length; the next connected movement can
            // still extend it.
            take(points);
            points.clear();
            points.push_back(first);
            if (!toolpath_same_point(second, first)) points.push_back(second);
        }
    }
    // The last path has no following break to hand it over, so it is done here.
    take(points);
}

}  // namespace

void emit_bead_segment_range(const SceneState& scene, ToolpathGl& gl, std::int64_t start, std::int64_t end,
                             std::int64_t sides) {
    // Clamped before the loop, which indexes the movements without further checks.
    std::tie(start, end) = normalized_range(scene, start, end);
    if (start >= end) return;
    const double width = toolpath_bead_width(scene);
    const double height = toolpath_bead_height(scene);
    // Callers choose the detail but stay between 4 and 8 sides, whatever count they pass.
    const std::int64_t tube_sides = std::clamp<std::int64_t>(sides, 4, 8);

    for_each_print_polyline(scene, start, end, [&](const std::vector<Point3>& polyline) {
        if (polyline.size() < 2) return;
        const auto sweep = bead_polyline_rings(polyline, width, height, static_cast<double>(tube_sides));
        const std::size_t rings = sweep.rings.size();
        if (rings < 2) return;
        // Uses the ring's own size when it is smaller than asked for, so that the indices stay
        // inside the rings.
        const std::size_t ring_sides = std::min(static_cast<std::size_t>(tube_sides), sweep.rings.front().size());
        // One strip for each side runs the whole length of the tube, which shares vertices between
        // neighbouring quads and issues about half as many as separate quads would.
        for (std::size_t side = 0; side < ring_sides; ++side) {
            const std::size_t next_side = (side + 1) % ring_sides;
            ToolpathBatch strip(gl, GL_QUAD_STRIP);
            for (std::size_t j = 0; j <= rings; ++j) {
                // A closed path takes one extra step back to ring 0. With 5 rings an open tube
                // issues 5 pairs for 4 quads, and a closed one 6 pairs for 5 quads.
                if (j == rings && !sweep.closed) break;
                const auto& ring = sweep.rings[j % rings];
                emit_vertex(gl, ring[side]);
                emit_vertex(gl, ring[next_side]);
            }
        }
    });
}

std::int64_t motion_line_stride(std::int64_t segment_count) {
    // Division rounded up: exactly MOTION_LINE_POINTS movements give 1 and one more gives 2. No
    // movements would give 0, which the lower bound raises to 1.
    return std::max<std::int64_t>(1, (segment_count + MOTION_LINE_POINTS - 1) / MOTION_LINE_POINTS);
}

void emit_motion_line_range(const SceneState& scene, ToolpathGl& gl, std::int64_t start, std::int64_t end,
                            std::int64_t stride) {
    std::tie(start, end) = normalized_range(scene, start, end);
    if (start >= end) return;
    const auto step = static_cast<std::size_t>(std::max<std::int64_t>(1, stride));
    for_each_print_polyline(scene, start, end, [&](const std::vector<Point3>& polyline) {
        if (polyline.size() < 2) return;
        ToolpathBatch strip(gl, GL_LINE_STRIP);
        // Thins the path to every step-th point. The count starts anew with each path, so short
        // paths keep their start.
        for (std::size_t i = 0; i < polyline.size(); i += step) gl.vertex(polyline[i][0], polyline[i][1], polyline[i][2]);
        const std::size_t last = polyline.size() - 1;
        // Adds the end point unless the loop already issued it. With step 3, 8 points give 0, 3, 6
        // and then 7, while 7 points end at 6 without a repeat. Skipping it would leave lines
        // short of where the bead stops.
        if (last % step != 0) gl.vertex(polyline[last][0], polyline[last][1], polyline[last][2]);
    });
}

void emit_travel_segment_range(const SceneState& scene, ToolpathGl& gl, std::int64_t start, std::int64_t end) {
    std::tie(start, end) = normalized_range(scene, start, end);
    if (start >= end) return;
    ToolpathBatch batch(gl, GL_LINES);
    for (std::int64_t i = start; i < end; ++i) {
        const Segment& s = scene.gcode_segments[static_cast<std::size_t>(i)];
        // The complement of the bead paths: travels of the shown layer, taken as separate lines,
        // so neighbours need not be connected.
        if (s.printing || !scene.segment_visible_in_layer(s)) continue;
        // Lifted a little so that the lines run above the beads instead of through their middle.
        gl.vertex(s.x1, s.y1, scene.gcode_display_z(s.z1) + TRAVEL_LIFT_MM);
        gl.vertex(s.x2, s.y2, scene.gcode_display_z(s.z2) + TRAVEL_LIFT_MM);
    }
}

// ---------------------------------------------------------------- keys and chunks

BeadChunkKey bead_chunk_key(const SceneState& scene, std::int64_t start, std::int64_t end, std::int64_t sides) {
    // The layer belongs in the key because hidden movements are filtered while the list is
    // compiled. The sizes are rounded to 4 decimals, so 3.00001 and 3.0 share a list instead of
    // rebuilding over float noise.
    return {scene.current_gcode_layer,
            pynum::round_to(scene.toolpath_bead_width_mm, 4),
            pynum::round_to(scene.toolpath_layer_height_mm, 4),
            sides,
            static_cast<std::int64_t>(scene.gcode_segments.size()),
            start,
            end};
}

LayerBeadKey layer_bead_key(const SceneState& scene) {
    // Differs from the chunk key by the grouping stride, which this mesh depends on through
    // visible_print_polylines, and has no range because it covers the whole layer.
    return {scene.current_gcode_layer,
            pynum::round_to(scene.toolpath_bead_width_mm, 4),
            pynum::round_to(scene.toolpath_layer_height_mm, 4),
            static_cast<std::int64_t>(scene.gcode_segments.size()),
            std::max<std::int64_t>(1, scene.gcode_stride),
            std::max<std::int64_t>(4, scene.toolpath_bead_radial_sides)};
}

std::int64_t normalized_toolpath_limit(std::optional<std::int64_t> limit, std::int64_t segment_count) {
    // No limit means the whole toolpath, a negative one shows nothing, and one beyond the end is
    // cut to the count. The count must not be negative, or the bounds of the clamp would be
    // reversed.
    return std::clamp<std::int64_t>(limit.value_or(segment_count), 0, segment_count);
}

std::int64_t bead_chunk_size(const SceneState& scene) {
    // The floor stops a small setting from splitting the toolpath into a very large number of
    // lists.
    return std::max<std::int64_t>(MIN_BEAD_CHUNK_SIZE, scene.simulation_bead_chunk_size);
}

void draw_bead_chunks(SceneState& scene, ToolpathGl& gl, std::optional<std::int64_t> limit) {
    const auto count = static_cast<std::int64_t>(scene.gcode_segments.size());
    const std::int64_t shown = normalized_toolpath_limit(limit, count);
    if (shown <= 0) return;
    // Chosen from the full count and not from the part shown. During playback the sides, and with
    // them the keys, thus stay the same while the limit advances.
    const std::int64_t sides = toolpath_bead_sides_for_count(count);
    // The key and the emitter get the same range and sides, so a stored list matches what its key
    // says.
    draw_list_chunks(
        gl, scene.gcode_bead_chunk_lists, count, shown, bead_chunk_size(scene),
        [&](std::int64_t start, std::int64_t end) { return bead_chunk_key(scene, start, end, sides); },
        [&](std::int64_t start, std::int64_t end) { emit_bead_segment_range(scene, gl, start, end, sides); });
}

void draw_motion_line_chunks(SceneState& scene, ToolpathGl& gl) {
    const auto count = static_cast<std::int64_t>(scene.gcode_segments.size());
    // The stride is computed from this count; with no movements there is nothing to thin or draw.
    if (count <= 0) return;
    const std::int64_t stride = motion_line_stride(count);
    // Kept beside the tube chunks (sides 0), so every release of those frees these too.
    draw_list_chunks(
        gl, scene.gcode_bead_chunk_lists, count, count, bead_chunk_size(scene),
        [&](std::int64_t start, std::int64_t end) { return bead_chunk_key(scene, start, end, MOTION_LINE_SIDES); },
        [&](std::int64_t start, std::int64_t end) { emit_motion_line_range(scene, gl, start, end, stride); });
}

// Compiles the layer's mesh on first use and replays it afterwards, as long as the key stays the
// same.
void draw_layer_bead_mesh(SceneState& scene, ToolpathGl& gl) {
    const LayerBeadKey key = layer_bead_key(scene);
    GLuint name = 0;
    if (const auto it = scene.gcode_bead_display_lists.find(key); it != scene.gcode_bead_display_lists.end())
        name = it->second;
    if (name == 0) {
        name = gl.compile([&] { emit_toolpath_bead_mesh(scene, gl); });
        // A failed compile is not stored, so the next frame tries again.
        if (name != 0) scene.gcode_bead_display_lists.emplace(key, name);
    }
    // Without a list the mesh is emitted directly: slower, but the layer still appears.
    if (name != 0) gl.call_list(name);
    else emit_toolpath_bead_mesh(scene, gl);
}

void draw_travel_chunks(SceneState& scene, ToolpathGl& gl, std::optional<std::int64_t> limit) {
    const auto count = static_cast<std::int64_t>(scene.gcode_segments.size());
    const std::int64_t shown = normalized_toolpath_limit(limit, count);
    if (shown <= 0) return;
    // Copied once so that the keys of one pass share the same layer. Colour and line width are not
    // part of the key, because the caller sets them outside the lists.
    const std::optional<std::int64_t> layer = scene.current_gcode_layer;
    draw_list_chunks(
        gl, scene.gcode_travel_chunk_lists, count, shown, TRAVEL_CHUNK_SIZE,
        [&](std::int64_t start, std::int64_t end) { return TravelChunkKey{layer, start, end, count}; },
        [&](std::int64_t start, std::int64_t end) { emit_travel_segment_range(scene, gl, start, end); });
}

// ---------------------------------------------------------------- frame passes

void SceneRendering::setup_toolpath_bead_render_state() {
    // Sets the state that the lists rely on but do not contain. It has to run before they are
    // replayed, and its callers wrap it in an attribute guard so the changes end with them.
    QOpenGLFunctions_2_1& f = scene_gl::gl();
    f.glEnable(GL_DEPTH_TEST);
    f.glDepthMask(GL_TRUE);
    // Directions given under the current view: these lights stay with the model.
    scene_gl::enable_two_lights(f, {.ambient0 = {0.3f, 0.3f, 0.3f, 1.0f},
                                    .diffuse0 = {0.72f, 0.72f, 0.72f, 1.0f},
                                    .specular0 = std::nullopt,
                                    .ambient1 = {0.0f, 0.0f, 0.0f, 1.0f},
                                    .diffuse1 = {0.22f, 0.24f, 0.28f, 1.0f},
                                    .position0 = {0.25f, -0.4f, 0.88f, 0.0f},
                                    .position1 = {-0.55f, 0.35f, 0.65f, 0.0f},
                                    .fixed_to_camera = false});
    // The colour stays outside the compiled lists, so switching between dark and light needs no
    // rebuild.
    const Rgb c = toolpath_bead_color(s.dark);
    f.glColor3f(static_cast<GLfloat>(c[0]), static_cast<GLfloat>(c[1]), static_cast<GLfloat>(c[2]));
}

void SceneRendering::draw_cached_bead_chunks(std::optional<std::int64_t> limit) {
    ContextToolpathGl gl(scene_gl::gl());
    draw_bead_chunks(s, gl, limit);
}

void SceneRendering::draw_print_beads() {
    QOpenGLFunctions_2_1& f = scene_gl::gl();
    scene_gl::AttribGuard attributes(f, GL_ALL_ATTRIB_BITS);
    setup_toolpath_bead_render_state();
    ContextToolpathGl gl(f);
    const auto count = static_cast<std::int64_t>(s.gcode_segments.size());
    // The single layer comes first and is drawn in full detail even while the view moves; the
    // simpler lines are for a large toolpath shown as a whole.
    if (s.current_gcode_layer) {
        draw_layer_bead_mesh(s, gl);
    } else if (s.render_interaction_lod && count >= MOTION_LINES_MIN_SEGMENTS) {
        // Tubes of a large toolpath cost far more than a frame of a moving view; the settle
        // repaint draws them again.
        f.glDisable(GL_LIGHTING);
        // The lines carry no normals, so they are drawn unlit, in the colour that the bead setup
        // left current.
        f.glLineWidth(1.5f);
        draw_motion_line_chunks(s, gl);
    } else {
        draw_bead_chunks(s, gl, count);
    }
}

void SceneRendering::draw_simulation_print_path() {
    const auto count = static_cast<std::int64_t>(s.gcode_segments.size());
    // Playback shows the first limit movements, so the head is at the end of movement limit - 1: a
    // limit of 5 reads index 4.
    const std::int64_t limit = normalized_toolpath_limit(s.gcode_simulation_limit, count);
    // Has to come before the head is read, as a limit of 0 would give index -1.
    if (limit <= 0) return;
    const Segment& head = s.gcode_segments[static_cast<std::size_t>(limit - 1)];
    QOpenGLFunctions_2_1& f = scene_gl::gl();
    scene_gl::AttribGuard attributes(f, GL_ALL_ATTRIB_BITS);
    setup_toolpath_bead_render_state();
    draw_cached_bead_chunks(limit);

    f.glDisable(GL_LIGHTING);
    // The marker is drawn after the beads and without a depth test, so it stays visible when tubes
    // lie in front of it.
    f.glDisable(GL_DEPTH_TEST);
    const double z = s.gcode_display_z(head.z2);
    // Size and colour are set before the batch opens, because glPointSize is not accepted between
    // glBegin and glEnd.
    const auto point = [&](float size, float r, float g, float b, double lift) {
        f.glPointSize(size);
        f.glColor3f(r, g, b);
        scene_gl::PrimitiveBatch batch(f, GL_POINTS);
        f.glVertex3f(static_cast<GLfloat>(head.x2), static_cast<GLfloat>(head.y2), static_cast<GLfloat>(z + lift));
    };
    // The larger dark point goes first and the orange one on top, which leaves a rim 2 pixels
    // wide: (11 - 7) / 2. With the depth test off it is this order that decides, not the lifts.
    point(11.0f, 0.05f, 0.08f, 0.1f, 0.55);
    point(7.0f, 1.0f, 0.36f, 0.12f, 0.6);
}

void SceneRendering::draw_cached_travel_moves(std::optional<std::int64_t> limit) {
    const auto count = static_cast<std::int64_t>(s.gcode_segments.size());
    // Returns before any GL state is changed when there is nothing to show.
    if (normalized_toolpath_limit(limit, count) <= 0) return;
    QOpenGLFunctions_2_1& f = scene_gl::gl();
    scene_gl::AttribGuard attributes(f, GL_ALL_ATTRIB_BITS);
    f.glDisable(GL_LIGHTING);
    // Travels show through the beads, and without depth writes they do not hide what is drawn
    // later.
    f.glDisable(GL_DEPTH_TEST);
    f.glDepthMask(GL_FALSE);
    f.glEnable(GL_BLEND);
    f.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    const Rgba c = toolpath_travel_color(s.dark);
    f.glColor4f(static_cast<GLfloat>(c[0]), static_cast<GLfloat>(c[1]), static_cast<GLfloat>(c[2]),
                static_cast<GLfloat>(c[3]));
    f.glLineWidth(2.4f);
    ContextToolpathGl gl(f);
    draw_travel_chunks(s, gl, limit);
}

void SceneRendering::draw_gcode_toolpath() {
    if (s.gcode_segments.empty()) return;
    const bool playback = s.gcode_simulation_lightweight;
    const bool lod = s.render_interaction_lod;
    QOpenGLFunctions_2_1& f = scene_gl::gl();

    // The beads come before the travels and the analysis overlays, which are drawn without a depth
    // test and would otherwise be painted over.
    if (s.show_gcode_print) {
        if (playback) draw_simulation_print_path();
        else draw_print_beads();
    }
    // Playback limits the travels to the same prefix as the beads; otherwise the full count is
    // passed.
    if (s.show_gcode_travel)
        draw_cached_travel_moves(playback ? s.gcode_simulation_limit
                                          : std::optional<std::int64_t>(std::int64_t(s.gcode_segments.size())));

    // The analysis layer's height; none when it is absent or outside the layers.
    const std::optional<double> analysis_z = s.layer_z_at(s.analysis_gcode_layer);
    // Heights are compared within 0.001, since two floats for the same layer may differ slightly.
    // Without an analysis height nothing matches, and the overlays stay empty.
    const auto analysis_visible = [&](double layer_z) {
        return analysis_z.has_value() && std::abs(layer_z - *analysis_z) <= 0.001;
    };
    const auto vertex = [&](double x, double y, double z) {
        f.glVertex3f(static_cast<GLfloat>(x), static_cast<GLfloat>(y), static_cast<GLfloat>(z));
    };
    const auto draw_analysis_kind = [&](const char* kind, const Rgb& color, double width, double z_lift,
                                        double outline_width) {
        if (!s.gcode_analysis) return;
        std::vector<const gcode_layer_analysis::AnalysisVisualSegment*> chosen;
        // The segments are collected first, so an empty choice leaves the GL state untouched and
        // both passes draw the same set.
        for (const auto& seg : s.gcode_analysis->visual_segments)
            if (seg.kind() == kind && analysis_visible(seg.layer_z())) chosen.push_back(&seg);
        if (chosen.empty()) return;
        f.glDisable(GL_DEPTH_TEST);
        const auto lines = [&](double lift) {
            scene_gl::PrimitiveBatch batch(f, GL_LINES);
            for (const auto* seg : chosen) {
                vertex(seg->x1(), seg->y1(), s.gcode_display_z(seg->z1()) + lift);
                vertex(seg->x2(), seg->y2(), s.gcode_display_z(seg->z2()) + lift);
            }
        };
        // The dark pass goes underneath and shows as an edge: widths of 5.2 and 2.8 leave 1.2 on
        // either side. An outline no wider than the line would be hidden, so it is skipped.
        if (outline_width > width) {
            f.glColor3f(0.08f, 0.09f, 0.1f);
            f.glLineWidth(static_cast<GLfloat>(outline_width));
            lines(z_lift);
        }
        f.glColor3f(static_cast<GLfloat>(color[0]), static_cast<GLfloat>(color[1]), static_cast<GLfloat>(color[2]));
        f.glLineWidth(static_cast<GLfloat>(width));
        lines(z_lift + 0.05);
        // No guard surrounds these overlays, so the depth test is switched back on here for the
        // drawing that follows.
        f.glEnable(GL_DEPTH_TEST);
    };
    using Spot = std::array<double, 3>;
    const auto draw_marker_points = [&](const std::vector<Spot>& points, const Rgb& color, double outer_size,
                                        double inner_size, double z_lift) {
        // Keeps an empty list from changing the depth test or point size.
        if (points.empty()) return;
        f.glDisable(GL_DEPTH_TEST);
        f.glPointSize(static_cast<GLfloat>(outer_size));
        f.glColor3f(0.06f, 0.07f, 0.08f);
        {
            scene_gl::PrimitiveBatch batch(f, GL_POINTS);
            for (const Spot& p : points) vertex(p[0], p[1], s.gcode_display_z(p[2]) + z_lift);
        }
        // The smaller coloured point covers the middle of the dark one; sizes 11 and 6 leave a rim
        // of 2.5.
        f.glPointSize(static_cast<GLfloat>(inner_size));
        f.glColor3f(static_cast<GLfloat>(color[0]), static_cast<GLfloat>(color[1]), static_cast<GLfloat>(color[2]));
        {
            scene_gl::PrimitiveBatch batch(f, GL_POINTS);
            for (const Spot& p : points) vertex(p[0], p[1], s.gcode_display_z(p[2]) + z_lift + 0.08);
        }
        f.glPointSize(1.0f);
        f.glEnable(GL_DEPTH_TEST);
    };

    // The analysis overlays pause during playback and while the view is being moved, which keeps
    // those frames light.
    const bool overlays = !playback && !lod;
    if (s.show_gcode_pump && overlays) draw_analysis_kind("pump_on", {0.1, 0.86, 0.32}, 2.8, 0.82, 5.2);
    // Drawn after the pump segments, so it covers them where both kinds share a stretch.
    if (s.show_gcode_early_stop && overlays) draw_analysis_kind("early_stop", {1.0, 0.48, 0.02}, 5.0, 1.0, 8.0);
    if (s.show_gcode_contour_markers && s.gcode_analysis && overlays) {
        std::vector<Spot> starts;
        std::vector<Spot> ends;
        for (const auto& marker : s.gcode_analysis->contour_markers) {
            // Markers of other layers are dropped here. Of the rest, the kind "start" goes to one
            // list and whatever else there is to the other.
            if (!analysis_visible(marker.layer_z())) continue;
            (marker.kind() == "start" ? starts : ends).push_back({marker.x(), marker.y(), marker.z()});
        }
        draw_marker_points(starts, {0.05, 0.92, 0.24}, 11.0, 6.0, 1.1);
        // Drawn after the starts, so on a contour that ends where it began the end marker is the
        // one on top.
        draw_marker_points(ends, {1.0, 0.12, 0.08}, 11.0, 6.0, 1.1);
    }
    // The analysis lines leave their own width set, so it is returned to 1 at the end whether or
    // not they were drawn.
    f.glLineWidth(1.0f);
}

}  // namespace murvane::scene
