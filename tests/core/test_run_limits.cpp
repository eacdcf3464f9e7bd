// Hostile requests and models: refused before any work, with errors that name what failed, and
// a failed run never leaves a mix of old and new outputs.
#include <cmath>
#include <cstring>
#include <functional>
#include <fstream>
#include <limits>
#include <map>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/mesh_export.h"
#include "core/narrow_region.h"
#include "core/profile_manager.h"
#include "core/request_limits.h"
#include "core/slicer.h"
#include "tests/mesh_fixture.h"

namespace ms = murvane::mesh_slicer;
namespace fs = std::filesystem;
using murvane::test_fixture::ScratchDir;
using murvane::test_fixture::read_text;

namespace {

// Gives settings for a valid run on a box 1000 by 1000 mm and 100 mm high; tests then change the
// few fields they are about. The output folder is named but not created, so a test can tell
// whether a run got as far as making it. The paths point into dir, which must outlive every use of
// the settings.
ms::MeshExportSettings box_settings(const ScratchDir& dir) {
    murvane::test_fixture::write_box_stl(dir.path / "box.stl", {0, 0, 0}, {1000, 1000, 100});
    ms::MeshExportSettings s;
    s.specs = {murvane::mesh_spec::MeshSpec{.path = (dir.path / "box.stl").string(), .kind = "stl"}};
    s.output_dir = dir.path / "out";
    s.output_stem = "box";
    s.machine = "zu1";
    return s;
}

// Returns the error message, or an empty string when the export succeeds. An unexpected success
// therefore fails the caller's text check. Exceptions outside errors::Error pass through and fail
// the test.
std::string failure_of(const ms::MeshExportSettings& s) {
    try {
        ms::export_mesh_gcode(s);
    } catch (const murvane::errors::Error& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(RunLimits, RequestValuesAreCheckedBeforeAnyWork) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        // Edits one field of otherwise valid settings, so the refusal can be put down to that
        // field.
        std::function<void(ms::MeshExportSettings&)> change;
        std::string named;  // the message names the key
    };
    // Messages give the key, its range and the value received, and keys that may be left out say
    // "null or". Entries in specs carry their index. The stem with a zero byte is built with an
    // explicit length of 11, because a plain C string would end at "box" and be a valid name.
    const Case cases[] = {
        {[](auto& s) { s.layer_height = 0.0; }, "layer_height must be a number from 0.001 to 100000 mm, got 0.0"},
        {[](auto& s) { s.layer_height = -5.0; }, "layer_height must be a number from 0.001 to 100000 mm, got -5.0"},
        {[&](auto& s) { s.layer_height = nan; }, "layer_height must be a number from 0.001 to 100000 mm, got a value that is not a number"},
        // Thinner than the 0.001 mm step of the G-code: every layer would be written at one Z.
        {[](auto& s) { s.layer_height = 1e-9; }, "layer_height must be a number from 0.001 to 100000 mm, got 1e-09"},
        {[](auto& s) { s.first_layer_height = 0.0004; }, "first_layer_height must be null or a number from 0.001 to 100000 mm, got 0.0004"},
        {[&](auto& s) { s.first_layer_height = inf; }, "first_layer_height must be null or a number from 0.001 to 100000 mm, got an infinite value"},
        {[](auto& s) { s.bead_width = 0.0; }, "bead_width must be a number from 0.001 to 100000 mm, got 0.0"},
        {[](auto& s) { s.print_feedrate = -100.0; }, "print_feedrate must be a number from 0.001 to 10000000 mm/min, got -100.0"},
        {[](auto& s) { s.travel_feedrate = 0.0; }, "travel_feedrate must be null or a number from 0.001 to 10000000 mm/min, got 0.0"},
        {[](auto& s) { s.flow_multiplier = 0.0; }, "flow_multiplier must be a number from 0.001 to 1000, got 0.0"},
        {[](auto& s) { s.wall_count = 0; }, "wall_count must be a whole number from 1 to 1000, got 0"},
        {[](auto& s) { s.wall_count = 1000000; }, "wall_count must be a whole number from 1 to 1000, got 1000000"},
        {[](auto& s) { s.layers = -3; }, "layers must be null or a whole number from 1 to 1000000, got -3"},
        {[](auto& s) { s.layers = 1000000000; }, "layers must be null or a whole number from 1 to 1000000, got 1000000000"},
        {[&](auto& s) { s.workspace_z_mm = inf; }, "workspace_z_mm must be null or a number from 0.001 to 100000 mm, got an infinite value"},
        {[](auto& s) { s.safe_z_mm = -1.0; }, "safe_z_mm must be a number from 0 to 100000 mm, got -1.0"},
        {[](auto& s) { s.memory_limit_mb = 0; }, "memory_limit_mb must be a whole number from 1 to 1048576 MB, got 0"},
        {[&](auto& s) { s.specs[0].scale_z = nan; }, "specs[0].scale_z must be a number other than zero, got a value that is not a number"},
        {[](auto& s) { s.specs[0].move_x = 1e18; }, "specs[0].move_x must be a number from -1000000 to 1000000 mm, got 1e+18"},
        {[](auto& s) { s.machine = "ZU1"; }, "machine must be one of mach3, zu1, octopus, reda_r1e, all, got 'ZU1'"},
        {[](auto& s) { s.output_stem = "../x"; }, "output_stem must be a plain file name"},
        {[](auto& s) { s.output_stem = "/tmp/x"; }, "output_stem must be a plain file name"},
        {[](auto& s) { s.output_stem = ".."; }, "output_stem must be a plain file name"},
        {[](auto& s) { s.output_stem = "a\\b"; }, "output_stem must be a plain file name"},
        {[](auto& s) { s.output_stem = std::string("box\0_report", 11); }, "output_stem must be a plain file name"},
        {[](auto& s) { s.output_stem = "box\n"; }, "output_stem must be a plain file name"},
    };
    for (const Case& c : cases) {
        // Each case has its own folder, so the check for a missing output folder cannot be upset
        // by an earlier case.
        ScratchDir dir;
        ms::MeshExportSettings s = box_settings(dir);
        c.change(s);
        // Only ValueError is accepted here; another error type escapes the handler and fails the
        // test.
        try {
            ms::export_mesh_gcode(s);
            ADD_FAILURE() << "accepted: " << c.named;
        } catch (const murvane::errors::ValueError& e) {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
        // Refused before any work means that not even the output folder has been made.
        EXPECT_FALSE(fs::exists(s.output_dir)) << c.named;
    }
    // A request value that cannot be an integer names its key.
    ScratchDir dir;
    // 1e30 is a finite whole number in JSON but fits no 64-bit integer. Converting it unchecked
    // would be undefined behaviour, so the refusal has to come while the settings are built,
    // before any export.
    murvane::json_io::Json request = {{"specs", murvane::json_io::Json::array()}, {"output_dir", dir.path.string()},
                                      {"output_stem", "x"}, {"sequence_batch_layers", 1e30}};
    try {
        ms::settings_from_request(request);
        ADD_FAILURE();
    } catch (const murvane::errors::Error& e) {
        EXPECT_NE(std::string(e.what()).find("sequence_batch_layers must be a whole number"), std::string::npos) << e.what();
    }
}

TEST(RunLimits, ShippedProfilesLieWithinTheRequestRanges) {
    // Profile fields and the request keys they become.
    const std::map<std::string, std::string> request_key = {
        {"safe_z_mm", "safe_z_mm"}, {"safe_z", "safe_z_mm"}, {"end_z_mm", "end_z_mm"}, {"end_z", "end_z_mm"},
        {"transition_lift_mm", "transition_lift_mm"}, {"head_left_mm", "head_left_mm"},
        {"head_right_mm", "head_right_mm"}, {"head_front_mm", "head_front_mm"}, {"head_back_mm", "head_back_mm"},
        {"head_safety_gap_mm", "head_safety_gap_mm"}, {"minimum_support_ratio", "minimum_support_ratio"},
        {"diameter_mm", "nozzle_width_mm"}, {"nozzle_diameter_mm", "nozzle_width_mm"}, {"bead_width_mm", "bead_width"},
        {"layer_height_mm", "layer_height"}, {"flow_multiplier", "flow_multiplier"},
        {"minimum_bead_width_mm", "minimum_bead_width"}, {"maximum_bead_width_mm", "maximum_bead_width"},
        {"pump_start_delay_ms", "pump_start_delay_ms"}, {"pump_stop_advance_mm", "pump_stop_advance_mm"},
        {"minimum_layer_time_s", "minimum_layer_time_s"}, {"default_feedrate_mm_min", "print_feedrate"},
        {"default_feedrate", "print_feedrate"}, {"print_feedrate_mm_min", "print_feedrate"},
        {"travel_feedrate_mm_min", "travel_feedrate"}, {"minimum_seam_spacing_mm", "minimum_seam_spacing_mm"},
        {"minimum_corner_speed_percent", "minimum_corner_speed_percent"},
        {"maximum_feedrate_step_percent", "maximum_feedrate_step_percent"}, {"default_s", "default_s"},
        {"volume_per_axis_mm3", "volume_per_axis_mm3"}, {"volume_per_e_mm3", "volume_per_e_mm3"},
        {"extrusion_axis", "extrusion_axis"}};
    // Built-in records and profile files go into one list, each with a name that is printed when a
    // value is out of range.
    std::vector<std::pair<std::string, murvane::json_io::Json>> records;
    for (const auto& entry : murvane::profiles::default_profiles()) records.emplace_back(entry.name, entry.record);
    for (const auto& file : fs::directory_iterator(fs::path(MURVANE_TEST_DATA) / ".." / ".." / "profiles")) {
        records.emplace_back(file.path().filename().string(), murvane::json_io::load_file(file.path()));
    }
    int checked = 0;
    for (const auto& [name, record] : records) {
        for (const auto& [field, value] : record.items()) {
            const auto key = request_key.find(field);
            // Fields without a matching request key are passed over here. The loop over the files
            // further down checks every key.
            if (key == request_key.end()) continue;
            const auto& limit = murvane::request_limits::at(key->second);
            // Text values, such as an axis name, are checked as words; everything else is read as
            // a number and compared with the range.
            if (value.is_string()) {
                EXPECT_NO_THROW(murvane::request_limits::check_word(key->second, value.get<std::string>())) << name;
            } else {
                EXPECT_TRUE(murvane::request_limits::within(limit, value.get<double>())) << name << " " << field;
            }
            ++checked;
        }
    }
    // A lower bound, so added profile fields do not break the test, while an empty folder or a map
    // that no longer matches the field names does.
    EXPECT_GE(checked, 92);  // the built-in records and the profile files were both read

    // The drawing job reads every value of its files through the profile rows.
    int file_values = 0;
    for (const auto& file : fs::directory_iterator(fs::path(MURVANE_TEST_DATA) / ".." / ".." / "profiles")) {
        const murvane::json_io::Json profile = murvane::json_io::load_file(file.path());
        for (const auto& [key, value] : profile.items()) {
            EXPECT_NO_THROW(murvane::request_limits::check_profile_value(file.path().filename().string(), key, value));
            ++file_values;
        }
    }
    // An exact count: adding or removing a value in a profile file means changing this number as
    // well.
    EXPECT_EQ(file_values, 38);
}

TEST(RunLimits, AbsurdExtentsAndLayerCountsAreRefusedBeforeSlicing) {
    struct Case {
        double scale_z;
        std::string message;
    };
    // The box is 100 mm high. 1e300 makes it 1e302 mm, still finite, and the layer count fits no
    // integer type, so it has to be judged as a floating-point number. 1e307 would need 1e309 mm,
    // above the largest double, about 1.8e308.
    const Case cases[] = {
        {1e300, "Слишком много слоёв"},          // one flipped exponent: a finite but absurd height
        {1e307, "Размеры модели не конечны"},    // the placed height overflows to infinity
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        ms::MeshExportSettings s = box_settings(dir);
        s.specs[0].scale_z = c.scale_z;
        const std::string error = failure_of(s);
        EXPECT_TRUE(error.starts_with(c.message)) << error;
    }
    // Two models take the disk-backed builder, which is bounded the same way.
    {
        ScratchDir dir;
        ms::MeshExportSettings s = box_settings(dir);
        s.mesh_cache_dir = dir.path / "cache";
        // Adding a vector's own element is allowed even if the storage moves. The second box is
        // then shifted by 2000 mm, clear of the first, which is 1000 mm wide.
        s.specs.push_back(s.specs[0]);
        s.specs[1].move_x = 2000.0;
        // 100 mm times 1e30 is 1e32, below the 32-bit float limit of about 3.4e38. The 1e300 used
        // above would turn into infinity there and test a different refusal.
        s.specs[1].scale_z = 1e30;  // stays finite in the store's 32-bit floats
        const std::string error = failure_of(s);
        EXPECT_TRUE(error.starts_with("Слишком много слоёв")) << error;
    }
    // Taller than the machine and no Z clip: refused before slicing, as the safety check would.
    ScratchDir dir;
    ms::MeshExportSettings s = box_settings(dir);
    s.workspace_z_mm = 50.0;
    // At 20 mm layers this would be 500 000 layers, yet the message must be about the machine's
    // height of 50 mm, the cause the user can act on.
    s.specs[0].scale_z = 1e5;  // 10 km: the refusal must not wait for a slice of every layer
    EXPECT_NE(failure_of(s).find("модель выше рабочей зоны станка: высота 10000000.000 мм"), std::string::npos);
}

TEST(RunLimits, TotalWorkWithoutAMachineHeightIsBounded) {
    // A bit-flipped height of 13 km at 20 mm layers: 650 000 layers.
    {
        ScratchDir dir;
        ms::MeshExportSettings s = box_settings(dir);
        // 100 mm * 130000 / 20 mm gives 650 000 layers, and the message counts one more. That is
        // below the 1 000 000 accepted for the layers key, so the range check of that key would
        // not stop such a run.
        s.specs[0].scale_z = 130000.0;
        const std::string error = failure_of(s);
        EXPECT_TRUE(error.starts_with("Слишком много слоёв: около 650001 ")) << error;
    }
    // Few layers, but 10 km wide.
    {
        ScratchDir dir;
        ms::MeshExportSettings s = box_settings(dir);
        // 1000 mm * 10000 is 10 000 000 mm along X, ten times the limit, so the extent is refused
        // although the layer count is acceptable.
        s.specs[0].scale = 1e4;
        EXPECT_EQ(failure_of(s), "Модель слишком велика: размер по X 10000000.000 мм при пределе 1000000 мм. "
                                 "Проверьте единицы и масштаб модели.");
    }
    // At 1 mm layers a 100 mm box and a 200 m one: each is within the limit, both together are
    // not, whether they are sliced together or one after another.
    for (const char* mode : {"by_layer", "sequential"}) {
        ScratchDir dir;
        ms::MeshExportSettings s = box_settings(dir);
        s.mesh_cache_dir = dir.path / "cache";
        s.print_sequence_mode = mode;
        s.layer_height = 1.0;
        s.specs.push_back(s.specs[0]);
        s.specs[1].move_x = 2000.0;
        // 100 mm * 1999.95 is 199 995 mm, or about 199 995 layers at 1 mm. The first box adds 100,
        // which takes the sum to about 200 095. The limit has to lie between these two figures, so
        // if it changes, this scale must change with it.
        s.specs[1].scale_z = 1999.95;
        const std::string error = failure_of(s);
        // The wording "in all models together" tells this refusal from the one for a single model,
        // and it must be the same in both sequence modes.
        EXPECT_TRUE(error.starts_with("Слишком много слоёв во всех моделях вместе: около ")) << mode << ": " << error;
    }
}

TEST(RunLimits, MemoryLimitOfTheRequestHolds) {
    ScratchDir dir;
    ms::MeshExportSettings s = box_settings(dir);
    s.memory_limit_mb = 256;  // the smallest budget the store allows
    // Hold more than that in this process, as a run that grew too far would.
    std::vector<char> ballast(300u << 20);
    // Writing a non-zero value to all 300 MiB makes the pages really occupied, not merely
    // reserved.
    std::memset(ballast.data(), 1, ballast.size());
    const std::string error = failure_of(s);
    EXPECT_NE(error.find("memory_limit_mb = 256"), std::string::npos) << error;
    // Reading the block after the run keeps its contents needed until then, so the writes cannot
    // be optimised away before the export measures memory.
    EXPECT_EQ(ballast[12345], 1);
}

TEST(RunLimits, NarrowRegionGridOfASliverIsBounded) {
    // A 1000 km sliver with no area to speak of: the grid is counted per side.
    const double step = murvane::narrow_region::detail::raster_step(0.0, 0.0, 1e9, 0.001, 4.0);
    // A side shorter than one step still counts as 2 cells. Here the total is about 2e9 / step, so
    // staying within 4e6 needs a step of roughly 500 mm or more.
    const double cells = (std::floor(1e9 / step) + 2.0) * (std::floor(0.001 / step) + 2.0);
    EXPECT_LE(cells, 4.0e6);
    // Ordinary regions keep their step.
    EXPECT_DOUBLE_EQ(murvane::narrow_region::detail::raster_step(0.0, 0.0, 100.0, 50.0, 4.0), 1.0);
}

TEST(RunLimits, DrawingLayerCountIsBounded) {
    // A closed square: the last point repeats the first. The contour is valid, which leaves the
    // layer count as the reason for the refusal.
    const murvane::Contours square = {{{0, 0}, {500, 0}, {500, 500}, {0, 500}, {0, 0}}};
    try {
        // The planner is called directly, without request settings, so it has to apply the layer
        // limit itself before it builds anything.
        murvane::slicer::generate_planned_multi_contour_toolpath(square, 1000000000, 20.0, 40.0, 1.0, 6000.0);
        ADD_FAILURE();
    } catch (const murvane::errors::ValueError& e) {
        EXPECT_STREQ(e.what(), "layers 1000000000 is more than the limit of 1000000 layers");
    }
}

// Outputs must appear as one set or not at all. The first run is made to fail at its last output,
// and the second, with the same settings and the obstacle gone, shows that the old files are
// replaced once everything can be put in place.
TEST(RunLimits, FailedRunKeepsEveryEarlierOutput) {
    ScratchDir dir;
    ms::MeshExportSettings s = box_settings(dir);
    s.machine = "all";
    fs::create_directories(s.output_dir);
    for (const char* name : {"box_zu1.gcode", "box_mach3.gcode", "box_octopus.gcode", "box_report.json"}) {
        std::ofstream(s.output_dir / name) << "old\n";
    }
    // The last output cannot take its place: the run fails after the G-code was written.
    fs::create_directories(s.output_dir / "box_report.html" / "held");
    EXPECT_THROW(ms::export_mesh_gcode(s), murvane::errors::OSError);
    for (const char* name : {"box_zu1.gcode", "box_mach3.gcode", "box_octopus.gcode", "box_report.json"}) {
        EXPECT_EQ(read_text(s.output_dir / name), "old\n") << name;
    }
    // Nothing of the failed run stays behind, hidden or not.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(s.output_dir)) ++entries;
    // Four old files and the blocking folder. Directory iteration also lists names that begin with
    // a dot, so a leftover temporary would raise the count.
    EXPECT_EQ(entries, 5u);

    fs::remove_all(s.output_dir / "box_report.html");
    const auto [written, stats] = ms::export_mesh_gcode(s);
    EXPECT_EQ(written.front(), s.output_dir / "box_zu1.gcode");
    // Shows that the unchanged "old" text after the failed run came from keeping the files, not
    // from a run that never writes them.
    EXPECT_NE(read_text(s.output_dir / "box_zu1.gcode"), "old\n");
    EXPECT_EQ(stats["operator_report"]["html"], (s.output_dir / "box_report.html").string());
    EXPECT_TRUE(fs::is_regular_file(s.output_dir / "box_report.html"));
}

// The process number in a temporary's name decides whether it may be deleted. Leftovers of ended
// processes go, whether file or folder; those of running processes stay, because a run may still
// be writing them.
TEST(RunLimits, StaleTemporariesOfEndedRunsAreRemoved) {
    ScratchDir dir;
    ms::MeshExportSettings s = box_settings(dir);
    fs::create_directories(s.output_dir);
    // No process can have a number this large; the parent and this process still run.
    const fs::path stale_file = s.output_dir / ".box_zu1.gcode.99999999.1700000000000000000.tmp";
    const fs::path stale_folder = s.output_dir / ".outputs.99999999.1700000000000000001.tmp";
    // The parent process is certain to be alive while the test runs, so it stands for another run
    // working in the same folder.
    const fs::path live = s.output_dir / (".box_zu1.gcode." + std::to_string(::getppid()) + ".1.tmp");
    // This process's own number must be spared as well, even for a temporary that the current
    // export did not create.
    const fs::path own = s.output_dir / (".box_zu1.gcode." + std::to_string(::getpid()) + ".2.tmp");
    // Starts with a dot and ends in ".tmp" but carries no process number, so it cannot be tied to
    // an ended run and must stay.
    const fs::path foreign = s.output_dir / ".notes.tmp";
    for (const fs::path& p : {stale_file, live, own, foreign}) std::ofstream(p) << "x";
    // The inner folder makes the stale folder non-empty, so removing it has to be recursive.
    fs::create_directories(stale_folder / "inner");
    // An ordinary successful export does the cleaning; no separate call is needed.
    ms::export_mesh_gcode(s);
    EXPECT_FALSE(fs::exists(stale_file));
    EXPECT_FALSE(fs::exists(stale_folder));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(own));
    EXPECT_TRUE(fs::exists(foreign));
}
