/*
 * Sums up a G-code file per print height and turns the sums into layer records with lengths,
 * times, material and warnings. The entry function checks the file, then feeds each line to one
 * Scan, which follows the machine state (position, modes, feed, pump, open contour) and adds each
 * move to a bucket keyed by its rounded end height. Only after the last line does the scan convert
 * buckets with printed moves into layers, because bead height and the usual Z step depend on
 * neighbouring layers. Lines must arrive in file order, since each move is measured from the state
 * left by the one before it.
 */
#include "core/gcode_layer_analysis.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <numbers>
#include <sys/stat.h>

#include "core/errors.h"
#include "core/pynum.h"

namespace murvane::gcode_layer_analysis {

using detail::EPS;
using json_io::Json;

namespace {

// The missing-file, no-layers and overlay texts go into the warnings of the whole result; the
// zero-height, travel-share and no-feed texts go into the warnings of a single layer.
constexpr const char* WARN_MISSING_FILE = "Файл G-code отсутствует или пуст.";
constexpr const char* WARN_NO_LAYERS = "В G-code не обнаружены печатные слои.";
constexpr const char* WARN_OVERLAYS =
    "Дополнительные маркеры/индикация насоса упрощены из-за размера G-code; основная траектория не изменена.";
constexpr const char* WARN_AT_ZERO = "Печатная траектория находится на Z=0.";
constexpr const char* WARN_TRAVEL_SHARE = "Большая доля холостых перемещений относительно печати.";
constexpr const char* WARN_NO_FEED = "Для части движений не удалось определить скорость.";

constexpr double TWO_PI = 2.0 * std::numbers::pi;

// Shared by single layers and the file total, so both give the same set of keys. The index and
// count are Json values because the caller decides what they mean.
Json stats_map(Json index, Json layer_count, double z, const LayerStatistics& s, std::vector<std::string> warnings) {
    Json out = Json::object();
    out["index"] = std::move(index);
    out["layer_count"] = std::move(layer_count);
    out["z"] = z;
    out["total_length_mm"] = s.total_length_mm;
    out["print_length_mm"] = s.print_length_mm;
    out["travel_length_mm"] = s.travel_length_mm;
    out["early_stop_length_mm"] = s.early_stop_length_mm;
    out["pump_on_length_mm"] = s.pump_on_length_mm;
    out["estimated_time_s"] = s.estimated_time_s;
    out["contour_count"] = s.contour_count;
    out["travel_transition_count"] = s.travel_transition_count;
    out["print_segment_count"] = s.print_segment_count;
    out["travel_segment_count"] = s.travel_segment_count;
    out["early_stop_segment_count"] = s.early_stop_segment_count;
    out["theoretical_volume_mm3"] = s.theoretical_volume_mm3;
    out["theoretical_mass_kg"] = s.theoretical_mass_kg;
    out["calibrated_volume_mm3"] = s.calibrated_volume_mm3;
    out["calibrated_mass_kg"] = s.calibrated_mass_kg;
    out["material_volume_mm3"] = s.material_volume_mm3;
    out["material_mass_kg"] = s.material_mass_kg;
    out["warnings"] = std::move(warnings);
    return out;
}

// The type name that a failed float() conversion names.
std::string python_type_name(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "NoneType";
        case Json::value_t::boolean: return "bool";
        case Json::value_t::string: return "str";
        case Json::value_t::array: return "list";
        case Json::value_t::object: return "dict";
        case Json::value_t::number_float: return "float";
        default: return "int";
    }
}

// Json does not count a boolean as a number, so without its own branch true would end in the
// TypeError. Strings are parsed as numbers; null, arrays and objects throw.
double option_float(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return pynum::parse_float(value.get<std::string>());
    throw errors::TypeError("float() argument must be a string or a real number, not '" + python_type_name(value) +
                            "'");
}

// Unlike option_float, this takes no strings. A fractional limit is rounded up: with 2.5 the
// counts 0, 1 and 2 pass the test, just as they do with 3.
std::int64_t option_count(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        // A count compared with a fractional budget: count < b holds exactly when count < ceil(b).
        const double v = value.get<double>();
        // No count is less than NaN, so a NaN limit admits nothing, the same as 0.
        if (std::isnan(v)) return 0;
        // Casting a double outside the int64 range is undefined behaviour, so huge values and
        // infinities are pinned to the limits before the cast.
        if (v >= 9.0e18) return INT64_MAX;
        if (v <= -9.0e18) return INT64_MIN;
        return static_cast<std::int64_t>(std::ceil(v));
    }
    throw errors::TypeError("'<' not supported between instances of 'int' and '" + python_type_name(value) + "'");
}

