/*
 * Replays a G-code file as machine state (position, units, modes, pump) and collects what breaks
 * the workspace or printing rules into a report. Each line is parsed once: modal words change the
 * state used by later moves, while a motion word gives a target in mm that is tested against the
 * box and then becomes the new position. Arcs are first reduced to the few XY points that can be
 * extreme, so the same box test serves straight and curved moves. Print heights gathered on the
 * way become the sorted layer list, which the gap test needs and which is therefore built after
 * the last line. The report methods then count, filter and format the stored issues without
 * changing them.
 */
#include "core/gcode_validator.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>
#include <system_error>

#include "core/pynum.h"
#include "core/workspace_clip.h"

namespace murvane::gcode_validator {

namespace {

constexpr double TWO_PI = 2.0 * std::numbers::pi;
constexpr double PI = std::numbers::pi;

// The bound tolerance, equal on all six faces of the box.
constexpr double BOUND_TOL = 1e-6;

const char* const MARK_OK = "\u2713";
const char* const MARK_ERROR = "\u2717";
const char* const MARK_WARNING = "\u26A0";
const char* const ELLIPSIS = "\u2026";

std::string fixed2(double v) { return pynum::format_fixed(v, 2); }

// Remainder of a by 2*pi, never negative; a zero remainder is +0.
double positive_mod(double a) {
    // fmod keeps the sign of its first operand, so a negative angle needs one full turn added:
    // -pi/2 becomes 3*pi/2. The last step turns a -0 into +0.
    double r = std::fmod(a, TWO_PI);
    if (r < 0.0) r += TWO_PI;
    if (r == 0.0) r = 0.0;
    return r;
}

// The comparison is exact, so callers must list both spellings of a word, such as G1 and G01.
bool in_set(std::string_view word, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), word) != set.end();
}

struct Point3 {
    double x;
    double y;
    double z;
};

}  // namespace

// ---- report ----

std::vector<GCodeIssue> GCodeValidationReport::errors() const {
    std::vector<GCodeIssue> out;
    for (const auto& issue : issues)
        if (issue.level() == "ERROR") out.push_back(issue);
    return out;
}

std::vector<GCodeIssue> GCodeValidationReport::warnings() const {
    std::vector<GCodeIssue> out;
    for (const auto& issue : issues)
        if (issue.level() == "WARNING") out.push_back(issue);
    return out;
}

bool GCodeValidationReport::ok() const {
    // Only errors decide the result: a report with warnings alone passes, and so does one with no
    // issues.
    return std::none_of(issues.begin(), issues.end(), [](const GCodeIssue& i) { return i.level() == "ERROR"; });
}

// Issues stay in the order they are added, which is file order followed by the end-of-file checks.
// The summary relies on this order when it shows only the first ones.
void GCodeValidationReport::add(std::string level, std::string code, std::string message,
                                std::optional<std::int64_t> line) {
    issues.emplace_back(std::move(level), std::move(code), std::move(message), line);
}

