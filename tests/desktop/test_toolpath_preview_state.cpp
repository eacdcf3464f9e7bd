// The toolpath preview without a context: setters and their clamps, the layer model, display
// heights, status texts, the list release, the emitters and the chunk loop through a recording
// GL, and a load that fails half-way.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "gui_test_support.h"
#include "scene/scene_rendering.h"
#include "tests/desktop/scene_fixture.h"

namespace murvane::scene {
namespace {

namespace fs = std::filesystem;
using gcode_layer_analysis::GCodeLayerAnalysis;
using gcode_layer_analysis::LayerStatistics;
using gcode_reader::Segment;

// Counts repaints and the names the release hands to the widget.
class ToolpathScene : public test::RecordingScene {
public:
    // One entry per call, so a test can tell a release that made no call from one that made a
    // single call with several names.
    std::vector<std::vector<unsigned int>> deleted;
    // Arms a single failure: the next repaint request throws and those after it go through again.
    bool throw_next_repaint = false;

protected:
    // The base class sees the request first, so a refused repaint still passes through the
    // recording base before the exception leaves.
    void request_repaint() override {
        RecordingScene::request_repaint();
        if (throw_next_repaint) {
            // Disarmed before the throw. Otherwise a repaint requested while the failure is being
            // handled would throw a second time.
            throw_next_repaint = false;
            throw std::runtime_error("repaint refused");
        }
    }
    // Must not throw, as the override is noexcept. It stores the names in the order they arrive,
    // and the release test compares that order.
    void delete_display_lists(const std::vector<unsigned int>& names) noexcept override { deleted.push_back(names); }
};

// The last field is the printing flag, and it is the sole difference between this helper and
// travel().
Segment print(double x1, double y1, double z1, double x2, double y2, double z2) {
    return {x1, y1, z1, x2, y2, z2, true};
}
Segment travel(double x1, double y1, double z1, double x2, double y2, double z2) {
    return {x1, y1, z1, x2, y2, z2, false};
}

// Printing moves along X at each of the given heights.
std::vector<Segment> layered(const std::vector<double>& zs) {
    // The moves do not join: each starts again at X 0. A repeated height adds a segment but no
    // layer, so {20, 40, 40} gives 3 segments and 2 layers.
    std::vector<Segment> out;
    for (double z : zs) out.push_back(print(0, 0, z, 100, 0, z));
    return out;
}

// Builds an analysis by hand, without running the analyser, so a test can choose the Z reference
// and the nominal height freely.
GCodeLayerAnalysis analysis_with(const std::vector<double>& zs, std::string reference = "machine",
                                 double nominal = 0.0) {
    GCodeLayerAnalysis a;
    for (std::size_t i = 0; i < zs.size(); ++i) {
        LayerStatistics layer;
        // Statistics count layers from 1, while the layer filter and the analysis layer count from
        // 0. The layer at position 1 therefore reports index 2.
        layer.index = static_cast<std::int64_t>(i) + 1;
        layer.z = zs[i];
        a.layers.push_back(layer);
    }
    a.z_reference = std::move(reference);
    a.nominal_layer_height_mm = nominal;
    // One fixed warning, enough to see that the scene hands on the warnings of the analysis it was
    // given.
    a.warnings = {"w"};
    return a;
}

// The tables run in order on one scene, so a row's result can depend on the state the row before
// it left behind.
TEST(ToolpathState, LimitLayerFilterBeadSizeOverlayAndRecoveryRows) {
    ToolpathScene scene;
    // Three layers of one movement each: the playback limit can reach 3 (a count), the layer
    // indices 2 (a position).
    scene.apply_gcode_preview("/d/part.gcode", layered({20, 40, 60}));
    ASSERT_EQ(scene.gcode_layers, (std::vector<double>{20, 40, 60}));
    EXPECT_FALSE(scene.show_source_model);

    // Playback limit: clamp, lightweight flag, and a repeated call that does nothing at all.
    struct LimitRow {
        std::optional<double> limit;
        std::optional<std::int64_t> stored;
        bool lightweight;
        bool repaints;
    };
    // With 3 segments, -5 clamps to 0 and 99 to 3, and 2.9 is cut to 2, not rounded. The second -5
    // and the second nullopt find their value already stored, so they must not repaint.
    const LimitRow limits[] = {{-5, 0, true, true},  {-5, 0, true, false},           {99, 3, true, true},
                               {2.9, 2, true, true}, {std::nullopt, {}, false, true}, {std::nullopt, {}, false, false}};
    for (const LimitRow& row : limits) {
        const int before = scene.repaints;
        scene.set_gcode_simulation_limit(row.limit);
        EXPECT_EQ(scene.gcode_simulation_limit, row.stored);
        EXPECT_EQ(scene.gcode_simulation_lightweight, row.lightweight);
        EXPECT_EQ(scene.repaints > before, row.repaints);
    }
    // A limit of 0 is playback that has shown nothing yet; nullopt is no playback, with the whole
    // toolpath visible.
    scene.set_gcode_simulation_limit(0);
    EXPECT_TRUE(scene.visible_gcode_segments().empty());
    scene.set_gcode_simulation_limit(std::nullopt);
    // Equal data pointers mean that the result looks straight into gcode_segments, so it is valid
    // only until that vector is changed or replaced.
    EXPECT_EQ(scene.visible_gcode_segments().data(), scene.gcode_segments.data());  // no copy

    // Layer filter: clamp into the layers; a change frees the layer lists only.
    struct FilterRow {
        std::optional<double> index;
        std::optional<std::int64_t> stored;
        bool releases;
    };
    // Top index is 2, so 5 clamps to 2, -4 to 0, and 1.7 is cut to 1; nullopt means no filter. The
    // second 5 changes nothing and must leave the lists alone.
    const FilterRow filters[] = {{5, 2, true}, {5, 2, false}, {-4, 0, true}, {std::nullopt, {}, true}, {1.7, 1, true}};
    for (const FilterRow& row : filters) {
        // Plants one compiled list, because a release with empty maps makes no deletion call and
        // the row could not see it. The name 40 is arbitrary.
        scene.gcode_travel_chunk_lists[TravelChunkKey{scene.current_gcode_layer, 0, 3, 3}] = 40;
        scene.deleted.clear();
        const int before = scene.repaints;
        // Deletion calls are made only with OpenGL on; without it a release empties the maps
        // silently.
        scene.gl = true;
        scene.set_gcode_layer_filter(row.index);
        EXPECT_EQ(scene.current_gcode_layer, row.stored);
        EXPECT_EQ(!scene.deleted.empty(), row.releases);
        EXPECT_EQ(scene.repaints, before + 1);  // every call repaints
        // The row that releases nothing leaves its planted list behind, so the map is emptied by
        // hand before the next row.
        scene.gcode_travel_chunk_lists.clear();
    }
    scene.set_gcode_analysis_layer(99);
    // The analysis layer is clamped like the filter: 99 becomes 2, the top of three layers.
    EXPECT_EQ(scene.analysis_gcode_layer, 2);
    scene.set_gcode_analysis_layer(std::nullopt);
    EXPECT_EQ(scene.analysis_gcode_layer, std::nullopt);

    // Bead size: floored at 0.1; a change within 1e-06 is none, repaint included.
    scene.set_toolpath_bead_geometry(0.0, std::nullopt);
    EXPECT_EQ(scene.toolpath_bead_width_mm, 0.1);
    // A height left out ends at the floor here too, next to a width of 0.0.
    EXPECT_EQ(scene.toolpath_layer_height_mm, 0.1);
    const int before = scene.repaints;
    // The width differs by 5e-07, less than the threshold. The exact comparison below shows that
    // the new value is dropped, not stored without a repaint.
    scene.set_toolpath_bead_geometry(0.1000005, 0.1);
    EXPECT_EQ(scene.repaints, before);
    EXPECT_EQ(scene.toolpath_bead_width_mm, 0.1);

    // Model overlay: opacity clamp, and the models show outside the toolpath workspace always.
    struct OverlayRow {
        const char* mode;
        bool enabled;
        double opacity, stored;
        bool shown;
    };
    // Opacity is held between 0.08 and 0.75: 1.0 and 0.0 end at the limits, 0.3 and 0.28 pass
    // through. The model is hidden in just one case, the toolpath mode with the overlay off.
    const OverlayRow overlays[] = {{"prepare", false, 1.0, 0.75, true},
                                   {"prepare", true, 0.0, 0.08, true},
                                   {"toolpath", false, 0.3, 0.3, false},
                                   {"toolpath", true, 0.28, 0.28, true}};
    for (const OverlayRow& row : overlays) {
        // The mode is a plain field and goes in first, so that the setter works out the model's
        // visibility from the new mode.
        scene.workspace_mode = row.mode;
        scene.set_toolpath_model_overlay(row.enabled, row.opacity);
        EXPECT_EQ(scene.toolpath_model_opacity, row.stored);
        EXPECT_EQ(scene.show_source_model, row.shown) << row.mode << " " << row.enabled;
    }

    // Recovery: the base fault stays with toolpath_only, and without OpenGL.
    for (const auto& [toolpath_only, gl, base_cleared] :
         std::vector<std::tuple<bool, bool, bool>>{{true, true, false}, {false, false, false}, {false, true, true}}) {
        // Set again in each round, because recovery clears the toolpath fault, the count and the
        // text even in the rows where the base fault stays.
        scene.render_faulted = true;
        scene.toolpath_render_faulted = true;
        scene.render_error_count = 3;
        scene.render_error = "x";
        scene.gl = gl;
        scene.recover_rendering(toolpath_only);
        EXPECT_FALSE(scene.toolpath_render_faulted);
        EXPECT_EQ(scene.render_error_count, 0);
        EXPECT_EQ(scene.render_error, "");
        EXPECT_EQ(scene.render_faulted, !base_cleared);
    }
}

TEST(ToolpathState, LayersBoundsDisplayHeightsAndStatusTexts) {
    // Keys rounded to 4 decimals: these two are one layer; travel-only paths give their own.
    EXPECT_EQ(SceneState::extract_layers({print(0, 0, 20, 1, 0, 20.00004), print(1, 0, 20, 2, 0, 20.00001)}),
              (std::vector<double>{20.0}));
    // The end heights count, sorted upwards: 30 and 10 become {10, 30}, and the start at 0 adds no
    // layer.
    EXPECT_EQ(SceneState::extract_layers({travel(0, 0, 0, 1, 0, 30), travel(1, 0, 30, 2, 0, 10)}),
              (std::vector<double>{10.0, 30.0}));
    // Once a printing move exists, travel moves no longer make layers: the travel to 30 is
    // dropped, and the print that climbs from 30 to 50 belongs to 50.
    EXPECT_EQ(SceneState::extract_layers({travel(0, 0, 0, 1, 0, 30), print(1, 0, 30, 2, 0, 50)}),
              (std::vector<double>{50.0}));
    EXPECT_TRUE(SceneState::extract_layers({}).empty());

    ToolpathScene scene;
    scene.apply_gcode_preview("/d/a.gcode", layered({20, 40}));
    scene.set_gcode_layer_filter(1);
    // Index 1 is Z 40. A move belongs to the layer when its end lies within 0.001 mm, limit
    // included: 40.0009 and 40.001 are in, 40.0011 is out.
    EXPECT_TRUE(scene.segment_visible_in_layer(print(0, 0, 40, 1, 0, 40.0009)));
    EXPECT_TRUE(scene.segment_visible_in_layer(print(0, 0, 40, 1, 0, 40.001)));
    EXPECT_FALSE(scene.segment_visible_in_layer(print(0, 0, 40, 1, 0, 40.0011)));
    EXPECT_FALSE(scene.segment_visible_in_layer(print(0, 0, 20, 1, 0, 20)));
    // An index outside the layers shows nothing and names no height.
    scene.current_gcode_layer = 7;
    // The index 7 was written straight into the field, since the setter would have clamped it to
    // 1.
    EXPECT_FALSE(scene.segment_visible_in_layer(print(0, 0, 40, 1, 0, 40)));
    EXPECT_EQ(scene.layer_z_at(7), std::nullopt);
    EXPECT_EQ(scene.layer_z_at(-1), std::nullopt);

    EXPECT_EQ(SceneState::segment_bounds({}), std::nullopt);
    // Both ends of both moves count, travel included, and Z is ignored. Lowest X -3 and highest Y
    // 9 come from the print's end, lowest Y -1 from the travel's start, highest X 8 from its end.
    const auto bounds = SceneState::segment_bounds({print(5, 7, 0, -3, 9, 4), travel(2, -1, 0, 8, 2, 0)});
    EXPECT_EQ(bounds, (XYBounds{-3, -1, 8, 9}));

    // Files whose layer Z is the band's top draw each layer at its centre.
    scene.apply_gcode_preview("/d/top.gcode", layered({20, 40}), analysis_with({20, 40}, "top", 20.0));
    // With bands 20 mm high the centre lies 10 below the top, so 20 is drawn at 10 and 40 at 30. A
    // height just off a layer still finds it, and 12.3, which matches none, is returned unchanged.
    EXPECT_EQ(scene.gcode_display_z(20.0), 10.0);
    EXPECT_EQ(scene.gcode_display_z(40.0), 30.0);
    EXPECT_EQ(scene.gcode_display_z(40.00001), 30.0);
    EXPECT_EQ(scene.gcode_display_z(12.3), 12.3);
    // A new toolpath puts the analysis layer on its top layer, here index 1 of two.
    EXPECT_EQ(scene.analysis_gcode_layer, 1);
    EXPECT_EQ(scene.model_message, "G-code: top.gcode | segments: 2 | layers: 2");
    // The request for layer 99 is clamped to the last layer instead of failing, and the answer
    // carries the layer count beside that layer's own figures.
    EXPECT_EQ(scene.gcode_layer_statistics(99)->at("layer_count"), 2);
    EXPECT_EQ(scene.gcode_layer_statistics(99)->at("index"), 2);
    EXPECT_EQ(scene.gcode_analysis_warnings(), (std::vector<std::string>{"w"}));

    struct StatusRow {
        std::vector<Segment> segments;
        std::optional<std::string> error;
        const char* text;
    };
    // An empty error text counts as no error, and the layer part is left out when there are no
    // segments. In the last row the two moves at 40 share a layer, hence 3 segments but 2 layers.
    const StatusRow rows[] = {
        {{}, std::nullopt, "G-code: e.gcode | segments: 0"},
        {{}, "", "G-code: e.gcode | segments: 0"},
        {layered({20, 40, 40}), "bad option", "G-code: e.gcode | segments: 3 | layers: 2 | Layer analysis error: bad option"},
    };
    for (const StatusRow& row : rows) {
        // Taken before each load, because a load with segments may move the camera to fit them.
        const auto target = scene.camera_target;
        scene.apply_gcode_preview("/x/e.gcode", row.segments, std::nullopt, row.error);
        EXPECT_EQ(scene.model_message, row.text);
        if (row.segments.empty()) {
            EXPECT_EQ(scene.camera_target, target);  // nothing to fit
            EXPECT_EQ(scene.analysis_gcode_layer, std::nullopt);
            // An empty toolpath still reports one layer.
            EXPECT_EQ(scene.gcode_layer_count(), 1);
        }
    }
    // The last row came without an analysis, so the one from the earlier file must be gone: an
    // install replaces the old analysis even when it brings none.
    EXPECT_EQ(scene.gcode_layer_statistics(0), std::nullopt);
    EXPECT_TRUE(scene.gcode_analysis_warnings().empty());
}

TEST(ToolpathState, ReleaseKeepsAllLayerBeadsOnlyForAFilterChange) {
    ToolpathScene scene;
    scene.gl = true;
    scene.apply_gcode_preview("/d/a.gcode", layered({20, 40, 60, 80}));
    EXPECT_TRUE(scene.deleted.empty());  // nothing compiled yet: no call at all
    // Puts names 1 to 4 straight into the three maps: an all-layer bead chunk, a bead chunk of
    // layer 2, a layer mesh and an all-layer travel chunk. Clearing the record last makes each
    // check see just the release that follows.
    const auto fill = [&] {
        scene.gcode_bead_chunk_lists = {{BeadChunkKey{std::nullopt, 50, 20, 6, 4, 0, 4}, 1},
                                        {BeadChunkKey{2, 50, 20, 6, 4, 0, 4}, 2}};
        scene.gcode_bead_display_lists = {{LayerBeadKey{2, 50, 20, 4, 1, 8}, 3}};
        scene.gcode_travel_chunk_lists = {{TravelChunkKey{std::nullopt, 0, 4, 4}, 4}};
        scene.deleted.clear();
    };
    fill();
    scene.set_gcode_layer_filter(3);
    ASSERT_EQ(scene.deleted.size(), 1u);
    // Only name 1 survives. Travel list 4 has no layer in its key either, but a filter change
    // keeps bead chunks alone.
    EXPECT_EQ(scene.deleted[0], (std::vector<unsigned int>{2, 3, 4}));
    ASSERT_EQ(scene.gcode_bead_chunk_lists.size(), 1u);
    EXPECT_FALSE(scene.gcode_bead_chunk_lists.begin()->first.layer.has_value());
    EXPECT_TRUE(scene.gcode_bead_display_lists.empty());
    EXPECT_TRUE(scene.gcode_travel_chunk_lists.empty());

    // Each of these steps changes the geometry itself, so the all-layer beads are stale too. The
    // size 60 by 20 has to be a real change, since an unchanged size is ignored.
    for (const auto& step : std::vector<std::function<void()>>{
             [&] { scene.clear_gcode(); }, [&] { scene.set_toolpath_bead_geometry(60, 20); },
             [&] { scene.apply_gcode_preview("/d/b.gcode", layered({20})); }}) {
        fill();
        step();
        // One call carries the names of the three maps together, in the order bead chunks, layer
        // meshes, travel chunks.
        ASSERT_EQ(scene.deleted.size(), 1u);
        EXPECT_EQ(scene.deleted[0], (std::vector<unsigned int>{1, 2, 3, 4}));
    }

    // Without OpenGL the maps are still emptied, and no deletion is asked for.
    fill();
    scene.gl = false;
    scene.clear_gcode_bead_cache();
    EXPECT_TRUE(scene.deleted.empty());
    EXPECT_TRUE(scene.gcode_bead_chunk_lists.empty());
    // Switches and the analysis layer free nothing.
    fill();
    // OpenGL goes back on so that a release would show up as a deletion call; with it off the
    // check below would pass whatever happened.
    scene.gl = true;
    scene.set_gcode_visibility(true, true);
    scene.set_gcode_detail_visibility(false, false, false);
    scene.set_gcode_analysis_layer(0);
    scene.set_toolpath_model_overlay(true);
    EXPECT_TRUE(scene.deleted.empty());
}

// A G-code file of `layers` square contours, 200 mm, at Z 20, 40, ...
fs::path write_squares(const fs::path& path, int layers) {
    // The stream is closed when the function returns, so the file is complete before the caller
    // loads it.
    std::ofstream out(path);
    for (int i = 1; i <= layers; ++i) {
        const int z = 20 * i;
        // M3 comes after the travel to the corner and M5 after the fourth side, so the pump runs
        // for the four sides of the square only.
        out << "G0 X100 Y100 Z" << z << "\nM3\nG1 X300 Y100 F7500\nG1 X300 Y300\nG1 X100 Y300\nG1 X100 Y100\nM5\n";
    }
    return path;
}

// Goes through three places where a load can fail: reading the file, analysing it, and installing
// the result. Each has its own outcome for the toolpath on screen.
TEST(ToolpathState, LoadFailuresKeepTheOldToolpathOrClearAHalfAppliedOne) {
    const fs::path dir = gui_test::data_dir() / "toolpath_state";
    fs::create_directories(dir);
    ToolpathScene scene;
    ASSERT_TRUE(scene.load_gcode(write_squares(dir / "four.gcode", 4).string()));
    EXPECT_EQ(scene.gcode_layers.size(), 4u);
    EXPECT_EQ(scene.analysis_gcode_layer, 3);
    ASSERT_TRUE(scene.gcode_analysis.has_value());
    // A copy, not a reference: a reference would compare the scene's vector with itself and notice
    // no change.
    const auto segments = scene.gcode_segments;

    // Unreadable: the old toolpath stays whole.
    EXPECT_FALSE(scene.load_gcode((dir / "missing" / "none.gcode").string()));
    EXPECT_EQ(scene.gcode_segments, segments);
    EXPECT_EQ(scene.analysis_gcode_layer, 3);
    EXPECT_EQ(scene.model_message.rfind("G-code viewport load error: ", 0), 0u) << scene.model_message;

    // An analysis that fails is no load failure.
    const json_io::Json bad_options = json_io::Json::object({{"no_such_option", 1}});
    // The segments are installed and the load returns true; just the analysis is missing, and the
    // status text says why.
    EXPECT_TRUE(scene.load_gcode((dir / "four.gcode").string(), bad_options));
    EXPECT_FALSE(scene.gcode_analysis.has_value());
    EXPECT_NE(scene.model_message.find(" | Layer analysis error: "), std::string::npos);

    // A failure inside the install, after the new layers are in: nothing half-applied stays.
    scene.set_gcode_layer_filter(3);
    // Armed after the filter is set, because setting the filter repaints as well and would use up
    // the failure. Filter 3 also lies outside the one-layer file loaded next.
    scene.throw_next_repaint = true;
    EXPECT_FALSE(scene.load_gcode(write_squares(dir / "one.gcode", 1).string()));
    // The exception does not leave load_gcode: it becomes a false result, with its text in the
    // status message.
    EXPECT_EQ(scene.model_message, "G-code viewport load error: repaint refused");
    // The old toolpath has been replaced by the time the repaint throws, so it cannot stay as it
    // did for the unreadable file. The scene ends empty, with filter, analysis layer and analysis
    // reset.
    EXPECT_TRUE(scene.gcode_segments.empty());
    EXPECT_TRUE(scene.gcode_layers.empty());
    EXPECT_EQ(scene.current_gcode_layer, std::nullopt);
    EXPECT_EQ(scene.analysis_gcode_layer, std::nullopt);
    EXPECT_FALSE(scene.gcode_analysis.has_value());
    fs::remove_all(dir);
}

// ---------------------------------------------------------------- emitters and chunks

// Records primitives, compiles and replays; compile names come from a counter, or 0.
class RecordingGl : public ToolpathGl {
public:
    // One begin/end pair with the number of vertices sent inside it.
    struct Batch {
        GLenum mode;
        int vertices = 0;
    };
    std::vector<Batch> batches;
    // Positions from the batches in one flat list, in drawing order. Normals are not recorded.
    std::vector<std::array<double, 3>> vertices;
    // Begins without their end yet; anything but 0 after a call means a batch was left open.
    int open = 0;
    int compiles = 0;
    std::vector<GLuint> calls;
    // When false, compile() returns 0 without running the body, and the chunk loop has to draw the
    // range live.
    bool names_available = true;
    // Starts at 1, because 0 is the answer for no name.
    GLuint next_name = 1;

