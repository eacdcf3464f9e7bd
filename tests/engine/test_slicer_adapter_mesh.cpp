/*
 * Slices small box models through slice_mesh and checks both the returned CommandResult and the
 * files left on disk. The tests put a worker into a scratch folder first and then build the
 * adapter on that folder, which is where it looks for the program. A job goes out as request.json,
 * reports through progress.json and comes back as result.json, from which the adapter makes the
 * summary text. What carries over from one call to the next is the session's generated folder
 * together with last_output_dir: a good run replaces them, and a failed or cancelled one must
 * leave them alone. Several tests therefore call the same adapter repeatedly, and the order of
 * those calls matters.
 */
#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "core/digest.h"
#include "core/postprocessor_runner.h"
#include "engine/slicer_adapter.h"
#include "tests/engine/slicer_adapter_fixture.h"
#include "tests/mesh_fixture.h"

// Mesh slicing through the worker program (the real one, or a shell script in its place): output
// folders, the last good output, warnings, the postprocessor step and every way a run can end.
namespace sa = murvane::slicer_adapter;
namespace fs = std::filesystem;
using murvane::json_io::Json;
using murvane::test_fixture::ScratchDir;
using murvane::test_fixture::read_text;
using murvane::test_fixture::Report;
using murvane::test_fixture::Reports;
using murvane::test_fixture::lines_of;
using murvane::test_fixture::link_real_worker;
using murvane::test_fixture::write_fake_worker;

