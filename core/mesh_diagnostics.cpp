/*
 * Inspects a mesh for printing defects and fills a report with counts, sizes and warnings.
 * analyze_mesh_file first peeks at the header of an STL file: a binary table above the exact limit
 * is read in batches by large_binary_stl_report, anything else goes through the loader. On the
 * loaded path, build_edge_table sorts face edges into groups by vertex pair.
 * calculate_mesh_topology turns those groups into components, shells, loops and genus, and
 * inside_out_shells must get the components found there. Both paths end in the grid-based
 * potential_intersections. Topology counts that were not computed stay unset, and needs_repair
 * reads them as 0.
 */
#include "core/mesh_diagnostics.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include <sys/stat.h>

#include "core/errors.h"
#include "core/input_file.h"
#include "core/mesh_slicer.h"
#include "core/pynum.h"

namespace murvane::mesh_diagnostics {
namespace fs = std::filesystem;

namespace {

// ---- vector helpers (fixed summation order) ----

inline Vec3 sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
// Swapping the operands flips the sign of the result, so the argument order in the volume, area
// and ray code below is part of their meaning.
inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// Floating-point addition is not associative: regrouping the three products can change the last
// bits and move a value across one of the thresholds below.
inline double dot(const Vec3& a, const Vec3& b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }

// Sums the squares in the same x, y, z grouping as dot. The results scale the volume, area and
// size limits and the grid cell.
inline double box_diagonal(double xmin, double ymin, double zmin, double xmax, double ymax, double zmax) {
    const double dx = xmax - xmin;
    const double dy = ymax - ymin;
    const double dz = zmax - zmin;
    return std::sqrt((dx * dx + dy * dy) + dz * dz);
}

// Scales with the cube of the box diagonal, as volume does: a diagonal of 100 gives 1e-4. The
// floor of 1e-12 takes over below a diagonal of about 0.215 and keeps the limit above 0 for a mesh
// shrunk to a point.
double zero_volume_threshold(double diag) { return pynum::py_max(std::pow(diag, 3.0) * 1e-10, 1e-12); }

// The bracketed part tells the operator that the test covered a selection of the faces, so a low
// count does not speak for the whole mesh.
std::string intersection_warning(bool sampled) {
    return std::string("Обнаружены потенциальные самопересечения") + (sampled ? " (выборочная проверка)" : "") + ".";
}

// ---- union-find over dense ids ----

class DisjointSets {
public:
    // Every id starts as its own root, which is what makes an untouched id count as a set of its
    // own.
    explicit DisjointSets(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), 0u); }
    std::uint32_t find(std::uint32_t x) {
        while (parent_[x] != x) {
            // Points x at its grandparent while walking up, which shortens the chain for later
            // calls. find therefore changes parent_ although the sets stay the same.
            parent_[x] = parent_[parent_[x]];
            x = parent_[x];
        }
        return x;
    }
    void unite(std::uint32_t a, std::uint32_t b) {
        a = find(a);
        b = find(b);
        if (a == b) return;
        // After the swap a is the larger root, so unite(5, 2) stores parent_[5] = 2. The root of a
        // set is thus its smallest id, whatever the order of the calls.
        if (a < b) std::swap(a, b);
        parent_[a] = b;  // the smaller id stays the root
    }

private:
    std::vector<std::uint32_t> parent_;
};

// Signed indices keep their order as unsigned values with the sign bit flipped.
inline std::uint32_t ordered_bits(std::int32_t v) { return static_cast<std::uint32_t>(v) ^ 0x80000000u; }
// Both directions of an edge give one key: (7, 3) and (3, 7) each put 3 in the upper half and 7 in
// the lower. Comparing keys as plain integers then orders edges by lower index first and higher
// index second, negative indices included.
inline std::uint64_t edge_key(std::int32_t u, std::int32_t v) {
    const std::int32_t lo = std::min(u, v);
    const std::int32_t hi = std::max(u, v);
    return (static_cast<std::uint64_t>(ordered_bits(lo)) << 32) | ordered_bits(hi);
}
// Undoes the sign flip of ordered_bits, so the original signed index comes back exactly.
inline std::int32_t key_low(std::uint64_t key) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 32) ^ 0x80000000u); }
inline std::int32_t key_high(std::uint64_t key) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(key) ^ 0x80000000u); }

// Index range of a face list when every index is small and non-negative, so that tables indexed
// by vertex stay proportional to the mesh.
std::optional<std::size_t> dense_vertex_range(std::span<const Face> faces) {
    // Starting at -1 makes an empty face list yield a range of 0, which is a valid dense range and
    // not the fallback.
    std::int64_t high = -1;
    for (const Face& f : faces) {
        for (int v : f) {
            if (v < 0) return std::nullopt;
            high = std::max<std::int64_t>(high, v);
        }
    }
    // Allows 24 table slots per face plus 1024. For 100 faces the limit is 3424, so a highest
    // index of 3423 is accepted and 3424 sends the callers to their sorting branch. One stray huge
    // index therefore cannot force a huge table.
    const std::size_t limit = 8 * 3 * faces.size() + 1024;
    if (static_cast<std::size_t>(high + 1) > limit) return std::nullopt;
    return static_cast<std::size_t>(high + 1);
}

// Counts the vertices that faces refer to, not the length of the vertex list. Unreferenced
// vertices would otherwise distort the Euler characteristic.
std::size_t distinct_vertex_count(std::span<const Face> faces) {
    if (const auto range = dense_vertex_range(faces)) {
        std::vector<unsigned char> seen(*range, 0);
        std::size_t count = 0;
        for (const Face& f : faces) {
            for (int v : f) {
                if (!seen[static_cast<std::size_t>(v)]) {
                    seen[static_cast<std::size_t>(v)] = 1;
                    ++count;
                }
            }
        }
        return count;
    }
    // For negative or widely scattered indices: sorting brings equal values together and unique
    // leaves one of each, so the count equals that of the table branch.
    std::vector<int> all;
    all.reserve(faces.size() * 3);
    for (const Face& f : faces) all.insert(all.end(), f.begin(), f.end());
    std::sort(all.begin(), all.end());
    return static_cast<std::size_t>(std::unique(all.begin(), all.end()) - all.begin());
}

