/*
 * Turns a layered toolpath into a rising spiral in three passes: collect the runs of consecutive
 * printing moves, refuse the path if two runs start at the same height, then rewrite z in a copy
 * of the moves. The later passes depend on the earlier ones, since a run counts as one layer only
 * once the height check has passed. The height reached by one run is carried along as the start of
 * the next.
 */
#include "core/vase_mode.h"

#include <cmath>
#include <unordered_map>
#include <vector>

#include "core/errors.h"
#include "core/pynum.h"

namespace murvane::vase_mode {
namespace {

// Move indices of one unbroken printing run, both inclusive.
struct PrintGroup {
    std::size_t first = 0;
    std::size_t last = 0;
};

}  // namespace

Toolpath spiralize_toolpath(const Toolpath& toolpath) {
    const auto& moves = toolpath.moves;
    std::vector<PrintGroup> groups;
    for (std::size_t i = 0; i < moves.size(); ++i) {
        if (!moves[i].printing) continue;
        PrintGroup group{i, i};
        while (group.last + 1 < moves.size() && moves[group.last + 1].printing) ++group.last;
        groups.push_back(group);
        // Resumes behind the run, so no move lands in two groups.
        i = group.last;
    }
    if (groups.empty()) {
        throw errors::ValueError("Режим вазы невозможен: траектория не содержит печатных контуров.");
    }

    // Layers are told apart by the first z rounded to 6 decimals. NaN keys never compare equal,
    // so each stays a layer of its own.
    std::unordered_map<double, int> per_layer;
    for (const auto& group : groups) {
        const double key = pynum::round_to(moves[group.first].z, 6);
        if (++per_layer[key] > 1) {
            throw errors::ValueError(
                "Режим вазы требует один замкнутый внешний контур на каждом слое. Отключите дополнительные "
                "стенки, отверстия, заполнение и режим островов.");
        }
    }

    std::vector<ToolpathMove> out(moves);
    double previous_top = out[groups.front().first].z;
    std::vector<double> lengths;
    for (std::size_t g = 1; g < groups.size(); ++g) {
        const auto [first, last] = groups[g];
        const double top = out[first].z;
        // Groups are maximal printing runs, so the move before a later group is a travel.
        ToolpathMove& approach = out[first - 1];
        lengths.clear();
        double total = 0.0;
        double px = approach.x;
        double py = approach.y;
        for (std::size_t i = first; i <= last; ++i) {
            // The first length starts at the travel's end point, so the stretch into the first
            // printing move counts towards the climb.
            const double length = std::hypot(out[i].x - px, out[i].y - py);
            lengths.push_back(length);
            total += length;
            px = out[i].x;
            py = out[i].y;
        }
        if (total <= 1e-9) {
            throw errors::ValueError("Режим вазы невозможен: найден нулевой контур печати.");
        }
        // The travel stays at the height where the previous run ended, so the climb begins without
        // a step in z.
        approach.z = previous_top;
        double travelled = 0.0;
        for (std::size_t i = first; i <= last; ++i) {
            travelled += lengths[i - first];
            // From 0.2 to 0.4 with 30 of 120 mm travelled, z is 0.25; at the last move travelled
            // equals total and z reaches top.
            out[i].z = previous_top + ((top - previous_top) * travelled) / total;
        }
        previous_top = top;
    }

    Toolpath result;
    result.moves = std::move(out);
    result.metadata = toolpath.metadata.is_object() ? toolpath.metadata : json_io::Json::object();
    result.metadata["spiral_vase"] = true;
    return result;
}

}  // namespace murvane::vase_mode
