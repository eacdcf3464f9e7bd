#pragma once
// The window's small signal forwarders: commands whose signal values do not fit the operation,
// values bound when connected, debounce timers, deferred calls and journal events. The window's
// construction calls the connect_* steps at fixed points; Qt runs the slots of one signal in
// connection order, so each step connects a handler and its forwarders in the order they act.
//
// Handlers of units that are not built yet are hooks: the slot is connected now and calls the
// hook when it is set, so the order stays whoever fills it in later. Where the handler's unit is
// built (the editor, playback, printer link and G-code view hooks, and those marked "unset: ..."),
// the hook stands in front of it: the unit's handler runs while the hook is unset.
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace murvane::main {

class MainWindow;

class Forwarders {
public:
    // The import controller's handlers are filled in; tests may replace any hook.
    explicit Forwarders(MainWindow& window);
    MainWindow& w;

    struct Hooks {
        std::function<void(const QString&)> select_model_from_viewport;
        std::function<void()> clear_model_selection;
        std::function<void()> add_files_to_project;
        std::function<void(const QString&)> load_project_file;
        std::function<void(int)> copy_selected_model;
        std::function<void(const QStringList&)> mirror_selected_model;
        std::function<void(double, const QString&)> auto_arrange_models;
        std::function<void(bool)> set_overhang_map_enabled;  // unset: the slice controller's
        std::function<void(const QString&)> profile_selection_changed;  // unset: the profile unit's
        std::function<void()> analyze_model;
        std::function<void()> slice_model;
        std::function<void()> open_last_gcode_in_editor;
        std::function<void()> transfer_gcode_to_printer;
        std::function<void()> open_current_log;
        std::function<void()> copy_current_log_path;
        std::function<void()> create_diagnostic_bundle;
        std::function<void()> find_gcode_next;
        std::function<void()> find_gcode_previous;
        std::function<void()> update_gcode_search_count;
        std::function<void()> replace_gcode_one;
        std::function<void()> replace_gcode_all;
        std::function<void()> queue_live_gcode_editor;
        std::function<void()> apply_live_gcode_editor;
        std::function<void()> focus_gcode_search;
        std::function<void()> focus_gcode_replace;
        std::function<void()> enable_selected_mesh_repair;  // unset: the import controller's
        std::function<void()> update_gcode_visibility;
        std::function<void()> update_gcode_detail_visibility;
        std::function<void()> update_gcode_layer_filter;
        std::function<void()> update_toolpath_model_overlay;
        // Playback, printer link and calibration hand-over.
        std::function<void()> start_simulation;
        std::function<void()> pause_simulation;
        std::function<void()> stop_simulation;
        std::function<void(int)> seek_simulation;
        std::function<void()> refresh_serial_ports;
        std::function<void(const QString&, int)> connect_serial_port;
        std::function<void()> disconnect_serial_port;
        std::function<void(const QString&)> send_serial_command;
        std::function<void()> start_serial_job;
        std::function<void()> pause_serial_job;
        std::function<void()> resume_serial_job;
        std::function<void(bool)> stop_serial_job;  // unset: the printer link's
        std::function<void()> emergency_serial_stop;
        std::function<void(const QString&)> load_printer_gcode_file;
        std::function<void(const QString&)> update_printer_gcode_text;
        std::function<void(const QString&)> transfer_calibration_to_printer;
        std::function<void(const QString&)> preview_calibration_trajectory;
    } hooks;

    // ---- connection steps, in the order the window's construction makes them ----
    // The viewport's handlers and journal lines.
    void connect_viewport();
    // The three edge tabs over the viewport.
    void connect_edge_tabs();
    // The profile bar's eight buttons.
    void connect_profile_bar_buttons();
    // The workspace bar's three panel buttons.
    void connect_workspace_panel_buttons();
    // The five profile combos, each with its category key.
    void connect_profile_combos();
    // The overhang angle, the viewport's delete and select-all requests and the list's select-all
    // and selection-cleared signals.
    void connect_left_dock_requests();
    // The project list's handlers, journal lines and print-order syncs.
    void connect_project_files();
    // The working space and origin fields restart the bed timer.
    void connect_bed_timer();
    // The docks' visibility changes, once the left, placement and log docks exist.
    void connect_dock_visibility();
    // The placement dock's first signals: tool, vase state and repair.
    void connect_placement_setup();
    // The transform form, the size fields, the transform, view and layer controls and the G-code
    // buttons of the placement dock; the transform timer exists by then.
    void connect_placement_transforms();
    // The command signals of the placement dock, the printer page and the calibration page.
    void connect_placement_commands();
    void connect_cancel_button();
    // The live G-code editor: re-parse timer, text, search and replace; then its four shortcuts,
    // owned by the dock.
    void connect_editor();
    void make_editor_shortcuts();
    void connect_log_toolbar();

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
    // The first serial-port scan, on the event loop's first pass.
    void queue_first_port_scan();

private:
    // The viewport's active path as the journal writes it: text, or null.
    QString active_source() const;
};

}  // namespace murvane::main
