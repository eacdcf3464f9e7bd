#pragma once
// The tool bars at the top of the main window: the command bar with the file menu, the workspace
// tabs, and the profile bar with the five active-profile choices.
#include <QAction>
#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>
#include <array>
#include <functional>
#include <utility>
#include <optional>
#include <vector>

#include "ui/common_widgets.h"

namespace murvane::ui {

// Where a command sits in the command bar's file menu. The menu shows, in this order: the
// project group, the recent-projects submenu, the save group, a separator, the import and the
// export submenus, a separator, the info group, a separator and the exit group. `none` stays
// first in both: a command record that names neither is value-initialised to it.
enum class FileMenuGroup { none, project, save, import_submenu, export_submenu, info, exit };
// The command bar's buttons that run a command.
enum class CommandBarButton { none, save, undo, redo, history, analysis, settings };

// What the command bar shows and runs, handed over by the owner of the commands; the bar never
// sees the window.
struct CommandBarCommands {
    struct MenuEntry {
        QAction* action = nullptr;
        FileMenuGroup group = FileMenuGroup::none;
    };
    struct Button {
        CommandBarButton button = CommandBarButton::none;
        QString text_key;  // its caption: the tooltip, or the text of the analysis button
        std::function<void()> run;
    };

    QString language;
    // Newest first; nothing when no list is kept.
    std::optional<QStringList> recent_projects;
    std::function<void(const QString& path)> open_project;
    std::vector<MenuEntry> menu;  // in table order; each group keeps this order
    std::vector<Button> buttons;
};

// Entries of the recent-projects submenu at most.
inline constexpr int RECENT_MENU_LIMIT = 10;
inline constexpr int FILE_MENU_MIN_WIDTH = 280;

class AppCommandBar : public QToolBar {
    Q_OBJECT

public:
    explicit AppCommandBar(const QString& lang = QStringLiteral("ru"));

    void set_workspace_widget(QWidget* widget);
    void set_context_widget(QWidget* widget);
    void set_printer_mode(bool enabled);
    void set_theme_icons(bool dark);
    void retranslate(const QString& lang);
    // Builds the file menu anew from the commands; the buttons are wired on the first call.
    void bind_actions(const CommandBarCommands& commands);

    QString lang;
    QWidget* root = nullptr;
    QHBoxLayout* layout = nullptr;
    QToolButton* file_button = nullptr;
    QMenu* file_menu = nullptr;
    QToolButton* save_button = nullptr;
    QToolButton* undo_button = nullptr;
    QToolButton* redo_button = nullptr;
    QToolButton* history_button = nullptr;
    QFrame* separator = nullptr;
    QWidget* workspace_host = nullptr;
    QHBoxLayout* workspace_host_layout = nullptr;
    QWidget* context_host = nullptr;
    QHBoxLayout* context_host_layout = nullptr;
    QPushButton* analysis_action_button = nullptr;
    QToolButton* settings_button = nullptr;

    bool wired() const { return wired_; }

private:
    QMenu* add_submenu(const QString& title);
    QAbstractButton* command_button(CommandBarButton which) const;
    // A button's caption in `language`: the tooltip, or the text of the analysis button.
    void show_caption(CommandBarButton which, const QString& language);

    bool wired_ = false;
    // Caption keys of the command buttons, indexed by CommandBarButton; the bound commands' own
    // keys replace these.
    std::array<QString, 7> button_keys_{QString(),
                                        QStringLiteral("save_project"),
                                        QStringLiteral("undo"),
                                        QStringLiteral("redo"),
                                        QStringLiteral("action_history"),
                                        QStringLiteral("analyze"),
                                        QStringLiteral("settings_window")};
    // Submenus of the current file-menu build; the next build discards them.
    QList<QPointer<QMenu>> submenus_;
};

// Width rule of the file menu: 92 px of frame around caption and shortcut, 26 more for a submenu
// arrow, never below 280.
int file_menu_required_width(const QMenu& menu);

class WorkspaceBar : public QWidget {
    Q_OBJECT

public:
    explicit WorkspaceBar(const QString& lang = QStringLiteral("ru"));

