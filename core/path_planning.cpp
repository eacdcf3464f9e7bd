/*
 * Turns the raw point lists of a layer into paths ready to run, with start vertex, direction and
 * order chosen. Input first goes through a cleaning step that drops bad and near-duplicate points,
 * and the closed test and the seam choice work on its result. Two planners build on this: one
 * orders by a named mode with a seam mode, the other puts closed paths first, keeps seams apart
 * and fills a report. Both carry a cursor from the end of one path to the choice for the next, so
 * paths must be handled in output order. Values attached to source points can afterwards be
 * carried over to the planned points by coordinate.
 */
#include "core/path_planning.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <unordered_map>

#include "core/contours.h"
#include "core/errors.h"
#include "core/job_keys.h"
#include "core/pynum.h"

namespace murvane::path_planning {

namespace {

// Absorbs rounding in the spacing test: with a spacing of 5, a seam 4.9999999995 away still
// passes. A spacing no larger than this switches seam separation off.
constexpr double SEAM_SLACK = 1e-9;

// NaN sorts last so that a sort key stays a strict weak order.
double sort_key(double v) { return std::isnan(v) ? std::numeric_limits<double>::infinity() : v; }

// The distance is taken from the last kept point, not the last input point, so a run of tiny steps
// is thinned instead of lost. With tolerance 0.1 and x = 0, 0.06, 0.12, the second point is
// dropped and the third is kept.
void append_cleaned(Contour& out, Point2 p, double tolerance) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
    if (!out.empty() && detail::dist(out.back(), p) <= tolerance) return;
    out.push_back(p);
}

// Makes the closing point an exact copy of the start, so later steps see no tiny gap at the seam.
// A path A, B, A is snapped too, although it is too short to count as closed.
void snap_end_to_start(Contour& out, double tolerance) {
    if (out.size() >= 3 && detail::dist(out.front(), out.back()) <= tolerance) out.back() = out.front();
}

// Four points is the smallest closed path, a triangle with its start repeated. A there-and-back
// line of three points therefore stays open.
bool cleaned_is_closed(const Contour& cleaned, double tolerance) {
    return cleaned.size() >= 4 && detail::dist(cleaned.front(), cleaned.back()) <= tolerance;
}

// Text goes through the float parser. Null, arrays and objects give no value, and the caller then
// skips the whole point instead of putting a zero in its place.
std::optional<double> lenient_coordinate(const json_io::Json& value) {
    if (value.is_number() || value.is_boolean()) return value.get<double>();
    if (value.is_string()) return pynum::try_parse_float(value.get_ref<const std::string&>());
    return std::nullopt;
}

// Lowest index among equal distances; 0 for no vertices.
int nearest_index_of(const Contour& vertices, Point2 point) {
    int best = 0;
    double best_distance = std::numeric_limits<double>::infinity();
    // The first vertex is taken whatever its distance, so the index is valid even when no distance
    // is finite. The strict comparison after that is what keeps the lowest index on a tie.
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        const double d = detail::dist(vertices[i], point);
        if (i == 0 || d < best_distance) {
            best = static_cast<int>(i);
            best_distance = d;
        }
    }
    return best;
}

// The length of a path that is clean already (detail::path_length cleans it first).
double cleaned_length(const Contour& points) {
    if (points.size() < 2) return 0.0;
    // Compensated summation keeps the rounding error small over many short segments. No closing
    // edge is added: a closed path already repeats its start, so its last edge is counted.
    pynum::NeumaierSum sum;
    for (std::size_t i = 1; i < points.size(); ++i) sum.add(detail::dist(points[i - 1], points[i]));
    return sum.value();
}

// The callers pass a generator seeded with 1 as the fallback, so without a generator of its own a
// call gives the same result each time. The fallback must outlive the returned reference.
Rng& generator_or(Rng* rng, Rng& fresh) { return rng != nullptr ? *rng : fresh; }

// Seams placed so far in one planning call, bucketed by cells at least as wide as the spacing,
// so only the 3 x 3 neighbouring cells can hold a seam closer than the spacing.
class SeamNeighbourhood {
public:
    explicit SeamNeighbourhood(double spacing) : spacing_(spacing), cell_(spacing * 1.5) {}

    void add(Point2 seam) {
        all_.push_back(seam);
        // Each seam goes into the full list and into exactly one of the grid and the far list. The
        // visit relies on this to meet a seam once at most.
        if (auto key = cell_of(seam)) {
            cells_[*key].push_back(seam);
        } else {
            far_.push_back(seam);
        }
    }

