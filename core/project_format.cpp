/*
 * Turns a JSON project document on disk into a checked version 2 document, writes such a document
 * back as text, and finds the model files it lists. Loading reads bytes, tests UTF-8, parses,
 * migrates and then validates; saving validates without migrating, so its input must already be
 * current. A file record holds a path, a size and a sampled hash. When the stored path no longer
 * leads to a file, a bounded folder walk collects namesakes, and size and hash choose among them.
 * Resolution results point into the caller's document, which must outlive them.
 */
#include "core/project_format.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <set>
#include <system_error>

#include "core/digest.h"
#include "core/input_file.h"
#include "core/platform_paths.h"
#include "core/pynum.h"
#include "core/text_io.h"

namespace murvane::project_format {

namespace fs = std::filesystem;

namespace {

const char* const kRootNotObject = "Корневой элемент проекта должен быть объектом JSON.";
const char* const kAppName = "Мурвейн";

bool is_int(const Json& v) { return v.is_number_integer() || v.is_number_unsigned(); }

// Objects count as "empty" the way a dynamic language's truth test sees them.
bool falsy(const Json& v) {
    if (v.is_null()) return true;
    if (v.is_boolean()) return !v.get<bool>();
    // An unsigned value beyond the signed range turns negative in this conversion but not zero, so
    // the test holds for both integer kinds.
    if (is_int(v)) return v.get<std::int64_t>() == 0;
    if (v.is_number_float()) return v.get<double>() == 0.0;
    if (v.is_string()) return v.get_ref<const std::string&>().empty();
    return v.empty();
}

// How a value reads where a text is needed (messages, paths).
std::string as_text(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "None";
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    // Must come before the is_int branch, which accepts unsigned values too and would print those
    // above INT64_MAX as negative numbers.
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (is_int(v)) return pynum::str(v.get<std::int64_t>());
    if (v.is_number_float()) return pynum::repr(v.get<double>());
    return json_io::dumps_line(v);
}

std::string text_or_empty(const Json& item, const char* key) {
    const auto it = item.find(key);
    // Only an absent key gives ""; a key that is present with null goes through as_text and reads
    // "None".
    if (it == item.end()) return "";
    return as_text(*it);
}

std::string last_component(const std::string& path) {
    // Both separators count on any platform, since a document may come from another system.
    // "C:\models\a.stl" gives "a.stl", "parts/" gives "parts", and "/" gives "".
    std::string p = path;
    while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.pop_back();
    const std::size_t cut = p.find_last_of("/\\");
    std::string name = cut == std::string::npos ? p : p.substr(cut + 1);
    // A drive prefix without a separator is still attached here: "C:a.stl" becomes "a.stl", and a
    // bare "C:" becomes "".
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) name = name.substr(2);
    return name;
}

// Absolute on this platform ("/..."), or in the drive and share forms of documents written on
// other systems (C:\a.stl, C:/a.stl, \\server\share\a.stl).
bool is_absolute_path_text(const std::string& p) {
    if (!p.empty() && p[0] == '/') return true;
    if (p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && (p[2] == '\\' || p[2] == '/')) {
        return true;
    }
    if (p.size() >= 3 && (p[0] == '\\' || p[0] == '/') && p[1] == p[0]) {
        // a share needs a server and a share name
        const std::size_t server_end = p.find_first_of("/\\", 2);
        // "\\srv\x" has its separator at 5 and one more character after it, so it passes. "\\srv\"
        // ends at that separator and fails, as does a path whose server part is empty (separator
        // at 2).
        return server_end != std::string::npos && server_end > 2 && server_end + 1 < p.size();
    }
    return false;
}

std::string extension_of(const std::string& path) {
    const std::string name = last_component(path);
    const std::size_t dot = name.rfind('.');
    // A leading dot marks a hidden name, not an extension: ".stl" gives "", while "Part.STL" gives
    // ".stl".
    if (dot == std::string::npos || dot == 0) return "";
    return pynum::lower_ascii(name.substr(dot));
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

fs::path resolve_path(const fs::path& p) { return platform_paths::resolve(p); }

}  // namespace

// ---- the document ----

std::int64_t _format_version(const Json& value) {
    // 0 stands for "no usable version": migrate_project then treats the document as old, and
    // validate_project rejects it.
    if (value.is_boolean() || value.is_null() || value.is_array() || value.is_object()) return 0;
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        // Clamped so that a huge unsigned version stays large; a plain cast would make it negative
        // and the document would look old.
        return u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
    }
    if (is_int(value)) return value.get<std::int64_t>();
    double number = 0.0;
    if (value.is_number_float()) {
        number = value.get<double>();
    } else {
        // The earlier branches have taken the other kinds, so the value is expected to be a string
        // here; get_ref relies on that.
        const std::string_view text = pynum::strip(value.get_ref<const std::string&>());
        if (text.empty()) return 0;
        // Decides what counts as a number before the parser sees it: "2", "2." and ".2e1" pass,
        // while words such as "nan" or "inf" and hexadecimal forms give 0.
        static const std::regex decimal(R"([+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?)");
        if (!std::regex_match(text.begin(), text.end(), decimal)) return 0;
        const auto parsed = pynum::try_parse_float(text);
        if (!parsed) return 0;
        number = *parsed;
    }
    // Casting a double outside the int64 range is undefined behaviour, so the limit sits just
    // below 2^63 (about 9.22e18). Such a version is an error and not 0, because 0 would send the
    // document into migration.
    if (!std::isfinite(number) || std::fabs(number) >= 9.2e18) {
        throw ProjectFormatError("Поддерживается формат проекта v" + pynum::str(PROJECT_FORMAT_VERSION) + ".");
    }
    // Fractions are cut toward zero, so 2.9 reads as version 2 and 1.9 as version 1.
    return static_cast<std::int64_t>(std::trunc(number));
}

