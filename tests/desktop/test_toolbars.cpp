/*
 * Checks the command bar, the workspace tabs and the profile bar as separate widgets, without a
 * main window. For the command bar, FakeHost plays the window: its commands() snapshot goes to
 * bind_actions, which builds the file menu and wires the buttons, and clicks come back as counts
 * or opened paths. Tests change the host's fields and bind again to see a rebuild. Menus are read
 * back as lists of texts, and submenus are found by their position in the file menu. Since the
 * bars are not shown, visibility is judged by isHidden, and deferred deletions are flushed by hand
 * before anything is counted.
 */
#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <map>
#include <tuple>

#include <gtest/gtest.h>

#include "gui_base/i18n.h"
#include "ui/toolbars.h"

using namespace murvane::ui;

namespace {

// Stands in for the window's command table: its eleven file-menu actions, its recent list and
// counted commands.
struct FakeHost {
    // Parent of the actions, so they are destroyed with the host and the menu only borrows them.
    QObject owner;
    QString lang = QStringLiteral("ru");
    // No list and an empty list are separate inputs, though both must end as a single disabled
    // dash.
    std::optional<QStringList> recent;
    // A counter appears with its first click, so comparing the whole map also catches a button
    // that did nothing.
    std::map<std::string, int> calls;
    QStringList opened;
    std::map<std::string, QAction*> actions;

    FakeHost() {
        // Each action's text is its own key, which lets the tests compare menu entries with these
        // names directly.
        for (const char* name : {"new_project", "open_project", "select_all", "save_project", "save_project_as",
                                 "open_dxf", "export_gcode", "help", "about", "partners", "exit"})
            actions[name] = new QAction(QString::fromLatin1(name), &owner);
        actions["save_project"]->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
    }

