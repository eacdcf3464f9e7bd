/*
 * Has the adapter prepare mesh previews in the worker and checks the batch of preview files, the
 * progress reports and the rule for a second try. prepare_mesh_previews writes a request into a
 * run folder, starts the worker and returns the paths from its result; loading those files is a
 * separate step. A worker that exits with an error is started once more with rebuild_cache set,
 * whereas a bad or absent result, an absent worker or a cancel ends the job at once. The scripted
 * workers leave one line per start in the scratch folder, and the tests count these lines to tell
 * one try from two.
 */
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/mesh_preview_cache.h"
#include "engine/slicer_adapter.h"
#include "tests/engine/slicer_adapter_fixture.h"
#include "tests/mesh_fixture.h"

namespace sa = murvane::slicer_adapter;
namespace mp = murvane::mesh_preview_cache;
namespace fs = std::filesystem;
using murvane::json_io::Json;
using murvane::test_fixture::ScratchDir;
using murvane::test_fixture::read_text;

namespace {

// A program root whose worker is a shell script ($1 mode, $2 request, $3 result); each start
// appends a line to "starts" in the root.
void write_fake_worker(const fs::path& root, const std::string& body) {
    const fs::path worker = root / sa::WORKER_EXECUTABLE;
    // The line is added before the body runs, so a worker that exits at once or replaces itself
    // with another program is still counted. The stream closes at the end of this statement, and
    // the script must be closed before it is started, because Linux refuses to execute a file that
    // is open for writing.
    std::ofstream(worker) << "#!/bin/sh\necho \"$1\" >> '" << (root / "starts").string() << "'\n" << body << "\n";
    fs::permissions(worker, fs::perms::owner_all);
}

// Counts line ends, so a line that is still being written does not count as a start. The file
// appears with the first start, and a caller that may come earlier has to check for it first.
int starts(const fs::path& root) {
    const std::string text = read_text(root / "starts");
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// A job that throws nothing gives "no error", which matches none of the expected messages, so a
// missing failure shows up as a plain difference in text.
std::string message_of(const std::function<void()>& job) {
    try {
        job();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace

TEST(SlicerAdapterPreview, TwoModelsThroughTheWorker) {
    ScratchDir dir;
    fs::create_symlink(MURVANE_WORKER_EXE, dir.path / sa::WORKER_EXECUTABLE);
    murvane::test_fixture::write_box_stl(dir.path / "a.stl", {0, 0, 0}, {10, 10, 10});
    murvane::test_fixture::write_box_stl(dir.path / "b.stl", {0, 0, 0}, {5, 5, 5});
    sa::SlicerAdapter adapter(dir.path);
    std::vector<std::pair<int, std::string>> reports;
    const sa::PreparedPreviewBatch batch = adapter.prepare_mesh_previews(
        {(dir.path / "a.stl").string(), (dir.path / "b.stl").string()}, dir.path / "cache", 180000,
        [&](int value, const std::string& label) { reports.emplace_back(value, label); });
    ASSERT_EQ(batch.result_files.size(), 2u);
    // The files are numbered from zero in the order of the models, and they lie together in one
    // run folder under mesh_preview_runs.
    EXPECT_EQ(fs::path(batch.result_files[0]).filename(), "preview_0000.meshpreview");
    EXPECT_EQ(fs::path(batch.result_files[1]).filename(), "preview_0001.meshpreview");
    EXPECT_EQ(fs::path(batch.result_files[0]).parent_path().parent_path().filename(), "mesh_preview_runs");
    EXPECT_EQ(batch.paths, (std::vector<std::string>{(dir.path / "a.stl").string(), (dir.path / "b.stl").string()}));
    EXPECT_EQ(batch.cache_dir, (dir.path / "cache").string());
    EXPECT_EQ(batch.target_faces, 180000);
    std::vector<fs::path> files(batch.result_files.begin(), batch.result_files.end());
    const auto previews = mp::load_prepared_previews(files);
    // The second preview has the 5 mm box's bounds, which shows that the files keep the order of
    // the paths they were asked for.
    EXPECT_EQ(previews[1].bounds, (mp::Bounds{0, 0, 0, 5, 5, 5}));
    // An import's steps are named after what it does, never after slicing.
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports[1], (std::pair<int, std::string>{12, "Запуск построения предпросмотра"}));
    EXPECT_EQ(reports[reports.size() - 2].second, "Чтение предпросмотра моделей");
    EXPECT_EQ(reports.back(), (std::pair<int, std::string>{100, "Предпросмотр моделей построен"}));
    const Json request = Json::parse(read_text(fs::path(batch.result_files[0]).parent_path() / "request.json"));
    // The first try may use the cache. The value turns true for the second try, as the next test
    // shows.
    EXPECT_EQ(request["rebuild_cache"], false);
    EXPECT_EQ(request["progress_path"], (fs::path(batch.result_files[0]).parent_path() / "progress.json").string());
}

TEST(SlicerAdapterPreview, RetryAndFailures) {
    // Fails unless the request asks for a rebuild, so it succeeds on the second start alone. The
    // search is for the literal text with one space after the colon and therefore depends on how
    // the request is laid out.
    const std::string succeed_on_rebuild =
        "if grep -q '\"rebuild_cache\": true' \"$2\"; then\n"
        "  echo '{\"ok\": true, \"paths\": [\"n.stl\"], \"result_files\": [\"p0\"]}' > \"$3\"; exit 0\n"
        "fi\necho first run failed >&2; exit 1";
    {
        ScratchDir dir;
        write_fake_worker(dir.path, succeed_on_rebuild);
        sa::SlicerAdapter adapter(dir.path);
        // A target of 0 faces is raised to 1. The paths in the batch are the ones the worker
        // reported, n.stl here, not the m.stl that was asked for.
        const auto batch = adapter.prepare_mesh_previews({"m.stl"}, dir.path / "c", 0);
        EXPECT_EQ(starts(dir.path), 2);
        EXPECT_EQ(batch.paths, (std::vector<std::string>{"n.stl"}));
        EXPECT_EQ(batch.result_files, (std::vector<std::string>{"p0"}));
        EXPECT_EQ(batch.target_faces, 1);
    }
    struct Case {
        std::string worker;
        std::string message;
        int starts;
    };
    // The three exits with an error are started twice and report stderr, then stdout, then a
    // general text. After an exit of 0 there is one start, whatever the result says. A traceback
    // is preferred to the error text, and a result without ok counts as failed.
    const std::vector<Case> cases = {
        {"exit 1", "Mesh preview worker failed", 2},
        {"echo out; exit 3", "out\n", 2},
        {"echo err >&2; exit 3", "err\n", 2},
        {"exit 0", "Mesh preview worker did not create result.json", 1},
        {"echo '{\"ok\": false, \"error\": \"e\", \"traceback\": \"t\"}' > \"$3\"", "t", 1},
        {"echo '{\"ok\": false, \"error\": \"e\"}' > \"$3\"", "e", 1},
        {"echo '{\"paths\": []}' > \"$3\"", "Mesh preview failed", 1},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        write_fake_worker(dir.path, c.worker);
        sa::SlicerAdapter adapter(dir.path);
        EXPECT_EQ(message_of([&] { adapter.prepare_mesh_previews({"m.stl"}, dir.path / "c"); }), c.message) << c.worker;
        EXPECT_EQ(starts(dir.path), c.starts) << c.worker;
    }
    {
        // A result without paths or result files: the caller's paths, no files.
        ScratchDir dir;
        write_fake_worker(dir.path, "echo '{\"ok\": true}' > \"$3\"");
        sa::SlicerAdapter adapter(dir.path);
        // The fraction of the face target is dropped, so 12.7 gives 12, and the caller's path
        // comes back exactly as written, with its "./" left in.
        const auto batch = adapter.prepare_mesh_previews({"x/./m.stl"}, dir.path / "c", 12.7);
        EXPECT_EQ(batch.paths, (std::vector<std::string>{"x/./m.stl"}));
        EXPECT_TRUE(batch.result_files.empty());
        EXPECT_EQ(batch.target_faces, 12);
    }
    {
        // A missing worker fails at once, without a retry.
        ScratchDir dir;
        sa::SlicerAdapter adapter(dir.path);
        EXPECT_THROW(adapter.prepare_mesh_previews({"m.stl"}, dir.path / "c"), murvane::errors::FileNotFoundError);
    }
}

TEST(SlicerAdapterPreview, CancelEndsTheJobWithoutRetry) {
    ScratchDir dir;
    // exec puts sleep in the shell's own process. Otherwise ending the shell could leave the sleep
    // running for its full 30 seconds.
    write_fake_worker(dir.path, "exec sleep 30");
    sa::SlicerAdapter adapter(dir.path);
    murvane::cancel::CancelFlag flag;
    std::thread canceller([&] {
        // Cancelled while the child runs: once it has written its whole line, not just opened the file.
        EXPECT_TRUE(murvane::test_fixture::wait_until([&] { return fs::exists(dir.path / "starts") && starts(dir.path) == 1; }));
        flag.set();
        adapter.cancel_current();
    });
    EXPECT_THROW(adapter.prepare_mesh_previews({"m.stl"}, dir.path / "c", 180000, {}, &flag), sa::OperationCancelled);
    // The thread uses the flag, the adapter and the folder by reference, so it has to end before
    // they go out of scope.
    canceller.join();
    // A worker that simply failed would have been started a second time. One start shows that the
    // cancel was not taken for such a failure.
    EXPECT_EQ(starts(dir.path), 1);
}
