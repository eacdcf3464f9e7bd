/*
 * Draws a toolpath as a flat top view or a slanted pseudo-3D view in SVG, and builds a small HTML
 * page that frames such a picture. Both exports take the same path: measure the moves, group them
 * by height with group_layers, cut each group into styled polylines with layer_polylines, gather
 * the elements as strings in a body list, then wrap them with svg_document and write the file.
 * Element order in the body is paint order, so the background comes first and the labels last. No
 * state is kept between calls. The HTML export needs only the path of the SVG and never opens it.
 */
#include "core/text_io.h"
#include "core/preview.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "core/atomic_file.h"
#include "core/pynum.h"

namespace murvane::preview {

using json_io::Json;
using pynum::format_fixed;
using pynum::py_max;
using pynum::py_min;

namespace {

// Blank border in drawing units, added on each side of the top view; the labels are placed inside
// it.
constexpr double MARGIN = 50.0;
constexpr double MARGIN_3D = 70.0;
// Used as a plain factor on y in the pseudo-3D projection, not passed to any trigonometric
// function.
constexpr double ANGLE = 0.55;
// Stretches height so that thin layers stand apart: 10 mm of Z take 22 units of the picture.
constexpr double Z_SCALE = 2.2;
// Must come last in the root tag, because it carries the closing bracket. The color set here is
// what every currentColor stroke and fill in the body resolves to.
const char* const SVG_ROOT_ATTRIBUTES = "width=\"1200\" height=\"800\" style=\"color:#111; background:white\">";

std::string f3(double value) { return format_fixed(value, 3); }
std::string f1(double value) { return format_fixed(value, 1); }
std::string count(int value) { return pynum::str(value); }

// Distinct layer keys ascending by value, each with its move indices in toolpath order.
struct Layers {
    // Parallel to moves: keys[i] names the group in moves[i]. A key is added only together with a
    // first move, so no group is ever empty and callers may take front() of each.
    std::vector<std::string> keys;
    std::vector<std::vector<std::size_t>> moves;
};

// Groups by height alone, not by runs of moves: a toolpath that returns to an earlier Z adds to
// the group already there. The first pass collects groups in order of first appearance, then an
// index array is sorted and the groups are moved out in that order.
Layers group_layers(const std::vector<ToolpathMove>& moves) {
    std::unordered_map<std::string, std::size_t> slot_of;
    Layers found;
    for (std::size_t i = 0; i < moves.size(); ++i) {
        std::string key = detail::layer_key(moves[i].z);
        // The size is read before the push below, so it is the index the new group will get. The
        // map stores its own copy of the key, which leaves the local string free to be moved
        // afterwards.
        const auto [it, inserted] = slot_of.try_emplace(key, found.keys.size());
        if (inserted) {
            found.keys.push_back(std::move(key));
            found.moves.emplace_back();
        }
        found.moves[it->second].push_back(i);
    }
    // Numeric order; "nan" after every number and equal values by text, so the order is total.
    std::vector<double> values(found.keys.size());
    // Parsed once up front so the comparator need not do it on each call. Comparing the texts
    // instead would put "10.000" before "2.000".
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = pynum::parse_float(found.keys[i]);
    std::vector<std::size_t> order(found.keys.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const bool nan_a = std::isnan(values[a]), nan_b = std::isnan(values[b]);
        // Exactly one of the two is NaN here, and a goes first when that one is b. NaN has to be
        // handled before the value comparison, since it compares false with everything and
        // std::sort needs a consistent order.
        if (nan_a != nan_b) return nan_b;
        if (!nan_a && values[a] != values[b]) return values[a] < values[b];
        return found.keys[a] < found.keys[b];
    });
    Layers sorted;
    sorted.keys.reserve(order.size());
    sorted.moves.reserve(order.size());
    for (std::size_t i : order) {
        // Moving out is fine because order holds each index exactly once.
        sorted.keys.push_back(std::move(found.keys[i]));
        sorted.moves.push_back(std::move(found.moves[i]));
    }
    return sorted;
}

using Points = std::vector<std::pair<double, double>>;

// Polylines of one layer: every segment between consecutive moves of the layer, styled by the
// move that ends it; a change of style starts a new polyline at the shared vertex.
template <class Project, class Emit>
void layer_polylines(const std::vector<ToolpathMove>& moves, const std::vector<std::size_t>& indices,
                     Project project, Emit emit) {
    // Vertices of the polyline being built. It stays empty until the second move of the layer, and
    // from then on holds at least two points, so emit never gets a shorter list.
    Points current_points;
    // Unset until the first segment exists. It is set together with current_points, so it can be
    // dereferenced whenever those are not empty.
    std::optional<bool> current_printing;
    std::optional<std::pair<double, double>> last_point;
    for (std::size_t i : indices) {
        const auto point = project(moves[i]);
        const bool printing = moves[i].printing;
        // The first move only supplies the starting vertex, and its own printing flag is not
        // looked at. A layer with a single move therefore emits nothing.
        if (!last_point) {
            last_point = point;
            continue;
        }
        // Example with moves a, b printing and c, d travelling: b starts {a, b}; c differs, so {a,
        // b} is emitted as printing and {b, c} begins; d extends it to {b, c, d}, which the final
        // emit hands out as travel.
        if (!current_printing || *current_printing != printing) {
            if (!current_points.empty()) emit(current_points, *current_printing);
            current_points = {*last_point, point};
            current_printing = printing;
        } else {
            current_points.push_back(point);
        }
        last_point = point;
    }
    // The last run has no change of style after it, so it is flushed here.
    if (!current_points.empty()) emit(current_points, *current_printing);
}

// Gives the form the points attribute takes: (1, 2) and (3, 4.5) become "1.000,2.000 3.000,4.500".
std::string points_text(const Points& points) {
    std::string text;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i > 0) text += ' ';
        text += f3(points[i].first) + "," + f3(points[i].second);
    }
    return text;
}

