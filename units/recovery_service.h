#pragma once
// The session marker, the timed recovery snapshot of the open project and the offer to open it
// after an unclean exit.
#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/json_io.h"
#include "units/unit_shell.h"

class QTimer;

namespace murvane::ui {
class ProjectWorkspaceWidget;
class SettingsDock;
}  // namespace murvane::ui

namespace murvane::main {

class ProjectController;
class ProjectDocument;
class ProjectSerializer;
class SliceController;

// Whether a marker's process id belongs to another running instance of this program (alive,
// not a zombie, not this process, and running the same executable).
bool is_other_live_instance(long long pid);
// Whether the marker at `path` tells of a session that ended without cleaning up: it exists and
// is not held by another running instance. Tested at start-up before this session's marker.
bool session_marker_unclean(const std::filesystem::path& path);
// Whether the marker at `path` names another running instance.
bool marker_held_by_other_instance(const std::filesystem::path& path);

// What recovery works with: the recovery folder, snapshot and marker paths, the serializer that
// makes a snapshot, the project unit that opens one, the slice unit's G-code path (else the one a
// slice would write), the settings dock's interval and the start page's recent list.
struct RecoveryParts {
    UnitShell shell;
    const std::filesystem::path& recovery_dir;
    const std::filesystem::path& recovery_path;
    const std::filesystem::path& session_marker_path;
    ProjectSerializer& serializer;
    ProjectController& project;
    SliceController& slice;
    ui::SettingsDock* settings;
    ui::ProjectWorkspaceWidget* project_workspace;
};

// Its timer and connections are its own.
class RecoveryService : public QObject {
    Q_OBJECT

public:
    // Builds the snapshot timer; start_snapshot_timer starts it.
    RecoveryService(const RecoveryParts& parts, ProjectDocument& document, QObject* parent = nullptr);

    // The autosave timer of the recovery snapshot.
    QTimer* recovery_timer = nullptr;

    // Notes whether the previous session ended without cleaning up (its marker is tested before
    // this session writes its own), then writes this session's marker.
    void start_session();
    // Writes this session's marker {version, pid, started_at}; a marker of another running
    // instance is left alone. Never fails.
    void start_session_marker();
    // Whether start-up found the marker of a session that did not end cleanly.
    bool previous_session_unclean() const { return previous_session_unclean_; }
    // Tests put the start-up finding here directly.
    void set_previous_session_unclean(bool unclean) { previous_session_unclean_ = unclean; }
    // Clean shutdown: removes the marker, then the snapshot (each on its own). Never fails.
    void clear_recovery_state();
    // The start-up question after an unclean exit: Open, Delete or Cancel.
    void offer_crash_recovery();
    // Interval of the snapshot timer from the settings' minutes, clamped to 5..60; a running
    // timer starts its interval again. The argument is ignored.
    void update_recovery_timer_interval(std::optional<int> value = std::nullopt);
    // The end of start-up: the snapshot timer runs with the settings' interval.
    void start_snapshot_timer();
    // After a successful save. Never fails.
    void clear_recovery_snapshot();
    // A project the serializer writes makes the snapshot stale.
    void connect_serializer();
    // The timer's snapshot of the project; true when one was written.
    bool write_recovery_snapshot();

private:
    // True when the recovery files belong to another running instance: this one then writes,
    // offers and removes none of them.
    bool files_held_by_other_instance() const;

    RecoveryParts p_;
    ProjectDocument& doc_;
    bool previous_session_unclean_ = false;
};

}  // namespace murvane::main
