// The placement dock's print sequence: mode buttons and their look, the print order list, the
// island levels and their editor.
#include <QApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/right_panel.h"

using murvane::json_io::Json;
using murvane::ui::IslandLevelEntry;
using murvane::ui::PlacementDock;

namespace {

// Drags row `from` of `list` into the gap above row `to` with mouse events. The drag runs its
// own event loop once the mouse has moved far enough, so the rest of the gesture comes from a
// timer inside that loop.
void drag_row(QListWidget* list, int from, int to) {
    // Row rectangles are in viewport coordinates, so the mouse events go to the viewport and not
    // to the list itself.
    QWidget* viewport = list->viewport();
    const QPoint start = list->visualItemRect(list->item(from)).center();
    const QRect target = list->visualItemRect(list->item(to));
    // One pixel below the top edge of the target row, so the drop lands in the gap above that row
    // and not on it.
    const QPoint end(target.center().x(), target.top() + 1);
    list->setCurrentRow(from);
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    // Set by the timer once the button is up; it ends the loop of moves and satisfies the wait
    // below.
    bool released = false;
    // Armed before the moves, since the move that starts the drag does not return until the drag
    // is over.
    QTimer::singleShot(100, viewport, [viewport, end, &released] {
        // Arrives three pixels lower first, so that the move to the drop point is a real change of
        // position.
        QTest::mouseMove(viewport, end + QPoint(0, 3));
        QTest::mouseMove(viewport, end);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, end);
        released = true;
    });
    // The first move arms the drag, a longer one starts it.
    const QPoint step(0, (to < from ? -1 : 1) * (QApplication::startDragDistance() + 4));
    // With a start distance of 10 and a drag upwards, the moves lie 0, 14 and 28 pixels above the
    // press. The loop stops early when the whole drag has run inside one of them.
    for (int i = 0; i < 3 && !released; ++i) QTest::mouseMove(viewport, start + i * step);
    // Keeps the event loop turning until the timer has fired, in case the moves came back before
    // it did.
    QTRY_VERIFY_WITH_TIMEOUT(released, 3000);
    // Handles whatever the drop has posted before the caller counts signals and reads rows.
    QApplication::processEvents();
}

// Carries no id on purpose of the checks below: an id read back from the dock is one that the dock
// has given.
QVariantMap island(double x, double y, double area = 10.0) {
    return {{QStringLiteral("center"), QVariantList{x, y}}, {QStringLiteral("area_mm2"), area}};
}

// Returns the visible row texts, numbers included, so a comparison covers both the order and the
// renumbering.
QStringList row_texts(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

}  // namespace

