#pragma once
// The benchmark mesh of the viewport programs: a closed UV sphere of 2 * slices * (stacks - 1)
// triangles, appended to any vertex and face lists that take {x, y, z} and {a, b, c}.
#include <cmath>
#include <cstdint>
#include <numbers>

namespace murvane::bench {

// Centre at (0, 0, centre_z); outward winding.
template <class Vertices, class Faces>
void append_uv_sphere(Vertices& vertices, Faces& faces, int slices, int stacks, double radius, double centre_z) {
    const std::int64_t base = static_cast<std::int64_t>(vertices.size());
    vertices.push_back({0.0, 0.0, centre_z - radius});
    for (int i = 1; i < stacks; ++i) {
        const double phi = std::numbers::pi * i / stacks - std::numbers::pi / 2.0;
        for (int j = 0; j < slices; ++j) {
            const double theta = 2.0 * std::numbers::pi * j / slices;
            vertices.push_back({radius * std::cos(phi) * std::cos(theta), radius * std::cos(phi) * std::sin(theta),
                                centre_z + radius * std::sin(phi)});
        }
    }
    vertices.push_back({0.0, 0.0, centre_z + radius});
    const std::int64_t top = static_cast<std::int64_t>(vertices.size()) - 1;
    auto ring = [&](int i, int j) { return base + 1 + static_cast<std::int64_t>(i - 1) * slices + (j % slices); };
    for (int j = 0; j < slices; ++j) faces.push_back({base, ring(1, j + 1), ring(1, j)});
    for (int i = 1; i < stacks - 1; ++i) {
        for (int j = 0; j < slices; ++j) {
            faces.push_back({ring(i, j), ring(i, j + 1), ring(i + 1, j + 1)});
            faces.push_back({ring(i, j), ring(i + 1, j + 1), ring(i + 1, j)});
        }
    }
    for (int j = 0; j < slices; ++j) faces.push_back({top, ring(stacks - 1, j), ring(stacks - 1, j + 1)});
}

}  // namespace murvane::bench
