#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "core/json_io.h"
#include "tests/mesh_fixture.h"

namespace fs = std::filesystem;
using murvane::json_io::Json;
using murvane::test_fixture::ScratchDir;
using murvane::test_fixture::read_text;

namespace {

struct WorkerRun {
    int code = -1;
    std::string err;
};

// The built worker program with the given arguments, standard error captured.
WorkerRun run_worker(const std::vector<std::string>& args, const fs::path& err_file) {
    std::string cmd = std::string("'") + MURVANE_WORKER_EXE + "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    cmd += " 2>'" + err_file.string() + "' 1>/dev/null";
    const int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(err_file)};
}

Json box_request(const ScratchDir& dir) {
    murvane::test_fixture::write_box_stl(dir.path / "box.stl", {0, 0, 0}, {1000, 1000, 100});
    return Json{{"specs", Json::array({{{"path", (dir.path / "box.stl").string()}, {"kind", "stl"}}})},
                {"output_dir", (dir.path / "out").string()},
                {"output_stem", "box"},
                {"machine", "all"},
                {"layers", nullptr},
                {"layer_height", 20.0},
                {"bead_width", 50.0},
                {"progress_path", (dir.path / "progress.json").string()}};
}

void write_request(const fs::path& path, const Json& request) {
    std::ofstream(path, std::ios::binary) << murvane::json_io::dumps_line(request);
}

}  // namespace

TEST(MeshToGcode, BoxRequestEndToEnd) {
    ScratchDir dir;
    write_request(dir.path / "request.json", box_request(dir));
    const WorkerRun run = run_worker({"mesh_slice", (dir.path / "request.json").string(), (dir.path / "result.json").string()},
                               dir.path / "err.txt");
    ASSERT_EQ(run.code, 0) << run.err;
    for (const char* name : {"box_zu1.gcode", "box_mach3.gcode", "box_octopus.gcode", "box_report.json", "box_report.html"}) {
        EXPECT_TRUE(fs::is_regular_file(dir.path / "out" / name)) << name;
    }
    const std::string result_text = read_text(dir.path / "result.json");
    EXPECT_EQ(result_text.find('\n'), std::string::npos);
    const Json result = Json::parse(result_text);
    EXPECT_EQ(result["ok"], true);
    EXPECT_EQ(result["written"], Json::array({(dir.path / "out" / "box_zu1.gcode").string(),
                                              (dir.path / "out" / "box_mach3.gcode").string(),
                                              (dir.path / "out" / "box_octopus.gcode").string()}));
    EXPECT_EQ(result["stats"]["source_faces"], 12);
    EXPECT_EQ(result["stats"]["layers"], 5);
    const Json progress = Json::parse(read_text(dir.path / "progress.json"));
    EXPECT_EQ(progress["value"], 100);
    EXPECT_EQ(progress["label"], "G-code создан");
    EXPECT_TRUE(progress["stamp"].is_number_float());
}

TEST(MeshToGcode, FailuresWriteTheFailureResult) {
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        std::string error_part;
        std::string last_line_start;
    };
    const Case cases[] = {
        {"unknown key", [](Json& r) { r["infill_pattern"] = "grid"; }, "'infill_pattern'", "TypeError: "},
        {"safety blocks",
         [](Json& r) {
             r["clip_bounds"] = Json::array({0.0, 3000.0, 0.0, 3000.0});
             r["workspace_z_mm"] = 50.0;  // the 100 mm box rises above the machine
         },
         "Печать заблокирована проверкой безопасности: ", "RuntimeError: Печать заблокирована"},
        {"no progress file and a missing model",
         [](Json& r) {
             r.erase("progress_path");
             r["specs"][0]["path"] = "/nonexistent/model.stl";
         },
         "model.stl", ""},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        Json request = box_request(dir);
        c.change(request);
        write_request(dir.path / "request.json", request);
        const WorkerRun run = run_worker(
            {"mesh_slice", (dir.path / "request.json").string(), (dir.path / "result.json").string()},
            dir.path / "err.txt");
        EXPECT_EQ(run.code, 1) << c.name;
        const Json result = Json::parse(read_text(dir.path / "result.json"));
        EXPECT_EQ(result["ok"], false) << c.name;
        EXPECT_NE(result["error"].get<std::string>().find(c.error_part), std::string::npos) << result["error"];
        EXPECT_TRUE(result["traceback"].get<std::string>().starts_with("Traceback (most recent call last):\n"));
        EXPECT_TRUE(run.err.starts_with(result["traceback"].get<std::string>())) << run.err;
        // Standard error ends with the "Kind: message" line the desktop side reads.
        std::string trimmed = run.err;
        while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
        const std::string last_line = trimmed.substr(trimmed.rfind('\n') + 1);
        EXPECT_TRUE(last_line.starts_with(c.last_line_start)) << last_line;
        EXPECT_NE(last_line.find(": "), std::string::npos) << last_line;
        EXPECT_FALSE(fs::exists(dir.path / "out" / "box_zu1.gcode")) << c.name;
    }
}

TEST(MeshToGcode, UsageErrorsOfTheEntryAndTheModes) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    const Case cases[] = {
        {{}, 2, "Usage: MurvaneWorker.exe <dxf|mesh_slice|mesh_preview|postprocess> ...\n"},
        {{"MESH_SLICE"}, 2, "Unknown worker mode: MESH_SLICE\n"},
        {{"mesh_slice", "request.json"}, 2, "Usage: mesh_to_gcode <request.json> <result.json>\n"},
        {{"mesh_slice", "a", "b", "c"}, 2, "Usage: mesh_to_gcode <request.json> <result.json>\n"},
        {{"mesh_preview"}, 2, "Usage: mesh_preview_worker <request.json> <result.json>\n"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const WorkerRun run = run_worker(c.args, dir.path / "err.txt");
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.err, c.err);
    }
    ScratchDir dir;
    run_worker({"mesh_slice", (dir.path / "request.json").string()}, dir.path / "err.txt");
    EXPECT_FALSE(fs::exists(dir.path / "result.json"));
}
