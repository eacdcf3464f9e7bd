#pragma once
// Placement commands of the main window that act on the selected models and record one undo
// step each.
#include <QStringList>

namespace murvane::main {

class MainWindow;

class PlacementController {
public:
    explicit PlacementController(MainWindow& w) : w_(w) {}

    // Flips the selected models (or the active one) along the given axes, letters "x", "y", "z"
    // in any case, and records one "batch_state" step when anything changed.
    void mirror_selected_model(const QStringList& axes);

private:
    MainWindow& w_;
};

}  // namespace murvane::main
