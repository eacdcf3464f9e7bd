/*
 * Runs small jobs on a real task runner and checks what the presenter writes to plain widgets in
 * response. Presented wires the runner, the presenter and the widgets together and replaces the
 * error box with a list the tests can read. Jobs run in the background, so the tests wait for a
 * condition before they check a result that arrives through signals. One test holds a job open to
 * look at the running, busy and cancelled states; the other covers failure, success and the memory
 * label.
 */
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

#include "units/task_presenter.h"
#include "units/task_runner.h"
#include "engine/slicer_adapter.h"
#include "gui_test_support.h"

using namespace murvane;
using main::TaskCall;
using main::TaskPresenter;
using main::TaskRunner;
using workers::JobArguments;

namespace {

// The presenter on a runner and plain status widgets, no window: what a task shows comes only
// from the runner's signals.
struct Presented {
    // Declared first and so destroyed last: the parent owns the widgets below and deletes them,
    // which must not happen while the presenter or runner still exists.
    QWidget parent;
    QLabel* label = new QLabel(&parent);
    QProgressBar* bar = new QProgressBar(&parent);
    QPushButton* cancel = new QPushButton(&parent);
    QLabel* memory = new QLabel(&parent);
    QStatusBar* status = new QStatusBar(&parent);
    QPushButton* slice = new QPushButton(&parent);
    std::vector<std::pair<QString, QString>> errors;
    // The presenter asks for this pair through a callback, so a test can change it after
    // construction.
    std::pair<long long, long long> faces{0, 0};
    TaskRunner runner;
    // Needs the widgets, the error list and the runner, all declared above it. The language is
    // fixed to "en", which the expected texts depend on. The callbacks capture this, so a
    // Presented must stay where it was built.
    TaskPresenter presenter{runner,
                            {label, bar, cancel, memory, status, {slice}, &parent},
                            {nullptr, nullptr, [] { return QStringLiteral("en"); },
                             [this](const QString& title, const QString& text) { errors.emplace_back(title, text); },
                             [this] { return faces; }}};
    Presented() {
        workers::register_metatypes();
        // Starts hidden, so a visible cancel button later is the presenter's doing.
        cancel->hide();
    }
};

// A job that reports one stage, then waits for its cancel flag or for `release`.
workers::Job<int> held_job(std::atomic<bool>& release, std::atomic<bool>& running) {
    workers::Job<int> job;
    // The body uses both the progress callback and the cancel event, so the job has to ask for
    // both.
    job.takes_progress_callback = job.takes_cancel_event = true;
    job.call = [&release, &running](const JobArguments& args) -> int {
        args.progress_callback(40, "Slicing");
        running = true;
        while (!release.load()) {
            if (args.cancel_event->is_set()) throw slicer_adapter::OperationCancelled();
            QThread::msleep(1);
        }
        return 7;
    };
    return job;
}

}  // namespace

TEST(TaskPresenter, ShowsARunningTaskAndItsCancelThenIdle) {
    Presented p;
    std::atomic<bool> release = false, running = false;
    bool finished = false;
    // `release` is not set in this test, so the job can end only through its cancel flag.
    TaskCall<int> task{"f", json_io::Json::array(), json_io::Json::object(), held_job(release, running)};
    task.finish = [&](int) { finished = true; };
    ASSERT_TRUE(p.runner.run("slice", task));
    EXPECT_FALSE(p.slice->isEnabled());
    // The parent is never shown, so isVisible() would be false regardless. isVisibleTo() tells
    // whether the button would appear if the parent did.
    EXPECT_TRUE(p.cancel->isVisibleTo(&p.parent));
    // The job's flag alone is not enough: the 40 percent report reaches the bar through the
    // runner's signals and may arrive later.
    ASSERT_TRUE(gui_test::wait_until([&] { return running.load() && p.bar->value() == 40; }));
    EXPECT_EQ(p.label->text(), QStringLiteral("Slicing"));

    // A second task is refused with the busy box.
    gui_test::BoxAnswer busy;
    // The answer is prepared before the second run, because the box opens inside that call.
    gui_test::answer_next_box(QMessageBox::Ok, &busy);
    EXPECT_FALSE(p.runner.run("analyze", task));
    EXPECT_TRUE(busy.seen);
    EXPECT_EQ(busy.text, QStringLiteral("A task is already running. Wait until it finishes."));

    // The cancel button sets the flag; the job stops and the bar says so.
    p.cancel->click();
    EXPECT_TRUE(p.runner.cancel_requested());
    EXPECT_FALSE(p.cancel->isEnabled());
    EXPECT_EQ(p.label->text(), QStringLiteral("Cancelling operation…"));
    ASSERT_TRUE(gui_test::wait_until([&] { return !p.runner.busy(); }));
    // A cancelled job neither calls finish nor counts as an error; it leaves just the status
    // message.
    EXPECT_FALSE(finished);
    EXPECT_TRUE(p.errors.empty());
    EXPECT_EQ(p.status->currentMessage(), QStringLiteral("Operation cancelled"));
    EXPECT_EQ(p.bar->value(), 0);
    EXPECT_TRUE(p.slice->isEnabled());
    EXPECT_FALSE(p.cancel->isVisibleTo(&p.parent));
    // The click disabled the button, so it must be enabled again for the next task even though it
    // is now hidden.
    EXPECT_TRUE(p.cancel->isEnabled());
}

TEST(TaskPresenter, AFailureShowsItsErrorTitleAndASuccessIsDone) {
    Presented p;
    TaskCall<int> failing{"f", json_io::Json::array(), json_io::Json::object(),
                          {[](const JobArguments&) -> int { throw errors::ValueError("bad value"); }}};
    // The key is turned into the box title "Analyze error", while the exception's own text becomes
    // the message.
    failing.error_title_key = QStringLiteral("analyze_error");
    ASSERT_TRUE(p.runner.run("analyze", failing));
    ASSERT_TRUE(gui_test::wait_until([&] { return !p.runner.busy(); }));
    ASSERT_EQ(p.errors.size(), 1u);
    EXPECT_EQ(p.errors[0].first, QStringLiteral("Analyze error"));
    EXPECT_EQ(p.errors[0].second, QStringLiteral("bad value"));
    EXPECT_EQ(p.label->text(), QStringLiteral("Failed"));

    // The presenter says "done" only when the unit's finish says so.
    TaskCall<int> fine{"g", json_io::Json::array(), json_io::Json::object(), {[](const JobArguments&) { return 1; }}};
    fine.finish = [&](int) { p.presenter.finish_progress(true); };
    ASSERT_TRUE(p.runner.run("analyze", fine));
    ASSERT_TRUE(gui_test::wait_until([&] { return !p.runner.busy(); }));
    // Still the one error from the failing task above, so the success added none.
    EXPECT_EQ(p.errors.size(), 1u);
    EXPECT_EQ(p.bar->value(), 100);
    EXPECT_EQ(p.label->text(), QStringLiteral("Done"));

    // The memory label counts the scene's faces the presenter is told of.
    p.faces = {2345678, 300000};
    p.presenter.update_memory_status();
    EXPECT_TRUE(p.memory->text().contains(QStringLiteral("Preview: 300 000/2 345 678 faces"))) << p.memory->text().toStdString();
}
