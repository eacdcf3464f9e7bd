/*
 * Drives the report service through a real main window, and in a few places through hand-built
 * parts, to check its log lines, journal records, graphics text and problem report archives. A
 * typical test makes a private data folder, then a window, lets it settle, performs one action,
 * and reads the result back from the journal or from the written zip. Dialogs and message boxes
 * block the call that opens them, so the code that answers them is armed before that call. The
 * helpers at the top cover the repeated steps: choosing options, writing an archive, listing its
 * entries and building a service with some parts absent.
 */
#include <QAction>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QStackedWidget>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QListWidget>
#include <QRegularExpression>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTextEdit>
#include <QUrl>
#include <qopengl.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "document/project_document.h"
#include "units/history_controller.h"
#include "units/project_controller.h"
#include "units/project_serializer.h"
#include "units/slice_controller.h"
#include "core/json_io.h"
#include "core/profile_manager.h"
#include "core/zip_archive.h"
#include "units/diagnostics.h"
#include "gui_base/i18n.h"
#include "units/commands.h"
#include "window/main_window.h"
#include "units/profile_transfer.h"
#include "scene/viewport.h"
#include "gui_test_support.h"
#include "recovery_test_support.h"
#include "units/report_service.h"
#include "ui/common_widgets.h"
#include "ui/dialogs.h"
#include "ui/project_files_dock.h"
#include "ui/toolbars.h"
#include "tests/desktop/window_parts.h"

namespace {

namespace fs = std::filesystem;
using murvane::json_io::Json;
using murvane::main::MainWindow;
using murvane::main::ReportOptions;
using session_test::PrivateDataDir;

using session_test::read_text;
using session_test::write_text;

// Returns a vector by value, so it shows the journal at the moment of the call; a test asks again
// after each step to see newer records.
std::vector<murvane::diagnostics::JournalRecord> events(MainWindow& w, const std::string& name) {
    return w.services.diagnostics->events(name);
}

// The journal must hold at least one record, since back() on an empty container is undefined. The
// newest record changes with each thing logged, so callers fetch it again for every check.
const murvane::diagnostics::JournalRecord& last_record(MainWindow& w) { return w.services.diagnostics->records().back(); }

// Lists all nine keys in a fixed order and marks those named in the argument as true. For example,
// {"logs"} gives logs true and the other eight false. A name that is not among the nine has no
// effect, because the loop runs over the known keys and not over the argument.
ReportOptions options_with(std::initializer_list<const char*> on) {
    ReportOptions out;
    // The order matters: the manifest test expects the keys under "included" in this same
    // sequence.
    for (const char* key : {"logs", "system", "project", "profiles", "gcode", "postprocessor", "screenshot", "history", "models"})
        out.emplace_back(key, std::find_if(on.begin(), on.end(), [key](const char* k) { return std::string(k) == key; }) != on.end());
    return out;
}

// A sorted set makes comparisons independent of the order in which entries were written; two
// entries with the same name would count as one.
std::set<std::string> entry_names(const fs::path& archive) {
    const murvane::zip_archive::ZipReader zip(archive);
    // The two iterators come from separate calls, so names() has to hand back the same container
    // each time.
    return {zip.names().begin(), zip.names().end()};
}

// Keeps the map's own order. Tests compare it with lists that are not alphabetical, such as
// "format" before "app_version", so they rely on Json keeping the order of insertion.
std::vector<std::string> keys_of(const Json& map) {
    std::vector<std::string> out;
    for (auto it = map.begin(); it != map.end(); ++it) out.push_back(it.key());
    return out;
}

// Builds the archive with the information box answered; returns the box as seen.
session_test::SeenBox write_bundle(murvane::main::ReportService& report, const fs::path& target,
                                   const QString& description, const ReportOptions& options) {
    // Filled in by the watcher while the call below is blocked in its message box. The watcher
    // therefore has to be armed first, or nothing would answer the box.
    session_test::SeenBox box;
    QPointer<QTimer> watch = session_test::click_next_box(QMessageBox::Ok, &box);
    report.write_diagnostic_bundle(target, description, options);
    // Without a box the watcher would still be waiting and could answer one that belongs to a
    // later step. The QPointer turns null by itself if the timer is deleted earlier.
    if (!box.seen) session_test::stop_watching(watch);
    return box;
}

session_test::SeenBox write_bundle(MainWindow& w, const fs::path& target, const QString& description,
                                   const ReportOptions& options) {
    return write_bundle(w.report(), target, description, options);
}

// What a report built from the window's parts does with some of them missing.
struct Without {
    // True means that report_without passes a null pointer for that part. The defaults let a test
    // name just the one it drops, as in {.log = true}.
    bool log = false;
    bool project_files = false;
    bool viewport = false;
};

// Builds a second service over the same window, sharing its journal, profile manager and remaining
// widgets, so its records appear in events(w, ...) like those of the first. The callbacks hold the
// window by reference, so the result must not outlive it.
std::unique_ptr<murvane::main::ReportService> report_without(MainWindow& w, Without without) {
    // The null pointers go only into the new service; the window keeps its own widgets and its own
    // service.
    const auto p = gui_test::parts(w);
    return std::make_unique<murvane::main::ReportService>(
        murvane::main::ReportParts{
            w, without.log ? nullptr : p.log.log, p.log.open_log_button, p.log.copy_log_path_button,
            p.log.diagnostic_bundle_button, p.log.clear_log_view_button,
            without.project_files ? nullptr : p.left.project_files, p.toolbars.profile_bar,
            without.viewport ? nullptr : p.central.viewport, w.services.diagnostics.get(), w.services.manager.get(),
            w.folders.user_data_root, w.folders.preferences_path,
            [&w](const QString& text) { w.statusBar()->showMessage(text); },
            [&w](const QString& title, const QString& text) { w.show_error(title, text); },
            murvane::main::ReportSources{
                [&w] { return murvane::main::history_report_rows(w.history_controller()); },
                [&w] { return w.serializer().collect_project_data(w.project().project_file_path()); },
                [&w] { return w.project().project_file_path(); }, [&w] { return w.slice().last_gcode_path(); }}},
        w.interface_language());
}

// The staging folders left in a temporary folder (nothing else there counts).
std::vector<std::string> staging_left(const fs::path& tmp) {
    // The folder must exist, since directory_iterator throws on a missing one. An empty result
    // means that no staging folder was left behind.
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(tmp))
        if (entry.path().filename().string().starts_with("slicer_report_")) out.push_back(entry.path().filename().string());
    return out;
}

