// The window's settings tree, its restore, the project document and the project file write.
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTextEdit>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>

#include <gtest/gtest.h>

#include "document/project_document.h"
#include "units/project_controller.h"
#include "units/profile_transfer.h"
#include "units/import_controller.h"
#include "core/json_io.h"
#include "gui_test_support.h"
#include "gui_base/i18n.h"
#include "window/main_window.h"
#include "units/theme.h"
#include "scene/viewport.h"
#include "units/project_serializer.h"
#include "ui/project_files_dock.h"
#include "ui/project_workspace.h"
#include "ui/right_panel.h"
#include "ui/settings_dock.h"
#include "ui/toolbars.h"
#include "tests/desktop/window_parts.h"

namespace fs = std::filesystem;
using murvane::json_io::Json;
using murvane::main::MainWindow;
using murvane::main::ProjectSerializer;

namespace {

// The expected lists below are not alphabetical, so comparing this vector checks the order in
// which the tree holds its keys as well as their presence. An array item would give its index as
// key, so pass objects here.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> out;
    for (const auto& item : object.items()) out.push_back(item.key());
    return out;
}

// Gives null when the key is not in the dock's widget map or its widget is no QLineEdit. Callers
// use the result at once, so the key has to be present; FreshWindowCapture takes "commands" out of
// the map and does not ask for it afterwards.
QLineEdit* line_edit(MainWindow& window, const char* key) {
    return qobject_cast<QLineEdit*>(gui_test::parts(window).left.settings->widgets.value(QString::fromLatin1(key)));
}

// findData gives -1 for unknown data, and index -1 clears the selection, so a misspelt value shows
// up as an empty combo rather than as an unchanged one.
void select_data(QComboBox* combo, const char* data) { combo->setCurrentIndex(combo->findData(QString::fromLatin1(data))); }

// The folder is emptied before use because the checks below rely on files being absent, such as a
// temporary beside the target. Two calls with the same name in one run would wipe each other's
// files, so each caller has its own name.
fs::path scratch(const std::string& name) {
    const fs::path dir = gui_test::data_dir() / "serializer" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so a comparison with known text also fails when the file is gone.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A serializer on the window's profile bar, view and import unit, with the docks and start page
// given: what it reads from docks other than the window's, or does without a start page.
std::unique_ptr<ProjectSerializer> serializer_on(MainWindow& window, murvane::ui::SettingsDock* settings,
                                                 murvane::ui::PlacementDock* placement,
                                                 murvane::ui::ProjectWorkspaceWidget* page) {
    // The four callbacks do nothing, so whatever this serializer passes to them does not reach the
    // window's log or status bar.
    const auto parts = gui_test::parts(window);
    murvane::main::UnitShell shell{&window, window.interface_language(), [](const QString&) {},
                                   [](const QString&, const QString&) {}, [](const QString&) {},
                                   [](const std::string&, Json) {}};
    // The parts hold plain pointers to the window, the docks and the page, so these have to
    // outlive the returned serializer. The document is the window's own, not a fresh one.
    return std::make_unique<ProjectSerializer>(
        murvane::main::ProjectSerializerParts{shell, settings, placement, parts.toolbars.profile_bar,
                                              parts.central.viewport, page, window.import(), [] { return false; }, {}},
        window.document());
}

// Windows of earlier tests in this process may have saved another language or theme: every window
// here starts from the program's own preferences.
void start_fresh() {
    // The error_code form does not throw, and a missing file is no error here. The call has to
    // come before the window is built, or the stored preferences have already taken effect.
    std::error_code ec;
    fs::remove(gui_test::data_dir() / "settings" / "user_preferences.json", ec);
}

// The window is always left light and Russian for the next test in this process.
struct LightThemeAfterwards {
    // The dark theme lives in the application object, not in the window, so it would outlast the
    // window. A destructor also runs when an ASSERT leaves the test early. Declared before the
    // window, the guard is destroyed after it.
    ~LightThemeAfterwards() {
        qApp->setProperty("darkTheme", false);
        qApp->setStyleSheet(QString());
    }
};

}  // namespace

