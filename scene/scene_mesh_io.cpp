/*
 * Turns STL and OBJ files into indexed triangle meshes and derives what the drawing needs from
 * them: normals, bounds, strides and sample points. load_mesh_file picks a reader by suffix. An
 * STL read yields loose triangles, thinned by a stride, which weld_mesh_vertices joins into shared
 * vertices; an OBJ read keeps the file's own vertices and cuts polygons into fans. Both readers
 * finish with compute_vertex_normals and put their figures into the last_mesh_* fields behind
 * scene_, so a second load overwrites the figures of the first.
 */
#include "scene/scene_mesh_io.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/errors.h"
#include "core/input_file.h"
#include "core/mesh_preview_cache.h"
#include "core/mesh_preview_internal.h"
#include "core/pynum.h"

namespace murvane::scene {

namespace mpi = mesh_preview_cache::internal;

namespace {

// The bounds of one load, widened corner by corner; none before the first corner.
struct BoundsAccumulator {
    std::optional<Box3> box;
    void include(const Point3& p) {
        if (!box) {
            box = Box3{p[0], p[1], p[2], p[0], p[1], p[2]};
            return;
        }
        if (p[0] < box->xmin) box->xmin = p[0];
        else if (p[0] > box->xmax) box->xmax = p[0];
        if (p[1] < box->ymin) box->ymin = p[1];
        else if (p[1] > box->ymax) box->ymax = p[1];
        if (p[2] < box->zmin) box->zmin = p[2];
        else if (p[2] > box->zmax) box->zmax = p[2];
    }
};

// Which triangles of a file stay: all, or every stride-th one up to the limit.
struct KeepTest {
    std::int64_t stride = 1;
    std::optional<std::int64_t> limit;
    // kept is the number already taken; it caps the result when the stride rests on an estimate.
    // Ten triangles under a limit of 4 give stride 3, so indices 0, 3, 6 and 9 stay. A stride
    // above 1 implies that a limit is set.
    bool keep(std::int64_t index, std::size_t kept) const {
        return stride == 1 || (index % stride == 0 && static_cast<std::int64_t>(kept) < *limit);
    }
};

// Builds the value from single bytes, so neither the host's byte order nor the alignment of p
// matters. Each byte is widened to unsigned before its shift, because a top byte of 0x80 or more
// would overflow a plain int. The bytes 10 27 00 00 give 0x2710, or 10000.
std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

double le_float(const unsigned char* p) {
    const std::uint32_t bits = le32(p);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return static_cast<double>(value);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool is_vertex_line(const std::vector<std::string_view>& tokens) {
    if (tokens.size() != 4 || tokens[0].size() != 6) return false;
    return pynum::lower_ascii(tokens[0]) == "vertex";
}

// float(text), the words for infinity and not-a-number included.
bool parse_coordinate(std::string_view token, double& value) {
    if (mpi::parse_number(token, value)) return true;
    const std::optional<double> parsed = pynum::try_parse_float(token);
    if (!parsed) return false;
    value = *parsed;
    return true;
}

// round(q) into a cell number: ties to even; not finite or beyond 64 bits is an error.
std::int64_t cell_of(double q) {
    // The bound sits just under 2^63, about 9.22e18, so the rounded value still fits. With a
    // tolerance of 1e-6, a coordinate of 1e13 gives 1e19 and throws. Infinity and not-a-number go
    // past this test to cell_index.
    if (std::isfinite(q) && !(std::fabs(q) < 9.2e18))
        throw errors::OverflowError("weld cell index out of the 64-bit range");
    return mpi::cell_index(q);
}

}  // namespace

// ---------------------------------------------------------------- dispatch and readers

LoadedMesh SceneMeshIO::load_mesh_file(const std::string& path) {
    const std::string suffix = pynum::lower_ascii(suffix_of(file_name_of(path)));
    if (suffix == ".stl") return load_stl(path);
    if (suffix == ".obj") return load_obj(path);
    throw errors::RuntimeError("Unsupported 3D format: " + suffix);
}

// Rounds count / limit up by looking at the remainder, which avoids the overflow that adding limit
// - 1 first could cause. 250000 triangles under a limit of 100000 give 2 + 1 = 3. The divisor is
// never below 1, so a limit of zero cannot divide by zero.
std::int64_t keep_stride(std::int64_t count, std::optional<std::int64_t> limit) {
    if (!limit || count <= *limit) return 1;
    const std::int64_t l = std::max<std::int64_t>(1, *limit);
    return std::max<std::int64_t>(1, count / l + (count % l != 0 ? 1 : 0));
}

// Tells binary from text by whether the header's triangle count fits the file's size, not by the
// leading word. A binary table sets last_mesh_source_faces above zero; while that is still zero,
// the text pass runs. Both ways fill kept and acc, and the welding after them is shared.
LoadedMesh SceneMeshIO::load_stl(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) errors::raise_os_error(errno, path);
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // Cleared before reading, so a read that fails later leaves no figures of an earlier mesh
    // behind.
    scene_.last_mesh_source_faces = 0;
    scene_.last_mesh_preview_faces = 0;
    scene_.last_mesh_bounds.reset();
    scene_.last_mesh_vertex_normals.reset();
    const std::optional<std::int64_t> limit = scene_.max_mesh_preview_faces;