TEST(SlicerAdapter, SliceMeshThroughTheWorker) {
    ScratchDir dir;
    link_real_worker(dir.path);
    // The Cyrillic name goes through the request, the worker's arguments and the names of the
    // output files, so a lossy path conversion anywhere on the way shows up.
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
    // The folder takes the model's name without its extension, plus "_mesh".
    const fs::path out = adapter.session_root() / "generated" / "модель_mesh";
    EXPECT_EQ(r.output_dir, out);
    EXPECT_EQ(adapter.last_output_dir(), out);
    // After a good slice the adapter's current source is the mesh, although the accessor is called
    // dxf.
    EXPECT_EQ(adapter.dxf(), model);
    const std::vector<std::string> lines = lines_of(r.stdout_text);
    // The numbers follow from the box. Its six sides have two triangles each, so 12 faces. A
    // height of 100 mm in layers of 20 mm gives 5 layers with one contour each. The outline is 4 x
    // 1000 mm, so 5 layers make 20000 mm, and a bead 50 mm wide and 20 mm high gives 20000 x 50 x
    // 20 = 20,000,000 mm³, or 20 litres.
    const std::vector<std::string> head{"STL/OBJ mesh slicing complete", "Files: 1", "Source faces: 12", "Layers: 5",
                                        "Printed paths: 5", "Infill: disabled (contour walls only)",
                                        "Print sequence: by_layer", "Print length: 20000.0 mm",
                                        "Material volume: 20.000 l", "Execution mode: isolated process (UI responsive)"};
    // Must stop the test when it fails, because the next line builds a list from the first ten
    // lines.
    ASSERT_GE(lines.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 10), head);
    const auto gcode = std::find(lines.begin(), lines.end(), "G-code:");
    ASSERT_NE(gcode, lines.end());
    // The files are listed one per line below the heading, and the first of them is the one for
    // zu1.
    EXPECT_EQ(*(gcode + 1), (out / "модель_zu1.gcode").string());
    EXPECT_EQ(lines.back(), "Operator report: " + (out / "модель_report.html").string());
    EXPECT_EQ(reports.seen.back(), (Report{100, "Нарезка завершена"}));

    // The request: one line, 60 keys ending with the progress file, the model path unescaped.
    const fs::path runs = adapter.session_root() / "mesh_slice_runs";
    // One slice has run in this session, so the first entry is taken as its run folder. The
    // request and the progress file are still there after the run.
    const fs::path run = fs::directory_iterator(runs)->path();
    EXPECT_TRUE(run.filename().string().starts_with("run_"));
    const std::string text = read_text(run / "request.json");
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_NE(text.find("модель.stl"), std::string::npos);
    const Json request = Json::parse(text);
    // The request builder itself gives 59 keys. slice_mesh adds the progress path as the sixtieth,
    // since that path belongs to a run folder. The first and last keys can be checked because this
    // Json type keeps the order of insertion.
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
    // The text is kept, not just the file's existence, so an output that was rewritten with other
    // content would also be noticed.
    const std::string before = read_text(gcode);

    p.layer_height = 0.0;  // refused by the worker
    const sa::CommandResult bad = adapter.slice_mesh({{.path = model.string()}}, p);
    EXPECT_FALSE(bad.ok);
    // The layer height reaches the worker as given. It is not raised to a minimum on the way, as
    // the first layer's height is, so the range check and its message come from the worker.
    EXPECT_NE(bad.stderr_text.find("layer_height must be a number from 0.001 to 100000 mm, got 0.0"), std::string::npos) << bad.stderr_text;
    EXPECT_EQ(read_text(gcode), before);
    EXPECT_EQ(adapter.last_output_dir(), good.output_dir);
    // Neither a failed nor a good run may leave a generated.previous folder beside generated. The
    // same check is made again after the last slice.
    EXPECT_FALSE(fs::exists(adapter.session_root() / "generated.previous"));

    // A cancelled run keeps it as well; the next good run replaces it.
    murvane::cancel::CancelFlag flag;
    // The flag is set before the call, so the outcome does not depend on timing. A cancelled run
    // throws, unlike a failed one, which returns a result with ok false.
    flag.set();
    p.layer_height = 20.0;
    p.cancel_event = &flag;
    EXPECT_THROW(adapter.slice_mesh({{.path = model.string()}}, p), sa::OperationCancelled);
    EXPECT_EQ(read_text(gcode), before);
    // The parameters hold the address of the flag, and the flag stays set. Left in place, it would
    // cancel the next run as well.
    p.cancel_event = nullptr;
    const fs::path other = dir.path / "other.stl";
    murvane::test_fixture::write_box_stl(other, {0, 0, 0}, {500, 500, 40});
    ASSERT_TRUE(adapter.slice_mesh({{.path = other.string()}}, p).ok);
    // A good run replaces the whole generated folder, not just the files of the same name: the
    // box's output is gone and the other model's stands in its place.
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
    // Finds the report's path in the summary and returns the page's text. Without such a line it
    // returns an empty text, which the callers must tell apart from a page that has no warnings.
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
    // The record carries the empty layers for the window to tell.
    EXPECT_EQ(holed.empty_layer_ranges,
              Json::parse(R"([{"first_layer": 4, "last_layer": 5, "z_from_mm": 80.0, "z_to_mm": 100.0}])"));
    const std::string html = report_of(lines);
    EXPECT_NE(html.find("<h2>Предупреждения</h2><ul><li>Слои 4\u20135 (Z 80\u2013100 мм) без траектории: сетка "
                        "пересекает их плоскость, но печатного контура нет (проверьте целостность модели).</li></ul>"),
              std::string::npos);

    // Again two models, one of them the same as before, so the same builder runs. The warning can
    // then disappear for one reason, the sound mesh in place of the holed one.
    const sa::CommandResult sound = adapter.slice_mesh(
        {{.path = (dir.path / "other.stl").string()}, {.path = (dir.path / "whole.stl").string()}}, p);
    ASSERT_TRUE(sound.ok) << sound.stderr_text;
    EXPECT_EQ(sound.stdout_text.find("WARNING"), std::string::npos);
    // Without empty layers the record holds an empty list, not null.
    EXPECT_EQ(sound.empty_layer_ranges, Json::array());
    const std::string clean = report_of(lines_of(sound.stdout_text));
    // Needed before the next check: a search in an empty text finds nothing either, so a report
    // that was never written would pass as one without warnings.
    ASSERT_FALSE(clean.empty());
    EXPECT_EQ(clean.find("<h2>Предупреждения</h2>"), std::string::npos);
}

