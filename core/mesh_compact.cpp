/*
 * Slices prepared, file-backed copies of one or more models into a toolpath, band by band, and
 * merges the bands of different models that end at one height. CompactBuilder prepares the models,
 * limits the work, plans the bands and hands them to a scheduler whose workers run slice_band.
 * Workers return a BandOutcome and leave the run's totals alone; the calling thread takes the
 * outcomes in serial order, adds up the statistics and files the records by height. A height goes
 * to MergeBeside once its last band has been taken, and there CompactLayerMerger plans the paths
 * and emits the moves, starting from where the previous height ended. Heights must therefore reach
 * the merger in ascending order, and the settings and totals must be ready before the first band.
 */
#include "core/mesh_compact.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>

#include "core/adaptive_layer.h"
#include "core/compact_mesh.h"
#include "core/errors.h"
#include "core/geometry_backend.h"
#include "core/layer_scheduler.h"
#include "core/layer_topology.h"
#include "core/mesh_slicer.h"
#include "core/mesh_toolpath.h"
#include "core/narrow_region.h"
#include "core/offset.h"
#include "core/parallel.h"
#include "core/platform_paths.h"
#include "core/pynum.h"
#include "core/surface_fill.h"
#include "core/wall_coverage.h"
#include "core/wall_expansion.h"
#include "core/workspace_clip.h"

