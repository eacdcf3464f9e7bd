/*
 * Turns exceptions caught at the Qt boundary into one report. notify() and the header's wrappers
 * pass the current exception to report_unhandled(), which gives it to the installed reporter or,
 * when there is none or it throws, writes a line built with describe() to stderr. The reporter
 * slot is shared, so it is read and replaced under reporter_mutex.
 */
#include "gui_base/qt_support.h"

#include <QMetaType>

#include <cstdio>
#include <mutex>

#include "core/errors.h"

namespace murvane::qt_support {
namespace {

std::mutex reporter_mutex;
UnhandledReporter& reporter_slot() {
    static UnhandledReporter reporter;
    return reporter;
}

}  // namespace

void set_unhandled_reporter(UnhandledReporter reporter) {
    std::lock_guard lock(reporter_mutex);
    reporter_slot() = std::move(reporter);
}

QString describe(std::exception_ptr error) {
    if (!error) return QString();
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exc) {
        return QString::fromStdString(errors::describe_exception(exc));
    } catch (...) {
        return QStringLiteral("UnknownError: non-standard exception");
    }
}

void report_unhandled(const QString& where, std::exception_ptr error) noexcept {
    try {
        UnhandledReporter reporter;
        {
            // Only the copy is made under the lock: a reporter that called
            // set_unhandled_reporter() while it was held would deadlock.
            std::lock_guard lock(reporter_mutex);
            reporter = reporter_slot();
        }
        if (reporter) {
            reporter(where, error);
            return;
        }
    } catch (...) {
        // The reporter failed itself: fall through to stderr.
    }
    // Building the line can throw as well, and an exception leaving a noexcept function would end
    // the program.
    try {
        const QByteArray line = (QStringLiteral("UNHANDLED_EXCEPTION in ") + where + QStringLiteral(": ") +
                                 describe(error) + QStringLiteral("\n"))
                                    .toUtf8();
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    } catch (...) {
    }
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        report_unhandled(QStringLiteral("event handler"), std::current_exception());
        return false;
    }
}

void register_metatypes() { qRegisterMetaType<std::exception_ptr>("std::exception_ptr"); }

}  // namespace murvane::qt_support