// Cell index of a coordinate; a value that no integer cell can hold is an error, as it would be
// for any integer conversion.
std::int64_t cell_index(double value, double cell) {
    // floor rounds towards minus infinity, so -0.5 with cell 1 lands in cell -1. A plain cast
    // would put it in cell 0 together with 0.5 and make that cell twice as wide.
    const double q = std::floor(value / cell);
    if (std::isnan(q)) throw errors::ValueError("cannot convert float NaN to integer");
    // The bounds lie just inside the 64-bit range of about 9.22e18, because casting a double
    // outside that range is undefined behaviour. Infinities end here too; NaN was dealt with one
    // line earlier.
    if (!(q >= -9.2e18 && q <= 9.2e18)) throw errors::OverflowError("cannot convert float infinity to integer");
    return static_cast<std::int64_t>(q);
}

// Integer grid position of a cell. The member-wise equality is what separates two cells whose
// hashes collide.
struct CellKey {
    std::int64_t x, y, z;
    bool operator==(const CellKey&) const = default;
};
// Mixes the coordinates in turn, so that (1, 2, 3) and (3, 2, 1) are treated differently. Only
// lookup speed depends on it: the cell lists are numbered by insertion, not by hash order.
struct CellKeyHash {
    std::size_t operator()(const CellKey& k) const noexcept {
        std::uint64_t h = static_cast<std::uint64_t>(k.x) * 0x9E3779B97F4A7C15ull;
        h ^= static_cast<std::uint64_t>(k.y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
        h ^= static_cast<std::uint64_t>(k.z) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

// The path's suffix as a path object gives it: from the last dot of the file name, none for a
// name that only starts with a dot.
std::string suffix_of(const fs::path& path) {
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    // "part.v2.stl" gives ".stl", while ".stl", "part." and "part" give an empty suffix and so are
    // not taken for STL files.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    return name.substr(dot);
}

// Builds the value from single bytes, so it depends neither on the byte order of the machine nor
// on the alignment of p, which is rarely a multiple of 4 inside 50-byte records.
inline float read_f32_le(const unsigned char* p) {
    const std::uint32_t u = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                            (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    return std::bit_cast<float>(u);
}

// unique_ptr does not call its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

FileHandle open_binary(const fs::path& path) {
    // Opening a FIFO would block until a writer came.
    input_file::require_regular_file(path);
    FileHandle file(std::fopen(path.c_str(), "rb"));
    // errno has to be read straight after fopen, before another library call can overwrite it.
    if (!file) errors::raise_os_error(errno, path.string());
    return file;
}

// The declared triangle count of a binary STL file that must be streamed, or nothing.
// Operating-system errors are raised to the caller, which drops them.
std::optional<std::uint32_t> streamed_count(const fs::path& path, long long limit) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) errors::raise_os_error(errno, path.string());
    const auto size = static_cast<std::uint64_t>(info.st_size);
    FileHandle file = open_binary(path);
    unsigned char head[84];
    const std::size_t got = std::fread(head, 1, sizeof head, file.get());
    // Tells a failed read from a short file: the first raises, the second means the file has no
    // full 84-byte header and the caller falls back to the loader.
    if (got < sizeof head && std::ferror(file.get())) errors::raise_os_error(EIO, path.string());
    if (got != sizeof head) return std::nullopt;
    const std::uint32_t count = static_cast<std::uint32_t>(head[80]) | (static_cast<std::uint32_t>(head[81]) << 8) |
                                (static_cast<std::uint32_t>(head[82]) << 16) |
                                (static_cast<std::uint32_t>(head[83]) << 24);
    // Both tests must hold: the count is above the limit and the file is long enough for that many
    // 50-byte records. In a text STL the four count bytes are characters; four spaces would read
    // as 538976288 triangles, needing about 27 GB, so the length test sends such a file to the
    // loader. Widening the count to 64 bits keeps the product from overflowing.
    if (static_cast<long long>(count) > limit && 84 + 50 * static_cast<std::uint64_t>(count) <= size) return count;
    return std::nullopt;
}

}  // namespace

// ======================================================================================
// Passport
// ======================================================================================

bool MeshDiagnosticReport::needs_repair() const {
    // An unset count is read as 0, so a skipped topology pass does not ask for repair by itself;
    // topology_status reports that case as "partial". Boundary loops are left out because each of
    // them already implies open edges.
    for (const auto& count : {open_edges, non_manifold_edges, inconsistent_edges, inside_out_shells,
                              std::optional<long long>(degenerate_faces), tiny_components, potential_self_intersections}) {
        if (count.value_or(0) > 0) return true;
    }
    return zero_volume;
}

std::string MeshDiagnosticReport::topology_status() const {
    // The order of the tests is the ranking. A streamed report with one degenerate face is
    // "repair_required", and it is "partial" only when no defect was found in what was examined.
    if (!errors.empty()) return "critical";
    if (needs_repair()) return "repair_required";
    if (!topology_exact) return "partial";
    return "printable";
}

// An unset genus is written as None, which keeps "not defined for this mesh" apart from a genus of
// 0. The face lists of the components are not part of the text.
std::string MeshTopologyMetrics::to_string() const {
    return "MeshTopologyMetrics(component_count=" + pynum::str(component_count) +
           ", closed_shell_count=" + pynum::str(closed_shell_count) +
           ", boundary_loop_count=" + pynum::str(boundary_loop_count) + ", open_edges=" + pynum::str(open_edges) +
           ", non_manifold_edges=" + pynum::str(non_manifold_edges) +
           ", inconsistent_edges=" + pynum::str(inconsistent_edges) +
           ", euler_characteristic=" + pynum::str(euler_characteristic) +
           ", estimated_genus=" + (estimated_genus ? pynum::str(*estimated_genus) : std::string("None")) + ")";
}

// ======================================================================================
// Edge table
// ======================================================================================

detail::EdgeTable detail::build_edge_table(std::span<const Face> faces) {
    // Each face contributes three uses, one per side. They are sorted by edge key, so all uses of
    // one edge become neighbours, and the group borders are then read off where the key changes.
    EdgeTable table;
    const std::size_t use_count = faces.size() * 3;
    // Three uses per face must be countable within a signed 32-bit range, since faces and
    // positions are stored in 32 bits. The check stands before the large allocation.
    if (faces.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) / 3) {
        throw errors::ValueError("Mesh has too many faces");
    }
    std::vector<EdgeTable::Use> raw(use_count);
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const Face& f = faces[i];
        for (std::uint8_t k = 0; k < 3; ++k) {
            const std::int32_t u = f[k];
            const std::int32_t v = f[(k + 1) % 3];
            // Direction is 1 when the side runs from the lower to the higher index. A side that
            // joins a vertex to itself gets -1. The face number and corner give each use its own
            // place in the input order.
            raw[i * 3 + k] = {edge_key(u, v), static_cast<std::int32_t>(i), static_cast<std::int8_t>(u < v ? 1 : -1), k,
                              u, v};
        }
    }
    // Uses in (key, face, corner) order: a stable counting pass over the lower index when the
    // indices are dense, a comparison sort otherwise.
    if (const auto range = dense_vertex_range(faces)) {
        std::vector<std::uint32_t> start(*range + 1, 0);
        // Counts go one slot higher than the index they belong to, so that the running sum below
        // turns start[b] into the first position of bucket b. Lower indices 0, 0, 2 give start =
        // 0, 2, 2, 3.
        for (const auto& use : raw) ++start[static_cast<std::size_t>(key_low(use.key)) + 1];
        for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
        table.uses.resize(use_count);
        // A working copy of the bucket starts that moves on with each placed use; start itself
        // must survive for the per-bucket sort.
        std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
        for (const auto& use : raw) table.uses[fill[static_cast<std::size_t>(key_low(use.key))]++] = use;
        // All uses in a bucket share the lower index, so sorting by the whole key orders them by
        // the higher one. The sort has to be stable, because raw was read in face and corner order
        // and equal keys must keep it.
        for (std::size_t b = 0; b + 1 < start.size(); ++b) {
            auto first = table.uses.begin() + start[b];
            auto last = table.uses.begin() + start[b + 1];
            if (last - first > 16) {
                std::stable_sort(first, last, [](const auto& a, const auto& c) { return a.key < c.key; });
            } else {
                // Starts at the second element, and at the end for an empty bucket, so first is
                // never stepped past last.
                for (auto it = first + (first != last); it < last; ++it) {  // stable insertion sort
                    const auto use = *it;
                    auto hole = it;
                    // The strict comparison stops at an equal key. With >= two uses of one edge
                    // would swap places and lose their face order.
                    for (; hole != first && (hole - 1)->key > use.key; --hole) *hole = *(hole - 1);
                    *hole = use;
                }
            }
        }
    } else {
        table.uses = std::move(raw);
        // std::sort is not stable, so face and corner are compared explicitly. This gives the same
        // order as the counting branch.
        std::sort(table.uses.begin(), table.uses.end(), [](const auto& a, const auto& c) {
            if (a.key != c.key) return a.key < c.key;
            if (a.face != c.face) return a.face < c.face;
            return a.corner < c.corner;
        });
    }
    // Gives the memory back before the group tables are allocated. After the move in the sorting
    // branch raw is in an unspecified state, and clear makes it definite.
    raw.clear();
    raw.shrink_to_fit();

    // Maps face * 3 + corner to the group of that side, the link from input order back to sorted
    // order.
    std::vector<std::uint32_t> group_of_use(use_count);
    for (std::size_t i = 0; i < use_count; ++i) {
        if (i == 0 || table.uses[i].key != table.uses[i - 1].key) table.group_start.push_back(static_cast<std::uint32_t>(i));
        group_of_use[static_cast<std::size_t>(table.uses[i].face) * 3 + table.uses[i].corner] =
            static_cast<std::uint32_t>(table.group_start.size() - 1);
    }
    // The closing entry gives the last group an end, since each group runs up to the start of the
    // next one. With no faces it is the only entry.
    table.group_start.push_back(static_cast<std::uint32_t>(use_count));
    const std::size_t groups = table.key_count();
    table.first_met.reserve(groups);
    std::vector<unsigned char> met(groups, 0);
    // Walks the sides in input order and notes each group at its first appearance. first_met
    // therefore lists the edges as the faces introduce them, not by key.
    for (std::size_t s = 0; s < use_count; ++s) {
        const std::uint32_t g = group_of_use[s];
        if (!met[g]) {
            met[g] = 1;
            table.first_met.push_back(g);
        }
    }
    return table;
}

