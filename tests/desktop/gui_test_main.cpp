// The window test program: one QApplication for all cases, and a guard that fails the case that
// leaves a window, box, answer, handler or pool task behind for the cases after it.
#include <QApplication>
#include <QCursor>
#include <QFont>
#include <QLocale>
#include <QPalette>
#include <QPointer>
#include <QThreadPool>
#include <QToolTip>
#include <QWidget>

#include <set>

#include <gtest/gtest.h>

#include "core/crash_dump.h"
#include "gui_test_support.h"
#include "units/language_switch.h"
#include "tests/case_guard.h"

namespace {

QString describe(const QWidget* widget) {
    QString text = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty()) text += QStringLiteral(" ") + widget->objectName();
    if (!widget->windowTitle().isEmpty()) text += QStringLiteral(" \"") + widget->windowTitle() + QStringLiteral("\"");
    return text;
}

class WindowCaseGuard : public test_guard::CaseGuard {
public:
    WindowCaseGuard()
        : CaseGuard(false),
          message_handler_(current_message_handler()),
          crash_target_(murvane::crash_dump::target()),
          style_sheet_(qApp->styleSheet()),
          dark_theme_(qApp->property("darkTheme")),
          palette_(QApplication::palette()),
          font_(QApplication::font()),
          locale_(QLocale()) {}

    void OnTestStart(const testing::TestInfo& info) override {
        CaseGuard::OnTestStart(info);
        windows_before_.clear();
        for (QWidget* widget : QApplication::topLevelWidgets()) windows_before_.insert(widget);
    }

    void OnTestEnd(const testing::TestInfo& info) override {
        // What the case deleted with deleteLater goes now, as its own process's exit would take it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        check_answers();
        check_windows();
        check_handlers();
        if (!QThreadPool::globalInstance()->waitForDone(gui_test::WAIT_MS))
            ADD_FAILURE() << "the case left tasks running in the thread pool";
        while (QApplication::overrideCursor()) {
            ADD_FAILURE() << "the case left an override cursor";
            QApplication::restoreOverrideCursor();
        }
        if (QLocale() != locale_) {
            ADD_FAILURE() << "the case left the default locale at " << QLocale().name().toStdString();
            QLocale::setDefault(locale_);
        }
        restore_look();
        clear_data_dir();
        CaseGuard::OnTestEnd(info);
    }

private:
    static QtMessageHandler current_message_handler() {
        const QtMessageHandler handler = qInstallMessageHandler(nullptr);
        qInstallMessageHandler(handler);
        return handler;
    }

    static void check_answers() {
        for (const QPointer<QTimer>& timer : gui_test::armed_answers())
            if (timer && timer->isActive())
                ADD_FAILURE() << "the case armed an answer for a box or file dialog that never opened";
        gui_test::withdraw_answers();
    }

    void check_windows() {
        QToolTip::hideText();
        while (QWidget* modal = QApplication::activeModalWidget()) {
            ADD_FAILURE() << "the case left a modal window open: " << describe(modal).toStdString();
            modal->close();
            if (modal == QApplication::activeModalWidget()) modal->hide();
        }
        while (QWidget* popup = QApplication::activePopupWidget()) {
            ADD_FAILURE() << "the case left a popup open: " << describe(popup).toStdString();
            popup->close();
        }
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (windows_before_.count(widget) || !widget->isVisible()) continue;
            if (widget->windowType() == Qt::ToolTip) continue;
            ADD_FAILURE() << "the case left a window open: " << describe(widget).toStdString();
            widget->close();
            widget->hide();
        }
    }

    void check_handlers() {
        if (current_message_handler() != message_handler_) {
            ADD_FAILURE() << "the case left another Qt message handler installed";
            qInstallMessageHandler(message_handler_);
        }
        if (murvane::crash_dump::target() != crash_target_) {
            ADD_FAILURE() << "the case left the fatal-signal report going to another file";
            murvane::crash_dump::redirect(crash_target_);
        }
    }

    // A window sets the application's theme (style sheet and theme flag) and Qt's own language for
    // the whole program: that is what the program does, not a leak, so it is put back without
    // failing the case.
    void restore_look() {
        murvane::main::use_qt_translations(QStringLiteral("en"));
        if (qApp->styleSheet() != style_sheet_) qApp->setStyleSheet(style_sheet_);
        if (qApp->property("darkTheme") != dark_theme_) qApp->setProperty("darkTheme", dark_theme_);
        if (QApplication::palette() != palette_) QApplication::setPalette(palette_);
        if (QApplication::font() != font_) QApplication::setFont(font_);
    }

    // A window saves preferences, recent projects and journals in the per-user folder; the next
    // case starts with it empty.
    static void clear_data_dir() {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(gui_test::data_dir(), ec))
            std::filesystem::remove_all(entry.path(), ec);
    }

    QtMessageHandler message_handler_;
    int crash_target_;
    QString style_sheet_;
    QVariant dark_theme_;
    QPalette palette_;
    QFont font_;
    QLocale locale_;
    std::set<QWidget*> windows_before_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // Appended after the printer, so its failures are reported with the case that caused them.
    testing::UnitTest::GetInstance()->listeners().Append(new WindowCaseGuard);
    return RUN_ALL_TESTS();
}