// Builds the header from full counts, then lists at most max_items issues. extra_warnings only
// raises the warning total in the header, has no line of its own, and counts as 0 when negative.
std::vector<std::string> GCodeValidationReport::summary_lines(std::int64_t max_items,
                                                              std::int64_t extra_warnings) const {
    std::vector<std::string> lines;
    std::int64_t error_count = 0;
    std::int64_t warning_count = std::max<std::int64_t>(0, extra_warnings);
    for (const auto& issue : issues) {
        if (issue.level() == "ERROR") ++error_count;
        if (issue.level() == "WARNING") ++warning_count;
    }
    lines.push_back(std::string(error_count == 0 ? MARK_OK : MARK_ERROR) + " Проверка G-code: ошибок " +
                    pynum::str(error_count) + ", предупреждений " + pynum::str(warning_count));
    lines.push_back("Слои: " + pynum::str(static_cast<std::int64_t>(layer_z.size())) +
                    "; печатных движений: " + pynum::str(print_move_count) + "; холостых: " +
                    pynum::str(travel_move_count));
    // min_x stands for all six bounds, because they are set together on the first checked move.
    // Without any move the bounds line is left out.
    if (min_x) {
        std::string height;
        // Without print moves there is no print height, so the range of all movement is shown
        // instead.
        if (!print_min_z) {
            height = "Z движения " + fixed2(min_z.value_or(0.0)) + ELLIPSIS + fixed2(max_z.value_or(0.0)) + " мм";
        } else {
            height = "Z печати " + fixed2(*print_min_z) + ELLIPSIS + fixed2(print_max_z.value_or(*print_min_z)) +
                     " мм";
            // Print heights and overall heights are kept apart, so a final lift is shown as
            // service movement. With printing up to 10 and a lift to 50, the line names Z 50
            // separately.
            if (max_z && print_max_z && *max_z > *print_max_z + 1e-6)
                height += "; служебное движение до Z " + fixed2(*max_z) + " мм";
        }
        lines.push_back("Границы: X " + fixed2(*min_x) + ELLIPSIS + fixed2(max_x.value_or(*min_x)) + "; Y " +
                        fixed2(min_y.value_or(0.0)) + ELLIPSIS + fixed2(max_y.value_or(0.0)) + "; " + height);
    }
    const std::int64_t total = static_cast<std::int64_t>(issues.size());
    // Clamping makes a negative max_items list nothing and keeps the index below within the
    // vector. With 25 issues and max_items 20, 20 are listed and the closing line reports 5 more.
    const std::int64_t listed = std::clamp<std::int64_t>(max_items, 0, total);
    for (std::int64_t k = 0; k < listed; ++k) {
        const GCodeIssue& issue = issues[static_cast<std::size_t>(k)];
        std::string text = std::string(issue.level() == "ERROR" ? MARK_ERROR : MARK_WARNING) + " " + issue.message();
        // An issue about the whole file has no line number, and 0 is treated the same way.
        if (issue.line() && *issue.line() != 0) text += " (строка " + pynum::str(*issue.line()) + ")";
        lines.push_back(std::move(text));
    }
    if (total > listed) lines.push_back(std::string(ELLIPSIS) + "ещё замечаний: " + pynum::str(total - listed));
    return lines;
}

std::string GCodeValidationReport::to_text(std::int64_t max_items, std::int64_t extra_warnings) const {
    std::string out;
    bool first = true;
    // The separator goes before each line but the first, so the text has no trailing newline.
    for (const auto& line : summary_lines(max_items, extra_warnings)) {
        if (!first) out += '\n';
        out += line;
        first = false;
    }
    return out;
}

// ---- arcs ----

