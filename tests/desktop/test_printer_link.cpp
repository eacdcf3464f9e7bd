/*
 * Runs the printer link against a recorded port and two recorded panels, the dock and the page,
 * with a clock the tests move by hand. A job moves only on ticks: each tick may hand the link some
 * reply bytes, and the link answers by writing a line, waiting, or stopping. The PrinterJob tests
 * follow one small program through replies, silence, pauses, faults and refusals. The
 * PrinterPanels tests cover the way texts, progress, ports and requests travel between the panels
 * and the link. Results are read from the written lines, the panel logs, the link's state and the
 * diagnostics events.
 */
#include <QApplication>
#include <QStatusBar>
#include <QTimer>

#include <gtest/gtest.h>

#include "box_watch.h"
#include "gui_test_support.h"
#include "printer_link_fixture.h"
#include "units/printer_link.h"
#include "units/diagnostics.h"
#include "ui/calibration_workspace.h"
#include "ui/right_panel.h"
#include "tests/desktop/window_parts.h"

using namespace printer_fixture;
namespace fs = std::filesystem;

namespace {

// Six lines that come down to the four in LINES: the comment after a semicolon, the indent and
// lines left empty are dropped, while a comment in round brackets is sent as it stands.
const std::string PROGRAM = "; header\nG1 X1 ; first\n\n   G1 X2\n(keep) G1 X3\nG1 X4\n";
const std::vector<std::string> LINES = {"G1 X1", "G1 X2", "(keep) G1 X3", "G1 X4"};

// Matches by prefix and keeps the order. In the logs "> " marks a line sent and "< " a line
// received.
std::vector<QString> texts(const std::vector<QString>& logs, const QString& prefix) {
    std::vector<QString> out;
    for (const QString& line : logs)
        if (line.startsWith(prefix)) out.push_back(line);
    return out;
}

// Gives an empty Json when no such event was journalled, since back() on an empty vector is
// undefined.
murvane::json_io::Json last_event(MainWindow& w, const std::string& name) {
    const auto events = w.services.diagnostics->events(name);
    return events.empty() ? murvane::json_io::Json() : events.back().fields;
}

}  // namespace

TEST(PrinterJob, StreamsStrippedLinesOnePerOkAndCompletes) {
    LinkedWindow f;
    f.start(PROGRAM);
    EXPECT_TRUE(f.link.written.empty());  // the first line waits for the first tick
    EXPECT_TRUE(f.w.printer_link().state.serial_timer->isActive());
    EXPECT_EQ(f.dock.logs.back(), "Передача G-code начата: 4 команд.");
    f.tick();
    f.tick();  // still waiting for the reply
    // The first tick has sent G1 X1, so the first three replies each release one more line and the
    // fourth, with nothing left to send, completes the job.
    for (int i = 0; i < 4; ++i) f.tick("ok\r\n");
    EXPECT_EQ(f.link.written, LINES);
    EXPECT_EQ(f.dock.logs.back(), "Передача G-code завершена.");
    EXPECT_EQ(f.page.logs.back(), "Передача G-code завершена.");
    EXPECT_EQ(f.dock.percent, 100);
    EXPECT_EQ(texts(f.page.logs, "> ").size(), 4u);
    EXPECT_EQ(texts(f.page.logs, "< ok").size(), 4u);
    EXPECT_FALSE(f.w.printer_link().job_streaming());
    EXPECT_TRUE(f.w.printer_link().state.serial_timer->isActive());  // replies to manual commands are still read
}