    // Language and recent list are copied at the time of the call, so a changed field needs a new
    // commands() and a new bind. The callbacks keep a pointer to this host, which must stay in
    // place while the bar can call them.
    CommandBarCommands commands() {
        CommandBarCommands out;
        out.language = lang;
        out.recent_projects = recent;
        out.open_project = [this](const QString& path) { opened << path; };
        // The order here is the order in the menu. The groups decide where separators fall and
        // which actions move into the import and export submenus; the recent files submenu is not
        // listed, as the bar adds it after the project group.
        const std::pair<const char*, FileMenuGroup> menu[] = {
            {"new_project", FileMenuGroup::project},     {"open_project", FileMenuGroup::project},
            {"select_all", FileMenuGroup::project},      {"save_project", FileMenuGroup::save},
            {"save_project_as", FileMenuGroup::save},    {"open_dxf", FileMenuGroup::import_submenu},
            {"export_gcode", FileMenuGroup::export_submenu}, {"help", FileMenuGroup::info},
            {"about", FileMenuGroup::info},              {"partners", FileMenuGroup::info},
            {"exit", FileMenuGroup::exit}};
        // at() throws on a misspelt name, where operator[] would quietly add a null action.
        for (const auto& [name, group] : menu) out.menu.push_back({actions.at(name), group});
        const std::tuple<CommandBarButton, const char*, const char*> buttons[] = {
            {CommandBarButton::save, "save_project", "save"},   {CommandBarButton::undo, "undo", "undo"},
            {CommandBarButton::redo, "redo", "redo"},           {CommandBarButton::history, "action_history", "history"},
            {CommandBarButton::analysis, "analyze", "analyze"}, {CommandBarButton::settings, "settings_window", "settings"}};
        // The callback owns its copy of the counter name and uses it as the key into calls.
        for (const auto& [button, key, counter] : buttons)
            out.buttons.push_back({button, QString::fromLatin1(key), [this, counter = std::string(counter)] { ++calls[counter]; }});
        return out;
    }
};

// Lists the entries in menu order with a bar for each separator, so one comparison covers both
// texts and grouping.
QStringList entry_texts(const QMenu* menu) {
    QStringList out;
    for (const QAction* action : menu->actions()) out << (action->isSeparator() ? QStringLiteral("|") : action->text());
    return out;
}

// Gives null for an entry that opens no submenu. Separators count as entries, so the position is
// the one in the entry_texts list.
QMenu* submenu(const QMenu* menu, int entry) {
    return menu->actions().at(entry)->menu();
}

// deleteLater waits for an event loop to handle it, and none runs in these tests. Sending the
// deferred deletes directly destroys such objects now.
void flush_deletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

TEST(AppCommandBar, StateAfterConstruction) {
    AppCommandBar bar;
    EXPECT_EQ(bar.objectName(), QStringLiteral("appCommandBar"));
    EXPECT_EQ(bar.windowTitle(), QStringLiteral("CommandBar"));
    EXPECT_FALSE(bar.isMovable());
    EXPECT_EQ(bar.actions().size(), 1) << "one widget: the root";
    EXPECT_FALSE(bar.undo_button->isEnabled());
    EXPECT_FALSE(bar.redo_button->isEnabled());
    EXPECT_TRUE(bar.history_button->isEnabled());
    // isHidden reports an explicit hide. isVisible would be false for every child here, because
    // the bar itself is not shown.
    EXPECT_TRUE(bar.analysis_action_button->isHidden());
    EXPECT_TRUE(bar.context_host->isHidden());
    EXPECT_FALSE(bar.workspace_host->isHidden());
    // The menu stays empty until bind_actions fills it, though its minimum width is already set.
    EXPECT_TRUE(bar.file_menu->actions().isEmpty());
    EXPECT_EQ(bar.file_menu->minimumWidth(), 280);
    EXPECT_EQ(bar.file_button->size(), QSize(68, 30));
    EXPECT_EQ(bar.save_button->size(), QSize(32, 30));
    EXPECT_EQ(bar.undo_button->size(), QSize(30, 30));
    // Captions are Russian before any language has been given.
    EXPECT_EQ(bar.file_button->text(), QStringLiteral("Файл"));
    EXPECT_EQ(bar.analysis_action_button->text(), QStringLiteral("Запустить анализ"));
    EXPECT_EQ(bar.settings_button->toolTip(), QStringLiteral("Настройки программы"));
    // Layout order of the row.
    const QList<QWidget*> row = {bar.file_button, bar.save_button, bar.undo_button, bar.redo_button,
                                 bar.history_button, bar.separator, bar.workspace_host, bar.context_host,
                                 bar.analysis_action_button, bar.settings_button};
    // indexOf returns -1 for a widget missing from the layout, so starting at -1 with a strict
    // comparison fails for a missing widget as well as for a misplaced one.
    int last = -1;
    for (QWidget* widget : row) {
        const int at = bar.layout->indexOf(widget);
        EXPECT_GT(at, last) << widget->objectName().toStdString();
        last = at;
    }
}

TEST(AppCommandBar, RecentMenu) {
    struct Case {
        const char* name;
        std::optional<QStringList> recent;
        QStringList expected_texts;
    };
    // arg replaces both markers with the same number, so the third path is "/projects/run
    // 3/part_3.ostv".
    QStringList twelve;
    for (int i = 1; i <= 12; ++i) twelve << QStringLiteral("/projects/run %1/part_%1.ostv").arg(i);
    QStringList ten_names;
    // The menu is expected to stop at ten entries and to show file names without folders, so paths
    // 11 and 12 have no entry.
    for (int i = 1; i <= 10; ++i) ten_names << QStringLiteral("part_%1.ostv").arg(i);
    const Case cases[] = {
        {"absent", std::nullopt, {QStringLiteral("\u2014")}},
        {"empty", QStringList(), {QStringLiteral("\u2014")}},
        {"twelve", twelve, ten_names},
    };
    for (const Case& c : cases) {
        AppCommandBar bar;
        FakeHost host;
        host.recent = c.recent;
        bar.bind_actions(host.commands());
        // Entries 0 to 2 are the project actions, which puts the recent files submenu at 3.
        QMenu* recent = submenu(bar.file_menu, 3);
        ASSERT_NE(recent, nullptr) << c.name;
        EXPECT_EQ(recent->title(), QStringLiteral("Недавние файлы"));
        EXPECT_EQ(entry_texts(recent), c.expected_texts) << c.name;
        // The dash is a placeholder and must not be clickable; the checks of paths below do not
        // apply to it.
        if (!c.recent || c.recent->isEmpty()) {
            EXPECT_FALSE(recent->actions().front()->isEnabled()) << c.name;
            continue;
        }
        // The shortened entry keeps its full path as the tooltip.
        for (int i = 0; i < 10; ++i) EXPECT_EQ(recent->actions().at(i)->toolTip(), twelve.at(i));
        // Entries 2 and 9 must open the paths of run 3 and run 10, which shows that each entry
        // carries its own path, the last one included.
        recent->actions().at(2)->trigger();
        recent->actions().at(9)->trigger();
        EXPECT_EQ(host.opened, QStringList({twelve.at(2), twelve.at(9)}));
    }
}

TEST(AppCommandBar, RebindingBuildsOneMenuAndWiresOnce) {
    AppCommandBar bar;
    FakeHost host;
    host.lang = QStringLiteral("en");
    bar.bind_actions(host.commands());
    // A second bind must replace the first build completely: entries, submenus and button
    // connections.
    bar.bind_actions(host.commands());
    // Submenus of the first build may still await deletion, and the count of child menus below
    // would include them.
    flush_deletes();

    const QStringList expected = {
        QStringLiteral("new_project"), QStringLiteral("open_project"), QStringLiteral("select_all"),
        QStringLiteral("Recent files"), QStringLiteral("save_project"), QStringLiteral("save_project_as"),
        QStringLiteral("|"), QStringLiteral("Import"), QStringLiteral("Export"), QStringLiteral("|"),
        QStringLiteral("help"), QStringLiteral("about"), QStringLiteral("partners"), QStringLiteral("|"),
        QStringLiteral("exit")};
    EXPECT_EQ(entry_texts(bar.file_menu), expected);
    // Recent, import and export make three; leftovers from the first bind would make it six.
    EXPECT_EQ(bar.file_menu->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly).size(), 3)
        << "the previous build's submenus are gone";
    // Compares pointers, so a copy of the action with the same text would fail.
    EXPECT_EQ(bar.file_menu->actions().front(), host.actions["new_project"]) << "the window's own actions";
    EXPECT_EQ(submenu(bar.file_menu, 7)->actions(), QList<QAction*>({host.actions["open_dxf"]}));
    EXPECT_EQ(submenu(bar.file_menu, 8)->actions(), QList<QAction*>({host.actions["export_gcode"]}));
    EXPECT_EQ(bar.save_button->toolTip(), QStringLiteral("Save project"));

    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
             bar.save_button, bar.undo_button, bar.redo_button, bar.history_button, bar.analysis_action_button,
             bar.settings_button}) {
        // Undo and redo start disabled, and click() does nothing on a disabled button.
        button->setEnabled(true);
        button->click();
    }
    // Connections left from the first bind would give counts of 2.
    EXPECT_EQ(host.calls, (std::map<std::string, int>{
                              {"save", 1}, {"undo", 1}, {"redo", 1}, {"history", 1}, {"analyze", 1}, {"settings", 1}}));

    // Retranslating leaves the submenu titles to the next build.
    bar.retranslate(QStringLiteral("ru"));
    EXPECT_EQ(bar.file_button->text(), QStringLiteral("Файл"));
    EXPECT_EQ(submenu(bar.file_menu, 3)->title(), QStringLiteral("Recent files"));
    host.lang = QStringLiteral("ru");
    // The new language reaches the submenu titles because the rebuild makes them again from the
    // fresh snapshot.
    bar.bind_actions(host.commands());
    EXPECT_EQ(submenu(bar.file_menu, 3)->title(), QStringLiteral("Недавние файлы"));
    EXPECT_EQ(submenu(bar.file_menu, 8)->title(), QStringLiteral("Экспорт"));
}

