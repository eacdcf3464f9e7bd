#pragma once
// Stand-ins of the docks and workspace pages the window frames, until their subsystems build
// them: only the members the window shell reads and writes.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMap>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSpinBox>
#include <QStringList>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <optional>

namespace murvane::ui {

// The left dock's project-file list.
class ProjectFilesDock : public QWidget {
    Q_OBJECT

public:
    explicit ProjectFilesDock(QWidget* parent = nullptr) : QWidget(parent) {}

    QStringList files;
    int last_removed_index = -1;

    // The operator's removal of one row: the row goes first, then the signal.
    void remove_file(const QString& path) {
        last_removed_index = static_cast<int>(files.indexOf(path));
        if (last_removed_index < 0) return;
        files.removeAt(last_removed_index);
        emit file_removed(path);
    }
    void clear_files() {
        files.clear();
        emit files_cleared();
    }

    // Rows in the order of `paths`; files missing from it keep their order after them, paths the
    // list does not hold are ignored.
    void reorder_files(const QStringList& paths) {
        QStringList ordered;
        for (const QString& path : paths)
            if (files.contains(path) && !ordered.contains(path)) ordered << path;
        for (const QString& path : files)
            if (!ordered.contains(path)) ordered << path;
        files = ordered;
    }

    void select_all_files() {}
    void retranslate(const QString&) {}
    void refresh_row_styles() {}

signals:
    void file_removed(const QString& path);
    void files_cleared();
    void file_visibility_changed(const QString& path, bool visible);
};

// The slicing settings form: the fields the profile transfer fills and the four application
// limits.
class SettingsDock : public QWidget {
public:
    explicit SettingsDock(QWidget* parent = nullptr) : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        tabs = new QTabWidget(this);
        tabs->setObjectName(QStringLiteral("settingsTabs"));
        auto* slicing = new QWidget(tabs);
        auto* app = new QWidget(tabs);
        auto* profile_fields = new QWidget(this);
        profile_fields->hide();
        auto* hidden_form = new QFormLayout(profile_fields);
        auto* form = new QFormLayout(app);
        const auto spin = [&](int low, int high, int value) {
            auto* box = new QSpinBox(app);
            box->setRange(low, high);
            box->setValue(value);
            form->addRow(QString(), box);
            return box;
        };
        recovery_interval = spin(5, 60, 10);
        mesh_memory_limit_mb = spin(256, 32768, 2048);
        postprocessor_timeout_seconds = spin(5, 600, 60);
        postprocessor_output_limit_kb = spin(64, 16384, 512);
        const auto real = [&](double low, double high, double value, int decimals = 2) {
            auto* box = new QDoubleSpinBox(profile_fields);
            box->setDecimals(decimals);
            box->setRange(low, high);
            box->setValue(value);
            hidden_form->addRow(QString(), box);
            return box;
        };
        workspace_x = real(10, 50000, 3000);
        workspace_y = real(10, 50000, 3000);
        workspace_z = real(10, 50000, 3000);
        for (const char* key : {"safe_z", "controller", "axes"}) {
            auto* edit = new QLineEdit(profile_fields);
            hidden_form->addRow(QString(), edit);
            widgets.insert(QString::fromLatin1(key), edit);
        }
        zero_origin = new QComboBox(profile_fields);
        for (const QString& mode : zero_origin_modes) zero_origin->addItem(mode, mode);
        nozzle_diameter = real(1, 300, 40);
        bead_width = real(1, 500, 50);
        flow_multiplier = real(0.1, 5, 1.0, 3);
        density = real(100, 4000, 2000);
        pump_delay = new QSpinBox(profile_fields);
        pump_delay->setRange(0, 10000);
        speed = real(1, 50000, 3000);
        const auto combo = [&](QStringList data) {
            auto* box = new QComboBox(profile_fields);
            for (const QString& item : data) box->addItem(QStringLiteral("~") + item, item);
            return box;
        };
        grouping = combo({"none", "auto", "rows", "columns", "grid"});
        group_order = combo({"natural", "nearest", "snake-rows", "snake-columns", "top-to-bottom", "bottom-to-top",
                             "left-to-right", "right-to-left"});
        contour_order = combo({"dxf", "nearest", "largest", "shortest"});
        seam = combo({"original", "nearest", "fixed", "random"});
        path_direction_mode = combo({"unified", "alternating", "optimized"});
        minimum_seam_spacing = real(0, 1000, 0, 1);
        drop_tiny = new QCheckBox(profile_fields);
        tabs->addTab(slicing, QStringLiteral("1"));
        tabs->addTab(app, QStringLiteral("2"));
        layout->addWidget(tabs);
    }

