#pragma once
// The placement dock's transform form and the viewport kept in step: uniform scale, the size
// fields, the transform tool and the camera reset.
#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <optional>

#include "gui_base/interface_language.h"

class QStatusBar;
class QTimer;

namespace murvane::scene {
struct SceneModel;
struct ModelPlacementState;
}

namespace murvane::ui {
class PlacementDock;
}

namespace murvane::main {

class HistoryController;
class ImportController;
class ReportService;
class Viewport;

// The pause after the last placement field edit before the model moves.
inline constexpr int TRANSFORM_APPLY_DELAY_MS = 25;

// Smallest and largest scale a size edit may set.
inline constexpr double SIZE_SCALE_MIN = 0.001;
inline constexpr double SIZE_SCALE_MAX = 1000.0;

// Unscaled extent of a model: the mesh bounds, else the drawing bounds with no height.
std::optional<std::array<double, 3>> model_base_dimensions(const scene::SceneModel& model);
// The tool of a tool button id: 0 move, 1 rotate, 2 scale, anything else select.
QString transform_tool_for_id(int tool_id);

// What the transform form works with: the viewport and the placement dock it keeps in step, the
// history that records the edits, the import unit that redraws the mesh passport, the journal
// and the status bar that takes its messages.
struct TransformParts {
    QStatusBar* status_bar = nullptr;
    Viewport* viewport = nullptr;
    ui::PlacementDock* placement;
    HistoryController& history;
    ImportController& import;
    ReportService& report;
};

class TransformSync : public QObject {
    Q_OBJECT

public:
    // `language` is the window's.
    TransformSync(const TransformParts& parts, const InterfaceLanguage& language, QObject* parent = nullptr);

    // The pause after the last placement field edit before the model moves.
    QTimer* transform_update_timer = nullptr;

    // The viewport moved models (gizmo drag, context menu): the form follows, the edit is queued
    // for undo, sizes and the mesh diagnostic follow.
    void on_viewport_transform_changed();
    void update_model_transform_from_placement();
    void on_uniform_scale_toggled(bool checked);
    void sync_uniform_scale(char axis, double value);
    std::optional<std::array<double, 3>> active_model_base_dimensions() const;
    void sync_model_size_fields();
    void apply_model_size_axis(char axis);
    void set_transform_tool(int tool_id);
    void reset_transform_tool();
    void reset_camera();
    // The placement buttons and the viewport's context menu: centre or reset the active model,
    // then show its values in the form.
    void center_model_on_bed();
    void reset_model_transform();
    // The form shows the active model's record in the document.
    void refresh_placement_from_viewport();
    // The placement warnings depend on where the model stands; a failure is only journalled.
    void refresh_active_mesh_diagnostic();

    // ---- wiring ----
    // The viewport's transform change and its centre and reset commands.
    void connect_viewport();
    // The placement dock's tool, transform form, size fields and transform buttons; the
    // transform timer exists by then.
    void connect_placement_dock();

private:
    // Centring and resetting: one "batch_state" step for the active model, none when it did not move.
    void change_active_model_as_one_step(
        const std::function<scene::ModelPlacementState(scene::ModelPlacementState)>& change);

    void show_status(const QString& text);

    TransformParts parts_;
    QString language_;  // follows the interface language
};

}  // namespace murvane::main
