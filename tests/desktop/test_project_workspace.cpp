// The project start page: path texts of the recent list, the recent file, the page, the cards,
// the placeholder picture and the embedded preview reader.
#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "gui_test_support.h"
#include "units/project_controller.h"
#include "units/language_switch.h"
#include "window/main_window.h"
#include "units/theme.h"
#include "units/workspaces.h"
#include "ui/project_workspace.h"
#include "ui/toolbars.h"
#include "tests/desktop/window_parts.h"

namespace fs = std::filesystem;
using murvane::ui::ProjectCard;
using murvane::ui::ProjectWorkspaceWidget;
using murvane::ui::load_project_preview_image;
namespace path_text = murvane::ui::path_text;

namespace {

QString qs(const fs::path& path) { return QString::fromStdString(path.string()); }

// Binary mode keeps CR LF and other bytes as they are, so that the history file can be compared
// byte for byte. A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces an existing file and writes the bytes unchanged. An ofstream creates no folders, so
// callers make the parent folder first.
void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Encodes into memory. The result stays empty when Qt has no writer for the format, so callers
// that depend on an optional format check for that.
QByteArray encode(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// RGB32 carries no alpha and PNG is lossless, so a colour put in here can later be compared
// exactly.
QImage solid(int w, int h, QColor colour) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// A project document as the saver writes it, with `preview` as the preview text when given.
std::string document(const std::string& preview, bool with_preview = true) {
    // The literal leaves both the metadata object and the root open; the "}}" at the end closes
    // them. The preview goes in unescaped, so a caller that passes a backslash and an n produces a
    // JSON escape, which the parser turns into a real line break.
    std::string text = R"({"format": "ostrevin-project", "format_version": 2, "metadata": {"saved_at": "2025-03-07T09:05:59")";
    if (with_preview) text += R"(, "workspace_preview_png": ")" + preview + "\"";
    return text + "}}";
}

// The default options give the standard alphabet with padding; the preview cases pass others to
// drop the padding or change the alphabet.
std::string b64(const QByteArray& bytes, QByteArray::Base64Options options = QByteArray::Base64Encoding) {
    return bytes.toBase64(options).toStdString();
}

// A fresh folder per test below the run's private data folder.
class TempDir {
public:
    // The counter gives every instance in this process its own folder, project_page_1,
    // project_page_2 and so on. An earlier run may have left a folder of the same number, so it is
    // emptied first.
    TempDir() {
        static int counter = 0;
        path_ = gui_test::data_dir() / ("project_page_" + std::to_string(++counter));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// Runs `act` on the next popup menu that opens.
void on_next_menu(std::function<void(QMenu*)> act) {
    // Tests look at the outcome as soon as the call that opens the menu returns, so the choice
    // must be made by the event loop running while the menu is open. This timer polls for the menu
    // from there and has to be started before the menu is opened.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // No menu yet, so the timer keeps ticking.
        if (!menu || !menu->isVisible()) return;
        // Stopped before acting, because the key clicks in `act` can process events and another
        // tick would act on the same menu twice. The timer is inside its own signal here, hence
        // deleteLater instead of delete.
        timer->stop();
        timer->deleteLater();
        act(menu);
    });
    timer->start();
}

// The index counts separators too: in a card's menu the separator is 2 and the remove entry is 3.
// Return triggers whichever action is active.
void choose(QMenu* menu, int action_index) {
    menu->setActiveAction(menu->actions().at(action_index));
    QTest::keyClick(menu, Qt::Key_Return);
}

void flush_deletes() {
    // processEvents alone does not deliver deferred deletes, so they are sent explicitly. Without
    // this, cards dropped by a rebuild would still exist when a test checks that they are gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

std::vector<ProjectCard*> cards_of(const ProjectWorkspaceWidget& page) {
    // Cards come in row order, so an index here is also the row in the list and in page.paths(). A
    // row without a card yields a null pointer and does not shift the others.
    std::vector<ProjectCard*> cards;
    for (int i = 0; i < page.list->count(); ++i)
        cards.push_back(qobject_cast<ProjectCard*>(page.list->itemWidget(page.list->item(i))));
    return cards;
}

// Sum of the three channel differences, from 0 to 765, with alpha ignored. The two placeholder
// strokes #19b5ad and #8a8f98 are 113 + 38 + 21 = 172 apart, far beyond the default tolerance of
// 30, so one cannot pass for the other.
int colour_distance(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// Whether a pixel within `radius` of (x, y) is close to `colour`.
bool colour_near(const QImage& image, int x, int y, QColor colour, int radius = 2, int tolerance = 30) {
    // Searches a square of 2 * radius + 1 pixels a side; radius 0 tests the single pixel. Points
    // outside the image are skipped, so positions near an edge are allowed.
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            const QPoint p(x + dx, y + dy);
            if (image.rect().contains(p) && colour_distance(image.pixel(p), colour.rgb()) <= tolerance) return true;
        }
    return false;
}

QString artifact_dir() {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/artifacts");
    QDir().mkpath(dir);
    return dir;
}

// Catches the desktop opener's URLs instead of starting a file manager.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // The handler is registered by slot name, so `open` must stay a slot with this name and a QUrl
    // parameter. Registration holds for the whole process, which is why the destructor takes it
    // back.
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.push_back(url); }
};

}  // namespace

// ---- path texts ----

