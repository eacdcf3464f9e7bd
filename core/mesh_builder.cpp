/*
 * Turns placed meshes into printing moves: the models are merged into one vertex and face table,
 * cut into height bands, and each band is sectioned, walled, filled and turned into path records.
 * Builder runs its stages in a fixed order, since each reads fields that earlier ones filled.
 * Worker threads compute the layers from shared read-only data, and each layer writes to a
 * LayerOutcome of its own. The calling thread takes the outcomes in layer order, adds them to the
 * run's totals and emits moves, because a layer's path plan starts where the last move ended.
 */
#include "core/mesh_builder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <limits>
#include <set>
#include <span>
#include <thread>

#include "core/adaptive_layer.h"
#include "core/errors.h"
#include "core/geometry_backend.h"
#include "core/geos_wrap.h"
#include "core/island_sequence.h"
#include "core/job_keys.h"
#include "core/layer_scheduler.h"
#include "core/layer_topology.h"
#include "core/mesh_build_shared.h"
#include "core/mesh_slicer.h"
#include "core/mesh_toolpath.h"
#include "core/narrow_region.h"
#include "core/offset.h"
#include "core/parallel.h"
#include "core/pynum.h"
#include "core/surface_fill.h"
#include "core/wall_coverage.h"
#include "core/wall_expansion.h"

