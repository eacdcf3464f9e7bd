/*
 * Lets tests write small STL files, sound or deliberately inconsistent, build a compact triangle
 * source from them and read the stored table back as plain rows. A triangle is nine floats, three
 * corners of x, y and z, both on the way in and on the way out. The fixture gives each test its
 * own scratch folder, with the cache in a subfolder beside the input files.
 */
#pragma once
// Files, tables and the cache fixture shared by the compact mesh store's tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/compact_mesh.h"
#include "tests/mesh_fixture.h"

namespace murvane::compact_mesh_test {

using namespace murvane::compact_mesh;
using Tri = std::array<float, 9>;

// A binary STL of these triangles; the header count may differ from the records written.
inline void write_binary_stl(const std::filesystem::path& path, const std::vector<Tri>& tris,
                             std::int64_t declared = -1, std::size_t extra_bytes = 0) {
    std::ofstream out(path, std::ios::binary);
    const std::string header(80, 'h');
    out.write(header.data(), 80);
    // A negative value means the true number of triangles. Two triangles with `declared` 5 give a
    // header that promises five records while two follow.
    const std::uint32_t count = static_cast<std::uint32_t>(declared < 0 ? static_cast<std::int64_t>(tris.size()) : declared);
    out.write(reinterpret_cast<const char*>(&count), 4);
    // Each record takes 12 + 36 + 2 = 50 bytes after the 84 bytes of header and count, so two
    // triangles make a file of 184 bytes.
    for (const Tri& t : tris) {
        const float normal[3] = {0, 0, 1};
        out.write(reinterpret_cast<const char*>(normal), 12);
        out.write(reinterpret_cast<const char*>(t.data()), 36);
        const std::uint16_t attribute = 0;
        out.write(reinterpret_cast<const char*>(&attribute), 2);
    }
    out << std::string(extra_bytes, '\0');
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The rows are copied out, so the result stays valid after the view is gone.
inline std::vector<Tri> table_rows(const CompactTriangleSource& source) {
    const TableView view = source.open();
    std::vector<Tri> rows(static_cast<std::size_t>(view.rows()));
    for (std::int64_t i = 0; i < view.rows(); ++i) std::copy(view.row(i), view.row(i) + 9, rows[i].begin());
    return rows;
}

struct CacheCase : ::testing::Test {
    test_fixture::ScratchDir scratch;
    std::filesystem::path cache() const { return scratch.path / "cache"; }
    CompactTriangleSource build(const std::filesystem::path& file, double budget = 2048, const ProgressCallback& progress = {},
                                const cancel::CancelFlag* flag = nullptr) {
        return build_compact_source(file, cache(), budget, progress, flag);
    }
    // An empty string means the build succeeded; exceptions not derived from std::exception pass
    // through to the test.
    std::string error_of(const std::filesystem::path& file) {
        try {
            build(file);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
};

// Seen from above both triangles have the same outline; T1 lies flat at z = 0, while T2 has two
// corners at z = 1 and one at z = 2.
inline const Tri T1{0, 0, 0, 1, 0, 0, 0, 1, 0};
inline const Tri T2{0, 0, 1, 1, 0, 1, 0, 1, 2};

}  // namespace murvane::compact_mesh_test
