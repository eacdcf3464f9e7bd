// The overlays drawn over the models: the island-sequence preview, the overhang map, the
// face-to-bed highlight and the transform gizmo, with the GL-free rules they draw from.
#include <cmath>
#include <limits>
#include <numbers>
#include <string_view>
#include <vector>

#include "core/overhang_visualization.h"
#include "scene/scene_gl.h"
#include "scene/scene_rendering.h"

namespace murvane::scene {

using scene_gl::gl;

namespace {

// Turns a value into a whole number of steps of 1/scale, so that keys compare integers instead of
// raw doubles. At scale 1e3 both 45.0 and 45.0004 become 45000 and share a key; halves round away
// from zero.
std::int64_t rounded(double v, double scale) { return std::llround(v * scale); }

void color3(QOpenGLFunctions_2_1& f, const Rgb& c) {
    f.glColor3f(static_cast<GLfloat>(c[0]), static_cast<GLfloat>(c[1]), static_cast<GLfloat>(c[2]));
}

void color4(QOpenGLFunctions_2_1& f, const Rgb& c, double alpha) {
    f.glColor4f(static_cast<GLfloat>(c[0]), static_cast<GLfloat>(c[1]), static_cast<GLfloat>(c[2]),
                static_cast<GLfloat>(alpha));
}

void color4(QOpenGLFunctions_2_1& f, const Rgba& c) { color4(f, {c[0], c[1], c[2]}, c[3]); }

void vertex(QOpenGLFunctions_2_1& f, double x, double y, double z) {
    f.glVertex3f(static_cast<GLfloat>(x), static_cast<GLfloat>(y), static_cast<GLfloat>(z));
}


}  // namespace

// ---------------------------------------------------------------- gizmo rules

double world_per_pixel(const std::array<double, 3>& table_size, int width, int height, double zoom) {
    // Spreads the largest table side over the shorter view side. A 1000 x 800 x 500 table in an
    // 800 x 600 view at zoom 1 gives 1000 / 600 * 0.75 = 1.25 units per pixel.
    const double largest = std::max({table_size[0], table_size[1], table_size[2]});
    // The floor of 320 keeps the division finite while the view has no size yet, and stops a tiny
    // view from inflating the result; the floor of 0.25 on the zoom does the same for a zoom of
    // zero.
    const double side = std::max(320.0, static_cast<double>(std::min(width, height)));
    return largest / side / std::max(0.25, zoom) * 0.75;
}

std::vector<SceneModel*> gizmo_selection(const SceneState& scene) {
    std::vector<SceneModel*> models = scene.selected_models();
    // With nothing selected the active model stands in, so the gizmo still has something to sit
    // on. With neither, the list stays empty and the callers have to cope with that.
    if (models.empty())
        if (SceneModel* active = scene.active_model()) models.push_back(active);
    return models;
}

double gizmo_model_height(const SceneModel& model) {
    // A model without bounds counts as flat, which leaves the minimum lift in the centre rule to
    // decide.
    if (!model.mesh_bounds) return 0.0;
    // The magnitude is taken of both factors, since a mirrored model has a negative scale: bounds
    // from 0 to 40 at scale -2 give 80. Turns do not enter, so this is the height along the
    // model's own Z axis.
    return std::fabs(model.mesh_bounds->zmax - model.mesh_bounds->zmin) * std::fabs(model.user_scale_z);
}

std::optional<Point3> active_model_gizmo_center(const SceneState& scene) {
    const std::vector<SceneModel*> models = gizmo_selection(scene);
    const std::optional<XYBounds> footprint = selection_footprint(models);
    // Without a footprint there is no place for the gizmo, and the empty result makes
    // draw_transform_gizmo return before it touches any GL state.
    if (!footprint) return std::nullopt;
    std::optional<double> z;
    for (const SceneModel* model : models) {
        // Half the height puts the gizmo near the model's middle, but at least 65 above its base
        // so that flat parts do not bury it. A 200 high model moved up by 10 gives 110; a 50 high
        // one on the bed gives 65.
        const double height = model->user_move_z + std::max(65.0, 0.5 * gizmo_model_height(*model));
        // The highest candidate wins, so with both of those models selected the gizmo sits at 110.
        // Starting from an empty optional lets the first model set the value even when it is
        // negative.
        z = z ? std::max(*z, height) : height;
    }
    return Point3{(footprint->xmin + footprint->xmax) / 2.0, (footprint->ymin + footprint->ymax) / 2.0, z.value_or(0.0)};
}

GizmoDimensions gizmo_dimensions(const SceneState& scene, double world_per_px) {
    const std::vector<SceneModel*> models = gizmo_selection(scene);
    // Stays 0 when neither a footprint nor bounds exist; the length then comes from the table
    // instead of the model.
    double extent = 0.0;
    if (const std::optional<XYBounds> footprint = selection_footprint(models))
        extent = std::max(footprint->xmax - footprint->xmin, footprint->ymax - footprint->ymin);
    for (const SceneModel* model : models)
        if (model->mesh_bounds) extent = std::max(extent, gizmo_model_height(*model));
    // At least 1, so that a table without a size still gives a positive length.
    const double table_ref = std::max(1.0, std::min(scene.table_size[0], scene.table_size[1]));
    // The length that covers 150 pixels at the present zoom, which keeps the handles large enough
    // to grab when zoomed far out.
    const double screen_min = 150.0 * std::max(0.01, world_per_px);
    const double model_size = extent > 0.0 ? 0.58 * extent : 0.18 * table_ref;
    // The largest of the three lengths wins. With an extent of 500, a 1000 x 800 table and 1.25
    // units per pixel the candidates are 187.5, 290 and 80, so the length is 290 and the two sizes
    // derived from it are 46.4 and 232.
    const double length = std::max({screen_min, model_size, 0.1 * table_ref});
    return {length, 0.16 * length, 0.8 * length};
}

// ---------------------------------------------------------------- overhang rules

double overhang_map_angle(double maximum_angle_deg) { return std::max(1.0, std::min(89.0, maximum_angle_deg)); }

// Relative to the model's height: how far above its lowest point a corner still counts as lying
// on the bed.
constexpr double BED_FACE_TOLERANCE = 1e-6;

// Names the inputs that the compiled colours and geometry depend on. Scales and turns are part of
// it because they change which way a face points; the model's move is left out because it is
// applied when the list is called, so dragging a model reuses its list.
DisplayListKey overhang_map_key(const SceneModel& model, double angle) {
    const PlacementTransform t = PlacementTransform::of(model);
    const auto count = [](std::size_t n) { return static_cast<std::int64_t>(n); };
    return {"overhang_map_v3",
            model.path,
            {count(model.vertices.size()), count(model.faces.size()),
             count(model.feature_edges ? model.feature_edges->size() : 0),
             count(model.corner_normals ? model.corner_normals->size() : 0), rounded(angle, 1e3), rounded(t.sx, 1e7),
             rounded(t.sy, 1e7), rounded(t.sz, 1e7), rounded(model.user_rotate_x_deg, 1e5),
             rounded(model.user_rotate_y_deg, 1e5), rounded(model.user_rotation_deg, 1e5)},
            model.serial};
}

// Places the corners first and takes the normal from the placed edges. This stays right under
// uneven scales, where a normal turned and scaled like a point would tilt the wrong way.
double placed_face_normal_z(const PlacementTransform& placement, const Point3& a, const Point3& b, const Point3& c) {
    const Point3 wa = placement.apply(a[0], a[1], a[2]);
    const Point3 wb = placement.apply(b[0], b[1], b[2]);
    const Point3 wc = placement.apply(c[0], c[1], c[2]);
    const double ux = wb[0] - wa[0], uy = wb[1] - wa[1], uz = wb[2] - wa[2];
    const double vx = wc[0] - wa[0], vy = wc[1] - wa[1], vz = wc[2] - wa[2];
    const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
    // Written as a negated comparison so that a NaN length is caught as well as a collapsed
    // triangle. Both report 1.0, straight up, instead of dividing by nearly zero.
    if (!(length > 1e-12)) return 1.0;
    // An odd number of negative scales mirrors the model and reverses the winding, which would
    // turn the cross product inward. For corners (0,0,0), (1,0,0), (0,1,0) mirrored in X the raw z
    // is -1, and the sign brings it back to 1.
    const double sign = placement.sx * placement.sy * placement.sz < 0.0 ? -1.0 : 1.0;
    return sign * nz / length;
}

// Removes the cache entries that the same model left under the same tag with other settings, and
// hands their GL names to the caller. The caller has to delete those lists, because after this
// call nothing in the cache refers to them.
std::vector<unsigned int> take_superseded_lists(DisplayListCache& cache, const DisplayListKey& key) {
    std::vector<unsigned int> names;
    // A serial of 0 does not tell models apart, so matching on it could take the lists of a
    // different model.
    if (key.model_serial == 0) return names;
    for (auto it = cache.begin(); it != cache.end();) {
        if (it->first.model_serial == key.model_serial && it->first.tag == key.tag && it->first != key) {
            // The name 0 is not a list; such an entry is dropped without being reported.
            if (it->second != 0) names.push_back(it->second);
            // Erasing invalidates the iterator, so the loop goes on from the one erase returns and
            // steps by itself only in the other branch.
            it = cache.erase(it);
        } else {
            ++it;
        }
    }
    return names;
}

// ---------------------------------------------------------------- face-to-bed rule

std::optional<std::array<Point3, 3>> face_to_bed_triangle(const SceneState& scene) {
    // Both the picking mode and a hovered face are needed; a hover left over after the mode ended
    // shows nothing.
    if (!scene.face_to_bed_selection || !scene.face_to_bed_hover) return std::nullopt;
    const FaceToBedHover& hover = *scene.face_to_bed_hover;
    // The hover names its model by path instead of pointing at it, so a model that has gone in the
    // meantime is simply not found.
    const SceneModel* model = model_by_path(scene.models, hover.path);
    if (model == nullptr) return std::nullopt;
    const auto count = static_cast<std::int64_t>(model->vertices.size());
    const PlacementTransform placement = PlacementTransform::of(*model);
    std::array<Point3, 3> placed{};
    for (std::size_t k = 0; k < 3; ++k) {
        const std::int64_t index = hover.vertex_indices[k];
        // The hover may stem from an earlier mesh of the model. The test comes before the cast to
        // an unsigned index, because a negative value would turn into a huge one.
        if (index < 0 || index >= count) return std::nullopt;
        const Point3& v = model->vertices[static_cast<std::size_t>(index)];
        // The corners come back already placed, so the highlight is drawn without a model matrix
        // of its own.
        placed[k] = placement.apply(v[0], v[1], v[2]);
    }
    return placed;
}

// ---------------------------------------------------------------- island preview rules

namespace {

// Neighbours in the list differ strongly in hue, which keeps islands that follow each other in the
// sequence apart on screen.
constexpr std::array<Rgb, 8> ISLAND_PALETTE{{{0.1, 0.62, 1.0},
                                             {0.98, 0.35, 0.2},
                                             {0.32, 0.82, 0.42},
                                             {0.87, 0.35, 0.95},
                                             {1.0, 0.75, 0.15},
                                             {0.08, 0.78, 0.76},
                                             {0.95, 0.48, 0.62},
                                             {0.58, 0.7, 1.0}}};

// Segment ends in multiples of half the digit size.
struct Stroke {
    // Measured from the middle of the digit with y pointing up: 1 is the top or right edge, -1 the
    // bottom or left edge, and 0 the middle.
    double x0, y0, x1, y1;
};
// The letters follow the usual seven-segment naming: a on top, then clockwise b, c, d, e and f,
// with g across the middle. An unknown letter falls through to g.
Stroke stroke_of(char segment) {
    switch (segment) {
        case 'a': return {-1, 1, 1, 1};
        case 'b': return {1, 1, 1, 0};
        case 'c': return {1, 0, 1, -1};
        case 'd': return {-1, -1, 1, -1};
        case 'e': return {-1, 0, -1, -1};
        case 'f': return {-1, 1, -1, 0};
        default: return {-1, 0, 1, 0};  // g
    }
}

// The order of letters within an entry affects just the order of drawing. A character other than a
// digit lights nothing but still takes up a cell, so a minus sign leaves a gap.
std::string_view lit_segments(char digit) {
    static constexpr std::array<std::string_view, 10> table{"abcedf", "bc",     "abged",   "abgcd", "fgbc",
                                                            "afgcd",  "afgecd", "abc",     "abcdefg", "abfgcd"};
    // Guards the table index, since digit - '0' would be out of range for other characters.
    if (digit < '0' || digit > '9') return {};
    return table[static_cast<std::size_t>(digit - '0')];
}

}  // namespace

Rgb island_palette_color(std::size_t position) {
    // Positions count from 1, so 1 takes the first colour, 8 the last and 9 the first again.
    // Position 0 is treated like 1, which avoids the wrap-around of an unsigned 0 - 1.
    return ISLAND_PALETTE[(position == 0 ? 0 : position - 1) % ISLAND_PALETTE.size()];
}

XYBounds island_preview_frame(const SceneState& scene) {
    XYBounds frame;
    // The cut contours set the frame when they have extents, so the plane hugs what is shown.
    if (const std::optional<XYBounds> cut = island_cut_extents(scene.island_sequence_components)) {
        frame = *cut;
    } else {
        // Without a point the plane lies on the bed, wherever its origin is.
        const BedExtents bed = scene.bed_extents();
        frame = {bed.xmin, bed.ymin, bed.xmax, bed.ymax};
    }
    const double side = std::max(frame.xmax - frame.xmin, frame.ymax - frame.ymin);
    // The margin is 6 percent of the longer side, held between 25 and 180. A side of 1000 gives
    // 60, one of 200 would give 12 and is raised to 25, and one of 4000 would give 240 and is cut
    // to 180.
    const double m = std::max(25.0, std::min(180.0, 0.06 * side));
    return {frame.xmin - m, frame.ymin - m, frame.xmax + m, frame.ymax + m};
}

double island_label_size(const XYBounds& frame) {
    // 2.5 percent of the longer side of the frame, margin included: 1120 gives 28. The limits of
    // 14 and 55 keep numbers legible on small frames and stop them from covering the islands on
    // large ones.
    return std::max(14.0, std::min(55.0, 0.025 * std::max(frame.xmax - frame.xmin, frame.ymax - frame.ymin)));
}

std::vector<std::vector<Segment3>> island_number_strokes(const std::string& text, double x, double y, double z,
                                                         double size) {
    const double h = size * 0.5;
    const auto n = static_cast<double>(std::max<std::size_t>(1, text.size()));
    // Steps back by about half the advance for each further digit, which centres the text on x.
    // For two digits of size 20 the first sits at x - 12.4 and the second at x + 12.6. Empty text
    // counts as one cell here, so the offset is 0.
    double cursor = x - (n - 1.0) * size * 0.62;
    std::vector<std::vector<Segment3>> cells;
    cells.reserve(text.size());
    for (char ch : text) {
        // A cell is added for each character even if it lights no segment, so the result has as
        // many cells as the text has characters.
        std::vector<Segment3>& cell = cells.emplace_back();
        for (char segment : lit_segments(ch)) {
            const Stroke s = stroke_of(segment);
            // Scales the unit stroke to half the digit size around the cursor. The digit 1 at size
            // 20 runs down the right edge, 10 right of the cursor, from y + 10 to y and on to y -
            // 10.
            cell.push_back({Point3{cursor + s.x0 * h, y + s.y0 * h, z}, Point3{cursor + s.x1 * h, y + s.y1 * h, z}});
        }
        // A digit is one size wide, so the advance leaves a gap of a quarter size between
        // neighbours.
        cursor += size * 1.25;
    }
    return cells;
}

// ---------------------------------------------------------------- island preview

void SceneRendering::draw_island_sequence_number(const std::string& text, double x, double y, double z, double size,
                                                 const Rgb& color) {
    QOpenGLFunctions_2_1& f = gl();
    color4(f, color, 1.0);
    // The width is set before the batches, as OpenGL does not accept it between glBegin and glEnd.
    // It is still 5 on return, so the caller has to set its own width afterwards.
    f.glLineWidth(5.0f);
    for (const std::vector<Segment3>& cell : island_number_strokes(text, x, y, z, size)) {
        scene_gl::PrimitiveBatch lines(f, GL_LINES);
        for (const Segment3& segment : cell) {
            vertex(f, segment[0][0], segment[0][1], segment[0][2]);
            vertex(f, segment[1][0], segment[1][1], segment[1][2]);
        }
    }
}

void SceneRendering::draw_island_sequence_preview() {
    if (!s.island_sequence_height) return;
    const double height = *s.island_sequence_height;
    const std::vector<SceneIsland> islands = s.island_sequence_components;
    const XYBounds frame = island_preview_frame(s);
    // The layers are stacked by small lifts so that they do not fight over depth: for a height of
    // 10 the plane lies at 10.8, the outlines at 11.25 and the numbers at 12.2.
    const double z = height + 0.8;
    QOpenGLFunctions_2_1& f = gl();
    scene_gl::AttribGuard attributes(f, GL_ALL_ATTRIB_BITS);
    // Locals are destroyed in reverse order, so this runs before the attribute guard and also
    // covers an early exit from the function.
    struct Closing {
        QOpenGLFunctions_2_1& f;
        ~Closing() {
            f.glDepthMask(GL_TRUE);
            f.glLineWidth(1.0f);
        }
    } closing{f};
    f.glDisable(GL_LIGHTING);
    f.glEnable(GL_BLEND);
    f.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The plane is translucent. If it wrote depth, it would hide whatever is drawn below it later
    // in the frame.
    f.glDepthMask(GL_FALSE);

    color4(f, ISLAND_PLANE_COLOR);
    {
        scene_gl::PrimitiveBatch quad(f, GL_QUADS);
        vertex(f, frame.xmin, frame.ymin, z);
        vertex(f, frame.xmax, frame.ymin, z);
        vertex(f, frame.xmax, frame.ymax, z);
        vertex(f, frame.xmin, frame.ymax, z);
    }
    const double label_size = island_label_size(frame);
    std::size_t position = 0;
    for (const SceneIsland& island : islands) {
        // Counts islands before any part of them is skipped, so colours and fallback numbers
        // follow the place in the sequence.
        ++position;
        const Rgb color = island_palette_color(position);
        color4(f, color, 0.96);
        // Set anew for each island, because the number of the previous one left the width at 5.
        f.glLineWidth(4.0f);
        for (const Contour& path : island.paths) {
            if (path.size() < 2) continue;
            scene_gl::PrimitiveBatch strip(f, GL_LINE_STRIP);
            // The strip is not closed by GL; an outline appears closed when its path repeats the
            // first point at the end.
            for (const Point2& p : path) vertex(f, p.x, p.y, z + 0.45);
        }
        // Comes after the outlines on purpose: an island without a usable centre still shows its
        // contour and loses just its number.
        if (!std::isfinite(island.center.x) || !std::isfinite(island.center.y)) continue;
        // Prefers the island's own positive id and otherwise shows its place in the sequence,
        // counted from 1.
        const std::string text = std::to_string(island.id > 0 ? island.id : static_cast<int>(position));
        draw_island_sequence_number(text, island.center.x, island.center.y, z + 1.4, label_size, color);
    }
}

// ---------------------------------------------------------------- overhang map

void SceneRendering::draw_overhang_map() {
    namespace ov = overhang_visualization;
    const double angle = overhang_map_angle(s.overhang_maximum_angle_deg);
    QOpenGLFunctions_2_1& f = gl();
    scene_gl::AttribGuard attributes(f, GL_ALL_ATTRIB_BITS);
    struct Closing {
        QOpenGLFunctions_2_1& f;
        ~Closing() {
            f.glDisable(GL_POLYGON_OFFSET_FILL);
            f.glDepthFunc(GL_LESS);
        }
    } closing{f};

    scene_gl::enable_two_lights(f, {.ambient0 = {0.3f, 0.3f, 0.3f, 1.0f},
                                    .diffuse0 = {0.68f, 0.68f, 0.68f, 1.0f},
                                    .specular0 = std::array<GLfloat, 4>{0.0f, 0.0f, 0.0f, 1.0f},
                                    .ambient1 = {0.0f, 0.0f, 0.0f, 1.0f},
                                    .diffuse1 = {0.24f, 0.28f, 0.34f, 1.0f},
                                    .position0 = {-0.35f, 0.45f, 0.88f, 0.0f},
                                    .position1 = {0.7f, -0.2f, 0.48f, 0.0f}});
    const std::array<GLfloat, 4> no_specular{0.0f, 0.0f, 0.0f, 1.0f};
    // A highlight would wash out the category colours, so specular light is switched off on the
    // material as well as in the first light.
    f.glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, no_specular.data());
    // Mirrored models have reversed winding, and with culling on their outer faces would vanish.
    f.glDisable(GL_CULL_FACE);
    f.glDisable(GL_BLEND);
    f.glEnable(GL_DEPTH_TEST);
    // The map covers surfaces that may already be in the depth buffer. Accepting equal depth and
    // pulling the fill slightly toward the viewer lets it win over them without flicker.
    f.glDepthFunc(GL_LEQUAL);
    f.glEnable(GL_POLYGON_OFFSET_FILL);
    f.glPolygonOffset(-1.0f, -1.0f);

