/*
 * Turns the state of the main window into a project document and puts stored settings back into
 * its widgets. Saving runs from write_project_to through collect_project_data, which adds one
 * record per listed file and the settings tree of collect_project_settings, and ends with a
 * temporary file moved over the target. In the other direction apply_project_settings takes such a
 * tree, or an older flat one, and feeds it to the docks through the small setters at the top. The
 * widgets reached through w are the shared state, so the group and key names used for collecting
 * must stay equal to those used for applying. A stored value that is missing or null mostly leaves
 * its widget as it was, while a few settings have a default instead.
 */
#include "controllers/import_controller.h"
#include "services/project_serializer.h"

#include <QBuffer>
#include <QByteArray>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QSpinBox>
#include <QStatusBar>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "controllers/project_controller.h"
#include "core/errors.h"
#include "core/project_format.h"
#include "core/pynum.h"
#include "qt_ui/i18n.h"
#include "qt_ui/main_window.h"
#include "qt_ui/qt_text.h"
#include "qt_ui/version.h"
#include "qt_ui/viewport.h"
#include "services/recovery_service.h"
#include "services/report_service.h"
#include "ui/project_files_dock.h"
#include "ui/project_workspace.h"
#include "ui/right_panel.h"
#include "ui/settings_dock.h"
#include "ui/toolbars.h"

namespace murvane::main {

namespace fs = std::filesystem;
using i18n::t;
using json_io::Json;
using qt_text::from_std;
using qt_text::to_std;

namespace {

// ---- stored values ----

using json_io::truthy;

// The stored value under key, or nullptr when the key is missing.
const Json* find(const Json& group, const char* key) {
    // The pointer leads into group itself, so it is good only while that object lives and is not
    // changed.
    const auto it = group.find(key);
    return it == group.end() ? nullptr : &*it;
}

// Present and not null.
const Json* given(const Json& group, const char* key) {
    // Used where a null must count as absent, as with the workspace sizes, which are applied only
    // when all three are there.
    const Json* value = find(group, key);
    return value && !value->is_null() ? value : nullptr;
}

// A real number from a number, a truth value or a text holding a number.
double real_of(const Json& value, const char* what) { return json_io::py_float(value, what); }

// A number a spin box takes as it is; text, lists and objects are refused.
double spin_number(const Json& value, const char* what) {
    // The type is tested before real_of is called, because real_of alone would also take a text
    // that holds a number. A truth value passes as a number.
    if (value.is_number() || value.is_boolean()) return real_of(value, what);
    throw errors::TypeError(std::string(what) + ": a number is expected, not '" + json_io::py_type_name(value) + "'");
}

// A missing or null value leaves the box alone, so applying a partial project keeps what the
// window already shows. A value of the wrong type throws before the box is touched.
void set_number(QDoubleSpinBox* box, const Json* value, const char* what) {
    if (value && !value->is_null()) box->setValue(spin_number(*value, what));
}

// Whole-number counterpart of the setter above: the value is checked as a real number, limited to
// the int range, rounded and only then given to the box.
void set_number(QSpinBox* box, const Json* value, const char* what) {
    if (!value || value->is_null()) return;
    double number = spin_number(*value, what);
    // NaN has to be caught here: its comparisons are all false, so std::clamp would let it through
    // to the conversion to a whole number.
    if (std::isnan(number)) throw errors::ValueError(std::string(what) + ": cannot convert float NaN to integer");
    // The box clamps to its own range; a real number is rounded to the nearest whole, halves to even.
    number = std::clamp(number, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX));
    // For example 2.5 gives 2 and 3.5 gives 4. The limits applied just before keep the cast to int
    // in range, so 1e12 arrives as INT_MAX and the box then cuts it to its own maximum.
    box->setValue(static_cast<int>(pynum::round_int(number)));
}

// Goes by the truthiness of the value, so a project that holds something other than true or false
// here is still accepted.
void set_checked(QCheckBox* box, const Json* value) {
    if (value && !value->is_null()) box->setChecked(truthy(*value));
}

// The stored value matching an entry of a fixed list of mode names selects that position.
void set_by_name(QComboBox* combo, const QStringList& names, const Json* value) {
    // Reverse of mode_at. The combo's items must stand in the same order as names, since the
    // position found in the list is used directly as the combo index. A value that is not text, or
    // a name not in the list, keeps the present selection.
    if (!value || !value->is_string()) return;
    const qsizetype index = names.indexOf(from_std(value->get<std::string>()));
    if (index >= 0) combo->setCurrentIndex(static_cast<int>(index));
}

// Gives the value the Qt type that item data is searched with. Real numbers are tested before
// numbers in general, otherwise 0.5 would be read as a whole number. Null, lists and objects yield
// an invalid QVariant, which set_combo_value takes as a sign to skip the data search.
QVariant variant_of(const Json& value) {
    if (value.is_string()) return from_std(value.get<std::string>());
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number_float()) return value.get<double>();
    if (value.is_number()) return static_cast<qlonglong>(value.get<std::int64_t>());
    return {};
}

