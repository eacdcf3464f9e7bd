// Compact mesh store: budget, readers and cache (placed copies and plane sections: test_compact_mesh_placement.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "core/compact_mesh.h"
#include "core/json_io.h"
#include "core/parallel.h"
#include "tests/core/compact_mesh_test_support.h"
#include "tests/mesh_fixture.h"

namespace fs = std::filesystem;
using namespace murvane;
using namespace murvane::compact_mesh;
using namespace murvane::compact_mesh_test;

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

    // Dropped records (NaN, repeated corner) leave no gap and no trace in the bounds; trailing
    // bytes are allowed.
    const float nan = std::nanf("");
    const Tri bad1{-70, 0, 0, 1, nan, 0, 0, 80, 0};
    const Tri bad2{0, 0, 0, 1, 0, 0, 1, 0, 0};
    const Tri far_flat{-50, -50, -50, 90, 90, 90, 90, 90, 90};
    const Tri collinear{-0.0f, 0, 0, 1, 0, 0, 2, 0, 0};
    write_binary_stl(scratch.path / "gaps.stl", {bad1, T1, bad2, far_flat, T2, collinear}, -1, 7);
    src = build(scratch.path / "gaps.stl");
    EXPECT_EQ(src.face_count, 3);
    EXPECT_EQ(table_rows(src), (std::vector<Tri>{T1, T2, collinear}));
    EXPECT_EQ(src.bounds, (Bounds{0, 0, 0, 2, 1, 2}));
    // The table's own bounds, down to the sign of the zero the first corner gave.
    const Bounds folded = detail::bounds_from_array(src.open(), src.face_count, 1);
    EXPECT_EQ(src.bounds, folded);
    EXPECT_EQ(std::signbit(src.bounds[0]), std::signbit(folded[0]));
    EXPECT_FALSE(std::signbit(src.bounds[0]));
    // The table is sized for the declared count; the view stops at the valid rows.
    const TableView raw = TableView::open(src.triangles_path);
    EXPECT_EQ(raw.rows(), 6);
    EXPECT_EQ(src.open().rows(), 3);

    // 183 bytes cannot hold two records: read as text, which holds no vertex line; the binary
    // file cut short is named so, with both counts.
    std::string bytes = test_fixture::read_text(scratch.path / "two.stl");
    write_text(scratch.path / "short.stl", bytes.substr(0, 183));
    EXPECT_EQ(error_of(scratch.path / "short.stl"),
              "Файл short.stl обрезан или повреждён: в заголовке STL объявлено треугольников: 2, в файле: 1");

    // Every triangle degenerate: binary yields nothing, text yields nothing.
    write_binary_stl(scratch.path / "flat.stl", {bad2, bad2});
    EXPECT_EQ(error_of(scratch.path / "flat.stl"), "Файл flat.stl не содержит читаемых треугольников");
    EXPECT_FALSE(fs::exists(cache() / detail::cache_key(scratch.path / "flat.stl")));
}