    bool empty() const { return all_.empty(); }

    // True when every seam keeps the spacing from `v` (a seam exactly at the spacing keeps it).
    bool allowed(Point2 v) const {
        bool ok = true;
        visit_near(v, [&](Point2 s) {
            if (detail::dist(v, s) + SEAM_SLACK < spacing_) ok = false;
        });
        return ok;
    }

    // Smallest distance from `v` to a seam; exact whenever some seam lies within the spacing.
    double min_distance(Point2 v) const {
        // Stays infinite when the visited cells and the far list hold no seam. The fallback in
        // seam_among asks for it after every vertex failed the spacing test, so a seam is near
        // each of them and the value is exact.
        double best = std::numeric_limits<double>::infinity();
        visit_near(v, [&](Point2 s) { best = pynum::py_min(best, detail::dist(v, s)); });
        return best;
    }

private:
    struct Key {
        std::int64_t cx;
        std::int64_t cy;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept {
            // A plain xor of the two hashes would give (1, 2) and (2, 1) the same value and every
            // cell with cx equal to cy the value 0. Scaling one side first breaks that symmetry.
            return std::hash<std::int64_t>()(k.cx) * 1000003u ^ std::hash<std::int64_t>()(k.cy);
        }
    };

    // Far from the origin relative to the spacing the cell of a point is not reliable; such
    // points are compared with every seam.
    std::optional<Key> cell_of(Point2 p) const {
        const double limit = spacing_ * 1e14;
        // Written as a negated test so that NaN coordinates also count as having no cell. A
        // spacing of 0 makes the limit 0, so every point returns here and the division by a zero
        // cell width below is not reached. The limit also keeps the cell numbers within about
        // 6.7e13, well inside 64 bits.
        if (!(std::abs(p.x) < limit && std::abs(p.y) < limit)) return std::nullopt;
        // With a spacing of 4 the cells are 6 wide: x = 7 lies in cell 1 and x = -1 in cell -1.
        // Two points less than 4 apart can differ by one cell at most on each axis.
        return Key{static_cast<std::int64_t>(std::floor(p.x / cell_)),
                   static_cast<std::int64_t>(std::floor(p.y / cell_))};
    }

    template <class F>
    void visit_near(Point2 v, F&& f) const {
        auto key = cell_of(v);
        if (!key) {
            for (const Point2& s : all_) f(s);
            return;
        }
        for (std::int64_t dx = -1; dx <= 1; ++dx) {
            for (std::int64_t dy = -1; dy <= 1; ++dy) {
                auto it = cells_.find(Key{key->cx + dx, key->cy + dy});
                if (it == cells_.end()) continue;
                for (const Point2& s : it->second) f(s);
            }
        }
        // These seams are in no cell, so a lookup by cell cannot find them and each one has to be
        // compared here.
        for (const Point2& s : far_) f(s);
    }

    double spacing_;
    double cell_;
    std::vector<Point2> all_;
    std::vector<Point2> far_;
    std::unordered_map<Key, std::vector<Point2>, KeyHash> cells_;
};

// The seam among the open vertices of a closed path.
std::pair<int, bool> seam_among(const Contour& vertices, std::optional<Point2> current_point,
                                const SeamNeighbourhood* seams, double spacing) {
    if (vertices.empty()) return {0, false};
    // Without a current point the path's own first vertex is the target, so the path keeps its
    // start unless the spacing forbids it.
    const Point2 target = current_point.value_or(vertices.front());

    const int nearest = nearest_index_of(vertices, target);
    if (spacing <= SEAM_SLACK || seams == nullptr || seams->empty()) return {nearest, false};

    // Looks for the vertex nearest to the target among those that keep the spacing; -1 means none
    // so far. If the vertices lie 1, 2 and 4 from the target and a seam blocks the first, the
    // result is index 1 with the flag set.
    int chosen = -1;
    double chosen_distance = 0.0;
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        if (!seams->allowed(vertices[i])) continue;
        const double d = detail::dist(vertices[i], target);
        if (chosen < 0 || d < chosen_distance) {
            chosen = static_cast<int>(i);
            chosen_distance = d;
        }
    }
    if (chosen < 0) {
        // No vertex keeps the spacing, so the one whose closest seam is farthest away is the best
        // compromise. Closest-seam distances of 1, 3 and 2 give index 1.
        double farthest = 0.0;
        for (std::size_t i = 0; i < vertices.size(); ++i) {
            const double d = seams->min_distance(vertices[i]);
            if (chosen < 0 || d > farthest) {
                chosen = static_cast<int>(i);
                farthest = d;
            }
        }
    }
    // The flag tells whether the spacing moved the seam off the nearest vertex, not whether the
    // spacing was achieved.
    return {chosen, chosen != nearest};
}

