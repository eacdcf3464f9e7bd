#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/geometry_backend.h"
#include "core/geos_wrap.h"
#include "core/parallel.h"
#include "core/safety_analysis.h"

namespace sa = murvane::safety_analysis;
using murvane::Toolpath;
using murvane::ToolpathMove;
using Strings = std::vector<std::string>;

namespace {

ToolpathMove P(double x, double y, double z) { return ToolpathMove{x, y, z, true, 3000, 0}; }
ToolpathMove T(double x, double y, double z) { return ToolpathMove{x, y, z, false, 9000, 0}; }

// A square loop of printed bead at height z, starting and ending at (x0, y0).
void add_loop(std::vector<ToolpathMove>& moves, double z, double x0, double y0, double size = 10.0) {
    moves.push_back(T(x0, y0, z));
    moves.push_back(P(x0 + size, y0, z));
    moves.push_back(P(x0 + size, y0 + size, z));
    moves.push_back(P(x0, y0 + size, z));
    moves.push_back(P(x0, y0, z));
}

Toolpath path_of(std::vector<ToolpathMove> moves) {
    Toolpath t;
    t.moves = std::move(moves);
    return t;
}

sa::SafetyOptions box(double xmin, double xmax, double ymin, double ymax, std::optional<double> z = std::nullopt) {
    sa::SafetyOptions o;
    o.workspace_bounds = std::array<double, 4>{xmin, xmax, ymin, ymax};
    o.workspace_z_mm = z;
    return o;
}

const char* const OUTSIDE_PREFIX = "Траектория выходит за рабочую область: ";
const char* const HEAD_ERROR = "Габариты печатающей головы с выбранным профилем выходят за рабочую область.";

}  // namespace

TEST(SafetyAnalysis, EmptyToolpath) {
    const auto report = sa::analyze_toolpath_safety(Toolpath{}, 20.0, box(0, 10, 0, 10));
    EXPECT_FALSE(report.safe());
    EXPECT_EQ(report.errors, Strings{"Траектория пуста: невозможно оценить безопасность печати."});
    EXPECT_TRUE(report.warnings.empty());
    EXPECT_EQ(report.stability_risk, "не определён");
}

TEST(SafetyAnalysis, WorkAreaAndHead) {
    struct Case {
        const char* name;
        ToolpathMove move;
        std::optional<double> z_limit;
        int workspace;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"on xmin", T(0, 5, 1), std::nullopt, 0},
        {"on xmax", T(100, 5, 1), std::nullopt, 0},
        {"just below xmin", T(-1e-9, 5, 1), std::nullopt, 1},
        {"slightly below 0 in z", T(5, 5, -5e-7), 50.0, 0},
        {"below 0 in z", T(5, 5, -2e-6), 50.0, 1},
        {"below 0 without a height", T(5, 5, -20), std::nullopt, 0},
        {"above the height", T(5, 5, 50.5), 50.0, 1},
        {"outside and too high", T(-5, 5, 60), 50.0, 2},
        {"not finite", T(inf, -500, 500), 50.0, 1},
    };
    for (const auto& c : cases) {
        const auto report = sa::analyze_toolpath_safety(path_of({c.move}), 1.0, box(0, 100, 0, 100, c.z_limit));
        EXPECT_EQ(report.workspace_violations, c.workspace) << c.name;
    }
    // Zero head extents: every point outside the rectangle is also a head violation.
    const auto both = sa::analyze_toolpath_safety(path_of({T(-5, 5, 1), T(5, 5, 1), T(200, 200, 1)}), 1.0,
                                                  box(0, 100, 0, 100));
    EXPECT_EQ(both.head_clearance_violations, 2);
    EXPECT_EQ(both.errors, (Strings{std::string(OUTSIDE_PREFIX) + "2 точек.", HEAD_ERROR}));
    EXPECT_FALSE(both.safe());

    // The head reach plus the gap leaves the table while the nozzle stays inside.
    auto head = box(0, 1000, 0, 1000);
    head.head_left_mm = 40;
    head.head_safety_gap_mm = 15;
    const auto reach = sa::analyze_toolpath_safety(path_of({T(50, 500, 1), T(60, 500, 1)}), 1.0, head);
    EXPECT_EQ(reach.head_clearance_violations, 1);
    EXPECT_EQ(reach.errors, Strings{HEAD_ERROR});

    // Without bounds nothing of this is tested, not even non-finite points.
    sa::SafetyOptions height_only;
    height_only.workspace_z_mm = 1.0;
    const auto unbounded = sa::analyze_toolpath_safety(path_of({T(inf, 0, 99)}), 1.0, height_only);
    EXPECT_EQ(unbounded.workspace_violations, 0);
    EXPECT_TRUE(unbounded.safe());
}

