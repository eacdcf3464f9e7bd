#pragma once
// The printer page: the machine dashboard of the central stack. It is a view only: every action
// that concerns the machine leaves it as a request signal, and the window's printer link answers
// through the setters of PrinterView and load_gcode_file.
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QPointer>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

#include "core/joystick_device.h"
#include "ui/common_widgets.h"
#include "ui/line_number_edit.h"
#include "ui/printer_view.h"

namespace murvane::ui {

// Cards are re-placed at these page widths (both bounds belong to the wider band).
inline constexpr int PRINTER_WIDE_FROM = 1450;
inline constexpr int PRINTER_MEDIUM_FROM = 900;
inline constexpr int RECENT_GCODE_LIMIT = 10;
// The feed and pump sliders never get narrower than this.
inline constexpr int PRINTER_SLIDER_MIN_WIDTH = 120;
// How often the joystick is read while jogging by joystick is on.
inline constexpr int JOYSTICK_POLL_MS = 140;

// A command line of the G-code check: not blank and not a ";" comment.
bool is_gcode_command_line(const QString& line);
// A command line led by G0..G3 or G00..G03 with no digit right after the word.
bool is_gcode_motion_line(const QString& line);
struct GcodeCounts {
    int lines = 0, commands = 0, motions = 0;
};
GcodeCounts count_gcode(const QString& text);
// Path text: separators collapsed and "." components dropped; ".." and letter case kept.
QString gcode_path_text(const QString& path);

class PrinterWorkspaceWidget : public QWidget, public PrinterView {
    Q_OBJECT

public:
    explicit PrinterWorkspaceWidget(const QString& lang = QStringLiteral("ru"));
    // The connection bar lives wherever the window hosts it; an unhosted bar goes with the page.
    ~PrinterWorkspaceWidget() override;

signals:
    void printer_refresh_ports_requested();
    void printer_connect_requested(const QString& port, int baud);
    void printer_disconnect_requested();
    void printer_command_requested(const QString& command);
    void printer_run_requested();
    void printer_pause_requested();
    void printer_resume_requested();
    void printer_stop_requested();
    void printer_emergency_requested();
    void printer_file_selected(const QString& path);
    void printer_gcode_changed(const QString& text);

public:
    QGroupBox* _card(const QString& title = QString());
    QPushButton* _icon_button(const QString& icon_name, const QString& tooltip = QString());
    QLabel* _small_value_box(const QString& text = QStringLiteral("0"));
    void set_connection_compact(bool compact);
    void _clear_content_positions();
    void _apply_responsive_layout(int width);
    // The status block two by two, or one card a row (`stacked`).
    void _place_status_cards(bool stacked);
    void retranslate(const QString& lang);
    void _update_feed_label(int value);
    void _update_extrusion_label(int value);
    void _send_extrusion_setting();
    void _apply_output_settings();
    void _reset_output_settings();
    void _emit_connect();
    void _emit_command();
    void _emit_jog_command(const QString& code);
    void _change_joystick_device(int _index = 0);
    void _set_joystick_enabled(bool enabled);
    void _update_joystick_status(std::optional<bool> connected = std::nullopt, bool deadman = false);
    void _poll_joystick();
    void set_printer_ports(const QStringList& ports) override;
    void set_printer_connected(bool connected) override;
    void append_printer_log(const QString& text) override;
    void set_printer_progress(int current, int total) override;
    void set_gcode_text(const QString& text);
    void load_gcode_file(const QString& path, bool emit_signal = true);
    // Programmatic re-read of the last file: no report.
    void reload_gcode_preview();
    // The reload button: the re-read file is reported as the operator's choice, so the window
    // takes it as the printer program again.
    void _reload_gcode_file();
    void _choose_gcode_file();
    void _add_recent_path(const QString& path);
    void _open_recent_item(QListWidgetItem* item);
    void _clear_gcode_editor();
    void _emit_editor_change();
    void _search_gcode(const QString& text);
    void _validate_gcode();

    // State.
    QString lang;
    std::optional<QString> _last_gcode_path;
    bool _loading_gcode = false;
    QList<QPushButton*> _step_preset_buttons;
    bool _printer_connected = false;
    std::unique_ptr<joystick_device::JoystickReader> _joystick_reader;
    QTimer* _joystick_timer = nullptr;
    std::optional<QString> _responsive_mode;

    // Frame and connection bar.
    QScrollArea* scroll = nullptr;
    QWidget* page = nullptr;
    QWidget* connection_bar = nullptr;
    QLabel* com_label = nullptr;
    FullClickComboBox* printer_port_combo = nullptr;
    QPushButton* printer_refresh_button = nullptr;
    QLabel* speed_label = nullptr;
    FullClickComboBox* printer_baud_combo = nullptr;
    QPushButton* printer_connect_button = nullptr;
    QPushButton* printer_disconnect_button = nullptr;
    QGridLayout* content = nullptr;

