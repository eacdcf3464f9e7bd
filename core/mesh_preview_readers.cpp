// The model readers of the mesh preview: the two-pass streaming STL reader that clusters while
// it reads, the OBJ reader and the grid clustering of OBJ triangles.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "core/mesh_preview_cache.h"
#include "core/mesh_preview_internal.h"
#include "core/parallel.h"

namespace murvane::mesh_preview_cache {
namespace fs = std::filesystem;
using namespace internal;

// Reads STL and OBJ models and reduces them to a small preview mesh by merging corners that fall
// into the same grid cell. StlReader goes over the file twice: the first pass finds the bounds and
// the triangle count, the second needs both to choose the cell size, assign corners to clusters
// and collect faces. In the binary passes a BlockCrew does the per-record arithmetic in parallel,
// while clusters are opened on the calling thread in file order, so their numbering does not
// depend on the threads. OBJ files are first read into a triangle list, which cluster_triangles
// then reduces on up to three grids. CellIndex maps cells to cluster numbers in both ways.
static_assert(std::endian::native == std::endian::little, "the STL reader takes the records as they are stored");

// Stops the work by throwing PreviewCancelled, so files and threads are released by their owners
// as the stack unwinds. A null flag means the caller cannot cancel.
void check_cancel(const cancel::CancelFlag* cancel_event) {
    if (cancel_event != nullptr && cancel_event->is_set()) throw PreviewCancelled();
}

namespace {

constexpr std::int64_t STL_POLL_RECORDS = 8192;
constexpr std::int64_t STL_POLL_LINES = 30000;
constexpr std::int64_t OBJ_POLL_LINES = 20000;
// A binary STL record has 12 bytes of normal, 36 bytes of corner values and 2 bytes of attributes,
// packed without padding.
constexpr std::size_t STL_RECORD = 50;
// Records read ahead in one block of a binary pass (a whole number of poll intervals).
constexpr std::int64_t READ_AHEAD = 16 * STL_POLL_RECORDS;
// Absolute, in model units: how close a corner must be to a side of the bounding box to count as
// lying on it.
constexpr double PIN_TOLERANCE = 1e-12;
// Largest dense grid of cluster slots; finer grids go to the hash map.
constexpr std::int64_t DENSE_GRID_LIMIT = std::int64_t{1} << 24;

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The file kind is checked before opening, and errno is read right after the failed fopen, before
// another call can change it.
File open_binary(const fs::path& path) {
    input_file::require_regular_file(path);
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) errors::raise_os_error(errno, path.string());
    return file;
}


// A corner value as the slicing readers take it: finite and within the range of a 32-bit float.
bool read_coordinate(std::string_view token, double& value) {
    // The limit refuses values such as 1e39, which are finite as a double but would become
    // infinite as a 32-bit float.
    return parse_number(token, value) && std::fabs(value) <= std::numeric_limits<float>::max();
}

// Bounds hold the three minima, then the three maxima. A box of zero size yields 1.0, because the
// result is divided into cells and a cell of size 0 would make the later quotients meaningless.
double diagonal(const Bounds& b) {
    const double dx = b[3] - b[0], dy = b[4] - b[1], dz = b[5] - b[2];
    const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
    return d == 0.0 ? 1.0 : d;
}

// Cluster slots of grid cells: a dense array over the box when it is small enough, a hash map
// for the rest (fine grids, corners outside the box).
class CellIndex {
public:
    // Each early return leaves grid_ empty, which sends all keys to the hash map; the expected
    // count sizes that map alone.
    CellIndex(const Bounds& b, double cell, std::size_t expected) : overflow_(expected) {
        std::int64_t n[3];
        for (int axis = 0; axis < 3; ++axis) {
            const double span = (b[axis + 3] - b[axis]) / cell;
            if (!std::isfinite(span) || span < 0.0 || span > 1e7) return;
            // Cells are numbered by rounding to the nearest, so a span of 10 cells needs the
            // indices 0 to 10, that is 11 slots.
            n[axis] = static_cast<std::int64_t>(std::nearbyint(span)) + 1;
        }
        // The product of two sides is tested first. With sides of up to about 1e7 it fits in 64
        // bits, but the product of three might not; once two are within the limit, the third
        // factor cannot overflow.
        if (n[0] * n[1] > DENSE_GRID_LIMIT || n[0] * n[1] * n[2] > DENSE_GRID_LIMIT) return;
        nx_ = n[0];
        ny_ = n[1];
        nz_ = n[2];
        grid_.assign(static_cast<std::size_t>(nx_ * ny_ * nz_), -1);
    }
    // The dense slot of key, or -1 when the key lies outside the dense grid.
    std::int32_t dense_slot(const CellKey& k) const {
        // With ny 3 and nz 5, key (1, 2, 3) lands in slot (1 * 3 + 2) * 5 + 3 = 28. The grid has
        // at most 2^24 slots, so the number fits in 32 bits. This reads nothing but the grid's
        // dimensions and whether it is empty, so threads may call it side by side.
        if (grid_.empty() || k.a < 0 || k.b < 0 || k.c < 0 || k.a >= nx_ || k.b >= ny_ || k.c >= nz_) return -1;
        return static_cast<std::int32_t>((k.a * ny_ + k.b) * nz_ + k.c);
    }
    // find_or_insert for a key given by its dense slot.
    std::int32_t find_or_insert_slot(std::int32_t slot_index, std::int32_t next) {
        // The slot must come from dense_slot and not be -1; there is no range check here.
        std::int32_t& slot = grid_[static_cast<std::size_t>(slot_index)];
        if (slot >= 0) return slot;
        slot = next;
        return -1;
    }
    // The cluster of key; when it has none, it gets next and -1 comes back.
    std::int32_t find_or_insert(const CellKey& k, std::int32_t next) {
        // The same range test and layout as dense_slot. They have to stay equal, because one build
        // mixes both ways of reaching a cell.
        if (!grid_.empty() && k.a >= 0 && k.b >= 0 && k.c >= 0 && k.a < nx_ && k.b < ny_ && k.c < nz_) {
            std::int32_t& slot = grid_[static_cast<std::size_t>((k.a * ny_ + k.b) * nz_ + k.c)];
            if (slot >= 0) return slot;
            slot = next;
            return -1;
        }
        return overflow_.find_or_insert(k, next);
    }

private:
    std::int64_t nx_ = 0, ny_ = 0, nz_ = 0;
    std::vector<std::int32_t> grid_;
    FlatMap<CellKey> overflow_;
};

// The extra threads of one pass over a binary file, taken from the thread budget once and handed
// one block after another: a set of threads started for every block of a large file made well
// over a hundred of them.
class BlockCrew {
public:
    // If starting a thread fails, those already running must be stopped here, since the destructor
    // does not run for an object whose constructor threw.
    explicit BlockCrew(std::size_t wanted) : grant_(wanted) {
        try {
            for (std::size_t t = 0; t < grant_.count(); ++t)
                threads_.push_back(parallel::start_thread([this] { serve(); }));
        } catch (...) {
            stop();
            throw;
        }
    }
    ~BlockCrew() { stop(); }
    BlockCrew(const BlockCrew&) = delete;
    BlockCrew& operator=(const BlockCrew&) = delete;