// Caption combos store the caption of the interface language of the moment of saving. A caption
// is matched as written first, then against each item's caption in either language, so a project
// saved in one language keeps its choice when opened in the other.
void set_combo_caption(QComboBox* combo, const Json* value, const char* key_prefix) {
    // Each item's translation key is built from the prefix and the item data, with hyphens turned
    // into underscores: prefix "choice_" and data "a-b" give "choice_a_b". If no caption fits in
    // either language, the selection stays.
    if (!value || value->is_null()) return;
    const QString text = qt_text::py_str(*value);
    // findText returns -1 when nothing matches, and the loop below runs only while index is
    // negative. A direct hit therefore skips the translations, and the first translated hit ends
    // the search.
    int index = combo->findText(text);
    for (int i = 0; index < 0 && i < combo->count(); ++i) {
        QString key = QString::fromLatin1(key_prefix) + combo->itemData(i).toString();
        key.replace(QLatin1Char('-'), QLatin1Char('_'));
        if (t(QStringLiteral("ru"), key) == text || t(QStringLiteral("en"), key) == text) index = i;
    }
    if (index >= 0) combo->setCurrentIndex(index);
}

// Item data as text, or the fallback when the data is empty or there is no current item.
QString data_text(const QComboBox* combo, const char* fallback) {
    // Saves the item's data rather than its caption, so the stored value does not depend on the
    // interface language.
    const QString data = combo->currentData().toString();
    return data.isEmpty() ? QString::fromLatin1(fallback) : data;
}

// Reverse of set_by_name: the current position picks the name from the list. A combo without a
// selection has index -1 and throws, so collecting stops instead of storing a made-up mode.
QString mode_at(const QComboBox* combo, const QStringList& modes) {
    const int index = combo->currentIndex();
    if (index < 0 || index >= modes.size()) throw errors::IndexError("list index out of range");
    return modes.at(index);
}

// Turns a null dock or toolbar pointer into an exception that names it, before the caller
// dereferences the pointer.
template <class T>
T* require(T* widget, const char* name) {
    if (!widget) throw errors::RuntimeError(std::string("the window has no ") + name);
    return widget;
}

// The flat layout's names of the mesh and placement settings, with the value a missing key gives.
struct FlatKey {
    // working is the key the apply step reads, flat is the key the value has in the flat layout.
    const char* working;
    const char* flat;
    Json missing;
};

// Rebuilds a nested group from top-level keys. The kind of fallback matters: a null one makes the
// setters leave the widget alone, a real one overwrites it. Without "mesh_layer_height" the layer
// height box keeps its number, while without "adaptive_min_overlap" that box is set to 25. A key
// that is stored as null stays null and does not get the fallback.
Json flat_group(const Json& settings, std::initializer_list<FlatKey> keys) {
    Json group = Json::object();
    for (const FlatKey& key : keys) {
        const Json* value = find(settings, key.flat);
        group[key.working] = value ? *value : key.missing;
    }
    return group;
}

std::string error_text(const std::exception& exc) { return exc.what(); }

}  // namespace

// ---- combo and line-edit helpers ----

QString ProjectSerializer::combo_text(const QComboBox* combo) {
    // Throws on a null combo instead of returning an empty text, so collect_project_data fails
    // when a profile combo is not there rather than writing a blank name.
    if (!combo) throw errors::RuntimeError("no combo box to read");
    return combo->currentText();
}

// Matches by visible caption only; item data is not looked at.
void ProjectSerializer::set_combo_text(QComboBox* combo, const Json& value) { set_combo_value(combo, value, false); }

// The fallback is for a missing dock, a missing widget or one that is not a line edit. A line edit
// the user has emptied returns its empty text, not the fallback.
QString ProjectSerializer::line_text(const QString& key, const QString& fallback) const {
    if (!w.left.settings) return fallback;
    const auto* edit = qobject_cast<const QLineEdit*>(w.left.settings->widgets.value(key));
    return edit ? edit->text() : fallback;
}

// Looks among the item data first when by_data is set, then among the captions, so a project that
// stored the caption still finds its item. A null value or one that matches nothing keeps the
// current selection.
void ProjectSerializer::set_combo_value(QComboBox* combo, const Json& value, bool by_data) {
    if (value.is_null()) return;
    int index = -1;
    if (by_data) {
        const QVariant data = variant_of(value);
        // An item without data also reports an invalid QVariant, so searching for an invalid one
        // is avoided.
        if (data.isValid()) index = combo->findData(data);
    }
    if (index < 0) index = combo->findText(qt_text::py_str(value));
    if (index >= 0) combo->setCurrentIndex(index);
}

// ---- settings tree ----

