// The placement dock's print sequence: mode buttons and their look, the print order list, the
// island levels and their editor.
#include <QApplication>
#include <QDrag>
#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <array>
#include <functional>
#include <tuple>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui_test_support.h"
#include "window/main_window.h"
#include "gui_base/qt_text.h"
#include "units/theme.h"
#include "ui/right_panel.h"
#include "tests/desktop/window_parts.h"

using murvane::json_io::Json;
using murvane::ui::IslandLevelEntry;
using murvane::ui::PlacementDock;

namespace {

// Drags row `from` of `list` into the gap above row `to` with mouse events. The drag runs its
// own event loop once the mouse has moved far enough, so the rest of the gesture comes from a
// timer that finishes it once the drag exists.
void drag_row(QListWidget* list, int from, int to) {
    // A list view takes its mouse events on the viewport, and visualItemRect answers in viewport
    // coordinates, so events and positions here share one coordinate system.
    QWidget* viewport = list->viewport();
    const QPoint start = list->visualItemRect(list->item(from)).center();
    const QRect target = list->visualItemRect(list->item(to));
    // One pixel inside the top edge of the target row: a list view reads that as the gap above the
    // row, while the middle of the row would mean a drop onto it.
    const QPoint end(target.center().x(), target.top() + 1);
    list->setCurrentRow(from);
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    // Set by the timer's lambda through a reference; it tells the move loop and the wait below
    // that the gesture is complete.
    bool released = false;
    QTimer finish;
    finish.setInterval(5);
    QObject::connect(&finish, &QTimer::timeout, viewport, [&finish, list, viewport, end, &released] {
        // The view creates its QDrag as a child of itself, so a found child means the drag has
        // begun. Until then the tick does nothing and the next one, 5 ms later, looks again.
        if (!list->findChild<QDrag*>()) return;
        // Stopped before the events are sent, so that a tick arriving while they are processed
        // cannot send the release a second time.
        finish.stop();
        // Two moves to different points, so that the list gets a real change of position ending
        // exactly on the drop point before the button is released.
        QTest::mouseMove(viewport, end + QPoint(0, 3));
        QTest::mouseMove(viewport, end);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, end);
        released = true;
    });
    // The timer has to run before the first move: the move that starts the drag does not return
    // until the drag is over, so nothing after it could finish the gesture.
    finish.start();
    // The first move arms the drag, a longer one starts it.
    const QPoint step(0, (to < from ? -1 : 1) * (QApplication::startDragDistance() + 4));
    // The first pass stays on the start point, the next two go one and two steps away. With a
    // start distance of 10 a step is 14 pixels, giving offsets 0, 14 and 28, negative when
    // dragging upwards. The drag runs inside one of these calls, so `released` is checked before
    // another move is sent to a finished gesture.
    for (int i = 0; i < 3 && !released; ++i) QTest::mouseMove(viewport, start + i * step);
    EXPECT_TRUE(gui_test::wait_until([&] { return released; }));
    // When the wait fails the timer is still active; stopping it keeps processEvents below from
    // finishing the gesture after the failure was recorded.
    finish.stop();
    QApplication::processEvents();
}

// An island record as the section search would hand it over: a centre as a two-element list and an
// area. It has no "id", so an id seen later in a test was given by the dock.
QVariantMap island(double x, double y, double area = 10.0) {
    return {{QStringLiteral("center"), QVariantList{x, y}}, {QStringLiteral("area_mm2"), area}};
}

// The visible texts from top to bottom, including the running number, so comparing them checks
// both the order and the renumbering.
QStringList row_texts(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

}  // namespace

// A drop rebuilds the list inside the model's move notification: one announcement, every row
// once, in the dropped order.
TEST(PlacementSequence, DraggingRowsToTheTop) {
    // The same gesture is tried on both lists of one dock. Sequential mode comes first because the
    // print order list is shown in it, and row rectangles can only be hit with the mouse when the
    // list is laid out on screen.
    PlacementDock dock;
    dock.set_print_sequence_mode(QStringLiteral("sequential"));
    dock.set_print_order({"/p/a.stl", "/p/b.stl", "/p/c.stl", "/p/d.stl"});
    dock.resize(430, 900);
    dock.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dock));

    // Created after the order was set, so the count covers the drag alone.
    QSignalSpy order(&dock, &PlacementDock::print_order_changed);
    // Row 3 goes above row 0: a, b, c, d becomes d, a, b, c, and the other three keep their
    // relative order.
    drag_row(dock.sequence_order_list, 3, 0);
    ASSERT_EQ(order.count(), 1);
    const QStringList dragged{"/p/d.stl", "/p/a.stl", "/p/b.stl", "/p/c.stl"};
    // The payload, the getter and the visible rows are compared separately, since the list could
    // show the right order while announcing or returning another one.
    EXPECT_EQ(order.takeFirst().at(0).toStringList(), dragged);
    EXPECT_EQ(dock.print_order(), dragged);
    EXPECT_EQ(row_texts(dock.sequence_order_list), (QStringList{"1. d.stl", "2. a.stl", "3. b.stl", "4. c.stl"}));

    // The island list is hidden outside islands mode, so the mode changes before its rows are
    // dragged. The areas 1, 2 and 3 identify the islands in the row texts.
    dock.set_print_sequence_mode(QStringLiteral("islands"));
    dock.set_island_components({island(10, 0, 1), island(20, 0, 2), island(30, 0, 3)}, 100.0);
    // Lets the newly shown island section be laid out, since drag_row computes its mouse positions
    // from the row rectangles.
    QApplication::processEvents();
    QSignalSpy island_order(&dock, &PlacementDock::island_order_changed);
    QSignalSpy levels(&dock, &PlacementDock::island_levels_changed);
    drag_row(dock.island_order_list, 2, 0);
    ASSERT_EQ(island_order.count(), 1);
    // One drop announces the new island order once and the changed levels once, because the order
    // is stored in the selected level.
    EXPECT_EQ(levels.count(), 1);
    const QVariantList islands = island_order.takeFirst().at(0).toList();
    ASSERT_EQ(islands.size(), 3);
    EXPECT_EQ(islands[0].toMap().value("center").toList(), (QVariantList{30.0, 0.0}));
    // Ids follow the position: the island at X 30 was third and becomes 1 after the drop, in the
    // record as well as in the row text.
    EXPECT_EQ(islands[0].toMap().value("id"), 1);
    EXPECT_EQ(dock.island_order_list->count(), 3);
    EXPECT_EQ(dock.island_order_list->item(0)->text(), "1. Остров: X 30.0, Y 0.0 • 3 мм²");
    EXPECT_EQ(dock.island_order_list->item(1)->text(), "2. Остров: X 10.0, Y 0.0 • 1 мм²");
}

namespace {

// The expected style sheets are compared as whole strings, so a change of a colour or a width in
// the dock has to be repeated here. The thick border is paid for with padding: 3 + 6 pixels
// vertically equal the 1 + 8 of an unselected button, so selecting a mode does not change its
// height.
const char* const kLightSelected =
    "QPushButton{background-color:#F5FAFF;color:#163A59;border:3px solid #1687D9;border-radius:9px;padding:6px 9px;"
    "font-weight:700;}QPushButton:hover{background-color:#F5FAFF;border-color:#1687D9;}";
// Hovering widens the border by one pixel and takes one from the padding, 1 + 8 = 2 + 7 and 1 + 10
// = 2 + 9, so the label does not jump under the pointer.
const char* const kLightNormal =
    "QPushButton{background-color:#FFFFFF;color:#20252B;border:1px solid #AEB7C1;border-radius:9px;padding:8px 10px;"
    "font-weight:600;}QPushButton:hover{background-color:#F4F7FA;border:2px solid #1687D9;padding:7px 9px;}";
// The dark pair repeats the widths and paddings of the light pair; the colours are what differs.
const char* const kDarkSelected =
    "QPushButton{background-color:#263B4D;color:#FFFFFF;border:3px solid #42A5F5;border-radius:9px;padding:6px 9px;"
    "font-weight:700;}QPushButton:hover{background-color:#263B4D;border-color:#42A5F5;}";
const char* const kDarkNormal =
    "QPushButton{background-color:#2D333B;color:#F0F3F6;border:1px solid #59636E;border-radius:9px;padding:8px 10px;"
    "font-weight:600;}QPushButton:hover{background-color:#343B44;border:2px solid #42A5F5;padding:7px 9px;}";
// One look for both themes and no hover rule, so a disabled button does not react to the pointer.
const char* const kDisabled =
    "QPushButton{background-color:#E4E8EC;color:#8A949E;border:1px solid #C6CDD4;border-radius:9px;padding:8px 10px;"
    "font-weight:600;}";

// The application's theme flag for one test; the light theme again afterwards.
struct ThemeFlag {
    // Setting the property restyles nothing by itself in these tests: create the dock afterwards
    // or call its refresh for the buttons to follow.
    explicit ThemeFlag(bool dark) { qApp->setProperty("darkTheme", dark); }
    // Runs on an early return from a failed ASSERT too, so a dark flag cannot leak into later
    // tests of the process. It sets false and not the earlier value, so two of these must not be
    // nested.
    ~ThemeFlag() { qApp->setProperty("darkTheme", false); }
};

// The positions matter: by layer 0, sequential 1, batched 2, islands 3. ModeSelectorSignals picks
// the expected button by this index.
std::array<QPushButton*, 4> mode_buttons(const PlacementDock& d) {
    return {d.sequence_by_layer, d.sequence_sequential, d.sequence_batched, d.sequence_islands};
}

// The first argument of each recorded emission in order; a silent call gives an empty list, and an
// announcement made twice shows up as two entries.
QStringList emitted_texts(QSignalSpy& spy) {
    QStringList out;
    for (const QList<QVariant>& args : spy) out << args.at(0).toString();
    return out;
}

}  // namespace

