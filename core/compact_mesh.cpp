/*
 * Converts STL and OBJ files into an on-disk table of float triangles, makes a placed copy of it,
 * and cuts that copy at given heights. build_compact_source returns the cached entry of an
 * unchanged file or builds one under a folder lock; prepare_transformed_mesh reads that table,
 * writes the placed rows with their height ranges and derives height indexes; segments_at_plane
 * uses those indexes to visit only faces near the plane. Tables are worked through in chunks sized
 * by a memory budget, and threads within a chunk write to separate stretches so the row order
 * stays fixed. The building, placing and cutting loops poll the cancel flag.
 */
#include "core/compact_mesh.h"
#include "core/local_time.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <new>
#include <numbers>
#include <system_error>
#include <tuple>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/digest.h"
#include "core/folder_lock.h"
#include "core/input_file.h"
#include "core/mesh_preview_cache.h"
#include "core/mesh_slicer.h"
#include "core/parallel.h"
#include "core/platform_paths.h"
#include "core/pynum.h"
#include "core/text_io.h"

namespace murvane::compact_mesh {

namespace fs = std::filesystem;

namespace {

// Written by write_metadata and demanded by is_cache_entry. If it changed, existing entries would
// look foreign to the pruning and stay on disk.
constexpr const char* FORMAT_TAG = "ostrevin-compact-mesh";

// Size and modification time together identify one version of a source file; its content is not
// hashed. Both cache_key and metadata_valid build on this pair.
struct FileStamp {
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
};

FileStamp stamp_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) errors::raise_os_error(errno, path.string());
    return {static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

std::string lower_extension(const fs::path& path) { return pynum::lower_ascii(path.extension().string()); }

// ---- text lines as the readers see them: UTF-8 with undecodable bytes dropped (a byte inside a
// word marks it, so that no number reads across it), split at "\n", "\r\n" and "\r" ----
class LineReader {
public:
    explicit LineReader(const fs::path& path) : path_(path) {
        // The check comes before open, because opening a FIFO for reading would wait for a writer.
        input_file::require_regular_file(path);
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) errors::raise_os_error(errno, path.string());
        ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    ~LineReader() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time, hence no copying.
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line without its line end; false at the end of the file.
    bool next(std::string_view& line) {
        // Unread bytes lie in buf_ from pos_ up to end_. Each round looks for a line end there and
        // calls fill when it finds none. The view handed out points into buf_ or scratch_, so it
        // holds only until the next call.
        for (;;) {
            const std::size_t avail = end_ - pos_;
            const char* begin = buf_.data() + pos_;
            const void* nl = std::memchr(begin, '\n', avail);
            // The search for a carriage return stops at the first newline, so one that is found
            // always comes earlier and is the true end of the line.
            const void* cr = std::memchr(begin, '\r', nl ? static_cast<const char*>(nl) - begin : avail);
            const char* stop = static_cast<const char*>(cr ? cr : nl);
            if (stop != nullptr) {
                if (*stop == '\r' && stop + 1 == buf_.data() + end_ && !eof_) {
                    fill();  // a "\r" at the end of the buffer may start "\r\n"
                    continue;
                }
                std::size_t len = static_cast<std::size_t>(stop - begin);
                std::size_t skip = len + 1;
                // A "\r\n" pair counts as one line end: for "a\r\nb" the line is "a", skip is 3,
                // and the next line starts at "b".
                if (*stop == '\r' && stop + 1 < buf_.data() + end_ && stop[1] == '\n') ++skip;
                line = overlong_ ? std::string_view() : decode(std::string_view(begin, len));
                overlong_ = false;
                pos_ += skip;
                return true;
            }
            if (eof_) {
                // A last line without a line end is still returned. An over-long line that ran to
                // the end of the file is returned once as an empty line before the reader reports
                // the end.
                if (avail == 0 && !overlong_) return false;
                line = overlong_ ? std::string_view() : decode(std::string_view(begin, avail));
                overlong_ = false;
                pos_ = end_;
                return true;
            }
            // No mesh line is this long: the rest of it is skipped and it reads as an empty line,
            // so a file without line ends never has to fit in memory.
            if (overlong_ || avail >= MAX_LINE) {
                overlong_ = true;
                pos_ = end_;
            }
            fill();
        }
    }

private:
    // Moves the unread rest to the front and reads more; false when nothing more came.
    bool fill() {
        // Moving the unread rest to the front keeps the buffer near one line plus one block in
        // size, instead of growing with the file. It also overwrites the bytes that earlier views
        // point at.
        if (pos_ > 0) {
            std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
            end_ -= pos_;
            pos_ = 0;
        }
        if (buf_.size() - end_ < BLOCK) buf_.resize(end_ + BLOCK);
        const ssize_t got = ::read(fd_, buf_.data() + end_, BLOCK);
        if (got < 0) errors::raise_os_error(errno, path_.string());
        // A read of zero bytes means the end of the file. After that, next treats a trailing "\r"
        // as a complete line end and no longer waits for a "\n".
        if (got == 0) {
            eof_ = true;
            return false;
        }
        end_ += static_cast<std::size_t>(got);
        return true;
    }
    std::string_view decode(std::string_view raw) {
        for (char c : raw) {
            // Pure ASCII lines, the usual case in mesh files, are returned without a copy. Only a
            // line with a byte of 0x80 or above goes through the decoder and lands in scratch_.
            if (static_cast<unsigned char>(c) >= 0x80) {
                scratch_ = text_io::decode_utf8_guarded(raw);
                return scratch_;
            }
        }
        return raw;
    }

    // Reads are 4 MiB at a time, and a line counts as over-long once 64 MiB of it are buffered
    // without an end.
    static constexpr std::size_t BLOCK = 1 << 22;
    static constexpr std::size_t MAX_LINE = std::size_t{1} << 26;
    fs::path path_;
    int fd_ = -1;
    std::string buf_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    bool overlong_ = false;
    std::string scratch_;
};

// An optionally signed run of digits: an OBJ index, however large.
bool is_integer_text(std::string_view text) {
    // A lone sign is not a number: after it is removed the text is empty and fails the next test.
    // build_obj uses this to tell an index too large for 64 bits from a token that is no number.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Splits at runs of white space (str.split() without arguments), up to `limit` tokens kept; the
// return value is the full token count.
std::size_t split_tokens(std::string_view text, std::vector<std::string_view>& tokens, std::size_t limit = 64) {
    // The tokens are views into the text and live only as long as it does. With a limit of 1, "f 1
    // 2 3 4" keeps just "f" but returns 5, which lets the counting passes avoid storing corners
    // they do not need.
    tokens.clear();
    std::size_t count = 0;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        std::size_t sp;
        while (i < n && (sp = pynum::space_at(text, i)) > 0) i += sp;
        if (i >= n) break;
        const std::size_t start = i;
        while (i < n && pynum::space_at(text, i) == 0) ++i;
        if (count < limit) tokens.push_back(text.substr(start, i - start));
        ++count;
    }
    return count;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A read-only map of a whole file without a header (binary STL records, the ASCII raw stream).
class RawMap {
public:
    explicit RawMap(const fs::path& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) errors::raise_os_error(errno, path.string());
        struct stat st {};
        if (::fstat(fd_, &st) != 0) errors::raise_os_error(errno, path.string());
        size_ = static_cast<std::size_t>(st.st_size);
        // Mapping zero bytes is an error, so an empty file leaves the pointer null and the size
        // zero.
        if (size_ > 0) {
            base_ = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_, 0);
            if (base_ == MAP_FAILED) {
                base_ = nullptr;
                errors::raise_os_error(errno, path.string());
            }
            ::madvise(base_, size_, MADV_SEQUENTIAL);
        }
    }
    ~RawMap() {
        if (base_ != nullptr) ::munmap(base_, size_);
        if (fd_ >= 0) ::close(fd_);
    }
    RawMap(const RawMap&) = delete;
    RawMap& operator=(const RawMap&) = delete;
    const char* data() const { return static_cast<const char*>(base_); }
    std::size_t size() const { return size_; }
    // Pages of [from, to) are done with.
    void drop(std::size_t from, std::size_t to) const {
        // madvise wants an address at a page start, so the lower end is rounded down: with pages
        // of 4096 bytes, 5000 becomes 4096. The map is read-only and backed by the file, so a
        // dropped page is simply read again if it is touched later.
        if (base_ == nullptr || to <= from) return;
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t lo = from / page * page;
        const std::size_t hi = std::min(size_, to);
        if (hi > lo) ::madvise(static_cast<char*>(base_) + lo, hi - lo, MADV_DONTNEED);
    }

private:
    int fd_ = -1;
    void* base_ = nullptr;
    std::size_t size_ = 0;
};

bool same_corner(const float* a, const float* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }
bool same_corner(const double* a, const double* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// A triangle with two corners at exactly the same place has no area, and the STL readers leave it
// out. Three distinct corners on one line still pass, since only equality is tested.
template <class T>
bool degenerate(const T* tri) {
    return same_corner(tri, tri + 3) || same_corner(tri + 3, tri + 6) || same_corner(tri + 6, tri);
}

// For clean-up where a failure must not hide the result or the error already under way; a missing
// file is fine too.
void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// A chunk buffer of floats in pages of its own, given back to the system when destroyed: the
// heap of the thread that used it (copies are placed side by side) would keep it for the run.
class FloatPages {
public:
    // At least one float is requested, because an anonymous map of length zero fails.
    explicit FloatPages(std::size_t count) : bytes_(std::max<std::size_t>(1, count) * sizeof(float)) {
        void* base = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<float*>(base);
    }
    ~FloatPages() { ::munmap(data_, bytes_); }
    FloatPages(const FloatPages&) = delete;
    FloatPages& operator=(const FloatPages&) = delete;
    float* data() const { return data_; }

private:
    std::size_t bytes_;
    float* data_ = nullptr;
};


// ---- placement ----

struct Placement {
    // The pivot of the placement: the middle of the source box in X and Y and its bottom in Z.
    // Scaling and rotation happen around this point, so a model turns in place instead of swinging
    // around the machine origin.
    float mx, my, zmin;
    float sx, sy, sz;
    float crx, srx, cry, sry, crz, srz;
    float ox, oy, ux, uy;

    Placement(const Bounds& b, const mesh_spec::MeshSpec& spec) {
        const double pmx = (b[0] + b[3]) / 2.0;
        const double pmy = (b[1] + b[4]) / 2.0;
        mx = static_cast<float>(pmx);
        my = static_cast<float>(pmy);
        zmin = static_cast<float>(b[2]);
        // The in-memory route's scale rule, so both routes place a model alike.
        using mesh_slicer::detail::signed_scale;
        // An axis without a scale of its own takes the common one, so setting only scale_z
        // stretches the height and leaves X and Y at the common scale.
        const double base = signed_scale(spec.scale, 1.0);
        sx = static_cast<float>(signed_scale(spec.scale_x.value_or(base), base));
        sy = static_cast<float>(signed_scale(spec.scale_y.value_or(base), base));
        sz = static_cast<float>(signed_scale(spec.scale_z.value_or(base), base));
        const double k = std::numbers::pi / 180.0;
        const double rx = spec.rotate_x * k, ry = spec.rotate_y * k, rz = spec.rotate_z * k;
        // Sines and cosines are computed in double and narrowed once here, so the loop over the
        // points runs in float throughout.
        crx = static_cast<float>(std::cos(rx));
        srx = static_cast<float>(std::sin(rx));
        cry = static_cast<float>(std::cos(ry));
        sry = static_cast<float>(std::sin(ry));
        crz = static_cast<float>(std::cos(rz));
        srz = static_cast<float>(std::sin(rz));
        ox = static_cast<float>(spec.offset[0]);
        oy = static_cast<float>(spec.offset[1]);
        ux = static_cast<float>(spec.move_x);
        uy = static_cast<float>(spec.move_y);
    }

    // Places `points` points of 3 floats from in to out (they may be the same memory).
    void apply(const float* in, float* out, std::size_t points) const {
        // The order is scale, turn about X, then Y, then Z, then back to the pivot in X and Y plus
        // the two offsets. Turning 90 degrees about Z takes a point one unit right of the pivot to
        // one unit behind it in +Y. The height is not moved back to zmin: it stays relative to the
        // pivot until a caller shifts it.
        for (std::size_t i = 0; i < points; ++i) {
            const float* p = in + 3 * i;
            float* q = out + 3 * i;
            // The three coordinates are read into locals before q is written, which is what allows
            // input and output to be the same memory.
            const float x = (p[0] - mx) * sx;
            const float y = (p[1] - my) * sy;
            const float z = (p[2] - zmin) * sz;
            const float y1 = y * crx - z * srx;
            const float z1 = y * srx + z * crx;
            const float x1 = x * cry + z1 * sry;
            const float z2 = -x * sry + z1 * cry;
            const float x2 = x1 * crz - y1 * srz;
            const float y2 = x1 * srz + y1 * crz;
            q[0] = ((x2 + mx) + ox) + ux;
            q[1] = ((y2 + my) + oy) + uy;
            q[2] = z2;
        }
    }
};

// Rows of one chunk are placed on several threads in blocks of this many triangles.
constexpr std::int64_t PLACE_BLOCK = 16384;

std::string progress_label(const char* head, std::int64_t end, std::int64_t count, const char* tail) {
    return std::string(head) + detail::grouped(end) + " / " + detail::grouped(count) + tail;
}

}  // namespace

// ---- budget, source, cancel, progress ----

std::int64_t MemoryBudget::limit_bytes() const {
    const std::int64_t mb = pynum::trunc_int(limit_mb);
    // The configured megabytes are held between 256 and 32768, so a setting of 100 still yields
    // 268435456 bytes.
    return std::max<std::int64_t>(256, std::min<std::int64_t>(mb, 32768)) * 1024 * 1024;
}

std::int64_t MemoryBudget::triangle_chunk() const {
    // One eighth of the budget at 220 bytes per triangle. The smallest budget of 256 MB gives
    // 33554432 / 220 = 152520 triangles; from about 588 MB on, the cap of 350000 applies.
    return std::max<std::int64_t>(8192, std::min<std::int64_t>(350000, limit_bytes() / 8 / 220));
}

TableView CompactTriangleSource::open() const {
    TableView view = TableView::open(triangles_path);
    const auto& shape = view.shape();
    // More rows than face_count are normal: the binary STL and OBJ builders create the table for
    // the largest possible count and may fill less of it. The limit set below hides the unused
    // rows from readers.
    if (shape.size() != 3 || shape[1] != 3 || shape[2] != 3 || shape[0] < face_count) {
        throw errors::ValueError("Triangle table has the wrong shape: '" + triangles_path.string() + "'");
    }
    view.limit_rows(face_count);
    return view;
}

void check_cancel(const cancel::CancelFlag* cancel_event) {
    // Throws this module's own cancel type, not the OperationInterrupted that cancel::check
    // raises.
    if (cancel_event != nullptr && cancel_event->is_set()) throw CompactMeshCancelled();
}

void report(const ProgressCallback& callback, double value, const std::string& label) {
    if (callback) callback(static_cast<int>(pynum::trunc_int(value)), label);
}

namespace detail {

std::string grouped(std::int64_t n) {
    // The sign is taken off first so that the grouping sees digits only: -1234567 becomes
    // "-1,234,567".
    if (n < 0) return "-" + pynum::group_thousands(std::to_string(-n), ',');
    return pynum::group_thousands(std::to_string(n), ',');
}

// ---- cache pieces ----

std::string cache_key(const fs::path& path) {
    // Resolving first lets different spellings of one path share an entry.
    const fs::path resolved = platform_paths::resolve(path);
    const FileStamp st = stamp_of(resolved);
    const std::string text = resolved.string() + "|" + std::to_string(st.size) + "|" + std::to_string(st.mtime_ns) +
                             "|" + std::to_string(CACHE_FORMAT_VERSION);
    // A new size, time or format version gives a new folder name, so outdated entries are not
    // overwritten but left to the pruning. The 32 hex characters kept here are the name length
    // that is_cache_entry expects.
    return digest::sha256_hex(text).substr(0, 32);
}

bool metadata_valid(const json_io::Json& meta, const fs::path& path, const fs::path& triangles_path) {
    try {
        const FileStamp st = stamp_of(path);
        if (!meta.is_object()) return false;
        // Numbers are also accepted as floats, booleans or strings. Any other type throws, and the
        // catch below turns that into "not valid", as it does for a source file that can no longer
        // be read.
        auto integer = [&](const char* key, std::int64_t missing) -> std::int64_t {
            const auto it = meta.find(key);
            if (it == meta.end()) return missing;
            const json_io::Json& v = *it;
            if (v.is_number_integer()) return v.get<std::int64_t>();
            if (v.is_number_float()) return pynum::trunc_int(v.get<double>());
            if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
            if (v.is_string()) return pynum::parse_int(v.get<std::string>());
            throw errors::TypeError("not a number");
        };
        if (integer("format_version", 0) != CACHE_FORMAT_VERSION) return false;
        // A missing field reads as -1, which is not a possible file size, so incomplete metadata
        // fails here.
        if (integer("source_size", -1) != st.size) return false;
        if (integer("source_mtime_ns", -1) != st.mtime_ns) return false;
        if (integer("face_count", 0) <= 0) return false;
        std::error_code ec;
        return fs::exists(triangles_path, ec);
    } catch (const std::exception&) {
        return false;
    }
}

json_io::Json write_metadata(const fs::path& cache_dir, const fs::path& path, std::int64_t face_count,
                             const Bounds& bounds, double build_seconds, std::int64_t dropped_faces) {
    const FileStamp st = stamp_of(path);
    json_io::Json meta = json_io::Json::object();
    meta["format"] = FORMAT_TAG;
    meta["format_version"] = CACHE_FORMAT_VERSION;
    meta["source_path"] = path.string();
    meta["source_size"] = st.size;
    meta["source_mtime_ns"] = st.mtime_ns;
    meta["face_count"] = face_count;
    meta["dropped_faces"] = dropped_faces;
    json_io::Json b = json_io::Json::array();
    for (double v : bounds) b.push_back(v);
    meta["bounds"] = b;
    meta["build_seconds"] = pynum::round_to(build_seconds, 6);
    meta["created_at"] = local_time::now_text("%Y-%m-%dT%H:%M:%S");
    // Through a temporary sibling: a reader never sees half a file.
    json_io::write_file(cache_dir / "metadata.json", meta);
    // The caller gets the object that was written, so its result can carry the same values a later
    // cache hit will read.
    return meta;
}

Bounds bounds_from_array(const TableView& triangles, std::int64_t face_count, std::int64_t chunk) {
    const double inf = std::numeric_limits<double>::infinity();
    double lo[3] = {inf, inf, inf};
    double hi[3] = {-inf, -inf, -inf};
    // The count is limited to the rows really present, so a wrong argument cannot lead past the
    // end of the table.
    face_count = std::min(face_count, triangles.rows());
    chunk = std::max<std::int64_t>(1, chunk);
    for (std::int64_t start = 0; start < face_count; start += chunk) {
        const std::int64_t end = std::min(face_count, start + chunk);
        float blo[3] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                        std::numeric_limits<float>::infinity()};
        float bhi[3] = {-blo[0], -blo[1], -blo[2]};
        bool nan = false;
        const float* p = triangles.row(start);
        const std::size_t corners = static_cast<std::size_t>(end - start) * 3;
        for (std::size_t c = 0; c < corners; ++c) {
            for (int a = 0; a < 3; ++a) {
                const float v = p[3 * c + a];
                // std::min and std::max as called below skip a NaN in their second argument, so it
                // would vanish without this separate flag.
                if (v != v) nan = true;
                blo[a] = std::min(blo[a], v);
                bhi[a] = std::max(bhi[a], v);
            }
        }
        triangles.drop_rows(start, end);
        for (int a = 0; a < 3; ++a) {
            // Once a chunk holds a NaN the bounds become NaN, and later comparisons keep them so.
            // The check at the end then refuses the mesh. It refuses an empty table as well, whose
            // bounds are still infinite.
            lo[a] = nan ? std::nan("") : std::min(lo[a], static_cast<double>(blo[a]));
            hi[a] = nan ? std::nan("") : std::max(hi[a], static_cast<double>(bhi[a]));
        }
    }
    const Bounds out{lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
    for (double v : out) {
        if (!std::isfinite(v)) throw errors::RuntimeError("Не удалось вычислить габариты сетки");
    }
    return out;
}

// ---- readers ----

std::int64_t build_binary_stl(const fs::path& path, const fs::path& target, const MemoryBudget& budget,
                              const ProgressCallback& progress, const cancel::CancelFlag* cancel_event,
                              std::int64_t* dropped_faces, Bounds* bounds) {
    input_file::require_regular_file(path);
    const FileStamp st = stamp_of(path);
    // A binary STL begins with 80 free bytes and a 4-byte count. Returning 0 from this function
    // means "not a binary STL or nothing usable", and build_compact_source then tries the ASCII
    // reader.
    if (st.size < 84) return 0;
    std::int64_t declared = 0;
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) errors::raise_os_error(errno, path.string());
        unsigned char head[84];
        const ssize_t got = ::pread(fd, head, 84, 0);
        // close may overwrite errno, so the value left by the read is saved first.
        const int err = errno;
        ::close(fd);
        if (got < 0) errors::raise_os_error(err, path.string());
        if (got < 84) return 0;
        // The count is little-endian and put together byte by byte, independent of the machine's
        // own order: the bytes 2C 01 00 00 give 300.
        declared = static_cast<std::int64_t>(head[80]) | (static_cast<std::int64_t>(head[81]) << 8) |
                   (static_cast<std::int64_t>(head[82]) << 16) | (static_cast<std::int64_t>(head[83]) << 24);
    }
    // Records take 50 bytes, so 12 faces need 84 + 600 = 684 bytes. Bytes after the last record
    // are tolerated. For an ASCII file the text in these four bytes usually reads as a count far
    // too large for its size, and the test sends it on.
    if (declared <= 0 || 84 + 50 * declared > st.size) return 0;
    RawMap source(path);
    // The size is compared again with the map that will be read, since the file may have shrunk
    // since the first look and touching mapped pages past its end would kill the process.
    if (source.size() < static_cast<std::size_t>(84 + 50 * declared)) return 0;
    // Created for the declared count, as the kept count is not yet known. Rows from the returned
    // count upwards hold no triangles.
    TableView table = TableView::create(target, {declared, 3, 3});
    const std::int64_t chunk = budget.triangle_chunk();
    // The kept rows of a chunk are gathered and written with one call: storing them through the
    // table's map would fault in and zero every fresh page of the file first.
    const FloatPages kept(static_cast<std::size_t>(std::min(declared, chunk)) * 9);
    const float inf = std::numeric_limits<float>::infinity();
    float lo[3] = {inf, inf, inf};
    float hi[3] = {-inf, -inf, -inf};
    std::int64_t written = 0;
    std::int64_t unreadable = 0;
    // Blocks of records are kept side by side, each into its own stretch of the buffer, and
    // written at their place once the counts before them are known. The bounds fold the corners
    // in table order, as detail::bounds_from_array does: per block, then block after block.
    struct Block {
        std::int64_t kept = 0;
        std::int64_t unreadable = 0;
        float lo[3];
        float hi[3];
    };
    std::vector<Block> blocks;
    for (std::int64_t start = 0; start < declared; start += chunk) {
        check_cancel(cancel_event);
        const std::int64_t end = std::min(declared, start + chunk);
        // Rounded up, so a short last block is counted: 350000 rows make 22 blocks of up to 16384.
        blocks.assign(static_cast<std::size_t>((end - start + PLACE_BLOCK - 1) / PLACE_BLOCK), Block{});
        parallel::for_each_index(blocks.size(), [&](std::size_t b) {
            Block& block = blocks[b];
            std::fill(std::begin(block.lo), std::end(block.lo), inf);
            std::fill(std::begin(block.hi), std::end(block.hi), -inf);
            const std::int64_t first = start + static_cast<std::int64_t>(b) * PLACE_BLOCK;
            const std::int64_t last = std::min(end, first + PLACE_BLOCK);
            // Each block writes from the row where it would start if nothing were dropped. The
            // stretches therefore never overlap, and the threads need no lock.
            float* const stretch = kept.data() + 9 * (first - start);
            const char* rec = source.data() + 84 + 50 * first;
            for (std::int64_t i = first; i < last; ++i, rec += 50) {
                // The record is loaded straight into the block's next free row. When it is
                // rejected the kept count does not move, and the next record overwrites it.
                float* v = stretch + 9 * block.kept;
                // Skips the 12 bytes of the stored normal. Records of 50 bytes do not keep floats
                // aligned, so the values are copied instead of being read through a float pointer.
                std::memcpy(v, rec + 12, 9 * sizeof(float));
                bool finite = true;
                for (int k = 0; k < 9; ++k) finite = finite && std::isfinite(v[k]);
                if (!finite) {
                    ++block.unreadable;
                    continue;
                }
                // Triangles without area are left out silently; only those with non-finite corners
                // count as unreadable.
                if (degenerate(v)) continue;
                for (int c = 0; c < 3; ++c) {
                    for (int a = 0; a < 3; ++a) {
                        block.lo[a] = std::min(block.lo[a], v[3 * c + a]);
                        block.hi[a] = std::max(block.hi[a], v[3 * c + a]);
                    }
                }
                ++block.kept;
            }
        });
        // A running sum turns the kept counts into row numbers. With 10 rows already written and
        // blocks that kept 3, 0 and 2, they start at rows 10, 13 and 13, and the next chunk
        // continues at 15. The gaps between stretches close up while the file's order stays.
        std::vector<std::int64_t> row_of(blocks.size());
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            row_of[b] = written;
            written += blocks[b].kept;
            unreadable += blocks[b].unreadable;
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], blocks[b].lo[a]);
                hi[a] = std::max(hi[a], blocks[b].hi[a]);
            }
        }
        parallel::for_each_index(blocks.size(), [&](std::size_t b) {
            table.write_rows(row_of[b], kept.data() + 9 * static_cast<std::int64_t>(b) * PLACE_BLOCK, blocks[b].kept);
        });
        source.drop(static_cast<std::size_t>(84 + 50 * start), static_cast<std::size_t>(84 + 50 * end));
        report(progress, 5 + static_cast<std::int64_t>(70.0 * static_cast<double>(end) / std::max<std::int64_t>(1, declared)),
               progress_label("Компактирование STL: ", end, declared, " граней"));
    }
    table.flush();
    if (dropped_faces != nullptr) *dropped_faces = unreadable;
    // Without a kept row the bounds are still infinite, so the caller's value is left alone.
    if (bounds != nullptr && written > 0) {
        *bounds = {static_cast<double>(lo[0]), static_cast<double>(lo[1]), static_cast<double>(lo[2]),
                   static_cast<double>(hi[0]), static_cast<double>(hi[1]), static_cast<double>(hi[2])};
    }
    return written;
}

