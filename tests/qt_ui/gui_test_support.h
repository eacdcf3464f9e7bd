#pragma once
// Helpers of the desktop tests: a private data folder for every window the tests build, and
// answers to the modal boxes a window opens.
#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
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

// Picks `path` in the next file dialog that opens (an empty path cancels it).
inline void answer_next_file_dialog(const QString& path) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, path] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            if (!dialog || !dialog->isVisible()) continue;
            timer->stop();
            timer->deleteLater();
            if (path.isEmpty()) {
                dialog->reject();
            } else if (dialog->fileMode() == QFileDialog::Directory) {
                dialog->setDirectory(path);
                static_cast<QDialog*>(dialog)->accept();
            } else {
                dialog->selectFile(path);
                static_cast<QDialog*>(dialog)->accept();
            }
            return;
        }
    });
    timer->start();
}

}  // namespace gui_test