// Runs each way of changing the mode on a fresh dock and checks what was announced, what was
// stored and which button is checked. A press announces even when the mode stays the same, the
// setter announces only when asked to, and vase mode announces only when it forces a change.
TEST(PlacementSequence, ModeSelectorSignals) {
    struct Case {
        const char* name;
        std::function<void(PlacementDock&)> setup;
        // A case whose call returns nothing answers false, matching the default of `result`. For
        // vase mode the value tells whether the switch changed the print mode.
        std::function<bool(PlacementDock&)> act;  // the call's result where it has one
        QStringList emitted;
        const char* mode;
        bool result = false;
        // Optional extra checks, run last because they may change the dock themselves.
        std::function<void(PlacementDock&)> check = {};
    };
    const auto none = [](PlacementDock&) {};
    const auto vase_on = [](PlacementDock& d) { d.set_vase_mode_active(true); };
    // Unknown ids and words, differing capitals included, fall back to by_layer, and with vase
    // mode on that fallback becomes sequential. So id 7 pressed in islands mode announces
    // by_layer, while "Islands" passed to the setter ends in by_layer without a signal.
    const std::vector<Case> cases = {
        {"pressing the current button", none, [](PlacementDock& d) { d.sequence_by_layer->click(); return false; },
         {"by_layer"}, "by_layer"},
        {"pressing batched", none, [](PlacementDock& d) { d.sequence_batched->click(); return false; }, {"batched"},
         "batched",
         false, [](PlacementDock& d) { EXPECT_EQ(d.sequence_batched->styleSheet(), kLightSelected); }},
        {"an unknown id", [](PlacementDock& d) { d.set_print_sequence_mode("islands"); },
         [](PlacementDock& d) { d._on_sequence_mode_clicked(7); return false; }, {"by_layer"}, "by_layer"},
        {"a capitalised word", [](PlacementDock& d) { d.set_print_sequence_mode("islands"); },
         [](PlacementDock& d) { d.set_print_sequence_mode("Islands"); return false; }, {}, "by_layer"},
        {"a capitalised word under vase", [](PlacementDock& d) {
             // Vase mode moves by_layer to sequential, then batched is chosen on top. The unknown
             // word "BATCHED" must therefore end in sequential: not in batched, which it
             // resembles, and not in by_layer, which vase mode rules out.
             d.set_vase_mode_active(true);
             d.set_print_sequence_mode("batched");
         },
         [](PlacementDock& d) { d.set_print_sequence_mode("BATCHED"); return false; }, {}, "sequential"},
        {"by_layer with emission under vase", vase_on,
         [](PlacementDock& d) { d.set_print_sequence_mode("by_layer", true); return false; }, {"sequential"},
         "sequential", false,
         [](PlacementDock& d) {
             // The request for by_layer is stored and announced as sequential, and the buttons
             // follow the stored mode and not the requested word.
             EXPECT_FALSE(d.sequence_by_layer->isEnabled());
             EXPECT_FALSE(d.sequence_by_layer->isChecked());
             EXPECT_TRUE(d.sequence_sequential->isChecked());
             EXPECT_EQ(d.sequence_sequential->styleSheet(), kLightSelected);
         }},
        {"by_layer pressed under vase", [](PlacementDock& d) {
             // Starting from islands shows that the press really changes the mode: button id 0
             // stands for by_layer and is turned into sequential on its way.
             d.set_vase_mode_active(true);
             d.set_print_sequence_mode("islands");
         },
         [](PlacementDock& d) { d._on_sequence_mode_clicked(0); return false; }, {"sequential"}, "sequential"},
        {"emit false stays silent", none,
         [](PlacementDock& d) { d.set_print_sequence_mode("islands", false); return false; }, {}, "islands"},
        {"vase on from by_layer", none, [](PlacementDock& d) { return d.set_vase_mode_active(true); },
         {"sequential"}, "sequential", true,
         [](PlacementDock& d) {
             // The forced change to sequential also brings up that mode's order controls, as a
             // change made by the user would.
             EXPECT_TRUE(d.sequence_order_list->isVisibleTo(d.root));
             EXPECT_TRUE(d.sequence_up_button->isVisibleTo(d.root));
             EXPECT_FALSE(d.sequence_by_layer->isEnabled());
             EXPECT_EQ(d.sequence_by_layer->toolTip(),
                       "Недоступно в режиме вазы: выберите печать по одной, пакетами или островами.");
             EXPECT_EQ(d.sequence_by_layer->styleSheet(), kDisabled);
             EXPECT_EQ(d.sequence_sequential->styleSheet(), kLightSelected);
         }},
        {"vase on a second time", vase_on, [](PlacementDock& d) { return d.set_vase_mode_active(true); }, {},
         "sequential"},
        {"vase on in batched", [](PlacementDock& d) { d.set_print_sequence_mode("batched"); },
         [](PlacementDock& d) { return d.set_vase_mode_active(true); }, {}, "batched"},
        {"vase on in islands", [](PlacementDock& d) { d.set_print_sequence_mode("islands"); },
         [](PlacementDock& d) { return d.set_vase_mode_active(true); }, {}, "islands"},
        {"vase off", vase_on, [](PlacementDock& d) { return d.set_vase_mode_active(false); }, {}, "sequential",
         false,
         [](PlacementDock& d) {
             // Leaving vase mode gives the button back but does not return to by_layer: the mode
             // stays sequential and nothing is announced, which is why the call answers false.
             EXPECT_TRUE(d.sequence_by_layer->isEnabled());
             EXPECT_EQ(d.sequence_by_layer->toolTip(), "Все детали по слоям");
             EXPECT_EQ(d.sequence_by_layer->styleSheet(), kLightNormal);
         }},
        {"English vase note", [](PlacementDock& d) { d.retranslate("en"); },
         [](PlacementDock& d) { return d.set_vase_mode_active(true); }, {"sequential"}, "sequential", true,
         [](PlacementDock& d) {
             EXPECT_EQ(d.sequence_by_layer->toolTip(),
                       "Unavailable in vase mode: choose one at a time, batches or islands.");
             // Switching back inside the check shows that the ordinary tooltip returns in the
             // language set last, not in the one the dock started with.
             d.set_vase_mode_active(false);
             EXPECT_EQ(d.sequence_by_layer->toolTip(), "All objects by layer");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlacementDock dock;
        c.setup(dock);
        // Connected after the setup, so a mode set there, or the change forced by vase mode, does
        // not count as part of the tested call.
        QSignalSpy spy(&dock, &PlacementDock::print_sequence_changed);
        EXPECT_EQ(c.act(dock), c.result);
        EXPECT_EQ(emitted_texts(spy), c.emitted);
        EXPECT_EQ(dock.print_sequence_mode(), c.mode);
        // The checked button is the stored mode's, unless that button is the disabled one.
        for (QPushButton* button : mode_buttons(dock)) {
            // Translates the expected word into an index of mode_buttons; a word that is none of
            // the first three means islands. The two orders have to be kept in step.
            const bool is_mode = button == mode_buttons(dock)[std::string(c.mode) == "by_layer"     ? 0
                                                              : std::string(c.mode) == "sequential" ? 1
                                                              : std::string(c.mode) == "batched"    ? 2
                                                                                                    : 3];
            EXPECT_EQ(button->isChecked(), is_mode) << button->text().toStdString();
        }
        if (c.check) c.check(dock);
    }
}

// One dock goes through all four modes in turn, so controls left over from the mode before would
// be noticed as well as missing ones.
TEST(PlacementSequence, ControlsFollowTheMode) {
    struct Case {
        const char* mode;
        // Expected visibility of the order list with its arrows, the batch size with its label,
        // and the island section.
        bool order, batch, islands;
    };
    // Batched is the one mode that shows two groups, since batches are printed in the listed order
    // too.
    const Case cases[] = {{"by_layer", false, false, false},
                          {"sequential", true, false, false},
                          {"batched", true, true, false},
                          {"islands", false, false, true}};
    PlacementDock dock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        dock.set_print_sequence_mode(c.mode);
        for (QWidget* w : std::initializer_list<QWidget*>{dock.sequence_order_list, dock.sequence_up_button,
                                                          dock.sequence_down_button})
            EXPECT_EQ(w->isVisibleTo(dock.root), c.order);
        // isVisibleTo asks whether the widget would be visible if the root were shown. The dock is
        // never shown here, so isVisible would answer false for everything.
        EXPECT_EQ(dock.sequence_batch_label->isVisibleTo(dock.root), c.batch);
        EXPECT_EQ(dock.sequence_batch_layers->isVisibleTo(dock.root), c.batch);
        EXPECT_EQ(dock.island_section_host->isVisibleTo(dock.root), c.islands);
    }
    // The batch size is answered in every mode, never below 1.
    PlacementDock fresh;
    // The dock is in its starting mode, where the batch controls are hidden, and the getter still
    // answers the default of 5.
    EXPECT_EQ(fresh.print_sequence_batch_layers(), 5);
    fresh.sequence_batch_layers->setValue(999);
    EXPECT_EQ(fresh.print_sequence_batch_layers(), 999);
    // A negative entry comes back as 1, so a caller can rely on at least one layer per batch.
    fresh.sequence_batch_layers->setValue(-3);
    EXPECT_EQ(fresh.print_sequence_batch_layers(), 1);
}

// The refresh takes the colours from the application flag and the selection from the stored mode.
// The test sets each of these against something that contradicts it: a dark palette and a wrong
// checked state.
TEST(PlacementSequence, RestyleFollowsTheThemeAndTheStoredMode) {
    PlacementDock dock;
    dock.set_vase_mode_active(true);  // sequential, by-layer disabled
    EXPECT_EQ(dock.sequence_sequential->styleSheet(), kLightSelected);
    EXPECT_EQ(dock.sequence_islands->styleSheet(), kLightNormal);
    {
        // The flag lives to the end of this block, so the refresh further down sees the light
        // theme again.
        const ThemeFlag dark(true);
        // The existing buttons keep their light style until this call reads the flag.
        dock._refresh_sequence_button_styles();
        EXPECT_EQ(dock.sequence_sequential->styleSheet(), kDarkSelected);
        EXPECT_EQ(dock.sequence_batched->styleSheet(), kDarkNormal);
        EXPECT_EQ(dock.sequence_islands->styleSheet(), kDarkNormal);
        EXPECT_EQ(dock.sequence_by_layer->styleSheet(), kDisabled);
    }
    // A dark palette on the dock itself is no dark theme.
    QPalette palette = dock.palette();
    // The flag is light again here while the dock's own window colour is black; a refresh that
    // judged the theme by the palette would pick the dark style.
    palette.setColor(QPalette::Window, Qt::black);
    dock.setPalette(palette);
    dock._refresh_sequence_button_styles();
    EXPECT_EQ(dock.sequence_sequential->styleSheet(), kLightSelected);

    // A checked state that disagrees with the stored mode: the stored mode wins, silently.
    dock.set_vase_mode_active(false);
    {
        // Without the blockers the buttons' signals could reach the dock and change the stored
        // mode, and the two states would agree again. Both are blocked because checking one button
        // unchecks the other.
        const QSignalBlocker a(dock.sequence_islands), b(dock.sequence_sequential);
        dock.sequence_islands->setChecked(true);
    }
    // The precondition of the rest: if sequential were still checked, the refresh would have
    // nothing to correct and the checks below would pass for no reason.
    ASSERT_FALSE(dock.sequence_sequential->isChecked());
    QSignalSpy mode(&dock, &PlacementDock::print_sequence_changed);
    QSignalSpy toggled(dock.sequence_sequential, &QPushButton::toggled);
    dock._refresh_sequence_button_styles();
    EXPECT_TRUE(dock.sequence_sequential->isChecked());
    EXPECT_FALSE(dock.sequence_islands->isChecked());
    // Neither the button nor the dock may announce the correction, since the mode did not change
    // and a listener would take it for a user's choice.
    EXPECT_EQ(toggled.count(), 0);
    EXPECT_EQ(mode.count(), 0);
    EXPECT_EQ(dock.sequence_sequential->styleSheet(), kLightSelected);
    EXPECT_EQ(dock.sequence_islands->styleSheet(), kLightNormal);
    EXPECT_EQ(dock.sequence_by_layer->styleSheet(), kLightNormal);
}

// The window's theme switch sets the flag first, then restyles the dock's buttons.
TEST(PlacementSequence, WindowThemeSwitchRestylesTheModeButtons) {
    // Goes through the real window to check the order of the two steps: restyling before the flag
    // is set would leave the buttons in the previous theme.
    murvane::main::MainWindow window;
    PlacementDock* dock = gui_test::parts(window).right.placement;
    ASSERT_NE(dock, nullptr);
    window.theme().apply_theme(true);
    // The new window starts in by_layer mode, so that button carries the selected look and islands
    // the ordinary one.
    EXPECT_EQ(dock->sequence_by_layer->styleSheet(), kDarkSelected);
    EXPECT_EQ(dock->sequence_islands->styleSheet(), kDarkNormal);
    // Checks the way back and leaves the application-wide flag light for the tests that follow.
    window.theme().apply_theme(false);
    EXPECT_EQ(dock->sequence_by_layer->styleSheet(), kLightSelected);
    EXPECT_EQ(dock->sequence_islands->styleSheet(), kLightNormal);
}

// What the operator sees of the mode buttons in both themes, vase mode on: the selected button's
// accent border on its tint, an unselected one on its own background, the disabled one grey.
TEST(PlacementSequence, ModeButtonScreenshots) {
    // Expected pixel colours. They are written in lower case because QColor::name answers that
    // way, and they repeat the values of the style sheet constants above.
    struct Case {
        bool dark;
        const char* selected_border;
        const char* selected_bg;
        const char* normal_bg;
    };
    const Case cases[] = {{false, "#1687d9", "#f5faff", "#ffffff"}, {true, "#42a5f5", "#263b4d", "#2d333b"}};
    // The folder is created relative to the working directory and receives one picture per theme.
    QDir().mkpath(QStringLiteral("artifacts"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dark ? "dark" : "light");
        // Set before the dock exists, so the calls that style the buttons below already see this
        // theme.
        const ThemeFlag theme(c.dark);
        PlacementDock dock;
        // Vase mode comes first and moves the mode to sequential, then batched is chosen. That
        // puts three looks into one picture: batched selected, sequential and islands ordinary,
        // by_layer disabled.
        dock.set_vase_mode_active(true);
        dock.set_print_sequence_mode("batched");
        dock.resize(430, 900);
        dock.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dock));
        QApplication::processEvents();
        // Grabs the group alone, so the positions read from the picture have to be relative to the
        // group and not to the dock.
        const QImage shot = dock.sequence_group->grab().toImage();
        ASSERT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(QStringLiteral("artifacts/sequence_mode_buttons_") + (c.dark ? "dark" : "light") +
                              QStringLiteral(".png")));
        // Pixels along the top edge of a button, halfway across: border, then background.
        const auto at = [&](QPushButton* button, int y) {
            // The button's point is mapped into the group and then scaled, because the image
            // counts device pixels: at a ratio of 2 the point (100, 5) is read at (200, 10).
            const QPoint p = button->mapTo(dock.sequence_group, QPoint(button->width() / 2, y));
            return shot.pixelColor(p * shot.devicePixelRatio()).name();
        };
        // The depths follow from the style sheets. A selected button has a border on rows 0 to 2
        // and padding on rows 3 to 8, so row 1 hits the border and row 5 the background above the
        // label. The others have a border on row 0 and padding on rows 1 to 8, so row 4 is
        // background. Changing the widths means choosing new rows here.
        EXPECT_EQ(at(dock.sequence_batched, 1), c.selected_border);
        EXPECT_EQ(at(dock.sequence_batched, 5), c.selected_bg);
        EXPECT_EQ(at(dock.sequence_sequential, 4), c.normal_bg);
        EXPECT_EQ(at(dock.sequence_islands, 4), c.normal_bg);
        EXPECT_EQ(at(dock.sequence_by_layer, 4), "#e4e8ec");
        dock.close();
    }
}