    std::vector<SoupTriangle> kept;
    BoundsAccumulator acc;
    input_file::require_regular_file(path);
    {
        File file(std::fopen(path.c_str(), "rb"));
        if (!file) errors::raise_os_error(errno, path);
        unsigned char header[84];
        const std::size_t got = std::fread(header, 1, sizeof header, file.get());
        // A file too short for the 84-byte header gets zero and goes to the text pass. A text file
        // seldom passes the size test below: four spaces in the count's place read as 538976288
        // triangles, which would need about 27 GB.
        const std::uint64_t count = got == 84 ? le32(header + 80) : 0;
        // 64-bit sizes: a count near 2^32 must not wrap the table length.
        if (count > 0 && 84 + 50 * count <= size) {
            const KeepTest test{keep_stride(static_cast<std::int64_t>(count), limit), limit};
            kept.reserve(static_cast<std::size_t>(
                std::min<std::uint64_t>(count, limit ? static_cast<std::uint64_t>(*limit) : count)));
            constexpr std::size_t BLOCK = 4096;
            std::vector<unsigned char> block(50 * BLOCK);
            std::uint64_t index = 0;
            while (index < count) {
                const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(BLOCK, count - index));
                const std::size_t read = std::fread(block.data(), 1, 50 * want, file.get());
                // The size was checked above, yet the file can shrink between stat and this read,
                // or the read itself can fail.
                if (read < 50 * want) throw errors::RuntimeError(STL_TRUNCATED_MESSAGE);
                for (std::size_t r = 0; r < want; ++r, ++index) {
                    // A record is 50 bytes: a 12-byte normal, three corners of 12 bytes and 2
                    // bytes of attributes. The stored normal is skipped, since normals are worked
                    // out anew from the welded mesh.
                    const unsigned char* rec = block.data() + 50 * r + 12;
                    SoupTriangle tri;
                    for (std::size_t k = 0; k < 3; ++k) {
                        tri[k] = {le_float(rec + 12 * k), le_float(rec + 12 * k + 4), le_float(rec + 12 * k + 8)};
                        // Dropped triangles widen the bounds too, so the model's size does not
                        // depend on the face limit.
                        acc.include(tri[k]);
                    }
                    if (test.keep(static_cast<std::int64_t>(index), kept.size())) kept.push_back(tri);
                }
            }
            scene_.last_mesh_source_faces = static_cast<std::int64_t>(count);
        }
    }

