/*
 * Keeps named profile records as JSON files, one folder per category, with postprocessor scripts
 * in a folder beside them, and moves a set with one profile per category in and out of a zip
 * package. The constructor fixes the storage root, creates the folders, seeds built-in profiles
 * and then repairs stored ones. Later calls read the disk afresh; no record is cached. Lookups try
 * the file name derived from the profile name, then the name inside each file. Writes go through
 * save, which stamps name, category and, for postprocessors, a hash. A script's trust depends on
 * its current hash.
 */
#include "core/profile_manager.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/atomic_file.h"
#include "core/digest.h"
#include "core/errors.h"
#include "core/pynum.h"
#include "core/python_host.h"
#include "core/text_io.h"
#include "core/zip_archive.h"

namespace murvane::profiles {
namespace {

// Only records whose source_type has this value can have a script file;
// resolve_postprocessor_script answers with nothing for all others.
constexpr std::string_view kSourceExternal = "external_python";
constexpr std::string_view kBundledScriptFile = "Mach3_bundled.py";
constexpr std::string_view kPackageType = "ostrevin_profile";
constexpr std::array<std::string_view, 6> kHeadFields{"head_left_mm",  "head_right_mm",  "head_front_mm",
                                                      "head_back_mm",  "head_height_mm", "head_safety_gap_mm"};
// Keys that nozzle records no longer carry: save leaves them out, and load removes them from a
// stored file when it meets them.
constexpr std::array<std::string_view, 2> kNozzleLegacyKeys{"layer_height_mm", "recommended_layer_height_mm"};

// ---- Python-like views of JSON values ----

std::string py_str(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    if (value.is_null()) return "None";
    // The JSON library's integer test also accepts unsigned values, so the unsigned case has to
    // come first; a number above the signed 64-bit maximum would otherwise turn negative.
    if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
    if (value.is_number_integer()) return pynum::str(value.get<std::int64_t>());
    if (value.is_number_float()) return pynum::repr(value.get<double>());
    return json_io::dumps_line(value);
}

bool truthy_key(const Json& record, std::string_view key) {
    if (!record.is_object()) return false;
    const auto it = record.find(key);
    return it != record.end() && json_io::truthy(*it);
}

// The key's value as text; fallback when the key is missing.
std::string text_of(const Json& record, std::string_view key, std::string_view fallback = "") {
    if (!record.is_object()) return std::string(fallback);
    const auto it = record.find(key);
    // The fallback stands in only for a missing key. A key that is present with null gives the
    // text "None", so callers that want null treated as absent use truthy_text or test for it
    // themselves.
    return it == record.end() ? std::string(fallback) : py_str(*it);
}

// The key's value as text when it is truthy, else "".
std::string truthy_text(const Json& record, std::string_view key) {
    // The lookup can be dereferenced without a check because truthy_key has already shown that
    // record is an object and holds the key.
    return truthy_key(record, key) ? py_str(record.find(key).value()) : std::string();
}

std::string strip(std::string_view text) { return std::string(pynum::strip(text)); }

std::string fill(std::string text, std::string_view placeholder, std::string_view value) {
    // Replaces the first occurrence only and returns a text without the placeholder unchanged.
    // Texts with two placeholders are filled by nested calls, one for each.
    const std::size_t at = text.find(placeholder);
    if (at != std::string::npos) text.replace(at, placeholder.size(), value);
    return text;
}

// Full Unicode folding, so Cyrillic and other non-ASCII names compare without regard to case as
// well. list_profiles uses the result only as a sorting key; the name shown stays as it was
// written.
std::string casefold(const std::string& text) {
    std::string out;
    icu::UnicodeString::fromUTF8(text).foldCase(U_FOLD_CASE_DEFAULT).toUTF8String(out);
    return out;
}

std::string lower_hex(std::string text) { return pynum::lower_ascii(text); }

// UTC time, ISO 8601 extended form with microseconds (left out when zero) and "+00:00".
std::string utc_now_iso() {
    using namespace std::chrono;
    // The time is cut to whole microseconds, then split at midnight into a date and the time since
    // then. At 07:08:09 plus 120 microseconds the fraction count is 120, padded to six digits as
    // ".000120"; without the padding it would read as 0.12 s.
    const auto now = floor<microseconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss<microseconds> clock{now - day};
    auto pad = [](long long v, int width) {
        std::string s = std::to_string(v);
        // The lower bound of 0 matters when the number is already wider than asked for: a negative
        // count cast to size_t would request an enormous string.
        return std::string(static_cast<std::size_t>(std::max(0, width - static_cast<int>(s.size()))), '0') + s;
    };
    std::string out = pad(static_cast<int>(date.year()), 4) + "-" + pad(static_cast<unsigned>(date.month()), 2) + "-" +
                      pad(static_cast<unsigned>(date.day()), 2) + "T" + pad(clock.hours().count(), 2) + ":" +
                      pad(clock.minutes().count(), 2) + ":" + pad(clock.seconds().count(), 2);
    if (clock.subseconds().count() != 0) out += "." + pad(clock.subseconds().count(), 6);
    return out + "+00:00";
}

// ---- files ----

Json parse_utf8_json(const std::string& bytes) {
    // Files on disk and entries from a package both come through here, so the strict encoding
    // check precedes the parser for either source.
    text_io::check_utf8_strict(bytes);
    return json_io::loads(bytes);
}

Json read_json(const fs::path& path) { return parse_utf8_json(atomic_file::read_bytes(path)); }

// Indented by 2, non-ASCII kept, no final line feed; through a temporary sibling so an
// interrupted write never leaves a truncated profile.
void write_json(const fs::path& path, const Json& record) {
    atomic_file::write_text(path, json_io::dumps_pretty(record));
}

void make_dirs(const fs::path& folder) {
    std::error_code ec;
    // An existing folder is no error: the call then returns false with ec clear, which is why ec
    // is tested and not the result.
    fs::create_directories(folder, ec);
    if (ec) errors::raise_os_error(ec.value(), folder.string());
}

std::vector<fs::path> json_files(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that is missing or cannot be read yields an empty list, not an exception. The order
    // of the paths is whatever the file system gives, so list_profiles does its own sorting.
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& p = it->path();
        const std::string name = p.filename().string();
        // The length test must come first, because size() - 5 would wrap around for a shorter
        // name. The match is case-sensitive: "a.JSON" is not taken as a profile.
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
        std::error_code dir_ec;
        if (it->is_directory(dir_ec)) continue;
        out.push_back(p);
    }
    return out;
}

// Answers with nothing for a file that cannot be read, is not valid JSON or holds something other
// than an object. Scans over a folder use it so that one broken file does not stop them; load, in
// contrast, lets such errors through.
std::optional<Json> try_read_object(const fs::path& path) {
    try {
        Json data = read_json(path);
        if (data.is_object()) return data;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

struct timespec file_mtime(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) errors::raise_os_error(errno, path.string());
    return st.st_mtim;
}

// Gives target the modification time mtime (access time too, as a copy with times does).
void set_mtime(const fs::path& target, const struct timespec& mtime) {
    // Both times carry the full timespec, so the nanoseconds survive as far as the target's file
    // system can store them.
    const struct timespec times[2] = {mtime, mtime};
    if (::utimensat(AT_FDCWD, target.c_str(), times, 0) != 0) errors::raise_os_error(errno, target.string());
}

// "name.py" for a target whose extension is not ".py" (any case); likewise ".zip".
fs::path with_forced_suffix(fs::path target, std::string_view suffix) {
    // "tool.PY" stays as it is, "tool" becomes "tool.py", and "tool.txt" also becomes "tool.py",
    // because a different extension is replaced and not appended to. The suffix passed in must be
    // lower case and include the dot.
    if (pynum::lower_ascii(target.extension().string()) != suffix) target.replace_extension(suffix);
    return target;
}

void erase_key(Json& record, std::string_view key) {
    if (record.is_object()) record.erase(std::string(key));
}

// Plain JSON (std::map objects) compares objects without regard to key order.
bool same_record_ignoring_category(Json a, Json b) {
    erase_key(a, "category");
    erase_key(b, "category");
    return nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump());
}

// ---- texts ----

struct TextRow {
    std::string_view key, ru, en;
};

// Words in braces are placeholders for fill. They have to be spelled the same in both languages
// and in the calling code, since fill silently leaves a text alone when it finds no match.
constexpr TextRow kTexts[] = {
    {"profile_error_file_missing", "Файл постпроцессора не найден.", "Postprocessor file was not found."},
    {"profile_error_no_script", "У профиля нет подключённого файла постпроцессора.",
     "The profile has no connected postprocessor file."},
    {"profile_error_none_selected", "Не выбраны профили: {items}", "No profiles selected: {items}"},
    {"profile_error_missing", "Профиль не найден: {category}/{name}", "Profile not found: {category}/{name}"},
    {"profile_error_manifest", "В архиве отсутствует manifest.json.", "manifest.json is missing from the archive."},
    {"profile_error_wrong_package", "Это не пакет профилей Мурвейн.", "This is not a Murvane profile package."},
    {"profile_error_version", "Неподдерживаемая версия формата пакета: {version}.",
     "Unsupported package format version: {version}."},
    {"profile_error_category", "В пакете отсутствует профиль категории {category}.",
     "The package has no {category} profile."},
    {"profile_error_script_path", "Файл постпроцессора в пакете отсутствует или имеет недопустимый путь.",
     "The package postprocessor file is missing or has an invalid path."},
    {"profile_error_script_changed", "Файл изменён", "File changed"},
    {"profile_package_suffix", "{name} (Пакет)", "{name} (Package)"},
};

// ---- built-in profiles ----

std::vector<DefaultProfile> build_defaults() {
    std::vector<DefaultProfile> out;
    auto add = [&](std::string category, Json record) {
        // The name is copied out of the record before the record is moved, so the table's key and
        // the record's own "name" field cannot differ.
        std::string name = record["name"].get<std::string>();
        out.push_back({std::move(category), std::move(name), std::move(record)});
    };
    // One head value fills the left, right, front and back distances, so the built-in heads are
    // symmetric: 100 mm for the first two printers and 80 mm for the third. Origin, safe height,
    // transition lift and support ratio are the same for the three.
    auto printer = [&](const char* name, const char* controller, const char* firmware, double x, double y, double z,
                       double end_z, const char* axes, bool arcs, double head, double head_height, double gap) {
        add("printer", Json{{"name", name},
                            {"controller", controller},
                            {"firmware", firmware},
                            {"workspace_x_mm", x},
                            {"workspace_y_mm", y},
                            {"workspace_z_mm", z},
                            {"origin", "front_left"},
                            {"safe_z_mm", 50.0},
                            {"transition_lift_mm", 20.0},
                            {"end_z_mm", end_z},
                            {"axes", axes},
                            {"supports_arcs", arcs},
                            {"head_left_mm", head},
                            {"head_right_mm", head},
                            {"head_front_mm", head},
                            {"head_back_mm", head},
                            {"head_height_mm", head_height},
                            {"head_safety_gap_mm", gap},
                            {"minimum_support_ratio", 0.1}});
    };
    printer("ZU1 Large", "ZU1", "PUMOTIX", 3000.0, 2500.0, 1000.0, 200.0, "XYZ", true, 100.0, 250.0, 30.0);
    printer("Mach3 Gantry", "Mach3", "Mach3", 2000.0, 2000.0, 1000.0, 200.0, "XYZ+A", true, 100.0, 250.0, 30.0);
    printer("Octopus", "Octopus Max EZ", "Klipper/Marlin", 1000.0, 1000.0, 600.0, 100.0, "XYZE", false, 80.0, 180.0,
            20.0);

    // The name spells out the two sizes: "40/50" has a diameter of 40 mm and a bead width of 50
    // mm.
    for (auto [name, d, w] : {std::tuple{"40/50", 40.0, 50.0}, {"50/60", 50.0, 60.0}, {"60/80", 60.0, 80.0}}) {
        add("nozzle", Json{{"name", name}, {"diameter_mm", d}, {"bead_width_mm", w}});
    }

    // The maximum bead width and the overhang angle are common to the built-in materials. The
    // angle of 45 equals the value ensure_material_fields gives to older records without one, so
    // the two places should change together.
    auto material = [&](const char* name, double flow, double density, double min_w, int delay, double stop,
                        double layer_time, double feed) {
        add("material", Json{{"name", name},
                             {"flow_multiplier", flow},
                             {"density_kg_m3", density},
                             {"minimum_bead_width_mm", min_w},
                             {"maximum_bead_width_mm", 50.0},
                             {"pump_start_delay_ms", delay},
                             {"pump_stop_advance_mm", stop},
                             {"minimum_layer_time_s", layer_time},
                             {"maximum_overhang_angle_deg", 45.0},
                             {"default_feedrate_mm_min", feed}});
    };
    material("Active Mix", 1.05, 2100.0, 25.0, 300, 5.0, 60.0, 7500.0);
    material("Fast Mix", 1.1, 2050.0, 25.0, 250, 7.0, 30.0, 8500.0);
    material("Fine Mix", 1.0, 2150.0, 20.0, 350, 4.0, 90.0, 6000.0);

    auto process = [&](const char* name, double print, double travel, const char* group_mode, const char* group_order,
                       const char* contour, const char* seam, const char* direction, double seam_spacing,
                       double corner, double step, double perimeter) {
        add("process", Json{{"name", name},
                            {"print_feedrate_mm_min", print},
                            {"travel_feedrate_mm_min", travel},
                            {"group_mode", group_mode},
                            {"group_order", group_order},
                            {"contour_order", contour},
                            {"seam_mode", seam},
                            {"path_direction_mode", direction},
                            {"minimum_seam_spacing_mm", seam_spacing},
                            {"minimum_corner_speed_percent", corner},
                            {"maximum_feedrate_step_percent", step},
                            {"drop_tiny_contours", false},
                            {"min_contour_perimeter_mm", perimeter}});
    };
    process("Draft", 7500.0, 12000.0, "auto", "nearest", "nearest", "nearest", "optimized", 50.0, 65.0, 20.0, 50.0);
    process("Normal", 6000.0, 10000.0, "auto", "nearest", "nearest", "nearest", "optimized", 50.0, 60.0, 20.0, 40.0);
    process("Detail", 4000.0, 8000.0, "none", "natural", "dxf", "original", "alternating", 25.0, 50.0, 15.0, 20.0);

    // Carries no bundled_default mark, so a stored ZU1 profile without the mark is left as the
    // user edited it by restore_bundled_postprocessor_profiles.
    add("postprocessor", Json{{"name", "ZU1"},
                              {"controller", "ZU1"},
                              {"extrusion_mode", "pump_on_off"},
                              {"pump_on_command", "M03"},
                              {"pump_off_command", "M05"},
                              {"default_s", 1560},
                              {"pump_stop_advance_mm", 5.0},
                              {"supports_arcs", true}});
    add("postprocessor", Json{{"name", "REDA-R1e"},
                              {"controller", "REDA-R1e"},
                              {"source_type", "built_in"},
                              {"base_machine", "reda_r1e"},
                              {"extrusion_mode", "pump_on_off"},
                              {"pump_on_command", "M3"},
                              {"pump_off_command", "M5"},
                              {"default_s", 1560},
                              {"tool_number", 1},
                              {"minimum_path_length_mm", 50.0},
                              {"path_tolerance_mm", 0.2},
                              {"pump_stop_advance_mm", 5.0},
                              {"supports_arcs", false}});
    // The bundled_default mark stays in the saved record, so every construction of the manager
    // writes this profile anew from the table. Edits to a stored Mach3 that keeps the mark
    // therefore last only until the next construction.
    add("postprocessor", Json{{"name", "Mach3"},
                              {"controller", "Mach3"},
                              {"source_type", "built_in"},
                              {"base_machine", "mach3"},
                              {"bundled_default", true},
                              {"auto_configured", true},
                              {"supports_arcs", true},
                              {"volume_per_e_mm3", 1000.0}});
    add("postprocessor", Json{{"name", "Octopus"},
                              {"controller", "Octopus Max EZ"},
                              {"extrusion_mode", "e_axis"},
                              {"extrusion_axis", "E"},
                              {"volume_per_e_mm3", 1000.0},
                              {"supports_arcs", false}});
    return out;
}

}  // namespace

