#include <algorithm>
#include <atomic>
#include <memory>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/digest.h"
#include "core/job_keys.h"
#include "core/postprocessor_runner.h"
#include "engine/slicer_adapter.h"
#include "tests/mesh_fixture.h"

namespace sa = murvane::slicer_adapter;
namespace fs = std::filesystem;
using murvane::json_io::Json;
using murvane::test_fixture::ScratchDir;
using murvane::test_fixture::read_text;
using Report = std::pair<int, std::string>;

namespace {

struct Reports {
    std::mutex lock;
    std::vector<Report> seen;
    murvane::cancel::ProgressCallback callback() {
        return [this](int value, const std::string& label) {
            std::lock_guard guard(lock);
            seen.emplace_back(value, label);
        };
    }
};

// A program root whose worker is a shell script (arguments: mode, request, result).
void write_fake_worker(const fs::path& root, const std::string& body) {
    const fs::path worker = root / sa::WORKER_EXECUTABLE;
    std::ofstream(worker) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(worker, fs::perms::owner_all);
}

// A program root whose worker is the built worker program.
void link_real_worker(const fs::path& root) { fs::create_symlink(MURVANE_WORKER_EXE, root / sa::WORKER_EXECUTABLE); }

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The fake worker's shell creates the file before it writes the number: wait for the whole line.
pid_t read_pid(const fs::path& file) {
    std::string text;
    for (int i = 0; i < 200; ++i) {
        if (fs::exists(file)) text = read_text(file);
        if (!text.empty() && text.back() == '\n') break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return static_cast<pid_t>(std::stol(text));
}

}  // namespace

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
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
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
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            cancel_at = seconds();
            flag.set();
            if (c.interface_cancel) adapter.cancel_current();
        });
        try {
            const sa::CommandResult r = adapter.slice_mesh({{.path = (dir.path / "box.stl").string()}}, p);
            // The child may end before the job sees the flag: an ordinary failure, told from a
            // cancel by the flag.
            EXPECT_TRUE(c.interface_cancel) << c.worker;
            EXPECT_FALSE(r.ok);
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
    EXPECT_EQ(reports.seen, (std::vector<Report>{{5, "Проверка параметров"}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(dir.path / "started"));
}

TEST(SlicerAdapter, SliceMeshThroughTheWorker) {
    ScratchDir dir;
    link_real_worker(dir.path);
    const fs::path model = dir.path / "модель.stl";
    murvane::test_fixture::write_box_stl(model, {0, 0, 0}, {1000, 1000, 100});
    sa::SlicerAdapter adapter(dir.path);
    sa::MeshSliceParameters p;
    p.machine = "all";
    p.layer_height = 20.0;
    p.bead_width = 50.0;
    Reports reports;
    p.progress_callback = reports.callback();
    const sa::CommandResult r = adapter.slice_mesh({{.path = model.string(), .kind = "stl"}}, p);
    ASSERT_TRUE(r.ok) << r.stderr_text;
    const fs::path out = adapter.session_root() / "generated" / "модель_mesh";
    EXPECT_EQ(r.output_dir, out);
    EXPECT_EQ(adapter.last_output_dir(), out);
    EXPECT_EQ(adapter.dxf(), model);
    const std::vector<std::string> lines = lines_of(r.stdout_text);
    const std::vector<std::string> head{"STL/OBJ mesh slicing complete", "Files: 1", "Source faces: 12", "Layers: 5",
                                        "Printed paths: 5", "Infill: disabled (contour walls only)",
                                        "Print sequence: by_layer", "Print length: 20000.0 mm",
                                        "Material volume: 20.000 l", "Execution mode: isolated process (UI responsive)"};
    ASSERT_GE(lines.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 10), head);
    const auto gcode = std::find(lines.begin(), lines.end(), "G-code:");
    ASSERT_NE(gcode, lines.end());
    EXPECT_EQ(*(gcode + 1), (out / "модель_zu1.gcode").string());
    EXPECT_EQ(lines.back(), "Operator report: " + (out / "модель_report.html").string());
    EXPECT_EQ(reports.seen.back(), (Report{100, "Нарезка завершена"}));

    // The request: one line, 60 keys ending with the progress file, the model path unescaped.
    const fs::path runs = adapter.session_root() / "mesh_slice_runs";
    const fs::path run = fs::directory_iterator(runs)->path();
    EXPECT_TRUE(run.filename().string().starts_with("run_"));
    const std::string text = read_text(run / "request.json");
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_NE(text.find("модель.stl"), std::string::npos);
    const Json request = Json::parse(text);
    EXPECT_EQ(request.size(), 60u);
    EXPECT_EQ(request.items().begin().key(), "specs");
    EXPECT_EQ((--request.end()).key(), "progress_path");
    EXPECT_EQ(request["progress_path"], (run / "progress.json").string());
    EXPECT_EQ(Json::parse(read_text(run / "progress.json"))["value"], 100);
}

TEST(SlicerAdapter, FailedSliceKeepsTheLastGoodOutput) {
    ScratchDir dir;
    link_real_worker(dir.path);
    const fs::path model = dir.path / "box.stl";
    murvane::test_fixture::write_box_stl(model, {0, 0, 0}, {1000, 1000, 40});
    sa::SlicerAdapter adapter(dir.path);
    sa::MeshSliceParameters p;
    p.machine = "zu1";
    const sa::CommandResult good = adapter.slice_mesh({{.path = model.string()}}, p);
    ASSERT_TRUE(good.ok) << good.stderr_text;
    const fs::path gcode = *good.output_dir / "box_zu1.gcode";
    const std::string before = read_text(gcode);

    p.layer_height = 0.0;  // refused by the worker
    const sa::CommandResult bad = adapter.slice_mesh({{.path = model.string()}}, p);
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.stderr_text.find("layer_height must be positive"), std::string::npos) << bad.stderr_text;
    EXPECT_EQ(read_text(gcode), before);
    EXPECT_EQ(adapter.last_output_dir(), good.output_dir);
    EXPECT_FALSE(fs::exists(adapter.session_root() / "generated.previous"));

    // A cancelled run keeps it as well; the next good run replaces it.
    murvane::cancel::CancelFlag flag;
    flag.set();
    p.layer_height = 20.0;
    p.cancel_event = &flag;
    EXPECT_THROW(adapter.slice_mesh({{.path = model.string()}}, p), sa::OperationCancelled);
    EXPECT_EQ(read_text(gcode), before);
    p.cancel_event = nullptr;
    const fs::path other = dir.path / "other.stl";
    murvane::test_fixture::write_box_stl(other, {0, 0, 0}, {500, 500, 40});
    ASSERT_TRUE(adapter.slice_mesh({{.path = other.string()}}, p).ok);
    EXPECT_FALSE(fs::exists(gcode));
    EXPECT_TRUE(fs::exists(adapter.session_root() / "generated" / "other_mesh" / "other_zu1.gcode"));
    EXPECT_FALSE(fs::exists(adapter.session_root() / "generated.previous"));
}

