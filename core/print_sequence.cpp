/*
 * Joins separately sliced objects into one toolpath, either whole objects in a row or batches of
 * layers in turns, and puts raised travels where the head crosses printed material. Flow is a
 * running total along a path, so each join rewrites it for the copied moves and gives inserted
 * travels the total reached so far. Both joins share the cap on travel height, the three-move
 * transition and the reading of statistics, and both return a merged statistics map beside the
 * path. The batched join also relies on a grouping of move indices by printed height and on a
 * small accumulator that is fed one batch at a time. Choosing the mode, ordering the models and
 * growing bounds by the head's reach are independent helpers without shared state.
 */
#include "core/print_sequence.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <unordered_map>

#include "core/errors.h"
#include "core/job_keys.h"
#include "core/pynum.h"

namespace murvane::print_sequence {

using json_io::Json;

namespace {

// Coordinates that differ by no more than this count as equal in apply_transition_lift. The
// default tolerance of count_transition_lifts has the same value but is written separately in the
// header.
constexpr double LIFT_TOLERANCE = 1e-7;
constexpr double LIFT_MINIMUM = 1e-9;

// The falsy values of a statistics entry: missing, null, false, zero, "" and empty containers.
bool is_falsy(const Json& value) {
    if (value.is_null()) return true;
    if (value.is_boolean()) return !value.get<bool>();
    if (value.is_number_integer() || value.is_number_unsigned()) return value.get<std::int64_t>() == 0;
    if (value.is_number_float()) return value.get<double>() == 0.0;
    if (value.is_string() || value.is_array() || value.is_object()) return value.empty();
    return false;
}

// A missing key and a stored null look the same to the caller. The result refers into stats or to
// one shared static null, so it must not outlive stats.
const Json& lookup(const Json& stats, const char* key) {
    static const Json null_value;
    if (!stats.is_object()) {
        throw errors::TypeError("statistics of an object must be a map, not " + std::string(stats.type_name()));
    }
    const auto it = stats.find(key);
    return it == stats.end() ? null_value : *it;
}

// int(value or 0): fractional numbers truncate toward zero, texts must be whole numbers.
std::int64_t stat_int(const Json& stats, const char* key) {
    const Json& value = lookup(stats, key);
    // This test comes first so that an empty text gives 0 here and never reaches the parser. After
    // it, a boolean can only be true.
    if (is_falsy(value)) return 0;
    if (value.is_boolean()) return 1;
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) return static_cast<std::int64_t>(value.get<std::uint64_t>());
    if (value.is_number_float()) return pynum::trunc_int(value.get<double>());
    if (value.is_string()) return pynum::parse_int(value.get<std::string>());
    throw errors::TypeError(std::string("int() argument must be a string or a number, not '") +
                            value.type_name() + "'");
}

// float(value or 0.0)
double stat_float(const Json& stats, const char* key) {
    const Json& value = lookup(stats, key);
    if (is_falsy(value)) return 0.0;
    if (value.is_boolean()) return 1.0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return pynum::parse_float(value.get<std::string>());
    throw errors::TypeError(std::string("float() argument must be a string or a real number, not '") +
                            value.type_name() + "'");
}

// The flow argument is a running total, not an amount for this move. Passing the total of the move
// before it makes the travel add nothing.
ToolpathMove travel(double x, double y, double z, double feedrate, double flow) {
    return ToolpathMove{x, y, z, false, feedrate, flow};
}

// The height of an inserted rise/travel: capped by the workspace, but never below the higher
// of the two ends, where it would run through printed material.
double capped_transition_z(double wanted, double prev_z, double next_z, std::optional<double> limit) {
    // The cap comes first and the floor last, so the ends win over the limit. With wanted 15 and
    // limit 12, ends at 5 and 10 give 12, while ends at 5 and 13 give 13.
    double z = wanted;
    if (limit) z = pynum::py_min(z, *limit);
    return pynum::py_max(z, pynum::py_max(prev_z, next_z));
}

// An absent limit stays absent and means no cap, whereas a negative one turns into a cap of 0.
std::optional<double> workspace_limit(std::optional<double> workspace_z_mm) {
    if (!workspace_z_mm) return std::nullopt;
    return pynum::nonneg(*workspace_z_mm);
}

// Rises above the previous point, crosses at height z and descends onto the next path's first
// point, so that path's own first move then covers no distance. The previous move must not be a
// reference into out, because the first push_back may reallocate it; callers pass a copy.
void append_transition(std::vector<ToolpathMove>& out, const ToolpathMove& previous,
                       const ToolpathMove& next_first, double z, double feedrate, double flow) {
    out.push_back(travel(previous.x, previous.y, z, feedrate, flow));
    out.push_back(travel(next_first.x, next_first.y, z, feedrate, flow));
    out.push_back(travel(next_first.x, next_first.y, next_first.z, feedrate, flow));
}

// Layer key of a printing move: Z rounded to 6 decimals, -0.0 folded into 0.0.
double batch_layer_key(double z) { return pynum::round_to(z, 6) + 0.0; }

// A request of 2.9 gives 2, and 0 or -3 gives 1. The lower bound of 1 keeps split_groups from
// dividing by zero.
std::int64_t effective_batch_layers(double batch_layers) {
    return std::max<std::int64_t>(1, pynum::trunc_int(batch_layers));
}

// Move indices of each batch, group 0 first. A toolpath without printing moves is one group
// of all its moves (whole = true).
struct BatchGroups {
    // Indices point into the moves that were split and ascend within each group. Each move belongs
    // to exactly one group.
    std::vector<std::vector<std::size_t>> groups;
    bool whole = false;
};

// Numbers the printed heights in order of first appearance and divides that number by b. Prints at
// 0.2, 0.4, 0.2, 0.6 with b = 2 get positions 0, 1, 0, 2 and so groups 0, 0, 0, 1. An empty path
// gives no groups at all.
BatchGroups split_groups(const std::vector<ToolpathMove>& moves, std::int64_t b) {
    BatchGroups result;
    if (moves.empty()) return result;
    std::unordered_map<double, std::size_t> positions;
    std::vector<std::int64_t> group(moves.size(), -1);
    std::size_t layer_count = 0;
    std::int64_t last_print_group = -1;
    for (std::size_t i = 0; i < moves.size(); ++i) {
        if (!moves[i].printing) continue;
        const double key = batch_layer_key(moves[i].z);
        std::size_t position;
        if (std::isnan(key)) {
            position = layer_count++;  // a NaN height never equals an earlier one
        } else {
            // A height that is printed again keeps the number of its first print, so its moves
            // return to the earlier group even when other heights were printed in between.
            const auto [it, inserted] = positions.try_emplace(key, layer_count);
            if (inserted) ++layer_count;
            position = it->second;
        }
        group[i] = static_cast<std::int64_t>(position) / b;
        // Ends as the group of the last printing move, which need not be the highest group when
        // the path returns to an early height.
        last_print_group = group[i];
    }
    if (layer_count == 0) {
        result.whole = true;
        result.groups.emplace_back(moves.size());
        std::iota(result.groups[0].begin(), result.groups[0].end(), std::size_t{0});
        return result;
    }
    // Travel moves go with the next print; the ones after the last print stay with it.
    std::int64_t next_group = last_print_group;
    // Walking backwards lets each travel take the group of the print after it. Travel, print in 0,
    // travel, print in 1, travel becomes 0, 0, 1, 1, 1. The decrement inside the condition lets
    // the unsigned index reach 0 without wrapping.
    for (std::size_t i = moves.size(); i-- > 0;) {
        if (moves[i].printing) {
            next_group = group[i];
        } else {
            group[i] = next_group;
        }
    }
    // Rounds up, so 5 heights in batches of 2 give (5 + 2 - 1) / 2 = 3 groups. Positions have no
    // gaps, so each group holds at least one print.
    const std::int64_t group_count = (static_cast<std::int64_t>(layer_count) + b - 1) / b;
    result.groups.resize(static_cast<std::size_t>(group_count));
    for (std::size_t i = 0; i < moves.size(); ++i) {
        result.groups[static_cast<std::size_t>(group[i])].push_back(i);
    }
    return result;
}

// Joined cumulative flow of batches. Each move adds max(0, its flow - the flow of the move
// before it in its object's own toolpath), so a batch that gathers non-adjacent runs of a
// revisited height neither double-counts nor makes the total fall. For a contiguous stretch
// the value is computed as offset + flow - base, the same expression as for whole batches.
class BatchFlow {
public:
    // The closed sum and the last returned value come from additions in a different order and can
    // differ by rounding, so the larger one is taken.
    double total() const { return pynum::py_max(offset_, last_); }

