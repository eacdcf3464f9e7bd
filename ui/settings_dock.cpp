/*
 * Builds the slicing settings form and translates between its fields and one plain settings
 * record. The constructor creates the pages, connects the fields, fills in the captions and takes
 * the first record as the baseline, in that order; from then on an edit leads to a fresh record,
 * which is sent out only if it differs from the last one reported. Writing a record raises a
 * counter that holds those reports back until the fields are filled. Rows are found again by key
 * through shared maps, which the language change and the row filter rely on. The kind of the
 * loaded model decides which page is shown and which of the two vase mode boxes counts.
 */
#include "ui/settings_dock.h"

#include <QFontMetrics>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QSet>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <initializer_list>
#include <optional>

#include "core/format_import.h"
#include "gui_base/i18n.h"
#include "gui_base/qt_support.h"
#include "gui_base/qt_text.h"
#include "ui/help_widgets.h"
#include "ui/checked_spin_box.h"

namespace murvane::ui {

using i18n::help_text;
using i18n::t;

namespace {

// The caption width the row height is computed for, whatever the label's real width.
constexpr int CAPTION_WRAP_WIDTH = 220;
// A lower bound: a field whose own size hint is taller keeps that height.
constexpr int FIELD_MIN_HEIGHT = 38;
// Used both as the gap in the row's layout and in the sum of its minimum height, so the two agree.
constexpr int ROW_SPACING = 7;

using project_settings::Choice;
// References to the shared tables, which keep their array type, so the templates below can deduce
// the number of entries.
constexpr auto& kGrouping = project_settings::GROUPING_CHOICES;
constexpr auto& kGroupOrder = project_settings::GROUP_ORDER_CHOICES;
constexpr auto& kContourOrder = project_settings::CONTOUR_ORDER_CHOICES;
constexpr auto& kSeam = project_settings::SEAM_CHOICES;
constexpr auto& kPathDirection = project_settings::PATH_DIRECTION_CHOICES;
constexpr auto& kBounds = project_settings::BOUNDS_CHOICES;
constexpr auto& kNozzlePath = project_settings::NOZZLE_PATH_CHOICES;
constexpr auto& kWallDirection = project_settings::WALL_DIRECTION_CHOICES;
constexpr auto& kSurface = project_settings::SURFACE_CHOICES;

// Captions by position: entry i names entry i of zero_origin_modes, because the combo stores no
// data and its index is the value. The same holds for the rotation and shape captions with their
// own mode lists.
constexpr const char* kOriginCaptions[] = {"origin_front_left", "origin_front_right", "origin_back_left",
                                           "origin_back_right", "origin_center"};
constexpr const char* kRotationCaptions[] = {"rotation_one_direction", "rotation_alternating"};
constexpr const char* kShapeCaptions[] = {"shape_none", "shape_cone", "shape_barrel", "shape_hourglass",
                                          "shape_wave"};

// The sixteen rows of the mesh page and the six of them that belong to the analysis workspace.
constexpr const char* kMeshRowKeys[] = {"layer_height",
                                        "first_layer_height",
                                        "vase_mode",
                                        "adaptive_layer_enabled",
                                        "adaptive_min_layer_height",
                                        "adaptive_min_overlap",
                                        "adaptive_height_step",
                                        "minimum_support_ratio",
                                        "maximum_overhang_angle_deg",
                                        "nozzle_path_mode",
                                        "thin_internal_fill",
                                        "wall_count",
                                        "wall_direction",
                                        "wall_overlap",
                                        "mesh_repair",
                                        "surface_mode"};
// A key listed here must also stand in kMeshRowKeys, which is the list the row filter walks.
constexpr const char* kAnalysisRowKeys[] = {"adaptive_layer_enabled",    "adaptive_min_layer_height",
                                            "adaptive_min_overlap",      "adaptive_height_step",
                                            "minimum_support_ratio",     "maximum_overhang_angle_deg"};

// Keys are plain ASCII words, so Latin-1 decoding is enough; translated texts and suffixes are
// UTF-8.
QString key_of(const char* key) { return QString::fromLatin1(key); }

QString caption(const QString& lang, const char* key) { return t(lang, key_of(key)); }

// Range first, then the value, then the suffix: the order the form relies on.
QSpinBox* int_field(QWidget* parent, int low, int high, int value, const char* suffix = nullptr) {
    // The parent owns the box. The range has to come first because a spin box starts with 0 to 99
    // and clamps what it is given: 2048 set too early would be stored as 99.
    auto* box = new SpinBox(parent);
    box->setRange(low, high);
    box->setValue(value);
    // Decoded as UTF-8 because suffixes such as the degree sign lie outside ASCII.
    if (suffix) box->setSuffix(QString::fromUtf8(suffix));
    return box;
}

// Range before decimals: setting the decimals rounds an already set range.
QDoubleSpinBox* real_field(QWidget* parent, double low, double high, double value, const char* suffix = nullptr,
                           int decimals = 2, double step = 1.0) {
    auto* box = new DoubleSpinBox(parent);
    box->setRange(low, high);
    box->setDecimals(decimals);
    box->setSingleStep(step);
    // Set after the range and the decimals, so the value is neither clamped to the default range
    // nor rounded to the wrong number of places.
    box->setValue(value);
    if (suffix) box->setSuffix(QString::fromUtf8(suffix));
    return box;
}

// Shows the translated caption and stores the table's own word as item data, so records do not
// depend on the language.
template <std::size_t N>
void fill_choices(QComboBox* combo, const QString& lang, const Choice (&items)[N]) {
    for (const Choice& item : items) combo->addItem(caption(lang, item.caption_key), key_of(item.data));
}

// The first item becomes current as soon as the combo is filled; a field with another default
// calls select_data afterwards.
template <std::size_t N>
FullClickComboBox* choice_field(QWidget* parent, const QString& lang, const Choice (&items)[N]) {
    auto* combo = new FullClickComboBox(parent);
    fill_choices(combo, lang, items);
    return combo;
}

// findData gives -1 for an unknown word, which falls back to the first item instead of leaving the
// combo empty.
void select_data(QComboBox* combo, const char* data) {
    combo->setCurrentIndex(std::max(0, combo->findData(key_of(data))));
}

// The item whose data equals the noted data, else the first item.
void reselect(QComboBox* combo, const QVariant& noted) {
    // An invalid value means nothing was selected, so no search is made and the first item is
    // chosen.
    const int found = noted.isValid() ? combo->findData(noted) : -1;
    combo->setCurrentIndex(std::max(0, found));
}

// Item texts rewritten in place at the positions that exist; the selection stays by position.
template <std::size_t N>
void retitle_by_position(QComboBox* combo, const QString& lang, const char* const (&keys)[N]) {
    // Suits combos without item data, whose position is their value. Rewriting the texts does not
    // move the items, and a combo without a selection (-1) ends on its first item.
    const int noted = combo->currentIndex();
    const QSignalBlocker block(combo);
    for (int i = 0; i < static_cast<int>(N) && i < combo->count(); ++i) combo->setItemText(i, caption(lang, keys[i]));
    combo->setCurrentIndex(std::max(0, noted));
}

// Item texts rewritten in place at the positions that exist; the selection stays by data.
template <std::size_t N>
void retitle_by_data(QComboBox* combo, const QString& lang, const Choice (&items)[N]) {
    // Bounded by both the table and the combo, so a combo holding fewer items, such as the DXF
    // wall direction with its single one, gets just the captions it has room for.
    const QVariant noted = combo->currentData();
    const QSignalBlocker block(combo);
    for (int i = 0; i < static_cast<int>(N) && i < combo->count(); ++i)
        combo->setItemText(i, caption(lang, items[i].caption_key));
    reselect(combo, noted);
}

// Items rebuilt from the table; the selection stays by data.
template <std::size_t N>
void rebuild_by_data(QComboBox* combo, const QString& lang, const Choice (&items)[N]) {
    // Noted before clearing, as the data goes with the items. With the signals blocked, neither
    // the clearing nor the refilling counts as an edit.
    const QVariant noted = combo->currentData();
    const QSignalBlocker block(combo);
    combo->clear();
    fill_choices(combo, lang, items);
    reselect(combo, noted);
}

}  // namespace

SettingsDock::SettingsDock(const QString& lang_) : QDockWidget(), lang(lang_) {
    // A hidden parent for fields that have a value but no row in the form. Being a child of the
    // dock, it is also what connect_fields finds them through.
    unlisted_fields_ = new QWidget(this);
    unlisted_fields_->hide();

    // Has no parent until setWidget below; connect_fields runs before that and so has to search it
    // separately.
    content = new QWidget;
    auto* root_layout = new QVBoxLayout(content);
    root_layout->setContentsMargins(8, 8, 8, 8);
    root_layout->setSpacing(10);

    type_container = new QWidget(content);
    auto* type_layout = new QHBoxLayout(type_container);
    type_layout->setContentsMargins(0, 0, 0, 0);
    auto* type_caption = new QLabel;
    // Registered without text. retranslate fills it, as it does the row captions.
    labels[QStringLiteral("model_type")] = {type_caption};
    model_type_value = new QLabel(QStringLiteral("—"), type_container);
    model_type_value->setObjectName(QStringLiteral("modelTypeBadge"));
    type_layout->addWidget(make_help_label(type_caption, help_text(lang, QStringLiteral("model_type")),
                                           QStringLiteral("model_type")));
    type_layout->addStretch(1);
    type_layout->addWidget(model_type_value);
    root_layout->addWidget(type_container);

    empty_settings_label = new QLabel(content);
    empty_settings_label->setObjectName(QStringLiteral("emptySettingsLabel"));
    empty_settings_label->setAlignment(Qt::AlignCenter);
    empty_settings_label->setWordWrap(true);
    empty_settings_label->setMinimumHeight(150);
    root_layout->addWidget(empty_settings_label, 1);

    tabs = new QTabWidget(content);
    tabs->setObjectName(QStringLiteral("settingsTabs"));
    // The pages are switched by the program, so the bar is hidden as well as set to hide itself
    // when there is one tab.
    tabs->setTabBarAutoHide(true);
    tabs->tabBar()->hide();
    root_layout->addWidget(tabs, 1);

    // The pages come before any connection, because connect_fields searches for fields that
    // already exist. The mesh page must also follow the project page, as both register rows under
    // some of the same keys.
    build_project_tab();
    build_printer_tab();
    build_nozzle_tab();
    build_material_tab();
    build_process_tab();
    build_mesh_tab();
    build_post_tab();
    // First: the record is reported before any other handler of a field runs.
    connect_fields();
    // Forwarded apart from the record, which does not contain the recovery interval.
    connect(recovery_interval, &QSpinBox::valueChanged, this, &SettingsDock::recovery_interval_changed);
    for (QDoubleSpinBox* box : {workspace_x, workspace_y, workspace_z})
        connect(box, &QDoubleSpinBox::valueChanged, this, &SettingsDock::work_area_edited);
    connect(zero_origin, &QComboBox::currentIndexChanged, this, &SettingsDock::work_area_edited);

    // Both boxes lead to the same handler, which reads the box that belongs to the loaded model;
    // toggling the other one just repeats the present value.
    for (QCheckBox* box : {dxf_vase_mode, mesh_vase_mode})
        connect(box, &QCheckBox::toggled, this, qt_support::guarded("vase_mode_toggled", [this] {
                    emit_active_vase_mode();
                }));

    setWidget(content);
    // Gives the pages and combos their captions, which until now show raw keys and mode words.
    retranslate(lang);
    // Starts without a model: the placeholder is visible, and the type line and the pages are
    // hidden.
    set_model_type(QString());
    // Taken last, after the defaults and texts are in place, so building the form is not reported
    // as an edit.
    reported_ = record();
}

// Connects the fields by widget type instead of by name, so a field added to a page is watched
// without further work here. It must run after the pages are built.
void SettingsDock::connect_fields() {
    const auto changed = qt_support::guarded("settings_form_edited", [this] {
        if (writing_ == 0) report_changes();
    });
    // The dock and the content widget are searched in turn; the set keeps a field reachable from
    // both from being connected twice.
    QSet<QObject*> seen;
    for (QWidget* form : {static_cast<QWidget*>(this), content}) {
        for (QWidget* field : form->findChildren<QWidget*>()) {
            if (seen.contains(field)) continue;
            seen.insert(field);
            // The kinds are tested one after another and the first match gets the signal that
            // carries its value. Labels, containers and other widgets match none and stay
            // unconnected.
            if (auto* whole = qobject_cast<QSpinBox*>(field)) connect(whole, &QSpinBox::valueChanged, this, changed);
            else if (auto* real = qobject_cast<QDoubleSpinBox*>(field))
                connect(real, &QDoubleSpinBox::valueChanged, this, changed);
            else if (auto* combo = qobject_cast<QComboBox*>(field))
                connect(combo, &QComboBox::currentIndexChanged, this, changed);
            else if (auto* box = qobject_cast<QCheckBox*>(field)) connect(box, &QCheckBox::toggled, this, changed);
            else if (auto* edit = qobject_cast<QLineEdit*>(field)) connect(edit, &QLineEdit::textChanged, this, changed);
        }
    }
}

// Sends the record out if it differs from the last one sent. Handlers may call it freely: an edit
// that leaves the record the same, such as one of the separate limits, ends here.
void SettingsDock::report_changes() {
    if (!reported_) return;  // still being built
    project_settings::ProjectSettings now = record();
    if (*reported_ == now) return;
    // Stored before the signal, so a receiver that writes the same values back does not start
    // another round.
    reported_ = now;
    emit edited(now);
}

// The four limits sit in hidden fields and are not part of record(), hence this separate pair of
// methods. The values are listed in the order of the struct's members.
SettingsDock::Limits SettingsDock::limits() const {
    return {recovery_interval->value(), mesh_memory_limit_mb->value(), postprocessor_timeout_seconds->value(),
            postprocessor_output_limit_kb->value()};
}

// The signals stay open, so a new interval reaches the listeners of recovery_interval_changed. The
// fields clamp what they get: an interval of 90 minutes becomes 60.
void SettingsDock::set_limits(const Limits& l) {
    recovery_interval->setValue(l.recovery_interval_min);
    mesh_memory_limit_mb->setValue(l.mesh_memory_limit_mb);
    postprocessor_timeout_seconds->setValue(l.postprocessor_timeout_seconds);
    postprocessor_output_limit_kb->setValue(l.postprocessor_output_limit_kb);
}

void SettingsDock::clear_file_name() { file_label->setText(QStringLiteral("—")); }

// The index counts the pages now in the tab widget, and set_model_type puts just one there.
void SettingsDock::show_page(int index) { tabs->setCurrentIndex(index); }

// Compares the displayed text with the caption in the current language, so the type text must be
// rewritten whenever the language changes, and the captions for 2D and 3D must differ. With no
// model the dash matches neither.
bool SettingsDock::shows_mesh() const { return model_type_value->text() == t(lang, QStringLiteral("model_type_3d")); }

// Creates an empty page with its form and files it under its key. The key is also the first tab
// title, until set_model_type or retranslate puts in the translation.
std::pair<QWidget*, QFormLayout*> SettingsDock::tab(const QString& group_key) {
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    form->setContentsMargins(8, 8, 8, 8);
    form->setHorizontalSpacing(0);
    form->setVerticalSpacing(12);
    // Captions stand above their fields; add_row builds on this by adding a row as one widget that
    // spans the form.
    form->setRowWrapPolicy(QFormLayout::WrapAllRows);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignTop);
    form->setFormAlignment(Qt::AlignTop);
    tabs->addTab(page, group_key);
    // This map keeps the page reachable after it has been taken out of the tab widget, which
    // removes a page without deleting it.
    tab_pages[group_key] = page;
    return {page, form};
}