    QTabWidget* tabs = nullptr;
    QSpinBox* recovery_interval = nullptr;
    QSpinBox* mesh_memory_limit_mb = nullptr;
    QSpinBox* postprocessor_timeout_seconds = nullptr;
    QSpinBox* postprocessor_output_limit_kb = nullptr;
    bool intelligent_preparation_mode = false;

    const QStringList zero_origin_modes = {"front_left", "front_right", "back_left", "back_right", "center"};
    QDoubleSpinBox *workspace_x = nullptr, *workspace_y = nullptr, *workspace_z = nullptr;
    QMap<QString, QWidget*> widgets;
    QComboBox* zero_origin = nullptr;
    QDoubleSpinBox *nozzle_diameter = nullptr, *bead_width = nullptr, *flow_multiplier = nullptr, *density = nullptr;
    QSpinBox* pump_delay = nullptr;
    QDoubleSpinBox* speed = nullptr;
    QComboBox *grouping = nullptr, *group_order = nullptr, *contour_order = nullptr, *seam = nullptr,
              *path_direction_mode = nullptr;
    QDoubleSpinBox* minimum_seam_spacing = nullptr;
    QCheckBox* drop_tiny = nullptr;

    struct WorkspaceValues {
        double x, y, z;
    };
    WorkspaceValues workspace_values() const { return {workspace_x->value(), workspace_y->value(), workspace_z->value()}; }
    QString zero_origin_mode() const {
        const int index = zero_origin->currentIndex();
        return index >= 0 && index < zero_origin_modes.size() ? zero_origin_modes[index] : QStringLiteral("front_left");
    }
    void set_intelligent_preparation_mode(bool on) { intelligent_preparation_mode = on; }
    void retranslate(const QString&) {}

    QString file_label = QStringLiteral("—");
    void set_file(const std::optional<QString>& path) { file_label = path ? *path : QStringLiteral("—"); }
};

// The right dock: placement defaults, the print order and sequence, and the visibility of its
// groups.
class PlacementDock : public QDockWidget {
    Q_OBJECT

public:
    explicit PlacementDock(QWidget* parent = nullptr) : QDockWidget(parent) {
        scroll = new QScrollArea(this);
        scroll->setWidgetResizable(true);
        auto* body = new QWidget(scroll);
        auto* layout = new QFormLayout(body);
        placement_distance = new QDoubleSpinBox(body);
        placement_distance->setRange(0.0, 10000.0);
        placement_distance->setValue(50.0);
        placement_mode_combo = new QComboBox(body);
        placement_mode_combo->addItem(QStringLiteral("center"), QStringLiteral("center"));
        placement_mode_combo->addItem(QStringLiteral("side"), QStringLiteral("side"));
        placement_mode_combo->addItem(QStringLiteral("print_order"), QStringLiteral("print_order"));
        layout->addRow(QString(), placement_distance);
        layout->addRow(QString(), placement_mode_combo);
        const auto field = [&](double low, double high, double value, int decimals) {
            auto* box = new QDoubleSpinBox(body);
            box->setDecimals(decimals);
            box->setRange(low, high);
            box->setValue(value);
            layout->addRow(QString(), box);
            return box;
        };
        for (QDoubleSpinBox** slot : {&move_x, &move_y, &move_z}) *slot = field(-100000, 100000, 0, 2);
        for (QDoubleSpinBox** slot : {&rotate_x, &rotate_y, &rotate_z}) *slot = field(-360, 360, 0, 2);
        for (QDoubleSpinBox** slot : {&scale_x, &scale_y, &scale_z}) *slot = field(0.001, 1000, 1, 3);
        uniform_scale = new QCheckBox(body);
        uniform_scale->setChecked(true);
        layout->addRow(QString(), uniform_scale);
        size_x = field(0.001, 1000000, 0.001, 3);
        size_y = field(0.001, 1000000, 0.001, 3);
        size_z = field(0, 1000000, 0, 3);
        scroll->setWidget(body);
        setWidget(scroll);
    }