// ======================================================================================
// Exact topology
// ======================================================================================

MeshTopologyMetrics calculate_mesh_topology(std::span<const Face> faces) {
    // Everything here is derived from indices alone. Two vertices with equal coordinates but
    // different numbers stay separate, so a mesh with unmerged corners shows open edges and many
    // components.
    MeshTopologyMetrics m;
    const detail::EdgeTable table = detail::build_edge_table(faces);
    const std::size_t face_count = faces.size();
    const std::size_t key_count = table.key_count();

    // Components: faces joined through any shared edge key.
    DisjointSets face_sets(face_count);
    for (std::size_t g = 0; g < key_count; ++g) {
        const auto uses = table.group(g);
        // Linking each use to the first one is enough to join the whole group. Edges with more
        // than two faces join their faces as well, but faces that touch only at a vertex stay
        // apart.
        for (std::size_t k = 1; k < uses.size(); ++k) {
            face_sets.unite(static_cast<std::uint32_t>(uses[0].face), static_cast<std::uint32_t>(uses[k].face));
        }
    }
    std::vector<std::int32_t> component_of(face_count, -1);
    std::vector<std::int32_t> component_of_root(face_count, -1);
    // Faces are visited in ascending order, so components are numbered by their lowest face and
    // each face list is ascending.
    for (std::size_t f = 0; f < face_count; ++f) {
        const std::uint32_t root = face_sets.find(static_cast<std::uint32_t>(f));
        if (component_of_root[root] < 0) {
            component_of_root[root] = static_cast<std::int32_t>(m.face_components.size());
            m.face_components.emplace_back();
        }
        component_of[f] = component_of_root[root];
        m.face_components[static_cast<std::size_t>(component_of[f])].push_back(static_cast<int>(f));
    }
    m.component_count = static_cast<long long>(m.face_components.size());

    // Edge counts and closed shells.
    std::vector<unsigned char> closed(m.face_components.size(), 1);
    // A flat list in which entries 2k and 2k + 1 are the two ends of one open edge.
    std::vector<std::int32_t> boundary_ends;
    for (std::size_t g = 0; g < key_count; ++g) {
        const auto uses = table.group(g);
        // A closed component has exactly two uses on each edge. All faces of an edge belong to one
        // component, so a single bad edge marks just that component.
        if (uses.size() != 2) {
            for (const auto& use : uses) closed[static_cast<std::size_t>(component_of[static_cast<std::size_t>(use.face)])] = 0;
        }
        if (uses.size() == 1) {
            ++m.open_edges;
            boundary_ends.push_back(key_low(uses[0].key));
            boundary_ends.push_back(key_high(uses[0].key));
        } else if (uses.size() > 2) {
            ++m.non_manifold_edges;
        } else if (uses[0].direction == uses[1].direction) {
            // Neighbours wound alike run their shared side in opposite directions: (0, 1, 2) has 0
            // to 1 and (1, 0, 3) has 1 to 0. The faces (0, 1, 2) and (0, 1, 3) both run 0 to 1, so
            // one of them is flipped.
            ++m.inconsistent_edges;
        }
    }
    m.closed_shell_count = std::count(closed.begin(), closed.end(), 1);

    // Boundary loops: connected pieces of the graph of open edges.
    if (!boundary_ends.empty()) {
        // Numbers the boundary vertices from 0 without gaps, as DisjointSets needs. The lookup by
        // binary search relies on this list staying sorted.
        std::vector<std::int32_t> nodes = boundary_ends;
        std::sort(nodes.begin(), nodes.end());
        nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
        auto id = [&](std::int32_t v) {
            return static_cast<std::uint32_t>(std::lower_bound(nodes.begin(), nodes.end(), v) - nodes.begin());
        };
        DisjointSets loops(nodes.size());
        for (std::size_t i = 0; i < boundary_ends.size(); i += 2) loops.unite(id(boundary_ends[i]), id(boundary_ends[i + 1]));
        // Each set has exactly one id that is its own root, so counting roots counts the pieces.
        // Two holes that meet in one vertex form one piece and count as one loop.
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (loops.find(static_cast<std::uint32_t>(i)) == i) ++m.boundary_loop_count;
        }
    }

    // Vertices minus edges plus faces: a tetrahedron gives 4 - 6 + 4 = 2.
    m.euler_characteristic = static_cast<long long>(distinct_vertex_count(faces)) - static_cast<long long>(key_count) +
                             static_cast<long long>(face_count);
    if (m.component_count > 0 && m.closed_shell_count == m.component_count && m.non_manifold_edges == 0 &&
        m.inconsistent_edges == 0) {
        // For closed, consistently wound surfaces the characteristic is 2 per component minus 2
        // per handle. One tetrahedron gives 2 - 2 = 0, a torus 2 - 0 = 2 and so genus 1; for
        // several components it is the sum. Two tetrahedra sharing one vertex have 7 - 12 + 8 = 3,
        // so n is 4 - 3 = 1; being odd, it leaves the genus unset.
        const long long n = 2 * m.component_count - m.euler_characteristic;
        if (n >= 0 && n % 2 == 0) m.estimated_genus = n / 2;
    }
    return m;
}

