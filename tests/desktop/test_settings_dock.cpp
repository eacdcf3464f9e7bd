/*
 * Checks the settings dock as a form: which page it shows for a file, what its fields accept, and
 * which JSON record and signals come out. Most tests build a bare SettingsDock, set fields or call
 * set_file, set_record or retranslate, then read back values(), record() and the maps that hold
 * captions, rows and fields by setting key. Some settings have one field for drawings and another
 * for meshes, so the file set last decides which of the two values() reads. Signal spies are made
 * after the preparing steps, so their counts cover just the step under test. The window test near
 * the end follows vase mode from this dock into the placement dock.
 */
#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include "core/json_io.h"
#include "gui_base/i18n.h"
#include "window/main_window.h"
#include "ui/right_panel.h"
#include "ui/settings_dock.h"
#include "tests/desktop/window_parts.h"

using namespace murvane;
using murvane::ui::SettingsDock;

namespace {

// Walks the tab bar and looks each page up by its widget pointer, so the keys come back in tab
// order, not in the order of the map. A page that is in tab_pages but not in the tab bar is left
// out, which lets tests tell a page that is merely kept from one that is on offer.
QStringList page_keys_in_tabs(const SettingsDock& dock) {
    QStringList keys;
    for (int i = 0; i < dock.tabs->count(); ++i)
        for (auto it = dock.tab_pages.cbegin(); it != dock.tab_pages.cend(); ++it)
            if (it.value() == dock.tabs->widget(i)) keys << it.key();
    return keys;
}

// Every combo box of the dock, each with a spy on its index changes.
struct ComboSpies {
    // The combos are collected once, here. One added to the dock later is not watched, so build
    // this after the form is complete and after any selections the test makes for itself.
    explicit ComboSpies(SettingsDock& dock) {
        for (QComboBox* combo : dock.findChildren<QComboBox*>())
            spies.push_back(std::make_unique<QSignalSpy>(combo, &QComboBox::currentIndexChanged));
    }
    // The sum over the whole form: 0 proves that no combo moved at all, and 1 that a single index
    // change happened anywhere, which a spy on one combo could not show.
    int total() const {
        int n = 0;
        for (const auto& spy : spies) n += static_cast<int>(spy->count());
        return n;
    }
    // QSignalSpy is a QObject and can be neither copied nor moved, so the vector holds pointers to
    // the spies.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
};

// The record of a new dock: every key in order, with the value kinds the slice request carries.
const char* const NEW_DOCK_RECORD =
    R"({"layers": 5, "layer_height": 20.0, "first_layer_height": 20.0, "vase_mode": false, )"
    R"("adaptive_layer_enabled": false, "adaptive_min_layer_height": 5.0, "adaptive_min_overlap": 25.0, )"
    R"("adaptive_height_step": 5.0, "minimum_support_ratio": 0.1, "maximum_overhang_angle_deg": 45.0, )"
    R"("layer_rotation_deg": 0.0, "layer_rotation_mode": "one_direction", "layer_shift_x_mm": 0.0, )"
    R"("layer_shift_y_mm": 0.0, "layer_shift_mode": "one_direction", "layer_shape_mode": "none", )"
    R"("layer_shape_amount_mm": 0.0, "layer_shape_waves": 1, "bead_width": 50.0, "flow_multiplier": 1.0, )"
    R"("print_feedrate": 7500.0, "group_mode": "none", "group_order": "natural", "order": "nearest", )"
    R"("seam_mode": "nearest", "path_direction_mode": "optimized", "minimum_seam_spacing_mm": 50.0, )"
    R"("bounds_mode": "warning", "drop_tiny_contours": false, "nozzle_path_mode": "on_contour", )"
    R"("thin_internal_fill": true, "min_segment_length": 0.0, "nozzle_width": 40.0, "wall_count": 1, )"
    R"("wall_overlap": 0, "wall_direction": "inside", "mesh_repair": true, "surface_mode": "perimeters"})";

}  // namespace

