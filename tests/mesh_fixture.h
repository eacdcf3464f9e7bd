#pragma once
// Small mesh files and scratch folders shared by the test programs.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace murvane::test_fixture {

// A closed binary STL box of 12 triangles between the two corners.
inline void write_box_stl(const std::filesystem::path& path, std::array<double, 3> lo, std::array<double, 3> hi) {
    const std::array<std::array<double, 3>, 8> v{{{lo[0], lo[1], lo[2]}, {hi[0], lo[1], lo[2]}, {hi[0], hi[1], lo[2]},
                                                  {lo[0], hi[1], lo[2]}, {lo[0], lo[1], hi[2]}, {hi[0], lo[1], hi[2]},
                                                  {hi[0], hi[1], hi[2]}, {lo[0], hi[1], hi[2]}}};
    const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                              {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    std::ofstream out(path, std::ios::binary);
    const std::string header(80, '\0');
    out.write(header.data(), 80);
    const std::uint32_t count = 12;
    out.write(reinterpret_cast<const char*>(&count), 4);
    for (const auto& face : faces) {
        const float normal[3] = {0, 0, 0};
        out.write(reinterpret_cast<const char*>(normal), 12);
        for (int index : face) {
            for (double c : v[static_cast<std::size_t>(index)]) {
                const float f = static_cast<float>(c);
                out.write(reinterpret_cast<const char*>(&f), 4);
            }
        }
        const std::uint16_t attribute = 0;
        out.write(reinterpret_cast<const char*>(&attribute), 2);
    }
}

// A hollow tube with rippled walls twisted about Z, as a binary STL: m points per ring, s slices
// over the height, the outer radius r0 + 25 sin 7a + 10 sin 13a (degrees), the inner one `wall`
// less, turned by `twist` degrees from bottom to top. 4 m s + 4 m triangles.
inline void write_twisted_tube_stl(const std::filesystem::path& path, int m, int s, double twist_deg, double height,
                                   double r0, double wall) {
    constexpr double DEG = 3.14159265358979323846 / 180.0;
    std::vector<std::array<double, 2>> outer, inner;
    for (int i = 0; i < m; ++i) {
        const double a = 360.0 * i / m;
        const double r = r0 + 25.0 * std::sin(7.0 * a * DEG) + 10.0 * std::sin(13.0 * a * DEG);
        outer.push_back({r * std::cos(a * DEG), r * std::sin(a * DEG)});
        inner.push_back({(r - wall) * std::cos(a * DEG), (r - wall) * std::sin(a * DEG)});
    }
    using Ring = std::vector<std::array<double, 3>>;
    auto ring = [&](const std::vector<std::array<double, 2>>& base, int k) {
        const double t = -twist_deg * k / s * DEG;
        Ring out;
        for (const auto& p : base) {
            out.push_back({p[0] * std::cos(t) - p[1] * std::sin(t), p[0] * std::sin(t) + p[1] * std::cos(t),
                           height * k / s});
        }
        return out;
    };
    std::string bytes(80, ' ');
    const std::uint32_t count = static_cast<std::uint32_t>(4 * m * s + 4 * m);
    bytes.append(reinterpret_cast<const char*>(&count), 4);
    auto put = [&bytes](const std::array<double, 3>& a, const std::array<double, 3>& b, const std::array<double, 3>& c) {
        float record[12] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            record[3 + k] = static_cast<float>(a[static_cast<std::size_t>(k)]);
            record[6 + k] = static_cast<float>(b[static_cast<std::size_t>(k)]);
            record[9 + k] = static_cast<float>(c[static_cast<std::size_t>(k)]);
        }
        bytes.append(reinterpret_cast<const char*>(record), sizeof record);
        bytes.append(2, '\0');
    };
    Ring lo_o = ring(outer, 0), lo_i = ring(inner, 0);
    const auto n = static_cast<std::size_t>(m);
    for (std::size_t i = 0; i < n; ++i) {  // bottom, facing down
        const std::size_t j = (i + 1) % n;
        put(lo_o[i], lo_i[i], lo_o[j]);
        put(lo_o[j], lo_i[i], lo_i[j]);
    }
    for (int k = 1; k <= s; ++k) {
        Ring hi_o = ring(outer, k), hi_i = ring(inner, k);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t j = (i + 1) % n;
            put(lo_o[i], lo_o[j], hi_o[j]);
            put(lo_o[i], hi_o[j], hi_o[i]);
            put(lo_i[i], hi_i[j], lo_i[j]);
            put(lo_i[i], hi_i[i], hi_i[j]);
        }
        lo_o = std::move(hi_o);
        lo_i = std::move(hi_i);
    }
    for (std::size_t i = 0; i < n; ++i) {  // top, facing up
        const std::size_t j = (i + 1) % n;
        put(lo_o[i], lo_o[j], lo_i[i]);
        put(lo_o[j], lo_i[j], lo_i[i]);
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

// The same box with a hole: its +X wall ends at wall_top, leaving the quad above it open.
inline void write_holed_box_stl(const std::filesystem::path& path, std::array<double, 3> lo, std::array<double, 3> hi,
                                double wall_top) {
    write_box_stl(path, lo, hi);
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Facets 6 and 7 are the +X wall; they are replaced by the shorter one.
    const std::array<std::array<float, 9>, 2> wall{{
        {float(hi[0]), float(lo[1]), float(lo[2]), float(hi[0]), float(hi[1]), float(lo[2]), float(hi[0]),
         float(hi[1]), float(wall_top)},
        {float(hi[0]), float(lo[1]), float(lo[2]), float(hi[0]), float(hi[1]), float(wall_top), float(hi[0]),
         float(lo[1]), float(wall_top)},
    }};
    for (std::size_t k = 0; k < wall.size(); ++k) {
        std::memcpy(bytes.data() + 84 + (6 + k) * 50 + 12, wall[k].data(), 36);
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

// A fresh folder under the system temporary folder, removed with the object.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "murvane_test_XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace murvane::test_fixture
