#pragma once
// Undo and redo of the changes made to the project's models. A step is recorded once per change;
// a continuous transform edit is merged into one pending step that is committed 250 ms after its
// last change. A step is a change of the document: recorded, it writes its after side there
// (a drag in the view when it ends); undo and redo write its sides through the document's setters
// and the scene follows the document. The unit keeps the stacks and flags; it reaches the scene's
// selection and the docks it is handed and tells the import and transform units through callbacks.
#include <QObject>
#include <QString>

class QTimer;

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "gui_base/interface_language.h"
#include "core/json_io.h"

class QDialog;
class QLabel;
class QListWidget;
class QPushButton;
class QWidget;
#include "scene/scene_state.h"

namespace murvane::ui {
class AppCommandBar;
class PlacementDock;
class ProjectFilesDock;
class SettingsDock;
}  // namespace murvane::ui

namespace murvane::main {

class HistoryController;
class ProjectDocument;
class ReportService;
class Viewport;

using scene::ModelPlacementState;
using scene::ModelTransformValues;

// One model of an "add_models" or "remove_models" step: its path, its row in the project list and
// its placement state (which carries the row's visibility).
struct HistoryModelRecord {
    std::string path;
    std::int64_t index = 0;
    std::optional<ModelPlacementState> state;
    // The uniform factor the project stores beside the axis factors; none: it follows scale_x.
    std::optional<double> scale = std::nullopt;
    friend bool operator==(const HistoryModelRecord&, const HistoryModelRecord&) = default;
    json_io::Json to_json() const;
};

// A map from model path to placement state that keeps insertion order. A model without a
// placement state maps to nothing. Two maps are equal when they hold the same keys with equal
// states, whatever the order.
struct PlacementStateMap {
    std::vector<std::pair<std::string, std::optional<ModelPlacementState>>> entries;
    void set(const std::string& path, std::optional<ModelPlacementState> state);
    const std::optional<ModelPlacementState>* find(const std::string& path) const;
    bool empty() const { return entries.empty(); }
    std::size_t size() const { return entries.size(); }
    friend bool operator==(const PlacementStateMap& a, const PlacementStateMap& b);
    json_io::Json to_json() const;
};

using OptionalPath = std::optional<std::string>;

struct TransformStep {
    std::string path;
    ModelTransformValues before{};
    ModelTransformValues after{};
    friend bool operator==(const TransformStep&, const TransformStep&) = default;
};

// "batch_state": selection_paths is set only by the multi-selection queuing; before_order and
// after_order only by automatic arrangement (both or neither).
struct BatchStateStep {
    PlacementStateMap before, after;
    OptionalPath active_before, active_after;
    std::optional<std::vector<std::string>> selection_paths;
    std::optional<std::vector<std::string>> before_order, after_order;
    friend bool operator==(const BatchStateStep&, const BatchStateStep&) = default;
};

struct AddModelsStep {
    std::vector<HistoryModelRecord> records;
    OptionalPath active_before;
    std::string active_after;
    friend bool operator==(const AddModelsStep&, const AddModelsStep&) = default;
};

struct RemoveModelsStep {
    std::vector<HistoryModelRecord> records;
    OptionalPath active_before, active_after;
    friend bool operator==(const RemoveModelsStep&, const RemoveModelsStep&) = default;
};

struct VisibilityStep {
    std::string path;
    bool before = false;
    bool after = false;
    OptionalPath active_before, active_after;
    friend bool operator==(const VisibilityStep&, const VisibilityStep&) = default;
};

// One undoable step. Never changed once it is on a stack.
struct HistoryAction {
    std::variant<TransformStep, BatchStateStep, AddModelsStep, RemoveModelsStep, VisibilityStep> step;