// Replacing the list, moving rows and publishing are run on a fresh dock per case. Setting an
// order is silent; a completed move or an explicit publish announces the full path list once.
TEST(PlacementSequence, PrintOrderList) {
    const QStringList four{"/p/a.stl", "/p/b.stl", "/p/c.stl", "/p/d.stl"};
    struct Case {
        const char* name;
        std::function<void(PlacementDock&)> setup;
        std::function<void(PlacementDock&)> act;
        // One path list per expected announcement, so an empty list means silence.
        QList<QStringList> emitted;
        QStringList order;
        QStringList rows;
        // The expected current row, -1 for none.
        int current;
    };
    // Builds a setup with four files and a chosen row. The list and the row are captured by value,
    // because the returned function is stored in the table and runs after this call has ended.
    const auto with_four = [four](int current) {
        return [four, current](PlacementDock& d) {
            d.set_print_order(four);
            d.sequence_order_list->setCurrentRow(current);
        };
    };
    const auto none = [](PlacementDock&) {};
    const QStringList four_rows{"1. a.stl", "2. b.stl", "3. c.stl", "4. d.stl"};
    // A move adds its offset to the current row. A target outside the list, or no current row,
    // leaves order, selection and signals untouched. An offset of -2 from row 3 lands on row 1, so
    // a, b, c, d becomes a, d, b, c and the selection travels along. An offset of 0 is a valid
    // target and announces the unchanged order. Rows show the part after the last slash or
    // backslash, while the paths are kept as given, duplicates included.
    const std::vector<Case> cases = {
        {"empty", none, [](PlacementDock& d) { d.set_print_order({}); }, {}, {}, {}, -1},
        {"current row 5 of 6, then three paths",
         [](PlacementDock& d) {
             // Index 4 is the fifth row. The new list has three rows, so the selection moves to
             // the last one, index 2, and is not dropped.
             d.set_print_order({"1", "2", "3", "4", "5", "6"});
             d.sequence_order_list->setCurrentRow(4);
         },
         [](PlacementDock& d) { d.set_print_order({"/q/x.stl", "/q/y.stl", "/q/z.stl"}); }, {},
         {"/q/x.stl", "/q/y.stl", "/q/z.stl"}, {"1. x.stl", "2. y.stl", "3. z.stl"}, 2},
        {"no current row, then a list", with_four(-1),
         [](PlacementDock& d) { d.set_print_order({"/q/x.stl", "/q/y.stl"}); }, {}, {"/q/x.stl", "/q/y.stl"},
         {"1. x.stl", "2. y.stl"}, 0},
        {"a new order is never announced", with_four(3),
         [](PlacementDock& d) { d.set_print_order({"/p/d.stl", "/p/a.stl"}); }, {}, {"/p/d.stl", "/p/a.stl"},
         {"1. d.stl", "2. a.stl"}, 1},
        {"a path twice", none, [](PlacementDock& d) { d.set_print_order({"/p/a.stl", "/p/a.stl"}); }, {},
         {"/p/a.stl", "/p/a.stl"}, {"1. a.stl", "2. a.stl"}, 0},
        {"equal file names", none, [](PlacementDock& d) { d.set_print_order({"/x/wall.stl", "/y/wall.stl"}); }, {},
         {"/x/wall.stl", "/y/wall.stl"}, {"1. wall.stl", "2. wall.stl"}, 0},
        {"paths come back unchanged", none,
         [](PlacementDock& d) { d.set_print_order({"C:\\Jobs\\Wall.STL", "rel/./Part.obj", "a/b\\c.stl", "x.stl"}); },
         {}, {"C:\\Jobs\\Wall.STL", "rel/./Part.obj", "a/b\\c.stl", "x.stl"},
         {"1. Wall.STL", "2. Part.obj", "3. c.stl", "4. x.stl"}, 0},
        {"top row up", with_four(0), [](PlacementDock& d) { d._move_sequence_item(-1); }, {}, four, four_rows, 0},
        {"bottom row down", with_four(3), [](PlacementDock& d) { d._move_sequence_item(1); }, {}, four, four_rows, 3},
        {"no current row", with_four(-1), [](PlacementDock& d) { d._move_sequence_item(1); }, {}, four, four_rows,
         -1},
        {"empty list", none, [](PlacementDock& d) { d._move_sequence_item(1); }, {}, {}, {}, -1},
        {"second of four down", with_four(1), [](PlacementDock& d) { d._move_sequence_item(1); },
         {{"/p/a.stl", "/p/c.stl", "/p/b.stl", "/p/d.stl"}}, {"/p/a.stl", "/p/c.stl", "/p/b.stl", "/p/d.stl"},
         {"1. a.stl", "2. c.stl", "3. b.stl", "4. d.stl"}, 2},
        {"a move of 0", with_four(1), [](PlacementDock& d) { d._move_sequence_item(0); }, {four}, four, four_rows, 1},
        {"a move of -2", with_four(3), [](PlacementDock& d) { d._move_sequence_item(-2); },
         {{"/p/a.stl", "/p/d.stl", "/p/b.stl", "/p/c.stl"}}, {"/p/a.stl", "/p/d.stl", "/p/b.stl", "/p/c.stl"},
         {"1. a.stl", "2. d.stl", "3. b.stl", "4. c.stl"}, 1},
        {"publishing an unchanged order", with_four(2), [](PlacementDock& d) { d._emit_print_order(); }, {four},
         four, four_rows, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlacementDock dock;
        c.setup(dock);
        QSignalSpy spy(&dock, &PlacementDock::print_order_changed);
        c.act(dock);
        QList<QStringList> emitted;
        for (const QList<QVariant>& args : spy) emitted << args.at(0).toStringList();
        EXPECT_EQ(emitted, c.emitted);
        EXPECT_EQ(dock.print_order(), c.order);
        EXPECT_EQ(row_texts(dock.sequence_order_list), c.rows);
        EXPECT_EQ(dock.sequence_order_list->currentRow(), c.current);
        // The tooltip holds the full path. For equal names such as the two wall.stl files it is
        // what tells the rows apart.
        for (int i = 0; i < dock.sequence_order_list->count(); ++i)
            EXPECT_EQ(dock.sequence_order_list->item(i)->toolTip(), c.order[i]);
    }
}

namespace {

// The levels as JSON, so that nested lists and records can be compared with a literal in one step.
Json exported(const PlacementDock& dock) { return murvane::qt_text::to_json(dock.island_sequence_levels()); }

// Island rows as (x, y, id) of their records, top to bottom.
std::vector<std::tuple<double, double, int>> island_rows(const QVariantList& records) {
    // Reading is lenient: a missing centre or coordinate counts as 0 and a missing id as -1. A
    // record without a centre therefore looks like one at the origin, and a test that has to tell
    // them apart must look at the record itself.
    std::vector<std::tuple<double, double, int>> out;
    for (const QVariant& record : records) {
        const QVariantMap map = record.toMap();
        const QVariantList center = map.value("center").toList();
        out.emplace_back(center.value(0).toDouble(), center.value(1).toDouble(), map.value("id", -1).toInt());
    }
    return out;
}

using Rows = std::vector<std::tuple<double, double, int>>;

}  // namespace

// Covers where the height comes from and how a received island list finds its level. With no level
// selected the spin box value counts; a height given with the islands creates or replaces the
// level at that height and selects it.
TEST(PlacementSequence, IslandHeightAndReceivedIslands) {
    PlacementDock dock;
    dock.island_section_height->setValue(150.0);
    EXPECT_DOUBLE_EQ(dock.island_sequence_height(), 150.0);
    EXPECT_TRUE(dock.island_sequence_order().isEmpty());

    // Without a height and without a level: a level at the spin box value.
    dock.set_island_components({island(1, 2, 12.5), island(3, 4, 13.5)});
    // Stops the test here, since the next line reads the first level.
    ASSERT_EQ(dock._island_levels.size(), 1u);
    EXPECT_DOUBLE_EQ(dock._island_levels[0].height_mm, 150.0);
    EXPECT_EQ(row_texts(dock.island_levels_list), QStringList{"1. Высота 150.00 мм — островов: 2"});
    // Areas are shown without decimals. 12.5 and 13.5 lie exactly halfway and go to the even
    // neighbour, which gives 12 and 14.
    EXPECT_EQ(row_texts(dock.island_order_list),
              (QStringList{"1. Остров: X 1.0, Y 2.0 • 12 мм²", "2. Остров: X 3.0, Y 4.0 • 14 мм²"}));

    // A selected level's height wins over the spin box; a negative one is stored at 0.
    dock.set_island_components({}, 250.0);
    // Typing a height does not change the selected level: 150 is in the spin box, and the answer
    // stays 250.
    dock.island_section_height->setValue(150.0);
    EXPECT_DOUBLE_EQ(dock.island_sequence_height(), 250.0);
    EXPECT_EQ(dock.island_order_list->count(), 0);
    EXPECT_EQ(dock.island_hint->text(), "Укажите высоту и нажмите «Добавить высоту и разметить».");
    dock.set_island_components({island(5, 5)}, -5.0);
    // The rows are sorted by height and not by arrival: 150, 250 and -5 were given in that order,
    // and the last is stored as 0 and listed first.
    EXPECT_EQ(row_texts(dock.island_levels_list),
              (QStringList{"1. Высота 0.00 мм — островов: 1", "2. Высота 150.00 мм — островов: 2",
                           "3. Высота 250.00 мм — островов: 0"}));
    // The selection follows the level that has just received islands, here to the top row.
    EXPECT_EQ(dock.island_levels_list->currentRow(), 0);
    EXPECT_EQ(dock.island_hint->text(),
              "Найдены острова: 1. Перетащите строки или используйте стрелки: номер задаёт последовательность "
              "печати выше этой высоты.");

    // 100.0000008 is the level at 100; 100.000002 is a level of its own.
    dock.set_island_components({}, 100.0);
    // The heights differ by 0.0000008 and share a level, so the count stays at the three levels
    // from above plus the one at 100. The next height differs by 0.000002 and adds a fifth.
    dock.set_island_components({island(1, 1)}, 100.0000008);
    EXPECT_EQ(dock._island_levels.size(), 4u);
    dock.set_island_components({}, 100.000002);
    EXPECT_EQ(dock._island_levels.size(), 5u);
}

// Records with missing or unreadable parts are kept in the list and shown with zeros. The export
// is stricter and leaves out islands whose centre cannot be read.
TEST(PlacementSequence, IslandRowsReadWhatTheyCan) {
    PlacementDock dock;
    const QVariantMap no_center{{"area_mm2", QVariant()}};
    const QVariantMap one_coordinate{{"center", QVariantList{7.0}}, {"area_mm2", -5.0}};
    // One unreadable coordinate spoils the whole centre: the row shows X 0.0, although 2.25 could
    // be read by itself.
    const QVariantMap text_coordinates{{"center", QVariantList{"2.25", "x"}}};
    const QVariantMap full{{"center", QVariantList{"1.25", 2}}, {"area_mm2", "12.5"}, {"paths", QVariantList{1, 2}},
                           {"source_indices", QVariantList{0}}, {"model_path", "/m/a.stl"}};
    dock.set_island_components({no_center, one_coordinate, text_coordinates, full}, 10.0);
    // A missing or negative area is shown as 0. Numbers given as text are accepted, and halves go
    // to the even digit: 1.25 becomes 1.2 and 12.5 becomes 12.
    EXPECT_EQ(row_texts(dock.island_order_list),
              (QStringList{"1. Остров: X 0.0, Y 0.0 • 0 мм²", "2. Остров: X 0.0, Y 0.0 • 0 мм²",
                           "3. Остров: X 0.0, Y 0.0 • 0 мм²", "4. Остров: X 1.2, Y 2.0 • 12 мм²"}));
    const QVariantList order = dock.island_sequence_order();
    // Ids count the rows from 1 and include the unreadable ones, so the readable island is number
    // 4.
    EXPECT_EQ(island_rows(order), (Rows{{0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {1.25, 2, 4}}));
    // Every other field travels as it came.
    EXPECT_EQ(order[3].toMap().value("area_mm2"), "12.5");
    EXPECT_EQ(order[3].toMap().value("model_path"), "/m/a.stl");
    EXPECT_EQ(order[3].toMap().value("paths"), (QVariantList{1, 2}));
    // Only readable centres are exported; the level itself always is.
    EXPECT_EQ(exported(dock), Json::parse(R"([{"height_mm": 10.0, "order": [{"center": [1.25, 2.0]}]}])"));

    // The current row keeps its position, the last row when the list shrinks, else the first.
    dock.island_order_list->setCurrentRow(3);
    // The new list belongs to another height and has three rows, so the current row goes from
    // index 3 to index 2.
    dock.set_island_components({island(1, 1), island(2, 2), island(3, 3)}, 20.0);
    EXPECT_EQ(dock.island_order_list->currentRow(), 2);
    // Without a current row the refilled list selects its first row.
    dock.island_order_list->setCurrentRow(-1);
    dock.set_island_components({island(1, 1), island(2, 2)}, 20.0);
    EXPECT_EQ(dock.island_order_list->currentRow(), 0);

    // A row without data reads as an empty record.
    dock.island_order_list->addItem(QStringLiteral("bare"));
    // Reading the order must not fail on an item without a record; it contributes an empty one and
    // keeps its place.
    EXPECT_EQ(dock.island_sequence_order().back(), QVariantMap());
}

// Feeds saved levels in many shapes into a dock that already holds one. What cannot be read is
// dropped entry by entry, and the first readable entry becomes the selected level, whatever its
// height.
TEST(PlacementSequence, IslandLevelRestore) {
    struct Case {
        const char* name;
        const char* raw;
        // Compared in the exported form, where heights are numbers in ascending order and islands
        // are records with nothing but a centre, whichever form came in.
        const char* levels;          // exported afterwards
        // No stored height is negative, so -1 is free to mean that nothing is selected.
        double selected;             // selected height, -1 for none
        Rows shown;                  // the island list afterwards
    };
    // "height_mm" goes before "height" and "order" before "components". An entry with neither
    // height key lies at 0, while one with null or text that is no number is dropped. Heights 100
    // and 100.0000005 fall together and the later entry wins with its height and islands. With 300
    // before 100 the export is sorted but 300 stays selected. Island ids are counted after the
    // unreadable islands have been dropped.
    const Case cases[] = {
        {"no entries", "[]", "[]", -1, {}},
        {"null", "null", "[]", -1, {}},
        {"zero", "0", "[]", -1, {}},
        {"false", "false", "[]", -1, {}},
        {"text in place of the list", R"("levels")", "[]", -1, {}},
        {"a record in place of the list", R"({"height_mm": 5, "order": [[1, 2]]})", "[]", -1, {}},
        {"fallback keys and both island forms", R"([{"height": 250, "components": [[10, 20], {"center": [30, 40]}]}])",
         R"([{"height_mm": 250.0, "order": [{"center": [10.0, 20.0]}, {"center": [30.0, 40.0]}]}])", 250,
         {{10, 20, 1}, {30, 40, 2}}},
        {"main keys first", R"([{"height_mm": 10, "height": 20, "order": [[1, 1]], "components": [[2, 2]]}])",
         R"([{"height_mm": 10.0, "order": [{"center": [1.0, 1.0]}]}])", 10, {{1, 1, 1}}},
        {"no height at all", R"([{"order": [[1, 1]]}])", R"([{"height_mm": 0.0, "order": [{"center": [1.0, 1.0]}]}])",
         0, {{1, 1, 1}}},
        {"a negative height", R"([{"height_mm": -5}])", R"([{"height_mm": 0.0, "order": []}])", 0, {}},
        {"a numeric text", R"([{"height_mm": " 12.5 ", "order": [["1.5", "2"]]}])",
         R"([{"height_mm": 12.5, "order": [{"center": [1.5, 2.0]}]}])", 12.5, {{1.5, 2, 1}}},
        {"a height that is no number", R"([{"height_mm": "high", "order": [[1, 1]]}, {"height_mm": null}])", "[]",
         -1, {}},
        {"entries that are no records", R"([5, "x", [1, 2], {"height_mm": 7}])", R"([{"height_mm": 7.0, "order": []}])",
         7, {}},
        {"0.0000005 apart is one level",
         R"([{"height_mm": 100, "order": [[1, 1]]}, {"height_mm": 100.0000005, "order": [[2, 2]]}])",
         R"([{"height_mm": 100.0000005, "order": [{"center": [2.0, 2.0]}]}])", 100.0000005, {{2, 2, 1}}},
        {"0.00001 apart are two levels", R"([{"height_mm": 100}, {"height_mm": 100.00001}])",
         R"([{"height_mm": 100.0, "order": []}, {"height_mm": 100.00001, "order": []}])", 100, {}},
        {"300 then 100", R"([{"height_mm": 300, "order": [[3, 3]]}, {"height_mm": 100, "order": [[1, 1]]}])",
         R"([{"height_mm": 100.0, "order": [{"center": [1.0, 1.0]}]}, {"height_mm": 300.0, "order": [{"center": [3.0, 3.0]}]}])",
         300, {{3, 3, 1}}},
        {"unreadable islands dropped, the rest renumbered",
         R"([{"height_mm": 5, "order": [[1], ["x", 2], {"id": 3}, {"center": {"x": 1}}, [5, 6, 99], "78", [7, 8]]}])",
         R"([{"height_mm": 5.0, "order": [{"center": [5.0, 6.0]}, {"center": [7.0, 8.0]}]}])", 5,
         {{5, 6, 1}, {7, 8, 2}}},
        {"every island dropped", R"([{"height_mm": 5, "order": [[1]]}])", R"([{"height_mm": 5.0, "order": []}])", 5,
         {}},
        {"empty island lists", R"([{"height_mm": 1, "order": null}, {"height_mm": 2, "order": 0},
                                   {"height_mm": 3, "order": false}, {"height_mm": 4, "order": "ab"},
                                   {"height_mm": 6, "components": {"center": [1, 1]}}])",
         R"([{"height_mm": 1.0, "order": []}, {"height_mm": 2.0, "order": []}, {"height_mm": 3.0, "order": []},
             {"height_mm": 4.0, "order": []}, {"height_mm": 6.0, "order": []}])",
         1, {}},
        // Non-finite texts are no numbers: a NaN level would match nothing.
        {"non-finite heights and centres",
         R"([{"height_mm": "nan", "order": [[1, 1]]}, {"height_mm": "inf"}, {"height": "-inf"},
             {"height_mm": 9, "order": [["nan", 1], [1, "inf"], ["-Infinity", 0], [4, 4]]}])",
         R"([{"height_mm": 9.0, "order": [{"center": [4.0, 4.0]}]}])", 9, {{4, 4, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlacementDock dock;
        // A value that occurs in no case, so the check below can tell that the restore left the
        // spin box alone.
        dock.island_section_height->setValue(42.0);
        dock.set_island_components({island(1, 1)}, 77.0);  // replaced by the restore
        // Connected after the first level was set, so the counts belong to the restore.
        QSignalSpy levels(&dock, &PlacementDock::island_levels_changed);
        QSignalSpy section(&dock, &PlacementDock::island_section_requested);
        dock.set_island_sequence_levels(Json::parse(c.raw));
        EXPECT_EQ(exported(dock), Json::parse(c.levels));
        // The pointer is null when there are no levels, which the next line turns into -1. It is
        // used at once, before the levels can change.
        const IslandLevelEntry* selected = dock._selected_island_level();
        // An exact comparison: 100.0000005 has to come back as given and not as the 100 it was
        // merged with.
        EXPECT_EQ(selected ? selected->height_mm : -1.0, c.selected);
        EXPECT_EQ(island_rows(dock.island_sequence_order()), c.shown);
        EXPECT_EQ(dock.island_levels_list->count(), static_cast<int>(dock._island_levels.size()));
        EXPECT_DOUBLE_EQ(dock.island_section_height->value(), 42.0);
        // Restoring is silent; a sum of 0 rules out both signals, because counts are never
        // negative.
        EXPECT_EQ(levels.count() + section.count(), 0);
    }
}

