// Construction of the placement dock: the widget tree in screen order and the control adapters,
// each connected right after the controls it serves exist.
#include "ui/checked_spin_box.h"
#include "ui/right_panel.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "gui_base/i18n.h"
#include "gui_base/qt_support.h"
#include "ui/common_widgets.h"
#include "ui/help_widgets.h"

namespace murvane::ui {

using i18n::help_text;
using i18n::t;
using qt_support::guarded;

namespace {

// Reads the bytes as Latin-1, which is enough for the ASCII keys and command texts passed here.
// Text with wider characters, such as "×" or "°", goes through QString::fromUtf8 in this file
// instead, because Latin-1 would turn its multi-byte sequences into several wrong characters.
QString key_text(const char* key) { return QString::fromLatin1(key); }

// Reads a dynamic property of the application object. With no application object, or with the
// property unset (an invalid QVariant converts to false), the answer is false and the light
// variant is used.
bool app_dark_theme() {
    return qApp != nullptr && qApp->property("darkTheme").toBool();
}

}  // namespace

// The order of this list ties three places together: the jog buttons are created in it, their grid
// cells are taken from a table in build_printer_cells by the same index, and the click handlers
// are connected by walking it. A new code also needs a new table entry, or the index runs past the
// table.
const QStringList& PlacementDock::printer_jog_order() {
    // Built once on the first call and then shared, so the returned reference and references to
    // its elements stay valid after the call; build_printer_cells holds such element references in
    // its loop.
    static const QStringList order{QStringLiteral("Y+"), QStringLiteral("X-"), QStringLiteral("X+"),
                                   QStringLiteral("Y-"), QStringLiteral("Z+"), QStringLiteral("Z-")};
    return order;
}

// One shared text for values that have no source. Code that tests whether a read-out is still
// blank should compare with this value instead of typing the dash again.
const QString& PlacementDock::no_reading() {
    static const QString dash = QStringLiteral("—");
    return dash;
}

// Runs in a fixed order: the builders create the controls, the mode setters put them in their
// starting state, retranslate follows, and the last three connect calls come at the end, so
// connections made there do not see the start-up changes. The member lang is set before the body
// runs because the builders already look up texts with it.
PlacementDock::PlacementDock(const QString& lang_) : QDockWidget(), lang(lang_) {
    root = new QWidget;
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);

    model_group = new QGroupBox;
    // The model group is filled by five builders through this layout, so their call order below is
    // the order on screen. The group itself joins the outer layout only in
    // build_view_and_diagnostics, after its last buttons are in.
    auto* model_layout = new QVBoxLayout(model_group);

    build_sequence_group(model_layout);
    build_tool_row(model_layout);
    build_transform_form(model_layout);
    build_extra_panels(model_layout);
    // Takes both layouts: it ends the model group with three buttons and then continues in the
    // outer layout with the diagnostics group, which therefore stands below the model group and
    // above the G-code group.
    build_view_and_diagnostics(model_layout, layout);
    build_gcode_group(layout);
    build_printer_group(layout);

    _normal_panel_width = 430;
    _printer_panel_width = 430;
    // Equal minimum and maximum pin the dock at 430 pixels, so it cannot be dragged wider or
    // narrower. Code that changes the width has to move both limits, or the old one still holds.
    setMinimumWidth(_normal_panel_width);
    setMaximumWidth(_normal_panel_width);

    // The content carries no width limits of its own; the dock's limits above decide the width and
    // the scroll area passes it on to the content.
    root->setMinimumWidth(0);
    root->setMaximumWidth(QWIDGETSIZE_LIMIT);
    root->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    note = new QLabel;
    note->setWordWrap(true);
    // The note is added after the three large groups, so it ends up at the bottom of the scrolled
    // content.
    layout->addWidget(note);
    layout->addStretch(0);

    right_scroll = new QScrollArea;
    right_scroll->setObjectName(QStringLiteral("rightDockScroll"));
    // The scroll area resizes root to fit its viewport instead of leaving it at its size hint.
    // Together with the horizontal bar being off, this means controls must be able to shrink:
    // whatever is wider than the viewport is cut off and cannot be scrolled to.
    right_scroll->setWidgetResizable(true);
    right_scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    right_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    right_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    right_scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area takes ownership of root here, and the dock takes ownership of the scroll
    // area in the next step. Root was created without a parent, so this chain is what deletes it
    // and its children with the dock.
    right_scroll->setWidget(root);
    setWidget(right_scroll);

    // The setters come after the builders because the controls they may touch are spread over
    // several groups and the pointers are unset until then. The mode text is the same one that
    // build_sequence_group stored as the starting value.
    set_print_sequence_mode(QStringLiteral("by_layer"));
    set_printer_controls_visible(false);
    set_printer_connected(false);
    retranslate(lang);
    connect_record();
    connect_toolpath_view();
    connect_transform_form();
}

