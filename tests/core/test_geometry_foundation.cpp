/*
 * Pins down the geometry wrappers that other code builds on: GEOS for exact shapes, Clipper for
 * integer paths, the switch that hides either library, and cancellation with nested progress. GEOS
 * results are held in owning handles and passed on as raw pointers, so a handle must outlive the
 * calls that use it. Clipper works on integers, so points are scaled on the way in and divided on
 * the way back. Failures of both libraries meet in one classifier, which separates them from
 * ordinary program errors.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/cancel.h"
#include "core/clipper_wrap.h"
#include "core/geometry_backend.h"
#include "core/geos_wrap.h"

using namespace murvane;

TEST(GeosWrap, BuildsMeasuresAndReadsBack) {
    auto square = geos_wrap::make_polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}});  // closed by the builder
    EXPECT_DOUBLE_EQ(geos_wrap::area(square.get()), 100.0);
    EXPECT_TRUE(geos_wrap::is_valid(square.get()));
    EXPECT_EQ(geos_wrap::geom_type(square.get()), "Polygon");
    auto box = geos_wrap::make_box(5, 5, 20, 20);
    auto cut = geos_wrap::intersection(square.get(), box.get());
    EXPECT_DOUBLE_EQ(geos_wrap::area(cut.get()), 25.0);
    const auto polys = geos_wrap::polygons_of(cut.get());
    ASSERT_EQ(polys.size(), 1u);
    // Four corners read back as five points, because the ring repeats its first point at the end.
    EXPECT_EQ(polys[0].shell.size(), 5u);
    auto grown = geos_wrap::buffer(square.get(), 1.0, 16);
    // Growing by 1 adds four strips of 10 and rounded corners of nearly pi in total, about 143.
    // The bound of 140 is passed only if the corners are filled.
    EXPECT_GT(geos_wrap::area(grown.get()), 140.0);
}

TEST(GeosWrap, ErrorsCarryTheLibraryText) {
    // Two points cannot form a ring, and this is raised as a value error, unlike the library
    // failure tested below.
    EXPECT_THROW(geos_wrap::make_ring({{0, 0}, {1, 0}}), errors::ValueError);
    auto line = geos_wrap::make_linestring({{0, 0}, {1, 0}});
    try {
        geos_wrap::exterior_ring(line.get());  // not a polygon
        FAIL();
    } catch (const geos_wrap::GeosError& e) {
        EXPECT_EQ(e.kind(), "GEOSException");
        EXPECT_FALSE(std::string(e.what()).empty());
    }
    auto bowtie = geos_wrap::make_polygon({{0, 0}, {10, 10}, {10, 0}, {0, 10}});
    EXPECT_FALSE(geos_wrap::is_valid(bowtie.get()));
    auto repaired = geos_wrap::make_valid_structure(bowtie.get());
    // The outline crosses itself at (5, 5) and forms two triangles of 25 each. Their signed areas
    // cancel in the raw ring, so 50 shows that the repair kept both halves.
    EXPECT_NEAR(geos_wrap::area(repaired.get()), 50.0, 1e-9);
}

namespace {

// One path per line of a fixture file, x y pairs; lines starting with '#' are comments.
std::vector<std::vector<Point2>> read_paths(const std::string& name) {
    // A file that cannot be opened gives an empty list instead of an error, so the caller must
    // check the number of paths.
    std::ifstream in(std::string(MURVANE_TEST_DATA) + "/geometry/" + name);
    std::vector<std::vector<Point2>> paths;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        // Reading stops at the first pair that does not parse, which drops a lone trailing number,
        // and a line without numbers still adds an empty path.
        std::vector<Point2> path;
        double x = 0.0, y = 0.0;
        while (fields >> x >> y) path.push_back({x, y});
        paths.push_back(std::move(path));
    }
    return paths;
}

}  // namespace

// The bead paths of one layer of a twisted tube: the mitred strip of a small loop crosses itself,
// and the union of the layer's strips failed with a topology exception. The wrapper repairs the
// invalid strip and runs the union again.
TEST(GeosWrap, OperationsOnInvalidDerivedGeometryRepairAndRetry) {
    const auto paths = read_paths("twist_layer_640_paths.txt");
    ASSERT_EQ(paths.size(), 5u);
    std::vector<geos_wrap::Geom> strips;
    double largest = 0.0;
    for (const auto& path : paths) {
        auto line = geos_wrap::make_linestring(path);
        // A distance of 20 on both sides gives a strip 40 wide with flat ends. The mitred corners
        // are what make the small loop's outline cross itself.
        strips.push_back(geos_wrap::buffer_with_style(line.get(), 20.0, 16, geos_wrap::Cap::Flat,
                                                      geos_wrap::Join::Mitre, 5.0));
        largest = std::max(largest, geos_wrap::area(strips.back().get()));
    }
    // The test means something only while this strip is invalid; a valid one would never reach the
    // repair.
    ASSERT_FALSE(geos_wrap::is_valid(strips[0].get()));
    // Copies are taken now because the collection below takes over the strips, leaving the
    // vector's handles unusable.
    auto crossing = geos_wrap::clone(strips[0].get());
    auto other = geos_wrap::clone(strips[1].get());
    auto wall = geos_wrap::clone(strips[3].get());

    auto all = geos_wrap::make_collection(GEOS_GEOMETRYCOLLECTION, std::move(strips));
    auto united = geos_wrap::unary_union(all.get());
    EXPECT_TRUE(geos_wrap::is_valid(united.get()));
    EXPECT_GT(geos_wrap::area(united.get()), largest);
    // A failure that was repaired must leave no message behind, or a later caller could take it
    // for its own.
    EXPECT_EQ(geos_wrap::last_error(), "");

    // Binary operations and predicates with the invalid strip on either side.
    auto pair = geos_wrap::union_(crossing.get(), other.get());
    EXPECT_GT(geos_wrap::area(pair.get()), geos_wrap::area(other.get()));
    auto cut = geos_wrap::difference(wall.get(), crossing.get());
    EXPECT_LE(geos_wrap::area(cut.get()), geos_wrap::area(wall.get()));
    auto overlap = geos_wrap::intersection(other.get(), crossing.get());
    EXPECT_GE(geos_wrap::area(overlap.get()), 0.0);
    // The answers are left open here, since they depend on how the strip is repaired; the point is
    // that both predicates return at all.
    EXPECT_NO_THROW(geos_wrap::intersects(crossing.get(), wall.get()));
    EXPECT_NO_THROW(geos_wrap::covers(crossing.get(), other.get()));

    // Valid inputs are left alone: GEOS's own result.
    auto far_box = geos_wrap::make_box(20, 0, 30, 10);
    auto near_box = geos_wrap::make_box(25, 0, 35, 10);
    // The boxes overlap from 25 to 30, so the union spans 20 to 35 by 10. The temporary union
    // lives until the end of the full expression, which keeps its raw pointer usable inside the
    // call.
    EXPECT_DOUBLE_EQ(geos_wrap::area(geos_wrap::union_(far_box.get(), near_box.get()).get()), 150.0);
}

TEST(GeosWrap, EachThreadHasItsOwnContext) {
    // Sized before the threads start, so each one writes its own element and neither locking nor
    // reallocation comes into play. The values are read after the joins.
    std::vector<double> areas(8, 0.0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &areas] {
            double s = 0;
            for (int i = 0; i < 200; ++i) {
                auto p = geos_wrap::make_box(0, 0, t + 1, 1);
                // A box of width t + 1 makes the sums differ between threads, so results mixed up
                // between contexts would show. A zero buffer keeps the area, and 200 rounds give
                // 200 * (t + 1).
                auto b = geos_wrap::buffer(p.get(), 0.0);
                s += geos_wrap::area(b.get());
            }
            areas[static_cast<std::size_t>(t)] = s;
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_DOUBLE_EQ(areas[static_cast<std::size_t>(t)], 200.0 * (t + 1));
}

TEST(ClipperWrap, ScalesWithHalfEvenRoundingAndRefusesNonFinite) {
    EXPECT_EQ(clipper_wrap::to_int(0.0025, 1000.0), 2);  // 2.5 -> 2
    EXPECT_EQ(clipper_wrap::to_int(0.0035, 1000.0), 4);  // 3.5 -> 4
    // -1234.5 is a tie as well and goes to the even -1234, so the rule holds below zero too.
    EXPECT_EQ(clipper_wrap::to_int(-1.2345, 1000.0), -1234);
    EXPECT_THROW(clipper_wrap::to_int(std::nan(""), 1000.0), errors::ValueError);
    EXPECT_THROW(clipper_wrap::to_int(HUGE_VAL, 1000.0), errors::OverflowError);
    // This is finite even after scaling, but far beyond the integer range, so it is refused like
    // infinity. NaN has a separate error type.
    EXPECT_THROW(clipper_wrap::to_int(1e300, 1000.0), errors::OverflowError);
    const auto back = clipper_wrap::from_path(clipper_wrap::to_path({{1.5, -2.25}}, 1000.0), 1000.0);
    EXPECT_EQ(back[0], (Point2{1.5, -2.25}));
}

// The faster simplification must hand back exactly the library's own rings, point for point and in
// the same order: shapes that touch themselves (where the strict pass splits), cross, double back
// or repeat points; random rings on a coarse grid, where such contacts abound; and random simple
// rings full of collinear points, the ones that skip the strict pass.
TEST(ClipperWrap, SimplifyMatchesTheLibraryExactly) {
    using ClipperLib::IntPoint;
    std::vector<ClipperLib::Path> shapes = {
        {{0, 0}, {10, 0}, {20, 0}, {20, 10}, {20, 20}, {0, 20}},            // collinear points
        {{0, 0}, {20, 20}, {20, 0}, {0, 20}},                               // bow tie
        {{0, 0}, {10, 0}, {10, 10}, {20, 10}, {20, 20}, {10, 20}, {10, 10}, {0, 10}},  // touches itself
        {{0, 0}, {30, 0}, {30, 30}, {15, 30}, {15, 10}, {15, 30}, {0, 30}},  // spike
        {{0, 0}, {0, 0}, {10, 0}, {10, 0}, {10, 10}, {0, 10}},              // repeated points
        {{0, 0}, {10, 0}},                                                  // too few points
        {},
    };
    // A fixed seed gives the same rings on each run, so a shape index printed by a failure can be
    // looked up again.
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    const auto next = [&state](int range) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The low bits of a generator that wraps at 64 bits repeat after short periods, so the
        // upper 31 bits are used for the remainder.
        return static_cast<ClipperLib::cInt>((state >> 33) % static_cast<std::uint64_t>(range));
    };
    for (int k = 0; k < 2000; ++k) {
        ClipperLib::Path ring;
        const int points = 4 + static_cast<int>(next(14));
        // Up to 17 points fall on a 6 by 6 grid, which makes repeated points, touching corners and
        // overlapping edges common.
        for (int i = 0; i < points; ++i) ring.push_back(IntPoint(next(6) * 100, next(6) * 100));
        shapes.push_back(std::move(ring));
    }
    // Simple rings with many collinear points: grid points in the order of their angle about a
    // centre off the grid.
    for (int k = 0; k < 2000; ++k) {
        ClipperLib::Path ring;
        const int points = 3 + static_cast<int>(next(30));
        for (int i = 0; i < points; ++i) ring.push_back(IntPoint(next(9) * 100, next(9) * 100));
        std::sort(ring.begin(), ring.end(), [](const IntPoint& a, const IntPoint& b) {
            return std::atan2(a.Y - 437.0, a.X - 451.0) < std::atan2(b.Y - 437.0, b.X - 451.0);
        });
        // Equal points have equal angles and mostly end up side by side after the sort. Dropping
        // them can leave fewer than three points, so degenerate rings are compared too.
        ring.erase(std::unique(ring.begin(), ring.end()), ring.end());
        // Half of the rings, roughly, are turned round so that both orientations are covered.
        if (next(2) == 0) std::reverse(ring.begin(), ring.end());
        shapes.push_back(std::move(ring));
    }
    for (const auto fill : {ClipperLib::pftNonZero, ClipperLib::pftEvenOdd}) {
        for (std::size_t i = 0; i < shapes.size(); ++i) {
            ClipperLib::Paths expected;
            ClipperLib::SimplifyPolygon(shapes[i], expected, fill);
            ClipperLib::Paths actual{{IntPoint(1, 1)}};  // replaced, not appended to
            clipper_wrap::simplify_polygon(shapes[i], actual, fill);
            // In a failure, indexes 0 to 6 are the shapes written out above, 7 to 2006 the random
            // rings and 2007 to 4006 the sorted ones.
            EXPECT_EQ(actual, expected) << "shape " << i << " fill " << fill;
        }
    }
}

TEST(GeometryBackend, SwitchHidesLibrariesAndRestores) {
    EXPECT_TRUE(geometry_backend::geos_available());
    {
        // Hiding GEOS takes the make-valid ability with it, while Clipper, not named here, stays
        // available.
        geometry_backend::ScopedAvailability hide({.geos = false});
        EXPECT_FALSE(geometry_backend::geos_available());
        EXPECT_FALSE(geometry_backend::make_valid_available());
        EXPECT_TRUE(geometry_backend::clipper_available());
        {
            geometry_backend::ScopedAvailability none({.geos = false, .clipper = false});
            EXPECT_FALSE(geometry_backend::clipper_available());
        }
        // The end of the inner block brings back the state set by the outer one, not the initial
        // state, so these objects must be destroyed in reverse order of creation.
        EXPECT_TRUE(geometry_backend::clipper_available());
    }
    EXPECT_TRUE(geometry_backend::geos_available());
    EXPECT_TRUE(geometry_backend::make_valid_available());
}

TEST(Cancel, FlagAndNestedProgress) {
    cancel::CancelFlag flag;
    EXPECT_NO_THROW(cancel::check(&flag));
    EXPECT_NO_THROW(cancel::check(nullptr));
    // Copies share one state: setting the copy cancels the original, even through a const object.
    // A flag can therefore be handed over by value. A null pointer, as above, means that
    // cancelling is not offered.
    const cancel::CancelFlag shared = flag;
    shared.set();
    try {
        cancel::check(&flag);
        FAIL();
    } catch (const cancel::OperationInterrupted& e) {
        EXPECT_STREQ(e.what(), "Операция отменена");
    }
    std::vector<int> seen;
    auto sub = cancel::sub_progress([&](int v, const std::string&) { seen.push_back(v); }, 20, 60);
    sub(0, "a");
    sub(50, "b");
    sub(100, "c");
    // The inner range 0 to 100 is mapped onto 20 to 60, so 50 gives 20 + 40 / 2 = 40. Values past
    // 100 are held at 60 and cannot overrun the outer step.
    sub(150, "d");
    EXPECT_EQ(seen, (std::vector<int>{20, 40, 60, 60}));
}

TEST(GeometryBackend, LibraryFailuresAreToldApart) {
    EXPECT_TRUE(geometry_backend::is_library_failure(errors::Error("GEOSException", "TopologyException: side location conflict")));
    EXPECT_TRUE(geometry_backend::is_library_failure(ClipperLib::clipperException("Coordinate outside allowed range")));
    EXPECT_TRUE(geometry_backend::is_library_failure(errors::ValueError("cannot convert float NaN to integer")));
    EXPECT_TRUE(geometry_backend::is_library_failure(errors::OverflowError("cannot convert float infinity to integer")));
    EXPECT_TRUE(geometry_backend::is_library_failure(errors::OverflowError("Coordinate outside allowed range")));
    EXPECT_FALSE(geometry_backend::is_library_failure(errors::RuntimeError("Нет читаемых граней STL/OBJ для нарезки")));
    // The same error type stands on both sides of this test, so the type alone does not decide.
    // The NaN conversion counts as a library failure and the string conversion does not, which
    // ties the result to the message text.
    EXPECT_FALSE(geometry_backend::is_library_failure(errors::ValueError("could not convert string to float: 'x'")));
}