std::int64_t build_ascii_stl(const fs::path& path, const fs::path& target, const MemoryBudget& budget,
                             const ProgressCallback& progress, const cancel::CancelFlag* cancel_event,
                             std::int64_t* dropped_faces) {
    // The table needs its row count when it is created, but an ASCII file reveals it only at the
    // end. The corners therefore go to a plain float stream first, which is copied into the table
    // afterwards; this avoids parsing the text twice.
    fs::path raw_path = target;
    raw_path.replace_extension(".raw.tmp");
    const std::int64_t chunk = budget.triangle_chunk();
    const std::size_t threshold = static_cast<std::size_t>(std::max<std::int64_t>(27000, chunk * 9));
    std::vector<float> buffer;
    buffer.reserve(threshold + 9);
    std::int64_t count = 0;
    std::int64_t unreadable = 0;
    {
        const int raw = ::open(raw_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (raw < 0) errors::raise_os_error(errno, raw_path.string());
        // Closes the stream however the block is left, exceptions included. The block ends before
        // the stream is mapped for reading.
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{raw};
        auto flush_buffer = [&] {
            const char* data = reinterpret_cast<const char*>(buffer.data());
            std::size_t left = buffer.size() * sizeof(float);
            while (left > 0) {
                // write may accept fewer bytes than offered, or be interrupted by a signal before
                // it wrote any, so the loop goes on from where it stopped.
                const ssize_t put = ::write(raw, data, left);
                if (put < 0) {
                    if (errno == EINTR) continue;
                    errors::raise_os_error(errno, raw_path.string());
                }
                data += put;
                left -= static_cast<std::size_t>(put);
            }
            buffer.clear();
        };
        LineReader reader(path);
        std::string_view line;
        std::vector<std::string_view> tokens;
        double pending[9];
        int corners = 0;
        // A vertex line that does not read as three finite numbers still takes its place in the
        // group and the group's facet is dropped: skipping the line alone would give every later
        // triangle its corners from the wrong lines.
        bool group_broken = false;
        std::int64_t number = 0;
        while (reader.next(line)) {
            ++number;
            if (number % 20000 == 0) check_cancel(cancel_event);
            const std::size_t n = split_tokens(line, tokens, 5);
            // Only vertex lines are looked at, in any letter case. Facet and loop keywords are
            // ignored, and three vertex lines in a row make one triangle.
            if (n == 0 || pynum::lower_ascii(tokens[0]) != "vertex") continue;
            // Exactly the keyword and three numbers. The token count is complete even though at
            // most five are stored, so a line with extra values is noticed.
            bool ok = n == 4;
            for (int k = 0; k < 3 && ok; ++k) {
                // The table holds 32-bit floats: a number beyond their range cannot be stored.
                const auto parsed = pynum::try_parse_float(tokens[1 + k]);
                ok = parsed.has_value() && std::isfinite(static_cast<float>(*parsed));
                // Nine values per triangle: the Z of the second corner goes to index 3 * 1 + 2 =
                // 5.
                if (ok) pending[3 * corners + k] = *parsed;
            }
            if (!ok) group_broken = true;
            if (++corners == 3) {
                if (group_broken) {
                    ++unreadable;
                } else if (!degenerate(pending)) {
                    // Values are added nine at a time, so each flush ends on a whole triangle and
                    // the stream stays a plain run of 36-byte rows.
                    for (double x : pending) buffer.push_back(static_cast<float>(x));
                    ++count;
                }
                corners = 0;
                group_broken = false;
            }
            if (buffer.size() >= threshold) flush_buffer();
        }
        // A group cut off by the end of the file counts as unreadable only if one of its vertex
        // lines was broken.
        if (corners > 0 && group_broken) ++unreadable;
        flush_buffer();
    }
    if (dropped_faces != nullptr) *dropped_faces = unreadable;
    if (count == 0) {
        remove_quietly(raw_path);
        return 0;
    }
    {
        RawMap raw(raw_path);
        // A triangle takes 36 bytes. A stream shorter than the count is reported as an I/O error
        // here, before the copy would touch mapped pages that have no file behind them.
        if (raw.size() < static_cast<std::size_t>(count) * 36) errors::raise_os_error(EIO, raw_path.string());
        TableView table = TableView::create(target, {count, 3, 3});
        for (std::int64_t start = 0; start < count; start += chunk) {
            check_cancel(cancel_event);
            const std::int64_t end = std::min(count, start + chunk);
            std::memcpy(table.row(start), raw.data() + 36 * start, static_cast<std::size_t>(end - start) * 36);
            raw.drop(static_cast<std::size_t>(36 * start), static_cast<std::size_t>(36 * end));
            table.drop_rows(start, end);
            report(progress, 20 + static_cast<std::int64_t>(55.0 * static_cast<double>(end) / std::max<std::int64_t>(1, count)),
                   progress_label("Компактирование ASCII STL: ", end, count, " граней"));
        }
        table.flush();
    }
    remove_quietly(raw_path);
    return count;
}

std::pair<std::int64_t, std::int64_t> obj_counts(const fs::path& path, const cancel::CancelFlag* cancel_event) {
    // The same token test as the vertex and face passes, so lines separated by tabs are counted too.
    std::int64_t vertices = 0;
    std::int64_t capacity = 0;
    LineReader reader(path);
    std::string_view line;
    std::vector<std::string_view> tokens;
    std::int64_t number = 0;
    while (reader.next(line)) {
        ++number;
        if (number % 50000 == 0) check_cancel(cancel_event);
        const std::size_t n = split_tokens(line, tokens, 1);
        if (n == 0) continue;
        if (tokens[0] == "v") {
            ++vertices;  // every vertex line keeps its number, readable or not
        } else if (tokens[0] == "f" && n >= 4) {
            // A face with c corners gives c - 2 triangles and has c + 1 tokens, hence n - 3: "f 1
            // 2 3 4" has 5 tokens and gives 2. The sum is an upper bound, as the face pass may
            // drop some of them.
            capacity += static_cast<std::int64_t>(n) - 3;
        }
    }
    return {vertices, capacity};
}

std::int64_t build_obj(const fs::path& path, const fs::path& target, const MemoryBudget& /*budget*/,
                       const ProgressCallback& progress, const cancel::CancelFlag* cancel_event,
                       std::int64_t* dropped_faces) {
    report(progress, 5, "Подсчёт вершин и граней OBJ");
    const auto [vertex_count, capacity] = obj_counts(path, cancel_event);
    if (vertex_count <= 0 || capacity <= 0) return 0;
    const fs::path vertex_path = target.parent_path() / "vertices.tmp.npy";
    std::int64_t vi = 0;
    // Vertices go to a table on disk rather than into memory. It lies in the same build folder as
    // the target, so it disappears with that folder if the build fails.
    TableView vertices = TableView::create(vertex_path, {vertex_count, 3});
    std::vector<std::string_view> tokens;
    {
        LineReader reader(path);
        std::string_view line;
        std::int64_t number = 0;
        std::int64_t dropped = 0;
        while (reader.next(line)) {
            ++number;
            if (number % 50000 == 0) {
                check_cancel(cancel_event);
                // Rows already filled are released from memory from time to time; face lines later
                // read them back from the file in whatever order they name them.
                const std::int64_t stored = std::min(vi, vertex_count);
                vertices.drop_rows(dropped, stored);
                dropped = stored;
            }
            const std::size_t n = split_tokens(line, tokens, 4);
            if (n == 0 || tokens[0] != "v") continue;
            // A vertex that cannot be read keeps its number as a row of NaN, so later numbers
            // stay right and faces using it are dropped.
            const float nan = std::numeric_limits<float>::quiet_NaN();
            float v[3] = {nan, nan, nan};
            bool ok = n >= 4;
            for (int k = 0; k < 3 && ok; ++k) {
                const auto parsed = pynum::try_parse_float(tokens[1 + k]);
                ok = parsed.has_value() && std::isfinite(*parsed);
                if (ok) v[k] = static_cast<float>(*parsed);
            }
            if (!ok) v[0] = v[1] = v[2] = nan;
            // The count comes from an earlier reading of the file, so a row is written only while
            // it fits, in case the file has grown in between.
            if (vi < vertex_count) std::memcpy(vertices.row(vi), v, sizeof v);
            ++vi;
        }
    }
    vertices.flush();
    report(progress, 35, "OBJ: загружено " + grouped(std::min(vi, vertex_count)) + " вершин");

    TableView table = TableView::create(target, {capacity, 3, 3});
    std::int64_t written = 0;
    std::int64_t unreadable = 0;
    std::int64_t seen_vertices = 0;
    {
        LineReader reader(path);
        std::string_view line;
        std::int64_t number = 0;
        std::vector<std::int64_t> indices;
        std::int64_t dropped = 0;
        while (reader.next(line)) {
            ++number;
            if (number % 25000 == 0) {
                check_cancel(cancel_event);
                // Finished rows leave this process's memory; the file keeps them.
                table.drop_rows(dropped, written);
                dropped = written;
                report(progress,
                       35 + std::min<std::int64_t>(40, static_cast<std::int64_t>(40.0 * static_cast<double>(written) /
                                                                                 std::max<std::int64_t>(1, capacity))),
                       "OBJ: " + grouped(written) + " / " + grouped(capacity) + " треугольников");
            }
            // No limit on stored tokens here, because a face may have any number of corners and
            // each one is needed.
            const std::size_t n = split_tokens(line, tokens, std::numeric_limits<std::size_t>::max());
            if (n == 0) continue;
            if (tokens[0] == "v") {
                // Counts the vertex lines met so far. Negative indices are relative to this
                // number, and a face may only name vertices that stand above it.
                ++seen_vertices;
                continue;
            }
            if (tokens[0] != "f" || n < 4 || written >= capacity) continue;
            indices.clear();
            for (std::size_t k = 1; k < n; ++k) {
                // Only the part before the first slash names the position: "7/2/3" becomes "7".
                // Texture and normal indices are ignored.
                std::string_view part = tokens[k].substr(0, tokens[k].find('/'));
                if (part.empty()) continue;
                const auto value = pynum::try_parse_int(part);
                // A corner naming no vertex before its line is refused as the whole-mesh reader
                // refuses it; a number too large for 64 bits names none either.
                if (!value && !is_integer_text(part)) continue;
                // OBJ counts from 1. Index 3 becomes 2; with 10 vertices seen, -1 becomes 9. Index
                // 0 becomes 10, which the next test refuses, and a number beyond 64 bits is set to
                // -1 so that it is refused as well.
                const std::int64_t index = !value ? -1 : *value > 0 ? *value - 1 : seen_vertices + *value;
                if (index < 0 || index >= seen_vertices) {
                    throw errors::RuntimeError(mesh_slicer::obj_bad_reference_refusal(
                        path.filename().string(), mesh_slicer::obj_bad_reference(number, part, seen_vertices)));
                }
                indices.push_back(index);
            }
            if (indices.size() < 3) continue;
            // The polygon is split into a fan from its first corner: a face of corners 1 2 3 4
            // gives the triangles 1 2 3 and 1 3 4.
            for (std::size_t k = 1; k + 1 < indices.size() && written < capacity; ++k) {
                const std::int64_t tri[3] = {indices[0], indices[k], indices[k + 1]};
                bool ok = true;
                for (std::int64_t t : tri) ok = ok && t >= 0 && t < vertex_count;
                // A triangle that names the same vertex twice has no area and is skipped without
                // being counted. The range test also covers vertices beyond the table when the
                // file has grown since it was counted.
                if (!ok || tri[0] == tri[1] || tri[1] == tri[2] || tri[2] == tri[0]) continue;
                float v[9];
                for (int c = 0; c < 3; ++c) std::memcpy(v + 3 * c, vertices.row(tri[c]), 3 * sizeof(float));
                bool finite = true;
                for (float x : v) finite = finite && std::isfinite(x);
                // A non-finite value here means that a corner refers to a vertex stored as NaN.
                // Such triangles are the ones reported as dropped.
                if (!finite) {
                    ++unreadable;
                    continue;
                }
                std::memcpy(table.row(written), v, sizeof v);
                ++written;
            }
        }
    }
    if (dropped_faces != nullptr) *dropped_faces = unreadable;
    table.flush();
    table.release();
    vertices.release();
    remove_quietly(vertex_path);
    return written;
}

std::vector<float> rotate_scaled(std::span<const float> points, const Bounds& source_bounds,
                                 const mesh_spec::MeshSpec& spec) {
    std::vector<float> out(points.begin(), points.end());
    // Works on a copy, in place. Heights stay relative to the pivot, because the shift that
    // prepare_transformed_mesh adds is not applied here. The division leaves an incomplete last
    // point as it is.
    Placement(source_bounds, spec).apply(out.data(), out.data(), out.size() / 3);
    return out;
}

}  // namespace detail

