/*
 * Turns a DXF drawing into G-code, previews and reports in three steps that hand plain state on.
 * prepare imports, places, selects and groups the contours into a Prepared; generate checks that
 * geometry, builds the toolpath and validates it into a Generated; write_outputs reads both and
 * stages its files before moving them into place together. The profiles are read from a folder of
 * JSON files with the command options laid over them, and the steps only read them. Bad input ends
 * a step with an exception, while a listing run ends prepare with an empty optional, so the caller
 * must test the result before calling generate.
 */
#include "core/dxf_pipeline.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <numbers>
#include <ostream>
#include <set>
#include <system_error>
#include <unordered_set>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/gcode_3d_html.h"
#include "core/motion_control.h"
#include "core/offset.h"
#include "core/preview.h"
#include "core/pynum.h"
#include "core/request_limits.h"
#include "core/slicer.h"
#include "core/stats.h"
#include "core/vase_mode.h"

namespace murvane::dxf_pipeline {
namespace fs = std::filesystem;
using json_io::Json;
using validation::ValidationReport;

namespace {

// ---- profile values ----

std::string quoted_key(std::string_view key) { return pynum::quote_text(key); }

// A profile value read as a number: numbers, booleans and numeric text convert, anything else is
// refused with the key in the message.
double number_value(const Json& value, std::string_view key) {
    // JSON true and false count as 1 and 0. Null, arrays and objects match no branch and reach the
    // TypeError at the end.
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return pynum::parse_float(value.get<std::string>());
    throw errors::TypeError("profile value " + quoted_key(key) + " must be a number, not " + value.type_name());
}

}  // namespace

// The reference points into the profile, so it holds only while that profile lives and keeps the
// key. A key that is present with null is returned like any other value; only an absent key
// throws.
const Json& require_key(const Json& profile, std::string_view key) {
    const auto it = profile.find(std::string(key));
    if (it == profile.end()) throw errors::KeyError(quoted_key(key));
    return *it;
}

// Two different failures are possible: KeyError for an absent key, TypeError for a value that
// cannot be a number.
double required_number(const Json& profile, std::string_view key) {
    return number_value(require_key(profile, key), key);
}

// The fallback stands in for an absent key only. A key that holds null or a list still throws, so
// a damaged value is not mistaken for a missing one.
double number_or(const Json& profile, std::string_view key, double fallback) {
    const auto it = profile.find(std::string(key));
    return it == profile.end() ? fallback : number_value(*it, key);
}

// Text for the closing summary: strings appear without quotes, booleans and null in Python
// spelling (True, False, None), and lists or objects as one line of JSON.
std::string plain(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return value.dump();
    if (value.is_number_float()) return pynum::repr(value.get<double>());
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    if (value.is_null()) return "None";
    return json_io::dumps_line(value);
}

namespace {

// The missing text replaces an absent key only; a key set to null prints as "None".
std::string plain_or(const Json& profile, std::string_view key, std::string_view missing) {
    const auto it = profile.find(std::string(key));
    return it == profile.end() ? std::string(missing) : plain(*it);
}

// Short form for printed lines only; the values that go into the toolpath stay full doubles.
std::string g(double x) { return pynum::format_g(x, 6); }

// Every value is checked as the file holds it, before an option overrides it: a value beyond
// its range would otherwise reach the G-code as written.
Json load_profile(const fs::path& path) {
    // Names the file in each refusal below, because several profiles are loaded in a row and the
    // message must tell which one is at fault.
    const std::string where = "profile " + pynum::quote_text(path.string());
    Json value;
    try {
        value = load_json(path);
    } catch (const errors::OSError&) {
        // A file that cannot be read keeps its own error. Only content that fails to parse is
        // turned into ProfileRefused, so the caller can tell the two cases apart.
        throw;
    } catch (const errors::ValueError&) {
        throw ProfileRefused(where + " must hold a JSON object, but it is not readable as JSON");
    }
    // Must precede the loop: items() also walks arrays, with positions as keys, and those would
    // then be checked as if they were profile settings.
    if (!value.is_object()) throw ProfileRefused(where + " must hold a JSON object, not " + value.type_name());
    // The first refused value ends the load, so the message names one key even when several are
    // out of range.
    for (const auto& [key, item] : value.items()) {
        try {
            request_limits::check_profile_value(where, key, item);
        } catch (const errors::Error& refused) {
            throw ProfileRefused(refused.what());
        }
    }
    return value;
}

// ---- output ----

// Stage lines end in "\n"; the closing summary's lines in CR LF.
struct Printer {
    // Held by reference: a Printer must not outlive the stream it was made from.
    std::ostream& out;
    void line(std::string_view text = {}) { out << text << "\n"; }
    void summary(std::string_view text) { out << text << "\r\n"; }
};

// Puts a carriage return before each line feed, so "a\nb" becomes "a\r\nb". The input must use
// bare line feeds; a text that already has CR LF would get a second carriage return.
std::string to_crlf(std::string_view text) {
    std::string out;
    // Room for one line break per 16 characters. This is only a guess to save reallocations; text
    // with shorter lines still grows the string as needed.
    out.reserve(text.size() + text.size() / 16 + 2);
    for (char c : text) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

void write_text_file(const fs::path& path, std::string_view text) { atomic_file::write_text(path, to_crlf(text)); }

std::string join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += sep;
        out += items[i];
    }
    return out;
}

// An option given as empty text reads the same as one not given at all.
std::string text_or_auto(const std::optional<std::string>& text) {
    return text && !text->empty() ? *text : std::string("auto");
}

// ---- run state ----

bool placement_applies(const DxfSliceOptions& a) {
    // The limits match the early return in transform_contours, so the placement line is printed
    // only when the move, turn or scaling exceeds rounding noise.
    return std::abs(a.model_move_x) > 1e-9 || std::abs(a.model_move_y) > 1e-9 || std::abs(a.model_rotate_z) > 1e-9 ||
           std::abs(a.model_scale - 1.0) > 1e-9;
}

// Tells the user what the drawing did contain, with entities as "name:count" pairs such as "ARC:3,
// LINE:12". The counts come from a map, so the names are in ascending order.
std::string no_closed_contour_message(const dxf_import::DxfImportResult& result) {
    std::vector<std::string> entities;
    for (const auto& [name, count] : result.entity_counts) entities.push_back(name + ":" + pynum::str(count));
    const std::string entity_text = entities.empty() ? "no entities found" : join(entities, ", ");
    const std::string ignored = result.ignored_entities.empty() ? "none" : join(result.ignored_entities, ", ");
    return "Не найдены замкнутые контуры.\nEntities in DXF: " + entity_text + ".\nOpen paths found: " +
           pynum::str(static_cast<std::int64_t>(result.open_paths.size())) + ". Unsupported/ignored: " + ignored +
           ".\nIn CAD/Corel: export closed contours as LWPOLYLINE/POLYLINE, explode blocks, convert splines to "
           "polylines, use ASCII DXF.";
}

// An ERROR fails in either mode, a WARNING only in strict mode, and other levels do not fail. The
// levels are read as they stand now, so apply_bounds_mode has to run before this test.
bool fails_rule(const ValidationReport& report, bool strict) {
    for (const auto& issue : report.issues) {
        if (issue.level == "ERROR") return true;
        if (strict && issue.level == "WARNING") return true;
    }
    return false;
}

std::int64_t printing_layer_count(const Toolpath& toolpath) {
    std::set<double> heights;
    for (const auto& move : toolpath.moves) {
        if (move.printing) heights.insert(pynum::round_to(move.z, 9));
    }
    return static_cast<std::int64_t>(heights.size());
}

// A key other than mach3 or octopus gets the zu1 profile, so a new dialect needs its own line
// here.
const Json& dialect_profile(std::string_view key, const Profiles& profiles) {
    if (key == "mach3") return profiles.mach3;
    if (key == "octopus") return profiles.octopus;
    return profiles.zu1;
}

}  // namespace

