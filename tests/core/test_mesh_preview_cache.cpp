#include <cmath>
#include <fstream>
#include <numbers>

#include <fcntl.h>
#include <limits>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include "core/digest.h"
#include "core/errors.h"
#include "core/mesh_preview_cache.h"
#include "core/parallel.h"
#include "tests/bounded_child.h"
#include "tests/mesh_fixture.h"

namespace mp = murvane::mesh_preview_cache;
namespace fs = std::filesystem;
using murvane::test_fixture::ScratchDir;
using murvane::test_fixture::write_box_stl;
using mp::Edge;
using mp::Face;
using mp::Point3;
using Reports = std::vector<std::pair<int, std::string>>;

namespace {

murvane::cancel::ProgressCallback recorder(Reports& reports) {
    return [&reports](int value, const std::string& label) { reports.emplace_back(value, label); };
}

std::vector<int> values_of(const Reports& reports) {
    std::vector<int> out;
    for (const auto& r : reports) out.push_back(r.first);
    return out;
}

void write_bytes(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A binary STL of the given triangles, with extra bytes behind the table when asked.
void write_binary_stl(const fs::path& path, const std::vector<mp::Triangle>& triangles, std::uint32_t count_field,
                      const std::string& trailer = "") {
    std::string out(80, '\0');
    out.append(reinterpret_cast<const char*>(&count_field), 4);
    for (const mp::Triangle& t : triangles) {
        out.append(12, '\0');
        for (const Point3& p : t) {
            for (double c : p) {
                const float f = static_cast<float>(c);
                out.append(reinterpret_cast<const char*>(&f), 4);
            }
        }
        out.append(2, '\0');
    }
    write_bytes(path, out + trailer);
}

// A strip of n disjoint triangles along x.
std::vector<mp::Triangle> strip(int n) {
    std::vector<mp::Triangle> out;
    for (int i = 0; i < n; ++i) {
        const double x = 2.0 * i;
        out.push_back({Point3{x, 0, 0}, Point3{x + 1, 0, 0}, Point3{x, 1, 0}});
    }
    return out;
}

bool near(const Point3& a, const Point3& b, double tol = 1e-9) {
    return std::fabs(a[0] - b[0]) <= tol && std::fabs(a[1] - b[1]) <= tol && std::fabs(a[2] - b[2]) <= tol;
}

Point3 corner(const std::vector<float>& cn, std::size_t face, std::size_t k) {
    return {cn[9 * face + 3 * k], cn[9 * face + 3 * k + 1], cn[9 * face + 3 * k + 2]};
}

void make_file(const fs::path& path, std::uintmax_t size) {
    std::ofstream(path).close();
    fs::resize_file(path, size);
}

// A cache file as the builder names and writes it, padded to `size` bytes.
fs::path make_cache_file(const fs::path& dir, const std::string& seed, std::uintmax_t size) {
    const fs::path path = dir / (murvane::digest::sha256_hex(seed) + mp::CACHE_SUFFIX);
    std::ofstream(path, std::ios::binary) << mp::gzip_compress(std::string("MVPMESH\n\1\0\0\0", 12));
    fs::resize_file(path, size);
    return path;
}

void set_atime(const fs::path& path, long seconds) {
    const struct timespec times[2] = {{seconds, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace

TEST(MeshPreviewCache, CancelTest) {
    EXPECT_NO_THROW(mp::check_cancel(nullptr));
    murvane::cancel::CancelFlag flag;
    EXPECT_NO_THROW(mp::check_cancel(&flag));
    flag.set();
    try {
        mp::check_cancel(&flag);
        FAIL();
    } catch (const mp::PreviewCancelled& e) {
        EXPECT_STREQ(e.what(), "Импорт модели отменён");
    }
}

TEST(MeshPreviewCache, StlFormatDecisionAndErrors) {
    ScratchDir dir;
    const fs::path stl = dir.path / "m.stl";
    // Bytes behind the table: still binary.
    write_binary_stl(stl, strip(3), 3, "trailing junk");
    EXPECT_EQ(mp::detail::build_stl_streaming(stl, 100).count, 3);
    EXPECT_EQ(mp::detail::build_stl_streaming(stl, 100).faces.size(), 3u);

    // Count 0, fewer than 84 bytes, an empty file: ASCII without vertex lines. A table longer
    // than the file: a binary file cut short, said with both counts.
    const std::string no_triangles = "STL не содержит читаемых треугольников";
    const std::string cut = "Файл m.stl обрезан или повреждён: в заголовке STL объявлено треугольников: ";
    const struct {
        std::string name;
        std::function<void()> make;
        std::string message;
    } empties[] = {
        {"count 0", [&] { write_binary_stl(stl, strip(2), 0); }, no_triangles},
        {"short table", [&] { write_binary_stl(stl, strip(2), 3); }, cut + "3, в файле: 2"},
        {"cut transfer", [&] { write_binary_stl(stl, strip(614), 1024); }, cut + "1024, в файле: 614"},
        {"tiny", [&] { write_bytes(stl, "solid x\n"); }, no_triangles},
        {"empty", [&] { write_bytes(stl, ""); }, no_triangles},
        {"two vertex lines", [&] { write_bytes(stl, "vertex 0 0 0\nvertex 1 0 0\n"); }, no_triangles},
    };
    for (const auto& [name, make, message] : empties) {
        make();
        try {
            mp::detail::build_stl_streaming(stl, 100);
            ADD_FAILURE() << name;
        } catch (const murvane::errors::RuntimeError& e) {
            EXPECT_EQ(e.what(), message) << name;
        }
    }

    // An ASCII file whose bytes 80..83 form a small count that fits is read as binary.
    std::string text = "solid a\n";
    text.resize(80, ' ');
    const std::uint32_t one = 1;
    text.append(reinterpret_cast<const char*>(&one), 4);
    text += std::string(50, '\0');
    write_bytes(stl, text);
    EXPECT_EQ(mp::detail::build_stl_streaming(stl, 100).count, 1);

    EXPECT_THROW(mp::detail::build_stl_streaming(dir.path / "missing.stl", 100), murvane::errors::FileNotFoundError);

    // A device or a FIFO behind a model name is refused before it is opened.
    fs::create_symlink("/dev/zero", dir.path / "zero.stl");
    ASSERT_EQ(::mkfifo((dir.path / "pipe.obj").c_str(), 0600), 0);
    for (const char* name : {"zero.stl", "pipe.obj"}) {
        try {
            mp::build_preview(dir.path / name, dir.path / "cache");
            ADD_FAILURE() << name;
        } catch (const murvane::errors::OSError& e) {
            EXPECT_EQ(std::string(e.what()), "Not a regular file: '" + (dir.path / name).string() + "'") << name;
        }
    }
    EXPECT_THROW(mp::detail::build_stl_streaming(dir.path / "zero.stl", 100), murvane::errors::OSError);
    EXPECT_THROW(mp::detail::read_obj(dir.path / "pipe.obj"), murvane::errors::OSError);
}

// A record with a corner that is not a number is dropped, as the slicer drops it, whether it
// comes first (it would set the bounds) or later; a file of nothing else has no triangles.
TEST(MeshPreviewCache, BinaryStlRecordsWithNonFiniteCornersAreDropped) {
    ScratchDir dir;
    const fs::path stl = dir.path / "nan.stl";
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<mp::Triangle> triangles = strip(3);
    triangles.insert(triangles.begin(), {Point3{nan, 0, 0}, Point3{1, 0, 0}, Point3{0, 1, 0}});
    triangles.push_back({Point3{0, 0, 0}, Point3{1, inf, 0}, Point3{0, 1, 0}});
    write_binary_stl(stl, triangles, 5);
    for (const std::int64_t target : {100, 1}) {  // kept whole, and clustered
        const mp::detail::StlPreview preview = mp::detail::build_stl_streaming(stl, target);
        EXPECT_EQ(preview.bounds, (mp::Bounds{0, 0, 0, 5, 1, 0}));
        if (target == 100) {
            EXPECT_EQ(preview.faces.size(), 3u);
        }
    }
    EXPECT_EQ(mp::build_preview(stl, dir.path / "cache").faces.size(), 3u);

    write_binary_stl(stl, {{Point3{nan, nan, nan}, Point3{nan, 0, 0}, Point3{0, nan, 0}}}, 1);
    EXPECT_THROW(mp::detail::build_stl_streaming(stl, 100), murvane::errors::RuntimeError);
}

TEST(MeshPreviewCache, AsciiStlVertexLines) {
    ScratchDir dir;
    const fs::path stl = dir.path / "a.stl";
    write_bytes(stl,
                "solid x\r\n"
                "  VERTEX 0 0 0\r\n"
                "Vertex 1e0 0 0\r"
                "vertex 0 1 0\n"
                "vertex 5 5 5\n"
                "vertex 6 5 5\n"
                "vertex 5 6 5\n"
                "vertex 0 0 -7\n");  // the seventh corner counts for the bounds only
    const mp::detail::StlPreview out = mp::detail::build_stl_streaming(stl, 100);
    EXPECT_EQ(out.count, 2);
    EXPECT_EQ(out.faces.size(), 2u);
    EXPECT_EQ(out.bounds, (mp::Bounds{0, 0, -7, 6, 6, 5}));
    // A vertex line that does not read as three finite numbers takes its corner's place and
    // drops its group of three; the groups after it keep their own corners.
    for (const std::string bad : {"vertex 1 0 0 9", "vertex 1 0", "vertex 1 zero 0", "vertex 1 0 nan",
                                  "vertex 1 0 1e309", "vertex 1.797e308 0 0", "vertex 1 0 2\xAE" "0", "VERTEX"}) {
        write_bytes(stl, "vertex 0 0 0\n" + bad + "\nvertex 1 0 0\nvertex 5 5 5\nvertex 6 5 5\nvertex 5 6 5\n");
        const auto dropped = mp::detail::build_stl_streaming(stl, 100);
        EXPECT_EQ(dropped.count, 1) << bad;
        ASSERT_EQ(dropped.faces.size(), 1u) << bad;
        EXPECT_TRUE(near(dropped.vertices[static_cast<std::size_t>(dropped.faces[0][0])], {5, 5, 5})) << bad;
        EXPECT_EQ(dropped.bounds, (mp::Bounds{0, 0, 0, 6, 6, 5})) << bad;
    }
    // A fourth vertex line in a facet shifts the grouping of the later corners.
    write_bytes(stl, "vertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nvertex 0 0 1\nvertex 3 0 0\nvertex 0 3 0\n");
    const auto shifted = mp::detail::build_stl_streaming(stl, 100);
    ASSERT_EQ(shifted.faces.size(), 2u);
    EXPECT_TRUE(near(shifted.vertices[static_cast<std::size_t>(shifted.faces[1][0])], {0, 0, 1}));
}

TEST(MeshPreviewCache, StlProgressValuesAndLabels) {
    ScratchDir dir;
    const fs::path stl = dir.path / "p.stl";
    write_binary_stl(stl, strip(20000), 20000);
    Reports reports;
    mp::detail::build_stl_streaming(stl, 180000, recorder(reports));
    EXPECT_EQ(values_of(reports), (std::vector<int>{5, 17, 29, 38, 55, 72}));
    EXPECT_EQ(reports[1].second, "Сканирование STL: 8,192/20,000");
    EXPECT_EQ(reports[4].second, "Построение preview: 8,192/20,000");

    std::string ascii = "solid s\n";
    for (int i = 0; i < 20000; ++i) {
        const std::string x = std::to_string(2 * i);
        ascii += " facet normal 0 0 1\n  outer loop\n   vertex " + x + " 0 0\n   vertex " + x + ".5 0 0\n   vertex " + x +
                 " 1 0\n  endloop\n endfacet\n";
    }
    write_bytes(stl, ascii + "endsolid s\n");
    reports.clear();
    mp::detail::build_stl_streaming(stl, 180000, recorder(reports));
    EXPECT_EQ(reports, (Reports{{55, "Построение ASCII preview"}, {72, "Построение ASCII preview"}}));
}

TEST(MeshPreviewCache, StlClustering) {
    ScratchDir dir;
    const fs::path stl = dir.path / "c.stl";
    // A repeated triangle and its reverse give one face wound as the first; a collapsed one none.
    const mp::Triangle t{Point3{0, 0, 0}, Point3{10, 0, 0}, Point3{0, 10, 0}};
    const mp::Triangle reversed{t[0], t[2], t[1]};
    const mp::Triangle collapsed{Point3{5, 5, 0}, Point3{5, 5, 0}, Point3{10, 0, 0}};
    write_binary_stl(stl, {t, t, reversed, collapsed}, 4);
    auto out = mp::detail::build_stl_streaming(stl, 100);
    EXPECT_EQ(out.faces, (std::vector<Face>{{0, 1, 2}}));
    EXPECT_EQ(out.vertices.size(), 4u);  // the collapsed triangle's cluster stays listed

    // All corners in one point: the diagonal becomes 1, one cluster, no faces, no error.
    write_binary_stl(stl, {{Point3{3, 3, 3}, Point3{3, 3, 3}, Point3{3, 3, 3}}}, 1);
    out = mp::detail::build_stl_streaming(stl, 100);
    EXPECT_EQ(out.vertices, (std::vector<Point3>{{3, 3, 3}}));
    EXPECT_TRUE(out.faces.empty());

    // Above the target the diagonal spans max(12, round((target / 2)^(1/3))) cells.
    EXPECT_EQ(mp::detail::stl_grid_cells(180000), 45);
    EXPECT_EQ(mp::detail::stl_grid_cells(160000), 43);
    EXPECT_EQ(mp::detail::stl_grid_cells(100), 12);

    // Coarse grid: clusters hold the mean of their corners, pinned to the bounds they touch.
    std::vector<mp::Triangle> tris;
    for (int i = 0; i < 40; ++i) {
        const double x = i * 0.25;
        tris.push_back({Point3{x, 0, 0}, Point3{x + 0.25, 0, 0}, Point3{x, 10, 10}});
    }
    write_binary_stl(stl, tris, 40);
    out = mp::detail::build_stl_streaming(stl, 10);
    EXPECT_EQ(out.count, 40);
    for (const Point3& v : out.vertices) {
        EXPECT_GE(v[0], 0.0);
        EXPECT_LE(v[0], 10.0);
    }
    EXPECT_TRUE(near(out.vertices[0], {0, 0, 0}));  // on xmin, ymin and zmin
    EXPECT_LE(out.faces.size(), 40u);
}

TEST(MeshPreviewCache, ClusterPassSizesAndReports) {
    const std::vector<std::pair<std::int64_t, std::array<std::int64_t, 4>>> grids = {
        {180000, {45, 33, 45, 60}}, {160000, {43, 32, 43, 58}}, {100000, {37, 27, 37, 49}},
        {10000, {17, 12, 17, 22}},  {1228, {8, 6, 8, 10}},      {1229, {9, 6, 9, 12}},
        {0, {8, 6, 8, 10}},
    };
    for (const auto& [target, cells] : grids) EXPECT_EQ(mp::detail::cluster_grid_cells(target), cells) << target;

    Reports reports;
    auto empty = mp::detail::cluster_triangles({}, {0, 0, 0, 1, 1, 1}, 100, recorder(reports));
    EXPECT_TRUE(empty.vertices.empty() && empty.faces.empty());
    EXPECT_EQ(values_of(reports), (std::vector<int>{72, 77, 82}));
    EXPECT_EQ(reports[0].second, "Упрощение preview-сетки");

    // A target of 0 stops after the first pass, reporting nothing.
    reports.clear();
    const std::vector<mp::Triangle> tris = strip(5);
    mp::detail::cluster_triangles(tris, {0, 0, 0, 9, 1, 0}, 0, recorder(reports));
    EXPECT_TRUE(reports.empty());

    // A reversed repeat over the same clusters is dropped; the first winding stays.
    const mp::Triangle t{Point3{0, 0, 0}, Point3{10, 0, 0}, Point3{0, 10, 0}};
    auto out = mp::detail::cluster_triangles({t, {t[0], t[2], t[1]}}, {0, 0, 0, 10, 10, 0}, 1);
    EXPECT_EQ(out.faces, (std::vector<Face>{{0, 1, 2}}));

    // Zero-size bounds: one vertex at the mean of all corner occurrences, no faces.
    out = mp::detail::cluster_triangles({{Point3{2, 2, 2}, Point3{2, 2, 2}, Point3{2, 2, 2}}}, {2, 2, 2, 2, 2, 2}, 10);
    EXPECT_EQ(out.vertices, (std::vector<Point3>{{2, 2, 2}}));
    EXPECT_TRUE(out.faces.empty());

    // Exact halves go to the even cell: a diagonal of 6 over the first pass's 6 cells (target 0
    // runs that pass only) makes cells of 1; 1.5 and 2.5 both land in cell 2.
    out = mp::detail::cluster_triangles({{Point3{1.5, 0, 0}, Point3{2.5, 0, 0}, Point3{0, 5, 0}}},
                                        {0, 0, 0, 6, 0, 0}, 0);
    EXPECT_EQ(out.vertices, (std::vector<Point3>{{2, 0, 0}, {0, 5, 0}}));
    EXPECT_TRUE(out.faces.empty());

    // A non-finite coordinate has no cell.
    EXPECT_THROW(mp::detail::cluster_triangles({{Point3{NAN, 0, 0}, Point3{1, 0, 0}, Point3{0, 1, 0}}},
                                               {0, 0, 0, 1, 1, 0}, 1),
                 murvane::errors::ValueError);
}

TEST(MeshPreviewCache, ObjReader) {
    ScratchDir dir;
    const fs::path obj = dir.path / "m.obj";
    const std::string six = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 5 5 5\nv 6 5 5\n";
    struct Case {
        std::string text;
        std::vector<std::array<int, 3>> triangles;  // vertex positions of the corners
    };
    const std::vector<Case> cases = {
        {"v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1/1/1 2/2/2 3/3/3 4/4/4\n", {{0, 1, 2}, {0, 2, 3}}},
        {"v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1//3 2//3 3//3\n", {{0, 1, 2}}},
        {"v 0 0 0\nv 1 0 0\nv 1 1 0\nf -3 -2 -1\n", {{0, 1, 2}}},
        {six + "f -3 -2 -1\n", {{3, 4, 5}}},
        {six + "f 0 1 2 3\n", {{0, 1, 2}}},
        {six + "f 1 2 x 3\nf 1 2\nv 1 2\n", {{0, 1, 2}}},
        {six + "f 1 1 2\n", {{0, 0, 1}}},
        {"v 9 9 9\nv 1.0 abc 2.0\nv 0 0 0 0.5 0.5\nv 1 0 0\nf 1 3 4\n", {{0, 1, 2}}},
        {"v 0 0 0\nv 1 0 0\nf 1 2 3\nv 1 1 0\nf 1 2 99 3\n", {{0, 1, 2}}},  // later and unknown vertices
    };
    for (const Case& c : cases) {
        write_bytes(obj, c.text);
        std::vector<Point3> positions;
        for (std::size_t i = 0; i < c.text.size();) {
            const std::size_t end = c.text.find('\n', i);
            const std::string line = c.text.substr(i, end - i);
            i = end + 1;
            double x, y, z;
            if (std::sscanf(line.c_str(), "v %lf %lf %lf", &x, &y, &z) == 3) positions.push_back({x, y, z});
        }
        const mp::detail::ObjTriangles out = mp::detail::read_obj(obj);
        ASSERT_EQ(out.triangles.size(), c.triangles.size()) << c.text;
        EXPECT_EQ(out.source_faces, static_cast<std::int64_t>(c.triangles.size()));
        for (std::size_t t = 0; t < c.triangles.size(); ++t) {
            for (std::size_t k = 0; k < 3; ++k) {
                EXPECT_EQ(out.triangles[t][k], positions[static_cast<std::size_t>(c.triangles[t][k])]) << c.text;
            }
        }
    }
    // A vertex that cannot be read keeps its number: triangles using it are dropped, the
    // numbers after it stay right and it does not reach the bounds.
    for (const std::string bad : {"v 1 2 x", "v 1 2 nan", "v 1 2 -inf", "v 1 2 1e309", "v -1.797e308 2 0", "v 1 2 3\xAE" "0", "v 1 2"}) {
        write_bytes(obj, "v 0 0 0\n" + bad + "\nv 1 0 0\nv 0 1 0\nf 1 3 4\nf 1 2 3\nf -4 -2 -1\n");
        const mp::detail::ObjTriangles out = mp::detail::read_obj(obj);
        ASSERT_EQ(out.triangles.size(), 2u) << bad;
        for (const mp::Triangle& t : out.triangles) {
            EXPECT_EQ(t, (mp::Triangle{Point3{0, 0, 0}, Point3{1, 0, 0}, Point3{0, 1, 0}})) << bad;
        }
        EXPECT_EQ(out.bounds, (mp::Bounds{0, 0, 0, 1, 1, 0})) << bad;
    }
    // A vertex no face uses still widens the bounds.
    write_bytes(obj, six + "f 1 2 3\n");
    EXPECT_EQ(mp::detail::read_obj(obj).bounds, (mp::Bounds{0, 0, 0, 6, 5, 5}));

    // No face left: a corner that names no vertex is told with its line.
    const struct {
        std::string text;
        std::string error;
    } empty_cases[] = {
        {"", "OBJ не содержит читаемых граней"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\n", "OBJ не содержит читаемых граней"},
        {"v 0 0 0\nf 1 2 3\n", "OBJ не содержит читаемых граней: строка 2 ссылается на вершину 2, а вершин до этой строки: 1"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\n# faces\nf 1 2 9/1/1\n",
         "OBJ не содержит читаемых граней: строка 5 ссылается на вершину 9, а вершин до этой строки: 3"},
        {"f 1 2 3\nv 0 0 0\nv 1 0 0\nv 0 1 0\n",
         "OBJ не содержит читаемых граней: строка 1 ссылается на вершину 1, а вершин до этой строки: 0"},
    };
    for (const auto& c : empty_cases) {
        write_bytes(obj, c.text);
        Reports reports;
        try {
            mp::detail::read_obj(obj, recorder(reports));
            ADD_FAILURE() << c.text;
        } catch (const murvane::errors::RuntimeError& e) {
            EXPECT_EQ(e.what(), c.error) << c.text;
        }
        if (c.text.empty()) {
            EXPECT_TRUE(reports.empty());
        }
    }

    // Progress: the first line reports near 5; every 20000th line after it by bytes read.
    std::string big = "\r\nv 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\n";
    for (int i = 0; i < 30000; ++i) big += "f 1 2 3\r\n";
    write_bytes(obj, big);
    Reports reports;
    mp::detail::read_obj(obj, recorder(reports));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], (Reports::value_type{5, "Чтение OBJ"}));
    // Line 20000 ends after 1 + 3 * 9 + 19996 * 8 bytes counted (CR LF counts as one).
    EXPECT_EQ(reports[1].first, 5 + static_cast<int>(55.0 * (1 + 27 + 19996 * 8) / static_cast<double>(big.size())));
}

TEST(MeshPreviewCache, VertexNormalsAndFeatureEdges) {
    EXPECT_TRUE(mp::build_feature_edges({}, {}).empty());
    EXPECT_EQ(mp::detail::normals({{0, 0, 0}}, {}), (std::vector<Point3>{{0, 0, 1}}));
    // One triangle: its three edges are boundaries.
    const std::vector<Point3> tri{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    EXPECT_EQ(mp::build_feature_edges(tri, {{0, 1, 2}}), (std::vector<Edge>{{0, 1}, {1, 2}, {0, 2}}));

    // Two coplanar triangles: the shared edge is left out; all normals are the plane's.
    const std::vector<Point3> quad{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    EXPECT_EQ(mp::build_feature_edges(quad, {{0, 1, 2}, {2, 1, 3}}),
              (std::vector<Edge>{{0, 1}, {0, 2}, {1, 3}, {2, 3}}));
    for (const Point3& n : mp::detail::normals(quad, {{0, 1, 2}, {2, 1, 3}})) EXPECT_TRUE(near(n, {0, 0, 1}));
    // Opposite winding on one plane: the shared edge is selected (dot -1).
    EXPECT_EQ(mp::build_feature_edges(quad, {{0, 1, 2}, {1, 2, 3}}).size(), 5u);

    // A fold about the x axis by a given angle between the faces' normals.
    auto folded = [](double degrees) {
        const double a = degrees * std::numbers::pi / 180.0;
        return std::vector<Point3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -std::cos(a), std::sin(a)}};
    };
    const std::vector<Face> pair{{0, 1, 2}, {1, 0, 3}};
    auto has_shared = [](const std::vector<Edge>& edges) {
        return std::find(edges.begin(), edges.end(), Edge{0, 1}) != edges.end();
    };
    EXPECT_TRUE(has_shared(mp::build_feature_edges(folded(90), pair)));
    EXPECT_FALSE(has_shared(mp::build_feature_edges(folded(20), pair)));
    // Crease limits: 0 acts as 1 degree, 120 as 89.
    EXPECT_TRUE(has_shared(mp::build_feature_edges(folded(2), pair, 0.0)));
    EXPECT_FALSE(has_shared(mp::build_feature_edges(folded(88), pair, 120.0)));
    EXPECT_TRUE(has_shared(mp::build_feature_edges(folded(89.5), pair, 120.0)));
    // Three faces on one edge: non-manifold, whatever the angles.
    std::vector<Point3> fan = quad;
    fan.push_back({0.5, -1, 0});
    EXPECT_TRUE(has_shared(mp::build_feature_edges(fan, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}})));

    // Skipped faces: repeated index, collinear points, index -1 or equal to the vertex count.
    const std::vector<Point3> line{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}};
    EXPECT_TRUE(mp::build_feature_edges(line, {{0, 0, 1}, {0, 1, 2}, {-1, 1, 3}, {0, 1, 4}}).empty());

    // Thinning by the stride ceil(count / max_edges).
    std::vector<Point3> many;
    std::vector<Face> separate;
    for (int i = 0; i < 5; ++i) {
        many.insert(many.end(), {{10.0 * i, 0, 0}, {10.0 * i + 1, 0, 0}, {10.0 * i, 1, 0}});
    }
    // Five triangles give fifteen boundary edges; three selected edges per triangle.
    separate = {{0, 1, 2}};
    const auto one = mp::build_feature_edges(many, separate, 28.0, 2);  // three edges, stride 2
    EXPECT_EQ(one, (std::vector<Edge>{{0, 1}, {0, 2}}));
    separate = {{0, 1, 2}, {3, 4, 5}};  // six edges -> stride 3 -> e0, e3
    EXPECT_EQ(mp::build_feature_edges(many, separate, 28.0, 2), (std::vector<Edge>{{0, 1}, {3, 4}}));
    EXPECT_EQ(mp::build_feature_edges(many, {{0, 1, 2}}, 28.0, 3).size(), 3u);

    EXPECT_THROW(mp::detail::normals(tri, {{0, 1, 3}}), murvane::errors::IndexError);
}

TEST(MeshPreviewCache, CornerNormals) {
    EXPECT_TRUE(mp::build_corner_normals({{0, 0, 0}}, {}, {}).empty());
    EXPECT_EQ(mp::build_corner_normals({}, {{0, 1, 2}, {0, 1, 2}}, {}), std::vector<float>(18, 0.0f));

    const std::vector<Point3> tri{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const auto single = mp::build_corner_normals(tri, {{0, 1, 2}}, {});
    for (std::size_t k = 0; k < 3; ++k) EXPECT_TRUE(near(corner(single, 0, k), {0, 0, 1}));

    // Two equal triangles folded by 90 degrees along the edge 0-1.
    const std::vector<Point3> v{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const std::vector<Face> f{{0, 1, 2}, {1, 0, 3}};  // normals (0, 0, 1) and (0, 1, 0)
    const double h = std::sqrt(0.5);
    const auto smooth = mp::build_corner_normals(v, f, {});
    EXPECT_TRUE(near(corner(smooth, 0, 0), {0, h, h}, 1e-6));
    EXPECT_TRUE(near(corner(smooth, 0, 1), {0, h, h}, 1e-6));
    EXPECT_TRUE(near(corner(smooth, 1, 0), {0, h, h}, 1e-6));
    EXPECT_TRUE(near(corner(smooth, 0, 2), {0, 0, 1}, 1e-6));
    EXPECT_TRUE(near(corner(smooth, 1, 2), {0, 1, 0}, 1e-6));
    // The shared edge as a feature edge in either orientation, or a third face on it: sharp.
    const std::vector<std::pair<std::vector<Face>, std::vector<Edge>>> sharp = {
        {f, {{0, 1}}}, {f, {{1, 0}}}, {{{0, 1, 2}, {1, 0, 3}, {0, 1, 3}}, {}}};
    for (const auto& [faces, feature] : sharp) {
        const auto out = mp::build_corner_normals(v, faces, feature);
        EXPECT_TRUE(near(corner(out, 0, 0), {0, 0, 1}, 1e-6));
        EXPECT_TRUE(near(corner(out, 1, 1), {0, 1, 0}, 1e-6));
    }

    // Area weighting: the neighbour three times as large pulls three times as hard.
    const std::vector<Point3> w{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 3}};
    const auto weighted = mp::build_corner_normals(w, f, {});
    const double len = std::sqrt(1.0 + 9.0);
    EXPECT_TRUE(near(corner(weighted, 0, 0), {0, 3 / len, 1 / len}, 1e-6));

    // A closed fan of six faces around vertex 0, cut by feature edges ending at it.
    std::vector<Point3> fan{{0, 0, 0}};
    for (int i = 0; i < 6; ++i) {
        const double a = i * std::numbers::pi / 3;
        fan.push_back({std::cos(a), std::sin(a), (i % 2) * 0.5});
    }
    std::vector<Face> fan_faces;
    for (int i = 0; i < 6; ++i) fan_faces.push_back({0, 1 + i, 1 + (i + 1) % 6});
    auto distinct_at_centre = [&](const std::vector<Edge>& feature) {
        const auto out = mp::build_corner_normals(fan, fan_faces, feature);
        std::vector<Point3> seen;
        for (std::size_t face = 0; face < 6; ++face) {
            const Point3 n = corner(out, face, 0);
            if (std::none_of(seen.begin(), seen.end(), [&](const Point3& s) { return near(s, n, 1e-6); })) {
                seen.push_back(n);
            }
        }
        return seen.size();
    };
    EXPECT_EQ(distinct_at_centre({}), 1u);
    EXPECT_EQ(distinct_at_centre({{0, 1}}), 1u);
    EXPECT_EQ(distinct_at_centre({{0, 1}, {0, 4}}), 2u);

    // A zero-area face linked to an ordinary face takes its normal; alone it gets (0, 0, 1).
    const std::vector<Point3> z{{0, 0, 0}, {1, 0, 0}, {0, -1, -1}, {2, 0, 0}};
    const auto zero = mp::build_corner_normals(z, {{0, 1, 2}, {1, 0, 3}}, {});
    const Point3 n0{0, std::sqrt(0.5), -std::sqrt(0.5)};
    EXPECT_TRUE(near(corner(zero, 1, 0), n0, 1e-6));
    EXPECT_TRUE(near(corner(zero, 1, 1), n0, 1e-6));
    EXPECT_TRUE(near(corner(zero, 1, 2), {0, 0, 1}, 1e-6));
    // A face naming one vertex twice: only the later corner is written.
    const auto twice = mp::build_corner_normals(tri, {{0, 0, 2}}, {});
    EXPECT_TRUE(near(corner(twice, 0, 0), {0, 0, 0}));
    EXPECT_TRUE(near(corner(twice, 0, 1), {0, 0, 1}));

    EXPECT_THROW(mp::build_corner_normals(tri, {{0, 1, 5}}, {}), murvane::errors::IndexError);
}

TEST(MeshPreviewCache, PruningKeepsTheMostRecentWithinBudget) {
    const std::int64_t mib = 1048576;
    {
        ScratchDir dir;
        std::vector<fs::path> files;
        for (int i = 0; i < 45; ++i) {
            files.push_back(make_cache_file(dir.path, std::to_string(i), static_cast<std::uintmax_t>(mib)));
            set_atime(files.back(), 1000000 + i);
        }
        mp::prune_cache(dir.path);
        for (int i = 0; i < 45; ++i) EXPECT_EQ(fs::exists(files[static_cast<std::size_t>(i)]), i >= 5) << i;
    }
    {
        // Budget tested file by file: 6 stays, the next 6 goes, the older 3 still fits.
        ScratchDir dir;
        const std::pair<const char*, int> sizes[] = {{"a", 6}, {"b", 6}, {"c", 3}};
        std::vector<fs::path> files;
        long stamp = 3000000;
        for (const auto& [name, size] : sizes) {
            files.push_back(make_cache_file(dir.path, name, static_cast<std::uintmax_t>(size * mib)));
            set_atime(files.back(), stamp--);
        }
        mp::prune_cache(dir.path, 10 * mib);
        EXPECT_TRUE(fs::exists(files[0]));
        EXPECT_FALSE(fs::exists(files[1]));
        EXPECT_TRUE(fs::exists(files[2]));
        // A file above the budget goes even when it is the most recent one.
        mp::prune_cache(dir.path, 5 * mib);
        EXPECT_FALSE(fs::exists(files[0]));
        EXPECT_TRUE(fs::exists(files[2]));
    }
    {
        // Only our own files are counted or removed: not a temporary, not the operator's files,
        // even when named like ours; a missing folder is fine.
        ScratchDir dir;
        const std::string key = murvane::digest::sha256_hex("k");
        for (const std::string name : {"x.meshpreview.gz.tmp", "notes.txt", "y.gz", "plan.meshpreview.gz"})
            std::ofstream(dir.path / name) << "z";
        std::ofstream(dir.path / (key + mp::CACHE_SUFFIX)) << "not a record";
        std::ofstream(dir.path / (murvane::digest::sha256_hex("g") + mp::CACHE_SUFFIX), std::ios::binary)
            << mp::gzip_compress("someone else's data");
        const fs::path ours = make_cache_file(dir.path, "ours", 100);
        mp::prune_cache(dir.path, 0, 0);
        EXPECT_FALSE(fs::exists(ours));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 6);
        EXPECT_NO_THROW(mp::prune_cache(dir.path / "missing"));
    }
}

TEST(MeshPreviewCache, ProcessMemoryFigure) {
    EXPECT_EQ(mp::detail::memory_figure(536870912.0, std::nullopt), 512.0);
    EXPECT_EQ(mp::detail::memory_figure(std::nullopt, 524288.0), 512.0);
    EXPECT_EQ(mp::detail::memory_figure(std::nullopt, 8192.0), 0.0078125);
    EXPECT_EQ(mp::detail::memory_figure(std::nullopt, std::nullopt), std::nullopt);
    const auto own = mp::process_memory_mb();
    ASSERT_TRUE(own.has_value());
    EXPECT_GT(*own, 1.0);
}

TEST(MeshPreviewCache, RecordFormatRoundTripAndDamage) {
    mp::PreviewMesh m;
    m.path = "модели/деталь.stl";
    m.kind = "stl";
    m.vertices = {{0, 0, 0}, {1, 0.1, -2.5e300}};
    m.faces = {{0, 1, 1}};
    m.normals = {{0, 0, 1}, {0, 0, 1}};
    m.feature_edges = {{0, 1}};
    m.corner_normals = std::vector<float>(9, 0.5f);
    m.bounds = {0, 0, 0, 1, 1, 1};
    m.source_faces = 5000000000LL;
    m.preview_faces = 1;
    m.source_bytes = 84;
    m.cache_hit = true;
    m.build_seconds = 0.25;
    m.cache_path = "/c/x.meshpreview.gz";
    const std::string bytes = mp::encode_preview(m);
    EXPECT_EQ(bytes, mp::encode_fields(mp::to_fields(m)));
    const mp::PreviewMesh back = mp::from_fields(*mp::decode_fields(bytes));
    EXPECT_EQ(mp::encode_preview(back), bytes);
    EXPECT_EQ(back.source_faces, 5000000000LL);
    EXPECT_EQ(back.vertices[1][2], -2.5e300);

    // Every truncation and a changed magic or version are refused, never read past the end.
    for (std::size_t cut = 0; cut < bytes.size(); cut += 7) {
        EXPECT_THROW(mp::decode_fields(std::string_view(bytes).substr(0, cut)), murvane::errors::ValueError) << cut;
    }
    std::string changed = bytes;
    changed[0] = 'X';
    EXPECT_THROW(mp::decode_fields(changed), murvane::errors::ValueError);
    changed = bytes;
    changed[8] = 2;
    EXPECT_THROW(mp::decode_fields(changed), murvane::errors::ValueError);
    EXPECT_THROW(mp::decode_fields(bytes + "x"), murvane::errors::ValueError);
    // A list count larger than the record.
    changed = mp::encode_value(std::vector<Point3>{{1, 2, 3}});
    changed[13] = '\x7f';
    EXPECT_THROW(mp::decode_fields(changed), murvane::errors::ValueError);
    EXPECT_FALSE(mp::decode_fields(mp::encode_value(std::string("text"))).has_value());

    EXPECT_EQ(mp::gzip_decompress(mp::gzip_compress(bytes)), bytes);
    const std::string packed = mp::gzip_compress(bytes);
    EXPECT_THROW(mp::gzip_decompress(packed.substr(0, packed.size() / 2)), murvane::errors::ValueError);
}

TEST(MeshPreviewCache, PreparedPreviewLoading) {
    ScratchDir dir;
    mp::PreviewMesh m;
    m.path = "a.stl";
    m.kind = "stl";
    m.faces = {{0, 1, 2}};
    m.corner_normals = std::vector<float>(9, 0.0f);
    auto write = [&](const std::string& name, const std::string& bytes) {
        const fs::path p = dir.path / name;
        write_bytes(p, bytes);
        return p;
    };
    EXPECT_TRUE(mp::load_prepared_previews({}).empty());

    std::vector<fs::path> good;
    for (int i = 0; i < 3; ++i) {
        m.source_faces = i;
        good.push_back(write("preview_000" + std::to_string(i) + ".meshpreview", mp::encode_preview(m)));
    }
    const auto loaded = mp::load_prepared_previews(good);
    ASSERT_EQ(loaded.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(loaded[static_cast<std::size_t>(i)].source_faces, i);
        EXPECT_FALSE(fs::exists(good[static_cast<std::size_t>(i)]));
    }

    auto expect_error = [](const std::vector<fs::path>& paths, const std::string& message) {
        try {
            mp::load_prepared_previews(paths);
            ADD_FAILURE() << message;
        } catch (const std::exception& e) {
            EXPECT_EQ(e.what(), message);
        }
    };
    // Missing cache_path, a stored list: incomplete, and the file goes.
    mp::FieldMap fields = mp::to_fields(m);
    fields.pop_back();
    fs::path p = write("short.meshpreview", mp::encode_fields(fields));
    expect_error({p}, "Неполный результат предпросмотра: short.meshpreview");
    EXPECT_FALSE(fs::exists(p));
    p = write("list.meshpreview", mp::encode_value(std::vector<Point3>{}));
    expect_error({p}, "Неполный результат предпросмотра: list.meshpreview");
    EXPECT_FALSE(fs::exists(p));
    // One key too many: the record cannot be built; the file goes.
    fields = mp::to_fields(m);
    fields.emplace_back("colour", std::string("red"));
    p = write("extra.meshpreview", mp::encode_fields(fields));
    EXPECT_THROW(mp::load_prepared_previews({p}), murvane::errors::TypeError);
    EXPECT_FALSE(fs::exists(p));
    // A folder, a missing second file: refused by name, the first file already read and gone.
    expect_error({dir.path}, "Некорректный результат предпросмотра: " + dir.path.filename().string());
    p = write("first.meshpreview", mp::encode_preview(m));
    expect_error({p, dir.path / "second.meshpreview"}, "Некорректный результат предпросмотра: second.meshpreview");
    EXPECT_FALSE(fs::exists(p));
    // A file above the size limit is refused before it is read, and stays.
    p = dir.path / "big.meshpreview";
    make_file(p, mp::PREPARED_MAX_BYTES + 1);
    expect_error({p}, "Некорректный результат предпросмотра: big.meshpreview");
    EXPECT_TRUE(fs::exists(p));
}

TEST(MeshPreviewCache, BuilderCacheHitsMissesAndRebuilds) {
    ScratchDir dir;
    const fs::path cache = dir.path / "cache" / "deep";
    const fs::path model = dir.path / "box.STL";
    write_box_stl(model, {0, 0, 0}, {10, 20, 30});
    Reports reports;
    const mp::PreviewMesh first = mp::build_preview(model, cache, 180000, recorder(reports));
    EXPECT_FALSE(first.cache_hit);
    EXPECT_EQ(first.kind, "stl");
    EXPECT_EQ(first.source_faces, 12);
    EXPECT_EQ(first.preview_faces, 12);
    EXPECT_EQ(first.vertices.size(), 8u);
    EXPECT_EQ(first.corner_normals.size(), 9u * 12u);
    EXPECT_EQ(first.normals.size(), 8u);
    EXPECT_EQ(first.feature_edges.size(), 12u);  // the box's edges; the face diagonals are flat
    EXPECT_EQ(first.bounds, (mp::Bounds{0, 0, 0, 10, 20, 30}));
    EXPECT_EQ(first.source_bytes, 84 + 12 * 50);
    EXPECT_EQ(reports.back(), (Reports::value_type{100, "Preview модели готов"}));
    EXPECT_EQ(reports[reports.size() - 2], (Reports::value_type{90, "Расчёт нормалей и кэша"}));
    const fs::path cache_file = first.cache_path;
    EXPECT_EQ(cache_file.parent_path(), cache);
    EXPECT_EQ(cache_file.filename().string().size(), 64 + std::string(".meshpreview.gz").size());

    // Same file and budget, also through another written form of its path: a hit, reporting 5.
    reports.clear();
    const mp::PreviewMesh second =
        mp::build_preview(dir.path / "." / "box.STL", cache, 180000, recorder(reports));
    EXPECT_TRUE(second.cache_hit);
    EXPECT_EQ(second.cache_path, first.cache_path);
    EXPECT_EQ(second.path, first.path);
    EXPECT_EQ(mp::encode_preview(second, false), mp::encode_preview(first, false));
    EXPECT_EQ(reports, (Reports{{5, "Загрузка кэша preview"}}));

    // A set cancel flag still gets the cached record.
    murvane::cancel::CancelFlag cancelled;
    cancelled.set();
    EXPECT_TRUE(mp::build_preview(model, cache, 180000, {}, &cancelled).cache_hit);

    // Another budget: a second file, the first stays.
    const mp::PreviewMesh other = mp::build_preview(model, cache, 1000);
    EXPECT_NE(other.cache_path, first.cache_path);
    EXPECT_TRUE(fs::exists(cache_file));

    // A truncated cache file is rebuilt without an error and replaced by a valid one.
    fs::resize_file(cache_file, 100);
    reports.clear();
    const mp::PreviewMesh rebuilt = mp::build_preview(model, cache, 180000, recorder(reports));
    EXPECT_FALSE(rebuilt.cache_hit);
    EXPECT_EQ(reports.front().first, 5);
    EXPECT_TRUE(mp::build_preview(model, cache, 180000).cache_hit);

    // Cancel without a usable cache file: nothing written.
    const fs::path fresh = dir.path / "fresh.stl";
    write_box_stl(fresh, {0, 0, 0}, {1, 1, 1});
    EXPECT_THROW(mp::build_preview(fresh, cache, 180000, {}, &cancelled), mp::PreviewCancelled);
    EXPECT_FALSE(fs::exists(cache / (mp::detail::cache_key(fresh, 180000) + ".meshpreview.gz")));

    // A missing model fails with the status error after the folder was made.
    const fs::path other_cache = dir.path / "other_cache";
    EXPECT_THROW(mp::build_preview(dir.path / "none.stl", other_cache), murvane::errors::FileNotFoundError);
    EXPECT_TRUE(fs::is_directory(other_cache));
}

TEST(MeshPreviewCache, BuilderKeepsThePreviewWhenTheCacheCannotBeWritten) {
    ScratchDir dir;
    const fs::path model = dir.path / "box.stl";
    write_box_stl(model, {0, 0, 0}, {1, 1, 1});
    const fs::path cache = dir.path / "cache";
    fs::create_directories(cache);
    // A folder in the way of the cache file makes the write fail.
    const std::string key = mp::detail::cache_key(model, 180000);
    fs::create_directories(cache / (key + ".meshpreview.gz") / "sub");
    const mp::PreviewMesh m = mp::build_preview(model, cache);
    EXPECT_EQ(m.preview_faces, 12);
    EXPECT_FALSE(fs::is_regular_file(cache / (key + ".meshpreview.gz")));
    EXPECT_EQ(std::distance(fs::directory_iterator(cache), fs::directory_iterator()), 1);
}

TEST(MeshPreviewCache, BuilderOnObjFiles) {
    ScratchDir dir;
    const fs::path cache = dir.path / "cache";
    std::string text;
    for (int i = 0; i < 20; ++i) {
        text += "v " + std::to_string(3 * i) + " 0 0\nv " + std::to_string(3 * i + 1) + " 0 0\nv " +
                std::to_string(3 * i) + " 1 0\n";
        text += "f " + std::to_string(3 * i + 1) + " " + std::to_string(3 * i + 2) + " " + std::to_string(3 * i + 3) + "\n";
    }
    // Suffixes other than ".stl" are read as OBJ; the kind is the suffix.
    const std::pair<const char*, const char*> files[] = {{"m.obj", "obj"}, {"m.Mesh", "mesh"}, {"plain", ""}};
    for (const auto& [name, kind] : files) {
        write_bytes(dir.path / name, text);
        const mp::PreviewMesh m = mp::build_preview(dir.path / name, cache, 180000);
        EXPECT_EQ(m.kind, kind);
        EXPECT_EQ(m.source_faces, 20);
        EXPECT_EQ(m.corner_normals.size(), 9 * m.faces.size());
    }
    // Above the budget the builder reports 68 before simplifying; at or below it does not.
    Reports reports;
    mp::build_preview(dir.path / "m.obj", cache, 10, recorder(reports));
    EXPECT_NE(std::find(reports.begin(), reports.end(), Reports::value_type{68, "Построение облегчённой preview-сетки"}),
              reports.end());
    reports.clear();
    mp::build_preview(dir.path / "m.obj", cache, 20, recorder(reports));
    for (const auto& r : reports) EXPECT_NE(r.first, 68);
    EXPECT_EQ(reports.front(), (Reports::value_type{5, "Чтение OBJ"}));
}

TEST(MeshPreviewCache, ThreadCountDoesNotChangeResults) {
    ScratchDir dir;
    // A wavy sheet of 2 * 160 * 160 triangles: several read-ahead chunks and vertex ranges.
    const int n = 160;
    auto at = [](int i, int j) { return Point3{i * 1.0, j * 1.0, std::sin(i * 0.3) * std::cos(j * 0.2) * 5}; };
    std::vector<mp::Triangle> tris;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            tris.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            tris.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    }
    const fs::path stl = dir.path / "sheet.stl";
    write_binary_stl(stl, tris, static_cast<std::uint32_t>(tris.size()));
    auto build = [&](unsigned threads, std::int64_t target) {
        const murvane::parallel::ScopedThreadLimit limit(threads);
        auto out = mp::detail::build_stl_streaming(stl, target);
        const auto edges = mp::build_feature_edges(out.vertices, out.faces);
        return std::make_tuple(out.vertices, out.faces, edges, mp::build_corner_normals(out.vertices, out.faces, edges));
    };
    for (std::int64_t target : {1000, 100000}) {
        const auto serial = build(1, target);
        EXPECT_EQ(build(0, target), serial) << target;
        EXPECT_GT(std::get<1>(serial).size(), 100u);
    }
}

