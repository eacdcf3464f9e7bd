#pragma once
// The docks of the main window: the settings form and the project-file list (each in its own
// header) and the right-hand placement dock with the model tools, the mesh diagnosis, the G-code
// view with its player and analysis panel, and the printer controls.
//
// The placement dock reports what the operator did only through its signals; the window and its
// units read it through its records (placement settings, transform form, toolpath view) and write
// it through its setters. Changes made by the program are silent (blocked signals or an `emit` flag).
#include <QCheckBox>
#include <QVBoxLayout>
#include <QTabWidget>
#include <QFormLayout>
#include <QComboBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "ui/layer_analysis_panel.h"
#include "core/errors.h"
#include "core/json_io.h"
#include "core/project_settings.h"
#include "ui/printer_view.h"
#include "ui/printer_workspace.h"
#include "ui/project_files_dock.h"
#include "ui/settings_dock.h"

class QButtonGroup;
class QGridLayout;
class QHBoxLayout;

namespace murvane::ui {

class FullClickComboBox;

// One configured island height: the islands found there, in print order. An island is the
// section's record (`center` [x, y], `area_mm2`, `id`, ...) kept as it came, `id` its place.
struct IslandLevelEntry {
    double height_mm = 0.0;
    QVariantList components;
};

// Stored island levels that hold a number or true where a list belongs. Raised before the dock
// changes anything; the project opener reports it.
class IslandLevelsError : public errors::TypeError {
public:
    explicit IslandLevelsError(const std::string& message) : errors::TypeError(message) {}
};

class PlacementDock : public QDockWidget, public PrinterView {
    Q_OBJECT

public:
    explicit PlacementDock(const QString& lang = QStringLiteral("ru"));

    // ---- start state ----
    QString lang;
    QMap<QString, QLabel*> labels;  // transform-form row captions by row key
    bool _model_selected = false;
    QString _active_transform_tool = QStringLiteral("select");

    // ---- frame ----
    QWidget* root = nullptr;
    QGroupBox* model_group = nullptr;
    int _normal_panel_width = 430;
    int _printer_panel_width = 430;
    QLabel* note = nullptr;
    QScrollArea* right_scroll = nullptr;

    // ---- print sequence ----
    QGroupBox* sequence_group = nullptr;
    QPushButton* sequence_by_layer = nullptr;
    QPushButton* sequence_sequential = nullptr;
    QPushButton* sequence_batched = nullptr;
    QPushButton* sequence_islands = nullptr;
    QString _print_sequence_mode_value = QStringLiteral("by_layer");
    bool _vase_mode_active = false;
    QButtonGroup* sequence_button_group = nullptr;
    QLabel* sequence_batch_label = nullptr;
    QSpinBox* sequence_batch_layers = nullptr;
    QListWidget* sequence_order_list = nullptr;
    QPushButton* sequence_up_button = nullptr;
    QPushButton* sequence_down_button = nullptr;

    // ---- island editor ----
    QWidget* island_section_host = nullptr;
    std::vector<IslandLevelEntry> _island_levels;
    QLabel* island_height_label = nullptr;
    QDoubleSpinBox* island_section_height = nullptr;
    QPushButton* island_preview_button = nullptr;
    QLabel* island_levels_label = nullptr;
    QListWidget* island_levels_list = nullptr;
    QPushButton* island_remove_level_button = nullptr;
    QLabel* island_hint = nullptr;
    QListWidget* island_order_list = nullptr;
    QPushButton* island_up_button = nullptr;
    QPushButton* island_down_button = nullptr;

    // ---- tool row ----
    QFrame* tool_host = nullptr;
    QHBoxLayout* tool_host_layout = nullptr;
    QButtonGroup* tool_group = nullptr;
    QPushButton* move_tool_button = nullptr;
    QPushButton* rotate_tool_button = nullptr;
    QPushButton* scale_tool_button = nullptr;
    QPushButton* copy_button = nullptr;
    QPushButton* mirror_button = nullptr;
    QPushButton* arrange_button = nullptr;
    QPushButton* face_to_bed_button = nullptr;
    QLabel* tool_hint = nullptr;

