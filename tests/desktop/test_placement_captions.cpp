/*
 * Drives PlacementDock directly, without a main window, and reads back what its widgets show after
 * retranslate. The first test takes a snapshot of the captions, switches to English and back to
 * Russian and compares the snapshots, so a caption lost on the way shows up as a difference
 * between two maps. That round trip relies on a new dock starting with Russian captions. The later
 * tests first bring the dock into a particular state, such as a real summary figure, a selected
 * model, an open panel or vase mode, because some captions depend on that state as well as on the
 * language code.
 */
#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>

#include <map>

#include <gtest/gtest.h>

#include "ui/common_widgets.h"
#include "ui/right_panel.h"

using murvane::ui::PlacementDock;

namespace {

// Every caption the dock shows, keyed by the widget's place in the tree.
std::map<std::string, QString> captions(const PlacementDock& dock) {
    // The number in a key counts the objects findChildren returns, whatever their class, so a
    // QLabel found third becomes "QLabel#2.text". Two snapshots can be compared only while the
    // dock keeps the same objects in the same order: a widget created or deleted by a switch would
    // shift the later keys.
    std::map<std::string, QString> out;
    out["window"] = dock.windowTitle();
    int n = 0;
    for (const QObject* object : dock.findChildren<QObject*>()) {
        const std::string id = object->metaObject()->className() + std::string("#") + std::to_string(n++);
        // The casts accept subclasses, so a QPushButton is read here under its own class name.
        // Objects that fit no branch add no entry but still use up a number.
        if (auto* button = qobject_cast<const QAbstractButton*>(object)) {
            out[id + ".text"] = button->text();
            out[id + ".tip"] = button->toolTip();
        } else if (auto* label = qobject_cast<const QLabel*>(object)) {
            out[id + ".text"] = label->text();
        } else if (auto* group = qobject_cast<const QGroupBox*>(object)) {
            out[id + ".title"] = group->title();
        } else if (auto* edit = qobject_cast<const QLineEdit*>(object)) {
            out[id + ".placeholder"] = edit->placeholderText();
        }
    }
    // Combo items are rows of a model, not child widgets with a caption, so they are read by
    // index.
    for (int i = 0; i < dock.placement_mode_combo->count(); ++i)
        out["combo" + std::to_string(i)] = dock.placement_mode_combo->itemText(i);
    return out;
}

}  // namespace

TEST(PlacementCaptions, RoundTripRestoresEveryCaptionAndKeepsTheMode) {
    PlacementDock dock;
    // The entry is found by its data, which does not depend on the language. It is not the entry
    // at index 0, so a switch that cleared and refilled the combo would lose the mode unless it
    // put it back.
    dock.placement_mode_combo->setCurrentIndex(dock.placement_mode_combo->findData(QStringLiteral("side")));
    // Gives the statistics text a value to carry, layer 2 of 4. The figures have to survive the
    // switches without a second call to this method.
    dock.set_layer_statistics(QVariantMap{{"index", 2}, {"layer_count", 4}}, QVariantMap{{"layer_count", 4}}, {});
    const auto first = captions(dock);
    // Attached after the mode is chosen, so it counts only what the switches cause. A final count
    // of 0 means the combo is relabelled without telling listeners that the mode changed.
    QSignalSpy combo_spy(dock.placement_mode_combo, &QComboBox::currentIndexChanged);

    dock.retranslate(QStringLiteral("en"));
    EXPECT_EQ(dock.placement_mode_combo->currentText(), "From side");
    EXPECT_EQ(dock.placement_mode(), "side");
    const auto english = captions(dock);
    // Without a real change here, the return to the first snapshot would prove nothing.
    EXPECT_NE(english, first);
    EXPECT_EQ(dock.windowTitle(), "Placement");
    EXPECT_EQ(dock.sequence_by_layer->text(), "All objects\nby layer");
    EXPECT_EQ(dock.sequence_batched->toolTip(), "Print each object in N-layer batches");
    EXPECT_EQ(dock.sequence_sequential->toolTip(), "Sequential printing");
    EXPECT_EQ(dock.printer_gcode_group->title(), "G-code");
    EXPECT_EQ(dock.printer_command_edit->placeholderText(), "G-code / M-code");
    EXPECT_EQ(dock.layer_analysis_panel->title(), "Toolpath analysis");
    EXPECT_TRUE(dock.layer_stats->text().contains("Layer number:</b></td><td>2 / 4"));
    EXPECT_EQ(dock.load_gcode_button->toolTip(),
              "Opens G-code in a text editor. Saving the file automatically refreshes the toolpath and statistics.");

    dock.retranslate(QStringLiteral("ru"));
    EXPECT_EQ(captions(dock), first);
    // The same language twice in a row must change nothing, which catches captions built by adding
    // to the previous text.
    dock.retranslate(QStringLiteral("ru"));
    EXPECT_EQ(captions(dock), first);
    EXPECT_EQ(combo_spy.count(), 0);
    EXPECT_EQ(dock.placement_mode_combo->currentText(), "Сбоку");
    EXPECT_EQ(dock.load_gcode_button->toolTip(),
              "Открывает G-code в текстовом редакторе. После сохранения файла траектория и статистика "
              "обновляются автоматически.");
    EXPECT_EQ(dock.sequence_sequential->text(), "По одной\nцеликом");
}

