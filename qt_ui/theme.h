#pragma once
// Light and dark theme. Stand-in until the theme family is built: it switches the flag and the
// properties that widgets read, not the style sheets.
namespace murvane::main {

class MainWindow;

class Theme {
public:
    explicit Theme(MainWindow& window) : w(window) {}
    MainWindow& w;

    void apply_theme(bool dark);
};

}  // namespace murvane::main