TEST(SlicerAdapter, TwoModelsWithAHoleWarnInTheSummaryAndTheReport) {
    // Two models go to the compact builder; the holed one lost its layers at 80 and 100 mm.
    ScratchDir dir;
    link_real_worker(dir.path);
    murvane::test_fixture::write_holed_box_stl(dir.path / "holed.stl", {0, 0, 0}, {1000, 1000, 100}, 60);
    murvane::test_fixture::write_box_stl(dir.path / "whole.stl", {2000, 0, 0}, {2500, 500, 100});
    murvane::test_fixture::write_box_stl(dir.path / "other.stl", {0, 0, 0}, {500, 500, 100});
    sa::SlicerAdapter adapter(dir.path);
    sa::MeshSliceParameters p;
    p.layer_height = 20.0;
    p.bead_width = 50.0;
    const auto report_of = [](const std::vector<std::string>& lines) {
        const std::string label = "Operator report: ";
        const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(label); });
        return line == lines.end() ? std::string() : read_text(line->substr(label.size()));
    };

    const sa::CommandResult holed = adapter.slice_mesh(
        {{.path = (dir.path / "holed.stl").string()}, {.path = (dir.path / "whole.stl").string()}}, p);
    ASSERT_TRUE(holed.ok) << holed.stderr_text;
    const std::vector<std::string> lines = lines_of(holed.stdout_text);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "WARNING: no printable contour although the mesh crosses these layers (check the model for "
                        "holes), Z: 80.000, 100.000 mm"),
              lines.end());
    const std::string html = report_of(lines);
    EXPECT_NE(html.find("<h2>Предупреждения</h2><ul><li>Слои без печатного контура, хотя сетка пересекает их "
                        "плоскость (проверьте целостность модели), Z: 80.000, 100.000 мм.</li></ul>"),
              std::string::npos);

    const sa::CommandResult sound = adapter.slice_mesh(
        {{.path = (dir.path / "other.stl").string()}, {.path = (dir.path / "whole.stl").string()}}, p);
    ASSERT_TRUE(sound.ok) << sound.stderr_text;
    EXPECT_EQ(sound.stdout_text.find("WARNING"), std::string::npos);
    const std::string clean = report_of(lines_of(sound.stdout_text));
    ASSERT_FALSE(clean.empty());
    EXPECT_EQ(clean.find("<h2>Предупреждения</h2>"), std::string::npos);
}