// Qt takes a plain function as its message handler, which can carry no state, so the target window
// travels through this global. It is null except while the worker thread test runs.
MainWindow* g_window = nullptr;
// Qt calls the handler on the thread that emitted the message, so the service is entered from the
// worker thread here. A message that arrives while no window is set is dropped.
void forward_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (g_window) g_window->report().handle_qt_message(type, context, message);
}

}  // namespace

// Receives file URLs in place of the desktop's opener.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Collects the addresses in the order they were opened, so a test can check both their number
    // and their value.
    QList<QUrl> urls;
    // Number of OPEN_LOG records at the moment the file was opened; it is taken inside the slot
    // because a later count could not show which came first.
    std::size_t events_when_opened = 0;
    // Must be set before a URL arrives, as open() uses it without a null check. The catcher does
    // not own the window.
    MainWindow* window = nullptr;
public slots:
    // QDesktopServices finds this slot by its name, which is why the class needs Q_OBJECT, and the
    // generated moc file is included at the end of this source.
    void open(const QUrl& url) {
        urls << url;
        events_when_opened = window->services.diagnostics->events("OPEN_LOG").size();
    }
};

// ---- visible log and journal ----

TEST(ReportService, LogLineAndJournalRecordFailIndependently) {
    // Declared before the window, so it is in place when the window starts and is destroyed after
    // it. The other window tests keep the same order.
    PrivateDataDir dir;
    MainWindow w;
    session_test::settle();
    // Start-up may have written to the view already; the pattern below is anchored at both ends
    // and matches only if the view holds this one line.
    gui_test::parts(w).log.log->clear();
    w.report().log_message(42);
    // The visible line carries a time in brackets, while the journal record checked next holds the
    // bare text.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] 42$")).match(gui_test::parts(w).log.log->toPlainText()).hasMatch())
        << gui_test::parts(w).log.log->toPlainText().toStdString();
    EXPECT_EQ(last_record(w).kind, "INFO");
    EXPECT_EQ(last_record(w).name, "42");
    // A bool is journalled as the word True and not as 1, so it must not be handled as a number.
    w.report().log_message(true);
    EXPECT_EQ(last_record(w).name, "True");
    w.report().log_message(2.5);
    EXPECT_EQ(last_record(w).name, "2.5");
    w.report().log_message(QStringLiteral("warned"), "WARNING");
    EXPECT_EQ(last_record(w).level, murvane::diagnostics::Level::Warning);

    // No view: the journal still gets the text.
    QTextEdit* view = gui_test::parts(w).log.log;
    // Uses a service whose log pointer is null. The view fetched above still belongs to the window
    // and must stay without this text.
    report_without(w, {.log = true})->log_message(QStringLiteral("journal only"));
    EXPECT_EQ(last_record(w).name, "journal only");
    EXPECT_FALSE(view->toPlainText().contains(QStringLiteral("journal only")));

    // Whatever the journal makes of a value, nothing reaches the caller.
    EXPECT_NO_THROW(w.report().log_event("ODD", {{"text", std::string("\xff\xfe")}}));

    // A journal that no longer writes: the visible line still appears.
    w.services.diagnostics->close();
    EXPECT_NO_THROW(w.report().log_message(QStringLiteral("view only")));
    // The closing bracket of the time stamp is part of the check, so the line has its normal form
    // and stands last in the view even with the journal closed.
    EXPECT_TRUE(view->toPlainText().endsWith(QStringLiteral("] view only")));
    EXPECT_NO_THROW(w.report().log_event("AFTER_CLOSE"));
}

// The "auditConnected" property on a control is the mark that keeps it from being connected twice.
// Each run of install_action_audit connects the controls without the mark, sets it, and records
// how many there were.
TEST(ReportService, AuditConnectsEachControlOnceAndRecordsEveryTrigger) {
    PrivateDataDir dir;
    MainWindow w;
    session_test::settle();
    // Counted before the call, since the call sets the marks. Start-up may have marked some
    // controls already, so the expected number is worked out here and not written as a constant.
    int unmarked = 0;
    for (QAction* action : w.findChildren<QAction*>())
        if (!action->property("auditConnected").toBool()) ++unmarked;
    // The project-files dock is audited too, through its selection, and counts as one control
    // beside the actions.
    if (!gui_test::parts(w).left.project_files->property("auditConnected").toBool()) ++unmarked;
    w.report().install_action_audit();
    auto installed = events(w, "ACTION_AUDIT_INSTALLED");
    ASSERT_FALSE(installed.empty());
    EXPECT_EQ(installed.back().fields["controls"], unmarked);
    EXPECT_EQ(installed.back().fields["mode"], "concise");
    for (QAction* action : w.findChildren<QAction*>()) EXPECT_TRUE(action->property("auditConnected").toBool());
    EXPECT_TRUE(gui_test::parts(w).left.project_files->property("auditConnected").toBool());
    w.report().install_action_audit();
    // A second run finds every control marked and connects nothing, but still writes its record
    // with a count of 0.
    EXPECT_EQ(events(w, "ACTION_AUDIT_INSTALLED").back().fields["controls"], 0);

    // New actions only: a checkable one with a shortcut, a plain one without.
    auto* probe = new QAction(QStringLiteral("Probe"), &w);
    probe->setObjectName(QStringLiteral("probeAction"));
    probe->setCheckable(true);
    probe->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+K")));
    auto* plain = new QAction(QStringLiteral("Plain"), &w);
    w.report().install_action_audit();
    // Only Probe and Plain are new since the last run, which gives 2.
    EXPECT_EQ(events(w, "ACTION_AUDIT_INSTALLED").back().fields["controls"], 2);
    // Triggering a checkable action toggles it, so the first record shows checked true and the
    // second false.
    probe->trigger();
    probe->trigger();
    plain->trigger();
    const auto actions = events(w, "UI_ACTION");
    // One record per trigger, three in all; an action connected twice would add further records.
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[0].fields["text"], "Probe");
    EXPECT_EQ(actions[0].fields["object_name"], "probeAction");
    EXPECT_EQ(actions[0].fields["checked"], true);
    EXPECT_EQ(actions[0].fields["shortcut"], "Ctrl+Shift+K");
    EXPECT_EQ(actions[1].fields["checked"], false);
    // An action with no shortcut is recorded with an empty text, and one that cannot be checked as
    // false, so both fields are present in each record.
    EXPECT_EQ(actions[2].fields["shortcut"], "");
    EXPECT_EQ(actions[2].fields["checked"], false);
    EXPECT_TRUE(gui_test::parts(w).log.log->toPlainText().indexOf(QStringLiteral("Probe")) < 0) << "the audit never writes the visible log";

    // A menu rebuilt in another language: its new actions are connected once, with their texts
    // read when they fire.
    w.set_language(QStringLiteral("en"));
    w.build_menu();
    w.report().install_action_audit();
    // Probe, Plain and the earlier actions keep their marks, so 16 counts the actions added since
    // the last run. The figure has to follow any change in the number of actions that build_menu
    // creates.
    EXPECT_EQ(events(w, "ACTION_AUDIT_INSTALLED").back().fields["controls"], 16);
    w.commands().action("log_panel")->trigger();
    const auto after = events(w, "UI_ACTION");
    // Three earlier records plus this one. A fifth would mean that the rebuilt action had been
    // connected twice.
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after.back().fields["text"], murvane::i18n::t(QStringLiteral("en"), QStringLiteral("show_log_panel")).toStdString());

    // A report without a project-files dock counts actions only.
    new QAction(QStringLiteral("Late"), &w);
    // The mark sits on the control and not in the service, so a different service object also
    // skips what is already connected. Late is the only action without it, hence 1.
    report_without(w, {.project_files = true})->install_action_audit();
    EXPECT_EQ(events(w, "ACTION_AUDIT_INSTALLED").back().fields["controls"], 1);
}

