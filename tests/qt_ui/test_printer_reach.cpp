// The printer page in the window at the default size and at the window's minimum size, with a
// port connected: the command line, the job buttons and the emergency stop are on screen without
// scrolling, and the feed and pump sliders keep a usable width.
#include <QApplication>
#include <QCoreApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gui_test_support.h"
#include "qt_ui/main_window.h"
#include "ui/printer_workspace.h"
#include "ui/toolbars.h"

using namespace murvane;
using ui::PrinterWorkspaceWidget;

namespace {

// What of `widget` the operator sees on the page as it opens: inside the page and, for a widget
// in the scrolling part, inside its viewport at scroll position 0.
bool in_reach(const PrinterWorkspaceWidget& p, const QWidget* widget) {
    if (!widget->isVisible()) return false;
    const QRect rect(widget->mapTo(&p, QPoint(0, 0)), widget->size());
    if (!p.rect().contains(rect)) return false;
    if (!p.scroll->isAncestorOf(widget)) return true;
    const QRect viewport(p.scroll->viewport()->mapTo(&p, QPoint(0, 0)), p.scroll->viewport()->size());
    return viewport.contains(rect);
}

}  // namespace

TEST(PrinterPageReach, JobControlsAndEmergencyStopInViewAndSlidersUsable) {
    std::filesystem::remove(gui_test::data_dir() / "settings" / "user_preferences.json");
    const std::filesystem::path dir =
        std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "screenshots";
    std::filesystem::create_directories(dir);
    main::MainWindow w;
    w.resize(1600, 950);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.toolbars.workspace_bar->set_current_index(3);
    PrinterWorkspaceWidget* p = w.central.printer_workspace;
    p->set_printer_ports({QStringLiteral("/dev/ttyUSB0")});
    p->set_printer_connected(true);
    for (const QSize size : {QSize(1600, 950), w.minimumSize()}) {
        const std::string tag = std::to_string(size.width()) + "x" + std::to_string(size.height());
        SCOPED_TRACE(tag);
        w.resize(size);
        ASSERT_TRUE(gui_test::wait_until([&] { return w.size() == size && p->isVisible(); }));
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        p->scroll->verticalScrollBar()->setValue(0);
        const QImage picture = w.grab().toImage();
        EXPECT_TRUE(picture.save(QString::fromStdString((dir / ("printer_reach_" + tag + ".png")).string())));
        EXPECT_TRUE(QRect(QPoint(0, 0), w.size()).contains(QRect(p->mapTo(&w, QPoint(0, 0)), p->size())));
        for (QWidget* control : std::initializer_list<QWidget*>{
                 p->printer_command_edit, p->printer_send_button, p->printer_run_button, p->printer_pause_button,
                 p->printer_resume_button, p->printer_stop_button, p->printer_emergency_button, p->printer_progress}) {
            const auto* button = qobject_cast<QPushButton*>(control);
            EXPECT_TRUE(in_reach(*p, control))
                << control->metaObject()->className() << " " << (button ? button->text().toStdString() : "");
            EXPECT_TRUE(control->isEnabled());
        }
        for (const QSlider* slider : {p->feed_slider, p->extrusion_slider})
            EXPECT_GE(slider->width(), 120);
    }
}
