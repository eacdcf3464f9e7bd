#pragma once
// Toolpath playback: the viewport draws the toolpath growing movement by movement on a 40 ms
// timer, and the G-code editor marks the line that the shown position maps to.
#include <QColor>
#include <QObject>
#include <QString>

#include <cstdint>
#include <vector>

#include "gui_base/interface_language.h"

class QStatusBar;
class QTimer;

namespace murvane::ui {
class PlacementDock;
}

namespace murvane::main {

class Viewport;
struct GcodeEditorWidgets;

// One playback step of the toolpath simulation.
inline constexpr int PLAYBACK_TICK_MS = 40;

// Background of the marked line.
inline const QColor SIMULATION_HIGHLIGHT_COLOR(255, 214, 102, 105);

// Movements per tick: max(1, round_half_even(max(1, total / 2600) * max(0.1, speed))).
std::int64_t simulation_step(std::int64_t total, double speed);
// The 1-based numbers of the executable move lines (first word G0, G00, G1 or G01) of a text.
std::vector<int> executable_gcode_lines(const QString& text);
// The line of `lines` that position maps to among `total` movements; 0 without lines or movements.
int simulation_source_line(const std::vector<int>& lines, std::int64_t total, std::int64_t position);

// What playback works on: the viewport it limits, the placement dock's slider and speed, the
// G-code editor it marks and the status bar that takes its messages.
struct PlaybackParts {
    QStatusBar* status_bar = nullptr;
    Viewport* viewport = nullptr;
    ui::PlacementDock* placement = nullptr;
    const GcodeEditorWidgets& editor;
};

class Playback : public QObject {
    Q_OBJECT

public:
    // `language` is the window's, read on each message.
    Playback(const PlaybackParts& parts, const InterfaceLanguage& language, QObject* parent = nullptr);

    void start_simulation();
    void pause_simulation();
    void stop_simulation();
    void seek_simulation(std::int64_t position);
    void simulation_tick();
    void rebuild_simulation_gcode_line_index();
    int simulation_source_line(std::int64_t segment_position) const;
    void highlight_simulation_gcode_line(std::int64_t segment_position);
    void clear_simulation_gcode_highlight();
    // The next playback starts from the first movement; nothing shown changes.
    void rewind() { playback.simulation_position = 0; }

    // The placement dock's play, pause, stop and seek requests.
    void connect_dock();

    // Number of toolpath movements the viewport holds (0 without a toolpath).
    std::int64_t segment_count() const;

    struct PlaybackState {
        std::int64_t simulation_position = 0;
        std::vector<int> simulation_gcode_lines;  // 1-based executable editor lines; empty: not built
        QTimer* simulation_timer = nullptr;
    } playback;

private:
    void show_position();

    PlaybackParts parts_;
    QString language_;  // follows the interface language
};

}  // namespace murvane::main
