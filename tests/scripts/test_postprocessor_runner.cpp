/*
 * Runs small generated Python scripts over a short G-code file through run_postprocessor and
 * checks what is left afterwards: the rewritten or untouched file, the copy of the earlier bytes,
 * the journal, and the text of the error. A fixture gives each test a folder of its own and pins a
 * script's digest when options() is called, so a script has to be written before its options are
 * made. Several tests make scripts that leave processes behind, flood their output or grow past a
 * limit, and then look for leftovers. The last group skips the runner and starts the worker
 * program's postprocess mode through the shell, to see the interpreter, the limits and the usage
 * errors directly.
 */
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/bounded_child.h"
#include "tests/case_guard.h"
#include "core/atomic_file.h"
#include "core/digest.h"
#include "core/json_io.h"
#include "core/postprocessor_runner.h"
#include "core/process.h"

using namespace murvane;
using namespace murvane::postprocessor_runner;
namespace fs = std::filesystem;

namespace {

// Keeps scripts at the top of the folder and the G-code under out/, so whatever a run adds beside
// the G-code can be told from the test's own input. The run's private folders go under runs/,
// which tests expect to find empty afterwards.
class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps two test programs running at once apart, and the test's name keeps
        // the tests of one program apart.
        dir_ = fs::temp_directory_path() / ("murvane_pp_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A crashed earlier run with the same process id may have left files here. An old copy of
        // the G-code would shift the numbers that later copies get, so the folder is emptied
        // first.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "out");
        gcode_ = dir_ / "out" / "part_zu1.gcode";
        // The last line has no newline. By newline characters this file has 2 lines, and a script
        // that appends must begin with a newline to open a line of its own.
        atomic_file::write_text(gcode_, "G21\nG1 X1\nG1 X2");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Puts the imports and `path` ahead of the body, so a body can use them at once. Calling it
    // again with the same name overwrites the earlier script, so scripts that must exist side by
    // side need different names.
    fs::path script(const std::string& body, const std::string& name = "post.py") {
        const fs::path p = dir_ / name;
        atomic_file::write_text(p, "import sys, os, time, subprocess\npath = sys.argv[1]\n" + body + "\n");
        return p;
    }
    // Hashes the script as it is at this moment; editing the file afterwards makes the run fail on
    // its digest. The worker is named outright because none lies beside the test program, where
    // the runner would look otherwise.
    RunOptions options(const fs::path& script_path) {
        RunOptions o;
        o.work_root = dir_ / "runs";
        o.expected_script_sha256 = digest::file_sha256(script_path);
        o.worker_program = MURVANE_WORKER_EXE;
        return o;
    }
    // Turns the outcome into one string: the exception's text, or an empty one when the run ended
    // well. Comparing with "" therefore means "it succeeded". The run's result is dropped, so
    // tests that need it call run_postprocessor themselves.
    std::string run_error(const fs::path& s, const RunOptions& o) {
        try {
            run_postprocessor(s, gcode_, o);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }

    fs::path dir_;
    fs::path gcode_;
};

// Running, not merely a zombie waiting for its new parent to reap it.
bool process_alive(pid_t pid) {
    // The file begins with the pid, the name in brackets and the state letter. Reading by >>
    // splits at spaces, so this works only for names without a space, such as (sleep). When the
    // process is gone the file cannot be opened, the first read fails and the answer is false.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_text, name, state;
    if (!(stat >> pid_text >> name >> state)) return false;
    return state != "Z";
}

}  // namespace

TEST_F(RunnerTest, ScriptRewritesTheFileAndLeavesCopyAndJournal) {
    const fs::path s = script("with open(path, 'a') as f:\n    f.write('\\n; done\\n')\nprint('patched')");
    const auto result = run_postprocessor(s, gcode_, options(s));
    EXPECT_EQ(atomic_file::read_bytes(gcode_), "G21\nG1 X1\nG1 X2\n; done\n");
    EXPECT_EQ(atomic_file::read_bytes(result.original_copy), "G21\nG1 X1\nG1 X2");
    EXPECT_EQ(result.original_copy.filename(), "part_zu1.prepost.gcode");
    // Lines are counted by their newlines: 2 in "G21\nG1 X1\nG1 X2", and 4 once the script has
    // added "\n; done\n". The journal's delta further down is the difference, 2.
    EXPECT_EQ(result.before_lines, 2);
    EXPECT_EQ(result.after_lines, 4);
    EXPECT_EQ(result.stdout_text, "patched\n");
    EXPECT_EQ(result.script_sha256, digest::file_sha256(s));
    const auto journal = json_io::load_file(result.journal_path);
    // Keys are collected in the journal's own order and compared as a list, so a key that moves
    // fails the test just as a missing or added one does.
    std::vector<std::string> keys;
    for (auto it = journal.begin(); it != journal.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "format_version", "created_at", "script", "script_sha256", "gcode",
                                              "original_copy", "before", "after", "delta", "elapsed_seconds",
                                              "stdout_truncated_to_bytes", "stderr_truncated_to_bytes"}));
    EXPECT_EQ(journal["delta"]["lines"].get<int>(), 2);
    // options() sets no output limit, so this is the default, written in bytes: 512 * 1024 =
    // 524288.
    EXPECT_EQ(journal["stdout_truncated_to_bytes"].get<int>(), 512 * 1024);
    EXPECT_EQ(result.journal_path.parent_path().filename(), "postprocessor_logs");
    EXPECT_FALSE(fs::exists(gcode_.string() + ".post.tmp"));
    EXPECT_TRUE(fs::is_empty(dir_ / "runs"));  // the private folder is gone
}