std::pair<Json, std::vector<std::string>> migrate_project(const Json& data) {
    if (!data.is_object()) throw ProjectFormatError(kRootNotObject);
    const auto version_it = data.find("format_version");
    const Json version_value = version_it == data.end() ? Json() : *version_it;
    const auto format_it = data.find("format");
    const bool right_tag = format_it != data.end() && format_it->is_string() && *format_it == PROJECT_FORMAT;
    // A newer version is also returned untouched, so that validate_project can refuse it instead
    // of it being relabelled as version 2. The tag is tested first: without it the version is not
    // read, and an absurd number there cannot throw.
    if (right_tag && _format_version(version_value) >= PROJECT_FORMAT_VERSION) return {data, {}};

    Json doc = data;  // a copy: the given tree is never changed
    std::vector<std::string> messages;
    const std::string old_version = version_it == data.end() ? std::string() : as_text(*version_it);
    messages.push_back("Проект старого формата (" + (version_it == data.end() ? std::string("не указан") : old_version) +
                       ") преобразован в формат v2.");
    // These two are overwritten whatever they held. Keys not handled below are carried over from
    // the copy as they are.
    doc["format"] = PROJECT_FORMAT;
    doc["format_version"] = PROJECT_FORMAT_VERSION;
    if (!doc.contains("app")) doc["app"] = kAppName;

    Json metadata = Json::object();
    // Metadata of another type is replaced by an empty object, since a key is inserted into it
    // next.
    if (const auto it = data.find("metadata"); it != data.end() && it->is_object() && !it->empty()) metadata = *it;
    // An existing mark is kept, so it still names the first origin if the document is migrated
    // again.
    if (!metadata.contains("migrated_from")) {
        metadata["migrated_from"] = version_it == data.end() ? std::string("legacy") : old_version;
    }
    doc["metadata"] = metadata;

    Json files = Json::array();
    // null, "", 0, false and empty containers all mean "no files" and produce no message.
    if (const auto it = data.find("files"); it != data.end() && !falsy(*it)) {
        if (it->is_array()) {
            std::size_t n = 0;
            for (const Json& element : *it) {
                // Counts skipped entries too, so the number in a message is the position in the
                // original list.
                ++n;
                if (!element.is_object()) {
                    messages.push_back("Запись файла №" + std::to_string(n) + " пропущена: неверный тип.");
                    continue;
                }
                Json entry = element;
                const std::string p = text_or_empty(element, "path");
                // Judged from the text and not by the local filesystem rules, so "C:\parts\a.stl"
                // is marked absolute on a system whose paths start with "/" as well.
                if (!entry.contains("path_type")) entry["path_type"] = is_absolute_path_text(p) ? "absolute" : "relative";
                if (!entry.contains("file_name")) entry["file_name"] = last_component(p);
                // null here and "" for the fingerprint mean "unknown". _candidate_matches skips
                // unknown values, so a record from an old document can be found again by name
                // alone.
                if (!entry.contains("size_bytes")) entry["size_bytes"] = nullptr;
                if (!entry.contains("modified_ns")) entry["modified_ns"] = nullptr;
                if (!entry.contains("fingerprint")) entry["fingerprint"] = "";
                files.push_back(std::move(entry));
            }
        } else {
            // Neither a list nor empty: nothing usable comes from it.
            messages.push_back("Запись файла №1 пропущена: неверный тип.");
        }
    }
    doc["files"] = files;

    if (!doc.contains("active_file_index")) {
        const std::string active = text_or_empty(data, "active_file");
        Json index = nullptr;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string p = text_or_empty(files[i], "path");
            // The names are compared too because old documents may store the two paths in
            // different forms: active "C:\old\b.stl" with files "a.stl" and "parts/b.stl" gives 1.
            // The first entry passing either test wins.
            if (p == active || (!active.empty() && last_component(p) == last_component(active))) {
                // Counts in the new list, from 0, after unusable entries were dropped. With no
                // match the index stays null.
                index = static_cast<std::int64_t>(i);
                break;
            }
        }
        doc["active_file_index"] = index;
    }

    Json settings = Json::object();
    if (const auto it = data.find("settings"); it != data.end() && it->is_object() && !it->empty()) settings = *it;
    doc["settings"] = settings;
    // Added only when absent. A profiles value of the wrong type is left in place for
    // validate_project to report, unlike settings, which were replaced above.
    if (!doc.contains("profiles")) doc["profiles"] = Json::object();
    if (!doc.contains("generated")) doc["generated"] = Json::object();
    return {doc, messages};
}