// ---- profiles ----

Json load_json(const fs::path& path) {
    // The error code form of is_directory does not throw for a missing path; that case goes on to
    // load_file. A directory is refused here first with EISDIR.
    std::error_code ec;
    if (fs::is_directory(path, ec)) errors::raise_os_error(EISDIR, path.string());
    return json_io::load_file(path);
}

Profiles read_profiles(const fs::path& folder, const DxfSliceOptions& args) {
    Profiles p;
    p.material = load_profile(folder / "material_concrete.json");
    // Writes only when the option was given, so an absent option leaves the file's value, or the
    // file's lack of the key, untouched.
    auto override_number = [](Json& profile, const char* key, const std::optional<double>& value) {
        if (value) profile[key] = *value;
    };
    override_number(p.material, "bead_width_mm", args.bead_width);
    override_number(p.material, "layer_height_mm", args.layer_height);
    override_number(p.material, "flow_multiplier", args.flow_multiplier);
    override_number(p.material, "default_feedrate_mm_min", args.print_feedrate);
    override_number(p.material, "nozzle_diameter_mm", args.nozzle_diameter);

    p.mach3 = apply_bounds_overrides(load_profile(folder / "machine_mach3.json"), args);
    p.zu1 = apply_bounds_overrides(load_profile(folder / "machine_zu1.json"), args);
    p.octopus = apply_bounds_overrides(load_profile(folder / "machine_octopus.json"), args);

    // The safe height is shared by the three machines; the end height and the pump settings that
    // follow go to zu1 alone.
    for (Json* machine : {&p.mach3, &p.zu1, &p.octopus}) override_number(*machine, "safe_z", args.safe_z);
    override_number(p.zu1, "end_z", args.end_z);
    override_number(p.zu1, "pump_stop_advance_mm", args.pump_stop_advance);
    // A negative delay is raised to zero: -50 is stored as 0.
    if (args.pump_start_delay_ms) p.zu1["pump_start_delay_ms"] = std::max<std::int64_t>(0, *args.pump_start_delay_ms);
    if (args.default_s) p.zu1["default_s"] = *args.default_s;
    // The print feedrate is stored twice on purpose of use: generate reads the material's
    // default_feedrate_mm_min for the toolpath, and this key holds the same figure in the zu1
    // profile. Changing one without the other would let them differ.
    override_number(p.zu1, "default_feedrate", args.print_feedrate);
    // The parser has refused calibrations of zero or less.
    override_number(p.mach3, "volume_per_axis_mm3", args.volume_per_axis_mm3);
    override_number(p.octopus, "volume_per_e_mm3", args.volume_per_e_mm3);
    // An empty option keeps the profile's axis. Other text is stripped and upper-cased, so " b "
    // selects B, and anything outside A, B, C and E, such as "x", falls back to A.
    if (args.extrusion_axis && !args.extrusion_axis->empty()) {
        std::string axis(pynum::strip(*args.extrusion_axis));
        // The cast to unsigned char is required: toupper is undefined for negative char values,
        // which bytes beyond ASCII can be.
        for (char& c : axis) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        p.mach3["extrusion_axis"] = (axis == "A" || axis == "B" || axis == "C" || axis == "E") ? axis : "A";
    }
    return p;
}