// Covers the state before any file is set. The dock is shown and events are processed first,
// because isVisible() is false for every child of an unshown window and the EXPECT_FALSE checks
// would then pass for the wrong reason.
TEST(SettingsDock, NewDockShowsThePlaceholderAndGivesTheDrawingRecord) {
    SettingsDock dock;
    dock.show();
    QApplication::processEvents();
    EXPECT_TRUE(dock.empty_settings_label->isVisible());
    EXPECT_EQ(dock.empty_settings_label->text(), "Добавьте файл, чтобы открыть настройки");
    EXPECT_FALSE(dock.type_container->isVisible());
    EXPECT_FALSE(dock.tabs->isVisible());
    EXPECT_FALSE(dock.tabs->tabBar()->isVisible());
    EXPECT_EQ(dock.model_type_value->text(), "—");
    EXPECT_EQ(dock.model_type_value->objectName(), "modelTypeBadge");
    EXPECT_EQ(dock.windowTitle(), "Настройки");
    EXPECT_FALSE(dock.current_model_is_3d.has_value());
    // Without a file all seven pages sit in the tab widget, though the widget itself is hidden.
    // The order matters here, and the next check relies on it: index 5 is mesh_settings.
    EXPECT_EQ(page_keys_in_tabs(dock), QStringList({"project", "printer", "nozzle", "material", "process",
                                                    "mesh_settings", "postprocessor"}));
    EXPECT_EQ(dock.tabs->tabText(5), "3D-печать");
    EXPECT_EQ(dock.file_label->text(), "—");

    // Compared as text, so that key order and number kinds count too: 5 must stay an integer and
    // 20.0 a float. Comparing parsed values would accept 20 for 20.0.
    EXPECT_EQ(json_io::dumps_line(dock.values()), NEW_DOCK_RECORD);
    EXPECT_EQ(dock.values().size(), 38u);

    // No model: the drawing fields, whatever the mesh page holds.
    dock.mesh_layer_height->setValue(7.5);
    dock.mesh_vase_mode->setChecked(true);
    dock.mesh_wall_count->setValue(4);
    dock.mesh_wall_overlap->setValue(20);
    dock.mesh_wall_direction->setCurrentIndex(1);
    dock.dxf_layer_height->setValue(12.0);
    // The mesh page now holds 7.5, true, 4, 20 and its second direction, yet the record shows only
    // the drawing's new 12.0. The other values are still those of the drawing fields.
    const auto record = dock.values();
    EXPECT_EQ(record["layer_height"], 12.0);
    EXPECT_EQ(record["vase_mode"], false);
    EXPECT_EQ(record["wall_count"], 1);
    EXPECT_EQ(record["wall_overlap"], 0);
    EXPECT_EQ(record["wall_direction"], "inside");

    // Values that stand only in the fields.
    EXPECT_DOUBLE_EQ(dock.density->value(), 2100.0);
    EXPECT_EQ(dock.pump_delay->value(), 300);
    EXPECT_EQ(dock.workspace_values().x, 3000.0);
    EXPECT_EQ(dock.workspace_values().y, 2500.0);
    EXPECT_EQ(dock.workspace_values().z, 1000.0);
    EXPECT_EQ(dock.zero_origin_mode(), "front_left");
    EXPECT_EQ(dock.zero_origin->currentText(), "Спереди слева");
    EXPECT_EQ(qobject_cast<QLineEdit*>(dock.widgets.value("controller"))->text(), "ZU1");
    EXPECT_EQ(qobject_cast<QLineEdit*>(dock.widgets.value("commands"))->text(), "M03 / M05");
    EXPECT_EQ(dock.widgets.value("diameter"), dock.nozzle_diameter);
    // The map keeps one field per key. wall_direction has a drawing field as well, and the mesh
    // field is the one found here.
    EXPECT_EQ(dock.widgets.value("wall_direction"), dock.mesh_wall_direction);
    EXPECT_EQ(dock.recovery_interval->value(), 10);
    EXPECT_EQ(dock.recovery_interval->suffix(), " min");
    EXPECT_EQ(dock.density->suffix(), " kg/m³");
    EXPECT_EQ(dock.minimum_support_ratio->singleStep(), 0.05);
    EXPECT_EQ(dock.maximum_overhang_angle_deg->decimals(), 1);
    EXPECT_EQ(dock.flow_multiplier->decimals(), 3);
}

