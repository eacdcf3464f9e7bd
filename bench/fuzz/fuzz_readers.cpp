// Runs one reader over one file, for the mutation runner (tools/fuzz_readers.py): exit 0 when
// the file was read or refused with the system's own error, 3 when a raw library error escaped
// or a refusal carried a geometry or number library's own words. A mesh that reads is also
// previewed and sliced, as the worker's jobs would.
// Crashes and memory faults are left to the sanitizer, which ends the process itself.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <typeinfo>

#include "core/compact_mesh.h"
#include "core/dxf_import.h"
#include "core/errors.h"
#include "core/gcode_3d_html.h"
#include "core/gcode_layer_analysis.h"
#include "core/gcode_reader.h"
#include "core/gcode_validator.h"
#include "core/geometry_backend.h"
#include "core/mesh_export.h"
#include "core/mesh_preview_cache.h"
#include "core/mesh_slicer.h"
#include "core/mesh_spec.h"

namespace {

using namespace murvane;

void read_mesh(const std::filesystem::path& path) {
    const mesh_slicer::Mesh mesh = mesh_slicer::load_mesh(path);
    if (mesh.vertices.empty()) return;
    const mesh_slicer::MeshBounds b = mesh_slicer::bounds(mesh.vertices);
    // One cut through the middle exercises the face table the reader built.
    const double mid = 0.5 * (b[2] + b[5]);
    if (std::isfinite(mid)) {
        const auto segments = mesh_slicer::slice_mesh(mesh.vertices, mesh.faces, mid);
        mesh_slicer::reconstruct_section_paths(segments);
    }
}

// The disk-backed store reads the same files by its own streaming readers.
void read_mesh_into_store(const std::filesystem::path& path) {
    const std::filesystem::path cache = path.string() + ".cache";
    struct Cleanup {
        std::filesystem::path folder;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        }
    } cleanup{cache};
    const compact_mesh::CompactTriangleSource source = compact_mesh::build_compact_source(path, cache / "store");
    const compact_mesh::PreparedCompactMesh placed =
        compact_mesh::prepare_transformed_mesh(source, mesh_spec::MeshSpec{.path = path.string()}, cache / "placed");
    const double mid = 0.5 * (placed.bounds[2] + placed.bounds[5]);
    if (std::isfinite(mid)) compact_mesh::segments_at_plane(placed, mid);
}

struct Scratch {
    std::filesystem::path folder;
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

// The preview and slice jobs on the file, with small settings so a mutated seed stays quick.
void preview_and_slice(const std::filesystem::path& path) {
    const Scratch scratch{path.string() + ".jobs"};
    mesh_preview_cache::build_preview(path, scratch.folder / "preview", 2000);
    mesh_slicer::MeshExportSettings settings;
    settings.specs = {mesh_spec::MeshSpec{.path = path.string(), .kind = path.extension().string().substr(1)}};
    settings.output_dir = scratch.folder / "out";
    settings.output_stem = "fuzz";
    settings.layer_height = 10.0;
    settings.bead_width = 20.0;
    settings.wall_count = 2;
    settings.mesh_cache_dir = scratch.folder / "cache";
    mesh_slicer::export_mesh_gcode(settings);
}

// A refusal in the library's own words: a GEOS or Clipper exception, a number conversion.
bool library_words(const std::exception& e) {
    if (geometry_backend::is_library_failure(e)) return true;
    const std::string text = e.what();
    for (const char* word : {"Exception", "called on empty", "IllegalArgument", "cannot convert float"}) {
        if (text.find(word) != std::string::npos) return true;
    }
    return false;
}

void read_gcode(const std::filesystem::path& path) {
    gcode_reader::parse_gcode(path);
    gcode_validator::validate_gcode_file(path, 3000.0, 3000.0, 2000.0);
    gcode_layer_analysis::analyze_gcode_layers(path);
    gcode_3d_html::read_gcode_segments(path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_readers <stl|obj|dxf|gcode> <file>\n");
        return 2;
    }
    const std::string kind = argv[1];
    const std::filesystem::path path = argv[2];
    try {
        if (kind == "stl" || kind == "obj") {
            try {
                read_mesh(path);
            } catch (const errors::Error& e) {
                if (library_words(e)) throw;
                std::printf("refused: %s: %s\n", e.kind().c_str(), e.what());
            }
            read_mesh_into_store(path);
            if (std::getenv("FUZZ_JOBS") != nullptr) preview_and_slice(path);
        }
        else if (kind == "dxf") dxf_import::import_dxf_contours(path);
        else if (kind == "gcode") read_gcode(path);
        else return 2;
    } catch (const errors::Error& e) {
        if (library_words(e)) {
            std::printf("raw: %s: %s\n", e.kind().c_str(), e.what());
            return 3;
        }
        std::printf("refused: %s: %s\n", e.kind().c_str(), e.what());
        return 0;
    } catch (const std::exception& e) {
        std::printf("raw: %s: %s\n", typeid(e).name(), e.what());
        return 3;
    }
    std::printf("read\n");
    return 0;
}