// ======================================================================================
// Geometry measures
// ======================================================================================

double detail::triangle_area2(const Vec3& a, const Vec3& b, const Vec3& c) {
    // The length of the cross product is twice the area: legs 3 and 4 at a right angle give 12,
    // not 6. Limits compared with this value must allow for the factor.
    const Vec3 n = cross(sub(b, a), sub(c, a));
    return std::sqrt(dot(n, n));
}

double detail::signed_volume(std::span<const Vec3> vertices, std::span<const Face> faces) {
    // Each term is six times the signed volume of the tetrahedron between the origin and the face.
    // On a closed surface the parts outside cancel, leaving a positive total for outward winding
    // and a negative one for inward. On an open surface the total depends on where the origin
    // lies. Indices are not checked.
    double total = 0.0;
    for (const Face& f : faces) {
        const Vec3& a = vertices[static_cast<std::size_t>(f[0])];
        const Vec3& b = vertices[static_cast<std::size_t>(f[1])];
        const Vec3& c = vertices[static_cast<std::size_t>(f[2])];
        total += dot(a, cross(b, c));
    }
    return total / 6.0;
}

namespace {

// Crossings of the ray from `origin` along `direction` with the faces of one component.
long long ray_crossings(std::span<const Vec3> vertices, std::span<const Face> faces, const std::vector<int>& component,
                        const Vec3& origin, const Vec3& direction) {
    // Solves for the hit point of each face: u and v are its position within the triangle, and the
    // last quotient is the distance along the ray.
    long long crossings = 0;
    for (int fi : component) {
        const Face& f = faces[static_cast<std::size_t>(fi)];
        const Vec3& a = vertices[static_cast<std::size_t>(f[0])];
        const Vec3 e1 = sub(vertices[static_cast<std::size_t>(f[1])], a);
        const Vec3 e2 = sub(vertices[static_cast<std::size_t>(f[2])], a);
        const Vec3 h = cross(direction, e2);
        const double det = dot(e1, h);
        // The ray is parallel to the face, or the face has no area; dividing by det would give no
        // usable position.
        if (det == 0.0) continue;
        const Vec3 s = sub(origin, a);
        const double u = dot(s, h) / det;
        // The borders count as inside, so a ray through a shared edge can hit both neighbours.
        // That would upset the parity, which is why the caller picks an oblique direction.
        if (u < 0.0 || u > 1.0) continue;
        const Vec3 q = cross(s, e1);
        const double v = dot(direction, q) / det;
        if (v < 0.0 || u + v > 1.0) continue;
        // Hits behind the origin are dropped; counting both ways would make the total useless for
        // an inside test.
        if (dot(e2, q) / det > 0.0) ++crossings;
    }
    return crossings;
}

}  // namespace