    void begin(GLenum mode) override {
        ++open;
        batches.push_back({mode});
    }
    void end() override { --open; }
    void normal(double, double, double) override {}
    void vertex(double x, double y, double z) override {
        // Needs an earlier begin(): back() on an empty vector is undefined.
        ++batches.back().vertices;
        vertices.push_back({x, y, z});
    }
    GLuint compile(const std::function<void()>& body) override {
        if (!names_available) return 0;
        // Raised before the body runs, so an emitter can tell from inside that it is being
        // compiled. If the body throws, the count stays raised but no name is used up.
        ++compiles;
        body();
        return next_name++;
    }
    // Notes the name without replaying the geometry, so vertices are counted once, when they are
    // compiled or drawn live.
    void call_list(GLuint name) override { calls.push_back(name); }
};

using Range = std::pair<std::int64_t, std::int64_t>;

TEST(ToolpathChunks, CompiledAndLiveRangesFor1300Movements) {
    ToolpathScene scene;
    std::vector<Segment> segments;
    // Prints and travels alternate. Chunk limits count movements of both kinds, so the bead chunks
    // still run to 1300, not to the 650 printing moves.
    for (int i = 0; i < 1300; ++i) segments.push_back(i % 2 ? travel(i, 0, 20, i + 1, 0, 20) : print(i, 0, 20, i + 1, 0, 20));
    scene.apply_gcode_preview("/d/c.gcode", segments);

    struct Row {
        const char* what;
        std::int64_t chunk;
        std::optional<std::int64_t> limit;
        std::vector<Range> compiled, live;
    };
    // A chunk is compiled when it lies wholly below the limit; one cut by the limit is drawn live
    // and not stored. At 1200 the third chunk is cut, leaving [1024, 1200) live. Without a limit
    // it ends at 1300, the end of the toolpath, so it counts as whole though short.
    const Row rows[] = {
        {"bead", 512, std::nullopt, {{0, 512}, {512, 1024}, {1024, 1300}}, {}},
        {"travel", 1024, std::nullopt, {{0, 1024}, {1024, 1300}}, {}},
        {"playback 1200", 512, 1200, {{0, 512}, {512, 1024}}, {{1024, 1200}}},
        {"playback 513", 512, 513, {{0, 512}}, {{512, 513}}},
        {"playback 0", 512, 0, {}, {}},
        {"small setting", 128, 300, {{0, 128}, {128, 256}}, {{256, 300}}},
    };
    for (const Row& row : rows) {
        RecordingGl gl;
        std::map<BeadChunkKey, unsigned int> lists;
        std::vector<Range> compiled, live;
        const std::int64_t limit = normalized_toolpath_limit(row.limit, 1300);
        // The emitter sorts its calls by comparing two counts. While chunk n compiles, compiles is
        // n and n - 1 ranges are stored, so the range goes to compiled. In a live call the counts
        // are equal: at limit 1200 both are 2 when [1024, 1200) arrives.
        draw_list_chunks(
            gl, lists, 1300, limit, row.chunk,
            [&](std::int64_t a, std::int64_t b) { return BeadChunkKey{.start = a, .end = b}; },
            [&](std::int64_t a, std::int64_t b) { (gl.compiles > int(compiled.size()) ? compiled : live).push_back({a, b}); });
        EXPECT_EQ(compiled, row.compiled) << row.what;
        EXPECT_EQ(live, row.live) << row.what;
        // Compiling does not draw, so each new list must also be called by name in the same pass.
        EXPECT_EQ(gl.calls.size(), row.compiled.size()) << row.what;
    }

    // Through the scene: the all-layer view fills both maps with these keys; playback at 1200
    // then 1300 replays and compiles only the last chunk; a filter change and back recompiles
    // no bead chunk.
    RecordingGl gl;
    draw_bead_chunks(scene, gl, std::nullopt);
    draw_travel_chunks(scene, gl, std::nullopt);
    // Three bead chunks of up to 512 movements and two travel chunks of up to 1024.
    EXPECT_EQ(gl.compiles, 5);
    // Six sides, because 1300 movements are well below the count at which tubes lose a side.
    EXPECT_EQ(scene.gcode_bead_chunk_lists.count(bead_chunk_key(scene, 1024, 1300, 6)), 1u);
    EXPECT_EQ(scene.gcode_travel_chunk_lists.count(TravelChunkKey{std::nullopt, 1024, 1300, 1300}), 1u);
    scene.gl = true;
    scene.set_gcode_layer_filter(0);
    scene.set_gcode_layer_filter(std::nullopt);
    // A fresh recorder, so that its counts cover only what is drawn after the filter went on and
    // off again.
    RecordingGl again;
    draw_bead_chunks(scene, again, 1200);
    EXPECT_EQ(again.compiles, 0);
    EXPECT_EQ(again.calls.size(), 2u);
    draw_bead_chunks(scene, again, 1300);
    EXPECT_EQ(again.compiles, 0);  // [1024, 1300) was compiled by the static view
    // Two replays at limit 1200 plus three at 1300.
    EXPECT_EQ(again.calls.size(), 5u);

    // No name to be had: drawn live every frame, nothing stored.
    scene.clear_gcode_bead_cache();
    RecordingGl nameless;
    nameless.names_available = false;
    draw_bead_chunks(scene, nameless, std::nullopt);
    // The second frame shows that no name 0 was stored by the first; a stored one would be called
    // here as a list.
    draw_bead_chunks(scene, nameless, std::nullopt);
    EXPECT_TRUE(scene.gcode_bead_chunk_lists.empty());
    EXPECT_TRUE(nameless.calls.empty());
    EXPECT_EQ(nameless.open, 0);
    EXPECT_FALSE(nameless.batches.empty());
}

TEST(ToolpathChunks, FailingEmitterStoresNothingAndClosesItsBatch) {
    ToolpathScene scene;
    scene.apply_gcode_preview("/d/c.gcode", layered({20, 40}));
    RecordingGl gl;
    std::map<TravelChunkKey, unsigned int> lists;
    EXPECT_THROW(draw_list_chunks(
                     gl, lists, 2, 2, 1024, [](std::int64_t a, std::int64_t b) { return TravelChunkKey{{}, a, b, 2}; },
                     [&](std::int64_t, std::int64_t) {
                         // The batch ends itself when the exception unwinds the stack, which is
                         // why the open count is back at 0 below.
                         ToolpathBatch batch(gl, GL_LINES);
                         throw std::runtime_error("emitter failed");
                     }),
                 std::runtime_error);
    // A chunk enters the map only after its compile has returned, so the next frame does not find
    // a list that was never finished.
    EXPECT_TRUE(lists.empty());
    EXPECT_EQ(gl.open, 0);
    EXPECT_TRUE(gl.calls.empty());
}

TEST(ToolpathEmitters, RangesTubesTravelAndSides) {
    // The limits belong to the finer tube: 35000 still gets 6 sides and 85000 still 5. Zero and
    // negative counts get 6.
    for (const auto& [count, sides] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {-3, 6}, {0, 6}, {35000, 6}, {35001, 5}, {85000, 5}, {85001, 4}})
        EXPECT_EQ(toolpath_bead_sides_for_count(count), sides) << count;

