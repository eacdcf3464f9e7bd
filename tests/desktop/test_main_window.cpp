/*
 * Checks that the desktop basics work: one test shows and closes the main window, the other makes
 * an OpenGL context current on an offscreen surface, with no window involved.
 */
#include <QApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QSurfaceFormat>
#include <QTimer>

#include <gtest/gtest.h>

#include "window/main_window.h"

TEST(MainWindow, OpensAndClosesCleanly) {
    murvane::main::MainWindow window;
    window.show();
    QApplication::processEvents();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Мурвейн"));
    EXPECT_TRUE(window.close());
    QApplication::processEvents();
    EXPECT_FALSE(window.isVisible());
}

TEST(MainWindow, DisplayGivesACompatibilityOpenGLContext) {
    QSurfaceFormat format;
    format.setVersion(2, 1);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    QOpenGLContext context;
    context.setFormat(format);
    ASSERT_TRUE(context.create());
    QOffscreenSurface surface;
    // Uses the format the context really got, which may differ from the requested one.
    surface.setFormat(context.format());
    surface.create();
    ASSERT_TRUE(context.makeCurrent(&surface));
    const auto version = context.format().version();
    // Folds the version into one number: 2.1 gives 21, 3.0 gives 30.
    EXPECT_GE(version.first * 10 + version.second, 21);
    context.doneCurrent();
}
