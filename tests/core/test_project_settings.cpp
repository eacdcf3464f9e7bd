// The settings record without a window: its settings tree, the tree read back (grouped and flat
// layouts, errors, captions of either language) and the slicing values of both variants.
#include "core/project_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/errors.h"

using namespace murvane;
using json_io::Json;
using project_settings::Captions;
using project_settings::ProjectSettings;

namespace {

// Captions that show their language, so a test sees which one the tree stored.
Captions captions(const std::string& language = "ru") {
    // The result names both language and key, such as "ru:choice_rows", so a caption taken from
    // the wrong language or for the wrong item cannot match. The reader may ask for a language
    // other than the current one, which is why the function takes it as a parameter.
    return {language, [](const std::string& lang, const std::string& key) { return lang + ":" + key; }};
}

// A record whose every field differs from the form's start value.
ProjectSettings changed_record() {
    // Starts from the form's values and then overwrites them. The drawing and mesh pages get
    // different numbers, such as 15.5 and 25.0 for the layer height, so a value read from the
    // wrong page is noticed.
    ProjectSettings r;
    r.layers = 12;
    r.dxf_layer_height = 15.5;
    r.dxf_first_layer_height = 12.0;
    r.dxf_vase_mode = true;
    r.layer_rotation_deg = -7.25;
    r.layer_rotation_mode = "alternating";
    r.layer_shift_x_mm = 3.0;
    r.layer_shift_y_mm = -4.0;
    r.layer_shape_mode = "wave";
    r.layer_shape_amount_mm = 30.0;
    r.layer_shape_waves = 4;
    r.mesh_layer_height = 25.0;
    r.mesh_first_layer_height = 18.0;
    r.mesh_vase_mode = true;
    r.adaptive_layer_enabled = true;
    r.adaptive_min_layer_height = 6.0;
    r.adaptive_min_overlap = 20.0;
    r.adaptive_height_step = 4.0;
    r.minimum_support_ratio = 0.25;
    r.maximum_overhang_angle_deg = 50.5;
    r.nozzle_path_mode = "inside";
    r.thin_internal_fill = false;
    // Small enough to come back unchanged: a stored length of 5 is read as 0.25, and a value like
    // that would break the round trip.
    r.min_segment_length = 1.5;
    r.mesh_wall_count = 3;
    r.mesh_wall_direction = "outside";
    r.mesh_wall_overlap = 10;
    r.mesh_repair = false;
    r.surface_mode = "solid";
    r.workspace_x = 4000.0;
    r.workspace_y = 3200.0;
    r.workspace_z = 1500.0;
    r.zero_origin = "center";
    // A text field, not a number, so the tree stores "80" in quotes.
    r.safe_z = "80";
    r.controller = "M3";
    r.axes = "XYZ";
    r.nozzle_diameter = 35.0;
    r.bead_width = 45.0;
    r.flow_multiplier = 1.125;
    r.density = 1900.0;
    r.pump_delay = 450;
    r.speed = 6000.0;
    // The record holds the data word of an item, not its caption. That keeps it independent of the
    // language; settings_tree turns this word into a caption on writing.
    r.grouping = "rows";
    r.group_order = "snake-rows";
    r.contour_order = "largest";
    r.seam = "fixed";
    r.path_direction_mode = "unified";
    r.minimum_seam_spacing = 40.0;
    r.drop_tiny = true;
    r.bounds_mode = "error";
    r.commands = "M3 / M5";
    r.calibration = "E";
    // Theme first, then language. The order matters because the values are given by position.
    r.interface_settings = {"dark", "en"};
    return r;
}

// Returns the keys in stored order, so comparing two lists checks the order as well as the names.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> out;
    for (const auto& item : object.items()) out.push_back(item.key());
    return out;
}

}  // namespace