DxfMachineProfile apply_bounds_overrides(const DxfMachineProfile& profile, const DxfSliceOptions& args) {
    // Checked before the writes below, because indexing a null value by key would silently turn it
    // into an object and hide the bad profile.
    if (!profile.is_object()) throw errors::TypeError("machine profile must be a JSON object, not " + std::string(profile.type_name()));
    DxfMachineProfile copy = profile;
    // Each entry points at an option instead of copying it, hence the two dereferences below: one
    // for the pointer, one for the optional. Bounds are replaced one by one, so giving only x_max
    // keeps the profile's x_min.
    const std::pair<const char*, const std::optional<double>*> bounds[] = {
        {"x_min", &args.x_min}, {"x_max", &args.x_max}, {"y_min", &args.y_min},
        {"y_max", &args.y_max}, {"z_min", &args.z_min}, {"z_max", &args.z_max},
    };
    for (const auto& [key, value] : bounds) {
        if (*value) copy[key] = **value;
    }
    return copy;
}

// ---- geometry steps ----

Contours transform_contours(const Contours& contours, double move_x, double move_y, double rotate_z, double scale) {
    // The floor keeps a zero scale from collapsing the contours to a point and a negative one from
    // turning them round: 0 and -2 both become 0.001.
    scale = std::max(0.001, scale);
    // Without a real change the input is returned as it is, so its coordinates do not pick up
    // rounding from the subtraction and addition of the centre.
    if (std::abs(move_x) < 1e-9 && std::abs(move_y) < 1e-9 && std::abs(rotate_z) < 1e-9 && std::abs(scale - 1.0) < 1e-9) {
        return contours;
    }
    bool any = false;
    double xmin = 0.0, ymin = 0.0, xmax = 0.0, ymax = 0.0;
    for (const auto& contour : contours) {
        for (const auto& p : contour) {
            // The first point starts the box. Starting from the zeros above would pull the origin
            // into the box and shift the centre of a drawing that lies away from it.
            if (!any) {
                xmin = xmax = p.x;
                ymin = ymax = p.y;
                any = true;
            } else {
                xmin = std::min(xmin, p.x);
                xmax = std::max(xmax, p.x);
                ymin = std::min(ymin, p.y);
                ymax = std::max(ymax, p.y);
            }
        }
    }
    // No points means no box and no centre; the input goes back with its empty contours.
    if (!any) return contours;
    // The pivot is the centre of one box around the contours passed in, so they turn and scale as
    // a group and keep their arrangement. For a box from (0,0) to (100,50) the centre is (50,25);
    // with a 90° turn and move_x 10 the corner (0,0) becomes (-50,-25) relative to it, turns to
    // (25,-50) and lands at (85,-25).
    const double cx = (xmin + xmax) / 2.0;
    const double cy = (ymin + ymax) / 2.0;
    const double a = rotate_z * (std::numbers::pi / 180.0);
    const double c = std::cos(a);
    const double s = std::sin(a);
    Contours placed;
    placed.reserve(contours.size());
    for (const auto& contour : contours) {
        Contour out;
        out.reserve(contour.size());
        for (const auto& p : contour) {
            const double lx = (p.x - cx) * scale;
            const double ly = (p.y - cy) * scale;
            // A positive angle turns counter-clockwise with Y pointing up. The move is added after
            // the turn, so it runs along the drawing's unrotated axes.
            const double rx = lx * c - ly * s;
            const double ry = lx * s + ly * c;
            out.push_back({(cx + move_x) + rx, (cy + move_y) + ry});
        }
        placed.push_back(std::move(out));
    }
    return placed;
}

std::pair<Contours, std::vector<int>> filter_tiny_contours(const Contours& contours, double min_perimeter_mm) {
    // The perimeter the contour analysis reports, without its nesting pass.
    Contours kept;
    // Holds 1-based positions in the list passed in, which need not be the contour numbers of the
    // drawing. With a limit of 20 and perimeters 50, 12 and 20 the result is {2}: a contour
    // exactly at the limit stays.
    std::vector<int> dropped;
    for (std::size_t i = 0; i < contours.size(); ++i) {
        if (contours::perimeter(contours[i]) < min_perimeter_mm) {
            dropped.push_back(static_cast<int>(i) + 1);
        } else {
            kept.push_back(contours[i]);
        }
    }
    return {std::move(kept), std::move(dropped)};
}

