#pragma once
// What the mesh export needs of the G-code dialects. The dialect writers live above the core
// (postprocessors/, beside the writer registry) and define these functions, so the core names no
// dialect and includes nothing of theirs.
#include <string>
#include <string_view>
#include <vector>

#include "core/toolpath.h"

namespace murvane::mesh_slicer {

struct MeshExportSettings;

namespace mesh_writers {

// The machine words a mesh job accepts.
std::vector<std::string> machine_words();
// The machine words a mesh job's word selects, in the order they are written.
std::vector<std::string> selected_machines(std::string_view word);
// The writer (and file-name key) of a selected word.
std::string writer_key(std::string_view word);
// The file name of one dialect's G-code.
std::string gcode_file_name(std::string_view stem, std::string_view key);
// The whole G-code of one dialect, its machine values taken from the export settings.
std::string write_gcode(std::string_view key, const MeshExportSettings& settings, const Toolpath& toolpath);

}  // namespace mesh_writers
}  // namespace murvane::mesh_slicer
