// Drawing jobs of the bridge: the command line they build and real runs of the built worker.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "engine/slicer_adapter.h"
#include "tests/engine/slicer_adapter_fixture.h"

namespace fs = std::filesystem;
using namespace murvane;
using slicer_adapter::DxfSliceParameters;
using slicer_adapter::SlicerAdapter;
using Args = std::vector<std::string>;

namespace {

// The value after an option, or "<absent>".
std::string value_of(const Args& args, const std::string& option) {
    // Stopping one short of the end keeps args[i + 1] in range, so an option standing last without
    // a value reads as "<absent>". The bound is written as i + 1 < size() because size() - 1 would
    // wrap round on an empty list. With a repeated option the first value wins.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == option) return args[i + 1];
    }
    return "<absent>";
}

// Finds bare flags such as --clip-to-workspace, which have no value for value_of to return.
bool has(const Args& args, const std::string& option) {
    return std::find(args.begin(), args.end(), option) != args.end();
}

// The output folder is fixed, so the expected command can spell it out. These are the options
// alone: the program, the mode and the drawing come from base_cmd.
Args options_for(const DxfSliceParameters& p) {
    return slicer_adapter::detail::build_dxf_slice_options(p, "/out/plan");
}

}  // namespace

// Comparing the whole list pins the order as well as the values, so an option that is added, moved
// or renamed fails here. There is no --layer-height and no workspace option in the list, because
// those are written when the caller sets them. --ui-fast stands alone, without a value after it.
TEST(DxfSliceCommand, DefaultsGiveTheFullCommandInOrder) {
    DxfSliceParameters p;
    p.layers = 3;
    const Args expected = {
        "--out", "/out/plan", "--machine", "zu1", "--layers", "3", "--layer-rotation-deg", "0",
        "--layer-rotation-mode", "one_direction", "--layer-shift-x", "0", "--layer-shift-y", "0",
        "--layer-shift-mode", "one_direction", "--layer-shape-mode", "none", "--layer-shape-amount", "0",
        "--layer-shape-waves", "1", "--wall-count", "1", "--wall-direction", "inside", "--wall-overlap-percent", "0",
        "--ui-fast", "--group-mode", "none", "--group-order", "natural", "--order", "nearest", "--seam-mode",
        "nearest", "--bounds-mode", "warning", "--model-move-x", "0", "--model-move-y", "0", "--model-rotate-z", "0",
        "--model-scale", "1", "--safe-z", "50", "--end-z", "200", "--transition-lift", "0", "--pump-start-delay-ms",
        "0", "--pump-stop-advance", "5", "--default-s", "1560", "--extrusion-axis", "A", "--volume-per-axis-mm3",
        "1000", "--volume-per-e-mm3", "1000", "--minimum-layer-time", "0", "--minimum-corner-speed-percent", "60",
        "--maximum-feedrate-step-percent", "20", "--min-contour-perimeter", "50"};
    EXPECT_EQ(options_for(p), expected);
}

