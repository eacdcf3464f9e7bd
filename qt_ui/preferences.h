#pragma once
// User preferences. Stand-in until the preferences family is built: saving does nothing yet.
namespace murvane::main {

class MainWindow;

class Preferences {
public:
    explicit Preferences(MainWindow& window) : w(window) {}
    MainWindow& w;

    void save_user_preferences() {}
    void load_user_preferences() {}
};

}  // namespace murvane::main