// Layer keys in ascending order; NaN keys (from non-finite input) sort last and share one key.
struct KeyLess {
    // A plain a < b would make NaN equivalent to every number, which breaks the strict weak
    // ordering std::map relies on.
    bool operator()(double a, double b) const {
        if (std::isnan(a)) return false;
        if (std::isnan(b)) return true;
        return a < b;
    }
};

// The value none stands for a move without XY length, such as a pure Z lift or an E-only line.
// Such a move leaves last_kind and the open contour's state to the Z check alone.
enum class Kind { none, print, early_stop, travel };

// Running sums for one rounded height. z repeats the map key, so that bucket() can test its cached
// entry without a map lookup.
struct Accumulator {
    double z = 0.0;
    double print = 0.0;
    double travel = 0.0;
    double early = 0.0;
    double pump = 0.0;
    double time = 0.0;
    // Contour ids only grow through the file, so distinct ids at one key are counted by
    // comparing with the latest one added.
    std::int64_t contours = 0;
    // Zero is never a real id, because open_contour increments the counter before using it, so the
    // first contour at a height is counted.
    std::int64_t last_contour = 0;
    std::int64_t travels = 0;
    std::int64_t print_segments = 0;
    std::int64_t travel_segments = 0;
    std::int64_t early_segments = 0;
    // Material volume derived from E and A advance. When it is above EPS, finish() uses it in
    // place of the volume computed from the bead section.
    double axis_volume = 0.0;
    std::int64_t short_moves = 0;
    std::int64_t long_travel = 0;
    std::int64_t missing_feed = 0;
    bool printed = false;  // a printing or coasting move ended here
    // Makes a run of travel moves at one height count as one transition: travel, travel, print,
    // travel gives 2.
    Kind last_kind = Kind::none;

    void add_contour(std::int64_t id) {
        if (id != last_contour) {
            ++contours;
            last_contour = id;
        }
    }
};

enum class Command { other, g90, g91, m82, m83, pump_on, pump_off, g92, dwell, g0, g1, g2, g3 };

// Matches the command word exactly as spelled, with an upper-case letter and at most one leading
// zero: G1 and G01 are known, while G001 and G28 come back as other and change nothing. M3 and M4
// both mean pump on.
Command classify(const std::string& cmd) {
    if (cmd.size() < 2 || cmd.size() > 3) return Command::other;
    const char letter = cmd[0];
    std::string_view number = std::string_view(cmd).substr(1);
    if (letter == 'G') {
        if (number == "1" || number == "01") return Command::g1;
        if (number == "0" || number == "00") return Command::g0;
        if (number == "2" || number == "02") return Command::g2;
        if (number == "3" || number == "03") return Command::g3;
        if (number == "90") return Command::g90;
        if (number == "91") return Command::g91;
        if (number == "92") return Command::g92;
        if (number == "4" || number == "04") return Command::dwell;
    } else if (letter == 'M') {
        if (number == "3" || number == "03" || number == "4" || number == "04") return Command::pump_on;
        if (number == "5" || number == "05") return Command::pump_off;
        if (number == "82") return Command::m82;
        if (number == "83") return Command::m83;
    }
    return Command::other;
}

// Only the text is folded to upper case, and only ASCII letters, so the prefix must be passed in
// upper case.
bool starts_with_upper(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (c != prefix[i]) return false;
    }
    return true;
}