TEST(MeshPreviewCache, FeatureEdgeMapStopsAtItsGuard) {
    // Disjoint triangles, three boundary edges each. The map is checked every 8192 faces against
    // max(1200000, 8 * max_edges) keys: past face 401408 it holds 1204227 and the scan stops.
    const std::size_t count = 410000;
    std::vector<Point3> vertices;
    std::vector<Face> faces;
    vertices.reserve(3 * count);
    for (std::size_t i = 0; i < count; ++i) {
        const double x = 2.0 * static_cast<double>(i);
        vertices.insert(vertices.end(), {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}});
        const auto b = static_cast<std::int64_t>(3 * i);
        faces.push_back({b, b + 1, b + 2});
    }
    const auto edges = mp::build_feature_edges(vertices, faces, 28.0, 150000);
    // 1204227 selected edges thinned with the stride 9.
    ASSERT_EQ(edges.size(), 133803u);
    // The last kept position 9 * 133802 is the first edge of face 401406.
    EXPECT_EQ(edges.back(), (Edge{3 * 401406, 3 * 401406 + 1}));
}

namespace {

// A gzip stream of `head` and then 1 + 258 * copies zero bytes, put together by hand: one zero
// literal and then copies of 258 bytes from one byte back, 13 bits each, so a gigabyte of zeros
// costs 7 MB and no compression time.
std::string gzip_of_zeros(const std::string& head, std::uint64_t copies) {
    std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    std::uint64_t bits = 0;
    int used = 0;
    auto put = [&](std::uint32_t value, int count) {  // least significant bit first
        bits |= static_cast<std::uint64_t>(value) << used;
        used += count;
        while (used >= 8) {
            out.push_back(static_cast<char>(bits & 0xff));
            bits >>= 8;
            used -= 8;
        }
    };
    auto code = [&](std::uint32_t value, int count) {  // Huffman codes go most significant bit first
        std::uint32_t reversed = 0;
        for (int i = 0; i < count; ++i) reversed |= ((value >> i) & 1u) << (count - 1 - i);
        put(reversed, count);
    };
    auto literal = [&](unsigned char c) { c < 144 ? code(0x30 + c, 8) : code(0x190 + c - 144, 9); };
    put(1, 1);  // the last block, fixed codes
    put(1, 2);
    for (char c : head) literal(static_cast<unsigned char>(c));
    literal(0);
    for (std::uint64_t i = 0; i < copies; ++i) {
        code(0xc5, 8);  // length 258
        code(0, 5);     // distance 1
    }
    code(0, 7);  // end of block
    put(0, 7);
    const std::uint64_t zeros = 1 + 258 * copies;
    // CRC of the zeros by doubling runs of them.
    const unsigned char zero = 0;
    uLong run = crc32(0, &zero, 1), run_crc = 0;
    std::uint64_t run_length = 1;
    for (std::uint64_t left = zeros; left != 0; left >>= 1) {
        if (left & 1) run_crc = crc32_combine(run_crc, run, static_cast<z_off_t>(run_length));
        run = crc32_combine(run, run, static_cast<z_off_t>(run_length));
        run_length *= 2;
    }
    const uLong head_crc = crc32(0, reinterpret_cast<const Bytef*>(head.data()), static_cast<uInt>(head.size()));
    const std::uint32_t trailer[2] = {static_cast<std::uint32_t>(crc32_combine(head_crc, run_crc, static_cast<z_off_t>(zeros))),
                                      static_cast<std::uint32_t>(head.size() + zeros)};
    out.append(reinterpret_cast<const char*>(trailer), sizeof trailer);
    return out;
}

// A figure of /proc/self/status in KiB.
long status_kib(const std::string& key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    }
    return -1;
}

}  // namespace