TEST_F(RunnerTest, PreRunCopiesNeverReplaceAFile) {
    const fs::path mine = dir_ / "out" / "part_zu1.prepost.gcode";
    atomic_file::write_text(mine, "my own notes");
    const fs::path s = script("with open(path, 'a') as f:\n    f.write('\\n; done')");
    // Fails without touching the G-code, so the bytes that the run after it finds are the ones
    // this run already found.
    const fs::path boom = script("sys.exit(3)", "boom.py");
    // The operator's file of the plain name stays; the copy takes the next free name.
    const auto first = run_postprocessor(s, gcode_, options(s));
    EXPECT_EQ(atomic_file::read_bytes(mine), "my own notes");
    EXPECT_EQ(first.original_copy, dir_ / "out" / "part_zu1.prepost.1.gcode");
    EXPECT_EQ(atomic_file::read_bytes(first.original_copy), "G21\nG1 X1\nG1 X2");
    // A second run keeps the first original and copies what it found under a new name.
    const auto second = run_postprocessor(s, gcode_, options(s));
    EXPECT_EQ(second.original_copy, dir_ / "out" / "part_zu1.prepost.2.gcode");
    EXPECT_EQ(atomic_file::read_bytes(first.original_copy), "G21\nG1 X1\nG1 X2");
    EXPECT_EQ(atomic_file::read_bytes(second.original_copy), "G21\nG1 X1\nG1 X2\n; done");
    // A copy that already holds the very bytes serves again: a retry after a failure adds none.
    EXPECT_EQ(run_error(boom, options(boom)), "Постпроцессор завершился с кодом 3");
    // The failed run just above stored the file with its two "; done" lines as prepost.3 and left
    // the G-code alone. This run finds the same bytes in that copy and takes it over, so the
    // number stays 3 and no prepost.4 appears.
    const auto third = run_postprocessor(s, gcode_, options(s));
    EXPECT_EQ(third.original_copy, dir_ / "out" / "part_zu1.prepost.3.gcode");
    EXPECT_EQ(atomic_file::read_bytes(third.original_copy), "G21\nG1 X1\nG1 X2\n; done\n; done");
    EXPECT_FALSE(fs::exists(dir_ / "out" / "part_zu1.prepost.4.gcode"));
}

TEST_F(RunnerTest, RelativeWorkFolder) {
    const fs::path s = script("with open(path, 'a') as f:\n    f.write('\\n; relative')");
    RunOptions o = options(s);
    // Expressed from the current folder of the test program. Success shows that the script still
    // got a path it could open although the work folder was given in this form.
    o.work_root = fs::relative(dir_ / "runs", fs::current_path());
    // Guards the premise: with an absolute folder the test would pass without having tried
    // anything.
    ASSERT_TRUE(o.work_root.is_relative());
    EXPECT_EQ(run_error(s, o), "");
    EXPECT_EQ(atomic_file::read_bytes(gcode_), "G21\nG1 X1\nG1 X2\n; relative");
}