// The rule: widest caption, plus its shortcut if it has one, plus 26 for a submenu entry, plus 92,
// and at least 280. With a caption of 300 and a shortcut of 80 the cases give 392 without the
// shortcut, 472 with it and 418 as a submenu.
TEST(AppCommandBar, MenuWidthRule) {
    // Measures with a menu's own font, so the expected widths follow whatever font the platform
    // gives menus.
    QMenu reference;
    const QFontMetrics metrics = reference.fontMetrics();
    const QString long_caption = QStringLiteral("Export every visible model as one long named file");
    // The native form is the text the menu shows, and its width differs between platforms.
    const QString shortcut = QKeySequence(QStringLiteral("Ctrl+Shift+S")).toString(QKeySequence::NativeText);
    const int caption_width = metrics.horizontalAdvance(long_caption);
    const int shortcut_width = metrics.horizontalAdvance(shortcut);
    // With a narrower caption the 280 minimum would win and the long cases would not test the sum.
    ASSERT_GT(caption_width + 92, 280) << "the caption must be long enough to matter";

    struct Case {
        const char* name;
        QString caption;
        bool with_shortcut;
        bool as_submenu;
        int expected;
    };
    QString with_ampersands = long_caption;
    // Gives "&Export ev&ery visible ...". The second position is counted after the first
    // insertion. Both signs mark shortcuts and are not drawn, so the width must equal that of the
    // plain caption.
    with_ampersands.insert(0, u'&').insert(10, QStringLiteral("&"));
    const Case cases[] = {
        {"short captions", QStringLiteral("Open"), true, false, 280},
        {"long caption", long_caption, false, false, caption_width + 92},
        {"long caption and shortcut", long_caption, true, false, caption_width + shortcut_width + 92},
        {"long submenu title", long_caption, false, true, caption_width + 26 + 92},
        {"ampersands not measured", with_ampersands, false, false, caption_width + 92},
    };
    for (const Case& c : cases) {
        QMenu menu;
        menu.addAction(QStringLiteral("New"));
        menu.addSeparator();
        if (c.as_submenu) {
            // Two hundred letters would far exceed the expected width if the submenu's own entries
            // were measured.
            menu.addMenu(c.caption)->addAction(QString(200, u'x'));  // entries of submenus don't count
        } else {
            QAction* action = menu.addAction(c.caption);
            if (c.with_shortcut) action->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+S")));
        }
        EXPECT_EQ(file_menu_required_width(menu), c.expected) << c.name;
    }

    // bind_actions applies the rule to the file menu.
    AppCommandBar bar;
    FakeHost host;
    // Changed before the bind, since the width is worked out from the texts present when the menu
    // is built.
    host.actions["save_project_as"]->setText(long_caption);
    host.actions["save_project_as"]->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+S")));
    bar.bind_actions(host.commands());
    EXPECT_EQ(bar.file_menu->minimumWidth(), file_menu_required_width(*bar.file_menu));
    // Without this the equality above would also hold if both sides had stayed at the 280 minimum.
    EXPECT_GT(bar.file_menu->minimumWidth(), 280);
}