// Each case changes one field of otherwise default parameters and reads back the one option it
// feeds, so a wrong bound is reported under the option's name.
TEST(DxfSliceCommand, ValuesAreBoundedAndWritten) {
    // The setter is a plain function pointer, so the lambdas in the table cannot capture anything.
    struct Case {
        void (*set)(DxfSliceParameters&);
        std::string option;
        std::string value;
    };
    // Values outside a range are moved to its nearest end: a corner speed of 2 becomes 5 and 150
    // becomes 100. The extrusion axis is trimmed and upper-cased, so " e " gives E, while X or an
    // empty text falls back to A. Lengths are rounded to six decimals without trailing zeros:
    // 0.1234567 is written as 0.123457 and 20 as plain 20. A wall count of 3 still gives 1.
    const std::vector<Case> cases = {
        {[](DxfSliceParameters& p) { p.layer_shape_waves = 0; }, "--layer-shape-waves", "1"},
        {[](DxfSliceParameters& p) { p.pump_start_delay_ms = -5; }, "--pump-start-delay-ms", "0"},
        {[](DxfSliceParameters& p) { p.transition_lift_mm = -2; }, "--transition-lift", "0"},
        {[](DxfSliceParameters& p) { p.minimum_corner_speed_percent = 2; }, "--minimum-corner-speed-percent", "5"},
        {[](DxfSliceParameters& p) { p.minimum_corner_speed_percent = 150; }, "--minimum-corner-speed-percent", "100"},
        {[](DxfSliceParameters& p) { p.maximum_feedrate_step_percent = 0; }, "--maximum-feedrate-step-percent", "1"},
        {[](DxfSliceParameters& p) { p.extrusion_axis = " e "; }, "--extrusion-axis", "E"},
        {[](DxfSliceParameters& p) { p.extrusion_axis = "X"; }, "--extrusion-axis", "A"},
        {[](DxfSliceParameters& p) { p.extrusion_axis = ""; }, "--extrusion-axis", "A"},
        {[](DxfSliceParameters& p) { p.layer_height = 12.5; }, "--layer-height", "12.5"},
        {[](DxfSliceParameters& p) { p.layer_height = 20; }, "--layer-height", "20"},
        {[](DxfSliceParameters& p) { p.layer_height = 0.1234567; }, "--layer-height", "0.123457"},
        {[](DxfSliceParameters& p) { p.wall_count = 3; }, "--wall-count", "1"},
        // Calibrations keep their value where six decimals would lose it.
        {[](DxfSliceParameters& p) { p.volume_per_axis_mm3 = 1e-7; }, "--volume-per-axis-mm3", "1e-07"},
        {[](DxfSliceParameters& p) { p.volume_per_e_mm3 = 0.1234567; }, "--volume-per-e-mm3", "0.1234567"},
        {[](DxfSliceParameters& p) { p.volume_per_e_mm3 = 2.5; }, "--volume-per-e-mm3", "2.5"},
    };
    for (const auto& c : cases) {
        // Fresh parameters for each case, so that one case's change cannot hide or cause the
        // result of the next.
        DxfSliceParameters p;
        c.set(p);
        EXPECT_EQ(value_of(options_for(p), c.option), c.value) << c.option;
    }

    // Clipping in the plane needs both sizes. With X alone there is no rectangle to clip to, so
    // neither the flag nor the one known size is written.
    DxfSliceParameters one_size;
    one_size.workspace_x = 3000;
    EXPECT_FALSE(has(options_for(one_size), "--clip-to-workspace"));
    EXPECT_FALSE(has(options_for(one_size), "--workspace-x"));
    // The second size completes the rectangle. The origin is written as well, with its default,
    // while Z stays out until it has a value of its own.
    one_size.workspace_y = 2500;
    const Args both = options_for(one_size);
    EXPECT_TRUE(has(both, "--clip-to-workspace"));
    EXPECT_EQ(value_of(both, "--workspace-origin"), "front_left");
    EXPECT_FALSE(has(both, "--workspace-z"));
    one_size.workspace_z = 1000;
    // Switching clipping off outweighs the sizes: all three are set by now, and Z is still not
    // written.
    one_size.clip_to_workspace = false;
    EXPECT_FALSE(has(options_for(one_size), "--workspace-z"));
}