std::pair<std::vector<std::string>, std::vector<std::string>> validate_project(const Json& data) {
    std::vector<std::string> errs;
    std::vector<std::string> warnings;
    if (!data.is_object()) return {{kRootNotObject}, {}};
    const auto format_it = data.find("format");
    // Checks add to the list and carry on, so one pass reports all the problems it finds; only a
    // root that is not an object ends it early.
    if (format_it == data.end() || !format_it->is_string() || *format_it != PROJECT_FORMAT) {
        errs.push_back("Неизвестный тип проекта.");
    }
    bool version_ok = false;
    // _format_version throws for a number out of range. Swallowing that here leaves version_ok
    // false, so it is reported like any other wrong version.
    try {
        const auto it = data.find("format_version");
        version_ok = _format_version(it == data.end() ? Json() : *it) == PROJECT_FORMAT_VERSION;
    } catch (const ProjectFormatError&) {
    }
    if (!version_ok) errs.push_back("Поддерживается формат проекта v" + pynum::str(PROJECT_FORMAT_VERSION) + ".");
    // A missing or null app is accepted without a word, and a foreign one gives just a warning,
    // which does not block loading or saving.
    if (const auto it = data.find("app"); it != data.end() && !it->is_null()) {
        if (!(it->is_string() && (*it == "Ostrevin" || *it == kAppName))) {
            warnings.push_back("Проект создан другим приложением.");
        }
    }
    const auto files_it = data.find("files");
    if (files_it == data.end() || !files_it->is_array()) {
        errs.push_back("Поле files должно быть списком.");
    } else {
        std::size_t n = 0;
        for (const Json& entry : *files_it) {
            const std::string prefix = "Файл №" + std::to_string(++n);
            if (!entry.is_object()) {
                errs.push_back(prefix + ": запись должна быть объектом.");
                continue;
            }
            const auto path_it = entry.find("path");
            // A path made of whitespace counts as missing.
            const bool has_path = path_it != entry.end() && path_it->is_string() &&
                                  !pynum::strip(path_it->get_ref<const std::string&>()).empty();
            if (!has_path) errs.push_back(prefix + ": отсутствует путь.");
            const auto type_it = entry.find("path_type");
            const bool type_ok = type_it == entry.end() ||
                                 (type_it->is_string() && (*type_it == "absolute" || *type_it == "relative"));
            if (!type_ok) errs.push_back(prefix + ": неизвестный path_type.");
            std::string source;
            // The extension comes from the path when that is a non-empty string, otherwise from
            // file_name, so a record lacking its path can still get this warning.
            if (path_it != entry.end() && path_it->is_string() && !path_it->get_ref<const std::string&>().empty()) {
                source = path_it->get<std::string>();
            } else if (const auto name_it = entry.find("file_name"); name_it != entry.end() && name_it->is_string()) {
                source = name_it->get<std::string>();
            }
            const std::string ext = extension_of(source);
            // A name without an extension passes silently. "model.STEP" is lowered to ".step", is
            // not in the list and gives a warning, not an error.
            if (!ext.empty() && std::find(SUPPORTED_MODEL_EXTENSIONS.begin(), SUPPORTED_MODEL_EXTENSIONS.end(), ext) ==
                                    SUPPORTED_MODEL_EXTENSIONS.end()) {
                warnings.push_back(prefix + ": неподдерживаемое расширение " + ext + ".");
            }
        }
    }
    // The field may be absent, but a null is an error, since null is not an object. The same holds
    // for settings.
    if (const auto it = data.find("profiles"); it != data.end() && !it->is_object()) {
        errs.push_back("Поле profiles должно быть объектом.");
    }
    if (const auto it = data.find("settings"); it != data.end() && !it->is_object()) {
        errs.push_back("Поле settings должно быть объектом.");
    }
    // Tests the type alone: the index is not compared with the length of files, so a reader must
    // check the range before using it.
    if (const auto it = data.find("active_file_index"); it != data.end() && !it->is_null() && !is_int(*it) &&
                                                        !it->is_boolean()) {
        errs.push_back("active_file_index должен быть целым числом или null.");
    }
    return {errs, warnings};
}

