/*
 * Playback is tested from its arithmetic up to the pixels on screen. The rule tests pass plain
 * numbers and text to free functions, while the others drive a playback object through its methods
 * or through the dock's signals. Its central state is a position counted in toolpath segments,
 * which the tests follow into the viewport's limit, the dock's label and the editor's highlighted
 * line. Ticks are called by hand, so results don't depend on how fast the timer fires. A toolpath
 * has to be in place before playback starts, otherwise starting only puts a message in the status
 * bar.
 */
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QPointer>
#include <QStatusBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

#include "gui_test_support.h"
#include "printer_link_fixture.h"
#include "units/playback.h"
#include "ui/right_panel.h"
#include "tests/desktop/window_parts.h"

using namespace printer_fixture;
using murvane::main::executable_gcode_lines;
using murvane::main::simulation_step;
namespace fs = std::filesystem;

TEST(PlaybackRules, StepPerTickGrowsWithTheToolpath) {
    struct Case {
        std::int64_t total;
        double speed;
        std::int64_t step;
    };
    // The rows agree with max(1, total / 2600) * speed, rounded once at the end with halves to
    // even and never below 1. For 6500 segments at speed 5 that is 2.5 * 5 = 12.5, so 12; rounding
    // 2.5 before multiplying would give 10. The 0.25 and 0.0 rows hold the lower bound, without
    // which a slow playback would stand still.
    const Case cases[] = {
        {1000, 0.25, 1}, {1000, 0.5, 1}, {1000, 1, 1},  {1000, 2, 2},     {1000, 5, 5},     {1000, 10, 10},
        {3900, 1, 2},    {6500, 1, 2},   {6500, 5, 12}, {26000, 0.25, 2}, {26000, 1, 10},   {26000, 0.0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.total) + " at " + std::to_string(c.speed));
        EXPECT_EQ(simulation_step(c.total, c.speed), c.step);
    }
}

TEST(PlaybackRules, PositionsMapProportionallyOntoExecutableLines) {
    const std::vector<int> lines = {3, 5, 9};
    const int expected[] = {3, 3, 5, 9, 9, 9};  // positions 0..5 of 5 segments; halves to even
    for (int position = 0; position <= 5; ++position)
        EXPECT_EQ(murvane::main::simulation_source_line(lines, 5, position), expected[position]) << position;
    // With a single segment both the start and the end position belong to the first line, so the
    // segment count minus one must not end up as a divisor of zero.
    EXPECT_EQ(murvane::main::simulation_source_line(lines, 1, 0), 3);
    EXPECT_EQ(murvane::main::simulation_source_line(lines, 1, 1), 3);
    // Source lines count from 1, which leaves 0 free to mean that there is no line to show, either
    // because no line is executable or because there are no segments.
    EXPECT_EQ(murvane::main::simulation_source_line({}, 5, 2), 0);
    EXPECT_EQ(murvane::main::simulation_source_line(lines, 0, 0), 0);
}

TEST(PlaybackRules, ExecutableLinesAreG0AndG1AsFirstWord) {
    const QString text = QStringLiteral(
        "g1 x10\n"                    // 1 yes
        "   G00 X0 Y0 ; travel\n"     // 2 yes
        "G1X10\n"                     // 3 no
        "N10 G1 X5\n"                 // 4 no
        "; G1 X5\n"                   // 5 no
        "\n"                          // 6 empty, still numbered
        "G2 X5 Y5 I1 J0\n"            // 7 no
        "G001 X1\n"                   // 8 no
        "G01\n"                       // 9 yes
        "G0\tZ5\n");                  // 10 yes
    // The word must be exactly G0, G00, G1 or G01 in either case, ended by whitespace or the end
    // of the line. Leading blanks are skipped, but a line number or an attached coordinate makes
    // it a different word. Rejected lines still count, which is why the last two results are 9 and
    // 10.
    EXPECT_EQ(executable_gcode_lines(text), (std::vector<int>{1, 2, 9, 10}));
}