// A drop rebuilds the list inside the model's move notification: one announcement, every row
// once, in the dropped order.
TEST(PlacementSequence, DraggingRowsToTheTop) {
    PlacementDock dock;
    // The order list is shown in this mode; in by_layer it is hidden and its rows could not be
    // dragged.
    dock.set_print_sequence_mode(QStringLiteral("sequential"));
    dock.set_print_order({"/p/a.stl", "/p/b.stl", "/p/c.stl", "/p/d.stl"});
    dock.resize(430, 900);
    dock.show();
    // The row rectangles used for the drag need a window that is shown and laid out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dock));

    // Created after the list is filled, so it counts the drag alone.
    QSignalSpy order(&dock, &PlacementDock::print_order_changed);
    drag_row(dock.sequence_order_list, 3, 0);
    // Stops here on any other count, because the next line takes the first emission out of the
    // spy.
    ASSERT_EQ(order.count(), 1);
    const QStringList dragged{"/p/d.stl", "/p/a.stl", "/p/b.stl", "/p/c.stl"};
    EXPECT_EQ(order.takeFirst().at(0).toStringList(), dragged);
    EXPECT_EQ(dock.print_order(), dragged);
    // The numbers belong to the positions and not to the files: d.stl was row 4 and now reads
    // "1.".
    EXPECT_EQ(row_texts(dock.sequence_order_list), (QStringList{"1. d.stl", "2. a.stl", "3. b.stl", "4. c.stl"}));

    dock.set_print_sequence_mode(QStringLiteral("islands"));
    // The areas 1, 2 and 3 differ so that each island can be recognised in its row text after the
    // drag.
    dock.set_island_components({island(10, 0, 1), island(20, 0, 2), island(30, 0, 3)}, 100.0);
    // The island list has only now become visible and needs its layout before row rectangles are
    // read from it.
    QApplication::processEvents();
    QSignalSpy island_order(&dock, &PlacementDock::island_order_changed);
    QSignalSpy levels(&dock, &PlacementDock::island_levels_changed);
    drag_row(dock.island_order_list, 2, 0);
    ASSERT_EQ(island_order.count(), 1);
    // Reordering islands also announces the levels, once per drop and not once per row.
    EXPECT_EQ(levels.count(), 1);
    const QVariantList islands = island_order.takeFirst().at(0).toList();
    ASSERT_EQ(islands.size(), 3);
    EXPECT_EQ(islands[0].toMap().value("center").toList(), (QVariantList{30.0, 0.0}));
    // Ids follow the new order: the island at X 30 was given last and gets id 1 once it is on top.
    EXPECT_EQ(islands[0].toMap().value("id"), 1);
    EXPECT_EQ(dock.island_order_list->count(), 3);
    // The dock speaks Russian until retranslate is called. Coordinates show one decimal and the
    // area none.
    EXPECT_EQ(dock.island_order_list->item(0)->text(), "1. Остров: X 30.0, Y 0.0 • 3 мм²");
    EXPECT_EQ(dock.island_order_list->item(1)->text(), "2. Остров: X 10.0, Y 0.0 • 1 мм²");
}

namespace {

// The style strings are compared character by character. Border and vertical padding add up to 9
// px in each look, 3+6 selected, 1+8 normal and 2+7 hovered, so the space above and below the text
// stays the same when a look changes.
const char* const kLightSelected =
    "QPushButton{background-color:#F5FAFF;color:#163A59;border:3px solid #1687D9;border-radius:9px;padding:6px 9px;"
    "font-weight:700;}QPushButton:hover{background-color:#F5FAFF;border-color:#1687D9;}";
const char* const kLightNormal =
    "QPushButton{background-color:#FFFFFF;color:#20252B;border:1px solid #AEB7C1;border-radius:9px;padding:8px 10px;"
    "font-weight:600;}QPushButton:hover{background-color:#F4F7FA;border:2px solid #1687D9;padding:7px 9px;}";
const char* const kDarkSelected =
    "QPushButton{background-color:#263B4D;color:#FFFFFF;border:3px solid #42A5F5;border-radius:9px;padding:6px 9px;"
    "font-weight:700;}QPushButton:hover{background-color:#263B4D;border-color:#42A5F5;}";
const char* const kDarkNormal =
    "QPushButton{background-color:#2D333B;color:#F0F3F6;border:1px solid #59636E;border-radius:9px;padding:8px 10px;"
    "font-weight:600;}QPushButton:hover{background-color:#343B44;border:2px solid #42A5F5;padding:7px 9px;}";
// There is one disabled look for both themes, without a hover rule; the tests expect it in light
// and dark alike.
const char* const kDisabled =
    "QPushButton{background-color:#E4E8EC;color:#8A949E;border:1px solid #C6CDD4;border-radius:9px;padding:8px 10px;"
    "font-weight:600;}";

// The application's theme flag for one test; the light theme again afterwards.
struct ThemeFlag {
    // The property sits on the application and so reaches every dock in the process, but a dock
    // that exists already needs a restyle to show it.
    explicit ThemeFlag(bool dark) { qApp->setProperty("darkTheme", dark); }
    // Runs on an early return from a failed ASSERT too, so a dark test cannot colour the next one.
    // It writes false and not the former value, so nested flags would not restore each other.
    ~ThemeFlag() { qApp->setProperty("darkTheme", false); }
};

// The order matters: the mode test below picks the expected button by its index here.
std::array<QPushButton*, 4> mode_buttons(const PlacementDock& d) {
    return {d.sequence_by_layer, d.sequence_sequential, d.sequence_batched, d.sequence_islands};
}

// Reads the emissions without removing them, so the spy can still be counted afterwards.
QStringList emitted_texts(QSignalSpy& spy) {
    QStringList out;
    for (const QList<QVariant>& args : spy) out << args.at(0).toString();
    return out;
}

}  // namespace

