// The placement unit on a real window: the summary line in the dock and the status bar.
#include <gtest/gtest.h>

#include <QLabel>
#include <QStatusBar>

#include "controllers/placement_controller.h"
#include "gui_test_support.h"
#include "qt_ui/main_window.h"
#include "ui/right_panel.h"

using namespace murvane;

// The language is set before the update because the expected sentence is the English one, and the
// same text must reach both the status bar and the dock.
TEST(PlacementController, SummaryInDockAndStatusBar) {
    main::MainWindow w;
    w.state.language = QStringLiteral("en");
    main::PlacementController placement(w);
    // Rounding shows here: 41.87 becomes 41.9 and 910.6 becomes 911.
    placement.update_placement_summary({41.87, 5, 6, 910.6});
    const QString want = QStringLiteral("Build-area occupancy: 41.9% | on bed: 5/6 | estimated transitions: 911 mm");
    EXPECT_EQ(w.statusBar()->currentMessage(), want);
    ASSERT_NE(w.right.placement, nullptr);
    EXPECT_EQ(w.right.placement->placement_summary->text(), want);

    // A default summary still writes a full line of zeros.
    placement.update_placement_summary({});
    EXPECT_EQ(w.statusBar()->currentMessage(),
              QStringLiteral("Build-area occupancy: 0.0% | on bed: 0/0 | estimated transitions: 0 mm"));
}
