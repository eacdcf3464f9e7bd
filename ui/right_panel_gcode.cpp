// The placement dock's G-code controls: the simulation player, the layer spin and the statistics
// handed to the analysis panel, with the copies the caption pass renders again.
#include <QApplication>

#include <algorithm>

#include "core/pynum.h"
#include "gui_base/i18n.h"
#include "gui_base/qt_text.h"
#include "ui/common_widgets.h"
#include "ui/right_panel.h"

namespace murvane::ui {

using i18n::t;

// Keeps the chosen layer where it still fits: layer 40 of 50 becomes 30 when the count drops to
// 30. A count below 1 is treated as 1. The signals are blocked, so toolpath_layers_changed is not
// emitted and the caller must refresh the view.
void PlacementDock::set_layer_count(int count) {
    count = std::max(1, count);
    const int previous = layer_slider->value();
    {
        const QSignalBlocker blocker(layer_slider);
        layer_slider->setRange(1, count);
        layer_slider->setValue(std::min(std::max(1, previous), count));
    }
    // The selector is of use only when single layers are shown and there is more than one to
    // choose from.
    layer_slider->setEnabled(!show_all_layers->isChecked() && count > 1);
}

// The selector counts from 1 and the index from 0, so layer 1 gives 0. No value means that all
// layers are shown, which callers must not confuse with index 0.
std::optional<int> PlacementDock::selected_layer_index() const {
    if (show_all_layers->isChecked()) return std::nullopt;
    return std::max(0, layer_slider->value() - 1);
}

// Without an argument the theme comes from the application's darkTheme property, or is light when
// there is no application object. retranslate calls it that way to renew the tooltips.
void PlacementDock::refresh_simulation_icons(std::optional<bool> dark) {
    const bool use_dark = dark ? *dark : (qApp != nullptr && qApp->property("darkTheme").toBool());
    const std::pair<QPushButton*, const char*> buttons[] = {
        {simulation_play_button, "play"}, {simulation_pause_button, "pause"}, {simulation_stop_button, "stop"}};
    for (const auto& [button, name] : buttons) {
        if (!button) continue;
        const QString key = QString::fromLatin1(name);
        button->setIcon(unified_icon(key, use_dark));
        // The buttons show an icon only, so the tooltip and the accessible name carry the caption.
        button->setText(QString());
        button->setToolTip(t(lang, key));
        button->setAccessibleName(t(lang, key));
    }
}

// Loading a new count rewinds to 0 without a slider signal. The range includes both ends, so a
// count of 200 gives 201 positions, 0 meaning nothing played yet. A negative count becomes 0 and
// disables the buttons.
void PlacementDock::set_simulation_count(int count) {
    count = std::max(0, count);
    {
        const QSignalBlocker blocker(simulation_slider);
        simulation_slider->setRange(0, count);
        simulation_slider->setValue(0);
    }
    simulation_position_label->setText(QStringLiteral("0 / ") + qt_text::from_std(pynum::str(count)));
    for (QPushButton* button : {simulation_play_button, simulation_pause_button, simulation_stop_button})
        button->setEnabled(count > 0);
}

// Limited to the range last set by set_simulation_count: with a maximum of 200, position 250 shows
// "200 / 200". The blocker keeps this move from being reported as a slider change.
void PlacementDock::set_simulation_position(int position) {
    const int maximum = simulation_slider->maximum();
    position = std::max(0, std::min(position, maximum));
    {
        const QSignalBlocker blocker(simulation_slider);
        simulation_slider->setValue(position);
    }
    simulation_position_label->setText(qt_text::from_std(pynum::str(position)) + QStringLiteral(" / ") +
                                       qt_text::from_std(pynum::str(maximum)));
}

// Missing or non-numeric item data and a factor of 0 all give 1.0; a negative factor is returned
// unchanged.
double PlacementDock::simulation_speed_value() const {
    // An item without a usable factor plays at normal speed.
    bool ok = false;
    const double factor = simulation_speed->currentData().toDouble(&ok);
    return ok && factor != 0.0 ? factor : 1.0;
}

QString PlacementDock::_format_layer_duration(const QVariant& seconds) {
    return LayerAnalysisPanel::_format_duration(seconds);
}

QString PlacementDock::_format_layer_length(const QVariant& value_mm, const QString& lang) {
    return LayerAnalysisPanel::format_length(value_mm, lang);
}

void PlacementDock::set_layer_statistics(const std::optional<QVariantMap>& stats,
                                         const std::optional<QVariantMap>& total_stats,
                                         const QStringList& analysis_warnings) {
    layer_analysis_panel->set_layer_statistics(stats, total_stats, analysis_warnings);
}

}  // namespace murvane::ui

namespace murvane::ui {

// Here layer is the selector's own number, counted from 1, unlike selected_layer_index. It is
// filled in even when all_layers is set, so a reader must check that flag first.
PlacementDock::ToolpathView PlacementDock::toolpath_view() const {
    ToolpathView v;
    v.print = show_print->isChecked();
    v.travel = show_travel->isChecked();
    v.pump = show_pump->isChecked();
    v.early_stop = show_early_stop->isChecked();
    v.contour_markers = show_contour_markers->isChecked();
    v.all_layers = show_all_layers->isChecked();
    v.model_with_toolpath = show_model_with_toolpath->isChecked();
    v.layer = layer_slider->value();
    v.layer_count = layer_slider->maximum();
    return v;
}

// Ticks the box without toolpath_layers_changed. The selector's enabled state is not touched
// either.
void PlacementDock::show_all_layers_quietly() {
    const QSignalBlocker block(show_all_layers);
    show_all_layers->setChecked(true);
}

// Not blocked: if the value really changes, toolpath_layers_changed follows through
// connect_toolpath_view.
void PlacementDock::select_last_layer() { layer_slider->setValue(layer_slider->maximum()); }

// Looks only at the number of layers and, unlike set_layer_count, not at the all-layers box.
void PlacementDock::enable_layer_selector() { layer_slider->setEnabled(layer_slider->maximum() > 1); }

void PlacementDock::set_mesh_repair_enabled(bool enabled) { mesh_repair_button->setEnabled(enabled); }

// Groups the controls by what has to be redrawn: moves, details, layers or the model overlay. The
// all-layers box and the layer selector share one signal, so a receiver reads the current state
// from toolpath_view. Call it once, or each change is reported repeatedly.
void PlacementDock::connect_toolpath_view() {
    for (QCheckBox* box : {show_print, show_travel})
        connect(box, &QCheckBox::toggled, this, &PlacementDock::toolpath_moves_toggled);
    for (QCheckBox* box : {show_pump, show_early_stop, show_contour_markers})
        connect(box, &QCheckBox::toggled, this, &PlacementDock::toolpath_details_toggled);
    connect(show_all_layers, &QCheckBox::toggled, this, &PlacementDock::toolpath_layers_changed);
    connect(show_model_with_toolpath, &QCheckBox::toggled, this, &PlacementDock::toolpath_overlay_toggled);
    connect(layer_slider, &QSpinBox::valueChanged, this, &PlacementDock::toolpath_layers_changed);
    connect(load_gcode_button, &QPushButton::clicked, this, &PlacementDock::open_gcode_requested);
    connect(save_gcode_button, &QPushButton::clicked, this, &PlacementDock::export_gcode_requested);
    connect(send_gcode_to_printer_button, &QPushButton::clicked, this, &PlacementDock::send_gcode_requested);
}

}  // namespace murvane::ui