// Takes a copy because it sorts. The list must not be empty, or n / 2 - 1 would wrap around. An
// even count averages the middle pair: 2, 2, 3, 10 gives 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    if (n % 2 == 1) return values[n / 2];
    return (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// Use it in this order: construct, read_line for each line, then finish once. It writes straight
// into the caller's result and keeps a reference to the options, so both must outlive it.
class Scan {
public:
    Scan(GCodeLayerAnalysis& result, const GCodeAnalysisOptions& options) : result_(result), options_(options) {
        bead_width_ = pynum::nonneg(options.bead_width_mm);
        layer_height_ = pynum::nonneg(options.layer_height_mm);
        flow_ = pynum::nonneg(options.flow_multiplier);
        density_ = pynum::nonneg(options.density_kg_m3);
        volume_per_e_ = pynum::nonneg(options.volume_per_e_mm3);
        volume_per_axis_ = pynum::nonneg(options.volume_per_axis_mm3);
        long_travel_ = pynum::py_max(1.0, options.long_travel_warning_mm);
        // This feed applies to travel as well as print moves until the first usable F word. A zero
        // option becomes 7500; a negative one is kept, and move() then goes to its fallback
        // speeds.
        feed_ = options.print_feedrate_mm_min == 0.0 ? 7500.0 : options.print_feedrate_mm_min;
        result_.nominal_layer_height_mm = layer_height_;
    }

    // Reference markers count only when they begin the line, in any letter case. Other comment
    // lines go on to the parser like the rest.
    void read_line(std::string_view line) {
        const std::string_view trimmed = gcode_lexer::strip(line);
        if (!trimmed.empty() && trimmed.front() == ';') {
            if (starts_with_upper(trimmed, ";LAYER_Z_REFERENCE=CENTER")) {
                reference_center_ = true;
                result_.z_reference = "center";
                return;
            }
            if (starts_with_upper(trimmed, ";LAYER_Z_REFERENCE=TOP")) {
                reference_top_ = true;
                result_.z_reference = "top";
                return;
            }
        }
        const gcode_lexer::ParsedLine parsed = gcode_lexer::parse(line);
        // A line flagged as unreadable is dropped whole, so none of its words can change position,
        // modes or pump state.
        if (!parsed.cmd || parsed.unreadable) return;
        const gcode_lexer::Params& p = parsed.params;
        switch (classify(*parsed.cmd)) {
            // G90 and G91 switch X, Y and Z only; E and A follow M82 and M83, so the two modes can
            // differ.
            case Command::g90: absolute_xyz_ = true; break;
            case Command::g91: absolute_xyz_ = false; break;
            case Command::m82: absolute_e_ = true; break;
            case Command::m83: absolute_e_ = false; break;
            case Command::pump_on:
                result_.explicit_pump_commands = true;
                pump_on_ = true;
                // Restarting the pump ends coasting, so the next G1, G2 or G3 with length counts
                // as print again.
                early_stop_active_ = false;
                break;
            case Command::pump_off:
                result_.explicit_pump_commands = true;
                // Switching off within an open contour starts coasting. From X0, the lines M3, G1
                // X10, M5, G1 X12, G0 X20 give 10 mm of print, 2 mm of early stop and 8 mm of
                // travel. A pump-off without an open contour starts none.
                if (pump_on_ && contour_active_) early_stop_active_ = true;
                pump_on_ = false;
                break;
            // G92 renames the current position without motion, so it adds no length or time and
            // leaves an open contour open.
            case Command::g92:
                if (p.has('X')) x_ = p.get('X');
                if (p.has('Y')) y_ = p.get('Y');
                if (p.has('Z')) z_ = p.get('Z');
                if (p.has('E')) e_ = p.get('E');
                if (p.has('A')) a_ = p.get('A');
                break;
            case Command::dwell: {
                const double seconds = p.has('S') ? p.get('S') : 0.0;
                const double millis = p.has('P') ? p.get('P') : 0.0;
                // S is in seconds and P in milliseconds, and both add up: S1 P500 gives 1.5 s. The
                // time goes to the current height, which does not become a layer by dwelling
                // alone.
                const double dwell = seconds + millis / 1000.0;
                if (dwell > 0.0) bucket(layer_key(z_)).time += dwell;
                break;
            }
            // G0 is passed as unable to print, so it counts as travel even while the pump runs.
            case Command::g0: move(p, false, false, false); break;
            case Command::g1: move(p, true, false, false); break;
            case Command::g2: move(p, true, true, true); break;
            case Command::g3: move(p, true, true, false); break;
            case Command::other: break;
        }
    }

    // Closes the last contour first, so that its end marker can still affect visual_complete,
    // which is read at the end. Layers come out in ascending height because the map is ordered,
    // whatever order the file visits them in.
    void finish() {
        close_contour();
        std::vector<std::pair<double, Accumulator*>> printed;
        for (auto& [key, acc] : buckets_) {
            // Heights reached only by travel, Z moves or dwells are left out, so their time and
            // length appear in no layer and not in the totals.
            if (acc.printed) printed.emplace_back(key, &acc);
        }
        if (printed.empty()) {
            result_.warnings.emplace_back(WARN_NO_LAYERS);
            return;
        }
        const double H = layer_height_;
        bool centre = reference_center_;
        // With no marker, the reference is guessed from the first printed height. For H = 10 the
        // tolerance is 0.2: a first Z of 5 leaves remainder 5, half a layer, and is taken as the
        // bead centre, while a first Z of 10 leaves 0 and is taken as the top.
        if (!centre && !reference_top_ && H > EPS) {
            const double z0 = printed.front().first;
            const double r = pynum::floor_mod(z0, H);
            const double t = pynum::py_max(0.001, 0.02 * H);
            centre = std::fabs(r - H / 2.0) <= t && std::fabs(z0 - H) > t;
        }
        double upper_face = 0.0;
        for (std::size_t i = 0; i < printed.size(); ++i) {
            const double Z = printed[i].first;
            const Accumulator& acc = *printed[i].second;
            double h = 0.0;
            if (centre && H > EPS) {
                // A centre lies half a bead above the face below, so the height is twice that
                // distance. With H = 10, centres at 5 and 15 give 10 and 10, with upper faces at
                // 10 and 20. After a jump to 30 the raw value 20 is capped at 10, which puts the
                // face at 35.
                const double base = i == 0 ? 2.0 * Z : 2.0 * (Z - upper_face);
                h = pynum::py_min(H, pynum::nonneg(base));
                upper_face = Z + h / 2.0;
            } else {
                // With top reference, the bead height is the step from the previous printed
                // height, and the first layer is measured from Z = 0. Without a nominal height
                // there is no cap on it.
                const double previous = i == 0 ? 0.0 : printed[i - 1].first;
                h = pynum::nonneg(Z - previous);
                if (H > EPS) h = pynum::py_min(h, H);
            }
            const double W = bead_width_;
            double area = 0.0;
            // A bead at least as wide as it is high is a rectangle with half-round ends: W = 30, h
            // = 10 gives 20 * 10 + pi * 25, about 278.5 mm2. A narrower bead is an ellipse with
            // axes W and h. At W = h both formulas give the same circle, so the area does not jump
            // there.
            if (W <= EPS || h <= EPS) {
                area = 0.0;
            } else if (W >= h) {
                area = (W - h) * h + std::numbers::pi * ((h / 2.0) * (h / 2.0));
            } else {
                area = std::numbers::pi * W * h / 4.0;
            }
            const double theoretical = acc.print * area;
            // Volume from axis advance is taken as it is; the flow multiplier scales only the
            // volume computed from the section.
            const double calibrated = acc.axis_volume > EPS ? acc.axis_volume : theoretical * flow_;
            // One cubic metre is 1e9 mm3, so 1000000 mm3 at 2000 kg/m3 weighs 2 kg.
            const double theoretical_mass = theoretical * density_ / 1000000000.0;
            const double calibrated_mass = calibrated * density_ / 1000000000.0;

            LayerStatistics layer;
            layer.index = static_cast<std::int64_t>(i) + 1;
            layer.z = Z;
            layer.total_length_mm = acc.print + acc.early + acc.travel;
            layer.print_length_mm = acc.print;
            layer.travel_length_mm = acc.travel;
            layer.early_stop_length_mm = acc.early;
            layer.pump_on_length_mm = acc.pump;
            layer.estimated_time_s = acc.time;
            layer.contour_count = acc.contours;
            layer.travel_transition_count = acc.travels;
            layer.print_segment_count = acc.print_segments;
            layer.travel_segment_count = acc.travel_segments;
            layer.early_stop_segment_count = acc.early_segments;
            layer.theoretical_volume_mm3 = theoretical;
            layer.theoretical_mass_kg = theoretical_mass;
            layer.calibrated_volume_mm3 = calibrated;
            layer.calibrated_mass_kg = calibrated_mass;
            // The material figures repeat the calibrated ones, not the theoretical ones.
            layer.material_volume_mm3 = calibrated;
            layer.material_mass_kg = calibrated_mass;
            if (Z <= 0.0001) layer.warnings.emplace_back(WARN_AT_ZERO);
            if (acc.short_moves > 0) {
                layer.warnings.push_back("Очень коротких печатных сегментов: " + pynum::str(acc.short_moves) + ".");
            }
            if (acc.long_travel > 0) {
                layer.warnings.push_back("Длинных холостых перемещений: " + pynum::str(acc.long_travel) + ".");
            }
            // The 200 mm floor keeps small layers quiet: 100 mm of print tolerates 200 mm of
            // travel, while 400 mm tolerates 300 mm. Layers that only coast are not judged.
            if (layer.print_length_mm > EPS &&
                layer.travel_length_mm > pynum::py_max(200.0, 0.75 * layer.print_length_mm)) {
                layer.warnings.emplace_back(WARN_TRAVEL_SHARE);
            }
            if (acc.missing_feed > 0) layer.warnings.emplace_back(WARN_NO_FEED);
            result_.layers.push_back(std::move(layer));
        }

        std::vector<LayerStatistics>& layers = result_.layers;
        // Two layers have a single step, which would be its own median, so a comparison needs at
        // least three.
        if (layers.size() >= 3) {
            std::vector<double> steps;
            for (std::size_t i = 1; i < layers.size(); ++i) {
                const double step = layers[i].z - layers[i - 1].z;
                // Also drops a NaN step from a NaN height, which would otherwise upset the sort in
                // median().
                if (step > 0.00001) steps.push_back(step);
            }
            if (!steps.empty()) {
                const double usual = median(steps);
                if (usual > EPS) {
                    for (std::size_t i = 1; i < layers.size(); ++i) {
                        const double step = layers[i].z - layers[i - 1].z;
                        // The warning goes to the layer above the gap. Heights 10, 20, 30, 50 have
                        // steps 10, 10, 20 and median 10, so the last layer is flagged because 20
                        // exceeds 15.5.
                        if (step > 0.00001 && step > 1.55 * usual) {
                            layers[i].warnings.push_back("Необычно большой шаг по Z: " + pynum::format_fixed(step, 3) +
                                                         " мм (обычно " + pynum::format_fixed(usual, 3) + " мм).");
                        }
                    }
                }
            }
        }
        if (!result_.visual_complete) result_.warnings.emplace_back(WARN_OVERLAYS);
    }

private:
    // Rounding to four decimals puts heights that differ only by arithmetic noise in one bucket.
    // The last result is kept because successive moves often share a height.
    double layer_key(double z) {
        if (!(z == cached_z_)) {  // NaN never hits the cache
            cached_z_ = z;
            cached_key_ = pynum::round_to(z, 4);
        }
        return cached_key_;
    }

    // Creates the entry on first use. Inserting into a std::map does not move its elements, so the
    // cached pointer and references held by move() stay valid. A NaN key never equals the cached z
    // and goes through the map, where KeyLess finds its shared entry.
    Accumulator& bucket(double key) {
        if (cached_bucket_ != nullptr && (cached_bucket_->z == key)) return *cached_bucket_;
        auto [it, inserted] = buckets_.try_emplace(key);
        if (inserted) it->second.z = key;
        cached_bucket_ = &it->second;
        return it->second;
    }

    // Once the limit is reached, further markers are dropped and the result is flagged as
    // incomplete; the layer sums are not affected.
    void add_marker(double x, double y, double z, const char* kind, double layer_z, std::int64_t id) {
        if (static_cast<std::int64_t>(result_.contour_markers.size()) < options_.max_markers) {
            result_.contour_markers.emplace_back(x, y, z, kind, layer_z, id);
        } else {
            result_.visual_complete = false;
        }
    }

    // The end marker goes to the end of the last printing or coasting move, not to the current
    // position. Coasting is left as it is, so callers that end it must clear early_stop_active_
    // themselves.
    void close_contour() {
        if (!contour_active_) return;
        add_marker(last_x_, last_y_, last_z_, "end", contour_z_, contour_id_);
        contour_active_ = false;
    }

    // Must run before move() updates the position, because the start marker uses the old X and Y
    // together with the new height.
    void open_contour(Accumulator& acc, double nz, double key) {
        ++contour_id_;
        contour_active_ = true;
        contour_z_ = key;
        acc.add_contour(contour_id_);
        add_marker(x_, y_, nz, "start", key, contour_id_);
    }

    // Shows pump-on moves completely or not at all. With a limit of 2, the third call removes the
    // two stored segments and turns this overlay off for the rest of the file; early-stop segments
    // stay. The segment starts at the old position, so this must run before it is updated.
    void pump_overlay(double nx, double ny, double nz, double key) {
        if (pump_visual_disabled_) return;
        if (pump_visual_count_ < options_.max_visual_segments) {
            result_.visual_segments.emplace_back(x_, y_, z_, nx, ny, nz, "pump_on", key, contour_id_);
            ++pump_visual_count_;
            return;
        }
        std::erase_if(result_.visual_segments,
                      [](const AnalysisVisualSegment& s) { return s.kind() == "pump_on"; });
        pump_visual_disabled_ = true;
        result_.visual_complete = false;
    }

    double axis(const gcode_lexer::Params& p, char letter, double current) const {
        if (!p.has(letter)) return current;
        return absolute_xyz_ ? p.get(letter) : current + p.get(letter);
    }

    // Works out the target, feed and axis advance, classifies the move, updates the contour, then
    // books time and length under the end height. The stored position changes last, because
    // markers, overlays and Z time still need the starting point.
    void move(const gcode_lexer::Params& p, bool linear_print, bool arc, bool clockwise) {
        const double nx = axis(p, 'X', x_);
        const double ny = axis(p, 'Y', y_);
        const double nz = axis(p, 'Z', z_);
        if (p.has('F')) {
            const double f = p.get('F');
            // The feed is modal and already applies to the move on its own line. Zero, negative
            // and non-finite values are ignored, so the previous feed stays in force.
            if (std::isfinite(f) && f > EPS) feed_ = f;
        }
        double de = 0.0;
        double da = 0.0;
        // Only the advance matters: in absolute mode E7 after E5 is 2, in relative mode E2 is 2.
        // The stored value is updated even on a line without XY motion, so a later absolute E does
        // not count that advance again.
        if (p.has('E')) {
            const double next = absolute_e_ ? p.get('E') : e_ + p.get('E');
            de = next - e_;
            e_ = next;
        }
        if (p.has('A')) {
            const double next = absolute_e_ ? p.get('A') : a_ + p.get('A');
            da = next - a_;
            a_ = next;
        }
        // Length is measured in the XY plane; a height change within the same move adds nothing to
        // it.
        const double length = arc ? detail::arc_length(x_, y_, nx, ny, p, clockwise) : std::hypot(nx - x_, ny - y_);
        const bool z_moved = std::fabs(nz - z_) > 0.00001;
        const bool lays = de > EPS || da > EPS;
        // A height change ends the contour and any coasting before the move is classified, so a
        // printing move that also rises starts a new contour.
        if (z_moved && contour_active_) {
            close_contour();
            early_stop_active_ = false;
        }
        Kind kind = Kind::travel;
        if (length <= EPS) {
            // Tested before print, so a move during coasting counts as early stop even if E or A
            // advances.
            kind = Kind::none;
        } else if (early_stop_active_ && linear_print && !z_moved) {
            kind = Kind::early_stop;
        } else if (linear_print && (pump_on_ || lays)) {
            kind = Kind::print;
        }
        const double key = layer_key(nz);

        if (kind == Kind::print || kind == Kind::early_stop) {
            Accumulator& acc = bucket(key);
            acc.printed = true;
            if (!contour_active_) {
                // The key can differ from the contour's height although this move has no Z change,
                // for instance after G92 Z. The contour is then split so that each one belongs to
                // a single height.
                open_contour(acc, nz, key);
            } else if (std::fabs(contour_z_ - key) > 0.0001) {
                close_contour();
                open_contour(acc, nz, key);
            } else {
                acc.add_contour(contour_id_);
            }
            last_x_ = nx;
            last_y_ = ny;
            last_z_ = nz;
        } else if (kind == Kind::travel) {
            if (contour_active_) {
                close_contour();
                early_stop_active_ = false;
            }
        }

        // A pure Z move has no XY length, so only its time is booked, under the height it reaches:
        // 10 mm at 600 mm/min takes 1 s.
        if (z_moved && length <= EPS) {
            const double z_speed = feed_ > EPS ? feed_ : options_.travel_feedrate_mm_min;
            Accumulator& acc = bucket(key);
            if (z_speed > EPS) {
                acc.time += std::fabs(nz - z_) / z_speed * 60.0;
            } else {
                ++acc.missing_feed;
            }
        }

        if (kind != Kind::none) {
            Accumulator& acc = bucket(key);
            // The fallback is used only while no positive feed is known. If that is not positive
            // either, the length is still counted but the time is not, and the layer gets the
            // no-feed warning.
            const double fallback =
                kind == Kind::travel ? options_.travel_feedrate_mm_min : options_.print_feedrate_mm_min;
            const double speed = feed_ > EPS ? feed_ : fallback;
            if (speed > EPS) {
                acc.time += length / speed * 60.0;
            } else {
                ++acc.missing_feed;
            }
            if (kind == Kind::print) {
                acc.print += length;
                ++acc.print_segments;
                if (length < 0.05) ++acc.short_moves;
                // A move that prints only because E or A advances has no pump-on length and no
                // overlay segment.
                if (pump_on_) {
                    acc.pump += length;
                    pump_overlay(nx, ny, nz, key);
                }
                // Advance goes through nonneg so that a retraction does not take away volume
                // already laid.
                acc.axis_volume += pynum::nonneg(de) * volume_per_e_ + pynum::nonneg(da) * volume_per_axis_;
            } else if (kind == Kind::early_stop) {
                acc.early += length;
                ++acc.early_segments;
                result_.visual_segments.emplace_back(x_, y_, z_, nx, ny, nz, "early_stop", key, contour_id_);
            } else {
                acc.travel += length;
                ++acc.travel_segments;
                if (acc.last_kind != Kind::travel) ++acc.travels;
                if (length >= long_travel_) ++acc.long_travel;
            }
            acc.last_kind = kind;
        }
        x_ = nx;
        y_ = ny;
        z_ = nz;
    }

    GCodeLayerAnalysis& result_;
    const GCodeAnalysisOptions& options_;
    double bead_width_ = 0.0, layer_height_ = 0.0, flow_ = 0.0, density_ = 0.0;
    double volume_per_e_ = 0.0, volume_per_axis_ = 0.0, long_travel_ = 1.0;

    // The scan starts at the origin in absolute modes with the pump off, and this holds until the
    // file says otherwise.
    double x_ = 0.0, y_ = 0.0, z_ = 0.0, e_ = 0.0, a_ = 0.0;
    double feed_ = 7500.0;
    bool absolute_xyz_ = true;
    bool absolute_e_ = true;
    bool pump_on_ = false;
    bool early_stop_active_ = false;
    bool contour_active_ = false;
    std::int64_t contour_id_ = 0;
    double contour_z_ = 0.0;
    double last_x_ = 0.0, last_y_ = 0.0, last_z_ = 0.0;
    bool reference_center_ = false;
    bool reference_top_ = false;
    std::int64_t pump_visual_count_ = 0;
    bool pump_visual_disabled_ = false;

    std::map<double, Accumulator, KeyLess> buckets_;
    Accumulator* cached_bucket_ = nullptr;
    double cached_z_ = std::numeric_limits<double>::quiet_NaN();
    double cached_key_ = 0.0;
};

}  // namespace

