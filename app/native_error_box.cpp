/*
 * Reports a fatal message to the user whether or not a Qt application exists yet. show asks
 * display_available first, borrows the running application or makes a temporary one for the box,
 * and falls through to stderr when there is no display or Qt throws.
 */
#include "app/native_error_box.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace murvane::native_error_box {
namespace {

bool env_set(const char* name) {
    // A variable set to an empty string counts as unset.
    const char* value = std::getenv(name);
    return value && *value;
}

bool headless_platform(const QString& name) {
    return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

}  // namespace

bool display_available() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        return !headless_platform(QGuiApplication::platformName());
    if (QCoreApplication::instance()) return false;  // a non-widget application cannot show a box
    // With no application yet, the platform has to be predicted from the environment Qt would
    // read.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && headless_platform(QString::fromUtf8(platform))) return false;
    return env_set("DISPLAY") || env_set("WAYLAND_DISPLAY");
}

void show(const std::string& title, const std::string& message) {
    try {
        if (display_available()) {
            std::unique_ptr<QApplication> own;
            if (!QCoreApplication::instance()) {
                // QApplication keeps references to argc and argv, so they need static storage
                // rather than this block's.
                static int argc = 1;
                static char name[] = "Murvane";
                static char* argv[] = {name, nullptr};
                own = std::make_unique<QApplication>(argc, argv);
            }
            QMessageBox box(QMessageBox::Critical, QString::fromStdString(title), QString::fromStdString(message),
                            QMessageBox::Ok);
            box.exec();
            return;
        }
    } catch (...) {
        // Fall back to stderr.
    }
    const std::string line = title + ": " + message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace murvane::native_error_box
