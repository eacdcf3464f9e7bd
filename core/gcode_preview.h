#pragma once
// Background preparation of a G-code file's toolpath preview: the display segments within a
// segment budget and the layer analysis, made together in the interface's task thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/cancel.h"
#include "core/errors.h"
#include "core/gcode_layer_analysis.h"
#include "core/gcode_reader.h"
#include "core/json_io.h"

namespace murvane::gcode_preview {

struct PreparedGCodePreview {
    std::filesystem::path path;
    std::vector<gcode_reader::Segment> segments;
    // Exactly one of these two is present.
    std::optional<gcode_layer_analysis::GCodeLayerAnalysis> analysis;
    std::optional<std::string> analysis_error;
};

// A cancel seen at one of the preparation's checks.
class PreviewPreparationCancelled : public errors::RuntimeError {
public:
    PreviewPreparationCancelled()
        : errors::RuntimeError("PreviewPreparationCancelled", cancel::CANCELLED_MESSAGE) {}
};

struct PreparePreviewOptions {
    std::int64_t max_segments = gcode_reader::DEFAULT_MAX_SEGMENTS;
    cancel::ProgressCallback progress_callback;   // optional
    const cancel::CancelFlag* cancel_event = nullptr;  // optional
};

// Reads the segments (progress 10), analyses the layers (65) and reports 100. The cancel
// flag is tested before the reading, after it and after the analysis; the stages themselves
// run to their end. A reading failure passes through; an analysis failure is kept as its
// message in analysis_error. analysis_options: option name to value, absent or empty for the
// analysis defaults.
PreparedGCodePreview prepare_gcode_preview(const std::filesystem::path& path,
                                           const std::optional<json_io::Json>& analysis_options = std::nullopt,
                                           const PreparePreviewOptions& options = {});

}  // namespace murvane::gcode_preview
