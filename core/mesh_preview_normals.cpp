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

constexpr double DEGENERATE = 1e-15;

Point3 cross_normal(const Point3& a, const Point3& b, const Point3& c) {
    const double ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
    const double vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
    return {uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
}

double length(const Point3& n) { return std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]); }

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
    if (p > q) std::swap(p, q);
    return (static_cast<std::uint64_t>(p) << 32) | static_cast<std::uint64_t>(q);
}

}  // namespace

namespace detail {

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
        if (len > DEGENERATE) {
            s = {s[0] / len, s[1] / len, s[2] / len};
        } else {
            s = {0.0, 0.0, 1.0};
        }
    }
    return sums;
}

}  // namespace detail

std::vector<Edge> build_feature_edges(const std::vector<Point3>& vertices, const std::vector<Face>& faces,
                                      double crease_angle_deg, std::int64_t max_edges) {
    const double angle = pynum::py_max(1.0, pynum::py_min(89.0, crease_angle_deg));
    const double cosine_limit = std::cos(angle * std::numbers::pi / 180.0);
    const auto vertex_count = static_cast<std::int64_t>(vertices.size());
    const std::size_t guard = static_cast<std::size_t>(std::max<std::int64_t>(1200000, 8 * max_edges));

    struct EdgeEntry {
        std::uint64_t key;
        Point3 first;
        Point3 second;
        int count;
    };
    std::vector<EdgeEntry> entries;
    entries.reserve(faces.size() * 3 / 2 + 16);
    FlatMap<std::uint64_t> index(faces.size() * 3 / 2 + 16);
    for (std::size_t face_index = 0; face_index < faces.size(); ++face_index) {
        const Face& f = faces[face_index];
        const std::int64_t lo = std::min({f[0], f[1], f[2]});
        const std::int64_t hi = std::max({f[0], f[1], f[2]});
        if (lo < 0 || hi >= vertex_count) continue;
        const Point3 n = cross_normal(vertices[static_cast<std::size_t>(f[0])], vertices[static_cast<std::size_t>(f[1])],
                                      vertices[static_cast<std::size_t>(f[2])]);
        const double len = length(n);
        if (len <= DEGENERATE) continue;
        const Point3 unit{n[0] / len, n[1] / len, n[2] / len};
        const std::int64_t corners[4] = {f[0], f[1], f[2], f[0]};
        for (int e = 0; e < 3; ++e) {
            const std::uint64_t key = edge_key(corners[e], corners[e + 1]);
            const std::int32_t found = index.find_or_insert(key, static_cast<std::int32_t>(entries.size()));
            if (found < 0) {
                entries.push_back({key, unit, {}, 1});
                continue;
            }
            EdgeEntry& entry = entries[static_cast<std::size_t>(found)];
            if (entry.count == 1) entry.second = unit;
            if (entry.count < 3) ++entry.count;
        }
        // Bounds the edge map of very large meshes.
        if (face_index % 8192 == 0 && entries.size() > guard) break;
    }

    std::vector<Edge> selected;
    for (const EdgeEntry& entry : entries) {
        bool keep = entry.count != 2;
        if (!keep) {
            const double dot = entry.first[0] * entry.second[0] + entry.first[1] * entry.second[1] +
                               entry.first[2] * entry.second[2];
            keep = dot <= cosine_limit;
        }
        if (keep) {
            selected.push_back({static_cast<std::int64_t>(entry.key >> 32),
                                static_cast<std::int64_t>(entry.key & 0xffffffffULL)});
        }
    }
    const auto count = static_cast<std::int64_t>(selected.size());
    if (count <= max_edges || max_edges < 1) return selected;
    const std::int64_t stride = std::max<std::int64_t>(1, (count + max_edges - 1) / max_edges);
    std::vector<Edge> thinned;
    for (std::int64_t i = 0; i < count && static_cast<std::int64_t>(thinned.size()) < max_edges; i += stride) {
        thinned.push_back(selected[static_cast<std::size_t>(i)]);
    }
    return thinned;
}

