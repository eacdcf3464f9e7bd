/*
 * Compares the texts of the layer analysis panel with exact expected strings. Figures go in as
 * variant maps through set_layer_statistics, pass through the length and duration formatters and
 * come out as HTML in the labels, while retranslate builds the same labels again from the stored
 * inputs. The expected tables are put together by kTableOpen and row, so a change to the panel's
 * markup has to be repeated there. The formatter cases run a second time under a Russian locale,
 * and the last test renders the panel and looks for the legend colours in the pixels.
 */
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QRect>
#include <QScrollBar>
#include <QTest>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "ui/layer_analysis_panel.h"

using murvane::ui::LayerAnalysisPanel;

namespace {

// Whole label texts are compared, so this has to match the panel's markup character for character.
const QString kTableOpen = QStringLiteral("<table cellspacing='2' cellpadding='1'>");

// Adds the colon after the caption itself, so callers pass the bare caption. The arguments are
// read as UTF-8 because the Russian captions and units are not ASCII.
QString row(const char* caption, const char* value) {
    return QStringLiteral("<tr><td><b>") + QString::fromUtf8(caption) + QStringLiteral(":</b></td><td>") +
           QString::fromUtf8(value) + QStringLiteral("</td></tr>");
}

// Runs `body` under a Russian C locale and Qt default locale, as a Russian desktop would start.
template <class F>
void under_russian_locale(F body) {
    // Copied into a string because a later setlocale call may overwrite the buffer behind the
    // returned pointer.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    // A null result means that the locale is not installed and the C locale stays as it was. The
    // body is told, so that it can report this.
    const bool have_ru = std::setlocale(LC_ALL, "ru_RU.UTF-8") != nullptr;
    // A default-constructed QLocale is a copy of the current default, so this line has to come
    // before setDefault.
    const QLocale saved_default;
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    body(have_ru);
    QLocale::setDefault(saved_default);
    std::setlocale(LC_ALL, saved.c_str());
}

// Holds its cases in one place so that the same expectations are checked under the normal and the
// Russian locale.
void check_formatters() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Seconds are rounded to whole ones first, with halves going to the even neighbour: 2.5 gives
    // 2 and 3.5 gives 4. The split comes afterwards, so 3599.5 becomes 3600 and reads 1:00:00, not
    // 59:60. The hours part appears from 3600 on. Missing, negative and NaN values read 0:00.
    const std::pair<QVariant, const char*> durations[] = {
        {QVariant(), "0:00"}, {0.0, "0:00"},       {-5.0, "0:00"},      {-0.4, "0:00"},
        {59.4, "0:59"},       {59.5, "1:00"},      {2.5, "0:02"},       {3.5, "0:04"},
        {3599.4, "59:59"},    {3599.5, "1:00:00"}, {3661.4, "1:01:01"}, {100000.0, "27:46:40"},
        {nan, "0:00"}};
    for (const auto& [in, out] : durations)
        EXPECT_EQ(LayerAnalysisPanel::_format_duration(in), QString::fromUtf8(out)) << in.toString().toStdString();

    LayerAnalysisPanel en(QStringLiteral("en"));
    // Without an argument the panel is Russian. Lengths need a panel because their unit is
    // translated; durations have no unit and use a static call.
    LayerAnalysisPanel ru;
    // The unit is chosen before rounding: 999.95 is below 1000, so it stays in millimetres and
    // reads 1000.0 mm, while 1000.0 itself switches to 1.00 m. Exact halves go to the even digit,
    // so 1125 is 1.125 m and reads 1.12, and 0.25 reads 0.2.
    const std::tuple<QVariant, const char*, const char*> lengths[] = {
        {QVariant(), "0.0 mm", "0.0 мм"},   {0.0, "0.0 mm", "0.0 мм"},        {-3.0, "0.0 mm", "0.0 мм"},
        {nan, "0.0 mm", "0.0 мм"},          {999.94, "999.9 mm", "999.9 мм"}, {999.95, "1000.0 mm", "1000.0 мм"},
        {1000.0, "1.00 m", "1.00 м"},       {1125.0, "1.12 m", "1.12 м"},     {1135.0, "1.14 m", "1.14 м"},
        {0.25, "0.2 mm", "0.2 мм"}};
    for (const auto& [in, english, russian] : lengths) {
        EXPECT_EQ(en._format_length(in), QString::fromUtf8(english)) << in.toString().toStdString();
        EXPECT_EQ(ru._format_length(in), QString::fromUtf8(russian)) << in.toString().toStdString();
    }
}

