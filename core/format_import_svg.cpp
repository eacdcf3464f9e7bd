// SVG drawings to DXF: transform lists, lengths, path data and basic shapes are flattened into
// polylines in millimetres, which the DXF writer cleans and stores as POLYLINE entities.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>
#include <unordered_set>

#include "core/atomic_file.h"
#include "core/format_import.h"
#include "core/format_import_support.h"
#include "core/pynum.h"

namespace murvane::format_import::detail {
namespace fs = std::filesystem;

namespace {

// Flattens one SVG document into polylines and writes them as a DXF. convert_svg parses the XML
// and hands the root to SvgConversion, which records ids first, so a use element can point
// forward, and then walks the tree with an explicit stack, multiplying transforms on the way down.
// Shapes and parse_svg_path produce points in local units, add maps them through the current
// matrix to millimetres, and write_dxf drops repeated points and short contours before writing.
// The counts of visits, points and contours are shared by the whole walk, so an SvgConversion
// serves one run.
constexpr double PI = std::numbers::pi;
constexpr double DEG_TO_RAD = PI / 180.0;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// End of the number that starts at p, or npos. With trailing_dot the form is
// [-+]?(\d*\.\d+|\d+\.?)([eE][-+]?\d+)?, without it [-+]?\d*\.?\d+([eE][-+]?\d+)?.
std::size_t scan_number(std::string_view s, std::size_t p, bool trailing_dot) {
    const std::size_t n = s.size();
    std::size_t q = p;
    if (q < n && (s[q] == '+' || s[q] == '-')) ++q;
    const std::size_t digits_start = q;
    while (q < n && is_digit(s[q])) ++q;
    const bool int_digits = q > digits_start;
    if (q + 1 < n && s[q] == '.' && is_digit(s[q + 1])) {
        ++q;
        while (q < n && is_digit(s[q])) ++q;
    } else if (!int_digits) {
        return std::string_view::npos;
    } else if (trailing_dot && q < n && s[q] == '.') {
        ++q;
    }
    // The exponent is taken only if a digit follows the e and its optional sign; otherwise the e
    // is left for the caller. "2em" therefore ends after the 2, and svg_length sees the unit em.
    if (q < n && (s[q] == 'e' || s[q] == 'E')) {
        std::size_t r = q + 1;
        if (r < n && (s[r] == '+' || s[r] == '-')) ++r;
        if (r < n && is_digit(s[r])) {
            while (r < n && is_digit(s[r])) ++r;
            q = r;
        }
    }
    return q;
}

// A drawing over one of the limits. The text reads "SVG" and the rest; the conversion puts the
// file's name in between.
class LimitExceeded : public ImportFormatError {
public:
    explicit LimitExceeded(std::string rest) : ImportFormatError("ImportFormatError", "SVG " + rest), rest_(std::move(rest)) {}
    const std::string& rest() const { return rest_; }

private:
    std::string rest_;
};

[[noreturn]] void too_many_points() {
    throw LimitExceeded("даёт слишком много точек контуров (больше " + pynum::str(MAX_SVG_POINTS) + ").");
}

[[noreturn]] void too_many_contours() {
    throw LimitExceeded("даёт слишком много контуров (больше " + pynum::str(MAX_SVG_CONTOURS) + ").");
}

// The numbers of the text, as finding all matches of the pattern from left to right gives them.
// Only the first `limit` are kept: callers that need no more than a few (a viewBox, transform
// arguments) stop there and still see that there were more.
std::vector<double> find_numbers(std::string_view s, bool trailing_dot, std::size_t limit) {
    std::vector<double> out;
    std::size_t p = 0;
    while (p < s.size() && out.size() < limit) {
        const std::size_t end = scan_number(s, p, trailing_dot);
        if (end == std::string_view::npos) {
            // Text that starts no number is stepped over one character at a time, so separators
            // and stray words need no rules of their own: "10-5, x7" gives 10, -5 and 7.
            ++p;
            continue;
        }
        out.push_back(support::parse_number(s.substr(p, end - p)));
        p = end;
    }
    return out;
}

std::string lower(std::string_view s) { return pynum::lower_ascii(s); }

std::optional<std::string_view> attr(const pugi::xml_node& node, const char* name) {
    const pugi::xml_attribute a = node.attribute(name);
    if (!a) return std::nullopt;
    return std::string_view(a.value());
}

// A number attribute read whole; absent gives the default, anything else must be a number.
double number_attr(const pugi::xml_node& node, const char* name, double fallback = 0.0) {
    const auto value = attr(node, name);
    return value ? support::parse_number(*value) : fallback;
}

// Absent or empty text gives 0.
double number_or_zero(const pugi::xml_node& node, const char* name) {
    const auto value = attr(node, name);
    return value && !value->empty() ? support::parse_number(*value) : 0.0;
}

// The "href" of the XLink namespace, whatever prefix the document binds to it.
std::optional<std::string_view> xlink_href(const pugi::xml_node& node) {
    static constexpr std::string_view XLINK = "http://www.w3.org/1999/xlink";
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        const std::string_view name = a.name();
        const std::size_t colon = name.rfind(':');
        if (colon == std::string_view::npos || name.substr(colon + 1) != "href") continue;
        // The parser leaves prefixes unresolved, so the binding is looked up by hand, from the
        // element upwards. The nearest declaration decides: if it names another namespace, the
        // search for this attribute ends and the next attribute is tried.
        const std::string binding = "xmlns:" + std::string(name.substr(0, colon));
        for (pugi::xml_node n = node; n; n = n.parent()) {
            const pugi::xml_attribute ns = n.attribute(binding.c_str());
            if (ns) {
                if (XLINK == ns.value()) return std::string_view(a.value());
                break;
            }
        }
    }
    return std::nullopt;
}

// ---- path tokens ----

struct Token {
    std::string_view text;
    bool letter = false;
};

// Path data tokens read as they are needed, with a few of lookahead, so long data costs no
// token table.
class PathTokens {
public:
    explicit PathTokens(std::string_view s) : s_(s) {}

