#pragma once
// The printer link's serial job. Stand-in until the printer link is built: whether a job is
// streaming, and its stop.
namespace murvane::main {

class MainWindow;

class PrinterLink {
public:
    explicit PrinterLink(MainWindow& window) : w(window) {}
    MainWindow& w;

    bool job_streaming() const;
    // With send_stop and an open port writes "M05" (a failed write is ignored), then forgets the
    // job; the receive buffer and the poll timer stay as they are.
    void stop_serial_job(bool send_stop = true);
};

}  // namespace murvane::main
