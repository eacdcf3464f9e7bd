/*
 * Exercises the context-help widgets on live Qt objects: buttons and rows that carry help text,
 * the message box a click opens, the application-wide guard that takes over tool tips, and the
 * hover bubble. Help text lives in a dynamic property of the button, so the cases put it there
 * directly, through a factory or through a tool tip, and read it back from the property, the
 * status tip, the bubble or the card. Hover and tool-tip events are built by hand and sent
 * synchronously, so no real pointer is needed. Guard cases fill a GuardedWindow with children
 * first and call install() afterwards, because installing sanitizes the widgets that already
 * exist.
 */
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEnterEvent>
#include <QHelpEvent>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <optional>

#include <gtest/gtest.h>

#include "gui_base/i18n.h"
#include "ui/help_widgets.h"

using namespace murvane::ui;

namespace {

// Returns the stored text untrimmed, unlike ButtonInteractionGuard::help_text. A property that was
// never set also reads as an empty string, so a case that must tell "unset" from "empty" has to
// ask isValid() itself.
QString help_of(const QWidget* widget) {
    return widget->property(HELP_PROPERTY).toString();
}

// sendEvent runs the application's event filters before the widget sees the event, so a true
// result also covers a filter that consumed the request.
bool send_tooltip_request(QWidget* widget) {
    QHelpEvent request(QEvent::ToolTip, QPoint(2, 2), widget->mapToGlobal(QPoint(2, 2)));
    return QApplication::sendEvent(widget, &request);
}

// The scene position simply repeats the local (2, 2); only the local and global positions describe
// the same point on the widget.
void send_enter(QWidget* widget) {
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(widget, &enter);
}

// A main window as the program has it: language and theme flag as properties, a status bar, and
// the guard installed at the end.
struct GuardedWindow {
    QMainWindow window;
    // Created without a parent; setCentralWidget hands it to the window, which deletes it.
    QWidget* central = new QWidget();
    // Stays null until install() runs, and the destructor relies on that.
    ButtonInteractionGuard* guard = nullptr;

    explicit GuardedWindow(bool dark = false, QSize size = QSize(800, 600)) {
        window.setProperty("language", QStringLiteral("ru"));
        window.setProperty("dark", dark);
        window.setCentralWidget(central);
        // QMainWindow creates its status bar on the first call, so this bare call is what gives
        // the window one.
        window.statusBar();
        window.resize(size);
    }
    // Call it once, after the children a case wants sanitized at start have been added.
    void install() { guard = install_button_interaction_guard(&window); }
    ~GuardedWindow() {
        // The filter sits on the application, not on the window. This body runs before the members
        // are destroyed, so the guard no longer sees the events of the window's teardown or of
        // later cases.
        if (guard != nullptr) QCoreApplication::instance()->removeEventFilter(guard);
    }
};

// Looks at direct children only, so the bubble of a dialog owned by the window is not mistaken for
// the window's own. It also finds a hidden bubble; null means that none exists.
ContextHelpBubble* bubble_of(QWidget* window) {
    return window->findChild<ContextHelpBubble*>(QString(), Qt::FindDirectChildrenOnly);
}

}  // namespace

TEST(HelpWidgets, SetButtonHelpAndHelpButton) {
    QToolButton plain;
    plain.setToolTip(QStringLiteral("tip"));
    // Empty help still creates the property and still clears the tool tip, so "given but empty"
    // remains distinct from "never given".
    set_button_help(&plain, QString());
    EXPECT_TRUE(plain.property(HELP_PROPERTY).isValid());
    EXPECT_EQ(help_of(&plain), QString());
    EXPECT_EQ(plain.statusTip(), QString());
    EXPECT_EQ(plain.toolTip(), QString());

    // Stored unchanged; read back trimmed.
    set_button_help(&plain, QStringLiteral("  padded  "));
    EXPECT_EQ(help_of(&plain), QStringLiteral("  padded  "));
    EXPECT_EQ(ButtonInteractionGuard::help_text(&plain), QStringLiteral("padded"));

    QWidget parent;
    QToolButton* button = make_help_button(QStringLiteral("Help"), &parent, QStringLiteral("key"), QStringLiteral("Label"));
    EXPECT_EQ(button->parent(), &parent);
    EXPECT_EQ(button->objectName(), QStringLiteral("contextHelpButton"));
    EXPECT_EQ(button->text(), QStringLiteral("?"));
    EXPECT_EQ(button->size(), QSize(16, 16));
    EXPECT_EQ(button->minimumSize(), QSize(16, 16));
    EXPECT_EQ(button->maximumSize(), QSize(16, 16));
    EXPECT_EQ(button->cursor().shape(), Qt::WhatsThisCursor);
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(button->property("helpKey").toString(), QStringLiteral("key"));
    EXPECT_EQ(button->property("helpLabel").toString(), QStringLiteral("Label"));
    EXPECT_EQ(help_of(button), QStringLiteral("Help"));
    EXPECT_EQ(button->statusTip(), QStringLiteral("Help"));
    EXPECT_EQ(button->toolTip(), QString());
}

