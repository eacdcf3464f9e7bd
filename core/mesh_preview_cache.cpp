// The record format, the gzip cache of preview meshes, cache pruning, the memory figure, the
// loading of the worker's prepared previews and the cached preview builder.
#include "core/mesh_preview_cache.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "core/atomic_file.h"
#include "core/digest.h"
#include "core/input_file.h"
#include "core/parallel.h"
#include "core/pynum.h"
#include "core/sysinfo.h"

namespace murvane::mesh_preview_cache {
namespace fs = std::filesystem;

namespace {

// ---- binary record format ----
//
// magic "MVPMESH\n", format version (u32), then one value: a tag byte and its payload. A map is
// a u32 count of (u32 name length, name bytes, value) entries; lists carry a u64 count. All
// numbers little-endian; nothing in the format names code or types to construct.

constexpr char MAGIC[8] = {'M', 'V', 'P', 'M', 'E', 'S', 'H', '\n'};
// Reader::header accepts this exact number alone. After a change, build_preview deletes each older
// cache file it meets and rebuilds it, while load_prepared_previews fails on an older record.
// Pruning looks at the magic only, so files of another version can still be pruned.
constexpr std::uint32_t FORMAT_VERSION = 1;

// These numbers are stored in the records, so an existing one cannot be reused or renumbered
// without a new FORMAT_VERSION. The one-byte underlying type makes raw(TAG_...) write a single
// byte. A new tag needs a Writer overload, a case in Reader::value and a case in
// detail::cache_record_limit, which walks the same layout on its own.
enum Tag : std::uint8_t {
    TAG_TEXT = 1,
    TAG_INT = 2,
    TAG_FLOAT = 3,
    TAG_BOOL = 4,
    TAG_FLOAT_TRIPLES = 5,
    TAG_INT_TRIPLES = 6,
    TAG_INT_PAIRS = 7,
    TAG_BOUNDS = 8,
    TAG_FLOAT32_ARRAY = 9,
    TAG_MAP = 16,
};

// Builds a record by appending to `out`, which the encoders move away at the end. Numbers are
// copied as they lie in memory, so the little-endian layout holds because the host is
// little-endian. The caller keeps the order: header first, then either one value or a map head
// followed by name and value pairs.
class Writer {
public:
    std::string out;
    // The width in the record is the width of the argument's type. Callers therefore cast sizes to
    // uint32_t or uint64_t first, to match what Reader takes back.
    template <class T>
    void raw(const T& value) {
        const char* p = reinterpret_cast<const char*>(&value);
        out.append(p, sizeof(T));
    }
    template <class T>
    void raw_span(const T* data, std::size_t count) {
        out.append(reinterpret_cast<const char*>(data), count * sizeof(T));
    }
    void header() {
        out.append(MAGIC, sizeof MAGIC);
        raw(FORMAT_VERSION);
    }
    void name(std::string_view text) {
        raw(static_cast<std::uint32_t>(text.size()));
        out.append(text);
    }
    // The overload chosen decides the tag, so the argument's exact type matters. A string literal
    // would convert to bool before it converted to std::string and be stored as TAG_BOOL, and a
    // plain int would be ambiguous.
    void value(const std::string& v) {
        raw(TAG_TEXT);
        raw(static_cast<std::uint64_t>(v.size()));
        out.append(v);
    }
    void value(std::int64_t v) {
        raw(TAG_INT);
        raw(v);
    }
    void value(double v) {
        raw(TAG_FLOAT);
        raw(v);
    }
    void value(bool v) {
        raw(TAG_BOOL);
        raw(static_cast<std::uint8_t>(v ? 1 : 0));
    }
    void value(const std::vector<Point3>& v) {
        raw(TAG_FLOAT_TRIPLES);
        raw(static_cast<std::uint64_t>(v.size()));
        raw_span(v.data(), v.size());
    }
    void value(const std::vector<Face>& v) {
        raw(TAG_INT_TRIPLES);
        raw(static_cast<std::uint64_t>(v.size()));
        raw_span(v.data(), v.size());
    }
    void value(const std::vector<Edge>& v) {
        raw(TAG_INT_PAIRS);
        raw(static_cast<std::uint64_t>(v.size()));
        raw_span(v.data(), v.size());
    }
    void value(const Bounds& v) {
        raw(TAG_BOUNDS);
        raw(v);
    }
    void value(const std::vector<float>& v) {
        raw(TAG_FLOAT32_ARRAY);
        raw(static_cast<std::uint64_t>(v.size()));
        raw_span(v.data(), v.size());
    }
    // Passes the held alternative to the overload of its own type. An alternative of FieldValue
    // without such an overload could convert back to FieldValue and call this method again without
    // end.
    void value(const FieldValue& v) {
        std::visit([this](const auto& x) { value(x); }, v);
    }
};

// Arrays go to and from the record as one block of memory, so these sizes are part of the format:
// three, three, two and six 8-byte numbers with no padding. cache_record_limit multiplies list
// counts by the same sizes.
static_assert(sizeof(Point3) == 24 && sizeof(Face) == 24 && sizeof(Edge) == 16 && sizeof(Bounds) == 48);

// Walks a record from front to back. It only views the bytes, so their owner must outlive it. pos_
// never passes the end, because each read is checked against the remaining bytes before it moves;
// a failed check throws ValueError through damaged().
class Reader {
public:
    explicit Reader(std::string_view data) : data_(data) {}

