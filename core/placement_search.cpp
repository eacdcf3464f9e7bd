/*
 * Finds places for axis-aligned rectangles on a rectangular bed. The searches build x and y
 * candidates separately, pair them and rank the pairs by a tuple score in which the smallest comes
 * first. bed_candidate_centers ranks the bare grid, while the other two searches also test against
 * the taken rectangles. Nothing is remembered between calls, so a caller placing several
 * rectangles has to add each result to occupied before asking for the next. Modes other than
 * "center" and "print_order" fill rows from the bottom up. Two independent helpers compute a
 * model's turning point and fill in the summary line.
 */
#include "core/placement_search.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <set>
#include <tuple>
#include <utility>

#include "core/pynum.h"

namespace murvane::placement_search {

namespace {

using Score = std::tuple<double, double, double>;

double sq(double v) { return v * v; }

// Rounding to 6 places lets the set merge positions that two series reach with slightly different
// floating-point error. The result is ascending.
std::vector<double> merged_axis(const std::vector<double>& values) {
    std::set<double> rounded;
    for (double v : values) rounded.insert(pynum::round_to(v, 6));
    return {rounded.begin(), rounded.end()};
}

// Low-edge series plus the walk out from the centre line in both directions.
std::vector<double> axis_positions(double lo, double hi, double size, double step) {
    // For lo 0, hi 100, size 30 and step 30, centres may run from 15 to 85. The low-edge series
    // gives 15, 45, 75, the centre walk gives 50, 20, 80, and the merged axis is 15, 20, 45, 50,
    // 75, 80.
    const double first = lo + size / 2.0;
    const double last = hi - size / 2.0;
    std::vector<double> values;
    for (double v = first; v <= last + kTolerance && values.size() < 80; v += step) values.push_back(v);
    const double centre = (lo + hi) / 2.0;
    for (double direction : {-1.0, 1.0}) {
        double value = centre;
        // Both directions start at the centre itself, and merged_axis removes the repeat. The cap
        // of 80 steps bounds the grid for tiny rectangles on a large bed.
        for (int i = 0; i < 80; ++i) {
            if (first - kTolerance <= value && value <= last + kTolerance) values.push_back(value);
            value += direction * step;
            if (value < first - step || value > last + step) break;
        }
    }
    return merged_axis(values);
}

// The x and y positions of the bed's candidate grid for a width x height rectangle (both empty
// when it does not fit); every pair of them is a candidate centre.
std::pair<std::vector<double>, std::vector<double>> bed_axes(const BedExtents& bed, double width, double height,
                                                             double gap) {
    if (width > (bed.xmax - bed.xmin) + kTolerance || height > (bed.ymax - bed.ymin) + kTolerance) return {};
    // A pitch of size plus gap keeps grid neighbours exactly the gap apart. The floor of 1 keeps
    // the walks moving forward whatever the size.
    const double step_x = std::max(1.0, width + std::max(0.0, gap));
    const double step_y = std::max(1.0, height + std::max(0.0, gap));
    return {axis_positions(bed.xmin, bed.xmax, width, step_x), axis_positions(bed.ymin, bed.ymax, height, step_y)};
}

std::vector<double> sorted_unique(std::vector<double> values) {
    std::stable_sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

// The tolerance absorbs the rounding of centres to 6 places, so a rectangle flush with the bed
// edge still passes.
bool on_bed(const Rect& r, const BedExtents& bed) {
    return r.left >= bed.xmin - kTolerance && r.bottom >= bed.ymin - kTolerance && r.right <= bed.xmax + kTolerance &&
                 r.top <= bed.ymax + kTolerance;
}

}  // namespace

Rect placement_rect(double center_x, double center_y, double width, double height) {
    return {center_x - width / 2.0, center_y - height / 2.0, center_x + width / 2.0, center_y + height / 2.0};
}

// Separation on one axis is enough. With gap 5, a right edge at 20 clears a left edge at 25 but
// not one at 24.9, unless the y ranges are far enough apart. Unlike on_bed, this test has no
// tolerance.
bool rect_has_clearance(const Rect& rect, const std::vector<Rect>& occupied, double gap) {
    for (const Rect& other : occupied) {
        const bool clear = rect.right + gap <= other.left || rect.left >= other.right + gap ||
                                             rect.top + gap <= other.bottom || rect.bottom >= other.top + gap;
        if (!clear) return false;
    }
    return true;
}

std::vector<Centre> bed_candidate_centers(const BedExtents& bed, double width, double height, double gap,
                                                                                    std::string_view mode) {
    width = std::max(1.0, width);
    height = std::max(1.0, height);
    const auto [xs, ys] = bed_axes(bed, width, height, gap);
    if (xs.empty() || ys.empty()) return {};
    const double bed_cx = (bed.xmin + bed.xmax) / 2.0;
    const double bed_cy = (bed.ymin + bed.ymax) / 2.0;

    std::vector<std::pair<Score, Centre>> scored;
    scored.reserve(xs.size() * ys.size());
    for (double y : ys) {
        for (double x : xs) {
            Score key;
            if (mode == "center") {
                // Squared distance orders the same as distance and needs no root. Equally distant
                // centres go lower y first, then lower x.
                key = {sq(x - bed_cx) + sq(y - bed_cy), y, x};
            } else if (mode == "print_order") {
                key = {x, y, 0.0};
            } else {
                key = {y, x, 0.0};
            }
            scored.push_back({key, {x, y}});
        }
    }
    // Only the scores are compared, because Centre defines equality but no ordering.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Centre> out;
    out.reserve(scored.size());
    for (const auto& [key, centre] : scored) out.push_back(centre);
    return out;
}

FreePlacement find_free_placement(const BedExtents& bed, double width, double height, double gap,
                                                                    std::string_view mode, const std::vector<Rect>& occupied) {
    // The returned rectangle has these raised sizes, so it can be larger than the one asked for
    // when a side is below 1.
    width = std::max(1.0, width);
    height = std::max(1.0, height);
    gap = std::max(0.0, gap);
    const double bed_cx = (bed.xmin + bed.xmax) / 2.0;
    const double bed_cy = (bed.ymin + bed.ymax) / 2.0;

    // Candidate centres: the bed's grid and the grid of the edges beside every occupied
    // rectangle, each rounded per axis value (a centre is a pair of such values), as one sorted
    // list of distinct pairs.
    std::vector<std::pair<double, double>> centres;
    {
        const auto [bed_xs, bed_ys] = bed_axes(bed, width, height, gap);
        std::vector<double> xs, ys;
        for (double x : bed_xs) xs.push_back(pynum::round_to(x, 6));
        for (double y : bed_ys) ys.push_back(pynum::round_to(y, 6));
        for (double y : ys)
            for (double x : xs) centres.emplace_back(x, y);
    }
    // Each taken rectangle offers a slot on either side per axis. With a taken span of 0 to 20,
    // gap 5 and width 30, the left edges are 25 and -35; on a bed starting at 0 the second is
    // dropped and the first becomes centre 40. Pairing the edges of different rectangles also
    // finds corners formed between two of them.
    std::vector<double> lefts{bed.xmin};
    std::vector<double> bottoms{bed.ymin};
    for (const Rect& o : occupied) {
        lefts.push_back(o.right + gap);
        lefts.push_back(o.left - gap - width);
        bottoms.push_back(o.top + gap);
        bottoms.push_back(o.bottom - gap - height);
    }
    std::vector<double> kept_xs;
    for (double l : sorted_unique(std::move(lefts))) {
        if (l >= bed.xmin - kTolerance && l + width <= bed.xmax + kTolerance)
            kept_xs.push_back(pynum::round_to(l + width / 2.0, 6));
    }
    for (double b : sorted_unique(std::move(bottoms))) {
        if (b < bed.ymin - kTolerance || b + height > bed.ymax + kTolerance) continue;
        const double y = pynum::round_to(b + height / 2.0, 6);
        for (double x : kept_xs) centres.emplace_back(x, y);
    }
    // Stable: of two equal centres the one met first stays, as a set would keep it.
    std::stable_sort(centres.begin(), centres.end());
    centres.erase(std::unique(centres.begin(), centres.end()), centres.end());

    // The best score wins, the first centre in (x, y) order among equal ones; only a centre that
    // would beat the best so far is tested against the occupied rectangles.
    std::optional<std::pair<Score, FreePlacement>> best;
    for (const auto& [cx, cy] : centres) {
        const Rect rect = placement_rect(cx, cy, width, height);
        Score score;
        if (mode == "center") {
            score = {sq(cx - bed_cx) + sq(cy - bed_cy), rect.bottom, rect.left};
        } else if (mode == "print_order") {
            score = {rect.left, rect.bottom, std::abs(cy - bed_cy)};
        } else {
            score = {rect.bottom, rect.left, std::abs(cx - bed_cx)};
        }
        if (best && !(score < best->first)) continue;
        // The edges were checked before their centres were rounded, so the final rectangle is
        // checked against the bed again.
        if (!on_bed(rect, bed) || !rect_has_clearance(rect, occupied, gap)) continue;
        best = {{score, {cx, cy, rect}}};
    }
    // The result carries no flag for lying on or off the bed; a caller that needs to know has to
    // compare the rectangle with the bed extents.
    if (best) return best->second;

    // Nothing free on the bed: park in columns beside its right edge.
    std::vector<double> rows;
    // For a bed from 0 to 100, height 40 and gap 5, the rows are centred at 20 and 65. A rectangle
    // taller than the bed gets no rows here and uses the bed's middle line instead.
    if (height <= (bed.ymax - bed.ymin) + kTolerance) {
        const double pitch = std::max(1.0, height + gap);
        for (double y = bed.ymin + height / 2.0; y <= bed.ymax - height / 2.0 + kTolerance && rows.size() < 500;
                 y += pitch) {
            rows.push_back(y);
        }
    }
    if (rows.empty()) rows.push_back(bed_cy);
    const double column_pitch = std::max(1.0, width + gap);
    for (int k = 0; k < 1000; ++k) {
        // With xmax 200, width 30 and gap 5 the columns are centred at 220, 255, 290. Each column
        // is tried from the bottom up before the next one starts.
        const double x = bed.xmax + gap + width / 2.0 + k * column_pitch;
        for (double y : rows) {
            const Rect rect = placement_rect(x, y, width, height);
            if (rect_has_clearance(rect, occupied, gap)) return {x, y, rect};
        }
    }
    // Reached only when 1000 columns held no clear slot. The number of taken rectangles then picks
    // the column, without another clearance test, so the caller still gets a placement.
    const double x = bed.xmax + gap + width / 2.0 + static_cast<double>(occupied.size()) * column_pitch;
    return {x, bed_cy, placement_rect(x, bed_cy, width, height)};
}

// Returns every position that passes, not just the best, and an empty list when none does. Sizes
// are used as given, and only the right and top edges of taken rectangles propose new positions.
std::vector<Rect> fallback_candidates(const BedExtents& bed, double gap, std::string_view mode, double width,
                                                                            double height, const std::vector<Rect>& occupied) {
    std::set<double> xs{bed.xmin};
    std::set<double> ys{bed.ymin};
    for (const Rect& r : occupied) {
        xs.insert(r.right + gap);
        ys.insert(r.top + gap);
    }
    const double bed_cx = (bed.xmin + bed.xmax) * 0.5;
    const double bed_cy = (bed.ymin + bed.ymax) * 0.5;
    // The centred position lets "center" mode start in the exact middle of an empty bed: for a bed
    // from 0 to 200 and width 40 the left edge is 80.
    xs.insert(bed_cx - width * 0.5);
    ys.insert(bed_cy - height * 0.5);

    std::vector<std::pair<Score, Rect>> result;
    for (double left : xs) {
        for (double bottom : ys) {
            const Rect rect{left, bottom, left + width, bottom + height};
            if (!on_bed(rect, bed) || !rect_has_clearance(rect, occupied, gap)) continue;
            Score score;
            if (mode == "center") {
                score = {sq(left + width * 0.5 - bed_cx) + sq(bottom + height * 0.5 - bed_cy), bottom, left};
            } else if (mode == "print_order") {
                score = {left, bottom, 0.0};
            } else {
                score = {bottom, left, 0.0};
            }
            result.push_back({score, rect});
        }
    }
    std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Rect> out;
    out.reserve(result.size());
    for (const auto& [score, rect] : result) out.push_back(rect);
    return out;
}

// Non-empty mesh_bounds take precedence over bounds, even when they are too short to use; the
// display bounds then decide, and without those the origin is (0, 0).
Centre model_rotation_origin_xy(const OriginInput& model) {
    const std::vector<double>& local = !model.mesh_bounds.empty() ? model.mesh_bounds : model.bounds;
    if (local.size() < 4) {
        // Display bounds are already bed coordinates: no offset or move on top.
        std::vector<double> db{0.0, 0.0, 0.0, 0.0};
        if (model.display_bounds && model.display_bounds->size() >= 4) db = *model.display_bounds;
        return {(db[0] + db[2]) * 0.5, (db[1] + db[3]) * 0.5};
    }
    double mx = 0.0;
    double my = 0.0;
    // Six values hold three minima followed by three maxima, so x pairs 0 with 3 and y pairs 1
    // with 4. Bounds 0, 0, 0, 40, 20, 10 with offset_x 100 and user_move_x 5 give x = 125.
    if (local.size() == 6) {
        mx = (local[0] + local[3]) * 0.5;
        my = (local[1] + local[4]) * 0.5;
    } else {
        mx = (local[0] + local[2]) * 0.5;
        my = (local[1] + local[3]) * 0.5;
    }
    return {mx + model.offset_x + model.user_move_x, my + model.offset_y + model.user_move_y};
}

// The text is scanned once from left to right, so inserted values are never searched for tokens
// and a repeated token is filled each time. With 3 inside of 5, "{inside}/{total}" becomes "3/5".
std::string fill_placement_summary(std::string_view text, const ArrangementSummary& summary) {
    const std::pair<std::string_view, std::string> fields[] = {
            {"{percent:.1f}", pynum::format(summary.occupancy_percent, ".1f")},
            {"{inside}", pynum::str(static_cast<std::int64_t>(summary.inside_count))},
            {"{total}", pynum::str(static_cast<std::int64_t>(summary.total_count))},
            {"{travel:.0f}", pynum::format(summary.estimated_travel_mm, ".0f")},
    };
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t i = 0;
    while (i < text.size()) {
        bool replaced = false;
        if (text[i] == '{') {
            for (const auto& [token, value] : fields) {
                if (text.substr(i, token.size()) == token) {
                    out += value;
                    i += token.size();
                    replaced = true;
                    break;
                }
            }
        }
        // Unknown or cut-off tokens stay in the text as written, brace included.
        if (!replaced) out += text[i++];
    }
    return out;
}

}  // namespace murvane::placement_search
