/*
 * Checks the search for a free rectangle on or beside a bed, along with the rotation origin and
 * the summary text. Candidate centres are generated and ordered by mode, and the first one with
 * clearance from the taken rectangles becomes the placement. When none fits, the search moves on
 * to columns to the right of the bed. Expected values are exact numbers, because the order among
 * equally good candidates matters as much as the candidates themselves.
 */
#include "core/placement_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

using namespace murvane::placement_search;

namespace {

// The order is x low, x high, y low, y high, unlike Rect, which runs left, bottom, right, top.
const BedExtents kBed{0, 3000, 0, 2500};

// Clamps n to the size, so a list that is too short fails the comparison and is not read past its
// end.
std::vector<Centre> head(const std::vector<Centre>& v, std::size_t n) {
    return {v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(n, v.size()))};
}

// The set both sorts and removes repeats, which turns a grid of centres back into its column
// positions.
std::vector<double> distinct_x(const std::vector<Centre>& v) {
    std::set<double> xs;
    for (const Centre& c : v) xs.insert(c.x);
    return {xs.begin(), xs.end()};
}

std::vector<double> distinct_y(const std::vector<Centre>& v) {
    std::set<double> ys;
    for (const Centre& c : v) ys.insert(c.y);
    return {ys.begin(), ys.end()};
}

// Keeps the input order, because the order of the candidates is what the callers compare.
std::vector<Centre> corners(const std::vector<Rect>& rects) {
    std::vector<Centre> out;
    for (const Rect& r : rects) out.push_back({r.left, r.bottom});
    return out;
}

}  // namespace

TEST(BedCandidateCentres, GridAndModeOrders) {
    // Two walks are merged on each axis. With a pitch of 500 + 50, x gives 250, 800, 1350, 1900,
    // 2450 from the low edge and 400, 950, 1500, 2050, 2600 through the centre. With a pitch of
    // 450, y gives ten values too, hence 10 x 10 centres.
    const auto center = bed_candidate_centers(kBed, 500, 400, 50, "center");
    ASSERT_EQ(center.size(), 100u);
    EXPECT_EQ(distinct_x(center), (std::vector<double>{250, 400, 800, 950, 1350, 1500, 1900, 2050, 2450, 2600}));
    EXPECT_EQ(distinct_y(center), (std::vector<double>{200, 350, 650, 800, 1100, 1250, 1550, 1700, 2000, 2150}));
    // Sorted by distance from the bed centre: 0, 150, 150, about 212, 300. Of the two at 150 the
    // one with the lower y comes first.
    EXPECT_EQ(head(center, 5),
              (std::vector<Centre>{{1500, 1250}, {1500, 1100}, {1350, 1250}, {1350, 1100}, {1500, 1550}}));
    // Goes up a whole column before moving to the next x.
    EXPECT_EQ(head(bed_candidate_centers(kBed, 500, 400, 50, "print_order"), 3),
              (std::vector<Centre>{{250, 200}, {250, 350}, {250, 650}}));
    // Fills along x first, then y. Mode names are case-sensitive, so "Center" falls into this
    // default order like any unknown name.
    for (const char* mode : {"side", "Center", "anything"}) {
        EXPECT_EQ(head(bed_candidate_centers(kBed, 500, 400, 50, mode), 3),
                  (std::vector<Centre>{{250, 200}, {400, 200}, {800, 200}}))
            << mode;
    }
}