    ToolpathScene scene;
    // The rows below use these positions: 0 and 1 form one tube, 2 is a travel, 3 and 4 are tubes
    // of their own, 5 has no length. An offset of 0.00005 per axis still joins two moves, 0.0002
    // does not.
    scene.apply_gcode_preview("/d/e.gcode",
                              {print(0, 0, 20, 100, 0, 20),
                               print(100.00005, 0.00005, 20.00005, 200, 0, 20),  // joins: one tube, 3 rings
                               travel(200, 0, 20, 300, 0, 40),
                               print(300, 0, 40, 400, 0, 40),
                               print(400.0002, 0, 40, 500, 0, 40),  // a gap: a tube of its own
                               print(500, 0, 40, 500, 0, 40)});     // zero length: nothing
    struct Row {
        std::int64_t start, end, sides;
        std::vector<int> strip_vertices;  // per GL_QUAD_STRIP
    };
    // A tube gives one strip per side with two vertices per ring, so 3 rings make 6. Sides are
    // held between 4 and 8: 2 becomes 4 and 12 becomes 8. The range -5 to 99 is clamped to the
    // toolpath, while empty, reversed and out-of-range ones draw nothing.
    const Row rows[] = {
        {0, 2, 4, {6, 6, 6, 6}},
        {-5, 99, 2, {6, 6, 6, 6, 4, 4, 4, 4, 4, 4, 4, 4}},
        {3, 4, 12, std::vector<int>(8, 4)},
        {2, 2, 6, {}},
        {4, 1, 6, {}},
        {5, 6, 6, {}},
        {7, 9, 6, {}},
    };
    for (const Row& row : rows) {
        RecordingGl gl;
        emit_bead_segment_range(scene, gl, row.start, row.end, row.sides);
        std::vector<int> got;
        for (const auto& b : gl.batches) {
            EXPECT_EQ(b.mode, static_cast<GLenum>(GL_QUAD_STRIP));
            got.push_back(b.vertices);
        }
        EXPECT_EQ(got, row.strip_vertices) << row.start << ".." << row.end;
    }

