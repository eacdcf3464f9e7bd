#pragma once
// Model files for the import tests and a window whose worker bridge runs the built worker.
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <cstdint>
#include <cstring>
#include <filesystem>

#include "document/project_document.h"
#include "units/import_controller.h"
#include "units/task_runner.h"
#include "core/pynum.h"
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/temp_dir.h"
#include "core/zip_archive.h"
#include "engine/slicer_adapter.h"
#include <gtest/gtest.h>

#include "gui_test_support.h"
#include "window/main_window.h"
#include "scene/viewport.h"
#include "ui/project_files_dock.h"
#include "tests/desktop/window_parts.h"

namespace import_test {

namespace fs = std::filesystem;

// Fails the case when `done` does not come; the deadline is never below the suite's.
inline void wait_until(const std::function<bool()>& done, int ms = gui_test::WAIT_MS) {
    if (!gui_test::wait_until(done, std::max(ms, gui_test::WAIT_MS))) ADD_FAILURE() << "waited in vain";
}

inline void wait_idle(murvane::main::MainWindow& w, int ms = 30000) {
    wait_until([&] { return !w.runner().busy(); }, ms);
    QApplication::processEvents();
}

inline void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The 12 triangles of an axis-aligned box from (x0, y0, 0) with the given size.
inline std::vector<std::array<float, 9>> box_triangles(float sx, float sy, float sz) {
    const float v[8][3] = {{0, 0, 0}, {sx, 0, 0}, {sx, sy, 0}, {0, sy, 0},
                           {0, 0, sz}, {sx, 0, sz}, {sx, sy, sz}, {0, sy, sz}};
    const int f[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                          {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    std::vector<std::array<float, 9>> out;
    for (const auto& tri : f) {
        std::array<float, 9> t{};
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) t[static_cast<std::size_t>(c * 3 + k)] = v[tri[c]][k];
        out.push_back(t);
    }
    return out;
}

// A closed box as binary STL.
inline void write_box_stl(const fs::path& path, float sx = 400, float sy = 300, float sz = 200) {
    const auto tris = box_triangles(sx, sy, sz);
    std::string bytes(80, '\0');
    const std::uint32_t count = static_cast<std::uint32_t>(tris.size());
    bytes.append(reinterpret_cast<const char*>(&count), 4);
    for (const auto& t : tris) {
        const float normal[3] = {0, 0, 0};
        bytes.append(reinterpret_cast<const char*>(normal), 12);
        bytes.append(reinterpret_cast<const char*>(t.data()), 36);
        bytes.append(2, '\0');
    }
    write_text(path, bytes);
}

// The same box as a 3MF package.
inline void write_box_3mf(const fs::path& path, float sx = 400, float sy = 300, float sz = 200) {
    std::string vertices, triangles;
    const float v[8][3] = {{0, 0, 0}, {sx, 0, 0}, {sx, sy, 0}, {0, sy, 0},
                           {0, 0, sz}, {sx, 0, sz}, {sx, sy, sz}, {0, sy, sz}};
    for (const auto& p : v)
        // Written as the file format wants them, whatever the process locale.
        vertices += "<vertex x=\"" + murvane::pynum::repr(p[0]) + "\" y=\"" + murvane::pynum::repr(p[1]) + "\" z=\"" +
                    murvane::pynum::repr(p[2]) + "\"/>";
    const int f[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                          {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    for (const auto& t : f)
        triangles += "<triangle v1=\"" + std::to_string(t[0]) + "\" v2=\"" + std::to_string(t[1]) + "\" v3=\"" +
                     std::to_string(t[2]) + "\"/>";
    const std::string model =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<model unit=\"millimeter\" xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">"
        "<resources><object id=\"1\" type=\"model\"><mesh><vertices>" +
        vertices + "</vertices><triangles>" + triangles +
        "</triangles></mesh></object></resources><build><item objectid=\"1\"/></build></model>";
    murvane::zip_archive::write_archive(path, {{"3D/3dmodel.model", model, 0}});
}

inline std::string rectangle_dxf(int w = 800, int h = 500) {
    const std::string x = std::to_string(w), y = std::to_string(h);
    return "0\nSECTION\n2\nENTITIES\n0\nLWPOLYLINE\n90\n4\n70\n1\n10\n0\n20\n0\n10\n" + x + "\n20\n0\n10\n" + x +
           "\n20\n" + y + "\n10\n0\n20\n" + y + "\n0\nENDSEC\n0\nEOF\n";
}

inline std::string square_svg() {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100mm\" height=\"50mm\" viewBox=\"0 0 100 50\">"
           "<path d=\"M0 0 L100 0 L100 50 L0 50 Z\"/></svg>";
}

// The window's bridge replaced by one that runs the built worker.
inline void use_built_worker(murvane::main::MainWindow& w) {
    w.services.slicer->use_program_folder(fs::path(MURVANE_WORKER_EXE).parent_path());
}

inline QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

// Adds `files` as the Add command does when the operator picks them, and waits for the import.
inline void add_through_dialog(murvane::main::MainWindow& w, const QStringList& files) {
    w.import().seams.pick_files = [files](QWidget*, const QString&, const QString&) { return files; };
    w.import().add_files_to_project();
    wait_idle(w);
}

// Shows the window at 1600 × 950 with a 300 × 200 × 100 box written into `dir`, listed and placed.
inline void show_with_box(murvane::main::MainWindow& w, const fs::path& dir) {
    fs::create_directories(dir);
    write_box_stl(dir / "box.stl", 300, 200, 100);
    w.resize(1600, 950);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QString path = q(dir / "box.stl");
    w.document().add_file(path);
    w.document().update_models({murvane::main::document_model_at(path.toStdString())});
    gui_test::parts(w).central.viewport->set_active_model(path.toStdString());
}

}  // namespace import_test
