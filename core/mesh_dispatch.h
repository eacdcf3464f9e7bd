#pragma once
// The single entry through which the mesh export obtains a toolpath: it sizes the job from the
// mesh files and hands it, unchanged, to the in-memory builder or the disk-backed one.
#include <utility>
#include <vector>

#include "core/cancel.h"
#include "core/json_io.h"
#include "core/mesh_build_shared.h"
#include "core/mesh_spec.h"
#include "core/toolpath.h"

namespace murvane::mesh_slicer {

// The toolpath of the whole job and its statistics map (only JSON-writable values).
// Errors of the chosen builder, its cancel included, reach the caller unchanged.
std::pair<Toolpath, json_io::Json> build_toolpath_from_mesh_specs(
    const std::vector<mesh_spec::MeshSpec>& specs, const MeshBuildSettings& settings,
    const cancel::ProgressCallback& progress_callback = {}, const cancel::CancelFlag* cancel_event = nullptr);

}  // namespace murvane::mesh_slicer
