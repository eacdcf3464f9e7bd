#pragma once
// Progress and cancel values that long operations take and pass down.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "core/errors.h"

namespace murvane::cancel {

inline constexpr const char* CANCELLED_MESSAGE = "Операция отменена";

// Shared between the thread that sets it and the operation that polls it.
class CancelFlag {
public:
    CancelFlag() : state_(std::make_shared<std::atomic<bool>>(false)) {}
    void set() const { state_->store(true, std::memory_order_relaxed); }
    void clear() const { state_->store(false, std::memory_order_relaxed); }
    bool is_set() const { return state_->load(std::memory_order_relaxed); }

private:
    std::shared_ptr<std::atomic<bool>> state_;
};

// The core's own interruption error for a cancel seen inside a long operation.
class OperationInterrupted : public errors::Error {
public:
    OperationInterrupted() : errors::Error("OperationInterrupted", CANCELLED_MESSAGE) {}
    explicit OperationInterrupted(const std::string& message)
        : errors::Error("OperationInterrupted", message) {}
};

// Percent 0..100 and a label.
using ProgressCallback = std::function<void(int, const std::string&)>;

// Maps a nested stage's own 0..100 into [lo, hi] of the caller's scale.
ProgressCallback sub_progress(ProgressCallback parent, int lo, int hi);

// Raises OperationInterrupted when the (optional) flag is set.
void check(const CancelFlag* flag);

}  // namespace murvane::cancel
