// 3MF to STL conversion, with its hostile-file limits (SVG to DXF: test_format_import_svg.cpp).
#include <clocale>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/dxf_import.h"
#include "core/format_import.h"
#include "core/mesh_slicer.h"
#include "format_import_test_support.h"

using namespace murvane::format_import;
using namespace murvane::format_import::detail;
using namespace murvane::import_test;
namespace errors = murvane::errors;
namespace cancel = murvane::cancel;
namespace fs = std::filesystem;

namespace {

// The converted STL's corners, as doubles.
std::vector<std::array<Point3, 3>> convert(const fs::path& dir, const std::string& model) {
    const fs::path source = dir / "m.3mf";
    write_3mf(source, model);
    const fs::path target = dir / "m.stl";
    EXPECT_TRUE(convert_3mf(source, target).empty());
    std::vector<std::array<Point3, 3>> out;
    for (const auto& t : read_stl(target)) {
        std::array<Point3, 3> tri{};
        // STL holds 32-bit floats, so widening does not restore the decimal value: 25.4 comes back
        // as about 25.3999996, and callers need a tolerance for such numbers.
        for (int c = 0; c < 3; ++c) tri[c] = {t.v[c][0], t.v[c][1], t.v[c][2]};
        out.push_back(tri);
    }
    return out;
}

// Turns a throw into a string the caller can compare. A run that throws nothing yields a text that
// no expected message equals, so a missing error fails the comparison instead of passing
// unnoticed.
std::string message_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

// Checks the order in which placements act. A vertex goes through the component's transform first,
// then the build item's, and the unit scale comes last and covers translations as well. For the
// inch component, (0,0,0) moves to (1,0,0), then to (1,2,0), and lands at (25.4, 50.8, 0). The
// unrecognised unit counts as millimetres, and a transform of eleven or thirteen numbers counts as
// the identity.
TEST(Convert3mf, TransformsUnitsAndComposition) {
    ScratchDir dir;
    // The twelve numbers are four rows of three, with the point as a row vector and the last row
    // as the translation. Here (1,0,0) picks the first row and becomes (0,1,0), a quarter turn
    // about z; (10,0,0) becomes (0,10,0), which is why a shift made inside the assembly ends up
    // along y.
    const std::string turn = "0 1 0 -1 0 0 0 0 1 0 0 0";
    const struct {
        const char* what;
        std::string model;
        Point3 first;   // where vertex (0,0,0) of the first triangle lands
        Point3 second;  // where vertex (1,0,0) lands
    } cases[] = {
        {"plain", model_xml(triangle_object("1"), build({{"1", ""}})), {0, 0, 0}, {1, 0, 0}},
        {"inch", model_xml(triangle_object("1"), build({{"1", ""}}), "inch"), {0, 0, 0}, {25.4, 0, 0}},
        {"MilliMeter", model_xml(triangle_object("1"), build({{"1", ""}}), "MilliMeter"), {0, 0, 0}, {1, 0, 0}},
        {"mm unknown", model_xml(triangle_object("1"), build({{"1", ""}}), "mm"), {0, 0, 0}, {1, 0, 0}},
        {"translate", model_xml(triangle_object("1"), build({{"1", "1 0 0 0 1 0 0 0 1 10 20 30"}})), {10, 20, 30}, {11, 20, 30}},
        {"commas", model_xml(triangle_object("1"), build({{"1", "1,0,0,0,1,0,0,0,1,10,20,30"}})), {10, 20, 30}, {11, 20, 30}},
        {"commas blanks", model_xml(triangle_object("1"), build({{"1", "1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 20, 30"}})), {10, 20, 30}, {11, 20, 30}},
        {"eleven", model_xml(triangle_object("1"), build({{"1", "1 0 0 0 1 0 0 0 1 10 20"}})), {0, 0, 0}, {1, 0, 0}},
        {"thirteen", model_xml(triangle_object("1"), build({{"1", "1 0 0 0 1 0 0 0 1 10 20 30 40"}})), {0, 0, 0}, {1, 0, 0}},
        {"turn", model_xml(triangle_object("1"), build({{"1", turn}})), {0, 0, 0}, {0, 1, 0}},
        {"item then component",
         model_xml(triangle_object("1") + assembly("2", {{"1", "1 0 0 0 1 0 0 0 1 10 0 0"}}),
                   build({{"2", "1 0 0 0 1 0 0 0 1 100 0 0"}})),
         {110, 0, 0}, {111, 0, 0}},
        {"component acts first",
         model_xml(triangle_object("1") + assembly("2", {{"1", "1 0 0 0 1 0 0 0 1 10 0 0"}}), build({{"2", turn}})),
         {0, 10, 0}, {0, 11, 0}},
        {"turn in assembly then move",
         model_xml(triangle_object("1") + assembly("2", {{"1", turn}}), build({{"2", "1 0 0 0 1 0 0 0 1 10 0 0"}})),
         {10, 0, 0}, {10, 1, 0}},
        {"inch translation", model_xml(triangle_object("1"), build({{"1", "1 0 0 0 1 0 0 0 1 1 0 0"}}), "inch"), {25.4, 0, 0}, {50.8, 0, 0}},
        {"inch component",
         model_xml(triangle_object("1") + assembly("2", {{"1", "1 0 0 0 1 0 0 0 1 1 0 0"}}), build({{"2", "1 0 0 0 1 0 0 0 1 0 2 0"}}), "inch"),
         {25.4, 50.8, 0}, {50.8, 50.8, 0}},
    };
    for (const auto& c : cases) {
        const auto tris = convert(dir.path, c.model);
        ASSERT_EQ(tris.size(), 1u) << c.what;
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(tris[0][0][k], c.first[k], 1e-4) << c.what;
            EXPECT_NEAR(tris[0][1][k], c.second[k], 1e-4) << c.what;
        }
    }
}

