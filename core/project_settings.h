#pragma once
// The project's settings as a plain record: the settings form's fields, the placement group and
// the interface group, with the conversions save, slice and restore need. No widget is involved,
// so the project file's settings tree, its restore and the slicing values are tested alone.
//
// A choice field holds its item data ("rows", "inside"); a mode field holds its mode word
// ("alternating"); an empty text in either means the field has no current item. Numbers are kept
// as read: the form applies its ranges and decimals when it shows them.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/json_io.h"

namespace murvane::project_settings {

using json_io::Json;

// One item of a choice field: its data and the translation key of its caption.
struct Choice {
    const char* data;
    const char* caption_key;
};

inline constexpr Choice GROUPING_CHOICES[] = {{"none", "choice_none"},
                                              {"auto", "choice_auto"},
                                              {"rows", "choice_rows"},
                                              {"columns", "choice_columns"},
                                              {"grid", "choice_grid"}};
inline constexpr Choice GROUP_ORDER_CHOICES[] = {{"natural", "choice_natural"},
                                                 {"nearest", "choice_nearest"},
                                                 {"snake-rows", "choice_snake_rows"},
                                                 {"snake-columns", "choice_snake_columns"},
                                                 {"top-to-bottom", "choice_top_to_bottom"},
                                                 {"bottom-to-top", "choice_bottom_to_top"},
                                                 {"left-to-right", "choice_left_to_right"},
                                                 {"right-to-left", "choice_right_to_left"}};
inline constexpr Choice CONTOUR_ORDER_CHOICES[] = {{"dxf", "choice_dxf"},
                                                   {"nearest", "choice_nearest"},
                                                   {"largest", "choice_largest"},
                                                   {"shortest", "choice_shortest"}};
inline constexpr Choice SEAM_CHOICES[] = {{"original", "choice_original"},
                                          {"nearest", "choice_nearest"},
                                          {"fixed", "choice_fixed"},
                                          {"random", "choice_random"}};
inline constexpr Choice PATH_DIRECTION_CHOICES[] = {{"unified", "path_direction_unified"},
                                                    {"alternating", "path_direction_alternating"},
                                                    {"optimized", "path_direction_optimized"}};
inline constexpr Choice BOUNDS_CHOICES[] = {
    {"error", "bounds_error"}, {"warning", "bounds_warning"}, {"off", "bounds_off"}};
inline constexpr Choice NOZZLE_PATH_CHOICES[] = {{"on_contour", "nozzle_path_on_contour"},
                                                 {"inside", "nozzle_path_inside"},
                                                 {"outside", "nozzle_path_outside"}};
inline constexpr Choice WALL_DIRECTION_CHOICES[] = {{"inside", "wall_inside"}, {"outside", "wall_outside"}};
// The drawing route has one wall, always inside.
inline constexpr Choice DRAWING_WALL_DIRECTION_CHOICES[] = {{"inside", "wall_inside"}};
inline constexpr Choice SURFACE_CHOICES[] = {
    {"perimeters", "surface_perimeters"}, {"surface", "surface_open"}, {"solid", "surface_solid"}};

// Mode fields are chosen by position in these lists.
inline constexpr const char* LAYER_ROTATION_MODES[] = {"one_direction", "alternating"};
inline constexpr const char* LAYER_SHAPE_MODES[] = {"none", "cone", "barrel", "hourglass", "wave"};
inline constexpr const char* ZERO_ORIGIN_MODES[] = {"front_left", "front_right", "back_left", "back_right",
                                                    "center"};

// Captions of the choice fields. The tree stores four process choices and the bounds mode as the
// caption shown in the form's language, and a stored caption of either language is understood.
struct Captions {
    std::string language;  // the form's language
    std::function<std::string(const std::string& lang, const std::string& key)> text;
    std::string caption(const std::string& key) const { return text ? text(language, key) : key; }
};

// The placement dock's part of the tree; that dock owns these values.
struct PlacementSettings {
    double distance = 50.0;
    std::string mode = "center";
    bool auto_rotate = true;
    std::int64_t copy_count = 1;
    bool uniform_scale = true;
    std::string print_sequence_mode = "by_layer";
    std::vector<std::string> print_order;
    Json island_sequence_levels = Json::array();
    bool mirror_x = true, mirror_y = false, mirror_z = false;
    friend bool operator==(const PlacementSettings&, const PlacementSettings&) = default;
};

// The window's theme and language.
struct InterfaceSettings {
    std::string theme = "light";
    std::string language = "ru";
    friend bool operator==(const InterfaceSettings&, const InterfaceSettings&) = default;
};

// Every value the settings tree carries, plus the form's fields the slicing values add (first
// layer heights, vase modes, thin fill). Defaults are the form's start values.
struct ProjectSettings {
    // Drawing page.
    std::int64_t layers = 5;
    double dxf_layer_height = 20.0;
    double dxf_first_layer_height = 20.0;
    bool dxf_vase_mode = false;
    std::int64_t dxf_wall_count = 1;
    std::int64_t dxf_wall_overlap = 0;
    std::string dxf_wall_direction = "inside";
    double layer_rotation_deg = 0.0;
    std::string layer_rotation_mode = "one_direction";
    double layer_shift_x_mm = 0.0;
    double layer_shift_y_mm = 0.0;
    std::string layer_shape_mode = "none";
    double layer_shape_amount_mm = 0.0;
    std::int64_t layer_shape_waves = 1;