LoadedProject load_project_document(const fs::path& path) {
    std::string bytes;
    try {
        bytes = input_file::read_regular_file(path, MAX_PROJECT_BYTES);
    } catch (const errors::OSError& e) {
        // Has to run inside the handler, because throw_with_nested attaches the exception being
        // handled at that moment.
        std::throw_with_nested(ProjectFormatError(std::string("Не удалось прочитать проект: ") + e.what()));
    }
    // Checked before parsing so that a file of another kind gets its own error type. The message
    // counts bytes from 1 while the exception's offset counts from 0: a bad first byte is "байт 1"
    // with offset 0.
    if (const std::optional<std::size_t> offset = text_io::first_invalid_utf8(bytes))
        throw ProjectEncodingError("Файл проекта повреждён или не является проектом: байт " + std::to_string(*offset + 1) +
                                       " не является текстом UTF-8.",
                                   *offset);
    Json parsed;
    try {
        parsed = json_io::loads(bytes);
    } catch (const errors::ValueError& e) {
        static const std::regex where(R"(: line (\d+) column (\d+) \(char \d+\)$)");
        // The match points into the buffer of e.what(), so the groups are copied into strings
        // while e is alive.
        std::cmatch m;
        std::string line = "1";
        std::string column = "1";
        if (std::regex_search(e.what(), m, where)) {
            line = m[1].str();
            column = m[2].str();
        }
        std::throw_with_nested(ProjectFormatError("Повреждён JSON проекта: строка " + line + ", столбец " + column + "."));
    }
    // Migration must come first: validation accepts version 2 alone and would refuse an older
    // document.
    auto [document, messages] = migrate_project(parsed);
    auto [errs, warnings] = validate_project(document);
    if (!errs.empty()) throw ProjectFormatError(join_lines(errs));
    return {std::move(document), std::move(messages), std::move(warnings)};
}