// Shows which objects get placed and in what order. Each expected list holds one x per triangle
// written, so it reveals missing, repeated and reordered placements at once.
TEST(Convert3mf, BuildItemsCyclesAndSkippedFaces) {
    ScratchDir dir;
    // Shifted meshes tell the objects apart: object "10" sits at x = 10, and so on.
    const auto xs = [&](const std::string& model) {
        // The x of a triangle's first corner serves as the object's label; whole numbers this
        // small are exact in float, so the lists can be compared without a tolerance.
        std::vector<float> out;
        for (const auto& t : convert(dir.path, model)) out.push_back(static_cast<float>(t[0][0]));
        return out;
    };
    using V = std::vector<float>;
    // Without a build every mesh object is placed once; assemblies contribute nothing.
    EXPECT_EQ(xs(model_xml(triangle_object("10", 10) + assembly("A", {{"20", ""}}) + triangle_object("20", 20), "")), (V{10, 20}));
    EXPECT_EQ(xs(model_xml(triangle_object("10", 10), "<build/>")), (V{10}));
    // Missing objects yield nothing; the rest of the build goes on.
    EXPECT_EQ(xs(model_xml(triangle_object("10", 10), build({{"nope", ""}, {"10", ""}}))), (V{10}));
    // Self reference and a two-object cycle are cut where they come back.
    EXPECT_EQ(xs(model_xml(triangle_object("10", 10) + assembly("A", {{"A", ""}, {"10", ""}}), build({{"A", ""}}))), (V{10}));
    // A places B, B asks for A again and that branch is dropped, then A carries on with its second
    // component, 30. Cutting the whole assembly would lose that triangle.
    EXPECT_EQ(xs(model_xml(triangle_object("30", 30) + assembly("A", {{"B", ""}, {"30", ""}}) + assembly("B", {{"A", ""}}),
                           build({{"A", ""}}))),
              (V{30}));
    // Reached along two paths: placed twice.
    EXPECT_EQ(xs(model_xml(triangle_object("10", 10) + assembly("A", {{"10", ""}, {"10", "1 0 0 0 1 0 0 0 1 5 0 0"}}),
                           build({{"A", ""}, {"10", ""}}))),
              (V{10, 15, 10}));
    // A later object with the same id replaces the earlier one at its place.
    EXPECT_EQ(xs(model_xml(triangle_object("1", 10) + triangle_object("2", 20) + triangle_object("1", 30), "")), (V{30, 20}));
    // Faces with an index outside the vertex list are skipped one by one.
    const std::string faces =
        "<object id=\"1\"><mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"1\" y=\"0\" z=\"0\"/>"
        "<vertex x=\"0\" y=\"1\" z=\"0\"/></vertices><triangles><triangle v1=\"0\" v2=\"1\" v3=\"2\"/>"
        "<triangle v1=\"0\" v2=\"1\" v3=\"3\"/><triangle v1=\"-1\" v2=\"1\" v3=\"2\"/>"
        "<triangle v1=\" 2 \" v2=\"+1\" v3=\"0\"/></triangles></mesh></object>";
    // With three vertices the valid indices are 0 to 2, so the faces naming 3 and -1 go, and the
    // first and fourth stay. The fourth also shows that blanks around an index and a leading plus
    // are accepted.
    const auto tris = convert(dir.path, model_xml(faces, ""));
    ASSERT_EQ(tris.size(), 2u);
    EXPECT_EQ(tris[1][0][1], 1.0);  // corners keep the file's order: v1 = 2 is (0, 1, 0)
}

