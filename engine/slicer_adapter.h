#pragma once
// The desktop side's bridge to the worker program: every heavy job runs as a child process of
// MurvaneWorker, exchanging request, progress and result files through a private session
// folder, so the interface stays responsive and a cancel ends only the child.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "core/cancel.h"
#include "core/errors.h"
#include "core/json_io.h"
#include "core/mesh_spec.h"
#include "core/process.h"

namespace murvane::slicer_adapter {

inline constexpr const char* CANCELLED_MESSAGE = "Операция отменена";
// The worker program beside the desktop program.
inline constexpr const char* WORKER_EXECUTABLE = "MurvaneWorker";

// A job stopped because its cancel flag was set; the interface treats it as a cancel.
class OperationCancelled : public errors::RuntimeError {
public:
    explicit OperationCancelled(const std::string& message = CANCELLED_MESSAGE)
        : errors::RuntimeError("OperationCancelled", message) {}
};

// The record of one run.
struct CommandResult {
    bool ok = false;      // the child ended with exit code 0
    int returncode = 0;   // a signal gives minus its number
    std::string stdout_text;
    std::string stderr_text;
    std::vector<std::string> command;
    std::optional<std::filesystem::path> output_dir;
    std::optional<double> duration_seconds;  // set by the background task after a job
    // Where clipping to the work area cut a model: the worker's "models_outside" entries
    // ({"model", "axis", "side", "outside_mm", "limit_mm"}); empty when nothing was cut.
    json_io::Json workspace_overflows = json_io::Json::array();
    // What a mesh slice warned of beyond its G-code: the safety check's warnings, as the worker
    // wrote them, and the runs of layers that came out empty (the worker's "empty_layer_ranges"
    // entries {"first_layer", "last_layer", "z_from_mm", "z_to_mm"}); empty when there are none.
    std::vector<std::string> safety_warnings;
    json_io::Json empty_layer_ranges = json_io::Json::array();

