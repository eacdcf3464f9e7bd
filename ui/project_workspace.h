#pragma once
// The project start page: two large buttons that ask the main window for a new project or for
// opening one, and a grid of cards for the recently used project files, each with the picture
// embedded in its document (or a drawn placeholder), its date or a missing-file state, and a menu
// to open it, show its folder or drop it from the list. The list is kept in a small JSON file.
// The page owns no project: every action leaves it as a signal.
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;
class QListWidget;
class QMouseEvent;
class QPushButton;

namespace murvane::ui {

// Texts of file-system paths as the recent list stores and compares them. The Windows variant
// follows that system's rules (backslashes, drive letters, case-blind keys); the POSIX one keeps
// letter case, since names differing only in case are different files there.
namespace path_text {

enum class Flavor { Posix, Windows };
Flavor native_flavor();

// The stored form: "." segments, repeated and trailing separators dropped, ".." and letter case
// kept, a relative path left relative ("." for an empty one). Windows: "/" becomes "\".
QString normal_form(const QString& text, Flavor flavor = native_flavor());
// The compared form: absolute against `cwd`, "." and ".." folded; Windows: lower-cased too.
QString path_key(const QString& text, const QString& cwd, Flavor flavor = native_flavor());
// The same against the process's working folder.
QString path_key(const QString& text);
// The last component, trailing separators ignored; empty for a root or ".".
QString file_name(const QString& text, Flavor flavor = native_flavor());
// Whether the lower-cased text ends with ".ostv".
bool has_project_extension(const QString& text);

}  // namespace path_text

inline constexpr int RECENT_PROJECTS_MAX = 20;

// The picture a project document carries in metadata.workspace_preview_png, or a null image
// when there is none that can be used: every failure (unreadable file, text that is not strict
// UTF-8 JSON, a missing or over-long preview text, bad Base64, empty or over-large data, data
// that is no PNG, an announced side over 2048 pixels, a failed decode) gives a null image.
// Never throws; keeps nothing between calls.
inline constexpr qsizetype PREVIEW_TEXT_MAX = 3000000;
inline constexpr qsizetype PREVIEW_BYTES_MAX = 2000000;
inline constexpr int PREVIEW_SIDE_MAX = 2048;
QImage load_project_preview_image(const QString& path) noexcept;

// One recent project: picture, file name (the whole path as its tooltip) and a meta line with
// the modification time or a missing-file text. A left release asks to open it; the context menu
// asks to open it, reveal it or remove it. Handlers emit last and touch nothing afterwards: the
// receiver may rebuild the grid that holds the card.
class ProjectCard : public QWidget {
    Q_OBJECT

public:
    ProjectCard(const QString& path, bool dark = false, const QString& lang = QStringLiteral("ru"),
                QWidget* parent = nullptr);

    // Stores the flag and renders the card again, even when the flag is unchanged.
    void set_dark(bool dark);
    // Existence, meta line, picture and the "missing" property, read afresh from the file.
    void refresh();
    // The 260 x 150 placeholder: four stacked bars in a frame; `exists` picks the stroke colour,
    // the card's theme the background.
    QPixmap make_preview(bool exists) const;
    // The context menu at a point in the card's coordinates.
    void show_menu(const QPoint& pos);

    const QString path;
    bool dark = false;
    const QString lang;
    QLabel* preview = nullptr;
    QLabel* name_label = nullptr;
    QLabel* meta_label = nullptr;

signals:
    void open_requested(const QString& path);
    void reveal_requested(const QString& path);
    void remove_requested(const QString& path);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class ProjectWorkspaceWidget : public QWidget {
    Q_OBJECT

public:
    // Creates the folder of `history_path` (an error there goes to the caller), builds the page,
    // reads the recent list and applies the light theme. Emits nothing.
    explicit ProjectWorkspaceWidget(const QString& history_path, QWidget* parent = nullptr,
                                    const QString& lang = QStringLiteral("ru"));

    // Reads the recent file once; any failure gives an empty list. Never writes the file.
    void load_history();
    // Writes the first 20 entries in place; failures are ignored.
    void save_history();
    QStringList paths() const;
    // Normal form, extension test, one entry per path key, at most 20; refreshes, never saves
    // nor emits.
    void set_paths(const QStringList& paths);
    // The changes below save, refresh and then emit recent_changed, in that order.
    void add_recent(const QString& path);
    void remove_recent(const QString& path);
    // Asks first; an empty list asks nothing and changes nothing.
    void clear_history();
    // Opens the folder holding `path`, or the home folder when that is not an existing folder.
    void reveal_path(const QString& path);
    // Builds every card anew; the old ones are released once control is back in the event loop.
    void refresh();
    void retranslate(const QString& lang);
    void apply_theme(bool dark);

    static QString light_style_sheet();
    static QString dark_style_sheet();

    QString lang;
    const QString history_path;
    bool dark = false;
    QStringList paths_;

    QLabel* title = nullptr;
    QLabel* subtitle = nullptr;
    QPushButton* new_button = nullptr;
    QPushButton* open_button = nullptr;
    QLabel* recent_title = nullptr;
    QPushButton* clear_button = nullptr;
    QListWidget* list = nullptr;
    QLabel* empty = nullptr;

signals:
    void new_requested();
    void open_requested();
    void open_path_requested(const QString& path);
    void recent_changed(const QStringList& paths);

private:
    void changed();
};

}  // namespace murvane::ui
