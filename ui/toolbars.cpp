/*
 * Builds three bars of the main window: a command bar with the file menu, a workspace bar with one
 * checkable button per page, and a profile bar of combo boxes and project buttons. Each
 * constructor creates its widgets once, and a later language change rewrites captions in place
 * through retranslate, so pointers held elsewhere stay valid. The command bar gets its commands
 * from outside through bind_actions, which rebuilds the menu on each call but wires the buttons on
 * the first. The workspace bar reports page changes through its changed signal, and the profile
 * bar files its combos, labels and fields under shared category keys.
 */
#include "ui/toolbars.h"

#include <QFontMetrics>
#include <QKeySequence>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "gui_base/i18n.h"
#include "ui/help_widgets.h"
#include "gui_base/qt_support.h"

namespace murvane::ui {

using i18n::t;

namespace {

// The keys passed here are plain ASCII literals, so the Latin-1 conversion loses nothing; the
// translated caption comes from t.
QString key_text(const QString& lang, const char* key) {
    return t(lang, QString::fromLatin1(key));
}

// The size is fixed, so the row's layout can neither stretch nor squeeze the button when captions
// or neighbours change.
QToolButton* make_command_button(QWidget* parent, int width, int height) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("commandToolButton"));
    button->setFixedSize(width, height);
    return button;
}

// Takes every item out of a host's layout; widgets go back to their owners without a parent.
void empty_host(QHBoxLayout* host_layout) {
    // takeAt hands the layout item to the caller, hence the delete; deleting the item does not
    // delete its widget. Clearing the parent hides the widget and leaves its lifetime to whoever
    // holds it, so a swapped-out widget can be put back later.
    while (host_layout->count() > 0) {
        QLayoutItem* item = host_layout->takeAt(0);
        if (QWidget* widget = item->widget()) widget->setParent(nullptr);
        delete item;
    }
}

