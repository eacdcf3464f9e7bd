/*
 * Supports two kinds of check on the slice command. For its parameters, a JSON object becomes a
 * list of name and text rows that can be compared with the golden lists, order and number form
 * included. For its behaviour in a window, the helpers choose a profile, answer message boxes from
 * a timer, wait for the runner to fall idle and then pick events out of the journal. A BoxSequence
 * has to exist before the command opens its first box, because a modal box holds up the code that
 * opened it.
 */
#pragma once
// Shared by the slice command's tests: the golden parameter lists, and the helpers of the tests
// that drive the command in a window (waits, journal events, answers to a row of boxes).
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "units/task_runner.h"
#include "core/json_io.h"
#include "gui_test_support.h"
#include "units/diagnostics.h"
#include "window/main_window.h"
#include "document/project_document.h"
#include "ui/toolbars.h"
#include "tests/desktop/window_parts.h"

namespace slice_command_test {

using murvane::json_io::Json;
using murvane::main::MainWindow;

// As long as a SHA-256 in hex. It must stay above MESH_GOLDEN, which reads it while being
// initialised.
inline const std::string DIGEST(64, 'a');

// Name and value as JSON text, so 0 and 0.0 differ.
using Rows = std::vector<std::pair<std::string, std::string>>;

// Keeps the order in which the object is iterated. dump() leaves the quotes on strings, so the
// text "120" and the number 120 give different rows.
inline Rows rows_of(const Json& named) {
    Rows out;
    for (auto it = named.begin(); it != named.end(); ++it) out.emplace_back(it.key(), it.value().dump());
    return out;
}

// Lets names and their order be compared apart from the values.
inline std::vector<std::string> names_of(const Rows& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.first);
    return out;
}

// Values are compared as text, so they must be spelled as dump() writes them: strings with their
// quotes, arrays without spaces, and 20.0 never shortened to 20. The order of the rows counts as
// well when whole lists are compared.
inline const Rows MESH_GOLDEN = {
    {"machine", R"("mach3")"},
    {"layer_height", "20.0"},
    {"first_layer_height", "15.0"},
    {"vase_mode", "false"},
    {"bead_width", "45.0"},
    {"minimum_bead_width", "22.5"},
    {"maximum_bead_width", "45.0"},
    {"flow_multiplier", "1.1"},
    {"print_feedrate", "5400.0"},
    {"travel_feedrate", "9000.0"},
    {"nozzle_path_mode", R"("inside")"},
    {"min_segment_length_mm", "0.0"},
    {"nozzle_width_mm", "42.0"},
    {"thin_internal_fill_enabled", "false"},
    {"wall_count", "3"},
    {"wall_direction", R"("outside")"},
    {"wall_overlap_percent", "10"},
    {"repair_mesh", "false"},
    {"surface_mode", R"("solid")"},
    {"workspace_x", "3000.0"},
    {"workspace_y", "2500.0"},
    {"workspace_z", "1000.0"},
    {"workspace_origin", R"("center")"},
    {"clip_to_workspace", "true"},
    {"postprocess_script", R"("/scripts/post.py")"},
    {"postprocess_sha256", "\"" + DIGEST + "\""},
    {"postprocess_timeout_seconds", "120"},
    {"postprocess_output_limit_kb", "1024"},
    {"memory_limit_mb", "4096"},
    {"head_left_mm", "100.0"},
    {"head_right_mm", "110.0"},
    {"head_front_mm", "120.0"},
    {"head_back_mm", "130.0"},
    {"head_safety_gap_mm", "15.0"},
    {"minimum_support_ratio", "0.2"},
    {"safe_z_mm", "60.0"},
    {"transition_lift_mm", "5.0"},
    {"end_z_mm", "250.0"},
    {"pump_start_delay_ms", "250"},
    {"pump_stop_advance_mm", "7.5"},
    {"default_s", "1600"},
    {"extrusion_axis", R"("B")"},
    {"volume_per_axis_mm3", "900.0"},
    {"volume_per_e_mm3", "1100.0"},
    {"print_sequence_mode", R"("batched")"},
    {"sequence_batch_layers", "7"},
    {"model_order", R"(["/m/b.stl","/m/a.stl"])"},
    {"adaptive_layer_enabled", "true"},
    {"adaptive_min_layer_height", "6.0"},
    {"adaptive_min_overlap", "20.0"},
    {"adaptive_height_step", "4.0"},
    {"path_direction_mode", R"("alternating")"},
    {"minimum_seam_spacing_mm", "40.0"},
    {"minimum_layer_time_s", "30.0"},
    {"minimum_corner_speed_percent", "55.0"},
    {"maximum_feedrate_step_percent", "25.0"},
    {"island_sequence_height", "null"},
    {"island_sequence_order", "[]"},
    {"island_sequence_levels", "[]"},
};

