// Exit while a slice runs, on a real window with the task on a real thread: Yes stops the task and
// the window closes once its thread has ended; a result that arrives while the question is open
// opens no box of its own then.
#include <QApplication>
#include <QProgressBar>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "document/project_document.h"
#include "units/task_runner.h"
#include "box_watch.h"
#include "units/slice_controller.h"
#include "engine/slicer_adapter.h"
#include "units/diagnostics.h"
#include "window/main_window.h"
#include "ui/project_files_dock.h"
#include "tests/desktop/window_parts.h"

using namespace murvane;
using main::MainWindow;
using json_io::Json;

namespace {

const QString STOP_QUESTION = QStringLiteral("Остановить текущую операцию и закрыть программу?");

enum class Job {
    // Returns a good slice result once released; its handler would show the G-code check box.
    ReturnsWhenReleased,
    // Runs until the task is cancelled.
    RunsUntilCancelled,
};

main::CommandTask slice_job(Job kind, std::atomic<bool>* release) {
    workers::Job<slicer_adapter::CommandResult> job;
    job.takes_cancel_event = true;
    job.takes_progress_callback = true;
    job.call = [kind, release](const workers::JobArguments& args) -> slicer_adapter::CommandResult {
        args.progress_callback(74, "Слой 404/481");
        for (;;) {
            if (kind == Job::ReturnsWhenReleased && release->load()) break;
            if (kind == Job::RunsUntilCancelled && args.cancel_event->is_set()) throw slicer_adapter::OperationCancelled();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        slicer_adapter::CommandResult result;
        result.ok = true;
        result.command = {"worker", "mesh"};
        return result;
    };
    return main::CommandTask{"SlicerAdapter.slice_mesh", Json::array(), Json::object(), job};
}

std::vector<std::string> close_events(MainWindow& w) {
    std::vector<std::string> out;
    for (const auto& r : w.services.diagnostics->records())
        if (r.kind == "event" && r.name.starts_with("APPLICATION_CLOSE")) out.push_back(r.name);
    return out;
}

}  // namespace

TEST(CloseDuringTask, AnswerToTheStopQuestion) {
    using B = QMessageBox::StandardButton;
    struct Case {
        const char* name;
        Job job;
        // The task's thread has ended before the operator answers.
        bool answer_after_the_end;
        B answer;
        bool closes;
        std::vector<std::string> events;
    } cases[] = {
        {"Yes while the slice runs", Job::RunsUntilCancelled, false, B::Yes, true,
         {"APPLICATION_CLOSE_REQUESTED", "APPLICATION_CLOSE_DEFERRED", "APPLICATION_CLOSE_REQUESTED", "APPLICATION_CLOSED"}},
        {"Yes after the slice ended behind the box", Job::ReturnsWhenReleased, true, B::Yes, true,
         {"APPLICATION_CLOSE_REQUESTED", "APPLICATION_CLOSED"}},
        {"No after the slice ended behind the box", Job::ReturnsWhenReleased, true, B::No, false,
         {"APPLICATION_CLOSE_REQUESTED", "APPLICATION_CLOSE_CANCELLED"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow w;
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        std::atomic<bool> release{false};
        int most_open = 0;
        gui_test::BoxWatch* watch = nullptr;
        gui_test::BoxWatch boxes([&](QMessageBox& box) -> std::optional<B> {
            most_open = std::max(most_open, watch->open());
            if (box.text() != STOP_QUESTION) return B::Ok;
            if (!c.answer_after_the_end) return c.answer;
            // Let the task end, and answer once its thread has finished with nothing shown on top.
            release = true;
            if (w.runner().running() || watch->open() > 1) return std::nullopt;
            return c.answer;
        });
        watch = &boxes;

        w.runner().run(QStringLiteral("slice"), w.slice().slice_task(slice_job(c.job, &release)));
        // Closed at once only when nothing was left to stop.
        EXPECT_EQ(w.close(), c.closes && c.answer_after_the_end);
        if (c.closes) EXPECT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }, 10000));
        else EXPECT_TRUE(QTest::qWaitFor([&] { return !w.runner().busy(); }, 10000));

        EXPECT_EQ(close_events(w), c.events);
        ASSERT_FALSE(boxes.seen.empty());
        EXPECT_EQ(boxes.seen[0].title, QStringLiteral("Выполняется операция"));
        EXPECT_EQ(boxes.seen[0].text, STOP_QUESTION);
        // Nothing is stacked on the question.
        EXPECT_EQ(most_open, 1);
        if (c.closes) {
            EXPECT_EQ(boxes.seen.size(), 1u);
        } else {
            // Kept open: the result is handled after the answer, its check box included.
            EXPECT_TRUE(QTest::qWaitFor([&] { return boxes.seen.size() == 2; }, 10000));
            ASSERT_EQ(boxes.seen.size(), 2u);
            EXPECT_EQ(boxes.seen[1].title, QStringLiteral("Проверка G-code"));
            EXPECT_TRUE(w.isVisible());
            EXPECT_FALSE(w.runner().closing());
            EXPECT_FALSE(w.services.diagnostics->events("TASK_FINISHED").empty());
        }
        w.runner().keep_open();
    }
}

TEST(CloseDuringTask, TheBarUnderTheSaveQuestionSaysTheTaskWasStopped) {
    using B = QMessageBox::StandardButton;
    struct Case {
        const char* name;
        Job job;
        bool answer_after_the_end;  // the outcome is dropped rather than the task stopped
    } cases[] = {
        {"Yes while the slice runs", Job::RunsUntilCancelled, false},
        {"Yes after the slice ended behind the box", Job::ReturnsWhenReleased, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow w;
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        w.document().add_file(QStringLiteral("/tmp/model0.stl"));  // unsaved: the save question
        std::atomic<bool> release{false};
        std::optional<std::pair<int, QString>> under_save;
        gui_test::BoxWatch boxes([&](QMessageBox& box) -> std::optional<B> {
            if (box.text() == STOP_QUESTION) {
                if (!c.answer_after_the_end) return B::Yes;
                release = true;
                if (w.runner().running()) return std::nullopt;
                return B::Yes;
            }
            under_save.emplace(gui_test::parts(w).status.progress_bar->value(), gui_test::parts(w).status.progress_label->text());
            return B::Cancel;
        });
        w.runner().run(QStringLiteral("slice"), w.slice().slice_task(slice_job(c.job, &release)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return gui_test::parts(w).status.progress_bar->value() == 74; }, 10000));
        w.close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return under_save.has_value(); }, 10000));
        EXPECT_EQ(under_save->first, 0);
        EXPECT_EQ(under_save->second, QStringLiteral("Операция отменена"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.runner().busy(); }, 10000));
        w.runner().keep_open();
        w.document().set_files({});
    }
}