std::string dump_project_document(const Json& data) {
    // The warnings are dropped here; errors stop the save before any text is produced.
    const auto [errs, warnings] = validate_project(data);
    if (!errs.empty()) throw ProjectFormatError(join_lines(errs));
    return json_io::dumps_pretty(data);
}

// ---- file records ----

std::pair<std::string, std::string> _relative_or_absolute(const fs::path& source,
                                                          const std::optional<fs::path>& project_file) {
    const fs::path full = resolve_path(source);
    if (!project_file || project_file->empty()) return {full.string(), "absolute"};
    // Relative paths start at the folder holding the project file. For /w/job/p.ostv and
    // /w/parts/a.stl the base is /w/job and the result "../parts/a.stl".
    const fs::path base = resolve_path(*project_file).parent_path();
    const fs::path relative = full.lexically_relative(base);
    // An empty result means no relative form exists, for example between different roots, so the
    // full path is stored.
    if (relative.empty()) return {full.string(), "absolute"};
    // Forward slashes keep the stored text the same on all systems.
    return {relative.generic_string(), "relative"};
}

std::string sample_fingerprint(const fs::path& path, std::uintmax_t sample_size) {
    try {
        const input_file::RegularFile file(path);
        const std::uintmax_t size = file.size();
        // A file up to sample_size is hashed whole. With the default 65536, a 100000-byte file
        // gives a head at 0 and a tail at 34464, which overlap. In a file longer than two samples
        // the middle is not read, so a change there that keeps the size leaves the fingerprint as
        // it was.
        const std::uintmax_t head_size = std::min(size, sample_size);
        // The size goes into the hashed data, so files with equal ends but different lengths
        // differ. Changing this layout or the sample size would make fingerprints in saved
        // documents stop matching.
        std::string data = std::to_string(size);
        const std::string head = file.read_at(0, head_size);
        // A short read means the file changed or was cut while open; "" is returned instead of a
        // hash of partial data.
        if (head.size() != head_size) return "";
        data += head;
        if (size > sample_size) {
            const std::string tail = file.read_at(size - sample_size, sample_size);
            if (tail.size() != sample_size) return "";
            data += tail;
        }
        return digest::sha256_hex(data);
    } catch (const errors::OSError&) {
        return "";
    }
}

Json build_file_record(const fs::path& path, const std::optional<fs::path>& project_file) {
    // An empty project path is treated as none, so the record gets an absolute path.
    const std::optional<fs::path> project =
        project_file && !project_file->empty() ? project_file : std::optional<fs::path>();
    const auto [stored, type] = _relative_or_absolute(path, project);
    Json record = Json::object();
    record["path"] = stored;
    record["path_type"] = type;
    record["file_name"] = path.filename().string();
    struct stat st {};
    const bool has_status = ::stat(path.c_str(), &st) == 0;
    if (has_status) {
        record["size_bytes"] = static_cast<std::int64_t>(st.st_size);
        // Widened to 64 bits before multiplying, so that seconds times a billion cannot overflow a
        // narrower time type.
        record["modified_ns"] = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    } else {
        record["size_bytes"] = nullptr;
        record["modified_ns"] = nullptr;
    }
    // A file that cannot be examined still gets a record, with null size and time and no
    // fingerprint, so it can be listed and looked for later.
    record["fingerprint"] = has_status ? sample_fingerprint(path) : std::string();
    return record;
}

