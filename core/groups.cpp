/*
 * Buckets contour records by centroid, numbers the buckets, puts them in a print order and
 * flattens the chosen ones back into contour lists. apply_group_selection runs the whole path:
 * build_contour_groups makes and numbers the groups, the wanted numbers filter them, order_groups
 * rearranges them, and contours are then looked up by number. Numbering comes before filtering and
 * ordering, so a group keeps its number whatever is picked or however it is printed. Nothing is
 * kept between calls.
 */
#include "core/groups.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "core/errors.h"
#include "core/pynum.h"

namespace murvane::groups {

namespace {

using contours::ContourInfo;

// NaN ranks above every number and equal to other NaNs, so the sort keys stay a strict weak
// order whatever the records hold.
bool key_less(double a, double b) {
    // Testing a first makes two NaNs compare as equal; a plain a < b would leave NaN equal to
    // every number and break the sort's ordering rules.
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}

// Lexicographic comparison of two-number keys.
bool pair_less(double a1, double a2, double b1, double b2) {
    // The second numbers decide only when neither first number is less than the other.
    if (key_less(a1, b1)) return true;
    if (key_less(b1, a1)) return false;
    return key_less(a2, b2);
}

// Sorts by a key function that returns a pair of numbers, smaller first; callers negate a number
// to get descending order. Groups with equal keys keep their earlier order.
template <class Key>
void stable_sort_by(std::vector<GroupInfo>& groups, Key key) {
    std::stable_sort(groups.begin(), groups.end(), [&](const GroupInfo& a, const GroupInfo& b) {
        const auto [a1, a2] = key(a);
        const auto [b1, b2] = key(b);
        return pair_less(a1, a2, b1, b2);
    });
}

// floor(value / size) written as a whole number; -0 is written as 0.
std::string floor_text(double value, double size) {
    // Floor rather than truncation keeps bands equally wide across zero: with size 250, 260 gives
    // 1, 10 gives 0 and -10 gives -1.
    const double q = std::floor(value / size);
    if (std::isnan(q)) throw errors::ValueError("cannot convert float NaN to integer");
    if (std::isinf(q)) throw errors::OverflowError("cannot convert float infinity to integer");
    // Adding 0.0 turns -0 into 0, so a centroid at -0 falls in the same bucket as one at 0.
    return pynum::format_fixed(q + 0.0, 0);
}

std::string pair_key(const std::string& a, const std::string& b) { return "(" + a + ", " + b + ")"; }

// Rows (or columns) of equal rounded coordinate, each sorted along the other axis in turns.
std::vector<GroupInfo> snake_order(std::vector<GroupInfo> groups, bool by_rows) {
    auto across = [by_rows](const GroupInfo& g) { return by_rows ? g.centroid_y : g.centroid_x; };
    auto along = [by_rows](const GroupInfo& g) { return by_rows ? g.centroid_x : g.centroid_y; };
    // Rows run from the top down, columns from the left.
    if (by_rows) {
        // The negated coordinate puts the largest y first, so y grows upwards here.
        stable_sort_by(groups, [&](const GroupInfo& g) { return std::pair{-across(g), 0.0}; });
    } else {
        stable_sort_by(groups, [&](const GroupInfo& g) { return std::pair{across(g), 0.0}; });
    }

    // keys and lines run in parallel, and line_of maps a rounded coordinate to its position in
    // both. Rounding to 6 places lets centroids that differ only by arithmetic noise share a line.
    std::vector<double> keys;
    std::vector<std::vector<GroupInfo>> lines;
    std::unordered_map<double, std::size_t> line_of;
    for (auto& g : groups) {
        const double key = pynum::round_to(across(g), 6);
        auto it = line_of.find(key);
        if (it == line_of.end()) {
            it = line_of.emplace(key, lines.size()).first;
            keys.push_back(key);
            lines.emplace_back();
        }
        lines[it->second].push_back(std::move(g));
    }

    // Positions are sorted instead of the lines themselves, so keys and lines stay matched.
    std::vector<std::size_t> line_order(lines.size());
    for (std::size_t i = 0; i < line_order.size(); ++i) line_order[i] = i;
    std::stable_sort(line_order.begin(), line_order.end(), [&](std::size_t a, std::size_t b) {
        return by_rows ? key_less(keys[b], keys[a]) : key_less(keys[a], keys[b]);
    });

    std::vector<GroupInfo> result;
    // The groups were moved from one by one, but the vector still has its old length.
    result.reserve(groups.size());
    for (std::size_t n = 0; n < line_order.size(); ++n) {
        auto& line = lines[line_order[n]];
        // Rows start left to right, columns top to bottom; every next line turns round.
        const bool ascending = by_rows ? (n % 2 == 0) : (n % 2 == 1);
        // For rows with x values 0 and 100 in each, the first row runs 0, 100 and the second 100,
        // 0, so the path has no long way back between rows.
        std::stable_sort(line.begin(), line.end(), [&](const GroupInfo& a, const GroupInfo& b) {
            return ascending ? key_less(along(a), along(b)) : key_less(along(b), along(a));
        });
        for (auto& g : line) result.push_back(std::move(g));
    }
    return result;
}

// Greedy walk: starts at the first group and repeatedly takes the closest remaining centroid. Each
// step scans all that remain, so the work grows with the square of the group count.
std::vector<GroupInfo> nearest_order(std::vector<GroupInfo> remaining) {
    std::vector<GroupInfo> result;
    if (remaining.empty()) return result;
    result.reserve(remaining.size());
    double cursor_x = remaining.front().centroid_x;
    double cursor_y = remaining.front().centroid_y;
    while (!remaining.empty()) {
        std::size_t best = 0;
        double best_distance = std::numeric_limits<double>::quiet_NaN();
        for (std::size_t i = 0; i < remaining.size(); ++i) {
            const double dx = remaining[i].centroid_x - cursor_x;
            const double dy = remaining[i].centroid_y - cursor_y;
            const double d = std::sqrt(dx * dx + dy * dy);
            // The i == 0 test is needed because no distance compares less than the initial NaN.
            // The strict comparison leaves ties to the earlier group, so the first group, at
            // distance 0 from the cursor, is picked first.
            if (i == 0 || d < best_distance) {
                best = i;
                best_distance = d;
            }
        }
        cursor_x = remaining[best].centroid_x;
        cursor_y = remaining[best].centroid_y;
        result.push_back(std::move(remaining[best]));
        // Erasing in place, rather than swapping with the last element, keeps the input order that
        // decides ties.
        remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(best));
    }
    return result;
}

}  // namespace

