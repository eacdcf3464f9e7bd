/*
 * Runs two passes over a G-code file, first for the display segments and then for the layer
 * analysis, and gathers both in one result. Progress reports and cancel checks sit between the
 * stages. A failed reading ends the whole call, while a failed analysis still returns the segments
 * with a message.
 */
#include "core/gcode_preview.h"

namespace murvane::gcode_preview {

namespace {

void cancel_check(const cancel::CancelFlag* flag) {
    if (flag != nullptr && flag->is_set()) throw PreviewPreparationCancelled();
}

void report(const cancel::ProgressCallback& callback, int percent, const char* label) {
    if (callback) callback(percent, label);
}

}  // namespace

PreparedGCodePreview prepare_gcode_preview(const std::filesystem::path& path,
                                           const std::optional<json_io::Json>& analysis_options,
                                           const PreparePreviewOptions& options) {
    PreparedGCodePreview out;
    out.path = path;
    cancel_check(options.cancel_event);
    report(options.progress_callback, 10, "Чтение траектории G-code");
    try {
        out.segments = gcode_reader::parse_gcode(path, options.max_segments, options.cancel_event);
    } catch (const cancel::OperationInterrupted&) {
        // Callers get one exception type for a cancel, whether it was seen inside the reader or at
        // a check here.
        throw PreviewPreparationCancelled();
    }
    cancel_check(options.cancel_event);
    report(options.progress_callback, 65, "Анализ слоёв и расхода");
    try {
        // Built inside the try, so that bad option values also end up in analysis_error.
        const gcode_layer_analysis::GCodeAnalysisOptions analysis =
            gcode_layer_analysis::GCodeAnalysisOptions::from_map(analysis_options.value_or(json_io::Json()));
        out.analysis = gcode_layer_analysis::analyze_gcode_layers(path, analysis);
    } catch (const std::exception& exc) {
        out.analysis_error = exc.what();
    } catch (...) {
        // Even an empty message marks the failure, since the optional then holds a value.
        out.analysis_error = std::string();
    }
    cancel_check(options.cancel_event);
    report(options.progress_callback, 100, "Предпросмотр подготовлен");
    return out;
}

}  // namespace murvane::gcode_preview