    [[noreturn]] static void damaged(const std::string& what) {
        throw errors::ValueError("damaged preview record: " + what);
    }
    void need(std::size_t n) const {
        // Compares with what is left instead of adding n to pos_, since that sum could wrap around
        // for a huge n read from the record.
        if (data_.size() - pos_ < n) damaged("truncated");
    }
    template <class T>
    T raw() {
        need(sizeof(T));
        T value;
        std::memcpy(&value, data_.data() + pos_, sizeof(T));
        pos_ += sizeof(T);
        return value;
    }
    std::size_t count(std::size_t element_size) {
        const std::uint64_t n = raw<std::uint64_t>();
        // Dividing avoids an overflow in n * element_size. With 100 bytes left and 24-byte
        // elements at most 4 are accepted. The check comes before list() allocates, so a wrong
        // count cannot ask for memory the record does not back.
        if (n > (data_.size() - pos_) / element_size) damaged("list longer than the record");
        return static_cast<std::size_t>(n);
    }
    template <class T>
    std::vector<T> list() {
        const std::size_t n = count(sizeof(T));
        std::vector<T> out(n);
        std::memcpy(out.data(), data_.data() + pos_, n * sizeof(T));
        pos_ += n * sizeof(T);
        return out;
    }
    std::string text(std::size_t n) {
        need(n);
        std::string out(data_.substr(pos_, n));
        pos_ += n;
        return out;
    }
    void header() {
        need(sizeof MAGIC);
        if (std::memcmp(data_.data(), MAGIC, sizeof MAGIC) != 0) damaged("not a preview record");
        pos_ = sizeof MAGIC;
        const auto version = raw<std::uint32_t>();
        if (version != FORMAT_VERSION) damaged("unknown version " + std::to_string(version));
    }
    // The caller has already consumed the tag; this reads the payload that follows. TAG_MAP has no
    // case here, so a map can stand only at the top of a record, and one inside a field is refused
    // as an unknown tag.
    FieldValue value(std::uint8_t tag) {
        switch (tag) {
            case TAG_TEXT: return text(count(1));
            case TAG_INT: return raw<std::int64_t>();
            case TAG_FLOAT: return raw<double>();
            case TAG_BOOL: {
                const auto b = raw<std::uint8_t>();
                if (b > 1) damaged("boolean out of range");
                return b == 1;
            }
            case TAG_FLOAT_TRIPLES: return list<Point3>();
            case TAG_INT_TRIPLES: return list<Face>();
            case TAG_INT_PAIRS: return list<Edge>();
            case TAG_BOUNDS: return raw<Bounds>();
            case TAG_FLOAT32_ARRAY: return list<float>();
            default: damaged("unknown value tag " + std::to_string(tag));
        }
    }
    bool at_end() const { return pos_ == data_.size(); }

private:
    std::string_view data_;
    std::size_t pos_ = 0;
};

// Moves the value out, so a field can be taken once. A double field also accepts an integer, for
// example 2 becomes 2.0, but an integer field does not accept a double. Any other mismatch is a
// TypeError naming the field.
template <class T>
T take(FieldValue& value, const char* name) {
    if (T* v = std::get_if<T>(&value)) return std::move(*v);
    if constexpr (std::is_same_v<T, double>) {
        if (const auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
    }
    throw errors::TypeError(std::string("PreviewMesh field '") + name + "' holds a value of another kind");
}

// The result is the position in FIELD_NAMES, which from_fields uses as its slot number; -1 means
// the name is unknown.
int field_index(std::string_view name) {
    for (std::size_t i = 0; i < FIELD_NAMES.size(); ++i) {
        if (name == FIELD_NAMES[i]) return static_cast<int>(i);
    }
    return -1;
}

// Replaces the value in place when the name exists and appends it otherwise, so it never adds a
// second entry of one name.
void set_field(FieldMap& fields, const std::string& name, FieldValue value) {
    for (auto& [key, v] : fields) {
        if (key == name) {
            v = std::move(value);
            return;
        }
    }
    fields.emplace_back(name, std::move(value));
}

// Path text as the platform's path object shows it: no empty or "." parts, no trailing slash.
std::string path_text(const fs::path& path) {
    const std::string raw = path.string();
    std::string out;
    if (!raw.empty() && raw[0] == '/') out = "/";
    std::size_t i = 0;
    // Tells whether a separator is due. Testing `out` for emptiness would not do, as it already
    // holds "/" for an absolute path. So "/a//./b/" becomes "/a/b", "./" becomes ".", and ".."
    // parts stay as they are.
    bool first = true;
    while (i <= raw.size()) {
        std::size_t end = raw.find('/', i);
        if (end == std::string::npos) end = raw.size();
        const std::string_view part(raw.data() + i, end - i);
        if (!part.empty() && part != ".") {
            if (!first) out += '/';
            out.append(part);
            first = false;
        }
        i = end + 1;
    }
    return out.empty() ? "." : out;
}

// "Part.STL" gives ".stl" and "a.b.obj" gives ".obj". A name ending in a bare dot counts as having
// no suffix, so the result is either empty or a dot with at least one character after it.
std::string lower_suffix(const fs::path& path) {
    std::string ext = path.filename().extension().string();
    if (ext == ".") ext.clear();
    return pynum::lower_ascii(ext);
}

// A file that is already gone counts as removed, since another process may prune the same folder.
// Any other failure is raised, unlike in remove_quietly.
void remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) errors::raise_os_error(errno, path.string());
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

void log_cache_problem(const std::string& what, const std::exception& error) {
    std::cerr << "mesh preview cache: " << what << ": " << errors::describe_exception(error) << "\n";
}

}  // namespace

// ---- record fields ----

FieldMap to_fields(const PreviewMesh& m, bool with_run_fields) {
    FieldMap f;
    f.reserve(14);
    f.emplace_back("path", m.path);
    f.emplace_back("kind", m.kind);
    f.emplace_back("vertices", m.vertices);
    f.emplace_back("faces", m.faces);
    f.emplace_back("normals", m.normals);
    f.emplace_back("feature_edges", m.feature_edges);
    f.emplace_back("corner_normals", m.corner_normals);
    f.emplace_back("bounds", m.bounds);
    f.emplace_back("source_faces", m.source_faces);
    f.emplace_back("preview_faces", m.preview_faces);
    f.emplace_back("source_bytes", m.source_bytes);
    // These three describe one run and not the mesh, so cache files leave them out and
    // build_preview fills them in on a hit. The model's warnings are not part of the record in
    // either form.
    if (with_run_fields) {
        f.emplace_back("cache_hit", m.cache_hit);
        f.emplace_back("build_seconds", m.build_seconds);
        f.emplace_back("cache_path", m.cache_path);
    }
    return f;
}

// Sorts the fields into slots by name first, so their order in the map does not matter, then
// checks that none is missing, and only then moves the values out. If a name occurs twice the
// later value wins. The slot numbers below must follow the order of FIELD_NAMES.
PreviewMesh from_fields(FieldMap fields) {
    std::array<FieldValue*, 14> by_index{};
    for (auto& [name, value] : fields) {
        const int i = field_index(name);
        if (i < 0) throw errors::TypeError("PreviewMesh got an unexpected field '" + name + "'");
        by_index[static_cast<std::size_t>(i)] = &value;
    }
    for (std::size_t i = 0; i < by_index.size(); ++i) {
        if (by_index[i] == nullptr) {
            throw errors::TypeError(std::string("PreviewMesh is missing the field '") + FIELD_NAMES[i] + "'");
        }
    }
    PreviewMesh m;
    m.path = take<std::string>(*by_index[0], FIELD_NAMES[0]);
    m.kind = take<std::string>(*by_index[1], FIELD_NAMES[1]);
    m.vertices = take<std::vector<Point3>>(*by_index[2], FIELD_NAMES[2]);
    m.faces = take<std::vector<Face>>(*by_index[3], FIELD_NAMES[3]);
    m.normals = take<std::vector<Point3>>(*by_index[4], FIELD_NAMES[4]);
    m.feature_edges = take<std::vector<Edge>>(*by_index[5], FIELD_NAMES[5]);
    m.corner_normals = take<std::vector<float>>(*by_index[6], FIELD_NAMES[6]);
    m.bounds = take<Bounds>(*by_index[7], FIELD_NAMES[7]);
    m.source_faces = take<std::int64_t>(*by_index[8], FIELD_NAMES[8]);
    m.preview_faces = take<std::int64_t>(*by_index[9], FIELD_NAMES[9]);
    m.source_bytes = take<std::int64_t>(*by_index[10], FIELD_NAMES[10]);
    m.cache_hit = take<bool>(*by_index[11], FIELD_NAMES[11]);
    m.build_seconds = take<double>(*by_index[12], FIELD_NAMES[12]);
    m.cache_path = take<std::string>(*by_index[13], FIELD_NAMES[13]);
    return m;
}

std::string encode_fields(const FieldMap& fields) {
    Writer w;
    w.header();
    w.raw(TAG_MAP);
    w.raw(static_cast<std::uint32_t>(fields.size()));
    for (const auto& [name, value] : fields) {
        w.name(name);
        w.value(value);
    }
    return std::move(w.out);
}

// Gives the same bytes as encode_fields(to_fields(m, with_run_fields)) but without copying the
// large arrays into a map first. Names and order must therefore stay in step with to_fields.
std::string encode_preview(const PreviewMesh& m, bool with_run_fields) {
    Writer w;
    // An estimate that saves reallocations: 48 bytes per vertex cover its position and normal at
    // 24 each, 60 per face cover 24 for the indices and leave 36 for corner normals, and an edge
    // takes 16. A low guess costs only time.
    w.out.reserve(1024 + m.vertices.size() * 48 + m.faces.size() * 60 + m.feature_edges.size() * 16);
    w.header();
    w.raw(TAG_MAP);
    // The count stands before the fields and the decoder trusts it, so it has to equal the number
    // of pairs written below: 14 with the run fields, 11 without.
    w.raw(static_cast<std::uint32_t>(with_run_fields ? 14 : CACHED_FIELD_COUNT));
    w.name("path"), w.value(m.path);
    w.name("kind"), w.value(m.kind);
    w.name("vertices"), w.value(m.vertices);
    w.name("faces"), w.value(m.faces);
    w.name("normals"), w.value(m.normals);
    w.name("feature_edges"), w.value(m.feature_edges);
    w.name("corner_normals"), w.value(m.corner_normals);
    w.name("bounds"), w.value(m.bounds);
    w.name("source_faces"), w.value(m.source_faces);
    w.name("preview_faces"), w.value(m.preview_faces);
    w.name("source_bytes"), w.value(m.source_bytes);
    if (with_run_fields) {
        w.name("cache_hit"), w.value(m.cache_hit);
        w.name("build_seconds"), w.value(m.build_seconds);
        w.name("cache_path"), w.value(m.cache_path);
    }
    return std::move(w.out);
}

std::string encode_value(const FieldValue& value) {
    Writer w;
    w.header();
    w.value(value);
    return std::move(w.out);
}

// Empty means a sound record that holds a single value instead of a map, as encode_value writes
// it; a damaged record throws. Names are neither checked nor made unique here, which is left to
// from_fields.
std::optional<FieldMap> decode_fields(std::string_view bytes) {
    Reader r(bytes);
    r.header();
    const auto tag = r.raw<std::uint8_t>();
    if (tag != TAG_MAP) {
        // The value is read only to prove that it is well formed, then dropped.
        r.value(tag);
        if (!r.at_end()) Reader::damaged("bytes after the value");
        return std::nullopt;
    }
    const auto n = r.raw<std::uint32_t>();
    // Nothing is reserved for n, which is unchecked at this point. A count larger than the record
    // can hold ends in "truncated" as soon as the bytes run out.
    FieldMap fields;
    for (std::uint32_t i = 0; i < n; ++i) {
        std::string name = r.text(r.raw<std::uint32_t>());
        FieldValue value = r.value(r.raw<std::uint8_t>());
        fields.emplace_back(std::move(name), std::move(value));
    }
    if (!r.at_end()) Reader::damaged("bytes after the value");
    return fields;
}

// ---- gzip ----

std::string gzip_compress(std::string_view data, int level) {
    z_stream z{};
    // In zlib, 15 asks for the largest window and the added 16 for a gzip header and trailer in
    // place of the zlib ones. The zeroed z_stream selects the default allocator.
    if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw errors::RuntimeError("gzip: cannot start compression");
    }
    std::string out;
    out.resize(deflateBound(&z, static_cast<uLong>(data.size())) + 64);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // deflateBound leaves room for the whole stream; inputs past 4 GiB go in steps.
    int rc = Z_OK;
    // avail_in is only 32 bits wide, so the cast above keeps the low part of a larger size. Taking
    // `fed` from avail_in and not from data.size() makes the loop hand over the rest: for 5 GiB
    // the first portion is 1 GiB and four steps of 1 GiB follow.
    std::size_t fed = z.avail_in;
    while (rc != Z_STREAM_END) {
        if (z.avail_in == 0 && fed < data.size()) {
            const std::size_t step = std::min<std::size_t>(data.size() - fed, 1u << 30);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + fed));
            z.avail_in = static_cast<uInt>(step);
            fed += step;
        }
        if (z.avail_out == 0) {
            const std::size_t used = out.size();
            out.resize(used * 2);
            z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
            z.avail_out = static_cast<uInt>(out.size() - used);
        }
        // Z_FINISH may be given only once the last input has been handed over, as it closes the
        // stream. Z_BUF_ERROR just means that no progress was possible this round, so it is not
        // treated as a failure.
        rc = deflate(&z, fed < data.size() ? Z_NO_FLUSH : Z_FINISH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            deflateEnd(&z);
            throw errors::RuntimeError("gzip: compression failed");
        }
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