std::optional<Json> build_optional_path_record(const std::optional<fs::path>& path,
                                               const std::optional<fs::path>& project_file) {
    if (!path || path->empty()) return std::nullopt;
    return build_file_record(*path, project_file);
}

// ---- locating moved files ----

std::vector<ResolvedProjectFile> ProjectResolutionReport::relocated() const {
    std::vector<ResolvedProjectFile> out;
    for (const auto& f : files) {
        // Copies the entry, but its item pointer still refers to the document that was resolved.
        if (f.status == "relocated") out.push_back(f);
    }
    return out;
}

std::vector<ResolvedProjectFile> ProjectResolutionReport::missing() const {
    std::vector<ResolvedProjectFile> out;
    for (const auto& f : files) {
        if (!f.resolved_path) out.push_back(f);
    }
    return out;
}

std::vector<fs::path> extra_search_roots(const std::vector<std::optional<std::string>>& extra_roots) {
    std::vector<fs::path> roots;
    for (const std::optional<std::string>& entry : extra_roots) {
        if (entry && !entry->empty()) roots.emplace_back(*entry);
    }
    return roots;
}

namespace {

// Applied to subfolders, not to the roots, so a search folder the caller names is listed even if
// its name starts with a dot.
bool never_entered(const std::string& name) {
    static const std::set<std::string> skipped{"__pycache__",   ".git",   "System Volume Information", ".pytest_cache",
                                               "$RECYCLE.BIN", "node_modules"};
    return skipped.count(name) != 0 || (!name.empty() && name[0] == '.');
}

// The regular files of the wanted names under the search roots, each list in the order of the
// walk: a folder's files before its subfolders, depth first. One walk serves every file of a
// project, so a project of many missing files lists each folder once, not once per file.
struct NameIndex {
    std::map<std::string, std::vector<fs::path>> by_name;
    std::int64_t folders_listed = 0;
};

// Shared by the walks of all roots in one index_roots call, so directories is one budget for the
// whole search. The two references are borrowed from that call.
struct WalkState {
    const std::set<std::string>& wanted;
    NameIndex& index;
    int max_directories;
    int max_depth;
    int directories = 0;
};

struct StopWalk {};

// One folder and, depth first, its subfolders. Throws StopWalk when the folder bound is reached
// and filesystem errors to end the walk of this root.
void walk(WalkState& state, const fs::path& folder, int depth) {
    std::vector<fs::path> subfolders;
    std::vector<std::string> files;
    {
        // Counted before the listing is tried, so a folder that cannot be opened is included here
        // but not in the directories budget.
        ++state.index.folders_listed;
        std::error_code ec;
        // The iterator lives in its own block, which closes the folder before the recursion below;
        // deep trees do not pile up open handles.
        fs::directory_iterator it(folder, ec);
        if (ec) return;  // a folder that cannot be listed is passed over
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) return;
            std::error_code type_ec;
            if (it->is_directory(type_ec)) {
                // Links to folders are not followed: they could lead back up the tree and make the
                // walk go round.
                if (!it->is_symlink(type_ec)) subfolders.push_back(it->path());
                continue;
            }
            // A FIFO or a device behind a model's name is never a candidate: reading it blocks.
            std::string name = it->path().filename().string();
            // The name is tested first, so the file type is queried just for wanted names.
            if (state.wanted.count(name) != 0 && it->is_regular_file(type_ec)) files.push_back(std::move(name));
        }
    }
    // Comes before the files are indexed: with a limit of 5000, the 5001st folder is listed but
    // adds nothing, and the search ends.
    if (++state.directories > state.max_directories) throw StopWalk{};
    // The root has depth 0. With max_depth 6, files in a folder at depth 6 are still indexed, but
    // its subfolders are not entered.
    if (depth >= state.max_depth) {
        subfolders.clear();
    } else {
        subfolders.erase(std::remove_if(subfolders.begin(), subfolders.end(),
                                        [](const fs::path& p) { return never_entered(p.filename().string()); }),
                         subfolders.end());
    }
    for (const std::string& file : files) state.index.by_name[file].push_back(folder / file);
    for (const fs::path& sub : subfolders) walk(state, sub, depth + 1);
}

