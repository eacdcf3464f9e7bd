#pragma once
// Profile selection and settings transfer. Stand-in until the profile library is wired: the
// profiles command does nothing yet.
namespace murvane::main {

class MainWindow;

class ProfileTransfer {
public:
    explicit ProfileTransfer(MainWindow& window) : w(window) {}
    MainWindow& w;

    void open_profiles() {}
};

}  // namespace murvane::main
