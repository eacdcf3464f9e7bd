/*
 * Shows the project's files as a list of custom rows, each with a name and an eye button that
 * toggles visibility, and turns user actions into signals for the rest of the program. The same
 * rows are held three times: files keeps the order, row_widgets maps a path to its widgets and
 * visible flag, and list_widget holds items that carry the path under Qt::UserRole. An index in
 * files must always equal the row in list_widget, so additions, removals and reordering change
 * them together. The path is the identity of a row; its label is only display text. While
 * rebuilding_ is above zero, rows_changed is held back so that compound changes are reported once.
 */
#include "ui/project_files_dock.h"

#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QMenu>
#include <QSet>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

#include "gui_base/i18n.h"
#include "gui_base/qt_support.h"
#include "gui_base/qt_text.h"
#include "ui/common_widgets.h"
#include "ui/help_widgets.h"

namespace murvane::ui {

using i18n::t;
using qt_support::guarded;

namespace {

// The selectors in these three sheets match the object names set in make_item_widget; renaming
// fileRow or eyeButton in one place only would silently drop the styling.
const QString SELECTED_STYLE = QStringLiteral(
    "QFrame#fileRow{background:#42AAFF;border:1px solid #42AAFF;border-radius:8px;} QLabel{color:#ffffff;} "
    "QPushButton#eyeButton{background:rgba(255,255,255,0.16);border:1px solid rgba(255,255,255,0.48);"
    "border-radius:15px;padding:3px;}");
// Sets no label colour, because style_row picks one for the current theme.
const QString SHOWN_STYLE = QStringLiteral(
    "QFrame#fileRow{background:rgba(128,128,128,0.10);border:1px solid transparent;border-radius:8px;} "
    "QPushButton#eyeButton{background:rgba(66,170,255,0.08);border:1px solid rgba(66,170,255,0.20);"
    "border-radius:15px;padding:3px;}");
const QString HIDDEN_STYLE = QStringLiteral(
    "QFrame#fileRow{background:rgba(128,128,128,0.06);border:1px solid transparent;border-radius:8px;} "
    "QLabel{color:#7f8790;} QPushButton#eyeButton{background:rgba(127,135,144,0.08);"
    "border:1px solid rgba(127,135,144,0.18);border-radius:15px;padding:3px;}");

// Reads a dynamic property on the application at every call, so a theme change shows at the next
// restyle. Without an application object, or with the property unset, the theme counts as light.
bool dark_theme() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && app->property("darkTheme").toBool();
}

// A null item gives an empty path, which callers treat as "no file"; currentItem() is null when
// nothing is current.
QString item_path(const QListWidgetItem* item) { return item ? item->data(Qt::UserRole).toString() : QString(); }

}  // namespace