// ---- records ----

Json LayerStatistics::to_dict(std::int64_t layer_count) const {
    // A layer does not know how many others there are, so the caller supplies the count.
    return stats_map(index, layer_count, z, *this, warnings);
}

// The index counts from 0, while LayerStatistics::index counts from 1. Values out of range are
// clamped: with three layers, 7 gives the last and -1 the first. The pointer refers into layers
// and becomes invalid if that vector is changed.
const LayerStatistics* GCodeLayerAnalysis::layer(std::optional<std::int64_t> index) const {
    if (!index || layers.empty()) return nullptr;
    const std::int64_t last = static_cast<std::int64_t>(layers.size()) - 1;
    return &layers[static_cast<std::size_t>(std::clamp<std::int64_t>(*index, 0, last))];
}

// Index and layer count both hold the number of layers, and z is that of the last one. The
// warnings are those of the whole file; warnings of single layers are not collected here.
Json GCodeLayerAnalysis::total_statistics() const {
    LayerStatistics sum;
    if (layers.empty()) return stats_map(0, 0, 0.0, sum, warnings);
    for (const LayerStatistics& s : layers) {
        sum.total_length_mm += s.total_length_mm;
        sum.print_length_mm += s.print_length_mm;
        sum.travel_length_mm += s.travel_length_mm;
        sum.early_stop_length_mm += s.early_stop_length_mm;
        sum.pump_on_length_mm += s.pump_on_length_mm;
        sum.estimated_time_s += s.estimated_time_s;
        sum.contour_count += s.contour_count;
        sum.travel_transition_count += s.travel_transition_count;
        sum.print_segment_count += s.print_segment_count;
        sum.travel_segment_count += s.travel_segment_count;
        sum.early_stop_segment_count += s.early_stop_segment_count;
        sum.theoretical_volume_mm3 += s.theoretical_volume_mm3;
        sum.theoretical_mass_kg += s.theoretical_mass_kg;
        sum.calibrated_volume_mm3 += s.calibrated_volume_mm3;
        sum.calibrated_mass_kg += s.calibrated_mass_kg;
        sum.material_volume_mm3 += s.material_volume_mm3;
        sum.material_mass_kg += s.material_mass_kg;
    }
    const auto count = static_cast<std::int64_t>(layers.size());
    return stats_map(count, count, layers.back().z, sum, warnings);
}

