// The values every slice request carries: the postprocessor runtime with its trust check, the
// merged profile values, the G-code analysis options and the unsafe-mesh question.
#include <QMainWindow>
#include <QComboBox>
#include <QMessageBox>

#include <cmath>
#include <optional>
#include <string_view>

#include "units/import_controller.h"
#include "units/slice_controller.h"
#include "document/project_document.h"
#include "core/profile_manager.h"
#include "core/pynum.h"
#include "core/request_limits.h"
#include "gui_base/i18n.h"
#include "gui_base/qt_text.h"
#include "units/report_service.h"
#include "ui/right_panel.h"
#include "ui/settings_dock.h"
#include "ui/toolbars.h"

namespace murvane::main {

namespace fs = std::filesystem;
using i18n::t;
using json_io::Json;

namespace {

// Returns a pointer into `record`, or nullptr when the record is not an object or lacks the key. A
// key stored as null still gives a pointer, so "present but null" and "absent" stay different
// cases for the callers. The pointer is valid only while the record lives.
const Json* field(const Json& record, const char* key) {
    if (!record.is_object() || !record.contains(key)) return nullptr;
    return &record.at(key);
}

// float(x) of a stored value.
double to_float(const Json& v, const char* key) {
    // A number passes as it is, true gives 1.0 and a text such as "12.5" is parsed. Null, arrays
    // and objects throw a TypeError naming the key, so a profile with a null `safe_z_mm` stops the
    // request instead of quietly taking the default.
    if (v.is_number()) return v.get<double>();
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_string()) return pynum::parse_float(v.get<std::string>());
    throw errors::TypeError(std::string(key) + ": float() argument must be a string or a real number, not '" +
                            (v.is_null() ? std::string("NoneType") : std::string(v.type_name())) + "'");
}

// int(x) of a stored value: a number truncates, a text must be a whole number.
long long to_int(const Json& v, const char* key) {
    // Integers leave before the double branch: a double holds whole numbers exactly only up to
    // 2^53, so a larger one could lose digits on the way.
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number()) {
        const double d = v.get<double>();
        // Infinity and NaN have no integer value and are refused before the truncation. A finite
        // 12.9 goes on and becomes 12.
        if (!std::isfinite(d)) throw errors::ValueError(std::string(key) + ": cannot convert float " + pynum::repr(d) + " to integer");
        return pynum::trunc_int(d);
    }
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_string()) return pynum::parse_int(v.get<std::string>());
    // JSON calls the empty value "null"; it is renamed to Python's "NoneType", while other types
    // keep their JSON name.
    throw errors::TypeError(std::string(key) + ": int() argument must be a string or a real number, not '" +
                            (v.is_null() ? std::string("NoneType") : std::string(v.type_name())) + "'");
}

// A text comes back bare, without quotes. Any other value goes through its Python text form, so a
// machine or axis stored as a number can still be compared with the known names and falls to the
// default there.
std::string to_text(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    return qt_text::py_str(v).toStdString();
}

// The first record among `sources` that holds `key`, converted; else the default.
double number_from(std::initializer_list<std::pair<const Json*, const char*>> sources, double fallback) {
    // Presence decides, not usability: the first record that has the key wins, and if its value is
    // null `to_float` throws instead of trying the next source. If `process` lacks its key and
    // `material` holds 6000, the result is 6000 whatever the later sources say.
    for (const auto& [record, key] : sources)
        if (const Json* v = field(*record, key)) return to_float(*v, key);
    return fallback;
}

// The bound comes first and the value second: at_least(0.0, -5.0) gives 0.0, while at_least(0.0,
// 12.0) gives 12.0.
double at_least(double bound, double v) { return pynum::py_max(bound, v); }
// The upper bound is applied first, then the lower. With bounds 5 and 100, a value of 0 becomes 5
// and 140 becomes 100.
double between(double lo, double hi, double v) { return pynum::py_max(lo, pynum::py_min(hi, v)); }