TEST(PrinterJob, ReplyAssemblyAcrossReads) {
    {
        SCOPED_TRACE("ok split over two reads");
        LinkedWindow f;
        f.start(PROGRAM);
        f.tick();
        // A single "o" is neither a full line nor a full reply, so it waits in the buffer and
        // nothing more is sent.
        f.tick("o");
        EXPECT_EQ(f.link.written.size(), 1u);
        EXPECT_EQ(f.w.printer_link().state.serial_rx_buffer, "o");
        f.tick("k\r\n");
        EXPECT_EQ(f.link.written.size(), 2u);  // the next line goes out in the tick that read the ok
        EXPECT_EQ(texts(f.dock.logs, "< ").size(), 1u);
        EXPECT_EQ(texts(f.dock.logs, "< ")[0], "< ok");
    }
    {
        SCOPED_TRACE("ok without a line end");
        LinkedWindow f;
        f.start(PROGRAM);
        f.tick();
        // A bare "ok" is accepted without its line end: it releases the next line and leaves the
        // buffer empty. It is not logged, as no complete line was received.
        f.tick("ok");
        EXPECT_EQ(f.link.written.size(), 2u);
        EXPECT_EQ(f.w.printer_link().state.serial_rx_buffer, "");
        EXPECT_TRUE(texts(f.dock.logs, "< ").empty());
    }
    {
        SCOPED_TRACE("complete ok, then an unfinished second ok");
        LinkedWindow f;
        f.start(PROGRAM);
        f.tick();
        // Here a complete reply came first, so the unfinished "ok" stays in the buffer. Taking it
        // now as well would let one read release two lines, and the late line end would then have
        // nothing to complete.
        f.tick("ok\nok");
        EXPECT_EQ(f.link.written.size(), 2u);
        EXPECT_EQ(f.w.printer_link().state.serial_rx_buffer, "ok");
        f.tick("\n");
        EXPECT_EQ(f.link.written.size(), 3u);
        EXPECT_EQ(texts(f.dock.logs, "< ok").size(), 2u);
    }
}