    // A closed square: every strip returns to ring 0 (2R + 2 vertices).
    scene.apply_gcode_preview("/d/sq.gcode", {print(0, 0, 20, 100, 0, 20), print(100, 0, 20, 100, 100, 20),
                                              print(100, 100, 20, 0, 100, 20), print(0, 100, 20, 0, 0, 20)});
    RecordingGl square;
    emit_bead_segment_range(scene, square, 0, 4, 4);
    ASSERT_EQ(square.batches.size(), 4u);
    // Four corners make four rings, so 2 * 4 + 2 = 10.
    EXPECT_EQ(square.batches[0].vertices, 10);

    // Travel: one batch per call, lifted 1.15 mm; a range of printing moves gives an empty one.
    scene.apply_gcode_preview("/d/t.gcode", {print(0, 0, 20, 1, 0, 20), travel(1, 0, 20, 5, 5, 40)});
    RecordingGl lines;
    emit_travel_segment_range(scene, lines, 0, 2);
    emit_travel_segment_range(scene, lines, 0, 1);
    // An empty range opens no batch at all, unlike the range of printing moves before it, so three
    // calls leave two batches.
    emit_travel_segment_range(scene, lines, 1, 1);
    ASSERT_EQ(lines.batches.size(), 2u);
    EXPECT_EQ(lines.batches[0].vertices, 2);
    EXPECT_EQ(lines.batches[1].vertices, 0);
    // Each end is lifted from its own height, so a sloping travel keeps its slope.
    EXPECT_DOUBLE_EQ(lines.vertices[0][2], 21.15);
    EXPECT_DOUBLE_EQ(lines.vertices[1][2], 41.15);

