/*
 * Wraps libzip for reading entries by name and for writing whole archives. A reader lists the
 * entry names once on opening and later turns a name into the position libzip knows the entry by.
 * The two writers add entries in order, but libzip reads and deflates the data only inside
 * zip_close, so entry strings and source files must stay in place until then. Failures become
 * exceptions, with error text copied out before the libzip object that owns it is released.
 */
#include "core/zip_archive.h"

#include <cerrno>
#include <sys/stat.h>
#include <cstring>
#include <zip.h>

#include "core/atomic_file.h"

namespace murvane::zip_archive {
namespace fs = std::filesystem;

// Replaces the system part only when the text really ends in ": " plus strerror's words for that
// code; text of any other form is returned as libzip gave it. The result is a copy, so it outlives
// the error object.
std::string error_text(zip_error_t* error) {
    const char* text = zip_error_strerror(error);
    std::string out = text != nullptr ? text : "ZIP error";
    if (zip_error_system_type(error) == ZIP_ET_SYS) {
        const int sys = zip_error_code_system(error);
        const std::string local = std::string(": ") + std::strerror(sys);
        if (out.size() >= local.size() && out.compare(out.size() - local.size(), local.size(), local) == 0) {
            out.replace(out.size() - local.size(), local.size(), ": " + errors::strerror_text(sys));
        }
    }
    return out;
}

namespace {

std::string zip_error_text(zip_error_t* error) { return error_text(error); }

[[noreturn]] void raise_archive_error(zip_t* archive, const std::string& what) {
    throw errors::OSError(what + ": " + zip_error_text(zip_get_error(archive)));
}

}  // namespace

// Defined here so that the header needs no zip.h. The destructor is in this file too, because
// unique_ptr must see the complete type to delete it.
struct ZipReader::Handle {
    zip_t* archive = nullptr;
};

ZipReader::ZipReader(const fs::path& path) : handle_(std::make_unique<Handle>()), path_(path) {
    int code = 0;
    handle_->archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (handle_->archive == nullptr) {
        zip_error_t error;
        // For codes of the system type this call also takes the current errno, so nothing that
        // could change errno may come between zip_open and here.
        zip_error_init_with_code(&error, code);
        const std::string text = zip_error_text(&error);
        const int sys = zip_error_code_system(&error);
        zip_error_fini(&error);
        if (code == ZIP_ER_NOENT) errors::raise_os_error(ENOENT, path.string());
        // A system code of 0 says nothing about the cause, so EIO stands in for it; a denied open,
        // for example, passes its EACCES on unchanged.
        if (code == ZIP_ER_OPEN || code == ZIP_ER_READ) errors::raise_os_error(sys != 0 ? sys : EIO, path.string());
        if (code == ZIP_ER_NOZIP || code == ZIP_ER_INCONS) throw BadZipFile("File is not a zip file");
        throw BadZipFile(text + ": '" + path.string() + "'");
    }
    const zip_int64_t count = zip_get_num_entries(handle_->archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(handle_->archive, static_cast<zip_uint64_t>(i), 0);
        // An entry without a readable name still gets a slot: position i in names_ must stay
        // libzip's index i, since read() passes it straight to libzip.
        names_.emplace_back(name != nullptr ? name : "");
    }
}

ZipReader::~ZipReader() {
    // The archive was opened read-only, so there is nothing to write back and discarding it is
    // enough.
    if (handle_ && handle_->archive != nullptr) zip_discard(handle_->archive);
}

bool ZipReader::contains(std::string_view name) const {
    for (const auto& n : names_) {
        if (n == name) return true;
    }
    return false;
}

std::string ZipReader::read(std::string_view name) const {
    // The last entry of a name wins, as readers of duplicated names usually take it.
    zip_int64_t index = -1;
    // Runs to the end instead of stopping at the first match: with names a, b, a, reading "a"
    // gives index 2.
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == name) index = static_cast<zip_int64_t>(i);
    }
    if (index < 0) throw errors::KeyError("There is no item named '" + std::string(name) + "' in the archive");
    zip_t* archive = handle_->archive;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0) {
        raise_archive_error(archive, path_.string());
    }
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
    if (file == nullptr) raise_archive_error(archive, path_.string());
    std::string out;
    // The stated size only saves reallocations. The loop below decides the real length, and an
    // entry whose size is unknown is read just the same.
    if ((stat.valid & ZIP_STAT_SIZE) != 0) out.reserve(static_cast<std::size_t>(stat.size));
    char buffer[65536];
    while (true) {
        const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
        if (n < 0) {
            // The error belongs to the open entry, so its text is taken before zip_fclose.
            const std::string text = zip_error_text(zip_file_get_error(file));
            zip_fclose(file);
            throw errors::OSError(path_.string() + ": " + std::string(name) + ": " + text);
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    zip_fclose(file);
    return out;
}

void write_archive(const fs::path& target, const std::vector<ZipEntry>& entries) {
    // The archive is built in memory, then written beside the target and renamed over it.
    zip_error_t error;
    zip_error_init(&error);
    // Starts as an empty buffer source, which grows as libzip writes the archive into it.
    zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (memory == nullptr) {
        const std::string text = zip_error_text(&error);
        zip_error_fini(&error);
        throw errors::OSError(text);
    }
    // The archive takes over one reference and drops it in zip_close or zip_discard. This extra
    // one keeps the finished bytes readable afterwards and is given back by zip_source_free.
    zip_source_keep(memory);
    zip_t* archive = zip_open_from_source(memory, ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        const std::string text = zip_error_text(&error);
        zip_error_fini(&error);
        zip_source_free(memory);
        throw errors::OSError(text);
    }
    zip_error_fini(&error);
    // Always throws, so the calls below need no return after it. The text is read first because
    // zip_discard destroys the archive that holds it.
    auto fail = [&](const std::string& what) {
        const std::string text = zip_error_text(zip_get_error(archive));
        zip_discard(archive);
        zip_source_free(memory);
        throw errors::OSError(what + ": " + text);
    };
    for (const auto& entry : entries) {
        // The last argument 0 leaves the bytes owned by the entry: libzip neither copies nor frees
        // them.
        zip_source_t* data = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
        if (data == nullptr) fail(entry.name);
        // With the overwrite flag a repeated name replaces the earlier entry at its old index: a,
        // b, a gives two entries, with the third one's data at index 0. The source passes to the
        // archive only on success, hence the free in the failure branch.
        const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(data);
            fail(entry.name);
        }
        const auto i = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, 0) != 0) fail(entry.name);
        if (zip_file_set_mtime(archive, i, entry.mtime, 0) != 0) fail(entry.name);
    }
    // A failed zip_close leaves the archive open, so fail() can still read its error and discard
    // it.
    if (zip_close(archive) != 0) fail(target.string());

    std::string bytes;
    if (zip_source_open(memory) != 0) {
        zip_source_free(memory);
        throw errors::OSError("cannot read the archive built in memory");
    }
    char buffer[65536];
    while (true) {
        const zip_int64_t n = zip_source_read(memory, buffer, sizeof buffer);
        if (n < 0) {
            zip_source_close(memory);
            zip_source_free(memory);
            throw errors::OSError("cannot read the archive built in memory");
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    zip_source_close(memory);
    zip_source_free(memory);
    // The target is first touched here; a failure in any earlier step leaves an existing file as
    // it was.
    atomic_file::write_bytes(target, bytes);
}

void write_archive_from_files(const fs::path& target, const std::vector<ZipFileEntry>& entries) {
    int code = 0;
    zip_t* archive = zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const std::string text = zip_error_text(&error);
        zip_error_fini(&error);
        throw errors::OSError(target.string() + ": " + text);
    }
    auto fail = [&](const std::string& what) {
        const std::string text = zip_error_text(zip_get_error(archive));
        zip_discard(archive);
        throw errors::OSError(what + ": " + text);
    };
    for (const auto& entry : entries) {
        // The word struct is needed because the function stat hides the type of the same name.
        struct stat info {};
        if (::stat(entry.source.c_str(), &info) != 0) errors::raise_os_error(errno, entry.source.string());
        const std::time_t mtime = info.st_mtime;
        // Start 0 and length 0 mean the whole file. Its content is read during zip_close, while
        // the modification time was taken above.
        zip_source_t* data = zip_source_file(archive, entry.source.c_str(), 0, 0);
        if (data == nullptr) fail(entry.source.string());
        const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(data);
            fail(entry.name);
        }
        const auto i = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, 0) != 0) fail(entry.name);
        if (zip_file_set_mtime(archive, i, mtime, 0) != 0) fail(entry.name);
    }
    if (zip_close(archive) != 0) fail(target.string());
}

}  // namespace murvane::zip_archive
