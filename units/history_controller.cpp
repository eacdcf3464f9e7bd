/*
 * Keeps the operator's changes to models as undo and redo steps and writes them to the project
 * document. Small moves are gathered in one pending step, which a timer, a save, an undo or a
 * different change commits to the undo stack. Whole changes such as adding or removing models are
 * pushed at once. Undo and redo take a step from one stack, write its before or after side to the
 * document, bring the scene and panels in line, then put it on the other stack. A clean index
 * remembers the stack height at the last save, so each stack change must end with a sync of it.
 */
#include "units/history_controller.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "document/project_document.h"
#include "gui_base/i18n.h"
#include "gui_base/qt_support.h"
#include "gui_base/qt_text.h"
#include "scene/viewport.h"
#include "units/report_service.h"
#include "ui/project_files_dock.h"
#include "ui/right_panel.h"
#include "ui/settings_dock.h"
#include "ui/toolbars.h"

namespace murvane::main {

namespace fs = std::filesystem;
using json_io::Json;

namespace {

// A missing path becomes an explicit null, so the key is still present in the logged step.
Json optional_text(const OptionalPath& p) { return p ? Json(*p) : Json(nullptr); }

Json transform_json(const ModelTransformValues& v) {
    Json out = Json::array();
    for (double x : v) out.push_back(x);
    return out;
}

Json paths_json(const std::vector<std::string>& paths) {
    Json out = Json::array();
    for (const auto& p : paths) out.push_back(p);
    return out;
}

Json records_json(const std::vector<HistoryModelRecord>& records) {
    Json out = Json::array();
    for (const auto& r : records) out.push_back(r.to_json());
    return out;
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// The record's scale is left out of this form, so a record cannot be fully rebuilt from the log.
Json HistoryModelRecord::to_json() const {
    Json out = Json::object();
    out["path"] = path;
    out["index"] = index;
    out["state"] = state ? state->to_json() : Json(nullptr);
    return out;
}

// Replaces the value of a known path in place or appends a new one. This keeps each path to one
// entry in first-seen order, which the comparison below relies on.
void PlacementStateMap::set(const std::string& path, std::optional<ModelPlacementState> state) {
    for (auto& [key, value] : entries) {
        if (key == path) {
            value = std::move(state);
            return;
        }
    }
    entries.emplace_back(path, std::move(state));
}

// Two kinds of absence are told apart: a null pointer means the path has no entry, while a pointer
// to an empty optional means it was recorded without a state. The pointer refers into the entries,
// so use it before the map is changed.
const std::optional<ModelPlacementState>* PlacementStateMap::find(const std::string& path) const {
    for (const auto& [key, value] : entries)
        if (key == path) return &value;
    return nullptr;
}

// Order does not matter: {a, b} equals {b, a}. Because paths are unique, equal sizes and a match
// for each entry of one side are enough, and the reverse check is not needed.
bool operator==(const PlacementStateMap& a, const PlacementStateMap& b) {
    if (a.entries.size() != b.entries.size()) return false;
    for (const auto& [key, value] : a.entries) {
        const auto* other = b.find(key);
        if (!other || *other != value) return false;
    }
    return true;
}

Json PlacementStateMap::to_json() const {
    Json out = Json::object();
    for (const auto& [key, value] : entries) out[key] = value ? value->to_json() : Json(nullptr);
    return out;
}

// The names are picked by the variant's index, so they must stay in the order of its alternatives.
// A new step kind needs its name at the same position here, or the lookup is wrong or runs past
// the table.
std::string HistoryAction::type() const {
    static constexpr const char* kNames[] = {"transform", "batch_state", "add_models", "remove_models", "visibility"};
    return kNames[step.index()];
}

Json HistoryAction::to_json() const {
    Json out = Json::object();
    out["type"] = type();
    if (const auto* transform = std::get_if<TransformStep>(&step)) {
        out["path"] = transform->path;
        out["before"] = transform_json(transform->before);
        out["after"] = transform_json(transform->after);
    } else if (const auto* batch = std::get_if<BatchStateStep>(&step)) {
        out["before"] = batch->before.to_json();
        out["after"] = batch->after.to_json();
        // Arrangement writes its orders between the maps and the active paths; the queued
        // multi-selection step writes its paths last.
        if (batch->before_order) out["before_order"] = paths_json(*batch->before_order);
        if (batch->after_order) out["after_order"] = paths_json(*batch->after_order);
        out["active_before"] = optional_text(batch->active_before);
        out["active_after"] = optional_text(batch->active_after);
        if (batch->selection_paths) out["selection_paths"] = paths_json(*batch->selection_paths);
    } else if (const auto* added = std::get_if<AddModelsStep>(&step)) {
        out["records"] = records_json(added->records);
        out["active_before"] = optional_text(added->active_before);
        out["active_after"] = added->active_after;
    } else if (const auto* removed = std::get_if<RemoveModelsStep>(&step)) {
        out["records"] = records_json(removed->records);
        out["active_before"] = optional_text(removed->active_before);
        out["active_after"] = optional_text(removed->active_after);
    } else if (const auto* shown = std::get_if<VisibilityStep>(&step)) {
        out["path"] = shown->path;
        out["before"] = shown->before;
        out["after"] = shown->after;
        out["active_before"] = optional_text(shown->active_before);
        out["active_after"] = optional_text(shown->active_after);
    }
    return out;
}

// Asked of the pending step, which is either one model's transform or a batch over the selection.
// A batch compares its states alone, not its orders, and queued batches carry no orders. Adding
// and removing models counts as a change in every case.
bool HistoryAction::unchanged() const {
    if (const auto* s = std::get_if<TransformStep>(&step)) return s->before == s->after;
    if (const auto* s = std::get_if<BatchStateStep>(&step)) return s->before == s->after;
    if (const auto* s = std::get_if<VisibilityStep>(&step)) return s->before == s->after;
    return false;
}

// The result has no duplicates and does not depend on selection order, so it can serve as the key
// that tells whether two batch changes concern the same models.
std::vector<std::string> sorted_union_paths(const PlacementStateMap& before, const PlacementStateMap& after) {
    // std::string compares bytes, and UTF-8 byte order is code-point order.
    std::set<std::string> paths;
    for (const auto& e : before.entries) paths.insert(e.first);
    for (const auto& e : after.entries) paths.insert(e.first);
    return {paths.begin(), paths.end()};
}

// ---------------------------------------------------------------- stacks

HistoryController::HistoryController(HistoryParts parts, const InterfaceLanguage& language, QObject* parent)
    : QObject(parent), parts_(std::move(parts)), doc_(parts_.document) {
    language.keep_copy(language_, this);
    history.history_timer = new QTimer(this);
    // Single shot, and started again by each queued change, so the delay runs from the last change
    // and a steady series of moves becomes one step.
    history.history_timer->setSingleShot(true);
    history.history_timer->setInterval(HISTORY_COMMIT_DELAY_MS);
    QObject::connect(history.history_timer, &QTimer::timeout, this,
                     qt_support::guarded("commit_pending_history", [this] { commit_pending_history(); }));
    // A new project starts with no steps.
    QObject::connect(&doc_, &ProjectDocument::cleared, this, qt_support::guarded("history_new_project", [this] {
                         clear_history();
                         update_history_buttons();
                     }));
    // What was saved includes the step still pending.
    QObject::connect(&doc_, &ProjectDocument::saved, this, qt_support::guarded("history_clean_point", [this] {
                         commit_pending_history();
                         // The height is taken after the commit. With two committed steps and a
                         // real pending one, the saved state is at height 3, not 2.
                         history.clean_index = history.undo_stack.size();
                         sync_clean_state();
                     }));
}

// Once a project has been saved or opened, no stack position counts as clean after this until the
// next save sets a new index.
void HistoryController::forget_clean_point() {
    history.clean_index.reset();
    sync_clean_state();
}

// Compares the current position with the saved one. Saved at height 3, an undo gives 2 and is not
// clean, a redo gives 3 and is clean again, and a real pending step on top counts as 4.
void HistoryController::sync_clean_state() {
    const auto& h = history;
    // A pending step that ends where it began is dropped when committed: it moves nothing.
    const std::size_t position = h.undo_stack.size() + (h.pending_history && !h.pending_history->unchanged() ? 1 : 0);
    // Nothing saved or opened yet: the document alone decides.
    if (!doc_.saved_revision()) {
        doc_.set_history_clean(true);
        return;
    }
    doc_.set_history_clean(h.clean_index && *h.clean_index == position);
}

// Must run while the undo stack still has its height from before the new step. Saved at height 4
// and undone to 3, the saved state lies among the redo steps and is lost with them. If the index
// stayed at 4, the next new step would reach height 4 and pass for the saved state.
void HistoryController::drop_redo_steps() {
    auto& h = history;
    if (!h.redo_stack.empty() && h.clean_index && *h.clean_index > h.undo_stack.size()) forget_clean_point();
    h.redo_stack.clear();
}

// Dropping the oldest step moves all positions down by one. A clean index of 2 becomes 1, while an
// index of 0 means the state before the dropped step, which undo can no longer reach, so it is
// forgotten.
void HistoryController::trim_undo_steps() {
    auto& h = history;
    while (h.undo_stack.size() > HISTORY_LIMIT) {
        h.undo_stack.erase(h.undo_stack.begin());
        if (h.clean_index && *h.clean_index == 0) forget_clean_point();
        else if (h.clean_index) --*h.clean_index;
    }
}

// An empty map is stored as no baseline, so a set baseline has at least one model in it.
void HistoryController::set_selection_baseline(PlacementStateMap states) {
    if (states.empty()) history.last_known_selected_states.reset();
    else history.last_known_selected_states = std::move(states);
}

void HistoryController::forget_baselines() {
    history.last_known_transform.reset();
    history.last_known_selected_states.reset();
}

// No view, no active model and an empty path all come back as no path, so callers test one
// condition.
OptionalPath HistoryController::active_path() const {
    Viewport* view = parts_.viewport;
    if (!view || !view->active_model_path || view->active_model_path->empty()) return std::nullopt;
    return view->active_model_path;
}

// Starts from the document's placement and overlays what the scene knows better, the offset and
// whether it was placed automatically. A model the document does not list has no state, even if
// the scene shows it.
std::optional<ModelPlacementState> HistoryController::recorded_state(const std::string& path) const {
    const DocumentModel* listed = doc_.model(path);
    if (!listed) return std::nullopt;
    ModelPlacementState state = listed->placement;
    state.path = path;
    const scene::SceneModel* shown = parts_.viewport ? parts_.viewport->find_model(path) : nullptr;
    if (shown) {
        state.offset = shown->offset;
        state.auto_placed = shown->auto_placed.value_or(true);
    }
    // The file row decides visibility first, then the scene, and a model known to neither counts
    // as visible.
    if (const DocumentFile* row = doc_.file(qs(path)))
        state.visible = row->visible;
    else
        state.visible = shown ? shown->is_visible() : true;
    return state;
}

PlacementStateMap HistoryController::recorded_states(const std::vector<std::string>& paths) const {
    PlacementStateMap states;
    for (const std::string& path : paths)
        if (auto state = recorded_state(path)) states.set(path, std::move(state));
    return states;
}

// Keeps the selection order while skipping empty paths and repeats.
std::vector<std::string> HistoryController::selected_paths() const {
    std::vector<std::string> paths;
    if (const Viewport* view = parts_.viewport)
        for (const std::string& path : view->selected_model_paths_in_order())
            if (!path.empty() && std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
    return paths;
}

// The document's values come first, since they are what a step is written to. The view's values
// serve a model that is not listed, and without a view the neutral set of six zeros and three ones
// is used.
ModelTransformValues HistoryController::active_values() const {
    const Viewport* view = parts_.viewport;
    if (const OptionalPath path = active_path())
        if (const DocumentModel* listed = doc_.model(*path)) return scene::transform_values_of(listed->placement);
    return view ? view->active_model_transform_values() : ModelTransformValues{0, 0, 0, 0, 0, 0, 1, 1, 1};
}

// Takes the document as the new starting point for later changes, so that what was just applied is
// not measured again as a change by the operator.
void HistoryController::rebase_on_document() {
    history.last_known_transform = active_values();
    set_selection_baseline(recorded_states(selected_paths()));
}

// During a drag the scene is ahead of the document, so showing the document then would pull the
// model back.
void HistoryController::show_document() const {
    if (const Viewport* view = parts_.viewport; view && view->gizmo_drag_mode) return;
    if (parts_.show_document) parts_.show_document();
}

// The pending step is dropped, not committed. The buttons and the clean state are not updated
// here, so the caller has to call update_history_buttons afterwards, as the new-project handler
// does.
void HistoryController::clear_history() {
    if (history.history_timer) history.history_timer->stop();
    history.pending_history.reset();
    history.undo_stack.clear();
    history.redo_stack.clear();
    history.last_known_transform.reset();
    history.last_known_selected_states.reset();
    history.clean_index.reset();
}

void HistoryController::update_history_buttons() {
    // Every change of the stacks ends here.
    sync_clean_state();
    ui::AppCommandBar* bar = parts_.command_bar;
    if (!bar) return;
    const auto& h = history;
    // A pending step enables undo before it reaches the stack, because undo commits it first.
    if (bar->undo_button) bar->undo_button->setEnabled(!h.undo_stack.empty() || h.pending_history);
    if (bar->redo_button) bar->redo_button->setEnabled(!h.redo_stack.empty());
}

namespace {
void restart_timer(QTimer* timer) {
    if (timer) timer->start(HISTORY_COMMIT_DELAY_MS);
}
}  // namespace

// Joins successive changes of one model. A change from A to B followed by B to C keeps the first
// before and takes the last after, giving a single step from A to C. Another model or another kind
// of step commits the pending one first.
void HistoryController::queue_transform_history(const ModelTransformValues& before,
                                                const ModelTransformValues& after) {
    auto& h = history;
    // Applying a step changes the scene and the form, and changes reported back while the flag is
    // set must not be recorded as new steps.
    if (h.history_applying) return;
    const OptionalPath path = active_path();
    if (!path) return;
    // The end of a drag reports what its last move did: the pending step lands in the document.
    if (before == after) return write_queued_step();
    auto* pending = h.pending_history ? std::get_if<TransformStep>(&h.pending_history->step) : nullptr;
    if (pending && pending->path == *path) {
        pending->after = after;
    } else {
        commit_pending_history();
        h.pending_history = std::make_shared<HistoryAction>(HistoryAction{TransformStep{*path, before, after}});
    }
    restart_timer(h.history_timer);
    // A new change starts a new branch, so the undone steps can no longer be redone. The pending
    // step is not on the undo stack yet, so the height is still the one this check needs.
    drop_redo_steps();
    write_queued_step();
    update_history_buttons();
}

// The batch form of the joining above: it continues the pending step when that step covers exactly
// the same paths. The first before states and the first active model are kept, and the after side
// is replaced.
void HistoryController::queue_selected_transform_history(const PlacementStateMap& before,
                                                         const PlacementStateMap& after) {
    auto& h = history;
    if (h.history_applying || before.empty()) return;
    if (before == after) return write_queued_step();
    std::vector<std::string> paths = sorted_union_paths(before, after);
    const OptionalPath active = active_path();
    auto* pending = h.pending_history ? std::get_if<BatchStateStep>(&h.pending_history->step) : nullptr;
    // A batch without selection paths does not match, so a change of the selection is not merged
    // into a batch of another origin.
    if (pending && pending->selection_paths && *pending->selection_paths == paths) {
        pending->after = after;
        pending->active_after = active;
    } else {
        commit_pending_history();
        BatchStateStep step;
        step.before = before;
        step.after = after;
        step.active_before = active;
        step.active_after = active;
        step.selection_paths = std::move(paths);
        h.pending_history = std::make_shared<HistoryAction>(HistoryAction{std::move(step)});
    }
    restart_timer(h.history_timer);
    drop_redo_steps();
    write_queued_step();
    update_history_buttons();
}

// Writes the after side but leaves the step pending, so later changes can still extend it and each
// write replaces the previous values.
void HistoryController::write_queued_step() {
    // A drag in the view lands in the document when it ends; meanwhile the scene draws it.
    if (const Viewport* view = parts_.viewport; view && view->gizmo_drag_mode) return;
    if (history.pending_history) write_document(*history.pending_history, false);
}

// Does nothing without a pending step, so it can be called before any stack operation, and a timer
// that fires after an early commit has no effect.
void HistoryController::commit_pending_history() {
    auto& h = history;
    if (!h.pending_history) return;
    // The step is taken out before anything else happens, so a nested call finds nothing pending
    // and cannot push it twice.
    std::shared_ptr<HistoryAction> action = std::move(h.pending_history);
    h.pending_history.reset();
    // A change that returned to its start leaves no step. Its values are already in the document
    // through the queued writes, so nothing has to be taken back.
    if (!action->unchanged()) {
        h.undo_stack.push_back(action);
        parts_.report.log_event("HISTORY_COMMIT", Json{{"action", action->to_json()}});
        trim_undo_steps();
    }
    update_history_buttons();
}

// Records a complete change as its own step, without joining or delay. The pending step goes onto
// the stack first, so undo takes the two back in reverse order of their happening.
void HistoryController::push_history(HistoryAction action) {
    auto& h = history;
    if (h.history_applying) return;
    commit_pending_history();
    // The redo steps go before the stack grows: a clean point among them lies above the new step.
    drop_redo_steps();
    auto shared = std::make_shared<HistoryAction>(std::move(action));
    // Written before the step is stacked, so an exception from the document leaves no step for a
    // change that did not go through.
    write_document(*shared, false);
    h.undo_stack.push_back(shared);
    parts_.report.log_event("HISTORY_PUSH", Json{{"action", shared->to_json()}});
    trim_undo_steps();
    update_history_buttons();
}

// Shared by undo and redo, which differ in the direction of the stacks and in the side they apply.
// The step sits on neither stack while it is applied and reaches the target after success.
void move_history_step(HistoryController& history, HistoryStack& from, HistoryStack& to, const char* event,
                       const std::function<void(const HistoryAction&)>& apply) {
    // An undo right after a move must take back that move, so the pending step has to be on the
    // stack before its top is read.
    history.commit_pending_history();
    if (from.empty()) return;
    std::shared_ptr<HistoryAction> action = from.back();
    from.pop_back();
    history.report().log_event(event, Json{{"action", action->to_json()}});
    try {
        const HistoryController::ApplyingScope applying(history);
        apply(*action);
    } catch (...) {
        // Back where it came from, so the operator can try again; the error goes on to the guard.
        from.push_back(std::move(action));
        history.update_history_buttons();
        throw;
    }
    to.push_back(std::move(action));
    history.update_history_buttons();
}

void HistoryController::undo_last_action() {
    move_history_step(*this, history.undo_stack, history.redo_stack, "UNDO",
              [this](const HistoryAction& a) { apply_history_action(a, true); });
}

void HistoryController::redo_last_action() {
    move_history_step(*this, history.redo_stack, history.undo_stack, "REDO",
              [this](const HistoryAction& a) { apply_history_action(a, false); });
}

// ---------------------------------------------------------------- applying

namespace {

// The document's record of a listed path, or a new one for a path it does not list.
DocumentModel listed_or_new(const ProjectDocument& doc, const std::string& path) {
    if (const DocumentModel* listed = doc.model(path)) return *listed;
    return document_model_at(path);
}

}  // namespace

// Brings the document to one side of a step: the before side for undo, the after side otherwise.
// It leaves the stacks alone, which lets queued, pushed and replayed steps share it. Models that
// are no longer listed are skipped in transforms and batches.
void HistoryController::write_document(const HistoryAction& action, bool undo) {
    if (const auto* transform = std::get_if<TransformStep>(&action.step)) {
        if (const DocumentModel* listed = doc_.model(transform->path)) {
            const ModelTransformValues& values = undo ? transform->before : transform->after;
            doc_.set_model(with_placement(*listed, scene::with_exact_transform_values(listed->placement, values)));
        }
    } else if (const auto* batch = std::get_if<BatchStateStep>(&action.step)) {
        const PlacementStateMap& states = undo ? batch->before : batch->after;
        std::vector<DocumentModel> records;
        for (const auto& [path, state] : states.entries) {
            const DocumentModel* listed = doc_.model(path);
            if (!listed) continue;
            // An entry without a state is applied as a default placement, and a state without a
            // visibility counts as visible.
            const ModelPlacementState applied = state.value_or(ModelPlacementState{});
            records.push_back(with_placement(*listed, applied));
            doc_.set_file_visible(qs(path), applied.visible.value_or(true));
        }
        // The models go in as one update after the loop, and the order follows once their records
        // are in place. Models and file rows are ordered separately, so both lists need the same
        // order.
        doc_.update_models(records);
        const auto& order = undo ? batch->before_order : batch->after_order;
        if (order && !order->empty()) {
            doc_.reorder_models(*order);
            QStringList paths;
            for (const auto& p : *order) paths << qs(p);
            doc_.reorder_files(paths);
        }
    } else if (std::holds_alternative<AddModelsStep>(action.step) ||
               std::holds_alternative<RemoveModelsStep>(action.step)) {
        const bool adding = std::holds_alternative<AddModelsStep>(action.step);
        // A copy, because the sorting below must not change the order stored in the step.
        std::vector<HistoryModelRecord> records =
            adding ? std::get<AddModelsStep>(action.step).records : std::get<RemoveModelsStep>(action.step).records;
        // Redoing an add and undoing a removal both bring models back, and the other two cases
        // take them away. With adding true and undo false the values differ, so the models are
        // restored; with both true they are removed.
        if (adding != undo) {
            // Rows go in from the lowest index up, so each recorded index fits the list at that
            // moment. With A and C left, B at 1 and D at 3 give A, B, C, D; putting D in first
            // would aim at a row that does not exist yet.
            std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
            std::vector<DocumentModel> restored;
            for (const HistoryModelRecord& r : records) {
                std::error_code ec;
                // A file deleted from disk since the step was recorded is skipped, and the
                // remaining records are still restored.
                if (r.path.empty() || !fs::exists(fs::path(r.path), ec)) continue;
                const ModelPlacementState state = r.state.value_or(ModelPlacementState{});
                const bool visible = state.visible.value_or(true);
                doc_.add_file(qs(r.path), static_cast<int>(std::clamp<std::int64_t>(r.index, 0, INT32_MAX)), visible);
                doc_.set_file_visible(qs(r.path), visible);
                DocumentModel record = with_placement(listed_or_new(doc_, r.path), state);
                // A record without its own scale takes the horizontal one of its state.
                record.scale = r.scale.value_or(state.scale_x);
                restored.push_back(std::move(record));
            }
            doc_.update_models(restored);
            // A file the scene can no longer read keeps its row and lists no model, as an add leaves it.
            if (const Viewport* view = parts_.viewport) {
                std::vector<std::string> unread;
                for (const DocumentModel& record : restored)
                    if (!view->has_model(record.path)) unread.push_back(record.path);
                if (!unread.empty()) doc_.update_models({}, unread);
            }
        } else {
            // The file rows go one by one, the model records together in a single update.
            std::vector<std::string> gone;
            for (const HistoryModelRecord& r : records) {
                doc_.remove_file(qs(r.path));
                gone.push_back(r.path);
            }
            doc_.update_models({}, gone);
        }
    } else if (const auto* shown = std::get_if<VisibilityStep>(&action.step)) {
        doc_.set_file_visible(qs(shown->path), undo ? shown->before : shown->after);
    }
}

// Puts the model on its recorded offset, and does nothing if the document or the scene lacks the
// model or no offset was recorded.
void HistoryController::place_as_recorded(const std::string& path, const std::optional<ModelPlacementState>& state) {
    Viewport* view = parts_.viewport;
    if (!view || !doc_.model(path) || !state || !state->offset || !view->has_model(path)) return;
    const scene::SceneModel* shown = view->find_model(path);
    // A model already in place is left alone. The scene's flag is optional, and an unset one
    // equals neither value, so such a model is set again.
    if (shown->offset.x == state->offset->x && shown->offset.y == state->offset->y &&
        shown->auto_placed == std::optional<bool>(state->auto_placed))
        return;
    view->set_model_offset(path, *state->offset, state->auto_placed);
}

// The order matters: the document first, so that the models exist, then the scene offsets, then
// the active model, because activation reads the placement and the baselines from the result.
void HistoryController::apply_history_action(const HistoryAction& action, bool undo) {
    write_document(action, undo);
    // The automatic bed offset is the scene's (a project does not store it): a step that recorded
    // one puts the model back on that spot.
    if (const auto* batch = std::get_if<BatchStateStep>(&action.step))
        for (const auto& [path, state] : (undo ? batch->before : batch->after).entries) place_as_recorded(path, state);
    if (const auto* added = std::get_if<AddModelsStep>(&action.step); added && !undo)
        for (const HistoryModelRecord& r : added->records) place_as_recorded(r.path, r.state);
    if (const auto* removed = std::get_if<RemoveModelsStep>(&action.step); removed && undo)
        for (const HistoryModelRecord& r : removed->records) place_as_recorded(r.path, r.state);
    if (const auto* transform = std::get_if<TransformStep>(&action.step)) {
        apply_history_state(transform->path, undo ? transform->before : transform->after);
    } else if (const auto* batch = std::get_if<BatchStateStep>(&action.step)) {
        activate_model_quiet(undo ? batch->active_before : batch->active_after);
    } else if (const auto* added = std::get_if<AddModelsStep>(&action.step)) {
        activate_model_quiet(undo ? added->active_before : OptionalPath(added->active_after));
    } else if (const auto* removed = std::get_if<RemoveModelsStep>(&action.step)) {
        activate_model_quiet(undo ? removed->active_before : removed->active_after);
    } else if (const auto* shown = std::get_if<VisibilityStep>(&action.step)) {
        activate_model_quiet(undo ? shown->active_before : shown->active_after);
    }
}

// Selects the model of an applied transform and fills the panels with its values. If the scene
// lacks the model, the selection and the form stay as they are.
void HistoryController::apply_history_state(const std::string& path, const ModelTransformValues& step_values) {
    Viewport* view = parts_.viewport;
    if (!view || !view->has_model(path)) return;
    // The form shows the record the step wrote.
    const DocumentModel* listed = doc_.model(path);
    const ModelTransformValues v = listed ? scene::transform_values_of(listed->placement) : step_values;
    view->select_model(path);
    // Listed rows only: the list shows the document's rows.
    if (auto* list = parts_.project_files; list && doc_.file(qs(path))) list->add_file(qs(path), true);
    parts_.set_current_model(fs::path(path));
    if (auto* settings = parts_.settings) settings->set_file(qs(path));
    if (auto* dock = parts_.placement) {
        dock->setEnabled(true);
        dock->set_model_selected(true);
        dock->set_model_type(qs(path));
        dock->set_transform_values(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
    }
    // The next change in the form is measured from the restored values, not from those before the
    // undo.
    history.last_known_transform = v;
    // The size fields are derived from the scale: they follow the restored one.
    parts_.sync_model_size_fields();
}

std::optional<HistoryModelRecord> HistoryController::snapshot_model_record(const std::string& path) {
    // The list's eye button decides the recorded visibility.
    std::optional<ModelPlacementState> state = recorded_state(path);
    if (!state) return std::nullopt;
    HistoryModelRecord record;
    record.path = path;
    // A model without a file row is recorded at the end of the list, so restoring it later appends
    // it.
    const int row = static_cast<int>(doc_.file_paths().indexOf(qs(path)));
    record.index = row >= 0 ? row : doc_.file_count();
    // The record exists at this point, since recorded_state gives a value for listed models alone.
    record.scale = doc_.model(path)->scale;
    record.state = std::move(state);
    return record;
}

// Uses the add step purely as a carrier for the write: nothing is stacked, so undo does not know
// of it.
void HistoryController::restore_model_record(const HistoryModelRecord& record) {
    write_document(HistoryAction{AddModelsStep{{record}, std::nullopt, record.path}}, false);
}

// Removal reads the path alone, so the index of 0 and the empty state have no effect.
void HistoryController::remove_model_quiet(const std::string& path) {
    write_document(HistoryAction{RemoveModelsStep{{HistoryModelRecord{path, 0, std::nullopt, std::nullopt}}, std::nullopt, std::nullopt}},
                   false);
}

// Makes the requested model active in the scene, the list and the panels without recording a step.
// If it is not in the scene, the last file of the list takes its place, and if that is not there
// either, the selection is cleared.
void HistoryController::activate_model_quiet(const OptionalPath& requested) {
    Viewport* view = parts_.viewport;
    ui::ProjectFilesDock* list = parts_.project_files;
    const std::string path = requested.value_or(std::string());
    if (view && !path.empty() && view->has_model(path)) {
        view->select_model(path);
        if (list) {
            const int row = static_cast<int>(doc_.file_paths().indexOf(qs(path)));
            list->show_current_row(row);
            list->refresh_row_styles();
        }
        parts_.set_current_model(fs::path(path));
        if (auto* settings = parts_.settings) settings->set_file(qs(path));
        if (auto* dock = parts_.placement) {
            dock->set_model_selected(true);
            dock->set_model_type(qs(path));
        }
        parts_.refresh_placement_from_viewport();
        // Comes last, so the baselines describe the model that is now active.
        rebase_on_document();
        return;
    }
    if (doc_.file_count() > 0) {
        const std::string last = doc_.files().back().path.toStdString();
        if (!last.empty() && view && view->has_model(last)) {
            // Goes one level deep at most, because this path was just found in the scene and takes
            // the first branch.
            activate_model_quiet(last);
            return;
        }
    }
    if (view) view->clear_active_model(false);
    if (list) {
        list->clear_selection();
    }
    parts_.set_current_model(std::nullopt);
    if (auto* settings = parts_.settings) settings->set_file(QString());
    if (auto* dock = parts_.placement) dock->set_model_selected(false);
    // With nothing active, an old baseline would belong to another model, so both are dropped.
    history.last_known_transform.reset();
    history.last_known_selected_states.reset();
}

// ---------------------------------------------------------------- texts and dialog

QString history_action_text(const HistoryAction& action, const QString& language) {
    const std::string kind = action.type();
    static const std::pair<const char*, const char*> kKeys[] = {{"transform", "history_transform"},
                                                                {"add_models", "history_add"},
                                                                {"remove_models", "history_remove"},
                                                                {"batch_state", "history_batch"},
                                                                {"visibility", "history_visibility"}};
    // A kind without an entry in the table keeps its internal name as its text.
    QString text = qs(kind);
    for (const auto& [name, key] : kKeys)
        if (kind == name) text = i18n::t(language, QString::fromUtf8(key));
    // Steps on one model get its file name appended and steps on several get their count. A
    // transform of parts/cube.stl ends in "cube.stl", an add of three models ends in a bracketed
    // text with 3, and a batch shows its kind alone.
    std::string path;
    const std::vector<HistoryModelRecord>* records = nullptr;
    if (const auto* s = std::get_if<TransformStep>(&action.step)) path = s->path;
    if (const auto* s = std::get_if<VisibilityStep>(&action.step)) path = s->path;
    if (const auto* s = std::get_if<AddModelsStep>(&action.step)) records = &s->records;
    if (const auto* s = std::get_if<RemoveModelsStep>(&action.step)) records = &s->records;
    if (!path.empty()) {
        text += QStringLiteral(" \u2014 ") + qs(fs::path(path).filename().string());
    } else if (records && !records->empty()) {
        QString count = i18n::t(language, QStringLiteral("history_count"));
        count.replace(QStringLiteral("{count}"), QString::fromStdString(std::to_string(records->size())));
        text += QStringLiteral(" (") + count + QStringLiteral(")");
    }
    return text;
}

// Builds the dialog without running it. It reads the stacks as they are, so a pending step has to
// be committed before the call. The handlers keep a reference to the history, which must outlive
// the dialog.
HistoryDialog build_history_dialog(HistoryController& history) {
    const QString lang = history.language().isEmpty() ? QStringLiteral("ru") : history.language();
    HistoryDialog d;
    d.dialog = new QDialog(history.dialog_parent());
    d.dialog->setWindowTitle(i18n::t(lang, QStringLiteral("history_title")));
    d.dialog->resize(560, 420);
    auto* layout = new QVBoxLayout(d.dialog);
    d.hint = new QLabel(i18n::t(lang, QStringLiteral("history_hint")), d.dialog);
    d.hint->setWordWrap(true);
    layout->addWidget(d.hint);
    d.list = new QListWidget(d.dialog);
    layout->addWidget(d.list);
    const auto& undo = history.history.undo_stack;
    if (undo.empty()) {
        auto* item = new QListWidgetItem(i18n::t(lang, QStringLiteral("history_empty")));
        item->setFlags(Qt::NoItemFlags);
        d.list->addItem(item);
    } else {
        // Walks the stack from its top, so number 1 is the newest step and the one the undo button
        // takes back.
        int number = 1;
        for (auto it = undo.rbegin(); it != undo.rend(); ++it, ++number)
            d.list->addItem(QString::fromStdString(std::to_string(number)) + QStringLiteral(". ") +
                            history_action_text(**it, lang));
    }
    auto* row = new QHBoxLayout();
    d.undo_button = new QPushButton(i18n::t(lang, QStringLiteral("undo_last")), d.dialog);
    d.redo_button = new QPushButton(i18n::t(lang, QStringLiteral("redo")), d.dialog);
    d.close_button = new QPushButton(i18n::t(lang, QStringLiteral("close")), d.dialog);
    d.undo_button->setEnabled(!undo.empty());
    d.redo_button->setEnabled(!history.history.redo_stack.empty());
    row->addWidget(d.undo_button);
    row->addWidget(d.redo_button);
    row->addStretch(1);
    row->addWidget(d.close_button);
    layout->addLayout(row);
    QDialog* dialog = d.dialog;
    // An error of undo or redo passes on before the dialog is accepted, so it stays open.
    QObject::connect(d.undo_button, &QPushButton::clicked, dialog, qt_support::guarded("history_dialog_undo", [&history, dialog] {
                         history.undo_last_action();
                         dialog->accept();
                     }));
    QObject::connect(d.redo_button, &QPushButton::clicked, dialog, qt_support::guarded("history_dialog_redo", [&history, dialog] {
                         history.redo_last_action();
                         dialog->accept();
                     }));
    QObject::connect(d.close_button, &QPushButton::clicked, dialog, &QDialog::accept);
    return d;
}

void HistoryController::show_action_history() {
    commit_pending_history();
    HistoryDialog d = build_history_dialog(*this);
    d.dialog->exec();
    // The dialog may have a parent that lives on, so it is released here and does not pile up with
    // each opening.
    d.dialog->deleteLater();
}

// Lists the committed steps from oldest to newest, the reverse of the dialog, after committing the
// pending one so the report includes it.
Json history_report_rows(HistoryController& history) {
    history.commit_pending_history();
    const auto& stack = history.undo_stack();
    // Keeps the newest steps when the stack is over the limit: two steps too many give a first
    // index of 2.
    const std::size_t first = stack.size() > HISTORY_LIMIT ? stack.size() - HISTORY_LIMIT : 0;
    Json rows = Json::array();
    for (std::size_t i = first; i < stack.size(); ++i) {
        const HistoryAction& action = *stack[i];
        const Json fields = action.to_json();
        // Transform and visibility steps have a path at the top level. The other kinds hold theirs
        // inside records or state maps, so their rows get null.
        const auto path = fields.find("path");
        rows.push_back(Json{{"description", qt_text::to_std(history_action_text(action, history.language()))},
                            {"type", action.type()},
                            {"path", path != fields.end() ? *path : Json(nullptr)}});
    }
    return rows;
}

}  // namespace murvane::main
