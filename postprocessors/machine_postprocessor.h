#pragma once
// The contract every G-code dialect writer meets, so callers can hold the writers of the
// selected machines side by side and export one toolpath through each.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/toolpath.h"

namespace murvane::machine_postprocessor {

class MachinePostprocessor {
public:
    virtual ~MachinePostprocessor() = default;

    // The whole program: every line followed by "\n". Pure: no file, no change to the toolpath
    // or the writer, so the same toolpath always gives the same text.
    virtual std::string export_(const Toolpath& toolpath) const = 0;

    // True when |a - b| > eps; every position comparison of the writers goes through it.
    static bool changed(double a, double b, double eps = 0.001);
};

namespace detail {

// Appends whole G-code lines to one growing text and remembers where the last line starts.
class GcodeText {
public:
    explicit GcodeText(std::size_t expected_bytes = 0) { text_.reserve(expected_bytes); }

    // Start a line; pieces follow through add(), and end() closes it.
    GcodeText& begin() {
        last_start_ = text_.size();
        return *this;
    }
    GcodeText& add(std::string_view piece) {
        text_.append(piece);
        return *this;
    }
    GcodeText& fixed(double value, int precision);  // locale-free "%.Nf"
    GcodeText& integer(std::int64_t value);
    void end() { text_.push_back('\n'); }

    // A whole line at once.
    void line(std::string_view whole) { begin().add(whole).end(); }

    // The last line without its "\n" (empty when there is none yet).
    std::string_view last_line() const;

    std::string take() { return std::move(text_); }

private:
    std::string text_;
    std::size_t last_start_ = 0;
};

// Settings must be finite; integers are truncated toward zero like the numeric conversion the
// callers rely on. The error names the writer and the setting.
double finite_setting(std::string_view writer, std::string_view name, double value);
std::int64_t integer_setting(std::string_view writer, std::string_view name, double value);
std::optional<double> optional_setting(std::string_view writer, std::string_view name,
                                       std::optional<double> value);

// Every coordinate (and, when asked, feed and flow) of every move must be finite: a NaN or an
// infinity would otherwise reach the controller as "nan"/"inf" or vanish silently.
void check_moves_finite(std::string_view writer, const Toolpath& toolpath, bool feed_and_flow);

// A calibration that divides extruded volume: zero raises ZeroDivisionError, a non-finite
// value ValueError, before anything is divided.
void check_divisor(std::string_view writer, std::string_view name, double value);

// An axis value that overflowed (huge volume over a tiny calibration) raises ValueError
// instead of reaching the controller as "inf".
void check_axis_value(std::string_view writer, std::size_t move_index, double value);

// The park height shared by the ZU1, Mach3 and Octopus writers: the largest of the last Z,
// end_z and last Z + safe_z, capped at workspace_z but never below the last Z.
double final_lift_z(double cur_z, double end_z, double safe_z, std::optional<double> workspace_z);

}  // namespace detail
}  // namespace murvane::machine_postprocessor

namespace murvane {
using machine_postprocessor::MachinePostprocessor;
}  // namespace murvane