// A pump calibration divides the pumped volume: it must be a finite number above zero.
double calibration_volume(const Json& post, const char* key) {
    // Only a missing key takes the default of 1000. A stored 0, a negative number or infinity
    // throws, where most other request values would be clamped to a floor.
    const Json* v = field(post, key);
    const double value = v ? to_float(*v, key) : 1000.0;
    if (!std::isfinite(value) || !(value > 0.0))
        throw errors::ValueError(std::string(key) + " must be a finite number greater than zero, got " + pynum::repr(value));
    return value;
}

QString range_of(const request_limits::Limit& limit) {
    return qt_text::from_std(pynum::format_g(limit.low, 12) + "…" + pynum::format_g(limit.high, 12));
}

// Clamping keeps these at or above their floor only; a value beyond the worker's range (a lift of
// 1e300 mm, a dwell of days) is a typing slip in a profile, shown here instead of after a run.
void refuse_values_out_of_range(const Json& values, const QString& lang) {
    // Expects request keys, not profile keys. A key without a limit and a value that is not a
    // number, such as the text in `path_direction_mode`, pass unchecked. The first offender
    // throws, so the operator sees one value at a time.
    for (const auto& [key, value] : values.items()) {
        const request_limits::Limit* limit = request_limits::find(key);
        if (!limit || !value.is_number()) continue;
        if (request_limits::within(*limit, value.get<double>())) continue;
        const QString range = range_of(*limit);
        throw errors::ValueError(t(lang, QStringLiteral("profile_value_out_of_range"))
                                     .replace(QStringLiteral("{key}"), qt_text::from_std(key))
                                     .replace(QStringLiteral("{value}"), i18n::value_text(lang, value))
                                     .replace(QStringLiteral("{range}"), range)
                                     .toStdString());
    }
}

// The profile keys that reach a request key, some through a clamp (a negative safe height
// becomes 0, a corner speed of 0 % becomes 5 %). The profile's own number is checked against the
// request key's range before any clamp, so a slip below the range is refused like one above it.
struct ProfileKey {
    // `category` picks the profile, `key` is looked up in it and `request_key` names the range
    // that applies. The two keys can differ: the material's `default_feedrate_mm_min` is held
    // against the range of `print_feedrate`.
    const char* category;
    const char* key;
    const char* request_key;
};
// The row order is the order in which offenders are reported. Two rows may share a request key, as
// both feedrates do; each is checked, even when the process value later hides the material one. A
// clamped profile key without a row here is seen only after its clamp.
constexpr ProfileKey PROFILE_KEYS[] = {
    {"printer", "safe_z_mm", "safe_z_mm"},
    {"printer", "head_left_mm", "head_left_mm"},
    {"printer", "head_right_mm", "head_right_mm"},
    {"printer", "head_front_mm", "head_front_mm"},
    {"printer", "head_back_mm", "head_back_mm"},
    {"printer", "head_safety_gap_mm", "head_safety_gap_mm"},
    {"printer", "transition_lift_mm", "transition_lift_mm"},
    {"printer", "end_z_mm", "end_z_mm"},
    {"material", "minimum_bead_width_mm", "minimum_bead_width"},
    {"material", "maximum_bead_width_mm", "maximum_bead_width"},
    {"material", "default_feedrate_mm_min", "print_feedrate"},
    {"material", "minimum_layer_time_s", "minimum_layer_time_s"},
    {"material", "pump_start_delay_ms", "pump_start_delay_ms"},
    {"material", "pump_stop_advance_mm", "pump_stop_advance_mm"},
    {"process", "print_feedrate_mm_min", "print_feedrate"},
    {"process", "travel_feedrate_mm_min", "travel_feedrate"},
    {"process", "minimum_seam_spacing_mm", "minimum_seam_spacing_mm"},
    {"process", "minimum_corner_speed_percent", "minimum_corner_speed_percent"},
    {"process", "maximum_feedrate_step_percent", "maximum_feedrate_step_percent"},
    {"postprocessor", "pump_stop_advance_mm", "pump_stop_advance_mm"},
    {"postprocessor", "default_s", "default_s"},
};

