// TEMPORARY stand-in until the full-mesh builder lands: that work replaces this whole file.
// Only jobs made of axis-aligned box meshes get a toolpath here (one closed rectangular wall
// per layer), so the export, the worker and the desktop bridge can be run end to end; every
// other job is refused with a plain "not available" error.
#include "core/mesh_dispatch.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/errors.h"
#include "core/mesh_slicer.h"
#include "core/pynum.h"

namespace murvane::mesh_slicer {
namespace {

constexpr const char* NOT_AVAILABLE = "Построение траектории по сетке пока недоступно";

struct BoxLayer {
    double z = 0.0;
    double thickness = 0.0;
    std::array<double, 4> rect{};  // xmin, ymin, xmax, ymax
};

// The placed box of one spec, or nothing when the mesh is not an axis-aligned box.
std::optional<MeshBounds> placed_box(const mesh_spec::MeshSpec& spec, std::size_t& faces) {
    const Mesh mesh = load_mesh(spec.path);
    faces += mesh.faces.size();
    const std::vector<Vec3> placed = transform_vertices(mesh.vertices, spec);
    std::set<std::array<double, 3>> points;
    std::set<double> xs, ys, zs;
    for (const Face& face : mesh.faces) {
        for (int index : face) {
            const Vec3& v = placed.at(static_cast<std::size_t>(index));
            points.insert({v.x, v.y, v.z});
            xs.insert(v.x);
            ys.insert(v.y);
            zs.insert(v.z);
        }
    }
    if (points.size() != 8 || xs.size() != 2 || ys.size() != 2 || zs.size() != 2) return std::nullopt;
    return bounds(placed);
}

}  // namespace

std::pair<Toolpath, json_io::Json> build_toolpath_from_mesh_specs(const std::vector<mesh_spec::MeshSpec>& specs,
                                                                  const MeshBuildSettings& settings,
                                                                  const cancel::ProgressCallback& progress_callback,
                                                                  const cancel::CancelFlag* cancel_event) {
    auto report = [&](int value, const std::string& label) {
        if (progress_callback) progress_callback(value, label);
    };
    report(3, "Чтение 3D-моделей");
    if (specs.empty()) throw errors::RuntimeError(NOT_AVAILABLE);
    std::size_t source_faces = 0;
    std::vector<MeshBounds> boxes;
    for (const mesh_spec::MeshSpec& spec : specs) {
        cancel::check(cancel_event);
        std::optional<MeshBounds> box = placed_box(spec, source_faces);
        if (!box) throw errors::RuntimeError(NOT_AVAILABLE);
        boxes.push_back(*box);
    }
    const double layer_height = pynum::py_max(0.001, settings.layer_height);
    const double first_height = settings.first_layer_height ? pynum::py_max(0.001, *settings.first_layer_height)
                                                            : layer_height;
    const double bead = settings.bead_width;
    const double travel_feed = settings.travel_feedrate.value_or(settings.print_feedrate);

    MeshBounds all = boxes.front();
    for (const MeshBounds& b : boxes) {
        for (int i = 0; i < 3; ++i) all[i] = std::min(all[i], b[i]);
        for (int i = 3; i < 6; ++i) all[i] = std::max(all[i], b[i]);
    }
    // Bands over the joint height: the first at its own height, the rest at the layer height,
    // the last cut at the top.
    std::vector<std::pair<double, double>> bands;
    for (double low = all[2]; all[5] - low > 1e-9;) {
        const double high = std::min(all[5], low + (bands.empty() ? first_height : layer_height));
        bands.emplace_back(low, high);
        low = high;
        if (settings.layers && static_cast<int>(bands.size()) >= *settings.layers) break;
    }

    std::vector<BoxLayer> layers;
    for (const auto& [low, high] : bands) {
        for (const MeshBounds& b : boxes) {
            if (b[2] > low + 1e-9 || b[5] < high - 1e-9) continue;
            layers.push_back({high, high - low, {b[0], b[1], b[3], b[4]}});
        }
    }
    if (layers.empty()) throw errors::RuntimeError(NOT_AVAILABLE);

    Toolpath toolpath;
    double flow = 0.0;
    double length_total = 0.0;
    std::set<double> printed_heights;
    for (const BoxLayer& layer : layers) {
        cancel::check(cancel_event);
        const auto [x0, y0, x1, y1] = layer.rect;
        // Clockwise from the lower-left corner.
        const std::array<Point2, 5> ring{Point2{x0, y0}, Point2{x0, y1}, Point2{x1, y1}, Point2{x1, y0},
                                         Point2{x0, y0}};
        toolpath.moves.push_back({x0, y0, layer.z, false, travel_feed, flow});
        for (std::size_t i = 1; i < ring.size(); ++i) {
            const double length = std::hypot(ring[i].x - ring[i - 1].x, ring[i].y - ring[i - 1].y);
            flow += length * bead * layer.thickness * settings.flow_multiplier;
            length_total += length;
            toolpath.moves.push_back({ring[i].x, ring[i].y, layer.z, true, settings.print_feedrate, flow});
        }
        printed_heights.insert(pynum::round_to(layer.z, 9));
    }

    using json_io::Json;
    Json heights = Json::array();
    for (const auto& [low, high] : bands) heights.push_back(pynum::round_to(high - low, 6));
    Json stats = Json::object();
    stats["source_faces"] = source_faces;
    stats["layers"] = printed_heights.size();
    stats["source_layer_slots"] = bands.size();
    stats["printed_paths"] = layers.size();
    stats["print_length_mm"] = length_total;
    stats["volume_l"] = flow / 1000000.0;
    stats["bounds"] = Json::array({all[0], all[1], all[2], all[3], all[4], all[5]});
    stats["model_heights_mm"] = Json::array({pynum::round_to(all[5] - all[2], 6)});
    stats["stage_times"] = {{"load_meshes", 0.0},
                            {"prepare_geometry", 0.0},
                            {"index_faces", 0.0},
                            {"slice_layers", 0.0},
                            {"validate_toolpath", 0.0}};
    stats["path_planning"] = {{"direction_mode", settings.path_direction_mode},
                              {"planned_layers", 0},
                              {"reordered_paths", 0},
                              {"reversed_paths", 0},
                              {"separated_seams", 0},
                              {"estimated_travel_mm", 0.0}};
    stats["mesh_settings"] = {{"wall_count", std::max(1, settings.wall_count)},
                              {"wall_direction", settings.wall_direction == "outside" ? "outside" : "inside"},
                              {"tapered_additional_wall_paths", 0},
                              {"adaptive_layer_enabled", settings.adaptive_layer_enabled},
                              {"physical_layer_heights_mm", heights}};
    report(94, "Траектория готова");
    return {std::move(toolpath), std::move(stats)};
}

}  // namespace murvane::mesh_slicer
