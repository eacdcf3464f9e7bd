/*
 * Keeps a persistent list of recent .ostv projects and shows it as a page of clickable cards.
 * Paths are compared as text: a normal form is stored and shown, while a folded key decides
 * whether two entries mean the same file. The list in memory leads: adding, removing and clearing
 * end in `changed`, which writes the history file, rebuilds the cards and then emits, whereas
 * loading only rebuilds. Cards report requests by signal; the page passes open requests on and
 * handles reveal and remove itself. Each card takes its picture from the project file's JSON and
 * draws a placeholder when that fails.
 */
#include "ui/project_workspace.h"

#include <QAction>
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QListWidgetItem>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPushButton>
#include <QSet>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/atomic_file.h"
#include "core/base64.h"
#include "core/input_file.h"
#include "core/json_io.h"
#include "core/project_format.h"
#include "core/text_io.h"
#include "gui_base/qt_support.h"
#include "ui/common_widgets.h"
#include "gui_base/qt_text.h"

namespace murvane::ui {

namespace fs = std::filesystem;
using qt_support::guarded;

// ---- path texts ----

namespace path_text {
namespace {

// A path split without touching the disk. An empty `root` means relative, even when `drive` is
// set: "C:a.ostv" has the drive "C:" but no root, so it depends on a working folder.
struct Parsed {
    QString drive;  // "C:" or "\\server\share" (Windows only)
    QString root;   // the separator after the drive, or empty
    QStringList parts;
};

QChar separator(Flavor flavor) { return flavor == Flavor::Windows ? u'\\' : u'/'; }

// Drive, root and the non-empty, non-"." segments.
Parsed parse(const QString& text, Flavor flavor) {
    // For example "C:/a//./b" gives drive "C:", root "\" and the parts "a" and "b". A ".." stays a
    // normal part here; `path_key` is where it gets folded.
    Parsed out;
    QString p = text;
    QString rest;
    if (flavor == Flavor::Windows) {
        // Both separators are accepted on Windows, so they are made one before the tests below,
        // which look for the backslash alone. In the other flavor a backslash stays an ordinary
        // name character.
        p.replace(u'/', u'\\');
        if (p.startsWith(QStringLiteral("\\\\"))) {
            // A network path: "\\server\share" is the drive and always has a root.
            const qsizetype start = p.left(8).toUpper() == QStringLiteral("\\\\?\\UNC\\") ? 8 : 2;
            // In "\\srv\share\a.ostv" the search starts at 2, finds the separator after the server
            // at 5 and the one after the share at 11; the drive is the first 11 characters and the
            // rest is "a.ostv". With the "\\?\UNC\" prefix the search starts at 8, so the prefix
            // is not taken for the server.
            const qsizetype index = p.indexOf(u'\\', start);
            const qsizetype index2 = index < 0 ? -1 : p.indexOf(u'\\', index + 1);
            if (index2 < 0) {
                // Nothing follows the share, or there is no share at all: the whole text becomes
                // the drive and no parts remain, so `file_name` gives an empty name for it.
                out.drive = p;
                out.root = QStringLiteral("\\");
            } else {
                out.drive = p.left(index2);
                out.root = QStringLiteral("\\");
                rest = p.mid(index2 + 1);
            }
        } else if (p.startsWith(u'\\')) {
            out.root = QStringLiteral("\\");
            rest = p.mid(1);
        } else if (p.size() >= 2 && p[1] == u':') {
            out.drive = p.left(2);
            if (p.size() >= 3 && p[2] == u'\\') {
                out.root = QStringLiteral("\\");
                rest = p.mid(3);
            } else {
                // No separator after the colon: the root stays empty and `path_key` treats the
                // rest as relative to that drive.
                rest = p.mid(2);
            }
        } else {
            rest = p;
        }
    } else if (p.startsWith(u'/')) {
        out.root = QStringLiteral("/");
        rest = p.mid(1);
    } else {
        rest = p;
    }
    // Skipping empty segments makes doubled and trailing separators vanish, so "/a//b/" and "/a/b"
    // give the same parts.
    for (const QString& part : rest.split(separator(flavor), Qt::SkipEmptyParts))
        if (part != QLatin1String(".")) out.parts.push_back(part);
    return out;
}

QString format(const Parsed& parsed, Flavor flavor) {
    // The root already carries the separator between drive and first part, so plain concatenation
    // is enough. Text with nothing left, such as "" or "./", becomes "." and never an empty
    // string.
    const QString text = parsed.drive + parsed.root + parsed.parts.join(separator(flavor));
    return text.isEmpty() ? QStringLiteral(".") : text;
}

}  // namespace

Flavor native_flavor() {
#ifdef Q_OS_WIN
    return Flavor::Windows;
#else
    return Flavor::Posix;
#endif
}

// Tidies separators and "." segments only. Case, ".." and relativeness survive, so the result can
// still be shown and opened, but two normal forms may differ and yet name one file; compare with
// `path_key` instead.
QString normal_form(const QString& text, Flavor flavor) { return format(parse(text, flavor), flavor); }

// The text by which two paths count as the same: absolute if `cwd` is, with ".." folded and, on
// Windows, in lower case. With the working folder "/home/u", "../x/./a.ostv" becomes home, u, ..,
// x, a.ostv and then "/home/x/a.ostv". Links are not resolved, so a file reached through a link
// has a different key.
QString path_key(const QString& text, const QString& cwd, Flavor flavor) {
    Parsed parsed = parse(text, flavor);
    if (parsed.root.isEmpty()) {
        // Relative: joined to the working folder (on Windows, a bare drive keeps its own letter
        // unless it is the working folder's).
        Parsed base = parse(cwd, flavor);
        // With the working folder "C:\w", "D:a.ostv" starts from the root of D: and gives
        // "d:\a.ostv", while "c:a.ostv" continues in the working folder and gives "c:\w\a.ostv".
        if (!parsed.drive.isEmpty() && parsed.drive.compare(base.drive, Qt::CaseInsensitive) != 0) {
            base = Parsed{parsed.drive, QString(separator(flavor)), {}};
        }
        base.parts += parsed.parts;
        parsed = base;
    } else if (flavor == Flavor::Windows && parsed.drive.isEmpty()) {
        // "\a.ostv" has a root but no drive and takes the working folder's; without this it would
        // not match the same file written with its drive letter.
        parsed.drive = parse(cwd, flavor).drive;
    }
    QStringList folded;
    for (const QString& part : parsed.parts) {
        if (part == QLatin1String("..")) {
            // A ".." removes the segment before it unless that is itself an unresolved "..". Those
            // pile up only when the path is still relative after joining, that is, when `cwd` was
            // relative too: "../../a" then keeps both.
            if (!folded.isEmpty() && folded.back() != QLatin1String("..")) folded.pop_back();
            else if (parsed.root.isEmpty()) folded.push_back(part);
            // ".." at the root stays at the root.
        } else {
            folded.push_back(part);
        }
    }
    parsed.parts = folded;
    const QString key = format(parsed, flavor);
    // Lower case serves comparison only; the key is not meant for display, and the stored path
    // keeps its own spelling.
    return flavor == Flavor::Windows ? key.toLower() : key;
}

// Relative texts are resolved against the process's current folder at the moment of the call, so
// their key changes when that folder does. The page therefore computes keys afresh for each
// comparison and stores paths, not keys.
QString path_key(const QString& text) { return path_key(text, QDir::currentPath(), native_flavor()); }

// The last segment, or an empty string when there is none, as for "/", "C:\" or a bare network
// share.
QString file_name(const QString& text, Flavor flavor) {
    const Parsed parsed = parse(text, flavor);
    return parsed.parts.isEmpty() ? QString() : parsed.parts.back();
}

// A test of the ending in any letter case: "A.OSTV" passes. It says nothing about whether the file
// exists.
bool has_project_extension(const QString& text) { return text.toLower().endsWith(QLatin1String(".ostv")); }

}  // namespace path_text

// ---- preview reader ----

namespace {

std::optional<std::string> read_regular_file(const QString& path) {
    // Building the path comes before the empty check below, which is harmless: an empty path
    // object is valid and is never asked about on disk.
    const fs::path file = fs::path(qt_text::to_std(path));
    std::error_code ec;
    if (path.isEmpty() || !fs::is_regular_file(file, ec)) return std::nullopt;
    return input_file::read_regular_file(file, project_format::MAX_PROJECT_BYTES);
}

}  // namespace

// Goes from file to strict UTF-8, JSON, the metadata object, Base64 and finally PNG, and gives a
// null image at the first step that does not hold. Callers thus need to test for null alone and no
// exception reaches them. It works in the calling thread and runs on each refresh of a card whose
// file exists, so its cost is multiplied by the cards shown.
QImage load_project_preview_image(const QString& path) noexcept {
    try {
        const std::optional<std::string> bytes = read_regular_file(path);
        if (!bytes) return {};
        text_io::check_utf8_strict(*bytes);
        // A leading byte-order mark is no JSON: the strict reader refuses it.
        const json_io::Json document = json_io::loads(*bytes);
        if (!document.is_object()) return {};
        const auto metadata = document.find("metadata");
        if (metadata == document.end() || !metadata->is_object()) return {};
        const auto preview = metadata->find("workspace_preview_png");
        if (preview == metadata->end() || !preview->is_string()) return {};
        const std::string& text = preview->get_ref<const std::string&>();
        // Bytes, not characters: a longer text in bytes than in characters holds non-ASCII,
        // which the decoder refuses anyway.
        if (text.empty() || static_cast<qsizetype>(text.size()) > PREVIEW_TEXT_MAX) return {};
        const std::optional<std::string> data = base64::decode_strict(text);
        // The decoded size has its own limit, checked before the bytes are copied for Qt; the text
        // limit above only bounds the encoded form.
        if (!data || data->empty() || static_cast<qsizetype>(data->size()) > PREVIEW_BYTES_MAX) return {};

        // The buffer keeps a pointer to this array and the reader one to the buffer. Declared in
        // this order they are destroyed in reverse, so neither outlives what it reads from.
        QByteArray buffer_bytes(data->data(), static_cast<qsizetype>(data->size()));
        QBuffer buffer(&buffer_bytes);
        if (!buffer.open(QIODevice::ReadOnly)) return {};
        QImageReader reader(&buffer, QByteArrayLiteral("PNG"));
        // Only PNG: without this the reader would try the other formats on a mismatch.
        reader.setAutoDetectImageFormat(false);
        // The size comes from the picture's header, before any pixels are decoded. A small file
        // that announces a huge picture is refused here, before `read` would allocate memory for
        // it; a size that cannot be told is refused as well.
        const QSize announced = reader.size();
        if (!announced.isValid() || announced.width() > PREVIEW_SIDE_MAX || announced.height() > PREVIEW_SIDE_MAX)
            return {};
        QImage image = reader.read();
        if (image.isNull()) return {};
        return image;
    } catch (...) {
        // Allocation, reading and parsing errors alike: the card draws its placeholder.
        return {};
    }
}

// ---- card ----

namespace {

// The placeholder is drawn at this fixed size and scaled afterwards like a real preview, so its
// coordinates do not depend on the card's size.
constexpr int PLACEHOLDER_W = 260;
constexpr int PLACEHOLDER_H = 150;
// Both the label's minimum size and the lower bound for scaling in `refresh`.
const QSize PREVIEW_MIN(180, 116);

// Division rounding toward minus infinity, as the placeholder's bar offsets need (-8 div 3 = -3).
constexpr int floor_div(int a, int b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// Reduces any language to the two the page has texts for: only exactly "en" gives English, and
// everything else, including "EN" or an empty text, gives Russian. Later code can therefore
// compare with "ru" alone.
QString normal_lang(const QString& lang) {
    return lang == QLatin1String("en") ? QStringLiteral("en") : QStringLiteral("ru");
}

}  // namespace

// Builds the labels top to bottom and fills them at the end through `refresh`, which writes to
// `preview` and `meta_label` and so must not run before both exist. The object names are what the
// page's style sheet selects on; renaming one silently drops its style.
ProjectCard::ProjectCard(const QString& path_, bool dark_, const QString& lang_, QWidget* parent)
    : QWidget(parent), path(path_), dark(dark_), lang(normal_lang(lang_)) {
    setObjectName(QStringLiteral("projectCard"));
    // The page's sheet paints the card's frame and its missing-file background.
    setAttribute(Qt::WA_StyledBackground, true);
    setCursor(Qt::PointingHandCursor);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            guarded("ProjectCard.show_menu", [this](const QPoint& pos) { show_menu(pos); }));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 10);
    layout->setSpacing(8);

