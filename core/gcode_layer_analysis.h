#pragma once
// Per-layer analysis of a G-code file: lengths, times, contours, volumes, masses and warnings
// per printed layer, plus the pump and coasting overlays and the contour markers that the
// viewport draws. A read-only second pass, independent of the preview reader.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/gcode_lexer.h"
#include "core/json_io.h"

namespace murvane::gcode_layer_analysis {

// One overlay line of the preview; fixed once made. kind: "pump_on" or "early_stop".
class AnalysisVisualSegment {
public:
    AnalysisVisualSegment(double x1, double y1, double z1, double x2, double y2, double z2, std::string kind,
                          double layer_z, std::optional<std::int64_t> contour_id = std::nullopt)
        : x1_(x1), y1_(y1), z1_(z1), x2_(x2), y2_(y2), z2_(z2), kind_(std::move(kind)), layer_z_(layer_z),
          contour_id_(contour_id) {}
    double x1() const { return x1_; }
    double y1() const { return y1_; }
    double z1() const { return z1_; }
    double x2() const { return x2_; }
    double y2() const { return y2_; }
    double z2() const { return z2_; }
    const std::string& kind() const { return kind_; }
    double layer_z() const { return layer_z_; }
    std::optional<std::int64_t> contour_id() const { return contour_id_; }
    friend bool operator==(const AnalysisVisualSegment&, const AnalysisVisualSegment&) = default;

private:
    double x1_, y1_, z1_, x2_, y2_, z2_;
    std::string kind_;
    double layer_z_;
    std::optional<std::int64_t> contour_id_;
};

// The "start" or "end" of one printed contour; fixed once made.
class ContourMarker {
public:
    ContourMarker(double x, double y, double z, std::string kind, double layer_z, std::int64_t contour_id)
        : x_(x), y_(y), z_(z), kind_(std::move(kind)), layer_z_(layer_z), contour_id_(contour_id) {}
    double x() const { return x_; }
    double y() const { return y_; }
    double z() const { return z_; }
    const std::string& kind() const { return kind_; }
    double layer_z() const { return layer_z_; }
    std::int64_t contour_id() const { return contour_id_; }
    friend bool operator==(const ContourMarker&, const ContourMarker&) = default;

private:
    double x_, y_, z_;
    std::string kind_;
    double layer_z_;
    std::int64_t contour_id_;
};

// The figures of one printed layer (lengths mm, time s, volumes mm³, masses kg).
struct LayerStatistics {
    std::int64_t index = 0;  // one-based, ascending Z
    double z = 0.0;          // four-decimal layer key
    double total_length_mm = 0.0;
    double print_length_mm = 0.0;
    double travel_length_mm = 0.0;
    double early_stop_length_mm = 0.0;
    double pump_on_length_mm = 0.0;
    double estimated_time_s = 0.0;
    std::int64_t contour_count = 0;
    std::int64_t travel_transition_count = 0;
    std::int64_t print_segment_count = 0;
    std::int64_t travel_segment_count = 0;
    std::int64_t early_stop_segment_count = 0;
    double theoretical_volume_mm3 = 0.0;
    double theoretical_mass_kg = 0.0;
    double calibrated_volume_mm3 = 0.0;
    double calibrated_mass_kg = 0.0;
    double material_volume_mm3 = 0.0;
    double material_mass_kg = 0.0;
    std::vector<std::string> warnings;

    // The 21-entry statistics map of this layer.
    json_io::Json to_dict(std::int64_t layer_count) const;
};

// The analysis of one file, filled by one scan and only read afterwards.
struct GCodeLayerAnalysis {
    std::filesystem::path path;
    std::vector<LayerStatistics> layers;
    std::vector<AnalysisVisualSegment> visual_segments;
    std::vector<ContourMarker> contour_markers;
    std::vector<std::string> warnings;
    bool explicit_pump_commands = false;
    bool visual_complete = true;
    std::string z_reference = "machine";  // "machine", "center" or "top"
    double nominal_layer_height_mm = 0.0;

    GCodeLayerAnalysis() = default;
    explicit GCodeLayerAnalysis(std::filesystem::path p) : path(std::move(p)) {}

    // The layer at a zero-based list position, clamped to the list; null for an absent index
    // or an analysis without layers.
    const LayerStatistics* layer(std::optional<std::int64_t> index) const;
    // The 21-entry map of the whole file: sums of the layer figures and the file warnings.
    json_io::Json total_statistics() const;
};

// The named options of the scan; a field left alone keeps the scan's default.
struct GCodeAnalysisOptions {
    double bead_width_mm = 50.0;
    double layer_height_mm = 20.0;
    double flow_multiplier = 1.0;
    double density_kg_m3 = 2100.0;
    double print_feedrate_mm_min = 7500.0;   // 0 gives 7500.0
    double travel_feedrate_mm_min = 7500.0;
    double volume_per_e_mm3 = 1000.0;
    double volume_per_axis_mm3 = 1000.0;
    double long_travel_warning_mm = 1000.0;
    std::int64_t max_visual_segments = 120000;  // budget of pump overlays
    std::int64_t max_markers = 30000;           // budget of contour markers

    // Options from a map of option name to value (numbers, numeric texts, booleans), the
    // others at their defaults. TypeError for an unknown name or a value of the wrong kind,
    // ValueError for a text that is not a number.
    static GCodeAnalysisOptions from_map(const json_io::Json& map);
};

// Scans a G-code file. A missing or empty file gives the single warning "Файл G-code
// отсутствует или пуст."; OSError when the file cannot be opened or read. The content never
// makes it fail.
GCodeLayerAnalysis analyze_gcode_layers(const std::filesystem::path& path, const GCodeAnalysisOptions& options = {});

namespace detail {
inline constexpr double EPS = 1e-7;
// XY length of an arc move from (x, y) to (nx, ny) with its I and J centre offsets; the chord
// without them.
double arc_length(double x, double y, double nx, double ny, const gcode_lexer::Params& p, bool clockwise);
}  // namespace detail

}  // namespace murvane::gcode_layer_analysis
