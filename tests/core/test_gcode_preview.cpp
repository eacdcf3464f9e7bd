/*
 * Runs prepare_gcode_preview end to end on a small G-code file written to a temporary directory.
 * Recorder supplies the options: its callback logs each progress report and can set the cancel
 * flag at a chosen percent, so one object both observes a run and interrupts it. The logged
 * percents then show how far a run got. A reading error leaves the call as an exception after 10,
 * while an analysis error is stored in the result and the run still reaches 100.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/gcode_preview.h"

using namespace murvane;
using gcode_preview::PreparePreviewOptions;
using gcode_preview::prepare_gcode_preview;
using gcode_preview::PreviewPreparationCancelled;

namespace {

// The process id in the name keeps test processes running at the same time from overwriting each
// other's files. Repeated calls are fine, since an existing directory is accepted.
std::filesystem::path temp_dir() {
    const auto dir = std::filesystem::temp_directory_path() / ("gcode_preview_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

// G92 sets Z to 20 without a move, which leaves three segments: 100 mm along X and 100 mm along Y
// after M3, then the return to the origin after M5. That gives one layer with 200 mm of printing.
std::filesystem::path sample_file() {
    const auto path = temp_dir() / "sample.gcode";
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the path is returned.
    std::ofstream(path, std::ios::binary) << "G92 Z20\nM3\nG1 X100\nG1 X100 Y100\nM5\nG0 X0 Y0\n";
    return path;
}

struct Recorder {
    std::vector<std::pair<int, std::string>> reports;
    cancel::CancelFlag flag;
    int cancel_at = -1;  // set the flag when this percent is reported

    // The result holds pointers to this Recorder and its flag, so the Recorder must stay in place
    // and outlive the call that uses the options.
    PreparePreviewOptions options() {
        PreparePreviewOptions out;
        out.progress_callback = [this](int percent, const std::string& label) {
            reports.emplace_back(percent, label);
            // The report is stored first, so the percent that triggers the cancel still appears in
            // the list.
            if (percent == cancel_at) flag.set();
        };
        out.cancel_event = &flag;
        return out;
    }
    std::vector<int> percents() const {
        std::vector<int> out;
        for (const auto& r : reports) out.push_back(r.first);
        return out;
    }
};

}  // namespace

TEST(GCodePreview, PreparesSegmentsAndAnalysisWithProgress) {
    Recorder recorder;
    const auto prepared = prepare_gcode_preview(sample_file(), std::nullopt, recorder.options());
    EXPECT_EQ(prepared.path, sample_file());
    EXPECT_EQ(prepared.segments.size(), 3u);
    ASSERT_TRUE(prepared.analysis.has_value());
    EXPECT_FALSE(prepared.analysis_error.has_value());
    ASSERT_EQ(prepared.analysis->layers.size(), 1u);
    EXPECT_DOUBLE_EQ(prepared.analysis->layers[0].print_length_mm, 200.0);
    const std::vector<std::pair<int, std::string>> expected = {
        {10, "Чтение траектории G-code"}, {65, "Анализ слоёв и расхода"}, {100, "Предпросмотр подготовлен"}};
    EXPECT_EQ(recorder.reports, expected);

    // No callback, no flag, an empty options map: the same record.
    const auto plain = prepare_gcode_preview(sample_file(), json_io::Json::object());
    EXPECT_EQ(plain.segments, prepared.segments);
    EXPECT_EQ(plain.analysis->layers[0].to_dict(1), prepared.analysis->layers[0].to_dict(1));
}

TEST(GCodePreview, OptionsReachTheAnalysisAndTheReader) {
    PreparePreviewOptions options;
    options.max_segments = 1;
    const auto prepared =
        prepare_gcode_preview(sample_file(), json_io::Json{{"bead_width_mm", 0}, {"layer_height_mm", 10}}, options);
    EXPECT_EQ(prepared.analysis->nominal_layer_height_mm, 10.0);
    // A zero bead width makes the volume zero even though the layer has printed length, which
    // shows that the option was applied.
    EXPECT_EQ(prepared.analysis->layers[0].theoretical_volume_mm3, 0.0);
    // The budget is a target: paths are never joined and a sharp corner outlasts every
    // tolerance, so all three segments stay.
    EXPECT_EQ(prepared.segments.size(), 3u);
}

TEST(GCodePreview, CancelAtEachCheck) {
    struct Case {
        int cancel_at;  // -1: flag set before the call
        std::vector<int> seen;
    };
    // A flag set during a report is noticed before the next one: set at 10, it stops the run
    // before 65 is reported.
    const std::vector<Case> cases = {{-1, {}}, {10, {10}}, {65, {10, 65}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cancel_at);
        Recorder recorder;
        recorder.cancel_at = c.cancel_at;
        if (c.cancel_at < 0) recorder.flag.set();
        try {
            prepare_gcode_preview(sample_file(), std::nullopt, recorder.options());
            // FAIL returns from the test instead of throwing, so the catch below can't swallow it.
            FAIL() << "no cancel";
        } catch (const PreviewPreparationCancelled& e) {
            EXPECT_STREQ(e.what(), "Операция отменена");
            EXPECT_EQ(e.kind(), "PreviewPreparationCancelled");
        }
        EXPECT_EQ(recorder.percents(), c.seen);
    }
    // A flag set before the call stops it before the file is even opened.
    Recorder early;
    early.flag.set();
    EXPECT_THROW(prepare_gcode_preview(temp_dir() / "missing.gcode", std::nullopt, early.options()),
                 PreviewPreparationCancelled);
}

TEST(GCodePreview, AnalysisFailureKeepsThePreview) {
    Recorder recorder;
    const auto prepared =
        prepare_gcode_preview(sample_file(), json_io::Json{{"density_kg_m3", "heavy"}}, recorder.options());
    EXPECT_EQ(prepared.segments.size(), 3u);
    EXPECT_FALSE(prepared.analysis.has_value());
    // An empty optional never equals a string, so this also checks that an error was stored.
    EXPECT_EQ(prepared.analysis_error, "could not convert string to float: 'heavy'");
    EXPECT_EQ(recorder.percents(), (std::vector<int>{10, 65, 100}));
}

TEST(GCodePreview, ReadingFailurePassesThrough) {
    Recorder recorder;
    EXPECT_THROW(prepare_gcode_preview(temp_dir() / "missing.gcode", std::nullopt, recorder.options()),
                 errors::FileNotFoundError);
    // The 10 percent report comes before the file is opened, so it is present even when the file
    // is missing.
    EXPECT_EQ(recorder.percents(), (std::vector<int>{10}));
}