// Each case runs on a fresh dock: setup, then the spy, then the action, then the comparisons. The
// cases share two fallbacks: an unknown mode becomes by_layer, and by_layer under vase mode
// becomes sequential.
TEST(PlacementSequence, ModeSelectorSignals) {
    struct Case {
        const char* name;
        std::function<void(PlacementDock&)> setup;
        std::function<bool(PlacementDock&)> act;  // the call's result where it has one
        // The exact run of announced modes; an empty list means that the action must stay silent.
        QStringList emitted;
        const char* mode;
        // Stays false for actions whose call returns nothing. set_vase_mode_active returns true
        // only in the cases where it had to change the mode.
        bool result = false;
        std::function<void(PlacementDock&)> check = {};
    };
    const auto none = [](PlacementDock&) {};
    const auto vase_on = [](PlacementDock& d) { d.set_vase_mode_active(true); };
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
             // Vase mode comes on while the mode is by_layer, which already moves the dock to
             // sequential.
             d.set_vase_mode_active(true);
             // Moves away from sequential again, so the expected result must come from the bad
             // word: BATCHED falls back to by_layer, and vase mode turns that into sequential.
             d.set_print_sequence_mode("batched");
         },
         [](PlacementDock& d) { d.set_print_sequence_mode("BATCHED"); return false; }, {}, "sequential"},
        {"by_layer with emission under vase", vase_on,
         [](PlacementDock& d) { d.set_print_sequence_mode("by_layer", true); return false; }, {"sequential"},
         "sequential", false,
         [](PlacementDock& d) {
             // The signal and the checked button both show the mode that was stored, sequential,
             // and not the by_layer that was asked for.
             EXPECT_FALSE(d.sequence_by_layer->isEnabled());
             EXPECT_FALSE(d.sequence_by_layer->isChecked());
             EXPECT_TRUE(d.sequence_sequential->isChecked());
             EXPECT_EQ(d.sequence_sequential->styleSheet(), kLightSelected);
         }},
        {"by_layer pressed under vase", [](PlacementDock& d) {
             d.set_vase_mode_active(true);
             // Starting from islands shows that the press really changes the mode to sequential
             // and does not just leave it there.
             d.set_print_sequence_mode("islands");
         },
         [](PlacementDock& d) { d._on_sequence_mode_clicked(0); return false; }, {"sequential"}, "sequential"},
        {"emit false stays silent", none,
         [](PlacementDock& d) { d.set_print_sequence_mode("islands", false); return false; }, {}, "islands"},
        {"vase on from by_layer", none, [](PlacementDock& d) { return d.set_vase_mode_active(true); },
         {"sequential"}, "sequential", true,
         [](PlacementDock& d) {
             // A mode forced by vase must bring up its own controls just as a chosen one does.
             // isVisibleTo answers this although the dock was never shown.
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
             // Leaving vase mode frees the button but does not return to by_layer; the mode stays
             // sequential, hence the normal look and not the selected one.
             EXPECT_TRUE(d.sequence_by_layer->isEnabled());
             EXPECT_EQ(d.sequence_by_layer->toolTip(), "Все детали по слоям");
             EXPECT_EQ(d.sequence_by_layer->styleSheet(), kLightNormal);
         }},
        {"English vase note", [](PlacementDock& d) { d.retranslate("en"); },
         [](PlacementDock& d) { return d.set_vase_mode_active(true); }, {"sequential"}, "sequential", true,
         [](PlacementDock& d) {
             EXPECT_EQ(d.sequence_by_layer->toolTip(),
                       "Unavailable in vase mode: choose one at a time, batches or islands.");
             // The ordinary tooltip has to come back in the language set by retranslate, not in
             // the default one.
             d.set_vase_mode_active(false);
             EXPECT_EQ(d.sequence_by_layer->toolTip(), "All objects by layer");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlacementDock dock;
        c.setup(dock);
        // Attached after setup, so mode changes made there are not counted.
        QSignalSpy spy(&dock, &PlacementDock::print_sequence_changed);
        // This comparison is also what runs the action, so it has to come before the checks of the
        // signals and the mode.
        EXPECT_EQ(c.act(dock), c.result);
        EXPECT_EQ(emitted_texts(spy), c.emitted);
        EXPECT_EQ(dock.print_sequence_mode(), c.mode);
        // The checked button is the stored mode's, unless that button is the disabled one.
        for (QPushButton* button : mode_buttons(dock)) {
            const bool is_mode = button == mode_buttons(dock)[std::string(c.mode) == "by_layer"     ? 0
                                                              : std::string(c.mode) == "sequential" ? 1
                                                              : std::string(c.mode) == "batched"    ? 2
                                                                                                    : 3];
            EXPECT_EQ(button->isChecked(), is_mode) << button->text().toStdString();
        }
        // Comes last because a check may change the dock, as the English case does by switching
        // vase mode off.
        if (c.check) c.check(dock);
    }
}