    for (const SceneModelPtr& ptr : s.models) {
        if (!ptr) continue;
        const SceneModel& model = *ptr;
        if (!model.is_visible() || model.kind == "dxf") continue;
        if (model.vertices.empty() || model.faces.empty() || !model.mesh_bounds) continue;
        const PlacementTransform placement = PlacementTransform::of(model);
        const DisplayListKey key = overhang_map_key(model, angle);

        GLuint list = 0;
        if (const auto found = s.overhang_display_lists.find(key); found != s.overhang_display_lists.end())
            list = found->second;
        // A stored name of 0 is treated like a missing entry and leads to a rebuild.
        if (list == 0) {
            const Box3& b = *model.mesh_bounds;
            // The list holds coordinates relative to the middle of the bounds in X and Y and to
            // their bottom in Z, the origin the placement matrix is applied to. Bounds from 10 to
            // 30 in X give mx = 20, so a corner at 30 is stored as 10.
            const double mx = (b.xmin + b.xmax) * 0.5, my = (b.ymin + b.ymax) * 0.5, mz = b.zmin;
            const std::vector<Point3>& vertices = model.vertices;
            const std::size_t face_count = model.faces.size();
            const std::size_t vertex_count = vertices.size();
            const std::vector<float>* corners = model.corner_normals.get();
            // Corner normals hold three floats for each of a face's three corners. A size that
            // does not match belongs to another mesh and would be read out of range, so the code
            // falls back to vertex normals and then to the flat normal.
            const bool use_corner = corners != nullptr && corners->size() == 9 * face_count;
            const bool use_vertex = model.vertex_normals && model.vertex_normals->size() == vertex_count;
            // The model's lowest plane as placed (turns and scales only move it as a whole with
            // the model, so a list that ignores moves stays right): faces lying in it are printed
            // on the bed, not over air, and the layer report counts no overhang there.
            std::vector<double> placed_z(vertex_count);
            // Starting from the infinities lets the first vertex set both limits.
            double lowest = std::numeric_limits<double>::infinity();
            double highest = -std::numeric_limits<double>::infinity();
            for (std::size_t i = 0; i < vertex_count; ++i) {
                const double z = placement.apply(vertices[i][0], vertices[i][1], vertices[i][2])[2];
                placed_z[i] = z;
                lowest = std::min(lowest, z);
                highest = std::max(highest, z);
            }
            // The tolerance grows with the placed height: 200 gives 0.0002. Below a height of 1 it
            // stays at 1e-6, so a completely flat model still gets a nonzero one.
            const double bed_tolerance = BED_FACE_TOLERANCE * std::max(1.0, highest - lowest);
            const auto on_bed = [&](std::int64_t index) {
                return placed_z[static_cast<std::size_t>(index)] <= lowest + bed_tolerance;
            };
            list = compile_display_list(f, GL_TRIANGLES, [&] {
                for (std::size_t face_index = 0; face_index < face_count; ++face_index) {
                    const MeshFace& face = model.faces[face_index];
                    const std::array<std::int64_t, 3> ids{face[0], face[1], face[2]};
                    // A face with an index outside the mesh is left out. The face counter still
                    // advances, so the corner normals of the following faces stay in step.
                    if (std::any_of(ids.begin(), ids.end(), [&](std::int64_t i) {
                            return i < 0 || i >= static_cast<std::int64_t>(vertex_count);
                        }))
                        continue;
                    const Point3& a = vertices[static_cast<std::size_t>(ids[0])];
                    const Point3& bb = vertices[static_cast<std::size_t>(ids[1])];
                    const Point3& c = vertices[static_cast<std::size_t>(ids[2])];
                    // The bed test needs all three corners low. A face that touches the bed with
                    // one edge rises from it and is judged by its slope like the rest.
                    const std::string_view category =
                        on_bed(ids[0]) && on_bed(ids[1]) && on_bed(ids[2])
                            ? ov::OVERHANG_COLORS[0].name
                            : ov::classify_overhang_normal(placed_face_normal_z(placement, a, bb, c), angle);
                    const auto& rgba = ov::overhang_color(category);
                    color3(f, {rgba[0], rgba[1], rgba[2]});
                    // Taken from the unplaced corners, unlike the normal used for the colour,
                    // because the matrix active when the list is called turns this one together
                    // with the vertices.
                    const Point3 flat = unit_face_normal(a, bb, c);
                    const std::array<const Point3*, 3> corner_points{&a, &bb, &c};
                    for (std::size_t k = 0; k < 3; ++k) {
                        if (use_corner) {
                            // Corner 1 of face 2 starts at float 2 * 9 + 1 * 3 = 21.
                            const float* n = corners->data() + face_index * 9 + k * 3;
                            f.glNormal3f(n[0], n[1], n[2]);
                        } else if (use_vertex) {
                            const Point3& n = (*model.vertex_normals)[static_cast<std::size_t>(ids[k])];
                            f.glNormal3f(static_cast<GLfloat>(n[0]), static_cast<GLfloat>(n[1]),
                                         static_cast<GLfloat>(n[2]));
                        } else {
                            f.glNormal3f(static_cast<GLfloat>(flat[0]), static_cast<GLfloat>(flat[1]),
                                         static_cast<GLfloat>(flat[2]));
                        }
                        const Point3& v = *corner_points[k];
                        vertex(f, v[0] - mx, v[1] - my, v[2] - mz);
                    }
                }
            });
            // When compiling fails the model is left out for this frame. The older list stays in
            // the cache, since superseded entries are taken out further down.
            if (list == 0) continue;
            // One list per model: the one of its earlier angle or placement is done with.
            for (unsigned int old : take_superseded_lists(s.overhang_display_lists, key)) f.glDeleteLists(old, 1);
            // Assignment also replaces an entry of this key that held 0, which emplace would leave
            // in place.
            s.overhang_display_lists[key] = list;
        }
        // Applied outside the list, which is what lets a moved model keep its compiled map.
        const Matrix4 matrix = placement.matrix();
        scene_gl::MatrixGuard placed(f);
        f.glMultMatrixd(matrix.data());
        f.glCallList(list);
    }
}

