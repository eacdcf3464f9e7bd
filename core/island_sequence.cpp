/*
 * Turns the closed rings of a section into numbered islands, and reads an island order back from
 * JSON. identify_section_islands drops unusable rings, sorts the rest by area and counts how many
 * larger rings hold each centre; an even count makes an outline. to_dict writes centres in a form
 * read_anchor accepts, and path_island_index matches a path to the nearest such anchor. The vertex
 * helpers wrap from the last point to the first themselves, so the public polygon functions strip
 * a closing duplicate before calling them.
 */
#include "core/island_sequence.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/pynum.h"

namespace murvane::island_sequence {

namespace {

constexpr double CLOSE_TOLERANCE = 1e-6;
constexpr double MIN_RING_AREA = 1e-6;
// Below this the centroid formula would divide by almost nothing, so center_of_vertices falls back
// to the vertex mean.
constexpr double DEGENERATE_CROSS_SUM = 1e-9;

double cross(Point2 a, Point2 b) { return a.x * b.y - b.x * a.y; }

// Shoelace sum, halved, with the sign dropped so that winding direction does not matter. The unit
// square gives cross terms 0, 1, 1, 0, so the area is 2 / 2 = 1.
double area_of_vertices(const Contour& v) {
    if (v.size() < 3) return 0.0;
    pynum::NeumaierSum sum;
    for (std::size_t i = 0; i < v.size(); ++i) sum.add(cross(v[i], v[(i + 1) % v.size()]));
    return std::abs(sum.value() / 2.0);
}

Point2 center_of_vertices(const Contour& v) {
    if (v.empty()) return {0.0, 0.0};
    double c = 0.0;
    double cx = 0.0;
    double cy = 0.0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const Point2 a = v[i];
        const Point2 b = v[(i + 1) % v.size()];
        const double term = cross(a, b);
        c += term;
        cx += (a.x + b.x) * term;
        cy += (a.y + b.y) * term;
    }
    // c is twice the signed area, hence 3c where the textbook formula has 6 times the area. A
    // clockwise ring negates both numerator and c, so the centre is unaffected. For the unit
    // square cx is 3 and c is 2, giving x = 3 / 6 = 0.5.
    if (std::abs(c) > DEGENERATE_CROSS_SUM) return {cx / (3.0 * c), cy / (3.0 * c)};
    pynum::NeumaierSum sx;
    pynum::NeumaierSum sy;
    for (const Point2& p : v) {
        sx.add(p.x);
        sy.add(p.y);
    }
    const auto n = static_cast<double>(v.size());
    return {sx.value() / n, sy.value() / n};
}

bool inside_vertices(Point2 point, const Contour& v) {
    if (v.size() < 3) return false;
    bool inside = false;
    Point2 prev = v.back();
    for (const Point2& cur : v) {
        // One end must lie above the point's y and the other not, so a vertex at exactly that
        // height is not counted twice. Horizontal edges fail the test, which also keeps the
        // division below from meeting a zero height difference.
        if ((prev.y > point.y) != (cur.y > point.y)) {
            const double x_cross = (cur.x - prev.x) * (point.y - prev.y) / (cur.y - prev.y) + prev.x;
            // Only crossings to the right of the point count; an odd number of them means inside.
            if (point.x < x_cross) inside = !inside;
        }
        prev = cur;
    }
    return inside;
}

// The list value itself: an array is read; null, a text or a record give nothing; a number
// cannot be iterated.
bool readable_list(const json_io::Json& raw) {
    if (raw.is_array()) return !raw.empty();
    if (raw.is_null() || raw.is_string() || raw.is_object()) return false;
    const char* kind = raw.is_boolean() ? "bool" : raw.is_number_float() ? "float" : "int";
    throw errors::TypeError(std::string("'") + kind + "' object is not iterable");
}

// The fallback is consulted only when the first key is absent. A first key that holds null or an
// unreadable value still wins.
const json_io::Json* first_present(const json_io::Json& record, const char* key, const char* fallback) {
    auto it = record.find(key);
    if (it != record.end()) return &*it;
    it = record.find(fallback);
    if (it != record.end()) return &*it;
    return nullptr;
}

}  // namespace

