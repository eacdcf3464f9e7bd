// The printer page in the window at the default size and at the window's minimum size, in both
// languages, with a port connected: the command line, the job buttons and the emergency stop are
// on screen without scrolling, every control of the scrolling part fits across, and the feed and
// pump sliders keep a usable width.
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QCoreApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gui_test_support.h"
#include "units/language_switch.h"
#include "window/main_window.h"
#include "ui/printer_workspace.h"
#include "ui/toolbars.h"
#include "tests/desktop/window_parts.h"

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

TEST(PrinterPageReach, JobControlsInViewEveryControlFitsAcrossAndSlidersKeepTheirWidth) {
    std::filesystem::remove(gui_test::data_dir() / "settings" / "user_preferences.json");
    const std::filesystem::path dir =
        std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "screenshots";
    std::filesystem::create_directories(dir);
    main::MainWindow w;
    w.resize(1600, 950);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    gui_test::parts(w).toolbars.workspace_bar->set_current_index(3);
    PrinterWorkspaceWidget* p = gui_test::parts(w).central.printer_workspace;
    p->set_printer_ports({QStringLiteral("/dev/ttyUSB0")});
    p->set_printer_connected(true);
    for (const auto& [size, lang] : {std::pair{QSize(1600, 950), "ru"}, std::pair{w.minimumSize(), "ru"},
                                     std::pair{QSize(1600, 950), "en"}, std::pair{w.minimumSize(), "en"}}) {
        const std::string tag = std::to_string(size.width()) + "x" + std::to_string(size.height()) + "_" + lang;
        SCOPED_TRACE(tag);
        w.language_switch().change_language(lang[0] == 'r' ? QStringLiteral("Русский") : QStringLiteral("English"));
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
        // Every control of the scrolling part fits across (the page never scrolls sideways).
        const int viewport_width = p->scroll->viewport()->width();
        for (QWidget* control : p->page->findChildren<QWidget*>()) {
            if (!control->isVisible() || !(qobject_cast<QAbstractButton*>(control) || qobject_cast<QLineEdit*>(control) ||
                                           qobject_cast<QAbstractSlider*>(control) || qobject_cast<QComboBox*>(control) ||
                                           qobject_cast<QAbstractSpinBox*>(control)))
                continue;
            const int left = control->mapTo(p->scroll->viewport(), QPoint(0, 0)).x();
            const auto* button = qobject_cast<QAbstractButton*>(control);
            EXPECT_TRUE(left >= 0 && left + control->width() <= viewport_width)
                << control->metaObject()->className() << " " << (button ? button->text().toStdString() : "") << " at "
                << left << "+" << control->width() << " of " << viewport_width;
        }
        for (const QSlider* slider : {p->feed_slider, p->extrusion_slider})
            EXPECT_GE(slider->width(), 120);
    }
}