ProjectFilesDock::ProjectFilesDock(const QString& lang_) : QDockWidget(), lang(lang_) {
    eye_open_icon = QIcon(icon_directory() + QStringLiteral("/eye_open.svg"));
    eye_closed_icon = QIcon(icon_directory() + QStringLiteral("/eye_closed.svg"));

    // Has no parent until setWidget hands it to the dock at the end of the constructor.
    content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);

    list_widget = new QListWidget(content);
    list_widget->setObjectName(QStringLiteral("projectFileList"));
    list_guard_ = list_widget;
    list_widget->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_widget->setContextMenuPolicy(Qt::CustomContextMenu);
    list_widget->setMinimumHeight(170);
    list_widget->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_widget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Rows follow the list's width when it narrows (a scroll bar appearing beside it); without
    // this the row widgets keep their old width and the eye buttons are cut off.
    list_widget->setResizeMode(QListView::Adjust);
    layout->addWidget(list_widget);

    select_all_button = new QPushButton(content);
    select_all_button->setMinimumHeight(28);
    select_all_button->setToolTip(QStringLiteral("Ctrl+A"));
    layout->addWidget(select_all_button);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    add_button = new QPushButton(content);
    remove_button = new QPushButton(content);
    load_button = new QPushButton(content);
    clear_button = new QPushButton(content);
    grid->addWidget(add_button, 0, 0);
    grid->addWidget(remove_button, 0, 1);
    grid->addWidget(load_button, 1, 0);
    grid->addWidget(clear_button, 1, 1);
    for (QPushButton* button : {add_button, remove_button, load_button, clear_button}) {
        button->setMinimumHeight(34);
        button->setMinimumWidth(0);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    // With widget context, Delete acts only while the list itself has focus, so the key keeps its
    // normal meaning in other widgets.
    delete_shortcut = new QShortcut(QKeySequence(QStringLiteral("Delete")), list_widget);
    delete_shortcut->setContext(Qt::WidgetShortcut);

    connect(list_widget, &QListWidget::itemDoubleClicked, this, guarded("file_list_double_clicked", [this] {
                emit_selected();
            }));
    // A double click delivers a plain click first, so receivers of file_selected must cope with
    // the same path arriving more than once.
    connect(list_widget, &QListWidget::itemClicked, this, guarded("file_list_clicked", [this] { emit_selected(); }));
    connect(list_widget, &QListWidget::itemSelectionChanged, this,
            guarded("file_list_selection_changed", [this] { on_selection_changed(); }));
    // After the list's own handling: the reports see the selection it settled on.
    connect(list_widget, &QListWidget::itemSelectionChanged, this, [this] {
        // Qt runs slots in connection order, so when the selection becomes empty,
        // selection_cleared goes out before this empty list does.
        QStringList rows;
        for (QListWidgetItem* item : list_widget->selectedItems()) {
            QString value = item->data(Qt::UserRole).toString();
            if (value.isEmpty()) value = item->text();
            rows << value;
        }
        emit selection_changed(rows);
    });
    connect(list_widget, &QListWidget::customContextMenuRequested, this,
            guarded("file_list_context_menu", [this](const QPoint& pos) { show_context_menu(pos); }));
    connect(delete_shortcut, &QShortcut::activated, this, guarded("file_list_delete", [this] { remove_selected(); }));
    connect_button(select_all_button, [this] { select_all_files(); });
    connect_button(add_button, [this] { emit add_requested(); });
    connect_button(load_button, [this] { emit_selected(); });
    connect_button(remove_button, [this] { remove_selected(); });
    connect(clear_button, &QPushButton::clicked, this, guarded("clear_files", [this] { clear_files(true); }));

    setWidget(content);
    setMinimumWidth(280);
    // Replaces the default feature set, so the user can move the dock but not close or float it.
    setFeatures(QDockWidget::DockWidgetMovable);
    // The buttons were created without text and get it here, so this must come after all of them
    // exist.
    retranslate(lang);
}

// Child widgets are destroyed by the base class, after this class's own members are gone. A
// selection signal sent by the list during that teardown would run the lambdas above on dead
// members, so the list is silenced first.
ProjectFilesDock::~ProjectFilesDock() {
    if (list_guard_) list_guard_->blockSignals(true);
}

// ---------------------------------------------------------------------------------------------
// Rows

ProjectFilesDock::ItemWidget ProjectFilesDock::make_item_widget(const QString& path) {
    // Created without a parent; add_file passes it to setItemWidget, which makes the list its
    // owner.
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("fileRow"));
    frame->setMinimumHeight(42);
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(10, 5, 10, 5);
    layout->setSpacing(8);

    auto* label = new QLabel(qt_text::path_name(path), frame);
    label->setObjectName(QStringLiteral("fileNameLabel"));
    label->setToolTip(path);
    label->setMinimumWidth(80);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(label, 1);

    auto* eye = new QPushButton(frame);
    eye->setObjectName(QStringLiteral("eyeButton"));
    eye->setCheckable(true);
    eye->setChecked(true);
    eye->setIcon(eye_open_icon);
    eye->setIconSize(QSize(18, 18));
    eye->setToolTip(t(lang, QStringLiteral("show_hide_model")));
    eye->setFixedSize(36, 30);
    layout->addWidget(eye, 0, Qt::AlignRight | Qt::AlignVCenter);
    // The path is captured by value, so the button keeps addressing its file whatever row it sits
    // in. clicked comes from user clicks and not from setChecked, so updates made in code don't
    // loop back here.
    connect(eye, &QPushButton::clicked, this,
            guarded("file_visibility_toggled", [this, path](bool checked) { toggle_visibility(path, checked); }));
    // One frame fills both the widget and the pill role: it is the row placed in the list and also
    // what style_row paints.
    return {frame, frame, label, eye};
}

