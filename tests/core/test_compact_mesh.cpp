// Compact mesh store: budget, readers, cache, placed copies and plane sections.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "core/compact_mesh.h"
#include "core/json_io.h"
#include "core/mesh_slicer.h"
#include "tests/mesh_fixture.h"

namespace fs = std::filesystem;
using namespace murvane;
using namespace murvane::compact_mesh;
using Tri = std::array<float, 9>;

namespace {

// A binary STL of these triangles; the header count may differ from the records written.
void write_binary_stl(const fs::path& path, const std::vector<Tri>& tris, std::int64_t declared = -1,
                      std::size_t extra_bytes = 0) {
    std::ofstream out(path, std::ios::binary);
    const std::string header(80, 'h');
    out.write(header.data(), 80);
    const std::uint32_t count = static_cast<std::uint32_t>(declared < 0 ? static_cast<std::int64_t>(tris.size()) : declared);
    out.write(reinterpret_cast<const char*>(&count), 4);
    for (const Tri& t : tris) {
        const float normal[3] = {0, 0, 1};
        out.write(reinterpret_cast<const char*>(normal), 12);
        out.write(reinterpret_cast<const char*>(t.data()), 36);
        const std::uint16_t attribute = 0;
        out.write(reinterpret_cast<const char*>(&attribute), 2);
    }
    out << std::string(extra_bytes, '\0');
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::vector<Tri> table_rows(const CompactTriangleSource& source) {
    const TableView view = source.open();
    std::vector<Tri> rows(static_cast<std::size_t>(view.rows()));
    for (std::int64_t i = 0; i < view.rows(); ++i) std::copy(view.row(i), view.row(i) + 9, rows[i].begin());
    return rows;
}

struct CacheCase : ::testing::Test {
    test_fixture::ScratchDir scratch;
    fs::path cache() const { return scratch.path / "cache"; }
    CompactTriangleSource build(const fs::path& file, double budget = 2048, const ProgressCallback& progress = {},
                                const cancel::CancelFlag* flag = nullptr) {
        return build_compact_source(file, cache(), budget, progress, flag);
    }
    std::string error_of(const fs::path& file) {
        try {
            build(file);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
};

const Tri T1{0, 0, 0, 1, 0, 0, 0, 1, 0};
const Tri T2{0, 0, 1, 1, 0, 1, 0, 1, 2};

}  // namespace

TEST(CompactMemoryBudget, DerivedFiguresFollowTheClamp) {
    struct Case {
        double limit_mb;
        std::int64_t bytes;
        std::int64_t chunk;
    };
    const Case cases[] = {
        {2048, 2147483648LL, 350000},
        {100, 268435456LL, 268435456LL / 8 / 220},  // floor of 256 MiB: 152520
        {40000, 32768LL * 1048576, 350000},
        {300.9, 300LL * 1048576, 300LL * 1048576 / 8 / 220},  // fraction dropped
        {587, 587LL * 1048576, 349723},
        {588, 588LL * 1048576, 350000},
    };
    for (const Case& c : cases) {
        const MemoryBudget budget(c.limit_mb);
        EXPECT_EQ(budget.limit_mb, c.limit_mb);
        EXPECT_EQ(budget.limit_bytes(), c.bytes) << c.limit_mb;
        EXPECT_EQ(budget.triangle_chunk(), c.chunk) << c.limit_mb;
    }
    EXPECT_EQ(MemoryBudget().limit_mb, 2048);
    EXPECT_EQ(MemoryBudget().triangle_chunk(), 350000);
}

TEST(CompactMeshStore, CancelCheckAndProgressCall) {
    EXPECT_NO_THROW(check_cancel(nullptr));
    cancel::CancelFlag flag;
    EXPECT_NO_THROW(check_cancel(&flag));
    flag.set();
    try {
        check_cancel(&flag);
        FAIL();
    } catch (const CompactMeshCancelled& e) {
        EXPECT_STREQ(e.what(), "Операция отменена");
    }
    report({}, 50, "nothing");
    std::vector<std::pair<int, std::string>> calls;
    report([&](int v, const std::string& l) { calls.emplace_back(v, l); }, 37.9, "x");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_pair(37, std::string("x")));
    EXPECT_EQ(detail::grouped(1234567), "1,234,567");
    EXPECT_EQ(detail::grouped(999), "999");
}

TEST_F(CacheCase, BinaryStlEdgeCases) {
    // Count 2 in exactly 184 bytes: binary.
    write_binary_stl(scratch.path / "two.stl", {T1, T2});
    ASSERT_EQ(fs::file_size(scratch.path / "two.stl"), 184u);
    auto src = build(scratch.path / "two.stl");
    EXPECT_EQ(src.face_count, 2);
    EXPECT_EQ(table_rows(src), (std::vector<Tri>{T1, T2}));
    EXPECT_EQ(src.bounds, (Bounds{0, 0, 0, 1, 1, 2}));
    EXPECT_FALSE(src.cache_hit);

    // Dropped records (NaN, repeated corner) leave no gap; trailing bytes are allowed.
    const float nan = std::nanf("");
    const Tri bad1{0, 0, 0, 1, nan, 0, 0, 1, 0};
    const Tri bad2{0, 0, 0, 1, 0, 0, 1, 0, 0};
    const Tri collinear{0, 0, 0, 1, 0, 0, 2, 0, 0};
    write_binary_stl(scratch.path / "gaps.stl", {bad1, T1, bad2, collinear, T2}, -1, 7);
    src = build(scratch.path / "gaps.stl");
    EXPECT_EQ(src.face_count, 3);
    EXPECT_EQ(table_rows(src), (std::vector<Tri>{T1, collinear, T2}));
    // The table is sized for the declared count; the view stops at the valid rows.
    const TableView raw = TableView::open(src.triangles_path);
    EXPECT_EQ(raw.rows(), 5);
    EXPECT_EQ(src.open().rows(), 3);

    // 183 bytes cannot hold two records: read as text, which holds no vertex line.
    std::string bytes = test_fixture::read_text(scratch.path / "two.stl");
    write_text(scratch.path / "short.stl", bytes.substr(0, 183));
    EXPECT_EQ(error_of(scratch.path / "short.stl"), "Файл short.stl не содержит читаемых треугольников");

    // Every triangle degenerate: binary yields nothing, text yields nothing.
    write_binary_stl(scratch.path / "flat.stl", {bad2, bad2});
    EXPECT_EQ(error_of(scratch.path / "flat.stl"), "Файл flat.stl не содержит читаемых треугольников");
    EXPECT_FALSE(fs::exists(cache() / detail::cache_key(scratch.path / "flat.stl")));
}

TEST_F(CacheCase, AsciiStlEdgeCases) {
    const std::string text =
        "solid x\n"
        "  facet normal 0 0 1\n   outer loop\n"
        "    VERTEX 0 0 0\n\tVertex\t1   0\t0\n    vertex 0 1 0\n"
        "   endloop\n  endfacet\n"
        "  facet normal 0 0 1\n   outer loop\n"
        "    vertex 0 0 1\n    vertex 1 0 1\n    vertex 0 1 2\n"
        "   endloop\n  endfacet\n"
        // Corners 1 and 3 equal: dropped.
        "facet\nvertex 5 5 5\nvertex 6 5 5\nvertex 5 5 5\nendfacet\n"
        "facet\r\nvertex 1e1 0 0\r\nvertex 0 10 0\r\nvertex 0 0 1E+1\r\nendfacet\rendsolid x\n";
    write_text(scratch.path / "a.stl", text);
    const auto src = build(scratch.path / "a.stl");
    EXPECT_EQ(src.face_count, 3);
    EXPECT_EQ(table_rows(src), (std::vector<Tri>{T1, T2, Tri{10, 0, 0, 0, 10, 0, 0, 0, 10}}));
    EXPECT_FALSE(fs::exists(src.cache_dir / "triangles.build.raw.tmp"));
    EXPECT_EQ(src.dropped_faces, 0);

    // A vertex line that does not read as three finite numbers drops its whole facet; the
    // facets after it keep their own corners.
    const std::string later = "facet\nvertex 7 7 7\nvertex 8 7 7\nvertex 7 8 7\nendfacet\n";
    const Tri seven{7, 7, 7, 8, 7, 7, 7, 8, 7};
    for (const std::string bad : {"vertex 1 2 x", "vertex 1 2 nan", "vertex 1 2 -inf", "vertex 1 2 1e309", "vertex 1 2 1e39",
                                  "vertex 1 2", "vertex 1 0 1 5", "vertex 1 0 20\xAE" "0", "VERTEX"}) {
        write_text(scratch.path / "broken.stl",
                   "facet\nvertex 0 0 0\n" + bad + "\nvertex 1 0 0\nendfacet\n" + later + later);
        const auto broken = build(scratch.path / "broken.stl");
        EXPECT_EQ(table_rows(broken), (std::vector<Tri>{seven, seven})) << bad;
        EXPECT_EQ(broken.dropped_faces, 1) << bad;
        fs::remove_all(broken.cache_dir);
    }
    // A file cut inside a facet with a broken corner counts that facet too.
    write_text(scratch.path / "cut.stl", later + "facet\nvertex 0 0 0\nvertex 1 0");
    const auto cut = build(scratch.path / "cut.stl");
    EXPECT_EQ(table_rows(cut), (std::vector<Tri>{seven}));
    EXPECT_EQ(cut.dropped_faces, 1);
    // Binary records with a non-finite corner are counted the same way.
    const float inf = std::numeric_limits<float>::infinity();
    write_binary_stl(scratch.path / "records.stl", {T1, Tri{0, 0, 0, inf, 0, 0, 0, 1, 0}, T2});
    const auto records = build(scratch.path / "records.stl");
    EXPECT_EQ(table_rows(records), (std::vector<Tri>{T1, T2}));
    EXPECT_EQ(records.dropped_faces, 1);
}

TEST_F(CacheCase, ObjEdgeCases) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<Tri> expected;
        std::int64_t dropped = 0;
    };
    const std::string quad = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";
    const Tri a{0, 0, 0, 1, 0, 0, 1, 1, 0};
    const Tri b{0, 0, 0, 1, 1, 0, 0, 1, 0};
    const std::vector<Case> cases = {
        {"slashes", quad + "f 1/1/1 2/2/2 3/3/3 4/4/4\n", {a, b}},
        {"relative", quad + "f -3 -2 -1\n", {Tri{1, 0, 0, 1, 1, 0, 0, 1, 0}}},
        // Index 0 resolves to the vertex count (out of range), 9 is out of range too.
        {"out_of_range", quad + "f 1 2 3 0\nf 1 2 3 9\n", {a, a}},
        {"repeated_index", quad + "f 1 1 2\n", {}},
        // A vertex that cannot be read keeps its number; faces using it are dropped and counted.
        {"infinite_vertex", "v 1 2 inf\n" + quad + "f 1 2 3\nf 2 3 4\n", {Tri{0, 0, 0, 1, 0, 0, 1, 1, 0}}, 1},
        {"overflowing_vertex", "v 1 2 1e309\n" + quad + "f 1 2 3\nf 2 3 4\n", {Tri{0, 0, 0, 1, 0, 0, 1, 1, 0}}, 1},
        {"unparsed_vertex", "v 0 0 0\nv a b c\nv 1 0 0\nv 0 1 0\nf 1 3 4\nf 1 2 3\nf -4 -2 -1\n", {T1, T1}, 1},
        {"short_vertex", "v 0 0 0\nv 5 5\nv 1 0 0\nv 0 1 0\nf 1 3 4\nf 2 3 4 1\n", {T1}, 2},
        {"undecodable_byte", "v 0 0 0\nv 1 0 20\xAE" "0\nv 1 0 0\nv 0 1 0\nf 1 3 4\nf 1 2 3\n", {T1}, 1},
        // Tabs after the keyword: every vertex and face is counted and read.
        {"tabs", "v\t0 0 0\nv\t1\t0\t0\nv 1 1 0\n  v\t0 1 0\nf\t1 2 3\n\tf 1\t3\t4\n", {a, b}},
        {"texture_lines", "vt 0 0\nvn 0 0 1\n" + quad + "o x\nf 1//1 2//1 3//1\n", {a}},
    };
    for (const Case& c : cases) {
        const fs::path file = scratch.path / (std::string(c.name) + ".obj");
        write_text(file, c.text);
        if (c.expected.empty()) {
            EXPECT_EQ(error_of(file), "Файл " + file.filename().string() + " не содержит читаемых треугольников") << c.name;
            continue;
        }
        const auto src = build(file);
        EXPECT_EQ(table_rows(src), c.expected) << c.name;
        EXPECT_EQ(src.dropped_faces, c.dropped) << c.name;
        EXPECT_FALSE(fs::exists(src.cache_dir / "vertices.tmp.npy")) << c.name;
    }
    write_text(scratch.path / "nofaces.obj", quad);
    EXPECT_EQ(error_of(scratch.path / "nofaces.obj"), "Файл nofaces.obj не содержит читаемых треугольников");
    // The counting pass uses the parser's token test; every vertex line has a number.
    write_text(scratch.path / "count.obj", "v\t1 2 3\nv 1 2\nvn 0 0 1\nf\t1 2 3 4 5\nf 1 2\n");
    EXPECT_EQ(detail::obj_counts(scratch.path / "count.obj", nullptr), std::make_pair(std::int64_t{2}, std::int64_t{3}));
}