    // A stretch must not run on into another object. If one batch ended at index 4 and the next
    // object's batch began at index 5, the indices would look adjacent and the wrong base would be
    // used.
    void begin_batch() { close(); }
    void end_batch() { close(); }

    // Takes k as an index into the object's own path and compares with move k - 1 there, even if
    // that move lies in another batch. With own flows 0, 2, 5, 8, 9 and a first batch of moves 0,
    // 1, 2, 4, the results are 0, 2, 5 and then 5 + 9 - 8 = 6. A later batch with move 3 gives 6 +
    // 8 - 5 = 9, the object's full total.
    double next(const std::vector<ToolpathMove>& moves, std::size_t k) {
        const double flow = moves[k].flow;
        // A NaN flow adds nothing and ends the stretch. The move after it adds nothing either,
        // because no comparison with NaN counts as rising and its base becomes its own flow.
        if (std::isnan(flow)) {
            close();
            return emit(total());
        }
        const bool rising = k > 0 && flow >= moves[k - 1].flow;
        // A stretch goes on only while indices are adjacent and the flow does not fall. Own flows
        // 5, 1, 4 from the start give 5, then 5 again with a new base of 1, then 5 + 4 - 1 = 8.
        if (!(open_ && k == previous_index_ + 1 && rising)) {
            close();
            if (rising) {
                base_ = moves[k - 1].flow;
            } else if (k == 0 && flow >= 0.0) {
                // The first move of an object has no predecessor, so its whole flow counts from 0.
                base_ = 0.0;
            } else {
                base_ = flow;  // the flow fell (or starts below 0): this move adds nothing
            }
            run_max_ = base_;
            open_ = true;
        }
        previous_index_ = k;
        run_max_ = pynum::py_max(run_max_, flow);
        return emit((offset_ + flow) - base_);
    }

private:
    // Adds the stretch's gain to the offset once. The open_ flag makes further calls harmless, so
    // end_batch followed by begin_batch counts nothing twice.
    void close() {
        if (open_) offset_ = offset_ + (run_max_ - base_);
        open_ = false;
    }
    // Replaces a value that rounding put below the last one, so the returned totals do not step
    // back.
    double emit(double value) {
        last_ = pynum::py_max(value, last_);
        return last_;
    }