// Holds references, not copies: the name and the record must outlive the call that receives the
// list, which is why the caller keeps them in named locals.
struct SelectedProfile {
    const char* category;
    const QString& name;
    const Json& record;
};

// The first profile value outside its range, named with its profile, key, value and range.
void refuse_profile_values_out_of_range(std::initializer_list<SelectedProfile> profiles, const QString& lang) {
    // The table is the outer loop and the profiles the inner one, so with several bad values the
    // earliest table row is reported, whatever order the profiles are passed in.
    for (const ProfileKey& entry : PROFILE_KEYS) {
        const request_limits::Limit* limit = request_limits::find(entry.request_key);
        if (!limit) continue;
        for (const SelectedProfile& profile : profiles) {
            // Both sides are C strings; without the string_view the comparison would be between
            // addresses, not texts.
            if (std::string_view(profile.category) != entry.category) continue;
            const Json* v = field(profile.record, entry.key);
            if (!v) continue;
            // Texts are checked too, because `to_float` accepts them later: "-5" is held against
            // the range just like -5. A text that is no number, a boolean or null leaves `number`
            // empty and is left to the later conversion.
            std::optional<double> number;
            if (v->is_number()) number = v->get<double>();
            else if (v->is_string()) number = pynum::try_parse_float(v->get<std::string>());
            if (!number || request_limits::within(*limit, *number)) continue;
            const QString category = QString::fromLatin1(entry.category);
            throw errors::ValueError(t(lang, QStringLiteral("profile_key_out_of_range"))
                                         .replace(QStringLiteral("{key}"), QString::fromLatin1(entry.key))
                                         .replace(QStringLiteral("{value}"), i18n::value_text(lang, *v))
                                         .replace(QStringLiteral("{profile}"), profile.name)
                                         .replace(QStringLiteral("{category}"), t(lang, category))
                                         .replace(QStringLiteral("{range}"), range_of(*limit))
                                         .toStdString());
        }
    }
}