TEST_F(RunnerTest, ScriptsRunOnlyUnderTheWorker) {
    // Only the worker ends what a script leaves running in a session of its own; without it
    // beside this test program no script runs.
    const fs::path beside = process::executable_dir() / "MurvaneWorker";
    // A worker lying here would be picked up and would run the script, and the message expected
    // below names this very path. The test stops at once rather than fail in a confusing way.
    ASSERT_FALSE(fs::exists(beside));
    // Creating this file is the script's sole effect, so its absence proves that the script was
    // not started.
    const fs::path marker = dir_ / "ran";
    const fs::path s = script("open(r'" + marker.string() + "', 'w').close()");
    RunOptions o = options(s);
    o.worker_program.clear();
    EXPECT_EQ(run_error(s, o), "Не найдена рабочая программа для постпроцессора: " + beside.string());
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(atomic_file::read_bytes(gcode_), "G21\nG1 X1\nG1 X2");
    // The refusal comes before the output folder is touched: not even the copy of the G-code has
    // been made.
    EXPECT_FALSE(fs::exists(dir_ / "out" / "part_zu1.prepost.gcode"));
}

TEST_F(RunnerTest, FailuresReportTheScriptsOwnWords) {
    // What the script writes to standard error becomes the message, without its final newline. The
    // exit code is named only when the script said nothing, as silent.py shows.
    const fs::path boom = script("sys.stderr.write('boom\\n')\nsys.exit(3)", "boom.py");
    EXPECT_EQ(run_error(boom, options(boom)), "boom");
    const fs::path silent = script("sys.exit(3)", "silent.py");
    EXPECT_EQ(run_error(silent, options(silent)), "Постпроцессор завершился с кодом 3");
    // Exit code 0 is not enough: a script that empties the file is treated as failed, and the
    // check below finds the earlier bytes in place.
    const fs::path empties = script("open(path, 'w').close()", "empty.py");
    EXPECT_EQ(run_error(empties, options(empties)), "Постпроцессор не создал корректный G-code");
    EXPECT_EQ(atomic_file::read_bytes(gcode_), "G21\nG1 X1\nG1 X2");
    // Failed runs keep their copy too. All three found the same bytes, so the plain name serves
    // each of them.
    EXPECT_TRUE(fs::exists(dir_ / "out" / "part_zu1.prepost.gcode"));
    // The journal folder may exist or not; it must just hold no journal, since none of these runs
    // succeeded.
    EXPECT_FALSE(fs::exists(dir_ / "out" / "postprocessor_logs") && !fs::is_empty(dir_ / "out" / "postprocessor_logs"));
}

TEST_F(RunnerTest, UntrustedScriptsNeverRun) {
    const fs::path s = script("with open(path, 'a') as f:\n    f.write('; changed\\n')");
    // The pin is taken here, before the edit below, so it belongs to the old text.
    RunOptions o = options(s);
    // Edited after trust was given.
    atomic_file::write_text(s, atomic_file::read_bytes(s) + "# edited\n");
    EXPECT_EQ(run_error(s, o), DIGEST_MISMATCH_MESSAGE);
    // No pinned digest at all: told as missing, not as changed.
    for (const std::optional<std::string>& none : {std::optional<std::string>(), std::optional<std::string>(""),
                                                   std::optional<std::string>(" \t")}) {
        o.expected_script_sha256 = none;
        EXPECT_EQ(run_error(s, o), DIGEST_MISSING_MESSAGE);
    }
    EXPECT_EQ(atomic_file::read_bytes(gcode_), "G21\nG1 X1\nG1 X2");
    // Has to be checked at this point: the upper-case pin below leads to a run that succeeds and
    // makes this copy.
    EXPECT_FALSE(fs::exists(dir_ / "out" / "part_zu1.prepost.gcode"));
    // Upper-case pins match.
    RunOptions upper = options(s);
    std::string pin = *upper.expected_script_sha256;
    for (auto& c : pin) c = static_cast<char>(std::toupper(c));
    upper.expected_script_sha256 = pin;
    EXPECT_EQ(run_error(s, upper), "");
    // Wrong suffix or missing files.
    const fs::path txt = dir_ / "post.txt";
    atomic_file::write_text(txt, "pass");
    // The file exists and its pin is right, so the suffix alone is what makes the runner report it
    // as not found.
    EXPECT_EQ(run_error(txt, options(txt)), "Файл постпроцессора не найден: " + txt.string());
    fs::remove(gcode_);
    // The script and its pin are good here, which leaves the G-code as the one thing missing. The
    // error is then its bare path with no words around it.
    EXPECT_EQ(run_error(s, upper), gcode_.string());
}

