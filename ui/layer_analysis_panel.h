// Statistics of the loaded G-code: totals of the whole file, the selected layer, its warnings and
// the colour legend of the toolpath preview.
#pragma once

#include <QGroupBox>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class QLabel;
class QScrollArea;

namespace murvane::ui {

class LayerAnalysisPanel : public QGroupBox {
    Q_OBJECT

public:
    explicit LayerAnalysisPanel(const QString& lang = QStringLiteral("ru"), QWidget* parent = nullptr);

    void retranslate(const QString& lang);
    // Keeps copies of its inputs (an empty map counts as none) and rewrites all seven labels.
    void set_layer_statistics(const std::optional<QVariantMap>& stats = std::nullopt,
                              const std::optional<QVariantMap>& total_stats = std::nullopt,
                              const QStringList& analysis_warnings = {});

    // "H:MM:SS" or "M:SS"; whole seconds rounded half to even, absent or negative reads 0:00.
    static QString _format_duration(const QVariant& seconds);
    // "<mm .1f> mm" below 1000 mm, "<m .2f> m" from there; negatives read 0.0 mm.
    QString _format_length(const QVariant& value_mm) const { return format_length(value_mm, lang); }
    static QString format_length(const QVariant& value_mm, const QString& lang);

    QString lang;
    QScrollArea* layer_analysis_scroll = nullptr;
    QLabel* scene_total_title = nullptr;
    QLabel* scene_total_stats = nullptr;
    QLabel* scene_total_note = nullptr;
    QLabel* current_layer_title = nullptr;
    QLabel* layer_stats = nullptr;
    QLabel* layer_warnings = nullptr;
    QLabel* layer_legend = nullptr;

    std::optional<QVariantMap> _last_layer_statistics;
    std::optional<QVariantMap> _last_total_statistics;
    QStringList _last_analysis_warnings;

private:
    QString material_value(const QVariantMap& map, const char* volume_key, const char* mass_key) const;
    QString stats_table(const QVariantMap& map, bool layer) const;
    QString warnings_block(const QVariantMap& layer) const;
};

}  // namespace murvane::ui
