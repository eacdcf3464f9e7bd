/*
 * Checks a placement dock widget from the outside: tests build the dock, drive its public controls
 * and setters, and read back widget state or recorded signals. Most work on a dock that is never
 * shown, so visibility is asked relative to the dock's root widget; the start-state test and the
 * screenshot test put a real window on screen. A large table pairs user actions with the signal
 * each must emit and its arguments. Setters called by the program are expected to stay silent, so
 * a counted signal can be traced to the user action. Tests that change process-wide state, such as
 * locale or theme, put it back at the end.
 */
#include <QApplication>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLocale>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <clocale>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "gui_test_support.h"
#include "window/main_window.h"
#include "units/theme.h"
#include "ui/common_widgets.h"
#include "ui/right_panel.h"
#include "tests/desktop/window_parts.h"

using murvane::ui::PlacementDock;

namespace {

// isVisibleTo() answers whether the widget would appear if root were shown. It needs no window on
// screen, whereas isVisible() would be false for every child of a dock that is not shown.
bool shown_in(const QWidget* widget, const QWidget* root) { return widget->isVisibleTo(root); }

// Builds one component in the map form passed to set_island_components(): a two-number "center"
// list and an "area_mm2" number. For example island(50, 0, 20) is centred at (50, 0) with area 20.
QVariantMap island(double x, double y, double area) {
    return {{QStringLiteral("center"), QVariantList{x, y}}, {QStringLiteral("area_mm2"), area}};
}

}  // namespace

// The steps share one dock and their order matters: defaults are read before a setter changes
// them, and the on-screen checks come last.
TEST(PlacementDock, StartState) {
    PlacementDock dock;
    const QWidget* root = dock.root;

    // Fixed width, kept when the printer group shows and hides.
    EXPECT_EQ(dock.minimumWidth(), 430);
    EXPECT_EQ(dock.maximumWidth(), 430);
    dock.set_printer_controls_visible(true);
    EXPECT_EQ(dock.minimumWidth(), 430);
    EXPECT_EQ(dock.maximumWidth(), 430);
    EXPECT_TRUE(shown_in(dock.printer_control_group, root));
    dock.set_printer_controls_visible(false);
    EXPECT_EQ(dock.maximumWidth(), 430);
    EXPECT_FALSE(shown_in(dock.printer_control_group, root));
    // A request for 200 ends at 340, so the panel width has a lower bound. The maximum stays at
    // 340 for the rest of this test.
    dock.set_panel_width(200);
    EXPECT_EQ(dock.maximumWidth(), 340);

    // Print sequence: only the four mode buttons, "by_layer" checked; the start call is silent.
    EXPECT_EQ(dock.print_sequence_mode(), "by_layer");
    EXPECT_TRUE(dock.sequence_by_layer->isChecked());
    for (QWidget* w : std::initializer_list<QWidget*>{dock.sequence_by_layer, dock.sequence_sequential,
                                                      dock.sequence_batched, dock.sequence_islands})
        EXPECT_TRUE(shown_in(w, root));
    for (QWidget* w : std::initializer_list<QWidget*>{dock.sequence_batch_label, dock.sequence_batch_layers,
                                                      dock.sequence_order_list, dock.sequence_up_button,
                                                      dock.sequence_down_button, dock.island_section_host})
        EXPECT_FALSE(shown_in(w, root));
    // The spy is attached before the mode is set by code, so a zero count shows that the setter is
    // silent. Only the visible controls may change here, with the batch field appearing at its
    // default of 5.
    QSignalSpy mode_spy(&dock, &PlacementDock::print_sequence_changed);
    dock.set_print_sequence_mode(QStringLiteral("batched"));
    EXPECT_EQ(mode_spy.count(), 0);
    EXPECT_TRUE(shown_in(dock.sequence_batch_layers, root));
    EXPECT_EQ(dock.sequence_batch_layers->suffix(), " сл.");
    EXPECT_EQ(dock.sequence_batch_layers->value(), 5);

    // G-code view: five boxes checked, selector 1..1 and off, save/send first and equally wide.
    const std::pair<QCheckBox*, bool> boxes[] = {
        {dock.show_print, true},      {dock.show_travel, false},         {dock.show_pump, true},
        {dock.show_early_stop, true}, {dock.show_contour_markers, true}, {dock.show_all_layers, false},
        {dock.show_model_with_toolpath, true}};
    for (const auto& [box, checked] : boxes) EXPECT_EQ(box->isChecked(), checked) << box->text().toStdString();
    EXPECT_EQ(dock.layer_slider->minimum(), 1);
    EXPECT_EQ(dock.layer_slider->maximum(), 1);
    EXPECT_EQ(dock.layer_slider->value(), 1);
    EXPECT_FALSE(dock.layer_slider->isEnabled());
    // QLayoutItem::layout() returns null when the item holds a widget, so the assertion must come
    // before the two buttons are read from the nested row.
    auto* first = dock.gcode_group->layout()->itemAt(0)->layout();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->itemAt(0)->widget(), dock.save_gcode_button);
    EXPECT_EQ(first->itemAt(1)->widget(), dock.send_gcode_to_printer_button);

    // Printer: defaults of the connection row, player at rest, buttons that never take focus.
    EXPECT_EQ(dock.printer_baud_combo->currentText(), "115200");
    // With no ports listed the current text is empty, and that empty string is what the "connect
    // with no port" case later expects as its argument.
    EXPECT_EQ(dock.printer_port_combo->count(), 0);
    EXPECT_EQ(dock.printer_port_combo->currentText(), "");
    EXPECT_DOUBLE_EQ(dock.simulation_speed_value(), 1.0);
    EXPECT_EQ(dock.simulation_slider->minimum(), 0);
    EXPECT_EQ(dock.simulation_slider->maximum(), 0);
    EXPECT_EQ(dock.simulation_position_label->text(), "0 / 0");
    // These buttons carry no text, so the tooltip checked after the loop is what names the action
    // for the user.
    for (QPushButton* b : {dock.simulation_play_button, dock.simulation_pause_button, dock.simulation_stop_button}) {
        EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
        EXPECT_EQ(b->size(), QSize(38, 34));
        EXPECT_TRUE(b->text().isEmpty());
    }
    EXPECT_EQ(dock.simulation_play_button->toolTip(), "Пуск");

    // Shown on screen: equal widths, no load button, no horizontal scroll bar.
    dock.resize(430, 900);
    dock.show();
    // From here on the checks use isVisible() and real widths, which mean something only once the
    // window is exposed. Before that, "not visible" would hold for any child widget.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dock));
    // One pixel of slack, because an odd width cannot be split evenly between two buttons.
    EXPECT_NEAR(dock.save_gcode_button->width(), dock.send_gcode_to_printer_button->width(), 1);
    EXPECT_FALSE(dock.load_gcode_button->isVisible());
    // A language switch has to update the load button's text without bringing the button into
    // view.
    dock.retranslate(QStringLiteral("en"));
    // Layout changes caused by the new texts are posted as events, so they are processed before
    // visibility and the scroll bar are read.
    QApplication::processEvents();
    EXPECT_FALSE(dock.load_gcode_button->isVisible());
    EXPECT_EQ(dock.load_gcode_button->text(), "Show G-code");
    EXPECT_FALSE(dock.right_scroll->horizontalScrollBar()->isVisible());
}

