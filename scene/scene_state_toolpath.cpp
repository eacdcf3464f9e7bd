// The toolpath preview state of the scene: installing, loading and clearing a toolpath, the
// playback limit, the layer filter and analysis layer, the bead size, the switches, and the
// release of the compiled toolpath lists. No OpenGL here beyond the release hook.
#include <algorithm>
#include <cmath>
#include <exception>
#include <set>
#include <string>

#include "core/pynum.h"
#include "scene/scene_state.h"

namespace murvane::scene {

namespace {

// Python's int(): the fraction dropped. Values beyond the integer range saturate.
std::int64_t truncate_to_int(double value) {
    // NaN has to be caught first: it fails both range tests below and would reach the cast, where
    // the conversion is undefined. The limit 9.2e18 sits just under 2^63 (about 9.223e18), so
    // whatever passes both tests fits in the integer. For example, -2.7 becomes -2.
    if (std::isnan(value)) return 0;
    if (value >= 9.2e18) return INT64_MAX;
    if (value <= -9.2e18) return INT64_MIN;
    return static_cast<std::int64_t>(std::trunc(value));
}

// Turns a requested index into a valid one, or into no index when none is asked for or no layers
// exist. The zero-count test also protects the clamp, whose upper bound would otherwise be -1 and
// lie below its lower bound. With 5 layers, 7.9 truncates to 7 and clamps to 4, and -3 gives 0.
std::optional<std::int64_t> clamp_layer_index(std::optional<double> index, std::size_t layer_count) {
    if (!index || layer_count == 0) return std::nullopt;
    return std::clamp<std::int64_t>(truncate_to_int(*index), 0, static_cast<std::int64_t>(layer_count) - 1);
}

std::string message_of(const std::exception& e) { return e.what(); }

}  // namespace

// ---------------------------------------------------------------- installing and clearing

void SceneState::apply_gcode_preview(const std::string& path, std::vector<gcode_reader::Segment> segments,
                                     std::optional<gcode_layer_analysis::GCodeLayerAnalysis> analysis,
                                     std::optional<std::string> analysis_error) {
    clear_gcode_bead_cache();
    gcode_segments = std::move(segments);
    gcode_simulation_limit.reset();
    gcode_simulation_lightweight = false;
    gcode_bounds.reset();
    gcode_stride = 1;
    gcode_analysis = std::move(analysis);
    show_source_model = false;

    // Layers from the analysis win over those read from the segments, so an index into
    // gcode_layers points at the same entry of gcode_analysis->layers. Heights are rounded to 4
    // decimals because segment_visible_in_layer and gcode_display_z round a segment's height the
    // same way before comparing.
    if (gcode_analysis && !gcode_analysis->layers.empty()) {
        std::vector<double> layers;
        layers.reserve(gcode_analysis->layers.size());
        for (const auto& layer : gcode_analysis->layers) layers.push_back(pynum::round_to(layer.z, 4));
        gcode_layers = std::move(layers);
    } else {
        gcode_layers = extract_layers(gcode_segments);
    }

    // Without an analysis the display heights are built with the "machine" reference and a nominal
    // layer height of 0.
    const std::string reference = gcode_analysis ? gcode_analysis->z_reference : std::string("machine");
    const double nominal = gcode_analysis ? gcode_analysis->nominal_layer_height_mm : 0.0;
    gcode_display_z_by_layer = gcode_reader::build_layer_display_z_map(gcode_layers, reference, nominal);

    // A new toolpath starts unfiltered, and the analysis layer starts at the last one: 12 layers
    // give index 11, no layers give no index.
    current_gcode_layer.reset();
    analysis_gcode_layer =
        gcode_layers.empty() ? std::nullopt : std::optional<std::int64_t>(std::int64_t(gcode_layers.size()) - 1);

    // The bounds cover travel moves as well as printing ones. With no segments they stay unset and
    // the camera is not moved.
    gcode_bounds = segment_bounds(gcode_segments);
    if (gcode_bounds) fit_camera_to_bounds(combined_scene_bounds(*gcode_bounds));

    std::string message =
        "G-code: " + file_name_of(path) + " | segments: " + std::to_string(gcode_segments.size());
    if (!gcode_layers.empty()) message += " | layers: " + std::to_string(gcode_layers.size());
    if (analysis_error && !analysis_error->empty()) message += " | Layer analysis error: " + *analysis_error;
    model_message = std::move(message);

    recover_rendering(false);
}

// Parsing goes into a local list, so a parse failure returns false with the previous toolpath
// still installed. A failed analysis does not stop the load: the toolpath is installed without it,
// the error joins the status message and the result is still true. A failure during installation
// returns false and leaves no toolpath.
bool SceneState::load_gcode(const std::string& path, const std::optional<json_io::Json>& analysis_options) {
    std::vector<gcode_reader::Segment> movements;
    try {
        movements = gcode_reader::parse_gcode(path, gcode_reader::DEFAULT_MAX_SEGMENTS);
    } catch (const std::exception& e) {
        model_message = "G-code viewport load error: " + message_of(e);
        request_repaint();
        return false;
    }

    std::optional<gcode_layer_analysis::GCodeLayerAnalysis> analysis;
    std::optional<std::string> analysis_error;
    try {
        // Reading the options happens inside this try as well, so options that throw are reported
        // as an analysis error and do not fail the load.
        const json_io::Json options = analysis_options.value_or(json_io::Json());
        analysis = gcode_layer_analysis::analyze_gcode_layers(
            path, gcode_layer_analysis::GCodeAnalysisOptions::from_map(options));
    } catch (const std::exception& e) {
        analysis.reset();
        analysis_error = message_of(e);
    }

    try {
        apply_gcode_preview(path, std::move(movements), std::move(analysis), std::move(analysis_error));
    } catch (const std::exception& e) {
        // A half-applied preview may hold layer indices beyond its layers: drop it whole.
        clear_gcode();
        // clear_gcode leaves model_message alone, so the error text has to be set here or an older
        // status would stay on show.
        model_message = "G-code viewport load error: " + message_of(e);
        request_repaint();
        return false;
    }
    return true;
}

// Drops the toolpath and everything derived from it, while the visibility switches, bead size and
// model overlay settings carry over to the next load.
void SceneState::clear_gcode() {
    clear_gcode_bead_cache();
    gcode_segments.clear();
    gcode_simulation_limit.reset();
    gcode_simulation_lightweight = false;
    gcode_bounds.reset();
    gcode_stride = 1;
    gcode_layers.clear();
    gcode_display_z_by_layer.clear();
    current_gcode_layer.reset();
    analysis_gcode_layer.reset();
    gcode_analysis.reset();
    request_repaint();
}

// ---------------------------------------------------------------- setters

void SceneState::set_gcode_simulation_limit(std::optional<double> limit) {
    // The limit counts segments from the start of the path. With 1000 segments, 250.9 becomes 250,
    // 5000 becomes 1000 and 0 shows none; no value lifts the limit.
    std::optional<std::int64_t> normalized;
    if (limit)
        normalized = std::clamp<std::int64_t>(truncate_to_int(*limit), 0, std::int64_t(gcode_segments.size()));
    const bool lightweight = normalized.has_value();
    // Comparing after truncation means playback steps that land on the same segment, such as 250.2
    // and 250.9, do not trigger another recovery.
    if (normalized == gcode_simulation_limit && lightweight == gcode_simulation_lightweight) return;
    gcode_simulation_limit = normalized;
    gcode_simulation_lightweight = lightweight;
    recover_rendering(true);
}

// The returned span points into gcode_segments and owns nothing, so it must not be kept across a
// load or a clear.
std::span<const gcode_reader::Segment> SceneState::visible_gcode_segments() const {
    std::span<const gcode_reader::Segment> all(gcode_segments);
    if (!gcode_simulation_limit) return all;
    // Clamped again at the point of use, because asking a span for more elements than it holds is
    // undefined.
    const std::int64_t n = std::clamp<std::int64_t>(*gcode_simulation_limit, 0, std::int64_t(all.size()));
    return all.first(static_cast<std::size_t>(n));
}

void SceneState::set_toolpath_bead_geometry(std::optional<double> bead_width_mm,
                                            std::optional<double> layer_height_mm) {
    // A missing size counts as 0 and is raised to the 0.1 minimum; it does not keep the current
    // value. NaN also ends at 0.1, since std::max returns its first argument when the comparison
    // fails.
    const double width = std::max(0.1, bead_width_mm.value_or(0.0));
    const double height = std::max(0.1, layer_height_mm.value_or(0.0));
    // Differences up to 1e-06 count as no change, so rounding noise does not throw away the
    // compiled lists.
    if (std::abs(width - toolpath_bead_width_mm) <= 1e-06 && std::abs(height - toolpath_layer_height_mm) <= 1e-06)
        return;
    toolpath_bead_width_mm = width;
    toolpath_layer_height_mm = height;
    clear_gcode_bead_cache();
    request_repaint();
}

void SceneState::set_gcode_visibility(bool show_print, bool show_travel) {
    show_gcode_print = show_print;
    show_gcode_travel = show_travel;
    request_repaint();
}

void SceneState::set_gcode_detail_visibility(bool show_pump, bool show_early_stop, bool show_markers) {
    show_gcode_pump = show_pump;
    show_gcode_early_stop = show_early_stop;
    show_gcode_contour_markers = show_markers;
    request_repaint();
}

void SceneState::set_gcode_layer_filter(std::optional<double> layer_index) {
    const std::optional<std::int64_t> previous = current_gcode_layer;
    current_gcode_layer = clamp_layer_index(layer_index, gcode_layers.size());
    // The comparison uses clamped indices: with 20 layers and the filter at 19, a request for 25
    // is again 19 and releases nothing. On a real change the bead lists not tied to a layer are
    // kept, ready for when the filter is lifted.
    if (current_gcode_layer != previous) clear_gcode_bead_cache(true);
    request_repaint();
}

void SceneState::set_gcode_analysis_layer(std::optional<double> layer_index) {
    // Independent of the layer filter: it neither changes which segments are visible nor releases
    // compiled lists.
    analysis_gcode_layer = clamp_layer_index(layer_index, gcode_layers.size());
    request_repaint();
}

void SceneState::set_toolpath_model_overlay(bool enabled, double opacity) {
    toolpath_model_overlay = enabled;
    // Opacity is held between 0.08 and 0.75. The argument order matters for NaN, which std::min
    // turns into 0.75 here.
    toolpath_model_opacity = std::max(0.08, std::min(0.75, opacity));
    // Outside the toolpath workspace the source model is shown whatever the overlay switch says;
    // inside it the switch decides.
    show_source_model = workspace_mode != "toolpath" || toolpath_model_overlay;
    request_repaint();
}

// ---------------------------------------------------------------- statistics

std::optional<json_io::Json> SceneState::gcode_layer_statistics(std::optional<std::int64_t> layer_index) const {
    // No value comes back in two cases: there is no analysis, or the analysis has no layer for
    // this index. The index is passed on without clamping.
    if (!gcode_analysis) return std::nullopt;
    const auto* layer = gcode_analysis->layer(layer_index);
    if (layer == nullptr) return std::nullopt;
    return layer->to_dict(static_cast<std::int64_t>(gcode_analysis->layers.size()));
}

std::optional<json_io::Json> SceneState::gcode_total_statistics() const {
    if (!gcode_analysis) return std::nullopt;
    return gcode_analysis->total_statistics();
}

std::vector<std::string> SceneState::gcode_analysis_warnings() const {
    // An empty list therefore means either no warnings or no analysis at all.
    if (!gcode_analysis) return {};
    return gcode_analysis->warnings;
}

std::int64_t SceneState::gcode_layer_count() const {
    // Reports at least 1 even when no layers exist, so this count cannot be used to test for
    // layers or to bound an index into gcode_layers.
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(gcode_layers.size()));
}