// Returns one group per outermost component that is wound inwards: its own index first, then the
// components it encloses. The components must be non-empty and cover the faces, as
// calculate_mesh_topology delivers them.
std::vector<std::vector<std::size_t>> detail::inside_out_shells(std::span<const Vec3> vertices, std::span<const Face> faces,
                                                                const std::vector<std::vector<int>>& components) {
    const std::size_t count = components.size();
    std::vector<std::size_t> component_of(faces.size(), 0);
    for (std::size_t c = 0; c < count; ++c)
        for (int fi : components[c]) component_of[static_cast<std::size_t>(fi)] = c;

    // closed: every edge has two uses; shell: closed and each edge run both ways.
    std::vector<unsigned char> closed(count, 1), shell(count, 1);
    const EdgeTable table = build_edge_table(faces);
    for (std::size_t g = 0; g < table.key_count(); ++g) {
        const auto uses = table.group(g);
        const bool two = uses.size() == 2;
        const bool consistent = two && uses[0].direction != uses[1].direction;
        for (const auto& use : uses) {
            const std::size_t c = component_of[static_cast<std::size_t>(use.face)];
            // The two flags have different uses: a closed surface can enclose others, whatever its
            // winding, but the sign of a volume means something only where the winding is
            // consistent as well.
            if (!two) closed[c] = 0;
            if (!consistent) shell[c] = 0;
        }
    }

    struct Box {
        double lo[3], hi[3];
        bool holds(const Box& o) const {
            // Equal borders count as held, so a part that touches the inner side of the outer box
            // still goes on to the ray test.
            for (int k = 0; k < 3; ++k)
                if (o.lo[k] < lo[k] || o.hi[k] > hi[k]) return false;
            return true;
        }
    };
    std::vector<Box> boxes(count);
    std::vector<Vec3> probe(count);  // the centroid of the component's first face
    for (std::size_t c = 0; c < count; ++c) {
        constexpr double inf = std::numeric_limits<double>::infinity();
        Box b{{inf, inf, inf}, {-inf, -inf, -inf}};
        for (int fi : components[c]) {
            for (int v : faces[static_cast<std::size_t>(fi)]) {
                const Vec3& p = vertices[static_cast<std::size_t>(v)];
                b.lo[0] = std::min(b.lo[0], p.x), b.lo[1] = std::min(b.lo[1], p.y), b.lo[2] = std::min(b.lo[2], p.z);
                b.hi[0] = std::max(b.hi[0], p.x), b.hi[1] = std::max(b.hi[1], p.y), b.hi[2] = std::max(b.hi[2], p.z);
            }
        }
        boxes[c] = b;
        const Face& f = faces[static_cast<std::size_t>(components[c].front())];
        const Vec3 &a = vertices[static_cast<std::size_t>(f[0])], &p = vertices[static_cast<std::size_t>(f[1])],
                   &q = vertices[static_cast<std::size_t>(f[2])];
        // One point stands for the whole component in the ray test, which is valid as long as the
        // surfaces do not cross each other.
        probe[c] = {(a.x + p.x + q.x) / 3.0, (a.y + p.y + q.y) / 3.0, (a.z + p.z + q.z) / 3.0};
    }
    // An oblique direction, so that the ray meets edges and vertices of box-like meshes rarely.
    const Vec3 direction{0.8017837257372732, 0.5345224838248488, 0.2672612419124244};
    const auto encloses = [&](std::size_t outer, std::size_t inner) {
        // The cheap tests come first, so the ray runs over all faces of outer only for a closed
        // component whose box holds the other. An odd number of crossings means that the point
        // lies inside.
        return outer != inner && closed[outer] && boxes[outer].holds(boxes[inner]) &&
               ray_crossings(vertices, faces, components[outer], probe[inner], direction) % 2 == 1;
    };

    std::vector<std::vector<std::size_t>> out;
    for (std::size_t c = 0; c < count; ++c) {
        if (!shell[c]) continue;
        // Copies just this component's faces, because signed_volume sums every face it is given.
        std::vector<Face> own;
        own.reserve(components[c].size());
        for (int fi : components[c]) own.push_back(faces[static_cast<std::size_t>(fi)]);
        const Box& b = boxes[c];
        const double diag = box_diagonal(b.lo[0], b.lo[1], b.lo[2], b.hi[0], b.hi[1], b.hi[2]);
        // The volume must be negative by more than the threshold, so rounding on a nearly flat
        // shell does not mark it. The negated form also skips a NaN volume.
        if (!(signed_volume(vertices, own) < -zero_volume_threshold(diag))) continue;
        bool outermost = true;
        // A cavity in a sound solid is wound inwards too and has a negative volume. It lies inside
        // the outer shell, so this search rules it out; only a shell that nothing encloses is
        // reported.
        for (std::size_t o = 0; o < count && outermost; ++o) outermost = !encloses(o, c);
        if (!outermost) continue;
        std::vector<std::size_t> group{c};
        // Takes in enclosed components at any depth, cavities and parts within cavities alike.
        for (std::size_t i = 0; i < count; ++i)
            if (encloses(c, i)) group.push_back(i);
        out.push_back(std::move(group));
    }
    return out;
}

// ======================================================================================
// Sampled self-intersection test
// ======================================================================================

bool detail::segment_triangle(const Vec3& p0, const Vec3& p1, const Vec3& a, const Vec3& b, const Vec3& c, double eps) {
    // Counts only a clear piercing: the hit must keep a distance of eps from the triangle's
    // borders and from both ends of the segment, so a segment that merely touches an edge or a
    // corner gives false.
    const Vec3 direction = sub(p1, p0);
    const Vec3 edge1 = sub(b, a);
    const Vec3 edge2 = sub(c, a);
    const Vec3 h = cross(direction, edge2);
    const double det = dot(edge1, h);
    // The segment is parallel to the triangle's plane or lies in it, or the triangle is
    // degenerate. This also avoids dividing by a number near 0.
    if (-eps < det && det < eps) return false;
    const double inv = 1.0 / det;
    const Vec3 s = sub(p0, a);
    const double u = inv * dot(s, h);
    if (u < eps || u > 1.0 - eps) return false;
    const Vec3 q = cross(s, edge1);
    const double v = inv * dot(direction, q);
    if (v < eps || u + v > 1.0 - eps) return false;
    const double t = inv * dot(edge2, q);
    // t runs from 0 at p0 to 1 at p1, so a hit on the extended line beyond either end is not
    // counted.
    return eps < t && t < 1.0 - eps;
}