std::vector<float> build_corner_normals(const std::vector<Point3>& vertices, const std::vector<Face>& faces,
                                        const std::vector<Edge>& feature_edges) {
    const std::size_t face_count = faces.size();
    std::vector<float> result(9 * face_count, 0.0f);
    if (vertices.empty() || faces.empty()) return result;
    check_indices(faces, vertices.size());
    const std::size_t vertex_count = vertices.size();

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
    struct EdgeFaces {
        std::uint64_t key;
        std::int32_t faces[3];
        int count;
    };
    std::vector<EdgeFaces> edges;
    edges.reserve(face_count * 3 / 2 + 16);
    FlatMap<std::uint64_t> edge_index(face_count * 3 / 2 + 16);
    for (std::size_t f = 0; f < face_count; ++f) {
        const Face& face = faces[f];
        const Point3 n = cross_normal(vertices[static_cast<std::size_t>(face[0])],
                                      vertices[static_cast<std::size_t>(face[1])],
                                      vertices[static_cast<std::size_t>(face[2])]);
        raw[f] = n;
        const double len = length(n);
        unit[f] = len > DEGENERATE ? Point3{n[0] / len, n[1] / len, n[2] / len} : Point3{0.0, 0.0, 1.0};
        for (std::int64_t v : face) ++location_start[static_cast<std::size_t>(v) + 1];
        const std::int64_t corners[4] = {face[0], face[1], face[2], face[0]};
        for (int e = 0; e < 3; ++e) {
            const std::uint64_t key = edge_key(corners[e], corners[e + 1]);
            const std::int32_t found = edge_index.find_or_insert(key, static_cast<std::int32_t>(edges.size()));
            if (found < 0) {
                edges.push_back({key, {static_cast<std::int32_t>(f), -1, -1}, 1});
                continue;
            }
            EdgeFaces& entry = edges[static_cast<std::size_t>(found)];
            if (entry.count < 3) entry.faces[entry.count++] = static_cast<std::int32_t>(f);
        }
    }
    for (std::size_t v = 0; v < vertex_count; ++v) location_start[v + 1] += location_start[v];
    // (face, corner) of every use of a vertex, face order then corner order.
    std::vector<std::uint32_t> locations(3 * face_count);
    {
        std::vector<std::uint32_t> fill(location_start.begin(), location_start.end() - 1);
        for (std::size_t f = 0; f < face_count; ++f) {
            for (int k = 0; k < 3; ++k) {
                const auto v = static_cast<std::size_t>(faces[f][static_cast<std::size_t>(k)]);
                locations[fill[v]++] = static_cast<std::uint32_t>(3 * f + static_cast<std::size_t>(k));
            }
        }
    }

    // Smooth links: face pairs across two-face edges that are not feature edges, listed at both
    // end vertices in the order the edges were first met.
    std::vector<std::uint32_t> link_start(vertex_count + 1, 0);
    auto smooth = [&](const EdgeFaces& e) { return e.count == 2 && feature.find(e.key) < 0; };
    for (const EdgeFaces& e : edges) {
        if (!smooth(e)) continue;
        ++link_start[(e.key >> 32) + 1];
        ++link_start[(e.key & 0xffffffffULL) + 1];
    }
    for (std::size_t v = 0; v < vertex_count; ++v) link_start[v + 1] += link_start[v];
    std::vector<std::array<std::int32_t, 2>> links(link_start[vertex_count]);
    {
        std::vector<std::uint32_t> fill(link_start.begin(), link_start.end() - 1);
        for (const EdgeFaces& e : edges) {
            if (!smooth(e)) continue;
            links[fill[e.key >> 32]++] = {e.faces[0], e.faces[1]};
            links[fill[e.key & 0xffffffffULL]++] = {e.faces[0], e.faces[1]};
        }
    }

    // Vertex pass. Every corner belongs to exactly one vertex, so vertex ranges write disjoint
    // parts of the result and run side by side.
    const std::size_t chunk = 4096;
    const std::size_t chunks = (vertex_count + chunk - 1) / chunk;
    const std::size_t tasks = parallel::worker_count(chunks);
    std::atomic<std::size_t> next_chunk{0};
    auto process = [&](std::size_t) {
        // Scratch of one thread, indexed by face: the face's local number at the current vertex.
        std::vector<std::int32_t> local_of(face_count, -1);
        std::vector<std::uint32_t> stamp(face_count, 0);
        std::vector<std::int32_t> local_faces, local_corner, neighbor_start, neighbor_fill, neighbors, group, stack;
        std::vector<char> unseen;
        std::uint32_t current = 0;
        for (std::size_t c = next_chunk++; c < chunks; c = next_chunk++) {
        const std::size_t begin = c * chunk, end = std::min(vertex_count, begin + chunk);
        for (std::size_t w = begin; w < end; ++w) {
            const std::uint32_t lb = location_start[w], le = location_start[w + 1];
            if (lb == le) continue;
            ++current;
            local_faces.clear();
            local_corner.clear();
            for (std::uint32_t i = lb; i < le; ++i) {
                const std::uint32_t f = locations[i] / 3;
                const std::int32_t k = static_cast<std::int32_t>(locations[i] % 3);
                if (stamp[f] != current) {
                    stamp[f] = current;
                    local_of[f] = static_cast<std::int32_t>(local_faces.size());
                    local_faces.push_back(static_cast<std::int32_t>(f));
                    local_corner.push_back(k);
                } else {
                    local_corner[static_cast<std::size_t>(local_of[f])] = k;  // the later corner wins
                }
            }
            const std::size_t m = local_faces.size();
            auto at_vertex = [&](std::int32_t f) { return stamp[static_cast<std::size_t>(f)] == current; };
            // Neighbour lists of the faces at w, in link order.
            neighbor_start.assign(m + 1, 0);
            for (std::uint32_t i = link_start[w]; i < link_start[w + 1]; ++i) {
                const auto [p, q] = links[i];
                if (!at_vertex(p) || !at_vertex(q)) continue;
                ++neighbor_start[static_cast<std::size_t>(local_of[static_cast<std::size_t>(p)]) + 1];
                ++neighbor_start[static_cast<std::size_t>(local_of[static_cast<std::size_t>(q)]) + 1];
            }
            for (std::size_t i = 0; i < m; ++i) neighbor_start[i + 1] += neighbor_start[i];
            neighbors.resize(static_cast<std::size_t>(neighbor_start[m]));
            neighbor_fill.assign(neighbor_start.begin(), neighbor_start.end() - 1);
            for (std::uint32_t i = link_start[w]; i < link_start[w + 1]; ++i) {
                const auto [p, q] = links[i];
                if (!at_vertex(p) || !at_vertex(q)) continue;
                const std::int32_t lp = local_of[static_cast<std::size_t>(p)], lq = local_of[static_cast<std::size_t>(q)];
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
                const Point3 normal = len > DEGENERATE
                                          ? Point3{s[0] / len, s[1] / len, s[2] / len}
                                          : unit[static_cast<std::size_t>(local_faces[start])];
                for (std::int32_t l : group) {
                    const std::size_t f = static_cast<std::size_t>(local_faces[static_cast<std::size_t>(l)]);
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