    // Sum of the gains of all closed stretches, across batches and objects.
    double offset_ = 0.0;
    double last_ = 0.0;
    // The index, base and maximum below have a meaning only while this is true.
    bool open_ = false;
    std::size_t previous_index_ = 0;
    double base_ = 0.0;
    double run_max_ = 0.0;
};

}  // namespace

// ---- print-sequence modes ----

std::string normalize_sequence_mode(std::string_view value) {
    namespace mode = job_keys::sequence;
    // Cleaning the text before the comparisons lets " By_Object " select the sequential mode.
    const std::string word = pynum::lower_ascii(pynum::strip(value));
    if (word == mode::BATCHED || word == "layer_batches" || word == "batch") return mode::BATCHED;
    if (word == mode::ISLANDS || word == "island" || word == "section_islands") return mode::ISLANDS;
    if (word == mode::SEQUENTIAL || word == "by_object" || word == "object") return mode::SEQUENTIAL;
    return mode::BY_LAYER;
}

std::string normalize_sequence_mode(const json_io::Json& value) {
    // Only a text can name a mode; every other value's text form matches no word.
    if (value.is_string()) return normalize_sequence_mode(value.get<std::string>());
    return job_keys::sequence::BY_LAYER;
}

// ---- operator's model order ----

std::vector<std::size_t> detail::order_by_paths(const std::vector<std::string>& paths,
                                                const std::vector<std::string>& model_order) {
    std::vector<std::size_t> order(paths.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Without an operator's order the given order stays as it is. One listed path is enough to
    // sort the rest by text: paths c, a, b with the order b give the indices 2, 1, 0.
    if (model_order.empty()) return order;
    std::unordered_map<std::string, std::size_t> ranks;
    for (std::size_t i = 0; i < model_order.size(); ++i) ranks[model_order[i]] = i;
    const std::size_t unlisted = ranks.size();
    std::vector<std::size_t> rank(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto it = ranks.find(paths[i]);
        rank[i] = it == ranks.end() ? unlisted : it->second;
    }
    // Items with the same path tie in both comparisons, and the stable sort then keeps them in
    // input order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (rank[a] != rank[b]) return rank[a] < rank[b];
        return paths[a] < paths[b];  // byte order of UTF-8 is code-point order
    });
    return order;
}