// Both callbacks take no argument although clicked carries the checked state. The second one
// throws on each click; an exception that got out would end the case, and the first click's throw
// must not keep the second click from being counted, hence 2.
TEST(HelpWidgets, ConnectButtonDropsTheToggleStateAndContainsExceptions) {
    QPushButton button;
    button.setCheckable(true);
    int calls = 0;
    connect_button(&button, [&calls] { ++calls; });
    connect_button(&button, [] { throw std::runtime_error("callback failed"); });
    button.click();
    button.click();
    EXPECT_EQ(calls, 2);
}

TEST(HelpWidgets, RowsNameTheButtonAfterTheCaption) {
    QLabel caption(QStringLiteral("Ширина"));
    QWidget* row = make_help_label(&caption, QStringLiteral("help"), QStringLiteral("bead_width"));
    EXPECT_EQ(row->objectName(), QStringLiteral("helpLabelContainer"));
    EXPECT_EQ(row->styleSheet(), QStringLiteral("background: transparent; border: none;"));
    EXPECT_EQ(caption.parentWidget(), row);
    EXPECT_TRUE(caption.wordWrap());
    auto* layout = qobject_cast<QHBoxLayout*>(row->layout());
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->spacing(), 5);
    ASSERT_EQ(layout->count(), 2);
    EXPECT_EQ(layout->itemAt(0)->widget(), &caption);
    // The caption takes the spare width, which pushes the help button to the right end of the row.
    EXPECT_EQ(layout->stretch(0), 1);
    auto* button = qobject_cast<QToolButton*>(layout->itemAt(1)->widget());
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->property("helpLabel").toString(), QStringLiteral("Ширина"));
    EXPECT_EQ(button->property("helpKey").toString(), QStringLiteral("bead_width"));
    EXPECT_EQ(layout->itemAt(1)->alignment(), Qt::AlignTop);
    // The row has become the parent of a caption that lives on the stack. It must be detached
    // first, or deleting the row would delete a stack object.
    caption.setParent(nullptr);
    delete row;

    QCheckBox check(QStringLiteral("Вкл."));
    QWidget* check_row = make_help_checkbox(&check, QStringLiteral("help"));
    EXPECT_EQ(check_row->objectName(), QStringLiteral("helpCheckboxContainer"));
    auto* check_layout = qobject_cast<QHBoxLayout*>(check_row->layout());
    ASSERT_EQ(check_layout->count(), 3);
    EXPECT_EQ(check_layout->itemAt(0)->widget(), &check);
    EXPECT_EQ(check_layout->itemAt(1)->widget()->property("helpLabel").toString(), QStringLiteral("Вкл."));
    EXPECT_EQ(check_layout->itemAt(1)->widget()->property("helpKey").toString(), QString());
    // Here the spare width goes to a trailing spacer instead, so the button stays right beside the
    // check box.
    EXPECT_NE(check_layout->itemAt(2)->spacerItem(), nullptr);
    EXPECT_EQ(check_layout->stretch(2), 1);
    check.setParent(nullptr);
    delete check_row;
}