// Builds the mode buttons, the batch row and the reorderable list, connects them, and hands its
// own layout to build_island_editor, so the island controls become the last block of the same
// group.
void PlacementDock::build_sequence_group(QVBoxLayout* model_layout) {
    sequence_group = new QGroupBox;
    auto* sequence_layout = new QVBoxLayout(sequence_group);
    sequence_layout->setContentsMargins(8, 8, 8, 8);
    sequence_layout->setSpacing(6);
    auto* sequence_buttons = new QGridLayout;
    sequence_buttons->setContentsMargins(0, 0, 0, 0);
    sequence_buttons->setSpacing(6);

    sequence_by_layer = new QPushButton;
    sequence_sequential = new QPushButton;
    sequence_batched = new QPushButton;
    sequence_islands = new QPushButton;
    // Stored directly instead of through the setter, since most of the group's controls do not
    // exist yet. It has to agree with the button checked a few steps below.
    _print_sequence_mode_value = QStringLiteral("by_layer");
    _vase_mode_active = false;
    const std::array<QPushButton*, 4> mode_buttons{sequence_by_layer, sequence_sequential, sequence_batched,
                                                   sequence_islands};
    // The buttons must be checkable before setChecked is called on one of them; Qt ignores
    // setChecked on a button that is not checkable, and the group would then start with no mode
    // marked.
    for (QPushButton* button : mode_buttons) button->setCheckable(true);
    sequence_by_layer->setChecked(true);
    for (QPushButton* button : mode_buttons) {
        button->setObjectName(QStringLiteral("sequenceModeButton"));
        button->setMinimumWidth(0);
        button->setMinimumHeight(58);
        // With the Ignored policy the caption's width does not count in the layout, so a long
        // translated text cannot push the fixed-width dock's content wider. The buttons share the
        // width the grid gives them.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

    sequence_button_group = new QButtonGroup(this);
    sequence_button_group->setExclusive(true);
    // The id is the position in mode_buttons: 0 by layer, 1 sequential, 2 batched, 3 islands. It
    // is the only thing _on_sequence_mode_clicked receives, so reordering the array changes which
    // mode a click selects.
    for (int id = 0; id < 4; ++id) sequence_button_group->addButton(mode_buttons[id], id);
    sequence_buttons->addWidget(sequence_by_layer, 0, 0, 1, 2);
    sequence_buttons->addWidget(sequence_sequential, 1, 0, 1, 1);
    sequence_buttons->addWidget(sequence_batched, 1, 1, 1, 1);
    sequence_buttons->addWidget(sequence_islands, 2, 0, 1, 2);
    sequence_layout->addLayout(sequence_buttons);

    auto* batch_row = new QHBoxLayout;
    sequence_batch_label = new QLabel;
    sequence_batch_layers = new SpinBox;
    sequence_batch_layers->setRange(1, 999);
    sequence_batch_layers->setValue(5);
    sequence_batch_layers->setSuffix(QStringLiteral(" сл."));
    batch_row->addWidget(sequence_batch_label);
    batch_row->addWidget(sequence_batch_layers);
    sequence_layout->addLayout(batch_row);
    // The label and the box are hidden one by one because they share only a layout, and a layout
    // has no visibility of its own. Code that shows the row again has to show both.
    sequence_batch_label->hide();
    sequence_batch_layers->hide();

    sequence_order_list = new QListWidget;
    sequence_order_list->setMaximumHeight(145);
    // InternalMove limits dragging to reordering within this list, and the move action makes a
    // drop shift the item instead of leaving a copy behind.
    sequence_order_list->setDragDropMode(QAbstractItemView::InternalMove);
    sequence_order_list->setDefaultDropAction(Qt::MoveAction);
    sequence_layout->addWidget(sequence_order_list);
    auto* sequence_order_buttons = new QHBoxLayout;
    sequence_up_button = new QPushButton(QStringLiteral("↑"));
    sequence_down_button = new QPushButton(QStringLiteral("↓"));
    sequence_order_buttons->addWidget(sequence_up_button);
    sequence_order_buttons->addWidget(sequence_down_button);
    sequence_layout->addLayout(sequence_order_buttons);

    model_layout->addWidget(sequence_group);

    // idClicked comes from a click, not from setChecked, so setting the mode from code does not
    // run this handler and cannot loop back into it.
    connect(sequence_button_group, &QButtonGroup::idClicked, this,
            guarded("sequence_mode_clicked", [this](int id) { _on_sequence_mode_clicked(id); }));
    // Three of the four buttons are enough. The group is exclusive, so a change of mode turns one
    // button off and another on, and at least one of the two is in this list. Going from batched
    // to islands, for example, is noticed when batched switches off.
    for (QPushButton* button : {sequence_by_layer, sequence_sequential, sequence_batched})
        connect(button, &QPushButton::toggled, this,
                guarded("sequence_mode_toggled", [this] { _refresh_sequence_button_styles(); }));
    connect(sequence_up_button, &QPushButton::clicked, this,
            guarded("sequence_up", [this] { _move_sequence_item(-1); }));
    connect(sequence_down_button, &QPushButton::clicked, this,
            guarded("sequence_down", [this] { _move_sequence_item(1); }));
    // Reports a reorder made by dragging. Filling the list by adding or taking items raises the
    // model's insert and remove signals instead, so a rebuild of the list does not pass through
    // here.
    connect(sequence_order_list->model(), &QAbstractItemModel::rowsMoved, this,
            guarded("sequence_rows_moved", [this] { _emit_print_order(); }));

    // Called last, so that the island block is placed below the order list and its two buttons.
    build_island_editor(sequence_layout);
}

// Puts the island controls into one host widget, so the whole block can be shown or hidden with a
// single call, unlike the batch row. The handlers are connected at the end, after the controls
// have their starting values.
void PlacementDock::build_island_editor(QVBoxLayout* sequence_layout) {
    island_section_host = new QWidget;
    // Emptied together with the creation of an empty levels list, so that the stored levels and
    // the visible rows start out in step.
    _island_levels.clear();
    auto* island_layout = new QVBoxLayout(island_section_host);
    island_layout->setContentsMargins(0, 2, 0, 0);
    island_layout->setSpacing(5);

    auto* island_height_row = new QHBoxLayout;
    island_height_label = new QLabel;
    island_section_height = new DoubleSpinBox;
    island_section_height->setDecimals(2);
    // The range has to be widened before the value is set: a Qt double spin box starts with an
    // upper limit of 99.99, and the 100.0 set below would otherwise be cut to that.
    island_section_height->setRange(0.0, 100000.0);
    island_section_height->setSingleStep(5.0);
    island_section_height->setValue(100.0);
    island_section_height->setSuffix(QStringLiteral(" мм"));
    island_height_row->addWidget(island_height_label);
    island_height_row->addWidget(island_section_height, 1);
    island_layout->addLayout(island_height_row);

    island_preview_button = new QPushButton;
    island_layout->addWidget(island_preview_button);
    island_levels_label = new QLabel;
    island_layout->addWidget(island_levels_label);

    island_levels_list = new QListWidget;
    island_levels_list->setMaximumHeight(112);
    // One selected level at most, which fits the handlers below: selection passes a single row
    // number and removal passes no row at all.
    island_levels_list->setSelectionMode(QAbstractItemView::SingleSelection);
    island_layout->addWidget(island_levels_list);

    auto* island_level_buttons = new QHBoxLayout;
    island_remove_level_button = new QPushButton;
    island_level_buttons->addStretch(1);
    island_level_buttons->addWidget(island_remove_level_button);
    island_layout->addLayout(island_level_buttons);

    island_hint = new QLabel;
    island_hint->setWordWrap(true);
    island_hint->setObjectName(QStringLiteral("sequenceIslandHint"));
    island_layout->addWidget(island_hint);

    island_order_list = new QListWidget;
    island_order_list->setMaximumHeight(145);
    island_order_list->setDragDropMode(QAbstractItemView::InternalMove);
    island_order_list->setDefaultDropAction(Qt::MoveAction);
    island_layout->addWidget(island_order_list);

    auto* island_order_buttons = new QHBoxLayout;
    island_up_button = new QPushButton(QStringLiteral("↑"));
    island_down_button = new QPushButton(QStringLiteral("↓"));
    island_order_buttons->addWidget(island_up_button);
    island_order_buttons->addWidget(island_down_button);
    island_layout->addLayout(island_order_buttons);

    sequence_layout->addWidget(island_section_host);

    connect(island_preview_button, &QPushButton::clicked, this,
            guarded("island_preview", [this] { _request_island_section(); }));
    // The row is -1 when no item is current, for instance after the list has been emptied, so
    // _select_island_level must accept that value. The signal also follows changes made from code,
    // not only clicks.
    connect(island_levels_list, &QListWidget::currentRowChanged, this,
            guarded("island_level_selected", [this](int row) { _select_island_level(row); }));
    connect(island_remove_level_button, &QPushButton::clicked, this,
            guarded("island_remove_level", [this] { _remove_island_level(); }));
    connect(island_up_button, &QPushButton::clicked, this, guarded("island_up", [this] { _move_island_item(-1); }));
    connect(island_down_button, &QPushButton::clicked, this,
            guarded("island_down", [this] { _move_island_item(1); }));
    // Like the object list above, this catches drags inside the list; items added or removed from
    // code do not raise rowsMoved.
    connect(island_order_list->model(), &QAbstractItemModel::rowsMoved, this,
            guarded("island_rows_moved", [this] { _emit_island_order(); }));
}

// Builds the icon row and the button under it. The move, rotate and scale buttons form an
// exclusive group that reports through tool_changed, while copy, mirror and arrange stay outside
// the group and are connected later, in build_extra_panels.
void PlacementDock::build_tool_row(QVBoxLayout* model_layout) {
    tool_host = new QFrame;
    tool_host->setObjectName(QStringLiteral("transformTools"));
    tool_host_layout = new QHBoxLayout(tool_host);
    tool_host_layout->setContentsMargins(6, 6, 6, 6);
    tool_host_layout->setSpacing(6);

    tool_group = new QButtonGroup(this);
    // Exclusive means that checking one tool unchecks the previous one. No button is checked here,
    // and Qt allows that state until the first one is chosen; from then on a click on the checked
    // button leaves it checked.
    tool_group->setExclusive(true);

    // Makes one fixed 40 by 40 checkable icon button. It captures the dock for its language, and
    // the button has no parent until it is put into the tool row's layout.
    auto make_square = [this](const char* icon, const char* tooltip_key) {
        auto* button = new QPushButton;
        button->setObjectName(QStringLiteral("transformToolButton"));
        button->setCheckable(true);
        button->setFixedSize(40, 40);
        set_unified_icon(button, key_text(icon));
        button->setIconSize(QSize(24, 24));
        button->setToolTip(t(lang, key_text(tooltip_key)));
        return button;
    };

    move_tool_button = make_square("move", "tool_move");
    rotate_tool_button = make_square("rotate", "tool_rotate");
    scale_tool_button = make_square("scale", "tool_scale");
    int id = 0;
    // Ids follow this order: 0 for move, 1 for rotate, 2 for scale. They are emitted unchanged by
    // tool_changed, so receivers depend on the order.
    for (QPushButton* button : {move_tool_button, rotate_tool_button, scale_tool_button}) {
        tool_group->addButton(button, id++);
        tool_host_layout->addWidget(button);
    }

    face_to_bed_button = new QPushButton;
    face_to_bed_button->setObjectName(QStringLiteral("faceToBedButton"));
    face_to_bed_button->setMinimumHeight(36);
    set_unified_icon(face_to_bed_button, QStringLiteral("view_side"));
    connect(face_to_bed_button, &QPushButton::clicked, this,
            guarded("face_to_bed", [this] { emit face_to_bed_requested(); }));

    // The stretch keeps the icons packed to the left. It is added here as item 3, and the later
    // inserts rely on that position.
    tool_host_layout->addStretch(1);
    connect(tool_group, &QButtonGroup::idClicked, this,
            guarded("tool_clicked", [this](int tool_id) { emit tool_changed(tool_id); }));

    // These three are checkable but not members of tool_group, so the group neither unchecks them
    // nor reports their clicks; their checked state has to be managed by the code that opens the
    // panels.
    copy_button = make_square("copy", "copy_model");
    mirror_button = make_square("mirror", "mirror_model");
    arrange_button = make_square("arrange", "auto_place");
    // The three go in before the stretch, not after it. With the tools at 0 to 2 and the stretch
    // at 3, inserting at 3, 4 and 5 moves the stretch to 6 and leaves six icons side by side.
    // Adding a tool to the loop above means raising these indexes.
    tool_host_layout->insertWidget(3, copy_button);
    tool_host_layout->insertWidget(4, mirror_button);
    tool_host_layout->insertWidget(5, arrange_button);

    model_layout->addWidget(tool_host);
    model_layout->addWidget(face_to_bed_button);
    tool_hint = new QLabel(t(lang, QStringLiteral("tool_hint_select")));
    tool_hint->setObjectName(QStringLiteral("transformToolHint"));
    tool_hint->setWordWrap(true);
    model_layout->addWidget(tool_hint);
}

// Creates the numeric fields with their ranges and starting values, then one captioned row per
// field. Nothing is connected here; the constructor does that last through connect_transform_form,
// so the initial values set here trigger no handler of the form.
void PlacementDock::build_transform_form(QVBoxLayout* model_layout) {
    transform_form = new QFormLayout;
    model_layout->addLayout(transform_form);

    // Shared factory for the fields. An empty value leaves the box at whatever it holds after the
    // range is set, and a null suffix leaves the number bare, as the scale fields need.
    auto spin = [](double low, double high, int decimals, std::optional<double> value, const char* suffix) {
        auto* box = new DoubleSpinBox;
        box->setRange(low, high);  // range before decimals: 0.001 shown with 2 decimals becomes 0.00
        box->setDecimals(decimals);
        if (value) box->setValue(*value);
        // Decoded as UTF-8 because the degree sign takes two bytes in the source text; reading it
        // as Latin-1 would show two characters.
        if (suffix) box->setSuffix(QString::fromUtf8(suffix));
        return box;
    };
    move_x = spin(-100000, 100000, 1, 0.0, " mm");
    move_y = spin(-100000, 100000, 1, 0.0, " mm");
    move_z = spin(-100000, 100000, 1, 0.0, " mm");
    // The angle fields accept ten full turns either way, 10 times 360 being 3600, so an angle past
    // 360 is kept as typed and not wrapped by the box.
    rotate_x = spin(-3600, 3600, 1, 0.0, " °");
    rotate_y = spin(-3600, 3600, 1, 0.0, " °");
    rotate_z = spin(-3600, 3600, 1, 0.0, " °");
    scale_x = spin(0.001, 1000, 4, 1.0, nullptr);
    scale_y = spin(0.001, 1000, 4, 1.0, nullptr);
    scale_z = spin(0.001, 1000, 4, 1.0, nullptr);
    // The sizes get no starting value, unlike the scales, which begin at the neutral 1.0: a size
    // means something only once there is an object to measure.
    size_x = spin(0.001, 1000000, 2, std::nullopt, " mm");
    size_y = spin(0.001, 1000000, 2, std::nullopt, " mm");
    size_z = spin(0, 1000000, 2, std::nullopt, " mm");
    // Of the three angles only rotate_z can be edited at first; the other two rows are visible but
    // inactive until code enables them.
    rotate_x->setEnabled(false);
    rotate_y->setEnabled(false);

    uniform_scale = new QCheckBox;
    uniform_scale->setChecked(true);

    // Both the screen order and the identity of the rows. Each key is used as the label's map key,
    // as the translation key of the caption and as the key of the help text, so renaming one here
    // must be matched in those places.
    const std::pair<const char*, QWidget*> rows[] = {
        {"move_x", move_x},   {"move_y", move_y},   {"move_z", move_z},   {"rotate_x", rotate_x},
        {"rotate_y", rotate_y}, {"rotate_z", rotate_z}, {"scale_x", scale_x}, {"scale_y", scale_y},
        {"scale_z", scale_z}, {"size_x", size_x},   {"size_y", size_y},   {"size_z", size_z},
        {"uniform_scale", uniform_scale}};
    for (const auto& [key_c, field] : rows) {
        const QString key = key_text(key_c);
        auto* label = new QLabel;
        // The map keeps the inner caption label, while the form row gets the wrapper returned by
        // make_help_label. Use the map to change a caption's text, not to find the row's label
        // widget in the form.
        labels.insert(key, label);
        QWidget* help_row = make_help_label(label, help_text(lang, key, t(lang, key)), key);
        // The short row captions need no wrapping; a wrapping caption would make the form measure
        // its height per width, which the form layout gets wrong once rows are hidden (it writes
        // past its row tables).
        label->setWordWrap(false);
        transform_form->addRow(help_row, field);
    }
}

// Builds the option panels behind the copy, mirror and arrange buttons. The panels start hidden,
// and the tool buttons open them by name through _show_extra_tool. It must run after
// build_tool_row, since it connects the buttons created there.
void PlacementDock::build_extra_panels(QVBoxLayout* model_layout) {
    auto make_panel = [] {
        auto* frame = new QFrame;
        frame->setObjectName(QStringLiteral("extraTransformOptions"));
        return frame;
    };

    copy_options = make_panel();
    auto* copy_layout = new QFormLayout(copy_options);
    copy_layout->setContentsMargins(8, 8, 8, 8);
    copy_count_label = new QLabel;
    copy_count = new SpinBox;
    // The limits are also the contract of copy_requested: the value is read from this box at the
    // click, so receivers get a count from 1 to 100 and never zero.
    copy_count->setRange(1, 100);
    copy_count->setValue(1);
    copy_apply_button = new QPushButton;
    copy_layout->addRow(make_help_label(copy_count_label, help_text(lang, QStringLiteral("copy_count")),
                                        QStringLiteral("copy_count")),
                        copy_count);
    copy_layout->addRow(copy_apply_button);
    copy_options->setVisible(false);
    model_layout->addWidget(copy_options);

    mirror_options = make_panel();
    auto* mirror_layout = new QVBoxLayout(mirror_options);
    mirror_layout->setContentsMargins(8, 8, 8, 8);
    mirror_layout->setSpacing(7);
    mirror_axis_label = new QLabel;
    mirror_layout->addWidget(make_help_label(mirror_axis_label, help_text(lang, QStringLiteral("mirror_axis")),
                                             QStringLiteral("mirror_axis")));
    auto* axis_row = new QHBoxLayout;
    axis_row->setContentsMargins(0, 0, 0, 0);
    axis_row->setSpacing(14);
    mirror_x = new QCheckBox(QStringLiteral("X"));
    mirror_y = new QCheckBox(QStringLiteral("Y"));
    mirror_z = new QCheckBox(QStringLiteral("Z"));
    // X starts ticked so that a first click on apply has an axis to work with. The boxes are
    // independent of each other, so at the moment of the request none, one or several may be
    // ticked.
    mirror_x->setChecked(true);
    axis_row->addWidget(mirror_x);
    axis_row->addWidget(mirror_y);
    axis_row->addWidget(mirror_z);
    axis_row->addStretch(1);
    mirror_layout->addLayout(axis_row);
    mirror_apply_button = new QPushButton;
    mirror_layout->addWidget(mirror_apply_button);
    mirror_options->setVisible(false);
    model_layout->addWidget(mirror_options);

    arrange_options = make_panel();
    auto* arrange_layout = new QFormLayout(arrange_options);
    arrange_layout->setContentsMargins(8, 8, 8, 8);
    placement_distance_label = new QLabel;
    placement_distance = new DoubleSpinBox;
    // The range comes before the value, as in the other fields. The arrows move in steps of 10,
    // from the initial 50.0 to 60.0 or 40.0, while typed input may use one decimal.
    placement_distance->setRange(0.0, 10000.0);
    placement_distance->setDecimals(1);
    placement_distance->setSingleStep(10.0);
    placement_distance->setValue(50.0);
    placement_distance->setSuffix(QStringLiteral(" mm"));
    arrange_layout->addRow(make_help_label(placement_distance_label,
                                           help_text(lang, QStringLiteral("placement_distance")),
                                           QStringLiteral("placement_distance")),
                           placement_distance);
    placement_mode_label = new QLabel;
    placement_mode_combo = new FullClickComboBox;
    arrange_layout->addRow(make_help_label(placement_mode_label, help_text(lang, QStringLiteral("placement_mode")),
                                           QStringLiteral("placement_mode")),
                           placement_mode_combo);
    placement_auto_rotate = new QCheckBox(t(lang, QStringLiteral("placement_auto_rotate")));
    placement_auto_rotate->setChecked(true);
    arrange_layout->addRow(make_help_checkbox(placement_auto_rotate,
                                              help_text(lang, QStringLiteral("placement_auto_rotate")),
                                              QStringLiteral("placement_auto_rotate")));
    placement_apply_button = new QPushButton;
    arrange_layout->addRow(placement_apply_button);
    placement_summary = new QLabel(t(lang, QStringLiteral("placement_summary_empty")));
    placement_summary->setWordWrap(true);
    placement_summary->setObjectName(QStringLiteral("placementSummary"));
    arrange_layout->addRow(placement_summary);
    placement_copy_note = new QLabel;
    placement_copy_note->setWordWrap(true);
    placement_copy_note->setObjectName(QStringLiteral("transformToolHint"));
    arrange_layout->addRow(placement_copy_note);
    arrange_options->setVisible(false);
    model_layout->addWidget(arrange_options);

    // The short names are the identifiers that _show_extra_tool gets to tell the three panels
    // apart, so they have to match what that method compares with.
    connect(copy_button, &QPushButton::clicked, this,
            guarded("copy_tool", [this] { _show_extra_tool(QStringLiteral("copy")); }));
    connect(mirror_button, &QPushButton::clicked, this,
            guarded("mirror_tool", [this] { _show_extra_tool(QStringLiteral("mirror")); }));
    connect(arrange_button, &QPushButton::clicked, this,
            guarded("arrange_tool", [this] { _show_extra_tool(QStringLiteral("arrange")); }));
    connect(copy_apply_button, &QPushButton::clicked, this,
            guarded("copy_apply", [this] { emit copy_requested(copy_count->value()); }));
    connect_button(mirror_apply_button, [this] { _emit_mirror_request(); });
    // Distance and mode are read when the button is clicked, not when the connection is made, so
    // the signal carries what the panel shows at that moment.
    connect(placement_apply_button, &QPushButton::clicked, this, guarded("placement_apply", [this] {
                emit placement_requested(static_cast<double>(placement_distance->value()), placement_mode());
            }));
}

// Closes the model group and adds the mesh diagnostics below it. The three model buttons get
// neither caption nor connection here; only the repair button is wired on the spot.
void PlacementDock::build_view_and_diagnostics(QVBoxLayout* model_layout, QVBoxLayout* layout) {
    center_button = new QPushButton;
    reset_transform_button = new QPushButton;
    reset_camera_button = new QPushButton;
    model_layout->addWidget(center_button);
    model_layout->addWidget(reset_transform_button);
    model_layout->addWidget(reset_camera_button);
    layout->addWidget(model_group);

    mesh_diagnostic_group = new QGroupBox(t(lang, QStringLiteral("diagnostic_model")));
    auto* diagnostic_layout = new QVBoxLayout(mesh_diagnostic_group);
    diagnostic_layout->setContentsMargins(10, 10, 10, 10);
    diagnostic_layout->setSpacing(7);
    mesh_diagnostic_title = new QLabel(t(lang, QStringLiteral("diagnostic_select_model")));
    mesh_diagnostic_title->setWordWrap(true);
    // Both diagnostic labels always treat their text as HTML. Text from outside, such as a file
    // name, must be escaped before it is put in, or characters like "<" and "&" will be read as
    // markup.
    mesh_diagnostic_title->setTextFormat(Qt::RichText);
    mesh_diagnostic_text = new QLabel(t(lang, QStringLiteral("diagnostic_model_hint")));
    mesh_diagnostic_text->setWordWrap(true);
    mesh_diagnostic_text->setTextFormat(Qt::RichText);
    mesh_diagnostic_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    mesh_repair_button = new QPushButton(t(lang, QStringLiteral("repair_mesh_now")));
    mesh_repair_button->setToolTip(t(lang, QStringLiteral("repair_mesh_now_tip")));
    // The labels start with the texts for the state where no model is selected, and there is
    // nothing to repair then, so the button stays hidden until code shows it.
    mesh_repair_button->hide();
    diagnostic_layout->addWidget(mesh_diagnostic_title);
    diagnostic_layout->addWidget(mesh_diagnostic_text);
    diagnostic_layout->addWidget(mesh_repair_button);
    connect_button(mesh_repair_button, [this] { emit mesh_repair_requested(); });
    layout->addWidget(mesh_diagnostic_group);
}

// Builds the file actions, the display switches, the layer selector, the simulation player and the
// analysis panel, in that order from top to bottom. The switches and the layer box are left
// unconnected here, while the player's buttons and slider are wired at the end.
void PlacementDock::build_gcode_group(QVBoxLayout* layout) {
    gcode_group = new QGroupBox;
    auto* gcode_layout = new QVBoxLayout(gcode_group);

    auto box = [](bool checked) {
        auto* check = new QCheckBox;
        check->setChecked(checked);
        return check;
    };
    // The starting display: travel moves and the all-layers view are off, the other five switches
    // are on. The boxes are set while nothing listens to them, so these defaults cause no redraw
    // requests.
    show_print = box(true);
    show_travel = box(false);
    show_pump = box(true);
    show_early_stop = box(true);
    show_contour_markers = box(true);
    show_all_layers = box(false);
    show_model_with_toolpath = box(true);
    layer_label = new QLabel;
    layer_slider = new SpinBox;
    // Holds the single value 1 and is disabled until there are layers to choose from. The range
    // lifts the box from its initial 0 to 1, so a layer number read from it is never zero.
    layer_slider->setRange(1, 1);
    layer_slider->setEnabled(false);
    load_gcode_button = new QPushButton(this);  // owned by the dock, in no layout, never shown
    save_gcode_button = new QPushButton;
    send_gcode_to_printer_button = new QPushButton;
    auto* gcode_file_actions = new QHBoxLayout;
    gcode_file_actions->setContentsMargins(0, 0, 0, 0);
    gcode_file_actions->setSpacing(8);
    // The hide is needed because the button is a child of the dock without a layout place: a child
    // that is not hidden explicitly would appear in the dock's top left corner as soon as the dock
    // is shown.
    load_gcode_button->hide();
    save_gcode_button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    send_gcode_to_printer_button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Equal stretch factors and the expanding policy split the row in halves, whatever the length
    // of the two captions.
    gcode_file_actions->addWidget(save_gcode_button, 1);
    gcode_file_actions->addWidget(send_gcode_to_printer_button, 1);
    gcode_layout->addLayout(gcode_file_actions);

    const std::pair<QCheckBox*, const char*> boxes[] = {
        {show_print, "show_print_moves"},         {show_travel, "show_travel_moves"},
        {show_pump, "show_pump_on"},              {show_early_stop, "show_early_stop"},
        {show_contour_markers, "show_contour_markers"}, {show_all_layers, "show_all_layers"},
        {show_model_with_toolpath, "show_model_with_toolpath"}};
    for (const auto& [check, key] : boxes)
        gcode_layout->addWidget(make_help_checkbox(check, help_text(lang, key_text(key)), key_text(key)));

    auto* layer_row = new QHBoxLayout;
    layer_row->addWidget(make_help_label(layer_label, help_text(lang, QStringLiteral("layer")), QStringLiteral("layer")));
    layer_row->addWidget(layer_slider);
    gcode_layout->addLayout(layer_row);

    layer_preview_note = new QLabel;
    layer_preview_note->setWordWrap(true);
    layer_preview_note->setObjectName(QStringLiteral("transformToolHint"));
    gcode_layout->addWidget(layer_preview_note);

    // Simulation player.
    simulation_group = new QGroupBox;
    auto* simulation_layout = new QVBoxLayout(simulation_group);
    auto* simulation_controls = new QHBoxLayout;
    simulation_play_button = new QPushButton;
    simulation_pause_button = new QPushButton;
    simulation_stop_button = new QPushButton;
    for (QPushButton* button : {simulation_play_button, simulation_pause_button, simulation_stop_button}) {
        button->setObjectName(QStringLiteral("simulationControlButton"));
        button->setFixedSize(38, 34);
        button->setIconSize(QSize(18, 18));
        // Without focus a click on the player leaves the keyboard focus where it was, so keys keep
        // going to the control the user was working in.
        button->setFocusPolicy(Qt::NoFocus);
    }
    // Has to follow the creation of the three buttons, since it gives them their icons. The theme
    // is read once here, so a later theme change needs another call.
    refresh_simulation_icons(app_dark_theme());
    simulation_speed = new FullClickComboBox;
    // Pairs the visible text with the factor stored as item data, so the speed can be read as a
    // number without parsing the text.
    const std::pair<const char*, double> speeds[] = {{"0.25×", 0.25}, {"0.5×", 0.5}, {"1×", 1.0},
                                                     {"2×", 2.0},     {"5×", 5.0},   {"10×", 10.0}};
    for (const auto& [text, factor] : speeds) simulation_speed->addItem(QString::fromUtf8(text), factor);
    // Selects 1× by position: 0.25× is 0, 0.5× is 1 and 1× is 2. Putting another slow speed in
    // front of it means raising this index.
    simulation_speed->setCurrentIndex(2);
    simulation_controls->addWidget(simulation_play_button);
    simulation_controls->addWidget(simulation_pause_button);
    simulation_controls->addWidget(simulation_stop_button);
    simulation_controls->addWidget(simulation_speed, 1);
    simulation_layout->addLayout(simulation_controls);
    simulation_slider = new QSlider(Qt::Horizontal);
    // An empty range fixes the slider at 0, which agrees with the "0 / 0" text, until a simulation
    // sets a real length.
    simulation_slider->setRange(0, 0);
    simulation_position_label = new QLabel(QStringLiteral("0 / 0"));
    simulation_layout->addWidget(simulation_slider);
    simulation_layout->addWidget(simulation_position_label);
    gcode_layout->addWidget(simulation_group);

    connect(simulation_play_button, &QPushButton::clicked, this,
            guarded("simulation_play", [this] { emit simulation_play_requested(); }));
    connect(simulation_pause_button, &QPushButton::clicked, this,
            guarded("simulation_pause", [this] { emit simulation_pause_requested(); }));
    connect(simulation_stop_button, &QPushButton::clicked, this,
            guarded("simulation_stop", [this] { emit simulation_stop_requested(); }));
    // valueChanged also fires when code moves the slider or a new range shifts its value. Playback
    // that updates the slider must block its signals or tolerate a seek request for the position
    // it has just set.
    connect(simulation_slider, &QSlider::valueChanged, this,
            guarded("simulation_seek", [this](int value) { emit simulation_seek_requested(value); }));

    // Analysis panel; the dock exposes its parts under the same names.
    layer_analysis_panel = new LayerAnalysisPanel(lang, this);
    // These are plain copies of the panel's pointers, taken once; the panel still owns the
    // widgets. If the panel ever recreated one of its parts, the copy here would go on pointing at
    // the old one.
    layer_analysis_group = layer_analysis_panel;
    layer_analysis_scroll = layer_analysis_panel->layer_analysis_scroll;
    scene_total_title = layer_analysis_panel->scene_total_title;
    scene_total_stats = layer_analysis_panel->scene_total_stats;
    scene_total_note = layer_analysis_panel->scene_total_note;
    current_layer_title = layer_analysis_panel->current_layer_title;
    layer_stats = layer_analysis_panel->layer_stats;
    layer_warnings = layer_analysis_panel->layer_warnings;
    layer_legend = layer_analysis_panel->layer_legend;
    // Adding the panel to this layout moves it from the dock, its parent at construction, to the
    // G-code group, so hiding the group hides the analysis as well.
    gcode_layout->addWidget(layer_analysis_panel);

    layout->addWidget(gcode_group);
}

// Builds the connection card and the command card, lets build_printer_cells fill the rest of the
// grid, and only then connects. The order matters because the log, its clear button and the jog
// buttons do not exist before that call. The handlers only emit requests; no port is opened here.
void PlacementDock::build_printer_group(QVBoxLayout* layout) {
    printer_control_group = new QGroupBox;
    auto* printer_layout = new QVBoxLayout(printer_control_group);
    printer_layout->setContentsMargins(0, 0, 0, 0);
    printer_layout->setSpacing(12);

    auto* connection_card = new QGroupBox;
    auto* connection_layout = new QGridLayout(connection_card);
    connection_layout->setContentsMargins(12, 12, 12, 12);
    connection_layout->setHorizontalSpacing(8);
    printer_port_combo = new FullClickComboBox;
    printer_refresh_button = new QPushButton(QStringLiteral("↻"));
    printer_baud_combo = new FullClickComboBox;
    for (int baud : {9600, 19200, 38400, 57600, 115200, 230400, 250000})
        printer_baud_combo->addItem(QString::number(baud), baud);  // integers: no locale, no decimals
    // Looks the default up by its number, so adding a rate to the list does not shift the
    // selection; today it finds index 4. If 115200 were dropped from the list, findData would give
    // -1 and nothing would be selected.
    printer_baud_combo->setCurrentIndex(printer_baud_combo->findData(115200));
    printer_connect_button = new QPushButton;
    printer_disconnect_button = new QPushButton;
    connection_layout->addWidget(printer_port_combo, 0, 0);
    connection_layout->addWidget(printer_refresh_button, 0, 1);
    connection_layout->addWidget(printer_baud_combo, 0, 2);
    connection_layout->addWidget(printer_connect_button, 0, 3);
    connection_layout->addWidget(printer_disconnect_button, 0, 4);
    connection_layout->setColumnStretch(0, 1);
    printer_layout->addWidget(connection_card);

    auto* printer_grid = new QGridLayout;
    printer_grid->setContentsMargins(0, 0, 0, 0);
    printer_grid->setHorizontalSpacing(12);
    printer_grid->setVerticalSpacing(12);
    // The columns share the spare width in the ratio 5 to 4 to 5, so the middle one, with the axes
    // and the jog pad, is slightly narrower than its neighbours.
    printer_grid->setColumnStretch(0, 5);
    printer_grid->setColumnStretch(1, 4);
    printer_grid->setColumnStretch(2, 5);

    printer_gcode_group = new QGroupBox;
    auto* gcode_card_layout = new QVBoxLayout(printer_gcode_group);
    gcode_card_layout->setContentsMargins(12, 12, 12, 12);
    gcode_card_layout->setSpacing(8);
    auto* command_row = new QHBoxLayout;
    printer_command_edit = new QLineEdit;
    printer_send_button = new QPushButton;
    command_row->addWidget(printer_command_edit, 1);
    command_row->addWidget(printer_send_button);
    gcode_card_layout->addLayout(command_row);
    auto* machine_row = new QGridLayout;
    printer_home_button = new QPushButton;
    printer_zero_button = new QPushButton;
    printer_pump_on_button = new QPushButton;
    printer_pump_off_button = new QPushButton;
    machine_row->addWidget(printer_home_button, 0, 0);
    machine_row->addWidget(printer_zero_button, 0, 1);
    machine_row->addWidget(printer_pump_on_button, 1, 0);
    machine_row->addWidget(printer_pump_off_button, 1, 1);
    gcode_card_layout->addLayout(machine_row);
    auto* stream_row = new QGridLayout;
    printer_run_button = new QPushButton;
    printer_pause_button = new QPushButton;
    printer_resume_button = new QPushButton;
    printer_stop_button = new QPushButton;
    printer_emergency_button = new QPushButton;
    stream_row->addWidget(printer_run_button, 0, 0);
    stream_row->addWidget(printer_pause_button, 0, 1);
    stream_row->addWidget(printer_resume_button, 0, 2);
    stream_row->addWidget(printer_stop_button, 1, 0);
    stream_row->addWidget(printer_emergency_button, 1, 1, 1, 2);
    gcode_card_layout->addLayout(stream_row);
    printer_progress = new QProgressBar;
    printer_progress->setRange(0, 100);
    gcode_card_layout->addWidget(printer_progress);
    // Spans both grid rows in the first column. The four cards made by build_printer_cells take
    // the two rows of the other two columns.
    printer_grid->addWidget(printer_gcode_group, 0, 0, 2, 1);

    build_printer_cells(printer_grid);
    printer_layout->addLayout(printer_grid);
    layout->addWidget(printer_control_group);

    // The controls of the whole group, in their wiring order.
    connect(printer_refresh_button, &QPushButton::clicked, this,
            guarded("printer_refresh", [this] { emit printer_refresh_ports_requested(); }));
    connect(printer_connect_button, &QPushButton::clicked, this, guarded("printer_connect", [this] {
                // With no selected item the data is invalid and becomes 0, as does data that
                // cannot be read as a number; both then fall back to 115200. The port is passed as
                // displayed and is an empty text when the list is empty, so the receiver has to
                // deal with that case.
                const QVariant chosen = printer_baud_combo->currentData();
                int baud = chosen.isValid() ? chosen.toInt() : 0;
                if (baud == 0) baud = 115200;
                emit printer_connect_requested(printer_port_combo->currentText(), baud);
            }));
    connect(printer_disconnect_button, &QPushButton::clicked, this,
            guarded("printer_disconnect", [this] { emit printer_disconnect_requested(); }));
    // Goes straight to the log widget, so clearing the log emits no signal of the dock.
    connect(printer_log_clear_button, &QPushButton::clicked, printer_log, &QPlainTextEdit::clear);
    connect(printer_send_button, &QPushButton::clicked, this,
            guarded("printer_send", [this] { emit printer_command_requested(printer_command_edit->text()); }));
    // Enter sends the same text as the button but does not pass through it, so disabling the
    // button alone would not stop Enter. The text goes out exactly as typed and stays in the field
    // afterwards.
    connect(printer_command_edit, &QLineEdit::returnPressed, this,
            guarded("printer_command_return", [this] { emit printer_command_requested(printer_command_edit->text()); }));
    // The fixed buttons use the same signal as typed commands, so the receiver needs no separate
    // path for them. G28 moves the machine home, while G92 X0 Y0 Z0 only declares the current
    // position to be zero and moves nothing.
    const std::pair<QPushButton*, const char*> fixed_commands[] = {{printer_home_button, "G28"},
                                                                   {printer_zero_button, "G92 X0 Y0 Z0"},
                                                                   {printer_pump_on_button, "M03"},
                                                                   {printer_pump_off_button, "M05"}};
    for (const auto& [button, command] : fixed_commands) {
        const QString text = key_text(command);
        // The handler keeps its own copy of the command text, because the loop's variables are
        // gone by the time the button is clicked. The jog handlers below copy their code for the
        // same reason.
        connect(button, &QPushButton::clicked, this,
                guarded("printer_fixed_command", [this, text] { emit printer_command_requested(text); }));
    }
    for (const QString& code : printer_jog_order()) {
        // A code missing from the map would give a null button and no connection, so
        // build_printer_cells must have created a button for every entry of the jog order first.
        connect(printer_jog_buttons.value(code), &QPushButton::clicked, this,
                guarded("printer_jog", [this, code] { _emit_jog_command(code); }));
    }
    connect(printer_run_button, &QPushButton::clicked, this,
            guarded("printer_run", [this] { emit printer_run_requested(); }));
    connect(printer_pause_button, &QPushButton::clicked, this,
            guarded("printer_pause", [this] { emit printer_pause_requested(); }));
    connect(printer_resume_button, &QPushButton::clicked, this,
            guarded("printer_resume", [this] { emit printer_resume_requested(); }));
    connect(printer_stop_button, &QPushButton::clicked, this,
            guarded("printer_stop", [this] { emit printer_stop_requested(); }));
    connect(printer_emergency_button, &QPushButton::clicked, this,
            guarded("printer_emergency", [this] { emit printer_emergency_requested(); }));
}

// Makes the axes, console, manual and monitor cards and puts them into the grid it is given. It
// connects nothing: build_printer_group wires the clear button and the jog buttons after this call
// returns.
void PlacementDock::build_printer_cells(QGridLayout* printer_grid) {
    // Axes: read-outs without a live source show the no-reading dash.
    printer_axes_group = new QGroupBox;
    auto* axes_layout = new QVBoxLayout(printer_axes_group);
    axes_layout->setContentsMargins(12, 12, 12, 12);
    axes_layout->setSpacing(8);
    auto* axis_grid = new QGridLayout;
    int row = 0;
    for (const QString& axis : {QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z")}) {
        auto* axis_button = new QPushButton(axis + QStringLiteral(" = 0"));
        // The button serves as a caption only and is permanently without a click handler here. The
        // changing read-out is the label beside it.
        axis_button->setEnabled(false);
        auto* value_label = new QLabel(no_reading());
        value_label->setAlignment(Qt::AlignCenter);
        value_label->setFrameShape(QFrame::StyledPanel);
        // Stored under the axis letter, so code with a new position can find the label by "X", "Y"
        // or "Z" without knowing the grid.
        printer_axis_value_labels.insert(axis, value_label);
        axis_grid->addWidget(axis_button, row, 0);
        axis_grid->addWidget(value_label, row, 1);
        ++row;
    }
    axes_layout->addLayout(axis_grid);

    printer_console_group = new QGroupBox;
    auto* console_layout = new QVBoxLayout(printer_console_group);
    console_layout->setContentsMargins(12, 12, 12, 12);
    console_layout->setSpacing(8);
    auto* console_top = new QHBoxLayout;
    printer_log_clear_button = new QPushButton;
    console_top->addStretch(1);
    console_top->addWidget(printer_log_clear_button);
    console_layout->addLayout(console_top);
    printer_log = new QPlainTextEdit;
    // Read-only stops typing by the user; code can still append lines, and the clear button still
    // works.
    printer_log->setReadOnly(true);
    printer_log->setMinimumHeight(220);
    console_layout->addWidget(printer_log);

    printer_manual_group = new QGroupBox;
    auto* manual_layout = new QVBoxLayout(printer_manual_group);
    manual_layout->setContentsMargins(12, 12, 12, 12);
    manual_layout->setSpacing(10);
    auto* jog_grid = new QGridLayout;
    // Cells as row and column, matched by index to printer_jog_order: Y+ above, X- left, X+ right
    // and Y- below form a cross around (1, 1), and Z+ and Z- stand in a column of their own at the
    // right. Changing either list alone would put buttons under the wrong direction.
    const std::pair<int, int> cells[] = {{0, 1}, {1, 0}, {1, 2}, {2, 1}, {0, 3}, {2, 3}};
    for (int i = 0; i < printer_jog_order().size(); ++i) {
        const QString& code = printer_jog_order()[i];
        auto* button = new QPushButton(code);
        button->setMinimumSize(58, 44);
        printer_jog_buttons.insert(code, button);
        jog_grid->addWidget(button, cells[i].first, cells[i].second);
    }
    // A plain label that fills the centre of the cross. It has the same minimum size as the
    // buttons so the pad stays even, but it does not react to clicks.
    auto* home_marker = new QLabel(QStringLiteral("⌂"));
    home_marker->setAlignment(Qt::AlignCenter);
    home_marker->setFrameShape(QFrame::StyledPanel);
    home_marker->setMinimumSize(58, 44);
    jog_grid->addWidget(home_marker, 1, 1);
    manual_layout->addLayout(jog_grid);
    auto* jog_form = new QHBoxLayout;
    printer_jog_step_label = new QLabel;
    printer_jog_step = new DoubleSpinBox;
    // The lower limit keeps the step above zero, so a jog always asks for a real distance. The
    // direction comes from the button's code, not from a negative step.
    printer_jog_step->setRange(0.01, 1000.0);
    printer_jog_step->setDecimals(2);
    printer_jog_step->setValue(10.0);
    printer_jog_step->setSuffix(QStringLiteral(" mm"));
    jog_form->addWidget(printer_jog_step_label);
    jog_form->addWidget(printer_jog_step, 1);
    manual_layout->addLayout(jog_form);

    // Status monitor: no live source yet, so values read as "no reading" and the bar holds no level.
    printer_monitor_group = new QGroupBox;
    auto* monitor_layout = new QGridLayout(printer_monitor_group);
    monitor_layout->setContentsMargins(12, 12, 12, 12);
    monitor_layout->setHorizontalSpacing(10);
    monitor_layout->setVerticalSpacing(10);
    printer_feed_group = new QGroupBox;
    auto* feed_layout = new QFormLayout(printer_feed_group);
    feed_layout->setContentsMargins(10, 10, 10, 10);
    printer_feed_current = new QLabel(no_reading());
    printer_feed_target = new QLabel(no_reading());
    feed_layout->addRow(QStringLiteral("Текущее:"), printer_feed_current);
    feed_layout->addRow(QStringLiteral("Заданное:"), printer_feed_target);
    monitor_layout->addWidget(printer_feed_group, 0, 0);
    printer_extrusion_group = new QGroupBox;
    auto* extrusion_layout = new QFormLayout(printer_extrusion_group);
    extrusion_layout->setContentsMargins(10, 10, 10, 10);
    printer_pump_state = new QLabel(no_reading());
    // Fixed text, not a reading: it names the two commands that the pump buttons send, and should
    // change with them.
    printer_extrusion_target = new QLabel(QStringLiteral("M03 / M05"));
    extrusion_layout->addRow(QStringLiteral("Состояние:"), printer_pump_state);
    extrusion_layout->addRow(QStringLiteral("Команды:"), printer_extrusion_target);
    monitor_layout->addWidget(printer_extrusion_group, 0, 1);
    printer_material_group = new QGroupBox;
    auto* material_layout = new QVBoxLayout(printer_material_group);
    material_layout->setContentsMargins(10, 10, 10, 10);
    printer_material_level = new QProgressBar;
    printer_material_level->setOrientation(Qt::Vertical);
    printer_material_level->setRange(0, 100);
    printer_material_level->reset();  // no level until a live source exists
    printer_material_level->setTextVisible(true);
    // Shows the level as a percentage; with the range 0 to 100 a value of 42 reads "42%". While
    // the bar is in its reset state its value lies below the minimum and Qt draws no text, so an
    // unknown level is not shown as 0%.
    printer_material_level->setFormat(QStringLiteral("%p%"));
    material_layout->addWidget(printer_material_level, 1, Qt::AlignHCenter);
    printer_material_caption = new QLabel(QStringLiteral("100 л"));
    printer_material_caption->setAlignment(Qt::AlignCenter);
    material_layout->addWidget(printer_material_caption);
    monitor_layout->addWidget(printer_material_group, 0, 2);

    // Fills columns 1 and 2 of both rows; column 0 is left free because the command card already
    // spans it.
    printer_grid->addWidget(printer_axes_group, 0, 1);
    printer_grid->addWidget(printer_console_group, 0, 2);
    printer_grid->addWidget(printer_manual_group, 1, 1);
    printer_grid->addWidget(printer_monitor_group, 1, 2);
}

}  // namespace murvane::ui