// A table of several chunks, each read in blocks side by side: the rows keep the file order across
// block and chunk edges where records are dropped, and the bounds are the table's own, down to the
// sign of a zero first met in a later block.
TEST_F(CacheCase, BinaryStlAcrossBlocksAndChunks) {
    const parallel::ScopedThreadBudget threads(8);
    constexpr std::size_t count = 160000;  // two chunks at a 100 MB budget (152 520 rows each)
    const float nan = std::nanf("");
    std::vector<Tri> tris(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float x = static_cast<float>(i % 1000) + 1.0f, y = static_cast<float>(i / 1000);
        tris[i] = Tri{x, y, 0, x + 1, y, 0, x, y + 1, 1};
    }
    for (const std::size_t i : {std::size_t{0}, std::size_t{16383}, std::size_t{16384}, std::size_t{152519}, count - 1}) {
        tris[i][4] = nan;
    }
    const Tri flat{5, 5, 5, 5, 5, 5, 6, 6, 6};  // two corners alike
    for (const std::size_t i : {std::size_t{16385}, std::size_t{152520}, std::size_t{152521}}) tris[i] = flat;
    tris[40000][0] = -0.0f;  // the lowest x, met first as -0 and later as +0
    tris[150000][0] = 0.0f;
    write_binary_stl(scratch.path / "many.stl", tris);
    std::vector<Tri> expected;
    for (std::size_t i = 0; i < count; ++i) {
        if (std::isnan(tris[i][4]) || tris[i] == flat) continue;
        expected.push_back(tris[i]);
    }
    const auto src = build(scratch.path / "many.stl", 100);
    EXPECT_EQ(src.dropped_faces, 5);
    EXPECT_EQ(src.face_count, static_cast<std::int64_t>(expected.size()));
    EXPECT_TRUE(table_rows(src) == expected);
    const Bounds folded = detail::bounds_from_array(src.open(), src.face_count, 1);
    EXPECT_EQ(src.bounds, folded);
    EXPECT_TRUE(std::signbit(src.bounds[0]));
    EXPECT_TRUE(std::signbit(folded[0]));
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
    // A corner naming no vertex before its line refuses the model, as the whole-mesh reader does:
    // index 0 resolves to the vertex count, 9 is past it, and a vertex may not come after its face.
    const std::pair<std::string, std::string> refused[] = {
        {quad + "f 1 2 3 0\n", "строка 5 ссылается на вершину 0, а вершин до этой строки: 4"},
        {quad + "f 1 2 3\nf 1 2 3 9\n", "строка 6 ссылается на вершину 9, а вершин до этой строки: 4"},
        {"v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 4\nv 0 1 0\n", "строка 4 ссылается на вершину 4, а вершин до этой строки: 3"},
    };
    for (const auto& [text, said] : refused) {
        write_text(scratch.path / "bad.obj", text);
        EXPECT_EQ(error_of(scratch.path / "bad.obj"), "В файле OBJ bad.obj грань указывает на вершину, которой нет: " + said);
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

    // A table cut short under valid metadata is a miss: the entry is built again.
    fs::resize_file(first.triangles_path, 300);
    const auto healed = build(file);
    EXPECT_FALSE(healed.cache_hit);
    EXPECT_EQ(table_rows(healed).size(), 12u);
    EXPECT_TRUE(build(file).cache_hit);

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

namespace {

// An entry folder as the store writes it: a key for a name and its own metadata.
fs::path make_entry(const fs::path& root, int n, const std::string& file = "triangles.npy") {
    char name[33];
    std::snprintf(name, sizeof name, "%032x", n);
    const fs::path dir = root / name;
    fs::create_directories(dir);
    write_text(dir / "metadata.json", R"({"format": "ostrevin-compact-mesh", "format_version": 2})");
    write_text(dir / file, "x");
    return dir;
}

void age(const fs::path& folder, std::chrono::hours by) {
    for (const auto& item : fs::recursive_directory_iterator(folder))
        fs::last_write_time(item.path(), fs::file_time_type::clock::now() - by);
}

}  // namespace

TEST_F(CacheCase, PruneOldestEntriesOnly) {
    const fs::path root = cache();
    std::vector<fs::path> entries;
    for (int i = 0; i < 45; ++i) {
        entries.push_back(make_entry(root, 100 + i));
        age(entries.back(), std::chrono::hours(100 - i));
    }
    // The operator's own things beside the entries, all older than any entry: a plain folder,
    // one named like a key without metadata, one whose metadata is not ours, a loose file.
    std::vector<fs::path> theirs = {root / "photos", root / "0123456789abcdef0123456789abcdef",
                                  root / "fedcba9876543210fedcba9876543210"};
    for (const fs::path& dir : theirs) {
        fs::create_directories(dir / "sub");
        write_text(dir / "sub" / "plan.dxf", "0\nEOF\n");
    }
    write_text(theirs[2] / "metadata.json", R"({"format": "other", "format_version": 2})");
    write_text(root / "loose.txt", "keep me");
    for (const fs::path& dir : theirs) age(dir, std::chrono::hours(5000));
    const fs::path kept = make_entry(root, 1);
    age(kept, std::chrono::hours(1000));

    prune_compact_cache(root, kept.filename().string());
    for (int i = 0; i < 45; ++i) EXPECT_EQ(fs::exists(entries[static_cast<std::size_t>(i)]), i >= 5) << i;
    for (const fs::path& dir : theirs) EXPECT_TRUE(fs::exists(dir / "sub" / "plan.dxf")) << dir;
    EXPECT_TRUE(fs::exists(root / "loose.txt"));
    EXPECT_TRUE(fs::exists(kept));

    // Two entries of 15 GiB (sparse files): the older one goes.
    const fs::path big = scratch.path / "big";
    const fs::path older = make_entry(big, 1, "t");
    const fs::path newer = make_entry(big, 2, "t");
    for (const fs::path& dir : {older, newer}) fs::resize_file(dir / "t", 15LL << 30);
    age(older, std::chrono::hours(2));
    prune_compact_cache(big);
    EXPECT_FALSE(fs::exists(older));
    EXPECT_TRUE(fs::exists(newer));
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
