/*
 * Keeps the open project's lists, profiles and settings, and lets a change through only when it
 * differs from what is held. The setters store the new value, bump the revision and then emit
 * their own signals, so a slot already sees the new state. Most list edits work on a copy and hand
 * it to set_files or set_models, which do the comparing and signalling. Saving takes a snapshot of
 * the content beside the revision number, and the unsaved test weighs both together with the
 * history flag.
 */
#include "document/project_document.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/pynum.h"
#include "gui_base/qt_text.h"
#include "scene/scene_types.h"

namespace murvane::main {

DocumentModel document_model_of(const scene::SceneModel& model) {
    DocumentModel record;
    record.path = model.path;
    record.kind = model.kind;
    record.placement = scene::placement_state_of(model);
    // What a save does not keep.
    record.placement.offset.reset();
    // Offset, placed flag and view visibility get fixed values, so that a scene change in these
    // alone cannot make two records unequal and count as an edit.
    record.placement.auto_placed = true;
    record.placement.visible.reset();
    record.scale = model.user_scale;
    return record;
}

DocumentModel document_model_at(const std::string& path) {
    DocumentModel record;
    record.path = path;
    // The kind as the scene names it when it reads the file.
    const std::string suffix = pynum::lower_ascii(scene::suffix_of(path));
    // Drops the leading dot after lower-casing: "part.STL" gives "stl". Without a suffix the kind
    // is an empty string, not an unset optional.
    record.kind = suffix.empty() ? std::string() : suffix.substr(1);
    record.placement.path = path;
    // Set outright because an unset optional does not equal one holding 1.0; with_placement fills
    // both axes as well.
    record.placement.scale_y = 1.0;
    record.placement.scale_z = 1.0;
    return record;
}

DocumentModel with_placement(DocumentModel record, const scene::ModelPlacementState& state) {
    // Must come before the placement is overwritten, as it compares with the old X factor. With X
    // and scale at 2.0, a state with X 3.0 makes the scale 3.0, while one that changes only Y
    // leaves it at 2.0.
    if (state.scale_x != record.placement.scale_x) record.scale = state.scale_x;
    record.placement = state;
    // The record keeps its own path, whatever path the state carries, because the document finds
    // models by it.
    record.placement.path = record.path;
    record.placement.offset.reset();
    record.placement.auto_placed = true;
    record.placement.visible.reset();
    // An axis the state leaves unset follows X: X 2.0 without a Y is stored as Y 2.0.
    record.placement.scale_y = state.scale_y.value_or(state.scale_x);
    record.placement.scale_z = state.scale_z.value_or(state.scale_x);
    return record;
}

ProjectDocument::ProjectDocument(QObject* parent) : QObject(parent) {}

// Call it after the new data is stored and before the specific signals: slots of revision_changed
// may read the document at once.
void ProjectDocument::bump() {
    ++revision_;
    emit revision_changed(revision_);
}

// ---- files ----

QStringList ProjectDocument::file_paths() const {
    QStringList paths;
    paths.reserve(static_cast<qsizetype>(files_.size()));
    for (const DocumentFile& row : files_) paths << row.path;
    return paths;
}

// The pointer leads into files_, so it holds only until the list next changes.
const DocumentFile* ProjectDocument::file(const QString& path) const {
    const auto it = std::find_if(files_.begin(), files_.end(), [&](const DocumentFile& row) { return row.path == path; });
    return it == files_.end() ? nullptr : &*it;
}

bool ProjectDocument::set_files(std::vector<DocumentFile> files) {
    // Order counts in this comparison, so the same rows in another order are a change.
    if (files == files_) return false;
    files_ = std::move(files);
    bump();
    emit files_changed();
    return true;
}

bool ProjectDocument::add_file(const QString& path, std::optional<int> index, bool visible) {
    // A listed path is refused even if the index or visibility asked for differs.
    if (path.isEmpty() || file(path)) return false;
    std::vector<DocumentFile> rows = files_;
    const int size = static_cast<int>(rows.size());
    // With three rows, index 10 becomes 3 and -2 becomes 0.
    const int at = index ? std::clamp(*index, 0, size) : size;
    rows.insert(rows.begin() + at, DocumentFile{path, visible});
    return set_files(std::move(rows));
}

bool ProjectDocument::remove_file(const QString& path) {
    std::vector<DocumentFile> rows = files_;
    const auto end = std::remove_if(rows.begin(), rows.end(), [&](const DocumentFile& row) { return row.path == path; });
    if (end == rows.end()) return false;
    rows.erase(end, rows.end());
    return set_files(std::move(rows));
}

bool ProjectDocument::set_file_visible(const QString& path, bool visible) {
    std::vector<DocumentFile> rows = files_;
    bool found = false;
    for (DocumentFile& row : rows)
        if (row.path == path) {
            row.visible = visible;
            found = true;
        }
    // A path already in the wanted state gets as far as set_files, which finds the lists equal and
    // returns false.
    return found && set_files(std::move(rows));
}

bool ProjectDocument::reorder_files(const QStringList& ordered_paths) {
    std::vector<DocumentFile> rows;
    rows.reserve(files_.size());
    // Rows a, b, c with the order c, x, c, a become c, a, b: x is not listed, the second c is
    // caught by the any_of test, and b is added by the loop below.
    for (const QString& path : ordered_paths)
        if (const DocumentFile* row = file(path); row && !std::any_of(rows.begin(), rows.end(), [&](const DocumentFile& r) {
                return r.path == path;
            }))
            rows.push_back(*row);
    for (const DocumentFile& row : files_)
        if (!ordered_paths.contains(row.path)) rows.push_back(row);
    return set_files(std::move(rows));
}

// ---- models ----

const DocumentModel* ProjectDocument::model(const std::string& path) const {
    const auto it = std::find_if(models_.begin(), models_.end(), [&](const DocumentModel& m) { return m.path == path; });
    return it == models_.end() ? nullptr : &*it;
}

bool ProjectDocument::set_models(std::vector<DocumentModel> models) {
    if (models == models_) return false;
    // Paths whose record differs, came or went, in the new order and then the ones that left. A
    // drag reports every model at each step: looked up by path, not searched.
    std::unordered_map<std::string, const DocumentModel*> before;
    for (const DocumentModel& m : models_) before.emplace(m.path, &m);  // the first of a path, as model() finds it
    std::vector<std::string> changed;
    std::unordered_set<std::string> seen;
    for (const DocumentModel& m : models) {
        const auto found = before.find(m.path);
        // The seen set reports a path once even if several records share it. From a, b to a
        // changed b and a new c, the list becomes b, c, a.
        if ((found == before.end() || !(*found->second == m)) && seen.insert(m.path).second) changed.push_back(m.path);
    }
    std::unordered_set<std::string> kept;
    for (const DocumentModel& m : models) kept.insert(m.path);
    for (const DocumentModel& m : models_) {
        if (!kept.contains(m.path) && seen.insert(m.path).second) changed.push_back(m.path);
    }
    models_ = std::move(models);
    bump();
    // Runs over a local list of paths, so a slot that changes the document does not disturb the
    // loop. After a pure reorder the list is empty and only models_changed follows.
    for (const std::string& path : changed) emit placement_changed(qt_text::from_std(path));
    emit models_changed();
    return true;
}

bool ProjectDocument::set_model(const DocumentModel& record) {
    const auto it =
        std::find_if(models_.begin(), models_.end(), [&](const DocumentModel& m) { return m.path == record.path; });
    // Unlike update_models, an unknown path is not appended.
    if (it == models_.end() || *it == record) return false;
    *it = record;
    bump();
    emit placement_changed(qt_text::from_std(record.path));
    emit models_changed();
    return true;
}

bool ProjectDocument::update_models(const std::vector<DocumentModel>& records, const std::vector<std::string>& removed) {
    std::vector<DocumentModel> models = models_;
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < models.size(); ++i) index.emplace(models[i].path, i);
    for (const DocumentModel& record : records) {
        // The size before the append is the new record's index. With two models held, a new path
        // gets index 2, and a later record of that path in the same call overwrites it there.
        const auto [it, added] = index.emplace(record.path, models.size());
        if (added) models.push_back(record);
        else models[it->second] = record;
    }
    // Comes last because erasing shifts positions and would make the index wrong. A path in both
    // lists therefore ends up removed.
    if (!removed.empty()) {
        const std::unordered_set<std::string> gone(removed.begin(), removed.end());
        std::erase_if(models, [&](const DocumentModel& m) { return gone.contains(m.path); });
    }
    return set_models(std::move(models));
}