// Construction order is screen order: the root column and the model group, top to bottom.
TEST(PlacementDock, GroupsStandInScreenOrder) {
    PlacementDock dock;
    // Flattens a layout into the pointers it holds, in order. Comparing the whole list catches a
    // missing, extra or swapped item, so a control added to one of these layouts has to be added
    // to the expected list as well.
    auto items = [](QLayout* layout) {
        std::vector<QObject*> out;
        for (int i = 0; i < layout->count(); ++i) {
            QLayoutItem* item = layout->itemAt(i);
            if (item->widget()) out.push_back(item->widget());
            else if (item->layout()) out.push_back(item->layout());
            else out.push_back(nullptr);  // the closing stretch
        }
        return out;
    };
    // QObject is the common base of QWidget and QLayout, which lets widgets and nested layouts
    // stand in one list. The closing null stands for the stretch.
    const std::vector<QObject*> column = {dock.model_group, dock.mesh_diagnostic_group, dock.gcode_group,
                                          dock.printer_control_group, dock.note, nullptr};
    EXPECT_EQ(items(dock.root->layout()), column);
    const std::vector<QObject*> model = {dock.sequence_group,     dock.tool_host,          dock.face_to_bed_button,
                                         dock.tool_hint,          dock.transform_form,     dock.copy_options,
                                         dock.mirror_options,     dock.arrange_options,    dock.center_button,
                                         dock.reset_transform_button, dock.reset_camera_button};
    EXPECT_EQ(items(dock.model_group->layout()), model);
    const std::vector<QObject*> gcode = items(dock.gcode_group->layout());
    // size() is unsigned, so with fewer than two items size() - 2 would wrap to a huge index. The
    // assertion stops the test before that.
    ASSERT_GE(gcode.size(), 2u);
    EXPECT_EQ(gcode[gcode.size() - 2], dock.simulation_group);
    EXPECT_EQ(gcode.back(), dock.layer_analysis_panel);
    // Two member names refer to the same panel, and the dock's layer_stats is the panel's own. A
    // change that replaces one object must keep the other name pointing at it.
    EXPECT_EQ(dock.layer_analysis_group, dock.layer_analysis_panel);
    EXPECT_EQ(dock.layer_stats, dock.layer_analysis_panel->layer_stats);
    EXPECT_EQ(dock.widget(), dock.right_scroll);
    EXPECT_EQ(dock.right_scroll->widget(), dock.root);
    EXPECT_EQ(dock.load_gcode_button->parentWidget(), &dock);  // in no layout
    // The tool row: move, rotate, scale, copy, mirror, arrange, then the stretch.
    const std::vector<QObject*> row = {dock.move_tool_button, dock.rotate_tool_button, dock.scale_tool_button,
                                       dock.copy_button,      dock.mirror_button,      dock.arrange_button,
                                       nullptr};
    EXPECT_EQ(items(dock.tool_host_layout), row);
}

// Goes through the tools on one dock, so each step also proves that the rows of the tool before it
// were hidden again.
TEST(PlacementDock, ToolRowsShowWithTheirHelpButtons) {
    PlacementDock dock;
    const QWidget* root = dock.root;
    dock.set_model_selected(true);
    // The row counts are 3 + 3 + 7 = 13, which matches the total label count checked in
    // FieldLimits. A new labelled field changes both places. "select" must leave no row showing.
    const std::pair<const char*, int> tools[] = {{"move", 3}, {"rotate", 3}, {"scale", 7}, {"select", 0}};
    for (const auto& [tool, rows] : tools) {
        dock.set_transform_tool(QString::fromLatin1(tool));
        int shown = 0;
        for (QLabel* label : dock.labels) {
            // The label and its help button live in one container, so hiding that container hides
            // both. The object name is checked first, to be sure the parent really is that
            // container and not the form itself.
            QWidget* help_row = label->parentWidget();
            ASSERT_EQ(help_row->objectName(), "helpLabelContainer");
            if (shown_in(help_row, root)) ++shown;
        }
        EXPECT_EQ(shown, rows) << tool;
    }
    dock.set_transform_tool(QStringLiteral("rotate"));
    EXPECT_TRUE(shown_in(dock.rotate_z, root));
    EXPECT_FALSE(shown_in(dock.move_x, root));
    EXPECT_TRUE(shown_in(dock.face_to_bed_button, root));
    EXPECT_FALSE(shown_in(dock.center_button, root));
    EXPECT_EQ(dock.model_group->title(), "Вращение");
    // Retranslating must keep the current tool: the title changes language while the rotate field
    // stays on show.
    dock.retranslate(QStringLiteral("en"));
    EXPECT_EQ(dock.model_group->title(), "Rotate");
    EXPECT_TRUE(shown_in(dock.rotate_z, root));
}