    // Text takes two passes, because the stride has to be known before the first triangle is kept
    // or dropped; the first pass just counts vertex lines.
    if (scene_.last_mesh_source_faces == 0) {
        std::vector<std::string_view> tokens;
        std::string_view line;
        bool had_end = false;
        std::int64_t vertex_lines = 0;
        {
            mpi::LineReader reader{std::filesystem::path(path)};
            while (reader.next(line, had_end))
                if (is_vertex_line(mpi::split_tokens(line, tokens))) ++vertex_lines;
        }
        // The count includes vertex lines whose numbers may prove unreadable, so the stride can
        // come out larger than needed, not smaller.
        const KeepTest test{keep_stride(vertex_lines / 3, limit), limit};
        mpi::LineReader reader{std::filesystem::path(path)};
        SoupTriangle group;
        std::size_t corners = 0;
        std::int64_t triangle_index = 0;
        while (reader.next(line, had_end)) {
            if (!is_vertex_line(mpi::split_tokens(line, tokens))) continue;
            Point3 p;
            if (!parse_coordinate(tokens[1], p[0]) || !parse_coordinate(tokens[2], p[1]) ||
                !parse_coordinate(tokens[3], p[2]))
                continue;
            acc.include(p);
            group[corners++] = p;
            if (corners < 3) continue;
            if (test.keep(triangle_index, kept.size())) kept.push_back(group);
            corners = 0;
            ++triangle_index;
        }
        scene_.last_mesh_source_faces = triangle_index;
    }

    if (kept.empty() || !acc.box) throw errors::RuntimeError(STL_NO_TRIANGLES_MESSAGE);
    LoadedMesh mesh = weld_mesh_vertices(kept);
    kept = {};
    scene_.last_mesh_preview_faces = static_cast<std::int64_t>(mesh.faces.size());
    // The box of the raw corners, not of the welded vertices, whose averaged positions can lie
    // slightly inside it.
    scene_.last_mesh_bounds = acc.box;
    try {
        scene_.last_mesh_vertex_normals = compute_vertex_normals(mesh.vertices, mesh.faces);
    } catch (...) {
        // A failure here does not fail the load; an empty list, as opposed to none, stands in for
        // the normals.
        scene_.last_mesh_vertex_normals = std::vector<Point3>{};
    }
    return mesh;
}