TEST_F(CacheCase, HitMissRebuild) {
    const fs::path file = scratch.path / "box.stl";
    test_fixture::write_box_stl(file, {0, 0, 0}, {10, 20, 30});
    std::vector<std::pair<int, std::string>> reports;
    const ProgressCallback progress = [&](int v, const std::string& l) { reports.emplace_back(v, l); };
    const auto first = build(file, 2048, progress);
    EXPECT_FALSE(first.cache_hit);
    EXPECT_EQ(first.face_count, 12);
    EXPECT_EQ(first.bounds, (Bounds{0, 0, 0, 10, 20, 30}));
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front(), std::make_pair(2, std::string("Подготовка точной сетки: box.stl")));
    EXPECT_EQ(reports[1], std::make_pair(75, std::string("Компактирование STL: 12 / 12 граней")));
    EXPECT_EQ(reports.back(), std::make_pair(100, std::string("Точная сетка подготовлена: 12 граней")));
    EXPECT_EQ(first.cache_dir.filename().string().size(), 32u);
    EXPECT_EQ(first.cache_dir.parent_path(), cache());
    EXPECT_EQ(fs::status(cache()).permissions() & fs::perms::all, fs::perms::owner_all);

    const json_io::Json meta = json_io::load_file(first.cache_dir / "metadata.json");
    std::vector<std::string> keys;
    for (const auto& item : meta.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "format_version", "source_path", "source_size", "source_mtime_ns",
                                              "face_count", "dropped_faces", "bounds", "build_seconds", "created_at"}));
    EXPECT_EQ(meta["format"], "ostrevin-compact-mesh");
    EXPECT_EQ(meta["source_path"], fs::canonical(file).string());

    // Unchanged: a hit without reports, the table untouched.
    const auto table_time = fs::last_write_time(first.triangles_path);
    reports.clear();
    const auto second = build(file, 2048, progress);
    EXPECT_TRUE(second.cache_hit);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(second.cache_dir, first.cache_dir);
    EXPECT_EQ(second.bounds, first.bounds);
    EXPECT_EQ(second.source_mtime_ns, first.source_mtime_ns);
    EXPECT_EQ(fs::last_write_time(first.triangles_path), table_time);

    // Bad metadata is rebuilt and overwritten.
    for (const std::string bad : {R"({"format_version": 1, "source_size": 684, "face_count": 12})", "not json",
                                  R"({"format_version": 2, "face_count": 0})"}) {
        json_io::Json m = meta;
        if (bad.front() == '{') {
            const json_io::Json changes = json_io::loads(bad);
            for (const auto& item : changes.items()) m[item.key()] = item.value();
            write_text(first.cache_dir / "metadata.json", json_io::dumps_pretty(m));
        } else {
            write_text(first.cache_dir / "metadata.json", bad);
        }
        const auto again = build(file);
        EXPECT_FALSE(again.cache_hit) << bad;
        EXPECT_EQ(json_io::load_file(first.cache_dir / "metadata.json")["format_version"], 2) << bad;
    }

    // Touched source: a new entry, the old one kept.
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
    const auto touched = build(file);
    EXPECT_FALSE(touched.cache_hit);
    EXPECT_NE(touched.cache_dir, first.cache_dir);
    EXPECT_TRUE(fs::exists(first.cache_dir / "triangles.npy"));
}

