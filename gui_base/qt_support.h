#pragma once
// The barrier that keeps exceptions out of Qt: every slot, forwarder, timer callback and event
// handler of the interface runs through `guarded`, which reports an escaping error as
// UNHANDLED_EXCEPTION and returns, so the window goes on. `GuardedApplication::notify` is the
// last barrier for event handlers.
#include <QApplication>
#include <QCursor>
#include <QString>

#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

namespace murvane::qt_support {

// The application-wide wait cursor for the lifetime of the guard, restored on every exit.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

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

namespace detail {
template <class Fn, class First, class... Rest>
void call_first(Fn& fn, First&& first, Rest&&...) {
    fn(std::forward<First>(first));
}
}  // namespace detail

// A callable for QObject::connect that runs fn under the barrier. fn takes all of the signal's
// arguments, only the first, or none.
template <class Fn>
auto guarded(const char* where, Fn fn) {
    return [where, fn = std::move(fn)](auto&&... args) mutable noexcept {
        try {
            if constexpr (std::is_invocable_v<Fn&, decltype(args)...>)
                fn(std::forward<decltype(args)>(args)...);
            else if constexpr (std::is_invocable_v<Fn&>)
                fn();
            else
                detail::call_first(fn, std::forward<decltype(args)>(args)...);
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
