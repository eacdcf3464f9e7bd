#pragma once
// The window keeps its widget groups to itself; tests and benchmarks reach them here.
#include "document/project_document.h"
#include "scene/viewport.h"
#include "window/main_window.h"

namespace gui_test {

struct WindowAccess {
    struct Parts {
        decltype(murvane::main::MainWindow::central)& central;
        decltype(murvane::main::MainWindow::toolbars)& toolbars;
        decltype(murvane::main::MainWindow::left)& left;
        decltype(murvane::main::MainWindow::right)& right;
        decltype(murvane::main::MainWindow::analysis)& analysis;
        decltype(murvane::main::MainWindow::log)& log;
        decltype(murvane::main::MainWindow::status)& status;
        decltype(murvane::main::MainWindow::editor)& editor;
    };
    static Parts of(murvane::main::MainWindow& w) {
        return {w.central, w.toolbars, w.left, w.right, w.analysis, w.log, w.status, w.editor};
    }
};

// Const windows too: the groups hold widget pointers, and a test reads through them either way.
inline WindowAccess::Parts parts(const murvane::main::MainWindow& w) {
    return WindowAccess::of(const_cast<murvane::main::MainWindow&>(w));
}

// A built scene record as a model of the project: the scene keeps its geometry and the document
// lists the model (and a file row when `listed`), so the scene shows it as it shows an added one.
inline void add_scene_record(murvane::main::MainWindow& w, murvane::scene::SceneModelPtr record, bool listed = false) {
    const std::string path = record->path;
    murvane::main::DocumentModel model = murvane::main::document_model_of(*record);
    if (listed) w.document().add_file(QString::fromStdString(path), std::nullopt, record->is_visible());
    parts(w).central.viewport->kept_models[path] = std::move(record);
    w.document().update_models({model});
}

// A model file read into the scene and listed in the document with its row, as an import leaves
// it; false when the scene could not read it (its message says why).
inline bool add_model_file(murvane::main::MainWindow& w, const std::string& path) {
    auto* view = parts(w).central.viewport;
    view->add_model_file(path);
    const murvane::scene::SceneModel* model = view->find_model(path);
    if (!model) return false;
    w.document().add_file(QString::fromStdString(path));
    w.document().update_models({murvane::main::document_model_of(*model)});
    return true;
}

}  // namespace gui_test
