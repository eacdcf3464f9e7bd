// The transform form shows the values in force: after undo, and when a typed value is outside a
// field's range (refused where the operator sees it, never turned into another number).
#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>

#include "units/history_controller.h"
#include "units/language_switch.h"
#include "gui_test_support.h"
#include "window/main_window.h"
#include "units/transform_sync.h"
#include "scene/viewport.h"
#include "tests/desktop/scene_fixture.h"
#include "ui/checked_spin_box.h"
#include "ui/right_panel.h"
#include "ui/settings_dock.h"
#include "document/project_document.h"
#include "tests/desktop/window_parts.h"

using namespace murvane;
using main::MainWindow;
using main::Viewport;
namespace fs = std::filesystem;

namespace {

// Types the text over the whole field and ends the edit with Enter, as the operator does.
void type_into(QAbstractSpinBox* box, const QString& text) {
    box->setFocus();
    // Selecting everything makes the first key replace the old text; without it the keys would be
    // inserted into the number already there.
    box->selectAll();
    QTest::keyClicks(box, text);
    // Enter makes the spin box interpret its text at once, so a caller can check the value or the
    // refusal on the next line.
    QTest::keyClick(box, Qt::Key_Return);
}

// A shown main window holding one active model of 100 x 200 x 50, with its placement form filled
// in. `dock` refers to a widget inside `w`, so `w` must stay declared first: members are
// initialised in declaration order.
struct CubeWindow {
    MainWindow w;
    ui::PlacementDock& dock;
    CubeWindow() : dock(*gui_test::parts(w).right.placement) {
        w.show();
        Viewport* view = gui_test::parts(w).central.viewport;
        gui_test::add_scene_record(w, scene::test::mesh_record("/m/cube.stl", {0, 0, 0, 100, 200, 50}));
        view->set_active_model("/m/cube.stl");
        // A disabled widget takes neither focus nor keys, so typing into the form depends on this.
        dock.setEnabled(true);
        dock.set_model_selected(true);
        // Runs last, once the model is active, so the form shows that model's numbers before a
        // test touches it.
        w.transforms().refresh_placement_from_viewport();
    }
    std::array<double, 3> sizes() const { return {dock.size_x->value(), dock.size_y->value(), dock.size_z->value()}; }
};

}  // namespace

TEST(TransformForm, SizeFieldsFollowUndo) {
    CubeWindow c;
    EXPECT_EQ(c.sizes(), (std::array<double, 3>{100, 200, 50}));
    c.dock.scale_x->setValue(0.5);  // uniform: every axis follows
    // `setValue` changes only the form here; this call carries the scale into the model and brings
    // the size fields along: 0.5 of 100, 200, 50 gives 50, 100, 25.
    c.w.transforms().update_model_transform_from_placement();
    EXPECT_EQ(c.sizes(), (std::array<double, 3>{50, 100, 25}));
    auto& history = c.w.history_controller();
    // The edit has to become a history step first, or the undo below would not have this change to
    // take back.
    history.commit_pending_history();
    history.undo_last_action();
    EXPECT_EQ(c.dock.scale_x->value(), 1.0);
    EXPECT_EQ(c.sizes(), (std::array<double, 3>{100, 200, 50}));
    history.redo_last_action();
    EXPECT_EQ(c.sizes(), (std::array<double, 3>{50, 100, 25}));
}