// Wraps caption, help and field into one widget, so a row can be hidden as a unit, and registers
// the parts under the key. The texts are looked up at once because the caption's height depends on
// them.
void SettingsDock::add_row(QFormLayout* form, const QString& key, QWidget* widget) {
    auto* label = new QLabel;
    label->setMinimumWidth(0);
    label->setMaximumWidth(QWIDGETSIZE_LIMIT);
    label->setWordWrap(true);
    const QString text = t(lang, key);
    label->setText(text);
    label->setToolTip(text);

    // Fixed once, from a fixed width, so a long caption wraps instead of narrowing the field.
    const QFontMetrics metrics(label->font());
    const QRect wrapped = metrics.boundingRect(QRect(0, 0, CAPTION_WRAP_WIDTH, 1000), Qt::TextWordWrap, text);
    // At least one line plus 4 px. With a line spacing of 16, a caption wrapping to two lines
    // measures 32 and gets max(20, 36) = 36.
    const int caption_height = std::max(metrics.lineSpacing() + 4, wrapped.height() + 4);
    label->setMinimumHeight(caption_height);
    label->setMaximumHeight(caption_height);

    QWidget* caption_container = make_help_label(label, help_text(lang, key), key);
    caption_container->setMinimumWidth(0);
    caption_container->setMinimumHeight(caption_height);
    caption_container->setMaximumHeight(caption_height);
    caption_container->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    widget->setMinimumWidth(0);
    widget->setMaximumWidth(QWIDGETSIZE_LIMIT);
    // The field's own hint is read here, so its range, suffix and items should be in place before
    // the row is added.
    widget->setMinimumHeight(std::max(FIELD_MIN_HEIGHT, widget->sizeHint().height()));
    widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("settingsRow_") + key);
    row->setProperty("settingsRow", true);
    auto* row_layout = new QVBoxLayout(row);
    row_layout->setContentsMargins(0, 0, 0, 0);
    row_layout->setSpacing(ROW_SPACING);
    row_layout->addWidget(caption_container);
    row_layout->addWidget(widget);
    // The parts add up: a caption of 36, a field of 38 and the gap of 7 need 81.
    row->setMinimumHeight(caption_height + widget->minimumHeight() + ROW_SPACING);

    // Appended, because a key can occur on two pages: "layer_height" has a caption on the project
    // page and on the mesh page, and both must be translated.
    labels[key].append(label);
    // These two maps keep only the latest widget and row of a key. For "layer_height",
    // "first_layer_height" and "vase_mode" that is the mesh page's, as it is built after the
    // project page.
    widgets[key] = widget;
    settings_rows[key] = row;
    form->addRow(row);
}