namespace detail {

// Folds the members into one record, using compensated sums for the totals and centroids. With no
// members only the index and key are set.
GroupInfo group_info(int group_index, std::string key, const std::vector<const ContourInfo*>& members) {
    GroupInfo g;
    g.index = group_index;
    g.key = std::move(key);
    if (members.empty()) return g;

    g.min_x = members.front()->min_x;
    g.min_y = members.front()->min_y;
    g.max_x = members.front()->max_x;
    g.max_y = members.front()->max_y;
    pynum::NeumaierSum area;
    pynum::NeumaierSum perimeter;
    pynum::NeumaierSum weighted_x;
    pynum::NeumaierSum weighted_y;
    pynum::NeumaierSum plain_x;
    pynum::NeumaierSum plain_y;
    for (const ContourInfo* m : members) {
        g.min_x = pynum::py_min(g.min_x, m->min_x);
        g.min_y = pynum::py_min(g.min_y, m->min_y);
        g.max_x = pynum::py_max(g.max_x, m->max_x);
        g.max_y = pynum::py_max(g.max_y, m->max_y);
        area.add(m->area_mm2);
        perimeter.add(m->perimeter_mm);
        weighted_x.add(m->centroid_x * m->area_mm2);
        weighted_y.add(m->centroid_y * m->area_mm2);
        plain_x.add(m->centroid_x);
        plain_y.add(m->centroid_y);
        g.contour_indices.push_back(m->index);
    }
    g.total_area_mm2 = area.value();
    g.total_perimeter_mm = perimeter.value();
    // Weighting by area: 100 mm2 at x = 0 and 300 mm2 at x = 40 give 12000 / 400 = 30. When the
    // total area is practically zero, the plain mean of the centroids avoids dividing by it.
    if (g.total_area_mm2 > 1e-9) {
        g.centroid_x = weighted_x.value() / g.total_area_mm2;
        g.centroid_y = weighted_y.value() / g.total_area_mm2;
    } else {
        const double n = static_cast<double>(members.size());
        g.centroid_x = plain_x.value() / n;
        g.centroid_y = plain_y.value() / n;
    }
    g.count = static_cast<int>(members.size());
    g.width_mm = g.max_x - g.min_x;
    g.height_mm = g.max_y - g.min_y;
    return g;
}

// Joins runs of consecutive numbers in the order given, without sorting: 1, 2, 3, 5 gives "1-3,5",
// while 3, 2, 1 stays "3,2,1".
std::string format_indices(const std::vector<int>& indices, std::size_t max_chars) {
    if (indices.empty()) return {};
    std::string text;
    std::size_t i = 0;
    while (i < indices.size()) {
        std::size_t j = i;
        // Widened to 64 bits so that adding 1 to the largest int cannot overflow.
        while (j + 1 < indices.size() &&
               static_cast<std::int64_t>(indices[j + 1]) == static_cast<std::int64_t>(indices[j]) + 1) {
            ++j;
        }
        if (!text.empty()) text += ',';
        text += pynum::str(indices[i]);
        if (j > i) text += "-" + pynum::str(indices[j]);
        i = j + 1;
    }
    // The cut counts characters, so it may fall inside a number or a range.
    if (text.size() > max_chars) {
        // A limit below 3 keeps text[:limit - 3], counted from the end as a slice would.
        const std::size_t keep = max_chars >= 3 ? max_chars - 3
                                                : (text.size() > 3 - max_chars ? text.size() - (3 - max_chars) : 0);
        text = text.substr(0, keep) + "...";
    }
    return text;
}

}  // namespace detail

