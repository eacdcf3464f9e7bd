/*
 * Times the centre-line planning of narrow regions on one large, thin shape. serpentine_island()
 * supplies the shape, and the benchmarks run the branch network, its containment raster and the
 * complete plan on it. The first two work on the island shrunk by 2 mm, while the plan starts from
 * the plain outline. Geometry is prepared before the loops and is not measured.
 */
#include <cmath>

#include <benchmark/benchmark.h>

#include "core/geos_wrap.h"
#include "core/narrow_region.h"

using namespace murvane;
using namespace murvane::narrow_region;
namespace gw = murvane::geos_wrap;

namespace {

// A serpentine strip 10 mm wide filling a 2000 x 2000 mm envelope: with a 4 mm minimum bead the
// raster would need 4 000 000 cells, so it runs at the 2 000 000-cell cap.
gw::Geom serpentine_island() {
    Contour centre;
    // 21 rows, 99.4 mm apart, run from y = 6 to y = 1994. The 6 mm inset leaves room for the 5 mm
    // half width inside the envelope.
    for (int row = 0; row <= 20; ++row) {
        const double y = 6.0 + row * (1988.0 / 20.0);
        // Alternate rows run backwards, so the end of one row and the start of the next share an x
        // and the joining piece follows the edge. Row 0 ends at (1994, 6) and row 1 starts at
        // (1994, 105.4).
        const bool forward = row % 2 == 0;
        centre.push_back({forward ? 6.0 : 1994.0, y});
        centre.push_back({forward ? 1994.0 : 6.0, y});
    }
    gw::Geom line = gw::make_linestring(centre);
    return gw::buffer_with_style(line.get(), 5.0, 16, gw::Cap::Flat, gw::Join::Mitre, 5.0);
}

}  // namespace

static void BM_BranchNetworkAtCellCap(benchmark::State& state) {
    gw::Geom island = serpentine_island();
    // Shrinking by 2 mm, half of the 4 mm passed below, leaves a strip 6 mm wide.
    gw::Geom safe = gw::buffer(island.get(), -2.0, 16);
    for (auto _ : state) {
        detail::BranchNetwork net = detail::branch_network(island.get(), safe.get(), 4.0, 12.0, 1.0);
        benchmark::DoNotOptimize(net.lines.data());
    }
    // The rate is based on the cell cap as a constant, not on a count of cells, so it must follow
    // if the cap changes.
    state.SetItemsProcessed(state.iterations() * 2000000);
}
BENCHMARK(BM_BranchNetworkAtCellCap)->Unit(benchmark::kMillisecond);

// The containment raster alone.
static void BM_InteriorMaskAtCellCap(benchmark::State& state) {
    gw::Geom island = serpentine_island();
    gw::Geom safe = gw::buffer(island.get(), -2.0, 16);
    const double step = detail::raster_step(4.0, 4.0, 1996.0, 1996.0, 4.0);
    // Both axes get the same range and step, so the grid is square and the item count below is the
    // real number of cells.
    const std::vector<double> xs = detail::grid_values(4.0, 1996.0, step);
    const std::vector<double> ys = detail::grid_values(4.0, 1996.0, step);
    for (auto _ : state) {
        detail::Raster mask = detail::interior_mask(safe.get(), xs, ys);
        benchmark::DoNotOptimize(mask.cells.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(xs.size() * ys.size()));
}
BENCHMARK(BM_InteriorMaskAtCellCap)->Unit(benchmark::kMillisecond);

// A whole layer: one fully narrow serpentine island planned end to end.
static void BM_PlanSerpentineIsland(benchmark::State& state) {
    gw::Geom island = serpentine_island();
    // The outer ring describes the whole island, since rows 99.4 mm apart and 10 mm wide do not
    // touch and enclose no hole.
    const Contours contours{gw::coords(gw::exterior_ring(island.get()))};
    for (auto _ : state) {
        NarrowRegionPlan plan = plan_narrow_region_centerlines(contours, {10.0, 4.0, 12.0, 1.0});
        benchmark::DoNotOptimize(plan.paths.data());
    }
}
BENCHMARK(BM_PlanSerpentineIsland)->Unit(benchmark::kMillisecond);
