/*
 * Mirrors the selected models along the given axes and records the change as one undoable step.
 * The model states are captured before and after the viewport mirrors them; in between and
 * afterwards the panel and the remembered transforms are brought in line, and the pair of states
 * goes to the history.
 */
#include "controllers/placement_controller.h"

#include "controllers/history_controller.h"
#include "qt_ui/main_window.h"
#include "qt_ui/transform_sync.h"
#include "qt_ui/viewport.h"

namespace murvane::main {

void PlacementController::mirror_selected_model(const QStringList& axes) {
    Viewport* view = w_.central.viewport;
    if (!view) return;
    std::vector<std::string> paths = view->selected_model_paths_in_order();
    if (paths.empty() && view->active_model_path) paths.push_back(*view->active_model_path);
    if (paths.empty()) return;
    HistoryController& history = w_.history_controller();
    history.commit_pending_history();
    // Both captures run over the same path list, fixed before the mirror, so the two maps can be
    // compared; a model without a state is left out.
    const auto snapshot = [&] {
        PlacementStateMap states;
        for (const auto& path : paths)
            if (auto state = view->model_state(path)) states.set(path, std::move(state));
        return states;
    };
    const PlacementStateMap before = snapshot();
    std::vector<std::string> letters;
    for (const QString& axis : axes) letters.push_back(axis.toStdString());
    view->mirror_selected_models(letters);
    PlacementStateMap after = snapshot();
    // The field signals are held back while the panel is refilled, so no transform step queues.
    w_.transforms().refresh_placement_from_viewport();
    w_.history.last_known_transform = view->active_model_transform_values();
    if (after.empty())
        w_.history.last_known_selected_states.reset();
    else
        w_.history.last_known_selected_states = after;
    // A mirror that changed no state adds no history step.
    if (before == after) return;
    const OptionalPath active = view->active_model_path;
    BatchStateStep step;
    step.before = before;
    step.after = std::move(after);
    step.active_before = active;
    step.active_after = active;
    history.push_history(HistoryAction{std::move(step)});
}

}  // namespace murvane::main