TEST_F(RunnerTest, AGcodePathThatIsNoRegularFileIsRefusedAtOnce) {
    // A FIFO would block the first read and a device would be hashed for ever, both before the
    // run's time limit applies.
    const fs::path s = script("pass");
    const fs::path fifo = dir_ / "out" / "pipe_zu1.gcode";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path device = dir_ / "out" / "zero_zu1.gcode";
    // The link carries an ordinary G-code name, so nothing but the kind of file behind it gives it
    // away. Reading through it would return zero bytes without end.
    fs::create_symlink("/dev/zero", device);
    for (const fs::path& gcode : {fifo, device}) {
        // Both ways out give a string: the error's text, or "ran" if the file was accepted. A
        // wrong acceptance then shows up as a plain mismatch.
        const std::string text = test_fixture::in_bounded_child([&]() -> std::string {
            try {
                run_postprocessor(s, gcode, options(s));
            } catch (const std::exception& e) {
                return e.what();
            }
            return "ran";
        });
        EXPECT_EQ(text, "Not a regular file: '" + gcode.string() + "'");
    }
    // Neither refusal got as far as a record of the run.
    EXPECT_FALSE(fs::exists(dir_ / "out" / "postprocessor_logs"));
}

TEST_F(RunnerTest, TimeLimitEndsTheWholeProcessTree) {
    const fs::path pid_file = dir_ / "grandchild.pid";
    // The script's own child sleeps as long as the script does, so ending the script alone would
    // leave it running. Its pid has to travel through a file because the run ends in an error and
    // returns no result. The file object has no name, so Python closes it as soon as the statement
    // ends, and the pid is on disk before the sleep.
    const fs::path s = script("p = subprocess.Popen(['sleep', '60'])\nopen(r'" + pid_file.string() +
                              "', 'w').write(str(p.pid))\ntime.sleep(60)");
    RunOptions o = options(s);
    o.timeout_seconds = 1;  // clamped to 5
    const auto start = std::chrono::steady_clock::now();
    // The message names the limit that was applied, 5, and not the 1 that was asked for.
    EXPECT_EQ(run_error(s, o), "Постпроцессор превысил лимит 5 с");
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The 5 seconds of the limit leave 1.5 for killing the processes and clearing up. Waiting for
    // either sleep to finish would take 60.
    EXPECT_LT(took, 6.5);
    const pid_t grandchild = std::stoi(atomic_file::read_bytes(pid_file));
    // Killed by the run; gone once the system has taken it away.
    EXPECT_TRUE(test_guard::settle([&] { return !process_alive(grandchild); }));
    EXPECT_EQ(atomic_file::read_bytes(gcode_), "G21\nG1 X1\nG1 X2");
}