// A path already listed is not added again, and index and visible are then ignored; make_current
// still applies, so the call can serve just to move to an existing row.
void ProjectFilesDock::add_file(const QString& path, bool make_current, std::optional<int> index, bool visible) {
    if (!files.contains(path)) {
        const int count = static_cast<int>(files.size());
        // Keeps the insert position valid: with 3 files, index 7 becomes 3, index -2 becomes 0,
        // and no index appends at 3.
        const int at = std::clamp(index.value_or(count), 0, count);
        files.insert(at, path);
        auto* item = new QListWidgetItem;
        item->setData(Qt::UserRole, path);
        const ItemWidget row = make_item_widget(path);
        item->setSizeHint(QSize(10, 46));
        list_widget->insertItem(at, item);
        list_widget->setItemWidget(item, row.widget);
        // Must be stored before set_file_visible runs, since that looks the row up by path and
        // does nothing if it is missing.
        row_widgets[path] = ProjectFileRow{item, row.widget, row.pill, row.label, row.eye, visible};
        // Silences the report inside set_file_visible, so one addition gives one rows_changed.
        // During reorder_files the depth is already 1, goes to 2 and back, and the report below
        // stays silent too.
        ++rebuilding_;
        set_file_visible(path, visible, false);
        --rebuilding_;
        report_rows();
    }
    if (make_current) list_widget->setCurrentRow(static_cast<int>(files.indexOf(path)));
    refresh_row_styles();
}

void ProjectFilesDock::report_rows() {
    if (rebuilding_ == 0) emit rows_changed();
}

// Changes only what the row shows. An empty display name falls back to the file name from the
// path, an empty source path to the path itself, and an unknown path is ignored.
void ProjectFilesDock::set_file_display_name(const QString& path, const QString& display_name,
                                             const QString& source_path) {
    const auto it = row_widgets.constFind(path);
    if (it == row_widgets.cend() || !it->label) return;
    it->label->setText(display_name.isEmpty() ? qt_text::path_name(path) : display_name);
    it->label->setToolTip(source_path.isEmpty() ? path : source_path);
}

// Sets visibility from code, so unlike toggle_visibility it must also move the button's checked
// state, and it tells listeners only when emit_signal is set.
void ProjectFilesDock::set_file_visible(const QString& path, bool visible, bool emit_signal) {
    const auto it = row_widgets.find(path);
    if (it == row_widgets.end()) return;
    it->visible = visible;
    if (it->eye) {
        // setChecked emits toggled when the state changes; the blocker keeps this update from
        // looking like user input.
        const QSignalBlocker block(it->eye);
        it->eye->setChecked(visible);
        it->eye->setIcon(visible ? eye_open_icon : eye_closed_icon);
    }
    style_row(path);
    report_rows();
    if (emit_signal) emit file_visibility_changed(path, visible);
}

// Handles a click on the eye button. The button has already flipped its own checked state, so only
// the flag, icon and style follow.
void ProjectFilesDock::toggle_visibility(const QString& path, bool checked) {
    const auto it = row_widgets.find(path);
    if (it == row_widgets.end()) return;
    it->visible = checked;
    if (it->eye) it->eye->setIcon(checked ? eye_open_icon : eye_closed_icon);
    style_row(path);
    report_rows();
    emit file_visibility_changed(path, checked);
}

namespace {

// Setting a sheet re-polishes the widget even when the text is the same; a list of many rows
// restyled after every change would pay that for each row.
void set_sheet(QWidget* widget, const QString& sheet) {
    if (widget->styleSheet() != sheet) widget->setStyleSheet(sheet);
}

}  // namespace

void ProjectFilesDock::style_row(const QString& path) { style_row(path, dark_theme()); }

void ProjectFilesDock::style_row(const QString& path, bool dark) {
    const auto it = row_widgets.constFind(path);
    if (it == row_widgets.cend()) return;
    // Selection takes precedence over visibility: a hidden file that is selected gets the selected
    // style, and only its eye icon still shows that it is hidden.
    const bool selected = it->item != nullptr && it->item->isSelected();
    if (!it->pill) return;
    if (selected) {
        set_sheet(it->pill, SELECTED_STYLE);
    } else if (it->visible) {
        set_sheet(it->pill, SHOWN_STYLE);
        // The label's own sheet wins over the frame's rules.
        if (it->label) set_sheet(it->label, dark ? QStringLiteral("color:#F2F4F7;") : QStringLiteral("color:#1F2328;"));
    } else {
        set_sheet(it->pill, HIDDEN_STYLE);
    }
}

void ProjectFilesDock::refresh_row_styles() {
    // Looked up once for the whole pass instead of once per row.
    const bool dark = dark_theme();
    const QStringList paths = row_widgets.keys();
    for (const QString& path : paths) style_row(path, dark);
}