const std::vector<DefaultProfile>& default_profiles() {
    // Built on first use, once even with several threads, and never changed afterwards. Pointers
    // handed out by default_profile therefore stay valid for as long as the static table exists.
    static const std::vector<DefaultProfile> table = build_defaults();
    return table;
}

const Json* default_profile(std::string_view category, std::string_view name) {
    for (const auto& entry : default_profiles()) {
        if (entry.category == category && entry.name == name) return &entry.record;
    }
    return nullptr;
}

std::string profile_text(std::string_view lang, std::string_view key) {
    for (const auto& row : kTexts) {
        // Any language other than "en" gives the Russian text. A key that is not in the table
        // comes back as itself, so a missing row shows up as its key instead of as an empty
        // message.
        if (row.key == key) return std::string(lang == "en" ? row.en : row.ru);
    }
    return std::string(key);
}

// ---- construction ----

ProfileManager::ProfileManager(const fs::path& program_root, std::string_view lang,
                               std::optional<fs::path> storage_root) {
    set_lang(lang);
    project_root_ = program_root;
    const fs::path legacy = project_root_ / "qt_profiles";
    // Without a separate storage root the profiles live beside the program in the legacy folder
    // itself, and there is nothing to copy.
    root_ = storage_root ? *storage_root : legacy;
    if (storage_root) {
        std::error_code ec;
        // The missing root is the sign that no copy was made yet, so this test has to run before
        // make_dirs creates the folder below. Once it exists, later starts skip the copy, also
        // when some items failed the first time.
        if (!fs::exists(root_, ec) && fs::is_directory(legacy, ec)) {
            // One-time copy of the profiles kept beside the program; whatever fails is skipped.
            fs::recursive_directory_iterator it(legacy, fs::directory_options::skip_permission_denied, ec);
            for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
                std::error_code item_ec;
                // The path below the legacy folder is kept: printer/a.json there becomes
                // printer/a.json under the new root.
                const fs::path target = root_ / it->path().lexically_relative(legacy);
                if (it->is_directory(item_ec)) {
                    fs::create_directories(target, item_ec);
                } else {
                    fs::create_directories(target.parent_path(), item_ec);
                    fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, item_ec);
                    // The time is carried over only after a successful copy, so the new file keeps
                    // the age of the old one. Errors stay in item_ec and do not end the walk,
                    // which looks at ec alone.
                    if (!item_ec) fs::last_write_time(target, fs::last_write_time(it->path(), item_ec), item_ec);
                }
            }
        }
    }
    script_root_ = root_ / "postprocessor_scripts";
    make_dirs(script_root_);
    make_dirs(root_);
    for (auto category : PROFILE_CATEGORIES) make_dirs(root_ / category);
    // The folders must exist before this point. Seeding fills in missing built-ins, restoring then
    // rewrites the marked ones, and the hash check comes last so that it sees the postprocessor
    // records as the earlier steps left them, including files copied without a hash.
    seed_defaults();
    restore_bundled_postprocessor_profiles();
    ensure_printer_head_fields();
    ensure_material_fields();
    ensure_postprocessor_hashes();
}