    // At least k tokens remain.
    bool available(std::size_t k) {
        // Reads ahead until k tokens are held or the data ends. peek(i) needs an earlier
        // available(i + 1) that returned true, and pop(k) needs available(k), as neither checks
        // for itself.
        while (ahead_.size() < k && next()) {
        }
        return ahead_.size() >= k;
    }
    const Token& peek(std::size_t k) const { return ahead_[k]; }
    void pop(std::size_t k) { ahead_.erase(ahead_.begin(), ahead_.begin() + static_cast<std::ptrdiff_t>(k)); }

private:
    bool next() {
        while (p_ < s_.size()) {
            if (is_letter(s_[p_])) {
                ahead_.push_back({s_.substr(p_, 1), true});
                ++p_;
                return true;
            }
            const std::size_t end = scan_number(s_, p_, true);
            if (end == std::string_view::npos) {
                ++p_;
                continue;
            }
            ahead_.push_back({s_.substr(p_, end - p_), false});
            p_ = end;
            return true;
        }
        return false;
    }

    std::string_view s_;
    std::size_t p_ = 0;
    std::vector<Token> ahead_;
};

int parameter_count(char upper) {
    switch (upper) {
        case 'M':
        case 'L':
        case 'T':
            return 2;
        case 'H':
        case 'V':
            return 1;
        case 'C':
            return 6;
        case 'S':
        case 'Q':
            return 4;
        case 'A':
            return 7;
        default:
            return -1;
    }
}

// ---- SVG document walk ----

class SvgConversion {
public:
    SvgConversion(const cancel::CancelFlag* cancel_event) : cancel_(cancel_event) {}

    std::vector<Polyline> run(const pugi::xml_node& root) {
        const std::optional<double> width_mm = svg_length(attr(root, "width"));
        const std::optional<double> height_mm = svg_length(attr(root, "height"));
        // Five is one more than a viewBox needs, so a list that is too long shows up as size 5 and
        // is refused below like one that is too short.
        const std::vector<double> vb = find_numbers(attr(root, "viewBox").value_or(""), false, 5);
        // 25.4 / 96 mm, one unit taken as 1/96 inch. Used when width, height and viewBox do not
        // together give a scale.
        Mat2 base{0.26458333333333334, 0, 0, 0.26458333333333334, 0, 0};
        if (vb.size() == 4 && width_mm && height_mm && *width_mm != 0.0 && *height_mm != 0.0 &&
            std::fabs(vb[2]) > 1e-12 && std::fabs(vb[3]) > 1e-12) {
            // Scales the viewBox to the stated size and moves its corner to the origin. With width
            // 100mm and viewBox "10 0 200 50" the x scale is 100 / 200 = 0.5 and the shift is -10
            // * 0.5 = -5, so x = 10 lands on 0 and x = 210 on 100.
            base = {*width_mm / vb[2], 0, 0, *height_mm / vb[3], -vb[0] * *width_mm / vb[2], -vb[1] * *height_mm / vb[3]};
        }
        const auto note_id = [&](const pugi::xml_node& node) {
            const auto id = attr(node, "id");
            if (id && !id->empty()) definitions_[std::string(*id)] = node;
        };
        note_id(root);
        support::for_each_descendant(root, note_id);
        walk(root, base);
        return std::move(output_);
    }

private:
    // A pending element visit, or the end of a "use" expansion (node empty).
    struct Work {
        pugi::xml_node node;
        Mat2 parent;
        bool from_reference = false;
        std::string ended_use;
    };