// ---- cache ----

namespace {

// The cache root may be a folder the operator also uses: only a folder named like a key and
// holding our own metadata is an entry. Anything else there is never measured or removed.
bool is_cache_entry(const fs::path& folder) {
    const std::string name = folder.filename().string();
    // The name must have the form that cache_key produces: 32 lower-case hex characters.
    if (name.size() != 32 || !std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        })) {
        return false;
    }
    const fs::path metadata = folder / "metadata.json";
    struct stat st {};
    // lstat does not follow links, so a link in the metadata's place disqualifies the folder. The
    // size limit keeps a large unrelated file from being loaded just to look at it.
    if (::lstat(metadata.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 65536) return false;
    try {
        const json_io::Json meta = json_io::load_file(metadata);
        if (!meta.is_object()) return false;
        const auto format = meta.find("format");
        const auto version = meta.find("format_version");
        // The version has to be an integer but not the current one, so entries of other format
        // versions can be pruned too.
        return format != meta.end() && format->is_string() && format->get<std::string>() == FORMAT_TAG &&
               version != meta.end() && version->is_number_integer();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

void prune_compact_cache(const fs::path& cache_root, const std::optional<std::string>& keep, std::int64_t max_entries,
                         std::int64_t max_bytes) {
    std::error_code ec;
    if (!fs::exists(cache_root, ec)) return;
    struct Entry {
        // Despite its name this holds a modification time in seconds: the smaller the value, the
        // older the entry.
        double age;
        std::int64_t size;
        fs::path folder;
    };
    std::vector<Entry> entries;
    std::int64_t total = 0;
    fs::directory_iterator it(cache_root, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& item = *it;
        std::error_code item_ec;
        // Links are never entries: deleting through one would reach outside the cache.
        if (!item.is_directory(item_ec) || item.is_symlink(item_ec)) continue;
        // The kept entry is left out of the counting as well, so both limits apply to the other
        // entries alone.
        if (keep && item.path().filename().string() == *keep) continue;
        if (!is_cache_entry(item.path())) continue;
        try {
            std::int64_t size = 0;
            std::optional<double> newest;
            for (fs::recursive_directory_iterator walk(item.path()), stop; walk != stop; ++walk) {
                if (!walk->is_regular_file()) continue;
                struct stat st {};
                if (::stat(walk->path().c_str(), &st) != 0) errors::raise_os_error(errno, walk->path().string());
                size += static_cast<std::int64_t>(st.st_size);
                const double mtime = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
                // An entry is as recent as its newest file, not as its folder, whose own time
                // changes only when names in it are added or removed.
                if (!newest || mtime > *newest) newest = mtime;
            }
            if (!newest) {
                struct stat st {};
                if (::stat(item.path().c_str(), &st) != 0) errors::raise_os_error(errno, item.path().string());
                newest = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
            }
            total += size;
            entries.push_back({*newest, size, item.path()});
        } catch (const std::exception&) {
            // A folder that cannot be measured is neither counted nor removed.
        }
    }
    // Oldest first; size and path break ties so that the order does not depend on how the folder
    // was listed.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.age, a.size, a.folder) < std::tie(b.age, b.size, b.folder);
    });
    std::size_t next = 0;
    std::int64_t remaining = static_cast<std::int64_t>(entries.size());
    // Entries go from the old end until both limits hold. With five entries, a limit of three and
    // sizes within bounds, the two oldest are taken.
    while (remaining > 0 && (remaining > max_entries || total > max_bytes)) {
        const Entry& oldest = entries[next++];
        // An entry another process is building or checking right now is not taken from under it.
        if (auto lock = folder_lock::FolderLock::try_acquire(oldest.folder)) {
            std::error_code rm;
            fs::remove_all(oldest.folder, rm);
        }
        // The totals drop even when the entry was locked or could not be removed. Each entry is
        // thus tried once, and a busy old entry does not cost a newer one its place.
        total -= oldest.size;
        --remaining;
    }
}

