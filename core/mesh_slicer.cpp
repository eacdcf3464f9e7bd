/*
 * Reads STL and OBJ files into indexed triangle meshes, places them on the bed, cuts them with
 * horizontal planes and joins the loose cut segments into contours. STL corners are welded by
 * exact coordinates while reading, and OBJ files keep their own vertex numbers until unused
 * vertices are taken out. A cut gives unordered segments; these are snapped to a grid and then
 * either polygonized through GEOS, with a repair pass and a chaining fallback, or chained directly
 * when repair is off. Plane selection runs that reconstruction on several heights and keeps the
 * one with the least dust. The later stages compare snapped coordinates exactly, so snapping has
 * to come before any de-duplication or counting of segment ends.
 */
#include "core/mesh_slicer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <memory>
#include <numbers>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>

#include "core/errors.h"
#include "core/geometry_backend.h"
#include "core/geos_wrap.h"
#include "core/input_file.h"
#include "core/mesh_preview_cache.h"
#include "core/offset.h"
#include "core/parallel.h"
#include "core/pynum.h"

namespace murvane::mesh_slicer {

namespace {

// This text is also a signal: load_stl compares the caught message with it to tell "nothing
// readable" from other failures. Throw and comparison must keep using this one constant.
constexpr const char* NO_READABLE_STL = "STL file has no readable mesh";

// ======================================================================================
// File access
// ======================================================================================

[[noreturn]] void raise_file_error(int err, const std::filesystem::path& path) { errors::raise_os_error(err, path.string()); }

// Lets unique_ptr own a C stream, so the file is closed on every return and on every throw of the
// readers. unique_ptr does not call its deleter for a null pointer, so a failed fopen never
// reaches fclose.
struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Opens a regular file for binary reading and reports its size.
FileHandle open_for_reading(const std::filesystem::path& path, std::uint64_t* size = nullptr) {
    // Checked before the file is opened, because opening something like a named pipe for reading
    // can block until a writer turns up.
    input_file::require_regular_file(path);
    struct stat info {};
    // errno is read at once after the failing call, since a later library call may overwrite it.
    if (::stat(path.c_str(), &info) != 0) raise_file_error(errno, path);
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file) raise_file_error(errno, path);
    // load_stl measures the binary triangle table against this size before it reserves memory for
    // it.
    if (size) *size = static_cast<std::uint64_t>(info.st_size);
    return file;
}

// Streams a file line by line (a line ends at LF, CR or CRLF); the whole text is never held.
class LineReader {
public:
    // The stream is borrowed: the caller's handle must outlive the reader, which neither rewinds
    // nor closes it.
    explicit LineReader(std::FILE* file) : file_(file), buffer_(kChunk) {}

    // Gives the next line without its terminator, or false at the end. The view points into the
    // internal buffer and holds only until the next call, because fill() may move or reallocate
    // the bytes. begin_ marks the start of the line not yet returned, and scan_ the place where
    // the search for its end goes on, so that bytes already searched are not searched again after
    // a refill.
    bool next(std::string_view& line) {
        for (;;) {
            const char* data = buffer_.data();
            std::size_t i = scan_;
            while (i < end_ && data[i] != '\n' && data[i] != '\r') ++i;
            if (i < end_) {
                const std::size_t start = begin_;
                begin_ = scan_ = i + 1;
                // The front of this line was thrown away in fill(), so what ends here is only a
                // fragment. It is dropped, and normal reading resumes with the byte after the
                // terminator.
                if (skipping_) {
                    skipping_ = false;  // the tail of an overlong line
                    continue;
                }
                line = std::string_view(data + start, i - start);
                return true;
            }
            scan_ = end_;
            // A last line without a terminator is still returned, once. The rest of an overlong
            // line is not, since its beginning is gone.
            if (eof_) {
                if (begin_ < end_ && !skipping_) {
                    line = std::string_view(data + begin_, end_ - begin_);
                    begin_ = scan_ = end_;
                    return true;
                }
                return false;
            }
            fill();
        }
    }

private:
    // A line this long cannot be a record the readers use; it is skipped instead of buffered.
    static constexpr std::size_t kChunk = 1 << 20;
    // The buffer starts at 1 MiB and doubles while one line fills it, so six doublings reach this
    // limit.
    static constexpr std::size_t kMaxLine = std::size_t{64} << 20;

    // Makes room and reads one more block. The unfinished line is moved to the front first, so
    // that the space of lines already returned is used again before the buffer grows.
    void fill() {
        if (begin_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            scan_ -= begin_;
            begin_ = 0;
        }
        // With begin_ at 0, a full buffer means that it holds one unfinished line and nothing
        // else. It is either doubled or, at the limit, emptied with skipping_ set; both leave room
        // for the read below, so a result of 0 there can only mean the end or an error.
        if (end_ == buffer_.size()) {
            if (buffer_.size() >= kMaxLine) {
                skipping_ = true;
                begin_ = scan_ = end_ = 0;
            } else {
                buffer_.resize(buffer_.size() * 2);
            }
        }
        const std::size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
        end_ += got;
        // A short read is not taken for the end; the next call then returns 0. End and error look
        // alike to fread, so ferror decides, and a disk fault is not mistaken for a shorter model.
        if (got == 0) {
            if (std::ferror(file_)) throw errors::OSError("the disk failed to read the model file");
            eof_ = true;
        }
    }

    std::FILE* file_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t scan_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    // Set while the reader is inside a line that outgrew the buffer; cleared at that line's
    // terminator.
    bool skipping_ = false;
};

// ======================================================================================
// Text decoding and number conversion of the text readers
// ======================================================================================

// Copy of `line` with invalid UTF-8 dropped and non-ASCII blanks turned into spaces, so that
// splitting matches a decoded text's split(). An invalid byte against a letter, digit, point or
// sign becomes U+FFFD instead, so that the token holding it reads as no number.
std::string_view clean_utf8(std::string_view line, std::string& storage) {
    // Plain ASCII, the usual case, is handed back as the same view without a copy. Otherwise the
    // result views `storage`, so it holds only while both the line and the storage stay unchanged.
    bool ascii = true;
    for (char c : line) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) return line;
    storage.clear();
    const auto* s = reinterpret_cast<const unsigned char*>(line.data());
    const std::size_t n = line.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            storage.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        std::size_t len = 0;
        // The range allowed for the second byte. It is narrowed below for four lead bytes: E0 and
        // F0 must not start a longer form than needed, ED must not give a surrogate, and F4 must
        // not pass U+10FFFF. Lead bytes C0, C1 and F5 upwards match no branch and keep a length of
        // 0.
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        }
        // A sequence cut off by the end of the line is invalid; this test also keeps the reads
        // below inside the line.
        bool valid = len > 0 && i + len <= n;
        if (valid) {
            valid = s[i + 1] >= lo && s[i + 1] <= hi;
            for (std::size_t k = 2; valid && k < len; ++k) valid = s[i + k] >= 0x80 && s[i + k] <= 0xBF;
        }
        if (!valid) {
            const auto word_char = [](unsigned char b) {
                return (b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z') || b == '.' || b == '+' ||
                       b == '-';
            };
            // Dropping a bad byte between two digits would join them: "1", a stray byte and "2"
            // would read as 12. With U+FFFD in its place the token stays one token, and
            // parse_number refuses it.
            if ((!storage.empty() && word_char(static_cast<unsigned char>(storage.back()))) ||
                (i + 1 < n && word_char(s[i + 1]))) {
                storage.append("\xEF\xBF\xBD");
            }
            // Only one byte is passed over, so a valid character that begins right after it is
            // still recognised.
            ++i;  // undecodable byte
            continue;
        }
        // Puts the payload bits together. For C2 A0 this is (2 << 6) | 0x20 = 0xA0, the no-break
        // space, which becomes a plain space below.
        const std::uint32_t cp =
            len == 2 ? ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu)
            : len == 3 ? ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu)
                       : ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) |
                             ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
        const bool blank = cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
                           cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
        if (blank) {
            storage.push_back(' ');
        } else {
            storage.append(reinterpret_cast<const char*>(s + i), len);
        }
        i += len;
    }
    return storage;
}

// The ASCII blanks that Python's str.split() knows: space, tab to carriage return, and the four
// separators 1C to 1F. Non-ASCII blanks have already been turned into spaces by clean_utf8.
inline bool is_blank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f');
}

// Splits at runs of blanks; stops after `limit` tokens (the count is then limit, "more").
std::size_t split_tokens(std::string_view line, std::string_view* tokens, std::size_t limit) {
    // Fills at most `limit` tokens, as views into `line`, and returns limit + 1 when there is one
    // more. With a limit of 4, "vertex 1 2 3" gives 4 and "vertex 1 2 3 4" gives 5, so a caller
    // testing for exactly 4 refuses the longer line.
    std::size_t count = 0;
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (i < n) {
        while (i < n && is_blank(line[i])) ++i;
        if (i >= n) break;
        std::size_t j = i;
        while (j < n && !is_blank(line[j])) ++j;
        if (count == limit) return limit + 1;
        tokens[count++] = line.substr(i, j - i);
        i = j;
    }
    return count;
}

// A finite decimal number: optional sign, digits, decimal point, exponent. Infinities,
// not-a-number and values no 32-bit float holds are refused, as the compact table refuses them,
// so that no model size overflows.
std::optional<double> parse_number(std::string_view token) {
    // The sign is taken off here because from_chars accepts no leading "+". The range test at the
    // end then needs only one side, as it sees the magnitude.
    std::size_t i = 0;
    bool negative = false;
    if (!token.empty() && (token[0] == '+' || token[0] == '-')) {
        negative = token[0] == '-';
        i = 1;
    }
    if (i >= token.size()) return std::nullopt;
    const char first = token[i];
    // from_chars would also accept "inf", "nan" and a further minus sign. Requiring a digit or a
    // point first shuts out all three.
    if (!((first >= '0' && first <= '9') || first == '.')) return std::nullopt;
    const char* begin = token.data() + i;
    const char* end = token.data() + token.size();
    double value = 0.0;
    const auto result = std::from_chars(begin, end, value, std::chars_format::general);
    // The whole token has to be the number: "1.5x" stops at the x and is refused, not read as 1.5.
    if (result.ptr != end) return std::nullopt;
    // On a range error from_chars leaves `value` as it was, so it cannot tell overflow from
    // underflow. strtod_l can: it gives infinity for the one and zero or a tiny value for the
    // other. It needs a terminated string, hence the copy, and the C locale, so that the decimal
    // sign is a point on every system.
    if (result.ec == std::errc::result_out_of_range) {
        // Underflow reads as zero or a subnormal; overflow is refused below.
        const std::string text(begin, end);
        value = strtod_l(text.c_str(), nullptr, pynum::c_locale());
    } else if (result.ec != std::errc()) {
        return std::nullopt;
    }
    // Written as a negated comparison so that not-a-number would fail it too. 1e39 is refused
    // here, as the largest 32-bit float is about 3.4e38.
    if (!(value <= std::numeric_limits<float>::max())) return std::nullopt;
    return negative ? -value : value;
}

// OBJ vertex index from the text before the first "/": optional sign and decimal digits, counted
// from 1, or from the end when negative. nullopt when the text is not an integer; a number too
// large for 64 bits gives -1, an index no vertex has.
std::optional<std::int64_t> obj_index(std::string_view text, std::int64_t vertex_count) {
    // With 10 vertices read so far, "3" gives 2, "-1" gives 9, "0" gives -1 and "-11" gives -1.
    // The result may lie outside the table; the caller checks the range and reports the reference.
    std::size_t i = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        i = 1;
    }
    if (i >= text.size()) return std::nullopt;
    std::int64_t value = 0;
    bool huge = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        // Tested before the multiplication, so the value cannot overflow. The scan goes on after
        // that, because a non-digit further along must still make the text no integer at all.
        if (value > (INT64_MAX - 9) / 10) huge = true;
        if (!huge) value = value * 10 + (c - '0');
    }
    if (huge) return -1;
    if (negative) return vertex_count - value;
    return value - 1;
}

// ======================================================================================
// Welding
// ======================================================================================

// Exact-coordinate weld map: stores vertex indices only, the coordinates live in the vertex
// table. -0.0 and +0.0 hash and compare as one value.
class WeldMap {
public:
    // The capacity is a power of two, so that a mask can replace the division, and at least twice
    // the expected number of vertices. Slot value 0 means free. The map keeps a reference to the
    // caller's table, which must outlive it, start empty and grow through index_of alone, or the
    // stored indices would no longer fit.
    WeldMap(std::vector<Vec3>& vertices, std::size_t expected) : vertices_(vertices) {
        std::size_t capacity = 1024;
        while (capacity < expected * 2) capacity <<= 1;
        slots_.assign(capacity, 0);
        mask_ = capacity - 1;
    }

    int index_of(double x, double y, double z) { return index_of(x, y, z, hash(x, y, z)); }

    // A look-up soon to come, by its hash: its slot is fetched first, and once that is near, the
    // vertex the slot names, so that the misses of many look-ups overlap.
    void fetch_slot(std::uint64_t h) const { __builtin_prefetch(&slots_[static_cast<std::size_t>(h) & mask_]); }
    // Reads the slot itself, so it pays only once fetch_slot has brought that slot near. After a
    // collision the slot may name another vertex; a prefetch is a hint and changes no result.
    void fetch_vertex(std::uint64_t h) const {
        const std::uint64_t slot = slots_[static_cast<std::size_t>(h) & mask_];
        if (slot != 0) __builtin_prefetch(&vertices_[static_cast<std::uint32_t>(slot) - 1]);
    }

    // Callers of the four-argument index_of must pass exactly this hash of the same coordinates,
    // otherwise a vertex already stored would not be found again.
    static std::uint64_t hash(double x, double y, double z) {
        std::uint64_t h = mix(bits(x) + 0x9e3779b97f4a7c15ULL);
        h = mix(h ^ bits(y));
        return mix(h ^ std::rotl(bits(z), 29));
    }

