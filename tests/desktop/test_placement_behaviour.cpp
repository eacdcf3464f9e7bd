// The placement dock's own operations: printer panel, G-code player and layer controls, sections
// and status, the tool state machine with its form.
#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "core/json_io.h"
#include "window/main_window.h"
#include "scene/viewport.h"
#include "scene_fixture.h"
#include "ui/common_widgets.h"
#include "ui/right_panel.h"
#include "tests/desktop/window_parts.h"

using murvane::ui::PlacementDock;

namespace {

// Most tests here never show the dock, so isVisible() would be false for every widget in it.
// isVisibleTo(root) asks whether the widget would appear if root were on screen, so it depends
// just on the hide flags between the two.
bool shown(const QWidget* widget, const PlacementDock& dock) { return widget->isVisibleTo(dock.root); }

// A row is judged by the container its label sits in, not by the label itself. The name check
// fails the test if the label is ever placed directly in another parent, where the answer would be
// about the wrong widget. The key has to exist in the dock's labels: a missing one yields a null
// label, which the next line dereferences.
bool row_shown(const PlacementDock& dock, const QString& key) {
    const QLabel* label = dock.labels.value(key);
    const QWidget* container = label->parentWidget();
    EXPECT_EQ(container->objectName(), "helpLabelContainer");
    return shown(container, dock);
}

// The order matters twice: field() finds a widget by the position of its key here, and
// shown_rows() reports keys in this sequence, so expected lists in the tests must follow it. A new
// row has to be added at the same place in both lists.
const QStringList kRowKeys = {"move_x",  "move_y",  "move_z",  "rotate_x", "rotate_y", "rotate_z",     "scale_x",
                              "scale_y", "scale_z", "size_x", "size_y",   "size_z",   "uniform_scale"};

// Unknown keys are not handled: indexOf() would give -1 and read before the array. The one caller
// passes entries of kRowKeys.
QWidget* field(PlacementDock& dock, const QString& key) {
    QWidget* fields[] = {dock.move_x,  dock.move_y,  dock.move_z,  dock.rotate_x, dock.rotate_y,
                         dock.rotate_z, dock.scale_x, dock.scale_y, dock.scale_z,  dock.size_x,
                         dock.size_y,  dock.size_z,  dock.uniform_scale};
    return fields[kRowKeys.indexOf(key)];
}

// Collects the visible rows and, on the way, checks that a label and its input field are hidden or
// shown together. The result goes by the label; a field that disagrees is reported with its key
// and the walk continues.
QStringList shown_rows(PlacementDock& dock) {
    QStringList out;
    for (const QString& key : kRowKeys) {
        const bool label = row_shown(dock, key);
        EXPECT_EQ(label, shown(field(dock, key), dock)) << key.toStdString();
        if (label) out << key;
    }
    return out;
}

}  // namespace

// ---- printer panel ----

TEST(PlacementBehaviour, JogTextPerCodeAndStep) {
    PlacementDock dock;
    // Jog buttons are disabled until a printer is connected, and click() on a disabled button does
    // nothing, so without this no command would ever be recorded.
    dock.set_printer_connected(true);
    QSignalSpy spy(&dock, &PlacementDock::printer_command_requested);
    struct Case {
        const char* code;
        double step;
        const char* move;
    };
    // The last two cases leave the spin's range: 0.001 is raised to 0.01 and sent as 0.010, and
    // 5000 is cut to 1000 and sent as 1000.000. The sign comes from the button's code, while the
    // step is always positive.
    const Case cases[] = {{"X+", 10.0, "G0 X10.000"},   {"Z-", 0.25, "G0 Z-0.250"},    {"Y-", 2.5, "G0 Y-2.500"},
                          {"Z+", 0.01, "G0 Z0.010"},    {"X-", 1000.0, "G0 X-1000.000"}, {"Y+", 0.001, "G0 Y0.010"},
                          {"Z+", 5000.0, "G0 Z1000.000"}};
    for (const Case& c : cases) {
        dock.printer_jog_step->setValue(c.step);  // the spin keeps its 0.01 to 1000 mm
        dock.printer_jog_buttons[QString::fromLatin1(c.code)]->click();
        ASSERT_FALSE(spy.isEmpty());
        // G91 switches the machine to relative moves and G90 back to absolute ones, so a jog must
        // carry both or later absolute moves would be read as offsets. takeLast() also removes the
        // entry, which lets the next case notice a click that sent nothing.
        EXPECT_EQ(spy.takeLast()[0].toString(), QStringLiteral("G91\n") + c.move + QStringLiteral("\nG90")) << c.code;
    }
    // Lower-case codes name the same axis; anything without a trailing plus moves back.
    EXPECT_EQ(PlacementDock::jog_command(QStringLiteral("y-"), 2.5), "G91\nG0 Y-2.500\nG90");
    EXPECT_EQ(PlacementDock::jog_command(QStringLiteral("x"), 1.0), "G91\nG0 X-1.000\nG90");
}

