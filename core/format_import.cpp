/*
 * Turns a chosen model file into one the rest of the program can read, converting only when no
 * finished cache entry exists. prepare_import_file resolves the path, lets native formats through,
 * and otherwise derives an entry folder from cache_key, looks there, takes the folder lock, looks
 * again and converts. The metadata file is written after the converted file, and a hit needs both.
 * The batch functions share one loop and differ only in what a failed file does. The support part
 * holds number reading, bounded XML loading, folder creation and TempFile, which shows a file
 * under its final name only at commit.
 */
#include "core/format_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "core/atomic_file.h"
#include "core/digest.h"
#include "core/errors.h"
#include "core/folder_lock.h"
#include "core/format_import_support.h"
#include "core/json_io.h"
#include "core/pynum.h"

namespace murvane::format_import {
namespace fs = std::filesystem;

namespace {

// The suffix of a final name component: from its last dot, when that dot is neither the first
// nor the last character.
std::string name_suffix(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    // ".stl" and "part." both have no suffix, while "part.v2.STL" gives ".STL" with its case kept;
    // callers lower it themselves.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    return name.substr(dot);
}

std::string name_stem(const std::string& name) {
    const std::string suffix = name_suffix(name);
    return name.substr(0, name.size() - suffix.size());
}

fs::path expand_home(const fs::path& path) {
    const std::string text = path.string();
    // Only "~" alone and "~/..." are expanded; "~name/x" is returned as it stands.
    if (text.empty() || text[0] != '~' || (text.size() > 1 && text[1] != '/')) return path;
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return path;
    return fs::path(std::string(home) + text.substr(1));
}

fs::path resolve(const fs::path& path) {
    const fs::path absolute = fs::absolute(expand_home(path));
    std::error_code ec;
    // weakly_canonical accepts a path whose last parts do not exist, so a missing file gets
    // through here and is reported by the caller under its full path.
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : resolved;
}

struct FileStatus {
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
};

FileStatus file_status(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) errors::raise_os_error(errno, path.string());
    // Whole seconds and the nanosecond rest are joined into one number: 2 s and 5 ns give
    // 2000000005.
    return {static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Appends `size` bytes from `offset` (fewer at the end of the file) to out.
void read_window(int fd, std::int64_t offset, std::size_t size, const fs::path& path, std::string& out) {
    // Bytes already in out are kept and the window is added behind them. On a read error this
    // function closes the caller's descriptor before raising, so the caller must not close it
    // again.
    const std::size_t start = out.size();
    out.resize(start + size);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, out.data() + start + got, size - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close may overwrite errno.
            const int err = errno;
            ::close(fd);
            errors::raise_os_error(err, path.string());
        }
        // The file ended before the window was full; the unused room is cut off below.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(start + got);
}

std::vector<std::string> read_metadata_warnings(const fs::path& metadata) {
    const json_io::Json data = json_io::load_file(metadata);
    std::vector<std::string> warnings;
    if (!data.is_object()) return warnings;
    const auto it = data.find("warnings");
    if (it == data.end() || it->is_null()) return warnings;
    if (!it->is_array()) throw errors::TypeError("metadata \"warnings\" is not a list");
    // An item that is not a string is kept as its JSON text, so the number 5 becomes "5".
    for (const auto& item : *it) warnings.push_back(item.is_string() ? item.get<std::string>() : item.dump());
    return warnings;
}

// Must run after the converted file is in place, since the presence of this file is what lets the
// next lookup take the entry as finished. Only "warnings" is read back.
void write_metadata(const fs::path& metadata, const fs::path& source, const std::string& format,
                    const std::vector<std::string>& warnings) {
    json_io::Json data = json_io::Json::object();
    data["source"] = source.string();
    data["format"] = format;
    data["version"] = CONVERTER_VERSION;
    data["warnings"] = json_io::Json::array();
    for (const auto& w : warnings) data["warnings"].push_back(w);
    json_io::write_file(metadata, data);
}

}  // namespace

std::optional<std::string> model_kind(const fs::path& path) {
    const std::string suffix = pynum::lower_ascii(name_suffix(path.filename().string()));
    // The lower-cased suffix is compared, so "A.STL" counts as "3d".
    if (SUPPORTED_2D_EXTENSIONS.count(suffix) != 0) return std::string("2d");
    if (SUPPORTED_3D_EXTENSIONS.count(suffix) != 0) return std::string("3d");
    return std::nullopt;
}

PreparedImport prepare_import_file(const fs::path& source_path, const fs::path& cache_dir,
                                   const cancel::ProgressCallback& progress_callback,
                                   const cancel::CancelFlag* cancel_event) {
    const fs::path source = resolve(source_path);
    std::error_code ec;
    // With the error code overload a path that cannot be examined also gives false and ends in the
    // same message.
    if (!fs::is_regular_file(source, ec)) throw ImportFormatError("Файл не найден: " + source.string());
    const std::string name = source.filename().string();
    const std::optional<std::string> kind = model_kind(source);
    if (!kind) throw ImportFormatError("Неподдерживаемый формат: " + name_suffix(name));
    const std::string suffix = pynum::lower_ascii(name_suffix(name));
    // model_kind accepted the suffix, so it is not empty and starts with a dot: ".3mf" becomes
    // "3mf".
    const std::string format = suffix.substr(1);
    // Native files are used where they lie. They are never hashed and the cache folder is not
    // touched.
    if (NATIVE_3D_EXTENSIONS.count(suffix) != 0 || NATIVE_2D_EXTENSIONS.count(suffix) != 0) {
        return {source, source, *kind, format, true, {}};
    }

    const fs::path entry = cache_dir / detail::cache_key(source);
    const fs::path converted = entry / (name_stem(name) + (*kind == "3d" ? ".stl" : ".dxf"));
    const fs::path metadata = entry / "metadata.json";
    // Run twice: once without the lock for the common case, and once under it, because another
    // process may have finished the entry during the wait.
    const auto cached = [&]() -> std::optional<PreparedImport> {
        // An empty converted file does not count. file_size returns the largest possible value on
        // failure, which would pass the "> 0" test, so ec is checked right after it.
        if (fs::is_regular_file(converted, ec) && fs::file_size(converted, ec) > 0 && !ec && fs::exists(metadata, ec)) {
            return PreparedImport{source, converted, *kind, format, true, read_metadata_warnings(metadata)};
        }
        return std::nullopt;
    };
    if (auto hit = cached()) return std::move(*hit);

    detail::check_cancel(cancel_event);
    // One conversion of an entry at a time, in whichever process; the others wait for it and
    // take what it wrote.
    folder_lock::FolderLock lock =
        folder_lock::FolderLock::acquire(entry, [cancel_event] { detail::check_cancel(cancel_event); });
    if (auto hit = cached()) return std::move(*hit);
    // Temporaries of conversions that were killed half way.
    atomic_file::remove_stale_temporaries(entry);
    if (progress_callback) progress_callback(5, "Преобразование " + name);
    const fs::path work = entry / "work";
    // Set only once the converter has returned, so the handler below removes the converted file
    // only when this call produced it.
    bool wrote_converted = false;
    try {
        support::create_folders(work, 0700);
        std::vector<std::string> warnings;
        if (suffix == ".3mf") {
            warnings = detail::convert_3mf(source, converted, cancel_event);
        } else {
            warnings = detail::convert_svg(source, converted, cancel_event);
        }
        wrote_converted = true;
        write_metadata(metadata, source, suffix, warnings);
        // The error code form keeps a scratch folder that cannot be deleted from failing a
        // finished conversion.
        fs::remove_all(work, ec);
        return {source, converted, *kind, format, false, std::move(warnings)};
    } catch (...) {
        // A refused or failed conversion takes back what it wrote: its scratch folder, its
        // converted file and an entry folder left empty.
        fs::remove_all(work, ec);
        if (wrote_converted) fs::remove(converted, ec);
        // Comes after the removals above, since the folder can go only when nothing is left in it.
        lock.remove_if_empty();
        throw;
    }
}

namespace {

// Prepares every path in order, reporting 0..90 across the batch and 100 at the end; `refuse`
// decides what a failed file does (raise, or be set aside).
template <class OnFailure>
std::vector<PreparedImport> prepare_in_order(const std::vector<fs::path>& paths, const fs::path& cache_dir,
                                             const cancel::ProgressCallback& progress_callback,
                                             const cancel::CancelFlag* cancel_event, const OnFailure& refuse) {
    const std::size_t count = std::max<std::size_t>(paths.size(), 1);
    std::vector<PreparedImport> records;
    records.reserve(paths.size());
    for (std::size_t index = 0; index < paths.size(); ++index) {
        detail::check_cancel(cancel_event);
        if (progress_callback) {
            // Truncated share of the batch: with 4 files the second starts at 22 (22.5) and the
            // fourth at 67 (67.5).
            const int percent = static_cast<int>(static_cast<double>(index) / static_cast<double>(count) * 90.0);
            progress_callback(percent, "Подготовка " + paths[index].filename().string());
        }
        try {
            records.push_back(prepare_import_file(paths[index], cache_dir, progress_callback, cancel_event));
        } catch (const ImportCancelled&) {
            // This handler has to stand before the general one, otherwise prepare_each_import
            // would file a cancel as a refused file and carry on.
            throw;
        } catch (const std::exception&) {
            // Called inside the handler on purpose: both callers' functions rely on the exception
            // still being in flight.
            refuse(paths[index]);
        }
    }
    if (progress_callback) progress_callback(100, "Форматы подготовлены");
    return records;
}

}  // namespace

std::vector<PreparedImport> prepare_imports(const std::vector<fs::path>& paths, const fs::path& cache_dir,
                                            const cancel::ProgressCallback& progress_callback,
                                            const cancel::CancelFlag* cancel_event) {
    // The bare throw raises the exception being handled in prepare_in_order again with its type
    // intact, so the first failure ends the batch.
    return prepare_in_order(paths, cache_dir, progress_callback, cancel_event, [](const fs::path&) { throw; });
}

PreparedBatch prepare_each_import(const std::vector<fs::path>& paths, const fs::path& cache_dir,
                                  const cancel::ProgressCallback& progress_callback,
                                  const cancel::CancelFlag* cancel_event) {
    PreparedBatch batch;
    batch.prepared = prepare_in_order(paths, cache_dir, progress_callback, cancel_event, [&](const fs::path& path) {
        // current_exception keeps the original error alive after the handler ends, so the caller
        // can rethrow it later.
        batch.refused.push_back({path, std::current_exception()});
    });
    return batch;
}

namespace detail {

void check_cancel(const cancel::CancelFlag* cancel_event) {
    if (cancel_event != nullptr && cancel_event->is_set()) throw ImportCancelled();
}

std::string cache_key(const fs::path& source) {
    constexpr std::size_t window = 65536;
    const FileStatus status = file_status(source);
    std::string data = CONVERTER_VERSION;
    // The path is part of the key, so equal copies in two places get separate entries.
    data += source.native();
    data += pynum::str(status.size);
    data += pynum::str(status.mtime_ns);
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) errors::raise_os_error(errno, source.string());
    read_window(fd, 0, window, source, data);
    // A file of up to 65536 bytes was read whole above. A larger one adds its last 65536 bytes,
    // which may overlap the first: for 100000 bytes the second window starts at 34464.
    if (status.size > static_cast<std::int64_t>(window)) {
        read_window(fd, status.size - static_cast<std::int64_t>(window), window, source, data);
    }
    ::close(fd);
    return digest::sha256_hex(data).substr(0, 20);
}

}  // namespace detail