// A number where a list belongs raises an error, in contrast to 0, false, null and text, which the
// restore above takes as empty. The error must leave the dock exactly as it was.
TEST(PlacementSequence, RestoreRejectsANumberInPlaceOfAList) {
    // In the last case the first entry is fine and the second is not, which would reveal a restore
    // that stores entries while still reading the input.
    const char* const bad[] = {"5", "true", "2.5", "-1", R"([{"height_mm": 5, "order": 3}])",
                               R"([{"height_mm": 1}, {"height_mm": 5, "components": true}])"};
    for (const char* raw : bad) {
        SCOPED_TRACE(raw);
        PlacementDock dock;
        dock.set_island_sequence_levels(Json::parse(R"([{"height_mm": 100, "order": [[1, 1], [2, 2]]},
                                                        {"height_mm": 250, "order": [[3, 3]]}])"));
        // Selects the second level, because the first is selected after a restore anyway and an
        // accidental reset would go unnoticed.
        dock.island_levels_list->setCurrentRow(1);
        const Json before = exported(dock);
        const QStringList level_rows = row_texts(dock.island_levels_list);
        const QStringList island_texts = row_texts(dock.island_order_list);
        // The levels, both visible lists and the selection are compared with the state before the
        // call, so the input has to be read completely before anything is replaced.
        EXPECT_THROW(dock.set_island_sequence_levels(Json::parse(raw)), murvane::ui::IslandLevelsError);
        EXPECT_EQ(exported(dock), before);
        EXPECT_EQ(row_texts(dock.island_levels_list), level_rows);
        EXPECT_EQ(row_texts(dock.island_order_list), island_texts);
        EXPECT_EQ(dock.island_levels_list->currentRow(), 1);
    }
    try {
        PlacementDock dock;
        dock.set_island_sequence_levels(Json(5));
        // Reached only when nothing was thrown; FAIL leaves the test at once.
        FAIL() << "no error";
    } catch (const murvane::ui::IslandLevelsError& error) {
        // The text is compared in full, so callers that show or match it can rely on the wording.
        EXPECT_EQ(error.describe(), "TypeError: 'int' object is not iterable");
    }
}