TEST(SlicerAdapter, PostprocessorStep) {
    ScratchDir dir;
    link_real_worker(dir.path);
    murvane::test_fixture::write_box_stl(dir.path / "box.stl", {0, 0, 0}, {1000, 1000, 40});
    const fs::path script = dir.path / "mark.py";
    std::ofstream(script) << "import sys\n"
                             "p = sys.argv[1]\n"
                             "open(p, 'a').write('; marked\\n')\n"
                             "print('marked', p.rsplit('/', 1)[-1])\n";
    sa::SlicerAdapter adapter(dir.path);
    sa::MeshSliceParameters p;
    p.machine = "zu1";
    p.postprocess_script = script.string();

    // A script without the digest the operator trusted never runs, and nothing is sliced.
    try {
        adapter.slice_mesh({{.path = (dir.path / "box.stl").string()}}, p);
        ADD_FAILURE() << "an unpinned script must be refused";
    } catch (const murvane::errors::RuntimeError& e) {
        EXPECT_STREQ(e.what(), murvane::postprocessor_runner::DIGEST_MISMATCH_MESSAGE);
    }
    EXPECT_FALSE(fs::exists(adapter.session_root() / "generated"));

    p.postprocess_sha256 = murvane::digest::file_sha256(script);
    const sa::CommandResult r = adapter.slice_mesh({{.path = (dir.path / "box.stl").string()}}, p);
    ASSERT_TRUE(r.ok) << r.stderr_text;
    const std::vector<std::string> lines = lines_of(r.stdout_text);
    ASSERT_GE(lines.size(), 2u);
    const std::string& summary = lines[lines.size() - 2];
    EXPECT_TRUE(summary.starts_with("Postprocessor: mark.py -> box_zu1.gcode | sha256=" + p.postprocess_sha256->substr(0, 12) +
                                    "\u2026 | lines "))
        << summary;
    EXPECT_NE(summary.find(" | journal="), std::string::npos);
    EXPECT_EQ(summary.find('/'), std::string::npos);  // file names only
    EXPECT_EQ(lines.back(), "marked box_zu1.gcode");
    EXPECT_TRUE(read_text(*r.output_dir / "box_zu1.gcode").ends_with("; marked\n"));

    sa::CommandResult record;
    EXPECT_THROW(adapter.run_postprocessor_script(dir.path / "missing.py", *r.output_dir, "zu1", record),
                 murvane::errors::FileNotFoundError);
    EXPECT_THROW(adapter.run_postprocessor_script(script, dir.path, "zu1", record), murvane::errors::FileNotFoundError);
}

