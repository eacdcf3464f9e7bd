#pragma once
// What the operator sees of background tasks: the progress label and bar, the busy box, the
// cancel button and its command, the stage status, the memory label and the failed, cancelled
// or done state at a task's end. It follows the runner's signals; the units that start tasks
// only say what a task is and what its result does.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

class QLabel;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTimer;
class QWidget;

namespace murvane::diagnostics {
class SessionDiagnostics;
}

namespace murvane::main {

class ReportService;
class TaskRunner;
struct TaskEnd;

// How often the status bar's memory figure is refreshed.
inline constexpr int MEMORY_REFRESH_MS = 2000;

// The memory label's text: process memory in MiB (none: unavailable), then the display and full
// face counts of the scene's meshes when there are any.
QString memory_status_text(const QString& lang, std::optional<double> rss, long long source, long long preview);

// The operator message of a failed run's text: the last "Kind: message" line of the worker trace
// (value, runtime, type or file-not-found kind) when the text holds the trace header; the whole
// text otherwise.
QString slice_error_message(const QString& combined);
// What the error box of a failed task shows for its error text: a worker trace comes down to its
// error line's message and the lines after it; any other text stays as it is.
QString operator_error_text(const QString& text);

class TaskPresenter : public QObject {
    Q_OBJECT

public:
    struct Widgets {
        QLabel* progress_label = nullptr;
        QProgressBar* progress_bar = nullptr;
        QPushButton* cancel_button = nullptr;
        QLabel* memory_label = nullptr;
        QStatusBar* status_bar = nullptr;
        // The commands that stay off while a task runs.
        QList<QPointer<QWidget>> task_actions;
        // The parent of the busy box.
        QWidget* box_parent = nullptr;
    };
    struct Services {
        ReportService* report = nullptr;
        diagnostics::SessionDiagnostics* diagnostics = nullptr;
        std::function<QString()> language;
        // The error box of a failed task, with its title.
        std::function<void(const QString& title, const QString& text)> show_error;
        // Full and display face counts of the scene's meshes, for the memory label.
        std::function<std::pair<long long, long long>()> face_counts;
    };

    TaskPresenter(TaskRunner& runner, Widgets widgets, Services services, QObject* parent = nullptr);

    // ---- progress and busy state ----
    void set_actions_enabled(bool enabled);
    void set_progress(double value, const QString& label);
    // Call before a task starts: the label in the bar, the status and the log.
    void start_busy(const QString& label);
    void finish_progress(bool ok);
    // The bar and the status say the task was cancelled.
    void show_cancelled_progress();
    // "A task is already running" in an information box.
    void show_busy_box();

    // ---- cancel ----
    // When a task runs: sets the cancel flag, asks the worker bridge to stop its child and
    // reports the request; otherwise nothing.
    void cancel_current_task();

    // ---- memory label ----
    // The refresh of the status bar's memory figure.
    QTimer* memory_timer() const { return memory_timer_; }
    // Shows the memory figure now and every MEMORY_REFRESH_MS from now on.
    void start_memory_refresh();
    // "Memory: 413 MB | Preview: 300 000/2 345 678 faces".
    void update_memory_status();

private:
    void on_task_started();
    // The progress of every task: the runner has journalled its stage by now.
    void on_worker_progress(int value, const QString& label);
    // The runner went idle: actions back on, cancel button away.
    void on_task_idle();
    void on_task_failed(const TaskEnd& end, const QString& error_title_key);
    void on_task_finished(const TaskEnd& end, bool ok);
    QString language() const;

    TaskRunner& runner_;
    Widgets widgets_;
    Services services_;
    QTimer* memory_timer_ = nullptr;
};

}  // namespace murvane::main
