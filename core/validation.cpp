/*
 * Checks contours and toolpaths before output and gathers the findings in a ValidationReport,
 * whose ok() turns false on an ERROR but not on a WARNING. The capped validators reject a negative
 * cap, feed a CappedCode per warning type while they walk the data, and write its summary after
 * the walk. Errors are added directly and are not capped. The checks that need GEOS run only when
 * it is available, so without it a report can lack self-intersection and area findings.
 */
#include "core/validation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <tuple>

#include "core/contours.h"
#include "core/errors.h"
#include "core/geometry_backend.h"
#include "core/geos_wrap.h"
#include "core/pynum.h"

namespace murvane::validation {
namespace {

// Upper limit used when the profile gives none; it is a finite number, so it can be compared and
// printed like a real limit.
constexpr double NO_LIMIT = 1e12;
constexpr double RAD_TO_DEG = 180.0 / std::numbers::pi;

std::string f1(double x) { return pynum::format(x, ".1f"); }
std::string f2(double x) { return pynum::format(x, ".2f"); }
std::string g(double x) { return pynum::format(x, "g"); }
std::string n_str(std::size_t n) { return pynum::str(static_cast<std::int64_t>(n)); }

// One counter per capped code: every finding counts, only the first `cap` become issues, the
// rest are reported by one summary after the main loop.
class CappedCode {
public:
    CappedCode(std::string code, std::string summary_code, std::string summary_prefix)
        : code_(std::move(code)), summary_code_(std::move(summary_code)), prefix_(std::move(summary_prefix)) {}

    // The message is built only for findings within the cap, so a contour with thousands of flaws
    // costs little formatting. With cap 2 and five findings, two become issues and the summary
    // reports 3; with cap 0 only the summary appears.
    template <class MakeMessage>
    void found(ValidationReport& report, int cap, MakeMessage&& make_message) {
        ++count_;
        if (count_ <= cap) report.add("WARNING", code_, make_message());
    }
    // Must run once, after the last found(), because it reads the final count.
    void summarise(ValidationReport& report, int cap) const {
        if (count_ > cap) report.add("WARNING", summary_code_, prefix_ + pynum::str(count_ - cap) + ".");
    }

private:
    std::string code_;
    std::string summary_code_;
    std::string prefix_;
    std::int64_t count_ = 0;
};

// With cap -1, summarise would report one leftover finding although nothing was found, since 0 >
// -1.
void check_cap(int cap) {
    if (cap < 0) throw errors::ValueError("max_issues_per_type must be non-negative, got " + pynum::str(cap));
}

// Booleans count as 1 or 0 and strings are parsed as numbers; null, arrays and objects throw
// ValueError with the key in the text.
double profile_number(const json_io::Json& value, const std::string& key) {
    if (value.is_number()) return value.get<double>();
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_string()) return pynum::parse_float(value.get<std::string>());
    throw errors::ValueError("Machine profile value '" + key + "' is not a number: " + json_io::dumps_line(value));
}

// The key wins over fallback_key, and the constant is used only when neither is present. A key
// that is present but null is not treated as missing: profile_number throws for it.
double profile_limit(const json_io::Json* profile, const char* key, const char* fallback_key, double fallback) {
    if (profile == nullptr) return fallback;
    if (const auto it = profile->find(key); it != profile->end()) return profile_number(*it, key);
    if (fallback_key != nullptr) {
        if (const auto it = profile->find(fallback_key); it != profile->end()) return profile_number(*it, fallback_key);
    }
    return fallback;
}

constexpr const char* SELF_INTERSECTION_TEXT = ": найдено самопересечение исходной геометрии.";

std::string contour_prefix(std::size_t i) { return "Контур #" + n_str(i + 1); }

// A closed contour's vertices without the closing point; empty for an open or short contour.
std::vector<Point2> closed_ring(const Contour& pts) {
    // The smallest closed contour is a triangle: three corners plus the repeated first point.
    if (pts.size() < 4 || !detail::same_point(pts.front(), pts.back())) return {};
    return std::vector<Point2>(pts.begin(), pts.end() - 1);
}

// The same ring from any start point, in either direction.
bool same_ring(const std::vector<Point2>& a, const std::vector<Point2>& b) {
    // Rings match vertex by vertex, so the same outline with one extra point on a side is not the
    // same ring.
    const std::size_t n = a.size();
    if (n == 0 || b.size() != n) return false;
    // A ring may pass through one spot twice, so a failed match at this k does not end the search;
    // a later k can still fit.
    for (std::size_t k = 0; k < n; ++k) {
        if (!detail::same_point(a[0], b[k])) continue;
        bool forward = true;
        bool backward = true;
        for (std::size_t i = 1; i < n && (forward || backward); ++i) {
            forward = forward && detail::same_point(a[i], b[(k + i) % n]);
            // Adding n before subtracting keeps the unsigned index from wrapping: for n = 4, k =
            // 1, i = 3 it is (1 + 4 - 3) % 4 = 2.
            backward = backward && detail::same_point(a[i], b[(k + n - i) % n]);
        }
        if (forward || backward) return true;
    }
    return false;
}

}  // namespace