// A complete layer whose figures exercise the rounding and unit rules inside the tables as well:
// 1125.0 switches to metres, 999.95 stays in millimetres, and 2500000 cubic millimetres read as
// 2.500 litres.
QVariantMap layer_map() {
    return {{"index", 7},
            {"layer_count", 120},
            {"z", 10.5},
            {"total_length_mm", 1125.0},
            {"estimated_time_s", 3661.4},
            {"contour_count", 4},
            {"travel_transition_count", 3},
            {"print_length_mm", 999.95},
            {"travel_length_mm", 125.5},
            {"early_stop_length_mm", 12.25},
            {"early_stop_segment_count", 2},
            {"theoretical_volume_mm3", 2500000.0},
            {"theoretical_mass_kg", 5.25},
            {"calibrated_volume_mm3", 2600000.0},
            {"calibrated_mass_kg", 5.5},
            {"warnings", QVariantList{}}};
}

}  // namespace

TEST(LayerAnalysisPanel, FormattersRoundHalfToEvenWithAPoint) {
    check_formatters();
    // Formatting that follows the locale would write a comma here, as in "1,12 m", and fail the
    // same cases.
    under_russian_locale([](bool have_ru) {
        // A machine without the locale fails the test, since the second pass would otherwise
        // succeed without testing anything.
        EXPECT_TRUE(have_ru) << "ru_RU.UTF-8 locale missing: the comma case is not exercised";
        check_formatters();
    });
}