    // A slot holds the upper 32 bits of the hash as a tag and, below them, the vertex index plus
    // 1. The lower hash bits choose the starting slot, and the tag lets nearly all foreign slots
    // be passed without reading the vertex table. Returns the existing index or appends the
    // vertex. Coordinates must be numbers: a NaN equals nothing and would be added anew each time.
    int index_of(double x, double y, double z, std::uint64_t h) {
        const auto tag = static_cast<std::uint32_t>(h >> 32);
        std::size_t pos = static_cast<std::size_t>(h) & mask_;
        // Ends because at least half of the slots are free after every insertion.
        for (;;) {
            const std::uint64_t slot = slots_[pos];
            if (slot == 0) break;
            if (static_cast<std::uint32_t>(slot >> 32) == tag) {
                const Vec3& v = vertices_[static_cast<std::uint32_t>(slot) - 1];
                if (v.x == x && v.y == y && v.z == z) return static_cast<int>(static_cast<std::uint32_t>(slot) - 1);
            }
            pos = (pos + 1) & mask_;
        }
        // Faces store vertex indices as int. The limit also keeps index + 1 within the lower half
        // of a slot.
        if (vertices_.size() >= static_cast<std::size_t>(INT_MAX)) {
            throw errors::RuntimeError("Mesh has more vertices than can be indexed");
        }
        const auto index = static_cast<std::uint32_t>(vertices_.size());
        vertices_.push_back({x, y, z});
        slots_[pos] = (static_cast<std::uint64_t>(tag) << 32) | (index + 1);
        // There are as many used slots as vertices, so this keeps the table at most half full. It
        // runs after the slot has been written, so that grow() carries the new entry over as well.
        if ((vertices_.size()) * 2 > slots_.size()) grow();
        return static_cast<int>(index);
    }

private:
    // Adding 0.0 turns -0.0 into +0.0. The coordinate comparison treats the two as equal, so their
    // hashes must agree.
    static std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v + 0.0); }
    static std::uint64_t mix(std::uint64_t h) {
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        h *= 0xc4ceb9fe1a85ec53ULL;
        h ^= h >> 33;
        return h;
    }
    // Doubles the table and places every slot again. The hash is worked out anew from the vertex,
    // since a slot keeps only its upper half; the tag does not depend on the table size, so the
    // slot value moves unchanged. The entries are known to differ, so the first free slot will do.
    void grow() {
        std::vector<std::uint64_t> old;
        old.swap(slots_);
        slots_.assign(old.size() * 2, 0);
        mask_ = slots_.size() - 1;
        for (std::uint64_t slot : old) {
            if (slot == 0) continue;
            const Vec3& v = vertices_[static_cast<std::uint32_t>(slot) - 1];
            std::size_t pos = static_cast<std::size_t>(hash(v.x, v.y, v.z)) & mask_;
            while (slots_[pos] != 0) pos = (pos + 1) & mask_;
            slots_[pos] = slot;
        }
    }

    std::vector<Vec3>& vertices_;
    std::vector<std::uint64_t> slots_;
    std::size_t mask_ = 0;
};

// ======================================================================================
// STL
// ======================================================================================

// Removes the vertices that no face uses, keeping the others in order: bounds, placement and
// layer ranges must not reach a stray point far from the model.
Mesh without_unused_vertices(Mesh mesh) {
    // -1 marks an unused vertex. Used ones are first marked with 0 and then given their new
    // number: with four vertices of which number 1 is unused, the table becomes 0, -1, 1, 2. The
    // face indices must already be within range.
    std::vector<int> remap(mesh.vertices.size(), -1);
    for (const Face& f : mesh.faces) {
        for (int index : f) remap[static_cast<std::size_t>(index)] = 0;
    }
    int next = 0;
    for (std::size_t i = 0; i < remap.size(); ++i) {
        if (remap[i] < 0) continue;
        remap[i] = next;
        // `next` never runs ahead of i, so moving within the same array overwrites no vertex still
        // to be read.
        mesh.vertices[static_cast<std::size_t>(next)] = mesh.vertices[i];
        ++next;
    }
    // Nothing was removed, so every index maps to itself and the faces can stay as they are.
    if (static_cast<std::size_t>(next) == mesh.vertices.size()) return mesh;
    mesh.vertices.resize(static_cast<std::size_t>(next));
    for (Face& f : mesh.faces) {
        for (int& index : f) index = remap[static_cast<std::size_t>(index)];
    }
    return mesh;
}

// Built byte by byte, so it depends neither on the byte order of the machine nor on the alignment
// of the record.
inline float read_f32_le(const unsigned char* p) {
    std::uint32_t u = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                      (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    return std::bit_cast<float>(u);
}

// Expects the stream just after the 84-byte head and a count that load_stl has checked against the
// file size, because the count decides how much memory is reserved. Each batch is decoded and
// hashed completely before welding starts, so that the look-ups to come are known and can be
// prefetched.
Mesh read_binary_stl(std::FILE* file, std::uint32_t count) {
    // A record is 12 bytes of normal, three corners of 12 bytes each and 2 further bytes. Only the
    // corners are used.
    constexpr std::size_t kRecord = 50;
    constexpr std::size_t kBatch = 4096;
    Mesh mesh;
    mesh.faces.reserve(count);
    // A closed triangle mesh has about half as many vertices as faces. Both the table and the map
    // grow if the estimate is too low.
    mesh.vertices.reserve(count / 2 + 16);
    WeldMap weld(mesh.vertices, count / 2 + 16);
    std::vector<unsigned char> buffer(kRecord * kBatch);
    // A batch's corners and their hashes, read before any is welded (a record with a corner that
    // is no number has no hashes).
    std::vector<double> corners(9 * kBatch);
    std::vector<std::uint64_t> hashes(3 * kBatch);
    std::vector<char> finite(kBatch);
    // Look-ups ahead of the current one whose slot, and whose vertex, are fetched.
    constexpr std::size_t kSlotAhead = 24, kVertexAhead = 12;
    std::uint64_t remaining = count;
    while (remaining > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kBatch));
        const std::size_t got = std::fread(buffer.data(), 1, want * kRecord, file);
        // The division drops an incomplete record at the end; the count check after the loop then
        // reports the shortage.
        const std::size_t records = got / kRecord;
        for (std::size_t r = 0; r < records; ++r) {
            const unsigned char* rec = buffer.data() + r * kRecord;
            double* c = &corners[9 * r];
            bool ok = true;
            for (int k = 0; k < 9; ++k) {
                c[k] = static_cast<double>(read_f32_le(rec + 12 + 4 * k));
                ok = ok && std::isfinite(c[k]);
            }
            finite[r] = ok;
            // An unreadable record gets the hash 0, which is only used for prefetching, as the
            // record is passed over before any look-up.
            for (int k = 0; k < 3; ++k) hashes[3 * r + k] = ok ? WeldMap::hash(c[3 * k], c[3 * k + 1], c[3 * k + 2]) : 0;
        }
        const std::size_t lookups = 3 * records;
        // Starts the run: the first 24 slots of the batch are fetched here. After that the welding
        // loop asks for one slot 24 look-ups ahead and one vertex 12 ahead at each corner, which
        // leaves a slot time to arrive before it is read for its vertex.
        for (std::size_t j = 0; j < std::min(kSlotAhead, lookups); ++j) weld.fetch_slot(hashes[j]);
        for (std::size_t r = 0; r < records; ++r) {
            for (std::size_t j = 3 * r; j < 3 * r + 3; ++j) {
                if (j + kSlotAhead < lookups) weld.fetch_slot(hashes[j + kSlotAhead]);
                if (j + kVertexAhead < lookups) weld.fetch_vertex(hashes[j + kVertexAhead]);
            }
            // A corner that is not a number cannot be placed or cut: the record is unreadable.
            if (!finite[r]) {
                ++mesh.dropped_faces;
                continue;
            }
            const double* c = &corners[9 * r];
            const int a = weld.index_of(c[0], c[1], c[2], hashes[3 * r]);
            const int b = weld.index_of(c[3], c[4], c[5], hashes[3 * r + 1]);
            const int d = weld.index_of(c[6], c[7], c[8], hashes[3 * r + 2]);
            // A triangle with two corners welded into one has no area. It is left out without
            // counting as a dropped face; its corners may remain as unused vertices, which
            // load_stl removes.
            if (a != b && b != d && a != d) mesh.faces.push_back({a, b, d});
        }
        // This error goes straight to the caller: load_stl calls this reader outside its try
        // block, so a table that ends early here is not read again as ASCII.
        if (records < want) {
            throw errors::RuntimeError("Binary STL ended before the triangle table was complete");
        }
        remaining -= want;
    }
    return mesh;
}

// Looks only at "vertex" lines and takes every three of them as one triangle; solid, facet, normal
// and loop lines are ignored. Throws when no triangle is left.
Mesh read_ascii_stl(std::FILE* file) {
    Mesh mesh;
    WeldMap weld(mesh.vertices, 1024);
    LineReader reader(file);
    std::string storage;
    std::string_view line;
    std::string_view tokens[4];
    int group[3];
    int pending = 0;
    // A vertex line that does not read as three finite numbers still takes its place in the
    // group, and the group's facet is dropped: skipping the line alone would give every later
    // triangle its corners from the wrong lines.
    bool group_broken = false;
    while (reader.next(line)) {
        const std::string_view text = clean_utf8(line, storage);
        const std::size_t count = split_tokens(text, tokens, 4);
        // The count is tested first, because on an empty line tokens[0] still holds a view from an
        // earlier line. The length test spares the lower-case copy for most other lines.
        if (count == 0 || tokens[0].size() != 6 || pynum::lower_ascii(tokens[0]) != "vertex") continue;
        std::optional<double> x, y, z;
        if (count == 4) {
            x = parse_number(tokens[1]);
            y = parse_number(tokens[2]);
            z = parse_number(tokens[3]);
        }
        if (x && y && z) {
            group[pending] = weld.index_of(*x, *y, *z);
        } else {
            // group[pending] keeps an old value here. That does no harm, since the flag stops the
            // whole group from being used.
            group_broken = true;
        }
        if (++pending == 3) {
            if (group_broken) {
                ++mesh.dropped_faces;
            } else if (group[0] != group[1] && group[1] != group[2] && group[0] != group[2]) {
                mesh.faces.push_back({group[0], group[1], group[2]});
            }
            pending = 0;
            group_broken = false;
        }
    }
    // A file ending in the middle of a group adds no face. The unfinished group is counted as
    // dropped only if one of its lines could not be read.
    if (pending > 0 && group_broken) ++mesh.dropped_faces;
    if (mesh.vertices.empty() || mesh.faces.empty()) {
        throw errors::RuntimeError(NO_READABLE_STL);
    }
    return without_unused_vertices(std::move(mesh));
}

// The extension as written: from the last dot of the last component, leading dots ignored.
std::string extension_of(const std::filesystem::path& path) {
    // "part.v2.STL" gives ".STL", while ".stl" gives nothing, since its only dot is a leading one.
    // The case is kept for the error message of load_mesh, which lowers a copy for the comparison.
    const std::string name = path.filename().string();
    std::size_t start = 0;
    while (start < name.size() && name[start] == '.') ++start;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot < start) return {};
    return name.substr(dot);
}

// ======================================================================================
// Plane cut
// ======================================================================================

inline void cut_face(const Vec3* vertices, std::size_t vertex_count, const Face& face, double z_plane,
                     double tol, std::vector<Segment2>& out) {
    // A face with an index outside the table is left out whole, before any vertex is read.
    for (int index : face) {
        if (index < 0 || static_cast<std::size_t>(index) >= vertex_count) return;
    }
    // One point at most for each edge, so three places are enough. A segment comes out only when
    // exactly two distinct points are found. Its direction follows the corner order of the face
    // and has no meaning to the later stages.
    Point2 points[3];
    int found = 0;
    for (int e = 0; e < 3; ++e) {
        const Vec3& p1 = vertices[face[e]];
        const Vec3& p2 = vertices[face[(e + 1) % 3]];
        const double d1 = p1.z - z_plane;
        const double d2 = p2.z - z_plane;
        // An edge lying in the plane gives no point of its own. When it lies there exactly, the
        // two other edges of the face end on it and supply its two ends, so the edge still becomes
        // a segment. A face lying wholly in the plane gives nothing.
        if (std::abs(d1) < tol && std::abs(d2) < tol) continue;
        if (!((d1 <= 0.0 && 0.0 <= d2) || (d2 <= 0.0 && 0.0 <= d1))) continue;
        // Keeps the division below away from a height difference near zero.
        if (std::abs(p2.z - p1.z) < tol) continue;
        // Share of the way from p1 to p2: for an edge from z = 0 to z = 4 and a plane at 1 it is
        // 0.25, so the point lies a quarter along.
        const double t = (z_plane - p1.z) / (p2.z - p1.z);
        if (t < -tol || t > 1.0 + tol) continue;
        const Point2 p{p1.x + (p2.x - p1.x) * t, p1.y + (p2.y - p1.y) * t};
        bool duplicate = false;
        for (int k = 0; k < found; ++k) {
            // A plane through a corner meets both edges of that corner in the same place. Points
            // less than 0.001 apart (the limit is squared) count as one, so a face touched only at
            // a corner is left with a single point and gives no segment.
            if (point_distance_sq(points[k], p) < 1e-06) {
                duplicate = true;
                break;
            }
        }
        if (!duplicate) points[found++] = p;
    }
    // The limit is squared too: only segments longer than 0.01 are kept.
    if (found == 2 && point_distance_sq(points[0], points[1]) > 0.0001) {
        out.push_back({points[0], points[1]});
    }
}

// ======================================================================================
// Chaining
// ======================================================================================

// Grid cell coordinate: half-even rounding as a 64-bit integer. Values outside the range (and
// not-a-number) go to a far cell of their own, where they meet nothing.
inline std::int64_t cell_coordinate(double v) {
    // nearbyint rounds halves to even in the default rounding mode. The bounds keep the cast
    // within 64 bits, and the far cell, at about -4.6e18, leaves room for the neighbour steps and
    // cell differences of the callers without overflow.
    const double r = std::nearbyint(v);
    if (!(r > -4.0e18 && r < 4.0e18)) return std::numeric_limits<std::int64_t>::min() / 2;
    return static_cast<std::int64_t>(r);
}

