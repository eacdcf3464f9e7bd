// The mesh export's door to the dialect writers: the words and file names come from the writer
// registry, and each writer's settings from the export settings.
#include "core/mesh_writers.h"

#include "core/mesh_export.h"
#include "core/pynum.h"
#include "postprocessors/writer_registry.h"

namespace murvane::mesh_slicer::mesh_writers {

namespace {

// Each entry is a callable that builds its dialect's settings when it is called. The callables
// hold the export settings by reference, so they must be called while those settings are alive;
// write_gcode does this within one expression.
writer_registry::WriterSettings writer_settings(const MeshExportSettings& s) {
    // Truncated once here, so 1500.9 becomes 1500 in both dialects that take a default feed.
    const double feed = static_cast<double>(pynum::trunc_int(s.print_feedrate));
    return {
        .mach3 = [&s] {
            return Mach3Settings{.safe_z = s.safe_z_mm,
                                 .extrusion_axis = s.extrusion_axis,
                                 .volume_per_axis_mm3 = s.volume_per_axis_mm3,
                                 .end_z = s.end_z_mm,
                                 .workspace_z = s.workspace_z_mm,
                                 .minimum_layer_time_s = s.minimum_layer_time_s};
        },
        .zu1 = [&s, feed] {
            // The smallest print move is held between 0.05 and 2.0 mm: a segment length of 0.01
            // gives 0.05, 0.8 stays 0.8 and 5 gives 2.0.
            return ZU1Settings{.safe_z = s.safe_z_mm,
                               .default_s = s.default_s,
                               .default_feedrate = feed,
                               .end_z = s.end_z_mm,
                               .pump_start_delay_ms = s.pump_start_delay_ms,
                               .pump_stop_advance_mm = s.pump_stop_advance_mm,
                               .workspace_z = s.workspace_z_mm,
                               .minimum_layer_time_s = s.minimum_layer_time_s,
                               // the walls' own floor: no early stop leaves a move the G-code check lists
                               .minimum_print_move_mm =
                                   pynum::py_max(0.05, pynum::py_min(2.0, s.min_segment_length_mm))};
        },
        .octopus = [&s] {
            // No default feed is passed, because this writer takes the feed from each move.
            return OctopusSettings{.safe_z = s.safe_z_mm,
                                   .volume_per_e_mm3 = s.volume_per_e_mm3,
                                   .end_z = s.end_z_mm,
                                   .workspace_z = s.workspace_z_mm,
                                   .minimum_layer_time_s = s.minimum_layer_time_s};
        },
        .reda_r1e = [&s, feed] {
            // Path length, corner lead and path tolerance are not set, so the writer's defaults of
            // 50, 20 and 0.2 mm apply. A print path shorter than 50 mm is therefore dropped for
            // this machine.
            return REDAR1eSettings{.default_s = s.default_s,
                                   .default_feedrate = feed,
                                   .tool = 1,
                                   .minimum_corner_spindle_percent = s.minimum_corner_speed_percent,
                                   .pump_stop_advance_mm = s.pump_stop_advance_mm};
        },
    };
}
}  // namespace

std::vector<std::string> machine_words() { return writer_registry::machine_words(); }

std::vector<std::string> selected_machines(std::string_view word) {
    return writer_registry::selected_machines(word, writer_registry::Route::Mesh);
}

// Copied into a string that the caller owns.
std::string writer_key(std::string_view word) { return std::string(writer_registry::writer_key(word)); }

std::string gcode_file_name(std::string_view stem, std::string_view key) {
    return writer_registry::gcode_file_name(stem, key);
}

// The settings callables and the writer are temporaries that live until export_ has returned. The
// text comes back by value and depends on neither.
std::string write_gcode(std::string_view key, const MeshExportSettings& settings, const Toolpath& toolpath) {
    return writer_registry::make_writer(key, writer_settings(settings))->export_(toolpath);
}

}  // namespace murvane::mesh_slicer::mesh_writers