void ProfileManager::set_lang(std::string_view lang) { lang_ = lang == "en" ? "en" : "ru"; }

void ProfileManager::seed_defaults() const {
    for (const auto& entry : default_profiles()) {
        // Looks for the name inside files as well, so a built-in stored under another file name is
        // not written twice. A built-in profile the user deleted counts as missing and returns at
        // the next construction.
        if (!find_profile_path(entry.category, entry.name)) save(entry.category, entry.name, entry.record);
    }
}

// ---- naming and finding ----

std::string ProfileManager::safe_stem(std::string_view name) {
    // The name is stripped first, and the hash at the end is taken from this stripped text, so "
    // Draft " and "Draft" lead to the same file.
    std::string raw = strip(name);
    if (raw.empty()) raw = "profile";
    std::string stem;
    bool in_run = false;
    for (char c : raw) {
        // A run of characters that file names cannot hold on common systems becomes one
        // underscore: "a//b" gives "a_b". Bytes of non-ASCII letters pass through unchanged.
        if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) {
            if (!in_run) stem.push_back('_');
            in_run = true;
        } else {
            stem.push_back(c);
            in_run = false;
        }
    }
    const std::size_t first = stem.find_first_not_of(" ._");
    // Dots, blanks and underscores are cut from both ends, so a name such as ".." leaves nothing
    // and falls back to "profile". Neither a hidden file nor a step to the parent folder can come
    // out of it.
    stem = first == std::string::npos ? std::string() : stem.substr(first, stem.find_last_not_of(" ._") - first + 1);
    if (stem.empty()) stem = "profile";
    // The eight hash digits keep names apart that the replacing has made equal: "a/b" and "a:b"
    // both become "a_b" but differ in the suffix. They also separate "Draft" from "draft" where
    // file names ignore case. Changing this scheme would move every profile's expected path.
    return stem + "_" + digest::sha1_hex(raw).substr(0, 8);
}