std::pair<int, bool> seam_with_spacing(const Contour& path, std::optional<Point2> current_point,
                                       const SeamNeighbourhood* seams, double spacing) {
    return seam_among(detail::open_vertices(path), current_point, seams, spacing);
}

// rotate_contour_to_index from the contour's open vertices.
Contour rotate_vertices(const Contour& vertices, std::int64_t index) {
    if (vertices.empty()) return {};
    const auto n = static_cast<std::int64_t>(vertices.size());
    // Any index is accepted and wraps around: with vertices A, B, C, D an index of -1 becomes 3,
    // and the result is D, A, B, C, D with the start repeated to close it.
    const auto start = static_cast<std::size_t>(pynum::floor_mod(index, n));
    Contour out;
    out.reserve(vertices.size() + 1);
    out.insert(out.end(), vertices.begin() + static_cast<std::ptrdiff_t>(start), vertices.end());
    out.insert(out.end(), vertices.begin(), vertices.begin() + static_cast<std::ptrdiff_t>(start));
    out.push_back(out.front());
    return out;
}

std::string normalise_direction_mode(const std::string& mode) {
    namespace direction = job_keys::direction;
    // Case and surrounding blanks do not matter. An unknown word quietly becomes the optimized
    // mode, whereas unknown order and seam modes raise an error.
    std::string word = pynum::lower_ascii(pynum::strip(mode));
    if (word == direction::OPTIMIZED || word == direction::UNIFIED || word == direction::ALTERNATING) return word;
    return direction::OPTIMIZED;
}

struct PointKey {
    double x;
    double y;
    // Float equality: -0.0 matches 0.0, NaN matches nothing.
    friend bool operator==(const PointKey& a, const PointKey& b) { return a.x == b.x && a.y == b.y; }
};

struct PointKeyHash {
    // 0.0 and -0.0 compare equal but differ in their bits, so both are hashed as 0.0. Equal keys
    // with different hashes would make the lookup miss.
    static std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v == 0.0 ? 0.0 : v); }
    std::size_t operator()(const PointKey& k) const noexcept {
        return std::hash<std::uint64_t>()(bits(k.x) * 0x9E3779B97F4A7C15ull ^ bits(k.y));
    }
};

PointKey remap_key(Point2 p) { return {pynum::round_to(p.x, 9), pynum::round_to(p.y, 9)}; }

}  // namespace