TEST(BedCandidateCentres, SeriesLimitsSizesAndCentredBed) {
    // 80 values from the low edge and the centre walk 710..2290: 239 in all.
    const auto xs = distinct_x(bed_candidate_centers(kBed, 10, 10, 0, "side"));
    // The low walk ends at 5 + 79 x 10 = 795 and the centre walk takes 79 steps each way, 159
    // values. One set ends in 5 and the other in 0, so none coincide: 80 + 159 = 239.
    ASSERT_EQ(xs.size(), 239u);
    EXPECT_EQ(xs.front(), 5);
    EXPECT_TRUE(std::binary_search(xs.begin(), xs.end(), 795.0));
    EXPECT_FALSE(std::binary_search(xs.begin(), xs.end(), 805.0));
    EXPECT_TRUE(std::binary_search(xs.begin(), xs.end(), 710.0));
    EXPECT_FALSE(std::binary_search(xs.begin(), xs.end(), 700.0));
    // The bed has room for centres up to 2995; it is the cap on steps that ends the series here.
    EXPECT_EQ(xs.back(), 2290);

    // Exactly as wide as the bed: one column, the centre line; wider: nothing.
    EXPECT_EQ(distinct_x(bed_candidate_centers(kBed, 3000, 400, 50, "side")), std::vector<double>{1500});
    // An excess of 0.00001 is already too wide, and the answer is an empty list.
    EXPECT_TRUE(bed_candidate_centers(kBed, 3000.00001, 10, 0, "side").empty());

    // Width 0 and a negative gap: a 1 mm rectangle at a 1 mm pitch.
    const auto tiny = distinct_x(bed_candidate_centers(kBed, 0, 10, -5, "side"));
    EXPECT_EQ((std::vector<double>{tiny[0], tiny[1], tiny[2]}), (std::vector<double>{0.5, 1.5, 2.5}));

    // The same bed with its origin in the middle: each centre is the earlier one less 1500 in x
    // and 1250 in y, so the grid follows the bed and not the zero point.
    const BedExtents centred{-1500, 1500, -1250, 1250};
    const auto c = bed_candidate_centers(centred, 500, 400, 50, "center");
    EXPECT_EQ(distinct_x(c), (std::vector<double>{-1250, -1100, -700, -550, -150, 0, 400, 550, 950, 1100}));
    EXPECT_EQ(distinct_y(c), (std::vector<double>{-1050, -900, -600, -450, -150, 0, 300, 450, 750, 900}));
    EXPECT_EQ(head(c, 3), (std::vector<Centre>{{0, 0}, {0, -150}, {-150, 0}}));
}

TEST(Clearance, PerAxisNonStrictGap) {
    struct Case {
        Rect other;
        double gap;
        bool clear;
    };
    // One axis with enough distance is sufficient. The box at (12, 12) is 2 away on both axes, so
    // it fails a gap of 5 and passes a gap of 2.
    const Rect r{0, 0, 10, 10};
    const Case cases[] = {
        {{15, 0, 25, 10}, 5, true},       {{14.9, 0, 24.9, 10}, 5, false}, {{10, 0, 20, 10}, 0, true},
        {{9.5, 0, 19.5, 10}, 0, false},   {{12, 12, 20, 20}, 5, false},    {{12, 12, 20, 20}, 2, true},
        {{-20, 0, -5, 10}, 5, true},      {{0, 15, 10, 20}, 5, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rect_has_clearance(r, {c.other}, c.gap), c.clear) << c.other.left << " gap " << c.gap;
    }
    // With nothing to keep away from, the size of the gap has no effect.
    EXPECT_TRUE(rect_has_clearance(r, {}, 100));
}

TEST(FreePlacement, NormalisesAndRoundsOnBed) {
    // The width of 0.2 is raised to 1 and the negative gap does no harm; the height of 5 is kept.
    // The centre is then half of each from the corner.
    const FreePlacement p = find_free_placement(kBed, 0.2, 5, -3, "side", {});
    EXPECT_DOUBLE_EQ(p.rect.right - p.rect.left, 1.0);
    EXPECT_EQ(p.center_x, 0.5);
    EXPECT_EQ(p.center_y, 2.5);

    // Mode orders among free centres with one taken block in the lower-left corner.
    const std::vector<Rect> taken{{0, 0, 500, 400}};
    // In the bottom row the centres 250 and 400 collide with the block. At 800 the left edge is
    // 550, exactly 500 + 50, which is enough.
    const FreePlacement side = find_free_placement(kBed, 500, 400, 50, "side", taken);
    EXPECT_EQ(side.rect.bottom, 0);
    EXPECT_EQ(side.rect.left, 550);
    // Going up the first column, centres 200 and 350 collide, and 650 puts the bottom at 400 + 50
    // = 450.
    const FreePlacement order = find_free_placement(kBed, 500, 400, 50, "print_order", taken);
    EXPECT_EQ(order.rect.left, 0);
    EXPECT_EQ(order.rect.bottom, 450);
    // The block in the corner does not reach the middle, so the best centre stays available.
    const FreePlacement center = find_free_placement(kBed, 500, 400, 50, "center", taken);
    EXPECT_EQ(center.center_x, 1500);
    EXPECT_EQ(center.center_y, 1250);
}

