#pragma once
// The window keeps its widget groups to itself; tests and benchmarks reach them here.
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

}  // namespace gui_test