void SettingsDock::build_project_tab() {
    auto [page, form] = tab(QStringLiteral("project"));
    layers = int_field(page, 1, 500, 5);
    dxf_layer_height = real_field(page, 0.1, 300.0, 20.0, " mm");
    dxf_first_layer_height = real_field(page, 0.1, 300.0, 20.0, " mm");
    dxf_vase_mode = new QCheckBox(page);
    layer_rotation_deg = real_field(page, -360.0, 360.0, 0.0, " °");
    layer_rotation_mode = new FullClickComboBox(page);
    // The mode words serve as items for now and retranslate replaces them with captions. The order
    // must stay that of the list, since the index is turned back into a word by it.
    layer_rotation_mode->addItems(layer_rotation_modes);
    layer_shift_x_mm = real_field(page, -10000.0, 10000.0, 0.0, " mm");
    layer_shift_y_mm = real_field(page, -10000.0, 10000.0, 0.0, " mm");
    layer_shape_mode = new FullClickComboBox(page);
    layer_shape_mode->addItems(layer_shape_modes);
    layer_shape_amount_mm = real_field(page, -10000.0, 10000.0, 0.0, " mm");
    layer_shape_waves = int_field(page, 1, 20, 1);

    // The following fields get no row. They live under the hidden parent, so the record and the
    // limits can read them like any other field.
    QWidget* hidden = unlisted_fields_;
    file_label = new QLabel(QStringLiteral("—"), hidden);
    file_label->hide();
    recovery_interval = int_field(hidden, 5, 60, 10, " min");
    mesh_memory_limit_mb = int_field(hidden, 256, 32768, 2048);
    postprocessor_timeout_seconds = int_field(hidden, 5, 600, 60);
    postprocessor_output_limit_kb = int_field(hidden, 64, 16384, 512);
    // The range is a single value, so whatever a record holds, this field reads back as 1; the
    // overlap below is pinned to 0 in the same way.
    dxf_wall_count = int_field(hidden, 1, 1, 1);
    dxf_wall_direction = new FullClickComboBox(hidden);
    // The only item, so a record with another direction finds no match and leaves the combo
    // without a selection.
    dxf_wall_direction->addItem(t(lang, QStringLiteral("wall_inside")), QStringLiteral("inside"));
    dxf_wall_overlap = int_field(hidden, 0, 0, 0);

    // The order of this table is the order of the rows on the page; the key selects both caption
    // and help text.
    const std::pair<const char*, QWidget*> rows[] = {
        {"layers", layers},
        {"layer_height", dxf_layer_height},
        {"first_layer_height", dxf_first_layer_height},
        {"vase_mode", dxf_vase_mode},
        {"layer_rotation_deg", layer_rotation_deg},
        {"layer_rotation_mode", layer_rotation_mode},
        {"layer_shift_x_mm", layer_shift_x_mm},
        {"layer_shift_y_mm", layer_shift_y_mm},
        {"layer_shape_mode", layer_shape_mode},
        {"layer_shape_amount_mm", layer_shape_amount_mm},
        {"layer_shape_waves", layer_shape_waves},
    };
    for (const auto& [key, field] : rows) add_row(form, key_of(key), field);
}