std::int64_t estimate_face_count(const fs::path& path) {
    const std::string suffix = lower_extension(path);
    // Other formats are not estimated, and 0 stands for "unknown" as much as for "none".
    if (suffix != ".stl" && suffix != ".obj") return 0;
    // A device or FIFO behind the name would be read for ever.
    input_file::require_regular_file(path);
    if (suffix == ".stl") {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) errors::raise_os_error(errno, path.string());
        unsigned char head[84];
        const ssize_t got = ::pread(fd, head, 84, 0);
        struct stat st {};
        const int stat_rc = ::fstat(fd, &st);
        const int err = errno;
        ::close(fd);
        if (got < 0 || stat_rc != 0) errors::raise_os_error(err, path.string());
        if (got == 84) {
            const std::int64_t count = static_cast<std::int64_t>(head[80]) | (static_cast<std::int64_t>(head[81]) << 8) |
                                       (static_cast<std::int64_t>(head[82]) << 16) |
                                       (static_cast<std::int64_t>(head[83]) << 24);
            // The same test as in build_binary_stl, so a file read as binary there is counted from
            // its header here without going through the records.
            if (count > 0 && 84 + 50 * count <= static_cast<std::int64_t>(st.st_size)) return count;
        }
        std::int64_t vertices = 0;
        LineReader reader(path);
        std::string_view line;
        while (reader.next(line)) {
            const std::string_view text = pynum::lstrip(line);
            if (text.size() >= 7 && pynum::lower_ascii(text.substr(0, 7)) == "vertex ") ++vertices;
        }
        // Three vertex lines make one facet. Broken or flat facets are included, so the build may
        // end up with fewer.
        return vertices / 3;
    }
    std::int64_t faces = 0;
    LineReader reader(path);
    std::string_view line;
    std::vector<std::string_view> tokens;
    while (reader.next(line)) {
        const std::string_view text = pynum::lstrip(line);
        if (!starts_with(text, "f ")) continue;
        // The token count minus the "f" is the number of corners, and a polygon of n corners gives
        // n - 2 triangles.
        const std::int64_t n = static_cast<std::int64_t>(split_tokens(text, tokens, 1)) - 1;
        if (n >= 3) faces += n - 2;
    }
    return faces;
}

