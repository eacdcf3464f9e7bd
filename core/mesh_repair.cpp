/*
 * Loads a triangle mesh, drops degenerate and repeated faces, makes the winding agree, closes
 * small flat holes, turns inside-out shells and writes the outcome as binary STL with a
 * before-and-after report. Each step takes the shared vertex list plus a face list and refers to
 * vertices by index, so no coordinates change on the way; unused vertices are dropped only at the
 * end. The order matters: hole outlines are walked along the direction of open edges, which needs
 * consistent winding, and shells are judged with the patches in place. Face order is kept from
 * cleaning onward and patches are appended, which lets the report compare faces by position.
 */
#include "core/mesh_repair.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/mesh_diagnostics.h"
#include "core/mesh_slicer.h"
#include "core/pynum.h"

namespace murvane::mesh_repair {
namespace fs = std::filesystem;
using json_io::Json;

namespace {

// ---- vector helpers (fixed summation order) ----

inline Vec3 sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double dot(const Vec3& a, const Vec3& b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }
inline double norm2(const Vec3& v) { return v.x * v.x + v.y * v.y + v.z * v.z; }

// Rejects a negative index as well as one past the end, before the cast to an unsigned type could
// turn it into a huge offset.
const Vec3& vertex_at(std::span<const Vec3> vertices, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= vertices.size()) {
        throw errors::IndexError("list index out of range");
    }
    return vertices[static_cast<std::size_t>(index)];
}

// Set of sorted index triples with open addressing: the cleaning step meets one lookup per face
// of a mesh that may hold millions.
class FaceKeySet {
public:
    // The capacity is a power of two, so that masking can stand in for a modulo, and at least
    // twice the expected count, so that probing stays short. For 100 expected keys it doubles from
    // 16 up to 256, since 128 is still below 200. The table does not grow later, so `expected`
    // must cover every distinct key that will be inserted.
    explicit FaceKeySet(std::size_t expected) {
        std::size_t capacity = 16;
        while (capacity < expected * 2) capacity *= 2;
        slots_.assign(capacity, Face{-1, -1, -1});
        used_.assign(capacity, 0);
        mask_ = capacity - 1;
    }
    // True when the key was not in the set yet.
    bool insert(const Face& key) {
        // The key must already be sorted: the hash and the comparison both depend on the order of
        // the three indices.
        std::uint64_t h = static_cast<std::uint32_t>(key[0]) * 0x9E3779B97F4A7C15ull;
        h ^= (static_cast<std::uint32_t>(key[1]) + (h << 6) + (h >> 2)) * 0xC2B2AE3D27D4EB4Full;
        h ^= (static_cast<std::uint32_t>(key[2]) + (h << 6) + (h >> 2)) * 0x165667B19E3779F9ull;
        // Brings upper bits down, because the mask below keeps just the low bits of the hash.
        h ^= h >> 29;
        // Linear probing with wrap-around. It ends because at least half of the slots stay free
        // when the expected count is respected.
        for (std::size_t i = static_cast<std::size_t>(h) & mask_;; i = (i + 1) & mask_) {
            if (!used_[i]) {
                used_[i] = 1;
                slots_[i] = key;
                return true;
            }
            if (slots_[i] == key) return false;
        }
    }

private:
    std::vector<Face> slots_;
    std::vector<unsigned char> used_;
    std::size_t mask_ = 0;
};

// ---- STL encoding ----

void put_u32(char* out, std::uint32_t v) {
    // Lowest byte first whatever the host's byte order, as binary STL requires; 258 becomes 2, 1,
    // 0, 0.
    out[0] = static_cast<char>(v & 0xFF);
    out[1] = static_cast<char>((v >> 8) & 0xFF);
    out[2] = static_cast<char>((v >> 16) & 0xFF);
    out[3] = static_cast<char>((v >> 24) & 0xFF);
}

// Nearest 32-bit float; a finite value beyond its range is refused rather than written as
// infinity, which no reader could place.
void put_f32(char* out, double value) {
    const float f = static_cast<float>(value);
    if (std::isinf(f) && std::isfinite(value)) {
        throw errors::OverflowError("Coordinate too large for a 32-bit float in binary STL: " + pynum::repr(value));
    }
    put_u32(out, std::bit_cast<std::uint32_t>(f));
}

// ---- hole triangulation ----

// Splits a boundary walk that passes a vertex more than once into simple loops, each keeping
// the walk's direction; the loop through the walk's first entry comes last.
std::optional<std::vector<std::vector<int>>> simple_loops(const std::vector<int>& loop) {
    // The stack holds the part of the walk not yet closed. For the walk 1, 2, 3, 4, 2, 5 the
    // second 2 cuts off the loop 2, 3, 4 and leaves 1, 2 on the stack, which then ends as the loop
    // 1, 2, 5.
    std::vector<std::vector<int>> loops;
    std::vector<int> stack;
    for (int v : loop) {
        const auto at = std::find(stack.begin(), stack.end(), v);
        if (at == stack.end()) {
            stack.push_back(v);
            continue;
        }
        std::vector<int> piece(at, stack.end());
        // Two vertices enclose nothing and cannot be triangulated, so the whole walk is given up,
        // not just this piece.
        if (piece.size() < 3) return std::nullopt;
        loops.push_back(std::move(piece));
        // The repeated vertex itself stays on the stack, since the outer loop passes through it
        // too.
        stack.erase(at + 1, stack.end());
    }
    if (stack.size() < 3) return std::nullopt;
    loops.push_back(std::move(stack));
    return loops;
}

struct P2 {
    double x, y;
};
// Twice the signed area of the triangle: positive when a, b, c run counter-clockwise. The points
// (0,0), (1,0), (0,1) give 1.
inline double orient(const P2& a, const P2& b, const P2& c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); }

