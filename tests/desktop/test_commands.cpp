// The command table is the one source of the window's commands: every entry shows where it says
// (menu bar, window, command bar file menu and buttons, key shortcuts) with its label in either
// language and its keys, and nothing else shows there.
#include <QAction>
#include <QPushButton>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include "gui_test_support.h"
#include "document/project_document.h"
#include "units/commands.h"
#include "units/slice_controller.h"
#include "units/task_runner.h"
#include "units/workspaces.h"
#include "gui_base/i18n.h"
#include "units/language_switch.h"
#include "window/main_window.h"
#include "gui_base/qt_support.h"
#include "ui/help_widgets.h"
#include "ui/toolbars.h"
#include "tests/desktop/window_parts.h"

using namespace murvane;
using main::Command;
using main::CommandTable;
using main::MainWindow;
using ui::CommandBarButton;
using ui::FileMenuGroup;
using json_io::Json;
namespace fs = std::filesystem;

namespace {

QString label(const QString& lang, const Command& command) {
    return i18n::t(lang, QString::fromLatin1(command.text_key));
}

// The menu of the file menu that holds `action` (the file menu itself or one of its submenus).
const QMenu* holder(const QMenu* file_menu, const QAction* action) {
    for (const QAction* entry : file_menu->actions()) {
        if (entry == action) return file_menu;
        if (entry->menu() != nullptr && entry->menu()->actions().contains(action)) return entry->menu();
    }
    return nullptr;
}

QAbstractButton* bar_button(ui::AppCommandBar& bar, CommandBarButton which) {
    switch (which) {
        case CommandBarButton::save: return bar.save_button;
        case CommandBarButton::undo: return bar.undo_button;
        case CommandBarButton::redo: return bar.redo_button;
        case CommandBarButton::history: return bar.history_button;
        case CommandBarButton::analysis: return bar.analysis_action_button;
        case CommandBarButton::settings: return bar.settings_button;
        case CommandBarButton::none: break;
    }
    return nullptr;
}

void check_window_follows_table(MainWindow& w, const QString& lang) {
    SCOPED_TRACE(lang.toStdString());
    CommandTable& table = w.commands();
    ui::AppCommandBar& bar = *gui_test::parts(w).toolbars.command_bar;
    QList<QAction*> menu_bar, window_actions;
    std::vector<QShortcut*> shortcuts;
    QStringList file_menu_top;  // the top level of the file menu as the table lays it out
    const auto group_texts = [&](FileMenuGroup group) {
        for (const Command& c : table.commands())
            if (c.file_menu == group) file_menu_top << label(lang, c);
    };
    group_texts(FileMenuGroup::project);
    file_menu_top << i18n::t(lang, QStringLiteral("recent_files"));
    group_texts(FileMenuGroup::save);
    file_menu_top << QStringLiteral("|") << i18n::t(lang, QStringLiteral("import"))
                  << i18n::t(lang, QStringLiteral("export")) << QStringLiteral("|");
    group_texts(FileMenuGroup::info);
    file_menu_top << QStringLiteral("|");
    group_texts(FileMenuGroup::exit);

    for (const Command& c : table.commands()) {
        SCOPED_TRACE(c.id);
        QAction* action = table.action(c.id);
        ASSERT_EQ(action != nullptr, c.has_action());
        if (action != nullptr) {
            EXPECT_EQ(action->text(), label(lang, c));
            EXPECT_EQ(action->shortcut(), c.keys.empty() ? QKeySequence() : QKeySequence(QString::fromLatin1(c.keys[0])));
            if (!c.keys.empty()) {
                EXPECT_EQ(action->shortcutContext(), c.key_context);
            }
            EXPECT_EQ(action->parent(), &w);
            if (c.enabled) {
                EXPECT_EQ(action->isEnabled(), c.enabled());
            }
            if (c.menu_bar) menu_bar << action;
            if (c.window_keys) window_actions << action;
            const QMenu* menu = holder(bar.file_menu, action);
            switch (c.file_menu) {
                case FileMenuGroup::none: EXPECT_EQ(menu, nullptr); break;
                case FileMenuGroup::import_submenu:
                    ASSERT_NE(menu, nullptr);
                    EXPECT_EQ(menu->title(), i18n::t(lang, QStringLiteral("import")));
                    break;
                case FileMenuGroup::export_submenu:
                    ASSERT_NE(menu, nullptr);
                    EXPECT_EQ(menu->title(), i18n::t(lang, QStringLiteral("export")));
                    break;
                default: EXPECT_EQ(menu, bar.file_menu);
            }
        } else {
            // Without an action its keys are shortcuts of their own on the window.
            for (const char* keys : c.keys) {
                QShortcut* found = nullptr;
                for (QShortcut* shortcut : table.shortcuts())
                    if (shortcut->key() == QKeySequence(QString::fromLatin1(keys))) found = shortcut;
                ASSERT_NE(found, nullptr) << keys;
                EXPECT_EQ(found->context(), c.key_context);
                EXPECT_EQ(found->parent(), &w);
                shortcuts.push_back(found);
            }
        }
        if (c.button != CommandBarButton::none) {
            QAbstractButton* button = bar_button(bar, c.button);
            ASSERT_NE(button, nullptr);
            // A tip the window's button guard took over is its help text now.
            EXPECT_EQ(c.button == CommandBarButton::analysis ? button->text() : ui::ButtonInteractionGuard::help_text(button),
                      label(lang, c));
        }
    }
    // Nothing shows that the table does not hold, in the table's order.
    EXPECT_EQ(w.menuBar()->actions(), menu_bar);
    EXPECT_EQ(w.actions(), window_actions);
    EXPECT_EQ(table.shortcuts(), shortcuts);
    QStringList shown;
    for (const QAction* entry : bar.file_menu->actions())
        shown << (entry->isSeparator() ? QStringLiteral("|") : entry->menu() ? entry->menu()->title() : entry->text());
    EXPECT_EQ(shown, file_menu_top);
}

}  // namespace