fs::path default_cache_root() { return temp_dir::user_temp_root("murvane") / "ostrevin_mesh_slice_cache"; }

fs::path temp_root_for(const fs::path& cache_root) {
    fs::path root = cache_root;
    // A path that ends in a slash has no file name, and its parent is the folder itself.
    // "/a/cache/" is first reduced to "/a/cache", so both spellings lead to "/a/mesh_slice_temp".
    if (!root.has_filename()) root = root.parent_path();
    return root.parent_path() / "mesh_slice_temp";
}

namespace {

// Folders of builds in progress inside an entry folder.
constexpr const char* BUILD_PREFIX = ".build-";

// The entry for the unchanged file when its metadata and its whole table are there.
std::optional<CompactTriangleSource> cached_source(const fs::path& path, const fs::path& cache_dir) {
    const fs::path triangles_path = cache_dir / "triangles.npy";
    const fs::path metadata_path = cache_dir / "metadata.json";
    std::error_code ec;
    // Metadata is written last in a build, so without it the entry is unfinished or absent and the
    // table is not even looked at.
    if (!fs::exists(metadata_path, ec)) return std::nullopt;
    try {
        const json_io::Json meta = json_io::load_file(metadata_path);
        if (!detail::metadata_valid(meta, path, triangles_path)) return std::nullopt;
        // A table cut short (a full disk, a copy stopped half way) is a miss: rebuilt here
        // rather than failing every later slice of the model.
        {
            const TableView table = TableView::open(triangles_path);
            const auto& shape = table.shape();
            // A table longer than the face count is fine, as builders may reserve more rows than
            // they fill; a shorter one is not.
            if (shape.size() != 3 || shape[1] != 3 || shape[2] != 3 ||
                shape[0] < json_io::integer_or_zero(meta, "face_count")) {
                throw errors::ValueError("triangle table does not match its metadata");
            }
        }
        Bounds bounds{};
        const json_io::Json& b = meta.at("bounds");
        if (!b.is_array() || b.size() != 6) throw errors::ValueError("bounds");
        for (std::size_t i = 0; i < 6; ++i) bounds[i] = b.at(i).get<double>();
        // The true marks a cache hit; a fresh build passes false in the same place. The remaining
        // values come from the metadata, so no triangle has to be read.
        return CompactTriangleSource{path, cache_dir, triangles_path,
                                     json_io::integer_or_zero(meta, "face_count"), bounds,
                                     json_io::integer_or_zero(meta, "source_size"),
                                     json_io::integer_or_zero(meta, "source_mtime_ns"), true,
                                     json_io::integer_or_zero(meta, "dropped_faces")};
    } catch (const std::exception&) {
        // An unreadable or stale entry is rebuilt.
        return std::nullopt;
    }
}

// Build folders of processes that died half way; called under the entry's lock, when no other
// build can be running there.
void remove_abandoned_builds(const fs::path& cache_dir) {
    std::error_code ec;
    for (fs::directory_iterator it(cache_dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Only names with the build prefix are touched, so the finished table and its metadata
        // stay.
        if (it->path().filename().string().starts_with(BUILD_PREFIX)) {
            std::error_code rm;
            fs::remove_all(it->path(), rm);
        }
    }
}

}  // namespace

CompactTriangleSource build_compact_source(const fs::path& path_in, const fs::path& cache_root, double memory_limit_mb,
                                           const ProgressCallback& progress_callback,
                                           const cancel::CancelFlag* cancel_event) {
    std::error_code ec;
    const fs::path path = platform_paths::resolve(path_in);
    if (!fs::exists(path, ec)) throw errors::FileNotFoundError(path.string());
    input_file::require_regular_file(path);
    temp_dir::create_private_dirs(cache_root);
    const std::string key = detail::cache_key(path);
    // Pruning runs before the lookup and is told the key, so the entry about to be used cannot be
    // the one removed.
    prune_compact_cache(cache_root, key);
    const fs::path cache_dir = cache_root / key;
    const fs::path triangles_path = cache_dir / "triangles.npy";
    const fs::path metadata_path = cache_dir / "metadata.json";

    // The first look takes no lock, so using a finished entry does not wait for another process.
    if (auto hit = cached_source(path, cache_dir)) return *hit;

    // One builder per entry at a time; the others wait and then find the entry it built.
    folder_lock::FolderLock lock =
        folder_lock::FolderLock::acquire(cache_dir, [cancel_event] { check_cancel(cancel_event); });
    // Looked up again under the lock, because another process may have finished the same entry
    // while this one waited. Without it the model would be built twice.
    if (auto hit = cached_source(path, cache_dir)) return *hit;
    // Without a held lock another build may be running in the folder, and its files must not be
    // taken for leftovers.
    if (lock.held()) remove_abandoned_builds(cache_dir);

    // Everything this build writes lies in a folder of its own until the finished table is
    // moved into the entry, so no other process ever maps a file this one still writes.
    temp_dir::TempDir work;
    const MemoryBudget budget(memory_limit_mb);
    const auto started = std::chrono::steady_clock::now();
    const std::string name = path.filename().string();
    report(progress_callback, 2, "Подготовка точной сетки: " + name);

    try {
        // The work folder lies inside the entry, which keeps the later rename within one file
        // system, where it replaces the name in a single step and copies nothing.
        work = temp_dir::TempDir::create(cache_dir, BUILD_PREFIX);
        const fs::path temp_target = work.path() / "triangles.npy";
        const std::string suffix = lower_extension(path);
        std::int64_t count = 0;
        std::int64_t dropped = 0;
        std::optional<Bounds> read_bounds;
        if (suffix == ".stl") {
            Bounds binary_bounds{};
            count = detail::build_binary_stl(path, temp_target, budget, progress_callback, cancel_event, &dropped,
                                             &binary_bounds);
            if (count > 0) read_bounds = binary_bounds;
            // Zero from the binary reader means the file may be ASCII. The partial table and the
            // dropped count are cleared so that nothing of the first attempt reaches the second.
            if (count <= 0) {
                remove_quietly(temp_target);
                dropped = 0;
                count = detail::build_ascii_stl(path, temp_target, budget, progress_callback, cancel_event, &dropped);
            }
        } else if (suffix == ".obj") {
            count = detail::build_obj(path, temp_target, budget, progress_callback, cancel_event, &dropped);
        } else {
            throw errors::ValueError("Неподдерживаемый формат сетки: " + path.extension().string());
        }
        check_cancel(cancel_event);
        if (count <= 0 || !fs::exists(temp_target, ec)) {
            if (suffix == ".stl") {
                // A truncated STL gets its own message when one can be given; otherwise the
                // general one below applies.
                if (auto cut = mesh_preview_cache::cut_stl_message(path)) throw errors::RuntimeError(*cut);
            }
            throw errors::RuntimeError("Файл " + name + " не содержит читаемых треугольников");
        }
        Bounds bounds{};
        // The binary reader gathers the bounds as it goes. The other readers do not, so their
        // finished table is read once more.
        if (read_bounds) {
            bounds = *read_bounds;
        } else {
            TableView table = TableView::open(temp_target);
            bounds = detail::bounds_from_array(table, count, budget.triangle_chunk());
        }
        // The old metadata goes first: a reader never pairs it with the new table.
        remove_quietly(metadata_path);
        // The table moves in first and the metadata follows. A process that stops between the two
        // leaves an entry without metadata, which cached_source treats as a miss.
        fs::rename(temp_target, triangles_path);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const json_io::Json meta = detail::write_metadata(cache_dir, path, count, bounds, seconds, dropped);
        work.close();
        report(progress_callback, 100, "Точная сетка подготовлена: " + detail::grouped(count) + " граней");
        Bounds out{};
        // The bounds are taken back from the metadata, so a fresh build returns the same six
        // values as a later cache hit.
        for (std::size_t i = 0; i < 6; ++i) out[i] = meta["bounds"][i].get<double>();
        return CompactTriangleSource{path, cache_dir, triangles_path, count, out,
                                     meta["source_size"].get<std::int64_t>(),
                                     meta["source_mtime_ns"].get<std::int64_t>(), false, dropped};
    } catch (...) {
        // No half-built table and no intermediate file stays behind; an entry folder left empty
        // goes too.
        work.close();
        // This has to follow the closing of the work folder, since the entry folder is not empty
        // while that one still exists.
        lock.remove_if_empty();
        throw;
    }
}

// ---- placed copies ----

TableView PreparedCompactMesh::triangles() const {
    // Each call opens a map of its own, limited to the valid rows; the caller owns it.
    TableView view = TableView::open(transformed_path);
    view.limit_rows(face_count);
    return view;
}

TableView PreparedCompactMesh::z_ranges() const {
    TableView view = TableView::open(z_ranges_path);
    view.limit_rows(face_count);
    return view;
}

void PreparedCompactMesh::close() noexcept {
    // The held maps are let go before the folder with their files is removed. Calling this twice
    // does no harm to the maps, as a reset of an empty pointer does nothing.
    cut_triangles.reset();
    cut_ranges.reset();
    temp_dir.close();
}

namespace {

// Height margin of the band lists: wider than the cut's tolerance and float rounding at z.
inline double band_margin(double z) { return 1e-5 + 1e-6 * std::fabs(z); }

inline std::int64_t band_of(double z, double z0, double width, std::int64_t bands) {
    const double b = std::floor((z - z0) / width);
    // Written as a negation so that NaN also ends up in band 0 instead of being converted to an
    // integer. With z0 0, width 0.5 and 10 bands, z 1.2 is in band 2 and z 7 is held at band 9.
    if (!(b >= 0.0)) return 0;
    return std::min<std::int64_t>(bands - 1, static_cast<std::int64_t>(b));
}

// The band lists of the placed copy, from its range table read chunk by chunk into `heights`
// (which already holds every range of a model of one chunk). Bands are about
// two faces high (at most 4096 of them); no lists when they would take more than an eighth of
// the budget or the faces cannot be numbered in 32 bits.
void build_height_bins(PreparedCompactMesh& prepared, const TableView& ranges, float zmin, float zmax,
                       double mean_face_height, const MemoryBudget& budget, std::int64_t chunk,
                       float* heights) {
    const std::int64_t count = static_cast<std::int64_t>(prepared.block_z_ranges.empty() ? 0 : ranges.rows());
    const double z0 = zmin;
    const double span = static_cast<double>(zmax) - z0;
    // Leaving early keeps the bin fields empty, and segments_at_plane then falls back on the block
    // ranges.
    if (count <= 0 || count >= (std::int64_t{1} << 32) || !std::isfinite(span)) return;
    // A model 100 high with faces 0.5 high on average gets bands 1.0 high, so 100 of them. For a
    // completely flat model the lower limit of 0.001 avoids a division by zero, and one band is
    // made.
    const double width = std::max({span / 4096.0, 2.0 * mean_face_height, 1e-3});
    const std::int64_t bands = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(span / width)));
    std::vector<std::int64_t> start(static_cast<std::size_t>(bands + 1), 0);
    // Blocks of faces are counted per band side by side, and each block then lists its faces from
    // its own offset in every band, so each band lists its faces in ascending order as one walk
    // over them would. A model of one chunk still has every range in the buffer; a larger one is
    // read again chunk by chunk for each of the two passes, every block reading its own rows.
    constexpr std::int64_t BLOCK = 16384;
    struct Block {
        std::int64_t first;  // face
        std::int64_t last;
    };
    std::vector<Block> blocks;
    // Chunk c owns the blocks from chunk_blocks[c] up to, but not including, chunk_blocks[c + 1].
    std::vector<std::size_t> chunk_blocks{0};  // each chunk's first block
    for (std::int64_t s = 0; s < count; s += chunk) {
        const std::int64_t e = std::min(count, s + chunk);
        for (std::int64_t first = s; first < e; first += BLOCK) blocks.push_back({first, std::min(e, first + BLOCK)});
        chunk_blocks.push_back(blocks.size());
    }
    const bool in_buffer = count <= chunk;
    const std::size_t band_count = static_cast<std::size_t>(bands);
    // One row per block and one column per band. As every block has its own row, the threads count
    // without sharing a cell.
    std::vector<std::int64_t> slots(blocks.size() * band_count, 0);  // counts, then each block's next slot
    auto each_block = [&](auto&& visit) {
        for (std::size_t c = 0; c + 1 < chunk_blocks.size(); ++c) {
            const std::int64_t s = blocks[chunk_blocks[c]].first;
            parallel::for_each_index(chunk_blocks[c + 1] - chunk_blocks[c], [&](std::size_t k) {
                const std::size_t block = chunk_blocks[c] + k;
                const Block& rows = blocks[block];
                // Offset from the start of the chunk, not of the table, because the buffer holds
                // one chunk at a time.
                float* own = heights + 2 * (rows.first - s);
                if (!in_buffer) ranges.read_rows(rows.first, rows.last, own);
                for (std::int64_t i = rows.first; i < rows.last; ++i, own += 2) {
                    const double lo = own[0];
                    const double hi = own[1];
                    // The range is widened by the margin at both ends, so a face that ends right
                    // at a band border is listed on both sides of it. A plane that rounding puts
                    // in the neighbouring band still finds the face.
                    visit(block, i, band_of(lo - band_margin(lo), z0, width, bands),
                          band_of(hi + band_margin(hi), z0, width, bands));
                }
            });
        }
    };
    each_block([&](std::size_t block, std::int64_t, std::int64_t b0, std::int64_t b1) {
        std::int64_t* own = slots.data() + block * band_count;
        for (std::int64_t b = b0; b <= b1; ++b) ++own[b];
    });
    // Turns counts into positions, band by band and block by block. If two blocks have 2 and 3
    // faces in band 0, their first slots become 0 and 2, and band 1 starts at 5.
    for (std::size_t b = 0; b < band_count; ++b) {
        start[b + 1] = start[b];
        for (std::size_t block = 0; block < blocks.size(); ++block) {
            const std::int64_t n = slots[block * band_count + b];
            slots[block * band_count + b] = start[b + 1];
            start[b + 1] += n;
        }
    }
    const std::int64_t entries = start[band_count];
    // Tall faces are listed in many bands, so the lists can grow far beyond the number of faces.
    // Past an eighth of the budget they are given up before the memory is taken.
    if (entries * static_cast<std::int64_t>(sizeof(std::uint32_t)) > budget.limit_bytes() / 8) return;
    std::vector<std::uint32_t> faces(static_cast<std::size_t>(entries));
    // The second walk must see the same ranges as the first, as each block has exactly as many
    // slots as it counted. The slots are disjoint, so the threads need no lock.
    each_block([&](std::size_t block, std::int64_t i, std::int64_t b0, std::int64_t b1) {
        std::int64_t* own = slots.data() + block * band_count;
        for (std::int64_t b = b0; b <= b1; ++b) faces[static_cast<std::size_t>(own[b]++)] = static_cast<std::uint32_t>(i);
    });
    // The fields are set together at the very end, so a mesh has either complete lists or none.
    prepared.bin_z0 = z0;
    prepared.bin_width = width;
    prepared.bin_start = std::move(start);
    prepared.bin_faces = std::move(faces);
}

}  // namespace

