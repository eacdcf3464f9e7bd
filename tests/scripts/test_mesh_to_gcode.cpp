/*
 * Runs the built worker program as a separate process, mostly in its mesh_slice mode, and judges
 * it by its exit code, its standard error and the files it writes. The usual path is that
 * box_request() writes a model and returns a valid request, the test changes what it is about, the
 * request is saved, run_worker() waits for the program, and the result JSON is read back. Changes
 * must be made before the request is saved. Each case works in its own scratch folder, so files of
 * an earlier case cannot satisfy its checks.
 */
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

// The code keeps -1 when the command did not end through a normal exit, which no expected code
// here equals.
struct WorkerRun {
    int code = -1;
    std::string err;
};

// The built worker program with the given arguments, standard error captured.
WorkerRun run_worker(const std::vector<std::string>& args, const fs::path& err_file) {
    // Each argument is quoted by itself, so a path with spaces stays one argument. An empty list
    // runs the bare program, which the usage test relies on.
    std::string cmd = std::string("'") + MURVANE_WORKER_EXE + "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    cmd += " 2>'" + err_file.string() + "' 1>/dev/null";
    // The call returns after the worker has ended, so the error file is complete when it is read
    // below.
    const int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(err_file)};
}

// Has a side effect besides the returned request: it writes box.stl into the folder. A test may
// overwrite that file afterwards and keep the request, since only the path is stored. The folder
// "out" is not created here, so its existence shows that the worker got as far as writing.
Json box_request(const ScratchDir& dir) {
    murvane::test_fixture::write_box_stl(dir.path / "box.stl", {0, 0, 0}, {1000, 1000, 100});
    // The outer braces are the list of models and the inner ones a single object with path and
    // kind; further models are appended to "specs" in the same form.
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
    // The unnamed stream is closed at the end of the statement, so the worker finds a complete
    // file.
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
    // The result is one line without even a final line break.
    EXPECT_EQ(result_text.find('\n'), std::string::npos);
    const Json result = Json::parse(result_text);
    EXPECT_EQ(result["ok"], true);
    // "written" lists the three G-code files only; the two reports exist on disk but are not named
    // in it.
    EXPECT_EQ(result["written"], Json::array({(dir.path / "out" / "box_zu1.gcode").string(),
                                              (dir.path / "out" / "box_mach3.gcode").string(),
                                              (dir.path / "out" / "box_octopus.gcode").string()}));
    // A box has six sides of two triangles each.
    EXPECT_EQ(result["stats"]["source_faces"], 12);
    // A height of 100 mm at 20 mm a layer gives 5 layers.
    EXPECT_EQ(result["stats"]["layers"], 5);
    const Json progress = Json::parse(read_text(dir.path / "progress.json"));
    EXPECT_EQ(progress["value"], 100);
    EXPECT_EQ(progress["label"], "G-code создан");
    // The slice job stamps progress with a fraction, unlike the preview job, so a reader of both
    // has to accept either kind of number.
    EXPECT_TRUE(progress["stamp"].is_number_float());
}

// Layers a hole in the surface leaves without a toolpath are told in the result the desktop
// reads, one warning per run of layers, on the full-mesh route (one model) and on the compact
// route (a second, sound model beside it).
TEST(MeshToGcode, EmptyLayersAreToldInTheResultOnBothRoutes) {
    struct Case {
        const char* name;
        double wall_top;  // the +X wall of the 600 mm box stops here
        Json warnings;
        Json ranges;
    };
    // Layers are 20 mm high, so layer n lies at Z = 20 * n and the 600 mm box has 30. With the
    // wall ending at 560, layer 28 still has its contour and layers 29 and 30 (580 and 600) lack
    // one. Ending at 580 leaves only layer 30 without, and a full wall leaves none. A single layer
    // has its own wording, without a range.
    const Case cases[] = {
        {"two layers", 560.0,
         Json::array({"Слои 29\u201330 (Z 580\u2013600 мм) без траектории: сетка пересекает их плоскость, но печатного "
                      "контура нет (проверьте целостность модели)."}),
         Json::parse(R"([{"first_layer": 29, "last_layer": 30, "z_from_mm": 580.0, "z_to_mm": 600.0}])")},
        {"one layer", 580.0,
         Json::array({"Слой 30 (Z 600 мм) без траектории: сетка пересекает его плоскость, но печатного контура нет "
                      "(проверьте целостность модели)."}),
         Json::parse(R"([{"first_layer": 30, "last_layer": 30, "z_from_mm": 600.0, "z_to_mm": 600.0}])")},
        {"sound box", 600.0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        for (const bool compact : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (compact ? ", compact route" : ", full-mesh route"));
            ScratchDir dir;
            Json request = box_request(dir);
            // Replaces the box that box_request() wrote, under the same path, so the request stays
            // valid as it is.
            murvane::test_fixture::write_holed_box_stl(dir.path / "box.stl", {0, 0, 0}, {1000, 300, 600}, c.wall_top);
            if (compact) {
                // The second box starts at X 1500, clear of the first, which ends at 1000. It is
                // just as high and whole at layers 29 and 30, yet the same warnings are expected:
                // a sound neighbour must not hide the empty layers of the holed model.
                murvane::test_fixture::write_box_stl(dir.path / "sound.stl", {1500, 0, 0}, {1800, 300, 600});
                request["specs"].push_back({{"path", (dir.path / "sound.stl").string()}, {"kind", "stl"}});
            }
            // Repair is switched on, and the missing wall must still be reported.
            request["repair_mesh"] = true;
            write_request(dir.path / "request.json", request);
            const WorkerRun run = run_worker(
                {"mesh_slice", (dir.path / "request.json").string(), (dir.path / "result.json").string()},
                dir.path / "err.txt");
            ASSERT_EQ(run.code, 0) << run.err;
            const Json result = Json::parse(read_text(dir.path / "result.json"));
            ASSERT_EQ(result["ok"], true);
            const Json& stats = result["stats"];
            // value() gives null when the key is absent, which is what the sound box expects: no
            // key at all instead of an empty list.
            EXPECT_EQ(stats.value("warnings", Json()), c.warnings);
            EXPECT_EQ(stats.value("empty_layer_ranges", Json()), c.ranges);
            // Empty layers are a warning only; they neither fail the job nor trip the safety
            // check.
            EXPECT_EQ(stats["safety"]["safe"], true);
        }
    }
}