namespace {

// Our own cache files stay far below this; anything larger is not one of them.
constexpr std::size_t DECOMPRESSED_LIMIT = std::size_t{4} << 30;

// The gzip stream inflated step by step; after every step `limit` judges the output so far and
// gives the most it may grow to, so a stream that runs past what its content allows stops there.
std::string inflate_bounded(std::string_view data, const std::function<std::size_t(std::string_view)>& limit) {
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) throw errors::RuntimeError("gzip: cannot start decompression");
    // Frees the inflate state on every way out, including an exception thrown by `limit`.
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size(), 1u << 30));
    std::size_t fed = z.avail_in;
    std::size_t used = 0;
    // The first step is small: a stream that is no record of ours shows it in its first bytes.
    std::size_t step = std::size_t{1} << 16;
    while (true) {
        if (z.avail_in == 0 && fed < data.size()) {
            const std::size_t more = std::min<std::size_t>(data.size() - fed, 1u << 30);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + fed));
            z.avail_in = static_cast<uInt>(more);
            fed += more;
        }
        // The limit is asked again each round because it can grow as more of the content becomes
        // readable. After the check below, `used` is at most `allowed`, so the room is at least
        // one byte. With 1000 used and 1000 allowed, one byte is offered: a stream that ends there
        // leaves it unused, and one that goes on reaches 1001 and is refused next round.
        const std::size_t allowed = std::min(limit(std::string_view(out.data(), used)), DECOMPRESSED_LIMIT);
        if (used > allowed) throw errors::ValueError("gzip: stream longer than its content allows");
        // One byte past the allowance is room enough to see a stream that goes on.
        const std::size_t room = std::min(allowed - used + 1, step);
        if (out.size() < used + room) out.resize(used + room);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        z.avail_out = static_cast<uInt>(room);
        const int rc = inflate(&z, Z_NO_FLUSH);
        used += room - z.avail_out;
        // Grows by doubling, or straight to four times the packed size if that is more, and stops
        // at 1 GiB. For 100,000 packed bytes the steps are 65,536, then 400,000, then 800,000,
        // unless the limit allows less.
        step = std::min(std::max(step * 2, data.size() * 4), std::size_t{1} << 30);
        if (rc == Z_STREAM_END) break;
        // There was room for output, so no progress with all input handed over can only mean that
        // the stream was cut short.
        if (rc == Z_BUF_ERROR && z.avail_in == 0 && fed >= data.size()) {
            throw errors::ValueError("gzip: compressed stream ended before the end-of-stream marker was reached");
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) throw errors::ValueError("gzip: damaged stream");
    }
    // The loop leaves at the end of the stream before the last output has been judged. For content
    // that fits into one step this is the first time `limit` sees any of it.
    if (used > std::min(limit(std::string_view(out.data(), used)), DECOMPRESSED_LIMIT)) {
        throw errors::ValueError("gzip: stream longer than its content allows");
    }
    // The file must be exactly one gzip stream; a second one appended to it is refused as well.
    if (z.avail_in != 0 || fed < data.size()) throw errors::ValueError("gzip: bytes after the stream");
    out.resize(used);
    return out;
}

}  // namespace

