// Shading data of a preview mesh: vertex normals, feature edges and crease-aware corner normals.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <string>

#include "core/mesh_preview_cache.h"
#include "core/mesh_preview_internal.h"
#include "core/parallel.h"

namespace murvane::mesh_preview_cache {
using namespace internal;

namespace {

// Turns an indexed triangle mesh into shading data: smoothed vertex normals, the edges worth
// drawing, and one normal per face corner that stays sharp across creases. Face normals are summed
// as raw cross products, whose length is twice the triangle's area, so larger faces weigh more.
// The edge picker and the corner pass both build an EdgeTable to learn which faces meet at an
// edge. Its used faces must have indices in range: build_feature_edges filters bad faces out,
// while build_corner_normals throws before it gets that far. An edge list in the form
// build_feature_edges returns serves as the barrier list of build_corner_normals.
constexpr double DEGENERATE = 1e-15;

// Cross product of the two sides leaving a, not normalized on purpose: callers sum it as an area
// weight. For (0,0,0), (2,0,0), (0,2,0) it gives (0,0,4), twice the area of 2. Swapping two
// corners flips the sign.
Point3 cross_normal(const Point3& a, const Point3& b, const Point3& c) {
    const double ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
    const double vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
    return {uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
}

double length(const Point3& n) { return std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]); }

// Throws IndexError at the first face with a negative or too large index. Run it before indexing
// by face corners, because the loops that follow it do not check again.
void check_indices(const std::vector<Face>& faces, std::size_t vertex_count) {
    const auto n = static_cast<std::int64_t>(vertex_count);
    for (std::size_t f = 0; f < faces.size(); ++f) {
        for (std::int64_t index : faces[f]) {
            if (index < 0 || index >= n) {
                throw errors::IndexError("face " + std::to_string(f) + " names vertex " + std::to_string(index) +
                                         " of " + std::to_string(n));
            }
        }
    }
}

// An undirected edge as one number: both indices are valid vertex indices below 2^32.
std::uint64_t edge_key(std::int64_t p, std::int64_t q) {
    // The smaller index goes into the high half, so (5, 2) and (2, 5) give the same key. EdgeTable
    // packs its keys in the same layout, and the feature lookup compares the two, so both must
    // change together.
    if (p > q) std::swap(p, q);
    return (static_cast<std::uint64_t>(p) << 32) | static_cast<std::uint64_t>(q);
}

// The undirected edges of a mesh in the order they are first met (faces in order, edges
// (a, b), (b, c), (c, a) of each), with the first three half-edges (3 * face + edge) of each and
// their use count capped at 3. Half-edges are grouped by their lower vertex, side by side over
// vertex ranges, then numbered in one pass in half-edge order, so the result matches a map
// filled face by face.
class EdgeTable {
public:
    static constexpr std::uint32_t NONE = 0xffffffffu;
    std::vector<std::uint64_t> keys;
    std::vector<std::array<std::uint32_t, 3>> halfedges;
    std::vector<std::uint8_t> counts;