TEST(HelpWidgets, HelpCardTitles) {
    struct Case {
        QString language;
        QString caption;
        QString title;
        QString text;
    };
    // Only "en" gets the English prefix; "de" falls back to the Russian one. An empty caption is
    // replaced by the Russian word in both languages, which gives the mixed title "Help: Справка".
    const Case cases[] = {
        {QStringLiteral("en"), QStringLiteral("Speed"), QStringLiteral("Help: Speed"), QStringLiteral("Speed")},
        {QStringLiteral("ru"), QStringLiteral("Скорость"), QStringLiteral("Справка: Скорость"), QStringLiteral("Скорость")},
        {QStringLiteral("de"), QStringLiteral("Speed"), QStringLiteral("Справка: Speed"), QStringLiteral("Speed")},
        {QStringLiteral("en"), QString(), QStringLiteral("Help: Справка"), QStringLiteral("Справка")},
        {QStringLiteral("ru"), QString(), QStringLiteral("Справка: Справка"), QStringLiteral("Справка")},
    };
    for (const Case& c : cases) {
        const auto card = make_help_card(nullptr, c.caption, QStringLiteral("body"), c.language);
        EXPECT_EQ(card->windowTitle(), c.title);
        EXPECT_EQ(card->text(), c.text);
        EXPECT_EQ(card->informativeText(), QStringLiteral("body"));
        EXPECT_EQ(card->icon(), QMessageBox::Information);
        EXPECT_EQ(card->standardButtons(), QMessageBox::Ok);
    }
}

TEST(HelpWidgets, ClickOpensTheCardInAMainWindowOnly) {
    struct Seen {
        QString title;
        QString text;
        QString informative;
        QString status;
    };
    // Closes the card as soon as it runs and notes what it showed.
    const auto click_and_capture = [](QAbstractButton* button, QMainWindow* window) {
        // Captured by reference in the timer callback, so that callback has to run before this
        // lambda returns.
        std::optional<Seen> seen;
        // Queued before the click because a modal card runs its own event loop and holds up the
        // code after click(). The callback fires from inside that loop and closes the card; queued
        // later, it would never get its turn while the card is open.
        QTimer::singleShot(0, [&seen, window] {
            if (auto* card = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                // The status bar is read while the card is still open, so a message found here
                // must have been set before the card appeared.
                seen = Seen{card->windowTitle(), card->text(), card->informativeText(),
                            window != nullptr ? window->statusBar()->currentMessage() : QString()};
                card->accept();
            }
        });
        button->click();
        // When no card opened, the timer is still pending. Running it now finds no modal widget,
        // leaves seen empty and uses up the callback while its reference is still valid.
        QApplication::processEvents();
        return seen;
    };

    struct Case {
        // Without a value the window has no language property at all, and the title is then
        // expected in Russian.
        std::optional<QString> language;
        QString label;
        QString help;
        std::optional<QString> title;  // nothing: no card
    };
    const Case cases[] = {
        {QStringLiteral("en"), QStringLiteral("Width"), QStringLiteral("  Bead width.  "), QStringLiteral("Help: Width")},
        {std::nullopt, QStringLiteral("Width"), QStringLiteral("Bead width."), QStringLiteral("Справка: Width")},
        {QStringLiteral("en"), QString(), QStringLiteral("Bead width."), QStringLiteral("Help: Справка")},
        {QStringLiteral("en"), QStringLiteral("Width"), QStringLiteral("   "), std::nullopt},
    };
    for (const Case& c : cases) {
        QMainWindow window;
        if (c.language) window.setProperty("language", *c.language);
        window.setCentralWidget(new QWidget());
        QToolButton* button = make_help_button(c.help, window.centralWidget(), QString(), c.label);
        window.show();
        const auto seen = click_and_capture(button, &window);
        ASSERT_EQ(seen.has_value(), c.title.has_value());
        // The assertion before this makes both optionals agree, so past this point the title holds
        // a value and may be dereferenced.
        if (!seen) continue;
        EXPECT_EQ(seen->title, *c.title);
        EXPECT_EQ(seen->text, c.label.isEmpty() ? QStringLiteral("Справка") : c.label);
        EXPECT_EQ(seen->informative, c.help.trimmed());
        EXPECT_EQ(seen->status, c.help.trimmed()) << "status message shown before the card";
    }

    // Inside a dialog the hover bubble is the only help.
    QDialog dialog;
    QToolButton* in_dialog = make_help_button(QStringLiteral("Help"), &dialog, QString(), QStringLiteral("X"));
    dialog.show();
    // No window is passed because a dialog has no status bar to read; the callback checks for null
    // before it asks for one.
    EXPECT_FALSE(click_and_capture(in_dialog, nullptr).has_value());
}