TEST(ProjectPathText, NormalFormAndKeyInBothVariants) {
    using path_text::Flavor;
    struct Case {
        const char* text;
        Flavor flavor;
        const char* normal;
        const char* key;  // against the working folders below
    };
    // Relative texts are resolved against these folders for the key: "sub\x.ostv" becomes
    // "c:\work\sub\x.ostv". The normal form takes no working folder and leaves relative texts
    // relative.
    const QString posix_cwd = QStringLiteral("/home/op/work");
    const QString windows_cwd = QStringLiteral("C:\\Work");
    // The normal form unifies separators and drops "." parts, doubled and trailing separators, but
    // keeps "..". The key also makes the path absolute and resolves "..", so "/a/b/../C.ostv"
    // stays as it is in normal form and has the key "/a/C.ostv". Windows keys are lower-cased as
    // well, Cyrillic included. "D:x.ostv" names another drive than the working folder and lands in
    // the root of D.
    const Case cases[] = {
        {"/a//b/./c.ostv", Flavor::Posix, "/a/b/c.ostv", "/a/b/c.ostv"},
        {"/a/b/../C.ostv", Flavor::Posix, "/a/b/../C.ostv", "/a/C.ostv"},
        {"rel/./x.ostv", Flavor::Posix, "rel/x.ostv", "/home/op/work/rel/x.ostv"},
        {"../x.ostv", Flavor::Posix, "../x.ostv", "/home/op/x.ostv"},
        {"/../x.ostv", Flavor::Posix, "/../x.ostv", "/x.ostv"},
        {"/a/b/", Flavor::Posix, "/a/b", "/a/b"},
        {"", Flavor::Posix, ".", "/home/op/work"},
        {"/Проекты/Деталь.OSTV", Flavor::Posix, "/Проекты/Деталь.OSTV", "/Проекты/Деталь.OSTV"},
        {"c:/Work//Parts/./a.ostv", Flavor::Windows, "c:\\Work\\Parts\\a.ostv", "c:\\work\\parts\\a.ostv"},
        {"C:\\Work\\..\\B.OSTV", Flavor::Windows, "C:\\Work\\..\\B.OSTV", "c:\\b.ostv"},
        {"sub\\x.ostv", Flavor::Windows, "sub\\x.ostv", "c:\\work\\sub\\x.ostv"},
        {"\\top\\x.ostv", Flavor::Windows, "\\top\\x.ostv", "c:\\top\\x.ostv"},
        {"D:x.ostv", Flavor::Windows, "D:x.ostv", "d:\\x.ostv"},
        {"//server/share/dir/x.ostv", Flavor::Windows, "\\\\server\\share\\dir\\x.ostv",
         "\\\\server\\share\\dir\\x.ostv"},
        {"C:/ПРОЕКТЫ/Деталь.ostv", Flavor::Windows, "C:\\ПРОЕКТЫ\\Деталь.ostv", "c:\\проекты\\деталь.ostv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        const QString cwd = c.flavor == Flavor::Posix ? posix_cwd : windows_cwd;
        EXPECT_EQ(path_text::normal_form(text, c.flavor), QString::fromUtf8(c.normal));
        EXPECT_EQ(path_text::path_key(text, cwd, c.flavor), QString::fromUtf8(c.key));
    }
    // Linux names that differ only in case are different files; on Windows they are one.
    EXPECT_NE(path_text::path_key("/p/A.ostv", posix_cwd, Flavor::Posix),
              path_text::path_key("/p/a.ostv", posix_cwd, Flavor::Posix));
    // Drive letter, separators and folder name are all written differently here, and the keys
    // still agree.
    EXPECT_EQ(path_text::path_key("C:/p/A.ostv", windows_cwd, Flavor::Windows),
              path_text::path_key("c:\\P\\a.ostv", windows_cwd, Flavor::Windows));

    struct Name {
        const char* text;
        const char* name;
    };
    // A trailing separator does not hide the name before it, while a bare root and an empty text
    // have no name at all.
    for (const Name& n : {Name{"/a/b/x.ostv", "x.ostv"}, Name{"/a/b/x.ostv/", "x.ostv"}, Name{"/", ""},
                          Name{"x.ostv", "x.ostv"}, Name{"", ""}})
        EXPECT_EQ(path_text::file_name(n.text, Flavor::Posix), QString::fromUtf8(n.name)) << n.text;
    EXPECT_EQ(path_text::file_name("C:\\", Flavor::Windows), "");

    for (const char* ok : {"a.ostv", "A.OSTV", "b.OsTv"}) EXPECT_TRUE(path_text::has_project_extension(ok)) << ok;
    // The extension must end the text, so a trailing space is enough to refuse it, and "ostv"
    // without its dot does not count.
    for (const char* bad : {"a.ostv.bak", "a.json", "ostv", "a.ostv "})
        EXPECT_FALSE(path_text::has_project_extension(bad)) << bad;
}

// ---- preview reader ----

TEST(ProjectPreviewReader, ReadsOnlyStrictPngWithinItsLimits) {
    TempDir dir;
    const QByteArray png = encode(solid(520, 300, QColor(192, 64, 32)), "PNG");
    const QByteArray big = encode(solid(2048, 2048, Qt::white), "PNG");
    // Just 2049 pixels in total, yet one side exceeds 2048: the limit applies to each side, not to
    // the area.
    const QByteArray wide = encode(solid(2049, 1, Qt::white), "PNG");
    const QByteArray tall = encode(solid(1, 2049, Qt::white), "PNG");
    const QByteArray jpeg = encode(solid(64, 32, Qt::red), "JPEG");
    const QByteArray bmp = encode(solid(64, 32, Qt::red), "BMP");
    // An empty encoding would be refused as an empty preview, and the JPEG and BMP cases would
    // pass without testing the format.
    ASSERT_FALSE(jpeg.isEmpty());
    ASSERT_FALSE(bmp.isEmpty());
    // A small PNG padded behind its end chunk to the byte limit, and one byte over it.
    QByteArray at_limit = encode(solid(8, 8, Qt::blue), "PNG");
    at_limit.append(QByteArray(murvane::ui::PREVIEW_BYTES_MAX - at_limit.size(), '\0'));
    // Both 2,000,000 and 2,000,001 bytes encode to 2,666,668 Base64 characters, so a check on the
    // text length could not tell them apart. The limit has to hold for the decoded bytes.
    const QByteArray over_limit = at_limit + QByteArray(1, '\0');

    std::string line_broken;
    {
        // Breaks after 76 characters, the usual line length of Base64 in mail. The break is
        // written as a JSON escape, because a raw line break inside a string would make the whole
        // document invalid JSON and test something else.
        const std::string text = b64(png);
        for (std::size_t i = 0; i < text.size(); i += 76) line_broken += text.substr(i, 76) + "\\n";
    }
    std::string unpadded = b64(png, QByteArray::OmitTrailingEquals);
    // The PNG's length decides whether padding exists; make sure this case has some to drop.
    if (png.size() % 3 == 0) unpadded = b64(png + QByteArray(1, '\0'), QByteArray::OmitTrailingEquals);
    // The two alphabets differ in two characters only. If this PNG happens to use neither, the
    // texts are equal, and a '-' is forced in so that the case still holds a character outside the
    // standard alphabet.
    std::string url_safe = b64(png, QByteArray::Base64UrlEncoding);
    if (url_safe == b64(png)) url_safe[0] = '-';

    struct Case {
        const char* name;
        std::string bytes;  // the file; empty name of a folder below
        QSize expected;     // invalid: null image
    };
    // The first three cases must load; the others must give a null image and not an error. Keep
    // "saved preview" first, because its file is opened again after the loop.
    const std::vector<Case> cases = {
        {"saved preview", document(b64(png)), QSize(520, 300)},
        {"2048 x 2048", document(b64(big)), QSize(2048, 2048)},
        {"2,000,000 bytes", document(b64(at_limit)), QSize(8, 8)},
        {"no preview member", document("", false), QSize()},
        {"2049 x 1", document(b64(wide)), QSize()},
        {"1 x 2049", document(b64(tall)), QSize()},
        {"JPEG", document(b64(jpeg)), QSize()},
        {"BMP", document(b64(bmp)), QSize()},
        {"2,000,001 bytes", document(b64(over_limit)), QSize()},
        {"unpadded", document(unpadded), QSize()},
        {"line-broken", document(line_broken), QSize()},
        {"trailing line break", document(b64(png) + "\\n"), QSize()},
        {"URL-safe alphabet", document(url_safe), QSize()},
        {"3,000,001 characters", document(std::string(3000001, 'A')), QSize()},
        {"byte-order mark", "\xEF\xBB\xBF" + document(b64(png)), QSize()},
        {"not UTF-8", "\xFF" + document(b64(png)), QSize()},
        {"not JSON", "{\"metadata\": ", QSize()},
        {"array root", "[1, 2]", QSize()},
        {"string root", "\"x\"", QSize()},
        {"null root", "null", QSize()},
        {"metadata a string", R"({"metadata": "x"})", QSize()},
        {"metadata a list", R"({"metadata": []})", QSize()},
        {"preview a number", R"({"metadata": {"workspace_preview_png": 5}})", QSize()},
        {"preview a list", R"({"metadata": {"workspace_preview_png": ["iVBO"]}})", QSize()},
        {"preview empty", R"({"metadata": {"workspace_preview_png": ""}})", QSize()},
        {"PNG header, broken body", document(b64(png.left(60) + QByteArray(200, 'x'))), QSize()},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Files are numbered from 1 in table order, so doc_1.ostv belongs to the first case.
        const fs::path file = dir / ("doc_" + std::to_string(++index) + ".ostv");
        write_file(file, c.bytes);
        const QImage image = load_project_preview_image(qs(file));
        // An invalid QSize in the table stands for a null image, so both kinds of case go through
        // this one check.
        EXPECT_EQ(image.isNull(), !c.expected.isValid());
        if (c.expected.isValid()) {
            EXPECT_EQ(image.size(), c.expected);
        }
    }
    // The centre of the 520 x 300 picture. The exact colour shows that the pixels were decoded,
    // not just the size from the header.
    const QImage shown = load_project_preview_image(qs(dir / "doc_1.ostv"));
    EXPECT_EQ(shown.pixelColor(260, 150), QColor(192, 64, 32));
    // No file, a folder, an empty path.
    EXPECT_TRUE(load_project_preview_image(qs(dir / "gone.ostv")).isNull());
    EXPECT_TRUE(load_project_preview_image(qs(dir.path())).isNull());
    EXPECT_TRUE(load_project_preview_image(QString()).isNull());
}

// ---- card ----

TEST(ProjectCardDetails, MetaLinePlaceholderAndMissingState) {
    TempDir dir;
    const fs::path file = dir / "part.ostv";
    // Without a preview member the card falls back to its 260 x 150 placeholder. Covering 180 x
    // 116 takes the larger factor, 116 / 150, so the width becomes 260 * 116 / 150 = 201. That is
    // the pixmap size expected below.
    write_file(file, document("", false));
    {
        // The block closes the file before the card looks at it.
        QFile f(qs(file));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // With 59 seconds the expected 09:05 shows that the label cuts the time to minutes and
        // does not round to 09:06.
        ASSERT_TRUE(f.setFileTime(QDateTime(QDate(2025, 3, 7), QTime(9, 5, 59)), QFileDevice::FileModificationTime));
    }
    ProjectCard present(qs(file), false, "en");
    EXPECT_EQ(present.meta_label->text(), "07.03.2025  09:05");
    EXPECT_FALSE(present.property("missing").toBool());
    EXPECT_EQ(present.name_label->text(), "part.ostv");
    EXPECT_EQ(present.name_label->toolTip(), qs(file));
    // The placeholder, scaled to cover a label of at least 180 x 116.
    EXPECT_EQ(present.preview->pixmap().size(), QSize(201, 116));

    struct Missing {
        QString path;
        const char* lang;
        const char* text;
    };
    // A folder and an empty path count as missing just like an absent file. "EN" gives the Russian
    // text because the language code must be exactly "en".
    for (const Missing& m : {Missing{qs(dir / "gone.ostv"), "ru", "Файл отсутствует"},
                             Missing{qs(dir / "gone.ostv"), "en", "File is missing"},
                             Missing{qs(dir / "gone.ostv"), "EN", "Файл отсутствует"},
                             Missing{qs(dir.path()), "en", "File is missing"},
                             Missing{QString(), "en", "File is missing"}}) {
        SCOPED_TRACE(m.path.toStdString() + " " + m.lang);
        ProjectCard card(m.path, true, m.lang);
        EXPECT_EQ(card.meta_label->text(), QString::fromUtf8(m.text));
        EXPECT_TRUE(card.property("missing").toBool());
        EXPECT_TRUE(card.dark);
    }

    // A file that appears at the next refresh turns the card present.
    const fs::path later = dir / "later.ostv";
    ProjectCard card(qs(later), false, "ru");
    EXPECT_TRUE(card.property("missing").toBool());
    write_file(later, document("", false));
    // Changing the theme also makes the card look at its file again, so this call serves as the
    // refresh.
    card.set_dark(true);
    EXPECT_FALSE(card.property("missing").toBool());
    EXPECT_FALSE(card.meta_label->text().isEmpty());
}

TEST(ProjectCardDetails, PlaceholderBarsAndFrameAtTheirPlaces) {
    struct Variant {
        bool dark, exists;
        QColor background, stroke;
    };
    // The background depends on the theme alone and the stroke on whether the file exists, so the
    // four combinations cover both choices.
    for (const Variant& v : {Variant{false, true, QColor("#eef2f6"), QColor("#19b5ad")},
                             Variant{false, false, QColor("#eef2f6"), QColor("#8a8f98")},
                             Variant{true, true, QColor("#303238"), QColor("#19b5ad")},
                             Variant{true, false, QColor("#303238"), QColor("#8a8f98")}}) {
        SCOPED_TRACE(std::string(v.dark ? "dark " : "light ") + (v.exists ? "exists" : "missing"));
        // The path may be empty here, since make_preview is told through its argument whether the
        // project exists.
        ProjectCard card(QString(), v.dark, "ru");
        // The points below come from the bar geometry. A bar is 124 wide, so the middles of the
        // top edges are at 60 + 62 = 122, 65 + 62 = 127, 70 + 62 = 132 and 76 + 62 = 138. The last
        // bar starts at y 69 and is 28 high, which puts its bottom edge at 97. The frame's edges
        // lie at x 18 and 242 and y 16 and 134.
        const QImage image = card.make_preview(v.exists).toImage();
        ASSERT_EQ(image.size(), QSize(260, 150));
        // This point and the next lie outside the frame, in the corner and below the bottom edge
        // at y 134.
        EXPECT_EQ(image.pixelColor(2, 2), v.background);
        EXPECT_EQ(image.pixelColor(130, 140), v.background);
        // Middles of the bars' long edges (x 60/65/70/76, y 21/37/53/69, 124 x 28) and the frame.
        for (const QPoint p : {QPoint(122, 21), QPoint(127, 37), QPoint(132, 53), QPoint(138, 69), QPoint(138, 97),
                               QPoint(130, 16), QPoint(130, 134), QPoint(18, 75), QPoint(242, 75)})
            EXPECT_EQ(image.pixelColor(p), v.stroke) << p.x() << "," << p.y();
        // The second bar starts at 65 (-8 div 3 = -3): its left edge covers x 63, one to the
        // right (66) it would not.
        EXPECT_EQ(image.pixelColor(63, 51), v.stroke);
        EXPECT_EQ(image.pixelColor(100, 30), v.background);  // inside the first bar: outlines only
    }
}

TEST(ProjectCardDetails, ReleasesAndMenuChoices) {
    ProjectCard card("/nowhere/Деталь.ostv", false, "ru");
    // 210 x 205 is also the size the page gives its cards in the grid.
    card.resize(210, 205);
    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
    QSignalSpy open(&card, &ProjectCard::open_requested);
    QSignalSpy reveal(&card, &ProjectCard::reveal_requested);
    QSignalSpy remove(&card, &ProjectCard::remove_requested);

    QTest::mouseClick(&card, Qt::LeftButton);
    ASSERT_EQ(open.count(), 1);
    // takeFirst removes the record as well, so the spy counts from zero again for the middle
    // button.
    EXPECT_EQ(open.takeFirst().at(0).toString(), "/nowhere/Деталь.ostv");
    QTest::mouseClick(&card, Qt::MiddleButton);
    QTest::mouseDClick(&card, Qt::MiddleButton);
    EXPECT_EQ(open.count(), 0);
    // A left press that reaches the label underneath still opens the project on release.
    QTest::mouseClick(card.preview, Qt::LeftButton);
    EXPECT_EQ(open.count(), 1);
    open.clear();

    // Pairs a menu entry with the signal it must send; a null spy means that no signal is
    // expected.
    struct Choice {
        int action;  // index in the menu, -1: dismissed
        QSignalSpy* spy;
    };
    QStringList texts;
    // Entry 2 is the separator, so removing is 3.
    for (const Choice& c : {Choice{0, &open}, Choice{1, &reveal}, Choice{3, &remove}, Choice{-1, nullptr}}) {
        SCOPED_TRACE(c.action);
        // `texts` can be captured by reference because the handler runs before show_menu returns.
        // It is cleared in the handler, so what is compared afterwards comes from this pass's
        // menu.
        on_next_menu([&texts, c](QMenu* menu) {
            texts.clear();
            for (QAction* a : menu->actions()) texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
            if (c.action < 0) QTest::keyClick(menu, Qt::Key_Escape);
            else choose(menu, c.action);
        });
        card.show_menu(QPoint(20, 20));
        // Adding up all three spies also catches a second or wrong signal beside the expected one.
        // The takeFirst below leaves the expected spy empty for the next pass.
        const int total = open.count() + reveal.count() + remove.count();
        EXPECT_EQ(total, c.spy ? 1 : 0);
        if (c.spy) {
            ASSERT_EQ(c.spy->count(), 1);
            EXPECT_EQ(c.spy->takeFirst().at(0).toString(), "/nowhere/Деталь.ostv");
        }
        EXPECT_EQ(texts, QStringList({"Открыть проект", "Показать в папке", "-", "Удалить из списка"}));
    }
    // The same entries in English; Escape closes the menu, as the texts are all that matters here.
    ProjectCard english("/x.ostv", false, "en");
    on_next_menu([&texts](QMenu* menu) {
        texts.clear();
        for (QAction* a : menu->actions()) texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QTest::keyClick(menu, Qt::Key_Escape);
    });
    english.show_menu(QPoint(5, 5));
    EXPECT_EQ(texts, QStringList({"Open project", "Show in folder", "-", "Remove from list"}));
}

// ---- page ----

class ProjectPage : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so no test sees the recent file of another.
    TempDir dir;
    // This only names the file. The settings folder does not exist until a page is constructed or
    // the test creates it, which tests must do before writing a history by hand.
    fs::path history() const { return dir / "settings" / "recent_projects.json"; }
};