TEST(Convert3mf, ModelPartChoice) {
    ScratchDir dir;
    const fs::path source = dir.path / "p.3mf";
    const fs::path target = dir.path / "p.stl";
    // Both paths are shared by the calls below, so each conversion replaces the STL of the one
    // before. The x of the first corner tells which part was read.
    const auto first_x = [&] {
        convert_3mf(source, target);
        return read_stl(target).at(0).v[0][0];
    };
    // The standard name is preferred over another .model entry stored ahead of it: 3, not 7.
    write_zip(source, {{"Metadata/thumbnail.png", "png"},
                       {"other.model", model_xml(triangle_object("1", 7), "")},
                       {"3D/3dmodel.model", model_xml(triangle_object("1", 3), "")}});
    EXPECT_EQ(first_x(), 3.0f);
    // Without the standard name the first .model entry is taken, and the suffix matches in upper
    // case too.
    write_zip(source, {{"Models/A.MODEL", model_xml(triangle_object("1", 5), "")}, {"b.model", model_xml(triangle_object("1", 6), "")}});
    EXPECT_EQ(first_x(), 5.0f);
    // The second part is broken XML, so getting 8 shows that a part which is not chosen does not
    // stop the conversion.
    write_zip(source, {{"x/3D/3DModel.model", model_xml(triangle_object("1", 8), "")}, {"a.model", "<bad"}});
    EXPECT_EQ(first_x(), 8.0f);
    // Entry names are only compared, never used as paths.
    write_zip(source, {{"../../escape/3D/3dmodel.model", model_xml(triangle_object("1", 9), "")}});
    EXPECT_EQ(first_x(), 9.0f);
    EXPECT_FALSE(fs::exists(dir.path.parent_path().parent_path() / "escape"));
    // The two entries are the package and the STL; a leftover temporary or an unpacked part would
    // raise the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2);
    EXPECT_EQ(choose_model_part({"Metadata/extra.model", "3D/3dmodel.model"}), "3D/3dmodel.model");
    EXPECT_EQ(choose_model_part({"model/part.model"}), "model/part.model");
}