// For content of any kind, so only the flat size limit applies. Cache files go through
// detail::decode_cache_file, whose limit follows the record.
std::string gzip_decompress(std::string_view data) {
    return inflate_bounded(data, [](std::string_view) { return DECOMPRESSED_LIMIT; });
}

namespace detail {

// Walks the field heads in the output inflated so far and returns how long the record may be as
// far as they tell. An empty head gives 94: 13 bytes of fixed beginning, 4 for the field count and
// 77 for the longest field head. Once the last field head is known, the result is the exact length
// of the record. Content that cannot be a preview record throws.
std::size_t cache_record_limit(std::string_view head) {
    // The record's fixed beginning: magic, version and the tag of a field map.
    std::string start(MAGIC, sizeof MAGIC);
    start.append(reinterpret_cast<const char*>(&FORMAT_VERSION), sizeof FORMAT_VERSION);
    start.push_back(static_cast<char>(TAG_MAP));
    // Compares only as many bytes as both sides have, so a short or empty head passes while it
    // agrees. Five inflated bytes are held against the first five of the beginning.
    if (head.substr(0, start.size()) != std::string_view(start).substr(0, std::min(head.size(), start.size()))) {
        Reader::damaged("not a preview cache record");
    }
    // No field name is longer, and a field head is at most its name's length, the name, the tag
    // and a list count.
    constexpr std::size_t MAX_NAME = 64;
    constexpr std::size_t MAX_FIELD_HEAD = 4 + MAX_NAME + 1 + 8;
    auto read_u32 = [&](std::size_t at) {
        std::uint32_t v;
        std::memcpy(&v, head.data() + at, sizeof v);
        return v;
    };
    std::size_t pos = start.size();
    if (head.size() < pos + 4) return pos + 4 + MAX_FIELD_HEAD;
    const std::uint32_t fields = read_u32(pos);
    if (fields > FIELD_NAMES.size()) Reader::damaged("more fields than a preview has");
    pos += 4;
    for (std::uint32_t i = 0; i < fields; ++i) {
        // pos may lie far beyond the head, because the payload before it was counted but not yet
        // inflated. Returning pos plus one field head allows that payload and just enough to read
        // what comes next.
        if (head.size() < pos + 4) return pos + MAX_FIELD_HEAD;
        const std::uint32_t name = read_u32(pos);
        if (name > MAX_NAME) Reader::damaged("field name too long");
        pos += 4 + name;
        if (head.size() < pos + 1) return pos + 1 + 8;
        const auto tag = static_cast<std::uint8_t>(head[pos]);
        pos += 1;
        std::size_t element = 0;
        switch (tag) {
            case TAG_INT:
            // `continue` goes straight to the next field, as these payloads have a fixed size. The
            // cases that `break` are lists, whose count is read below the switch.
            case TAG_FLOAT: pos += 8; continue;
            case TAG_BOOL: pos += 1; continue;
            case TAG_BOUNDS: pos += sizeof(Bounds); continue;
            case TAG_TEXT: element = 1; break;
            case TAG_FLOAT_TRIPLES: element = sizeof(Point3); break;
            case TAG_INT_TRIPLES: element = sizeof(Face); break;
            case TAG_INT_PAIRS: element = sizeof(Edge); break;
            case TAG_FLOAT32_ARRAY: element = sizeof(float); break;
            default: Reader::damaged("unknown tag " + std::to_string(tag));
        }
        if (head.size() < pos + 8) return pos + 8;
        std::uint64_t count;
        std::memcpy(&count, head.data() + pos, sizeof count);
        pos += 8;
        // Keeps the whole record within the limit without overflow: the clamp stops the
        // subtraction from going below zero, and the division replaces a product that could wrap.
        // For 24-byte elements at the very start the bound would be 178,956,970.
        if (count > (DECOMPRESSED_LIMIT - std::min(pos, DECOMPRESSED_LIMIT)) / element) {
            Reader::damaged("list longer than a cache file holds");
        }
        pos += static_cast<std::size_t>(count) * element;
    }
    return pos;
}

// The limit only judges sizes while inflating; decode_fields then reads the finished record again
// with its own checks, including that nothing follows the map.
std::optional<FieldMap> decode_cache_file(std::string_view packed) {
    return decode_fields(inflate_bounded(packed, cache_record_limit));
}

}  // namespace detail

