/*
 * Moves button tooltips into a stored help text and shows it through a hover bubble, the status
 * bar or a modal card instead of Qt's tooltip windows. The "?" buttons built here carry their
 * text, key and label as dynamic properties, which retranslation reads back later. The guard,
 * installed as an application-wide event filter, first cleans a button's tooltip and then displays
 * the stored text, so cleaning has to precede display. It also remembers the active bubble and
 * hovered button, so that a late leave event from one button cannot hide another's help.
 */
#include "ui/help_widgets.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QStatusBar>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>

#include "gui_base/i18n.h"
#include "gui_base/qt_support.h"

namespace murvane::ui {

namespace {

// Doubles as the marker by which the guard and retranslation recognise a help button; renaming
// such a button takes it out of both.
const QString HELP_BUTTON_NAME = QStringLiteral("contextHelpButton");

struct BubbleColours {
    const char* background;
    const char* border;
    const char* text;
};
constexpr BubbleColours DARK_BUBBLE{"#20262E", "#42AAFF", "#F2F4F7"};
constexpr BubbleColours LIGHT_BUBBLE{"#FFFFFF", "#75C3FF", "#1F2328"};

// Gap beside the button, upward shift against its top edge, and the distance kept from the
// parent's edges, in pixels.
constexpr int BUBBLE_OFFSET_X = 8;
constexpr int BUBBLE_OFFSET_Y = -2;
constexpr int BUBBLE_MARGIN = 8;

}  // namespace

// Both the type and the object name must match; a null object gives false, since qobject_cast
// accepts null.
bool is_help_button(const QObject* obj) {
    return qobject_cast<const QAbstractButton*>(obj) != nullptr && obj->objectName() == HELP_BUTTON_NAME;
}

// The button is also the connection's context, so the callback is dropped together with it. An
// empty callback makes a click do nothing.
void connect_button(QAbstractButton* button, std::function<void()> callback) {
    QObject::connect(button, &QAbstractButton::clicked, button, [callback = std::move(callback)](bool) {
        qt_support::run_guarded("connect_button", [&] {
            if (callback) callback();
        });
    });
}

// The tooltip has to be cleared here: sanitize_button prefers a non-blank tooltip to the stored
// text, so a leftover one would overwrite the new help on the next event.
void set_button_help(QAbstractButton* button, const QString& text) {
    const QString help = text.isNull() ? QStringLiteral("") : text;
    button->setProperty(HELP_PROPERTY, help);
    button->setStatusTip(help);
    button->setToolTip(QString());
}

// The key and label are kept for retranslate_help_widgets; with an empty key the button keeps its
// initial text through a language change.
QToolButton* make_help_button(const QString& text, QWidget* parent, const QString& key, const QString& label) {
    auto* button = new QToolButton(parent);
    button->setObjectName(HELP_BUTTON_NAME);
    button->setText(QStringLiteral("?"));
    button->setProperty("helpKey", key.isNull() ? QStringLiteral("") : key);
    button->setProperty("helpLabel", label.isNull() ? QStringLiteral("") : label);
    set_button_help(button, text);
    button->setFixedSize(16, 16);
    button->setCursor(Qt::WhatsThisCursor);
    // Keeps the button out of the Tab order and leaves the focus in the field being edited when it
    // is clicked.
    button->setFocusPolicy(Qt::NoFocus);
    connect_button(button, [button] { show_button_help(button); });
    return button;
}

QString window_language(const QWidget* window) {
    const QVariant value = window != nullptr ? window->property("language") : QVariant();
    return value.isValid() ? value.toString() : QStringLiteral("ru");
}

// A dialog is its own window, so when it has no "dark" property its parent widget is asked, one
// level up and no further. With no flag on either, the result is light.
bool window_dark(const QWidget* widget) {
    if (widget == nullptr) return false;
    const QWidget* window = widget->window();
    QVariant flag = window->property("dark");
    if (!flag.isValid() && window->parentWidget() != nullptr) flag = window->parentWidget()->property("dark");
    return flag.isValid() && flag.toBool();
}

// The card has the window as its Qt parent and the returned pointer as owner at once; destroying
// the card first detaches it from the window, but a caller that lets the window die first must
// give up the pointer beforehand. Any language but "en" gets the Russian title prefix, so caption
// "Speed" gives "Help: Speed" in English.
std::unique_ptr<QMessageBox> make_help_card(QWidget* window, const QString& caption, const QString& text,
                                            const QString& language) {
    const QString shown = caption.isEmpty() ? QStringLiteral("Справка") : caption;
    auto card = std::make_unique<QMessageBox>(window);
    card->setIcon(QMessageBox::Information);
    card->setWindowTitle((language == QStringLiteral("en") ? QStringLiteral("Help: ") : QStringLiteral("Справка: ")) +
                         shown);
    card->setText(shown);
    card->setInformativeText(text);
    card->setStandardButtons(QMessageBox::Ok);
    return card;
}

// Status text and card need a QMainWindow around the button; in a dialog a click just closes
// tooltips. The button is not touched after the card's event loop, during which it may be
// destroyed.
void show_button_help(QAbstractButton* button) {
    const QString text = ButtonInteractionGuard::help_text(button);
    auto* window = qobject_cast<QMainWindow*>(button->window());
    if (!text.isEmpty() && window != nullptr) {
        window->statusBar()->showMessage(text, HELP_CARD_STATUS_MS);
        const QString caption = button->property("helpLabel").toString();
        // The window may close while the card runs and take the card with it.
        QPointer<QMessageBox> card = make_help_card(window, caption, text, window_language(window)).release();
        card->exec();
        delete card.data();
    }
    ButtonInteractionGuard::close_tooltip_windows();
}

// Returns a container without a parent, which the caller must place in a layout or delete. Adding
// the label to the inner layout reparents it, so the container then owns it. The label's current
// text becomes the button's caption, so it must be set beforehand.
QWidget* make_help_label(QLabel* label_widget, const QString& text, const QString& key) {
    auto* container = new QWidget();
    container->setObjectName(QStringLiteral("helpLabelContainer"));
    container->setAttribute(Qt::WA_StyledBackground, false);
    container->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    container->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* layout = new QHBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);

