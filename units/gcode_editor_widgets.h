#pragma once
// The G-code editor dock's widgets: the editor unit keeps them, playback and the printer link
// read them.
class QCheckBox;
class QDockWidget;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace murvane::ui {
class LineNumberPlainTextEdit;
}

namespace murvane::main {

// The editor dock's widgets, its apply timer and the flag that tells a load from an edit.
struct GcodeEditorWidgets {
    ui::LineNumberPlainTextEdit* gcode_editor = nullptr;
    QLineEdit* gcode_search = nullptr;
    QPushButton* gcode_search_prev = nullptr;
    QPushButton* gcode_search_next = nullptr;
    QCheckBox* gcode_case_sensitive = nullptr;
    QLabel* gcode_search_count = nullptr;
    QLineEdit* gcode_replace = nullptr;
    QPushButton* gcode_replace_one = nullptr;
    QPushButton* gcode_replace_all = nullptr;
    QLabel* gcode_current_line = nullptr;
    QLabel* gcode_editor_status = nullptr;
    QDockWidget* gcode_editor_dock = nullptr;
    bool gcode_editor_loading = false;
    QTimer* gcode_editor_timer = nullptr;
};

}  // namespace murvane::main