    void add(const std::vector<Point>& points, bool closed, const Mat2& matrix) {
        // Counted and checked before the mapped copy is made. Contours of fewer than two points
        // count towards the points but not towards the contours, as write_dxf will drop them.
        points_ += static_cast<std::int64_t>(points.size());
        if (points_ > MAX_SVG_POINTS) {
            too_many_points();
        }
        if (points.size() >= 2 && ++contours_ > MAX_SVG_CONTOURS) too_many_contours();
        std::vector<Point> mapped;
        mapped.reserve(points.size());
        for (const Point& p : points) mapped.push_back(mat2_apply(matrix, p));
        output_.emplace_back(std::move(mapped), closed);
    }

    void walk(const pugi::xml_node& root, const Mat2& base) {
        std::vector<Work> stack;
        stack.push_back({root, base, false, {}});
        while (!stack.empty()) {
            Work work = std::move(stack.back());
            stack.pop_back();
            if (!work.node) {
                // The subtree that lay above this marker on the stack has been visited, so the id
                // may be expanded again by another use.
                visiting_.erase(work.ended_use);
                continue;
            }
            check_cancel(cancel_);
            if (++visits_ > MAX_SVG_VISITS) {
                throw LimitExceeded("содержит слишком много элементов и ссылок (больше " + pynum::str(MAX_SVG_VISITS) +
                                    ").");
            }
            const pugi::xml_node node = work.node;
            const std::string tag = lower(support::local_name(node.name()));
            if (tag == "defs" && !work.from_reference) continue;
            const Mat2 matrix = mat2_mul(work.parent, parse_svg_transform(attr(node, "transform")));
            bool children = true;
            // A shape with an unusable number is skipped and the rest of the drawing goes on.
            // children is still true then, so the elements inside it are visited.
            try {
                children = geometry(node, tag, matrix, stack);
            } catch (const errors::ValueError&) {
            } catch (const errors::LookupError&) {
            } catch (const errors::TypeError&) {
            }
            if (!children) continue;
            const std::size_t first = stack.size();
            for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
                if (child.type() == pugi::node_element) stack.push_back({child, matrix, work.from_reference, {}});
            }
            // The stack hands back the last entry first; reversing the new entries makes children
            // come out in document order, which is also the order of the contours in the output.
            std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
        }
    }

    // The element's own polylines; false when its children are not to be visited.
    bool geometry(const pugi::xml_node& node, const std::string& tag, const Mat2& matrix, std::vector<Work>& stack) {
        if (tag == "use") {
            std::optional<std::string_view> href = attr(node, "href");
            if (!href || href->empty()) href = xlink_href(node);
            if (!href || href->empty() || href->front() != '#') return false;
            const std::string ref_id(href->substr(1));
            const auto it = definitions_.find(ref_id);
            // An id that is being expanded is not entered again, which ends cycles such as two
            // groups that use each other. References to other documents do not get this far, as
            // the href must start with #.
            if (it == definitions_.end() || visiting_.count(ref_id) != 0) return false;
            // Both numbers are read before anything is recorded. If one is malformed, the
            // exception leaves visiting_ and the stack untouched; thrown after the insert, it
            // would leave the id blocked for later uses.
            const double tx = number_or_zero(node, "x");
            const double ty = number_or_zero(node, "y");
            const Mat2 use_matrix = mat2_mul(matrix, {1.0, 0.0, 0.0, 1.0, tx, ty});
            visiting_.insert(ref_id);
            // Pushed under the target so that it surfaces after the target's whole subtree.
            // Swapping the two pushes would clear the mark before the target is visited, and a
            // cycle would run on until a limit stopped it.
            stack.push_back({pugi::xml_node(), {}, false, ref_id});
            stack.push_back({it->second, use_matrix, true, {}});
            return false;
        }
        if (tag == "path") {
            for (const auto& [points, closed] : parse_svg_path(attr(node, "d").value_or(""))) add(points, closed, matrix);
        } else if (tag == "polyline" || tag == "polygon") {
            // Asks for one number more than the limit allows, which is enough to recognise a list
            // that is too long without collecting the rest of it.
            const auto numbers = find_numbers(attr(node, "points").value_or(""), false, 2 * MAX_SVG_POINTS + 1);
            if (numbers.size() > 2 * MAX_SVG_POINTS) too_many_points();
            std::vector<Point> points;
            for (std::size_t i = 0; i + 1 < numbers.size(); i += 2) points.push_back({numbers[i], numbers[i + 1]});
            add(points, tag == "polygon", matrix);
        } else if (tag == "line") {
            const double x1 = number_attr(node, "x1"), y1 = number_attr(node, "y1");
            const double x2 = number_attr(node, "x2"), y2 = number_attr(node, "y2");
            add({{x1, y1}, {x2, y2}}, false, matrix);
        } else if (tag == "rect") {
            add(rect_points(node), true, matrix);
        } else if (tag == "circle" || tag == "ellipse") {
            const double cx = number_attr(node, "cx"), cy = number_attr(node, "cy");
            const auto radius = [&](const char* own) {
                if (attr(node, "r")) return number_attr(node, "r");
                return number_attr(node, own);
            };
            const double rx = radius("rx"), ry = radius("ry");
            std::vector<Point> points;
            points.reserve(64);
            for (int i = 0; i < 64; ++i) {
                const double t = 2 * PI * i / 64;
                points.push_back({cx + rx * std::cos(t), cy + ry * std::sin(t)});
            }
            add(points, true, matrix);
        }
        return true;
    }