TEST_F(CacheCase, ExtensionsAndMissingFiles) {
    write_text(scratch.path / "model.PLY", "ply\n");
    EXPECT_EQ(error_of(scratch.path / "model.PLY"), "Неподдерживаемый формат сетки: .PLY");
    test_fixture::write_box_stl(scratch.path / "MODEL.STL", {0, 0, 0}, {1, 1, 1});
    EXPECT_EQ(build(scratch.path / "MODEL.STL").face_count, 12);
    try {
        build(scratch.path / "missing.stl");
        FAIL();
    } catch (const errors::FileNotFoundError& e) {
        EXPECT_EQ(std::string(e.what()), (scratch.path / "missing.stl").string());
    }
    // A device or a FIFO behind a model name is refused before it is read, by the store and by
    // the face count estimate alike.
    fs::create_symlink("/dev/zero", scratch.path / "zero.stl");
    ASSERT_EQ(::mkfifo((scratch.path / "pipe.obj").c_str(), 0600), 0);
    for (const auto& [name, shown] : {std::pair<std::string, std::string>{"zero.stl", "/dev/zero"},
                                      {"pipe.obj", (fs::canonical(scratch.path) / "pipe.obj").string()}}) {
        EXPECT_EQ(error_of(scratch.path / name), "Not a regular file: '" + shown + "'") << name;
        EXPECT_THROW(estimate_face_count(scratch.path / name), errors::OSError) << name;
    }
}

