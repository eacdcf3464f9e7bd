#pragma once
// The window's own small forwarders: journal lines, conditions in front of a unit's handler,
// values bound when connected and deferred calls. The units wire their own handlers (their
// connect_* steps); the window's construction calls every step at a fixed point. Qt runs the
// slots of one signal in connection order, so where a journal line follows a unit's handler on
// the same signal, the unit's step is called first.
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace murvane::ui {
class PlacementDock;
class ProjectFilesDock;
class SettingsDock;
}  // namespace murvane::ui

namespace murvane::main {

class ReportService;
class SliceController;
class Viewport;

// A child of its owner (the window); its connections have it as their context. It starts with
// the journal, the slice unit and the print-order sync (which exists only once the placement
// dock does, so it is reached through a call); each connection step hands it the widgets it
// wires, which it keeps for its forwarders.
class Forwarders : public QObject {
public:
    Forwarders(QObject& owner, ReportService& report, SliceController& slice, std::function<void()> sync_print_order);

    // ---- connection steps, in the order the window's construction makes them ----
    // The viewport's journal lines, after the import and transform handlers.
    void connect_viewport(Viewport* view);
    // The overhang angle, the viewport's delete and select-all requests (handled by the project
    // list, after their journal lines) and the list's selection-cleared signal.
    void connect_left_dock_requests(ui::SettingsDock* settings, ui::ProjectFilesDock* list);
    // The project list's journal lines and print-order syncs, after the list's handlers.
    void connect_project_files(ui::ProjectFilesDock* list);
    // The journal lines of copy, mirror and arrangement, after the placement unit's handlers.
    void connect_placement_requests(ui::PlacementDock* dock);

    // ---- journal forwarders ----
    void viewport_model_selected(const QString& path);
    void viewport_selection_cleared();
    void context_menu_action(const char* action);
    void project_file_selected(const QString& path);
    void project_file_removed(const QString& path);
    void project_files_cleared();
    void project_file_visibility(const QString& path, bool visible);
    void copy_request(double count);
    void mirror_request(const std::optional<QStringList>& axes);
    void arrange_request(double distance, const QString& mode);

    // ---- forwarders with a condition ----
    // The maximum overhang angle changed: the map is re-applied only while it is shown.
    void overhang_angle_changed();
    // The project list's selection became empty: the mesh diagnostic goes back to "no model",
    // once the window has its placement dock.
    void project_selection_cleared();
    // One zero-delay print-order sync, after every slot of the current signal.
    void queue_print_order_sync();

private:
    // The viewport's active path as the journal writes it: text, or null.
    QString active_source() const;

    ReportService& report_;
    SliceController& slice_;
    std::function<void()> sync_print_order_;
    Viewport* viewport_ = nullptr;
    ui::ProjectFilesDock* project_files_ = nullptr;
    ui::PlacementDock* placement_ = nullptr;
};

}  // namespace murvane::main
