// Drawing jobs of the bridge: the worker's mode "dxf" takes everything on its command line.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/json_io.h"
#include "core/postprocessor_runner.h"
#include "core/pynum.h"
#include "core/request_limits.h"
#include "core/workspace_clip.h"
#include "engine/slicer_adapter.h"

namespace murvane::slicer_adapter {
namespace fs = std::filesystem;
using json_io::Json;

namespace {

std::string integer_text(double value) { return pynum::str(pynum::trunc_int(value)); }

// A pump calibration divides the pumped volume, so it must be a finite number above zero; and
// six decimals would turn a small one into "0", so it is written in full whenever they lose it.
std::string calibration_text(const char* option, double value) {
    // Zero, negative, infinite and NaN values throw. slice() calls this early for the check alone
    // and drops the text; build_dxf_slice_options calls it again for the text.
    if (!std::isfinite(value) || !(value > 0.0)) {
        throw errors::ValueError(std::string(option) + " must be a finite number greater than zero, got " +
                                 request_limits::number_text(value));
    }
    const std::string fixed = SlicerAdapter::fmt_float(value);
    // The short text is kept when it reads back as the same double. 0.5 survives the round trip;
    // 0.0000001 comes back as 0, so repr writes it.
    return pynum::parse_float(fixed) == value ? fixed : pynum::repr(value);
}

// Strips and upper-cases the name, then accepts A, B, C or E: " e " gives "E", while an empty text
// or "X" falls back to "A" without an error. The cast to unsigned char is needed because toupper
// is undefined for negative char values.
std::string normalised_axis(const std::string& axis) {
    std::string text(pynum::strip(axis));
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (text.empty()) text = "A";
    return text == "A" || text == "B" || text == "C" || text == "E" ? text : "A";
}

}  // namespace

// Tests existence and extension before set_dxf, so a rejected path throws and leaves the earlier
// drawing in place. The extension is compared in lower case: PART.DXF is accepted.
Json SlicerAdapter::load_dxf(const fs::path& path) {
    // Only the drawing's own lock: a pick in the viewport must not wait for a running job, which
    // reads the drawing once, under the same lock, when it starts.
    std::error_code ec;
    if (!fs::exists(path, ec)) throw errors::FileNotFoundError(path.string());
    if (pynum::lower_ascii(path.extension().string()) != ".dxf") {
        throw errors::ValueError("Expected DXF file, got: " + path.filename().string());
    }
    set_dxf(path);
    Json result = Json::object();
    result["file"] = path.string();
    result["name"] = path.filename().string();
    result["message"] = "DXF loaded";
    return result;
}

std::vector<std::string> SlicerAdapter::base_cmd() const { return drawing_cmd(dxf()); }

// Throws when no drawing is loaded, and analyze() gets this check through base_cmd. The drawing's
// path is the first argument after the script, and the callers append their options behind it.
std::vector<std::string> SlicerAdapter::drawing_cmd(const std::optional<fs::path>& drawing) const {
    if (!drawing) throw errors::RuntimeError("DXF is not loaded");
    return isolated_script_command("dxf", root_ / "scripts" / "dxf_to_gcode", {drawing->string()});
}

CommandResult SlicerAdapter::analyze(const cancel::ProgressCallback& progress_callback,
                                     const cancel::CancelFlag* cancel_event) {
    // Held until the worker has ended, so this call waits for a running slice and a later job
    // waits for this one.
    std::lock_guard job(job_lock_);
    std::vector<std::string> cmd = base_cmd();
    cmd.push_back("--list-contours");
    return run(cmd, progress_callback, cancel_event);
}

// Runs one drawing job under the job lock: refuse what can be refused, prepare the output folder,
// run the worker, then record the result and call the postprocessor. A failed worker run is
// returned as a result with ok false; a missing drawing and unusable parameters throw.
CommandResult SlicerAdapter::slice(const DxfSliceParameters& p) {
    std::lock_guard job(job_lock_);
    const std::optional<fs::path> drawing = dxf();
    if (!drawing) throw errors::RuntimeError("DXF is not loaded");
    const bool postprocess = p.postprocess_script && !p.postprocess_script->empty();
    // Refused before the earlier output is removed: a script runs only with its trusted digest,
    // and the calibrations must be usable.
    if (postprocess && pynum::strip(p.postprocess_sha256.value_or("")).empty()) {
        throw errors::RuntimeError(postprocessor_runner::DIGEST_MISSING_MESSAGE);
    }
    calibration_text("volume_per_axis_mm3", p.volume_per_axis_mm3);
    calibration_text("volume_per_e_mm3", p.volume_per_e_mm3);

    const fs::path output_dir = prepare_output_dir(drawing->stem().string());
    // Until the worker succeeded the earlier output stays the one to go back to.
    struct Outcome {
        SlicerAdapter& adapter;
        bool succeeded = false;
        // Reports to finish_output_dir on every way out, exceptions included. succeeded starts as
        // false, so an exit that did not reach the success branch counts as a failure. The object
        // is declared after the lock guard, so this runs while the job lock is still held.
        ~Outcome() { adapter.finish_output_dir(succeeded); }
    } outcome{*this};
    // The drawing read once above: a new drawing loaded meanwhile waits for the next job.
    std::vector<std::string> cmd = drawing_cmd(drawing);
    const std::vector<std::string> options = detail::build_dxf_slice_options(p, output_dir);
    cmd.insert(cmd.end(), options.begin(), options.end());

    CommandResult result = run(cmd, p.progress_callback, p.cancel_event);
    std::error_code ec;
    if (result.ok && fs::is_directory(output_dir, ec)) {
        result.output_dir = output_dir;
        const fs::path clipping = output_dir / (drawing->stem().string() + workspace_clip::CLIPPING_FILE_SUFFIX);
        if (fs::is_regular_file(clipping, ec)) {
            // The clipping file is optional, and content that is not an array is ignored. It is
            // read before succeeded is set, so an exception from the reading ends the job as
            // failed.
            const Json outside = json_io::load_file(clipping);
            if (outside.is_array()) result.workspace_overflows = outside;
        }
        set_last_output_dir(output_dir);
        // Set before the postprocessor starts, so an exception from the script step no longer
        // marks the worker's finished output as failed.
        outcome.succeeded = true;
        finish_output_dir(true);
        if (postprocess) {
            run_postprocessor_script(fs::path(*p.postprocess_script), output_dir, p.machine, result,
                                     {.cancel_event = p.cancel_event,
                                      .expected_sha256 = p.postprocess_sha256,
                                      .timeout_seconds = p.postprocess_timeout_seconds,
                                      .output_limit_kb = p.postprocess_output_limit_kb});
        }
    }
    return result;
}

namespace detail {

// Turns the parameters into worker arguments. An option that takes a value occupies two
// neighbouring entries, so name and value must be inserted or removed together. Wall count,
// direction and overlap are fixed here and do not come from p.
std::vector<std::string> build_dxf_slice_options(const DxfSliceParameters& p, const fs::path& output_dir) {
    auto f = [](double v) { return SlicerAdapter::fmt_float(v); };
    // The layer count is 5 when none is set. The wave count is cut to a whole number and raised to
    // at least 1: 2.9 gives 2 and 0.4 gives 1.
    std::vector<std::string> o = {
        "--out", output_dir.string(),
        "--machine", p.machine,
        "--layers", pynum::str(p.layers.value_or(5)),
        "--layer-rotation-deg", f(p.layer_rotation_deg),
        "--layer-rotation-mode", p.layer_rotation_mode,
        "--layer-shift-x", f(p.layer_shift_x_mm),
        "--layer-shift-y", f(p.layer_shift_y_mm),
        "--layer-shift-mode", p.layer_shift_mode,
        "--layer-shape-mode", p.layer_shape_mode,
        "--layer-shape-amount", f(p.layer_shape_amount_mm),
        "--layer-shape-waves", pynum::str(std::max<std::int64_t>(1, pynum::trunc_int(p.layer_shape_waves))),
        "--wall-count", "1",
        "--wall-direction", "inside",
        "--wall-overlap-percent", "0",
        "--ui-fast",
        "--group-mode", p.group_mode,
        "--group-order", p.group_order,
        "--order", p.order,
        "--seam-mode", p.seam_mode,
        "--bounds-mode", p.bounds_mode,
        "--model-move-x", f(p.model_move_x),
        "--model-move-y", f(p.model_move_y),
        "--model-rotate-z", f(p.model_rotate_z),
        "--model-scale", f(p.model_scale),
    };
    auto add = [&](const char* option, const std::string& value) {
        o.push_back(option);
        o.push_back(value);
    };
    // Clipping needs both X and Y; if either is missing, no workspace option is passed, not even
    // the origin or Z. With both given, Z remains optional.
    if (p.clip_to_workspace && p.workspace_x && p.workspace_y) {
        o.push_back("--clip-to-workspace");
        add("--workspace-x", f(*p.workspace_x));
        add("--workspace-y", f(*p.workspace_y));
        add("--workspace-origin", p.workspace_origin);
        if (p.workspace_z) add("--workspace-z", f(*p.workspace_z));
    }
    // From here on an optional setting that is not set adds no flag at all, which differs from
    // passing 0.
    if (p.layer_height) add("--layer-height", f(*p.layer_height));
    if (p.first_layer_height) add("--first-layer-height", f(*p.first_layer_height));
    if (p.vase_mode) o.push_back("--vase-mode");
    if (p.bead_width) add("--bead-width", f(*p.bead_width));
    if (p.nozzle_diameter) add("--nozzle-diameter", f(*p.nozzle_diameter));
    if (p.flow_multiplier) add("--flow-multiplier", f(*p.flow_multiplier));
    if (p.print_feedrate) add("--print-feedrate", f(*p.print_feedrate));
    if (p.travel_feedrate) add("--travel-feedrate", f(*p.travel_feedrate));
    add("--safe-z", f(p.safe_z_mm));
    add("--end-z", f(p.end_z_mm));
    add("--transition-lift", f(pynum::nonneg(p.transition_lift_mm)));
    // The delay is cut to whole milliseconds before the lower limit applies: 120.8 gives 120 and
    // -5.7 gives 0.
    add("--pump-start-delay-ms", pynum::str(std::max<std::int64_t>(0, pynum::trunc_int(p.pump_start_delay_ms))));
    add("--pump-stop-advance", f(pynum::nonneg(p.pump_stop_advance_mm)));
    add("--default-s", integer_text(p.default_s));
    add("--extrusion-axis", normalised_axis(p.extrusion_axis));
    add("--volume-per-axis-mm3", calibration_text("volume_per_axis_mm3", p.volume_per_axis_mm3));
    add("--volume-per-e-mm3", calibration_text("volume_per_e_mm3", p.volume_per_e_mm3));
    add("--minimum-layer-time", f(pynum::nonneg(p.minimum_layer_time_s)));
    // The inner call caps at 100 and the outer one raises to the floor: 150 becomes 100 and 2
    // becomes 5. The feedrate step below works the same way with a floor of 1, so 0.3 becomes 1.
    add("--minimum-corner-speed-percent", f(pynum::py_max(5.0, pynum::py_min(100.0, p.minimum_corner_speed_percent))));
    add("--maximum-feedrate-step-percent", f(pynum::py_max(1.0, pynum::py_min(100.0, p.maximum_feedrate_step_percent))));
    if (p.drop_tiny_contours) o.push_back("--drop-tiny-contours");
    add("--min-contour-perimeter", f(pynum::nonneg(p.min_contour_perimeter_mm)));
    return o;
}

}  // namespace detail

}  // namespace murvane::slicer_adapter