    static std::vector<Point> rect_points(const pugi::xml_node& node) {
        const double x = number_attr(node, "x"), y = number_attr(node, "y");
        const double w = number_attr(node, "width"), h = number_attr(node, "height");
        const double rx = number_or_zero(node, "rx"), ry = number_or_zero(node, "ry");
        if (rx <= 0 && ry <= 0) return {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
        // A missing or zero radius takes the other one, and both are cut to half their side so
        // that neighbouring corners cannot overlap. With width 10, height 4 and rx 3 alone, rxc is
        // 3 and ryc is min(3, 2) = 2.
        const double rxc = pynum::py_min(rx != 0.0 ? rx : ry, w / 2);
        const double ryc = pynum::py_min(ry != 0.0 ? ry : rxc, h / 2);
        // Corner arcs in drawing order, starting at the top right with y pointing down. The
        // straight sides need no points of their own: they appear as the line from the end of one
        // arc to the start of the next. Seven points for each of four arcs make the 28 reserved
        // below.
        const struct {
            double cx, cy, a0, a1;
        } arcs[4] = {{x + w - rxc, y + ryc, -PI / 2, 0.0},
                     {x + w - rxc, y + h - ryc, 0.0, PI / 2},
                     {x + rxc, y + h - ryc, PI / 2, PI},
                     {x + rxc, y + ryc, PI, 3 * PI / 2}};
        std::vector<Point> points;
        points.reserve(28);
        for (const auto& arc : arcs) {
            for (int i = 0; i <= 6; ++i) {
                const double t = arc.a0 + (arc.a1 - arc.a0) * i / 6;
                points.push_back({arc.cx + rxc * std::cos(t), arc.cy + ryc * std::sin(t)});
            }
        }
        return points;
    }

    const cancel::CancelFlag* cancel_;
    std::unordered_map<std::string, pugi::xml_node> definitions_;
    std::unordered_set<std::string> visiting_;
    std::vector<Polyline> output_;
    std::int64_t visits_ = 0;
    std::int64_t points_ = 0;
    std::int64_t contours_ = 0;
};

}  // namespace

// ---- transforms and lengths ----

Mat2 mat2_identity() { return {1.0, 0.0, 0.0, 1.0, 0.0, 0.0}; }

// Values 0 and 1 are the image of the x axis, 2 and 3 that of the y axis, 4 and 5 the shift. The
// product applies b first and then a, so the order of the arguments matters.
Mat2 mat2_mul(const Mat2& a, const Mat2& b) {
    return {a[0] * b[0] + a[2] * b[1],        a[1] * b[0] + a[3] * b[1],        a[0] * b[2] + a[2] * b[3],
            a[1] * b[2] + a[3] * b[3],        a[0] * b[4] + a[2] * b[5] + a[4], a[1] * b[4] + a[3] * b[5] + a[5]};
}

Point mat2_apply(const Mat2& m, const Point& p) {
    return {m[0] * p[0] + m[2] * p[1] + m[4], m[1] * p[0] + m[3] * p[1] + m[5]};
}