TEST_F(ProjectPage, ConstructionTextsAndEmptyState) {
    // None of these folders exists yet, so the page has to create the whole chain.
    const fs::path deep = dir / "a" / "b" / "settings" / "recent_projects.json";
    struct Lang {
        const char* given;
        const char* stored;
    };
    // Only the exact code "en" selects English. Other spellings, regional codes, unknown languages
    // and an empty text all end up as "ru".
    for (const Lang& l : {Lang{"en", "en"}, Lang{"ru", "ru"}, Lang{"EN", "ru"}, Lang{"en-US", "ru"}, Lang{"de", "ru"},
                          Lang{"", "ru"}}) {
        SCOPED_TRACE(l.given);
        ProjectWorkspaceWidget page(qs(deep), nullptr, l.given);
        EXPECT_EQ(page.lang, l.stored);
        // The std::string makes this a comparison of text; two const char pointers would be
        // compared by address.
        EXPECT_EQ(page.title->text(), l.stored == std::string("en") ? "Murvane projects" : "Проекты Мурвейн");
    }
    // Construction prepares the folder but does not write an empty list into it.
    EXPECT_TRUE(fs::is_directory(deep.parent_path()));
    EXPECT_FALSE(fs::exists(deep));

    ProjectWorkspaceWidget page(qs(history()), nullptr, "en");
    EXPECT_EQ(page.objectName(), "projectWorkspace");
    EXPECT_EQ(page.subtitle->text(), "Create a new project or continue working with a saved .ostv project");
    EXPECT_EQ(page.new_button->text(), QString::fromUtf8("＋   New project\n     Create empty project"));
    EXPECT_EQ(page.open_button->text(), QString::fromUtf8("↘   Open project\n     Murvane .ostv format"));
    EXPECT_EQ(page.recent_title->text(), "Recent projects");
    EXPECT_EQ(page.clear_button->text(), "Clear list");
    EXPECT_EQ(page.empty->text(), "No recent projects yet\nSaved .ostv projects will appear here automatically");
    EXPECT_TRUE(page.paths().isEmpty());
    EXPECT_EQ(page.list->count(), 0);
    // The page is never shown in this test, so isVisible would be false for all its widgets.
    // isHidden tells whether a widget was hidden explicitly.
    EXPECT_TRUE(page.list->isHidden());
    EXPECT_FALSE(page.empty->isHidden());
    EXPECT_FALSE(page.clear_button->isEnabled());
    EXPECT_TRUE(page.empty->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(page.list->viewMode(), QListWidget::IconMode);
    EXPECT_EQ(page.list->selectionMode(), QListWidget::NoSelection);
    EXPECT_EQ(page.list->gridSize(), QSize(225, 220));
    EXPECT_EQ(page.list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(page.new_button->objectName(), "projectHeroButton");
    EXPECT_EQ(page.open_button->objectName(), "projectHeroButton");
    EXPECT_EQ(page.new_button->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(page.styleSheet(), ProjectWorkspaceWidget::light_style_sheet());

    // One click on one button and two on the other, so swapped connections would show up in the
    // counts.
    QSignalSpy new_spy(&page, &ProjectWorkspaceWidget::new_requested);
    QSignalSpy open_spy(&page, &ProjectWorkspaceWidget::open_requested);
    page.new_button->click();
    page.open_button->click();
    page.open_button->click();
    EXPECT_EQ(new_spy.count(), 1);
    EXPECT_EQ(open_spy.count(), 2);

    // The texts change on the existing widgets, without building a new page.
    page.retranslate("ru");
    EXPECT_EQ(page.new_button->text(), QString::fromUtf8("＋   Новый проект\n     Создать пустой проект"));
    EXPECT_EQ(page.open_button->text(), QString::fromUtf8("↘   Открыть проект\n     Формат Мурвейн .ostv"));
    EXPECT_EQ(page.empty->text(),
              QString::fromUtf8("Недавних проектов пока нет\nСохранённые проекты .ostv появятся здесь автоматически"));
    EXPECT_EQ(page.clear_button->text(), "Очистить список");
}

TEST_F(ProjectPage, LoadingFiltersAndNeverWrites) {
    std::string twenty_five = "[";
    // 25 different paths, five more than the list holds.
    for (int i = 0; i < 25; ++i) twenty_five += (i ? ", " : "") + std::string("\"/p/") + std::to_string(i) + ".ostv\"";
    twenty_five += "]";
    struct Case {
        const char* name;
        std::optional<std::string> file;  // nothing: no file
        QStringList expected;
    };
    // A root that is not an array, or text that cannot be parsed, gives an empty list, while
    // unusable elements inside an array are dropped one by one. Duplicates are found by key:
    // "/p//a.ostv" and "/p/x/../a.ostv" both have the key "/p/a.ostv" and fall to the first entry.
    // "/p/A.ostv" stays, since letter case counts here.
    const std::vector<Case> cases = {
        {"no file", std::nullopt, {}},
        {"an object", R"({"a": 1})", {}},
        {"a number", "7", {}},
        {"invalid JSON", "[\"/p/a.ostv\",", {}},
        {"byte-order mark", "\xEF\xBB\xBF[\"/p/a.ostv\"]", {}},
        {"not UTF-8", "[\"/p/\xFF.ostv\"]", {}},
        {"mixed array", "[\"/p/a.ostv\", 3, null, [\"/p/n.ostv\"], {\"x\": 1}, true, \"/p/b.ostv\"]",
         {"/p/a.ostv", "/p/b.ostv"}},
        {"extensions", "[\"/p/A.OSTV\", \"/p/b.ostv.bak\", \"/p/c.json\", \"/p//d/./e.ostv\"]",
         {"/p/A.OSTV", "/p/d/e.ostv"}},
        {"duplicates", "[\"/p/a.ostv\", \"/p//a.ostv\", \"/p/x/../a.ostv\", \"/p/A.ostv\"]", {"/p/a.ostv", "/p/A.ostv"}},
        {"CR LF layout", "[\r\n  \"/p/a.ostv\"\r\n]", {"/p/a.ostv"}},
        {"25 entries", twenty_five, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the folder with the file, so nothing of the previous case remains and "no file"
        // starts without one.
        fs::remove_all(history().parent_path());
        if (c.file) {
            fs::create_directories(history().parent_path());
            write_file(history(), *c.file);
        }
        ProjectWorkspaceWidget page(qs(history()));
        // Checked apart from the table: the cap keeps the first 20 in file order, /p/0 to /p/19,
        // and drops the tail.
        if (std::string(c.name) == "25 entries") {
            ASSERT_EQ(page.paths().size(), 20);
            EXPECT_EQ(page.paths().front(), "/p/0.ostv");
            EXPECT_EQ(page.paths().back(), "/p/19.ostv");
        } else {
            EXPECT_EQ(page.paths(), c.expected);
        }
        EXPECT_EQ(page.list->count(), page.paths().size());
        // Filtered entries must remain in the file after loading, and an absent file must not
        // appear. Only a change made by the user may write.
        if (c.file) {
            EXPECT_EQ(read_file(history()), *c.file);
        } else {
            EXPECT_FALSE(fs::exists(history()));
        }
    }
}

TEST_F(ProjectPage, ChangesSaveThenRefreshThenSignal) {
    ProjectWorkspaceWidget page(qs(history()));
    QSignalSpy spy(&page, &ProjectWorkspaceWidget::recent_changed);
    // At the signal the file is written and the grid rebuilt already.
    std::vector<std::pair<std::string, int>> at_signal;
    // A spy keeps nothing but the signal's arguments. This handler also records the file's bytes
    // and the number of rows at the moment of the signal, which shows the order of saving,
    // rebuilding and signalling.
    QObject::connect(&page, &ProjectWorkspaceWidget::recent_changed, &page, [&](const QStringList&) {
        at_signal.emplace_back(read_file(history()), page.list->count());
    });

    // Each path goes to the front, so the list ends up running from 19 down to 0.
    for (int i = 0; i < 20; ++i) page.add_recent(QStringLiteral("/p/%1.ostv").arg(i));
    ASSERT_EQ(page.paths().size(), 20);
    EXPECT_EQ(page.paths().front(), "/p/19.ostv");
    EXPECT_EQ(spy.count(), 20);
    EXPECT_EQ(at_signal.back().second, 20);

    // A step that is not signalled must leave the file untouched too.
    struct Step {
        const char* name;
        std::function<void()> act;
        bool signalled;
        QStringList front_three;
        int size;
    };
    // The steps build on each other, so their order matters. Moving 15 keeps 20 entries and stores
    // the new spelling "/p/x/../15.ostv", whose key is still "/p/15.ostv". The new path would be
    // the 21st and pushes out /p/0.ostv. Removing "/p/./15.ostv" then finds the moved entry by its
    // key and leaves 19. The last two steps match nothing.
    const std::vector<Step> steps = {
        {"refused extension", [&] { page.add_recent("/p/new.json"); }, false, {"/p/19.ostv", "/p/18.ostv", "/p/17.ostv"}, 20},
        {"fifth moves to the front in its new form", [&] { page.add_recent("/p//x/../15.ostv"); }, true,
         {"/p/x/../15.ostv", "/p/19.ostv", "/p/18.ostv"}, 20},
        {"a new one pushes the oldest out", [&] { page.add_recent("/q/new.ostv"); }, true,
         {"/q/new.ostv", "/p/x/../15.ostv", "/p/19.ostv"}, 20},
        {"remove by key", [&] { page.remove_recent("/p/./15.ostv"); }, true, {"/q/new.ostv", "/p/19.ostv", "/p/18.ostv"}, 19},
        {"remove of an unlisted path still saves and signals", [&] { page.remove_recent("/p/none.ostv"); }, true,
         {"/q/new.ostv", "/p/19.ostv", "/p/18.ostv"}, 19},
        {"remove is case-sensitive here", [&] { page.remove_recent("/Q/NEW.ostv"); }, true,
         {"/q/new.ostv", "/p/19.ostv", "/p/18.ostv"}, 19},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        spy.clear();
        at_signal.clear();
        const std::string before = read_file(history());
        s.act();
        EXPECT_EQ(page.paths().mid(0, 3), s.front_three);
        EXPECT_EQ(page.paths().size(), s.size);
        ASSERT_EQ(spy.count(), s.signalled ? 1 : 0);
        if (!s.signalled) {
            EXPECT_EQ(read_file(history()), before);
            continue;
        }
        // The signal carries the complete new list, not just the path that changed.
        EXPECT_EQ(spy.at(0).at(0).toStringList(), page.paths());
        ASSERT_EQ(at_signal.size(), 1u);
        EXPECT_EQ(at_signal[0].second, page.paths().size());
        EXPECT_NE(at_signal[0].first.find(page.paths().front().toStdString()), std::string::npos);
        // The file is the same after the call as at the signal, so nothing was written later.
        EXPECT_EQ(at_signal[0].first, read_file(history()));
    }
    // The new entry at 20 pushed the oldest one out.
    EXPECT_FALSE(page.paths().contains("/p/0.ostv"));
    // With 0 pushed out, 1 is the oldest entry left.
    EXPECT_EQ(page.paths().back(), "/p/1.ostv");

    // Clearing: No and a closed box change nothing; Yes empties, writes "[]" and signals.
    for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::NoButton}) {
        // The spy is emptied in each pass, so a signal from an earlier step cannot be mistaken for
        // one caused by this answer.
        spy.clear();
        const std::string before = read_file(history());
        gui_test::BoxAnswer box;
        // The answer has to be arranged before the click, because the box is open while click()
        // runs and the results are read straight after it.
        gui_test::answer_next_box(answer, &box);
        page.clear_button->click();
        EXPECT_TRUE(box.seen);
        EXPECT_EQ(box.title, "Недавние проекты");
        EXPECT_EQ(box.text, "Очистить список недавних проектов?");
        EXPECT_EQ(spy.count(), 0);
        // 19 is what the removal step above left.
        EXPECT_EQ(page.paths().size(), 19);
        EXPECT_EQ(read_file(history()), before);
    }
    spy.clear();
    at_signal.clear();
    // Switched before the last question, so that its text is checked in English as well.
    page.retranslate("en");
    gui_test::BoxAnswer box;
    gui_test::answer_next_box(QMessageBox::Yes, &box);
    // Called directly this time; the button's way to the question was covered by the loop above.
    page.clear_history();
    EXPECT_EQ(box.text, "Clear the recent projects list?");
    ASSERT_EQ(spy.count(), 1);
    EXPECT_TRUE(spy.at(0).at(0).toStringList().isEmpty());
    ASSERT_EQ(at_signal.size(), 1u);
    EXPECT_EQ(at_signal[0], std::make_pair(std::string("[]"), 0));
    EXPECT_TRUE(page.list->isHidden());
    EXPECT_FALSE(page.empty->isHidden());
    EXPECT_FALSE(page.clear_button->isEnabled());

    // An empty list asks nothing.
    gui_test::BoxAnswer none;
    // A Yes is kept ready although no question is expected. Should one appear, it is answered and
    // noticed through `none.seen`, where an unanswered box would block the test.
    gui_test::answer_next_box(QMessageBox::Yes, &none);
    page.clear_history();  // a question would have been answered before the call returned
    EXPECT_FALSE(none.seen);
    EXPECT_EQ(spy.count(), 1);
    // The unused answer is taken back, or it would be given to the next box that some later test
    // opens.
    gui_test::withdraw_answers();
}

TEST_F(ProjectPage, RecentFileBytesWithCyrillicPath) {
    {
        // The page lives in its own block, so it is gone before the second one reads the file.
        ProjectWorkspaceWidget page(qs(history()));
        page.add_recent(QString::fromUtf8("/home/оператор/Проекты/Деталь \"А\".ostv"));
        page.add_recent("/p/b.ostv");
        EXPECT_EQ(read_file(history()),
                  "[\n  \"/p/b.ostv\",\n  \"/home/оператор/Проекты/Деталь \\\"А\\\".ostv\"\n]");
    }
    // A second page must get both paths back from these bytes, with the quotes and the order
    // intact.
    ProjectWorkspaceWidget again(qs(history()));
    EXPECT_EQ(again.paths(), QStringList({"/p/b.ostv", QString::fromUtf8("/home/оператор/Проекты/Деталь \"А\".ostv")}));

    // The settings folder gone: changes still take effect in memory and are signalled.
    fs::remove_all(history().parent_path());
    QSignalSpy spy(&again, &ProjectWorkspaceWidget::recent_changed);
    again.add_recent("/p/c.ostv");
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(again.paths().front(), "/p/c.ostv");
    // The change brought no file back, so the new entry lives in this page's memory alone.
    EXPECT_FALSE(fs::exists(history()));
}

TEST_F(ProjectPage, GridCardsThemeLanguageAndReveal) {
    const fs::path present = dir / "present.ostv";
    write_file(present, document("", false));
    fs::create_directories(history().parent_path());
    // One entry for an existing file, one whose folder is missing as well, and one plain path.
    // They are joined unescaped, so this needs paths without quotes or backslashes. The order here
    // fixes the card indexes used below.
    write_file(history(), "[\"" + present.string() + "\", \"" + (dir / "gone" / "x.ostv").string() + "\", \"/p/c.ostv\"]");
    ProjectWorkspaceWidget page(qs(history()), nullptr, "ru");
    ASSERT_EQ(page.list->count(), 3);
    // Each refresh replaces the cards. If the old ones were kept as children of the list, the
    // count after the flush would be 9 and not 3.
    page.refresh();
    page.refresh();
    flush_deletes();
    ASSERT_EQ(page.list->count(), 3);
    EXPECT_EQ(page.list->findChildren<ProjectCard*>().size(), 3);
    const std::vector<ProjectCard*> cards = cards_of(page);
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(cards[i], nullptr);
        EXPECT_EQ(cards[i]->path, page.paths()[i]);
        EXPECT_EQ(page.list->item(i)->sizeHint(), QSize(210, 205));
    }
    EXPECT_FALSE(page.list->isHidden());
    EXPECT_TRUE(page.empty->isHidden());
    EXPECT_TRUE(page.clear_button->isEnabled());
    EXPECT_EQ(cards[1]->meta_label->text(), "Файл отсутствует");

    // A theme change keeps the cards; later cards take the flag.
    page.apply_theme(true);
    // Compares pointers, so this fails if the theme change rebuilds the cards.
    EXPECT_EQ(cards_of(page), cards);
    EXPECT_TRUE(cards[0]->dark);
    EXPECT_EQ(page.styleSheet(), ProjectWorkspaceWidget::dark_style_sheet());
    page.retranslate("en");
    // Fetched again, because the pointers in `cards` need not be valid after the language change.
    const std::vector<ProjectCard*> english = cards_of(page);
    EXPECT_EQ(english[1]->meta_label->text(), "File is missing");
    EXPECT_TRUE(english[1]->dark);
    EXPECT_EQ(english[1]->lang, "en");
    EXPECT_EQ(page.styleSheet(), ProjectWorkspaceWidget::dark_style_sheet());

    // The card's requests: open is forwarded, reveal opens the folder (or home), remove drops it.
    QSignalSpy open(&page, &ProjectWorkspaceWidget::open_path_requested);
    // The signals are sent by hand in place of clicks and menu choices, to test just the page's
    // side of the connection.
    emit english[0]->open_requested(english[0]->path);
    ASSERT_EQ(open.count(), 1);
    EXPECT_EQ(open.at(0).at(0).toString(), qs(present));

    // Installed before the first reveal, since the default handler would open a real file manager.
    UrlCatcher catcher;
    // Revealing needs the folder and not the project itself, so the first request still leads to
    // the temporary folder. The second card's folder "gone" was never created, and that request
    // falls back to the home folder.
    fs::remove(present);
    emit english[0]->reveal_requested(english[0]->path);
    emit english[1]->reveal_requested(english[1]->path);
    // A "parent" that is a regular file is no folder to hand to the desktop.
    write_file(dir / "plain", "x");
    // No card has this path, so the page's method is called directly.
    page.reveal_path(qs(dir / "plain" / "x.ostv"));
    ASSERT_EQ(catcher.urls.size(), 3);
    EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(qs(dir.path())));
    EXPECT_EQ(catcher.urls[1], QUrl::fromLocalFile(QDir::homePath()));
    EXPECT_EQ(catcher.urls[2], QUrl::fromLocalFile(QDir::homePath()));

    // The card that sends this is itself dropped by the rebuild, so it must not be used
    // afterwards.
    emit english[2]->remove_requested(english[2]->path);
    flush_deletes();
    EXPECT_EQ(page.paths().size(), 2);
    EXPECT_EQ(page.list->count(), 2);
    EXPECT_FALSE(page.paths().contains("/p/c.ostv"));
}