void SettingsDock::build_printer_tab() {
    auto [page, form] = tab(QStringLiteral("printer"));
    workspace_x = real_field(page, 10, 50000, 3000, " mm");
    workspace_y = real_field(page, 10, 50000, 2500, " mm");
    workspace_z = real_field(page, 10, 50000, 1000, " mm");
    zero_origin = new FullClickComboBox(page);
    // Filled with the mode words to fix the number and order of items; retranslate rebuilds the
    // combo with captions at the same positions.
    zero_origin->addItems(zero_origin_modes);
    add_row(form, QStringLiteral("workspace_x"), workspace_x);
    add_row(form, QStringLiteral("workspace_y"), workspace_y);
    add_row(form, QStringLiteral("workspace_z"), workspace_z);
    add_row(form, QStringLiteral("zero_origin"), zero_origin);
    // These line edits have no member of their own. line_text and write_record reach them through
    // the widgets map, so the keys here must match the ones used there.
    add_row(form, QStringLiteral("safe_z"), new QLineEdit(QStringLiteral("50"), page));
    add_row(form, QStringLiteral("controller"), new QLineEdit(QStringLiteral("ZU1"), page));
    add_row(form, QStringLiteral("axes"), new QLineEdit(QStringLiteral("XYZ + A"), page));
}

void SettingsDock::build_nozzle_tab() {
    auto [page, form] = tab(QStringLiteral("nozzle"));
    nozzle_diameter = real_field(page, 1, 300, 40, " mm");
    bead_width = real_field(page, 1, 500, 50, " mm");
    add_row(form, QStringLiteral("diameter"), nozzle_diameter);
    add_row(form, QStringLiteral("bead_width"), bead_width);
}

void SettingsDock::build_material_tab() {
    auto [page, form] = tab(QStringLiteral("material"));
    // Three decimals, so a multiplier such as 1.125 is kept; with the default two it would be
    // rounded.
    flow_multiplier = real_field(page, 0.1, 5, 1.0, nullptr, 3);
    density = real_field(page, 100, 4000, 2100, " kg/m³");
    pump_delay = int_field(page, 0, 10000, 300, " ms");
    add_row(form, QStringLiteral("flow_multiplier"), flow_multiplier);
    add_row(form, QStringLiteral("density"), density);
    add_row(form, QStringLiteral("pump_delay"), pump_delay);
}