// Ear clipping of one simple loop lying in the plane (origin, e1, e2). Ears are cut starting at
// the loop's second entry, so a convex loop gives the fan from its first entry. Each triangle is
// (previous, next, ear), opposite to the loop's direction, like the faces around the hole.
// Nothing when the loop has no valid triangulation (it crosses itself or has no area).
std::optional<std::vector<Face>> clip_ears(std::span<const Vec3> vertices, const std::vector<int>& loop, const Vec3& origin,
                                           const Vec3& e1, const Vec3& e2, double area_eps) {
    // The loop needs at least three entries, which simple_loops ensures; with fewer, `m - 2`
    // further down would wrap around.
    const std::size_t m = loop.size();
    std::vector<P2> pts(m);
    for (std::size_t i = 0; i < m; ++i) {
        const Vec3 d = sub(vertex_at(vertices, loop[i]), origin);
        pts[i] = {dot(d, e1), dot(d, e2)};
    }
    // Shoelace sum, giving twice the signed area of the outline; a unit square gives 2 or -2
    // depending on its direction.
    double area2 = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
        const P2& a = pts[i];
        const P2& b = pts[(i + 1) % m];
        area2 += a.x * b.y - b.x * a.y;
    }
    if (std::abs(area2) <= area_eps) return std::nullopt;
    // Multiplying each orientation test by this sign lets the same comparisons serve loops of
    // either direction.
    const double sign = area2 > 0 ? 1.0 : -1.0;

    // The corners still to be cut form a doubly linked ring. Its entries are positions in `loop`
    // and `pts`, not mesh vertex indices.
    std::vector<std::size_t> next(m), prev(m);
    for (std::size_t i = 0; i < m; ++i) {
        next[i] = (i + 1) % m;
        prev[i] = (i + m - 1) % m;
    }
    auto is_ear = [&](std::size_t p, std::size_t c, std::size_t n) {
        // A reflex or nearly straight corner is no ear; cutting it would give a triangle outside
        // the outline or one without area.
        if (sign * orient(pts[p], pts[c], pts[n]) <= area_eps) return false;
        // Runs over the remaining corners other than the three of the candidate. One that lies
        // inside the triangle, or on its border within the tolerance, blocks the cut.
        for (std::size_t r = next[n]; r != p; r = next[r]) {
            if (sign * orient(pts[p], pts[c], pts[r]) >= -area_eps && sign * orient(pts[c], pts[n], pts[r]) >= -area_eps &&
                sign * orient(pts[n], pts[p], pts[r]) >= -area_eps) {
                return false;
            }
        }
        return true;
    };

    std::vector<Face> triangles;
    triangles.reserve(m - 2);
    std::size_t remaining = m;
    // For a convex loop a, b, c, d the first cut is at b and gives (a, c, b); the ring is then a,
    // c, d and the closing triangle is (a, d, c), so both share a.
    std::size_t cur = 1 % m;
    std::size_t misses = 0;
    while (remaining > 3) {
        const std::size_t p = prev[cur];
        const std::size_t n = next[cur];
        if (is_ear(p, cur, n)) {
            triangles.push_back({loop[p], loop[n], loop[cur]});
            next[p] = n;
            prev[n] = p;
            --remaining;
            cur = n;
            // A cut changes the neighbours of two corners, so corners that failed before may now
            // be ears and the count starts again.
            misses = 0;
        } else {
            cur = n;
            // More misses in a row than corners left means that a full round found no ear, and
            // going on would never end.
            if (++misses > remaining) return std::nullopt;
        }
    }
    const std::size_t p = prev[cur];
    const std::size_t n = next[cur];
    // With three corners left no other vertex can lie inside, so only the winding and the area are
    // tested.
    if (sign * orient(pts[p], pts[cur], pts[n]) <= area_eps) return std::nullopt;
    triangles.push_back({loop[p], loop[n], loop[cur]});
    return triangles;
}

}  // namespace