bool detail::triangles_intersect(std::span<const Vec3> vertices, const Face& f1, const Face& f2) {
    for (int a : f1) {
        for (int b : f2) {
            // Faces with a common vertex touch by design and are never reported. In the streamed
            // report each face has its own vertex numbers, so there only the eps margins keep
            // touching neighbours out.
            if (a == b) return false;
        }
    }
    auto corner = [&](int index) -> const Vec3& {
        if (index < 0 || static_cast<std::size_t>(index) >= vertices.size()) {
            throw errors::IndexError("list index out of range");
        }
        return vertices[static_cast<std::size_t>(index)];
    };
    const std::array<Vec3, 3> t1{corner(f1[0]), corner(f1[1]), corner(f1[2])};
    const std::array<Vec3, 3> t2{corner(f2[0]), corner(f2[1]), corner(f2[2])};
    // When two triangles cross, a side of one may pierce the other without the reverse being true,
    // so the sides of both are tried.
    for (int i = 0; i < 3; ++i) {
        if (segment_triangle(t1[i], t1[(i + 1) % 3], t2[0], t2[1], t2[2])) return true;
    }
    for (int i = 0; i < 3; ++i) {
        if (segment_triangle(t2[i], t2[(i + 1) % 3], t1[0], t1[1], t1[2])) return true;
    }
    return false;
}

// Returns the number of crossing pairs and whether the faces were thinned out. Faces are sorted
// into grid cells, and only faces that share a cell are compared. The limits on cells, pairs and
// hits bound the work, so the count is an indication, not an exact figure. max_faces must be above
// 0.
std::pair<long long, bool> detail::potential_intersections(std::span<const Vec3> vertices, std::span<const Face> faces,
                                                           long long max_faces) {
    constexpr std::size_t kMaxCellsPerFace = 128;
    constexpr std::size_t kPairsPerCell = 200;
    constexpr long long kMaxHits = 500;
    if (faces.empty()) return {0, false};
    const std::size_t n = faces.size();
    const bool sampled = static_cast<long long>(n) > max_faces;
    std::vector<std::size_t> sample;
    if (sampled) {
        // Rounding up spreads the sample over the whole list: 25000 faces with a maximum of 12000
        // give a stride of 3 and 8334 faces. Rounding down would give 2 and leave the tail of the
        // list unvisited.
        const auto stride = static_cast<std::size_t>(
            pynum::py_max(1.0, std::ceil(static_cast<double>(n) / static_cast<double>(max_faces))));
        for (std::size_t i = 0; i < n && static_cast<long long>(sample.size()) < max_faces; i += stride) sample.push_back(i);
    } else {
        sample.resize(n);
        std::iota(sample.begin(), sample.end(), std::size_t{0});
    }

    const auto box = mesh_slicer::bounds(vertices);
    const double diag = box_diagonal(box[0], box[1], box[2], box[3], box[4], box[5]);
    // About 40 cells along the diagonal: a diagonal of 200 gives cells of 5. The floor avoids a
    // division by 0 when all points coincide.
    const double cell = pynum::py_max(diag / 40.0, 1e-06);

    auto corner = [&](int index) -> const Vec3& {
        if (index < 0 || static_cast<std::size_t>(index) >= vertices.size()) {
            throw errors::IndexError("list index out of range");
        }
        return vertices[static_cast<std::size_t>(index)];
    };

    // Boxes by position in the sample; cell lists hold sample positions, ascending like faces.
    std::vector<std::array<double, 6>> boxes(sample.size());
    std::unordered_map<CellKey, std::uint32_t, CellKeyHash> cell_ids;
    std::vector<std::vector<std::uint32_t>> cells;
    for (std::size_t s = 0; s < sample.size(); ++s) {
        const Face& f = faces[sample[s]];
        const Vec3& a = corner(f[0]);
        const Vec3& b = corner(f[1]);
        const Vec3& c = corner(f[2]);
        auto& bb = boxes[s];
        bb = {std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::min({a.z, b.z, c.z}),
              std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y}), std::max({a.z, b.z, c.z})};
        const std::int64_t ix0 = cell_index(bb[0], cell), iy0 = cell_index(bb[1], cell), iz0 = cell_index(bb[2], cell);
        const std::int64_t ix1 = cell_index(bb[3], cell), iy1 = cell_index(bb[4], cell), iz1 = cell_index(bb[5], cell);
        // Multiplied as doubles, since the product of three wide spans could overflow 64-bit
        // integers.
        const double covered = static_cast<double>(ix1 - ix0 + 1) * static_cast<double>(iy1 - iy0 + 1) *
                               static_cast<double>(iz1 - iz0 + 1);
        // A face whose box covers more than 128 cells is not entered and so takes part in no
        // comparison: 5 x 5 x 5 = 125 cells pass, 5 x 5 x 6 = 150 do not.
        if (covered > static_cast<double>(kMaxCellsPerFace)) continue;
        for (std::int64_t ix = ix0; ix <= ix1; ++ix) {
            for (std::int64_t iy = iy0; iy <= iy1; ++iy) {
                for (std::int64_t iz = iz0; iz <= iz1; ++iz) {
                    // A new cell gets the next number in cells. The later loop thus visits cells
                    // in the order the faces created them, and the hits found before a limit do
                    // not depend on the hash table.
                    const auto [it, inserted] = cell_ids.try_emplace(CellKey{ix, iy, iz}, static_cast<std::uint32_t>(cells.size()));
                    if (inserted) cells.emplace_back();
                    cells[it->second].push_back(static_cast<std::uint32_t>(s));
                }
            }
        }
    }

    std::unordered_set<std::uint64_t> examined;
    long long hits = 0;
    for (const auto& list : cells) {
        // At most the first 200 faces of a cell are paired, which is 19900 pairs; without the cap
        // a crowded cell would cost the square of its size.
        const std::size_t used = std::min(list.size(), kPairsPerCell);
        for (std::size_t i = 0; i < used; ++i) {
            for (std::size_t j = i + 1; j < used; ++j) {
                const std::uint32_t a = list[i];
                const std::uint32_t b = list[j];
                // Two faces can share several cells but must count once. The lists are ascending,
                // so a is below b and each pair has a single key.
                if (!examined.insert((static_cast<std::uint64_t>(a) << 32) | b).second) continue;
                const auto& ba = boxes[a];
                const auto& bb = boxes[b];
                // Boxes apart on any one axis cannot intersect. Boxes that just touch go on to the
                // exact test.
                if (ba[3] < bb[0] || bb[3] < ba[0] || ba[4] < bb[1] || bb[4] < ba[1] || ba[5] < bb[2] || bb[5] < ba[2]) {
                    continue;
                }
                if (triangles_intersect(vertices, faces[sample[a]], faces[sample[b]])) {
                    // Stops at 500 hits, so a result of 500 means at least that many.
                    if (++hits >= kMaxHits) return {kMaxHits, sampled};
                }
            }
        }
    }
    return {hits, sampled};
}

