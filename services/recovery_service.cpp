/*
 * Keeps the files by which a later start can recognise a session that ended badly and bring its
 * work back. One method writes a JSON marker for the running session, and the cleanup deletes that
 * marker together with the snapshot. The offer to recover does not look at the marker: it relies
 * on the flag already in w.state and on the snapshot being on disk. Paths, timer, settings and
 * language are all read through the window w.
 */
#include "services/recovery_service.h"

#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "core/atomic_file.h"
#include "core/json_io.h"
#include "controllers/project_controller.h"
#include "qt_ui/i18n.h"
#include "qt_ui/qt_text.h"
#include "qt_ui/version.h"
#include "ui/settings_dock.h"

#include "qt_ui/main_window.h"
#include "services/report_service.h"

namespace murvane::main {

void RecoveryService::start_session_marker() {
    try {
        std::filesystem::create_directories(w.folders.recovery_dir);
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        // Four year digits, five two-digit fields and five separators make 19 characters, 20 with
        // the terminator, so 32 bytes suffice. The time is local and carries no zone offset.
        char started[32];
        std::strftime(started, sizeof started, "%Y-%m-%dT%H:%M:%S", &local);
        json_io::Json marker = {{"version", version::APP_VERSION},
                                {"pid", static_cast<std::int64_t>(::getpid())},
                                {"started_at", started}};
        atomic_file::write_text(w.folders.session_marker_path, json_io::dumps_pretty(marker));
    } catch (const std::exception&) {
        // Without a marker the next start cannot tell an unclean end; the session goes on.
    }
}

void RecoveryService::update_recovery_timer_interval() {
    QTimer* timer = w.timers.recovery_timer;
    if (timer == nullptr) return;
    // A setting of 3 becomes 5 and one of 90 becomes 60; without the settings panel or its spin
    // box the interval is 10 minutes.
    const int minutes = w.left.settings && w.left.settings->recovery_interval
                            ? std::clamp(w.left.settings->recovery_interval->value(), 5, 60)
                            : 10;
    // A running timer begins a full new interval, while a stopped one takes the new length and
    // stays stopped.
    const bool running = timer->isActive();
    timer->setInterval(minutes * 60 * 1000);
    if (running) timer->start();
}

void RecoveryService::write_recovery_snapshot() {
    // The snapshot needs the project serializer; until it exists there is nothing to write.
}

void RecoveryService::offer_crash_recovery() {
    std::error_code ec;
    // With an error code passed in, exists() reports false on failure instead of throwing, so an
    // unreadable path counts as no snapshot.
    if (!w.state.previous_session_unclean || !std::filesystem::exists(w.folders.recovery_path, ec)) return;
    const QString& lang = w.state.language;
    QMessageBox box(QMessageBox::Question, i18n::t(lang, QStringLiteral("recovery_title")),
                    i18n::t(lang, QStringLiteral("recovery_question")), QMessageBox::NoButton, &w);
    QPushButton* open = box.addButton(QMessageBox::Open);
    QPushButton* remove = box.addButton(i18n::t(lang, QStringLiteral("recovery_delete")), QMessageBox::DestructiveRole);
    box.addButton(QMessageBox::Cancel);
    box.exec();
    // Cancel matches neither branch and leaves the snapshot on disk.
    if (box.clickedButton() == open)
        w.project().open_project(qt_text::from_std(w.folders.recovery_path.string()));
    else if (box.clickedButton() == remove)
        std::filesystem::remove(w.folders.recovery_path, ec);
}

void RecoveryService::clear_recovery_state() {
    for (const auto* path : {&w.folders.session_marker_path, &w.folders.recovery_path}) {
        if (path->empty()) continue;
        // A fresh error code for each path lets the second removal go ahead when the first fails.
        std::error_code ec;
        std::filesystem::remove(*path, ec);
        if (ec) w.report().log_message(QStringLiteral("Recovery cleanup failed: ") + QString::fromStdString(ec.message()), "WARNING");
    }
}

}  // namespace murvane::main