TEST(CommandTable, WindowShowsEveryEntryWhereItSaysInBothLanguages) {
    MainWindow w;
    ASSERT_GE(w.commands().commands().size(), 22u);
    check_window_follows_table(w, QStringLiteral("ru"));
    w.language_switch().change_language(QStringLiteral("English"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    check_window_follows_table(w, QStringLiteral("en"));
    w.language_switch().change_language(QStringLiteral("Русский"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    check_window_follows_table(w, QStringLiteral("ru"));
}

// A table of its own on a plain window: each key runs its command's handler once, a disabled
// action runs nothing, a rebuild keeps one live action per key, and a handler that throws is
// reported under its name.
TEST(CommandTable, KeysRunTheirHandlers) {
    QMainWindow window;
    std::map<std::string, int> runs;
    const auto count = [&runs](const char* id) { return [&runs, id] { ++runs[id]; }; };
    bool allowed = false;
    CommandTable table(window, {
        {.id = "guarded", .text_key = "help", .where = "guarded", .keys = {"Ctrl+K"}, .run = count("guarded"),
         .enabled = [&allowed] { return allowed; }, .window_keys = true},
        {.id = "window", .text_key = "save_project", .where = "window", .keys = {"Ctrl+J"}, .run = count("window"),
         .menu_bar = true, .window_keys = true},
        {.id = "keys_only", .where = "keys_only", .keys = {"Ctrl+U", "Ctrl+Shift+U"},
         .key_context = Qt::ApplicationShortcut, .run = count("keys_only")},
        {.id = "throws", .text_key = "exit_app", .where = "throws_here", .keys = {"Ctrl+T"},
         .run = [] { throw std::runtime_error("boom"); }, .window_keys = true},
    });
    table.build_shortcuts();
    table.build_shortcuts();
    EXPECT_EQ(table.shortcuts().size(), 2u) << "made once";
    table.build_actions(QStringLiteral("en"));
    table.build_actions(QStringLiteral("ru"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window.findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly).size(), 3) << "the first build is gone";
    EXPECT_EQ(table.action("window")->text(), QStringLiteral("Сохранить проект"));
    EXPECT_EQ(table.action("keys_only"), nullptr);
    EXPECT_EQ(table.action("missing"), nullptr);
    EXPECT_EQ(table.find("missing"), nullptr);
    EXPECT_FALSE(table.action("guarded")->isEnabled());

    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(gui_test::wait_until([&window] { return window.isActiveWindow(); }));
    QStringList reported;
    qt_support::set_unhandled_reporter([&reported](const QString& where, std::exception_ptr) { reported << where; });
    struct Press {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    for (const Press& press : {Press{Qt::Key_J, Qt::ControlModifier}, Press{Qt::Key_U, Qt::ControlModifier},
                               Press{Qt::Key_U, Qt::ControlModifier | Qt::ShiftModifier},
                               Press{Qt::Key_K, Qt::ControlModifier}, Press{Qt::Key_T, Qt::ControlModifier}})
        QTest::keyClick(&window, press.key, press.modifiers);
    EXPECT_EQ(runs, (std::map<std::string, int>{{"window", 1}, {"keys_only", 2}}));
    EXPECT_EQ(reported, QStringList{QStringLiteral("throws_here")});

    allowed = true;
    table.update_enabled();
    QTest::keyClick(&window, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(runs["guarded"], 1);

    // A toolbar button runs its command once per click, a throw reported under the command's name.
    QPushButton run_button(&window), throw_button(&window);
    table.bind_button(&run_button, "keys_only");
    table.bind_button(&throw_button, "throws");
    run_button.click();
    throw_button.click();
    qt_support::set_unhandled_reporter(nullptr);
    EXPECT_EQ(runs["keys_only"], 3);
    EXPECT_EQ(reported, (QStringList{QStringLiteral("throws_here"), QStringLiteral("throws_here")}));
    EXPECT_THROW(table.bind_button(&run_button, "missing"), std::logic_error);
    window.close();

    // An id is the command's name in code: it must be there and be one of a kind.
    QMainWindow other;
    EXPECT_THROW(CommandTable(other, {{.id = "same"}, {.id = "same"}}), std::logic_error);
    EXPECT_THROW(CommandTable(other, {{.text_key = "help"}}), std::logic_error);
}

// The rules are applied again on the signals they follow, a rule that throws is reported under
// "update_enabled", and a bound button names its command.
TEST(CommandTable, RulesFollowTheirSignals) {
    QMainWindow window;
    bool allowed = false, broken = false;
    CommandTable table(window, {
        {.id = "ruled", .text_key = "help", .where = "ruled", .enabled = [&] {
             if (broken) throw std::runtime_error("rule");
             return allowed;
         }, .menu_bar = true},
        {.id = "free", .text_key = "about_program", .where = "free", .menu_bar = true},
    });
    table.build_actions(QStringLiteral("en"));
    QObject source;
    table.update_on(&source, &QObject::objectNameChanged);
    EXPECT_FALSE(table.action("ruled")->isEnabled());
    allowed = true;
    source.setObjectName(QStringLiteral("one"));
    EXPECT_TRUE(table.action("ruled")->isEnabled());
    EXPECT_TRUE(table.action("free")->isEnabled());

    QStringList reported;
    qt_support::set_unhandled_reporter([&reported](const QString& where, std::exception_ptr) { reported << where; });
    broken = true;
    source.setObjectName(QStringLiteral("two"));
    qt_support::set_unhandled_reporter(nullptr);
    EXPECT_EQ(reported, QStringList{QStringLiteral("update_enabled")});

    QPushButton button(&window), loose(&window);
    table.bind_button(&button, "free");
    ASSERT_NE(table.bound_command(&button), nullptr);
    EXPECT_STREQ(table.bound_command(&button)->id, "free");
    EXPECT_EQ(table.bound_command(&loose), nullptr);
}

// Export follows the G-code through every source of change in the window, with no rebuild of
// the menu: only a regular file counts.
TEST(CommandTable, WindowRulesFollowTheWork) {
    MainWindow w;
    QAction* exporting = w.commands().action("export_gcode");
    ASSERT_NE(exporting, nullptr);
    const fs::path dir = gui_test::data_dir() / "rules_follow";
    fs::create_directories(dir / "folder.gcode");
    const fs::path gcode = dir / "out.gcode";
    std::ofstream(gcode) << "G1 X1\n";
    w.slice().set_last_gcode_path(gcode);
    EXPECT_TRUE(exporting->isEnabled()) << "the output changed";
    w.slice().set_last_gcode_path(dir / "folder.gcode");
    EXPECT_FALSE(exporting->isEnabled()) << "a folder is no G-code";
    w.slice().set_last_gcode_path(gcode);
    w.slice().forget_last_gcode();
    EXPECT_FALSE(exporting->isEnabled()) << "the output went";

    // The file comes and goes unannounced: the next change anywhere shows it.
    const struct {
        const char* name;
        std::function<void()> change;
    } sources[] = {
        // A reset would drop the output itself: any other change of the document.
        {"document", [&, n = 0]() mutable {
             w.document().set_profile(QStringLiteral("material"), QStringLiteral("rules %1").arg(++n));
         }},
        {"workspace", [&] { w.workspaces().update_workspace_mode(); }},
        {"runner", [&] {
             workers::Job<void> job;
             job.call = [](const workers::JobArguments&) {};
             ASSERT_TRUE(w.runner().run(QStringLiteral("analyze"), main::TaskCall<void>{"noop", Json::array(), Json::object(), job}));
             ASSERT_TRUE(gui_test::wait_until([&] { return !w.runner().busy(); }));
         }},
    };
    const fs::path later = dir / "later.gcode";
    for (const auto& source : sources) {
        SCOPED_TRACE(source.name);
        fs::remove(later);
        w.slice().set_last_gcode_path(later);
        ASSERT_FALSE(exporting->isEnabled());
        std::ofstream(later) << "G1 X2\n";
        source.change();
        EXPECT_TRUE(exporting->isEnabled());
        fs::remove(later);
        source.change();
        EXPECT_FALSE(exporting->isEnabled());
    }
}

// Every command button of the profile bar runs its table entry, "Open file" included.
TEST(CommandTable, ProfileBarButtonsAreBoundToTheirEntries) {
    MainWindow w;
    ui::ProfileBar* bar = gui_test::parts(w).toolbars.profile_bar;
    const std::pair<QAbstractButton*, const char*> bound[] = {
        {bar->new_project_button, "new_project"}, {bar->open_project_button, "open_project"},
        {bar->save_project_button, "save_project"}, {bar->open_button, "open_dxf"},
        {bar->profiles_button, "profiles"}, {bar->analyze_button, "analyze"},
        {bar->slice_button, "slice"}, {bar->export_button, "export_gcode"}};
    for (const auto& [button, id] : bound) {
        SCOPED_TRACE(id);
        const Command* command = w.commands().bound_command(button);
        ASSERT_NE(command, nullptr);
        EXPECT_STREQ(command->id, id);
    }
}