namespace detail {

double dist(Point2 a, Point2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

Contour clean_path(const Contour& path, double tolerance) {
    Contour out;
    out.reserve(path.size());
    for (const Point2& p : path) append_cleaned(out, p, tolerance);
    snap_end_to_start(out, tolerance);
    return out;
}

Contour clean_path(const json_io::Json& path, double tolerance) {
    Contour out;
    if (!path.is_array()) return out;
    for (const auto& item : path) {
        // Malformed items are skipped one by one and the rest of the path survives. Elements after
        // the first two are ignored.
        if (!item.is_array() || item.size() < 2) continue;
        const auto x = lenient_coordinate(item[0]);
        const auto y = lenient_coordinate(item[1]);
        if (!x || !y) continue;
        append_cleaned(out, Point2{*x, *y}, tolerance);
    }
    snap_end_to_start(out, tolerance);
    return out;
}

Contour open_vertices(const Contour& contour) {
    Contour cleaned = clean_path(contour);
    // Drops the repeated start so that every vertex counts once when seams are compared or the
    // list is rotated. Callers that need a closed path append the start again.
    if (cleaned_is_closed(cleaned, PATH_TOLERANCE)) cleaned.pop_back();
    return cleaned;
}

std::pair<Contour, bool> orient_open_vertices(Contour vertices, const Contour& path, bool counter_clockwise) {
    // Fewer than three vertices enclose no area and have no orientation, so the given path comes
    // back untouched. Otherwise the result is closed again.
    if (vertices.size() < 3) return {path, false};
    // A zero area counts as clockwise. Asked for clockwise, the counter-clockwise square (0,0),
    // (1,0), (1,1), (0,1) comes back as (0,1), (1,1), (1,0), (0,0), (0,1) with the flag true, so a
    // reversal also changes the first vertex.
    const bool is_ccw = contours::signed_area(vertices) > 0.0;
    if (is_ccw == counter_clockwise) {
        vertices.push_back(vertices.front());
        return {std::move(vertices), false};
    }
    std::reverse(vertices.begin(), vertices.end());
    vertices.push_back(vertices.front());
    return {std::move(vertices), true};
}

std::pair<Contour, bool> orient_closed_path(const Contour& path, bool counter_clockwise) {
    return orient_open_vertices(open_vertices(path), path, counter_clockwise);
}

Contour prepare_open_path(const Contour& path, const std::string& seam_mode,
                          std::optional<Point2> current_point, std::optional<Point2> fixed_point,
                          Rng* rng) {
    Contour points = clean_path(path);
    if (points.size() < 2) return {};
    std::optional<Point2> target;
    if (seam_mode == "nearest") {
        target = current_point;
    } else if (seam_mode == "fixed") {
        target = fixed_point.value_or(Point2{0.0, 0.0});
    } else if (seam_mode == "random") {
        Rng fresh(1);
        if (random_unit(generator_or(rng, fresh)) < 0.5) std::reverse(points.begin(), points.end());
        return points;
    }
    // An open path can start only at one of its ends, so choosing the start means choosing the
    // direction. A tie keeps the given direction, as does a mode without a target.
    if (target && dist(points.back(), *target) < dist(points.front(), *target)) {
        std::reverse(points.begin(), points.end());
    }
    return points;
}

double path_length(const Contour& path) { return cleaned_length(clean_path(path)); }

double path_order_key_largest(const Contour& path) {
    const Contour points = clean_path(path);
    // Open paths get 0, so the "largest" order places them after every closed path that has an
    // area.
    if (!cleaned_is_closed(points, PATH_TOLERANCE)) return 0.0;
    return std::abs(contours::signed_area(points));
}

double nearest_distance(const Contour& path, Point2 point) {
    const Contour points = clean_path(path);
    if (points.empty()) return std::numeric_limits<double>::infinity();
    if (cleaned_is_closed(points, PATH_TOLERANCE)) {
        double best = std::numeric_limits<double>::infinity();
        // The closing copy is left out because it would only repeat the first vertex. Distances
        // are to vertices, not to the edges between them.
        for (std::size_t i = 0; i + 1 < points.size(); ++i) best = pynum::py_min(best, dist(point, points[i]));
        return best;
    }
    return pynum::py_min(dist(point, points.front()), dist(point, points.back()));
}

std::pair<int, bool> seam_index_with_spacing(const Contour& path,
                                             std::optional<Point2> current_point,
                                             const std::vector<Point2>& previous_seams,
                                             double minimum_spacing_mm) {
    const double spacing = pynum::nonneg(minimum_spacing_mm);
    // With nothing to keep away from, the null neighbourhood makes the choice fall to the plain
    // nearest vertex.
    if (spacing <= SEAM_SLACK || previous_seams.empty()) {
        return seam_with_spacing(path, current_point, nullptr, spacing);
    }
    SeamNeighbourhood seams(spacing);
    for (const Point2& s : previous_seams) seams.add(s);
    return seam_with_spacing(path, current_point, &seams, spacing);
}

// randrange(n) by rejection on the fewest bits that hold n - 1, so every index is equally likely.
std::int64_t randrange(Rng& rng, std::int64_t n) {
    if (n <= 0) throw errors::ValueError("empty range for randrange()");
    const auto limit = static_cast<std::uint64_t>(n);
    // The width is that of n itself: n = 4 draws 3 bits, giving 0 to 7, and 4 to 7 are drawn
    // again. At least half of the values are accepted, so about two rounds suffice on average. A
    // different width would change the sequence a seed produces.
    const int bits = std::bit_width(limit);
    while (true) {
        std::uint64_t r = 0;
        int remaining = bits;
        for (int shift = 0; remaining > 0; shift += 32, remaining -= 32) {
            std::uint64_t word = static_cast<std::uint32_t>(rng());
            // The low word comes first, and a partly needed word gives its top bits. For 40 bits
            // the first draw fills bits 0 to 31 and the top 8 bits of the second fill bits 32 to
            // 39.
            if (remaining < 32) word >>= (32 - remaining);
            r |= word << shift;
        }
        if (r < limit) return static_cast<std::int64_t>(r);
    }
}

// 53 random bits in [0, 1).
double random_unit(Rng& rng) {
    const double a = static_cast<double>(static_cast<std::uint32_t>(rng()) >> 5);
    const double b = static_cast<double>(static_cast<std::uint32_t>(rng()) >> 6);
    // Joins 27 high bits and 26 low bits into one integer below 2^53 and divides by 2^53. A double
    // holds every such integer exactly, so the result cannot round up to 1. Two draws are used per
    // call, and their order matters for repeatable results.
    return (a * 67108864.0 + b) * (1.0 / 9007199254740992.0);
}

}  // namespace detail

bool is_closed_path(const Contour& path, double tolerance) {
    return cleaned_is_closed(detail::clean_path(path, tolerance), tolerance);
}

Contour rotate_contour_to_index(const Contour& contour, std::int64_t index) {
    return rotate_vertices(detail::open_vertices(contour), index);
}

int nearest_vertex_index(const Contour& contour, Point2 point) {
    return nearest_index_of(detail::open_vertices(contour), point);
}

int random_start_index(const Contour& contour, Rng* rng) {
    const Contour vertices = detail::open_vertices(contour);
    if (vertices.empty()) return 0;
    Rng fresh(1);
    return static_cast<int>(
        detail::randrange(generator_or(rng, fresh), static_cast<std::int64_t>(vertices.size())));
}

Contour apply_seam(const Contour& contour, const std::string& seam_mode,
                   std::optional<Point2> current_point, std::optional<Point2> fixed_point, Rng* rng) {
    const Contour vertices = detail::open_vertices(contour);
    // Comes before the mode is looked at, so an empty contour gives an empty result even for an
    // unknown mode.
    if (vertices.empty()) return {};
    if (seam_mode == "original") return rotate_contour_to_index(contour, 0);
    if (seam_mode == "nearest") {
        const Point2 target = current_point.value_or(vertices.front());
        return rotate_contour_to_index(contour, nearest_index_of(vertices, target));
    }
    if (seam_mode == "fixed") {
        const Point2 target = fixed_point.value_or(Point2{0.0, 0.0});
        return rotate_contour_to_index(contour, nearest_index_of(vertices, target));
    }
    if (seam_mode == "random") {
        Rng fresh(1);
        return rotate_contour_to_index(contour, random_start_index(contour, &generator_or(rng, fresh)));
    }
    throw errors::ValueError("Unknown seam mode: " + seam_mode);
}

std::vector<Contour> order_contours_for_layer(const std::vector<Contour>& contours,
                                              const std::string& order_mode,
                                              const std::string& seam_mode,
                                              std::optional<Point2> current_point,
                                              std::optional<Point2> fixed_point, Rng* rng) {
    std::vector<Contour> kept;
    kept.reserve(contours.size());
    for (const Contour& c : contours) {
        Contour cleaned = detail::clean_path(c);
        if (cleaned.size() >= 2) kept.push_back(std::move(cleaned));
    }
    if (kept.empty()) return {};

    std::vector<Contour> out;
    out.reserve(kept.size());

    // Greedy choice: each round takes the remaining path closest to where the last one ended. The
    // distances change with every move, so the order cannot be sorted once in advance. The seam
    // mode is not used here.
    if (order_mode == "nearest") {
        // Candidates per path once: every vertex of a closed path, the two ends of an open one.
        std::vector<Contour> candidates;
        candidates.reserve(kept.size());
        std::vector<bool> closed;
        for (const Contour& path : kept) {
            const Contour points = detail::clean_path(path);
            const bool is_closed = cleaned_is_closed(points, PATH_TOLERANCE);
            closed.push_back(is_closed);
            if (is_closed) {
                candidates.emplace_back(points.begin(), points.end() - 1);
            } else if (points.empty()) {
                candidates.emplace_back();
            } else {
                candidates.push_back(Contour{points.front(), points.back()});
            }
        }
        std::vector<std::size_t> remaining(kept.size());
        for (std::size_t i = 0; i < remaining.size(); ++i) remaining[i] = i;
        Point2 current = current_point.value_or(kept.front().front());
        while (!remaining.empty()) {
            std::size_t best_slot = 0;
            double best_distance = std::numeric_limits<double>::infinity();
            for (std::size_t slot = 0; slot < remaining.size(); ++slot) {
                double d = std::numeric_limits<double>::infinity();
                for (const Point2& p : candidates[remaining[slot]]) d = pynum::py_min(d, detail::dist(current, p));
                if (slot == 0 || d < best_distance) {
                    best_slot = slot;
                    best_distance = d;
                }
            }
            const std::size_t index = remaining[best_slot];
            // Erasing keeps the others in input order, so the strict comparison above gives a tie
            // to the path that came first in the input.
            remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(best_slot));
            Contour planned;
            if (closed[index]) {
                planned = detail::orient_closed_path(apply_seam(kept[index], "nearest", current), false).first;
            } else {
                planned = detail::prepare_open_path(kept[index], "nearest", current, fixed_point, rng);
            }
            if (!planned.empty()) current = planned.back();
            out.push_back(std::move(planned));
        }
        return out;
    }