// ---- shared support ----

namespace support {

namespace {

// The range from tab to carriage return also covers line feed, vertical tab and form feed.
bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The result is a view into the caller's text and must not outlive it.
std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

double parse_number(std::string_view text) {
    // Plain decimals take the quick road; everything else (underscores, Unicode blanks,
    // overflow to infinity, errors) goes through the full reader.
    std::string_view s = trim_ascii(text);
    // from_chars takes no leading plus, so "+5" is read as "5". "+-5" keeps its plus, fails below
    // and is left to the full reader.
    if (!s.empty() && s.front() == '+' && s.size() > 1 && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
    // Also keeps words such as "inf" and "nan", which from_chars would accept, for the full reader
    // to decide.
    if (s.find_first_not_of("0123456789+-.eE") != std::string_view::npos) return pynum::parse_float(text);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The whole text must be used up: "1.2.3" stops after "1.2" and goes on to the full reader.
    if (ec == std::errc() && end == s.data() + s.size() && !s.empty()) return value;
    return pynum::parse_float(text);
}

std::int64_t parse_integer(std::string_view text) {
    std::string_view s = trim_ascii(text);
    if (!s.empty() && s.front() == '+' && s.size() > 1 && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // "12.5" stops at the dot and a value beyond 64 bits reports an error; both go to parse_int
    // with the untrimmed text.
    if (ec == std::errc() && end == s.data() + s.size() && !s.empty()) return value;
    return pynum::parse_int(text);
}

// Drops a namespace prefix: "svg:path" gives "path". The view points into name.
std::string_view local_name(const char* name) {
    std::string_view n(name);
    const std::size_t colon = n.rfind(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

void load_xml(pugi::xml_document& doc, std::string&& bytes, const std::string& what) {
    // pugixml never reads a DTD or external entities; the document must have an element.
    const unsigned options = pugi::parse_default & ~pugi::parse_doctype;
    // Every element and attribute costs the parsed tree tens of bytes, far more than its text:
    // count them first so a document of millions of tiny elements fails before it is built.
    const auto elements = static_cast<std::int64_t>(std::count(bytes.begin(), bytes.end(), '<'));
    // Plain byte counts err on the high side, since closing tags and equals signs in text count
    // too: <a x="1"></a> counts as two elements and one attribute.
    const auto attributes = static_cast<std::int64_t>(std::count(bytes.begin(), bytes.end(), '='));
    if (elements > MAX_XML_ELEMENTS || attributes > MAX_XML_ATTRIBUTES) {
        throw ImportFormatError("Документ слишком большой для импорта (больше " + pynum::str(MAX_XML_ELEMENTS) +
                                " элементов или " + pynum::str(MAX_XML_ATTRIBUTES) + " атрибутов XML).");
    }
    const std::size_t size = bytes.size();
    // The document frees this buffer with pugixml's own function, so it must come from the
    // matching allocator. One byte is asked for when the input is empty, so that a null result
    // means only a lack of memory.
    void* buffer = pugi::get_memory_allocation_function()(size == 0 ? 1 : size);
    if (buffer == nullptr) throw errors::Error("MemoryError", what + " is too large to parse");
    std::memcpy(buffer, bytes.data(), size);
    // Gives up the caller's copy before parsing, so the text is not held twice while the tree
    // grows.
    bytes.clear();
    bytes.shrink_to_fit();
    // Parses inside the buffer, and doc owns it from here on, so no path below frees it.
    const pugi::xml_parse_result result = doc.load_buffer_inplace_own(buffer, size, options, pugi::encoding_auto);
    if (!result) {
        throw errors::Error("ParseError", what + ": " + result.description() + " at byte " + pynum::str(result.offset));
    }
    if (!doc.document_element()) throw errors::Error("ParseError", what + ": no element found");
}

void create_folders(const fs::path& folder, unsigned mode) {
    if (folder.empty()) return;
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return;
    const fs::path parent = folder.parent_path();
    // Parents are made first. The recursion ends at an existing folder, at the empty parent of a
    // relative path, or at the root, which is its own parent.
    if (!parent.empty() && parent != folder) create_folders(parent, mode);
    // EEXIST is accepted because another process may make the folder between the check and this
    // call. It is also what a plain file of that name gives, which the last check turns into
    // ENOTDIR.
    if (::mkdir(folder.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
        errors::raise_os_error(errno, folder.string());
    }
    if (!fs::is_directory(folder, ec)) errors::raise_os_error(ENOTDIR, folder.string());
}

TempFile::TempFile(const fs::path& target) : target_(target), tmp_(atomic_file::temporary_sibling(target)) {
    // O_EXCL makes the open fail when the name is already taken, so no other writer's file is
    // truncated.
    const int fd = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) errors::raise_os_error(errno, tmp_.string());
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
        // The destructor does not run when a constructor throws, so the descriptor and the new
        // file are cleaned up here.
        const int err = errno;
        ::close(fd);
        ::unlink(tmp_.c_str());
        errors::raise_os_error(err, tmp_.string());
    }
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
}

TempFile::~TempFile() { discard(); }

// Takes the code by value because the calls in discard may change errno. It does not return, and
// the object can no longer be written to afterwards.
void TempFile::fail(int err) {
    discard();
    errors::raise_os_error(err, tmp_.string());
}

void TempFile::write(const void* data, std::size_t size) {
    // A short write that leaves errno at zero is reported as EIO.
    if (size != 0 && std::fwrite(data, 1, size, file_) != size) fail(errno != 0 ? errno : EIO);
}

void TempFile::seek(long offset) {
    if (std::fseek(file_, offset, SEEK_SET) != 0) fail(errno);
}

// The order matters: buffered data goes to the system, then to the disk, and only then does the
// rename put the file under its final name. A failure at any step removes the temporary.
void TempFile::commit() {
    if (std::fflush(file_) != 0) fail(errno);
    // EINVAL means the file does not support syncing, which is no reason to refuse the result.
    if (::fsync(::fileno(file_)) != 0 && errno != EINVAL) fail(errno);
    const int rc = std::fclose(file_);
    // The stream is gone even when fclose fails, so the pointer is cleared before fail can reach
    // discard and close it twice.
    file_ = nullptr;
    if (rc != 0) fail(errno);
    if (::rename(tmp_.c_str(), target_.c_str()) != 0) {
        const int err = errno;
        discard();
        errors::raise_os_error(err, target_.string());
    }
    // Keeps the destructor from unlinking the temporary name, which is no longer ours after the
    // rename.
    committed_ = true;
}

void TempFile::discard() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (!committed_) ::unlink(tmp_.c_str());
    // Marks the temporary as dealt with, so a second call, such as the destructor after fail, does
    // nothing.
    committed_ = true;
}

}  // namespace support

}  // namespace murvane::format_import