void SettingsDock::build_process_tab() {
    auto [page, form] = tab(QStringLiteral("process"));
    speed = real_field(page, 1, 50000, 7500, " mm/min");
    grouping = choice_field(page, lang, kGrouping);
    group_order = choice_field(page, lang, kGroupOrder);
    contour_order = choice_field(page, lang, kContourOrder);
    // The default is chosen by its word, so it does not depend on the order of the table. The
    // grouping and group order combos have no such call and start on their first item.
    select_data(contour_order, "nearest");
    seam = choice_field(page, lang, kSeam);
    select_data(seam, "nearest");
    path_direction_mode = choice_field(page, lang, kPathDirection);
    select_data(path_direction_mode, "optimized");
    minimum_seam_spacing = real_field(page, 0.0, 1000.0, 50.0, " mm", 1);
    drop_tiny = new QCheckBox(page);
    add_row(form, QStringLiteral("speed"), speed);
    add_row(form, QStringLiteral("grouping"), grouping);
    add_row(form, QStringLiteral("group_order"), group_order);
    add_row(form, QStringLiteral("contour_order"), contour_order);
    add_row(form, QStringLiteral("seam"), seam);
    add_row(form, QStringLiteral("path_direction_mode"), path_direction_mode);
    add_row(form, QStringLiteral("minimum_seam_spacing"), minimum_seam_spacing);
    add_row(form, QStringLiteral("drop_tiny"), drop_tiny);
}

void SettingsDock::build_mesh_tab() {
    auto [page, form] = tab(QStringLiteral("mesh_settings"));
    mesh_layer_height = real_field(page, 0.1, 300.0, 20.0, " mm");
    mesh_first_layer_height = real_field(page, 0.1, 300.0, 20.0, " mm");
    mesh_vase_mode = new QCheckBox(page);
    adaptive_layer_enabled = new QCheckBox(page);
    adaptive_min_layer_height = real_field(page, 0.1, 300.0, 5.0, " mm");
    adaptive_min_overlap = real_field(page, 0.0, 500.0, 25.0, " mm");
    adaptive_height_step = real_field(page, 0.1, 300.0, 5.0, " mm");
    // A step of 0.05, because the usual step of 1 would jump across the whole range from 0 to 1.
    minimum_support_ratio = real_field(page, 0.0, 1.0, 0.1, nullptr, 2, 0.05);
    maximum_overhang_angle_deg = real_field(page, 1.0, 89.0, 45.0, " °", 1);
    nozzle_path_mode = choice_field(page, lang, kNozzlePath);
    thin_internal_fill = new QCheckBox(page);
    thin_internal_fill->setChecked(true);
    // Pinned to 0 by its range and without a row; it is there so the record can be read and
    // written evenly.
    min_segment_length = real_field(unlisted_fields_, 0.0, 0.0, 0.0);
    mesh_wall_count = int_field(page, 1, 20, 1);
    mesh_wall_direction = choice_field(page, lang, kWallDirection);
    mesh_wall_overlap = int_field(page, 0, 30, 0, " %");
    mesh_repair = new QCheckBox(page);
    mesh_repair->setChecked(true);
    surface_mode = choice_field(page, lang, kSurface);

    // These keys have to be the ones in kMeshRowKeys: a row under another key would be left out
    // when set_intelligent_preparation_mode switches the rows.
    const std::pair<const char*, QWidget*> rows[] = {
        {"layer_height", mesh_layer_height},
        {"first_layer_height", mesh_first_layer_height},
        {"vase_mode", mesh_vase_mode},
        {"adaptive_layer_enabled", adaptive_layer_enabled},
        {"adaptive_min_layer_height", adaptive_min_layer_height},
        {"adaptive_min_overlap", adaptive_min_overlap},
        {"adaptive_height_step", adaptive_height_step},
        {"minimum_support_ratio", minimum_support_ratio},
        {"maximum_overhang_angle_deg", maximum_overhang_angle_deg},
        {"nozzle_path_mode", nozzle_path_mode},
        {"thin_internal_fill", thin_internal_fill},
        {"wall_count", mesh_wall_count},
        {"wall_direction", mesh_wall_direction},
        {"wall_overlap", mesh_wall_overlap},
        {"mesh_repair", mesh_repair},
        {"surface_mode", surface_mode},
    };
    for (const auto& [key, field] : rows) add_row(form, key_of(key), field);

    // The adaptive limits matter only while adaptive layers are on.
    enable_adaptive_limits(false);
    // Follows the operator's clicks. A quiet write_record blocks this signal and sets the limits
    // itself.
    connect(adaptive_layer_enabled, &QCheckBox::toggled, this,
            qt_support::guarded("adaptive_layer_toggled", [this](bool on) { enable_adaptive_limits(on); }));
}

void SettingsDock::build_post_tab() {
    auto [page, form] = tab(QStringLiteral("postprocessor"));
    bounds_mode = choice_field(page, lang, kBounds);
    // Picked by its word after the combo is filled, as an unfilled combo would have nothing to
    // select.
    select_data(bounds_mode, "warning");
    add_row(form, QStringLiteral("bounds_mode"), bounds_mode);
    add_row(form, QStringLiteral("commands"), new QLineEdit(QStringLiteral("M03 / M05"), page));
    add_row(form, QStringLiteral("calibration"), new QLineEdit(QStringLiteral("A/E"), page));
}

// Splits the mesh page between two views: the six analysis rows when enabled, the other ten when
// not. The rows are only hidden, so their values stay in the record in both views.
void SettingsDock::set_intelligent_preparation_mode(bool enabled) {
    for (const char* key : kMeshRowKeys) {
        // A key without a row gives null and is skipped.
        QWidget* row = settings_rows.value(key_of(key));
        if (!row) continue;
        // Compared through string_view, so the characters decide; comparing the two pointers would
        // test addresses.
        const bool analysis = std::any_of(std::begin(kAnalysisRowKeys), std::end(kAnalysisRowKeys),
                                          [key](const char* k) { return std::string_view(k) == key; });
        // Shows a row exactly when its membership in the analysis group agrees with the requested
        // view.
        row->setVisible(enabled ? analysis : !analysis);
    }
}

// ---------------------------------------------------------------------------------------------
// Record and work area

SlicingSettings SettingsDock::values() const {
    // Derived from the full record each time; the kind of model shown tells the conversion which
    // of the two sets of fields is meant.
    return project_settings::slicing_values(record(), shows_mesh());
}

// Finds a line edit by row key. A missing row, or one holding another kind of field, gives the
// fallback.
QString SettingsDock::line_text(const QString& key, const QString& fallback) const {
    const auto* edit = qobject_cast<const QLineEdit*>(widgets.value(key));
    return edit ? edit->text() : fallback;
}

