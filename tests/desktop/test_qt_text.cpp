/*
 * Checks template filling and rounding, the last component of a path, and a viewport's resize
 * signal and language choice. The text cases compare returned strings directly. The viewport case
 * runs the pending events after each size change before it counts signals.
 */
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "gui_base/i18n.h"
#include "gui_base/qt_text.h"
#include "scene/viewport.h"

using murvane::qt_text::fill;

TEST(QtText, FillsTranslationTemplates) {
    using murvane::i18n::t;
    // 1535.5 is an exact tie and goes to the even 1536, which rounding half up would give too; the
    // 2.5 case tells the two rules apart.
    EXPECT_EQ(fill(t("en", "memory_value"), {{"value", 1535.5}}), "Memory: 1536 MB");
    EXPECT_EQ(fill(t("en", "memory_value"), {{"value", 2.5}}), "Memory: 2 MB");  // half to even
    EXPECT_EQ(fill(t("ru", "models_added"), {{"count", 3}, {"cache", 0}}), "Добавлено 3D-моделей: 3; из кэша: 0");
    EXPECT_EQ(fill(t("en", "placement_summary"), {{"percent", 12.345}, {"inside", 2}, {"total", 3}, {"travel", 1499.5}}),
              "Build-area occupancy: 12.3% | on bed: 2/3 | estimated transitions: 1500 mm");
    // A name without a value keeps its braces.
    EXPECT_EQ(fill("{a} {b} {a:.2f}", {{"a", 50.0}}), "50.0 {b} 50.00");
    EXPECT_EQ(fill("{name}", {{"name", QStringLiteral("файл.stl")}}), "файл.stl");
    EXPECT_EQ(fill("no close {", {}), "no close {");
    EXPECT_EQ(murvane::qt_text::fixed(0.125, 2), "0.12");
}

TEST(Viewport, EveryResizeEmitsResizedOnceAfterTheBase) {
    murvane::main::Viewport view;
    int width_seen = -1;
    QObject::connect(&view, &murvane::main::Viewport::resized, [&] { width_seen = view.width(); });
    QSignalSpy spy(&view, &murvane::main::Viewport::resized);
    view.resize(640, 400);  // above the view's minimum of 480 x 320
    view.show();
    QCoreApplication::processEvents();
    // Showing may emit more than once, so the count so far is the baseline.
    const int after_show = spy.count();
    EXPECT_GE(after_show, 1);
    view.resize(800, 480);
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), after_show + 1);
    EXPECT_EQ(width_seen, 800);
    // Codes match by exact case: "EN" ends at "ru", while "en" below is accepted.
    for (const char* code : {"EN", "de", ""}) {
        view.retranslate(code);
        EXPECT_EQ(view.language(), "ru");
    }
    view.retranslate("en");
    EXPECT_EQ(view.language(), "en");
}

TEST(QtText, PathNameIsTheLastComponent) {
    const std::pair<const char*, const char*> cases[] = {
        {"/models/Wall.STL", "Wall.STL"}, {"plan.dxf", "plan.dxf"}, {"/models/dir/", "dir"}, {"", ""}, {"/", ""}};
    for (const auto& [path, name] : cases)
        EXPECT_EQ(murvane::qt_text::path_name(QString::fromUtf8(path)), QString::fromUtf8(name)) << path;
}