TEST_F(CacheCase, CancelLeavesNoEntry) {
    // Two chunks at the smallest budget; the flag is set after the first one.
    std::vector<Tri> tris(160000);
    for (std::size_t i = 0; i < tris.size(); ++i) {
        const float z = static_cast<float>(i);
        tris[i] = Tri{0, 0, z, 1, 0, z, 0, 1, z + 1};
    }
    const fs::path file = scratch.path / "big.stl";
    write_binary_stl(file, tris);
    cancel::CancelFlag flag;
    int chunks = 0;
    const ProgressCallback progress = [&](int, const std::string& label) {
        if (label.rfind("Компактирование STL", 0) == 0 && ++chunks == 1) flag.set();
    };
    EXPECT_THROW(build(file, 256, progress, &flag), CompactMeshCancelled);
    EXPECT_EQ(chunks, 1);
    EXPECT_FALSE(fs::exists(cache() / detail::cache_key(file)));

    // Text readers too, stopped at their line counts: nothing of the entry stays, the ASCII
    // raw stream included.
    std::string facets;
    for (int i = 0; i < 4000; ++i) facets += "facet\nouter loop\nvertex 0 0 " + std::to_string(i) + "\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n";
    write_text(scratch.path / "c.stl", facets);
    std::string obj;
    for (int i = 0; i < 60000; ++i) obj += "v 0 0 " + std::to_string(i) + "\n";
    write_text(scratch.path / "c.obj", obj + "f 1 2 3\n");
    flag.set();
    for (const char* name : {"c.stl", "c.obj"}) {
        EXPECT_THROW(build(scratch.path / name, 2048, {}, &flag), CompactMeshCancelled) << name;
        EXPECT_TRUE(fs::is_empty(cache())) << name;
    }
    flag.clear();
    EXPECT_EQ(build(file, 256).face_count, 160000);
}

