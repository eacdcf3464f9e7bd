#pragma once
// The open project as a document: its files in list order with their visibility, the models with
// the placement records a save stores, the profile chosen per category and the settings record.
// Widgets show it and send the operator's edits to its setters; save, open, new, recovery and the
// unsaved-changes test read it.
//
// Every setter that changes something bumps the revision and emits its signal; setting the same
// value again is no change. Unsaved follows the history's clean point: the document is unsaved
// while the history stands elsewhere than where it was saved or opened (as a QUndoStack's clean
// index: a new step that discards the redo steps leading back there makes it unreachable), and
// while it holds something else than it held then (edits no step records, such as settings).
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/project_settings.h"
#include "scene/scene_state.h"

namespace murvane::main {

// One row of the project's file list.
struct DocumentFile {
    QString path;
    bool visible = true;
    friend bool operator==(const DocumentFile&, const DocumentFile&) = default;
};

// One model as a save stores it. The placement record leaves out what a save does not keep (the
// automatic bed offset and whether it was placed, the view's own visibility); `scale` is the
// uniform factor stored beside the three axis factors.
struct DocumentModel {
    std::string path;
    std::optional<std::string> kind;
    scene::ModelPlacementState placement;
    double scale = 1.0;
    friend bool operator==(const DocumentModel&, const DocumentModel&) = default;
};

// The record of a scene model as the document keeps it.
DocumentModel document_model_of(const scene::SceneModel& model);
// A model of the path as first placed (no move, turn or scale); its kind is the file's suffix.
DocumentModel document_model_at(const std::string& path);
// The record with a placement taken over from `state` (offset and view visibility left out); the
// uniform factor stays unless the X factor changed, which it then follows, as the scene's edits do.
DocumentModel with_placement(DocumentModel record, const scene::ModelPlacementState& state);

class ProjectDocument : public QObject {
    Q_OBJECT

public:
    explicit ProjectDocument(QObject* parent = nullptr);

    // ---- files ----
    const std::vector<DocumentFile>& files() const { return files_; }
    QStringList file_paths() const;
    int file_count() const { return static_cast<int>(files_.size()); }
    // The listed row of the path, or nullptr.
    const DocumentFile* file(const QString& path) const;
    bool set_files(std::vector<DocumentFile> files);
    // One row: added at `index` (clamped; none appends; a listed path stays where it is),
    // removed, shown or hidden, or the rows put in the given order (unlisted paths dropped,
    // listed ones the order leaves out kept at the end). Each is one set_files.
    bool add_file(const QString& path, std::optional<int> index = std::nullopt, bool visible = true);
    bool remove_file(const QString& path);
    bool set_file_visible(const QString& path, bool visible);
    bool reorder_files(const QStringList& ordered_paths);

    // ---- models (scene order) ----
    const std::vector<DocumentModel>& models() const { return models_; }
    const DocumentModel* model(const std::string& path) const;
    // Replaces the models; placement_changed names each model whose record changed or that came
    // or went, models_changed follows once.
    bool set_models(std::vector<DocumentModel> models);
    // The record of one listed model; false (no change) for a path the document does not hold.
    bool set_model(const DocumentModel& model);
    // One change of several models: each record replaces the listed one of its path or is
    // appended, then the `removed` paths are dropped. One set_models.
    bool update_models(const std::vector<DocumentModel>& records, const std::vector<std::string>& removed = {});
    // The models in the given order; listed ones it leaves out keep their order after them.
    bool reorder_models(const std::vector<std::string>& ordered_paths);

    // ---- profiles (category -> chosen profile's name) ----
    const std::map<QString, QString>& profiles() const { return profiles_; }
    QString profile(const QString& category) const;
    bool set_profile(const QString& category, const QString& name);

    // ---- settings ----
    const project_settings::ProjectSettings& settings() const { return settings_; }
    bool set_settings(const project_settings::ProjectSettings& settings);

    // ---- file and revision ----
    std::uint64_t revision() const { return revision_; }
    // The project's own file; none while it is unnamed.
    const std::optional<std::filesystem::path>& file_path() const { return file_path_; }
    // Attaches the document to a file (none: unnamed) without changing what counts as saved.
    void set_file_path(const std::optional<std::filesystem::path>& path) { file_path_ = path; }
    // What the document holds now is what the file holds.
    void mark_saved(const std::filesystem::path& path);
    // The document holds work its file does not (a recovered snapshot): unsaved until saved.
    // Also what the history calls when the saved state can no longer be reached by undo or redo.
    void forget_saved_revision() {
        saved_revision_.reset();
        saved_content_.reset();
    }
    // The revision saved or opened; none while the document was never saved nor opened.
    std::optional<std::uint64_t> saved_revision() const { return saved_revision_; }
    // Holds something else than when it was saved or opened, or the history stands away from
    // its clean point (always, when it never was saved nor opened).
    bool is_modified() const;
    // The history tells whether it stands at the step it stood at when last saved or opened.
    void set_history_clean(bool clean) { history_clean_ = clean; }
    bool history_clean() const { return history_clean_; }

    // An unnamed, never saved project without files or models; profiles and settings stay.
    // `cleared` is emitted first so views empty themselves before the lists' own signals.
    void reset();

signals:
    void cleared();
    // mark_saved: the history takes its clean point from here.
    void saved();
    void files_changed();
    void models_changed();
    void placement_changed(const QString& path);
    void profiles_changed();
    void settings_changed();
    void revision_changed(quint64 revision);

private:
    void bump();

    std::vector<DocumentFile> files_;
    std::vector<DocumentModel> models_;
    std::map<QString, QString> profiles_;
    project_settings::ProjectSettings settings_;
    std::uint64_t revision_ = 0;
    std::optional<std::uint64_t> saved_revision_;
    struct Content {
        std::vector<DocumentFile> files;
        std::vector<DocumentModel> models;
        std::map<QString, QString> profiles;
        project_settings::ProjectSettings settings;
    };
    std::optional<Content> saved_content_;
    bool history_clean_ = true;
    std::optional<std::filesystem::path> file_path_;
};

}  // namespace murvane::main