// ======================================================================================
// Result record
// ======================================================================================

Json MeshRepairResult::to_dict() const {
    Json out = Json::object();
    out["output_path"] = output_path;
    out["input_faces"] = input_faces;
    out["output_faces"] = output_faces;
    out["removed_degenerate"] = removed_degenerate;
    out["removed_duplicates"] = removed_duplicates;
    out["flipped_faces"] = flipped_faces;
    out["filled_holes"] = filled_holes;
    out["topology_before"] = topology_before;
    out["topology_after"] = topology_after;
    out["surface_area_before_mm2"] = surface_area_before_mm2;
    out["surface_area_after_mm2"] = surface_area_after_mm2;
    out["surface_area_change_mm2"] = surface_area_change_mm2;
    out["maximum_vertex_deviation_mm"] = maximum_vertex_deviation_mm;
    return out;
}

// ======================================================================================
// Pipeline steps
// ======================================================================================

Json detail::topology_dict(std::span<const Face> faces) {
    const auto t = mesh_diagnostics::calculate_mesh_topology(faces);
    Json out = Json::object();
    out["components"] = t.component_count;
    out["closed_shells"] = t.closed_shell_count;
    out["boundary_loops"] = t.boundary_loop_count;
    out["open_edges"] = t.open_edges;
    out["non_manifold_edges"] = t.non_manifold_edges;
    out["inconsistent_edges"] = t.inconsistent_edges;
    out["euler_characteristic"] = t.euler_characteristic;
    // The genus is optional; its absence is written as null, which keeps the key present and
    // distinct from a genus of 0.
    out["estimated_genus"] = t.estimated_genus ? Json(*t.estimated_genus) : Json(nullptr);
    return out;
}

// Half the length of the cross product of two edges, summed over the faces; legs of 3 and 4 at a
// right angle give a length of 12 and an area of 6. Winding has no influence, so reversing faces
// does not change the total beyond rounding.
double detail::surface_area(std::span<const Vec3> vertices, std::span<const Face> faces) {
    double total = 0.0;
    for (const Face& f : faces) {
        const Vec3& a = vertex_at(vertices, f[0]);
        const Vec3 n = cross(sub(vertex_at(vertices, f[1]), a), sub(vertex_at(vertices, f[2]), a));
        total += 0.5 * std::sqrt(norm2(n));
    }
    return total;
}