Mat2 parse_svg_transform(std::optional<std::string_view> text) {
    Mat2 result = mat2_identity();
    if (!text || text->empty()) return result;
    const std::string_view s = *text;
    const std::size_t n = s.size();
    std::size_t p = 0;
    while (p < n) {
        if (!is_letter(s[p])) {
            ++p;
            continue;
        }
        // A name is a whole run of letters; no shorter part of the run can start a match.
        std::size_t q = p;
        while (q < n && is_letter(s[q])) ++q;
        std::size_t r = q;
        while (r < n && is_space(s[r])) ++r;
        if (r >= n || s[r] != '(') {
            p = q;
            continue;
        }
        const std::size_t close = s.find(')', r + 1);
        if (close == std::string_view::npos) break;  // no later function can be closed either
        const std::string name = lower(s.substr(p, q - p));
        const std::vector<double> v = find_numbers(s.substr(r + 1, close - r - 1), true, 7);
        p = close + 1;

        // An unknown name, or a matrix or skew with too few numbers, leaves m as the identity, so
        // that step has no effect and the rest of the list still counts.
        Mat2 m = mat2_identity();
        if (name == "matrix") {
            if (v.size() >= 6) m = {v[0], v[1], v[2], v[3], v[4], v[5]};
        } else if (name == "translate") {
            m = {1, 0, 0, 1, v.empty() ? 0.0 : v[0], v.size() > 1 ? v[1] : 0.0};
        } else if (name == "scale") {
            const double sx = v.empty() ? 1.0 : v[0];
            m = {sx, 0, 0, v.size() > 1 ? v[1] : sx, 0, 0};
        } else if (name == "rotate") {
            const double a = (v.empty() ? 0.0 : v[0]) * DEG_TO_RAD;
            const Mat2 rotation{std::cos(a), std::sin(a), -std::sin(a), std::cos(a), 0, 0};
            if (v.size() >= 3) {
                // Moves the centre to the origin, rotates and moves back. rotate(90 5 5) keeps (5,
                // 5) in place and takes (10, 5) to (5, 10).
                m = mat2_mul({1, 0, 0, 1, v[1], v[2]}, mat2_mul(rotation, {1, 0, 0, 1, -v[1], -v[2]}));
            } else {
                m = rotation;
            }
        } else if (name == "skewx") {
            if (!v.empty()) m = {1, 0, std::tan(v[0] * DEG_TO_RAD), 1, 0, 0};
        } else if (name == "skewy") {
            if (!v.empty()) m = {1, std::tan(v[0] * DEG_TO_RAD), 0, 1, 0, 0};
        }
        // Multiplying on the right makes the last function in the text act first on a point.
        // "translate(10) scale(2)" takes (1, 1) to (2, 2) and then to (12, 2).
        result = mat2_mul(result, m);
    }
    return result;
}

// Length in millimetres, or nullopt when the text is absent or has no number at its start after
// blanks. A number without a unit is counted in pixels of 25.4 / dpi mm; "2.5cm" gives 2.5 * 10 =
// 25.
std::optional<double> svg_length(std::optional<std::string_view> value, double dpi) {
    if (!value) return std::nullopt;
    const std::string_view s = *value;
    std::size_t p = 0;
    while (p < s.size() && is_space(s[p])) ++p;
    const std::size_t end = scan_number(s, p, false);
    if (end == std::string_view::npos) return std::nullopt;
    const double number = support::parse_number(s.substr(p, end - p));
    std::size_t u = end;
    while (u < s.size() && is_space(s[u])) ++u;
    const std::size_t unit_start = u;
    while (u < s.size() && (is_letter(s[u]) || s[u] == '%')) ++u;
    const std::string unit = lower(s.substr(unit_start, u - unit_start));
    double factor = 25.4 / dpi;
    if (unit == "mm") {
        factor = 1.0;
    } else if (unit == "cm") {
        factor = 10.0;
    } else if (unit == "m") {
        factor = 1000.0;
    } else if (unit == "in") {
        factor = 25.4;
    } else if (unit == "pt") {
        factor = 0.35277777777777775;
    } else if (unit == "pc") {
        factor = 4.233333333333333;
    }
    return number * factor;
}

// ---- curves ----

std::vector<Point> cubic(const Point& p0, const Point& p1, const Point& p2, const Point& p3, int steps) {
    std::vector<Point> out;
    if (steps <= 0) return out;
    out.reserve(static_cast<std::size_t>(steps));
    // Starts at i = 1 because the caller already holds p0; repeating it would double the joint
    // between segments. At i = steps, t is 1 and the weights are 0, 0, 0, 1, so the last point is
    // p3 itself.
    for (int i = 1; i <= steps; ++i) {
        const double t = static_cast<double>(i) / steps;
        const double u = 1 - t;
        const double a = std::pow(u, 3), b = 3 * u * u * t, c = 3 * u * t * t, d = std::pow(t, 3);
        out.push_back({a * p0[0] + b * p1[0] + c * p2[0] + d * p3[0], a * p0[1] + b * p1[1] + c * p2[1] + d * p3[1]});
    }
    return out;
}

