#pragma once
// Pieces of the bridge's mesh analysis report that tests read on their own.
#include <cstddef>
#include <string>
#include <vector>

#include "core/layer_topology.h"
#include "core/mesh_diagnostics.h"

namespace murvane::slicer_adapter::detail {

// The lines of one model: the passport, the height summary, the overhang map and the events
// (at most 30 of each, then a count of the events left out). `layer_height` is the caller's
// value, shown for map layers without a recommended height.
std::vector<std::string> mesh_analysis_model_lines(const std::string& file_name, std::size_t vertex_count,
                                                   std::size_t face_count,
                                                   const mesh_diagnostics::MeshDiagnosticReport& passport,
                                                   const layer_topology::LayerTopologyReport& layers,
                                                   double layer_height);

}  // namespace murvane::slicer_adapter::detail