TEST(ProjectSettingsTree, StartRecordWritesTheFileLayout) {
    ProjectSettings r;
    r.placement.print_order = {"/m/a.stl"};
    // Five choices are stored as captions in the current language: grouping, group_order,
    // contour_order, seam and bounds_mode. The other modes are stored as their data words. Files
    // depend on this difference, so moving a field from one kind to the other changes the layout.
    const Json tree = project_settings::settings_tree(r, captions());
    // Key order and number kinds are the file's bytes: whole numbers stay integers, reals keep ".0".
    EXPECT_EQ(json_io::dumps_line(tree),
              R"({"project": {"layers": 5, "dxf_layer_height": 20.0, "dxf_wall_count": 1, "dxf_wall_overlap": 0, )"
              R"("dxf_wall_direction": "inside", "layer_rotation_deg": 0.0, "layer_rotation_mode": "one_direction", )"
              R"("layer_shift_x_mm": 0.0, "layer_shift_y_mm": 0.0, "layer_shift_mode": "one_direction", )"
              R"("layer_shape_mode": "none", "layer_shape_amount_mm": 0.0, "layer_shape_waves": 1}, )"
              R"("mesh": {"layer_height": 20.0, "adaptive_layer_enabled": false, "adaptive_min_layer_height": 5.0, )"
              R"("adaptive_min_overlap": 25.0, "adaptive_height_step": 5.0, "minimum_support_ratio": 0.1, )"
              R"("maximum_overhang_angle_deg": 45.0, "nozzle_path_mode": "on_contour", "min_segment_length": 0.0, )"
              R"("wall_count": 1, "wall_overlap": 0, "wall_direction": "inside", "repair_mesh": true, )"
              R"("surface_mode": "perimeters"}, )"
              R"("machine": {"workspace_x": 3000.0, "workspace_y": 2500.0, "workspace_z": 1000.0, )"
              R"("zero_origin": "front_left", "safe_z": "50", "controller": "ZU1", "axes": "XYZ + A"}, )"
              R"("nozzle": {"diameter": 40.0, "bead_width": 50.0}, )"
              R"("material": {"flow_multiplier": 1.0, "density": 2100.0, "pump_delay": 300}, )"
              R"("process": {"speed": 7500.0, "grouping": "ru:choice_none", "group_order": "ru:choice_natural", )"
              R"("contour_order": "ru:choice_nearest", "seam": "ru:choice_nearest", "path_direction_mode": "optimized", )"
              R"("minimum_seam_spacing_mm": 50.0, "drop_tiny_contours": false}, )"
              R"("postprocessor": {"bounds_mode": "ru:bounds_warning", "commands": "M03 / M05", "calibration": "A/E"}, )"
              R"("placement": {"distance": 50.0, "mode": "center", "auto_rotate": true, "copy_count": 1, )"
              R"("uniform_scale": true, "print_sequence_mode": "by_layer", "print_order": ["/m/a.stl"], )"
              R"("island_sequence_levels": [], "mirror_axes": {"x": true, "y": false, "z": false}}, )"
              R"("interface": {"theme": "light", "language": "ru"}})");

    // A mode field without a current item cannot be stored; an empty choice stores its fallback.
    r.layer_shape_mode.clear();
    // Empty text stands for a field without a current item. For this one settings_tree has no
    // substitute and throws, while slicing_values replaces an emptied layer_rotation_mode with a
    // default.
    EXPECT_THROW(project_settings::settings_tree(r, captions()), errors::IndexError);
    // Put back first, or the next call would throw again before reaching the two fields under
    // test.
    r.layer_shape_mode = "none";
    r.surface_mode.clear();
    r.grouping.clear();
    const Json fallback = project_settings::settings_tree(r, captions());
    EXPECT_EQ(fallback["mesh"]["surface_mode"], "perimeters");
    // A choice stored by caption has no caption to give when nothing is selected, so it is written
    // as empty text, while surface_mode above falls back to a real data word.
    EXPECT_EQ(fallback["process"]["grouping"], "");
}