    // ---- transform form ----
    QFormLayout* transform_form = nullptr;
    QDoubleSpinBox* move_x = nullptr;
    QDoubleSpinBox* move_y = nullptr;
    QDoubleSpinBox* move_z = nullptr;
    QDoubleSpinBox* rotate_x = nullptr;
    QDoubleSpinBox* rotate_y = nullptr;
    QDoubleSpinBox* rotate_z = nullptr;
    QDoubleSpinBox* scale_x = nullptr;
    QDoubleSpinBox* scale_y = nullptr;
    QDoubleSpinBox* scale_z = nullptr;
    QDoubleSpinBox* size_x = nullptr;
    QDoubleSpinBox* size_y = nullptr;
    QDoubleSpinBox* size_z = nullptr;
    QCheckBox* uniform_scale = nullptr;

    // ---- copy, mirror, arrange ----
    QFrame* copy_options = nullptr;
    QLabel* copy_count_label = nullptr;
    QSpinBox* copy_count = nullptr;
    QPushButton* copy_apply_button = nullptr;
    QFrame* mirror_options = nullptr;
    QLabel* mirror_axis_label = nullptr;
    QCheckBox* mirror_x = nullptr;
    QCheckBox* mirror_y = nullptr;
    QCheckBox* mirror_z = nullptr;
    QPushButton* mirror_apply_button = nullptr;
    QFrame* arrange_options = nullptr;
    QLabel* placement_distance_label = nullptr;
    QDoubleSpinBox* placement_distance = nullptr;
    QLabel* placement_mode_label = nullptr;
    FullClickComboBox* placement_mode_combo = nullptr;
    QCheckBox* placement_auto_rotate = nullptr;
    QPushButton* placement_apply_button = nullptr;
    QLabel* placement_summary = nullptr;
    QLabel* placement_copy_note = nullptr;

    // ---- view buttons, mesh diagnosis ----
    QPushButton* center_button = nullptr;
    QPushButton* reset_transform_button = nullptr;
    QPushButton* reset_camera_button = nullptr;
    QGroupBox* mesh_diagnostic_group = nullptr;
    QLabel* mesh_diagnostic_title = nullptr;
    QLabel* mesh_diagnostic_text = nullptr;
    QPushButton* mesh_repair_button = nullptr;
    std::optional<QString> _mesh_diagnostic_path;

    // ---- G-code view ----
    QGroupBox* gcode_group = nullptr;
    QCheckBox* show_print = nullptr;
    QCheckBox* show_travel = nullptr;
    QCheckBox* show_pump = nullptr;
    QCheckBox* show_early_stop = nullptr;
    QCheckBox* show_contour_markers = nullptr;
    QCheckBox* show_all_layers = nullptr;
    QCheckBox* show_model_with_toolpath = nullptr;
    QLabel* layer_label = nullptr;
    QSpinBox* layer_slider = nullptr;  // a spin box: the 1-based layer number
    QPushButton* load_gcode_button = nullptr;
    QPushButton* save_gcode_button = nullptr;
    QPushButton* send_gcode_to_printer_button = nullptr;
    QLabel* layer_preview_note = nullptr;

