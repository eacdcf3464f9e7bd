// The printer page's machine controls: command line and job buttons, axes, console, jog pad,
// joystick, feed and pump, and the page's texts.
#include <QHBoxLayout>
#include <QLocale>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ui/checked_spin_box.h"
#include "core/pynum.h"
#include "gui_base/i18n.h"
#include "gui_base/qt_support.h"
#include "gui_base/qt_text.h"
#include "ui/printer_workspace.h"

namespace murvane::ui {

using qt_support::guarded;
using i18n::t;

namespace {

// Each preset has to fit the step box made in build_manual_card, 0.01 to 1000 with two decimals; a
// value outside that would be clamped or rounded and would no longer match its button caption.
constexpr double JOG_PRESETS[] = {0.1, 1.0, 10.0, 50.0, 100.0};
// This is a distance in millimetres, compared after the stick value has been multiplied by the
// step. With step 1.0 a stick value of 0.005 is dropped, while with step 20 a value of 0.001 gives
// 0.02 and passes.
constexpr double JOYSTICK_MIN_DISTANCE = 0.01;

// Shortest decimal text without trailing zeros or point: 0.1, 1, 10.
QString preset_caption(double value) {
    QString text = qt_text::repr(value);
    // Zeros are stripped only when there is a decimal point. Without the check a text such as
    // "100" would shrink to "1". With a point, "10.0" becomes "10." in the loop and "10" after the
    // last chop.
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0'))) text.chop(1);
        if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    }
    return text;
}

// Wraps one rapid move in G91 (relative) and G90 (back to absolute). The three lines travel as one
// string, so the switch back to absolute always leaves together with the move, and later absolute
// commands are not read as offsets. This assumes the machine normally works in absolute mode,
// because G90 is sent whatever the mode was before.
QString relative_move(const QStringList& words) {
    return QStringLiteral("G91\nG0 ") + words.join(QLatin1Char(' ')) + QStringLiteral("\nG90");
}

// The button expands sideways and is fixed in height, so buttons sharing a grid fill its columns
// evenly and do not grow with the bar. The caption is left empty for retranslate.
QPushButton* job_button() {
    auto* button = new QPushButton;
    button->setMinimumHeight(34);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

// The common object name lets one style sheet rule reach every title made here. The text comes
// from retranslate.
QLabel* title_label() {
    auto* label = new QLabel;
    label->setObjectName(QStringLiteral("groupTitleLabel"));
    return label;
}

}  // namespace

// Builds three separate pieces, the job bar, the axes card and the console card, without placing
// them in the page. Captions stay empty until retranslate, and nothing reacts to a click until
// connect_controls has run, so both must come after this method.
void PrinterWorkspaceWidget::build_command_and_axes() {
    // The command line, the job buttons and the progress sit in a bar above the scrolling
    // cards, so Start, Stop and the emergency stop are on screen at any scroll position.
    job_bar = new QWidget;
    job_bar->setObjectName(QStringLiteral("printerJobBar"));
    auto* job_layout = new QHBoxLayout(job_bar);
    job_layout->setContentsMargins(8, 4, 8, 4);
    job_layout->setSpacing(10);
    auto* command_column = new QVBoxLayout;
    command_column->setSpacing(8);
    printer_command_edit = new QLineEdit;
    printer_command_edit->setMinimumHeight(34);
    command_column->addWidget(printer_command_edit);
    // This grid is filled before it belongs to any widget. Its buttons get job_bar as their parent
    // only when addLayout attaches the grid to job_layout below, so leaving that call out would
    // leave them without a parent.
    auto* gcode_buttons = new QGridLayout;
    gcode_buttons->setHorizontalSpacing(8);
    gcode_buttons->setVerticalSpacing(8);
    printer_send_button = job_button();
    printer_run_button = job_button();
    printer_pause_button = job_button();
    printer_resume_button = job_button();
    printer_stop_button = job_button();
    printer_emergency_button = job_button();
    gcode_buttons->addWidget(printer_send_button, 0, 0);
    gcode_buttons->addWidget(printer_run_button, 0, 1);
    gcode_buttons->addWidget(printer_pause_button, 0, 2);
    gcode_buttons->addWidget(printer_resume_button, 1, 0);
    gcode_buttons->addWidget(printer_stop_button, 1, 1);
    gcode_buttons->addWidget(printer_emergency_button, 1, 2);
    printer_progress = new QProgressBar;
    // No range is set, so Qt's default of 0 to 100 applies, and set_printer_progress relies on it
    // by writing plain percentages. The reset leaves the bar without a value until the first
    // setValue.
    printer_progress->reset();
    printer_progress->setMinimumHeight(34);
    command_column->addWidget(printer_progress);
    // The stretch factors 2 and 3 split spare width so that the command column gets two fifths and
    // the six buttons three fifths.
    job_layout->addLayout(command_column, 2);
    job_layout->addLayout(gcode_buttons, 3);

    axes_group = _card();
    auto* axes_layout = new QVBoxLayout(axes_group);
    axes_layout->setContentsMargins(12, 12, 12, 12);
    axes_layout->setSpacing(10);
    axes_title = title_label();
    axes_layout->addWidget(axes_title);
    auto* axis_grid = new QGridLayout;
    axis_grid->setHorizontalSpacing(8);
    axis_grid->setVerticalSpacing(8);
    int row = 0;
    // The axis letter is both the caption prefix and the key in the two maps, so the button and
    // the value label of one axis are found under the same "X", "Y" or "Z".
    for (const QString& axis : {QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z")}) {
        auto* zero = new QPushButton(axis + QStringLiteral(" = 0"));
        zero->setEnabled(false);
        zero->setMinimumHeight(32);
        QLabel* value = _small_value_box(QStringLiteral("0,000 mm"));
        axis_grid->addWidget(zero, row, 0);
        axis_grid->addWidget(value, row, 1);
        printer_axis_zero_buttons.insert(axis, zero);
        printer_axis_value_labels.insert(axis, value);
        ++row;
    }
    axes_layout->addLayout(axis_grid);
    auto* machine_buttons = new QHBoxLayout;
    machine_buttons->setSpacing(8);
    printer_home_button = new QPushButton;
    printer_zero_button = new QPushButton;
    printer_pause_job_button = new QPushButton;
    printer_stop_job_button = new QPushButton;
    for (QPushButton* button :
         {printer_home_button, printer_zero_button, printer_pause_job_button, printer_stop_job_button}) {
        button->setMinimumHeight(38);
        machine_buttons->addWidget(button);
    }
    axes_layout->addLayout(machine_buttons);

    console_group = _card();
    auto* console_layout = new QVBoxLayout(console_group);
    console_layout->setContentsMargins(12, 12, 12, 12);
    console_layout->setSpacing(8);
    auto* console_top = new QHBoxLayout;
    console_title = title_label();
    printer_log_clear_button = new QPushButton;
    printer_log_clear_button->setMinimumHeight(34);
    console_top->addWidget(console_title);
    console_top->addStretch(1);
    console_top->addWidget(printer_log_clear_button);
    console_layout->addLayout(console_top);
    printer_log = new QPlainTextEdit;
    printer_log->setReadOnly(true);
    printer_log->setMinimumHeight(210);
    // Without wrapping, one logged line stays one row and long replies scroll sideways.
    printer_log->setLineWrapMode(QPlainTextEdit::NoWrap);
    console_layout->addWidget(printer_log, 1);
}

// Builds the jog pad, the step row and the joystick box. The pad and the joystick keep separate
// step boxes: _emit_jog_command reads printer_jog_step and _poll_joystick reads joystick_step, so
// changing one does not affect the other.
void PrinterWorkspaceWidget::build_manual_card() {
    manual_group = _card();
    auto* manual_layout = new QVBoxLayout(manual_group);
    manual_layout->setContentsMargins(12, 12, 12, 12);
    manual_layout->setSpacing(10);
    manual_title = title_label();
    manual_layout->addWidget(manual_title);

    auto* jog_grid = new QGridLayout;
    jog_grid->setHorizontalSpacing(10);
    jog_grid->setVerticalSpacing(10);
    // X and Y keys form a cross around cell (1, 1), and the Z keys stand apart in column 3. The
    // code is also the data that _emit_jog_command parses, first character as axis and last as
    // sign, so a new key must keep that form.
    const struct {
        const char* code;
        int row, column;
    } pad[] = {{"Y+", 0, 1}, {"X-", 1, 0}, {"X+", 1, 2}, {"Y-", 2, 1}, {"Z+", 0, 3}, {"Z-", 2, 3}};
    for (const auto& key : pad) {
        auto* button = new QPushButton(QString::fromLatin1(key.code));
        button->setMinimumSize(64, 54);
        jog_grid->addWidget(button, key.row, key.column);
        printer_jog_buttons.append({QString::fromLatin1(key.code), button});
    }
    // The house in the middle of the cross is a label, not a button, and a click on it does
    // nothing. Homing is sent by printer_home_button.
    auto* home_picture = new QLabel;
    home_picture->setAlignment(Qt::AlignCenter);
    home_picture->setFrameShape(QFrame::StyledPanel);
    home_picture->setMinimumSize(64, 54);
    home_picture->setPixmap(style()->standardIcon(QStyle::SP_DirHomeIcon).pixmap(22, 22));
    jog_grid->addWidget(home_picture, 1, 1);
    manual_layout->addLayout(jog_grid);

    step_title = new QLabel;
    manual_layout->addWidget(step_title);
    auto* preset_row = new QHBoxLayout;
    preset_row->setSpacing(8);
    printer_jog_step = new DoubleSpinBox;
    for (double value : JOG_PRESETS) {
        auto* button = new QPushButton(preset_caption(value));
        // A preset only writes its number into the step box and holds no state of its own. The box
        // therefore stays the single source of the jog distance, even after the operator types
        // another value.
        button->setCheckable(false);
        button->setMinimumSize(48, 30);
        connect(button, &QPushButton::clicked, this,
                guarded("jog_step_preset", [this, value] { printer_jog_step->setValue(value); }));
        _step_preset_buttons.append(button);
        preset_row->addWidget(button);
    }
    preset_row->addStretch(1);
    manual_layout->addLayout(preset_row);

    auto* step_row = new QHBoxLayout;
    printer_jog_step_label = new QLabel;
    // The C locale keeps "10.00 mm" (and what the operator types) on the decimal point.
    printer_jog_step->setLocale(QLocale::c());
    // QDoubleSpinBox stops at 99.99 by default, so without the wider range the 100 preset would be
    // clamped. The lower bound of 0.01 keeps the step above zero, which means a jog key always
    // asks for a real move in the direction of its sign.
    printer_jog_step->setRange(0.01, 1000.0);
    printer_jog_step->setDecimals(2);
    printer_jog_step->setValue(10.0);
    printer_jog_step->setSuffix(QStringLiteral(" mm"));
    printer_jog_step->setMinimumWidth(120);
    printer_continuous_move = new QCheckBox;
    printer_continuous_move->setChecked(false);
    step_row->addWidget(printer_jog_step_label);
    step_row->addWidget(printer_jog_step);
    step_row->addStretch(1);
    step_row->addWidget(printer_continuous_move);
    manual_layout->addLayout(step_row);

    joystick_group = new QGroupBox;
    auto* joystick_layout = new QGridLayout(joystick_group);
    joystick_enable = new QCheckBox;
    joystick_device_label = new QLabel;
    joystick_device = new FullClickComboBox;
    // The list shows 1 to 4, but the attached data is the zero-based device number, so the entry
    // "1" stands for device 0. _change_joystick_device reads the data, not the caption.
    for (int device = 0; device < 4; ++device) joystick_device->addItem(QString::number(device + 1), device);
    joystick_device->setCurrentIndex(0);
    joystick_step_label = new QLabel;
    joystick_step = new DoubleSpinBox;
    joystick_step->setLocale(QLocale::c());
    // The upper bound is far lower than that of the jog step because this value is applied again
    // on each joystick sample while the button is held, not once per click.
    joystick_step->setRange(0.01, 20.0);
    joystick_step->setValue(1.0);
    joystick_step->setSuffix(QStringLiteral(" mm"));
    joystick_status = new QLabel;
    // Status sentences differ a lot in length; wrapping lets a long one take a second row instead
    // of widening the card.
    joystick_status->setWordWrap(true);
    joystick_layout->addWidget(joystick_enable, 0, 0, 1, 2);
    joystick_layout->addWidget(joystick_device_label, 1, 0);
    joystick_layout->addWidget(joystick_device, 1, 1);
    joystick_layout->addWidget(joystick_step_label, 2, 0);
    joystick_layout->addWidget(joystick_step, 2, 1);
    joystick_layout->addWidget(joystick_status, 3, 0, 1, 2);
    manual_layout->addWidget(joystick_group);
}

// Creates the feed, pump and material cards and the Apply column, then hands them to
// _place_status_cards. That call has to stay last, since it uses all four pointers.
void PrinterWorkspaceWidget::build_status_row() {
    status_widget = new QWidget;
    // Placed by _place_status_cards: two by two, or one column where the block's column is
    // narrow, so the sliders keep their width and the page never needs to scroll sideways.
    status_grid = new QGridLayout(status_widget);
    status_grid->setContentsMargins(0, 0, 0, 0);
    status_grid->setSpacing(8);

    // Feed and pump cards share one shape: title, range ends, − slider +, two labels.
    auto slider_card = [this](QGroupBox*& group, QLabel*& title, QLabel*& minimum, QLabel*& maximum,
                              QPushButton*& minus, QSlider*& slider, QPushButton*& plus, int value) {
        // The parameters are references to the member pointers, so these assignments fill
        // feed_group, feed_slider and the rest directly. The layout is returned so that the caller
        // can append the two labels in which the cards differ.
        group = _card();
        auto* layout = new QVBoxLayout(group);
        layout->setContentsMargins(12, 12, 12, 12);
        layout->setSpacing(8);
        title = title_label();
        layout->addWidget(title);
        auto* ends = new QHBoxLayout;
        minimum = _small_value_box(QStringLiteral("0"));
        maximum = _small_value_box(QStringLiteral("100"));
        ends->addWidget(minimum);
        ends->addWidget(maximum);
        layout->addLayout(ends);
        auto* slider_row = new QHBoxLayout;
        minus = new QPushButton(QStringLiteral("\u2212"));
        slider = new QSlider(Qt::Horizontal);
        slider->setRange(0, 100);
        // Setting the start value updates no label and sends nothing, because the slider's signals
        // are connected only in connect_controls, which needs the finished sliders.
        slider->setValue(value);
        slider->setMinimumWidth(PRINTER_SLIDER_MIN_WIDTH);
        plus = new QPushButton(QStringLiteral("+"));
        slider_row->addWidget(minus);
        slider_row->addWidget(slider, 1);
        slider_row->addWidget(plus);
        layout->addLayout(slider_row);
        return layout;
    };
    // The last argument is the slider's start position in percent, here 62 for the feed and 58 for
    // the pump below.
    QVBoxLayout* feed_layout = slider_card(feed_group, feed_title, printer_feed_min, printer_feed_max, feed_minus,
                                           feed_slider, feed_plus, 62);
    printer_feed_current = new QLabel;
    printer_feed_target = new QLabel;
    feed_layout->addWidget(printer_feed_current);
    feed_layout->addWidget(printer_feed_target);
    feed_layout->addStretch(1);
    QVBoxLayout* extrusion_layout = slider_card(extrusion_group, extrusion_title, printer_extrusion_min,
                                                printer_extrusion_max, extrusion_minus, extrusion_slider,
                                                extrusion_plus, 58);
    printer_pump_state = new QLabel;
    printer_extrusion_target = new QLabel;
    extrusion_layout->addWidget(printer_pump_state);
    extrusion_layout->addWidget(printer_extrusion_target);
    extrusion_layout->addStretch(1);

    material_group = _card();
    auto* material_layout = new QHBoxLayout(material_group);
    material_layout->setContentsMargins(12, 12, 12, 12);
    material_layout->setSpacing(12);
    auto* left = new QVBoxLayout;
    material_title = title_label();
    printer_material_level = new QProgressBar;
    printer_material_level->setOrientation(Qt::Vertical);
    printer_material_level->setRange(0, 100);
    printer_material_level->setValue(68);
    printer_material_level->setFormat(QString());
    printer_material_level->setTextVisible(false);
    printer_material_level->setMinimumSize(60, 140);
    left->addWidget(material_title);
    left->addWidget(printer_material_level, 1, Qt::AlignHCenter);
    auto* right = new QVBoxLayout;
    printer_material_percent = new QLabel;
    printer_material_percent->setAlignment(Qt::AlignCenter);
    printer_material_caption = new QLabel;
    printer_material_caption->setAlignment(Qt::AlignCenter);
    right->addStretch(1);
    right->addWidget(printer_material_percent);
    right->addWidget(printer_material_caption);
    right->addStretch(1);
    material_layout->addLayout(left, 0);
    material_layout->addLayout(right, 1);

    output_actions = new QWidget;
    auto* actions = new QVBoxLayout(output_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(6);
    apply_button = new QPushButton;
    cancel_button = new QPushButton;
    // Equal stretches before and after the two buttons keep them centred vertically when the
    // neighbouring card is taller.
    actions->addStretch(1);
    for (QPushButton* button : {apply_button, cancel_button}) {
        button->setMinimumSize(120, 30);
        button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        actions->addWidget(button);
    }
    actions->addStretch(1);

    _place_status_cards(false);
}

// Can be called again at any time after the build to switch between the two arrangements. The
// widgets are only moved: removeWidget neither deletes nor hides them, and it does nothing for a
// widget not yet in the grid, which is the case on the first call.
void PrinterWorkspaceWidget::_place_status_cards(bool stacked) {
    // The casts give the braced list a single element type; a mix of QGroupBox pointers and a
    // QWidget pointer would not compile in this loop.
    for (QWidget* item : {static_cast<QWidget*>(feed_group), static_cast<QWidget*>(extrusion_group),
                          static_cast<QWidget*>(material_group), output_actions})
        status_grid->removeWidget(item);
    if (stacked) {
        // Feed, pump, then the material with the Apply column beside it.
        status_grid->addWidget(feed_group, 0, 0, 1, 2);
        status_grid->addWidget(extrusion_group, 1, 0, 1, 2);
        status_grid->addWidget(material_group, 2, 0);
        status_grid->addWidget(output_actions, 2, 1, Qt::AlignLeft | Qt::AlignVCenter);
        // With stretch only on the first column, the Apply column keeps its natural width and the
        // material card takes the rest.
        status_grid->setColumnStretch(0, 1);
        status_grid->setColumnStretch(1, 0);
    } else {
        // Feed and pump side by side above the material and the Apply column.
        status_grid->addWidget(feed_group, 0, 0);
        status_grid->addWidget(extrusion_group, 0, 1);
        status_grid->addWidget(material_group, 1, 0);
        status_grid->addWidget(output_actions, 1, 1, Qt::AlignLeft | Qt::AlignVCenter);
        // Column stretches stay in the grid when widgets are removed, so each branch has to set
        // both. Leaving these out would carry the 1 to 0 split of the stacked form into the two by
        // two form.
        status_grid->setColumnStretch(0, 1);
        status_grid->setColumnStretch(1, 1);
    }
    status_grid->invalidate();
}

// Wires up the widgets of all cards and must run exactly once, after the builders. Before them the
// pointers are still null, and a second run would connect each lambda again, so one click would
// send its command twice.
void PrinterWorkspaceWidget::connect_controls() {
    auto on_click = [this](QAbstractButton* button, const char* where, auto fn) {
        // The page is the context object of each connection. This matters for buttons hosted
        // outside the page, such as the connection bar: once the page is destroyed its connections
        // go too, and no lambda runs with a dangling this.
        connect(button, &QAbstractButton::clicked, this, guarded(where, std::move(fn)));
    };
    // Connection bar.
    on_click(printer_refresh_button, "printer_refresh", [this] { emit printer_refresh_ports_requested(); });
    on_click(printer_connect_button, "printer_connect", [this] { _emit_connect(); });
    on_click(printer_disconnect_button, "printer_disconnect", [this] { emit printer_disconnect_requested(); });
    // G-code card.
    on_click(printer_load_file_button, "printer_load_file", [this] { _choose_gcode_file(); });
    on_click(printer_reload_file_button, "printer_reload_file", [this] { _reload_gcode_file(); });
    // Editing needs no mode switch here; the button only moves the keyboard focus into the editor.
    on_click(printer_edit_button, "printer_edit", [this] { printer_gcode_text->setFocus(); });
    on_click(printer_open_file_button, "printer_open_file", [this] { _choose_gcode_file(); });
    on_click(printer_preview_button, "printer_validate", [this] { _validate_gcode(); });
    on_click(printer_clear_editor_button, "printer_clear_editor", [this] { _clear_gcode_editor(); });
    connect(gcode_search, &QLineEdit::textChanged, this,
            guarded("printer_search", [this](const QString& text) { _search_gcode(text); }));
    connect(printer_recent_list, &QListWidget::itemDoubleClicked, this,
            guarded("printer_recent", [this](QListWidgetItem* item) { _open_recent_item(item); }));
    // QPlainTextEdit emits textChanged for text set by code as well as for typing, so
    // _emit_editor_change is reached in both cases.
    connect(printer_gcode_text, &QPlainTextEdit::textChanged, this,
            guarded("printer_gcode_edit", [this] { _emit_editor_change(); }));
    // Command line, job and machine buttons, console.
    on_click(printer_send_button, "printer_send", [this] { _emit_command(); });
    // Enter in the field and the Send button share _emit_command, so both trim, skip blanks and
    // clear alike.
    connect(printer_command_edit, &QLineEdit::returnPressed, this,
            guarded("printer_command_return", [this] { _emit_command(); }));
    // The job buttons only raise request signals. They check no connection or job state and change
    // no button, so those decisions belong to the receiver.
    on_click(printer_run_button, "printer_run", [this] { emit printer_run_requested(); });
    on_click(printer_pause_button, "printer_pause", [this] { emit printer_pause_requested(); });
    on_click(printer_resume_button, "printer_resume", [this] { emit printer_resume_requested(); });
    on_click(printer_stop_button, "printer_stop", [this] { emit printer_stop_requested(); });
    on_click(printer_emergency_button, "printer_emergency", [this] { emit printer_emergency_requested(); });
    on_click(printer_home_button, "printer_home", [this] { _print_command(QStringLiteral("G28")); });
    // G92 declares the current position to be zero on all three axes without moving the machine,
    // unlike G28 above, which travels to home.
    on_click(printer_zero_button, "printer_zero", [this] { _print_command(QStringLiteral("G92 X0 Y0 Z0")); });
    // These two repeat the Pause and Stop of the job bar and raise the same signals, so a receiver
    // cannot tell which of the buttons was pressed.
    on_click(printer_pause_job_button, "printer_pause_job", [this] { emit printer_pause_requested(); });
    on_click(printer_stop_job_button, "printer_stop_job", [this] { emit printer_stop_requested(); });
    on_click(printer_log_clear_button, "printer_log_clear", [this] { printer_log->clear(); });
    // Jog pad and joystick.
    for (const auto& [code, button] : printer_jog_buttons)
        on_click(button, "printer_jog", [this, code = code] { _emit_jog_command(code); });
    // The toggled signal also fires when code changes the box, so the polling timer follows the
    // check mark however it was set.
    connect(joystick_enable, &QCheckBox::toggled, this,
            guarded("joystick_enable", [this](bool enabled) { _set_joystick_enabled(enabled); }));
    connect(joystick_device, &QComboBox::currentIndexChanged, this,
            guarded("joystick_device", [this](int index) { _change_joystick_device(index); }));
    // Feed and pump.
    on_click(feed_minus, "feed_minus", [this] { feed_slider->setValue(std::max(0, feed_slider->value() - 1)); });
    // The four plus and minus buttons move a slider by one percent within 0 to 100. setValue emits
    // valueChanged but not sliderReleased, so the label follows while nothing goes to the machine
    // until Apply is pressed.
    on_click(feed_plus, "feed_plus", [this] { feed_slider->setValue(std::min(100, feed_slider->value() + 1)); });
    on_click(extrusion_minus, "extrusion_minus",
             [this] { extrusion_slider->setValue(std::max(0, extrusion_slider->value() - 1)); });
    on_click(extrusion_plus, "extrusion_plus",
             [this] { extrusion_slider->setValue(std::min(100, extrusion_slider->value() + 1)); });
    connect(feed_slider, &QSlider::valueChanged, this,
            guarded("feed_value", [this](int value) { _update_feed_label(value); }));
    connect(extrusion_slider, &QSlider::valueChanged, this,
            guarded("extrusion_value", [this](int value) { _update_extrusion_label(value); }));
    // Sending on release gives one command per drag, where valueChanged would send one for each
    // step passed. Changes made with the keys or the wheel do not emit sliderReleased and also
    // wait for Apply.
    connect(feed_slider, &QSlider::sliderReleased, this, guarded("feed_release", [this] {
                _print_command(QStringLiteral("M220 S") + QString::number(feed_slider->value()));
            }));
    connect(extrusion_slider, &QSlider::sliderReleased, this,
            guarded("extrusion_release", [this] { _send_extrusion_setting(); }));
    on_click(apply_button, "output_apply", [this] { _apply_output_settings(); });
    on_click(cancel_button, "output_cancel", [this] { _reset_output_settings(); });
}

// Searches the list in fill order and compares exactly, so "X+" is found but "x+" is not. An
// unknown code gives nullptr, which the caller has to check.
QPushButton* PrinterWorkspaceWidget::jog_button(const QString& code) const {
    for (const auto& [key, button] : printer_jog_buttons)
        if (key == code) return button;
    return nullptr;
}

// Surrounding blanks are cut, and a blank line is ignored and left in the field. The field is
// cleared right after the signal, with no answer awaited, so a command the machine refuses has to
// be typed again.
void PrinterWorkspaceWidget::_emit_command() {
    const QString command = printer_command_edit->text().trimmed();
    if (command.isEmpty()) return;
    emit printer_command_requested(command);
    printer_command_edit->clear();
}

void PrinterWorkspaceWidget::append_printer_log(const QString& text) {
    // Trailing white space is removed because appendPlainText already starts a new paragraph;
    // "ok\n" would otherwise leave an empty row. Text consisting only of white space passes this
    // check and is logged as an empty line, while leading spaces are kept.
    if (text.isEmpty()) return;
    QString line = text;
    while (!line.isEmpty() && line.back().isSpace()) line.chop(1);
    printer_log->appendPlainText(line);
}

void PrinterWorkspaceWidget::set_printer_progress(int current, int total) {
    // The total is raised to at least zero first, because std::clamp needs its lower bound not to
    // exceed the upper one. After that 12 of 10 counts as 10 and shows 100, 1 of 4 shows 25, and a
    // total of zero shows 0 without a division. The product is taken in double, so large line
    // counts cannot overflow int.
    total = std::max(0, total);
    current = std::clamp(current, 0, total);
    printer_progress->setValue(
        total == 0 ? 0 : static_cast<int>(pynum::round_int(static_cast<double>(current) * 100.0 / total)));
}

// Turns a pad code into one relative move. "X-" with a step of 10 gives axis X and distance -10.
// Any ending other than "+" counts as minus. The connection is not checked here; the request is
// emitted in any case.
void PrinterWorkspaceWidget::_emit_jog_command(const QString& code) {
    const QString axis = code.left(1).toUpper();
    const double distance = (code.endsWith(QLatin1Char('+')) ? 1.0 : -1.0) * printer_jog_step->value();
    emit printer_command_requested(relative_move({axis + qt_text::fixed(distance, 3)}));
}

// ---- joystick ----

joystick_device::JoystickState PrinterWorkspaceWidget::read_joystick() { return _joystick_reader->read(); }

// The index from the signal is ignored in favour of the item's data, with device 0 as the fallback
// when nothing is selected. The new reader is constructed before the old one is released.
// read_joystick dereferences this pointer directly, so a reader must exist before the timer
// starts.
void PrinterWorkspaceWidget::_change_joystick_device(int) {
    const QVariant chosen = joystick_device->currentData();
    _joystick_reader = std::make_unique<joystick_device::JoystickReader>(chosen.isValid() ? chosen.toInt() : 0);
}

void PrinterWorkspaceWidget::_set_joystick_enabled(bool enabled) {
    // The timer runs whenever the box is checked, even with no printer connected; _poll_joystick
    // then refreshes the status text but sends no move.
    if (enabled)
        _joystick_timer->start();
    else
        _joystick_timer->stop();
    // No sample has been taken at this point, so the status is refreshed without a connection
    // value and does not report a missing joystick too early.
    _update_joystick_status();
}

void PrinterWorkspaceWidget::_update_joystick_status(std::optional<bool> connected, bool deadman) {
    const bool ru = lang == QLatin1String("ru");
    QString text;
    // The first matching case wins: disabled, then no printer, then no joystick, then button held,
    // and last the hint. An empty optional does not compare equal to false, so an unknown joystick
    // state skips "not found" and ends at the hint.
    if (!joystick_enable->isChecked())
        text = ru ? QStringLiteral("Выключено") : QStringLiteral("Disabled");
    else if (!_printer_connected)
        text = ru ? QStringLiteral("Подключите принтер") : QStringLiteral("Connect the printer");
    else if (connected == false)
        text = ru ? QStringLiteral("Джойстик не найден") : QStringLiteral("Joystick not found");
    else if (deadman)
        text = ru ? QStringLiteral("Управление активно: удерживается кнопка 1")
                  : QStringLiteral("Control active: button 1 held");
    else
        text = ru ? QStringLiteral("Для движения удерживайте кнопку 1") : QStringLiteral("Hold button 1 to move");
    joystick_status->setText(text);
}

void PrinterWorkspaceWidget::_poll_joystick() {
    // The device is read once per tick, so the status text and the move below are based on the
    // same sample.
    const joystick_device::JoystickState state = read_joystick();
    _update_joystick_status(state.connected, state.deadman_pressed());
    // All three conditions are tested again on each tick. Releasing the button therefore ends the
    // stream of moves at the next sample, but a move already emitted is not called back from here.
    if (!(_printer_connected && state.connected && state.deadman_pressed())) return;
    const double step = joystick_step->value();
    QStringList words;
    const std::pair<const char*, double> axes[] = {{"X", state.x}, {"Y", state.y}, {"Z", state.z}};
    // Each axis is scaled and filtered on its own. With step 1.0 and a stick at X 0.5, Y 0.005, Z
    // -0.2, the move holds X and Z, and Y is left out. The absolute value keeps negative
    // directions from being dropped.
    for (const auto& [letter, value] : axes) {
        const double distance = value * step;
        if (std::fabs(distance) >= JOYSTICK_MIN_DISTANCE)
            words << QString::fromLatin1(letter) + qt_text::fixed(distance, 3);
    }
    // With the stick at rest no axis word remains, and a G0 without words would be sent on each
    // tick if this did not return.
    if (words.isEmpty()) return;
    // All remaining axes go into a single G0, so a diagonal stick gives one combined move instead
    // of one move per axis.
    emit printer_command_requested(relative_move(words));
}

// ---- feed and pump ----

void PrinterWorkspaceWidget::_update_feed_label(int value) {
    // Runs on each slider change, so the number follows a drag before any M220 has been sent.
    printer_feed_current->setText((lang == QLatin1String("ru") ? QStringLiteral("Текущее, %: ")
                                                                : QStringLiteral("Current, %: ")) +
                                  QString::number(value));
}

void PrinterWorkspaceWidget::_update_extrusion_label(int value) {
    // One slider percent stands for 2 rpm, so 0 to 100 covers 0 to 200 rpm and 58 shows 116.
    // _send_extrusion_setting repeats this factor; changing only one of them would make the label
    // differ from the speed sent.
    const auto rpm = pynum::round_int(value * 2.0);
    printer_extrusion_target->setText((lang == QLatin1String("ru") ? QStringLiteral("Заданное, об/мин: ")
                                                                    : QStringLiteral("Target, rpm: ")) +
                                      QString::number(rpm));
}

void PrinterWorkspaceWidget::_send_extrusion_setting() {
    const bool ru = lang == QLatin1String("ru");
    const int value = extrusion_slider->value();
    // Zero is sent as M05, an explicit stop, rather than as M03 with speed 0. The early return
    // keeps the M03 below from starting the pump again.
    if (value <= 0) {
        emit printer_command_requested(QStringLiteral("M05"));
        printer_pump_state->setText(ru ? QStringLiteral("Состояние: M05") : QStringLiteral("State: M05"));
        return;
    }
    // A slider at 58 sends "M03 S116". The state label is set as soon as the command is emitted,
    // so it shows what was last requested and not a confirmation from the machine.
    emit printer_command_requested(QStringLiteral("M03 S") + QString::number(pynum::round_int(value * 2.0)));
    printer_pump_state->setText(ru ? QStringLiteral("Состояние: M03") : QStringLiteral("State: M03"));
}

void PrinterWorkspaceWidget::_apply_output_settings() {
    // Sends both settings even if only one was changed, feed first and pump second, as two
    // separate commands. Sliders at 62 and 58 give "M220 S62" and then "M03 S116". This is also
    // how changes made with the plus and minus buttons reach the machine.
    emit printer_command_requested(QStringLiteral("M220 S") + QString::number(feed_slider->value()));
    _send_extrusion_setting();
}

void PrinterWorkspaceWidget::_reset_output_settings() {
    // Returns to fixed values, full feed and pump off, not to the last ones applied. Only the
    // sliders and their value labels change; the machine keeps its settings until Apply is pressed
    // or a slider is dragged and released.
    feed_slider->setValue(100);
    extrusion_slider->setValue(0);
}

// ---- texts ----

void PrinterWorkspaceWidget::retranslate(const QString& lang_) {
    // The language is stored first because the key helper and _update_joystick_status read the
    // member, not the argument. The method writes to widgets of all cards, so it needs them all to
    // be built.
    lang = lang_;
    const bool ru = lang == QLatin1String("ru");
    // Any language other than "ru" gets the English text here, while texts fetched through key
    // follow the table for the actual language. The literals hold Cyrillic, hence fromUtf8.
    auto pick = [ru](const char* russian, const char* english) {
        return QString::fromUtf8(ru ? russian : english);
    };
    auto key = [this](const char* name) { return t(lang, QString::fromLatin1(name)); };
    // Russian written in place for "ru", the table otherwise.
    auto ru_inline = [ru, &key](const char* russian, const char* name) {
        return ru ? QString::fromUtf8(russian) : key(name);
    };
    com_label->setText(pick("COM-порт", "COM port"));
    speed_label->setText(pick("Скорость", "Baud"));
    gcode_group->setTitle(QStringLiteral("G-code"));
    axes_title->setText(pick("Управление осями", "Axis control"));
    console_title->setText(pick("Консоль / Монитор", "Console / Monitor"));
    manual_title->setText(pick("Ручное управление", "Manual control"));
    feed_title->setText(pick("Подача", "Feed"));
    extrusion_title->setText(pick("Экструзия / Насос", "Extrusion / Pump"));
    material_title->setText(pick("Подача материала", "Material feed"));
    recent_title->setText(pick("Недавние G-code", "Recent G-code"));
    step_title->setText(pick("Шаг перемещения", "Move step"));
    joystick_group->setTitle(pick("Управление USB-джойстиком", "USB joystick control"));
    joystick_enable->setText(pick("Разрешить управление", "Enable control"));
    joystick_device_label->setText(pick("Джойстик", "Joystick"));
    joystick_step_label->setText(pick("Максимальный шаг за команду", "Maximum step per command"));
    // This text depends on the current state, so it is worked out again instead of being set to a
    // fixed string. The joystick state is passed as unknown, and the next poll, if polling is on,
    // fills it in.
    _update_joystick_status();
    gcode_search->setPlaceholderText(pick("Поиск по G-code...", "Search G-code..."));
    printer_refresh_button->setToolTip(pick("Обновить список COM-портов", "Refresh COM ports"));
    printer_load_file_button->setToolTip(pick("Открыть G-code", "Open G-code"));
    printer_reload_file_button->setToolTip(pick("Сохранить изменения", "Save changes"));
    printer_preview_button->setToolTip(pick("Проверить G-code", "Validate G-code"));
    printer_edit_button->setToolTip(pick("Редактировать G-code", "Edit G-code"));
    printer_clear_editor_button->setToolTip(pick("Очистить редактор", "Clear editor"));
    printer_command_edit->setPlaceholderText(QStringLiteral("G-code / M-code"));
    printer_log_clear_button->setText(pick("Очистить", "Clear"));
    printer_open_file_button->setText(pick("Открыть файл...", "Open file..."));
    printer_connect_button->setText(key("connect"));
    printer_disconnect_button->setText(key("disconnect"));
    printer_send_button->setText(ru_inline("Отправить", "send"));
    printer_run_button->setText(pick("Старт", "Start"));
    printer_pause_button->setText(ru_inline("Пауза", "pause"));
    printer_resume_button->setText(ru_inline("Продолжить", "resume"));
    printer_stop_button->setText(ru_inline("Стоп", "stop"));
    printer_emergency_button->setText(pick("Аварийный стоп", "E-Stop"));
    printer_home_button->setText(key("home"));
    printer_zero_button->setText(key("set_zero"));
    printer_pause_job_button->setText(ru_inline("Пауза", "pause"));
    printer_stop_job_button->setText(ru_inline("Стоп", "stop"));
    printer_jog_step_label->setText(key("jog_step"));
    printer_continuous_move->setText(pick("Непрерывное перемещение", "Continuous move"));
    printer_feed_current->setText(pick("Текущее, %: 62", "Current, %: 62"));
    printer_feed_target->setText(pick("Заданное, мм/мин: 6000", "Target, mm/min: 6000"));
    printer_pump_state->setText(pick("Состояние: M05", "State: M05"));
    printer_extrusion_target->setText(pick("Заданное, об/мин: 120", "Target, rpm: 120"));
    printer_material_percent->setText(pick("Заполнено\n68%", "Filled\n68%"));
    printer_material_caption->setText(pick("Ёмкость\n100 л", "Tank\n100 L"));
    apply_button->setText(pick("Применить", "Apply"));
    cancel_button->setText(pick("Отмена", "Cancel"));
    // Each button gets the larger of its baseline and the width its new caption asks for: a hint
    // of 95 on the connect button gives 112, a hint of 140 gives 140. This has to follow the
    // setText calls, since the hint depends on the caption. Starting from the baseline each time
    // lets a button shrink again after a switch to a shorter language.
    const std::pair<QPushButton*, int> baselines[] = {
        {printer_connect_button, 112}, {printer_disconnect_button, 120}, {apply_button, 120}, {cancel_button, 120}};
    for (const auto& [button, baseline] : baselines)
        button->setMinimumWidth(std::max(baseline, button->sizeHint().width()));
}

}  // namespace murvane::ui