namespace murvane::mesh_slicer {

namespace fs = std::filesystem;
using json_io::Json;

// Rounding to nine decimals lets bands of different models meet under one map key despite
// floating-point noise: 40.0 and 40.0000000001 both give 40.0. Tops below the bed collapse to 0,
// as they do in BandOutcome::out_z, so the filing key and the expected key agree.
double compact_layer_key(double out_z) { return pynum::round_to(pynum::py_max(0.0, out_z), 9); }

// ======================================================================================
// Merge by height
// ======================================================================================

CompactMergeResult merge_compact_layers(const std::vector<std::pair<double, std::vector<CompactPathRecord>>>& layers,
                                        const CompactMergeSettings& s, Json& path_planning_totals) {
    // The batch form of the merger: it feeds the heights in the order given and does not sort
    // them, so the caller has to supply them in ascending order. The planning totals are updated
    // in place.
    CompactLayerMerger merger(s, path_planning_totals);
    // One move per point and up to three travels per path: one allocation instead of a doubling
    // series over hundreds of thousands of moves.
    std::size_t expected_moves = 0;
    for (const auto& layer : layers) {
        for (const CompactPathRecord& r : layer.second) expected_moves += std::get<0>(r).size() + 3;
    }
    merger.reserve(expected_moves);
    // The input is const while add_layer consumes its argument, so the records of a height are
    // copied here. The threaded path in MergeBeside moves them instead.
    for (const auto& [out_z, source_records] : layers) merger.add_layer(out_z, source_records);
    return merger.finish();
}

// Works in two passes: first the records are planned model by model, then the planned paths become
// moves. The cursor, the cumulative volume and the layer index carry over from the previous call,
// so calling this out of height order changes both the path choice and the travels.
void CompactLayerMerger::add_layer(double out_z, std::vector<CompactPathRecord> source_records) {
    const CompactMergeSettings& s = s_;
    CompactMergeResult& out = out_;
    std::optional<Point2> cursor;
    // Planning starts from the last emitted position, so the first path of a height can be chosen
    // near the place where the previous height stopped. Before the first move there is no position
    // and the planner gets none.
    if (!out.moves.empty()) cursor = Point2{out.moves.back().x, out.moves.back().y};
    // The set removes duplicates and yields the indices in ascending order, so the models of a
    // height are printed in model order whatever order their records arrived in.
    std::set<int> model_indices;
    for (const CompactPathRecord& r : source_records) model_indices.insert(std::get<2>(r));

    std::vector<CompactPathRecord> records;
    for (const int model_index : model_indices) {
        std::vector<CompactPathRecord> model_records;
        for (CompactPathRecord& r : source_records) {
            // Moving a record out empties its vectors but leaves its integer model index intact.
            // Later rounds of the outer loop can still compare that index, and a record already
            // taken does not match a second time.
            if (std::get<2>(r) == model_index) model_records.push_back(std::move(r));
        }
        detail::PathRecordPlanOptions options;
        options.direction_mode = s.path_direction_mode;
        options.layer_index = output_layer_index_;
        options.current_point = cursor;
        options.minimum_seam_spacing_mm = s.minimum_seam_spacing_mm;
        // Tells the generic planner which tuple element holds the per-point widths, which have to
        // stay matched to the points when a path is reordered or reversed.
        options.width_profile_index = COMPACT_RECORD_WIDTH_PROFILE_INDEX;
        const std::vector<Point2> centres = island_order_for_z(s.island_levels, out_z);
        auto result = detail::plan_mesh_path_records_by_islands(model_records, options, centres);
        for (const auto& report : result.reports) detail::accumulate_path_planning(totals_, report);
        std::vector<CompactPathRecord> planned = std::move(result.records);
        // The next model is planned from the end of this one, although no move has been emitted
        // yet. An empty plan leaves the cursor where it was.
        if (!planned.empty() && !std::get<0>(planned.back()).empty()) cursor = std::get<0>(planned.back()).back();
        for (CompactPathRecord& r : planned) records.push_back(std::move(r));
    }

    // Starts empty at each height, so the lift below applies between two models within one height
    // and not to the step from one height to the next.
    std::optional<int> previous_model;
    for (const auto& [points, effective_height, model_index, taper_flow, width_profile] : records) {
        // A single point has no segment to print. Skipping before previous_model is set keeps such
        // a record from counting as a change of model.
        if (points.size() < 2) continue;
        const Point2 start = points.front();
        const bool transition = !out.moves.empty() && previous_model && model_index != *previous_model &&
                                s.transition_lift_mm > 1e-09;
        if (transition) {
            const ToolpathMove previous = out.moves.back();
            // The lift is measured from the higher of the last position and this height, then
            // capped by the workspace. At height 40 with a lift of 10 the nozzle crosses at 50;
            // with a workspace of 45 it crosses at 45; with a workspace of 40 there is no room, so
            // the two lifted travels are left out.
            const double floor_z = pynum::py_max(previous.z, out_z);
            double lifted_z = floor_z + pynum::py_max(0.0, s.transition_lift_mm);
            if (s.workspace_z_mm) lifted_z = pynum::py_min(lifted_z, pynum::py_max(0.0, *s.workspace_z_mm));
            if (lifted_z > floor_z + 1e-07) {
                // Rise in place first, then cross at the lifted height; the travel after this
                // block comes down onto the start point. Travels repeat the current volume because
                // the volume of a move is cumulative.
                out.moves.push_back({previous.x, previous.y, lifted_z, false, s.travel_feedrate, out.volume});
                out.moves.push_back({start.x, start.y, lifted_z, false, s.travel_feedrate, out.volume});
            }
        }
        out.moves.push_back({start.x, start.y, out_z, false, s.travel_feedrate, out.volume});
        append_printing_moves(out.moves, points,
                              {.bead_width = s.bead_width,
                               .layer_height = effective_height,
                               .flow_multiplier = s.flow_multiplier,
                               .z = out_z,
                               .feedrate = s.print_feedrate,
                               .taper_flow = taper_flow,
                               .width_profile = width_profile ? &*width_profile : nullptr},
                              out.volume, out.total_length);
        ++out.printed_paths;
        // Heights are collected here after a path has been printed, so the emitted layer count
        // leaves out a height whose records were all too short. The set counts a height shared by
        // several models once.
        emitted_.insert(pynum::round_to(out_z, 9));
        previous_model = model_index;
    }
    // Advances once per call, even when nothing was printed, and is the layer index the planner
    // gets for the next height.
    ++output_layer_index_;
}

// Moves the result out, so the merger is spent afterwards and must not be fed or finished again.
CompactMergeResult CompactLayerMerger::finish() {
    out_.emitted_layers = static_cast<std::int64_t>(emitted_.size());
    return std::move(out_);
}

namespace {

// ======================================================================================
// Run values
// ======================================================================================

constexpr const char* NO_MODELS_MESSAGE = "Нет STL/OBJ-моделей для нарезки";
constexpr const char* OUTSIDE_Z_MESSAGE = "Все модели находятся за пределами рабочей области по Z";
constexpr const char* NO_CONTOURS_MESSAGE = "Не удалось получить замкнутые контуры из крупной STL/OBJ-модели";

// A steady clock has no relation to the time of day; the value is meaningful only as a difference,
// and clock adjustments during a run do not distort it.
double now_seconds() {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

// Accepts operator text leniently: " Inside " becomes "inside", while a word outside the list
// gives the fallback without an error. The result is one of the known words or the fallback, so
// later code can compare it directly.
std::string normalise_word(const std::string& value, const std::string& fallback,
                           std::initializer_list<const char*> words) {
    const std::string word = pynum::lower_ascii(pynum::strip(value));
    for (const char* known : words) {
        if (word == known) return word;
    }
    return fallback;
}

using detail::add_int;
using detail::info_flag;
using detail::info_int;

// Takes the paths by value and moves the survivors in their original order. The minimum is
// inclusive: with 2.5, a path of exactly 2.5 stays.
Contours keep_long_paths(Contours paths, double minimum) {
    Contours kept;
    kept.reserve(paths.size());
    for (Contour& path : paths) {
        if (path_length(path) >= minimum) kept.push_back(std::move(path));
    }
    return kept;
}

std::string file_name(const fs::path& path) { return path.filename().string(); }

// Everything fixed before the first band; read-only afterwards, so worker threads share it.
struct RunValues {
    double bead_width = 0.0;
    // Kept between 0.001 and the bead width by normalise_block_1, and not above
    // maximum_bead_width.
    double minimum_bead_width = 0.0;
    double maximum_bead_width = 0.0;
    bool thin_internal_fill_enabled = true;
    double travel_feedrate = 0.0;
    std::string path_direction_mode;
    double minimum_seam_spacing_mm = 0.0;
    // Height levels with their island centres, from which the merger picks the order for a given
    // output height. Empty means no operator order.
    std::vector<island_sequence::IslandLevel> island_levels;
    double layer_height = 0.0;
    // block 2
    std::string nozzle_path_mode;
    double nozzle_width_mm = 0.0;
    double min_segment_length_mm = 0.0;
    int wall_count = 1;
    std::string wall_direction;
    double wall_overlap_percent = 0.0;
    bool repair_mesh = true;
    std::string surface_mode;
    double contour_cleanup_tolerance = 0.0;
    // Distance between neighbouring walls: the bead width less the overlap. The overlap is capped
    // at 30 percent, so a positive bead width leaves a positive step.
    double wall_step = 0.0;
    double minimum_print_path = 0.0;
    double min_area = 0.0;
    double min_segment_mm = 0.0;
    // Filled in by create_totals, not by the settings blocks, and therefore valid only from then
    // on.
    double snap_tolerance = 0.0;
    std::optional<workspace_clip::Bounds2> clip_bounds;
    // Borrowed from the builder, whose constructor sets it. slice_band uses it without testing for
    // null, so it has to be set before a band runs.
    const work_estimate::MemoryGuard* memory = nullptr;
};

// ======================================================================================
// One band (runs on worker threads; touches no run total)
// ======================================================================================

enum class BandKind { Degenerate, Empty, Done };

// The result of one band, self-contained so that it can cross from a worker to the serial pass.
// The fields keep their defaults from the point where slice_band returned early: a Degenerate
// outcome has not even out_z, and an Empty one has only out_z and raw_segments.
struct BandOutcome {
    BandKind kind = BandKind::Done;
    // section
    std::int64_t raw_segments = 0, unique_segments = 0, polygonized_contours = 0, artifact_loops_avoided = 0;
    bool fallback_used = false, vertex_plane_retry = false, incomplete_repaired = false;
    // wall chain
    std::optional<workspace_clip::ClipStatistics> clip_contours, clip_walls;
    int rejected_offsets = 0;
    int repaired_now = 0;
    offset::TopologyRepairReport topology;
    // narrow regions, coverage, fill
    int medial_paths = 0;
    int removed_boundary_paths = 0;
    int narrow_skipped = 0, narrow_branched = 0, narrow_junctions = 0;
    // One width for each point of each centre-line bead, not one per bead; the statistics are
    // computed over all of these.
    std::vector<double> narrow_widths;
    int tapered_paths = 0;
    std::size_t base_count = 0;
    // Counted after the walls inside narrow regions were taken out and before the centre-line
    // beads are added, so it covers walls alone.
    std::size_t perimeter_count = 0;
    std::optional<wall_coverage::WallCoverageReport> coverage;  // none: the analysis could not run
    std::optional<surface_fill::ResidualSurfaceResult> fill;
    int infill_paths = 0;
    int open_surface_paths = 0;
    double out_z = 0.0;
    std::vector<CompactPathRecord> records;
};

// Sections the band, builds and trims its walls, replaces walls in narrow places by centre-line
// beads, measures the coverage and adds hatch in solid mode. It reads shared values and writes to
// its own outcome, which is what lets bands run in parallel. on_sources is called once, before the
// walls are expanded; a Degenerate or Empty band returns without calling it.
BandOutcome slice_band(const RunValues& run, const SegmentProvider& provider, LayerBand band, std::int64_t li,
                       int model_index, WallOffsetCache& cache,
                       const std::function<void(const Contours&)>& on_sources) {
    BandOutcome o;
    const auto [layer_low, layer_high] = band;
    // A band this thin would give a near-zero flow and no usable section plane. It is reported as
    // Degenerate before out_z is set.
    if (layer_high <= layer_low + 1e-09) {
        o.kind = BandKind::Degenerate;
        return o;
    }
    // The path is printed at the top of the band, clamped to the bed, while the thickness keeps
    // its true value: a band from -5 to 15 prints at 15 with a thickness of 20.
    o.out_z = pynum::py_max(0.0, layer_high);
    const double effective_height = pynum::py_max(0.0, layer_high - layer_low);
    // Memory is checked before the section, after it and after the walls, so that growth shows
    // between the costly stages and not at the end of the band.
    run.memory->check();
    // The section may be tried at several planes of the band, because a plane that runs exactly
    // through vertices or flat faces can give a broken outline.
    const std::vector<double> planes = detail::candidate_section_planes(layer_low, layer_high);
    SectionPaths section =
        select_stable_section_paths(provider, planes, {run.repair_mesh, run.surface_mode, run.snap_tolerance});
    const Json& info = section.info;
    o.raw_segments = info_int(info, "raw_segments");
    // Without closed outlines there is nothing to build walls from. Surface mode is the exception:
    // open paths alone are enough there, since they are printed as they are.
    if (section.closed.empty() && !(run.surface_mode == "surface" && !section.open.empty())) {
        o.kind = BandKind::Empty;
        return o;
    }
    o.unique_segments = info_int(info, "unique_segments");
    o.polygonized_contours = info_int(info, "polygonized_contours");
    o.fallback_used = info_flag(info, "fallback_used");
    o.vertex_plane_retry = info_flag(info, "section_vertex_plane_retry");
    o.artifact_loops_avoided = info_int(info, "section_artifact_loops_avoided");
    o.incomplete_repaired = info_flag(info, "incomplete_polygonization_repaired");
    run.memory->check();

    // ---- wall chain ----
    const double A = run.min_area;
    // Outlines are cleaned and the short ones dropped before any offset, so that tiny loops do not
    // spawn walls of their own.
    Contours base_closed = detail::clean_section_contours(section.closed, run.contour_cleanup_tolerance, A);
    base_closed = keep_long_paths(std::move(base_closed), run.minimum_print_path);
    Contours open_paths = std::move(section.open);
    if (run.clip_bounds) {
        // The outline is clipped before the walls are built, so the walls follow the workspace
        // edge. Clipping finished walls alone would cut them open there and join them along the
        // border.
        auto [clipped, stats] = workspace_clip::clip_closed_paths(base_closed, *run.clip_bounds);
        o.clip_contours = stats;
        base_closed = std::move(clipped);
        open_paths = clip_open_paths(open_paths, *run.clip_bounds);
    }
    // From here there are two outlines. perimeter_base carries the nozzle shift and is the source
    // of the walls; base_closed stays the material outline against which narrow regions, coverage
    // and hatch are measured.
    const Contours perimeter_base = apply_nozzle_path_offset(base_closed, run.nozzle_path_mode, run.nozzle_width_mm);
    // The sources are handed over before this band expands its own walls, and perimeter_base does
    // not change after this call.
    on_sources(perimeter_base);
    ExpandedWalls expanded = expand_wall_paths(
        perimeter_base, {run.wall_count, run.wall_direction, run.wall_step, run.bead_width, run.memory}, cache);
    o.rejected_offsets = expanded.rejected;
    Contours perimeter_paths = offset::sanitize_closed_contours(expanded.paths, A);
    if (run.clip_bounds) {
        // Offsetting outward can push a ring back over the bounds that base_closed was clipped to,
        // so the finished walls are clipped once more. These counts are kept apart from the first
        // clip and added to the same totals later.
        auto [clipped, stats] = workspace_clip::clip_closed_paths(perimeter_paths, *run.clip_bounds);
        o.clip_walls = stats;
        perimeter_paths = std::move(clipped);
        if (detail::regularise_clipped_walls(run.nozzle_path_mode, stats.clipped_paths)) {
            perimeter_paths = offset::regularize_closed_contours(offset::sanitize_closed_contours(perimeter_paths, A),
                                                                 run.min_segment_mm, run.contour_cleanup_tolerance, A);
            // Regularising may move points, so the bounds are applied a last time. The statistics
            // of this pass are dropped, otherwise the same cut would be counted twice.
            perimeter_paths = workspace_clip::clip_closed_paths(perimeter_paths, *run.clip_bounds).first;
        }
    }
    // The last topology step for the rings; its repair count and report go to the run statistics.
    // The short-segment and length filters below then work on the finalised rings.
    offset::FinalizedToolpaths finalized = offset::finalize_closed_toolpaths(perimeter_paths, A);
    o.repaired_now = finalized.repaired_count;
    o.topology = finalized.report;
    run.memory->check();

    // ---- narrow regions, coverage, residual surface, records ----
    perimeter_paths = keep_long_paths(
        detail::drop_short_ring_segments(std::move(finalized.rings), detail::shortest_wall_segment(run.min_segment_length_mm),
                                         run.contour_cleanup_tolerance, A),
        run.minimum_print_path);
    // The narrow-region plan and the coverage check both measure against this region.
    const geos_wrap::Geom target_region = wall_coverage::material_region(base_closed);
    // The plan is computed even when thin fill is switched off, but then neither its beads nor its
    // regions are used. It receives the region as a borrowed pointer, so target_region must
    // outlive the call.
    const narrow_region::NarrowRegionPlan plan = narrow_region::plan_narrow_region_centerlines_from_region(
        target_region.get(), {.nominal_bead_width_mm = run.bead_width,
                              .minimum_bead_width_mm = run.minimum_bead_width,
                              .maximum_bead_width_mm = run.maximum_bead_width,
                              .minimum_path_length_mm = run.minimum_print_path});
    Contours medial_paths;
    std::vector<std::vector<double>> medial_profiles;
    // Borrowed pointers into the plan's regions. The plan is const and lives to the end of the
    // function, which keeps them valid for the wall removal and the hatch.
    std::vector<const GEOSGeometry*> excluded;
    if (run.thin_internal_fill_enabled) {
        medial_paths = plan.paths;
        medial_profiles = plan.width_profiles_mm;
        // Walls are removed from both kinds of region. In replacement regions the centre-line
        // beads take their place; omitted regions are also excluded from the hatch below, so they
        // are not filled by another route.
        for (const auto& region : plan.replacement_regions) excluded.push_back(region.get());
        for (const auto& region : plan.omitted_regions) excluded.push_back(region.get());
    }
    if (!excluded.empty()) {
        narrow_region::RemovedPaths kept = narrow_region::remove_paths_inside_replacement_regions(perimeter_paths, excluded);
        perimeter_paths = std::move(kept.kept);
        o.removed_boundary_paths = kept.removed;
    }
    o.medial_paths = static_cast<int>(medial_paths.size());
    if (run.thin_internal_fill_enabled) {
        o.narrow_skipped = plan.skipped_below_minimum;
        o.narrow_branched = plan.branched_paths;
        o.narrow_junctions = plan.junctions;
    }
    for (const auto& profile : medial_profiles) o.narrow_widths.insert(o.narrow_widths.end(), profile.begin(), profile.end());

    // The flags are matched to the walls by position, so they are computed after the last removal.
    // Filtering or reordering perimeter_paths below this line would give the wrong walls a flow
    // ramp.
    const std::vector<bool> taper_flags = classify_additional_wall_paths(perimeter_paths, perimeter_base, run.wall_step);
    o.tapered_paths = static_cast<int>(std::count(taper_flags.begin(), taper_flags.end(), true));
    o.base_count = base_closed.size();
    o.perimeter_count = perimeter_paths.size();

    Contours all_wall_paths = perimeter_paths;
    all_wall_paths.insert(all_wall_paths.end(), medial_paths.begin(), medial_paths.end());
    // Profiles run parallel to all_wall_paths: the walls come first without a profile, then the
    // beads with theirs. With three walls and two beads, entries 0 to 2 are unset and entries 3
    // and 4 hold widths.
    wall_coverage::WidthProfiles all_wall_profiles(perimeter_paths.size());
    for (const auto& profile : medial_profiles) all_wall_profiles.emplace_back(profile);
    // Coverage is a measurement and not part of the path, so a GEOS failure here does not cost the
    // layer. The empty result is later counted as an unchecked layer; other exceptions still end
    // the band.
    try {
        o.coverage = wall_coverage::analyze_wall_coverage_from_region(target_region.get(), all_wall_paths,
                                                                      run.bead_width, all_wall_profiles);
    } catch (const geos_wrap::GeosError&) {
        o.coverage.reset();
    }

    Contours surface_paths;
    if (run.surface_mode == "solid") {
        std::vector<const GEOSGeometry*> omitted;
        // Replacement regions need no exclusion here because their beads are already among
        // all_wall_paths. Omitted regions have neither walls nor beads and would otherwise look
        // like uncovered area to be hatched.
        if (run.thin_internal_fill_enabled) {
            for (const auto& region : plan.omitted_regions) omitted.push_back(region.get());
        }
        // Hatches what the walls and beads leave uncovered inside the material outline. The bead
        // profiles are passed along so that a bead counts with its real width and not the nominal
        // one; li is the band's number within its model.
        surface_fill::ResidualSurfaceResult fill = surface_fill::generate_residual_surface_paths(
            base_closed, all_wall_paths, run.bead_width, li,
            {.minimum_path_length_mm = run.minimum_print_path,
             .excluded_regions = omitted,
             .wall_width_profiles_mm = all_wall_profiles});
        // The paths are copied because they are moved into records further down, while the whole
        // result goes to the outcome for the statistics.
        surface_paths = fill.paths;
        o.infill_paths = static_cast<int>(surface_paths.size());
        o.fill = std::move(fill);
    }
    open_paths = keep_long_paths(std::move(open_paths), run.minimum_print_path);
    o.open_surface_paths = static_cast<int>(open_paths.size());

    // Every record of the band gets the same thickness and model index here. A width profile is
    // passed for centre-line beads alone; the rest print at the nominal bead width.
    auto add = [&](Contour points, bool taper, std::optional<std::vector<double>> profile) {
        o.records.emplace_back(std::move(points), effective_height, model_index, taper, std::move(profile));
    };
    // Taking the shorter length keeps the index in range if the two lists should differ. The walls
    // are moved from here, which is why their count, the coverage and the hatch were taken before.
    const std::size_t walls = std::min(perimeter_paths.size(), taper_flags.size());
    for (std::size_t i = 0; i < walls; ++i) add(std::move(perimeter_paths[i]), taper_flags[i], std::nullopt);
    // Path, widths and taper flag of a bead share one index, so the shortest of the three lists
    // sets the limit. With thin fill off, medial_paths is empty and no bead is added.
    const std::size_t beads = std::min({medial_paths.size(), medial_profiles.size(), plan.taper_flags.size()});
    for (std::size_t i = 0; i < beads; ++i) {
        add(std::move(medial_paths[i]), static_cast<bool>(plan.taper_flags[i]), std::move(medial_profiles[i]));
    }
    for (Contour& path : surface_paths) add(std::move(path), false, std::nullopt);
    // Open paths become records in surface mode alone; in the other modes they come from gaps in
    // the mesh and are not printed.
    if (run.surface_mode == "surface") {
        for (Contour& path : open_paths) add(std::move(path), false, std::nullopt);
    }
    return o;
}

// ======================================================================================
// The run
// ======================================================================================

// The merge by height on a thread of its own, fed the heights in ascending order as their last
// bands are handed over: the thread that takes the bands goes on taking them meanwhile, so the
// bands ahead are not held back by the merge. Without a thread of the budget the heights are
// merged as they come. A failure of the merge reaches the caller at the next height or at the end.
class MergeBeside {
public:
    // Asks the process's budget for one thread. If none is granted, or starting it throws, thread_
    // stays unjoinable and add_layer merges on the calling thread; both cases are therefore
    // treated alike and not reported as errors.
    MergeBeside(const CompactMergeSettings& settings, Json& path_planning_totals)
        : merger_(settings, path_planning_totals), grant_(1) {
        if (grant_.count() == 0) return;
        try {
            // The thread captures this, so the object must keep its address; the deleted copy
            // operations also rule out moves.
            thread_ = parallel::start_thread([this] { run(); });
        } catch (...) {
        }
    }
    ~MergeBeside() { stop(); }
    MergeBeside(const MergeBeside&) = delete;
    MergeBeside& operator=(const MergeBeside&) = delete;

    // Keys must arrive in ascending order, since the queue passes them on unsorted. While the
    // thread is running it alone touches merger_; the caller touches just the queue and the flags.
    void add_layer(double key, std::vector<CompactPathRecord> records) {
        if (!thread_.joinable()) {
            merger_.add_layer(key, std::move(records));
            return;
        }
        std::lock_guard lock(mutex_);
        // A failed merge thread has already left its loop, so without this the caller would go on
        // queueing heights that nobody merges. The exception is rethrown on the calling thread
        // with its original type.
        if (failure_) std::rethrow_exception(failure_);
        queue_.emplace_back(key, std::move(records));
        changed_.notify_one();
    }
    // Lets the thread work off the queue, joins it and then takes the result. After the join the
    // thread can no longer touch merger_ or failure_, so neither needs the lock.
    CompactMergeResult finish() {
        if (thread_.joinable()) {
            {
                std::lock_guard lock(mutex_);
                closed_ = true;
                changed_.notify_one();
            }
            thread_.join();
            if (failure_) std::rethrow_exception(failure_);
        }
        return merger_.finish();
    }

private:
    // Marked noexcept because an exception leaving a thread would end the process; failures of the
    // merge are caught inside and stored.
    void run() noexcept {
        for (;;) {
            std::pair<double, std::vector<CompactPathRecord>> next;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return closed_ || !queue_.empty(); });
                // An empty queue here means the queue was closed. A closed but filled queue is
                // still worked off, which is how finish gets each height merged, whereas stop
                // empties the queue first so that the thread leaves after the height in hand.
                if (queue_.empty() || failure_) return;
                next = std::move(queue_.front());
                queue_.pop_front();
            }
            try {
                // The merge runs without the lock, so the caller can queue further heights in the
                // meantime.
                merger_.add_layer(next.first, std::move(next.second));
            } catch (...) {
                std::lock_guard lock(mutex_);
                failure_ = std::current_exception();
                // Nothing will be merged after a failure, so the waiting records are released at
                // once and not held until the run unwinds.
                queue_.clear();
                return;
            }
        }
    }
    // May be called after finish, where the thread is already joined and nothing is left to do.
    // Otherwise it waits for the height being merged, which cannot be interrupted halfway.
    void stop() noexcept {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            queue_.clear();  // a run that ends early needs no more of the merge
            changed_.notify_one();
        }
        thread_.join();
    }

    CompactLayerMerger merger_;
    parallel::ThreadGrant grant_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<double, std::vector<CompactPathRecord>>> queue_;
    bool closed_ = false;
    std::exception_ptr failure_;
    parallel::StageThread thread_;
};

