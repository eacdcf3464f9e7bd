#pragma once
// Helpers of the desktop tests: a private data folder for every window the tests build, and
// answers to the modal boxes a window opens.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <filesystem>
#include <string>

namespace gui_test {

// The private per-user data folder of this test run (set before any window exists).
std::filesystem::path data_dir();

// Clicks `button` on the next message box that opens; records the box's title and text.
struct BoxAnswer {
    QString title, text;
    bool seen = false;
};
inline void answer_next_box(QMessageBox::StandardButton button, BoxAnswer* record = nullptr) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, button, record] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible()) continue;
            if (record) {
                record->title = box->windowTitle();
                record->text = box->text();
                record->seen = true;
            }
            timer->stop();
            timer->deleteLater();
            if (QAbstractButton* b = box->button(button)) b->click();
            else box->reject();
            return;
        }
    });
    timer->start();
}

}  // namespace gui_test
