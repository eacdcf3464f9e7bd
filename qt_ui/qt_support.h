#pragma once
// The barrier that keeps exceptions out of Qt: every slot, forwarder, timer callback and event
// handler of the interface runs through `guarded`, which reports an escaping error as
// UNHANDLED_EXCEPTION and returns, so the window goes on. `GuardedApplication::notify` is the
// last barrier for event handlers.
#include <QApplication>
#include <QString>

#include <exception>
#include <functional>
#include <utility>

namespace murvane::qt_support {

// Receives every error caught by the barrier: where it was caught and the error itself. The
// main window installs one that journals UNHANDLED_EXCEPTION; without one, stderr.
using UnhandledReporter = std::function<void(const QString& where, std::exception_ptr error)>;
void set_unhandled_reporter(UnhandledReporter reporter);
void report_unhandled(const QString& where, std::exception_ptr error) noexcept;

// "Kind: message" of any stored exception.
QString describe(std::exception_ptr error);

// Runs fn, catching whatever it throws.
template <class Fn>
void run_guarded(const char* where, Fn&& fn) noexcept {
    try {
        std::forward<Fn>(fn)();
    } catch (...) {
        report_unhandled(QString::fromUtf8(where), std::current_exception());
    }
}

// A callable for QObject::connect that runs fn under the barrier with the signal's arguments.
template <class Fn>
auto guarded(const char* where, Fn fn) {
    return [where, fn = std::move(fn)](auto&&... args) mutable noexcept {
        try {
            fn(std::forward<decltype(args)>(args)...);
        } catch (...) {
            report_unhandled(QString::fromUtf8(where), std::current_exception());
        }
    };
}

class GuardedApplication : public QApplication {
public:
    GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};

// Registers the value types that travel through queued signals (std::exception_ptr, task
// results). Safe to call more than once.
void register_metatypes();

}  // namespace murvane::qt_support

Q_DECLARE_METATYPE(std::exception_ptr)