namespace detail {

// Removes at most one point, so a ring closed twice keeps one duplicate.
Contour closed_vertices(const Contour& path) {
    Contour out(path.begin(), path.end());
    if (out.size() >= 2 &&
        std::hypot(out.front().x - out.back().x, out.front().y - out.back().y) <= CLOSE_TOLERANCE) {
        out.pop_back();
    }
    return out;
}

}  // namespace detail

json_io::Json SectionIsland::to_dict() const {
    json_io::Json out = json_io::Json::object();
    out["center"] = json_io::Json::array({center.x, center.y});
    out["area_mm2"] = area_mm2;
    json_io::Json rings = json_io::Json::array();
    for (const Contour& ring : paths) {
        json_io::Json points = json_io::Json::array();
        for (const Point2& p : ring) points.push_back(json_io::Json::array({p.x, p.y}));
        rings.push_back(std::move(points));
    }
    out["paths"] = std::move(rings);
    out["source_indices"] = source_indices;
    out["id"] = id;
    return out;
}

double polygon_area(const Contour& path) { return area_of_vertices(detail::closed_vertices(path)); }

Point2 polygon_center(const Contour& path) { return center_of_vertices(detail::closed_vertices(path)); }

bool point_in_polygon(Point2 point, const Contour& path) {
    return inside_vertices(point, detail::closed_vertices(path));
}

std::vector<SectionIsland> identify_section_islands(const std::vector<Contour>& paths) {
    struct Ring {
        Contour vertices;
        double area;
        Point2 center;
        // Position in the caller's list, kept because skipped rings and the sort below change the
        // positions here.
        int source_index;
        double min_x, max_x, min_y, max_y;
        // Cheap reject before the point test. The y tests are exact (no edge can cross the
        // ray); the x side keeps a margin for the rounding of the crossing abscissa.
        bool may_contain(Point2 p) const {
            return p.y >= min_y && p.y < max_y && p.x <= max_x + 1e-9 * (1.0 + std::abs(max_x));
        }
    };
    std::vector<Ring> rings;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        Contour vertices = detail::closed_vertices(paths[i]);
        const double area = area_of_vertices(vertices);
        // Written as !(area > limit) so that a NaN area is dropped too; isfinite then removes an
        // infinite one.
        if (vertices.size() < 3 || !(area > MIN_RING_AREA) || !std::isfinite(area)) continue;
        const Point2 center = center_of_vertices(vertices);
        // Overflowing coordinates give no usable centre to order or contain by.
        if (!std::isfinite(center.x) || !std::isfinite(center.y)) continue;
        Ring ring{std::move(vertices), area, center, static_cast<int>(i), 0.0, 0.0, 0.0, 0.0};
        const auto [xmin, xmax] = std::minmax_element(ring.vertices.begin(), ring.vertices.end(),
                                                      [](Point2 a, Point2 b) { return a.x < b.x; });
        const auto [ymin, ymax] = std::minmax_element(ring.vertices.begin(), ring.vertices.end(),
                                                      [](Point2 a, Point2 b) { return a.y < b.y; });
        ring.min_x = xmin->x;
        ring.max_x = xmax->x;
        ring.min_y = ymin->y;
        ring.max_y = ymax->y;
        rings.push_back(std::move(ring));
    }
    // Largest first, so every possible container of a ring precedes it; equal areas keep their
    // input order.
    std::stable_sort(rings.begin(), rings.end(), [](const Ring& a, const Ring& b) { return a.area > b.area; });

    std::vector<SectionIsland> islands;
    for (std::size_t i = 0; i < rings.size(); ++i) {
        // Only rings placed before this one can be strictly larger.
        int depth = 0;
        for (std::size_t j = 0; j < i; ++j) {
            const Ring& outer = rings[j];
            // The strict comparison means rings of equal area never count as holding each other,
            // so two copies of an outline do not turn one another into openings.
            if (outer.area > rings[i].area && outer.may_contain(rings[i].center) &&
                inside_vertices(rings[i].center, outer.vertices)) {
                ++depth;
            }
        }
        // Nesting alternates between material and opening: an outer wall has depth 0 and is kept,
        // a hole in it has depth 1 and is skipped, and a separate piece standing inside that hole
        // has depth 2 and is kept.
        if (depth % 2 == 1) continue;
        SectionIsland island;
        // Rounding happens only on the reported values; the nesting test above uses the unrounded
        // centres.
        island.center = {pynum::round_to(rings[i].center.x, 4), pynum::round_to(rings[i].center.y, 4)};
        island.area_mm2 = pynum::round_to(rings[i].area, 3);
        Contour ring = rings[i].vertices;
        // Repeats the first point, because closed_vertices removed the closing one and reported
        // rings are closed.
        ring.push_back(ring.front());
        island.paths.push_back(std::move(ring));
        island.source_indices.push_back(rings[i].source_index);
        islands.push_back(std::move(island));
    }
    // Sorts by the rounded centres. Islands whose rounded centres coincide stay in order of
    // falling area.
    std::stable_sort(islands.begin(), islands.end(), [](const SectionIsland& a, const SectionIsland& b) {
        return a.center < b.center;
    });
    // Numbers are given only after the final sort, so an id is a position and can change when the
    // section's rings change.
    for (std::size_t i = 0; i < islands.size(); ++i) islands[i].id = static_cast<int>(i) + 1;
    return islands;
}

