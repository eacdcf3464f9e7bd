/*
 * Turns a slicing request into G-code files, a JSON and an HTML report, and a statistics map. A
 * JSON request is read key by key into MeshExportSettings; the export checks those settings,
 * builds one toolpath, in one pass or model by model with a join, and then adjusts its speeds. The
 * safety check and the first G-code text may run on helper threads that read the toolpaths by
 * reference, so those paths must stay unchanged until the helpers are joined. The stages add to
 * one statistics map, which the report writer reads near the end, before a single commit publishes
 * the staged files.
 */
#include "core/mesh_export.h"

#include "core/mesh_toolpath.h"

#include "core/junction_analysis.h"

#include <cerrno>
#include <exception>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/island_sequence.h"
#include "core/layer_timing.h"
#include "core/mesh_dispatch.h"
#include "core/mesh_writers.h"
#include "core/motion_control.h"
#include "core/parallel.h"
#include "core/print_sequence.h"
#include "core/pynum.h"
#include "core/request_limits.h"
#include "core/safety_analysis.h"
#include "core/slice_report.h"
#include "core/slicer.h"
#include "core/vase_mode.h"

namespace murvane::mesh_slicer {
namespace fs = std::filesystem;
using json_io::Json;

namespace {

// Work done on one extra thread of the budget while the caller goes on. The thread is granted when
// the helper is made, so that work started after it cannot take that thread away; without a
// grant `take` does the work on the caller's thread. `take` returns the result or passes its
// failure on. Joined when destroyed.
template <class T>
class Beside {
public:
    // The budget may answer with a grant of zero threads. That one is dropped at once, so an
    // engaged grant_ means that a thread is held and start needs no second test.
    Beside() : grant_(std::in_place, 1) {
        if (grant_->count() == 0) grant_.reset();
    }
    // value_ and failure_, which the worker writes, are declared after thread_ and would be
    // destroyed before it. Joining here, ahead of the members' own destruction, keeps them alive
    // until the worker is done, also when the caller leaves through an exception without calling
    // take.
    ~Beside() { join(); }
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;

    // work_ is stored before the thread starts, because run reads it from there. Without a grant,
    // or when the thread cannot be started, the work stays in work_ until take runs it. A helper
    // serves one piece of work, as nothing sets ran_ back to false.
    void start(std::function<T()> work) {
        work_ = std::move(work);
        if (!grant_) return;
        try {
            thread_ = parallel::start_thread([this] { run(); });
        } catch (...) {
            grant_.reset();
        }
    }
    // True once work has been handed over, whether or not a thread is running it.
    bool started() const { return static_cast<bool>(work_); }
    // The join comes first: it makes ran_ and the results written by the worker visible here
    // without a lock. ran_ is still false when no thread did the work, and run is then called on
    // this thread. The value is moved out, so take is good for one call.
    T take() {
        join();
        if (!ran_) run();
        if (failure_) std::rethrow_exception(failure_);
        return std::move(*value_);
    }

private:
    // An exception that leaves a thread's function ends the process, so it is caught here and kept
    // for take to rethrow. ran_ is set before the work, so work that failed counts as done and is
    // not tried again.
    void run() noexcept {
        ran_ = true;
        try {
            value_.emplace(work_());
        } catch (...) {
            failure_ = std::current_exception();
        }
    }
    // The grant is released after the join, so the budget does not count the thread as free while
    // it is still working. A second call finds nothing to do, as when the destructor runs after
    // take.
    void join() {
        if (thread_.joinable()) thread_.join();
        grant_.reset();
    }