// ======================================================================================
// Streamed report
// ======================================================================================

MeshDiagnosticReport detail::large_binary_stl_report(const fs::path& path, std::uint64_t face_count) {
    // Reads the triangle table once and keeps only running totals and a bounded sample, so memory
    // use does not grow with the file. A record is 50 bytes: a normal, three corners of three
    // 32-bit floats each, and two more bytes.
    constexpr std::size_t kRecord = 50;
    constexpr std::size_t kBatch = 8192;
    constexpr std::size_t kSampleLimit = 12000;
    MeshDiagnosticReport report;
    report.path = path.string();
    report.polygon_count = static_cast<long long>(face_count);
    report.topology_exact = false;
    report.warnings.push_back(WARNING_TOPOLOGY_DEFERRED);

    constexpr double inf = std::numeric_limits<double>::infinity();
    double xmin = inf, ymin = inf, zmin = inf, xmax = -inf, ymax = -inf, zmax = -inf;
    // Holds six times the signed volume; the division by 6 waits until the end of the pass.
    double signed6 = 0.0;
    long long degenerate = 0;
    // 3000000 faces give a stride of 250, so the sample reaches across the whole table and not
    // just its beginning.
    const auto stride = static_cast<std::uint64_t>(
        pynum::py_max(1.0, std::ceil(static_cast<double>(face_count) / static_cast<double>(kSampleLimit))));
    std::vector<Vec3> sample_vertices;
    std::vector<Face> sample_faces;

    {
        FileHandle file = open_binary(path);
        // Skips the 80-byte header and the 4-byte count.
        if (std::fseek(file.get(), 84, SEEK_SET) != 0) errors::raise_os_error(errno, path.string());
        std::vector<unsigned char> buffer(kRecord * kBatch);
        std::uint64_t fi = 0;
        while (fi < face_count) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(face_count - fi, kBatch));
            const std::size_t got = std::fread(buffer.data(), 1, want * kRecord, file.get());
            if (got < want * kRecord && std::ferror(file.get())) errors::raise_os_error(EIO, path.string());
            // A record cut off at the end of the file is dropped by the integer division.
            const std::size_t records = got / kRecord;
            for (std::size_t r = 0; r < records; ++r, ++fi) {
                const unsigned char* rec = buffer.data() + r * kRecord;
                Vec3 corners[3];
                for (int k = 0; k < 3; ++k) {
                    // The first 12 bytes are the normal, which is not used. Corner 1 has its x at
                    // byte 24, y at 28 and z at 32.
                    corners[k] = {static_cast<double>(read_f32_le(rec + 12 + 12 * k)),
                                  static_cast<double>(read_f32_le(rec + 16 + 12 * k)),
                                  static_cast<double>(read_f32_le(rec + 20 + 12 * k))};
                    const Vec3& p = corners[k];
                    // A NaN coordinate fails the comparison, so std::min and std::max keep the
                    // bound reached so far.
                    xmin = std::min(xmin, p.x), ymin = std::min(ymin, p.y), zmin = std::min(zmin, p.z);
                    xmax = std::max(xmax, p.x), ymax = std::max(ymax, p.y), zmax = std::max(zmax, p.z);
                }
                const Vec3 &a = corners[0], &b = corners[1], &c = corners[2];
                // A fixed limit, because the box that could scale it is known only when the pass
                // is over.
                if (triangle_area2(a, b, c) <= 1e-16) ++degenerate;
                signed6 += dot(a, cross(b, c));
                if (fi % stride == 0 && sample_faces.size() < kSampleLimit) {
                    // Every sampled face brings its own three vertices; equal corners of
                    // neighbours are not merged.
                    const int base = static_cast<int>(sample_vertices.size());
                    sample_vertices.insert(sample_vertices.end(), {a, b, c});
                    sample_faces.push_back({base, base + 1, base + 2});
                }
            }
            // The file ended before the declared count. fi would no longer advance, so the loop
            // has to be left here; the totals then cover the records that were read.
            if (records < want) {
                report.errors.push_back(SHORT_TABLE_ERROR);
                break;
            }
        }
    }

    // Still infinite when no coordinate was taken in; the differences would then be minus
    // infinity, so the sizes keep their defaults.
    if (xmin != inf) {
        report.size_x = xmax - xmin;
        report.size_y = ymax - ymin;
        report.size_z = zmax - zmin;
        const double diag = box_diagonal(xmin, ymin, zmin, xmax, ymax, zmax);
        report.zero_volume = std::abs(signed6 / 6.0) <= zero_volume_threshold(diag);
    }
    // Three corners per declared triangle, shared ones counted repeatedly, so this is higher than
    // the vertex count of a merged mesh.
    report.vertex_count = 3 * static_cast<long long>(face_count);
    report.degenerate_faces = degenerate;
    // The sample is no larger than the limit passed on, so it is not thinned a second time. The
    // returned flag would therefore be false, and sampling is recorded by hand.
    if (!sample_faces.empty()) {
        report.potential_self_intersections =
            potential_intersections(sample_vertices, sample_faces, static_cast<long long>(kSampleLimit)).first;
        report.intersection_sampled = true;
    }
    if (report.degenerate_faces != 0) report.warnings.push_back(WARNING_DEGENERATE);
    if (report.zero_volume) report.warnings.push_back(WARNING_ZERO_VOLUME);
    if (report.potential_self_intersections.value_or(0) != 0) report.warnings.push_back(intersection_warning(true));
    return report;
}