TEST(ProjectSettingsTree, RecordSurvivesTheTreeAndBack) {
    const ProjectSettings original = changed_record();
    const Json tree = project_settings::settings_tree(original, captions("en"));
    // Shows that the tree holds the caption and not "rows", so the read below has to translate it
    // back.
    EXPECT_EQ(tree["process"]["grouping"], "en:choice_rows");

    ProjectSettings back;
    // Reads into a fresh record, so a field the tree does not carry shows its start value instead
    // of the original one.
    project_settings::read_settings_tree(back, tree, captions("en"));
    // The tree does not carry the first-layer heights, vase modes and thin fill; the placement
    // group is the placement dock's to read.
    ProjectSettings expected = original;
    // Source of the start values for the five fields that the tree leaves out. A new field in the
    // record must either be stored or be reset here as well.
    const ProjectSettings start;
    expected.dxf_first_layer_height = start.dxf_first_layer_height;
    expected.mesh_first_layer_height = start.mesh_first_layer_height;
    expected.dxf_vase_mode = start.dxf_vase_mode;
    expected.mesh_vase_mode = start.mesh_vase_mode;
    expected.thin_internal_fill = start.thin_internal_fill;
    EXPECT_EQ(back, expected);
    // Compared as text, because that also catches a changed key order or a whole number that
    // became a real, such as 5 and 5.0.
    EXPECT_EQ(json_io::dumps_line(project_settings::settings_tree(back, captions("en"))), json_io::dumps_line(tree));

    // Opened in the other language, the captions are still understood.
    ProjectSettings other;
    // The tree holds "en:" captions while the current language is "ru", so the reader has to try
    // the captions of the other language too.
    project_settings::read_settings_tree(other, tree, captions("ru"));
    EXPECT_EQ(other.grouping, "rows");
    EXPECT_EQ(other.group_order, "snake-rows");
    EXPECT_EQ(other.bounds_mode, "error");
    // Writing again uses the current language, since the record kept the data word snake-rows and
    // not the English caption.
    EXPECT_EQ(project_settings::settings_tree(other, captions("ru"))["process"]["group_order"], "ru:choice_snake_rows");
}

