// The import's small rules on a real window: geometry kinds, the one-kind rule with its box, the
// dialog filters, the drawing test, the insertion-ordered maps and the runtime path of a file.
#include <QMessageBox>

#include <gtest/gtest.h>

#include <optional>

#include "document/project_document.h"
#include "units/import_controller.h"
#include "core/format_import.h"
#include "gui_test_support.h"
#include "import_fixture.h"
#include "window/main_window.h"
#include "ui/project_files_dock.h"
#include "tests/desktop/window_parts.h"

using namespace murvane;
using main::ImportController;
using main::MainWindow;
using import_test::q;
namespace fs = std::filesystem;

namespace {

fs::path fresh_dir(const std::string& name) {
    const fs::path dir = gui_test::data_dir() / ("rules_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

}  // namespace

TEST(ImportRules, ProjectKindFilterAndOneKindRule) {
    MainWindow w;
    w.set_language(QStringLiteral("en"));
    ImportController& import = w.import();
    const QString none_filter =
        "All supported models (*.stl *.obj *.3mf *.dxf *.svg);;3D models (*.stl *.obj *.3mf);;2D contours (*.dxf *.svg)";
    const QString filter_2d = "2D contours (*.dxf *.svg);;DXF (*.dxf);;SVG (*.svg)";
    const QString filter_3d = "3D models (*.stl *.obj *.3mf);;STL (*.stl);;OBJ (*.obj);;3MF (*.3mf)";
    struct Case {
        QStringList listed;
        std::optional<QString> kind;
        QString filter;
        std::vector<std::pair<QStringList, bool>> incoming;  // paths, accepted
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt, none_filter, {{{"/m/a.stl", "/m/b.obj"}, true}, {{"/m/a.stl", "/m/b.dxf"}, false}}},
        {{"/m/plan.dxf", "/cache/k1/logo.dxf"},
         "2d",
         filter_2d,
         {{{"/m/part.3mf"}, false}, {{"/m/detail.DXF"}, true}, {{"/m/x.svg", "/m/y.dxf"}, true}}},
        {{"/m/part.stl", "/cache/k2/part.stl"}, "3d", filter_3d, {{{"/m/shape.OBJ"}, true}, {{"/m/s.svg"}, false}}},
        // Files of no supported kind count for nothing, on either side.
        {{"/m/readme.txt"}, std::nullopt, none_filter, {{{"/m/notes.txt"}, true}, {{"/m/a.stl"}, true}}},
        {{"/m/readme.txt", "/m/plan.dxf"}, "2d", filter_2d, {{{"/m/notes.txt", "/m/a.stl"}, false}}},
        // A list holding both kinds has no kind: only a mixed incoming set is refused.
        {{"/m/a.stl", "/m/b.dxf"},
         std::nullopt,
         none_filter,
         {{{"/m/c.stl"}, true}, {{"/m/d.svg"}, true}, {{"/m/c.stl", "/m/d.dxf"}, false}}},
    };
    for (const Case& c : cases) {
        w.document().set_files({});
        for (const QString& path : c.listed) w.document().add_file(path);
        SCOPED_TRACE(c.listed.join(", ").toStdString());
        EXPECT_EQ(import.current_project_kind(), c.kind);
        EXPECT_EQ(import.model_file_filter(), c.filter);
        for (const auto& [paths, accepted] : c.incoming)
            EXPECT_EQ(import.can_add_model_paths(paths, false), accepted) << paths.join(", ").toStdString();
    }

    // A refusal with its message shows the box once and changes nothing.
    gui_test::BoxAnswer box;
    gui_test::answer_next_box(QMessageBox::Ok, &box);
    EXPECT_FALSE(import.can_add_model_paths({"/m/a.stl", "/m/b.dxf", "/m/c.txt"}));
    EXPECT_TRUE(box.seen);
    EXPECT_EQ(box.title, "Incompatible model type");
    EXPECT_EQ(box.text,
              "A project can contain only one geometry type: either 2D contours or 3D models. Create a new project "
              "or remove models of the other type.");
    EXPECT_EQ(gui_test::parts(w).left.project_files->files, (QStringList{"/m/a.stl", "/m/b.dxf"}));

    // The Russian captions, byte for byte.
    w.set_language(QStringLiteral("ru"));
    w.document().set_files({});
    EXPECT_EQ(import.model_file_filter(),
              "Все поддерживаемые модели (*.stl *.obj *.3mf *.dxf *.svg);;3D-модели (*.stl *.obj *.3mf);;2D-контуры "
              "(*.dxf *.svg)");
}

TEST(ImportRules, KindsAndDrawingTestByNameOnly) {
    struct Case {
        const char* path;
        std::optional<QString> kind;
        bool dxf;
    };
    const Case cases[] = {
        {"/m/PLAN.DXF", "2d", true},     {"/m/plan.svg", "2d", false}, {"/m/plan.dxf.bak", std::nullopt, false},
        {"/m/plan", std::nullopt, false}, {"/m/.dxf", std::nullopt, false}, {"/m/part.3MF", "3d", false},
        {"/m/Part.Obj", "3d", false},    {"rel/part.stl", "3d", false}, {"", std::nullopt, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(main::imported_model_kind(c.path), c.kind) << c.path;
        EXPECT_EQ(ImportController::is_dxf_file(c.path), c.dxf) << c.path;
    }
}

TEST(ImportRules, MapsKeepInsertionOrderAndPathTexts) {
    main::InsertionOrderedMap<QString, QString> map;
    map["/c"] = "3";
    map["/a"] = "1";
    map["/b"] = "2";
    map["/a"] = "one";  // keeps its place
    QStringList keys;
    for (const auto& [key, value] : map) keys << key + "=" + value;
    EXPECT_EQ(keys, (QStringList{"/c=3", "/a=one", "/b=2"}));
    EXPECT_EQ(map.erase("/c"), 1u);
    EXPECT_EQ(map.value("/c", "none"), "none");
    map["/c"] = "again";  // a removed key comes back at the end
    keys.clear();
    for (const auto& [key, value] : map) keys << key;
    EXPECT_EQ(keys, (QStringList{"/a", "/b", "/c"}));

    // The source text recorded for a conversion: normalised, never resolved.
    const std::pair<const char*, const char*> texts[] = {
        {"/m//a/./b.svg", "/m/a/b.svg"}, {"m/../b.svg", "m/../b.svg"}, {"./b.svg", "b.svg"},
        {"//net/b.svg", "//net/b.svg"},  {"///x/b.svg", "/x/b.svg"},   {"dir/", "dir"},
    };
    for (const auto& [in, out] : texts) EXPECT_EQ(main::normalised_path_text(in), out) << in;
}

TEST(ImportRules, RuntimePathConvertsOnceAndFindsItAgain) {
    MainWindow w;
    ImportController& import = w.import();
    const fs::path dir = fresh_dir("runtime");
    int prepared = 0;
    import.seams.prepare_file = [&prepared](const fs::path& source, const fs::path& cache) {
        ++prepared;
        return format_import::prepare_import_file(source, cache);
    };
    auto& sources = w.import().imports.import_source_map;
    auto& names = w.import().imports.import_display_names;

    // Read without conversion: unchanged whatever the case, nothing touched, even when missing.
    for (const char* name : {"missing.STL", "part.obj", "plan.Dxf"}) {
        const QString path = q(dir / name);
        EXPECT_EQ(import.runtime_model_path(path), path);
    }
    // No supported kind: unchanged after the reverse lookup.
    EXPECT_EQ(import.runtime_model_path(q(dir / "notes.txt")), q(dir / "notes.txt"));
    EXPECT_EQ(prepared, 0);
    EXPECT_TRUE(sources.empty());

    // An SVG is converted once; its display name keeps its case.
    import_test::write_text(dir / "Bracket.SVG", import_test::square_svg());
    const QString svg = q(dir / "Bracket.SVG");
    const QString runtime = import.runtime_model_path(svg);
    EXPECT_EQ(prepared, 1);
    EXPECT_TRUE(runtime.endsWith(".dxf"));
    EXPECT_NE(runtime, svg);
    EXPECT_EQ(sources.value(runtime, ""), svg);
    EXPECT_EQ(names.value(runtime, ""), "Bracket.SVG");
    // The same source again, also through other forms of its path (a link, a dotted form).
    fs::remove(dir.parent_path() / "rules_runtime_link");
    fs::create_symlink(dir, dir.parent_path() / "rules_runtime_link");
    for (const QString& form : {svg, q(dir / "." / "Bracket.SVG"), q(dir.parent_path() / "rules_runtime_link" / "Bracket.SVG")})
        EXPECT_EQ(import.runtime_model_path(form), runtime) << form.toStdString();
    EXPECT_EQ(prepared, 1);
    fs::remove(dir.parent_path() / "rules_runtime_link");

    // After the converted file is gone it is prepared again; its entries are set anew in their old place.
    sources["/later.dxf"] = "/later.svg";
    fs::remove(runtime.toStdString());
    EXPECT_EQ(import.runtime_model_path(svg), runtime);
    EXPECT_EQ(prepared, 2);
    EXPECT_EQ(sources.begin()->first, runtime);
    sources.erase("/later.dxf");

    // A missing 3MF: the preparation's error, both maps unchanged.
    const auto before_sources = sources;
    const auto before_names = names;
    const fs::path missing = dir / "gone.3mf";
    try {
        import.runtime_model_path(q(missing));
        ADD_FAILURE() << "no error";
    } catch (const format_import::ImportFormatError& error) {
        EXPECT_EQ(std::string(error.what()), "Файл не найден: " + missing.string());
    }
    EXPECT_EQ(prepared, 3);
    EXPECT_EQ(sources, before_sources);
    EXPECT_EQ(names, before_names);
}