std::vector<GroupInfo> build_contour_groups(const std::vector<ContourInfo>& infos, std::string_view mode,
                                            std::optional<double> group_size_mm) {
    if (infos.empty()) return {};
    // An absent, zero, negative or NaN size falls back to the default, so the divisions below have
    // a positive divisor.
    const double size = group_size_mm && *group_size_mm > 0.0 ? *group_size_mm : DEFAULT_GROUP_SIZE_MM;

    std::string chosen(mode);
    if (chosen == "auto") {
        double min_x = infos.front().min_x, max_x = infos.front().max_x;
        double min_y = infos.front().min_y, max_y = infos.front().max_y;
        for (const auto& info : infos) {
            min_x = pynum::py_min(min_x, info.min_x);
            max_x = pynum::py_max(max_x, info.max_x);
            min_y = pynum::py_min(min_y, info.min_y);
            max_y = pynum::py_max(max_y, info.max_y);
        }
        // Bands are stacked along the longer side of the common bounding box: 1000 wide by 600
        // high gives columns, and a square gives rows.
        chosen = (max_y - min_y) >= (max_x - min_x) ? "rows" : "columns";
    }
    if (chosen != "none" && chosen != "rows" && chosen != "columns" && chosen != "grid") {
        throw errors::ValueError("Unknown group mode: " + std::string(mode));
    }

    // keys and buckets run in parallel in order of first appearance; bucket_of finds a bucket by
    // its key text.
    std::vector<std::string> keys;
    std::vector<std::vector<const ContourInfo*>> buckets;
    std::unordered_map<std::string, std::size_t> bucket_of;
    for (const auto& info : infos) {
        std::string key;
        if (chosen == "none") {
            key = "all";
        } else if (chosen == "rows") {
            key = pair_key("0", floor_text(info.centroid_y, size));
        } else if (chosen == "columns") {
            key = pair_key(floor_text(info.centroid_x, size), "0");
        } else {
            // With size 250, a centroid at (260, -10) gets the key "(1, -1)".
            key = pair_key(floor_text(info.centroid_x, size), floor_text(info.centroid_y, size));
        }
        auto it = bucket_of.find(key);
        if (it == bucket_of.end()) {
            it = bucket_of.emplace(key, buckets.size()).first;
            keys.push_back(key);
            buckets.emplace_back();
        }
        // The pointers refer into infos, which is not changed while the buckets are in use.
        buckets[it->second].push_back(&info);
    }

    std::vector<GroupInfo> groups;
    groups.reserve(buckets.size());
    // The index is 0 for now, because the numbers depend on the sort that needs the finished
    // centroids.
    for (std::size_t i = 0; i < buckets.size(); ++i) groups.push_back(detail::group_info(0, keys[i], buckets[i]));
    stable_sort_by(groups, [](const GroupInfo& g) { return std::pair{-g.centroid_y, g.centroid_x}; });
    for (std::size_t i = 0; i < groups.size(); ++i) groups[i].index = static_cast<int>(i + 1);
    return groups;
}