// Buckets of segment ends by grid cell, built once: a flat hash of cells to bucket ranges.
class EndGrid {
public:
    // Built in two passes, like a counting sort. The first gives each cell a bucket number and
    // counts its ends; the running sums then mark where each bucket begins, so that counts of 2, 1
    // and 3 give offsets 0, 2, 3 and 6. The second writes the entries into their places. End
    // number e belongs to segment e / 2 and is its a end when e is even.
    EndGrid(std::span<const Segment2> segments, double inv) : inv_(inv) {
        const std::size_t ends = segments.size() * 2;
        std::size_t capacity = 16;
        while (capacity < ends * 2) capacity <<= 1;
        slots_.assign(capacity, Slot{});
        mask_ = capacity - 1;
        std::vector<std::uint32_t> bucket_of(ends);
        std::vector<std::uint32_t> counts;
        for (std::size_t e = 0; e < ends; ++e) {
            const Segment2& s = segments[e / 2];
            const Point2& p = (e % 2 == 0) ? s.a : s.b;
            const auto [kx, ky] = key(p);
            Slot& slot = probe(kx, ky);
            if (!slot.used) {
                slot = Slot{kx, ky, static_cast<std::uint32_t>(counts.size()), true};
                counts.push_back(0);
            }
            bucket_of[e] = slot.bucket;
            ++counts[slot.bucket];
        }
        offsets_.assign(counts.size() + 1, 0);
        for (std::size_t b = 0; b < counts.size(); ++b) offsets_[b + 1] = offsets_[b] + counts[b];
        entries_.resize(ends);
        // A moving write position for each bucket. Ends are placed in rising order, which keeps
        // every bucket in segment order, and the tie rule of connect_segments depends on that
        // order.
        std::vector<std::uint32_t> fill(offsets_.begin(), offsets_.end() - 1);
        for (std::size_t e = 0; e < ends; ++e) entries_[fill[bucket_of[e]]++] = static_cast<std::uint32_t>(e);
    }

    std::pair<std::int64_t, std::int64_t> key(const Point2& p) const {
        return {cell_coordinate(p.x * inv_), cell_coordinate(p.y * inv_)};
    }

    // Entries (2 * segment + end id) of one cell, in segment order.
    std::span<const std::uint32_t> bucket(std::int64_t kx, std::int64_t ky) const {
        // The view points into entries_, so it is good only while the grid exists. The table is at
        // most half full, so the search for an unknown cell reaches a free slot and gives an empty
        // span.
        std::size_t pos = hash(kx, ky) & mask_;
        for (;;) {
            const Slot& slot = slots_[pos];
            if (!slot.used) return {};
            if (slot.kx == kx && slot.ky == ky) {
                return {entries_.data() + offsets_[slot.bucket], offsets_[slot.bucket + 1] - offsets_[slot.bucket]};
            }
            pos = (pos + 1) & mask_;
        }
    }

private:
    // A flag marks a used slot, because any pair of cell numbers, 0 and 0 included, can be a real
    // cell.
    struct Slot {
        std::int64_t kx = 0;
        std::int64_t ky = 0;
        std::uint32_t bucket = 0;
        bool used = false;
    };
    static std::size_t hash(std::int64_t kx, std::int64_t ky) {
        std::uint64_t h = static_cast<std::uint64_t>(kx) * 0x9e3779b97f4a7c15ULL;
        h ^= static_cast<std::uint64_t>(ky) + 0x632be59bd9b4e019ULL + (h << 6) + (h >> 2);
        h ^= h >> 31;
        h *= 0xbf58476d1ce4e5b9ULL;
        h ^= h >> 29;
        return static_cast<std::size_t>(h);
    }
    // Finds the slot of a cell, or the free slot where it belongs. The constructor fills in a free
    // one itself before it looks for the next end.
    Slot& probe(std::int64_t kx, std::int64_t ky) {
        std::size_t pos = hash(kx, ky) & mask_;
        while (slots_[pos].used && !(slots_[pos].kx == kx && slots_[pos].ky == ky)) pos = (pos + 1) & mask_;
        return slots_[pos];
    }

    double inv_;
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::vector<std::uint32_t> offsets_;
    std::vector<std::uint32_t> entries_;
};

// ======================================================================================
// Snapping shared by reconstruction and deduplication
// ======================================================================================

// r(c * inv) / inv with r half-even; the result has no negative zero, like an integer quotient.
inline double snap_coordinate(double c, double inv) {
    // With a grid of 0.1, inv is 10 and 1.234 becomes 12.34, then 12, then 1.2. Points falling on
    // the same grid node get identical doubles, which is what the exact comparisons later on need.
    // A value that is not finite, or becomes so through the multiplication, throws.
    const double v = c * inv;
    if (std::isnan(v)) throw errors::ValueError("cannot convert float NaN to integer");
    if (std::isinf(v)) throw errors::OverflowError("cannot convert float infinity to integer");
    // Adding 0.0 clears a negative zero: -0.04 on a grid of 0.1 rounds to -0.0 and comes out as
    // 0.0.
    return (std::nearbyint(v) + 0.0) / inv;
}

inline Point2 snap_point(const Point2& p, double inv) {
    return {snap_coordinate(p.x, inv), snap_coordinate(p.y, inv)};
}

struct PointHash {
    std::size_t operator()(const Point2& p) const noexcept {
        std::uint64_t h = std::bit_cast<std::uint64_t>(p.x + 0.0) * 0x9e3779b97f4a7c15ULL;
        h ^= std::bit_cast<std::uint64_t>(p.y + 0.0) + 0x632be59bd9b4e019ULL + (h << 6) + (h >> 2);
        h ^= h >> 31;
        h *= 0xbf58476d1ce4e5b9ULL;
        h ^= h >> 29;
        return static_cast<std::size_t>(h);
    }
};

// Depends on the order of the two ends, so a segment and its reverse hash differently. The callers
// order the ends before they insert.
struct SegmentKeyHash {
    std::size_t operator()(const Segment2& s) const noexcept {
        const PointHash ph;
        return ph(s.a) * 31 + (ph(s.b) ^ (ph(s.b) >> 17));
    }
};
struct SegmentKeyEqual {
    bool operator()(const Segment2& l, const Segment2& r) const noexcept {
        return l.a == r.a && l.b == r.b;
    }
};

// Snaps both ends, drops segments not longer than a tenth of the grid, orients each from its
// smaller end and keeps each undirected segment once, in order of first appearance.
std::vector<Segment2> snap_segments(std::span<const Segment2> source, double grid) {
    // Two faces sharing an edge that lies in the plane both report it, and they may run it in
    // opposite directions. Ordering the ends makes the two copies the same key, so one survives.
    // The input order decides the output order, not the hash set.
    const double inv = 1.0 / grid;
    const double drop = 0.01 * grid * grid;
    std::vector<Segment2> out;
    std::unordered_set<Segment2, SegmentKeyHash, SegmentKeyEqual> seen;
    seen.reserve(source.size() * 2);
    for (const Segment2& s : source) {
        const Point2 a = snap_point(s.a, inv);
        const Point2 b = snap_point(s.b, inv);
        // Different grid nodes are about a whole grid step or more apart, so this removes the
        // segments whose ends fell on one node: on a grid of 0.1, ends at 0.02 and 0.04 both
        // become 0.
        if (point_distance_sq(a, b) <= drop) continue;
        const Segment2 key = (b < a) ? Segment2{b, a} : Segment2{a, b};
        if (seen.insert(key).second) out.push_back(key);
    }
    return out;
}

inline double segment_length(const Segment2& s) { return std::sqrt(point_distance_sq(s.a, s.b)); }

double total_segment_length(std::span<const Segment2> linework) {
    double total = 0.0;
    for (const Segment2& s : linework) total += segment_length(s);
    return total;
}

double total_ring_length(const Contours& paths) {
    double total = 0.0;
    for (const Contour& p : paths) total += path_length(p);
    return total;
}

// Twice the signed area over consecutive pairs of a closed point list.
double shoelace2(std::span<const Point2> ring) {
    // The first point has to be repeated at the end, or the closing edge is missing from the sum.
    // The unit square from (0,0) through (1,0), (1,1), (0,1) and back gives 2, twice its area; run
    // the other way it gives -2.
    double sum = 0.0;
    for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
        sum += ring[i].x * ring[i + 1].y - ring[i + 1].x * ring[i].y;
    }
    return sum;
}

// Ring identity whatever the start point and direction, on coordinates rounded to 4 decimals.
std::optional<std::vector<Point2>> canonical_key(std::span<const Point2> coords) {
    // A closing point is taken off first, as it would be a false repeat after the rotation. The
    // ring is then written from its smallest point in both directions and the smaller list wins,
    // so A B C, B C A and C B A all give the same key. Fewer than three points name no ring.
    std::vector<Point2> pts;
    pts.reserve(coords.size());
    for (const Point2& p : coords) pts.push_back({pynum::round_to(p.x, 4), pynum::round_to(p.y, 4)});
    if (pts.size() > 1 && pts.front() == pts.back()) pts.pop_back();
    if (pts.size() < 3) return std::nullopt;
    auto rotated_from_min = [](const std::vector<Point2>& seq) {
        std::size_t best = 0;
        for (std::size_t i = 1; i < seq.size(); ++i) {
            if (seq[i] < seq[best]) best = i;
        }
        std::vector<Point2> out;
        out.reserve(seq.size());
        out.insert(out.end(), seq.begin() + static_cast<std::ptrdiff_t>(best), seq.end());
        out.insert(out.end(), seq.begin(), seq.begin() + static_cast<std::ptrdiff_t>(best));
        return out;
    };
    std::vector<Point2> forward = rotated_from_min(pts);
    std::vector<Point2> reversed(pts.rbegin(), pts.rend());
    std::vector<Point2> backward = rotated_from_min(reversed);
    return std::min(forward, backward);
}

// An error text comes with an empty ring list. No rings and no error means that the linework
// encloses nothing large enough.
struct PolygonizeResult {
    Contours rings;
    std::string error;
};

// Ends up in the section info under "polygonize_error", in the same form of type name and message
// as the error for linework that crosses itself too often.
const char* const kGeosMissing = "RuntimeError: GEOS geometry library is not available";

// The linework without the parts that cannot give a ring of more than `min_area`: groups of
// segments whose boxes meet no box outside the group, and that are a single segment or fit in a
// box of at most that area. Such groups are components of their own after noding, so leaving
// them out changes no ring, and it keeps the noding from growing faster than the linework on a
// section full of dust. The grouping is by boxes, so it keeps more than it must, never less;
// when the boxes crowd too much for the grid the linework comes back whole.
std::vector<Segment2> without_ringless_groups(std::span<const Segment2> linework, double min_area) {
    // Groups are found by union-find over overlapping boxes, with a grid to avoid comparing all
    // pairs. Each time the cost would get out of hand the linework is returned unchanged, which is
    // a correct answer too, only a slower one for the caller. Kept segments stay in their order.
    const std::size_t n = linework.size();
    if (n < 64) return {linework.begin(), linework.end()};
    struct Box {
        double x0, y0, x1, y1;
    };
    std::vector<Box> boxes(n);
    std::vector<double> extents(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Segment2& s = linework[i];
        boxes[i] = {std::min(s.a.x, s.b.x), std::min(s.a.y, s.b.y), std::max(s.a.x, s.b.x), std::max(s.a.y, s.b.y)};
        extents[i] = std::max(boxes[i].x1 - boxes[i].x0, boxes[i].y1 - boxes[i].y0);
    }
    // nth_element reorders only the list of extents; the boxes stay matched to their segments.
    // Twice the median lets a typical segment cover few cells, and a handful of very long ones
    // does not make the cells coarse.
    std::nth_element(extents.begin(), extents.begin() + static_cast<std::ptrdiff_t>(n / 2), extents.end());
    const double cell = std::max(2.0 * extents[n / 2], 1e-6);
    if (!std::isfinite(cell)) return {linework.begin(), linework.end()};
    const double inv = 1.0 / cell;
    // Every box in the cells it covers; a box over many cells goes to a short list instead.
    constexpr std::int64_t kMaxCells = 16;
    // The key is a hash, so two cells may share a list. That costs extra comparisons but joins
    // nothing wrongly, because link() tests the boxes themselves.
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> cells;
    cells.reserve(n * 2);
    std::vector<std::uint32_t> wide;
    const auto key = [](std::int64_t cx, std::int64_t cy) {
        return (static_cast<std::uint64_t>(cx) * 0x9e3779b97f4a7c15ULL) ^
               (static_cast<std::uint64_t>(cy) + 0x632be59bd9b4e019ULL);
    };
    std::vector<std::array<std::int64_t, 4>> span(n);
    std::vector<char> is_wide(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const Box& b = boxes[i];
        const std::int64_t cx0 = cell_coordinate(std::floor(b.x0 * inv));
        const std::int64_t cx1 = cell_coordinate(std::floor(b.x1 * inv));
        const std::int64_t cy0 = cell_coordinate(std::floor(b.y0 * inv));
        const std::int64_t cy1 = cell_coordinate(std::floor(b.y1 * inv));
        span[i] = {cx0, cy0, cx1, cy1};
        // The two single tests come first, so that the product is only formed from small numbers
        // and cannot overflow. A box over 5 by 4 cells covers 20 and counts as wide.
        if (cx1 - cx0 >= kMaxCells || cy1 - cy0 >= kMaxCells || (cx1 - cx0 + 1) * (cy1 - cy0 + 1) > kMaxCells) {
            is_wide[i] = 1;
            wide.push_back(static_cast<std::uint32_t>(i));
            continue;
        }
        for (std::int64_t cx = cx0; cx <= cx1; ++cx) {
            for (std::int64_t cy = cy0; cy <= cy1; ++cy) cells[key(cx, cy)].push_back(static_cast<std::uint32_t>(i));
        }
    }
    if (wide.size() > 64) return {linework.begin(), linework.end()};
    std::vector<std::uint32_t> parent(n);
    for (std::size_t i = 0; i < n; ++i) parent[i] = static_cast<std::uint32_t>(i);
    // Follows the parents to the root and shortens the path on the way. Because link() makes the
    // smaller number the parent, the root of a group is its lowest segment.
    const auto find = [&](std::uint32_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    const auto meet = [&](std::size_t i, std::size_t j) {
        const Box& a = boxes[i];
        const Box& b = boxes[j];
        return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
    };
    // Shared by the cell lists and the wide boxes. With 1000 segments it is 64000 units; one cell
    // holding 400 of them would cost 80000, and the linework goes back whole.
    std::size_t budget = 64 * n;
    const auto link = [&](std::size_t i, std::size_t j) {
        if (!meet(i, j)) return;
        const std::uint32_t a = find(static_cast<std::uint32_t>(i));
        const std::uint32_t b = find(static_cast<std::uint32_t>(j));
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
    };
    for (const auto& [cell_key, members] : cells) {
        if (members.size() * members.size() / 2 > budget) return {linework.begin(), linework.end()};
        budget -= members.size() * members.size() / 2;
        for (std::size_t p = 0; p < members.size(); ++p) {
            for (std::size_t q = p + 1; q < members.size(); ++q) link(members[p], members[q]);
        }
    }
    // The wide boxes were put into no cell, so they are compared with every segment here, after
    // checking that the remaining budget allows it.
    if (wide.size() * n > budget) return {linework.begin(), linework.end()};
    for (std::uint32_t w : wide) {
        for (std::size_t j = 0; j < n; ++j) {
            if (j != w) link(w, j);
        }
    }
    // Size and box of every group.
    std::vector<std::uint32_t> members(n, 0);
    std::vector<Box> group_box(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t root = find(static_cast<std::uint32_t>(i));
        Box& g = group_box[root];
        // The first member sets the box of its group, later ones widen it. Only the entries at a
        // root are used.
        if (members[root]++ == 0) {
            g = boxes[i];
        } else {
            g = {std::min(g.x0, boxes[i].x0), std::min(g.y0, boxes[i].y0), std::max(g.x1, boxes[i].x1),
                 std::max(g.y1, boxes[i].y1)};
        }
    }
    std::vector<Segment2> kept;
    kept.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t root = find(static_cast<std::uint32_t>(i));
        const Box& g = group_box[root];
        // A ring lies within the box of its group, so its area cannot exceed that of the box. With
        // min_area 0.01, a group filling 0.08 by 0.1 has 0.008 at most and is left out.
        if (members[root] < 2 || (g.x1 - g.x0) * (g.y1 - g.y0) <= min_area) continue;
        kept.push_back(linework[i]);
    }
    return kept;
}