Json ProjectSerializer::collect_project_settings() const {
    // Both docks are needed, and a missing one throws before anything is collected. Nothing in the
    // window is changed here.
    const ui::SettingsDock& s = *require(w.left.settings, "settings dock");
    const ui::PlacementDock& p = *require(w.right.placement, "placement dock");
    auto real = [](const QDoubleSpinBox* box) { return Json(box->value()); };
    auto whole = [](const QSpinBox* box) { return Json(static_cast<std::int64_t>(box->value())); };
    auto text = [](const QString& value) { return Json(to_std(value)); };

    // Read once, so the three sizes written to the machine group come from the same reading.
    const ui::SettingsDock::WorkspaceValues workspace = s.workspace_values();

    Json project = Json::object();
    project["layers"] = whole(s.layers);
    project["dxf_layer_height"] = real(s.dxf_layer_height);
    project["dxf_wall_count"] = whole(s.dxf_wall_count);
    project["dxf_wall_overlap"] = whole(s.dxf_wall_overlap);
    project["dxf_wall_direction"] = text(data_text(s.dxf_wall_direction, "inside"));
    project["layer_rotation_deg"] = real(s.layer_rotation_deg);
    // The mode lists hold language-independent names by position; set_by_name reads them back from
    // the same lists.
    project["layer_rotation_mode"] = text(mode_at(s.layer_rotation_mode, s.layer_rotation_modes));
    project["layer_shift_x_mm"] = real(s.layer_shift_x_mm);
    project["layer_shift_y_mm"] = real(s.layer_shift_y_mm);
    // A fixed value with no widget behind it; apply_project_settings does not read it.
    project["layer_shift_mode"] = "one_direction";
    project["layer_shape_mode"] = text(mode_at(s.layer_shape_mode, s.layer_shape_modes));
    project["layer_shape_amount_mm"] = real(s.layer_shape_amount_mm);
    project["layer_shape_waves"] = whole(s.layer_shape_waves);

    Json mesh = Json::object();
    mesh["layer_height"] = real(s.mesh_layer_height);
    mesh["adaptive_layer_enabled"] = s.adaptive_layer_enabled->isChecked();
    mesh["adaptive_min_layer_height"] = real(s.adaptive_min_layer_height);
    mesh["adaptive_min_overlap"] = real(s.adaptive_min_overlap);
    mesh["adaptive_height_step"] = real(s.adaptive_height_step);
    mesh["minimum_support_ratio"] = real(s.minimum_support_ratio);
    mesh["maximum_overhang_angle_deg"] = real(s.maximum_overhang_angle_deg);
    mesh["nozzle_path_mode"] = text(data_text(s.nozzle_path_mode, "on_contour"));
    mesh["min_segment_length"] = real(s.min_segment_length);
    mesh["wall_count"] = whole(s.mesh_wall_count);
    mesh["wall_overlap"] = whole(s.mesh_wall_overlap);
    mesh["wall_direction"] = text(data_text(s.mesh_wall_direction, "inside"));
    mesh["repair_mesh"] = s.mesh_repair->isChecked();
    mesh["surface_mode"] = text(data_text(s.surface_mode, "perimeters"));

    Json machine = Json::object();
    machine["workspace_x"] = workspace.x;
    machine["workspace_y"] = workspace.y;
    machine["workspace_z"] = workspace.z;
    machine["zero_origin"] = text(s.zero_origin_mode());
    // These three come from line edits and are stored as text, even when they look like numbers.
    // The second text is used only if the line edit is not there.
    machine["safe_z"] = text(line_text(QStringLiteral("safe_z"), QStringLiteral("50")));
    machine["controller"] = text(line_text(QStringLiteral("controller"), QStringLiteral("ZU1")));
    machine["axes"] = text(line_text(QStringLiteral("axes"), QStringLiteral("XYZ + A")));

    Json nozzle = Json::object();
    nozzle["diameter"] = real(s.nozzle_diameter);
    nozzle["bead_width"] = real(s.bead_width);

    Json material = Json::object();
    material["flow_multiplier"] = real(s.flow_multiplier);
    material["density"] = real(s.density);
    material["pump_delay"] = whole(s.pump_delay);

    Json process = Json::object();
    process["speed"] = real(s.speed);
    // These combos are stored by caption, which depends on the interface language. That is why
    // set_combo_caption, not set_combo_value, is used to restore them.
    process["grouping"] = text(combo_text(s.grouping));
    process["group_order"] = text(combo_text(s.group_order));
    process["contour_order"] = text(combo_text(s.contour_order));
    process["seam"] = text(combo_text(s.seam));
    process["path_direction_mode"] = text(data_text(s.path_direction_mode, "optimized"));
    process["minimum_seam_spacing_mm"] = real(s.minimum_seam_spacing);
    process["drop_tiny_contours"] = s.drop_tiny->isChecked();

    Json postprocessor = Json::object();
    postprocessor["bounds_mode"] = text(combo_text(s.bounds_mode));
    postprocessor["commands"] = text(line_text(QStringLiteral("commands"), QStringLiteral("M03 / M05")));
    postprocessor["calibration"] = text(line_text(QStringLiteral("calibration"), QStringLiteral("A/E")));

    Json placement = Json::object();
    placement["distance"] = real(p.placement_distance);
    placement["mode"] = text(p.placement_mode());
    placement["auto_rotate"] = p.placement_auto_rotate->isChecked();
    placement["copy_count"] = whole(p.copy_count);
    placement["uniform_scale"] = p.uniform_scale->isChecked();
    placement["print_sequence_mode"] = text(p.print_sequence_mode());
    // Starts as an array so that an empty order is written as [] and not as null.
    Json order = Json::array();
    for (const QString& path : p.print_order()) order.push_back(to_std(path));
    placement["print_order"] = std::move(order);
    placement["island_sequence_levels"] = qt_text::to_json(p.island_sequence_levels());
    placement["mirror_axes"] = {{"x", p.mirror_x->isChecked()}, {"y", p.mirror_y->isChecked()},
                                {"z", p.mirror_z->isChecked()}};

    Json interface = Json::object();
    interface["theme"] = w.dark() ? "dark" : "light";
    interface["language"] = to_std(w.language());

    Json tree = Json::object();
    // The names must match kGroups in apply_project_settings. Four of them, project, mesh, machine
    // and placement, also tell that function that the tree is grouped.
    tree["project"] = std::move(project);
    tree["mesh"] = std::move(mesh);
    tree["machine"] = std::move(machine);
    tree["nozzle"] = std::move(nozzle);
    tree["material"] = std::move(material);
    tree["process"] = std::move(process);
    tree["postprocessor"] = std::move(postprocessor);
    tree["placement"] = std::move(placement);
    tree["interface"] = std::move(interface);
    return tree;
}