// Not-a-number and infinity are listed because a plain "not above zero" test would let both
// through: every ordering comparison with NaN is false, and infinity is greater than zero. Unlike
// the bounded values above, a bad calibration is refused instead of being moved to a limit.
TEST(DxfSliceCommand, CalibrationsOfZeroOrLessAreRefused) {
    for (double bad : {0.0, -3.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        DxfSliceParameters axis;
        axis.volume_per_axis_mm3 = bad;
        EXPECT_THROW(options_for(axis), errors::ValueError) << bad;
        DxfSliceParameters e;
        e.volume_per_e_mm3 = bad;
        // Caught by hand rather than with EXPECT_THROW, because the message must name the field,
        // so that the reader can tell which of the two calibrations is wrong.
        try {
            options_for(e);
            ADD_FAILURE() << bad;
        } catch (const errors::ValueError& error) {
            EXPECT_NE(std::string(error.what()).find("volume_per_e_mm3"), std::string::npos);
        }
    }
}

// Gives each test a folder of its own for drawings and an adapter rooted where the built worker
// lies, so analyze and slice start the real program.
class DxfBridge : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name and the process id keep tests that run at the same time in separate
        // processes out of each other's folder.
        dir_ = fs::temp_directory_path() / ("murvane_bridge_dxf_" + std::string(info->name()) + "_" +
                                             std::to_string(::getpid()));
        // Process ids are reused, so a run that was cut short may have left a folder of the same
        // name. Its files must not be taken for this test's own.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The adapter takes the folder that holds the worker, not the worker's path. It adds the
        // program name itself, as the base_cmd check below shows.
        adapter_ = std::make_unique<SlicerAdapter>(fs::path(MURVANE_WORKER_EXE).parent_path());
    }
    void TearDown() override {
        // The adapter goes before the folder that holds the drawings it was given.
        adapter_.reset();
        fs::remove_all(dir_);
    }
    fs::path write(const std::string& name, const std::string& text) {
        atomic_file::write_bytes(dir_ / name, text);
        return dir_ / name;
    }
    // A DXF text is made of pairs of lines, a group code and then its value. Here 90 gives four
    // vertices, 70 with the value 1 closes the polyline, and each 10 and 20 pair is one corner of
    // an 800 by 500 rectangle. The closing flag matters, since the worker slices closed contours.
    static std::string rectangle_dxf() {
        return "0\nSECTION\n2\nENTITIES\n0\nLWPOLYLINE\n90\n4\n70\n1\n10\n0\n20\n0\n10\n800\n20\n0\n10\n800\n20\n500\n"
               "10\n0\n20\n500\n0\nENDSEC\n0\nEOF\n";
    }
    fs::path dir_;
    std::unique_ptr<SlicerAdapter> adapter_;
};

TEST_F(DxfBridge, LoadingChecksPathAndExtension) {
    // Nothing is loaded yet, and both calls need a drawing, so they throw instead of returning a
    // failed result.
    EXPECT_THROW(adapter_->base_cmd(), errors::RuntimeError);
    EXPECT_THROW(adapter_->slice({}), errors::RuntimeError);
    // The extension is accepted in capitals too, and the name is reported as it is written on
    // disk.
    const fs::path upper = write("PLAN.DXF", rectangle_dxf());
    const auto loaded = adapter_->load_dxf(upper);
    EXPECT_EQ(loaded.dump(), "{\"file\":\"" + upper.string() + "\",\"name\":\"PLAN.DXF\",\"message\":\"DXF loaded\"}");
    // This file exists, so the refusal below can come from its extension alone. The message
    // carries just the file name, whereas the one for a missing drawing is the whole path.
    const fs::path text = write("plan.txt", "x");
    try {
        adapter_->load_dxf(text);
        ADD_FAILURE();
    } catch (const errors::ValueError& e) {
        EXPECT_STREQ(e.what(), "Expected DXF file, got: plan.txt");
    }
    try {
        adapter_->load_dxf(dir_ / "missing.dxf");
        ADD_FAILURE();
    } catch (const errors::FileNotFoundError& e) {
        EXPECT_EQ(e.what(), (dir_ / "missing.dxf").string());
    }
    // Neither refused load replaced the drawing: the first one is still current, and the command
    // is built from it.
    EXPECT_EQ(adapter_->dxf(), upper);
    const auto cmd = adapter_->base_cmd();
    // The extra parentheses are needed because the preprocessor would otherwise split the braced
    // list at its commas into several macro arguments.
    EXPECT_EQ(cmd, (Args{(adapter_->root() / "MurvaneWorker").string(), "dxf", upper.string()}));
}