    // The shown layer's mesh: quads then triangles per polyline, each closed.
    scene.apply_gcode_preview("/d/m.gcode", layered({20, 40}));
    scene.set_gcode_layer_filter(1);
    RecordingGl mesh;
    emit_toolpath_bead_mesh(scene, mesh);
    ASSERT_EQ(mesh.batches.size(), 2u);
    EXPECT_EQ(mesh.batches[0].mode, static_cast<GLenum>(GL_QUADS));
    EXPECT_EQ(mesh.batches[1].mode, static_cast<GLenum>(GL_TRIANGLES));
    EXPECT_EQ(mesh.open, 0);
    for (const auto& v : mesh.vertices) EXPECT_GT(v[2], 20.0);  // only the layer at 40

    // A move with no horizontal extent has no mesh: its ring sweep is drawn as one quad batch.
    scene.apply_gcode_preview("/d/v.gcode", {print(0, 0, 20, 0, 0, 40)});
    // The only layer is at Z 40, the height where the move ends, so index 0 selects it.
    scene.set_gcode_layer_filter(0);
    RecordingGl vertical;
    emit_toolpath_bead_mesh(scene, vertical);
    ASSERT_EQ(vertical.batches.size(), 1u);
    EXPECT_EQ(vertical.batches[0].mode, static_cast<GLenum>(GL_QUADS));
    // Eight sides between the two rings, four vertices for each quad.
    EXPECT_EQ(vertical.batches[0].vertices, 8 * 4);
}

TEST(ToolpathEmitters, MovingViewLinesKeepEveryStrideThPointAndTheLast) {
    // The stride is 1 up to the point budget, even for no movements, and a single movement more
    // makes it 2.
    for (const auto& [count, stride] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {0, 1}, {MOTION_LINE_POINTS, 1}, {MOTION_LINE_POINTS + 1, 2}, {1000000, 5}})
        EXPECT_EQ(motion_line_stride(count), stride) << count;

