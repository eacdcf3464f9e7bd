/*
 * Condenses the run statistics into one summary of how paths meet. Four nested maps are looked up
 * first, then their counters are converted and written out twice: as plain figures and as a
 * classification by kind. Absent entries count as 0, while entries of the wrong type throw, so a
 * malformed statistic does not pass as a zero.
 */
#include "core/junction_analysis.h"

#include <cstdint>
#include <string>

#include "core/errors.h"
#include "core/pynum.h"

namespace murvane::junction_analysis {

using json_io::Json;

namespace {

// The result refers into stats or to the shared empty object, so stats must outlive it. Unlike
// json_io::child_map, it throws when the entry has another type.
const Json& nested(const Json& stats, const char* key) {
    static const Json empty = Json::object();
    if (!stats.is_object()) return empty;
    const auto it = stats.find(key);
    if (it == stats.end() || it->is_null()) return empty;
    if (!it->is_object()) throw errors::TypeError(std::string("'") + key + "' must be a mapping");
    return *it;
}

// The counter, or none when it is missing, null or false.
const Json* counter(const Json& map, const char* key) {
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) return nullptr;
    if (it->is_boolean() && !it->get<bool>()) return nullptr;
    return &*it;
}

// Integers are returned without passing through double, which would lose digits above 2^53. A
// float is truncated, so 2.7 counts as 2; true is 1 and empty text is 0.
std::int64_t as_int(const Json& map, const char* key) {
    const Json* value = counter(map, key);
    if (value == nullptr) return 0;
    // counter has already turned false into a null pointer, so a boolean here is true.
    if (value->is_boolean()) return 1;
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number()) return pynum::trunc_int(value->get<double>());
    if (value->is_string()) {
        const std::string text = value->get<std::string>();
        if (text.empty()) return 0;
        return pynum::parse_int(text);
    }
    throw errors::TypeError(std::string("'") + key + "' must be a number");
}

// Same rules as as_int, but fractions are kept.
double as_float(const Json& map, const char* key) {
    const Json* value = counter(map, key);
    if (value == nullptr) return 0.0;
    if (value->is_boolean()) return 1.0;
    if (value->is_number()) return value->get<double>();
    if (value->is_string()) {
        const std::string text = value->get<std::string>();
        if (text.empty()) return 0.0;
        return pynum::parse_float(text);
    }
    throw errors::TypeError(std::string("'") + key + "' must be a number");
}

}  // namespace

JunctionSummary classify_path_junctions(const Json& stats) {
    const Json& coverage = nested(stats, "wall_coverage");
    const Json& narrow = nested(stats, "narrow_regions");
    const Json& distribution = nested(stats, "wall_distribution");
    const Json& motion = nested(stats, "motion_control");

    // One self-intersecting path and two crossing pairs give 3.
    const std::int64_t geometric =
        as_int(coverage, "self_intersecting_paths") + as_int(coverage, "crossing_path_pairs");
    const double overlap = as_float(coverage, "bead_overlap_area_mm2");
    const std::int64_t branches = as_int(narrow, "junctions");
    const std::int64_t transitions = as_int(distribution, "pass_count_transitions");
    const std::int64_t adjustments = as_int(motion, "adjusted_print_moves");

    Json summary = Json::object();
    summary["geometric_conflicts"] = geometric;
    summary["material_overlap_area_mm2"] = overlap;
    summary["narrow_region_branches"] = branches;
    summary["wall_count_transitions"] = transitions;
    summary["dynamic_speed_adjustments"] = adjustments;
    // Depends on the geometric count alone; bead overlap does not affect it.
    summary["topology_safe"] = geometric == 0;
    Json classification = Json::object();
    classification["geometric"] = geometric;
    // A flag, not an area: an overlap of 5e-7 gives 0 here, though material_overlap_area_mm2 still
    // reports it.
    classification["material"] = overlap > 1e-6 ? 1 : 0;
    classification["transition"] = transitions;
    classification["dynamic"] = adjustments;
    summary["classification"] = std::move(classification);
    return summary;
}

}  // namespace murvane::junction_analysis