namespace detail {

// The tolerance applies to each axis separately, and a NaN coordinate makes the points differ.
bool same_point(Point2 a, Point2 b, double eps) {
    return std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps;
}

// Angle at b between the directions to a and c: 180 on a straight run, near 0 where the path
// doubles back. It is empty when an arm is shorter than 1e-9, as such an arm has no usable
// direction.
std::optional<double> angle_deg(Point2 a, Point2 b, Point2 c) {
    const double ax = a.x - b.x;
    const double ay = a.y - b.y;
    const double cx = c.x - b.x;
    const double cy = c.y - b.y;
    const double la = std::hypot(ax, ay);
    const double lc = std::hypot(cx, cy);
    if (la < 1e-9 || lc < 1e-9) return std::nullopt;
    double cosine = (ax * cx + ay * cy) / (la * lc);
    // Rounding can push the cosine slightly past 1 or -1, where acos would return NaN.
    cosine = pynum::py_max(pynum::py_min(cosine, 1.0), -1.0);
    return std::acos(cosine) * RAD_TO_DEG;
}

}  // namespace detail

// Returns copies, so the list does not depend on the report's lifetime. An issue whose level is
// neither "ERROR" nor "WARNING" appears in neither list.
std::vector<ValidationIssue> ValidationReport::errors() const {
    std::vector<ValidationIssue> out;
    for (const auto& issue : issues) {
        if (issue.level == "ERROR") out.push_back(issue);
    }
    return out;
}

std::vector<ValidationIssue> ValidationReport::warnings() const {
    std::vector<ValidationIssue> out;
    for (const auto& issue : issues) {
        if (issue.level == "WARNING") out.push_back(issue);
    }
    return out;
}

bool ValidationReport::ok() const {
    for (const auto& issue : issues) {
        if (issue.level == "ERROR") return false;
    }
    return true;
}

void ValidationReport::add(std::string level, std::string code, std::string message) {
    issues.push_back({std::move(level), std::move(code), std::move(message)});
}

std::string ValidationReport::to_text() const {
    if (issues.empty()) return "Validation: OK — критичных замечаний нет.";
    std::string out = "Validation report:";
    for (const auto& issue : issues) {
        out += "\n[" + issue.level + "] " + issue.code + ": " + issue.message;
    }
    return out;
}