PreparedCompactMesh prepare_transformed_mesh(const CompactTriangleSource& source, const mesh_spec::MeshSpec& spec,
                                             const fs::path& temp_root, double memory_limit_mb,
                                             const ProgressCallback& progress_callback,
                                             const cancel::CancelFlag* cancel_event) {
    const MemoryBudget budget(memory_limit_mb);
    // The folder belongs to this local until the end, so an exception or a cancel on the way
    // removes the unfinished copy.
    temp_dir::TempDir folder = temp_dir::TempDir::create(temp_root, "slice_mesh_");
    const fs::path transformed_path = folder.path() / "triangles.npy";
    const fs::path z_ranges_path = folder.path() / "z_ranges.npy";
    TableView src = source.open();
    const std::int64_t count = source.face_count;
    const std::int64_t chunk = budget.triangle_chunk();
    const Placement place(source.bounds, spec);
    const float inf = std::numeric_limits<float>::infinity();

    // Rows move through chunk buffers with plain reads and writes; the passes place them on
    // several threads in blocks.
    const FloatPages row_buffer(static_cast<std::size_t>(std::min(count, chunk)) * 9);
    float* const rows = row_buffer.data();
    const FloatPages height_buffer(static_cast<std::size_t>(std::min(count, chunk)) * 2);
    float* const heights = height_buffer.data();

    // Pass 1: the lowest placed z only.
    double lowest = std::numeric_limits<double>::infinity();
    std::vector<float> block_low;
    for (std::int64_t start = 0; start < count; start += chunk) {
        check_cancel(cancel_event);
        const std::int64_t end = std::min(count, start + chunk);
        const std::int64_t blocks = (end - start + PLACE_BLOCK - 1) / PLACE_BLOCK;
        block_low.assign(static_cast<std::size_t>(blocks), inf);
        // Each block reads its own rows: the copies out of the page cache run side by side.
        parallel::for_each_index(static_cast<std::size_t>(blocks), [&](std::size_t b) {
            const std::int64_t lo = static_cast<std::int64_t>(b) * PLACE_BLOCK;
            const std::int64_t hi = std::min(end - start, lo + PLACE_BLOCK);
            float* block = rows + 9 * lo;
            src.read_rows(start + lo, start + hi, block);
            place.apply(block, block, static_cast<std::size_t>(3 * (hi - lo)));
            float low = inf;
            // Z is the third of each point's three floats, hence 3 * k + 2, taken over the three
            // corners of every triangle in the block.
            for (std::int64_t k = 0; k < 3 * (hi - lo); ++k) low = std::min(low, block[3 * k + 2]);
            block_low[b] = low;
        });
        for (float v : block_low) lowest = std::min(lowest, static_cast<double>(v));
        report(progress_callback, 5 + (25 * end) / std::max<std::int64_t>(1, count),
               progress_label("Трансформация: ", end, count, " граней"));
    }
    // Moves the lowest point to move_z: with a lowest height of -4 and move_z 2 the shift is 6. It
    // depends on every row, so it is known only after the whole first pass, and this is why there
    // are two passes.
    const float shift = static_cast<float>(spec.move_z - lowest);
    // A model within one chunk still has its placed rows in the buffer from pass 1.
    const bool one_chunk = count <= chunk;

    // Pass 2: placed, shifted rows and their height ranges, written once.
    TableView out = TableView::create(transformed_path, {count, 3, 3});
    TableView ranges = TableView::create(z_ranges_path, {count, 2});
    PreparedCompactMesh prepared;
    // Rounded up, so a partly filled last block has a range too. Two floats are kept per block,
    // the low end and then the high end.
    const std::int64_t zblocks = (count + PreparedCompactMesh::ZINDEX_BLOCK - 1) / PreparedCompactMesh::ZINDEX_BLOCK;
    prepared.block_z_ranges.assign(static_cast<std::size_t>(2 * zblocks), 0.0f);
    std::array<float, 6> total{inf, inf, inf, -inf, -inf, -inf};
    std::vector<std::array<float, 6>> block_bounds;
    double face_height_sum = 0.0;
    for (std::int64_t start = 0; start < count; start += chunk) {
        check_cancel(cancel_event);
        const std::int64_t end = std::min(count, start + chunk);
        const std::int64_t blocks = (end - start + PLACE_BLOCK - 1) / PLACE_BLOCK;
        block_bounds.assign(static_cast<std::size_t>(blocks), {inf, inf, inf, -inf, -inf, -inf});
        // Blocks read, place and write their own rows, so the file copies run side by side too.
        parallel::for_each_index(static_cast<std::size_t>(blocks), [&](std::size_t b) {
            const std::int64_t lo = static_cast<std::int64_t>(b) * PLACE_BLOCK;
            const std::int64_t hi = std::min(end - start, lo + PLACE_BLOCK);
            std::array<float, 6>& bb = block_bounds[b];
            // With several chunks the buffer holds only the last one, so the rows are read and
            // placed again. The calculation is the same as in pass 1, so the shift still fits.
            if (!one_chunk) {
                src.read_rows(start + lo, start + hi, rows + 9 * lo);
                place.apply(rows + 9 * lo, rows + 9 * lo, static_cast<std::size_t>(3 * (hi - lo)));
            }
            for (std::int64_t i = lo; i < hi; ++i) {
                float* q = rows + 9 * i;
                // Heights sit at positions 2, 5 and 8 of a row of nine floats.
                q[2] += shift;
                q[5] += shift;
                q[8] += shift;
                float* r = heights + 2 * i;
                // The range is taken after the shift, so it agrees with the rows as written and
                // can be compared directly with a plane height.
                r[0] = std::min({q[2], q[5], q[8]});
                r[1] = std::max({q[2], q[5], q[8]});
                for (int c = 0; c < 3; ++c) {
                    for (int a = 0; a < 3; ++a) {
                        bb[a] = std::min(bb[a], q[3 * c + a]);
                        bb[3 + a] = std::max(bb[3 + a], q[3 * c + a]);
                    }
                }
            }
            out.write_rows(start + lo, rows + 9 * lo, hi - lo);
            ranges.write_rows(start + lo, heights + 2 * lo, hi - lo);
        });
        // Each thread filled bounds of its own; they are merged here, after the parallel part, so
        // total is touched by one thread only.
        for (const auto& bb : block_bounds) {
            for (int a = 0; a < 3; ++a) {
                total[a] = std::min(total[a], bb[a]);
                total[3 + a] = std::max(total[3 + a], bb[3 + a]);
            }
        }
        // Height index: the range of every block of rows, folded row by row.
        for (std::int64_t i = start; i < end; ++i) {
            const std::size_t zb = static_cast<std::size_t>(i / PreparedCompactMesh::ZINDEX_BLOCK);
            const float* r = heights + 2 * (i - start);
            face_height_sum += static_cast<double>(r[1]) - static_cast<double>(r[0]);
            // The first row of a block replaces the initial zeros. Taking the minimum with them
            // would stretch the range down to 0 for blocks that lie higher. An index block may
            // span two chunks, and the range then simply continues in the next round.
            if (i % PreparedCompactMesh::ZINDEX_BLOCK == 0) {
                prepared.block_z_ranges[2 * zb] = r[0];
                prepared.block_z_ranges[2 * zb + 1] = r[1];
            } else {
                prepared.block_z_ranges[2 * zb] = std::min(prepared.block_z_ranges[2 * zb], r[0]);
                prepared.block_z_ranges[2 * zb + 1] = std::max(prepared.block_z_ranges[2 * zb + 1], r[1]);
            }
        }
        report(progress_callback, 30 + (65 * end) / std::max<std::int64_t>(1, count),
               progress_label("Подготовка сечений: ", end, count, " граней"));
    }
    // A copy for this run only: handed to the page cache, not waited for on disk.
    out.flush(false);
    ranges.flush(false);
    src.release();
    out.release();
    // The lists are built before the range table is released, as a mesh of several chunks reads it
    // again. For a single chunk the ranges are still in the heights buffer.
    build_height_bins(prepared, ranges, total[2], total[5], face_height_sum / static_cast<double>(std::max<std::int64_t>(1, count)),
                      budget, chunk, heights);
    ranges.release();
    // Opened once and kept with the mesh, so that cutting many planes does not open the files
    // again for each.
    prepared.cut_triangles = std::make_shared<const TableView>(TableView::open(transformed_path));
    prepared.cut_ranges = std::make_shared<const TableView>(TableView::open(z_ranges_path));

    prepared.source = source;
    prepared.transformed_path = transformed_path;
    prepared.z_ranges_path = z_ranges_path;
    prepared.face_count = count;
    for (int i = 0; i < 6; ++i) prepared.bounds[i] = static_cast<double>(total[i]);
    // From here on the returned object owns the folder, and the files last until it is closed or
    // destroyed.
    prepared.temp_dir = std::move(folder);
    prepared.chunk_triangles = chunk;
    return prepared;
}