// Reads every field into a plain record. It has no side effects, so it serves equally for
// reporting, for comparing and for deriving the slicing values.
project_settings::ProjectSettings SettingsDock::record() const {
    using qt_text::to_std;
    // Without a current item the data is invalid and the word comes out empty; write_record maps
    // an empty word back to no selection, so this state survives a round trip.
    auto item_data = [](const QComboBox* combo) { return to_std(combo->currentData().toString()); };
    auto mode = [](const QComboBox* combo, const QStringList& modes) {
        // For combos without data the index is looked up in the mode list. An index of -1, or one
        // past the list, gives an empty word.
        const int index = combo->currentIndex();
        return index >= 0 && index < modes.size() ? to_std(modes[index]) : std::string();
    };
    project_settings::ProjectSettings r;
    r.layers = layers->value();
    r.dxf_layer_height = dxf_layer_height->value();
    r.dxf_first_layer_height = dxf_first_layer_height->value();
    r.dxf_vase_mode = dxf_vase_mode->isChecked();
    r.dxf_wall_count = dxf_wall_count->value();
    r.dxf_wall_overlap = dxf_wall_overlap->value();
    r.dxf_wall_direction = item_data(dxf_wall_direction);
    r.layer_rotation_deg = layer_rotation_deg->value();
    r.layer_rotation_mode = mode(layer_rotation_mode, layer_rotation_modes);
    r.layer_shift_x_mm = layer_shift_x_mm->value();
    r.layer_shift_y_mm = layer_shift_y_mm->value();
    r.layer_shape_mode = mode(layer_shape_mode, layer_shape_modes);
    r.layer_shape_amount_mm = layer_shape_amount_mm->value();
    r.layer_shape_waves = layer_shape_waves->value();

    r.mesh_layer_height = mesh_layer_height->value();
    r.mesh_first_layer_height = mesh_first_layer_height->value();
    r.mesh_vase_mode = mesh_vase_mode->isChecked();
    r.adaptive_layer_enabled = adaptive_layer_enabled->isChecked();
    r.adaptive_min_layer_height = adaptive_min_layer_height->value();
    r.adaptive_min_overlap = adaptive_min_overlap->value();
    r.adaptive_height_step = adaptive_height_step->value();
    r.minimum_support_ratio = minimum_support_ratio->value();
    r.maximum_overhang_angle_deg = maximum_overhang_angle_deg->value();
    r.nozzle_path_mode = item_data(nozzle_path_mode);
    r.thin_internal_fill = thin_internal_fill->isChecked();
    r.min_segment_length = min_segment_length->value();
    r.mesh_wall_count = mesh_wall_count->value();
    r.mesh_wall_direction = item_data(mesh_wall_direction);
    r.mesh_wall_overlap = mesh_wall_overlap->value();
    r.mesh_repair = mesh_repair->isChecked();
    r.surface_mode = item_data(surface_mode);

    r.workspace_x = workspace_x->value();
    r.workspace_y = workspace_y->value();
    r.workspace_z = workspace_z->value();
    r.zero_origin = mode(zero_origin, zero_origin_modes);
    // The fallbacks repeat the texts the rows are created with, so a form without such a row
    // reports the same defaults.
    r.safe_z = to_std(line_text(QStringLiteral("safe_z"), QStringLiteral("50")));
    r.controller = to_std(line_text(QStringLiteral("controller"), QStringLiteral("ZU1")));
    r.axes = to_std(line_text(QStringLiteral("axes"), QStringLiteral("XYZ + A")));

    r.nozzle_diameter = nozzle_diameter->value();
    r.bead_width = bead_width->value();
    r.flow_multiplier = flow_multiplier->value();
    r.density = density->value();
    r.pump_delay = pump_delay->value();

    r.speed = speed->value();
    r.grouping = item_data(grouping);
    r.group_order = item_data(group_order);
    r.contour_order = item_data(contour_order);
    r.seam = item_data(seam);
    r.path_direction_mode = item_data(path_direction_mode);
    r.minimum_seam_spacing = minimum_seam_spacing->value();
    r.drop_tiny = drop_tiny->isChecked();

    r.bounds_mode = item_data(bounds_mode);
    r.commands = to_std(line_text(QStringLiteral("commands"), QStringLiteral("M03 / M05")));
    r.calibration = to_std(line_text(QStringLiteral("calibration"), QStringLiteral("A/E")));
    return r;
}

// Writes a record into the fields and reports at most once, at the end. With live set, the fields
// still send their own signals to other handlers; otherwise they are silent. In both cases the
// counter holds this form's report back until the write is done.
void SettingsDock::set_record(const project_settings::ProjectSettings& r, bool live) {
    ++writing_;
    try {
        write_record(r, live);
    } catch (...) {
        // The count is restored on failure too, as a raised one would silence later edits.
        --writing_;
        throw;
    }
    --writing_;
    // Reports what the fields now hold, which may differ from the given record where a value was
    // clamped or a word was unknown.
    report_changes();
}