TEST(TransformForm, OutOfRangeIsRefusedVisiblyAndEveryFieldShowsTheValueInForce) {
    CubeWindow c;
    struct Case {
        const char* field;
        const char* typed;
        double scale;  // in force afterwards: the value before the edit
    };
    // A sign Qt would drop, a value above the top, sizes no scale of this model gives.
    const Case cases[] = {
        {"scale_x", "-5", 1.0}, {"scale_x", "99999", 1.0}, {"size_x", "-500", 1.0}, {"size_x", "1000000", 1.0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.field) + " " + k.typed);
        // The rows share one window, so each starts again from scale 1.0, whatever the previous
        // row left.
        c.dock.scale_x->setValue(1.0);
        c.w.transforms().update_model_transform_from_placement();
        QDoubleSpinBox* box = QString(k.field) == "scale_x" ? c.dock.scale_x : c.dock.size_x;
        // The form hands out plain `QDoubleSpinBox` pointers, while `value_refused` belongs to the
        // derived class. The assertion stops the test before the spy is given a null object.
        auto* checked = qobject_cast<ui::DoubleSpinBox*>(box);
        ASSERT_NE(checked, nullptr);
        QSignalSpy refused(checked, &ui::DoubleSpinBox::value_refused);
        // Clearing the bar proves that the message checked below comes from this row and not from
        // the one before.
        c.w.statusBar()->clearMessage();
        type_into(box, QString::fromLatin1(k.typed));
        EXPECT_EQ(refused.count(), 1);
        EXPECT_TRUE(c.w.statusBar()->currentMessage().startsWith(QStringLiteral("Значение ") + k.typed + " вне диапазона"))
            << c.w.statusBar()->currentMessage().toStdString();
        // Applies the form after the refusal: had another number slipped into a field, it would
        // now reach the model and show in the scale and sizes.
        c.w.transforms().update_model_transform_from_placement();
        EXPECT_EQ(c.dock.scale_x->value(), k.scale);
        // Only x was edited, but scaling is uniform, so a stray change would show on z too.
        EXPECT_EQ(c.dock.scale_z->value(), k.scale);
        EXPECT_EQ(c.sizes(), (std::array<double, 3>{100 * k.scale, 200 * k.scale, 50 * k.scale}));
    }
    // In range: taken, and the sizes follow the scale in force.
    c.dock.scale_x->setValue(1.0);
    c.w.transforms().update_model_transform_from_placement();
    type_into(c.dock.size_x, QStringLiteral("300"));
    // The typed size sets the scale: 300 / 100 = 3, which takes the other sizes to 600 and 150.
    EXPECT_EQ(c.dock.scale_x->value(), 3.0);
    EXPECT_EQ(c.sizes(), (std::array<double, 3>{300, 600, 150}));
}

// The operator types a refused value one key at a time, pausing long enough for every debounce
// between the keys; the digits on the way ("9", "99", "999") fit the range, the last does not.
TEST(TransformForm, ARefusedValueLeavesNoTraceOfTheDigitsTypedOnTheWay) {
    CubeWindow c;
    main::ProjectDocument& doc = c.w.document();
    auto& history = c.w.history_controller();
    ui::SettingsDock& settings = *gui_test::parts(c.w).left.settings;
    QTimer* apply_timer = c.w.transforms().transform_update_timer;
    struct Case {
        const char* field;
        QDoubleSpinBox* box;
        const char* typed;
    };
    // One field drives the model's transform and the other the project settings, so both ways into
    // the document are covered.
    const Case cases[] = {{"scale_x", c.dock.scale_x, "99999"}, {"layer_height", settings.mesh_layer_height, "5000"}};
    c.w.transforms().set_transform_tool(2);  // the scale fields on screen for the pictures
    const fs::path shots = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "screenshots";
    fs::create_directories(shots);
    for (const char* lang : {"ru", "en"}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(lang) + " " + k.field);
            c.w.language_switch().change_language(lang[0] == 'r' ? QStringLiteral("Русский") : QStringLiteral("English"));
            // Anything still pending is committed before the project is marked saved; otherwise it
            // could surface during the typing and be blamed on the refused value.
            history.commit_pending_history();
            doc.mark_saved(gui_test::data_dir() / "typed.ostv");
            // From here to the typing, the state that the refused edit must leave untouched is
            // recorded.
            const double value = k.box->value();
            const auto model = gui_test::parts(c.w).central.viewport->model_state("/m/cube.stl");
            const std::size_t steps = history.undo_stack().size();
            const std::uint64_t revision = doc.revision();
            const project_settings::ProjectSettings record = doc.settings();

            k.box->setFocus();
            k.box->selectAll();
            for (const QChar key : QString::fromLatin1(k.typed)) {
                QTest::keyClicks(k.box, QString(key));
                // Firing an active timer by hand stands for the operator's pause, without a real
                // wait. After "9", "99" and "999" this gives each in-range prefix its chance to be
                // applied.
                if (apply_timer->isActive()) gui_test::fire(apply_timer);
                if (history.history.history_timer->isActive()) gui_test::fire(history.history.history_timer);
            }
            QTest::keyClick(k.box, Qt::Key_Return);
            if (apply_timer->isActive()) gui_test::fire(apply_timer);
            // Commits whatever the typing left pending, so that it would show up as an extra undo
            // step below.
            history.commit_pending_history();

            EXPECT_EQ(k.box->value(), value);
            // The text is checked apart from the value: the box could hold the right number and
            // still display the refused digits.
            EXPECT_EQ(k.box->text(), k.box->prefix() + k.box->textFromValue(value) + k.box->suffix());
            EXPECT_EQ(gui_test::parts(c.w).central.viewport->model_state("/m/cube.stl"), model);
            EXPECT_EQ(history.undo_stack().size(), steps);
            // Equal contents alone would not reveal a value that was written and then put back, so
            // the revision is compared as well.
            EXPECT_EQ(doc.revision(), revision);
            EXPECT_FALSE(doc.is_modified());
            EXPECT_TRUE(doc.settings() == record);
            const QString said = c.w.statusBar()->currentMessage();
            EXPECT_TRUE(said.startsWith(lang[0] == 'r' ? QStringLiteral("Значение ") + k.typed + " вне диапазона"
                                                       : QStringLiteral("Value ") + k.typed + " is outside"))
                << said.toStdString();
            if (k.box == c.dock.scale_x) {
                // Lets pending events, repaints among them, run before the window is grabbed.
                QApplication::processEvents();
                c.w.grab().save(QString::fromStdString((shots / (std::string("refused_typed_scale_") + lang + ".png")).string()));
            }
        }
    }
    // A value in range is taken when the edit ends, once.
    const std::size_t steps = history.undo_stack().size();
    type_into(c.dock.scale_x, QStringLiteral("2"));
    if (apply_timer->isActive()) gui_test::fire(apply_timer);
    history.commit_pending_history();
    EXPECT_EQ(c.sizes(), (std::array<double, 3>{200, 400, 100}));
    // Exactly one step: the accepted edit is recorded, and the refused ones before it add nothing.
    EXPECT_EQ(history.undo_stack().size(), steps + 1);
    EXPECT_TRUE(doc.is_modified());
    type_into(settings.mesh_layer_height, QStringLiteral("25"));
    EXPECT_EQ(doc.settings().mesh_layer_height, 25.0);
}