namespace {

// Gives a window a toolpath of the wanted length without slicing or loading a file. The segments
// are default ones, because these tests depend on how many there are and not on their geometry.
// The viewport and the dock are set separately and must agree on the count.
struct PlaybackWindow {
    MainWindow w;
    explicit PlaybackWindow(std::size_t segments) {
        gui_test::parts(w).central.viewport->gcode_segments.resize(segments);
        gui_test::parts(w).right.placement->set_simulation_count(static_cast<int>(segments));
    }
    // A combo box that isn't editable ignores text matching none of its items, so the text must be
    // spelled exactly as in the list, including the multiplication sign.
    void speed(const char* text) { gui_test::parts(w).right.placement->simulation_speed->setCurrentText(QString::fromUtf8(text)); }
};

}  // namespace

TEST(Playback, PlayTickSeekStop) {
    {
        SCOPED_TRACE("no toolpath");
        PlaybackWindow p(0);
        p.w.simulation().start_simulation();
        EXPECT_FALSE(p.w.simulation().playback.simulation_timer->isActive());
        EXPECT_EQ(p.w.statusBar()->currentMessage(), "Сначала выполните нарезку или откройте G-code.");
    }
    PlaybackWindow p(10);
    auto& sim = p.w.simulation();
    // The position is set directly to just short of the end, so a single tick at speed 5 would
    // reach 13 and has to be cut to 10. Reaching the end also stops the timer.
    p.w.simulation().playback.simulation_position = 8;
    p.speed("5×");
    sim.start_simulation();
    EXPECT_TRUE(p.w.simulation().playback.simulation_timer->isActive());
    // Starting in the middle resumes from there, and the viewport is limited at once, before the
    // first tick.
    EXPECT_EQ(gui_test::parts(p.w).central.viewport->gcode_simulation_limit, 8);
    sim.simulation_tick();
    EXPECT_EQ(p.w.simulation().playback.simulation_position, 10);
    EXPECT_EQ(gui_test::parts(p.w).central.viewport->gcode_simulation_limit, 10);
    EXPECT_FALSE(p.w.simulation().playback.simulation_timer->isActive());
    EXPECT_EQ(gui_test::parts(p.w).right.placement->simulation_position_label->text(), "10 / 10");
    sim.start_simulation();  // from the end: starts over
    EXPECT_EQ(p.w.simulation().playback.simulation_position, 0);
    // Pausing first keeps the timer out of the seek checks, which cover both ends of the range: -3
    // becomes 0 and 99 becomes 10.
    sim.pause_simulation();
    sim.seek_simulation(-3);
    EXPECT_EQ(p.w.simulation().playback.simulation_position, 0);
    EXPECT_EQ(gui_test::parts(p.w).central.viewport->gcode_simulation_limit, 0);  // the playback view, not the static one
    sim.seek_simulation(99);
    EXPECT_EQ(p.w.simulation().playback.simulation_position, 10);
    EXPECT_FALSE(p.w.simulation().playback.simulation_timer->isActive());
    sim.stop_simulation();
    EXPECT_EQ(p.w.simulation().playback.simulation_position, 0);
    // Stopping removes the limit altogether, which differs from a limit of 0: no value means the
    // static view, while 0 is playback at its very start.
    EXPECT_FALSE(gui_test::parts(p.w).central.viewport->gcode_simulation_limit.has_value());
    EXPECT_EQ(gui_test::parts(p.w).editor.gcode_current_line->text(), "Строка симуляции: —");
    // The toolpath gone while playing: the next tick stops.
    sim.start_simulation();
    gui_test::parts(p.w).central.viewport->gcode_segments.clear();
    sim.simulation_tick();
    EXPECT_FALSE(p.w.simulation().playback.simulation_timer->isActive());
}