// ---------------------------------------------------------------- face-to-bed highlight

void SceneRendering::draw_face_to_bed_highlight() {
    const std::optional<std::array<Point3, 3>> triangle = face_to_bed_triangle(s);
    if (!triangle) return;
    QOpenGLFunctions_2_1& f = gl();
    scene_gl::AttribGuard attributes(f, GL_ALL_ATTRIB_BITS);
    f.glDisable(GL_LIGHTING);
    f.glEnable(GL_BLEND);
    f.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The face may be seen from behind or belong to a mirrored model, so both sides have to be
    // drawn.
    f.glDisable(GL_CULL_FACE);
    // The triangle lies exactly in the model's surface; a strict comparison would reject it
    // wherever the depths are equal.
    f.glDepthFunc(GL_LEQUAL);
    color4(f, FACE_TO_BED_FILL);
    {
        scene_gl::PrimitiveBatch fill(f, GL_TRIANGLES);
        for (const Point3& p : *triangle) vertex(f, p[0], p[1], p[2]);
    }
    f.glLineWidth(3.0f);
    color4(f, FACE_TO_BED_OUTLINE);
    {
        scene_gl::PrimitiveBatch outline(f, GL_LINE_LOOP);
        for (const Point3& p : *triangle) vertex(f, p[0], p[1], p[2]);
    }
}