// Width and opacity are pasted in as given, so each view keeps its own number format; the caller
// must pass valid attribute text.
std::string polyline_element(const Points& points, const std::string& width, const std::string& opacity,
                             bool dash) {
    std::string line = "<polyline points=\"" + points_text(points) +
                       "\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"" + width +
                       "\" stroke-linecap=\"round\" stroke-linejoin=\"round\" opacity=\"" + opacity + "\"";
    if (dash) line += " stroke-dasharray=\"10 8\"";
    line += "/>";
    return line;
}

std::string svg_document(const std::string& view_box, const std::vector<std::string>& body) {
    std::string text = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"" + view_box + "\" " +
                       SVG_ROOT_ATTRIBUTES + "\n";
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (i > 0) text += '\n';
        text += body[i];
    }
    text += "\n</svg>\n";
    return text;
}

// Accepts a boolean as 1 or 0, a number, or text that parses as a number. Null, arrays and objects
// give no value, which makes profile_table drop the whole table.
std::optional<double> profile_number(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return pynum::try_parse_float(value.get<std::string>());
    return std::nullopt;
}

// Built only by profile_table, which makes sure that x1 <= x2, y1 <= y2 and all four are finite.
// The grid loops depend on this.
struct Table {
    double x1, x2, y1, y2;
};

// The printer table of the machine profile, or none when the profile yields no usable one.
std::optional<Table> profile_table(const Json& profile, const std::array<double, 4>& object_bounds) {
    // An empty profile must stop here: otherwise all four limits would fall back to the object
    // bounds and a table the size of the part would be drawn.
    if (profile.is_null() || (profile.is_object() && profile.empty())) return std::nullopt;
    if (!profile.is_object()) return std::nullopt;
    auto read = [&](const char* key, double fallback) -> std::optional<double> {
        const auto it = profile.find(key);
        // A missing key and an unusable value differ: the first takes the bound of the toolpath,
        // the second leads to no table at all.
        if (it == profile.end()) return fallback;
        return profile_number(*it);
    };
    const auto x_min = read("x_min", object_bounds[0]);
    const auto x_max = read("x_max", object_bounds[1]);
    const auto y_min = read("y_min", object_bounds[2]);
    const auto y_max = read("y_max", object_bounds[3]);
    if (!x_min || !x_max || !y_min || !y_max) return std::nullopt;
    // A table at infinity or NaN cannot be drawn or gridded.
    for (double v : {*x_min, *x_max, *y_min, *y_max}) {
        if (!std::isfinite(v)) return std::nullopt;
    }
    // Puts swapped limits in order: x_min 300 with x_max 0 gives x1 = 0 and x2 = 300.
    return Table{py_min(*x_min, *x_max), py_max(*x_min, *x_max), py_min(*y_min, *y_max), py_max(*y_min, *y_max)};
}