// ---------------------------------------------------------------- display-list release

void SceneState::clear_gcode_bead_cache(bool keep_all_layers) noexcept {
    // Names are gathered while the maps are emptied, and the OpenGL deletion comes last. The maps
    // therefore end up without the released entries even when OpenGL is unavailable and the
    // deletion is skipped.
    std::vector<unsigned int> names;
    if (!keep_all_layers) {
        for (const auto& [key, name] : gcode_bead_display_lists) names.push_back(name);
        for (const auto& [key, name] : gcode_bead_chunk_lists) names.push_back(name);
        gcode_bead_display_lists.clear();
        gcode_bead_chunk_lists.clear();
    } else {
        // An entry whose key has no layer survives; one tied to a layer is removed. The name must
        // be saved before returning true, as the entry is gone afterwards.
        std::erase_if(gcode_bead_display_lists, [&](const auto& entry) {
            if (!entry.first.layer) return false;
            names.push_back(entry.second);
            return true;
        });
        std::erase_if(gcode_bead_chunk_lists, [&](const auto& entry) {
            if (!entry.first.layer) return false;
            names.push_back(entry.second);
            return true;
        });
    }
    // Travel lists are released in both modes, even when keep_all_layers is set.
    for (const auto& [key, name] : gcode_travel_chunk_lists) names.push_back(name);
    gcode_travel_chunk_lists.clear();

    // 0 is never a valid display list name in OpenGL, so such entries have nothing to delete.
    std::erase(names, 0u);
    if (names.empty() || !opengl_available()) return;
    // std::unique removes only neighbouring duplicates, hence the sort. Names 7, 3, 7 become 3, 7,
    // and each list is deleted once.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    delete_display_lists(names);
}

