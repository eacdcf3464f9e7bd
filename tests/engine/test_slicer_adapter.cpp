#include <algorithm>
#include <atomic>
#include <memory>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/slicer_adapter.h"
#include "tests/engine/slicer_adapter_fixture.h"
#include "tests/mesh_fixture.h"

// The bridge's own runs: number texts, folders, progress, cleanup and cancel of a running job.
namespace sa = murvane::slicer_adapter;
namespace fs = std::filesystem;
using murvane::json_io::Json;
using murvane::test_fixture::ScratchDir;
using murvane::test_fixture::read_text;
using murvane::test_fixture::Report;
using murvane::test_fixture::Reports;
using murvane::test_fixture::process_gone;
using murvane::test_fixture::read_pid;
using murvane::test_fixture::wait_until;
using murvane::test_fixture::write_fake_worker;
using murvane::test_fixture::written_pid;

TEST(SlicerAdapter, NumberTextAndCombinedOutput) {
    const std::pair<double, const char*> numbers[] = {
        {20.0, "20"}, {0.5, "0.5"}, {-3.5, "-3.5"}, {100, "100"}, {1e-7, "0"}, {-1e-7, "-0"}, {1.2345678, "1.234568"}};
    for (const auto& [value, text] : numbers) EXPECT_EQ(sa::SlicerAdapter::fmt_float(value), text) << value;
    EXPECT_EQ(sa::SlicerAdapter::fmt_float(std::string("12.50")), "12.5");

    sa::CommandResult r;
    r.stdout_text = "done\n";
    EXPECT_EQ(r.combined(), "done");
    r.stdout_text = "a";
    r.stderr_text = "b";
    EXPECT_EQ(r.combined(), "a\nb");
    EXPECT_EQ(sa::CommandResult{}.combined(), "");
}

TEST(SlicerAdapter, ProgramRootAndSessionFolders) {
    ScratchDir dir;
    fs::create_directories(dir.path / "both" / "scripts");
    fs::create_directories(dir.path / "both" / "Программа" / "scripts");
    fs::create_directories(dir.path / "sub" / "Программа" / "scripts");
    fs::create_directories(dir.path / "none");
    EXPECT_EQ(sa::SlicerAdapter(dir.path / "both").root(), dir.path / "both");
    EXPECT_EQ(sa::SlicerAdapter(dir.path / "sub").root(), dir.path / "sub" / "Программа");
    EXPECT_EQ(sa::SlicerAdapter(dir.path / "none").root(), dir.path / "none");

    fs::path session;
    {
        sa::SlicerAdapter adapter(dir.path / "none");
        session = adapter.session_root();
        EXPECT_TRUE(session.filename().string().starts_with("murvane_session_"));
        EXPECT_EQ(fs::status(session).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_EQ(adapter.runtime_path(), session);
        const fs::path combined = adapter.runtime_path({"combined", "visible_models_combined.dxf"});
        EXPECT_EQ(combined, session / "combined" / "visible_models_combined.dxf");
        EXPECT_TRUE(fs::is_directory(session / "combined"));
        EXPECT_FALSE(fs::exists(combined));

        adapter.prepare_output_dir("first_mesh");
        const fs::path second = adapter.prepare_output_dir("second_mesh");
        EXPECT_EQ(adapter.last_output_dir(), second);
        EXPECT_FALSE(fs::exists(session / "generated" / "first_mesh"));
        EXPECT_TRUE(fs::is_directory(second));
        adapter.clear_generated_output();
        EXPECT_FALSE(adapter.last_output_dir().has_value());
        EXPECT_FALSE(fs::exists(session / "generated"));

        EXPECT_THROW(adapter.isolated_script_command("mesh_slice", "scripts/mesh_to_gcode", {}),
                     murvane::errors::FileNotFoundError);
        fs::create_directory(adapter.root() / sa::WORKER_EXECUTABLE);  // a folder is not the worker
        try {
            adapter.isolated_script_command("mesh_slice", "scripts/mesh_to_gcode", {});
            ADD_FAILURE() << "a folder must not count as the worker";
        } catch (const murvane::errors::FileNotFoundError& e) {
            EXPECT_STREQ(e.what(), "Missing worker script: scripts/mesh_to_gcode");
        }
        adapter.cancel_current();  // no child: nothing happens
        adapter.cleanup();
        EXPECT_FALSE(fs::exists(session));
        adapter.cleanup();
    }
    auto forgotten = std::make_unique<sa::SlicerAdapter>(dir.path / "none");
    session = forgotten->session_root();
    forgotten.reset();  // destroyed without cleanup
    EXPECT_FALSE(fs::exists(session));
}

// A desktop killed outright leaves its session folder; the next session removes exactly those
// whose process is gone.
TEST(SlicerAdapter, SessionFoldersOfGoneProcessesAreRemovedAndNothingElse) {
    ScratchDir dir;
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);  // its pid now names no process
    const std::string gone = std::to_string(child);
    const std::string own = std::to_string(::getpid());
    struct Case {
        std::string name;
        enum { Folder, File, Link } kind;
        bool removed;
    } cases[] = {
        {"murvane_session_" + gone + "_a1B2c3", Case::Folder, true},
        {"murvane_session_" + own + "_a1B2c3", Case::Folder, false},   // this process
        {"murvane_session_1_a1B2c3", Case::Folder, false},              // a running process
        {"murvane_session_" + gone + "_a1B2c", Case::Folder, false},   // not our suffix
        {"murvane_session_" + gone + "_a1B2c3", Case::File, false},
        {"murvane_session_" + gone + "_zzzzzz", Case::Link, false},
        {"murvane_session_a1B2c3", Case::Folder, false},                // no pid in the name
        {"murvane_session_test_" + gone + "_a1B2c3", Case::Folder, false},
        {"other_" + gone + "_a1B2c3", Case::Folder, false},
    };
    const fs::path target = dir.path / "elsewhere";
    fs::create_directories(target / "keep");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const fs::path parent = dir.path / ("p" + std::to_string(i));
        fs::create_directories(parent);
        const fs::path path = parent / c.name;
        if (c.kind == Case::Folder) {
            fs::create_directories(path / "generated");
            std::ofstream(path / "generated" / "part.gcode") << "G1 X1\n";
        } else if (c.kind == Case::File) {
            std::ofstream(path) << "x";
        } else {
            fs::create_directory_symlink(target, path);
        }
        EXPECT_EQ(sa::remove_stale_session_folders(parent), c.removed ? 1u : 0u) << c.name;
        EXPECT_EQ(fs::exists(fs::symlink_status(path)), !c.removed) << c.name;
    }
    EXPECT_TRUE(fs::exists(target / "keep"));
    // A new session names its folder with its own pid, so the next one can tell.
    sa::SlicerAdapter adapter(dir.path);
    EXPECT_TRUE(adapter.session_root().filename().string().starts_with("murvane_session_" + own + "_"));
    adapter.cleanup();
}