namespace detail {

// Angle travelled from start to end in the given direction, in radians. From 0 to pi/2 it is pi/2
// counterclockwise but 3*pi/2 clockwise. Equal angles would give 0, so a full circle has to be
// flagged by the caller.
double arc_sweep(double start_angle, double end_angle, bool clockwise, bool full_circle) {
    if (full_circle) return TWO_PI;
    if (clockwise) return positive_mod(start_angle - end_angle);
    return positive_mod(end_angle - start_angle);
}

// Finds the centre, checks the radii, then returns the end point plus the axis-extreme points the
// arc passes. The positions must already be in mm, as only I, J and R are scaled here. On failure
// error is set and points stays empty.
ArcPoints arc_xy_points(double x, double y, double nx, double ny, const gcode_lexer::Params& params,
                        bool clockwise, double unit_scale, bool absolute_arc_center) {
    ArcPoints out;
    // An end point equal to the start in XY means one whole turn, not an arc of no length.
    const bool full_circle = std::hypot(nx - x, ny - y) <= 1e-9;
    double cx = 0.0;
    double cy = 0.0;
    // I/J win over R when both are present. They are offsets from the start point unless absolute
    // arc centres are active.
    if (params.has('I') || params.has('J')) {
        const double i = params.get('I') * unit_scale;
        const double j = params.get('J') * unit_scale;
        cx = absolute_arc_center ? i : x + i;
        cy = absolute_arc_center ? j : y + j;
    } else if (params.has('R')) {
        const double s = params.get('R') * unit_scale;
        const double r = std::fabs(s);
        const double dx = nx - x;
        const double dy = ny - y;
        const double c = std::hypot(dx, dy);
        // R alone cannot define a full circle: with no chord the centre could lie in any
        // direction. This also protects the divisions by c below.
        if (r <= 1e-12 || c <= 1e-12) {
            out.error = "Дуга с параметром R имеет нулевой радиус или хорду.";
            return out;
        }
        // The chord cannot exceed the diameter. The small margin accepts rounded coordinates of a
        // half circle, and the clamp under the square root below then absorbs the slightly
        // negative value.
        if (c > 2.0 * r + std::max(1e-6, r * 1e-7)) {
            out.error = "Радиус дуги меньше половины хорды.";
            return out;
        }
        const double mx = (x + nx) * 0.5;
        const double my = (y + ny) * 0.5;
        // Distance from the chord's midpoint to the centre, by Pythagoras. For a move from (0,0)
        // to (10,0) with R13 it is sqrt(169 - 25) = 12, so the two possible centres are (5,12) and
        // (5,-12).
        const double h = std::sqrt(std::max(0.0, r * r - (c * 0.5) * (c * 0.5)));
        const double ux = -dy / c;
        const double uy = dx / c;
        const Point2 candidates[2] = {{mx + h * ux, my + h * uy}, {mx - h * ux, my - h * uy}};
        // A negative R asks for the arc longer than half a turn. In the example above,
        // counterclockwise R13 takes (5,12) with a sweep of about 45 degrees, and R-13 takes
        // (5,-12) with about 315.
        const bool want_long = s < 0.0;
        Point2 centre = candidates[0];
        for (const Point2& p : candidates) {
            const double a = std::atan2(y - p.y, x - p.x);
            const double b = std::atan2(ny - p.y, nx - p.x);
            // The margin over PI keeps a half circle on the short side despite rounding. If
            // neither candidate matches, as for a half circle with negative R, the first one
            // stays; the two centres then practically coincide.
            if ((arc_sweep(a, b, clockwise) > PI + 1e-9) == want_long) {
                centre = p;
                break;
            }
        }
        cx = centre.x;
        cy = centre.y;
    } else {
        out.error = "Для дуги отсутствуют параметры центра I/J или радиус R.";
        return out;
    }

    const double rs = std::hypot(x - cx, y - cy);
    const double re = std::hypot(nx - cx, ny - cy);
    if (rs <= 1e-12) {
        out.error = "Начальная точка дуги совпадает с её центром.";
        return out;
    }
    // Allowed difference between start and end radius: 0.05 mm up to a radius of 50 mm, then a
    // thousandth of the radius, so 0.1 mm at 100 mm.
    const double tolerance = std::max(0.05, rs * 0.001);
    if (!full_circle && std::fabs(rs - re) > tolerance) {
        out.error = "Начальная и конечная точки дуги имеют разные радиусы.";
        return out;
    }
    const double a0 = std::atan2(y - cy, x - cx);
    const double a1 = std::atan2(ny - cy, nx - cx);
    const double turn = arc_sweep(a0, a1, clockwise, full_circle);
    out.points.push_back({nx, ny});
    // In X and Y an arc reaches its extremes only at its ends or where it crosses one of these
    // four axis directions, so no finer sampling is needed. The start point is not returned.
    for (const double theta : {0.0, PI * 0.5, PI, PI * 1.5}) {
        // Angle from the start to this direction along the arc; the point counts only if it is
        // reached within the sweep. For a counterclockwise arc from 0 to pi/2, directions 0 and
        // pi/2 are kept, while pi and 3*pi/2 lie beyond it.
        const double travel = clockwise ? positive_mod(a0 - theta) : positive_mod(theta - a0);
        if (travel <= turn + 1e-10) out.points.push_back({cx + rs * std::cos(theta), cy + rs * std::sin(theta)});
    }
    return out;
}

}  // namespace detail

// ---- validation ----