TEST(SafetyAnalysis, StackedLayersAreSupported) {
    std::vector<ToolpathMove> moves;
    for (int layer = 1; layer <= 3; ++layer) add_loop(moves, layer, 0, 0);
    const auto report = sa::analyze_toolpath_safety(path_of(moves), 1.0);
    EXPECT_TRUE(report.safe());
    EXPECT_TRUE(report.warnings.empty());
    EXPECT_EQ(report.stability_risk, "низкий");
    ASSERT_TRUE(report.minimum_support_ratio.has_value());
    EXPECT_NEAR(*report.minimum_support_ratio, 1.0, 1e-9);
    EXPECT_EQ(report.model_height_mm, 2.0);
    EXPECT_EQ(report.minimum_layer_width_mm, 11.0);
    EXPECT_NEAR(*report.slenderness_ratio, 2.0 / 11.0, 1e-12);
    EXPECT_NEAR(report.maximum_centroid_shift_mm, 0.0, 1e-9);

    // A single layer is never examined.
    std::vector<ToolpathMove> single;
    add_loop(single, 5, 0, 0);
    const auto one = sa::analyze_toolpath_safety(path_of(single), 1.0);
    EXPECT_FALSE(one.minimum_support_ratio.has_value());
    EXPECT_EQ(one.model_height_mm, 0.0);
    EXPECT_EQ(one.slenderness_ratio, 0.0);
    EXPECT_EQ(one.stability_risk, "низкий");
}

TEST(SafetyAnalysis, LayerBesideItsSupport) {
    std::vector<ToolpathMove> moves;
    add_loop(moves, 1, 0, 0);
    add_loop(moves, 2, 50, 0);
    const auto report = sa::analyze_toolpath_safety(path_of(moves), 1.0);
    EXPECT_EQ(report.low_overlap_layers, 1);
    EXPECT_EQ(report.unsupported_layers, 1);
    EXPECT_EQ(report.centroid_outside_previous_layer, 1);
    EXPECT_EQ(report.minimum_support_ratio, 0.0);
    EXPECT_NEAR(report.maximum_centroid_shift_mm, 50.0, 1e-9);
    EXPECT_EQ(report.errors, Strings{"Нет материала под печатаемым слоем: 1 слоёв."});
    EXPECT_EQ(report.warnings, Strings{"Малое перекрытие с ближайшими нижними слоями: 1 слоёв."});
    EXPECT_EQ(report.stability_risk, "критический");

    const auto dict = report.to_dict();
    Strings keys;
    for (const auto& [key, value] : dict.items()) keys.push_back(key);
    EXPECT_EQ(keys, (Strings{"safe", "workspace_violations", "head_clearance_violations", "unsafe_travels",
                             "unsupported_layers", "low_overlap_layers", "minimum_support_ratio",
                             "maximum_centroid_shift_mm", "centroid_outside_previous_layer", "minimum_layer_width_mm",
                             "model_height_mm", "slenderness_ratio", "stability_risk", "warnings", "errors"}));
    EXPECT_EQ(dict["safe"], false);
    EXPECT_EQ(dict["errors"], report.errors);

    // Threshold 0 switches off the blocking criterion; the centroid finding remains.
    sa::SafetyOptions bridge;
    bridge.minimum_support_ratio = 0.0;
    const auto bridged = sa::analyze_toolpath_safety(path_of(moves), 1.0, bridge);
    EXPECT_TRUE(bridged.safe());
    EXPECT_EQ(bridged.unsupported_layers, 0);
    EXPECT_EQ(bridged.low_overlap_layers, 0);
    EXPECT_EQ(bridged.minimum_support_ratio, 0.0);
    EXPECT_EQ(bridged.stability_risk, "повышенный");
    EXPECT_EQ(bridged.warnings, Strings{"Центр материала вышел за контур предыдущего слоя: 1 слоёв."});

    // Beyond max(1.0, 1.5 × bead width) below, the lower layer is not looked at.
    std::vector<ToolpathMove> far;
    add_loop(far, 1, 0, 0);
    add_loop(far, 2.6, 50, 0);
    const auto distant = sa::analyze_toolpath_safety(path_of(far), 1.0);
    EXPECT_FALSE(distant.minimum_support_ratio.has_value());
    EXPECT_TRUE(distant.safe());
    // A bead width of 0 still gives material, and a window of 1.0 mm.
    const auto thin = sa::analyze_toolpath_safety(path_of(moves), 0.0);
    EXPECT_EQ(thin.unsupported_layers, 1);
}

