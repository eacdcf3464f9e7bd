// The program itself, started on the test's X server and closed like a person closes it: the
// window manager's delete request. libX11 is loaded at run time, so the tests need no X headers
// beyond Xlib's types.
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "gui_test_support.h"

// Last: Xlib's macros (Bool, Status, ...) clash with Qt's and the test framework's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct X11 {
    void* lib = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    template <class F>
    F get(const char* name) const {
        return lib ? reinterpret_cast<F>(::dlsym(lib, name)) : nullptr;
    }
    decltype(&XOpenDisplay) open_display = get<decltype(&XOpenDisplay)>("XOpenDisplay");
    decltype(&XCloseDisplay) close_display = get<decltype(&XCloseDisplay)>("XCloseDisplay");
    decltype(&XDefaultRootWindow) root_window = get<decltype(&XDefaultRootWindow)>("XDefaultRootWindow");
    decltype(&XQueryTree) query_tree = get<decltype(&XQueryTree)>("XQueryTree");
    decltype(&XInternAtom) intern = get<decltype(&XInternAtom)>("XInternAtom");
    decltype(&XGetWindowProperty) property = get<decltype(&XGetWindowProperty)>("XGetWindowProperty");
    decltype(&XSendEvent) send = get<decltype(&XSendEvent)>("XSendEvent");
    decltype(&XFlush) flush = get<decltype(&XFlush)>("XFlush");
    decltype(&XFree) free = get<decltype(&XFree)>("XFree");
    bool usable() const {
        return open_display && close_display && root_window && query_tree && intern && property && send && flush && free;
    }
};

// Sends WM_DELETE_WINDOW to every top-level window of process pid; the number of windows asked.
int close_windows_of(const X11& x, qint64 pid) {
    Display* display = x.open_display(nullptr);
    if (!display) return 0;
    const Atom net_pid = x.intern(display, "_NET_WM_PID", False);
    const Atom protocols = x.intern(display, "WM_PROTOCOLS", False);
    const Atom delete_window = x.intern(display, "WM_DELETE_WINDOW", False);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    int asked = 0;
    if (x.query_tree(display, x.root_window(display), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (x.property(display, children[i], net_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) != Success)
                continue;
            const bool ours = data && items == 1 && static_cast<qint64>(*reinterpret_cast<unsigned long*>(data)) == pid;
            if (data) x.free(data);
            if (!ours) continue;
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = children[i];
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(delete_window);
            event.xclient.data.l[1] = CurrentTime;
            x.send(display, children[i], False, NoEventMask, &event);
            ++asked;
        }
        if (children) x.free(children);
    }
    x.flush(display);
    x.close_display(display);
    return asked;
}

// Starts the program with a private data folder, waits for its journal's UI_READY, then closes
// its window and waits for it to end.
void run_and_close(const X11& x, const fs::path& data) {
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MURVANE_USER_DATA_DIR", QString::fromStdString(data.string()));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(MURVANE_EXE), {});
    ASSERT_TRUE(program.waitForStarted(30000));
    QElapsedTimer clock;
    clock.start();
    const fs::path latest = data / "logs" / "latest.log";
    gui_test::wait_until(
        [&] { return read(latest).find("| UI_READY |") != std::string::npos || program.state() != QProcess::Running; },
        60000);
    ASSERT_NE(read(latest).find("| UI_READY |"), std::string::npos) << program.readAllStandardError().toStdString();
    bool finished = false;
    while (!finished && clock.elapsed() < 90000) {
        close_windows_of(x, program.processId());
        finished = program.waitForFinished(1000);
    }
    if (!finished) program.kill();
    ASSERT_TRUE(finished);
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
}

}  // namespace

TEST(JournalProgram, EachRunLeavesASessionFileFromStartToEndAndAFatalHeader) {
    X11 x;
    if (!x.usable() || !std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server";
    const fs::path data = gui_test::data_dir() / "journal_program";
    fs::remove_all(data);
    for (int run = 1; run <= 2; ++run) {
        run_and_close(x, data);
        if (HasFatalFailure()) return;
        const std::string latest = read(data / "logs" / "latest.log");
        const std::regex start(
            R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \| INFO     \| MainThread \| SESSION_START \| \{"cwd": .*, "executable": .*, "pid": \d+, "platform": .*, "project_root": .*, "runtime": .*, "version": "1\.303"\}\n)");
        EXPECT_TRUE(std::regex_search(latest, start)) << latest;
        EXPECT_TRUE(latest.size() > 14 && latest.substr(latest.size() - 14) == "| SESSION_END\n") << latest;
        EXPECT_NE(latest.find("| APPLICATION_CLOSED"), std::string::npos);
        // The run's own session file holds the same entries.
        int sessions = 0;
        bool same = false;
        for (const auto& entry : fs::directory_iterator(data / "logs")) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("session_", 0) != 0) continue;
            ++sessions;
            const std::string text = read(entry.path());
            same = same || (text.size() >= latest.size() && text.substr(text.size() - latest.size()) == latest);
        }
        EXPECT_GE(sessions, 1);
        EXPECT_TRUE(same);
        const std::string fatal = read(data / "logs" / "fatal.log");
        const std::regex header(R"(\n\n===== SESSION \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d version=1\.303 pid=\d+ =====\n)");
        EXPECT_EQ(std::distance(std::sregex_iterator(fatal.begin(), fatal.end(), header), std::sregex_iterator()), run);
    }
}

// A data folder whose "settings" is a plain file ends the window's construction. The start-up
// error box then runs in an application of its own, whose warnings (here: no XDG_RUNTIME_DIR)
// must not reach the window that is gone.
TEST(JournalProgram, FailedStartShowsItsErrorBoxAndExitsOne) {
    X11 x;
    if (!x.usable() || !std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server";
    const fs::path data = gui_test::data_dir() / "failed_start_program";
    fs::remove_all(data);
    fs::create_directories(data);
    std::ofstream(data / "settings") << "not a folder";
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MURVANE_USER_DATA_DIR", QString::fromStdString(data.string()));
    env.remove("XDG_RUNTIME_DIR");
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(MURVANE_EXE), {});
    ASSERT_TRUE(program.waitForStarted(30000));
    // The box is answered as a person would: the window manager's close request, sent until the
    // program has ended.
    QElapsedTimer clock;
    clock.start();
    int asked = 0;
    bool finished = false;
    while (!finished && clock.elapsed() < 90000) {
        asked += close_windows_of(x, program.processId());
        finished = program.waitForFinished(200);
    }
    if (!finished) program.kill();
    ASSERT_TRUE(finished);
    const std::string err = program.readAllStandardError().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << err;
    EXPECT_EQ(program.exitCode(), 1) << err;
    EXPECT_GE(asked, 1) << "no error box was shown";
    const std::string bootstrap = read(data / "logs" / "bootstrap_error.log");
    EXPECT_NE(bootstrap.find("===== BOOTSTRAP ERROR "), std::string::npos);
    EXPECT_NE(bootstrap.find("settings"), std::string::npos);
}