TEST(HelpWidgets, RetranslateOnlyKeyedHelpButtonsBelowTheRoot) {
    // Serves as both the search root and a would-be match, so the case shows that the search
    // covers descendants and leaves out the widget it starts from.
    QToolButton root;  // itself a keyed help button: left alone
    root.setObjectName(QStringLiteral("contextHelpButton"));
    root.setProperty("helpKey", QStringLiteral("profile_manager"));
    set_button_help(&root, QStringLiteral("root old"));

    auto* holder = new QWidget(&root);
    QToolButton* keyed = make_help_button(QStringLiteral("old"), holder, QStringLiteral("profile_manager"), QStringLiteral("Менеджер"));
    // Has the right type and object name but an empty key, so there is nothing to look its text up
    // by and it must keep what it has.
    QToolButton* unkeyed = make_help_button(QStringLiteral("no key"), holder);
    auto* look_alike = new QPushButton(holder);  // named like a help button, but no tool button
    look_alike->setObjectName(QStringLiteral("contextHelpButton"));
    look_alike->setProperty("helpKey", QStringLiteral("profile_manager"));
    set_button_help(look_alike, QStringLiteral("push old"));
    QToolButton* generic = make_help_button(QStringLiteral("old"), holder, QStringLiteral("no_such_help_key"), QStringLiteral("Поле"));

    retranslate_help_widgets(&root, QStringLiteral("en"));
    // The expected text comes from the same i18n lookup, so rewording the paragraph does not break
    // the case; the inequality check then shows that the text did change.
    EXPECT_EQ(help_of(keyed), murvane::i18n::help_text(QStringLiteral("en"), QStringLiteral("profile_manager")));
    EXPECT_NE(help_of(keyed), QStringLiteral("old"));
    // Only the help text follows the language. The label keeps the caption it was made with, and
    // the generic sentence quotes such a label unchanged.
    EXPECT_EQ(keyed->property("helpLabel").toString(), QStringLiteral("Менеджер"));
    // No paragraph of its own: the generic sentence names the caption the button was made with.
    EXPECT_EQ(help_of(generic), QStringLiteral("The “Поле” setting affects application behavior."));
    EXPECT_EQ(help_of(unkeyed), QStringLiteral("no key"));
    EXPECT_EQ(help_of(look_alike), QStringLiteral("push old"));
    EXPECT_EQ(help_of(&root), QStringLiteral("root old"));
}