std::vector<Point> quadratic(const Point& p0, const Point& p1, const Point& p2, int steps) {
    std::vector<Point> out;
    if (steps <= 0) return out;
    out.reserve(static_cast<std::size_t>(steps));
    for (int i = 1; i <= steps; ++i) {
        const double t = static_cast<double>(i) / steps;
        const double u = 1 - t;
        const double a = u * u, b = 2 * u * t, c = t * t;
        out.push_back({a * p0[0] + b * p1[0] + c * p2[0], a * p0[1] + b * p1[1] + c * p2[1]});
    }
    return out;
}

std::vector<Point> svg_arc(const Point& p0, double rx, double ry, double angle, bool large, bool sweep,
                           const Point& p1, int steps) {
    // No ellipse can be fitted with a zero radius or between equal points, and the divisions below
    // need radii other than zero, so a straight step to p1 is returned.
    if (rx == 0 || ry == 0 || (p0[0] == p1[0] && p0[1] == p1[1])) return {p1};
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    const double phi = pynum::floor_mod(angle, 360.0) * DEG_TO_RAD;
    const double cp = std::cos(phi), sp = std::sin(phi);
    const double dx = (p0[0] - p1[0]) / 2, dy = (p0[1] - p1[1]) / 2;
    // Half the chord, turned into the axes of the ellipse, with the chord's midpoint as origin. p0
    // is then (xp, yp) and p1 is (-xp, -yp).
    const double xp = cp * dx + sp * dy, yp = -sp * dx + cp * dy;
    const double lam = (xp * xp) / (rx * rx) + (yp * yp) / (ry * ry);
    // Above 1 the radii are too short to span the two points; both grow by the same factor until
    // the ellipse just reaches. From (0, 0) to (10, 0) with radii 3, lam is 25 / 9 and the radii
    // become 5.
    if (lam > 1) {
        const double k = std::sqrt(lam);
        rx *= k;
        ry *= k;
    }
    const double sign = large == sweep ? -1.0 : 1.0;
    const double rx2 = rx * rx, ry2 = ry * ry;
    double den = rx2 * (yp * yp) + ry2 * (xp * xp);
    if (den == 0) den = 1;
    // After the scaling above this value is 0 in exact arithmetic, but rounding can leave it
    // slightly negative, and its square root would be NaN.
    const double num = pynum::py_max(0.0, (rx2 * ry2 - rx2 * (yp * yp) - ry2 * (xp * xp)) / den);
    const double coef = sign * std::sqrt(num);
    const double cxp = coef * (rx * yp / ry), cyp = coef * (-ry * xp / rx);
    const double cx = cp * cxp - sp * cyp + (p0[0] + p1[0]) / 2;
    const double cy = sp * cxp + cp * cyp + (p0[1] + p1[1]) / 2;
    const double ux = (xp - cxp) / rx, uy = (yp - cyp) / ry;
    const double vx = (-xp - cxp) / rx, vy = (-yp - cyp) / ry;
    const auto vang = [](double ax, double ay, double bx, double by) {
        return std::atan2(ax * by - ay * bx, ax * bx + ay * by);
    };
    const double theta = vang(1, 0, ux, uy);
    double delta = vang(ux, uy, vx, vy);
    // atan2 gives the shorter way round, between -PI and PI. sweep asks for a growing angle, so a
    // turn of the wrong sign is replaced by the way round the other side: -90 degrees with sweep
    // set becomes 270.
    if (!sweep && delta > 0) delta -= 2 * PI;
    if (sweep && delta < 0) delta += 2 * PI;
    const double turns = std::fabs(delta) / (2 * PI) * steps;
    // steps is the number of segments for a full turn. With steps 32, an arc of 100 degrees gives
    // 8.9, cut to 8, plus 1 = 9 segments; one of 10 degrees is raised to the minimum of 4.
    const int n = std::max(4, static_cast<int>(pynum::trunc_int(turns)) + 1);
    std::vector<Point> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i) {
        const double a = theta + delta * i / n;
        out.push_back({cx + rx * cp * std::cos(a) - ry * sp * std::sin(a), cy + rx * sp * std::cos(a) + ry * cp * std::sin(a)});
    }
    return out;
}

// ---- path data ----

