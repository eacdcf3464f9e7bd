#pragma once
// Array files of 32-bit little-endian floats in row-major order behind a self-describing header
// (the NPY 1.0 layout, so the files stay readable by common numeric tools), created at a fixed
// shape, written in place through a shared map and read back through read-only maps.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace murvane::npy_array {

// A memory map of one array file. Mapping reads nothing: pages come from disk when touched.
// Move-only; the map and the file are released on destruction.
class MappedArray {
public:
    MappedArray() = default;
    ~MappedArray();
    MappedArray(MappedArray&& other) noexcept;
    MappedArray& operator=(MappedArray&& other) noexcept;
    MappedArray(const MappedArray&) = delete;
    MappedArray& operator=(const MappedArray&) = delete;

    // Creates (or truncates) the file with this shape, zero-filled, mapped writable.
    // OSError / FileNotFoundError / PermissionError with the path on failure.
    static MappedArray create(const std::filesystem::path& path, const std::vector<std::int64_t>& shape);
    // Maps an existing file; ValueError when it is not a float32 row-major array file.
    static MappedArray open(const std::filesystem::path& path, bool writable = false);

    bool is_open() const { return base_ != nullptr; }
    // The shape, its first axis cut by limit_rows.
    const std::vector<std::int64_t>& shape() const { return shape_; }
    std::int64_t rows() const { return shape_.empty() ? 0 : shape_[0]; }
    // Floats per row (product of the other axes).
    const float* data() const { return data_; }
    // Writable only when created or opened writable.
    float* data() { return data_; }
    const float* row(std::int64_t i) const { return data_ + static_cast<std::size_t>(i) * row_size_; }
    float* row(std::int64_t i) { return data() + static_cast<std::size_t>(i) * row_size_; }

    // Copies rows [start, end) out of the file / into it (from `start` on) with plain reads and
    // writes: no page faults on the map, so threads never queue on them. OSError on failure.
    void read_rows(std::int64_t start, std::int64_t end, float* out) const;
    void write_rows(std::int64_t start, const float* rows, std::int64_t count);

    // Views only the first n rows from now on (n is clamped to the rows there are).
    void limit_rows(std::int64_t n);
    // Writes the dirty pages to disk; without wait, only starts writing them.
    void flush(bool wait = true);
    // Hint that rows [start, end) are done with: their pages leave this process's memory (the
    // file keeps the data; touching them again reads it back).
    void drop_rows(std::int64_t start, std::int64_t end) const;
    // Unmaps and closes; safe to call twice.
    void release() noexcept;

private:
    void* base_ = nullptr;
    std::size_t map_size_ = 0;
    int fd_ = -1;
    bool writable_ = false;
    float* data_ = nullptr;
    std::size_t data_offset_ = 0;
    std::vector<std::int64_t> shape_;
    std::size_t row_size_ = 0;
};

// The header bytes (magic, version, length, padded dictionary) for a float32 array of this shape.
std::vector<char> make_header(const std::vector<std::int64_t>& shape);

}  // namespace murvane::npy_array
