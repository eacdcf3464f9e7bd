#pragma once
// Runs a slot or event-handler body so that no exception leaves it into Qt.
#include <exception>
#include <utility>

namespace murvane::widget_guard {

// Reports an exception caught at a Qt boundary and lets the program go on.
void report_unhandled(const char* where, std::exception_ptr error) noexcept;

template <class F>
void guarded(const char* where, F&& body) noexcept {
    try {
        std::forward<F>(body)();
    } catch (...) {
        report_unhandled(where, std::current_exception());
    }
}

}  // namespace murvane::widget_guard