TEST(ReportService, AuditRecordsTheProjectSelectionAsPaths) {
    PrivateDataDir dir;
    MainWindow w;
    session_test::settle();
    w.report().install_action_audit();
    const QStringList paths{QStringLiteral("/models/a.stl"), QStringLiteral("/models/b.stl"), QStringLiteral("/models/c.stl")};
    // Each path goes into the document and into the dock, since neither call here is relied on to
    // update the other.
    for (const QString& path : paths) { w.document().add_file(path); gui_test::parts(w).left.project_files->add_file(path); }
    QListWidget* list = gui_test::parts(w).left.project_files->list_widget;
    list->selectAll();
    auto selections = events(w, "PROJECT_SELECTION");
    ASSERT_FALSE(selections.empty());
    // The record lists full paths in the order of the list, not row numbers or display names.
    EXPECT_EQ(selections.back().fields["selected"], (Json{"/models/a.stl", "/models/b.stl", "/models/c.stl"}));
    // Selecting all rows may write one or more records, so the count starts here; clearing must
    // then add exactly one, with an empty array.
    const std::size_t before = selections.size();
    list->clearSelection();
    selections = events(w, "PROJECT_SELECTION");
    EXPECT_EQ(selections.size(), before + 1);
    EXPECT_EQ(selections.back().fields["selected"], Json::array());
}

TEST(ReportService, QtMessagesFromAWorkerThreadBecomeJournalWarnings) {
    PrivateDataDir dir;
    MainWindow w;
    session_test::settle();
    // Set before the handler is installed and reset after the old handler is back, so the handler
    // does not run without a target during the test.
    g_window = &w;
    const QtMessageHandler previous = qInstallMessageHandler(forward_qt_message);
    int warning_line = 0;
    murvane::diagnostics::GuardedThread thread([&warning_line] {
        // Holds the line number of the qWarning call, so that call must stay directly below this
        // statement. A line added between them breaks the check of the "line" field.
        warning_line = __LINE__ + 1;
        qWarning("worker warning %d", 7);
        qDebug("worker debug");
    });
    thread.setObjectName(QStringLiteral("ReportWorker"));
    thread.start();
    // Waiting for the end of the thread also makes warning_line safe to read here, and means that
    // both messages have been through the handler before it is removed.
    ASSERT_TRUE(thread.wait(10000));
    qInstallMessageHandler(previous);
    g_window = nullptr;

    const auto messages = events(w, "QT_MESSAGE");
    const murvane::diagnostics::JournalRecord* warning = nullptr;
    const murvane::diagnostics::JournalRecord* debug = nullptr;
    // Searches by text because Qt itself may have sent other messages in the meantime. The
    // pointers refer to elements of the local vector, which stays unchanged until the test ends.
    for (const auto& record : messages) {
        if (record.fields["message"] == "worker warning 7") warning = &record;
        if (record.fields["message"] == "worker debug") debug = &record;
    }
    ASSERT_TRUE(warning && debug);
    EXPECT_EQ(warning->level, murvane::diagnostics::Level::Warning);
    EXPECT_EQ(warning->fields["message_type"], "QtWarningMsg");
    // In release builds Qt fills in file, line and function only if QT_MESSAGELOGCONTEXT is
    // defined, so these checks depend on a debug build or on that definition.
    EXPECT_TRUE(warning->fields["file"].get<std::string>().ends_with("test_report_service.cpp"));
    EXPECT_EQ(warning->fields["line"], warning_line);
    EXPECT_FALSE(warning->fields["function"].get<std::string>().empty());
    EXPECT_EQ(warning->fields["category"], "default");
    // Even a debug message is journalled at warning level; its real type survives only in the
    // "message_type" field.
    EXPECT_EQ(debug->level, murvane::diagnostics::Level::Warning);
    EXPECT_EQ(debug->fields["message_type"], "QtDebugMsg");
    const std::string journal = read_text(w.services.diagnostics->latest_path);
    // Checks the text form of the record as well: the padded level, the object name of the thread,
    // the event name, and then the fields as an object. The two spaces after WARNING belong to the
    // column layout.
    EXPECT_NE(journal.find("| WARNING  | ReportWorker | QT_MESSAGE | {"), std::string::npos);
}