std::vector<Polyline> parse_svg_path(std::string_view data) {
    PathTokens tokens(data);
    std::int64_t total = 0;
    char cmd = 0;
    Point cur{0, 0}, start{0, 0};
    Point last_ctrl{0, 0};
    bool has_last_ctrl = false;
    bool last_ctrl_cubic = false;
    bool after_close = false;
    std::vector<Polyline> paths;
    std::vector<Point> current;
    const auto finish = [&](bool closed) {
        if (current.size() >= 2 && paths.size() >= static_cast<std::size_t>(MAX_SVG_CONTOURS)) too_many_contours();
        paths.emplace_back(std::move(current), closed);
        current = {};
    };
    const auto append = [&](const std::vector<Point>& points) {
        total += static_cast<std::int64_t>(points.size()) + 1;
        if (total > MAX_SVG_POINTS) too_many_points();
        // After a Z, drawing may go on without an M. The new contour then begins at the point the
        // last one closed on: "M0 0 L9 0 L9 9 Z L5 5" gives a second contour from (0, 0) to (5,
        // 5).
        if (current.empty() && after_close) current.push_back(cur);
        after_close = false;
        current.insert(current.end(), points.begin(), points.end());
    };
    while (tokens.available(1)) {
        if (tokens.peek(0).letter) {
            cmd = tokens.peek(0).text[0];
            tokens.pop(1);
        }
        // Reached by data that starts with a number, or has one right after Z; reading stops and
        // what was gathered so far is kept.
        if (cmd == 0) break;
        const char upper = static_cast<char>(cmd & ~0x20);
        const bool rel = cmd >= 'a' && cmd <= 'z';
        if (upper == 'Z') {
            if (!current.empty()) {
                current.push_back(start);
                finish(true);
            }
            cur = start;
            has_last_ctrl = false;
            cmd = 0;
            after_close = true;
            continue;
        }
        const int params = parameter_count(upper);
        // An unknown letter, or data that ends in the middle of a command, stops the reading
        // without an error and keeps the contours up to there.
        if (params < 0 || !tokens.available(static_cast<std::size_t>(params))) break;
        double v[7];
        // A letter in place of a number makes parse_number throw, and walk then leaves out this
        // path altogether.
        for (int k = 0; k < params; ++k) v[k] = support::parse_number(tokens.peek(static_cast<std::size_t>(k)).text);
        tokens.pop(static_cast<std::size_t>(params));
        // Reads cur at the moment of the call. The cases below therefore convert their points
        // before they change cur, so that the control points and the end of a relative curve are
        // measured from the start of that curve.
        const auto pt = [&](double x, double y) -> Point { return rel ? Point{cur[0] + x, cur[1] + y} : Point{x, y}; };
        switch (upper) {
            case 'M': {
                const Point p = pt(v[0], v[1]);
                if (++total > MAX_SVG_POINTS) too_many_points();
                if (!current.empty()) finish(false);
                current = {p};
                cur = start = p;
                // Further pairs after an M are lines, in the same relative or absolute form. "m1 1
                // 2 0" starts at (1, 1) and draws to (3, 1).
                cmd = rel ? 'l' : 'L';
                after_close = false;
                break;
            }
            case 'L': {
                const Point p = pt(v[0], v[1]);
                append({p});
                cur = p;
                break;
            }
            case 'H': {
                const Point p = rel ? Point{cur[0] + v[0], cur[1]} : Point{v[0], cur[1]};
                append({p});
                cur = p;
                break;
            }
            case 'V': {
                const Point p = rel ? Point{cur[0], cur[1] + v[0]} : Point{cur[0], v[0]};
                append({p});
                cur = p;
                break;
            }
            case 'C':
            case 'S': {
                Point p1 = cur;
                std::size_t k = 0;
                if (upper == 'C') {
                    p1 = pt(v[0], v[1]);
                    k = 2;
                } else if (has_last_ctrl && last_ctrl_cubic) {
                    // The first control point mirrors the last one of the previous curve about
                    // cur, which keeps the joint smooth. With cur (10, 0) and last control (8, 3)
                    // it is (12, -3). After anything but a C or S it stays at cur.
                    p1 = {2 * cur[0] - last_ctrl[0], 2 * cur[1] - last_ctrl[1]};
                }
                const Point p2 = pt(v[k], v[k + 1]), p3 = pt(v[k + 2], v[k + 3]);
                append(cubic(cur, p1, p2, p3));
                cur = p3;
                last_ctrl = p2;
                has_last_ctrl = true;
                last_ctrl_cubic = true;
                break;
            }
            case 'Q':
            case 'T': {
                Point p1 = cur;
                std::size_t k = 0;
                if (upper == 'Q') {
                    p1 = pt(v[0], v[1]);
                    k = 2;
                } else if (has_last_ctrl && !last_ctrl_cubic) {
                    p1 = {2 * cur[0] - last_ctrl[0], 2 * cur[1] - last_ctrl[1]};
                }
                const Point p2 = pt(v[k], v[k + 1]);
                append(quadratic(cur, p1, p2));
                cur = p2;
                // The mirrored point is stored too, so a chain of T commands goes on mirroring
                // from one to the next.
                last_ctrl = p1;
                has_last_ctrl = true;
                last_ctrl_cubic = false;
                break;
            }
            case 'A': {
                const Point p = pt(v[5], v[6]);
                append(svg_arc(cur, v[0], v[1], v[2], v[3] != 0, v[4] != 0, p));
                cur = p;
                break;
            }
        }
        // S and T may mirror only across an unbroken run of curves; any other command forgets the
        // control point.
        if (upper != 'C' && upper != 'S' && upper != 'Q' && upper != 'T') has_last_ctrl = false;
    }
    if (!current.empty()) finish(false);
    return paths;
}

