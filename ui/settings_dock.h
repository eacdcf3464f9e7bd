#pragma once
// The slicing settings form of the current model. Seven pages are built once: "project" (a planar
// drawing) and "mesh_settings" (a mesh) are shown one at a time, the printer, nozzle, material,
// process and postprocessor pages are never shown and only carry the fields the profiles write.
//
// Every setting is a row registered under its row key (also its caption and help key); the
// window, the profile transfer and the project files read and write the fields under the member
// names below, so those names are part of the dock's interface. Program changes are silent.
//
// The fields are the editing surface of the project's settings record: `record()` reads it from
// them on every call (so writes made with a field's signals blocked are never missed) and
// `set_record` writes it back. Save, slice and restore go through the record.
#include <QCheckBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QMap>
#include <QSpinBox>
#include <QString>
#include <QStringList>
#include <QTabWidget>
#include <QWidget>

#include <optional>
#include <utility>

#include "core/json_io.h"
#include "core/project_settings.h"
#include "ui/common_widgets.h"

class QFormLayout;

namespace murvane::ui {

// The form's part of every slice request: 38 keys in a fixed order, each value keeping its kind
// (integer, real, bool or text). Text values are item data or fixed words, never captions.
using SlicingSettings = json_io::Json;

class SettingsDock : public QDockWidget {
    Q_OBJECT

public:
    explicit SettingsDock(const QString& lang = QStringLiteral("ru"));

    // The slicing values of the record as the fields hold it now; the mesh variant of six keys
    // while a 3D model is current, the drawing variant otherwise.
    SlicingSettings values() const;

    // The form's settings as the fields show them. The placement and interface parts keep their
    // defaults: the placement dock and the window own those.
    project_settings::ProjectSettings record() const;
    // Writes every field from the record, in the settings tree's order. Live, each changed field
    // reports its change as for the operator's edit; otherwise the fields change silently. The
    // work-area sizes always change silently. The fields apply their own ranges and decimals.
    void set_record(const project_settings::ProjectSettings& settings, bool live = false);
    // The captions of the choice fields in the form's language, for the settings tree.
    project_settings::Captions captions() const;
    // Emits `edited` when the record differs from the one last reported: after writes made with
    // the fields' signals blocked. Operator edits and set_record report on their own.
    void report_changes();
    // Inside set_record: the record is reported when it is written whole.
    bool is_writing() const { return writing_ > 0; }

    // The program's limits the preferences keep in the form (no project setting).
    struct Limits {
        int recovery_interval_min, mesh_memory_limit_mb, postprocessor_timeout_seconds, postprocessor_output_limit_kb;
    };
    Limits limits() const;
    // Writes the four limits, each field keeping its range; a changed field reports as an edit.
    void set_limits(const Limits& limits);
    // The file name the form shows for the current model ("—" for none), without changing the model.
    void clear_file_name();
    // Shows the form's page at `index` ("project" 0, the mesh page 1).
    void show_page(int index);
    // The slicing values take the mesh variant: a 3D model is current.
    bool shows_mesh() const;

    struct WorkspaceValues {
        double x, y, z;
    };
    WorkspaceValues workspace_values() const;
    // The origin word of the selected position; "front_left" without a selection.
    QString zero_origin_mode() const;
    // Sets the work-area sizes with the fields' signals blocked (clamped to their ranges).
    void set_workspace_values(double x, double y, double z);

    // The current model changed: an empty path means none.
    void set_file(const QString& path);
    void set_model_type(const QString& path);
    bool active_vase_mode() const;
    void emit_active_vase_mode();

    // Captions, page titles and item texts in `lang`; every value is kept, no combo reports a change.
    void retranslate(const QString& lang);
    // Shows the six adaptive-analysis rows of the mesh page alone when enabled, the other ten otherwise.
    void set_intelligent_preparation_mode(bool enabled);

    // Page and row builders.
    std::pair<QWidget*, QFormLayout*> tab(const QString& group_key);
    void add_row(QFormLayout* form, const QString& key, QWidget* widget);

    QString lang;
    QMap<QString, QWidget*> widgets;         // row key -> field (a later registration wins)
    QMap<QString, QList<QLabel*>> labels;    // key -> every caption made for it, in order
    QMap<QString, QWidget*> settings_rows;   // row key -> row container (a later registration wins)
    QMap<QString, QWidget*> tab_pages;       // page key -> page
    std::optional<bool> current_model_is_3d; // none until a file is set

    QWidget* content = nullptr;  // the dock's content widget (the window may move it elsewhere)
    QWidget* type_container = nullptr;
    QLabel* model_type_value = nullptr;
    QLabel* empty_settings_label = nullptr;
    QTabWidget* tabs = nullptr;

    const QStringList layer_rotation_modes = {QStringLiteral("one_direction"), QStringLiteral("alternating")};
    const QStringList layer_shape_modes = {QStringLiteral("none"), QStringLiteral("cone"), QStringLiteral("barrel"),
                                           QStringLiteral("hourglass"), QStringLiteral("wave")};
    const QStringList zero_origin_modes = {QStringLiteral("front_left"), QStringLiteral("front_right"),
                                           QStringLiteral("back_left"), QStringLiteral("back_right"),
                                           QStringLiteral("center")};