TEST(SettingsDock, AdaptiveLimitsFollowTheirSwitch) {
    SettingsDock dock;
    const QWidget* limits[] = {dock.adaptive_min_layer_height, dock.adaptive_min_overlap, dock.adaptive_height_step};
    // The switch starts unchecked, so the limits must be disabled before any toggle has sent a
    // signal. Setting true first and false second makes both steps of the loop real changes.
    for (const QWidget* field : limits) EXPECT_FALSE(field->isEnabled());
    for (const bool on : {true, false}) {
        dock.adaptive_layer_enabled->setChecked(on);
        for (const QWidget* field : limits) EXPECT_EQ(field->isEnabled(), on);
        // These two fields stay usable in both positions of the switch; only the three limits
        // depend on it.
        EXPECT_TRUE(dock.minimum_support_ratio->isEnabled());
        EXPECT_TRUE(dock.maximum_overhang_angle_deg->isEnabled());
    }
}

TEST(SettingsDock, SetFileSwitchesPageBadgeAndReportsVaseMode) {
    struct Case {
        const char* path;
        const char* badge;
        const char* page;  // nullptr: no model
        const char* file_label;
        bool vase;
    };
    // The upper-case .STL shows that the extension is matched without regard to case. A .txt path
    // gets the drawing page just like .svg and .dxf, while an empty path means no model and brings
    // the placeholder back.
    const Case cases[] = {
        {"/models/Wall.STL", "3D-модель", "mesh_settings", "Wall.STL", true},
        {"/models/logo.svg", "2D-контур", "project", "logo.svg", false},
        {"/models/plan.dxf", "2D-контур", "project", "plan.dxf", false},
        {"/models/notes.txt", "2D-контур", "project", "notes.txt", false},
        {"", "—", nullptr, "—", false},
    };
    SettingsDock dock;
    dock.show();
    dock.mesh_vase_mode->setChecked(true);  // the drawing's box stays off
    // 3 differs from the 1 that the drawing field is fixed to, so wall_count in the record tells
    // which page was read.
    dock.mesh_wall_count->setValue(3);
    for (const Case& c : cases) {
        // A new spy for each case, so the count belongs to one set_file call. The signal is
        // expected every time, even when the state stays the same: from logo.svg to plan.dxf it
        // reports false again.
        QSignalSpy vase(&dock, &SettingsDock::vase_mode_changed);
        dock.set_file(QString::fromUtf8(c.path));
        QApplication::processEvents();
        ASSERT_EQ(vase.count(), 1) << c.path;
        EXPECT_EQ(vase[0][0].toBool(), c.vase) << c.path;
        EXPECT_EQ(dock.model_type_value->text(), QString::fromUtf8(c.badge)) << c.path;
        EXPECT_EQ(dock.file_label->text(), QString::fromUtf8(c.file_label)) << c.path;
        EXPECT_EQ(dock.active_vase_mode(), c.vase) << c.path;
        EXPECT_EQ(dock.type_container->isVisible(), c.page != nullptr) << c.path;
        EXPECT_EQ(dock.tabs->isVisible(), c.page != nullptr) << c.path;
        EXPECT_EQ(dock.empty_settings_label->isVisible(), c.page == nullptr) << c.path;
        // A std::string must not be built from a null pointer, hence the empty string for the case
        // without a page. That case reads the drawing field and expects 1, as the drawings do.
        EXPECT_EQ(dock.values()["wall_count"], std::string(c.page ? c.page : "") == "mesh_settings" ? 3 : 1) << c.path;
        if (c.page) {
            // With a file set, the tab widget holds the one matching page. The others leave the
            // tab bar but stay in tab_pages, so they can be found and put back.
            EXPECT_EQ(page_keys_in_tabs(dock), QStringList({QString::fromLatin1(c.page)})) << c.path;
            EXPECT_TRUE(dock.tab_pages.value(QString::fromLatin1(c.page))->isVisible()) << c.path;
        }
        EXPECT_FALSE(dock.file_label->isVisible());
    }

    EXPECT_FALSE(dock.tabs->tabBar()->isVisible());

    // Two drawings in a row: the page stays, no page change is reported.
    dock.set_file(QStringLiteral("/models/a.dxf"));
    // The spy starts after the first drawing is in place. Taking the project page out and adding
    // it again for the second drawing would change the current tab and be counted here.
    QSignalSpy page_changes(dock.tabs, &QTabWidget::currentChanged);
    dock.set_file(QStringLiteral("/models/b.svg"));
    EXPECT_EQ(page_changes.count(), 0);
    EXPECT_EQ(dock.tabs->currentWidget(), dock.tab_pages.value("project"));

    // The profile pages and the fields without a row are never shown.
    dock.set_file(QStringLiteral("/models/Wall.STL"));
    QApplication::processEvents();
    // A mesh is current now, so even the project page, visible a moment ago for the drawings, has
    // to be hidden along with the profile pages.
    for (const char* key : {"printer", "nozzle", "material", "process", "postprocessor", "project"})
        EXPECT_FALSE(dock.tab_pages.value(QString::fromLatin1(key))->isVisible()) << key;
    for (const QWidget* field : std::initializer_list<const QWidget*>{
             dock.file_label, dock.recovery_interval, dock.mesh_memory_limit_mb, dock.postprocessor_timeout_seconds,
             dock.postprocessor_output_limit_kb, dock.dxf_wall_count, dock.dxf_wall_direction, dock.dxf_wall_overlap,
             dock.min_segment_length})
        EXPECT_FALSE(field->isVisible());
}