TEST(SlicerAdapter, WorkerOutcomes) {
    struct Case {
        std::string worker;
        bool ok;
        int returncode;
        std::string err;
    };
    const Case cases[] = {
        {"exit 3", false, 3, "Mesh slicer process failed"},
        {"echo out; exit 1", false, 1, "out\n"},
        {"echo trace >&2; exit 1", false, 1, "trace\n"},
        {"exit 0", false, 1, "Mesh slicer did not create result.json"},
        {"printf '{\"ok\": false, \"error\": \"boom\", \"traceback\": \"\"}' > \"$3\"", false, 1, "boom"},
        {"printf '{\"ok\": false}' > \"$3\"", false, 1, "Mesh slicing failed"},
        {"printf '{\"ok\": true}' > \"$3\"; echo note >&2", true, 0, "note\n"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        write_fake_worker(dir.path, c.worker);
        sa::SlicerAdapter adapter(dir.path);
        const sa::CommandResult r = adapter.slice_mesh({{.path = "/models/wall.part.stl"}});
        EXPECT_EQ(r.ok, c.ok) << c.worker;
        EXPECT_EQ(r.returncode, c.returncode) << c.worker;
        EXPECT_EQ(r.stderr_text, c.err) << c.worker;
        EXPECT_EQ(r.command.at(1), "mesh_slice");
        EXPECT_EQ(r.output_dir.has_value(), c.ok);
        // A failed run leaves the output as it was before it: here, none.
        if (c.ok) EXPECT_EQ(adapter.last_output_dir(), adapter.session_root() / "generated" / "wall.part_mesh");
        else EXPECT_FALSE(adapter.last_output_dir().has_value());
        if (c.ok) {
            EXPECT_EQ(r.stdout_text,
                      "STL/OBJ mesh slicing complete\nFiles: 1\nSource faces: 0\nLayers: 0\nPrinted paths: 0\n"
                      "Infill: disabled (contour walls only)\nPrint sequence: by_layer\nPrint length: 0.0 mm\n"
                      "Material volume: 0.000 l\nExecution mode: isolated process (UI responsive)\nG-code:");
        } else {
            EXPECT_FALSE(adapter.dxf().has_value());
        }
    }
    ScratchDir dir;
    write_fake_worker(dir.path, "exit 0");
    sa::SlicerAdapter adapter(dir.path);
    try {
        adapter.slice_mesh({});
        ADD_FAILURE();
    } catch (const murvane::errors::ValueError& e) {
        EXPECT_STREQ(e.what(), "No mesh files for slicing");
    }
    EXPECT_TRUE(fs::is_empty(adapter.session_root()));
    EXPECT_EQ(sa::detail::output_stem({{.path = "a.stl"}, {.path = "b.stl"}}), "visible_mesh_models");
}

TEST(SlicerAdapter, RequestValues) {
    auto request = [](const std::function<void(sa::MeshSliceParameters&)>& change) {
        sa::MeshSliceParameters p;
        change(p);
        return sa::detail::build_mesh_slice_request({{.path = "m.stl"}}, p, "/o", "m", "/cache");
    };
    struct Case {
        std::function<void(sa::MeshSliceParameters&)> change;
        const char* key;
        Json expected;
    };
    using P = sa::MeshSliceParameters;
    const Case cases[] = {
        {[](P& p) { p.print_feedrate = 6000; }, "travel_feedrate", 6000.0},
        {[](P&) {}, "travel_feedrate", 7500.0},
        {[](P&) {}, "print_feedrate", 7500.0},
        {[](P& p) { p.nozzle_diameter = 35; }, "nozzle_width_mm", 35.0},
        {[](P& p) { p.nozzle_width_mm = -2; }, "nozzle_width_mm", 0.0},
        {[](P& p) { p.wall_direction = "Outside"; }, "wall_direction", "inside"},
        {[](P& p) { p.print_sequence_mode = " islands"; }, "print_sequence_mode", "by_layer"},
        {[](P& p) { p.path_direction_mode = "zigzag"; }, "path_direction_mode", "optimized"},
        {[](P& p) { p.extrusion_axis = " e "; }, "extrusion_axis", "E"},
        {[](P& p) { p.extrusion_axis = "x"; }, "extrusion_axis", "A"},
        {[](P& p) { p.extrusion_axis = ""; }, "extrusion_axis", "A"},
        {[](P& p) { p.wall_overlap_percent = 45; }, "wall_overlap_percent", 30.0},
        {[](P& p) { p.wall_overlap_percent = -5; }, "wall_overlap_percent", 0.0},
        {[](P& p) { p.min_segment_length_mm = 3; }, "min_segment_length_mm", 2.0},
        {[](P& p) { p.minimum_corner_speed_percent = 2; }, "minimum_corner_speed_percent", 5.0},
        {[](P& p) { p.maximum_feedrate_step_percent = 0; }, "maximum_feedrate_step_percent", 1.0},
        {[](P& p) { p.maximum_feedrate_step_percent = 150; }, "maximum_feedrate_step_percent", 100.0},
        {[](P& p) { p.minimum_support_ratio = 1.5; }, "minimum_support_ratio", 1.0},
        {[](P& p) { p.infill_density = 40; }, "infill_density", 0.0},
        {[](P& p) { p.volume_per_e_mm3 = 0; }, "volume_per_e_mm3", 1e-12},
        {[](P& p) { p.wall_count = 0; }, "wall_count", 1},
        {[](P& p) { p.first_layer_height = 0; }, "first_layer_height", 0.001},
        {[](P& p) { p.workspace_x = 3000; p.workspace_z = 900; }, "clip_bounds", nullptr},
        {[](P& p) { p.workspace_x = 3000; p.workspace_z = 900; }, "clip_z_bounds", Json::array({0.0, 900.0})},
        {[](P& p) { p.clip_to_workspace = false; p.workspace_x = p.workspace_y = p.workspace_z = 900; }, "clip_z_bounds", nullptr},
        {[](P& p) { p.clip_to_workspace = false; p.workspace_z = 900; }, "workspace_z_mm", 900.0},
        {[](P& p) { p.workspace_origin = "center"; p.workspace_x = 3000; p.workspace_y = 2500; }, "clip_bounds",
         Json::array({-1500.0, 1500.0, -1250.0, 1250.0})},
        {[](P& p) { p.workspace_x = 3000; p.workspace_y = 2500; }, "clip_bounds", Json::array({0.0, 3000.0, 0.0, 2500.0})},
        {[](P& p) { p.model_order = std::vector<Json>{3, "a.stl"}; }, "model_order", Json::array({"3", "a.stl"})},
        {[](P& p) { p.island_sequence_order = Json::array({{{"center", {1, 2}}}, 5}); }, "island_sequence_order",
         Json::array({{{"center", {1, 2}}}})},
        {[](P&) {}, "layers", nullptr},
        {[](P&) {}, "mesh_cache_dir", "/cache"},
    };
    for (const Case& c : cases) {
        const Json r = request(c.change);
        EXPECT_EQ(r.at(c.key), c.expected) << c.key;
        EXPECT_EQ(r.at(c.key).type(), c.expected.type()) << c.key;
    }
    EXPECT_EQ(request([](P&) {}).size(), 59u);
}

TEST(SlicerAdapter, RunSummaryLines) {
    const Json stats = Json::parse(R"({
        "source_faces": 12, "layers": 5, "printed_paths": 7, "sequence_mode": "islands",
        "print_length_mm": 1234.56, "volume_l": 0.12345,
        "mesh_settings": {"adaptive_layer_enabled": true, "physical_layer_heights_mm": [12.5, 20, 7.25],
                          "tapered_additional_wall_paths": 3},
        "wall_coverage": {"analyzed_layers": 5, "coverage_ratio": 0.987, "excess_area_mm2": 12.34,
                          "bead_overlap_area_mm2": 1.25, "topology_safe": false},
        "narrow_regions": {"medial_paths": 2, "minimum_actual_width_mm": 4, "maximum_actual_width_mm": 6.5,
                           "branched_paths": 1, "junctions": 3},
        "path_planning": {"planned_layers": 5, "separated_seams": 2.9, "safe_lift_transitions": 4},
        "layer_timing": {"minimum_layer_time_s": 30, "paused_layers": 2, "total_dwell_time_s": 12.25},
        "motion_control": {"adjusted_print_moves": 8, "minimum_feedrate_mm_min": 4500.4},
        "safety": {"minimum_support_ratio": 0.8734, "warnings": ["первое", "второе"]},
        "operator_report": {"html": "/o/r.html"}})");
    const std::string summary = sa::detail::mesh_slice_summary(2, Json::array({"/o/a_zu1.gcode"}), stats);
    EXPECT_EQ(summary,
              "STL/OBJ mesh slicing complete\nFiles: 2\nSource faces: 12\nLayers: 5\nPrinted paths: 7\n"
              "Infill: disabled (contour walls only)\nPrint sequence: islands\nPrint length: 1234.6 mm\n"
              "Material volume: 0.123 l\nExecution mode: isolated process (UI responsive)\n"
              "Adaptive layers: enabled (7.250\u201320.000 mm)\n"
              "Wall coverage: 98.7%\nExcess bead area: 12.3 mm²\nBead overlap area: 1.2 mm²\n"
              "Wall topology: requires attention\n"
              "Smooth-flow secondary walls: 3\n"
              "Narrow-region medial paths: 2\nVariable bead width: 4.00\u20136.50 mm\n"
              "Branched medial paths: 1; junctions: 3\n"
              "Path direction: optimized; separated seams: 2; safe travel lifts: 4\n"
              "Minimum layer time: 30.0 s; paused layers: 2; total dwell: 12.2 s\n"
              "Corner speed control: 8 moves; minimum feed: 4500 mm/min\n"
              "Safety check: passed; minimum previous-layer overlap: 87.3%\n"
              "Safety warning: первое\nSafety warning: второе\n"
              "G-code:\n/o/a_zu1.gcode\nOperator report: /o/r.html");
    const Json no_heights = {{"mesh_settings", {{"adaptive_layer_enabled", true}, {"physical_layer_heights_mm", Json::array()}}}};
    EXPECT_EQ(sa::detail::mesh_slice_summary(1, Json::array(), no_heights).find("Adaptive"), std::string::npos);
    // Layers the mesh could not give and unreadable faces are named right after the counts.
    const Json holed = {{"printed_paths", 4}, {"dropped_faces", 3}, {"missing_layer_heights_mm", {80.0, 100.0}}};
    EXPECT_NE(sa::detail::mesh_slice_summary(1, Json::array(), holed)
                  .find("Printed paths: 4\nUnreadable faces dropped: 3\nWARNING: no printable contour although the "
                        "mesh crosses these layers (check the model for holes), Z: 80.000, 100.000 mm\n"),
              std::string::npos);
}