TEST(ProjectSerializer, FreshWindowCapture) {
    start_fresh();
    MainWindow window;
    // The window applies its profiles while it is built; the documented start values are those
    // of the docks as built, so the capture reads a pair of fresh docks.
    murvane::ui::SettingsDock built_settings;
    // These docks belong to no window: nothing has applied a profile to them, and they live on the
    // stack until the test ends, longer than the serializer that reads them.
    murvane::ui::PlacementDock built_placement;
    const Json tree = serializer_on(window, &built_settings, &built_placement,
                                    gui_test::parts(window).central.project_workspace)
                          ->capture_settings();

    // Nine groups in writing order. The written project file is checked for the same count of nine
    // in WrittenProject, so a new group has to be entered in both places.
    EXPECT_EQ(keys_of(tree), (std::vector<std::string>{"project", "mesh", "machine", "nozzle", "material", "process",
                                                        "postprocessor", "placement", "interface"}));
    EXPECT_EQ(keys_of(tree["project"]),
              (std::vector<std::string>{"layers", "dxf_layer_height", "dxf_wall_count", "dxf_wall_overlap",
                                        "dxf_wall_direction", "layer_rotation_deg", "layer_rotation_mode",
                                        "layer_shift_x_mm", "layer_shift_y_mm", "layer_shift_mode", "layer_shape_mode",
                                        "layer_shape_amount_mm", "layer_shape_waves"}));
    EXPECT_EQ(keys_of(tree["mesh"]),
              (std::vector<std::string>{"layer_height", "adaptive_layer_enabled", "adaptive_min_layer_height",
                                        "adaptive_min_overlap", "adaptive_height_step", "minimum_support_ratio",
                                        "maximum_overhang_angle_deg", "nozzle_path_mode", "min_segment_length",
                                        "wall_count", "wall_overlap", "wall_direction", "repair_mesh", "surface_mode"}));
    EXPECT_EQ(keys_of(tree["machine"]), (std::vector<std::string>{"workspace_x", "workspace_y", "workspace_z",
                                                                   "zero_origin", "safe_z", "controller", "axes"}));
    EXPECT_EQ(keys_of(tree["nozzle"]), (std::vector<std::string>{"diameter", "bead_width"}));
    EXPECT_EQ(keys_of(tree["material"]), (std::vector<std::string>{"flow_multiplier", "density", "pump_delay"}));
    EXPECT_EQ(keys_of(tree["process"]),
              (std::vector<std::string>{"speed", "grouping", "group_order", "contour_order", "seam",
                                        "path_direction_mode", "minimum_seam_spacing_mm", "drop_tiny_contours"}));
    EXPECT_EQ(keys_of(tree["postprocessor"]), (std::vector<std::string>{"bounds_mode", "commands", "calibration"}));
    EXPECT_EQ(keys_of(tree["placement"]),
              (std::vector<std::string>{"distance", "mode", "auto_rotate", "copy_count", "uniform_scale",
                                        "print_sequence_mode", "print_order", "island_sequence_levels",
                                        "mirror_axes"}));
    // The only group that is nested one level deeper: the three axes are an object inside
    // "placement", so a restore has to look into it separately.
    EXPECT_EQ(keys_of(tree["placement"]["mirror_axes"]), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(keys_of(tree["interface"]), (std::vector<std::string>{"theme", "language"}));
    // The documented start values, with their kinds as the file writes them.
    const std::pair<const char*, const char*> expected[] = {
        {"/project/dxf_wall_count", "1"},          {"/project/dxf_wall_overlap", "0"},
        {"/project/dxf_wall_direction", "\"inside\""}, {"/project/layer_shift_mode", "\"one_direction\""},
        {"/project/layer_rotation_mode", "\"one_direction\""}, {"/mesh/min_segment_length", "0.0"},
        {"/machine/safe_z", "\"50\""},             {"/machine/controller", "\"ZU1\""},
        {"/machine/axes", "\"XYZ + A\""},          {"/postprocessor/commands", "\"M03 / M05\""},
        {"/postprocessor/calibration", "\"A/E\""}, {"/placement/distance", "50.0"},
        {"/placement/mode", "\"center\""},         {"/placement/copy_count", "1"},
        {"/placement/print_sequence_mode", "\"by_layer\""}, {"/placement/print_order", "[]"},
        {"/placement/island_sequence_levels", "[]"}, {"/placement/mirror_axes", "{\"x\": true, \"y\": false, \"z\": false}"},
        {"/interface/theme", "\"light\""},         {"/interface/language", "\"ru\""},
        {"/machine/workspace_x", "3000.0"},        {"/machine/workspace_y", "2500.0"},
        {"/machine/workspace_z", "1000.0"},        {"/machine/zero_origin", "\"front_left\""},
        {"/mesh/nozzle_path_mode", "\"on_contour\""}, {"/mesh/repair_mesh", "true"},
        {"/material/density", "2100.0"},           {"/material/pump_delay", "300"}};
    // Comparing the written text, not the values, tells kinds apart: as JSON numbers 50 and 50.0
    // are equal, but their texts are not. So "/placement/distance" has to be a float,
    // "/placement/copy_count" an integer, and "/machine/safe_z" a quoted string, since it comes
    // from a line edit.
    for (const auto& [pointer, text] : expected)
        EXPECT_EQ(murvane::json_io::dumps_line(tree.at(Json::json_pointer(pointer))), text) << pointer;
    // Workspace sizes and speed stay floats even when they are whole numbers, while the layer
    // count stays an integer; a reader that looks at the kind would otherwise see the file change
    // between saves.
    EXPECT_TRUE(tree["machine"]["workspace_x"].is_number_float());
    EXPECT_TRUE(tree["process"]["speed"].is_number_float());
    EXPECT_TRUE(tree["project"]["layers"].is_number_integer());
    // Grouping and seam are stored as the caption shown on screen, so their text depends on the
    // language, unlike the placement mode above, which is stored as its data "center".
    EXPECT_EQ(tree["process"]["grouping"], "Нет");
    EXPECT_EQ(tree["process"]["seam"], built_settings.seam->currentText().toStdString());

    // Text fields are stored as typed; a missing line edit gives its default.
    line_edit(window, "controller")->setText(QString());
    // The blanks around the text have to survive, so the capture may not trim. The emptied
    // controller likewise stays empty and does not fall back to its start value "ZU1".
    line_edit(window, "axes")->setText(QStringLiteral("  XYZ "));
    // Taking the entry out of the map makes the lookup fail while the widget itself remains. The
    // default that then appears, "M03 / M05", is the same text as the start value in the table
    // above.
    gui_test::parts(window).left.settings->widgets.remove(QStringLiteral("commands"));
    window.set_dark(true);
    // The edits were made in the window's own docks, so this capture uses the window's serializer
    // and not one on the separate pair.
    const Json changed = window.serializer().capture_settings();
    EXPECT_EQ(changed["machine"]["controller"], "");
    EXPECT_EQ(changed["machine"]["axes"], "  XYZ ");
    EXPECT_EQ(changed["postprocessor"]["commands"], "M03 / M05");
    EXPECT_EQ(changed["interface"]["theme"], "dark");
}

// The items are chosen so that text and data collide: "outside" is the text of item 2 and the data
// of item 3, and "inside" is data of item 0 but the text of none. The index reached therefore
// shows which lookup was used and in what order.
TEST(ProjectSerializer, ComboHelpers) {
    QComboBox combo;
    combo.addItem(QStringLiteral("Inside"), QStringLiteral("inside"));
    combo.addItem(QStringLiteral("5"), QStringLiteral("five"));
    combo.addItem(QStringLiteral("outside"), QStringLiteral("other"));
    combo.addItem(QStringLiteral("Outer"), QStringLiteral("outside"));
    // The spy starts after the items are added, because the first addItem already moves the index
    // from -1 to 0 and would be counted.
    QSignalSpy changes(&combo, &QComboBox::currentIndexChanged);
    // A null value leaves the selection alone; it does not clear it or look for an empty caption.
    ProjectSerializer::set_combo_text(&combo, nullptr);
    EXPECT_EQ(combo.currentIndex(), 0);
    // The number 5 is turned into its text before the search, so it finds the item captioned "5",
    // whose data is "five".
    ProjectSerializer::set_combo_text(&combo, 5);
    EXPECT_EQ(combo.currentIndex(), 1);
    ProjectSerializer::set_combo_text(&combo, "inside");  // case counts
    EXPECT_EQ(combo.currentIndex(), 1);
    // Searching the text first would stop at item 2; item 3 is reached because its data is
    // "outside".
    ProjectSerializer::set_combo_value(&combo, "outside", true);  // data first
    EXPECT_EQ(combo.currentIndex(), 3);
    ProjectSerializer::set_combo_value(&combo, "Inside", true);  // then text
    EXPECT_EQ(combo.currentIndex(), 0);
    ProjectSerializer::set_combo_value(&combo, "nowhere", true);
    EXPECT_EQ(combo.currentIndex(), 0);
    // The three changes are 0 to 1, 1 to 3 and 3 to 0. The null, the wrong case and the unknown
    // value emit nothing because the index does not move.
    EXPECT_EQ(changes.count(), 3);  // signals stay live
    QComboBox empty;
    // An empty combo has index -1, and its text has to come out as an empty string rather than as
    // an error.
    EXPECT_EQ(ProjectSerializer::combo_text(&empty), "");
}

// The round trip has three parts: save a tree, change the widgets and prove that the capture sees
// each change, then restore and compare. Without the middle part, a field that the capture ignored
// would pass unnoticed.
TEST(ProjectSerializer, CaptureChangeRestoreGivesEverythingBack) {
    LightThemeAfterwards light;
    start_fresh();
    MainWindow window;
    ProjectSerializer& serializer = window.serializer();
    murvane::ui::PlacementDock& p = *gui_test::parts(window).right.placement;
    // The sequence mode, object order and island levels start with empty or default values, so
    // they are filled before the first capture. Otherwise the restore would have nothing of
    // substance to bring back.
    p.set_print_sequence_mode(QStringLiteral("sequential"));
    p.set_print_order({QStringLiteral("/p/a.stl"), QStringLiteral("/p/b.stl")});
    p.set_island_sequence_levels(Json::parse(R"([{"height_mm": 120.0, "order": [{"center": [10.0, 20.0]}]}])"));
    const Json saved = serializer.capture_settings();

    // Change every field, the language and the theme included.
    murvane::ui::SettingsDock& s = *gui_test::parts(window).left.settings;
    // The step has to stay inside the range of each box: a box already at its maximum would keep
    // its value and fail the check that everything changed.
    for (QSpinBox* box : {s.layers, s.layer_shape_waves, s.mesh_wall_count, s.mesh_wall_overlap, s.pump_delay, p.copy_count})
        box->setValue(box->value() + 1);
    for (QDoubleSpinBox* box : {s.dxf_layer_height, s.layer_rotation_deg, s.layer_shift_x_mm, s.layer_shift_y_mm,
                                s.layer_shape_amount_mm, s.mesh_layer_height, s.adaptive_min_layer_height,
                                s.adaptive_min_overlap, s.adaptive_height_step, s.maximum_overhang_angle_deg,
                                s.nozzle_diameter, s.bead_width, s.density, s.speed, s.minimum_seam_spacing,
                                p.placement_distance})
        box->setValue(box->value() + 3.0);
    // A step of 3 does not suit a ratio, so the value goes to the other side of one half: 0.2 when
    // it is above 0.5, otherwise 0.7. Either way it differs from where it began.
    s.minimum_support_ratio->setValue(s.minimum_support_ratio->value() > 0.5 ? 0.2 : 0.7);
    s.flow_multiplier->setValue(s.flow_multiplier->value() + 0.25);
    const auto space = s.workspace_values();
    s.set_workspace_values(space.x + 500, space.y + 500, space.z + 500);
    for (QCheckBox* box : {s.adaptive_layer_enabled, s.mesh_repair, s.drop_tiny, p.placement_auto_rotate, p.uniform_scale,
                           p.mirror_x, p.mirror_y, p.mirror_z})
        box->setChecked(!box->isChecked());
    // Moves to the next entry and wraps at the end, so with three entries index 2 becomes 0. A
    // combo with one entry would stay put, and an empty one would divide by zero. The casts give
    // the list a single element type.
    for (QComboBox* combo : {static_cast<QComboBox*>(s.layer_rotation_mode), static_cast<QComboBox*>(s.layer_shape_mode),
                             static_cast<QComboBox*>(s.nozzle_path_mode), static_cast<QComboBox*>(s.mesh_wall_direction),
                             static_cast<QComboBox*>(s.surface_mode), static_cast<QComboBox*>(s.zero_origin),
                             static_cast<QComboBox*>(s.grouping), static_cast<QComboBox*>(s.group_order),
                             static_cast<QComboBox*>(s.contour_order), static_cast<QComboBox*>(s.seam),
                             static_cast<QComboBox*>(s.path_direction_mode), static_cast<QComboBox*>(s.bounds_mode),
                             static_cast<QComboBox*>(p.placement_mode_combo)})
        combo->setCurrentIndex((combo->currentIndex() + 1) % combo->count());
    for (const char* key : {"safe_z", "controller", "axes", "commands", "calibration"})
        line_edit(window, key)->setText(QStringLiteral("changed"));
    p.set_print_sequence_mode(QStringLiteral("islands"));
    p.set_print_order({QStringLiteral("/p/c.stl")});
    p.set_island_sequence_levels(Json::array());
    // Language and theme are changed through the profile bar, as a user would do it. From here the
    // captions on screen are English while the saved tree holds Russian ones.
    gui_test::parts(window).toolbars.profile_bar->language->setCurrentText(QStringLiteral("English"));
    gui_test::parts(window).toolbars.profile_bar->theme->setCurrentIndex(1);
    ASSERT_EQ(window.language(), "en");
    ASSERT_TRUE(window.dark());
    const Json changed = serializer.capture_settings();
    // Every key changed but the fixed ones.
    const std::set<std::string> fixed{"dxf_wall_count", "dxf_wall_overlap", "dxf_wall_direction", "layer_shift_mode",
                                      "min_segment_length"};
    for (const auto& group : saved.items()) {
        for (const auto& item : group.value().items()) {
            // The comparison goes two levels deep, so "mirror_axes", "print_order" and the island
            // levels are compared as whole values. The const lookup does not create a missing key;
            // both captures have to hold the same groups and items.
            if (fixed.count(item.key())) continue;
            EXPECT_NE(changed[group.key()][item.key()], item.value()) << group.key() << "." << item.key();
        }
    }

    // The restore begins in an English window with Russian captions in the tree, so combos such as
    // the grouping have to find their entry although the languages differ.
    serializer.restore_settings(saved);
    EXPECT_EQ(window.language(), "ru");
    EXPECT_FALSE(window.dark());
    const Json restored = serializer.capture_settings();
    // Comparing the formatted text also catches a changed key order or an integer that came back
    // as a float, which comparing the values would let pass.
    EXPECT_EQ(murvane::json_io::dumps_pretty(restored), murvane::json_io::dumps_pretty(saved));
}

TEST(ProjectSerializer, RestoreLayoutsAndEdgeValues) {
    LightThemeAfterwards light;
    start_fresh();
    MainWindow window;
    ProjectSerializer& serializer = window.serializer();
    murvane::ui::SettingsDock& s = *gui_test::parts(window).left.settings;
    murvane::ui::PlacementDock& p = *gui_test::parts(window).right.placement;
    // The real field is fixed at 0; a wider range shows what the restore hands it.
    s.min_segment_length->setRange(0.0, 10.0);
    // A double spin box rounds to its number of decimals, so two are needed for 0.25 to come back
    // unchanged.
    s.min_segment_length->setDecimals(2);
    // Each value differs from the default that a restore may apply, for instance 9.0 against 5.0
    // for the adaptive minimum height and 60 against 45 for the overhang angle. What a field holds
    // afterwards thus shows whether the restore wrote it or left it alone.
    const auto reset = [&] {
        s.adaptive_layer_enabled->setChecked(true);
        s.adaptive_min_layer_height->setValue(9.0);
        s.maximum_overhang_angle_deg->setValue(60.0);
        select_data(s.nozzle_path_mode, "outside");
        s.min_segment_length->setValue(7.0);
        p.set_print_sequence_mode(QStringLiteral("islands"));
        p.set_island_sequence_levels(Json::parse(R"([{"height_mm": 5.0, "order": []}])"));
        p.copy_count->setValue(4);
        p.placement_distance->setValue(30.0);
        s.mesh_wall_count->setValue(2);
    };

    // An empty map is the flat layout: its mesh defaults apply.
    reset();
    // The copy count stays at 4 in this case: not every missing flat key has a default, and those
    // without one keep what the dock shows.
    serializer.restore_settings(Json::object());
    EXPECT_FALSE(s.adaptive_layer_enabled->isChecked());
    EXPECT_EQ(s.adaptive_min_layer_height->value(), 5.0);
    EXPECT_EQ(s.maximum_overhang_angle_deg->value(), 45.0);
    EXPECT_EQ(s.nozzle_path_mode->currentData().toString(), "on_contour");
    EXPECT_EQ(s.min_segment_length->value(), 0.25);
    EXPECT_EQ(p.print_sequence_mode(), "by_layer");
    EXPECT_TRUE(p.island_sequence_levels().isEmpty());
    EXPECT_EQ(p.copy_count->value(), 4);

    // "placement": null makes it grouped: the adaptive fields keep their values.
    reset();
    // The presence of the key decides the layout, not its value. Even in the grouped layout the
    // path mode, the minimum segment length, the sequence mode and the island levels fall back to
    // defaults when they are missing; the adaptive fields do not.
    serializer.restore_settings(Json{{"placement", nullptr}});
    EXPECT_TRUE(s.adaptive_layer_enabled->isChecked());
    EXPECT_EQ(s.adaptive_min_layer_height->value(), 9.0);
    EXPECT_EQ(s.nozzle_path_mode->currentData().toString(), "on_contour");
    EXPECT_EQ(s.min_segment_length->value(), 0.25);
    EXPECT_EQ(p.print_sequence_mode(), "by_layer");
    EXPECT_TRUE(p.island_sequence_levels().isEmpty());

    // Only "interface" is flat: the language stays, the flat defaults apply.
    reset();
    // "interface" does not count as a sign of the grouped layout, and the flat reading does not
    // look into it, so the stored "en" has no effect. The later cases add an empty "project" group
    // to get the interface read.
    serializer.restore_settings(Json{{"interface", {{"language", "en"}}}});
    EXPECT_EQ(window.language(), "ru");
    EXPECT_FALSE(s.adaptive_layer_enabled->isChecked());

    // Flat keys under their old names.
    reset();
    // The flat names carry the group as a prefix: placement_distance moves the distance from 30 to
    // 80 and mesh_wall_count the walls from 2 to 3. The copy count is not given and stays at 4.
    serializer.restore_settings(Json{{"placement_distance", 80}, {"mesh_wall_count", 3}});
    EXPECT_EQ(p.placement_distance->value(), 80.0);
    EXPECT_EQ(s.mesh_wall_count->value(), 3);
    EXPECT_EQ(p.copy_count->value(), 4);

    // A mesh group holding null keeps the selector; a missing key selects "on_contour".
    select_data(s.nozzle_path_mode, "inside");
    // Null and missing differ here: the lookup finds the null and the selector ignores it, while a
    // missing key yields the default name, as in the cases above.
    serializer.restore_settings(Json{{"mesh", {{"nozzle_path_mode", nullptr}}}});
    EXPECT_EQ(s.nozzle_path_mode->currentData().toString(), "inside");

    // Minimum segment length: above 2 mm is the old default.
    const std::pair<Json, double> lengths[] = {{2.5, 0.25}, {2.0, 2.0}, {"1.5", 1.5}, {0.1, 0.1}};
    // The limit itself is kept: 2.0 stays 2.0 and 2.5 becomes 0.25. Text holding a number is read
    // as that number, so "1.5" gives 1.5.
    for (const auto& [stored, handed] : lengths) {
        serializer.restore_settings(Json{{"mesh", {{"min_segment_length", stored}}}});
        EXPECT_EQ(s.min_segment_length->value(), handed) << stored.dump();
    }
    // A null or non-numeric length throws in the middle of the restore, and nothing is rolled
    // back: the selector has already moved from "outside" to "inside", while the wall count stays
    // at 2 instead of 5. The order of the restore steps is therefore visible to callers.
    for (const Json& bad : {Json(nullptr), Json("abc")}) {
        select_data(s.nozzle_path_mode, "outside");
        s.mesh_wall_count->setValue(2);
        EXPECT_ANY_THROW(serializer.restore_settings(
            Json{{"mesh", {{"nozzle_path_mode", "inside"}, {"min_segment_length", bad}, {"wall_count", 5}}}}));
        EXPECT_EQ(s.nozzle_path_mode->currentData().toString(), "inside");  // step 20 done
        EXPECT_EQ(s.mesh_wall_count->value(), 2);                          // step 22 not
    }

    // Working space: all three or none, never a redraw from the restore itself.
    s.set_workspace_values(3000, 2500, 1000);
    serializer.restore_settings(Json{{"machine", {{"workspace_x", 4000}, {"workspace_y", 3000}}}});
    EXPECT_EQ(s.workspace_x->value(), 3000.0);
    // A null counts like a missing size, so the other two are dropped with it and the width stays
    // at 3000.
    serializer.restore_settings(Json{{"machine", {{"workspace_x", 4000}, {"workspace_y", 3000}, {"workspace_z", nullptr}}}});
    EXPECT_EQ(s.workspace_x->value(), 3000.0);
    // Earlier steps may have left the timer running. Stopping it first means that an active timer
    // after the next restore could only come from that restore.
    window.profiles().bed_update_timer->stop();
    serializer.restore_settings(Json{{"machine", {{"workspace_x", 4000}, {"workspace_y", 3000}, {"workspace_z", 1200}}}});
    EXPECT_EQ(s.workspace_x->value(), 4000.0);
    EXPECT_EQ(s.workspace_z->value(), 1200.0);
    EXPECT_FALSE(window.profiles().bed_update_timer->isActive());

    // Zero origin by its name only; the change starts the bed update.
    serializer.restore_settings(Json{{"machine", {{"zero_origin", "Center"}}}});
    EXPECT_EQ(s.zero_origin_mode(), "front_left");
    serializer.restore_settings(Json{{"machine", {{"zero_origin", "center"}}}});
    EXPECT_EQ(s.zero_origin->currentIndex(), 4);
    EXPECT_TRUE(window.profiles().bed_update_timer->isActive());

    // Text forms of stored values, field limits, object order, mirror axes.
    serializer.restore_settings(Json{{"machine", {{"safe_z", 50}}}, {"project", {{"layers", 900}}}});
    EXPECT_EQ(line_edit(window, "safe_z")->text(), "50");
    EXPECT_EQ(s.layers->value(), 500);
    // For a line edit a null works like a missing value and puts in the default, unlike a null in
    // a combo, which leaves the selection as it is.
    serializer.restore_settings(Json{{"machine", {{"safe_z", 50.0}, {"controller", nullptr}}}});
    EXPECT_EQ(line_edit(window, "safe_z")->text(), "50.0");
    EXPECT_EQ(line_edit(window, "controller")->text(), "ZU1");
    p.set_print_order({QStringLiteral("/p/x.stl")});
    // An empty order is taken as not given and does not clear the present one. In the next case a
    // non-empty list replaces it, with the number 7 turned into the text "7".
    serializer.restore_settings(Json{{"placement", {{"print_order", Json::array()}}}});
    EXPECT_EQ(p.print_order(), QStringList{"/p/x.stl"});
    serializer.restore_settings(Json{{"placement", {{"print_order", Json::array({"/p/a.stl", 7})}}}});
    EXPECT_EQ(p.print_order(), (QStringList{"/p/a.stl", "7"}));
    p.mirror_x->setChecked(true);
    p.mirror_z->setChecked(false);
    // Naming one axis is enough: y becomes checked, while x stays checked and z stays unchecked.
    serializer.restore_settings(Json{{"placement", {{"mirror_axes", {{"y", true}}}}}});
    EXPECT_TRUE(p.mirror_x->isChecked());
    EXPECT_TRUE(p.mirror_y->isChecked());
    EXPECT_FALSE(p.mirror_z->isChecked());

    // Errors: a group that is no object stops before any change; mirror axes 1 after step 55.
    p.copy_count->setValue(4);
    // The copy count shows how far the restore got. With the bad "mesh" group it stays at 4; with
    // bad mirror axes it is already 9, because the copy count is applied earlier and is not taken
    // back.
    EXPECT_ANY_THROW(serializer.restore_settings(Json{{"mesh", "abc"}, {"placement", {{"copy_count", 9}}}}));
    EXPECT_EQ(p.copy_count->value(), 4);
    EXPECT_ANY_THROW(serializer.restore_settings(Json{{"placement", {{"copy_count", 9}, {"mirror_axes", 1}}}}));
    EXPECT_EQ(p.copy_count->value(), 9);

    // Language, then the theme looked up in the language just set.
    serializer.restore_settings(Json{{"project", Json::object()}, {"interface", {{"language", "de"}, {"theme", "black"}}}});
    EXPECT_EQ(window.language(), "ru");
    EXPECT_FALSE(window.dark());
    // The theme is stored as "dark" but the bar lists captions, so the caption has to be looked up
    // after the language has changed; with the Russian caption the entry would not be found in the
    // English list.
    serializer.restore_settings(Json{{"project", Json::object()}, {"interface", {{"language", "en"}, {"theme", "dark"}}}});
    EXPECT_EQ(window.language(), "en");
    EXPECT_EQ(gui_test::parts(window).toolbars.profile_bar->theme->currentText(), "Dark");
    EXPECT_TRUE(window.dark());
    serializer.restore_settings(Json{{"project", Json::object()}, {"interface", {{"language", "ru"}, {"theme", "light"}}}});
    EXPECT_FALSE(window.dark());
}

// Captions are stored in the language of the moment of saving; a project saved in one language
// keeps its five caption choices when opened in the other, and the file keeps what it holds.
TEST(ProjectSerializer, CaptionOfTheOtherLanguageIsMatched) {
    using murvane::i18n::t;
    start_fresh();
    MainWindow window;
    murvane::ui::SettingsDock& s = *gui_test::parts(window).left.settings;
    struct Case {
        QComboBox* combo;
        const char* group;
        const char* key;
        const char* data;
        const char* caption_key;
    };
    // Each row pairs a combo with its place in the tree, the data its entry carries and the
    // translation key of its caption. The data is what stays the same in both languages, so the
    // result is checked against it.
    const Case cases[] = {{s.grouping, "process", "grouping", "auto", "choice_auto"},
                          {s.group_order, "process", "group_order", "snake-rows", "choice_snake_rows"},
                          {s.contour_order, "process", "contour_order", "largest", "choice_largest"},
                          {s.seam, "process", "seam", "random", "choice_random"},
                          {s.bounds_mode, "postprocessor", "bounds_mode", "off", "bounds_off"}};
    // No language is stored in the tree, so the window stays Russian in both passes: the first
    // feeds it English captions, the second its own.
    for (const char* lang : {"en", "ru"}) {
        Json settings{{"project", Json::object()}};
        for (const Case& c : cases) {
            // Going back to the first entry keeps a choice left by the English pass from counting
            // as a success in the Russian one.
            c.combo->setCurrentIndex(0);
            settings[c.group][c.key] = t(QString::fromLatin1(lang), QString::fromLatin1(c.caption_key)).toStdString();
        }
        const Json stored = settings;
        window.serializer().restore_settings(settings);
        // The restore may match a foreign caption but must not rewrite it in the tree it was
        // given; the copy taken before shows any such change.
        EXPECT_EQ(settings, stored);
        for (const Case& c : cases) EXPECT_EQ(c.combo->currentData().toString(), c.data) << lang << " " << c.key;
    }
    // An unknown caption changes nothing.
    s.grouping->setCurrentIndex(2);
    window.serializer().restore_settings(Json{{"project", Json::object()}, {"process", {{"grouping", "Automatisch"}}}});
    EXPECT_EQ(s.grouping->currentIndex(), 2);
}

TEST(ProjectSerializer, PreviewIsCutFromTheCentre) {
    struct Case {
        QSize frame, scaled;
        QPoint origin;
    };
    // The frame is scaled until it covers 520 x 300, then the surplus is split in half. For 1600 x
    // 900 the larger factor is 300/900, giving 533 x 300; the 13 spare pixels halve to 6. For 300
    // x 600 the factor is 520/300, giving a height of 1040, and (1040 - 300) / 2 is 370.
    for (const Case& c : {Case{{1600, 900}, {533, 300}, {6, 0}}, Case{{400, 200}, {600, 300}, {40, 0}},
                          Case{{520, 300}, {520, 300}, {0, 0}}, Case{{300, 600}, {520, 1040}, {0, 370}}}) {
        const QSize scaled = c.frame.scaled(520, 300, Qt::KeepAspectRatioByExpanding);
        EXPECT_EQ(scaled, c.scaled);
        EXPECT_EQ(ProjectSerializer::preview_crop(scaled), QRect(c.origin, QSize(520, 300)));
    }
    // A red band 30 px wide at the left of a 1600 x 900 frame is 10 px after scaling: from (6, 0)
    // only its last pixels remain.
    QImage frame(1600, 900, QImage::Format_RGB32);
    frame.fill(Qt::white);
    for (int y = 0; y < 900; ++y)
        for (int x = 0; x < 30; ++x) frame.setPixel(x, y, qRgb(255, 0, 0));
    const QString text = ProjectSerializer::preview_png_base64(frame);
    ASSERT_FALSE(text.isEmpty());
    // Decoding gives an empty array on the first bad character, so text that is not clean base64
    // yields a null image and fails the size check instead of being read in part.
    const QImage preview = QImage::fromData(QByteArray::fromBase64(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors), "PNG");
    ASSERT_EQ(preview.size(), QSize(520, 300));
    // Preview pixel 1 is pixel 7 of the scaled image, inside the band that ends at 10. Pixel 7 is
    // scaled pixel 13, past the band; a crop from the left edge would still show red there. The
    // green check has slack for smoothing.
    EXPECT_EQ(QColor(preview.pixel(1, 150)).name(), "#ff0000");
    EXPECT_GT(QColor(preview.pixel(7, 150)).green(), 200);
    // Without a frame the result is an empty text, not an encoded empty image, so a caller can
    // leave the preview out.
    EXPECT_TRUE(ProjectSerializer::preview_png_base64(QImage()).isEmpty());
}

TEST(ProjectSerializer, WrittenProject) {
    start_fresh();
    MainWindow window;
    const fs::path dir = scratch("written");
    const fs::path models = dir / "models";
    fs::create_directories(models);
    // The files have to exist on disk, because the file records carry a size, a modification time
    // and a fingerprint.
    for (const char* name : {"a.stl", "b.dxf", "c.stl"}) std::ofstream(models / name) << "solid x\nendsolid x\n";
    std::ofstream(models / "d.3mf") << "zip";
    murvane::ui::ProjectFilesDock& files = *gui_test::parts(window).left.project_files;
    const auto listed = [&](const char* name) { return QString::fromStdString((models / name).string()); };
    window.document().add_file(listed("a.stl"));
    // The last argument hides the file; it is expected back as "visible": false in the second
    // record.
    window.document().add_file(listed("b.dxf"), std::nullopt, false);
    window.document().add_file(listed("c.stl"));
    files.add_file(listed("c.stl"));
    // c.stl is the converted form of d.3mf; a has a scene record with a uniform scale of 2.
    window.import().imports.import_source_map[listed("c.stl")] = listed("d.3mf");
    auto record = std::make_shared<murvane::scene::SceneModel>();
    record->path = listed("a.stl").toStdString();
    record->user_move_x = 12.5;
    record->user_rotation_deg = 90;
    record->user_scale = record->user_scale_x = record->user_scale_y = record->user_scale_z = 2.0;
    record->mirror_y = true;
    // Only a.stl gets a model here, so b and c have to be written from the defaults: no move, no
    // mirroring and a scale of 1.
    window.document().set_models({murvane::main::document_model_of(*record)});
    // c.stl was added third, so the active index in the written file has to be 2, counted from
    // zero over the document's list.
    window.import().set_current_dxf(models / "c.stl");
    // A recovery file is put in place so that its removal can be seen. It may go only after a
    // successful save; the failed save below checks that it stays.
    window.folders.recovery_path = dir / "recovery_project.ostv";
    std::ofstream(window.folders.recovery_path) << "{}";

    // Neither "new" nor "deeper" exists yet, so the write has to create both folders before it can
    // put its temporary file there.
    const fs::path target = dir / "new" / "deeper" / "plan.ostv";
    ASSERT_TRUE(window.serializer().write_project_to(target));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_FALSE(fs::exists(dir / "new" / "deeper" / "plan.ostv.tmp"));
    EXPECT_FALSE(fs::exists(window.folders.recovery_path));
    EXPECT_EQ(window.project().project_file_path(), target);
    const QString saved = QStringLiteral("Проект сохранён: ") + QString::fromStdString(target.string());
    EXPECT_EQ(window.statusBar()->currentMessage(), saved);
    EXPECT_TRUE(gui_test::parts(window).log.log->toPlainText().contains(saved));
    ASSERT_FALSE(window.project().recent_projects().isEmpty());
    EXPECT_EQ(window.project().recent_projects().front(), QString::fromStdString(target.string()));

    const Json document = Json::parse(read_text(target));
    // The order of the top-level keys is part of the format, just as in the settings tree, so the
    // list is compared as a sequence.
    EXPECT_EQ(keys_of(document), (std::vector<std::string>{"format", "format_version", "app", "app_version", "metadata",
                                                            "files", "active_file_index", "profiles", "generated",
                                                            "settings"}));
    EXPECT_EQ(document["format"], "ostrevin-project");
    EXPECT_EQ(document["format_version"], 2);
    EXPECT_EQ(document["app"], "Мурвейн");
    EXPECT_EQ(document["app_version"], "1.303");
    EXPECT_EQ(document["active_file_index"], 2);
    EXPECT_EQ(keys_of(document["profiles"]),
              (std::vector<std::string>{"printer", "postprocessor", "nozzle", "material", "process"}));
    EXPECT_EQ(document["generated"], Json::object());
    EXPECT_EQ(document["settings"].size(), 9u);
    const std::string saved_at = document["metadata"]["saved_at"];
    // The time is written to the second, as in 2001-02-03T04:05:06, with no fraction and no zone;
    // the anchors reject anything added at either end.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$"))
                    .match(QString::fromStdString(saved_at))
                    .hasMatch());

    const std::vector<std::string> record_keys{
        "path",     "path_type", "file_name", "size_bytes", "modified_ns", "fingerprint", "source_format",
        "visible",  "move_x",    "move_y",    "move_z",     "rotate_x",    "rotate_y",    "rotate_z",
        "scale",    "scale_x",   "scale_y",   "scale_z",    "mirror_x",    "mirror_y",    "mirror_z"};
    ASSERT_EQ(document["files"].size(), 3u);
    // Every record has the same 21 keys, with or without a scene model, so a reader need not treat
    // hidden or unplaced files differently.
    for (const Json& item : document["files"]) EXPECT_EQ(keys_of(item), record_keys);
    const Json& a = document["files"][0];
    // The path is relative to the folder of the project file, not to the working folder: from
    // new/deeper two steps up reach the folder that holds models.
    EXPECT_EQ(a["path"], "../../models/a.stl");
    EXPECT_EQ(a["path_type"], "relative");
    EXPECT_EQ(a["source_format"], "stl");
    EXPECT_EQ(murvane::json_io::dumps_line(a["move_x"]), "12.5");
    // The rotation was set as the integer 90 and is written as 90.0 under rotate_z; the text
    // comparison pins the float form.
    EXPECT_EQ(murvane::json_io::dumps_line(a["rotate_z"]), "90.0");
    for (const char* key : {"scale", "scale_x", "scale_y", "scale_z"}) EXPECT_EQ(a[key], 2.0);
    EXPECT_EQ(a["mirror_y"], true);
    const Json& b = document["files"][1];  // hidden in the list, no scene record
    EXPECT_EQ(b["visible"], false);
    EXPECT_EQ(b["source_format"], "dxf");
    EXPECT_EQ(murvane::json_io::dumps_line(b["move_x"]), "0.0");
    EXPECT_EQ(murvane::json_io::dumps_line(b["scale_z"]), "1.0");
    EXPECT_EQ(b["mirror_x"], false);
    const Json& c = document["files"][2];
    // The record names the file the user imported, not the converted c.stl, so the import map has
    // to be consulted while the records are built.
    EXPECT_EQ(c["file_name"], "d.3mf");
    EXPECT_EQ(c["source_format"], "3mf");
    EXPECT_EQ(c["visible"], true);

    // A preview when the view renders, cut to at most 520 x 300.
    if (document["metadata"].contains("workspace_preview_png")) {
        const QImage preview = QImage::fromData(
            QByteArray::fromBase64(QByteArray::fromStdString(document["metadata"]["workspace_preview_png"].get<std::string>())),
            "PNG");
        EXPECT_FALSE(preview.isNull());
        EXPECT_LE(preview.width(), 520);
        EXPECT_LE(preview.height(), 300);
    }

    // Saving again keeps the path once, at the front.
    ASSERT_TRUE(window.serializer().write_project_to(target));
    // The list moves a known path to the front rather than adding it again, so the count stays at
    // 1 after the second save.
    EXPECT_EQ(window.project().recent_projects().count(QString::fromStdString(target.string())), 1);
}

