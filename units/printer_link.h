#pragma once
// The window's link to the machine controller: the one serial connection, the print job that
// streams the printer program line by line, the two printer panels kept in step, and the rule of
// which program the printer page holds (only one the operator handed over explicitly).
#include <QObject>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui_base/interface_language.h"
#include "core/serial_sender.h"

class QStatusBar;
class QWidget;

namespace murvane::ui {
class CalibrationWorkspaceWidget;
class PlacementDock;
class PrinterView;
class PrinterWorkspaceWidget;
class WorkspaceBar;
}  // namespace murvane::ui

class QSocketNotifier;
class QTimer;

namespace murvane::main {

class GcodeEditorUi;
class ReportService;
class SliceController;
class Viewport;
struct GcodeEditorWidgets;

// How often the serial port is read and the next line of a job sent.
inline constexpr int SERIAL_POLL_MS = 25;

// What the printer link needs of a serial port; the window's SerialConnection by default, a fake
// in tests. Failures raise (SerialPortError or any other error) with the operator's text.
class SerialLink {
public:
    virtual ~SerialLink() = default;
    virtual bool is_open() const = 0;
    virtual void open(const std::string& port, int baudrate) = 0;
    virtual void close() noexcept = 0;
    // Waits until the line has gone out (stop commands).
    virtual void write_line(const std::string& command) = 0;
    // Queues the line and sends what the port takes now; poll_write sends more later.
    virtual void queue_line(const std::string& command) = 0;
    virtual void poll_write() = 0;
    virtual std::string read_available(int maximum) = 0;
    // The descriptor whose readable data wakes the link; -1: replies are read by the poll alone.
    virtual int descriptor() const { return -1; }
};

// The printer panels a display update reaches, in order: placement dock, printer page.
struct PrinterTargets {
    std::vector<ui::PrinterView*> views;
    std::vector<std::unique_ptr<ui::PrinterView>> adapters;  // panels reached through an adapter
};

// What the printer link works with: the widget its questions belong to, the status bar, the two
// printer panels, the workspace switch, the viewport and editor a calibration preview goes to,
// the units that check and locate the G-code, the journal, and the data folder of the work files.
struct PrinterLinkParts {
    QWidget* dialog_parent = nullptr;
    QStatusBar* status_bar = nullptr;
    ui::PrinterWorkspaceWidget* printer_workspace = nullptr;
    ui::CalibrationWorkspaceWidget* calibration_workspace = nullptr;
    ui::PlacementDock* placement = nullptr;
    ui::WorkspaceBar* workspace_bar = nullptr;
    Viewport* viewport = nullptr;
    const GcodeEditorWidgets& editor;
    GcodeEditorUi& gcode_editor;
    SliceController& slice;
    ReportService& report;
    const std::filesystem::path& user_data_root;
};

class PrinterLink : public QObject {
    Q_OBJECT

public:
    // `language` is the window's.
    PrinterLink(const PrinterLinkParts& parts, const InterfaceLanguage& language, QObject* parent = nullptr);
    ~PrinterLink() override;

    // The port, the print job and the poll timer: this unit keeps them.
    struct State {
        serial_sender::SerialConnection serial_connection;
        std::optional<std::filesystem::path> printer_gcode_path;
        bool printer_gcode_user_authorized = false;
        std::vector<std::string> serial_stream_lines;  // empty: no job runs
        std::size_t serial_stream_index = 0;
        bool serial_stream_paused = false;
        bool serial_waiting_response = false;
        double serial_last_send_at = 0.0;  // monotonic seconds of the last write
        std::string serial_rx_buffer;
        QTimer* serial_timer = nullptr;
    } state;

    // ---- seams: the port, the clock, the panels and the port list (tests put fakes in) ----
    struct Seams {
        SerialLink* link = nullptr;                         // none: the window's connection
        std::function<double()> clock;                      // monotonic seconds; none: QElapsedTimer
        std::function<std::vector<ui::PrinterView*>()> targets;  // none: the window's two panels
        std::function<std::vector<std::string>()> list_ports;    // none: the system's ports
    } seams;

    SerialLink& link();
    double monotonic_seconds() const;

    // ---- print job ----
    bool job_streaming() const;
    void start_serial_job();
    void pause_serial_job();
    void resume_serial_job();
    // With send_stop and an open port writes "M05" (a failed write is ignored), then forgets the
    // job; the receive buffer and the poll timer stay as they are.
    void stop_serial_job(bool send_stop = true);
    void emergency_serial_stop();
    // One 25 ms tick: pending bytes out, replies in, at most one job line out. Replies also
    // run it as soon as they arrive.
    void poll_serial_connection();
    // Stops the poll and the reply watch while a question is open, and starts them again as
    // they were.
    void hold_polling();
    void resume_polling();
    // The window's own port closed, with its poll and reply watch.
    void close_port();

    // ---- connection and panels ----
    PrinterTargets printer_ui_targets();
    void append_printer_log(const QString& message);
    void set_printer_ports(const QStringList& ports);
    void set_printer_connected_ui(bool connected);
    void set_printer_progress_ui(int current, int total);
    QStringList refresh_serial_ports();
    void connect_serial_port(const QString& port, int baudrate);
    void disconnect_serial_port();
    void send_serial_command(const QString& command);

    // ---- hand-over of the printer program ----
    void sync_printer_workspace_gcode();
    void transfer_gcode_to_printer();
    void transfer_calibration_to_printer(const QString& text);
    void preview_calibration_trajectory(const QString& text);
    void load_printer_gcode_file(const QString& path);
    void update_printer_gcode_text(const QString& text);

    // The folder of the work files, and whether a path is one of the hand-over work files (which
    // the page's edits may overwrite; any other printer program is the operator's own file).
    std::filesystem::path work_dir() const;
    bool is_handover_work_file(const std::filesystem::path& path) const;

    // ---- wiring ----
    // The printer signals of the placement dock and the printer page, the page's program, the
    // calibration page's two requests and the dock's send button.
    void connect_panels();
    // The first port scan, on the event loop's first pass.
    void queue_first_port_scan();

private:
    // Watches the open port for replies; gone while the port is closed.
    void watch_port();
    void unwatch_port();
    void show_status(const QString& text, int timeout_ms);

    PrinterLinkParts parts_;
    QString language_;  // follows the interface language
    std::unique_ptr<SerialLink> own_link_;
    std::unique_ptr<QSocketNotifier> reply_watch_;
    bool read_something_ = false;  // the last poll received bytes
    bool held_timer_active_ = false;
};

}  // namespace murvane::main