TEST(AppCommandBar, PrinterModeAndHosts) {
    AppCommandBar bar;
    // Hidden by default, so it is shown first; otherwise the check that printer mode leaves it
    // alone would prove nothing.
    bar.analysis_action_button->show();
    const QList<QWidget*> six = {bar.file_button, bar.save_button, bar.undo_button,
                                 bar.redo_button, bar.history_button, bar.separator};
    // Hides the file and history buttons with their separator, and leaves the workspace tabs and
    // the settings button in place.
    bar.set_printer_mode(true);
    for (QWidget* widget : six) EXPECT_TRUE(widget->isHidden()) << widget->objectName().toStdString();
    EXPECT_FALSE(bar.workspace_host->isHidden());
    EXPECT_TRUE(bar.context_host->isHidden());
    EXPECT_FALSE(bar.analysis_action_button->isHidden());
    EXPECT_FALSE(bar.settings_button->isHidden());
    bar.set_printer_mode(false);
    for (QWidget* widget : six) EXPECT_FALSE(widget->isHidden()) << widget->objectName().toStdString();

    // The context host shows a handed-in widget and gives it back without destroying it.
    QPointer<QWidget> connection_bar = new QWidget();
    bar.set_context_widget(connection_bar);
    EXPECT_FALSE(bar.context_host->isHidden());
    EXPECT_EQ(connection_bar->parentWidget(), bar.context_host);
    // Passing null takes the widget out and hides the host; the widget ends without a parent, so
    // the caller owns it again.
    bar.set_context_widget(nullptr);
    EXPECT_TRUE(bar.context_host->isHidden());
    // A widget handed to deleteLater would still look alive here. After the flush the QPointer
    // would be null.
    flush_deletes();
    ASSERT_FALSE(connection_bar.isNull());
    EXPECT_EQ(connection_bar->parentWidget(), nullptr);
    EXPECT_EQ(bar.context_host_layout->count(), 0);
    // Nothing owns the widget after its release, so the test deletes it.
    delete connection_bar.data();

    // The workspace host: a new widget replaces the old one; none only empties it.
    WorkspaceBar tabs;
    bar.set_workspace_widget(&tabs);
    EXPECT_EQ(tabs.parentWidget(), bar.workspace_host);
    bar.set_workspace_widget(nullptr);
    EXPECT_EQ(tabs.parentWidget(), nullptr);
    EXPECT_EQ(bar.workspace_host_layout->count(), 0);
    // Unlike the context host, the workspace host stays shown when it is empty.
    EXPECT_FALSE(bar.workspace_host->isHidden());
}