    // Runs task(c) for every c in [0, count) on the crew and the calling thread; after a failure
    // no further item starts, and the failure of the lowest item is raised once all have stopped.
    void run(std::size_t count, const std::function<void(std::size_t)>& task) {
        {
            std::lock_guard lock(mutex_);
            // The round is set up under the lock and announced by the new round number. Resetting
            // next_ is possible because the previous run waited until the whole crew had left
            // work(). Calls to run must therefore not overlap.
            task_ = &task;
            count_ = count;
            next_ = 0;
            failed_ = false;
            failure_ = nullptr;
            failed_index_ = count;
            finished_ = 0;
            ++round_;
        }
        wake_.notify_all();
        work();
        std::unique_lock lock(mutex_);
        // Waits for every crew thread to report, even one that found no item left, because task_
        // points to the caller's function and must not be used after run returns.
        done_.wait(lock, [&] { return finished_ == threads_.size(); });
        task_ = nullptr;
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    void work() {
        // Items are handed out through the shared counter. A failure stops new items from
        // starting, but those already running go on to their end.
        for (std::size_t i = next_++; i < count_ && !failed_; i = next_++) {
            try {
                (*task_)(i);
            } catch (...) {
                std::lock_guard lock(mutex_);
                // Several items may fail before the others notice; the lowest index wins,
                // whichever thread came first.
                if (i < failed_index_) {
                    failed_index_ = i;
                    failure_ = std::current_exception();
                }
                failed_ = true;
            }
        }
    }

    void serve() {
        std::size_t seen = 0;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                // Comparing round numbers instead of waiting for a bare signal lets a thread that
                // starts late still join a round announced before it began to wait.
                wake_.wait(lock, [&] { return stopping_ || round_ != seen; });
                if (stopping_) return;
                seen = round_;
            }
            work();
            {
                std::lock_guard lock(mutex_);
                // Counted under the mutex that run waits with, so the last report cannot slip in
                // between its test and its sleep.
                ++finished_;
            }
            done_.notify_one();
        }
    }

    // Sets the flag under the lock, wakes the crew and joins it. Threads leave from their wait, so
    // this belongs between rounds, not during one.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (parallel::StageThread& thread : threads_) thread.join();
        threads_.clear();
    }

    // Declared before the threads, so it is destroyed after them and the budget is not returned
    // while they exist.
    parallel::ThreadGrant grant_;
    std::vector<parallel::StageThread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void(std::size_t)>* task_ = nullptr;
    std::size_t count_ = 0;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> failed_{false};
    std::exception_ptr failure_;
    std::size_t failed_index_ = 0;
    std::size_t finished_ = 0;
    // Rises by one per run; a thread compares it with the last round it served.
    std::size_t round_ = 0;
    bool stopping_ = false;
};

// ---- streaming STL ----

class StlReader {
public:
    StlReader(const fs::path& path, std::int64_t target, const cancel::ProgressCallback& progress,
              const cancel::CancelFlag* cancel_event)
        : path_(path), target_(target), progress_(progress), cancel_(cancel_event) {}

