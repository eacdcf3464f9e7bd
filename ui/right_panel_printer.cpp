// The placement dock's printer panel: the setters the printer link drives on every printer view,
// the jog pad and the dock's fixed width.
#include <algorithm>

#include "ui/right_panel.h"

namespace murvane::ui {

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
    // The frame of the dock takes the other two pixels; the scroll area resizes what it holds.
    const int inner = std::max(0, width - 2);
    if (right_scroll) {
        right_scroll->setMinimumWidth(inner);
        right_scroll->setMaximumWidth(inner);
    }
    if (QWidget* content = widget()) {
        content->setMinimumWidth(inner);
        content->setMaximumWidth(inner);
    }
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

void PlacementDock::set_printer_ports(const QStringList& ports) { printer_view::refill_ports(printer_port_combo, ports); }

void PlacementDock::append_printer_log(const QString& text) {
    if (text.isEmpty()) return;
    printer_log->appendPlainText(printer_view::console_line(text));
}

void PlacementDock::set_printer_progress(int current, int total) {
    printer_progress->setValue(printer_view::progress_percent(current, total));
}

void PlacementDock::_emit_jog_command(const QString& key) {
    emit printer_command_requested(jog_command(key, printer_jog_step->value()));
}

}  // namespace murvane::ui