    // "transform", "batch_state", "add_models", "remove_models" or "visibility".
    std::string type() const;
    // The step's fields under their journal names, "type" first.
    json_io::Json to_json() const;
    // True when the step's before side equals its after side (only meaningful for the two kinds
    // that are queued: "transform" and "batch_state").
    bool unchanged() const;
    friend bool operator==(const HistoryAction&, const HistoryAction&) = default;
};

inline constexpr std::size_t HISTORY_LIMIT = 100;
inline constexpr int HISTORY_COMMIT_DELAY_MS = 250;

// Sorts paths ascending by code point (UTF-8 byte order) without duplicates.
std::vector<std::string> sorted_union_paths(const PlacementStateMap& before,
                                            const PlacementStateMap& after);

using HistoryStack = std::vector<std::shared_ptr<HistoryAction>>;

// Undo and redo: commits the pending step, takes the last step of `from`, journals `event`, and
// runs `apply` under the applying flag. On success the step goes onto `to`; on failure it goes
// back onto `from`, the buttons are refreshed and the error passes on.
void move_history_step(HistoryController& history, HistoryStack& from, HistoryStack& to, const char* event,
                       const std::function<void(const HistoryAction&)>& apply);

// What the history reaches.
struct HistoryParts {
    Viewport* viewport;
    ui::ProjectFilesDock* project_files;
    ui::SettingsDock* settings;
    ui::PlacementDock* placement;
    ui::AppCommandBar* command_bar;
    ProjectDocument& document;
    ReportService& report;
    // The import unit's current model follows the one a step activates (nothing for none).
    std::function<void(const std::optional<std::filesystem::path>&)> set_current_model;
    // The placement dock's size fields and values read again from the scene.
    std::function<void()> sync_model_size_fields;
    std::function<void()> refresh_placement_from_viewport;
    QWidget* dialog_parent = nullptr;
    // The scene shown as the document holds it (also when an edit changed nothing there).
    std::function<void()> show_document;
};

// A child of the window; its timer and connections are its own.
class HistoryController : public QObject {
    Q_OBJECT

public:
    // Builds the commit timer of the pending step. `language` is the window's.
    HistoryController(HistoryParts parts, const InterfaceLanguage& language, QObject* parent = nullptr);

    void update_history_buttons();
    // Forgets every step: stacks, the pending step (its timer stopped) and the baselines.
    void clear_history();
    void queue_transform_history(const ModelTransformValues& before,
                                 const ModelTransformValues& after);
    void queue_selected_transform_history(const PlacementStateMap& before,
                                          const PlacementStateMap& after);
    void commit_pending_history();
    // Records a finished step; ignored while a step is being applied.
    void push_history(HistoryAction action);
    void undo_last_action();
    void redo_last_action();

    // Applying (backwards for undo, forwards for redo) and the quiet model operations. A step is
    // a change of the document: its side is written through the document's setters and the scene
    // follows the document; the rest brings the selection and the docks along.
    void apply_history_action(const HistoryAction& action, bool undo);
    // Writes one side of a step into the document (the after side when it is recorded, the
    // before side on undo).
    void write_document(const HistoryAction& action, bool undo);
    void apply_history_state(const std::string& path, const ModelTransformValues& values);
    std::optional<HistoryModelRecord> snapshot_model_record(const std::string& path);
    void restore_model_record(const HistoryModelRecord& record);
    void remove_model_quiet(const std::string& path);
    void activate_model_quiet(const OptionalPath& path);

    // Commits the pending step, then shows the recorded steps in a modal dialog.
    void show_action_history();

    // The active model's path, or nothing when none or empty.
    OptionalPath active_path() const;