    // Decides on the format, takes the first pass, chooses the cell size, then takes the second
    // pass. It consumes the reader's state, so a reader serves for one run.
    detail::StlPreview run() {
        input_file::require_regular_file(path_);
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(path_, ec);
        if (ec) errors::raise_os_error(ec.value(), path_.string());
        bool binary = false;
        {
            File file = open_binary(path_);
            unsigned char header[84];
            const std::size_t got = std::fread(header, 1, 84, file.get());
            if (got == 84) {
                std::uint32_t count = 0;
                std::memcpy(&count, header + 80, 4);
                count_ = count;
                // A file is binary when the count in its header is not zero and that many records
                // fit in it, whatever text it begins with: 12 triangles need 84 + 600 = 684 bytes.
                // The 64-bit product matters, since 50 times a large 32-bit count would wrap.
                binary = count != 0 && 84 + 50 * static_cast<std::uint64_t>(count) <= size;
            }
            // Reading the header has left the file at byte 84, which is where scan_binary expects
            // the first record.
            if (binary) scan_binary(file.get());
        }
        if (!binary) scan_ascii();
        // Having a count is not enough: a binary file whose records are all dropped yields no
        // bounds. For a file read as text, a cut binary file is the more helpful explanation, so
        // that is looked for first.
        if (count_ == 0 || !has_bounds_) {
            if (!binary) {
                if (auto cut = cut_stl_message(path_)) throw errors::RuntimeError(*cut);
            }
            throw errors::RuntimeError(STL_EMPTY_MESSAGE);
        }

        const double diag = diagonal(bounds_);
        // A model within the target keeps its detail: the tiny cell joins corners that practically
        // coincide, about 1e-6 apart for a diagonal of 100. A larger one gets a coarse grid, so
        // its corners really merge; for a target of 200000 the diagonal is split into 46 cells.
        if (count_ <= target_) {
            cell_ = std::max(1e-09, diag * 1e-08);
        } else {
            cell_ = diag / static_cast<double>(detail::stl_grid_cells(target_));
        }
        // The declared count only hints at the table sizes and is capped at 2^22, so a huge model
        // does not reserve memory in proportion. The maps grow when needed.
        const std::size_t expected = static_cast<std::size_t>(std::min<std::int64_t>(count_, 1 << 22));
        buckets_ = std::make_unique<CellIndex>(bounds_, cell_, count_ <= target_ ? expected : 4096);
        seen_ = std::make_unique<FlatMap<CellKey>>(count_ <= target_ ? expected : 4096);
        if (binary) {
            build_binary();
        } else {
            build_ascii();
        }
        return finish();
    }

private:
    void include_xyz(double x, double y, double z) {
        if (!has_bounds_) {
            bounds_ = {x, y, z, x, y, z};
            has_bounds_ = true;
            return;
        }
        if (x < bounds_[0]) bounds_[0] = x;
        if (y < bounds_[1]) bounds_[1] = y;
        if (z < bounds_[2]) bounds_[2] = z;
        if (x > bounds_[3]) bounds_[3] = x;
        if (y > bounds_[4]) bounds_[4] = y;
        if (z > bounds_[5]) bounds_[5] = z;
    }

    // The cell is the rounded distance from the minimum corner: at 1.2 from the minimum with a
    // cell of 0.5 the quotient is 2.4, so index 2. Needs final bounds and a set cell_.
    std::int32_t vertex_id(double x, double y, double z) {
        const CellKey key{cell_index((x - bounds_[0]) / cell_), cell_index((y - bounds_[1]) / cell_),
                          cell_index((z - bounds_[2]) / cell_)};
        return add_to_cluster(key, x, y, z, pin_flags(x, y, z));
    }

    std::int32_t add_to_cluster(const CellKey& key, double x, double y, double z, std::uint8_t flags) {
        // A cluster's number is its position in counts_. The index has already stored next when
        // grow_cluster runs, so the new cluster must be appended before another corner is looked
        // up.
        const std::int32_t next = static_cast<std::int32_t>(counts_.size());
        return grow_cluster(buckets_->find_or_insert(key, next), next, x, y, z, flags);
    }

    // Adds a corner to cluster found, or opens cluster next for it when found is -1.
    std::int32_t grow_cluster(std::int32_t found, std::int32_t next, double x, double y, double z, std::uint8_t flags) {
        // The three arrays grow together; sums_ takes three entries per cluster, counts_ and
        // extrema_ one.
        if (found < 0) {
            sums_.insert(sums_.end(), {x, y, z});
            counts_.push_back(1);
            extrema_.push_back(flags);
            return next;
        }
        const std::size_t c = static_cast<std::size_t>(found);
        sums_[3 * c] += x;
        sums_[3 * c + 1] += y;
        sums_[3 * c + 2] += z;
        ++counts_[c];
        extrema_[c] |= flags;
        return found;
    }

    void accept(const double* corners) {
        const std::int32_t a = vertex_id(corners[0], corners[1], corners[2]);
        const std::int32_t b = vertex_id(corners[3], corners[4], corners[5]);
        const std::int32_t c = vertex_id(corners[6], corners[7], corners[8]);
        accept_ids(a, b, c);
    }

    void accept_ids(std::int32_t a, std::int32_t b, std::int32_t c) {
        // A triangle with two corners in one cluster has collapsed to a line or a point. Its
        // corners have still been added to their clusters.
        if (a == b || b == c || a == c) return;
        // The sorted triple makes (7, 3, 5) and (3, 7, 5) one key, so of several faces on the same
        // clusters the first stays, with its own winding.
        if (seen_->find_or_insert(sorted_triple(a, b, c), 0) >= 0) return;
        faces_.push_back({a, b, c});
    }

    void report(int value, const std::string& label) const {
        if (progress_) progress_(value, label);
    }
    // Maps progress to a percentage range, multiplying before the whole-number division so the
    // fraction is not lost: base 5, span 30 and 50000 of 100000 give 20.
    std::int64_t share(std::int64_t base, std::int64_t span, std::int64_t done) const {
        return base + span * done / std::max<std::int64_t>(1, count_);
    }

    // Reads up to `records` records; the number of whole records read.
    static std::size_t read_block(std::FILE* file, std::vector<unsigned char>& buffer, std::int64_t records) {
        // A trailing part of a record is not counted, so a short file or a read error shows up as
        // fewer records than asked for; the callers compare the two.
        buffer.resize(static_cast<std::size_t>(records) * STL_RECORD);
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
        return got / STL_RECORD;
    }