TEST(SlicerAdapter, RunRecordsAndProgress) {
    ScratchDir dir;
    sa::SlicerAdapter adapter(dir.path);

    {  // exit code and both streams, line ends made uniform
        Reports reports;
        const auto r = adapter.run({"/bin/sh", "-c", "printf 'a\\r\\nb\\rc'; printf 'err' >&2; exit 3"},
                                   reports.callback());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.returncode, 3);
        EXPECT_EQ(r.stdout_text, "a\nb\nc");
        EXPECT_EQ(r.stderr_text, "err");
        EXPECT_EQ(r.command.at(0), "/bin/sh");
        ASSERT_GE(reports.seen.size(), 4u);
        EXPECT_EQ(reports.seen[0], (Report{5, "Проверка параметров"}));
        EXPECT_EQ(reports.seen[1], (Report{12, "Запуск ядра нарезки"}));
        EXPECT_EQ(reports.seen[reports.seen.size() - 2], (Report{90, "Запись G-code"}));
        EXPECT_EQ(reports.seen.back(), (Report{100, "Нарезка завершилась ошибкой"}));
    }
    {  // no progress file: 15, then one more every half second, never twice
        Reports reports;
        const auto r = adapter.run({"/bin/sleep", "1.3"}, reports.callback(), nullptr, dir.path / "absent.json");
        EXPECT_TRUE(r.ok);
        std::vector<int> estimates;
        for (const auto& [value, label] : reports.seen) {
            if (label == "Анализ и построение траекторий") estimates.push_back(value);
        }
        // 15 at the first cycle, 16 from 0.5 s, 17 from 1.0 s (a slow last cycle may add 18).
        ASSERT_GE(estimates.size(), 3u);
        ASSERT_LE(estimates.size(), 4u);
        for (std::size_t i = 0; i < estimates.size(); ++i) EXPECT_EQ(estimates[i], 15 + static_cast<int>(i));
        EXPECT_EQ(reports.seen.back(), (Report{100, "Нарезка завершена"}));
    }
    struct FileCase {
        std::string script;
        std::vector<Report> expected;
    };
    const FileCase files[] = {
        {"printf '{\"value\": 37.9, \"label\": \"Сечение\", \"stamp\": 1}' > p.json; sleep 0.7", {{37, "Сечение"}}},
        {"printf '{\"value\": 150, \"stamp\": 1}' > p.json; sleep 0.5", {{94, "Анализ и построение траекторий"}}},
        {"printf '{\"value\": -5, \"label\": \"\"}' > p.json; sleep 0.5", {}},
        {"printf '{\"value\": 40, \"label\": \"a\", \"stamp\": 1}' > p.json; sleep 0.5;"
         "printf '{\"value\": 40, \"label\": \"b\", \"stamp\": 2}' > p.json; sleep 0.5",
         {{40, "a"}, {40, "b"}}},
    };
    for (const FileCase& c : files) {
        const fs::path progress = adapter.root() / "p.json";  // the child runs in the program root
        fs::remove(progress);
        Reports reports;
        adapter.run({"/bin/sh", "-c", c.script}, reports.callback(), nullptr, progress);
        // The child's end follows whatever percent the child reached: progress never goes back.
        EXPECT_TRUE(std::is_sorted(reports.seen.begin(), reports.seen.end(),
                                   [](const Report& a, const Report& b) { return a.first < b.first; }))
            << c.script;
        std::vector<Report> middle(reports.seen.begin() + 2, reports.seen.end() - 2);
        // A cycle that found no file yet may show the estimate first.
        std::erase_if(middle, [](const Report& r) { return r.first == 15; });
        EXPECT_EQ(middle, c.expected) << c.script;
    }
}