    // ---- the recorded placement ----
    // A model's placement as steps record it: the document's record, with the automatic bed
    // offset and whether it was placed taken from the scene (its own state, which a project does
    // not store) and the visibility of its row. None for a model the document does not list.
    std::optional<ModelPlacementState> recorded_state(const std::string& path) const;
    PlacementStateMap recorded_states(const std::vector<std::string>& paths) const;
    // The selected models in scene order (the active one alone when none is selected), as the
    // view selects them.
    std::vector<std::string> selected_paths() const;
    // The nine values of the active model's record; the view's own fields when the document
    // lists no active model.
    ModelTransformValues active_values() const;
    // Both baselines of the next transform step from the document's records of the selection.
    void rebase_on_document();
    // An edit's end: the scene shows the document's models, a stale drawing included.
    // Nothing while a drag in the view is under way: the scene draws it until it ends.
    void show_document() const;
    // Puts the scene's automatic offset of a listed model on the recorded one (nothing when the
    // state carries none).
    void place_as_recorded(const std::string& path, const std::optional<ModelPlacementState>& state);

    // True while a step is applied: what changes meanwhile records no step of its own.
    bool applying() const { return history.history_applying; }
    // Holds the applying flag for its lifetime, also when the work in between raises.
    class ApplyingScope {
    public:
        explicit ApplyingScope(HistoryController& owner) : owner_(owner) { owner_.history.history_applying = true; }
        ~ApplyingScope() { owner_.history.history_applying = false; }
        ApplyingScope(const ApplyingScope&) = delete;
        ApplyingScope& operator=(const ApplyingScope&) = delete;

    private:
        HistoryController& owner_;
    };

    // The baselines the next transform step starts from: the active model's transform and the
    // selected models' states (never an empty map: no selection has no baseline).
    const std::optional<scene::ModelTransformValues>& transform_baseline() const { return history.last_known_transform; }
    const std::optional<PlacementStateMap>& selection_baseline() const { return history.last_known_selected_states; }
    void set_transform_baseline(const std::optional<scene::ModelTransformValues>& values) {
        history.last_known_transform = values;
    }
    // An empty map leaves no baseline.
    void set_selection_baseline(PlacementStateMap states);
    void forget_baselines();

    const HistoryStack& undo_stack() const { return history.undo_stack; }

    ReportService& report() { return parts_.report; }
    const QString& language() const { return language_; }
    QWidget* dialog_parent() const { return parts_.dialog_parent; }

    // The undo and redo stacks, the pending step and its timer: this unit keeps them.
    struct History {
        std::vector<std::shared_ptr<HistoryAction>> undo_stack, redo_stack;
        std::shared_ptr<HistoryAction> pending_history;
        bool history_applying = false;
        std::optional<scene::ModelTransformValues> last_known_transform;
        std::optional<PlacementStateMap> last_known_selected_states;
        QTimer* history_timer = nullptr;
        // The undo stack's size when the document was last saved or opened; none once no undo or
        // redo can reach that state again (a new step discarded the redo steps it lay behind).
        std::optional<std::size_t> clean_index;
    } history;

private:
    // Drops the redo steps; a clean point among them becomes unreachable.
    void drop_redo_steps();
    // Keeps the undo stack within HISTORY_LIMIT; a clean point dropped with its step becomes unreachable.
    void trim_undo_steps();
    void forget_clean_point();
    // Tells the document whether the history stands at its clean point.
    void sync_clean_state();
    // The pending step's after side into the document, unless a drag in the view is under way.
    void write_queued_step();

    HistoryParts parts_;
    QString language_;  // follows the interface language
    ProjectDocument& doc_;
};

// One line describing a step for the history dialog and the problem report.
QString history_action_text(const HistoryAction& action, const QString& language);

// The history dialog as built, before it runs (tests inspect it without running it).
struct HistoryDialog {
    QDialog* dialog = nullptr;
    QLabel* hint = nullptr;
    QListWidget* list = nullptr;
    QPushButton* undo_button = nullptr;
    QPushButton* redo_button = nullptr;
    QPushButton* close_button = nullptr;
};
HistoryDialog build_history_dialog(HistoryController& history);

// The problem report's recent steps, oldest first, at most HISTORY_LIMIT: description, type and
// path of each. Commits the pending step first.
json_io::Json history_report_rows(HistoryController& history);

}  // namespace murvane::main