TEST(SafetyAnalysis, OverhangAndSlenderness) {
    // The upper bead overlaps a third of itself: supported, but its centre is beyond the lower bead.
    const auto shifted = sa::analyze_toolpath_safety(
        path_of({T(0, 0, 1), P(10, 0, 1), T(5, 0, 2), P(20, 0, 2)}), 1.0);
    EXPECT_TRUE(shifted.safe());
    EXPECT_EQ(shifted.low_overlap_layers, 0);
    EXPECT_NEAR(*shifted.minimum_support_ratio, 5.0 / 15.0, 1e-9);
    EXPECT_EQ(shifted.warnings, Strings{"Центр материала вышел за контур предыдущего слоя: 1 слоёв."});

    std::vector<ToolpathMove> tower;
    for (int layer = 1; layer <= 100; ++layer) add_loop(tower, layer, 0, 0);
    const auto tall = sa::analyze_toolpath_safety(path_of(tower), 1.0);
    EXPECT_EQ(tall.stability_risk, "повышенный");
    EXPECT_EQ(tall.warnings, Strings{"Высокая гибкость модели: отношение высоты к минимальной ширине 9.00."});
    EXPECT_TRUE(tall.safe());
}

TEST(SafetyAnalysis, TravelsOverFreshBead) {
    std::vector<ToolpathMove> moves;
    add_loop(moves, 1, 0, 0);
    moves.push_back(T(0, 5, 1));     // along the printed edge: stays in one bead
    moves.push_back(T(-20, 5, 1));   // from the bead to outside: crosses
    moves.push_back(T(-30, 5, 1));   // wholly beside the layer
    moves.push_back(T(-30, 5, 21));  // vertical lift: never looked at
    moves.push_back(T(5, 0, 21));
    moves.push_back(T(5, 0, 1));
    moves.push_back(T(5, 10, 1));    // across the hollow between two beads: crosses
    const auto report = sa::analyze_toolpath_safety(path_of(moves), 1.0);
    EXPECT_EQ(report.unsafe_travels, 2);
    EXPECT_EQ(report.warnings,
              Strings{"Холостые перемещения могут пересечь свежий валик: 2. Увеличьте безопасный подъём или "
                      "измените порядок печати."});
    EXPECT_TRUE(report.safe());

    // Layers are looked at separately: each counts its own crossing travels, none of another's.
    std::vector<ToolpathMove> stack;
    for (int layer = 1; layer <= 12; ++layer) {
        add_loop(stack, layer, 0, 0);
        stack.push_back(T(0, 0, layer + 0.5));  // up, over, down: never looked at
        stack.push_back(T(-30, 5, layer + 0.5));
        stack.push_back(T(-30, 5, layer));
        stack.push_back(T(-40, 5, layer));  // beside this layer
        if (layer % 3 == 0) stack.push_back(T(5, 5, layer));  // in from outside: crosses
    }
    EXPECT_EQ(sa::analyze_toolpath_safety(path_of(stack), 1.0).unsafe_travels, 4);

    // A layer of two loops apart: each travel is judged against both, whichever it comes near.
    std::vector<ToolpathMove> pair;
    add_loop(pair, 1, 0, 0);
    add_loop(pair, 1, 30, 0);      // reached along the first loop's edge and over the gap: crosses
    pair.push_back(T(35, 5, 1));   // into the hollow of the second loop: crosses
    pair.push_back(T(20, 5, 1));   // out across its bead into the gap: crosses
    pair.push_back(T(20, -5, 1));  // down the gap, beside both
    pair.push_back(T(5, 5, 1));    // into the hollow of the first: crosses
    pair.push_back(T(35, 5, 1));   // from hollow to hollow across both beads: crosses
    EXPECT_EQ(sa::analyze_toolpath_safety(path_of(pair), 1.0).unsafe_travels, 5);
}