// Follows levels from editing through export into a second dock, then empties that dock.
TEST(PlacementSequence, ExportRoundTripAndClear) {
    PlacementDock dock;
    // The additional fields travel with the record inside the dock but must be missing from the
    // export, which keeps the centre and nothing else of an island.
    QVariantMap with_everything = island(3, 4, 9);
    with_everything.insert("paths", QVariantList{QVariantList{1, 2}});
    with_everything.insert("source_indices", QVariantList{0});
    dock.set_island_components({with_everything, island(1.5, -2.25)}, 300.0);
    dock.set_island_components({island(7, 7)}, 100.0);
    // Added as 300, 100, 200 and kept sorted, so the highest level now lies at index 2.
    dock.set_island_components({}, 200.0);
    // An unsorted model still exports by ascending height, and is left as it is.
    std::swap(dock._island_levels[0], dock._island_levels[2]);
    // The swap has left the stored order at 300, 200, 100. The export has to sort a copy: its
    // first entry is 100, while index 0 of the stored levels is still 300.
    const Json levels = exported(dock);
    EXPECT_EQ(levels, Json::parse(R"([{"height_mm": 100.0, "order": [{"center": [7.0, 7.0]}]},
                                      {"height_mm": 200.0, "order": []},
                                      {"height_mm": 300.0, "order": [{"center": [3.0, 4.0]}, {"center": [1.5, -2.25]}]}])"));
    EXPECT_DOUBLE_EQ(dock._island_levels[0].height_mm, 300.0);

    PlacementDock other;
    other.set_island_sequence_levels(levels);
    // Exporting what was restored gives the same value, so saving and loading repeatedly does not
    // change the levels.
    EXPECT_EQ(exported(other), levels);
    // The restored list starts with 100, and the first entry is the one selected.
    EXPECT_DOUBLE_EQ(other._selected_island_level()->height_mm, 100.0);

    QSignalSpy any_levels(&other, &PlacementDock::island_levels_changed);
    QSignalSpy any_clear(&other, &PlacementDock::island_preview_clear_requested);
    other.island_section_height->setValue(35.0);
    // Clearing empties the levels and both lists and brings back the starting hint. It keeps the
    // entered height and announces nothing, not even the request to clear the preview.
    other.clear_island_sequence_levels();
    EXPECT_TRUE(other._island_levels.empty());
    EXPECT_EQ(other.island_levels_list->count(), 0);
    EXPECT_EQ(other.island_order_list->count(), 0);
    EXPECT_EQ(other.island_hint->text(), "Укажите высоту и нажмите «Добавить высоту и разметить».");
    EXPECT_DOUBLE_EQ(other.island_section_height->value(), 35.0);
    EXPECT_EQ(any_levels.count() + any_clear.count(), 0);
}