TEST(PlacementSequence, ControlsFollowTheMode) {
    struct Case {
        const char* mode;
        // Expected visibility of the order list with its two move buttons, of the batch size with
        // its label, and of the island section.
        bool order, batch, islands;
    };
    const Case cases[] = {{"by_layer", false, false, false},
                          {"sequential", true, false, false},
                          {"batched", true, true, false},
                          {"islands", false, false, true}};
    // One dock goes through all the modes, so each step also proves that the controls of the mode
    // before it are hidden again. Batched is the one mode that shows two groups.
    PlacementDock dock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        dock.set_print_sequence_mode(c.mode);
        for (QWidget* w : std::initializer_list<QWidget*>{dock.sequence_order_list, dock.sequence_up_button,
                                                          dock.sequence_down_button})
            EXPECT_EQ(w->isVisibleTo(dock.root), c.order);
        EXPECT_EQ(dock.sequence_batch_label->isVisibleTo(dock.root), c.batch);
        EXPECT_EQ(dock.sequence_batch_layers->isVisibleTo(dock.root), c.batch);
        EXPECT_EQ(dock.island_section_host->isVisibleTo(dock.root), c.islands);
    }
    // The batch size is answered in every mode, never below 1.
    PlacementDock fresh;
    // A new dock starts in by_layer, where the batch control is hidden, and still answers with its
    // default of 5.
    EXPECT_EQ(fresh.print_sequence_batch_layers(), 5);
    fresh.sequence_batch_layers->setValue(999);
    EXPECT_EQ(fresh.print_sequence_batch_layers(), 999);
    // Out of range input is raised to the lower limit: -3 reads back as 1.
    fresh.sequence_batch_layers->setValue(-3);
    EXPECT_EQ(fresh.print_sequence_batch_layers(), 1);
}