TEST(PlacementBehaviour, ProgressConsoleAndPorts) {
    PlacementDock dock;
    // Each row is done, total and expected percent. Halves go to the even number: 1/8 is 12.5 and
    // gives 12, 3/8 is 37.5 and gives 38, 1/200 is 0.5 and gives 0, 3/200 is 1.5 and gives 2.
    // Results are held within 0 to 100, and a zero or negative total gives 0 instead of a
    // division.
    const int progress[][3] = {{1, 8, 12},   {3, 8, 38},  {8, 8, 100}, {12, 10, 100},
                               {-3, 10, 0},  {5, 0, 0},   {5, -4, 0},  {1, 200, 0}, {3, 200, 2}};
    for (const auto& c : progress) {
        // The bar is first set to 42, a value no case expects, so a call that returns early and
        // leaves the old progress standing is caught.
        dock.set_printer_progress(42, 100);
        dock.set_printer_progress(c[0], c[1]);
        EXPECT_EQ(dock.printer_progress->value(), c[2]) << c[0] << "/" << c[1];
    }

    // Four calls leave three lines. Trailing whitespace is cut, including the carriage return, the
    // tab and the ideographic space U+3000, while leading spaces stay. Of the two blank messages
    // just one leaves an empty line.
    dock.append_printer_log(QStringLiteral("ok\r\n"));
    dock.append_printer_log(QString());
    dock.append_printer_log(QStringLiteral("   "));
    dock.append_printer_log(QStringLiteral("  lead\t") + QChar(0x3000));
    EXPECT_EQ(dock.printer_log->toPlainText(), "ok\n\n  lead");

    QSignalSpy index(dock.printer_port_combo, &QComboBox::currentIndexChanged);
    QSignalSpy text(dock.printer_port_combo, &QComboBox::currentTextChanged);
    dock.set_printer_ports({QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyUSB1")});
    dock.printer_port_combo->setCurrentIndex(1);
    // Choosing index 1 above emits both signals, so the spies are emptied here. Whatever they hold
    // at the end comes from refilling the list.
    index.clear();
    text.clear();
    // A refill keeps the chosen port by its text as long as the new list still has it.
    dock.set_printer_ports({QStringLiteral("/dev/ttyACM0"), QStringLiteral("/dev/ttyUSB1")});
    EXPECT_EQ(dock.printer_port_combo->currentText(), "/dev/ttyUSB1");
    // With the same name listed twice, the first match is taken: index 1, not 2.
    dock.set_printer_ports({QStringLiteral("COM3"), QStringLiteral("/dev/ttyUSB1"), QStringLiteral("/dev/ttyUSB1")});
    EXPECT_EQ(dock.printer_port_combo->currentIndex(), 1);
    // The chosen port is gone from this list, so the selection falls back to the first entry.
    dock.set_printer_ports({QStringLiteral("COM7"), QStringLiteral("COM8")});
    EXPECT_EQ(dock.printer_port_combo->currentText(), "COM7");
    dock.set_printer_ports({});
    EXPECT_EQ(dock.printer_port_combo->count(), 0);
    EXPECT_EQ(dock.printer_port_combo->currentIndex(), -1);
    // The current text went from /dev/ttyUSB1 to COM7 and then to nothing, yet no signal came out.
    // Refilling has to stay silent, or listeners would take a port scan for the operator's own
    // choice.
    EXPECT_EQ(index.count(), 0);
    EXPECT_EQ(text.count(), 0);
}

TEST(PlacementBehaviour, ConnectionStateAndWidths) {
    PlacementDock dock;
    // These buttons, together with the jog buttons added below, follow the connection: enabled
    // while connected, disabled otherwise.
    QList<QPushButton*> machine = {dock.printer_send_button,  dock.printer_run_button,       dock.printer_pause_button,
                                   dock.printer_resume_button, dock.printer_stop_button,     dock.printer_emergency_button,
                                   dock.printer_home_button,   dock.printer_zero_button,     dock.printer_pump_on_button,
                                   dock.printer_pump_off_button};
    for (QPushButton* jog : dock.printer_jog_buttons) machine << jog;
    // Connecting comes first, so the second pass checks a real return to the disconnected state
    // and not just the initial one.
    for (bool connected : {true, false}) {
        dock.set_printer_connected(connected);
        EXPECT_EQ(dock.printer_connect_button->isEnabled(), !connected);
        EXPECT_EQ(dock.printer_disconnect_button->isEnabled(), connected);
        for (QPushButton* button : machine) EXPECT_EQ(button->isEnabled(), connected) << button->text().toStdString();
        // The command field, jog step, port list and log clearing stay usable in both states. The
        // casts are needed because a braced list in a range-for must have one element type, and
        // these pointers differ.
        for (QWidget* usable : {static_cast<QWidget*>(dock.printer_command_edit),
                                static_cast<QWidget*>(dock.printer_jog_step),
                                static_cast<QWidget*>(dock.printer_port_combo),
                                static_cast<QWidget*>(dock.printer_log_clear_button)})
            EXPECT_TRUE(usable->isEnabled());
    }

    struct Width {
        int given, dock, inner;
    };
    // A width below 340 is raised to 340, so 300 gives 340. The scroll area gets two pixels less
    // than the dock: 340 becomes 338 and 430 becomes 428.
    for (const Width& c : {Width{300, 340, 338}, Width{430, 430, 428}, Width{360, 360, 358}}) {
        dock.set_panel_width(c.given);
        EXPECT_EQ(dock.minimumWidth(), c.dock);
        EXPECT_EQ(dock.maximumWidth(), c.dock);
        EXPECT_EQ(dock.right_scroll->minimumWidth(), c.inner);
        EXPECT_EQ(dock.right_scroll->maximumWidth(), c.inner);
        // The content widget keeps Qt's default limits. The width is fixed on the dock and its
        // scroll area, and the content adapts to them.
        EXPECT_EQ(dock.root->minimumWidth(), 0);
        EXPECT_EQ(dock.root->maximumWidth(), QWIDGETSIZE_MAX);
        // Hiding or showing the printer section must not disturb the fixed width, so both limits
        // are read again after each switch.
        for (bool visible : {true, false}) {
            dock.set_printer_controls_visible(visible);
            EXPECT_EQ(dock.printer_control_group->isVisibleTo(&dock), visible);
            EXPECT_EQ(dock.maximumWidth(), c.dock);
            EXPECT_EQ(dock.minimumWidth(), c.dock);
        }
    }
}

// ---- G-code player, layer spin, statistics ----

TEST(PlacementBehaviour, DurationAndLengthTexts) {
    // Seconds are rounded before they are split, with halves going to the even number: 59.5
    // becomes 60 and reads 1:00, 60.5 also becomes 60, and 0.5 becomes 0. Hours appear from 3600
    // on, so 3725 is 1 hour, 2 minutes and 5 seconds. Negative times count as zero.
    const std::pair<double, const char*> durations[] = {{0, "0:00"},     {59.5, "1:00"},    {60.5, "1:00"},
                                                        {65, "1:05"},    {3600, "1:00:00"}, {3725, "1:02:05"},
                                                        {0.5, "0:00"},   {-12, "0:00"},     {36000, "10:00:00"}};
    for (const auto& [seconds, text] : durations)
        EXPECT_EQ(PlacementDock::_format_layer_duration(seconds), text) << seconds;
    // An invalid QVariant, as a missing statistics entry would give, is treated as zero seconds.
    EXPECT_EQ(PlacementDock::_format_layer_duration(QVariant()), "0:00");

    // The unit is chosen before rounding: 999.96 is still below 1000, so it stays in millimetres
    // although one decimal prints it as 1000.0. From 1000 on the length is in metres with two
    // decimals, and negative lengths are shown as zero.
    const std::tuple<double, const char*, const char*> lengths[] = {{999.9, "999.9 mm", "999.9 мм"},
                                                                     {999.96, "1000.0 mm", "1000.0 мм"},
                                                                     {1000, "1.00 m", "1.00 м"},
                                                                     {12345.0, "12.35 m", "12.35 м"},
                                                                     {-5, "0.0 mm", "0.0 мм"}};
    for (const auto& [mm, en, ru] : lengths) {
        EXPECT_EQ(PlacementDock::_format_layer_length(mm, QStringLiteral("en")), en) << mm;
        // Without a language argument the unit is written in Russian.
        EXPECT_EQ(PlacementDock::_format_layer_length(mm), QString::fromUtf8(ru)) << mm;
    }
}

TEST(PlacementBehaviour, PlayerAndLayerSpin) {
    PlacementDock dock;
    QSignalSpy seek(&dock, &PlacementDock::simulation_seek_requested);
    QList<QPushButton*> player = {dock.simulation_play_button, dock.simulation_pause_button,
                                  dock.simulation_stop_button};

    dock.set_simulation_position(7);  // before any count
    EXPECT_EQ(dock.simulation_slider->value(), 0);
    EXPECT_EQ(dock.simulation_position_label->text(), "0 / 0");
    // Zero and negative counts both mean that there is no program: the slider collapses to 0 and
    // the player buttons are disabled.
    for (int count : {0, -3}) {
        dock.set_simulation_count(count);
        EXPECT_EQ(dock.simulation_slider->maximum(), 0);
        EXPECT_EQ(dock.simulation_position_label->text(), "0 / 0");
        for (QPushButton* button : player) EXPECT_FALSE(button->isEnabled());
    }
    dock.set_simulation_count(5);
    dock.set_simulation_position(3);
    // Setting the count again means a newly loaded program even if the number is unchanged, so
    // position 3 is dropped and playback starts from 0.
    dock.set_simulation_count(5);
    EXPECT_EQ(dock.simulation_slider->value(), 0);
    EXPECT_EQ(dock.simulation_position_label->text(), "0 / 5");
    for (QPushButton* button : player) EXPECT_TRUE(button->isEnabled());
    dock.set_simulation_count(10);
    // Positions outside the program are held at its ends: -4 becomes 0 and 99 becomes 10.
    dock.set_simulation_position(-4);
    EXPECT_EQ(dock.simulation_slider->value(), 0);
    dock.set_simulation_position(99);
    EXPECT_EQ(dock.simulation_slider->value(), 10);
    EXPECT_EQ(dock.simulation_position_label->text(), "10 / 10");
    // The spy has been listening since the start, so this covers each count and position set so
    // far. If these setters emitted a seek, a player that reports its position here would be told
    // to seek to it again.
    EXPECT_EQ(seek.count(), 0);
    dock.simulation_slider->setValue(4);  // the operator's drag
    ASSERT_EQ(seek.count(), 1);
    EXPECT_EQ(seek[0][0].toInt(), 4);

    EXPECT_EQ(dock.simulation_speed_value(), 1.0);
    dock.simulation_speed->setCurrentIndex(0);
    EXPECT_EQ(dock.simulation_speed_value(), 0.25);
    // One added item carries no data and the other a speed of zero. Both must read as 1.0, since a
    // zero speed would stall playback or end in a division by zero.
    dock.simulation_speed->addItem(QStringLiteral("?"));
    dock.simulation_speed->addItem(QStringLiteral("0"), 0.0);
    // Indexes 6 and 7 reach the two added items as long as the dock itself offers six speeds. If
    // that list changes, these numbers must change with it.
    for (int i : {6, 7}) {
        dock.simulation_speed->setCurrentIndex(i);
        EXPECT_EQ(dock.simulation_speed_value(), 1.0);
    }

    QSignalSpy layer(dock.layer_slider, &QSpinBox::valueChanged);
    // Without layers the spin keeps the one-value range 1 to 1 and is disabled, so its value never
    // becomes 0 and the index derived from it never goes negative.
    for (int count : {0, -2}) {
        dock.set_layer_count(count);
        EXPECT_EQ(dock.layer_slider->minimum(), 1);
        EXPECT_EQ(dock.layer_slider->maximum(), 1);
        EXPECT_FALSE(dock.layer_slider->isEnabled());
    }
    dock.set_layer_count(20);
    EXPECT_TRUE(dock.layer_slider->isEnabled());
    // The spin counts layers from 1 for the operator, while the index starts at 0: spin value 1 is
    // index 0.
    EXPECT_EQ(dock.selected_layer_index(), 0);
    dock.layer_slider->setValue(15);
    // Setting 15 by hand emits valueChanged, so the spy is cleared to watch the shrinking alone.
    layer.clear();
    // The selected layer 15 no longer exists among 10, so the spin moves to the last one, 10,
    // which is index 9. The move is silent, although the value does change.
    dock.set_layer_count(10);
    EXPECT_EQ(dock.layer_slider->value(), 10);
    EXPECT_EQ(dock.selected_layer_index(), 9);
    EXPECT_EQ(layer.count(), 0);
    dock.show_all_layers->setChecked(true);
    // A new layer count must not re-enable the spin while all layers are shown. In that mode no
    // single layer is selected, which is reported as nullopt and not as index 0.
    dock.set_layer_count(30);
    EXPECT_FALSE(dock.layer_slider->isEnabled());
    EXPECT_EQ(dock.selected_layer_index(), std::nullopt);
}

TEST(PlacementBehaviour, StatisticsCopiesFollowTheLastHandOver) {
    PlacementDock dock;
    const QVariantMap layer{{QStringLiteral("total_length_mm"), 1500.0}};
    const QVariantMap total{{QStringLiteral("total_length_mm"), 9000.0}};
    dock.set_layer_statistics(layer, total, {QStringLiteral("thin wall")});
    EXPECT_EQ(dock._last_layer_statistics(), layer);
    EXPECT_EQ(dock._last_total_statistics(), total);
    EXPECT_EQ(dock._last_analysis_warnings(), QStringList{"thin wall"});
    // The panel gets what was passed; the dock keeps none for an empty map.
    dock.set_layer_statistics(QVariantMap{}, std::nullopt, {});
    EXPECT_EQ(dock._last_layer_statistics(), std::nullopt);
    EXPECT_EQ(dock._last_total_statistics(), std::nullopt);
    EXPECT_TRUE(dock._last_analysis_warnings().isEmpty());
    EXPECT_EQ(dock.layer_analysis_panel->_last_layer_statistics, std::nullopt);

    // A language switch renders the kept statistics again in the new language.
    dock.set_layer_statistics(layer, total, {});
    dock.retranslate(QStringLiteral("en"));
    EXPECT_EQ(dock.layer_analysis_panel->_last_layer_statistics, layer);
    // 1500 mm is written as 1.50 m. The Latin unit shows that the text was really rendered again,
    // because this dock starts in Russian and would have written the Cyrillic one.
    EXPECT_TRUE(dock.layer_analysis_panel->layer_stats->text().contains(QStringLiteral("1.50 m")));
}

// ---- sections and status ----

TEST(PlacementBehaviour, DiagnosticSummaryModeAndSections) {
    PlacementDock dock(QStringLiteral("en"));
    // An empty path means that no model is chosen, and this outweighs the other arguments: the
    // report text does not replace the title hint, and the repair button stays hidden although it
    // is asked for.
    dock.set_mesh_diagnostic(QString(), QStringLiteral("<p>bad</p>"), true);
    EXPECT_EQ(dock._mesh_diagnostic_path, std::nullopt);
    EXPECT_EQ(dock.mesh_diagnostic_title->text(), "Select a 3D model");
    EXPECT_FALSE(shown(dock.mesh_repair_button, dock));
    // The full path is kept, while the title shows just the file name. An empty report leaves a
    // hint that diagnostics have not run yet, and the repair button now follows the flag.
    dock.set_mesh_diagnostic(QStringLiteral("/models/a/b/part.stl"), QString(), true);
    EXPECT_EQ(dock._mesh_diagnostic_path, QStringLiteral("/models/a/b/part.stl"));
    EXPECT_EQ(dock.mesh_diagnostic_title->text(), "<b>Model:</b> part.stl");
    EXPECT_EQ(dock.mesh_diagnostic_text->text(), "Diagnostics have not been run yet.");
    EXPECT_TRUE(shown(dock.mesh_repair_button, dock));
    dock.set_mesh_diagnostic(QStringLiteral("/models/part.stl"), QStringLiteral("<p>ok</p>"), false);
    EXPECT_EQ(dock.mesh_diagnostic_text->text(), "<p>ok</p>");
    EXPECT_FALSE(shown(dock.mesh_repair_button, dock));
    // A shown diagnosis survives a language switch; the hints follow it.
    dock.retranslate(QStringLiteral("ru"));
    EXPECT_EQ(dock.mesh_diagnostic_text->text(), "<p>ok</p>");
    // Clearing the diagnosis brings the general hint back, and from then on a language switch
    // translates it, unlike a report that is being shown.
    dock.set_mesh_diagnostic(std::nullopt);
    dock.retranslate(QStringLiteral("en"));
    EXPECT_EQ(dock.mesh_diagnostic_text->text(),
              "Dimensions, polygon count and detected geometry problems appear here after import.");

    // An empty summary shows a placeholder with a dash instead of a blank line.
    dock.set_placement_summary(QString());
    EXPECT_EQ(dock.placement_summary->text(), "Build-area occupancy: —");
    // A summary that was handed in is kept word for word: the English text stays after the switch
    // to Russian, because the dock cannot translate a finished sentence.
    dock.set_placement_summary(QStringLiteral("Build-area occupancy: 41%"));
    dock.retranslate(QStringLiteral("ru"));
    EXPECT_EQ(dock.placement_summary->text(), "Build-area occupancy: 41%");

    EXPECT_EQ(dock.placement_mode(), "center");
    dock.placement_mode_combo->setCurrentIndex(1);
    EXPECT_EQ(dock.placement_mode(), "side");
    // An emptied combo has no current item, so the mode falls back to center.
    dock.placement_mode_combo->clear();
    EXPECT_EQ(dock.placement_mode(), "center");

    using Setter = void (PlacementDock::*)(bool);
    // Each setter is paired with the group it controls and called through a member pointer. Each
    // group must be visible at first, hide on false and come back on true.
    const std::pair<Setter, QWidget*> sections[] = {{&PlacementDock::set_placement_controls_visible, dock.model_group},
                                                    {&PlacementDock::set_gcode_controls_visible, dock.gcode_group},
                                                    {&PlacementDock::set_mesh_diagnostic_visible,
                                                     dock.mesh_diagnostic_group}};
    for (const auto& [setter, group] : sections) {
        EXPECT_TRUE(shown(group, dock));
        (dock.*setter)(false);
        EXPECT_FALSE(shown(group, dock));
        (dock.*setter)(true);
        EXPECT_TRUE(shown(group, dock));
    }
}

TEST(PlacementBehaviour, IslandLevelsWithinAMillionthOfAMillimetreAreOneLevel) {
    using murvane::json_io::Json;
    // Builds a level with one point in its order. The x coordinate serves as a mark that tells
    // which of two merged levels survived.
    auto level = [](double height, double x) {
        return Json{{"height_mm", height}, {"order", Json::array({Json{{"center", {x, 0.0}}}})}};
    };
    PlacementDock dock;
    dock.set_island_sequence_levels(Json::array({level(100.0, 1.0), level(100.0000005, 2.0)}));
    QVariantList levels = dock.island_sequence_levels();
    ASSERT_EQ(levels.size(), 1);
    // The heights differ by 0.0000005 mm, so they make one level, and the later entry wins: x is
    // 2.0, not 1.0.
    EXPECT_EQ(levels[0].toMap()["order"].toList()[0].toMap()["center"].toList()[0].toDouble(), 2.0);
    dock.set_island_sequence_levels(Json::array({level(100.0, 1.0), level(100.01, 2.0)}));
    EXPECT_EQ(dock.island_sequence_levels().size(), 2);
    // In binary doubles the distance between these heights is not exactly one millionth, so a
    // change in how heights are compared can move this bound through rounding error alone.
    dock.set_island_sequence_levels(Json::array({level(100.0, 1.0), level(100.000001, 2.0)}));  // bound included
    EXPECT_EQ(dock.island_sequence_levels().size(), 1);
}

// ---- model tools and transform form ----

TEST(PlacementBehaviour, ToolLayoutsWithAndWithoutAModel) {
    PlacementDock dock;
    struct Layout {
        const char* tool;
        QStringList rows;
        bool hint, center, resets, face;
        const char* title;
    };
    // The select tool, an unknown name and an empty name share one layout: no rows, just the hint.
    // The rows are listed in kRowKeys order because shown_rows() returns them that way.
    const Layout layouts[] = {
        {"select", {}, true, false, false, false, "Работа с моделью"},
        {"move", {"move_x", "move_y", "move_z"}, false, true, true, false, "Перемещение"},
        {"rotate", {"rotate_x", "rotate_y", "rotate_z"}, false, false, true, true, "Вращение"},
        {"scale",
         {"scale_x", "scale_y", "scale_z", "size_x", "size_y", "size_z", "uniform_scale"},
         false, false, true, false, "Масштаб"},
        {"lathe", {}, true, false, false, false, "Работа с моделью"},
        {"", {}, true, false, false, false, "Работа с моделью"},
    };
    // Layouts are checked with and without a model, since they depend on the tool alone. The model
    // decides which buttons are enabled and what the hint says.
    for (bool model : {false, true}) {
        dock.set_model_selected(model);
        for (QWidget* button : {static_cast<QWidget*>(dock.tool_host), static_cast<QWidget*>(dock.move_tool_button),
                                static_cast<QWidget*>(dock.rotate_tool_button),
                                static_cast<QWidget*>(dock.scale_tool_button), static_cast<QWidget*>(dock.copy_button),
                                static_cast<QWidget*>(dock.mirror_button), static_cast<QWidget*>(dock.arrange_button),
                                static_cast<QWidget*>(dock.face_to_bed_button)})
            EXPECT_EQ(button->isEnabled(), model);
        EXPECT_EQ(dock.tool_hint->text(), model ? "Выберите инструмент: перемещение, вращение или масштаб"
                                                : "Выберите модель на столе или в списке");
        for (const Layout& l : layouts) {
            dock.set_transform_tool(QString::fromLatin1(l.tool));
            // An unknown name such as lathe is stored as given although it gets the select layout,
            // while an empty name is stored as select.
            const QString stored = *l.tool ? QString::fromLatin1(l.tool) : QStringLiteral("select");
            EXPECT_EQ(dock._active_transform_tool, stored);
            EXPECT_EQ(shown_rows(dock), l.rows) << l.tool;
            EXPECT_EQ(shown(dock.tool_hint, dock), l.hint) << l.tool;
            EXPECT_EQ(shown(dock.center_button, dock), l.center) << l.tool;
            EXPECT_EQ(shown(dock.reset_transform_button, dock), l.resets) << l.tool;
            EXPECT_EQ(shown(dock.reset_camera_button, dock), l.resets) << l.tool;
            EXPECT_EQ(shown(dock.note, dock), l.resets) << l.tool;
            EXPECT_EQ(shown(dock.face_to_bed_button, dock), l.face) << l.tool;
            EXPECT_EQ(dock.model_group->title(), QString::fromUtf8(l.title)) << l.tool;
        }
    }

    // With a model the rotate layout stays while the hint text changes behind it.
    dock.rotate_tool_button->setChecked(true);
    dock.set_transform_tool(QStringLiteral("rotate"));
    // Losing the model resets the tool to select, and getting one back does not restore rotate.
    dock.set_model_selected(false);
    dock.set_model_selected(true);
    EXPECT_EQ(dock._active_transform_tool, "select");
    dock.set_transform_tool(QStringLiteral("rotate"));
    // Repeating the state that already holds must not count as a new selection, or the operator
    // would lose the tool in use.
    dock.set_model_selected(true);
    EXPECT_EQ(dock._active_transform_tool, "rotate");
    EXPECT_FALSE(shown(dock.tool_hint, dock));

    // Panels: an open panel closes on its second click, another one replaces it, a tool closes it.
    QSignalSpy tool(&dock, &PlacementDock::tool_changed);
    dock.move_tool_button->setChecked(true);
    dock.set_transform_tool(QStringLiteral("move"));
    // Opening a panel gives up the transform tool. The active tool then reads select, yet the hint
    // stays hidden, so the stored tool name alone does not tell which layout is shown.
    dock.arrange_button->click();
    EXPECT_FALSE(dock.move_tool_button->isChecked());
    EXPECT_EQ(dock._active_transform_tool, "select");
    EXPECT_TRUE(shown(dock.arrange_options, dock));
    EXPECT_TRUE(dock.arrange_button->isChecked());
    EXPECT_FALSE(shown(dock.tool_hint, dock));
    EXPECT_FALSE(shown(dock.center_button, dock));
    EXPECT_FALSE(shown(dock.note, dock));
    EXPECT_EQ(dock.model_group->title(), "Авторазмещение");
    dock.copy_button->click();
    EXPECT_FALSE(shown(dock.arrange_options, dock));
    EXPECT_FALSE(dock.arrange_button->isChecked());
    EXPECT_TRUE(shown(dock.copy_options, dock));
    dock.copy_button->click();
    for (QFrame* panel : {dock.copy_options, dock.mirror_options, dock.arrange_options})
        EXPECT_FALSE(shown(panel, dock));
    EXPECT_TRUE(shown(dock.tool_hint, dock));
    EXPECT_EQ(dock.model_group->title(), "Работа с моделью");
    // An unknown panel name opens nothing and leaves the hint in place.
    dock._show_extra_tool(QStringLiteral("paint"));
    EXPECT_TRUE(shown(dock.tool_hint, dock));
    // A panel left open when the model goes away is closed and its button released. It does not
    // reopen with the next model.
    dock.arrange_button->click();
    dock.set_model_selected(false);
    EXPECT_FALSE(shown(dock.arrange_options, dock));
    EXPECT_FALSE(dock.arrange_button->isChecked());
    dock.set_model_selected(true);
    EXPECT_FALSE(shown(dock.arrange_options, dock));
    EXPECT_EQ(dock._active_transform_tool, "select");
    // Tool changes made by code, as well as opening and closing panels, are not announced. The
    // signal is checked across the whole sequence above.
    EXPECT_EQ(tool.count(), 0);
}

TEST(PlacementBehaviour, ModelTypeRules) {
    PlacementDock dock(QStringLiteral("en"));
    struct Case {
        const char* path;
        bool is_3d;
    };
    // The file extension decides, in any letter case, so PART.STL counts as 3D. An empty path and
    // a STEP file do not.
    const Case cases[] = {{"/m/PART.STL", true}, {"plan.dxf", false}, {"", false},       {"shape.step", false},
                          {"mesh.obj", true},   {"logo.svg", false}, {"pack.3mf", true}};
    for (const Case& c : cases) {
        // Z mirroring is checked again before each case, because a flat file clears it. A 3D file
        // leaves the check as it was, which could not be seen if the box were already empty.
        dock.mirror_z->setEnabled(true);
        dock.mirror_z->setChecked(true);
        dock.set_model_type(QString::fromLatin1(c.path));
        for (QWidget* field : {static_cast<QWidget*>(dock.rotate_x), static_cast<QWidget*>(dock.rotate_y),
                               static_cast<QWidget*>(dock.mirror_z)}) {
            EXPECT_EQ(field->isEnabled(), c.is_3d) << c.path;
            EXPECT_EQ(field->toolTip(), c.is_3d ? "" : "Available for 3D models only") << c.path;
        }
        EXPECT_EQ(dock.mirror_z->isChecked(), c.is_3d) << c.path;
        // Turning about Z stays within the plane of the table, so it is available for drawings as
        // well.
        EXPECT_TRUE(dock.rotate_z->isEnabled());
    }
}

TEST(PlacementBehaviour, TransformValuesAreWrittenSilently) {
    PlacementDock dock;
    // The list has the order of transform_values(): three moves, three rotations, three scales.
    QList<QDoubleSpinBox*> nine = {dock.move_x,   dock.move_y,  dock.move_z,  dock.rotate_x, dock.rotate_y,
                                   dock.rotate_z, dock.scale_x, dock.scale_y, dock.scale_z};
    // QSignalSpy is a QObject and can be neither copied nor moved, so the vector holds pointers to
    // the spies.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (QDoubleSpinBox* box : nine) spies.push_back(std::make_unique<QSignalSpy>(box, &QDoubleSpinBox::valueChanged));
    QSignalSpy tool(&dock, &PlacementDock::tool_changed);

    // The size field is not one of the nine values. It gets its own number to show further down
    // that a reset leaves it alone.
    dock.size_x->setValue(250.0);
    dock.move_y->blockSignals(true);  // left unblocked afterwards whatever it was
    // A single scale factor is used for all three axes, so 2.0 fills the last three values.
    dock.set_transform_values(10, 20, 30, 0, 0, 90, 2.0);
    EXPECT_EQ(dock.transform_values(), (std::vector<double>{10.0, 20.0, 30.0, 0.0, 0.0, 90.0, 2.0, 2.0, 2.0}));
    EXPECT_FALSE(dock.move_y->signalsBlocked());
    // The fields' own limits and decimals apply: 200000 is cut to 100000, -12.34 is rounded to
    // -12.3, -4000 is raised to -3600, 1.23456 becomes 1.2346, and scales stay within 0.001 and
    // 1000.
    dock.set_transform_values(200000, -12.34, 0, 0, 0, -4000, 0.00001, 1.23456, 2000);
    EXPECT_EQ(dock.transform_values(),
              (std::vector<double>{100000.0, -12.3, 0.0, 0.0, 0.0, -3600.0, 0.001, 1.2346, 1000.0}));
    dock.reset_transform_values();
    // The neutral scale is 1, not 0; moves and rotations return to 0.
    EXPECT_EQ(dock.transform_values(), (std::vector<double>{0, 0, 0, 0, 0, 0, 1.0, 1.0, 1.0}));
    EXPECT_EQ(dock.size_x->value(), 250.0);
    for (const auto& spy : spies) EXPECT_EQ(spy->count(), 0);
    EXPECT_EQ(tool.count(), 0);
    dock.move_x->setValue(5.0);  // the operator's edits still reach the form's handlers
    EXPECT_EQ(spies[0]->count(), 1);
}

TEST(PlacementBehaviour, MirrorRequestLists) {
    PlacementDock dock;
    // Z mirroring is available for 3D models, so a mesh has to be set before Z can be part of a
    // request.
    dock.set_model_type(QStringLiteral("part.stl"));
    QSignalSpy spy(&dock, &PlacementDock::mirror_requested);
    struct Case {
        bool x, y, z;
        QStringList axes;
    };
    // Axes are reported in the order x, y, z. With none checked no request is sent at all, instead
    // of one with an empty list.
    const Case cases[] = {{true, false, false, {"x"}},
                          {true, false, true, {"x", "z"}},
                          {true, true, true, {"x", "y", "z"}},
                          {false, true, false, {"y"}},
                          {false, false, false, {}}};
    for (const Case& c : cases) {
        spy.clear();
        dock.mirror_x->setChecked(c.x);
        dock.mirror_y->setChecked(c.y);
        dock.mirror_z->setChecked(c.z);
        dock.mirror_apply_button->click();
        if (c.axes.isEmpty()) {
            EXPECT_EQ(spy.count(), 0);
        } else {
            ASSERT_EQ(spy.count(), 1);
            EXPECT_EQ(spy[0][0].toStringList(), c.axes);
        }
    }
    // Only Z checked, then a drawing: Z is cleared and nothing is asked.
    dock.mirror_z->setChecked(true);
    dock.set_model_type(QStringLiteral("plan.dxf"));
    // The slot is called directly, so the result rests on the cleared Z box and not on the state
    // of the apply button.
    dock._emit_mirror_request();
    EXPECT_EQ(spy.count(), 0);
}

// What the operator sees in the window: the dock without a model, then with the rotate tool.
TEST(PlacementBehaviour, ScreenshotWithoutModelAndWithTheRotateTool) {
    murvane::main::MainWindow window;
    window.resize(1500, 950);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    // The dock belongs to the window, so this reference is valid as long as the window exists.
    PlacementDock& dock = *gui_test::parts(window).right.placement;
    // save() does not create folders and would return false without this one. The path is relative
    // to the directory the test runs in.
    QDir().mkpath(QStringLiteral("artifacts"));

    for (QPushButton* button : {dock.move_tool_button, dock.rotate_tool_button, dock.scale_tool_button,
                                dock.copy_button, dock.mirror_button, dock.arrange_button})
        EXPECT_FALSE(button->isEnabled());
    // The window is on screen here, so plain isVisible() is a fair check, unlike in the tests with
    // a dock that is never shown.
    EXPECT_TRUE(dock.tool_hint->isVisible());
    EXPECT_EQ(dock.tool_hint->text(), "Выберите модель на столе или в списке");
    EXPECT_TRUE(shown_rows(dock).isEmpty());
    EXPECT_TRUE(dock.grab().save(QStringLiteral("artifacts/placement_dock_no_model.png")));

    // An active model in the scene, as a selection makes it; the click goes through the window.
    gui_test::parts(window).central.viewport->add_prepared_mesh(
        murvane::scene::test::box_preview("/models/part.stl", {0.0, 0.0, 0.0, 400.0, 300.0, 200.0}));
    // The tool buttons are disabled until a model is selected, so this must come before the click,
    // which would otherwise do nothing.
    dock.set_model_selected(true);
    dock.set_model_type(QStringLiteral("/models/part.stl"));
    dock.rotate_tool_button->click();
    // Pending layout and paint events are handled first, or the picture and the row position below
    // could still show the previous layout.
    QApplication::processEvents();
    EXPECT_EQ(dock._active_transform_tool, "rotate");
    EXPECT_TRUE(dock.rotate_tool_button->isChecked());
    EXPECT_EQ(shown_rows(dock), (QStringList{"rotate_x", "rotate_y", "rotate_z"}));
    EXPECT_TRUE(dock.face_to_bed_button->isVisible());
    EXPECT_TRUE(dock.reset_transform_button->isVisible());
    EXPECT_TRUE(dock.note->isVisible());
    EXPECT_FALSE(dock.tool_hint->isVisible());
    EXPECT_FALSE(dock.center_button->isVisible());
    EXPECT_EQ(dock.model_group->title(), "Вращение");
    const QImage shot = dock.grab().toImage();
    EXPECT_TRUE(shot.save(QStringLiteral("artifacts/placement_dock_rotate_tool.png")));
    // The rotation rows are painted where the form puts them.
    const QRect row = QRect(dock.rotate_z->mapTo(&dock, QPoint(0, 0)), dock.rotate_z->size());
    // The picture is in device pixels and the row in logical ones. At a ratio of 2, a row centre
    // at (150, 400) is looked for at (300, 800).
    EXPECT_TRUE(shot.rect().contains(row.center() * shot.devicePixelRatio()));
    // Row captions do not wrap: the longest rows still fit the fixed-width dock.
    for (int id : {0, 2}) {
        dock.tool_group->button(id)->click();
        QApplication::processEvents();
        // The viewport is what remains after the frame and any vertical scroll bar. Content whose
        // minimum width exceeds it would be cut off or need sideways scrolling.
        EXPECT_LE(dock.root->minimumSizeHint().width(), dock.right_scroll->viewport()->width()) << id;
    }
    window.close();
}