    // ---- simulation player, analysis panel ----
    QGroupBox* simulation_group = nullptr;
    QPushButton* simulation_play_button = nullptr;
    QPushButton* simulation_pause_button = nullptr;
    QPushButton* simulation_stop_button = nullptr;
    FullClickComboBox* simulation_speed = nullptr;
    QSlider* simulation_slider = nullptr;
    QLabel* simulation_position_label = nullptr;
    LayerAnalysisPanel* layer_analysis_panel = nullptr;
    LayerAnalysisPanel* layer_analysis_group = nullptr;
    QScrollArea* layer_analysis_scroll = nullptr;
    QLabel* scene_total_title = nullptr;
    QLabel* scene_total_stats = nullptr;
    QLabel* scene_total_note = nullptr;
    QLabel* current_layer_title = nullptr;
    QLabel* layer_stats = nullptr;
    QLabel* layer_warnings = nullptr;
    QLabel* layer_legend = nullptr;
    // The last statistics shown: the analysis panel keeps them for its own retranslation.
    const std::optional<QVariantMap>& _last_layer_statistics() const { return layer_analysis_panel->_last_layer_statistics; }
    const std::optional<QVariantMap>& _last_total_statistics() const { return layer_analysis_panel->_last_total_statistics; }
    const QStringList& _last_analysis_warnings() const { return layer_analysis_panel->_last_analysis_warnings; }

    // ---- printer ----
    QGroupBox* printer_control_group = nullptr;
    FullClickComboBox* printer_port_combo = nullptr;
    QPushButton* printer_refresh_button = nullptr;
    FullClickComboBox* printer_baud_combo = nullptr;
    QPushButton* printer_connect_button = nullptr;
    QPushButton* printer_disconnect_button = nullptr;
    QGroupBox* printer_gcode_group = nullptr;
    QLineEdit* printer_command_edit = nullptr;
    QPushButton* printer_send_button = nullptr;
    QPushButton* printer_home_button = nullptr;
    QPushButton* printer_zero_button = nullptr;
    QPushButton* printer_pump_on_button = nullptr;
    QPushButton* printer_pump_off_button = nullptr;
    QPushButton* printer_run_button = nullptr;
    QPushButton* printer_pause_button = nullptr;
    QPushButton* printer_resume_button = nullptr;
    QPushButton* printer_stop_button = nullptr;
    QPushButton* printer_emergency_button = nullptr;
    QProgressBar* printer_progress = nullptr;
    QGroupBox* printer_axes_group = nullptr;
    QMap<QString, QLabel*> printer_axis_value_labels;
    QGroupBox* printer_console_group = nullptr;
    QPushButton* printer_log_clear_button = nullptr;
    QPlainTextEdit* printer_log = nullptr;
    QGroupBox* printer_manual_group = nullptr;
    QMap<QString, QPushButton*> printer_jog_buttons;  // iterate with printer_jog_order
    QLabel* printer_jog_step_label = nullptr;
    QDoubleSpinBox* printer_jog_step = nullptr;
    QGroupBox* printer_monitor_group = nullptr;
    QGroupBox* printer_feed_group = nullptr;
    QLabel* printer_feed_current = nullptr;
    QLabel* printer_feed_target = nullptr;
    QGroupBox* printer_extrusion_group = nullptr;
    QLabel* printer_pump_state = nullptr;
    QLabel* printer_extrusion_target = nullptr;
    QGroupBox* printer_material_group = nullptr;
    QProgressBar* printer_material_level = nullptr;
    QLabel* printer_material_caption = nullptr;

    // The jog codes in the order the pad is filled.
    static const QStringList& printer_jog_order();
    // What a read-out with no live machine value shows.
    static const QString& no_reading();

    // ---- behaviour ----
    QString print_sequence_mode() const;
    int print_sequence_batch_layers() const;
    void set_print_sequence_mode(const QString& mode, bool emit = false);
    void _on_sequence_mode_clicked(int button_id);
    void _refresh_sequence_button_styles();
    bool set_vase_mode_active(bool active);
    // Tooltip of the by-layer button while vase mode is on.
    static QString vase_mode_note(const QString& lang);
    void set_print_order(const QStringList& paths);
    QStringList print_order() const;
    void _move_sequence_item(int delta);
    void _emit_print_order();