// Gives, for each contour, the index of the earliest filed contour it repeats, or nothing. Filing
// by cell limits the costly same_ring comparison to rings that lie close together.
std::vector<std::optional<std::size_t>> duplicate_contours(const Contours& contours) {
    std::vector<std::optional<std::size_t>> found(contours.size());
    // Rings are filed by point count and the cell of their lowest corner: a coinciding ring has
    // its corner within the tolerance, so in the same or a neighbouring cell.
    constexpr double CELL_MM = 1.0;
    constexpr double LARGEST_CELL = 1e15;
    std::map<std::tuple<std::size_t, std::int64_t, std::int64_t>, std::vector<std::size_t>> filed;
    std::vector<std::vector<Point2>> rings(contours.size());
    for (std::size_t i = 0; i < contours.size(); ++i) {
        rings[i] = closed_ring(contours[i]);
        const std::vector<Point2>& ring = rings[i];
        if (ring.empty()) continue;
        double x = ring[0].x;
        double y = ring[0].y;
        for (const Point2& p : ring) {
            x = std::min(x, p.x);
            y = std::min(y, p.y);
        }
        const double cx = std::floor(x / CELL_MM);
        const double cy = std::floor(y / CELL_MM);
        // Casting a double outside the int64 range is undefined, so such rings are neither looked
        // up nor filed. The negated test also catches a NaN corner, for which both comparisons are
        // false.
        if (!(std::fabs(cx) < LARGEST_CELL && std::fabs(cy) < LARGEST_CELL)) continue;
        const auto ix = static_cast<std::int64_t>(cx);
        const auto iy = static_cast<std::int64_t>(cy);
        // Corners at x = 2.9999999 and 3.0000001 fall in cells 2 and 3, so looking in the ring's
        // own cell alone would miss the match.
        for (std::int64_t dx = -1; dx <= 1; ++dx) {
            for (std::int64_t dy = -1; dy <= 1; ++dy) {
                const auto near = filed.find({ring.size(), ix + dx, iy + dy});
                if (near == filed.end()) continue;
                for (std::size_t j : near->second) {
                    // Cells are not visited in index order, so the lowest match is kept
                    // explicitly; j < *found[i] also spares a comparison that could not improve
                    // the result.
                    if ((!found[i] || j < *found[i]) && same_ring(rings[j], ring)) found[i] = j;
                }
            }
        }
        // Only a ring without a match is filed. If contours 0, 2 and 5 coincide, both 2 and 5
        // point to 0 and not to each other.
        if (!found[i]) filed[{ring.size(), ix, iy}].push_back(i);
    }
    return found;
}

// A contour with fewer than four points gets one error and no further checks; an open one gets its
// error and still goes through the rest.
ValidationReport validate_contours(const Contours& contours, const ContourValidationOptions& options) {
    const int cap = options.max_issues_per_type;
    check_cap(cap);
    ValidationReport report;
    CappedCode tiny("TINY_CONTOUR", "TINY_CONTOUR_MORE", "Ещё мелких контуров: ");
    CappedCode short_segment("SHORT_CONTOUR_SEGMENT", "SHORT_SEGMENT_MORE", "Ещё коротких сегментов: ");
    CappedCode sharp("SHARP_ANGLE", "SHARP_ANGLE_MORE", "Ещё острых углов: ");
    const bool geometry = geometry_backend::geos_available();

    for (std::size_t i = 0; i < contours.size(); ++i) {
        const Contour& pts = contours[i];
        const std::string prefix = contour_prefix(i);
        auto error = [&](const char* code, const std::string& text) { report.add("ERROR", code, prefix + text); };
        if (pts.size() < 4) {
            error("INVALID_CONTOUR", ": недостаточно точек для замкнутой области.");
            continue;
        }
        if (!detail::same_point(pts.front(), pts.back())) error("OPEN_CONTOUR", ": контур не замкнут.");

        if (geometry) {
            try {
                const auto ring = geos_wrap::make_ring(pts);
                if (!geos_wrap::is_simple(ring.get())) {
                    error("SELF_INTERSECTION", SELF_INTERSECTION_TEXT);
                }
                const auto polygon = geos_wrap::make_polygon(pts);
                // Emptiness and area are tested before validity, so a contour collapsed onto a
                // line is reported as having zero area, not as an invalid polygon.
                if (geos_wrap::is_empty(polygon.get()) || geos_wrap::area(polygon.get()) <= 1e-8) {
                    error("ZERO_AREA", ": площадь контура равна нулю.");
                } else if (!geos_wrap::is_valid(polygon.get())) {
                    error("INVALID_POLYGON", ": геометрия полигона некорректна.");
                }
            } catch (const std::exception& exc) {
                // A throw from the geometry calls becomes an issue of this contour; its perimeter
                // and segment checks still run, as do the remaining contours.
                error("GEOMETRY_ERROR", std::string(": ошибка анализа геометрии: ") + exc.what());
            }
        }

        // The analysis record's perimeter_mm is exactly this; the rest of the analysis (a
        // pairwise nesting count) is not needed here.
        const double perimeter = contours::perimeter(pts);
        if (perimeter < options.min_contour_perimeter_mm) {
            tiny.found(report, cap, [&] {
                return prefix + ": периметр " + f2(perimeter) + " мм меньше порога " +
                       g(options.min_contour_perimeter_mm) + " мм. Возможно, это мусор/вспомогательная геометрия.";
            });
        }

        // Every contour is walked as closed: an open one gets its closing gap measured too.
        std::size_t m = pts.size();
        // The repeated closing point is left out, as it would add a segment of zero length. A
        // closed square has 5 points and m = 4.
        if (detail::same_point(pts.back(), pts.front())) --m;
        for (std::size_t k = 0; k < m; ++k) {
            // Each vertex is judged with the segment that ends at it, so each segment is measured
            // once. In the square, vertex 0 takes the segment from point 3.
            const Point2 p0 = pts[k == 0 ? m - 1 : k - 1];
            const Point2 p1 = pts[k];
            const Point2 p2 = pts[(k + 1) % m];
            const double length = std::hypot(p1.x - p0.x, p1.y - p0.y);
            if (length < options.min_segment_mm) {
                short_segment.found(report, cap, [&] {
                    return prefix + ": участок около (" + f2(p1.x) + ", " + f2(p1.y) + ") длиной " + f2(length) +
                           " мм меньше " + g(options.min_segment_mm) + " мм.";
                });
            }
            const auto angle = detail::angle_deg(p0, p1, p2);
            if (angle && *angle < options.min_angle_deg) {
                sharp.found(report, cap, [&] {
                    return prefix + ": острый угол " + f1(*angle) + "° около (" + f2(p1.x) + ", " + f2(p1.y) +
                           "); порог " + g(options.min_angle_deg) + "°. На бетоне возможен наплыв/рывок.";
                });
            }
        }
    }
    // The counters span all contours, so the cap limits the whole report and not each contour.
    tiny.summarise(report, cap);
    short_segment.summarise(report, cap);
    sharp.summarise(report, cap);
    return report;
}