fs::path ProfileManager::profile_path(std::string_view category, std::string_view name) const {
    // A NUL would cut the path short at the system call and name another file.
    if (name.find('\0') != std::string_view::npos) throw errors::ValueError("embedded null byte");
    const fs::path folder = root_ / category;
    // Even a plain lookup creates the category folder, so callers can write to the returned path
    // at once.
    make_dirs(folder);
    return folder / (safe_stem(name) + ".json");
}

std::optional<fs::path> ProfileManager::find_profile_path(std::string_view category, std::string_view name) const {
    const fs::path own = profile_path(category, name);
    std::error_code ec;
    // A file at the derived path is accepted without being opened, so a broken file there counts
    // as found and its error appears in load.
    if (fs::exists(own, ec)) return own;
    for (const auto& path : json_files(root_ / category)) {
        const auto data = try_read_object(path);
        if (!data) continue;
        // The scan finds files that were put into the folder under other names. A record without a
        // "name" key answers to its file stem; files that do not parse are passed over.
        if (text_of(*data, "name", path.stem().string()) == name) return path;
    }
    return std::nullopt;
}

std::vector<std::string> ProfileManager::list_profiles(std::string_view category) const {
    std::set<std::string> names;
    for (const auto& path : json_files(root_ / category)) {
        const auto data = try_read_object(path);
        // The name goes through the same text conversion that find_profile_path uses, so a name
        // stored as the number 5 is listed and found as "5". Files that are unreadable or have no
        // usable name still appear, under their stem.
        if (data && truthy_key(*data, "name")) names.insert(py_str((*data)["name"]));
        else names.insert(path.stem().string());
    }
    std::vector<std::pair<std::string, std::string>> keyed;
    // Pairs sort by the folded name first and by the original spelling on a tie, which keeps the
    // order stable: "beta", "alpha" and "Alpha" come out as Alpha, alpha, beta. The set has
    // already merged equal names from different files.
    for (const auto& name : names) keyed.emplace_back(casefold(name), name);
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::string> out;
    for (auto& [key, name] : keyed) out.push_back(std::move(name));
    return out;
}

// ---- load, save, delete, rename ----

