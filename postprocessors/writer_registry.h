#pragma once
// The one table of G-code writers: which machine words exist, which writers "all" stands for and
// in what order each route writes them, how a G-code file is named, and which writer a word
// builds. The mesh export, the drawing pipeline and the desktop's machine list read it.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "postprocessors/mach3.h"
#include "postprocessors/machine_postprocessor.h"
#include "postprocessors/octopus.h"
#include "postprocessors/reda_r1e.h"
#include "postprocessors/zu1.h"

namespace murvane::writer_registry {

using machine_postprocessor::MachinePostprocessor;

// The word that stands for the default dialects (every writer but the REDA-R1e one).
inline constexpr std::string_view ALL_MACHINES = "all";

struct WriterEntry {
    std::string_view key;  // machine word and file-name key
    bool in_all;           // written for "all"
};

// Every writer, in the drawing pipeline's order: mach3, zu1, octopus, reda_r1e.
const std::vector<WriterEntry>& writers();
// The machine words a job accepts: every writer's key, then "all".
std::vector<std::string> machine_words();
bool is_writer_key(std::string_view word);

// The machine words a job's machine word selects, in the order the route writes them. "all"
// gives zu1, mach3, octopus for a mesh job and mach3, zu1, octopus for a drawing. A mesh job keeps
// any other word as it is and writes ZU1 G-code for it when it names no writer (words are
// compared exactly, case included); a drawing accepts only machine_words().
enum class Route { Mesh, Drawing };
std::vector<std::string> selected_machines(std::string_view word, Route route);
// The writer (and file-name key) of a selected word: the word itself, or "zu1" when it names no
// writer.
std::string_view writer_key(std::string_view word);

// stem + "_" + key + ".gcode"
std::string gcode_file_name(std::string_view stem, std::string_view key);

// The settings of each writer, asked for only when that writer is built.
struct WriterSettings {
    std::function<Mach3Settings()> mach3;
    std::function<ZU1Settings()> zu1;
    std::function<OctopusSettings()> octopus;
    std::function<REDAR1eSettings()> reda_r1e;
};
// The writer of a word (ZU1 for a word that names no writer).
std::unique_ptr<MachinePostprocessor> make_writer(std::string_view key, const WriterSettings& settings);

}  // namespace murvane::writer_registry