TEST(MeshPreviewCache, ADamagedCacheFileCostsOnlyItsFirstBytes) {
    ScratchDir dir;
    const fs::path model = dir.path / "box.stl";
    write_box_stl(model, {0, 0, 0}, {10, 20, 30});
    const fs::path cache = dir.path / "cache";
    const fs::path cache_file = mp::build_preview(model, cache).cache_path;
    ASSERT_TRUE(mp::build_preview(model, cache).cache_hit);
    // A gigabyte of zeros in every case, after nothing, after the beginning of a record, and
    // after a field that declares a text far longer than any cache file.
    const std::string record_head("MVPMESH\n\x01\0\0\0\x10\x0b\0\0\0", 17);
    const std::string long_text = record_head + std::string("\x04\0\0\0path\x01\0\0\0\0\0\x01\0\0", 17);
    const struct {
        const char* name;
        std::string head;
    } cases[] = {{"zeros", ""}, {"record head", record_head}, {"long text", long_text}};
    for (const auto& c : cases) {
        {
            std::ofstream out(cache_file, std::ios::binary);
            out << gzip_of_zeros(c.head, (std::uint64_t{1} << 30) / 258);
        }
        // The figures of a child of its own: its peak memory starts at what it holds.
        const std::string got = murvane::test_fixture::in_bounded_child([&] {
            const long before = status_kib("VmRSS");
            const mp::PreviewMesh rebuilt = mp::build_preview(model, cache);
            const long grown_mib = (status_kib("VmHWM") - before) / 1024;
            return std::string(rebuilt.cache_hit ? "hit" : "rebuilt") + " " + std::to_string(rebuilt.preview_faces) +
                   " faces, " + std::to_string(grown_mib) + " MiB";
        });
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(got.starts_with("rebuilt 12 faces, ")) << got;
        EXPECT_LT(std::stol(got.substr(std::string("rebuilt 12 faces, ").size())), 64) << got;
        EXPECT_TRUE(mp::build_preview(model, cache).cache_hit);
    }
}