namespace murvane::mesh_slicer {

using json_io::Json;

namespace {

// ======================================================================================
// Run values
// ======================================================================================

// Faces a thread takes at once when the faces are gone through side by side.
constexpr std::size_t kFaceChunk = 16384;
// Per-chunk counts of the face index, chunks times layers, are kept to about this many.
constexpr std::size_t kChunkLayerCounts = std::size_t{1} << 20;
constexpr const char* NO_FACES_MESSAGE = "Нет читаемых граней STL/OBJ для нарезки";
constexpr const char* CRITICAL_OVERHANG_MESSAGE =
    "Адаптивная нарезка заблокирована: нависание требует высоты слоя ниже разрешённого минимума. "
    "Уменьшите минимальную высоту слоя или измените геометрию нависающего участка. Если это "
    "невозможно, данный участок считается непечатаемым.";

// A steady clock does not jump when the system time is set. Its zero point is arbitrary, so only
// the difference of two values means anything.
double now_seconds() {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

std::string trimmed_lower(const std::string& text) { return pynum::lower_ascii(pynum::strip(text)); }

// An empty or unknown word yields the fallback instead of an error: " OUTSIDE " becomes "outside",
// while a misspelt mode runs as the default.
std::string normalise_word(const std::string& value, const std::string& fallback,
                           std::initializer_list<const char*> words) {
    std::string word = trimmed_lower(value);
    if (word.empty()) word = fallback;
    for (const char* known : words) {
        if (word == known) return word;
    }
    return fallback;
}

using detail::add_float;
using detail::add_int;
using detail::info_flag;
using detail::info_int;
using detail::record_wall_coverage_report;

// Everything fixed before the first layer; read-only afterwards, so worker threads share it.
struct RunValues {
    // frame
    double bead_width = 0.0;
    double flow_multiplier = 1.0;
    double print_feedrate = 0.0;
    // Equals print_feedrate when the settings give no travel speed.
    double travel_feedrate = 0.0;
    // Lies between 0.001 and bead_width; half the bead when not set.
    double minimum_bead_width = 0.0;
    // Not below minimum_bead_width, but it may exceed bead_width.
    double maximum_bead_width = 0.0;
    bool thin_internal_fill_enabled = true;
    std::string path_direction_mode;
    double minimum_seam_spacing_mm = 0.0;
    std::vector<island_sequence::IslandLevel> island_levels;
    // mesh preparation
    double layer_height = 0.0;
    // Lowest and highest point over all models together, not per model.
    double zmin = 0.0, zmax = 0.0;
    // Infinite limits let layer_pass clip its bands with the same min and max whether or not a Z
    // clip was asked for.
    double clip_z_min = -std::numeric_limits<double>::infinity();
    double clip_z_max = std::numeric_limits<double>::infinity();
    bool has_clip_z = false;
    // sections and walls
    int wall_count = 1;
    std::string wall_direction;
    std::string nozzle_path_mode;
    double nozzle_width_mm = 0.0;
    double min_segment_length_mm = 0.0;
    // How far cleaning may move a contour; the same figure bounds the dropping of short wall
    // segments.
    double contour_cleanup_tolerance = 0.0;
    double wall_overlap_percent = 0.0;
    // Distance between the centre-lines of neighbouring walls: the bead width less the overlap.
    double wall_step = 0.0;
    std::string surface_mode;
    bool repair_mesh = true;
    double section_snap_tolerance = 0.0;
    double model_height = 0.0;
    // Paths shorter than this are not printed; the bead planner and the hatch receive the same
    // limit.
    double minimum_print_path = 0.0;
    double min_area = 0.0;
    // None means that nothing is clipped to the bed.
    std::optional<workspace_clip::Bounds2> clip_bounds;
    // Borrowed from the Builder that holds this struct, so the pointer is good only while that
    // Builder stays alive and in place.
    const work_estimate::MemoryGuard* memory = nullptr;
};

// ======================================================================================
// Per-layer work (runs on worker threads; touches no run accumulator)
// ======================================================================================

struct SectionFigures {
    // Copied from the section's info. Where the constant section is reused no cut is made, and
    // polygonized_contours is the one figure set.
    std::int64_t raw_segments = 0;
    std::int64_t unique_segments = 0;
    std::int64_t polygonized_contours = 0;
    bool fallback_used = false;
    bool vertex_plane_retry = false;
    std::int64_t artifact_loops_avoided = 0;
    bool incomplete_repaired = false;
};

// What one layer adds to the run, gathered so that the serial pass can add it in layer order.
struct LayerOutcome {
    // When set, the other fields keep their defaults and the serial pass does no more than count
    // the layer.
    bool removed = false;
    // Top of the band after the Z clip, which is the height of the layer's moves.
    double out_z = 0.0;
    double effective_layer_height = 0.0;
    SectionFigures section;
    workspace_clip::ClipStatistics clip_contours;
    workspace_clip::ClipStatistics clip_walls;
    // Says that a bed clip was run, not that it cut something.
    bool clipped = false;
    int rejected_offsets = 0;
    int repaired_now = 0;
    offset::TopologyRepairReport topology;
    // narrow regions, classification, coverage, fill
    int medial_paths = 0;
    // Wall paths taken out because they lie in a region that a narrow bead replaces or that is
    // left out.
    int removed_boundary_paths = 0;
    int narrow_skipped = 0;
    int narrow_branched = 0;
    int narrow_junctions = 0;
    // Width values of all narrow beads in a row, so a bead adds as many entries as its profile
    // has.
    std::vector<double> narrow_widths;
    int tapered_paths = 0;
    std::size_t base_count = 0;
    // Counted after the narrow-region removal and without the medial beads.
    std::size_t perimeter_count = 0;
    std::optional<wall_coverage::WallCoverageReport> coverage;  // none: the analysis could not run
    // Set only in the "solid" surface mode.
    std::optional<surface_fill::ResidualSurfaceResult> fill;
    int infill_paths = 0;
    // Open paths left after the chain, counted in every surface mode although only "surface"
    // prints them.
    int open_surface_paths = 0;
    std::vector<MeshPathRecord> records;
};

// Keeps the order of the paths, and a path of exactly the minimum length stays.
Contours keep_long_paths(Contours paths, double minimum) {
    Contours kept;
    kept.reserve(paths.size());
    for (Contour& path : paths) {
        if (path_length(path) >= minimum) kept.push_back(std::move(path));
    }
    return kept;
}

// What run_wall_chain hands to complete_layer. base_closed defines the material region,
// perimeter_base lets the later walls be told from the first ones, and perimeter_paths holds the
// walls to print after their final repair.
struct WallChain {
    Contours base_closed;
    Contours open_paths;
    Contours perimeter_base;
    Contours perimeter_paths;
};

// Cleaned and clipped contours, first-wall centre-lines, further walls and the final repair.
// `on_sources` sees the first-wall centre-lines before any further wall is offset.
WallChain run_wall_chain(const RunValues& run, Contours base_closed, Contours open_paths, bool flat_pass,
                         WallOffsetCache& cache, LayerOutcome& outcome,
                         const std::function<void(const Contours&)>& on_sources) {
    WallChain chain;
    // Cleaning precedes the length filter, so a ring is judged by its simplified length.
    base_closed = detail::clean_section_contours(base_closed, run.contour_cleanup_tolerance, run.min_area);
    base_closed = keep_long_paths(std::move(base_closed), run.minimum_print_path);
    if (run.clip_bounds) {
        // The contours are clipped before the nozzle offset, so the walls follow the cut outline
        // along the bed edge.
        auto [clipped, stats] = workspace_clip::clip_closed_paths(base_closed, *run.clip_bounds);
        outcome.clip_contours.merge(stats);
        outcome.clipped = true;
        base_closed = std::move(clipped);
        // The clip can leave short remains, so the filter runs again. The flat pass skips it here
        // because complete_layer filters that pass's finished records instead.
        if (!flat_pass) base_closed = keep_long_paths(std::move(base_closed), run.minimum_print_path);
        open_paths = clip_open_paths(open_paths, *run.clip_bounds);
    }
    if (!flat_pass) open_paths = keep_long_paths(std::move(open_paths), run.minimum_print_path);

    // This gives the first-wall centre-lines; base_closed stays as it is, since the material
    // region is measured from it later.
    chain.perimeter_base = apply_nozzle_path_offset(base_closed, run.nozzle_path_mode, run.nozzle_width_mm);
    on_sources(chain.perimeter_base);
    const WallExpansionSettings expansion{run.wall_count, run.wall_direction, run.wall_step, run.bead_width, run.memory};
    ExpandedWalls expanded = expand_wall_paths(chain.perimeter_base, expansion, cache);
    // Added rather than assigned, so the count goes on from whatever the outcome already holds.
    outcome.rejected_offsets += expanded.rejected;
    Contours perimeter_paths = offset::sanitize_closed_contours(expanded.paths, run.min_area);

    if (run.clip_bounds) {
        // Offsetting can carry walls past the bed edge even though the contours were clipped, so
        // the finished walls are clipped as well.
        auto [clipped, stats] = workspace_clip::clip_closed_paths(perimeter_paths, *run.clip_bounds);
        outcome.clip_walls.merge(stats);
        perimeter_paths = std::move(clipped);
        if (detail::regularise_clipped_walls(run.nozzle_path_mode, stats.clipped_paths)) {
            // 2.5 % of the wider of nozzle and bead, held between 0.5 and 2 mm: a 50 mm bead gives
            // 1.25, a 10 mm bead 0.5 and a 100 mm bead 2.
            const double min_segment =
                pynum::py_max(0.5, pynum::py_min(2.0, 0.025 * pynum::py_max(run.nozzle_width_mm, run.bead_width)));
            perimeter_paths = offset::regularize_closed_contours(
                offset::sanitize_closed_contours(perimeter_paths, run.min_area), min_segment,
                run.contour_cleanup_tolerance, run.min_area);
            // Regularising moves points and may push them over the edge again. Only the paths of
            // this repeated clip are used; its statistics are left out so that the same walls are
            // not counted twice.
            perimeter_paths = workspace_clip::clip_closed_paths(perimeter_paths, *run.clip_bounds).first;
        }
    }
    // The repair follows the last clip so that it sees the rings in their final extent.
    offset::FinalizedToolpaths finalized = offset::finalize_closed_toolpaths(perimeter_paths, run.min_area);
    outcome.repaired_now = finalized.repaired_count;
    outcome.topology = finalized.report;
    // Dropping segments shortens a ring, so the length filter comes after it.
    chain.perimeter_paths = keep_long_paths(
        detail::drop_short_ring_segments(std::move(finalized.rings), detail::shortest_wall_segment(run.min_segment_length_mm),
                                         run.contour_cleanup_tolerance, run.min_area),
        run.minimum_print_path);
    chain.base_closed = std::move(base_closed);
    chain.open_paths = std::move(open_paths);
    return chain;
}

// Narrow-region beads, wall classification, coverage, residual hatch and the layer's records.
void complete_layer(const RunValues& run, WallChain& chain, std::int64_t layer_index, bool flat_pass,
                    LayerOutcome& outcome) {
    // The narrow-region plan and the coverage check both measure against this region.
    const geos_wrap::Geom target_region = wall_coverage::material_region(chain.base_closed);
    // The plan is made whether or not its beads are wanted; thin_fill decides below if it has any
    // effect.
    const narrow_region::NarrowRegionPlan plan = narrow_region::plan_narrow_region_centerlines_from_region(
        target_region.get(), {.nominal_bead_width_mm = run.bead_width,
                              .minimum_bead_width_mm = run.minimum_bead_width,
                              .maximum_bead_width_mm = run.maximum_bead_width,
                              .minimum_path_length_mm = run.minimum_print_path});
    // The flat pass uses the narrow beads even when the setting turns them off.
    const bool thin_fill = flat_pass || run.thin_internal_fill_enabled;
    Contours medial_paths;
    std::vector<std::vector<double>> medial_profiles;
    // Borrowed pointers into plan, which must therefore outlive every use of this list.
    std::vector<const GEOSGeometry*> excluded;
    if (thin_fill) {
        medial_paths = plan.paths;
        medial_profiles = plan.width_profiles_mm;
        // Walls give way in both kinds of region: a replacement region gets a medial bead, an
        // omitted one gets no wall at all.
        for (const auto& region : plan.replacement_regions) excluded.push_back(region.get());
        for (const auto& region : plan.omitted_regions) excluded.push_back(region.get());
    }
    Contours perimeter_paths = std::move(chain.perimeter_paths);
    if (!excluded.empty()) {
        // This must come before the walls are classified and counted, because the flags and width
        // profiles below go by position in the reduced list.
        narrow_region::RemovedPaths kept = narrow_region::remove_paths_inside_replacement_regions(perimeter_paths, excluded);
        perimeter_paths = std::move(kept.kept);
        outcome.removed_boundary_paths = kept.removed;
    }
    outcome.medial_paths = static_cast<int>(medial_paths.size());
    // Without the narrow beads these counts stay 0, so the statistics do not list regions on which
    // the plan had no effect.
    if (thin_fill) {
        outcome.narrow_skipped = plan.skipped_below_minimum;
        outcome.narrow_branched = plan.branched_paths;
        outcome.narrow_junctions = plan.junctions;
    }
    for (const auto& profile : medial_profiles) {
        outcome.narrow_widths.insert(outcome.narrow_widths.end(), profile.begin(), profile.end());
    }

    // One flag per remaining wall, judged against the first-wall centre-lines; a set flag marks a
    // wall whose flow is tapered when its moves are made.
    const std::vector<bool> taper_flags =
        classify_additional_wall_paths(perimeter_paths, chain.perimeter_base, run.wall_step);
    outcome.tapered_paths = static_cast<int>(std::count(taper_flags.begin(), taper_flags.end(), true));
    outcome.base_count = chain.base_closed.size();
    outcome.perimeter_count = perimeter_paths.size();

    // Walls first, then medial beads. The coverage check and the hatch both take this list as what
    // is already printed.
    Contours all_wall_paths = perimeter_paths;
    all_wall_paths.insert(all_wall_paths.end(), medial_paths.begin(), medial_paths.end());
    // A default entry for each wall followed by the beads' profiles, so entry i describes path i
    // of all_wall_paths. Changing the order of one list means changing the other.
    wall_coverage::WidthProfiles all_wall_profiles(perimeter_paths.size());
    for (const auto& profile : medial_profiles) all_wall_profiles.emplace_back(profile);

    try {
        // Coverage is only a report, so a GEOS failure here does not stop the layer: the result
        // stays empty and absorb records the layer as unchecked. Other exceptions pass on.
        outcome.coverage = wall_coverage::analyze_wall_coverage_from_region(target_region.get(), all_wall_paths,
                                                                            run.bead_width, all_wall_profiles);
    } catch (const geos_wrap::GeosError&) {
        outcome.coverage.reset();
    }

    Contours surface_paths;
    if (run.surface_mode == "solid") {
        // Omitted regions are kept out of the hatch, or it would fill the spots the plan decided
        // to leave. Replacement regions need no entry, as their beads are among the wall paths.
        std::vector<const GEOSGeometry*> omitted;
        if (thin_fill) {
            for (const auto& region : plan.omitted_regions) omitted.push_back(region.get());
        }
        surface_fill::ResidualSurfaceResult fill = surface_fill::generate_residual_surface_paths(
            chain.base_closed, all_wall_paths, run.bead_width, flat_pass ? 0 : layer_index,
            {.minimum_path_length_mm = run.minimum_print_path,
             .excluded_regions = omitted,
             .wall_width_profiles_mm = all_wall_profiles});
        // Copied, not moved, because the whole result goes into the outcome two lines on and is
        // read again for the statistics.
        surface_paths = fill.paths;
        outcome.infill_paths = static_cast<int>(surface_paths.size());
        outcome.fill = std::move(fill);
    }
    outcome.open_surface_paths = static_cast<int>(chain.open_paths.size());

    std::vector<MeshPathRecord>& records = outcome.records;
    // The shorter length bounds the loop, so lists of unequal size cannot be read past their end.
    const std::size_t walls = std::min(perimeter_paths.size(), taper_flags.size());
    for (std::size_t i = 0; i < walls; ++i) records.emplace_back(perimeter_paths[i], taper_flags[i], std::nullopt);
    // Three lists run side by side here, so the shortest one sets the number of beads.
    const std::size_t beads = std::min({medial_paths.size(), medial_profiles.size(), plan.taper_flags.size()});
    for (std::size_t i = 0; i < beads; ++i) {
        records.emplace_back(medial_paths[i], static_cast<bool>(plan.taper_flags[i]), medial_profiles[i]);
    }
    // Hatch lines have neither taper nor profile and print at the nominal bead width.
    for (Contour& path : surface_paths) records.emplace_back(std::move(path), false, std::nullopt);
    if (run.surface_mode == "surface") {
        for (const Contour& path : chain.open_paths) records.emplace_back(path, false, std::nullopt);
    }
    if (flat_pass) {
        // Replaces the length filters that run_wall_chain skips in the flat pass and covers every
        // kind of record at once.
        std::erase_if(records, [&](const MeshPathRecord& r) { return path_length(std::get<0>(r)) < run.minimum_print_path; });
    }
}

// The further walls as the settings ask for them.
work_estimate::WallWork wall_work(const LegacyBuildSettings& s) {
    // The overlap is held to 0 to 30 %: a 50 mm bead at 10 % steps 45 mm, and 80 % counts as 30 %,
    // a step of 35 mm. The work estimate and the real walls both come through here, so they use
    // the same step.
    const double overlap = pynum::py_max(0.0, pynum::py_min(30.0, s.wall_overlap_percent));
    return {.wall_count = std::max(1, s.wall_count),
            .outside = s.wall_direction == "outside",
            .wall_step = s.bead_width * (1.0 - overlap / 100.0)};
}

// One height band after the Z clip. layer_low and layer_high are the clipped limits, and removed
// marks a band of which nothing is left.
struct BandPlan {
    double layer_low = 0.0;
    double layer_high = 0.0;
    bool removed = false;
};

// ======================================================================================
// The run
// ======================================================================================

class Builder {
public:
    // Keeps references to specs and settings, so the caller's objects must outlive the run. The
    // largest possible item count goes to worker_count, so the number of items does not limit the
    // threads; a threads value of zero or less is passed as 0.
    Builder(const std::vector<mesh_spec::MeshSpec>& specs, const LegacyBuildSettings& settings,
            const cancel::ProgressCallback& progress_callback, const cancel::CancelFlag* cancel_event, int threads)
        : specs_(specs), settings_(settings), progress_(progress_callback), cancel_(cancel_event),
          threads_(static_cast<int>(parallel::worker_count(std::numeric_limits<std::size_t>::max(),
                                                           threads > 0 ? static_cast<unsigned>(threads) : 0))),
          memory_(settings.memory_limit_mb) {
        // Worker code reaches the memory guard through run_, so the pointer must be set before any
        // stage starts.
        run_.memory = &memory_;
    }

    // Meant for one run per Builder: the totals are not reset and finish moves the moves out. The
    // order matters, since the extent and work checks come before the allocations and sections
    // they are there to prevent.
    std::pair<Toolpath, Json> build() {
        stage_started_ = now_seconds();
        normalise_frame();
        report(3, "Чтение 3D-моделей");
        load_meshes();
        prepare_geometry();
        estimate_work();
        index_faces();
        set_up_sections();
        layer_pass();
        // A model without height may give the bands nothing to cut, so its outline is laid as a
        // single layer. The test on moves_ keeps it from being printed twice if the layer pass did
        // produce paths.
        if (moves_.empty() && run_.model_height <= 1e-6) flat_model_pass();
        return finish();
    }

private:
    // ---- services ----
    void report(double value, const std::string& label) {
        if (progress_) progress_(static_cast<int>(pynum::trunc_int(value)), label);
    }
    void check_cancel() const { cancel::check(cancel_); }
    // The process as a whole is held to the request's memory limit, checked between layers and
    // within each layer between its stages and walls, so a run ends with a clear error instead of
    // the allocator's. The limit is clamped as the compact store clamps its budget.
    long long memory_limit_mb() const { return memory_.limit_mb(); }
    void check_memory() const { memory_.check(); }
    // An allocation sized from the geometry is refused before it is made when it alone would
    // pass the memory limit.
    void check_allocation(double bytes, const char* what) const {
        // The negated comparison also refuses a size that came out as NaN.
        const double mb = bytes / 1048576.0;
        if (!(mb <= static_cast<double>(memory_limit_mb()))) {
            throw errors::RuntimeError(std::string("Нарезке не хватит памяти: ") + what + " требует около " +
                                       pynum::format_fixed(mb, 0) + " МБ при пределе memory_limit_mb = " +
                                       pynum::str(memory_limit_mb()) + " МБ.");
        }
    }
    // Returns the present time, so the caller can store it as the start of the next stage and the
    // stage times join without gaps.
    double mark_stage(const char* name, double started) {
        stage_times_[name] = pynum::round_to(now_seconds() - started, 6);
        return now_seconds();
    }
    std::vector<Point2> island_order_for_z(double z_value) const {
        return mesh_slicer::island_order_for_z(run_.island_levels, z_value);
    }

    // ---- frame ----
    void normalise_frame() {
        const LegacyBuildSettings& s = settings_;
        run_.bead_width = s.bead_width;
        run_.flow_multiplier = s.flow_multiplier;
        run_.print_feedrate = s.print_feedrate;
        run_.travel_feedrate = s.travel_feedrate.value_or(s.print_feedrate);
        // With a 50 mm bead an unset minimum becomes 25, and a minimum of 80 is cut to 50.
        run_.minimum_bead_width =
            pynum::py_max(0.001, pynum::py_min(s.bead_width, s.minimum_bead_width.value_or(s.bead_width * 0.5)));
        // A maximum below the minimum is raised to it: with a minimum of 25, a setting of 10
        // becomes 25.
        run_.maximum_bead_width = pynum::py_max(run_.minimum_bead_width, s.maximum_bead_width.value_or(s.bead_width));
        run_.thin_internal_fill_enabled = s.thin_internal_fill_enabled;
        namespace direction = job_keys::direction;
        run_.path_direction_mode = normalise_word(s.path_direction_mode, direction::OPTIMIZED,
                                                  {direction::ALTERNATING, direction::UNIFIED, direction::OPTIMIZED});
        run_.minimum_seam_spacing_mm = pynum::py_max(0.0, s.minimum_seam_spacing_mm);
        const std::vector<Point2> island_centers = island_sequence::normalise_island_order(s.island_sequence_order);
        std::optional<double> island_height;
        if (s.island_sequence_height) island_height = pynum::py_max(0.0, *s.island_sequence_height);
        run_.island_levels = island_sequence::normalise_island_levels(s.island_sequence_levels);
        // A single anchor order with a height counts as one level, but only where no level list
        // was given. Without a height the order has no effect.
        if (run_.island_levels.empty() && !island_centers.empty() && island_height) {
            run_.island_levels.push_back({*island_height, island_centers});
        }
    }

    // ---- mesh preparation ----
    void load_meshes() {
        const std::size_t n = specs_.size();
        for (std::size_t i = 0; i < n; ++i) {
            const mesh_spec::MeshSpec& spec = specs_[i];
            check_cancel();
            // Reading covers 3 to 15 %: with four models the reports are 3, 6, 9 and 12.
            report(3 + pynum::trunc_int(12.0 * static_cast<double>(i) / static_cast<double>(std::max<std::size_t>(1, n))),
                   "Чтение модели: " + std::filesystem::path(spec.path).filename().string());
            Mesh mesh = load_mesh(spec.path);
            // A face without its corner would leave a hole that only shows as missing contours.
            if (!mesh.bad_reference.empty()) {
                throw errors::RuntimeError(
                    obj_bad_reference_refusal(std::filesystem::path(spec.path).filename().string(), mesh.bad_reference));
            }
            source_faces_ += static_cast<std::int64_t>(mesh.faces.size());
            dropped_faces_ += mesh.dropped_faces;
            // The number of vertices already in the table, so it has to be taken before this
            // model's are added.
            const int face_offset = static_cast<int>(vertices_.size());
            std::vector<Vec3> placed = transform_vertices(mesh.vertices, spec);
            // A model without vertices gets a default box, which keeps model_bounds_ aligned with
            // specs_.
            model_bounds_.push_back(placed.empty() ? MeshBounds{} : bounds(placed));
            if (vertices_.empty() && faces_.empty()) {
                // The first model's tables are taken as they are: its faces need no offset.
                vertices_ = std::move(placed);
                faces_ = std::move(mesh.faces);
                continue;
            }
            vertices_.insert(vertices_.end(), placed.begin(), placed.end());
            faces_.reserve(faces_.size() + mesh.faces.size());
            // Indices count from the start of the merged table: after a model of 8 vertices, face
            // {0, 1, 2} of the next becomes {8, 9, 10}.
            for (const Face& f : mesh.faces) faces_.push_back({f[0] + face_offset, f[1] + face_offset, f[2] + face_offset});
        }
        stage_started_ = mark_stage("load_meshes", stage_started_);
        report(16, "Подготовка геометрии");
        // Tested after the last file, so an empty model among others is accepted and only a run
        // with nothing to slice is refused.
        if (vertices_.empty() || faces_.empty()) throw errors::RuntimeError(NO_FACES_MESSAGE);
        bounds_ = bounds(vertices_);
        run_.zmin = bounds_[2];
        run_.zmax = bounds_[5];
        run_.layer_height = pynum::py_max(0.001, settings_.layer_height);
        // Needs zmin, zmax and layer_height from the lines above, and stands before the bands and
        // face lists whose size it limits.
        check_extent();
        check_memory();

        if (settings_.clip_z_bounds) {
            run_.has_clip_z = true;
            run_.clip_z_min = (*settings_.clip_z_bounds)[0];
            run_.clip_z_max = (*settings_.clip_z_bounds)[1];
            // Limits given in reverse order are swapped rather than refused.
            if (run_.clip_z_max < run_.clip_z_min) std::swap(run_.clip_z_min, run_.clip_z_max);
            const double printable_min = pynum::py_max(run_.zmin, run_.clip_z_min);
            const double printable_max = pynum::py_min(run_.zmax, run_.clip_z_max);
            bool outside = false;
            if (run_.zmax > run_.zmin + 1e-9) {
                // A model that merely touches the range, with no more than 1e-9 mm inside it, has
                // nothing to print. A model from 0 to 50 against a range of 50 to 100 is refused.
                outside = printable_max <= printable_min + 1e-9;
            } else {
                // A flat model is sliced through the flat-model pass when its height lies in the
                // range, with room for its layer above it.
                outside = run_.zmin < run_.clip_z_min - 1e-9 || run_.zmin >= run_.clip_z_max - 1e-9;
            }
            if (outside) {
                throw errors::RuntimeError(
                    "3D-модель полностью находится за пределами рабочей области по Z: модель " +
                    pynum::format_fixed(run_.zmin, 3) + "…" + pynum::format_fixed(run_.zmax, 3) + " мм, поле " +
                    pynum::format_fixed(run_.clip_z_min, 3) + "…" + pynum::format_fixed(run_.clip_z_max, 3) + " мм.");
            }
        }
    }

    void check_extent() const {
        detail::check_slicing_extent(bounds_, {.layer_height = run_.layer_height,
                                               .first_layer_height = settings_.first_layer_height,
                                               .adaptive_layer_enabled = settings_.adaptive_layer_enabled,
                                               .adaptive_min_layer_height = settings_.adaptive_min_layer_height,
                                               .workspace_z_mm = settings_.workspace_z_mm,
                                               .clip_z = settings_.clip_z_bounds.has_value(),
                                               .earlier_layer_slots = settings_.earlier_layer_slots});
        // A rough need of 64 bytes per layer and 32 per face. A million faces in 151 layers come
        // to about 31 MB, which is then held against the memory limit.
        const double layers = std::ceil((run_.zmax - run_.zmin) / run_.layer_height) + 1.0;
        check_allocation(layers * 64.0 + static_cast<double>(faces_.size()) * 32.0, "разбиение модели на слои");
    }

    void prepare_geometry() {
        const double zmin = run_.zmin, zmax = run_.zmax;
        // A flat model has no height to plan, so it takes the fixed intervals even with adaptive
        // layers on.
        if (settings_.adaptive_layer_enabled && zmax > zmin + 1e-9) {
            report(18, "Расчёт адаптивных высот");
            layer_topology::MeshLayerOptions options;
            options.layer_height_mm = run_.layer_height;
            options.bead_width_mm = settings_.bead_width;
            options.minimum_layer_height_mm = settings_.adaptive_min_layer_height;
            options.minimum_overlap_mm = settings_.adaptive_min_overlap;
            options.maximum_height_step_mm = settings_.adaptive_height_step;
            options.repair_mesh = settings_.repair_mesh;
            options.cancel_event = cancel_;
            const layer_topology::LayerTopologyReport analysis =
                layer_topology::analyze_mesh_layers(vertices_, faces_, options);
            for (const auto& event : analysis.critical_events()) {
                // Only this kind of event stops the run; other critical events of the report do
                // not.
                if (event.kind == "critical_overhang") throw errors::RuntimeError(CRITICAL_OVERHANG_MESSAGE);
            }
            intervals_ = adaptive_layer::build_adaptive_layer_intervals(
                zmin, zmax, run_.layer_height, detail::adaptive_recommendations_from_report(analysis, run_.layer_height));
            // Applied after the adaptive heights are settled, so the operator's first layer wins
            // over the recommendation for it.
            intervals_ = detail::apply_first_layer_override(intervals_, zmin, zmax, run_.layer_height,
                                                    settings_.first_layer_height);
        } else {
            intervals_ = detail::fixed_layer_intervals(zmin, zmax, run_.layer_height, settings_.first_layer_height);
        }
        if (settings_.layers) {
            // At least one band is kept, so a setting of 0 or less acts as 1.
            const std::size_t keep = static_cast<std::size_t>(std::max(1, *settings_.layers));
            // Cutting here, before the work estimate and the face index, means that bands which
            // are not made cost neither time nor memory.
            if (intervals_.size() > keep) intervals_.resize(keep);
        }
        stage_started_ = mark_stage("prepare_geometry", stage_started_);
        report(22, "Индексация граней по слоям");
        check_cancel();
    }

    // The sections and walls of the planned bands are judged before any is made; layers too big
    // to be made side by side within the memory limit get fewer threads.
    void estimate_work() {
        // Counted in chunks of faces side by side; the counts are whole numbers, so their sum is
        // the same in any order.
        const std::size_t vertex_count = vertices_.size();
        // Rounded up so that the last partial chunk counts: 40000 faces make chunks of 16384,
        // 16384 and 7232.
        const std::size_t chunks = (faces_.size() + kFaceChunk - 1) / kFaceChunk;
        std::vector<double> chunk_cuts(chunks, 0.0);
        parallel::for_each_index(chunks, [&](std::size_t c) {
            // A counter for each chunk and a result slot for each chunk, so the threads share
            // nothing they write to.
            work_estimate::SectionCutCounter counter(intervals_);
            const std::size_t end = std::min(faces_.size(), (c + 1) * kFaceChunk);
            for (std::size_t fi = c * kFaceChunk; fi < end; ++fi) {
                const Face& f = faces_[fi];
                // A face that points outside the vertex table is skipped, as index_faces does;
                // reading its heights would leave the array.
                if (std::any_of(f.begin(), f.end(),
                                [&](int i) { return i < 0 || static_cast<std::size_t>(i) >= vertex_count; })) {
                    continue;
                }
                const double za = vertices_[f[0]].z, zb = vertices_[f[1]].z, zc = vertices_[f[2]].z;
                counter.add_face(std::min({za, zb, zc}), std::max({za, zb, zc}));
            }
            chunk_cuts[c] = counter.cuts();
        });
        double cuts = 0.0;
        for (double n : chunk_cuts) cuts += n;
        const double layers = static_cast<double>(intervals_.size());
        work_estimate::check_section_work(cuts, static_cast<double>(faces_.size()), layers);
        // Built from the raw settings because set_up_sections, which fills run_, has not run yet.
        const work_estimate::WallWork walls = wall_work(settings_);
        const double width = bounds_[3] - bounds_[0], depth = bounds_[4] - bounds_[1];
        const double rings = work_estimate::wall_rings_per_layer_mm(width, depth, walls);
        work_estimate::check_wall_work(rings * layers, layers, walls, 2.0 * (width + depth));
        // The estimate is for an average layer. The lower bound of 1 avoids a division by zero
        // when there are no bands.
        const double layer_bytes = work_estimate::layer_bytes_estimate(cuts / std::max(1.0, layers), rings);
        work_estimate::check_layer_memory(layer_bytes, memory_limit_mb());
        // Limits the layer scheduler alone; the parallel loops over faces do not use it.
        layer_threads_ = static_cast<int>(work_estimate::threads_within_memory(
            static_cast<unsigned>(threads_), layer_bytes, static_cast<double>(memory_limit_mb())));
    }

    // Every face is listed in each band whose range, widened by 1e-9 mm, meets the face's heights.
    void index_faces() {
        // Works in two passes over the faces: the first finds each face's band range and counts,
        // the running sums turn the counts into positions, and the second writes the face numbers.
        // The faces of band li then stand in face_lists_ from face_offsets_[li] up to
        // face_offsets_[li + 1].
        const std::size_t layer_count = intervals_.size();
        std::vector<double> lows(layer_count), highs(layer_count);
        for (std::size_t i = 0; i < layer_count; ++i) {
            // Separate arrays for the binary searches below, which need both to be in ascending
            // order, so intervals_ must run from bottom to top.
            lows[i] = intervals_[i].first;
            highs[i] = intervals_[i].second;
        }
        const std::size_t vertex_count = vertices_.size();
        const std::size_t face_count = faces_.size();
        // The range {0, -1} is empty, so a face skipped in the first pass adds nothing in the
        // second.
        std::vector<std::pair<std::int32_t, std::int32_t>> ranges(face_count, {0, -1});
        // One entry more than there are bands, so the end of the last band can be read like that
        // of any other.
        face_offsets_.assign(layer_count + 1, 0);
        // Chunks of faces side by side, each counting its faces per layer; in each layer a chunk's
        // faces follow the earlier chunks' ones, so every layer lists its faces in file order.
        const std::size_t chunks =
            std::max<std::size_t>(1, std::min((face_count + kFaceChunk - 1) / kFaceChunk,
                                              kChunkLayerCounts / std::max<std::size_t>(1, layer_count)));
        // Rounded up so that the chunks cover every face: 10 faces in 4 chunks go 3, 3, 3 and 1.
        // Both passes must split the faces in the same way, or the positions would not fit.
        const std::size_t per_chunk = (face_count + chunks - 1) / chunks;
        std::vector<std::uint32_t> counts(chunks * layer_count, 0);
        parallel::for_each_index(chunks, [&](std::size_t c) {
            // Each chunk counts into a row of its own, which spares the threads a lock.
            std::uint32_t* counted = counts.data() + c * layer_count;
            const std::size_t end = std::min(face_count, (c + 1) * per_chunk);
            for (std::size_t fi = c * per_chunk; fi < end; ++fi) {
                if (fi % 10000 == 0) check_cancel();
                const Face& f = faces_[fi];
                bool valid = true;
                for (int index : f) {
                    if (index < 0 || static_cast<std::size_t>(index) >= vertex_count) valid = false;
                }
                if (!valid || layer_count == 0) continue;
                const double za = vertices_[f[0]].z, zb = vertices_[f[1]].z, zc = vertices_[f[2]].z;
                const double fmin = std::min({za, zb, zc});
                const double fmax = std::max({za, zb, zc});
                // First band whose top reaches the face's lowest point. Bands 0-20, 20-40 and
                // 40-60 with a face from 20 to 35 give band 0, because a touch counts.
                const std::int64_t first = std::lower_bound(highs.begin(), highs.end(), fmin - 1e-9) - highs.begin();
                // Last band whose bottom is not above the face's highest point. In the same
                // example that is band 1, so the face is listed in bands 0 and 1.
                const std::int64_t last = std::min<std::int64_t>(
                    static_cast<std::int64_t>(layer_count) - 1,
                    (std::upper_bound(lows.begin(), lows.end(), fmax + 1e-9) - lows.begin()) - 1);
                // The face lies wholly outside the bands, for example above the ones that the
                // layer limit kept.
                if (last < first) continue;
                ranges[fi] = {static_cast<std::int32_t>(first), static_cast<std::int32_t>(last)};
                for (std::int64_t li = first; li <= last; ++li) ++counted[li];
            }
        });
        // Each chunk's count becomes the number of earlier chunks' faces in the layer.
        for (std::size_t li = 0; li < layer_count; ++li) {
            std::size_t in_layer = 0;
            for (std::size_t c = 0; c < chunks; ++c) {
                const std::uint32_t n = counts[c * layer_count + li];
                // Chunks with 3, 5 and 2 faces in a layer get the starts 0, 3 and 8, and in_layer
                // ends at 10.
                counts[c * layer_count + li] = static_cast<std::uint32_t>(in_layer);
                in_layer += n;
            }
            face_offsets_[li + 1] = face_offsets_[li] + in_layer;
        }
        // The number of entries is known exactly here, and a tall face counts once for each band
        // it crosses, so this can far exceed the number of faces.
        check_allocation(static_cast<double>(face_offsets_.back()) * sizeof(int), "индекс граней по слоям");
        face_lists_.resize(face_offsets_.back());
        parallel::for_each_index(chunks, [&](std::size_t c) {
            std::uint32_t* before = counts.data() + c * layer_count;
            const std::size_t end = std::min(face_count, (c + 1) * per_chunk);
            for (std::size_t fi = c * per_chunk; fi < end; ++fi) {
                for (std::int32_t li = ranges[fi].first; li <= ranges[fi].second; ++li) {
                    // The chunk's start moves on by one with each face written. The chunks'
                    // stretches within a layer do not overlap, so the threads write to different
                    // elements.
                    face_lists_[face_offsets_[li] + before[li]++] = static_cast<int>(fi);
                }
            }
        });
        stage_started_ = mark_stage("index_faces", stage_started_);
    }

    // A view into face_lists_, usable from worker threads because index_faces is the last to
    // change that table.
    std::span<const int> layer_faces(std::size_t li) const {
        return {face_lists_.data() + face_offsets_[li], face_offsets_[li + 1] - face_offsets_[li]};
    }

    // ---- sections ----
    void set_up_sections() {
        report(28, "Построение сечений");
        const LegacyBuildSettings& s = settings_;
        run_.wall_count = std::max(1, s.wall_count);
        wall_distribution_stats_ = detail::new_wall_distribution_stats(run_.wall_count);
        run_.wall_direction = wall_work(s).outside ? "outside" : "inside";
        // Unlike wall_direction, which is compared as given, this word is trimmed and lower-cased
        // first.
        run_.nozzle_path_mode = normalise_word(s.nozzle_path_mode, "on_contour", {"inside", "outside", "on_contour"});
        run_.nozzle_width_mm = pynum::py_max(0.0, s.nozzle_width_mm);
        run_.min_segment_length_mm = pynum::py_max(0.0, pynum::py_min(2.0, s.min_segment_length_mm));
        // Half a percent of the wider of bead and nozzle, held between 0.01 and 0.25 mm: 20 mm
        // gives 0.1, 50 mm gives 0.25, and anything wider stays there.
        run_.contour_cleanup_tolerance =
            pynum::py_max(0.01, pynum::py_min(0.25, 0.005 * pynum::py_max(run_.bead_width, run_.nozzle_width_mm)));
        run_.wall_overlap_percent = pynum::py_max(0.0, pynum::py_min(30.0, s.wall_overlap_percent));
        run_.wall_step = wall_work(s).wall_step;
        run_.surface_mode = normalise_word(s.surface_mode, "perimeters", {"perimeters", "surface", "solid"});
        run_.repair_mesh = s.repair_mesh;
        // Grows with the square of the bead: 50 mm gives 0.0025 mm². The floor of 1e-06 takes over
        // below a bead of 1 mm.
        run_.min_area = pynum::py_max(1e-06, run_.bead_width * run_.bead_width * 1e-06);
        run_.clip_bounds = s.clip_bounds;

        topology_repair_totals_ = detail::new_topology_repair_totals();
        path_planning_totals_ = detail::new_path_planning_totals(run_.path_direction_mode);
        wall_coverage_totals_ = detail::new_wall_coverage_totals();
        surface_fill_totals_ = detail::new_surface_fill_totals();
        clipping_totals_ = Json::object();
        // The counts start at 0 because the later additions read the old value as an integer
        // before they write the sum.
        clipping_totals_["input_paths"] = 0;
        clipping_totals_["output_paths"] = 0;
        clipping_totals_["clipped_paths"] = 0;
        clipping_totals_["removed_paths"] = 0;
        // Tells whether the model reaches past the Z limits at all, independent of how many whole
        // bands fall away.
        clipping_totals_["z_clipped"] = run_.has_clip_z && (run_.zmin < run_.clip_z_min - 1e-9 ||
                                                            run_.zmax > run_.clip_z_max + 1e-9);
        clipping_totals_["z_removed_layers"] = 0;
        clipping_totals_["z_limit_min"] = run_.has_clip_z ? Json(run_.clip_z_min) : Json(nullptr);
        clipping_totals_["z_limit_max"] = run_.has_clip_z ? Json(run_.clip_z_max) : Json(nullptr);
        reconstruction_totals_ = Json::object();
        // The same keys that add_section_figures adds to; a renamed one has to change in both
        // places.
        for (const char* key : {"raw_segments", "unique_segments", "polygonized_contours", "fallback_layers",
                                "vertex_plane_retries", "artifact_loops_avoided", "incomplete_layers_repaired"}) {
            reconstruction_totals_[key] = 0;
        }
        // Two percent of the connect tolerance, held between 0.01 and 0.05 mm: 1.0 gives 0.02 and
        // 5.0 gives 0.05.
        run_.section_snap_tolerance = pynum::py_min(pynum::py_max(s.connect_tolerance * 0.02, 0.01), 0.05);
        // If one section holds for the whole height, it is kept and compute_layer reuses it
        // instead of cutting the mesh. The call comes after the tolerances and the surface mode
        // because it reads them from run_.
        constant_extrusion_base_ = detect_constant_extrusion_section(
            vertices_, faces_,
            {.repair_mesh = run_.repair_mesh,
             .surface_mode = run_.surface_mode,
             .snap_tolerance = run_.section_snap_tolerance,
             .cleanup_tolerance = run_.contour_cleanup_tolerance});
        run_.model_height = pynum::py_max(0.0, run_.zmax - run_.zmin);
        // Five percent of the bead, held between 1 and 5 mm: a 50 mm bead gives 2.5 mm and a 10 mm
        // bead gives 1 mm.
        run_.minimum_print_path = pynum::py_max(1.0, pynum::py_min(5.0, 0.05 * run_.bead_width));
    }

    LayerOutcome compute_layer(std::int64_t li, const BandPlan& band, WallOffsetCache& cache,
                               const std::function<void(const Contours&)>& on_sources) const {
        // Runs on worker threads. It is const and takes its mutable objects as arguments, so
        // layers can be computed at the same time and in any order.
        LayerOutcome outcome;
        // A removed band needs no section, yet it still returns an outcome, so the serial pass
        // finds one for every index.
        if (band.removed) {
            outcome.removed = true;
            return outcome;
        }
        check_memory();
        // The planes come from the clipped band, so the mesh is not cut at a height that the Z
        // limits exclude.
        const std::vector<double> planes = detail::candidate_section_planes(band.layer_low, band.layer_high);
        outcome.out_z = pynum::py_max(0.0, band.layer_high);
        // The flow follows the clipped height: a band from 40 to 60 under an upper limit of 50
        // prints as a 10 mm layer at z 50.
        outcome.effective_layer_height = pynum::py_max(0.0, band.layer_high - band.layer_low);
        Contours base_closed;
        Contours open_paths;
        if (!constant_extrusion_base_) {
            const std::span<const int> faces = layer_faces(static_cast<std::size_t>(li));
            // Cuts the mesh only at the planes that are asked for. It refers to local variables
            // and must not be kept beyond this call.
            const SegmentProvider provider = [&](double plane_z) {
                return slice_mesh_face_indices(vertices_, faces_, faces, plane_z);
            };
            SectionPaths section = select_stable_section_paths(
                provider, planes, {run_.repair_mesh, run_.surface_mode, run_.section_snap_tolerance});
            const Json& info = section.info;
            // Filled by position, so the order here must match the field order of SectionFigures.
            outcome.section = {info_int(info, "raw_segments"),
                               info_int(info, "unique_segments"),
                               info_int(info, "polygonized_contours"),
                               info_flag(info, "fallback_used"),
                               info_flag(info, "section_vertex_plane_retry"),
                               info_int(info, "section_artifact_loops_avoided"),
                               info_flag(info, "incomplete_polygonization_repaired")};
            base_closed = std::move(section.closed);
            open_paths = std::move(section.open);
        } else {
            // Copied, because the wall chain consumes its input and other layers need the same
            // contours, perhaps at this moment.
            base_closed = *constant_extrusion_base_;
            outcome.section.polygonized_contours = static_cast<std::int64_t>(base_closed.size());
        }
        check_memory();
        // The memory checks before and after the chain end a run between stages when the limit is
        // passed; the wall expansion gets the guard as well.
        WallChain chain =
            run_wall_chain(run_, std::move(base_closed), std::move(open_paths), false, cache, outcome, on_sources);
        check_memory();
        complete_layer(run_, chain, li, false, outcome);
        return outcome;
    }

    void layer_pass() {
        const std::size_t layer_count = intervals_.size();
        // The Z limits decide, before any section, which bands are left and where the pass ends.
        std::vector<BandPlan> bands;
        for (std::size_t li = 0; li < layer_count; ++li) {
            const auto [nominal_low, nominal_high] = intervals_[li];
            BandPlan band;
            band.layer_low = pynum::py_max(nominal_low, run_.clip_z_min);
            // The model's top also bounds the band: with layers of 20 on a 50 mm model, a band
            // from 40 to 60 ends at 50.
            band.layer_high = pynum::py_min(pynum::py_min(run_.zmax, nominal_high), run_.clip_z_max);
            band.removed = band.layer_high <= band.layer_low + 1e-9;
            bands.push_back(band);
            // This band starts at or above the upper Z limit, and so do those that follow. It
            // stays in the list and is counted as removed once; the later ones are neither planned
            // nor counted. Bands removed below the lower limit do not end the loop.
            if (band.removed && nominal_low >= run_.clip_z_max - 1e-9) break;
        }
        // The callback reads bands by reference, so the list must be complete before this point.
        // As the scheduler is declared later, it is destroyed before the list.
        detail::LayerScheduler<LayerOutcome> scheduler(
            bands.size(), layer_threads_, run_.wall_count > 1, cancel_, wall_cache_,
            [&](std::int64_t li, WallOffsetCache& cache, const std::function<void(const Contours&)>& on_sources) {
                return compute_layer(li, bands[static_cast<std::size_t>(li)], cache, on_sources);
            });
        for (std::size_t li = 0; li < bands.size(); ++li) {
            check_cancel();
            check_memory();
            // Covers 28 to 86 % of the run, measured against all planned bands, so a pass cut
            // short by the Z limit ends at a lower figure.
            report(28 + pynum::trunc_int(58.0 * static_cast<double>(li + 1) /
                                         static_cast<double>(std::max<std::size_t>(1, layer_count))),
                   "Сечение слоя " + pynum::str(static_cast<std::int64_t>(li + 1)) + " из " +
                       pynum::str(static_cast<std::int64_t>(layer_count)));
            // Outcomes are taken by rising index, whichever layer was ready first. The plan, the
            // running volume and the totals below depend on that order.
            LayerOutcome outcome = scheduler.take(static_cast<std::int64_t>(li));
            if (outcome.removed) {
                clipping_totals_["z_removed_layers"] = clipping_totals_["z_removed_layers"].get<std::int64_t>() + 1;
                continue;
            }
            add_section_figures(outcome.section);
            // Only notes the layer for a warning in the statistics, with its number counted from
            // 1; the run goes on.
            if (detail::layer_is_missing(outcome.section.raw_segments, outcome.records.size())) {
                missing_layers_.push_back({static_cast<std::int64_t>(li + 1), outcome.out_z});
            }
            absorb(outcome);
            // The island order is chosen by the top of the clipped band, the height at which the
            // layer prints.
            const std::vector<Point2> centers = island_order_for_z(outcome.out_z);
            // The records are moved out here, so nothing after this line may read them from the
            // outcome.
            emit_layer(std::move(outcome.records), static_cast<std::int64_t>(li), centers, outcome.out_z,
                       outcome.effective_layer_height);
        }
    }

    void flat_model_pass() {
        // A flat mesh has no band to cut through, so its boundary edges serve as the section.
        const std::vector<Segment2> segments = planar_boundary_segments(vertices_, faces_);
        SectionPaths section = reconstruct_section_paths(
            segments, {run_.repair_mesh, run_.surface_mode, run_.section_snap_tolerance});
        LayerOutcome outcome;
        // The flat pass comes after every layer, so it offsets whatever no layer has cached.
        detail::LayerCacheView cache(wall_cache_, -1);
        // The callback is empty because no other layer is waiting for these centre-lines.
        WallChain chain = run_wall_chain(run_, std::move(section.closed), std::move(section.open), true, cache,
                                         outcome, [](const Contours&) {});
        complete_layer(run_, chain, 0, true, outcome);
        absorb(outcome);

        // Without a Z clip a flat model is laid at height 0 wherever it was placed; with one it
        // keeps its own height. For a model at z 5 and layers of 20, that gives a top of 20
        // without a clip and, with limits 0 to 15, a layer from 5 to 15.
        const double base_z = run_.has_clip_z ? pynum::py_max(0.0, run_.zmin) : 0.0;
        const double low = run_.has_clip_z ? pynum::py_max(base_z, run_.clip_z_min) : base_z;
        const double high = run_.has_clip_z ? pynum::py_min(run_.clip_z_max, base_z + run_.layer_height)
                                            : base_z + run_.layer_height;
        const double out_z = pynum::py_max(0.0, high);
        const double effective = pynum::py_max(0.0, high - low);
        // With no room left for a layer the records are still planned and counted, but no moves
        // follow, and finish then reports that nothing was obtained.
        emit_layer(std::move(outcome.records), 0, {}, out_z, effective, effective <= 1e-9);
    }

    // ---- serial accumulation, in layer order ----
    void add_section_figures(const SectionFigures& f) {
        // Takes part in the serial pass only, so the totals need no lock.
        auto add = [&](const char* key, std::int64_t value) { add_int(reconstruction_totals_, key, value); };
        add("raw_segments", f.raw_segments);
        add("unique_segments", f.unique_segments);
        add("polygonized_contours", f.polygonized_contours);
        // A flag adds one, so this total counts layers and not single contours.
        add("fallback_layers", f.fallback_used ? 1 : 0);
        add("vertex_plane_retries", f.vertex_plane_retry ? 1 : 0);
        add("artifact_loops_avoided", f.artifact_loops_avoided);
        add("incomplete_layers_repaired", f.incomplete_repaired ? 1 : 0);
    }

    void add_clip_counts(const workspace_clip::ClipStatistics& stats) {
        const Json counts = stats.to_dict();
        for (const auto& [key, value] : counts.items()) {
            // Each key that the statistics report must already be in clipping_totals_, since its
            // old value is read as an integer.
            clipping_totals_[key] = clipping_totals_[key].get<std::int64_t>() + value.get<std::int64_t>();
        }
    }

    // Adds one layer's figures to the run on the calling thread. Removed layers do not come here,
    // as they hold no figures.
    void absorb(const LayerOutcome& o) {
        if (o.clipped) {
            // Contours and walls go into the same counters, so a path cut in both stages counts in
            // both.
            add_clip_counts(o.clip_contours);
            add_clip_counts(o.clip_walls);
        }
        wall_distribution_stats_["rejected_conflicting_offsets"] =
            wall_distribution_stats_["rejected_conflicting_offsets"].get<std::int64_t>() + o.rejected_offsets;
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
            record_wall_coverage_report(wall_coverage_totals_, *o.coverage);
        } else {
            // Records the height of a layer whose check failed, so that it is not mistaken for a
            // covered one.
            detail::record_unchecked_wall_coverage(wall_coverage_totals_, o.out_z);
        }
        // An empty result means that no hatch was asked for; a hatch that found nothing to fill is
        // still recorded.
        if (o.fill) {
            infill_paths_count_ += o.infill_paths;
            detail::record_surface_fill(surface_fill_totals_, *o.fill);
        }
        open_surface_paths_count_ += o.open_surface_paths;
    }

    // ---- planning and moves ----
    void emit_layer(std::vector<MeshPathRecord> records, std::int64_t li, const std::vector<Point2>& island_centers,
                    double out_z, double effective_layer_height, bool discard = false) {
        std::optional<Point2> current_point;
        // The plan begins at the end of the last emitted move, which joins one layer to the next.
        // The first layer has no such point.
        if (!moves_.empty()) current_point = Point2{moves_.back().x, moves_.back().y};
        detail::PathRecordPlanOptions options;
        options.direction_mode = run_.path_direction_mode;
        options.layer_index = li;
        options.current_point = current_point;
        options.minimum_seam_spacing_mm = run_.minimum_seam_spacing_mm;
        options.width_profile_index = MESH_RECORD_WIDTH_PROFILE_INDEX;
        // Without island centres the records are planned as one group, with one report.
        auto result = detail::plan_mesh_path_records_by_islands(records, options, island_centers);
        // The reports are added before the discard test, so planning figures count even where no
        // moves follow.
        for (const auto& planning : result.reports) detail::accumulate_path_planning(path_planning_totals_, planning);
        std::vector<MeshPathRecord> planned = std::move(result.records);
        if (discard) return;
        const double flow = settings_.flow_multiplier;
        for (const auto& [path, taper_flow, width_profile] : planned) {
            // A single point has no length to print and would leave a travel move that leads to
            // nothing.
            if (path.size() < 2) continue;
            // Travel to the start of the path. It carries the running volume unchanged, so nothing
            // is extruded on the way.
            moves_.push_back({path[0].x, path[0].y, out_z, false, run_.travel_feedrate, volume_});
            // Appends the printing moves and advances volume_ and total_length_. The width profile
            // is passed as a pointer into planned and is only needed during the call.
            append_printing_moves(moves_, path,
                                  {.bead_width = run_.bead_width,
                                   .layer_height = effective_layer_height,
                                   .flow_multiplier = flow,
                                   .z = out_z,
                                   .feedrate = run_.print_feedrate,
                                   .taper_flow = taper_flow,
                                   .width_profile = width_profile ? &*width_profile : nullptr},
                                  volume_, total_length_);
            ++printed_paths_;
            // A set of heights, so many paths on one layer count once and a layer without paths
            // does not count. Rounding keeps tiny differences in the sum from making two layers of
            // one.
            emitted_layer_zs_.insert(pynum::round_to(out_z, 9));
        }
    }

    // ---- result ----
    std::pair<Toolpath, Json> finish() {
        stage_started_ = mark_stage("slice_layers", stage_started_);
        report(88, "Проверка траекторий");
        check_cancel();
        // Reached when the layer pass and, for a flat model, the flat pass both gave nothing. The
        // message shows the size, since wrong units are a common cause.
        if (moves_.empty()) {
            throw errors::RuntimeError(
                "Не удалось получить контуры из STL/OBJ. Габариты модели: " +
                pynum::format_fixed(bounds_[3] - bounds_[0], 3) + " × " + pynum::format_fixed(bounds_[4] - bounds_[1], 3) +
                " × " + pynum::format_fixed(bounds_[5] - bounds_[2], 3) + " мм; высота слоя: " +
                pynum::format_fixed(run_.layer_height, 3) + " мм. Проверь целостность сетки и единицы измерения модели.");
        }
        stage_started_ = mark_stage("validate_toolpath", stage_started_);
        report(92, "Подготовка G-code");

        Json stats = Json::object();
        stats["source_faces"] = source_faces_;
        stats["dropped_faces"] = dropped_faces_;
        detail::add_missing_layer_warning(stats, missing_layers_);
        // The number of heights that were printed; source_layer_slots below is the number of bands
        // planned, so it can be larger.
        stats["layers"] = static_cast<std::int64_t>(emitted_layer_zs_.size());
        stats["source_layer_slots"] = static_cast<std::int64_t>(intervals_.size());
        stats["printed_paths"] = printed_paths_;
        stats["print_length_mm"] = total_length_;
        // The running volume is in cubic millimetres, and a litre is 1,000,000 of them.
        stats["volume_l"] = volume_ / 1000000.0;
        stats["bounds"] = Json::array();
        for (double b : bounds_) stats["bounds"].push_back(b);
        stats["model_heights_mm"] = Json::array({pynum::round_to(bounds_[5] - bounds_[2], 6)});
        stats["model_bounds"] = Json::array();
        for (const MeshBounds& b : model_bounds_) stats["model_bounds"].push_back(Json(b));
        stats["stage_times"] = stage_times_;
        stats["contour_reconstruction"] = reconstruction_totals_;
        stats["wall_coverage"] = detail::finalize_wall_coverage(wall_coverage_totals_);
        stats["wall_distribution"] = detail::finalize_wall_distribution(wall_distribution_stats_);
        stats["surface_fill"] = detail::finalize_surface_fill(surface_fill_totals_);
        stats["topology_repair"] = topology_repair_totals_;
        stats["narrow_regions"] = detail::narrow_region_stats(
            narrow_medial_paths_count_, narrow_removed_boundary_paths_, narrow_skipped_count_,
            narrow_branched_paths_, narrow_junctions_, narrow_actual_widths_);
        stats["path_planning"] = path_planning_totals_;
        stats["workspace_clipping"] = clipping_totals_;
        Json ms = Json::object();
        ms["wall_count"] = run_.wall_count;
        ms["wall_direction"] = run_.wall_direction;
        ms["nozzle_path_mode"] = run_.nozzle_path_mode;
        ms["nozzle_width_mm"] = run_.nozzle_width_mm;
        ms["minimum_bead_width_mm"] = run_.minimum_bead_width;
        ms["maximum_bead_width_mm"] = run_.maximum_bead_width;
        ms["min_segment_length_mm"] = run_.min_segment_length_mm;
        ms["constant_extrusion_reuse"] = constant_extrusion_base_.has_value();
        ms["final_path_repairs"] = final_path_repairs_;
        ms["tapered_additional_wall_paths"] = tapered_additional_wall_paths_;
        ms["wall_overlap_percent"] = run_.wall_overlap_percent;
        ms["infill_density_percent"] = 0.0;
        ms["repair_mesh"] = run_.repair_mesh;
        ms["surface_mode"] = run_.surface_mode;
        ms["infill_paths"] = infill_paths_count_;
        ms["open_surface_paths"] = open_surface_paths_count_;
        ms["adaptive_layer_enabled"] = settings_.adaptive_layer_enabled;
        ms["adaptive_min_layer_height_mm"] = settings_.adaptive_min_layer_height;
        ms["adaptive_min_overlap_mm"] = settings_.adaptive_min_overlap;
        ms["adaptive_height_step_mm"] = settings_.adaptive_height_step;
        Json heights = Json::array();
        // The planned band heights before the Z clip, so a band that was cut or removed still
        // shows its full height.
        for (const auto& [low, high] : intervals_) heights.push_back(pynum::round_to(high - low, 6));
        ms["physical_layer_heights_mm"] = heights;
        ms["path_direction_mode"] = run_.path_direction_mode;
        ms["minimum_seam_spacing_mm"] = run_.minimum_seam_spacing_mm;
        stats["mesh_settings"] = ms;

        report(94, "Траектория готова");
        Toolpath toolpath;
        // Moved, not copied, because the list can be large. The Builder has no toolpath left
        // afterwards.
        toolpath.moves = std::move(moves_);
        return {std::move(toolpath), std::move(stats)};
    }

    // The specs and settings belong to the caller and must outlive this object.
    const std::vector<mesh_spec::MeshSpec>& specs_;
    const LegacyBuildSettings& settings_;
    cancel::ProgressCallback progress_;
    const cancel::CancelFlag* cancel_;
    int threads_;
    // Stays 1 until estimate_work has judged how many layers fit into the memory limit side by
    // side.
    int layer_threads_ = 1;
    // run_.memory points to this member, so a copied or moved Builder would leave that pointer
    // aimed at the old one.
    work_estimate::MemoryGuard memory_;

    RunValues run_;
    Json stage_times_ = Json::object();
    // Start of the stage now being timed, replaced by the return value of mark_stage.
    double stage_started_ = 0.0;

    // The merged tables of all models; later stages and the worker threads only read them.
    std::vector<Vec3> vertices_;
    std::vector<Face> faces_;
    std::int64_t source_faces_ = 0;
    std::int64_t dropped_faces_ = 0;
    std::vector<detail::MissingLayer> missing_layers_;
    MeshBounds bounds_{};
    std::vector<MeshBounds> model_bounds_;  // per model, placed
    // Low and high of each planned band, from bottom to top and before the Z clip.
    std::vector<std::pair<double, double>> intervals_;
    std::vector<std::size_t> face_offsets_;
    std::vector<int> face_lists_;

    // Empty means that each layer is sectioned from the mesh.
    std::optional<Contours> constant_extrusion_base_;
    // Shared by the layer scheduler and, after it, the flat pass.
    detail::LayerOrderedWallCache wall_cache_;

    std::vector<ToolpathMove> moves_;
    double total_length_ = 0.0;
    std::int64_t printed_paths_ = 0;
    // Running total in cubic millimetres; moves store its value at their point, so it must not be
    // reset between layers.
    double volume_ = 0.0;
    std::set<double> emitted_layer_zs_;

    Json wall_distribution_stats_;
    Json topology_repair_totals_;
    Json path_planning_totals_;
    Json wall_coverage_totals_;
    Json surface_fill_totals_;
    Json clipping_totals_;
    Json reconstruction_totals_;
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

std::pair<Toolpath, json_io::Json> build_toolpath_from_mesh_specs_legacy(
    const std::vector<mesh_spec::MeshSpec>& specs, const LegacyBuildSettings& settings,
    const cancel::ProgressCallback& progress_callback, const cancel::CancelFlag* cancel_event, int threads) {
    // A new Builder for each call, since its totals and tables start out empty and are not
    // cleared.
    Builder builder(specs, settings, progress_callback, cancel_event, threads);
    try {
        return builder.build();
    } catch (const std::exception& error) {
        // The libraries' own words ("TopologyException: ...") tell the operator nothing.
        if (!geometry_backend::is_library_failure(error)) throw;
        // Only failures recognised as coming from a library are replaced by this message; other
        // exceptions leave unchanged, so the texts thrown by the stages reach the operator.
        throw errors::RuntimeError(detail::geometry_failure_message(specs));
    }
}

}  // namespace murvane::mesh_slicer