TEST_F(DxfBridge, LoadingADrawingDoesNotWaitForARunningJob) {
    // A pick in the viewport loads its drawing while a task's job holds the bridge.
    const fs::path plan = write("plan.dxf", rectangle_dxf());
    // Atomic because the progress callback sets it while the test thread polls it.
    std::atomic<bool> holding{false};
    std::thread job([this, &holding] {
        adapter_->run({"/bin/sleep", "2"}, [&holding](int value, const std::string&) {
            if (value >= 12) holding = true;  // the child is being started: the job holds the bridge
        });
    });
    // Waiting for the callback makes sure that the job is under way before the load is timed.
    // Without it the load could come first and prove nothing.
    ASSERT_TRUE(murvane::test_fixture::wait_until([&] { return holding.load(); }));
    const auto started = std::chrono::steady_clock::now();
    adapter_->load_dxf(plan);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Joined before the checks, and after the time has been taken, so the rest of the job does not
    // count as waiting.
    job.join();
    // The job sleeps for two seconds, so a load that waited for it would take nearly that long.
    // One second leaves room for a slow machine and still tells the two apart.
    EXPECT_LT(waited, 1.0);
    EXPECT_EQ(adapter_->dxf(), plan);
}

TEST_F(DxfBridge, AnalyseAndSliceRunTheWorker) {
    adapter_->load_dxf(write("plan.dxf", rectangle_dxf()));
    const auto listed = adapter_->analyze();
    ASSERT_TRUE(listed.ok) << listed.stderr_text;
    EXPECT_NE(listed.stdout_text.find("Найденные контуры:\n"), std::string::npos);
    EXPECT_NE(listed.stdout_text.find("\nРежим просмотра: G-code не создавался.\n"), std::string::npos);
    // Analysing lists the contours and writes no output, so the generated folder does not exist
    // until the first slice.
    EXPECT_FALSE(fs::exists(adapter_->session_root() / "generated"));

    DxfSliceParameters p;
    p.layers = 3;
    const auto sliced = adapter_->slice(p);
    ASSERT_TRUE(sliced.ok) << sliced.stderr_text << sliced.stdout_text;
    // The output folder is named after the drawing without its extension: plan.dxf gives
    // generated/plan.
    const fs::path out = adapter_->session_root() / "generated" / "plan";
    EXPECT_EQ(sliced.output_dir, out);
    EXPECT_EQ(adapter_->last_output_dir(), out);
    EXPECT_TRUE(fs::exists(out / "plan_zu1.gcode"));
    EXPECT_FALSE(fs::exists(out / "plan_preview.svg"));
    EXPECT_NE(sliced.stdout_text.find("\nmoves: printing="), std::string::npos);
    EXPECT_EQ(sliced.stdout_text.find('\r'), std::string::npos);

    // A bad calibration is refused before the last output is touched.
    p.volume_per_axis_mm3 = 0;
    EXPECT_THROW(adapter_->slice(p), errors::ValueError);
    EXPECT_TRUE(fs::exists(out / "plan_zu1.gcode"));

    // A worker failure reports the worker's error and keeps the last good output.
    adapter_->load_dxf(write("lines.dxf", "0\nSECTION\n2\nENTITIES\n0\nLINE\n10\n0\n20\n0\n11\n100\n21\n0\n0\nENDSEC\n"
                                          "0\nEOF\n"));
    // The drawing loads, because loading looks at the path and not at the contents. One open line
    // holds no closed contour, so it is the worker that fails. Default parameters are passed
    // because p still holds the refused calibration.
    const auto failed = adapter_->slice({});
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.returncode, 1);
    EXPECT_NE(failed.stderr_text.find("RuntimeError: Не найдены замкнутые контуры."), std::string::npos);
    EXPECT_TRUE(fs::exists(out / "plan_zu1.gcode"));
    // The failed run leaves no folder under its own name, and last_output_dir still points at the
    // plan, although the current drawing is now another one.
    EXPECT_FALSE(fs::exists(adapter_->session_root() / "generated" / "lines"));
    EXPECT_EQ(adapter_->last_output_dir(), out);
}
