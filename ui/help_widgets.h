#pragma once
// Contextual help: the "?" buttons with their help cards, the in-window help bubble, and the
// application-wide guard that keeps button help out of native tool tips.
//
// Windows expose two dynamic properties these widgets read: "language" (interface language) and
// "dark" (dark theme on). A window without "dark" (a dialog) borrows its parent's.
#include <QAbstractButton>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <memory>

namespace murvane::ui {

// Dynamic property holding a button's help text (kept equal to its status tip).
inline constexpr char HELP_PROPERTY[] = "_statusHelpText";
// How long a click on a help button keeps the help in the status bar.
inline constexpr int HELP_CARD_STATUS_MS = 12000;
// How long resting on an ordinary button keeps its help in the status bar.
inline constexpr int HOVER_STATUS_MS = 5000;

// Every click calls `callback()` without arguments; an exception it throws is reported, not passed on.
void connect_button(QAbstractButton* button, std::function<void()> callback);
// Help text into the property and the status tip; the tool tip is cleared.
void set_button_help(QAbstractButton* button, const QString& text);
QToolButton* make_help_button(const QString& text, QWidget* parent = nullptr, const QString& key = {},
                              const QString& label = {});
// The help card of a help button (modal, in a main window only); closes stray tool-tip windows.
void show_button_help(QAbstractButton* button);
// The card `show_button_help` runs: title by the window's language, caption "Справка" when empty.
std::unique_ptr<QMessageBox> make_help_card(QWidget* window, const QString& caption, const QString& text,
                                            const QString& language);
QWidget* make_help_label(QLabel* label_widget, const QString& text, const QString& key = {});
QWidget* make_help_checkbox(QCheckBox* checkbox, const QString& text, const QString& key = {});
// New help texts for every help button with a key below `root` (not `root` itself).
void retranslate_help_widgets(QWidget* root, const QString& lang);

// The window's "language" property, "ru" when it has none.
QString window_language(const QWidget* window);
// The "dark" flag of `widget`'s window, else of that window's parent; false when neither has one.
bool window_dark(const QWidget* widget);

// Help text shown beside a help button, as an ordinary child widget of its window.
class ContextHelpBubble : public QFrame {
    Q_OBJECT

public:
    explicit ContextHelpBubble(QWidget* owner);
    // Shows `text` beside `widget`, or hides the bubble when the text is blank.
    void show_for(QWidget* widget, const QString& text);

    QLabel* label() const { return label_; }

private:
    QLabel* label_ = nullptr;
};

// Application-wide event filter: every tool-tip request is swallowed, button tool tips become
// help texts, help buttons show the bubble and ordinary buttons a status hint.
class ButtonInteractionGuard : public QObject {
    Q_OBJECT

public:
    explicit ButtonInteractionGuard(QWidget* owner);

    // The first non-empty of the help property, the status tip and the tool tip, trimmed.
    static QString help_text(const QWidget* widget);
    static void sanitize_button(QAbstractButton* button);
    static void sanitize_tree(QWidget* root);
    static void close_tooltip_windows();

    ContextHelpBubble* bubble_for(QWidget* widget);
    void show_hover_help(QWidget* widget);
    void hide_hover_help(QWidget* widget = nullptr);
    void show_status_help(QWidget* widget);

    bool eventFilter(QObject* obj, QEvent* event) override;

    QWidget* owner() const { return owner_; }
    ContextHelpBubble* active_help_bubble() const { return active_help_bubble_; }
    QAbstractButton* hovered_help_button() const { return hovered_help_button_; }

private:
    void handle_button_event(QAbstractButton* button, QEvent::Type type);

    QPointer<QWidget> owner_;
    QPointer<ContextHelpBubble> active_help_bubble_;
    QPointer<QAbstractButton> hovered_help_button_;
    const QObject* hovered_identity_ = nullptr;
};

// Makes the guard for `owner` (sanitizing its tree) and installs it on the application object.
ButtonInteractionGuard* install_button_interaction_guard(QWidget* owner);

bool is_help_button(const QObject* obj);

}  // namespace murvane::ui