detail::CleanedFaces detail::clean_faces(std::span<const Vec3> vertices, std::span<const Face> faces) {
    CleanedFaces out;
    // Without vertices there is no bounding box to derive a tolerance from.
    if (vertices.empty()) return out;
    const auto box = mesh_slicer::bounds(vertices);
    const double dx = box[3] - box[0], dy = box[4] - box[1], dz = box[5] - box[2];
    const double diag = std::sqrt((dx * dx + dy * dy) + dz * dz);
    // Compared below with the squared length of the cross product, which is four times the squared
    // area. For a diagonal of 100 the limit is 1e-20, so a cross product no longer than 1e-10
    // counts as no area. The fixed floor takes over for diagonals below 1.
    const double eps2 = pynum::py_max(diag * diag * 1e-24, 1e-24);
    FaceKeySet seen(faces.size());
    out.faces.reserve(faces.size());
    for (const Face& f : faces) {
        const int a = f[0], b = f[1], c = f[2];
        // Comes before the duplicate test, so a face that is both degenerate and repeated is
        // counted as degenerate.
        if (a == b || b == c || a == c) {
            ++out.degenerate;
            continue;
        }
        const Vec3& va = vertex_at(vertices, a);
        const Vec3 n = cross(sub(vertex_at(vertices, b), va), sub(vertex_at(vertices, c), va));
        if (norm2(n) <= eps2) {
            ++out.degenerate;
            continue;
        }
        // Sorting a copy makes the comparison blind to winding and starting corner: (1, 2, 3) and
        // (3, 2, 1) share a key. The first face met stays with its own winding and later ones are
        // dropped. Vertices are compared by index, not by position.
        Face key = f;
        std::sort(key.begin(), key.end());
        if (!seen.insert(key)) {
            ++out.duplicates;
            continue;
        }
        out.faces.push_back(f);
    }
    return out;
}

// Marks the vertices in use with 0, then replaces the marks by new numbers in ascending order, so
// the survivors keep their relative order. If only vertices 2, 5 and 7 are used, they become 0, 1
// and 2.
detail::CompactMesh detail::compact(std::span<const Vec3> vertices, std::span<const Face> faces) {
    CompactMesh out;
    std::vector<int> renumber(vertices.size(), -1);
    for (const Face& f : faces) {
        for (int v : f) {
            vertex_at(vertices, v);  // an index outside the list fails here
            renumber[static_cast<std::size_t>(v)] = 0;
        }
    }
    int next = 0;
    for (std::size_t i = 0; i < renumber.size(); ++i) {
        // Each entry is tested before it gets its number, so the new number 0 is not mistaken for
        // a mark.
        if (renumber[i] == 0) {
            renumber[i] = next++;
            out.vertices.push_back(vertices[i]);
        }
    }
    out.faces.reserve(faces.size());
    for (const Face& f : faces) {
        out.faces.push_back({renumber[static_cast<std::size_t>(f[0])], renumber[static_cast<std::size_t>(f[1])],
                             renumber[static_cast<std::size_t>(f[2])]});
    }
    return out;
}