    // G-code card.
    QGroupBox* gcode_group = nullptr;
    QPushButton* printer_load_file_button = nullptr;
    QPushButton* printer_reload_file_button = nullptr;
    QPushButton* printer_preview_button = nullptr;
    QPushButton* printer_edit_button = nullptr;
    QPushButton* printer_clear_editor_button = nullptr;
    QLineEdit* gcode_search = nullptr;
    LineNumberPlainTextEdit* printer_gcode_text = nullptr;
    QGroupBox* recent_group = nullptr;
    QLabel* recent_title = nullptr;
    QListWidget* printer_recent_list = nullptr;
    QPushButton* printer_open_file_button = nullptr;

    // Command line, job buttons and progress: the bar above the scrolling cards.
    QWidget* job_bar = nullptr;
    QLineEdit* printer_command_edit = nullptr;
    QPushButton* printer_send_button = nullptr;
    QPushButton* printer_run_button = nullptr;
    QPushButton* printer_pause_button = nullptr;
    QPushButton* printer_resume_button = nullptr;
    QPushButton* printer_stop_button = nullptr;
    QPushButton* printer_emergency_button = nullptr;
    QProgressBar* printer_progress = nullptr;
    // Axes and console.
    QGroupBox* axes_group = nullptr;
    QLabel* axes_title = nullptr;
    QMap<QString, QLabel*> printer_axis_value_labels;
    QMap<QString, QPushButton*> printer_axis_zero_buttons;
    QPushButton* printer_home_button = nullptr;
    QPushButton* printer_zero_button = nullptr;
    QPushButton* printer_pause_job_button = nullptr;
    QPushButton* printer_stop_job_button = nullptr;
    QGroupBox* console_group = nullptr;
    QLabel* console_title = nullptr;
    QPushButton* printer_log_clear_button = nullptr;
    QPlainTextEdit* printer_log = nullptr;

    // Manual jog and joystick.
    QGroupBox* manual_group = nullptr;
    QLabel* manual_title = nullptr;
    // In fill order: Y+, X-, X+, Y-, Z+, Z- (QMap would sort the keys).
    QList<QPair<QString, QPushButton*>> printer_jog_buttons;
    QLabel* step_title = nullptr;
    QLabel* printer_jog_step_label = nullptr;
    QDoubleSpinBox* printer_jog_step = nullptr;
    QCheckBox* printer_continuous_move = nullptr;
    QGroupBox* joystick_group = nullptr;
    QCheckBox* joystick_enable = nullptr;
    QLabel* joystick_status = nullptr;
    QLabel* joystick_device_label = nullptr;
    FullClickComboBox* joystick_device = nullptr;
    QLabel* joystick_step_label = nullptr;
    QDoubleSpinBox* joystick_step = nullptr;

    // Feed, pump and material.
    QWidget* status_widget = nullptr;
    QGridLayout* status_grid = nullptr;
    QGroupBox* feed_group = nullptr;
    QLabel* feed_title = nullptr;
    QLabel* printer_feed_min = nullptr;
    QLabel* printer_feed_max = nullptr;
    QPushButton* feed_minus = nullptr;
    QSlider* feed_slider = nullptr;
    QPushButton* feed_plus = nullptr;
    QLabel* printer_feed_current = nullptr;
    QLabel* printer_feed_target = nullptr;
    QGroupBox* extrusion_group = nullptr;
    QLabel* extrusion_title = nullptr;
    QLabel* printer_extrusion_min = nullptr;
    QLabel* printer_extrusion_max = nullptr;
    QPushButton* extrusion_minus = nullptr;
    QSlider* extrusion_slider = nullptr;
    QPushButton* extrusion_plus = nullptr;
    QLabel* printer_pump_state = nullptr;
    QLabel* printer_extrusion_target = nullptr;
    QGroupBox* material_group = nullptr;
    QLabel* material_title = nullptr;
    QProgressBar* printer_material_level = nullptr;
    QLabel* printer_material_percent = nullptr;
    QLabel* printer_material_caption = nullptr;
    QWidget* output_actions = nullptr;
    QPushButton* apply_button = nullptr;
    QPushButton* cancel_button = nullptr;

    QPushButton* jog_button(const QString& code) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    // One joystick sample; tests replace the device.
    virtual joystick_device::JoystickState read_joystick();

private:
    void _build_ui();
    void build_gcode_card();
    void build_command_and_axes();
    void build_manual_card();
    void build_status_row();
    void connect_controls();
    QPointer<QWidget> connection_bar_guard_;
    void _print_command(const QString& command) { emit printer_command_requested(command); }
};

}  // namespace murvane::ui
