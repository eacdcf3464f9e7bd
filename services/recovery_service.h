#pragma once
// Session marker and recovery snapshot. Stand-in until the session services are built: only the
// clean-shutdown cleanup the window close uses.
namespace murvane::main {

class MainWindow;

class RecoveryService {
public:
    explicit RecoveryService(MainWindow& window) : w(window) {}
    MainWindow& w;

    // Removes the session marker and the recovery snapshot; a missing file is no error.
    void clear_recovery_state();
};

}  // namespace murvane::main