TEST(ButtonInteractionGuard, SanitizingTable) {
    // The fields apply in a fixed order: help, tip_before, install(), tip_after, then an enter
    // event. An empty tip means that setToolTip is not called, not that an empty tip is set.
    struct Case {
        const char* name;
        QString tip_before;           // tool tip set before the guard exists
        std::optional<QString> help;  // help already given with set_button_help
        QString tip_after;            // tool tip set once the guard runs
        QString expected_help;        // property and status tip afterwards
        bool help_set;                // whether the property exists at all
    };
    // In "tip after replaces help" the button starts with "Old", the tip "New" arrives once the
    // guard runs, and the enter event moves it into the property. In "blank tip keeps help" the
    // three spaces are really set as a tip, but trim to nothing, so "Kept" survives while the tip
    // is still removed.
    const Case cases[] = {
        {"tip before, no help", QStringLiteral(" Save "), std::nullopt, {}, QStringLiteral("Save"), true},
        {"help, no tip", {}, QStringLiteral("Kept"), {}, QStringLiteral("Kept"), true},
        {"tip after replaces help", {}, QStringLiteral("Old"), QStringLiteral("New"), QStringLiteral("New"), true},
        {"tip before and after", QStringLiteral("First"), std::nullopt, QStringLiteral("Second"), QStringLiteral("Second"), true},
        {"blank tip keeps help", QStringLiteral("   "), QStringLiteral("Kept"), {}, QStringLiteral("Kept"), true},
        {"nothing at all", {}, std::nullopt, {}, QString(), false},
    };
    for (const Case& c : cases) {
        GuardedWindow host;
        auto* button = new QPushButton(QStringLiteral("B"), host.central);
        // Help goes in before the tip because set_button_help clears the tool tip; in the other
        // order tip_before would be gone before the guard could see it.
        if (c.help) set_button_help(button, *c.help);
        if (!c.tip_before.isEmpty()) button->setToolTip(c.tip_before);
        host.install();  // sanitizes the tree once
        EXPECT_EQ(button->toolTip(), QString()) << c.name;
        if (!c.tip_after.isEmpty()) {
            button->setToolTip(c.tip_after);
            send_enter(button);  // the next sanitizing moment
        }
        EXPECT_EQ(button->toolTip(), QString()) << c.name;
        // Needed beside the text check: in the "nothing at all" row help_of gives an empty string
        // whether or not the property exists.
        EXPECT_EQ(button->property(HELP_PROPERTY).isValid(), c.help_set) << c.name;
        EXPECT_EQ(help_of(button), c.expected_help) << c.name;
        EXPECT_EQ(button->statusTip(), c.expected_help) << c.name;
    }

    // A tree sanitizing also reaches the root when it is a button.
    QToolButton lone;
    lone.setToolTip(QStringLiteral("Lone"));
    // Called without an installed guard, so the result comes from this call alone and not from an
    // event filter.
    ButtonInteractionGuard::sanitize_tree(&lone);
    EXPECT_EQ(help_of(&lone), QStringLiteral("Lone"));
    EXPECT_EQ(lone.toolTip(), QString());
}

TEST(ButtonInteractionGuard, EveryToolTipRequestIsConsumed) {
    GuardedWindow host;
    auto* layout = new QVBoxLayout(host.central);
    auto* ordinary = new QPushButton(QStringLiteral("Ordinary"));
    ordinary->setToolTip(QStringLiteral("Ordinary help"));
    QToolButton* help = make_help_button(QStringLiteral("Bubble help"), nullptr, QString(), QStringLiteral("X"));
    auto* label = new QLabel(QStringLiteral("Label"));
    label->setToolTip(QStringLiteral("Label tip"));
    auto* spin = new QSpinBox();
    spin->setToolTip(QStringLiteral("Spin tip"));
    auto* list = new QListWidget();
    list->setToolTip(QStringLiteral("List tip"));
    // The widgets were created without a parent; adding them to the layout puts them under
    // host.central, which then owns them. The list type is spelled out because it cannot be
    // deduced from differing pointer types.
    for (QWidget* widget : std::initializer_list<QWidget*>{ordinary, help, label, spin, list}) layout->addWidget(widget);
    host.install();
    host.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host.window));

    struct Case {
        QWidget* widget;
        QString status;  // what the status bar shows afterwards
        bool bubble;
    };
    // The help button comes last on purpose. Its request opens the bubble and makes it the hovered
    // button, which is checked after the loop, and an open bubble could upset the rows that expect
    // none.
    const Case cases[] = {
        {label, QString(), false},
        {spin, QString(), false},
        {list, QString(), false},
        {ordinary, QStringLiteral("Ordinary help"), false},
        {help, QString(), true},
    };
    for (const Case& c : cases) {
        // Without this the "Ordinary help" message of one row would still be showing when the next
        // row expects an empty bar.
        host.window.statusBar()->clearMessage();
        EXPECT_TRUE(send_tooltip_request(c.widget)) << c.widget->metaObject()->className();
        EXPECT_FALSE(QToolTip::isVisible());
        EXPECT_EQ(host.window.statusBar()->currentMessage(), c.status) << c.widget->metaObject()->className();
        ContextHelpBubble* bubble = bubble_of(&host.window);
        // Before the first bubble is made the lookup gives null, which counts as "not visible"
        // just like a hidden bubble.
        EXPECT_EQ(bubble != nullptr && bubble->isVisible(), c.bubble) << c.widget->metaObject()->className();
    }
    EXPECT_EQ(host.guard->hovered_help_button(), help);

    // Tool-tip requests of objects that are no widgets, and ordinary events of widgets, pass on.
    QObject plain;
    QEvent request(QEvent::ToolTip);
    // The filter is called directly, since the result of sendEvent would mix its answer with that
    // of the receiver.
    EXPECT_FALSE(host.guard->eventFilter(&plain, &request));
    QEvent polish(QEvent::Polish);
    EXPECT_FALSE(host.guard->eventFilter(label, &polish));
    // A press on a button is never blocked either.
    int clicks = 0;
    QObject::connect(ordinary, &QPushButton::clicked, [&clicks] { ++clicks; });
    QTest::mouseClick(ordinary, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

TEST(ButtonInteractionGuard, PressAndReleaseCloseStrayToolTipWindowsNowAndOnTheNextTurn) {
    GuardedWindow host;
    auto* button = new QPushButton(QStringLiteral("Go"), host.central);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });
    host.install();
    host.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host.window));

    // The two passes form one click: the first only presses and the second only releases. The
    // click count is therefore checked after the loop.
    for (const bool press : {true, false}) {
        // One tool-tip surface open before the event, one left over right after it.
        QPointer<QWidget> before = new QWidget(nullptr, Qt::ToolTip);
        before->show();
        if (press) {
            QTest::mousePress(button, Qt::LeftButton);
        } else {
            QTest::mouseRelease(button, Qt::LeftButton);
        }
        // Checked before any event loop turn, so the guard must have closed the window during the
        // event itself. Hidden is enough here, because actual deletion may be deferred.
        EXPECT_TRUE(before.isNull() || before->isHidden()) << press;
        // Opened after the filter has already run for this event, so only a second sweep on a
        // later loop turn can catch it.
        QPointer<QWidget> after = new QWidget(nullptr, Qt::ToolTip);
        after->show();
        QApplication::processEvents();
        // processEvents() does not carry out pending deleteLater() requests, so they are flushed
        // explicitly; otherwise the QPointers could still be set although the windows were closed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(before.isNull()) << press;
        EXPECT_TRUE(after.isNull()) << "closed again on the next loop turn; press " << press;
    }
    EXPECT_EQ(clicks, 1) << "the click itself goes through";
}