TEST(ProjectSerializer, FailedSaveLeavesTheTargetAndReportsIt) {
    start_fresh();
    MainWindow window;
    const fs::path dir = scratch("failed");
    // A listed file named by blanks only has no usable stored path: the document does not validate.
    std::ofstream(dir / "   ") << "x";
    window.document().add_file(QString::fromStdString((dir / "   ").string()));
    gui_test::parts(window).left.project_files->add_file(QString::fromStdString((dir / "   ").string()));
    const fs::path target = dir / "plan.ostv";
    // The old content is the witness that a failed save does not open or truncate the target
    // before the new document is ready.
    std::ofstream(target) << "old project";
    window.folders.recovery_path = dir / "recovery_project.ostv";
    std::ofstream(window.folders.recovery_path) << "{}";
    // Recent projects of earlier tests may be in the list, so it is compared with this copy and
    // not with an empty list.
    const auto before = window.project().recent_projects();

    gui_test::BoxAnswer box;
    // The answer has to be arranged before the save, since the message box comes up inside
    // write_project_to and is checked right after the call returns.
    gui_test::answer_next_box(QMessageBox::Ok, &box);
    EXPECT_FALSE(window.serializer().write_project_to(target));
    EXPECT_TRUE(box.seen);
    EXPECT_EQ(box.title, "Сохранить проект");
    EXPECT_TRUE(box.text.contains(QStringLiteral("отсутствует путь")));
    // A failure leaves the whole state as it was: target, recovery file, project path and recent
    // list. These may change only after the file has been written in full.
    EXPECT_EQ(read_text(target), "old project");
    EXPECT_FALSE(fs::exists(dir / "plan.ostv.tmp"));
    EXPECT_TRUE(fs::exists(window.folders.recovery_path));
    EXPECT_EQ(window.project().project_file_path(), std::nullopt);
    EXPECT_EQ(window.project().recent_projects(), before);

    // Quietly: only the log line.
    EXPECT_FALSE(window.serializer().write_project_to(target, true));
    EXPECT_TRUE(gui_test::parts(window).log.log->toPlainText().contains(QStringLiteral("Autosave failed: ")));
    EXPECT_EQ(read_text(target), "old project");
}

