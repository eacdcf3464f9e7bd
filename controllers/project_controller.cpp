/*
 * Opens a project file by name: the path and the recent list change only after the document has
 * loaded without an exception, so a failed load shows an error and leaves both as they were.
 */
#include "controllers/project_controller.h"

#include "core/project_format.h"
#include "qt_ui/i18n.h"
#include "qt_ui/main_window.h"
#include "qt_ui/qt_text.h"
#include "services/report_service.h"

namespace murvane::main {

bool ProjectController::open_project(const std::optional<QString>& file_name) {
    if (!file_name || file_name->isEmpty()) return false;
    const std::filesystem::path path(qt_text::to_std(*file_name));
    try {
        project_format::load_project_document(path);
    } catch (const std::exception& error) {
        w.show_error(i18n::t(w.state.language, QStringLiteral("open_project")), QString::fromUtf8(error.what()));
        return false;
    }
    w.state.project_file_path = path;
    // Removed before it is prepended, so a name appears once: A, B, C becomes C, A, B.
    w.state.recent_projects.removeAll(*file_name);
    w.state.recent_projects.prepend(*file_name);
    return true;
}

}  // namespace murvane::main