TEST(ButtonInteractionGuard, HoverStateFollowsTheHoveredHelpButton) {
    GuardedWindow host;
    QToolButton* first = make_help_button(QStringLiteral("First help"), host.central);
    QToolButton* second = make_help_button(QStringLiteral("Second help"), host.central);
    QToolButton* empty = make_help_button(QString(), host.central);
    first->move(20, 20);
    second->move(20, 60);
    empty->move(20, 100);
    host.install();
    host.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host.window));

    send_enter(first);
    ContextHelpBubble* bubble = bubble_of(&host.window);
    ASSERT_NE(bubble, nullptr);
    EXPECT_TRUE(bubble->isVisible());
    EXPECT_EQ(bubble->label()->text(), QStringLiteral("First help"));
    EXPECT_EQ(host.guard->active_help_bubble(), bubble);

    // Leaving a help button other than the hovered one changes nothing.
    QEvent leave(QEvent::Leave);
    // The hover still belongs to the first button, so this leave must not close its bubble.
    QApplication::sendEvent(second, &leave);
    EXPECT_TRUE(bubble->isVisible());
    QApplication::sendEvent(first, &leave);
    EXPECT_FALSE(bubble->isVisible());
    // Hiding clears only the guard's idea of an active bubble. The object stays a child of the
    // window, which is why the later press is expected to find the same pointer.
    EXPECT_EQ(host.guard->active_help_bubble(), nullptr);
    EXPECT_EQ(host.guard->hovered_help_button(), nullptr);

    // A press shows the bubble and the status hint; one bubble per window, reused.
    QTest::mousePress(second, Qt::LeftButton);
    EXPECT_EQ(bubble_of(&host.window), bubble);
    EXPECT_TRUE(bubble->isVisible());
    EXPECT_EQ(bubble->label()->text(), QStringLiteral("Second help"));
    EXPECT_EQ(host.window.statusBar()->currentMessage(), QStringLiteral("Second help"));
    // Released away from the button: no click, so no modal card.
    QTest::mouseRelease(second, Qt::LeftButton, Qt::NoModifier, QPoint(-40, -40));

    // Hover help for a button without help hides the open bubble.
    send_enter(empty);
    EXPECT_FALSE(bubble->isVisible());

    // A destroyed bubble is replaced on the next hover.
    delete bubble;
    send_enter(first);
    ContextHelpBubble* fresh = bubble_of(&host.window);
    // Only checked for null, not compared with the deleted pointer, since the new bubble may be
    // given the same address.
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(fresh->isVisible());
}