TEST(SafetyAnalysis, TravelsFromTheBeadEdge) {
    // One travel after a square loop of 1 mm bead (its left side covers -0.5 <= x <= 0.5): only
    // a travel that passes through the bead's inside and reaches outside it crosses.
    struct Case {
        double from_x, from_y, to_x, to_y;
        int unsafe;
    };
    const Case cases[] = {
        {0.0, 5.0, 0.5, 5.0, 0},    // from the middle to the edge: stays in
        {-0.5, 5.0, 0.5, 5.0, 0},   // edge to edge across the bead: stays in
        {0.5, 5.0, 3.0, 5.0, 0},    // from the edge into the hollow: never inside
        {2.0, -0.5, 8.0, -0.5, 0},  // along the outer edge of the bottom side
        {2.0, -0.5, 2.0, -3.0, 0},  // from that edge away from the bead
        {-0.5, 5.0, 3.0, 5.0, 1},   // from one edge through the bead into the hollow
        {0.0, 5.0, 0.0, -3.0, 1},   // from the middle out past the corner
        {-3.0, 5.0, 3.0, 5.0, 1},   // from outside through the bead into the hollow
    };
    for (const Case& c : cases) {
        std::vector<ToolpathMove> moves;
        add_loop(moves, 1, 0, 0);
        moves.push_back(T(c.from_x, c.from_y, 2));  // over to the start: never looked at
        moves.push_back(T(c.from_x, c.from_y, 1));
        moves.push_back(T(c.to_x, c.to_y, 1));
        EXPECT_EQ(sa::analyze_toolpath_safety(path_of(moves), 1.0).unsafe_travels, c.unsafe)
            << c.from_x << "," << c.from_y << " -> " << c.to_x << "," << c.to_y;
    }
}

TEST(SafetyAnalysis, AnyThreadCountGivesTheSameReport) {
    // Layers of two loops, each layer shifted and with travels across and beside its beads: the
    // support and travel checks wait for the materials they read, however the tasks fall.
    std::vector<ToolpathMove> moves;
    for (int layer = 1; layer <= 30; ++layer) {
        const double shift = 0.3 * (layer % 7);
        add_loop(moves, layer, shift, 0);
        add_loop(moves, layer, 30 + shift, 0);
        moves.push_back(T(5 + shift, 5, layer));
        moves.push_back(T(-20, 5, layer));
    }
    const Toolpath path = path_of(moves);
    murvane::json_io::Json serial;
    {
        murvane::parallel::ScopedThreadBudget one(1);
        serial = sa::analyze_toolpath_safety(path, 1.0).to_dict();
    }
    EXPECT_EQ(serial["unsafe_travels"], 90);
    for (const unsigned threads : {2u, 3u, 8u}) {
        murvane::parallel::ScopedThreadBudget budget(threads);
        EXPECT_EQ(sa::analyze_toolpath_safety(path, 1.0).to_dict(), serial) << threads;
    }
}

