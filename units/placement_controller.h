#pragma once
// Automatic arrangement, copies and the arrangement summary of the main window. The outline and
// pivot of a scene model for packing are plain functions of the scene, testable without a window.
#include <QObject>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui_base/interface_language.h"
#include "core/placement_geometry.h"
#include "core/placement_search.h"
#include "core/print_sequence.h"
#include "scene/scene_state.h"

class QStatusBar;

namespace murvane::profiles {
class ProfileManager;
}
namespace murvane::ui {
class PlacementDock;
class ProfileBar;
class ProjectFilesDock;
}  // namespace murvane::ui

namespace murvane::main {

class HistoryController;
class ProjectDocument;
class ImportController;
class ReportService;
class TransformSync;
class Viewport;

// The bed outline a scene model covers as the viewport shows it, or null when none can be made.
placement_geometry::Footprint model_placement_footprint(const scene::SceneState& scene,
                                                        const scene::SceneModel& model);
// The outline it covers once placed as `placement` says; the model itself is not changed.
placement_geometry::Footprint model_placement_footprint(const scene::SceneState& scene, const scene::SceneModel& model,
                                                        const scene::ModelPlacementState& placement);

// The bed point the scene's placement transform turns the model about.
Point2 model_rotation_origin_xy(const scene::SceneModel& model);
// The same once placed as `placement` says.
Point2 model_rotation_origin_xy(const scene::SceneState& scene, const scene::SceneModel& model,
                                const scene::ModelPlacementState& placement);

// A model counts as three-dimensional when its kind, lower-cased, is not "dxf": mesh-only
// projects go to the rectangular fallback, projects with drawings to the footprint packer.
bool counts_as_three_dimensional(const scene::SceneModel& model);

enum class ArrangementRoute { footprint, rectangular_fallback };

// Route of an arrangement of the given visible models (before footprints are built).
ArrangementRoute choose_arrangement_route(const std::vector<const scene::SceneModel*>& models,
                                          const std::string& print_sequence_mode);

// The packer's print order followed by the rest of the project list in its previous order.
std::vector<std::string> arranged_print_order(const std::vector<std::string>& print_order,
                                              const std::vector<std::string>& before_order);

// The packed turn and shift added to a model state as plain sums (no wrap of the angle).
void add_packing_result(scene::ModelPlacementState& state, const placement_geometry::PlacementResult& placed);

// What the rectangular fallback works on: the models' states in and out, and the display bounds of
// each as its current state places it. The window's implementation keeps working states apart
// from the live scene, which it only asks for geometry.
class FallbackScene {
public:
    virtual ~FallbackScene() = default;
    virtual std::optional<scene::ModelPlacementState> model_state(const std::string& path) = 0;
    virtual void apply_model_state(const std::string& path, const scene::ModelPlacementState& state) = 0;
    // The display bounds of the model as its state now places it; none when the model is gone or has none.
    virtual std::optional<scene::XYBounds> display_bounds(const std::string& path) = 0;
};

struct FallbackRequest {
    std::vector<std::string> paths;  // visible models with display bounds, scene order
    double distance = 0.0;
    std::string mode;
    bool sequential = false;
    // Keeps every model its reach plus the gap off each bed edge; in sequential mode it also
    // spaces the models apart.
    print_sequence::HeadClearance head;
    bool auto_rotate = false;
    scene::BedExtents bed;
};

struct FallbackOutcome {
    std::vector<std::pair<std::string, std::optional<scene::ModelPlacementState>>> before;
    std::vector<std::string> route;  // nearest-neighbour route over the placed models
    placement_search::ArrangementSummary summary;
    std::vector<std::string> inside_paths;  // the models counted on the bed
};

// The part of the bed a model's outline may cover so that the head envelope stays on the bed: the
// head's reach on each side plus its safety gap inside every edge. Empty (minimum above maximum)
// when the head is wider than the bed.
scene::BedExtents head_clear_bed(const scene::BedExtents& bed, const print_sequence::HeadClearance& head);

// Places the models one by one by the bounds the scene computes for each trial. When anything
// fails midway the models are put back in their states from before and the error passes on.
FallbackOutcome run_rectangular_fallback(FallbackScene& scene, const FallbackRequest& request);

// Nearest-neighbour route from the start point; ties go to the smaller path text.
std::pair<std::vector<std::string>, double> nearest_neighbour_route(
    const std::map<std::string, placement_search::Centre>& centres, placement_search::Centre start);

// "<stem>_copy_<n><suffix>" in the folder with the smallest n from 1 that names no entry yet.
std::filesystem::path next_copy_path(const std::filesystem::path& folder, const std::filesystem::path& source);

// The state of one copy: the source's state moved by the group's shift, visible, under its path.
scene::ModelPlacementState copy_state(const scene::ModelPlacementState& source, const std::string& copy_path,
                                      double delta_x, double delta_y);

// The summary line in the given interface language.
QString placement_summary_text(const QString& language, const placement_search::ArrangementSummary& summary);

// What arrangement and copies work with: the scene, the placement dock (mode, distance, sequence,
// summary), the project list whose order follows, the profile library for the head envelope of
// the document's printer, the history, transform form and import units, the journal, the status bar and
// error box, and the data folder the copies go to.
struct PlacementParts {
    QStatusBar* status_bar = nullptr;
    Viewport* viewport = nullptr;
    ui::PlacementDock* placement = nullptr;
    ui::ProjectFilesDock* project_files = nullptr;
    ui::ProfileBar* profile_bar = nullptr;
    const profiles::ProfileManager* manager = nullptr;
    HistoryController& history;
    TransformSync& transforms;
    ImportController& import;
    ReportService& report;
    std::function<void(const QString& title, const QString& text)> show_error;
    const std::filesystem::path& user_data_root;
    // The project's rows (list order) live here; the list shows them.
    ProjectDocument& document;
};

// The window's placement unit. Keeps no state of its own: everything it touches belongs to the
// scene, the docks and the history.
class PlacementController : public QObject {
    Q_OBJECT

public:
    // `language` is the window's.
    PlacementController(const PlacementParts& parts, const InterfaceLanguage& language, QObject* parent = nullptr)
        : QObject(parent), parts_(parts) {
        language.keep_copy(language_, this);
    }

signals:
    // An arrangement put its order into the placement dock, which says nothing of it.
    void print_order_set();

public:

    // Flips the selected models (or the active one) along the given axes, letters "x", "y", "z"
    // in any case, and records one "batch_state" step when anything changed.
    void mirror_selected_model(const QStringList& axes);

    // Arranges the document's visible models: the footprint packer for small drawing projects,
    // else the rectangular fallback. The new placements are worked out on the document's records
    // (the scene lends geometry only) and written in one "batch_state" step with both orders when
    // anything moved; the scene follows the document.
    void auto_arrange_models(double distance, const QString& mode);

    // Copies the selection as one block count - 1 times into free bed space, one "add_models"
    // step for every copy made; a copy failing midway keeps that step and shows the error.
    void copy_selected_model(int count);

    // The print-head envelope of the document's printer, the one the slice uses.
    print_sequence::HeadClearance active_head_clearance();

    // Shows the summary line in the placement dock and, for 10 s, in the status bar.
    void update_placement_summary(const placement_search::ArrangementSummary& summary);

    // The placement dock's copy, mirror and arrangement requests.
    void connect_dock_requests();

private:
    void show_error(const QString& title, const QString& text) const;
    void show_status(const QString& text, int timeout_ms = 0) const;

    PlacementParts parts_;
    QString language_;  // follows the interface language
};

}  // namespace murvane::main
