// Walks everything the window puts on screen in one language and looks for the other: in
// English no Cyrillic letter outside the operator's own data and the texts that stay Russian in
// both languages; in Russian none of Qt's English standard button texts.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>
#include <QTabBar>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QTranslator>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>

#include "units/history_controller.h"
#include "units/import_controller.h"
#include "units/slice_controller.h"
#include "core/profile_manager.h"
#include "gui_test_support.h"
#include "units/language_switch.h"
#include "window/main_window.h"
#include "units/profile_transfer.h"
#include "scene/viewport.h"
#include "units/workspaces.h"
#include "units/report_service.h"
#include "tests/mesh_fixture.h"
#include "ui/toolbars.h"
#include "tests/desktop/window_parts.h"

using namespace murvane;
using main::MainWindow;

namespace {

// Texts that read the same Russian words in the English interface.
const char* const kRussianInBothLanguages[] = {
    // The language choice names itself.
    "Русский",
    // Calibration page: the field labels.
    "Расстояние от нулевой точки X", "Расстояние от нулевой точки Y", "Длина линии", "Расстояние между линиями",
    "Высота слоя", "Скорость печати", "Скорость насоса (S)", "Количество линий", "Изменение подачи между линиями",
    "Угол от вертикали", "Длина прохода", "Количество слоёв",
    // Live G-code editor dock.
    "Найти в G-code…", "Заменить на…", "Предыдущее совпадение (Shift+F3)", "Следующее совпадение (F3)",
    "Учитывать регистр", "Заменить все", "Заменить", "Строка симуляции: —",
    "Текущая выполняемая строка G-code. Редактор автоматически прокручивается к ней во время симуляции.",
    "G-code не загружен",
    // About: the product name and the run-in headings.
    "Мурвейн", "Порядок работы.", "Проверки безопасности.", "Важно.",
    // Status bar on the project page.
    "Проекты",
};

bool has_cyrillic(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() >= 0x0400 && c.unicode() <= 0x04FF) return true;
    return false;
}

QString plain(const QString& text) {
    return Qt::mightBeRichText(text) ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
}

// The texts a widget shows: caption, tooltip, placeholder, window title, items.
QStringList shown_texts(QWidget* widget) {
    QStringList out;
    for (const char* name : {"text", "title", "placeholderText", "windowTitle", "toolTip", "currentText"}) {
        const QVariant value = widget->property(name);
        if (value.typeId() == QMetaType::QString) out << plain(value.toString());
    }
    if (auto* bar = qobject_cast<QTabBar*>(widget))
        for (int i = 0; i < bar->count(); ++i) out << bar->tabText(i) << bar->tabToolTip(i);
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
    if (auto* menu = qobject_cast<QMenu*>(widget))
        for (QAction* action : menu->actions()) out << action->text() << action->toolTip();
    // Read-only documents (about, help) are interface text; editable ones hold the operator's.
    const QVariant read_only = widget->property("readOnly");
    if (read_only.isValid() && read_only.toBool()) out << widget->property("plainText").toString();
    if (auto* status = qobject_cast<QStatusBar*>(widget)) out << status->currentMessage();
    return out;
}

struct Finding {
    QString where, text;
};

// Every visible widget under `root` (menus included whether shown or not), `root` itself too.
void walk(QWidget* root, const QString& where, const std::function<bool(const QString&)>& wrong,
          const std::function<bool(QWidget*)>& skip, std::vector<Finding>& found) {
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        if (skip(widget)) continue;
        if (!widget->isVisible() && !qobject_cast<QMenu*>(widget)) continue;
        for (const QString& text : shown_texts(widget))
            if (wrong(text))
                found.push_back({where + QStringLiteral(" / ") + widget->metaObject()->className() +
                                     QStringLiteral(" ") + widget->objectName(),
                                 text});
    }
}

std::string report(const std::vector<Finding>& found) {
    std::string out;
    for (const Finding& f : found) out += f.where.toStdString() + ": «" + f.text.toStdString() + "»\n";
    return out;
}

// Runs `open`, which shows a modal dialog; `inspect` sees the dialog while it is up, then it is
// closed. False when no dialog came up.
bool with_dialog(const std::function<void()>& open, const std::function<void(QWidget*)>& inspect) {
    bool seen = false;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return;
        timer.stop();
        seen = true;
        inspect(modal);
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        else modal->close();
    });
    timer.start();
    open();
    timer.stop();
    return seen;
}

struct Opener {
    const char* name;
    std::function<void(MainWindow&)> open;
};

std::vector<Opener> dialog_openers() {
    return {
        {"settings", [](MainWindow& w) { w.open_app_settings(); }},
        {"profiles", [](MainWindow& w) { w.profiles().open_profiles(); }},
        {"help", [](MainWindow& w) { w.open_help(); }},
        {"about", [](MainWindow& w) { w.open_about(); }},
        {"partners", [](MainWindow& w) { w.open_partners(); }},
        {"history", [](MainWindow& w) { w.history_controller().show_action_history(); }},
        {"problem report", [](MainWindow& w) { w.report().create_diagnostic_bundle(); }},
        {"open model", [](MainWindow& w) { w.import().open_dxf(); }},
        {"error box", [](MainWindow& w) { w.show_error(QStringLiteral("x"), QStringLiteral("y")); }},
        {"export without G-code", [](MainWindow& w) { w.slice().export_gcode(); }},
    };
}

}  // namespace

