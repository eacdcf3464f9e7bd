#pragma once
// The four setters through which the window's printer link reports to every printer view it
// drives (the printer page, the placement dock's printer controls), so all of them show the same
// ports, state, console lines and progress; and the texts and figures those views share.
#include <QString>
#include <QStringList>

class QComboBox;

namespace murvane::ui {

class PrinterView {
public:
    virtual ~PrinterView() = default;
    // Refills the port list without emitting, keeping the current port while it is still listed.
    virtual void set_printer_ports(const QStringList& ports) = 0;
    virtual void set_printer_connected(bool connected) = 0;
    // Appends a non-empty text, trailing whitespace removed, as one console line.
    virtual void append_printer_log(const QString& text) = 0;
    // Percentage of current in total, halves to even, within 0..100; 0 when total is not positive.
    virtual void set_printer_progress(int current, int total) = 0;
};

namespace printer_view {

// The jog text of a pad code ("X+", "z-"): relative mode, one move of the first letter's axis by
// the step (negative unless the code ends with "+", three decimals), back to absolute mode.
QString jog_command(const QString& code, double step);
// The progress bar's value for current of total.
int progress_percent(int current, int total);
// The console line of a text: trailing whitespace of any kind removed, leading kept.
QString console_line(const QString& text);
// Refills a port combo with its signals blocked; the remembered port stays current while listed.
void refill_ports(QComboBox* combo, const QStringList& ports);

}  // namespace printer_view

}  // namespace murvane::ui
