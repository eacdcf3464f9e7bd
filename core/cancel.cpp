/*
 * Scales nested progress into the caller's range and turns a set cancel flag into an exception;
 * without a parent callback there is nothing to wrap.
 */
#include "core/cancel.h"

#include <algorithm>

namespace murvane::cancel {

ProgressCallback sub_progress(ProgressCallback parent, int lo, int hi) {
    if (!parent) {
        return {};
    }
    return [parent = std::move(parent), lo, hi](int value, const std::string& label) {
        const int clamped = std::clamp(value, 0, 100);
        // With lo 20 and hi 60, a nested 50 reports 40.
        parent(lo + (hi - lo) * clamped / 100, label);
    };
}

void check(const CancelFlag* flag) {
    if (flag != nullptr && flag->is_set()) {
        throw OperationInterrupted();
    }
}

}  // namespace murvane::cancel