// Built in English, the dock speaks English at once, help texts included; fixed texts stay.
TEST(PlacementDock, BuiltInEnglish) {
    PlacementDock dock(QStringLiteral("en"));
    EXPECT_EQ(dock.windowTitle(), "Placement");
    EXPECT_EQ(dock.labels.value(QStringLiteral("move_x"))->text(), "Move X, mm");
    EXPECT_EQ(dock.face_to_bed_button->text(), "Select face to place on bed");
    // The tooltip repeats the full caption, so both have to be set whenever the language changes.
    EXPECT_EQ(dock.face_to_bed_button->toolTip(), dock.face_to_bed_button->text());
    EXPECT_EQ(dock.placement_mode(), "center");
    EXPECT_EQ(dock.placement_summary->text(), "Build-area occupancy: —");
    EXPECT_EQ(dock.printer_gcode_group->title(), "G-code");
    EXPECT_EQ(dock.printer_refresh_button->text(), "↻");
    EXPECT_EQ(dock.island_section_height->suffix(), " мм");
    // The help button is found by object name inside the label's container. findChild() returns
    // null when nothing matches, hence the assertion before it is used.
    auto* help = dock.labels.value(QStringLiteral("move_x"))->parentWidget()->findChild<QToolButton*>(
        QStringLiteral("contextHelpButton"));
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->statusTip(), "Moves the selected model along the build plate X axis.");
    // A language switch keeps the chosen arrange mode and fires no combo signal.
    dock.placement_mode_combo->setCurrentIndex(1);
    // Clearing and refilling a combo box emits currentIndexChanged, so a count of zero shows that
    // the switch keeps such changes from reaching listeners.
    QSignalSpy combo(dock.placement_mode_combo, &QComboBox::currentIndexChanged);
    dock.retranslate(QStringLiteral("ru"));
    EXPECT_EQ(dock.placement_mode(), "side");
    EXPECT_EQ(dock.placement_mode_combo->currentText(), "Сбоку");
    EXPECT_EQ(combo.count(), 0);
    EXPECT_EQ(help->statusTip(), "Перемещает выбранную модель вдоль оси X рабочего стола.");
}

// Splits the printer controls into three groups: those that follow the connection, the connect
// button that does the opposite, and those that stay usable in either state.
TEST(PlacementDock, ConnectedStateEnablesExactlyTheMachineButtons) {
    PlacementDock dock;
    std::vector<QWidget*> follow = {dock.printer_send_button,     dock.printer_run_button,
                                    dock.printer_pause_button,    dock.printer_resume_button,
                                    dock.printer_stop_button,     dock.printer_emergency_button,
                                    dock.printer_home_button,     dock.printer_zero_button,
                                    dock.printer_pump_on_button,  dock.printer_pump_off_button,
                                    dock.printer_disconnect_button};
    // Iterating this keyed container yields the button pointers rather than the "X-" style keys.
    for (QPushButton* jog : dock.printer_jog_buttons) follow.push_back(jog);
    // The command field stays enabled while its send button does not, which is why pressing Enter
    // while disconnected is a case of its own in the signal table.
    const std::vector<QWidget*> always = {dock.printer_refresh_button, dock.printer_port_combo,
                                          dock.printer_baud_combo, dock.printer_command_edit,
                                          dock.printer_jog_step, dock.printer_log_clear_button};
    // The sequence false, true, false covers both transitions, so a control that is enabled on
    // connect but not disabled on disconnect is caught.
    for (bool connected : {false, true, false}) {
        dock.set_printer_connected(connected);
        EXPECT_EQ(dock.printer_connect_button->isEnabled(), !connected);
        for (QWidget* w : follow) EXPECT_EQ(w->isEnabled(), connected) << w->metaObject()->className();
        for (QWidget* w : always) EXPECT_TRUE(w->isEnabled());
    }
    // The loops above would pass with fewer jog buttons, or none, so the count is checked
    // separately.
    EXPECT_EQ(dock.printer_jog_buttons.size(), 6);
}