// Reports the later copies only, with both numbers counted from 1: if index 2 repeats index 0, the
// text names #3 and #1.
ValidationReport validate_duplicate_contours(const Contours& contours, int max_issues_per_type) {
    check_cap(max_issues_per_type);
    ValidationReport report;
    CappedCode duplicate("DUPLICATE_CONTOUR", "DUPLICATE_CONTOUR_MORE", "Ещё совпадающих контуров: ");
    const std::vector<std::optional<std::size_t>> duplicates = duplicate_contours(contours);
    for (std::size_t i = 0; i < duplicates.size(); ++i) {
        if (!duplicates[i]) continue;
        duplicate.found(report, max_issues_per_type, [&] {
            return contour_prefix(i) + ": совпадает с контуром #" + n_str(*duplicates[i] + 1) +
                   " и печатается один раз.";
        });
    }
    duplicate.summarise(report, max_issues_per_type);
    return report;
}

ValidationReport validate_self_intersections(const Contours& contours) {
    ValidationReport report;
    if (!geometry_backend::geos_available()) return report;
    for (std::size_t i = 0; i < contours.size(); ++i) {
        // A contour that cannot be made into a ring keeps this value and gives no finding here;
        // validate_contours is the one that reports such failures.
        bool simple = true;
        try {
            simple = geos_wrap::is_simple(geos_wrap::make_ring(contours[i]).get());
        } catch (const std::exception&) {
        }
        if (!simple) report.add("ERROR", "SELF_INTERSECTION", contour_prefix(i) + SELF_INTERSECTION_TEXT);
    }
    return report;
}