// The dock's four requests reach the playback: seek, play, pause and stop as the controls ask.
TEST(Playback, DockRequestsReachThePlayback) {
    PlaybackWindow p(10);
    auto& s = p.w.simulation().playback;
    murvane::ui::PlacementDock* dock = gui_test::parts(p.w).right.placement;
    // Signals are emitted on the dock itself, so this covers the window's wiring as well as the
    // playback methods. Pausing must keep position 4, and only the stop request returns it to 0.
    emit dock->simulation_seek_requested(4);
    EXPECT_EQ(s.simulation_position, 4);
    EXPECT_EQ(gui_test::parts(p.w).central.viewport->gcode_simulation_limit, 4);
    emit dock->simulation_play_requested();
    EXPECT_TRUE(s.simulation_timer->isActive());
    emit dock->simulation_pause_requested();
    EXPECT_FALSE(s.simulation_timer->isActive());
    EXPECT_EQ(s.simulation_position, 4);
    emit dock->simulation_stop_requested();
    EXPECT_EQ(s.simulation_position, 0);
    EXPECT_FALSE(gui_test::parts(p.w).central.viewport->gcode_simulation_limit.has_value());
}

// Built from its parts alone, without a window: the dock's requests reach it while it lives, and
// its connections and timer go with it.
TEST(Playback, StandsOnItsPartsAndTakesItsConnectionsAlong) {
    const murvane::InterfaceLanguage lang(QStringLiteral("ru"));
    murvane::main::GcodeEditorWidgets editor;
    QStatusBar status;
    murvane::ui::PlacementDock dock(lang.current());
    // The playback is held by pointer so that it can be destroyed while the dock and status bar
    // live on. With a null second part it behaves as if no toolpath were loaded, and a play
    // request still gives the message.
    auto playback = std::make_unique<murvane::main::Playback>(
        murvane::main::PlaybackParts{&status, nullptr, &dock, editor}, lang);
    playback->connect_dock();
    // A QPointer turns null when its object is deleted, so the check after the reset can tell that
    // the timer is gone without touching freed memory.
    QPointer<QTimer> timer = playback->playback.simulation_timer;
    emit dock.simulation_play_requested();
    EXPECT_EQ(status.currentMessage(), "Сначала выполните нарезку или откройте G-code.");
    // The old message is cleared so that the last check would notice a new one from a connection
    // that outlived the playback.
    status.clearMessage();
    playback.reset();
    EXPECT_TRUE(timer.isNull());
    emit dock.simulation_play_requested();
    EXPECT_TRUE(status.currentMessage().isEmpty());
}

// The language is an object it follows: each change reaches its next message.
TEST(Playback, FollowsTheInterfaceLanguage) {
    murvane::InterfaceLanguage lang(QStringLiteral("ru"));
    murvane::main::GcodeEditorWidgets editor;
    QStatusBar status;
    murvane::ui::PlacementDock dock(lang.current());
    murvane::main::Playback playback(murvane::main::PlaybackParts{&status, nullptr, &dock, editor}, lang);
    playback.connect_dock();
    // Going back to the first language shows that the text is looked up for each message and not
    // kept from an earlier one. The playback is connected once and never rebuilt between steps.
    const std::pair<const char*, const char*> steps[] = {{"ru", "Сначала выполните нарезку или откройте G-code."},
                                                         {"en", "Slice or open a G-code file first."},
                                                         {"ru", "Сначала выполните нарезку или откройте G-code."}};
    for (const auto& [code, text] : steps) {
        lang.set(QString::fromLatin1(code));
        emit dock.simulation_play_requested();
        EXPECT_EQ(status.currentMessage(), QString::fromUtf8(text)) << code;
    }
}

TEST(Playback, HiddenEditorDockIsLeftAlone) {
    PlaybackWindow p(5);
    gui_test::parts(p.w).editor.gcode_editor->setPlainText(QStringLiteral("G1 X1\nG1 X2"));
    p.w.simulation().seek_simulation(3);
    EXPECT_EQ(gui_test::parts(p.w).editor.gcode_current_line->text(), "Строка симуляции: —");
    EXPECT_TRUE(gui_test::parts(p.w).editor.gcode_editor->extraSelections().isEmpty());
}