// Content goes in unescaped, so a caller with free text, such as the title, has to escape it
// first.
std::string text_element(double x, double y, const char* size, bool bold, const std::string& content) {
    std::string line = "<text x=\"" + f3(x) + "\" y=\"" + f3(y) + "\" font-family=\"Arial, sans-serif\" font-size=\"" +
                       size + "\"";
    if (bold) line += " font-weight=\"bold\"";
    line += " fill=\"black\">" + content + "</text>";
    return line;
}

int printing_count(const std::vector<ToolpathMove>& moves) {
    return static_cast<int>(std::count_if(moves.begin(), moves.end(), [](const ToolpathMove& m) { return m.printing; }));
}

}  // namespace

// ---- helpers ----

std::array<double, 4> detail::bounds(const std::vector<ToolpathMove>& moves) {
    // An empty toolpath gets a unit square, so later code has bounds to work with and needs no
    // special case.
    if (moves.empty()) return {0.0, 1.0, 0.0, 1.0};
    double min_x = moves[0].x, max_x = moves[0].x, min_y = moves[0].y, max_y = moves[0].y;
    for (const ToolpathMove& m : moves) {
        min_x = py_min(min_x, m.x);
        max_x = py_max(max_x, m.x);
        min_y = py_min(min_y, m.y);
        max_y = py_max(max_y, m.y);
    }
    return {min_x, max_x, min_y, max_y};
}

// Three decimals decide what counts as one layer: heights 0.2001 and 0.2004 both give "0.200" and
// are drawn together. The same text serves as the group id in the SVG.
std::string detail::layer_key(double z) { return f3(z); }

// Style of the top view: travel is thin, faint and dashed, printing thick and nearly opaque. Fewer
// than two points make no line and give an empty string.
std::string detail::svg_polyline(const std::vector<std::pair<double, double>>& points, bool dash) {
    if (points.size() < 2) return "";
    return dash ? polyline_element(points, "1.2", "0.35", true) : polyline_element(points, "2.2", "0.90", false);
}

std::string detail::xml_escape(std::string_view text) { return text_io::xml_escape(text); }

std::string detail::html_escape(std::string_view text) { return text_io::html_escape(text); }

// Percent-encodes a single path segment byte by byte, keeping only letters, digits and "-._~". A
// slash is encoded too, so a whole path must not be passed.
std::string detail::url_segment(std::string_view name) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and the
    // shift below would index outside the hex table.
    for (unsigned char c : name) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // High half first, then low half: a space, 0x20, becomes "%20".
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

// ---- top view ----