TEST(PlacementDock, FieldLimits) {
    PlacementDock dock;
    // Feeds values outside the limits and expects the nearest bound back: 200000 becomes 100000,
    // -4000 becomes -3600, 0 becomes 0.001 and 2000 becomes 1000. Note that 370 is kept as it is
    // and not wrapped to 10.
    dock.set_transform_values(200000, -200000, 5, 370, -4000, 4000, 0, 2000, 0.5);
    const std::vector<double> v = dock.transform_values();
    const std::vector<double> expected = {100000, -100000, 5, 370, -3600, 3600, 0.001, 1000, 0.5};
    // A length mismatch ends the test here, so the loop below cannot index past the shorter
    // vector.
    ASSERT_EQ(v.size(), expected.size());
    for (std::size_t i = 0; i < v.size(); ++i) EXPECT_DOUBLE_EQ(v[i], expected[i]) << i;
    EXPECT_EQ(dock.scale_x->decimals(), 4);
    // Shown digits (the spin box's own decimal sign follows the locale).
    EXPECT_EQ(dock.scale_y->cleanText().replace(QLatin1Char(','), QLatin1Char('.')), "1000.0000");
    // The size fields still read 0.00 after set_transform_values(), which takes position, rotation
    // and scale but no size.
    for (QDoubleSpinBox* size : {dock.size_x, dock.size_y, dock.size_z}) {
        EXPECT_EQ(size->decimals(), 2);
        EXPECT_DOUBLE_EQ(size->minimum(), 0.0);
        EXPECT_EQ(size->cleanText().replace(QLatin1Char(','), QLatin1Char('.')), "0.00");
        EXPECT_EQ(size->suffix(), " mm");
    }
    EXPECT_EQ(dock.rotate_z->suffix(), " °");
    EXPECT_FALSE(dock.rotate_x->isEnabled());
    EXPECT_FALSE(dock.rotate_y->isEnabled());
    // The setter does not reject out-of-range counts but pulls them to the nearest bound: 0 gives
    // 1 and 500 gives 100.
    dock.copy_count->setValue(0);
    EXPECT_EQ(dock.copy_count->value(), 1);
    dock.copy_count->setValue(500);
    EXPECT_EQ(dock.copy_count->value(), 100);
    EXPECT_DOUBLE_EQ(dock.placement_distance->maximum(), 10000.0);
    EXPECT_DOUBLE_EQ(dock.placement_distance->singleStep(), 10.0);
    // The smallest step is 0.01 while jog commands print three decimals, so a step taken from this
    // field cannot turn into a move of 0.000.
    dock.printer_jog_step->setValue(0.001);
    EXPECT_DOUBLE_EQ(dock.printer_jog_step->value(), 0.01);
    dock.printer_jog_step->setValue(5000);
    EXPECT_DOUBLE_EQ(dock.printer_jog_step->value(), 1000.0);
    EXPECT_EQ(dock.labels.size(), 13);
}