Json ProfileManager::load(std::string_view category, std::string_view name) const {
    const auto path = find_profile_path(category, name);
    // An unknown name is not an error here: it gives an empty object, and callers test empty() to
    // tell it apart. A file that exists but cannot be read or parsed throws.
    if (!path) return Json::object();
    Json data = read_json(*path);
    if (!data.is_object()) throw errors::TypeError("profile file does not hold a JSON object: " + path->string());
    if (category == "nozzle") {
        bool removed = false;
        // The erase stands on the left of || on purpose. With the operands swapped, a first hit
        // would short-circuit the second erase and leave that key in the record.
        for (auto key : kNozzleLegacyKeys) removed = data.erase(std::string(key)) > 0 || removed;
        // Rewrites the file in place at the path where it was found, not through save, which could
        // write to a different file name. The write happens only when a key was really removed.
        if (removed) write_json(*path, data);
    }
    return data;
}

void ProfileManager::save(std::string_view category, std::string_view name, const Json& data) const {
    Json copy = data.is_object() ? data : Json::object();
    if (category == "nozzle") {
        for (auto key : kNozzleLegacyKeys) copy.erase(std::string(key));
    }
    // Name and category are overwritten with the arguments, so the record agrees with the file it
    // goes into even when data was loaded from another profile.
    copy["name"] = std::string(name);
    copy["category"] = std::string(category);
    // Must follow the two assignments above, because name and category are part of what is hashed;
    // set any later, they would make the stored hash stale.
    if (category == "postprocessor") copy["profile_sha256"] = postprocessor_profile_sha256(copy);
    // The target is the derived path, which find_profile_path tries first. A saved record
    // therefore takes precedence over a file with the same inner name under some other file name.
    write_json(profile_path(category, name), copy);
}

void ProfileManager::save_imported(std::string_view category, std::string_view name, const Json& data) const {
    Json copy = data.is_object() ? data : Json::object();
    // With either mark left in, the next construction could overwrite the imported values with
    // those of a built-in profile; see restore_bundled_postprocessor_profiles.
    erase_key(copy, "bundled_default");
    erase_key(copy, "bundled_script");
    save(category, name, copy);
}

void ProfileManager::delete_(std::string_view category, std::string_view name) const {
    // The record is read before its file goes, since it is the only place that names the script to
    // clean up afterwards.
    const Json data = category == "postprocessor" ? load(category, name) : Json::object();
    const auto path = find_profile_path(category, name);
    std::error_code ec;
    if (path && fs::exists(*path, ec)) {
        // remove returns false with ec clear when the file has vanished in the meantime, and that
        // counts as success. Only a real error is raised.
        if (!fs::remove(*path, ec) && ec) errors::raise_os_error(ec.value(), path->string());
    }
    if (category != "postprocessor") return;
    const auto script = resolve_postprocessor_script(data);
    if (!script) return;
    // Several profiles may point at one script. The deleted profile's file is gone by now, so the
    // list holds the remaining ones, and the script stays as long as one of them still resolves to
    // it.
    for (const auto& other : list_profiles(category)) {
        const auto other_script = resolve_postprocessor_script(load(category, other));
        if (other_script && *other_script == *script) return;
    }
    if (!fs::remove(*script, ec) && ec && ec != std::errc::no_such_file_or_directory) {
        errors::raise_os_error(ec.value(), script->string());
    }
}

void ProfileManager::rename(std::string_view category, std::string_view old_name, std::string_view new_name) const {
    // Looked up before the save, while the old name still leads to the old file.
    const auto old_path = find_profile_path(category, old_name);
    const Json data = load(category, old_name);
    // The new file is written before the old one is removed, so a failure in between leaves two
    // profiles and not none. The script_file entry is copied as it is, so a renamed postprocessor
    // goes on using the same script.
    save(category, new_name, data);
    std::error_code ec;
    // Two names can share one path, for example "Draft" and "Draft " after stripping. Removing the
    // old path would then delete the record just saved.
    if (old_path && fs::exists(*old_path, ec) && *old_path != profile_path(category, new_name)) {
        if (!fs::remove(*old_path, ec) && ec) errors::raise_os_error(ec.value(), old_path->string());
    }
}

// ---- repairs ----

void ProfileManager::restore_bundled_postprocessor_profiles() const {
    // Dereferenced without a check: build_defaults must go on containing postprocessor entries
    // with exactly these two names.
    const Json& builtin_zu1 = *default_profile("postprocessor", "ZU1");
    const Json& builtin_mach3 = *default_profile("postprocessor", "Mach3");
    // The built-in ZU1 record has no mark, so this replacement happens once for a marked profile
    // and does not repeat at the next start.
    if (truthy_key(load("postprocessor", "ZU1"), "bundled_default")) save("postprocessor", "ZU1", builtin_zu1);
    const Json mach3 = load("postprocessor", "Mach3");
    if (mach3.empty() || truthy_key(mach3, "bundled_default") || truthy_key(mach3, "bundled_script")) {
        save("postprocessor", "Mach3", builtin_mach3);
    }
    const fs::path legacy_script = script_root_ / kBundledScriptFile;
    std::error_code ec;
    if (fs::is_regular_file(legacy_script, ec)) fs::remove(legacy_script, ec);  // failures are harmless here
    for (const auto& name : list_profiles("postprocessor")) {
        if (name == "Mach3") continue;
        Json data = load("postprocessor", name);
        if (!truthy_key(data, "bundled_script") && !truthy_key(data, "bundled_default")) continue;
        // A missing base_machine counts as "octopus". The merge below sets it to "mach3", so a
        // profile converted once is skipped here from then on, although it still carries the mark.
        if (text_of(data, "base_machine", "octopus") != "octopus") continue;
        // Overlays the built-in values key by key: keys that only this profile has survive. The
        // overlay also brings in the name "Mach3", so the profile's own name has to be put back
        // before saving.
        for (auto it = builtin_mach3.begin(); it != builtin_mach3.end(); ++it) data[it.key()] = it.value();
        data["name"] = name;
        save("postprocessor", name, data);
    }
}