PreviewStats export_toolpath_svg(const Toolpath& toolpath, const std::filesystem::path& output_path,
                                 std::string_view title, const json_io::Json& machine_profile) {
    const std::vector<ToolpathMove>& moves = toolpath.moves;
    const auto object = detail::bounds(moves);
    const double obj_min_x = object[0], obj_max_x = object[1], obj_min_y = object[2], obj_max_y = object[3];
    // The view starts from the object bounds and grows to take in the table, so a part that sticks
    // out of the table stays visible.
    double min_x = obj_min_x, max_x = obj_max_x, min_y = obj_min_y, max_y = obj_max_y;
    const std::optional<Table> table = profile_table(machine_profile, object);
    if (table) {
        min_x = py_min(min_x, table->x1);
        max_x = py_max(max_x, table->x2);
        min_y = py_min(min_y, table->y1);
        max_y = py_max(max_y, table->y2);
    }
    const double view_min_x = min_x - MARGIN;
    const double view_min_y = min_y - MARGIN;
    // At least 1 before the margins, so a flat or single-point toolpath still gets a usable view.
    // For x from 0 to 200 the view starts at -50 and is 300 wide.
    const double view_width = py_max(1.0, max_x - min_x) + 2 * MARGIN;
    const double view_height = py_max(1.0, max_y - min_y) + 2 * MARGIN;
    // SVG y grows downwards and machine y upwards. The group transform below maps y to flip - y,
    // which swaps min_y and max_y and so mirrors the drawing within the same range: for 0 to 200,
    // y = 0 lands at 200.
    const double flip = min_y + max_y;
    // In unflipped coordinates, since the labels are added after the mirrored group is closed.
    const double text_y = view_min_y + 24;

    const Layers layers = group_layers(moves);
    const int printing_moves = printing_count(moves);
    const int travel_moves = static_cast<int>(moves.size()) - printing_moves;

    std::vector<std::string> body;
    body.push_back("<rect x=\"" + f3(view_min_x) + "\" y=\"" + f3(view_min_y) + "\" width=\"" + f3(view_width) +
                   "\" height=\"" + f3(view_height) + "\" fill=\"white\"/>");
    // Everything up to the matching closing tag is given in machine coordinates and mirrored by
    // this group.
    body.push_back("<g transform=\"translate(0," + f3(flip) + ") scale(1,-1)\">");
    if (table) {
        const double tw = py_max(1.0, table->x2 - table->x1);
        const double th = py_max(1.0, table->y2 - table->y1);
        body.push_back("<rect x=\"" + f3(table->x1) + "\" y=\"" + f3(table->y1) + "\" width=\"" + f3(tw) +
                       "\" height=\"" + f3(th) +
                       "\" fill=\"#f7f7f7\" stroke=\"#f28c28\" stroke-width=\"3\" opacity=\"0.95\"/>");
        // Aims at about ten cells along the longer side, in whole hundreds: 3000 mm gives 3000 /
        // 10 / 100 = 3 and a step of 300. For 300 mm the rounding gives 0, and the lower limit of
        // 100 keeps the step positive, without which the loops below would not advance.
        const double step =
            py_max(100.0, 100.0 * static_cast<double>(pynum::round_int(py_max(tw, th) / 10.0 / 100.0)));
        const char* grid_style = "\" stroke=\"#ddd\" stroke-width=\"1\" opacity=\"0.7\"/>";
        // Lines fall on multiples of the step rather than on offsets from the table edge. The
        // small tolerance keeps a line lying on the far edge in spite of rounding error: 0 to 300
        // with a step of 100 gives 0, 100, 200 and 300.
        for (double gx = std::floor(table->x1 / step) * step; gx <= table->x2 + 1e-06; gx += step) {
            body.push_back("<line x1=\"" + f3(gx) + "\" y1=\"" + f3(table->y1) + "\" x2=\"" + f3(gx) + "\" y2=\"" +
                           f3(table->y2) + grid_style);
        }
        for (double gy = std::floor(table->y1 / step) * step; gy <= table->y2 + 1e-06; gy += step) {
            body.push_back("<line x1=\"" + f3(table->x1) + "\" y1=\"" + f3(gy) + "\" x2=\"" + f3(table->x2) +
                           "\" y2=\"" + f3(gy) + grid_style);
        }
        // The group would show this text upside down, so it is mirrored a second time and its y is
        // negated to match. With y2 = 200 the attribute is -182, which its own mirror turns into
        // 182, that is 18 below the top edge of the table.
        body.push_back("<text x=\"" + f3(table->x1 + 12) + "\" y=\"" + f3(18 - table->y2) +
                       "\" transform=\"scale(1,-1)\" font-family=\"Arial, sans-serif\" font-size=\"18\" "
                       "fill=\"#c46b00\">Printer table / рабочая зона: " +
                       format_fixed(tw, 0) + " × " + format_fixed(th, 0) + " mm</text>");
    }
    // At least 1 so that the frame of a straight or single-point toolpath keeps an area. The size
    // label uses these same values.
    const double frame_width = py_max(1.0, obj_max_x - obj_min_x);
    const double frame_height = py_max(1.0, obj_max_y - obj_min_y);
    body.push_back("<rect x=\"" + f3(obj_min_x) + "\" y=\"" + f3(obj_min_y) + "\" width=\"" + f3(frame_width) +
                   "\" height=\"" + f3(frame_height) +
                   "\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" opacity=\"0.35\"/>");
    for (std::size_t l = 0; l < layers.keys.size(); ++l) {
        body.push_back("<g id=\"layer-" + detail::xml_escape(layers.keys[l]) + "\" opacity=\"0.88\">");
        layer_polylines(
            moves, layers.moves[l], [](const ToolpathMove& m) { return std::pair{m.x, m.y}; },
            [&](const Points& points, bool printing) { body.push_back(detail::svg_polyline(points, !printing)); });
        body.push_back("</g>");
    }
    // A separate pass after all layers, so the start markers lie on top of the lines.
    for (const auto& indices : layers.moves) {
        const ToolpathMove& first = moves[indices.front()];
        body.push_back("<circle cx=\"" + f3(first.x) + "\" cy=\"" + f3(first.y) +
                       "\" r=\"5\" fill=\"currentColor\" opacity=\"0.55\"/>");
    }
    // Closes the mirrored group; text added after this reads upright.
    body.push_back("</g>");
    body.push_back(text_element(view_min_x + 10, text_y, "16", false, detail::xml_escape(title)));
    body.push_back(text_element(view_min_x + 10, text_y + 24, "13", false,
                                "Layers: " + count(static_cast<int>(layers.keys.size())) +
                                    " | Printing moves: " + count(printing_moves) +
                                    " | Travel moves: " + count(travel_moves)));
    body.push_back(text_element(view_min_x + 10, text_y + 46, "15", true,
                                "Trajectory size: " + f1(frame_width) + " × " + f1(frame_height) + " mm"));

    const std::string view_box = f3(view_min_x) + " " + f3(view_min_y) + " " + f3(view_width) + " " + f3(view_height);
    atomic_file::write_text(output_path, svg_document(view_box, body));
    // The bounds returned include the table when there is one, unlike those of the pseudo-3D
    // export, which cover the moves alone.
    return PreviewStats{min_x, max_x, min_y, max_y, static_cast<int>(layers.keys.size()), printing_moves,
                        travel_moves};
}

