/*
 * Checks how the toolpaths of single objects are ordered, joined and lifted over each other.
 * Expected moves are written out with P and T and compared whole, while statistics go in and come
 * out as JSON maps. Two ways of joining are covered, one object after the other and in turns of
 * layer batches; both put a rise, a crossing and a descent between parts and keep flow as a
 * running total over the joined path. apply_transition_lift adds the same three moves inside one
 * toolpath, and the split into batches shows the grouping by height that the batched examples rest
 * on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/print_sequence.h"

namespace ps = murvane::print_sequence;
using murvane::Toolpath;
using murvane::ToolpathMove;
using murvane::json_io::Json;

namespace {

// Takes flow before feed, while the struct holds feed before flow. In the expected lists T(0, 0,
// 30, 5, 12000) therefore means flow 5 and feed 12000.
ToolpathMove P(double x, double y, double z, double flow = 0.0, double feed = 3000.0) {
    return ToolpathMove{x, y, z, true, feed, flow};
}
ToolpathMove T(double x, double y, double z, double flow = 0.0, double feed = 6000.0) {
    return ToolpathMove{x, y, z, false, feed, flow};
}
Toolpath path_of(std::vector<ToolpathMove> moves) {
    Toolpath t;
    t.moves = std::move(moves);
    return t;
}

std::vector<double> flows(const Toolpath& t) {
    std::vector<double> out;
    for (const auto& m : t.moves) out.push_back(m.flow);
    return out;
}

void expect_non_decreasing_flow(const Toolpath& t) {
    for (std::size_t i = 1; i < t.moves.size(); ++i) {
        EXPECT_GE(t.moves[i].flow, t.moves[i - 1].flow) << "at move " << i;
    }
}

ps::JoinOptions joining(double lift, std::optional<double> cap = std::nullopt) {
    ps::JoinOptions options;
    options.transition_lift_mm = lift;
    options.workspace_z_mm = cap;
    return options;
}

// ordered_specs sorts these by path. The tag tells two specs with the same path apart, so a test
// can see whether their order held.
struct Spec {
    std::string path;
    int tag = 0;
};

}  // namespace

TEST(PrintSequence, NormalizeSequenceMode) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "by_layer"},           {"by_layer", "by_layer"},     {"  Batch ", "batched"},
        {"OBJECT", "sequential"},   {"by_object", "sequential"},  {"island", "islands"},
        {"section_islands", "islands"}, {"layer_batches", "batched"}, {"by-object", "by_layer"},
        {"batches", "by_layer"},    {"sequential", "sequential"}, {"islands", "islands"},
    };
    // Outer spaces and case are ignored and a few aliases map to the four modes; a near miss such
    // as by-object or batches falls back to by_layer without an error.
    for (const auto& [in, out] : cases) EXPECT_EQ(ps::normalize_sequence_mode(in), out) << in;
    EXPECT_EQ(ps::normalize_sequence_mode(Json()), "by_layer");
    EXPECT_EQ(ps::normalize_sequence_mode(Json(0)), "by_layer");
    EXPECT_EQ(ps::normalize_sequence_mode(Json(" Batched")), "batched");
}

TEST(PrintSequence, OrderedSpecs) {
    auto paths_of = [](const std::vector<Spec>& specs) {
        std::vector<std::string> out;
        for (const auto& s : specs) out.push_back(s.path);
        return out;
    };
    const std::vector<Spec> specs{{"a", 1}, {"c", 2}, {"b", 3}, {"d", 4}};
    EXPECT_EQ(paths_of(ps::ordered_specs(specs)), (std::vector<std::string>{"a", "c", "b", "d"}));
    EXPECT_EQ(paths_of(ps::ordered_specs(specs, {"b", "a"})), (std::vector<std::string>{"b", "a", "c", "d"}));
    // A repeated entry ranks at its last position; unlisted paths share the rank after the
    // distinct entries and sort by text, equal paths keeping their input order.
    const std::vector<Spec> more{{"d", 1}, {"a", 2}, {"c", 3}, {"b", 4}, {"c", 5}};
    // Counted from 0, b ranks 1 and a ranks 2. With two distinct entries c and d rank 2 as well
    // and tie with a, and the text order then puts a in front. Tags 3 and 5 below show that the
    // two c specs kept their order.
    const auto ordered = ps::ordered_specs(more, {"a", "b", "a"});
    EXPECT_EQ(paths_of(ordered), (std::vector<std::string>{"b", "a", "c", "c", "d"}));
    EXPECT_EQ(ordered[2].tag, 3);
    EXPECT_EQ(ordered[3].tag, 5);

    // JSON maps are copied whole; the copies are independent of the input.
    std::vector<Json> maps{Json{{"path", "y"}, {"scale", 2}}, Json{{"path", "x"}}};
    auto copies = ps::ordered_specs(maps, {"x"});
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0]["path"], "x");
    EXPECT_EQ(copies[1]["scale"], 2);
    copies[1]["scale"] = 5;
    EXPECT_EQ(maps[0]["scale"], 2);
}

TEST(PrintSequence, HeadClearance) {
    EXPECT_EQ(ps::HeadClearance::from_profile(Json()), ps::HeadClearance{});
    EXPECT_EQ(ps::HeadClearance::from_profile(Json::object()), ps::HeadClearance{});
    // Fields run left, right, front, back, height, gap. Text that reads as a number is taken, so
    // 120.5 survives; a negative number, abc, null and the text nan become 0, so a bad entry
    // cannot shrink the bounds or spread NaN.
    const auto read = ps::HeadClearance::from_profile(
        Json{{"head_left_mm", -50}, {"head_right_mm", "120.5"}, {"head_front_mm", "abc"}, {"head_back_mm", 7},
             {"head_height_mm", nullptr}, {"head_safety_gap_mm", "nan"}});
    EXPECT_EQ(read, (ps::HeadClearance{0.0, 120.5, 0.0, 7.0, 0.0, 0.0}));
    EXPECT_EQ(ps::HeadClearance::from_profile(Json{{"head_safety_gap_mm", 25}}),
              (ps::HeadClearance{0, 0, 0, 0, 0, 25.0}));
    EXPECT_EQ(std::hash<ps::HeadClearance>{}(ps::HeadClearance::from_profile(Json{{"head_safety_gap_mm", "25"}})),
              std::hash<ps::HeadClearance>{}(ps::HeadClearance{0, 0, 0, 0, 0, 25.0}));
    EXPECT_EQ(ps::HeadClearance::from_profile(Json::array({1, 2})), ps::HeadClearance{});

    const ps::HeadClearance head{100, 200, 50, 75, 0, 10};
    // Bounds are x min, y min, x max, y max, and a side moves out by its own reach plus the gap: 0
    // - 100 - 10 = -110, 0 - 50 - 10 = -60, 600 + 200 + 10 = 810, 400 + 75 + 10 = 485.
    EXPECT_EQ(head.expanded_bounds({0, 0, 600, 400}), (std::array<double, 4>{-110.0, -60.0, 810.0, 485.0}));
    EXPECT_EQ(ps::HeadClearance{}.expanded_bounds({5, 1, 2, 9}), (std::array<double, 4>{5, 1, 2, 9}));
    const std::vector<double> three{0, 0, 600};
    EXPECT_THROW(head.expanded_bounds(std::span<const double>(three)), murvane::errors::ValueError);
}

TEST(PrintSequence, TransitionLiftLeavesSmallLiftsAlone) {
    Toolpath input = path_of({P(0, 0, 10, 1), T(50, 0, 10, 1)});
    // The metadata works as a marker: it survives when the lift counts as none and the input comes
    // back as it was, and is gone once the path is rebuilt.
    input.metadata["spiral_vase"] = true;
    for (double lift : {0.0, -5.0, 1e-9}) {
        const Toolpath out = ps::apply_transition_lift(input, lift);
        EXPECT_EQ(out.moves, input.moves);
        EXPECT_EQ(out.metadata, input.metadata);
    }
    // Above 1e-9 but under the 1e-7 margin: a new toolpath with the same moves, no metadata.
    const Toolpath tiny = ps::apply_transition_lift(input, 5e-8);
    EXPECT_EQ(tiny.moves, input.moves);
    EXPECT_TRUE(tiny.metadata.empty());
    EXPECT_TRUE(ps::apply_transition_lift(path_of({}), 20).moves.empty());
}

TEST(PrintSequence, TransitionLiftCases) {
    struct Case {
        const char* name;
        std::vector<ToolpathMove> input;
        double lift;
        // The crossing height is the higher end plus the lift, held to the cap: 100 + 20 with a
        // cap of 110 gives 110. A cap at or below the higher end leaves no room, and the travel
        // stays as it was.
        std::optional<double> cap;
        // A lifted travel turns into three moves: up at the old spot, across, and down to the
        // travel's own end. They carry the flow of the move before, so the first case yields 5 and
        // drops the travel's 9, and a feed of at least 12000: 6000 is raised, 15000 stays.
        std::vector<ToolpathMove> expected;
    };
    // A travel is lifted when it directly follows a printing move, so a second travel in a row
    // stays as it is. A straight rise right before a printing move is lifted too, as in the layer
    // change, where 20 + 3 gives 23. A straight rise followed by another travel passes for a lift
    // already made and is kept, even at 2 mm instead of 20; this is what makes a second pass
    // change nothing.
    const std::vector<Case> cases{
        {"same layer", {P(0, 0, 10, 5), T(50, 0, 10, 9, 6000)}, 20, std::nullopt,
         {P(0, 0, 10, 5), T(0, 0, 30, 5, 12000), T(50, 0, 30, 5, 12000), T(50, 0, 10, 5, 12000)}},
        {"layer change in place", {P(5, 5, 10), T(5, 5, 20), P(6, 5, 20)}, 3, std::nullopt,
         {P(5, 5, 10), T(5, 5, 23, 0, 12000), T(5, 5, 23, 0, 12000), T(5, 5, 20, 0, 12000), P(6, 5, 20)}},
        {"down to a lower model", {P(0, 0, 50), T(10, 0, 5)}, 20, std::nullopt,
         {P(0, 0, 50), T(0, 0, 70, 0, 12000), T(10, 0, 70, 0, 12000), T(10, 0, 5, 0, 12000)}},
        {"second travel follows", {P(0, 0, 10), T(10, 0, 10), T(20, 0, 12)}, 5, std::nullopt,
         {P(0, 0, 10), T(0, 0, 15, 0, 12000), T(10, 0, 15, 0, 12000), T(10, 0, 10, 0, 12000), T(20, 0, 12)}},
        {"end within tolerance", {P(0, 0, 10), T(5e-8, 0, 10)}, 20, std::nullopt, {P(0, 0, 10), T(5e-8, 0, 10)}},
        {"faster own feed", {P(0, 0, 10), T(9, 0, 10, 0, 15000)}, 20, std::nullopt,
         {P(0, 0, 10), T(0, 0, 30, 0, 15000), T(9, 0, 30, 0, 15000), T(9, 0, 10, 0, 15000)}},
        {"cap at the higher end", {P(0, 0, 100), T(9, 0, 100)}, 20, 100.0, {P(0, 0, 100), T(9, 0, 100)}},
        {"cap below the higher end", {P(0, 0, 100), T(9, 0, 100)}, 20, 90.0, {P(0, 0, 100), T(9, 0, 100)}},
        {"cap between", {P(0, 0, 100), T(9, 0, 100)}, 20, 110.0,
         {P(0, 0, 100), T(0, 0, 110, 0, 12000), T(9, 0, 110, 0, 12000), T(9, 0, 100, 0, 12000)}},
        {"negative cap", {P(0, 0, 0), T(9, 0, 0)}, 20, -5.0, {P(0, 0, 0), T(9, 0, 0)}},
        {"existing low lift kept", {P(0, 0, 10), T(0, 0, 12), T(9, 0, 12), T(9, 0, 10), P(10, 0, 10)}, 20,
         std::nullopt, {P(0, 0, 10), T(0, 0, 12), T(9, 0, 12), T(9, 0, 10), P(10, 0, 10)}},
    };
    for (const auto& c : cases) {
        const Toolpath out = ps::apply_transition_lift(path_of(c.input), c.lift, c.cap);
        EXPECT_EQ(out.moves, c.expected) << c.name;
    }
}

TEST(PrintSequence, TransitionLiftIsIdempotentAndCounted) {
    const Toolpath input = path_of({T(0, 0, 10), P(10, 0, 10, 1), P(10, 10, 10, 2), T(0, 0, 10, 2), P(5, 0, 10, 3),
                                    T(5, 0, 20, 3), P(15, 0, 20, 4), T(40, 0, 20, 4), T(40, 40, 30, 4),
                                    P(50, 40, 30, 5)});
    const Toolpath once = ps::apply_transition_lift(input, 15, 200.0);
    const Toolpath twice = ps::apply_transition_lift(once, 15, 200.0);
    EXPECT_EQ(twice.moves, once.moves);
    // The three are the travels after P(10, 10, 10), P(5, 0, 10) and P(15, 0, 20). The second goes
    // straight up, so its crossing has no length and still counts. The travel to (40, 40, 30)
    // follows another travel and the first move follows nothing, so neither adds one.
    EXPECT_EQ(ps::count_transition_lifts(once), 3);
    EXPECT_EQ(ps::count_transition_lifts(input), 0);
    EXPECT_EQ(ps::count_transition_lifts(path_of({T(0, 0, 5), T(1, 0, 5)})), 0);
    // The descent must fall below the horizontal move by more than the tolerance.
    EXPECT_EQ(ps::count_transition_lifts(path_of({T(0, 0, 5), T(1, 0, 5), T(1, 0, 5 - 5e-8)})), 0);
    EXPECT_EQ(ps::count_transition_lifts(path_of({T(0, 0, 5), T(1, 0, 5), T(1, 0, 4)})), 1);
}

TEST(PrintSequence, CombineObjectToolpathsWorkedExample) {
    const Toolpath a = path_of({T(0, 0, 10, 0), P(100, 0, 500, 2000)});
    const Toolpath b = path_of({T(900, 0, 10, 0), P(950, 0, 10, 40)});
    // Values are converted before they are added: 5.9 layers count as 5 and give 8 with the other
    // 3, the texts 0.25 and 7 count as numbers, and null counts as 0. A key that one object lacks
    // adds nothing.
    const Json stats_a{{"source_faces", 12}, {"layers", 5.9}, {"printed_paths", nullptr},
                       {"print_length_mm", 1.5}, {"volume_l", "0.25"}};
    const Json stats_b{{"layers", 3}, {"model_heights_mm", {40.0, 41.0}}, {"source_layer_slots", "7"}};

    // The rise goes to the first object's printed top plus the lift, 500 + 20 = 520; the 999 shows
    // up in no move. The second object's flow is shifted by the 2000 already used, so its 40
    // becomes 2040. Its own first travel is kept after the descent, so the point (900, 0, 10)
    // appears twice, with feeds 12000 and 6000.
    const auto [joined, stats] = ps::combine_object_toolpaths({{a, stats_a}, {b, stats_b}}, 999.0, joining(20));
    const std::vector<ToolpathMove> expected{
        T(0, 0, 10, 0),       P(100, 0, 500, 2000),     T(100, 0, 520, 2000, 12000), T(900, 0, 520, 2000, 12000),
        T(900, 0, 10, 2000, 12000), T(900, 0, 10, 2000), P(950, 0, 10, 2040)};
    EXPECT_EQ(joined.moves, expected);
    EXPECT_TRUE(joined.metadata.empty());
    EXPECT_EQ(stats.dump(),
              Json({{"source_faces", 12}, {"layers", 8}, {"source_layer_slots", 7}, {"printed_paths", 0},
                    {"print_length_mm", 1.5}, {"volume_l", 0.25}, {"model_heights_mm", {40.0, 41.0}},
                    {"sequence_mode", "sequential"}, {"objects", 2}})
                  .dump());

    const auto capped = ps::combine_object_toolpaths({{a, stats_a}, {b, stats_b}}, 0.0,
                                                     joining(20, 510.0));
    EXPECT_EQ(capped.first.moves[2].z, 510.0);
    EXPECT_EQ(capped.first.moves[3].z, 510.0);
    // A cap below the last printed point never sends the travel through the print.
    const auto low = ps::combine_object_toolpaths({{a, stats_a}, {b, stats_b}}, 0.0,
                                                  joining(20, 300.0));
    EXPECT_EQ(low.first.moves[2].z, 500.0);
    EXPECT_EQ(low.first.moves[3].z, 500.0);
}

TEST(PrintSequence, CombineObjectToolpathsEdgeCases) {
    const auto [empty, empty_stats] = ps::combine_object_toolpaths({}, 0.0);
    EXPECT_TRUE(empty.moves.empty());
    EXPECT_EQ(empty_stats["objects"], 0);
    EXPECT_EQ(empty_stats["model_heights_mm"], Json::array());
    // The nine keys exist even without objects, while the batched join further down returns just
    // three in that case.
    EXPECT_EQ(empty_stats.size(), 9u);

    const Toolpath single = path_of({T(1, 2, 3, 0), P(4, 5, 3, 7)});
    EXPECT_EQ(ps::combine_object_toolpaths({{single, Json::object()}}, 0.0).first.moves, single.moves);

    // An empty object between two: no transition for it and no statistics, but counted.
    // The first object's flow falls at its end (300 then 250): the offset is its largest flow.
    // The second has no printing move: its top is its highest move.
    const Toolpath first = path_of({P(0, 0, 40, 300), T(10, 0, 30, 250)});
    const Toolpath travel_only = path_of({T(20, 0, 5, 0), T(30, 0, 60, 0)});
    const Toolpath last = path_of({P(50, 0, 2, 10)});
    const auto [joined, stats] = ps::combine_object_toolpaths(
        {{first, Json{{"layers", 2}}}, {Toolpath{}, Json{{"layers", 100}}}, {travel_only, Json::object()},
         {last, Json::object()}},
        0.0, joining(-5));
    EXPECT_EQ(stats["objects"], 4);
    EXPECT_EQ(stats["layers"], 2);
    // Eleven is 2 + 3 + 2 + 3 + 1: the objects' own moves and two transitions. The lift of -5
    // counts as 0, so the first rise stops at the print top of 40, above the object's last
    // position at 30. The last flow is 300 + 10 = 310.
    ASSERT_EQ(joined.moves.size(), 11u);
    EXPECT_EQ(joined.moves[2], T(10, 0, 40, 300, 12000));  // rise to the first object's print top
    EXPECT_EQ(joined.moves[4].z, 5.0);
    EXPECT_EQ(joined.moves[7], T(30, 0, 60, 300, 12000));  // top of the travel-only object
    EXPECT_EQ(joined.moves.back().flow, 310.0);

    EXPECT_THROW(ps::combine_object_toolpaths({{single, Json{{"layers", "x"}}}}, 0.0), murvane::errors::ValueError);
    EXPECT_THROW(ps::combine_object_toolpaths({{single, Json::array()}}, 0.0), murvane::errors::TypeError);
}

TEST(PrintSequence, SplitIntoLayerBatches) {
    auto layers_of = [](const Toolpath& t) {
        std::vector<double> zs;
        for (const auto& m : t.moves) {
            if (m.printing && (zs.empty() || zs.back() != m.z)) zs.push_back(m.z);
        }
        return zs;
    };
    std::vector<ToolpathMove> seven{T(0, 0, 0)};
    for (int l = 0; l < 7; ++l) {
        seven.push_back(P(0, 0, 10.0 * l));
        seven.push_back(P(5, 0, 10.0 * l));
        seven.push_back(T(5, 0, 10.0 * l + 30));  // a lifted travel makes no layer
    }
    const auto batches = ps::split_toolpath_into_layer_batches(path_of(seven), 3);
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(layers_of(batches[0]).size(), 3u);
    EXPECT_EQ(layers_of(batches[2]), std::vector<double>{60.0});
    EXPECT_FALSE(batches[0].moves.front().printing);  // leading travel in the first batch
    EXPECT_FALSE(batches[2].moves.back().printing);   // trailing travel stays in the last batch
    EXPECT_FALSE(batches[1].moves.front().printing);  // the travel towards a batch belongs to it

    // Sizes below 1 act as 1, which gives one batch per layer. The 2.9 on the next line is cut to
    // 2 and gives 4 batches; rounded to 3 it would give 3.
    for (double b : {1.0, 0.0, -3.0}) EXPECT_EQ(ps::split_toolpath_into_layer_batches(path_of(seven), b).size(), 7u);
    EXPECT_EQ(ps::split_toolpath_into_layer_batches(path_of(seven), 2.9).size(), 4u);

    EXPECT_TRUE(ps::split_toolpath_into_layer_batches(Toolpath{}, 2).empty());
    Toolpath travel = path_of({T(0, 0, 0), T(1, 0, 0)});
    travel.metadata["spiral_vase"] = false;
    // Without printing moves there is no layer to split by, so the path comes back whole with its
    // metadata. An empty path gives an empty list instead, not one empty batch.
    const auto whole = ps::split_toolpath_into_layer_batches(travel, 2);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].moves, travel.moves);
    EXPECT_EQ(whole[0].metadata, travel.metadata);

    // Keys at 6 decimals: 20.0000004 and 19.9999996 share a layer, 20.000001 does not.
    const auto close = ps::split_toolpath_into_layer_batches(
        path_of({P(0, 0, 20.0000004), P(1, 0, 19.9999996), P(2, 0, 20.000001)}), 1);
    EXPECT_EQ(close.size(), 2u);

    // A revisited height joins the batch of its first appearance, after the earlier run.
    const auto revisit = ps::split_toolpath_into_layer_batches(
        path_of({P(0, 0, 0), P(1, 0, 0), T(1, 0, 20), P(2, 0, 20), T(2, 0, 40), P(3, 0, 40), T(9, 0, 20),
                 P(4, 0, 20)}),
        1);
    ASSERT_EQ(revisit.size(), 3u);
    EXPECT_EQ(revisit[1].moves, (std::vector<ToolpathMove>{T(1, 0, 20), P(2, 0, 20), T(9, 0, 20), P(4, 0, 20)}));
}

TEST(PrintSequence, CombineBatchedWorkedExamples) {
    // Two layers per object, one layer per batch; A's flows 0..10 then 10..30, B's 0..5 then 5..12.
    const Toolpath a = path_of({P(0, 0, 10, 0), P(10, 0, 10, 10), P(10, 0, 20, 10), P(0, 0, 20, 30)});
    const Toolpath b = path_of({P(100, 0, 10, 0), P(110, 0, 10, 5), P(110, 0, 20, 5), P(100, 0, 20, 12)});
    const auto [joined, stats] = ps::combine_batched_object_toolpaths(
        {{a, Json{{"layers", 12}, {"volume_l", 0.5}}}, {b, Json{{"layers", 12.7}}}}, 1, joining(20));
    // The order is A1, B1, A2, B2 with three transition moves at each joint, 4 * 2 + 3 * 3 = 17
    // values. A1 ends at 10, B1 adds 5 for 15, A2 adds 30 - 10 = 20 for 35, and B2 adds 12 - 5 = 7
    // for 42. Transitions extrude nothing, so they repeat the flow reached before them.
    EXPECT_EQ(flows(joined), (std::vector<double>{0, 10, 10, 10, 10, 10, 15, 15, 15, 15, 15, 35, 35, 35, 35, 35, 42}));
    EXPECT_EQ(joined.moves[2], T(10, 0, 30, 10, 12000));
    EXPECT_EQ(joined.moves[3], T(100, 0, 30, 10, 12000));
    EXPECT_EQ(joined.moves[4], T(100, 0, 10, 10, 12000));
    EXPECT_EQ(stats.dump(), Json({{"sequence_mode", "batched"}, {"batch_layers", 1}, {"objects", 2},
                                  {"source_faces", 0}, {"layers", 24}, {"source_layer_slots", 0},
                                  {"printed_paths", 0}, {"print_length_mm", 0.0}, {"volume_l", 0.5}})
                                .dump());

    // A (3 batches), B (1), C (2): A1 B1 C1 A2 C2 A3, a transition before all but A1.
    auto object = [](double x, int layers) {
        std::vector<ToolpathMove> moves;
        for (int l = 0; l < layers; ++l) moves.push_back(P(x, 0, 10.0 * (l + 1), l + 1.0));
        return path_of(moves);
    };
    const auto [turns, turn_stats] = ps::combine_batched_object_toolpaths(
        {{object(1, 3), Json::object()}, {object(2, 1), Json::object()}, {object(3, 2), Json::object()}}, 1);
    std::vector<std::pair<double, double>> prints;
    for (const auto& m : turns.moves) {
        if (m.printing) prints.emplace_back(m.x, m.z);
    }
    EXPECT_EQ(prints, (std::vector<std::pair<double, double>>{{1, 10}, {2, 10}, {3, 10}, {1, 20}, {3, 20}, {1, 30}}));
    // Six printed moves plus five joints of three. An object's first amount counts as well, so the
    // final flow is 3 + 1 + 2 = 6.
    EXPECT_EQ(turns.moves.size(), 6u + 5u * 3u);
    EXPECT_EQ(turns.moves.back().flow, 6.0);

    const auto [none, none_stats] = ps::combine_batched_object_toolpaths({}, 0);
    EXPECT_TRUE(none.moves.empty());
    EXPECT_EQ(none_stats.dump(), Json({{"sequence_mode", "batched"}, {"batch_layers", 1}, {"objects", 0}}).dump());
}

TEST(PrintSequence, BatchedTransitionNeverBelowTheEnds) {
    const Toolpath a = path_of({P(0, 0, 60, 1), P(0, 1, 90, 2)});
    const Toolpath b = path_of({P(50, 0, 60, 1)});
    struct Case {
        double lift;
        std::optional<double> cap;
        double expected_z;
    };
    const Case cases[] = {
        {20, 100.0, 100.0},       // capped above both ends
        {20, 70.0, 90.0},         // a cap below the last printed point would plough through it
        {20, -10.0, 90.0},        // a negative cap counts as 0, and still never below the ends
        {0, std::nullopt, 90.0},  // no lift: the higher end
        {-4, std::nullopt, 90.0},
    };
    for (const auto& c : cases) {
        const auto [joined, stats] =
            ps::combine_batched_object_toolpaths({{a, Json::object()}, {b, Json::object()}}, 1,
                                                 joining(c.lift, c.cap));
        // a's batches at 60 and 90, b's at 60: A1, B1, A2 with transitions at 1..3 and 5..7.
        ASSERT_EQ(joined.moves.size(), 9u);
        // 1e9 acts as no limit. The next line repeats the rule for the first joint, where both
        // ends lie at 60: lift 20 gives 80 under cap 100, 70 under cap 70, and 60 under the
        // negative cap, because the ends win over the cap.
        const double cap = std::max(0.0, c.cap.value_or(1e9));
        EXPECT_EQ(joined.moves[1].z, std::max(60.0, std::min(60.0 + std::max(0.0, c.lift), cap)));
        // Move 6 is the crossing from B1 at 60 to A2 at 90, so here the target is the higher end.
        // With cap 70, min(90 + 20, 70) = 70 has to be raised to 90.
        const ToolpathMove& high = joined.moves[6];
        ASSERT_FALSE(high.printing);
        EXPECT_EQ(joined.moves[5].z, high.z);
        EXPECT_EQ(high.z, c.expected_z) << "lift " << c.lift;
    }
}

TEST(PrintSequence, BatchedFlowStaysCumulativeForRevisitedLayers) {
    // Heights 0, 20, 40, then 20 again: the second batch gathers both runs at 20. Each move adds
    // what it extrudes, so the total is the object's own total and never falls.
    const Toolpath a = path_of({P(0, 0, 0, 0), P(1, 0, 0, 1), T(1, 0, 20, 1), P(2, 0, 20, 3), T(2, 0, 40, 3),
                                P(3, 0, 40, 6), T(9, 0, 20, 6), P(4, 0, 20, 10)});
    // Amounts are taken from the steps in the object's own order: 1 at height 0, then 2 and 4 for
    // the two runs at 20, then 3 at 40, so the total runs 1, 3, 7, 10. Copying the flows as they
    // stand would reach 10 in the second batch and fall back to 3 at the start of the third.
    const auto [alone, s1] = ps::combine_batched_object_toolpaths({{a, Json::object()}}, 1);
    expect_non_decreasing_flow(alone);
    EXPECT_EQ(alone.moves.back().flow, 10.0);

    const Toolpath b = path_of({P(100, 0, 0, 0), P(101, 0, 0, 4), T(101, 0, 20, 4), P(102, 0, 20, 9)});
    const auto [both, s2] = ps::combine_batched_object_toolpaths({{a, Json::object()}, {b, Json::object()}}, 1);
    expect_non_decreasing_flow(both);
    EXPECT_EQ(both.moves.back().flow, 19.0);
}

TEST(PrintSequence, JoinedRunsKeepTheObjectsWarnings) {
    const Toolpath a = path_of({T(0, 0, 10, 0), P(100, 0, 10, 20)});
    const Toolpath b = path_of({T(900, 0, 10, 0), P(950, 0, 10, 40)});
    const Json range = {{"first_layer", 4}, {"last_layer", 4}, {"z_from_mm", 80.0}, {"z_to_mm", 80.0}};
    const Json holed{{"source_faces", 12}, {"dropped_faces", 2}, {"missing_layer_heights_mm", {80.0}},
                     {"empty_layer_ranges", Json::array({range})}, {"warnings", {"layer 80 has no contour"}}};
    const Json whole{{"source_faces", 12}};
    // The object with the hole comes first in one join and second in the other, so its keys must
    // carry over from either position. The dropped faces stay 2 because the other object has no
    // such key.
    for (const auto& stats : {ps::combine_object_toolpaths({{a, holed}, {b, whole}}, 0.0).second,
                              ps::combine_batched_object_toolpaths({{a, whole}, {b, holed}}, 1.0).second}) {
        EXPECT_EQ(stats["dropped_faces"], 2);
        EXPECT_EQ(stats["missing_layer_heights_mm"], Json::array({80.0}));
        EXPECT_EQ(stats["empty_layer_ranges"], Json::array({range}));
        EXPECT_EQ(stats["warnings"], Json::array({"layer 80 has no contour"}));
    }
    // These keys are optional: when no object reports a problem, warnings is absent, not an empty
    // list.
    EXPECT_FALSE(ps::combine_object_toolpaths({{a, whole}, {b, whole}}, 0.0).second.contains("warnings"));
}