    // Mesh page.
    double mesh_layer_height = 20.0;
    double mesh_first_layer_height = 20.0;
    bool mesh_vase_mode = false;
    bool adaptive_layer_enabled = false;
    double adaptive_min_layer_height = 5.0;
    double adaptive_min_overlap = 25.0;
    double adaptive_height_step = 5.0;
    double minimum_support_ratio = 0.1;
    double maximum_overhang_angle_deg = 45.0;
    std::string nozzle_path_mode = "on_contour";
    bool thin_internal_fill = true;
    double min_segment_length = 0.0;
    std::int64_t mesh_wall_count = 1;
    std::string mesh_wall_direction = "inside";
    std::int64_t mesh_wall_overlap = 0;
    bool mesh_repair = true;
    std::string surface_mode = "perimeters";

    // Printer page.
    double workspace_x = 3000.0;
    double workspace_y = 2500.0;
    double workspace_z = 1000.0;
    std::string zero_origin = "front_left";
    std::string safe_z = "50";
    std::string controller = "ZU1";
    std::string axes = "XYZ + A";

    // Nozzle and material pages.
    double nozzle_diameter = 40.0;
    double bead_width = 50.0;
    double flow_multiplier = 1.0;
    double density = 2100.0;
    std::int64_t pump_delay = 300;

    // Process page.
    double speed = 7500.0;
    std::string grouping = "none";
    std::string group_order = "natural";
    std::string contour_order = "nearest";
    std::string seam = "nearest";
    std::string path_direction_mode = "optimized";
    double minimum_seam_spacing = 50.0;
    bool drop_tiny = false;

    // Postprocessor page.
    std::string bounds_mode = "warning";
    std::string commands = "M03 / M05";
    std::string calibration = "A/E";

    PlacementSettings placement;
    InterfaceSettings interface_settings;

    friend bool operator==(const ProjectSettings&, const ProjectSettings&) = default;
};

// The project file's settings tree: nine groups, every key present, in the file's order and with
// the file's number kinds. IndexError when a mode field has no current item.
Json settings_tree(const ProjectSettings& settings, const Captions& captions);

// The nine working groups of a stored tree, each an object. A tree holding any of "project",
// "mesh", "machine" or "placement" is grouped (a missing or empty group reads as an empty one);
// otherwise it is the older flat layout, read under its own key names. TypeError for a tree or a
// group that is no object.
struct SettingsGroups {
    Json project, mesh, machine, nozzle, material, process, postprocessor, placement, interface_group;
};
SettingsGroups settings_groups(const Json& tree);

// Reads the form's seven groups into `settings`, key by key in the tree's order; a missing or
// null key keeps the value. The first value that does not convert ends it with its error, and
// what was read before stays read.
void read_form_groups(ProjectSettings& settings, const SettingsGroups& groups, const Captions& captions);
// The stored language ("ru" or "en") and theme ("dark" or "light"); other values are ignored.
void read_interface_group(InterfaceSettings& settings, const Json& group);
// Reads a whole tree: the form's groups, then the interface. The placement group is the
// placement dock's to read.
void read_settings_tree(ProjectSettings& settings, const Json& tree, const Captions& captions);

// The 38 slicing values of the form (the slice request's settings map), in their fixed order: the
// mesh variant takes the mesh page's heights, vase mode and walls, the drawing variant the
// drawing page's and one inside wall.
Json slicing_values(const ProjectSettings& settings, bool mesh);

}  // namespace murvane::project_settings