// ---- head clearance envelope ----

HeadClearance HeadClearance::from_profile(const json_io::Json& profile) {
    // Reads one reach and never rejects the profile: a text that is no number or a non-empty array
    // gives 0, whereas stat_float throws for such an array.
    auto val = [&](const char* key) -> double {
        if (!profile.is_object()) return 0.0;
        const auto it = profile.find(key);
        if (it == profile.end() || is_falsy(*it)) return 0.0;
        double value = 0.0;
        if (it->is_boolean()) {
            value = 1.0;
        } else if (it->is_number()) {
            value = it->get<double>();
        } else if (it->is_string()) {
            const auto parsed = pynum::try_parse_float(it->get<std::string>());
            if (!parsed) return 0.0;
            value = *parsed;
        } else {
            return 0.0;
        }
        return pynum::nonneg(value);
    };
    // The values are matched to the fields by position, so this order must follow the declaration
    // of HeadClearance.
    return HeadClearance{val("head_left_mm"),  val("head_right_mm"),  val("head_front_mm"),
                         val("head_back_mm"),  val("head_height_mm"), val("head_safety_gap_mm")};
}

// Front extends the low Y side and back the high one. Bounds 0, 0, 10, 10 with left 5, right 4,
// front 3, back 2 and gap 1 become -6, -4, 15, 13.
std::array<double, 4> HeadClearance::expanded_bounds(const std::array<double, 4>& bounds) const {
    return {bounds[0] - left - safety_gap, bounds[1] - front - safety_gap,
            bounds[2] + right + safety_gap, bounds[3] + back + safety_gap};
}

std::array<double, 4> HeadClearance::expanded_bounds(std::span<const double> bounds) const {
    if (bounds.size() != 4) {
        throw errors::ValueError(bounds.size() < 4
                                     ? "not enough values to unpack (expected 4, got " +
                                           pynum::str(static_cast<std::int64_t>(bounds.size())) + ")"
                                     : "too many values to unpack (expected 4)");
    }
    // Building an array selects the fixed-size overload; passing the span on would call this
    // function again.
    return expanded_bounds(std::array<double, 4>{bounds[0], bounds[1], bounds[2], bounds[3]});
}

// ---- transition lift ----

Toolpath apply_transition_lift(Toolpath&& toolpath, double lift_mm, std::optional<double> workspace_z_mm,
                               double travel_feedrate) {
    // This test repeats the one in the overload below and the two must stay alike. Returning early
    // here for more paths would leave those without lifts.
    if (pynum::py_max(0.0, lift_mm) <= LIFT_MINIMUM || toolpath.moves.size() < 2) return std::move(toolpath);
    return apply_transition_lift(static_cast<const Toolpath&>(toolpath), lift_mm, workspace_z_mm, travel_feedrate);
}