// ---- pruning and memory ----

// Only our own cache files are pruned: the name of a key and a record behind the gzip head.
// Read without touching the access time, which orders the pruning.
namespace {
bool is_cache_file(const fs::path& path) {
    const std::string name = path.filename().string();
    const std::string_view suffix = CACHE_SUFFIX;
    // The length is tested first, so that begin() + 64 is valid. The pattern is that of cache_key:
    // 64 lowercase hex digits and the cache suffix.
    if (name.size() != 64 + suffix.size() || !name.ends_with(suffix) ||
        !std::all_of(name.begin(), name.begin() + 64, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
        return false;
    }
    // O_NOFOLLOW refuses a link and O_NONBLOCK keeps the open from waiting on a FIFO, should the
    // entry have been replaced since the caller's lstat. Linux denies O_NOATIME to a process that
    // neither owns the file nor has the privilege, so such files are not recognised and stay.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOATIME | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char head[512];
    struct stat st {};
    const ssize_t got = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::read(fd, head, sizeof head) : -1;
    ::close(fd);
    if (got <= 0) return false;
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) return false;
    char magic[sizeof MAGIC];
    z.next_in = head;
    z.avail_in = static_cast<uInt>(got);
    z.next_out = reinterpret_cast<Bytef*>(magic);
    z.avail_out = sizeof magic;
    // Only the eight bytes of the magic are inflated, and the first 512 packed bytes are ample for
    // that. Z_OK is the usual result, as the output is full long before the stream ends.
    const int rc = inflate(&z, Z_SYNC_FLUSH);
    const bool full = z.avail_out == 0;
    inflateEnd(&z);
    return (rc == Z_OK || rc == Z_STREAM_END) && full && std::memcmp(magic, MAGIC, sizeof MAGIC) == 0;
}
}  // namespace