// Reads the whole file first and cuts polygons into triangles afterwards, because the stride
// depends on the total. The last_mesh_* fields are written near the end, so a file without usable
// faces leaves them untouched.
LoadedMesh SceneMeshIO::load_obj(const std::string& path) {
    LoadedMesh mesh;
    std::vector<std::int64_t> polygon_indices;  // all polygons, one after another
    std::vector<std::size_t> polygon_ends;
    std::int64_t source_triangles = 0;
    {
        mpi::LineReader reader{std::filesystem::path(path)};
        std::vector<std::string_view> tokens;
        std::string_view line;
        bool had_end = false;
        while (reader.next(line, had_end)) {
            mpi::split_tokens(line, tokens);
            if (tokens.size() < 4) continue;
            if (tokens[0] == "v") {
                Point3 p;
                if (parse_coordinate(tokens[1], p[0]) && parse_coordinate(tokens[2], p[1]) &&
                    parse_coordinate(tokens[3], p[2]))
                    mesh.vertices.push_back(p);
            } else if (tokens[0] == "f") {
                const std::size_t start = polygon_indices.size();
                // Negative references count back from the vertices read up to this line, so the
                // figure must be taken now. With 8 vertices read, -1 means index 7.
                const auto read_so_far = static_cast<std::int64_t>(mesh.vertices.size());
                for (std::size_t i = 1; i < tokens.size(); ++i) {
                    // Cuts off texture and normal references: "7/2/3" leaves "7", and without a
                    // slash the whole token stays.
                    const std::string_view ref = tokens[i].substr(0, tokens[i].find('/'));
                    if (ref.empty()) continue;
                    const std::optional<std::int64_t> n = pynum::try_parse_int(ref);
                    if (!n) continue;
                    // File indices start at 1. Nothing is checked against the vertex list here; a
                    // written 0 becomes -1, which face_in_range later rejects.
                    polygon_indices.push_back(*n >= 0 ? *n - 1 : read_so_far + *n);
                }
                const std::size_t k = polygon_indices.size() - start;
                if (k < 3) {
                    // Takes back the indices just added, or they would run into the next polygon,
                    // which starts at the last recorded end.
                    polygon_indices.resize(start);
                    continue;
                }
                polygon_ends.push_back(polygon_indices.size());
                source_triangles += static_cast<std::int64_t>(k) - 2;
            }
        }
    }
    if (mesh.vertices.empty() || polygon_ends.empty()) throw errors::RuntimeError(OBJ_NO_FACES_MESSAGE);

    const std::int64_t stride = keep_stride(source_triangles, scene_.max_mesh_preview_faces);
    mesh.faces.reserve(static_cast<std::size_t>(source_triangles / stride + 1));
    std::int64_t tri_index = 0;
    std::size_t start = 0;
    for (std::size_t end : polygon_ends) {
        // Fans around the polygon's first corner: a quad gives corners 0 1 2 and 0 2 3. tri_index
        // advances for dropped triangles as well, which keeps the spacing even across polygons.
        for (std::size_t i = start + 1; i + 1 < end; ++i, ++tri_index)
            if (stride == 1 || tri_index % stride == 0)
                mesh.faces.push_back({polygon_indices[start], polygon_indices[i], polygon_indices[i + 1]});
        start = end;
    }

    scene_.last_mesh_source_faces = source_triangles;
    scene_.last_mesh_preview_faces = static_cast<std::int64_t>(mesh.faces.size());
    scene_.last_mesh_bounds = mesh_bounds(mesh.vertices);
    try {
        scene_.last_mesh_vertex_normals = compute_vertex_normals(mesh.vertices, mesh.faces);
    } catch (...) {
        scene_.last_mesh_vertex_normals = std::vector<Point3>{};
    }
    return mesh;
}

// The budget is never taken below 20000 points, and the division rounds up: 50000 points under
// that budget give 2 + 1 = 3. A negative total counts as zero and gives 1.
std::int64_t SceneMeshIO::display_stride(std::int64_t total_points) const {
    const std::int64_t limit = std::max<std::int64_t>(20000, scene_.max_dxf_preview_points);
    const std::int64_t total = std::max<std::int64_t>(0, total_points);
    return std::max<std::int64_t>(1, total / limit + (total % limit != 0 ? 1 : 0));
}

// ---------------------------------------------------------------- welding and normals