// Returns a rearranged copy; each group keeps the index it was given when built. The sorts by side
// break ties with the second coordinate, and full ties keep the input order.
std::vector<GroupInfo> order_groups(const std::vector<GroupInfo>& groups, std::string_view order) {
    std::vector<GroupInfo> out = groups;
    if (order == "natural") return out;
    if (order == "top-to-bottom") {
        stable_sort_by(out, [](const GroupInfo& g) { return std::pair{-g.centroid_y, g.centroid_x}; });
    } else if (order == "bottom-to-top") {
        stable_sort_by(out, [](const GroupInfo& g) { return std::pair{g.centroid_y, g.centroid_x}; });
    } else if (order == "left-to-right") {
        stable_sort_by(out, [](const GroupInfo& g) { return std::pair{g.centroid_x, -g.centroid_y}; });
    } else if (order == "right-to-left") {
        stable_sort_by(out, [](const GroupInfo& g) { return std::pair{-g.centroid_x, -g.centroid_y}; });
    } else if (order == "snake-rows") {
        out = snake_order(std::move(out), true);
    } else if (order == "snake-columns") {
        out = snake_order(std::move(out), false);
    } else if (order == "nearest") {
        out = nearest_order(std::move(out));
    } else {
        throw errors::ValueError("Unknown group order: " + std::string(order));
    }
    return out;
}

GroupSelection apply_group_selection(const Contours& contours, const std::vector<ContourInfo>& infos,
                                     std::string_view group_mode, std::optional<double> group_size_mm,
                                     std::optional<std::string_view> group_indices, std::string_view group_order) {
    GroupSelection out;
    out.groups_all = build_contour_groups(infos, group_mode, group_size_mm);
    if (group_indices && !group_indices->empty()) {
        const auto wanted_list = contours::parse_indices(*group_indices);
        // Being a set, it ignores repeats and the order in which numbers were written; numbers
        // that match no group have no effect.
        const std::unordered_set<std::int64_t> wanted(wanted_list.begin(), wanted_list.end());
        for (const auto& g : out.groups_all) {
            if (wanted.contains(g.index)) out.groups.push_back(g);
        }
    } else {
        out.groups = out.groups_all;
    }
    // Ordering runs after the filter, so "nearest" and the snake orders see only the picked
    // groups.
    out.groups = order_groups(out.groups, group_order);

    // Contour number -> position; a later record with the same number wins.
    std::unordered_map<int, std::size_t> position_of;
    for (std::size_t k = 0; k < infos.size(); ++k) position_of[infos[k].index] = k;

    std::unordered_set<int> emitted;
    for (const auto& g : out.groups) {
        for (int number : g.contour_indices) {
            // A contour number is output once, at its first place in print order, even if several
            // records share it.
            if (emitted.contains(number)) continue;
            const auto it = position_of.find(number);
            // Skips a record that has no contour at its position, so out.contours and out.infos
            // stay parallel.
            if (it == position_of.end() || it->second >= contours.size()) continue;
            out.contours.push_back(contours[it->second]);
            out.infos.push_back(infos[it->second]);
            emitted.insert(number);
        }
    }
    return out;
}

std::string format_group_table(const std::vector<GroupInfo>& groups) {
    std::string text =
        "# | contours | size mm        | area m2 | perimeter mm | bbox min -> max | contour ids\n" +
        std::string(86, '-');
    for (const auto& g : groups) {
        text += '\n';
        // The widths are minimums: a longer value is printed in full and pushes the rest of its
        // row to the right.
        text += pynum::format(g.index, ">2");
        text += " | ";
        text += pynum::format(g.count, ">8");
        text += " | ";
        text += pynum::format(g.width_mm, ">7.1f");
        text += " x ";
        text += pynum::format(g.height_mm, "<7.1f");
        text += " | ";
        // Converts mm2 to m2: 250000 mm2 prints as 0.2500.
        text += pynum::format(g.total_area_mm2 / 1000000.0, ">7.4f");
        text += " | ";
        text += pynum::format(g.total_perimeter_mm, ">12.1f");
        text += " | (";
        text += pynum::format_fixed(g.min_x, 1);
        text += ",";
        text += pynum::format_fixed(g.min_y, 1);
        text += ") -> (";
        text += pynum::format_fixed(g.max_x, 1);
        text += ",";
        text += pynum::format_fixed(g.max_y, 1);
        text += ") | ";
        // The default limit of 60 characters keeps a large group from stretching its row without
        // bound.
        text += detail::format_indices(g.contour_indices);
    }
    return text;
}

}  // namespace murvane::groups