TEST(FreePlacement, OverhangTolerance) {
    // A rectangle a hair taller than the bed stays on it within the tolerance, else goes beside it.
    const BedExtents bed{0, 100, 0, 100};
    for (const auto& [height, on_bed] : std::vector<std::pair<double, bool>>{{100.0000009, true}, {100.00002, false}}) {
        const FreePlacement p = find_free_placement(bed, 10, height, 0, "side", {});
        // A rectangle beside this bed would have its centre at 100 + 5 = 105, so the centre x
        // alone tells the two outcomes apart.
        EXPECT_EQ(p.center_x <= 100, on_bed) << height;
    }
}

TEST(FreePlacement, BesideTheBed) {
    const BedExtents bed{0, 500, 0, 400};
    std::vector<Rect> taken{{0, 0, 500, 400}};
    // The first column is centred at 500 + 10 + 50 = 560 and rows step by 110. A fourth row at 380
    // would reach 430, above the bed's 400, so the next place is the bottom of the second column.
    const std::vector<Centre> expected{{560, 50}, {560, 160}, {560, 270}, {670, 50}};
    for (const Centre& want : expected) {
        const FreePlacement p = find_free_placement(bed, 100, 100, 10, "center", taken);
        EXPECT_EQ((Centre{p.center_x, p.center_y}), want);
        // Each result joins the taken list, otherwise the search would return the same place
        // again.
        taken.push_back(p.rect);
    }

    // Too wide for the bed: first column beside it, bottom row, not rounded.
    const FreePlacement wide = find_free_placement(bed, 600, 100, 10, "side", {});
    EXPECT_EQ(wide.center_x, 500 + 10 + 300);
    EXPECT_EQ(wide.center_y, 50);

    // Taller than the bed: a single row at the bed's centre y.
    const FreePlacement tall = find_free_placement(bed, 100, 500, 10, "side", {});
    // No row fits within the bed's height, so the rectangle is centred on it and sticks out by 50
    // at both ends.
    EXPECT_EQ(tall.center_y, 200);

    // A 1 mm high rectangle on a 2500 mm bed: 500 rows, 0.5 .. 499.5, then the next column.
    const BedExtents deep{0, 10, 0, 2500};
    std::vector<Rect> full{{0, 0, 10, 2500}};
    // Fills the first column beside the bed row by row. The bed is deep enough for 2500 rows, so a
    // move to x = 11.5 proves the row cap and not a lack of height.
    for (int i = 0; i < 500; ++i) full.push_back(placement_rect(10.5, 0.5 + i, 1, 1));
    const FreePlacement next = find_free_placement(deep, 1, 1, 0, "side", full);
    EXPECT_EQ(next.center_x, 11.5);
    EXPECT_EQ(next.center_y, 0.5);
}

TEST(FreePlacement, AllColumnsFull) {
    // A block covering the bed and every column beside it: the result falls back to column n.
    const BedExtents bed{0, 10, 0, 10};
    // The second rectangle blocks nothing beside the bed; it only raises the number of taken ones
    // to 2, which is the n in the fallback.
    const std::vector<Rect> taken{{0, 0, 2000, 10}, {-5, -5, 0, 0}};
    const FreePlacement p = find_free_placement(bed, 1, 10, 0, "side", taken);
    // A placement is returned even when every column is occupied, so a caller cannot take it as
    // proof of free ground: this one lies over the first block.
    EXPECT_EQ(p.center_x, 10 + 0.5 + 2 * 1.0);
    EXPECT_EQ(p.center_y, 5);
}