    label_widget->setStyleSheet(QStringLiteral("background: transparent; border: none; padding: 0; margin: 0;"));
    label_widget->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label_widget->setWordWrap(true);
    label_widget->setMinimumWidth(0);
    label_widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    QToolButton* button = make_help_button(text, container, key, label_widget->text());
    // The label takes all spare width and wraps within it, while the button stays at its fixed
    // size beside the first line.
    layout->addWidget(label_widget, 1, Qt::AlignTop);
    layout->addWidget(button, 0, Qt::AlignTop);
    return container;
}

QWidget* make_help_checkbox(QCheckBox* checkbox, const QString& text, const QString& key) {
    auto* container = new QWidget();
    container->setObjectName(QStringLiteral("helpCheckboxContainer"));
    container->setAttribute(Qt::WA_StyledBackground, false);
    auto* layout = new QHBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    QToolButton* button = make_help_button(text, container, key, checkbox->text());
    layout->addWidget(checkbox, 0, Qt::AlignVCenter);
    layout->addWidget(button, 0, Qt::AlignVCenter);
    // The stretch absorbs spare width, so the button stays next to the checkbox instead of
    // drifting right.
    layout->addStretch(1);
    return container;
}

// Searches the whole tree below root. The stored label is passed on as it was at creation; this
// pass replaces the help text and leaves the label alone.
void retranslate_help_widgets(QWidget* root, const QString& lang) {
    const auto buttons = root->findChildren<QToolButton*>(HELP_BUTTON_NAME);
    for (QToolButton* button : buttons) {
        const QString key = button->property("helpKey").toString();
        if (key.isEmpty()) continue;
        const QString label = button->property("helpLabel").toString();
        set_button_help(button, i18n::help_text(lang, key, label));
    }
}

// ---------------------------------------------------------------------------------------------

ContextHelpBubble::ContextHelpBubble(QWidget* owner) : QFrame(owner) {
    setObjectName(QStringLiteral("contextHelpBubble"));
    // The pointer passes through to the widgets beneath, so a bubble overlapping its button cannot
    // cause a leave event and start flickering.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setFocusPolicy(Qt::NoFocus);
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("contextHelpBubbleText"));
    label_->setWordWrap(true);
    // Markup in a help text appears literally instead of being rendered.
    label_->setTextFormat(Qt::PlainText);
    label_->setMinimumWidth(220);
    label_->setMaximumWidth(380);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 9, 12, 9);
    layout->addWidget(label_);
    hide();
}

