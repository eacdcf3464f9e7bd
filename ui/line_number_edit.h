#pragma once
// G-code text view with display-only line numbers: every line of the document starts with a
// number prefix, but text handed in or out is always the clean text without it.
#include <QPlainTextEdit>
#include <QString>
#include <QTimer>

namespace murvane::ui {

// Pause after the last edit before the display is renumbered.
inline constexpr int RENUMBER_DELAY_MS = 120;

// Length of the number prefix at the start of `line` ("^\s*\d+\s*│\s?"), 0 when it has none.
qsizetype line_number_prefix_length(QStringView line);

class LineNumberPlainTextEdit : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit LineNumberPlainTextEdit(QWidget* parent = nullptr);

    // Clean form: the prefix at the start of each line removed.
    static QString strip_numbers(const QString& text);
    // Display form: each line numbered, right-aligned to the digits of the line count (at least 2).
    static QString number_text(const QString& text);

    // These take the place of the base class's text operations; callers use this class.
    void setPlainText(const QString& text);
    QString toPlainText() const;
    QString rawDisplayText() const;
    void appendPlainText(const QString& text);
    void insertPlainText(const QString& text);

    void schedule_renumber();
    void renumber_visible_document();

    // True only while the edit rewrites its own line numbers: that changes no text of the
    // caller's. A text set through setPlainText is a real change and is not covered.
    bool renumbering() const { return renumbering_; }
    QTimer* renumber_timer() { return &renumber_timer_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void set_display_text(const QString& display);

    // Set while the displayed text is replaced by the edit itself, so that replacement does not
    // schedule another renumbering.
    bool numbering_guard_ = false;
    bool renumbering_ = false;
    QTimer renumber_timer_;
};

}  // namespace murvane::ui
