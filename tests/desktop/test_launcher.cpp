/*
 * Drives the start-up path with a set of hooks that stand in for the interface, the library
 * loaders and the message box, and runs the real program once as a child process. A hook can be
 * made to succeed or throw, and the outcome is then read from the return code, the box texts and
 * the log files. The logs are appended to and the tests count their lines, so a test works in a
 * folder emptied beforehand. Environment variables and Qt's default surface format belong to the
 * whole process, so the tests that change them clear or restore them before they end.
 */
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QProcess>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/crash_dump.h"
#include "core/digest.h"
#include "core/errors.h"
#include "gui_test_support.h"
#include "app/main.h"
#include "app/run_qt.h"

namespace fs = std::filesystem;
using namespace murvane;

namespace {

// Deletes the folder before making it again, because logs left by an earlier run would change the
// line counts. Two tests must not use the same name, or one would erase the other's files.
fs::path fresh_dir(const std::string& name) {
    const fs::path dir = gui_test::data_dir() / "launcher" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Reads in binary so that line feeds are compared exactly as written. A file that is absent gives
// an empty string and no error, so a count of 0 alone does not prove that the file exists.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Moves on by one character after a match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
int count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
    return n;
}

run_qt::Dependency ok_dependency(const std::string& label) {
    return {label, [] {}};
}
// The loader takes its own copy of the reason because it runs after this function has returned.
// The error type matters too: the report prints it in front of the reason, as "OSError: ...".
run_qt::Dependency failing_dependency(const std::string& label, const std::string& why) {
    return {label, [why] { throw errors::OSError(why); }};
}

}  // namespace

