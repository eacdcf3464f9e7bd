/*
 * Makes a twisted hollow mesh, writes it as binary STL and supplies the spec, settings and path
 * records that go with it. A test writes the triangles first, then names the same path in spec_of
 * and a cache folder in base_settings. The readers at the end reduce results to plain values: a
 * folder's emptiness, a map's keys, an exception's text.
 */
#pragma once
// Meshes, settings and small readers shared by the compact builder's tests.
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json_io.h"
#include "core/mesh_compact.h"
#include "core/mesh_spec.h"

namespace murvane::mesh_compact_test {

using namespace murvane::mesh_slicer;
using json_io::Json;

using V3 = std::array<double, 3>;
using Tri = std::array<V3, 3>;

// Numbers are copied in the host's byte order, so the layout relies on a little-endian machine.
// The stream closes on return, and the file can be read from then on.
inline void write_stl(const std::filesystem::path& path, const std::vector<Tri>& tris) {
    std::ofstream out(path, std::ios::binary);
    const std::string header(80, '\0');
    out.write(header.data(), 80);
    const auto count = static_cast<std::uint32_t>(tris.size());
    out.write(reinterpret_cast<const char*>(&count), 4);
    for (const Tri& t : tris) {
        const float normal[3] = {0, 0, 0};
        out.write(reinterpret_cast<const char*>(normal), 12);
        for (const V3& c : t) {
            for (double v : c) {
                const float f = static_cast<float>(v);
                out.write(reinterpret_cast<const char*>(&f), 4);
            }
        }
        const std::uint16_t attribute = 0;
        out.write(reinterpret_cast<const char*>(&attribute), 2);
    }
}

// A hollow tube with a wavy outline, turned a little from ring to ring, so that every band has a
// section of its own and two walls fit in its 80 mm wall.
inline std::vector<Tri> twisted_tube(int points, int slices, double height) {
    auto ring = [&](int k, bool inner) {
        std::vector<V3> out;
        // The whole height turns the outline by -120 degrees; with 12 slices each ring stands 10
        // degrees further than the one below. slices must be at least 1, since even ring 0 divides
        // by it.
        const double turn = -2.0 * std::numbers::pi / 3.0 * k / slices;
        for (int i = 0; i < points; ++i) {
            const double a = 2.0 * std::numbers::pi * i / points;
            // The radius depends on the angle before the turn, so the waves rotate with the ring.
            // It runs from 275 to 325 outside and 195 to 245 inside, 80 apart at each point.
            const double r = 300 + 25 * std::sin(7 * a) - (inner ? 80.0 : 0.0);
            out.push_back({r * std::cos(a + turn), r * std::sin(a + turn), height * k / slices});
        }
        return out;
    };
    std::vector<Tri> tris;
    auto lo_o = ring(0, false), lo_i = ring(0, true);
    for (int i = 0; i < points; ++i) {
        // Wrapping to point 0 reuses its exact coordinates, so the seam closes without a gap.
        const int j = (i + 1) % points;
        tris.push_back({lo_o[i], lo_i[i], lo_o[j]});
        tris.push_back({lo_o[j], lo_i[i], lo_i[j]});
    }
    for (int k = 0; k < slices; ++k) {
        auto hi_o = ring(k + 1, false), hi_i = ring(k + 1, true);
        for (int i = 0; i < points; ++i) {
            const int j = (i + 1) % points;
            tris.push_back({lo_o[i], lo_o[j], hi_o[j]});
            tris.push_back({lo_o[i], hi_o[j], hi_o[i]});
            // The inner wall winds against the outer one, so its triangles face the axis, away
            // from the material.
            tris.push_back({lo_i[i], hi_i[j], lo_i[j]});
            tris.push_back({lo_i[i], hi_i[i], hi_i[j]});
        }
        lo_o = hi_o;
        lo_i = hi_i;
    }
    for (int i = 0; i < points; ++i) {
        const int j = (i + 1) % points;
        // After the loop lo_o and lo_i hold the top ring. The order is the reverse of the bottom
        // cap's, so this one faces up.
        tris.push_back({lo_o[i], lo_o[j], lo_i[i]});
        tris.push_back({lo_o[j], lo_i[j], lo_i[i]});
    }
    return tris;
}

inline mesh_spec::MeshSpec spec_of(const std::filesystem::path& path) {
    mesh_spec::MeshSpec spec;
    spec.path = path.string();
    spec.kind = "stl";
    return spec;
}

inline MeshBuildSettings base_settings(const std::filesystem::path& cache) {
    MeshBuildSettings s;
    s.layer_height = 20.0;
    s.bead_width = 20.0;
    s.mesh_cache_dir = cache;
    return s;
}

// A missing folder counts as empty, and is tested first because is_empty throws on a path that
// does not exist.
inline bool folder_empty(const std::filesystem::path& path) {
    return !std::filesystem::exists(path) || std::filesystem::is_empty(path);
}

inline std::vector<std::string> keys_of(const Json& map) {
    std::vector<std::string> keys;
    for (const auto& item : map.items()) keys.push_back(item.key());
    return keys;
}

// An empty result means that nothing was thrown, or that the exception carried no text.
inline std::string error_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The parameters take model before height, while the record is filled with height first.
inline CompactPathRecord record(Contour points, int model, double height = 20.0,
                                std::optional<std::vector<double>> profile = std::nullopt) {
    return {std::move(points), height, model, false, std::move(profile)};
}

}  // namespace murvane::mesh_compact_test