void ProjectFilesDock::retranslate(const QString& lang_) {
    // Stored first because make_item_widget reads it for rows added later; rows that already exist
    // get their new tooltip in the loop below.
    lang = lang_;
    setWindowTitle(t(lang, QStringLiteral("project_files")));
    add_button->setText(t(lang, QStringLiteral("add_file")));
    remove_button->setText(t(lang, QStringLiteral("remove_file")));
    load_button->setText(t(lang, QStringLiteral("load_file")));
    clear_button->setText(t(lang, QStringLiteral("clear_files")));
    select_all_button->setText(t(lang, QStringLiteral("select_all")) + QStringLiteral("  (Ctrl+A)"));
    const QString eye_tip = t(lang, QStringLiteral("show_hide_model"));
    for (const ProjectFileRow& row : std::as_const(row_widgets))
        if (row.eye) row.eye->setToolTip(eye_tip);
}

// ---------------------------------------------------------------------------------------------
// List operations

QString ProjectFilesDock::current_path() const { return item_path(list_widget->currentItem()); }

QStringList ProjectFilesDock::selected_paths() const {
    QStringList paths;
    for (const QListWidgetItem* item : list_widget->selectedItems()) {
        const QString path = item->data(Qt::UserRole).toString();
        if (!path.isEmpty()) paths << path;
    }
    return paths;
}

void ProjectFilesDock::set_current_row(int row) { list_widget->setCurrentRow(row); }

void ProjectFilesDock::clear_selection() {
    list_widget->clearSelection();
    // Clearing the selection leaves the current item in place, and emit_selected and
    // remove_selected would still act on it.
    list_widget->setCurrentRow(-1);
}

// Moves the current row on behalf of other code; with the list's signals blocked, the selection
// handlers don't run and the change isn't reported back.
void ProjectFilesDock::show_current_row(int row) {
    const QSignalBlocker block(list_widget);
    set_current_row(row);
}

// Replaces the selection without reporting it. Paths not in the list are ignored, and if current
// isn't listed the current item stays as it was.
void ProjectFilesDock::show_selection(const QSet<QString>& paths, const QString& current) {
    // Released however the rewrite ends.
    const QSignalBlocker block(list_widget);
    list_widget->clearSelection();
    QListWidgetItem* picked = nullptr;
    for (int row = 0; row < list_widget->count(); ++row) {
        QListWidgetItem* item = list_widget->item(row);
        const QString row_path = item->data(Qt::UserRole).toString();
        item->setSelected(paths.contains(row_path));
        if (row_path == current) picked = item;
    }
    // NoUpdate moves only the current item; otherwise this could alter the selection just written.
    if (picked) list_widget->setCurrentItem(picked, QItemSelectionModel::NoUpdate);
}

void ProjectFilesDock::on_selection_changed() {
    refresh_row_styles();
    if (list_widget->selectedItems().isEmpty()) emit selection_cleared();
}

// Reports the current item, not the selection: with three rows selected, one path goes out. With
// no current item nothing is sent.
void ProjectFilesDock::emit_selected() {
    const QString path = current_path();
    if (!path.isEmpty()) emit file_selected(path);
}

void ProjectFilesDock::select_all_files() {
    list_widget->selectAll();
    refresh_row_styles();
    // Sent even when every row was already selected and the list has no change of its own to
    // signal.
    emit select_all_requested();
}

QMenu* ProjectFilesDock::make_context_menu() {
    auto* menu = new QMenu(list_widget);
    QAction* select_all = menu->addAction(t(lang, QStringLiteral("select_all")));
    select_all->setShortcut(QKeySequence(QStringLiteral("Ctrl+A")));
    connect(select_all, &QAction::triggered, this, guarded("select_all_files", [this] { select_all_files(); }));
    return menu;
}

void ProjectFilesDock::show_context_menu(const QPoint& pos) {
    QMenu* menu = make_context_menu();
    // Blocks until the menu closes, and a chosen action has run by then, so the menu can be
    // released afterwards.
    menu->exec(list_widget->mapToGlobal(pos));
    menu->deleteLater();
}

// Returns false, with no signal, for an unknown path. Both lookups are updated before the item is
// deleted, because taking it out can change the selection and restyle rows at once; a leftover
// entry would then hold a pointer to a dying item.
bool ProjectFilesDock::remove_file_path(const QString& path, bool emit_signal) {
    const qsizetype row = files.indexOf(path);
    if (row < 0) return false;
    last_removed_index = static_cast<int>(row);
    files.removeAt(row);
    row_widgets.remove(path);
    // The view destroys the row's widget with its item.
    delete list_widget->takeItem(static_cast<int>(row));
    report_rows();
    if (emit_signal) emit file_removed(path);
    refresh_row_styles();
    return true;
}

