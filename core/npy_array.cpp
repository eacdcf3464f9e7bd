/*
 * Creates, opens and maps files of float32 values behind an NPY header, and copies rows in and out
 * of them. Creating a file writes the header, sizes the file and then goes through the same
 * opening step as an existing file, which checks the header, derives row size and data offset, and
 * maps the file from its first byte. After that the data is reached in two ways: by pointers into
 * the shared map, or by row copies through the descriptor at offsets computed from the same two
 * values. The object owns both map and descriptor until it is released, destroyed or moved from.
 */
#include "core/npy_array.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/errors.h"

namespace murvane::npy_array {
namespace {

// Floats go between file and memory without any byte swapping, so a big-endian build has to stop
// here.
static_assert(std::endian::native == std::endian::little, "array files are little-endian");

// The array also ends in a zero byte, which is why its users pass the length 6 themselves.
constexpr char MAGIC[] = "\x93NUMPY";

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

// An empty range gives 1, so a shape without axes counts as one element. Shape (5, 3, 2) gives 30
// from index 0 and 6 from index 1.
std::size_t product(const std::vector<std::int64_t>& shape, std::size_t from) {
    std::size_t n = 1;
    for (std::size_t i = from; i < shape.size(); ++i) n *= static_cast<std::size_t>(shape[i]);
    return n;
}

[[noreturn]] void not_an_array(const std::filesystem::path& path, const std::string& why) {
    throw errors::ValueError("Not a float32 array file (" + why + "): '" + path.string() + "'");
}

// Reads the dictionary of a version 1 or 2 header: {'descr': '<f4', 'fortran_order': False, 'shape': (...), }
std::vector<std::int64_t> parse_dict(const std::string& dict, const std::filesystem::path& path) {
    // Returns the index of the first non-blank character after the key's colon. It may equal the
    // dictionary's length, which the comparisons below accept and treat as a mismatch.
    auto value_after = [&](const std::string& key) -> std::size_t {
        const std::size_t at = dict.find("'" + key + "'");
        if (at == std::string::npos) not_an_array(path, "no " + key);
        const std::size_t colon = dict.find(':', at);
        if (colon == std::string::npos) not_an_array(path, "bad header");
        std::size_t v = colon + 1;
        while (v < dict.size() && dict[v] == ' ') ++v;
        return v;
    };
    const std::size_t d = value_after("descr");
    if (dict.compare(d, 5, "'<f4'") != 0) not_an_array(path, "element type");
    const std::size_t f = value_after("fortran_order");
    if (dict.compare(f, 5, "False") != 0) not_an_array(path, "element order");
    std::size_t s = value_after("shape");
    if (s >= dict.size() || dict[s] != '(') not_an_array(path, "shape");
    const std::size_t close = dict.find(')', s);
    if (close == std::string::npos) not_an_array(path, "shape");
    std::vector<std::int64_t> shape;
    std::size_t i = s + 1;
    // Blanks and commas only separate numbers here, so "(4,)" gives one dimension and "()" gives
    // none.
    while (i < close) {
        while (i < close && (dict[i] == ' ' || dict[i] == ',')) ++i;
        if (i >= close) break;
        std::int64_t v = 0;
        bool any = false;
        while (i < close && dict[i] >= '0' && dict[i] <= '9') {
            v = v * 10 + (dict[i] - '0');
            any = true;
            ++i;
        }
        // A character that is neither separator nor digit, such as a minus sign, ends up here
        // because no digit was read. Without this test the loop would never advance past it.
        if (!any) not_an_array(path, "shape");
        shape.push_back(v);
    }
    return shape;
}

}  // namespace

std::vector<char> make_header(const std::vector<std::int64_t>& shape) {
    std::string dims;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i) dims += ", ";
        dims += std::to_string(shape[i]);
    }
    // A tuple of one element needs its trailing comma: shape {5} is written as (5,).
    if (shape.size() == 1) dims += ",";
    std::string dict = "{'descr': '<f4', 'fortran_order': False, 'shape': (" + dims + "), }";
    // Data starts at a multiple of 64 bytes, the dictionary padded with blanks and ended by a newline.
    std::size_t total = 10 + dict.size() + 1;
    // Shape {5, 3} gives a dictionary of 59 characters, so total is 70, padded is 128 and 58
    // blanks are added. The stored length is then 118, which with the 10 leading bytes makes 128.
    const std::size_t padded = (total + 63) / 64 * 64;
    dict.append(padded - total, ' ');
    dict += '\n';
    const std::size_t len = dict.size();
    std::vector<char> header(MAGIC, MAGIC + 6);
    header.push_back('\x01');
    header.push_back('\x00');
    // The version 1 length field is two bytes, low byte first.
    header.push_back(static_cast<char>(len & 0xff));
    header.push_back(static_cast<char>((len >> 8) & 0xff));
    header.insert(header.end(), dict.begin(), dict.end());
    return header;
}