// ---- DXF writer ----

std::int64_t write_dxf(const fs::path& path, const std::vector<Polyline>& polylines) {
    support::create_folders(path.parent_path());
    std::vector<Polyline> cleaned;
    for (const auto& [points, closed] : polylines) {
        std::vector<Point> kept;
        for (const Point& p : points) {
            // Distance is measured from the last point kept and not from the last one read, so a
            // long run of tiny steps still yields a point once it has moved far enough.
            if (kept.empty() || std::hypot(p[0] - kept.back()[0], p[1] - kept.back()[1]) > 1e-08) kept.push_back(p);
        }
        // A closed contour gets its closing side from the flag, so an end point equal to the start
        // is dropped.
        if (closed && kept.size() > 2 &&
            std::hypot(kept.back()[0] - kept.front()[0], kept.back()[1] - kept.front()[1]) <= 1e-08) {
            kept.pop_back();
        }
        // The least that makes a shape: three corners when closed, two ends when open. Single
        // points left by a lone M are dropped here.
        if (kept.size() >= (closed ? 3u : 2u)) cleaned.emplace_back(std::move(kept), closed);
    }
    // Thrown before the temporary file is opened, so a drawing without usable contours does not
    // touch the target.
    if (cleaned.empty()) throw ImportFormatError(NO_CONTOURS_MESSAGE);
    support::TempFile out(path);
    std::string text = "0\nSECTION\n2\nHEADER\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n";
    for (const auto& [points, closed] : cleaned) {
        text += closed ? "0\nPOLYLINE\n8\n0\n66\n1\n70\n1\n" : "0\nPOLYLINE\n8\n0\n66\n1\n70\n0\n";
        for (const Point& p : points) {
            text += "0\nVERTEX\n8\n0\n10\n";
            text += pynum::format_g(p[0], 9);
            text += "\n20\n";
            text += pynum::format_g(p[1], 9);
            text += "\n30\n0\n";
            // Output is passed on in pieces of about 1 MiB, so a large drawing is not held as text
            // in full.
            if (text.size() > (1 << 20)) {
                out.write(text);
                text.clear();
            }
        }
        text += "0\nSEQEND\n";
    }
    text += "0\nENDSEC\n0\nEOF\n";
    out.write(text);
    out.commit();
    return static_cast<std::int64_t>(cleaned.size());
}

std::vector<std::string> convert_svg(const fs::path& source, const fs::path& target,
                                     const cancel::CancelFlag* cancel_event) {
    const std::string name = source.filename().string();
    std::error_code ec;
    const auto size = fs::file_size(source, ec);
    // A failed size query is not reported here; the read below is then the first to meet the
    // problem.
    if (!ec && size > MAX_XML_BYTES) {
        throw ImportFormatError("Файл SVG " + name + " слишком большой (больше " + pynum::str(MAX_XML_BYTES >> 20) +
                                " МиБ).");
    }
    pugi::xml_document doc;
    support::load_xml(doc, atomic_file::read_bytes(source), "SVG document");
    SvgConversion conversion(cancel_event);
    std::vector<Polyline> polylines;
    try {
        polylines = conversion.run(doc.document_element());
    } catch (const LimitExceeded& e) {
        throw ImportFormatError("SVG " + name + " " + e.rest());
    }
    write_dxf(target, polylines);
    return {};
}

}  // namespace murvane::format_import::detail
