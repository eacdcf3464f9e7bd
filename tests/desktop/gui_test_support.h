#pragma once
// Helpers of the desktop tests: a private data folder for every window the tests build, and
// answers to the modal boxes a window opens.
#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QtTest/QTest>

#include <filesystem>
#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace gui_test {

// The private per-user data folder of this test run (set before any window exists; emptied
// after every case, as a process of its own would find it).
std::filesystem::path data_dir();

// How long a wait on a condition may take before the case fails: far beyond what any condition
// needs on an idle machine, so only a fault and not a loaded machine reaches it.
inline constexpr int WAIT_MS = 20000;

// Runs the event loop until `done` holds; false when it did not within `timeout_ms`.
// Use as EXPECT_TRUE(gui_test::wait_until([&] { return ...; })): GoogleTest sees the failure,
// which the QTRY_* macros report to Qt Test only.
inline bool wait_until(const std::function<bool()>& done, int timeout_ms = WAIT_MS) {
    return QTest::qWaitFor(done, timeout_ms);
}

// Takes away the application style sheet a window's theme leaves behind, as a fresh process has
// none. A window built under a sheet left by another is polished under it as it is built and all
// over again when its own theme goes in, twice the work: call this between the windows a case
// builds one after another, once none of them is left.
inline void fresh_application_look() {
    if (!qApp->styleSheet().isEmpty()) qApp->setStyleSheet(QString());
}

// Runs what a timer would run when it expires, now: a debounce or poll timer is driven by the
// test instead of by the clock. The timer must be running (the code under test started it); a
// single-shot timer is stopped first, as it would be when it fires.
inline bool fire(QTimer* timer) {
    if (!timer || !timer->isActive()) return false;
    if (timer->isSingleShot()) timer->stop();
    return QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
}

// True when `edit` starts a running timer over (a debounce), not merely keeps it running. A fifth
// of the interval passes first, more than a coarse timer's 5 % slack; no event loop runs here, so
// the timer cannot expire meanwhile.
inline bool starts_over(QTimer* timer, const std::function<void()>& edit) {
    if (!timer || !timer->isActive()) return false;
    const int start = timer->remainingTime();
    const int margin = std::max(20, timer->interval() / 5);
    while (timer->isActive() && timer->remainingTime() > start - margin) std::this_thread::yield();
    const int before = timer->remainingTime();
    edit();
    return timer->isActive() && timer->remainingTime() > before;
}

// The answering timers armed below that have not answered yet. The case guard fails a case that
// ends with one still armed (it would answer a box of a later case) and removes it.
std::vector<QPointer<QTimer>>& armed_answers();
// Removes the armed answers: for a case that proved that no box opened.
void withdraw_answers();

// Clicks `button` on the next message box that opens; records the box's title and text. `then`
// runs once the box has been answered: it arms the answer to a box that follows this one (armed
// at once, both answers would race for the first box).
struct BoxAnswer {
    QString title, text;
    bool seen = false;
};
inline void answer_next_box(QMessageBox::StandardButton button, BoxAnswer* record = nullptr,
                            std::function<void()> then = {}) {
    auto* timer = new QTimer;
    armed_answers().emplace_back(timer);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, button, record, then] {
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
            if (then) then();
            return;
        }
    });
    timer->start();
}

// Picks `path` in the next file dialog that opens (an empty path cancels it).
inline void answer_next_file_dialog(const QString& path) {
    auto* timer = new QTimer;
    armed_answers().emplace_back(timer);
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