// Run under AddressSanitizer too (tools/asan.sh): a card's request rebuilds the grid holding it
// while the card's own handler is still on the stack.
TEST(ProjectCardGrid, RequestsRebuildTheGridInsideTheirOwnHandlers) {
    TempDir dir;
    const fs::path history = dir / "recent_projects.json";
    ProjectWorkspaceWidget page(qs(history));
    // Added from c to a, because each one goes to the front: the list starts as a, b, c.
    for (const char* p : {"/p/c.ostv", "/p/b.ostv", "/p/a.ostv"}) page.add_recent(p);
    // As the main window does: opening a project puts it at the front of the list.
    QObject::connect(&page, &ProjectWorkspaceWidget::open_path_requested, &page,
                     [&page](const QString& path) { page.add_recent(path); });
    page.resize(900, 600);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

    // A left click on the last card opens it: the grid is rebuilt from inside the release.
    QPointer<ProjectCard> clicked = cards_of(page)[2];
    // Row 2 is c, so the order becomes c, a, b. The card must outlive its own release handler and
    // is destroyed only when the deferred deletes are flushed. `clicked` is a QPointer, which
    // turns null at that moment and can be checked without touching the dead object.
    QTest::mouseClick(clicked.data(), Qt::LeftButton);
    flush_deletes();
    EXPECT_TRUE(clicked.isNull());
    EXPECT_EQ(page.paths(), QStringList({"/p/c.ostv", "/p/a.ostv", "/p/b.ostv"}));

    // A double click: each request rebuilds the grid again.
    QPointer<ProjectCard> twice = cards_of(page)[1];
    // Row 1 is a, which gives a, c, b. A further request finds it at the front already, and the
    // order stays.
    QTest::mouseDClick(twice.data(), Qt::LeftButton);
    flush_deletes();
    EXPECT_TRUE(twice.isNull());
    EXPECT_EQ(page.paths().front(), "/p/a.ostv");

    // Menu choices: open and remove, each rebuilding the grid inside the card's menu handler.
    QPointer<ProjectCard> opened = cards_of(page)[2];
    // Row 2 is now b; opening it gives b, a, c.
    on_next_menu([](QMenu* menu) { choose(menu, 0); });
    opened->show_menu(QPoint(10, 10));
    flush_deletes();
    EXPECT_TRUE(opened.isNull());
    EXPECT_EQ(page.paths().front(), "/p/b.ostv");

    QPointer<ProjectCard> removed = cards_of(page)[0];
    // Row 0 is b, just moved there by the open above, so removing it leaves a and c.
    on_next_menu([](QMenu* menu) { choose(menu, 3); });
    removed->show_menu(QPoint(10, 10));
    flush_deletes();
    EXPECT_TRUE(removed.isNull());
    EXPECT_EQ(page.paths(), QStringList({"/p/a.ostv", "/p/c.ostv"}));
    EXPECT_EQ(page.list->count(), 2);
    // Counts the real child widgets, which would show cards left behind by any of the rebuilds.
    EXPECT_EQ(page.list->findChildren<ProjectCard*>().size(), 2);
}