    QScrollArea* scroll = nullptr;
    QDoubleSpinBox *move_x = nullptr, *move_y = nullptr, *move_z = nullptr;
    QDoubleSpinBox *rotate_x = nullptr, *rotate_y = nullptr, *rotate_z = nullptr;
    QDoubleSpinBox *scale_x = nullptr, *scale_y = nullptr, *scale_z = nullptr;
    QCheckBox* uniform_scale = nullptr;
    QDoubleSpinBox *size_x = nullptr, *size_y = nullptr, *size_z = nullptr;
    QString transform_tool = QStringLiteral("select");
    void set_transform_tool(const QString& tool) { transform_tool = tool; }
    QDoubleSpinBox* placement_distance = nullptr;
    QComboBox* placement_mode_combo = nullptr;
    int layer_count = 1;
    bool model_selected = false;
    void set_layer_count(int count) { layer_count = count; }
    void set_model_selected(bool selected) { model_selected = selected; }
    bool placement_controls_visible = true, mesh_diagnostic_visible = true, gcode_controls_visible = false,
         printer_controls_visible = false;

    QString placement_mode() const {
        const QString mode = placement_mode_combo->currentData().toString();
        return mode.isEmpty() ? QStringLiteral("center") : mode;
    }
    // The dock never gets narrower than 340 px.
    void set_panel_width(int width) {
        const int w = std::max(340, width);
        setMinimumWidth(w);
        setMaximumWidth(w);
        scroll->setMinimumWidth(std::max(0, w - 2));
        scroll->setMaximumWidth(std::max(0, w - 2));
    }
    void set_placement_controls_visible(bool v) { placement_controls_visible = v; }
    void set_mesh_diagnostic_visible(bool v) { mesh_diagnostic_visible = v; }
    void set_gcode_controls_visible(bool v) { gcode_controls_visible = v; }
    void set_printer_controls_visible(bool v) { printer_controls_visible = v; }
    void retranslate(const QString&) {}
    void refresh_simulation_icons(bool) {}
    void refresh_sequence_button_styles() {}

    QStringList print_order;
    QString print_sequence_mode = QStringLiteral("by_layer");
    int print_sequence_batch_layers = 2;
    bool vase_mode_active = false;
    void set_print_order(const QStringList& paths) { print_order = paths; }
    // Vase mode rules out "by_layer": a selected "by_layer" turns into "sequential" (announced
    // like an operator's choice). True when that switch happened.
    bool set_vase_mode_active(bool active) {
        vase_mode_active = active;
        if (!active || print_sequence_mode != QLatin1String("by_layer")) return false;
        print_sequence_mode = QStringLiteral("sequential");
        emit print_sequence_changed(print_sequence_mode);
        return true;
    }

signals:
    void print_order_changed(const QStringList& paths);
    void print_sequence_changed(const QString& mode);
    void face_to_bed_requested();
};

// The printer page: only its connection bar and the compact switch.
class PrinterWorkspaceWidget : public QWidget {
public:
    explicit PrinterWorkspaceWidget(QWidget* parent = nullptr) : QWidget(parent) {
        connection_bar = new QWidget(this);
    }
    QWidget* connection_bar = nullptr;
    bool connection_compact = false;
    void set_connection_compact(bool compact) { connection_compact = compact; }
    void retranslate(const QString&) {}
};

}  // namespace murvane::ui