// Goes from the latest access to the oldest and keeps each file that still fits. With a limit of
// 100 bytes and sizes 60, 50 and 30, the 50 is removed and the older 30 is kept, giving 90. The
// file limit counts positions, so files removed for their size use it up too. A folder that cannot
// be opened is left alone, while a failed removal throws and ends the pass.
void prune_cache(const fs::path& cache_dir, std::int64_t max_bytes, std::int64_t max_files) {
    struct Entry {
        fs::path path;
        std::int64_t atime_ns;
    };
    std::vector<Entry> entries;
    std::error_code ec;
    fs::directory_iterator it(cache_dir, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        struct stat st {};
        // A file that vanished or cannot be queried is left out; so is a link.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (!is_cache_file(it->path())) continue;
        entries.push_back({it->path(), static_cast<std::int64_t>(st.st_atim.tv_sec) * 1000000000 + st.st_atim.tv_nsec});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.atime_ns > b.atime_ns; });
    std::int64_t kept = 0;
    for (std::size_t position = 0; position < entries.size(); ++position) {
        struct stat st {};
        if (::stat(entries[position].path.c_str(), &st) != 0) continue;
        const auto size = static_cast<std::int64_t>(st.st_size);
        if (static_cast<std::int64_t>(position) >= max_files || kept + size > max_bytes) {
            remove_file(entries[position].path);
        } else {
            kept += size;
        }
    }
}