// ======================================================================================
// Mesh file analysis
// ======================================================================================

MeshDiagnosticReport analyze_mesh_file(const fs::path& path, long long exact_topology_limit) {
    MeshDiagnosticReport report;
    report.path = path.string();

    // The comparison ignores case, so "PART.STL" takes the same way as "part.stl".
    if (pynum::lower_ascii(suffix_of(path)) == ".stl") {
        try {
            if (const auto count = streamed_count(path, exact_topology_limit)) {
                return detail::large_binary_stl_report(path, *count);
            }
        } catch (const errors::OSError&) {
            // Unreadable here: the loader gets the file and reports what is wrong with it.
        }
    }

    mesh_slicer::Mesh mesh;
    try {
        mesh = mesh_slicer::load_mesh(path);
    } catch (const std::exception& error) {
        // A mesh that cannot be loaded is a result, not an exception: the message goes into the
        // report, whose status becomes "critical".
        report.errors.push_back(error.what());
        return report;
    }
    const std::vector<Vec3>& vertices = mesh.vertices;
    const std::vector<Face>& faces = mesh.faces;

    report.vertex_count = static_cast<long long>(vertices.size());
    report.polygon_count = static_cast<long long>(faces.size());
    const auto box = mesh_slicer::bounds(vertices);
    report.size_x = box[3] - box[0];
    report.size_y = box[4] - box[1];
    report.size_z = box[5] - box[2];
    const double diag = box_diagonal(box[0], box[1], box[2], box[3], box[4], box[5]);
    // Compared with twice the area, and scaled with the square of the diagonal as areas are: a
    // diagonal of 100 gives 1e-10. The floor of 1e-16 applies to diagonals below 0.1.
    const double area_eps = pynum::py_max(diag * diag * 1e-14, 1e-16);
    // A diagonal of 1000 gives 2; up to 500 the limit stays at 1.
    const double tiny_limit = pynum::py_max(1.0, diag * 0.002);

    for (const Face& f : faces) {
        if (detail::triangle_area2(vertices[static_cast<std::size_t>(f[0])], vertices[static_cast<std::size_t>(f[1])],
                                   vertices[static_cast<std::size_t>(f[2])]) <= area_eps) {
            ++report.degenerate_faces;
        }
    }
    report.zero_volume = std::abs(detail::signed_volume(vertices, faces)) <= zero_volume_threshold(diag);

    // A mesh from the loader can still exceed the limit, for example a text STL. Its topology
    // fields then stay unset and the status can be no better than "partial".
    if (static_cast<long long>(faces.size()) <= exact_topology_limit) {
        const MeshTopologyMetrics topology = calculate_mesh_topology(faces);
        report.component_count = topology.component_count;
        report.closed_shell_count = topology.closed_shell_count;
        report.boundary_loop_count = topology.boundary_loop_count;
        report.open_edges = topology.open_edges;
        report.non_manifold_edges = topology.non_manifold_edges;
        report.inconsistent_edges = topology.inconsistent_edges;
        report.euler_characteristic = topology.euler_characteristic;
        report.estimated_genus = topology.estimated_genus;
        // Counts the outermost shells only; the components enclosed by them are in the same group
        // and add nothing.
        report.inside_out_shells =
            static_cast<long long>(detail::inside_out_shells(vertices, faces, topology.face_components).size());
        long long tiny = 0;
        for (const auto& component : topology.face_components) {
            constexpr double inf = std::numeric_limits<double>::infinity();
            double lo[3] = {inf, inf, inf};
            double hi[3] = {-inf, -inf, -inf};
            for (int fi : component) {
                for (int v : faces[static_cast<std::size_t>(fi)]) {
                    const Vec3& p = vertices[static_cast<std::size_t>(v)];
                    lo[0] = std::min(lo[0], p.x), lo[1] = std::min(lo[1], p.y), lo[2] = std::min(lo[2], p.z);
                    hi[0] = std::max(hi[0], p.x), hi[1] = std::max(hi[1], p.y), hi[2] = std::max(hi[2], p.z);
                }
            }
            // Judged by extent, not by face count: a finely meshed speck is tiny, a large part
            // made of few faces is not. A mesh that is itself smaller than the limit counts as
            // tiny too.
            if (box_diagonal(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]) < tiny_limit) ++tiny;
        }
        report.tiny_components = tiny;
    } else {
        report.topology_exact = false;
        report.warnings.push_back(WARNING_TOPOLOGY_DEFERRED);
    }

    const auto [hits, sampled] = detail::potential_intersections(vertices, faces);
    report.potential_self_intersections = hits;
    report.intersection_sampled = sampled;

    // Unset counts read as 0 and add no warning, so a mesh above the limit carries the
    // deferred-topology warning in place of these.
    if (report.open_edges.value_or(0) > 0) report.warnings.push_back(WARNING_OPEN);
    if (report.non_manifold_edges.value_or(0) > 0) report.warnings.push_back(WARNING_NON_MANIFOLD);
    if (report.inconsistent_edges.value_or(0) > 0) report.warnings.push_back(WARNING_INCONSISTENT);
    if (report.inside_out_shells.value_or(0) > 0) report.warnings.push_back(WARNING_INSIDE_OUT);
    if (report.degenerate_faces > 0) report.warnings.push_back(WARNING_DEGENERATE);
    if (report.zero_volume) report.warnings.push_back(WARNING_ZERO_VOLUME);
    if (report.tiny_components.value_or(0) > 0) report.warnings.push_back(WARNING_TINY);
    if (hits > 0) report.warnings.push_back(intersection_warning(sampled));
    return report;
}

}  // namespace murvane::mesh_diagnostics