MappedArray::~MappedArray() { release(); }

// The member initialisers run before the assignment, so its release() finds nothing to free.
MappedArray::MappedArray(MappedArray&& other) noexcept { *this = std::move(other); }

MappedArray& MappedArray::operator=(MappedArray&& other) noexcept {
    if (this != &other) {
        release();
        // The source is left with a null map and descriptor -1, so its destructor frees nothing
        // that now belongs here.
        base_ = std::exchange(other.base_, nullptr);
        map_size_ = std::exchange(other.map_size_, 0);
        fd_ = std::exchange(other.fd_, -1);
        writable_ = std::exchange(other.writable_, false);
        data_ = std::exchange(other.data_, nullptr);
        data_offset_ = std::exchange(other.data_offset_, 0);
        shape_ = std::move(other.shape_);
        other.shape_.clear();
        row_size_ = std::exchange(other.row_size_, 0);
    }
    return *this;
}

MappedArray MappedArray::create(const std::filesystem::path& path, const std::vector<std::int64_t>& shape) {
    // A negative dimension would turn into a huge unsigned count in product().
    for (std::int64_t d : shape) {
        if (d < 0) throw errors::ValueError("negative array dimension");
    }
    const std::vector<char> header = make_header(shape);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) errors::raise_os_error(errno, path.string());
    const std::size_t total = header.size() + product(shape, 0) * sizeof(float);
    // Growing the file fills it with zero bytes, which read as 0.0, so the data itself need not be
    // written.
    if (::ftruncate(fd, static_cast<off_t>(total)) != 0 ||
        ::pwrite(fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) {
        // Saved first, because close may overwrite errno.
        const int err = errno;
        ::close(fd);
        errors::raise_os_error(err, path.string());
    }
    ::close(fd);
    return open(path, true);
}

MappedArray MappedArray::open(const std::filesystem::path& path, bool writable) {
    const int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) errors::raise_os_error(errno, path.string());
    MappedArray out;
    // From here the object owns the descriptor, so an exception below closes it through the
    // destructor.
    out.fd_ = fd;
    out.writable_ = writable;
    struct stat st {};
    if (::fstat(fd, &st) != 0) errors::raise_os_error(errno, path.string());
    const auto size = static_cast<std::size_t>(st.st_size);
    char fixed[12];
    if (size < 10 || ::pread(fd, fixed, 10, 0) != 10 || std::memcmp(fixed, MAGIC, 6) != 0) not_an_array(path, "magic");
    std::size_t header_len = 0;
    std::size_t prefix = 10;
    if (fixed[6] == 1) {
        header_len = static_cast<unsigned char>(fixed[8]) | (static_cast<std::size_t>(static_cast<unsigned char>(fixed[9])) << 8);
    } else if (fixed[6] == 2 || fixed[6] == 3) {
        // Versions 2 and 3 have a four-byte length, so the dictionary starts at byte 12 instead of
        // 10.
        if (size < 12 || ::pread(fd, fixed, 12, 0) != 12) not_an_array(path, "header");
        for (int i = 0; i < 4; ++i) header_len |= static_cast<std::size_t>(static_cast<unsigned char>(fixed[8 + i])) << (8 * i);
        prefix = 12;
    } else {
        not_an_array(path, "version");
    }
    // Tested before the string is allocated, so a damaged length cannot ask for more than the file
    // holds.
    if (prefix + header_len > size || header_len > 65536 * 16) not_an_array(path, "header");
    std::string dict(header_len, '\0');
    if (::pread(fd, dict.data(), header_len, static_cast<off_t>(prefix)) != static_cast<ssize_t>(header_len)) {
        not_an_array(path, "header");
    }
    out.shape_ = parse_dict(dict, path);
    // With one axis or none a row is a single float.
    out.row_size_ = out.shape_.size() <= 1 ? 1 : product(out.shape_, 1);
    const std::size_t offset = prefix + header_len;
    // The map starts on a page boundary, so an offset divisible by the float's alignment is enough
    // to read through a float pointer.
    if (offset % alignof(float) != 0) not_an_array(path, "alignment");
    const std::size_t need = offset + product(out.shape_, 0) * sizeof(float);
    // A longer file is accepted; the bytes past the shape are not mapped.
    if (need > size) not_an_array(path, "file shorter than its shape");
    out.map_size_ = need;
    // Mapped from offset 0 because mmap takes only page-aligned offsets; the header is therefore
    // part of the map.
    void* base = ::mmap(nullptr, need, writable ? (PROT_READ | PROT_WRITE) : PROT_READ, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) errors::raise_os_error(errno, path.string());
    out.base_ = base;
    out.data_offset_ = offset;
    out.data_ = reinterpret_cast<float*>(static_cast<char*>(base) + offset);
    return out;
}

