/*
 * Runs the built worker program in its mesh_preview mode through a shell and checks what it leaves
 * on disk: the result file, the prepared previews, the cache and the progress file. A PreviewRun
 * holds the paths of one scratch folder; base() makes a valid request, a test alters it, and go()
 * writes it and waits for the worker. The result is then parsed and the previews are loaded, which
 * removes their files, so a second load needs another run first. Two tests skip the process and
 * call the progress and path functions directly.
 */
#include <cstdlib>
#include <cstring>
#include <limits>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "core/json_io.h"
#include "core/mesh_preview_cache.h"
#include "core/worker_exchange.h"
#include "scripts/mesh_preview_worker.h"
#include "tests/mesh_fixture.h"

namespace mp = murvane::mesh_preview_cache;
namespace fs = std::filesystem;
using murvane::json_io::Json;
using murvane::test_fixture::ScratchDir;
using murvane::test_fixture::read_text;
using murvane::test_fixture::write_box_stl;

namespace {

// The code stays -1 when the process did not end through a normal exit, for example when a signal
// ended it, so it cannot pass for a worker's own exit code.
struct WorkerRun {
    int code = -1;
    std::string err;
};

// file_blocks: a file size limit in 512-byte blocks, so that writes past it fail as on a full disk.
WorkerRun run_preview(const fs::path& request, const fs::path& result, const fs::path& err_file,
                      std::optional<int> file_blocks = std::nullopt) {
    // Ignoring XFSZ survives the exec below, so a write past the limit returns an error to the
    // worker instead of killing it. Both settings must come before the exec. A limit of 4 means 4
    // * 512 = 2048 bytes for each file written, the captured standard error included.
    const std::string limit = file_blocks ? "trap '' XFSZ; ulimit -f " + std::to_string(*file_blocks) + "; " : "";
    // With exec the worker takes the place of the shell, so the status read below is the worker's
    // own, also when a signal ends it. The quotes keep a path with spaces in one argument.
    const std::string cmd = limit + "exec '" + MURVANE_WORKER_EXE + "' mesh_preview '" + request.string() + "' '" +
                            result.string() + "' 2>'" + err_file.string() + "' 1>/dev/null";
    const int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(err_file)};
}

// Request, result and progress lie in the run folder, where the worker also puts its preview
// files; the models and the cache lie outside it. The cache folder is only named here, not
// created, so the first run starts without one. Later runs on the same object share that cache and
// overwrite the same result file.
struct PreviewRun {
    ScratchDir dir;
    fs::path run_dir, cache, request, result, progress;
    PreviewRun() {
        run_dir = dir.path / "run";
        fs::create_directories(run_dir);
        cache = dir.path / "cache";
        request = run_dir / "request.json";
        result = run_dir / "result.json";
        progress = run_dir / "progress.json";
    }
    // The paths are a JSON array; a braced list of texts becomes one, also with a single path in
    // it.
    Json base(const Json& paths) const {
        return Json{{"paths", paths}, {"cache_dir", cache.string()}, {"target_faces", 180000},
                    {"progress_path", progress.string()}, {"rebuild_cache", false}};
    }
    WorkerRun go(const Json& request_json, std::optional<int> file_blocks = std::nullopt) const {
        // The unnamed stream closes at the end of this statement, so the whole request is on disk
        // before the worker opens it.
        std::ofstream(request) << request_json.dump();
        return run_preview(request, result, dir.path / "err.txt", file_blocks);
    }
};

// A pyramid on a square base: four triangles and one four-cornered face. The base counts as two
// triangles, which gives the 6 source faces expected of it.
void write_obj(const fs::path& path) {
    std::ofstream(path) << "v 0 0 0\nv 10 0 0\nv 10 10 0\nv 0 10 0\nv 5 5 8\n"
                           "f 1 2 5\nf 2 3 5\nf 3 4 5\nf 4 1 5\nf 1 4 3 2\n";
}

}  // namespace