    // The nine corner values of a record; false when one is not a number or infinite. Such a
    // record cannot be placed: it is dropped, as the slicer drops it.
    static bool corners_of(const unsigned char* record, double* out) {
        float values[9];
        // Skips the 12 bytes of the stored normal. The bytes are copied because records 50 bytes
        // apart do not keep floats aligned.
        std::memcpy(values, record + 12, sizeof values);
        bool finite = true;
        for (int k = 0; k < 9; ++k) {
            out[k] = values[k];
            finite = finite && std::isfinite(out[k]);
        }
        return finite;
    }

    // Two bits per axis, minimum side then maximum side: 1 and 2 for x, 4 and 8 for y, 16 and 32
    // for z. finish() decodes this layout, and the bounds must be complete before the first call.
    std::uint8_t pin_flags(double x, double y, double z) const {
        return static_cast<std::uint8_t>((std::fabs(x - bounds_[0]) <= PIN_TOLERANCE ? 1 : 0) |
                                         (std::fabs(x - bounds_[3]) <= PIN_TOLERANCE ? 2 : 0) |
                                         (std::fabs(y - bounds_[1]) <= PIN_TOLERANCE ? 4 : 0) |
                                         (std::fabs(y - bounds_[4]) <= PIN_TOLERANCE ? 8 : 0) |
                                         (std::fabs(z - bounds_[2]) <= PIN_TOLERANCE ? 16 : 0) |
                                         (std::fabs(z - bounds_[5]) <= PIN_TOLERANCE ? 32 : 0));
    }

    // Whole records of a block, split into chunks that run side by side on the pass's crew.
    static constexpr std::size_t CHUNK_RECORDS = 16384;
    // One block splits into 131072 / 16384 = 8 chunks, the most that can run at once. The calling
    // thread works too, hence one thread less for the crew.
    static std::size_t crew_size() {
        const auto chunks = static_cast<std::size_t>(READ_AHEAD) / CHUNK_RECORDS;
        return parallel::worker_count(chunks) - 1;
    }
    template <class Task>
    static void over_chunks(BlockCrew& crew, std::size_t records, Task&& task) {
        const std::size_t chunks = (records + CHUNK_RECORDS - 1) / CHUNK_RECORDS;
        // Chunks begin at multiples of CHUNK_RECORDS, so a task can recover its chunk number from
        // begin.
        crew.run(chunks, [&](std::size_t c) { task(c * CHUNK_RECORDS, std::min(records, (c + 1) * CHUNK_RECORDS)); });
    }

    void scan_binary(std::FILE* file) {
        BlockCrew crew(crew_size());
        std::vector<unsigned char> buffer;
        for (std::int64_t block = 0; block < count_; block += READ_AHEAD) {
            const std::int64_t want_block = std::min(READ_AHEAD, count_ - block);
            const auto got = static_cast<std::int64_t>(read_block(file, buffer, want_block));
            // Bounds of each chunk, folded in chunk order: the same result as one fold in file order.
            const std::size_t chunks = (static_cast<std::size_t>(got) + CHUNK_RECORDS - 1) / CHUNK_RECORDS;
            std::vector<Bounds> part(chunks);
            // A char per chunk rather than a bool, since neighbouring elements of a bool vector
            // share bytes and could not be written from different threads.
            std::vector<char> has(chunks, 0);
            over_chunks(crew, static_cast<std::size_t>(got), [&](std::size_t begin, std::size_t end) {
                const std::size_t c = begin / CHUNK_RECORDS;
                double p[9];
                for (std::size_t r = begin; r < end; ++r) {
                    if (!corners_of(buffer.data() + r * STL_RECORD, p)) continue;
                    for (int k = 0; k < 3; ++k) fold(part[c], has[c], p[3 * k], p[3 * k + 1], p[3 * k + 2]);
                }
            });
            // Cancelling, progress and the length check go through the block in small steps after
            // it has been read whole.
            for (std::int64_t sub = 0; sub < want_block; sub += STL_POLL_RECORDS) {
                const std::int64_t i = block + sub;
                check_cancel(cancel_);
                if (progress_) {
                    report(static_cast<int>(share(5, 30, i)), "Сканирование STL: " + grouped(i) + "/" + grouped(count_));
                }
                // Fails at the first step the read does not cover. With 10000 of 131072 records
                // read, the step at 0 passes and the step at 8192 has 1808 left and throws.
                if (got - sub < std::min(STL_POLL_RECORDS, want_block - sub)) {
                    throw errors::RuntimeError(STL_DAMAGED_MESSAGE);
                }
            }
            for (std::size_t c = 0; c < chunks; ++c) {
                if (!has[c]) continue;
                // Taking in a chunk's minimum and maximum corners widens the bounds just as its
                // single points would.
                include_xyz(part[c][0], part[c][1], part[c][2]);
                include_xyz(part[c][3], part[c][4], part[c][5]);
            }
        }
    }

    static void fold(Bounds& b, char& has, double x, double y, double z) {
        if (!has) {
            b = {x, y, z, x, y, z};
            has = 1;
            return;
        }
        if (x < b[0]) b[0] = x;
        if (y < b[1]) b[1] = y;
        if (z < b[2]) b[2] = z;
        if (x > b[3]) b[3] = x;
        if (y > b[4]) b[4] = y;
        if (z > b[5]) b[5] = z;
    }

