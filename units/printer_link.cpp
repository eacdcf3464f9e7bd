/*
 * Runs the printer's serial connection: opening the port, streaming a checked G-code file line by
 * line, sending manual commands and showing traffic on the panels. Starting a job just loads its
 * lines into the shared state; poll_serial_connection, driven by a timer and a notifier on the
 * port, reads replies and queues one line per pass. Transfers, loaded files and page edits set the
 * path and the authorization flag that decide which file a job streams. The link must be open
 * before a job starts, and connect_panels ties the panels' signals to these methods.
 */
#include "units/printer_link.h"

#include <QElapsedTimer>
#include <QListWidget>
#include <QListWidgetItem>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTimer>

#include <filesystem>
#include <string_view>

#include "units/slice_controller.h"
#include "core/atomic_file.h"
#include "core/pynum.h"
#include "core/serial_sender.h"
#include "core/text_io.h"
#include "gui_base/qt_support.h"
#include "units/gcode_editor_ui.h"
#include "gui_base/i18n.h"
#include "gui_base/qt_text.h"
#include "scene/viewport.h"
#include "units/report_service.h"
#include "ui/line_number_edit.h"
#include "ui/printer_view.h"
#include "ui/calibration_workspace.h"
#include "ui/printer_workspace.h"
#include "ui/right_panel.h"
#include "ui/toolbars.h"