// The pairs of segments whose boxes meet, found through a grid of cells about twice the median
// segment's size. A segment covering more than 64 cells is "wide" and met against every other
// one. Each candidate pair costs one unit of the budget; an exhausted budget ends the walk.
class SegmentGrid {
public:
    // Every early return leaves usable_ false, also for empty linework. The grid only borrows the
    // linework, which must outlive it.
    explicit SegmentGrid(std::span<const Segment2> linework) : linework_(linework), is_wide_(linework.size(), 0) {
        const std::size_t n = linework.size();
        std::vector<double> extents(n);
        // The lowest corner becomes the origin, so cell numbers start at 0. The packed cell key
        // needs that, since a negative number would spill into the other half.
        double x0 = std::numeric_limits<double>::infinity(), y0 = x0;
        for (std::size_t i = 0; i < n; ++i) {
            const Segment2& s = linework[i];
            extents[i] = std::max(std::abs(s.a.x - s.b.x), std::abs(s.a.y - s.b.y));
            x0 = std::min({x0, s.a.x, s.b.x});
            y0 = std::min({y0, s.a.y, s.b.y});
        }
        if (n == 0) return;
        std::nth_element(extents.begin(), extents.begin() + static_cast<std::ptrdiff_t>(n / 2), extents.end());
        const double cell = std::max(2.0 * extents[n / 2], 1e-6);
        if (!std::isfinite(cell) || !std::isfinite(x0) || !std::isfinite(y0)) return;
        usable_ = true;
        x0_ = x0;
        y0_ = y0;
        inv_ = 1.0 / cell;
        cells_.reserve(2 * n);
        for (std::size_t i = 0; i < n; ++i) {
            const Segment2& s = linework[i];
            const std::int64_t cx0 = cell_of(std::min(s.a.x, s.b.x), x0_), cx1 = cell_of(std::max(s.a.x, s.b.x), x0_);
            const std::int64_t cy0 = cell_of(std::min(s.a.y, s.b.y), y0_), cy1 = cell_of(std::max(s.a.y, s.b.y), y0_);
            if ((cx1 - cx0 + 1) * (cy1 - cy0 + 1) > 64) {
                wide_.push_back(static_cast<std::uint32_t>(i));
                is_wide_[i] = 1;
                continue;
            }
            for (std::int64_t cx = cx0; cx <= cx1; ++cx) {
                for (std::int64_t cy = cy0; cy <= cy1; ++cy) {
                    // cx goes above bit 21 and cy below it. cell_of limits both to 2^20, which
                    // fits, so the key is exact and the walk can take both numbers out of it
                    // again.
                    cells_[(static_cast<std::uint64_t>(cx) << 21) ^ static_cast<std::uint64_t>(cy)].push_back(
                        static_cast<std::uint32_t>(i));
                }
            }
        }
    }

    // False for non-finite coordinates: nothing can be said about such linework.
    bool usable() const { return usable_; }
    std::size_t wide_count() const { return wide_.size(); }

    // `finished` means every meeting pair was shown and none was objected to; `stopped` means that
    // visit returned true. Callers must treat `over_budget` as "not known".
    enum class Walk { finished, stopped, over_budget };
    // Calls visit(a, b) once for every pair whose boxes meet, until it returns true.
    template <class Visit>
    Walk each_meeting_pair(std::size_t budget, Visit&& visit) const {
        const std::size_t n = linework_.size();
        for (const std::uint32_t w : wide_) {
            for (std::size_t j = 0; j < n; ++j) {
                // A pair of two wide segments is taken once, from the one with the lower number. A
                // wide and a narrow one meet only here, as wide segments are in no cell.
                if (j == w || (is_wide_[j] && j < w)) continue;
                // Pairs are charged before their boxes are compared, so crowded cells use up the
                // budget even when little really meets.
                if (budget-- == 0) return Walk::over_budget;
                if (boxes_meet(linework_[w], linework_[j]) && visit(linework_[w], linework_[j])) return Walk::stopped;
            }
        }
        for (const auto& [cell_key, members] : cells_) {
            const auto cx = static_cast<std::int64_t>(cell_key >> 21);
            const auto cy = static_cast<std::int64_t>(cell_key & ((1u << 21) - 1));
            for (std::size_t p = 0; p < members.size(); ++p) {
                for (std::size_t q = p + 1; q < members.size(); ++q) {
                    if (budget-- == 0) return Walk::over_budget;
                    const Segment2& a = linework_[members[p]];
                    const Segment2& b = linework_[members[q]];
                    if (!boxes_meet(a, b)) continue;
                    // Each pair counts in one cell only: the one holding the low corner of the
                    // overlap of their boxes.
                    const double ox = std::max(std::min(a.a.x, a.b.x), std::min(b.a.x, b.b.x));
                    // This corner lies in both boxes, so both segments are listed in its cell. The
                    // pair is therefore found there, and its repeats in other shared cells are
                    // passed over.
                    const double oy = std::max(std::min(a.a.y, a.b.y), std::min(b.a.y, b.b.y));
                    if (cell_of(ox, x0_) != cx || cell_of(oy, y0_) != cy) continue;
                    if (visit(a, b)) return Walk::stopped;
                }
            }
        }
        return Walk::finished;
    }

private:
    // Touching counts as meeting, so segments that share an end are shown to the visitor.
    static bool boxes_meet(const Segment2& a, const Segment2& b) {
        return std::min(a.a.x, a.b.x) <= std::max(b.a.x, b.b.x) && std::min(b.a.x, b.b.x) <= std::max(a.a.x, a.b.x) &&
               std::min(a.a.y, a.b.y) <= std::max(b.a.y, b.b.y) && std::min(b.a.y, b.b.y) <= std::max(a.a.y, a.b.y);
    }
    // The limit is applied while the value is still a double, so a huge quotient cannot overflow
    // the cast. Everything beyond it falls into the last cell, which costs more comparisons but
    // loses no pair.
    std::int64_t cell_of(double v, double origin) const {
        constexpr std::int64_t kMaxSide = 1 << 20;
        return static_cast<std::int64_t>(std::min<double>(kMaxSide, std::floor((v - origin) * inv_)));
    }

    std::span<const Segment2> linework_;
    std::vector<char> is_wide_;
    std::vector<std::uint32_t> wide_;
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> cells_;
    bool usable_ = false;
    double x0_ = 0.0, y0_ = 0.0, inv_ = 1.0;
};

// Whether the linework crosses itself more than `limit` times (proper crossings, at points
// inside both segments). The noding of a section makes a face of every crossing, so a section
// like the cut through a fan of thousands of random triangles would take quadratic time and
// memory. Counting stops at the limit, and so does a check that would cost more than a fixed
// multiple of the segments: boxes that crowd like that would make the noding as costly.
bool crosses_itself_more_than(std::span<const Segment2> linework, std::size_t limit) {
    const std::size_t n = linework.size();
    if (n < 2) return false;
    const SegmentGrid grid(linework);
    if (!grid.usable()) return false;
    // Side of the line a-b on which c lies, as 1, -1 or 0. Two segments cross properly when each
    // has its ends strictly on opposite sides of the other, so both products must be negative. A
    // touch or a shared line gives a 0 and is not counted.
    const auto orient = [](const Point2& a, const Point2& b, const Point2& c) {
        const double v = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        return (v > 0.0) - (v < 0.0);
    };
    std::size_t crossings = 0;
    // The counter rises only for a real crossing, and the walk ends with the first one past the
    // limit. For 1000 segments the budget is 5024000 pairs.
    const auto walk = grid.each_meeting_pair(1024 * n + 4000000, [&](const Segment2& a, const Segment2& b) {
        const bool crossing = orient(a.a, a.b, b.a) * orient(a.a, a.b, b.b) < 0 &&
                              orient(b.a, b.b, a.a) * orient(b.a, b.b, a.b) < 0;
        return crossing && ++crossings > limit;
    });
    // A walk that ran out of budget counts as too many crossings, just like one stopped at the
    // limit.
    return walk != SegmentGrid::Walk::finished;
}

// Sign of the turn a -> b -> c, or 2 when floating-point rounding may have decided it (the forward
// error bound of the two-product determinant).
int certain_turn(const Point2& a, const Point2& b, const Point2& c) {
    // For (0,0), (1,0), (0,1) the products are 1 and 0, a certain left turn. For (0,0), (1,1),
    // (2,2) both are 2, the difference is 0, and the answer is 2. Points exactly on one line are
    // thus "uncertain" too, so callers test for an absolute value of 1.
    const double left = (b.x - a.x) * (c.y - a.y);
    const double right = (b.y - a.y) * (c.x - a.x);
    const double det = left - right;
    const double bound = 4e-16 * (std::abs(left) + std::abs(right));
    if (det > bound) return 1;
    if (-det > bound) return -1;
    return 2;
}

// Whether two segments meet nowhere but at one shared end, at an angle. Any doubt is a no.
bool meet_only_at_an_end(const Segment2& s, const Segment2& t) {
    // Counts equal ends over the four pairings. Two hits mean the same segment, perhaps reversed,
    // which runs along the other. This reading needs segments with two distinct ends, and the
    // caller checks that first.
    const int shared = (s.a == t.a) + (s.a == t.b) + (s.b == t.a) + (s.b == t.b);
    if (shared > 1) return false;
    if (shared == 1) {
        const Point2& t_far = (t.a == s.a || t.a == s.b) ? t.b : t.a;
        if (std::abs(certain_turn(s.a, s.b, t_far)) == 1) return true;
        // On one line they still meet only at the shared end when they leave it in opposite
        // directions.
        const Point2& p = (s.a == t.a || s.a == t.b) ? s.a : s.b;
        const Point2& s_far = (p == s.a) ? s.b : s.a;
        const double ux = s_far.x - p.x, uy = s_far.y - p.y, vx = t_far.x - p.x, vy = t_far.y - p.y;
        const double dot = ux * vx + uy * vy;
        // For (0,0)-(1,0) and (1,0)-(2,0) the directions from the shared point are -1 and 1, the
        // dot product is -1, and they only touch. With (1,0)-(0.5,0) it is 0.5: the segments
        // overlap, so the answer is no.
        return -dot > 4e-16 * (std::abs(ux * vx) + std::abs(uy * vy));
    }
    // Without a shared end they must not touch at all. That is certain when both ends of one lie
    // on the same side of the other's line; it is tried both ways, as one of the two lines may
    // well cut between the ends.
    const int d1 = certain_turn(t.a, t.b, s.a), d2 = certain_turn(t.a, t.b, s.b);
    if (std::abs(d1) == 1 && d1 == d2) return true;
    const int d3 = certain_turn(s.a, s.b, t.a), d4 = certain_turn(s.a, s.b, t.b);
    return std::abs(d3) == 1 && d3 == d4;
}

}  // namespace

// Whether the linework is noded already: every segment has two distinct ends and meets the others
// only at shared ends, never along a line. Its union is then the same segments in the same order
// and direction, so the union can be left out. When the boxes crowd the grid the answer is no,
// and the union decides.
bool detail::linework_already_noded(std::span<const Segment2> linework) {
    // A wrong yes would skip the noding that the polygonizer needs, while a wrong no only costs
    // time, so every unclear case ends in false. The visitor returns true at the first offending
    // pair and ends the walk there. Pairs whose boxes do not meet cannot touch and are not looked
    // at.
    const std::size_t n = linework.size();
    if (n < 2) return false;
    for (const Segment2& s : linework)
        if (s.a == s.b) return false;
    const SegmentGrid grid(linework);
    if (!grid.usable() || grid.wide_count() > 64) return false;
    return grid.each_meeting_pair(64 * n + 100000, [](const Segment2& a, const Segment2& b) {
               return !meet_only_at_an_end(a, b);
           }) == SegmentGrid::Walk::finished;
}