// ---------------------------------------------------------------- transform gizmo

std::optional<Point3> SceneRendering::active_model_gizmo_center() const { return scene::active_model_gizmo_center(s); }

// Derived from the present view size and zoom on each call, so the gizmo keeps its minimum size on
// screen when either changes.
GizmoDimensions SceneRendering::gizmo_dimensions() const {
    return scene::gizmo_dimensions(s, world_per_pixel(s.table_size, view_.view_width(), view_.view_height(), s.zoom));
}

void SceneRendering::draw_transform_gizmo() {
    // The select tool has no handles, and outside the prepare workspace the gizmo is not shown.
    if (s.workspace_mode != "prepare" || s.transform_tool == "select") return;
    const std::optional<Point3> centre = active_model_gizmo_center();
    if (!centre) return;
    const double cx = (*centre)[0], cy = (*centre)[1], cz = (*centre)[2];
    QOpenGLFunctions_2_1& f = gl();
    // No attribute guard is used here, so the blending switched on now has to be switched off by
    // hand at the end.
    f.glEnable(GL_BLEND);
    f.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    const GizmoDimensions d = gizmo_dimensions();
    // The Z arm is a tenth shorter than the other two.
    const double L = d.length, h = d.head, zl = 0.9 * L;

    if (s.transform_tool == "move") {
        f.glLineWidth(7.0f);
        {
            scene_gl::PrimitiveBatch lines(f, GL_LINES);
            color4(f, GIZMO_X_COLOR, 0.68);
            vertex(f, cx, cy, cz);
            // The shaft ends inside the head so that the thick line does not stick out past the
            // tip. With a length of 290 and a head of 46.4 it ends at 273.76, between the head's
            // base at 243.6 and the tip at 290.
            vertex(f, cx + L - 0.35 * h, cy, cz);
            color4(f, GIZMO_Y_COLOR, 0.68);
            vertex(f, cx, cy, cz);
            vertex(f, cx, cy + L - 0.35 * h, cz);
            color4(f, GIZMO_Z_COLOR, 0.68);
            vertex(f, cx, cy, cz);
            vertex(f, cx, cy, cz + zl - 0.35 * h);
        }
        {
            // The heads are flat triangles: those of X and Y lie in the horizontal plane, that of
            // Z stands upright in the XZ plane.
            scene_gl::PrimitiveBatch heads(f, GL_TRIANGLES);
            color4(f, GIZMO_X_COLOR, 0.68);
            vertex(f, cx + L, cy, cz);
            vertex(f, cx + L - h, cy - 0.34 * h, cz);
            vertex(f, cx + L - h, cy + 0.34 * h, cz);
            color4(f, GIZMO_Y_COLOR, 0.68);
            vertex(f, cx, cy + L, cz);
            vertex(f, cx - 0.34 * h, cy + L - h, cz);
            vertex(f, cx + 0.34 * h, cy + L - h, cz);
            color4(f, GIZMO_Z_COLOR, 0.68);
            vertex(f, cx, cy, cz + zl);
            vertex(f, cx - 0.3 * h, cy, cz + zl - h);
            vertex(f, cx + 0.3 * h, cy, cz + zl - h);
        }
    } else if (s.transform_tool == "rotate") {
        f.glLineWidth(5.0f);
        const double r = d.radius;
        for (int axis = 0; axis < 3; ++axis) {
            color4(f, axis == 0 ? GIZMO_X_COLOR : axis == 1 ? GIZMO_Y_COLOR : GIZMO_Z_COLOR, 0.62);
            scene_gl::PrimitiveBatch ring(f, GL_LINE_LOOP);
            for (int i = 0; i < GIZMO_RING_VERTICES; ++i) {
                // The last step stops one short of the full turn; the line loop draws the closing
                // side, so the first point is not repeated.
                const double a = 2.0 * std::numbers::pi * i / GIZMO_RING_VERTICES;
                const double u = r * std::cos(a), v = r * std::sin(a);
                // A ring lies in the plane across its axis, the one in which that rotation moves:
                // YZ for X, XZ for Y and XY for Z.
                if (axis == 0) vertex(f, cx, cy + u, cz + v);
                else if (axis == 1) vertex(f, cx + u, cy, cz + v);
                else vertex(f, cx + u, cy + v, cz);
            }
        }
    } else if (s.transform_tool == "scale") {
        f.glLineWidth(5.0f);
        {
            scene_gl::PrimitiveBatch lines(f, GL_LINES);
            color4(f, GIZMO_X_COLOR, 0.68);
            vertex(f, cx, cy, cz);
            // Runs the full length, unlike the move arrow, because a square centred on the end
            // covers it.
            vertex(f, cx + L, cy, cz);
            color4(f, GIZMO_Y_COLOR, 0.68);
            vertex(f, cx, cy, cz);
            vertex(f, cx, cy + L, cz);
            color4(f, GIZMO_Z_COLOR, 0.68);
            vertex(f, cx, cy, cz);
            vertex(f, cx, cy, cz + zl);
        }
        // Half the edge of a handle: a head of 46.4 gives 14.848, so the square is about 29.7
        // wide.
        const double size = 0.32 * h;
        const std::array<std::pair<Point3, Rgb>, 4> handles{{{{cx + L, cy, cz}, GIZMO_X_COLOR},
                                                             {{cx, cy + L, cz}, GIZMO_Y_COLOR},
                                                             {{cx, cy, cz + zl}, GIZMO_Z_COLOR},
                                                             {{cx, cy, cz}, GIZMO_CENTRE_COLOR}}};
        // The squares lie flat in XY at the height of their point, including the one on top of the
        // Z arm. The fourth sits at the centre and is drawn last.
        for (const auto& [p, color] : handles) {
            color4(f, color, 0.62);
            scene_gl::PrimitiveBatch quad(f, GL_QUADS);
            vertex(f, p[0] - size, p[1] - size, p[2]);
            vertex(f, p[0] + size, p[1] - size, p[2]);
            vertex(f, p[0] + size, p[1] + size, p[2]);
            vertex(f, p[0] - size, p[1] + size, p[2]);
        }
    }
    // Puts back the line width and blending that this function changed, for the passes that
    // follow.
    f.glLineWidth(1.0f);
    f.glDisable(GL_BLEND);
}

}  // namespace murvane::scene