// Repairs touch only records that exist: an unreadable or nameless file listed under its stem
// loads as nothing, and must not turn into a new profile.
void ProfileManager::ensure_printer_head_fields() const {
    for (const auto& name : list_profiles("printer")) {
        Json data = load("printer", name);
        if (data.empty()) continue;
        bool changed = false;
        for (auto key : kHeadFields) {
            // Only an absent key is filled in; a value already present, even null, is kept. The
            // file is written once after the loop, and only when something was added.
            if (!data.contains(key)) {
                data[std::string(key)] = 0;
                changed = true;
            }
        }
        if (changed) save("printer", name, data);
    }
}

void ProfileManager::ensure_material_fields() const {
    for (const auto& name : list_profiles("material")) {
        Json data = load("material", name);
        // A material without the angle gets 45 degrees, the same as the built-in ones; an angle
        // already stored is not touched.
        if (data.empty() || data.contains("maximum_overhang_angle_deg")) continue;
        data["maximum_overhang_angle_deg"] = 45.0;
        save("material", name, data);
    }
}

void ProfileManager::ensure_postprocessor_hashes() const {
    for (const auto& name : list_profiles("postprocessor")) {
        Json data = load("postprocessor", name);
        if (data.empty()) continue;
        const std::string digest = postprocessor_profile_sha256(data);
        const auto it = data.find("profile_sha256");
        // A record whose stored hash matches is left alone, so an ordinary start does not rewrite
        // the postprocessor files. A missing hash, or one that is not text, counts as a mismatch.
        if (it != data.end() && it->is_string() && it->get<std::string>() == digest) continue;
        data["profile_sha256"] = digest;
        save("postprocessor", name, data);
    }
}

std::string ProfileManager::postprocessor_profile_sha256(const Json& data) {
    Json copy = data.is_object() ? data : Json::object();
    // The hash cannot cover its own field, and the other three are left out so that a change to
    // them alone does not alter it. The trusted flag and script_sha256 are not in this list and do
    // count. Changing the list makes stored hashes differ, and the next construction then writes
    // them anew.
    for (auto key : {"profile_sha256", "current_sha256", "trust_status", "trusted_at"}) copy.erase(key);
    return digest::sha256_hex(json_io::dumps_canonical(copy));
}

// ---- scripts and trust ----

std::optional<fs::path> ProfileManager::resolve_postprocessor_script(const Json& profile_data) const {
    // A value that is not an object has no source_type and leaves here, which matters because the
    // lines below index profile_data directly.
    if (text_of(profile_data, "source_type") != kSourceExternal) return std::nullopt;
    std::string file = profile_data.contains("script_file") && !profile_data["script_file"].is_null()
                           ? py_str(profile_data["script_file"])
                           : std::string();
    // Only the part after the last slash or backslash is used, so "..\\other\\tool.py" and
    // "/tmp/tool.py" both mean tool.py in the script folder. A profile can therefore not point to
    // a file in another folder by its path, and "." and ".." are refused by name.
    const std::size_t cut = file.find_last_of("/\\");
    if (cut != std::string::npos) file = file.substr(cut + 1);
    if (file.empty() || file == "." || file == "..") return std::nullopt;
    const fs::path script = script_root_ / file;
    std::error_code ec;
    // A script that is recorded but no longer there gives the same empty answer as a profile
    // without a script.
    if (!fs::is_regular_file(script, ec)) return std::nullopt;
    return script;
}

std::pair<std::string, fs::path> ProfileManager::import_postprocessor_script(const fs::path& source,
                                                                             std::optional<std::string> name) const {
    // The bytes that pass the checks are the bytes stored: a source changed in between never
    // reaches the script folder unchecked.
    const struct timespec mtime = file_mtime(source);
    const std::string bytes = atomic_file::read_bytes(source);
    // Both checks throw on bad input and run before the first write, so a rejected script leaves
    // the stored scripts and profiles as they were.
    text_io::check_utf8_strict(bytes);
    python_host::check_python_syntax(bytes, source.filename().string());
    const std::string file_stem = source.stem().string();
    // A missing or empty name falls back to the file stem, and so does a name of blanks only,
    // after the stripping.
    std::string profile_name = strip(name && !name->empty() ? *name : file_stem);
    if (profile_name.empty()) profile_name = file_stem;
    const fs::path target = script_root_ / (safe_stem(profile_name) + ".py");
    atomic_file::write_bytes(target, bytes);
    set_mtime(target, mtime);
    // Built from scratch and saved over any postprocessor profile of this name, so importing a
    // script again also drops an earlier trust decision. The hash is taken from the stored target,
    // which must therefore be written first.
    const Json record{{"name", profile_name},
                      {"category", "postprocessor"},
                      {"controller", profile_name},
                      {"source_type", kSourceExternal},
                      {"script_file", target.filename().string()},
                      {"base_machine", "octopus"},
                      {"auto_configured", true},
                      {"supports_arcs", true},
                      {"script_sha256", digest::file_sha256(target)},
                      {"trusted", false},
                      {"trust_status", "unverified"},
                      {"imported_at", utc_now_iso()}};
    save("postprocessor", profile_name, record);
    return {profile_name, target};
}

