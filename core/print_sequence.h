#pragma once
// Finishing of separately sliced objects: the print-sequence words, the operator's model
// order, the lift over printed material at every path transition, and the joining of object
// toolpaths one after another or in turns of a few layers with a cumulative flow.
#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json_io.h"
#include "core/toolpath.h"

namespace murvane::print_sequence {

// ---- print-sequence modes ----

// One of "by_layer", "sequential", "batched", "islands"; synonyms accepted after trimming and
// lower-casing, every other value gives "by_layer".
std::string normalize_sequence_mode(std::string_view value);
inline std::string normalize_sequence_mode(const std::string& value) {
    return normalize_sequence_mode(std::string_view(value));
}
inline std::string normalize_sequence_mode(const char* value) {
    return normalize_sequence_mode(std::string_view(value ? value : ""));
}
// Any JSON value: null, false, 0 and "" count as empty; a non-text value never names a mode.
std::string normalize_sequence_mode(const json_io::Json& value);

// ---- operator's model order ----

namespace detail {

// Stable order of items with the given path texts: listed paths first in the operator's
// order (a repeated entry ranks at its last position), then the others by path text.
std::vector<std::size_t> order_by_paths(const std::vector<std::string>& paths,
                                        const std::vector<std::string>& model_order);

template <class Spec>
std::string spec_path_text(const Spec& spec) {
    if constexpr (std::is_same_v<Spec, json_io::Json>) {
        const auto it = spec.find("path");
        if (it == spec.end() || it->is_null()) return "None";
        if (it->is_string()) return it->template get<std::string>();
        return json_io::dumps_line(*it);
    } else if constexpr (std::is_same_v<std::remove_cvref_t<decltype(spec.path)>, std::filesystem::path>) {
        return spec.path.string();
    } else {
        return std::string(spec.path);
    }
}

}  // namespace detail

// Copies of the specs in the operator's order. Works for any spec type with a `path` field
// (text or filesystem path) and for JSON maps with a "path" key.
template <class Spec>
std::vector<Spec> ordered_specs(const std::vector<Spec>& specs,
                                const std::vector<std::string>& model_order = {}) {
    std::vector<std::string> paths;
    paths.reserve(specs.size());
    for (const Spec& spec : specs) paths.push_back(detail::spec_path_text(spec));
    std::vector<Spec> result;
    result.reserve(specs.size());
    for (std::size_t index : detail::order_by_paths(paths, model_order)) result.push_back(specs[index]);
    return result;
}

// ---- head clearance envelope ----

// How far the print head reaches beyond the nozzle on each side (mm).
struct HeadClearance {
    double left = 0.0;
    double right = 0.0;
    double front = 0.0;
    double back = 0.0;
    double height = 0.0;  // carried, not used here
    double safety_gap = 0.0;

    // Reads "head_left_mm", ... from a printer profile map; anything unreadable or below 0 is 0.0.
    static HeadClearance from_profile(const json_io::Json& profile);

    // (xmin, ymin, xmax, ymax) grown by the reach plus the gap on each side; not normalised.
    std::array<double, 4> expanded_bounds(const std::array<double, 4>& bounds) const;
    // Same for a sequence; ValueError unless it holds exactly four values.
    std::array<double, 4> expanded_bounds(std::span<const double> bounds) const;

    friend bool operator==(const HeadClearance&, const HeadClearance&) = default;
};

// ---- transition lift ----

// Every travel that leaves printed material becomes a vertical lift, a horizontal move and a
// vertical descent, lifted lift_mm above the higher end and capped by workspace_z_mm.
// A lift of 1e-9 mm or less, or fewer than two moves, returns the toolpath unchanged.
Toolpath apply_transition_lift(const Toolpath& toolpath, double lift_mm,
                               std::optional<double> workspace_z_mm = std::nullopt,
                               double travel_feedrate = 12000.0);
// The same for a toolpath the caller hands over: unchanged, it is moved rather than copied.
Toolpath apply_transition_lift(Toolpath&& toolpath, double lift_mm, std::optional<double> workspace_z_mm = std::nullopt,
                               double travel_feedrate = 12000.0);

// Number of lift-horizontal-descent windows of three travel moves.
int count_transition_lifts(const Toolpath& toolpath, double tolerance = 1e-7);

// ---- joining objects ----

// One separately sliced object: its toolpath and its statistics map.
using ObjectToolpath = std::pair<Toolpath, json_io::Json>;

struct JoinOptions {
    double transition_lift_mm = 0.0;              // below 0 counts as 0
    std::optional<double> workspace_z_mm;         // below 0 counts as 0
    double travel_feedrate = 12000.0;             // mm/min of the inserted moves
};

// Objects one after another with a rise, a travel and a descent between them; the flow of each
// object is raised by the largest flows of the objects before it.
// safe_z_mm is accepted for the caller's request but bounds no inserted move.
std::pair<Toolpath, json_io::Json> combine_object_toolpaths(
    const std::vector<ObjectToolpath>& object_toolpaths, double safe_z_mm,
    const JoinOptions& options = {});

// The toolpath cut into batches of batch_layers printed layers (at least 1), in the order the
// toolpath first prints each height; travel moves belong to the batch of the next print.
std::vector<Toolpath> split_toolpath_into_layer_batches(const Toolpath& toolpath, double batch_layers);

// The batches of all objects in turns (first batch of every object, then the second, ...),
// with a transition before every batch but the first.
std::pair<Toolpath, json_io::Json> combine_batched_object_toolpaths(
    const std::vector<ObjectToolpath>& object_toolpaths, double batch_layers,
    const JoinOptions& options = {});

}  // namespace murvane::print_sequence

// Records with the same six values hash alike.
template <>
struct std::hash<murvane::print_sequence::HeadClearance> {
    std::size_t operator()(const murvane::print_sequence::HeadClearance& head) const noexcept {
        std::size_t seed = 0;
        for (double value : {head.left, head.right, head.front, head.back, head.height, head.safety_gap}) {
            seed ^= std::hash<double>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        }
        return seed;
    }
};
