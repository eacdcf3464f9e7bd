/*
 * Drives the session journal against real files: entry format, start and close, rotation,
 * exception traces, the environment report, the zip bundle, the crash hooks and writing from
 * several threads. Each test takes its own root from fresh_root, builds a SessionDiagnostics
 * there, writes through it and reads the logs back as text. Where the process has to die, the
 * journal lives in a forked child, and the parent judges the exit status and the files left
 * behind. Exception hooks belong to the whole process, so the test that installs them in the
 * parent puts the earlier thread hook back.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "tests/mesh_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cmath>
#include <csignal>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/errors.h"
#include "core/zip_archive.h"
#include "units/diagnostics.h"

namespace fs = std::filesystem;
using namespace murvane;
using diagnostics::Level;
using diagnostics::SessionDiagnostics;
using test_fixture::read_text;

namespace {

// A final line break adds no empty item: "a\nb\n" gives two lines, and an empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A fresh folder per test, removed when the test program ends.
struct Roots {
    // Filled by fresh_root. The removal uses the error_code form because an exception leaving a
    // destructor would end the program.
    std::vector<fs::path> made;
    ~Roots() {
        std::error_code ec;
        for (const auto& root : made) fs::remove_all(root, ec);
    }
};
// Destroyed at normal program exit only. The forked children leave by _exit or by a signal, which
// run no static destructors, so their folders are still there for the parent to read.
Roots g_roots;
// Read once at start-up, so the value also stays the same in a forked child. In the folder name it
// keeps test programs running side by side apart.
const pid_t g_parent = ::getpid();

// Clears whatever an earlier run with the same process id, or a repeated test, left under the
// name. Without that, old log files would upset the counts of lines and headers.
fs::path fresh_root(const std::string& name) {
    const fs::path root = fs::temp_directory_path() / ("murvane_journal_" + std::to_string(g_parent) + "_" + name);
    fs::remove_all(root);
    fs::create_directories(root);
    g_roots.made.push_back(root);
    return root;
}

// Gives the last physical line, not the last entry: for an entry of several lines that is its
// final line, which has no prefix. An empty file gives an empty string.
std::string last_line(const fs::path& path) {
    const auto lines = lines_of(read_text(path));
    return lines.empty() ? std::string() : lines.back();
}

// The text after "time | level | thread | ".
std::string entry_text(const std::string& line) {
    // Steps past three separators, each 3 characters long, so "T | INFO | MainThread | E | {}"
    // gives "E | {}"; separators further on stay in the text. Only a line that begins an entry has
    // this prefix, so continuation lines must not be passed in.
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) at = line.find(" | ", at) + 3;
    return line.substr(at);
}

}  // namespace

TEST(JournalEntry, LinePrefixPadsTheLevelAndTruncatesMilliseconds) {
    // 999.9 ms after a whole second: the milliseconds are truncated, never rounded up.
    const auto base = std::chrono::system_clock::from_time_t(1741356309);
    const std::string text = diagnostics::entry_time(base + std::chrono::microseconds(999900));
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.999)"))) << text;
    // Date and time to the second take 19 characters, so the rest is the fraction. 41 ms must
    // appear as ".041", padded to three digits.
    EXPECT_EQ(diagnostics::entry_time(base + std::chrono::milliseconds(41)).substr(19), ".041");

    const fs::path root = fresh_root("entry");
    SessionDiagnostics journal(root, "1.303");
    struct Case {
        Level level;
        const char* padded;
    };
    for (const Case& c : {Case{Level::Debug, "DEBUG   "}, Case{Level::Info, "INFO    "}, Case{Level::Warning, "WARNING "},
                          Case{Level::Error, "ERROR   "}, Case{Level::Critical, "CRITICAL"}}) {
        // The placeholders have to come out unchanged, which shows that the text is not treated as
        // a format string.
        journal.message("text with %s and {path}", c.level);
        const std::string line = last_line(journal.latest_path);
        // The level column is 8 characters wide, the length of CRITICAL, the longest name; group 1
        // captures it with its padding.
        const std::regex form(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \| (.{8}) \| MainThread \| (.*))");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, form)) << line;
        EXPECT_EQ(m[1].str(), c.padded);
        EXPECT_EQ(m[2].str(), "text with %s and {path}");
    }

    // Three lines stay one entry: only the first carries the prefix.
    journal.message("first\nsecond\nthird", Level::Warning);
    const auto lines = lines_of(read_text(journal.session_path));
    ASSERT_GE(lines.size(), 3u);
    // Counted from the end, because the entries of the loop above stand before these three lines.
    EXPECT_EQ(entry_text(lines[lines.size() - 3]), "first");
    EXPECT_EQ(lines[lines.size() - 2], "second");
    EXPECT_EQ(lines[lines.size() - 1], "third");
    // The two files hold the same entries.
    EXPECT_EQ(read_text(journal.session_path), read_text(journal.latest_path));
    journal.close();
}

TEST(JournalEntry, EventFieldsAreSortedPythonStyleJson) {
    const fs::path root = fresh_root("json");
    SessionDiagnostics journal(root, "1.303");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // One element over the limit of 100: the list holds 0 to 100 and the expected text stops at
    // 99. A shortened list carries no marker, unlike a map.
    json_io::Json list101 = json_io::Json::array();
    for (int i = 0; i < 101; ++i) list101.push_back(i);
    // Keys start at 1000 so that text order and number order agree. The last of the 101 keys is
    // then "1100", the one that must be cut.
    json_io::Json map101 = json_io::Json::object(), map100 = json_io::Json::object();
    for (int i = 0; i < 101; ++i) map101[std::to_string(1000 + i)] = i;
    for (int i = 0; i < 100; ++i) map100[std::to_string(1000 + i)] = i;
    std::string expected101 = "[";
    for (int i = 0; i < 100; ++i) expected101 += (i ? ", " : "") + std::to_string(i);
    expected101 += "]";

    struct Case {
        std::string name;
        json_io::Json fields;
        std::string text;
    };
    // An empty object leaves out the separator and the braces. Keys are sorted at every depth:
    // digits, capitals, underscore, small letters, then letters outside ASCII. NaN and the
    // infinities are written as bare words, which strict JSON does not allow, and 3000.0 keeps its
    // fraction. The expected texts are raw strings, so the double backslash there is the JSON
    // escape of a single one.
    const std::vector<Case> cases = {
        {"SESSION_END", json_io::Json::object(), "SESSION_END"},
        {"THEME_CHANGED", {{"theme", "dark"}}, R"(THEME_CHANGED | {"theme": "dark"})"},
        {"E", {{"path", "Проект\\модель.stl"}}, R"(E | {"path": "Проект\\модель.stl"})"},
        {"E", {{"a", nan}, {"b", inf}, {"c", -inf}}, R"(E | {"a": NaN, "b": Infinity, "c": -Infinity})"},
        {"E", {{"w", 3000.0}, {"s", 1e-05}, {"i", 7}, {"t", true}, {"n", nullptr}},
         R"(E | {"i": 7, "n": null, "s": 1e-05, "t": true, "w": 3000.0})"},
        {"E", {{"é", 1}, {"b", 2}, {"Z", 3}, {"_", 4}, {"1", 5}}, R"(E | {"1": 5, "Z": 3, "_": 4, "b": 2, "é": 1})"},
        {"E", {{"k", {{"z", 1}, {"a", {{"y", 2}, {"b", 3}}}}}}, R"(E | {"k": {"a": {"b": 3, "y": 2}, "z": 1}})"},
        {"E", {{"l", list101}}, R"(E | {"l": )" + expected101 + "}"},
        {"E", {{"line", "a\nb\"c"}}, R"(E | {"line": "a\nb\"c"})"},
    };
    for (const Case& c : cases) {
        journal.event(c.name, c.fields);
        // Reading just the last line is enough, since a line break inside a value is escaped and
        // the event stays on one line.
        EXPECT_EQ(entry_text(last_line(journal.latest_path)), c.text);
    }

    // Maps: 101 entries keep 100 and the marker, sorted before digits; exactly 100 have none.
    journal.event("E", {{"m", map101}});
    // Dropping 4 characters removes "E | " and leaves the JSON, which is parsed back to count its
    // members.
    const json_io::Json written = json_io::loads(entry_text(last_line(journal.latest_path)).substr(4));
    // 100 kept entries and the marker make 101, the same size as the input, so the two checks
    // below are needed to tell the cases apart.
    EXPECT_EQ(written["m"].size(), 101u);
    EXPECT_EQ(written["m"]["..."], "truncated");
    EXPECT_FALSE(written["m"].contains("1100"));
    // A search with rfind from position 0 can match only at the start, so comparing with 0 is a
    // prefix test. The same form is used further down.
    EXPECT_EQ(entry_text(last_line(journal.latest_path)).rfind(R"(E | {"m": {"...": "truncated", "1000": 0)", 0), 0u);
    journal.event("E", {{"m", map100}});
    EXPECT_FALSE(json_io::loads(entry_text(last_line(journal.latest_path)).substr(4))["m"].contains("..."));
    // Limits apply again inside nested values.
    const json_io::Json nested = SessionDiagnostics::safe_value({{"outer", json_io::Json::array({list101})}});
    EXPECT_EQ(nested["outer"][0].size(), 100u);
    journal.close();
}

TEST(JournalStart, SessionStartIsFirstWithSortedFieldsAndFatalHeaderPerRun) {
    const fs::path root = fresh_root("start");
    {
        // A complete earlier run in the same folder, so that the second journal starts over
        // existing logs.
        SessionDiagnostics journal(root, "1.303");
        journal.close();
    }
    SessionDiagnostics second(root, "1.303");
    const std::string first_line = lines_of(read_text(second.latest_path)).front();
    // The keys come in alphabetical order. Values that depend on the machine are left open; only
    // the shape of the pid and the exact version are fixed.
    const std::regex start(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \| INFO     \| MainThread \| SESSION_START \| \{"cwd": .*, "executable": .*, "pid": \d+, "platform": .*, "project_root": .*, "runtime": .*, "version": "1\.303"\})");
    EXPECT_TRUE(std::regex_match(first_line, start)) << first_line;
    // latest.log holds this run only; fatal.log one header per run.
    EXPECT_EQ(lines_of(read_text(second.latest_path)).size(), 1u);
    // Unlike latest.log this file is carried on from run to run, so the two journals built here
    // must leave two headers.
    const std::string fatal = read_text(second.fatal_path);
    const std::regex header(R"(\n\n===== SESSION \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d version=1\.303 pid=\d+ =====\n)");
    const auto count = std::distance(std::sregex_iterator(fatal.begin(), fatal.end(), header), std::sregex_iterator());
    EXPECT_EQ(count, 2);
    second.close();
}

TEST(JournalStart, FatalLogThatCannotBeOpenedIsReportedFirstAndTheJournalWorks) {
    const fs::path root = fresh_root("fatal_dir");
    fs::create_directories(root / "logs" / "fatal.log");  // a folder where the file should be
    SessionDiagnostics journal(root, "1.303");
    const auto lines = lines_of(read_text(journal.latest_path));
    ASSERT_EQ(lines.size(), 2u);
    // The failure is written ahead of SESSION_START, so a reader of the log cannot count on
    // SESSION_START being the first line in this case.
    EXPECT_NE(lines[0].find(" | WARNING  | MainThread | FATAL_HANDLER_SETUP_FAILED | "), std::string::npos) << lines[0];
    EXPECT_EQ(entry_text(lines[1]).rfind("SESSION_START | ", 0), 0u);
    journal.close();
}

TEST(JournalClose, SecondCloseAndLaterEntriesLeaveTheFilesAlone) {
    const fs::path root = fresh_root("close");
    SessionDiagnostics journal(root, "1.303");
    journal.close();
    // Taken after the first close, so SESSION_END belongs to the text that must stay unchanged.
    const std::string session = read_text(journal.session_path);
    EXPECT_EQ(entry_text(last_line(journal.session_path)), "SESSION_END");
    journal.close();
    journal.event("LATE", {{"a", 1}});
    journal.message("late");
    EXPECT_EQ(read_text(journal.session_path), session);
    EXPECT_EQ(read_text(journal.latest_path), session);
    EXPECT_TRUE(journal.closed);
    // The recorded events can still be queried after closing, and the single one shows that the
    // second close added nothing.
    EXPECT_EQ(journal.events("SESSION_END").size(), 1u);
}

TEST(JournalRotation, FileRotatesAtTheBoundCountingCharacters) {
    const fs::path root = fresh_root("rotate");
    const fs::path file = root / "j.log";
    // A bound of 40 and three backups. The file rotates before a write when its present length,
    // the entry and the line end together reach 40.
    diagnostics::RotatingFile writer(file, 40, 3);
    // An empty file takes an entry longer than the bound whole; the next entry rotates it.
    ASSERT_TRUE(writer.write(std::string(50, 'a')));
    // Rotating an empty file would only have produced an empty backup.
    EXPECT_FALSE(fs::exists(root / "j.log.1"));
    ASSERT_TRUE(writer.write("b"));
    EXPECT_EQ(read_text(root / "j.log.1"), std::string(50, 'a') + "\n");
    EXPECT_EQ(read_text(file), "b\n");
    // 2 bytes + 37 characters + line end = 40: rotates; 2 + 36 + 1 = 39 would not.
    ASSERT_TRUE(writer.write(std::string(36, 'c')));
    EXPECT_EQ(read_text(file), "b\n" + std::string(36, 'c') + "\n");
    ASSERT_TRUE(writer.write("d"));  // 39 + 2 >= 40
    EXPECT_EQ(read_text(file), "d\n");
    // Cyrillic counts in characters: 18 letters are 36 bytes but 19 with the line end.
    ASSERT_TRUE(writer.write(std::string("яяяяяяяяяяяяяяяяяя")));
    EXPECT_EQ(read_text(file), "d\nяяяяяяяяяяяяяяяяяя\n");
    // Three backups at most, ".1" the newest.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(writer.write(std::string(45, static_cast<char>('0' + i))));
    // Each entry of 45 is over the bound, so each write of the loop rotates. At the end the file
    // holds the 4s, ".1" the 3s, ".2" the 2s and ".3" the 1s; the 0s and everything older have
    // been pushed out.
    EXPECT_TRUE(fs::exists(root / "j.log.3"));
    EXPECT_FALSE(fs::exists(root / "j.log.4"));
    EXPECT_EQ(read_text(root / "j.log.1"), std::string(45, '3') + "\n");
    EXPECT_EQ(read_text(file), std::string(45, '4') + "\n");

    // The journal rotates both of its files through the same rule.
    SessionDiagnostics journal(root, "1.303", {300, 3});
    // An entry takes 50 characters of prefix, 100 of text and a line end, 151 in all. Two would
    // make 302 and reach the bound of 300, so each file holds one such entry and ten messages are
    // more than enough to fill three backups.
    for (int i = 0; i < 10; ++i) journal.message(std::string(100, 'x'));
    EXPECT_TRUE(fs::exists(journal.latest_path.string() + ".3"));
    EXPECT_TRUE(fs::exists(journal.session_path.string() + ".3"));
    EXPECT_LE(fs::file_size(journal.latest_path), 300u);
    journal.close();
}

TEST(JournalException, CallerFieldsOfTheSameNamesAreReplacedAndTheTraceFollows) {
    const fs::path root = fresh_root("exception");
    SessionDiagnostics journal(root, "1.303");
    try {
        try {
            throw errors::ValueError("inner cause");
        } catch (...) {
            // Thrown inside the handler, so the inner error is attached to the outer one; this is
            // what the "Caused by" line is made from.
            std::throw_with_nested(errors::RuntimeError("сбой записи"));
        }
    } catch (...) {
        journal.exception("PROJECT_OPEN_FAILED", std::current_exception(),
                          {{"exception", "mine"}, {"exception_type", "mine"}, {"path", "p.ostv"}});
    }
    const auto lines = lines_of(read_text(journal.latest_path));
    std::size_t at = 0;
    while (at < lines.size() && lines[at].find("PROJECT_OPEN_FAILED") == std::string::npos) ++at;
    // The event line and the two lines after it are indexed below, so they must exist first.
    ASSERT_LT(at + 2, lines.size());
    EXPECT_NE(lines[at].find(" | ERROR    | "), std::string::npos);
    EXPECT_EQ(entry_text(lines[at]),
              R"(PROJECT_OPEN_FAILED | {"exception": "сбой записи", "exception_type": "RuntimeError", "path": "p.ostv"})");
    // The trace is an entry of its own with its own prefix. Its further lines are continuation
    // lines without one, which is why the next check compares a whole line.
    EXPECT_NE(lines[at + 1].find(" | ERROR    | MainThread | RuntimeError: сбой записи"), std::string::npos);
    EXPECT_EQ(lines[at + 2], "Caught at (most recent call first):");
    const std::string text = read_text(journal.latest_path);
    EXPECT_NE(text.find("\nCaused by: ValueError: inner cause\n"), std::string::npos);

    // No fields and an empty message: exactly the two fields, and a trace without a final break.
    try {
        throw std::runtime_error("");
    } catch (...) {
        journal.exception("TASK_FAILED", std::current_exception());
    }
    const auto events = journal.events("TASK_FAILED");
    ASSERT_EQ(events.size(), 1u);
    // The type is named without its namespace, and an empty message stays in the fields as an
    // empty string.
    EXPECT_EQ(events[0].fields, json_io::Json({{"exception_type", "runtime_error"}, {"exception", ""}}));
    // The last record is the trace, written after the event: its kind is the level name and its
    // name holds the trace text.
    EXPECT_EQ(journal.records().back().kind, "ERROR");
    EXPECT_NE(journal.records().back().name.back(), '\n');
    journal.close();
}

TEST(JournalEnvironment, ReportHasFourteenLabelledLines) {
    const fs::path root = fresh_root("env");
    SessionDiagnostics journal(root, "1.303");
    const std::string report = journal.environment_report();
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report.back(), '\n');
    EXPECT_NE(report.substr(report.size() - 2), "\n\n");
    const auto lines = lines_of(report);
    // Asserted rather than expected, because the loop below indexes the lines by label.
    ASSERT_EQ(lines.size(), 14u);
    // Compared as prefixes, in the order of the report. Where the value depends on the machine
    // only the label is given; the slash after two of them asks for an absolute path.
    const std::vector<std::string> labels = {"Application: Murvane 1.303", "Generated: ", "Platform: Linux ", "Machine: ",
                                             "Processor: ", "Runtime: Qt ", "Executable: /", "Working directory: /",
                                             "Project root: " + root.string(), "PID: " + std::to_string(::getpid()),
                                             "Qt: ", "OpenGL layer (GLU): ", "GEOS: ", "Clipper: 6.4.2"};
    for (std::size_t i = 0; i < labels.size(); ++i) EXPECT_EQ(lines[i].rfind(labels[i], 0), 0u) << lines[i];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(Generated: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")));
    journal.close();
}

TEST(JournalBundle, EntriesInOrderUnderTheirPrefixesOncePerFile) {
    const fs::path root = fresh_root("bundle");
    SessionDiagnostics journal(root, "1.303");
    const fs::path work = root / "work";
    fs::create_directories(work / "folder");
    std::ofstream(work / "p.ostv") << "{}";
    std::ofstream(work / "prefs.json") << "{\"a\": 1}";
    std::ofstream(work / "extra.txt") << "extra";
    // Lies in the journal's own folder, so it must enter under "logs/" although it is passed as an
    // extra file.
    std::ofstream(journal.logs_dir / "note.txt") << "note";
    // A second name for the same file: it must resolve to extra.txt and add no entry.
    fs::create_symlink(work / "extra.txt", work / "extra_link.txt");

    const fs::path archive =
        journal.create_bundle(work / "p.ostv", work / "prefs.json",
                              {work / "extra.txt", work / "extra_link.txt", work / "p.ostv", work / "missing.txt",
                               work / "folder", journal.logs_dir / "note.txt"});
    EXPECT_EQ(archive.parent_path(), journal.logs_dir);
    EXPECT_TRUE(std::regex_match(archive.filename().string(), std::regex(R"(diagnostics_\d{8}_\d{6}\.zip)")));
    zip_archive::ZipReader zip(archive);
    // The four journal files come first, then the project, the preferences and the extra files in
    // the order given. The link, the repeated project, the missing file and the folder drop out.
    const std::vector<std::string> expected = {"logs/" + journal.session_path.filename().string(),
                                               "logs/latest.log",
                                               "logs/fatal.log",
                                               "logs/environment.txt",
                                               "project/p.ostv",
                                               "files/prefs.json",
                                               "files/extra.txt",
                                               "logs/note.txt"};
    EXPECT_EQ(zip.names(), expected);
    EXPECT_EQ(zip.read("files/extra.txt"), "extra");
    EXPECT_EQ(lines_of(zip.read("logs/environment.txt")).size(), 14u);
    // Missing files and folders leave no event; the archive reports its size.
    EXPECT_TRUE(journal.events("DIAGNOSTIC_BUNDLE_FILE_FAILED").empty());
    const auto created = journal.events("DIAGNOSTIC_BUNDLE_CREATED");
    ASSERT_EQ(created.size(), 1u);
    // Matches the finished file only if the size is taken once the archive has been written
    // completely.
    EXPECT_EQ(created[0].fields["size"], static_cast<std::int64_t>(fs::file_size(archive)));

    // The same file as project and preferences enters once, as the project; a file that cannot be
    // read (a regular file whose reads fail) is journalled and the rest still enters.
    const fs::path unreadable = "/proc/self/mem";
    const fs::path second = journal.create_bundle(work / "p.ostv", work / "p.ostv", {unreadable, work / "extra.txt"});
    zip_archive::ZipReader zip2(second);
    // The unreadable file leaves no entry behind, not even an empty one, and the path passed twice
    // stands under "project/" alone.
    const std::vector<std::string> expected2 = {"logs/" + journal.session_path.filename().string(), "logs/latest.log",
                                                "logs/fatal.log", "logs/environment.txt", "project/p.ostv",
                                                "files/extra.txt"};
    EXPECT_EQ(zip2.names(), expected2);
    const auto failed = journal.events("DIAGNOSTIC_BUNDLE_FILE_FAILED");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].fields["path"], unreadable.string());
    EXPECT_NE(failed[0].fields["error"].get<std::string>().find("/proc/self/mem"), std::string::npos);
    // Without arguments: the four journal files only.
    zip_archive::ZipReader zip3(journal.create_bundle());
    // The session log, latest.log, fatal.log and the environment report.
    EXPECT_EQ(zip3.names().size(), 4u);
    journal.close();
}

TEST(JournalHooks, SegfaultAfterConstructionLeavesHeaderFaultNameAndStacks) {
    const fs::path root = fresh_root("segv");
    // The crash has to be real, so it happens in a child process while the parent lives on to
    // inspect the result.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Construction alone must set up the crash handling: no hooks are installed afterwards in
        // this test.
        SessionDiagnostics journal(root, "1.303");
        // Static because the thread's function captures nothing. The child waits for the flag
        // before it raises the signal, so the second thread surely exists when the stacks are
        // written.
        static std::atomic<bool> running{false};
        std::thread sleeper([] {
            running = true;
            for (;;) ::pause();  // until the crash ends the process
        });
        // The thread never returns and so could not be joined.
        sleeper.detach();
        while (!running) std::this_thread::yield();
        ::raise(SIGSEGV);
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that survived the signal would leave through _exit(4) and fail here. Dying by the
    // signal itself also shows that the handler lets it take effect after writing the dump.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    const std::string dump = read_text(root / "logs" / "fatal.log");
    const auto header = dump.find("===== SESSION ");
    const auto fault = dump.find("Segmentation fault\nFatal signal 11 in thread ");
    ASSERT_NE(header, std::string::npos) << dump;
    ASSERT_NE(fault, std::string::npos) << dump;
    EXPECT_LT(header, fault);
    // The search starts at the fault, so only a stack written after the signal line counts.
    EXPECT_NE(dump.find("Stack (most recent call first):\n", fault), std::string::npos);
    // The sleeping thread's stack follows.
    EXPECT_NE(dump.find("\nThread ", fault), std::string::npos) << dump;
}

TEST(JournalHooks, UncaughtExceptionIsJournalledBeforeThePreviousTerminateHandler) {
    const fs::path root = fresh_root("terminate");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Static so that the terminate handler, a plain function pointer without captures, can
        // reach it.
        static fs::path latest;
        std::set_terminate([] {
            // The earlier handler sees the journal's entries already written.
            const bool journalled = read_text(latest).find("UNHANDLED_EXCEPTION") != std::string::npos;
            ::_exit(journalled ? 7 : 8);
        });
        static SessionDiagnostics journal(root, "1.303");
        latest = journal.latest_path;
        // Installed twice on purpose. Each installation passes on to the handler it found, so both
        // write their entry before the handler set above ends the process.
        journal.install_exception_hooks();
        journal.install_exception_hooks();
        // Nothing catches it: noexcept sends it straight to std::terminate.
        static void (*thrower)() = [] { throw errors::ValueError("uncaught"); };
        []() noexcept { thrower(); }();
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 7 means the entry was on disk when the earlier handler ran, 8 that it was not, and 4 that
    // the child got past the throw without terminating.
    EXPECT_EQ(WEXITSTATUS(status), 7);
    const auto lines = lines_of(read_text(root / "logs" / "latest.log"));
    int events = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("| CRITICAL | MainThread | UNHANDLED_EXCEPTION | ") == std::string::npos) continue;
        ++events;
        EXPECT_EQ(entry_text(lines[i]), R"(UNHANDLED_EXCEPTION | {"exception": "uncaught", "exception_type": "ValueError"})");
        ASSERT_LT(i + 1, lines.size());
        // The trace must follow its event directly, so the entries of the two installations do not
        // mix.
        EXPECT_NE(lines[i + 1].find("| CRITICAL | MainThread | ValueError: uncaught"), std::string::npos);
    }
    EXPECT_EQ(events, 2);  // one per installation
}

TEST(JournalHooks, ExceptionEscapingAQThreadIsJournalledBeforeThePreviousThreadHook) {
    const fs::path root = fresh_root("qthread");
    SessionDiagnostics journal(root, "1.303");
    // Written on the failing thread and read by the test only after wait has returned, so it needs
    // no lock.
    struct Seen {
        bool called = false;
        bool journalled_first = false;
        std::optional<std::string> thread;
    };
    // Shared with the hook, which keeps the object alive for as long as the hook itself is kept.
    auto seen = std::make_shared<Seen>();
    const fs::path latest = journal.latest_path;
    // Set before the journal installs its own hook, so that the journal finds this one and calls
    // it after writing. The hook that was there before is kept for the end of the test.
    const diagnostics::ThreadHook original = diagnostics::set_thread_exception_hook([seen, latest](const auto& args) {
        seen->called = true;
        seen->thread = args.thread;
        seen->journalled_first = read_text(latest).find("UNHANDLED_THREAD_EXCEPTION") != std::string::npos;
    });
    journal.install_exception_hooks();

    diagnostics::GuardedThread thread([] {
        try {
            throw errors::OSError("disk gone");
        } catch (...) {
            std::throw_with_nested(errors::RuntimeError("task failed"));
        }
    });
    // Named before the start: this name fills the thread column and the "thread" field of the
    // entry.
    thread.setObjectName(QStringLiteral("TaskRunner"));
    thread.start();
    ASSERT_TRUE(thread.wait(10000));
    EXPECT_TRUE(seen->called);
    EXPECT_TRUE(seen->journalled_first);
    EXPECT_EQ(seen->thread, std::optional<std::string>("TaskRunner"));

    const auto lines = lines_of(read_text(latest));
    std::size_t at = 0;
    while (at < lines.size() && lines[at].find("UNHANDLED_THREAD_EXCEPTION") == std::string::npos) ++at;
    ASSERT_LT(at + 1, lines.size());
    // The failing thread's name stands where entries of the main thread say MainThread.
    EXPECT_NE(lines[at].find(" | CRITICAL | TaskRunner | "), std::string::npos) << lines[at];
    EXPECT_EQ(entry_text(lines[at]),
              R"(UNHANDLED_THREAD_EXCEPTION | {"exception": "task failed", "exception_type": "RuntimeError", "thread": "TaskRunner"})");
    EXPECT_NE(lines[at + 1].find(" | CRITICAL | TaskRunner | RuntimeError: task failed"), std::string::npos);
    EXPECT_NE(read_text(latest).find("\nCaused by: OSError: disk gone"), std::string::npos);

    journal.close();
    // Takes the journal's hook out again, so that thread failures in later tests do not go to this
    // closed journal.
    diagnostics::set_thread_exception_hook(original);
}

TEST(JournalThreads, EntriesFromManyThreadsStayWholeAndInTheSameOrderInBothFiles) {
    const fs::path root = fresh_root("threads");
    SessionDiagnostics journal(root, "1.303");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&journal, t] {
            // Each thread writes its own letter 200 times, 0 with "a" up to 3 with "d", so a line
            // pieced together from two threads can be recognised.
            for (int i = 0; i < 500; ++i) journal.event("TICK", {{"i", i}, {"t", t}, {"text", std::string(200, 'a' + t)}});
        });
    for (auto& thread : threads) thread.join();
    journal.close();
    const std::string session = read_text(journal.session_path);
    EXPECT_EQ(session, read_text(journal.latest_path));
    // Group 1 is the thread's number and group 2 its letter. The back reference asks for 199 more
    // of the same letter, so a torn or mixed line cannot match.
    const std::regex tick(R"(.* \| INFO     \| Thread-\d+ \| TICK \| \{"i": \d+, "t": (\d), "text": "([a-d])\2{199}"\})");
    int ticks = 0;
    for (const std::string& line : lines_of(session)) {
        if (line.find("| TICK |") == std::string::npos) continue;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, tick)) << line;
        // Ties the letter to the number: t = 2 must come with "c".
        EXPECT_EQ(m[2].str()[0], 'a' + std::stoi(m[1].str()));
        ++ticks;
    }
    // Four threads with 500 events each, none lost. At nearly 290 characters a line this makes
    // more than half a million in one file, so the count also relies on the default bound lying
    // above that.
    EXPECT_EQ(ticks, 2000);
}