// Calls the arranging step directly: islands found anew are put into the order of earlier centres,
// so that a recomputed section keeps the sequence chosen before.
TEST(PlacementSequence, ArrangementKeepsThePreviousOrder) {
    struct Case {
        const char* name;
        // The newly found islands and the records whose order is to be kept.
        QVariantList components, previous;
        Rows expected;
    };
    const QVariantMap centreless{{"area_mm2", 1.0}};
    // In the first case the previous centre (0, 0) takes (1, 1), then (100, 0) takes (98, 1), and
    // the unclaimed (50, 50) follows at the end. At equal distance the island listed first is
    // taken. Previous records without a readable centre take nothing, and an island without a
    // centre is measured from the origin, so it beats (5, 5) for the previous centre (0, 0).
    const std::vector<Case> cases = {
        {"nearest centres", {island(98, 1), island(1, 1), island(50, 50)}, {island(0, 0), island(100, 0)},
         {{1, 1, 1}, {98, 1, 2}, {50, 50, 3}}},
        {"a tie goes to the first listed", {island(1, 0), island(-1, 0)}, {island(0, 0)}, {{1, 0, 1}, {-1, 0, 2}}},
        {"a tie the other way round", {island(-1, 0), island(1, 0)}, {island(0, 0)}, {{-1, 0, 1}, {1, 0, 2}}},
        {"more previous centres than islands", {island(19, 19)}, {island(0, 0), island(10, 10), island(20, 20)},
         {{19, 19, 1}}},
        {"unreadable previous centres claim nothing", {island(0, 0), island(10, 0)},
         {centreless, QVariantMap{{"center", QVariantList{"a", "b"}}}, QVariantMap{{"center", QVariantList{1}}},
          island(10, 0)},
         {{10, 0, 1}, {0, 0, 2}}},
        {"an island without centre lies at the origin", {island(5, 5), centreless}, {island(0, 0)},
         {{0, 0, 1}, {5, 5, 2}}},
        {"no previous order renumbers", {island(3, 3), island(1, 1)}, {}, {{3, 3, 1}, {1, 1, 2}}},
        {"no islands", {}, {island(1, 1)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVariantList components = c.components;
        // Gives each island the same wrong id, so the expected ids 1, 2, 3 can only come from the
        // arranging. The map is a copy and has to be written back into the list.
        for (QVariant& record : components) {
            QVariantMap map = record.toMap();
            map.insert("id", 99);
            record = map;
        }
        const QVariantList before = components;
        const QVariantList arranged = PlacementDock::_arrange_island_components(components, c.previous);
        EXPECT_EQ(island_rows(arranged), c.expected);
        // The ids were changed in the result and not in the caller's records.
        EXPECT_EQ(components, before);
    }
    // The centre-less island keeps its record: no centre is invented for it.
    const QVariantList arranged = PlacementDock::_arrange_island_components({centreless}, {});
    // island_rows reads a missing centre as (0, 0) and would not notice an invented one, so the
    // key itself is checked.
    EXPECT_FALSE(arranged[0].toMap().contains("center"));
}

namespace {

// The island editor's announcements in the order they went out.
struct EditorLog {
    // Receiver of the connections, which end when the log is destroyed. The lambdas hold `this`
    // and the dock by reference, so the log must stay in place and must not outlive the dock.
    QObject context;
    std::vector<std::string> events;
    QList<QVariantList> levels;  // payloads of island_levels_changed
    // Taken inside the signal, before the answer arrives, and so shows which stored islands the
    // user sees in the meantime.
    std::vector<Rows> shown;     // the island list as each section request went out

    explicit EditorLog(PlacementDock& dock) {
        QObject::connect(&dock, &PlacementDock::island_section_requested, &context, [this, &dock](double height) {
            // The height is written in its short form, so 250.0 is logged as "section 250".
            events.push_back("section " + QString::number(height).toStdString());
            shown.push_back(island_rows(dock.island_sequence_order()));
        });
        QObject::connect(&dock, &PlacementDock::island_order_changed, &context, [this](const QVariantList& islands) {
            // Logs the number of islands, not the number of moved rows: moving one of three gives
            // "order 3".
            events.push_back("order " + std::to_string(islands.size()));
        });
        QObject::connect(&dock, &PlacementDock::island_levels_changed, &context, [this](const QVariantList& list) {
            events.push_back("levels " + std::to_string(list.size()));
            // The payload is kept whole so a check can see what had been stored at the time of the
            // announcement.
            levels << list;
        });
        QObject::connect(&dock, &PlacementDock::island_preview_clear_requested, &context,
                         [this] { events.push_back("clear"); });
    }
};

// The window's answer to a section request, given inside the emission: two islands.
void answer_sections(PlacementDock& dock, QObject* context) {
    // Lists (20, 0) before (10, 0) on purpose: the rows afterwards reveal whether the answer was
    // taken as it came or arranged by an earlier order.
    QObject::connect(&dock, &PlacementDock::island_section_requested, context, [&dock](double height) {
        dock.set_island_components({island(20, 0), island(10, 0)}, height);
    });
}

// One, two and one islands at three heights, with distinct centres, so the visible rows identify
// the level.
const char* const kThreeLevels = R"([{"height_mm": 100, "order": [[1, 1]]}, {"height_mm": 250, "order": [[2, 2], [3, 3]]},
                                     {"height_mm": 400, "order": [[4, 4]]}])";

}  // namespace