TEST(SlicerAdapter, RealWorkerWritesEveryKeyTheSummaryReads) {
    // The summary reads leniently (a missing key reads as 0), so a renamed key must fail here, for
    // one model (the full-mesh builder) and for two (the compact builder).
    ScratchDir dir;
    murvane::test_fixture::write_box_stl(dir.path / "box.stl", {0, 0, 0}, {1000, 1000, 100});
    murvane::test_fixture::write_box_stl(dir.path / "second.stl", {2000, 0, 0}, {2500, 500, 100});
    const std::vector<std::vector<murvane::mesh_spec::MeshSpec>> jobs = {
        {{.path = (dir.path / "box.stl").string()}},
        {{.path = (dir.path / "box.stl").string()}, {.path = (dir.path / "second.stl").string()}},
    };
    for (std::size_t job = 0; job < jobs.size(); ++job) {
        const fs::path request_path = dir.path / ("request" + std::to_string(job) + ".json");
        const fs::path result_path = dir.path / ("result" + std::to_string(job) + ".json");
        std::ofstream(request_path) << sa::detail::build_mesh_slice_request(jobs[job], {}, dir.path / "out", "box",
                                                                             dir.path / "cache")
                                           .dump();
        const std::string command = std::string("'") + MURVANE_WORKER_EXE + "' mesh_slice '" + request_path.string() +
                                    "' '" + result_path.string() + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << jobs[job].size() << " models";
        const Json result = Json::parse(read_text(result_path));
        ASSERT_EQ(result.at("ok"), true) << result.dump();
        const Json& stats = result.at("stats");
        for (const murvane::job_keys::KeyPath& path : murvane::job_keys::summary_keys()) {
            const Json* map = &stats;
            if (path.map != nullptr) {
                ASSERT_TRUE(stats.contains(path.map) && stats.at(path.map).is_object()) << path.map;
                map = &stats.at(path.map);
            }
            EXPECT_TRUE(map->contains(path.key))
                << jobs[job].size() << " models: " << (path.map ? path.map : "") << "/" << path.key;
        }
    }
}