void export_preview_html(const std::filesystem::path& svg_path, const std::filesystem::path& html_path,
                         std::string_view title) {
    // The page refers to the picture by bare file name, so the two files must stay in the same
    // folder for the frame to load.
    const std::string name = svg_path.filename().string();
    const std::string safe_title = detail::html_escape(title);
    // For the visible text only. The frame source is percent-encoded first and then escaped, as it
    // is a URL inside an attribute.
    const std::string safe_name = detail::html_escape(name);
    const std::string lines[] = {
        "<!doctype html>",
        "<html lang=\"ru\">",
        "<head>",
        "  <meta charset=\"utf-8\">",
        "  <title>" + safe_title + "</title>",
        "  <style>",
        "    body { font-family: Arial, sans-serif; margin: 24px; background: #f6f6f6; color: #111; }",
        "    .card { background: white; border: 1px solid #ddd; border-radius: 10px; padding: 16px; }",
        "    iframe { width: 100%; height: 80vh; border: 1px solid #ddd; background: white; }",
        "    code { background: #eee; padding: 2px 5px; border-radius: 4px; }",
        "  </style>",
        "</head>",
        "<body>",
        "  <div class=\"card\">",
        "    <h1>" + safe_title + "</h1>",
        "    <p>Сплошные линии — печать. Пунктир — холостые перемещения. Точки — старт слоёв.</p>",
        "    <p><b>Важно:</b> размеры в preview считаются в миллиметрах по координатам траектории, а не по "
        "физическому размеру SVG на экране.</p>",
        "    <p>Файл SVG: <code>" + safe_name + "</code></p>",
        "    <iframe src=\"" + detail::html_escape(detail::url_segment(name)) + "\"></iframe>",
        "  </div>",
        "</body>",
        "</html>",
    };
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    atomic_file::write_text(html_path, text);
}

// ---- pseudo-3D view ----