    std::vector<std::size_t> order(kept.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (order_mode == "largest") {
        std::vector<std::pair<double, double>> keys;
        keys.reserve(kept.size());
        for (const Contour& path : kept) {
            // The second key decides between equal areas, above all among open paths, which all
            // have area 0: the longer one goes first.
            keys.emplace_back(sort_key(detail::path_order_key_largest(path)), sort_key(detail::path_length(path)));
        }
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return keys[a] > keys[b]; });
    } else if (order_mode == "shortest") {
        std::vector<double> keys;
        keys.reserve(kept.size());
        for (const Contour& path : kept) keys.push_back(sort_key(detail::path_length(path)));
        // Stable, so equally long paths keep their input order. Lengths 9, 2 and 5 give the order
        // 1, 2, 0.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    } else if (order_mode != "dxf") {
        throw errors::ValueError("Unknown order mode: " + order_mode);
    }

    std::optional<Point2> current = current_point;
    for (std::size_t index : order) {
        const Contour& path = kept[index];
        Contour planned;
        if (is_closed_path(path)) {
            planned = detail::orient_closed_path(apply_seam(path, seam_mode, current, fixed_point, rng), false).first;
        } else {
            planned = detail::prepare_open_path(path, seam_mode, current, fixed_point, rng);
        }
        // The next path's seam or direction is chosen from this end point, so planning cannot be
        // separated from the final order.
        if (!planned.empty()) current = planned.back();
        out.push_back(std::move(planned));
    }
    return out;
}