// An empty toolpath returns at once, because the bounds below start from the first move.
ValidationReport validate_toolpath(const Toolpath& toolpath, const ToolpathValidationOptions& options) {
    const int cap = options.max_issues_per_type;
    check_cap(cap);
    ValidationReport report;
    const auto& moves = toolpath.moves;
    if (moves.empty()) {
        report.add("ERROR", "EMPTY_TOOLPATH", "Траектория пустая. G-code создавать нельзя.");
        return report;
    }

    double xmin = moves.front().x, xmax = xmin;
    double ymin = moves.front().y, ymax = ymin;
    double zmin = moves.front().z, zmax = zmin;
    // Travel moves count towards the bounds as well as printing ones.
    for (const auto& mv : moves) {
        xmin = pynum::py_min(xmin, mv.x);
        xmax = pynum::py_max(xmax, mv.x);
        ymin = pynum::py_min(ymin, mv.y);
        ymax = pynum::py_max(ymax, mv.y);
        zmin = pynum::py_min(zmin, mv.z);
        zmax = pynum::py_max(zmax, mv.z);
    }

    const json_io::Json* profile = nullptr;
    // No profile and a JSON null mean the same: minimums of 0 and no upper limits. Any other value
    // that is not an object throws TypeError.
    if (options.machine_profile && !options.machine_profile->is_null()) {
        if (!options.machine_profile->is_object()) throw errors::TypeError("machine_profile must be a mapping");
        profile = &*options.machine_profile;
    }
    const double lim_xmin = profile_limit(profile, "x_min", nullptr, 0.0);
    const double lim_ymin = profile_limit(profile, "y_min", nullptr, 0.0);
    const double lim_zmin = profile_limit(profile, "z_min", nullptr, 0.0);
    // The bed size serves directly as the largest coordinate and is not added to the minimum:
    // x_min -50 with bed_size_x 3000 allows -50 to 3000.
    const double lim_xmax = profile_limit(profile, "x_max", "bed_size_x", NO_LIMIT);
    const double lim_ymax = profile_limit(profile, "y_max", "bed_size_y", NO_LIMIT);
    const double lim_zmax = profile_limit(profile, "z_max", "build_height", NO_LIMIT);

    // There is no tolerance: with the default minimum of 0, a move at x = -0.01 is already
    // outside. One error covers all axes.
    if (xmin < lim_xmin || xmax > lim_xmax || ymin < lim_ymin || ymax > lim_ymax || zmin < lim_zmin ||
        zmax > lim_zmax) {
        report.add("ERROR", "OUT_OF_BOUNDS",
                   "Траектория выходит за рабочую зону: X " + f1(xmin) + ".." + f1(xmax) + " при лимите " +
                       g(lim_xmin) + ".." + g(lim_xmax) + ", Y " + f1(ymin) + ".." + f1(ymax) + " при лимите " +
                       g(lim_ymin) + ".." + g(lim_ymax) + ", Z " + f1(zmin) + ".." + f1(zmax) + " при лимите " +
                       g(lim_zmin) + ".." + g(lim_zmax) + ".");
    }

    CappedCode short_print("SHORT_PRINT_MOVE", "SHORT_PRINT_MORE", "Ещё коротких печатных сегментов: ");
    CappedCode long_travel("LONG_TRAVEL", "LONG_TRAVEL_MORE", "Ещё длинных холостых перемещений: ");
    // The first move has no predecessor, so its length is not checked. Messages count moves from
    // 1, hence i + 1.
    for (std::size_t i = 1; i < moves.size(); ++i) {
        const auto& prev = moves[i - 1];
        const auto& mv = moves[i];
        // Length is measured in XY only, so a pure Z lift has length 0 and cannot be a long
        // travel.
        const double d = std::hypot(mv.x - prev.x, mv.y - prev.y);
        if (mv.printing && d < options.min_print_segment_mm) {
            short_print.found(report, cap, [&] {
                return "Печатный сегмент #" + n_str(i + 1) + ": " + f2(d) + " мм меньше " +
                       g(options.min_print_segment_mm) + " мм около X" + f2(mv.x) + " Y" + f2(mv.y) + ".";
            });
        } else if (!mv.printing && d > options.max_travel_mm) {
            long_travel.found(report, cap, [&] {
                return "Холостой ход #" + n_str(i + 1) + ": " + f1(d) + " мм больше " + g(options.max_travel_mm) +
                       " мм от X" + f1(prev.x) + " Y" + f1(prev.y) + " к X" + f1(mv.x) + " Y" + f1(mv.y) + ".";
            });
        }
    }
    short_print.summarise(report, cap);
    long_travel.summarise(report, cap);
    return report;
}

// Joins the issues in argument order and keeps repeats, so a finding made by two validators
// appears twice.
ValidationReport merge_reports(std::initializer_list<std::reference_wrapper<const ValidationReport>> reports) {
    ValidationReport out;
    for (const ValidationReport& r : reports) out.issues.insert(out.issues.end(), r.issues.begin(), r.issues.end());
    return out;
}

}  // namespace murvane::validation