TEST(Convert3mf, Failures) {
    ScratchDir dir;
    const fs::path source = dir.path / "f.3mf";
    const fs::path target = dir.path / "out" / "f.stl";
    const auto run = [&] { convert_3mf(source, target); };

    write_zip(source, {{"3D/readme.txt", "x"}});
    EXPECT_EQ(message_of(run), "3MF не содержит файла 3D-модели (.model).");
    // Three ways to end with no triangle: no object, a build item naming a missing object, and an
    // assembly alone without a build. They share one message.
    for (const std::string& model : {model_xml("", ""), model_xml(triangle_object("1"), build({{"2", ""}})),
                                     model_xml(assembly("A", {{"B", ""}}), "")}) {
        write_3mf(source, model);
        EXPECT_EQ(message_of(run), "В файле не найдена треугольная 3D-геометрия.");
    }
    EXPECT_FALSE(fs::exists(target));

    // A value that cannot be used names the file and the value, never the parser's words.
    const std::string head = "3MF-файл f.3mf повреждён: ";
    // Kept apart from the damaged-file wording, because the numbers themselves are readable. A
    // scale of 1e300 fits a double but not a float, whose limit is near 3.4e38; 1e308 metres times
    // 1000 overflows even a double.
    const std::string too_large =
        "3MF-файл f.3mf: координаты модели в её единицах и после размещения выходят за пределы, которые может хранить модель.";
    // The object has no triangles, yet the coordinate error is expected, so a bad vertex has to be
    // reported ahead of the lack of geometry.
    const auto vertex = [](const std::string& x) {
        return "<object id=\"1\"><mesh><vertices><vertex x=\"" + x + "\" y=\"0\" z=\"0\"/></vertices></mesh></object>";
    };
    const struct {
        std::string model;
        std::string message;
    } broken[] = {
        {model_xml("<object id=\"1\"><mesh><vertices><vertex x=\"0\" y=\"0\"/></vertices></mesh></object>", ""),
         head + "у вершины нет атрибута z."},
        {model_xml(vertex("x"), ""), head + "координата вершины x = 'x' не является конечным числом."},
        {model_xml(vertex("nan"), ""), head + "координата вершины x = 'nan' не является конечным числом."},
        {model_xml(vertex("1e999"), ""), head + "координата вершины x = '1e999' не является конечным числом."},
        {model_xml("<object id=\"1\"><mesh><triangles><triangle v1=\"1.0\" v2=\"0\" v3=\"0\"/></triangles></mesh></object>", ""),
         head + "номер вершины треугольника v1 = '1.0' не является целым числом."},
        {model_xml(triangle_object("1"), build({{"1", "1 0 0 0 1 0 0 0 1 x 0 0"}})),
         head + "преобразование '1 0 0 0 1 0 0 0 1 x 0 0' содержит значение, не являющееся конечным числом."},
        {model_xml(triangle_object("1"), build({{"1", "nan 0 0 0 1 0 0 0 1 0 0 0"}})),
         head + "преобразование 'nan 0 0 0 1 0 0 0 1 0 0 0' содержит значение, не являющееся конечным числом."},
        // Finite in the file, too large in millimetres or once placed.
        {model_xml(triangle_object("1"), build({{"1", "1e300 0 0 0 1 0 0 0 1 0 0 0"}})), too_large},
        {model_xml(triangle_object("1", 1e308), build({{"1", ""}}), "meter"), too_large},
    };
    for (const auto& b : broken) {
        write_3mf(source, b.model);
        EXPECT_EQ(message_of(run), b.message);
        EXPECT_FALSE(fs::exists(target)) << b.message;
    }
    write_3mf(source, "<model><resources>");
    try {
        run();
        ADD_FAILURE() << "no error for a cut document";
    } catch (const errors::Error& e) {
        EXPECT_EQ(e.kind(), "ParseError") << e.what();
    }
    fs::remove(source);
    EXPECT_THROW(run(), errors::FileNotFoundError);
    write_file(source, "not a zip archive at all");
    try {
        run();
        ADD_FAILURE() << "no error";
    } catch (const errors::Error& e) {
        EXPECT_EQ(e.kind(), "BadZipFile");
        // An unreadable archive lies outside the ImportFormatError family: a caller that catches
        // just that type will not see it and needs a handler for errors::Error as well.
        EXPECT_EQ(dynamic_cast<const ImportFormatError*>(&e), nullptr);
    }
}

TEST(Convert3mf, CancelBeforeTheFirstPlacement) {
    ScratchDir dir;
    const fs::path source = dir.path / "c.3mf";
    write_3mf(source, model_xml(triangle_object("1"), build({{"1", ""}})));
    cancel::CancelFlag flag;
    flag.set();
    EXPECT_THROW(convert_3mf(source, dir.path / "c.stl", &flag), ImportCancelled);
    EXPECT_FALSE(fs::exists(dir.path / "c.stl"));
}