TEST(MeshToGcode, FailuresWriteTheFailureResult) {
    // `change` spoils a valid request in one way. `error_part` has to occur in the error of the
    // result, and `last_line_start` has to open the last line of standard error, where the kind of
    // error stands before the message.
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
             // The bounds of 3000 mm leave ample room for the 1000 mm box, so its height is left
             // as the reason to block.
             r["clip_bounds"] = Json::array({0.0, 3000.0, 0.0, 3000.0});
             r["workspace_z_mm"] = 50.0;  // the 100 mm box rises above the machine
         },
         "Печать заблокирована проверкой безопасности: ", "RuntimeError: Печать заблокирована"},
        {"no progress file and a missing model",
         [](Json& r) {
             // Without a progress path the job must still reach the model and fail on that, not on
             // the missing key.
             r.erase("progress_path");
             r["specs"][0]["path"] = "/nonexistent/model.stl";
         },
         "model.stl", ""},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        Json request = box_request(dir);
        // Must come before write_request(), because the worker sees only the saved text.
        c.change(request);
        write_request(dir.path / "request.json", request);
        const WorkerRun run = run_worker(
            {"mesh_slice", (dir.path / "request.json").string(), (dir.path / "result.json").string()},
            dir.path / "err.txt");
        EXPECT_EQ(run.code, 1) << c.name;
        const Json result = Json::parse(read_text(dir.path / "result.json"));
        EXPECT_EQ(result["ok"], false) << c.name;
        // Only a part is compared, since the rest of the message may hold paths or details of the
        // case.
        EXPECT_NE(result["error"].get<std::string>().find(c.error_part), std::string::npos) << result["error"];
        EXPECT_TRUE(result["traceback"].get<std::string>().starts_with("Traceback (most recent call last):\n"));
        // Standard error opens with the very text stored as the traceback, so both places tell the
        // same failure.
        EXPECT_TRUE(run.err.starts_with(result["traceback"].get<std::string>())) << run.err;
        // Standard error ends with the "Kind: message" line the desktop side reads.
        std::string trimmed = run.err;
        while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
        // When the text has no line break, rfind() returns npos and adding 1 wraps to 0, so the
        // whole text counts as the last line.
        const std::string last_line = trimmed.substr(trimmed.rfind('\n') + 1);
        // The empty start of the missing-model case matches any line; for it the check for ": "
        // below is the one that counts.
        EXPECT_TRUE(last_line.starts_with(c.last_line_start)) << last_line;
        EXPECT_NE(last_line.find(": "), std::string::npos) << last_line;
        EXPECT_FALSE(fs::exists(dir.path / "out" / "box_zu1.gcode")) << c.name;
    }
}