TEST(PlacementCaptions, ConditionalTexts) {
    PlacementDock dock;
    // Summary: the empty form follows the language, a real figure stays as made.
    dock.placement_summary->setText(QStringLiteral("Заполнение рабочего поля: —"));
    // The label was written to directly, so its text is all there is to judge by: a dash in place
    // of the figure marks the empty form.
    dock.retranslate(QStringLiteral("en"));
    EXPECT_EQ(dock.placement_summary->text(), "Build-area occupancy: —");
    dock.placement_summary->setText(QStringLiteral("Заполнение рабочего поля: 42%"));
    dock.retranslate(QStringLiteral("ru"));
    EXPECT_EQ(dock.placement_summary->text(), "Заполнение рабочего поля: 42%");
    // A label with no text counts as empty too and gets the dash form back.
    dock.placement_summary->clear();
    dock.retranslate(QStringLiteral("ru"));
    EXPECT_EQ(dock.placement_summary->text(), "Заполнение рабочего поля: —");

    // Diagnostic placeholders only while no model's report is shown.
    dock.retranslate(QStringLiteral("en"));
    EXPECT_EQ(dock.mesh_diagnostic_title->text(), "Select a 3D model");
    EXPECT_EQ(dock.mesh_diagnostic_text->text(),
              "Dimensions, polygon count and detected geometry problems appear here after import.");
    // A non-empty path marks a report as shown, and the title and text are then left alone. Once
    // the path is emptied again, the next switch puts the placeholder back.
    dock._mesh_diagnostic_path = QStringLiteral("/m/part.stl");
    dock.mesh_diagnostic_title->setText(QStringLiteral("part.stl"));
    dock.mesh_diagnostic_text->setText(QStringLiteral("report"));
    dock.retranslate(QStringLiteral("ru"));
    EXPECT_EQ(dock.mesh_diagnostic_title->text(), "part.stl");
    EXPECT_EQ(dock.mesh_diagnostic_text->text(), "report");
    dock._mesh_diagnostic_path = QString();
    dock.retranslate(QStringLiteral("ru"));
    EXPECT_EQ(dock.mesh_diagnostic_title->text(), "Выберите 3D-модель");

    // Face-to-bed tooltip is its caption; the tool hint follows the selection.
    for (const char* lang : {"ru", "en"}) {
        dock.retranslate(QString::fromLatin1(lang));
        EXPECT_EQ(dock.face_to_bed_button->toolTip(), dock.face_to_bed_button->text());
    }
    // The loop ends on English, so these two captions are checked without another switch.
    EXPECT_EQ(dock.face_to_bed_button->text(), "Select face to place on bed");
    EXPECT_EQ(dock.tool_hint->text(), "Select a model on the bed or in the list");
    // Set on the field itself, not through set_model_selected, so the new hint has to come from
    // retranslate reading it.
    dock._model_selected = true;
    dock.retranslate(QStringLiteral("ru"));
    EXPECT_EQ(dock.tool_hint->text(), "Выберите инструмент: перемещение, вращение или масштаб");
}