namespace {

struct Limits {
    double x_min, x_max, y_min, y_max, z_min, z_max;

    // The faces belong to the box, widened by the tolerance: with x_max 200, X 200.0000005 is
    // inside and X 200.00001 is outside.
    bool outside(const Point3& p) const {
        return p.x < x_min - BOUND_TOL || p.x > x_max + BOUND_TOL || p.y < y_min - BOUND_TOL ||
               p.y > y_max + BOUND_TOL || p.z < z_min - BOUND_TOL || p.z > z_max + BOUND_TOL;
    }
};

// Grows the overall bounds by one point. The first point sets all six values together, so the
// later dereferences hold as long as nothing sets min_x alone.
void widen(GCodeValidationReport& report, const Point3& p) {
    if (!report.min_x) {
        report.min_x = report.max_x = p.x;
        report.min_y = report.max_y = p.y;
        report.min_z = report.max_z = p.z;
        return;
    }
    report.min_x = pynum::py_min(*report.min_x, p.x);
    report.max_x = pynum::py_max(*report.max_x, p.x);
    report.min_y = pynum::py_min(*report.min_y, p.y);
    report.max_y = pynum::py_max(*report.max_y, p.y);
    report.min_z = pynum::py_min(*report.min_z, p.z);
    report.max_z = pynum::py_max(*report.max_z, p.z);
}

// Warns where the step between layers is much larger than the typical one. It expects layer_z
// sorted ascending, and needs three layers because a single step has nothing to be compared with.
void layer_gap_test(GCodeValidationReport& report, std::int64_t max_examples) {
    const auto& z = report.layer_z;
    if (z.size() < 3) return;
    struct Gap {
        double low, high, step;
    };
    std::vector<Gap> gaps;
    for (std::size_t k = 1; k < z.size(); ++k)
        if (z[k] > z[k - 1] + 0.000001) gaps.push_back({z[k - 1], z[k], z[k] - z[k - 1]});
    if (gaps.empty()) return;
    std::vector<double> ordered;
    ordered.reserve(gaps.size());
    for (const auto& g : gaps) ordered.push_back(g.step);
    std::sort(ordered.begin(), ordered.end());
    // The median, unlike a mean, is hardly moved by a few large gaps. For layers 0.2, 0.4, 0.6 and
    // 1.0 the steps are 0.2, 0.2 and 0.4, the median is 0.2 and the limit about 0.35, so only the
    // step from 0.6 to 1.0 is reported.
    const double median = ordered[ordered.size() / 2];
    if (!(median > 0.000001)) return;
    std::int64_t added = 0;
    for (const auto& g : gaps) {
        if (added >= max_examples) break;
        if (!(g.step > 1.75 * median + 0.00001)) continue;
        report.add("WARNING", "LAYER_GAP",
                   "Возможен пропущенный слой между Z=" + pynum::format_g(g.low) + " и Z=" + pynum::format_g(g.high) +
                       " мм (шаг " + pynum::format_g(g.step) + " мм).");
        ++added;
    }
}

}  // namespace