// Blank text or a null widget hides the bubble. Otherwise it goes right of the widget, flips to
// the left when it would cross the parent's margin, and is finally clamped inside the parent.
void ContextHelpBubble::show_for(QWidget* widget, const QString& text) {
    const QString shown = text.trimmed();
    if (shown.isEmpty() || widget == nullptr) {
        hide();
        return;
    }
    const BubbleColours& colours = window_dark(widget) ? DARK_BUBBLE : LIGHT_BUBBLE;
    setStyleSheet(QStringLiteral("QFrame#contextHelpBubble{background:%1;border:1px solid %2;border-radius:8px;}"
                                 "QLabel#contextHelpBubbleText{background:transparent;border:none;color:%3;}")
                      .arg(QLatin1String(colours.background), QLatin1String(colours.border),
                           QLatin1String(colours.text)));
    label_->setText(shown);
    // Must follow the new text and style, because the placement below uses the resulting width and
    // height.
    adjustSize();

    QWidget* parent = parentWidget();
    if (parent != nullptr) {
        const int w = width();
        const int h = height();
        const int parent_w = parent->width();
        const int parent_h = parent->height();
        // Goes through global coordinates, since the widget may be nested several levels below the
        // bubble's parent.
        const auto to_parent = [&](QPoint local) { return parent->mapFromGlobal(widget->mapToGlobal(local)); };
        QPoint pos = to_parent(QPoint(widget->width() + BUBBLE_OFFSET_X, BUBBLE_OFFSET_Y));
        // Example: parent 800 wide, bubble 300, button 16 wide at x 700. The right side gives 724,
        // and 724 + 300 exceeds 792, so x becomes 700 - 300 - 8 = 392.
        if (pos.x() + w > parent_w - BUBBLE_MARGIN) pos.setX(to_parent(QPoint(-w - BUBBLE_OFFSET_X, BUBBLE_OFFSET_Y)).x());
        // The lower bound comes last: in a window too small it wins.
        const int x = std::max(BUBBLE_MARGIN, std::min(pos.x(), parent_w - w - BUBBLE_MARGIN));
        const int y = std::max(BUBBLE_MARGIN, std::min(pos.y(), parent_h - h - BUBBLE_MARGIN));
        move(x, y);
    }
    raise();
    show();
}

// ---------------------------------------------------------------------------------------------

ButtonInteractionGuard::ButtonInteractionGuard(QWidget* owner) : QObject(owner), owner_(owner) {
    // Handles the buttons that exist already; later ones are cleaned by the event filter when
    // polished, shown or entered.
    if (owner != nullptr) sanitize_tree(owner);
}

// The stored property wins, then the status tip, then the tooltip, so buttons never given help
// explicitly still have a text to show.
QString ButtonInteractionGuard::help_text(const QWidget* widget) {
    if (widget == nullptr) return QString();
    QString text = widget->property(HELP_PROPERTY).toString();
    if (text.isEmpty()) text = widget->statusTip();
    if (text.isEmpty()) text = widget->toolTip();
    return text.trimmed();
}

// A non-blank tooltip counts as the newest help and replaces the stored text; otherwise the
// existing help is kept and copied to where it is missing. Running it again changes nothing, which
// lets the event handlers call it freely.
void ButtonInteractionGuard::sanitize_button(QAbstractButton* button) {
    const QString tip = button->toolTip();
    const QString trimmed_tip = tip.trimmed();
    const QString help = trimmed_tip.isEmpty() ? help_text(button) : trimmed_tip;
    if (!help.isEmpty()) {
        // Comparing first avoids needless property and status tip change events, as this runs on
        // frequent events such as Enter.
        if (button->property(HELP_PROPERTY).toString() != help) button->setProperty(HELP_PROPERTY, help);
        if (button->statusTip() != help) button->setStatusTip(help);
    }
    if (!tip.isEmpty()) button->setToolTip(QString());
}

void ButtonInteractionGuard::sanitize_tree(QWidget* root) {
    if (root == nullptr) return;
    // findChildren does not include the root itself, so a root that is a button is handled
    // separately.
    if (auto* button = qobject_cast<QAbstractButton*>(root)) sanitize_button(button);
    const auto buttons = root->findChildren<QAbstractButton*>();
    for (QAbstractButton* button : buttons) sanitize_button(button);
}

ContextHelpBubble* ButtonInteractionGuard::bubble_for(QWidget* widget) {
    QWidget* window = widget->window();
    // The window's own bubble is its direct child; a destroyed one is no longer found.
    if (auto* kept = window->findChild<ContextHelpBubble*>(QString(), Qt::FindDirectChildrenOnly)) return kept;
    return new ContextHelpBubble(window);
}