TEST(ProjectSerializer, AFailedMoveOverTheTargetLeavesNoTemporary) {
    start_fresh();
    MainWindow window;
    const fs::path dir = scratch("failed_move");
    // A folder of the project's name cannot be replaced by the written file.
    const fs::path target = dir / "plan.ostv";
    fs::create_directory(target);
    // The document itself is valid here, so the failure comes at the last step, when the finished
    // temporary cannot be moved onto a folder. That is the point at which a temporary exists and
    // has to be cleaned up.
    EXPECT_FALSE(window.serializer().write_project_to(target, true));
    EXPECT_TRUE(gui_test::parts(window).log.log->toPlainText().contains(QStringLiteral("Autosave failed: ")));
    std::vector<std::string> left;
    // Listing the whole folder catches a temporary under any name, hidden ones included, where a
    // check for one fixed name could miss it.
    for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"plan.ostv"});
    EXPECT_TRUE(fs::is_directory(target));
}

TEST(ProjectSerializer, RecentListKeepsDotDotAndTheStartPageDecides) {
    start_fresh();
    MainWindow window;
    ProjectSerializer& serializer = window.serializer();
    // The doubled slash and the single dot are removed, but ".." stays. Folding "projects/.." by
    // text alone can lead to a different folder when "projects" is a symbolic link.
    serializer.add_recent_project(QStringLiteral("/work/projects/../plans//./plan.ostv"));
    ASSERT_FALSE(window.project().recent_projects().isEmpty());
    EXPECT_EQ(window.project().recent_projects().front(), "/work/projects/../plans/plan.ostv");
    // With a start page the window's list has to match what the page holds, so the page's rules
    // apply: the text file below is refused and the front entry stays.
    EXPECT_EQ(window.project().recent_projects(), gui_test::parts(window).central.project_workspace->paths());
    serializer.add_recent_project(QStringLiteral("/work/notes.txt"));  // the page takes projects only
    EXPECT_EQ(window.project().recent_projects().front(), "/work/projects/../plans/plan.ostv");
    // Without the start page the serializer's own list compares texts exactly.
    const auto parts = gui_test::parts(window);
    // The missing page makes this serializer keep a list of its own, which starts empty and takes
    // paths of any kind.
    const auto bare = serializer_on(window, parts.left.settings, parts.right.placement, nullptr);
    bare->add_recent_project(QStringLiteral("/p/Plan.ostv"));
    bare->add_recent_project(QStringLiteral("/p/plan.ostv"));
    bare->add_recent_project(QStringLiteral("/p/notes.txt"));
    bare->add_recent_project(QStringLiteral("/p/plan.ostv"));
    // The calls build up [Plan], [plan, Plan], [notes, plan, Plan] and then [plan, notes, Plan]:
    // the repeated path moves to the front, and the two spellings that differ in case stay apart.
    EXPECT_EQ(bare->recent_projects(), (QStringList{"/p/plan.ostv", "/p/notes.txt", "/p/Plan.ostv"}));
    // Three paths are already listed, so 25 more make 28. The list is cut at 20 from the old end,
    // which leaves 24 down to 5.
    for (int i = 0; i < 25; ++i) bare->add_recent_project(QStringLiteral("/p/%1.ostv").arg(i));
    EXPECT_EQ(bare->recent_projects().size(), 20);
    EXPECT_EQ(bare->recent_projects().front(), "/p/24.ostv");
}

