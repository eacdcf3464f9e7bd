// The island-sequence preview (a section of the placed meshes, numbered island by island) and
// the combined drawing file that the drawing route slices.
#include <algorithm>
#include <filesystem>
#include <string>

#include "core/atomic_file.h"
#include "core/dxf_import.h"
#include "core/errors.h"
#include "core/mesh_slicer.h"
#include "core/parallel.h"
#include "core/pynum.h"
#include "gui_base/i18n.h"
#include "scene/scene_mesh_io.h"
#include "scene/scene_state.h"

namespace murvane::scene {

namespace {

// A model with no kind compares unequal to both strings and so is not a mesh here, whereas the
// drawing export below counts it as "dxf".
bool is_mesh_kind(const std::optional<std::string>& kind) { return kind == "stl" || kind == "obj"; }

// The islands of one placed mesh at the height.
std::vector<SceneIsland> islands_of(const SceneModel& model, double height) {
    // The cut height is in placed coordinates, so every vertex goes through the model's placement
    // before slicing. The stored vertices stay untouched.
    const PlacementTransform placement = PlacementTransform::of(model);
    std::vector<Vec3> placed(model.vertices.size());
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const Point3& v = model.vertices[i];
        const Point3 p = placement.apply(v[0], v[1], v[2]);
        placed[i] = {p[0], p[1], p[2]};
    }
    // A face naming a vertex outside the list (an OBJ may keep one) takes no part.
    std::vector<Face> faces;
    // Skipping faces leaves the vertex list as it is, so the indices of the faces that remain
    // still match `placed`.
    faces.reserve(model.faces.size());
    for (const MeshFace& f : model.faces)
        if (face_in_range(f, model.vertices.size()))
            faces.push_back({static_cast<int>(f[0]), static_cast<int>(f[1]), static_cast<int>(f[2])});
    const std::vector<Segment2> segments = mesh_slicer::slice_mesh(placed, faces, height);
    mesh_slicer::SectionOptions options;
    options.repair_mesh = true;
    options.surface_mode = "perimeters";
    options.snap_tolerance = 0.05;
    const mesh_slicer::SectionPaths section = mesh_slicer::reconstruct_section_paths(segments, options);
    std::vector<SceneIsland> islands;
    for (island_sequence::SectionIsland& island : island_sequence::identify_section_islands(section.closed)) {
        SceneIsland record;
        // Only the base part is assigned from the found island; the path of the source model is a
        // field of the derived record and is set separately.
        static_cast<island_sequence::SectionIsland&>(record) = std::move(island);
        record.model_path = model.path;
        islands.push_back(std::move(record));
    }
    return islands;
}

// Appends one LWPOLYLINE on layer 0 as DXF code/value lines. A path of fewer than two points adds
// nothing.
void write_polyline(std::string& out, const std::vector<Point2>& pts, bool closed) {
    if (pts.size() < 2) return;
    // Flag 70 = 1 already closes the outline, so a last point repeating the first within 1e-6 on
    // both axes is dropped. A square given as 5 points is written with count 4. Group 90 must
    // equal the number of vertices that follow, hence one `count` for both.
    std::size_t count = pts.size();
    if (closed && count > 2 && std::fabs(pts.back().x - pts.front().x) <= 1e-6 &&
        std::fabs(pts.back().y - pts.front().y) <= 1e-6)
        --count;
    out += "0\nLWPOLYLINE\n8\n0\n90\n";
    out += pynum::str(static_cast<std::int64_t>(count));
    out += closed ? "\n70\n1\n" : "\n70\n0\n";
    for (std::size_t i = 0; i < count; ++i) {
        out += "10\n";
        out += pynum::format_fixed(pts[i].x, 6);
        out += "\n20\n";
        out += pynum::format_fixed(pts[i].y, 6);
        out += "\n";
    }
}

}  // namespace

// Cuts the visible meshes at the height, numbers the islands from 1 and stores them as the current
// preview. A negative height is cut at 0.
std::vector<SceneIsland> SceneState::set_island_sequence_preview(double height_mm) {
    const double height = pynum::py_max(0.0, height_mm);
    std::vector<const SceneModel*> meshes;
    for (const SceneModelPtr& model : models)
        if (model->is_visible() && is_mesh_kind(model->kind) && !model->vertices.empty() && !model->faces.empty())
            meshes.push_back(model.get());
    // Models are cut independently; the results are joined in scene order.
    std::vector<std::vector<SceneIsland>> per_model(meshes.size());
    // Each call writes only its own slot, sized beforehand, so no lock is needed and the joined
    // order does not depend on which model finishes first.
    parallel::for_each_index(meshes.size(), [&](std::size_t i) { per_model[i] = islands_of(*meshes[i], height); });
    std::vector<SceneIsland> islands;
    for (std::vector<SceneIsland>& part : per_model)
        for (SceneIsland& island : part) islands.push_back(std::move(island));
    // Left to right, then by rising y; equal centres keep scene order. Centres (10, 5), (0, 9),
    // (10, 2) get the ids 3, 1, 2.
    std::stable_sort(islands.begin(), islands.end(), [](const SceneIsland& a, const SceneIsland& b) {
        if (a.center.x != b.center.x) return a.center.x < b.center.x;
        return a.center.y < b.center.y;
    });
    for (std::size_t i = 0; i < islands.size(); ++i) islands[i].id = static_cast<int>(i + 1);
    // The height is set even when no island was found, so it alone can mark a preview as present.
    island_sequence_height = height;
    // The state keeps its own copy; a later reordering does not reach the returned list.
    island_sequence_components = islands;
    request_repaint();
    return islands;
}

