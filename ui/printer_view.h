#pragma once
// The four setters through which the window's printer link reports to every printer view it
// drives (the printer page, the placement dock's printer controls), so all of them show the same
// ports, state, console lines and progress.
#include <QString>
#include <QStringList>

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

}  // namespace murvane::ui