namespace {

// The cut of one face, appended to out when it yields a segment.
inline void cut_face(const float* t, float pz, float tol, std::vector<Segment2>& out) {
    float px[3], py[3];
    bool filled[3];
    for (int e = 0; e < 3; ++e) {
        const float* p1 = t + 3 * e;
        const float* p2 = t + 3 * ((e + 1) % 3);
        const float z1 = p1[2], z2 = p2[2];
        const float d1 = z1 - pz, d2 = z2 - pz;
        // An edge counts when its ends lie on different sides of the plane or touch it. Nearly
        // level edges are left out, because the division below would blow up; the face's other
        // edges supply the end points.
        filled[e] = ((d1 <= 0.0f && d2 >= 0.0f) || (d2 <= 0.0f && d1 >= 0.0f)) && std::fabs(z2 - z1) >= tol;
        if (filled[e]) {
            // The share of the way along the edge: from height 2 to 6 with the plane at 3 it is
            // 0.25, and X and Y are taken at the same share.
            const float u = (pz - z1) / (z2 - z1);
            px[e] = p1[0] + (p2[0] - p1[0]) * u;
            py[e] = p1[1] + (p2[1] - p1[1]) * u;
        }
    }
    // A plane through a corner fills all three edges, two of them with the same point. With corner
    // heights 0, 1 and 2 and the plane at 1, edges 0 and 1 both give the middle corner and edge 2
    // the point opposite. Choosing the pair farthest apart gives the real segment.
    static constexpr int PAIRS[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    float best = -2.0f;
    int pick = 0;
    for (int k = 0; k < 3; ++k) {
        const int a = PAIRS[k][0], b = PAIRS[k][1];
        float score = -1.0f;
        if (filled[a] && filled[b]) {
            const float dx = px[a] - px[b];
            const float dy = py[a] - py[b];
            score = dx * dx + dy * dy;
        }
        // A strict comparison keeps the earlier pair when two are equally long, so the result does
        // not vary.
        if (score > best) {
            best = score;
            pick = k;
        }
    }
    // The score is a squared length, so segments up to 0.01 long are dropped. The negated form
    // drops a NaN score too, and a face with fewer than two filled edges never gets above -1.
    if (!(best > 0.0001f)) return;
    const int a = PAIRS[pick][0], b = PAIRS[pick][1];
    out.push_back(Segment2{{static_cast<double>(px[a]), static_cast<double>(py[a])},
                           {static_cast<double>(px[b]), static_cast<double>(py[b])}});
}

}  // namespace

std::vector<Segment2> segments_at_plane(const PreparedCompactMesh& prepared, double plane_z,
                                        const cancel::CancelFlag* cancel_event) {
    std::vector<Segment2> result;
    const std::int64_t count = prepared.face_count;
    const std::int64_t chunk = std::max<std::int64_t>(1, prepared.chunk_triangles);
    // Compared in float like the stored heights, so plane and corners are rounded alike.
    const float pz = static_cast<float>(plane_z);
    const float tol = static_cast<float>(1e-06);
    if (count <= 0) {
        check_cancel(cancel_event);
        return result;
    }
    // The held maps when the copy has them, else fresh ones.
    std::optional<TableView> own_tris, own_ranges;
    const TableView* tris = prepared.cut_triangles.get();
    const TableView* ranges = prepared.cut_ranges.get();
    // Both maps are needed together; if either is missing, both are opened for this call and
    // closed on return.
    if (tris == nullptr || ranges == nullptr) {
        check_cancel(cancel_event);
        own_tris.emplace(prepared.triangles());
        own_ranges.emplace(prepared.z_ranges());
        tris = &*own_tris;
        ranges = &*own_ranges;
    }
    auto candidate = [&](std::int64_t i) {
        const float* r = ranges->row(i);
        // The range is widened by the tolerance so that a face just touching the plane is still
        // tried; cut_face decides for good.
        return r[0] - tol <= pz && r[1] + tol >= pz;
    };

    const std::int64_t bands = static_cast<std::int64_t>(prepared.bin_start.size()) - 1;
    // The lists are used only when they are complete: the last start must equal the number of
    // listed faces.
    if (bands >= 1 && prepared.bin_width > 0.0 &&
        prepared.bin_start.back() == static_cast<std::int64_t>(prepared.bin_faces.size())) {
        // Only the faces listed for the plane's band; a plane outside every band meets none.
        const double z = pz;
        const double top = prepared.bin_z0 + prepared.bin_width * static_cast<double>(bands);
        // The margin is the one used when the lists were built, so a plane on the very edge of the
        // model still finds its faces.
        const bool inside = z >= prepared.bin_z0 - band_margin(z) && z <= top + band_margin(z);
        const std::int64_t b = band_of(z, prepared.bin_z0, prepared.bin_width, bands);
        // Outside every band both pointers are equal. The loop below then does nothing but poll
        // the cancel flag.
        const std::uint32_t* list = prepared.bin_faces.data() + (inside ? prepared.bin_start[static_cast<std::size_t>(b)] : 0);
        const std::uint32_t* list_end = prepared.bin_faces.data() + (inside ? prepared.bin_start[static_cast<std::size_t>(b + 1)] : 0);
        for (std::int64_t start = 0; start < count; start += chunk) {
            check_cancel(cancel_event);
            const std::int64_t end = std::min(count, start + chunk);
            // Faces are listed in ascending order, so the walk stops at the end of the chunk and
            // goes on from there in the next round. The chunks matter here only for polling.
            for (; list != list_end && static_cast<std::int64_t>(*list) < end; ++list) {
                // A band is taller than the plane is thick, so each listed face is still tested
                // against its own range.
                if (candidate(*list)) cut_face(tris->row(*list), pz, tol, result);
            }
        }
        return result;
    }

    const std::int64_t zblock = PreparedCompactMesh::ZINDEX_BLOCK;
    // Without a block index of the expected size no block can be ruled out, and all of them are
    // scanned.
    const bool indexed = static_cast<std::int64_t>(prepared.block_z_ranges.size()) == 2 * ((count + zblock - 1) / zblock);
    std::vector<std::int64_t> hit_blocks;
    std::vector<std::vector<Segment2>> pieces;
    for (std::int64_t start = 0; start < count; start += chunk) {
        check_cancel(cancel_event);
        const std::int64_t end = std::min(count, start + chunk);
        // Sub-ranges of the chunk that may hold candidates: whole index blocks, cut to the chunk.
        hit_blocks.clear();
        for (std::int64_t b = start / zblock; b * zblock < end; ++b) {
            if (indexed) {
                const float lo = prepared.block_z_ranges[static_cast<std::size_t>(2 * b)];
                const float hi = prepared.block_z_ranges[static_cast<std::size_t>(2 * b + 1)];
                // A block whose faces all lie above or below the plane is skipped without touching
                // its rows.
                if (!(lo - tol <= pz && hi + tol >= pz)) continue;
            }
            hit_blocks.push_back(b);
        }
        if (hit_blocks.empty()) continue;
        auto scan = [&](std::int64_t b, std::vector<Segment2>& out) {
            // A block that crosses a chunk border comes up in both chunks. Cutting it to the chunk
            // makes sure that none of its faces is handled twice.
            const std::int64_t lo = std::max(start, b * zblock);
            const std::int64_t hi = std::min(end, (b + 1) * zblock);
            for (std::int64_t i = lo; i < hi; ++i) {
                if (candidate(i)) cut_face(tris->row(i), pz, tol, out);
            }
        };
        // For a few blocks the cost of sharing out the work would outweigh the gain, so they are
        // scanned in place.
        if (hit_blocks.size() < 16) {
            for (std::int64_t b : hit_blocks) scan(b, result);
            continue;
        }
        pieces.assign(hit_blocks.size(), {});
        parallel::for_each_index(hit_blocks.size(), [&](std::size_t k) { scan(hit_blocks[k], pieces[k]); });
        // Each thread filled its own piece, and the pieces are joined in block order. The segments
        // therefore come out in face order, the same as from the serial scan or the band lists.
        for (const auto& piece : pieces) result.insert(result.end(), piece.begin(), piece.end());
    }
    return result;
}

}  // namespace murvane::compact_mesh
