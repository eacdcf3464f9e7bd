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

void PlacementDock::set_layer_count(int count) {
    count = std::max(1, count);
    const int previous = layer_slider->value();
    {
        const QSignalBlocker blocker(layer_slider);
        layer_slider->setRange(1, count);
        layer_slider->setValue(std::min(std::max(1, previous), count));
    }
    layer_slider->setEnabled(!show_all_layers->isChecked() && count > 1);
}

std::optional<int> PlacementDock::selected_layer_index() const {
    if (show_all_layers->isChecked()) return std::nullopt;
    return std::max(0, layer_slider->value() - 1);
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
    simulation_position_label->setText(QStringLiteral("0 / ") + qt_text::from_std(pynum::str(count)));
    for (QPushButton* button : {simulation_play_button, simulation_pause_button, simulation_stop_button})
        button->setEnabled(count > 0);
}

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
