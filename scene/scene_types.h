#pragma once
// The plain records the scene's parts share below the scene state: point and face types, the
// three box orders, and the scene's file-name helpers. The mesh reader builds on these alone, so
// it needs nothing of the state it fills.
#include <array>
#include <string>

#include "core/geometry_types.h"
#include "core/mesh_preview_cache.h"

namespace murvane::scene {

using Point3 = mesh_preview_cache::Point3;
using MeshFace = mesh_preview_cache::Face;
using MeshEdge = mesh_preview_cache::Edge;

// The three box orders the scene hands out; callers read them by name, never by position.
// The bed rectangle: both X limits first.
struct BedExtents {
    double xmin = 0.0;
    double xmax = 0.0;
    double ymin = 0.0;
    double ymax = 0.0;
    friend bool operator==(const BedExtents&, const BedExtents&) = default;
};

// Planar bounds: both minima first.
struct XYBounds {
    double xmin = 0.0;
    double ymin = 0.0;
    double xmax = 0.0;
    double ymax = 0.0;
    friend bool operator==(const XYBounds&, const XYBounds&) = default;
};

// Spatial bounds: the three minima, then the three maxima.
struct Box3 {
    double xmin = 0.0;
    double ymin = 0.0;
    double zmin = 0.0;
    double xmax = 0.0;
    double ymax = 0.0;
    double zmax = 0.0;
    friend bool operator==(const Box3&, const Box3&) = default;
    static Box3 from_array(const std::array<double, 6>& values) {
        return {values[0], values[1], values[2], values[3], values[4], values[5]};
    }
    XYBounds xy() const { return {xmin, ymin, xmax, ymax}; }
};

// "dir/name.ext" -> "name.ext"; the scene's file names for messages.
std::string file_name_of(const std::string& path);
// The name's suffix from its last dot, dot included; empty without a dot.
std::string suffix_of(const std::string& path);

}  // namespace murvane::scene