TEST_F(RunnerTest, DetachedDescendantsEndWithTheRun) {
    // A child in a session of its own, left behind by a double fork: outside the script's group.
    auto detach = [&](const fs::path& pid_file) {
        // The middle process opens a new session, forks again and exits, so the last one has no
        // living parent in the script's tree and a kill sent to the script's group misses it. The
        // pid is written under a .part name and then renamed, so the file never shows under its
        // final name half written. The script waits for that name, which ensures the descendant
        // exists before the script goes on.
        return "pid = os.fork()\n"
               "if pid == 0:\n"
               "    os.setsid()\n"
               "    if os.fork() == 0:\n"
               "        open(r'" + pid_file.string() + ".part', 'w').write(str(os.getpid()))\n"
               "        os.rename(r'" + pid_file.string() + ".part', r'" + pid_file.string() + "')\n"
               "        time.sleep(60)\n"
               "    os._exit(0)\n"
               "os.waitpid(pid, 0)\n"
               "while not os.path.exists(r'" + pid_file.string() + "'):\n"
               "    time.sleep(0.01)\n";
    };
    const fs::path done_pid = dir_ / "after_exit.pid";
    const fs::path quick = script(detach(done_pid), "quick.py");
    // This script ends by itself with code 0, so the process left behind must be ended after a
    // success as well, not just when a limit is hit.
    EXPECT_EQ(run_error(quick, options(quick)), "");
    const pid_t left = std::stoi(atomic_file::read_bytes(done_pid));
    // Killed by the run; gone once the system has taken it away.
    EXPECT_TRUE(test_guard::settle([&] { return !process_alive(left); }));

    const fs::path slow_pid = dir_ / "timeout.pid";
    // The same descendant again, but now the script itself is still running when its time is up,
    // which takes the runner down its other road.
    const fs::path slow = script(detach(slow_pid) + "time.sleep(60)", "slow.py");
    RunOptions o = options(slow);
    o.timeout_seconds = 5;
    EXPECT_EQ(run_error(slow, o), "Постпроцессор превысил лимит 5 с");
    const pid_t stuck = std::stoi(atomic_file::read_bytes(slow_pid));
    // Killed by the run; gone once the system has taken it away.
    EXPECT_TRUE(test_guard::settle([&] { return !process_alive(stuck); }));
}

TEST_F(RunnerTest, OutputLimitHoldsAsTheBytesArrive) {
    // Far past the limit and gone before any pause of a polling loop would look.
    const fs::path flood = script("sys.stdout.write('y' * 20000000)\nsys.stdout.flush()", "burst.py");
    RunOptions o = options(flood);
    o.output_limit_kb = 64;
    // The script writes 20000000 bytes against 65536 allowed and then exits with code 0, so
    // nothing but the count of bytes can reveal it.
    EXPECT_EQ(run_error(flood, o), "Вывод постпроцессора превысил установленный лимит 64 КБ");
    EXPECT_EQ(atomic_file::read_bytes(gcode_), "G21\nG1 X1\nG1 X2");
    // Exactly the limit, over both streams, is still within it.
    const fs::path exact = script("sys.stdout.write('a' * 40000)\nsys.stdout.flush()\nsys.stderr.write('b' * 25536)",
                                  "exact.py");
    // 40000 + 25536 = 65536 = 64 * 1024. One more byte on either stream would be too many, because
    // the two are counted together.
    RunOptions e = options(exact);
    e.output_limit_kb = 64;
    const PostprocessorRunResult r = run_postprocessor(exact, gcode_, e);
    // Both texts come back whole, without the note that marks cut output.
    EXPECT_EQ(r.stdout_text, std::string(40000, 'a'));
    EXPECT_EQ(r.stderr_text, std::string(25536, 'b'));
}

TEST(PostprocessorLimits, GrowWithTheGcodeAboveAFloor) {
    constexpr std::int64_t mib = 1048576;
    // Above the floors, each whole MiB of G-code gives 8 MB of file size and 16 MB of memory. 128
    // MiB gives 1024 and 2048; a single byte more counts as 129 MiB and gives 129 * 8 = 1032 and
    // 129 * 16 = 2064. Zero and negative sizes get the floors. The largest input is held at 2^40
    // MB, which is 2^60 bytes and still fits a signed 64-bit number.
    const struct {
        std::int64_t gcode_bytes, file_size_mb, memory_mb;
    } cases[] = {
        {0, FILE_SIZE_FLOOR_MB, MEMORY_FLOOR_MB},
        {-1, FILE_SIZE_FLOOR_MB, MEMORY_FLOOR_MB},
        {128 * mib, 1024, 2048},
        {128 * mib + 1, 1032, 2064},  // whole MiB, rounded up
        {1024 * mib, 8192, 16384},
        {std::numeric_limits<std::int64_t>::max(), std::int64_t{1} << 40, std::int64_t{1} << 40},
    };
    for (const auto& c : cases) {
        const ChildLimits limits = child_limits(c.gcode_bytes);
        EXPECT_EQ(limits.file_size_mb, c.file_size_mb) << c.gcode_bytes;
        EXPECT_EQ(limits.memory_mb, c.memory_mb) << c.gcode_bytes;
    }
}