    int current_index() const;
    void set_current_index(int index);
    void retranslate(const QString& lang);
    // The tab icons of a theme (none: the application's current one).
    void set_theme_icons(std::optional<bool> dark);
    void set_compact(bool compact);

    QString lang;
    QButtonGroup* group = nullptr;
    QHBoxLayout* navigation_layout = nullptr;
    QPushButton* analysis_button = nullptr;
    QPushButton* prepare_button = nullptr;
    QPushButton* toolpath_button = nullptr;
    QPushButton* printer_button = nullptr;
    QPushButton* calibration_button = nullptr;
    QPushButton* project_button = nullptr;
    std::vector<QPushButton*> buttons;
    QPushButton* left_panels_button = nullptr;
    QPushButton* right_panel_button = nullptr;
    QPushButton* log_panel_button = nullptr;

    bool compact() const { return compact_; }

signals:
    void changed(int index);

private:
    bool compact_ = false;
};

// A captioned field: caption (with a "?" button when it has a help key) above its combo box.
class ProfileField : public QWidget {
    Q_OBJECT

public:
    ProfileField(const QString& label_text, QComboBox* combo, const QString& lang = QStringLiteral("ru"),
                 const QString& help_key = QString());

    QString help_key;
    QLabel* label = nullptr;
    QComboBox* combo = nullptr;
    QToolButton* help_button = nullptr;
};

// Widgets keyed by category, kept in the order they were added.
template <class T>
class KeyedWidgets {
public:
    void add(const QString& key, T* widget) { entries_.emplace_back(key, widget); }
    // The widget of `key`, or nullptr.
    T* value(const QString& key) const {
        for (const auto& [name, widget] : entries_)
            if (name == key) return widget;
        return nullptr;
    }
    T* at(const QString& key) const { return value(key); }
    QStringList keys() const {
        QStringList out;
        for (const auto& entry : entries_) out.append(entry.first);
        return out;
    }
    std::size_t size() const { return entries_.size(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    std::vector<std::pair<QString, T*>> entries_;
};

// The five profile categories, in the bar's order.
inline const QStringList PROFILE_BAR_CATEGORIES = {
    QStringLiteral("printer"), QStringLiteral("postprocessor"), QStringLiteral("nozzle"),
    QStringLiteral("material"), QStringLiteral("process")};

class ProfileBar : public QToolBar {
    Q_OBJECT

public:
    explicit ProfileBar(const QString& lang = QStringLiteral("ru"));

    void retranslate(const QString& lang);

    QString lang;
    // Keyed by category, in the order of PROFILE_BAR_CATEGORIES.
    KeyedWidgets<QLabel> labels;
    KeyedWidgets<FullClickComboBox> controls;
    QFrame* project_section = nullptr;
    QFrame* profiles_section = nullptr;
    QFrame* actions_section = nullptr;
    QFrame* utility_section = nullptr;
    QPushButton* new_project_button = nullptr;
    QPushButton* open_project_button = nullptr;
    QPushButton* save_project_button = nullptr;
    QPushButton* open_button = nullptr;
    QPushButton* analyze_button = nullptr;
    QPushButton* slice_button = nullptr;
    QPushButton* output_button = nullptr;
    QPushButton* export_button = nullptr;
    FullClickComboBox* language = nullptr;
    FullClickComboBox* theme = nullptr;
    ProfileField* language_field = nullptr;
    ProfileField* theme_field = nullptr;
    QLabel* language_label = nullptr;
    QLabel* theme_label = nullptr;
    QPushButton* profiles_button = nullptr;
    QLabel* workspace_label = nullptr;
    FullClickComboBox* workspace = nullptr;

    // The profile fields, keyed like `controls`.
    KeyedWidgets<ProfileField> fields;
};

}  // namespace murvane::ui