json_io::Json LayerPathPlanningReport::to_dict() const {
    json_io::Json out = json_io::Json::object();
    out["direction_mode"] = direction_mode;
    out["reordered_paths"] = reordered_paths;
    out["reversed_paths"] = reversed_paths;
    out["separated_seams"] = separated_seams;
    out["estimated_travel_mm"] = estimated_travel_mm;
    return out;
}

LayerPlan plan_paths_for_layer(const std::vector<Contour>& paths, const LayerPlanOptions& options) {
    LayerPlan plan;
    LayerPathPlanningReport& report = plan.report;
    report.direction_mode = normalise_direction_mode(options.direction_mode);

    struct Entry {
        // Position in the caller's list, counting paths that are dropped for being too short, so a
        // planned path can be traced back to its input.
        int source_index;
        Contour points;
        Contour recleaned;  // clean_path(points): what the closed test, the size and the orientation read
        bool closed;
        double size;
    };
    std::vector<Entry> entries;
    entries.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        Contour cleaned = detail::clean_path(paths[i]);
        if (cleaned.size() < 2) continue;
        // Snapping the end can bring it within tolerance of its neighbour, so a second pass may
        // still remove a point. With tolerance 0.1, a start at x = 0 and final points at 0.08 and
        // -0.05, the end snaps to 0, which is then only 0.08 from the point before it.
        Contour recleaned = detail::clean_path(cleaned);
        const bool closed = cleaned_is_closed(recleaned, PATH_TOLERANCE);
        // An area and a length are never compared with each other, because the sort separates
        // closed from open paths first.
        const double size = closed ? std::abs(contours::signed_area(recleaned)) : cleaned_length(recleaned);
        entries.push_back(Entry{static_cast<int>(i), std::move(cleaned), std::move(recleaned), closed, sort_key(size)});
    }
    // Closed before open, smaller first (inner walls before the walls around them).
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const Entry& ea = entries[a];
        const Entry& eb = entries[b];
        if (ea.closed != eb.closed) return ea.closed;
        if (ea.size != eb.size) return ea.size < eb.size;
        // The source index settles the remaining ties, so the result is fully determined although
        // std::sort is not stable.
        return ea.source_index < eb.source_index;
    });

    const double spacing = pynum::nonneg(options.minimum_seam_spacing_mm);
    SeamNeighbourhood seams(spacing);
    std::optional<Point2> cursor = options.current_point;
    plan.paths.reserve(entries.size());

    for (std::size_t order_index = 0; order_index < order.size(); ++order_index) {
        Entry& entry = entries[order[order_index]];
        Contour points;
        bool reversed = false;
        if (entry.closed) {
            Contour vertices = std::move(entry.recleaned);
            vertices.pop_back();  // closed: the open vertices
            // Orientation comes before the seam choice, since a reversal puts another vertex
            // first. A closed entry has at least three vertices here, so the fallback path is not
            // returned.
            auto [oriented, turned] = detail::orient_open_vertices(std::move(vertices), entry.points, false);
            reversed = turned;
            const Contour oriented_vertices = detail::open_vertices(oriented);
            const auto [seam, separated] = seam_among(oriented_vertices, cursor, &seams, spacing);
            points = rotate_vertices(oriented_vertices, seam);
            // After the rotation the first point is the seam. It is recorded at once so that the
            // next closed paths of this layer keep their distance from it.
            if (!points.empty()) seams.add(points.front());
            if (separated) ++report.separated_seams;
        } else {
            points = std::move(entry.points);
            if (report.direction_mode == "optimized") {
                reversed = cursor && detail::dist(*cursor, points.back()) < detail::dist(*cursor, points.front());
            } else if (report.direction_mode == "alternating") {
                // The position counts the closed paths before it as well. On layer 3 with two
                // closed paths, the first open path has position 2, and 5 modulo 2 is 1, so it is
                // reversed; on layer 4 it is not. The floored modulo keeps the alternation intact
                // for negative layer numbers.
                reversed = pynum::floor_mod(options.layer_index + static_cast<std::int64_t>(order_index), std::int64_t{2}) == 1;
            }
            if (reversed) std::reverse(points.begin(), points.end());
        }
        if (points.empty()) continue;
        // Adds the straight move from the last end to this start. Without a starting position the
        // first path adds nothing.
        if (cursor) report.estimated_travel_mm += detail::dist(*cursor, points.front());
        cursor = points.back();
        if (reversed) ++report.reversed_paths;
        plan.paths.push_back(PlannedLayerPath{entry.source_index, std::move(points)});
    }

    for (std::size_t i = 0; i < plan.paths.size() && i < entries.size(); ++i) {
        // The entries are still in input order, since only the index list was sorted. Sources 0,
        // 1, 2 planned as 2, 0, 1 count as three reordered paths, because every position holds a
        // different one.
        if (plan.paths[i].source_index != entries[i].source_index) ++report.reordered_paths;
    }
    return plan;
}

std::optional<std::vector<double>> remap_path_values(
    const Contour& source_path, const std::optional<std::vector<double>>& source_values,
    const Contour& planned_path) {
    if (!source_values) return std::nullopt;
    const std::vector<double>& values = *source_values;
    // Without one value per source point there is no pairing to follow, so the values are returned
    // as they came.
    if (values.size() != source_path.size()) return values;

    std::unordered_map<PointKey, double, PointKeyHash> lookup;
    lookup.reserve(source_path.size());
    // A later point with the same key overwrites an earlier one, so on a closed path the closing
    // copy's value wins. Source A, B, C, A with values 1, 2, 3, 4 and the plan C, B, A, C gives 3,
    // 2, 4, 3.
    for (std::size_t i = 0; i < source_path.size(); ++i) lookup[remap_key(source_path[i])] = values[i];
    const double fallback = values.empty() ? 0.0 : values.front();

    std::vector<double> out;
    out.reserve(planned_path.size());
    for (const Point2& p : planned_path) {
        auto it = lookup.find(remap_key(p));
        // A planned point that matches no source point gets the first value, so the result has one
        // value per planned point.
        out.push_back(it != lookup.end() ? it->second : fallback);
    }
    return out;
}

}  // namespace murvane::path_planning