NameIndex index_roots(const std::vector<fs::path>& roots, const std::set<std::string>& wanted, int max_directories,
                      int max_depth) {
    NameIndex index;
    // Nothing to look for means no disk access, as when all files of a project are at their stored
    // places.
    if (wanted.empty()) return index;
    WalkState state{wanted, index, max_directories, max_depth};
    std::set<std::string> seen;
    for (const fs::path& root : roots) {
        fs::path resolved;
        // A root that cannot be resolved is skipped, so one bad folder does not cost the search
        // the others.
        try {
            resolved = resolve_path(root);
        } catch (const std::exception&) {
            continue;
        }
        std::error_code ec;
        // Compared after resolving, so two spellings of the same root are walked once.
        if (seen.count(resolved.string()) != 0 || !fs::is_directory(resolved, ec)) continue;
        seen.insert(resolved.string());
        try {
            walk(state, resolved, 0);
        } catch (const StopWalk&) {
            // The budget is shared, so later roots would stop at once as well. What was indexed
            // before this stays usable.
            break;
        } catch (const fs::filesystem_error&) {
        } catch (const errors::OSError&) {
        }
    }
    return index;
}

std::string search_name(const Json& item) {
    std::string name = text_or_empty(item, "file_name");
    if (name.empty()) name = last_component(text_or_empty(item, "path"));
    return name;
}

// The first namesake that matches the record, else the first one examined; at most
// max_candidates namesakes are examined.
std::optional<fs::path> pick(const Json& item, const NameIndex& index, int max_candidates) {
    const auto found = index.by_name.find(search_name(item));
    if (found == index.by_name.end()) return std::nullopt;
    std::optional<fs::path> fallback;
    int candidates = 0;
    for (const fs::path& candidate : found->second) {
        if (candidates >= max_candidates) break;
        ++candidates;
        // Kept even when no namesake matches the record. A result from here therefore shows the
        // right name but not necessarily the recorded size or content.
        if (!fallback) fallback = candidate;
        if (_candidate_matches(candidate, item)) return resolve_path(candidate);
    }
    if (fallback) return resolve_path(*fallback);
    return std::nullopt;
}

// The file at the stored place when it is there.
std::optional<fs::path> stored_file(const Json& item, const fs::path& folder) {
    const std::string stored = text_or_empty(item, "path");
    if (stored.empty()) return std::nullopt;
    const std::string type = item.contains("path_type") ? as_text(item.at("path_type")) : std::string("relative");
    const fs::path stored_path(stored);
    // A drive path such as "C:\a.stl" is not absolute where paths start with "/". It is then
    // joined to the folder, normally finds nothing, and the file is searched by name instead.
    const fs::path candidate = (type == "relative" || !stored_path.is_absolute()) ? folder / stored_path : stored_path;
    std::error_code ec;
    // Presence is enough: size and fingerprint are not compared for a file at its stored place. A
    // filesystem error counts as absent.
    if (fs::is_regular_file(candidate, ec)) return resolve_path(candidate);
    return std::nullopt;
}

std::vector<fs::path> search_roots(const fs::path& folder, const std::vector<std::optional<std::string>>& extra_roots) {
    // The order matters, because pick takes the first match: the project's own folder, then the
    // one above, then the caller's folders.
    std::vector<fs::path> roots{folder};
    const fs::path above = folder.parent_path();
    // The filesystem root is left out: for a project in /work the folder above is "/", and walking
    // it would use up the folder budget on unrelated places.
    if (above != folder && above != above.root_path()) roots.push_back(above);
    for (fs::path& root : extra_search_roots(extra_roots)) roots.push_back(std::move(root));
    return roots;
}

