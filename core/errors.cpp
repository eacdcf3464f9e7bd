/*
 * Turns system errors and caught exceptions into the text an operator or a trace reads. An errno
 * and a path become one sentence, in Russian or English, through a shared switch that picks a
 * pattern from the language's word table and puts the quoted path into it. Before quoting, the
 * path is split at slashes and each temporary name is replaced by the name it stands for.
 * Filesystem exceptions take the same route in Russian, while the program's own errors keep the
 * kind they carry. The functions hold no mutable state, so they need no call order.
 */
#include "core/errors.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "core/pynum.h"

namespace murvane::errors {
namespace {

bool all_digits(std::string_view text) {
    // An empty run is refused, so a name with nothing between two dots does not count as having a
    // number there.
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// <name> of a temporary ".<name>.<pid>.<ns>.tmp", or nothing for any other name.
std::optional<std::string_view> temporary_of(std::string_view part) {
    // The length test also protects the substr below: for ".tmp" alone, size() - 5 would wrap
    // around.
    if (part.size() < 8 || part.front() != '.' || !part.ends_with(".tmp")) return std::nullopt;
    const std::string_view body = part.substr(1, part.size() - 5);
    // Searching from the right lets the name itself contain dots: ".part.gcode.412.99.tmp" has the
    // body "part.gcode.412.99", the dots found are at 14 and 10, and the result is "part.gcode".
    const std::size_t ns_dot = body.rfind('.');
    // A dot at 0 must stop here, since ns_dot - 1 would wrap and the next search would cover the
    // whole body again.
    if (ns_dot == std::string_view::npos || ns_dot == 0) return std::nullopt;
    const std::size_t pid_dot = body.rfind('.', ns_dot - 1);
    if (pid_dot == std::string_view::npos || pid_dot == 0) return std::nullopt;
    if (!all_digits(body.substr(pid_dot + 1, ns_dot - pid_dot - 1)) || !all_digits(body.substr(ns_dot + 1)))
        return std::nullopt;
    return body.substr(0, pid_dot);
}

// Splits at every slash and keeps empty parts, so joining the parts with slashes gives the path
// back: "/a/" yields "", "a", "". The views point into the caller's text, which must outlive them.
std::vector<std::string_view> parts_of(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The comparison includes size() so that a trailing slash, or an empty path, still yields its
    // last empty part.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The name of the path that is longer than a file system allows, as the operator knows it;
// empty when every name fits (the whole path is then too long).
std::string too_long_name(const std::string& path) {
    for (std::string_view part : parts_of(path)) {
        // size() counts bytes, so a name in Cyrillic UTF-8 reaches the limit at about half as many
        // letters.
        if (part.size() <= NAME_MAX) continue;
        if (const auto name = temporary_of(part)) return std::string(*name);
        return std::string(part);
    }
    return {};
}

// The C library's text with a lower-case first letter, to follow a colon.
std::string plain_reason(int err) {
    std::string text = strerror_text(err);
    // A second capital marks an abbreviation, which keeps its case; "Invalid argument" becomes
    // "invalid argument".
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

}  // namespace

// The explicit locale keeps the text independent of the process's language settings, and the
// returned string is a copy, so a later call cannot change it.
std::string strerror_text(int err) { return strerror_l(err, pynum::c_locale()); }

std::string shown_path(const std::string& path) {
    std::string out;
    // A flag is needed because out is still empty after the empty part before a leading slash;
    // testing out.empty() would lose that slash.
    bool first = true;
    for (std::string_view part : parts_of(path)) {
        const auto name = temporary_of(part);
        // A temporary folder standing for "outputs" vanishes entirely:
        // "/p/.outputs.412.99.tmp/a.gcode" is shown as "/p/a.gcode".
        if (name && *name == "outputs") continue;
        if (!first) out += '/';
        first = false;
        out += name ? *name : part;
    }
    return out;
}

namespace {

// One language's words for a system error on a file; "{}" stands for the quoted file or name.
struct ErrorWords {
    const char* no_file;  // for the file when none is named
    const char* missing;
    const char* part_is_file;
    const char* is_folder;
    const char* no_permission;
    const char* read_only;
    const char* disk_full;
    const char* too_big;
    const char* path_too_long;
    const char* name_too_long;
    const char* disk_failed;
    const char* exists;
    const char* not_empty;
    const char* links;
    const char* too_many_open;
    const char* busy;
    const char* other;  // followed by the C library's reason
};

// Entries are matched to the ErrorWords fields by position, so a new field needs its text at the
// same place in both tables; swapped entries would still compile.
constexpr ErrorWords RUSSIAN{"файл",
                             "{} не существует",
                             "часть пути {} — файл, а не папка",
                             "{} — папка, а не файл",
                             "нет прав на доступ к {}",
                             "{} находится на диске, доступном только для чтения",
                             "на диске не осталось места для записи {}",
                             "{} превысил наибольший допустимый размер файла",
                             "путь {} слишком длинный для файловой системы",
                             "имя {} слишком длинное для файловой системы",
                             "ошибка диска при чтении или записи {}",
                             "{} уже существует",
                             "папка {} не пуста",
                             "{} ведёт через слишком много ссылок",
                             "открыто слишком много файлов, чтобы открыть {}",
                             "{} занят другой программой",
                             "{} недоступен: "};

constexpr ErrorWords ENGLISH{"the file",
                             "{} does not exist",
                             "a part of the path {} is a file, not a folder",
                             "{} is a folder, not a file",
                             "no permission to use {}",
                             "{} is on a disk that is read-only",
                             "no space left on the disk while writing {}",
                             "{} grew past the largest file size allowed",
                             "the path {} is too long for the file system",
                             "the name {} is too long for the file system",
                             "the disk failed to read or write {}",
                             "{} already exists",
                             "the folder {} is not empty",
                             "{} leads through too many links",
                             "too many files are open to open {}",
                             "{} is in use by another program",
                             "{} cannot be used: "};

// The pattern must contain "{}". Only its first occurrence is replaced and the value is not
// searched, so a file name containing "{}" comes through unchanged.
std::string filled(std::string_view pattern, const std::string& value) {
    const auto at = pattern.find("{}");
    return std::string(pattern.substr(0, at)) + value + std::string(pattern.substr(at + 2));
}

std::string os_error_words(const ErrorWords& w, int err, const std::string& filename) {
    const std::string path = shown_path(filename);
    const std::string quoted = path.empty() ? w.no_file : pynum::quote_text(path);
    switch (err) {
        case ENOENT: return filled(w.missing, quoted);
        case ENOTDIR: return filled(w.part_is_file, quoted);
        case EISDIR: return filled(w.is_folder, quoted);
        case EACCES:
        case EPERM: return filled(w.no_permission, quoted);
        case EROFS: return filled(w.read_only, quoted);
        case ENOSPC:
        case EDQUOT: return filled(w.disk_full, quoted);
        case EFBIG: return filled(w.too_big, quoted);
        case ENAMETOOLONG: {
            // Measured on the raw filename, because the shown path has already lost the temporary
            // prefix and suffix that may have pushed the name over the limit.
            const std::string name = too_long_name(filename);
            if (name.empty()) return filled(w.path_too_long, quoted);
            return filled(w.name_too_long, pynum::quote_text(name));
        }
        case EIO: return filled(w.disk_failed, quoted);
        case EEXIST: return filled(w.exists, quoted);
        case ENOTEMPTY: return filled(w.not_empty, quoted);
        case ELOOP: return filled(w.links, quoted);
        case EMFILE:
        case ENFILE: return filled(w.too_many_open, quoted);
        case EBUSY:
        case ETXTBSY: return filled(w.busy, quoted);
        default: return filled(w.other, quoted) + plain_reason(err);
    }
}

}  // namespace

std::string os_error_text(int err, const std::string& filename) { return os_error_words(RUSSIAN, err, filename); }

std::string os_error_text_en(int err, const std::string& filename) { return os_error_words(ENGLISH, err, filename); }

// Never returns. Both narrower kinds derive from OSError, so a handler for OSError catches all
// three. The message is the Russian one.
void raise_os_error(int err, const std::string& filename) {
    const std::string text = os_error_text(err, filename);
    if (err == ENOENT) throw FileNotFoundError(text);
    if (err == EACCES || err == EPERM) throw PermissionError(text);
    throw OSError(text);
}

std::string message_of(const std::exception& exc) {
    if (const auto* fs_error = dynamic_cast<const std::filesystem::filesystem_error*>(&exc)) {
        // An operation on two paths, such as a rename, is reported by its first path; the second
        // serves only when the first is empty.
        const std::filesystem::path& path = fs_error->path1().empty() ? fs_error->path2() : fs_error->path1();
        return os_error_text(fs_error->code().value(), path.string());
    }
    return exc.what();
}

std::string describe_exception(const std::exception& exc) {
    // Must come before the standard types: Error derives from std::runtime_error, so without this
    // branch a ValueError would be reported as "RuntimeError".
    if (const auto* own = dynamic_cast<const Error*>(&exc)) {
        return own->describe();
    }
    // Whatever matches no branch below keeps this kind, filesystem errors included; their text
    // still comes from message_of.
    const char* kind = "RuntimeError";
    if (dynamic_cast<const std::bad_alloc*>(&exc)) {
        kind = "MemoryError";
    } else if (dynamic_cast<const std::invalid_argument*>(&exc) ||
               dynamic_cast<const std::domain_error*>(&exc)) {
        kind = "ValueError";
    } else if (dynamic_cast<const std::out_of_range*>(&exc)) {
        kind = "IndexError";
    } else if (dynamic_cast<const std::overflow_error*>(&exc)) {
        kind = "OverflowError";
    }
    std::string out(kind);
    out.append(": ").append(message_of(exc));
    return out;
}

}  // namespace murvane::errors