void ButtonInteractionGuard::show_hover_help(QWidget* widget) {
    const QString text = help_text(widget);
    if (text.isEmpty()) {
        hide_hover_help();
        return;
    }
    ContextHelpBubble* bubble = bubble_for(widget);
    // Moving to a button in another window switches bubbles, and the previous window's bubble
    // would otherwise stay visible.
    if (active_help_bubble_ != nullptr && active_help_bubble_ != bubble) active_help_bubble_->hide();
    active_help_bubble_ = bubble;
    hovered_help_button_ = qobject_cast<QAbstractButton*>(widget);
    hovered_identity_ = hovered_help_button_.data();
    bubble->show_for(widget, text);
}

// Without an argument it hides whatever is shown. With one, it acts just for the hovered button:
// if B is entered before A's leave event arrives, that event is ignored and B's bubble stays.
void ButtonInteractionGuard::hide_hover_help(QWidget* widget) {
    // Compared by identity: the hovered button may already be on its way out.
    if (widget != nullptr && widget != hovered_identity_) return;
    hovered_help_button_ = nullptr;
    hovered_identity_ = nullptr;
    if (active_help_bubble_ != nullptr) active_help_bubble_->hide();
    active_help_bubble_ = nullptr;
}

// The widget must not be null. Outside a QMainWindow nothing is shown.
void ButtonInteractionGuard::show_status_help(QWidget* widget) {
    const QString text = help_text(widget);
    auto* window = qobject_cast<QMainWindow*>(widget->window());
    if (!text.isEmpty() && window != nullptr) window->statusBar()->showMessage(text, HOVER_STATUS_MS);
}

void ButtonInteractionGuard::close_tooltip_windows() {
    QToolTip::hideText();
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
    const auto windows = QApplication::topLevelWidgets();
    // Hiding or closing a window can destroy it or others in the list, so guarded pointers are
    // taken and checked again after each such step.
    QList<QPointer<QWidget>> tracked(windows.begin(), windows.end());
    for (const QPointer<QWidget>& window : tracked) {
        if (window.isNull()) continue;
        const char* class_name = window->metaObject()->className();
        // Matches by window type or by Qt's internal tooltip class names, which are compared as
        // strings because those classes are not public.
        const bool tooltip = window->windowType() == Qt::ToolTip || qstrcmp(class_name, "QTipLabel") == 0 ||
                             qstrcmp(class_name, "QBalloonTip") == 0;
        if (!tooltip) continue;
        window->hide();
        if (window.isNull()) continue;
        window->close();
        if (window.isNull()) continue;
        // Deletion waits for the event loop, since this may run while the tooltip window is still
        // handling an event.
        window->deleteLater();
    }
}

// Tooltip events of widgets are consumed, buttons or not, so Qt does not open its own tooltip.
// Other events return false and reach their target as usual.
bool ButtonInteractionGuard::eventFilter(QObject* obj, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::ToolTip && obj->isWidgetType()) {
        qt_support::run_guarded("ButtonInteractionGuard.eventFilter", [&] {
            if (auto* button = qobject_cast<QAbstractButton*>(obj)) {
                sanitize_button(button);
                if (is_help_button(button)) {
                    show_hover_help(button);
                } else {
                    show_status_help(button);
                }
            }
            close_tooltip_windows();
        });
        return true;
    }
    auto* button = qobject_cast<QAbstractButton*>(obj);
    if (button == nullptr) return false;
    qt_support::run_guarded("ButtonInteractionGuard.eventFilter", [&] { handle_button_event(button, type); });
    return false;
}

void ButtonInteractionGuard::handle_button_event(QAbstractButton* button, QEvent::Type type) {
    // Comes before the hover handling, so a tooltip set since the last event is already in the
    // stored text when the bubble reads it.
    if (type == QEvent::Polish || type == QEvent::Show || type == QEvent::Enter) sanitize_button(button);
    const bool help_button = button->objectName() == HELP_BUTTON_NAME;
    if (help_button) {
        if (type == QEvent::Enter) {
            show_hover_help(button);
        } else if (type == QEvent::Leave || type == QEvent::Hide || type == QEvent::Destroy) {
            hide_hover_help(button);
        }
    }
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) {
        sanitize_button(button);
        if (help_button) {
            show_hover_help(button);
            show_status_help(button);
        }
        close_tooltip_windows();
        // Once more after the press or release has been delivered.
        QTimer::singleShot(0, this, [] {
            qt_support::run_guarded("ButtonInteractionGuard.close_tooltip_windows", [] { close_tooltip_windows(); });
        });
    }
}

// The owner deletes the guard, and Qt then removes the filter from the application by itself. Each
// call adds another guard, so call it once per owner.
ButtonInteractionGuard* install_button_interaction_guard(QWidget* owner) {
    auto* guard = new ButtonInteractionGuard(owner);
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(guard);
    return guard;
}

}  // namespace murvane::ui