void ProjectFilesDock::remove_selected() {
    // Paths are collected first, since each removal deletes an item and alters the selection being
    // read.
    QStringList targets;
    for (const QListWidgetItem* item : list_widget->selectedItems()) {
        const QString path = item_path(item);
        if (!path.isEmpty() && !targets.contains(path)) targets << path;
    }
    // With nothing selected, the current row is the target instead.
    if (targets.isEmpty()) {
        const QString current = current_path();
        if (!current.isEmpty()) targets << current;
    }
    // Emits the signal here rather than inside remove_file_path, so listeners hear of it after the
    // remaining rows are restyled. A path that a listener has meanwhile removed returns false and
    // isn't announced twice.
    for (const QString& path : std::as_const(targets))
        if (remove_file_path(path, false)) emit file_removed(path);
    if (files.isEmpty()) emit selection_cleared();
}

// Empties everything with a single files_cleared instead of one file_removed per file. The row map
// goes before the list, whose clear() destroys the items and widgets it points to.
void ProjectFilesDock::clear_files(bool emit_signal) {
    files.clear();
    row_widgets.clear();
    list_widget->clear();
    last_removed_index = -1;
    report_rows();
    if (emit_signal) emit files_cleared();
}

// Makes the list match paths by removing, adding, then reordering. From [a, b, c] to [c, d, a]: b
// goes, leaving [a, c]; d is inserted at 1, giving [a, d, c]; reordering yields [c, d, a]. Missing
// visible entries count as true. No file_removed or file_visibility_changed is emitted.
void ProjectFilesDock::show_rows(const QStringList& paths, const QList<bool>& visible) {
    // Loops over a copy because remove_file_path erases from files.
    for (const QString& path : QStringList(files))
        if (!paths.contains(path)) remove_file_path(path, false);
    for (qsizetype i = 0; i < paths.size(); ++i)
        if (!files.contains(paths[i])) add_file(paths[i], false, static_cast<int>(i), visible.value(i, true));
    reorder_files(paths);
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const auto row = row_widgets.constFind(paths[i]);
        if (row != row_widgets.cend() && row->visible != visible.value(i, true)) set_file_visible(paths[i], visible.value(i, true), false);
    }
}

void ProjectFilesDock::reorder_files(const QStringList& ordered_paths) {
    // Takes the known paths in the requested order, dropping unknown and repeated ones, then
    // appends the rest in their old order. With files [a, b, c], a request of [c, x, c] gives [c,
    // a, b].
    QStringList order;
    for (const QString& path : ordered_paths)
        if (files.contains(path) && !order.contains(path)) order << path;
    for (const QString& path : std::as_const(files))
        if (!order.contains(path)) order << path;
    // An unchanged order keeps the existing widgets and reports nothing.
    if (order == files) return;

    // Current row, selection, visibility and labels are saved by path, because the rebuild
    // destroys every item and row widget.
    const QString saved_current = current_path();
    QSet<QString> saved_selection;
    for (const QListWidgetItem* item : list_widget->selectedItems()) saved_selection.insert(item_path(item));
    QMap<QString, bool> saved_visible;
    QMap<QString, QString> saved_label;
    for (auto it = row_widgets.cbegin(); it != row_widgets.cend(); ++it) {
        saved_visible[it.key()] = it->visible;
        if (it->label) saved_label[it.key()] = it->label->text();
    }

    {
        // Unblocked again however the rebuild ends.
        const QSignalBlocker block(list_widget);
        // Raises the depth for this scope and lowers it on any exit, including an exception; a
        // count left above zero would mute rows_changed for good.
        struct Rebuild {
            int& depth;
            explicit Rebuild(int& d) : depth(d) { ++depth; }
            ~Rebuild() { --depth; }
        } rebuild(rebuilding_);
        files.clear();
        row_widgets.clear();
        list_widget->clear();
        for (const QString& path : std::as_const(order)) {
            // Without an index each file is appended, so walking order from front to back
            // reproduces it.
            add_file(path, false, std::nullopt, saved_visible.value(path, true));
            set_file_display_name(path, saved_label.value(path, qt_text::path_name(path)));
        }
        // Current first, without touching the selection, then the selection itself.
        const qsizetype current_row = saved_current.isEmpty() ? -1 : files.indexOf(saved_current);
        if (current_row >= 0) list_widget->setCurrentRow(static_cast<int>(current_row), QItemSelectionModel::NoUpdate);
        for (int row = 0; row < list_widget->count(); ++row) {
            QListWidgetItem* item = list_widget->item(row);
            item->setSelected(saved_selection.contains(item_path(item)));
        }
    }
    // Must come after the block, when the depth is back down, so the whole rebuild gives one
    // rows_changed. The restyle that follows is needed because the selection was restored with the
    // list's signals blocked.
    report_rows();
    refresh_row_styles();
}

}  // namespace murvane::ui