TEST(PlacementSequence, RestyleFollowsTheThemeAndTheStoredMode) {
    PlacementDock dock;
    dock.set_vase_mode_active(true);  // sequential, by-layer disabled
    EXPECT_EQ(dock.sequence_sequential->styleSheet(), kLightSelected);
    EXPECT_EQ(dock.sequence_islands->styleSheet(), kLightNormal);
    {
        const ThemeFlag dark(true);
        // Changing the flag alone does not restyle this dock; the refresh reads the flag and sets
        // all four sheets.
        dock._refresh_sequence_button_styles();
        EXPECT_EQ(dock.sequence_sequential->styleSheet(), kDarkSelected);
        EXPECT_EQ(dock.sequence_batched->styleSheet(), kDarkNormal);
        EXPECT_EQ(dock.sequence_islands->styleSheet(), kDarkNormal);
        // The disabled state outranks the theme.
        EXPECT_EQ(dock.sequence_by_layer->styleSheet(), kDisabled);
    }
    // A dark palette on the dock itself is no dark theme.
    QPalette palette = dock.palette();
    palette.setColor(QPalette::Window, Qt::black);
    dock.setPalette(palette);
    // The flag ended with the block above, so this refresh must return to the light sheets in
    // spite of the black window colour.
    dock._refresh_sequence_button_styles();
    EXPECT_EQ(dock.sequence_sequential->styleSheet(), kLightSelected);

    // A checked state that disagrees with the stored mode: the stored mode wins, silently.
    dock.set_vase_mode_active(false);
    {
        // Checking islands also unchecks sequential, so both buttons are blocked; otherwise the
        // dock could hear the change and store islands as its mode.
        const QSignalBlocker a(dock.sequence_islands), b(dock.sequence_sequential);
        dock.sequence_islands->setChecked(true);
    }
    // Makes sure that the disagreement really exists, or the checks after the refresh would prove
    // nothing.
    ASSERT_FALSE(dock.sequence_sequential->isChecked());
    QSignalSpy mode(&dock, &PlacementDock::print_sequence_changed);
    QSignalSpy toggled(dock.sequence_sequential, &QPushButton::toggled);
    // The stored mode is still sequential, so the refresh has to move the check back from islands.
    dock._refresh_sequence_button_styles();
    EXPECT_TRUE(dock.sequence_sequential->isChecked());
    EXPECT_FALSE(dock.sequence_islands->isChecked());
    // Putting the check right must not look like a press, neither to listeners of the button nor
    // to those of the dock.
    EXPECT_EQ(toggled.count(), 0);
    EXPECT_EQ(mode.count(), 0);
    EXPECT_EQ(dock.sequence_sequential->styleSheet(), kLightSelected);
    EXPECT_EQ(dock.sequence_islands->styleSheet(), kLightNormal);
    EXPECT_EQ(dock.sequence_by_layer->styleSheet(), kLightNormal);
}

// What the operator sees of the mode buttons in both themes, vase mode on: the selected button's
// accent border on its tint, an unselected one on its own background, the disabled one grey.
TEST(PlacementSequence, ModeButtonScreenshots) {
    struct Case {
        bool dark;
        const char* selected_border;
        const char* selected_bg;
        const char* normal_bg;
    };
    // Lower case, since QColor::name() returns its hex digits that way while the style strings use
    // capitals.
    const Case cases[] = {{false, "#1687d9", "#f5faff", "#ffffff"}, {true, "#42a5f5", "#263b4d", "#2d333b"}};
    // Relative to the working directory; mkpath also succeeds when the folder exists.
    QDir().mkpath(QStringLiteral("artifacts"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dark ? "dark" : "light");
        // Declared before the dock, so the theme is set when the dock is built and is still set
        // when it is destroyed.
        const ThemeFlag theme(c.dark);
        PlacementDock dock;
        // Vase mode disables by_layer, which puts the selected, normal and disabled looks into one
        // picture.
        dock.set_vase_mode_active(true);
        dock.set_print_sequence_mode("batched");
        dock.resize(430, 900);
        dock.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dock));
        QApplication::processEvents();
        const QImage shot = dock.sequence_group->grab().toImage();
        ASSERT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(QStringLiteral("artifacts/sequence_mode_buttons_") + (c.dark ? "dark" : "light") +
                              QStringLiteral(".png")));
        // Pixels along the top edge of a button, halfway across: border, then background.
        const auto at = [&](QPushButton* button, int y) {
            // The picture shows the group, so the point is mapped from the button to the group and
            // then scaled to device pixels: at a ratio of 2, (60, 1) reads pixel (120, 2).
            const QPoint p = button->mapTo(dock.sequence_group, QPoint(button->width() / 2, y));
            return shot.pixelColor(p * shot.devicePixelRatio()).name();
        };
        // The selected border covers y 0 to 2, so 1 lies inside it. The padding covers y 3 to 8,
        // so 5 meets background and no text.
        EXPECT_EQ(at(dock.sequence_batched, 1), c.selected_border);
        EXPECT_EQ(at(dock.sequence_batched, 5), c.selected_bg);
        // An unselected button has a border of 1 px and then 8 px of padding, so y 4 is plain
        // background.
        EXPECT_EQ(at(dock.sequence_sequential, 4), c.normal_bg);
        EXPECT_EQ(at(dock.sequence_islands, 4), c.normal_bg);
        EXPECT_EQ(at(dock.sequence_by_layer, 4), "#e4e8ec");
        dock.close();
    }
}

