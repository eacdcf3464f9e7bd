#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

#include "units/project_controller.h"
#include "gui_test_support.h"
#include "units/language_switch.h"
#include "window/main_window.h"

using murvane::main::MainWindow;

namespace {

// Arms a look at the next modal dialog: its standard button texts and the file dialog's field
// labels go to `texts` (in the order found), then the dialog is cancelled.
void record_next_dialog(QStringList& texts) {
    auto* timer = new QTimer;
    gui_test::armed_answers().emplace_back(timer);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, &texts] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
            if (qobject_cast<QDialogButtonBox*>(button->parentWidget())) texts << button->text();
        for (const char* name : {"lookInLabel", "fileNameLabel"})
            if (auto* label = dialog->findChild<QLabel*>(QString::fromLatin1(name))) texts << label->text();
        texts.sort();
        dialog->reject();
    });
    timer->start();
}

}  // namespace

// Qt's own texts follow the interface language both ways: the closing question's buttons and the
// project file dialog (Qt's own, as the program shows it).
TEST(QtTranslations, StandardButtonsAndFileDialogFollowTheLanguage) {
    MainWindow w;
    w.show();
    const struct {
        const char* choice;
        QStringList box, file_dialog;
    } cases[] = {
        {"English", {"Cancel", "Discard", "Save"}, {"&Open", "Cancel", "File &name:", "Look in:"}},
        {"Русский",
         {"Отклонить", "Отмена", "Сохранить"},
         {"&Имя файла:", "&Открыть", "Отмена", "Перейти к:"}},
        {"English", {"Cancel", "Discard", "Save"}, {"&Open", "Cancel", "File &name:", "Look in:"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        w.language_switch().change_language(QString::fromUtf8(c.choice));
        QStringList box, file_dialog;
        record_next_dialog(box);
        w.project().ask_to_save();
        EXPECT_EQ(box.join(" | ").toStdString(), c.box.join(" | ").toStdString());
        record_next_dialog(file_dialog);
        w.project().open_project();
        EXPECT_EQ(file_dialog.join(" | ").toStdString(), c.file_dialog.join(" | ").toStdString());
    }
}