// ---------------------------------------------------------------- layer model

std::vector<double> SceneState::extract_layers(const std::vector<gcode_reader::Segment>& segments) {
    // The sets remove duplicates and sort upwards, so index 0 is the lowest layer. Printing
    // heights are kept apart so that travel lifts do not count as layers: prints ending at 0.2 and
    // 0.4 with a travel move to 5.0 give 0.2 and 0.4. A path with no printing moves falls back to
    // all its heights.
    std::set<double> printing;
    std::set<double> all;
    for (const auto& seg : segments) {
        const double z = pynum::round_to(seg.z2, 4);
        all.insert(z);
        if (seg.printing) printing.insert(z);
    }
    const std::set<double>& chosen = printing.empty() ? all : printing;
    return {chosen.begin(), chosen.end()};
}

std::optional<double> SceneState::layer_z_at(std::optional<std::int64_t> index) const {
    // The negative test must come before the cast to size_t, which would turn -1 into a huge
    // index.
    if (!index || *index < 0 || *index >= static_cast<std::int64_t>(gcode_layers.size())) return std::nullopt;
    return gcode_layers[static_cast<std::size_t>(*index)];
}

bool SceneState::segment_visible_in_layer(const gcode_reader::Segment& seg) const {
    if (!current_gcode_layer || gcode_layers.empty()) return true;
    // A filter index outside the layers (left by a failed install) shows nothing.
    const std::optional<double> layer = layer_z_at(current_gcode_layer);
    if (!layer) return false;
    // A segment belongs to the layer where it ends. With the filter on 0.4, an end height of
    // 0.40004 rounds to 0.4 and is shown, while 0.4012 is off by 0.0012 and is hidden.
    return std::abs(pynum::round_to(seg.z2, 4) - *layer) <= 0.001;
}

double SceneState::gcode_display_z(double z) const {
    // The lookup needs an exact key, which works because gcode_layers was rounded to the same 4
    // decimals. A height with no entry, such as a travel lift, is returned unchanged and
    // unrounded.
    const auto it = gcode_display_z_by_layer.find(pynum::round_to(z, 4));
    return it == gcode_display_z_by_layer.end() ? z : it->second;
}

std::optional<XYBounds> SceneState::segment_bounds(const std::vector<gcode_reader::Segment>& segments) {
    if (segments.empty()) return std::nullopt;
    // Seeded from the first start point, not from zero, so a path far from the origin does not
    // stretch the box to it. A single move from (100, 50) to (120, 40) gives x 100 to 120 and y 40
    // to 50.
    XYBounds b{segments.front().x1, segments.front().y1, segments.front().x1, segments.front().y1};
    for (const auto& s : segments) {
        b.xmin = std::min({b.xmin, s.x1, s.x2});
        b.ymin = std::min({b.ymin, s.y1, s.y2});
        b.xmax = std::max({b.xmax, s.x1, s.x2});
        b.ymax = std::max({b.ymax, s.y1, s.y2});
    }
    return b;
}

}  // namespace murvane::scene