// The signal carries the vase mode of the page in use, not the state of the box that was clicked.
// The .obj file makes the mesh page current with its box checked, so switching the drawing box on
// and off sends true both times. Only the mesh box itself brings the false.
TEST(SettingsDock, VaseToggleOnTheHiddenPageReportsTheCurrentPagesState) {
    SettingsDock dock;
    dock.set_file(QStringLiteral("/models/vase.obj"));
    dock.mesh_vase_mode->setChecked(true);
    QSignalSpy vase(&dock, &SettingsDock::vase_mode_changed);
    dock.dxf_vase_mode->setChecked(true);
    dock.dxf_vase_mode->setChecked(false);
    ASSERT_EQ(vase.count(), 2);
    EXPECT_TRUE(vase[0][0].toBool());
    EXPECT_TRUE(vase[1][0].toBool());
    dock.mesh_vase_mode->setChecked(false);
    ASSERT_EQ(vase.count(), 3);
    EXPECT_FALSE(vase[2][0].toBool());
}

// Selections are made by data or by index, never by text, since the text is what the language
// switch replaces. They are moved away from the first entry, so a combo that fell back to its
// default after the switch would be noticed.
TEST(SettingsDock, RetranslateKeepsEverySelectionAndEmitsNothing) {
    SettingsDock dock;
    dock.set_file(QStringLiteral("/models/Wall.STL"));
    dock.surface_mode->setCurrentIndex(dock.surface_mode->findData(QStringLiteral("surface")));
    dock.zero_origin->setCurrentIndex(3);
    dock.group_order->setCurrentIndex(dock.group_order->findData(QStringLiteral("snake-columns")));
    dock.layer_shape_mode->setCurrentIndex(4);
    dock.mesh_wall_count->setValue(2);
    const auto before = dock.values();
    const QString help_before = dock.findChild<QToolButton*>(QStringLiteral("contextHelpButton"))->statusTip();

    // Made after the selections above, so only retranslate can add to the count. A combo that was
    // emptied and refilled with live signals would pass through index -1 and be reported.
    ComboSpies spies(dock);
    dock.retranslate(QStringLiteral("en"));
    EXPECT_EQ(spies.total(), 0);
    EXPECT_EQ(dock.surface_mode->currentData().toString(), "surface");
    EXPECT_EQ(dock.surface_mode->currentText(), "Open surfaces");
    EXPECT_EQ(dock.zero_origin_mode(), "back_right");
    EXPECT_EQ(dock.zero_origin->currentText(), "Back right");
    EXPECT_EQ(dock.group_order->currentData().toString(), "snake-columns");
    EXPECT_EQ(dock.group_order->currentText(), "Snake by columns");
    EXPECT_EQ(dock.layer_shape_mode->currentText(), "Wave");
    EXPECT_EQ(dock.dxf_wall_direction->itemText(0), "Inside");

    EXPECT_EQ(dock.model_type_value->text(), "3D model");
    EXPECT_EQ(dock.windowTitle(), "Settings");
    EXPECT_EQ(dock.empty_settings_label->text(), "Add a file to open settings");
    // Index 0 is the mesh page here, since set_file left it as the only tab.
    EXPECT_EQ(dock.tabs->tabText(0), "3D printing");
    // One key can have several captions, because both pages carry a row for some settings. Each
    // label in the list has to be translated, not just the latest one, and its tooltip must follow
    // the text.
    for (auto it = dock.labels.cbegin(); it != dock.labels.cend(); ++it)
        for (const QLabel* label : it.value()) {
            EXPECT_EQ(label->text(), i18n::t(QStringLiteral("en"), it.key())) << it.key().toStdString();
            EXPECT_EQ(label->toolTip(), label->text()) << it.key().toStdString();
        }
    EXPECT_EQ(dock.labels.value("layers").first()->text(), "Layers");
    EXPECT_NE(dock.findChild<QToolButton*>(QStringLiteral("contextHelpButton"))->statusTip(), help_before);

    // The same model and fields give the same record in both languages.
    EXPECT_EQ(json_io::dumps_line(dock.values()), json_io::dumps_line(before));
    // 2 was set in the mesh field; the drawing field would give 1. The dock therefore still treats
    // the file as a mesh after the switch.
    EXPECT_EQ(dock.values()["wall_count"], 2);
}