// The preview job skips such a face and warns, but a slice must stop: a dropped face would leave a
// hole in the printed body. Both routes have to refuse with the same words.
TEST(MeshToGcode, AFaceNamingNoVertexRefusesTheSliceWithItsLine) {
    // A tetrahedron whose last face (line 8) names a vertex it does not hold; the same corner on
    // a model without another face was already refused as having no mesh.
    const struct {
        const char* corner;
        std::string said;
    } cases[] = {
        {"9", "строка 8 ссылается на вершину 9, а вершин до этой строки: 4"},
        {"99999999999999999999999", "строка 8 ссылается на вершину 99999999999999999999999, а вершин до этой строки: 4"},
    };
    for (const auto& c : cases) {
        for (const bool compact : {false, true}) {
            SCOPED_TRACE(std::string(c.corner) + (compact ? ", compact route" : ", full-mesh route"));
            ScratchDir dir;
            Json request = box_request(dir);
            const fs::path model = dir.path / "bad.obj";
            std::ofstream(model) << "v 0 0 0\nv 1000 0 0\nv 0 1000 0\nv 0 0 1000\nf 1 3 2\nf 1 2 4\nf 2 3 4\nf 1 4 "
                                 << c.corner << "\n";
            // Replaces the whole list, so the box from box_request() takes no part in this slice.
            request["specs"] = Json::array({{{"path", model.string()}, {"kind", "obj"}}});
            if (compact) {
                // A second sound model takes the slice to the compact route.
                murvane::test_fixture::write_box_stl(dir.path / "sound.stl", {1500, 0, 0}, {1800, 300, 600});
                request["specs"].push_back({{"path", (dir.path / "sound.stl").string()}, {"kind", "stl"}});
            }
            write_request(dir.path / "request.json", request);
            const WorkerRun run = run_worker(
                {"mesh_slice", (dir.path / "request.json").string(), (dir.path / "result.json").string()},
                dir.path / "err.txt");
            EXPECT_EQ(run.code, 1);
            const Json result = Json::parse(read_text(dir.path / "result.json"));
            // The full text is compared, on both routes, so a change of wording in one reader
            // alone shows up here.
            EXPECT_EQ(result["error"], "В файле OBJ bad.obj грань указывает на вершину, которой нет: " + c.said);
            EXPECT_FALSE(fs::exists(dir.path / "out" / "box_zu1.gcode"));
        }
    }
}