    // Second pass over the same records. Threads compute where each corner goes; the loop after
    // them updates the clusters one corner at a time, because cluster numbers and sums depend on
    // order.
    void build_binary() {
        File file = open_binary(path_);
        // The file is opened anew, so the 80-byte header and the 4-byte count have to be skipped
        // here.
        if (std::fseek(file.get(), 84, SEEK_SET) != 0) errors::raise_os_error(errno, path_.string());
        BlockCrew crew(crew_size());
        std::vector<unsigned char> buffer;
        // Per corner: its slot in the dense grid (-1: worked out by vertex_id) and its pin flags.
        std::vector<std::int32_t> slots;
        std::vector<std::uint8_t> flags;
        constexpr double LIMIT = 4503599627370496.0;
        for (std::int64_t block = 0; block < count_; block += READ_AHEAD) {
            const std::int64_t want_block = std::min(READ_AHEAD, count_ - block);
            const auto got = static_cast<std::int64_t>(read_block(file.get(), buffer, want_block));
            slots.resize(3 * static_cast<std::size_t>(got));
            flags.resize(3 * static_cast<std::size_t>(got));
            // Cell slots and flags need nothing but the bounds and the cell: worked out in parallel.
            over_chunks(crew, static_cast<std::size_t>(got), [&](std::size_t begin, std::size_t end) {
                double p[9];
                for (std::size_t r = begin; r < end; ++r) {
                    // A dropped record leaves old values in slots and flags. They are not used,
                    // because the serial loop applies the same test to the same bytes and skips it
                    // too.
                    if (!corners_of(buffer.data() + r * STL_RECORD, p)) continue;
                    for (std::size_t k = 0; k < 3; ++k) {
                        const double x = p[3 * k], y = p[3 * k + 1], z = p[3 * k + 2];
                        const double qx = (x - bounds_[0]) / cell_, qy = (y - bounds_[1]) / cell_,
                                     qz = (z - bounds_[2]) / cell_;
                        std::int32_t slot = -1;
                        // Below this limit cell_index takes one of its two rounding branches and
                        // cannot throw inside a thread. A corner beyond it keeps -1 and goes
                        // through vertex_id on the calling thread.
                        if (std::fabs(qx) < LIMIT && std::fabs(qy) < LIMIT && std::fabs(qz) < LIMIT) {
                            slot = buckets_->dense_slot({cell_index(qx), cell_index(qy), cell_index(qz)});
                        }
                        slots[3 * r + k] = slot;
                        // Flags are stored just for corners with a dense slot; vertex_id works out
                        // its own.
                        if (slot >= 0) flags[3 * r + k] = pin_flags(x, y, z);
                    }
                }
            });
            for (std::int64_t sub = 0; sub < want_block; sub += STL_POLL_RECORDS) {
                const std::int64_t i = block + sub;
                check_cancel(cancel_);
                if (progress_) {
                    report(static_cast<int>(share(38, 42, i)), "Построение preview: " + grouped(i) + "/" + grouped(count_));
                }
                const std::int64_t want = std::min(STL_POLL_RECORDS, want_block - sub);
                // Clamped at zero, since a short read may end before this step begins. The records
                // that did arrive are used before the shortfall is reported.
                const std::int64_t available = std::max<std::int64_t>(0, std::min(want, got - sub));
                double p[9];
                for (std::int64_t r = sub; r < sub + available; ++r) {
                    const auto base = static_cast<std::size_t>(r);
                    if (!corners_of(buffer.data() + base * STL_RECORD, p)) continue;
                    std::int32_t ids[3];
                    for (std::size_t k = 0; k < 3; ++k) {  // clusters open in corner order
                        const std::int32_t slot = slots[3 * base + k];
                        ids[k] = slot >= 0 ? add_to_slot(slot, p[3 * k], p[3 * k + 1], p[3 * k + 2], flags[3 * base + k])
                                           : vertex_id(p[3 * k], p[3 * k + 1], p[3 * k + 2]);
                    }
                    accept_ids(ids[0], ids[1], ids[2]);
                }
                // The file changed between the passes.
                if (available < want) throw errors::RuntimeError(STL_DAMAGED_MESSAGE);
            }
        }
    }

    // The shortcut of add_to_cluster for a slot worked out beforehand; it skips the range test and
    // needs a slot of zero or more.
    std::int32_t add_to_slot(std::int32_t slot, double x, double y, double z, std::uint8_t flags) {
        const std::int32_t next = static_cast<std::int32_t>(counts_.size());
        return grow_cluster(buckets_->find_or_insert_slot(slot, next), next, x, y, z, flags);
    }

    // none means the line is no corner and is passed over; unreadable still takes up one of the
    // three places in its group.
    enum class Corner { none, read, unreadable };
    // A line whose first token is "vertex" in any case takes a corner's place; it is read when
    // exactly three finite numbers follow.
    Corner vertex_line(std::string_view line, double* xyz) {
        // The tokens are views into the line, so they hold until the next line is read. The vector
        // is a member to reuse its memory.
        split_tokens(line, tokens_);
        if (tokens_.empty() || tokens_[0].size() != 6 || pynum::lower_ascii(tokens_[0]) != "vertex") return Corner::none;
        if (tokens_.size() != 4) return Corner::unreadable;
        for (int k = 0; k < 3; ++k) {
            if (!read_coordinate(tokens_[static_cast<std::size_t>(k) + 1], xyz[k])) return Corner::unreadable;
        }
        return Corner::read;
    }

    // Corners group in threes by their lines; a group with an unreadable corner is dropped as a
    // whole, so that the groups after it keep their own corners.
    void scan_ascii() {
        // run() has already stored the four bytes after the header here, which in a text file are
        // just characters, so the count must start again.
        count_ = 0;
        LineReader lines(path_);
        std::string_view line;
        bool had_end = false;
        int held = 0;
        bool broken = false;
        double xyz[3];
        for (std::int64_t number = 0; lines.next(line, had_end); ++number) {
            if (number % STL_POLL_LINES == 0) check_cancel(cancel_);
            const Corner corner = vertex_line(line, xyz);
            if (corner == Corner::none) continue;
            if (corner == Corner::read) {
                // A corner that can be read widens the bounds even if its group is dropped because
                // of another corner.
                include_xyz(xyz[0], xyz[1], xyz[2]);
            } else {
                broken = true;
            }
            // Facet and loop lines play no part in the grouping. One or two corners left over at
            // the end of the file are not counted.
            if (++held < 3) continue;
            if (!broken) ++count_;
            held = 0;
            broken = false;
        }
    }