// Works in two stages: the settings are first brought to one grouped form, then the widgets are
// set one after another. A wrong type in the first stage changes no widget; one found in the
// second throws with the widgets before it already set.
void ProjectSerializer::apply_project_settings(const Json& settings) {
    if (!settings.is_object()) throw errors::TypeError("project settings must be an object");
    ui::SettingsDock& s = *require(w.left.settings, "settings dock");
    ui::PlacementDock& p = *require(w.right.placement, "placement dock");
    ui::ProfileBar& bar = *require(w.toolbars.profile_bar, "profile bar");

    // Working groups, all formed before any widget changes.
    static const char* const kGroups[] = {"project", "mesh", "machine", "nozzle", "material",
                                          "process", "postprocessor", "placement", "interface"};
    // One of these four names at the top level is enough: {"mesh": {...}} is read as grouped,
    // {"layers": 3} as flat.
    const bool grouped = settings.contains("project") || settings.contains("mesh") || settings.contains("machine") ||
                         settings.contains("placement");
    // Owns copies of the groups. The references taken below and the pointers returned by find lead
    // into this map, so it must outlive them and its groups must not be replaced after that point.
    std::map<std::string, Json> groups;
    if (grouped) {
        for (const char* name : kGroups) {
            const Json* value = find(settings, name);
            if (!value || !truthy(*value)) {
                // A missing, null or empty group becomes an empty object, so the lookups below
                // need no special case and simply find nothing.
                groups[name] = Json::object();
            } else if (!value->is_object()) {
                throw errors::TypeError(std::string("settings group '") + name + "' must be an object, not '" +
                                        json_io::py_type_name(*value) + "'");
            } else {
                groups[name] = *value;
            }
        }
    } else {
        // In the flat layout each group looks into the same top-level object, so find(process,
        // "speed") reaches the top-level "speed". Only mesh and placement are rebuilt, because
        // their keys differ there, such as "mesh_wall_count" for "wall_count".
        for (const char* name : kGroups) groups[name] = settings;
        groups["mesh"] = flat_group(settings, {{"layer_height", "mesh_layer_height", nullptr},
                                               {"adaptive_layer_enabled", "adaptive_layer_enabled", false},
                                               {"adaptive_min_layer_height", "adaptive_min_layer_height", 5.0},
                                               {"adaptive_min_overlap", "adaptive_min_overlap", 25.0},
                                               {"adaptive_height_step", "adaptive_height_step", 5.0},
                                               {"minimum_support_ratio", "minimum_support_ratio", 0.1},
                                               {"maximum_overhang_angle_deg", "maximum_overhang_angle_deg", 45.0},
                                               {"nozzle_path_mode", "nozzle_path_mode", "on_contour"},
                                               {"min_segment_length", "min_segment_length", 0.25},
                                               {"wall_count", "mesh_wall_count", nullptr},
                                               {"wall_overlap", "mesh_wall_overlap", nullptr},
                                               {"wall_direction", "mesh_wall_direction", nullptr},
                                               {"repair_mesh", "mesh_repair", nullptr},
                                               {"surface_mode", "surface_mode", nullptr}});
        // Only these three placement keys are taken from a flat project. For the others the
        // placement step below acts as it does for a missing key.
        groups["placement"] = flat_group(settings, {{"distance", "placement_distance", nullptr},
                                                    {"mode", "placement_mode", nullptr},
                                                    {"auto_rotate", "placement_auto_rotate", nullptr}});
    }
    const Json& project = groups["project"];
    const Json& mesh = groups["mesh"];
    const Json& machine = groups["machine"];
    const Json& nozzle = groups["nozzle"];
    const Json& material = groups["material"];
    const Json& process = groups["process"];
    const Json& postprocessor = groups["postprocessor"];
    const Json& placement = groups["placement"];
    const Json& interface = groups["interface"];

    // Finds the line edit by the same key that line_text uses for saving. The value goes through
    // py_str, so a number stored for such a field is accepted as text.
    auto set_text_widget = [&s](const char* key, const Json* value) {
        if (!value || value->is_null()) return;
        if (auto* edit = qobject_cast<QLineEdit*>(s.widgets.value(QString::fromLatin1(key))))
            edit->setText(qt_text::py_str(*value));
    };
    // Hides the null pointer of a missing key from set_combo_value, which takes a reference.
    auto by_data = [](QComboBox* combo, const Json* value) {
        if (value) set_combo_value(combo, *value, true);
    };

    // Drawing route.
    set_number(s.layers, find(project, "layers"), "layers");
    set_number(s.dxf_layer_height, find(project, "dxf_layer_height"), "dxf_layer_height");
    set_number(s.dxf_wall_count, find(project, "dxf_wall_count"), "dxf_wall_count");
    set_number(s.dxf_wall_overlap, find(project, "dxf_wall_overlap"), "dxf_wall_overlap");
    by_data(s.dxf_wall_direction, find(project, "dxf_wall_direction"));
    set_number(s.layer_rotation_deg, find(project, "layer_rotation_deg"), "layer_rotation_deg");
    set_by_name(s.layer_rotation_mode, s.layer_rotation_modes, find(project, "layer_rotation_mode"));
    set_number(s.layer_shift_x_mm, find(project, "layer_shift_x_mm"), "layer_shift_x_mm");
    set_number(s.layer_shift_y_mm, find(project, "layer_shift_y_mm"), "layer_shift_y_mm");
    set_by_name(s.layer_shape_mode, s.layer_shape_modes, find(project, "layer_shape_mode"));
    set_number(s.layer_shape_amount_mm, find(project, "layer_shape_amount_mm"), "layer_shape_amount_mm");
    set_number(s.layer_shape_waves, find(project, "layer_shape_waves"), "layer_shape_waves");

    // Mesh route.
    set_number(s.mesh_layer_height, find(mesh, "layer_height"), "layer_height");
    set_checked(s.adaptive_layer_enabled, find(mesh, "adaptive_layer_enabled"));
    set_number(s.adaptive_min_layer_height, find(mesh, "adaptive_min_layer_height"), "adaptive_min_layer_height");
    set_number(s.adaptive_min_overlap, find(mesh, "adaptive_min_overlap"), "adaptive_min_overlap");
    set_number(s.adaptive_height_step, find(mesh, "adaptive_height_step"), "adaptive_height_step");
    set_number(s.minimum_support_ratio, find(mesh, "minimum_support_ratio"), "minimum_support_ratio");
    set_number(s.maximum_overhang_angle_deg, find(mesh, "maximum_overhang_angle_deg"), "maximum_overhang_angle_deg");
    {
        // Unlike most combos, a missing key selects "on_contour" instead of keeping the current
        // item. A stored null still changes nothing, because set_combo_value returns on null.
        const Json* value = find(mesh, "nozzle_path_mode");
        set_combo_value(s.nozzle_path_mode, value ? *value : Json("on_contour"), true);
    }
    {
        // Older projects kept a real minimum segment length; anything above 2 mm is taken as the
        // old default.
        const Json* value = find(mesh, "min_segment_length");
        // A missing key sets 0.25 here instead of leaving the box alone, and real_of also accepts
        // the number as text. A stored 3.0 becomes 0.25, while 2.0 is kept, as the limit itself is
        // allowed.
        double length = value ? real_of(*value, "min_segment_length") : 0.25;
        if (length > 2.0) length = 0.25;
        s.min_segment_length->setValue(length);
    }
    set_number(s.mesh_wall_count, find(mesh, "wall_count"), "wall_count");
    set_number(s.mesh_wall_overlap, find(mesh, "wall_overlap"), "wall_overlap");
    by_data(s.mesh_wall_direction, find(mesh, "wall_direction"));
    set_checked(s.mesh_repair, find(mesh, "repair_mesh"));
    by_data(s.surface_mode, find(mesh, "surface_mode"));

    // Machine.
    {
        // The workspace is changed only when all three sizes are present and not null; with one
        // missing, the other two are ignored as well.
        const Json* sizes[] = {given(machine, "workspace_x"), given(machine, "workspace_y"),
                               given(machine, "workspace_z")};
        if (sizes[0] && sizes[1] && sizes[2]) {
            const ui::SettingsDock::WorkspaceValues now = s.workspace_values();
            // Starts from the current sizes so that a partly read set is complete. If workspace_y
            // cannot be read, the result is the new x with the old y and z.
            double values[] = {now.x, now.y, now.z};
            static const char* const names[] = {"workspace_x", "workspace_y", "workspace_z"};
            for (int i = 0; i < 3; ++i) {
                try {
                    values[i] = real_of(*sizes[i], names[i]);
                } catch (...) {
                    // The sizes read before the bad one are set, as a field-by-field setter would.
                    s.set_workspace_values(values[0], values[1], values[2]);
                    // Passes the same exception on, so the caller learns of the bad size and the
                    // settings after it are not applied.
                    throw;
                }
            }
            s.set_workspace_values(values[0], values[1], values[2]);
        }
    }
    // Stored under its mode name like the rotation and shape modes, so it is matched by position
    // in the list and not by caption.
    set_by_name(s.zero_origin, s.zero_origin_modes, find(machine, "zero_origin"));
    set_text_widget("safe_z", find(machine, "safe_z"));
    set_text_widget("controller", find(machine, "controller"));
    set_text_widget("axes", find(machine, "axes"));

    // Nozzle, material, process.
    set_number(s.nozzle_diameter, find(nozzle, "diameter"), "diameter");
    set_number(s.bead_width, find(nozzle, "bead_width"), "bead_width");
    set_number(s.flow_multiplier, find(material, "flow_multiplier"), "flow_multiplier");
    set_number(s.density, find(material, "density"), "density");
    set_number(s.pump_delay, find(material, "pump_delay"), "pump_delay");
    set_number(s.speed, find(process, "speed"), "speed");
    // The prefix must be the one under which the captions of these items are translated;
    // bounds_mode further down uses another one.
    set_combo_caption(s.grouping, find(process, "grouping"), "choice_");
    set_combo_caption(s.group_order, find(process, "group_order"), "choice_");
    set_combo_caption(s.contour_order, find(process, "contour_order"), "choice_");
    set_combo_caption(s.seam, find(process, "seam"), "choice_");
    by_data(s.path_direction_mode, find(process, "path_direction_mode"));
    set_number(s.minimum_seam_spacing, find(process, "minimum_seam_spacing_mm"), "minimum_seam_spacing_mm");
    set_checked(s.drop_tiny, find(process, "drop_tiny_contours"));

    // Postprocessor.
    set_combo_caption(s.bounds_mode, find(postprocessor, "bounds_mode"), "bounds_");
    set_text_widget("commands", find(postprocessor, "commands"));
    set_text_widget("calibration", find(postprocessor, "calibration"));

    // Placement dock.
    set_number(p.placement_distance, find(placement, "distance"), "distance");
    by_data(p.placement_mode_combo, find(placement, "mode"));
    set_checked(p.placement_auto_rotate, find(placement, "auto_rotate"));
    set_number(p.copy_count, find(placement, "copy_count"), "copy_count");
    set_checked(p.uniform_scale, find(placement, "uniform_scale"));
    {
        // A missing key selects "by_layer" rather than keeping the mode of the project that was
        // open before.
        const Json* mode = find(placement, "print_sequence_mode");
        p.set_print_sequence_mode(mode ? qt_text::py_str(*mode) : QStringLiteral("by_layer"), false);
    }
    {
        // A missing or empty value is passed on as an empty list, so the setter is called in
        // either case.
        const Json* levels = find(placement, "island_sequence_levels");
        p.set_island_sequence_levels(levels && truthy(*levels) ? *levels : Json::array());
    }
    // A missing or empty order leaves the dock's order as it is. Otherwise the whole list is
    // converted to text before the dock gets it.
    if (const Json* order = find(placement, "print_order"); order && truthy(*order)) {
        if (!order->is_array())
            throw errors::TypeError(std::string("print_order must be a list, not '") + json_io::py_type_name(*order) + "'");
        QStringList paths;
        for (const Json& item : *order) paths << qt_text::py_str(item);
        p.set_print_order(paths);
    }
    {
        // A missing or empty value becomes an empty object, so the three lookups find nothing and
        // the boxes keep their state. Anything else that is not an object throws before the first
        // box is set.
        const Json* mirror = find(placement, "mirror_axes");
        const Json axes = mirror && truthy(*mirror) ? *mirror : Json::object();
        if (!axes.is_object())
            throw errors::TypeError(std::string("mirror_axes must be an object, not '") + json_io::py_type_name(axes) + "'");
        set_checked(p.mirror_x, find(axes, "x"));
        set_checked(p.mirror_y, find(axes, "y"));
        set_checked(p.mirror_z, find(axes, "z"));
    }

    // Language first: its handler rebuilds the theme captions the next step looks up.
    if (const Json* language = find(interface, "language"); language && language->is_string()) {
        // The entries are chosen by their fixed captions, each written in its own language, so
        // this works whichever language is active. Another code is ignored.
        const std::string& code = language->get_ref<const std::string&>();
        if (code == "ru") bar.language->setCurrentText(QStringLiteral("Русский"));
        else if (code == "en") bar.language->setCurrentText(QStringLiteral("English"));
    }
    // The caption is looked up in the language that is current after the step above. Only the two
    // known names are used as translation keys; another name leaves the theme alone.
    if (const Json* theme = find(interface, "theme"); theme && theme->is_string()) {
        const std::string& name = theme->get_ref<const std::string&>();
        if (name == "dark" || name == "light")
            bar.theme->setCurrentText(t(w.language(), from_std(name)));
    }
}