TEST_F(RunnerTest, AScriptStopsAtTheFileSizeAndMemoryLimits) {
    // Sparse writes and untouched allocations: the limits are met without filling the disk or
    // the memory of the machine running the test.
    const std::string limit = std::to_string(FILE_SIZE_FLOOR_MB * 1048576);
    // Writes 100 bytes starting 10 below the limit. Only 10 of them fit, so the file reaches the
    // limit exactly and the rest is refused.
    const std::string grow = "f = open(path, 'r+b')\nf.seek(" + limit + " - 10)\nf.write(b'x' * 100)\nf.close()\n";
    // The same write with the OSError caught. The script then ends with code 0 and prints nothing,
    // so the expected message cannot come from its exit code or its own words.
    const std::string caught = "try:\n    f = open(path, 'r+b')\n    f.seek(" + limit +
                               " - 10)\n    f.write(b'x' * 100)\n    f.close()\nexcept OSError:\n    pass\n";
    const std::string file_text = "Постпроцессор превысил предел размера файла " + std::to_string(FILE_SIZE_FLOOR_MB) + " МБ";
    const std::string memory_text = "Постпроцессор превысил предел памяти " + std::to_string(MEMORY_FLOOR_MB) + " МБ";
    // Each row holds a script's name, its body and the expected message. The G-code is a few bytes
    // long, so the floors apply, and the messages are built from them. The two memory rows ask for
    // 3 << 30 bytes, 3 GiB, once as an ordinary object and once as a mapping.
    const struct {
        const char* name;
        std::string body;
        std::string error;
    } cases[] = {
        {"grows.py", grow, file_text},
        // Past the limit in one step: the file never grows, the write is refused.
        {"jumps.py", "os.truncate(path, " + limit + " + 1)", file_text},
        {"temporary.py", "import tempfile\nt = tempfile.TemporaryFile(dir=os.environ['TMP'])\nt.seek(" + limit +
                             ")\nt.write(b'x')\nt.close()",
         file_text},
        // The script swallows the refusal and ends well, or waits for the time limit.
        {"caught.py", caught, file_text},
        {"waits.py", caught + "time.sleep(60)", file_text},
        {"memory.py", "x = bytes(3 << 30)", memory_text},
        {"maps.py", "import mmap\nm = mmap.mmap(-1, 3 << 30)", memory_text},
    };
    // Read once before the loop: each case must put these bytes back, and the next case starts
    // from them.
    const std::string original = atomic_file::read_bytes(gcode_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path s = script(c.body, c.name);
        const std::string text = test_fixture::in_bounded_child([&] { return run_error(s, options(s)); });
        EXPECT_EQ(text, c.error);
        // The G-code before the script is kept (a grown one is not read back), and nothing of
        // the run is left.
        ASSERT_EQ(fs::file_size(gcode_), original.size());
        EXPECT_EQ(atomic_file::read_bytes(gcode_), original);
        EXPECT_FALSE(fs::exists(gcode_.string() + ".post.tmp"));
        EXPECT_TRUE(fs::is_empty(dir_ / "runs"));
    }
    // Within the limits the same script runs as before.
    const fs::path fine = script("f = open(path, 'r+b')\nf.seek(4096)\nf.write(b'; ok')\nf.close()\nx = bytes(1 << 20)", "fine.py");
    // Runs last because it succeeds and so changes the G-code that the cases above compare with.
    EXPECT_EQ(run_error(fine, options(fine)), "");
    // The script seeks from the end of the short file to 4096, and the gap between reads as zero
    // bytes. Comparing the tail avoids spelling them out.
    EXPECT_TRUE(atomic_file::read_bytes(gcode_).ends_with("; ok"));
}

