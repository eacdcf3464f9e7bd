/*
 * Checks the layer topology analysis from single regions up to whole meshes: how contours become
 * material, which figures and events a sequence of layers yields, and how a mesh is cut into such
 * layers. Small builders supply the input, closed rectangles for the sequence tests and boxes or
 * holed prisms for the mesh tests, so most expected numbers follow by hand from the dimensions.
 * Lists of event kinds and messages are compared in order. GEOS availability and the thread limit
 * reach beyond a single call, so they are overridden through scoped objects held in local scope.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/cancel.h"
#include "core/geometry_backend.h"
#include "core/layer_topology.h"
#include "core/pynum.h"

using namespace murvane;
using namespace murvane::layer_topology;

namespace {

// The first point is repeated at the end to close the ring. EvenOddRegions relies on this when it
// pops the last point to get an open ring.
Contour rect(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}
Contour square(double x0, double y0, double size) { return rect(x0, y0, x0 + size, y0 + size); }

// Keeps the report's order, so comparing the result with a list also pins the order of events and
// fails on an extra one.
std::vector<std::string> kinds(const LayerTopologyReport& report) {
    std::vector<std::string> out;
    for (const auto& e : report.events) out.push_back(e.kind);
    return out;
}

std::vector<std::string> messages(const LayerTopologyReport& report) {
    std::vector<std::string> out;
    for (const auto& e : report.events) out.push_back(e.message);
    return out;
}

// The remaining options stay at their defaults, and the tests depend on them: the expected
// messages quote 50.0% as the lowest support and 5.00 mm as the lowest layer height.
SequenceOptions bead(double width) { return {.bead_width_mm = width}; }

// ---- meshes ----

struct TestMesh {
    std::vector<Vec3> vertices;
    std::vector<Face> faces;
};

// The ring's vertices are stored one after another, so corner i is found at the returned index
// plus i. Vertices are never shared between rings; boxes stacked on each other keep separate,
// coincident faces.
int add_ring(TestMesh& m, const std::vector<Point2>& ring, double z) {
    const int first = static_cast<int>(m.vertices.size());
    for (const Point2& p : ring) m.vertices.push_back({p.x, p.y, z});
    return first;
}

// Closed prism over a convex counter-clockwise outline, optionally with one convex hole of the
// same corner count.
void add_prism(TestMesh& m, const std::vector<Point2>& outer, const std::vector<Point2>& hole, double z0, double z1) {
    // This count also indexes the hole's corners, so a hole with fewer corners would make faces
    // that point past its ring.
    const int n = static_cast<int>(outer.size());
    const int ob = add_ring(m, outer, z0), ot = add_ring(m, outer, z1);
    // Two triangles per side, wound so that the normals point away from a counter-clockwise ring
    // when the first argument is the lower ring. The modulo joins the last corner back to the
    // first.
    auto wall = [&](int bottom, int top) {
        for (int i = 0; i < n; ++i) {
            const int j = (i + 1) % n;
            m.faces.push_back({bottom + i, bottom + j, top + j});
            m.faces.push_back({bottom + i, top + j, top + i});
        }
    };
    wall(ob, ot);
    if (hole.empty()) {
        // A fan from corner 0 fills each cap, which works because the outline is convex; four
        // corners give two triangles. The bottom fan runs the other way round so that it faces
        // down.
        for (int i = 1; i + 1 < n; ++i) {
            m.faces.push_back({ob, ob + i + 1, ob + i});
            m.faces.push_back({ot, ot + i, ot + i + 1});
        }
        return;
    }
    const int ib = add_ring(m, hole, z0), it = add_ring(m, hole, z1);
    // Swapping top and bottom flips the winding, so the hole's walls face into the hole and thus
    // out of the material.
    wall(it, ib);
    for (int i = 0; i < n; ++i) {
        const int j = (i + 1) % n;
        // Each cap is a band of quads linking outer corner i with hole corner i. Both outlines
        // must therefore start at the matching corner and run in the same direction, or the quads
        // would cross.
        m.faces.push_back({ot + i, ot + j, it + j});
        m.faces.push_back({ot + i, it + j, it + i});
        m.faces.push_back({ob + i, ib + j, ob + j});
        m.faces.push_back({ob + i, ib + i, ib + j});
    }
}

// Unlike rect, this leaves out the closing point, because add_prism wraps around by itself; a
// repeated corner would add a wall of zero width.
std::vector<Point2> corners(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

void add_box(TestMesh& m, double x0, double y0, double x1, double y1, double z0, double z1) {
    add_prism(m, corners(x0, y0, x1, y1), {}, z0, z1);
}

LayerTopologyReport analyze(const TestMesh& m, MeshLayerOptions options) {
    return analyze_mesh_layers(m.vertices, m.faces, options);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Material geometry and per-layer figures
// ---------------------------------------------------------------------------------------

TEST(LayerTopologyGeometry, EvenOddRegions) {
    // Index, height and the last argument are fixed, so two snapshots can differ only in what was
    // derived from their contours.
    auto figures = [](const Contours& contours) {
        geos_wrap::Geom g = contours_to_material_geometry(contours);
        return detail::snapshot(1, 0.0, g.get(), std::nullopt);
    };
    // No contours gives an empty collection that is still a real geometry. A null result is
    // different: WithoutGeos expects it when the library is unavailable.
    geos_wrap::Geom empty = contours_to_material_geometry({});
    ASSERT_TRUE(empty);
    EXPECT_EQ(geos_wrap::geom_type(empty.get()), "GeometryCollection");
    EXPECT_TRUE(geos_wrap::is_empty(empty.get()));
    const LayerTopologySnapshot none = figures({});
    EXPECT_EQ(none, (LayerTopologySnapshot{.index = 1}));

    // The inner square is a hole: 100 * 100 - 40 * 40 = 8400 for the area, and 400 + 160 = 560 for
    // the perimeter, since the hole's edge counts too. The width estimate stays at 100 although
    // the frame is just 30 mm wide, so it does not take holes into account.
    const LayerTopologySnapshot framed = figures({square(0, 0, 100), square(30, 30, 40)});
    EXPECT_EQ(framed.component_count, 1);
    EXPECT_EQ(framed.hole_count, 1);
    EXPECT_DOUBLE_EQ(framed.area_mm2, 8400.0);
    EXPECT_DOUBLE_EQ(framed.perimeter_mm, 560.0);
    EXPECT_DOUBLE_EQ(framed.centroid_x, 50.0);
    EXPECT_DOUBLE_EQ(framed.centroid_y, 50.0);
    EXPECT_EQ(framed.estimated_min_width_mm, 100.0);
    // Points in the third square lie inside three contours, an odd number, so they are material
    // again: 8400 + 100 = 8500, as a second component.
    const LayerTopologySnapshot island = figures({square(0, 0, 100), square(30, 30, 40), square(45, 45, 10)});
    EXPECT_EQ(island.component_count, 2);
    EXPECT_DOUBLE_EQ(island.area_mm2, 8500.0);

    // Open or closed rings give the same region; orientation plays no part.
    Contour open = square(0, 0, 10);
    open.pop_back();
    Contour reversed(open.rbegin(), open.rend());
    EXPECT_EQ(figures({open}), figures({square(0, 0, 10)}));
    EXPECT_EQ(figures({reversed}).area_mm2, 100.0);

    // Overlap of two non-nested squares is not material; identical contours cancel.
    EXPECT_DOUBLE_EQ(figures({square(0, 0, 10), square(5, 0, 10)}).area_mm2, 100.0);
    EXPECT_EQ(figures({square(0, 0, 10), square(0, 0, 10)}).component_count, 0);

    // Too few points, or too little area, contributes nothing.
    EXPECT_EQ(figures({{{0, 0}, {5, 5}, {0, 0}}}).component_count, 0);
    // This is a proper square of 1e-10 mm², so it is dropped for its size and not for its shape.
    EXPECT_EQ(figures({rect(0, 0, 1e-5, 1e-5)}).component_count, 0);

    // A figure-eight is repaired, not used as drawn (its raw shoelace area would be 0).
    const LayerTopologySnapshot bow = figures({{{0, 0}, {10, 10}, {10, 0}, {0, 10}, {0, 0}}});
    EXPECT_GT(bow.area_mm2, 0.0);
    EXPECT_GE(bow.component_count, 1);
}

TEST(LayerTopologyGeometry, PartsWidthAndOffset) {
    using geos_wrap::Geom;
    // The collection mixes a line, a polygon and a nested multipolygon. The line must be dropped
    // and the nested members lifted out in order, which leaves three parts of 100, 80 and 1 mm².
    std::vector<Geom> members;
    members.push_back(geos_wrap::make_linestring({{0, 0}, {5, 5}}));
    members.push_back(geos_wrap::make_box(0, 0, 20, 5));
    std::vector<Geom> multi;
    multi.push_back(geos_wrap::make_box(100, 0, 110, 8));
    multi.push_back(geos_wrap::make_box(200, 0, 201, 1));
    members.push_back(geos_wrap::make_collection(GEOS_MULTIPOLYGON, std::move(multi)));
    Geom mixed = geos_wrap::make_collection(GEOS_GEOMETRYCOLLECTION, std::move(members));
    const auto parts = detail::polygon_parts(mixed.get());
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_DOUBLE_EQ(geos_wrap::area(parts[0]), 100.0);
    EXPECT_DOUBLE_EQ(geos_wrap::area(parts[1]), 80.0);
    EXPECT_TRUE(detail::polygon_parts(nullptr).empty());

    // The estimate is the smallest over the given parts: the 20 x 5 box gives 5, the 10 x 8 box
    // gives 8, and together they give 5. No parts yields no value rather than a width of 0.
    EXPECT_NEAR(*detail::estimated_min_width(std::vector{parts[0]}), 5.0, 1e-9);
    EXPECT_NEAR(*detail::estimated_min_width(std::vector{parts[0], parts[1]}), 5.0, 1e-9);
    EXPECT_FALSE(detail::estimated_min_width({}).has_value());

    Geom below = geos_wrap::make_box(0, 0, 10, 10);
    Geom inside = geos_wrap::make_box(2, 2, 8, 8);
    Geom shifted = geos_wrap::make_box(3, 0, 13, 10);
    // A point on or inside the region below has distance 0, so an inset box gives no offset. The
    // shifted box ends at x = 13 over a region ending at 10, hence 3. With nothing below, the
    // offset is 0 as well.
    EXPECT_EQ(detail::maximum_boundary_offset(std::vector<const GEOSGeometry*>{inside.get()}, below.get()), 0.0);
    EXPECT_DOUBLE_EQ(detail::maximum_boundary_offset(std::vector<const GEOSGeometry*>{shifted.get()}, below.get()), 3.0);
    EXPECT_EQ(detail::maximum_boundary_offset(std::vector<const GEOSGeometry*>{shifted.get()}, nullptr), 0.0);
    // Hole rings are measured too: a hole reaching out beyond the region below.
    Geom holed = geos_wrap::make_polygon({{0, 0}, {40, 0}, {40, 40}, {0, 40}}, {{{10, 10}, {30, 10}, {30, 30}, {10, 30}}});
    // The hole below spans 15 to 25 while the upper one spans 10 to 30, so both upper rings run
    // over material and the offset is 0.
    Geom ring_below = geos_wrap::make_polygon({{-5, -5}, {45, -5}, {45, 45}, {-5, 45}}, {{{15, 15}, {25, 15}, {25, 25}, {15, 25}}});
    EXPECT_DOUBLE_EQ(detail::maximum_boundary_offset(std::vector<const GEOSGeometry*>{holed.get()}, ring_below.get()), 0.0);

    // The sampled offset is the plain point-to-region distance, not an approximation of it.
    std::vector<Point2> wavy, other;
    for (int i = 0; i < 360; ++i) {
        const double a = i * M_PI / 180.0;
        wavy.push_back({std::cos(a) * (50 + 7 * std::sin(5 * a)), std::sin(a) * (50 + 7 * std::sin(5 * a))});
        other.push_back({13.7 + std::cos(a) * (44 + 9 * std::cos(3 * a)), -4.1 + std::sin(a) * (44 + 9 * std::cos(3 * a))});
    }
    Geom lower = geos_wrap::make_polygon(wavy, {{{-10, -10}, {10, -10}, {10, 10}, {-10, 10}}});
    Geom upper = geos_wrap::make_polygon(other);
    double brute = 0.0;
    // Takes the largest distance from an outline vertex to the lower region. The result is
    // compared exactly, so skipping the farthest vertex or using a rougher distance would show up.
    for (const Point2& p : geos_wrap::coords(geos_wrap::exterior_ring(upper.get()))) {
        Geom point = geos_wrap::make_point(p);
        brute = std::max(brute, geos_wrap::distance(lower.get(), point.get()));
    }
    // Makes sure the outlines really stick out, so that the equality below is not merely 0 against
    // 0.
    EXPECT_GT(brute, 1.0);
    EXPECT_EQ(detail::maximum_boundary_offset(std::vector<const GEOSGeometry*>{upper.get()}, lower.get()), brute);

    struct Stride {
        std::size_t points;
        long long max_samples;
        std::size_t expected;
    };
    // The stride is points divided by samples, rounded up: 10000 / 4000 = 2.5 gives 3, and 4001
    // points already need 2. It is at least 1, even for no points, so a loop stepping by it moves
    // on. A limit of 0 or less acts as 1, hence 57.
    for (const Stride& s : {Stride{10000, 4000, 3}, Stride{4000, 4000, 1}, Stride{4001, 4000, 2}, Stride{0, 4000, 1},
                            Stride{57, 0, 57}, Stride{57, -3, 57}}) {
        EXPECT_EQ(detail::boundary_sample_stride(s.points, s.max_samples), s.expected) << s.points << " " << s.max_samples;
    }
}

TEST(LayerTopologyGeometry, WithoutGeos) {
    const LayerTopologyReport fresh;
    EXPECT_TRUE(fresh.critical_events().empty());
    EXPECT_EQ(fresh.split_count() + fresh.merge_count() + fresh.unsupported_island_count(), 0);

    geos_wrap::Geom below = geos_wrap::make_box(0, 0, 10, 10);
    geos_wrap::Geom shifted = geos_wrap::make_box(3, 0, 13, 10);
    // Hidden only after the boxes are built, since building them needs the library. The offset
    // call then gets real geometry, and its 0, where the same boxes give 3 otherwise, is due to
    // the missing library.
    geometry_backend::ScopedAvailability hidden({.geos = false});
    EXPECT_EQ(contours_to_material_geometry({square(0, 0, 10)}), nullptr);
    EXPECT_EQ(detail::maximum_boundary_offset(std::vector<const GEOSGeometry*>{shifted.get()}, below.get()), 0.0);
    try {
        // Even an empty sequence throws, so availability is checked before the layers are looked
        // at.
        analyze_layer_sequence({}, bead(40));
        FAIL() << "expected a runtime error";
    } catch (const errors::RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Для анализа слоёв не загружена геометрическая библиотека GEOS");
    }
    // An empty mesh never reaches the sequence analysis; a flat one does, with nothing in it.
    EXPECT_TRUE(analyze_mesh_layers({}, {}, {.layer_height_mm = 20, .bead_width_mm = 40}).layers.empty());
    TestMesh flat;
    add_ring(flat, corners(0, 0, 10, 10), 0.0);
    flat.faces = {{0, 1, 2}, {0, 2, 3}};
    EXPECT_THROW(analyze(flat, {.layer_height_mm = 20, .bead_width_mm = 40}), errors::RuntimeError);
}

// ---------------------------------------------------------------------------------------
// Layer sequence analysis
// ---------------------------------------------------------------------------------------

TEST(LayerTopologySequence, ShiftedSquareRestsOnNinetyPercent) {
    const std::vector<ContourLayer> layers = {{20, {square(0, 0, 100)}}, {40, {square(10, 0, 100)}}};
    const LayerTopologyReport r = analyze_layer_sequence(layers, bead(40));
    ASSERT_EQ(r.layers.size(), 2u);
    EXPECT_FALSE(r.layers[0].support_ratio.has_value());
    EXPECT_EQ(r.layers[0].lateral_offset_mm, 0.0);
    // The upper square overlaps the lower one on 90 x 100 of its 100 x 100 mm, which is 0.9. Its
    // edge reaches 10 mm out over a rise of 20 mm, and atan(10 / 20) is 26.565 degrees.
    EXPECT_DOUBLE_EQ(*r.layers[1].support_ratio, 0.9);
    EXPECT_DOUBLE_EQ(r.layers[1].lateral_offset_mm, 10.0);
    EXPECT_NEAR(r.layers[1].overhang_angle_deg, 26.565051177077994, 1e-12);
    EXPECT_TRUE(r.events.empty()) << ::testing::PrintToString(messages(r));
    for (const auto& s : r.layers) {
        EXPECT_EQ(s.recommended_layer_height_mm, 20.0);
        EXPECT_EQ(s.overhang_category, "safe");
    }
}

TEST(LayerTopologySequence, EmptyLayersCountButLeaveNoTrace) {
    EXPECT_TRUE(analyze_layer_sequence({}, bead(40)).layers.empty());
    // The first layer has no contours at all; the second has two identical ones that cancel. Both
    // must be treated as empty.
    const std::vector<ContourLayer> hollow = {{10, {}}, {20, {square(0, 0, 10), square(0, 0, 10)}}};
    const LayerTopologyReport none = analyze_layer_sequence(hollow, bead(40));
    EXPECT_TRUE(none.layers.empty());
    EXPECT_TRUE(none.events.empty());

    const std::vector<ContourLayer> layers = {{5, {}}, {20, {square(0, 0, 100)}}, {35, {square(5, 0, 100)}}};
    const LayerTopologyReport r = analyze_layer_sequence(layers, bead(40));
    ASSERT_EQ(r.layers.size(), 2u);
    // Indices are positions in the input counted from 1, so the empty layer at 5 mm still uses up
    // index 1.
    EXPECT_EQ(r.layers[0].index, 2);
    EXPECT_EQ(r.layers[1].index, 3);
    EXPECT_NEAR(r.layers[1].overhang_angle_deg, std::atan2(5.0, 15.0) * 180.0 / M_PI, 1e-12);

    // One layer: no support ratio, and the planner's defaults (nominal 20).
    const LayerTopologyReport single = analyze_layer_sequence(std::vector<ContourLayer>{{7, {square(0, 0, 50)}}}, bead(40));
    ASSERT_EQ(single.layers.size(), 1u);
    EXPECT_FALSE(single.layers[0].support_ratio.has_value());
    EXPECT_EQ(single.layers[0].recommended_layer_height_mm, 20.0);
}

TEST(LayerTopologySequence, ComponentAndHoleEvents) {
    // Both lists are complete and ordered, so an unexpected extra event fails the case; the name
    // only labels the failure.
    struct Case {
        const char* name;
        std::vector<ContourLayer> layers;
        std::vector<std::string> kinds;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        {"split", {{20, {square(0, 0, 100)}}, {40, {rect(0, 0, 40, 100), rect(60, 0, 100, 100)}}},
         {"split"}, {"Разделение компонентов: 1."}},
        {"merge", {{20, {rect(0, 0, 40, 100), rect(60, 0, 100, 100)}}, {40, {square(0, 0, 100)}}},
         {"merge"}, {"Объединение компонентов: 1."}},
        {"hole appears", {{20, {square(0, 0, 100)}}, {40, {square(0, 0, 100), square(30, 30, 40)}}},
         {"hole_appeared"}, {"Количество отверстий изменилось: 0 → 1."}},
        {"hole closes", {{20, {square(0, 0, 100), square(30, 30, 40)}}, {40, {square(0, 0, 100)}}},
         {"hole_closed"}, {"Количество отверстий изменилось: 1 → 0."}},
    };
    // The parts are at least 40 mm wide against a 10 mm bead, and neighbouring layers overlap by
    // at least 80%, so narrow_region and low_support stay out of the expected lists.
    for (const Case& c : cases) {
        const LayerTopologyReport r = analyze_layer_sequence(c.layers, bead(10));
        EXPECT_EQ(kinds(r), c.kinds) << c.name;
        EXPECT_EQ(messages(r), c.messages) << c.name;
        EXPECT_TRUE(r.critical_events().empty()) << c.name;
    }
    const LayerTopologyReport split = analyze_layer_sequence(cases[0].layers, bead(10));
    EXPECT_EQ(split.split_count(), 1);
    EXPECT_EQ(split.events[0].layer_index, 2);
    EXPECT_EQ(split.events[0].z_mm, 40.0);
}

TEST(LayerTopologySequence, IslandBesideTheLayerBelow) {
    // The upper square starts 100 mm beyond the lower one and ends 200 mm beyond it. Nothing
    // overlaps, so one component starts in the air, the one below has no successor and the support
    // is 0%.
    const std::vector<ContourLayer> layers = {{20, {square(0, 0, 100)}}, {40, {square(200, 0, 100)}}};
    const LayerTopologyReport r = analyze_layer_sequence(layers, bead(40));
    ASSERT_GE(r.events.size(), 3u);
    EXPECT_EQ(r.events[0].kind, "unsupported_island");
    EXPECT_EQ(r.events[0].message, "Появились компоненты, начинающиеся в воздухе: 1.");
    EXPECT_TRUE(r.events[0].critical);
    EXPECT_EQ(r.events[1].kind, "disappearance");
    EXPECT_EQ(r.events[1].message, "Исчезли компоненты: 1.");
    EXPECT_FALSE(r.events[1].critical);
    EXPECT_EQ(r.events[2].kind, "low_support");
    EXPECT_EQ(r.events[2].message, "Перекрытие с предыдущим слоем 0.0% ниже допустимых 50.0%.");
    EXPECT_TRUE(r.events[2].critical);
    EXPECT_EQ(r.unsupported_island_count(), 1);
    // A 200 mm reach over 20 mm cannot be printed at any height: the overhang event comes last.
    EXPECT_EQ(r.events.back().kind, "critical_overhang");
    // The angle comes from the far edge: atan(200 / 20) = 84.3 degrees.
    EXPECT_EQ(r.events.back().message, "Нависание 84.3° требует слоя ниже допустимого минимума 5.00 мм.");
    // Island, low support and overhang are the critical three; the disappearance is reported but
    // not critical.
    EXPECT_EQ(r.critical_events().size(), 3u);
    EXPECT_EQ(r.layers[1].overhang_category, "critical");
}

TEST(LayerTopologySequence, NarrowRegions) {
    const LayerTopologyReport narrow = analyze_layer_sequence(std::vector<ContourLayer>{{20, {rect(0, 0, 39.99, 200)}}}, bead(40));
    ASSERT_EQ(narrow.events.size(), 1u);
    EXPECT_EQ(narrow.events[0].kind, "narrow_region");
    EXPECT_EQ(narrow.events[0].message, "Минимальная оценочная ширина 39.99 мм меньше ширины валика 40.00 мм.");
    EXPECT_TRUE(narrow.events[0].critical);
    // A shortfall of 5e-7 mm is within the tolerance, so rounding noise raises no critical event.
    // The 0.01 mm above is outside it.
    const LayerTopologyReport barely = analyze_layer_sequence(std::vector<ContourLayer>{{20, {rect(0, 0, 40 - 5e-7, 200)}}}, bead(40));
    EXPECT_TRUE(barely.events.empty());
}

TEST(LayerTopologySequence, HeightParametersAndOverhangEvents) {
    // Layer i is moved by i times the shift, so each layer is offset by exactly one shift from the
    // one below.
    auto stack = [](const std::vector<double>& zs, double shift) {
        std::vector<ContourLayer> layers;
        for (std::size_t i = 0; i < zs.size(); ++i) layers.push_back({zs[i], {square(shift * static_cast<double>(i), 0, 100)}});
        return layers;
    };
    // Inferred nominal: the upper middle rise.
    for (const auto& zs : {std::vector<double>{10, 30, 50, 60}, std::vector<double>{10, 20, 30, 50, 70}}) {
        // The first stack has rises 20, 20, 10, with 20 in the middle. The second has 10, 10, 20,
        // 20, where the upper of the two middle values is 20; the lower would give 10 and an
        // average 15.
        const LayerTopologyReport r = analyze_layer_sequence(stack(zs, 0.0), bead(40));
        for (const auto& s : r.layers) EXPECT_EQ(s.recommended_layer_height_mm, 20.0);
    }
    // A zero nominal falls back to the inferred one.
    SequenceOptions zero = bead(40);
    zero.nominal_layer_height_mm = 0.0;
    EXPECT_EQ(analyze_layer_sequence(stack({10, 40, 70}, 0.0), zero).layers[0].recommended_layer_height_mm, 30.0);

    // Same height twice: the vertical step is 1e-9, any offset is almost horizontal.
    const LayerTopologyReport flat = analyze_layer_sequence(stack({20, 20}, 1.0), bead(40));
    EXPECT_GT(flat.layers[1].overhang_angle_deg, 89.99);
    EXPECT_LT(flat.layers[1].overhang_angle_deg, 90.0);

    // 45 degrees with 40 mm beads and 10 mm overlap: limit 30, lowered by nothing at nominal 20;
    // at nominal 40 it is an adaptive layer with a transition on each side.
    SequenceOptions tall{.bead_width_mm = 40, .nominal_layer_height_mm = 40, .minimum_layer_height_mm = 5,
                         .minimum_overlap_mm = 10, .maximum_height_step_mm = 5};
    std::vector<ContourLayer> leaning = {{40, {square(0, 0, 100)}}, {80, {square(0, 0, 100)}},
                                         {120, {square(40, 0, 100)}}, {160, {square(40, 0, 100)}}};
    // The third layer moves 40 mm over a rise of 40, which is 45 degrees, so its height may be at
    // most (40 - 10) / tan 45 = 30.
    const LayerTopologyReport plan = analyze_layer_sequence(leaning, tall);
    std::vector<std::string> categories;
    for (const auto& s : plan.layers) categories.push_back(s.overhang_category);
    // With at most 5 mm change between neighbours, the 30 mm layer pulls those beside it down to
    // 35. One layer further the limit is back at the nominal 40, so the first layer stays safe.
    EXPECT_EQ(categories, (std::vector<std::string>{"safe", "transition", "adaptive", "transition"}));
    EXPECT_EQ(kinds(plan), (std::vector<std::string>{"adaptive_transition", "adaptive_overhang", "adaptive_transition"}));
    EXPECT_EQ(plan.events[0].message, "Плавный переход к адаптивной зоне: рекомендуемая высота слоя 35.00 мм.");
    EXPECT_EQ(plan.events[1].message, "Нависание 45.0°: рекомендуемая высота слоя 30.00 мм.");
    EXPECT_EQ(plan.events[1].layer_index, 3);
    EXPECT_EQ(plan.events[1].z_mm, 120.0);

    // A zero minimum overlap is used as zero (not the support-ratio default): 30 mm of reach is fine.
    tall.minimum_overlap_mm = 0.0;
    // Without a required overlap the reach may use the full 40 mm bead, so at 45 degrees the limit
    // is 40 mm. That equals the nominal height, and the third layer needs no reduction.
    tall.maximum_height_step_mm = 40;
    const LayerTopologyReport loose = analyze_layer_sequence(leaning, tall);
    EXPECT_EQ(loose.layers[2].overhang_category, "safe");
}

// ---------------------------------------------------------------------------------------
// Mesh layer analysis
// ---------------------------------------------------------------------------------------

TEST(LayerTopologyMesh, StackedBoxesShiftedTenMillimetres) {
    TestMesh m;
    add_box(m, 0, 0, 100, 100, 0, 20);
    // The boxes meet exactly on the band boundary at 20. Each layer must still show one box alone,
    // and it reports the top of its band as its height.
    add_box(m, 10, 0, 110, 100, 20, 40);
    const LayerTopologyReport r = analyze(m, {.layer_height_mm = 20, .bead_width_mm = 40});
    ASSERT_EQ(r.layers.size(), 2u);
    EXPECT_EQ(r.layers[0].z_mm, 20.0);
    EXPECT_EQ(r.layers[1].z_mm, 40.0);
    EXPECT_NEAR(r.layers[1].lateral_offset_mm, 10.0, 1e-9);
    EXPECT_EQ(pynum::format_fixed(r.layers[1].overhang_angle_deg, 1), "26.6");
    EXPECT_NEAR(*r.layers[1].support_ratio, 0.9, 1e-9);
    EXPECT_TRUE(r.events.empty()) << ::testing::PrintToString(messages(r));
}

TEST(LayerTopologyMesh, HoleFromMidHeight) {
    TestMesh m;
    add_box(m, 0, 0, 100, 100, 0, 20);
    // The upper half has a 40 x 40 hole that the lower half lacks, so the hole count goes from 0
    // to 1 between the two bands.
    add_prism(m, corners(0, 0, 100, 100), corners(30, 30, 70, 70), 20, 40);
    const LayerTopologyReport r = analyze(m, {.layer_height_mm = 20, .bead_width_mm = 40});
    ASSERT_EQ(r.layers.size(), 2u);
    EXPECT_EQ(r.layers[1].hole_count, 1);
    EXPECT_EQ(kinds(r), std::vector<std::string>{"hole_appeared"});
    EXPECT_EQ(messages(r), std::vector<std::string>{"Количество отверстий изменилось: 0 → 1."});
}

TEST(LayerTopologyMesh, BandsProgressAndCancel) {
    TestMesh tower;
    add_box(tower, 0, 0, 50, 50, 0, 100);
    std::vector<std::pair<int, std::string>> calls;
    const LayerTopologyReport r = analyze(tower, {.layer_height_mm = 30, .bead_width_mm = 10,
                                                  .progress_callback = [&](int p, const std::string& label) {
                                                      calls.emplace_back(p, label);
                                                  }});
    const std::vector<std::pair<int, std::string>> expected = {
        {25, "Топология слоя 1 / 4"}, {50, "Топология слоя 2 / 4"}, {75, "Топология слоя 3 / 4"}, {100, "Топология слоя 4 / 4"}};
    EXPECT_EQ(calls, expected);
    std::vector<double> zs;
    for (const auto& s : r.layers) zs.push_back(s.z_mm);
    // Height 100 in steps of 30 makes four bands. The last is only 10 mm thick, and its top is
    // held at the top of the mesh instead of 120.
    EXPECT_EQ(zs, (std::vector<double>{30, 60, 90, 100}));

    std::vector<int> thirds;
    analyze(tower, {.layer_height_mm = 34, .bead_width_mm = 10,
                    .progress_callback = [&](int p, const std::string&) { thirds.push_back(p); }});
    // Three bands give 33.3 and 66.7 percent, which are cut down and not rounded, so 66 is
    // expected.
    EXPECT_EQ(thirds, (std::vector<int>{33, 66, 100}));

    // Empty meshes: no progress, no error. Flat meshes: the one band is skipped.
    calls.clear();
    auto record = [&](int p, const std::string& label) { calls.emplace_back(p, label); };
    EXPECT_TRUE(analyze_mesh_layers(tower.vertices, {}, {.layer_height_mm = 30, .bead_width_mm = 10, .progress_callback = record}).layers.empty());
    TestMesh flat;
    add_ring(flat, corners(0, 0, 10, 10), 5.0);
    flat.faces = {{0, 1, 2}, {0, 2, 3}};
    EXPECT_TRUE(analyze(flat, {.layer_height_mm = 30, .bead_width_mm = 10, .progress_callback = record}).layers.empty());
    EXPECT_TRUE(calls.empty());

    // A flag set before the start stops at the first band; one set from the progress of band 2
    // stops before band 3, serial or parallel alike.
    for (unsigned threads : {1u, 0u}) {
        detail::ScopedThreadLimit limit(threads);
        cancel::CancelFlag already;
        already.set();
        calls.clear();
        EXPECT_THROW(analyze(tower, {.layer_height_mm = 10, .bead_width_mm = 10, .cancel_event = &already,
                                     .progress_callback = record}),
                     cancel::OperationInterrupted);
        // The flag is looked at before any progress is reported, so a run cancelled beforehand
        // makes no calls.
        EXPECT_TRUE(calls.empty());

        cancel::CancelFlag flag;
        int seen = 0;
        try {
            analyze(tower, {.layer_height_mm = 10, .bead_width_mm = 10, .cancel_event = &flag,
                            .progress_callback = [&](int, const std::string&) {
                                // The callback itself sets the flag. A final count of 2 shows that
                                // no further progress is delivered afterwards, even if other bands
                                // were already being worked on.
                                if (++seen == 2) flag.set();
                            }});
            FAIL() << "expected the analysis to stop";
        } catch (const cancel::OperationInterrupted& e) {
            EXPECT_STREQ(e.what(), "Операция отменена");
        }
        EXPECT_EQ(seen, 2) << threads;
    }
}

TEST(LayerTopologyMesh, ZeroLayerHeightInfersTheSpacing) {
    TestMesh thin;
    add_box(thin, 0, 0, 50, 50, 0, 0.005);
    const LayerTopologyReport r = analyze(thin, {.layer_height_mm = 0, .bead_width_mm = 10});
    // A layer height of 0 is replaced by 0.001 mm, so a box of 0.005 mm has five layers. The
    // recommended height then follows from the spacing between them.
    ASSERT_EQ(r.layers.size(), 5u);
    for (const auto& s : r.layers) EXPECT_NEAR(*s.recommended_layer_height_mm, 0.001, 1e-12);
}

TEST(LayerTopologyMesh, ParallelRunMatchesSerialRun) {
    // Blocks that lean, split into two, merge, open and close holes over twelve levels.
    TestMesh m;
    // Levels repeat in fours: solid, two halves with a 10 mm gap, holed, solid. Going up, this
    // gives a split, then a merge with a hole opening, then the hole closing, while each level
    // leans 4 mm further.
    for (int level = 0; level < 12; ++level) {
        const double z0 = 15.0 * level, z1 = z0 + 15.0;
        const double x = 4.0 * level;
        if (level % 4 == 1) {
            add_box(m, x, 0, x + 45, 100, z0, z1);
            add_box(m, x + 55, 0, x + 100, 100, z0, z1);
        } else if (level % 4 == 2) {
            add_prism(m, corners(x, 0, x + 100, 100), corners(x + 30, 30, x + 70, 70), z0, z1);
        } else {
            add_box(m, x, 0, x + 100, 100, z0, z1);
        }
    }
    const MeshLayerOptions options{.layer_height_mm = 7.5, .bead_width_mm = 40, .minimum_overlap_mm = 15};
    LayerTopologyReport serial;
    {
        // The inner block ends the limit before the second analysis, which would otherwise run
        // serially too and compare nothing.
        detail::ScopedThreadLimit one(1);
        serial = analyze(m, options);
    }
    const LayerTopologyReport parallel = analyze(m, options);
    // Twelve levels of 15 mm are 180 mm, and 180 / 7.5 = 24, so each level is cut twice.
    EXPECT_EQ(serial.layers.size(), 24u);
    EXPECT_EQ(parallel.layers, serial.layers);
    EXPECT_EQ(parallel.events, serial.events);
    // Splits and merges must really occur; otherwise the equal event lists would say little about
    // the parallel run.
    EXPECT_GT(serial.split_count(), 0);
    EXPECT_GT(serial.merge_count(), 0);
}