// For linework that is noded already and consists of separate simple rings. Each ring becomes its
// first segment plus one line through the rest: the square A-B, B-C, C-D, D-A gives {A, B} and {B,
// C, D, A}. Any point that does not end exactly two segments, and any other irregularity, gives
// nullopt, and the caller then passes the segments one by one.
std::optional<std::vector<std::vector<Point2>>> detail::rings_as_two_lines(std::span<const Segment2> linework) {
    const std::size_t n = linework.size();
    // Fewer than three segments enclose nothing. The upper limit keeps segment and end numbers
    // within 32 bits, with UINT32_MAX left over as the mark of a free slot.
    if (n < 3 || n >= (std::size_t{1} << 31)) return std::nullopt;
    // Each point with the two segments it ends; -0.0 and 0.0 are one point to the polygonizer, so
    // a point met in both forms leaves the work to it.
    struct End {
        Point2 at;
        std::uint32_t segments[2];
        std::uint32_t count = 0;
    };
    // Both zeros hash alike, so a point written once with -0.0 and once with 0.0 reaches the same
    // entry, where the bit comparison can notice the difference.
    const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v + 0.0); };
    // Open addressing over the ends, at most half full.
    std::size_t capacity = 16;
    while (capacity < 4 * n) capacity <<= 1;
    const std::size_t mask = capacity - 1;
    std::vector<std::uint32_t> slots(capacity, UINT32_MAX);
    std::vector<End> ends;
    ends.reserve(n + 1);
    std::vector<std::array<std::uint32_t, 2>> end_of(n);  // per segment: its a end, its b end
    // Gives the number of the point, adding it if it is new. nullopt ends the whole attempt: the
    // coordinate is not finite, there are too many points, or a zero is written in two ways.
    const auto find_or_add = [&](const Point2& p) -> std::optional<std::uint32_t> {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
        std::uint64_t h = bits(p.x) * 0x9e3779b97f4a7c15ULL ^ (bits(p.y) + 0x632be59bd9b4e019ULL);
        h ^= h >> 29;
        for (std::size_t pos = static_cast<std::size_t>(h) & mask;; pos = (pos + 1) & mask) {
            const std::uint32_t e = slots[pos];
            if (e == UINT32_MAX) {
                if (ends.size() >= n + 1) return std::nullopt;  // more ends than a ring set has
                ends.push_back({p, {0, 0}, 0});
                slots[pos] = static_cast<std::uint32_t>(ends.size() - 1);
                return slots[pos];
            }
            if (ends[e].at == p) {
                if (std::bit_cast<std::uint64_t>(ends[e].at.x) != std::bit_cast<std::uint64_t>(p.x) ||
                    std::bit_cast<std::uint64_t>(ends[e].at.y) != std::bit_cast<std::uint64_t>(p.y)) {
                    return std::nullopt;
                }
                return e;
            }
        }
    };
    for (std::size_t i = 0; i < n; ++i) {
        for (int side = 0; side < 2; ++side) {
            const std::optional<std::uint32_t> e = find_or_add(side == 0 ? linework[i].a : linework[i].b);
            if (!e) return std::nullopt;
            End& end = ends[*e];
            // A third segment at one point is a branch, not a plain ring.
            if (end.count == 2) return std::nullopt;
            end.segments[end.count++] = static_cast<std::uint32_t>(i);
            end_of[i][side] = *e;
        }
        if (end_of[i][0] == end_of[i][1]) return std::nullopt;
    }
    // A point with a single segment is a loose end. After this test every point leads on to
    // exactly one other segment, which the walk below relies on.
    for (const End& end : ends) {
        if (end.count != 2) return std::nullopt;
    }
    std::vector<std::vector<Point2>> lines;
    std::vector<char> walked(n, 0);
    for (std::size_t first = 0; first < n; ++first) {
        if (walked[first]) continue;
        walked[first] = 1;
        lines.push_back({linework[first].a, linework[first].b});
        std::vector<Point2> rest{linework[first].b};
        std::uint32_t at = end_of[first][1];
        std::uint32_t came = static_cast<std::uint32_t>(first);
        for (;;) {
            const End& end = ends[at];
            // Each point knows its two segments, so the way on is the one the walk did not come
            // by. The ring is complete when that is the segment it started with.
            const std::uint32_t next = end.segments[0] == came ? end.segments[1] : end.segments[0];
            if (next == first) break;
            if (walked[next]) return std::nullopt;
            walked[next] = 1;
            // Segments may be stored either way round. The walk adds the end away from the current
            // point, whichever of the two that is.
            const bool forward = end_of[next][0] == at;
            rest.push_back(forward ? linework[next].b : linework[next].a);
            at = forward ? end_of[next][1] : end_of[next][0];
            came = next;
        }
        lines.push_back(std::move(rest));
    }
    return lines;
}

namespace {

// Failures come back in the error field and do not leave as exceptions. Anything not larger than
// one grid cell is treated as no ring, both when the linework is thinned out and when the faces
// are read.
PolygonizeResult polygonize_segments(std::span<const Segment2> all_linework, double grid) {
    PolygonizeResult result;
    if (!geometry_backend::geos_available()) {
        result.error = kGeosMissing;
        return result;
    }
    try {
        const double min_area = grid * grid;
        const std::vector<Segment2> linework = without_ringless_groups(all_linework, min_area);
        if (linework.empty()) return result;
        // Noded linework is its own union, segment for segment in the same order and direction;
        // when it is plain rings, two lines a ring make the same faces.
        const bool already_noded = detail::linework_already_noded(linework);
        std::optional<std::vector<std::vector<Point2>>> ring_lines;
        if (already_noded) ring_lines = detail::rings_as_two_lines(linework);
        std::vector<geos_wrap::Geom> lines;
        if (ring_lines) {
            lines.reserve(ring_lines->size());
            for (const std::vector<Point2>& line : *ring_lines) lines.push_back(geos_wrap::make_linestring(line));
        } else {
            lines.reserve(linework.size());
            for (const Segment2& s : linework) lines.push_back(geos_wrap::make_linestring({s.a, s.b}));
        }
        const geos_wrap::Geom multi = geos_wrap::make_collection(GEOS_MULTILINESTRING, std::move(lines));
        geos_wrap::Geom unioned;
        // A borrowed pointer to either the lines or their union. Both owners live on past the
        // polygonize call.
        const GEOSGeometry* noded = multi.get();
        // The polygonizer joins lines only at their ends. The union splits crossing segments at
        // the crossing points and merges overlaps, so that the pieces do meet at ends.
        if (!already_noded) {
            unioned = geos_wrap::unary_union(multi.get());
            noded = unioned.get();
        }
        const geos_wrap::Geom faces = geos_wrap::polygonize({noded});
        std::set<std::vector<Point2>> seen;
        Contours rings;
        const int count = geos_wrap::num_geometries(faces.get());
        for (int i = 0; i < count; ++i) {
            const GEOSGeometry* polygon = geos_wrap::geometry_n(faces.get(), i);
            if (geos_wrap::is_empty(polygon) || geos_wrap::area(polygon) <= min_area) continue;
            // Hole borders are taken as rings too. A hole filled by another face appears a second
            // time as that face's outer border, and the key lets it through once: two nested
            // squares give the faces "frame" and "inner square", but only two rings.
            std::vector<const GEOSGeometry*> boundary{geos_wrap::exterior_ring(polygon)};
            const int holes = geos_wrap::num_interior_rings(polygon);
            for (int h = 0; h < holes; ++h) boundary.push_back(geos_wrap::interior_ring_n(polygon, h));
            for (const GEOSGeometry* ring : boundary) {
                Contour points = geos_wrap::coords(ring);
                if (points.size() < 4) continue;
                auto key = canonical_key(points);
                if (!key || !seen.insert(std::move(*key)).second) continue;
                // Each ring is judged as a polygon of its own, since a hole border was so far only
                // a part of a larger face.
                const geos_wrap::Geom alone = geos_wrap::make_polygon(points);
                if (!geos_wrap::is_valid(alone.get()) || geos_wrap::area(alone.get()) <= min_area) continue;
                rings.push_back(std::move(points));
            }
        }
        // Largest ring first. The area is doubled for every ring alike, which does not affect the
        // order, and the stable sort leaves equal rings in the order found.
        std::vector<std::pair<double, std::size_t>> order;
        order.reserve(rings.size());
        for (std::size_t i = 0; i < rings.size(); ++i) order.push_back({std::abs(shoelace2(rings[i])), i});
        std::stable_sort(order.begin(), order.end(),
                         [](const auto& l, const auto& r) { return l.first > r.first; });
        for (const auto& [area2, index] : order) result.rings.push_back(std::move(rings[index]));
    } catch (const std::exception& exc) {
        // Rings moved over before the failure are thrown away, so an error never comes with half a
        // result.
        result.rings.clear();
        result.error = errors::describe_exception(exc);
    }
    return result;
}

// Closed chains of at least four points whose ends lie within `tol`.
Contours closed_chains(Contours& chains, double tol) {
    // Copies the chains and leaves the list whole, because reconstruct_section_paths later takes
    // the open paths from the same list. Four points are the least for a ring: a triangle with its
    // first point repeated.
    Contours closed;
    const double tol2 = tol * tol;
    for (Contour& chain : chains) {
        if (chain.size() >= 4 && point_distance_sq(chain.front(), chain.back()) <= tol2) {
            closed.push_back(chain);
        }
    }
    return closed;
}

// Bridges between dangling ends of the repair linework: pairs within `limit`, shortest first;
// all dangling ends must pair up or no bridge is kept.
std::vector<Segment2> bridge_dangling_points(const std::vector<Point2>& dangling, double limit) {
    // i and j are positions in the list of loose ends, with i below j, so each pair appears once.
    struct Candidate {
        double distance;
        std::size_t i;
        std::size_t j;
    };
    std::vector<Candidate> candidates;
    // A grid of cell size `limit` finds every pair within it without comparing all pairs.
    const double inv = 1.0 / limit;
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> cells;
    auto cell_key = [](std::int64_t cx, std::int64_t cy) {
        return (static_cast<std::uint64_t>(cx) * 0x9e3779b97f4a7c15ULL) ^ static_cast<std::uint64_t>(cy);
    };
    std::vector<std::pair<std::int64_t, std::int64_t>> cell_of(dangling.size());
    for (std::size_t i = 0; i < dangling.size(); ++i) {
        const std::int64_t cx = cell_coordinate(std::floor(dangling[i].x * inv));
        const std::int64_t cy = cell_coordinate(std::floor(dangling[i].y * inv));
        cell_of[i] = {cx, cy};
        cells[cell_key(cx, cy)].push_back(i);
    }
    std::vector<char> has_partner(dangling.size(), 0);
    for (std::size_t i = 0; i < dangling.size(); ++i) {
        const auto [cx, cy] = cell_of[i];
        for (std::int64_t dx = -1; dx <= 1; ++dx) {
            for (std::int64_t dy = -1; dy <= 1; ++dy) {
                auto it = cells.find(cell_key(cx + dx, cy + dy));
                if (it == cells.end()) continue;
                for (std::size_t j : it->second) {
                    // Checks the true cell, as different cells may share a hash key. Without this,
                    // an entry met under two keys would be taken twice.
                    if (j <= i || cell_of[j] != std::make_pair(cx + dx, cy + dy)) continue;
                    const double d = std::sqrt(point_distance_sq(dangling[i], dangling[j]));
                    if (d <= limit) {
                        candidates.push_back({d, i, j});
                        has_partner[i] = has_partner[j] = 1;
                    }
                }
            }
        }
        // Every pair with i is known now: an end that no other end comes near stays unpaired,
        // and then no bridge is kept.
        if (!has_partner[i]) return {};
    }
    // The positions break ties in distance, so the outcome does not depend on the order in which
    // the hash map gave the pairs.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& l, const Candidate& r) {
        if (l.distance != r.distance) return l.distance < r.distance;
        if (l.i != r.i) return l.i < r.i;
        return l.j < r.j;
    });
    std::vector<char> taken(dangling.size(), 0);
    std::size_t taken_count = 0;
    std::vector<Segment2> bridges;
    // Greedy, the shortest pair first. With ends at 0, 0.1, 0.25 and 0.4 on a line and a limit of
    // 0.2, it joins 0 with 0.1 and 0.25 with 0.4. With ends at 0, 0.15, 0.25 and 0.4 it joins the
    // middle two first, the outer ones are left over, and all bridges are discarded.
    for (const Candidate& c : candidates) {
        if (taken[c.i] || taken[c.j]) continue;
        taken[c.i] = taken[c.j] = 1;
        taken_count += 2;
        bridges.push_back({dangling[c.i], dangling[c.j]});
    }
    if (taken_count != dangling.size()) bridges.clear();
    return bridges;
}

// An empty setting counts as "perimeters", hence off. Case and surrounding blanks do not matter,
// so " Surface " is on.
bool surface_mode_on(const std::string& mode) {
    const std::string text = mode.empty() ? std::string("perimeters") : mode;
    return pynum::lower_ascii(pynum::strip(text)) == "surface";
}

}  // namespace

// ======================================================================================
// Reading
// ======================================================================================

Mesh load_mesh(const std::filesystem::path& path) {
    // The file type is decided by the extension alone, in any case; the content is judged by the
    // reader chosen. The error shows the extension as the user wrote it.
    const std::string ext = extension_of(path);
    const std::string lowered = pynum::lower_ascii(ext);
    if (lowered == ".stl") return load_stl(path);
    if (lowered == ".obj") return load_obj(path);
    throw errors::ValueError("Unsupported mesh format: " + ext);
}

// Tries the file as a binary table first and falls back to text. The decision rests on the
// triangle count and the file size, not on a leading "solid", because binary files may begin with
// that word as well.
Mesh load_stl(const std::filesystem::path& path) {
    std::uint64_t size = 0;
    FileHandle file = open_for_reading(path, &size);
    unsigned char head[84];
    const std::size_t got = std::fread(head, 1, sizeof head, file.get());
    if (got == sizeof head) {
        const std::uint32_t count = static_cast<std::uint32_t>(head[80]) |
                                    (static_cast<std::uint32_t>(head[81]) << 8) |
                                    (static_cast<std::uint32_t>(head[82]) << 16) |
                                    (static_cast<std::uint32_t>(head[83]) << 24);
        // Twelve triangles need 84 + 600 = 684 bytes; extra bytes at the end are accepted. In a
        // text file these four bytes are characters: four spaces read as 538976288 triangles,
        // about 27 GB, so the test fails and the text reader takes over. The product is formed in
        // 64 bits, as a 32-bit one could wrap and let such a count through.
        if (count > 0 && 84 + 50 * static_cast<std::uint64_t>(count) <= size) {
            Mesh mesh = read_binary_stl(file.get(), count);
            if (!mesh.faces.empty()) return without_unused_vertices(std::move(mesh));
        }
    }
    // Not binary, or no triangle survived: the same bytes as ASCII, with fresh tables.
    std::rewind(file.get());
    try {
        return read_ascii_stl(file.get());
    } catch (const errors::RuntimeError& error) {
        // A binary table cut short reads as no mesh at all: say so, with its counts.
        if (std::string_view(error.what()) != NO_READABLE_STL) throw;
        // The file is looked at once more by path, only on this failure route. If no message comes
        // back, the first error goes on unchanged.
        if (auto cut = mesh_preview_cache::cut_stl_message(path)) throw errors::RuntimeError(*cut);
        throw;
    }
}