// The last component of a path text ("a/b/proj.ostv" gives "proj.ostv"; trailing slashes ignored).
QString last_path_component(const QString& path) {
    qsizetype end = path.size();
    while (end > 0 && path[end - 1] == u'/') --end;
    // The search starts at the last kept character, so trimmed slashes are not found again. For
    // "a/b/" end is 3, the slash is at 1, and mid(2, 1) gives "b". Without a slash the index is -1
    // and the text is taken from position 0. A path of slashes alone gives an empty text.
    const qsizetype slash = path.lastIndexOf(u'/', end - 1);
    return end == 0 ? QString() : path.mid(slash + 1, end - slash - 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Command bar

AppCommandBar::AppCommandBar(const QString& lang_) : QToolBar(QStringLiteral("CommandBar")), lang(lang_) {
    setObjectName(QStringLiteral("appCommandBar"));
    setMovable(false);

    root = new QWidget(this);
    layout = new QHBoxLayout(root);
    layout->setContentsMargins(4, 3, 4, 3);
    layout->setSpacing(3);

    file_button = new QToolButton(root);
    file_button->setObjectName(QStringLiteral("fileMenuButton"));
    file_button->setFixedSize(68, 30);
    file_button->setPopupMode(QToolButton::InstantPopup);
    file_button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    file_menu = new QMenu(file_button);
    // Without this, adjacent or trailing separators would be merged away; bind_actions adds its
    // separators even when the group between them has no entries.
    file_menu->setSeparatorsCollapsible(false);
    file_menu->setMinimumWidth(FILE_MENU_MIN_WIDTH);
    file_menu->setStyleSheet(QStringLiteral("QMenu::item { padding: 7px 46px 7px 14px; }"));
    file_button->setMenu(file_menu);
    layout->addWidget(file_button);

    // No icon is set here; set_theme_icons supplies it. The same holds for the settings button.
    save_button = make_command_button(root, 32, 30);
    save_button->setIconSize(QSize(17, 17));
    save_button->setAutoRaise(false);
    layout->addWidget(save_button);

    undo_button = make_command_button(root, 30, 30);
    undo_button->setIcon(unified_icon(QStringLiteral("undo")));
    // Undo and redo start disabled, as a new bar has nothing to step through; nothing in this
    // class enables them, so the owner of the history has to.
    undo_button->setEnabled(false);
    layout->addWidget(undo_button);

    redo_button = make_command_button(root, 30, 30);
    redo_button->setIcon(unified_icon(QStringLiteral("redo")));
    redo_button->setEnabled(false);
    layout->addWidget(redo_button);

    history_button = make_command_button(root, 30, 30);
    history_button->setIcon(unified_icon(QStringLiteral("layers")));
    history_button->setIconSize(QSize(17, 17));
    layout->addWidget(history_button);
    layout->addSpacing(2);

    separator = new QFrame(root);
    separator->setObjectName(QStringLiteral("commandSeparator"));
    separator->setFrameShape(QFrame::VLine);
    separator->setFixedHeight(24);
    layout->addWidget(separator);

    workspace_host = new QWidget(root);
    workspace_host->setObjectName(QStringLiteral("workspaceHost"));
    workspace_host_layout = new QHBoxLayout(workspace_host);
    workspace_host_layout->setContentsMargins(6, 0, 6, 0);
    workspace_host_layout->setSpacing(0);
    layout->addWidget(workspace_host);

    context_host = new QWidget(root);
    context_host->setObjectName(QStringLiteral("commandContextHost"));
    context_host_layout = new QHBoxLayout(context_host);
    context_host_layout->setContentsMargins(0, 0, 0, 0);
    context_host_layout->setSpacing(3);
    // An empty host would still take up spacing in the row, so it stays hidden until
    // set_context_widget gives it content.
    context_host->hide();
    layout->addWidget(context_host);
    // The stretch takes the spare width and pushes the analysis and settings buttons to the right
    // edge.
    layout->addStretch(1);

    analysis_action_button = new QPushButton(root);
    analysis_action_button->setObjectName(QStringLiteral("primaryButton"));
    analysis_action_button->setMinimumHeight(32);
    analysis_action_button->setMinimumWidth(210);
    analysis_action_button->hide();
    layout->addWidget(analysis_action_button);

    settings_button = make_command_button(root, 32, 30);
    settings_button->setIconSize(QSize(17, 17));
    layout->addWidget(settings_button);

    addWidget(root);
    // Comes last because it writes captions to buttons that must already exist.
    retranslate(lang);
}

// Replaces the hosted widget. The previous one is detached, not deleted, and the new one becomes a
// child of the host. Null just empties the host, which stays visible, unlike the context host.
void AppCommandBar::set_workspace_widget(QWidget* widget) {
    empty_host(workspace_host_layout);
    if (widget != nullptr) workspace_host_layout->addWidget(widget);
}

// Works as set_workspace_widget does, but also ties the host's visibility to its content: null
// hides it.
void AppCommandBar::set_context_widget(QWidget* widget) {
    empty_host(context_host_layout);
    if (widget != nullptr) {
        context_host_layout->addWidget(widget);
        context_host->show();
    } else {
        context_host->hide();
    }
}

// Hides the project commands while the printer page is in use. The workspace host, the context
// host and the settings button are left as they are.
void AppCommandBar::set_printer_mode(bool enabled) {
    for (QWidget* widget : std::array<QWidget*, 6>{file_button, save_button, undo_button, redo_button,
                                                    history_button, separator})
        widget->setVisible(!enabled);
}

void AppCommandBar::set_theme_icons(bool dark) {
    save_button->setIcon(unified_icon(QStringLiteral("save"), dark));
    settings_button->setIcon(unified_icon(QStringLiteral("settings"), dark));
    // The file button shows text alone, so its icon is cleared and does not follow the theme.
    file_button->setIcon(QIcon());
    undo_button->setIcon(unified_icon(QStringLiteral("undo"), dark));
    redo_button->setIcon(unified_icon(QStringLiteral("redo"), dark));
    history_button->setIcon(unified_icon(QStringLiteral("layers"), dark));
    analysis_action_button->setIcon(unified_icon(QStringLiteral("search"), dark));
}

void AppCommandBar::retranslate(const QString& lang_) {
    lang = lang_;
    file_button->setText(key_text(lang, "file_menu"));
    for (CommandBarButton which : {CommandBarButton::save, CommandBarButton::undo, CommandBarButton::redo,
                                   CommandBarButton::history, CommandBarButton::settings, CommandBarButton::analysis})
        show_caption(which, lang);
}

// Takes the language as an argument because bind_actions may use one that differs from the bar's
// own lang.
void AppCommandBar::show_caption(CommandBarButton which, const QString& language) {
    QAbstractButton* button = command_button(which);
    const QString& key = button_keys_[static_cast<std::size_t>(which)];
    // A button without a key keeps the caption it has, instead of being blanked.
    if (button == nullptr || key.isEmpty()) return;
    // The analysis button is a wide push button with visible text; the others are icon buttons
    // whose caption can only appear as a tooltip.
    if (which == CommandBarButton::analysis) button->setText(t(language, key));
    else button->setToolTip(t(language, key));
}

// Clearing the file menu removes a submenu's entry but not the QMenu object, which stays a child
// of file_menu. Each one is therefore recorded in submenus_ so that the next bind_actions can
// delete it; a submenu added by other means would pile up with each rebuild.
QMenu* AppCommandBar::add_submenu(const QString& title) {
    auto* menu = new QMenu(title, file_menu);
    file_menu->addMenu(menu);
    submenus_.append(menu);
    return menu;
}

// Returns null for `none`, which lets callers skip entries that have no button in this bar.
QAbstractButton* AppCommandBar::command_button(CommandBarButton which) const {
    switch (which) {
        case CommandBarButton::save: return save_button;
        case CommandBarButton::undo: return undo_button;
        case CommandBarButton::redo: return redo_button;
        case CommandBarButton::history: return history_button;
        case CommandBarButton::analysis: return analysis_action_button;
        case CommandBarButton::settings: return settings_button;
        case CommandBarButton::none: break;
    }
    return nullptr;
}

// Rebuilds the file menu from the given commands and may be called repeatedly. The menu captions
// use commands.language, while the bar's own lang is left unchanged.
void AppCommandBar::bind_actions(const CommandBarCommands& commands) {
    // The previous build goes, submenus included; deferred, because this may run from a click
    // on one of their own entries.
    file_menu->clear();
    // The list holds guarded pointers, so a submenu that has already been destroyed reads as null
    // and is skipped.
    for (const QPointer<QMenu>& menu : std::as_const(submenus_))
        if (!menu.isNull()) menu->deleteLater();
    submenus_.clear();

    const QString& language = commands.language;
    // Adds one group's entries in the order they have in commands.menu; entries with a null action
    // are skipped. The position of a group in the menu is set by the order of the calls below, not
    // by the list.
    const auto add_group = [&commands](QMenu* menu, FileMenuGroup group) {
        for (const CommandBarCommands::MenuEntry& entry : commands.menu)
            if (entry.group == group && entry.action != nullptr) menu->addAction(entry.action);
    };
    add_group(file_menu, FileMenuGroup::project);
    // Created here to hold its place between the project and save groups; its entries are filled
    // in further down.
    QMenu* recent_menu = add_submenu(key_text(language, "recent_files"));
    add_group(file_menu, FileMenuGroup::save);
    file_menu->addSeparator();
    add_group(add_submenu(key_text(language, "import")), FileMenuGroup::import_submenu);
    add_group(add_submenu(key_text(language, "export")), FileMenuGroup::export_submenu);
    file_menu->addSeparator();
    add_group(file_menu, FileMenuGroup::info);
    file_menu->addSeparator();
    add_group(file_menu, FileMenuGroup::exit);

    const std::optional<QStringList>& recent = commands.recent_projects;
    if (recent.has_value() && !recent->isEmpty()) {
        // Copied so that the click handlers keep a valid function after `commands` has gone out of
        // scope.
        const std::function<void(const QString&)> open = commands.open_project;
        const qsizetype count = std::min<qsizetype>(RECENT_MENU_LIMIT, recent->size());
        for (qsizetype i = 0; i < count; ++i) {
            const QString path = recent->at(i);
            // Owned by the submenu, so the old entries go with it at the next rebuild. The entry
            // shows just the file name; the full path in the tooltip tells equal names apart.
            auto* action = new QAction(last_path_component(path), recent_menu);
            action->setToolTip(path);
            // The action is also the context object, so the connection ends with it. The path and
            // the function are captured by value, since the loop variable and the local copy are
            // gone by the time of a click; an empty function makes the click do nothing.
            connect(action, &QAction::triggered, action, [open, path](bool) {
                qt_support::run_guarded("AppCommandBar.recent", [&] {
                    if (open) open(path);
                });
            });
            recent_menu->addAction(action);
        }
    } else {
        // A disabled dash stands in when the list is absent or empty, so the submenu opens with
        // something to show.
        QAction* none = recent_menu->addAction(QStringLiteral("\u2014"));
        none->setEnabled(false);
    }

    // The buttons outlive each rebuild, unlike the menu entries, so they are connected on the
    // first call alone. That call must list each button that needs a command: `run` functions
    // passed later are not picked up, though new caption keys are.
    if (!wired_) {
        for (const CommandBarCommands::Button& entry : commands.buttons)
            if (QAbstractButton* button = command_button(entry.button)) connect_button(button, entry.run);
        wired_ = true;
    }
    // The commands name their buttons' captions from now on; of those, only the save button's
    // tip follows each build, the others the next retranslation.
    for (const CommandBarCommands::Button& entry : commands.buttons)
        if (entry.button != CommandBarButton::none && !entry.text_key.isEmpty())
            button_keys_[static_cast<std::size_t>(entry.button)] = entry.text_key;
    show_caption(CommandBarButton::save, language);
    // Measured last, when all entries and submenus are in place.
    file_menu->setMinimumWidth(file_menu_required_width(*file_menu));
}

// Finds the width the widest entry needs, never less than FILE_MENU_MIN_WIDTH, which is also the
// result for an empty menu. A caption of 100 pixels with a 50 pixel shortcut and no submenu needs
// 100 + 50 + 0 + 92 = 242.
int file_menu_required_width(const QMenu& menu) {
    const QFontMetrics metrics = menu.fontMetrics();
    int required = FILE_MENU_MIN_WIDTH;
    for (const QAction* action : menu.actions()) {
        if (action->isSeparator()) continue;
        // The ampersand marks the mnemonic and is not drawn, so it must not count towards the
        // width.
        const int caption_width = metrics.horizontalAdvance(QString(action->text()).remove(u'&'));
        const QString shortcut_text = action->shortcut().toString(QKeySequence::NativeText);
        const int shortcut_width = shortcut_text.isEmpty() ? 0 : metrics.horizontalAdvance(shortcut_text);
        const int submenu_extra = action->menu() != nullptr ? 26 : 0;
        required = std::max(required, caption_width + shortcut_width + submenu_extra + 92);
    }
    return required;
}

// ---------------------------------------------------------------------------------------------
// Workspace bar

namespace {

// One page button of the workspace bar; min_width applies while captions are shown, not in compact
// mode.
struct WorkspaceTab {
    const char* key;  // nullptr: the calibration tab's literal pair
    const char* icon;
    int min_width;
};

// The position in this table is the page's number: it becomes the button id, the value sent by
// changed and the argument of set_current_index. Reordering rows also means changing the named
// button pointers in the constructor and the fallback in current_index.
constexpr std::array<WorkspaceTab, 6> WORKSPACE_TABS{{
    {"intelligent_analysis_title", "search", 165},
    {"prepare_workspace", "move", 105},
    {"toolpath_workspace", "layers", 105},
    {"printer", "printer", 105},
    {nullptr, "settings", 105},
    {"project", "project", 105},
}};

// In compact mode a button shows its icon without text, so this narrow range replaces the table's
// widths.
constexpr int COMPACT_MIN_WIDTH = 42;
constexpr int COMPACT_MAX_WIDTH = 46;

}  // namespace

WorkspaceBar::WorkspaceBar(const QString& lang_) : QWidget(nullptr), lang(lang_) {
    setObjectName(QStringLiteral("workspaceBar"));
    group = new QButtonGroup(this);
    group->setExclusive(true);
    navigation_layout = new QHBoxLayout(this);
    navigation_layout->setContentsMargins(8, 4, 8, 4);
    navigation_layout->setSpacing(10);

    for (int index = 0; index < static_cast<int>(WORKSPACE_TABS.size()); ++index) {
        auto* button = new QPushButton(this);
        button->setCheckable(true);
        button->setMinimumHeight(42);
        button->setMinimumWidth(WORKSPACE_TABS[static_cast<std::size_t>(index)].min_width);
        button->setObjectName(QStringLiteral("workspaceButton"));
        // The explicit id equals the table index; without it the group would assign negative ids
        // of its own.
        group->addButton(button, index);
        navigation_layout->addWidget(button);
        buttons.push_back(button);
    }
    // Named aliases for the same buttons, matched by position to the rows of WORKSPACE_TABS.
    analysis_button = buttons[0];
    prepare_button = buttons[1];
    toolpath_button = buttons[2];
    printer_button = buttons[3];
    calibration_button = buttons[4];
    project_button = buttons[5];

    auto* spacer = new QWidget(this);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    navigation_layout->addWidget(spacer);

    // These toggles are children of the bar but are not put in its layout, and they start hidden.
    for (QPushButton** slot : {&left_panels_button, &right_panel_button, &log_panel_button}) {
        *slot = new QPushButton(this);
        (*slot)->setObjectName(QStringLiteral("panelToggleButton"));
        (*slot)->hide();
    }

    prepare_button->setChecked(true);
    // idClicked fires on a user's click, not on setChecked, so the initial selection above is not
    // reported and set_current_index has to emit the signal itself.
    connect(group, &QButtonGroup::idClicked, this, [this](int id) {
        qt_support::run_guarded("WorkspaceBar.changed", [&] { emit changed(id); });
    });
    retranslate(lang);
}

// A group with nothing checked has the id -1, which is reported as 1, the prepare page that is
// also checked at start.
int WorkspaceBar::current_index() const {
    const int id = group->checkedId();
    return id < 0 ? 1 : id;
}

// Out-of-range numbers are clamped to the table, so -3 selects page 0 and 9 selects page 5. The
// signal is sent even when that page is already selected, so a listener must cope with a repeat.
void WorkspaceBar::set_current_index(int index) {
    index = std::max(0, std::min(index, 5));
    QAbstractButton* button = group->button(index);
    if (button == nullptr) return;
    button->setChecked(true);
    emit changed(index);
}

void WorkspaceBar::retranslate(const QString& lang_) {
    lang = lang_;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const WorkspaceTab& tab = WORKSPACE_TABS[i];
        // The calibration row has no translation key; its caption is Russian for "ru" and English
        // for any other language.
        const QString caption = tab.key != nullptr ? key_text(lang, tab.key)
                                : lang == QStringLiteral("ru") ? QStringLiteral("Калибровка")
                                                                : QStringLiteral("Calibration");
        buttons[i]->setToolTip(caption);
        // With the text removed in compact mode, the tooltip set above is what still names the
        // page.
        buttons[i]->setText(compact_ ? QString() : caption);
    }
    set_theme_icons(std::nullopt);
    left_panels_button->setToolTip(key_text(lang, "hide_left_panels"));
    right_panel_button->setToolTip(key_text(lang, "hide_right_panel"));
    log_panel_button->setToolTip(key_text(lang, "hide_log_panel"));
}

void WorkspaceBar::set_theme_icons(std::optional<bool> dark) {
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        buttons[i]->setIcon(unified_icon(QString::fromLatin1(WORKSPACE_TABS[i].icon), dark));
        buttons[i]->setIconSize(QSize(18, 18));
    }
}