    // The non-empty streams joined by "\n", trimmed.
    std::string combined() const;
};

// The progress labels of a run's own steps: the child's start, its end, and the record.
struct RunLabels {
    const char* start = "Запуск ядра нарезки";
    const char* ended = "Запись G-code";
    const char* done = "Нарезка завершена";
    const char* failed = "Нарезка завершилась ошибкой";
};

// The named parameters of a mesh slice job, with the defaults of the slice command.
struct MeshSliceParameters {
    std::string machine = "zu1";
    std::optional<int> layers;
    std::optional<double> layer_height;
    std::optional<double> first_layer_height;
    bool vase_mode = false;
    std::optional<double> bead_width;
    std::optional<double> minimum_bead_width;
    std::optional<double> maximum_bead_width;
    bool thin_internal_fill_enabled = true;
    std::optional<double> nozzle_diameter;  // replaces nozzle_width_mm when given
    std::optional<double> flow_multiplier;
    std::optional<double> print_feedrate;
    std::optional<double> travel_feedrate;
    long long wall_count = 1;
    std::string wall_direction = "inside";
    double wall_overlap_percent = 0;
    double infill_density = 0;  // accepted, not used
    bool repair_mesh = true;
    std::string surface_mode = "perimeters";
    std::optional<double> workspace_x;
    std::optional<double> workspace_y;
    std::optional<double> workspace_z;
    std::string workspace_origin = "front_left";
    bool clip_to_workspace = true;
    cancel::ProgressCallback progress_callback;
    const cancel::CancelFlag* cancel_event = nullptr;
    std::optional<std::string> postprocess_script;
    std::optional<std::string> postprocess_sha256;  // required with a script: the digest trusted
    long long postprocess_timeout_seconds = 60;
    long long postprocess_output_limit_kb = 512;
    long long memory_limit_mb = 2048;
    double head_left_mm = 0;
    double head_right_mm = 0;
    double head_front_mm = 0;
    double head_back_mm = 0;
    double head_safety_gap_mm = 0;
    double minimum_support_ratio = 0.1;
    std::string nozzle_path_mode = "on_contour";
    double min_segment_length_mm = 0.25;
    double nozzle_width_mm = 40.0;
    double safe_z_mm = 50.0;
    double transition_lift_mm = 0;
    double end_z_mm = 200.0;
    long long pump_start_delay_ms = 0;
    double pump_stop_advance_mm = 5.0;
    long long default_s = 1560;
    std::string extrusion_axis = "A";
    double volume_per_axis_mm3 = 1000.0;
    double volume_per_e_mm3 = 1000.0;
    std::string print_sequence_mode = "by_layer";
    long long sequence_batch_layers = 5;
    std::optional<std::vector<json_io::Json>> model_order;  // entries written as text
    bool adaptive_layer_enabled = false;
    double adaptive_min_layer_height = 5.0;
    double adaptive_min_overlap = 25.0;
    double adaptive_height_step = 5.0;
    std::string path_direction_mode = "optimized";
    double minimum_seam_spacing_mm = 0;
    double minimum_layer_time_s = 0;
    double minimum_corner_speed_percent = 60.0;
    double maximum_feedrate_step_percent = 20.0;
    std::optional<double> island_sequence_height;
    json_io::Json island_sequence_order = nullptr;   // a list; only its maps are sent
    json_io::Json island_sequence_levels = nullptr;
};

// The named parameters of a drawing slice job, with the defaults of the slice command.
struct DxfSliceParameters {
    std::string machine = "zu1";
    std::optional<long long> layers;  // none: the worker's own default of 5 layers
    std::optional<double> layer_height;
    std::optional<double> first_layer_height;
    bool vase_mode = false;
    double layer_rotation_deg = 0;
    std::string layer_rotation_mode = "one_direction";
    double layer_shift_x_mm = 0;
    double layer_shift_y_mm = 0;
    std::string layer_shift_mode = "one_direction";
    std::string layer_shape_mode = "none";
    double layer_shape_amount_mm = 0;
    double layer_shape_waves = 1;  // whole part, at least 1
    // Accepted and not used: the drawing route prints one wall from each contour.
    long long wall_count = 1;
    std::string wall_direction = "inside";
    double wall_overlap_percent = 0;
    std::optional<double> bead_width;
    std::optional<double> nozzle_diameter;
    std::optional<double> flow_multiplier;
    std::optional<double> print_feedrate;
    std::optional<double> travel_feedrate;
    std::string group_mode = "none";
    std::string group_order = "natural";
    std::string order = "nearest";
    std::string seam_mode = "nearest";
    std::string bounds_mode = "warning";
    std::optional<double> workspace_x;
    std::optional<double> workspace_y;
    std::optional<double> workspace_z;
    std::string workspace_origin = "front_left";
    bool clip_to_workspace = true;
    bool drop_tiny_contours = false;
    double min_contour_perimeter_mm = 50.0;
    double model_move_x = 0;
    double model_move_y = 0;
    double model_rotate_z = 0;
    double model_scale = 1.0;
    cancel::ProgressCallback progress_callback;
    const cancel::CancelFlag* cancel_event = nullptr;
    std::optional<std::string> postprocess_script;
    std::optional<std::string> postprocess_sha256;  // required with a script: the digest trusted
    long long postprocess_timeout_seconds = 60;
    long long postprocess_output_limit_kb = 512;
    double safe_z_mm = 50.0;
    double transition_lift_mm = 0;
    double end_z_mm = 200.0;
    double pump_start_delay_ms = 0;  // whole part, at least 0
    double pump_stop_advance_mm = 5.0;
    double default_s = 1560;         // whole part
    std::string extrusion_axis = "A";
    double volume_per_axis_mm3 = 1000.0;  // finite and greater than zero
    double volume_per_e_mm3 = 1000.0;     // finite and greater than zero
    double minimum_layer_time_s = 0;
    double minimum_corner_speed_percent = 60.0;
    double maximum_feedrate_step_percent = 20.0;
};

// The prepared preview files of one mesh preview run, for the loader of prepared previews.
struct PreparedPreviewBatch {
    std::vector<std::string> paths;         // the models as the worker normalised them
    std::string cache_dir;                  // as the caller gave it
    long long target_faces = 0;             // the face target used, at least 1
    std::vector<std::string> result_files;  // one per model, in the order of paths
    std::vector<std::string> warnings;      // about models that load all the same, for the operator
};

// The named parameters of the mesh analysis report, with the defaults of the analyse command.
struct MeshAnalysisParameters {
    double layer_height = 20.0;  // also the recommended height shown when a layer has none
    double bead_width = 50.0;
    double minimum_support_ratio = 0.5;
    std::optional<double> minimum_layer_height;
    std::optional<double> minimum_overlap;
    std::optional<double> maximum_height_step;
    cancel::ProgressCallback progress_callback;
    const cancel::CancelFlag* cancel_event = nullptr;
};

// Options of the postprocessor step after a slicing job.
struct PostprocessStepOptions {
    const cancel::CancelFlag* cancel_event = nullptr;
    std::optional<std::string> expected_sha256;
    long long timeout_seconds = 60;
    long long output_limit_kb = 512;
};

// Removes, directly in `parent`, the session folders ("murvane_session_<pid>_XXXXXX") of this
// user whose process no longer runs; a desktop killed outright leaves its folder behind. Links,
// files, other names and folders of a running process are left alone. Returns how many went.
std::size_t remove_stale_session_folders(const std::filesystem::path& parent);

// Threads: a job (slice_mesh, slice, analyze, prepare_mesh_previews, run, the postprocessor step)
// runs on the thread that called it, one job at a time; a second call waits for the first. While
// a job runs, another thread may call cancel_current() (the one call that acts on the running
// job), cleanup() (which cancels and waits for the job to end) and the accessors root(),
// session_root(), dxf() and last_output_dir(), which lock. Progress callbacks run on the job's
// thread. analyze_mesh works in this process, touches no session state and takes no job lock.
class SlicerAdapter {
public:
    // Creates the private session folder ("murvane_session_<pid>_*", mode 0700) in the system
    // temporary folder at once, after removing those of sessions whose process is gone.
    explicit SlicerAdapter(const std::filesystem::path& project_root);
    // Stops a running job and removes the session folder when cleanup() has not.
    ~SlicerAdapter();
    SlicerAdapter(const SlicerAdapter&) = delete;
    SlicerAdapter& operator=(const SlicerAdapter&) = delete;