TEST(Convert3mf, HostilePackagesFailCleanly) {
    ScratchDir dir;
    // A chain of 100 000 nested assemblies: no recursion, one triangle at the bottom.
    std::string chain = triangle_object("leaf");
    const int depth = 100000;
    for (int i = 0; i < depth; ++i) {
        // Object n0 places n1, and so on, until n99999 places the leaf. A walk that recursed per
        // level would need 100 000 nested stack frames.
        chain += assembly("n" + std::to_string(i), {{i + 1 < depth ? "n" + std::to_string(i + 1) : "leaf", ""}});
    }
    EXPECT_EQ(convert(dir.path, model_xml(chain, build({{"n0", ""}}))).size(), 1u);

    // Each level placing the next twice: 2^40 placements end at the placement limit (the leaf
    // has no triangles, so the test writes nothing while it gets there).
    std::string doubling = "<object id=\"leaf\"><mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/></vertices></mesh></object>";
    // No object is its own ancestor here, so cutting cycles does not help, and placing an object
    // along two paths is legal. A cap on placements is what ends the walk: d0 places d1 twice, d1
    // places d2 twice, down to the leaf.
    for (int i = 0; i < 40; ++i) {
        const std::string next = i + 1 < 40 ? "d" + std::to_string(i + 1) : "leaf";
        doubling += assembly("d" + std::to_string(i), {{next, ""}, {next, ""}});
    }
    write_3mf(dir.path / "bomb.3mf", model_xml(doubling, build({{"d0", ""}})));
    try {
        convert_3mf(dir.path / "bomb.3mf", dir.path / "bomb.stl");
        FAIL() << "no error";
    } catch (const ImportFormatError& e) {
        // The type alone would not prove the limit was hit, since a model without triangles also
        // ends in an ImportFormatError; the fragment, meaning "too many", tells the two apart.
        EXPECT_NE(std::string(e.what()).find("слишком много"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(dir.path / "bomb.stl"));
}

TEST(Convert3mf, OutputReadsAsStl) {
    ScratchDir dir;
    const std::string box =
        "<object id=\"1\"><mesh><vertices>"
        "<vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"1\" y=\"0\" z=\"0\"/><vertex x=\"1\" y=\"1\" z=\"0\"/><vertex x=\"0\" y=\"1\" z=\"0\"/>"
        "<vertex x=\"0\" y=\"0\" z=\"1\"/><vertex x=\"1\" y=\"0\" z=\"1\"/><vertex x=\"1\" y=\"1\" z=\"1\"/><vertex x=\"0\" y=\"1\" z=\"1\"/>"
        "</vertices><triangles>"
        "<triangle v1=\"0\" v2=\"2\" v3=\"1\"/><triangle v1=\"0\" v2=\"3\" v3=\"2\"/><triangle v1=\"4\" v2=\"5\" v3=\"6\"/>"
        "<triangle v1=\"4\" v2=\"6\" v3=\"7\"/><triangle v1=\"0\" v2=\"1\" v3=\"5\"/><triangle v1=\"0\" v2=\"5\" v3=\"4\"/>"
        "<triangle v1=\"1\" v2=\"2\" v3=\"6\"/><triangle v1=\"1\" v2=\"6\" v3=\"5\"/><triangle v1=\"2\" v2=\"3\" v3=\"7\"/>"
        "<triangle v1=\"2\" v2=\"7\" v3=\"6\"/><triangle v1=\"3\" v2=\"0\" v3=\"4\"/><triangle v1=\"3\" v2=\"4\" v3=\"7\"/>"
        "</triangles></mesh></object>";
    // One centimetre is 10 mm, so the unit cube becomes a 10 mm box; the item's transform is the
    // identity.
    write_3mf(dir.path / "box.3mf", model_xml(box, build({{"1", "1 0 0 0 1 0 0 0 1 0 0 0"}}), "centimeter"));
    convert_3mf(dir.path / "box.3mf", dir.path / "box.stl");
    const auto mesh = murvane::mesh_slicer::load_mesh(dir.path / "box.stl");
    // STL repeats corners, 12 triangles giving 36; eight vertices show that the loader merges
    // equal ones, which needs shared corners to be written with matching values.
    EXPECT_EQ(mesh.vertices.size(), 8u);
    EXPECT_EQ(mesh.faces.size(), 12u);
    const auto b = murvane::mesh_slicer::bounds(mesh.vertices);
    EXPECT_EQ(b, (murvane::mesh_slicer::MeshBounds{0, 0, 0, 10, 10, 10}));
}

}  // namespace

TEST(Convert3mf, SystemErrorTextIgnoresTheProcessLocale) {
    // libzip words a system error through strerror; the message must read the same in every
    // locale. A child process without free file descriptors makes the open fail.
    ScratchDir dir;
    const fs::path source = dir.path / "a.3mf";
    std::ofstream(source) << "not yet a package";
    // Locale and descriptor limit belong to the whole process; changing them in a child leaves the
    // other tests untouched. The child reports by exit code: 0 for the expected message, 1 for
    // another or none, 3 for a missing locale, 4 when the limit could not be set.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child leaves through _exit, which skips exit handlers and does not flush stdio
        // buffers copied from the parent; those could otherwise print test output twice.
        if (std::setlocale(LC_ALL, "ru_RU.UTF-8") == nullptr) _exit(3);
        std::strerror(EMFILE);  // the system's message catalogue is read while a descriptor is free
        const rlimit limit{64, 64};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(4);
        // Uses up the free descriptor numbers below 64 until dup fails, after which an open fails
        // with EMFILE.
        while (::dup(0) >= 0) {
        }
        std::string message;
        try {
            convert_3mf(source, dir.path / "out.stl");
        } catch (const errors::Error& e) {
            message = e.what();
        }
        const std::string expected =
            "3MF archive '" + source.string() + "' cannot be read: Can't open file: Too many open files";
        if (message != expected) std::fprintf(stderr, "%s\n", message.c_str());
        _exit(message == expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code, so this has to hold before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    // A system without the locale cannot show the difference, so that is a skip and not a failure.
    // Code 4 falls through to the check below and fails.
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "no ru_RU.UTF-8 locale installed";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