TEST(WorkspaceBar, SelectionClampAndSignal) {
    WorkspaceBar bar;
    EXPECT_EQ(bar.objectName(), QStringLiteral("workspaceBar"));
    EXPECT_EQ(bar.current_index(), 1);
    // Exactly one tab is checked from the start, and it agrees with current_index.
    for (std::size_t i = 0; i < bar.buttons.size(); ++i) EXPECT_EQ(bar.buttons[i]->isChecked(), i == 1);

    QSignalSpy changed(&bar, &WorkspaceBar::changed);
    struct Case {
        int given;
        int index;
    };
    // The cases run in sequence on one bar. 9 is clamped to the last tab, 5, and -3 to 0. The
    // following 0 is already current and must still be reported, once.
    for (const Case c : {Case{9, 5}, Case{-3, 0}, Case{0, 0}, Case{3, 3}}) {
        changed.clear();
        bar.set_current_index(c.given);
        EXPECT_EQ(bar.current_index(), c.index) << c.given;
        EXPECT_TRUE(bar.buttons[static_cast<std::size_t>(c.index)]->isChecked());
        ASSERT_EQ(changed.count(), 1) << c.given;
        EXPECT_EQ(changed.front().front().toInt(), c.index);
    }

    // A click on the checked tab keeps it and reports it again.
    changed.clear();
    // The printer tab is index 3, already checked by the last case. A lone checkable button would
    // switch off on this click; here one tab must stay checked.
    bar.printer_button->click();
    EXPECT_TRUE(bar.printer_button->isChecked());
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.front().front().toInt(), 3);
    bar.project_button->click();
    EXPECT_EQ(bar.current_index(), 5);
    // Choosing another tab by click must also clear the previous one.
    EXPECT_FALSE(bar.printer_button->isChecked());
}