Toolpath apply_transition_lift(const Toolpath& toolpath, double lift_mm,
                               std::optional<double> workspace_z_mm, double travel_feedrate) {
    const double lift = pynum::py_max(0.0, lift_mm);
    if (lift <= LIFT_MINIMUM || toolpath.moves.size() < 2) return toolpath;
    const std::optional<double> limit = workspace_limit(workspace_z_mm);
    const std::vector<ToolpathMove>& source = toolpath.moves;
    const double tol = LIFT_TOLERANCE;

    Toolpath result;
    result.moves.reserve(source.size() + source.size() / 4);
    result.moves.push_back(source[0]);
    for (std::size_t i = 1; i < source.size(); ++i) {
        const ToolpathMove& move = source[i];
        // A copy is needed because the push_backs below may reallocate result.moves. It equals the
        // position of source[i - 1] in each case, since an inserted descent ends where the
        // replaced travel ended.
        const ToolpathMove previous = result.moves.back();

        // A lift that is already there passes through; its next two moves follow a travel.
        if (!move.printing && std::abs(move.x - previous.x) <= tol &&
            std::abs(move.y - previous.y) <= tol && move.z > previous.z + tol &&
            i + 2 < source.size()) {
            // The rise counts as an existing lift only if a level crossing and a straight descent
            // follow. Without this check a second run over the same path would take the rise for a
            // new transition and stack another lift on it.
            const ToolpathMove& horizontal = source[i + 1];
            const ToolpathMove& descend = source[i + 2];
            if (!horizontal.printing && !descend.printing && std::abs(horizontal.z - move.z) <= tol &&
                std::abs(descend.x - horizontal.x) <= tol && std::abs(descend.y - horizontal.y) <= tol &&
                descend.z < move.z - tol) {
                result.moves.push_back(move);
                continue;
            }
        }

        // Only a travel that directly follows a print and really changes position qualifies. A
        // travel after a travel, or one that stands still, is kept unchanged.
        const bool transition = previous.printing && !move.printing &&
                                (std::abs(move.x - previous.x) > tol || std::abs(move.y - previous.y) > tol ||
                                 std::abs(move.z - previous.z) > tol);
        if (!transition) {
            result.moves.push_back(move);
            continue;
        }
        const double higher = pynum::py_max(previous.z, move.z);
        double lifted_z = higher + lift;
        if (limit) lifted_z = pynum::py_min(lifted_z, *limit);
        // When the cap leaves no room above the higher end, the travel stays as it was. Both ends
        // at 10 with a lift of 5 rise to 12 under a limit of 12, but under a limit of 10 nothing
        // is inserted.
        if (lifted_z <= higher + tol) {
            result.moves.push_back(move);
            continue;
        }
        // The inserted moves run at the faster of the requested and the original feedrate, and at
        // no less than 1.
        const double feed = pynum::py_max(pynum::py_max(travel_feedrate, move.feedrate), 1.0);
        const double flow = previous.flow;
        result.moves.push_back(travel(previous.x, previous.y, lifted_z, feed, flow));
        result.moves.push_back(travel(move.x, move.y, lifted_z, feed, flow));
        // Takes the place of the original travel, which is not copied, and ends at the same point
        // so that the following moves start where they did before.
        result.moves.push_back(travel(move.x, move.y, move.z, feed, flow));
    }
    return result;
}

int count_transition_lifts(const Toolpath& toolpath, double tolerance) {
    const std::vector<ToolpathMove>& moves = toolpath.moves;
    int count = 0;
    // Windows overlap and advance by one move. Adding 2 to i instead of subtracting it from the
    // size keeps paths of fewer than three moves from wrapping around.
    for (std::size_t i = 0; i + 2 < moves.size(); ++i) {
        const ToolpathMove& lift = moves[i];
        const ToolpathMove& horizontal = moves[i + 1];
        const ToolpathMove& descend = moves[i + 2];
        if (lift.printing || horizontal.printing || descend.printing) continue;
        // Needs a level crossing and a straight drop after it. Where the first move started is not
        // looked at, since the window does not hold that point.
        if (horizontal.z > descend.z + tolerance && std::abs(lift.z - horizontal.z) <= tolerance &&
            std::abs(horizontal.x - descend.x) <= tolerance && std::abs(horizontal.y - descend.y) <= tolerance) {
            ++count;
        }
    }
    return count;
}

// ---- joining objects ----

namespace {

// What the objects' runs warned of stays in the joined record: unreadable faces and layers
// that gave nothing to print. The keys appear only when there is something to say.
void carry_object_warnings(const std::vector<ObjectToolpath>& object_toolpaths, Json& stats) {
    std::int64_t dropped = 0;
    // In the order the builders write them.
    std::pair<const char*, Json> lists[] = {
        {"missing_layer_heights_mm", Json::array()}, {"empty_layer_ranges", Json::array()}, {"warnings", Json::array()}};
    // Objects without moves are visited as well, so an object that gave nothing to print still
    // passes on its warnings although combine_object_toolpaths leaves it out of its sums.
    for (const auto& [toolpath, object_stats] : object_toolpaths) {
        dropped += stat_int(object_stats, "dropped_faces");
        for (auto& [key, target] : lists) {
            const Json& list = lookup(object_stats, key);
            // A value that is not a list is passed over without an error. Items from all objects
            // go into one list in object order, with no mark of where they came from.
            if (!list.is_array()) continue;
            for (const Json& item : list) target.push_back(item);
        }
    }
    if (dropped != 0) stats["dropped_faces"] = dropped;
    for (auto& [key, list] : lists)
        if (!list.empty()) stats[key] = std::move(list);
}

}  // namespace