TEST(SafetyAnalysis, SpiralAndMissingGeometryEngine) {
    // Every printing move climbs: no printed polyline, no layer.
    std::vector<ToolpathMove> spiral{T(0, 0, 0)};
    for (int i = 1; i <= 40; ++i) spiral.push_back(P(10 * std::cos(i * 0.3), 10 * std::sin(i * 0.3), 0.05 * i));
    const auto report = sa::analyze_toolpath_safety(path_of(spiral), 1.0);
    EXPECT_TRUE(report.safe());
    EXPECT_TRUE(report.warnings.empty());
    EXPECT_EQ(report.stability_risk, "низкий");
    EXPECT_FALSE(report.minimum_layer_width_mm.has_value());

    murvane::geometry_backend::ScopedAvailability no_geos({.geos = false});
    std::vector<ToolpathMove> moves;
    add_loop(moves, 1, 0, 0);
    add_loop(moves, 2, 50, 0);
    const auto blind = sa::analyze_toolpath_safety(path_of(moves), 1.0, box(-1000, 1000, -1000, 1000));
    EXPECT_TRUE(blind.safe());
    EXPECT_EQ(blind.warnings, Strings{"Проверка опоры слоёв недоступна: геометрическая библиотека не загружена."});
    EXPECT_EQ(blind.stability_risk, "не определён");
}

namespace {

// Fails every repairing GEOS call on a shape reaching x = 170 (the bead of the 150 mm square).
bool fails_at_square(const GEOSGeometry* g) {
    const auto b = murvane::geos_wrap::bounds(g);
    return b[2] > 169.0 && b[2] < 171.0;
}

struct FaultProbe {
    explicit FaultProbe(murvane::geos_wrap::detail::FaultProbe probe) { murvane::geos_wrap::detail::set_fault_probe(probe); }
    ~FaultProbe() { murvane::geos_wrap::detail::set_fault_probe(nullptr); }
};

}  // namespace

// A layer the geometry library cannot process is reported as not checked: neither passed nor the
// export's failure, and the layer resting on it alone is not reported unsupported either.
TEST(SafetyAnalysis, LayersTheGeometryLibraryCannotProcessAreNotChecked) {
    std::vector<ToolpathMove> moves;
    add_loop(moves, 10.0, 0.0, 0.0, 100.0);
    add_loop(moves, 20.0, 0.0, 0.0, 150.0);
    moves.push_back(T(75.0, 75.0, 20.0));
    moves.push_back(T(500.0, 75.0, 20.0));  // leaves the layer's material
    add_loop(moves, 30.0, 300.0, 0.0, 100.0);
    add_loop(moves, 40.0, 300.0, 0.0, 100.0);
    const Toolpath path = path_of(moves);

    const auto plain = sa::analyze_toolpath_safety(path, 40.0);
    EXPECT_EQ(plain.unsupported_layers, 1);  // Z 30 stands beside everything below it
    EXPECT_EQ(plain.unsafe_travels, 2);  // both travels of Z 20 cross its bead

    FaultProbe probe(&fails_at_square);
    const auto report = sa::analyze_toolpath_safety(path, 40.0);
    EXPECT_TRUE(report.safe());
    EXPECT_EQ(report.errors, Strings{});
    EXPECT_EQ(report.unsupported_layers, 0);
    EXPECT_EQ(report.unsafe_travels, 0);
    EXPECT_EQ(report.minimum_support_ratio, 1.0);  // Z 40 on Z 30, the one layer examined
    EXPECT_EQ(report.stability_risk, "не определён");
    EXPECT_EQ(report.warnings, (Strings{"Слой Z=20 мм не проверен: проверка опоры не выполнена.",
                                        "Слой Z=30 мм не проверен: проверка опоры не выполнена.",
                                        "Слой Z=20 мм не проверен: проверка холостых перемещений не выполнена."}));
}