TEST(LanguageWalk, EnglishShowsNoRussianBeyondTheFixedTexts) {
    MainWindow w;
    w.resize(1600, 950);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // A model chosen while the window was still Russian: its passport is on screen.
    const std::filesystem::path stl = gui_test::data_dir() / "walk_block.stl";
    test_fixture::write_box_stl(stl.string(), {0, 0, 0}, {100, 50, 20});
    gui_test::parts(w).central.viewport->add_model_file(stl.string(), true);
    w.import().update_mesh_diagnostic_panel(QString::fromStdString(stl.string()));
    w.language_switch().change_language(QStringLiteral("English"));
    // The replaced actions and menus go once the event loop comes round.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The operator's own data: profile names and the G-code views.
    QStringList data;
    if (ui::ProfileBar* bar = gui_test::parts(w).toolbars.profile_bar)
        for (const auto& [category, combo] : bar->controls)
            if (combo)
                for (int i = 0; i < combo->count(); ++i) data << combo->itemText(i);
    // The G-code editor holds the operator's program; the session log keeps each line in the
    // language it was written in.
    const auto skip = [](QWidget* widget) {
        return widget->objectName() == QLatin1String("liveGcodeEditor") ||
               widget->objectName() == QLatin1String("sessionLogView");
    };
    const auto wrong = [&data](const QString& text) {
        if (!has_cyrillic(text) || data.contains(text)) return false;
        QString rest = text;
        for (const char* fixed : kRussianInBothLanguages) rest.remove(QString::fromUtf8(fixed));
        return has_cyrillic(rest);
    };

    std::vector<Finding> found;
    for (int index = 0; index < 6; ++index) {
        w.workspaces().set_workspace_index(index);
        QApplication::processEvents();
        walk(&w, QStringLiteral("workspace ") + QString::number(index), wrong, skip, found);
    }
    // Every dock at once, whatever the workspace shows.
    for (QDockWidget* dock : w.findChildren<QDockWidget*>()) dock->show();
    QApplication::processEvents();
    walk(&w, QStringLiteral("all docks"), wrong, skip, found);

    for (const Opener& opener : dialog_openers()) {
        const QString name = QString::fromLatin1(opener.name);
        EXPECT_TRUE(with_dialog([&] { opener.open(w); },
                                [&](QWidget* dialog) { walk(dialog, name, wrong, skip, found); }))
            << opener.name;
    }
    EXPECT_TRUE(found.empty()) << report(found);
}

TEST(LanguageWalk, RussianShowsNoEnglishStandardButtons) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    QTranslator catalogue;
    if (!catalogue.load(QStringLiteral("qtbase_ru"), folder)) {
        ADD_FAILURE() << "Qt's own Russian translations are missing: no qtbase_ru.qm in " << folder.toStdString()
                      << " (package qt6-translations-l10n); Qt's buttons and file dialog would read English.";
        return;
    }
    // Qt's standard texts whose Russian wording differs from the English ("OK" stays "OK").
    const auto bare = [](QString text) { return text.remove(QLatin1Char('&')).trimmed(); };
    QStringList english;
    const std::pair<const char*, const char*> standard[] = {
        {"QPlatformTheme", "OK"},          {"QPlatformTheme", "Save"},       {"QPlatformTheme", "Save All"},
        {"QPlatformTheme", "Open"},        {"QPlatformTheme", "&Yes"},       {"QPlatformTheme", "Yes to &All"},
        {"QPlatformTheme", "&No"},         {"QPlatformTheme", "N&o to All"}, {"QPlatformTheme", "Abort"},
        {"QPlatformTheme", "Retry"},       {"QPlatformTheme", "Ignore"},     {"QPlatformTheme", "Close"},
        {"QPlatformTheme", "Cancel"},      {"QPlatformTheme", "Discard"},    {"QPlatformTheme", "Help"},
        {"QPlatformTheme", "Apply"},       {"QPlatformTheme", "Reset"},      {"QPlatformTheme", "Restore Defaults"},
        {"QFileDialog", "Look in:"},       {"QFileDialog", "File &name:"},   {"QFileDialog", "Files of type:"},
        {"QFileDialog", "&Open"},
    };
    for (const auto& [context, text] : standard) {
        const QString russian = catalogue.translate(context, text);
        if (!russian.isEmpty() && bare(russian) != bare(QString::fromLatin1(text)))
            english << bare(QString::fromLatin1(text));
    }
    ASSERT_TRUE(english.contains(QStringLiteral("Cancel")));

    MainWindow w;
    w.resize(1600, 950);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.language_switch().change_language(QStringLiteral("English"));
    w.language_switch().change_language(QStringLiteral("Русский"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    const auto wrong = [&](const QString& text) { return english.contains(bare(text)); };
    const auto skip = [](QWidget*) { return false; };
    std::vector<Finding> found;
    for (int index = 0; index < 6; ++index) {
        w.workspaces().set_workspace_index(index);
        QApplication::processEvents();
        walk(&w, QStringLiteral("workspace ") + QString::number(index), wrong, skip, found);
    }
    for (const Opener& opener : dialog_openers()) {
        const QString name = QString::fromLatin1(opener.name);
        EXPECT_TRUE(with_dialog([&] { opener.open(w); },
                                [&](QWidget* dialog) { walk(dialog, name, wrong, skip, found); }))
            << opener.name;
    }
    EXPECT_TRUE(found.empty()) << report(found);
}