    ToolpathScene scene;
    // A polyline of 7 points (6 joined moves), a travel, then a polyline of 3 points.
    std::vector<Segment> segments;
    for (int i = 0; i < 6; ++i) segments.push_back(print(10.0 * i, 0, 20, 10.0 * (i + 1), 0, 20));
    // The travel breaks the line, so the two groups of prints must come out as separate strips.
    segments.push_back(travel(60, 0, 20, 100, 0, 40));
    segments.push_back(print(100, 0, 40, 110, 0, 40));
    segments.push_back(print(110, 0, 40, 120, 0, 40));
    scene.apply_gcode_preview("/d/l.gcode", segments);
    struct Row {
        std::int64_t stride;
        std::vector<int> strip_vertices;  // per GL_LINE_STRIP
    };
    // Stride 3 keeps points 0, 3 and 6 of the seven, and 0 and 2 of the three. A last point that
    // falls on the stride is not sent twice, and a stride longer than the line leaves its two
    // ends.
    const Row rows[] = {{1, {7, 3}}, {3, {3, 2}}, {2, {4, 2}}, {6, {2, 2}}, {10, {2, 2}}};
    for (const Row& row : rows) {
        RecordingGl gl;
        emit_motion_line_range(scene, gl, 0, 9, row.stride);
        std::vector<int> got;
        for (const auto& b : gl.batches) {
            EXPECT_EQ(b.mode, static_cast<GLenum>(GL_LINE_STRIP));
            got.push_back(b.vertices);
        }
        EXPECT_EQ(got, row.strip_vertices) << row.stride;
        // Stops the test here on an empty result, because back() below needs at least one vertex.
        ASSERT_FALSE(gl.vertices.empty());
        EXPECT_DOUBLE_EQ(gl.vertices.back()[0], 120.0) << row.stride;  // the last point stays
    }

    // Compiled beside the tube chunks, under sides 0, so a cache release frees them as well.
    RecordingGl gl;
    draw_motion_line_chunks(scene, gl);
    // Nine movements fit in one chunk. The sides value in the key keeps these lines apart from a
    // tube chunk of the same range in the same map.
    EXPECT_EQ(scene.gcode_bead_chunk_lists.count(bead_chunk_key(scene, 0, 9, MOTION_LINE_SIDES)), 1u);
    // With true the all-layer bead chunks stay, as after a filter change, and the moving lines
    // count among them.
    scene.clear_gcode_bead_cache(true);
    EXPECT_EQ(scene.gcode_bead_chunk_lists.count(bead_chunk_key(scene, 0, 9, MOTION_LINE_SIDES)), 1u);
    scene.clear_gcode_bead_cache();
    EXPECT_TRUE(scene.gcode_bead_chunk_lists.empty());
}

}  // namespace
}  // namespace murvane::scene