// Renumbers the preview to follow a list of wanted centres, matching each in turn to the nearest
// island still free. Input that is not an array, is rejected or is empty leaves the present order
// alone.
void SceneState::set_island_sequence_order(const json_io::Json& components) {
    std::vector<Point2> wanted;
    if (components.is_array()) {
        try {
            wanted = island_sequence::normalise_island_order(components);
        } catch (const errors::Error&) {
            wanted.clear();
        }
    }
    if (wanted.empty() || island_sequence_components.empty()) return;
    std::vector<SceneIsland> remaining = island_sequence_components;
    std::vector<SceneIsland> arranged;
    arranged.reserve(remaining.size());
    for (const Point2& c : wanted) {
        if (remaining.empty()) break;
        std::size_t best = 0;
        double best_d = 0.0;
        // Squared distance is enough for comparing. The first candidate seeds `best_d`, and the
        // strict comparison lets the earlier island win a tie.
        for (std::size_t i = 0; i < remaining.size(); ++i) {
            const double dx = remaining[i].center.x - c.x;
            const double dy = remaining[i].center.y - c.y;
            const double d = dx * dx + dy * dy;
            if (i == 0 || d < best_d) {
                best = i;
                best_d = d;
            }
        }
        arranged.push_back(std::move(remaining[best]));
        // Removing the taken island lets it be matched only once. With centres (0, 0) and (9, 0),
        // the wanted points (10, 0), (8, 0) take (9, 0) first, then (0, 0), although (9, 0) is
        // nearer to both.
        remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(best));
    }
    // Islands no wanted point claimed follow in their previous order, so a short list loses none.
    for (SceneIsland& island : remaining) arranged.push_back(std::move(island));
    for (std::size_t i = 0; i < arranged.size(); ++i) arranged[i].id = static_cast<int>(i + 1);
    island_sequence_components = std::move(arranged);
    request_repaint();
}

void SceneState::clear_island_sequence_preview() {
    // With nothing to clear, no repaint is requested.
    if (!island_sequence_height && island_sequence_components.empty()) return;
    island_sequence_height.reset();
    island_sequence_components.clear();
    request_repaint();
}

// Writes the visible drawings into one DXF file and returns its path as a string. Throws when
// there are none, before any directory or file is touched.
std::string SceneState::export_visible_models_dxf(const std::filesystem::path& output_path) const {
    std::vector<const SceneModel*> drawings;
    for (const SceneModelPtr& model : models)
        if (model->is_visible() && model->kind.value_or("dxf") == "dxf") drawings.push_back(model.get());
    if (drawings.empty())
        throw errors::RuntimeError(i18n::t(QString::fromStdString(language), QStringLiteral("no_visible_2d")).toStdString());
    // A bare file name has an empty parent path, for which there is no directory to create.
    if (output_path.has_parent_path()) std::filesystem::create_directories(output_path.parent_path());

    // $INSUNITS 4 declares the drawing units as millimetres.
    std::string out = "0\nSECTION\n2\nHEADER\n9\n$INSUNITS\n70\n4\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n";
    for (const SceneModel* model : drawings) {
        auto place = [&](const std::vector<Contour>& paths) {
            dxf_import::Paths placed;
            placed.reserve(paths.size());
            for (const Contour& path : paths) {
                dxf_import::Path points;
                points.reserve(path.size());
                // Points are mapped to their displayed position before normalising, so paths are
                // compared and written as placed.
                for (const Point2& p : path) points.push_back(display_point_for_model(*model, p.x, p.y));
                placed.push_back(std::move(points));
            }
            return placed;
        };
        // Each drawing alone: paths of different drawings are never joined.
        const auto [closed, open] = dxf_import::normalize_paths_for_slicing(place(model->contours),
                                                                          place(model->open_paths), 0.5);
        for (const dxf_import::Path& path : closed) write_polyline(out, path, true);
        for (const dxf_import::Path& path : open) write_polyline(out, path, false);
    }
    out += "0\nENDSEC\n0\nEOF\n";
    // The whole text is built in memory first, so an exception while preparing a drawing leaves
    // the output path unwritten.
    atomic_file::write_text(output_path, out);
    return output_path.string();
}

}  // namespace murvane::scene