    std::optional<parallel::ThreadGrant> grant_;
    std::function<T()> work_;
    parallel::StageThread thread_;
    bool ran_ = false;
    std::optional<T> value_;
    std::exception_ptr failure_;
};

// The G-code of the first selected machine, drafted beside the safety check and, where the
// staging folder is there, already written into it. A failure of any kind leaves it out, and the
// caller writes it itself where a serial run would, so errors surface in their usual order.
struct DraftedGcode {
    // The writer key the draft was made for; the export loop compares it with its own key before
    // it uses the draft.
    std::string key;
    // Holds the text as long as it is in memory alone; emptied once the file is staged, so the
    // text and the staged flag do not occur together.
    std::optional<std::string> text;
    bool staged = false;
};

// Two separate try blocks give three outcomes: a failed write_gcode returns an empty record, a
// failed file write keeps the text in memory, and success keeps the staged flag without the text.
// In the second case the caller repeats the file write but need not generate the text again.
DraftedGcode draft_gcode(const MeshExportSettings& s, const Toolpath& toolpath, const std::string& key,
                         const std::optional<fs::path>& staged_path) noexcept {
    DraftedGcode drafted;
    try {
        drafted.text = mesh_writers::write_gcode(key, s, toolpath);
        drafted.key = key;
    } catch (...) {
        return {};
    }
    if (staged_path) {
        try {
            atomic_file::write_text(*staged_path, *drafted.text);
            drafted.staged = true;
            drafted.text.reset();
        } catch (...) {
        }
    }
    return drafted;
}

// workspace_bounds stays unset when the request has no clip_bounds. When set, both x limits come
// before both y limits.
safety_analysis::SafetyOptions safety_options_of(const MeshExportSettings& s,
                                                 const std::vector<workspace_clip::ModelExtent>& extents) {
    safety_analysis::SafetyOptions options;
    if (s.clip_bounds) {
        options.workspace_bounds =
            std::array<double, 4>{s.clip_bounds->xmin, s.clip_bounds->xmax, s.clip_bounds->ymin, s.clip_bounds->ymax};
    }
    options.workspace_z_mm = s.workspace_z_mm;
    options.head_left_mm = s.head_left_mm;
    options.head_right_mm = s.head_right_mm;
    options.head_front_mm = s.head_front_mm;
    options.head_back_mm = s.head_back_mm;
    options.head_safety_gap_mm = s.head_safety_gap_mm;
    options.minimum_support_ratio = s.minimum_support_ratio;
    options.models = extents;
    return options;
}

// ---- request values ----

[[noreturn]] void wrong_type(const std::string& key, const std::string& expected, const Json& value) {
    throw errors::TypeError("the " + key + " must be " + expected + ", got " + request_limits::value_text(value));
}

using Setter = std::function<void(MeshExportSettings&, const std::string&, const Json&)>;

// A setting read with the type and range its row in the request table gives.
template <class T>
Setter field(T MeshExportSettings::*member) {
    // The setter keeps just the member pointer and receives the key on each call, so one template
    // serves the plain settings, and the reader finds the matching row by that key.
    return [member](MeshExportSettings& s, const std::string& key, const Json& v) {
        namespace limits = request_limits;
        // The member's type picks the reader at compile time. A double member may still have an
        // integer row in the request table; it is then read as an integer and widened, so the
        // table and not the C++ type decides which JSON values pass. The closing static_assert
        // depends on T and fires just for a member type that has no branch.
        if constexpr (std::is_same_v<T, double>) {
            if (limits::at(key).kind == limits::Kind::integer) s.*member = static_cast<double>(limits::integer(key, v));
            else s.*member = limits::number(key, v);
        } else if constexpr (std::is_same_v<T, std::optional<double>>) s.*member = limits::optional_number(key, v);
        else if constexpr (std::is_same_v<T, bool>) s.*member = limits::flag(key, v);
        else if constexpr (std::is_same_v<T, std::string>) s.*member = limits::text(key, v);
        else if constexpr (std::is_same_v<T, int>) s.*member = static_cast<int>(limits::integer(key, v));
        else if constexpr (std::is_same_v<T, long long>) s.*member = limits::integer(key, v);
        else if constexpr (std::is_same_v<T, Json>) s.*member = limits::maps(key, v);
        else static_assert(sizeof(T) == 0, "no reader for this setting type");
    };
}

// Every request key in declaration order with its reader.
const std::vector<std::pair<std::string, Setter>>& request_fields() {
    using S = MeshExportSettings;
    // Built once on first use and then shared, which lets settings_from_request keep pointers to
    // its entries. Setters run in the order of the request's keys, not of this table, so no setter
    // may rely on another having run before it.
    static const std::vector<std::pair<std::string, Setter>> fields = {
        {"specs",
         [](S& s, const std::string& key, const Json& v) {
             if (!v.is_array()) {
                 throw errors::TypeError(request_limits::refusal(key, request_limits::at(key), request_limits::value_text(v)));
             }
             s.specs.clear();
             for (std::size_t i = 0; i < v.size(); ++i) {
                 // The type check runs ahead of from_json and gets the index, so a wrongly typed
                 // placement is refused before it is converted.
                 request_limits::check_placement_types(v[i], i);
                 s.specs.push_back(mesh_spec::from_json(v[i]));
             }
         }},
        {"output_dir", [](S& s, const std::string& key, const Json& v) {
             s.output_dir = fs::path(request_limits::text(key, v));
         }},
        {"output_stem", field(&S::output_stem)},
        {"machine", field(&S::machine)},
        {"layers", [](S& s, const std::string& key, const Json& v) {
             // A null value clears the setting, while a missing key does not get here and leaves
             // the default of MeshExportSettings in force.
             const std::optional<long long> layers = request_limits::optional_integer(key, v);
             if (layers) s.layers = static_cast<int>(*layers);
             else s.layers.reset();
         }},
        {"layer_height", field(&S::layer_height)},
        {"first_layer_height", field(&S::first_layer_height)},
        {"bead_width", field(&S::bead_width)},
        {"minimum_bead_width", field(&S::minimum_bead_width)},
        {"maximum_bead_width", field(&S::maximum_bead_width)},
        {"thin_internal_fill_enabled", field(&S::thin_internal_fill_enabled)},
        {"flow_multiplier", field(&S::flow_multiplier)},
        {"print_feedrate", field(&S::print_feedrate)},
        {"travel_feedrate", field(&S::travel_feedrate)},
        {"nozzle_path_mode", field(&S::nozzle_path_mode)},
        {"nozzle_width_mm", field(&S::nozzle_width_mm)},
        {"min_segment_length_mm", field(&S::min_segment_length_mm)},
        {"wall_count", field(&S::wall_count)},
        {"wall_direction", field(&S::wall_direction)},
        {"wall_overlap_percent", field(&S::wall_overlap_percent)},
        {"infill_density", field(&S::infill_density)},
        {"repair_mesh", field(&S::repair_mesh)},
        {"surface_mode", field(&S::surface_mode)},
        {"clip_bounds", [](S& s, const std::string& key, const Json& v) {
             const auto b = request_limits::bounds(key, v);
             if (b) s.clip_bounds = workspace_clip::Bounds2{(*b)[0], (*b)[1], (*b)[2], (*b)[3]};
             else s.clip_bounds.reset();
         }},
        {"clip_z_bounds", [](S& s, const std::string& key, const Json& v) {
             const auto b = request_limits::bounds(key, v);
             if (b) s.clip_z_bounds = std::array<double, 2>{(*b)[0], (*b)[1]};
             else s.clip_z_bounds.reset();
         }},
        {"mesh_cache_dir", [](S& s, const std::string& key, const Json& v) {
             if (v.is_null()) return s.mesh_cache_dir.reset();
             s.mesh_cache_dir = fs::path(request_limits::text(key, v));
         }},
        {"memory_limit_mb", field(&S::memory_limit_mb)},
        {"workspace_z_mm", field(&S::workspace_z_mm)},
        {"head_left_mm", field(&S::head_left_mm)},
        {"head_right_mm", field(&S::head_right_mm)},
        {"head_front_mm", field(&S::head_front_mm)},
        {"head_back_mm", field(&S::head_back_mm)},
        {"head_safety_gap_mm", field(&S::head_safety_gap_mm)},
        {"minimum_support_ratio", field(&S::minimum_support_ratio)},
        {"safe_z_mm", field(&S::safe_z_mm)},
        {"transition_lift_mm", field(&S::transition_lift_mm)},
        {"end_z_mm", field(&S::end_z_mm)},
        {"pump_start_delay_ms", field(&S::pump_start_delay_ms)},
        {"pump_stop_advance_mm", field(&S::pump_stop_advance_mm)},
        {"default_s", field(&S::default_s)},
        {"extrusion_axis", field(&S::extrusion_axis)},
        {"volume_per_axis_mm3", field(&S::volume_per_axis_mm3)},
        {"volume_per_e_mm3", field(&S::volume_per_e_mm3)},
        {"print_sequence_mode", field(&S::print_sequence_mode)},
        {"sequence_batch_layers", field(&S::sequence_batch_layers)},
        {"model_order", [](S& s, const std::string& key, const Json& v) {
             s.model_order = request_limits::model_paths(key, v);
         }},
        {"adaptive_layer_enabled", field(&S::adaptive_layer_enabled)},
        {"adaptive_min_layer_height", field(&S::adaptive_min_layer_height)},
        {"adaptive_min_overlap", field(&S::adaptive_min_overlap)},
        {"adaptive_height_step", field(&S::adaptive_height_step)},
        {"path_direction_mode", field(&S::path_direction_mode)},
        {"minimum_seam_spacing_mm", field(&S::minimum_seam_spacing_mm)},
        {"minimum_layer_time_s", field(&S::minimum_layer_time_s)},
        {"minimum_corner_speed_percent", field(&S::minimum_corner_speed_percent)},
        {"maximum_feedrate_step_percent", field(&S::maximum_feedrate_step_percent)},
        {"vase_mode", field(&S::vase_mode)},
        {"island_sequence_height", field(&S::island_sequence_height)},
        {"island_sequence_order", field(&S::island_sequence_order)},
        {"island_sequence_levels", field(&S::island_sequence_levels)},
    };
    return fields;
}

// ---- statistics maps ----

const Json& sub_map(const Json& stats, const char* key) { return json_io::child_map(stats, key); }
double number_of(const Json& map, const char* key) { return json_io::number_or_zero(map, key); }
std::int64_t integer_of(const Json& map, const char* key) { return json_io::integer_or_zero(map, key); }

// A missing key and a key holding null count alike as absent, so a model without a measured value
// takes no part in the minimum or maximum merges of combine_object_statistics.
bool present(const Json& map, const char* key) {
    const auto it = map.find(key);
    return it != map.end() && !it->is_null();
}

using detail::finalize_surface_fill;
using detail::finalize_wall_coverage;
using detail::finalize_wall_distribution;
using detail::new_path_planning_totals;
using detail::new_surface_fill_totals;
using detail::new_topology_repair_totals;
using detail::new_wall_coverage_totals;
using detail::new_wall_distribution_stats;

// Adds a model's value to every key of a fresh totals map: integers stay integers.
void add_totals(Json& totals, const Json& model) {
    // The loop walks the keys of totals, so a key found in the model alone is ignored. A total
    // keeps its own kind of number: an integer 3 plus 2 gives 5, a floating 1.5 plus 2 gives 3.5.
    // The totals must hold numbers alone, since get<double> throws on null, text or lists.
    for (auto& [key, value] : totals.items()) {
        if (value.is_number_integer()) value = value.get<std::int64_t>() + integer_of(model, key.c_str());
        else value = value.get<double>() + number_of(model, key.c_str());
    }
}

std::string file_name_of(const std::string& path) { return fs::path(path).filename().string(); }

// The callback is optional, and calling an empty std::function would throw.
void report(const MeshExportSettings& s, int value, const std::string& label) {
    if (s.progress_callback) s.progress_callback(value, label);
}

// Fills what the single-pass and the per-model builds share. transition_lift_mm and workspace_z_mm
// stay at their defaults here, and the single-pass branch of the export sets them itself. A new
// builder setting has to be copied here to take effect.
MeshBuildSettings common_build_settings(const MeshExportSettings& s, double travel_feedrate) {
    MeshBuildSettings b;
    b.layers = s.layers;
    b.layer_height = s.layer_height;
    b.first_layer_height = s.first_layer_height;
    b.bead_width = s.bead_width;
    b.minimum_bead_width = s.minimum_bead_width;
    b.maximum_bead_width = s.maximum_bead_width;
    b.thin_internal_fill_enabled = s.thin_internal_fill_enabled;
    b.flow_multiplier = s.flow_multiplier;
    b.print_feedrate = s.print_feedrate;
    b.travel_feedrate = travel_feedrate;
    b.nozzle_path_mode = s.nozzle_path_mode;
    b.nozzle_width_mm = s.nozzle_width_mm;
    b.min_segment_length_mm = s.min_segment_length_mm;
    b.wall_count = s.wall_count;
    b.wall_direction = s.wall_direction;
    b.wall_overlap_percent = s.wall_overlap_percent;
    // The builders get zero infill from here whatever the request holds, and
    // combine_object_statistics reports 0 infill to match.
    b.infill_density = 0.0;
    b.repair_mesh = s.repair_mesh;
    b.surface_mode = s.surface_mode;
    b.clip_bounds = s.clip_bounds;
    b.clip_z_bounds = s.clip_z_bounds;
    b.mesh_cache_dir = s.mesh_cache_dir;
    b.memory_limit_mb = s.memory_limit_mb;
    b.adaptive_layer_enabled = s.adaptive_layer_enabled;
    b.adaptive_min_layer_height = s.adaptive_min_layer_height;
    b.adaptive_min_overlap = s.adaptive_min_overlap;
    b.adaptive_height_step = s.adaptive_height_step;
    b.path_direction_mode = s.path_direction_mode;
    b.minimum_seam_spacing_mm = s.minimum_seam_spacing_mm;
    b.island_sequence_height = s.island_sequence_height;
    b.island_sequence_order = s.island_sequence_order;
    b.island_sequence_levels = s.island_sequence_levels;
    return b;
}

// The export inserts keys into the result right away. A list or a number would fail there with a
// less telling error, and a null would silently turn into a map, so the kind is tested first.
Json as_stats(Json stats) {
    if (!stats.is_object()) throw errors::TypeError("mesh builder statistics must be a map");
    return stats;
}

// A value under the key that is not a map, including the null that operator[] creates for a
// missing key, is replaced with an empty map; an existing map keeps its entries. The reference
// points into stats, so writes through it change stats directly.
Json& ensure_map(Json& stats, const char* key) {
    Json& map = stats[key];
    if (!map.is_object()) map = Json::object();
    return map;
}

// ---- request checks ----

// Placements beyond a kilometre are flipped bits or typing slips, never a model on a machine bed.
constexpr double MAX_PLACEMENT_MM = 1.0e6;

std::string shown(double value) { return request_limits::number_text(value); }

void require_placement(const std::string& key, double value) {
    // Written as a negated <= so that NaN, which fails every ordered comparison, is refused along
    // with values that are too large. Exactly 1000000 passes, 1000000.5 does not.
    if (!(std::fabs(value) <= MAX_PLACEMENT_MM)) {
        throw errors::ValueError(key + " must be a number from -" + pynum::format_g(MAX_PLACEMENT_MM, 12) + " to " +
                                 pynum::format_g(MAX_PLACEMENT_MM, 12) + " mm, got " + shown(value));
    }
}

void require_angle(const std::string& key, double value) {
    // Any finite angle passes, also one beyond a full turn such as 720 or -450.
    if (!std::isfinite(value)) throw errors::ValueError(key + " must be a number of degrees, got " + shown(value));
}

void require_scale(const std::string& key, double value) {
    // A factor of zero would flatten the model, and NaN or infinity would spoil its coordinates.
    // Negative factors pass.
    if (!std::isfinite(value) || value == 0.0) {
        throw errors::ValueError(key + " must be a number other than zero, got " + shown(value));
    }
}

// The stem becomes part of file names inside output_dir, so it must stay a plain name there.
void check_output_stem(const std::string& stem) {
    const bool separator = stem.find('/') != std::string::npos || stem.find('\\') != std::string::npos;
    const bool control = std::any_of(stem.begin(), stem.end(), [](char c) {
        // Plain char may be signed, and a UTF-8 byte such as 0xD0 would then read as -48, below
        // 0x20, and be taken for a control character. The cast keeps it at 208, so names in other
        // scripts pass.
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
    if (stem.empty() || stem == "." || stem == ".." || separator || control) {
        throw errors::ValueError("output_stem must be a plain file name without path separators, \"..\" or control "
                                 "characters, got " + pynum::quote_text(stem));
    }
}

// Holds the settings to their rules whichever way the struct was filled, since export_mesh_gcode
// takes it directly and not the request. The first broken rule throws, so one call reports one
// problem. A new numeric setting is held to its range only when it is added to the list below or
// gets a check of its own.
void check_settings(const MeshExportSettings& s) {
    check_output_stem(s.output_stem);
    // A word no writer knows would quietly give ZU1 G-code under that word's file name.
    const std::vector<std::string> machines = mesh_writers::machine_words();
    if (std::find(machines.begin(), machines.end(), s.machine) == machines.end()) {
        std::string known;
        // The separator is left out while the list is still empty, which gives the form "a, b, c".
        for (const std::string& word : machines) known += (known.empty() ? "" : ", ") + word;
        throw errors::ValueError("machine must be one of " + known + ", got " + pynum::quote_text(s.machine));
    }
    namespace limits = request_limits;
    if (s.layers) limits::check_whole("layers", *s.layers);
    limits::check_whole("wall_count", s.wall_count);
    limits::check_whole("memory_limit_mb", s.memory_limit_mb);
    limits::check_whole("sequence_batch_layers", s.sequence_batch_layers);
    for (const auto& [key, value] : {std::pair<const char*, double>{"layer_height", s.layer_height},
                                     {"bead_width", s.bead_width},
                                     {"nozzle_width_mm", s.nozzle_width_mm},
                                     {"flow_multiplier", s.flow_multiplier},
                                     {"print_feedrate", s.print_feedrate},
                                     {"min_segment_length_mm", s.min_segment_length_mm},
                                     {"wall_overlap_percent", s.wall_overlap_percent},
                                     {"infill_density", s.infill_density},
                                     {"head_left_mm", s.head_left_mm},
                                     {"head_right_mm", s.head_right_mm},
                                     {"head_front_mm", s.head_front_mm},
                                     {"head_back_mm", s.head_back_mm},
                                     {"head_safety_gap_mm", s.head_safety_gap_mm},
                                     {"minimum_support_ratio", s.minimum_support_ratio},
                                     {"safe_z_mm", s.safe_z_mm},
                                     {"transition_lift_mm", s.transition_lift_mm},
                                     {"end_z_mm", s.end_z_mm},
                                     {"pump_start_delay_ms", s.pump_start_delay_ms},
                                     {"pump_stop_advance_mm", s.pump_stop_advance_mm},
                                     {"default_s", s.default_s},
                                     {"volume_per_axis_mm3", s.volume_per_axis_mm3},
                                     {"volume_per_e_mm3", s.volume_per_e_mm3},
                                     {"adaptive_min_layer_height", s.adaptive_min_layer_height},
                                     {"adaptive_min_overlap", s.adaptive_min_overlap},
                                     {"adaptive_height_step", s.adaptive_height_step},
                                     {"minimum_seam_spacing_mm", s.minimum_seam_spacing_mm},
                                     {"minimum_layer_time_s", s.minimum_layer_time_s},
                                     {"minimum_corner_speed_percent", s.minimum_corner_speed_percent},
                                     {"maximum_feedrate_step_percent", s.maximum_feedrate_step_percent}}) {
        limits::check(key, value);
    }
    // These settings are optional, which the list of plain doubles above cannot express, so they
    // are checked one by one.
    limits::check("first_layer_height", s.first_layer_height);
    limits::check("minimum_bead_width", s.minimum_bead_width);
    limits::check("maximum_bead_width", s.maximum_bead_width);
    limits::check("travel_feedrate", s.travel_feedrate);
    limits::check("workspace_z_mm", s.workspace_z_mm);
    limits::check("island_sequence_height", s.island_sequence_height);
    // A further demand beyond the table's range, set by the slicer for a layer step. The first
    // layer is held to it just when it has a height of its own.
    slicer::require_layer_step("layer_height", s.layer_height);
    if (s.first_layer_height) slicer::require_layer_step("first_layer_height", *s.first_layer_height);
    // The G-code writers put these words into every move line; the builders would read an
    // unknown mode as their default without a word.
    for (const auto& [key, value] : {std::pair<const char*, const std::string&>{"extrusion_axis", s.extrusion_axis},
                                     {"nozzle_path_mode", s.nozzle_path_mode},
                                     {"wall_direction", s.wall_direction},
                                     {"surface_mode", s.surface_mode},
                                     {"print_sequence_mode", s.print_sequence_mode},
                                     {"path_direction_mode", s.path_direction_mode}}) {
        limits::check_word(key, value);
    }
    // The limits go back into the array form of a request, x before y, so that the request
    // reader's own check applies here too. Its result is dropped; the call is made for the error
    // it throws.
    if (s.clip_bounds) {
        const workspace_clip::Bounds2& b = *s.clip_bounds;
        limits::bounds("clip_bounds", Json::array({b.xmin, b.xmax, b.ymin, b.ymax}));
    }
    if (s.clip_z_bounds) limits::bounds("clip_z_bounds", Json::array({(*s.clip_z_bounds)[0], (*s.clip_z_bounds)[1]}));
    for (std::size_t i = 0; i < s.specs.size(); ++i) {
        const mesh_spec::MeshSpec& spec = s.specs[i];
        // The index goes into the key, so an error names the placement, as in specs[2].move_x. It
        // counts in the order of s.specs, before the export puts the models in print order.
        const std::string at = "specs[" + std::to_string(i) + "].";
        require_placement(at + "offset", spec.offset[0]);
        require_placement(at + "offset", spec.offset[1]);
        require_placement(at + "move_x", spec.move_x);
        require_placement(at + "move_y", spec.move_y);
        require_placement(at + "move_z", spec.move_z);
        require_angle(at + "rotate_x", spec.rotate_x);
        require_angle(at + "rotate_y", spec.rotate_y);
        require_angle(at + "rotate_z", spec.rotate_z);
        require_scale(at + "scale", spec.scale);
        // An unset axis factor is no error and is skipped; the common scale above is checked in
        // any case.
        if (spec.scale_x) require_scale(at + "scale_x", *spec.scale_x);
        if (spec.scale_y) require_scale(at + "scale_y", *spec.scale_y);
        if (spec.scale_z) require_scale(at + "scale_z", *spec.scale_z);
    }
}

}  // namespace

// Starts from the defaults of MeshExportSettings and overwrites just the keys the request holds.
// Unknown keys are errors, so a misspelt name cannot quietly leave a default in force.
MeshExportSettings settings_from_request(const Json& request) {
    if (!request.is_object()) wrong_type("request", "a map", request);
    MeshExportSettings settings;
    const auto& fields = request_fields();
    // The pointers lead into the static table of request_fields, which outlives this map, so no
    // setter is copied.
    std::map<std::string, const Setter*> by_name;
    for (const auto& [name, setter] : fields) by_name.emplace(name, &setter);
    for (const auto& [key, value] : request.items()) {
        if (key == "progress_callback") {
            throw errors::TypeError("the request key '" + key + "' is the worker's own and cannot be given");
        }
        // A null cancel_event is accepted and has no effect. Any other value goes on to the
        // lookup, finds no reader and is refused like an unknown key.
        if (key == "cancel_event" && value.is_null()) continue;
        const auto it = by_name.find(key);
        if (it == by_name.end()) {
            throw errors::TypeError("the request holds the key '" + key + "', which the slice does not know");
        }
        (*it->second)(settings, key, value);
    }
    // Tested after the loop, so an unknown key or a wrongly typed value is reported ahead of a
    // missing one. Only presence matters here, as the values have been through their readers
    // already.
    for (const char* required : {"specs", "output_dir", "output_stem"}) {
        if (!request.contains(required)) {
            throw errors::TypeError("the request lacks the key '" + std::string(required) + "', which the slice needs");
        }
    }
    return settings;
}

namespace detail {

// Pairs a spec with the box at the same index in stats, so specs must be in the order the toolpath
// was built in. Missing bounds give an empty list, and the shorter of the two lists ends the loop.
std::vector<workspace_clip::ModelExtent> model_extents(const std::vector<mesh_spec::MeshSpec>& specs, const Json& stats) {
    std::vector<workspace_clip::ModelExtent> out;
    const auto it = stats.find("model_bounds");
    if (it == stats.end() || !it->is_array()) return out;
    for (std::size_t i = 0; i < specs.size() && i < it->size(); ++i) {
        const Json& b = (*it)[i];
        // A malformed box is skipped without shifting the others: when entry 1 has five numbers,
        // entry 2 still goes with specs[2].
        if (!b.is_array() || b.size() != 6) continue;
        workspace_clip::ModelExtent extent{file_name_of(specs[i].path), {}};
        for (std::size_t k = 0; k < 6; ++k) extent.bounds[k] = b[k].is_number() ? b[k].get<double>() : 0.0;
        out.push_back(std::move(extent));
    }
    return out;
}

// Folds the statistics of separately built models into one set and replaces the entries of stats
// under the same keys. Counts and lengths are summed, worst errors take the maximum, and widths
// take the minimum or maximum over the models that have one. The finalize calls wait until the
// loop is over, when the sums are complete.
void combine_object_statistics(Json& stats, const std::vector<Json>& objects, const Json& model_order,
                               const MeshExportSettings& s) {
    Json topology = new_topology_repair_totals();
    Json coverage = new_wall_coverage_totals();
    Json coverage_warnings = Json::array();
    Json surface = new_surface_fill_totals();
    Json distribution = new_wall_distribution_stats(s.wall_count);
    Json narrow = Json{{"medial_paths", 0},   {"removed_boundary_paths", 0}, {"skipped_below_minimum", 0},
                       {"branched_paths", 0}, {"junctions", 0},              {"minimum_actual_width_mm", nullptr},
                       {"maximum_actual_width_mm", nullptr}};
    Json planning = new_path_planning_totals(s.path_direction_mode);
    Json heights = Json::array();
    std::int64_t tapered = 0;
    for (const Json& model : objects) {
        const Json& repair = sub_map(model, "topology_repair");
        for (const char* key : {"layers_checked", "layers_repaired", "contours_repaired", "intersections_found",
                                "components_after", "holes_after"}) {
            topology[key] = topology[key].get<std::int64_t>() + integer_of(repair, key);
        }
        topology["area_error_mm2"] = topology["area_error_mm2"].get<double>() + number_of(repair, "area_error_mm2");
        // The area errors add up over the models, but this one is the largest single error: maxima
        // of 0.4 and 0.7 give 0.7, not 1.1.
        topology["maximum_area_error_mm2"] =
            pynum::py_max(topology["maximum_area_error_mm2"].get<double>(), number_of(repair, "maximum_area_error_mm2"));

        add_totals(coverage, sub_map(model, "wall_coverage"));
        // Warnings are not numbers, so add_totals cannot merge them and they are gathered in a
        // list of their own. A model without warnings contributes an empty list.
        const Json unchecked = sub_map(model, "wall_coverage").value("warnings", Json::array());
        if (unchecked.is_array()) coverage_warnings.insert(coverage_warnings.end(), unchecked.begin(), unchecked.end());
        add_totals(surface, sub_map(model, "surface_fill"));

        const Json& dist = sub_map(model, "wall_distribution");
        for (const char* key : {"analyzed_layers", "pass_count_transitions", "rejected_conflicting_offsets"}) {
            distribution[key] = distribution[key].get<std::int64_t>() + integer_of(dist, key);
        }
        if (present(dist, "minimum_actual_passes")) {
            const double value = number_of(dist, "minimum_actual_passes");
            Json& minimum = distribution["minimum_actual_passes"];
            // While the minimum is null, the first model with a value sets it, and later ones can
            // only lower it: 3, then 2, then 4 leaves 2. Starting from 0 instead would keep the
            // result at 0.
            minimum = minimum.is_null() ? value : pynum::py_min(minimum.get<double>(), value);
        }
        distribution["maximum_actual_passes"] =
            pynum::py_max(distribution["maximum_actual_passes"].get<double>(), number_of(dist, "maximum_actual_passes"));

        const Json& regions = sub_map(model, "narrow_regions");
        for (const char* key : {"medial_paths", "removed_boundary_paths", "skipped_below_minimum", "branched_paths",
                                "junctions"}) {
            narrow[key] = narrow[key].get<std::int64_t>() + integer_of(regions, key);
        }
        // Both widths begin as null and stay null when no model has one, so a reader can tell
        // "none measured" from a width of zero.
        if (present(regions, "minimum_actual_width_mm")) {
            const double value = number_of(regions, "minimum_actual_width_mm");
            Json& minimum = narrow["minimum_actual_width_mm"];
            minimum = minimum.is_null() ? value : pynum::py_min(minimum.get<double>(), value);
        }
        if (present(regions, "maximum_actual_width_mm")) {
            const double value = number_of(regions, "maximum_actual_width_mm");
            Json& maximum = narrow["maximum_actual_width_mm"];
            maximum = maximum.is_null() ? value : pynum::py_max(maximum.get<double>(), value);
        }

        const Json& plan = sub_map(model, "path_planning");
        for (const char* key : {"planned_layers", "reordered_paths", "reversed_paths", "separated_seams"}) {
            planning[key] = planning[key].get<std::int64_t>() + integer_of(plan, key);
        }
        planning["estimated_travel_mm"] =
            planning["estimated_travel_mm"].get<double>() + number_of(plan, "estimated_travel_mm");

        const Json& settings = sub_map(model, "mesh_settings");
        const auto it = settings.find("physical_layer_heights_mm");
        if (it != settings.end() && it->is_array()) {
            // Heights are appended model after model and not merged, so equal heights repeat: two
            // lists of three entries give six.
            for (const Json& h : *it) heights.push_back(h);
        }
        tapered += integer_of(settings, "tapered_additional_wall_paths");
    }
    // Attached after the loop, because add_totals walks the keys of coverage and would fail on a
    // list among them.
    if (!coverage_warnings.empty()) coverage["warnings"] = coverage_warnings;
    stats["wall_coverage"] = finalize_wall_coverage(coverage);
    stats["surface_fill"] = finalize_surface_fill(surface);
    stats["wall_distribution"] = finalize_wall_distribution(distribution);
    stats["topology_repair"] = topology;
    stats["narrow_regions"] = narrow;
    stats["path_planning"] = planning;

    stats["model_order"] = model_order;
    // Built from the settings of the whole run, apart from the gathered heights and the tapered
    // path count. Unset bead limits appear as their fallback values: a bead_width of 30 gives a
    // minimum of 15 and a maximum of 30.
    stats["mesh_settings"] = Json{
        {"wall_count", s.wall_count},
        {"wall_direction", s.wall_direction},
        {"nozzle_path_mode", s.nozzle_path_mode},
        {"nozzle_width_mm", s.nozzle_width_mm},
        {"wall_overlap_percent", s.wall_overlap_percent},
        {"minimum_bead_width_mm", s.minimum_bead_width.value_or(s.bead_width * 0.5)},
        {"maximum_bead_width_mm", s.maximum_bead_width.value_or(s.bead_width)},
        {"tapered_additional_wall_paths", tapered},
        {"infill_density_percent", 0.0},
        {"infill_paths", 0},
        {"repair_mesh", s.repair_mesh},
        {"surface_mode", s.surface_mode},
        {"adaptive_layer_enabled", s.adaptive_layer_enabled},
        {"adaptive_min_layer_height_mm", s.adaptive_min_layer_height},
        {"adaptive_min_overlap_mm", s.adaptive_min_overlap},
        {"adaptive_height_step_mm", s.adaptive_height_step},
        {"physical_layer_heights_mm", heights},
        {"path_direction_mode", s.path_direction_mode},
        {"minimum_seam_spacing_mm", s.minimum_seam_spacing_mm}};
}

}  // namespace detail

// The settings are checked before the output folder is created, so a refused request does not
// touch the disk. The returned paths are the final ones and are valid because the commit comes
// before the return; the returned map holds one entry more than the report saw.
std::pair<std::vector<fs::path>, Json> export_mesh_gcode(const MeshExportSettings& s) {
    check_settings(s);
    // The layers' threads start while the models are read.
    parallel::start_threads_ahead(parallel::thread_budget() - 1);
    // The folder must exist before leftovers in it can be looked for. The clean-up runs before
    // this run stages anything, so it does not meet the run's own temporary files.
    atomic_file::create_output_folder(s.output_dir);
    atomic_file::remove_stale_temporaries(s.output_dir);

    const std::string sequence_mode = print_sequence::normalize_sequence_mode(s.print_sequence_mode);
    // Compares the normalised word and runs before any mesh is read. It holds for a single model
    // too, although that model would have nothing to share its layers with.
    if (s.vase_mode && sequence_mode == "by_layer") {
        throw errors::ValueError(
            "Режим вазы нельзя использовать с режимом «Все детали по слоям». Выберите печать по одной, пакетами "
            "слоёв или островами.");
    }
    // Vase mode sets the lift to zero for the whole run. The builder, the joins and the reported
    // transition_lift_mm use this value and not the setting.
    const double lift = s.vase_mode ? 0.0 : s.transition_lift_mm;
    const double travel_feedrate = s.travel_feedrate.value_or(s.print_feedrate);
    // Later code must use this list and not s.specs: bounds, file names and model_order are
    // matched by index, and the indices follow the print order from here on.
    const std::vector<mesh_spec::MeshSpec> specs = print_sequence::ordered_specs(s.specs, s.model_order);
    const MeshBuildSettings common = common_build_settings(s, travel_feedrate);
    Json model_order = Json::array();
    for (const mesh_spec::MeshSpec& spec : specs) model_order.push_back(spec.path);

    Toolpath toolpath;
    Json stats;
    // A single model has nothing to be sequenced against, so it takes the single-pass branch even
    // in batched or sequential mode, together with the remaining modes.
    const bool per_model = (sequence_mode == "batched" || sequence_mode == "sequential") && specs.size() > 1;
    if (!per_model) {
        MeshBuildSettings whole = common;
        whole.transition_lift_mm = lift;
        whole.workspace_z_mm = s.workspace_z_mm;
        auto [built, built_stats] =
            build_toolpath_from_mesh_specs(specs, whole, s.progress_callback, s.cancel_event);
        toolpath = print_sequence::apply_transition_lift(std::move(built), lift, s.workspace_z_mm, travel_feedrate);
        stats = as_stats(std::move(built_stats));
        stats["sequence_mode"] = sequence_mode;
        stats["model_order"] = model_order;
    } else {
        std::vector<print_sequence::ObjectToolpath> objects;
        std::vector<Json> object_stats;
        const std::size_t n = specs.size();
        MeshBuildSettings model_settings = common;
        for (std::size_t i = 0; i < n; ++i) {
            // Progress climbs from 2 and stays below 92: three models give 2, 32 and 62. The
            // builder below gets an empty callback, as its own progress would start again with
            // each model.
            report(s, 2 + static_cast<int>(90 * i / std::max<std::size_t>(1, n)),
                   "Последовательная нарезка: " + file_name_of(specs[i].path));
            // The model is passed alone, so its own face count decides which builder it gets, not
            // the number of models in the job.
            auto [built, built_stats] = build_toolpath_from_mesh_specs({specs[i]}, model_settings, {}, s.cancel_event);
            Json model_stats = as_stats(std::move(built_stats));
            // Sums the layer slots of the models already built and hands the sum to the next
            // build: after models with 100 and 50 slots, the third gets the starting value plus
            // 150. The builds therefore depend on each other and cannot run in parallel or in
            // another order.
            model_settings.earlier_layer_slots += static_cast<double>(integer_of(model_stats, "source_layer_slots"));
            // The statistics are needed twice: this copy serves the merge further down, and the
            // original moves into the object for the join. The copy has to come first, as the move
            // leaves model_stats without its content.
            object_stats.push_back(model_stats);
            objects.emplace_back(print_sequence::apply_transition_lift(std::move(built), lift, s.workspace_z_mm, travel_feedrate),
                                 std::move(model_stats));
        }
        const print_sequence::JoinOptions join{
            .transition_lift_mm = lift, .workspace_z_mm = s.workspace_z_mm, .travel_feedrate = travel_feedrate};
        // Only the batched and sequential modes reach this branch, so the second arm means
        // sequential. safe_z_mm matters to that arm alone, and the batch size to the batched one
        // alone.
        auto joined = sequence_mode == "batched"
                          ? print_sequence::combine_batched_object_toolpaths(
                                objects, static_cast<double>(s.sequence_batch_layers), join)
                          : print_sequence::combine_object_toolpaths(objects, s.safe_z_mm, join);
        toolpath = std::move(joined.first);
        stats = as_stats(std::move(joined.second));
        // Runs after the join, because it overwrites entries in the joined map, and uses the
        // per-model copies kept in the loop.
        detail::combine_object_statistics(stats, object_stats, model_order, s);
        Json bounds = Json::array();
        for (const Json& model : object_stats) {
            const auto it = model.find("model_bounds");
            // The model was built alone, so the first entry of its list is its own box.
            if (it != model.end() && it->is_array() && !it->empty()) bounds.push_back(it->front());
        }
        stats["model_bounds"] = std::move(bounds);
    }
    const std::vector<workspace_clip::ModelExtent> extents = detail::model_extents(specs, stats);
    if (s.clip_bounds || s.clip_z_bounds) {
        // The result is recorded in the statistics and does not itself stop the export.
        ensure_map(stats, "workspace_clipping")["models_outside"] =
            workspace_clip::models_outside(extents, s.clip_bounds, s.clip_z_bounds);
    }

    // The safety check reads positions alone, which nothing but vase mode changes from here on: it
    // runs beside the speed control, the G-code text of the first machine and the layer timing.
    // The moves it reads stay as they are until it is done; both helper threads are granted before
    // the check's layers take the rest of the budget.
    const Toolpath shaped = std::move(toolpath);
    // The check reads these options through a reference, so they are declared before its helper
    // and outlive it.
    const safety_analysis::SafetyOptions safety_options = safety_options_of(s, extents);
    // Every file of the run is staged first: a failing dialect or report leaves the earlier
    // outputs untouched instead of a mix of old and new files. The staging folder is made now, so
    // that the first text can be written into it beside the check; when it cannot be made, it is
    // made again where a serial run makes it, and its error comes in the usual order.
    std::optional<atomic_file::StagedOutputs> staged;
    try {
        staged.emplace(s.output_dir);
    } catch (const std::exception&) {
    }
    const std::vector<std::string> machines = mesh_writers::selected_machines(s.machine);
    // Both helpers are declared after the toolpaths, the options and the staging folder. When an
    // exception unwinds this function, they are destroyed first and join their threads while the
    // things those threads read or write still exist.
    Beside<safety_analysis::ToolpathSafetyReport> safety_check;
    Beside<DraftedGcode> draft;
    // The returned task holds references and no copies. path is itself a reference, so the capture
    // leads to the caller's toolpath, which must not be changed or moved from until take returns.
    const auto check = [&s, &safety_options](const Toolpath& path) {
        return [&s, &safety_options, &path] {
            return safety_analysis::analyze_toolpath_safety(path, s.bead_width, safety_options);
        };
    };
    // Vase mode still changes positions, so its check has to wait for the spiralised path; in
    // other modes it can start on shaped at once.
    if (!s.vase_mode) safety_check.start(check(shaped));

    // May run while the check reads shaped. It puts its result into a new toolpath, and shaped is
    // const, so neither side disturbs the other.
    auto [controlled, motion] = motion_control::apply_corner_speed_control(shaped, s.minimum_corner_speed_percent,
                                                                           s.maximum_feedrate_step_percent);
    toolpath = std::move(controlled);
    if (s.vase_mode) {
        toolpath = vase_mode::spiralize_toolpath(toolpath);
        // Starts after the assignment above is complete, since from here on the check reads
        // toolpath by reference.
        safety_check.start(check(toolpath));
    }
    {
        Json& mesh_settings = ensure_map(stats, "mesh_settings");
        mesh_settings["vase_mode"] = s.vase_mode;
        mesh_settings["first_layer_height_mm"] = s.first_layer_height.value_or(s.layer_height);
        mesh_settings["thin_internal_fill_enabled"] = s.thin_internal_fill_enabled;
        // An unset height is written as null, so the key is present in either case.
        mesh_settings["island_sequence_height_mm"] =
            s.island_sequence_height ? Json(*s.island_sequence_height) : Json(nullptr);
        Json heights = Json::array();
        // Reports the levels as normalised, not as they were written in the request.
        for (const auto& level : island_sequence::normalise_island_levels(s.island_sequence_levels)) {
            heights.push_back(level.height_mm);
        }
        mesh_settings["island_sequence_heights_mm"] = heights;
    }
    stats["motion_control"] = motion.to_dict();
    stats["junctions"] = junction_analysis::classify_path_junctions(stats);

    if (!machines.empty()) {
        // The key and the staged path are worked out on this thread and captured by value, because
        // both variables end with this block while the helper may still be running. toolpath is
        // captured by reference and is not changed after this point.
        const std::string key = mesh_writers::writer_key(machines.front());
        std::optional<fs::path> staged_path;
        if (staged) staged_path = staged->path(mesh_writers::gcode_file_name(s.output_stem, key));
        draft.start([&s, &toolpath, key, staged_path] { return draft_gcode(s, toolpath, key, staged_path); });
    }
    const auto timing = layer_timing::calculate_layer_timing(toolpath, s.minimum_layer_time_s).second;

    // Waits for the check, or runs it now if no thread took it. An error thrown inside the check
    // comes out here, before anything is committed.
    const auto safety = safety_check.take();
    stats["safety"] = safety.to_dict();
    // An unsafe path ends the export with all the error texts in one message, parted by spaces.
    // The draft may still be running; its destructor joins it on the way out.
    if (!safety.safe()) {
        std::string joined;
        for (const std::string& error : safety.errors) joined += (joined.empty() ? "" : " ") + error;
        throw errors::RuntimeError("Печать заблокирована проверкой безопасности: " + joined);
    }

    stats["transition_lift_mm"] = lift;
    // Counted on the final toolpath, so the number describes the path the G-code is written from.
    // ensure_map keeps the other path_planning entries.
    ensure_map(stats, "path_planning")["safe_lift_transitions"] = print_sequence::count_transition_lifts(toolpath);
    {
        Json entries = Json::array();
        int paused = 0;
        double dwell = 0.0;
        for (const auto& entry : timing) {
            entries.push_back(entry.to_dict());
            // All analysed layers are listed, but just those with a place to pause count here:
            // dwell times of 2.5 s with insert_before_move set and 1.25 s without it give one
            // paused layer and a total of 2.5 s.
            if (entry.insert_before_move) {
                ++paused;
                dwell += entry.dwell_time_s;
            }
        }
        // The total is rounded once after summing, so rounding errors of single layers do not add
        // up.
        stats["layer_timing"] = Json{{"minimum_layer_time_s", pynum::py_max(0.0, s.minimum_layer_time_s)},
                                     {"analyzed_layers", timing.size()},
                                     {"paused_layers", paused},
                                     {"total_dwell_time_s", pynum::round_to(dwell, 6)},
                                     {"layers", entries}};
    }
    cancel::check(s.cancel_event);
    report(s, 95, "Экспорт G-code");

    if (!staged) staged.emplace(s.output_dir);
    std::optional<DraftedGcode> drafted;
    // take also waits for a draft that is still being written. draft_gcode is noexcept, so a
    // failed draft comes back as an empty record and not as an exception. Without machines no
    // draft was started and there is nothing to take.
    if (draft.started()) drafted = draft.take();
    std::vector<fs::path> written;
    for (std::size_t i = 0; i < machines.size(); ++i) {
        cancel::check(s.cancel_event);
        const std::string& machine = machines[i];
        // Progress stays between 95 and 99: two machines give 95 and 97.
        report(s, 95 + static_cast<int>(4 * i / std::max<std::size_t>(1, machines.size())),
               "Запись " + machine + " G-code");
        const std::string key = mesh_writers::writer_key(machine);
        const std::string name = mesh_writers::gcode_file_name(s.output_stem, key);
        const bool drafted_here = i == 0 && drafted && drafted->key == key;
        // The file is already in the staging folder, so just its final path is noted. written
        // holds target paths and not staging paths, since the report and the caller need the names
        // the files have after the commit.
        if (drafted_here && drafted->staged) {
            written.push_back(staged->target(name));
            continue;
        }
        // A drafted text that could not be staged is moved in here and not generated again. For a
        // failed draft, and for later machines, write_gcode runs now, and its error reaches the
        // caller.
        const std::string text = drafted_here && drafted->text ? std::move(*drafted->text)
                                                               : mesh_writers::write_gcode(key, s, toolpath);
        atomic_file::write_text(staged->path(name), text);
        written.push_back(staged->target(name));
    }

    // Comes after the loop, because the report gets the complete list of G-code files.
    const auto [json_path, html_path] =
        slice_report::write_slice_report(staged->staging_folder(), s.output_stem, stats, written);
    // The report writer puts its files into the staging folder by itself, so their names are
    // passed to staged here, ahead of the commit. The returned paths are not needed.
    staged->path(json_path.filename().string());
    staged->path(html_path.filename().string());
    // The last point at which a cancel still leaves the earlier outputs in place.
    cancel::check(s.cancel_event);
    staged->commit();
    // Added when the report is already written, so this entry appears in the returned map alone.
    // The paths are rebuilt from the bare file names to lead to the output folder and not to the
    // staging folder.
    stats["operator_report"] = Json{{"json", staged->target(json_path.filename().string()).string()},
                                    {"html", staged->target(html_path.filename().string()).string()}};
    report(s, 100, "G-code создан");
    return {std::move(written), std::move(stats)};
}

}  // namespace murvane::mesh_slicer