TEST(ReportService, LogToolbarOpensAndCopiesTheSessionJournal) {
    PrivateDataDir dir;
    MainWindow w;
    session_test::settle();
    const QString path = QString::fromStdString(w.services.diagnostics->latest_path.string());
    // The expected text is Russian because this test leaves the window in its starting language.
    const QString status = QStringLiteral("Путь к журналу скопирован: ") + path;
    // The second round shows that copying again gives the same clipboard text and the same status
    // message.
    for (int i = 0; i < 2; ++i) {
        w.report().copy_current_log_path();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), path);
        EXPECT_EQ(w.statusBar()->currentMessage(), status);
    }
    // No time-out: the status bar holds no timer that would clear the message.
    EXPECT_TRUE(QAbstractEventDispatcher::instance()->registeredTimers(w.statusBar()).isEmpty());
    EXPECT_EQ(w.statusBar()->currentMessage(), status);
    gui_test::parts(w).log.copy_log_path_button->click();
    const auto copied = events(w, "COPY_LOG_PATH");
    // Two direct calls and one click make three records, so the button leads to exactly one copy.
    ASSERT_EQ(copied.size(), 3u);
    EXPECT_EQ(copied[0].fields["path"], path.toStdString());

    UrlCatcher catcher;
    catcher.window = &w;
    // Sends file addresses to the catcher in place of the desktop, so no outside program starts.
    // The handler is global to the process and must be removed before the catcher goes out of
    // scope.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    w.report().open_current_log();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(path));
    // The count was taken inside the slot, so 1 means that the OPEN_LOG record was already there
    // when the file was handed over.
    EXPECT_EQ(catcher.events_when_opened, 1u) << "the record is written before the file opens";
}

// ---- graphics driver report ----

TEST(ReportService, GraphicsReportOfTheViewportHasFiveLines) {
    PrivateDataDir dir;
    MainWindow w;
    session_test::settle();
    w.resize(1200, 800);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // Brings up the first page of the stack and then waits, because the viewport gets its graphics
    // context only after it is shown and the event loop has run.
    gui_test::parts(w).central.central_stack->setCurrentIndex(0);
    EXPECT_TRUE(gui_test::wait_until([&] { return gui_test::parts(w).central.viewport->context() != nullptr; }));
    ASSERT_TRUE(gui_test::parts(w).central.viewport->context());
    const QString report = w.report().opengl_report();
    ASSERT_TRUE(report.endsWith('\n'));
    // Removes the final newline first; splitting with it in place would give a sixth, empty
    // element.
    const QStringList lines = report.chopped(1).split('\n');
    ASSERT_EQ(lines.size(), 5) << report.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Vendor: ")));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Renderer: ")));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("OpenGL: ")));
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("GLSL: ")));
    // The profile is written as the name of an enum value, so CompatibilityProfile, CoreProfile
    // and NoProfile all match.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Context format: \\d+\\.\\d+ profile=\\w+Profile$")).match(lines[4]).hasMatch())
        << lines[4].toStdString();
}

TEST(ReportService, GraphicsReportTextRules) {
    using murvane::main::GlReportSource;
    // Builds a source from a query function, an optional context line and a flag that makes
    // reading that line throw. Making the context current and releasing it do nothing here.
    const auto source = [](std::function<const unsigned char*(unsigned int)> query, std::optional<QString> context,
                           bool context_fails = false) {
        GlReportSource s;
        s.make_current = [] {};
        s.done_current = [] {};
        s.query = std::move(query);
        // Captures copies, because this function is called later, after the parameters of the
        // factory are gone.
        s.context_line = [context, context_fails]() -> std::optional<QString> {
            if (context_fails) throw murvane::errors::RuntimeError("format lost");
            return context;
        };
        return s;
    };
    const QString context = QStringLiteral("Context format: 2.1 profile=CompatibilityProfile");
    struct Case {
        const char* name;
        GlReportSource source;
        QString expected;
    };
    // A failed query ends the value lines and adds one line with the error type and text, but the
    // context line still follows. With no context line to give, nothing is added after it. If
    // reading the context format throws, its line shows the message without the error type.
    const Case cases[] = {
        {"values, empty and undecodable",
         source(
             [](unsigned int name) -> const unsigned char* {
                 switch (name) {
                     // The literal is split because a hex escape takes in every hex digit after
                     // it, and the "d" of "dor" is one. The byte 0xff is not valid UTF-8 and comes
                     // out as U+FFFD.
                     case GL_VENDOR: return reinterpret_cast<const unsigned char*>("Ven\xff" "dor");
                     // An empty value and the null returned by default below both become "unknown"
                     // in the report.
                     case GL_RENDERER: return reinterpret_cast<const unsigned char*>("");
                     case GL_VERSION: return reinterpret_cast<const unsigned char*>("2.1 Mesa");
                     default: return nullptr;
                 }
             },
             context),
         QStringLiteral("Vendor: Ven\uFFFDdor\nRenderer: unknown\nOpenGL: 2.1 Mesa\nGLSL: unknown\n") + context + "\n"},
        {"second query fails",
         source(
             [](unsigned int name) -> const unsigned char* {
                 // The second query throws, so the expected text keeps the vendor line already
                 // obtained and has no lines for OpenGL and GLSL.
                 if (name == GL_RENDERER) throw murvane::errors::RuntimeError("query refused");
                 return reinterpret_cast<const unsigned char*>("V");
             },
             context),
         QStringLiteral("Vendor: V\nOpenGL query failed: RuntimeError: query refused\n") + context + "\n"},
        {"no context at all",
         source([](unsigned int) -> const unsigned char* { throw murvane::errors::RuntimeError("no context"); }, std::nullopt),
         QStringLiteral("OpenGL query failed: RuntimeError: no context\n")},
        {"context format unreadable",
         source([](unsigned int) -> const unsigned char* { return reinterpret_cast<const unsigned char*>("x"); }, std::nullopt, true),
         QStringLiteral("Vendor: x\nRenderer: x\nOpenGL: x\nGLSL: x\nContext format unavailable: format lost\n")},
    };
    for (const Case& c : cases) EXPECT_EQ(murvane::main::opengl_report_text(c.source), c.expected) << c.name;
}

