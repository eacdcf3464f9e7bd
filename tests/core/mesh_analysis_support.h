#pragma once
// Small meshes and mesh files for the diagnostics and repair tests.
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/geometry_types.h"

namespace murvane::test_mesh {

struct TestMesh {
    std::vector<Vec3> vertices;
    std::vector<Face> faces;
};

// Closed, outward-wound cube of 12 triangles on 8 shared vertices, corner at `origin`.
inline TestMesh cube(double side, Vec3 origin = {}) {
    TestMesh m;
    for (int i = 0; i < 8; ++i) {
        const double x = (i == 1 || i == 2 || i == 5 || i == 6) ? side : 0.0;
        const double y = (i == 2 || i == 3 || i == 6 || i == 7) ? side : 0.0;
        const double z = i >= 4 ? side : 0.0;
        m.vertices.push_back({origin.x + x, origin.y + y, origin.z + z});
    }
    m.faces = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
               {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    return m;
}

// Closed, outward-wound tetrahedron.
inline TestMesh tetrahedron() {
    return {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}}};
}

// Closed, outward-wound box from `lo` to `hi` whose every side is an n × n grid of quads split
// into two triangles: 12 n² faces on shared vertices.
inline TestMesh grid_box(Vec3 lo, Vec3 hi, int n) {
    TestMesh m;
    std::vector<std::array<double, 3>> seen;
    auto vertex = [&](std::array<double, 3> p) {
        for (std::size_t i = 0; i < seen.size(); ++i)
            if (seen[i] == p) return static_cast<int>(i);
        seen.push_back(p);
        m.vertices.push_back({p[0], p[1], p[2]});
        return static_cast<int>(seen.size() - 1);
    };
    const double l[3] = {lo.x, lo.y, lo.z}, h[3] = {hi.x, hi.y, hi.z};
    for (int axis = 0; axis < 3; ++axis) {
        const int u = (axis + 1) % 3, v = (axis + 2) % 3;  // (u, v, axis) is right-handed
        for (int side = 0; side < 2; ++side) {
            auto at = [&](int i, int j) {
                std::array<double, 3> p{};
                p[axis] = side ? h[axis] : l[axis];
                p[u] = l[u] + (h[u] - l[u]) * i / n;
                p[v] = l[v] + (h[v] - l[v]) * j / n;
                return vertex(p);
            };
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n; ++j) {
                    const int a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
                    // u × v points along +axis: counter-clockwise in (u, v) faces the high side.
                    if (side) {
                        m.faces.push_back({a, b, c});
                        m.faces.push_back({a, c, d});
                    } else {
                        m.faces.push_back({a, c, b});
                        m.faces.push_back({a, d, c});
                    }
                }
            }
        }
    }
    return m;
}

inline TestMesh reversed(TestMesh m) {
    for (Face& f : m.faces) std::swap(f[1], f[2]);
    return m;
}

// The faces of `b` after those of `a`, on vertices of their own.
inline TestMesh joined(TestMesh a, const TestMesh& b) {
    const int base = static_cast<int>(a.vertices.size());
    a.vertices.insert(a.vertices.end(), b.vertices.begin(), b.vertices.end());
    for (Face f : b.faces) a.faces.push_back({f[0] + base, f[1] + base, f[2] + base});
    return a;
}

// Binary STL, one record per face, zero normals.
inline void write_stl(const std::filesystem::path& path, std::span<const Vec3> vertices, std::span<const Face> faces,
                      std::uint32_t declared = UINT32_MAX) {
    std::ofstream out(path, std::ios::binary);
    const std::string header(80, ' ');
    out.write(header.data(), 80);
    const std::uint32_t count = declared == UINT32_MAX ? static_cast<std::uint32_t>(faces.size()) : declared;
    out.write(reinterpret_cast<const char*>(&count), 4);
    for (const Face& f : faces) {
        float record[12] = {};
        for (int k = 0; k < 3; ++k) {
            const Vec3& v = vertices[static_cast<std::size_t>(f[k])];
            record[3 + 3 * k] = static_cast<float>(v.x);
            record[4 + 3 * k] = static_cast<float>(v.y);
            record[5 + 3 * k] = static_cast<float>(v.z);
        }
        out.write(reinterpret_cast<const char*>(record), sizeof record);
        const std::uint16_t attribute = 0;
        out.write(reinterpret_cast<const char*>(&attribute), 2);
    }
}

inline void write_obj(const std::filesystem::path& path, std::span<const Vec3> vertices, std::span<const Face> faces) {
    std::ofstream out(path);
    out.precision(17);
    for (const Vec3& v : vertices) out << "v " << v.x << ' ' << v.y << ' ' << v.z << '\n';
    for (const Face& f : faces) out << "f " << f[0] + 1 << ' ' << f[1] + 1 << ' ' << f[2] + 1 << '\n';
}

// Separate small triangles on a grid in the plane z = 0, none touching another.
inline TestMesh triangle_field(std::size_t count) {
    TestMesh m;
    for (std::size_t i = 0; i < count; ++i) {
        const double x = static_cast<double>(i % 200) * 2.0;
        const double y = static_cast<double>(i / 200) * 2.0;
        const int base = static_cast<int>(m.vertices.size());
        m.vertices.insert(m.vertices.end(), {{x, y, 0}, {x + 1, y, 0}, {x, y + 1, 0}});
        m.faces.push_back({base, base + 1, base + 2});
    }
    return m;
}

// Replaces face `index` of a triangle field by one of two triangles that pierce each other
// (`second` false: the flat one, true: the upright one) near (-10, -10).
inline void place_piercing(TestMesh& m, std::size_t index, bool second) {
    const int base = static_cast<int>(m.vertices.size());
    if (!second) {
        m.vertices.insert(m.vertices.end(), {{-12, -12, 0}, {-8, -12, 0}, {-10, -8, 0}});
    } else {
        m.vertices.insert(m.vertices.end(), {{-10, -11, -1}, {-10, -9, -1}, {-10, -10, 1}});
    }
    m.faces[index] = {base, base + 1, base + 2};
}

}  // namespace murvane::test_mesh