namespace detail {

std::optional<double> memory_figure(std::optional<double> resident_bytes, std::optional<double> peak) {
    if (resident_bytes) return *resident_bytes / 1048576.0;
    if (peak) return *peak > 10000 ? *peak / 1024.0 : *peak / 1048576.0;
    return std::nullopt;
}

}  // namespace detail

// The peak figure is asked for only when the current one is unavailable. The result is empty when
// neither can be read.
std::optional<double> process_memory_mb() {
    const std::optional<double> resident = sysinfo::resident_bytes();
    return detail::memory_figure(resident, resident ? std::nullopt : sysinfo::peak_resident_figure());
}

// ---- prepared previews ----

std::vector<PreviewMesh> load_prepared_previews(const std::vector<fs::path>& paths) {
    std::vector<PreviewMesh> out;
    out.reserve(paths.size());
    for (const fs::path& path : paths) {
        const std::string name = path.filename().string();
        struct stat st {};
        // The size is checked before anything is read into memory. A file refused here is not
        // deleted, unlike one that fails while being decoded.
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<std::uintmax_t>(st.st_size) > PREPARED_MAX_BYTES) {
            throw errors::RuntimeError(PREPARED_INVALID_MESSAGE + name);
        }
        // Holds the error back until the file has been removed. The first failure ends the call:
        // previews already loaded are dropped and later files of the list stay on disk.
        std::exception_ptr failure;
        try {
            std::optional<FieldMap> fields = decode_fields(atomic_file::read_bytes(path));
            bool complete = fields.has_value();
            // Looks for missing fields before from_fields does, so that the error names the file.
            // Unexpected names and values of the wrong kind are still refused by from_fields.
            for (std::size_t i = 0; complete && i < FIELD_NAMES.size(); ++i) {
                complete = std::any_of(fields->begin(), fields->end(),
                                       [&](const auto& f) { return f.first == FIELD_NAMES[i]; });
            }
            if (!complete) throw errors::RuntimeError(PREPARED_INCOMPLETE_MESSAGE + name);
            out.push_back(from_fields(std::move(*fields)));
        } catch (...) {
            failure = std::current_exception();
        }
        // One-shot hand-over: the file goes whether it could be read or not.
        remove_quietly(path);
        if (failure) std::rethrow_exception(failure);
    }
    return out;
}

// ---- the cached builder ----

namespace detail {

// Hashes the resolved path, size, modification time and face target, so a change in one of them
// leads to another cache file and the old one waits for pruning. The mesh content is not read.
// Changing the "v4" prefix turns all existing cache files into misses, which is needed when the
// same source should give a different preview.
std::string cache_key(const fs::path& path, std::int64_t target_faces) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) errors::raise_os_error(errno, path.string());
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);
    if (ec) resolved = fs::absolute(path);
    const std::int64_t mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    const std::string text = "v4|" + resolved.string() + "|" + pynum::str(static_cast<std::int64_t>(st.st_size)) +
                             "|" + pynum::str(mtime_ns) + "|" + pynum::str(target_faces);
    return digest::sha256_hex(text);
}

}  // namespace detail