// A single pass, so a face can name only vertices from lines above it. Vertices are not welded, as
// the file shares them by number already. Texture, normal and group lines match neither "v" nor
// "f" and are ignored.
Mesh load_obj(const std::filesystem::path& path) {
    FileHandle file = open_for_reading(path);
    Mesh mesh;
    LineReader reader(file.get());
    std::string storage;
    std::string_view line;
    std::vector<std::string_view> tokens;
    std::vector<std::int64_t> indices;
    // Vertex lines that could not be read keep their number; faces using them are dropped.
    std::vector<char> unreadable;
    bool any_unreadable = false;
    // The first face corner that names no vertex: refused by the slice, and told in the message
    // when no face is left.
    std::string bad_index, bad_reference;
    std::int64_t line_number = 0;
    while (reader.next(line)) {
        ++line_number;
        const std::string_view text = pynum::strip(clean_utf8(line, storage));
        if (text.empty() || text.front() == '#') continue;
        tokens.clear();
        std::size_t i = 0;
        while (i < text.size()) {
            while (i < text.size() && is_blank(text[i])) ++i;
            if (i >= text.size()) break;
            std::size_t j = i;
            while (j < text.size() && !is_blank(text[j])) ++j;
            tokens.push_back(text.substr(i, j - i));
            i = j;
        }
        if (tokens[0] == "v") {
            std::optional<double> x, y, z;
            if (tokens.size() >= 4) {
                x = parse_number(tokens[1]);
                y = parse_number(tokens[2]);
                z = parse_number(tokens[3]);
            }
            const bool readable = x && y && z;
            // An unreadable vertex takes its place as (0, 0, 0), so that the numbers of all later
            // vertices stay right. No kept face uses it, and the final clean-up removes it before
            // it can affect the bounds.
            mesh.vertices.push_back(readable ? Vec3{*x, *y, *z} : Vec3{0.0, 0.0, 0.0});
            unreadable.push_back(readable ? 0 : 1);
            any_unreadable = any_unreadable || !readable;
        } else if (tokens[0] == "f" && tokens.size() >= 4) {
            const auto vertex_count = static_cast<std::int64_t>(mesh.vertices.size());
            indices.clear();
            for (std::size_t t = 1; t < tokens.size(); ++t) {
                // "7/1/3" is cut to "7", the vertex part. Without a slash, find gives npos and the
                // whole token remains.
                const std::string_view written = tokens[t].substr(0, tokens[t].find('/'));
                const auto index = obj_index(written, vertex_count);
                if (!index) continue;
                indices.push_back(*index);
                // Only the first bad reference is kept. The English text goes into the error
                // below, the other one into the mesh for the caller to show.
                if (bad_index.empty() && (*index < 0 || *index >= vertex_count)) {
                    bad_index = "line " + std::to_string(line_number) + " refers to vertex " + std::string(written) +
                                ", and " + std::to_string(vertex_count) + " vertices precede it";
                    bad_reference = obj_bad_reference(line_number, written, vertex_count);
                }
            }
            auto valid = [&](std::int64_t v) { return v >= 0 && v < vertex_count; };
            // Only to be asked about an index that `valid` has accepted, as it reads the table
            // directly. That is why the range test comes first in the loop.
            auto broken = [&](std::int64_t v) { return any_unreadable && unreadable[static_cast<std::size_t>(v)] != 0; };
            // Splits a polygon into a fan around its first corner: 4 5 6 7 gives (4, 5, 6) and (4,
            // 6, 7). A triangle naming a missing vertex is left out without being counted as
            // dropped; bad_reference tells of it. One using an unreadable vertex is counted.
            for (std::size_t k = 1; k + 1 < indices.size(); ++k) {
                if (valid(indices[0]) && valid(indices[k]) && valid(indices[k + 1])) {
                    if (broken(indices[0]) || broken(indices[k]) || broken(indices[k + 1])) {
                        ++mesh.dropped_faces;
                        continue;
                    }
                    mesh.faces.push_back({static_cast<int>(indices[0]), static_cast<int>(indices[k]),
                                          static_cast<int>(indices[k + 1])});
                }
            }
        }
    }
    if (mesh.vertices.empty() || mesh.faces.empty()) {
        throw errors::RuntimeError("OBJ file has no readable mesh" + (bad_index.empty() ? "" : ": " + bad_index));
    }
    mesh.bad_reference = std::move(bad_reference);
    return without_unused_vertices(std::move(mesh));
}

// Takes the index as the file spells it, not the converted one, so that a negative or oversized
// reference can be found again by searching the text.
std::string obj_bad_reference(std::int64_t line, std::string_view written, std::int64_t preceding) {
    return "строка " + std::to_string(line) + " ссылается на вершину " + std::string(written) +
           ", а вершин до этой строки: " + std::to_string(preceding);
}

std::string obj_bad_reference_refusal(const std::string& file_name, const std::string& reference) {
    return "В файле OBJ " + file_name + " грань указывает на вершину, которой нет: " + reference;
}

// The result is min x, y, z followed by max x, y, z. An empty list throws, since no box would be
// true of it.
MeshBounds bounds(std::span<const Vec3> vertices) {
    if (vertices.empty()) throw errors::ValueError("Cannot calculate bounds of an empty mesh");
    const Vec3& first = vertices.front();
    MeshBounds b{first.x, first.y, first.z, first.x, first.y, first.z};
    for (std::size_t i = 1; i < vertices.size(); ++i) {
        const Vec3& v = vertices[i];
        // The else is sound because both limits start from the same vertex: a value below the
        // minimum cannot be above the maximum as well.
        if (v.x < b[0]) b[0] = v.x; else if (v.x > b[3]) b[3] = v.x;
        if (v.y < b[1]) b[1] = v.y; else if (v.y > b[4]) b[4] = v.y;
        if (v.z < b[2]) b[2] = v.z; else if (v.z > b[5]) b[5] = v.z;
    }
    return b;
}

// ======================================================================================
// Placement
// ======================================================================================

double detail::signed_scale(double value, double fallback_sign) {
    // Keeps a scale factor away from zero, where the model would collapse into a plane. 0 gives
    // 0.001, -0.0005 gives -0.001, and 0 with a negative fallback gives -0.001, so a mirrored
    // model stays mirrored.
    if (std::abs(value) >= 0.001) return value;
    if (value >= 0.0 && fallback_sign >= 0.0) return 0.001;
    return -0.001;
}

// Moves the middle of the box in x and y, and its lowest height, to the origin, then scales,
// rotates about x, y and z in that order, and moves the model to its place. The height is settled
// last, when the lowest rotated point is known.
std::vector<Vec3> transform_vertices(std::span<const Vec3> vertices, const mesh_spec::MeshSpec& spec) {
    std::vector<Vec3> placed;
    if (vertices.empty()) return placed;
    const MeshBounds b = bounds(vertices);
    const double mx = (b[0] + b[3]) / 2.0;
    const double my = (b[1] + b[4]) / 2.0;
    const double mz = b[2];
    const double ox = spec.offset[0];
    const double oy = spec.offset[1];
    const double ux = spec.move_x;
    const double uy = spec.move_y;
    const double uz = spec.move_z;
    const double base = detail::signed_scale(spec.scale, 1.0);
    // An axis without its own factor takes the common one. The common factor, already kept from
    // zero, also lends its sign to an axis factor that is too small.
    const double fx = detail::signed_scale(spec.scale_x.value_or(base), base);
    const double fy = detail::signed_scale(spec.scale_y.value_or(base), base);
    const double fz = detail::signed_scale(spec.scale_z.value_or(base), base);
    constexpr double deg = std::numbers::pi / 180.0;
    const double rx = spec.rotate_x * deg;
    const double ry = spec.rotate_y * deg;
    const double rz = spec.rotate_z * deg;
    const double cx = std::cos(rx), sx = std::sin(rx);
    const double cy = std::cos(ry), sy = std::sin(ry);
    const double cz = std::cos(rz), sz = std::sin(rz);

    // Chunks of vertices side by side. A chunk's lowest height is its first strictly lower one, the
    // first chunk's starting from its first vertex, so that taking them in order gives what one
    // pass over all would.
    constexpr std::size_t kChunk = 16384;
    const std::size_t count = vertices.size();
    // Rounded up, so 20000 vertices make two chunks, the second with 3616. The early return for an
    // empty list guarantees at least one chunk, which chunk_low[0] below depends on.
    const std::size_t chunks = (count + kChunk - 1) / kChunk;
    placed.resize(count);
    std::vector<double> chunk_low(chunks);
    parallel::for_each_index(chunks, [&](std::size_t c) {
        double zlow = std::numeric_limits<double>::infinity();
        bool first = c == 0;
        const std::size_t end = std::min(count, (c + 1) * kChunk);
        for (std::size_t i = c * kChunk; i < end; ++i) {
            const Vec3& v = vertices[i];
            double lx = (v.x - mx) * fx;
            double ly = (v.y - my) * fy;
            double lz = (v.z - mz) * fz;
            // Each rotation needs both old values, so the new pair goes into temporaries before
            // either is overwritten. A quarter turn about x takes (0, 1, 0) to (0, 0, 1); the turn
            // about y then starts from that result.
            double ny = ly * cx - lz * sx;
            double nz = ly * sx + lz * cx;
            ly = ny;
            lz = nz;
            double nx = lx * cy + lz * sy;
            nz = -lx * sy + lz * cy;
            lx = nx;
            lz = nz;
            nx = lx * cz - ly * sz;
            ny = lx * sz + ly * cz;
            lx = nx;
            ly = ny;
            placed[i] = {mx + ox + ux + lx, my + oy + uy + ly, lz};
            if (first || lz < zlow) zlow = lz;
            first = false;
        }
        // Each chunk writes only its own entry and its own range of `placed`, so the threads need
        // no lock.
        chunk_low[c] = zlow;
    });
    double zlow = chunk_low[0];
    for (std::size_t c = 1; c < chunks; ++c) {
        if (chunk_low[c] < zlow) zlow = chunk_low[c];
    }
    // Sets the lowest point at move_z: with a lowest height of -5 after rotation and move_z 2,
    // everything rises by 7. The second round of chunks can begin only now, since the shift
    // depends on all of the first.
    const double bed_shift = uz - zlow;
    parallel::for_each_index(chunks, [&](std::size_t c) {
        const std::size_t end = std::min(count, (c + 1) * kChunk);
        for (std::size_t i = c * kChunk; i < end; ++i) placed[i].z += bed_shift;
    });
    return placed;
}

// ======================================================================================
// Sectioning
// ======================================================================================

std::vector<Segment2> slice_mesh(std::span<const Vec3> vertices, std::span<const Face> faces,
                                 double z_plane, double tol) {
    // Looks at every face and returns loose segments in face order. Nothing is joined, and an edge
    // lying in the plane may appear twice.
    std::vector<Segment2> out;
    for (const Face& face : faces) cut_face(vertices.data(), vertices.size(), face, z_plane, tol, out);
    return out;
}

std::vector<Segment2> slice_mesh_face_indices(std::span<const Vec3> vertices, std::span<const Face> faces,
                                              std::span<const int> face_indices, double z_plane,
                                              double tol) {
    std::vector<Segment2> out;
    for (int index : face_indices) {
        // Numbers outside the face list are passed over, and a face listed twice is cut twice. The
        // lists made by bin_faces_by_band can be passed in band by band.
        if (index < 0 || static_cast<std::size_t>(index) >= faces.size()) continue;
        cut_face(vertices.data(), vertices.size(), faces[index], z_plane, tol, out);
    }
    return out;
}

// Lists the faces for each band in one flat array: those of band b stand from offsets[b] up to
// offsets[b + 1]. The bands must be sorted upwards, because the first one is found by binary
// search over their tops.
FaceBands bin_faces_by_band(std::span<const Vec3> vertices, std::span<const Face> faces,
                            std::span<const std::pair<double, double>> bands) {
    FaceBands out;
    out.offsets.assign(bands.size() + 1, 0);
    if (bands.empty()) return out;
    // Each face meets a run of consecutive bands: the first whose top reaches its lowest point,
    // up to the last whose bottom lies under its highest point.
    std::vector<double> tops(bands.size());
    for (std::size_t i = 0; i < bands.size(); ++i) tops[i] = bands[i].second;
    auto band_range = [&](const Face& f) -> std::pair<std::size_t, std::size_t> {
        for (int index : f) {
            if (index < 0 || static_cast<std::size_t>(index) >= vertices.size()) return {0, 0};
        }
        const double z0 = vertices[f[0]].z, z1 = vertices[f[1]].z, z2 = vertices[f[2]].z;
        const double zmin = std::min({z0, z1, z2});
        const double zmax = std::max({z0, z1, z2});
        // For bands 0-1, 1-2 and 2-3 and a face from 0.5 to 1.5, the first top not below 0.5 is
        // that of band 0, and the bottoms 0 and 1 are within reach while 2 is not. The range is 0
        // up to, but not including, 2. Touching counts: a flat face at height 1 belongs to both
        // bands that meet there.
        std::size_t first = static_cast<std::size_t>(std::lower_bound(tops.begin(), tops.end(), zmin) - tops.begin());
        std::size_t last = first;
        while (last < bands.size() && bands[last].first <= zmax) ++last;
        return {first, last};
    };
    // The counts go one place further on, so that the running sum below turns them into start
    // positions. Both passes must use the same band_range, since the second writes exactly as many
    // entries as the first counted.
    for (const Face& f : faces) {
        const auto [first, last] = band_range(f);
        for (std::size_t b = first; b < last; ++b) ++out.offsets[b + 1];
    }
    for (std::size_t b = 0; b < bands.size(); ++b) out.offsets[b + 1] += out.offsets[b];
    out.faces.resize(out.offsets.back());
    std::vector<std::size_t> fill(out.offsets.begin(), out.offsets.end() - 1);
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const auto [first, last] = band_range(faces[i]);
        for (std::size_t b = first; b < last; ++b) out.faces[fill[b]++] = static_cast<int>(i);
    }
    return out;
}

// ======================================================================================
// Chaining
// ======================================================================================