PreviewStats export_toolpath_svg_3d(const Toolpath& toolpath, const std::filesystem::path& output_path,
                                    std::string_view title, const json_io::Json& /*machine_profile*/) {
    const std::vector<ToolpathMove>& moves = toolpath.moves;
    // Oblique projection: y shifts a point left and down, z lifts it, as smaller SVG y is higher
    // on screen. Point (100, 100, 10) gives x = 100 - 55 = 45 and y = 55 - 22 = 33. Since the sign
    // of z is dealt with here, this view needs no mirrored group.
    auto project = [](double x, double y, double z) { return std::pair{x - ANGLE * y, ANGLE * y - Z_SCALE * z}; };
    auto polyline_3d = [](const Points& points, bool dash, double width, double opacity) {
        return polyline_element(points, pynum::repr(width), pynum::repr(opacity), dash);
    };

    const auto b = detail::bounds(moves);
    const double min_x = b[0], max_x = b[1], min_y = b[2], max_y = b[3];
    // Stands in for the height range when there are no moves, matching the unit square from
    // bounds.
    double min_z = 0.0, max_z = 1.0;
    if (!moves.empty()) {
        min_z = max_z = moves[0].z;
        for (const ToolpathMove& m : moves) {
            min_z = py_min(min_z, m.z);
            max_z = py_max(max_z, m.z);
        }
    }
    double pmin_x = 0.0, pmax_x = 0.0, pmin_y = 0.0, pmax_y = 0.0;
    for (std::size_t i = 0; i < moves.size(); ++i) {
        const auto [px, py] = project(moves[i].x, moves[i].y, moves[i].z);
        // Seeded from the first move, because starting at zero would pull the origin into the view
        // of a part that lies far from it.
        if (i == 0) {
            pmin_x = pmax_x = px;
            pmin_y = pmax_y = py;
        } else {
            pmin_x = py_min(pmin_x, px);
            pmax_x = py_max(pmax_x, px);
            pmin_y = py_min(pmin_y, py);
            pmax_y = py_max(pmax_y, py);
        }
    }
    const double left = pmin_x - MARGIN_3D;
    const double top = pmin_y - MARGIN_3D;
    const double width = py_max(1.0, pmax_x - pmin_x) + 2 * MARGIN_3D;
    const double height = py_max(1.0, pmax_y - pmin_y) + 2 * MARGIN_3D;

    const Layers layers = group_layers(moves);
    const int layer_count = static_cast<int>(layers.keys.size());
    const int printing_moves = printing_count(moves);
    const int travel_moves = static_cast<int>(moves.size()) - printing_moves;

    std::vector<std::string> body;
    body.push_back("<rect x=\"" + f3(left) + "\" y=\"" + f3(top) + "\" width=\"" + f3(width) + "\" height=\"" +
                   f3(height) + "\" fill=\"white\"/>");
    // Listed in order around the rectangle, so joining neighbours draws its sides and not its
    // diagonals.
    const std::array<std::pair<double, double>, 4> corners{
        std::pair{min_x, min_y}, std::pair{max_x, min_y}, std::pair{max_x, max_y}, std::pair{min_x, max_y}};
    Points frame;
    for (const auto& [x, y] : corners) frame.push_back(project(x, y, min_z));
    // A polyline does not close itself, so the first corner is repeated to draw the fourth side.
    frame.push_back(frame.front());
    body.push_back(polyline_3d(frame, true, 1.0, 0.35));
    // The four upright edges, from the lowest to the highest Z, show the height of the part.
    for (const auto& [x, y] : corners) {
        body.push_back(polyline_3d({project(x, y, min_z), project(x, y, max_z)}, true, 1.0, 0.22));
    }
    for (int l = 0; l < layer_count; ++l) {
        // Higher layers are more opaque: with two layers the values are 0.625 and 0.9. The product
        // is a double before the division, so nothing is cut to an integer, and the loop body
        // cannot run with a count of zero.
        const double opacity = 0.35 + 0.55 * (l + 1) / layer_count;
        body.push_back("<g id=\"layer-3d-" + detail::xml_escape(layers.keys[l]) + "\" opacity=\"" + f3(opacity) +
                       "\">");
        layer_polylines(
            moves, layers.moves[l], [&](const ToolpathMove& m) { return project(m.x, m.y, m.z); },
            [&](const Points& points, bool printing) {
                body.push_back(printing ? polyline_3d(points, false, 2.0, 0.9) : polyline_3d(points, true, 1.0, 0.28));
            });
        body.push_back("</g>");
    }
    for (const auto& indices : layers.moves) {
        const ToolpathMove& first = moves[indices.front()];
        const auto [px, py] = project(first.x, first.y, first.z);
        body.push_back("<circle cx=\"" + f3(px) + "\" cy=\"" + f3(py) +
                       "\" r=\"4\" fill=\"currentColor\" opacity=\"0.55\"/>");
    }
    const double text_top = top + 24;
    body.push_back(text_element(left + 10, text_top, "16", false, detail::xml_escape(title)));
    body.push_back(text_element(left + 10, text_top + 24, "13", false,
                                "Layers: " + count(layer_count) + " | Z: " + f1(min_z) + "–" + f1(max_z) +
                                    " mm | Printing moves: " + count(printing_moves) +
                                    " | Travel moves: " + count(travel_moves)));
    body.push_back(text_element(left + 10, text_top + 46, "15", true,
                                "XY size: " + f1(max_x - min_x) + " × " + f1(max_y - min_y) +
                                    " mm | Height: " + f1(max_z) + " mm"));

    const std::string view_box = f3(left) + " " + f3(top) + " " + f3(width) + " " + f3(height);
    atomic_file::write_text(output_path, svg_document(view_box, body));
    return PreviewStats{min_x, max_x, min_y, max_y, layer_count, printing_moves, travel_moves};
}

}  // namespace murvane::preview