// Screenshots of the page with a project carrying a preview, one without and a missing one.
TEST_F(ProjectPage, ScreenshotsLightAndDark) {
    const fs::path with_preview = dir / "with_preview.ostv";
    const fs::path without = dir / "without_preview.ostv";
    // None of the theme colours is near this one, so finding it on the page means that the
    // embedded picture was drawn.
    const QColor picture(192, 64, 32);
    write_file(with_preview, document(b64(encode(solid(520, 300, picture), "PNG"))));
    write_file(without, document("", false));
    fs::create_directories(history().parent_path());
    // Fixes the cards as 0 with a preview, 1 without and 2 missing; the checks below go by these
    // indexes.
    write_file(history(), "[\"" + with_preview.string() + "\", \"" + without.string() + "\", \"" +
                              (dir / "missing.ostv").string() + "\"]");
    ProjectWorkspaceWidget page(qs(history()), nullptr, "en");
    page.resize(1000, 640);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

    // The missing card has a background of its own in both themes.
    struct Theme {
        bool dark;
        const char* name;
        QColor ground, card, missing_card;
    };
    for (const Theme& theme : {Theme{false, "light", QColor("#f4f6f8"), QColor("#ffffff"), QColor("#f1f3f5")},
                               Theme{true, "dark", QColor("#202126"), QColor("#2b2d33"), QColor("#282a30")}}) {
        SCOPED_TRACE(theme.name);
        page.apply_theme(theme.dark);
        // Lets pending layout and style work finish before the page is grabbed.
        QApplication::processEvents();
        const QImage shot = page.grab().toImage();
        EXPECT_TRUE(shot.save(artifact_dir() + QStringLiteral("/project_page_%1.png").arg(theme.name)));

        // Two opposite corners that no card covers.
        EXPECT_EQ(shot.pixelColor(5, 5), theme.ground);
        EXPECT_EQ(shot.pixelColor(page.width() - 5, page.height() - 5), theme.ground);
        const std::vector<ProjectCard*> cards = cards_of(page);
        ASSERT_EQ(cards.size(), 3u);
        // Turns a point of a widget into page coordinates. These match the pixels of the grabbed
        // image as long as the screen's device pixel ratio is 1.
        const auto at = [&](QWidget* widget, QPoint p) { return widget->mapTo(&page, p); };
        // Inside the left margin of each card, clear of its border and labels.
        for (int i = 0; i < 3; ++i) {
            // Six pixels in from the left edge at half height.
            const QPoint p = at(cards[i], QPoint(6, cards[i]->height() / 2));
            EXPECT_EQ(shot.pixelColor(p), i == 2 ? theme.missing_card : theme.card) << i;
        }
        // The embedded picture fills the first card's preview.
        EXPECT_TRUE(colour_near(shot, at(cards[0]->preview, cards[0]->preview->rect().center()).x(),
                                at(cards[0]->preview, cards[0]->preview->rect().center()).y(), picture, 0, 6));
        // Placeholder strokes on the bars and the frame, mapped through the scaling and centring.
        for (int i : {1, 2}) {
            // Card 1 has a file and gets the green stroke, card 2 is missing and gets the grey
            // one.
            const QColor stroke(i == 1 ? "#19b5ad" : "#8a8f98");
            QLabel* label = cards[i]->preview;
            const QSize shown = label->pixmap().size();
            // The placeholder is drawn 150 high, so the height shown gives the factor: 116 / 150 =
            // 0.773 when it is 116 high.
            const double scale = shown.height() / 150.0;
            // The offset is negative when the picture is wider than its label. For a label 180
            // wide and a picture 201 wide it is (180 - 201) / 2 = -10, so the picture's left edge
            // is cut off.
            const QPoint origin((label->width() - shown.width()) / 2, (label->height() - shown.height()) / 2);
            for (const QPointF p : {QPointF(122, 21), QPointF(127, 37), QPointF(132, 53), QPointF(138, 97),
                                    QPointF(130, 16), QPointF(130, 134)}) {
                // At a factor of 0.773 the point (122, 21) becomes (94, 16). Scaling blurs and
                // shifts the thin lines a little, which the default radius and tolerance of
                // colour_near allow for.
                const QPoint q = at(label, origin + QPoint(qRound(p.x() * scale), qRound(p.y() * scale)));
                EXPECT_TRUE(colour_near(shot, q.x(), q.y(), stroke)) << i << " at " << p.x() << "," << p.y();
            }
            // Between the bars' outlines the background of the theme's placeholder shows.
            const QPoint inside = at(label, origin + QPoint(qRound(100 * scale), qRound(29 * scale)));
            EXPECT_TRUE(colour_near(shot, inside.x(), inside.y(), QColor(theme.dark ? "#303238" : "#eef2f6"), 0, 6));
        }
    }
}