// The three runs build on each other: the first fills the cache, the second reads from it, and the
// third has to ignore it. Changing their order changes the expected cache_hit values.
TEST(MeshPreviewWorker, TwoModelsBecomePreparedPreviews) {
    PreviewRun run;
    write_box_stl(run.dir.path / "box.stl", {0, 0, 0}, {10, 10, 10});
    write_obj(run.dir.path / "pyramid.obj");
    // The doubled slash and the "." step are there to be cleaned: the result must name the plain
    // path of the same file.
    const std::string slashed = run.dir.path.string() + "//./pyramid.obj";
    const WorkerRun w = run.go(run.base({(run.dir.path / "box.stl").string(), slashed}));
    ASSERT_EQ(w.code, 0) << w.err;
    const Json result = Json::parse(read_text(run.result));
    EXPECT_EQ(result["ok"], true);
    const std::string preview0 = (run.run_dir / "preview_0000.meshpreview").string();
    const std::string preview1 = (run.run_dir / "preview_0001.meshpreview").string();
    // Preview files are numbered by the place of the model in the request, with four digits from
    // 0000.
    EXPECT_EQ(result["result_files"], Json::array({preview0, preview1}));
    EXPECT_EQ(result["paths"][1], (run.dir.path / "pyramid.obj").string());
    EXPECT_EQ(read_text(run.result).find('\n'), std::string::npos);

    // The last progress write: model 2 of 2 at its 100, clamped to 94.
    const Json progress = Json::parse(read_text(run.progress));
    EXPECT_EQ(progress["value"], 94);
    EXPECT_EQ(progress["label"], "pyramid.obj: Preview модели готов");
    // The preview job stamps its progress with a whole number, while the slice job writes a
    // fraction.
    EXPECT_TRUE(progress["stamp"].is_number_integer());

    const auto previews = mp::load_prepared_previews({preview0, preview1});
    ASSERT_EQ(previews.size(), 2u);
    EXPECT_EQ(previews[0].kind, "stl");
    // Six sides of two triangles each make 12, far below the target of 180000, so nothing is
    // reduced.
    EXPECT_EQ(previews[0].preview_faces, 12);
    EXPECT_EQ(previews[1].kind, "obj");
    EXPECT_EQ(previews[1].source_faces, 6);
    // Each face has three corners and each corner normal three components, so 9 numbers a face.
    EXPECT_EQ(previews[1].corner_normals.size(), 9 * previews[1].faces.size());
    // Loading takes the prepared file away. Each later load of this path therefore reads what a
    // new run wrote, not a leftover of the first.
    EXPECT_FALSE(fs::exists(preview0));

    // The second run finds both in the cache.
    ASSERT_EQ(run.go(run.base({(run.dir.path / "box.stl").string()})).code, 0);
    EXPECT_TRUE(mp::load_prepared_previews({preview0})[0].cache_hit);

    // A rebuild deletes the cache files (and their leftovers) only.
    std::ofstream(run.cache / "keep.txt") << "x";
    // This name carries the ending of an unfinished cache entry, which the rebuild sweeps up too;
    // keep.txt does not match and has to survive.
    std::ofstream(run.cache / "old.meshpreview.gz.tmp") << "x";
    ASSERT_EQ(run.go([&] {
                  Json r = run.base({(run.dir.path / "box.stl").string()});
                  r["rebuild_cache"] = true;
                  return r;
              }())
                  .code,
              0);
    EXPECT_FALSE(mp::load_prepared_previews({preview0})[0].cache_hit);
    EXPECT_TRUE(fs::exists(run.cache / "keep.txt"));
    EXPECT_FALSE(fs::exists(run.cache / "old.meshpreview.gz.tmp"));
}

// Each case has its own PreviewRun, so neither a result nor a cache entry of one case can satisfy
// another.
TEST(MeshPreviewWorker, RequestValuesAndFailures) {
    {
        // No models: no progress, an empty success.
        PreviewRun run;
        ASSERT_EQ(run.go(run.base(Json::array())).code, 0);
        // Compared as raw text, which also fixes the key order and the spacing of the result.
        EXPECT_EQ(read_text(run.result), R"({"ok": true, "paths": [], "result_files": []})");
        EXPECT_FALSE(fs::exists(run.progress));
    }
    // The face target is truncated and raised to 1; the cache key shows the one used.
    for (const auto& [given, used] : std::vector<std::pair<Json, std::int64_t>>{{0, 1}, {-5, 1}, {12.7, 12}}) {
        PreviewRun run;
        write_box_stl(run.dir.path / "box.stl", {0, 0, 0}, {1, 1, 1});
        Json request = run.base({(run.dir.path / "box.stl").string()});
        request["target_faces"] = given;
        ASSERT_EQ(run.go(request).code, 0);
        const auto preview = mp::load_prepared_previews({run.run_dir / "preview_0000.meshpreview"});
        // The entry's file name is the key of model and target. A request of 12.7 must give the
        // name computed for 12; a key made from the raw value would give another name for the same
        // preview.
        EXPECT_EQ(fs::path(preview[0].cache_path).filename().string(),
                  mp::detail::cache_key(run.dir.path / "box.stl", used) + ".meshpreview.gz");
    }
    // Both keys are required even when there is no model to prepare. The empty list leaves the
    // missing key as the cause of the failure.
    for (const char* key : {"cache_dir", "progress_path"}) {
        PreviewRun run;
        Json request = run.base(Json::array());
        request.erase(key);
        const WorkerRun w = run.go(request);
        EXPECT_EQ(w.code, 1);
        const Json result = Json::parse(read_text(run.result));
        EXPECT_EQ(result["ok"], false);
        // The result holds just the quoted key, such as 'cache_dir'; the "KeyError: " kind stands
        // only in standard error.
        EXPECT_EQ(result["error"], std::string("'") + key + "'");
        EXPECT_NE(w.err.find("KeyError: '" + std::string(key) + "'"), std::string::npos) << w.err;
    }
    {
        // The second of three models fails: the first preview stays, the result lists none.
        PreviewRun run;
        write_box_stl(run.dir.path / "a.stl", {0, 0, 0}, {1, 1, 1});
        std::ofstream(run.dir.path / "b.stl") << "not a mesh";
        write_box_stl(run.dir.path / "c.stl", {0, 0, 0}, {1, 1, 1});
        const WorkerRun w = run.go(run.base({(run.dir.path / "a.stl").string(), (run.dir.path / "b.stl").string(),
                                             (run.dir.path / "c.stl").string()}));
        EXPECT_EQ(w.code, 1);
        const Json result = Json::parse(read_text(run.result));
        EXPECT_EQ(result["error"], "STL не содержит читаемых треугольников");
        EXPECT_FALSE(result.contains("result_files"));
        // The finished first file stays on disk although the result does not name it, so a reader
        // has to go by the result, not by the files present.
        EXPECT_TRUE(fs::exists(run.run_dir / "preview_0000.meshpreview"));
        EXPECT_FALSE(fs::exists(run.run_dir / "preview_0001.meshpreview"));
        EXPECT_TRUE(w.err.find("RuntimeError: STL не содержит читаемых треугольников") != std::string::npos);
    }
}