    // used(f): whether face f takes part. stop(f, edges): after face f (a used one), whether to
    // stop taking faces.
    template <class Used, class Stop>
    EdgeTable(const std::vector<Face>& faces, std::size_t vertex_count, Used&& used, Stop&& stop) {
        // Half-edge h belongs to face h / 3 and starts at that face's corner h % 3. Numbers are
        // stored in 32 bits, so three times the face count has to stay below NONE.
        const std::size_t nh = 3 * faces.size();
        // The two vertices of half-edge h, lower first; the last edge of a face wraps from corner
        // 2 to corner 0. The narrowing to 32 bits is valid for in-range indices alone, hence the
        // face_used test before each use on a raw half-edge.
        auto ends = [&](std::size_t h) {
            const Face& f = faces[h / 3];
            const std::size_t e = h % 3;
            const std::int64_t p = f[e], q = f[e == 2 ? 0 : e + 1];
            return std::pair<std::uint32_t, std::uint32_t>{static_cast<std::uint32_t>(std::min(p, q)),
                                                           static_cast<std::uint32_t>(std::max(p, q))};
        };
        // The predicate is evaluated once per face and remembered, so the counting, filling and
        // numbering passes agree on which faces take part.
        std::vector<char> face_used(faces.size());
        for (std::size_t f = 0; f < faces.size(); ++f) face_used[f] = used(f) ? 1 : 0;
        // Half-edges bucketed by their lower vertex, in half-edge order within a bucket.
        std::vector<std::uint32_t> start(vertex_count + 1, 0);
        // Counting sort, first step: the count for vertex v goes into start[v + 1], so that the
        // running sum below turns start[v] and start[v + 1] into the begin and end of v's bucket.
        for (std::size_t h = 0; h < nh; ++h) {
            if (face_used[h / 3]) ++start[ends(h).first + 1];
        }
        for (std::size_t v = 0; v < vertex_count; ++v) start[v + 1] += start[v];
        std::vector<std::uint32_t> bucket(start[vertex_count]);
        {
            // A moving write position per vertex, copied so that start keeps the bucket borders.
            // Filling in rising h keeps every bucket sorted by half-edge, which the search for the
            // first match relies on.
            std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
            for (std::size_t h = 0; h < nh; ++h) {
                if (face_used[h / 3]) bucket[fill[ends(h).first]++] = static_cast<std::uint32_t>(h);
            }
        }
        // leader[h]: the first half-edge of h's edge.
        std::vector<std::uint32_t> leader(nh, NONE);
        const std::size_t chunk = 8192;
        const std::size_t chunks = (vertex_count + chunk - 1) / chunk;
        // Threads take separate vertex ranges, and a half-edge sits in the bucket of its one lower
        // vertex, so no two threads write the same leader entry.
        parallel::for_each_index(chunks, [&](std::size_t c) {
            std::vector<std::pair<std::uint32_t, std::uint32_t>> sorted;
            for (std::size_t v = c * chunk; v < std::min(vertex_count, (c + 1) * chunk); ++v) {
                const std::uint32_t b = start[v], e = start[v + 1];
                // Small buckets are searched pairwise, which needs no extra memory. Larger ones,
                // as at the hub of a big fan, are sorted so that the cost does not grow with the
                // square of the bucket size.
                if (e - b <= 24) {
                    for (std::uint32_t i = b; i < e; ++i) {
                        const std::uint32_t hi = ends(bucket[i]).second;
                        std::uint32_t first = bucket[i];
                        // All entries here share the lower vertex, so an equal higher vertex means
                        // the same edge. The scan runs from the front and stops at the first
                        // match, which is the lowest half-edge of that edge.
                        for (std::uint32_t j = b; j < i; ++j) {
                            if (ends(bucket[j]).second == hi) {
                                first = bucket[j];
                                break;
                            }
                        }
                        leader[bucket[i]] = first;
                    }
                    continue;
                }
                sorted.clear();
                for (std::uint32_t i = b; i < e; ++i) sorted.emplace_back(ends(bucket[i]).second, bucket[i]);
                // Pairs compare by higher vertex, then by half-edge, so the head of each run of
                // equal vertices is the edge's lowest half-edge, the same leader the pairwise
                // search finds.
                std::sort(sorted.begin(), sorted.end());
                for (std::size_t i = 0; i < sorted.size(); ++i) {
                    const bool opens = i == 0 || sorted[i].first != sorted[i - 1].first;
                    // The preceding entry's leader is already set when it is read, so the head of
                    // a run is handed down entry by entry.
                    leader[sorted[i].second] = opens ? sorted[i].second : leader[sorted[i - 1].second];
                }
            }
        });
        // Number the edges in half-edge order; leader[] of a first half-edge becomes its edge.
        for (std::size_t f = 0; f < faces.size(); ++f) {
            if (!face_used[f]) continue;
            for (std::size_t h = 3 * f; h < 3 * f + 3; ++h) {
                const std::uint32_t first = leader[h];
                // A leader is the lowest half-edge of its edge, so it is met before the others and
                // its slot holds the edge number by the time they look it up. For faces (0,1,2)
                // and (2,1,3), half-edges 0, 1 and 2 open edges 0, 1 and 2; half-edge 3 has leader
                // 1 and joins edge 1, whose entry becomes {1, 3, NONE}; half-edges 4 and 5 open
                // edges 3 and 4.
                if (first == h) {
                    leader[h] = static_cast<std::uint32_t>(keys.size());
                    const auto [lo, hi] = ends(h);
                    keys.push_back((static_cast<std::uint64_t>(lo) << 32) | hi);
                    halfedges.push_back({static_cast<std::uint32_t>(h), NONE, NONE});
                    counts.push_back(1);
                    continue;
                }
                const std::uint32_t edge = leader[first];
                // A count of 3 stands for three or more uses; further half-edges are dropped, so
                // the count is not a full tally.
                if (counts[edge] < 3) halfedges[edge][counts[edge]++] = static_cast<std::uint32_t>(h);
            }
            // Stopping leaves the edges found so far valid, but their counts cover just the faces
            // already taken.
            if (stop(f, keys.size())) break;
        }
    }
};

}  // namespace

