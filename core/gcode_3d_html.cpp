/*
 * Turns a G-code file into one self-contained HTML page with a rotatable canvas view of its moves,
 * and returns the statistics that the page shows. SegmentSource reads the file line by line, uses
 * parse_tokens to split each line into a command and its words, and keeps the position, pump state
 * and layer table that make a line into a segment. The exporter writes each segment straight into
 * the page as a row of numbers while StatsSum adds it up. The statistics and the workspace follow
 * the rows, because the totals are known only after the last move. The script in the template
 * reads those rows by index, so the row layout here and the indices there must change together.
 */
#include "core/gcode_3d_html.h"

#include <cmath>
#include <unordered_map>

#include "core/atomic_file.h"
#include "core/pynum.h"

namespace murvane::gcode_3d_html {

namespace {

// The page; "__TITLE__" and "__PAYLOAD__" are filled in once each.
constexpr std::string_view PAGE_TEMPLATE = R"PAGE(<!DOCTYPE html>
<html lang="ru">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>__TITLE__</title>
<style>
html, body { margin: 0; padding: 0; width: 100%; height: 100%; overflow: hidden; background: #111; color: #eee; font-family: Arial, sans-serif; }
#bar { position: fixed; top: 0; left: 0; right: 0; min-height: 58px; box-sizing: border-box; z-index: 2;
  display: flex; flex-wrap: wrap; align-items: center; gap: 14px; padding: 8px 12px;
  background: #1d1d1d; border-bottom: 1px solid #444; }
#canvas { position: fixed; top: 58px; left: 0; right: 0; bottom: 0; width: 100%; height: calc(100% - 58px);
  display: block; background: linear-gradient(to bottom, #181818, #101010); }
input { accent-color: #f28c28; }
select, button { background: #333; color: #eee; border: 1px solid #666; padding: 5px 8px; border-radius: 6px; }
#layer { width: 220px; }
#stats { color: #bbb; font-size: 12px; }
</style>
</head>
<body>
<div id="bar">
<b id="title"></b>
<label><input type="checkbox" id="prints" checked> print / печать</label>
<label><input type="checkbox" id="travels"> travels / холостые</label>
<label><input type="checkbox" id="table" checked> table / стол</label>
<label>Quality: <select id="quality"><option value="fast">fast</option><option value="balanced" selected>balanced</option><option value="detailed">detailed</option></select></label>
<label>Layer: <input type="range" id="layer" min="0" max="0" step="1" value="0"><span id="layerTxt"> all</span></label>
<button id="reset" type="button">Reset</button>
<span id="stats"></span>
</div>
<canvas id="canvas"></canvas>
<script>
const DATA = __PAYLOAD__;
(function () {
  "use strict";
  const $ = (id) => document.getElementById(id);
  const canvas = $("canvas");
  const ctx = canvas.getContext("2d");
  const slider = $("layer");
  const segments = Array.isArray(DATA.segments) ? DATA.segments : [];
  const stats = DATA.stats || {};
  const ws = DATA.workspace;
  const BUDGET = { fast: 12000, balanced: 45000, detailed: 120000 };

  $("title").textContent = DATA.title;
  slider.max = String(stats.layers || 0);

  const bbox = Array.isArray(stats.bbox) ? stats.bbox : [0, 0, 0, 0, 0, 0];
  let [bx0, bx1, by0, by1, bz0, bz1] = bbox;
  if (ws) {
    bx0 = Math.min(bx0, ws.x_min); bx1 = Math.max(bx1, ws.x_max);
    by0 = Math.min(by0, ws.y_min); by1 = Math.max(by1, ws.y_max);
    bz0 = Math.min(bz0, ws.z_min); bz1 = Math.max(bz1, ws.z_max);
  }
  const cx = (bx0 + bx1) / 2, cy = (by0 + by1) / 2, cz = (bz0 + bz1) / 2;
  const size = Math.max(10, bx1 - bx0, by1 - by0, 3 * (bz1 - bz0));

  const START = { rotX: -0.9, rotZ: -0.65, zoom: 1, panX: 0, panY: 0 };
  let rotX = START.rotX, rotZ = START.rotZ, zoom = START.zoom, panX = START.panX, panY = START.panY;
  let dragging = false, panning = false, lastX = 0, lastY = 0;
  let pending = false;

  function project(x, y, z, w, h) {
    const xc = x - cx, yc = y - cy, zc = 2 * (z - cz);
    const x1 = xc * Math.cos(rotZ) - yc * Math.sin(rotZ);
    const y1 = xc * Math.sin(rotZ) + yc * Math.cos(rotZ);
    const y2 = y1 * Math.cos(rotX) - zc * Math.sin(rotX);
    const depth = y1 * Math.sin(rotX) + zc * Math.cos(rotX);
    const s = Math.min(w, h) / size * 0.78 * zoom;
    return [w / 2 + x1 * s + panX, h / 2 + y2 * s + panY, depth];
  }

  function line(a, b) {
    ctx.beginPath();
    ctx.moveTo(a[0], a[1]);
    ctx.lineTo(b[0], b[1]);
    ctx.stroke();
  }

  function gridStep(extent) {
    return Math.max(100, Math.round(extent / 10 / 100) * 100);
  }

  function drawTable(w, h) {
    const z0 = ws.z_min;
    const corners = [[ws.x_min, ws.y_min], [ws.x_max, ws.y_min], [ws.x_max, ws.y_max], [ws.x_min, ws.y_max]];
    ctx.setLineDash([]);
    ctx.strokeStyle = "rgba(242,140,40,0.18)";
    ctx.lineWidth = 1;
    const sx = gridStep(ws.x_max - ws.x_min), sy = gridStep(ws.y_max - ws.y_min);
    for (let k = Math.ceil(ws.x_min / sx); k * sx <= ws.x_max; k++) {
      line(project(k * sx, ws.y_min, z0, w, h), project(k * sx, ws.y_max, z0, w, h));
    }
    for (let k = Math.ceil(ws.y_min / sy); k * sy <= ws.y_max; k++) {
      line(project(ws.x_min, k * sy, z0, w, h), project(ws.x_max, k * sy, z0, w, h));
    }
    ctx.strokeStyle = "rgba(242,140,40,0.95)";
    ctx.lineWidth = 2.5;
    ctx.beginPath();
    corners.forEach((c, i) => {
      const p = project(c[0], c[1], z0, w, h);
      if (i === 0) ctx.moveTo(p[0], p[1]); else ctx.lineTo(p[0], p[1]);
    });
    ctx.closePath();
    ctx.stroke();
    ctx.strokeStyle = "rgba(242,140,40,0.25)";
    ctx.lineWidth = 1;
    ctx.setLineDash([4, 5]);
    for (const c of corners) line(project(c[0], c[1], z0, w, h), project(c[0], c[1], ws.z_max, w, h));
    ctx.setLineDash([]);
  }

  function draw() {
    pending = false;
    const w = canvas.clientWidth, h = canvas.clientHeight;
    ctx.clearRect(0, 0, w, h);
    if (ws && $("table").checked) drawTable(w, h);

    const layer = Number(slider.value) || 0;
    $("layerTxt").textContent = layer === 0 ? " all" : " " + layer;
    const showPrints = $("prints").checked, showTravels = $("travels").checked;
    const filtered = [];
    for (const s of segments) {
      if (layer > 0 && s[7] !== layer) continue;
      if (s[6] ? !showPrints : !showTravels) continue;
      filtered.push(s);
    }
    const budget = BUDGET[$("quality").value] || BUDGET.balanced;
    const stride = Math.max(1, Math.ceil(filtered.length / budget));
    const kept = [];
    for (let i = 0; i < filtered.length; i += stride) {
      const s = filtered[i];
      const a = project(s[0], s[1], s[2], w, h), b = project(s[3], s[4], s[5], w, h);
      kept.push({ s: s, a: a, b: b, depth: (a[2] + b[2]) / 2 });
    }
    kept.sort((p, q) => p.depth - q.depth);
    for (const k of kept) {
      if (k.s[6]) {
        ctx.setLineDash([]);
        ctx.strokeStyle = "hsl(" + ((k.s[7] * 37) % 360) + ",85%,58%)";
        ctx.lineWidth = 2.2;
      } else {
        ctx.setLineDash([5, 5]);
        ctx.strokeStyle = "rgba(180,180,180,0.45)";
        ctx.lineWidth = 1;
      }
      line(k.a, k.b);
    }
    ctx.setLineDash([]);

    const table = ws
      ? (ws.x_max - ws.x_min).toFixed(0) + "\u00d7" + (ws.y_max - ws.y_min).toFixed(0) + "\u00d7" +
        (ws.z_max - ws.z_min).toFixed(0) + " mm"
      : "none";
    $("stats").textContent = "segments: " + stats.count + " | shown: " + kept.length + "/" + filtered.length +
      " | layers: " + stats.layers + " | table: " + table;
  }

  function requestDraw() {
    if (pending) return;
    pending = true;
    window.requestAnimationFrame(draw);
  }

  function resize() {
    const ratio = window.devicePixelRatio || 1;
    canvas.width = Math.floor(canvas.clientWidth * ratio);
    canvas.height = Math.floor(canvas.clientHeight * ratio);
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    requestDraw();
  }

  canvas.addEventListener("mousedown", (ev) => {
    dragging = true;
    panning = ev.shiftKey || ev.button === 1;
    lastX = ev.clientX;
    lastY = ev.clientY;
    ev.preventDefault();
  });
  window.addEventListener("mousemove", (ev) => {
    if (!dragging) return;
    const dx = ev.clientX - lastX, dy = ev.clientY - lastY;
    lastX = ev.clientX;
    lastY = ev.clientY;
    if (panning) {
      panX += dx;
      panY += dy;
    } else {
      rotZ += dx * 0.008;
      rotX += dy * 0.008;
    }
    requestDraw();
  });
  window.addEventListener("mouseup", () => { dragging = false; });
  canvas.addEventListener("wheel", (ev) => {
    ev.preventDefault();
    zoom = Math.min(50, Math.max(0.05, zoom * Math.exp(-0.001 * ev.deltaY)));
    requestDraw();
  }, { passive: false });
  slider.addEventListener("input", requestDraw);
  for (const id of ["prints", "travels", "table", "quality"]) $(id).addEventListener("change", requestDraw);
  $("reset").addEventListener("click", () => {
    rotX = START.rotX; rotZ = START.rotZ; zoom = START.zoom; panX = START.panX; panY = START.panY;
    slider.value = "0";
    $("travels").checked = false;
    $("prints").checked = true;
    $("table").checked = true;
    requestDraw();
  });
  window.addEventListener("resize", resize);
  resize();
})();
</script>
</body>
</html>
)PAGE";

// ASCII ranges written out, so the result does not depend on the locale and bytes above 127 never
// count as letters.
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Returns k itself when no digit stands there, and text.size() when the digits run to the end, so
// callers must check the bound before reading the character at the result.
std::size_t skip_digits(std::string_view text, std::size_t k) {
    while (k < text.size() && is_digit(text[k])) ++k;
    return k;
}

// End of the longest match of "\d*\.?\d+" at k (a number always ends in a digit), or npos.
std::size_t number_end(std::string_view text, std::size_t k) {
    // For "12.5" d is 2, a digit follows the point and the end is 4. For ".5" d is 0 and the end
    // is 2. For "12." no digit follows the point, so the end is 2 and the point stays outside the
    // number. A lone "." gives npos.
    const std::size_t d = skip_digits(text, k);
    if (d + 1 < text.size() && text[d] == '.' && is_digit(text[d + 1])) return skip_digits(text, d + 1);
    return d > k ? d : std::string_view::npos;
}

// One address word such as X-5. The letter keeps its case from the text, and number is a view into
// the text given to next_word, so a Word must not outlive that text.
struct Word {
    char letter;
    std::string_view number;
};

// Finds the next letter followed by a number, starting at pos, and moves pos just past that number
// so that repeated calls walk the line. "G1 X-5" gives G with "1", then X with "-5". At the end
// pos is set to the text size, so a further call returns false at once; word is then left as it
// was.
bool next_word(std::string_view text, std::size_t& pos, Word& word) {
    const std::size_t n = text.size();
    for (std::size_t i = pos; i < n; ++i) {
        if (!is_letter(text[i])) continue;
        std::size_t j = i + 1;
        while (j < n) {
            // Whitespace is stepped over by the length space_at reports rather than one byte at a
            // time. "X 5" and "X5" thus give the same word.
            const std::size_t len = gcode_lexer::space_at(text, j);
            if (len == 0) break;
            j += len;
        }
        std::size_t end = std::string_view::npos;
        // A minus sign counts only when a number follows it directly, so "X-5" is a word and "X-
        // 5" is not. j stays on the sign, which keeps it in the number's view.
        if (j < n && text[j] == '-') end = number_end(text, j + 1);
        if (end == std::string_view::npos) end = number_end(text, j);
        // A letter with no number after it is passed over and the search goes on with the next
        // character: "GX5" yields X with "5".
        if (end == std::string_view::npos) continue;
        word = Word{text[i], text.substr(j, end - j)};
        pos = end;
        return true;
    }
    pos = n;
    return false;
}

// One pass over the input, so the "&" of an entity just written is not escaped again. Quotes stay
// as they are: the result fits element text such as the page's title element, not an attribute
// value.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

// Compact JSON whose text can sit inside a script element: every "<" (only ever inside a
// string) becomes its Unicode escape, so no "</script>" or "<!--" can end or bend the element.
std::string script_json(const json_io::Json& value) {
    // The default separators are replaced by ones without spaces, to keep the payload compact.
    json_io::DumpOptions options;
    options.item_separator = ",";
    options.key_separator = ":";
    const std::string text = json_io::dumps(value, options);
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // The replacement is six plain characters that the script's parser turns back into "<", so
        // the title shown in the page is unchanged.
        if (c == '<') out += "\\u003c";
        else out += c;
    }
    return out;
}

// float(value) for a profile entry: numbers, booleans and numeric texts convert.
std::optional<double> to_double(const json_io::Json& value) {
    // Booleans are handled before numbers and become 1 or 0. Null, arrays and objects give no
    // value, which makes workspace_of give up the workspace.
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return pynum::try_parse_float(value.get<std::string>());
    return std::nullopt;
}

// Builds the table box for the page, or null when there is no usable profile; the script then
// draws no table and reports "none". With only x_max = 300 in the profile and a bbox of [0, 120,
// 0, 80, 0, 5], the box runs 0 to 300 in x, 0 to 80 in y and 0 to 5 in z.
json_io::Json workspace_of(const std::optional<json_io::Json>& profile, const json_io::Json& bbox) {
    if (!profile || !profile->is_object() || profile->empty()) return nullptr;
    // Same order as the bbox array of StatsSum, since the loop uses one index for both; index 4 is
    // z_min.
    static constexpr const char* KEYS[6] = {"x_min", "x_max", "y_min", "y_max", "z_min", "z_max"};
    json_io::Json ws = json_io::Json::object();
    for (int k = 0; k < 6; ++k) {
        // The floor defaults to 0, every other bound to the drawing's extent.
        const json_io::Json fallback = k == 4 ? json_io::Json(0) : bbox[static_cast<std::size_t>(k)];
        const auto it = profile->find(KEYS[k]);
        // The fallback stands in for a missing key alone. A key that is present but holds null or
        // unreadable text gives no value, and a single such bound drops the whole workspace.
        const std::optional<double> v = to_double(it != profile->end() ? *it : fallback);
        if (!v) return nullptr;
        ws[KEYS[k]] = *v;
    }
    // A name that is not a string is kept as its JSON text instead of being rejected, unlike a bad
    // bound.
    const auto name = profile->find("name");
    if (name == profile->end()) ws["name"] = "Machine workspace";
    else if (name->is_string()) ws["name"] = name->get<std::string>();
    else ws["name"] = json_io::dumps_canonical(*name);
    return ws;
}

// The text json_io gives a float, for the rows written without a Json value per number.
void append_json_float(std::string& out, double v) {
    // Strict JSON has no NaN or Infinity, but the payload is read as a JavaScript expression,
    // where both words are valid numbers.
    if (std::isfinite(v)) out += pynum::repr(v);
    else out += std::isnan(v) ? "NaN" : (v > 0 ? "Infinity" : "-Infinity");
}

// The view statistics, summed one segment at a time.
class StatsSum {
public:
    void add(const GCodeSegment& s) {
        // The box starts from the first segment's start point. Starting from the zeros in b_ would
        // stretch it to the origin even when no segment comes near it.
        if (count_ == 0) {
            b_[0] = b_[1] = s.x1;
            b_[2] = b_[3] = s.y1;
            b_[4] = b_[5] = s.z1;
        }
        ++count_;
        // Both ends widen the box, so travel moves count towards it as much as printed ones.
        widen(s.x1, s.y1, s.z1);
        widen(s.x2, s.y2, s.z2);
        const double dx = s.x2 - s.x1, dy = s.y2 - s.y1, dz = s.z2 - s.z1;
        const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (s.printing) {
            ++prints_;
            print_len_ += length;
        } else {
            travel_len_ += length;
        }
        // The highest layer number, which the page uses as the slider's maximum. For segments from
        // SegmentSource it is also the number of distinct heights among them, because layers are
        // numbered from 1 without gaps.
        layers_ = std::max(layers_, s.layer);
    }

    // The exporter reads this before adding the current segment, to tell whether a row has already
    // been written.
    std::int64_t count() const { return count_; }

    // Can be called at any time and leaves the sums untouched. Without segments the bbox is six
    // zeros and print_len and travel_len are absent, so a caller must not expect those two keys in
    // every result.
    json_io::Json result() const {
        json_io::Json out = json_io::Json::object();
        out["count"] = count_;
        out["print_count"] = prints_;
        out["travel_count"] = count_ - prints_;
        out["layers"] = layers_;
        if (count_ == 0) {
            out["bbox"] = json_io::Json::array({0, 0, 0, 0, 0, 0});
            return out;
        }
        out["bbox"] = json_io::Json::array({b_[0], b_[1], b_[2], b_[3], b_[4], b_[5]});
        out["print_len"] = print_len_;
        out["travel_len"] = travel_len_;
        return out;
    }

private:
    void widen(double x, double y, double z) {
        b_[0] = pynum::py_min(b_[0], x);
        b_[1] = pynum::py_max(b_[1], x);
        b_[2] = pynum::py_min(b_[2], y);
        b_[3] = pynum::py_max(b_[3], y);
        b_[4] = pynum::py_min(b_[4], z);
        b_[5] = pynum::py_max(b_[5], z);
    }

    std::int64_t count_ = 0;
    std::int64_t prints_ = 0;
    std::int64_t layers_ = 0;
    double print_len_ = 0.0;
    double travel_len_ = 0.0;
    // x min, x max, y min, y max, z min, z max: the order that workspace_of and the page's script
    // rely on. The values mean nothing until the first segment is added.
    double b_[6] = {};
};

// The segments of a G-code file one at a time, in file order, read line by line.
class SegmentSource {
public:
    // FileNotFoundError / OSError when the file cannot be opened.
    explicit SegmentSource(const std::filesystem::path& path)
        : lines_(path, gcode_lexer::Decode::drop, gcode_lexer::Breaks::all) {}

    // The next segment; false at the end of the file. OSError when reading fails.
    bool next(GCodeSegment& segment);

private:
    // Layers are numbered by first appearance, not by height: moves ending at 5, 0.2 and 0.4 get
    // 1, 2 and 3, and a later return to 5 gets 1 again. Rounding to three decimals lets 0.2 and
    // 0.2000001 share a layer. Numbers start at 1 because the page's slider uses 0 for all layers.
    std::int64_t layer_for(double zz) {
        const double key = pynum::round_to(zz, 3);
        const auto [it, added] = layer_table_.try_emplace(key, static_cast<std::int64_t>(layer_table_.size()) + 1);
        return it->second;
    }

    gcode_lexer::LineReader lines_;
    // Rounded height to layer number. Entries are never removed, since a later move may come back
    // to any height.
    std::unordered_map<double, std::int64_t> layer_table_;
    // Where the last G0 or G1 line ended. It starts at the origin and supplies the axes that a
    // line leaves out.
    double x_ = 0.0;
    double y_ = 0.0;
    double z_ = 0.0;
    // Holds from line to line until the opposite pump word comes.
    bool pump_ = false;
};

// Reads on until a line gives a real move, so one call may consume many lines. Comments, pump
// words and other commands produce no segment, but position, pump state and layer table carry over
// between calls. The source can therefore be read just once, front to back.
bool SegmentSource::next(GCodeSegment& segment) {
    std::string_view line;
    while (lines_.next(line)) {
        const detail::ParsedTokens parsed = detail::parse_tokens(line);
        // An unreadable line is skipped whole: it changes neither position nor pump, and the next
        // move starts from the last position read.
        if (!parsed.cmd || parsed.unreadable) continue;
        const std::string& cmd = *parsed.cmd;
        // The pump words by number, as every other reader of the system reads them.
        if (cmd == "M03" || cmd == "M3") {
            // Other words on a pump line are not looked at, so it never moves the position.
            pump_ = true;
            continue;
        }
        if (cmd == "M05" || cmd == "M5") {
            pump_ = false;
            continue;
        }
        // The command's number is compared as text, hence both spellings. Case and inner spaces no
        // longer matter here: "g 1" arrives as "G1".
        const bool linear = cmd == "G1" || cmd == "G01";
        if (!linear && cmd != "G0" && cmd != "G00") continue;
        const gcode_lexer::Params& p = parsed.params;
        // Coordinates are taken as absolute targets, and a missing axis keeps its last value:
        // after X10 Y5, a line with only Y8 ends at X10 Y8.
        const double nx = p.has('X') ? p.get('X') : x_;
        const double ny = p.has('Y') ? p.get('Y') : y_;
        const double nz = p.has('Z') ? p.get('Z') : z_;
        // A line that repeats the current position, or changes only words such as the feed rate,
        // gives no segment. The small tolerance keeps rounding noise from counting as a move.
        const bool moved =
            std::fabs(nx - x_) > 0.000001 || std::fabs(ny - y_) > 0.000001 || std::fabs(nz - z_) > 0.000001;
        if (moved) {
            // A G0 is never printing, even with the pump on. A G1 prints when the pump runs or
            // when its own line has an E or A word, whatever that word's value.
            const bool printing = linear && (pump_ || p.has('E') || p.has('A'));
            // The layer comes from the end height, so a move from z 0.2 up to 0.4 belongs to the
            // layer of 0.4. Asking for the layer only on a real move keeps heights without a
            // segment out of the table.
            segment = {x_, y_, z_, nx, ny, nz, printing, layer_for(nz)};
        }
        // The position advances after the segment has copied the old one and before the return, as
        // the next call continues from here.
        x_ = nx;
        y_ = ny;
        z_ = nz;
        if (moved) return true;
    }
    return false;
}

}  // namespace

namespace detail {

// Splits a line into its command, the first word, and the parameters that follow. The command
// keeps its number as written, so "g01 x5" gives "G01" and X = 5. A line without any word leaves
// cmd empty, which SegmentSource skips.
ParsedTokens parse_tokens(std::string_view raw) {
    ParsedTokens out;
    // Storage handed to strip_comments; it must live as long as text, which may refer to it.
    std::string without_comments;
    std::string_view text = gcode_lexer::strip_comments(raw, without_comments);
    text = gcode_lexer::strip(text);
    std::size_t pos = 0;
    Word word{};
    bool first = true;
    while (next_word(text, pos, word)) {
        if (first) {
            std::string cmd(1, upper(word.letter));
            for (const char c : word.number) cmd += c;
            out.cmd = std::move(cmd);
            first = false;
            continue;
        }
        const double value = gcode_lexer::token_value(word.number);
        // A number too large for a double marks the line unreadable, so no infinite coordinate
        // reaches the position, the statistics or the page.
        if (std::isinf(value)) out.unreadable = true;
        out.params.set(upper(word.letter), value);
    }
    // next_word passes silently over letters that have no number, so broken words need this
    // separate check of the whole text.
    out.unreadable = out.unreadable || gcode_lexer::has_broken_word(text);
    return out;
}

// Gives the same figures as the exporter for the same segments, because both add them through
// StatsSum in the same way.
json_io::Json stats(const std::vector<GCodeSegment>& segments) {
    StatsSum sum;
    for (const GCodeSegment& s : segments) sum.add(s);
    return sum.result();
}

}  // namespace detail

// Holds every move in memory, so its use grows with the file; the exporter reads from
// SegmentSource directly instead.
std::vector<GCodeSegment> read_gcode_segments(const std::filesystem::path& gcode_path) {
    SegmentSource source(gcode_path);
    std::vector<GCodeSegment> segments;
    GCodeSegment segment;
    while (source.next(segment)) segments.push_back(segment);
    return segments;
}

json_io::Json export_gcode_3d_html(const std::filesystem::path& gcode_path, const std::filesystem::path& html_path,
                                   std::string_view title, const std::optional<json_io::Json>& machine_profile) {
    // The G-code is opened first: a missing one leaves no temporary page behind.
    SegmentSource source(gcode_path);
    // This one text goes into the page twice, escaped differently each time: as HTML for the title
    // element and as a JSON string for the payload, from which the script fills the heading.
    const std::string page_title =
        title.empty() ? "3D G-code preview: " + gcode_path.filename().string() : std::string(title);

    // The page is written as the G-code is read, each move once as its row of the payload
    // (title, segments, stats, workspace), so that neither the moves nor the page are ever held
    // whole. Neither inserted text is searched for the other marker.
    static constexpr std::string_view TITLE_MARK = "__TITLE__";
    static constexpr std::string_view PAYLOAD_MARK = "__PAYLOAD__";
    static constexpr std::size_t title_at = PAGE_TEMPLATE.find(TITLE_MARK);
    static constexpr std::size_t payload_at = PAGE_TEMPLATE.find(PAYLOAD_MARK);
    // Checked at compile time, because the writes below cut the template in this order. npos is
    // the largest value, so a missing title marker fails the first test.
    static_assert(title_at < payload_at && payload_at != std::string_view::npos);
    atomic_file::StreamWriter page(html_path);
    page.write(PAGE_TEMPLATE.substr(0, title_at));
    page.write(html_escape(page_title));
    // The piece between the two markers. With the title marker at 100 and the payload marker at
    // 500, it starts at 109 and is 391 characters long, ending right before the payload marker.
    page.write(PAGE_TEMPLATE.substr(title_at + TITLE_MARK.size(), payload_at - title_at - TITLE_MARK.size()));
    page.write("{\"title\":" + script_json(page_title) + ",\"segments\":[");

    StatsSum sum;
    GCodeSegment s;
    std::string row;
    while (source.next(s)) {
        row.clear();
        // The current segment is added to sum after its row is written, so the count is still 0
        // for the first row and the comma falls between rows only.
        if (sum.count() > 0) row += ',';
        row += '[';
        // The script reads a row by position: 0 to 5 are the two end points, 6 the printing flag,
        // 7 the layer. A printed move from (0, 0, 0.2) to x 10.5 on layer 1 becomes
        // [0.0,0.0,0.2,10.5,0.0,0.2,1,1]. Rounding applies to the row alone; the statistics use
        // the full values.
        for (const double v : {s.x1, s.y1, s.z1, s.x2, s.y2, s.z2}) {
            append_json_float(row, pynum::round_to(v, 3));
            row += ',';
        }
        row += s.printing ? '1' : '0';
        row += ',';
        // Written as a bare number, since the script compares it with the slider's value by strict
        // equality, which a quoted text would fail.
        row += pynum::str(s.layer);
        row += ']';
        page.write(row);
        sum.add(s);
    }
    const json_io::Json view_stats = sum.result();
    // The bbox handed over here fills the bounds that the profile leaves out, which is why the
    // workspace has to wait for the finished statistics.
    page.write("],\"stats\":" + script_json(view_stats) + ",\"workspace\":" +
               script_json(workspace_of(machine_profile, view_stats["bbox"])) + "}");
    page.write(PAGE_TEMPLATE.substr(payload_at + PAYLOAD_MARK.size()));
    // Comes after the last piece, so an error while reading the G-code or writing the page leaves
    // the function before anything is committed.
    page.commit();
    return view_stats;
}

}  // namespace murvane::gcode_3d_html