// Each editor action is compared with the exact sequence of signals it sends. A section request
// goes out before the levels, and its answer arrives inside the emission, so the levels announced
// afterwards already contain the islands found.
TEST(PlacementSequence, IslandEditorSignalOrder) {
    using Events = std::vector<std::string>;
    struct Case {
        const char* name;
        std::function<void(PlacementDock&)> setup;
        std::function<void(PlacementDock&)> act;
        Events events;
        std::function<void(PlacementDock&, const EditorLog&)> check = {};
    };
    const auto three_levels = [](int row) {
        return [row](PlacementDock& d) {
            d.set_island_sequence_levels(Json::parse(kThreeLevels));
            // The selection is moved without running the dock's reaction to it, so the setup
            // requests no section and leaves the entered height alone. A row of -1 leaves no level
            // selected.
            const QSignalBlocker blocker(d.island_levels_list);
            d.island_levels_list->setCurrentRow(row);
        };
    };
    // One level at 100 with islands at X 1, 2 and 3 and the given island row current.
    const auto three_islands = [](int row) {
        return [row](PlacementDock& d) {
            d.set_island_components({island(1, 0), island(2, 0), island(3, 0)}, 100.0);
            d.island_order_list->setCurrentRow(row);
        };
    };
    const std::vector<Case> cases = {
        {"add a height", [](PlacementDock& d) { d.island_section_height->setValue(100.0); },
         [](PlacementDock& d) { d.island_preview_button->click(); }, {"section 100", "levels 1"},
         [](PlacementDock& d, const EditorLog& log) {
             // The answer was stored before the levels went out.
             EXPECT_EQ(murvane::qt_text::to_json(log.levels.at(0)),
                       Json::parse(R"([{"height_mm": 100.0, "order": [{"center": [20.0, 0.0]}, {"center": [10.0, 0.0]}]}])"));
             EXPECT_EQ(row_texts(d.island_levels_list), QStringList{"1. Высота 100.00 мм — островов: 2"});
         }},
        {"add a height at 0", [](PlacementDock& d) { d.island_section_height->setValue(0.0); },
         [](PlacementDock& d) { d.island_preview_button->click(); }, {"section 0", "levels 1"}},
        {"add a height that is a level", three_levels(0),
         [](PlacementDock& d) {
             // The height already exists as the second level. It is recomputed and selected
             // without a duplicate, and moving the selection to it must not request a second
             // section: one "section 250" is expected.
             d.island_section_height->setValue(250.0);
             d._request_island_section();
         },
         {"section 250", "levels 3"},
         [](PlacementDock& d, const EditorLog&) {
             EXPECT_EQ(d.island_levels_list->count(), 3);
             EXPECT_EQ(d.island_levels_list->currentRow(), 1);
         }},
        {"select a level", three_levels(0), [](PlacementDock& d) { d.island_levels_list->setCurrentRow(1); },
         {"section 250"},
         [](PlacementDock& d, const EditorLog& log) {
             // Selecting a level copies its height into the spin box, so the height shown and the
             // one requested agree.
             EXPECT_DOUBLE_EQ(d.island_section_height->value(), 250.0);
             // The stored islands at once, then the answer arranged in their order.
             EXPECT_EQ(log.shown.at(0), (Rows{{2, 2, 1}, {3, 3, 2}}));
             // The stored centres decide the order: (2, 2) is nearer to (10, 0), squared distance
             // 68, than to (20, 0), squared distance 328, so (10, 0) comes first although the
             // answer listed it second.
             EXPECT_EQ(island_rows(d.island_sequence_order()), (Rows{{10, 0, 1}, {20, 0, 2}}));
         }},
        {"select a row out of range", three_levels(0), [](PlacementDock& d) { d._select_island_level(3); }, {}},
        {"remove the middle level", three_levels(1), [](PlacementDock& d) { d.island_remove_level_button->click(); },
         {"section 400", "levels 2"},
         [](PlacementDock& d, const EditorLog& log) {
             // The level above moves into the freed row and is selected, so its section is
             // requested and its stored islands are shown before the answer. After removing the
             // highest level there is none above, and the selection falls to the new last row.
             EXPECT_EQ(d.island_levels_list->currentRow(), 1);
             EXPECT_DOUBLE_EQ(d.island_section_height->value(), 400.0);
             EXPECT_EQ(log.shown.at(0), (Rows{{4, 4, 1}}));
         }},
        {"remove the highest level", three_levels(2), [](PlacementDock& d) { d._remove_island_level(); },
         {"section 250", "levels 2"},
         [](PlacementDock& d, const EditorLog&) { EXPECT_EQ(d.island_levels_list->currentRow(), 1); }},
        {"remove the only level", [](PlacementDock& d) { d.set_island_components({island(1, 1)}, 100.0); },
         [](PlacementDock& d) { d._remove_island_level(); }, {"clear", "levels 0"},
         [](PlacementDock& d, const EditorLog&) {
             // With no level left there is no section to request; the preview is asked to clear
             // instead, and then the empty level list is announced.
             EXPECT_EQ(d.island_levels_list->count(), 0);
             EXPECT_EQ(d.island_order_list->count(), 0);
             EXPECT_EQ(d.island_hint->text(), "Укажите высоту и нажмите «Добавить высоту и разметить».");
         }},
        {"remove with no level selected", three_levels(-1), [](PlacementDock& d) { d._remove_island_level(); }, {}},
        {"move the second island up", three_islands(1), [](PlacementDock& d) { d.island_up_button->click(); },
         {"order 3", "levels 1"},
         [](PlacementDock& d, const EditorLog& log) {
             // The new order has to arrive in four places: the list's records with new ids, the
             // row texts, the stored level and the announced payload. The moved row stays current,
             // so the button can be pressed again.
             EXPECT_EQ(island_rows(d.island_sequence_order()), (Rows{{2, 0, 1}, {1, 0, 2}, {3, 0, 3}}));
             EXPECT_EQ(d.island_order_list->item(0)->text(), "1. Остров: X 2.0, Y 0.0 • 10 мм²");
             EXPECT_EQ(d.island_order_list->item(1)->text(), "2. Остров: X 1.0, Y 0.0 • 10 мм²");
             EXPECT_EQ(d.island_order_list->currentRow(), 0);
             EXPECT_EQ(island_rows(d._island_levels[0].components), (Rows{{2, 0, 1}, {1, 0, 2}, {3, 0, 3}}));
             EXPECT_EQ(murvane::qt_text::to_json(log.levels.at(0))[0]["order"][0]["center"], Json::parse("[2.0, 0.0]"));
         }},
        {"a move of 0", three_islands(1), [](PlacementDock& d) { d._move_island_item(0); }, {"order 3", "levels 1"}},
        {"the first island up", three_islands(0), [](PlacementDock& d) { d._move_island_item(-1); }, {}},
        {"the last island down", three_islands(2), [](PlacementDock& d) { d.island_down_button->click(); }, {}},
        {"no current island row", three_islands(-1), [](PlacementDock& d) { d._move_island_item(1); }, {}},
        {"no level selected", [three_islands](PlacementDock& d) {
             // Deselecting behind a blocker leaves the three island rows in place while no level
             // is there to take a new order.
             three_islands(1)(d);
             const QSignalBlocker blocker(d.island_levels_list);
             d.island_levels_list->setCurrentRow(-1);
         },
         [](PlacementDock& d) { d._move_island_item(-1); }, {},
         [](PlacementDock& d, const EditorLog&) {
             // The row moved; nothing was stored or renumbered.
             EXPECT_EQ(d.island_order_list->item(0)->text(), "2. Остров: X 2.0, Y 0.0 • 10 мм²");
             // The stored level still has the original order and ids, and the empty event list
             // shows that nothing was announced.
             EXPECT_EQ(island_rows(d._island_levels[0].components), (Rows{{1, 0, 1}, {2, 0, 2}, {3, 0, 3}}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlacementDock dock;
        c.setup(dock);
        // Created after the setup, so the log starts with the tested action, and after the dock,
        // so it is destroyed first.
        EditorLog log(dock);
        // Must follow the log: direct connections run in the order they were made, so the log
        // records the old rows before the answer replaces them.
        answer_sections(dock, &log.context);
        c.act(dock);
        EXPECT_EQ(log.events, c.events);
        if (c.check) c.check(dock, log);
    }
}

// Islands found again for a level reordered by hand come back in the hand-made order; a
// language change rewrites the level rows and the hint at once.
TEST(PlacementSequence, HandMadeOrderSurvivesARecomputedSection) {
    PlacementDock dock;
    dock.set_island_components({island(1, 0), island(2, 0), island(3, 0)}, 100.0);
    // The third island is moved up by two, which turns X 1, 2, 3 into 3, 1, 2 and stores that
    // order in the level.
    dock.island_order_list->setCurrentRow(2);
    dock._move_island_item(-2);
    // The centres are slightly off, as in a fresh computation. Taken in the stored order, 3 finds
    // 2.9, 1 finds 1.1 and 2 finds 2.1, so the hand-made sequence comes back with ids 1 to 3.
    dock.set_island_components({island(1.1, 0), island(2.1, 0), island(2.9, 0)}, 100.0);
    EXPECT_EQ(island_rows(dock.island_sequence_order()), (Rows{{2.9, 0, 1}, {1.1, 0, 2}, {2.1, 0, 3}}));

    // Rewrites the level rows and the hint while the selection stays. The island rows keep their
    // old wording until they are filled again.
    dock.retranslate("en");
    EXPECT_EQ(row_texts(dock.island_levels_list), QStringList{"1. Height 100.00 mm — islands: 3"});
    EXPECT_EQ(dock.island_levels_list->currentRow(), 0);
    EXPECT_EQ(dock.island_hint->text(),
              "Islands found: 3. Drag rows or use arrows; the number sets the print order above the section.");
    EXPECT_EQ(dock.island_order_list->item(0)->text(), "1. Остров: X 2.9, Y 0.0 • 10 мм²");
    // Selecting the level refills the island list from its stored records, and the rows are then
    // written in the new language with the order unchanged.
    dock._select_island_level(0);
    EXPECT_EQ(dock.island_order_list->item(0)->text(), "1. Island: X 2.9, Y 0.0 • 10 mm²");
}