    double island_sequence_height() const;
    QVariantList island_sequence_order() const;
    QVariantList island_sequence_levels() const;
    void _refresh_island_levels(std::optional<double> selected_height = std::nullopt);
    void _render_island_components(const QVariantList& components);
    void _refresh_island_hint();
    void _request_island_section();
    void _select_island_level(int row);
    void _remove_island_level();
    void _move_island_item(int delta);
    void _emit_island_order();
    void set_island_components(const QVariantList& components, std::optional<double> height_mm = std::nullopt);
    // Levels as a project stores them; throws IslandLevelsError, leaving the dock unchanged.
    void set_island_sequence_levels(const json_io::Json& raw_levels);
    void clear_island_sequence_levels();
    int _find_island_level(double height_mm) const;
    IslandLevelEntry* _selected_island_level();
    const IslandLevelEntry* _selected_island_level() const;
    static QVariantList _arrange_island_components(const QVariantList& components, const QVariantList& previous_order);

    void set_model_selected(bool selected);
    void set_transform_tool(const QString& tool);
    void _show_extra_tool(const QString& name);
    void set_model_type(const QString& path);
    // move x, y, z (mm), rotate x, y, z (degrees), scale x, y, z, as the form holds them.
    std::vector<double> transform_values() const;
    // Writes the nine fields silently; a missing Y or Z scale takes the X scale.
    void set_transform_values(double move_x, double move_y, double move_z, double rotate_x, double rotate_y,
                              double rotate_z, double scale_x, std::optional<double> scale_y = std::nullopt,
                              std::optional<double> scale_z = std::nullopt);
    void reset_transform_values();
    // ---- the transform form as a record ----
    // What the form shows: move (mm), rotate (degrees) and scale per axis, the sizes (mm), the
    // uniform-scale box and which size fields are usable.
    struct TransformForm {
        std::array<double, 3> move{}, rotate{}, scale{1.0, 1.0, 1.0}, size{};
        bool uniform = true;
        std::array<bool, 3> size_enabled{true, true, true};
    };
    TransformForm transform_record() const;
    // One size field: its range (a scale range of the model) and the size it shows.
    struct SizeField {
        double minimum = 0.0, maximum = 0.0, value = 0.0;
    };
    // Writes the size fields silently, the value kept in range; the height is usable only when not 0.
    void show_sizes(const std::array<SizeField, 3>& sizes);
    // Writes one scale field silently.
    void show_scale(int axis, double value);
    // Writes one scale field as the operator would: its change signals follow.
    void edit_scale(int axis, double value);
    // Unchecks the move, rotate and scale tool buttons, the group's exclusivity kept.
    void clear_transform_tool_buttons();
    void _emit_mirror_request();
    QString placement_mode() const;
    void set_placement_summary(const QString& text);

    void set_mesh_diagnostic(const std::optional<QString>& path, const QString& html = {}, bool needs_repair = false);
    void set_mesh_diagnostic_visible(bool visible);
    void set_placement_controls_visible(bool visible);

    void set_gcode_controls_visible(bool visible);
    void set_layer_count(int count);
    void refresh_simulation_icons(std::optional<bool> dark = std::nullopt);
    void set_simulation_count(int count);
    void set_simulation_position(int position);
    double simulation_speed_value() const;
    // Zero-based layer of the spin; none while all layers are shown.
    std::optional<int> selected_layer_index() const;
    // The analysis panel's duration and length texts; the length's unit words in `lang`.
    static QString _format_layer_duration(const QVariant& seconds);
    static QString _format_layer_length(const QVariant& value_mm, const QString& lang = QStringLiteral("ru"));
    void set_layer_statistics(const std::optional<QVariantMap>& stats = std::nullopt,
                              const std::optional<QVariantMap>& total_stats = std::nullopt,
                              const QStringList& analysis_warnings = {});

    void set_printer_controls_visible(bool visible);
    void set_panel_width(int width);
    void set_printer_connected(bool connected) override;
    void set_printer_ports(const QStringList& ports) override;
    void append_printer_log(const QString& text) override;
    void set_printer_progress(int current, int total) override;
    void _emit_jog_command(const QString& key);
    // The jog text: relative move of one axis, back to absolute mode.
    static QString jog_command(const QString& key, double step) { return printer_view::jog_command(key, step); }