// The dock starts in English, so Russian texts afterwards prove that the unknown code really led
// to new texts. The lang member keeps the code as it was passed, and the fallback happens when a
// text is looked up.
TEST(SettingsDock, UnknownLanguageReadsRussian) {
    SettingsDock dock(QStringLiteral("en"));
    EXPECT_EQ(dock.labels.value("layers").first()->text(), "Layers");
    dock.retranslate(QStringLiteral("de"));
    EXPECT_EQ(dock.lang, "de");
    EXPECT_EQ(dock.labels.value("layers").first()->text(), "Слои");
    EXPECT_EQ(dock.windowTitle(), "Настройки");
    EXPECT_EQ(dock.zero_origin->itemText(4), "По центру");
}

// The mesh page has sixteen rows in the map: six belong to the analysis mode and ten show without
// it. Each pass checks both groups, so a new mesh row changes one of the two counts and may have
// to join the list.
TEST(SettingsDock, AnalysisModeShowsSixMeshRowsOrTheOtherTen) {
    const QStringList analysis = {"adaptive_layer_enabled", "adaptive_min_layer_height", "adaptive_min_overlap",
                                  "adaptive_height_step",   "minimum_support_ratio",     "maximum_overhang_angle_deg"};
    SettingsDock dock;
    const QWidget* mesh_page = dock.tab_pages.value("mesh_settings");
    const QWidget* project_page = dock.tab_pages.value("project");
    for (const bool enabled : {true, false}) {
        dock.set_intelligent_preparation_mode(enabled);
        int shown = 0;
        for (auto it = dock.settings_rows.cbegin(); it != dock.settings_rows.cend(); ++it) {
            if (!mesh_page->isAncestorOf(it.value())) continue;
            // The dock is never shown, so isVisible() would be false for every row. isHidden()
            // reads the row's own flag and works without a window on screen.
            const bool visible = !it.value()->isHidden();
            shown += visible;
            // Both sides being equal means shown. With the mode off, a key outside the list gives
            // false == false, so its row is expected to be visible, while a listed key gives false
            // == true and must be hidden.
            EXPECT_EQ(visible, enabled == analysis.contains(it.key())) << it.key().toStdString();
        }
        EXPECT_EQ(shown, enabled ? 6 : 10);
        // The project rows are found by object name, not through settings_rows: for keys shared by
        // both pages the map holds the mesh row, and the project row would be missed. The mode
        // must leave this page alone.
        for (QWidget* row : project_page->findChildren<QWidget*>(QRegularExpression("^settingsRow_")))
            EXPECT_FALSE(row->isHidden()) << row->objectName().toStdString();
    }
}

