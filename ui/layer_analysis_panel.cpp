/*
 * Turns loosely typed statistics maps into translated HTML, shown in labels inside a scroll area.
 * set_layer_statistics stores its inputs in the _last_ fields and then writes the labels, with
 * stats_table and warnings_block building the larger pieces. retranslate switches the language and
 * sends the stored copies down the same path, so the caller need not supply the data again. The
 * helpers at the top let missing or unreadable figures read as zero.
 */
#include "ui/layer_analysis_panel.h"

#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "gui_base/i18n.h"
#include "gui_base/qt_text.h"

namespace murvane::ui {

using i18n::t;

namespace {

// An absent or unreadable figure reads as zero.
double number_of(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return 0.0;
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok ? number : 0.0;
}

// NaN compares false with everything, so it becomes zero here along with negatives; positive
// infinity is kept.
double clamped(double value) { return value > 0.0 ? value : 0.0; }

// Casting a double beyond the range of long long is undefined; such figures never come from a
// real analysis, so they are held at the range's edge.
long long to_whole(double value) {
    // The limit lies just inside the range of long long, whose top is about 9.22e18. std::clamp
    // hands NaN back unchanged, so callers must rule it out first.
    constexpr double kLimit = 9.0e18;
    return static_cast<long long>(std::clamp(value, -kLimit, kLimit));
}

// Whole numbers drop any fraction toward zero.
QString whole(const QVariant& value) {
    const double number = number_of(value);
    // Has to come before to_whole, which can't take NaN; infinity reads 0 as well instead of the
    // limit.
    if (!std::isfinite(number)) return QStringLiteral("0");
    return QString::fromStdString(std::to_string(to_whole(std::trunc(number))));
}

// Both parts go into the HTML as they are, so a caller must pass text that is valid markup.
QString row(const QString& caption, const QString& value) {
    return QStringLiteral("<tr><td><b>") + caption + QStringLiteral(":</b></td><td>") + value +
           QStringLiteral("</td></tr>");
}

}  // namespace

// Builds the widget tree first and fills it last: retranslate writes to the labels, so they must
// exist by then. Widgets made without a parent get one when a layout or the scroll area takes them
// in, and are deleted with the panel.
LayerAnalysisPanel::LayerAnalysisPanel(const QString& lang_, QWidget* parent) : QGroupBox(parent), lang(lang_) {
    setTitle(QString());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(6, 8, 6, 6);
    outer->setSpacing(0);
    layer_analysis_scroll = new QScrollArea;
    // The content follows the viewport's width, so wrapped labels break their lines to fit. With
    // the horizontal scroll bar off, wider text would be out of reach.
    layer_analysis_scroll->setWidgetResizable(true);
    layer_analysis_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layer_analysis_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    layer_analysis_scroll->setMinimumHeight(250);
    layer_analysis_scroll->setMaximumHeight(390);
    layer_analysis_scroll->setFrameShape(QFrame::NoFrame);
    layer_analysis_scroll->setStyleSheet(QStringLiteral(
        "QScrollArea { background: transparent; border: none; } QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* content = new QWidget;
    content->setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(8, 8, 12, 8);
    column->setSpacing(7);
    auto rich = [](bool wrap, bool selectable) {
        auto* label = new QLabel;
        label->setTextFormat(Qt::RichText);
        if (wrap) label->setWordWrap(true);
        if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return label;
    };
    scene_total_title = rich(false, false);
    scene_total_stats = rich(true, true);
    scene_total_note = new QLabel;
    scene_total_note->setWordWrap(true);
    scene_total_note->setObjectName(QStringLiteral("transformToolHint"));
    current_layer_title = rich(false, false);
    layer_stats = rich(true, true);
    layer_warnings = rich(true, false);
    layer_legend = rich(true, false);
    column->addWidget(scene_total_title);
    column->addWidget(scene_total_stats);
    column->addWidget(scene_total_note);
    column->addSpacing(8);
    column->addWidget(current_layer_title);
    column->addWidget(layer_stats);
    column->addWidget(layer_warnings);
    column->addWidget(layer_legend);
    // The stretch takes up spare height, so the labels stay together at the top.
    column->addStretch(1);
    layer_analysis_scroll->setWidget(content);
    outer->addWidget(layer_analysis_scroll);
    _last_layer_statistics.reset();
    _last_total_statistics.reset();
    _last_analysis_warnings.clear();
    // With no statistics stored this shows the empty state, and it sets the title left blank
    // above.
    retranslate(lang);
}

// The language is set before the labels are rebuilt, because the text builders read it from the
// object.
void LayerAnalysisPanel::retranslate(const QString& new_lang) {
    lang = new_lang;
    setTitle(t(lang, QStringLiteral("layer_analysis")));
    // Copies first: the call replaces the very fields it is given.
    const auto stats = _last_layer_statistics;
    const auto totals = _last_total_statistics;
    const QStringList warnings = _last_analysis_warnings;
    set_layer_statistics(stats, totals, warnings);
}

// Rounding comes before the split into units, so the seconds part never shows 60: 59.5 rounds to
// 60 and reads "1:00", and 3725.5 rounds to 3726, which splits into 1 h, 2 min and 6 s and reads
// "1:02:06".
QString LayerAnalysisPanel::_format_duration(const QVariant& seconds) {
    const double value = number_of(seconds);
    // nearbyint under the default rounding mode sends exact halves to the even neighbour.
    const double rounded = std::isfinite(value) ? std::nearbyint(value) : 0.0;
    const long long total = rounded > 0.0 ? to_whole(rounded) : 0;
    const long long hours = total / 3600;
    const long long rest = total % 3600;
    const long long minutes = rest / 60;
    const long long secs = rest % 60;
    auto two = [](long long v) { return QString::fromStdString((v < 10 ? "0" : "") + std::to_string(v)); };
    if (hours > 0) return QString::fromStdString(std::to_string(hours)) + u':' + two(minutes) + u':' + two(secs);
    return QString::fromStdString(std::to_string(minutes)) + u':' + two(secs);
}

// The unit is chosen from the unrounded value: 999.96 stays in millimetres and rounds to 1000.0,
// while 1000 reads 1.00 in metres.
QString LayerAnalysisPanel::format_length(const QVariant& value_mm, const QString& lang) {
    const double value = clamped(number_of(value_mm));
    if (value >= 1000.0) return qt_text::fixed(value / 1000.0, 2) + u' ' + t(lang, QStringLiteral("unit_m"));
    return qt_text::fixed(value, 1) + u' ' + t(lang, QStringLiteral("unit_mm"));
}

// Puts a volume and a mass into one cell; a million cubic millimetres make a litre, so 25000 mm3
// reads 0.025.
QString LayerAnalysisPanel::material_value(const QVariantMap& map, const char* volume_key,
                                           const char* mass_key) const {
    auto read = [&map](const char* key, const char* fallback) {
        const QString name = QString::fromLatin1(key);
        // The general figure stands in just when the specific key is absent; a key that is present
        // but unreadable gives zero, not the fallback.
        if (map.contains(name)) return number_of(map.value(name));
        return number_of(map.value(QString::fromLatin1(fallback)));
    };
    const double litres = clamped(read(volume_key, "material_volume_mm3")) / 1000000.0;
    const double kilograms = clamped(read(mass_key, "material_mass_kg"));
    return qt_text::fixed(litres, 3) + u' ' + t(lang, QStringLiteral("unit_l")) + QStringLiteral(" / ") +
           qt_text::fixed(kilograms, 2) + u' ' + t(lang, QStringLiteral("unit_kg"));
}

// Serves both the layer table and the totals table. A key missing from the map yields an invalid
// QVariant, which the formatters turn into zero, so a row is not dropped for lack of data.
QString LayerAnalysisPanel::stats_table(const QVariantMap& map, bool layer) const {
    auto caption = [this](const char* key) { return t(lang, QString::fromLatin1(key)); };
    auto value = [&map](const char* key) { return map.value(QString::fromLatin1(key)); };
    QString rows;
    // A layer shows its position as index / count, with the index printed as received and no 1
    // added; the totals have just the count and no height.
    if (layer) {
        rows += row(caption("layer_number_stat"), whole(value("index")) + QStringLiteral(" / ") + whole(value("layer_count")));
        rows += row(caption("layer_z_stat"),
                    qt_text::fixed(number_of(value("z")), 3) + u' ' + t(lang, QStringLiteral("unit_mm")));
    } else {
        rows += row(caption("layer_number_stat"), whole(value("layer_count")));
    }
    rows += row(caption("layer_total_length_stat"), _format_length(value("total_length_mm")));
    rows += row(caption("layer_time_stat"), _format_duration(value("estimated_time_s")));
    rows += row(caption("layer_contours_stat"), whole(value("contour_count")));
    rows += row(caption("layer_travels_stat"), whole(value("travel_transition_count")));
    rows += row(caption("layer_print_length_stat"), _format_length(value("print_length_mm")));
    rows += row(caption("layer_travel_length_stat"), _format_length(value("travel_length_mm")));
    if (layer)
        rows += row(caption("layer_early_stop_stat"), _format_length(value("early_stop_length_mm")) +
                                                          QStringLiteral(" (") +
                                                          whole(value("early_stop_segment_count")) + u')');
    rows += row(caption("layer_theoretical_material_stat"),
                material_value(map, "theoretical_volume_mm3", "theoretical_mass_kg"));
    rows += row(caption("layer_calibrated_material_stat"),
                material_value(map, "calibrated_volume_mm3", "calibrated_mass_kg"));
    return QStringLiteral("<table cellspacing='2' cellpadding='1'>") + rows + QStringLiteral("</table>");
}

// Lists the layer's own warnings first, then those of the analysis that are not already there. The
// comparison uses the translated text, so a warning of the analysis that translates like an
// earlier entry is left out; repeats within the layer's own list are kept.
QString LayerAnalysisPanel::warnings_block(const QVariantMap& layer) const {
    QStringList entries;
    for (const QVariant& text : layer.value(QStringLiteral("warnings")).toList())
        entries.append(i18n::runtime_text(lang, text.toString()));
    for (const QString& text : _last_analysis_warnings) {
        const QString shown = i18n::runtime_text(lang, text);
        if (!entries.contains(shown)) entries.append(shown);
    }
    if (entries.isEmpty())
        return QStringLiteral("<span style='color:#4b8f55'>✓ ") + t(lang, QStringLiteral("layer_no_warnings")) +
               QStringLiteral("</span>");
    QStringList bullets;
    // At most four entries are shown and the rest are counted: six warnings give four bullets and
    // a last line "… +2".
    for (qsizetype i = 0; i < std::min<qsizetype>(4, entries.size()); ++i) bullets.append(QStringLiteral("• ") + entries[i]);
    QString block = QStringLiteral("<b>⚠ ") + t(lang, QStringLiteral("layer_warnings_stat")) +
                    QStringLiteral(":</b><br>") + bullets.join(QStringLiteral("<br>"));
    if (entries.size() > 4)
        block += QStringLiteral("<br>• … +") + QString::fromStdString(std::to_string(entries.size() - 4));
    return block;
}

void LayerAnalysisPanel::set_layer_statistics(const std::optional<QVariantMap>& stats,
                                              const std::optional<QVariantMap>& total_stats,
                                              const QStringList& analysis_warnings) {
    // QVariantMap and QStringList are values: these are copies the caller cannot reach.
    _last_layer_statistics = stats && !stats->isEmpty() ? stats : std::nullopt;
    _last_total_statistics = total_stats && !total_stats->isEmpty() ? total_stats : std::nullopt;
    // Must be stored before warnings_block runs, which reads this field and not the parameter.
    _last_analysis_warnings = analysis_warnings;
    scene_total_title->setText(QStringLiteral("<b>") + t(lang, QStringLiteral("scene_total_analysis")) +
                               QStringLiteral("</b>"));
    current_layer_title->setText(QStringLiteral("<b>") + t(lang, QStringLiteral("current_layer_analysis")) +
                                 QStringLiteral("</b>"));
    scene_total_note->setText(t(lang, QStringLiteral("scene_models_note")));
    // Without layer figures the totals and warnings stay hidden even when given; titles, note and
    // legend still show.
    if (!_last_layer_statistics) {
        scene_total_stats->setText(QString());
        layer_stats->setText(t(lang, QStringLiteral("layer_analysis_empty")));
        layer_warnings->setText(QString());
        layer_legend->setText(t(lang, QStringLiteral("layer_legend")));
        return;
    }
    // Totals are optional: the layer's table appears without them, and this label is then blank.
    scene_total_stats->setText(_last_total_statistics ? stats_table(*_last_total_statistics, false) : QString());
    layer_stats->setText(stats_table(*_last_layer_statistics, true));
    layer_warnings->setText(warnings_block(*_last_layer_statistics));
    layer_legend->setText(t(lang, QStringLiteral("layer_legend")));
}

}  // namespace murvane::ui