// Problems in the content become issues rather than stopping the pass, so one run can show many of
// them. Only a missing or empty file returns early, before any line is read.
GCodeValidationReport validate_gcode_file(const std::filesystem::path& path, double workspace_x,
                                          double workspace_y, double workspace_z,
                                          const ValidationOptions& options) {
    GCodeValidationReport report;
    report.path = path;
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // A status that could not be determined also counts as not existing here, so such a path gets
    // the same error.
    if (!std::filesystem::exists(status)) {
        report.add("ERROR", "FILE_NOT_FOUND", "Файл G-code не найден: " + path.string());
        return report;
    }
    if (std::filesystem::is_regular_file(status)) {
        // If the size cannot be read, the check is passed over and the reader gets to try the
        // file.
        const auto size = std::filesystem::file_size(path, ec);
        if (!ec && size == 0) {
            report.add("ERROR", "EMPTY_FILE", "Файл G-code пуст.");
            return report;
        }
    }

    const std::int64_t max_examples = std::max<std::int64_t>(options.max_issue_examples, 0);
    const workspace_clip::Bounds2 xy = workspace_clip::workspace_bounds(workspace_x, workspace_y, options.origin);
    // X and Y limits depend on the chosen origin, while Z runs from 0 to the workspace height.
    const Limits box{xy.xmin, xy.xmax, xy.ymin, xy.ymax, 0.0, workspace_z};
    // A jump is judged against the workspace diagonal plus 10 percent, but never below 1000 mm: a
    // 300 x 400 area gives 1000, a 3000 x 4000 area gives 5500.
    const double jump_limit = pynum::py_max(1000.0, 1.1 * std::hypot(workspace_x, workspace_y));
    const std::string allowed = "; допустимо X" + pynum::format_g(box.x_min) + ELLIPSIS +
                                pynum::format_g(box.x_max) + ", Y" + pynum::format_g(box.y_min) + ELLIPSIS +
                                pynum::format_g(box.y_max) + ", Z" + pynum::format_g(box.z_min) + ELLIPSIS +
                                pynum::format_g(box.z_max) + ".";

    // Position is kept in mm whatever the active units, so a change between G20 and G21 in
    // mid-file does not disturb it. Until the file says otherwise, coordinates are absolute, in
    // mm, and arcs lie in G17.
    double x = 0.0, y = 0.0, z = 0.0;
    bool absolute_xyz = true;
    bool absolute_e = true;
    bool absolute_arc_center = false;
    double unit_scale = 1.0;
    std::string active_plane = "G17";
    double e = 0.0, a = 0.0;
    bool pump_on = false;
    std::int64_t bounds_examples = 0, zero_z_examples = 0, short_examples = 0, jump_examples = 0;
    std::vector<double> print_z_values;
    std::vector<Point3> checked;

    // Modal words change the state; every other word that is no motion does nothing.
    auto apply_modal = [&](const std::string& cmd, const gcode_lexer::Params& params) {
        if (cmd == "G90") { absolute_xyz = true; return; }
        if (cmd == "G91") { absolute_xyz = false; return; }
        if (cmd == "G90.1") { absolute_arc_center = true; return; }
        if (cmd == "G91.1") { absolute_arc_center = false; return; }
        if (cmd == "G20") { unit_scale = 25.4; return; }
        if (cmd == "G21") { unit_scale = 1.0; return; }
        if (in_set(cmd, {"G17", "G18", "G19"})) { active_plane = cmd; return; }
        if (cmd == "M82") { absolute_e = true; return; }
        if (cmd == "M83") { absolute_e = false; return; }
        // While the pump is on, G1 and arc moves count as printing even without any E or A word.
        if (in_set(cmd, {"M3", "M03", "M4", "M04"})) { pump_on = true; return; }
        if (in_set(cmd, {"M5", "M05"})) { pump_on = false; return; }
        // Redefines the current position without moving: no bounds, counters or distances are
        // touched, but later moves start from here. E and A are not scaled by the units, here or
        // in moves, since only the sign and tiny threshold of their change matter.
        if (cmd == "G92") {
            if (params.has('X')) x = params.get('X') * unit_scale;
            if (params.has('Y')) y = params.get('Y') * unit_scale;
            if (params.has('Z')) z = params.get('Z') * unit_scale;
            if (params.has('E')) e = params.get('E');
            if (params.has('A')) a = params.get('A');
        }
    };

    gcode_lexer::LineReader reader(path, gcode_lexer::Decode::replace);
    std::string_view raw;
    std::int64_t line_no = 0;
    while (reader.next(raw)) {
        // Lines without a command are counted too, so reported numbers match the line positions in
        // the file.
        ++line_no;
        report.line_count = line_no;
        const gcode_lexer::ParsedLine parsed = gcode_lexer::parse(raw);
        if (!parsed.cmd) continue;
        const std::string& cmd = *parsed.cmd;
        const gcode_lexer::Params& params = parsed.params;

        // Motion words first: they are most lines of a file (the word sets do not overlap).
        const bool is_motion = in_set(cmd, {"G1", "G0", "G01", "G00", "G2", "G02", "G3", "G03"});
        if (parsed.unreadable) {
            // A word that cannot be read is never taken as another number; a move with one is
            // reported like a non-finite target and changes nothing.
            if (is_motion) report.add("ERROR", "NON_FINITE", "Координата содержит NaN или бесконечность.", line_no);
            continue;
        }
        if (!is_motion) {
            apply_modal(cmd, params);
            continue;
        }

        // Target on one axis in mm; an axis not named keeps its position. At X 10, the word X5
        // gives 5 under G90 and 15 under G91; with inches and G91, X1 gives 35.4.
        auto target = [&](char letter, double current) {
            if (!params.has(letter)) return current;
            const double value = params.get(letter) * unit_scale;
            return absolute_xyz ? value : current + value;
        };
        const double nx = target('X', x);
        const double ny = target('Y', y);
        const double nz = target('Z', z);
        // This must come before any state is changed: a rejected move leaves position, extrusion
        // and counters alone, so the next move is measured from the last good point.
        if (!std::isfinite(nx) || !std::isfinite(ny) || !std::isfinite(nz)) {
            report.add("ERROR", "NON_FINITE", "Координата содержит NaN или бесконечность.", line_no);
            continue;
        }

        // Amount fed by this move, while e and a hold the running totals. With absolute extrusion,
        // going from E5.0 to E5.2 feeds 0.2. The totals are updated on G0 as well, or the next G1
        // would be credited with that change.
        double de = 0.0, da = 0.0;
        if (params.has('E')) {
            const double ne = absolute_e ? params.get('E') : e + params.get('E');
            de = ne - e;
            e = ne;
        }
        if (params.has('A')) {
            const double na = absolute_e ? params.get('A') : a + params.get('A');
            da = na - a;
            a = na;
        }
        const bool is_arc = in_set(cmd, {"G2", "G02", "G3", "G03"});
        const bool is_linear_print = is_arc || cmd == "G1" || cmd == "G01";
        // G0 is never printing, even with the pump on. With the pump off, a retraction gives a
        // negative change and counts as travel.
        const bool printing = is_linear_print && (pump_on || de > 0.0000001 || da > 0.0000001);
        // Both lengths are straight-line distances from start to end, also for arcs. A full circle
        // therefore has length 0 in XY and falls outside the short-segment test.
        const double dist_xy = std::sqrt((nx - x) * (nx - x) + (ny - y) * (ny - y));
        const double dist_3d = std::sqrt((nx - x) * (nx - x) + (ny - y) * (ny - y) + (nz - z) * (nz - z));
        ++report.motion_count;

        // The buffer is reused for all moves to save allocations, so it must be emptied first. The
        // end point is always checked, even when the arc itself is rejected below.
        checked.clear();
        checked.push_back({nx, ny, nz});
        if (is_arc) {
            if (active_plane != "G17") {
                report.add("ERROR", "UNSUPPORTED_ARC_PLANE",
                           "Проверка дуг в плоскости " + active_plane + " не поддерживается.", line_no);
            } else {
                const detail::ArcPoints arc = detail::arc_xy_points(x, y, nx, ny, params, cmd == "G2" || cmd == "G02",
                                                                    unit_scale, absolute_arc_center);
                if (arc.error) {
                    report.add("ERROR", "INVALID_ARC", *arc.error, line_no);
                } else {
                    // The points along the arc take the end height; on a helical move the real
                    // height there lies between start and end.
                    for (const Point2& p : arc.points) checked.push_back({p.x, p.y, nz});
                }
            }
        }
        for (const Point3& p : checked) widen(report, p);

        // A move gives at most one bounds error, for its first point outside. Once the example
        // limit is reached the search is skipped, so the number of these errors is not the number
        // of offending moves.
        if (bounds_examples < max_examples) {
            const auto outside = std::find_if(checked.begin(), checked.end(), [&](const Point3& p) { return box.outside(p); });
            if (outside != checked.end()) {
                report.add("ERROR", "OUT_OF_BOUNDS",
                           "Выход за рабочую область: X" + fixed2(outside->x) + " Y" + fixed2(outside->y) + " Z" +
                               fixed2(outside->z) + allowed,
                           line_no);
                ++bounds_examples;
            }
        }

        if (printing) {
            ++report.print_move_count;
            report.print_min_z = report.print_min_z ? pynum::py_min(*report.print_min_z, nz) : nz;
            report.print_max_z = report.print_max_z ? pynum::py_max(*report.print_max_z, nz) : nz;
            // Stores a height only when it differs from the previous one, which keeps the list
            // near the number of layer changes instead of moves. A height returned to later, as in
            // 0.2, 0.4, 0.2, is stored again and merged at the end.
            if (print_z_values.empty() || std::fabs(print_z_values.back() - nz) > 0.00001) print_z_values.push_back(nz);
            if (nz <= options.min_print_z && zero_z_examples < max_examples) {
                report.add("ERROR", "PRINT_AT_ZERO",
                           "Печатное движение обнаружено на Z=" + pynum::format_fixed(nz, 4) + " мм.", line_no);
                ++zero_z_examples;
            }
            // Moves with no XY distance, such as a pure Z move or feeding in place, are not short
            // segments.
            if (dist_xy > 0.0 && dist_xy < options.min_print_segment) {
                // Every short move is counted, even past the example limit, because the closing
                // warning is worked out from this total.
                ++report.short_print_moves;
                if (short_examples < max_examples) {
                    report.add("WARNING", "SHORT_SEGMENT",
                               "Очень короткий печатный сегмент: " + pynum::format_fixed(dist_xy, 3) + " мм.", line_no);
                    ++short_examples;
                }
            }
        } else {
            ++report.travel_move_count;
        }

        if (dist_3d > jump_limit) {
            ++report.long_jumps;
            if (jump_examples < max_examples) {
                report.add("WARNING", "LARGE_JUMP",
                           "Резкий скачок координат длиной " + pynum::format_fixed(dist_3d, 1) + " мм.", line_no);
                ++jump_examples;
            }
        }
        // The position moves on only after all the tests above, which need the old one as the
        // start. This also happens after a rejected arc, so the following moves are still judged
        // from the right place.
        x = nx;
        y = ny;
        z = nz;
    }

    std::vector<double> layers;
    layers.reserve(print_z_values.size());
    // Rounding to six decimals makes nearly equal heights identical, and sorting puts them side by
    // side, which unique needs to drop repeats.
    for (const double v : print_z_values) layers.push_back(pynum::round_to(v, 6));
    std::sort(layers.begin(), layers.end());
    layers.erase(std::unique(layers.begin(), layers.end()), layers.end());
    report.layer_z = std::move(layers);

    // A file without motion also has no print moves, so it gets both this error and the next one.
    if (report.motion_count == 0) report.add("ERROR", "NO_MOTION", "В G-code нет команд движения.");
    if (report.print_move_count == 0)
        report.add("ERROR", "NO_PRINT_MOVES",
                   "В G-code не обнаружены печатные движения или включение подачи материала.");
    if (pump_on) report.add("ERROR", "PUMP_LEFT_ON", "В конце файла насос остаётся включённым: отсутствует M05.");
    // Only the part beyond the listed examples is reported: 12 short moves with a limit of 5 give
    // 7 more.
    if (report.short_print_moves > max_examples)
        report.add("WARNING", "SHORT_SEGMENT_MORE",
                   "Дополнительно найдено коротких сегментов: " + pynum::str(report.short_print_moves - max_examples) +
                       ".");
    if (report.long_jumps > max_examples)
        report.add("WARNING", "LARGE_JUMP_MORE",
                   "Дополнительно найдено резких скачков: " + pynum::str(report.long_jumps - max_examples) + ".");
    // Has to follow the assignment of layer_z above, which is its only input besides the limit.
    layer_gap_test(report, max_examples);
    return report;
}

}  // namespace murvane::gcode_validator