    // The program root (the worker's folder).
    const std::filesystem::path& root() const { return root_; }
    // Finds the worker and its scripts in another program folder; only before the first job
    // (tests run the worker built beside them).
    void use_program_folder(const std::filesystem::path& project_root);
    // The private session folder; fixed at construction.
    const std::filesystem::path& session_root() const { return session_root_; }
    // The drawing (or the first model) of the last job.
    std::optional<std::filesystem::path> dxf() const;
    // The output folder of the last job.
    std::optional<std::filesystem::path> last_output_dir() const;

    // The session folder joined with the parts; the folder that will hold the result is
    // created, the result itself is not.
    std::filesystem::path runtime_path(const std::vector<std::string>& parts = {}) const;
    // The worker command line: the executable, the mode word, then the arguments. Raises
    // FileNotFoundError "Missing worker script: <script>" when the worker is not a regular file.
    std::vector<std::string> isolated_script_command(const std::string& mode, const std::filesystem::path& script,
                                                     const std::vector<std::string>& arguments) const;
    // generated/<name>, fresh; the only folder below generated/. Becomes last_output_dir. The
    // earlier generated/ is kept aside until finish_output_dir() says how the run ended.
    std::filesystem::path prepare_output_dir(const std::string& name);
    // After a run: success drops the earlier output kept aside; failure removes the new folder
    // and puts the earlier output back, with the last_output_dir that named it.
    void finish_output_dir(bool succeeded);
    void clear_generated_output();
    // Stops the current child, waits for the running job to end, forgets the output folder and
    // removes the session folder. May be called from another thread while a job runs.
    void cleanup();

    // One mesh slicing run in the worker. Raises ValueError "No mesh files for slicing" without
    // specs, OperationCancelled on a cancel, and the postprocessor step's errors.
    CommandResult slice_mesh(const std::vector<mesh_spec::MeshSpec>& mesh_specs,
                             const MeshSliceParameters& parameters = {});

    // The Russian passport and height-wise topology report of every model, built in the calling
    // thread (no child process, no adapter state). A failure gives a failed result with its trace;
    // OperationCancelled on a cancel.
    CommandResult analyze_mesh(const std::vector<mesh_spec::MeshSpec>& mesh_specs,
                               const MeshAnalysisParameters& parameters = {});

    // Remembers the drawing of the next drawing job: {"file", "name", "message": "DXF loaded"}.
    // FileNotFoundError (the path) when it is missing, ValueError "Expected DXF file, got: <name>"
    // for another extension; dxf stays as it was on failure.
    json_io::Json load_dxf(const std::filesystem::path& path);
    // The worker command of drawing jobs: the executable, "dxf" and the drawing. RuntimeError
    // "DXF is not loaded" without a drawing.
    std::vector<std::string> base_cmd() const;
    // The drawing's contour table ("--list-contours"); the worker's result whatever its exit code.
    CommandResult analyze(const cancel::ProgressCallback& progress_callback = {},
                          const cancel::CancelFlag* cancel_event = nullptr);
    // One drawing slice into a fresh generated/<stem> folder, kept only when the worker succeeds.
    // ValueError for a pump calibration that is not a finite number above zero, before anything
    // is removed or run.
    CommandResult slice(const DxfSliceParameters& parameters = {});