// Every case puts one bad value into an otherwise valid request and expects a refusal that names
// the key, the allowed range and the value.
TEST(MeshToGcode, RequestValuesOutsideTheirTypeOrRangeAreRefused) {
    struct Case {
        const char* key;
        const char* value;  // JSON text, as a request file holds it
        std::string named;  // key, range and value, as the refusal shows them
    };
    // The last part shows how values are printed back: texts in single quotes with escapes, floats
    // with a fraction or exponent, whole numbers without. So 1e15 returns as 1000000000000000.0,
    // but 1000000000000000 as it was. Kinds are not converted: true is no number, 1 is no boolean
    // and "2" is no count. Words must match in letter case, and an empty word is refused like an
    // unknown one.
    const Case cases[] = {
        // Machine values that would go into the G-code as written.
        {"safe_z_mm", "1e300", "safe_z_mm must be a number from 0 to 100000 mm, got 1e+300"},
        {"end_z_mm", "1e300", "end_z_mm must be a number from 0 to 100000 mm, got 1e+300"},
        {"transition_lift_mm", "1e300", "transition_lift_mm must be a number from 0 to 100000 mm, got 1e+300"},
        {"pump_start_delay_ms", "1000000000000000",
         "pump_start_delay_ms must be a whole number from 0 to 3600000 ms, got 1000000000000000"},
        {"pump_stop_advance_mm", "1e15", "pump_stop_advance_mm must be a number from 0 to 100000 mm, got 1000000000000000.0"},
        {"minimum_layer_time_s", "1e15", "minimum_layer_time_s must be a number from 0 to 3600 s, got"},
        {"travel_feedrate", "1e300", "travel_feedrate must be null or a number from 0.001 to 10000000 mm/min, got 1e+300"},
        {"default_s", "1000000000000000", "default_s must be a whole number from 0 to 1000000, got 1000000000000000"},
        {"volume_per_e_mm3", "1e-300", "volume_per_e_mm3 must be a number from 1e-06 to 1000000000 mm³, got 1e-300"},
        {"extrusion_axis", "\"X\"", "extrusion_axis must be one of 'A', 'B', 'C', 'E', got 'X'"},
        {"extrusion_axis", "\"\\n\"", "extrusion_axis must be one of 'A', 'B', 'C', 'E', got '\\n'"},
        {"extrusion_axis", "\"e\"", "extrusion_axis must be one of 'A', 'B', 'C', 'E', got 'e'"},
        // Values of the wrong kind.
        {"layer_height", "true", "layer_height must be a number from 0.001 to 100000 mm, got true"},
        {"bead_width", "\"40\"", "bead_width must be a number from 0.001 to 100000 mm, got '40'"},
        {"wall_count", "2.5", "wall_count must be a whole number from 1 to 1000, got 2.5"},
        {"wall_count", "\"2\"", "wall_count must be a whole number from 1 to 1000, got '2'"},
        {"repair_mesh", "1", "repair_mesh must be true or false, got 1"},
        {"model_order", "[5, 6]", "model_order must be null or a list of model paths (texts), got [5, 6]"},
        {"infill_density", "NaN", "infill_density must be a number from 0 to 100 %, got a value that is not a number"},
        {"layers", "NaN", "layers must be null or a whole number from 1 to 1000000, got a value that is not a number"},
        // Values out of range.
        {"bead_width", "1e-9", "bead_width must be a number from 0.001 to 100000 mm, got 1e-09"},
        {"flow_multiplier", "1e12", "flow_multiplier must be a number from 0.001 to 1000, got 1000000000000.0"},
        {"print_feedrate", "1e12", "print_feedrate must be a number from 0.001 to 10000000 mm/min, got 1000000000000.0"},
        {"wall_overlap_percent", "-50", "wall_overlap_percent must be a number from 0 to 30 %, got -50"},
        {"wall_overlap_percent", "100", "wall_overlap_percent must be a number from 0 to 30 %, got 100"},
        {"wall_overlap_percent", "1e9", "wall_overlap_percent must be a number from 0 to 30 %, got 1000000000.0"},
        {"head_left_mm", "-1", "head_left_mm must be a number from 0 to 100000 mm, got -1"},
        {"head_safety_gap_mm", "-0.5", "head_safety_gap_mm must be a number from 0 to 100000 mm, got -0.5"},
        {"clip_z_bounds", "[5, 1]",
         "clip_z_bounds must be null or a list of 2 numbers from -100000 to 100000 mm, each minimum not above its "
         "maximum, got [5, 1]"},
        {"minimum_support_ratio", "-1", "minimum_support_ratio must be a number from 0 to 1, got -1"},
        {"minimum_support_ratio", "2", "minimum_support_ratio must be a number from 0 to 1, got 2"},
        // Mode words the job does not know are no longer read as the default.
        {"print_sequence_mode", "\"by_object\"",
         "print_sequence_mode must be one of 'by_layer', 'islands', 'batched', 'sequential', got 'by_object'"},
        {"path_direction_mode", "\"zigzag\"",
         "path_direction_mode must be one of 'alternating', 'unified', 'optimized', got 'zigzag'"},
        {"wall_direction", "\"Outside\"", "wall_direction must be one of 'inside', 'outside', got 'Outside'"},
        {"surface_mode", "\"\"", "surface_mode must be one of 'perimeters', 'surface', 'solid', got ''"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        ScratchDir dir;
        // Spliced in as text: a parsed value could not hold NaN the way the request file does.
        Json request = box_request(dir);
        // Some keys, such as layer_height, are already in the base request; without this the text
        // would hold the key twice. Erasing an absent key does nothing.
        request.erase(c.key);
        std::string text = murvane::json_io::dumps_line(request);
        // The last character is the closing brace, so the new pair goes in just before it: {"a":
        // 1} becomes {"a": 1, "wall_count": 2.5}. The leading comma is valid because other keys
        // always remain.
        text.insert(text.size() - 1, std::string(", \"") + c.key + "\": " + c.value);
        std::ofstream(dir.path / "request.json", std::ios::binary) << text;
        const WorkerRun run = run_worker(
            {"mesh_slice", (dir.path / "request.json").string(), (dir.path / "result.json").string()},
            dir.path / "err.txt");
        EXPECT_EQ(run.code, 1);
        const Json result = Json::parse(read_text(dir.path / "result.json"));
        EXPECT_EQ(result["ok"], false);
        const std::string error = result.value("error", std::string());
        // A substring search, because the expected text may stop early, as in the
        // minimum_layer_time_s case, which ends at "got".
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
        // Even the output folder must be missing, so the values have to be checked before it is
        // created.
        EXPECT_FALSE(fs::exists(dir.path / "out")) << "nothing is written before the refusal";
    }
}

// Usage errors exit with 2, apart from the 1 of a job that started and failed, so a caller can
// tell a wrong command line from a bad request.
TEST(MeshToGcode, UsageErrorsOfTheEntryAndTheModes) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    // Mode names are matched with their letter case, and both file modes take exactly two paths:
    // one too few and one too many give the same usage line.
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
        // Compared in full, so a usage error prints its one line and no traceback.
        EXPECT_EQ(run.err, c.err);
    }
    ScratchDir dir;
    // With the result path missing, the worker must not make up a result file beside the request.
    // The return value is dropped because the code for this call shape is checked in the table.
    run_worker({"mesh_slice", (dir.path / "request.json").string()}, dir.path / "err.txt");
    EXPECT_FALSE(fs::exists(dir.path / "result.json"));
}
