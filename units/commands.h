#pragma once
// The window's commands, each declared once: its id, the key of its label, its keys, what it
// runs and when it is enabled, and where it shows. The menu bar, the command bar (its file menu
// and its buttons) and the window's key shortcuts are all made from one table, so a new command
// is one entry.
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <string_view>
#include <utility>
#include <vector>

class QAbstractButton;
class QAction;
class QMainWindow;
class QShortcut;

namespace murvane::ui {
// Where a command shows on the command bar; the first enumerator of each means nowhere.
enum class FileMenuGroup;
enum class CommandBarButton;
struct CommandBarCommands;
}  // namespace murvane::ui

namespace murvane::main {

struct Command {
    const char* id = nullptr;        // unique; names the command in code and tests
    const char* text_key = nullptr;  // i18n key of its label; nullptr for a key without a label
    const char* where = nullptr;     // what the error barrier reports when `run` throws
    // Key sequences in portable text. A command with an action takes the first as the action's
    // shortcut; one without gets a key shortcut on the window for each.
    std::vector<const char*> keys{};
    Qt::ShortcutContext key_context = Qt::WindowShortcut;
    std::function<void()> run{};
    std::function<bool()> enabled{};  // empty: always enabled
    bool menu_bar = false;          // an entry of the window's menu bar, in table order
    bool window_keys = false;       // added to the window, so its keys answer on every page
    ui::FileMenuGroup file_menu{};     // none
    ui::CommandBarButton button{};     // none

    // Shown as a QAction somewhere; otherwise its keys and its button are all it has.
    bool has_action() const { return menu_bar || window_keys || file_menu != ui::FileMenuGroup{}; }
};

// Owns the commands and makes their actions and key shortcuts on the window: both are children
// of the window (its keys are the window's), connected with the table as context.
class CommandTable : public QObject {
public:
    CommandTable(QMainWindow& window, std::vector<Command> commands);

    const std::vector<Command>& commands() const { return commands_; }
    const Command* find(std::string_view id) const;
    // The current action of a command: nullptr before the first build and for a command
    // without one.
    QAction* action(std::string_view id) const;
    // The key shortcuts of the commands without an action, in table order; made once.
    const std::vector<QShortcut*>& shortcuts() const { return shortcuts_; }

    // Makes the actions anew in `lang`, with their keys and enabled states, and fills the menu
    // bar and the window's own actions. The previous actions are deleted later: this may run
    // from one of their own triggers.
    void build_actions(const QString& lang);
    void build_shortcuts();
    // Applies every enabled rule to its action.
    void update_enabled();
    // Applies the rules again on every emission of `signal`: the rules read the work (the
    // document, the runner, the workspace, the output), so each change of it is one of these.
    template <class Sender, class Signal>
    void update_on(const Sender* sender, Signal signal) {
        connect(sender, signal, this, [this] { update_enabled_guarded(); });
    }
    // A toolbar button that runs the command: each click runs its handler under its guard name.
    // The button's own enabled state is its owner's; an unknown id is a logic error.
    void bind_button(QAbstractButton* button, std::string_view id);
    // The command a button was bound to, or null.
    const Command* bound_command(const QAbstractButton* button) const;
    // The file-menu actions and the buttons' commands of the command bar; the caller adds the
    // language and the recent list.
    ui::CommandBarCommands command_bar_commands() const;

private:
    void update_enabled_guarded();

    QMainWindow& window_;
    std::vector<Command> commands_;
    std::vector<QPointer<QAction>> actions_;  // index of commands_; null without an action
    std::vector<QShortcut*> shortcuts_;
    std::vector<std::pair<QPointer<QAbstractButton>, std::size_t>> bound_;  // button, index of commands_
};

}  // namespace murvane::main