void SettingsDock::write_record(const project_settings::ProjectSettings& r, bool live) {
    using qt_text::from_std;
    // Each write blocks its field's signals unless the change is to be reported.
    auto quiet = [live](QObject* field) {
        // The optional blocker is returned to the caller, whose local variable keeps it for the
        // length of one write. When live it stays empty and blocks nothing.
        std::optional<QSignalBlocker> block;
        if (!live) block.emplace(field);
        return block;
    };
    auto real = [&](QDoubleSpinBox* box, double value) {
        const auto block = quiet(box);
        box->setValue(value);
    };
    auto whole = [&](QSpinBox* box, std::int64_t value) {
        const auto block = quiet(box);
        // Clamped to int before the cast, so a huge value cannot wrap around; the box then applies
        // its own range. A layer count of 5000000000 becomes INT_MAX and then 500.
        box->setValue(static_cast<int>(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX)));
    };
    auto flag = [&](QCheckBox* box, bool on) {
        const auto block = quiet(box);
        box->setChecked(on);
    };
    auto choice = [&](QComboBox* combo, const std::string& item) {
        const auto block = quiet(combo);
        // Both an empty and an unknown word give -1, which clears the selection. The next record()
        // then reads the field as empty instead of as some other choice.
        combo->setCurrentIndex(item.empty() ? -1 : combo->findData(from_std(item)));
    };
    auto mode = [&](QComboBox* combo, const QStringList& modes, const std::string& word) {
        const auto block = quiet(combo);
        // The position in the mode list is the combo index, which holds only while the items stand
        // in that list's order.
        combo->setCurrentIndex(word.empty() ? -1 : static_cast<int>(modes.indexOf(from_std(word))));
    };
    auto text = [&](const char* key, const std::string& value) {
        auto* edit = qobject_cast<QLineEdit*>(widgets.value(QString::fromLatin1(key)));
        // An equal text is not set again, because setText moves the cursor to the end even when
        // nothing changes.
        if (!edit || edit->text() == from_std(value)) return;
        const auto block = quiet(edit);
        edit->setText(from_std(value));
    };

    // Goes through the record group by group, in nearly the order of record(). A new setting needs
    // a line in both methods, or it is read and not restored, or the reverse.
    whole(layers, r.layers);
    real(dxf_layer_height, r.dxf_layer_height);
    real(dxf_first_layer_height, r.dxf_first_layer_height);
    flag(dxf_vase_mode, r.dxf_vase_mode);
    whole(dxf_wall_count, r.dxf_wall_count);
    whole(dxf_wall_overlap, r.dxf_wall_overlap);
    choice(dxf_wall_direction, r.dxf_wall_direction);
    real(layer_rotation_deg, r.layer_rotation_deg);
    mode(layer_rotation_mode, layer_rotation_modes, r.layer_rotation_mode);
    real(layer_shift_x_mm, r.layer_shift_x_mm);
    real(layer_shift_y_mm, r.layer_shift_y_mm);
    mode(layer_shape_mode, layer_shape_modes, r.layer_shape_mode);
    real(layer_shape_amount_mm, r.layer_shape_amount_mm);
    whole(layer_shape_waves, r.layer_shape_waves);

    real(mesh_layer_height, r.mesh_layer_height);
    real(mesh_first_layer_height, r.mesh_first_layer_height);
    flag(mesh_vase_mode, r.mesh_vase_mode);
    flag(adaptive_layer_enabled, r.adaptive_layer_enabled);
    // In a quiet write the box's toggled signal is blocked and its handler does not run, so the
    // limits are enabled or disabled here. In a live write the handler does it.
    if (!live) enable_adaptive_limits(adaptive_layer_enabled->isChecked());
    real(adaptive_min_layer_height, r.adaptive_min_layer_height);
    real(adaptive_min_overlap, r.adaptive_min_overlap);
    real(adaptive_height_step, r.adaptive_height_step);
    real(minimum_support_ratio, r.minimum_support_ratio);
    real(maximum_overhang_angle_deg, r.maximum_overhang_angle_deg);
    choice(nozzle_path_mode, r.nozzle_path_mode);
    flag(thin_internal_fill, r.thin_internal_fill);
    real(min_segment_length, r.min_segment_length);
    whole(mesh_wall_count, r.mesh_wall_count);
    whole(mesh_wall_overlap, r.mesh_wall_overlap);
    choice(mesh_wall_direction, r.mesh_wall_direction);
    flag(mesh_repair, r.mesh_repair);
    choice(surface_mode, r.surface_mode);

    // The three sizes are written silently even in a live write, as this helper blocks their
    // signals itself. The origin combo on the next line does follow live.
    set_workspace_values(r.workspace_x, r.workspace_y, r.workspace_z);
    mode(zero_origin, zero_origin_modes, r.zero_origin);
    text("safe_z", r.safe_z);
    text("controller", r.controller);
    text("axes", r.axes);

    real(nozzle_diameter, r.nozzle_diameter);
    real(bead_width, r.bead_width);
    real(flow_multiplier, r.flow_multiplier);
    real(density, r.density);
    whole(pump_delay, r.pump_delay);
    real(speed, r.speed);
    choice(grouping, r.grouping);
    choice(group_order, r.group_order);
    choice(contour_order, r.contour_order);
    choice(seam, r.seam);
    choice(path_direction_mode, r.path_direction_mode);
    real(minimum_seam_spacing, r.minimum_seam_spacing);
    flag(drop_tiny, r.drop_tiny);

    choice(bounds_mode, r.bounds_mode);
    text("commands", r.commands);
    text("calibration", r.calibration);
}

// Hands out the language and a translation function in plain strings, for code that does not work
// with Qt texts. The function captures nothing, so it stays usable after the dock is gone.
project_settings::Captions SettingsDock::captions() const {
    return {qt_text::to_std(lang), [](const std::string& language, const std::string& key) {
                return qt_text::to_std(t(qt_text::from_std(language), qt_text::from_std(key)));
            }};
}

// Only the enabled state changes; the values of disabled limits remain and still go into the
// record.
void SettingsDock::enable_adaptive_limits(bool on) {
    for (QWidget* field : {adaptive_min_layer_height, adaptive_min_overlap, adaptive_height_step}) field->setEnabled(on);
}

SettingsDock::WorkspaceValues SettingsDock::workspace_values() const {
    return {workspace_x->value(), workspace_y->value(), workspace_z->value()};
}

// Unlike record(), which gives an empty word when nothing is selected, this falls back to
// "front_left", so callers get a usable origin.
QString SettingsDock::zero_origin_mode() const {
    const int index = zero_origin->currentIndex();
    return index >= 0 && index < zero_origin_modes.size() ? zero_origin_modes[index] : QStringLiteral("front_left");
}

// Sets the work area without work_area_edited or a report from these fields. Values outside 10 to
// 50000 are clamped by the boxes.
void SettingsDock::set_workspace_values(double x, double y, double z) {
    for (const auto& [field, value] : {std::pair{workspace_x, x}, std::pair{workspace_y, y}, std::pair{workspace_z, z}}) {
        const QSignalBlocker block(field);
        field->setValue(value);
    }
}