    // Must group corners exactly as scan_ascii does, because the count and the cell size in use
    // come from that pass.
    void build_ascii() {
        LineReader lines(path_);
        std::string_view line;
        bool had_end = false;
        double corners[9];
        int held = 0;
        bool broken = false;
        std::int64_t face_index = 0;
        for (std::int64_t number = 0; lines.next(line, had_end); ++number) {
            if (number % STL_POLL_LINES == 0) check_cancel(cancel_);
            // The line is read straight into its place in the group. An unreadable line may leave
            // half-written values there, and the broken mark keeps them from being used.
            const Corner corner = vertex_line(line, corners + 3 * held);
            if (corner == Corner::none) continue;
            broken = broken || corner == Corner::unreadable;
            if (++held < 3) continue;
            held = 0;
            if (broken) {
                broken = false;
                continue;
            }
            accept(corners);
            ++face_index;
            if (progress_ && face_index % STL_POLL_RECORDS == 0) {
                report(static_cast<int>(share(38, 42, face_index)), "Построение ASCII preview");
            }
        }
    }

    // A vertex is the mean of its cluster's corners, except on axes where one of them touched the
    // box: there it moves back to that side, so the preview keeps the model's full size. Corners
    // at 0 and 0.2 average to 0.1, but with the minimum at 0 the vertex goes to 0.
    detail::StlPreview finish() {
        detail::StlPreview out;
        out.vertices.reserve(counts_.size());
        for (std::size_t c = 0; c < counts_.size(); ++c) {
            const double n = static_cast<double>(counts_[c]);
            double p[3] = {sums_[3 * c] / n, sums_[3 * c + 1] / n, sums_[3 * c + 2] / n};
            const std::uint8_t f = extrema_[c];
            for (int axis = 0; axis < 3; ++axis) {
                // The masks move by two bits per axis, giving 1 and 2, 4 and 8, 16 and 32. When
                // both sides are flagged, as on a flat axis, the minimum side is taken.
                if (f & (1u << (2 * axis))) {
                    p[axis] = bounds_[static_cast<std::size_t>(axis)];
                } else if (f & (2u << (2 * axis))) {
                    p[axis] = bounds_[static_cast<std::size_t>(axis) + 3];
                }
            }
            out.vertices.push_back({p[0], p[1], p[2]});
        }
        out.faces = std::move(faces_);
        out.bounds = bounds_;
        out.count = count_;
        return out;
    }

    fs::path path_;
    std::int64_t target_;
    // Held by reference, so the callback has to outlive the reader.
    const cancel::ProgressCallback& progress_;
    const cancel::CancelFlag* cancel_;

    // For a binary file the number declared in the header, including records dropped later; for a
    // text file the complete groups with three readable corners.
    std::int64_t count_ = 0;
    Bounds bounds_{};
    bool has_bounds_ = false;
    // Edge length of a grid cell; the placeholder 1.0 is replaced after the first pass.
    double cell_ = 1.0;
    std::unique_ptr<CellIndex> buckets_;
    // Three running sums per cluster, divided by counts_ at the end.
    std::vector<double> sums_;
    std::vector<std::int64_t> counts_;
    std::vector<std::uint8_t> extrema_;
    std::vector<Face> faces_;
    std::unique_ptr<FlatMap<CellKey>> seen_;
    std::vector<std::string_view> tokens_;
};

}  // namespace

// Explains a binary STL that is shorter than its header promises. Returns nothing when the file is
// too short for a header, begins like a text STL, declares no triangles or is long enough.
std::optional<std::string> cut_stl_message(const fs::path& path) {
    File file = open_binary(path);
    unsigned char header[84];
    if (std::fread(header, 1, 84, file.get()) != 84) return std::nullopt;
    std::size_t lead = 0;
    while (lead < 80 && (header[lead] == ' ' || header[lead] == '\t' || header[lead] == '\r' || header[lead] == '\n')) ++lead;
    // Leading blanks are skipped and case is ignored. The bound keeps the five characters inside
    // the 80 bytes of header text.
    if (lead + 5 <= 80 && pynum::lower_ascii(std::string_view(reinterpret_cast<const char*>(header) + lead, 5)) == "solid") {
        return std::nullopt;
    }
    std::uint32_t declared = 0;
    std::memcpy(&declared, header + 80, 4);
    struct stat st {};
    // The size is asked of the open file, so it belongs to the same file the header came from even
    // if the path is replaced meanwhile.
    if (::fstat(::fileno(file.get()), &st) != 0) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (declared == 0 || 84 + 50 * static_cast<std::uint64_t>(declared) <= size) return std::nullopt;
    // The subtraction cannot wrap, because 84 bytes were read. A file of 1084 bytes that declares
    // 100 triangles needs 5084 and is reported as holding 20.
    return "Файл " + path.filename().string() + " обрезан или повреждён: в заголовке STL объявлено треугольников: " +
           pynum::str(static_cast<std::int64_t>(declared)) + ", в файле: " + pynum::str(static_cast<std::int64_t>((size - 84) / 50));
}

