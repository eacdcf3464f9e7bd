#pragma once
// The model passport of a mesh file: counts and size, exact combinatorial topology, degenerate
// faces, zero volume, tiny components and a sampled self-intersection count, summed up in one
// status word. Binary STL files too large for exact analysis get a streamed passport.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/geometry_types.h"

namespace murvane::mesh_diagnostics {

inline constexpr long long DEFAULT_EXACT_TOPOLOGY_LIMIT = 300000;
inline constexpr long long DEFAULT_INTERSECTION_FACES = 12000;

inline constexpr const char* WARNING_TOPOLOGY_DEFERRED =
    "Точная топология отложена: модель слишком крупная для безопасного анализа в памяти.";
inline constexpr const char* WARNING_OPEN = "Модель не является полностью замкнутой.";
inline constexpr const char* WARNING_NON_MANIFOLD = "Обнаружены неманифолдные рёбра.";
inline constexpr const char* WARNING_INCONSISTENT = "Есть грани с непоследовательным направлением нормалей.";
inline constexpr const char* WARNING_INSIDE_OUT = "Модель вывернута наизнанку: нормали замкнутой оболочки направлены внутрь.";
inline constexpr const char* WARNING_DEGENERATE = "Есть вырожденные треугольники нулевой площади.";
inline constexpr const char* WARNING_ZERO_VOLUME = "Объём модели близок к нулю или нормали взаимно компенсируются.";
inline constexpr const char* WARNING_TINY = "Обнаружены слишком мелкие отдельные компоненты.";
inline constexpr const char* SHORT_TABLE_ERROR = "Binary STL ended before the triangle table was complete";

// The model passport. Builders fill it field by field; absent optionals were not determined.
struct MeshDiagnosticReport {
    std::string path;
    long long polygon_count = 0;
    long long vertex_count = 0;
    double size_x = 0.0;
    double size_y = 0.0;
    double size_z = 0.0;
    std::optional<long long> component_count;
    std::optional<long long> closed_shell_count;
    std::optional<long long> boundary_loop_count;
    std::optional<long long> euler_characteristic;
    std::optional<long long> estimated_genus;
    std::optional<long long> open_edges;
    std::optional<long long> non_manifold_edges;
    std::optional<long long> inconsistent_edges;
    // Outermost closed, consistently oriented shells whose faces point inwards; set with the
    // topology.
    std::optional<long long> inside_out_shells;
    long long degenerate_faces = 0;
    bool zero_volume = false;
    std::optional<long long> tiny_components;
    std::optional<long long> potential_self_intersections;
    bool topology_exact = true;
    bool intersection_sampled = false;
    std::vector<std::string> position_warnings;
    std::vector<std::string> warnings;
    std::vector<std::string> errors;

    // A defect that mesh repair addresses (any defect count above 0, or zero volume).
    bool needs_repair() const;
    // "critical", "repair_required", "partial" or "printable", computed on every call.
    std::string topology_status() const;
};

// The exact topology of a face list; vertex indices are labels, never coordinates.
struct MeshTopologyMetrics {
    long long component_count = 0;
    long long closed_shell_count = 0;
    long long boundary_loop_count = 0;
    long long open_edges = 0;
    long long non_manifold_edges = 0;
    long long inconsistent_edges = 0;
    long long euler_characteristic = 0;
    std::optional<long long> estimated_genus;
    // Components in ascending order of their smallest face index, each starting with it.
    std::vector<std::vector<int>> face_components;

    bool operator==(const MeshTopologyMetrics&) const = default;
    // The first eight fields; the component lists are left out.
    std::string to_string() const;
};

MeshTopologyMetrics calculate_mesh_topology(std::span<const Face> faces);

// Never raises for a file that cannot be loaded: the loader's message becomes the one error.
// Failures after loading reach the caller.
MeshDiagnosticReport analyze_mesh_file(const std::filesystem::path& path,
                                       long long exact_topology_limit = DEFAULT_EXACT_TOPOLOGY_LIMIT);

namespace detail {

// Edge uses of a face list grouped by undirected edge key (lower index, higher index).
// Uses of one key are contiguous in `uses`, in face order and within a face in the order
// (a, b), (b, c), (c, a); `first_met` lists the keys in the order in which they were first used.
struct EdgeTable {
    struct Use {
        std::uint64_t key;
        std::int32_t face;
        std::int8_t direction;  // +1 when the face runs the edge from its lower to its higher index
        std::uint8_t corner;    // 0..2: which edge of the face
        std::int32_t from;      // the directed edge as the face runs it
        std::int32_t to;
    };
    std::vector<Use> uses;
    std::vector<std::uint32_t> group_start;  // one entry per key plus the end
    std::vector<std::uint32_t> first_met;    // key (group) indices in order of first use

    std::size_t key_count() const { return group_start.empty() ? 0 : group_start.size() - 1; }
    std::span<const Use> group(std::size_t g) const {
        return {uses.data() + group_start[g], group_start[g + 1] - group_start[g]};
    }
};
EdgeTable build_edge_table(std::span<const Face> faces);

double triangle_area2(const Vec3& a, const Vec3& b, const Vec3& c);
double signed_volume(std::span<const Vec3> vertices, std::span<const Face> faces);

// Outermost closed, consistently oriented shells whose enclosed volume is negative (faces
// pointing inwards), each listed first with the components it encloses after it: turning all
// of them over turns the shell outwards and keeps its cavities facing into it. A shell inside
// another is never judged on its own, since a cavity rightly faces inwards. `components` are
// those of calculate_mesh_topology(faces).
std::vector<std::vector<std::size_t>> inside_out_shells(std::span<const Vec3> vertices, std::span<const Face> faces,
                                                        const std::vector<std::vector<int>>& components);

// Pairs of crossing faces among at most `max_faces` sampled ones, counted up to 500; the flag
// says whether the faces were sampled.
std::pair<long long, bool> potential_intersections(std::span<const Vec3> vertices, std::span<const Face> faces,
                                                   long long max_faces = DEFAULT_INTERSECTION_FACES);
bool triangles_intersect(std::span<const Vec3> vertices, const Face& f1, const Face& f2);
bool segment_triangle(const Vec3& p0, const Vec3& p1, const Vec3& a, const Vec3& b, const Vec3& c,
                      double eps = 1e-09);

// One front-to-back pass over the triangle table of a binary STL file; memory stays bounded.
MeshDiagnosticReport large_binary_stl_report(const std::filesystem::path& path, std::uint64_t face_count);

}  // namespace detail

}  // namespace murvane::mesh_diagnostics