// A binary STL whose first record has a corner that is not a number previews the rest, as the
// slicer slices it; the job never ends with a number conversion's own words.
TEST(MeshPreviewWorker, NonFiniteCornersAreDropped) {
    PreviewRun run;
    const fs::path stl = run.dir.path / "nan.stl";
    write_box_stl(stl, {0, 0, 0}, {10, 10, 10});
    std::string bytes = read_text(stl);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A binary STL opens with an 80-byte header and a 4-byte face count, and each record starts
    // with a normal of three 4-byte floats. The length and the count stay as they were, so the
    // file still announces 12 faces.
    std::memcpy(bytes.data() + 84 + 12, &nan, 4);  // x of the first corner of the first record
    std::ofstream(stl, std::ios::binary) << bytes;
    const WorkerRun w = run.go(run.base({stl.string()}));
    ASSERT_EQ(w.code, 0) << w.err;
    const auto preview = mp::load_prepared_previews({run.run_dir / "preview_0000.meshpreview"});
    ASSERT_EQ(preview.size(), 1u);
    // One of the 12 box triangles has the bad corner and goes; the other 11 remain.
    EXPECT_EQ(preview[0].faces.size(), 11u);
    EXPECT_EQ(read_text(run.result).find("cannot convert"), std::string::npos);
}

TEST(MeshPreviewWorker, FailedWritesLeaveNoTemporaries) {
    // A terrain of 3200 faces, whose preview and cache entry are far larger than 2 KB.
    PreviewRun run;
    {
        // The inner block closes the stream before the first run reads the file. The grid has 41 *
        // 41 vertices and 40 * 40 cells of two triangles.
        std::ofstream obj(run.dir.path / "terrain.obj");
        for (int y = 0; y <= 40; ++y) {
            for (int x = 0; x <= 40; ++x) obj << "v " << x * 10 << " " << y * 10 << " " << (x * y) % 7 << "\n";
        }
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 40; ++x) {
                // OBJ counts vertices from 1 and a row holds 41 of them. For x = 0, y = 1 this
                // gives a = 42, with 43 beside it and 83 and 84 in the next row.
                const int a = y * 41 + x + 1;
                obj << "f " << a << " " << a + 1 << " " << a + 42 << "\nf " << a << " " << a + 42 << " " << a + 41 << "\n";
            }
        }
    }
    // Writes past 2 KB fail with "File too large", as they would on a full disk; with no room
    // at all the failure result cannot be written either.
    for (int blocks : {4, 0}) {
        // Both limits use the same folder, so the second scan would also find a temporary left by
        // the first run. At 0 blocks standard error cannot be stored either, and the exit code
        // alone tells of the failure.
        const WorkerRun w = run.go(run.base({(run.dir.path / "terrain.obj").string()}), blocks);
        EXPECT_EQ(w.code, 1) << w.err;
        std::vector<std::string> left;
        for (const auto& entry : fs::recursive_directory_iterator(run.dir.path)) {
            if (entry.path().filename().string().ends_with(".tmp")) left.push_back(entry.path().string());
        }
        // The text after << is evaluated only when the check fails, and then the list has at least
        // one entry, so front() is valid.
        EXPECT_TRUE(left.empty()) << blocks << " blocks: " << left.front();
        EXPECT_FALSE(fs::exists(run.run_dir / "preview_0000.meshpreview"));
    }
}

