/*
 * Sets up Qt, shows the main window and blocks until the event loop ends. The order matters: the
 * software OpenGL attribute has to be set before the application object is constructed, and the
 * default surface format has to be in place before the first GL surface is created.
 */
#include "app/main.h"

#include <QApplication>
#include <QIcon>

#include <cstdlib>
#include <cstring>

#include "core/user_data.h"
#include "window/main_window.h"
#include "gui_base/qt_support.h"
#include "gui_base/version.h"

namespace murvane::main {

namespace fs = std::filesystem;

bool safe_mode_from(const char* value) { return value && std::strcmp(value, "1") == 0; }

QSurfaceFormat default_surface_format(bool safe_mode) {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(2, 1);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    // Without this call the sample count stays at Qt's default, so no multisampling is requested.
    if (!safe_mode) format.setSamples(4);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    return format;
}

void configure_opengl_before_qapplication() {
    const bool safe = safe_mode_from(std::getenv("SLICER_SAFE_MODE"));
    if (safe) {
        // Both switches must precede the first GL context, since a driver already loaded would not
        // change.
        QCoreApplication::setAttribute(Qt::AA_UseSoftwareOpenGL, true);
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    }
    QSurfaceFormat::setDefaultFormat(default_surface_format(safe));
}

int main(int argc, char** argv) {
    configure_opengl_before_qapplication();
    qt_support::GuardedApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Мурвейн"));
    QApplication::setApplicationDisplayName(QStringLiteral("Мурвейн"));
    QApplication::setApplicationVersion(QString::fromLatin1(version::APP_VERSION));
    const fs::path icon = program_folder() / "assets" / "app_icon.svg";
    QApplication::setWindowIcon(QIcon(QString::fromStdString(icon.string())));
    // Declared after app, so it is destroyed first; a widget must not outlive QApplication.
    MainWindow window;
    window.show();
    return QApplication::exec();
}

}  // namespace murvane::main