// Spreads one winding breadth-first over faces joined by edges that have exactly two uses. Open
// edges and edges with three or more uses pass nothing on, so the parts they separate are oriented
// independently. The output keeps the order of the input, which repair_mesh_file relies on.
std::pair<std::vector<Face>, long long> detail::orient_consistently(std::span<const Face> faces) {
    const std::size_t face_count = faces.size();
    const auto table = mesh_diagnostics::detail::build_edge_table(faces);

    // Relations over two-face edges, per face in the order their edges were first met.
    struct Relation {
        std::uint32_t neighbour;
        // Two properly wound neighbours run along their shared edge in opposite directions; the
        // same direction means that one of them must be reversed.
        bool same_orientation;
    };
    // Counts are stored one place higher, so the running sum turns them into range starts. Three
    // faces with 1, 2 and 1 relations give 0, 1, 3, 4, and the middle face owns entries 1 and 2.
    std::vector<std::uint32_t> start(face_count + 1, 0);
    for (std::uint32_t g : table.first_met) {
        const auto uses = table.group(g);
        if (uses.size() != 2) continue;
        ++start[static_cast<std::size_t>(uses[0].face) + 1];
        ++start[static_cast<std::size_t>(uses[1].face) + 1];
    }
    for (std::size_t i = 1; i <= face_count; ++i) start[i] += start[i - 1];
    std::vector<Relation> relations(start[face_count]);
    // Separate write positions, because `start` must keep the range bounds for the search below.
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::uint32_t g : table.first_met) {
        const auto uses = table.group(g);
        if (uses.size() != 2) continue;
        const bool same = uses[0].direction == uses[1].direction;
        const auto f1 = static_cast<std::uint32_t>(uses[0].face);
        const auto f2 = static_cast<std::uint32_t>(uses[1].face);
        relations[fill[f1]++] = {f2, same};
        relations[fill[f2]++] = {f1, same};
    }

    // 0: not reached yet, 1: keep, 2: reverse. The first assignment stands.
    std::vector<std::uint8_t> flips(face_count, 0);
    std::vector<std::uint32_t> queue;
    queue.reserve(face_count);
    for (std::size_t seed = 0; seed < face_count; ++seed) {
        if (flips[seed] != 0) continue;
        // The lowest-numbered face not yet reached keeps its winding and sets that of everything
        // reachable from it. Whether this faces outward is left to turn_shells_outward.
        flips[seed] = 1;
        queue.clear();
        queue.push_back(static_cast<std::uint32_t>(seed));
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const std::uint32_t cur = queue[head];
            const bool cur_flip = flips[cur] == 2;
            for (std::uint32_t r = start[cur]; r < start[cur + 1]; ++r) {
                const Relation& rel = relations[r];
                if (flips[rel.neighbour] != 0) continue;
                // A neighbour is reversed when exactly one of the two conditions holds. If the
                // current face is reversed and both originally ran the same way along the edge,
                // the neighbour stays as it is.
                flips[rel.neighbour] = (cur_flip != rel.same_orientation) ? 2 : 1;
                queue.push_back(rel.neighbour);
            }
        }
    }

    std::vector<Face> out;
    out.reserve(face_count);
    long long flipped = 0;
    for (std::size_t i = 0; i < face_count; ++i) {
        const Face& f = faces[i];
        if (flips[i] == 2) {
            out.push_back({f[0], f[2], f[1]});
            ++flipped;
        } else {
            out.push_back(f);
        }
    }
    return {std::move(out), flipped};
}

// Reverses whole components in place. Swapping two corners alters neither face positions nor
// membership, so the component lists computed at the start stay valid throughout the loop.
long long detail::turn_shells_outward(std::span<const Vec3> vertices, std::vector<Face>& faces) {
    const auto topology = mesh_diagnostics::calculate_mesh_topology(faces);
    long long turned = 0;
    for (const auto& group : mesh_diagnostics::detail::inside_out_shells(vertices, faces, topology.face_components)) {
        for (std::size_t c : group) {
            for (int fi : topology.face_components[c]) {
                Face& f = faces[static_cast<std::size_t>(fi)];
                std::swap(f[1], f[2]);
                ++turned;
            }
        }
    }
    return turned;
}