// The placed copies of a run; every copy is closed when the run ends, however it ends.
class PlacedCopies {
public:
    PlacedCopies() = default;
    PlacedCopies(const PlacedCopies&) = delete;
    PlacedCopies& operator=(const PlacedCopies&) = delete;
    ~PlacedCopies() { close_all(); }
    // Each close has its own try block, so one failure does not leave the remaining copies open. A
    // copy may be closed more than once: slice_models closes it after its last band, and the end
    // of the run and the destructor come here again.
    void close_all() noexcept {
        for (auto& copy : copies) {
            try {
                copy->close();
            } catch (...) {
            }
        }
    }
    // Held by pointer so that a copy keeps its address as the vector grows; the segment providers
    // refer to the copies directly.
    std::vector<std::unique_ptr<compact_mesh::PreparedCompactMesh>> copies;
};

// Holds one run and is meant for one call of build: the totals, bounds and lists are filled as the
// run goes on and not reset. The specs and settings are kept by reference and must outlive it.
class CompactBuilder {
public:
    CompactBuilder(const std::vector<mesh_spec::MeshSpec>& specs, const MeshBuildSettings& settings,
                   const cancel::ProgressCallback& progress, const cancel::CancelFlag* cancel_event, int threads)
        : specs_(specs), s_(settings), progress_(progress), cancel_(cancel_event), threads_(threads),
          memory_(settings.memory_limit_mb) {
        // Points into this object, so a builder must not be copied or moved.
        run_.memory = &memory_;
    }