    // Page "project".
    QSpinBox* layers = nullptr;
    QDoubleSpinBox* dxf_layer_height = nullptr;
    QDoubleSpinBox* dxf_first_layer_height = nullptr;
    QCheckBox* dxf_vase_mode = nullptr;
    QDoubleSpinBox* layer_rotation_deg = nullptr;
    FullClickComboBox* layer_rotation_mode = nullptr;
    QDoubleSpinBox* layer_shift_x_mm = nullptr;
    QDoubleSpinBox* layer_shift_y_mm = nullptr;
    FullClickComboBox* layer_shape_mode = nullptr;
    QDoubleSpinBox* layer_shape_amount_mm = nullptr;
    QSpinBox* layer_shape_waves = nullptr;
    // Fields without a row, never shown.
    QLabel* file_label = nullptr;
    QSpinBox* recovery_interval = nullptr;
    QSpinBox* mesh_memory_limit_mb = nullptr;
    QSpinBox* postprocessor_timeout_seconds = nullptr;
    QSpinBox* postprocessor_output_limit_kb = nullptr;
    QSpinBox* dxf_wall_count = nullptr;
    FullClickComboBox* dxf_wall_direction = nullptr;
    QSpinBox* dxf_wall_overlap = nullptr;

    // Page "printer" (safe_z, controller and axes only through `widgets`).
    QDoubleSpinBox* workspace_x = nullptr;
    QDoubleSpinBox* workspace_y = nullptr;
    QDoubleSpinBox* workspace_z = nullptr;
    FullClickComboBox* zero_origin = nullptr;

    // Page "nozzle".
    QDoubleSpinBox* nozzle_diameter = nullptr;
    QDoubleSpinBox* bead_width = nullptr;

    // Page "material".
    QDoubleSpinBox* flow_multiplier = nullptr;
    QDoubleSpinBox* density = nullptr;
    QSpinBox* pump_delay = nullptr;

    // Page "process".
    QDoubleSpinBox* speed = nullptr;
    FullClickComboBox* grouping = nullptr;
    FullClickComboBox* group_order = nullptr;
    FullClickComboBox* contour_order = nullptr;
    FullClickComboBox* seam = nullptr;
    FullClickComboBox* path_direction_mode = nullptr;
    QDoubleSpinBox* minimum_seam_spacing = nullptr;
    QCheckBox* drop_tiny = nullptr;

    // Page "mesh_settings".
    QDoubleSpinBox* mesh_layer_height = nullptr;
    QDoubleSpinBox* mesh_first_layer_height = nullptr;
    QCheckBox* mesh_vase_mode = nullptr;
    QCheckBox* adaptive_layer_enabled = nullptr;
    QDoubleSpinBox* adaptive_min_layer_height = nullptr;
    QDoubleSpinBox* adaptive_min_overlap = nullptr;
    QDoubleSpinBox* adaptive_height_step = nullptr;
    QDoubleSpinBox* minimum_support_ratio = nullptr;
    QDoubleSpinBox* maximum_overhang_angle_deg = nullptr;
    FullClickComboBox* nozzle_path_mode = nullptr;
    QCheckBox* thin_internal_fill = nullptr;
    QDoubleSpinBox* min_segment_length = nullptr;  // no row, never shown
    QSpinBox* mesh_wall_count = nullptr;
    FullClickComboBox* mesh_wall_direction = nullptr;
    QSpinBox* mesh_wall_overlap = nullptr;
    QCheckBox* mesh_repair = nullptr;
    FullClickComboBox* surface_mode = nullptr;

    // Page "postprocessor" (commands and calibration only through `widgets`).
    FullClickComboBox* bounds_mode = nullptr;

signals:
    // Vase mode of the page that fits the current model; false while no file is set.
    void vase_mode_changed(bool active);
    // The form's record changed (an operator's edit or a program write); placement and interface
    // parts keep their defaults.
    void edited(const murvane::project_settings::ProjectSettings& record);
    // The recovery interval limit changed (minutes).
    void recovery_interval_changed(int minutes);
    // A work-area size or the origin field changed with its signals live.
    void work_area_edited();

private:
    void build_project_tab();
    void build_printer_tab();
    void build_nozzle_tab();
    void build_material_tab();
    void build_process_tab();
    void build_mesh_tab();
    void build_post_tab();

    // The first page key whose page is `page`, or an empty text.
    QString page_key(const QWidget* page) const;
    // Text of the line edit under `key`, or `fallback` when there is none.
    QString line_text(const QString& key, const QString& fallback) const;
    // The adaptive limits are editable only while adaptive layers are on.
    void enable_adaptive_limits(bool on);

    // Parent of the fields that have no row: never shown, owned by the dock.
    QWidget* unlisted_fields_ = nullptr;

    // Every field reports a change through `edited`; writes of set_record report once at its end.
    void connect_fields();
    void write_record(const project_settings::ProjectSettings& settings, bool live);
    int writing_ = 0;
    std::optional<project_settings::ProjectSettings> reported_;
};

}  // namespace murvane::ui