TEST_F(CacheCase, PruneOldestFirst) {
    const fs::path root = cache();
    fs::create_directories(root);
    const auto now = fs::file_time_type::clock::now();
    for (int i = 0; i < 45; ++i) {
        const fs::path dir = root / ("entry" + std::to_string(100 + i));
        fs::create_directories(dir);
        write_text(dir / "f", "x");
        fs::last_write_time(dir / "f", now - std::chrono::hours(100 - i));
    }
    write_text(root / "loose.txt", "keep me");
    fs::create_directories(root / "kept");
    fs::last_write_time(root / "kept", now - std::chrono::hours(1000));
    prune_compact_cache(root, std::string("kept"));
    for (int i = 0; i < 45; ++i) EXPECT_EQ(fs::exists(root / ("entry" + std::to_string(100 + i))), i >= 5) << i;
    EXPECT_TRUE(fs::exists(root / "loose.txt"));
    EXPECT_TRUE(fs::exists(root / "kept"));

    // Two entries of 15 GiB (sparse files): the older one goes.
    const fs::path big = scratch.path / "big";
    for (const char* name : {"old", "new"}) {
        fs::create_directories(big / name);
        fs::resize_file((write_text(big / name / "t", ""), big / name / "t"), 15LL << 30);
    }
    fs::last_write_time(big / "old" / "t", now - std::chrono::hours(2));
    prune_compact_cache(big);
    EXPECT_FALSE(fs::exists(big / "old"));
    EXPECT_TRUE(fs::exists(big / "new"));
    // A missing root is no error.
    EXPECT_NO_THROW(prune_compact_cache(scratch.path / "none"));
}

TEST(CompactMeshStore, FaceCountEstimate) {
    test_fixture::ScratchDir scratch;
    auto binary = [&](const char* name, std::uint32_t count, std::size_t size) {
        std::string bytes(size, '\0');
        std::memcpy(bytes.data() + 80, &count, 4);
        write_text(scratch.path / name, bytes);
        return compact_mesh::estimate_face_count(scratch.path / name);
    };
    EXPECT_EQ(binary("a.stl", 1000, 50084), 1000);
    EXPECT_EQ(binary("b.stl", 1000, 60000), 1000);
    EXPECT_EQ(binary("c.stl", 1000, 50083), 0);  // read as text: no vertex lines
    struct Case {
        const char* name;
        std::string text;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"upper.stl", "solid\n  VERTEX 0 0 0\n\tVertex 1 0 0\n vertex 0 1 0\nvertex\t1 1 1\nvertexx 1 1 1\n", 1},
        {"seven.stl", "vertex 0 0 0\nvertex 0 0 0\nvertex 0 0 0\nvertex 0 0 0\nvertex 0 0 0\nvertex 0 0 0\nvertex 1 1 1\n", 2},
        {"quad.obj", "v 0 0 0\nf 1 2 3 4\n", 2},
        {"indented.obj", "  f 1 2 3\n\tf 1 2 3 4 5\nF 1 2 3\nf 1 2\nfo 1 2 3\n", 4},
        {"model.ply", "f 1 2 3\n", 0},
    };
    for (const Case& c : cases) {
        write_text(scratch.path / c.name, c.text);
        EXPECT_EQ(compact_mesh::estimate_face_count(scratch.path / c.name), c.expected) << c.name;
    }
    EXPECT_THROW(compact_mesh::estimate_face_count(scratch.path / "missing.obj"), errors::FileNotFoundError);
}

TEST(CompactMeshStore, PrivateFolders) {
    test_fixture::ScratchDir scratch;
    temp_dir::create_private_dirs(scratch.path / "a" / "b");
    EXPECT_EQ(fs::status(scratch.path / "a").permissions() & fs::perms::all, fs::perms::owner_all);
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", scratch.path.c_str(), 1);
    const fs::path mine = temp_dir::user_temp_root("m");
    EXPECT_EQ(mine, scratch.path / ("m-" + std::to_string(::getuid())));
    // A planted folder open to others is refused.
    const fs::path planted = scratch.path / ("p-" + std::to_string(::getuid()));
    fs::create_directories(planted);
    ::chmod(planted.c_str(), 0777);
    EXPECT_THROW(temp_dir::user_temp_root("p"), errors::PermissionError);
    fs::create_directory_symlink(mine, scratch.path / ("l-" + std::to_string(::getuid())));
    EXPECT_THROW(temp_dir::user_temp_root("l"), errors::PermissionError);
    EXPECT_EQ(compact_mesh::temp_root_for(default_cache_root()), mine.parent_path() / ("murvane-" + std::to_string(::getuid())) / "mesh_slice_temp");
    if (old) ::setenv("TMPDIR", saved.c_str(), 1); else ::unsetenv("TMPDIR");
}