// Copies each object's moves behind a transition and raises their flow by the sum of the earlier
// objects' largest flows. With maxima of 12 and 8, the second object is raised by 12 and the third
// by 20.
std::pair<Toolpath, json_io::Json> combine_object_toolpaths(
    const std::vector<ObjectToolpath>& object_toolpaths, double /*safe_z_mm*/, const JoinOptions& options) {
    std::int64_t source_faces = 0, layers = 0, source_layer_slots = 0, printed_paths = 0;
    double print_length_mm = 0.0, volume_l = 0.0;
    Json model_heights = Json::array();

    const double lift = pynum::nonneg(options.transition_lift_mm);
    const std::optional<double> limit = workspace_limit(options.workspace_z_mm);

    std::size_t total_moves = 0;
    for (const auto& [toolpath, stats] : object_toolpaths) total_moves += toolpath.moves.size() + 3;
    Toolpath joined;
    joined.moves.reserve(total_moves);

    double flow_offset = 0.0;
    // Top of the object joined last. The next transition has to pass over it even when that
    // object's closing moves lie lower.
    double previous_print_top = 0.0;
    for (const auto& [toolpath, stats] : object_toolpaths) {
        const std::vector<ToolpathMove>& moves = toolpath.moves;
        // An object without moves adds no transition and no sums, yet it still counts in
        // "objects".
        if (moves.empty()) continue;
        if (!joined.moves.empty()) {
            const ToolpathMove previous = joined.moves.back();
            const ToolpathMove& next_first = moves.front();
            // With the previous end at 2, the next start at 0.3, a printed top of 30 and a lift of
            // 5, the wanted height is 35; a limit of 32 brings it down to 32.
            const double wanted =
                pynum::py_max(pynum::py_max(previous.z, next_first.z), previous_print_top) + lift;
            const double z = capped_transition_z(wanted, previous.z, next_first.z, limit);
            append_transition(joined.moves, previous, next_first, z, options.travel_feedrate, flow_offset);
        }
        double object_max_flow = 0.0;
        bool has_print = false;
        double print_top = 0.0, move_top = 0.0;
        for (std::size_t i = 0; i < moves.size(); ++i) {
            ToolpathMove move = moves[i];
            object_max_flow = pynum::py_max(object_max_flow, move.flow);
            if (move.printing) {
                // The first print sets the top instead of comparing with 0, so an object that lies
                // wholly below 0 gets its true top.
                print_top = has_print ? pynum::py_max(print_top, move.z) : move.z;
                has_print = true;
            }
            move_top = i == 0 ? move.z : pynum::py_max(move_top, move.z);
            move.flow = flow_offset + move.flow;
            joined.moves.push_back(move);
        }
        // Uses the largest flow, not the last one, so an object whose flow drops near its end does
        // not pull down the start of the next.
        flow_offset = flow_offset + object_max_flow;
        // An object made of travels alone has no printed top, so its highest travel stands in for
        // it.
        previous_print_top = has_print ? print_top : move_top;

        source_faces += stat_int(stats, "source_faces");
        layers += stat_int(stats, "layers");
        source_layer_slots += stat_int(stats, "source_layer_slots");
        printed_paths += stat_int(stats, "printed_paths");
        print_length_mm += stat_float(stats, "print_length_mm");
        volume_l += stat_float(stats, "volume_l");
        const Json& heights = lookup(stats, "model_heights_mm");
        // Missing or empty heights add nothing, but any other value that is not a list stops the
        // join with a TypeError.
        if (!is_falsy(heights)) {
            if (!heights.is_array()) {
                throw errors::TypeError(std::string("'") + heights.type_name() + "' object is not iterable");
            }
            for (const Json& height : heights) model_heights.push_back(height);
        }
    }

    Json stats = Json::object();
    stats["source_faces"] = source_faces;
    stats["layers"] = layers;
    stats["source_layer_slots"] = source_layer_slots;
    stats["printed_paths"] = printed_paths;
    stats["print_length_mm"] = print_length_mm;
    stats["volume_l"] = volume_l;
    stats["model_heights_mm"] = std::move(model_heights);
    stats["sequence_mode"] = "sequential";
    stats["objects"] = static_cast<std::int64_t>(object_toolpaths.size());
    carry_object_warnings(object_toolpaths, stats);
    return {std::move(joined), std::move(stats)};
}