Contours connect_segments(std::span<const Segment2> segments, double tol) {
    // Starts with the first unused segment, extends it forwards until no free end lies near, then
    // backwards from its start, and begins the next chain. Every segment ends up in exactly one
    // chain, and segments may be used in either direction.
    Contours paths;
    if (segments.empty()) return paths;
    // The floor keeps the cell size and its inverse usable when the tolerance is zero or negative.
    const double tolerance = pynum::py_max(1e-06, tol);
    const double inv = 1.0 / tolerance;
    const double tol2 = tolerance * tolerance;
    const EndGrid grid(segments, inv);
    std::vector<char> used(segments.size(), 0);

    auto end_point = [&](std::uint32_t entry) -> const Point2& {
        const Segment2& s = segments[entry / 2];
        return (entry % 2 == 0) ? s.a : s.b;
    };
    auto other_end = [&](std::uint32_t entry) -> const Point2& {
        const Segment2& s = segments[entry / 2];
        return (entry % 2 == 0) ? s.b : s.a;
    };
    // Nearest free end within the tolerance; on equal distance the one met last wins.
    auto find_match = [&](const Point2& point) -> std::optional<std::uint32_t> {
        const auto [kx, ky] = grid.key(point);
        // The grid cells are as wide as the tolerance, so the cell of the point and its eight
        // neighbours are searched. best_d starts at the limit itself, which makes it the distance
        // test as well.
        std::optional<std::uint32_t> best;
        double best_d = tol2;
        for (std::int64_t dx = -1; dx <= 1; ++dx) {
            for (std::int64_t dy = -1; dy <= 1; ++dy) {
                for (std::uint32_t entry : grid.bucket(kx + dx, ky + dy)) {
                    if (used[entry / 2]) continue;
                    const double d = point_distance_sq(point, end_point(entry));
                    if (d <= best_d) {
                        best = entry;
                        best_d = d;
                    }
                }
            }
        }
        return best;
    };

    // Only ever moves forward, so finding the next start costs one pass over all segments in
    // total.
    std::size_t next_free = 0;
    Contour forward;
    Contour backward;
    for (;;) {
        while (next_free < segments.size() && used[next_free]) ++next_free;
        if (next_free >= segments.size()) break;
        // Marked before the search, or the chain would find the ends of its own first segment.
        used[next_free] = 1;
        forward.assign({segments[next_free].a, segments[next_free].b});
        backward.clear();  // points put in front of the chain, nearest to it last
        while (auto match = find_match(forward.back())) {
            used[*match / 2] = 1;
            // Only the far end is added. The matching near end is dropped in favour of the point
            // already in the chain: a chain ending at (1, 0) that meets the segment (1.001, 0)-(2,
            // 0) goes on with (2, 0) alone.
            forward.push_back(other_end(*match));
        }
        for (;;) {
            // The front of the chain is the last point put before it, or the first point of the
            // forward part as long as there is none.
            const Point2& head = backward.empty() ? forward.front() : backward.back();
            const auto match = find_match(head);
            if (!match) break;
            used[*match / 2] = 1;
            backward.push_back(other_end(*match));
        }
        Contour chain;
        chain.reserve(backward.size() + forward.size());
        chain.insert(chain.end(), backward.rbegin(), backward.rend());
        chain.insert(chain.end(), forward.begin(), forward.end());
        // Ends that nearly meet are made exactly equal, so that the area sum over consecutive
        // points sees a ring without a gap.
        if (chain.size() >= 2 && point_distance_sq(chain.front(), chain.back()) <= tol2) {
            chain.back() = chain.front();
        }
        paths.push_back(std::move(chain));
    }
    return paths;
}

double path_length(std::span<const Point2> path) {
    double total = 0.0;
    // A ring has its closing edge counted only if the first point is repeated at the end. Writing
    // i + 1 < size instead of size - 1 keeps an empty path from wrapping around.
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        total += std::sqrt(point_distance_sq(path[i], path[i + 1]));
    }
    return total;
}

// ======================================================================================
// Closed-contour reconstruction
// ======================================================================================

ClosedContours reconstruct_closed_contours(std::span<const Segment2> segments, double snap_tolerance) {
    // Works in stages and stops at the first that is good enough: polygonize on the requested
    // grid, polygonize on a coarser grid with gaps bridged, and finally plain chaining. The info
    // fields are set before any early return, so each result carries them.
    ClosedContours result;
    json_io::Json& info = result.info;
    info = json_io::Json::object();
    info["raw_segments"] = static_cast<std::int64_t>(segments.size());
    info["unique_segments"] = 0;
    info["polygonized_contours"] = 0;
    info["fallback_used"] = false;
    info["bridged_gaps"] = 0;
    if (segments.empty()) return result;
    // Limited to the range from 0.001 to 0.1: a requested 0.5 becomes 0.1.
    const double base_grid = pynum::py_max(0.001, pynum::py_min(0.1, snap_tolerance));

    // Base pass: the requested precision.
    const std::vector<Segment2> cleaned = snap_segments(segments, base_grid);
    info["unique_segments"] = static_cast<std::int64_t>(cleaned.size());
    if (cleaned.empty()) return result;
    // A surface that crosses itself everywhere has no section to rebuild.
    if (crosses_itself_more_than(cleaned, cleaned.size() + 1000)) {
        // Returns without the repair pass and without chaining, as both would work on the same
        // tangle. The limit is one crossing for each segment plus 1000.
        info["polygonize_error"] = "RuntimeError: section linework crosses itself too often to be rebuilt";
        return result;
    }
    const double linework_length = total_segment_length(cleaned);
    PolygonizeResult base = polygonize_segments(cleaned, base_grid);
    const double base_ring_length = total_ring_length(base.rings);
    // Share of the linework that ended up in rings. It can exceed 1, because an edge between two
    // neighbouring rings counts for both: two unit squares side by side have 7 of linework and 8
    // of ring.
    const double base_coverage = linework_length > 1e-12 ? base_ring_length / linework_length : 0.0;
    info["linework_length_mm"] = linework_length;
    info["polygonized_length_mm"] = base_ring_length;
    info["linework_coverage"] = base_coverage;
    if (!base.error.empty()) info["polygonize_error"] = base.error;
    // 99 mm of rings from 100 mm of linework pass; 98 mm do not, and the repair pass gets its
    // chance. The base rings are kept in case it does no better.
    if (!base.rings.empty() && base_coverage >= 0.985) {
        info["polygonized_contours"] = static_cast<std::int64_t>(base.rings.size());
        result.contours = std::move(base.rings);
        return result;
    }

    // Repair pass: a coarser grid, and bridges between dangling ends.
    const double repair_grid = pynum::py_max(base_grid, 0.03);
    // Starts again from the raw segments. Snapping the cleaned ones a second time would add one
    // rounding error to the other.
    const std::vector<Segment2> repaired = snap_segments(segments, repair_grid);
    // Counts how many segments end at each point. Exact comparison works because all points lie on
    // the same grid; an end counted once is loose.
    std::unordered_map<Point2, std::size_t, PointHash> degree;
    // Lists the points in the order they appear, so that the loose ends, and with them the choice
    // of bridges, do not follow the order of the hash map.
    std::vector<Point2> first_seen;
    std::vector<double> lengths;
    lengths.reserve(repaired.size());
    for (const Segment2& s : repaired) {
        for (const Point2& p : {s.a, s.b}) {
            auto [it, fresh] = degree.try_emplace(p, 0);
            if (fresh) first_seen.push_back(p);
            ++it->second;
        }
        lengths.push_back(segment_length(s));
    }
    std::vector<Point2> dangling;
    for (const Point2& p : first_seen) {
        if (degree[p] == 1) dangling.push_back(p);
    }
    std::vector<Segment2> bridges;
    // All loose ends have to pair up, which an odd number cannot do, so the search is not even
    // begun.
    if (dangling.size() >= 2 && dangling.size() % 2 == 0) {
        std::vector<double> long_enough;
        for (double l : lengths) {
            if (l > 0.25 * repair_grid) long_enough.push_back(l);
        }
        std::sort(long_enough.begin(), long_enough.end());
        const double median_length = long_enough.empty() ? repair_grid : long_enough[long_enough.size() / 2];
        // Grows with the usual segment length, between eight grid steps and 0.5. On a repair grid
        // of 0.03, a median of 3 gives 0.36, a median of 1 gives the lower bound 0.24, and a
        // median of 10 is capped at 0.5.
        const double bridge_limit = pynum::py_min(0.5, pynum::py_max(8.0 * repair_grid, 0.12 * median_length));
        bridges = bridge_dangling_points(dangling, bridge_limit);
    }
    std::vector<Segment2> linework = repaired;
    linework.insert(linework.end(), bridges.begin(), bridges.end());
    if (!bridges.empty()) {
        double longest = 0.0;
        for (const Segment2& s : bridges) longest = std::max(longest, segment_length(s));
        info["bridged_gaps"] = static_cast<std::int64_t>(bridges.size());
        info["max_bridge_mm"] = longest;
    }
    PolygonizeResult repair = polygonize_segments(linework, repair_grid);
    const double repaired_length = total_segment_length(linework);
    const double repair_ring_length = total_ring_length(repair.rings);
    const double repair_coverage = repaired_length > 1e-12 ? repair_ring_length / repaired_length : 0.0;
    // The repaired rings are taken only if there are more of them, or if there were none before.
    // On a tie the base rings win, as they lie on the finer grid.
    if (!repair.rings.empty() && (base.rings.empty() || repair.rings.size() > base.rings.size())) {
        info["repaired_unique_segments"] = static_cast<std::int64_t>(repaired.size());
        info["polygonized_contours"] = static_cast<std::int64_t>(repair.rings.size());
        info["polygonized_length_mm"] = repair_ring_length;
        info["linework_coverage"] = repair_coverage;
        info["incomplete_polygonization_repaired"] = !base.rings.empty();
        result.contours = std::move(repair.rings);
        return result;
    }
    if (!base.rings.empty()) {
        info["polygonized_contours"] = static_cast<std::int64_t>(base.rings.size());
        result.contours = std::move(base.rings);
        return result;
    }

    // Last resort: chain the repaired linework and keep what closes.
    if (!repair.error.empty() && !info.contains("polygonize_error")) info["polygonize_error"] = repair.error;
    // Reached only when neither pass gave a ring. The chaining tolerance is one and a half repair
    // grid steps, 0.045 on a grid of 0.03; chains that do not close are left out, so the result
    // may still be empty.
    info["fallback_used"] = true;
    const double fallback_tol = 1.5 * repair_grid;
    Contours chains = connect_segments(linework, fallback_tol);
    result.contours = closed_chains(chains, fallback_tol);
    return result;
}

// ======================================================================================
// Section paths
// ======================================================================================

std::vector<Segment2> detail::deduplicate_section_segments(std::span<const Segment2> segments,
                                                           double snap_tolerance) {
    std::vector<Segment2> out;
    if (segments.empty()) return out;
    // The lower bound is finer than in reconstruct_closed_contours, so that the strict snap of the
    // route without repair, 0.0005 to 0.003, gets through unchanged.
    const double grid = pynum::py_max(0.0005, pynum::py_min(0.1, snap_tolerance));
    const double inv = 1.0 / grid;
    const double drop = grid * grid * 0.01;
    std::unordered_set<Segment2, SegmentKeyHash, SegmentKeyEqual> seen;
    seen.reserve(segments.size() * 2);
    for (const Segment2& s : segments) {
        const Point2 a = snap_point(s.a, inv);
        const Point2 b = snap_point(s.b, inv);
        if (point_distance_sq(a, b) <= drop) continue;
        const Segment2 key = (b < a) ? Segment2{b, a} : Segment2{a, b};
        if (seen.insert(key).second) out.push_back(key);
    }
    return out;
}

// With repair on, closed contours come from the polygonizer; with it off, from chaining on a much
// finer grid that closes only tiny gaps. In surface mode the chains that stay open are returned as
// well.
SectionPaths reconstruct_section_paths(std::span<const Segment2> segments, const SectionOptions& options) {
    SectionPaths result;
    const bool surface = surface_mode_on(options.surface_mode);
    const double snap = options.snap_tolerance;
    std::vector<Segment2> cleaned;
    double chain_tolerance = 0.0;
    Contours chains;
    bool chained = false;
    if (options.repair_mesh) {
        ClosedContours closed = reconstruct_closed_contours(segments, snap);
        result.closed = std::move(closed.contours);
        result.info = std::move(closed.info);
        // Needed only for the open paths of surface mode. The closed contours above were built
        // from the raw segments with their own snapping.
        cleaned = detail::deduplicate_section_segments(segments, snap);
        chain_tolerance = pynum::py_max(0.005, pynum::py_min(0.1, snap * 1.5));
    } else {
        // A tenth of the requested snap, kept between 0.0005 and 0.003: a snap of 0.02 gives 0.002
        // and a chaining tolerance of 0.003, against 0.03 on the repair route.
        const double strict_snap = pynum::py_max(0.0005, pynum::py_min(0.003, snap * 0.1));
        cleaned = detail::deduplicate_section_segments(segments, strict_snap);
        chain_tolerance = pynum::py_max(0.001, strict_snap * 1.5);
        chains = connect_segments(cleaned, chain_tolerance);
        chained = true;
        result.closed = closed_chains(chains, chain_tolerance);
        result.info = json_io::Json::object();
        result.info["raw_segments"] = static_cast<std::int64_t>(segments.size());
        result.info["unique_segments"] = static_cast<std::int64_t>(cleaned.size());
        result.info["polygonized_contours"] = static_cast<std::int64_t>(result.closed.size());
        result.info["fallback_used"] = false;
    }
    if (surface && !cleaned.empty()) {
        if (!chained) chains = connect_segments(cleaned, chain_tolerance);
        const double tol2 = chain_tolerance * chain_tolerance;
        for (Contour& chain : chains) {
            if (chain.size() < 2) continue;
            // The same test as in closed_chains. On the route without repair the tolerance is the
            // same too, so a chain goes either to the closed contours or to the open paths, not to
            // both.
            if (chain.size() >= 4 && point_distance_sq(chain.front(), chain.back()) <= tol2) continue;
            result.open.push_back(std::move(chain));
        }
    }
    // Written after both routes, because the repair route replaces the whole info object.
    result.info["repair_enabled"] = options.repair_mesh;
    result.info["open_paths"] = static_cast<std::int64_t>(result.open.size());
    return result;
}

// ======================================================================================
// Stable section plane
// ======================================================================================

std::vector<double> detail::candidate_section_planes(double layer_low, double layer_high) {
    // The planes come in order of preference: the middle, a small step above and below it, then
    // the quarter points. For a layer from 0 to 0.2 this gives 0.1, 0.101, 0.099, 0.05 and 0.15. A
    // plane exactly through vertices may cut badly, and a small step usually gets clear of them.
    double low = layer_low;
    double high = layer_high;
    if (high < low) std::swap(low, high);
    const double span = pynum::py_max(0.0, high - low);
    // A layer without thickness leaves no room to move, so its one height is the only candidate.
    if (span <= 1e-9) return {low};
    const double centre = (low + high) * 0.5;
    const double jitter = pynum::py_min(0.1 * span, pynum::py_max(0.001, pynum::py_min(0.05, 0.005 * span)));
    // Keeps the planes off the layer's own faces, where flat parts of the model tend to lie.
    const double margin = pynum::py_min(0.2 * span, pynum::py_max(1e-7, 1e-7 * span));
    const double raw[] = {centre, pynum::py_min(high - margin, centre + jitter),
                          pynum::py_max(low + margin, centre - jitter), low + 0.25 * span, low + 0.75 * span};
    std::vector<double> planes;
    for (double value : raw) {
        const double clamped = pynum::py_min(high - margin, pynum::py_max(low + margin, value));
        bool repeated = false;
        for (double taken : planes) {
            if (std::abs(clamped - taken) <= 1e-9) {
                repeated = true;
                break;
            }
        }
        if (!repeated) planes.push_back(clamped);
    }
    return planes;
}

