/*
 * Drives the real printer link of a MainWindow by hand, one poll at a time. A test queues a reply
 * and calls tick(); the link takes it from FakeLink, and the commands it sends end up in
 * `written`. Display updates from both panels go into one shared list, so their order across
 * panels can be checked. Time stands at 100.0 until a test changes `now`. The seams hold raw
 * pointers into LinkedWindow, which therefore takes them back before its members are destroyed.
 */
#pragma once
// A window for the printer link, playback and G-code editor tests: a fake serial port and clock,
// and fake printer panels that record what reaches them.

#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/serial_sender.h"
#include "units/gcode_editor_ui.h"
#include "window/main_window.h"
#include "units/playback.h"
#include "units/printer_link.h"
#include "ui/printer_view.h"
#include "ui/printer_workspace.h"
#include "scene/viewport.h"
#include "ui/toolbars.h"

namespace printer_fixture {

using murvane::main::MainWindow;

class FakeLink : public murvane::main::SerialLink {
public:
    bool opened = false;
    std::vector<std::string> written;   // every line given to the port, in order
    std::deque<std::string> reads;      // one entry per read
    // While set, writes or reads throw this text. Nothing here clears it, so the failure lasts
    // until the test resets it.
    std::optional<std::string> write_error, read_error;

    bool is_open() const override { return opened; }
    void open(const std::string&, int) override { opened = true; }
    void close() noexcept override { opened = false; }
    void write_line(const std::string& command) override { put(command); }
    void queue_line(const std::string& command) override { put(command); }
    void poll_write() override {}
    // Ignores the timeout and never waits: an empty queue gives an empty string. A set read_error
    // wins over queued entries, which stay in the queue for later.
    std::string read_available(int) override {
        if (read_error) throw murvane::serial_sender::SerialPortError(*read_error);
        if (reads.empty()) return {};
        std::string text = reads.front();
        reads.pop_front();
        return text;
    }

private:
    void put(const std::string& command) {
        // The closed port is reported first, even when write_error is set too. A refused command
        // is not added to `written`.
        if (!opened) throw murvane::serial_sender::SerialPortError("COM-порт не подключён");
        if (write_error) throw murvane::serial_sender::SerialPortError(*write_error);
        written.push_back(command);
    }
};

// Records every display update as "<name> <operation> <arguments>" into a log shared by panels.
class FakeView : public murvane::ui::PrinterView {
public:
    FakeView(std::string name, std::vector<std::string>& record) : name_(std::move(name)), record_(record) {}
    std::vector<QString> logs;
    std::optional<bool> connected;
    // -1 means no progress has arrived, since an update gives 0 to 100.
    int percent = -1;
    QStringList ports;

    void set_printer_ports(const QStringList& list) override {
        ports = list;
        record_.push_back(name_ + " ports " + list.join(',').toStdString());
    }
    void set_printer_connected(bool value) override {
        connected = value;
        record_.push_back(name_ + " connected " + (value ? "1" : "0"));
    }
    void append_printer_log(const QString& text) override {
        logs.push_back(text);
        record_.push_back(name_ + " log " + text.toStdString());
    }
    void set_printer_progress(int current, int total) override {
        // A total of zero or less gives 0 and avoids the division. Otherwise 3 of 8 is 37.5 and
        // becomes 38, and 12 of 10 is clamped to 100, while the log line below keeps the raw
        // "12/10".
        percent = total <= 0 ? 0 : static_cast<int>(std::nearbyint(std::clamp(current, 0, total) * 100.0 / total));
        record_.push_back(name_ + " progress " + std::to_string(current) + "/" + std::to_string(total));
    }

private:
    std::string name_;
    std::vector<std::string>& record_;
};

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the bytes can be read back
    // right after the call.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A window whose printer link talks to a fake port on a fake clock and reports to two fake panels.
struct LinkedWindow {
    MainWindow w;
    FakeLink link;
    double now = 100.0;
    std::vector<std::string> record;
    // Both panels keep a reference to `record`, which must stay declared above them.
    FakeView dock{"dock", record}, page{"page", record};

    LinkedWindow() {
        auto& seams = w.printer_link().seams;
        seams.link = &link;
        seams.clock = [this] { return now; };
        seams.targets = [this] { return std::vector<murvane::ui::PrinterView*>{&dock, &page}; };
        // Accepts any program with a default-built report, without opening the file.
        w.gcode_editor_ui().seams.validate_gcode = [](const std::filesystem::path&) {
            return std::optional<murvane::gcode_validator::GCodeValidationReport>(
                murvane::gcode_validator::GCodeValidationReport{});
        };
    }
    // `link` and the panels are destroyed before `w`, so the window must lose its pointers to them
    // first.
    ~LinkedWindow() { w.printer_link().seams = {}; }

    // Connects, hands a program over and starts the job.
    void start(const std::string& program) {
        const auto path = w.folders.user_data_root / "job.gcode";
        write_file(path, program);
        // Sets the connection and the user's permission directly, with no connect command or
        // dialog; both must be in place before the job starts.
        link.opened = true;
        w.printer_link().state.printer_gcode_path = path;
        w.printer_link().state.printer_gcode_user_authorized = true;
        w.printer_link().start_serial_job();
    }
    void tick(const std::optional<std::string>& reply = std::nullopt) {
        // The reply joins the end of the queue, so entries left from earlier are read first.
        // Without a reply the poll adds nothing to the queue.
        if (reply) link.reads.push_back(*reply);
        w.printer_link().poll_serial_connection();
    }
};

}  // namespace printer_fixture