TEST(FallbackCandidates, ModeOrders) {
    const std::vector<Centre> center_empty{{1250, 1050}, {1250, 0}, {0, 1050}, {0, 0}};
    // Gap and mode come before the size here, unlike in find_free_placement. On an empty bed the
    // left edges are 0 and (3000 - 500) / 2 = 1250, the bottoms 0 and (2500 - 400) / 2 = 1050.
    EXPECT_EQ(corners(fallback_candidates(kBed, 50, "center", 500, 400, {})), center_empty);
    EXPECT_EQ(corners(fallback_candidates(kBed, 50, "print_order", 500, 400, {})),
              (std::vector<Centre>{{0, 0}, {0, 1050}, {1250, 0}, {1250, 1050}}));
    EXPECT_EQ(corners(fallback_candidates(kBed, 50, "side", 500, 400, {})),
              (std::vector<Centre>{{0, 0}, {1250, 0}, {0, 1050}, {1250, 1050}}));

    // The block adds the left edge 500 + 50 = 550 and the bottom 400 + 50 = 450. That makes 3 x 3
    // positions, of which (0, 0) collides, leaving 8 in each mode.
    const std::vector<Rect> taken{{0, 0, 500, 400}};
    EXPECT_EQ(corners(fallback_candidates(kBed, 50, "center", 500, 400, taken)),
              (std::vector<Centre>{{1250, 1050}, {1250, 450}, {550, 1050}, {550, 450}, {1250, 0}, {0, 1050},
                                   {550, 0}, {0, 450}}));
    EXPECT_EQ(corners(fallback_candidates(kBed, 50, "print_order", 500, 400, taken)),
              (std::vector<Centre>{{0, 450}, {0, 1050}, {550, 0}, {550, 450}, {550, 1050}, {1250, 0}, {1250, 450},
                                   {1250, 1050}}));
    const std::vector<Centre> side{{550, 0}, {1250, 0}, {0, 450}, {550, 450}, {1250, 450}, {0, 1050}, {550, 1050},
                                   {1250, 1050}};
    EXPECT_EQ(corners(fallback_candidates(kBed, 50, "side", 500, 400, taken)), side);
    EXPECT_EQ(corners(fallback_candidates(kBed, 50, "Center", 500, 400, taken)), side);
}

TEST(FallbackCandidates, BedWideAndTooWide) {
    // At full bed width the centred left edge is also 0, so the two x choices merge into one.
    EXPECT_EQ(corners(fallback_candidates(kBed, 50, "side", 3000, 400, {})),
              (std::vector<Centre>{{0, 0}, {0, 1050}}));
    EXPECT_TRUE(fallback_candidates(kBed, 50, "side", 3000.00001, 400, {}).empty());
}

TEST(RotationOrigin, BoundsChoice) {
    OriginInput mesh;
    mesh.mesh_bounds = {0, 0, 0, 100, 50, 20};
    mesh.bounds = {0, 0, 100, 50};
    mesh.offset_x = 10;
    mesh.offset_y = 20;
    mesh.user_move_x = 5;
    mesh.user_move_y = -5;
    // The middle of the mesh box is (50, 25); adding the offset and the user's move gives 50 + 10
    // + 5 = 65 and 25 + 20 - 5 = 40.
    EXPECT_EQ(model_rotation_origin_xy(mesh), (Centre{65, 40}));

    OriginInput drawing;
    drawing.bounds = {0, 0, 200, 100};
    EXPECT_EQ(model_rotation_origin_xy(drawing), (Centre{100, 50}));

    OriginInput bare;
    bare.display_bounds = std::vector<double>{10, 20, 30, 60};
    bare.offset_x = 99;
    bare.user_move_y = 7;
    // The middle of the display bounds is used as it stands; neither the offset of 99 nor the move
    // of 7 is added.
    EXPECT_EQ(model_rotation_origin_xy(bare), (Centre{20, 40}));
    bare.display_bounds.reset();
    // With no bounds at all the origin is (0, 0), and the offset is ignored here too.
    EXPECT_EQ(model_rotation_origin_xy(bare), (Centre{0, 0}));
}

TEST(PlacementSummary, FillsWithPythonRounding) {
    const std::string en =
        "Build-area occupancy: {percent:.1f}% | on bed: {inside}/{total} | estimated transitions: {travel:.0f} mm";
    const std::string want = "Build-area occupancy: 41.9% | on bed: 5/6 | estimated transitions: 911 mm";
    // The values go in as percent, inside, total and travel; 41.87 rounds to 41.9 and 910.6 to
    // 911.
    EXPECT_EQ(fill_placement_summary(en, {41.87, 5, 6, 910.6}), want);
    EXPECT_EQ(fill_placement_summary(en, {}),
              "Build-area occupancy: 0.0% | on bed: 0/0 | estimated transitions: 0 mm");
    // Half-even on the shown digit.
    EXPECT_EQ(fill_placement_summary("{travel:.0f}", {0, 0, 0, 910.5}), "910");
    // A decimal-comma locale changes nothing.
    if (std::setlocale(LC_ALL, "ru_RU.UTF-8") != nullptr) {
        EXPECT_EQ(fill_placement_summary(en, {41.87, 5, 6, 910.6}), want);
        // The locale belongs to the whole process, so it is put back for the tests that follow.
        // Where the Russian locale is not installed, setlocale returns null and the block is
        // skipped.
        std::setlocale(LC_ALL, "C");
    }
}
