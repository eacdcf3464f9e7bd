#include "services/recovery_service.h"

#include <filesystem>

#include "qt_ui/main_window.h"
#include "services/report_service.h"

namespace murvane::main {

void RecoveryService::clear_recovery_state() {
    for (const auto* path : {&w.folders.session_marker_path, &w.folders.recovery_path}) {
        if (path->empty()) continue;
        std::error_code ec;
        std::filesystem::remove(*path, ec);
        if (ec) w.report().log_message(QStringLiteral("Recovery cleanup failed: ") + QString::fromStdString(ec.message()), "WARNING");
    }
}

}  // namespace murvane::main