TEST_F(RunnerTest, CancelAndOutputLimits) {
    const fs::path slow = script("time.sleep(30)", "slow.py");
    cancel::CancelFlag flag;
    // Set before the run begins, so the outcome does not hang on timing: the script would
    // otherwise sleep for 30 seconds.
    flag.set();
    RunOptions o = options(slow);
    o.cancel_event = &flag;
    int callbacks = 0;
    // Ignores the pointer and just counts. Two calls are expected even for a run that was
    // cancelled from the outset.
    o.process_callback = [&](process::ChildProcess*) { ++callbacks; };
    EXPECT_EQ(run_error(slow, o), "Постпроцессор отменён пользователем");
    EXPECT_EQ(callbacks, 2);

    // Captured output is cut at the limit with a note of what was left out.
    const fs::path captured = dir_ / "stdout.log";
    atomic_file::write_text(captured, std::string(102400, 'x'));
    // 102400 - 65536 = 36864 bytes are left out, and the note names that number. The three escaped
    // bytes are an ellipsis in UTF-8.
    EXPECT_EQ(bounded_text(captured, 65536), std::string(65536, 'x') + "\n\xE2\x80\xA6 вывод обрезан: 36864 байт не показано");
    atomic_file::write_text(captured, "ok \xd0");
    // 0xD0 opens a two-byte UTF-8 character whose second byte is missing, as happens when output
    // is cut in the middle of a Cyrillic letter. It becomes U+FFFD, so the text stays valid UTF-8.
    EXPECT_EQ(bounded_text(captured, 65536), "ok \xEF\xBF\xBD");
    // A log that was never written counts as empty output and raises no error.
    EXPECT_EQ(bounded_text(dir_ / "missing.log", 10), "");

    // Unlike burst.py this one stays alive after its flood, so the run has to be stopped by the
    // limit and not by the script's end.
    const fs::path flood = script("sys.stdout.write('y' * 300000)\nsys.stdout.flush()\ntime.sleep(30)", "flood.py");
    RunOptions limited = options(flood);
    limited.output_limit_kb = 64;
    EXPECT_EQ(run_error(flood, limited), "Вывод постпроцессора превысил установленный лимит 64 КБ");
}

