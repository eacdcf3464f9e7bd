/*
 * Turns one list of commands into window actions, key shortcuts, button connections and the
 * records the command bar is built from. The connected handlers hold an index into commands_, and
 * actions_ runs parallel to it, so the list must keep its order and size after construction.
 * build_actions may run again, for example for another language, while build_shortcuts does its
 * work once. command_bar_commands hands out the current actions, so it has to follow build_actions
 * and be asked again after each rebuild.
 */
#include "units/commands.h"

#include <QAbstractButton>
#include <QAction>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenuBar>
#include <QShortcut>

#include <set>
#include <stdexcept>
#include <string>

#include "gui_base/i18n.h"
#include "ui/toolbars.h"
#include "gui_base/qt_support.h"

namespace murvane::main {

CommandTable::CommandTable(QMainWindow& window, std::vector<Command> commands)
    : QObject(&window), window_(window), commands_(std::move(commands)), actions_(commands_.size()) {
    std::set<std::string_view> ids;
    // Null is tested before the insert, because making a string_view from a null pointer is
    // undefined. A repeated id makes insert report false and stops construction.
    for (const Command& command : commands_)
        if (command.id == nullptr || !ids.insert(command.id).second)
            throw std::logic_error(std::string("command id missing or repeated: ") + (command.id ? command.id : ""));
}

const Command* CommandTable::find(std::string_view id) const {
    for (const Command& command : commands_)
        if (id == command.id) return &command;
    return nullptr;
}

QAction* CommandTable::action(std::string_view id) const {
    for (std::size_t i = 0; i < commands_.size(); ++i)
        if (id == commands_[i].id) return actions_[i].data();
    return nullptr;
}

void CommandTable::build_actions(const QString& lang) {
    window_.menuBar()->clear();
    for (QPointer<QAction>& slot : actions_) {
        if (slot.isNull()) continue;
        // deleteLater leaves the old action alive until control returns to the event loop. Taking
        // it off the window now keeps its keys from clashing with those of its replacement.
        window_.removeAction(slot);
        slot->deleteLater();
        slot = nullptr;
    }

    for (std::size_t i = 0; i < commands_.size(); ++i) {
        const Command& command = commands_[i];
        if (!command.has_action()) continue;
        auto* action = new QAction(i18n::t(lang, QString::fromLatin1(command.text_key)), &window_);
        // The handler is read when the action fires, so it is the table's current one.
        connect(action, &QAction::triggered, this, qt_support::guarded(command.where, [this, i](bool) {
                    if (commands_[i].run) commands_[i].run();
                }));
        if (!command.keys.empty()) {
            action->setShortcut(QKeySequence(QString::fromLatin1(command.keys.front())));
            action->setShortcutContext(command.key_context);
        }
        actions_[i] = action;
    }
    update_enabled();

    for (std::size_t i = 0; i < commands_.size(); ++i)
        if (commands_[i].menu_bar) window_.menuBar()->addAction(actions_[i]);
    for (std::size_t i = 0; i < commands_.size(); ++i)
        if (commands_[i].window_keys) window_.addAction(actions_[i]);
}

void CommandTable::build_shortcuts() {
    // A second set of shortcuts on the same keys would make Qt treat each press as ambiguous and
    // not emit activated.
    if (!shortcuts_.empty()) return;
    for (std::size_t i = 0; i < commands_.size(); ++i) {
        const Command& command = commands_[i];
        if (command.has_action()) continue;
        for (const char* keys : command.keys) {
            auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(keys)), &window_);
            shortcut->setContext(command.key_context);
            connect(shortcut, &QShortcut::activated, this, qt_support::guarded(command.where, [this, i] {
                        if (commands_[i].run) commands_[i].run();
                    }));
            shortcuts_.push_back(shortcut);
        }
    }
}

void CommandTable::bind_button(QAbstractButton* button, std::string_view id) {
    const Command* command = find(id);
    if (command == nullptr) throw std::logic_error("no command " + std::string(id));
    if (button == nullptr) return;
    const std::size_t i = static_cast<std::size_t>(command - commands_.data());
    // find returned a pointer into commands_, so the distance from its start is the index: the
    // third command gives 2. An unknown id has thrown by now, even when the button is null.
    bound_.emplace_back(button, i);
    connect(button, &QAbstractButton::clicked, this, qt_support::guarded(command->where, [this, i] {
                if (commands_[i].run) commands_[i].run();
            }));
}

void CommandTable::update_enabled() {
    // A command without an action or without a rule is passed over, and bound buttons are not
    // touched.
    for (std::size_t i = 0; i < commands_.size(); ++i)
        if (actions_[i] && commands_[i].enabled) actions_[i]->setEnabled(commands_[i].enabled());
}

void CommandTable::update_enabled_guarded() {
    qt_support::run_guarded("update_enabled", [this] { update_enabled(); });
}

const Command* CommandTable::bound_command(const QAbstractButton* button) const {
    // A QPointer turns null when its button is destroyed, so a new button at the same address does
    // not match the old entry.
    for (const auto& [bound, i] : bound_)
        if (bound == button) return &commands_[i];
    return nullptr;
}

ui::CommandBarCommands CommandTable::command_bar_commands() const {
    ui::CommandBarCommands out;
    for (std::size_t i = 0; i < commands_.size(); ++i) {
        const Command& command = commands_[i];
        // File-menu entries need a built action, while button entries carry a callback and work
        // without one.
        if (command.file_menu != ui::FileMenuGroup::none && actions_[i])
            out.menu.push_back({actions_[i].data(), command.file_menu});
        if (command.button != ui::CommandBarButton::none) {
            const std::size_t index = i;
            out.buttons.push_back({command.button, QString::fromLatin1(command.text_key), [this, index] {
                                       if (commands_[index].run) commands_[index].run();
                                   }});
        }
    }
    return out;
}

}  // namespace murvane::main
