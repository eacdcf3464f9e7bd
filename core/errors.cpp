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
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// <name> of a temporary ".<name>.<pid>.<ns>.tmp", or nothing for any other name.
std::optional<std::string_view> temporary_of(std::string_view part) {
    if (part.size() < 8 || part.front() != '.' || !part.ends_with(".tmp")) return std::nullopt;
    const std::string_view body = part.substr(1, part.size() - 5);
    const std::size_t ns_dot = body.rfind('.');
    if (ns_dot == std::string_view::npos || ns_dot == 0) return std::nullopt;
    const std::size_t pid_dot = body.rfind('.', ns_dot - 1);
    if (pid_dot == std::string_view::npos || pid_dot == 0) return std::nullopt;
    if (!all_digits(body.substr(pid_dot + 1, ns_dot - pid_dot - 1)) || !all_digits(body.substr(ns_dot + 1)))
        return std::nullopt;
    return body.substr(0, pid_dot);
}

std::vector<std::string_view> parts_of(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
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
        if (part.size() <= NAME_MAX) continue;
        if (const auto name = temporary_of(part)) return std::string(*name);
        return std::string(part);
    }
    return {};
}

// The C library's text with a lower-case first letter, to follow a colon.
std::string plain_reason(int err) {
    std::string text = strerror_text(err);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

}  // namespace

std::string strerror_text(int err) { return strerror_l(err, pynum::c_locale()); }

std::string shown_path(const std::string& path) {
    std::string out;
    bool first = true;
    for (std::string_view part : parts_of(path)) {
        const auto name = temporary_of(part);
        if (name && *name == "outputs") continue;
        if (!first) out += '/';
        first = false;
        out += name ? *name : part;
    }
    return out;
}

std::string os_error_text(int err, const std::string& filename) {
    const std::string path = shown_path(filename);
    const std::string quoted = path.empty() ? "файл" : pynum::quote_text(path);
    switch (err) {
        case ENOENT: return quoted + " не существует";
        case ENOTDIR: return "часть пути " + quoted + " — файл, а не папка";
        case EISDIR: return quoted + " — папка, а не файл";
        case EACCES:
        case EPERM: return "нет прав на доступ к " + quoted;
        case EROFS: return quoted + " находится на диске, доступном только для чтения";
        case ENOSPC:
        case EDQUOT: return "на диске не осталось места для записи " + quoted;
        case EFBIG: return quoted + " превысил наибольший допустимый размер файла";
        case ENAMETOOLONG: {
            const std::string name = too_long_name(filename);
            if (name.empty()) return "путь " + quoted + " слишком длинный для файловой системы";
            return "имя " + pynum::quote_text(name) + " слишком длинное для файловой системы";
        }
        case EIO: return "ошибка диска при чтении или записи " + quoted;
        case EEXIST: return quoted + " уже существует";
        case ENOTEMPTY: return "папка " + quoted + " не пуста";
        case ELOOP: return quoted + " ведёт через слишком много ссылок";
        case EMFILE:
        case ENFILE: return "открыто слишком много файлов, чтобы открыть " + quoted;
        case EBUSY:
        case ETXTBSY: return quoted + " занят другой программой";
        default: return quoted + " недоступен: " + plain_reason(err);
    }
}

std::string os_error_text_en(int err, const std::string& filename) {
    const std::string path = shown_path(filename);
    const std::string quoted = path.empty() ? "the file" : pynum::quote_text(path);
    switch (err) {
        case ENOENT: return quoted + " does not exist";
        case ENOTDIR: return "a part of the path " + quoted + " is a file, not a folder";
        case EISDIR: return quoted + " is a folder, not a file";
        case EACCES:
        case EPERM: return "no permission to use " + quoted;
        case EROFS: return quoted + " is on a disk that is read-only";
        case ENOSPC:
        case EDQUOT: return "no space left on the disk while writing " + quoted;
        case EFBIG: return quoted + " grew past the largest file size allowed";
        case ENAMETOOLONG: {
            const std::string name = too_long_name(filename);
            if (name.empty()) return "the path " + quoted + " is too long for the file system";
            return "the name " + pynum::quote_text(name) + " is too long for the file system";
        }
        case EIO: return "the disk failed to read or write " + quoted;
        case EEXIST: return quoted + " already exists";
        case ENOTEMPTY: return "the folder " + quoted + " is not empty";
        case ELOOP: return quoted + " leads through too many links";
        case EMFILE:
        case ENFILE: return "too many files are open to open " + quoted;
        case EBUSY:
        case ETXTBSY: return quoted + " is in use by another program";
        default: return quoted + " cannot be used: " + plain_reason(err);
    }
}

void raise_os_error(int err, const std::string& filename) {
    const std::string text = os_error_text(err, filename);
    if (err == ENOENT) throw FileNotFoundError(text);
    if (err == EACCES || err == EPERM) throw PermissionError(text);
    throw OSError(text);
}

std::string message_of(const std::exception& exc) {
    if (const auto* fs_error = dynamic_cast<const std::filesystem::filesystem_error*>(&exc)) {
        const std::filesystem::path& path = fs_error->path1().empty() ? fs_error->path2() : fs_error->path1();
        return os_error_text(fs_error->code().value(), path.string());
    }
    return exc.what();
}

std::string describe_exception(const std::exception& exc) {
    if (const auto* own = dynamic_cast<const Error*>(&exc)) {
        return own->describe();
    }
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