namespace detail {

// Cells along the diagonal: the cube root of half the target, rounded, at least 12. A target of
// 200000 gives 46; for 1000 the root is about 8, so 12 is used.
std::int64_t stl_grid_cells(std::int64_t target_faces) {
    const double r = std::pow(static_cast<double>(target_faces) / 2.0, 0.3333333333333333);
    return std::max<std::int64_t>(12, cell_index(r));
}

// Returns the base count followed by the coarse, middle and fine grids. The scaled values are cut,
// not rounded: a target of 2000 has base 10 and gives 10, 7, 10 and 13.
std::array<std::int64_t, 4> cluster_grid_cells(std::int64_t target_faces) {
    const double r = std::pow(static_cast<double>(std::max<std::int64_t>(1, target_faces)) / 2.0, 0.3333333333333333);
    const std::int64_t base = std::max<std::int64_t>(8, cell_index(r));
    const double factors[3] = {0.75, 1.0, 1.35};
    std::array<std::int64_t, 4> out{base, 0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        out[static_cast<std::size_t>(i) + 1] =
            std::max<std::int64_t>(4, static_cast<std::int64_t>(static_cast<double>(base) * factors[i]));
    }
    return out;
}

StlPreview build_stl_streaming(const fs::path& path, std::int64_t target_faces,
                               const cancel::ProgressCallback& progress_callback,
                               const cancel::CancelFlag* cancel_event) {
    // The reader lives for this call alone, so the callback reference it keeps stays valid.
    return StlReader(path, target_faces, progress_callback, cancel_event).run();
}

// ---- OBJ ----

ObjTriangles read_obj(const fs::path& path, const cancel::ProgressCallback& progress_callback,
                      const cancel::CancelFlag* cancel_event) {
    input_file::require_regular_file(path);
    std::error_code ec;
    const std::uintmax_t file_size = fs::file_size(path, ec);
    if (ec) errors::raise_os_error(ec.value(), path.string());
    // At least 1, so that the progress of an empty file does not divide by zero.
    const double size = static_cast<double>(std::max<std::uintmax_t>(1, file_size));
    std::int64_t consumed = 0;

    std::vector<Point3> vertices;
    // Vertex lines that could not be read keep their number; triangles using them are dropped.
    std::vector<char> unreadable;
    std::vector<std::int64_t> corners;        // every polygon's indices, one after the other
    std::vector<std::size_t> polygon_starts;  // where each polygon begins in corners
    std::vector<std::string_view> tokens;
    std::vector<std::int64_t> polygon;
    // The first face corner that names no vertex, for the message when no face is left.
    std::string bad_index;
    {
        LineReader lines(path);
        std::string_view line;
        bool had_end = false;
        for (std::int64_t number = 0; lines.next(line, had_end); ++number) {
            // An estimate for the progress display: a CR LF end counts as one byte, and the text
            // is measured after decoding.
            consumed += static_cast<std::int64_t>(line.size()) + (had_end ? 1 : 0);
            if (number % OBJ_POLL_LINES == 0) {
                check_cancel(cancel_event);
                if (progress_callback) {
                    progress_callback(static_cast<int>(5 + std::trunc(55.0 * static_cast<double>(consumed) / size)),
                                      "Чтение OBJ");
                }
            }
            split_tokens(line, tokens);
            if (tokens.empty()) continue;
            if (tokens[0] == "v") {
                Point3 p{0.0, 0.0, 0.0};
                bool ok = tokens.size() >= 4;
                for (int k = 0; k < 3 && ok; ++k) ok = read_coordinate(tokens[static_cast<std::size_t>(k) + 1], p[k]);
                // An unreadable vertex is still stored, as zeros, since faces refer to vertices by
                // position and leaving it out would shift the later ones. Values after the third
                // coordinate are ignored.
                vertices.push_back(ok ? p : Point3{0.0, 0.0, 0.0});
                unreadable.push_back(ok ? 0 : 1);
            } else if (tokens[0] == "f" && tokens.size() >= 4) {
                polygon.clear();
                // Indices are resolved against the vertices read so far, so a face cannot refer to
                // one that comes later in the file.
                const auto known = static_cast<std::int64_t>(vertices.size());
                for (std::size_t t = 1; t < tokens.size(); ++t) {
                    std::string_view part = tokens[t];
                    if (const std::size_t slash = part.find('/'); slash != std::string_view::npos) {
                        // Only the part before the first slash is the vertex index; texture and
                        // normal indices are not used.
                        part = part.substr(0, slash);
                    }
                    const std::optional<std::int64_t> n = pynum::try_parse_int(part);
                    if (!n) continue;
                    // Positive indices count from 1 and negative ones back from the latest vertex.
                    // With 10 known, 1 becomes 0 and -1 becomes 9, while 0 becomes -1 and fails
                    // the range test.
                    const std::int64_t index = *n < 0 ? known + *n : *n - 1;
                    if (index >= 0 && index < known) {
                        polygon.push_back(index);
                    } else if (bad_index.empty()) {
                        bad_index = "строка " + std::to_string(number + 1) + " ссылается на вершину " +
                                    std::string(part) + ", а вершин до этой строки: " + std::to_string(known);
                    }
                }
                // Corners that could not be resolved were left out, so the polygon goes on with
                // the rest, provided three remain.
                if (polygon.size() >= 3) {
                    polygon_starts.push_back(corners.size());
                    corners.insert(corners.end(), polygon.begin(), polygon.end());
                }
            }
        }
    }
    ObjTriangles out;
    // A closing entry, so that the end of polygon p is the start of p + 1, also for the last one.
    polygon_starts.push_back(corners.size());
    std::size_t triangle_count = 0;
    for (std::size_t p = 0; p + 1 < polygon_starts.size(); ++p) {
        // A polygon of n corners gives n - 2 triangles; with at least 3 corners stored, the
        // subtraction cannot wrap. The total is an upper limit, as triangles with unreadable
        // vertices are dropped.
        triangle_count += polygon_starts[p + 1] - polygon_starts[p] - 2;
    }
    out.triangles.reserve(triangle_count);
    const auto broken = [&](std::int64_t index) { return unreadable[static_cast<std::size_t>(index)] != 0; };
    for (std::size_t p = 0; p + 1 < polygon_starts.size(); ++p) {
        const std::size_t begin = polygon_starts[p], end = polygon_starts[p + 1];
        const Point3& first = vertices[static_cast<std::size_t>(corners[begin])];
        // Splits the polygon into a fan around its first corner: corners 0, 1, 2, 3 give (0, 1, 2)
        // and (0, 2, 3).
        for (std::size_t k = begin + 1; k + 1 < end; ++k) {
            if (broken(corners[begin]) || broken(corners[k]) || broken(corners[k + 1])) continue;
            out.triangles.push_back({first, vertices[static_cast<std::size_t>(corners[k])],
                                     vertices[static_cast<std::size_t>(corners[k + 1])]});
        }
    }
    if (out.triangles.empty())
        throw errors::RuntimeError(std::string(OBJ_EMPTY_MESSAGE) + (bad_index.empty() ? "" : ": " + bad_index));
    // Every readable vertex widens the bounds, also one no face uses.
    const Point3& seed = out.triangles.front()[0];
    out.bounds = {seed[0], seed[1], seed[2], seed[0], seed[1], seed[2]};
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        if (unreadable[i] != 0) continue;
        const Point3& v = vertices[i];
        for (int axis = 0; axis < 3; ++axis) {
            if (v[axis] < out.bounds[axis]) out.bounds[axis] = v[axis];
            if (v[axis] > out.bounds[axis + 3]) out.bounds[axis + 3] = v[axis];
        }
    }
    out.source_faces = static_cast<std::int64_t>(out.triangles.size());
    // Handed over also when triangles were found, so the caller can still learn of the first bad
    // reference.
    out.bad_reference = std::move(bad_index);
    return out;
}