// Each case reads a small tree into a new record and checks what the form would have accepted.
// Unusable values are ignored here and leave the start value; those that stop the read are in the
// next test.
TEST(ProjectSettingsTree, StoredValuesAreReadAsTheFormTakesThem) {
    struct Case {
        const char* name;
        Json tree;
        std::function<void(const ProjectSettings&)> check;
    };
    const std::vector<Case> cases = {
        {"missing, null and falsy groups change nothing", {{"project", nullptr}, {"mesh", Json::array()}, {"machine", 0}},
         [](const ProjectSettings& r) {
             // The whole record is compared, so an unexpected change in a field outside the three
             // named groups fails too. The empty list for mesh counts as an empty group, not as a
             // wrong type.
             ProjectSettings start;
             start.min_segment_length = 0.25;  // a mesh group without the key gives the old default
             EXPECT_EQ(r, start);
         }},
        {"whole numbers round halves to even",
         {{"project", {{"layers", 6.5}, {"layer_shape_waves", 3.5}}}, {"material", {{"pump_delay", true}}}},
         [](const ProjectSettings& r) {
             // A half goes to the even neighbour: 6.5 lies between 6 and 7 and gives 6, while 3.5
             // gives 4. Plain rounding up would give 7 here. A stored true counts as 1.
             EXPECT_EQ(r.layers, 6);
             EXPECT_EQ(r.layer_shape_waves, 4);
             EXPECT_EQ(r.pump_delay, 1);
         }},
        {"huge whole numbers are held to the integer range",
         {{"project", {{"layers", 1e300}}}},
         [](const ProjectSettings& r) { EXPECT_EQ(r.layers, 2147483647); }},
        {"mode words by name only", {{"project", {{"layer_rotation_mode", "alternating"}, {"layer_shape_mode", "Cone"}}},
                                     {"machine", {{"zero_origin", "back_right"}}}},
         [](const ProjectSettings& r) {
             // The names must match exactly, so "Cone" with a capital letter is ignored and
             // layer_shape_mode keeps "none".
             EXPECT_EQ(r.layer_rotation_mode, "alternating");
             EXPECT_EQ(r.layer_shape_mode, "none");
             EXPECT_EQ(r.zero_origin, "back_right");
         }},
        {"choices by data, then by caption; unknown values ignored",
         {{"mesh", {{"surface_mode", "ru:surface_solid"}, {"wall_direction", "outside"}, {"nozzle_path_mode", nullptr}}},
          {"process", {{"path_direction_mode", 7}}}},
         [](const ProjectSettings& r) {
             // This choice arrives as a caption and the wall direction as a data word; both are
             // understood. Null and the number 7 match no item, so those two fields keep their
             // start values.
             EXPECT_EQ(r.surface_mode, "solid");
             EXPECT_EQ(r.mesh_wall_direction, "outside");
             EXPECT_EQ(r.nozzle_path_mode, "on_contour");
             EXPECT_EQ(r.path_direction_mode, "optimized");
         }},
        {"caption choices do not take item data", {{"project", Json::object()}, {"process", {{"grouping", "rows"}, {"seam", "en:choice_random"}}}},
         [](const ProjectSettings& r) {
             // "rows" is the data word of an item but no caption, and a field stored by caption
             // does not accept it. The seam beside it is given by its English caption and is
             // understood although the current language is Russian.
             EXPECT_EQ(r.grouping, "none");
             EXPECT_EQ(r.seam, "random");
         }},
        {"old long segment lengths read as the old default",
         {{"mesh", {{"min_segment_length", 5}}}},
         [](const ProjectSettings& r) { EXPECT_EQ(r.min_segment_length, 0.25); }},
        {"work area only with all three sizes", {{"machine", {{"workspace_x", 4000}, {"workspace_y", 3000}, {"workspace_z", nullptr}}}},
         [](const ProjectSettings& r) { EXPECT_EQ(r.workspace_x, 3000.0); }},
        {"work area sizes may be numeric text", {{"machine", {{"workspace_x", "4000"}, {"workspace_y", 3000}, {"workspace_z", 1200}}}},
         [](const ProjectSettings& r) {
             // Numeric text is accepted for the work area, unlike dxf_layer_height, where "12"
             // raises a TypeError in the next test.
             EXPECT_EQ(r.workspace_x, 4000.0);
             EXPECT_EQ(r.workspace_z, 1200.0);
         }},
        {"texts take the stored value's text form", {{"machine", {{"safe_z", 50.0}, {"controller", 7}, {"axes", nullptr}}}},
         [](const ProjectSettings& r) {
             // The real number keeps its decimal in the text, so 50.0 becomes "50.0" and not "50".
             // Null leaves the old text in place instead of writing a word for it.
             EXPECT_EQ(r.safe_z, "50.0");
             EXPECT_EQ(r.controller, "7");
             EXPECT_EQ(r.axes, "XYZ + A");
         }},
        {"interface: only known languages and themes", {{"project", Json::object()}, {"interface", {{"language", "de"}, {"theme", "dark"}}}},
         [](const ProjectSettings& r) {
             // The two fields are judged separately: the unknown language is dropped, and the
             // theme from the same group is still taken.
             EXPECT_EQ(r.interface_settings.language, "ru");
             EXPECT_EQ(r.interface_settings.theme, "dark");
         }},
        {"flat layout: own key names and missing-key values",
         {{"mesh_layer_height", 30}, {"mesh_wall_count", 3}, {"layers", 9}, {"speed", 5000}, {"language", "en"}},
         [](const ProjectSettings& r) {
             // Without group objects the keys lie at the top level, and the mesh page has a
             // prefix: mesh_layer_height stands for layer_height in the mesh group. Keys such as
             // layers and speed keep their names.
             EXPECT_EQ(r.mesh_layer_height, 30.0);
             EXPECT_EQ(r.mesh_wall_count, 3);
             EXPECT_EQ(r.layers, 9);
             EXPECT_EQ(r.speed, 5000.0);
             EXPECT_EQ(r.interface_settings.language, "en");
             // Flat trees without the adaptive keys give their start values, whatever was set.
             EXPECT_EQ(r.adaptive_min_layer_height, 5.0);
             EXPECT_EQ(r.min_segment_length, 0.25);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectSettings r;
        // Sets a value other than the start value beforehand, so the check for 5.0 proves that the
        // read resets it. The case is picked by the first word of its name, so "flat" has to stay
        // in front.
        if (std::string(c.name).starts_with("flat")) r.adaptive_min_layer_height = 9.0;
        project_settings::read_settings_tree(r, c.tree, captions("ru"));
        c.check(r);
    }
}

// A bad value raises an exception and leaves the record partly updated: what was read before it
// stays, and what comes after is not touched. A caller that needs all or nothing has to read into
// a copy.
TEST(ProjectSettingsTree, BadValuesStopTheReadAndKeepWhatCameBefore) {
    // JSON text cannot express NaN, so the value is placed in the tree directly.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        Json tree;
        std::string error;  // empty: only the kind is checked
        std::function<void(const ProjectSettings&)> kept;
    };
    // Puts the kind of the error in front of its message, so one string comparison checks both.
    // The return type is spelled out because the branches return a std::string and a plain
    // literal, from which no common type would be deduced. Other exceptions pass through and fail
    // the test.
    const auto typed = [](const std::function<void()>& read) -> std::string {
        try {
            read();
        } catch (const errors::TypeError& exc) {
            return std::string("TypeError: ") + exc.what();
        } catch (const errors::ValueError& exc) {
            return std::string("ValueError: ") + exc.what();
        }
        return "no error";
    };
    // The kinds of the groups are checked before any value is read: with "abc" for mesh, layers
    // stays 5 although the project group before it is valid. A wrong value inside a group is
    // noticed when its turn comes, so the fields ahead of it are already set.
    const std::vector<Case> cases = {
        {"tree no object", Json::array({1}), "TypeError: project settings must be an object", nullptr},
        {"group no object", {{"project", {{"layers", 7}}}, {"mesh", "abc"}},
         "TypeError: settings group 'mesh' must be an object, not 'str'",
         [](const ProjectSettings& r) { EXPECT_EQ(r.layers, 5); }},
        {"number as text", {{"project", {{"layers", 7}, {"dxf_layer_height", "12"}, {"layer_rotation_deg", 3}}}},
         "TypeError: dxf_layer_height: a number is expected, not 'str'",
         [](const ProjectSettings& r) {
             // The value 7 was read before the faulty layer height and stays. The rotation 3 comes
             // after it and is never reached, so 0.0 remains.
             EXPECT_EQ(r.layers, 7);
             EXPECT_EQ(r.layer_rotation_deg, 0.0);
         }},
        {"list for a number", {{"project", Json::object()}, {"nozzle", {{"diameter", Json::array()}}}}, "TypeError: diameter: a number is expected, not 'list'",
         nullptr},
        {"NaN for a whole number", {{"project", {{"layers", nan}}}},
         "ValueError: layers: cannot convert float NaN to integer", nullptr},
        {"null segment length", {{"mesh", {{"layer_height", 30}, {"min_segment_length", nullptr}}}},
         "TypeError: min_segment_length: float() argument must be a string or a real number, not 'NoneType'",
         [](const ProjectSettings& r) { EXPECT_EQ(r.mesh_layer_height, 30.0); }},
        {"bad second work-area size", {{"machine", {{"workspace_x", 4000}, {"workspace_y", "wide"}, {"workspace_z", 1}}}},
         "",
         [](const ProjectSettings& r) {
             // All three sizes are present, so reading begins, and the width is already set when
             // "wide" fails to convert. This differs from a null size, which leaves all three
             // untouched, as the previous test shows.
             EXPECT_EQ(r.workspace_x, 4000.0);
             EXPECT_EQ(r.workspace_y, 2500.0);
             EXPECT_EQ(r.workspace_z, 1000.0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectSettings r;
        // The exception is caught inside typed, so the record is still there afterwards and can be
        // checked for what it kept.
        const std::string error = typed([&] { project_settings::read_settings_tree(r, c.tree, captions()); });
        if (c.error.empty()) EXPECT_TRUE(error.starts_with("ValueError: ")) << error;
        else EXPECT_EQ(error, c.error);
        // Cases with nullptr check the error alone; calling an empty std::function would throw.
        if (c.kept) c.kept(r);
    }
}

// The same record is turned into values for a drawing and for a mesh. The flag selects the page
// that supplies the layer and wall values, while the shared settings are equal in both.
TEST(ProjectSettingsValues, EachVariantTakesItsOwnPage) {
    const ProjectSettings r = changed_record();
    const Json drawing = project_settings::slicing_values(r, false);
    const Json mesh = project_settings::slicing_values(r, true);
    // Both variants give the same keys in the same order, so the code that uses them needs no
    // separate layout. A key added for one variant has to appear in the other too.
    const std::vector<std::string> order = {
        "layers", "layer_height", "first_layer_height", "vase_mode", "adaptive_layer_enabled",
        "adaptive_min_layer_height", "adaptive_min_overlap", "adaptive_height_step", "minimum_support_ratio",
        "maximum_overhang_angle_deg", "layer_rotation_deg", "layer_rotation_mode", "layer_shift_x_mm",
        "layer_shift_y_mm", "layer_shift_mode", "layer_shape_mode", "layer_shape_amount_mm", "layer_shape_waves",
        "bead_width", "flow_multiplier", "print_feedrate", "group_mode", "group_order", "order", "seam_mode",
        "path_direction_mode", "minimum_seam_spacing_mm", "bounds_mode", "drop_tiny_contours", "nozzle_path_mode",
        "thin_internal_fill", "min_segment_length", "nozzle_width", "wall_count", "wall_overlap", "wall_direction",
        "mesh_repair", "surface_mode"};
    EXPECT_EQ(keys_of(drawing), order);
    EXPECT_EQ(keys_of(mesh), order);

    struct Row {
        const char* key;
        const char* drawing;
        const char* mesh;
    };
    // Several keys differ from the field names: print_feedrate comes from speed, nozzle_width from
    // nozzle_diameter and group_mode from grouping. Choices appear as data words here and not as
    // captions. The drawing has wall count 1, overlap 0 and direction "inside" although the record
    // holds 3, 10 and "outside" for the mesh.
    const Row rows[] = {{"layer_height", "15.5", "25.0"},      {"first_layer_height", "12.0", "18.0"},
                        {"vase_mode", "true", "true"},         {"wall_count", "1", "3"},
                        {"wall_overlap", "0", "10"},           {"wall_direction", "\"inside\"", "\"outside\""},
                        {"layers", "12", "12"},                {"print_feedrate", "6000.0", "6000.0"},
                        {"group_mode", "\"rows\"", "\"rows\""}, {"nozzle_width", "35.0", "35.0"},
                        {"seam_mode", "\"fixed\"", "\"fixed\""}, {"min_segment_length", "1.5", "1.5"}};
    for (const Row& row : rows) {
        // Compared as written text, so the kind of number counts: 12 and 12.0 would differ, and
        // strings carry their quotes.
        EXPECT_EQ(json_io::dumps_line(drawing[row.key]), row.drawing) << row.key;
        EXPECT_EQ(json_io::dumps_line(mesh[row.key]), row.mesh) << row.key;
    }

    // Fields without a current item give their fallbacks.
    ProjectSettings empty = r;
    empty.layer_rotation_mode.clear();
    empty.seam.clear();
    empty.mesh_wall_direction.clear();
    // The mesh variant is needed because a drawing gives "inside" in any case, which would hide
    // whether the emptied mesh_wall_direction had a fallback.
    const Json fallback = project_settings::slicing_values(empty, true);
    EXPECT_EQ(fallback["layer_rotation_mode"], "one_direction");
    EXPECT_EQ(fallback["seam_mode"], "nearest");
    EXPECT_EQ(fallback["wall_direction"], "inside");
}