PreviewMesh build_preview(const fs::path& path, const fs::path& cache_dir, std::int64_t target_faces,
                          const cancel::ProgressCallback& progress_callback, const cancel::CancelFlag* cancel_event) {
    const auto started = std::chrono::steady_clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
    auto report = [&](int value, const std::string& label) {
        if (progress_callback) progress_callback(value, label);
    };
    const fs::path source = path;
    std::error_code ec;
    fs::create_directories(cache_dir, ec);
    if (ec) errors::raise_os_error(ec.value(), cache_dir.string());
    // A device or FIFO behind the name would be read for ever (or block); refused before the
    // cache is looked at.
    input_file::require_regular_file(source);

    // Taken before the mesh is read. If the source is modified during the build, its new time
    // gives another key next time, and the result stored under this one is not found for it.
    const std::string key = detail::cache_key(source, target_faces);
    const fs::path cache_file = cache_dir / (key + CACHE_SUFFIX);

    if (fs::exists(cache_file, ec)) {
        try {
            report(5, "Загрузка кэша preview");
            std::optional<FieldMap> fields = detail::decode_cache_file(atomic_file::read_bytes(cache_file));
            if (!fields) throw errors::ValueError("cache file holds no field map");
            // The cache file lacks the run fields, and from_fields refuses a record without them,
            // so all three are set here before the conversion.
            set_field(*fields, "cache_hit", true);
            set_field(*fields, "build_seconds", seconds());
            set_field(*fields, "cache_path", cache_file.string());
            return from_fields(std::move(*fields));
        } catch (const std::exception&) {
            // A cache file that cannot be used is rebuilt.
            remove_quietly(cache_file);
        }
    }

    check_cancel(cancel_event);
    const std::string suffix = lower_suffix(source);
    std::vector<Point3> vertices;
    std::vector<Face> faces;
    Bounds bounds{};
    std::int64_t source_faces = 0;
    std::vector<std::string> warnings;
    // Every suffix other than ".stl", including none, goes to the OBJ reader.
    if (suffix == ".stl") {
        detail::StlPreview stl = detail::build_stl_streaming(source, target_faces, progress_callback, cancel_event);
        vertices = std::move(stl.vertices);
        faces = std::move(stl.faces);
        bounds = stl.bounds;
        source_faces = stl.count;
    } else {
        detail::ObjTriangles obj = detail::read_obj(source, progress_callback, cancel_event);
        check_cancel(cancel_event);
        std::int64_t target = target_faces;
        // A model within the target still passes through the clustering, with a target of at least
        // four times its own faces. For a target of 50,000, a model of 20,000 faces gets 80,000
        // and one of 1,000 keeps 50,000.
        if (obj.source_faces <= target_faces) {
            target = std::max(4 * obj.source_faces, target_faces);
        } else {
            report(68, "Построение облегчённой preview-сетки");
        }
        detail::ClusteredMesh mesh =
            detail::cluster_triangles(obj.triangles, obj.bounds, target, progress_callback, cancel_event);
        vertices = std::move(mesh.vertices);
        faces = std::move(mesh.faces);
        bounds = obj.bounds;
        source_faces = obj.source_faces;
        if (!obj.bad_reference.empty()) {
            warnings.push_back("В файле " + source.filename().string() + " пропущена грань: " + obj.bad_reference);
        }
    }

    report(90, "Расчёт нормалей и кэша");
    PreviewMesh record;
    // Vertex normals and feature edges do not depend on each other.
    const auto failures = parallel::run_indexed(2, [&](std::size_t i) {
        if (i == 0) {
            record.normals = detail::normals(vertices, faces);
        } else {
            record.feature_edges = build_feature_edges(vertices, faces);
        }
    });
    // run_indexed hands exceptions back instead of throwing them, so they are raised here. The two
    // tasks can run together because they only read the vertices and faces and each writes a
    // different member of the record.
    for (const auto& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
    // Needs the finished feature edges, so it cannot join the tasks above, and it must come before
    // the vertices and faces are moved into the record.
    record.corner_normals = build_corner_normals(vertices, faces, record.feature_edges);

    record.path = path_text(source);
    // Drops the leading dot, ".stl" to "stl". The empty case is kept apart because substr(1)
    // throws on an empty string.
    record.kind = suffix.empty() ? std::string() : suffix.substr(1);
    record.vertices = std::move(vertices);
    record.faces = std::move(faces);
    record.bounds = bounds;
    record.source_faces = source_faces;
    // Counted from the record, since the local list has been moved from by now.
    record.preview_faces = static_cast<std::int64_t>(record.faces.size());
    {
        const std::uintmax_t size = fs::file_size(source, ec);
        if (ec) errors::raise_os_error(ec.value(), source.string());
        record.source_bytes = static_cast<std::int64_t>(size);
    }
    record.cache_hit = false;
    record.build_seconds = seconds();
    record.cache_path = cache_file.string();
    record.warnings = std::move(warnings);

    // The cache only saves time: a failure to write it or to prune the folder must not cost the
    // caller the preview it has just built.
    // Through a temporary of this process only: builders of one file in several processes at
    // once each move a whole file into place. A model with warnings is read again next time, so
    // that it warns again.
    if (record.warnings.empty()) try {
        // One attempt and no sync are enough, as a lost or incomplete cache file costs no more
        // than a rebuild.
        atomic_file::WriteOptions options;
        options.attempts = 1;
        options.sync = false;
        atomic_file::write_bytes(cache_file, gzip_compress(encode_preview(record, false), 3), options);
    } catch (const std::exception& error) {
        log_cache_problem("cannot write " + cache_file.string(), error);
    }
    // Temporaries of builders that were killed half way.
    atomic_file::remove_stale_temporaries(cache_dir);
    // Comes after the write, so the new file counts towards the limits as well.
    try {
        prune_cache(cache_dir);
    } catch (const std::exception& error) {
        log_cache_problem("cannot prune " + cache_dir.string(), error);
    }
    report(100, "Preview модели готов");
    return record;
}

}  // namespace murvane::mesh_preview_cache