TEST(SlicerAdapter, CleanupFromAnotherThreadWaitsForTheJob) {
    // The job runs on one thread; another reads the adapter's state all along, a third cancels and
    // cleans up. Built with ThreadSanitizer this also proves the reads race with nothing.
    ScratchDir dir;
    write_fake_worker(dir.path, "echo $$ > pid; exec sleep 30");
    murvane::test_fixture::write_box_stl(dir.path / "box.stl", {0, 0, 0}, {100, 100, 10});
    sa::SlicerAdapter adapter(dir.path);
    const fs::path session = adapter.session_root();
    std::atomic<bool> job_done{false};
    std::atomic<bool> cancelled{false};
    std::thread job([&] {
        try {
            adapter.slice_mesh({{.path = (dir.path / "box.stl").string()}});
        } catch (const sa::OperationCancelled&) {
            cancelled = true;
        }
        job_done = true;
    });
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!job_done) {
            const auto out = adapter.last_output_dir();
            const auto model = adapter.dxf();
            if (out) {
                EXPECT_EQ(out->parent_path().parent_path(), adapter.session_root());
            }
            EXPECT_FALSE(adapter.root().empty());
            ++reads;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const pid_t pid = read_pid(dir.path / "pid");  // the worker runs
    adapter.cancel_current();
    adapter.cleanup();
    // The job has left the session folder for good before cleanup() returned.
    EXPECT_FALSE(fs::exists(session));
    job.join();
    reader.join();
    EXPECT_TRUE(cancelled);
    EXPECT_GT(reads.load(), 0);
    EXPECT_FALSE(fs::exists(session));
    EXPECT_FALSE(adapter.last_output_dir().has_value());
    EXPECT_TRUE(process_gone(pid));

    // A job that has not started its child yet when cleanup() comes stops before starting one.
    ScratchDir again;
    write_fake_worker(again.path, "echo started > started; exec sleep 30");
    sa::SlicerAdapter idle(again.path);
    std::atomic<bool> checking{false};
    std::thread slow([&] {
        sa::MeshSliceParameters p;
        p.progress_callback = [&](int value, const std::string&) {
            if (value != 5) return;
            checking = true;
            // Held at this step until cleanup() has begun, so the job meets it before a child.
            EXPECT_TRUE(wait_until([&] { return idle.closing(); }));
        };
        EXPECT_THROW(idle.slice_mesh({{.path = "m.stl"}}, p), sa::OperationCancelled);
    });
    while (!checking) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    idle.cleanup();
    slow.join();
    EXPECT_FALSE(fs::exists(again.path / "started"));
}