PostprocessorSecurityStatus ProfileManager::postprocessor_security_status(const Json& profile_data) const {
    PostprocessorSecurityStatus status;
    status.script = resolve_postprocessor_script(profile_data);
    // Put into lower case because the comparison below is exact; a digest entered in capitals
    // would otherwise count as a changed script.
    status.expected_sha256 = lower_hex(text_of(profile_data, "script_sha256"));
    if (status.script) status.current_sha256 = digest::file_sha256(*status.script);
    // Needs both hashes: with no recorded hash or no script file there is nothing to compare, and
    // the state is not "changed".
    status.changed = !status.expected_sha256.empty() && !status.current_sha256.empty() &&
                     status.expected_sha256 != status.current_sha256;
    // Only a JSON true counts, not 1 or "true", and the type test must precede get<bool>, which
    // throws for other types. A changed or missing script overrides the stored flag.
    status.trusted = profile_data.is_object() && profile_data.contains("trusted") &&
                     profile_data["trusted"].is_boolean() && profile_data["trusted"].get<bool>() && !status.changed &&
                     !status.current_sha256.empty();
    // Worked out from the file as it is now; the trust_status text in the record is not consulted.
    status.status = status.trusted ? "trusted" : status.changed ? "changed" : "unverified";
    return status;
}

Json ProfileManager::set_postprocessor_trust(std::string_view name, bool trusted,
                                             const std::optional<std::string>& expected_sha256) const {
    Json data = load("postprocessor", name);
    const PostprocessorSecurityStatus status = postprocessor_security_status(data);
    if (!status.script) throw errors::FileNotFoundError(text("profile_error_file_missing"));
    // The caller can pass the hash of the script it showed to the user. If the file has changed
    // since, the call throws before the record is touched, so the decision cannot land on
    // different content.
    if (expected_sha256 && *expected_sha256 != status.current_sha256)
        throw ScriptChangedError(text("profile_error_script_changed"));
    // The current hash becomes the recorded one whether trust is given or withdrawn, so a
    // "changed" state ends in both cases.
    data["script_sha256"] = status.current_sha256;
    data["trusted"] = trusted;
    data["trust_status"] = trusted ? "trusted" : "unverified";
    data["trusted_at"] = trusted ? Json(utc_now_iso()) : Json(nullptr);
    save("postprocessor", name, data);
    // Loaded again so the caller also gets the profile_sha256 that save computed.
    return load("postprocessor", name);
}

fs::path ProfileManager::export_postprocessor_script(std::string_view name, const fs::path& target) const {
    const auto script = resolve_postprocessor_script(load("postprocessor", name));
    if (!script) throw errors::FileNotFoundError(text("profile_error_no_script"));
    const fs::path out = with_forced_suffix(target, ".py");
    // Read before the write, so the original time is kept even when the target is the stored
    // script itself.
    const struct timespec mtime = file_mtime(*script);
    atomic_file::write_bytes(out, atomic_file::read_bytes(*script));
    set_mtime(out, mtime);
    return out;
}

// ---- packages ----

std::string ProfileManager::unique_import_name(std::string_view category, std::string_view requested,
                                               const Json& incoming) const {
    std::string name = strip(requested);
    if (name.empty()) name = "Imported profile";
    const Json existing = load(category, name);
    if (existing.empty()) return name;
    // An identical profile keeps its name, so importing the same package repeatedly does not pile
    // up copies; the save that follows replaces it with equal content.
    if (same_record_ignoring_category(existing, incoming)) return name;
    const std::string base = fill(text("profile_package_suffix"), "{name}", name);
    const std::vector<std::string> taken = list_profiles(category);
    auto is_taken = [&](const std::string& candidate) {
        return std::find(taken.begin(), taken.end(), candidate) != taken.end();
    };
    std::string candidate = base;
    // The counter starts at 2 because the plain suffix is the first copy. With English texts, a
    // different "Draft" already stored gives "Draft (Package)", then "Draft (Package) 2", then
    // "Draft (Package) 3".
    for (int counter = 2; is_taken(candidate); ++counter) candidate = base + " " + std::to_string(counter);
    return candidate;
}

fs::path ProfileManager::export_profile_package(const fs::path& target,
                                                const std::map<std::string, std::string>& selections,
                                                std::string_view description, std::string_view app_version) const {
    std::vector<std::string> missing;
    // Goes through the whole list before throwing, so a single message names all categories
    // without a choice. An empty name counts as no choice.
    for (auto category : PROFILE_CATEGORIES) {
        const auto it = selections.find(std::string(category));
        if (it == selections.end() || it->second.empty()) missing.emplace_back(category);
    }
    if (!missing.empty()) {
        std::string items;
        for (const auto& m : missing) items += (items.empty() ? "" : ", ") + m;
        throw errors::ValueError(fill(text("profile_error_none_selected"), "{items}", items));
    }
    const fs::path out = with_forced_suffix(target, ".zip");
    Json manifest{{"package_type", kPackageType},
                  {"format_version", PROFILE_PACKAGE_FORMAT_VERSION},
                  {"created_utc", utc_now_iso()},
                  {"app_version", std::string(app_version)},
                  {"description", strip(description)},
                  {"profiles", Json::object()}};
    const std::time_t now = std::time(nullptr);
    // Every profile is loaded and checked before anything is written, and the archive replaces
    // the target in one step, so a failed export leaves any earlier file as it was.
    std::vector<zip_archive::ZipEntry> entries;
    std::optional<zip_archive::ZipEntry> script_entry;
    for (auto category : PROFILE_CATEGORIES) {
        // The lookup cannot fail, since the check above has made sure that each category has an
        // entry.
        const std::string name = selections.at(std::string(category));
        const Json record = load(category, name);
        if (record.empty()) {
            throw errors::FileNotFoundError(
                fill(fill(text("profile_error_missing"), "{category}", category), "{name}", name));
        }
        const std::string entry = "profiles/" + std::string(category) + ".json";
        entries.push_back({entry, json_io::dumps_pretty(record), now});
        Json member{{"name", name}, {"file", entry}};
        if (category == "postprocessor") {
            // A profile whose script cannot be resolved is still exported, but its manifest member
            // has no "script" key. The script's own modification time goes into the archive, in
            // whole seconds, while the other entries share one time.
            if (const auto script = resolve_postprocessor_script(record)) {
                const std::string script_name = "postprocessor/" + script->filename().string();
                script_entry = zip_archive::ZipEntry{script_name, atomic_file::read_bytes(*script), file_mtime(*script).tv_sec};
                member["script"] = script_name;
            }
        }
        manifest["profiles"][std::string(category)] = std::move(member);
    }
    if (script_entry) entries.push_back(std::move(*script_entry));
    // Added after the loop because each pass puts its member into the manifest; serialized
    // earlier, it would lack some profiles.
    entries.push_back({std::string(PROFILE_PACKAGE_MANIFEST), json_io::dumps_pretty(manifest), now});
    entries.push_back({"README.txt",
                       "Murvane profile package\nFormat version: " + std::to_string(PROFILE_PACKAGE_FORMAT_VERSION) +
                           "\nDescription: " + manifest["description"].get<std::string>() + "\n",
                       now});
    zip_archive::write_archive(out, entries);
    return out;
}

