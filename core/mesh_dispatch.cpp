#include "core/mesh_dispatch.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "core/errors.h"
#include "core/mesh_builder.h"
#include "core/pynum.h"
#include "core/text_io.h"

namespace murvane::mesh_slicer {
namespace {

constexpr std::int64_t COMPACT_FACE_THRESHOLD = 300000;
constexpr const char* COMPACT_NOT_AVAILABLE =
    "Компактное построение траектории (несколько моделей или 300 000 граней и больше) пока недоступно";

bool starts_with_word(std::string_view line, std::string_view word) {
    const std::string_view text = pynum::lstrip(line);
    return text.substr(0, word.size()) == word;
}

// Triangle count of a mesh file without building the mesh: the binary STL header when it is
// consistent with the file size, else "vertex " lines / 3 (ASCII STL), else the fan triangles
// of the OBJ "f " lines. Throws the system error of an unreadable file.
std::int64_t estimate_face_count(const std::filesystem::path& path) {
    const std::string suffix = pynum::lower_ascii(path.extension().string());
    if (suffix != ".stl" && suffix != ".obj") return 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) errors::raise_os_error(errno, path.string());
    if (suffix == ".stl") {
        in.seekg(0, std::ios::end);
        const auto size = static_cast<std::int64_t>(in.tellg());
        if (size >= 84) {
            unsigned char header[84];
            in.seekg(0);
            in.read(reinterpret_cast<char*>(header), 84);
            const std::uint32_t count = static_cast<std::uint32_t>(header[80]) |
                                        (static_cast<std::uint32_t>(header[81]) << 8) |
                                        (static_cast<std::uint32_t>(header[82]) << 16) |
                                        (static_cast<std::uint32_t>(header[83]) << 24);
            if (count > 0 && 84 + 50 * static_cast<std::int64_t>(count) <= size) return count;
        }
        in.clear();
        in.seekg(0);
        std::int64_t vertices = 0;
        std::string line;
        while (std::getline(in, line)) {
            if (starts_with_word(line, "vertex ")) ++vertices;
        }
        return vertices / 3;
    }
    std::int64_t faces = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("f ", 0) != 0) continue;
        std::int64_t refs = 0;
        bool in_token = false;
        for (std::size_t i = 1; i < line.size(); ++i) {
            const bool blank = line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n' ||
                               line[i] == '\v' || line[i] == '\f';
            if (!blank && !in_token) ++refs;
            in_token = !blank;
        }
        if (refs >= 3) faces += refs - 2;
    }
    return faces;
}

}  // namespace

std::optional<double> process_memory_mb() {
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr) return std::nullopt;
    long long total = 0, resident = 0;
    const int read = std::fscanf(file, "%lld %lld", &total, &resident);
    std::fclose(file);
    const long page = ::sysconf(_SC_PAGESIZE);
    if (read != 2 || page <= 0 || resident < 0) return std::nullopt;
    return static_cast<double>(resident) * static_cast<double>(page) / 1048576.0;
}

std::pair<Toolpath, json_io::Json> build_toolpath_from_mesh_specs(const std::vector<mesh_spec::MeshSpec>& specs,
                                                                  const MeshBuildSettings& settings,
                                                                  const cancel::ProgressCallback& progress_callback,
                                                                  const cancel::CancelFlag* cancel_event) {
    std::int64_t total_faces = 0;
    for (const mesh_spec::MeshSpec& spec : specs) {
        // A spec that cannot be estimated adds nothing; the builder reports it when it reads it.
        try {
            if (!spec.path.empty()) total_faces += estimate_face_count(spec.path);
        } catch (const std::exception&) {
        }
    }
    if (specs.size() > 1 || total_faces >= COMPACT_FACE_THRESHOLD) {
        throw errors::RuntimeError(COMPACT_NOT_AVAILABLE);
    }
    LegacyBuildSettings legacy;
    legacy.layers = settings.layers;
    legacy.layer_height = settings.layer_height;
    legacy.bead_width = settings.bead_width;
    legacy.flow_multiplier = settings.flow_multiplier;
    legacy.print_feedrate = settings.print_feedrate;
    legacy.first_layer_height = settings.first_layer_height;
    legacy.minimum_bead_width = settings.minimum_bead_width;
    legacy.maximum_bead_width = settings.maximum_bead_width;
    legacy.thin_internal_fill_enabled = settings.thin_internal_fill_enabled;
    legacy.travel_feedrate = settings.travel_feedrate;
    legacy.connect_tolerance = settings.connect_tolerance;
    legacy.nozzle_path_mode = settings.nozzle_path_mode;
    legacy.nozzle_width_mm = settings.nozzle_width_mm;
    legacy.min_segment_length_mm = settings.min_segment_length_mm;
    legacy.wall_count = settings.wall_count;
    legacy.wall_direction = settings.wall_direction;
    legacy.wall_overlap_percent = settings.wall_overlap_percent;
    legacy.infill_density = settings.infill_density;
    legacy.repair_mesh = settings.repair_mesh;
    legacy.surface_mode = settings.surface_mode;
    legacy.adaptive_layer_enabled = settings.adaptive_layer_enabled;
    legacy.adaptive_min_layer_height = settings.adaptive_min_layer_height;
    legacy.adaptive_min_overlap = settings.adaptive_min_overlap;
    legacy.adaptive_height_step = settings.adaptive_height_step;
    legacy.path_direction_mode = settings.path_direction_mode;
    legacy.minimum_seam_spacing_mm = settings.minimum_seam_spacing_mm;
    legacy.island_sequence_height = settings.island_sequence_height;
    legacy.island_sequence_order = settings.island_sequence_order;
    legacy.island_sequence_levels = settings.island_sequence_levels;
    legacy.clip_bounds = settings.clip_bounds;
    legacy.clip_z_bounds = settings.clip_z_bounds;
    legacy.workspace_z_mm = settings.workspace_z_mm;
    legacy.memory_limit_mb = settings.memory_limit_mb;
    return build_toolpath_from_mesh_specs_legacy(specs, legacy, progress_callback, cancel_event);
}

}  // namespace murvane::mesh_slicer