// ---- document and file ----

Json ProjectSerializer::collect_project_data(const std::optional<fs::path>& project_path, bool with_preview) {
    // A path given by the caller wins over that of the open project, so when saving under a new
    // name the file records are built against the new location. An empty path counts as not given.
    std::optional<fs::path> document_path = w.project().project_file_path();
    if (project_path && !project_path->empty()) document_path = project_path;

    Json files = Json::array();
    // Stays null when none of the listed files is the current drawing.
    Json active_index = nullptr;
    const QStringList listed = w.left.project_files ? w.left.project_files->files : QStringList();
    for (qsizetype position = 0; position < listed.size(); ++position) {
        const QString& path = listed[position];
        // The listed path links a file to its scene model. Without a viewport or a matching model
        // record stays null, and the file is still saved, with default placement.
        const std::string path_text = to_std(path);
        const scene::SceneModel* record = nullptr;
        if (w.central.viewport)
            for (const scene::SceneModelPtr& model : w.central.viewport->models)
                if (model && model->path == path_text) {
                    record = model.get();
                    break;
                }
        bool visible = true;
        // The row in the file list decides on visibility first, then the scene model. A file with
        // neither, or a model whose flag is unset, counts as visible.
        const auto row = w.left.project_files->row_widgets.constFind(path);
        if (row != w.left.project_files->row_widgets.cend()) visible = row->visible;
        else if (record) visible = record->visible.value_or(true);

        // The record describes the source file that the import controller gives for the listed
        // path, while the model lookup above and the active file check below use the listed path
        // itself.
        const QString source = w.import().source_of(path);
        const fs::path source_path(to_std(source));

        Json item = project_format::build_file_record(source_path, document_path);
        // The extension comes with its dot, which is cut off before lowering: ".STL" becomes
        // "stl". A file without an extension gets an empty format.
        std::string format = source_path.extension().string();
        if (!format.empty()) format.erase(0, 1);
        item["source_format"] = pynum::lower_ascii(format);
        item["visible"] = visible;
        // A default-built model supplies the values for a file that has no model, so each record
        // carries the same set of keys.
        const scene::SceneModel blank;
        const scene::SceneModel& m = record ? *record : blank;
        item["move_x"] = m.user_move_x;
        item["move_y"] = m.user_move_y;
        item["move_z"] = m.user_move_z;
        item["rotate_x"] = m.user_rotate_x_deg;
        item["rotate_y"] = m.user_rotate_y_deg;
        item["rotate_z"] = m.user_rotation_deg;
        item["scale"] = m.user_scale;
        item["scale_x"] = m.user_scale_x;
        item["scale_y"] = m.user_scale_y;
        item["scale_z"] = m.user_scale_z;
        item["mirror_x"] = m.mirror_x;
        item["mirror_y"] = m.mirror_y;
        item["mirror_z"] = m.mirror_z;
        files.push_back(std::move(item));
        // One record is added per listed path, so the position in the list is also the index in
        // files.
        if (w.import().current_dxf() && w.import().current_dxf()->string() == path_text)
            active_index = static_cast<std::int64_t>(position);
    }

    const QString preview = with_preview ? capture_workspace_preview() : QString();
    Json metadata = Json::object();
    // Local time to the second. It differs from save to save, which is one reason why
    // saved_state_text leaves the metadata out.
    metadata["saved_at"] = to_std(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
    if (!preview.isEmpty()) metadata["workspace_preview_png"] = to_std(preview);

    Json profiles = Json::object();
    // Without a profile bar or one of its combos the pointer is null, and combo_text then throws
    // and ends the collecting.
    for (const char* category : {"printer", "postprocessor", "nozzle", "material", "process"}) {
        const QComboBox* combo =
            w.toolbars.profile_bar ? w.toolbars.profile_bar->controls.value(QString::fromLatin1(category)) : nullptr;
        profiles[category] = to_std(combo_text(combo));
    }

    Json document = Json::object();
    document["format"] = project_format::PROJECT_FORMAT;
    document["format_version"] = project_format::PROJECT_FORMAT_VERSION;
    document["app"] = "Мурвейн";
    document["app_version"] = version::APP_VERSION;
    document["metadata"] = std::move(metadata);
    document["files"] = std::move(files);
    document["active_file_index"] = std::move(active_index);
    document["profiles"] = std::move(profiles);
    document["generated"] = Json::object();
    document["settings"] = collect_project_settings();
    return document;
}

// Text for comparing two states of a project. The time and the picture in the metadata can change
// with no edit by the user, so they are removed. The document is taken by value, and the caller's
// own copy keeps its metadata.
std::string ProjectSerializer::saved_state_text(Json document) {
    if (document.is_object()) document.erase("metadata");
    return json_io::dumps_line(document);
}

// Centres the preview window on the scaled picture. A picture 101 pixels wider than PREVIEW_WIDTH
// starts at x = 50, as the half is rounded down. One that is smaller gives a negative difference,
// which is raised to 0, and the size is then limited to the picture, so the rectangle never
// reaches outside it.
QRect ProjectSerializer::preview_crop(const QSize& scaled) {
    const int x = std::max(0, static_cast<int>(pynum::floor_div(scaled.width() - PREVIEW_WIDTH, 2)));
    const int y = std::max(0, static_cast<int>(pynum::floor_div(scaled.height() - PREVIEW_HEIGHT, 2)));
    return {x, y, std::min(PREVIEW_WIDTH, scaled.width()), std::min(PREVIEW_HEIGHT, scaled.height())};
}

// The frame is scaled until it covers the preview size in both directions, then the excess is cut
// off evenly, so the proportions hold and no empty bands appear. A null frame or a failed encoding
// gives an empty string, for which collect_project_data writes no picture.
QString ProjectSerializer::preview_png_base64(const QImage& frame) {
    if (frame.isNull()) return {};
    const QImage scaled =
        frame.scaled(PREVIEW_WIDTH, PREVIEW_HEIGHT, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QImage cut = scaled.copy(preview_crop(scaled.size()));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) return {};
    if (!cut.save(&buffer, "PNG")) return {};
    return QString::fromLatin1(bytes.toBase64());
}

QString ProjectSerializer::capture_workspace_preview() {
    // The picture is a courtesy for the start page: no failure of it may stop a save.
    try {
        if (!w.central.viewport) return {};
        QImage frame = w.central.viewport->grabFramebuffer();
        // Second attempt through the general widget grab when the framebuffer yields no image. If
        // this is null too, preview_png_base64 returns an empty string.
        if (frame.isNull()) frame = w.central.viewport->grab().toImage();
        return preview_png_base64(frame);
    } catch (...) {
        return {};
    }
}

// The document is collected and turned into text first, then written beside the target and moved
// into place; only after that is the project marked as saved. A std::exception on the way is
// reported and gives false: quiet sends it to the log, otherwise an error window is shown.
bool ProjectSerializer::write_project_to(const fs::path& target, bool quiet) {
    try {
        // A bare file name has an empty parent path, for which there is no folder to create.
        if (!target.parent_path().empty()) fs::create_directories(target.parent_path());
        // Validation comes before any file is touched.
        const Json document = collect_project_data(target);
        const std::string text = project_format::dump_project_document(document);

        // The suffix is appended to the full name, so "a.json" is written as "a.json.tmp" in the
        // same folder. Being in the same folder lets the rename replace the target in one step,
        // which it cannot do across file systems.
        fs::path temporary = target;
        temporary += ".tmp";
        {
            // Binary mode writes the text byte for byte, and trunc drops what an earlier attempt
            // may have left. The enclosing block closes the stream before the rename.
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            if (!out) errors::raise_os_error(errno, temporary.string());
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            // Pushes the buffered text out, so that a full disk, for example, shows up in the
            // check below and not after the old project has been replaced.
            out.flush();
            // A stream can fail without setting errno; EIO then stands in so that the error still
            // has a code.
            if (!out) errors::raise_os_error(errno ? errno : EIO, temporary.string());
        }
        // One move over the target; a reader sees the old project or the new one.
        if (std::rename(temporary.c_str(), target.c_str()) != 0) errors::raise_os_error(errno, target.string());

        // Comes after the rename, so a failed write leaves the project's saved state unchanged.
        // The text stored is that of the document just written, not a fresh reading of the window.
        w.project().mark_saved(target, saved_state_text(document));
        const QString message = t(w.language(), QStringLiteral("project_saved")) + QStringLiteral(": ") +
                                from_std(target.string());
        w.statusBar()->showMessage(message);
        w.report().log_message(message);
        add_recent_project(from_std(target.string()));
        // Done last, when the project is already in place under its own name.
        clear_recovery_snapshot();
        return true;
    } catch (const std::exception& exc) {
        const QString text = from_std(error_text(exc));
        if (quiet) w.report().log_message(QStringLiteral("Autosave failed: ") + text);
        else w.show_error(t(w.language(), QStringLiteral("save_project")), text);
        return false;
    }
}

// The path is brought to its normal form first, so different spellings of it do not become
// separate entries. Removing it before adding it at the front moves a known project up instead of
// listing it twice, and entries beyond RECENT_LIMIT fall off the end.
void ProjectSerializer::add_recent_project(const QString& path) {
    const QString text = ui::path_text::normal_form(path);
    QStringList recent = w.project().recent_projects();
    recent.removeAll(text);
    recent.prepend(text);
    w.project().set_recent_projects(recent.mid(0, RECENT_LIMIT));
    if (ui::ProjectWorkspaceWidget* page = w.central.project_workspace) {
        // The start page keeps a list of its own. It gets the new path too, and its resulting list
        // is then stored back, so the controller and the page hold the same paths.
        page->add_recent(text);
        w.project().set_recent_projects(page->paths());
    }
    // Runs only when both the command bar and the new-project action exist.
    if (w.toolbars.command_bar && w.menu.action_new_project) w.bind_command_bar();
}

void ProjectSerializer::clear_recovery_snapshot() {
    // A saved project makes the timed snapshot stale.
    w.recovery().clear_recovery_snapshot();
}

}  // namespace murvane::main