// The batches are copies whose moves keep the flow values of the source path, so a later batch
// does not start again at 0. An empty path gives an empty vector.
std::vector<Toolpath> split_toolpath_into_layer_batches(const Toolpath& toolpath, double batch_layers) {
    const std::int64_t b = effective_batch_layers(batch_layers);
    BatchGroups split = split_groups(toolpath.moves, b);
    std::vector<Toolpath> batches;
    if (split.whole) {
        batches.push_back(toolpath);
        return batches;
    }
    batches.reserve(split.groups.size());
    for (const auto& indices : split.groups) {
        Toolpath batch;
        batch.moves.reserve(indices.size());
        for (std::size_t i : indices) batch.moves.push_back(toolpath.moves[i]);
        batches.push_back(std::move(batch));
    }
    return batches;
}

// Takes batch r of each object before batch r + 1 of any. With 2 layers per batch, an object A of
// 5 layers and an object B of 2 come out as A0, B0, A1, A2.
std::pair<Toolpath, json_io::Json> combine_batched_object_toolpaths(
    const std::vector<ObjectToolpath>& object_toolpaths, double batch_layers, const JoinOptions& options) {
    const std::int64_t b = effective_batch_layers(batch_layers);
    const double lift = pynum::nonneg(options.transition_lift_mm);
    const std::optional<double> limit = workspace_limit(options.workspace_z_mm);

    std::vector<BatchGroups> splits;
    splits.reserve(object_toolpaths.size());
    std::size_t max_groups = 0, total_moves = 0;
    for (const auto& [toolpath, stats] : object_toolpaths) {
        splits.push_back(split_groups(toolpath.moves, b));
        max_groups = std::max(max_groups, splits.back().groups.size());
        total_moves += toolpath.moves.size();
    }

    Toolpath joined;
    joined.moves.reserve(total_moves + 3 * max_groups * object_toolpaths.size());
    BatchFlow flow;
    for (std::size_t r = 0; r < max_groups; ++r) {
        for (std::size_t o = 0; o < object_toolpaths.size(); ++o) {
            // An object whose batches are used up drops out, and the others continue without it.
            if (splits[o].groups.size() <= r) continue;
            const std::vector<ToolpathMove>& moves = object_toolpaths[o].first.moves;
            const std::vector<std::size_t>& indices = splits[o].groups[r];
            flow.begin_batch();
            if (!joined.moves.empty()) {
                const ToolpathMove previous = joined.moves.back();
                // Reading the front is valid because split_groups makes no empty group.
                const ToolpathMove& first = moves[indices.front()];
                const double wanted = pynum::py_max(previous.z, first.z) + lift;
                const double z = capped_transition_z(wanted, previous.z, first.z, limit);
                append_transition(joined.moves, previous, first, z, options.travel_feedrate, flow.total());
            }
            for (std::size_t k : indices) {
                ToolpathMove move = moves[k];
                // The index must be the one in the object's own path, and indices come in
                // ascending order, which lets adjacent moves share one stretch.
                move.flow = flow.next(moves, k);
                joined.moves.push_back(move);
            }
            flow.end_batch();
        }
    }

    Json stats = Json::object();
    stats["sequence_mode"] = "batched";
    // Records the count really used, so a request of 2.9 appears as 2.
    stats["batch_layers"] = b;
    stats["objects"] = static_cast<std::int64_t>(object_toolpaths.size());
    // Without objects the sums are left out, whereas combine_object_toolpaths writes them as
    // zeros. Here objects without moves are included in the sums.
    if (!object_toolpaths.empty()) {
        std::int64_t source_faces = 0, layers = 0, source_layer_slots = 0, printed_paths = 0;
        double print_length_mm = 0.0, volume_l = 0.0;
        for (const auto& [toolpath, object_stats] : object_toolpaths) {
            source_faces += stat_int(object_stats, "source_faces");
            layers += stat_int(object_stats, "layers");
            source_layer_slots += stat_int(object_stats, "source_layer_slots");
            printed_paths += stat_int(object_stats, "printed_paths");
            print_length_mm += stat_float(object_stats, "print_length_mm");
            volume_l += stat_float(object_stats, "volume_l");
        }
        stats["source_faces"] = source_faces;
        stats["layers"] = layers;
        stats["source_layer_slots"] = source_layer_slots;
        stats["printed_paths"] = printed_paths;
        stats["print_length_mm"] = print_length_mm;
        stats["volume_l"] = volume_l;
    }
    carry_object_warnings(object_toolpaths, stats);
    return {std::move(joined), std::move(stats)};
}

}  // namespace murvane::print_sequence