// Exercises the two box classes without a main window. The same "-5" is refused in 0.001 to 1000,
// keeping 1, and accepted in -10 to 10; it must not turn into 5.
TEST(CheckedSpinBox, KeepsTheValueInForceAndSaysWhy) {
    struct Case {
        double low, high, value;
        int decimals;
        const char* typed;
        double kept;
        const char* message;  // empty: accepted
    };
    const Case cases[] = {
        {1, 100000, 2500, 0, "-500", 2500, "Значение -500 вне диапазона 1 … 100000: не принято"},
        {0.001, 1000, 1, 4, "-5", 1, "Значение -5 вне диапазона 0.0010 … 1000.0000: не принято"},
        {0.001, 1000, 1, 4, "5", 5, ""},
        {-10, 10, 0, 1, "-5", -5, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.typed);
        QWidget host;
        // The expected messages are in Russian, and this property on the parent is the only place
        // the test names that language.
        host.setProperty("language", QStringLiteral("ru"));
        QAbstractSpinBox* box = nullptr;
        ui::DoubleSpinBox* real = nullptr;
        ui::SpinBox* whole = nullptr;
        // Zero decimals selects the whole-number box; other rows use the real one. Either way
        // `host` owns the box and deletes it at the end of the row.
        if (k.decimals == 0) {
            whole = new ui::SpinBox(&host);
            // The range comes before the value: with Qt's default maximum of 99, setting 2500
            // first would be clamped.
            whole->setRange(static_cast<int>(k.low), static_cast<int>(k.high));
            whole->setValue(static_cast<int>(k.value));
            box = whole;
        } else {
            real = new ui::DoubleSpinBox(&host);
            real->setRange(k.low, k.high);
            real->setDecimals(k.decimals);
            real->setValue(k.value);
            box = real;
        }
        host.show();
        // Stays empty unless a refusal is signalled, so the rows with an empty message also check
        // that an accepted value raises none.
        QString said;
        if (real) QObject::connect(real, &ui::DoubleSpinBox::value_refused, [&said](const QString&, const QString& m) { said = m; });
        if (whole) QObject::connect(whole, &ui::SpinBox::value_refused, [&said](const QString&, const QString& m) { said = m; });
        type_into(box, QString::fromLatin1(k.typed));
        EXPECT_EQ(real ? real->value() : whole->value(), k.kept);
        EXPECT_EQ(said.toStdString(), k.message);
    }
    // The limits are written with the given number of decimals, so with 3 the upper limit 1000
    // reads 1000.000, while the typed text is repeated as it was entered.
    EXPECT_EQ(ui::out_of_range_message(QStringLiteral("en"), QStringLiteral("-5"), 0.001, 1000, 3),
              QStringLiteral("Value -5 is outside 0.001 … 1000.000: not accepted"));
}