bool ProjectDocument::reorder_models(const std::vector<std::string>& ordered_paths) {
    std::unordered_map<std::string, std::size_t> rank;
    for (std::size_t i = 0; i < ordered_paths.size(); ++i) rank.emplace(ordered_paths[i], i);
    const auto key = [&](const DocumentModel& m) {
        const auto it = rank.find(m.path);
        // Models missing from the order share a rank behind all the others, and the stable sort
        // keeps them in sequence: a, b, c, d with the order c, a get ranks 1, 2, 0, 2 and become
        // c, a, b, d.
        return it == rank.end() ? ordered_paths.size() : it->second;
    };
    std::vector<DocumentModel> models = models_;
    std::stable_sort(models.begin(), models.end(), [&](const DocumentModel& a, const DocumentModel& b) { return key(a) < key(b); });
    return set_models(std::move(models));
}

// ---- profiles ----

QString ProjectDocument::profile(const QString& category) const {
    // Looks up with find, since operator[] would add an entry; an unset category gives a null
    // QString.
    const auto it = profiles_.find(category);
    return it == profiles_.end() ? QString() : it->second;
}

bool ProjectDocument::set_profile(const QString& category, const QString& name) {
    const auto it = profiles_.find(category);
    if (it != profiles_.end() && it->second == name) return false;
    profiles_[category] = name;
    bump();
    emit profiles_changed();
    return true;
}