namespace detail {

// Sums the raw cross products of the faces around each vertex, then scales the sums to unit
// length. Throws IndexError on a bad index instead of skipping the face.
std::vector<Point3> normals(const std::vector<Point3>& vertices, const std::vector<Face>& faces) {
    check_indices(faces, vertices.size());
    std::vector<Point3> sums(vertices.size(), Point3{0.0, 0.0, 0.0});
    for (const Face& f : faces) {
        const Point3 n = cross_normal(vertices[static_cast<std::size_t>(f[0])], vertices[static_cast<std::size_t>(f[1])],
                                      vertices[static_cast<std::size_t>(f[2])]);
        for (std::int64_t index : f) {
            Point3& s = sums[static_cast<std::size_t>(index)];
            s[0] += n[0];
            s[1] += n[1];
            s[2] += n[2];
        }
    }
    for (Point3& s : sums) {
        const double len = length(s);
        // A vertex no face uses, or one whose face normals cancel out, has no direction; it gets
        // +Z so that the division cannot blow up and the result is still a unit vector.
        if (len > DEGENERATE) {
            s = {s[0] / len, s[1] / len, s[2] / len};
        } else {
            s = {0.0, 0.0, 1.0};
        }
    }
    return sums;
}

}  // namespace detail

// Keeps edges that do not have exactly two usable faces, and two-face edges whose normals differ
// by at least the crease angle. The result follows the order in which the edges are first met and
// is thinned evenly when it exceeds max_edges.
std::vector<Edge> build_feature_edges(const std::vector<Point3>& vertices, const std::vector<Face>& faces,
                                      double crease_angle_deg, std::int64_t max_edges) {
    // The angle is held to 1 to 89 degrees, so the cosine limit stays between about 0.017 and
    // 0.9998.
    const double angle = pynum::py_max(1.0, pynum::py_min(89.0, crease_angle_deg));
    const double cosine_limit = std::cos(angle * std::numbers::pi / 180.0);
    const auto vertex_count = static_cast<std::int64_t>(vertices.size());
    // The edge limit for the table has a floor of 1200000: a max_edges of 100000 gives that floor,
    // while 200000 gives 1600000.
    const std::size_t guard = static_cast<std::size_t>(std::max<std::int64_t>(1200000, 8 * max_edges));

    // Unit normals of the faces that take part: indices in range and not degenerate.
    std::vector<Point3> unit(faces.size());
    std::vector<char> usable(faces.size(), 0);
    for (std::size_t face_index = 0; face_index < faces.size(); ++face_index) {
        const Face& f = faces[face_index];
        const std::int64_t lo = std::min({f[0], f[1], f[2]});
        const std::int64_t hi = std::max({f[0], f[1], f[2]});
        // The range test comes before any vertex access; such a face is left out here rather than
        // reported, and its edges count as if it were absent.
        if (lo < 0 || hi >= vertex_count) continue;
        const Point3 n = cross_normal(vertices[static_cast<std::size_t>(f[0])], vertices[static_cast<std::size_t>(f[1])],
                                      vertices[static_cast<std::size_t>(f[2])]);
        const double len = length(n);
        // A face without area has no direction to compare. Leaving it out also means a neighbour
        // that shares an edge with it may see that edge as a border.
        if (len <= DEGENERATE) continue;
        unit[face_index] = {n[0] / len, n[1] / len, n[2] / len};
        usable[face_index] = 1;
    }
    // The memory guard of the edge map: checked every 8192 faces.
    const EdgeTable table(
        faces, vertices.size(), [&](std::size_t f) { return usable[f] != 0; },
        [&](std::size_t f, std::size_t edges) { return f % 8192 == 0 && edges > guard; });

    std::vector<Edge> selected;
    for (std::size_t e = 0; e < table.keys.size(); ++e) {
        // One use is a border and 3 means three or more faces; neither has a single pair of
        // normals to compare, so the edge is kept outright.
        bool keep = table.counts[e] != 2;
        if (!keep) {
            const Point3& a = unit[table.halfedges[e][0] / 3];
            const Point3& b = unit[table.halfedges[e][1] / 3];
            // The dot product of unit normals is the cosine of the angle between them, and it
            // falls as the angle grows. With a crease of 30 degrees the limit is about 0.866: a
            // flat pair gives 1 and is dropped, a right-angled pair gives 0 and is kept.
            keep = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] <= cosine_limit;
        }
        if (keep) {
            selected.push_back({static_cast<std::int64_t>(table.keys[e] >> 32),
                                static_cast<std::int64_t>(table.keys[e] & 0xffffffffULL)});
        }
    }
    const auto count = static_cast<std::int64_t>(selected.size());
    // A limit of zero or less means no thinning, and this return also keeps the division below
    // away from zero.
    if (count <= max_edges || max_edges < 1) return selected;
    // The stride is rounded up so that the picks spread over the whole list instead of stopping
    // early. With 10 edges and a limit of 4 it is 3, picking 0, 3, 6 and 9; with 9 edges it picks
    // just 0, 3 and 6.
    const std::int64_t stride = std::max<std::int64_t>(1, (count + max_edges - 1) / max_edges);
    std::vector<Edge> thinned;
    for (std::int64_t i = 0; i < count && static_cast<std::int64_t>(thinned.size()) < max_edges; i += stride) {
        thinned.push_back(selected[static_cast<std::size_t>(i)]);
    }
    return thinned;
}