    // Wraps the run so that the placed copies are closed on every way out. The settings of block 1
    // come first because they need no model; the check for an empty list follows before any folder
    // is created.
    std::pair<Toolpath, Json> build() {
        normalise_block_1();
        started_total_ = now_seconds();
        // If the process memory cannot be read, the peak starts at 0 and rises only when a later
        // sample succeeds.
        peak_memory_ = process_memory_mb().value_or(0.0);
        if (specs_.empty()) throw errors::RuntimeError(NO_MODELS_MESSAGE);
        choose_folders();
        report(2, "Подготовка компактных сеток");
        try {
            auto result = guarded_run();
            copies_.close_all();
            return result;
        } catch (const compact_mesh::CompactMeshCancelled& e) {
            // Translates the mesh store's own cancel signal into the one callers of the slicer
            // expect. This handler has to precede the general one, which would pass the original
            // type on.
            copies_.close_all();
            throw cancel::OperationInterrupted(e.what());
        } catch (...) {
            copies_.close_all();
            throw;
        }
    }

private:
    // ---- services ----
    void report(double value, const std::string& label) {
        if (progress_) progress_(static_cast<int>(pynum::trunc_int(value)), label);
    }
    void check_cancel() const { cancel::check(cancel_); }

    // ---- settings ----
    void normalise_block_1() {
        run_.bead_width = s_.bead_width;
        run_.travel_feedrate = s_.travel_feedrate.value_or(s_.print_feedrate);
        // Half the bead width by default and not above the bead width. With a bead of 50, no
        // request gives 25 and a request of 80 gives 50.
        run_.minimum_bead_width =
            pynum::py_max(0.001, pynum::py_min(s_.bead_width, s_.minimum_bead_width.value_or(s_.bead_width * 0.5)));
        // Raised to the minimum if the request lies below it, so the range cannot be inverted:
        // with a minimum of 25, a request of 20 gives 25.
        run_.maximum_bead_width = pynum::py_max(run_.minimum_bead_width, s_.maximum_bead_width.value_or(s_.bead_width));
        run_.thin_internal_fill_enabled = s_.thin_internal_fill_enabled;
        run_.path_direction_mode =
            normalise_word(s_.path_direction_mode, "optimized", {"alternating", "unified", "optimized"});
        run_.minimum_seam_spacing_mm = pynum::py_max(0.0, s_.minimum_seam_spacing_mm);
        const std::vector<Point2> centres = island_sequence::normalise_island_order(s_.island_sequence_order);
        std::optional<double> island_height;
        if (s_.island_sequence_height) island_height = pynum::py_max(0.0, *s_.island_sequence_height);
        run_.island_levels = island_sequence::normalise_island_levels(s_.island_sequence_levels);
        // Explicit levels take precedence. A plain list of centres is turned into a single level,
        // and only if a height was given with it; centres without a height have no effect.
        if (run_.island_levels.empty() && !centres.empty() && island_height) {
            run_.island_levels.push_back({*island_height, centres});
        }
    }

    // Runs after the bands are planned and before the work estimate. Code that runs earlier, such
    // as adaptive_bands, must therefore read s_ and not these fields of run_.
    void normalise_block_2() {
        run_.nozzle_path_mode = normalise_word(s_.nozzle_path_mode, "on_contour", {"inside", "outside", "on_contour"});
        run_.nozzle_width_mm = pynum::py_max(0.0, s_.nozzle_width_mm);
        run_.min_segment_length_mm = pynum::py_max(0.0, pynum::py_min(2.0, s_.min_segment_length_mm));
        run_.wall_count = std::max(1, s_.wall_count);
        // Compared exactly, without trimming or lowering the case; any text other than "outside"
        // means inside.
        run_.wall_direction = s_.wall_direction == "outside" ? "outside" : "inside";
        run_.wall_overlap_percent = pynum::py_max(0.0, pynum::py_min(30.0, s_.wall_overlap_percent));
        run_.repair_mesh = s_.repair_mesh;
        run_.surface_mode = normalise_word(s_.surface_mode, "perimeters", {"perimeters", "surface", "solid"});
        // Half a percent of the larger of bead and nozzle width, held between 0.01 and 0.25. A
        // bead of 10 gives 0.05; a bead of 50 just reaches 0.25.
        run_.contour_cleanup_tolerance =
            pynum::py_max(0.01, pynum::py_min(0.25, pynum::py_max(run_.bead_width, run_.nozzle_width_mm) * 0.005));
        // With a bead of 50 and an overlap of 10 percent the walls stand 45 apart; the largest
        // overlap of 30 percent gives 35.
        run_.wall_step = run_.bead_width * (1.0 - run_.wall_overlap_percent / 100.0);
        // Five percent of the bead width, between 1 and 5: a bead of 50 drops paths shorter than
        // 2.5.
        run_.minimum_print_path = pynum::py_max(1.0, pynum::py_min(5.0, run_.bead_width * 0.05));
        run_.min_area = pynum::py_max(1e-06, run_.bead_width * run_.bead_width * 1e-06);
        // Used when clipped walls are regularised. A width of 50 gives 1.25 within the limits 0.5
        // and 2.
        run_.min_segment_mm =
            pynum::py_max(0.5, pynum::py_min(2.0, pynum::py_max(run_.nozzle_width_mm, run_.bead_width) * 0.025));
        run_.clip_bounds = s_.clip_bounds;
    }

    // Two percent of the connect tolerance, between 0.01 and 0.05: a tolerance of 1 gives 0.02,
    // and 3 would give 0.06 but is held at 0.05. It is a function because adaptive_bands needs the
    // value before create_totals stores it.
    double section_snap_tolerance() const {
        return pynum::py_min(pynum::py_max(s_.connect_tolerance * 0.02, 0.01), 0.05);
    }

    // ---- folders and models ----
    void choose_folders() {
        // An empty path counts as unset. The folder for placed copies is derived from the cache
        // root, so changing the cache moves both.
        if (s_.mesh_cache_dir && !s_.mesh_cache_dir->empty()) {
            cache_root_ = *s_.mesh_cache_dir;
        } else {
            cache_root_ = compact_mesh::default_cache_root();
        }
        fs::create_directories(cache_root_);
        temp_root_ = compact_mesh::temp_root_for(cache_root_);
        fs::create_directories(temp_root_);
    }

    // The reported peak is the highest of the samples taken, so a spike between two calls does not
    // show up in it.
    void sample_memory() {
        if (const auto current = process_memory_mb()) peak_memory_ = pynum::py_max(peak_memory_, *current);
    }

    // One model's cached table and placed copy; `out` takes its preparation reports.
    struct PreparedModel {
        compact_mesh::CompactTriangleSource source;
        std::unique_ptr<compact_mesh::PreparedCompactMesh> copy;
    };

    // Builds or loads the table of a file, then places a transformed copy of it. It is const
    // because several workers may run it at once; the totals are left to adopt. source_settled is
    // called when the table is ready or has failed, but not if the cancel check at the top throws,
    // so a parallel caller must settle the model itself as well.
    PreparedModel prepare_model(std::size_t i, const cancel::ProgressCallback& out,
                                const std::function<void()>& source_settled) const {
        check_cancel();
        const mesh_spec::MeshSpec& spec = specs_[i];
        const double models = static_cast<double>(std::max<std::size_t>(1, specs_.size()));
        // Reading takes a window of twelve points whose start moves with the model: for two models
        // the windows begin at 2 and 9. The second would run to 21, so the callback caps it at 17,
        // where placing begins.
        const int base = 2 + static_cast<int>(pynum::trunc_int(14.0 * static_cast<double>(i) / models));
        // The store reports 0..100, where base + 12 * value / 100 is base + trunc(value * 0.12).
        const cancel::ProgressCallback source_progress = cancel::sub_progress(
            [&out](int value, const std::string& label) { out(std::min(17, value), label); }, base, base + 12);
        PreparedModel model;
        try {
            model.source = compact_mesh::build_compact_source(spec.path, cache_root_, static_cast<double>(s_.memory_limit_mb),
                                                              source_progress, cancel_);
        } catch (...) {
            // A model waiting for the same file has to be released even when the table fails,
            // otherwise it would wait for ever.
            if (source_settled) source_settled();
            throw;
        }
        if (source_settled) source_settled();
        const double index = static_cast<double>(i);
        const cancel::ProgressCallback placed_progress = [&out, index, models](int value, const std::string& label) {
            // Placing covers 17 to 27 in equal shares. The second of two models at 50 percent
            // reports 17 + trunc(10 * 1.5 / 2), which is 24.
            out(static_cast<int>(17 + pynum::trunc_int(10.0 * (index + value / 100.0) / models)), label);
        };
        model.copy = std::make_unique<compact_mesh::PreparedCompactMesh>(compact_mesh::prepare_transformed_mesh(
            model.source, spec, temp_root_, static_cast<double>(s_.memory_limit_mb), placed_progress, cancel_));
        return model;
    }

    // Taken in model order, as a serial run takes them.
    void adopt(PreparedModel& model) {
        source_faces_ += model.source.face_count;
        dropped_faces_ += model.source.dropped_faces;
        if (model.source.cache_hit) ++cache_hits_;
        // copies_ and all_bounds_ grow together and in spec order, so one index means the same
        // model in both; the band lists built later follow the same index.
        copies_.copies.push_back(std::move(model.copy));
        const auto& b = copies_.copies.back()->bounds;
        all_bounds_.push_back({b[0], b[1], b[2], b[3], b[4], b[5]});
        sample_memory();
    }

    // Models prepared side by side, each within its chunk buffers, as many at once as the memory
    // budget holds.
    std::size_t preparation_threads() const {
        if (threads_ == 1 || specs_.size() < 2) return 1;
        const compact_mesh::MemoryBudget budget(static_cast<double>(s_.memory_limit_mb));
        const double model_bytes = static_cast<double>(budget.triangle_chunk()) * (36.0 + 8.0);
        // The number of models whose buffers fit, with a fourfold margin per model. A quotient of
        // 3.7 allows three at once, and one below 1 still allows one, so a tight limit slows the
        // preparation but does not stop it.
        const double fit = static_cast<double>(budget.limit_bytes()) / std::max(1.0, 4.0 * model_bytes);
        std::size_t limit = static_cast<std::size_t>(std::max(1.0, std::min(fit, 1024.0)));
        // A positive thread count lowers the limit; 0 leaves it to the memory budget and the
        // number of models.
        if (threads_ > 1) limit = std::min(limit, static_cast<std::size_t>(threads_));
        return std::min(limit, specs_.size());
    }