LoadedMesh weld_mesh_vertices(const std::vector<SoupTriangle>& triangles, std::optional<double> tolerance) {
    // Corners merge when their coordinates, divided by the tolerance and rounded, give the same
    // cell on all three axes. This is a grid, not a distance test: 0.4 and 0.6 of a tolerance
    // round to cells 0 and 1 and stay apart.
    LoadedMesh mesh;
    if (triangles.empty()) return mesh;
    BoundsAccumulator acc;
    for (const SoupTriangle& tri : triangles)
        for (const Point3& p : tri) acc.include(p);
    const Box3& b = *acc.box;
    const double dx = b.xmax - b.xmin, dy = b.ymax - b.ymin, dz = b.zmax - b.zmin;
    const double diag = std::sqrt(dx * dx + dy * dy + dz * dz);
    // A derived tolerance grows with the model but has a floor: a diagonal of 500 gives 5e-5, a
    // diagonal of 1 gives 1e-6.
    const double tol = tolerance && *tolerance != 0.0 ? *tolerance : pynum::py_max(1e-6, diag * 1e-7);

    mpi::FlatMap<mpi::CellKey> buckets(triangles.size());
    std::vector<Point3> sums;
    std::vector<std::int64_t> counts;
    mesh.faces.reserve(triangles.size());
    for (const SoupTriangle& tri : triangles) {
        std::array<std::int64_t, 3> ids{};
        for (std::size_t k = 0; k < 3; ++k) {
            const Point3& p = tri[k];
            const mpi::CellKey key{cell_of(p[0] / tol), cell_of(p[1] / tol), cell_of(p[2] / tol)};
            // The id this corner gets if its cell is new; find_or_insert then answers with a
            // negative number, otherwise with the id stored earlier.
            const auto next = static_cast<std::int32_t>(sums.size());
            const std::int32_t found = buckets.find_or_insert(key, next);
            if (found < 0) {
                sums.push_back(p);
                counts.push_back(1);
                ids[k] = next;
            } else {
                Point3& s = sums[static_cast<std::size_t>(found)];
                s[0] += p[0];
                s[1] += p[1];
                s[2] += p[2];
                ++counts[static_cast<std::size_t>(found)];
                ids[k] = found;
            }
        }
        // Tested after the corners were added, so a collapsed triangle still has a say in its
        // vertices' means and can leave a vertex that no face uses.
        if (ids[0] != ids[1] && ids[1] != ids[2] && ids[0] != ids[2]) mesh.faces.push_back({ids[0], ids[1], ids[2]});
    }
    mesh.vertices.resize(sums.size());
    for (std::size_t i = 0; i < sums.size(); ++i) {
        const auto c = static_cast<double>(counts[i]);
        // A single corner keeps its coordinates exactly.
        mesh.vertices[i] = counts[i] == 1 ? sums[i] : Point3{sums[i][0] / c, sums[i][1] / c, sums[i][2] / c};
    }
    return mesh;
}

// Adds up each face's cross product unscaled. Its length is twice the triangle's area, so large
// faces outweigh slivers without a separate weight.
std::vector<Point3> compute_vertex_normals(const std::vector<Point3>& vertices, const std::vector<MeshFace>& faces) {
    std::vector<Point3> sums(vertices.size(), Point3{0.0, 0.0, 0.0});
    for (const MeshFace& f : faces) {
        if (!face_in_range(f, vertices.size())) continue;
        const Point3& a = vertices[static_cast<std::size_t>(f[0])];
        const Point3& b = vertices[static_cast<std::size_t>(f[1])];
        const Point3& c = vertices[static_cast<std::size_t>(f[2])];
        const double ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
        const double vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
        const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
        // Written as a negated test so that not-a-number is skipped as well; one such face would
        // otherwise spoil its three vertices.
        if (!(nx * nx + ny * ny + nz * nz > 1e-24)) continue;
        for (std::int64_t index : f) {
            Point3& s = sums[static_cast<std::size_t>(index)];
            s[0] += nx;
            s[1] += ny;
            s[2] += nz;
        }
    }
    for (Point3& s : sums) {
        const double len = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
        s = len > 1e-12 ? Point3{s[0] / len, s[1] / len, s[2] / len} : Point3{0.0, 0.0, 1.0};
    }
    return sums;
}

std::vector<float> display_corner_normals(const std::vector<Point3>& vertices, const std::vector<MeshFace>& faces,
                                          const std::vector<MeshEdge>& feature_edges) {
    const auto bad = [&](const MeshFace& f) { return !face_in_range(f, vertices.size()); };
    if (vertices.empty() || std::none_of(faces.begin(), faces.end(), bad))
        return mesh_preview_cache::build_corner_normals(vertices, faces, feature_edges);
    std::vector<MeshFace> usable;
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        if (bad(faces[i])) continue;
        usable.push_back(faces[i]);
        positions.push_back(i);
    }
    const std::vector<float> compact = mesh_preview_cache::build_corner_normals(vertices, usable, feature_edges);
    std::vector<float> out(9 * faces.size(), 0.0f);
    // With face 1 of four unusable, positions is 0, 2, 3: the second compact block, floats 9 to
    // 17, lands at 18 to 26, and face 1 keeps its zeros.
    for (std::size_t j = 0; j < positions.size(); ++j)
        std::copy_n(compact.begin() + static_cast<std::ptrdiff_t>(9 * j), 9,
                    out.begin() + static_cast<std::ptrdiff_t>(9 * positions[j]));
    return out;
}