TEST(WorkerPostprocessMode, SystemInterpreterWithoutUserSite) {
    const fs::path dir = fs::temp_directory_path() / ("murvane_pp_shim_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "bin");
    // A version manager's wrapper earlier in PATH.
    atomic_file::write_text(dir / "bin" / "python3", "#!/bin/sh\ntouch '" + (dir / "shim_used").string() +
                                                         "'\nSHIM_EXTRA=1 exec /usr/bin/python3 \"$@\"\n");
    // Without the right to execute, a search through PATH would pass the wrapper over and the test
    // would prove nothing.
    fs::permissions(dir / "bin" / "python3", fs::perms::owner_all);
    const fs::path report = dir / "report.txt";
    atomic_file::write_text(dir / "probe.py",
                            "import sys, os\nopen(r'" + report.string() +
                                "', 'w').write('%s %d %s' % (sys.executable, sys.flags.no_user_site, "
                                "os.environ.get('SHIM_EXTRA', '-')))\n");
    atomic_file::write_text(dir / "file.gcode", "G1 X1\n");
    // The wrapper's folder comes first, so looking up python3 by name would find it. It would
    // leave two traces: the file shim_used, and SHIM_EXTRA in the environment of the Python it
    // starts.
    const std::string cmd = "PATH='" + (dir / "bin").string() + ":/usr/bin:/bin' " + MURVANE_WORKER_EXE +
                            " postprocess '" + (dir / "probe.py").string() + "' '" + (dir / "file.gcode").string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_FALSE(fs::exists(dir / "shim_used"));
    const std::string seen = atomic_file::read_bytes(report);
    // Only the beginning is compared, which lets a version number follow the name.
    EXPECT_TRUE(seen.starts_with("/usr/bin/python3")) << seen;
    // The 1 says that the user's own site folder is switched off, and the dash that SHIM_EXTRA was
    // not set.
    EXPECT_TRUE(seen.ends_with(" 1 -")) << seen;
    fs::remove_all(dir);
}

TEST(WorkerPostprocessMode, LimitsBindTheScriptAndNotTheWorker) {
    const fs::path dir = fs::temp_directory_path() / ("murvane_pp_limits_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The probe's first line holds its own two soft limits. The lines after it come from its
    // parent, the worker, through /proc. The names "Max file size" and "Max address space" are
    // three words each, so split()[3:5] takes the soft and the hard value that follow.
    const fs::path report = dir / "report.txt";
    // The worker's own limits as the system shows them, and the script's.
    atomic_file::write_text(dir / "probe.py",
                            "import os, resource\n"
                            "worker = open('/proc/%d/limits' % os.getppid()).read().splitlines()\n"
                            "rows = [l for l in worker if l.startswith(('Max file size', 'Max address space'))]\n"
                            "own = [resource.getrlimit(r)[0] for r in (resource.RLIMIT_FSIZE, resource.RLIMIT_AS)]\n"
                            "open(r'" + report.string() + "', 'w').write('%d %d\\n' % tuple(own) + "
                            "'\\n'.join(' '.join(r.split()[3:5]) for r in rows))\n");
    atomic_file::write_text(dir / "file.gcode", "G1 X1\n");
    // 3000000000 is more than a signed 32-bit number can hold (2147483647), so the option is also
    // tried with a value that needs a wider type.
    const std::string cmd = std::string(MURVANE_WORKER_EXE) + " postprocess --file-size-limit 1000000 --memory-limit 3000000000 '" +
                            (dir / "probe.py").string() + "' '" + (dir / "file.gcode").string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    const std::string seen = fs::exists(report) ? atomic_file::read_bytes(report) : "no report";
    // The worker may run under a limit of the test's own; it adds none.
    rlimit file{}, space{};
    ::getrlimit(RLIMIT_FSIZE, &file);
    ::getrlimit(RLIMIT_AS, &space);
    // Writes a limit the way the /proc table does, with a word in place of the number when there
    // is none.
    auto shown = [](rlim_t v) { return v == RLIM_INFINITY ? std::string("unlimited") : std::to_string(v); };
    // The worker inherits the test program's limits through the shell, so its rows must equal what
    // getrlimit returned here. File size stands before address space in the system's table, hence
    // the order.
    EXPECT_EQ(seen, "1000000 3000000000\n" + shown(file.rlim_cur) + " " + shown(file.rlim_max) + "\n" +
                        shown(space.rlim_cur) + " " + shown(space.rlim_max))
        << seen;
    fs::remove_all(dir);
}

TEST(WorkerPostprocessMode, UsageErrors) {
    auto run = [](const std::string& args) {
        // Joins standard error to standard output, since popen reads only the latter and the
        // messages are compared whole.
        const std::string cmd = std::string(MURVANE_WORKER_EXE) + " " + args + " 2>&1";
        std::string out;
        FILE* pipe = ::popen(cmd.c_str(), "r");
        char buf[512];
        while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
        const int status = ::pclose(pipe);
        return std::make_pair(WEXITSTATUS(status), out);
    };
    EXPECT_EQ(run("postprocess only.py"), std::make_pair(2, std::string("postprocess requires <script.py> <file.gcode>\n")));
    EXPECT_EQ(run("postprocess --memory-limit lots a.py b.gcode"),
              std::make_pair(2, std::string("postprocess: --memory-limit needs a positive number of bytes, got 'lots'\n")));
    EXPECT_EQ(run("postprocess --file-size-limit 0 a.py b.gcode"),
              std::make_pair(2, std::string("postprocess: --file-size-limit needs a positive number of bytes, got '0'\n")));
    // The limit is valid here, and its number is not mistaken for a path: one path remains, and
    // the complaint is about the missing second one.
    EXPECT_EQ(run("postprocess --file-size-limit 4096 only.py"),
              std::make_pair(2, std::string("postprocess requires <script.py> <file.gcode>\n")));
    const auto missing = run("postprocess /nonexistent/x.py a.gcode");
    // A script that does not exist ends with the same code as a wrong call, 2.
    EXPECT_EQ(missing.first, 2);
    EXPECT_EQ(missing.second, "Postprocessor not found: /nonexistent/x.py\n");
}
