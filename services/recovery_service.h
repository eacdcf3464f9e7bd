#pragma once
// Session marker and recovery snapshot. Stand-in until the session services are built: the
// marker, the timer interval, the clean-shutdown cleanup and the hooks of the snapshot and the offer.
namespace murvane::main {

class MainWindow;

class RecoveryService {
public:
    explicit RecoveryService(MainWindow& window) : w(window) {}
    MainWindow& w;

    // Creates the recovery folder and writes this session's marker through a temporary sibling;
    // an error leaves no marker and is not raised.
    void start_session_marker();
    // Removes the session marker and the recovery snapshot; a missing file is no error.
    void clear_recovery_state();
    // The recovery timer's interval from the settings (5 to 60 minutes); a running timer restarts.
    void update_recovery_timer_interval();
    // Slot of the recovery timer.
    void write_recovery_snapshot();
    // After an unclean end with a snapshot on disk, offers to open it.
    void offer_crash_recovery();
};

}  // namespace murvane::main
