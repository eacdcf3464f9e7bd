#pragma once
// The project document as a project file and back: the settings tree made from the settings
// record (the settings dock's fields, the placement dock and the interface), its restore from the
// current grouped layout or the older flat one, the file layout with its file records and preview
// picture, the project file write and the recent-projects list.
//
// It keeps the recent-projects list; the rest it reads from the project document, which every edit
// reaches as it happens, and a restore sets the docks that report to the document.
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>

#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/json_io.h"
#include "core/project_settings.h"
#include "units/unit_shell.h"

class QComboBox;
class QImage;

namespace murvane::ui {
class PlacementDock;
class ProfileBar;
class ProjectWorkspaceWidget;
class SettingsDock;
}  // namespace murvane::ui

namespace murvane::main {

class ImportController;
class ProjectDocument;
class Viewport;

// What the serializer reads and restores: the two docks and the profile bar (theme and language
// included), the view for the preview picture, the start page's recent list, the import unit for
// the files' sources and the active drawing, and the window's theme.
struct ProjectSerializerParts {
    UnitShell shell;
    ui::SettingsDock* settings;
    ui::PlacementDock* placement;
    ui::ProfileBar* profile_bar;
    Viewport* viewport;
    ui::ProjectWorkspaceWidget* project_workspace;
    ImportController& import;
    std::function<bool()> dark;
    // The command bar's file menu shows the recent list again.
    std::function<void()> recent_projects_changed;
};

class ProjectSerializer : public QObject {
    Q_OBJECT

public:
    ProjectSerializer(const ProjectSerializerParts& parts, ProjectDocument& document, QObject* parent = nullptr);

    // Preview picture size: the card of the project start page.
    static constexpr int PREVIEW_WIDTH = 520;
    static constexpr int PREVIEW_HEIGHT = 300;
    static constexpr int RECENT_LIMIT = 20;

    // ---- combo and line-edit helpers ----

    // The current item's text; empty without a current item.
    static QString combo_text(const QComboBox* combo);
    // Selects the first item whose text is the value's text form; null or no match changes nothing.
    static void set_combo_text(QComboBox* combo, const json_io::Json& value);
    // Text of the settings dock's line edit under `key`, or `fallback` when there is none.
    QString line_text(const QString& key, const QString& fallback = {}) const;
    // By data first (then by the value's text form) when by_data, else by text; signals stay live.
    static void set_combo_value(QComboBox* combo, const json_io::Json& value, bool by_data = false);

    // ---- settings tree ----

    // The settings record as the docks and the window hold it now.
    project_settings::ProjectSettings current_settings() const;
    // The nine groups of the settings tree, every key present, made from current_settings().
    json_io::Json collect_project_settings() const;
    json_io::Json capture_settings() const { return collect_project_settings(); }
    // Writes a settings tree (grouped or flat layout) back: the form's groups through the record
    // into the settings dock, the placement group into the placement dock, then the interface,
    // each field reporting its change as for the operator's edits. The first error ends it and
    // goes to the caller; what was set before stays set.
    void apply_project_settings(const json_io::Json& settings);
    void restore_settings(const json_io::Json& settings) { apply_project_settings(settings); }

    // ---- document and file ----

    // The ten-key project file layout of the project document; file paths relative to
    // project_path's folder (else to the current project file's) where possible.
    json_io::Json collect_project_data(const std::optional<std::filesystem::path>& project_path = std::nullopt,
                                       bool with_preview = true);
    // Base64 PNG of the 3D view cut to the preview size, or empty when no picture can be made.
    QString capture_workspace_preview();
    static QString preview_png_base64(const QImage& frame);
    // The centre cut of a picture already scaled to cover the preview size.
    static QRect preview_crop(const QSize& scaled);
    // Writes the project through "<name>.tmp" and one rename, then updates the project path, the
    // status line, the recent list and the recovery snapshot. A failure is reported (a log line
    // when quiet, else an error box) and gives false.
    bool write_project_to(const std::filesystem::path& target, bool quiet = false);
    // Removes the hidden temporaries that project writes of a killed run left
    // (".<name>.ostv.<pid>.<n>.tmp" of a process that no longer runs) beside the recent projects
    // and in `folders`; nothing else there is touched. Once at start; each write does the same
    // in its own folder. Never throws.
    void remove_stale_project_temporaries(const std::vector<std::filesystem::path>& folders = {}) const noexcept;
    // Puts the path's normal text form first in the recent list (".." kept, nothing looked up).
    void add_recent_project(const QString& path);

    // The recent projects as the start page lists them, newest first.
    const QStringList& recent_projects() const { return recent_projects_; }
    void set_recent_projects(const QStringList& paths) { recent_projects_ = paths; }

signals:
    // The project is in this file now, the recent list updated; a recovery snapshot is stale.
    void project_written(const std::filesystem::path& path);

private:
    ProjectSerializerParts p_;
    ProjectDocument& doc_;
    QStringList recent_projects_;
};

}  // namespace murvane::main