detail::ArtifactMetrics detail::section_artifact_metrics(const Contours& paths) {
    // Measures how many tiny loops a section has beside its largest ring. Rings of fewer than four
    // points, and areas that are zero or not finite, are not counted at all.
    std::vector<double> areas;
    for (const Contour& path : paths) {
        if (path.size() < 4) continue;
        const double area = std::abs(shoelace2(path)) * 0.5;
        if (std::isfinite(area) && area > 1e-12) areas.push_back(area);
    }
    ArtifactMetrics out;
    if (areas.empty()) return out;
    const double dominant = *std::max_element(areas.begin(), areas.end());
    // At least 1.0, and more only for large sections: a largest ring of 400 leaves the limit at
    // 1.0, one of 500000 raises it to 5. A lone ring of 0.5 is below the limit and counts as dust
    // itself.
    const double dust_limit = pynum::py_max(1.0, dominant * 1e-5);
    for (double area : areas) {
        if (area < dust_limit) {
            ++out.dust_loops;
            out.dust_area += area;
        }
    }
    out.dominant_area = dominant;
    return out;
}

double detail::ring_area_abs(std::span<const Point2> path) {
    if (path.size() < 4) return 0.0;
    return std::abs(shoelace2(path)) * 0.5;
}

// ======================================================================================
// Stable plane selection (needs the ring sanitizing of the offset module)
// ======================================================================================

SectionPaths select_stable_section_paths(const SegmentProvider& segment_provider,
                                         std::span<const double> candidate_planes,
                                         const SectionOptions& options) {
    // Unusable and repeated heights are dropped, and the order is kept: the first one left is the
    // preferred plane, against which the others are measured.
    std::vector<double> planes;
    for (double z : candidate_planes) {
        if (!std::isfinite(z)) continue;
        const bool repeated =
            std::any_of(planes.begin(), planes.end(), [z](double taken) { return std::abs(z - taken) <= 1e-9; });
        if (!repeated) planes.push_back(z);
    }
    if (planes.empty()) {
        SectionPaths none;
        none.info = json_io::Json::object();
        none.info["raw_segments"] = 0;
        none.info["unique_segments"] = 0;
        none.info["polygonized_contours"] = 0;
        none.info["fallback_used"] = false;
        none.info["repair_enabled"] = options.repair_mesh;
        none.info["open_paths"] = 0;
        none.info["section_candidates_tested"] = 0;
        return none;
    }

    // (no geometry, dust loops, dust ratio, distance from the preferred plane, -dominant area)
    using Quality = std::tuple<int, std::int64_t, double, double, double>;
    // Quality tuples are compared entry by entry and the smaller wins. A section with geometry
    // beats one without, then fewer dust loops count, then a smaller share of dust, then nearness
    // to the preferred plane, and last the larger main area, which is why that is stored negated.
    struct Candidate {
        Quality quality;
        SectionPaths section;
        double z = 0.0;
        std::int64_t position = 0;
        std::int64_t dust_loops = 0;
    };
    const double preferred = planes.front();
    const bool surface = surface_mode_on(options.surface_mode);
    std::optional<Candidate> best;
    std::int64_t centre_dust = 0;
    for (std::size_t i = 0; i < planes.size(); ++i) {
        const double z = planes[i];
        // Without a provider each plane gets an empty section, and the first one is returned with
        // its info.
        const std::vector<Segment2> segments = segment_provider ? segment_provider(z) : std::vector<Segment2>{};
        SectionPaths section = reconstruct_section_paths(segments, options);
        section.closed = offset::sanitize_closed_contours(section.closed, 1e-8);
        const detail::ArtifactMetrics dust = detail::section_artifact_metrics(section.closed);
        if (i == 0) centre_dust = dust.dust_loops;
        // Read before the section is moved into the candidate below; after that its paths are gone
        // from here. Open paths count as geometry only in surface mode.
        const bool has_geometry = !section.closed.empty() || (surface && !section.open.empty());
        const double ratio = dust.dominant_area > 1e-12 ? dust.dust_area / dust.dominant_area
                                                        : std::numeric_limits<double>::infinity();
        Candidate candidate{Quality{has_geometry ? 0 : 1, dust.dust_loops, ratio, std::abs(z - preferred),
                                    -dust.dominant_area},
                            std::move(section), z, static_cast<std::int64_t>(i + 1), dust.dust_loops};
        const bool clean = has_geometry && dust.dust_loops == 0;
        if (!best || candidate.quality < best->quality || clean) best = std::move(candidate);
        // Later planes are not cut at all once a section with geometry and without dust is found.
        // In the usual case that is the first, so the others cost nothing.
        if (clean) break;
    }

    SectionPaths result = std::move(best->section);
    json_io::Json& info = result.info;
    info["section_plane_z"] = best->z;
    info["section_plane_shift_mm"] = best->z - preferred;
    info["section_candidates_tested"] = best->position;
    info["section_vertex_plane_retry"] = std::abs(best->z - preferred) > 1e-9;
    // The chosen plane can have more dust than the first one, when the first had no geometry at
    // all; the result is then 0, not negative.
    info["section_artifact_loops_avoided"] = std::max<std::int64_t>(0, centre_dust - best->dust_loops);
    return result;
}

bool detail::contour_sets_equivalent(const Contours& first, const Contours& second, double tolerance_mm) {
    // Cleans both sets the same way and sorts them by area, largest first, so that ring i of one
    // can be compared with ring i of the other whatever order they came in.
    auto prepared = [](const Contours& paths) {
        Contours rings = offset::sanitize_closed_contours(paths, 1e-8);
        std::vector<std::pair<double, std::size_t>> order;
        for (std::size_t i = 0; i < rings.size(); ++i) order.push_back({ring_area_abs(rings[i]), i});
        std::stable_sort(order.begin(), order.end(), [](const auto& l, const auto& r) { return l.first > r.first; });
        Contours sorted;
        for (const auto& [area, index] : order) sorted.push_back(std::move(rings[index]));
        return sorted;
    };
    const Contours a = prepared(first);
    const Contours b = prepared(second);
    // Two empty sets do not count as equivalent, so a caller cannot take "nothing found" twice for
    // a match.
    if (a.size() != b.size() || a.empty()) return false;
    const double tolerance = pynum::py_max(0.001, tolerance_mm);
    if (geometry_backend::geos_available()) {
        try {
            for (std::size_t i = 0; i < a.size(); ++i) {
                const double left_area = ring_area_abs(a[i]);
                const double right_area = ring_area_abs(b[i]);
                // The cheap test goes first. Up to 0.1 of difference is allowed, or a millionth of
                // the area if that is more: 0.1 for a ring of 400, 1.0 for one of 1000000.
                if (std::abs(left_area - right_area) > pynum::py_max(0.1, left_area * 1e-6)) return false;
                const geos_wrap::Geom left = geos_wrap::make_linestring(a[i]);
                const geos_wrap::Geom right = geos_wrap::make_linestring(b[i]);
                // The Hausdorff distance looks at the curves as sets of points, so a different
                // start point or direction does not matter.
                if (geos_wrap::hausdorff_distance(left.get(), right.get()) > tolerance) return false;
            }
            return true;
        } catch (const std::exception&) {
            // the bounds comparison below answers instead
        }
    }
    // Reached when GEOS is missing or failed. Only the boxes are compared here, by the largest
    // shift of any side, which says less about the shape.
    for (std::size_t i = 0; i < a.size(); ++i) {
        const Contour& left = a[i];
        const Contour& right = b[i];
        auto box = [](const Contour& ring) {
            std::array<double, 4> out{ring[0].x, ring[0].y, ring[0].x, ring[0].y};
            for (const Point2& p : ring) {
                out[0] = std::min(out[0], p.x);
                out[1] = std::min(out[1], p.y);
                out[2] = std::max(out[2], p.x);
                out[3] = std::max(out[3], p.y);
            }
            return out;
        };
        const auto lb = box(left);
        const auto rb = box(right);
        double worst = 0.0;
        for (int k = 0; k < 4; ++k) worst = std::max(worst, std::abs(lb[k] - rb[k]));
        if (worst > tolerance) return false;
    }
    return true;
}

// ======================================================================================
// Constant-extrusion section and flat-mesh boundary
// ======================================================================================

std::optional<Contours> detect_constant_extrusion_section(std::span<const Vec3> vertices,
                                                          std::span<const Face> faces,
                                                          const ConstantExtrusionOptions& options) {
    // Recognises a body with the same outline at every height, so that one section can stand for
    // all. Two height levels alone are not enough, as a body with a smaller top has two as well;
    // that is why three sections are compared.
    if (vertices.empty() || faces.empty()) return std::nullopt;
    // Every vertex counts, also one that no face uses.
    std::vector<double> levels;
    for (const Vec3& v : vertices) {
        // Heights are rounded to 6 decimals, so that noise in the file does not make extra levels.
        // A third level ends the search at once, which keeps the list and the linear look-up in it
        // short.
        const double level = pynum::round_to(v.z, 6);
        if (!std::isfinite(level)) return std::nullopt;
        if (std::find(levels.begin(), levels.end(), level) == levels.end()) {
            levels.push_back(level);
            if (levels.size() > 2) return std::nullopt;
        }
    }
    if (levels.size() != 2) return std::nullopt;
    const double low = std::min(levels[0], levels[1]);
    const double high = std::max(levels[0], levels[1]);
    const double span = high - low;
    if (span <= 1e-06) return std::nullopt;

    std::vector<int> every_face(faces.size());
    for (std::size_t i = 0; i < faces.size(); ++i) every_face[i] = static_cast<int>(i);
    const SectionOptions section{.repair_mesh = options.repair_mesh,
                                 .surface_mode = options.surface_mode,
                                 .snap_tolerance = options.snap_tolerance};
    Contours samples[3];
    // Taken inside the body, away from both end faces: 2.5, 5 and 7.5 for a height from 0 to 10. A
    // single empty section rules the shape out.
    const double fractions[3] = {0.25, 0.5, 0.75};
    for (int i = 0; i < 3; ++i) {
        const double plane = low + span * fractions[i];
        const std::vector<Segment2> segments = slice_mesh_face_indices(vertices, faces, every_face, plane);
        Contours closed = reconstruct_section_paths(segments, section).closed;
        closed = offset::sanitize_closed_contours(closed, 1e-08);
        closed = offset::simplify_closed_contours(closed, options.cleanup_tolerance, 1e-08);
        if (closed.empty()) return std::nullopt;
        samples[i] = std::move(closed);
    }
    // Twice the snap tolerance, kept between 0.02 and 0.1: a snap of 0.03 allows 0.06.
    const double tolerance = pynum::py_max(0.02, pynum::py_min(0.1, options.snap_tolerance * 2.0));
    if (!detail::contour_sets_equivalent(samples[0], samples[1], tolerance)) return std::nullopt;
    if (!detail::contour_sets_equivalent(samples[1], samples[2], tolerance)) return std::nullopt;
    // The middle section is the one returned, and the only one compared directly with both others.
    return std::move(samples[1]);
}

namespace {

// Holds rounded coordinates, so plain equality is enough to bring the corners of neighbouring
// faces together.
struct XYKey {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const XYKey& o) const { return x == o.x && y == o.y; }
};

// Tuple order: the first unequal coordinate decides, so a NaN key never compares below.
bool key_less_equal(const XYKey& a, const XYKey& b) {
    if (!(a.x == b.x)) return a.x <= b.x;
    if (!(a.y == b.y)) return a.y <= b.y;
    return true;
}

// An edge with its smaller end first. Ordered this way, the two faces on either side of an edge
// give the same key even though they run it in opposite directions.
struct EdgeKey {
    XYKey first;
    XYKey second;
    bool operator==(const EdgeKey& o) const { return first == o.first && second == o.second; }
};

// The hash treats both zeros as one, because the key comparison does so too; otherwise equal edges
// could land in different buckets and be counted apart.
struct EdgeKeyHash {
    static std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v + 0.0); }  // -0.0 as 0.0
    static std::uint64_t mix(std::uint64_t h) {
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        return h;
    }
    std::size_t operator()(const EdgeKey& k) const {
        std::uint64_t h = mix(bits(k.first.x));
        h = mix(h ^ bits(k.first.y));
        h = mix(h ^ bits(k.second.x));
        h = mix(h ^ bits(k.second.y));
        return static_cast<std::size_t>(h);
    }
};

}  // namespace

// Finds the outline of a flat mesh by counting how often each edge occurs. In a square cut along
// its diagonal the diagonal occurs twice and drops out, while the four sides occur once and
// remain. Heights are ignored, and corners are matched by rounded position, so faces need not
// share vertex numbers.
std::vector<Segment2> planar_boundary_segments(std::span<const Vec3> vertices, std::span<const Face> faces,
                                               int precision) {
    auto point_key = [&](int index) {
        const Vec3& v = vertices[static_cast<std::size_t>(index)];
        return XYKey{pynum::round_to(v.x, precision), pynum::round_to(v.y, precision)};
    };
    std::unordered_map<EdgeKey, std::size_t, EdgeKeyHash> slot_of;
    std::vector<std::pair<EdgeKey, std::int64_t>> counts;  // in order of first occurrence
    const auto n = static_cast<std::int64_t>(vertices.size());
    for (const Face& face : faces) {
        bool usable = true;
        for (int index : face) usable = usable && index >= 0 && index < n;
        if (!usable) continue;
        for (int e = 0; e < 3; ++e) {
            const XYKey p1 = point_key(face[e]);
            const XYKey p2 = point_key(face[(e + 1) % 3]);
            // An edge shorter than the rounding step can shrink to a point; counted, it would give
            // a segment without length.
            if (p1 == p2) continue;
            const EdgeKey key = key_less_equal(p1, p2) ? EdgeKey{p1, p2} : EdgeKey{p2, p1};
            // The map holds only positions in `counts`. The result follows that list, so it comes
            // out in face order and not in hash order.
            const auto [it, inserted] = slot_of.try_emplace(key, counts.size());
            if (inserted) counts.emplace_back(key, 0);
            ++counts[it->second].second;
        }
    }
    std::vector<Segment2> out;
    for (const auto& [key, count] : counts) {
        // An edge used an even number of times has faces on both sides, or is covered by repeated
        // ones, and cancels out. The segments carry the rounded coordinates and run from the
        // smaller end, so their direction does not tell where the inside is.
        if (count % 2 == 1) out.push_back({{key.first.x, key.first.y}, {key.second.x, key.second.y}});
    }
    return out;
}

}  // namespace murvane::mesh_slicer