// ---------------------------------------------------------------------------------------------
// Model type

void SettingsDock::set_file(const QString& path) {
    // Shows the bare file name, or a dash without a file, while the type is derived from the full
    // path.
    file_label->setText(path.isEmpty() ? QStringLiteral("—") : qt_text::path_name(path));
    set_model_type(path);
}

// Searches the map backwards, from page to key. With no current page the pointer is null, matches
// nothing and gives an empty key.
QString SettingsDock::page_key(const QWidget* page) const {
    for (auto it = tab_pages.cbegin(); it != tab_pages.cend(); ++it)
        if (it.value() == page) return it.key();
    return {};
}

// Chooses what the form shows for a model path: the placeholder when it is empty, else the mesh
// page for a 3D model or the project page for anything else. It ends by announcing the vase mode,
// because another box may now be the one that counts.
void SettingsDock::set_model_type(const QString& path) {
    const bool has_model = !path.isEmpty();
    // Compared as an optional, so an unrecognised kind, which holds no value, is treated as 2D.
    const bool is_3d = has_model && format_import::model_kind(qt_text::to_std(path)) == std::optional<std::string>("3d");
    type_container->setVisible(has_model);
    tabs->setVisible(has_model);
    empty_settings_label->setVisible(!has_model);
    if (!has_model) {
        // Three states are kept apart: no model, 2D and 3D. Unset makes active_vase_mode answer
        // false whatever the boxes say.
        current_model_is_3d.reset();
        model_type_value->setText(QStringLiteral("—"));
        emit_active_vase_mode();
        return;
    }
    // Set before the vase mode is announced at the end, which picks its box by this value.
    current_model_is_3d = is_3d;
    model_type_value->setText(t(lang, is_3d ? QStringLiteral("model_type_3d") : QStringLiteral("model_type_2d")));
    const QStringList relevant = {is_3d ? QStringLiteral("mesh_settings") : QStringLiteral("project")};
    // Read before the tabs are emptied, since afterwards there is no current page to ask.
    const QString current_key = page_key(tabs->currentWidget());
    {
        // The pages live on; only the host's list changes, and no page change is reported.
        const QSignalBlocker block(tabs);
        while (tabs->count() > 0) tabs->removeTab(0);
        for (const QString& key : relevant) tabs->addTab(tab_pages.value(key), t(lang, key));
        // Stays on the page shown before if it is still offered, else goes to the first.
        const qsizetype keep = current_key.isEmpty() ? -1 : relevant.indexOf(current_key);
        tabs->setCurrentIndex(keep >= 0 ? static_cast<int>(keep) : 0);
    }
    emit_active_vase_mode();
}

// Each kind of model has its own box, so changing the model can change this answer without a
// click.
bool SettingsDock::active_vase_mode() const {
    if (!current_model_is_3d.has_value()) return false;
    return *current_model_is_3d ? mesh_vase_mode->isChecked() : dxf_vase_mode->isChecked();
}

// Sends the present state whether or not it changed, so receivers must cope with repeats.
void SettingsDock::emit_active_vase_mode() { emit vase_mode_changed(active_vase_mode()); }

// ---------------------------------------------------------------------------------------------
// Language

void SettingsDock::retranslate(const QString& lang_) {
    // Set first, since the lookups below read it. The rest rewrites texts in place or behind
    // blocked signals, so a change of language is not reported as an edit.
    lang = lang_;
    setWindowTitle(t(lang, QStringLiteral("settings")));
    for (QLabel* label : labels.value(QStringLiteral("model_type"))) label->setText(t(lang, QStringLiteral("model_type")));
    // Must follow the language, because shows_mesh compares this text with the caption in the
    // current one.
    if (!current_model_is_3d.has_value())
        model_type_value->setText(QStringLiteral("—"));
    else
        model_type_value->setText(
            t(lang, *current_model_is_3d ? QStringLiteral("model_type_3d") : QStringLiteral("model_type_2d")));
    empty_settings_label->setText(t(lang, QStringLiteral("add_file_for_settings")));

    // Covers the pages now in the tab widget; the others get their title when set_model_type adds
    // them.
    for (int i = 0; i < tabs->count(); ++i) {
        const QString key = page_key(tabs->widget(i));
        if (!key.isEmpty()) tabs->setTabText(i, t(lang, key));
    }

    {
        // Rebuilt without data: the position is the value.
        const int noted = zero_origin->currentIndex();
        // Without the blocker, clearing and refilling would move the index and send
        // work_area_edited for a mere change of words.
        const QSignalBlocker block(zero_origin);
        zero_origin->clear();
        for (const char* key : kOriginCaptions) zero_origin->addItem(caption(lang, key));
        zero_origin->setCurrentIndex(std::max(0, noted));
    }

    // Walks the captions by key, and a key used on two pages has two labels in its list.
    for (auto it = labels.cbegin(); it != labels.cend(); ++it) {
        const QString text = t(lang, it.key());
        for (QLabel* label : it.value()) {
            label->setText(text);
            label->setToolTip(text);
        }
    }

    // These two combos carry no item data, so they keep their selection by position; the ones
    // below are found again by their stored word.
    retitle_by_position(layer_rotation_mode, lang, kRotationCaptions);
    retitle_by_position(layer_shape_mode, lang, kShapeCaptions);
    retitle_by_data(dxf_wall_direction, lang, kWallDirection);
    retitle_by_data(mesh_wall_direction, lang, kWallDirection);
    retitle_by_data(nozzle_path_mode, lang, kNozzlePath);
    retitle_by_data(surface_mode, lang, kSurface);
    // Emptied and filled from the tables again. A combo that had no selection comes out on its
    // first item.
    rebuild_by_data(grouping, lang, kGrouping);
    rebuild_by_data(group_order, lang, kGroupOrder);
    rebuild_by_data(contour_order, lang, kContourOrder);
    rebuild_by_data(seam, lang, kSeam);
    rebuild_by_data(path_direction_mode, lang, kPathDirection);
    rebuild_by_data(bounds_mode, lang, kBounds);

    // The content widget, wherever the window placed it, holds every help button of the form.
    retranslate_help_widgets(content, lang);
}

}  // namespace murvane::ui
