#include "ui/checked_spin_box.h"

#include <QMainWindow>
#include <QStatusBar>
#include <QToolTip>

#include <optional>
#include <utility>

#include "core/pynum.h"
#include "gui_base/i18n.h"
#include "gui_base/qt_text.h"
#include "ui/help_widgets.h"

namespace murvane::ui {

namespace {

// The box's text without the box's prefix and suffix, as typed.
QString bare_text(const QString& prefix, const QString& suffix, QString text) {
    if (!prefix.isEmpty() && text.startsWith(prefix)) text.remove(0, prefix.size());
    if (!suffix.isEmpty() && text.endsWith(suffix)) text.chop(suffix.size());
    return text.trimmed();
}

// The typed number; nothing when the text is not a number.
std::optional<double> typed_number(const QAbstractSpinBox& box, const QString& prefix, const QString& suffix,
                                   const QString& typed) {
    const QString text = bare_text(prefix, suffix, typed);
    if (text.isEmpty()) return std::nullopt;
    bool ok = false;
    double value = box.locale().toDouble(text, &ok);
    if (!ok) value = QLocale::c().toDouble(text, &ok);
    if (!ok) return std::nullopt;
    return value;
}

// A sign alone, or a number outside the range: kept as typed (Intermediate) instead of dropping
// the keystroke, so the edit can end in a visible refusal.
QValidator::State widened(QValidator::State base, const QAbstractSpinBox& box, const QString& prefix,
                          const QString& suffix, const QString& text, double low, double high) {
    if (base != QValidator::Invalid) return base;
    const QString bare = bare_text(prefix, suffix, text);
    if (bare == QLatin1String("-") || bare == QLatin1String("+")) return QValidator::Intermediate;
    const std::optional<double> value = typed_number(box, prefix, suffix, text);
    if (value && (*value < low || *value > high)) return QValidator::Intermediate;
    return base;
}

QMainWindow* main_window_of(const QWidget& widget) {
    for (QWidget* w = widget.parentWidget(); w != nullptr; w = w->parentWidget())
        if (auto* main = qobject_cast<QMainWindow*>(w)) return main;
    return nullptr;
}

QString language_of(const QWidget& widget) {
    const QMainWindow* main = main_window_of(widget);
    return window_language(main != nullptr ? main : widget.window());
}


void show_refusal(const QAbstractSpinBox& box, const QString& message) {
    QToolTip::showText(box.mapToGlobal(box.rect().bottomLeft()), message, const_cast<QAbstractSpinBox*>(&box));
    if (QMainWindow* main = main_window_of(box)) main->statusBar()->showMessage(message, 8000);
}

QString bound_text(double value, int decimals) {
    return qt_text::from_std(pynum::format_fixed(value, decimals));
}

}  // namespace

QString out_of_range_message(const QString& lang, const QString& typed, double low, double high, int decimals) {
    return i18n::t(lang, QStringLiteral("value_out_of_range"))
        .replace(QStringLiteral("{value}"), typed.trimmed())
        .replace(QStringLiteral("{low}"), bound_text(low, decimals))
        .replace(QStringLiteral("{high}"), bound_text(high, decimals));
}

namespace {

// The typed text and the message when the edit ends on a number outside [low, high], shown at
// the box and in the status bar; nothing when the text is in range or no number.
template <class Box>
std::optional<std::pair<QString, QString>> refusal(const Box& box, const QString& input, double low, double high,
                                                   int decimals) {
    const std::optional<double> value = typed_number(box, box.prefix(), box.suffix(), input);
    if (!value || (*value >= low && *value <= high)) return std::nullopt;
    const QString typed = bare_text(box.prefix(), box.suffix(), input);
    const QString message = out_of_range_message(language_of(box), typed, low, high, decimals);
    show_refusal(box, message);
    return std::pair{typed, message};
}

}  // namespace

QValidator::State DoubleSpinBox::validate(QString& text, int& pos) const {
    return widened(QDoubleSpinBox::validate(text, pos), *this, prefix(), suffix(), text, minimum(), maximum());
}

void DoubleSpinBox::fixup(QString& input) const {
    if (const auto message = refusal(*this, input, minimum(), maximum(), decimals())) {
        emit value_refused(message->first, message->second);
        return;  // the box keeps the value in force
    }
    QDoubleSpinBox::fixup(input);
}

QValidator::State SpinBox::validate(QString& text, int& pos) const {
    return widened(QSpinBox::validate(text, pos), *this, prefix(), suffix(), text, minimum(), maximum());
}

void SpinBox::fixup(QString& input) const {
    if (const auto message = refusal(*this, input, minimum(), maximum(), 0)) {
        emit value_refused(message->first, message->second);
        return;
    }
    QSpinBox::fixup(input);
}

}  // namespace murvane::ui