// Machine read-outs have no live source: they must not show made-up machine state.
TEST(PlacementDock, ReadOutsShowNoReadingUntilALiveSourceExists) {
    PlacementDock dock;
    // Both languages are tried because retranslate() rewrites texts on the dock and must not
    // replace the dashes.
    for (const QString& lang : {QStringLiteral("ru"), QStringLiteral("en")}) {
        dock.retranslate(lang);
        for (const QString& axis : {QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z")}) {
            // value() on a missing axis would give a null pointer, so presence is asserted before
            // the label is read.
            ASSERT_TRUE(dock.printer_axis_value_labels.contains(axis));
            EXPECT_EQ(dock.printer_axis_value_labels.value(axis)->text(), "—");
        }
        EXPECT_EQ(dock.printer_feed_current->text(), "—");
        EXPECT_EQ(dock.printer_feed_target->text(), "—");
        EXPECT_EQ(dock.printer_pump_state->text(), "—");
        // A Qt progress bar without progress holds a value below its minimum and gives an empty
        // text, so no percentage appears. Setting it to the minimum would instead claim an empty
        // tank.
        EXPECT_LT(dock.printer_material_level->value(), dock.printer_material_level->minimum());
        EXPECT_TRUE(dock.printer_material_level->text().isEmpty());
        EXPECT_EQ(dock.printer_material_caption->text(), "100 л");
    }
}

// Every control signal has its one effect: the dock's signal with the control's values, or the
// dock method it stands for.
TEST(PlacementDock, EachControlSignalHasItsOneEffect) {
    // One row of the table: an action on a prepared dock, and the single signal it must cause. The
    // name is printed with each failure, since all rows share the same checks.
    struct Case {
        const char* name;
        std::function<void(PlacementDock&)> act;
        // Written with the SIGNAL() macro so that signals with different parameter lists fit in
        // one plain string field.
        const char* signal;  // SIGNAL() form of the dock signal expected once
        // An empty list means that only the number of emissions is checked, as for signals without
        // parameters and for the island order cases.
        QVariantList args;
    };
    // Jog rows spell out the full machine text: G91 switches to relative moves, G0 moves by the
    // signed step, and G90 restores absolute positioning. With the default step of 10, "X-" gives
    // "G0 X-10.000". Dropping the last line would leave later moves relative.
    const std::vector<Case> cases = {
        {"jog X- at 10", [](PlacementDock& d) { d.printer_jog_buttons["X-"]->click(); },
         SIGNAL(printer_command_requested(QString)), {QStringLiteral("G91\nG0 X-10.000\nG90")}},
        {"jog Z+ at 0.01",
         [](PlacementDock& d) {
             // The step has to be set before the click, because the command is built from the
             // field at that moment: 0.01 is printed as 0.010.
             d.printer_jog_step->setValue(0.01);
             d.printer_jog_buttons["Z+"]->click();
         },
         SIGNAL(printer_command_requested(QString)), {QStringLiteral("G91\nG0 Z0.010\nG90")}},
        {"jog Y- at 1000",
         [](PlacementDock& d) {
             d.printer_jog_step->setValue(1000.0);
             d.printer_jog_buttons["Y-"]->click();
         },
         SIGNAL(printer_command_requested(QString)), {QStringLiteral("G91\nG0 Y-1000.000\nG90")}},
        {"jog Y+", [](PlacementDock& d) { d.printer_jog_buttons["Y+"]->click(); },
         SIGNAL(printer_command_requested(QString)), {QStringLiteral("G91\nG0 Y10.000\nG90")}},
        {"jog X+", [](PlacementDock& d) { d.printer_jog_buttons["X+"]->click(); },
         SIGNAL(printer_command_requested(QString)), {QStringLiteral("G91\nG0 X10.000\nG90")}},
        {"jog Z-", [](PlacementDock& d) { d.printer_jog_buttons["Z-"]->click(); },
         SIGNAL(printer_command_requested(QString)), {QStringLiteral("G91\nG0 Z-10.000\nG90")}},
        {"connect with no port",
         [](PlacementDock& d) {
             // The loop below connects each dock first, which disables the connect button, and
             // click() on a disabled button does nothing. The dock therefore has to be
             // disconnected again.
             d.set_printer_connected(false);
             d.printer_connect_button->click();
         },
         SIGNAL(printer_connect_requested(QString, int)), {QString(), 115200}},
        {"connect at 250000",
         [](PlacementDock& d) {
             d.set_printer_connected(false);
             d.set_printer_ports({QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyACM0")});
             // Picks the second port, so the expected argument shows that the selection is used
             // and not simply the first entry.
             d.printer_port_combo->setCurrentIndex(1);
             d.printer_baud_combo->setCurrentIndex(d.printer_baud_combo->findText(QStringLiteral("250000")));
             d.printer_connect_button->click();
         },
         SIGNAL(printer_connect_requested(QString, int)), {QStringLiteral("/dev/ttyACM0"), 250000}},
        {"refresh", [](PlacementDock& d) { d.printer_refresh_button->click(); },
         SIGNAL(printer_refresh_ports_requested()), {}},
        {"disconnect", [](PlacementDock& d) { d.printer_disconnect_button->click(); },
         SIGNAL(printer_disconnect_requested()), {}},
        {"send keeps spaces",
         [](PlacementDock& d) {
             // The spaces around the command must arrive unchanged, since the dock passes the text
             // on without trimming it.
             d.printer_command_edit->setText(QStringLiteral("  G1 X5  "));
             d.printer_send_button->click();
         },
         SIGNAL(printer_command_requested(QString)), {QStringLiteral("  G1 X5  ")}},
        {"send empty", [](PlacementDock& d) { d.printer_send_button->click(); },
         SIGNAL(printer_command_requested(QString)), {QString()}},
        {"Enter while disconnected",
         [](PlacementDock& d) {
             // Disconnecting disables the send button, yet Enter in the field still emits the
             // command. The connection state does not hold it back at this point.
             d.set_printer_connected(false);
             d.printer_command_edit->setText(QStringLiteral("M114"));
             QTest::keyClick(d.printer_command_edit, Qt::Key_Return);
         },
         SIGNAL(printer_command_requested(QString)), {QStringLiteral("M114")}},
        {"home", [](PlacementDock& d) { d.printer_home_button->click(); }, SIGNAL(printer_command_requested(QString)),
         {QStringLiteral("G28")}},
        {"zero", [](PlacementDock& d) { d.printer_zero_button->click(); }, SIGNAL(printer_command_requested(QString)),
         {QStringLiteral("G92 X0 Y0 Z0")}},
        {"pump on", [](PlacementDock& d) { d.printer_pump_on_button->click(); },
         SIGNAL(printer_command_requested(QString)), {QStringLiteral("M03")}},
        {"pump off", [](PlacementDock& d) { d.printer_pump_off_button->click(); },
         SIGNAL(printer_command_requested(QString)), {QStringLiteral("M05")}},
        {"run", [](PlacementDock& d) { d.printer_run_button->click(); }, SIGNAL(printer_run_requested()), {}},
        {"pause", [](PlacementDock& d) { d.printer_pause_button->click(); }, SIGNAL(printer_pause_requested()), {}},
        {"resume", [](PlacementDock& d) { d.printer_resume_button->click(); }, SIGNAL(printer_resume_requested()), {}},
        {"stop", [](PlacementDock& d) { d.printer_stop_button->click(); }, SIGNAL(printer_stop_requested()), {}},
        {"emergency", [](PlacementDock& d) { d.printer_emergency_button->click(); },
         SIGNAL(printer_emergency_requested()), {}},
        {"arrange 50.0 side",
         [](PlacementDock& d) {
             // The mode is looked up by item data, not by caption, so the case does not depend on
             // the dock's language. The distance of 50.0 is the field's default.
             d.placement_mode_combo->setCurrentIndex(d.placement_mode_combo->findData(QStringLiteral("side")));
             d.placement_apply_button->click();
         },
         SIGNAL(placement_requested(double, QString)), {50.0, QStringLiteral("side")}},
        {"arrange with no mode item",
         [](PlacementDock& d) {
             // An empty combo box has no current data, and the request must then fall back to
             // "center" instead of carrying an empty mode.
             d.placement_mode_combo->clear();
             d.placement_apply_button->click();
         },
         SIGNAL(placement_requested(double, QString)), {50.0, QStringLiteral("center")}},
        {"copy count", [](PlacementDock& d) {
             d.copy_count->setValue(7);
             d.copy_apply_button->click();
         },
         SIGNAL(copy_requested(int)), {7}},
        {"mirror X and Z",
         [](PlacementDock& d) {
             d.set_model_type(QStringLiteral("wall.stl"));
             // Only Z is checked here, yet "x" is expected as well, because the X box is already
             // checked on a new dock.
             d.mirror_z->setChecked(true);
             d.mirror_apply_button->click();
         },
         SIGNAL(mirror_requested(QStringList)), {QStringList{QStringLiteral("x"), QStringLiteral("z")}}},
        {"mirror Y only",
         [](PlacementDock& d) {
             // X starts checked, so it is cleared first; otherwise the list would hold both "x"
             // and "y".
             d.mirror_x->setChecked(false);
             d.mirror_y->setChecked(true);
             d.mirror_apply_button->click();
         },
         SIGNAL(mirror_requested(QStringList)), {QStringList{QStringLiteral("y")}}},
        {"mesh repair", [](PlacementDock& d) {
             d.set_mesh_diagnostic(QStringLiteral("/m/wall.stl"), QString(), true);
             d.mesh_repair_button->click();
         },
         SIGNAL(mesh_repair_requested()), {}},
        {"tool rotate", [](PlacementDock& d) { d.rotate_tool_button->click(); }, SIGNAL(tool_changed(int)), {1}},
        {"tool move", [](PlacementDock& d) { d.move_tool_button->click(); }, SIGNAL(tool_changed(int)), {0}},
        {"tool scale", [](PlacementDock& d) { d.scale_tool_button->click(); }, SIGNAL(tool_changed(int)), {2}},
        {"mode sequential", [](PlacementDock& d) { d.sequence_sequential->click(); },
         SIGNAL(print_sequence_changed(QString)), {QStringLiteral("sequential")}},
        {"mode by_layer again", [](PlacementDock& d) { d.sequence_by_layer->click(); },
         SIGNAL(print_sequence_changed(QString)), {QStringLiteral("by_layer")}},
        {"mode islands", [](PlacementDock& d) { d.sequence_islands->click(); },
         SIGNAL(print_sequence_changed(QString)), {QStringLiteral("islands")}},
        {"play", [](PlacementDock& d) { d.simulation_play_button->click(); }, SIGNAL(simulation_play_requested()), {}},
        {"pause player", [](PlacementDock& d) { d.simulation_pause_button->click(); },
         SIGNAL(simulation_pause_requested()), {}},
        {"stop player", [](PlacementDock& d) { d.simulation_stop_button->click(); },
         SIGNAL(simulation_stop_requested()), {}},
        {"seek", [](PlacementDock& d) {
             // The slider starts with the range 0 to 0, so without a count setValue(12) would be
             // held at 0 and emit nothing. Setting the count must not itself request a seek, as
             // exactly one signal is expected.
             d.set_simulation_count(40);
             d.simulation_slider->setValue(12);
         },
         SIGNAL(simulation_seek_requested(int)), {12}},
        {"order down",
         [](PlacementDock& d) {
             // set_print_order() must be silent, because the spy is already listening and only the
             // button may be counted. Moving row 0 down turns a, b, c into b, a, c.
             d.set_print_order({QStringLiteral("/p/a.stl"), QStringLiteral("/p/b.stl"), QStringLiteral("/p/c.stl")});
             d.sequence_order_list->setCurrentRow(0);
             d.sequence_down_button->click();
         },
         SIGNAL(print_order_changed(QStringList)),
         {QStringList{QStringLiteral("/p/b.stl"), QStringLiteral("/p/a.stl"), QStringLiteral("/p/c.stl")}}},
        {"order up",
         [](PlacementDock& d) {
             d.set_print_order({QStringLiteral("/p/a.stl"), QStringLiteral("/p/b.stl")});
             d.sequence_order_list->setCurrentRow(1);
             d.sequence_up_button->click();
         },
         SIGNAL(print_order_changed(QStringList)), {QStringList{QStringLiteral("/p/b.stl"), QStringLiteral("/p/a.stl")}}},
        {"order dropped",
         [](PlacementDock& d) {
             d.set_print_order({QStringLiteral("/p/a.stl"), QStringLiteral("/p/b.stl"), QStringLiteral("/p/c.stl")});
             // Moves a row through the model, without a simulated mouse drag: row 2 goes in front
             // of row 0, so a, b, c becomes c, a, b.
             d.sequence_order_list->model()->moveRow(QModelIndex(), 2, QModelIndex(), 0);
         },
         SIGNAL(print_order_changed(QStringList)),
         {QStringList{QStringLiteral("/p/c.stl"), QStringLiteral("/p/a.stl"), QStringLiteral("/p/b.stl")}}},
        {"island level added", [](PlacementDock& d) { d.island_preview_button->click(); },
         SIGNAL(island_section_requested(double)), {100.0}},
        {"island order down",
         [](PlacementDock& d) {
             // Two components are needed so that row 0 has somewhere to move. Filling the list
             // must be silent, as only the button's signal may be counted.
             d.set_island_components({island(0, 0, 10), island(50, 0, 20)}, 100.0);
             d.island_order_list->setCurrentRow(0);
             d.island_down_button->click();
         },
         SIGNAL(island_order_changed(QVariantList)), {}},
        {"island order up",
         [](PlacementDock& d) {
             d.set_island_components({island(0, 0, 10), island(50, 0, 20)}, 100.0);
             d.island_order_list->setCurrentRow(1);
             d.island_up_button->click();
         },
         SIGNAL(island_order_changed(QVariantList)), {}},
        {"island order dropped",
         [](PlacementDock& d) {
             d.set_island_components({island(0, 0, 10), island(50, 0, 20)}, 100.0);
             // Puts the second island in front of the first through the model, the same way as the
             // dropped print order above.
             d.island_order_list->model()->moveRow(QModelIndex(), 1, QModelIndex(), 0);
         },
         SIGNAL(island_order_changed(QVariantList)), {}},
        {"island level removed",
         [](PlacementDock& d) {
             // The dock is given a single level at 100.0, so the button has something to remove.
             d.set_island_components({island(0, 0, 10)}, 100.0);
             d.island_remove_level_button->click();
         },
         SIGNAL(island_preview_clear_requested()), {}},
    };
    // Each case gets a new dock, so no step, mode or order carries over from the one before.
    for (const Case& c : cases) {
        PlacementDock dock;
        // A selected model and an open connection enable the controls that depend on them. Without
        // these two calls many clicks would be dropped by disabled buttons.
        dock.set_model_selected(true);
        dock.set_printer_connected(true);
        // Attached after the common setup, so signals from that setup are not counted. Setters
        // called inside act() are heard, however, and have to be silent for the count to stay at
        // one.
        QSignalSpy spy(&dock, c.signal);
        // The signal is matched by its text at run time. A misspelt or changed signature compiles,
        // but leaves the spy invalid.
        ASSERT_TRUE(spy.isValid()) << c.name;
        c.act(dock);
        // A fatal check, since takeFirst() below needs at least one recorded emission. More than
        // one also fails, which catches a control connected twice.
        ASSERT_EQ(spy.count(), 1) << c.name;
        if (!c.args.isEmpty()) {
            const QList<QVariant> got = spy.takeFirst();
            ASSERT_EQ(got.size(), c.args.size()) << c.name;
            for (int i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i], c.args[i]) << c.name << " argument " << i;
                // QVariant compares numbers across types, so an int 7 equals a double 7.0.
                // Comparing the types as well catches a signal whose parameter type has changed.
                EXPECT_EQ(got[i].metaType(), c.args[i].metaType()) << c.name << " argument " << i;
            }
        }
    }
}

// A decimal-comma locale changes nothing in the machine text.
TEST(PlacementDock, JogTextKeepsThePointUnderARussianLocale) {
    // Kept as a std::string because the returned pointer refers to storage that a later
    // setlocale() call may overwrite.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    // If this locale is not installed, the call returns null and changes nothing. The QLocale
    // default set below still gives the widgets a decimal comma.
    std::setlocale(LC_ALL, "ru_RU.UTF-8");
    const QLocale saved_default;
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    {
        // Built inside its own scope, after the default locale has changed, so its fields start
        // out with Russian formatting. It is destroyed before the old locale returns.
        PlacementDock dock;
        dock.set_printer_connected(true);
        QSignalSpy spy(&dock, &PlacementDock::printer_command_requested);
        dock.printer_jog_step->setValue(0.01);
        dock.printer_jog_buttons["Z+"]->click();
        // 12.5 has a fractional part, so a comma in the generated text would show at once.
        dock.printer_jog_step->setValue(12.5);
        dock.printer_jog_buttons["X-"]->click();
        ASSERT_EQ(spy.count(), 2);
        EXPECT_EQ(spy[0][0].toString(), "G91\nG0 Z0.010\nG90");
        EXPECT_EQ(spy[1][0].toString(), "G91\nG0 X-12.500\nG90");
    }
    QLocale::setDefault(saved_default);
    std::setlocale(LC_ALL, saved.c_str());
    // Calls the formatter directly, past the field's 0.01 minimum. The lower-case axis comes out
    // in upper case, and 0.0005 is rounded up to 0.001 at three decimals.
    EXPECT_EQ(PlacementDock::jog_command(QStringLiteral("y-"), 0.0005), "G91\nG0 Y-0.001\nG90");
}

// Covers clicks whose effect is mostly a change inside the dock, or nothing at all. One dock is
// used throughout, so each block starts from the state left by the block before.
TEST(PlacementDock, ButtonsThatToggleStateInsteadOfSignalling) {
    PlacementDock dock;
    dock.set_model_selected(true);
    const QWidget* root = dock.root;

    // Copy twice: opens, then closes its panel; the title follows.
    dock.copy_button->click();
    EXPECT_TRUE(shown_in(dock.copy_options, root));
    EXPECT_TRUE(dock.copy_button->isChecked());
    EXPECT_EQ(dock.model_group->title(), "Копировать");
    // Opening one panel closes the other and clears its button, so at most one of the two is open
    // here.
    dock.mirror_button->click();
    EXPECT_FALSE(shown_in(dock.copy_options, root));
    EXPECT_TRUE(shown_in(dock.mirror_options, root));
    EXPECT_FALSE(dock.copy_button->isChecked());
    // The second click on the same button closes its panel, and the title returns to the general
    // one.
    dock.mirror_button->click();
    EXPECT_FALSE(shown_in(dock.mirror_options, root));
    EXPECT_FALSE(dock.mirror_button->isChecked());
    EXPECT_EQ(dock.model_group->title(), "Работа с моделью");

    // Face to bed twice: two requests, never checked.
    QSignalSpy face(&dock, &PlacementDock::face_to_bed_requested);
    // The face button is on show with the rotate tool. It acts as a plain command, so each click
    // counts and it must not stay pressed.
    dock.set_transform_tool(QStringLiteral("rotate"));
    dock.face_to_bed_button->click();
    dock.face_to_bed_button->click();
    EXPECT_EQ(face.count(), 2);
    EXPECT_FALSE(dock.face_to_bed_button->isChecked());

    // No mirror axis checked: nothing.
    QSignalSpy mirror(&dock, &PlacementDock::mirror_requested);
    // X starts checked, so it has to be cleared to reach the case with no axis, where the apply
    // button must send no empty list.
    dock.mirror_x->setChecked(false);
    dock.mirror_apply_button->click();
    EXPECT_EQ(mirror.count(), 0);
    // A planar drawing never mirrors in Z.
    dock.mirror_z->setChecked(true);
    dock.set_model_type(QStringLiteral("plan.dxf"));
    EXPECT_FALSE(dock.mirror_z->isChecked());
    EXPECT_FALSE(dock.mirror_z->isEnabled());

    // Console clear works in any state; ↑ at the top does nothing.
    dock.append_printer_log(QStringLiteral("ok  \n"));
    EXPECT_EQ(dock.printer_log->toPlainText(), "ok");
    dock.printer_log_clear_button->click();
    EXPECT_TRUE(dock.printer_log->toPlainText().isEmpty());
    QSignalSpy order(&dock, &PlacementDock::print_order_changed);
    dock.set_print_order({QStringLiteral("/p/a.stl"), QStringLiteral("/p/b.stl")});
    dock.sequence_order_list->setCurrentRow(0);
    dock.sequence_up_button->click();
    EXPECT_EQ(order.count(), 0);
    // The list shows the position and the bare file name, while the order itself is set with full
    // paths.
    EXPECT_EQ(dock.sequence_order_list->item(0)->text(), "1. a.stl");

    // Without a model the row is off and the form is empty.
    dock.set_model_selected(false);
    EXPECT_FALSE(dock.move_tool_button->isEnabled());
    EXPECT_FALSE(dock.face_to_bed_button->isEnabled());
    EXPECT_EQ(dock.tool_hint->text(), "Выберите модель на столе или в списке");
}

// What the operator sees: the window with the dock, Russian and English, light and dark, in the
// model workspace and with the printer group shown as the printer workspace does.
TEST(PlacementDock, ScreenshotsOfTheWindow) {
    // The theme is application-wide: leave it light for whatever runs next in this process.
    struct LightThemeAfterwards {
        // A destructor also runs when a failed assertion leaves the test early. The object is
        // declared before the window, so it is destroyed after it and resets the theme once the
        // window is gone.
        ~LightThemeAfterwards() {
            qApp->setProperty("darkTheme", false);
            qApp->setStyleSheet(QString());
        }
    } light_theme_afterwards;
    struct Case {
        const char* lang;
        bool dark;
    };
    // Light rows come first, matching the window's initial look, so the theme has to change only
    // once in the whole run.
    const Case cases[] = {{"ru", false}, {"en", false}, {"ru", true}, {"en", true}};
    QDir().mkpath(QStringLiteral("artifacts"));
    // One window for the table: each row switches language and theme, as the operator does, and
    // hides the printer group again before the next.
    murvane::main::MainWindow window;
    // The dock is reached through the window and not created here, so the test sees it at the size
    // the window's layout gives it.
    PlacementDock* dock = gui_test::parts(window).right.placement;
    ASSERT_NE(dock, nullptr);
    window.resize(1600, 1000);
    for (const Case& c : cases) {
        // Adds the language and theme to each failure message inside this row, since the checks
        // are the same for all four.
        SCOPED_TRACE(std::string(c.lang) + (c.dark ? " dark" : " light"));
        const QString lang = QString::fromLatin1(c.lang);
        // Forms one name per row, such as "artifacts/placement_dock_ru_dark", relative to the
        // working directory. Repeated runs write to the same names.
        const QString stem = QStringLiteral("artifacts/placement_dock_") + lang + (c.dark ? "_dark" : "_light");
        window.set_language(lang);
        // A sheet goes in only when it changes (the window is built light): setting the same sheet
        // again repolishes every widget and shows nothing new.
        if (window.dark() != c.dark) window.theme().apply_theme(c.dark);
        // The theme's style sheets come with their unit; a plain sheet stands in for the look.
        const QString sheet = c.dark ? QStringLiteral("QWidget { background: #11151A; color: #F2F4F7; }")
                                     : QStringLiteral("QWidget { background: #EEF1F5; color: #1F2328; }");
        if (window.styleSheet() != sheet) window.setStyleSheet(sheet);
        dock->retranslate(lang);
        // The window is shown once, in the first row, after language and theme are set. Later rows
        // change it while it stays open.
        if (!window.isVisible()) {
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        }
        QApplication::processEvents();

        EXPECT_EQ(dock->width(), 430);
        EXPECT_FALSE(dock->right_scroll->horizontalScrollBar()->isVisible());
        EXPECT_FALSE(dock->printer_control_group->isVisible());
        EXPECT_EQ(dock->model_group->title(), lang == "ru" ? "Работа с моделью" : "Model tools");
        // Read once the new look has reached the dock's corner.
        const QString background = c.dark ? "#11151a" : "#eef1f5";
        // Declared outside the lambda and captured by reference, so the last picture and sample
        // point remain for saving and for the final colour check.
        QImage shot;
        QPoint inside;
        // A non-fatal check: if the colour does not arrive, the test goes on and still saves the
        // picture that shows what was drawn.
        EXPECT_TRUE(gui_test::wait_until([&] {
            shot = window.grab().toImage();
            // A point near the dock's lower left corner, 3 pixels in and 4 up from its height,
            // converted to window coordinates because the whole window is grabbed.
            inside = dock->mapTo(&window, QPoint(3, dock->height() - 4));
            // The image is in device pixels, so the point is scaled: at a ratio of 2, (3, 900)
            // becomes (6, 1800). The null test comes first to avoid reading an empty image. name()
            // returns lower-case hex, hence the lower-case expected colours.
            return !shot.isNull() && shot.pixelColor(inside * shot.devicePixelRatio()).name() == background;
        }));
        ASSERT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(stem + QStringLiteral(".png")));
        EXPECT_EQ(shot.pixelColor(inside * shot.devicePixelRatio()).name(), background);

        // The printer group, as the printer controls show it: the monitor reads "—".
        dock->set_printer_controls_visible(true);
        QApplication::processEvents();
        // Showing the taller group must not widen the dock or bring up a horizontal scroll bar.
        EXPECT_EQ(dock->width(), 430);
        EXPECT_FALSE(dock->right_scroll->horizontalScrollBar()->isVisible());
        EXPECT_EQ(dock->printer_feed_current->text(), "—");
        // Grabs the group by itself, so the picture also includes parts that are scrolled out of
        // view in the window.
        EXPECT_TRUE(dock->printer_control_group->grab().toImage().save(stem + QStringLiteral("_printer_group.png")));
        // The next row expects the group to be hidden at its start, so it is hidden again here.
        dock->set_printer_controls_visible(false);
    }
    window.close();
}
