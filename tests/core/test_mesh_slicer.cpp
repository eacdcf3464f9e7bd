/*
 * Checks the mesh slicer from file bytes to closed contours, using small meshes whose results can
 * be worked out by hand. Helpers build STL bytes in memory, TempDir puts them on disk, and the
 * loaders turn them into welded vertices and faces. Later groups skip the disk: they place
 * vertices from a JSON spec, cut faces with a horizontal plane, and chain the resulting segments
 * into paths. Many expectations are exact, including vertex numbering, segment direction and whole
 * error messages, so a change of order in the slicer shows up here even when the shape stays the
 * same.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/mesh_slicer.h"
#include "core/mesh_spec.h"
#include "core/pynum.h"

using namespace murvane;
using namespace murvane::mesh_slicer;
namespace fs = std::filesystem;

namespace {

using Tri = std::array<std::array<float, 3>, 3>;

// Owns one directory for the life of a test; paths returned by file() are only good while the
// object lives.
class TempDir {
public:
    TempDir() {
        static int counter = 0;
        // The process id keeps test processes running side by side apart, and the counter
        // separates directories made within one process.
        path_ = fs::temp_directory_path() /
                ("murvane_mesh_test_" + pynum::str(::getpid()) + "_" + pynum::str(counter++));
        fs::create_directories(path_);
    }
    ~TempDir() {
        // The error_code overload reports a failed removal through ec instead of throwing, which
        // would end the program from inside a destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Writing a name again replaces the old content, which the loops that reuse "x.stl" or "a.stl"
    // rely on. The stream closes on return, so the bytes are flushed before a loader opens the
    // path.
    fs::path file(const std::string& name, const std::string& bytes) const {
        const fs::path p = path_ / name;
        // Binary mode keeps "\r\n", lone "\r" and zero bytes exactly as given on platforms that
        // would translate line ends.
        std::ofstream out(p, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Writes the low byte first whatever the host's byte order, as binary STL needs: 12 becomes 0C 00
// 00 00.
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_f32(std::string& out, float f) {
    std::uint32_t u;
    // Copies the bit pattern, so NaN, infinity and the sign of -0.0 reach the file unchanged.
    std::memcpy(&u, &f, 4);
    put_u32(out, u);
}

// Lays out an 80-byte header, a 4-byte count and 50 bytes per triangle (12 normal, 36 corners, 2
// attribute), so the cube takes 84 + 12 * 50 = 684 bytes. A count_override of 0 or more replaces
// the true count to make a header that disagrees with its table; -1 keeps the true one.
std::string binary_stl(const std::vector<Tri>& tris, const std::string& header_text = "",
                       std::int64_t count_override = -1, const std::string& trailing = "") {
    std::string out = header_text;
    // Pads short text with zeros and cuts longer text, so the count always starts at byte 80.
    out.resize(80, '\0');
    put_u32(out, static_cast<std::uint32_t>(count_override >= 0 ? count_override : tris.size()));
    for (const Tri& t : tris) {
        for (int k = 0; k < 3; ++k) put_f32(out, 0.0f);  // normal
        for (const auto& c : t) {
            for (float v : c) put_f32(out, v);
        }
        out.append(2, '\0');
    }
    return out + trailing;
}

// A closed unit cube as 12 triangles, outward winding.
std::vector<Tri> cube_triangles(float size = 1.0f) {
    const float s = size;
    const std::array<std::array<float, 3>, 8> v{{{0, 0, 0}, {s, 0, 0}, {s, s, 0}, {0, s, 0},
                                                 {0, 0, s}, {s, 0, s}, {s, s, s}, {0, s, s}}};
    // Two triangles per side, as indices into v. The order matters: the welding test expects
    // vertex numbers that follow from the first two rows.
    const int f[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                          {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    std::vector<Tri> out;
    for (const auto& t : f) out.push_back({v[t[0]], v[t[1]], v[t[2]]});
    return out;
}

// Same triangles as binary_stl in text form. The numbers must read back to the same values,
// because tests compare the two meshes for exact equality.
std::string ascii_stl(const std::vector<Tri>& tris) {
    std::string out = "solid cube\n";
    for (const Tri& t : tris) {
        out += "  facet normal 0 0 0\n    outer loop\n";
        for (const auto& c : t) {
            out += "      vertex " + pynum::repr(c[0]) + " " + pynum::repr(c[1]) + " " +
                   pynum::repr(c[2]) + "\n";
        }
        out += "    endloop\n  endfacet\n";
    }
    return out + "endsolid cube\n";
}

template <typename E>
void expect_error(const std::function<void()>& fn, const std::string& message) {
    // Only E is caught here. An exception of another type leaves this function and gtest reports
    // it as a failure of the test, so both the type and the full message are checked.
    try {
        fn();
        FAIL() << "expected " << message;
    } catch (const E& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------------------

TEST(MeshRead, ExtensionDecidesTheReaderBeforeTheFileIsOpened) {
    TempDir dir;
    const std::string cube = binary_stl(cube_triangles());
    EXPECT_EQ(load_mesh(dir.file("part.STL", cube)).faces.size(), 12u);
    EXPECT_EQ(load_mesh(dir.file("part.Stl", cube)).faces.size(), 12u);
    EXPECT_EQ(load_mesh(dir.file("part.OBJ", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")).faces.size(), 1u);
    // None of these exist: the message comes before any file access.
    expect_error<errors::ValueError>([&] { load_mesh(dir.path() / "part.ply"); }, "Unsupported mesh format: .ply");
    // The message repeats the extension as written, although matching a supported one ignores
    // case.
    expect_error<errors::ValueError>([&] { load_mesh(dir.path() / "part.Ply"); }, "Unsupported mesh format: .Ply");
    expect_error<errors::ValueError>([&] { load_mesh(dir.path() / "part"); }, "Unsupported mesh format: ");
    // A name that is only a leading dot and letters has an empty extension under std::filesystem,
    // so ".stl" counts as a file without one.
    expect_error<errors::ValueError>([&] { load_mesh(dir.path() / ".stl"); }, "Unsupported mesh format: ");
    // With a supported extension the reader is chosen first, and only then does the missing file
    // matter.
    EXPECT_THROW(load_mesh(dir.path() / "missing.stl"), errors::FileNotFoundError);
    EXPECT_THROW(load_mesh(dir.path() / "missing.obj"), errors::FileNotFoundError);
}

TEST(MeshRead, BinaryCubeWeldsInOrderOfFirstAppearance) {
    TempDir dir;
    const Mesh mesh = load_stl(dir.file("cube.stl", binary_stl(cube_triangles())));
    // The 12 triangles carry 36 corners, which weld to the 8 of the cube.
    ASSERT_EQ(mesh.vertices.size(), 8u);
    ASSERT_EQ(mesh.faces.size(), 12u);
    // First triangle is corners 0, 2, 1 of the cube; they get indices 0, 1, 2.
    EXPECT_EQ(mesh.faces[0], (Face{0, 1, 2}));
    EXPECT_EQ(mesh.vertices[1], (Vec3{1, 1, 0}));
    // The second triangle is cube corners 0, 3, 2. Corner 0 has index 0, corner 3 is new and gets
    // 3, and corner 2 was already stored as 1.
    EXPECT_EQ(mesh.faces[1], (Face{0, 3, 1}));
    EXPECT_EQ(bounds(mesh.vertices), (MeshBounds{0, 0, 0, 1, 1, 1}));
}

TEST(MeshRead, BinaryWithSolidHeaderAndTrailingBytesMatchesAsciiTwin) {
    TempDir dir;
    const auto tris = cube_triangles(10.0f);
    // The header starts with "solid" and the file runs past its table, yet it must still be read
    // as binary: neither the first word nor an exact file size may decide the form.
    const Mesh binary = load_mesh(dir.file("bin.stl", binary_stl(tris, "solid cube exported", -1, "trailing junk\n")));
    const Mesh ascii = load_mesh(dir.file("ascii.stl", ascii_stl(tris)));
    EXPECT_EQ(binary.vertices, ascii.vertices);
    EXPECT_EQ(binary.faces, ascii.faces);
    EXPECT_EQ(binary.faces.size(), 12u);
}

TEST(MeshRead, LargeAsciiStreamsLikeItsBinaryTwin) {
    // About 3 MB of text, more than one read buffer, with CRLF line ends.
    TempDir dir;
    std::vector<Tri> tris;
    for (int y = 0; y < 150; ++y) {
        for (int x = 0; x < 100; ++x) {
            // The heights vary from cell to cell but stay small whole numbers, so the text and
            // float32 forms hold identical values. The loops give 150 * 100 * 2 = 30000 triangles.
            const float z0 = static_cast<float>((x * y) % 7), z1 = static_cast<float>((x + y) % 5);
            tris.push_back(Tri{{{float(x), float(y), z0}, {float(x + 1), float(y), z1}, {float(x), float(y + 1), z1}}});
            tris.push_back(Tri{{{float(x + 1), float(y), z1}, {float(x + 1), float(y + 1), z0}, {float(x), float(y + 1), z1}}});
        }
    }
    std::string text = ascii_stl(tris);
    std::string crlf;
    for (char c : text) {
        if (c == '\n') crlf += "\r\n";
        else crlf += c;
    }
    // Guards the purpose of the test: 2u << 20 is 2 MiB, and a shorter text might fit in one read
    // and never split a line between two.
    ASSERT_GT(crlf.size(), 2u << 20);
    const Mesh ascii = load_stl(dir.file("big_ascii.stl", crlf));
    const Mesh binary = load_stl(dir.file("big_binary.stl", binary_stl(tris)));
    EXPECT_EQ(ascii.faces.size(), tris.size());
    EXPECT_EQ(ascii.vertices, binary.vertices);
    EXPECT_EQ(ascii.faces, binary.faces);
}

TEST(MeshRead, BinaryFormDecisionFallsBackToAscii) {
    TempDir dir;
    const auto tris = cube_triangles();
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Each entry fails as binary and also holds no vertex lines, so the ASCII attempt finds
    // nothing either and the general message results.
    const std::vector<Case> unreadable = {
        {"empty", ""},
        {"short head", std::string(50, 'x')},
        {"count zero", binary_stl({}, "", 0)},
        {"all degenerate", binary_stl({Tri{{{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}}})},
        {"non-finite corners", binary_stl({Tri{{{NAN, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
                                           Tri{{{0, 0, 0}, {INFINITY, 0, 0}, {0, 1, 0}}}})},
    };
    for (const Case& c : unreadable) {
        SCOPED_TRACE(c.name);
        expect_error<errors::RuntimeError>([&] { load_stl(dir.file("x.stl", c.bytes)); }, "STL file has no readable mesh");
    }
    // A table cut short says so, with its counts, as the preview does (garbage reads as one).
    expect_error<errors::RuntimeError>([&] { load_stl(dir.file("x.stl", binary_stl(tris, "", 13))); },
                                       "Файл x.stl обрезан или повреждён: в заголовке STL объявлено треугольников: 13, "
                                       "в файле: 12");
    // Every byte is 0x7f, so the count reads as 0x7f7f7f7f = 2139062143, while the 300 - 84 = 216
    // bytes after the head hold only 4 whole records of 50.
    expect_error<errors::RuntimeError>([&] { load_stl(dir.file("x.stl", std::string(300, '\x7f'))); },
                                       "Файл x.stl обрезан или повреждён: в заголовке STL объявлено треугольников: "
                                       "2139062143, в файле: 4");
    // A binary table whose triangles all collapse, but whose bytes hold vertex lines: ASCII wins.
    std::string header = "\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n";
    // The three vertex lines sit inside the 80-byte header. The one binary record has two equal
    // corners and yields no face, so the text reading supplies the single triangle.
    const Mesh mesh = load_stl(dir.file("x.stl", binary_stl({Tri{{{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}}}, header)));
    EXPECT_EQ(mesh.faces.size(), 1u);
    EXPECT_EQ(mesh.vertices.size(), 3u);
}

TEST(MeshRead, BinaryWeldingAndDegenerateTriangles) {
    TempDir dir;
    // -0.0 and +0.0 weld; the degenerate triangle is dropped and so is its corner that no face
    // uses, so it does not reach the bounds; a record with a non-finite corner is counted.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Tri> tris = {Tri{{{0.0f, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
                                   Tri{{{-0.0f, -0.0f, 0}, {0, 1, 0}, {-1, 0, 0}}},
                                   Tri{{{5, 5, 9}, {5, 5, 9}, {1, 0, 0}}},
                                   Tri{{{0, 0, 0}, {nan, 0, 0}, {1, 0, 0}}}};
    const Mesh mesh = load_stl(dir.file("w.stl", binary_stl(tris)));
    ASSERT_EQ(mesh.faces.size(), 2u);
    // The second triangle starts at (-0, -0, 0), which welds to index 0. (0, 1, 0) is already
    // index 2, and (-1, 0, 0) is new and becomes 3.
    EXPECT_EQ(mesh.faces[1], (Face{0, 2, 3}));
    EXPECT_EQ(mesh.vertices.size(), 4u);
    // Entry 5 is the highest z. It would be 9 if the unused corner (5, 5, 9) had stayed in the
    // vertex list.
    EXPECT_EQ(bounds(mesh.vertices)[5], 0.0);
    // Only the record with the NaN corner counts as dropped; the degenerate one disappears without
    // being counted.
    EXPECT_EQ(mesh.dropped_faces, 1);
    // float32 values widen exactly
    const Mesh fine = load_stl(dir.file("f.stl", binary_stl({Tri{{{0.1f, 0, 0}, {1, 0, 0}, {0, 1, 0}}}})));
    // The expected value is the float nearest 0.1 widened to double, not the double 0.1, since
    // reading must not round the number again.
    EXPECT_EQ(fine.vertices[0].x, static_cast<double>(0.1f));
}

TEST(MeshRead, AsciiVertexLines) {
    TempDir dir;
    // Vertex lines count in any case; one that does not read as three finite numbers drops its
    // whole facet, so later facets keep their own corners.
    struct Case {
        const char* name;
        std::string bad_line;
    };
    // The literal "200\xae""0" is split because a hex escape takes in every hex digit after it;
    // joined up, the 0 would become part of the escape. The bad byte here sits inside a number, so
    // it spoils the line.
    const std::vector<Case> cases = {{"nan", "vertex nan 0 0"},       {"inf", "vertex 1 -inf 0"},
                                     {"cut", "vertex 1 0"},           {"extra", "vertex 1 0 0 4"},
                                     {"word", "vertex 1 x 0"},        {"bad byte", "vertex 1 0 200\xae""0"},
                                     // Beyond a 32-bit float, as the compact table reads it.
                                     {"huge", "vertex 1.797e308 0 0"}, {"huge negative", "vertex 0 -3.5e38 0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first three vertex lines form one group, and its middle line is bad, so the group
        // goes as a whole. The third line ends in a lone "\r", which must end a line too, or the
        // next vertex would run into it and shift the later groups.
        const std::string text = "solid t\n"
                                 "VERTEX 0 0 0\r\n" + c.bad_line + "\n"
                                 "  Vertex\t1e0  +0.0  -0\r"
                                 "vertex 0 0 10\n"
                                 "vertex 1 0 10\n"
                                 "vertex 0 1 10\n"
                                 "vertex 3 3 3\n"  // left over: ignored
                                 "endsolid\n";
        const Mesh mesh = load_stl(dir.file("a.stl", text));
        ASSERT_EQ(mesh.faces.size(), 1u);
        EXPECT_EQ(mesh.dropped_faces, 1);
        EXPECT_EQ(mesh.faces[0], (Face{0, 1, 2}));
        ASSERT_EQ(mesh.vertices.size(), 3u);
        EXPECT_EQ(mesh.vertices[0], (Vec3{0, 0, 10}));
        // Entry 2 is the lowest z. The dropped facet had corners at z = 0, so 10 shows that none
        // of them was kept.
        EXPECT_EQ(bounds(mesh.vertices)[2], 10.0);
    }
    // Groups of three whatever the facets; a bad byte between tokens is dropped.
    const Mesh utf = load_stl(dir.file("u.stl", "vertex 0 0 0\nvertex 1 \xff 0 0\nvertex 0 1 0 \xc3\n"));
    // The stray 0xff stands alone between spaces, so once it is dropped the line still has three
    // numbers. No facet or loop lines are needed around the vertices.
    EXPECT_EQ(utf.vertices[1], (Vec3{1, 0, 0}));
    EXPECT_EQ(utf.faces.size(), 1u);
    EXPECT_EQ(utf.dropped_faces, 0);
}

// Faces are split as fans from their first corner, so "f 1 2 3 4" gives (0, 1, 2) and (0, 2, 3).
// Negative indices count back from the latest vertex: with four read, -4 is the first. Only the
// number before the first slash names the vertex.
TEST(MeshRead, Obj) {
    TempDir dir;
    const std::string text =
        "# comment\n"
        "v 0 0 0\n"
        "v 1 0 0 1.0\n"
        "vn 0 0 1\n"
        "vt 0 0\n"
        "V 9 9 9\n"
        "v 1 1 0\n"
        "v 0 1 0\n"
        "f 1 2 3 4\n"
        "f -4 -3 -2\n"
        "f 1/7/3 2//3 3/9\n"
        "f 0 1 2\n"
        "f 1 2 5\n"
        "f 1 2\n"
        "f x 1 2 3\n"
        "f 1 2 3 # 4\n"
        "v 0 0 5\n";
    const Mesh mesh = load_mesh(dir.file("m.obj", text));
    EXPECT_EQ(mesh.vertices.size(), 4u);  // the last vertex is used by no face
    // Four triangles come from the quad, the negative indices and the slash forms. Lines left with
    // fewer than three usable corners add none. Corners that are not numbers are passed over: "f x
    // 1 2 3" gives one triangle, and "# 4" does not start a comment, so the last face is again a
    // quad.
    const std::vector<Face> expected = {{0, 1, 2}, {0, 2, 3}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {0, 2, 3}};
    EXPECT_EQ(mesh.faces, expected);
    // An unreadable vertex keeps its number: faces using it are dropped and counted, later
    // indices keep their meaning, and a far vertex no face uses does not count.
    for (const char* bad : {"v a 0 0", "v 1 2 inf", "v 1 2", "v 1 200\xae""0 0", "v 1.797e308 0 0"}) {
        SCOPED_TRACE(bad);
        // The bad line is vertex 2. "f 1 2 3" uses it and is dropped; "f 1 3 4 2" splits into (1,
        // 3, 4), which is kept, and (1, 4, 2), which is dropped, making two.
        const Mesh kept = load_obj(dir.file("s.obj", std::string("v 0 0 0\n") + bad +
                                                         "\nv 1 0 0\nv 0 1 0\nv 0 0 99999\nf 1 2 3\nf 1 3 4 2\n"));
        EXPECT_EQ(kept.vertices, (std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
        EXPECT_EQ(kept.faces, (std::vector<Face>{{0, 1, 2}}));
        EXPECT_EQ(kept.dropped_faces, 2);
    }
}

TEST(MeshRead, ObjWithoutMesh) {
    TempDir dir;
    // A face corner that names no vertex is told with its line and index.
    const std::string none = "OBJ file has no readable mesh";
    const std::pair<std::string, std::string> cases[] = {
        {"", none},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\n", none},
        {std::string("\x00\x01\x02", 3), none},
        {"f 1 2 3\nv 0 0 0\nv 1 0 0\nv 0 1 0\n", none + ": line 1 refers to vertex 1, and 0 vertices precede it"},
        {"f 99999999999999999999999 1 2\n",
         none + ": line 1 refers to vertex 99999999999999999999999, and 0 vertices precede it"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\n# faces\n\nf 1 2 -4/1\n", none + ": line 6 refers to vertex -4, and 3 vertices precede it"},
    };
    for (const auto& [text, error] : cases) {
        expect_error<errors::RuntimeError>([&] { load_obj(dir.file("e.obj", text)); }, error);
    }
}

TEST(MeshRead, Bounds) {
    expect_error<errors::ValueError>([] { bounds(std::vector<Vec3>{}); }, "Cannot calculate bounds of an empty mesh");
    // Bounds are the lowest x, y, z followed by the highest. A single point away from the origin
    // shows that no zero start value leaks into them.
    EXPECT_EQ(bounds(std::vector<Vec3>{{1, 2, 3}}), (MeshBounds{1, 2, 3, 1, 2, 3}));
    EXPECT_EQ(bounds(std::vector<Vec3>{{1, 5, 3}, {-1, 2, 7}, {4, -6, 0}}), (MeshBounds{-1, -6, 0, 4, 5, 7}));
}

// ---------------------------------------------------------------------------------------
// Placement
// ---------------------------------------------------------------------------------------

namespace {
// Goes through the JSON reader so that placement tests cover defaults and overrides as a real spec
// would set them.
mesh_spec::MeshSpec spec_of(const char* json) { return mesh_spec::from_json(json_io::loads(json)); }
// Corners run with x fastest, then y, then z, so indices 0 and 1 differ only in x. The default
// cube spans x 100 to 110, y 50 to 60 and z 10 to 20, away from the origin and off the bed, so a
// wrong pivot or a missed rebase changes the result.
std::vector<Vec3> cube_vertices(double z0 = 10, double size = 10) {
    std::vector<Vec3> out;
    for (double z : {z0, z0 + size}) {
        for (double y : {0.0, size}) {
            for (double x : {0.0, size}) out.push_back({x + 100, y + 50, z});
        }
    }
    return out;
}
MeshBounds placed_bounds(const char* json, std::vector<Vec3> v = cube_vertices()) {
    return bounds(transform_vertices(v, spec_of(json)));
}
void expect_near(const Vec3& a, const Vec3& b) {
    EXPECT_NEAR(a.x, b.x, 1e-9);
    EXPECT_NEAR(a.y, b.y, 1e-9);
    EXPECT_NEAR(a.z, b.z, 1e-9);
}
}  // namespace

TEST(MeshPlacement, SignedScale) {
    using detail::signed_scale;
    // Sizes of 0.001 and up pass through unchanged, whatever the second argument. Smaller ones
    // become 0.001 in size, and negative if either argument is below zero, so a scale can never
    // flatten the mesh to nothing.
    EXPECT_EQ(signed_scale(0.0), 0.001);
    EXPECT_EQ(signed_scale(-0.0), 0.001);
    EXPECT_EQ(signed_scale(0.0, -1.0), -0.001);
    EXPECT_EQ(signed_scale(0.0005, -0.001), -0.001);
    EXPECT_EQ(signed_scale(-0.0005, 1.0), -0.001);
    EXPECT_EQ(signed_scale(0.002, -1.0), 0.002);
    EXPECT_EQ(signed_scale(-3.0), -3.0);
    // NaN also has to give a usable number; it lands on the negative side.
    EXPECT_EQ(signed_scale(std::nan("")), -0.001);
}

TEST(MeshPlacement, Transform) {
    // No vertices give an empty result here, whereas bounds throws on an empty list.
    EXPECT_TRUE(transform_vertices(std::vector<Vec3>{}, {}).empty());
    // Empty spec: XY unchanged, rebased onto the bed.
    EXPECT_EQ(placed_bounds("{}"), (MeshBounds{100, 50, 0, 110, 60, 10}));
    EXPECT_EQ(placed_bounds(R"({"move_z": 5})"), (MeshBounds{100, 50, 5, 110, 60, 15}));
    // Scaling works about the middle of the XY bounds and the lowest z: x = 105 plus or minus 10
    // gives 95 to 115, and the height grows from the bed up to 20.
    EXPECT_EQ(placed_bounds(R"({"scale": 2})"), (MeshBounds{95, 45, 0, 115, 65, 20}));
    // A scale for one axis replaces the common one; it is not multiplied with it.
    EXPECT_EQ(placed_bounds(R"({"scale": 2, "scale_x": 1})"), (MeshBounds{100, 45, 0, 110, 65, 20}));
    // Offset and move add up: x starts at 100 + 100 + 10 = 210 and y at 50 + 50 - 5 = 95.
    EXPECT_EQ(placed_bounds(R"({"offset": [100, 50], "move_x": 10, "move_y": -5})"),
              (MeshBounds{210, 95, 0, 220, 105, 10}));
    // A scale of 0 is raised to 0.001, so the 10-unit cube is left 0.01 wide and high.
    const auto zero = placed_bounds(R"({"scale": 0})");
    EXPECT_NEAR(zero[3] - zero[0], 0.01, 1e-12);
    EXPECT_NEAR(zero[5], 0.01, 1e-12);
    // The mesh is set on the bed again after it is turned, and move_z is added last, so the lowest
    // point is at 5 whatever the rotation.
    const auto tipped = placed_bounds(R"({"rotate_x": 90, "move_z": 5})");
    EXPECT_NEAR(tipped[2], 5.0, 1e-12);
    EXPECT_NEAR(tipped[5], 15.0, 1e-9);

    // Mirror: x about the pivot, order of vertices kept.
    const auto v = cube_vertices();
    const auto mirrored = transform_vertices(v, spec_of(R"({"scale_x": -1})"));
    ASSERT_EQ(mirrored.size(), v.size());
    // The pivot is x = 105, so the corner at 100 goes to 110 and its neighbour at 110 goes to 100.
    EXPECT_EQ(mirrored[0].x, 110.0);
    EXPECT_EQ(mirrored[1].x, 100.0);

    // Rotations act on local coordinates about (mx, my, zmin): pivot here is (0, 0, 0).
    const std::vector<Vec3> probe = {{-1, -1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}};
    const auto rz = transform_vertices(probe, spec_of(R"({"rotate_z": 90})"));
    expect_near(rz[2], {0, 1, 0});
    const std::vector<Vec3> probe2 = {{-1, -1, 0}, {1, 1, 0}, {0, 1, 0}};
    // The order of rotations matters: turning about Z first would send (0, 1, 0) to (-1, 0, 0),
    // which the turn about X then leaves where it is.
    const auto rxz = transform_vertices(probe2, spec_of(R"({"rotate_x": 90, "rotate_z": 90})"));
    // (0, 1, 0) -> (0, 0, 1) under X, stays under Z; lowest point (from (-1,-1,0) -> z -1) goes to 0.
    expect_near(rxz[2], {0, 0, 2});
}

TEST(MeshSpecRead, LenientReaderAndDefaults) {
    const auto empty = spec_of("{}");
    EXPECT_EQ(empty.scale, 1.0);
    // An axis scale that was not given stays unset instead of taking the value of scale, so the
    // two cases can still be told apart.
    EXPECT_FALSE(empty.scale_x.has_value());
    const auto full = spec_of(R"({"path": "a.stl", "kind": "stl", "offset": [1, "2.5"], "move_x": "3",
                                  "rotate_z": true, "scale": 2, "scale_y": -1})");
    EXPECT_EQ(full.path, "a.stl");
    EXPECT_EQ(full.offset[1], 2.5);
    EXPECT_EQ(full.move_x, 3.0);
    EXPECT_EQ(full.rotate_z, 1.0);
    EXPECT_EQ(full.scale_y, -1.0);
    const auto dict = full.to_dict();
    // The output fills in the axis scales: x and z take 2.0 from scale, while y keeps its own
    // -1.0. The whole text is compared, so key order and the ".0" on whole numbers count too.
    EXPECT_EQ(json_io::dumps_line(dict),
              R"({"path": "a.stl", "kind": "stl", "offset": [1.0, 2.5], "move_x": 3.0, "move_y": 0.0, )"
              R"("move_z": 0.0, "rotate_x": 0.0, "rotate_y": 0.0, "rotate_z": 1.0, "scale": 2.0, )"
              R"("scale_x": 2.0, "scale_y": -1.0, "scale_z": 2.0})");
    // Text that is not a number is a ValueError; a value of the wrong kind, or an offset without
    // exactly two entries, is a TypeError.
    EXPECT_THROW(spec_of(R"({"move_x": "abc"})"), errors::ValueError);
    EXPECT_THROW(spec_of(R"({"move_x": [1]})"), errors::TypeError);
    EXPECT_THROW(spec_of(R"({"offset": [1, 2, 3]})"), errors::TypeError);
}

// ---------------------------------------------------------------------------------------
// Plane sectioning
// ---------------------------------------------------------------------------------------

namespace {
// Compares start with start and end with end, so a reversed segment fails.
void expect_segment(const Segment2& s, Point2 a, Point2 b) {
    EXPECT_NEAR(s.a.x, a.x, 1e-12);
    EXPECT_NEAR(s.a.y, a.y, 1e-12);
    EXPECT_NEAR(s.b.x, b.x, 1e-12);
    EXPECT_NEAR(s.b.y, b.y, 1e-12);
}
}  // namespace

TEST(MeshSection, CutRules) {
    const std::vector<Vec3> v = {{0, 0, 0}, {1, 0, 1}, {0, 1, 1}};
    const std::vector<Face> tri = {{0, 1, 2}};
    auto segs = slice_mesh(v, tri, 0.5);
    ASSERT_EQ(segs.size(), 1u);
    // The edges from vertex 0 to 1 and to 2 are both cut halfway, at (0.5, 0) and (0, 0.5). The
    // third edge lies wholly at z = 1 and adds no point.
    expect_segment(segs[0], {0.5, 0}, {0, 0.5});

    // Vertex on the plane: others above -> nothing; on opposite sides -> segment from the vertex.
    const std::vector<Vec3> w = {{0, 0, 0}, {1, 0, 1}, {0, 1, 1}, {0, 1, -1}};
    EXPECT_TRUE(slice_mesh(w, std::vector<Face>{{0, 1, 2}}, 0.0).empty());
    segs = slice_mesh(w, std::vector<Face>{{0, 1, 3}}, 0.0);
    ASSERT_EQ(segs.size(), 1u);
    // The edge from (1, 0, 1) to (0, 1, -1) crosses z = 0 at its middle, (0.5, 0.5); the other end
    // is the vertex on the plane.
    expect_segment(segs[0], {0, 0}, {0.5, 0.5});

    // In-plane shared edge: both faces give it; a face lying in the plane gives nothing.
    const std::vector<Vec3> e = {{0, 0, 0}, {2, 0, 0}, {1, 1, 1}, {1, -1, -1}, {1, 5, 0}};
    // The first two faces run along the shared edge in opposite directions, so their segments do
    // too. Both are kept, and removing duplicates is not the cutter's job.
    segs = slice_mesh(e, std::vector<Face>{{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}, 0.0);
    ASSERT_EQ(segs.size(), 2u);
    expect_segment(segs[0], {2, 0}, {0, 0});  // A, B on the plane: from B to A
    expect_segment(segs[1], {0, 0}, {2, 0});

    // Segment length threshold 0.01 and merge distance 0.001.
    const std::vector<Vec3> shortv = {{0, 0, 0}, {0.01, 0, 0}, {0, 1, 1}, {0.0101, 0, 0}};
    // The length must exceed the threshold: exactly 0.01 is dropped and 0.0101 is kept.
    EXPECT_TRUE(slice_mesh(shortv, std::vector<Face>{{0, 1, 2}}, 0.0).empty());
    EXPECT_EQ(slice_mesh(shortv, std::vector<Face>{{0, 3, 2}}, 0.0).size(), 1u);
    const std::vector<Vec3> near = {{0, 0, -1}, {0.0009, 0, 1}, {0, 0, 1}};
    // The plane cuts the two edges at x = 0.00045 and x = 0, closer than the merge distance, so
    // they count as one point and no segment is left.
    EXPECT_TRUE(slice_mesh(near, std::vector<Face>{{0, 1, 2}}, 0.0).empty());

    // Bad indices are skipped, out-of-range face entries too; repeated entries repeat.
    EXPECT_TRUE(slice_mesh(v, std::vector<Face>{{0, 1, 3}, {-1, 1, 2}}, 0.5).empty());
    EXPECT_TRUE(slice_mesh(v, std::vector<Face>{}, 0.5).empty());
    // With one face only entry 0 is valid. -1 and 1 are passed over, and the two zeros cut the
    // same face twice.
    const std::vector<int> entries = {-1, 1, 0, 0};
    EXPECT_EQ(slice_mesh_face_indices(v, tri, entries, 0.5).size(), 2u);
    EXPECT_TRUE(slice_mesh_face_indices(v, tri, std::vector<int>{}, 0.5).empty());
}

TEST(MeshSection, FaceBandsListFacesReachingEachBand) {
    const std::vector<Vec3> v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 5}, {0, 0, 10}, {1, 0, 10}, {0, 1, 20}};
    const std::vector<Face> f = {{0, 1, 2}, {3, 4, 5}, {0, 1, 5}, {0, 1, 9}};
    const std::vector<std::pair<double, double>> bands = {{0, 5}, {5, 10}, {10, 15}, {15, 20}};
    // Bands include both ends: face 0 spans z 0 to 5 and so also appears in the band from 5 to 10,
    // which face 1 touches at z = 10. Face 3 names vertex 9, which does not exist, and is listed
    // nowhere. Within a band the faces keep ascending order.
    const FaceBands bins = bin_faces_by_band(v, f, bands);
    ASSERT_EQ(bins.size(), 4u);
    auto list = [&](std::size_t i) { return std::vector<int>(bins.band(i).begin(), bins.band(i).end()); };
    EXPECT_EQ(list(0), (std::vector<int>{0, 2}));
    EXPECT_EQ(list(1), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(list(2), (std::vector<int>{1, 2}));
    EXPECT_EQ(list(3), (std::vector<int>{1, 2}));
}

// ---------------------------------------------------------------------------------------
// Chaining
// ---------------------------------------------------------------------------------------

TEST(MeshChain, ConnectSegments) {
    EXPECT_TRUE(connect_segments(std::vector<Segment2>{}).empty());
    // one short segment closes onto itself
    auto paths = connect_segments(std::vector<Segment2>{{{0, 0}, {0.5, 0}}}, 1.0);
    ASSERT_EQ(paths.size(), 1u);
    // The two ends are 0.5 apart, within the tolerance of 1.0, so the end is replaced by an exact
    // copy of the start.
    EXPECT_EQ(paths[0], (Contour{{0, 0}, {0, 0}}));

    // scrambled square
    const std::vector<Segment2> square = {{{1, 1}, {1, 0}}, {{0, 0}, {0, 1}}, {{1, 0}, {0, 0}}, {{1, 1}, {0, 1}}};
    paths = connect_segments(square, 0.01);
    ASSERT_EQ(paths.size(), 1u);
    // Four corners plus the start repeated at the end. Two of the segments have to be walked
    // backwards to get there.
    ASSERT_EQ(paths[0].size(), 5u);
    EXPECT_EQ(paths[0].front(), paths[0].back());

    // open polyline A-B-C-D given as (B,C), (A,B), (D,C)
    const Point2 A{0, 0}, B{10, 0}, C{10, 10}, D{20, 10};
    paths = connect_segments(std::vector<Segment2>{{B, C}, {A, B}, {D, C}}, 0.5);
    ASSERT_EQ(paths.size(), 1u);
    // The path starts from (B, C) and must grow both ways: (D, C) is reversed and added after C,
    // and A goes in front of B.
    EXPECT_EQ(paths[0], (Contour{A, B, C, D}));

    // apart by more than the tolerance -> two open paths in input order
    paths = connect_segments(std::vector<Segment2>{{{0, 0}, {5, 0}}, {{6.5, 0}, {9, 0}}}, 1.0);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0].front(), (Point2{0, 0}));

    // exactly one tolerance away is joined; tie of the grid is not
    paths = connect_segments(std::vector<Segment2>{{{-5, 0}, {1.5, 0}}, {{2.5, 0}, {9, 0}}}, 1.0);
    // The gap is exactly 1.0 both here and in the next case, with different results. That fits
    // grid cells found by rounding halves to even: 1.5 and 2.5 both fall in cell 2, while 0.5
    // falls in 0 and 1.5 in 2, too far apart for a search of neighbouring cells.
    EXPECT_EQ(paths.size(), 1u);
    paths = connect_segments(std::vector<Segment2>{{{-5, 0}, {0.5, 0}}, {{1.5, 0}, {9, 0}}}, 1.0);
    EXPECT_EQ(paths.size(), 2u);

    // equal distances: the end met later in scan order wins, cells first (x cell 1 after -1),
    // then segment order within a cell
    paths = connect_segments(std::vector<Segment2>{{{-5, 0}, {0, 0}}, {{0.75, 0}, {3, 3}}, {{-0.75, 0}, {-3, 3}}}, 1.0);
    ASSERT_GE(paths[0].size(), 3u);
    // Point 2 is the far end of the joined segment, because the meeting point is stored once. Both
    // candidates are 0.75 away, and the one in the later x cell wins.
    EXPECT_EQ(paths[0][2], (Point2{3, 3}));
    // At 0.25 and -0.25 both candidates share cell 0, so segment order decides and the later
    // segment, leading to (-3, 3), wins.
    paths = connect_segments(std::vector<Segment2>{{{-5, 0}, {0, 0}}, {{0.25, 0}, {3, 3}}, {{-0.25, 0}, {-3, 3}}}, 1.0);
    ASSERT_GE(paths[0].size(), 3u);
    EXPECT_EQ(paths[0][2], (Point2{-3, 3}));

    // tolerance below 1e-6 works as 1e-6
    for (double tol : {0.0, -1.0, 1e-9, std::nan("")}) {
        paths = connect_segments(std::vector<Segment2>{{{0, 0}, {1, 0}}, {{1 + 5e-7, 0}, {2, 0}}}, tol);
        EXPECT_EQ(paths.size(), 1u) << tol;
        paths = connect_segments(std::vector<Segment2>{{{0, 0}, {1, 0}}, {{1 + 5e-6, 0}, {2, 0}}}, tol);
        EXPECT_EQ(paths.size(), 2u) << tol;
    }
}

TEST(MeshChain, PathLength) {
    EXPECT_EQ(path_length(Contour{{0, 0}, {3, 4}}), 5.0);
    // The closing side counts only because the first point is repeated at the end; without it the
    // length would be 3.
    EXPECT_EQ(path_length(Contour{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}), 4.0);
    EXPECT_EQ(path_length(Contour{}), 0.0);
    EXPECT_EQ(path_length(Contour{{1, 1}}), 0.0);
}

TEST(MeshChain, LargeLayerChainsQuickly) {
    // 100 000 segments of 1000 rings, shuffled: every ring closes.
    std::vector<Segment2> segments;
    const int rings = 1000, per_ring = 100;
    for (int r = 0; r < rings; ++r) {
        // Ring centres are 30 apart and the radius is 10, which leaves gaps of 10 between rings.
        // Each chord is about 0.63 long, so the tolerance of 0.01 can join only ends that belong
        // together.
        const double cx = (r % 40) * 30.0, cy = (r / 40) * 30.0;
        for (int k = 0; k < per_ring; ++k) {
            // At the last step the angle is 2 * pi rather than 0, so rounding makes that end
            // differ slightly from the ring's first point and the tolerance has to close it.
            const double a0 = 2 * M_PI * k / per_ring, a1 = 2 * M_PI * (k + 1) / per_ring;
            segments.push_back({{cx + 10 * std::cos(a0), cy + 10 * std::sin(a0)},
                                {cx + 10 * std::cos(a1), cy + 10 * std::sin(a1)}});
        }
    }
    // A fixed seed gives the same shuffle on every run and platform, so a failure can be repeated.
    std::uint64_t state = 12345;
    for (std::size_t i = segments.size() - 1; i > 0; --i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // Swaps each entry with one at or below it. The shift takes the high bits of the state, as
        // the low bits of such a generator repeat after short cycles.
        std::swap(segments[i], segments[(state >> 33) % (i + 1)]);
    }
    const auto paths = connect_segments(segments, 0.01);
    ASSERT_EQ(paths.size(), static_cast<std::size_t>(rings));
    for (const auto& p : paths) {
        // One point per segment plus the repeated start, 101 in all; a ring broken in two or
        // joined to another would give a different number.
        EXPECT_EQ(p.size(), static_cast<std::size_t>(per_ring + 1));
        EXPECT_EQ(p.front(), p.back());
    }
}
