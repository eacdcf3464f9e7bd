#pragma once
// Automatic arrangement, copies and the arrangement summary of the main window. The outline and
// pivot of a scene model for packing are plain functions of the scene, testable without a window.
#include <QString>

#include "core/placement_geometry.h"
#include "core/placement_search.h"
#include "qt_ui/scene_state.h"

namespace murvane::main {

class MainWindow;

// The bed outline a scene model covers as the viewport shows it, or null when none can be made.
placement_geometry::Footprint model_placement_footprint(const scene::SceneState& scene,
                                                        const scene::SceneModel& model);

// The bed point the scene's placement transform turns the model about.
Point2 model_rotation_origin_xy(const scene::SceneModel& model);

// The summary line in the given interface language.
QString placement_summary_text(const QString& language, const placement_search::ArrangementSummary& summary);

}  // namespace murvane::main