    // The models are prepared side by side, yet the run looks serial: each model's reports reach
    // the callback (on this thread) only once every model before it is done, its results are taken
    // in model order, and the first failure in that order is the one raised. A file listed again
    // waits for its first copy's table, so it meets the cache as it would one after another.
    void prepare_models() {
        const std::size_t n = specs_.size();
        const auto live = [this](int value, const std::string& label) { report(static_cast<double>(value), label); };
        std::optional<parallel::ThreadGrant> grant;
        if (preparation_threads() > 1) grant.emplace(preparation_threads());
        // The budget may grant fewer threads than asked for, or none. With none the models are
        // prepared here one by one, with reports going straight to the callback.
        if (!grant || grant->count() == 0) {
            grant.reset();
            for (std::size_t i = 0; i < n; ++i) {
                PreparedModel model = prepare_model(i, live, {});
                adopt(model);
            }
            return;
        }

        // Maps each model to the first one listed with the same file: for files a, b, a it holds
        // 0, 1, 0. A model whose entry differs from its own index waits for that earlier one.
        std::vector<std::size_t> first_listing(n);
        {
            std::map<fs::path, std::size_t> seen;
            for (std::size_t i = 0; i < n; ++i) {
                fs::path key = specs_[i].path;
                try {
                    // Resolving lets two spellings of one path count as the same file. If it
                    // fails, the path as written serves as the key and the error is left to
                    // surface when the file is read.
                    key = platform_paths::resolve(key);
                } catch (const std::exception&) {
                }
                first_listing[i] = seen.emplace(key, i).first->second;
            }
        }
        std::mutex mutex;
        std::condition_variable changed;
        // Reports held back per model, guarded by the mutex. results and failures need no lock:
        // the worker writes its own entry before setting done under the mutex, and the calling
        // thread reads it after seeing done.
        std::vector<std::vector<std::pair<int, std::string>>> pending(n);
        std::vector<char> settled(n, 0), done(n, 0);
        std::vector<std::optional<PreparedModel>> results(n);
        std::vector<std::exception_ptr> failures(n);
        std::atomic<std::size_t> next{0};
        // The lowest index that has failed so far; n stands for no failure.
        std::atomic<std::size_t> first_failure{n};
        // The flag is set under the mutex, so a thread that has just tested its condition and is
        // about to sleep cannot miss the notification.
        const auto settle = [&](std::vector<char>& flags, std::size_t i) {
            {
                std::lock_guard lock(mutex);
                flags[i] = 1;
            }
            changed.notify_all();
        };
        const auto run = [&] {
            for (std::size_t i = next++; i < n; i = next++) {
                // Past a failure a serial run would not have started this model.
                if (i > first_failure.load()) {
                    // A skipped model is still marked as settled and done, so nothing that waits
                    // for it hangs. Its missing result is not read, because the calling thread
                    // meets the earlier failure first and throws.
                    settle(settled, i);
                    settle(done, i);
                    continue;
                }
                try {
                    if (first_listing[i] != i) {
                        std::unique_lock lock(mutex);
                        // This cannot lock up: indices are claimed in ascending order, so the
                        // first listing has already been claimed by some worker, and a first
                        // listing does not wait itself.
                        changed.wait(lock, [&] { return settled[first_listing[i]] != 0; });
                    }
                    const cancel::ProgressCallback held = [&, i](int value, const std::string& label) {
                        {
                            std::lock_guard lock(mutex);
                            pending[i].emplace_back(value, label);
                        }
                        changed.notify_all();
                    };
                    // Models of the same file are released as soon as the table is ready, before
                    // this model's copy has been placed.
                    results[i] = prepare_model(i, held, [&, i] { settle(settled, i); });
                } catch (...) {
                    failures[i] = std::current_exception();
                    std::size_t seen = first_failure.load();
                    // Keeps the minimum under contention. If 5 is recorded and 3 fails, it becomes
                    // 3; a later failure of 4 leaves it alone. A lost exchange reloads seen, so
                    // the comparison is made again.
                    while (i < seen && !first_failure.compare_exchange_weak(seen, i)) {
                    }
                }
                // Setting the flag again is harmless and covers a failure that came before
                // prepare_model could call back.
                settle(settled, i);
                settle(done, i);
            }
        };
        std::vector<parallel::StageThread> pool;
        struct Joiner {
            std::vector<parallel::StageThread>& pool;
            std::atomic<std::size_t>& next;
            std::size_t n;
            // Runs before the shared state above is destroyed, also when an exception leaves the
            // function. Setting next to n keeps the workers from claiming further models; the ones
            // in hand are finished before the joins return.
            ~Joiner() {
                next = n;
                for (auto& thread : pool) {
                    if (thread.joinable()) thread.join();
                }
            }
        } joiner{pool, next, n};
        // The calling thread is not one of the workers; it delivers the reports and adopts the
        // results meanwhile.
        for (std::size_t t = 0; t < grant->count(); ++t) pool.push_back(parallel::start_thread(run));

        for (std::size_t i = 0; i < n; ++i) {
            for (;;) {
                std::vector<std::pair<int, std::string>> batch;
                bool finished = false;
                {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] { return !pending[i].empty() || done[i] != 0; });
                    // The reports and the done flag are read under the same lock, so once finished
                    // is true the batch holds the model's last reports. They are delivered after
                    // the lock is released, since the callback may take long or throw.
                    batch.swap(pending[i]);
                    finished = done[i] != 0;
                }
                for (const auto& [value, label] : batch) live(value, label);
                if (finished) break;
            }
            // Looking at the models in order makes the lowest failing index the one that is
            // raised, even if a later model failed earlier in time.
            if (failures[i]) std::rethrow_exception(failures[i]);
            adopt(*results[i]);
            results[i].reset();
        }
    }

    // ---- heights ----
    void height_limits() {
        // Needs at least one model, which build has ensured. Bounds are stored as three minima
        // followed by three maxima, so z lies at indices 2 and 5.
        union_bounds_ = all_bounds_.front();
        for (const auto& b : all_bounds_) {
            for (int k = 0; k < 3; ++k) {
                union_bounds_[k] = pynum::py_min(union_bounds_[k], b[k]);
                union_bounds_[k + 3] = pynum::py_max(union_bounds_[k + 3], b[k + 3]);
            }
        }
        // A floor keeps a zero or negative layer height from causing a division by zero or an
        // endless number of bands.
        run_.layer_height = pynum::py_max(0.001, s_.layer_height);
        // Work is bounded before any band: every model, and all of them together.
        const detail::ExtentLimits limits{.layer_height = run_.layer_height,
                                          .first_layer_height = s_.first_layer_height,
                                          .adaptive_layer_enabled = s_.adaptive_layer_enabled,
                                          .adaptive_min_layer_height = s_.adaptive_min_layer_height,
                                          .workspace_z_mm = s_.workspace_z_mm,
                                          .clip_z = s_.clip_z_bounds.has_value(),
                                          .earlier_layer_slots = s_.earlier_layer_slots};
        double total_slots = s_.earlier_layer_slots;
        for (const auto& b : all_bounds_) {
            // Models are judged singly so that one oversized model is caught by itself; the union
            // afterwards also catches models that fit alone but lie far apart in height.
            detail::check_slicing_extent(b, limits);
            total_slots += detail::layer_slot_estimate(b, limits);
        }
        detail::check_slicing_extent(union_bounds_, limits);
        // The models are sliced one after another: their layers add up.
        detail::check_total_layers(total_slots, limits);
        if (s_.clip_z_bounds) {
            has_clip_z_ = true;
            clip_z_min_ = (*s_.clip_z_bounds)[0];
            clip_z_max_ = (*s_.clip_z_bounds)[1];
            // The limits may be given in either order; 80 and 30 are used as 30 and 80.
            if (clip_z_max_ < clip_z_min_) std::swap(clip_z_min_, clip_z_max_);
        }
        // Without a Z clip the limits are infinite, so the same formulas apply and leave the
        // bounds unchanged.
        const double printable_min = pynum::py_max(union_bounds_[2], clip_z_min_);
        const double printable_max = pynum::py_min(union_bounds_[5], clip_z_max_);
        if (printable_max <= printable_min + 1e-09) throw errors::RuntimeError(OUTSIDE_Z_MESSAGE);
    }

    // ---- layer bands ----
    void plan_bands() {
        // Fills the band list of every model. A model outside the Z range gets an empty list and
        // is not skipped, because the lists are indexed by model.
        const std::size_t n = copies_.copies.size();
        for (std::size_t i = 0; i < n; ++i) {
            const auto& b = all_bounds_[i];
            // A model from 0 to 100 with limits 30 and 80 is cut into bands between 30 and 80, so
            // its first layer starts at the lower limit.
            const double low = pynum::py_max(b[2], clip_z_min_);
            const double high = pynum::py_min(b[5], clip_z_max_);
            LayerBands bands;
            if (high > low + 1e-09) {
                if (!s_.adaptive_layer_enabled) {
                    bands = detail::fixed_layer_intervals(low, high, run_.layer_height, s_.first_layer_height);
                } else {
                    bands = adaptive_bands(i, low, high);
                }
                if (s_.layers && !bands.empty()) {
                    // Cuts bands off the top. A request of 0 or less still keeps one band.
                    const std::size_t keep = static_cast<std::size_t>(std::max(1, *s_.layers));
                    if (bands.size() > keep) bands.resize(keep);
                }
            }
            model_layer_counts_.push_back(static_cast<std::int64_t>(bands.size()));
            model_layer_intervals_.push_back(std::move(bands));
        }
        const std::int64_t most = *std::max_element(model_layer_counts_.begin(), model_layer_counts_.end());
        // The union may reach into the Z range while no single model does, for instance with one
        // model below it and one above, so this is tested again after planning.
        if (most <= 0) throw errors::RuntimeError(OUTSIDE_Z_MESSAGE);
        layer_count_ = most;
    }

    // The sections and walls of the planned bands are judged before any is made; bands too big to
    // be made side by side within the memory limit get fewer threads.
    void estimate_work() {
        // Counts how many faces the section planes will meet and how much wall length follows,
        // then lets the limits decide. It needs the wall values of block 2 and the planned bands.
        const work_estimate::WallWork walls{.wall_count = run_.wall_count,
                                            .outside = run_.wall_direction == "outside",
                                            .wall_step = run_.wall_step};
        double cuts = 0.0, faces = 0.0, layers = 0.0, ring_mm = 0.0, perimeters = 0.0, layer_bytes = 0.0;
        constexpr std::int64_t ROWS = 65536;
        for (std::size_t i = 0; i < copies_.copies.size(); ++i) {
            const compact_mesh::PreparedCompactMesh& prepared = *copies_.copies[i];
            const LayerBands& bands = model_layer_intervals_[i];
            const compact_mesh::TableView ranges = prepared.z_ranges();
            // The blocks of rows are counted side by side; whole counts add up alike in any order.
            const std::size_t blocks = static_cast<std::size_t>((prepared.face_count + ROWS - 1) / ROWS);
            std::vector<double> block_cuts(blocks, 0.0);
            const auto failures = parallel::run_indexed(blocks, [&](std::size_t block) {
                check_cancel();
                const std::int64_t start = static_cast<std::int64_t>(block) * ROWS;
                const std::int64_t end = std::min(prepared.face_count, start + ROWS);
                // Two floats per face, its lower and upper z, which is all that is needed to count
                // the bands it crosses.
                std::vector<float> buffer(static_cast<std::size_t>(end - start) * 2);
                ranges.read_rows(start, end, buffer.data());
                work_estimate::SectionCutCounter counter(bands);
                for (std::size_t k = 0; k < buffer.size(); k += 2) counter.add_face(buffer[k], buffer[k + 1]);
                // Each block writes to its own slot, so the workers need no lock; the sum is taken
                // afterwards on this thread.
                block_cuts[block] = counter.cuts();
            }, section_threads(prepared));
            for (const std::exception_ptr& failure : failures) {
                if (failure) std::rethrow_exception(failure);
            }
            double model_cuts = 0.0;
            for (double c : block_cuts) model_cuts += c;
            const double model_layers = static_cast<double>(bands.size());
            const auto& b = all_bounds_[i];
            const double rings = work_estimate::wall_rings_per_layer_mm(b[3] - b[0], b[4] - b[1], walls);
            cuts += model_cuts;
            faces += static_cast<double>(prepared.face_count);
            layers += model_layers;
            ring_mm += rings * model_layers;
            // The outline length is estimated by the bounding rectangle: 100 by 50 over ten layers
            // gives 2 * 150 * 10, or 3000.
            perimeters += 2.0 * ((b[3] - b[0]) + (b[4] - b[1])) * model_layers;
            // Takes the model with the heaviest average layer and does not add the models up,
            // because bands of any model may be in work at the same time and each is assumed to be
            // as heavy as that.
            layer_bytes = std::max(layer_bytes, work_estimate::layer_bytes_estimate(
                                                    model_cuts / std::max(1.0, model_layers), rings));
        }
        work_estimate::check_section_work(cuts, faces, layers);
        work_estimate::check_wall_work(ring_mm, layers, walls, perimeters / std::max(1.0, layers));
        work_estimate::check_layer_memory(layer_bytes, memory_.limit_mb());
        // Kept for slice_models, which lowers its thread count so that this many bytes per band
        // fit within the limit.
        layer_bytes_ = layer_bytes;
    }

    SegmentProvider provider_for(const compact_mesh::PreparedCompactMesh& prepared) const {
        const cancel::CancelFlag* flag = cancel_;
        // The provider refers to the copy and does not own it, so it must not be called once that
        // copy has been closed.
        return [&prepared, flag](double plane) { return compact_mesh::segments_at_plane(prepared, plane, flag); };
    }

    // Sections the model at the nominal height, lets the overhang analysis recommend heights, and
    // builds the final bands from these. The outlines serve the analysis alone; slice_band
    // sections the final bands anew.
    LayerBands adaptive_bands(std::size_t model_index, double low, double high) {
        const compact_mesh::PreparedCompactMesh& prepared = *copies_.copies[model_index];
        const std::string name = file_name(prepared.source.source_path);
        report(20 + pynum::trunc_int(7.0 * static_cast<double>(model_index) /
                                     static_cast<double>(std::max<std::size_t>(1, copies_.copies.size()))),
               "Карта нависаний: " + name);
        const double h = run_.layer_height;
        // Rounded up so the remainder gets a band: 95 at a height of 20 makes five, the last from
        // 80 to 95.
        const auto nominal_count =
            static_cast<std::size_t>(std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil((high - low) / h))));
        const SegmentProvider provider = provider_for(prepared);
        const SectionOptions options{s_.repair_mesh, "perimeters", section_snap_tolerance()};
        // The nominal sections are independent; they run in parallel and are read in order.
        std::vector<std::optional<Contours>> sections(nominal_count);
        const auto failures = parallel::run_indexed(nominal_count, [&](std::size_t k) {
            check_cancel();
            const double band_low = low + static_cast<double>(k) * h;
            const double band_high = pynum::py_min(high, band_low + h);
            // Rounding can leave the last index with no thickness. Its slot stays unset and is
            // passed over when the layers are collected.
            if (band_high <= band_low + 1e-09) return;
            const std::vector<double> planes = detail::candidate_section_planes(band_low, band_high);
            sections[k] = select_stable_section_paths(provider, planes, options).closed;
        }, section_threads(prepared));
        std::vector<layer_topology::ContourLayer> contour_layers;
        for (std::size_t k = 0; k < nominal_count; ++k) {
            // Checked in ascending order, so the lowest failing band decides which exception is
            // raised, regardless of thread timing.
            if (failures[k]) std::rethrow_exception(failures[k]);
            if (sections[k] && !sections[k]->empty()) {
                const double band_low = low + static_cast<double>(k) * h;
                contour_layers.push_back({pynum::py_min(high, band_low + h), std::move(*sections[k])});
            }
        }
        layer_topology::SequenceOptions sequence;
        sequence.bead_width_mm = s_.bead_width;
        sequence.nominal_layer_height_mm = h;
        sequence.minimum_layer_height_mm = s_.adaptive_min_layer_height;
        sequence.minimum_overlap_mm = s_.adaptive_min_overlap;
        sequence.maximum_height_step_mm = s_.adaptive_height_step;
        const layer_topology::LayerTopologyReport analysis = layer_topology::analyze_layer_sequence(contour_layers, sequence);
        for (const auto& event : analysis.critical_events()) {
            // An overhang that even the thinnest permitted layer cannot carry stops the run; other
            // critical events do not stop it here.
            if (event.kind == "critical_overhang") {
                throw errors::RuntimeError("Адаптивная нарезка " + name +
                                           " заблокирована: нависание требует высоты слоя ниже разрешённого минимума.");
            }
        }
        LayerBands bands = adaptive_layer::build_adaptive_layer_intervals(
            low, high, h, detail::adaptive_recommendations_from_report(analysis, h));
        // The first layer height is applied last because the adaptive bands are built without
        // knowing about it.
        return detail::apply_first_layer_override(bands, low, high, h, s_.first_layer_height);
    }

    // Worker threads for the sections of one model: the default pool, less where the chunks the
    // sections read at once would exceed the memory budget.
    unsigned section_threads(const compact_mesh::PreparedCompactMesh& prepared) const {
        if (threads_ == 1) return 1;
        const compact_mesh::MemoryBudget budget(static_cast<double>(s_.memory_limit_mb));
        // A read never holds more rows than the model has, so a small model's chunks are small.
        const double rows = static_cast<double>(std::min(prepared.chunk_triangles, std::max<std::int64_t>(1, prepared.face_count)));
        const double chunk_bytes = rows * (36.0 + 8.0 + 16.0);
        // The same fourfold margin as for preparing models: a quotient below 1 still gives one
        // thread, and 0 for threads_ leaves the result to the memory budget.
        const double fit = static_cast<double>(budget.limit_bytes()) / std::max(1.0, 4.0 * chunk_bytes);
        unsigned limit = static_cast<unsigned>(std::max(1.0, std::min(fit, 1024.0)));
        if (threads_ > 1) limit = std::min(limit, static_cast<unsigned>(threads_));
        return limit;
    }

    // ---- statistics totals ----
    void create_totals() {
        // Needs the wall count and direction mode already normalised, the clip limits set and the
        // bands planned, hence its place after those steps in guarded_run.
        wall_distribution_stats_ = detail::new_wall_distribution_stats(run_.wall_count);
        topology_repair_totals_ = detail::new_topology_repair_totals();
        path_planning_totals_ = detail::new_path_planning_totals(run_.path_direction_mode);
        wall_coverage_totals_ = detail::new_wall_coverage_totals();
        surface_fill_totals_ = detail::new_surface_fill_totals();
        clipping_totals_ = Json::object();
        for (const char* key : {"input_paths", "output_paths", "clipped_paths", "removed_paths"}) clipping_totals_[key] = 0;
        // True when the limits cut into the joint bounds, not merely because limits were set.
        clipping_totals_["z_clipped"] = has_clip_z_ && (union_bounds_[2] < clip_z_min_ - 1e-09 ||
                                                       union_bounds_[5] > clip_z_max_ + 1e-09);
        clipping_totals_["z_removed_layers"] = 0;
        // Null stands for no limit, since the infinite default has no form in JSON.
        clipping_totals_["z_limit_min"] = has_clip_z_ ? Json(clip_z_min_) : Json(nullptr);
        clipping_totals_["z_limit_max"] = has_clip_z_ ? Json(clip_z_max_) : Json(nullptr);
        reconstruction_totals_ = Json::object();
        for (const char* key : {"raw_segments", "unique_segments", "polygonized_contours", "fallback_layers",
                                "vertex_plane_retries", "artifact_loops_avoided", "incomplete_layers_repaired"}) {
            reconstruction_totals_[key] = 0;
        }
        std::int64_t slots = 0;
        for (std::int64_t c : model_layer_counts_) slots += c;
        // At least 1, because the progress formula divides by it.
        total_model_layer_slots_ = std::max<std::int64_t>(1, slots);
        run_.snap_tolerance = section_snap_tolerance();
    }

    void add_clip_counts(const workspace_clip::ClipStatistics& stats) {
        const Json counts = stats.to_dict();
        // Both clips of a band, outlines and walls, are added under the same keys, so the totals
        // count clipping operations and not distinct contours.
        for (const auto& [key, value] : counts.items()) add_int(clipping_totals_, key.c_str(), value.get<std::int64_t>());
    }

    // Runs on the calling thread for bands that are Done, in serial order, so the totals need no
    // lock and the lists grow in the same order with any number of threads.
    void absorb(const BandOutcome& o) {
        add_int(reconstruction_totals_, "raw_segments", o.raw_segments);
        add_int(reconstruction_totals_, "unique_segments", o.unique_segments);
        add_int(reconstruction_totals_, "polygonized_contours", o.polygonized_contours);
        add_int(reconstruction_totals_, "fallback_layers", o.fallback_used ? 1 : 0);
        add_int(reconstruction_totals_, "vertex_plane_retries", o.vertex_plane_retry ? 1 : 0);
        add_int(reconstruction_totals_, "artifact_loops_avoided", o.artifact_loops_avoided);
        add_int(reconstruction_totals_, "incomplete_layers_repaired", o.incomplete_repaired ? 1 : 0);
        if (o.clip_contours) add_clip_counts(*o.clip_contours);
        if (o.clip_walls) add_clip_counts(*o.clip_walls);
        add_int(wall_distribution_stats_, "rejected_conflicting_offsets", o.rejected_offsets);
        final_path_repairs_ += o.repaired_now;
        detail::accumulate_topology_repair(topology_repair_totals_, o.topology);
        narrow_removed_boundary_paths_ += o.removed_boundary_paths;
        narrow_medial_paths_count_ += o.medial_paths;
        narrow_skipped_count_ += o.narrow_skipped;
        narrow_branched_paths_ += o.narrow_branched;
        narrow_junctions_ += o.narrow_junctions;
        narrow_actual_widths_.insert(narrow_actual_widths_.end(), o.narrow_widths.begin(), o.narrow_widths.end());
        tapered_additional_wall_paths_ += o.tapered_paths;
        detail::record_wall_distribution(wall_distribution_stats_, static_cast<std::int64_t>(o.base_count),
                                         static_cast<std::int64_t>(o.perimeter_count));
        if (o.coverage) {
            detail::record_wall_coverage_report(wall_coverage_totals_, *o.coverage);
        } else {
            // A layer whose coverage could not be measured is recorded by its height, so it does
            // not pass for a covered one.
            detail::record_unchecked_wall_coverage(wall_coverage_totals_, o.out_z);
        }
        if (o.fill) {
            infill_paths_count_ += o.infill_paths;
            detail::record_surface_fill(surface_fill_totals_, *o.fill);
        }
        open_surface_paths_count_ += o.open_surface_paths;
    }

    // ---- slicing ----
    // The bands of all models form one sequence, model after model, handed over in that order; the
    // workers run ahead across model boundaries, so no model waits for the last bands of the one
    // before it. Each model is a group of its own for the wall cache: the models are placed apart,
    // so no ring of one matches another's, and a band settles on the lower bands of its model only.
    void slice_models() {
        report(28, "Последовательная нарезка моделей");
        const std::size_t model_count = copies_.copies.size();
        std::vector<SegmentProvider> providers;
        std::vector<std::pair<std::size_t, std::size_t>> items;  // (model, band) in the serial order
        std::vector<std::size_t> model_starts;                   // each model's first item
        unsigned threads = 0;
        providers.reserve(model_count);
        for (std::size_t model_index = 0; model_index < model_count; ++model_index) {
            const compact_mesh::PreparedCompactMesh& prepared = *copies_.copies[model_index];
            providers.push_back(provider_for(prepared));
            // A model without bands gets the same start as the next one: with 3, 0 and 2 bands the
            // starts are 0, 3 and 3.
            model_starts.push_back(items.size());
            const std::size_t bands = model_layer_intervals_[model_index].size();
            for (std::size_t li = 0; li < bands; ++li) items.emplace_back(model_index, li);
            if (bands > 0) {
                const unsigned limit = section_threads(prepared);
                // The lowest limit of the models applies throughout, since a worker may take a
                // band of any of them.
                threads = threads == 0 ? limit : std::min(threads, limit);
            }
        }
        // A height is merged once the last band that can add to it has been handed over, and
        // every lower height has been merged: the merge runs beside the bands still being sliced.
        for (std::size_t k = 0; k < items.size(); ++k) {
            const auto [model_index, li] = items[k];
            const auto [low, high] = model_layer_intervals_[model_index][li];
            // Degenerate bands bring no records, so a height must not wait for them.
            if (high <= low + 1e-09) continue;
            // A later band overwrites an earlier one with the same top, which leaves the last item
            // that can add to that height. The key has to be formed as in file_band, otherwise
            // records would be filed under a height that is not expected.
            unmerged_heights_[compact_layer_key(pynum::py_max(0.0, high))] = k;
        }
        threads = work_estimate::threads_within_memory(static_cast<unsigned>(parallel::worker_count(items.size(), threads)),
                                                       layer_bytes_, static_cast<double>(memory_.limit_mb()));
        // The lambda refers to items and providers, which are declared before the scheduler and so
        // are destroyed after it.
        detail::LayerScheduler<BandOutcome> scheduler(
            items.size(), static_cast<int>(threads), run_.wall_count > 1,
            cancel_, wall_cache_,
            [&](std::int64_t item, WallOffsetCache& cache, const std::function<void(const Contours&)>& on_sources) {
                const auto [model_index, li] = items[static_cast<std::size_t>(item)];
                return slice_band(run_, providers[model_index], model_layer_intervals_[model_index][li],
                                  static_cast<std::int64_t>(li), static_cast<int>(model_index), cache, on_sources);
            },
            0, std::move(model_starts));
        // Counts on across the models and matches the positions in items, as the nested loops
        // visit the bands in the order in which items was filled.
        std::size_t item = 0;
        for (std::size_t model_index = 0; model_index < model_count; ++model_index) {
            check_cancel();
            compact_mesh::PreparedCompactMesh& prepared = *copies_.copies[model_index];
            const std::string name = file_name(prepared.source.source_path);
            // A model with no thickness gives no volume to section, so the operator is told by
            // name what to change.
            if (all_bounds_[model_index][5] - all_bounds_[model_index][2] <= 1e-06) {
                throw errors::RuntimeError("Большая плоская модель " + name +
                                           " не имеет объёмного сечения. Сохраните её как DXF или придайте "
                                           "ненулевую толщину.");
            }
            const std::size_t bands = model_layer_intervals_[model_index].size();
            const std::int64_t model_layer_count = model_layer_counts_[model_index];
            for (std::size_t li = 0; li < bands; ++li, ++item) {
                check_cancel();
                memory_.check();
                file_band(scheduler.take(static_cast<std::int64_t>(item)), li, name, model_layer_count);
                // Comes after file_band, so the records of the band just taken are in place before
                // its height is merged.
                merge_completed_layers(item);
            }
            // Every band of this model has been handed over, so no worker reads it any more.
            prepared.close();
            sample_memory();
        }
        // Records filed after their height was merged would be lost from the toolpath.
        if (!layer_records_.empty()) throw std::logic_error("path records left behind by the merge by height");
    }

    void file_band(BandOutcome outcome, std::size_t li, const std::string& name, std::int64_t model_layer_count) {
        // Tested before the kinds are told apart, because a band that met geometry but gave no
        // paths can be Empty as well as Done.
        if (detail::layer_is_missing(outcome.raw_segments, outcome.records.size())) {
            missing_layers_.push_back({static_cast<std::int64_t>(li + 1), outcome.out_z});
        }
        if (outcome.kind == BandKind::Empty) return;
        if (outcome.kind == BandKind::Degenerate) {
            ++processed_model_layer_slots_;
            return;
        }
        absorb(outcome);
        if (!outcome.records.empty()) {
            // Bands of several models with the same top collect under one key in model order, and
            // the merger later separates them by model index.
            std::vector<CompactPathRecord>& filed = layer_records_[compact_layer_key(outcome.out_z)];
            for (CompactPathRecord& r : outcome.records) filed.push_back(std::move(r));
        }
        ++processed_model_layer_slots_;
        // Slicing fills the range from 28 to 83: after 10 of 40 slots it reports 28 +
        // trunc(13.75), which is 41.
        report(28 + pynum::trunc_int(55.0 * static_cast<double>(processed_model_layer_slots_) /
                                     static_cast<double>(total_model_layer_slots_)),
               name + ": слой " + pynum::str(static_cast<std::int64_t>(li + 1)) + " / " +
                   pynum::str(model_layer_count));
    }

    // Merges, lowest first, the heights whose last band is among those handed over up to `item`.
    void merge_completed_layers(std::size_t item) {
        // Stops at the lowest height still waiting, even if a higher one is complete. Say model 0
        // ends at 20, 40, 60 as items 0 to 2 and model 1 at 20, 40 as items 3 and 4. After item 2
        // height 60 is complete but 20 is not; item 3 releases 20, and item 4 releases 40 and then
        // 60.
        while (!unmerged_heights_.empty() && unmerged_heights_.begin()->second <= item) {
            const double key = unmerged_heights_.begin()->first;
            // A height whose bands gave no paths has no entry and is dropped without calling the
            // merger, so the merger's layer index counts only heights with records.
            if (const auto filed = layer_records_.find(key); filed != layer_records_.end()) {
                merger_->add_layer(key, std::move(filed->second));
                layer_records_.erase(filed);
            }
            unmerged_heights_.erase(unmerged_heights_.begin());
        }
    }

    // ---- result ----
    std::pair<Toolpath, Json> guarded_run() {
        // The order matters: bounds come from the prepared models, bands from the bounds and Z
        // limits, the work estimate from the bands and wall settings, and the totals from all of
        // these.
        prepare_models();
        height_limits();
        plan_bands();
        normalise_block_2();
        estimate_work();
        create_totals();
        merge_settings_.path_direction_mode = run_.path_direction_mode;
        merge_settings_.minimum_seam_spacing_mm = run_.minimum_seam_spacing_mm;
        merge_settings_.transition_lift_mm = s_.transition_lift_mm;
        merge_settings_.workspace_z_mm = s_.workspace_z_mm;
        merge_settings_.travel_feedrate = run_.travel_feedrate;
        merge_settings_.print_feedrate = s_.print_feedrate;
        merge_settings_.flow_multiplier = s_.flow_multiplier;
        merge_settings_.bead_width = run_.bead_width;
        merge_settings_.island_levels = run_.island_levels;
        // Created after create_totals, which assigns a fresh object to the planning totals the
        // merger writes to.
        merger_.emplace(merge_settings_, path_planning_totals_);
        slice_models();
        // Waits until the queued heights are merged. Reading the planning totals for the
        // statistics is correct only after this, since the merge thread updates them until then.
        CompactMergeResult merged = merger_->finish();
        // Ends the merger here, which also gives its thread back to the budget.
        merger_.reset();
        if (merged.moves.empty()) throw errors::RuntimeError(NO_CONTOURS_MESSAGE);
        // The statistics read the counters of merged, so they are built before its moves are
        // handed to the toolpath.
        Json stats = statistics(merged);
        report(94, "Компактная траектория готова");
        Toolpath toolpath;
        toolpath.moves = std::move(merged.moves);
        return {std::move(toolpath), std::move(stats)};
    }

    Json statistics(const CompactMergeResult& merged) const {
        Json stats = Json::object();
        stats["source_faces"] = source_faces_;
        stats["dropped_faces"] = dropped_faces_;
        // Models are sliced one after another: name each layer once, from the bottom up.
        std::vector<detail::MissingLayer> missing = missing_layers_;
        // Bands were filed model after model, so equal heights may lie far apart in the list;
        // sorting brings them together, as std::unique compares neighbours only.
        std::stable_sort(missing.begin(), missing.end(),
                         [](const detail::MissingLayer& a, const detail::MissingLayer& b) { return a.z < b.z; });
        missing.erase(std::unique(missing.begin(), missing.end(),
                                  [](const detail::MissingLayer& a, const detail::MissingLayer& b) {
                                      // Compares by the merge key, so two models that both lack
                                      // the layer at 40 are reported once, with the entry of the
                                      // earlier model.
                                      return compact_layer_key(a.z) == compact_layer_key(b.z);
                                  }),
                      missing.end());
        detail::add_missing_layer_warning(stats, missing);
        stats["layers"] = merged.emitted_layers;
        // The band count of the model with the most bands, whereas "layers" above counts the
        // distinct heights that were printed.
        stats["source_layer_slots"] = layer_count_;
        stats["printed_paths"] = merged.printed_paths;
        stats["print_length_mm"] = merged.total_length;
        // Cubic millimetres to litres: 2,500,000 becomes 2.5.
        stats["volume_l"] = merged.volume / 1000000.0;
        stats["bounds"] = Json::array();
        for (double b : union_bounds_) stats["bounds"].push_back(b);
        Json heights = Json::array();
        for (const auto& b : all_bounds_) heights.push_back(pynum::round_to(b[5] - b[2], 6));
        stats["model_heights_mm"] = heights;
        stats["model_bounds"] = Json::array();
        for (const auto& b : all_bounds_) stats["model_bounds"].push_back(Json(b));
        stats["contour_reconstruction"] = reconstruction_totals_;
        stats["wall_coverage"] = detail::finalize_wall_coverage(wall_coverage_totals_);
        stats["wall_distribution"] = detail::finalize_wall_distribution(wall_distribution_stats_);
        stats["surface_fill"] = detail::finalize_surface_fill(surface_fill_totals_);
        stats["narrow_regions"] = detail::narrow_region_stats(
            narrow_medial_paths_count_, narrow_removed_boundary_paths_, narrow_skipped_count_,
            narrow_branched_paths_, narrow_junctions_, narrow_actual_widths_);
        stats["path_planning"] = path_planning_totals_;
        stats["topology_repair"] = topology_repair_totals_;
        stats["workspace_clipping"] = clipping_totals_;
        stats["compact_slicing"] = true;
        stats["compact_cache_hits"] = cache_hits_;
        stats["memory_limit_mb"] = static_cast<std::int64_t>(s_.memory_limit_mb);
        stats["peak_process_memory_mb"] = pynum::round_to(peak_memory_, 2);
        Json stage_times = Json::object();
        stage_times["total_compact_slicing"] = pynum::round_to(now_seconds() - started_total_, 6);
        stats["stage_times"] = stage_times;

        Json ms = Json::object();
        ms["wall_count"] = run_.wall_count;
        ms["wall_direction"] = run_.wall_direction;
        ms["nozzle_path_mode"] = run_.nozzle_path_mode;
        ms["nozzle_width_mm"] = run_.nozzle_width_mm;
        ms["minimum_bead_width_mm"] = run_.minimum_bead_width;
        ms["maximum_bead_width_mm"] = run_.maximum_bead_width;
        ms["min_segment_length_mm"] = run_.min_segment_length_mm;
        ms["final_path_repairs"] = final_path_repairs_;
        ms["tapered_additional_wall_paths"] = tapered_additional_wall_paths_;
        ms["wall_overlap_percent"] = run_.wall_overlap_percent;
        ms["infill_density_percent"] = 0.0;
        ms["repair_mesh"] = run_.repair_mesh;
        ms["surface_mode"] = run_.surface_mode;
        ms["infill_paths"] = infill_paths_count_;
        ms["open_surface_paths"] = open_surface_paths_count_;
        ms["adaptive_layer_enabled"] = s_.adaptive_layer_enabled;
        ms["adaptive_min_layer_height_mm"] = s_.adaptive_min_layer_height;
        ms["adaptive_min_overlap_mm"] = s_.adaptive_min_overlap;
        ms["adaptive_height_step_mm"] = s_.adaptive_height_step;
        Json physical = Json::array();
        for (const LayerBands& bands : model_layer_intervals_) {
            Json model = Json::array();
            // The thickness of every planned band per model, so a first-layer override, adaptive
            // heights and a shorter last band can be seen.
            for (const auto& [low, high] : bands) model.push_back(pynum::round_to(high - low, 6));
            physical.push_back(model);
        }
        ms["physical_layer_heights_mm"] = physical;
        ms["path_direction_mode"] = run_.path_direction_mode;
        ms["minimum_seam_spacing_mm"] = run_.minimum_seam_spacing_mm;
        stats["mesh_settings"] = ms;
        return stats;
    }

    const std::vector<mesh_spec::MeshSpec>& specs_;
    const MeshBuildSettings& s_;
    cancel::ProgressCallback progress_;
    const cancel::CancelFlag* cancel_;
    int threads_;
    work_estimate::MemoryGuard memory_;
    // Largest estimated memory of one band; set by estimate_work and read when the threads are
    // chosen.
    double layer_bytes_ = 0.0;

    RunValues run_;
    double started_total_ = 0.0;
    double peak_memory_ = 0.0;
    fs::path cache_root_, temp_root_;
    PlacedCopies copies_;
    std::vector<std::array<double, 6>> all_bounds_;
    std::array<double, 6> union_bounds_{};
    std::int64_t source_faces_ = 0;
    std::int64_t dropped_faces_ = 0;
    std::vector<detail::MissingLayer> missing_layers_;
    std::int64_t cache_hits_ = 0;
    bool has_clip_z_ = false;
    // Infinite until limits are set, so taking the minimum or maximum with a model's bounds
    // changes nothing.
    double clip_z_min_ = -std::numeric_limits<double>::infinity();
    double clip_z_max_ = std::numeric_limits<double>::infinity();
    // Indexed by model and then by band, with empty lists for models outside the Z range; not
    // changed after plan_bands.
    std::vector<LayerBands> model_layer_intervals_;
    std::vector<std::int64_t> model_layer_counts_;
    std::int64_t layer_count_ = 0;
    std::int64_t total_model_layer_slots_ = 1;
    std::int64_t processed_model_layer_slots_ = 0;
    // Records waiting for the last band of their height. Entries are removed as they are merged,
    // so the map holds just the heights still open.
    std::map<double, std::vector<CompactPathRecord>> layer_records_;
    std::map<double, std::size_t> unmerged_heights_;  // height -> the last band item that can add to it
    CompactMergeSettings merge_settings_;
    std::optional<MergeBeside> merger_;
    detail::LayerOrderedWallCache wall_cache_;

    Json wall_distribution_stats_, topology_repair_totals_, path_planning_totals_, wall_coverage_totals_,
        surface_fill_totals_, clipping_totals_, reconstruction_totals_;
    std::int64_t infill_paths_count_ = 0;
    std::int64_t open_surface_paths_count_ = 0;
    std::int64_t final_path_repairs_ = 0;
    std::int64_t tapered_additional_wall_paths_ = 0;
    std::int64_t narrow_medial_paths_count_ = 0;
    std::int64_t narrow_removed_boundary_paths_ = 0;
    std::int64_t narrow_skipped_count_ = 0;
    std::int64_t narrow_branched_paths_ = 0;
    std::int64_t narrow_junctions_ = 0;
    std::vector<double> narrow_actual_widths_;
};

}  // namespace

// The entry point for the compact slicer: it runs one builder and turns failures of the geometry
// libraries into a message for the operator.
std::pair<Toolpath, json_io::Json> build_toolpath_from_mesh_specs_compact(
    const std::vector<mesh_spec::MeshSpec>& specs, const MeshBuildSettings& settings,
    const cancel::ProgressCallback& progress_callback, const cancel::CancelFlag* cancel_event, int threads) {
    CompactBuilder builder(specs, settings, progress_callback, cancel_event, threads);
    try {
        return builder.build();
    } catch (const std::exception& error) {
        // The libraries' own words ("TopologyException: ...") tell the operator nothing.
        if (!geometry_backend::is_library_failure(error)) throw;
        throw errors::RuntimeError(detail::geometry_failure_message(specs));
    }
}

}  // namespace murvane::mesh_slicer