TEST(SettingsDock, RowsPutTheirCaptionAboveTheField) {
    SettingsDock dock;
    QWidget page;
    auto* form = new QFormLayout(&page);
    // A key without a translation is shown as its own caption, so the test chooses the caption's
    // text, and with it the wrapping, through the key.
    const QString long_key = QStringLiteral(
        "a caption of many plain words that cannot stand on one line two hundred and twenty pixels wide");
    const QString short_key = QStringLiteral("short");
    auto* check = new QCheckBox;
    auto* tall = new QPlainTextEdit;
    dock.add_row(form, long_key, check);
    dock.add_row(form, short_key, tall);

    // Equal minimum and maximum mean that the caption's height is fixed, so the layout can neither
    // squeeze nor stretch it. The lambda checks this on each use and returns the height.
    const auto caption_height = [&](const QString& key) {
        const QLabel* label = dock.labels.value(key).first();
        EXPECT_EQ(label->minimumHeight(), label->maximumHeight());
        return label->minimumHeight();
    };
    const QFontMetrics metrics(dock.labels.value(short_key).first()->font());
    const int one_line = caption_height(short_key);
    const int wrapped = caption_height(long_key);
    // The caption gets the height of its text wrapped at 220 pixels, but at least one line
    // spacing, plus 4. The 1000 is only a generous height for the measuring rectangle.
    EXPECT_EQ(one_line, std::max(metrics.lineSpacing(), metrics.boundingRect(QRect(0, 0, 220, 1000), Qt::TextWordWrap,
                                                                            short_key).height()) + 4);
    EXPECT_EQ(wrapped, metrics.boundingRect(QRect(0, 0, 220, 1000), Qt::TextWordWrap, long_key).height() + 4);
    // Makes sure that the long caption really wraps with the font in use. If it fitted on one
    // line, the two captions would test the same case.
    EXPECT_GE(wrapped, 2 * metrics.lineSpacing());

    // A low field gets 38, a tall one keeps its hint; the row holds caption, spacing and field.
    EXPECT_EQ(check->minimumHeight(), 38);
    EXPECT_EQ(tall->minimumHeight(), tall->sizeHint().height());
    EXPECT_GT(tall->minimumHeight(), 38);
    QWidget* long_row = dock.settings_rows.value(long_key);
    EXPECT_EQ(long_row->objectName(), QStringLiteral("settingsRow_") + long_key);
    EXPECT_TRUE(long_row->property("settingsRow").toBool());
    // The row's height is caption plus field plus 7. With a caption of 36, for example, the check
    // box row would be 36 + 38 + 7 = 81.
    EXPECT_EQ(long_row->minimumHeight(), wrapped + 38 + 7);
    EXPECT_EQ(dock.settings_rows.value(short_key)->minimumHeight(), one_line + tall->minimumHeight() + 7);
    // An untranslated key shows itself and gets the generic help sentence.
    EXPECT_EQ(dock.labels.value(short_key).first()->text(), short_key);
    const auto* help = dock.settings_rows.value(short_key)->findChild<QToolButton*>(QStringLiteral("contextHelpButton"));
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->property("_statusHelpText").toString(), "Параметр «short» влияет на работу программы.");

    // Heights are fixed when the row is built: a language switch does not change them.
    dock.retranslate(QStringLiteral("en"));
    EXPECT_EQ(caption_height(long_key), wrapped);
    // The same sum turned round: row minus field minus 7 must give the caption's height. With a
    // row of 65 and a field of 38 that leaves 20. The label already shows its English text here,
    // yet still has the height worked out with the row.
    EXPECT_EQ(dock.labels.value("layers").first()->minimumHeight(),
              dock.settings_rows.value("layers")->minimumHeight() - dock.layers->minimumHeight() - 7);
}