TEST(LayerAnalysisPanel, BuildsItsBoxAndStartsEmpty) {
    LayerAnalysisPanel panel;
    EXPECT_EQ(panel.title(), "Анализ траектории");
    EXPECT_EQ(panel.layer_analysis_scroll->minimumHeight(), 250);
    EXPECT_EQ(panel.layer_analysis_scroll->maximumHeight(), 390);
    EXPECT_EQ(panel.layer_analysis_scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // The figures can be selected with the mouse for copying; the warnings cannot.
    EXPECT_TRUE(panel.layer_stats->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(panel.scene_total_stats->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_FALSE(panel.layer_warnings->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(panel.scene_total_note->objectName(), "transformToolHint");
    EXPECT_TRUE(panel.scene_total_note->wordWrap());
    EXPECT_EQ(panel.scene_total_title->text(), "<b>Итог по всей сцене</b>");
    EXPECT_EQ(panel.layer_stats->text(), "Загрузите G-code, чтобы увидеть статистику слоя.");
    EXPECT_TRUE(panel.layer_legend->text().startsWith("<b>Цвета:</b> <span style='color:#75c3ff'>■</span>"));

    // No data has been set at this point, so this shows that the captions and the loading hint are
    // translated as well.
    panel.retranslate(QStringLiteral("en"));
    EXPECT_EQ(panel.title(), "Toolpath analysis");
    EXPECT_EQ(panel.current_layer_title->text(), "<b>Selected layer</b>");
    EXPECT_EQ(panel.layer_stats->text(), "Load G-code to see layer statistics.");

    // A language the panel does not know falls back to Russian.
    LayerAnalysisPanel other(QStringLiteral("de"));
    EXPECT_EQ(other.title(), "Анализ траектории");
}

// An empty layer map counts as no layer, and the totals and warnings passed with it are then not
// displayed. They are still stored, as the last checks show.
TEST(LayerAnalysisPanel, EmptyLayerWithTotalsShowsOnlyTheLoadHint) {
    LayerAnalysisPanel panel;
    panel.set_layer_statistics(QVariantMap{}, QVariantMap{{"layer_count", 3}}, {QStringLiteral("w")});
    EXPECT_EQ(panel.scene_total_stats->text(), "");
    EXPECT_EQ(panel.layer_stats->text(), "Загрузите G-code, чтобы увидеть статистику слоя.");
    EXPECT_EQ(panel.layer_warnings->text(), "");
    EXPECT_EQ(panel.scene_total_note->text(),
              "Итог рассчитан по всему G-code: по всем моделям и всем слоям на рабочем столе.");
    // The empty map is kept as an absent value, not as a map without entries.
    EXPECT_FALSE(panel._last_layer_statistics.has_value());
    ASSERT_TRUE(panel._last_total_statistics.has_value());
    EXPECT_EQ(panel._last_analysis_warnings, QStringList{"w"});
}

TEST(LayerAnalysisPanel, GoldenTables) {
    LayerAnalysisPanel panel(QStringLiteral("en"));
    QVariantMap totals = layer_map();
    // Totals describe the whole scene, so they carry neither a layer index nor a height.
    totals.remove("index");
    totals.remove("z");
    panel.set_layer_statistics(layer_map(), totals, {});
    // The scene table shows the bare layer count in the row that a layer fills with "7 / 120". It
    // has no row for the early pump stop, although the totals map contains those figures.
    EXPECT_EQ(panel.scene_total_stats->text(),
              kTableOpen + row("Layer number", "120") + row("Toolpath length", "1.12 m") +
                  row("Estimated time", "1:01:01") + row("Contours", "4") + row("Travel transitions", "3") +
                  row("Print moves", "1000.0 mm") + row("Travel moves", "125.5 mm") +
                  row("Theoretical bead volume", "2.500 L / 5.25 kg") +
                  row("Calibrated consumption", "2.600 L / 5.50 kg") + "</table>");
    // The early stop row joins a length and a segment count: 12.25 mm is an exact half and goes to
    // the even digit, so with 2 segments it reads "12.2 mm (2)".
    EXPECT_EQ(panel.layer_stats->text(),
              kTableOpen + row("Layer number", "7 / 120") + row("Z height", "10.500 mm") +
                  row("Toolpath length", "1.12 m") + row("Estimated time", "1:01:01") + row("Contours", "4") +
                  row("Travel transitions", "3") + row("Print moves", "1000.0 mm") +
                  row("Travel moves", "125.5 mm") + row("Early pump stop", "12.2 mm (2)") +
                  row("Theoretical bead volume", "2.500 L / 5.25 kg") +
                  row("Calibrated consumption", "2.600 L / 5.50 kg") + "</table>");
    EXPECT_EQ(panel.layer_warnings->text(), "<span style='color:#4b8f55'>✓ No warnings.</span>");

    // Layer only, index 3, Russian: every absent figure reads as the formatters' zero.
    panel.retranslate(QStringLiteral("ru"));
    // The fractional index is cut, not rounded, so 3.9 reads 3, and the missing layer count reads
    // 0. Leaving out the totals also clears the scene table filled by the call before.
    panel.set_layer_statistics(QVariantMap{{"index", 3.9}});
    EXPECT_EQ(panel.scene_total_stats->text(), "");
    EXPECT_EQ(panel.layer_stats->text(),
              kTableOpen + row("Номер слоя", "3 / 0") + row("Высота Z", "0.000 мм") +
                  row("Длина траектории", "0.0 мм") + row("Примерное время", "0:00") + row("Контуры", "0") +
                  row("Холостые переходы", "0") + row("Печатные движения", "0.0 мм") +
                  row("Холостые движения", "0.0 мм") + row("Раннее отключение", "0.0 мм (0)") +
                  row("Теоретический объём валика", "0.000 л / 0.00 кг") +
                  row("Калиброванный расход", "0.000 л / 0.00 кг") + "</table>");
    EXPECT_EQ(panel.layer_warnings->text(), "<span style='color:#4b8f55'>✓ Предупреждений нет.</span>");

    // Material fallback, a negative volume and a negative z.
    panel.set_layer_statistics(QVariantMap{{"index", 1}, {"z", -0.25},
                                           {"material_volume_mm3", 1500000.0}, {"material_mass_kg", 3.15},
                                           {"calibrated_volume_mm3", -10.0}});
    // The theoretical row falls back to the material figures, and the calibrated row borrows the
    // material mass of 3.15 because it has none of its own. A negative volume is shown as zero,
    // whereas a negative height keeps its sign.
    const QString text = panel.layer_stats->text();
    EXPECT_TRUE(text.contains(row("Высота Z", "-0.250 мм"))) << text.toStdString();
    EXPECT_TRUE(text.contains(row("Теоретический объём валика", "1.500 л / 3.15 кг"))) << text.toStdString();
    EXPECT_TRUE(text.contains(row("Калиброванный расход", "0.000 л / 3.15 кг"))) << text.toStdString();
}

TEST(LayerAnalysisPanel, WarningsBlockListsFourAndCountsTheRest) {
    LayerAnalysisPanel panel(QStringLiteral("en"));
    // Stores the warnings as a QStringList, while layer_map uses a QVariantList, so the panel
    // meets both forms.
    auto layer_with = [](QStringList warnings) {
        QVariantMap map{{"index", 1}};
        map.insert("warnings", QVariant(warnings));
        return map;
    };
    const QString head = QStringLiteral("<b>⚠ Layer warnings:</b><br>");
    struct Case {
        QStringList layer, analysis;
        QString block;
    };
    // Layer warnings come first, then the analysis warnings not yet listed, and the limit of four
    // applies to the joined list. Three plus two make five, so the fourth bullet is "d" and the
    // rest reads +1; six from the layer alone give +2.
    const Case cases[] = {
        {{}, {}, "<span style='color:#4b8f55'>✓ No warnings.</span>"},
        {{"a", "b", "c", "d"}, {}, head + "• a<br>• b<br>• c<br>• d"},
        {{"a", "b", "c"}, {"d", "e"}, head + "• a<br>• b<br>• c<br>• d<br>• … +1"},
        {{"a", "b", "c", "d", "e", "f"}, {}, head + "• a<br>• b<br>• c<br>• d<br>• … +2"},
        // A layer's own repeats stay; an analysis warning is listed once, also when it equals a layer one.
        {{"a", "a"}, {"a", "b", "b"}, head + "• a<br>• a<br>• b"},
    };
    for (const Case& c : cases) {
        panel.set_layer_statistics(layer_with(c.layer), std::nullopt, c.analysis);
        EXPECT_EQ(panel.layer_warnings->text(), c.block);
    }

    // A core warning shows in English and returns to Russian; the stored texts stay Russian.
    panel.set_layer_statistics(layer_with({QStringLiteral("Операция отменена")}), std::nullopt,
                               {QStringLiteral("Операция отменена")});
    // The same text came from the layer and from the analysis, so a single bullet is expected.
    EXPECT_EQ(panel.layer_warnings->text(), head + "• Operation cancelled");
    // Switching back works only if the translation is applied while displaying. Had the English
    // text replaced the stored one, the Russian wording could not return.
    panel.retranslate(QStringLiteral("ru"));
    EXPECT_EQ(panel.layer_warnings->text(), "<b>⚠ Предупреждения слоя:</b><br>• Операция отменена");
    panel.retranslate(QStringLiteral("en"));
    EXPECT_EQ(panel.layer_warnings->text(), head + "• Operation cancelled");
}

// The caller's objects are changed after the call, and retranslate then forces the labels to be
// built again. Without that step the old texts would still be on screen and the test would prove
// nothing about the stored copies.
TEST(LayerAnalysisPanel, KeepsCopiesOfTheCallersInputs) {
    LayerAnalysisPanel panel;
    QVariantMap layer{{"index", 3}, {"layer_count", 9}};
    QVariantMap totals{{"layer_count", 9}};
    QStringList warnings{"x"};
    panel.set_layer_statistics(layer, totals, warnings);
    layer["index"] = 5;
    totals["layer_count"] = 11;
    warnings.append("y");
    panel.retranslate(QStringLiteral("en"));
    EXPECT_TRUE(panel.layer_stats->text().contains(row("Layer number", "3 / 9")));
    EXPECT_TRUE(panel.scene_total_stats->text().contains(row("Layer number", "9")));
    EXPECT_EQ(panel.layer_warnings->text(), "<b>⚠ Layer warnings:</b><br>• x");
}

TEST(LayerAnalysisPanel, ScreenshotsShowTheLegendColours) {
    // The path is relative to the working directory of the test run.
    QDir().mkpath(QStringLiteral("artifacts"));
    // Lowercase on purpose: QColor::name returns lowercase hexadecimal, and the comparison below
    // is case-sensitive.
    const char* squares[] = {"#75c3ff", "#6f737a", "#29c75c", "#ff8f1a"};
    // Two languages, two themes and two fill states give eight pictures, with names such as
    // layer_analysis_ru_dark_filled.png.
    for (const char* lang : {"ru", "en"}) {
        for (bool dark : {false, true}) {
            for (bool filled : {false, true}) {
                LayerAnalysisPanel panel(QString::fromLatin1(lang));
                panel.setStyleSheet(dark ? QStringLiteral("QWidget { background: #11151A; color: #F2F4F7; }")
                                         : QStringLiteral("QWidget { background: #EEF1F5; color: #1F2328; }"));
                if (filled) panel.set_layer_statistics(layer_map(), layer_map(), {QStringLiteral("Операция отменена")});
                panel.resize(400, 390);
                panel.show();
                ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
                // Bring the legend into view: it sits at the bottom of a filled panel.
                panel.layer_analysis_scroll->ensureWidgetVisible(panel.layer_legend);
                // Lets the pending layout, scroll and paint events run before the picture is
                // taken.
                QApplication::processEvents();
                const QImage shot = panel.grab().toImage();
                ASSERT_FALSE(shot.isNull());
                const QString stem = QStringLiteral("artifacts/layer_analysis_") + lang + (dark ? "_dark" : "_light") +
                                     (filled ? "_filled" : "_empty");
                EXPECT_TRUE(shot.save(stem + QStringLiteral(".png")));
                // Each legend square: the box of the pixels of its colour has that colour at its centre.
                const QImage legend = panel.layer_legend->grab().toImage();
                for (const char* colour : squares) {
                    // Starts as a null rectangle, and uniting that with the first matching pixel
                    // gives just this pixel. Later matches stretch the box: pixels at (10, 4) and
                    // (17, 11) span 8 by 8. Blended edge pixels have another colour and are not
                    // counted.
                    QRect box;
                    for (int y = 0; y < legend.height(); ++y)
                        for (int x = 0; x < legend.width(); ++x)
                            if (legend.pixelColor(x, y).name() == QLatin1String(colour)) box |= QRect(x, y, 1, 1);
                    // An empty box means that no pixel has exactly this colour, and its centre
                    // would then be meaningless, so the test stops here.
                    ASSERT_FALSE(box.isEmpty()) << lang << (dark ? " dark " : " light ") << colour;
                    EXPECT_EQ(legend.pixelColor(box.center()).name(), QLatin1String(colour))
                        << lang << (dark ? " dark " : " light ") << colour;
                    EXPECT_LE(box.width(), 16) << colour;  // one square, not a spread of stray pixels
                }
            }
        }
    }
}