// ---- problem report archive ----

TEST(ReportArchive, EveryOptionOffGivesReportAndManifestOnly) {
    PrivateDataDir dir;
    MainWindow w;
    session_test::settle();
    const fs::path out = dir.scratch("out");
    // An older file at the final name, which the new archive has to replace. The requested name
    // ends in .txt, so the service itself changes the extension to .zip.
    write_text(out / "notes.zip", "an older file");
    // The description holds only white space, which counts as none and gives the placeholder text
    // in the report.
    const auto box = write_bundle(w, out / "notes.txt", QStringLiteral("  \n "), options_with({}));
    const fs::path archive = out / "notes.zip";
    ASSERT_TRUE(fs::exists(archive));
    EXPECT_FALSE(fs::exists(out / "notes.txt"));
    EXPECT_EQ(entry_names(archive), (std::set<std::string>{"manifest.json", "report.txt"}));

    murvane::zip_archive::ZipReader zip(archive);
    const QString report = QString::fromStdString(zip.read("report.txt"));
    // The version number and the time without a zone are part of the expected text, so a change of
    // either in the report has to be made here too.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(
                    "^Murvane problem report\nVersion: 1\\.303\nCreated: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n\n"
                    "USER DESCRIPTION\nНе указано\n$"))
                    .match(report)
                    .hasMatch())
        << report.toStdString();
    const std::string manifest_text = zip.read("manifest.json");
    // The manifest ends without a newline, while report.txt ends with one.
    EXPECT_NE(manifest_text.back(), '\n');
    const Json manifest = Json::parse(manifest_text);
    EXPECT_EQ(keys_of(manifest), (std::vector<std::string>{"format", "format_version", "app_version", "created_at", "included"}));
    EXPECT_EQ(manifest["format"], "ostrevin-problem-report");
    EXPECT_EQ(manifest["format_version"], 1);
    // Keys for parts that were not chosen are still listed, with the value false, so a reader can
    // tell what was left out.
    EXPECT_EQ(keys_of(manifest["included"]), (std::vector<std::string>{"logs", "system", "project", "profiles", "gcode",
                                                                         "postprocessor", "screenshot", "history", "models"}));
    for (const auto& [key, value] : manifest["included"].items()) EXPECT_EQ(value, false) << key;

    // The clipboard gets the final .zip path, not the .txt name passed in.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), archive.string());
    EXPECT_TRUE(box.seen);
    EXPECT_EQ(box.title, QStringLiteral("Сообщить о проблеме"));
    EXPECT_EQ(box.text, QStringLiteral("Диагностический архив создан:\n") + QString::fromStdString(archive.string()) +
                            QStringLiteral("\n\nПуть скопирован в буфер обмена. Перед отправкой архив можно открыть и проверить."));
    const auto created = events(w, "PROBLEM_REPORT_CREATED");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].fields["path"], archive.string());
    // The recorded size equals that of the finished file, so it has to be read after the archive
    // is complete.
    EXPECT_EQ(created[0].fields["size"], fs::file_size(archive));
    EXPECT_EQ(created[0].fields["included"]["models"], false);
    EXPECT_TRUE(staging_left(dir.tmp()).empty()) << "the staging folder is removed";
}

TEST(ReportArchive, ModelNamesLogsAndTheScriptFollowTheirRules) {
    PrivateDataDir dir;
    MainWindow w;
    session_test::settle();
    // Three models whose names differ only in case, from three folders, and one that is gone.
    const fs::path models = dir.scratch("models");
    // Names are compared without regard to case, so these three collide. The first keeps its name
    // and the later ones get a number before the extension, each in its own spelling: Wall.stl,
    // wall_2.STL, wall_3.stl.
    const std::vector<std::pair<fs::path, std::string>> files{
        {models / "a" / "Wall.stl", "first"}, {models / "b" / "wall.STL", "second"}, {models / "c" / "wall.stl", "third"}};
    for (const auto& [path, text] : files) {
        write_text(path, text);
        w.document().add_file(QString::fromStdString(path.string()));
        gui_test::parts(w).left.project_files->add_file(QString::fromStdString(path.string()));
    }
    // This file is never created. It stands in the project but must be skipped without stopping
    // the report.
    w.document().add_file(QString::fromStdString((models / "d" / "gone.stl").string()));
    gui_test::parts(w).left.project_files->add_file(QString::fromStdString((models / "d" / "gone.stl").string()));

    // Rotated journal backups beside the live files, and a start-up log.
    const fs::path logs = w.services.diagnostics->logs_dir;
    // Names ending in .1 or .2 are rotated copies and stay out of the archive, as does the .txt
    // file beside them.
    write_text(logs / "session_old.log.1", "rotated");
    write_text(logs / "latest.log.2", "rotated");
    write_text(logs / "notes.txt", "not a log");
    // The start-up log lies in the logs folder under the user data root and is expected next to
    // the session files in the archive.
    write_text(w.folders.user_data_root / "logs" / "launcher.log", "launcher");

    // An imported postprocessor whose script_file climbs out of the script folder.
    const fs::path script_root = w.services.manager->script_root();
    // The file really exists beside the script folder. Its absence from the archive therefore
    // shows that the folder rule held, not merely that there was nothing to copy.
    write_text(script_root.parent_path() / "secret.py", "private");
    w.services.manager->save("postprocessor", "Climber",
                             Json{{"source_type", "external_python"}, {"script_file", "../secret.py"}});
    // The profile was saved directly through the manager, so the combo boxes have to be refilled
    // before it can be selected.
    w.profiles().refresh_profile_controls();
    auto* combo = gui_test::parts(w).toolbars.profile_bar->controls.value(QStringLiteral("postprocessor"));
    combo->setCurrentText(QStringLiteral("Climber"));
    // A combo box that is not editable ignores setCurrentText with an unknown name, so the
    // selection is confirmed before the test relies on it.
    ASSERT_EQ(combo->currentText(), QStringLiteral("Climber"));

    const fs::path archive = dir.scratch("out") / "report.zip";
    write_bundle(w, archive, QStringLiteral("walls"), options_with({"logs", "postprocessor", "models"}));
    const std::set<std::string> names = entry_names(archive);
    murvane::zip_archive::ZipReader zip(archive);
    EXPECT_EQ(zip.read("models/Wall.stl"), "first");
    EXPECT_EQ(zip.read("models/wall_2.STL"), "second");
    EXPECT_EQ(zip.read("models/wall_3.stl"), "third");
    EXPECT_EQ(zip.read("logs/launcher.log"), "launcher");
    EXPECT_TRUE(names.count("logs/latest.log"));
    std::vector<std::string> postprocessor;
    for (const std::string& name : names) {
        // The .txt rule is limited to the logs folder, because report.txt at the top of the
        // archive is expected.
        EXPECT_FALSE(name.ends_with(".1") || name.ends_with(".2") || (name.ends_with(".txt") && name.starts_with("logs/"))) << name;
        EXPECT_EQ(name.find("gone"), std::string::npos);
        if (name.starts_with("postprocessor/")) postprocessor.push_back(name);
    }
    // The profile itself is still written when its script is refused, and its script_file text is
    // kept unchanged.
    EXPECT_EQ(postprocessor, std::vector<std::string>{"postprocessor/profile.json"});
    const Json profile = Json::parse(zip.read("postprocessor/profile.json"));
    EXPECT_EQ(profile["selected"], "Climber");
    EXPECT_EQ(profile["data"]["script_file"], "../secret.py");
    // The last seven characters are a newline, the five letters of "walls" and a final newline.
    EXPECT_EQ(zip.read("report.txt").substr(zip.read("report.txt").size() - 7), "\nwalls\n");
    w.document().set_files({});
}