// The window holds the page as its fourth page, mirrors its list and passes theme, language and
// the workspace switch on to it.
TEST(ProjectPageInWindow, WindowMirrorsListAndForwardsThemeLanguageAndRefresh) {
    // The window finds its settings in the run's data folder by itself, so this test works there
    // and not in a TempDir, and must tidy up at the end.
    const fs::path settings = gui_test::data_dir() / "settings";
    const fs::path recent = settings / "recent_projects.json";
    fs::create_directories(settings);
    // Preferences stored by an earlier test could change the language or theme the window starts
    // with.
    fs::remove(settings / "user_preferences.json");
    // Written before the window is constructed, because the first checks expect the list to be
    // loaded already.
    write_file(recent, "[\"/p/a.ostv\", \"/p/b.ostv\"]");
    {
        murvane::main::MainWindow w;
        ProjectWorkspaceWidget* page = gui_test::parts(w).central.project_workspace;
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(gui_test::parts(w).central.central_stack->widget(3), page);
        EXPECT_EQ(page->history_path, qs(recent));
        // The controller's list must match right after construction, before any change has been
        // signalled.
        EXPECT_EQ(w.project().recent_projects(), QStringList({"/p/a.ostv", "/p/b.ostv"}));

        w.theme().apply_theme(true);
        EXPECT_TRUE(page->dark);
        EXPECT_EQ(page->styleSheet(), ProjectWorkspaceWidget::dark_style_sheet());
        // The switch takes the language's display name, while the page receives the code "en".
        w.language_switch().change_language("English");
        EXPECT_EQ(page->lang, "en");
        EXPECT_EQ(page->title->text(), "Murvane projects");

        QPointer<ProjectCard> before = cards_of(*page)[0];
        // The toolbar and the stack number their pages differently: entry 5 in the bar shows the
        // stack's page 3.
        gui_test::parts(w).toolbars.workspace_bar->set_current_index(5);
        QApplication::processEvents();
        flush_deletes();
        EXPECT_EQ(gui_test::parts(w).central.central_stack->currentWidget(), page);
        EXPECT_TRUE(before.isNull());  // the cards were built again on entering the page
        // The rebuilt cards take over the dark theme set before the switch.
        EXPECT_TRUE(cards_of(*page)[0]->dark);

        page->add_recent("/p/c.ostv");
        // A change made on the page itself reaches the controller in the same order, newest first.
        EXPECT_EQ(w.project().recent_projects(), QStringList({"/p/c.ostv", "/p/a.ostv", "/p/b.ostv"}));
        // Back to the light theme while the window still exists.
        w.theme().apply_theme(false);
    }
    // Removed after the block, so files that the window writes up to its destruction are covered
    // too.
    fs::remove(recent);
    fs::remove(settings / "user_preferences.json");
    // The style sheet and the property belong to the application and outlive the window, so both
    // are reset for the tests that follow.
    qApp->setStyleSheet(QString());
    qApp->setProperty("darkTheme", false);
}

#include "test_project_workspace.moc"