// Lets nan and infinity through; read_anchor and normalise_island_levels do their own finiteness
// checks.
std::optional<double> read_number(const json_io::Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return pynum::try_parse_float(value.get_ref<const std::string&>());
    return std::nullopt;
}

std::optional<Point2> read_anchor(const json_io::Json& entry) {
    const json_io::Json* value = &entry;
    if (entry.is_object()) {
        auto it = entry.find("center");
        if (it == entry.end()) return std::nullopt;
        value = &*it;
    }
    // Elements after the second are ignored, so [1, 2, 9] reads as (1, 2).
    if (!value->is_array() || value->size() < 2) return std::nullopt;
    const auto x = read_number((*value)[0]);
    const auto y = read_number((*value)[1]);
    if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y)) return std::nullopt;
    return Point2{*x, *y};
}

std::vector<Point2> normalise_island_order(const json_io::Json& raw_order) {
    std::vector<Point2> anchors;
    if (!readable_list(raw_order)) return anchors;
    for (const auto& entry : raw_order) {
        if (auto anchor = read_anchor(entry)) anchors.push_back(*anchor);
    }
    return anchors;
}

std::vector<IslandLevel> normalise_island_levels(const json_io::Json& raw_levels) {
    if (!readable_list(raw_levels)) return {};
    // The map keeps heights unique and sorted, which gives the ascending levels returned at the
    // end.
    std::map<double, std::vector<Point2>> by_height;
    for (const auto& entry : raw_levels) {
        if (!entry.is_object()) continue;
        // A record without a height applies from 0, whereas a height that is present but
        // unreadable drops the whole record.
        double height = 0.0;
        if (const json_io::Json* value = first_present(entry, "height_mm", "height")) {
            const auto read = read_number(*value);
            if (!read) continue;
            height = *read;
        }
        height = pynum::nonneg(height);
        // Must precede the map insertion: a NaN key would break the ordering std::map relies on.
        if (!std::isfinite(height)) continue;
        std::vector<Point2> anchors;
        // A level without an order is still recorded, with no anchors. A number in place of the
        // order raises TypeError, which ends the reading of all levels.
        if (const json_io::Json* value = first_present(entry, "order", "components")) {
            anchors = normalise_island_order(*value);
        }
        // A later record replaces an earlier one of the same rounded height: 1.0000001 and
        // 1.0000002 both become 1.0, and the second one's anchors remain.
        by_height[pynum::round_to(height, 6)] = std::move(anchors);
    }
    std::vector<IslandLevel> levels;
    levels.reserve(by_height.size());
    for (auto& [height, anchors] : by_height) levels.push_back(IslandLevel{height, std::move(anchors)});
    return levels;
}

int path_island_index(const Contour& path, const std::vector<Point2>& ordered_centers) {
    if (ordered_centers.empty()) return 0;
    const Point2 c = polygon_center(path);
    int best = 0;
    double best_distance = 0.0;
    for (std::size_t i = 0; i < ordered_centers.size(); ++i) {
        const double dx = c.x - ordered_centers[i].x;
        const double dy = c.y - ordered_centers[i].y;
        // The squared distance ranks anchors the same way as the distance itself, so no root is
        // needed.
        const double d = dx * dx + dy * dy;
        // The strict comparison keeps the lowest index on a tie: a centre at (1, 0) with anchors
        // (0, 0) and (2, 0) gives index 0.
        if (i == 0 || d < best_distance) {
            best = static_cast<int>(i);
            best_distance = d;
        }
    }
    return best;
}

}  // namespace murvane::island_sequence