// labels collects every caption of a key, while widgets and settings_rows keep only the last
// registration. The mesh entries found for the shared keys therefore depend on the mesh page being
// built after the project page; swapping the two would change what the maps return.
TEST(SettingsDock, KeyRegisteredTwiceKeepsBothCaptionsAndTheLaterField) {
    SettingsDock dock;
    // Shared keys of the two shown pages.
    for (const char* key : {"layer_height", "first_layer_height", "vase_mode"}) {
        EXPECT_EQ(dock.labels.value(QString::fromLatin1(key)).size(), 2) << key;
        EXPECT_TRUE(dock.tab_pages.value("mesh_settings")->isAncestorOf(dock.settings_rows.value(QString::fromLatin1(key))));
    }
    EXPECT_EQ(dock.widgets.value("layer_height"), dock.mesh_layer_height);
    EXPECT_EQ(dock.widgets.value("vase_mode"), dock.mesh_vase_mode);

    // A key registered again later.
    QWidget* old_row = dock.settings_rows.value("layers");
    QLabel* old_label = dock.labels.value("layers").first();
    // Asking for a key that has no page yet makes one and enters it in tab_pages. The new row goes
    // there, away from the project page that holds the first row for this key.
    auto [page, form] = dock.tab(QStringLiteral("extra"));
    auto* again = new QSpinBox;
    dock.add_row(form, QStringLiteral("layers"), again);
    EXPECT_EQ(dock.widgets.value("layers"), again);
    EXPECT_EQ(dock.labels.value("layers").size(), 2);
    // New captions are appended, so the first entry is still the old label. Other tests use
    // first() and rely on this order.
    EXPECT_EQ(dock.labels.value("layers").first(), old_label);
    EXPECT_NE(dock.settings_rows.value("layers"), old_row);
    // The old row drops out of the map but stays on its page as before.
    EXPECT_TRUE(dock.tab_pages.value("project")->isAncestorOf(old_row));
    EXPECT_EQ(dock.tab_pages.value("extra"), page);
}

TEST(SettingsDock, FieldsKeepTheirRangesAndTheWorkAreaIsWrittenSilently) {
    SettingsDock dock;
    // Below the minimum, so the field takes 10. This also leaves the width away from 3000, so the
    // first set_workspace_values call below has a real change to make without a signal.
    dock.workspace_x->setValue(5);
    EXPECT_EQ(dock.workspace_x->value(), 10.0);
    dock.density->setValue(5000);
    EXPECT_EQ(dock.density->value(), 4000.0);
    // The fixed fields of planar drawings.
    dock.dxf_wall_count->setValue(5);
    dock.dxf_wall_overlap->setValue(20);
    dock.min_segment_length->setValue(3.5);
    // Each of these fields accepts a single value, so writing 5, 20 or 3.5 leaves it at 1, 0 and
    // 0.0. Setting them is harmless, and the record keeps the fixed values.
    EXPECT_EQ(dock.dxf_wall_count->value(), 1);
    EXPECT_EQ(dock.dxf_wall_overlap->value(), 0);
    EXPECT_EQ(dock.min_segment_length->value(), 0.0);
    EXPECT_EQ(dock.values()["min_segment_length"], 0.0);
    ASSERT_EQ(dock.dxf_wall_direction->count(), 1);
    EXPECT_EQ(dock.dxf_wall_direction->currentData().toString(), "inside");

    QSignalSpy x(dock.workspace_x, &QDoubleSpinBox::valueChanged);
    QSignalSpy y(dock.workspace_y, &QDoubleSpinBox::valueChanged);
    QSignalSpy z(dock.workspace_z, &QDoubleSpinBox::valueChanged);
    dock.set_workspace_values(3000, 2500, 1000);
    const auto size = dock.workspace_values();
    EXPECT_EQ(size.x, 3000.0);
    EXPECT_EQ(size.y, 2500.0);
    EXPECT_EQ(size.z, 1000.0);
    // Silent writes go through the field ranges like typed ones: 5 becomes 10, 60000 becomes
    // 50000, and 1234.5 fits and stays.
    dock.set_workspace_values(5, 60000, 1234.5);
    EXPECT_EQ(dock.workspace_values().x, 10.0);
    EXPECT_EQ(dock.workspace_values().y, 50000.0);
    EXPECT_EQ(dock.workspace_values().z, 1234.5);
    EXPECT_EQ(x.count() + y.count() + z.count(), 0);
}

TEST(SettingsDock, ModesAreReadByPosition) {
    SettingsDock dock(QStringLiteral("en"));
    dock.zero_origin->setCurrentIndex(4);
    EXPECT_EQ(dock.zero_origin->currentText(), "Center");
    EXPECT_EQ(dock.zero_origin_mode(), "center");
    dock.retranslate(QStringLiteral("ru"));
    // The mode comes from the index, 4, so the Russian text gives the same answer as the English
    // one. New entries must therefore keep the order of the list in step with the modes.
    EXPECT_EQ(dock.zero_origin_mode(), "center");
    dock.layer_rotation_mode->setCurrentIndex(1);
    EXPECT_EQ(dock.values()["layer_rotation_mode"], "alternating");

    // Emptied combos give their fallbacks.
    dock.zero_origin->clear();
    dock.layer_rotation_mode->clear();
    dock.layer_shape_mode->clear();
    dock.seam->clear();
    EXPECT_EQ(dock.zero_origin_mode(), "front_left");
    const auto record = dock.values();
    EXPECT_EQ(record["layer_rotation_mode"], "one_direction");
    EXPECT_EQ(record["layer_shape_mode"], "none");
    EXPECT_EQ(record["seam_mode"], "nearest");
    EXPECT_EQ(record["layer_shift_mode"], "one_direction");
}