namespace murvane::main {

namespace fs = std::filesystem;
using i18n::t;
using qt_text::from_std;
using qt_text::to_std;

namespace {

// Longest wait for a reply before the next job line goes out anyway, so a controller that misses
// an answer does not stall the job.
constexpr double REPLY_WAIT_SECONDS = 1.5;
// Upper bound for one read in a poll; what is left in the port waits for the next pass.
constexpr int READ_LIMIT = 4096;
// Work files, kept under work_dir(). The preview file differs from the other three:
// is_handover_work_file does not count it, so nothing is written over it when the printer page is
// edited.
const char* const TRANSFER_FILE = "printer_transfer.gcode";
const char* const CALIBRATION_FILE = "calibration_test.gcode";
const char* const CALIBRATION_PREVIEW_FILE = "calibration_preview.gcode";
const char* const MANUAL_FILE = "printer_manual.gcode";

// Forwards the SerialLink interface to the real connection. It holds a reference and owns nothing,
// so the connection must outlive it.
class ConnectionLink final : public SerialLink {
public:
    explicit ConnectionLink(serial_sender::SerialConnection& connection) : c_(connection) {}
    bool is_open() const override { return c_.is_open(); }
    void open(const std::string& port, int baudrate) override { c_.open(port, baudrate); }
    void close() noexcept override { c_.close(); }
    void write_line(const std::string& command) override { c_.write_line(command); }
    void queue_line(const std::string& command) override { c_.queue_line(command); }
    void poll_write() override { c_.poll_write(); }
    std::string read_available(int maximum) override { return c_.read_available(maximum); }
    int descriptor() const override { return c_.descriptor(); }

private:
    serial_sender::SerialConnection& c_;
};

// The placement dock offers the panel operations without the interface: reach it through this.
template <class Panel>
class PanelView final : public ui::PrinterView {
public:
    // The panel is borrowed: the view is valid only while the panel lives.
    explicit PanelView(Panel& panel) : p_(panel) {}
    void set_printer_ports(const QStringList& ports) override { p_.set_printer_ports(ports); }
    void set_printer_connected(bool connected) override { p_.set_printer_connected(connected); }
    void append_printer_log(const QString& text) override { p_.append_printer_log(text); }
    void set_printer_progress(int current, int total) override { p_.set_printer_progress(current, total); }

private:
    Panel& p_;
};

// Adds a panel as a PrinterView in one of three ways: by its static base class, by a runtime cast,
// or wrapped in a PanelView. The wrapper is owned by targets.adapters while targets.views holds a
// bare pointer to it, so the targets object must be kept alive while its views are used.
template <class Panel>
void add_target(PrinterTargets& targets, Panel* panel) {
    if (!panel) return;
    ui::PrinterView* view = nullptr;
    if constexpr (std::is_base_of_v<ui::PrinterView, Panel>) {
        view = panel;
    } else if (auto* direct = dynamic_cast<ui::PrinterView*>(panel)) {
        view = direct;
    } else {
        targets.adapters.push_back(std::make_unique<PanelView<Panel>>(*panel));
        view = targets.adapters.back().get();
    }
    // One object reached through two panels is entered once; otherwise each log line would appear
    // on it twice.
    for (ui::PrinterView* known : targets.views)
        if (known == view) return;
    targets.views.push_back(view);
}

QString error_text(const std::exception& error) { return QString::fromUtf8(error.what()); }

// Returns an own copy, so the result stays valid after the buffer behind the view is changed or
// cleared.
std::string strip_text(std::string_view text) { return std::string(pynum::strip(text)); }

QString path_text(const fs::path& path) { return from_std(path.string()); }

}  // namespace

// The timer is created stopped; a successful connect or a job start sets it running. It is a child
// of this object and goes with it.
PrinterLink::PrinterLink(const PrinterLinkParts& parts, const InterfaceLanguage& language, QObject* parent)
    : QObject(parent),
      parts_(parts),
      own_link_(std::make_unique<ConnectionLink>(state.serial_connection)) {
    language.keep_copy(language_, this);
    state.serial_timer = new QTimer(this);
    state.serial_timer->setInterval(SERIAL_POLL_MS);
    connect(state.serial_timer, &QTimer::timeout, this,
            qt_support::guarded("poll_serial_connection", [this] { poll_serial_connection(); }));
}

// Drops the notifier before the members, the connection among them, are destroyed.
PrinterLink::~PrinterLink() { unwatch_port(); }

// Wakes the poll as soon as the port has bytes, in addition to the timer. Call it after the port
// is open, since it needs a descriptor. A negative descriptor gets no notifier, and replies are
// then read at the timer's pace.
void PrinterLink::watch_port() {
    unwatch_port();
    const int fd = link().descriptor();
    if (fd < 0) return;
    reply_watch_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(reply_watch_.get(), &QSocketNotifier::activated, this, qt_support::guarded("poll_serial_connection", [this] {
                // A failed read disconnects inside this call and resets reply_watch_, which is why
                // the pointer is tested again afterwards.
                poll_serial_connection();
                // Readable with nothing to read is a hung-up line: the poll timer alone
                // goes on, so the watch does not spin.
                if (!read_something_ && reply_watch_) reply_watch_->setEnabled(false);
            }));
}

void PrinterLink::unwatch_port() { reply_watch_.reset(); }

void PrinterLink::show_status(const QString& text, int timeout_ms) {
    if (parts_.status_bar) parts_.status_bar->showMessage(text, timeout_ms);
}

// Suspends both sources of polling and remembers whether the timer was running. Pair it with one
// resume_polling: a second hold in a row would record the timer as stopped, and the resume would
// then leave it stopped.
void PrinterLink::hold_polling() {
    held_timer_active_ = state.serial_timer && state.serial_timer->isActive();
    if (held_timer_active_) state.serial_timer->stop();
    if (reply_watch_) reply_watch_->setEnabled(false);
}

// Quiet close: unlike disconnect_serial_port it writes no log, tells no panel and leaves the job's
// lines in place. The notifier goes before the port closes, so it does not watch a dead
// descriptor.
void PrinterLink::close_port() {
    if (state.serial_timer) state.serial_timer->stop();
    unwatch_port();
    state.serial_connection.close();
}

// Restarts the timer only if hold_polling found it running. The notifier is enabled even if a
// hung-up line had silenced it; the next wake-up with nothing to read disables it again.
void PrinterLink::resume_polling() {
    if (held_timer_active_ && state.serial_timer) state.serial_timer->start();
    held_timer_active_ = false;
    if (reply_watch_) reply_watch_->setEnabled(true);
}

// Looked up on every use, so a link put into seams takes effect at once.
SerialLink& PrinterLink::link() { return seams.link ? *seams.link : *own_link_; }

// Seconds since the first call, not a time of day: only differences between two results mean
// anything. An elapsed timer keeps the reply wait independent of changes to the system clock.
double PrinterLink::monotonic_seconds() const {
    if (seams.clock) return seams.clock();
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

fs::path PrinterLink::work_dir() const { return parts_.user_data_root / "work"; }

// Tells whether a path is one of the program's own files that may be rewritten with edits. The
// comparison is purely lexical: work/./printer_manual.gcode matches after normalising, but a
// symbolic link to the same file does not.
bool PrinterLink::is_handover_work_file(const fs::path& path) const {
    const fs::path normal = path.lexically_normal();
    for (const char* name : {TRANSFER_FILE, CALIBRATION_FILE, MANUAL_FILE})
        if (normal == (work_dir() / name).lexically_normal()) return true;
    return false;
}

// ---- print job ----

bool PrinterLink::job_streaming() const { return !state.serial_stream_lines.empty(); }

// Goes through its checks in order: open port, existing file, validation, then the user's consent
// to warnings. Each refusal returns before the job state is touched. No line is sent here; the
// next poll sends the first one.
void PrinterLink::start_serial_job() {
    const QString& lang = language_;
    auto& p = state;
    if (!link().is_open()) {
        QMessageBox::warning(parts_.dialog_parent, t(lang, QStringLiteral("printer_control")), t(lang, QStringLiteral("printer_not_connected")));
        return;
    }
    // With an error code, exists() reports a file it cannot check as absent instead of throwing.
    std::error_code ec;
    if (!p.printer_gcode_path || !fs::exists(*p.printer_gcode_path, ec)) {
        QMessageBox::warning(parts_.dialog_parent, t(lang, QStringLiteral("printer_control")), t(lang, QStringLiteral("simulation_no_gcode")));
        return;
    }
    const fs::path path = *p.printer_gcode_path;
    // Errors of the check itself go to the caller's barrier.
    const auto report = parts_.gcode_editor.validate_gcode(path);
    if (!report) {
        QMessageBox::warning(parts_.dialog_parent, t(lang, QStringLiteral("gcode_validation")), t(lang, QStringLiteral("gcode_check_failed")));
        return;
    }
    // Errors block the job outright, while warnings below leave the choice to the user, with No as
    // the default button.
    if (!report->errors().empty()) {
        parts_.gcode_editor.show_gcode_validation(*report);
        return;
    }
    if (!report->warnings().empty()) {
        const QString text = from_std(report->to_text(12)) + QStringLiteral("\n\n") +
                             t(lang, QStringLiteral("print_with_warnings"));
        const auto answer = QMessageBox::warning(parts_.dialog_parent, t(lang, QStringLiteral("gcode_validation")), text,
                                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) return;
    }
    std::vector<std::string> lines;
    try {
        lines = serial_sender::SerialConnection::send_file_lines(path);
    } catch (const std::exception& error) {
        QMessageBox::critical(parts_.dialog_parent, t(lang, QStringLiteral("printer_control")), error_text(error));
        return;
    }
    const int total = static_cast<int>(lines.size());
    // The job streams from this copy in memory, so later edits to the file do not change a running
    // job.
    p.serial_stream_lines = std::move(lines);
    p.serial_stream_index = 0;
    p.serial_stream_paused = false;
    // With no reply awaited and index 0, the next poll sends the first line at once. The receive
    // buffer is cleared so that the rest of an old reply is not joined to the job's first answer.
    p.serial_waiting_response = false;
    p.serial_rx_buffer.clear();
    set_printer_progress_ui(0, total);
    append_printer_log(qt_text::fill(t(lang, QStringLiteral("printer_job_started")), {{"lines", total}}));
    if (p.serial_timer) p.serial_timer->start();
}

// Keeps the lines and the index, so a resume goes on with the next unsent line. Polling continues
// during the pause: replies are still read and logged, and a fault still ends the job.
void PrinterLink::pause_serial_job() {
    state.serial_stream_paused = true;
    send_serial_command(QStringLiteral("!"));
    append_printer_log(t(language_, QStringLiteral("printer_job_paused")));
}

// Clears the flag and leaves the sending to the poll. A line still unanswered from before the
// pause keeps its reply wait.
void PrinterLink::resume_serial_job() {
    state.serial_stream_paused = false;
    send_serial_command(QStringLiteral("~"));
    append_printer_log(t(language_, QStringLiteral("printer_job_resumed")));
}

// Forgets the job whether or not the stop command got through. Callers pass false when the port
// has failed, is being closed, or has already been sent its stop commands.
void PrinterLink::stop_serial_job(bool send_stop) {
    auto& p = state;
    if (send_stop && link().is_open()) {
        try {
            link().write_line("M05");
        } catch (...) {
            // The port may already be gone; the job is forgotten all the same.
        }
    }
    p.serial_stream_lines.clear();
    p.serial_stream_index = 0;
    p.serial_stream_paused = false;
    p.serial_waiting_response = false;
    if (parts_.placement) {
        set_printer_progress_ui(0, 0);
        append_printer_log(t(language_, QStringLiteral("printer_job_stopped")));
    }
}

// Writes straight to the link instead of queueing behind job lines. If the first command throws,
// the second is still tried. The job is then dropped without sending M05 again.
void PrinterLink::emergency_serial_stop() {
    if (link().is_open()) {
        for (const char* command : {"M112", "M05"}) {
            try {
                link().write_line(command);
            } catch (...) {
                // Each stop command is tried on its own.
            }
        }
    }
    stop_serial_job(false);
    append_printer_log(t(language_, QStringLiteral("printer_emergency_sent")));
}

// One pass of the exchange: push out pending bytes, read and judge replies, then queue at most one
// job line. It serves both the timer and the notifier, so it must cope with being called when
// there is nothing to do.
void PrinterLink::poll_serial_connection() {
    auto& p = state;
    const QString& lang = language_;
    if (!link().is_open()) return;

    // Bytes of earlier lines the port could not take at once.
    try {
        link().poll_write();
    } catch (const std::exception& error) {
        append_printer_log(QStringLiteral("ERROR: ") + error_text(error));
        // The job is forgotten but the port stays open, and the read below still runs in this
        // pass.
        stop_serial_job(false);
    }

    std::string received;
    read_something_ = false;
    try {
        received = link().read_available(READ_LIMIT);
        read_something_ = !received.empty();
    } catch (const std::exception& error) {
        append_printer_log(QStringLiteral("ERROR: ") + error_text(error));
        // A failed read closes the connection, whereas a failed write ends just the job.
        disconnect_serial_port();
        return;
    }
    if (!received.empty()) {
        // Replies can arrive in pieces, so new bytes are joined to the unfinished tail of the last
        // pass. For example, "X:1\nY:" logs "< X:1" and keeps "Y:"; if "2\n" comes next, the
        // following pass logs "< Y:2".
        p.serial_rx_buffer += received;
        const std::string normalised = text_io::normalise_line_ends(p.serial_rx_buffer);
        std::size_t start = 0;
        for (std::size_t end; (end = normalised.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = strip_text(std::string_view(normalised).substr(start, end - start));
            if (!line.empty()) append_printer_log(QStringLiteral("< ") + from_std(line));
        }
        p.serial_rx_buffer = normalised.substr(start);
        // The whole text is judged, including a tail with no line end, so an unterminated answer
        // counts without waiting for more bytes.
        const auto status = serial_sender::classify_controller_response(normalised);
        if (status == "alarm" || status == "error") {
            const QString response = from_std(strip_text(normalised));
            p.serial_rx_buffer.clear();
            const QString fault =
                qt_text::fill(t(lang, QStringLiteral("printer_controller_fault")), {{"response", response}});
            append_printer_log(fault);
            parts_.report.log_event("PRINTER_CONTROLLER_FAULT",
                                 {{"status", *status},
                                  {"response", to_std(response)},
                                  {"command_index", static_cast<std::int64_t>(p.serial_stream_index)}});
            stop_serial_job(true);
            show_status(fault, 10000);
            return;
        }
        if (status == "ok") {
            p.serial_waiting_response = false;
            // An "ok" without a line end is still in the buffer here. Left there, it would be
            // judged again with the next bytes and could release a line too early. When a line end
            // was found, the tail belongs to a later reply and is kept.
            if (normalised.find('\n') == std::string::npos) p.serial_rx_buffer.clear();
        }
    }

    const double now = monotonic_seconds();
    // Gives up on a missing reply. A line sent at 10.0 s still blocks at 11.5 s, since the wait
    // must be exceeded, and is released at 11.6 s.
    if (p.serial_waiting_response && now - p.serial_last_send_at > REPLY_WAIT_SECONDS) p.serial_waiting_response = false;
    if (p.serial_stream_paused || p.serial_waiting_response) return;

    const std::size_t total = p.serial_stream_lines.size();
    // One line per pass: the waiting flag set below holds back the next until an "ok" or the time
    // limit. The index moves only after queue_line returns, so a line that threw is not counted as
    // sent.
    if (p.serial_stream_index < total) {
        const std::string line = p.serial_stream_lines[p.serial_stream_index];
        try {
            link().queue_line(line);
        } catch (const std::exception& error) {
            append_printer_log(QStringLiteral("ERROR: ") + error_text(error));
            stop_serial_job(false);
            return;
        }
        append_printer_log(QStringLiteral("> ") + from_std(line));
        ++p.serial_stream_index;
        p.serial_waiting_response = true;
        p.serial_last_send_at = monotonic_seconds();
        set_printer_progress_ui(static_cast<int>(p.serial_stream_index), static_cast<int>(total));
    } else if (total > 0) {
        set_printer_progress_ui(static_cast<int>(total), static_cast<int>(total));
        append_printer_log(t(lang, QStringLiteral("printer_job_finished")));
        p.serial_stream_lines.clear();
        p.serial_stream_index = 0;
        p.serial_waiting_response = false;
    }
}

// ---- connection and panels ----

PrinterTargets PrinterLink::printer_ui_targets() {
    PrinterTargets targets;
    if (seams.targets) {
        for (ui::PrinterView* view : seams.targets())
            if (view) targets.views.push_back(view);
        return targets;
    }
    add_target(targets, parts_.placement);
    add_target(targets, parts_.printer_workspace);
    return targets;
}

void PrinterLink::append_printer_log(const QString& message) {
    // The local object keeps any adapters alive for the length of the loop; the three methods
    // below rely on the same.
    const PrinterTargets targets = printer_ui_targets();
    for (ui::PrinterView* view : targets.views) view->append_printer_log(message);
}

void PrinterLink::set_printer_ports(const QStringList& ports) {
    const PrinterTargets targets = printer_ui_targets();
    for (ui::PrinterView* view : targets.views) view->set_printer_ports(ports);
}

void PrinterLink::set_printer_connected_ui(bool connected) {
    const PrinterTargets targets = printer_ui_targets();
    for (ui::PrinterView* view : targets.views) view->set_printer_connected(connected);
}

void PrinterLink::set_printer_progress_ui(int current, int total) {
    const PrinterTargets targets = printer_ui_targets();
    for (ui::PrinterView* view : targets.views) view->set_printer_progress(current, total);
}

// A failed scan is logged and gives the same result as no ports: an empty list, which also empties
// the choice shown on the panels. The list is returned even when there is no dock to show it.
QStringList PrinterLink::refresh_serial_ports() {
    QStringList ports;
    try {
        for (const std::string& name : seams.list_ports ? seams.list_ports() : serial_sender::list_serial_ports())
            ports.append(from_std(name));
    } catch (const std::exception& error) {
        // Drops names taken before the exception, so a broken scan does not offer a partial list.
        ports.clear();
        parts_.report.log_event("SERIAL_PORT_SCAN_FAILED", {{"error", std::string(error.what())}});
        if (parts_.placement) append_printer_log(QStringLiteral("ERROR: ") + error_text(error));
    }
    if (parts_.placement) {
        set_printer_ports(ports);
        if (ports.isEmpty()) append_printer_log(t(language_, QStringLiteral("printer_no_ports")));
    }
    return ports;
}

// The order matters: the notifier needs the descriptor of an opened port, and the panels are told
// of the connection only after opening succeeded. If open throws, neither polling source is
// started here.
void PrinterLink::connect_serial_port(const QString& port, int baudrate) {
    const QString& lang = language_;
    try {
        link().open(to_std(port), baudrate);
        watch_port();
        if (state.serial_timer) state.serial_timer->start();
        set_printer_connected_ui(true);
        append_printer_log(qt_text::fill(t(lang, QStringLiteral("printer_connected")), {{"port", port}, {"baud", baudrate}}));
        parts_.report.log_event("PRINTER_CONNECTED", {{"port", to_std(port)}, {"baudrate", baudrate}});
    } catch (const std::exception& error) {
        set_printer_connected_ui(false);
        QMessageBox::critical(parts_.dialog_parent, t(lang, QStringLiteral("printer_control")), error_text(error));
    }
}

// Ends the job first, without a stop command, then both polling sources, and closes the port last,
// so no poll is triggered on a closed port. Also used by the poll itself after a failed read.
void PrinterLink::disconnect_serial_port() {
    stop_serial_job(false);
    if (state.serial_timer) state.serial_timer->stop();
    unwatch_port();
    link().close();
    set_printer_connected_ui(false);
    append_printer_log(t(language_, QStringLiteral("printer_disconnected")));
    parts_.report.log_event("PRINTER_DISCONNECTED");
}

// Splits the text into lines and queues the non-blank ones in order, so one request may hold
// several commands: "G28\n\nM105" queues two. An exception ends the loop, leaving later lines
// unsent.
void PrinterLink::send_serial_command(const QString& command) {
    const QString& lang = language_;
    if (!link().is_open()) {
        QMessageBox::warning(parts_.dialog_parent, t(lang, QStringLiteral("printer_control")), t(lang, QStringLiteral("printer_not_connected")));
        return;
    }
    try {
        const std::string text = to_std(command);
        for (std::string_view raw : text_io::splitlines(text)) {
            const std::string line = strip_text(raw);
            if (line.empty()) continue;
            link().queue_line(line);
            append_printer_log(QStringLiteral("> ") + from_std(line));
        }
        // Shared with the job: a manual command restarts the reply wait of a job line that is
        // still unanswered.
        state.serial_last_send_at = monotonic_seconds();
    } catch (const std::exception& error) {
        append_printer_log(QStringLiteral("ERROR: ") + error_text(error));
    }
}

// ---- hand-over of the printer program ----

void PrinterLink::sync_printer_workspace_gcode() {
    // Without authorization the printer has no program: the path is forgotten and a page that
    // shows text is given an empty path. A program the user has handed over is left alone.
    if (state.printer_gcode_user_authorized) return;
    state.printer_gcode_path.reset();
    ui::PrinterWorkspaceWidget* page = parts_.printer_workspace;
    if (page && !page->printer_gcode_text->toPlainText().isEmpty()) page->load_gcode_file(QString(), false);
}

// Takes the editor's text, or the last sliced file when the editor is blank or absent, and makes a
// copy in the work directory the printer program. The source file itself is not what the job
// streams.
void PrinterLink::transfer_gcode_to_printer() {
    const QString& lang = language_;
    const QString title = t(lang, QStringLiteral("printer_control"));
    QString text = parts_.editor.gcode_editor ? parts_.editor.gcode_editor->toPlainText() : QString();
    std::error_code ec;
    if (is_blank(text) && parts_.slice.last_gcode_path() && fs::exists(*parts_.slice.last_gcode_path(), ec)) {
        try {
            // Bytes that are not valid UTF-8 are replaced instead of making the transfer fail.
            text = from_std(text_io::decode_utf8_replace(atomic_file::read_bytes(*parts_.slice.last_gcode_path())));
        } catch (const std::exception& error) {
            QMessageBox::critical(parts_.dialog_parent, title, error_text(error));
            return;
        }
    }
    if (is_blank(text)) {
        QMessageBox::warning(parts_.dialog_parent, title, t(lang, QStringLiteral("simulation_no_gcode")));
        return;
    }
    const fs::path target = work_dir() / TRANSFER_FILE;
    try {
        // Written before any state changes, so a failed write leaves the previous printer program
        // in force.
        write_work_file(target, text);
    } catch (const std::exception& error) {
        QMessageBox::critical(parts_.dialog_parent, title, error_text(error));
        return;
    }
    // Set before the page loads the file: for text reported while this is false,
    // update_printer_gcode_text would hand the page an empty path.
    state.printer_gcode_user_authorized = true;
    state.printer_gcode_path = target;
    if (ui::PrinterWorkspaceWidget* page = parts_.printer_workspace) {
        // The page reports the file as chosen, which makes it the printer program once more.
        page->load_gcode_file(path_text(target), true);
        QListWidget* recent = page->printer_recent_list;
        const QString name = QString::fromLatin1(TRANSFER_FILE);
        // Goes from the bottom up, so removing a row does not shift those still to be looked at.
        // takeItem gives up ownership, hence the delete. The file keeps one name for every
        // transfer, so without this the list would fill with equal entries.
        for (int row = recent->count() - 1; row >= 0; --row)
            if (recent->item(row)->text() == name) delete recent->takeItem(row);
        const QString stored = ui::gcode_path_text(path_text(target));
        auto* item = new QListWidgetItem(name);
        item->setData(Qt::UserRole, stored);
        item->setToolTip(stored);
        recent->insertItem(0, item);
        recent->setCurrentRow(0);
    }
    if (parts_.workspace_bar) parts_.workspace_bar->set_current_index(3);
    show_status(t(lang, QStringLiteral("gcode_sent_to_printer")), 5000);
    parts_.report.log_event("GCODE_TRANSFERRED_TO_PRINTER", {{"path", target.string()}, {"lines", count_text_lines(text)}});
}

// Same hand-over as for the editor's text, but with its own work file and no entry in the recent
// list. Blank text is ignored without a message.
void PrinterLink::transfer_calibration_to_printer(const QString& text) {
    if (is_blank(text)) return;
    const fs::path target = work_dir() / CALIBRATION_FILE;
    try {
        write_work_file(target, text);
    } catch (const std::exception& error) {
        QMessageBox::critical(parts_.dialog_parent, QStringLiteral("Калибровка"), error_text(error));
        return;
    }
    state.printer_gcode_user_authorized = true;
    state.printer_gcode_path = target;
    if (parts_.printer_workspace) parts_.printer_workspace->load_gcode_file(path_text(target), false);
    if (parts_.workspace_bar) parts_.workspace_bar->set_current_index(3);
    append_printer_log(QStringLiteral("Загружен тест калибровки. Проверьте координаты перед запуском."));
    parts_.report.log_event("CALIBRATION_GCODE_TRANSFERRED", {{"path", target.string()}, {"lines", count_text_lines(text)}});
}

// Shows the test as a trajectory and leaves the printer program and its authorization as they
// were; sending it to the printer is a separate request.
void PrinterLink::preview_calibration_trajectory(const QString& text) {
    if (is_blank(text)) return;
    const fs::path target = work_dir() / CALIBRATION_PREVIEW_FILE;
    try {
        write_work_file(target, text);
    } catch (const std::exception& error) {
        QMessageBox::critical(parts_.dialog_parent, QStringLiteral("Калибровка"), error_text(error));
        return;
    }
    // The view, camera and editor are changed only after the trajectory was built; on failure the
    // user stays where they were and sees the viewport's message, if there is a viewport.
    if (!parts_.gcode_editor.apply_gcode_to_viewport(target, true)) {
        const QString message = parts_.viewport ? from_std(parts_.viewport->model_message) : QString();
        QMessageBox::warning(parts_.dialog_parent, QStringLiteral("Калибровка"), QStringLiteral("Не удалось построить траекторию:\n") + message);
        return;
    }
    if (parts_.workspace_bar) parts_.workspace_bar->set_current_index(2);
    if (parts_.viewport) parts_.viewport->reset_camera();
    parts_.gcode_editor.load_gcode_editor_from_current();
    show_status(QStringLiteral("Тест калибровки загружен в «Траекторию»"), 5000);
    parts_.report.log_event("CALIBRATION_TRAJECTORY_PREVIEWED", {{"path", target.string()}, {"lines", count_text_lines(text)}});
}

// Choosing a file authorizes it and uses it in place, without a copy. An empty path or a missing
// file is ignored, and the previous program stays.
void PrinterLink::load_printer_gcode_file(const QString& path) {
    const fs::path file(to_std(path));
    std::error_code ec;
    if (path.isEmpty() || !fs::exists(file, ec)) return;
    state.printer_gcode_user_authorized = true;
    state.printer_gcode_path = file;
    if (parts_.printer_workspace) parts_.printer_workspace->load_gcode_file(path, false);
    append_printer_log(QStringLiteral("G-code загружен: ") + from_std(file.filename().string()));
}

// Saves the page's edits to the file the next job will read. A job already running is unaffected,
// as it streams lines loaded at its start.
void PrinterLink::update_printer_gcode_text(const QString& text) {
    auto& p = state;
    if (!p.printer_gcode_user_authorized) {
        if (!text.isEmpty() && parts_.printer_workspace) parts_.printer_workspace->load_gcode_file(QString(), false);
        return;
    }
    const fs::path manual = work_dir() / MANUAL_FILE;
    if (!p.printer_gcode_path) p.printer_gcode_path = manual;
    // The operator's own file is never overwritten: its edits go to the manual work file, which
    // then is the printer program, so the job streams what the page shows.
    const bool own_file = !is_handover_work_file(*p.printer_gcode_path);
    // With part.gcode chosen, the first edit goes to printer_manual.gcode and the path moves
    // there; the next edit finds a work file and rewrites it in place. A transferred or
    // calibration file is rewritten directly.
    const fs::path target = own_file ? manual : *p.printer_gcode_path;
    try {
        write_work_file(target, text);
    } catch (const std::exception& error) {
        append_printer_log(QStringLiteral("ERROR: ") + error_text(error));
        return;
    }
    // Moved only after the write succeeded, so a failed write leaves the operator's own file as
    // the program.
    p.printer_gcode_path = target;
}

// ---- wiring ----

namespace {

// The nine printer signals, declared alike by the placement dock and the printer page.
template <class Panel>
void connect_printer_panel(PrinterLink& link, QObject* context, Panel* panel) {
    using qt_support::guarded;
    if (panel == nullptr) return;
    // The handlers capture this pointer and run later, so the link must outlive the connections;
    // passing the link as context makes Qt end them with it.
    PrinterLink* p = &link;
    QObject::connect(panel, &Panel::printer_refresh_ports_requested, context,
                     guarded("refresh_serial_ports", [p] { p->refresh_serial_ports(); }));
    QObject::connect(panel, &Panel::printer_connect_requested, context,
                     guarded("connect_serial_port", [p](const QString& port, int baudrate) { p->connect_serial_port(port, baudrate); }));
    QObject::connect(panel, &Panel::printer_disconnect_requested, context,
                     guarded("disconnect_serial_port", [p] { p->disconnect_serial_port(); }));
    QObject::connect(panel, &Panel::printer_command_requested, context,
                     guarded("send_serial_command", [p](const QString& command) { p->send_serial_command(command); }));
    QObject::connect(panel, &Panel::printer_run_requested, context, guarded("start_serial_job", [p] { p->start_serial_job(); }));
    QObject::connect(panel, &Panel::printer_pause_requested, context, guarded("pause_serial_job", [p] { p->pause_serial_job(); }));
    QObject::connect(panel, &Panel::printer_resume_requested, context,
                     guarded("resume_serial_job", [p] { p->resume_serial_job(); }));
    // A stop request sends the controller's stop command: send_stop keeps its default.
    QObject::connect(panel, &Panel::printer_stop_requested, context, guarded("stop_serial_job", [p] { p->stop_serial_job(); }));
    QObject::connect(panel, &Panel::printer_emergency_requested, context,
                     guarded("emergency_serial_stop", [p] { p->emergency_serial_stop(); }));
}

}  // namespace

// Call it once: a second call would connect each signal again and run its handler twice, for
// instance queueing a manual command twice. Panels that are absent are skipped.
void PrinterLink::connect_panels() {
    using qt_support::guarded;
    ui::PlacementDock* dock = parts_.placement;
    if (dock)
        connect(dock, &ui::PlacementDock::send_gcode_requested, this,
                guarded("transfer_gcode_to_printer", [this] { transfer_gcode_to_printer(); }));
    connect_printer_panel(*this, this, dock);
    if (ui::PrinterWorkspaceWidget* page = parts_.printer_workspace) {
        connect_printer_panel(*this, this, page);
        connect(page, &ui::PrinterWorkspaceWidget::printer_file_selected, this,
                guarded("load_printer_gcode_file", [this](const QString& path) { load_printer_gcode_file(path); }));
        connect(page, &ui::PrinterWorkspaceWidget::printer_gcode_changed, this,
                guarded("update_printer_gcode_text", [this](const QString& text) { update_printer_gcode_text(text); }));
    }
    if (ui::CalibrationWorkspaceWidget* calibration = parts_.calibration_workspace) {
        connect(calibration, &ui::CalibrationWorkspaceWidget::send_to_printer_requested, this,
                guarded("transfer_calibration_to_printer",
                        [this](const QString& text) { transfer_calibration_to_printer(text); }));
        connect(calibration, &ui::CalibrationWorkspaceWidget::preview_trajectory_requested, this,
                guarded("preview_calibration_trajectory",
                        [this](const QString& text) { preview_calibration_trajectory(text); }));
    }
}

void PrinterLink::queue_first_port_scan() {
    // A zero timer runs once control is back in the event loop, so the scan does not hold up the
    // caller. With this object as context, the scan is dropped if the object is destroyed first.
    QTimer::singleShot(0, this, qt_support::guarded("refresh_serial_ports", [this] { refresh_serial_ports(); }));
}

}  // namespace murvane::main