// ---- clustering of a triangle list ----

ClusteredMesh cluster_triangles(const std::vector<Triangle>& triangles, const Bounds& bounds,
                                std::int64_t target_faces, const cancel::ProgressCallback& progress_callback,
                                const cancel::CancelFlag* cancel_event) {
    const double diag = diagonal(bounds);
    const std::array<std::int64_t, 4> cells = cluster_grid_cells(target_faces);
    const double target = static_cast<double>(target_faces);
    ClusteredMesh best;
    bool have_best = false;
    // Tries the grids from coarse to fine, each pass starting with empty tables. Entry 0 of cells
    // is the unscaled base, hence the offset of one.
    for (int pass = 0; pass < 3; ++pass) {
        check_cancel(cancel_event);
        const double cell = diag / static_cast<double>(cells[static_cast<std::size_t>(pass) + 1]);
        CellIndex buckets(bounds, cell, 4096);
        FlatMap<CellKey> face_seen(4096);
        std::vector<double> sums;
        std::vector<std::int64_t> counts;
        ClusteredMesh candidate;
        for (std::size_t t = 0; t < triangles.size(); ++t) {
            if (t % 8192 == 0) check_cancel(cancel_event);
            std::int32_t ids[3];
            for (int k = 0; k < 3; ++k) {
                const Point3& p = triangles[t][static_cast<std::size_t>(k)];
                const CellKey key{cell_index((p[0] - bounds[0]) / cell), cell_index((p[1] - bounds[1]) / cell),
                                  cell_index((p[2] - bounds[2]) / cell)};
                const std::int32_t next = static_cast<std::int32_t>(counts.size());
                const std::int32_t found = buckets.find_or_insert(key, next);
                if (found < 0) {
                    sums.insert(sums.end(), {p[0], p[1], p[2]});
                    counts.push_back(1);
                    ids[k] = next;
                } else {
                    const std::size_t c = static_cast<std::size_t>(found);
                    sums[3 * c] += p[0];
                    sums[3 * c + 1] += p[1];
                    sums[3 * c + 2] += p[2];
                    ++counts[c];
                    ids[k] = found;
                }
            }
            if (ids[0] == ids[1] || ids[1] == ids[2] || ids[0] == ids[2]) continue;
            // A repeated set of three clusters is dropped whatever its winding, as in the STL
            // reader.
            if (face_seen.find_or_insert(sorted_triple(ids[0], ids[1], ids[2]), 0) >= 0) continue;
            candidate.faces.push_back({ids[0], ids[1], ids[2]});
        }
        candidate.vertices.reserve(counts.size());
        for (std::size_t c = 0; c < counts.size(); ++c) {
            const double n = static_cast<double>(counts[c]);
            // Plain means, in cluster order, so the face indices fit without renumbering. Unlike
            // the STL reader, this does not move vertices back to the sides of the box.
            candidate.vertices.push_back({sums[3 * c] / n, sums[3 * c + 1] / n, sums[3 * c + 2] / n});
        }
        // Taken before the candidate may be moved into best, because the stop test below still
        // needs it.
        const double faces = static_cast<double>(candidate.faces.size());
        // The mesh whose face count is nearest to the target wins; on a tie the earlier, coarser
        // one stays.
        if (!have_best ||
            std::fabs(faces - target) < std::fabs(static_cast<double>(best.faces.size()) - target)) {
            best = std::move(candidate);
            have_best = true;
        }
        // A grid that reaches 65 percent of the target ends the search, though it need not be the
        // winner. For a target of 1000, a first pass of 600 faces goes on; if the second gives
        // 1500 the search ends, and the 600 faces are returned, being 400 away instead of 500.
        if (faces >= target * 0.65) break;
        if (progress_callback) progress_callback(72 + 5 * pass, "Упрощение preview-сетки");
    }
    return best;
}

}  // namespace detail

}  // namespace murvane::mesh_preview_cache