// ---- settings ----

bool ProjectDocument::set_settings(const project_settings::ProjectSettings& settings) {
    if (settings == settings_) return false;
    settings_ = settings;
    bump();
    emit settings_changed();
    return true;
}

// ---- file and revision ----

void ProjectDocument::mark_saved(const std::filesystem::path& path) {
    // Does not bump the revision, as the content stays the same. The signal comes last, when
    // is_modified() already answers false.
    file_path_ = path;
    saved_revision_ = revision_;
    saved_content_ = Content{files_, models_, profiles_, settings_};
    history_clean_ = true;
    emit saved();
}

bool ProjectDocument::is_modified() const {
    if (!saved_revision_ || !saved_content_ || !history_clean_) return true;
    // The revision only ever grows, so an equal number proves that nothing changed and spares the
    // full comparison.
    if (*saved_revision_ == revision_) return false;
    // Catches edits that were taken back: saved at revision 7, a file added (8) and removed again
    // (9) gives equal content, hence unmodified if the history is clean.
    const Content& s = *saved_content_;
    return !(s.files == files_ && s.models == models_ && s.profiles == profiles_ && s.settings == settings_);
}

void ProjectDocument::reset() {
    file_path_.reset();
    saved_revision_.reset();
    saved_content_.reset();
    // Clean only as far as the history goes: with no saved revision is_modified() still answers
    // true.
    history_clean_ = true;
    emit cleared();
    // Noted before the lists are emptied. Both are cleared ahead of a single bump, so no slot sees
    // one list empty and the other still filled.
    const bool had_files = !files_.empty();
    const bool had_models = !models_.empty();
    files_.clear();
    models_.clear();
    if (had_files || had_models) bump();
    if (had_files) emit files_changed();
    if (had_models) emit models_changed();
}

}  // namespace murvane::main