// ---- placement ----

namespace {

std::array<float, 3> place_point(std::array<float, 3> p, const Bounds& b, const mesh_spec::MeshSpec& spec) {
    const auto out = detail::rotate_scaled(p, b, spec);
    return {out[0], out[1], out[2]};
}

void expect_near3(std::array<float, 3> got, std::array<float, 3> want, const char* what) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << what << " axis " << i;
}

}  // namespace

TEST(CompactPlacement, PointRules) {
    const Bounds b{5, 10, 2, 15, 30, 12};  // pivot (10, 20, 2)
    struct Case {
        const char* what;
        void (*set)(mesh_spec::MeshSpec&);
        std::array<float, 3> in, out;
    };
    const Case cases[] = {
        {"identity", [](mesh_spec::MeshSpec&) {}, {5, 10, 2}, {5, 10, 0}},
        {"scale 2", [](mesh_spec::MeshSpec& s) { s.scale = 2; }, {15, 30, 12}, {20, 40, 20}},
        {"mirror x", [](mesh_spec::MeshSpec& s) { s.scale_x = -1; }, {5, 10, 2}, {15, 10, 0}},
        {"scale_x 0", [](mesh_spec::MeshSpec& s) { s.scale_x = 0; }, {15, 10, 2}, {10.005f, 10, 0}},
        {"scale_x 0 with negative scale",
         [](mesh_spec::MeshSpec& s) {
             s.scale_x = 0;
             s.scale = -1;
         },
         {15, 10, 2}, {9.995f, 30, 0}},
        {"scale_x tiny negative", [](mesh_spec::MeshSpec& s) { s.scale_x = -0.0005; }, {15, 10, 2}, {9.995f, 10, 0}},
        {"scale -2 on x", [](mesh_spec::MeshSpec& s) { s.scale = -2; }, {11, 20, 2}, {8, 20, 0}},
        {"rotate z 90", [](mesh_spec::MeshSpec& s) { s.rotate_z = 90; }, {11, 20, 2}, {10, 21, 0}},
        {"x then z",
         [](mesh_spec::MeshSpec& s) {
             s.rotate_x = 90;
             s.rotate_z = 90;
         },
         {11, 20, 2}, {10, 21, 0}},
        {"offset and move",
         [](mesh_spec::MeshSpec& s) {
             s.offset = {100, 200};
             s.move_x = 1;
             s.move_y = 2;
         },
         {10, 20, 3}, {111, 222, 1}},
    };
    for (const Case& c : cases) {
        mesh_spec::MeshSpec spec;
        c.set(spec);
        expect_near3(place_point(c.in, b, spec), c.out, c.what);
    }
    // X then Y: (1, 0, 0) stays on X through the X turn, then goes to -Z.
    mesh_spec::MeshSpec spec;
    spec.rotate_x = 90;
    expect_near3(place_point({10, 21, 2}, b, spec), {10, 20, 1}, "x alone");
    spec.rotate_y = 90;
    expect_near3(place_point({11, 20, 2}, b, spec), {10, 20, -1}, "x then y");
    // The input is not changed.
    const std::vector<float> in{11, 20, 2};
    (void)detail::rotate_scaled(in, b, spec);
    EXPECT_EQ(in, (std::vector<float>{11, 20, 2}));
}

struct PlacedCase : CacheCase {
    fs::path temp_root() const { return scratch.path / "mesh_slice_temp"; }
    PreparedCompactMesh prepare(const CompactTriangleSource& src, const mesh_spec::MeshSpec& spec,
                                const ProgressCallback& progress = {}, const cancel::CancelFlag* flag = nullptr) {
        return prepare_transformed_mesh(src, spec, temp_root(), 2048, progress, flag);
    }
    // Placement of the store against the in-memory route, bounds and corner by corner.
    void check_same_placement(const fs::path& file);
};