// Changes the report in place and returns the same object. "warning" lowers out-of-bounds issues,
// "off" removes them, and any other mode leaves the report as it was. Issues with other codes are
// not touched.
ValidationReport& apply_bounds_mode(ValidationReport& report, std::string_view mode) {
    if (mode == "warning") {
        for (auto& issue : report.issues) {
            if (issue.code == "OUT_OF_BOUNDS") issue.level = "WARNING";
        }
    } else if (mode == "off") {
        std::vector<validation::ValidationIssue> kept;
        for (auto& issue : report.issues) {
            if (issue.code != "OUT_OF_BOUNDS") kept.push_back(std::move(issue));
        }
        report.issues = std::move(kept);
    }
    return report;
}

// A report that does not exist, as after a run without validation, stays absent; otherwise the
// work is left to the overload above.
std::optional<ValidationReport>& apply_bounds_mode(std::optional<ValidationReport>& report, std::string_view mode) {
    if (report) apply_bounds_mode(*report, mode);
    return report;
}

// ---- the pipeline ----

std::optional<Prepared> prepare(const fs::path& dxf_path, const DxfSliceOptions& args, const Profiles& profiles,
                                std::ostream& out) {
    Printer print{out};
    Prepared st;
    std::error_code ec;
    if (fs::is_directory(dxf_path, ec)) errors::raise_os_error(EISDIR, dxf_path.string());
    st.result = dxf_import::import_dxf_contours(dxf_path, args.tolerance, args.arc_step, args.scale);
    // Tested before any selection, so this message means the drawing itself has no closed contour,
    // not that the options left none.
    if (st.result.contours.empty()) throw errors::RuntimeError(no_closed_contour_message(st.result));

    // Placement comes before selection and filtering, so the perimeter limit applies to the scaled
    // size: a 10 mm outline at scale 3 measures 30 mm and passes a limit of 20.
    if (placement_applies(args)) {
        st.result.contours = transform_contours(st.result.contours, args.model_move_x, args.model_move_y,
                                                args.model_rotate_z, args.model_scale);
        st.result.open_paths = transform_contours(st.result.open_paths, args.model_move_x, args.model_move_y,
                                                  args.model_rotate_z, args.model_scale);
        print.line("Размещение модели: X=" + g(args.model_move_x) + " мм | Y=" + g(args.model_move_y) +
                   " мм | Rz=" + g(args.model_rotate_z) + "° | scale=" + g(args.model_scale));
    }

    // The view looks into the text held by args and copies nothing. An absent option stays
    // distinct from an empty one here.
    std::optional<std::string_view> indices;
    if (args.contours) indices = *args.contours;
    auto selection = contours::select_contours(st.result.contours, args.contour_mode, indices);
    st.selected_contours = std::move(selection.contours);
    st.selected_infos = std::move(selection.infos);
    st.all_infos = std::move(selection.all_infos);

    if (args.drop_tiny_contours) {
        const std::size_t before_count = st.selected_contours.size();
        auto [kept, dropped] = filter_tiny_contours(st.selected_contours, args.min_contour_perimeter);
        st.selected_contours = std::move(kept);
        st.dropped_tiny_indices = std::move(dropped);
        // The filter shortened the contour list, so the infos are rebuilt to match it again. The
        // grouping below takes both lists together and the test group pairs them by position.
        st.selected_infos = contours::analyze_contours(st.selected_contours);
        if (!st.dropped_tiny_indices.empty()) {
            print.line("Фильтр мелких контуров: исключено " +
                       pynum::str(static_cast<std::int64_t>(st.dropped_tiny_indices.size())) + " из " +
                       pynum::str(static_cast<std::int64_t>(before_count)) + " контуров меньше " +
                       g(args.min_contour_perimeter) + " мм по периметру.");
        }
    }

    print.line("Найденные контуры:");
    // Printed from all_infos, which the perimeter filter does not touch, so the table can still
    // show contours that were just excluded.
    print.line(contours::format_contour_table(st.all_infos));

    std::optional<std::string_view> group_indices;
    if (args.groups) group_indices = *args.groups;
    // Runs in every group mode, "none" included; the contours and infos used from here on are the
    // ones it returns, in the order it returns them.
    auto grouped = groups::apply_group_selection(st.selected_contours, st.selected_infos, args.group_mode,
                                                 args.group_size, group_indices, args.group_order);
    st.selected_contours = std::move(grouped.contours);
    st.selected_infos = std::move(grouped.infos);
    st.selected_groups = std::move(grouped.groups);
    st.all_groups = std::move(grouped.groups_all);

    if (args.group_mode != "none" || args.list_groups) {
        print.line();
        print.line("Группы контуров:");
        print.line(groups::format_group_table(st.all_groups));
        if (args.groups && !args.groups->empty()) {
            print.line();
            print.line("Выбранные группы:");
            print.line(groups::format_group_table(st.selected_groups));
        }
    }

    // "First" refers to the list after group selection and ordering, so changing the group order
    // can change which group is tried.
    if (args.test_first_group && !st.selected_groups.empty()) {
        // A copy, because selected_groups is replaced below while the message still needs this
        // group.
        const groups::GroupInfo first = st.selected_groups.front();
        const std::unordered_set<int> wanted(first.contour_indices.begin(), first.contour_indices.end());
        Contours kept;
        std::vector<contours::ContourInfo> kept_infos;
        // Contours and infos are parallel lists: the info at the same position tells the contour's
        // index, which is looked up in the group. The bound on both sizes avoids reading past the
        // shorter one. The infos must stay intact until both loops have run.
        for (std::size_t i = 0; i < st.selected_contours.size() && i < st.selected_infos.size(); ++i) {
            if (wanted.contains(st.selected_infos[i].index)) kept.push_back(std::move(st.selected_contours[i]));
        }
        for (const auto& info : st.selected_infos) {
            if (wanted.contains(info.index)) kept_infos.push_back(info);
        }
        st.selected_contours = std::move(kept);
        st.selected_infos = std::move(kept_infos);
        st.selected_groups = {first};
        print.line();
        print.line("Тестовая генерация: выбрана только группа #" + pynum::str(first.index) +
                   ", контуров: " + pynum::str(first.count) + ".");
    }

    // Comes before the test for an empty selection, so a listing works even when the options
    // select nothing. The empty result tells the caller to stop without G-code.
    if (args.list_contours || args.list_groups) {
        print.line();
        print.line("Режим просмотра: G-code не создавался.");
        return std::nullopt;
    }

    // The one guard for all the narrowing above: contour selection, the perimeter filter and the
    // groups can each leave nothing to print.
    if (st.selected_contours.empty()) {
        throw errors::RuntimeError(
            "No contours selected for printing. Use --contour-mode all/largest/outer-only/holes-only or "
            "--contours 1,2.");
    }
    st.layer_height = args.layer_height ? *args.layer_height : required_number(profiles.material, "layer_height_mm");
    return st;
}

