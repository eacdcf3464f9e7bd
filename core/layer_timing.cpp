/*
 * Turns a toolpath into machine time per layer and the pauses needed to reach a minimum layer
 * time. One walk over the moves assigns printing moves to layers by rounded height and credits
 * travel and printing time to the layer printed most recently. A second walk, over the finished
 * layers, compares each total with the minimum and fills the schedule and the report entries
 * together, so that an entry and its pause agree.
 */
#include "core/layer_timing.h"

#include <cmath>
#include <unordered_map>

#include "core/pynum.h"

namespace murvane::layer_timing {

json_io::Json LayerTimingEntry::to_dict() const {
    json_io::Json out = json_io::Json::object();
    out["z_mm"] = z_mm;
    out["active_time_s"] = active_time_s;
    out["required_time_s"] = required_time_s;
    out["dwell_time_s"] = dwell_time_s;
    out["insert_before_move"] = insert_before_move ? json_io::Json(*insert_before_move) : json_io::Json(nullptr);
    return out;
}

std::pair<LayerDwellSchedule, std::vector<LayerTimingEntry>> calculate_layer_timing(
    const Toolpath& toolpath, double minimum_layer_time_s) {
    const double minimum = pynum::nonneg(minimum_layer_time_s);
    const auto& moves = toolpath.moves;
    LayerDwellSchedule schedule;
    std::vector<LayerTimingEntry> entries;
    // A minimum of zero switches the feature off: both results are empty, even for a toolpath that
    // has layers.
    if (minimum <= 1e-9 || moves.empty()) return {schedule, entries};

    struct Layer {
        double key = 0.0;
        double active_seconds = 0.0;
        std::int64_t last_print_index = 0;
    };
    std::vector<Layer> layers;  // in order of first appearance
    // Rounded height -> layer. A NaN key never compares equal, so each NaN printing move opens
    // a layer of its own, like an unhashable-by-value key would.
    std::unordered_map<double, std::size_t> layer_of_key;
    std::optional<std::size_t> active;
    const ToolpathMove* previous = nullptr;
    double last_raw_z = 0.0;
    std::size_t last_raw_layer = 0;
    bool have_last_raw = false;

    for (std::size_t i = 0; i < moves.size(); ++i) {
        const ToolpathMove& move = moves[i];
        if (move.printing) {
            std::size_t layer = 0;
            // Consecutive printing moves mostly share z: skip the rounding then.
            if (have_last_raw && move.z == last_raw_z) {
                layer = last_raw_layer;
            } else {
                const double key = pynum::round_to(move.z, 6);
                const auto found = layer_of_key.find(key);
                if (found != layer_of_key.end()) {
                    layer = found->second;
                } else {
                    layer = layers.size();
                    layers.push_back(Layer{key, 0.0, 0});
                    if (!std::isnan(key)) layer_of_key.emplace(key, layer);
                }
                have_last_raw = !std::isnan(move.z);
                last_raw_z = move.z;
                last_raw_layer = layer;
            }
            // Set before the time is credited below, so the move that opens a layer already counts
            // towards it. Moves ahead of the first printing move find no active layer and are not
            // timed.
            active = layer;
            layers[layer].last_print_index = static_cast<std::int64_t>(i);
        }
        if (previous != nullptr && active) {
            const double dx = move.x - previous->x;
            const double dy = move.y - previous->y;
            const double dz = move.z - previous->z;
            const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
            const double feed = pynum::nonneg(move.feedrate);
            // Feed is per minute, hence the factor 60: 10 mm at 600 mm/min adds 1 s. A zero feed
            // adds nothing instead of dividing by zero.
            if (feed > 1e-9) layers[*active].active_seconds += length / feed * 60.0;
        }
        previous = &move;
    }

    const auto move_count = static_cast<std::int64_t>(moves.size());
    entries.reserve(layers.size());
    for (std::size_t order_index = 0; order_index < layers.size(); ++order_index) {
        const Layer& layer = layers[order_index];
        const double active_s = pynum::nonneg(layer.active_seconds);
        const double dwell = pynum::nonneg(minimum - active_s);
        std::optional<std::int64_t> insertion;
        if (dwell > 1e-6 && order_index + 1 < layers.size()) {
            insertion = layer.last_print_index + 1;
            // A print can return to its first height and end there: with heights 0.2, 0.4, 0.2
            // that layer's last index is 2, so its pause would fall at 3, past the end. The entry
            // then keeps its dwell but carries no move index.
            if (*insertion < move_count) {
                schedule[*insertion] = dwell;
            } else {
                insertion.reset();
            }
        }
        entries.push_back(LayerTimingEntry{layer.key, active_s, minimum, dwell, insertion});
    }
    return {schedule, entries};
}

}  // namespace murvane::layer_timing