// Machine, workspace, pump and extrusion rows carry the same values as in the mesh list, so a
// change to such a setting has to be made in both. Others differ on purpose of the case: the
// script and its digest are null here, the nozzle size is named nozzle_diameter, and the wall rows
// hold 1, inside and 0 against 3, outside and 10.
inline const Rows CONTOUR_GOLDEN = {
    {"machine", R"("mach3")"},
    {"model_move_x", "0.0"},
    {"model_move_y", "0.0"},
    {"model_rotate_z", "0.0"},
    {"model_scale", "1.0"},
    {"workspace_x", "3000.0"},
    {"workspace_y", "2500.0"},
    {"workspace_z", "1000.0"},
    {"workspace_origin", R"("center")"},
    {"clip_to_workspace", "true"},
    {"postprocess_script", "null"},
    {"postprocess_sha256", "null"},
    {"postprocess_timeout_seconds", "120"},
    {"postprocess_output_limit_kb", "1024"},
    {"safe_z_mm", "60.0"},
    {"transition_lift_mm", "5.0"},
    {"end_z_mm", "250.0"},
    {"nozzle_diameter", "42.0"},
    {"travel_feedrate", "9000.0"},
    {"pump_start_delay_ms", "250"},
    {"pump_stop_advance_mm", "7.5"},
    {"default_s", "1600"},
    {"extrusion_axis", R"("B")"},
    {"volume_per_axis_mm3", "900.0"},
    {"volume_per_e_mm3", "1100.0"},
    {"minimum_layer_time_s", "30.0"},
    {"minimum_corner_speed_percent", "55.0"},
    {"maximum_feedrate_step_percent", "25.0"},
    // The drawing parameter map.
    {"layers", "5"},
    {"layer_height", "20.0"},
    {"first_layer_height", "15.0"},
    {"vase_mode", "false"},
    {"layer_rotation_deg", "1.5"},
    {"layer_rotation_mode", R"("alternating")"},
    {"layer_shift_x_mm", "2.0"},
    {"layer_shift_y_mm", "-1.0"},
    {"layer_shift_mode", R"("one_direction")"},
    {"layer_shape_mode", R"("cone")"},
    {"layer_shape_amount_mm", "30.0"},
    {"layer_shape_waves", "2"},
    {"bead_width", "45.0"},
    {"flow_multiplier", "1.1"},
    {"print_feedrate", "5400.0"},
    {"group_mode", R"("rows")"},
    {"group_order", R"("nearest")"},
    {"order", R"("largest")"},
    {"seam_mode", R"("fixed")"},
    {"bounds_mode", R"("error")"},
    {"drop_tiny_contours", "true"},
    {"min_contour_perimeter_mm", "35.0"},
    {"wall_count", "1"},
    {"wall_direction", R"("inside")"},
    {"wall_overlap_percent", "0"},
};

// Fails the case when `done` does not come; the deadline is never below the suite's.
inline void wait_until(const std::function<bool()>& done, int ms = gui_test::WAIT_MS) {
    // A shorter `ms` is raised to WAIT_MS and a longer one is kept. ADD_FAILURE does not leave the
    // test, so the lines after a failed wait still run.
    if (!gui_test::wait_until(done, std::max(ms, gui_test::WAIT_MS))) ADD_FAILURE() << "waited in vain";
}

inline void wait_idle(MainWindow& w, int ms = 10000) {
    // A runner that has not started yet also counts as idle, so call this after the command has
    // begun its task.
    wait_until([&] { return !w.runner().busy(); }, ms);
    // Handles events still queued once the task has ended, so that their effects are in place
    // before the test looks.
    QApplication::processEvents();
}

inline std::vector<const murvane::diagnostics::JournalRecord*> events(MainWindow& w, const std::string& name) {
    std::vector<const murvane::diagnostics::JournalRecord*> out;
    // Both kind and name must match, and the journal's order is kept. The result holds pointers,
    // not copies, so use it before the journal changes and call again after further work.
    for (const auto& r : w.services.diagnostics->records())
        if (r.kind == "event" && r.name == name) out.push_back(&r);
    return out;
}

// Answers the message boxes that open one after another, in order, recording each.
struct BoxSequence {
    // Answer i belongs to the box recorded at seen[i]. Boxes without an answer left are neither
    // recorded nor closed.
    std::vector<QMessageBox::StandardButton> answers;
    std::vector<gui_test::BoxAnswer> seen;
    // Its callback captures `this`. Being a member, it stops when the sequence goes out of scope,
    // and the watch ends with it.
    QTimer timer;
    explicit BoxSequence(std::vector<QMessageBox::StandardButton> buttons) : answers(std::move(buttons)) {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            // The number of boxes seen doubles as the position in `answers`; once they are equal,
            // later ticks do nothing.
            if (seen.size() >= answers.size()) return;
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (!box || !box->isVisible()) continue;
                // Recorded before the click, because the click can open the next box and run this
                // callback again from inside. The size has just grown by one, hence the - 1 below:
                // the first box makes it 1 and takes answers[0].
                seen.push_back({box->windowTitle(), box->text(), true});
                const auto button = answers[seen.size() - 1];
                // A box that lacks the wanted button is rejected, so that it does not keep the
                // test blocked; it still uses up its answer.
                if (QAbstractButton* b = box->button(button)) b->click();
                else box->reject();
                // One box per tick. The click may have destroyed widgets in the list being walked,
                // so the loop must not go on.
                return;
            }
        });
        timer.start();
    }
};

// Chooses the profile in the project without applying it to the form: the bar lists it and
// shows the document's choice with its signals blocked.
inline void select_profile(MainWindow& w, const QString& category, const QString& name) {
    auto* combo = gui_test::parts(w).toolbars.profile_bar->controls.value(category);
    // Adding the first item to an empty combo box also makes it current, which would signal a
    // change. The block lasts until the function returns and so covers set_profile() too.
    const QSignalBlocker block(combo);
    // Added only when missing, so choosing the same name twice leaves one entry.
    if (combo->findText(name) < 0) combo->addItem(name);
    w.document().set_profile(category, name);
}

}  // namespace slice_command_test