    // Builds the preview meshes of the model files in the worker (mode "mesh_preview") and
    // returns the prepared preview files; a failed run is retried once with the preview cache
    // rebuilt. RuntimeError when the retry fails too, OperationCancelled on a cancel.
    PreparedPreviewBatch prepare_mesh_previews(const std::vector<std::string>& paths,
                                               const std::filesystem::path& cache_dir, double target_faces = 180000,
                                               const cancel::ProgressCallback& progress_callback = {},
                                               const cancel::CancelFlag* cancel_event = nullptr);

    // Registers (or, with nullptr, clears) the child that a cancel must stop.
    void set_current_process(process::ChildProcess* child);
    // Runs the user's script over the job's G-code files and appends its log to result.
    void run_postprocessor_script(const std::filesystem::path& script, const std::filesystem::path& output_dir,
                                  const std::string& machine, CommandResult& result,
                                  const PostprocessStepOptions& options = {});
    // Terminates the current child (kills it when terminating fails); never waits, never throws.
    // The one call that may reach a running job from another thread.
    void cancel_current();
    // True from the start of cleanup() until it returns: a job stops before its next step.
    bool closing() const { return closing_.is_set(); }
    // Runs one child to its end, relaying progress (from the progress file, or a time-based
    // estimate) and stopping it on cancel: terminate, then kill after 2 s.
    CommandResult run(const std::vector<std::string>& cmd, const cancel::ProgressCallback& progress_callback = {},
                      const cancel::CancelFlag* cancel_event = nullptr,
                      const std::optional<std::filesystem::path>& progress_path = std::nullopt,
                      const RunLabels& labels = {});

    // Six decimals, trailing zeros and point removed: 20.0 -> "20", 0.5 -> "0.5".
    static std::string fmt_float(double value);
    static std::string fmt_float(const std::string& value);

    // The window forgets the drawing when its file leaves the project.
    void set_dxf(const std::optional<std::filesystem::path>& path);

private:
    void set_last_output_dir(const std::optional<std::filesystem::path>& path);
    // The worker command of a drawing job on the given drawing.
    std::vector<std::string> drawing_cmd(const std::optional<std::filesystem::path>& drawing) const;

    std::filesystem::path root_;
    std::filesystem::path session_root_;
    // Held by a job from start to end; cleanup() takes it to wait for the job.
    mutable std::recursive_mutex job_lock_;
    // Set by cleanup() so that a running job stops before its next step.
    cancel::CancelFlag closing_;
    mutable std::mutex state_lock_;
    std::optional<std::filesystem::path> dxf_;
    std::optional<std::filesystem::path> last_output_dir_;
    // Set while a run's new output folder has not yet replaced the earlier one.
    std::optional<std::optional<std::filesystem::path>> kept_last_output_dir_;
    // The running child, with a pidfd that names that one process: a signal sent through it can
    // never reach another process that was given the same id after the child was reaped.
    void claim_process(pid_t pid);
    void release_process(std::optional<pid_t> pid);
    std::recursive_mutex process_lock_;
    std::optional<pid_t> current_process_;
    int current_pidfd_ = -1;
};

namespace detail {
// The request of a mesh slice job, keys 1 to 59 (progress_path is added by the job).
json_io::Json build_mesh_slice_request(const std::vector<mesh_spec::MeshSpec>& mesh_specs,
                                       const MeshSliceParameters& parameters,
                                       const std::filesystem::path& output_dir, const std::string& output_stem,
                                       const std::filesystem::path& mesh_cache_dir);
// The options of a drawing slice command after the drawing path, in command order.
std::vector<std::string> build_dxf_slice_options(const DxfSliceParameters& parameters,
                                                 const std::filesystem::path& output_dir);
// The English run summary of a successful mesh slice.
std::string mesh_slice_summary(std::size_t spec_count, const json_io::Json& written, const json_io::Json& stats);
// Output stem: the single model's file stem, else "visible_mesh_models".
std::string output_stem(const std::vector<mesh_spec::MeshSpec>& mesh_specs);
}  // namespace detail

}  // namespace murvane::slicer_adapter