TEST(Launcher, FingerprintHashesFilesOrTheirPaths) {
    const fs::path root = fresh_dir("fingerprint");
    std::string all_paths;
    // The folder is still empty, so each listed file contributes the text of its relative path in
    // place of its bytes.
    for (const char* relative : run_qt::FINGERPRINT_FILES) all_paths += relative;
    const std::string nothing_present = digest::sha256_hex(all_paths).substr(0, 16);
    EXPECT_EQ(run_qt::source_fingerprint(root), nothing_present);
    EXPECT_EQ(run_qt::source_fingerprint(root), nothing_present);  // the same at every start

    // Two files present, one a folder in place of a file: present bytes, then path texts.
    fs::create_directories(root / "core");
    // A folder that bears the name of a source file exists but has no bytes to read, so it has to
    // count as absent.
    fs::create_directories(root / "qt_ui" / "scene_rendering.cpp");
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // the fingerprint is taken.
    std::ofstream(root / "core/mesh_slicer.cpp", std::ios::binary) << "slicer";
    std::ofstream(root / "core/gcode_reader.cpp", std::ios::binary) << "reader";
    // The pieces are joined without separators in the order of FINGERPRINT_FILES, so reordering
    // that list changes the fingerprint and this expectation with it.
    const std::string expected = digest::sha256_hex(std::string("slicer") + "core/offset.cpp" + "core/bead_preview.cpp" +
                                                    "reader" + "qt_ui/scene_rendering.cpp")
                                     .substr(0, 16);
    const std::string fingerprint = run_qt::source_fingerprint(root);
    EXPECT_EQ(fingerprint, expected);
    EXPECT_EQ(fingerprint.size(), 16u);
    // Finding no character outside the set means that the text is lowercase hexadecimal
    // throughout.
    EXPECT_EQ(fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// Both starts write to the same folder, so a count of 2 shows that the second start appended to
// the log and did not replace it.
TEST(Launcher, TwoStartsAppendAndANormalEndWritesNoExitLine) {
    const fs::path logs = fresh_dir("two_starts");
    run_qt::Hooks hooks;
    hooks.entry = [] { return 0; };
    hooks.dependencies = {ok_dependency("A")};
    int boxes = 0;
    hooks.message_box = [&](const std::string&, const std::string&) { ++boxes; };
    ::unsetenv("SLICER_SAFE_MODE");
    // With the variable unset the log line reads safe=0.
    EXPECT_EQ(run_qt::run(logs, logs, hooks), 0);
    ::setenv("SLICER_SAFE_MODE", "yes", 1);
    // The log records the value as given: "yes" appears as safe=yes, although the interface tests
    // below show that it does not switch safe mode on.
    EXPECT_EQ(run_qt::run(logs, logs, hooks), 0);
    ::unsetenv("SLICER_SAFE_MODE");

    const std::string launcher = read(logs / "launcher.log");
    EXPECT_EQ(count(launcher, " DIRECT_START exe='"), 2);
    EXPECT_EQ(count(launcher, "\nSOURCE_FINGERPRINT "), 2);
    EXPECT_EQ(count(launcher, "DIRECT_EXIT"), 0);
    EXPECT_EQ(count(launcher, " safe=0\n"), 1);
    EXPECT_EQ(count(launcher, " safe=yes\n"), 1);
    const std::string fatal = read(logs / "fatal_native.log");
    // Searching backwards from position 0 can match only at the very start, so this is a "starts
    // with" check. It is used the same way further down.
    EXPECT_EQ(fatal.rfind("\n\n===== PROCESS START ", 0), 0u);
    EXPECT_EQ(count(fatal, "\n\n===== PROCESS START "), 2);
    EXPECT_EQ(count(fatal, " safe=yes exe='"), 1);
    // A good start must not even create the error log.
    EXPECT_FALSE(fs::exists(logs / "bootstrap_error.log"));
    EXPECT_EQ(boxes, 0);
    EXPECT_EQ(crash_dump::target(), -1);  // the launcher's stream is closed at the end
}

// A failing library does not end the check. The remaining ones are still tried, and the failures
// are gathered into a single RuntimeError that leaves out the libraries that loaded.
TEST(Launcher, TwoFailingLibrariesAreListedInOrder) {
    const fs::path logs = fresh_dir("libraries");
    run_qt::Hooks hooks;
    bool entered = false;
    hooks.entry = [&] {
        entered = true;
        return 0;
    };
    // Good loaders stand before, between and after the failing ones, so stopping early or listing
    // a good one would alter the text.
    hooks.dependencies = {ok_dependency("Qt 6"), failing_dependency("OpenGL", "libGL.so.1: missing"),
                          ok_dependency("Array layer"), failing_dependency("GEOS", "libgeos_c: missing"),
                          ok_dependency("Clipper")};
    std::string title, message;
    hooks.message_box = [&](const std::string& t, const std::string& m) {
        title = t;
        message = m;
    };
    EXPECT_EQ(run_qt::run(logs, logs, hooks), 1);
    EXPECT_FALSE(entered);
    // The expected text breaks off inside the last sentence. It is therefore compared as a prefix
    // or a substring, and what follows it is free.
    const std::string text =
        "Не установлены или не загружаются необходимые компоненты:\nOpenGL: OSError: libGL.so.1: missing\n"
        "GEOS: OSError: libgeos_c: missing\n\nУстановите недостающий обязательный компонент";
    EXPECT_EQ(title, "Мурвейн — ошибка запуска");
    EXPECT_EQ(message.rfind("Критическая ошибка запуска:\nRuntimeError: " + text, 0), 0u) << message;
    // The box tells the user which log file holds the details.
    EXPECT_NE(message.find("\n\nЖурнал: " + (logs / "bootstrap_error.log").string()), std::string::npos);
    const std::string launcher = read(logs / "launcher.log");
    EXPECT_NE(launcher.find(" DIRECT_EXIT code=1 error=RuntimeError: " + text), std::string::npos);
    const std::string bootstrap = read(logs / "bootstrap_error.log");
    EXPECT_EQ(bootstrap.rfind("\n\n===== BOOTSTRAP ERROR ", 0), 0u);
    EXPECT_NE(bootstrap.find("\nVersion: Qt "), std::string::npos);
    EXPECT_NE(bootstrap.find("RuntimeError: " + text), std::string::npos);
}

// Runs the real loaders, so the libraries must be installed on the machine that runs the tests.
TEST(Launcher, DefaultLibrariesLoadHere) { EXPECT_NO_THROW(run_qt::check_dependencies(run_qt::default_dependencies())); }

TEST(Launcher, ErrorFromTheInterfaceIsAStartFailure) {
    const fs::path logs = fresh_dir("entry_failure");
    run_qt::Hooks hooks;
    // The return type has to be spelled out: a body that only throws would be deduced as void,
    // which does not fit a hook returning int.
    hooks.entry = []() -> int { throw errors::ValueError("window failed"); };
    std::string title;
    hooks.message_box = [&](const std::string& t, const std::string&) { title = t; };
    EXPECT_EQ(run_qt::run(logs, logs, hooks), 1);
    EXPECT_EQ(title, "Мурвейн — ошибка запуска");
    EXPECT_NE(read(logs / "launcher.log").find("DIRECT_EXIT code=1 error=ValueError: window failed\n"), std::string::npos);
    // The line feeds on both sides show that the error stands on a line of its own.
    EXPECT_NE(read(logs / "bootstrap_error.log").find("\nValueError: window failed\n"), std::string::npos);
    // The crash stream has to be closed after a failed start as well as after a good one.
    EXPECT_EQ(crash_dump::target(), -1);
}

TEST(Launcher, ADataFolderThatCannotBeMadeIsAStartFailureInTheBox) {
    const fs::path dir = fresh_dir("data_folder");
    // A plain file in the middle of the path makes it impossible to create the folders below it,
    // whatever the permissions are.
    std::ofstream(dir / "taken") << "a file where the data folder goes";
    run_qt::Hooks hooks;
    bool entered = false;
    hooks.entry = [&] {
        entered = true;
        return 0;
    };
    std::string title, message;
    hooks.message_box = [&](const std::string& t, const std::string& m) {
        title = t;
        message = m;
    };
    // The log folder would lie below the same file, so the box has to carry the whole explanation
    // by itself.
    EXPECT_EQ(run_qt::start(dir / "taken" / "data", dir, hooks), 1);
    EXPECT_FALSE(entered);
    EXPECT_EQ(title, "Мурвейн — ошибка запуска");
    // Both languages: the language setting lives in the folder that cannot be made.
    const std::string logs = (dir / "taken" / "data" / "logs").string();
    EXPECT_EQ(message, "Критическая ошибка запуска:\nНе удалось создать папку данных программы: часть пути '" + logs +
                           "' — файл, а не папка.\n\nПроверьте права на эту папку или укажите другую в переменной "
                           "MURVANE_USER_DATA_DIR.\n\nThe program cannot start:\nits data folder cannot be created: a "
                           "part of the path '" + logs + "' is a file, not a folder.\n\nCheck the permissions of this "
                           "folder or name another one in the variable MURVANE_USER_DATA_DIR.");
}

TEST(Launcher, VendorFolderIsRecordedOnce) {
    const fs::path root = fresh_dir("vendor");
    ::setenv("LD_LIBRARY_PATH", "/opt/other", 1);
    run_qt::activate_bundled_geometry(root);  // missing folder: nothing happens
    EXPECT_STREQ(std::getenv("LD_LIBRARY_PATH"), "/opt/other");
    // The bundled folder is looked up by platform tag, so the test builds the name with the same
    // function.
    const fs::path vendor = root / "vendor" / run_qt::platform_tag();
    fs::create_directories(vendor);
    run_qt::activate_bundled_geometry(root);
    // The repeated call must leave the path alone. Adding the folder again would give
    // vendor:vendor:/opt/other.
    run_qt::activate_bundled_geometry(root);
    // The bundled folder goes in front of the earlier value, which is kept.
    EXPECT_EQ(std::string(std::getenv("LD_LIBRARY_PATH")), vendor.string() + ":/opt/other");
    ::unsetenv("LD_LIBRARY_PATH");
}

// Only the exact text "1" in this table turns safe mode on: blanks are not trimmed and "true" does
// not count. An unset variable arrives as a null pointer.
TEST(InterfaceEntry, SafeModeTable) {
    struct Case {
        const char* value;
        bool safe;
    } cases[] = {{"1", true}, {nullptr, false}, {"0", false}, {"", false}, {"true", false}, {" 1", false}, {"1 ", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(main::safe_mode_from(c.value), c.safe) << (c.value ? c.value : "(unset)");
        const QSurfaceFormat format = main::default_surface_format(c.safe);
        EXPECT_EQ(format.renderableType(), QSurfaceFormat::OpenGL);
        EXPECT_EQ(format.majorVersion(), 2);
        EXPECT_EQ(format.minorVersion(), 1);
        EXPECT_EQ(format.profile(), QSurfaceFormat::CompatibilityProfile);
        EXPECT_EQ(format.depthBufferSize(), 24);
        EXPECT_EQ(format.stencilBufferSize(), 8);
        // Qt reports -1 for a sample count that was not requested, so safe mode asks for no
        // multisampling while the normal format asks for 4.
        EXPECT_EQ(format.samples(), c.safe ? -1 : 4);
        EXPECT_EQ(format.swapBehavior(), QSurfaceFormat::DoubleBuffer);
    }
    // Two different arguments give the same folder, so user data does not move with the path
    // passed in.
    EXPECT_EQ(main::persistent_user_data_root("/a"), main::persistent_user_data_root("/b"));
}

TEST(InterfaceEntry, SafeModeSelectsSoftwareRenderingForTheProcess) {
    // Kept so that the last line can put it back, since later tests in this process would
    // otherwise inherit the changed format.
    const QSurfaceFormat before = QSurfaceFormat::defaultFormat();
    ::unsetenv("LIBGL_ALWAYS_SOFTWARE");
    ::setenv("SLICER_SAFE_MODE", "1", 1);
    main::configure_opengl_before_qapplication();
    EXPECT_STREQ(std::getenv("LIBGL_ALWAYS_SOFTWARE"), "1");
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_UseSoftwareOpenGL));
    EXPECT_EQ(QSurfaceFormat::defaultFormat().samples(), -1);
    ::setenv("SLICER_SAFE_MODE", "yes", 1);
    ::unsetenv("LIBGL_ALWAYS_SOFTWARE");
    // The attribute and the variable outlast the first call. They are cleared by hand so that the
    // check for a null variable below shows what the second call does, not what the first one left
    // behind.
    QCoreApplication::setAttribute(Qt::AA_UseSoftwareOpenGL, false);
    main::configure_opengl_before_qapplication();
    EXPECT_EQ(std::getenv("LIBGL_ALWAYS_SOFTWARE"), nullptr);
    EXPECT_EQ(QSurfaceFormat::defaultFormat().samples(), 4);
    ::unsetenv("SLICER_SAFE_MODE");
    QSurfaceFormat::setDefaultFormat(before);
}

TEST(InterfaceEntry, DefaultFormatGivesACompatibilityContext) {
    QOpenGLContext context;
    context.setFormat(main::default_surface_format(false));
    ASSERT_TRUE(context.create());
    QOffscreenSurface surface;
    // The surface takes the format the context really got, which may differ from the requested
    // one, because the two must be compatible for makeCurrent to work.
    surface.setFormat(context.format());
    surface.create();
    ASSERT_TRUE(context.makeCurrent(&surface));
    const auto version = context.format().version();
    // The version is folded into one number, so 2.1 becomes 21 and a driver that offers 4.6 gives
    // 46 and passes too.
    EXPECT_GE(version.first * 10 + version.second, 21);
    // Excludes the core profile and does not insist on the compatibility one, because contexts
    // below 3.2 have no profile to report.
    EXPECT_NE(context.format().profile(), QSurfaceFormat::CoreProfile);
    context.doneCurrent();
}

TEST(InterfaceEntry, ProgramExitsOneWhenItsSettingsFolderIsAFile) {
    const fs::path data = fresh_dir("bootstrap_program");
    // This file blocks the settings folder only. The logs folder beside it can still be made, so
    // the failure is recorded on disk.
    std::ofstream(data / "settings") << "not a folder";
    QProcess program;
    // Starts from the full system environment so that the child keeps its library paths. The
    // display variables are then removed to keep it off any real screen.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MURVANE_USER_DATA_DIR", QString::fromStdString(data.string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(MURVANE_EXE), {});
    ASSERT_TRUE(program.waitForFinished(60000));
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
    const QString err = QString::fromUtf8(program.readAllStandardError());
    // In this run the title and the message of the box are expected on standard error, joined by a
    // colon.
    EXPECT_TRUE(err.contains(QStringLiteral("Мурвейн — ошибка запуска: Критическая ошибка запуска:\nOSError: "))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("Журнал: ") + QString::fromStdString((data / "logs" / "bootstrap_error.log").string())));
    const std::string bootstrap = read(data / "logs" / "bootstrap_error.log");
    EXPECT_EQ(count(bootstrap, "===== BOOTSTRAP ERROR "), 1);
    EXPECT_NE(bootstrap.find("settings"), std::string::npos);
    const std::string launcher = read(data / "logs" / "launcher.log");
    EXPECT_EQ(count(launcher, " DIRECT_EXIT code=1 error=OSError: "), 1);
}
