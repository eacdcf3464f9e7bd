/*
 * Gives machine writers their common parts: appending numbers to the G-code text, checking
 * settings and moves, and working out the final lift. The checks throw errors whose text names the
 * writer and the setting or move at fault. finite_setting() and optional_setting() hand the value
 * back, so a constructor can check and store it in one expression. final_lift_z() tests nothing
 * itself and expects finite numbers.
 */
#include "postprocessors/machine_postprocessor.h"

#include <cmath>

#include "core/errors.h"
#include "core/pynum.h"

namespace murvane::machine_postprocessor {

// A difference of exactly eps counts as unchanged, and NaN on either side gives false, so moves
// have to be checked as finite beforehand.
bool MachinePostprocessor::changed(double a, double b, double eps) { return std::fabs(a - b) > eps; }

namespace detail {

GcodeText& GcodeText::fixed(double value, int precision) {
    text_.append(pynum::format_fixed(value, precision));
    return *this;
}

GcodeText& GcodeText::integer(std::int64_t value) {
    text_.append(pynum::str(value));
    return *this;
}

std::string_view GcodeText::last_line() const {
    if (text_.empty()) return {};
    std::string_view all(text_);
    return all.substr(last_start_, all.size() - last_start_ - 1);
}

namespace {
std::string writer_setting(std::string_view writer, std::string_view name) {
    std::string out(writer);
    out += " setting ";
    out += name;
    return out;
}
}  // namespace

double finite_setting(std::string_view writer, std::string_view name, double value) {
    if (!std::isfinite(value)) {
        throw errors::ValueError(writer_setting(writer, name) + " must be a finite number, got " +
                                 pynum::repr(value));
    }
    return value;
}

std::int64_t integer_setting(std::string_view writer, std::string_view name, double value) {
    // Kept outside the try so that NaN and infinity raise ValueError, and only a failed conversion
    // becomes OverflowError.
    finite_setting(writer, name, value);
    try {
        return pynum::trunc_int(value);
    } catch (const errors::Error&) {
        throw errors::OverflowError(writer_setting(writer, name) + " is out of the integer range: " +
                                    pynum::repr(value));
    }
}

std::optional<double> optional_setting(std::string_view writer, std::string_view name,
                                       std::optional<double> value) {
    if (value) finite_setting(writer, name, *value);
    return value;
}

// Stops at the first bad number and names its field and its move, counted from 0. With
// feed_and_flow false, a bad feed rate or flow passes unnoticed.
void check_moves_finite(std::string_view writer, const Toolpath& toolpath, bool feed_and_flow) {
    const auto fail = [&](std::size_t index, const char* field, double value) {
        throw errors::ValueError(std::string(writer) + ": toolpath move " + pynum::str(static_cast<std::int64_t>(index)) +
                                 " has a non-finite " + field + " (" + pynum::repr(value) + ")");
    };
    const auto& moves = toolpath.moves;
    for (std::size_t i = 0; i < moves.size(); ++i) {
        const ToolpathMove& m = moves[i];
        if (!std::isfinite(m.x)) fail(i, "x", m.x);
        if (!std::isfinite(m.y)) fail(i, "y", m.y);
        if (!std::isfinite(m.z)) fail(i, "z", m.z);
        if (feed_and_flow) {
            if (!std::isfinite(m.feedrate)) fail(i, "feedrate", m.feedrate);
            if (!std::isfinite(m.flow)) fail(i, "flow", m.flow);
        }
    }
}

void check_divisor(std::string_view writer, std::string_view name, double value) {
    // Tested before finiteness so that zero gets its own kind of error; -0.0 compares equal and is
    // caught too. Negative values pass.
    if (value == 0.0) {
        throw errors::ZeroDivisionError(writer_setting(writer, name) +
                                        " is 0: extruded volume cannot be converted to axis units");
    }
    finite_setting(writer, name, value);
}

void check_axis_value(std::string_view writer, std::size_t move_index, double value) {
    // Finite inputs can still overflow when divided: 1e10 over 1e-300 is infinite.
    if (!std::isfinite(value)) {
        throw errors::ValueError(std::string(writer) + ": the extrusion value of toolpath move " +
                                 pynum::str(static_cast<std::int64_t>(move_index)) + " is not a finite number (" +
                                 pynum::repr(value) + ")");
    }
}

double final_lift_z(double cur_z, double end_z, double safe_z, std::optional<double> workspace_z) {
    // The target is the highest of cur_z, end_z and cur_z + safe_z: 30, 200 and 80 give 200. A
    // workspace_z of 180 lowers that to 180. The outer maximum with cur_z comes last, so a
    // workspace_z of 20 gives 30 and the head is not sent down into the part.
    double final_z = pynum::py_max(pynum::py_max(cur_z, end_z), cur_z + safe_z);
    if (workspace_z) final_z = pynum::py_max(cur_z, pynum::py_min(final_z, *workspace_z));
    return final_z;
}

}  // namespace detail
}  // namespace murvane::machine_postprocessor
