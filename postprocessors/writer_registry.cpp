/*
 * Turns a job's machine word into the list of writers to run, the names of their files and the
 * objects that write the G-code. A word is expanded by selected_machines; each key it gives can
 * then go to writer_key for naming and to make_writer for building. A new writer needs a table row
 * and a branch in make_writer, which otherwise builds ZU1, and the mesh order of "all" is a list
 * of its own.
 */
#include "postprocessors/writer_registry.h"

namespace murvane::writer_registry {

const std::vector<WriterEntry>& writers() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<WriterEntry> table = {
        {"mach3", true},
        {"zu1", true},
        {"octopus", true},
        {"reda_r1e", false},
    };
    return table;
}

std::vector<std::string> machine_words() {
    std::vector<std::string> words;
    for (const WriterEntry& entry : writers()) words.emplace_back(entry.key);
    words.emplace_back(ALL_MACHINES);
    return words;
}

bool is_writer_key(std::string_view word) {
    for (const WriterEntry& entry : writers()) {
        if (entry.key == word) return true;
    }
    return false;
}

std::vector<std::string> selected_machines(std::string_view word, Route route) {
    if (word == ALL_MACHINES) {
        // The mesh export has always written ZU1 first, its own default dialect.
        if (route == Route::Mesh) return {"zu1", "mach3", "octopus"};
        std::vector<std::string> keys;
        for (const WriterEntry& entry : writers()) {
            if (entry.in_all) keys.emplace_back(entry.key);
        }
        return keys;
    }
    if (is_writer_key(word) || route == Route::Mesh) return {std::string(word)};
    return {};
}

// A known word comes back as the caller's own view, so the text behind it must outlive the result.
std::string_view writer_key(std::string_view word) { return is_writer_key(word) ? word : "zu1"; }

std::string gcode_file_name(std::string_view stem, std::string_view key) {
    std::string name(stem);
    name.append("_").append(key).append(".gcode");
    return name;
}

std::unique_ptr<MachinePostprocessor> make_writer(std::string_view key, const WriterSettings& settings) {
    // The settings function of the chosen writer must be set: calling an empty std::function
    // throws.
    if (key == "mach3") return std::make_unique<Mach3Postprocessor>(settings.mach3());
    if (key == "octopus") return std::make_unique<OctopusPostprocessor>(settings.octopus());
    if (key == "reda_r1e") return std::make_unique<REDAR1ePostprocessor>(settings.reda_r1e());
    return std::make_unique<ZU1Postprocessor>(settings.zu1());
}

}  // namespace murvane::writer_registry
