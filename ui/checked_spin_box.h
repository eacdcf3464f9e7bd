#pragma once
// Number fields that refuse a typed value outside their range where the operator sees it. Qt's
// own boxes drop the keystroke that would leave the range, so "-5" typed into a box that starts
// at 0.001 silently becomes 5, and "-500" becomes 500. These boxes keep what was typed until the
// edit ends, then keep the value in force and say why (a tip at the field and the status bar).
// A typed number takes effect only when the edit ends (Enter, leaving the field): the digits on the
// way to a refused value ("9", "99", "999" of "99999") are never applied, so a refusal leaves the
// value in force before the edit and nothing that follows the box has changed. Steps (arrows,
// wheel) take effect at once.
#include <QDoubleSpinBox>
#include <QSpinBox>

namespace murvane::ui {

class DoubleSpinBox : public QDoubleSpinBox {
    Q_OBJECT

public:
    explicit DoubleSpinBox(QWidget* parent = nullptr) : QDoubleSpinBox(parent) { setKeyboardTracking(false); }

    QValidator::State validate(QString& text, int& pos) const override;
    void fixup(QString& input) const override;

signals:
    // The refused text and the message shown for it.
    void value_refused(const QString& typed, const QString& message) const;
};

class SpinBox : public QSpinBox {
    Q_OBJECT

public:
    explicit SpinBox(QWidget* parent = nullptr) : QSpinBox(parent) { setKeyboardTracking(false); }

    QValidator::State validate(QString& text, int& pos) const override;
    void fixup(QString& input) const override;

signals:
    void value_refused(const QString& typed, const QString& message) const;
};

// The message for a value outside [low, high] in the interface language ("ru" or "en"); the
// bounds are written with the field's decimals.
QString out_of_range_message(const QString& lang, const QString& typed, double low, double high, int decimals);

}  // namespace murvane::ui
