#pragma once
// The project's model files in project order (also the slicing order), one row per file with
// its name and an eye button that shows or hides the model. The dock is a view: the project
// document holds the rows and the list shows them (`show_rows`). What the operator did goes out
// through its signals, and the window writes the document; calls made by the program (add,
// rename, show/hide, remove, clear, reorder) emit none of those unless asked to.
#include <QDockWidget>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QMap>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QString>
#include <QSet>
#include <QStringList>

#include <optional>

class QMenu;

namespace murvane::ui {

// What the dock keeps per listed path; other parts read only `visible`.
struct ProjectFileRow {
    QListWidgetItem* item = nullptr;
    QFrame* widget = nullptr;
    QFrame* pill = nullptr;  // the same frame as `widget`; the row styles go on it
    QLabel* label = nullptr;
    QPushButton* eye = nullptr;
    bool visible = true;
};

class ProjectFilesDock : public QDockWidget {
    Q_OBJECT

public:
    explicit ProjectFilesDock(const QString& lang = QStringLiteral("ru"));
    ~ProjectFilesDock() override;

    // Adds a row (index clamped to the list; none appends), or only makes a listed path current.
    void add_file(const QString& path, bool make_current = true, std::optional<int> index = std::nullopt,
                  bool visible = true);
    // Shown name (the file name when empty) and tool tip (the stored path when no source is given).
    void set_file_display_name(const QString& path, const QString& display_name, const QString& source_path = {});
    void set_file_visible(const QString& path, bool visible, bool emit_signal = false);
    // The eye button's slot, after the button changed its own state.
    void toggle_visibility(const QString& path, bool checked);

    struct ItemWidget {
        QFrame* widget;
        QFrame* pill;
        QLabel* label;
        QPushButton* eye;
    };
    ItemWidget make_item_widget(const QString& path);
    void style_row(const QString& path);
    void style_row(const QString& path, bool dark);
    void refresh_row_styles();
    void retranslate(const QString& lang);

    // The current row's path; empty when there is no current row or it has no path.
    QString current_path() const;
    // The selected rows' paths in the order the list reports them; rows without one skipped.
    QStringList selected_paths() const;
    // Makes a row current, reported as the operator's pick would be; the second also unselects all.
    void set_current_row(int row);
    void clear_selection();
    // The same, silently.
    void show_current_row(int row);
    // Selects exactly these rows and makes `current` the current one, silently.
    void show_selection(const QSet<QString>& paths, const QString& current);
    void on_selection_changed();
    void emit_selected();
    void select_all_files();
    // The list's context menu with its one select-all item (parent: the list).
    QMenu* make_context_menu();
    void show_context_menu(const QPoint& pos);
    // The selected rows, or the current row when none is selected; each removal is reported.
    void remove_selected();
    bool remove_file_path(const QString& path, bool emit_signal = false);
    void clear_files(bool emit_signal = true);
    // Rebuilds the rows in the given order (unlisted paths dropped, missing ones kept at the end).
    void reorder_files(const QStringList& ordered_paths);
    // Shows exactly these rows (paths with their visibility, in this order), as a program call.
    void show_rows(const QStringList& paths, const QList<bool>& visible);

    QString lang;
    QStringList files;
    QMap<QString, ProjectFileRow> row_widgets;
    int last_removed_index = -1;
    QIcon eye_open_icon;
    QIcon eye_closed_icon;

    QWidget* content = nullptr;  // the dock's content widget (the window may move it elsewhere)
    QListWidget* list_widget = nullptr;
    QPushButton* select_all_button = nullptr;
    QPushButton* add_button = nullptr;
    QPushButton* remove_button = nullptr;
    QPushButton* load_button = nullptr;
    QPushButton* clear_button = nullptr;
    QShortcut* delete_shortcut = nullptr;

signals:
    // The rows selected now (each row's path, else its text), whenever the selection changes.
    void selection_changed(const QStringList& rows);
    void file_selected(const QString& path);
    void add_requested();
    void file_removed(const QString& path);
    void files_cleared();
    void file_visibility_changed(const QString& path, bool visible);
    void select_all_requested();
    void selection_cleared();
    // The rows' paths, order or visibility changed.
    void rows_changed();

private:
    void report_rows();
    // Inside a rebuild the rows are reported once, at its end.
    int rebuilding_ = 0;
    // The list may outlive the dock's members (the window can hold it elsewhere); it must not
    // call back into a dock that is being destroyed.
    QPointer<QListWidget> list_guard_;
};

}  // namespace murvane::ui