// The window passes the form's vase mode on to the placement dock, which leaves "by_layer".
TEST(SettingsDock, WindowPassesVaseModeToThePlacementDock) {
    main::MainWindow w;
    // The order is set first, while vase mode is off. Setting the mesh file then reports false,
    // which must not disturb the order; only the checked box moves it to "sequential".
    gui_test::parts(w).right.placement->set_print_sequence_mode(QStringLiteral("by_layer"));
    gui_test::parts(w).left.settings->set_file(QStringLiteral("/models/vase.stl"));
    EXPECT_EQ(gui_test::parts(w).right.placement->print_sequence_mode(), "by_layer");
    gui_test::parts(w).left.settings->mesh_vase_mode->setChecked(true);
    EXPECT_EQ(gui_test::parts(w).right.placement->print_sequence_mode(), "sequential");
}

// The record goes into the fields and comes back as they show it; silent writes report nothing,
// live ones report each changed field once, and a write made with signals blocked is still read.
TEST(SettingsDock, RecordGoesThroughTheFields) {
    SettingsDock dock(QStringLiteral("en"));
    project_settings::ProjectSettings r;
    r.layers = 900;                      // above the field's range
    r.dxf_layer_height = 12.345;         // two decimals
    r.adaptive_layer_enabled = true;
    r.min_segment_length = 0.25;         // the hidden field holds 0 only
    r.zero_origin = "back_left";
    r.grouping = "grid";
    r.surface_mode = "surface";
    r.controller = "M3";
    r.workspace_x = 4200.0;

    QSignalSpy layers_changed(dock.layers, &QSpinBox::valueChanged);
    QSignalSpy origin_changed(dock.zero_origin, &QComboBox::currentIndexChanged);
    ComboSpies spies(dock);
    dock.set_record(r);
    EXPECT_EQ(layers_changed.count(), 0);
    EXPECT_EQ(spies.total(), 0);
    EXPECT_TRUE(dock.adaptive_min_overlap->isEnabled());  // follows its switch even when silent

    // What the dock should give back: 900 is cut to the maximum of 500, 12.345 is rounded to 12.35
    // and 0.25 falls to 0. Every other member must return unchanged.
    project_settings::ProjectSettings shown = r;
    shown.layers = 500;
    shown.dxf_layer_height = 12.35;
    shown.min_segment_length = 0.0;
    EXPECT_EQ(dock.record(), shown);
    EXPECT_EQ(dock.grouping->currentText(), "Grid");
    EXPECT_EQ(dock.workspace_values().x, 4200.0);

    // Live: only the fields that change report, the work area never does.
    r.layers = 7;
    r.zero_origin = "center";
    r.workspace_x = 4300.0;
    QSignalSpy workspace_changed(dock.workspace_x, &QDoubleSpinBox::valueChanged);
    // The flag makes the writes live. The layers field goes from 500 to 7 and zero_origin moves to
    // "center", one signal each. The other combos are given the value they already show and stay
    // quiet, so the total over all combos is 1.
    dock.set_record(r, true);
    EXPECT_EQ(layers_changed.count(), 1);
    EXPECT_EQ(origin_changed.count(), 1);
    EXPECT_EQ(spies.total(), 1);
    EXPECT_EQ(workspace_changed.count(), 0);

    {
        // With the signal blocked, nothing that listens to the field hears of 6100. The record
        // still has it, so record() and values() must read the fields themselves and not a copy
        // kept up to date by signals.
        const QSignalBlocker block(dock.speed);
        dock.speed->setValue(6100.0);
    }
    EXPECT_EQ(dock.record().speed, 6100.0);
    EXPECT_EQ(dock.values()["print_feedrate"], 6100.0);
}
