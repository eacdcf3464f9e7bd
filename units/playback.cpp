/*
 * Steps one integer position through the viewport's toolpath movements and shows it in three
 * places: the viewport's drawing limit, the placement dock and the marked line in the G-code
 * editor. The timer and the dock's seek request both change that position and then call
 * show_position; starting playback sends it out itself, together with the movement count. The
 * editor line comes from an index of move lines that is built when first needed and then kept, so
 * a changed editor text needs a call to rebuild_simulation_gcode_line_index.
 */
#include "units/playback.h"

#include <QDockWidget>
#include <QLabel>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <string_view>

#include "core/pynum.h"
#include "core/text_io.h"
#include "units/gcode_editor_widgets.h"
#include "gui_base/i18n.h"
#include "gui_base/qt_support.h"
#include "gui_base/qt_text.h"
#include "scene/viewport.h"
#include "ui/line_number_edit.h"
#include "ui/right_panel.h"

namespace murvane::main {

namespace {

// At speed 1 a path of at least this many movements takes about this many ticks before rounding,
// so 2600 ticks of 40 ms, or 104 s.
constexpr double BASE_STEP_DIVISOR = 2600.0;
constexpr double LOWEST_SPEED = 0.1;

bool is_executable_word(std::string_view word) {
    return word == "G0" || word == "G00" || word == "G1" || word == "G01";
}

}  // namespace

std::int64_t simulation_step(std::int64_t total, double speed) {
    const double base = std::max(1.0, static_cast<double>(total) / BASE_STEP_DIVISOR);
    return std::max<std::int64_t>(1, pynum::round_int(base * std::max(LOWEST_SPEED, speed)));
}

// Cuts each line at its first semicolon, strips it and tests only its first word, in upper case.
// "g1 x5 ; wall" counts, while "N10 G1 X5" and "G1X5" do not.
std::vector<int> executable_gcode_lines(const QString& text) {
    std::vector<int> lines;
    const std::string all = qt_text::to_std(text);
    int number = 0;
    for (std::string_view line : text_io::splitlines(all)) {
        // Counted before any line is skipped, so the numbers match the editor: a comment, a blank
        // line and then "G1 X1" give 3.
        ++number;
        const std::size_t semicolon = line.find(';');
        if (semicolon != std::string_view::npos) line = line.substr(0, semicolon);
        line = pynum::strip(line);
        if (line.empty()) continue;
        // The first word ends at white space (any Unicode blank) or at the end of the line.
        for (std::size_t length = 2; length <= 3 && length <= line.size(); ++length) {
            std::string word(line.substr(0, length));
            for (char& c : word)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            const std::string_view rest = line.substr(length);
            // lstrip shortens the rest only if it starts with a blank, which proves that the word
            // ends here. For "G00 X1" the two-letter try "G0" fails on the rest "0 X1", and the
            // three-letter try matches.
            if (is_executable_word(word) && (rest.empty() || pynum::lstrip(rest).size() < rest.size())) {
                lines.push_back(number);
                break;
            }
        }
    }
    return lines;
}

int simulation_source_line(const std::vector<int>& lines, std::int64_t total, std::int64_t position) {
    const auto n = static_cast<std::int64_t>(lines.size());
    if (n == 0 || total <= 0) return 0;
    // Playback ends at position == total, one past the last movement, so that end maps to the last
    // line.
    const std::int64_t p = std::clamp<std::int64_t>(position, 0, total - 1);
    // A single movement would otherwise divide by zero.
    const double d = static_cast<double>(std::max<std::int64_t>(1, total - 1));
    const std::int64_t i = std::clamp<std::int64_t>(pynum::round_int(static_cast<double>(p) * static_cast<double>(n - 1) / d), 0, n - 1);
    return lines[static_cast<std::size_t>(i)];
}

// The parts are copied, but their editor member is a reference: widget pointers set in it later
// are seen here, and the struct has to outlive this object.
Playback::Playback(const PlaybackParts& parts, const InterfaceLanguage& language, QObject* parent)
    : QObject(parent), parts_(parts) {
    language.keep_copy(language_, this);
    playback.simulation_timer = new QTimer(this);
    playback.simulation_timer->setInterval(PLAYBACK_TICK_MS);
    connect(playback.simulation_timer, &QTimer::timeout, this,
            qt_support::guarded("simulation_tick", [this] { simulation_tick(); }));
}

// Read from the viewport on each call, so a toolpath replaced during playback counts from the next
// tick.
std::int64_t Playback::segment_count() const {
    return parts_.viewport ? static_cast<std::int64_t>(parts_.viewport->gcode_segments.size()) : 0;
}

// Resumes from the kept position, which is how play continues after a pause. Without movements it
// shows a message and leaves the position alone.
void Playback::start_simulation() {
    const std::int64_t total = segment_count();
    if (total <= 0) {
        if (parts_.status_bar)
            parts_.status_bar->showMessage(i18n::t(language_, QStringLiteral("simulation_no_gcode")), 4000);
        return;
    }
    auto& s = playback;
    // The last tick leaves the position at total, so play after a finished run starts over. The
    // same holds if a shorter toolpath has been loaded since.
    if (s.simulation_position >= total) s.simulation_position = 0;
    // A total above 0 implies a viewport, so the pointer needs no test from here on.
    parts_.viewport->recover_rendering(true);
    parts_.viewport->set_gcode_simulation_limit(static_cast<double>(s.simulation_position));
    if (parts_.placement) {
        parts_.placement->set_simulation_count(static_cast<int>(total));
        parts_.placement->set_simulation_position(static_cast<int>(s.simulation_position));
    }
    highlight_simulation_gcode_line(s.simulation_position);
    // Starting a QTimer that already runs restarts its interval, so a second play request does not
    // double the ticks.
    if (s.simulation_timer) s.simulation_timer->start();
}

void Playback::pause_simulation() {
    if (playback.simulation_timer) playback.simulation_timer->stop();
}

// Unlike a pause this loses the position, and it passes the viewport no limit at all, where a seek
// to the start passes a limit of 0.
void Playback::stop_simulation() {
    auto& s = playback;
    if (s.simulation_timer) s.simulation_timer->stop();
    s.simulation_position = 0;
    if (parts_.viewport) parts_.viewport->set_gcode_simulation_limit(std::nullopt);
    if (parts_.placement) parts_.placement->set_simulation_position(0);
    clear_simulation_gcode_highlight();
}

void Playback::show_position() {
    const std::int64_t position = playback.simulation_position;
    if (parts_.viewport) parts_.viewport->set_gcode_simulation_limit(static_cast<double>(position));
    if (parts_.placement) parts_.placement->set_simulation_position(static_cast<int>(position));
    highlight_simulation_gcode_line(position);
}

// Accepts 0 up to and including total. The timer is left as it is, so a running playback goes on
// from the new position.
void Playback::seek_simulation(std::int64_t position) {
    playback.simulation_position = std::clamp<std::int64_t>(position, 0, segment_count());
    show_position();
}

void Playback::simulation_tick() {
    const std::int64_t total = segment_count();
    // The toolpath can vanish while the timer runs; playback then resets fully instead of ticking
    // on.
    if (total <= 0) {
        stop_simulation();
        return;
    }
    const double speed = parts_.placement ? parts_.placement->simulation_speed_value() : 1.0;
    auto& s = playback;
    // Capped at the end: from 25995 of 26000 a step of 10 lands on 26000.
    s.simulation_position = std::min(total, s.simulation_position + simulation_step(total, speed));
    show_position();
    if (s.simulation_position >= total && s.simulation_timer) s.simulation_timer->stop();
}

void Playback::rebuild_simulation_gcode_line_index() {
    if (!parts_.editor.gcode_editor) {
        playback.simulation_gcode_lines.clear();
        return;
    }
    playback.simulation_gcode_lines = executable_gcode_lines(parts_.editor.gcode_editor->toPlainText());
}

int Playback::simulation_source_line(std::int64_t segment_position) const {
    // The qualified name picks the free function; unqualified, the lookup would stop at this
    // one-argument member.
    return main::simulation_source_line(playback.simulation_gcode_lines, segment_count(), segment_position);
}

void Playback::highlight_simulation_gcode_line(std::int64_t segment_position) {
    ui::LineNumberPlainTextEdit* editor = parts_.editor.gcode_editor;
    // While the dock is hidden the line index is not built and the editor's cursor does not move.
    if (!editor || !parts_.editor.gcode_editor_dock || !parts_.editor.gcode_editor_dock->isVisible()) return;
    if (playback.simulation_gcode_lines.empty()) rebuild_simulation_gcode_line_index();
    const int line = simulation_source_line(segment_position);
    if (line <= 0) return;
    // The index counts lines from 1, findBlockByLineNumber from 0.
    const QTextBlock block = editor->document()->findBlockByLineNumber(line - 1);
    if (!block.isValid()) return;
    QTextCursor cursor(block);
    cursor.select(QTextCursor::LineUnderCursor);
    QTextEdit::ExtraSelection selection;
    // The mark is given by position alone: a full-width selection that ends inside its line is
    // drawn only under the text, where the editor's own selection covers it.
    selection.cursor = QTextCursor(block);
    selection.format.setBackground(SIMULATION_HIGHLIGHT_COLOR);
    selection.format.setProperty(QTextFormat::FullWidthSelection, true);
    // This call replaces the whole list of extra selections, which removes the previous mark.
    editor->setExtraSelections({selection});
    // The cursor has to move first, because centerCursor scrolls to wherever it stands.
    editor->setTextCursor(cursor);
    editor->centerCursor();
    if (parts_.editor.gcode_current_line)
        parts_.editor.gcode_current_line->setText(QStringLiteral("Строка симуляции: ") + QString::number(line));
}

void Playback::clear_simulation_gcode_highlight() {
    if (parts_.editor.gcode_editor) parts_.editor.gcode_editor->setExtraSelections({});
    if (parts_.editor.gcode_current_line) parts_.editor.gcode_current_line->setText(QStringLiteral("Строка симуляции: —"));
}

// Each call adds another set of connections, so a second call would make every request run twice.
void Playback::connect_dock() {
    using qt_support::guarded;
    ui::PlacementDock* dock = parts_.placement;
    if (dock == nullptr) return;
    using Dock = ui::PlacementDock;
    connect(dock, &Dock::simulation_play_requested, this, guarded("start_simulation", [this] { start_simulation(); }));
    connect(dock, &Dock::simulation_pause_requested, this, guarded("pause_simulation", [this] { pause_simulation(); }));
    connect(dock, &Dock::simulation_stop_requested, this, guarded("stop_simulation", [this] { stop_simulation(); }));
    connect(dock, &Dock::simulation_seek_requested, this,
            guarded("seek_simulation", [this](int position) { seek_simulation(position); }));
}

}  // namespace murvane::main