TEST(ButtonInteractionGuard, BubbleInADialogTakesItsParentsTheme) {
    GuardedWindow host(true);
    host.install();
    // Declared after host so that it is destroyed first; a stack object must be gone before its
    // parent deletes its children. The dark flag is set on the host window only, so the dialog's
    // bubble has to get it from there.
    QDialog dialog(&host.window);
    QToolButton* help = make_help_button(QStringLiteral("Dialog help"), &dialog);
    help->move(10, 10);
    dialog.resize(500, 300);
    dialog.show();
    send_enter(help);
    ContextHelpBubble* bubble = bubble_of(&dialog);
    ASSERT_NE(bubble, nullptr);
    EXPECT_EQ(bubble->parentWidget(), &dialog);
    EXPECT_TRUE(bubble->styleSheet().contains(QStringLiteral("#20262E")));
    EXPECT_TRUE(bubble->styleSheet().contains(QStringLiteral("#42AAFF")));
    // The bubble belongs to the window that holds the hovered button, so none may appear directly
    // under the main window.
    EXPECT_EQ(bubble_of(&host.window), nullptr);
}

TEST(ContextHelpBubble, Placement) {
    struct Case {
        const char* name;
        QSize window;
        QPoint button;
        char expect;  // 'r' right of the button, 'l' left of it, 'c' clamped to 8, 8
    };
    // With the 16 px button and an 8 px gap, a button at (100, 100) puts the bubble at (124, 98).
    // At x = 860 the right side would start at 884, and a label at least 220 wide does not fit in
    // 900, so it goes left. In the 150 px window neither side has room: the right would start at
    // 84 and the left would be below zero.
    const Case cases[] = {
        {"room on the right", QSize(900, 600), QPoint(100, 100), 'r'},
        {"near the right edge", QSize(900, 600), QPoint(860, 100), 'l'},
        {"window smaller than the bubble", QSize(150, 40), QPoint(60, 10), 'c'},
    };
    for (const Case& c : cases) {
        QWidget window;
        window.resize(c.window);
        auto* button = new QToolButton(&window);
        button->setGeometry(QRect(c.button, QSize(16, 16)));
        window.show();
        // Both the window and the bubble are on the stack; declared later, the bubble is destroyed
        // first and has left its parent by then.
        ContextHelpBubble bubble(&window);
        bubble.show_for(button, QStringLiteral("  Some help text for the bubble  "));
        ASSERT_TRUE(bubble.isVisible()) << c.name;
        EXPECT_EQ(bubble.label()->text(), QStringLiteral("Some help text for the bubble"));
        EXPECT_GE(bubble.label()->width(), 220) << c.name;
        EXPECT_LE(bubble.label()->width(), 380) << c.name;
        const QPoint pos = bubble.pos();
        switch (c.expect) {
            case 'r':
                EXPECT_EQ(pos, QPoint(c.button.x() + 16 + 8, c.button.y() - 2)) << c.name;
                break;
            case 'l':
                // The bubble's width depends on the font, so the expected position is worked out
                // from the actual width rather than a fixed number.
                EXPECT_EQ(pos, QPoint(c.button.x() - bubble.width() - 8, c.button.y() - 2)) << c.name;
                break;
            default:
                EXPECT_EQ(pos, QPoint(8, 8)) << c.name;
        }

        // A blank text hides the bubble without moving it.
        bubble.show_for(button, QStringLiteral("   "));
        EXPECT_FALSE(bubble.isVisible());
        EXPECT_EQ(bubble.pos(), pos);
    }

    // A long text wraps within the label's width limits.
    QWidget window;
    window.resize(1200, 800);
    auto* button = new QToolButton(&window);
    button->setGeometry(10, 10, 16, 16);
    window.show();
    ContextHelpBubble bubble(&window);
    // Every fifth letter becomes a space, giving 120 words of four letters, still 600 characters.
    // Unbroken text would offer word wrap no place to break.
    bubble.show_for(button, QString(600, u'w').replace(QStringLiteral("wwwww"), QStringLiteral("wwww ")));
    EXPECT_GE(bubble.label()->width(), 220);
    EXPECT_LE(bubble.label()->width(), 380);
    // More than three line heights shows that the text really wrapped rather than being cut off at
    // the width limit.
    EXPECT_GT(bubble.height(), 3 * bubble.label()->fontMetrics().height());
}