// Null and absent keys leave the defaults in place. An unknown key throws instead of being
// skipped, so a misspelled option cannot pass unnoticed.
GCodeAnalysisOptions GCodeAnalysisOptions::from_map(const Json& map) {
    GCodeAnalysisOptions out;
    if (map.is_null()) return out;
    if (!map.is_object()) {
        throw errors::TypeError("argument after ** must be a mapping, not " + python_type_name(map));
    }
    for (const auto& [key, value] : map.items()) {
        if (key == "bead_width_mm") out.bead_width_mm = option_float(value);
        else if (key == "layer_height_mm") out.layer_height_mm = option_float(value);
        else if (key == "flow_multiplier") out.flow_multiplier = option_float(value);
        else if (key == "density_kg_m3") out.density_kg_m3 = option_float(value);
        else if (key == "print_feedrate_mm_min") out.print_feedrate_mm_min = option_float(value);
        else if (key == "travel_feedrate_mm_min") out.travel_feedrate_mm_min = option_float(value);
        else if (key == "volume_per_e_mm3") out.volume_per_e_mm3 = option_float(value);
        else if (key == "volume_per_axis_mm3") out.volume_per_axis_mm3 = option_float(value);
        else if (key == "long_travel_warning_mm") out.long_travel_warning_mm = option_float(value);
        else if (key == "max_visual_segments") out.max_visual_segments = option_count(value);
        else if (key == "max_markers") out.max_markers = option_count(value);
        else throw errors::TypeError("analyze_gcode_layers() got an unexpected keyword argument '" + key + "'");
    }
    return out;
}