// The caller keeps 0 <= start <= end <= rows() and provides room for (end - start) * row_size_
// floats.
void MappedArray::read_rows(std::int64_t start, std::int64_t end, float* out) const {
    std::size_t left = static_cast<std::size_t>(end - start) * row_size_ * sizeof(float);
    off_t at = static_cast<off_t>(data_offset_ + static_cast<std::size_t>(start) * row_size_ * sizeof(float));
    char* dst = reinterpret_cast<char*>(out);
    while (left > 0) {
        const ssize_t got = ::pread(fd_, dst, left, at);
        if (got < 0 && errno == EINTR) continue;
        // A read of 0 bytes means the file ended before the rows did and is reported as EIO; a
        // short read just continues the loop.
        if (got <= 0) errors::raise_os_error(got < 0 ? errno : EIO, "array file");
        dst += got;
        at += got;
        left -= static_cast<std::size_t>(got);
    }
}

void MappedArray::write_rows(std::int64_t start, const float* rows, std::int64_t count) {
    std::size_t left = static_cast<std::size_t>(count) * row_size_ * sizeof(float);
    off_t at = static_cast<off_t>(data_offset_ + static_cast<std::size_t>(start) * row_size_ * sizeof(float));
    const char* src = reinterpret_cast<const char*>(rows);
    while (left > 0) {
        const ssize_t put = ::pwrite(fd_, src, left, at);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) errors::raise_os_error(put < 0 ? errno : EIO, "array file");
        src += put;
        at += put;
        left -= static_cast<std::size_t>(put);
    }
}

// Only the shape changes, and the cut value bounds the next call: a limit of 4 followed by 7
// leaves 4 rows.
void MappedArray::limit_rows(std::int64_t n) {
    if (shape_.empty()) return;
    shape_[0] = std::clamp<std::int64_t>(n, 0, shape_[0]);
}

void MappedArray::flush(bool wait) {
    if (base_ != nullptr && writable_ && ::msync(base_, map_size_, wait ? MS_SYNC : MS_ASYNC) != 0) {
        errors::raise_os_error(errno, "array file");
    }
}

void MappedArray::drop_rows(std::int64_t start, std::int64_t end) const {
    if (base_ == nullptr || end <= start) return;
    const auto first = reinterpret_cast<std::uintptr_t>(row(start));
    const auto last = reinterpret_cast<std::uintptr_t>(row(end));
    const std::uintptr_t page = page_size();
    // madvise needs a page-aligned start, so the range is widened to whole pages: with pages of
    // 4096, bytes 5000 to 9000 become 4096 to 12288. Neighbouring rows on those pages are dropped
    // too and come back when touched.
    const std::uintptr_t lo = first / page * page;
    const std::uintptr_t hi = std::min((last + page - 1) / page * page,
                                       (reinterpret_cast<std::uintptr_t>(base_) + map_size_ + page - 1) / page * page);
    // Shared file maps keep their data in the page cache; this only unmaps the pages here.
    if (hi > lo) ::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_DONTNEED);
}

void MappedArray::release() noexcept {
    if (base_ != nullptr) ::munmap(base_, map_size_);
    if (fd_ >= 0) ::close(fd_);
    base_ = nullptr;
    data_ = nullptr;
    fd_ = -1;
    map_size_ = 0;
    writable_ = false;
    shape_.clear();
    row_size_ = 0;
    data_offset_ = 0;
}

}  // namespace murvane::npy_array