TEST_F(PlacedCase, PreparedTables) {
    const fs::path file = scratch.path / "box.stl";
    test_fixture::write_box_stl(file, {5, 10, 2}, {15, 30, 12});
    const auto src = build(file);
    struct Case {
        const char* what;
        void (*set)(mesh_spec::MeshSpec&);
        Bounds bounds;
    };
    const Case cases[] = {
        {"no keys", [](mesh_spec::MeshSpec&) {}, {5, 10, 0, 15, 30, 10}},
        {"scale 2", [](mesh_spec::MeshSpec& s) { s.scale = 2; }, {0, 0, 0, 20, 40, 20}},
        {"upside down, move_z 50",
         [](mesh_spec::MeshSpec& s) {
             s.scale_z = -1;
             s.move_z = 50;
         },
         {5, 10, 50, 15, 30, 60}},
    };
    for (const Case& c : cases) {
        mesh_spec::MeshSpec spec;
        c.set(spec);
        std::vector<std::pair<int, std::string>> reports;
        PreparedCompactMesh placed = prepare(src, spec, [&](int v, const std::string& l) { reports.emplace_back(v, l); });
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(placed.bounds[i], c.bounds[i], 1e-5) << c.what << " " << i;
        EXPECT_EQ(placed.face_count, 12);
        EXPECT_EQ(placed.chunk_triangles, 350000);
        EXPECT_EQ(placed.transformed_path.parent_path().parent_path(), temp_root());
        EXPECT_EQ(placed.transformed_path.parent_path().filename().string().rfind("slice_mesh_", 0), 0u);
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[0], std::make_pair(30, std::string("Трансформация: 12 / 12 граней")));
        EXPECT_EQ(reports[1], std::make_pair(95, std::string("Подготовка сечений: 12 / 12 граней")));
        // The range table holds each face's lowest and highest z.
        const TableView tris = placed.triangles();
        const TableView ranges = placed.z_ranges();
        ASSERT_EQ(ranges.rows(), 12);
        for (std::int64_t i = 0; i < 12; ++i) {
            const float* t = tris.row(i);
            EXPECT_EQ(ranges.row(i)[0], std::min({t[2], t[5], t[8]}));
            EXPECT_EQ(ranges.row(i)[1], std::max({t[2], t[5], t[8]}));
        }
        if (c.set != cases[0].set) continue;
        // Same face and corner order as the source.
        const TableView source_rows = src.open();
        for (std::int64_t i = 0; i < 12; ++i) {
            for (int k = 0; k < 9; ++k) {
                EXPECT_EQ(tris.row(i)[k], source_rows.row(i)[k] - (k % 3 == 2 ? 2.0f : 0.0f));
            }
        }
    }
    // Every placed copy removed its folder when it went out of scope.
    EXPECT_TRUE(fs::is_empty(temp_root()));
}

TEST_F(PlacedCase, SamePlacementAsTheInMemoryRoute) {
    test_fixture::write_box_stl(scratch.path / "box.stl", {-3, 4, 1}, {17, 9, 31});
    // The same box as OBJ with a far vertex no face uses and an unreadable one: neither may
    // reach the bounds or the placement.
    write_text(scratch.path / "stray.obj",
               "v -3 4 1\nv 17 4 1\nv 17 9 1\nv -3 9 1\nv 0 0 99999\nv -3 4 31\nv 17 4 31\nv 17 9 31\n"
               "v -3 9 31\nv 1 nan 2\n"
               "f 1 3 2\nf 1 4 3\nf 6 7 8\nf 6 8 9\nf 1 2 7\nf 1 7 6\nf 2 3 8\nf 2 8 7\nf 3 4 9\n"
               "f 3 9 8\nf 4 1 6\nf 4 6 9\n");
    for (const char* name : {"box.stl", "stray.obj"}) {
        SCOPED_TRACE(name);
        check_same_placement(scratch.path / name);
    }
}

void PlacedCase::check_same_placement(const fs::path& file) {
    const auto src = build(file);
    EXPECT_EQ(src.bounds, (Bounds{-3, 4, 1, 17, 9, 31}));
    const mesh_slicer::Mesh mesh = mesh_slicer::load_mesh(file);
    const TableView rows = src.open();
    mesh_spec::MeshSpec spec;
    spec.offset = {12.5, -3};
    spec.move_x = 4;
    spec.move_y = -7;
    spec.move_z = 2.5;
    spec.scale = 1.5;
    spec.scale_y = -0.5;
    spec.rotate_x = 30;
    spec.rotate_y = -45;
    spec.rotate_z = 120;
    PreparedCompactMesh placed = prepare(src, spec);
    const auto expected = mesh_slicer::transform_vertices(mesh.vertices, spec);
    const auto want = mesh_slicer::bounds(expected);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(placed.bounds[i], want[i], 1e-4) << i;
    // Corner by corner: each placed corner is the in-memory placement of the same source corner.
    const TableView tris = placed.triangles();
    for (std::int64_t f = 0; f < placed.face_count; ++f) {
        for (int c = 0; c < 3; ++c) {
            const float* p = rows.row(f) + 3 * c;
            const auto it = std::find(mesh.vertices.begin(), mesh.vertices.end(), Vec3{p[0], p[1], p[2]});
            ASSERT_NE(it, mesh.vertices.end());
            const Vec3& e = expected[static_cast<std::size_t>(it - mesh.vertices.begin())];
            EXPECT_NEAR(tris.row(f)[3 * c], e.x, 1e-4);
            EXPECT_NEAR(tris.row(f)[3 * c + 1], e.y, 1e-4);
            EXPECT_NEAR(tris.row(f)[3 * c + 2], e.z, 1e-4);
        }
    }
}

