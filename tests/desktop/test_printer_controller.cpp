// The printer link against a controller script on a pseudo-terminal: the real port layer, the
// window's timer and both printer panels.
#include <QApplication>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QStatusBar>
#include <QTest>

#include <sstream>

#include <gtest/gtest.h>

#include "gui_test_support.h"
#include "printer_link_fixture.h"
#include "units/printer_link.h"
#include "units/diagnostics.h"
#include "ui/right_panel.h"
#include "tests/desktop/window_parts.h"

using namespace printer_fixture;
namespace fs = std::filesystem;

namespace {

// Nine lines hold six commands. Blank lines and lines starting with a semicolon are dropped,
// trailing semicolon comments and outer spaces are cut, and text in parentheses is sent as it
// stands. The list below must be kept in step with this text.
const std::string PROGRAM = "; test part\nG21\n\nG90 ; absolute\n  G1 X10 Y0 Z1 F1200  \n(pass) G1 X10 Y10\n;G1 X0\nG1 X0 Y10\nM05\n";
const std::vector<std::string> LINES = {"G21", "G90", "G1 X10 Y0 Z1 F1200", "(pass) G1 X10 Y10", "G1 X0 Y10", "M05"};

// Runs the fake controller as a separate process for the length of one test. Tests declare it
// before the window, so it is destroyed after the window and the device outlasts its user.
struct Controller {
    QProcess process;
    fs::path log;
    QString device;
    Controller(const char* name, int error_on) : log(gui_test::data_dir() / name) {
        process.start(QStringLiteral("python3"),
                      {QStringLiteral(MURVANE_TEST_DATA "/fake_controller.py"), QString::fromStdString(log.string()),
                       QStringLiteral("--error-on"), QString::number(error_on)});
        // The script's first output line names the device to connect to. If none comes within 10
        // seconds the name stays empty, which each test asserts against before it connects.
        if (process.waitForReadyRead(10000)) device = QString::fromUtf8(process.readLine()).trimmed();
    }
    ~Controller() {
        // Closing the channel gives the script end of input and a chance to finish by itself; it
        // is killed only if it's still running after 3 seconds.
        process.closeWriteChannel();
        if (!process.waitForFinished(3000)) process.kill();
    }
    // The log is read afresh on each call, so tests can poll it while the script is still writing.
    std::vector<std::string> received() const {
        std::vector<std::string> lines;
        std::istringstream in(read_file(log));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

struct ControllerWindow {
    MainWindow w;
    ControllerWindow() {
        // Validation is replaced by one that returns an empty report for any file, so these tests
        // depend on the link and not on the validator's verdict.
        w.gcode_editor_ui().seams.validate_gcode = [](const fs::path&) {
            return std::optional(murvane::gcode_validator::GCodeValidationReport{});
        };
        w.show();
    }
    // Takes a job from connecting to the end of streaming. The asserts leave only this function,
    // so a failure here doesn't end the calling test.
    void run(const QString& device, const char* file) {
        w.printer_link().connect_serial_port(device, 115200);
        ASSERT_TRUE(w.printer_link().state.serial_connection.is_open());
        const fs::path path = gui_test::data_dir() / file;
        write_file(path, PROGRAM);
        w.printer_link().load_printer_gcode_file(QString::fromStdString(path.string()));
        w.printer_link().start_serial_job();
        ASSERT_TRUE(w.printer_link().job_streaming());
        ASSERT_TRUE(gui_test::wait_until([this] { return !w.printer_link().job_streaming(); }));
    }
    QString last_console_line(QPlainTextEdit* console) const { return console->toPlainText().split(u'\n').last(); }
};

}  // namespace

TEST(PrinterController, StreamsTheStrippedProgramToAnAnsweringController) {
    Controller controller("answering.log", 0);
    ASSERT_FALSE(controller.device.isEmpty());
    ControllerWindow c;
    c.run(controller.device, "answering.gcode");
    // The script logs in its own process and may lag behind the end of the job. Waiting for at
    // least the expected count and then comparing exactly also catches extra lines.
    EXPECT_TRUE(gui_test::wait_until([&] { return controller.received().size() >= LINES.size(); }));
    EXPECT_EQ(controller.received(), LINES);
    // The dock and the printer workspace each have a console and a progress bar, and both must
    // show the same end of the job.
    for (QPlainTextEdit* console : {gui_test::parts(c.w).right.placement->printer_log, gui_test::parts(c.w).central.printer_workspace->printer_log})
        EXPECT_EQ(c.last_console_line(console), "Передача G-code завершена.");
    EXPECT_EQ(gui_test::parts(c.w).right.placement->printer_progress->value(), 100);
    EXPECT_EQ(gui_test::parts(c.w).central.printer_workspace->printer_progress->value(), 100);
    EXPECT_TRUE(gui_test::parts(c.w).central.printer_workspace->printer_log->toPlainText().contains("< ok"));
    c.w.printer_link().disconnect_serial_port();
}

TEST(PrinterController, RepliesAreReadAsTheyArriveWithoutThePoll) {
    Controller controller("watched.log", 0);
    ASSERT_FALSE(controller.device.isEmpty());
    ControllerWindow c;
    c.w.printer_link().connect_serial_port(controller.device, 115200);
    ASSERT_TRUE(c.w.printer_link().state.serial_connection.is_open());
    c.w.printer_link().state.serial_timer->stop();  // only the watch on the port can read the reply now
    c.w.printer_link().send_serial_command(QStringLiteral("G21"));
    EXPECT_TRUE(gui_test::wait_until(
        [&] { return gui_test::parts(c.w).central.printer_workspace->printer_log->toPlainText().contains("< ok"); }));
    c.w.printer_link().disconnect_serial_port();
}

TEST(PrinterController, AnErrorOnTheThirdLineBringsM05AndTheFault) {
    Controller controller("faulting.log", 3);
    ASSERT_FALSE(controller.device.isEmpty());
    ControllerWindow c;
    c.run(controller.device, "faulting.gcode");
    // Error number 3 answers the third command, so the two moves after it are never sent. M05 is
    // also the program's last line, but here it follows the fault directly.
    const std::vector<std::string> expected = {LINES[0], LINES[1], LINES[2], "M05"};
    EXPECT_TRUE(gui_test::wait_until([&] { return controller.received().size() >= expected.size(); }));
    // The fault stops the job: M05 is the last line the program writes.
    EXPECT_TRUE(gui_test::wait_until([&] { return !c.w.printer_link().job_streaming(); }));
    EXPECT_EQ(controller.received(), expected);
    const auto events = c.w.services.diagnostics->events("PRINTER_CONTROLLER_FAULT");
    ASSERT_EQ(events.size(), 1u);
    // The index counts sent commands from 1, not lines of the file: the third command stands on
    // the fifth line of the program.
    EXPECT_EQ(events[0].fields["command_index"], 3);
    EXPECT_EQ(events[0].fields["response"], "error:9");
    EXPECT_EQ(events[0].fields["status"], "error");
    EXPECT_EQ(c.w.statusBar()->currentMessage(), "Контроллер отклонил команду; передача остановлена: error:9");
    // The console must hold the fault and the stop notice on consecutive lines in this order, so
    // nothing may be logged between them.
    EXPECT_TRUE(gui_test::parts(c.w).central.printer_workspace->printer_log->toPlainText().contains(
        "Контроллер отклонил команду; передача остановлена: error:9\nПередача остановлена."));
    c.w.printer_link().disconnect_serial_port();
}
