// The placement dock's behaviour: tool panels, printer setters and captions (the print sequence,
// the order lists and the island levels live in right_panel_sequence.cpp). Provisional form: the
// caption pass is kept simple until its own unit replaces it.
#include <QApplication>
#include <QButtonGroup>
#include <QFileInfo>
#include <QFormLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "core/format_import.h"
#include "core/pynum.h"
#include "qt_ui/i18n.h"
#include "qt_ui/qt_text.h"
#include "ui/common_widgets.h"
#include "ui/help_widgets.h"
#include "ui/right_panel.h"

namespace murvane::ui {

using i18n::t;

namespace {

QString file_name_of(const QString& path) {
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return cut < 0 ? path : path.mid(cut + 1);
}

void set_row_visible(QLabel* label, bool visible) {
    QWidget* parent = label->parentWidget();
    if (parent && parent->objectName() == QStringLiteral("helpLabelContainer")) parent->setVisible(visible);
    else label->setVisible(visible);
}

}  // namespace

// ---- transform tools and panels ----

QString PlacementDock::model_group_title() const {
    if (_active_transform_tool == QStringLiteral("move")) return t(lang, QStringLiteral("transform_move_title"));
    if (_active_transform_tool == QStringLiteral("rotate")) return t(lang, QStringLiteral("transform_rotate_title"));
    if (_active_transform_tool == QStringLiteral("scale")) return t(lang, QStringLiteral("transform_scale_title"));
    return t(lang, QStringLiteral("model_work"));
}

namespace {
void uncheck_tools(PlacementDock& dock) {
    dock.tool_group->setExclusive(false);
    for (QPushButton* button : {dock.move_tool_button, dock.rotate_tool_button, dock.scale_tool_button})
        button->setChecked(false);
    dock.tool_group->setExclusive(true);
}
}  // namespace

void PlacementDock::set_model_selected(bool selected) {
    _model_selected = selected;
    tool_host->setEnabled(selected);
    for (QPushButton* button :
         {move_tool_button, rotate_tool_button, scale_tool_button, copy_button, mirror_button, arrange_button})
        button->setEnabled(selected);
    face_to_bed_button->setEnabled(selected);
    if (!selected) {
        uncheck_tools(*this);
        set_transform_tool(QStringLiteral("select"));
        tool_hint->setText(t(lang, QStringLiteral("tool_hint_no_model")));
    } else {
        tool_hint->setText(t(lang, QStringLiteral("tool_hint_select")));
    }
}

void PlacementDock::set_transform_tool(const QString& tool_in) {
    const QString tool = tool_in.isEmpty() ? QStringLiteral("select") : tool_in;
    _active_transform_tool = tool;
    for (QFrame* panel : {copy_options, mirror_options, arrange_options}) panel->hide();
    for (QPushButton* button : {copy_button, mirror_button, arrange_button}) button->setChecked(false);
    QStringList rows;
    if (tool == QStringLiteral("move")) rows = {"move_x", "move_y", "move_z"};
    else if (tool == QStringLiteral("rotate")) rows = {"rotate_x", "rotate_y", "rotate_z"};
    else if (tool == QStringLiteral("scale"))
        rows = {"scale_x", "scale_y", "scale_z", "size_x", "size_y", "size_z", "uniform_scale"};
    for (auto it = labels.cbegin(); it != labels.cend(); ++it) {
        const bool visible = rows.contains(it.key());
        set_row_visible(it.value(), visible);
    }
    // The fields sit in the field column of the same form rows.
    const std::pair<const char*, QWidget*> fields[] = {
        {"move_x", move_x},   {"move_y", move_y},     {"move_z", move_z},   {"rotate_x", rotate_x},
        {"rotate_y", rotate_y}, {"rotate_z", rotate_z}, {"scale_x", scale_x}, {"scale_y", scale_y},
        {"scale_z", scale_z}, {"size_x", size_x},     {"size_y", size_y},   {"size_z", size_z},
        {"uniform_scale", uniform_scale}};
    for (const auto& [key, field] : fields) field->setVisible(rows.contains(QLatin1String(key)));
    const bool transform = tool == QStringLiteral("move") || tool == QStringLiteral("rotate") ||
                           tool == QStringLiteral("scale");
    tool_hint->setVisible(!transform);
    center_button->setVisible(tool == QStringLiteral("move"));
    reset_transform_button->setVisible(transform);
    reset_camera_button->setVisible(transform);
    note->setVisible(transform);
    face_to_bed_button->setVisible(tool == QStringLiteral("rotate"));
    model_group->setTitle(model_group_title());
}

void PlacementDock::_show_extra_tool(const QString& name) {
    const std::tuple<const char*, QFrame*, QPushButton*, const char*> tools[] = {
        {"copy", copy_options, copy_button, "copy_model"},
        {"mirror", mirror_options, mirror_button, "mirror_model"},
        {"arrange", arrange_options, arrange_button, "auto_place"}};
    const auto named = std::find_if(std::begin(tools), std::end(tools),
                                    [&name](const auto& entry) { return name == QLatin1String(std::get<0>(entry)); });
    if (named == std::end(tools)) return;
    const bool was_showing = !std::get<1>(*named)->isHidden();
    set_transform_tool(QStringLiteral("select"));
    uncheck_tools(*this);
    QString title = t(lang, QStringLiteral("model_work"));
    for (const auto& [tool, panel, button, title_key] : tools) {
        const bool show = tool == std::get<0>(*named) && !was_showing;
        panel->setVisible(show);
        button->setChecked(show);
        if (show) title = t(lang, QString::fromLatin1(title_key));
    }
    tool_hint->setVisible(was_showing);
    model_group->setTitle(title);
}

void PlacementDock::set_model_type(const QString& path) {
    bool is_3d = false;
    if (!path.isEmpty()) {
        const auto kind = murvane::format_import::model_kind(qt_text::to_std(path));
        is_3d = kind && *kind == "3d";
    }
    for (QWidget* field : {static_cast<QWidget*>(rotate_x), static_cast<QWidget*>(rotate_y),
                           static_cast<QWidget*>(mirror_z)}) {
        field->setEnabled(is_3d);
        field->setToolTip(is_3d ? QString() : t(lang, QStringLiteral("available_for_3d")));
    }
    if (!is_3d) mirror_z->setChecked(false);
}

std::vector<double> PlacementDock::transform_values() const {
    return {move_x->value(),   move_y->value(),  move_z->value(),  rotate_x->value(), rotate_y->value(),
            rotate_z->value(), scale_x->value(), scale_y->value(), scale_z->value()};
}

void PlacementDock::set_transform_values(double mx, double my, double mz, double rx, double ry, double rz, double sx,
                                         double sy, double sz) {
    const std::pair<QDoubleSpinBox*, double> values[] = {{move_x, mx},   {move_y, my},   {move_z, mz},
                                                         {rotate_x, rx}, {rotate_y, ry}, {rotate_z, rz},
                                                         {scale_x, sx},  {scale_y, sy},  {scale_z, sz}};
    for (const auto& [field, value] : values) {
        const QSignalBlocker blocker(field);
        field->setValue(value);
    }
}

void PlacementDock::_emit_mirror_request() {
    QStringList axes;
    if (mirror_x->isChecked()) axes << QStringLiteral("x");
    if (mirror_y->isChecked()) axes << QStringLiteral("y");
    if (mirror_z->isChecked()) axes << QStringLiteral("z");
    if (!axes.isEmpty()) emit mirror_requested(axes);
}

QString PlacementDock::placement_mode() const {
    const QString mode = placement_mode_combo->currentData().toString();
    return mode.isEmpty() ? QStringLiteral("center") : mode;
}

void PlacementDock::set_placement_summary(const QString& text) {
    placement_summary->setText(text.isEmpty() ? t(lang, QStringLiteral("placement_summary_empty")) : text);
}

// ---- mesh diagnosis ----

void PlacementDock::set_mesh_diagnostic(const std::optional<QString>& path, const QString& html, bool needs_repair) {
    if (path && !path->isEmpty()) {
        _mesh_diagnostic_path = *path;
        mesh_diagnostic_title->setText(QStringLiteral("<b>") + t(lang, QStringLiteral("model_label")) +
                                       QStringLiteral(":</b> ") + file_name_of(*path));
        mesh_diagnostic_text->setText(html.isEmpty() ? t(lang, QStringLiteral("diagnostic_not_done")) : html);
        mesh_repair_button->setVisible(needs_repair);
    } else {
        _mesh_diagnostic_path.reset();
        mesh_diagnostic_title->setText(t(lang, QStringLiteral("diagnostic_select_model")));
        mesh_diagnostic_text->setText(t(lang, QStringLiteral("diagnostic_model_hint")));
        mesh_repair_button->hide();
    }
}

void PlacementDock::set_mesh_diagnostic_visible(bool visible) { mesh_diagnostic_group->setVisible(visible); }

// ---- G-code view, simulation, analysis ----

void PlacementDock::set_gcode_controls_visible(bool visible) { gcode_group->setVisible(visible); }

void PlacementDock::set_layer_count(int count) {
    count = std::max(1, count);
    const QSignalBlocker blocker(layer_slider);
    const int previous = layer_slider->value();
    layer_slider->setRange(1, count);
    layer_slider->setValue(std::clamp(previous, 1, count));
    layer_slider->setEnabled(!show_all_layers->isChecked() && count > 1);
}

void PlacementDock::refresh_simulation_icons(std::optional<bool> dark) {
    const bool use_dark = dark ? *dark : (qApp != nullptr && qApp->property("darkTheme").toBool());
    const std::pair<QPushButton*, const char*> buttons[] = {
        {simulation_play_button, "play"}, {simulation_pause_button, "pause"}, {simulation_stop_button, "stop"}};
    for (const auto& [button, name] : buttons) {
        if (!button) continue;
        const QString key = QString::fromLatin1(name);
        button->setIcon(unified_icon(key, use_dark));
        button->setText(QString());
        button->setToolTip(t(lang, key));
        button->setAccessibleName(t(lang, key));
    }
}

void PlacementDock::set_simulation_count(int count) {
    count = std::max(0, count);
    {
        const QSignalBlocker blocker(simulation_slider);
        simulation_slider->setRange(0, count);
        simulation_slider->setValue(0);
    }
    simulation_position_label->setText(QStringLiteral("0 / ") + QString::number(count));
    for (QPushButton* button : {simulation_play_button, simulation_pause_button, simulation_stop_button})
        button->setEnabled(count > 0);
}

void PlacementDock::set_simulation_position(int position) {
    position = std::clamp(position, 0, simulation_slider->maximum());
    {
        const QSignalBlocker blocker(simulation_slider);
        simulation_slider->setValue(position);
    }
    simulation_position_label->setText(QString::number(position) + QStringLiteral(" / ") +
                                       QString::number(simulation_slider->maximum()));
}

double PlacementDock::simulation_speed_value() const {
    const QVariant data = simulation_speed->currentData();
    return data.isValid() ? data.toDouble() : 1.0;
}

void PlacementDock::set_layer_statistics(const std::optional<QVariantMap>& stats,
                                         const std::optional<QVariantMap>& total_stats,
                                         const QStringList& analysis_warnings) {
    _last_layer_statistics = stats && !stats->isEmpty() ? stats : std::nullopt;
    _last_total_statistics = total_stats && !total_stats->isEmpty() ? total_stats : std::nullopt;
    _last_analysis_warnings = analysis_warnings;
    layer_analysis_panel->set_layer_statistics(stats, total_stats, analysis_warnings);
}

// ---- printer ----

void PlacementDock::set_printer_controls_visible(bool visible) {
    printer_control_group->setVisible(visible);
    const int width = visible ? _printer_panel_width : _normal_panel_width;
    setMinimumWidth(width);
    setMaximumWidth(width);
}

void PlacementDock::set_panel_width(int width) {
    width = std::max(340, width);
    _normal_panel_width = width;
    _printer_panel_width = width;
    setMinimumWidth(width);
    setMaximumWidth(width);
    // The scroll area fills the dock; its content may narrow further when the vertical bar shows.
    right_scroll->setFixedWidth(std::max(0, width - 2));
    root->setMaximumWidth(std::max(0, width - 2));
}

void PlacementDock::set_printer_connected(bool connected) {
    printer_connect_button->setEnabled(!connected);
    printer_disconnect_button->setEnabled(connected);
    for (QPushButton* button : {printer_send_button, printer_run_button, printer_pause_button, printer_resume_button,
                                printer_stop_button, printer_emergency_button, printer_home_button,
                                printer_zero_button, printer_pump_on_button, printer_pump_off_button})
        button->setEnabled(connected);
    for (QPushButton* button : printer_jog_buttons) button->setEnabled(connected);
}

void PlacementDock::set_printer_ports(const QStringList& ports) {
    const QString remembered = printer_port_combo->currentText();
    const QSignalBlocker blocker(printer_port_combo);
    printer_port_combo->clear();
    printer_port_combo->addItems(ports);
    const int index = ports.indexOf(remembered);
    if (index >= 0) printer_port_combo->setCurrentIndex(index);
}

void PlacementDock::append_printer_log(const QString& text) {
    if (text.isEmpty()) return;
    QString line = text;
    while (!line.isEmpty() && line.back().isSpace()) line.chop(1);
    printer_log->appendPlainText(line);
}

void PlacementDock::set_printer_progress(int current, int total) {
    total = std::max(0, total);
    current = std::clamp(current, 0, total);
    printer_progress->setValue(
        total == 0 ? 0 : static_cast<int>(std::nearbyint(static_cast<double>(current) * 100.0 / total)));
}

QString PlacementDock::jog_command(const QString& key, double step) {
    const QString axis = key.left(1).toUpper();
    const double distance = (key.endsWith(QLatin1Char('+')) ? 1.0 : -1.0) * step;
    return QStringLiteral("G91\nG0 ") + axis + qt_text::fixed(distance, 3) + QStringLiteral("\nG90");
}

void PlacementDock::_emit_jog_command(const QString& key) {
    emit printer_command_requested(jog_command(key, printer_jog_step->value()));
}

}  // namespace murvane::ui