TEST(Playback, ScreenshotShowsTheHighlightOnTheCurrentLine) {
    MainWindow w;
    w.resize(1400, 900);
    w.show();
    QString program;
    for (int i = 0; i < 40; ++i) program += QStringLiteral("G1 X%1 Y%2 Z1\n").arg(i * 10).arg(i % 2 ? 50 : 0);
    const fs::path file = gui_test::data_dir() / "playback" / "wave.gcode";
    write_file(file, program.toStdString());
    ASSERT_TRUE(w.gcode_editor_ui().apply_gcode_to_viewport(file, true));
    gui_test::parts(w).toolbars.workspace_bar->set_current_index(2);  // shows the dock and fills the editor
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_EQ(gui_test::parts(w).editor.gcode_editor->toPlainText(), program);
    const auto total = static_cast<std::int64_t>(gui_test::parts(w).central.viewport->gcode_segments.size());
    // More than 10 segments give the ticks below room to move the position well into the program.
    ASSERT_GT(total, 10);
    w.simulation().start_simulation();
    for (int i = 0; i < 12; ++i) w.simulation().simulation_tick();
    w.simulation().pause_simulation();
    const int line = w.simulation().simulation_source_line(w.simulation().playback.simulation_position);
    ASSERT_GT(line, 1);
    EXPECT_EQ(gui_test::parts(w).editor.gcode_current_line->text(), QStringLiteral("Строка симуляции: ") + QString::number(line));
    // An editor without focus paints no blinking caret, which keeps the picture the same from run
    // to run.
    gui_test::parts(w).editor.gcode_editor->clearFocus();
    QApplication::processEvents();

    auto* editor = gui_test::parts(w).editor.gcode_editor;
    const QImage shot = editor->viewport()->grab().toImage();
    const QDir pictures(QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots"));
    pictures.mkpath(QStringLiteral("."));
    // The saved picture is for people to look at; the checks below read the image in memory.
    shot.save(pictures.filePath(QStringLiteral("playback_highlight.png")));
    // Source lines count from 1 and text blocks from 0.
    const QTextBlock block = editor->document()->findBlockByNumber(line - 1);
    QTextCursor at(block);
    const QRect rect = editor->cursorRect(at);
    const int y = rect.center().y();
    const int x = shot.width() - 6;  // beyond the text: only the line's background
    // The editor's ground, sampled on the line above.
    const QColor ground = shot.pixelColor(x, y - rect.height() - 2);
    // The highlight is painted with alpha 105 of 255 over the ground, so each channel is ground *
    // (1 - a) + colour * a. On a white ground that gives 255, 238 and 192. The tolerance of 4
    // allows for rounding in the blending.
    const double a = 105.0 / 255.0;
    const QColor expected(qRound(ground.red() * (1 - a) + 255 * a), qRound(ground.green() * (1 - a) + 214 * a),
                          qRound(ground.blue() * (1 - a) + 102 * a));
    const QColor got = shot.pixelColor(x, y);
    EXPECT_NEAR(got.red(), expected.red(), 4) << got.name().toStdString() << " over " << ground.name().toStdString();
    EXPECT_NEAR(got.green(), expected.green(), 4) << got.name().toStdString();
    EXPECT_NEAR(got.blue(), expected.blue(), 4) << got.name().toStdString();
    // The highlight is the editor's only extra selection and its text cursor covers the line.
    ASSERT_EQ(editor->extraSelections().size(), 1);
    EXPECT_EQ(editor->extraSelections()[0].format.background().color(), QColor(255, 214, 102, 105));
    EXPECT_EQ(editor->textCursor().selectedText(), block.text());
}