TEST(SlicerAdapter, CancelEndsTheRunningSlice) {
    struct Case {
        const char* worker;
        bool interface_cancel;  // the interface also ends the child at once
        double min_s;
        double max_s;
    };
    const Case cases[] = {
        {"echo $$ > pid; exec sleep 30", false, 0.0, 0.5},
        {"echo $$ > pid; exec sleep 30", true, 0.0, 0.5},
        // A worker that ignores the terminate request is killed after the grace time.
        {"trap '' TERM; echo $$ > pid; while :; do sleep 0.05; done", true, 2.0, 2.5},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        write_fake_worker(dir.path, c.worker);
        murvane::test_fixture::write_box_stl(dir.path / "box.stl", {0, 0, 0}, {100, 100, 10});
        sa::SlicerAdapter adapter(dir.path);
        murvane::cancel::CancelFlag flag;
        sa::MeshSliceParameters p;
        p.cancel_event = &flag;
        std::atomic<double> cancel_at{0.0};
        const auto origin = std::chrono::steady_clock::now();
        auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin).count(); };
        std::thread canceller([&] {
            read_pid(dir.path / "pid");  // the worker runs
            cancel_at = seconds();
            flag.set();
            if (c.interface_cancel) adapter.cancel_current();
        });
        try {
            // Even a child that ends before the job sees the flag was ended by the cancel.
            adapter.slice_mesh({{.path = (dir.path / "box.stl").string()}}, p);
            ADD_FAILURE() << c.worker;
        } catch (const sa::OperationCancelled& e) {
            EXPECT_STREQ(e.what(), "Операция отменена");
        }
        const double took = seconds() - cancel_at;
        canceller.join();
        const pid_t pid = read_pid(dir.path / "pid");
        EXPECT_TRUE(process_gone(pid)) << c.worker;
        EXPECT_GE(took, c.min_s) << c.worker;
        EXPECT_LT(took, c.max_s) << c.worker;
    }

    ScratchDir dir;
    sa::SlicerAdapter adapter(dir.path);
    murvane::cancel::CancelFlag flag;
    flag.set();
    Reports reports;
    EXPECT_THROW(adapter.run({"/bin/sh", "-c", "touch started"}, reports.callback(), &flag), sa::OperationCancelled);
    // No later step was reached, so no child was started.
    EXPECT_EQ(reports.seen, (std::vector<Report>{{5, "Проверка параметров"}}));
    EXPECT_FALSE(fs::exists(dir.path / "started"));
}

TEST(SlicerAdapter, CancelAtAnyMomentOfASliceIsACancel) {
    // The interface's cancel (flag, then the child stopped) from another thread, the moment the
    // job's progress first reaches a stage. The worker holds at each of its stages until the
    // test lets it go on, so a stage is reached only when the case wants it.
    const std::string worker =
        "echo $$ > pid; dir=$(dirname \"$2\"); for v in 30 60; do "
        "printf '{\"value\": %d, \"label\": \"stage %d\", \"stamp\": %d}' $v $v $v > \"$dir/progress.json\"; "
        "while [ ! -e go$v ]; do sleep 0.01; done; done; printf '{\"ok\": true}' > \"$3\"";
    struct Case {
        int stage;  // the percent at which the cancel comes
        bool cancelled;
    };
    const Case cases[] = {
        {5, true},    // before the child starts
        {12, true},   // as it starts
        {30, true},   // the worker's first stage
        {60, true},   // its last stage
        {90, false},  // right after it ended on its own: the job's result stands
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        ScratchDir dir;
        write_fake_worker(dir.path, worker);
        murvane::test_fixture::write_box_stl(dir.path / "box.stl", {0, 0, 0}, {100, 100, 10});
        sa::SlicerAdapter adapter(dir.path);
        murvane::cancel::CancelFlag flag;
        std::atomic<bool> reached{false};
        sa::MeshSliceParameters p;
        p.cancel_event = &flag;
        p.progress_callback = [&](int value, const std::string&) {
            if (value >= c.stage) reached = true;
            else if (value >= 30) std::ofstream(dir.path / ("go" + std::to_string(value)));
        };
        std::thread canceller([&] {
            ASSERT_TRUE(wait_until([&] { return reached.load(); }));
            flag.set();
            adapter.cancel_current();
        });
        bool cancelled = false;
        try {
            const sa::CommandResult r = adapter.slice_mesh({{.path = (dir.path / "box.stl").string()}}, p);
            EXPECT_TRUE(r.ok) << r.stderr_text;
        } catch (const sa::OperationCancelled& e) {
            EXPECT_STREQ(e.what(), "Операция отменена");
            cancelled = true;
        }
        canceller.join();
        EXPECT_EQ(cancelled, c.cancelled);
        // A cancel as the child starts may stop its shell before it wrote its number.
        if (const auto pid = written_pid(dir.path / "pid")) {
            EXPECT_TRUE(process_gone(*pid));
        }
    }
}
