#pragma once
// Small mesh files and scratch folders shared by the test programs.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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