// Gives nine floats per face, three per corner. At each vertex the faces are grouped by walking
// over smooth edges, and a group shares one normal, so a crease splits the shading there. An empty
// mesh returns before the indices are checked.
std::vector<float> build_corner_normals(const std::vector<Point3>& vertices, const std::vector<Face>& faces,
                                        const std::vector<Edge>& feature_edges) {
    const std::size_t face_count = faces.size();
    std::vector<float> result(9 * face_count, 0.0f);
    if (vertices.empty() || faces.empty()) return result;
    check_indices(faces, vertices.size());
    const std::size_t vertex_count = vertices.size();

    // The map serves as a set: the stored 0 means present, and a negative answer from find means
    // the edge is not a feature.
    FlatMap<std::uint64_t> feature(feature_edges.size() + 16);
    for (const Edge& e : feature_edges) {
        const std::int64_t lo = std::min(e[0], e[1]), hi = std::max(e[0], e[1]);
        // A pair outside the vertex range names no edge of the mesh.
        if (lo < 0 || hi >= static_cast<std::int64_t>(vertex_count)) continue;
        feature.find_or_insert(edge_key(lo, hi), 0);
    }

    // Face pass: raw and unit normals, the corners of every vertex, the faces of every edge.
    std::vector<Point3> raw(face_count);
    std::vector<Point3> unit(face_count);
    std::vector<std::uint32_t> location_start(vertex_count + 1, 0);
    for (std::size_t f = 0; f < face_count; ++f) {
        const Face& face = faces[f];
        const Point3 n = cross_normal(vertices[static_cast<std::size_t>(face[0])],
                                      vertices[static_cast<std::size_t>(face[1])],
                                      vertices[static_cast<std::size_t>(face[2])]);
        raw[f] = n;
        const double len = length(n);
        // Unit normals are the fallback for groups whose sum vanishes; a face without area gets +Z
        // so that the fallback has a direction as well.
        unit[f] = len > DEGENERATE ? Point3{n[0] / len, n[1] / len, n[2] / len} : Point3{0.0, 0.0, 1.0};
        for (std::int64_t v : face) ++location_start[static_cast<std::size_t>(v) + 1];
    }
    const EdgeTable edges(
        faces, vertex_count, [](std::size_t) { return true; }, [](std::size_t, std::size_t) { return false; });
    // The counts become bucket borders: the uses of vertex v lie from location_start[v] up to
    // location_start[v + 1].
    for (std::size_t v = 0; v < vertex_count; ++v) location_start[v + 1] += location_start[v];
    // (face, corner) of every use of a vertex, face order then corner order.
    std::vector<std::uint32_t> locations(3 * face_count);
    {
        std::vector<std::uint32_t> fill(location_start.begin(), location_start.end() - 1);
        for (std::size_t f = 0; f < face_count; ++f) {
            for (int k = 0; k < 3; ++k) {
                const auto v = static_cast<std::size_t>(faces[f][static_cast<std::size_t>(k)]);
                // The corner is packed as 3 * face + corner and unpacked later by division and
                // remainder. Filling in face order is what makes each vertex's face list
                // ascending.
                locations[fill[v]++] = static_cast<std::uint32_t>(3 * f + static_cast<std::size_t>(k));
            }
        }
    }

    // Smooth links: face pairs across two-face edges that are not feature edges, listed at both
    // end vertices in the order the edges were first met.
    std::vector<std::uint32_t> link_start(vertex_count + 1, 0);
    // Used by both the counting and the filling pass; they must give the same answer for an edge,
    // or the link buckets would not match their sizes.
    auto smooth = [&](std::size_t e) { return edges.counts[e] == 2 && feature.find(edges.keys[e]) < 0; };
    for (std::size_t e = 0; e < edges.keys.size(); ++e) {
        if (!smooth(e)) continue;
        ++link_start[(edges.keys[e] >> 32) + 1];
        ++link_start[(edges.keys[e] & 0xffffffffULL) + 1];
    }
    for (std::size_t v = 0; v < vertex_count; ++v) link_start[v + 1] += link_start[v];
    // An edge is stored twice, once per end vertex, so that the vertex pass finds its links
    // without looking at other vertices.
    std::vector<std::array<std::int32_t, 2>> links(link_start[vertex_count]);
    {
        std::vector<std::uint32_t> fill(link_start.begin(), link_start.end() - 1);
        for (std::size_t e = 0; e < edges.keys.size(); ++e) {
            if (!smooth(e)) continue;
            const std::array<std::int32_t, 2> pair{static_cast<std::int32_t>(edges.halfedges[e][0] / 3),
                                                   static_cast<std::int32_t>(edges.halfedges[e][1] / 3)};
            links[fill[edges.keys[e] >> 32]++] = pair;
            links[fill[edges.keys[e] & 0xffffffffULL]++] = pair;
        }
    }

    // Vertex pass. Every corner belongs to exactly one vertex, so vertex ranges write disjoint
    // parts of the result and run side by side.
    const std::size_t chunk = 4096;
    const std::size_t chunks = (vertex_count + chunk - 1) / chunk;
    const std::size_t tasks = parallel::worker_count(chunks);
    std::atomic<std::size_t> next_chunk{0};
    // A worker keeps its scratch vectors for its whole run and takes the next free range from the
    // shared counter, so ranges with crowded vertices do not hold up the others.
    auto process = [&](std::size_t) {
        std::vector<std::int32_t> local_faces, local_corner, neighbor_start, neighbor_fill, neighbors, group, stack;
        std::vector<char> unseen;
        for (std::size_t c = next_chunk++; c < chunks; c = next_chunk++) {
        const std::size_t begin = c * chunk, end = std::min(vertex_count, begin + chunk);
        for (std::size_t w = begin; w < end; ++w) {
            const std::uint32_t lb = location_start[w], le = location_start[w + 1];
            if (lb == le) continue;
            // The faces at w in face order (so sorted), each with the corner that uses w.
            local_faces.clear();
            local_corner.clear();
            for (std::uint32_t i = lb; i < le; ++i) {
                const auto f = static_cast<std::int32_t>(locations[i] / 3);
                const std::int32_t k = static_cast<std::int32_t>(locations[i] % 3);
                // Locations are in face order, so the two uses of a face that names w twice are
                // adjacent and become one local entry.
                if (!local_faces.empty() && local_faces.back() == f) {
                    local_corner.back() = k;  // the later corner wins
                } else {
                    local_faces.push_back(f);
                    local_corner.push_back(k);
                }
            }
            const std::size_t m = local_faces.size();
            // The local number of face f at w, or -1.
            auto local_of_face = [&](std::int32_t f) -> std::int32_t {
                // The binary search depends on local_faces being in ascending order.
                const auto it = std::lower_bound(local_faces.begin(), local_faces.end(), f);
                return it != local_faces.end() && *it == f ? static_cast<std::int32_t>(it - local_faces.begin()) : -1;
            };
            // Neighbour lists of the faces at w, in link order.
            neighbor_start.assign(m + 1, 0);
            // Link ends are counted per local face first, so the neighbour lists fit in one flat
            // array that is reused from vertex to vertex.
            for (std::uint32_t i = link_start[w]; i < link_start[w + 1]; ++i) {
                const std::int32_t lp = local_of_face(links[i][0]), lq = local_of_face(links[i][1]);
                if (lp < 0 || lq < 0) continue;
                ++neighbor_start[static_cast<std::size_t>(lp) + 1];
                ++neighbor_start[static_cast<std::size_t>(lq) + 1];
            }
            for (std::size_t i = 0; i < m; ++i) neighbor_start[i + 1] += neighbor_start[i];
            neighbors.resize(static_cast<std::size_t>(neighbor_start[m]));
            neighbor_fill.assign(neighbor_start.begin(), neighbor_start.end() - 1);
            for (std::uint32_t i = link_start[w]; i < link_start[w + 1]; ++i) {
                const std::int32_t lp = local_of_face(links[i][0]), lq = local_of_face(links[i][1]);
                if (lp < 0 || lq < 0) continue;
                // The link is entered in both directions, so the fill reaches the same group from
                // either face.
                neighbors[static_cast<std::size_t>(neighbor_fill[static_cast<std::size_t>(lp)]++)] = lq;
                neighbors[static_cast<std::size_t>(neighbor_fill[static_cast<std::size_t>(lq)]++)] = lp;
            }
            // Flood fill into groups; each group shares its area-weighted normal.
            unseen.assign(m, 1);
            for (std::size_t start = 0; start < m; ++start) {
                if (!unseen[start]) continue;
                unseen[start] = 0;
                group.assign(1, static_cast<std::int32_t>(start));
                stack.assign(1, static_cast<std::int32_t>(start));
                while (!stack.empty()) {
                    const std::int32_t cur = stack.back();
                    stack.pop_back();
                    for (std::int32_t i = neighbor_start[static_cast<std::size_t>(cur)];
                         i < neighbor_start[static_cast<std::size_t>(cur) + 1]; ++i) {
                        const std::int32_t next = neighbors[static_cast<std::size_t>(i)];
                        if (!unseen[static_cast<std::size_t>(next)]) continue;
                        // Marked when pushed, not when popped, so a face reachable by two ways
                        // enters the group once and its area is not added twice.
                        unseen[static_cast<std::size_t>(next)] = 0;
                        group.push_back(next);
                        stack.push_back(next);
                    }
                }
                Point3 s{0.0, 0.0, 0.0};
                for (std::int32_t l : group) {
                    const Point3& r = raw[static_cast<std::size_t>(local_faces[static_cast<std::size_t>(l)])];
                    s[0] += r[0];
                    s[1] += r[1];
                    s[2] += r[2];
                }
                const double len = length(s);
                // When the raw normals cancel, as for two equal faces back to back, the group
                // takes the unit normal of its first face.
                const Point3 normal = len > DEGENERATE
                                          ? Point3{s[0] / len, s[1] / len, s[2] / len}
                                          : unit[static_cast<std::size_t>(local_faces[start])];
                for (std::int32_t l : group) {
                    const std::size_t f = static_cast<std::size_t>(local_faces[static_cast<std::size_t>(l)]);
                    // Nine floats per face and three per corner: corner 2 of face 4 starts at 36 +
                    // 6 = 42.
                    const std::size_t offset = 9 * f + 3 * static_cast<std::size_t>(local_corner[static_cast<std::size_t>(l)]);
                    result[offset] = static_cast<float>(normal[0]);
                    result[offset + 1] = static_cast<float>(normal[1]);
                    result[offset + 2] = static_cast<float>(normal[2]);
                }
            }
        }
        }
    };
    parallel::for_each_index(tasks, process);
    return result;
}

}  // namespace murvane::mesh_preview_cache