// Chains open edges, those with a single use, head to tail in the direction of their faces. A walk
// may pass a vertex other than its start several times; simple_loops splits such walks later.
std::vector<std::vector<int>> detail::boundary_loops(std::span<const Face> faces) {
    const auto table = mesh_diagnostics::detail::build_edge_table(faces);
    struct Directed {
        int from, to;
    };
    std::vector<Directed> directed;
    for (std::uint32_t g : table.first_met) {
        const auto uses = table.group(g);
        if (uses.size() == 1) directed.push_back({uses[0].from, uses[0].to});
    }
    const std::size_t count = directed.size();

    // Outgoing open edges of each start vertex, in the order of `directed`.
    std::vector<std::uint32_t> by_start(count);
    for (std::size_t i = 0; i < count; ++i) by_start[i] = static_cast<std::uint32_t>(i);
    // Stability keeps edges with the same start vertex in the order they were met, so the choice
    // at a branching vertex is reproducible.
    std::stable_sort(by_start.begin(), by_start.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return directed[a].from < directed[b].from; });
    std::vector<int> starts;
    std::vector<std::uint32_t> offsets;
    for (std::size_t i = 0; i < count; ++i) {
        const int u = directed[by_start[i]].from;
        if (starts.empty() || starts.back() != u) {
            starts.push_back(u);
            offsets.push_back(static_cast<std::uint32_t>(i));
        }
    }
    // The closing bound gives the last vertex a range end too. Start vertices 4, 4, 9 yield
    // `starts` 4, 9 and `offsets` 0, 2, 3.
    offsets.push_back(static_cast<std::uint32_t>(count));
    std::vector<std::uint32_t> cursor(offsets.begin(), offsets.end() - 1);  // first entry not yet walked
    std::vector<unsigned char> used(count, 0);

    // Only finds an edge; the walk marks it as used. The cursor never moves back, so used edges
    // are skipped once rather than on every visit.
    auto next_unused = [&](int v) -> std::optional<std::uint32_t> {
        const auto at = std::lower_bound(starts.begin(), starts.end(), v);
        if (at == starts.end() || *at != v) return std::nullopt;
        const auto s = static_cast<std::size_t>(at - starts.begin());
        while (cursor[s] < offsets[s + 1] && used[by_start[cursor[s]]]) ++cursor[s];
        if (cursor[s] == offsets[s + 1]) return std::nullopt;
        return by_start[cursor[s]];
    };

    std::vector<std::vector<int>> loops;
    for (std::size_t d = 0; d < count; ++d) {
        if (used[d]) continue;
        const int start_u = directed[d].from;
        std::vector<int> loop{start_u};
        std::size_t cur = d;
        for (std::size_t step = 0; step < count + 1; ++step) {
            used[cur] = 1;
            const int v = directed[cur].to;
            loop.push_back(v);
            if (v == start_u) break;
            const auto candidate = next_unused(v);
            // A dead end: the walk is dropped below, and its edges stay used and start no further
            // loop.
            if (!candidate) break;
            cur = *candidate;
        }
        // The start appears at both ends here, so a triangular hole has four entries. The closing
        // repeat is removed before the loop is handed out.
        if (loop.size() >= 4 && loop.back() == loop.front()) {
            loop.pop_back();
            loops.push_back(std::move(loop));
        }
    }
    return loops;
}