TEST(SlicerAdapter, PostprocessorStep) {
    ScratchDir dir;
    link_real_worker(dir.path);
    murvane::test_fixture::write_box_stl(dir.path / "box.stl", {0, 0, 0}, {1000, 1000, 40});
    const fs::path script = dir.path / "mark.py";
    // The stream is a temporary that closes at the end of the statement, so the script is complete
    // on disk before its digest is taken. It appends a mark to the file it is given and prints
    // that file's name, which makes both its effect and its output visible.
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
        EXPECT_STREQ(e.what(), murvane::postprocessor_runner::DIGEST_MISSING_MESSAGE);
    }
    EXPECT_FALSE(fs::exists(adapter.session_root() / "generated"));

    // The digest is taken from the file itself and passed along with the path. It pins the
    // contents, so it has to be computed after the script has been written.
    p.postprocess_sha256 = murvane::digest::file_sha256(script);
    const sa::CommandResult r = adapter.slice_mesh({{.path = (dir.path / "box.stl").string()}}, p);
    ASSERT_TRUE(r.ok) << r.stderr_text;
    const std::vector<std::string> lines = lines_of(r.stdout_text);
    ASSERT_GE(lines.size(), 2u);
    // The adapter's own line about the step comes second to last, and what the script printed
    // follows it. The line shows the first 12 characters of the digest and then an ellipsis.
    const std::string& summary = lines[lines.size() - 2];
    EXPECT_TRUE(summary.starts_with("Postprocessor: mark.py -> box_zu1.gcode | sha256=" + p.postprocess_sha256->substr(0, 12) +
                                    "\u2026 | lines "))
        << summary;
    EXPECT_NE(summary.find(" | journal="), std::string::npos);
    EXPECT_EQ(summary.find('/'), std::string::npos);  // file names only
    EXPECT_EQ(lines.back(), "marked box_zu1.gcode");
    EXPECT_TRUE(read_text(*r.output_dir / "box_zu1.gcode").ends_with("; marked\n"));

    // Called directly, without a slice before it. First the script does not exist, then it exists
    // but the folder has no zu1 G-code directly in it. Both throw the same type of error.
    sa::CommandResult record;
    EXPECT_THROW(adapter.run_postprocessor_script(dir.path / "missing.py", *r.output_dir, "zu1", record),
                 murvane::errors::FileNotFoundError);
    EXPECT_THROW(adapter.run_postprocessor_script(script, dir.path, "zu1", record), murvane::errors::FileNotFoundError);
}

// Runs one slice for each way a worker can end, with a new folder and adapter every time so that
// no earlier output can blur the result.
TEST(SlicerAdapter, WorkerOutcomes) {
    struct Case {
        std::string worker;
        bool ok;
        int returncode;
        std::string err;
    };
    // $3 is the path where the worker must leave its result. After a non-zero exit the message is
    // the worker's stderr, or else its stdout, or else a general text. An exit of 0 is not enough:
    // with no result file, or one with ok false, the adapter itself reports code 1. An empty
    // traceback gives way to the error text. A good run keeps whatever was written to stderr.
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
        // The script does not read the model, so the path need not exist. The name has two dots to
        // show that just the last part is dropped: wall.part.stl gives wall.part_mesh.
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
            // The result held nothing but ok, so the missing statistics read as zero, the optional
            // sections leave no line, and the G-code heading ends the text without a file below
            // it.
            EXPECT_EQ(r.stdout_text,
                      "STL/OBJ mesh slicing complete\nFiles: 1\nSource faces: 0\nLayers: 0\nPrinted paths: 0\n"
                      "Infill: disabled (contour walls only)\nPrint sequence: by_layer\nPrint length: 0.0 mm\n"
                      "Material volume: 0.000 l\nExecution mode: isolated process (UI responsive)\nG-code:");
        } else {
            // The model becomes the adapter's current source when its slice succeeds, not when it
            // starts.
            EXPECT_FALSE(adapter.dxf().has_value());
        }
    }
    ScratchDir dir;
    write_fake_worker(dir.path, "exit 0");
    sa::SlicerAdapter adapter(dir.path);
    try {
        // An empty list is refused before any run folder or request is made, so the session folder
        // stays empty.
        adapter.slice_mesh({});
        ADD_FAILURE();
    } catch (const murvane::errors::ValueError& e) {
        EXPECT_STREQ(e.what(), "No mesh files for slicing");
    }
    EXPECT_TRUE(fs::is_empty(adapter.session_root()));
    // Several models share one fixed name, since no single file name would stand for them all.
    EXPECT_EQ(sa::detail::output_stem({{.path = "a.stl"}, {.path = "b.stl"}}), "visible_mesh_models");
}