// Checks the rule directly on a small folder tree, then once through a whole archive. Only the
// last component of the stored name is used, looked up in the script folder, and the result must
// be a regular file whose real location is inside that folder.
TEST(ReportArchive, ScriptIsTakenOnlyFromInsideTheScriptFolder) {
    PrivateDataDir dir;
    const fs::path base = dir.scratch("store");
    const fs::path root = base / "postprocessor_scripts";
    write_text(root / "good.py", "ok");
    write_text(base / "outside.py", "private");
    write_text(root / "nested" / "deep.py", "nested");
    // One link leads out of the script folder and is refused; the other stays inside and is
    // accepted. The accepted result is the path of the link, not of its target.
    fs::create_symlink(base / "outside.py", root / "link_out.py");
    fs::create_symlink(root / "good.py", root / "link_in.py");
    struct Case {
        const char* script_file;
        std::optional<fs::path> expected;
    };
    // For "../outside.py" the name becomes outside.py, which does not exist in the root, so
    // nothing is returned. A backslash also separates components, "nested" is a folder, and ".."
    // and the empty name give no file.
    const Case cases[] = {
        {"good.py", root / "good.py"},
        {"../../elsewhere/good.py", root / "good.py"},  // only the last component counts
        {"..\\good.py", root / "good.py"},
        {"../outside.py", std::nullopt},
        {"link_out.py", std::nullopt},
        {"link_in.py", root / "link_in.py"},
        {"nested", std::nullopt},
        {"..", std::nullopt},
        {"", std::nullopt},
        {"missing.py", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(murvane::main::report_script_file(root, c.script_file), c.expected) << c.script_file;

    // The archive copies a script that passes, under its own name.
    MainWindow w;
    session_test::settle();
    // This is the window's own script folder, separate from the tree built above.
    const fs::path scripts = w.services.manager->script_root();
    write_text(scripts / "mine.py", "print('hi')\n");
    w.services.manager->save("postprocessor", "Mine", Json{{"source_type", "external_python"}, {"script_file", "mine.py"}});
    w.profiles().refresh_profile_controls();
    gui_test::parts(w).toolbars.profile_bar->controls.value(QStringLiteral("postprocessor"))->setCurrentText(QStringLiteral("Mine"));
    const fs::path archive = dir.scratch("out") / "script.zip";
    write_bundle(w, archive, QString(), options_with({"postprocessor"}));
    EXPECT_EQ(murvane::zip_archive::ZipReader(archive).read("postprocessor/mine.py"), "print('hi')\n");
}

TEST(ReportArchive, FullReportCarriesEveryChosenPart) {
    PrivateDataDir dir;
    MainWindow w;
    session_test::settle();
    w.resize(1200, 800);
    w.show();
    // The screenshot needs a viewport that is really on screen, so the window is shown and its
    // context awaited before the report is written.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    gui_test::parts(w).central.central_stack->setCurrentIndex(0);
    EXPECT_TRUE(gui_test::wait_until([&] { return gui_test::parts(w).central.viewport->context() != nullptr; }));
    // Creates the preferences file so that there is one to copy into the profiles folder of the
    // archive.
    write_text(w.folders.preferences_path, "{}");
    const fs::path gcode = dir.scratch("gcode") / "wall_ZU1.gcode";
    write_text(gcode, "G1 X1\n");
    w.slice().set_last_gcode_path(gcode);
    // More than a hundred undo steps: the newest hundred, oldest first.
    for (int i = 0; i < 105; ++i) {
        auto action = std::make_shared<murvane::main::HistoryAction>();
        action->step = murvane::main::VisibilityStep{"/m/" + std::to_string(i) + ".stl", true, false, {}, {}};
        // Pushes straight onto the undo stack, with nothing executed; the paths need not exist,
        // since the report only describes the steps.
        w.history_controller().history.undo_stack.push_back(action);
    }

    const fs::path archive = dir.scratch("out") / "full.zip";
    write_bundle(w, archive, QStringLiteral("it broke"), options_with({"logs", "system", "project", "profiles", "gcode",
                                                                         "postprocessor", "screenshot", "history"}));
    const std::set<std::string> names = entry_names(archive);
    for (const char* name : {"report.txt", "manifest.json", "system/environment.txt", "logs/latest.log",
                             "project/project_snapshot.json", "profiles/active_profiles.json",
                             "profiles/user_preferences.json", "gcode/wall_ZU1.gcode", "postprocessor/profile.json",
                             "screenshot/scene.png", "history/recent_actions.json"})
        EXPECT_TRUE(names.count(name)) << name;
    // "models" is the one option not requested, so no entry may appear under that folder.
    for (const std::string& name : names) EXPECT_FALSE(name.starts_with("models/")) << name;
    murvane::zip_archive::ZipReader zip(archive);
    const std::string environment = zip.read("system/environment.txt");
    EXPECT_TRUE(environment.ends_with("\n"));
    // The graphics report follows the environment text after a blank line, and its first line
    // begins with "Vendor: ".
    EXPECT_NE(environment.find("\n\nVendor: "), std::string::npos);
    // A PNG file starts with the byte 0x89 followed by the letters PNG, so the comparison begins
    // at offset 1.
    EXPECT_EQ(zip.read("screenshot/scene.png").substr(1, 3), "PNG");
    const Json profiles = Json::parse(zip.read("profiles/active_profiles.json"));
    EXPECT_EQ(keys_of(profiles), (std::vector<std::string>{"printer", "nozzle", "material", "process", "postprocessor"}));
    EXPECT_TRUE(profiles["printer"].contains("data"));
    const Json history = Json::parse(zip.read("history/recent_actions.json"));
    ASSERT_EQ(history.size(), 100u);
    EXPECT_EQ(keys_of(history[0]), (std::vector<std::string>{"description", "type", "path"}));
    // Of the 105 steps numbered 0 to 104, the last hundred are kept: the first is 5 and the last
    // is 104.
    EXPECT_EQ(history[0]["path"], "/m/5.stl");
    EXPECT_EQ(history[99]["path"], "/m/104.stl");
    EXPECT_EQ(history[0]["type"], "visibility");
    const Json project = Json::parse(zip.read("project/project_snapshot.json"));
    EXPECT_EQ(project["format"], "ostrevin-project");
    EXPECT_TRUE(staging_left(dir.tmp()).empty());
}

// The service reads the other units only through its sources: with no window, no widgets and no
// journal, the report still carries what they hand in.
TEST(ReportArchive, SourcesAloneFeedTheReport) {
    PrivateDataDir dir;
    QWidget host;
    QTextEdit* log = nullptr;
    QPushButton* button = nullptr;
    murvane::ui::ProjectFilesDock* files = nullptr;
    murvane::ui::ProfileBar* bar = nullptr;
    murvane::main::Viewport* viewport = nullptr;
    murvane::diagnostics::SessionDiagnostics* const journal = nullptr;
    murvane::profiles::ProfileManager* const manager = nullptr;
    const fs::path user_data = dir.scratch("user");
    const fs::path preferences;
    const fs::path project_file = dir.scratch("project") / "job.ostp";
    // The model lies beside the project file. The project data names it only as "part.stl" with
    // the type relative, so it can be found only by joining it to the folder of that file.
    write_text(project_file.parent_path() / "part.stl", "solid part\n");
    const fs::path gcode = dir.scratch("gcode") / "part_ZU1.gcode";
    write_text(gcode, "G1 X1\n");
    const Json rows = Json::array({Json{{"description", "d"}, {"type", "visibility"}, {"path", "/m/a.stl"}}});
    const Json project{{"format", "ostrevin-project"}, {"files", Json::array({Json{{"path", "part.stl"}, {"path_type", "relative"}}})}};
    // Collects what the error callback receives. It is declared before the service, as are the
    // other locals that the callbacks hold by reference, so they outlive it.
    std::vector<QString> errors;
    const murvane::InterfaceLanguage lang(QStringLiteral("en"));
    murvane::main::ReportService report(
        murvane::main::ReportParts{host, log, button, button, button, button, files, bar, viewport, journal, manager,
                                   user_data, preferences, [](const QString&) {},
                                   [&errors](const QString&, const QString& text) { errors.push_back(text); },
                                   murvane::main::ReportSources{[&] { return rows; }, [&] { return project; },
                                                                [&] { return std::optional<fs::path>(project_file); },
                                                                [&] { return std::optional<fs::path>(gcode); }}},
        lang, &host);

    const fs::path archive = dir.scratch("out") / "sources.zip";
    session_test::SeenBox box;
    QPointer<QTimer> watch = session_test::click_next_box(QMessageBox::Ok, &box);
    // With neither a journal nor a profile manager, the options leave out logs, system, profiles
    // and postprocessor and ask only for parts that the sources can feed, plus a screenshot.
    report.write_diagnostic_bundle(archive, QString(), options_with({"project", "gcode", "screenshot", "history", "models"}));
    if (!box.seen) session_test::stop_watching(watch);
    EXPECT_TRUE(box.seen);
    EXPECT_TRUE(errors.empty());
    const std::set<std::string> names = entry_names(archive);
    // The viewport is null, so the screenshot is replaced by an error text, while the model listed
    // only in the project data is still copied.
    for (const char* name : {"report.txt", "manifest.json", "project/project_snapshot.json", "gcode/part_ZU1.gcode",
                             "screenshot/screenshot_error.txt", "history/recent_actions.json", "models/part.stl"})
        EXPECT_TRUE(names.count(name)) << name;
    const murvane::zip_archive::ZipReader zip(archive);
    // The rows and the project data must arrive with equal content, since the service only passes
    // them on.
    EXPECT_EQ(Json::parse(zip.read("history/recent_actions.json")), rows);
    EXPECT_EQ(Json::parse(zip.read("project/project_snapshot.json")), project);
    EXPECT_EQ(zip.read("models/part.stl"), "solid part\n");
}

TEST(ReportArchive, PartsThatCannotBeHadAreLeftOutOrExplained) {
    PrivateDataDir dir;
    MainWindow w;
    session_test::settle();
    // No view to grab, a G-code file that is gone, no model file that exists, a profile the
    // library does not hold and one whose file is broken.
    const auto report = report_without(w, {.viewport = true});
    // The service was built before this path was set. Its sources are functions that read the
    // window when called, so it still sees the new value.
    w.slice().set_last_gcode_path(dir.scratch("gone") / "deleted.gcode");
    w.document().add_file(QStringLiteral("/nowhere/missing.stl"));
    gui_test::parts(w).left.project_files->add_file(QStringLiteral("/nowhere/missing.stl"));
    // The text is not valid JSON, so this profile exists but cannot be read, unlike "Nobody"
    // below, which has no file at all.
    write_text(w.services.manager->profile_path("material", "Broken"), "{broken");
    // Adds the name to the combo box if it is absent, so a test can select a profile the library
    // does not hold. The ASSERT inside leaves only this lambda, not the whole test.
    const auto choose = [&w](const char* category, const QString& name) {
        auto* combo = gui_test::parts(w).toolbars.profile_bar->controls.value(QString::fromLatin1(category));
        if (combo->findText(name) < 0) combo->addItem(name);
        combo->setCurrentText(name);
        ASSERT_EQ(combo->currentText(), name);
    };
    choose("nozzle", QStringLiteral("Nobody"));
    choose("material", QStringLiteral("Broken"));

    const fs::path archive = dir.scratch("out") / "partial.zip";
    write_bundle(*report, archive, QString(), options_with({"screenshot", "gcode", "models", "profiles"}));
    const std::set<std::string> names = entry_names(archive);
    EXPECT_TRUE(names.count("screenshot/screenshot_error.txt"));
    EXPECT_FALSE(names.count("screenshot/scene.png"));
    for (const std::string& name : names) {
        EXPECT_FALSE(name.starts_with("gcode/")) << name;
        EXPECT_FALSE(name.starts_with("models/")) << name;
    }
    murvane::zip_archive::ZipReader zip(archive);
    EXPECT_EQ(zip.read("screenshot/screenshot_error.txt"), "Не удалось сохранить снимок сцены");
    const Json profiles = Json::parse(zip.read("profiles/active_profiles.json"));
    // A profile that does not exist is reported with an empty data object, whereas an unreadable
    // one has an "error" text in place of "data".
    EXPECT_EQ(profiles["nozzle"], (Json{{"selected", "Nobody"}, {"data", Json::object()}}));
    EXPECT_EQ(keys_of(profiles["material"]), (std::vector<std::string>{"selected", "error"}));
    EXPECT_FALSE(profiles["material"]["error"].get<std::string>().empty());
    w.document().set_files({});
}

TEST(ReportArchive, AFailureIsJournalledShownAndLeavesNoStaging) {
    PrivateDataDir dir;
    MainWindow w;
    session_test::settle();
    // A regular file stands where the parent folder of the archive should be, so the archive
    // cannot be created there, whatever the options are.
    const fs::path blocker = dir.scratch("out") / "blocker";
    write_text(blocker, "a file where a folder should be");
    session_test::SeenBox error;
    session_test::click_next_box(QMessageBox::Ok, &error);
    w.report().write_diagnostic_bundle(blocker / "report.zip", QString(), options_with({"logs"}));
    EXPECT_TRUE(error.seen);
    EXPECT_EQ(error.title, QStringLiteral("Сообщить о проблеме"));
    // One failure record and no success record: the two outcomes exclude each other. The error
    // appears in a box under the same title as the success message.
    EXPECT_EQ(events(w, "PROBLEM_REPORT_FAILED").size(), 1u);
    EXPECT_TRUE(events(w, "PROBLEM_REPORT_CREATED").empty());
    EXPECT_TRUE(staging_left(dir.tmp()).empty());
}

TEST(ReportArchive, CancelledDialogsWriteNothingAndTheCommandRunsToTheEnd) {
    PrivateDataDir dir;
    MainWindow w;
    session_test::settle();
    // The issue dialog cancelled.
    session_test::on_next<murvane::ui::IssueReportDialog>([](murvane::ui::IssueReportDialog* d) { d->reject(); });
    // Runs the issue dialog inside the call; the handler armed just above rejects it, and the
    // command returns without asking for a file.
    w.report().create_diagnostic_bundle();
    // The save dialog cancelled.
    session_test::on_next<murvane::ui::IssueReportDialog>([](murvane::ui::IssueReportDialog* d) { d->accept(); });
    // A zero timer fires only once an event loop runs, which here is the one started inside the
    // command. The handler for the file dialog is thus armed while the command is already under
    // way.
    QTimer::singleShot(0, [] { session_test::on_next<QFileDialog>([](QFileDialog* d) { d->reject(); }); });
    w.report().create_diagnostic_bundle();
    // Cancelling is neither a success nor a failure, so the journal gets no record of either kind.
    EXPECT_TRUE(events(w, "PROBLEM_REPORT_CREATED").empty());
    EXPECT_TRUE(events(w, "PROBLEM_REPORT_FAILED").empty());

    // Both answered: the chosen .txt becomes .zip, with the dialog's description and choices.
    const fs::path chosen = dir.scratch("out") / "problem.txt";
    session_test::on_next<murvane::ui::IssueReportDialog>([](murvane::ui::IssueReportDialog* d) {
        d->description->setPlainText(QStringLiteral("  slicing stops  "));
        // Switches on "history" and switches off everything else, whatever the dialog's defaults
        // are, so the list of entries expected below is exact.
        for (auto& [key, box] : d->options) box->setChecked(key == "history");
        d->accept();
    });
    QTimer::singleShot(0, [chosen] {
        session_test::on_next<QFileDialog>([chosen](QFileDialog* d) {
            d->selectFile(QString::fromStdString(chosen.string()));
            // The cast is needed because accept() is protected in QFileDialog but public in
            // QDialog. The call is virtual, so the file dialog's own version still runs.
            static_cast<QDialog*>(d)->accept();
        });
    });
    // Armed before the command, as the box comes up only after both dialogs have been answered.
    session_test::click_next_box(QMessageBox::Ok);
    w.report().create_diagnostic_bundle();
    const fs::path archive = dir.scratch("out") / "problem.zip";
    ASSERT_TRUE(fs::exists(archive));
    EXPECT_EQ(entry_names(archive), (std::set<std::string>{"history/recent_actions.json", "manifest.json", "report.txt"}));
    // The spaces around the typed description are removed before it is written.
    EXPECT_TRUE(murvane::zip_archive::ZipReader(archive).read("report.txt").ends_with("USER DESCRIPTION\nslicing stops\n"));
}

#include "test_report_service.moc"