TEST(PrinterJob, ErrorOrAlarmStopsWithM05AndJournalsTheFault) {
    // The reply is what the port returns; status and response are what the journal must hold. The
    // response joins the lines of the read with \n, without their carriage returns, and keeps
    // their case, while the status is lower case.
    struct Case {
        const char* name;
        std::string reply;
        std::string status, response;
    };
    // In the first case an ok comes just before the error in the same read. The error must win, so
    // G1 X3 is never written.
    const Case cases[] = {
        {"ok and error in one read", "ok\r\nerror:9\r\n", "error", "ok\nerror:9"},
        {"alarm in capitals", "ALARM:1\r\n", "alarm", "ALARM:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkedWindow f;
        f.start(PROGRAM);
        f.tick();
        // Releases G1 X2, so two commands have gone out when the fault arrives; this is the 2
        // expected in command_index.
        f.tick("ok\r\n");
        f.tick(c.reply);
        EXPECT_EQ(f.link.written, (std::vector<std::string>{"G1 X1", "G1 X2", "M05"}));
        const QString fault = "Контроллер отклонил команду; передача остановлена: " + QString::fromStdString(c.response);
        // The fault text has to come before the stop text, so the operator reads the reason first.
        const std::vector<QString> tail(f.page.logs.end() - 2, f.page.logs.end());
        EXPECT_EQ(tail, (std::vector<QString>{fault, "Передача остановлена."}));
        EXPECT_EQ(f.w.statusBar()->currentMessage(), fault);
        const auto event = last_event(f.w, "PRINTER_CONTROLLER_FAULT");
        EXPECT_EQ(event["status"], c.status);
        EXPECT_EQ(event["response"], c.response);
        EXPECT_EQ(event["command_index"], 2);
        EXPECT_FALSE(f.w.printer_link().job_streaming());
        EXPECT_EQ(f.w.printer_link().state.serial_rx_buffer, "");
        // A further tick after the fault must write nothing: the count stays at G1 X1, G1 X2 and
        // M05.
        f.tick();
        EXPECT_EQ(f.link.written.size(), 3u);
    }
}

TEST(PrinterJob, SilenceSendsTheNextLineOnlyAfterMoreThanHalfASecondPastOne) {
    LinkedWindow f;
    f.start(PROGRAM);
    f.tick();
    // Exactly 1.5 s is not enough, because the limit itself is excluded; the extra 0.001 s below
    // makes the line go out.
    f.now += 1.5;
    f.tick();
    EXPECT_EQ(f.link.written.size(), 1u);
    f.now += 0.001;
    f.tick();
    EXPECT_EQ(f.link.written.size(), 2u);
    // A manual command moves the moment of the last write.
    f.now += 1.0;
    f.w.printer_link().send_serial_command(QStringLiteral("M114"));
    // This is 2.0 s after G1 X2 but only 1.0 s after M114, and the wait is measured from the later
    // write.
    f.now += 1.0;
    f.tick();
    EXPECT_EQ(f.link.written.size(), 3u);  // G1 X1, G1 X2, M114
    // Now 1.6 s have passed since M114, which is over the limit, so the job goes on with its third
    // line.
    f.now += 0.6;
    f.tick();
    EXPECT_EQ(f.link.written.back(), "(keep) G1 X3");
}

TEST(PrinterJob, PauseWhileWaitingHoldsLinesUntilResume) {
    LinkedWindow f;
    f.start(PROGRAM);
    f.tick();
    // The pause writes "!" at once, without waiting for a tick or for the outstanding reply.
    f.w.printer_link().pause_serial_job();
    // The reply is still read during the pause. It ends the waiting but releases no line.
    f.tick("ok\n");
    EXPECT_FALSE(f.w.printer_link().state.serial_waiting_response);
    // Well past the 1.5 s limit, to show that silence does not push a line out during a pause
    // either.
    f.now += 5;
    f.tick();
    EXPECT_EQ(f.link.written, (std::vector<std::string>{"G1 X1", "!"}));
    // Resuming writes "~" only; G1 X2 follows on the next tick, as no reply is outstanding.
    f.w.printer_link().resume_serial_job();
    f.tick();
    EXPECT_EQ(f.link.written, (std::vector<std::string>{"G1 X1", "!", "~", "G1 X2"}));
    EXPECT_EQ(texts(f.dock.logs, "Передача приостановлена.").size(), 1u);
    EXPECT_EQ(texts(f.dock.logs, "Передача продолжена.").size(), 1u);
}

TEST(PrinterJob, StartWhileStreamingRestartsFromTheFirstLine) {
    LinkedWindow f;
    f.start(PROGRAM);
    f.tick();
    f.tick("ok\n");
    // The reply to G1 X2 is still outstanding here. The restart has to drop that wait as well as
    // the index, or the next tick would not send G1 X1 again.
    f.w.printer_link().start_serial_job();
    EXPECT_EQ(f.w.printer_link().state.serial_stream_index, 0u);
    // A restart is not reported as a stop.
    EXPECT_TRUE(texts(f.dock.logs, "Передача остановлена.").empty());
    f.tick();
    EXPECT_EQ(f.link.written, (std::vector<std::string>{"G1 X1", "G1 X2", "G1 X1"}));
}

TEST(PrinterJob, EmergencyStop) {
    {
        SCOPED_TRACE("disconnected");
        LinkedWindow f;
        // Without a port nothing can be written, yet both texts still reach both panels.
        f.w.printer_link().emergency_serial_stop();
        EXPECT_TRUE(f.link.written.empty());
        EXPECT_EQ(f.dock.logs, (std::vector<QString>{"Передача остановлена.", "Отправлена аварийная остановка."}));
        EXPECT_EQ(f.page.logs, f.dock.logs);
    }
    {
        SCOPED_TRACE("connected, streaming");
        LinkedWindow f;
        f.start(PROGRAM);
        f.tick();
        f.w.printer_link().emergency_serial_stop();
        // M112 goes first and M05 after it, and neither waits for the reply to G1 X1.
        EXPECT_EQ(f.link.written, (std::vector<std::string>{"G1 X1", "M112", "M05"}));
        EXPECT_FALSE(f.w.printer_link().job_streaming());
    }
}

TEST(PrinterJob, WriteFailureStopsTheJobAndKeepsThePort) {
    LinkedWindow f;
    f.start(PROGRAM);
    // Set after the start, which writes nothing itself, so the first tick is the write that fails.
    f.link.write_error = "Ошибка записи в COM-порт: Errno 5";
    f.tick();
    const std::vector<QString> tail(f.dock.logs.end() - 2, f.dock.logs.end());
    EXPECT_EQ(tail, (std::vector<QString>{"ERROR: Ошибка записи в COM-порт: Errno 5", "Передача остановлена."}));
    // A failed write ends the job only: the port stays open and the timer keeps reading. A failed
    // read, tested next, closes both.
    EXPECT_TRUE(f.link.opened);
    EXPECT_TRUE(f.w.printer_link().state.serial_timer->isActive());
    EXPECT_FALSE(f.w.printer_link().job_streaming());
}

TEST(PrinterJob, ReadFailureDisconnects) {
    LinkedWindow f;
    f.start(PROGRAM);
    f.tick();
    f.link.read_error = "read failed";
    f.tick();
    const std::vector<QString> tail(f.page.logs.end() - 3, f.page.logs.end());
    // The order shows the steps: the error is reported, the job is stopped, and the port is closed
    // last.
    EXPECT_EQ(tail, (std::vector<QString>{"ERROR: read failed", "Передача остановлена.", "COM-порт отключён"}));
    EXPECT_FALSE(f.link.opened);
    EXPECT_FALSE(f.w.printer_link().state.serial_timer->isActive());
    EXPECT_EQ(f.dock.connected, false);
    EXPECT_EQ(f.w.services.diagnostics->events("PRINTER_DISCONNECTED").size(), 1u);
}

TEST(PrinterJob, StartRefusalsLeaveTheJobAlone) {
    LinkedWindow f;
    gui_test::BoxAnswer box;
    // The answer has to be arranged before the call that opens the box, since a modal box holds
    // that call until it is answered.
    gui_test::answer_next_box(QMessageBox::Ok, &box);
    f.w.printer_link().start_serial_job();  // not connected
    EXPECT_EQ(box.text, "Сначала подключитесь к COM-порту.");
    // Opens the port directly so that the connection check passes and the next refusal, the
    // missing program, is reached.
    f.link.opened = true;
    gui_test::answer_next_box(QMessageBox::Ok, &box);
    f.w.printer_link().start_serial_job();  // no program
    EXPECT_EQ(box.text, "Сначала выполните нарезку или откройте G-code.");
    // Warnings need the operator's Yes.
    murvane::gcode_validator::GCodeValidationReport warned;
    warned.add("WARNING", "SHORT", "short move", 3);
    // Replaces the validator: whatever the path, the report holds one warning, so the start has to
    // ask.
    f.w.gcode_editor_ui().seams.validate_gcode = [&](const fs::path&) { return std::optional(warned); };
    gui_test::answer_next_box(QMessageBox::No, &box);
    f.start(PROGRAM);
    EXPECT_TRUE(box.text.endsWith("\n\nЗапустить печать, несмотря на предупреждения?")) << box.text.toStdString();
    EXPECT_FALSE(f.w.printer_link().job_streaming());
    gui_test::answer_next_box(QMessageBox::Yes, &box);
    // The same program is started again after the No, which shows that the refusal left it in
    // place.
    f.w.printer_link().start_serial_job();
    EXPECT_TRUE(f.w.printer_link().job_streaming());
}

TEST(PrinterPanels, FanOutReachesDockThenPageOnce) {
    LinkedWindow f;
    f.w.printer_link().set_printer_progress_ui(1, 8);
    f.w.printer_link().append_printer_log(QStringLiteral("x"));
    EXPECT_EQ(f.record, (std::vector<std::string>{"dock progress 1/8", "page progress 1/8", "dock log x", "page log x"}));
    // 1 of 8 is 12.5 % and gives 12, while 3 of 8 below is 37.5 % and gives 38: a half goes to the
    // even number. Plain rounding up would give 13, and cutting off would give 37.
    EXPECT_EQ(f.dock.percent, 12);
    f.w.printer_link().set_printer_progress_ui(3, 8);
    EXPECT_EQ(f.page.percent, 38);
}

TEST(PrinterPanels, RealPanelsAreTheTargetsDockFirst) {
    MainWindow w;
    const auto targets = w.printer_link().printer_ui_targets();
    ASSERT_EQ(targets.views.size(), 2u);
    EXPECT_EQ(targets.views[1], static_cast<murvane::ui::PrinterView*>(gui_test::parts(w).central.printer_workspace));
    // 5 of 3 would be 167 %; the bar has to stop at 100.
    w.printer_link().set_printer_progress_ui(5, 3);
    EXPECT_EQ(gui_test::parts(w).central.printer_workspace->printer_progress->value(), 100);
}

TEST(PrinterPanels, PortScanAndItsFailure) {
    LinkedWindow f;
    // The ports stay in the order of the scan. A plain text sort would put COM10 before COM3.
    f.w.printer_link().seams.list_ports = [] { return std::vector<std::string>{"COM3", "COM4", "COM10"}; };
    EXPECT_EQ(f.w.printer_link().refresh_serial_ports(), (QStringList{"COM3", "COM4", "COM10"}));
    EXPECT_EQ(f.page.ports, (QStringList{"COM3", "COM4", "COM10"}));
    // The exception must not leave the refresh: it becomes an error text and a journal entry, and
    // the scan then counts as one that found no ports, which also empties the panels' list.
    f.w.printer_link().seams.list_ports = []() -> std::vector<std::string> { throw std::runtime_error("no bus"); };
    EXPECT_TRUE(f.w.printer_link().refresh_serial_ports().isEmpty());
    EXPECT_EQ(f.dock.logs, (std::vector<QString>{"ERROR: no bus", "Доступные COM-порты не найдены."}));
    EXPECT_TRUE(f.page.ports.isEmpty());
    EXPECT_EQ(last_event(f.w, "SERIAL_PORT_SCAN_FAILED")["error"], "no bus");
}

TEST(PrinterPanels, CommandsAreSplitTrimmedAndLogged) {
    LinkedWindow f;
    f.link.opened = true;
    // One request may hold several commands, split at line ends of either kind. Each is trimmed
    // and blank ones are dropped, so the two calls write four lines.
    f.w.printer_link().send_serial_command(QStringLiteral("G91\nG0 X1.000\r\nG90"));
    f.w.printer_link().send_serial_command(QStringLiteral("  M03  \r\n\r\n"));
    EXPECT_EQ(f.link.written, (std::vector<std::string>{"G91", "G0 X1.000", "G90", "M03"}));
    EXPECT_EQ(texts(f.dock.logs, "> ").size(), 4u);
    f.now = 200.0;
    // Nothing is written for a blank command, but the moment of the last send still moves to 200.
    f.w.printer_link().send_serial_command(QStringLiteral(" \n "));
    EXPECT_EQ(f.w.printer_link().state.serial_last_send_at, 200.0);
    f.link.write_error = "broken";
    // The clock moves to 300 so that the check below can tell: a failed write leaves the moment at
    // 200.
    f.now = 300.0;
    f.w.printer_link().send_serial_command(QStringLiteral("G28"));
    EXPECT_EQ(f.dock.logs.back(), "ERROR: broken");
    EXPECT_EQ(f.w.printer_link().state.serial_last_send_at, 200.0);
}

TEST(PrinterPanels, ConnectAndDisconnect) {
    LinkedWindow f;
    // The texts compared below are the English ones, so the language is set before the link logs
    // anything.
    f.w.set_language(QStringLiteral("en"));
    f.w.printer_link().connect_serial_port(QStringLiteral("COM3"), 115200);
    EXPECT_TRUE(f.w.printer_link().state.serial_timer->isActive());
    EXPECT_EQ(f.dock.logs.back(), "Connected: COM3, 115200 baud");
    EXPECT_EQ(last_event(f.w, "PRINTER_CONNECTED")["baudrate"], 115200);
    f.w.printer_link().disconnect_serial_port();
    // Disconnecting a closed port is allowed and is journalled again, hence two events.
    f.w.printer_link().disconnect_serial_port();
    EXPECT_EQ(f.page.logs.back(), "COM port disconnected");
    EXPECT_EQ(f.w.services.diagnostics->events("PRINTER_DISCONNECTED").size(), 2u);
    EXPECT_FALSE(f.w.printer_link().state.serial_timer->isActive());
}

// Every request of either panel reaches the link once: a request connected twice would write its
// lines, journal its event and log its texts twice.
TEST(PrinterPanels, EachRequestOfEitherPanelReachesTheLinkOnce) {
    LinkedWindow f;
    // Counts the scans, as a port refresh neither writes nor logs anything that could be compared.
    int scans = 0;
    f.w.printer_link().seams.list_ports = [&scans] {
        ++scans;
        return std::vector<std::string>{"COM3"};
    };
    const auto program = f.w.folders.user_data_root / "panel_job.gcode";
    write_file(program, "G1 X1\nG1 X2\n");
    // Set by hand in place of a transfer, so that the run request finds an authorised program.
    f.w.printer_link().state.printer_gcode_path = program;
    f.w.printer_link().state.printer_gcode_user_authorized = true;
    const auto events = [&f](const char* name) { return f.w.services.diagnostics->events(name).size(); };

    // The rows form one session and depend on their order: connect comes before the commands and
    // the run, and disconnect comes last.
    struct Row {
        const char* name;
        std::function<void()> emit_it;
        std::vector<std::string> written;  // lines given to the port
        std::size_t logs;                  // texts the panels log
    };
    // A generic lambda, because the dock and the page are different classes that share these
    // signal names. The run row expects no lines, since the first line waits for a tick and none
    // is given here. The emergency row writes two lines and logs two texts, the same number as
    // without a port, so M112 and M05 are not echoed as the manual commands are.
    const auto rows = [](auto* panel) {
        return std::vector<Row>{
            {"printer_refresh_ports_requested", [panel] { emit panel->printer_refresh_ports_requested(); }, {}, 0},
            {"printer_connect_requested", [panel] { emit panel->printer_connect_requested("/dev/ttyUSB0", 250000); }, {}, 1},
            {"printer_command_requested", [panel] { emit panel->printer_command_requested("G91\nG0 X1.000\nG90"); },
             {"G91", "G0 X1.000", "G90"}, 3},
            {"printer_run_requested", [panel] { emit panel->printer_run_requested(); }, {}, 1},
            {"printer_pause_requested", [panel] { emit panel->printer_pause_requested(); }, {"!"}, 2},
            {"printer_resume_requested", [panel] { emit panel->printer_resume_requested(); }, {"~"}, 2},
            {"printer_stop_requested", [panel] { emit panel->printer_stop_requested(); }, {"M05"}, 1},
            {"printer_emergency_requested", [panel] { emit panel->printer_emergency_requested(); }, {"M112", "M05"}, 2},
            {"printer_disconnect_requested", [panel] { emit panel->printer_disconnect_requested(); }, {}, 2},
        };
    };
    // Both panels share one window. The dock's rows end with a disconnect, so the page starts from
    // a closed port again.
    for (auto [panel_name, panel_rows] : {std::pair{"dock", rows(gui_test::parts(f.w).right.placement)},
                                          std::pair{"page", rows(gui_test::parts(f.w).central.printer_workspace)}}) {
        SCOPED_TRACE(panel_name);
        const int scans_before = scans;
        // The journal keeps growing over both passes, so each pass compares differences and not
        // totals.
        const std::size_t connected = events("PRINTER_CONNECTED"), disconnected = events("PRINTER_DISCONNECTED");
        for (const Row& row : panel_rows) {
            SCOPED_TRACE(row.name);
            f.link.written.clear();
            // The recorded dock is read for both panels, since the link's texts go to every target
            // whichever panel made the request.
            const std::size_t logs_before = f.dock.logs.size();
            row.emit_it();
            EXPECT_EQ(f.link.written, row.written);
            EXPECT_EQ(f.dock.logs.size() - logs_before, row.logs);
        }
        EXPECT_EQ(scans - scans_before, 1);
        EXPECT_EQ(events("PRINTER_CONNECTED") - connected, 1u);
        EXPECT_EQ(last_event(f.w, "PRINTER_CONNECTED")["port"], "/dev/ttyUSB0");
        EXPECT_EQ(last_event(f.w, "PRINTER_CONNECTED")["baudrate"], 250000);
        EXPECT_EQ(events("PRINTER_DISCONNECTED") - disconnected, 1u);
        EXPECT_FALSE(f.link.opened);
    }
    // Locals are destroyed in reverse order, so scans goes before f; this keeps the link from
    // holding a lambda that refers to it.
    f.w.printer_link().seams.list_ports = nullptr;
}

// The printer page's program and the calibration page's two requests reach the link once.
TEST(PrinterPanels, PageProgramAndCalibrationRequestsReachTheLink) {
    LinkedWindow f;
    // Watches from the start, so the last check can show that none of these requests opened a
    // message box.
    gui_test::BoxWatch boxes(QMessageBox::Ok);
    const auto events = [&f](const char* name) { return f.w.services.diagnostics->events(name).size(); };
    auto* calibration = gui_test::parts(f.w).central.calibration_workspace;
    emit calibration->send_to_printer_requested("G1 X1\n");
    EXPECT_EQ(events("CALIBRATION_GCODE_TRANSFERRED"), 1u);
    const auto calibration_file = f.w.printer_link().work_dir() / "calibration_test.gcode";
    EXPECT_EQ(f.w.printer_link().state.printer_gcode_path, calibration_file);
    EXPECT_EQ(read_file(calibration_file), "G1 X1\n");

    // The page's edit of a hand-over program goes to that work file.
    emit gui_test::parts(f.w).central.printer_workspace->printer_gcode_changed("G28\n");
    EXPECT_EQ(read_file(calibration_file), "G28\n");

    // The preview has a work file of its own, calibration_preview.gcode, apart from the program
    // handed over above.
    emit calibration->preview_trajectory_requested("G1 X5 Y5\nG1 X10 Y5\n");
    EXPECT_EQ(events("CALIBRATION_TRAJECTORY_PREVIEWED"), 1u);
    EXPECT_EQ(read_file(f.w.printer_link().work_dir() / "calibration_preview.gcode"), "G1 X5 Y5\nG1 X10 Y5\n");
    EXPECT_TRUE(boxes.seen.empty());
}
