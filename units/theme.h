#pragma once
// Light and dark look: one complete style sheet on the application, the "darkTheme" property the
// themed widgets read, and the profile bar's theme combo kept in step.
#include <QObject>
#include <QString>

namespace murvane::main {

class MainWindow;

// The complete application style sheet of a theme; its eight icons are taken from `icon_dir`
// (absolute, forward slashes).
QString theme_style_sheet(bool dark, const QString& icon_dir);

// A child of the window.
class Theme : public QObject {
public:
    explicit Theme(MainWindow& window);
    MainWindow& w;

    void apply_theme(bool dark);
    void change_theme_from_combo();
};

}  // namespace murvane::main