// The values fit equal shares for the models: half of the second of three is (100 + 50) / 3 = 50.
// Results are held between 12 and 94, and a fraction is cut off, not rounded.
TEST(MeshPreviewWorker, ProgressShareAndPathForm) {
    namespace w = murvane::mesh_preview_worker;
    EXPECT_EQ(w::overall_progress(0, 3, 5), 12);
    EXPECT_EQ(w::overall_progress(1, 3, 50), 50);
    EXPECT_EQ(w::overall_progress(2, 3, 100), 94);
    EXPECT_EQ(w::overall_progress(0, 1, 5), 12);
    EXPECT_EQ(w::overall_progress(0, 1, 250), 94);
    EXPECT_EQ(w::overall_progress(0, 1, 55.9), 55);
    const std::pair<const char*, const char*> forms[] = {
        {"a//b/./c", "a/b/c"}, {"/x/../y/", "/y"}, {"", "."}, {"../a/../..", "../.."}, {"./", "."}};
    // The path is worked on as text and none of these files need exist. A ".." cancels the name
    // before it, but leading ones stay: in "../a/../.." only "a" goes, leaving "../..".
    for (const auto& [in, out] : forms) EXPECT_EQ(murvane::worker_exchange::normal_path_text(in), out) << in;
}

TEST(MeshPreviewWorker, ProgressWritesAtMostOncePerInterval) {
    namespace w = murvane::mesh_preview_worker;
    double now = 100.0;
    std::vector<std::pair<int, std::string>> writes;
    // The throttle gets its clock as a function, so the test moves time by setting `now` and needs
    // no sleeping. Both lambdas refer to locals above, which must outlive the throttle.
    w::ProgressThrottle throttle([&](int value, const std::string& label) { writes.emplace_back(value, label); },
                                 [&] { return now; }, 0.25);
    throttle.flush();  // nothing held: nothing written
    EXPECT_TRUE(writes.empty());
    // (time, value): the first goes out, the ones inside the interval wait, the newest wins.
    const std::pair<double, int> reports[] = {{100.0, 12}, {100.1, 20}, {100.2, 30}, {100.25, 40}, {100.3, 50}};
    // 12 is written at 100.0, and 20 and 30 wait. At 100.25 exactly one interval has passed, which
    // is enough: 40 is written and replaces the held 30. 50 comes only 0.05 s later and is held.
    for (const auto& [t, value] : reports) {
        now = t;
        throttle.report(value, "m.stl: " + std::to_string(value));
    }
    EXPECT_EQ(writes, (std::vector<std::pair<int, std::string>>{{12, "m.stl: 12"}, {40, "m.stl: 40"}}));
    throttle.flush();  // the model's last report is never lost
    // The first flush writes the held 50 and empties the store, so this one adds nothing and the
    // count stays 3.
    throttle.flush();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes.back(), (std::pair<int, std::string>{50, "m.stl: 50"}));
}

TEST(MeshPreviewWorker, AFaceNamingNoVertexIsWarnedOfOnEveryLoad) {
    // A tetrahedron whose last face (line 8) names vertex 9 of 4: the other faces still show.
    PreviewRun run;
    const fs::path model = run.dir.path / "bad.obj";
    std::ofstream(model) << "v 0 0 0\nv 10 0 0\nv 0 10 0\nv 0 0 10\nf 1 3 2\nf 1 2 4\nf 2 3 4\nf 1 4 9\n";
    const Json warned = Json::array({"В файле bad.obj пропущена грань: строка 8 ссылается на вершину 9, а вершин до "
                                     "этой строки: 4"});
    // The second pass uses the same cache folder and still expects no cache hit: a model with a
    // skipped face is prepared again on each load, and the warning comes again with it.
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE(load);
        const WorkerRun w = run.go(run.base({model.string()}));
        ASSERT_EQ(w.code, 0) << w.err;
        const Json result = Json::parse(read_text(run.result));
        // A missing key yields null here and fails the comparison instead of throwing.
        EXPECT_EQ(result.value("warnings", Json()), warned);
        const auto previews = mp::load_prepared_previews({run.run_dir / "preview_0000.meshpreview"});
        ASSERT_EQ(previews.size(), 1u);
        EXPECT_EQ(previews[0].source_faces, 3);
        EXPECT_FALSE(previews[0].cache_hit);
    }
    // A whole model says nothing.
    write_obj(model);
    ASSERT_EQ(run.go(run.base({model.string()})).code, 0);
    EXPECT_FALSE(Json::parse(read_text(run.result)).contains("warnings"));
}
