/*
 * Checks the JSON files used to exchange progress and results with a worker, and the reading of an
 * error message back out of its trace text. Progress is written to a temporary file that then
 * replaces the target, and a failure there comes back as false, while the result and request
 * writers throw OSError. The tests therefore look at what remains on disk after a failure as well
 * as at the text written.
 */
#include <cerrno>
#include <chrono>
#include <csignal>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/worker_exchange.h"
#include "tests/bounded_child.h"
#include "tests/mesh_fixture.h"

namespace we = murvane::worker_exchange;
namespace fs = std::filesystem;
using murvane::test_fixture::ScratchDir;
using murvane::test_fixture::read_text;

namespace {

// Adds each comparison as 0 or 1. Subfolders are not searched, so the folder passed in must be the
// one that holds the target.
int count_temporaries(const fs::path& folder) {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(folder)) n += entry.path().extension() == ".tmp";
    return n;
}

}  // namespace

TEST(WorkerExchange, ProgressFileIsOneLineWithTextKept) {
    ScratchDir dir;
    const fs::path target = dir.path / "run" / "progress.json";  // the folder is made on the way
    ASSERT_TRUE(we::write_progress(target, we::progress_payload(37, "Сечение слоя 1 из 5", 1.5)));
    // The text is compared exactly: keys in the order given, Cyrillic unescaped and no newline at
    // the end.
    EXPECT_EQ(read_text(target), R"({"value": 37, "label": "Сечение слоя 1 из 5", "stamp": 1.5})");
    EXPECT_EQ(count_temporaries(target.parent_path()), 0);
}

TEST(WorkerExchange, ProgressReplaceRetriesOnlyTransientErrors) {
    struct Case {
        const char* name;
        std::vector<int> errors;  // one per attempt, then success
        bool expected;
        double min_wait_s;
        double max_wait_s;
    };
    // Six attempts are the ceiling: the second case holds seven errors, so a seventh attempt would
    // show up in the count. EXDEV ends the write at the first attempt without a pause.
    const Case cases[] = {
        {"four busy, then success", {EBUSY, EACCES, EPERM, EBUSY}, true, 0.18, 0.33},
        {"six busy", {EBUSY, EBUSY, EBUSY, EBUSY, EBUSY, EBUSY, EBUSY}, false, 0.38, 0.55},
        {"not transient", {EXDEV}, false, 0.0, 0.05},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const fs::path target = dir.path / "progress.json";
        std::size_t attempt = 0;
        // Stands in for the rename and returns an errno value, or 0 for success. On success it
        // really moves the file, so the target exists and the temporary one is gone. Successful
        // calls are counted too: the first case takes five attempts.
        auto replace = [&](const fs::path& from, const fs::path& to) {
            if (attempt < c.errors.size()) return c.errors[attempt++];
            ++attempt;
            fs::rename(from, to);
            return 0;
        };
        const auto start = std::chrono::steady_clock::now();
        const bool ok = we::write_progress(target, we::progress_payload(50, "x", 2.0), replace);
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(ok, c.expected) << c.name;
        EXPECT_GE(waited, c.min_wait_s) << c.name;
        // The upper bound catches pauses that are too long or too many, the lower one retries made
        // without waiting.
        EXPECT_LE(waited, c.max_wait_s) << c.name;
        EXPECT_LE(attempt, 6u) << c.name;
        EXPECT_EQ(fs::exists(target), c.expected) << c.name;
        // The temporary file must be removed even when every attempt to replace the target failed.
        EXPECT_EQ(count_temporaries(dir.path), 0) << c.name;
    }
}

TEST(WorkerExchange, ProgressWriteNeverThrows) {
    ScratchDir dir;
    const fs::path blocker = dir.path / "file";
    // The stream is a temporary that closes at the end of this statement, so the plain file is in
    // place before the write.
    std::ofstream(blocker) << "x";
    // The progress file's folder cannot be made below a plain file.
    EXPECT_FALSE(we::write_progress(blocker / "progress.json", we::progress_payload(1, "", 0.0)));
}

TEST(WorkerExchange, ResultFormsAndTraceConvention) {
    const murvane::errors::RuntimeError error("Печать заблокирована проверкой безопасности: слой 2");
    const std::string trace = we::trace_text(error, "mesh_to_gcode");
    EXPECT_TRUE(trace.starts_with("Traceback (most recent call last):\n"));
    EXPECT_TRUE(trace.ends_with("\nRuntimeError: Печать заблокирована проверкой безопасности: слой 2\n"));
    // Takes the message back from the trace's last line, so the "RuntimeError: " prefix checked
    // above is part of what the reader depends on.
    EXPECT_EQ(we::message_from_trace(trace), "Печать заблокирована проверкой безопасности: слой 2");
    EXPECT_EQ(murvane::json_io::dumps_line(we::failure_result(error.what(), "t")),
              R"({"ok": false, "error": "Печать заблокирована проверкой безопасности: слой 2", "traceback": "t"})");
    EXPECT_EQ(murvane::json_io::dumps_line(we::mesh_slice_success({"/o/a_zu1.gcode"}, {{"layers", 5}})),
              R"({"ok": true, "written": ["/o/a_zu1.gcode"], "stats": {"layers": 5}})");

    // The last line of a known kind wins; other kinds and free lines are passed over.
    EXPECT_EQ(we::message_from_trace("Traceback (most recent call last):\nValueError: first\n  x\nKeyError: 'k'\n"), "first");
    // Blanks around the message are trimmed and those inside it are kept. A text without a known
    // kind gives an empty message, not an exception.
    EXPECT_EQ(we::message_from_trace("FileNotFoundError:   /a b  \n"), "/a b");
    EXPECT_EQ(we::message_from_trace("no kind here"), "");
}

TEST(WorkerExchange, PlainReplaceAndDirectWrite) {
    ScratchDir dir;
    we::write_json(dir.path / "result.json", {{"ok", true}});
    we::write_direct(dir.path / "request.json", {{"path", "модель.stl"}});
    EXPECT_EQ(read_text(dir.path / "result.json"), R"({"ok": true})");
    EXPECT_EQ(read_text(dir.path / "request.json"), R"({"path": "модель.stl"})");
    // Unlike the progress writer, this one does not create a missing folder.
    EXPECT_THROW(we::write_json(dir.path / "missing" / "result.json", {}), murvane::errors::OSError);
}

TEST(WorkerExchange, AFailedWriteLeavesNoResultAtAll) {
    // A full disk, as the file size limit of a child: an empty or cut result would read as a
    // broken run instead of none.
    ScratchDir dir;
    const fs::path result = dir.path / "result.json";
    // The size limit would hold for the rest of the process, so it is set in a child and only the
    // outcome comes back as text.
    const std::string text = murvane::test_fixture::in_bounded_child([&]() -> std::string {
        // By default SIGXFSZ ends the process; when it is ignored, the write beyond the limit
        // fails with an error that the code can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // 16 bytes is far below the 4096 characters of the message, so the write cannot complete.
        const rlimit size{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &size);
        try {
            we::write_direct(result, we::failure_result(std::string(4096, 'x'), "trace"));
        } catch (const murvane::errors::OSError&) {
            return "refused";
        }
        return "written";
    });
    EXPECT_EQ(text, "refused");
    // The child worked in the same folder, so this finds both a cut result and a forgotten
    // temporary file.
    EXPECT_TRUE(fs::is_empty(dir.path));
}
