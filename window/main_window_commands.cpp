#include "window/main_window.h"

#include <filesystem>

#include "ui/project_files_dock.h"
#include "units/commands.h"
#include "ui/toolbars.h"
#include "document/project_document.h"
#include "units/history_controller.h"
#include "units/import_controller.h"
#include "units/profile_transfer.h"
#include "units/project_controller.h"
#include "units/slice_controller.h"
#include "units/task_runner.h"
#include "units/theme.h"
#include "units/transform_sync.h"
#include "units/workspaces.h"

namespace murvane::main {

namespace fs = std::filesystem;

// Every command of the window, in the order of the menu bar; the file menu keeps this order
// within each of its groups, the window's own actions and the key shortcuts theirs. A new command
// is one entry here.
std::vector<Command> MainWindow::command_list() {
    MainWindow& w = *this;
    using ui::CommandBarButton;
    using ui::FileMenuGroup;
    return {
        {.id = "new_project", .text_key = "new_project", .where = "new_project", .keys = {"Ctrl+N"},
         .run = [&w] { w.project().new_project(); }, .menu_bar = true, .file_menu = FileMenuGroup::project},
        {.id = "open_project", .text_key = "open_project", .where = "open_project", .keys = {"Ctrl+O"},
         .run = [&w] { w.project().open_project(); }, .menu_bar = true, .file_menu = FileMenuGroup::project},
        // Off the menu bar; on the window, so its keys reach every page.
        {.id = "select_all", .text_key = "select_all", .where = "select_all_files", .keys = {"Ctrl+A"},
         .key_context = Qt::ApplicationShortcut,
         .run = [&w] {
             if (w.left.project_files) w.left.project_files->select_all_files();
         },
         .window_keys = true, .file_menu = FileMenuGroup::project},
        // Saving answers its keys on every page, also where the file menu's button is hidden.
        {.id = "save_project", .text_key = "save_project", .where = "save_project", .keys = {"Ctrl+S"},
         .run = [&w] { w.project().save_project(); }, .menu_bar = true, .window_keys = true,
         .file_menu = FileMenuGroup::save, .button = CommandBarButton::save},
        {.id = "save_project_as", .text_key = "save_project_as", .where = "save_project_as", .keys = {"Ctrl+Shift+S"},
         .run = [&w] { w.project().save_project_as(); }, .menu_bar = true, .window_keys = true,
         .file_menu = FileMenuGroup::save},
        {.id = "profiles", .text_key = "profiles", .where = "open_profiles", .run = [&w] { w.profiles().open_profiles(); },
         .menu_bar = true},
        {.id = "project_files", .text_key = "project_files", .where = "show_project_files_panel",
         .run = [&w] { w.slice().show_project_files_panel(); }, .menu_bar = true},
        {.id = "open_dxf", .text_key = "open_dxf", .where = "open_dxf", .run = [&w] { w.import().open_dxf(); },
         .menu_bar = true, .file_menu = FileMenuGroup::import_submenu},
        {.id = "placement", .text_key = "show_placement", .where = "show_placement_panel",
         .run = [&w] { w.slice().show_placement_panel(); }, .menu_bar = true},
        {.id = "log_panel", .text_key = "show_log_panel", .where = "show_log_panel",
         .run = [&w] { w.slice().show_log_panel(); }, .menu_bar = true},
        {.id = "theme", .text_key = "light_dark", .where = "apply_theme", .run = [&w] { w.theme().apply_theme(!w.dark()); },
         .menu_bar = true},
        // Only while the last G-code is still there as a file.
        {.id = "export_gcode", .text_key = "export_gcode", .where = "export_gcode", .run = [&w] { w.slice().export_gcode(); },
         .enabled =
             [&w] {
                 std::error_code ec;
                 return w.slice().last_gcode_path().has_value() && fs::is_regular_file(*w.slice().last_gcode_path(), ec);
             },
         .menu_bar = true, .file_menu = FileMenuGroup::export_submenu},
        {.id = "help", .text_key = "help", .where = "open_help", .run = [&w] { w.open_help(); }, .menu_bar = true,
         .file_menu = FileMenuGroup::info},
        {.id = "about", .text_key = "about_program", .where = "open_about", .run = [&w] { w.open_about(); },
         .menu_bar = true, .file_menu = FileMenuGroup::info},
        {.id = "partners", .text_key = "partners", .where = "open_partners", .run = [&w] { w.open_partners(); },
         .menu_bar = true, .file_menu = FileMenuGroup::info},
        {.id = "exit", .text_key = "exit_app", .where = "exit_app", .run = [&w] { w.close(); }, .menu_bar = true,
         .file_menu = FileMenuGroup::exit},
        // Keys and buttons without an action; their keys answer in every window of the program.
        {.id = "reset_camera", .where = "reset_camera", .keys = {"R"}, .key_context = Qt::ApplicationShortcut,
         .run = [&w] { w.transforms().reset_camera(); }},
        {.id = "undo", .text_key = "undo", .where = "undo_last_action", .keys = {"Ctrl+Z"},
         .key_context = Qt::ApplicationShortcut, .run = [&w] { w.history_controller().undo_last_action(); },
         .button = CommandBarButton::undo},
        {.id = "redo", .text_key = "redo", .where = "redo_last_action", .keys = {"Ctrl+Y", "Ctrl+Shift+Z"},
         .key_context = Qt::ApplicationShortcut, .run = [&w] { w.history_controller().redo_last_action(); },
         .button = CommandBarButton::redo},
        {.id = "action_history", .text_key = "action_history", .where = "show_action_history",
         .run = [&w] { w.history_controller().show_action_history(); }, .button = CommandBarButton::history},
        {.id = "analyze", .text_key = "analyze", .where = "analyze_model", .run = [&w] { w.slice().analyze_model(); },
         .button = CommandBarButton::analysis},
        {.id = "app_settings", .text_key = "settings_window", .where = "open_app_settings",
         .run = [&w] { w.open_app_settings(); }, .button = CommandBarButton::settings},
        // Only the profile bar's button runs it (bound with the bar).
        {.id = "slice", .text_key = "slice", .where = "slice_model", .run = [&w] { w.slice().slice_model(); }},
    };
}

// The rules read the project, the running task, the workspace and the current G-code: each of
// their changes applies them again, so no unit sets an action's state by hand.
void MainWindow::connect_command_rules() {
    CommandTable& table = commands();
    ProjectDocument* doc = &document();
    table.update_on(doc, &ProjectDocument::cleared);
    table.update_on(doc, &ProjectDocument::files_changed);
    table.update_on(doc, &ProjectDocument::models_changed);
    table.update_on(doc, &ProjectDocument::profiles_changed);
    table.update_on(doc, &ProjectDocument::settings_changed);
    table.update_on(doc, &ProjectDocument::revision_changed);
    table.update_on(&runner(), &TaskRunner::task_started);
    table.update_on(&runner(), &TaskRunner::idle);
    table.update_on(&workspaces(), &Workspaces::workspace_shown);
    table.update_on(&slice(), &SliceController::last_gcode_changed);
}

}  // namespace murvane::main