Generated generate(const Prepared& st, const DxfSliceOptions& args, const Profiles& profiles, std::ostream& out) {
    Printer print{out};
    Generated gen;
    // Both heights are checked before any geometry work; without its own option the first layer is
    // as high as the rest.
    const double first_layer_height = args.first_layer_height ? *args.first_layer_height : st.layer_height;
    slicer::require_layer_step("layer_height", st.layer_height);
    slicer::require_layer_step("first_layer_height", first_layer_height);

    const double bead_width = required_number(profiles.material, "bead_width_mm");
    const std::string stage_one_failed = "Анализ геометрии не пройден. Исправьте отмеченные контуры и повторите нарезку.";
    // An offset turns a crossing outline into tidy rings that stage 1 would pass: the drawn
    // contours are tested for crossings first. Centre lines are the drawn contours, so stage 1
    // itself tests them.
    if (args.path_mode != "centerline") {
        const ValidationReport drawn = validation::validate_self_intersections(st.selected_contours);
        if (!drawn.ok()) {
            print.line("Этап 1/2: анализ исходной геометрии...");
            print.line(drawn.to_text());
            throw errors::RuntimeError(stage_one_failed);
        }
    }
    // Works on the contours as drawn, which is why the crossing test had to come first. From here
    // on contours_for_print, not selected_contours, is what gets checked and printed.
    auto path_mode = offset::apply_path_mode(st.selected_contours, args.path_mode, bead_width, args.offset_distance,
                                             args.miter_limit);
    gen.contours_for_print = std::move(path_mode.paths);
    gen.applied_offset = path_mode.signed_distance;
    gen.offset_warnings = std::move(path_mode.warnings);
    // An inward offset can use up a shape: 30 mm taken from both sides of a 50 mm wide strip
    // leaves nothing.
    if (gen.contours_for_print.empty()) {
        throw errors::RuntimeError(
            "Offset produced no printable contours. Use --path-mode centerline or reduce --offset-distance. For "
            "complex concave shapes, start with a small offset like --offset-distance 5.");
    }

    print.line("Этап 1/2: анализ исходной геометрии...");
    validation::ContourValidationOptions contour_checks;
    contour_checks.min_contour_perimeter_mm = args.min_contour_perimeter;
    contour_checks.min_segment_mm = args.min_segment;
    contour_checks.min_angle_deg = args.min_angle;
    const ValidationReport contour_report = validation::validate_contours(gen.contours_for_print, contour_checks);
    const ValidationReport duplicate_report = validation::validate_duplicate_contours(gen.contours_for_print);
    // Kept until the end of the function, where it is merged with the toolpath findings so the
    // final report covers both stages.
    const ValidationReport preflight = validation::merge_reports({contour_report, duplicate_report});
    // Printed before the failure test, so the user sees the findings that stopped the run.
    if (!preflight.issues.empty()) print.line(preflight.to_text());
    if (fails_rule(preflight, args.strict_validation)) {
        throw errors::RuntimeError(stage_one_failed);
    }
    // A contour drawn twice over itself would be printed twice on one path: the report names it,
    // the toolpath takes it once.
    const std::vector<std::optional<std::size_t>> duplicates = validation::duplicate_contours(gen.contours_for_print);
    if (std::any_of(duplicates.begin(), duplicates.end(), [](const auto& d) { return d.has_value(); })) {
        Contours once;
        for (std::size_t i = 0; i < duplicates.size(); ++i) {
            if (!duplicates[i]) once.push_back(std::move(gen.contours_for_print[i]));
        }
        gen.contours_for_print = std::move(once);
    }
    print.line("Этап 1/2: анализ завершён. Этап 2/2: построение слоёв и G-code...");

    slicer::PlannedToolpathOptions opts;
    // The seam point is set in "fixed" mode only; in other modes seam_x and seam_y have no effect.
    if (args.seam_mode == "fixed") opts.seam_point = Point2{args.seam_x, args.seam_y};

    if (args.clip_to_workspace) {
        const Json& profile = profiles.active(args.machine);
        // An option wins over the profile; otherwise the size is the span between the bounds, so
        // x_min -100 and x_max 900 give 1000. An absent bound counts as 0.
        auto size = [&](const std::optional<double>& option, const char* max_key, const char* min_key) {
            return option ? *option : number_or(profile, max_key, 0.0) - number_or(profile, min_key, 0.0);
        };
        const double workspace_x = size(args.workspace_x, "x_max", "x_min");
        const double workspace_y = size(args.workspace_y, "y_max", "y_min");
        const double workspace_z = size(args.workspace_z, "z_max", "z_min");
        // Written as a negated comparison so that NaN is refused too. A profile without Z bounds
        // and no option gives a height of 0 and also stops here.
        if (!(workspace_z > 0.0)) throw errors::RuntimeError("Высота рабочей области Z должна быть больше нуля.");
        const auto rect = workspace_clip::workspace_bounds(workspace_x, workspace_y, args.workspace_origin);
        opts.clip_bounds = rect;
        // Kept for write_outputs, which uses it to list drawings that reach beyond the area.
        gen.clip_rect = rect;
        // The printable height runs from 0 up to the workspace height; the profile's z_min affects
        // only the size.
        opts.clip_z_bounds = std::make_pair(0.0, workspace_z);
        print.line("Обрезка траектории по рабочему объёму: X=" + g(rect.xmin) + ".." + g(rect.xmax) + ", Y=" +
                   g(rect.ymin) + ".." + g(rect.ymax) + ", Z=0.." + g(workspace_z) + " мм.");
    }

    opts.travel_feedrate = args.travel_feedrate;
    // Vase mode ignores the lift option and uses zero.
    opts.transition_lift_mm = args.vase_mode ? 0.0 : args.transition_lift;
    opts.order_mode = args.order;
    opts.seam_mode = args.seam_mode;
    opts.random_seed = args.random_seed;
    opts.layer_rotation_deg = args.layer_rotation_deg;
    opts.layer_rotation_mode = args.layer_rotation_mode;
    opts.layer_shift_x_mm = args.layer_shift_x;
    opts.layer_shift_y_mm = args.layer_shift_y;
    opts.layer_shift_mode = args.layer_shift_mode;
    opts.layer_shape_mode = args.layer_shape_mode;
    opts.layer_shape_amount_mm = args.layer_shape_amount;
    opts.layer_shape_waves = args.layer_shape_waves;
    opts.wall_count = args.wall_count;
    opts.wall_direction = args.wall_direction;
    // Clamped to 0..30 percent: 45 becomes 30 and -5 becomes 0.
    opts.wall_overlap_percent = std::max(0.0, std::min(30.0, args.wall_overlap_percent));
    opts.first_layer_height = first_layer_height;

    const double flow_multiplier = required_number(profiles.material, "flow_multiplier");
    const double feedrate = required_number(profiles.material, "default_feedrate_mm_min");
    gen.toolpath = slicer::generate_planned_multi_contour_toolpath(gen.contours_for_print, args.layers, st.layer_height,
                                                                   bead_width, flow_multiplier, feedrate, opts);
    // Counted before the spiral: its moves climb continuously and travel lifts are no layers.
    gen.built_layers = printing_layer_count(gen.toolpath);

    if (args.vase_mode) gen.toolpath = vase_mode::spiralize_toolpath(gen.toolpath);
    // Runs after the spiral so that the speeds are set on the final moves; before it, the spiral
    // would work on moves already adjusted. Only the toolpath of the returned pair is used.
    gen.toolpath = motion_control::apply_corner_speed_control(gen.toolpath, args.minimum_corner_speed_percent,
                                                              args.maximum_feedrate_step_percent)
                       .first;

    // Skipping leaves validation_report empty, and write_outputs then writes and mentions no
    // report. The geometry checks of stage 1 have run by now and are not skipped.
    if (!args.skip_validation) {
        validation::ToolpathValidationOptions checks;
        checks.machine_profile = profiles.active(args.machine);
        checks.min_print_segment_mm = args.min_segment;
        checks.max_travel_mm = args.max_travel;
        const ValidationReport toolpath_report = validation::validate_toolpath(gen.toolpath, checks);
        gen.validation_report = validation::merge_reports({preflight, toolpath_report});
        // Must come before the printing and the failure test, as both read the changed levels. In
        // "warning" mode an out-of-bounds move no longer stops a normal run but still stops a
        // strict one.
        apply_bounds_mode(gen.validation_report, args.bounds_mode);
        print.line(gen.validation_report->to_text());
        if (fails_rule(*gen.validation_report, args.strict_validation)) {
            throw errors::RuntimeError(
                "Validation failed. G-code export stopped. Fix DXF/toolpath or run with --skip-validation if you "
                "deliberately accept the risk.");
        }
    }
    return gen;
}