    void retranslate(const QString& lang);

    // ---- the toolpath view ----
    // What the G-code view boxes and the layer selector show.
    struct ToolpathView {
        bool print = true, travel = false, pump = false, early_stop = false, contour_markers = false;
        bool all_layers = false, model_with_toolpath = false;
        int layer = 1;        // the 1-based layer of the selector
        int layer_count = 1;  // its largest value
    };
    ToolpathView toolpath_view() const;
    // A new G-code: all layers shown (quietly), optionally the last layer selected (reported).
    void show_all_layers_quietly();
    void select_last_layer();
    // The selector is usable while there is more than one layer.
    void enable_layer_selector();
    // The repair button is usable (no repair runs).
    void set_mesh_repair_enabled(bool enabled);

    // ---- the project's placement settings ----
    // The placement part of the settings record as the dock holds it.
    project_settings::PlacementSettings record() const;
    // Writes the fields that differ, their signals live, and reports `edited` once at the end.
    void set_record(const project_settings::PlacementSettings& placement);
    // Emits `edited` when the record differs from the one last reported (quiet setters call it).
    void report_changes();
    // Inside set_record: the record is reported when it is written whole.
    bool is_writing() const { return writing_ > 0; }

signals:
    // The placement record changed: an operator's edit or a program write.
    void edited(const murvane::project_settings::PlacementSettings& record);
    // The toolpath view's boxes and layer selector, and the G-code buttons.
    void toolpath_moves_toggled();
    void toolpath_details_toggled();
    void toolpath_layers_changed();
    void toolpath_overlay_toggled();
    void open_gcode_requested();
    void export_gcode_requested();
    void send_gcode_requested();
    void tool_changed(int tool_id);
    void copy_requested(int count);
    void mirror_requested(const QStringList& axes);
    void placement_requested(double distance, const QString& mode);
    void mesh_repair_requested();
    void print_sequence_changed(const QString& mode);
    void face_to_bed_requested();
    void print_order_changed(const QStringList& paths);
    void island_section_requested(double height);
    void island_order_changed(const QVariantList& islands);
    void island_levels_changed(const QVariantList& levels);
    void island_preview_clear_requested();
    void simulation_play_requested();
    void simulation_pause_requested();
    void simulation_stop_requested();
    void simulation_seek_requested(int position);
    void printer_refresh_ports_requested();
    void printer_connect_requested(const QString& port, int baud);
    void printer_disconnect_requested();
    void printer_command_requested(const QString& command);
    void printer_run_requested();
    void printer_pause_requested();
    void printer_resume_requested();
    void printer_stop_requested();
    void printer_emergency_requested();
    // The transform form: any of the nine fields changed, an edit of one ended, a scale field
    // changed (after the first), a size edit ended, the uniform box toggled (axis 0, 1, 2).
    void transform_field_changed();
    void transform_edit_finished();
    void scale_changed(int axis, double value);
    void size_edit_finished(int axis);
    void uniform_scale_toggled(bool checked);
    // The buttons under the form.
    void center_requested();
    void reset_transform_requested();
    void reset_camera_requested();

private:
    void build_sequence_group(QVBoxLayout* model_layout);
    void build_island_editor(QVBoxLayout* sequence_layout);
    void build_tool_row(QVBoxLayout* model_layout);
    void build_transform_form(QVBoxLayout* model_layout);
    void build_extra_panels(QVBoxLayout* model_layout);
    void build_view_and_diagnostics(QVBoxLayout* model_layout, QVBoxLayout* layout);
    void build_gcode_group(QVBoxLayout* layout);
    void build_printer_group(QVBoxLayout* layout);
    void build_printer_cells(QGridLayout* printer_grid);
    QString model_group_title() const;
    void connect_record();
    void connect_toolpath_view();
    void connect_transform_form();
    int writing_ = 0;
    std::optional<project_settings::PlacementSettings> reported_;
};

}  // namespace murvane::ui
