/*
 * Builds triangle meshes in memory and turns them into input for a mesh build. A test takes
 * triangles from box or cylinder, has write_stl put them on disk, and passes the returned path to
 * one_spec for the spec list. The settings and the two checking helpers stand apart from that
 * chain. The helpers keep no state between calls.
 */
#pragma once
// Binary STL writers, shapes and settings shared by the mesh builder's tests.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "core/json_io.h"
#include "core/mesh_builder.h"
#include "core/mesh_spec.h"
#include "tests/mesh_fixture.h"

namespace murvane::mesh_builder_test {

using V3 = std::array<double, 3>;
using Tri = std::array<V3, 3>;

using TempDir = test_fixture::ScratchDir;

// Shifts the low byte out first, so the bytes are little-endian on any host: 0x01020304 becomes 04
// 03 02 01.
inline void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void put_f32(std::string& out, float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    put_u32(out, u);
}

// Lays out an 80-byte header, the count and 50 bytes per triangle. A count_override of zero or
// more replaces the true count while the body stays as it is, so a test can make a header that
// disagrees with its data.
inline std::filesystem::path write_stl(const std::filesystem::path& path, const std::vector<Tri>& tris,
                                       std::int64_t count_override = -1) {
    std::string out(80, '\0');
    put_u32(out, static_cast<std::uint32_t>(count_override >= 0 ? count_override : tris.size()));
    for (const Tri& t : tris) {
        for (int k = 0; k < 3; ++k) put_f32(out, 0.0f);
        for (const V3& c : t) {
            for (double v : c) put_f32(out, static_cast<float>(v));
        }
        out.append(2, '\0');
    }
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the path is returned.
    std::ofstream(path, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
    return path;
}

inline std::vector<Tri> box(double x0, double y0, double z0, double x1, double y1, double z1) {
    const std::array<V3, 8> v{{{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                               {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}}};
    // Corners 0 to 3 go round the z0 face and 4 to 7 lie above them. With each lower bound below
    // its upper one, the triangles wind counterclockwise seen from outside.
    const int f[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                          {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    std::vector<Tri> out;
    for (const auto& t : f) out.push_back({v[t[0]], v[t[1]], v[t[2]]});
    return out;
}

// A closed cylinder whose side is cut into rings at several heights (so no two-plane prism);
// `twist` turns each ring a little further, so that every band has its own section.
inline std::vector<Tri> cylinder(double radius, double height, int segments, int rings, double twist_deg) {
    auto at = [&](int r, int s) -> V3 {
        const double a = 2 * std::numbers::pi * s / segments + r * twist_deg * std::numbers::pi / 180.0;
        return {radius * std::cos(a), radius * std::sin(a), height * r / rings};
    };
    std::vector<Tri> out;
    for (int r = 0; r < rings; ++r) {
        for (int s = 0; s < segments; ++s) {
            out.push_back({at(r, s), at(r, s + 1), at(r + 1, s + 1)});
            out.push_back({at(r, s), at(r + 1, s + 1), at(r + 1, s)});
        }
    }
    const V3 bottom{0, 0, 0}, top{0, 0, height};
    for (int s = 0; s < segments; ++s) {
        // The two caps take their rim points in opposite orders, so that the bottom faces down and
        // the top faces up.
        out.push_back({bottom, at(0, s + 1), at(0, s)});
        out.push_back({top, at(rings, s), at(rings, s + 1)});
    }
    return out;
}

inline std::vector<mesh_spec::MeshSpec> one_spec(const std::filesystem::path& path) {
    mesh_spec::MeshSpec spec;
    spec.path = path.string();
    spec.kind = "stl";
    return {spec};
}

inline mesh_slicer::LegacyBuildSettings settings_20_50() {
    mesh_slicer::LegacyBuildSettings s;
    s.layer_height = 20.0;
    s.bead_width = 50.0;
    s.flow_multiplier = 1.0;
    s.print_feedrate = 6000.0;
    return s;
}

// The text must match in full; an exception of another type is not caught here and goes on to the
// caller.
template <typename E>
inline void expect_error(const std::function<void()>& fn, const std::string& message) {
    try {
        fn();
        FAIL() << "expected " << message;
    } catch (const E& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

inline std::vector<std::string> keys_of(const json_io::Json& map) {
    std::vector<std::string> keys;
    for (const auto& item : map.items()) keys.push_back(item.key());
    return keys;
}

}  // namespace murvane::mesh_builder_test