// Appends patches built from existing vertices, so the vertex list needs no change. A hole that is
// too long, not flat or impossible to triangulate is left open. Boundary edges run with their
// faces, and clip_ears returns triangles wound against them, so a patch matches the faces around
// it.
std::pair<std::vector<Face>, long long> detail::fill_small_planar_holes(std::span<const Vec3> vertices,
                                                                        std::span<const Face> faces, int max_edges) {
    std::vector<Face> out(faces.begin(), faces.end());
    long long filled = 0;
    for (const auto& loop : boundary_loops(faces)) {
        const std::size_t k = loop.size();
        if (k < 3 || static_cast<long long>(k) > max_edges) continue;
        std::vector<Vec3> pts(k);
        for (std::size_t i = 0; i < k; ++i) pts[i] = vertex_at(vertices, loop[i]);
        // Newell's method uses every edge, so collinear leading vertices do no harm. A unit square
        // run counter-clockwise in the plane z = 0 gives (0, 0, 2), twice its area along the
        // normal.
        double nx = 0.0, ny = 0.0, nz = 0.0;
        for (std::size_t i = 0; i < k; ++i) {
            const Vec3& p = pts[i];
            const Vec3& q = pts[(i + 1) % k];
            nx += (p.y - q.y) * (p.z + q.z);
            ny += (p.z - q.z) * (p.x + q.x);
            nz += (p.x - q.x) * (p.y + q.y);
        }
        const double mag = std::sqrt(nx * nx + ny * ny + nz * nz);
        // An outline that encloses practically nothing has no usable normal, and dividing by its
        // length would be meaningless.
        if (mag <= 1e-12) continue;
        const Vec3 n{nx / mag, ny / mag, nz / mag};
        const Vec3& p0 = pts[0];
        double span = 0.0;
        for (const Vec3& p : pts) span = pynum::py_max(span, std::sqrt(norm2(sub(p, p0))));
        // The allowed distance from the plane grows with the hole: 0.005 for a span of 50. Spans
        // under 0.01 fall back to 1e-6.
        const double tol = pynum::py_max(span * 0.0001, 1e-6);
        bool flat = true;
        for (const Vec3& p : pts) {
            if (std::abs((p.x - p0.x) * n.x + (p.y - p0.y) * n.y + (p.z - p0.z) * n.z) > tol) {
                flat = false;
                break;
            }
        }
        if (!flat) continue;

        // Triangulated in its own plane, so that a non-convex outline gets no triangle outside it.
        const Vec3 helper = std::abs(n.x) < 0.9 ? Vec3{1.0, 0.0, 0.0} : Vec3{0.0, 1.0, 0.0};
        // The helper axis is chosen away from the normal, so this product cannot come near zero
        // length. For the normal (0, 0, 1) the axes become (0, 1, 0) and (-1, 0, 0).
        Vec3 e1 = cross(n, helper);
        const double e1_len = std::sqrt(norm2(e1));
        e1 = {e1.x / e1_len, e1.y / e1_len, e1.z / e1_len};
        // Already of unit length, as both factors are unit vectors at right angles.
        const Vec3 e2 = cross(n, e1);
        // Scaled by the squared span because it is compared with areas; a span of 10 gives 1e-10.
        const double area_eps = 1e-12 * pynum::py_max(span * span, 1e-12);
        const auto pieces = simple_loops(loop);
        if (!pieces) continue;
        // Gathered apart from `out`, so that a piece that fails leaves the hole untouched instead
        // of half closed.
        std::vector<Face> patch;
        bool ok = true;
        for (const auto& piece : *pieces) {
            const auto triangles = clip_ears(vertices, piece, p0, e1, e2, area_eps);
            if (!triangles) {
                ok = false;
                break;
            }
            patch.insert(patch.end(), triangles->begin(), triangles->end());
        }
        if (!ok) continue;
        out.insert(out.end(), patch.begin(), patch.end());
        // Counts holes, not the pieces or triangles used to close them.
        ++filled;
    }
    return {std::move(out), filled};
}

// ======================================================================================
// Writer and pipeline
// ======================================================================================