TEST(WorkspaceBar, CaptionsAndCompactForm) {
    WorkspaceBar bar;
    const QStringList russian = {QStringLiteral("Интеллектуальная подготовка"), QStringLiteral("Подготовка"),
                                 QStringLiteral("Траектория"), QStringLiteral("Принтер"), QStringLiteral("Калибровка"),
                                 QStringLiteral("Проект")};
    const QStringList english = {QStringLiteral("Intelligent preparation"), QStringLiteral("Preparation"),
                                 QStringLiteral("Toolpath"), QStringLiteral("Printer"), QStringLiteral("Calibration"),
                                 QStringLiteral("Project")};
    // Checks the whole look of the bar for one language and one form. The step name goes into
    // every message, because the same lines run for several states.
    const auto check = [&bar](const QStringList& tips, bool compact, const char* step) {
        const int left = compact ? 2 : 8;
        EXPECT_EQ(bar.navigation_layout->contentsMargins(), QMargins(left, 4, left, 4)) << step;
        EXPECT_EQ(bar.navigation_layout->spacing(), compact ? 3 : 10) << step;
        for (std::size_t i = 0; i < bar.buttons.size(); ++i) {
            QPushButton* tab = bar.buttons[i];
            EXPECT_EQ(tab->toolTip(), tips[static_cast<int>(i)]) << step;
            // Compact tabs have no text, so the tooltip is what still names them.
            EXPECT_EQ(tab->text(), compact ? QString() : tips[static_cast<int>(i)]) << step;
            // The first tab is given more room in the normal form; in compact form all tabs share
            // the 42 to 46 range.
            EXPECT_EQ(tab->minimumWidth(), compact ? 42 : (i == 0 ? 165 : 105)) << step;
            // QWIDGETSIZE_LIMIT stands for no upper limit, so leaving compact form must lift the
            // 46 again.
            EXPECT_EQ(tab->maximumWidth(), compact ? 46 : QWIDGETSIZE_LIMIT) << step;
            EXPECT_EQ(tab->minimumHeight(), 42) << step;
            EXPECT_EQ(tab->iconSize(), QSize(18, 18)) << step;
            EXPECT_EQ(tab->objectName(), QStringLiteral("workspaceButton")) << step;
        }
        for (QPushButton* toggle : {bar.left_panels_button, bar.right_panel_button, bar.log_panel_button})
            EXPECT_TRUE(toggle->isHidden()) << step;
    };
    check(russian, false, "new");
    EXPECT_EQ(bar.log_panel_button->toolTip(), QStringLiteral("Скрыть журнал"));

    bar.set_compact(true);
    check(russian, true, "compact");
    EXPECT_EQ(bar.buttons[0]->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);

    // The same value again changes nothing, not even the texts of a language set meanwhile.
    bar.lang = QStringLiteral("en");
    // The language field was changed directly, without retranslate. If this call did its work
    // again it would pick up English, and the Russian check that follows would fail.
    bar.set_compact(true);
    check(russian, true, "compact again");

    // In compact form a new language reaches the tooltips and must not bring the texts back.
    bar.retranslate(QStringLiteral("en"));
    check(english, true, "english compact");
    EXPECT_EQ(bar.right_panel_button->toolTip(), QStringLiteral("Hide right panel"));

    // The texts return in the language set while they were absent.
    bar.set_compact(false);
    check(english, false, "normal");
    EXPECT_EQ(bar.buttons[0]->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    EXPECT_EQ(bar.buttons[0]->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);

    // Any language but Russian names the calibration tab in English; the keys fall back to Russian.
    bar.retranslate(QStringLiteral("de"));
    EXPECT_EQ(bar.calibration_button->text(), QStringLiteral("Calibration"));
    EXPECT_EQ(bar.printer_button->text(), QStringLiteral("Принтер"));
}

TEST(ProfileBar, Structure) {
    ProfileBar bar;
    EXPECT_EQ(bar.objectName(), QStringLiteral("profileBar"));
    EXPECT_EQ(bar.windowTitle(), QStringLiteral("Profiles"));
    EXPECT_FALSE(bar.isMovable());
    // Fixes the order as well as the set of keys, which the loop over controls below relies on.
    EXPECT_EQ(bar.controls.keys(), PROFILE_BAR_CATEGORIES);
    EXPECT_EQ(bar.labels.keys(), PROFILE_BAR_CATEGORIES);
    const QStringList first_items = {QStringLiteral("ZU1 Large"), QStringLiteral("ZU1"), QStringLiteral("40/50"),
                                     QStringLiteral("Active Mix"), QStringLiteral("Draft")};
    const QStringList captions = {QStringLiteral("Принтер"), QStringLiteral("Постпроцессор"), QStringLiteral("Сопло"),
                                  QStringLiteral("Материал"), QStringLiteral("Процесс")};
    int i = 0;
    // The position in the loop pairs each control with its first item and its Russian caption.
    for (const auto& [key, combo] : bar.controls) {
        EXPECT_EQ(combo->currentText(), first_items[i]) << key.toStdString();
        EXPECT_EQ(bar.labels.at(key)->text(), captions[i]);
        EXPECT_EQ(combo->minimumWidth(), 100);
        EXPECT_EQ(combo->maximumWidth(), 138);
        ++i;
    }
    EXPECT_EQ(bar.controls.at(QStringLiteral("process"))->count(), 5);

    for (QWidget* hidden : std::initializer_list<QWidget*>{bar.open_button, bar.output_button, bar.export_button,
                                                           bar.workspace_label, bar.workspace})
        EXPECT_TRUE(hidden->isHidden());
    for (QFrame* card : {bar.project_section, bar.profiles_section, bar.actions_section, bar.utility_section}) {
        EXPECT_FALSE(card->isHidden());
        EXPECT_EQ(card->objectName(), QStringLiteral("toolbarCard"));
    }
    // The button is hidden but still belongs to the bar, so it is destroyed with it.
    EXPECT_EQ(bar.open_button->parent(), &bar);
    EXPECT_EQ(bar.language->itemText(0), QStringLiteral("Русский"));
    EXPECT_EQ(bar.language->itemText(1), QStringLiteral("English"));
    EXPECT_EQ(bar.theme->itemText(1), QStringLiteral("Тёмная"));
    EXPECT_EQ(bar.slice_button->objectName(), QStringLiteral("primaryButton"));
    EXPECT_EQ(bar.analyze_button->objectName(), QStringLiteral("toolbarGhostButton"));
    EXPECT_TRUE(bar.slice_button->toolTip().isEmpty()) << "tooltips come with the first retranslation";

    // A field with a key: caption, "?" and a stretch; without one: caption and stretch only.
    ProfileField* field = bar.fields.at(QStringLiteral("nozzle"));
    ASSERT_NE(field->help_button, nullptr);
    // Item 0 of the field's layout is the caption row, a nested layout; the combo box follows as
    // item 1.
    auto* caption_row = qobject_cast<QHBoxLayout*>(field->layout()->itemAt(0)->layout());
    ASSERT_NE(caption_row, nullptr);
    ASSERT_EQ(caption_row->count(), 3);
    EXPECT_EQ(caption_row->itemAt(0)->widget(), field->label);
    EXPECT_EQ(caption_row->itemAt(1)->widget(), field->help_button);
    EXPECT_NE(caption_row->itemAt(2)->spacerItem(), nullptr);
    // The help button carries its key and caption as properties. The caption is the Russian one,
    // as no retranslation has happened yet.
    EXPECT_EQ(field->help_button->property("helpKey").toString(), QStringLiteral("nozzle"));
    EXPECT_EQ(field->help_button->property("helpLabel").toString(), QStringLiteral("Сопло"));

    // Built without a help key. The combo box goes into the field's layout, which makes the field
    // its parent and the one to delete it.
    ProfileField plain(QStringLiteral("Caption"), new QComboBox());
    EXPECT_EQ(plain.help_button, nullptr);
    auto* plain_row = qobject_cast<QHBoxLayout*>(plain.layout()->itemAt(0)->layout());
    ASSERT_EQ(plain_row->count(), 2);
    EXPECT_EQ(plain.layout()->itemAt(1)->widget(), plain.combo);
}

TEST(ProfileBar, RetranslateWithoutSignals) {
    ProfileBar bar;
    // Selections are moved off their first items before the spies exist, so a reset to 0 would
    // show and these changes are not counted.
    bar.theme->setCurrentIndex(1);
    bar.workspace->setCurrentIndex(1);
    bar.controls.at(QStringLiteral("material"))->setCurrentIndex(2);
    bar.language->setCurrentIndex(1);
    // Rewriting the items of a combo box can emit these signals, and listeners would take that for
    // a choice by the user.
    QSignalSpy theme_changes(bar.theme, &QComboBox::currentIndexChanged);
    QSignalSpy workspace_changes(bar.workspace, &QComboBox::currentIndexChanged);
    QSignalSpy material_changes(bar.controls.at(QStringLiteral("material")), &QComboBox::currentTextChanged);

    bar.retranslate(QStringLiteral("en"));
    EXPECT_EQ(theme_changes.count(), 0);
    EXPECT_EQ(workspace_changes.count(), 0);
    EXPECT_EQ(material_changes.count(), 0);
    // The items have new texts while the selected position stays where it was.
    EXPECT_EQ(bar.theme->currentIndex(), 1);
    EXPECT_EQ(bar.theme->itemText(0), QStringLiteral("Light"));
    EXPECT_EQ(bar.theme->itemText(1), QStringLiteral("Dark"));
    EXPECT_EQ(bar.workspace->currentIndex(), 1);
    EXPECT_EQ(bar.workspace->itemText(1), QStringLiteral("Toolpath"));
    EXPECT_EQ(bar.controls.at(QStringLiteral("material"))->currentText(), QStringLiteral("Fine Mix"));
    EXPECT_EQ(bar.controls.at(QStringLiteral("printer"))->itemText(1), QStringLiteral("Mach3 Gantry"));
    // The test itself chose this entry earlier; the check is that retranslate leaves it alone.
    EXPECT_EQ(bar.language->currentIndex(), 1);
    // Each language is listed under its own name, so this entry stays Russian in the English
    // interface.
    EXPECT_EQ(bar.language->itemText(0), QStringLiteral("Русский"));

    EXPECT_EQ(bar.labels.at(QStringLiteral("postprocessor"))->text(), QStringLiteral("Postprocessor"));
    EXPECT_EQ(bar.language_label->text(), QStringLiteral("Language"));
    EXPECT_EQ(bar.workspace_label->text(), QStringLiteral("Workspace"));
    EXPECT_EQ(bar.slice_button->text(), QStringLiteral("Slice"));
    EXPECT_EQ(bar.slice_button->toolTip(), QStringLiteral("Slice"));
    EXPECT_EQ(bar.new_project_button->toolTip(), QStringLiteral("New project"));
    EXPECT_EQ(bar.export_button->toolTip(), QStringLiteral("Export G-code"));
    EXPECT_EQ(bar.profiles_button->text(), QStringLiteral("Profile Manager"));
    // Profile manager gets the longer help text as its tooltip, where slice and export get a short
    // caption.
    EXPECT_EQ(bar.profiles_button->toolTip(),
              murvane::i18n::help_text(QStringLiteral("en"), QStringLiteral("profile_manager")));
    // Rules out help_text merely returning the caption, which would let the check above pass
    // without any help.
    EXPECT_NE(bar.profiles_button->toolTip(), bar.profiles_button->text());
    // These two stay without a tooltip even after a retranslation.
    EXPECT_TRUE(bar.analyze_button->toolTip().isEmpty());
    EXPECT_TRUE(bar.open_button->toolTip().isEmpty());
    // The field's tooltip is built from its key and the translated caption, so it must say
    // "Nozzle" and not the Russian caption it was created with.
    EXPECT_EQ(bar.fields.at(QStringLiteral("nozzle"))->help_button->toolTip(),
              murvane::i18n::help_text(QStringLiteral("en"), QStringLiteral("nozzle"), QStringLiteral("Nozzle")));
    EXPECT_EQ(bar.theme_field->help_button->toolTip(),
              murvane::i18n::help_text(QStringLiteral("en"), QStringLiteral("theme"), QStringLiteral("Theme")));
}