TEST(ProjectSerializer, WritesOfAKilledRunLeaveNothingForGood) {
    start_fresh();
    // More than any process number the system hands out: the writer is gone. The test's parent
    // still runs.
    const std::string gone = ".99999999.";
    // The parent's number stands for another program that is still saving; its temporary must not
    // be removed, or that save would fail at its last step.
    const std::string running = "." + std::to_string(::getppid()) + ".";
    // The start looks beside the recent projects and in the recovery folder.
    const fs::path earlier = scratch("killed_start");
    const fs::path recovery = gui_test::data_dir() / "work" / "recovery";
    fs::create_directories(recovery);
    fs::create_directories(gui_test::data_dir() / "settings");
    // The recent list is what leads the start to this folder. old.ostv itself is not created, so
    // the folder has to be searched even when the listed project is missing.
    std::ofstream(gui_test::data_dir() / "settings" / "recent_projects.json")
        << Json::array({(earlier / "old.ostv").string()}).dump();
    // A leftover is recognised by its form: a dot, the project file's name, the process number, a
    // counter and ".tmp", as in ".old.ostv.99999999.1.tmp". The last three rows each break one
    // condition: the process still runs, the name does not end in .ostv, or the leading dot is
    // missing.
    const struct {
        fs::path path;
        bool removed;
    } at_start[] = {
        {earlier / (".old.ostv" + gone + "1.tmp"), true},
        {earlier / (".first.ostv" + gone + "2.tmp"), true},  // a first save: no project file yet
        {recovery / (".recovery.ostv" + gone + "3.tmp"), true},
        {earlier / (".old.ostv" + running + "4.tmp"), false},
        {earlier / (".old.json" + gone + "5.tmp"), false},
        {earlier / ("old.ostv" + gone + "6.tmp"), false},
    };
    // The files have to be there before the window is built, because the clean-up happens during
    // its construction.
    for (const auto& c : at_start) std::ofstream(c.path) << "part";
    MainWindow window;
    for (const auto& c : at_start) EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;

    // A save looks in its own folder.
    const fs::path dir = scratch("killed_save");
    const fs::path target = dir / "plan.ostv";
    // The same conditions for a save: a gone writer's file goes, a running one's stays, and
    // ".notes" stays because it is no .ostv name. The folder is in no recent list yet, so the save
    // has to search it by itself.
    const struct {
        fs::path path;
        bool removed;
    } at_save[] = {
        {dir / (".plan.ostv" + gone + "7.tmp"), true},
        {dir / (".plan.ostv" + running + "8.tmp"), false},
        {dir / (".notes" + gone + "9.tmp"), false},
    };
    for (const auto& c : at_save) std::ofstream(c.path) << "part";
    // A quiet save is used, so the clean-up has to work for autosaves as well, and the save still
    // has to produce its own file.
    ASSERT_TRUE(window.serializer().write_project_to(target, true));
    for (const auto& c : at_save) EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;
    EXPECT_TRUE(fs::is_regular_file(target));
}