    preview = new QLabel(this);
    preview->setObjectName(QStringLiteral("projectCardPreview"));
    preview->setAlignment(Qt::AlignCenter);
    preview->setMinimumSize(PREVIEW_MIN);
    preview->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(preview, 1);

    name_label = new QLabel(path_text::file_name(path), this);
    name_label->setObjectName(QStringLiteral("projectCardName"));
    name_label->setWordWrap(false);
    // The label shows just the file name, so the tool tip is where two projects of the same name
    // in different folders can be told apart.
    name_label->setToolTip(path);
    layout->addWidget(name_label, 0);

    meta_label = new QLabel(QString(), this);
    meta_label->setObjectName(QStringLiteral("projectCardMeta"));
    meta_label->setWordWrap(false);
    layout->addWidget(meta_label, 0);

    refresh();
}

// Needs the full refresh because the placeholder's background is painted in code and the style
// sheet cannot recolour it. That also reads the file again.
void ProjectCard::set_dark(bool dark_) {
    dark = dark_;
    refresh();
}

// Looks at the disk afresh and brings the date line, picture and missing state into step with it.
// Nothing is cached, so a file that has since been removed or saved again shows correctly after
// the next call.
void ProjectCard::refresh() {
    const bool exists = !path.isEmpty() && QFileInfo(path).isFile();
    if (exists) {
        // A second look at the file: it may be gone by now, which leaves the line empty.
        const QDateTime modified = QFileInfo(path).fileTime(QFileDevice::FileModificationTime);
        meta_label->setText(modified.isValid()
                                ? modified.toLocalTime().toString(QStringLiteral("dd.MM.yyyy  HH:mm"))
                                : QString());
    } else {
        meta_label->setText(lang == QLatin1String("ru") ? QStringLiteral("Файл отсутствует")
                                                        : QStringLiteral("File is missing"));
    }
    // Two different cases lead to the placeholder: a missing file, and an existing one without a
    // usable preview. `exists` is passed on so that they get different colours.
    const QImage image = exists ? load_project_preview_image(path) : QImage();
    const QPixmap picture = image.isNull() ? make_preview(exists) : QPixmap::fromImage(image);
    // Before the first layout the label's size may be small, hence the floor in each dimension.
    // The picture then covers the target and may overhang one side: a 260x150 placeholder for a
    // 180x116 label is scaled to 201x116, and the centred label cuts the extra width.
    const QSize target = preview->size().expandedTo(PREVIEW_MIN);
    preview->setPixmap(picture.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
    // The sheet's `[missing="true"]` rule depends on this property, and Qt does not re-evaluate
    // such selectors when a property changes. Unpolishing and polishing again makes the new
    // background appear.
    setProperty("missing", !exists);
    style()->unpolish(this);
    style()->polish(this);
}

// Draws four overlapping rounded outlines in a frame. The theme picks the background, and `exists`
// picks the stroke: teal for a present file, grey for a missing one.
QPixmap ProjectCard::make_preview(bool exists) const {
    const int w = PLACEHOLDER_W, h = PLACEHOLDER_H;
    QPixmap pixmap(w, h);
    pixmap.fill(QColor(dark ? QStringLiteral("#303238") : QStringLiteral("#eef2f6")));
    const QColor stroke(exists ? QStringLiteral("#19b5ad") : QStringLiteral("#8a8f98"));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen bars(stroke, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(bars);
    const int cx = w / 2, cy = h / 2 + 5;
    // With cx = 130 and cy = 80 the outlines start at x = 60, 65, 70, 76 and y = 21, 37, 53, 69,
    // stepping right as they go down. Plain integer division would turn -8 / 3 into -2 and put the
    // second one at 66.
    for (const int offset : {-24, -8, 8, 24})
        painter.drawRoundedRect(QRect(cx - 62 + floor_div(offset, 3), cy - 35 + offset, 124, 28), 10, 10);
    QPen frame(stroke);
    frame.setWidth(3);
    painter.setPen(frame);
    painter.drawRect(18, 16, w - 36, h - 32);
    // Painting has to be finished before the pixmap is handed out, since a painter still active on
    // it would be using a surface that is being returned.
    painter.end();
    return pixmap;
}

void ProjectCard::show_menu(const QPoint& pos) {
    const bool ru = lang == QLatin1String("ru");
    // The pick is only noted while the menu lives. The menu is a child of this card and sits in
    // its own block, so it is gone before a signal is sent that may lead to the card's removal.
    enum class Choice { None, Open, Reveal, Remove } choice = Choice::None;
    {
        QMenu menu(this);
        QAction* open = menu.addAction(ru ? QStringLiteral("Открыть проект") : QStringLiteral("Open project"));
        QAction* reveal = menu.addAction(ru ? QStringLiteral("Показать в папке") : QStringLiteral("Show in folder"));
        menu.addSeparator();
        QAction* remove = menu.addAction(ru ? QStringLiteral("Удалить из списка") : QStringLiteral("Remove from list"));
        // Blocks in a nested event loop until the menu closes. Dismissing it gives null, which
        // leaves `choice` at None, and nothing is emitted.
        QAction* chosen = menu.exec(mapToGlobal(pos));
        if (chosen && chosen == open) choice = Choice::Open;
        else if (chosen && chosen == reveal) choice = Choice::Reveal;
        else if (chosen && chosen == remove) choice = Choice::Remove;
    }
    // The receiver may rebuild the grid: emit last, with a copy of the path.
    const QString target = path;
    switch (choice) {
    case Choice::Open: emit open_requested(target); break;
    case Choice::Reveal: emit reveal_requested(target); break;
    case Choice::Remove: emit remove_requested(target); break;
    case Choice::None: break;
    }
}

// A left release anywhere in the card asks for the project to be opened; other buttons go to the
// base class. The event is accepted before the emit, so neither the event nor the card is touched
// once the receivers have run.
void ProjectCard::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        event->accept();
        const QString target = path;
        emit open_requested(target);
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// Qt delivers the second press of a quick pair here. The left button is treated as in the release
// handler, with the path copied for the same reason.
void ProjectCard::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        event->accept();
        const QString target = path;
        emit open_requested(target);
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

// ---- page ----

namespace {

// Filled by position: a new field needs its string at the same place in both language tables, or
// the texts after it shift. The strings are UTF-8 and go through `fromUtf8` on use.
struct PageTexts {
    const char* title;
    const char* subtitle;
    const char* new_button;
    const char* open_button;
    const char* recent_title;
    const char* clear_button;
    const char* empty;
};

const PageTexts RU_TEXTS{
    "Проекты Мурвейн",
    "Создайте новый проект или продолжите работу с сохранённым проектом .ostv",
    "＋   Новый проект\n     Создать пустой проект",
    "↘   Открыть проект\n     Формат Мурвейн .ostv",
    "Недавние проекты",
    "Очистить список",
    "Недавних проектов пока нет\nСохранённые проекты .ostv появятся здесь автоматически",
};
const PageTexts EN_TEXTS{
    "Murvane projects",
    "Create a new project or continue working with a saved .ostv project",
    "＋   New project\n     Create empty project",
    "↘   Open project\n     Murvane .ostv format",
    "Recent projects",
    "Clear list",
    "No recent projects yet\nSaved .ostv projects will appear here automatically",
};

// Filled by position, in the order of the sheet's placeholders %1 to %18. Most border fields hold
// a whole border value such as "1px solid #cbd2da" or "0"; `hero_hover_border` holds a colour
// alone, because it is used in `border-color`.
struct SheetColours {
    const char* page_bg;
    const char* page_fg;
    const char* subtitle;
    const char* hero_border;
    const char* hero_bg;
    const char* hero_fg;
    const char* hero_hover_border;
    const char* hero_hover_bg;
    const char* clear_border;
    const char* clear_bg;
    const char* clear_fg;
    const char* card_bg;
    const char* card_border;
    const char* card_hover_border;
    const char* card_missing_bg;
    const char* preview_bg;
    const char* name_fg;
    const char* meta_fg;
};

// The two large buttons lead their text with a sign that common fonts lack (an empty box is
// drawn instead). The button keeps its text and shows the sign as its icon: the first line
// without the sign and its blanks, the caption without its indent, beside the icon.
class HeroButton : public QPushButton {
public:
    HeroButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

protected:
    // Changes the text in the style option only, so `text()` still returns the full caption.
    // Without an icon the sign is left in, since nothing would replace it.
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        if (!option.icon.isNull()) {
            // "＋   New project\n     Create empty project" is drawn as "New project\nCreate empty
            // project": the first character of line one goes because it is neither letter nor
            // digit, then both lines are trimmed. A caption that starts with a letter loses
            // nothing but its outer blanks. One UTF-16 unit is removed, so the sign must fit in
            // one.
            QStringList lines = option.text.split(QLatin1Char('\n'));
            if (!lines.isEmpty() && !lines[0].isEmpty() && !lines[0].at(0).isLetterOrNumber()) lines[0].remove(0, 1);
            for (QString& line : lines) line = line.trimmed();
            option.text = lines.join(QLatin1Char('\n'));
        }
        painter.drawControl(QStyle::CE_PushButton, option);
    }
};

// Eighteen values go in as two calls of nine. Each call fills the lowest-numbered placeholders
// still present, so the first takes %1 to %9 and the second %10 to %18. A new placeholder shifts
// this split, and a value containing a percent sign and digit in the first call could be taken for
// a placeholder by the second.
QString style_sheet(const SheetColours& c) {
    return QStringLiteral(
               "QWidget#projectWorkspace { background: %1; color: %2; }\n"
               "QLabel#projectWorkspaceTitle { font-size: 28px; font-weight: 700; }\n"
               "QLabel#projectWorkspaceSubtitle { color: %3; font-size: 14px; }\n"
               "QPushButton#projectHeroButton { text-align: left; padding: 14px 20px; border: %4; "
               "border-radius: 12px; background: %5; color: %6; font-size: 15px; font-weight: 600; }\n"
               "QPushButton#projectHeroButton:hover { border-color: %7; background: %8; }\n"
               "QLabel#projectRecentTitle { font-size: 17px; font-weight: 700; }\n"
               "QPushButton#projectClearButton { border: %9; border-radius: 12px; padding: 6px 12px; "
               "background: %10; color: %11; }\n"
               "QListWidget#projectRecentList { background: transparent; border: 0; outline: 0; }\n"
               "QWidget#projectCard { background: %12; border: %13; border-radius: 11px; }\n"
               "QWidget#projectCard:hover { border: %14; }\n"
               "QWidget#projectCard[missing=\"true\"] { background: %15; }\n"
               "QLabel#projectCardPreview { border-radius: 8px; background: %16; }\n"
               "QLabel#projectCardName { color: %17; font-weight: 600; font-size: 14px; }\n"
               "QLabel#projectCardMeta, QLabel#projectEmptyLabel { color: %18; }\n")
        .arg(QLatin1String(c.page_bg), QLatin1String(c.page_fg), QLatin1String(c.subtitle),
             QLatin1String(c.hero_border), QLatin1String(c.hero_bg), QLatin1String(c.hero_fg),
             QLatin1String(c.hero_hover_border), QLatin1String(c.hero_hover_bg), QLatin1String(c.clear_border))
        .arg(QLatin1String(c.clear_bg), QLatin1String(c.clear_fg), QLatin1String(c.card_bg),
             QLatin1String(c.card_border), QLatin1String(c.card_hover_border), QLatin1String(c.card_missing_bg),
             QLatin1String(c.preview_bg), QLatin1String(c.name_fg), QLatin1String(c.meta_fg));
}

}  // namespace

// The values follow the field order of `SheetColours`; both themes must give the same number of
// them.
QString ProjectWorkspaceWidget::light_style_sheet() {
    return style_sheet({"#f4f6f8", "#20242a", "#68707c", "1px solid #cbd2da", "#ffffff", "#20242a", "#119e98",
                        "#f8ffff", "1px solid #cbd2da", "#ffffff", "#333a43", "#ffffff", "1px solid #cbd2da",
                        "1px solid #119e98", "#f1f3f5", "#eef2f6", "#20242a", "#717985"});
}

// The "0" is the clear button's border value, meaning no border in the dark theme.
QString ProjectWorkspaceWidget::dark_style_sheet() {
    return style_sheet({"#202126", "#f1f3f5", "#aeb4bd", "1px solid #3b3e46", "#25272d", "#f3f4f6", "#18a9a2",
                        "#292c32", "0", "#343741", "#e8eaed", "#2b2d33", "1px solid #3b3e46", "1px solid #18a9a2",
                        "#282a30", "#303238", "#f2f3f5", "#9da3ad"});
}

// Builds the widgets first, then texts, history and theme. The page starts in the light theme; a
// caller that wants the dark one calls `apply_theme` afterwards.
ProjectWorkspaceWidget::ProjectWorkspaceWidget(const QString& history_path_, QWidget* parent, const QString& lang_)
    : QWidget(parent), lang(normal_lang(lang_)), history_path(history_path_) {
    // A folder that cannot be made is the caller's error: no page results.
    fs::create_directories(fs::path(qt_text::to_std(history_path)).parent_path());
    setObjectName(QStringLiteral("projectWorkspace"));
    setAttribute(Qt::WA_StyledBackground, true);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(34, 28, 34, 28);
    root->setSpacing(24);

    title = new QLabel(this);
    title->setObjectName(QStringLiteral("projectWorkspaceTitle"));
    root->addWidget(title);

    subtitle = new QLabel(QString::fromUtf8(RU_TEXTS.subtitle), this);
    subtitle->setObjectName(QStringLiteral("projectWorkspaceSubtitle"));
    subtitle->setWordWrap(true);
    root->addWidget(subtitle);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(14);
    // Makes both large buttons alike, and the shared object name gives them one style. The Russian
    // text passed in is provisional: `retranslate` sets the chosen language before the constructor
    // ends.
    const auto hero = [this, actions](const char* text) {
        auto* button = new HeroButton(QString::fromUtf8(text), this);
        button->setObjectName(QStringLiteral("projectHeroButton"));
        button->setIconSize(QSize(24, 24));
        button->setMinimumSize(220, 88);
        button->setMaximumWidth(440);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setCursor(Qt::PointingHandCursor);
        actions->addWidget(button);
        return button;
    };
    new_button = hero(RU_TEXTS.new_button);
    open_button = hero(RU_TEXTS.open_button);
    // The buttons stop growing at 440 pixels; the stretch takes the remaining width, so they stay
    // at the left.
    actions->addStretch(1);
    root->addLayout(actions);

    auto* section = new QHBoxLayout;
    recent_title = new QLabel(QString::fromUtf8(RU_TEXTS.recent_title), this);
    recent_title->setObjectName(QStringLiteral("projectRecentTitle"));
    section->addWidget(recent_title);
    clear_button = new QPushButton(QString::fromUtf8(RU_TEXTS.clear_button), this);
    clear_button->setObjectName(QStringLiteral("projectClearButton"));
    section->addWidget(clear_button);
    section->addStretch(1);
    root->addLayout(section);

    list = new QListWidget(this);
    list->setObjectName(QStringLiteral("projectRecentList"));
    // Icon mode with automatic adjustment flows the cards into as many columns as fit and
    // rearranges them on resize. Static movement keeps them from being dragged, and selection is
    // off because a click is handled by the card itself.
    list->setViewMode(QListWidget::IconMode);
    list->setResizeMode(QListWidget::Adjust);
    list->setMovement(QListWidget::Static);
    list->setSpacing(14);
    list->setGridSize(QSize(225, 220));
    list->setSelectionMode(QListWidget::NoSelection);
    list->setVerticalScrollMode(QListWidget::ScrollPerPixel);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    root->addWidget(list, 1);

    empty = new QLabel(QString::fromUtf8(RU_TEXTS.empty), this);
    empty->setObjectName(QStringLiteral("projectEmptyLabel"));
    empty->setAlignment(Qt::AlignCenter);
    empty->setWordWrap(true);
    empty->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Shares the page with the list: `refresh` shows one of the two and hides the other.
    root->addWidget(empty, 0, Qt::AlignCenter);

    // The page creates and opens nothing itself; these two clicks leave it as signals for the
    // owner to act on.
    connect(new_button, &QPushButton::clicked, this, &ProjectWorkspaceWidget::new_requested);
    connect(open_button, &QPushButton::clicked, this, &ProjectWorkspaceWidget::open_requested);
    connect(clear_button, &QPushButton::clicked, this, guarded("clear_history", [this] { clear_history(); }));

    // All labels, buttons and the list must exist by now, as this sets their texts and refreshes.
    // The theme comes after the history so that the cards just made receive it too.
    retranslate(lang);
    load_history();
    apply_theme(false);
}

// Replaces the list with what the history file holds. Entries that are not strings or lack the
// project extension are skipped one by one, and a root other than an array counts as empty. The
// file is not written and `recent_changed` is not emitted.
void ProjectWorkspaceWidget::load_history() {
    QStringList loaded;
    try {
        const std::string bytes = atomic_file::read_bytes(fs::path(qt_text::to_std(history_path)));
        text_io::check_utf8_strict(bytes);
        const json_io::Json root = json_io::loads(bytes);
        if (root.is_array()) {
            for (const json_io::Json& entry : root) {
                if (!entry.is_string()) continue;
                const QString text = qt_text::from_std(entry.get_ref<const std::string&>());
                if (path_text::has_project_extension(text)) loaded.push_back(path_text::normal_form(text));
            }
        }
    } catch (...) {
        // A missing, foreign or broken file is an empty list; the file stays as it is.
        loaded.clear();
    }
    // Reached after a failure as well, so the page is rebuilt and shows its empty text. Duplicates
    // and the length limit are dealt with there.
    set_paths(loaded);
}

// Writes the list in its shown order, newest first, as a JSON array of paths.
void ProjectWorkspaceWidget::save_history() {
    try {
        json_io::Json array = json_io::Json::array();
        for (qsizetype i = 0; i < paths_.size() && i < RECENT_PROJECTS_MAX; ++i)
            array.push_back(qt_text::to_std(paths_[i]));
        // The text is complete before the file is opened, because opening truncates it: if the
        // conversion throws, the old history is still there.
        const std::string text = json_io::dumps_pretty(array);
        // Rewritten in place: only this page reads the file, and a broken one reads as empty.
        std::ofstream out(fs::path(qt_text::to_std(history_path)), std::ios::binary | std::ios::trunc);
        // A file that cannot be opened is passed over silently, and the stream does not throw on a
        // failed write either; the page goes on with the list in memory.
        if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
    } catch (...) {
        // The list in memory keeps the change; the next start reads whatever the file holds.
    }
}

QStringList ProjectWorkspaceWidget::paths() const { return paths_; }

// Takes over a whole list without saving or emitting. The first of several equal entries wins: on
// Windows "C:/P/a.ostv" followed by "c:\p\A.ostv" leaves "C:\P\a.ostv". Files that do not exist
// are kept, and their cards say so.
void ProjectWorkspaceWidget::set_paths(const QStringList& paths) {
    QStringList result;
    QSet<QString> seen;
    for (const QString& path : paths) {
        const QString normal = path_text::normal_form(path);
        const QString key = path_text::path_key(normal);
        if (seen.contains(key) || !path_text::has_project_extension(normal)) continue;
        seen.insert(key);
        result.push_back(normal);
        // Counts accepted entries, so duplicates and foreign names do not use up places.
        if (result.size() == RECENT_PROJECTS_MAX) break;
    }
    paths_ = result;
    refresh();
}

// Puts the project at the front. A listed one is moved there under its new spelling, not doubled;
// a path without the project extension changes nothing and emits nothing.
void ProjectWorkspaceWidget::add_recent(const QString& path) {
    if (!path_text::has_project_extension(path)) return;
    const QString key = path_text::path_key(path);
    QStringList kept;
    for (const QString& entry : paths_)
        if (path_text::path_key(entry) != key) kept.push_back(entry);
    kept.prepend(path_text::normal_form(path));
    // On a full list a new path pushes out the oldest entry at the end, while moving a listed one
    // loses nothing.
    paths_ = kept.mid(0, RECENT_PROJECTS_MAX);
    changed();
}

// Takes the entry off the list; the project file itself is not touched. Matching goes by key, so
// another spelling of the path works too. A path that is not listed still saves, refreshes and
// emits.
void ProjectWorkspaceWidget::remove_recent(const QString& path) {
    const QString key = path_text::path_key(path);
    QStringList kept;
    for (const QString& entry : paths_)
        if (path_text::path_key(entry) != key) kept.push_back(entry);
    paths_ = kept;
    changed();
}

// Asks first, with No as the default answer, so closing the question or pressing Enter keeps the
// list. An empty list returns before the question and emits nothing.
void ProjectWorkspaceWidget::clear_history() {
    if (paths_.isEmpty()) return;
    const bool ru = lang == QLatin1String("ru");
    const auto answer = QMessageBox::question(
        this, ru ? QStringLiteral("Недавние проекты") : QStringLiteral("Recent projects"),
        ru ? QStringLiteral("Очистить список недавних проектов?") : QStringLiteral("Clear the recent projects list?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    paths_.clear();
    changed();
}

// The common end of add, remove and clear. The signal comes last, so receivers find the file write
// attempted and the cards rebuilt; they get a copy of the list.
void ProjectWorkspaceWidget::changed() {
    save_history();
    refresh();
    emit recent_changed(paths());
}

// Opens the containing folder without selecting the file, which also works when the project is
// gone but its folder remains. A bare file name has the folder ".", the current one.
void ProjectWorkspaceWidget::reveal_path(const QString& path) {
    const QFileInfo parent(QFileInfo(path).path());
    // Only an existing folder goes to the desktop opener; anything else opens the home folder.
    const QString target = parent.isDir() ? parent.absoluteFilePath() : QDir::homePath();
    QDesktopServices::openUrl(QUrl::fromLocalFile(QDir::toNativeSeparators(target)));
}

void ProjectWorkspaceWidget::refresh() {
    // Item widgets go with deleteLater: this may run inside a handler of one of these cards.
    for (int i = 0; i < list->count(); ++i) {
        // The items lead to their cards, so this loop has to run before `clear` deletes the items.
        // Hiding at once matters because a card deleted later would otherwise stay visible until
        // the event loop gets to it.
        if (QWidget* card = list->itemWidget(list->item(i))) {
            card->hide();
            card->deleteLater();
        }
    }
    list->clear();
    for (const QString& path : paths_) {
        auto* item = new QListWidgetItem(list);
        // Slightly smaller than the 225x220 grid cell, which leaves a 15 pixel gap between cards
        // in both directions.
        item->setSizeHint(QSize(210, 205));
        // The constructor checks the file and tries to load its preview, so every rebuild reads
        // all listed projects again.
        auto* card = new ProjectCard(path, dark, lang, list);
        connect(card, &ProjectCard::open_requested, this, &ProjectWorkspaceWidget::open_path_requested);
        connect(card, &ProjectCard::reveal_requested, this,
                guarded("reveal_path", [this](const QString& p) { reveal_path(p); }));
        // This leads back here: the card emits, `remove_recent` changes the list and `refresh`
        // replaces the card whose signal is still being handled. The deferred deletion above is
        // what makes that work.
        connect(card, &ProjectCard::remove_requested, this,
                guarded("remove_recent", [this](const QString& p) { remove_recent(p); }));
        list->setItemWidget(item, card);
    }
    list->setVisible(!paths_.isEmpty());
    empty->setVisible(paths_.isEmpty());
    clear_button->setEnabled(!paths_.isEmpty());
}

// Sets the page's own texts in place. Cards take their language only when constructed, so they are
// rebuilt by the closing `refresh`.
void ProjectWorkspaceWidget::retranslate(const QString& lang_) {
    lang = normal_lang(lang_);
    const PageTexts& texts = lang == QLatin1String("ru") ? RU_TEXTS : EN_TEXTS;
    title->setText(QString::fromUtf8(texts.title));
    subtitle->setText(QString::fromUtf8(texts.subtitle));
    new_button->setText(QString::fromUtf8(texts.new_button));
    open_button->setText(QString::fromUtf8(texts.open_button));
    recent_title->setText(QString::fromUtf8(texts.recent_title));
    clear_button->setText(QString::fromUtf8(texts.clear_button));
    empty->setText(QString::fromUtf8(texts.empty));
    refresh();
}

// Existing cards are recoloured, not rebuilt, since a card can change its theme. `dark` is stored
// as well because later refreshes pass it to new cards.
void ProjectWorkspaceWidget::apply_theme(bool dark_) {
    dark = dark_;
    for (int i = 0; i < list->count(); ++i)
        if (auto* card = qobject_cast<ProjectCard*>(list->itemWidget(list->item(i)))) card->set_dark(dark);
    setStyleSheet(dark ? dark_style_sheet() : light_style_sheet());
    // The icons depend on the theme and are set again on each change. Having one is also what
    // makes `HeroButton` leave the leading sign out of its drawn text.
    new_button->setIcon(unified_icon(QStringLiteral("plus"), dark));
    open_button->setIcon(unified_icon(QStringLiteral("arrow_down_right"), dark));
}

}  // namespace murvane::ui