// Each case compares the announcements, the stored paths, the row texts and the current row after
// one action. Filling the list is silent, while a move or a publish announces the whole order
// once, and a move past either end does nothing.
TEST(PlacementSequence, PrintOrderList) {
    const QStringList four{"/p/a.stl", "/p/b.stl", "/p/c.stl", "/p/d.stl"};
    struct Case {
        const char* name;
        std::function<void(PlacementDock&)> setup;
        std::function<void(PlacementDock&)> act;
        // One inner list for each signal, so a missing or doubled announcement fails as well as a
        // wrong order.
        QList<QStringList> emitted;
        QStringList order;
        QStringList rows;
        int current;
    };
    const auto with_four = [four](int current) {
        // Copies the paths and the row number, because the returned function is stored in the
        // table and runs after this call has ended.
        return [four, current](PlacementDock& d) {
            d.set_print_order(four);
            // A row of -1 leaves the list without a current row.
            d.sequence_order_list->setCurrentRow(current);
        };
    };
    const auto none = [](PlacementDock&) {};
    const QStringList four_rows{"1. a.stl", "2. b.stl", "3. c.stl", "4. d.stl"};
    // When a list is replaced, the current row number is kept but limited to the last row, and
    // goes to 0 if there was none. A move takes the row out and puts it back at its new place:
    // d.stl at index 3 moved by -2 lands at 1, and b and c shift down. A move of 0 still
    // announces.
    const std::vector<Case> cases = {
        {"empty", none, [](PlacementDock& d) { d.set_print_order({}); }, {}, {}, {}, -1},
        {"current row 5 of 6, then three paths",
         [](PlacementDock& d) {
             d.set_print_order({"1", "2", "3", "4", "5", "6"});
             // Index 4 does not exist in the three paths that follow, so the current row ends at
             // 2.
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
        // Attached after setup, so a signal found here comes from the action.
        QSignalSpy spy(&dock, &PlacementDock::print_order_changed);
        c.act(dock);
        QList<QStringList> emitted;
        for (const QList<QVariant>& args : spy) emitted << args.at(0).toStringList();
        EXPECT_EQ(emitted, c.emitted);
        // Paths must come back exactly as given, with backslashes, capitals, "./" and duplicates
        // kept; only the row text is cut down to the file name.
        EXPECT_EQ(dock.print_order(), c.order);
        EXPECT_EQ(row_texts(dock.sequence_order_list), c.rows);
        // The current row travels with the moved item, so pressing a move button again moves the
        // same file.
        EXPECT_EQ(dock.sequence_order_list->currentRow(), c.current);
        // The tooltip holds the full path, which is what tells two rows named wall.stl apart.
        for (int i = 0; i < dock.sequence_order_list->count(); ++i)
            EXPECT_EQ(dock.sequence_order_list->item(i)->toolTip(), c.order[i]);
    }
}
