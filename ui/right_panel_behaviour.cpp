// The placement dock's model tools and sections: the transform tool state machine with its option
// panels and form, the model-type rules, the mesh diagnosis, the arrangement status and the section
// visibility. The print sequence and island levels live in right_panel_sequence.cpp, the G-code
// player in right_panel_gcode.cpp, the printer panel in right_panel_printer.cpp.
#include <QButtonGroup>
#include <QFileInfo>
#include <QFormLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

#include "core/format_import.h"
#include "gui_base/i18n.h"
#include "gui_base/qt_text.h"
#include "ui/right_panel.h"

namespace murvane::ui {

using i18n::t;

namespace {

// Cuts after whichever separator comes last, so mixed paths work: in "C:\parts/a.stl" the
// backslash is at 2 and the slash at 8, and mid(9) gives "a.stl". With neither separator both
// searches return -1 and the path comes back whole; a path that ends in a separator gives an empty
// name.
QString file_name_of(const QString& path) {
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return cut < 0 ? path : path.mid(cut + 1);
}

// A label may sit inside a container named helpLabelContainer. The container is then switched
// instead of the label, because hiding the label alone would leave the rest of the container
// standing in the form row. The match is by object name, so renaming the container breaks it
// without a compile error.
void set_row_visible(QLabel* label, bool visible) {
    QWidget* parent = label->parentWidget();
    if (parent && parent->objectName() == QStringLiteral("helpLabelContainer")) parent->setVisible(visible);
    else label->setVisible(visible);
}

}  // namespace

// ---- transform tools and panels ----

QString PlacementDock::model_group_title() const {
    // The title follows _active_transform_tool alone. "select" and any name not listed here get
    // the general title, and an open copy, mirror or arrange panel is not considered, so callers
    // that have one open must set the title themselves.
    if (_active_transform_tool == QStringLiteral("move")) return t(lang, QStringLiteral("transform_move_title"));
    if (_active_transform_tool == QStringLiteral("rotate")) return t(lang, QStringLiteral("transform_rotate_title"));
    if (_active_transform_tool == QStringLiteral("scale")) return t(lang, QStringLiteral("transform_scale_title"));
    return t(lang, QStringLiteral("model_work"));
}

namespace {
// An exclusive button group refuses to uncheck its checked button, so exclusivity is lifted for
// the loop and restored afterwards. Without that the last used tool would stay pressed.
void uncheck_tools(PlacementDock& dock) {
    dock.tool_group->setExclusive(false);
    for (QPushButton* button : {dock.move_tool_button, dock.rotate_tool_button, dock.scale_tool_button})
        button->setChecked(false);
    dock.tool_group->setExclusive(true);
}
}  // namespace

// Losing the selection also drops the active tool and closes its rows. Gaining one only enables
// the buttons and changes the hint text; the active tool and the hint's visibility stay as they
// were.
void PlacementDock::set_model_selected(bool selected) {
    // Kept because retranslate has to choose between the same two hint texts later.
    _model_selected = selected;
    tool_host->setEnabled(selected);
    for (QPushButton* button :
         {move_tool_button, rotate_tool_button, scale_tool_button, copy_button, mirror_button, arrange_button})
        button->setEnabled(selected);
    face_to_bed_button->setEnabled(selected);
    if (!selected) {
        // set_transform_tool does not touch the move, rotate and scale buttons, so they are
        // released separately here.
        uncheck_tools(*this);
        set_transform_tool(QStringLiteral("select"));
        tool_hint->setText(t(lang, QStringLiteral("tool_hint_no_model")));
    } else {
        tool_hint->setText(t(lang, QStringLiteral("tool_hint_select")));
    }
}

// Switches the dock to one tool by deriving the visibility of every dependent widget from the
// name, whatever was shown before. An empty name means "select". An unknown name is stored as
// given, but shows no rows and leaves the hint visible, just as "select" does.
void PlacementDock::set_transform_tool(const QString& tool_in) {
    const QString tool = tool_in.isEmpty() ? QStringLiteral("select") : tool_in;
    _active_transform_tool = tool;
    // The copy, mirror and arrange panels share the space with the transform rows, so any tool
    // change closes them and releases their buttons. _show_extra_tool depends on this and opens
    // its own panel only afterwards.
    for (QFrame* panel : {copy_options, mirror_options, arrange_options}) panel->hide();
    for (QPushButton* button : {copy_button, mirror_button, arrange_button}) button->setChecked(false);
    QStringList rows;
    if (tool == QStringLiteral("move")) rows = {"move_x", "move_y", "move_z"};
    else if (tool == QStringLiteral("rotate")) rows = {"rotate_x", "rotate_y", "rotate_z"};
    else if (tool == QStringLiteral("scale"))
        rows = {"scale_x", "scale_y", "scale_z", "size_x", "size_y", "size_z", "uniform_scale"};
    // The fields sit in the field column of the same form rows.
    const std::pair<const char*, QWidget*> fields[] = {
        {"move_x", move_x},   {"move_y", move_y},     {"move_z", move_z},   {"rotate_x", rotate_x},
        {"rotate_y", rotate_y}, {"rotate_z", rotate_z}, {"scale_x", scale_x}, {"scale_y", scale_y},
        {"scale_z", scale_z}, {"size_x", size_x},     {"size_y", size_y},   {"size_z", size_z},
        {"uniform_scale", uniform_scale}};
    // Each row is set on every pass, shown or hidden, so nothing is left over from the previous
    // tool. Going from "move" to "scale" hides the three move fields and shows seven others. A key
    // without a label still has its field switched.
    for (const auto& [key, field] : fields) {
        const QString name = QLatin1String(key);
        const bool visible = rows.contains(name);
        if (QLabel* label = labels.value(name)) set_row_visible(label, visible);
        field->setVisible(visible);
    }
    const bool transform = tool == QStringLiteral("move") || tool == QStringLiteral("rotate") ||
                           tool == QStringLiteral("scale");
    tool_hint->setVisible(!transform);
    center_button->setVisible(tool == QStringLiteral("move"));
    reset_transform_button->setVisible(transform);
    reset_camera_button->setVisible(transform);
    note->setVisible(transform);
    face_to_bed_button->setVisible(tool == QStringLiteral("rotate"));
    // Must come after _active_transform_tool is assigned, since model_group_title reads that
    // member.
    model_group->setTitle(model_group_title());
}

// Works as a toggle: asking for a closed panel opens it and closes the other two, asking for the
// open one closes it. With mirror open, "copy" replaces mirror by copy; a second "copy" leaves all
// three closed with the hint and the general title back. An unknown name returns before anything
// changes.
void PlacementDock::_show_extra_tool(const QString& name) {
    const std::tuple<const char*, QFrame*, QPushButton*, const char*> tools[] = {
        {"copy", copy_options, copy_button, "copy_model"},
        {"mirror", mirror_options, mirror_button, "mirror_model"},
        {"arrange", arrange_options, arrange_button, "auto_place"}};
    const auto named = std::find_if(std::begin(tools), std::end(tools),
                                    [&name](const auto& entry) { return name == QLatin1String(std::get<0>(entry)); });
    if (named == std::end(tools)) return;
    // Read before set_transform_tool, which hides all three panels and would make this always
    // false. isHidden looks at the panel's own flag, so an open panel still counts as open while
    // the dock around it is not on screen.
    const bool was_showing = !std::get<1>(*named)->isHidden();
    set_transform_tool(QStringLiteral("select"));
    uncheck_tools(*this);
    QString title = t(lang, QStringLiteral("model_work"));
    for (const auto& [tool, panel, button, title_key] : tools) {
        // Comparing the char pointers is enough here because named points into this same array, so
        // only its own entry can match.
        const bool show = tool == std::get<0>(*named) && !was_showing;
        panel->setVisible(show);
        button->setChecked(show);
        if (show) title = t(lang, QString::fromLatin1(title_key));
    }
    // set_transform_tool has just shown the hint; it stays only when the call closed a panel, and
    // makes room when one opened.
    tool_hint->setVisible(was_showing);
    model_group->setTitle(title);
}

// Rotation about X and Y and mirroring in Z are offered only when model_kind reports "3d". An
// empty path or a file with no recognised kind counts as not 3D, and the disabled fields then
// explain themselves in a tooltip.
void PlacementDock::set_model_type(const QString& path) {
    bool is_3d = false;
    if (!path.isEmpty()) {
        const auto kind = murvane::format_import::model_kind(qt_text::to_std(path));
        is_3d = kind && *kind == "3d";
    }
    for (QWidget* field : {static_cast<QWidget*>(rotate_x), static_cast<QWidget*>(rotate_y),
                           static_cast<QWidget*>(mirror_z)}) {
        field->setEnabled(is_3d);
        field->setToolTip(is_3d ? QString() : t(lang, QStringLiteral("available_for_3d")));
    }
    // _emit_mirror_request looks at the check state and not at whether the box is enabled, so a
    // tick left from a 3D model would still send "z".
    if (!is_3d) mirror_z->setChecked(false);
}

// The order is move, rotate, scale, each as X, Y, Z, the same as the parameters of
// set_transform_values. The sizes are not part of it.
std::vector<double> PlacementDock::transform_values() const {
    return {move_x->value(),   move_y->value(),  move_z->value(),  rotate_x->value(), rotate_y->value(),
            rotate_z->value(), scale_x->value(), scale_y->value(), scale_z->value()};
}

// Fills the form without emitting any change signal, so the caller has to apply the values itself.
// A missing Y or Z scale takes the X scale: sx 1.5 alone gives 1.5 on all three axes. Each box
// still limits and rounds what it receives.
void PlacementDock::set_transform_values(double mx, double my, double mz, double rx, double ry, double rz, double sx,
                                         std::optional<double> sy, std::optional<double> sz) {
    const std::pair<QDoubleSpinBox*, double> values[] = {
        {move_x, mx},   {move_y, my},   {move_z, mz},  {rotate_x, rx},          {rotate_y, ry},
        {rotate_z, rz}, {scale_x, sx},  {scale_y, sy.value_or(sx)}, {scale_z, sz.value_or(sx)}};
    // Unblocked afterwards whatever the box's state before: the operator's edits must reach the form.
    for (const auto& [field, value] : values) {
        field->blockSignals(true);
        field->setValue(value);
        field->blockSignals(false);
    }
}

// The neutral scale is 1.0, not 0. This is as silent as set_transform_values, and the size boxes
// keep their old numbers until show_sizes is called.
void PlacementDock::reset_transform_values() { set_transform_values(0, 0, 0, 0, 0, 0, 1.0, 1.0, 1.0); }

// A snapshot of the whole form by axis, 0 to 2 for X to Z. The enabled flags of the sizes are
// included because show_sizes switches the Z size off when it reads zero.
PlacementDock::TransformForm PlacementDock::transform_record() const {
    TransformForm form;
    const QDoubleSpinBox* const moves[] = {move_x, move_y, move_z};
    const QDoubleSpinBox* const rotates[] = {rotate_x, rotate_y, rotate_z};
    const QDoubleSpinBox* const scales[] = {scale_x, scale_y, scale_z};
    const QDoubleSpinBox* const sizes[] = {size_x, size_y, size_z};
    for (std::size_t axis = 0; axis < 3; ++axis) {
        form.move[axis] = moves[axis]->value();
        form.rotate[axis] = rotates[axis]->value();
        form.scale[axis] = scales[axis]->value();
        form.size[axis] = sizes[axis]->value();
        form.size_enabled[axis] = sizes[axis]->isEnabled();
    }
    form.uniform = uniform_scale->isChecked();
    return form;
}

// Shows sizes without reporting them as edits.
void PlacementDock::show_sizes(const std::array<SizeField, 3>& sizes) {
    QDoubleSpinBox* const fields[] = {size_x, size_y, size_z};
    for (std::size_t axis = 0; axis < 3; ++axis) {
        QDoubleSpinBox* field = fields[axis];
        const SizeField& size = sizes[axis];
        const QSignalBlocker block(field);
        // The range goes first because setValue limits to the range in force: under an old maximum
        // of 10, a size of 25 would be shown as 10. Changing the range can itself alter the value,
        // so the blocker is already active.
        field->setRange(size.minimum, size.maximum);
        // The range's minimum as the field rounds it.
        field->setValue(size.value > 0 ? std::max(field->minimum(), size.value) : 0.0);
    }
    // Decided by what the box holds after limiting and rounding, not by the size passed in. A flat
    // model with a minimum of 0 reads 0 here and its height cannot be edited.
    size_z->setEnabled(size_z->value() > 0);
    size_x->setEnabled(true);
    size_y->setEnabled(true);
}

namespace {
// Any axis other than 0 or 1 gives the Z box, so callers must keep to 0, 1 and 2.
QDoubleSpinBox* scale_box(QDoubleSpinBox* x, QDoubleSpinBox* y, QDoubleSpinBox* z, int axis) {
    return axis == 0 ? x : axis == 1 ? y : z;
}
}  // namespace

// The silent counterpart of edit_scale: updating a box in answer to scale_changed through here
// does not emit scale_changed again.
void PlacementDock::show_scale(int axis, double value) {
    QDoubleSpinBox* field = scale_box(scale_x, scale_y, scale_z, axis);
    const QSignalBlocker block(field);
    field->setValue(value);
}

// Not blocked on purpose of its effect: a changed value runs through the connections as if typed,
// first transform_field_changed, then scale_changed. An equal value emits nothing.
void PlacementDock::edit_scale(int axis, double value) { scale_box(scale_x, scale_y, scale_z, axis)->setValue(value); }

// Releases the buttons only; the active tool and its visible rows stay. Unlike uncheck_tools it
// tolerates a missing group or button.
void PlacementDock::clear_transform_tool_buttons() {
    if (!tool_group) return;
    tool_group->setExclusive(false);
    for (QPushButton* button : {move_tool_button, rotate_tool_button, scale_tool_button})
        if (button) button->setChecked(false);
    tool_group->setExclusive(true);
}

// Call it once, after the widgets exist. Every call adds fresh connections, so a second one would
// report each edit twice.
void PlacementDock::connect_transform_form() {
    QDoubleSpinBox* const fields[] = {move_x, move_y, move_z, rotate_x, rotate_y, rotate_z, scale_x, scale_y, scale_z};
    // In this order: every change first, then the scale fields' own signal, as the form's users rely on.
    for (QDoubleSpinBox* field : fields)
        connect(field, &QDoubleSpinBox::valueChanged, this, [this] { emit transform_field_changed(); });
    for (QDoubleSpinBox* field : fields)
        connect(field, &QDoubleSpinBox::editingFinished, this, [this] { emit transform_edit_finished(); });
    connect(uniform_scale, &QCheckBox::toggled, this, [this](bool checked) { emit uniform_scale_toggled(checked); });
    QDoubleSpinBox* const scales[] = {scale_x, scale_y, scale_z};
    QDoubleSpinBox* const sizes[] = {size_x, size_y, size_z};
    for (int axis = 0; axis < 3; ++axis) {
        connect(scales[axis], &QDoubleSpinBox::valueChanged, this,
                [this, axis](double value) { emit scale_changed(axis, value); });
        // Sizes are reported when editing ends, not at every keystroke. editingFinished also fires
        // when the focus leaves an untouched box, so a receiver can get a size that has not
        // changed.
        connect(sizes[axis], &QDoubleSpinBox::editingFinished, this, [this, axis] { emit size_edit_finished(axis); });
    }
    connect(center_button, &QPushButton::clicked, this, [this] { emit center_requested(); });
    connect(reset_transform_button, &QPushButton::clicked, this, [this] { emit reset_transform_requested(); });
    connect(reset_camera_button, &QPushButton::clicked, this, [this] { emit reset_camera_requested(); });
}

// The axes always come in the order x, y, z; ticking X and Z gives "x", "z". With nothing ticked
// no request is sent.
void PlacementDock::_emit_mirror_request() {
    QStringList axes;
    if (mirror_x->isChecked()) axes << QStringLiteral("x");
    if (mirror_y->isChecked()) axes << QStringLiteral("y");
    if (mirror_z->isChecked()) axes << QStringLiteral("z");
    if (!axes.isEmpty()) emit mirror_requested(axes);
}

// A combo box without a current item yields an empty string, which is read as "center".
// retranslate also relies on this when it rebuilds the list.
QString PlacementDock::placement_mode() const {
    const QString mode = placement_mode_combo->currentData().toString();
    return mode.isEmpty() ? QStringLiteral("center") : mode;
}

void PlacementDock::set_placement_summary(const QString& text) {
    placement_summary->setText(text.isEmpty() ? t(lang, QStringLiteral("placement_summary_empty")) : text);
}

// ---- mesh diagnosis ----

void PlacementDock::set_mesh_diagnostic(const std::optional<QString>& path, const QString& html, bool needs_repair) {
    if (path && !path->isEmpty()) {
        _mesh_diagnostic_path = *path;
        mesh_diagnostic_title->setText(QStringLiteral("<b>") + t(lang, QStringLiteral("model_label")) +
                                       QStringLiteral(":</b> ") + file_name_of(*path));
        mesh_diagnostic_text->setText(html.isEmpty() ? t(lang, QStringLiteral("diagnostic_not_done")) : html);
        mesh_repair_button->setVisible(needs_repair);
    } else {
        // Without a stored path retranslate knows that the placeholders are showing and may
        // rewrite them.
        _mesh_diagnostic_path.reset();
        mesh_diagnostic_title->setText(t(lang, QStringLiteral("diagnostic_select_model")));
        mesh_diagnostic_text->setText(t(lang, QStringLiteral("diagnostic_model_hint")));
        mesh_repair_button->hide();
    }
}

// ---- sections ----

void PlacementDock::set_mesh_diagnostic_visible(bool visible) { mesh_diagnostic_group->setVisible(visible); }

void PlacementDock::set_placement_controls_visible(bool visible) { model_group->setVisible(visible); }

void PlacementDock::set_gcode_controls_visible(bool visible) { gcode_group->setVisible(visible); }

}  // namespace murvane::ui
