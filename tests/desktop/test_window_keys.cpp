/*
 * Plays a short keyboard session on two pages: a message box gets the focus and is closed with
 * Return, then Ctrl+S must write the project file. The path and page are set before the box opens,
 * because information() blocks until it is answered. Each key waits for the right window to be
 * active, since shortcuts depend on the focus.
 */
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <filesystem>

#include "units/project_controller.h"
#include "gui_test_support.h"
#include "window/main_window.h"
#include "ui/toolbars.h"
#include "tests/desktop/window_parts.h"

namespace fs = std::filesystem;
using murvane::main::MainWindow;

// A box that had the keys closes (answered from the keyboard, as the operator does); Ctrl+S then
// saves the named project, whichever page is shown.
TEST(WindowKeys, CtrlSSavesAfterABoxClosesOnEveryPage) {
    const struct {
        const char* page;
        int index;
    } cases[] = {{"toolpath", 2}, {"printer", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        MainWindow w;
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        w.activateWindow();
        ASSERT_TRUE(gui_test::wait_until([&] { return QApplication::activeWindow() == &w; }));
        const fs::path file = gui_test::data_dir() / (std::string(c.page) + ".ostv");
        w.project().set_project_file_path(file);
        gui_test::parts(w).toolbars.workspace_bar->set_current_index(c.index);

        bool box_had_keys = false;
        // Queued before the box exists and run by the box's own event loop. The captured locals
        // stay valid, as they outlive that call.
        QTimer::singleShot(0, &w, [&] {
            QWidget* box = nullptr;
            if (!gui_test::wait_until([&] { return (box = QApplication::activeModalWidget()) && box->isVisible(); })) return;
            // A window manager gives a new box the keys.
            box->activateWindow();
            box_had_keys = gui_test::wait_until([&] { return QApplication::activeWindow() == box; });
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : box, Qt::Key_Return);
        });
        QMessageBox::information(&w, QStringLiteral("Мурвейн"), QStringLiteral("Готово"));
        ASSERT_TRUE(box_had_keys);

        ASSERT_TRUE(gui_test::wait_until([&] { return QApplication::activeWindow() == &w; }));
        // No widget may hold the focus after the box closes; the key then goes to the window
        // itself.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &w, Qt::Key_S, Qt::ControlModifier);
        EXPECT_TRUE(fs::exists(file));
    }
}
