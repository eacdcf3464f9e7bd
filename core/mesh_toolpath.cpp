/*
 * Turns layer contours into nozzle paths and extrusion moves, splits a height range into layer
 * bands, and gathers the statistics of a slicing run. No state is held here: the caller owns the
 * move list, the running volume and the Json maps, and passes them in by reference. A statistics
 * map is made by its new_ function, filled layer by layer by the record_ or accumulate_ functions,
 * and then, for wall coverage, surface fill and wall distribution, turned into a result by
 * finalize_. That order matters, because the adders read entries that must already exist. Wall
 * classification and open path clipping use GEOS and have a plain fallback when it is not
 * available.
 */
#include "core/mesh_toolpath.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <limits>
#include <set>

#include "core/errors.h"
#include "core/geometry_backend.h"
#include "core/geos_wrap.h"
#include "core/pynum.h"

namespace murvane::mesh_slicer {

namespace gw = geos_wrap;
using json_io::Json;

namespace {

using PathKey = std::vector<std::pair<double, double>>;

// Rounding to 4 decimals lets paths that differ by floating-point noise share a key: x 1.00001 and
// 1.00002 both give 1.0. Point order and starting point stay part of the key, so a reversed path,
// or a ring started elsewhere, does not match.
PathKey rounded_key(const Contour& path) {
    PathKey key;
    key.reserve(path.size());
    for (const Point2& p : path) key.emplace_back(pynum::round_to(p.x, 4), pynum::round_to(p.y, 4));
    return key;
}

std::vector<bool> classify_by_exact_match(const Contours& paths, const Contours& primary_paths) {
    std::set<PathKey> primary;
    for (const Contour& p : primary_paths) primary.insert(rounded_key(p));
    std::vector<bool> flags;
    flags.reserve(paths.size());
    // Absence from the primary set marks a path as additional, so with no primary paths each flag
    // is true, as in the distance test.
    for (const Contour& p : paths) flags.push_back(primary.count(rounded_key(p)) == 0);
    return flags;
}

// Measures the shortest distance from a path to the merged primary lines, so a path that touches a
// primary wall at a single point already counts as primary.
std::vector<bool> classify_by_distance(const Contours& paths, const Contours& primary_paths, double wall_step_mm) {
    std::vector<gw::Geom> lines;
    for (const Contour& p : primary_paths) {
        // A line needs two points; shorter primary paths are left out of the union.
        if (p.size() >= 2) lines.push_back(gw::make_linestring(p));
    }
    gw::Geom primary = wall_coverage::detail::union_all(std::move(lines));
    // A quarter of the wall step separates a repeated primary wall from the next one inward: a
    // step of 6 mm gives 1.5 mm. The 0.01 mm floor takes over for steps below 0.04 mm, and the
    // sign of the step has no effect.
    const double threshold = pynum::py_max(0.01, std::fabs(wall_step_mm) * 0.25);
    const bool primary_empty = gw::is_empty(primary.get());
    std::vector<bool> flags;
    flags.reserve(paths.size());
    // With no primary line there is no distance to measure, so the answer is set before the
    // prepared geometry is built.
    if (primary_empty) {
        flags.assign(paths.size(), true);
        return flags;
    }
    // The prepared form indexes the primary lines once for all paths; the distance is the same.
    const gw::Prepared prepared(primary.get());
    for (const Contour& p : paths) {
        gw::Geom line = gw::make_linestring(p);
        // The comparison is strict: a path exactly at the threshold is still primary.
        flags.push_back(prepared.distance(line.get()) > threshold);
    }
    return flags;
}

// Line parts of at least two points (lines, rings and the lines inside collections).
void collect_line_pieces(const GEOSGeometry* g, Contours& out) {
    for (auto& line : gw::lines_of(g)) {
        // An intersection that merely touches the cutter can leave pieces too short to print as a
        // line; they are dropped here.
        if (line.size() >= 2) out.push_back(std::move(line));
    }
}

using detail::add_float;
using detail::add_int;

// A report entry as a number; absent or null counts as 0.
const Json* report_entry(const Json& report, const char* key) {
    // A report that is not an object reads as if all its entries were absent. The pointer returned
    // below points into `report`, so it must not outlive it.
    if (!report.is_object()) return nullptr;
    const auto it = report.find(key);
    if (it == report.end() || it->is_null()) return nullptr;
    if (!it->is_number() && !it->is_boolean()) throw errors::TypeError(std::string("'") + key + "' must be a number");
    return &*it;
}

// Booleans count as 1 or 0 and fractions are cut toward zero, so 2.9 gives 2. A text value has
// already raised TypeError in report_entry.
std::int64_t report_int(const Json& report, const char* key) {
    const Json* v = report_entry(report, key);
    if (v == nullptr) return 0;
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (v->is_number_integer()) return v->get<std::int64_t>();
    return pynum::trunc_int(v->get<double>());
}

double report_float(const Json& report, const char* key) {
    const Json* v = report_entry(report, key);
    if (v == nullptr) return 0.0;
    if (v->is_boolean()) return v->get<bool>() ? 1.0 : 0.0;
    return v->get<double>();
}

double as_double(const Json& value) { return value.is_null() ? 0.0 : value.get<double>(); }

}  // namespace

// ---- wall path helpers ----

Contours apply_nozzle_path_offset(const Contours& source_paths, std::string_view mode, double nozzle_width_mm) {
    // An empty mode becomes "on_contour" before trimming. A mode of blanks trims to an empty word,
    // which matches neither offset mode below and so ends in the same result.
    std::string normalised = pynum::lower_ascii(pynum::strip(mode.empty() ? std::string_view("on_contour") : mode));
    // Cleaning comes before the mode is looked at, so even the on-contour result is the cleaned
    // rings and not the caller's input.
    Contours prepared = offset::sanitize_closed_contours(source_paths, 1e-06);
    // The bead is centred on the nozzle path, so half its width puts its edge on the contour: a 6
    // mm nozzle moves the path 3 mm. A negative width counts as 0 and leaves the cleaned contours.
    const double distance = pynum::py_max(0.0, nozzle_width_mm) * 0.5;
    if (normalised != "inside" && normalised != "outside") return prepared;
    if (distance <= 1e-9) return prepared;
    // Positive distances move away from the material and negative ones into it, so "inside" with a
    // 6 mm nozzle passes -3.
    const double signed_distance = normalised == "outside" ? distance : -distance;
    return offset::contour_following_offset(prepared, signed_distance, 0.001, 1e-06).rings;
}

std::vector<bool> classify_additional_wall_paths(const Contours& paths, const Contours& primary_paths,
                                                 double wall_step_mm) {
    // A failure on one path discards the flags found so far and sends the whole list to the exact
    // match, so one result never mixes the two tests.
    if (geometry_backend::geos_available()) {
        try {
            return classify_by_distance(paths, primary_paths, wall_step_mm);
        } catch (const std::exception&) {
            // fall through to the exact-match test for the whole list
        }
    }
    return classify_by_exact_match(paths, primary_paths);
}

// Entry i - 1 is the segment that ends at point i, the indexing append_printing_moves relies on. A
// ring's closing segment is counted only when its first point is repeated at the end; fewer than
// two points give an empty list.
std::vector<double> segment_lengths(const Contour& path) {
    std::vector<double> lengths;
    if (path.size() < 2) return lengths;
    lengths.reserve(path.size() - 1);
    for (std::size_t i = 1; i < path.size(); ++i) {
        lengths.push_back(std::hypot(path[i].x - path[i - 1].x, path[i].y - path[i - 1].y));
    }
    return lengths;
}

// Both totals are added to and not reset, so a caller can carry them over many paths. Each move
// stores the running volume at its end, not its own share.
void append_printing_moves(std::vector<ToolpathMove>& moves, const Contour& path, const PrintingMoves& m,
                           double& volume, double& total_length) {
    // The taper and the moves measure the same segments: each length is taken once.
    const std::vector<double> lengths = segment_lengths(path);
    const std::vector<double> multipliers = tapered_segment_multipliers(lengths, m.bead_width, m.taper_flow);
    // `last` is the end of the latest move actually appended, which falls behind path[i - 1] once
    // a short segment has been skipped.
    Point2 last = path.empty() ? Point2{} : path[0];
    for (std::size_t i = 1; i < path.size(); ++i) {
        const Point2& pt = path[i];
        // After a skip the length is measured from `last`, so tiny steps add up instead of being
        // lost. With x at 0, 0.0006 and 0.0012 the first step is skipped and the second becomes
        // one move of 0.0012 mm.
        const double length = last == path[i - 1] ? lengths[i - 1] : std::hypot(pt.x - last.x, pt.y - last.y);
        if (length <= 0.001) continue;
        double width = m.bead_width;
        if (m.width_profile) {
            const std::vector<double>& widths = *m.width_profile;
            // The check comes after the length test, so a skipped segment does not raise it. Moves
            // and totals added before the error stay in place.
            if (i >= widths.size()) throw errors::IndexError("list index out of range");
            // The mean of the two end widths gives the volume of a bead that widens evenly: 4 mm
            // to 6 mm counts as 5 mm.
            width = (widths[i - 1] + widths[i]) * 0.5;
        }
        // Length times bead cross-section: 10 mm at width 6, height 3 and both factors 1.0 adds
        // 180 mm³. A negative product counts as 0, so the running volume cannot fall.
        volume += length * pynum::py_max(0.0, width * m.layer_height * m.flow_multiplier * multipliers[i - 1]);
        total_length += length;
        moves.push_back({pt.x, pt.y, m.z, true, m.feedrate, volume});
        last = pt;
    }
}

std::vector<double> tapered_path_segment_multipliers(const Contour& path, double bead_width_mm, bool enabled) {
    return tapered_segment_multipliers(segment_lengths(path), bead_width_mm, enabled);
}

// Takes a factor from each segment's midpoint. Four segments of 10 mm with a 3 mm bead give a
// total of 40 and a ramp of min(10, max(6, 4)) = 6. The midpoints 5 and 35 lie 5 mm from an end,
// so they get 0.25 + 0.75 * 5 / 6 = 0.875; the middle two get 1.0.
std::vector<double> tapered_segment_multipliers(const std::vector<double>& lengths, double bead_width_mm, bool enabled) {
    if (lengths.empty()) return {};
    std::vector<double> ones(lengths.size(), 1.0);
    if (!enabled) return ones;
    double total = 0.0;
    for (double l : lengths) total += l;
    // A path without measurable length would make the ramp zero and the division below
    // meaningless, so it keeps full flow.
    if (total <= 1e-9) return ones;
    // Capping the ramp at a quarter of the path leaves at least its middle half at full flow. A
    // path of one segment has its midpoint there and is therefore not tapered.
    const double ramp = std::min(0.25 * total, std::max(2.0 * bead_width_mm, 0.1 * total));
    if (ramp <= 1e-9) return ones;
    std::vector<double> out;
    out.reserve(lengths.size());
    double before = 0.0;
    for (double l : lengths) {
        const double m = before + l * 0.5;
        // The smaller of the distances to the two ends decides, and 1.0 caps the plateau between
        // the ramps.
        const double factor = std::min({1.0, m / ramp, std::max(0.0, total - m) / ramp});
        out.push_back(0.25 + 0.75 * std::max(0.0, factor));
        before += l;
    }
    return out;
}

// ---- open path clipping ----

Contours clip_open_paths(const Contours& paths, const std::optional<workspace_clip::Bounds2>& bounds_xy) {
    if (!bounds_xy.has_value()) return paths;
    if (!geometry_backend::geos_available()) return paths;
    const workspace_clip::Bounds2& b = *bounds_xy;
    gw::Geom cutter = gw::make_box(b.xmin, b.ymin, b.xmax, b.ymax);
    Contours result;
    for (const Contour& path : paths) {
        // Single points are dropped here, but pass through when clipping is skipped by the two
        // returns above.
        if (path.size() < 2) continue;
        try {
            gw::Geom line = gw::make_linestring(path);
            gw::Geom inside = gw::intersection(line.get(), cutter.get());
            // A path that leaves the bed and comes back yields several pieces and one outside
            // yields none, so result indexes do not match those of the input.
            collect_line_pieces(inside.get(), result);
        } catch (const std::exception&) {
            // A path that GEOS cannot process is left out, and the remaining ones are still
            // clipped.
            continue;
        }
    }
    return result;
}

namespace detail {

// ---- statistics maps ----

void add_int(Json& totals, const char* key, std::int64_t value) { totals[key] = totals.at(key).get<std::int64_t>() + value; }
// The right side of an assignment is evaluated first, so at() fails on a missing key before
// operator[] could insert it. Keys must therefore be set up by the matching new_ function.
void add_float(Json& totals, const char* key, double value) { totals[key] = totals.at(key).get<double>() + value; }

// More lenient than report_int: a value that is neither number nor boolean gives 0 instead of an
// error. Fractions are cut toward zero.
std::int64_t info_int(const Json& info, const char* key) {
    const auto it = info.find(key);
    if (it == info.end() || it->is_null()) return 0;
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_number()) return pynum::trunc_int(it->get<double>());
    return 0;
}

bool info_flag(const Json& info, const char* key) {
    const auto it = info.find(key);
    if (it == info.end() || it->is_null()) return false;
    if (it->is_boolean()) return it->get<bool>();
    // Any non-zero number is true, including fractions such as 0.5 that info_int would cut to 0.
    if (it->is_number()) return it->get<double>() != 0.0;
    return false;
}

Json narrow_region_stats(std::int64_t medial_paths, std::int64_t removed_boundary_paths,
                         std::int64_t skipped_below_minimum, std::int64_t branched_paths, std::int64_t junctions,
                         const std::vector<double>& actual_widths) {
    Json narrow = Json::object();
    narrow["medial_paths"] = medial_paths;
    narrow["removed_boundary_paths"] = removed_boundary_paths;
    narrow["skipped_below_minimum"] = skipped_below_minimum;
    narrow["branched_paths"] = branched_paths;
    narrow["junctions"] = junctions;
    if (actual_widths.empty()) {
        narrow["minimum_actual_width_mm"] = nullptr;
        narrow["maximum_actual_width_mm"] = nullptr;
    } else {
        // Starting both extremes from the first width keeps artificial start values out of the
        // statistics.
        double lo = actual_widths.front();
        double hi = actual_widths.front();
        for (double w : actual_widths) {
            lo = pynum::py_min(lo, w);
            hi = pynum::py_max(hi, w);
        }
        narrow["minimum_actual_width_mm"] = lo;
        narrow["maximum_actual_width_mm"] = hi;
    }
    return narrow;
}

// ---- path planning totals ----

Json new_path_planning_totals(std::string_view direction_mode) {
    Json t = Json::object();
    t["direction_mode"] = std::string(direction_mode);
    t["planned_layers"] = 0;
    t["reordered_paths"] = 0;
    t["reversed_paths"] = 0;
    t["separated_seams"] = 0;
    t["estimated_travel_mm"] = 0.0;
    return t;
}

void accumulate_path_planning(Json& totals, const path_planning::LayerPathPlanningReport& report) {
    // The mode is overwritten by each report, so the totals end up with that of the last layer
    // recorded, while the other entries add up.
    totals["direction_mode"] = report.direction_mode;
    add_int(totals, "planned_layers", 1);
    add_int(totals, "reordered_paths", report.reordered_paths);
    add_int(totals, "reversed_paths", report.reversed_paths);
    add_int(totals, "separated_seams", report.separated_seams);
    add_float(totals, "estimated_travel_mm", report.estimated_travel_mm);
}

// ---- wall coverage ----

Json new_wall_coverage_totals() {
    Json t = Json::object();
    t["analyzed_layers"] = 0;
    t["target_area_mm2"] = 0.0;
    t["printed_area_mm2"] = 0.0;
    t["covered_area_mm2"] = 0.0;
    t["missing_area_mm2"] = 0.0;
    t["excess_area_mm2"] = 0.0;
    t["bead_overlap_area_mm2"] = 0.0;
    t["self_intersecting_paths"] = 0;
    t["crossing_path_pairs"] = 0;
    return t;
}

// The analysis finishes before any total is touched, so if it throws, `totals` is unchanged and
// the layer can still go to record_unchecked_wall_coverage.
void record_wall_coverage(Json& totals, const Contours& target_paths, const Contours& nozzle_paths,
                          double bead_width, const wall_coverage::WidthProfiles& width_profiles) {
    record_wall_coverage_report(
        totals, wall_coverage::analyze_wall_coverage(target_paths, nozzle_paths, bead_width, width_profiles));
}

void record_wall_coverage_report(Json& totals, const wall_coverage::WallCoverageReport& report) {
    add_int(totals, "analyzed_layers", 1);
    add_float(totals, "target_area_mm2", report.target_area_mm2);
    add_float(totals, "printed_area_mm2", report.printed_area_mm2);
    add_float(totals, "covered_area_mm2", report.covered_area_mm2);
    add_float(totals, "missing_area_mm2", report.missing_area_mm2);
    add_float(totals, "excess_area_mm2", report.excess_area_mm2);
    add_float(totals, "bead_overlap_area_mm2", report.bead_overlap_area_mm2);
    add_int(totals, "self_intersecting_paths", report.self_intersecting_paths);
    add_int(totals, "crossing_path_pairs", report.crossing_path_pairs);
}

std::string geometry_failure_message(const std::vector<mesh_spec::MeshSpec>& specs) {
    std::string names;
    for (const mesh_spec::MeshSpec& spec : specs) {
        // Only the file name goes into the message, without its folder; several models are joined
        // by commas.
        names += (names.empty() ? "" : ", ") + std::filesystem::path(spec.path).filename().string();
    }
    return "Не удалось построить сечения 3D-модели: сетка самопересекается или повреждена. Проверь и исправь модель" +
           (names.empty() ? std::string() : " " + names) + ".";
}

void record_unchecked_wall_coverage(Json& totals, double z) {
    Json& warnings = totals["warnings"];
    // operator[] has just created a null entry if there was none, and this turns it into a list.
    // Later layers then append to it. analyzed_layers stays as it was, because nothing was
    // measured.
    if (!warnings.is_array()) warnings = Json::array();
    warnings.push_back("Слой Z=" + pynum::format_g(z) + " мм не проверен: проверка покрытия стенок не выполнена.");
}

Json finalize_wall_coverage(const Json& totals) {
    Json result = totals;
    // Taken out here and put back after the ratios, so that a map which keeps insertion order
    // lists the warnings last.
    result.erase("warnings");
    const double target = totals.at("target_area_mm2").get<double>();
    // Ratios come from the summed areas, so large layers weigh more than small ones: 190 of 200
    // mm² covered gives 0.95. Without a target area nothing can be missing, hence 1.0 for coverage
    // and 0.0 for excess.
    result["coverage_ratio"] = target > 1e-9 ? totals.at("covered_area_mm2").get<double>() / target : 1.0;
    result["excess_ratio"] = target > 1e-9 ? totals.at("excess_area_mm2").get<double>() / target : 0.0;
    // One self-intersecting path or one crossing pair in any recorded layer makes this false.
    // Layers listed as unchecked add to neither count, so the flag does not speak for them.
    result["topology_safe"] = pynum::trunc_int(totals.at("self_intersecting_paths").get<double>()) == 0 &&
                              pynum::trunc_int(totals.at("crossing_path_pairs").get<double>()) == 0;
    if (const auto it = totals.find("warnings"); it != totals.end()) result["warnings"] = *it;
    return result;
}

// ---- surface fill ----

Json new_surface_fill_totals() {
    Json t = Json::object();
    t["analyzed_layers"] = 0;
    t["surface_paths"] = 0;
    t["target_area_mm2"] = 0.0;
    t["wall_area_inside_target_mm2"] = 0.0;
    t["residual_area_mm2"] = 0.0;
    t["printable_residual_area_mm2"] = 0.0;
    t["remaining_area_mm2"] = 0.0;
    t["excess_area_mm2"] = 0.0;
    t["wall_surface_overlap_mm2"] = 0.0;
    return t;
}

void record_surface_fill(Json& totals, const surface_fill::ResidualSurfaceResult& result) {
    add_int(totals, "analyzed_layers", 1);
    add_int(totals, "surface_paths", static_cast<std::int64_t>(result.paths.size()));
    add_float(totals, "target_area_mm2", result.target_area_mm2);
    add_float(totals, "wall_area_inside_target_mm2", result.wall_area_inside_target_mm2);
    add_float(totals, "residual_area_mm2", result.residual_area_mm2);
    add_float(totals, "printable_residual_area_mm2", result.printable_residual_area_mm2);
    add_float(totals, "remaining_area_mm2", result.remaining_area_mm2);
    add_float(totals, "excess_area_mm2", result.excess_area_mm2);
    add_float(totals, "wall_surface_overlap_mm2", result.wall_surface_overlap_mm2);
}

Json finalize_surface_fill(const Json& totals) {
    Json result = totals;
    const double target = totals.at("target_area_mm2").get<double>();
    // Also a ratio of sums: 2 mm² left of a 50 mm² target gives 0.04. Without a target both ratios
    // are 0.0.
    result["remaining_ratio"] = target > 1e-9 ? totals.at("remaining_area_mm2").get<double>() / target : 0.0;
    result["excess_ratio"] = target > 1e-9 ? totals.at("excess_area_mm2").get<double>() / target : 0.0;
    return result;
}

// ---- wall distribution ----

Json new_wall_distribution_stats(double requested_wall_count) {
    Json s = Json::object();
    s["requested_wall_count"] = std::max<std::int64_t>(1, pynum::trunc_int(requested_wall_count));
    s["analyzed_layers"] = 0;
    // Null means no layer yet; a start of 0.0 would win every later minimum. The maximum can start
    // at 0.0 because pass counts are not negative.
    s["minimum_actual_passes"] = nullptr;
    s["maximum_actual_passes"] = 0.0;
    s["pass_count_transitions"] = 0;
    s["rejected_conflicting_offsets"] = 0;
    s["_previous_actual_passes"] = nullptr;
    return s;
}

// Passes are paths per base contour. With two base contours and 6, 6 and 5 paths the layers give
// 3.0, 3.0 and 2.5: minimum 2.5, maximum 3.0 and one transition.
void record_wall_distribution(Json& stats, std::int64_t base_count, std::int64_t path_count) {
    // Guards the division. A skipped layer also leaves the previous value alone, so the next
    // counted layer is compared across the gap.
    if (base_count <= 0) return;
    const double actual = static_cast<double>(path_count) / static_cast<double>(base_count);
    add_int(stats, "analyzed_layers", 1);
    const Json& minimum = stats.at("minimum_actual_passes");
    stats["minimum_actual_passes"] = minimum.is_null() ? actual : std::min(as_double(minimum), actual);
    stats["maximum_actual_passes"] = std::max(as_double(stats.at("maximum_actual_passes")), actual);
    // This refers to the stored entry itself, so the comparison must come before the assignment at
    // the end. The keys touched in between already exist, so no insertion can disturb the
    // reference.
    const Json& previous = stats.at("_previous_actual_passes");
    if (!previous.is_null() && std::fabs(previous.get<double>() - actual) > 1e-6) {
        add_int(stats, "pass_count_transitions", 1);
    }
    stats["_previous_actual_passes"] = actual;
}

Json finalize_wall_distribution(const Json& stats) {
    Json result = Json::object();
    for (auto it = stats.begin(); it != stats.end(); ++it) {
        if (!it.key().starts_with("_")) result[it.key()] = it.value();
    }
    // A run without counted layers still holds the null start value; readers of the result get a
    // number instead.
    if (result.contains("minimum_actual_passes") && result["minimum_actual_passes"].is_null()) {
        result["minimum_actual_passes"] = 0.0;
    }
    return result;
}

// ---- topology repair ----

Json new_topology_repair_totals() {
    Json t = Json::object();
    t["layers_checked"] = 0;
    t["layers_repaired"] = 0;
    t["contours_repaired"] = 0;
    t["intersections_found"] = 0;
    t["area_error_mm2"] = 0.0;
    t["maximum_area_error_mm2"] = 0.0;
    t["components_after"] = 0;
    t["holes_after"] = 0;
    return t;
}

void accumulate_topology_repair(Json& totals, const Json& report) {
    add_int(totals, "layers_checked", 1);
    // A layer counts once however many contours were mended: 3 repaired contours add 1 to
    // layers_repaired and 3 to contours_repaired.
    const std::int64_t repaired = report_int(report, "repaired_contours");
    add_int(totals, "layers_repaired", repaired > 0 ? 1 : 0);
    add_int(totals, "contours_repaired", repaired);
    add_int(totals, "intersections_found", report_int(report, "intersections_found"));
    const double error = report_float(report, "area_error_mm2");
    add_float(totals, "area_error_mm2", error);
    // Keeps the worst single layer next to the sum: errors of 0.2 and 0.5 mm² give a maximum of
    // 0.5 and a total of 0.7.
    totals["maximum_area_error_mm2"] = std::max(totals.at("maximum_area_error_mm2").get<double>(), error);
    // Components and holes are summed over the layers, so a plain column of 100 layers with one
    // component each gives 100.
    add_int(totals, "components_after", report_int(report, "components"));
    add_int(totals, "holes_after", report_int(report, "holes"));
}

void accumulate_topology_repair(Json& totals, const offset::TopologyRepairReport& report) {
    // Going through the map keeps one set of counting rules. The keys written by to_dict must
    // match those read above, since an absent key silently counts as 0.
    accumulate_topology_repair(totals, report.to_dict());
}

// ---- missing layers ----

std::string empty_layer_warning(std::int64_t first, std::int64_t last, double z_from, double z_to) {
    if (first == last) {
        return "Слой " + pynum::str(first) + " (Z " + pynum::format_g(z_from) +
               " мм) без траектории: сетка пересекает его плоскость, но печатного контура нет (проверьте "
               "целостность модели).";
    }
    return "Слои " + pynum::str(first) + "\u2013" + pynum::str(last) + " (Z " + pynum::format_g(z_from) + "\u2013" +
           pynum::format_g(z_to) +
           " мм) без траектории: сетка пересекает их плоскость, но печатного контура нет (проверьте целостность "
           "модели).";
}

void add_missing_layer_warning(Json& stats, const std::vector<MissingLayer>& layers) {
    if (layers.empty()) return;
    Json listed_heights = Json::array();
    for (const MissingLayer& layer : layers) listed_heights.push_back(pynum::round_to(layer.z, 6));
    Json ranges = Json::array();
    Json warnings = Json::array();
    // Each pass takes one run of numbers rising by exactly 1: layers 4, 5, 6, 9 give the ranges 4
    // to 6 and 9 to 9. The list is not sorted here, so a repeated or falling number starts a new
    // range.
    for (std::size_t start = 0; start < layers.size();) {
        std::size_t end = start + 1;
        while (end < layers.size() && layers[end].number == layers[end - 1].number + 1) ++end;
        const MissingLayer& first = layers[start];
        const MissingLayer& last = layers[end - 1];
        ranges.push_back(Json{{"first_layer", first.number},
                              {"last_layer", last.number},
                              {"z_from_mm", pynum::round_to(first.z, 6)},
                              {"z_to_mm", pynum::round_to(last.z, 6)}});
        warnings.push_back(empty_layer_warning(first.number, last.number, first.z, last.z));
        start = end;
    }
    // These are assignments, so lists already stored under the three keys are replaced, not
    // extended.
    stats["missing_layer_heights_mm"] = std::move(listed_heights);
    stats["empty_layer_ranges"] = std::move(ranges);
    stats["warnings"] = std::move(warnings);
}

// ---- layer bands ----

LayerBands fixed_layer_intervals(double lower_z, double upper_z, double layer_height,
                                 std::optional<double> first_layer_height) {
    const double low = lower_z;
    const double high = upper_z;
    // The 0.001 mm floor turns a zero or negative height into a tiny positive step, so that bands
    // still rise.
    const double nominal = pynum::py_max(0.001, layer_height);
    const double first = first_layer_height.has_value() ? pynum::py_max(0.001, *first_layer_height) : nominal;
    LayerBands bands;
    if (high <= low + 1e-9) return bands;
    // The first band is cut at the model top as well. From 0 to 9 mm with height 3 and first
    // height 4 the bands are (0, 4), (4, 7) and (7, 9).
    double top = std::min(high, low + first);
    bands.emplace_back(low, top);
    // The tolerance stops rounding leftovers from becoming an extra band of almost no height.
    while (top < high - 1e-9) {
        const double next = std::min(high, top + nominal);
        // At heights where adding a layer no longer changes the number the loop would not end.
        if (!(next > top)) throw errors::RuntimeError("layer height " + pynum::repr(nominal) + " mm vanishes at Z " + pynum::repr(top) + " mm");
        bands.emplace_back(top, next);
        top = next;
    }
    return bands;
}

// With bands (0, 2), (2, 5), (5, 8), a top of 10, height 3 and first height 3.5, the result is (0,
// 3.5), (3.5, 5), (5, 8), (8, 10). The first source band is swallowed, the second is trimmed and
// the last one is filler.
LayerBands apply_first_layer_override(const LayerBands& intervals, double lower_z, double upper_z, double layer_height,
                                      std::optional<double> first_layer_height) {
    if (!first_layer_height.has_value() || std::fabs(*first_layer_height - layer_height) <= 1e-9) return intervals;
    const double low = lower_z;
    const double high = upper_z;
    const double first_top = std::min(high, low + pynum::py_max(0.001, *first_layer_height));
    LayerBands result;
    result.emplace_back(low, first_top);
    for (const auto& [source_low, source_high] : intervals) {
        const double clipped_low = std::max(first_top, source_low);
        const double clipped_high = source_high;
        // Bands wholly under the new first layer come out with their top below their bottom and
        // are dropped, as are slivers up to 1e-9 mm.
        if (clipped_high > clipped_low + 1e-9) result.emplace_back(clipped_low, clipped_high);
    }
    // Filling starts above the last band kept, so the source bands must ascend; a gap between two
    // of them is not closed. The first-layer band is always present, so back() is valid even for
    // an empty source.
    double cursor = result.back().second;
    const double nominal = pynum::py_max(0.001, layer_height);
    while (cursor < high - 1e-9) {
        const double next = std::min(high, cursor + nominal);
        result.emplace_back(cursor, next);
        cursor = next;
    }
    return result;
}

std::vector<adaptive_layer::AdaptiveLayerRecommendation> adaptive_recommendations_from_report(
    const layer_topology::LayerTopologyReport& report, double nominal_height) {
    std::vector<adaptive_layer::AdaptiveLayerRecommendation> out;
    out.reserve(report.layers.size());
    for (const layer_topology::LayerTopologySnapshot& snapshot : report.layers) {
        adaptive_layer::AdaptiveLayerRecommendation r;
        r.layer_index = snapshot.index;
        r.z_mm = snapshot.z_mm;
        r.angle_from_vertical_deg = snapshot.overhang_angle_deg;
        r.lateral_offset_mm = snapshot.lateral_offset_mm;
        // Infinity means that no upper limit is known here, so it cannot win when a smaller height
        // is sought. The overlap of 0.0 below is likewise a fixed value, not a measurement.
        r.raw_max_height_mm = std::numeric_limits<double>::infinity();
        const std::optional<double>& recommended = snapshot.recommended_layer_height_mm;
        r.recommended_height_mm = recommended.has_value() && *recommended != 0.0 ? *recommended : nominal_height;
        r.expected_overlap_mm = 0.0;
        r.category = snapshot.overhang_category;
        r.printable = snapshot.overhang_category != "critical";
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace detail

}  // namespace murvane::mesh_slicer