// ---- scan ----

namespace detail {

double arc_length(double x, double y, double nx, double ny, const gcode_lexer::Params& p, bool clockwise) {
    const double chord = std::hypot(nx - x, ny - y);
    if (!p.has('I') && !p.has('J')) return chord;
    const double cx = x + (p.has('I') ? p.get('I') : 0.0);
    const double cy = y + (p.has('J') ? p.get('J') : 0.0);
    const double radius = std::hypot(x - cx, y - cy);
    if (radius <= EPS) return chord;
    const double start = std::atan2(y - cy, x - cx);
    const double end = std::atan2(ny - cy, nx - cx);
    double sweep = clockwise ? start - end : end - start;
    // atan2 stays within [-pi, pi], so one turn is enough; NaN leaves the loop at once.
    for (int i = 0; i < 4 && sweep < 0.0; ++i) sweep += TWO_PI;
    // Equal start and end points give a sweep of 0 but describe a full circle. The chord test
    // limits this to arcs that really return to their start.
    if (sweep <= EPS && chord <= 0.00001) sweep = TWO_PI;
    return radius * sweep;
}

}  // namespace detail

// A missing or empty file is not an error here: the result comes back with a warning and no
// layers. Other stat failures, such as denied access, throw OSError.
GCodeLayerAnalysis analyze_gcode_layers(const std::filesystem::path& path, const GCodeAnalysisOptions& options) {
    GCodeLayerAnalysis result(path);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP && errno != EBADF) {
            // Saved first, because later calls may overwrite errno before the message is built.
            const int err = errno;
            throw errors::OSError(errors::os_error_text(err, path.string()));
        }
        result.warnings.emplace_back(WARN_MISSING_FILE);
        return result;
    }
    if (info.st_size == 0) {
        result.warnings.emplace_back(WARN_MISSING_FILE);
        return result;
    }
    Scan scan(result, options);
    {
        gcode_lexer::LineReader reader(path, gcode_lexer::Decode::replace);
        std::string_view line;
        while (reader.next(line)) scan.read_line(line);
    }
    scan.finish();
    return result;
}

}  // namespace murvane::gcode_layer_analysis