// Switches between captioned and icon-only buttons. Calling it with the current state returns
// early, so it can be driven from frequent events without redoing the layout.
void WorkspaceBar::set_compact(bool compact) {
    if (compact == compact_) return;
    compact_ = compact;
    if (compact_) {
        navigation_layout->setContentsMargins(2, 4, 2, 4);
        navigation_layout->setSpacing(3);
    } else {
        navigation_layout->setContentsMargins(8, 4, 8, 4);
        navigation_layout->setSpacing(10);
    }
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        QPushButton* button = buttons[i];
        button->setMinimumWidth(compact_ ? COMPACT_MIN_WIDTH : WORKSPACE_TABS[i].min_width);
        // Leaving compact mode has to lift the maximum as well, or the buttons would stay 46
        // pixels wide with their captions cut off.
        button->setMaximumWidth(compact_ ? COMPACT_MAX_WIDTH : QWIDGETSIZE_LIMIT);
        button->setSizePolicy(compact_ ? QSizePolicy::Fixed : QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    // Reads the new compact_ value to drop or restore the button texts, so it must run after the
    // flag is set.
    retranslate(lang);
}

// ---------------------------------------------------------------------------------------------
// Profile bar

ProfileField::ProfileField(const QString& label_text, QComboBox* combo_box, const QString& lang,
                           const QString& key)
    : QWidget(nullptr), help_key(key), combo(combo_box) {
    label = new QLabel(label_text, this);
    label->setObjectName(QStringLiteral("profileFieldLabel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* caption_row = new QHBoxLayout();
    caption_row->setContentsMargins(0, 0, 0, 0);
    caption_row->setSpacing(4);
    caption_row->addWidget(label);
    // An empty key means no help button, so code that updates help texts has to test help_button
    // for null.
    if (!help_key.isEmpty()) {
        help_button = make_help_button(i18n::help_text(lang, help_key, label_text), this, help_key,
                                                     label_text);
        caption_row->addWidget(help_button);
    }
    caption_row->addStretch(1);
    column->addLayout(caption_row);
    // The layout makes the field the combo's parent, so a combo created without one is owned from
    // here on.
    column->addWidget(combo);
}

namespace {

// A profile category: the key serves as caption key, help key and lookup key in the bar's
// controls, labels and fields.
struct ProfileCategory {
    const char* key;
    std::array<const char*, 5> items;  // nullptr ends the list
};

// Starting entries of the category combos, in the order the fields appear. The names are shown as
// written in each language, which is why retranslate leaves these combos alone. Five is the most a
// row can hold, and "process" uses them all.
const std::array<ProfileCategory, 5> PROFILE_CATEGORY_ITEMS{{
    {"printer", {"ZU1 Large", "Mach3 Gantry", "Octopus", nullptr, nullptr}},
    {"postprocessor", {"ZU1", "Mach3", "Octopus", "All", nullptr}},
    {"nozzle", {"40/50", "50/60", "60/80", "Custom", nullptr}},
    {"material", {"Active Mix", "Fast Mix", "Fine Mix", "Custom", nullptr}},
    {"process", {"Draft", "Normal", "Detail", "Pattern", "Custom"}},
}};

// Hands back the card's layout through the last parameter. The profile bar reuses one variable for
// its cards, so a card must be filled before the next one is made.
QFrame* make_card(QWidget* parent, int spacing, QHBoxLayout** card_layout) {
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("toolbarCard"));
    *card_layout = new QHBoxLayout(card);
    (*card_layout)->setContentsMargins(10, 8, 10, 8);
    (*card_layout)->setSpacing(spacing);
    return card;
}

QPushButton* make_bar_button(QWidget* parent, const QString& caption, const char* object_name) {
    auto* button = new QPushButton(caption, parent);
    button->setMinimumHeight(30);
    button->setObjectName(QString::fromLatin1(object_name));
    return button;
}

// Replaces a combo box's items without signalling a change of selection.
void replace_items_quietly(QComboBox* combo, const QStringList& items) {
    // Read before clear, which resets the index. The selection is kept by position, so the new
    // items must have the same order as the old: with "dark" at 1, index 1 is again "dark" in the
    // new language. An index of -1 is restored too, undoing the automatic selection of the first
    // item that addItems makes.
    const int index = combo->currentIndex();
    // Must live until after setCurrentIndex; otherwise listeners would take the refill for a
    // change made by the user.
    const QSignalBlocker blocker(combo);
    combo->clear();
    combo->addItems(items);
    combo->setCurrentIndex(index);
}

}  // namespace

ProfileBar::ProfileBar(const QString& lang_) : QToolBar(QStringLiteral("Profiles")), lang(lang_) {
    setMovable(false);
    setObjectName(QStringLiteral("profileBar"));

    auto* root = new QWidget(this);
    root->setObjectName(QStringLiteral("profileBarRoot"));
    auto* row = new QHBoxLayout(root);
    row->setContentsMargins(5, 4, 5, 4);
    row->setSpacing(10);

    QHBoxLayout* card_layout = nullptr;
    project_section = make_card(root, 6, &card_layout);
    new_project_button = make_bar_button(project_section, key_text(lang, "new_project"), "toolbarGhostButton");
    open_project_button = make_bar_button(project_section, key_text(lang, "open_project"), "toolbarGhostButton");
    save_project_button = make_bar_button(project_section, key_text(lang, "save_project"), "toolbarGhostButton");
    card_layout->addWidget(new_project_button);
    card_layout->addWidget(open_project_button);
    card_layout->addWidget(save_project_button);
    row->addWidget(project_section);

    profiles_section = make_card(root, 7, &card_layout);
    for (const ProfileCategory& category : PROFILE_CATEGORY_ITEMS) {
        const QString key = QString::fromLatin1(category.key);
        // Created without a parent; the ProfileField below adopts it.
        auto* combo = new FullClickComboBox();
        for (const char* item : category.items)
            if (item != nullptr) combo->addItem(QString::fromUtf8(item));
        combo->setMinimumWidth(100);
        combo->setMaximumWidth(138);
        combo->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        controls.add(key, combo);
        auto* field = new ProfileField(t(lang, key), combo, lang, key);
        labels.add(key, field->label);
        fields.add(key, field);
        card_layout->addWidget(field);
    }
    // The stretch factor gives the spare width of the bar to the profiles card.
    row->addWidget(profiles_section, 1);

    actions_section = make_card(root, 5, &card_layout);
    // Kept off the card and hidden, yet still a child of the bar, so its caption is updated along
    // with the others.
    open_button = new QPushButton(key_text(lang, "open_dxf"), this);
    open_button->hide();
    analyze_button = make_bar_button(actions_section, key_text(lang, "analyze"), "toolbarGhostButton");
    slice_button = make_bar_button(actions_section, key_text(lang, "slice"), "primaryButton");
    output_button = new QPushButton(this);
    output_button->hide();
    export_button = make_bar_button(actions_section, key_text(lang, "export_gcode"), "primaryButton");
    // Holds its place in the card but takes no room until it is shown.
    export_button->hide();
    card_layout->addWidget(analyze_button);
    card_layout->addWidget(slice_button);
    card_layout->addWidget(export_button);
    row->addWidget(actions_section);

    utility_section = make_card(root, 8, &card_layout);
    language = new FullClickComboBox();
    // Each language is written in its own tongue, so these items need no translation and
    // retranslate does not refill them.
    language->addItems({QStringLiteral("Русский"), QStringLiteral("English")});
    language->setMinimumWidth(102);
    language->setMaximumWidth(118);
    theme = new FullClickComboBox();
    theme->addItems({key_text(lang, "light"), key_text(lang, "dark")});
    theme->setMinimumWidth(102);
    theme->setMaximumWidth(118);
    language_field = new ProfileField(key_text(lang, "language"), language, lang, QStringLiteral("language"));
    theme_field = new ProfileField(key_text(lang, "theme"), theme, lang, QStringLiteral("theme"));
    language_label = language_field->label;
    theme_label = theme_field->label;
    card_layout->addWidget(language_field);
    card_layout->addWidget(theme_field);
    profiles_button = make_bar_button(utility_section, key_text(lang, "profile_manager"), "toolbarGhostButton");
    card_layout->addWidget(profiles_button);
    row->addWidget(utility_section);

    workspace_label = new QLabel(key_text(lang, "workspace_mode"), this);
    workspace_label->hide();
    // Hidden and outside the row; its two items are still translated with the rest.
    workspace = new FullClickComboBox(this);
    workspace->addItems({key_text(lang, "prepare_workspace"), key_text(lang, "toolpath_workspace")});
    workspace->hide();

    addWidget(root);
}

// Order matters here: captions are written first, because the tooltips further down are built from
// the text of the labels and buttons.
void ProfileBar::retranslate(const QString& lang_) {
    lang = lang_;
    for (const auto& [key, label] : labels) label->setText(t(lang, key));
    language_label->setText(key_text(lang, "language"));
    theme_label->setText(key_text(lang, "theme"));

    // Refilled without signals, so a change of language does not look like a change of theme or
    // workspace.
    replace_items_quietly(theme, {key_text(lang, "light"), key_text(lang, "dark")});
    replace_items_quietly(workspace, {key_text(lang, "prepare_workspace"), key_text(lang, "toolpath_workspace")});
    workspace_label->setText(key_text(lang, "workspace_mode"));

    const std::array<std::pair<QPushButton*, const char*>, 8> captions{{
        {new_project_button, "new_project"},
        {open_project_button, "open_project"},
        {save_project_button, "save_project"},
        {open_button, "open_dxf"},
        {analyze_button, "analyze"},
        {slice_button, "slice"},
        {export_button, "export_gcode"},
        {profiles_button, "profile_manager"},
    }};
    for (const auto& [button, key] : captions) button->setText(key_text(lang, key));

    // The tooltip repeats the caption just set, so it stays readable when the bar is too narrow
    // for the full text.
    for (QPushButton* button : {new_project_button, open_project_button, save_project_button, slice_button,
                                export_button})
        button->setToolTip(button->text());
    profiles_button->setToolTip(i18n::help_text(lang, QStringLiteral("profile_manager")));

    for (const auto& [key, label] : labels) {
        ProfileField* field = fields.value(key);
        // A key without a field, or a field without a help button, is skipped.
        if (field != nullptr && field->help_button != nullptr)
            field->help_button->setToolTip(i18n::help_text(lang, key, label->text()));
    }
    // The language and theme fields are not in the keyed `fields` collection, so the loop above
    // does not reach them.
    for (ProfileField* field : {language_field, theme_field}) {
        if (field->help_button != nullptr)
            field->help_button->setToolTip(i18n::help_text(lang, field->help_key, field->label->text()));
    }
}

}  // namespace murvane::ui
