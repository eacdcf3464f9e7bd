#include "qt_ui/printer_link.h"

#include "qt_ui/main_window.h"

namespace murvane::main {

bool PrinterLink::job_streaming() const { return !w.printer.serial_stream_lines.empty(); }

void PrinterLink::stop_serial_job(bool send_stop) {
    if (send_stop && w.printer.serial_connection.is_open()) {
        try {
            w.printer.serial_connection.write_line("M05");
        } catch (...) {
            // The port may already be gone; the job is forgotten all the same.
        }
    }
    w.printer.serial_stream_lines.clear();
    w.printer.serial_stream_index = 0;
    w.printer.serial_stream_paused = false;
    w.printer.serial_waiting_response = false;
}

}  // namespace murvane::main
