/*
 * Hands the dark flag to the window and publishes it application-wide.
 */
#include "qt_ui/theme.h"

#include <QApplication>

#include "qt_ui/main_window.h"

namespace murvane::main {

void Theme::apply_theme(bool dark) {
    w.set_dark(dark);
    if (qApp) qApp->setProperty("darkTheme", dark);
}

}  // namespace murvane::main