// These repeat the default arguments of _search_by_name in the header, which resolve_file_item
// relies on. Change both together, or the two resolving functions will search with different
// limits.
constexpr int MAX_CANDIDATES = 250;
constexpr int MAX_DIRECTORIES = 5000;
constexpr int MAX_DEPTH = 6;

}  // namespace

ProjectResolutionReport resolve_project_files(const Json& data, const fs::path& project_file,
                                              const std::vector<std::optional<std::string>>& extra_roots) {
    ProjectResolutionReport report;
    if (!data.is_object()) return report;
    const auto it = data.find("files");
    if (it == data.end() || !it->is_array()) return report;
    const fs::path folder = resolve_path(project_file).parent_path();
    std::set<std::string> wanted;
    for (const Json& entry : *it) {
        if (!entry.is_object()) continue;
        if (std::optional<fs::path> exact = stored_file(entry, folder)) {
            // Stores the address of the record inside data, so data must outlive the report and
            // its files list must not be modified meanwhile.
            report.files.push_back({&entry, std::move(exact), "exact", false});
        } else {
            // A provisional status: the second pass below changes it to "relocated" if a namesake
            // is found.
            report.files.push_back({&entry, std::nullopt, "missing", true});
            if (std::string name = search_name(entry); !name.empty()) wanted.insert(std::move(name));
        }
    }
    // Runs after all names are gathered, so a single index serves the whole list.
    const NameIndex index = index_roots(search_roots(folder, extra_roots), wanted, MAX_DIRECTORIES, MAX_DEPTH);
    report.folders_listed = index.folders_listed;
    for (ResolvedProjectFile& file : report.files) {
        if (file.status == "exact") continue;
        // A record without any name was not added to wanted, so it finds no entry in the index and
        // stays missing.
        file.resolved_path = pick(*file.item, index, MAX_CANDIDATES);
        if (file.resolved_path) file.status = "relocated";
    }
    return report;
}

ResolvedProjectFile resolve_file_item(const Json& item, const fs::path& project_file,
                                      const std::vector<std::optional<std::string>>& extra_roots) {
    const fs::path folder = resolve_path(project_file).parent_path();
    if (std::optional<fs::path> exact = stored_file(item, folder)) return {&item, std::move(exact), "exact", false};
    // Walks the folders for this one record. For a whole project, resolve_project_files shares one
    // walk instead of repeating it per file.
    std::optional<fs::path> found = _search_by_name(item, search_roots(folder, extra_roots));
    if (found) return {&item, std::move(found), "relocated", true};
    return {&item, std::nullopt, "missing", true};
}

std::optional<fs::path> _search_by_name(const Json& item, const std::vector<fs::path>& roots, int max_candidates,
                                        int max_directories, int max_depth) {
    const std::string name = search_name(item);
    if (name.empty()) return std::nullopt;
    return pick(item, index_roots(roots, {name}, max_directories, max_depth), max_candidates);
}

bool _candidate_matches(const fs::path& candidate, const Json& item) {
    struct stat st {};
    if (::stat(candidate.c_str(), &st) != 0) return false;
    // A null or non-integer size is unknown and skips the test. The recorded modification time is
    // not compared at all, so a copy with a new time can still match.
    if (const auto it = item.find("size_bytes"); it != item.end() && is_int(*it) && !it->is_boolean()) {
        const std::int64_t expected = it->is_number_unsigned() ? static_cast<std::int64_t>(it->get<std::uint64_t>())
                                                               : it->get<std::int64_t>();
        // Negative values are ignored as unknown; an unsigned one above the signed range turns
        // negative in the cast and falls under the same rule.
        if (expected >= 0 && expected != static_cast<std::int64_t>(st.st_size)) return false;
    }
    const std::string expected_fingerprint = text_or_empty(item, "fingerprint");
    // Left until after the size test because it reads the candidate, up to two samples of 65536
    // bytes. An unreadable candidate gives "" and so fails against a recorded fingerprint.
    if (!expected_fingerprint.empty() && expected_fingerprint != sample_fingerprint(candidate)) return false;
    return true;
}

}  // namespace murvane::project_format