TEST_F(PlacedCase, CloseAndCancel) {
    const fs::path file = scratch.path / "box.stl";
    test_fixture::write_box_stl(file, {0, 0, 0}, {10, 10, 10});
    const auto src = build(file);
    PreparedCompactMesh placed = prepare(src, {});
    const fs::path folder = placed.transformed_path.parent_path();
    EXPECT_TRUE(fs::exists(placed.z_ranges_path));
    placed.close();
    EXPECT_FALSE(fs::exists(folder));
    placed.close();

    cancel::CancelFlag flag;
    flag.set();
    EXPECT_THROW(prepare(src, {}, {}, &flag), CompactMeshCancelled);
    EXPECT_TRUE(fs::is_empty(temp_root()));
    PreparedCompactMesh again = prepare(src, {});
    EXPECT_THROW(segments_at_plane(again, 5.0, &flag), CompactMeshCancelled);
}

TEST_F(PlacedCase, PlaneCutTable) {
    // Plane z = 5; a first face reaching z = 0 keeps the file's heights.
    const std::vector<Tri> faces = {
        {0, 0, 0, 10, 0, 10, 0, 10, 10},        // crossing: (5, 0) -> (0, 5)
        {0, 0, 6, 1, 0, 7, 0, 1, 8},            // wholly above
        {0, 0, 5.0000005f, 1, 0, 6, 0, 1, 6},   // lowest vertex just above: candidate, no segment
        {0, 0, 5, 1, 0, 6, 0, 1, 6},            // one vertex on the plane, the rest above
        {0, 0, 5, 10, 0, 0, 10, 10, 10},        // vertex on plane, opposite edge crossing
        {0, 0, 5, 10, 0, 5, 5, 5, 0},           // an edge in the plane
        {0, 0, 5, 1, 0, 5, 0, 1, 5},            // lying in the plane
        {0, 0, 4, 0.005f, 0, 6, 0, 0.005f, 6},  // crossing shorter than 0.01 mm
        {0, 0, 0, 1, 0, 0, 0, 1, 4.999998f},    // wholly below by more than the tolerance
    };
    const fs::path file = scratch.path / "cut.stl";
    write_binary_stl(file, faces);
    PreparedCompactMesh placed = prepare(build(file), {});
    const std::vector<Segment2> got = segments_at_plane(placed, 5.0);
    const std::vector<std::array<double, 4>> expected = {{5, 0, 0, 5}, {0, 0, 10, 5}, {10, 0, 0, 0}};
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].a.x, expected[i][0], 1e-6) << i;
        EXPECT_NEAR(got[i].a.y, expected[i][1], 1e-6) << i;
        EXPECT_NEAR(got[i].b.x, expected[i][2], 1e-6) << i;
        EXPECT_NEAR(got[i].b.y, expected[i][3], 1e-6) << i;
    }
    EXPECT_TRUE(segments_at_plane(placed, 50.0).empty());
}

TEST_F(PlacedCase, CutDoesNotDependOnChunksOrIndex) {
    // Enough faces for several index blocks on several threads.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coord(0.0f, 100.0f);
    std::vector<Tri> faces(90000);
    for (Tri& t : faces) {
        for (float& v : t) v = coord(rng);
    }
    const fs::path file = scratch.path / "random.stl";
    write_binary_stl(file, faces);
    const CompactTriangleSource placed_source = build(file);
    PreparedCompactMesh placed = prepare(placed_source, {});
    auto same = [](const std::vector<Segment2>& a, const std::vector<Segment2>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i].a != b[i].a || a[i].b != b[i].b) return false;
        }
        return true;
    };
    EXPECT_FALSE(placed.bin_faces.empty());
    for (double z : {0.0, 10.0, 37.25, 90.0, 100.0, -1.0}) {
        // Band lists, then index blocks in chunks of 1000, then a plain scan of fresh maps in
        // chunks of 7 rows: the same segments.
        const auto with_bands = segments_at_plane(placed, z);
        if (z > 0.0 && z < 100.0) {
            EXPECT_GT(with_bands.size(), 1000u);
        }
        PreparedCompactMesh blocks = std::move(placed);
        blocks.bin_start.clear();
        blocks.chunk_triangles = 1000;
        const auto with_blocks = segments_at_plane(blocks, z);
        PreparedCompactMesh plain = std::move(blocks);
        plain.block_z_ranges.clear();
        plain.cut_triangles.reset();
        plain.cut_ranges.reset();
        plain.chunk_triangles = 7;
        const auto scanned = segments_at_plane(plain, z);
        EXPECT_TRUE(same(with_bands, scanned)) << z;
        EXPECT_TRUE(same(with_blocks, scanned)) << z;
        placed = prepare(placed_source, {});
    }
}