void write_outputs(const fs::path& dxf_path, const fs::path& project, const DxfSliceOptions& args,
                   const Profiles& profiles, const Prepared& st, const Generated& gen,
                   const DialectWriterFactory& make_writers, std::ostream& out) {
    Printer print{out};
    const std::string dxf_name = dxf_path.filename().string();
    const std::string stem = dxf_path.stem().string();
    // An absent or empty output option selects output/<drawing name> inside the project folder.
    const fs::path out_dir = args.out && !args.out->empty() ? fs::path(*args.out) : project / "output" / stem;
    atomic_file::create_output_folder(out_dir);
    atomic_file::remove_stale_temporaries(out_dir);

    // Every file is staged and moved into place together once all were written, so a failure
    // half-way leaves the earlier outputs as they were.
    atomic_file::StagedOutputs staged(out_dir);
    const std::string report_name = stem + "_validation_report.txt";
    // The final location, kept for the summary; the file itself is written to the staged path
    // below.
    const fs::path report_path = out_dir / report_name;
    if (gen.validation_report) write_text_file(staged.path(report_name), gen.validation_report->to_text() + "\n");

    const std::vector<DialectWriter> writers = make_writers(stem);
    std::vector<fs::path> gcode_3d_paths;
    for (const DialectWriter& writer : writers) {
        const std::string& gcode_name = writer.file_name;
        const fs::path gcode_path = staged.path(gcode_name);
        // Must be written before the 3D view, which is given the path of this staged file.
        write_text_file(gcode_path, writer.write(gen.toolpath));
        if (!args.ui_fast) {
            const std::string view_name = stem + "_" + writer.key + "_gcode_3d.html";
            gcode_3d_html::export_gcode_3d_html(gcode_path, staged.path(view_name), "3D G-code preview: " + gcode_name,
                                                dialect_profile(writer.key, profiles));
            // The summary is printed after the commit, so it needs the final path and not the
            // staged one.
            gcode_3d_paths.push_back(staged.target(view_name));
        }
    }

    const Json& active = profiles.active(args.machine);
    const std::string svg_name = stem + "_preview.svg";
    const std::string svg_3d_name = stem + "_preview_3d.svg";
    const fs::path html_path = out_dir / (stem + "_preview.html");
    const fs::path html_3d_path = out_dir / (stem + "_preview_3d.html");
    // Fast mode leaves out the previews, as it left out the 3D views above; G-code and reports are
    // still written. Each SVG is exported before the HTML page that is given its path.
    if (!args.ui_fast) {
        preview::export_toolpath_svg(gen.toolpath, staged.path(svg_name), "DXF preview: " + dxf_name, active);
        preview::export_toolpath_svg_3d(gen.toolpath, staged.path(svg_3d_name), "3D DXF preview: " + dxf_name, active);
        preview::export_preview_html(staged.path(svg_name), staged.path(html_path.filename().string()),
                                     "DXF preview: " + dxf_name);
        preview::export_preview_html(staged.path(svg_3d_name), staged.path(html_3d_path.filename().string()),
                                     "3D DXF preview: " + dxf_name);
    }
    write_text_file(staged.path(stem + "_contours_report.txt"), contours::format_contour_table(st.all_infos) + "\n");
    if (gen.clip_rect) {
        // Only a drawing that leaves the bed gets this file: the desktop names what was cut.
        std::array<double, 6> extent{};
        bool first = true;
        for (const Contour& contour : gen.contours_for_print) {
            if (contour.empty()) continue;
            const auto b = contours::bounds(contour);
            const std::array<double, 6> box{b[0], b[1], 0.0, b[2], b[3], 0.0};
            for (int k = 0; k < 3; ++k) {
                extent[k] = first ? box[k] : std::min(extent[k], box[k]);
                extent[k + 3] = first ? box[k + 3] : std::max(extent[k + 3], box[k + 3]);
            }
            first = false;
        }
        // If first is still true, no contour had a point and there is nothing to compare. Height
        // is passed as absent, so only X and Y decide.
        const Json outside =
            first ? Json::array() : workspace_clip::models_outside({{dxf_name, extent}}, gen.clip_rect, std::nullopt);
        if (!outside.empty()) {
            atomic_file::write_text(staged.path(stem + workspace_clip::CLIPPING_FILE_SUFFIX), json_io::dumps_line(outside) + "\n");
        }
    }
    write_text_file(staged.path(stem + "_groups_report.txt"), groups::format_group_table(st.all_groups) + "\n");
    // All outputs must be staged before this call. The closing summary follows it, so a run that
    // fails while writing does not report success.
    staged.commit();

    const stats::ToolpathStats path_stats = stats::calculate_toolpath_stats(gen.toolpath);
    std::int64_t printing_moves = 0;
    for (const auto& move : gen.toolpath.moves) printing_moves += move.printing ? 1 : 0;
    // Every move is either printing or travel, so the remainder needs no second pass.
    const std::int64_t travel_moves = static_cast<std::int64_t>(gen.toolpath.moves.size()) - printing_moves;
    const std::int64_t actual_layers = gen.built_layers;
    auto count = [](std::size_t n) { return pynum::str(static_cast<std::int64_t>(n)); };

    print.summary("Готово");
    print.summary("DXF: " + dxf_name);
    // Counts the closed contours of the import, before selection; the next line gives the number
    // left after selection, filtering and grouping.
    print.summary("Закрытых контуров: " + count(st.result.contours.size()));
    print.summary("Выбрано контуров: " + count(st.selected_contours.size()) + " | режим выбора: " + args.contour_mode +
                  " | номера: " + text_or_auto(args.contours));
    print.summary("Группы: режим=" + args.group_mode + " | размер=" + g(args.group_size) +
                  " мм | выбрано групп=" + count(st.selected_groups.size()) + " | порядок групп=" + args.group_order +
                  " | номера групп: " + text_or_auto(args.groups));
    if (args.test_first_group) print.summary("Тестовая генерация группы: включена");
    if (args.drop_tiny_contours) {
        print.summary("Фильтр мелких контуров: включён | порог=" + g(args.min_contour_perimeter) +
                      " мм | исключено=" + count(st.dropped_tiny_indices.size()));
    }
    print.summary("Проверка рабочей зоны: " + args.bounds_mode);
    print.summary("Режим траектории: " + args.path_mode + " | offset: " + g(gen.applied_offset) + " mm");
    std::string order_line = "Порядок печати: " + args.order + " | шов/старт: " + args.seam_mode;
    if (args.seam_mode == "fixed") order_line += " (" + g(args.seam_x) + ", " + g(args.seam_y) + ")";
    print.summary(order_line);
    print.summary("DXF $INSUNITS: " + (st.result.units_code ? pynum::str(*st.result.units_code) : std::string("missing")) +
                  " | scale to mm: " + g(st.result.units_scale_to_mm));
    print.summary("Контуров после offset: " + count(gen.contours_for_print.size()));

    if (gen.validation_report) print.summary("Validation report: " + report_path.string());
    print.summary("Открытых путей проигнорировано: " + count(st.result.open_paths.size()));
    if (!st.result.ignored_entities.empty()) {
        print.summary("Неподдержанные сущности: " + join(st.result.ignored_entities, ", "));
    }
    if (!gen.offset_warnings.empty()) {
        print.summary("Предупреждения offset:");
        for (const auto& warning : gen.offset_warnings) print.summary(" - " + warning);
    }
    std::string layers_line = "Слоёв: " + pynum::str(actual_layers);
    // The requested number is added only when it differs from the layers built: 40 requested and
    // 25 built print "25 (задано: 40)".
    if (actual_layers != args.layers) layers_line += " (задано: " + pynum::str(args.layers) + ")";
    print.summary(layers_line);
    const Json& material = profiles.material;
    print.summary("Сопло: " + plain_or(material, "nozzle_diameter_mm", "не задано") + " мм | валик: " +
                  g(required_number(material, "bead_width_mm")) + " мм | слой: " + g(st.layer_height) +
                  " мм | flow: " + g(required_number(material, "flow_multiplier")) +
                  " | F: " + g(required_number(material, "default_feedrate_mm_min")) + " мм/мин");
    print.summary("Калибровка подачи: Mach3 A=" + plain_or(profiles.mach3, "volume_per_axis_mm3", "n/a") +
                  " мм³/ед. | Octopus E=" + plain_or(profiles.octopus, "volume_per_e_mm3", "n/a") +
                  " мм³/ед. | ZU1 stop advance=" + plain_or(profiles.zu1, "pump_stop_advance_mm", "n/a") + " мм");
    // One litre is 1,000,000 mm³, so 2,500,000 mm³ prints as 2.500.
    print.summary("Расчётный объём смеси: " + pynum::format_fixed(path_stats.total_volume_mm3 / 1000000.0, 3) + " л");
    print.summary("Длина печати: " + pynum::format_fixed(path_stats.print_length_mm, 1) +
                  " мм | холостые перемещения: " + pynum::format_fixed(path_stats.travel_length_mm, 1) +
                  " мм | время по F: " + pynum::format_fixed(path_stats.estimated_time_min, 2) + " мин");
    if (!args.ui_fast) {
        print.summary("Preview: " + html_path.string());
        print.summary("Preview 3D: " + html_3d_path.string());
    }
    // The first view gets the main label and further ones the "extra" label. In fast mode the list
    // is empty and nothing is printed.
    for (std::size_t i = 0; i < gcode_3d_paths.size(); ++i) {
        print.summary((i == 0 ? "G-code 3D: " : "G-code 3D extra: ") + gcode_3d_paths[i].string());
    }
    print.summary("moves: printing=" + pynum::str(printing_moves) + ", travel=" + pynum::str(travel_moves) +
                  ", layers=" + pynum::str(actual_layers));
}

}  // namespace murvane::dxf_pipeline