TEST(PlacementCaptions, GroupTitlePerTool) {
    PlacementDock dock;
    dock.set_model_selected(true);
    const std::tuple<const char*, const char*, const char*> tools[] = {
        {"move", "Перемещение", "Move"},
        {"rotate", "Вращение", "Rotate"},
        {"scale", "Масштаб", "Scale"},
        {"select", "Работа с моделью", "Model tools"}};
    // The language is switched both ways while one tool stays chosen, so the title has to follow
    // the current tool. The select tool has no title of its own and shows the general one.
    for (const auto& [tool, ru, en] : tools) {
        dock.set_transform_tool(QString::fromLatin1(tool));
        dock.retranslate(QStringLiteral("ru"));
        EXPECT_EQ(dock.model_group->title(), QString::fromUtf8(ru)) << tool;
        dock.retranslate(QStringLiteral("en"));
        EXPECT_EQ(dock.model_group->title(), QString::fromUtf8(en)) << tool;
    }
}

TEST(PlacementCaptions, UnknownCodeGivesRussianKeyedAndEnglishInlineTexts) {
    PlacementDock dock;
    // A code that is neither ru nor en leaves the dock in two languages, with some captions in
    // Russian and others in English. The checks fix which caption belongs to which group, so
    // moving one from keyed to inline text changes the result here.
    dock.retranslate(QStringLiteral("de"));
    EXPECT_EQ(dock.sequence_group->title(), "Режим печати моделей");
    EXPECT_EQ(dock.sequence_by_layer->toolTip(), "Все детали по слоям");
    EXPECT_EQ(dock.sequence_batched->text(), "Layer\nbatches");
    EXPECT_EQ(dock.sequence_islands->toolTip(),
              "Mark independent parts of one 3D model at a selected height and set their order");
    EXPECT_EQ(dock.printer_axes_group->title(), "Axis control");
    EXPECT_EQ(dock.printer_home_button->text(), "Домой");
    EXPECT_EQ(dock.placement_mode_combo->itemText(0), "По центру");
    EXPECT_EQ(dock.layer_analysis_panel->title(), "Анализ траектории");
}

// A language switch used to drop the vase note from the disabled by-layer button, and to title
// the group "Model tools" while the copy, mirror or arrange panel stayed open.
TEST(PlacementCaptions, VaseNoteAndOpenPanelTitleSurviveASwitch) {
    PlacementDock dock;
    dock.set_vase_mode_active(true);
    // The note is only required to differ from the plain tooltip, so its wording can change
    // without touching this test.
    const QString russian_note = dock.sequence_by_layer->toolTip();
    ASSERT_NE(russian_note, "Все детали по слоям");
    dock.retranslate(QStringLiteral("en"));
    EXPECT_FALSE(dock.sequence_by_layer->isEnabled());
    EXPECT_FALSE(dock.sequence_by_layer->isChecked());
    EXPECT_NE(dock.sequence_by_layer->toolTip(), "All objects by layer");
    const QString english_note = dock.sequence_by_layer->toolTip();
    // Turning on a mode that is already on must not add the note a second time.
    dock.set_vase_mode_active(true);
    EXPECT_EQ(dock.sequence_by_layer->toolTip(), english_note);
    dock.set_vase_mode_active(false);
    dock.retranslate(QStringLiteral("ru"));
    EXPECT_EQ(dock.sequence_by_layer->toolTip(), "Все детали по слоям");

    dock.set_model_selected(true);
    const std::tuple<const char*, const char*, const char*> panels[] = {
        {"copy", "Копировать", "Copy"}, {"mirror", "Зеркальное отражение", "Mirror"},
        {"arrange", "Авторазмещение", "Auto arrange"}};
    for (const auto& [name, ru, en] : panels) {
        dock._show_extra_tool(QString::fromLatin1(name));
        dock.retranslate(QStringLiteral("en"));
        EXPECT_EQ(dock.model_group->title(), QString::fromUtf8(en)) << name;
        dock.retranslate(QStringLiteral("ru"));
        EXPECT_EQ(dock.model_group->title(), QString::fromUtf8(ru)) << name;
        dock._show_extra_tool(QString::fromLatin1(name));  // closes it
        dock.retranslate(QStringLiteral("en"));
        EXPECT_EQ(dock.model_group->title(), "Model tools") << name;
        // Back to Russian, so the next panel is opened in the same language as the first one was
        // and its title has to change at the first switch.
        dock.retranslate(QStringLiteral("ru"));
    }
}