namespace {

// int() of the manifest's format version: numbers truncate, text must spell a whole number.
std::int64_t package_format_version(const Json& manifest) {
    const auto it = manifest.find("format_version");
    if (it == manifest.end()) return 0;
    const Json& v = *it;
    // A JSON true counts as 1 and false as 0, as in Python. Null, arrays and objects fit none of
    // the cases and end in the TypeError.
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) return static_cast<std::int64_t>(v.get<std::uint64_t>());
    if (v.is_number_float()) return pynum::trunc_int(v.get<double>());
    if (v.is_string()) return pynum::parse_int(v.get<std::string>());
    throw errors::TypeError("int() argument must be a string or a real number");
}

const Json& member_object(const Json& map, std::string_view key) {
    // A shared empty object lets callers look up keys in a missing member without a special case.
    // Otherwise the result refers into map, which has to outlive it.
    static const Json empty = Json::object();
    if (!map.is_object()) return empty;
    const auto it = map.find(key);
    return it != map.end() && it->is_object() ? *it : empty;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    // substr shortens the length by itself, so a text shorter than the prefix simply compares
    // unequal.
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

ProfilePackageImportResult ProfileManager::import_profile_package(const fs::path& source) const {
    const zip_archive::ZipReader archive(source);
    if (!archive.contains(PROFILE_PACKAGE_MANIFEST)) throw errors::ValueError(text("profile_error_manifest"));
    const Json manifest = parse_utf8_json(archive.read(PROFILE_PACKAGE_MANIFEST));
    // The manifest is const, and indexing a const object with a missing key is not allowed, so
    // contains has to be asked first.
    if (!manifest.is_object() || !manifest.contains("package_type") || manifest["package_type"] != std::string(kPackageType)) {
        throw errors::ValueError(text("profile_error_wrong_package"));
    }
    const std::int64_t version = package_format_version(manifest);
    if (version != PROFILE_PACKAGE_FORMAT_VERSION) {
        throw errors::ValueError(fill(text("profile_error_version"), "{version}", pynum::str(version)));
    }
    const Json& members = member_object(manifest, "profiles");
    ProfilePackageImportResult result;
    for (auto category : PROFILE_CATEGORIES) {
        const Json& member = member_object(members, category);
        const std::string entry = text_of(member, "file");
        // A missing member, a missing "file" key and an entry outside "profiles/" all end in the
        // same message for the category. The name is only used to read from the archive, not as a
        // path on disk.
        if (entry.empty() || !archive.contains(entry) || !starts_with(entry, "profiles/")) {
            throw errors::ValueError(fill(text("profile_error_category"), "{category}", category));
        }
        Json record = parse_utf8_json(archive.read(entry));
        if (!record.is_object()) {
            throw errors::ValueError(fill(text("profile_error_category"), "{category}", category));
        }
        // The name is taken from the record, then from the manifest, and as a last resort is the
        // category itself, so a nameless profile can still be imported.
        std::string requested = truthy_text(record, "name");
        if (requested.empty()) requested = truthy_text(member, "name");
        if (requested.empty()) requested = std::string(category);
        // Decided before the record is altered below, so the comparison with a stored profile of
        // that name uses the content as it came in the package.
        const std::string final_name = unique_import_name(category, requested, record);
        if (category == "postprocessor") {
            const std::string script_entry = truthy_text(member, "script");
            if (!script_entry.empty()) {
                if (!archive.contains(script_entry) || !starts_with(script_entry, "postprocessor/")) {
                    throw errors::ValueError(text("profile_error_script_path"));
                }
                const std::string bytes = archive.read(script_entry);
                text_io::check_utf8_strict(bytes);
                // The prefix test above guarantees a slash, so rfind finds one:
                // "postprocessor/a/tool.py" is passed on as "tool.py".
                python_host::check_python_syntax(bytes, script_entry.substr(script_entry.rfind('/') + 1));
                // Written only under the name made from the final profile name, never the entry's.
                const fs::path target = script_root_ / (safe_stem(final_name) + ".py");
                atomic_file::write_bytes(target, bytes);
                // These fields replace whatever the package said about its script, so a trust
                // decision made elsewhere does not carry over. The hash comes from the same bytes
                // that were just written.
                record["source_type"] = kSourceExternal;
                record["script_file"] = target.filename().string();
                record["script_sha256"] = digest::sha256_hex(bytes);
                record["trusted"] = false;
                record["trust_status"] = "unverified";
                record["imported_at"] = utc_now_iso();
                record.erase("trusted_at");
            } else if (text_of(record, "source_type") == kSourceExternal) {
                // A record that claims an external script but brings none loses its trust too; its
                // script_file could otherwise match a script already in the folder.
                record["trusted"] = false;
                record["trust_status"] = "unverified";
                record.erase("trusted_at");
            }
        }
        // Only profiles the store seeds itself may carry the marks of a system profile.
        save_imported(category, final_name, record);
        // Reports the name actually used, which may differ from the one in the package when
        // unique_import_name had to add a suffix.
        result.profiles.emplace_back(category, final_name);
    }
    result.description = text_of(manifest, "description");
    result.format_version = version;
    result.app_version = text_of(manifest, "app_version");
    return result;
}

}  // namespace murvane::profiles