// What the operator sees: a hovered help button with its bubble, light and dark.
TEST(ContextHelpBubble, ScreenshotOfHoveredHelpButton) {
    struct Case {
        bool dark;
        QColor background;
        QColor border;
        const char* file;
    };
    const Case cases[] = {
        {false, QColor(QStringLiteral("#FFFFFF")), QColor(QStringLiteral("#75C3FF")), "help_bubble_light.png"},
        {true, QColor(QStringLiteral("#20262E")), QColor(QStringLiteral("#42AAFF")), "help_bubble_dark.png"},
    };
    // QImage::save does not create directories, and this path is relative to the working
    // directory.
    QDir().mkpath(QStringLiteral("artifacts"));
    for (const Case& c : cases) {
        GuardedWindow host(c.dark, QSize(640, 360));
        // The sheet gives each QWidget below the window a background, the bubble included, so the
        // pixel checks also show that the bubble's own colours win over it.
        host.window.setStyleSheet(c.dark ? QStringLiteral("QWidget { background: #11151A; color: #F2F4F7; }")
                                         : QStringLiteral("QWidget { background: #EEF1F5; color: #1F2328; }"));
        auto* layout = new QHBoxLayout(host.central);
        layout->setContentsMargins(40, 60, 40, 40);
        layout->setAlignment(Qt::AlignTop);
        auto* caption = new QLabel(QStringLiteral("Ширина валика"));
        layout->addWidget(make_help_label(caption, QStringLiteral("Ширина одного валика в миллиметрах."), QString()));
        // Keeps the help row at its natural width on the left. Stretched over the full width, the
        // row would put the button near x = 600 of 640, where the bubble has no room on the right
        // and the final position check would not hold.
        layout->addStretch(1);
        host.install();
        host.window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host.window));
        auto* help = host.central->findChild<QToolButton*>(QStringLiteral("contextHelpButton"));
        ASSERT_NE(help, nullptr);
        send_enter(help);
        QApplication::processEvents();

        ContextHelpBubble* bubble = bubble_of(&host.window);
        ASSERT_NE(bubble, nullptr);
        ASSERT_TRUE(bubble->isVisible());
        const QImage shot = host.window.grab().toImage();
        ASSERT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(QStringLiteral("artifacts/") + QString::fromLatin1(c.file)));
        // Widget geometry is in logical pixels and the image in device pixels: at a ratio of 2,
        // point (10, 20) is read at (20, 40).
        const qreal ratio = shot.devicePixelRatio();
        const auto pixel = [&](QPoint p) { return shot.pixelColor(p * ratio).name(); };
        // The bubble is a child of the window, so its geometry is already in the coordinates of
        // the grabbed image.
        const QRect r = bubble->geometry();
        const int mid_y = r.top() + r.height() / 2;
        // Inside the left padding, clear of the text; on the left border line at mid height.
        EXPECT_EQ(pixel(QPoint(r.left() + 5, mid_y)), c.background.name()) << c.file;
        EXPECT_EQ(pixel(QPoint(r.right() - 4, r.top() + 4)), c.background.name()) << c.file;
        EXPECT_EQ(pixel(QPoint(r.left(), mid_y)), c.border.name()) << c.file;
        EXPECT_EQ(pixel(QPoint(r.left() + r.width() / 2, r.top())), c.border.name()) << c.file;
        // Right of the help button, 2 px above its top.
        const QPoint button_top_right = help->mapTo(&host.window, QPoint(help->width(), 0));
        EXPECT_EQ(r.topLeft(), button_top_right + QPoint(8, -2)) << c.file;
    }
}