void write_binary_stl(const fs::path& path, std::span<const Vec3> vertices, std::span<const Face> faces) {
    // The face count is stored in a 32-bit field.
    if (faces.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw errors::OverflowError("Too many faces for binary STL: " + pynum::str(static_cast<std::int64_t>(faces.size())));
    }
    // Encoded whole first, so that a refused value leaves no file behind.
    std::string data(84 + 50 * faces.size(), '\0');
    // The buffer holds 80 header bytes, a 4-byte count and 50 bytes per face, so two faces take
    // 184 bytes. The header text must fit in 80 bytes; whatever it leaves unused stays zero.
    std::memcpy(data.data(), REPAIRED_STL_HEADER, std::strlen(REPAIRED_STL_HEADER));
    put_u32(data.data() + 80, static_cast<std::uint32_t>(faces.size()));
    char* out = data.data() + 84;
    for (const Face& f : faces) {
        const Vec3& p = vertex_at(vertices, f[0]);
        const Vec3& q = vertex_at(vertices, f[1]);
        const Vec3& r = vertex_at(vertices, f[2]);
        const Vec3 n = cross(sub(q, p), sub(r, p));
        const double mag = std::sqrt(norm2(n));
        // A face without area gets a zero normal, which avoids dividing by zero.
        const Vec3 normal = mag > 0 ? Vec3{n.x / mag, n.y / mag, n.z / mag} : Vec3{0.0, 0.0, 0.0};
        const Vec3* parts[4] = {&normal, &p, &q, &r};
        // Normal and corners start at bytes 0, 12, 24 and 36 of the record, which leaves bytes 48
        // and 49 for the attribute word.
        for (int k = 0; k < 4; ++k) {
            put_f32(out + 12 * k, parts[k]->x);
            put_f32(out + 12 * k + 4, parts[k]->y);
            put_f32(out + 12 * k + 8, parts[k]->z);
        }
        out += 50;  // the attribute word stays 0
    }
    const fs::path parent = path.parent_path();
    // A bare file name has no parent, and there is then nothing to create.
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) errors::raise_os_error(ec.value(), parent.string());
    }
    atomic_file::write_bytes(path, data);
}

MeshRepairResult repair_mesh_file(const fs::path& source, const fs::path& output) {
    const mesh_slicer::Mesh mesh = mesh_slicer::load_mesh(source);
    MeshRepairResult result;
    result.output_path = output.string();
    result.input_faces = static_cast<long long>(mesh.faces.size());
    result.topology_before = detail::topology_dict(mesh.faces);
    // Measured on the mesh as loaded, so faces removed later, duplicates included, still count
    // towards this area.
    result.surface_area_before_mm2 = detail::surface_area(mesh.vertices, mesh.faces);

    auto cleaned = detail::clean_faces(mesh.vertices, mesh.faces);
    result.removed_degenerate = cleaned.degenerate;
    result.removed_duplicates = cleaned.duplicates;
    auto [oriented, flipped] = detail::orient_consistently(cleaned.faces);
    auto [filled_faces, filled] = detail::fill_small_planar_holes(mesh.vertices, oriented);
    result.filled_holes = filled;
    detail::turn_shells_outward(mesh.vertices, filled_faces);
    // A face counts as flipped when it leaves wound otherwise than it came.
    result.flipped_faces = 0;
    // Patches lie beyond the cleaned faces and are not counted. Both reversing steps swap the
    // second and third corners, so a face turned twice goes from (a, b, c) through (a, c, b) back
    // to (a, b, c) and compares equal.
    for (std::size_t i = 0; i < cleaned.faces.size(); ++i)
        if (filled_faces[i] != cleaned.faces[i]) ++result.flipped_faces;
    // Vertices referenced only by removed faces disappear here.
    const auto final_mesh = detail::compact(mesh.vertices, filled_faces);

    result.topology_after = detail::topology_dict(final_mesh.faces);
    result.surface_area_after_mm2 = detail::surface_area(final_mesh.vertices, final_mesh.faces);
    write_binary_stl(output, final_mesh.vertices, final_mesh.faces);
    result.output_faces = static_cast<long long>(final_mesh.faces.size());
    // Negative when removed faces had more area than the patches added.
    result.surface_area_change_mm2 = result.surface_area_after_mm2 - result.surface_area_before_mm2;
    // The steps above change faces only, and compact copies coordinates unaltered. Rounding to
    // 32-bit floats in the writer is not part of this figure.
    result.maximum_vertex_deviation_mm = 0.0;
    return result;
}

}  // namespace murvane::mesh_repair