// ---------------------------------------------------------------- bounds and samples

std::optional<Box3> mesh_bounds(const std::vector<Point3>& vertices) {
    BoundsAccumulator acc;
    for (const Point3& v : vertices) acc.include(v);
    return acc.box;
}

std::optional<XYBounds> mesh_xy_bounds(const std::optional<Box3>& bounds) {
    if (!bounds) return std::nullopt;
    return bounds->xy();
}

std::optional<XYBounds> bounds(const std::vector<const std::vector<Contour>*>& path_lists) {
    std::optional<XYBounds> box;
    for (const std::vector<Contour>* paths : path_lists) {
        for (const Contour& path : *paths) {
            for (const Point2& p : path) {
                if (!box) {
                    box = XYBounds{p.x, p.y, p.x, p.y};
                    continue;
                }
                box->xmin = pynum::py_min(box->xmin, p.x);
                box->ymin = pynum::py_min(box->ymin, p.y);
                box->xmax = pynum::py_max(box->xmax, p.x);
                box->ymax = pynum::py_max(box->ymax, p.y);
            }
        }
    }
    return box;
}

// A chosen face gives seven points, so the face stride is seven times the face count over the
// target, rounded up. 100000 faces for 140000 points give stride 5: 20000 faces and exactly 140000
// points. Unusable faces are not replaced, so the result can fall short.
std::vector<Point3> build_surface_points(const std::vector<Point3>& vertices, const std::vector<MeshFace>& faces,
                                         std::int64_t target_points) {
    std::vector<Point3> points;
    if (vertices.empty() || faces.empty()) return points;
    const auto face_count = static_cast<std::int64_t>(faces.size());
    const std::int64_t target = std::max<std::int64_t>(1, target_points);
    const std::int64_t face_stride = std::max<std::int64_t>(1, (face_count * 7 + target - 1) / target);
    points.reserve(static_cast<std::size_t>(std::min<std::int64_t>(target, (face_count / face_stride + 1) * 7)));
    for (std::int64_t i = 0; i < face_count; i += face_stride) {
        const MeshFace& f = faces[static_cast<std::size_t>(i)];
        if (!face_in_range(f, vertices.size())) continue;
        const Point3& a = vertices[static_cast<std::size_t>(f[0])];
        const Point3& b = vertices[static_cast<std::size_t>(f[1])];
        const Point3& c = vertices[static_cast<std::size_t>(f[2])];
        points.push_back(a);
        points.push_back(b);
        points.push_back(c);
        points.push_back({(a[0] + b[0]) * 0.5, (a[1] + b[1]) * 0.5, (a[2] + b[2]) * 0.5});
        points.push_back({(b[0] + c[0]) * 0.5, (b[1] + c[1]) * 0.5, (b[2] + c[2]) * 0.5});
        points.push_back({(c[0] + a[0]) * 0.5, (c[1] + a[1]) * 0.5, (c[2] + a[2]) * 0.5});
        points.push_back({(a[0] + b[0] + c[0]) / 3.0, (a[1] + b[1] + c[1]) / 3.0, (a[2] + b[2] + c[2]) / 3.0});
        if (static_cast<std::int64_t>(points.size()) >= target) break;
    }
    // The last face can overshoot: three faces and a target of 11 give stride 2, hence two faces
    // and 14 points, cut back to 11.
    if (static_cast<std::int64_t>(points.size()) > target) points.resize(static_cast<std::size_t>(target));
    return points;
}

}  // namespace murvane::scene