// Accepts lowercase digits only. Digests are compared as plain text, so one written in capitals
// counts as malformed here.
bool is_hex64(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

Json SliceController::document_values() const {
    // Without a settings dock the second argument is false, the same as a dock that does not show
    // a mesh.
    return project_settings::slicing_values(parts_.document.settings(), parts_.settings && parts_.settings->shows_mesh());
}

// Loads the record anew on each call. Anything that is not an object becomes an empty one, so
// callers can look up keys directly and fall back to their defaults.
Json SliceController::load_selected_profile(const QString& category) const {
    const std::string name = parts_.document.profile(category).toStdString();
    Json record = parts_.manager.load(category.toStdString(), name);
    return record.is_object() ? record : Json::object();
}

// Finds the machine key in two ways. With a script, only `base_machine` counts and must match a
// known key exactly. Without one, the first non-empty text among `base_machine`, `controller` and
// the profile name is searched for known fragments, so a controller called "ZU1 rev 2" gives
// "zu1".
std::string postprocessor_machine_key(const Json& profile, const std::string& name, bool with_script) {
    if (with_script) {
        const Json* base = field(profile, "base_machine");
        std::string machine = pynum::lower_ascii(base ? to_text(*base) : std::string("octopus"));
        // An unknown machine is not an error: "grbl" becomes "octopus", the same key a missing
        // `base_machine` gives.
        if (machine != "zu1" && machine != "mach3" && machine != "octopus" && machine != "reda_r1e") machine = "octopus";
        return machine;
    }
    std::string declared;
    for (const char* key : {"base_machine", "controller"}) {
        const Json* v = field(profile, key);
        if (v && json_io::truthy(*v)) {
            declared = to_text(*v);
            break;
        }
    }
    // The profile name is the last resort, used only when neither field gave a text. Case and
    // outer blanks are dropped before the search.
    if (declared.empty()) declared = name;
    declared = pynum::lower_ascii(pynum::strip(declared));
    const auto has = [&](const char* part) { return declared.find(part) != std::string::npos; };
    // The first matching fragment wins, so the order of these tests matters: a text holding both
    // "mach3" and "octopus" gives "mach3".
    if (has("mach3") || has("mach")) return "mach3";
    if (has("octopus")) return "octopus";
    if (has("plcm") || has("e1b") || has("reda_r1e")) return "reda_r1e";
    if (has("zu1")) return "zu1";
    // "all" must be the whole profile name, not a part of it, and is reached only when no fragment
    // matched. Everything else ends as "zu1".
    return pynum::lower_ascii(pynum::strip(name)) == "all" ? "all" : "zu1";
}

// ---- postprocessor runtime ----

PostprocessorRuntime SliceController::selected_postprocessor_runtime() {
    // Loads the selected profile, restores it if it is marked as bundled, resolves its script and
    // checks the script's digest, asking the operator when needed. It returns a machine key with
    // script path and digest, or the machine key alone when no script resolves. A changed script
    // or a refused question throws, so no runtime comes back in those cases.
    const QString& lang = language_;
    profiles::ProfileManager& manager = parts_.manager;
    const std::string name = parts_.document.profile(QStringLiteral("postprocessor")).toStdString();
    const auto load = [&] {
        Json record = manager.load("postprocessor", name);
        return record.is_object() ? record : Json::object();
    };
    Json profile = load();
    // Either marker is enough. It only allows the restore steps below; it plays no part in the
    // trust test.
    const bool preset = [&] {
        const Json* a = field(profile, "bundled_default");
        const Json* b = field(profile, "bundled_script");
        return (a && json_io::truthy(*a)) || (b && json_io::truthy(*b));
    }();
    if (preset) {
        try {
            // The restore may rewrite the stored profile, so the record is loaded again. A failure
            // here is only logged and the record already loaded stays in use; an empty reload does
            // not replace it either.
            manager.restore_bundled_postprocessor_profiles();
            Json again = load();
            if (!again.empty()) profile = std::move(again);
        } catch (const std::exception& exc) {
            parts_.report.log_event("BUNDLED_POSTPROCESSOR_REPAIR_FAILED", {{"name", name}, {"error", exc.what()}});
        }
    }
    std::optional<fs::path> script = profile.empty() ? std::nullopt : manager.resolve_postprocessor_script(profile);
    if (script) {
        profiles::PostprocessorSecurityStatus status = manager.postprocessor_security_status(profile);
        // Second chance for a bundled profile whose script still differs. Unlike the first restore
        // this one is outside the try, so its failure ends the request. Profile, script and status
        // are all read again, since each earlier one may describe the state before the restore.
        if (status.changed && preset) {
            manager.restore_bundled_postprocessor_profiles();
            Json again = load();
            if (!again.empty()) profile = std::move(again);
            script = manager.resolve_postprocessor_script(profile);
            status = manager.postprocessor_security_status(profile);
        }
        // The reload above may have left no script. The code then falls through to the
        // machine-only result at the end.
        if (script) {
            // A changed script is refused before any question, so the operator cannot accept it
            // through the dialog below.
            if (status.changed) throw errors::RuntimeError(t(lang, QStringLiteral("postprocessor_changed")).toStdString());
            // Trust only a digest pinned in the profile that the file still has; the preset
            // markers are plain profile fields anyone can write, so they never stand in for it.
            const auto trusted = [](const profiles::PostprocessorSecurityStatus& s) {
                // Three conditions must hold together: the trust flag, a well-formed pinned digest
                // and equality with the file's digest. The format test matters because two empty
                // texts would also be equal.
                return s.trusted && is_hex64(s.expected_sha256) && s.expected_sha256 == s.current_sha256;
            };
            if (!trusted(status)) {
                const QString text = t(lang, QStringLiteral("postprocessor_trust_question"))
                                         .replace(QStringLiteral("{file}"), qt_text::from_std(script->string()))
                                         .replace(QStringLiteral("{sha}"), qt_text::from_std(status.current_sha256));
                // No is the default button, and any answer but Yes throws, so pressing Enter by
                // habit does not grant trust.
                const auto answer = QMessageBox::question(&parts_.window, t(lang, QStringLiteral("untrusted_postprocessor")), text,
                                                          QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
                if (answer != QMessageBox::Yes)
                    throw errors::RuntimeError(t(lang, QStringLiteral("postprocessor_untrusted_cancelled")).toStdString());
                // Granting trust returns a new profile record, so script and status are taken
                // again from it. The test then runs a second time: the answer alone is not enough,
                // the stored digest must match the file too.
                profile = manager.set_postprocessor_trust(name, true);
                if (!profile.is_object()) profile = Json::object();
                script = manager.resolve_postprocessor_script(profile);
                if (!script) throw errors::FileNotFoundError(profiles::profile_text(lang.toStdString(), "profile_error_file_missing"));
                status = manager.postprocessor_security_status(profile);
                if (!trusted(status)) throw errors::RuntimeError(t(lang, QStringLiteral("postprocessor_changed")).toStdString());
            }
            // The digest goes out with the script path, so a caller that gets a path also gets 64
            // lowercase hex digits with it.
            if (!is_hex64(status.current_sha256))
                throw errors::RuntimeError(t(lang, QStringLiteral("postprocessor_changed")).toStdString());
            const std::string machine = postprocessor_machine_key(profile, name, true);
            return {machine, script->string(), status.current_sha256};
        }
    }
    const std::string machine = postprocessor_machine_key(profile, name, false);
    return {machine, std::nullopt, std::nullopt};
}

// ---- profile values and analysis options ----

Json SliceController::selected_gcode_profile_values(const Json& values_in) {
    // Builds the request values from four profiles and the document. The order matters: the
    // profiles' raw numbers are checked first, then sources are merged and clamped, and at last
    // the finished values are checked. Null or an empty object as input means "use the document's
    // values".
    Json values = values_in;
    if (values.is_null() || (values.is_object() && values.empty()))
        values = document_values();
    if (!values.is_object()) values = Json::object();
    const Json printer = load_selected_profile(QStringLiteral("printer"));
    const Json material = load_selected_profile(QStringLiteral("material"));
    const Json process = load_selected_profile(QStringLiteral("process"));
    const Json post = load_selected_profile(QStringLiteral("postprocessor"));
    const auto chosen = [this](const char* category) { return parts_.document.profile(QString::fromLatin1(category)); };
    const QString printer_name = chosen("printer"), material_name = chosen("material"),
                  process_name = chosen("process"), post_name = chosen("postprocessor");
    refuse_profile_values_out_of_range({{"printer", printer_name, printer},
                                        {"material", material_name, material},
                                        {"process", process_name, process},
                                        {"postprocessor", post_name, post}},
                                       language_);

    double safe_z = number_from({{&printer, "safe_z_mm"}}, 50.0);
    const std::string& mode = parts_.document.settings().placement.print_sequence_mode;
    if (mode == "sequential" || mode == "batched") {
        const auto or_zero = [&](const char* key) {
            const Json* v = field(printer, key);
            return v && json_io::truthy(*v) ? to_float(*v, key) : 0.0;
        };
        // When parts are printed one after another or in batches, the safe height is at least head
        // height plus gap. With a safe height of 50, a head of 120 and a gap of 10 the result is
        // 130; a profile value of 200 would stay.
        safe_z = pynum::py_max(safe_z, or_zero("head_height_mm") + or_zero("head_safety_gap_mm"));
    }
    const double form_bead = number_from({{&values, "bead_width"}}, 50.0);
    // The most specific source wins: process, then material, then the document, then 7500.
    const double print_feed = number_from({{&process, "print_feedrate_mm_min"},
                                           {&material, "default_feedrate_mm_min"},
                                           {&values, "print_feedrate"}},
                                          7500.0);
    std::string direction = [&] {
        for (const Json* record : std::initializer_list<const Json*>{&process, &values})
            if (const Json* v = field(*record, "path_direction_mode")) return to_text(*v);
        return std::string("optimized");
    }();
    // An unknown direction falls back to "optimized" instead of failing; the axis below falls back
    // to "A" in the same way, after trimming and upper-casing, so " e " gives "E".
    if (direction != "alternating" && direction != "unified" && direction != "optimized") direction = "optimized";
    std::string axis = "A";
    if (const Json* v = field(post, "extrusion_axis"); v && json_io::truthy(*v)) axis = to_text(*v);
    axis = pynum::strip(axis);
    std::transform(axis.begin(), axis.end(), axis.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (axis != "A" && axis != "B" && axis != "C" && axis != "E") axis = "A";

    Json out = Json::object();
    out["safe_z_mm"] = at_least(0.0, safe_z);
    for (const char* key : {"head_left_mm", "head_right_mm", "head_front_mm", "head_back_mm", "head_safety_gap_mm"})
        out[key] = at_least(0.0, number_from({{&printer, key}}, 0.0));
    out["minimum_support_ratio"] = between(0.0, 1.0, number_from({{&values, "minimum_support_ratio"}}, 0.1));
    out["transition_lift_mm"] = at_least(0.0, number_from({{&printer, "transition_lift_mm"}}, 0.0));
    out["end_z_mm"] = at_least(0.0, number_from({{&printer, "end_z_mm"}}, 200.0));
    out["nozzle_diameter"] = at_least(0.001, parts_.document.settings().nozzle_diameter);
    // The bead limits follow the document's bead when the material sets none: a bead of 50 gives a
    // minimum of 25 and a maximum of 50.
    out["minimum_bead_width"] = at_least(0.001, number_from({{&material, "minimum_bead_width_mm"}}, form_bead / 2.0));
    out["maximum_bead_width"] = at_least(0.001, number_from({{&material, "maximum_bead_width_mm"}}, form_bead));
    out["print_feedrate"] = at_least(0.001, print_feed);
    // Falls back to the print feedrate already resolved above. With a material feedrate of 6000
    // and no process values, both come out as 6000.
    out["travel_feedrate"] = at_least(0.001, number_from({{&process, "travel_feedrate_mm_min"}}, print_feed));
    out["min_contour_perimeter_mm"] = at_least(0.0, number_from({{&process, "min_contour_perimeter_mm"}}, 50.0));
    out["path_direction_mode"] = direction;
    // Without a spacing of its own, the seam uses the bead width, then 50.
    out["minimum_seam_spacing_mm"] = at_least(
        0.0, number_from({{&process, "minimum_seam_spacing_mm"}, {&values, "minimum_seam_spacing_mm"}, {&values, "bead_width"}},
                         50.0));
    out["minimum_layer_time_s"] = at_least(0.0, number_from({{&material, "minimum_layer_time_s"}}, 0.0));
    out["minimum_corner_speed_percent"] =
        between(5.0, 100.0, number_from({{&process, "minimum_corner_speed_percent"}}, 60.0));
    out["maximum_feedrate_step_percent"] =
        between(1.0, 100.0, number_from({{&process, "maximum_feedrate_step_percent"}}, 20.0));
    {
        const Json* v = field(material, "pump_start_delay_ms");
        // A whole number, unlike the other clamped values: 250.9 becomes 250.
        out["pump_start_delay_ms"] = std::max<long long>(0, v ? to_int(*v, "pump_start_delay_ms") : 0);
    }
    out["pump_stop_advance_mm"] =
        at_least(0.0, number_from({{&material, "pump_stop_advance_mm"}, {&post, "pump_stop_advance_mm"}}, 5.0));
    {
        const Json* v = field(post, "default_s");
        // Not clamped at all, so a negative number reaches the range check below as it is.
        out["default_s"] = v ? to_int(*v, "default_s") : 1560LL;
    }
    out["extrusion_axis"] = axis;
    out["volume_per_axis_mm3"] = calibration_volume(post, "volume_per_axis_mm3");
    out["volume_per_e_mm3"] = calibration_volume(post, "volume_per_e_mm3");
    // Also covers what the profile check cannot see: numbers from the document, and a safe height
    // raised by `head_height_mm`, which has no row in PROFILE_KEYS.
    refuse_values_out_of_range(out, language_);
    return out;
}

Json SliceController::gcode_analysis_options() {
    // Reads the sources directly, without the clamps and range checks of the slice request. The
    // print feedrate here comes from the document alone, so it can differ from the one sent for
    // slicing.
    const Json values = document_values();
    const Json post = load_selected_profile(QStringLiteral("postprocessor"));
    const Json process = load_selected_profile(QStringLiteral("process"));
    const project_settings::ProjectSettings& record = parts_.document.settings();
    const double x = record.workspace_x, y = record.workspace_y;
    Json out = Json::object();
    out["bead_width_mm"] = number_from({{&values, "bead_width"}}, 50.0);
    out["layer_height_mm"] = number_from({{&values, "layer_height"}}, 20.0);
    out["flow_multiplier"] = number_from({{&values, "flow_multiplier"}}, 1.0);
    out["density_kg_m3"] = record.density;
    out["print_feedrate_mm_min"] = number_from({{&values, "print_feedrate"}}, 7500.0);
    out["travel_feedrate_mm_min"] = number_from({{&process, "travel_feedrate_mm_min"}, {&values, "print_feedrate"}}, 7500.0);
    out["volume_per_e_mm3"] = number_from({{&post, "volume_per_e_mm3"}}, 1000.0);
    out["volume_per_axis_mm3"] = number_from({{&post, "volume_per_axis_mm3"}}, 1000.0);
    // Half the workspace diagonal, but never under 500 mm. A 4000 by 3000 workspace has a diagonal
    // of 5000 and gives 2500; a 300 by 400 one would give 250 and is raised to 500.
    out["long_travel_warning_mm"] = pynum::py_max(500.0, std::sqrt(x * x + y * y) * 0.5);
    return out;
}

// ---- unsafe mesh question ----

bool SliceController::confirm_unsafe_mesh_slicing(const std::vector<mesh_spec::MeshSpec>& specs) {
    // Returns true when slicing may go on: either no mesh needs a question or the operator said
    // Yes. Specs without a path are skipped.
    const QString& lang = language_;
    QStringList lines;
    for (const mesh_spec::MeshSpec& spec : specs) {
        if (spec.path.empty()) continue;
        const QString path = qt_text::from_std(spec.path);
        std::optional<mesh_diagnostics::MeshDiagnosticReport> report = parts_.import.cached_mesh_diagnostic(path);
        // A fresh analysis runs only when nothing is cached. If that gives no report either, the
        // mesh is passed over without a question.
        if (!report) report = parts_.import.analyze_mesh_for_panel(path);
        if (!report) continue;
        const std::string status = report->topology_status();
        if (status != "repair_required" && status != "critical") continue;
        QString line = t(lang, QStringLiteral("unsafe_mesh_item"))
                           .replace(QStringLiteral("{name}"), qt_text::from_std(fs::path(spec.path).filename().string()))
                           .replace(QStringLiteral("{open_edges}"), qt_text::from_std(pynum::str(report->open_edges.value_or(0))))
                           .replace(QStringLiteral("{non_manifold}"),
                                    qt_text::from_std(pynum::str(report->non_manifold_edges.value_or(0))))
                           .replace(QStringLiteral("{intersections}"),
                                    qt_text::from_std(pynum::str(report->potential_self_intersections.value_or(0))));
        // A closed, sound mesh turned inside out has none of the counts above: name why it is asked.
        if (report->inside_out_shells.value_or(0) > 0)
            line += t(lang, QStringLiteral("unsafe_mesh_inside_out"))
                        .replace(QStringLiteral("{count}"), qt_text::from_std(pynum::str(*report->inside_out_shells)));
        lines << line;
    }
    if (lines.isEmpty()) return true;
    // The box names at most 12 meshes to stay readable; the answer still covers all of them.
    const QString text = t(lang, QStringLiteral("unsafe_mesh_slice_question"))
                             .replace(QStringLiteral("{models}"), lines.mid(0, 12).join(QLatin1Char('\n')));
    const auto answer = QMessageBox::question(&parts_.window, t(lang, QStringLiteral("unsafe_mesh_slice_title")), text,
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    return answer == QMessageBox::Yes;
}

}  // namespace murvane::main
