/*
 * Converts doubles and 64-bit integers to text and back, and rounds, divides and sums them,
 * largely by Python's rules. Fixed text and decimal rounding share one path: a fast scaled integer
 * when the rounding direction is certain, otherwise the exact conversion of std::to_chars. Parsing
 * strips whitespace, checks the grammar itself and hands only cleaned digits to strtod_l.
 * Formatting splits a format specifier into a Spec, builds the text of the absolute value, and
 * adds sign and padding last. The only shared state is a C locale handle, made once, which keeps
 * number reading independent of the process locale.
 */
#include "core/pynum.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

#include "core/error_kinds.h"

namespace murvane::pynum {

// The handle is created on the first call, in a way the language makes thread-safe, and kept for
// the life of the process; callers must not free it.
locale_t c_locale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

namespace {

// Expects an infinity or NaN. NaN is tested first because its comparisons are false and it would
// otherwise come out as "inf".
std::string nonfinite_text(double x) {
    if (std::isnan(x)) return "nan";
    return x < 0 ? "-inf" : "inf";
}

// Each of these powers is exactly representable as a double. The highest index, 12, is the
// precision limit that fast_scaled checks, so the two must change together.
constexpr double POW10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12};

// |x| * 10^precision rounded to an integer by plain arithmetic, when the rounding direction of the
// exact value is certain: the scaled value must lie clearly away from a half. About ten times
// faster than the exact decimal conversion, which stays the road for everything else.
bool fast_scaled(double x, int precision, std::uint64_t& rounded) {
    if (precision < 0 || precision > 12) return false;
    const double y = std::fabs(x) * POW10[precision];
    // Written as a negation so that NaN and infinity are refused too. The tie margin below refuses
    // even earlier: from y = 5e14 on it reaches 0.5, which no fraction can exceed, so accepted
    // integers are well inside the exact range of a double.
    if (!(y < 4e15)) return false;
    const double whole = std::floor(y);
    const double frac = y - whole;
    // The product is within half an ulp of the exact one; keep well clear of the tie.
    if (std::fabs(frac - 0.5) <= y * 1e-15 + 1e-300) return false;
    // For 3.14159 at precision 2, y is about 314.159 and the result 314. For 2.675 y is about
    // 267.5, inside the margin, so the function has already returned false and the exact road
    // decides.
    rounded = static_cast<std::uint64_t>(whole) + (frac > 0.5 ? 1u : 0u);
    return true;
}

// Fixed text from the fast scaled integer.
bool fast_fixed(double x, int precision, std::string& out) {
    // False means that out has not been written and the caller must convert another way.
    std::uint64_t r = 0;
    if (!fast_scaled(x, precision, r)) return false;
    char digits[24];
    auto res = std::to_chars(digits, digits + sizeof digits, r);
    std::size_t n = static_cast<std::size_t>(res.ptr - digits);
    const std::size_t p = static_cast<std::size_t>(precision);
    out.clear();
    // The sign bit is used instead of x < 0 so that -0.0 and values rounding to zero keep their
    // minus: -0.001 at precision 2 gives "-0.00".
    if (std::signbit(x)) out.push_back('-');
    // Too few digits to reach the units place: scaled 5 at precision 2 has n = 1, so one zero is
    // inserted and the text is "0.05".
    if (n <= p) {
        out.push_back('0');
        if (p > 0) {
            out.push_back('.');
            out.append(p - n, '0');
            out.append(digits, n);
        }
        return true;
    }
    // Scaled 314 at precision 2 splits into "3" and "14".
    out.append(digits, n - p);
    if (p > 0) {
        out.push_back('.');
        out.append(digits + (n - p), p);
    }
    return true;
}

// Expects a finite x; the callers deal with infinities and NaN first.
std::string to_chars_fixed(double x, int precision) {
    if (std::string fast; fast_fixed(x, precision, fast)) return fast;
    // Most values fit a small stack buffer; fixed text of large values (1e308 has 309 digits)
    // plus a long precision takes the slow road.
    char small[64];
    auto res = std::to_chars(small, small + sizeof small, x, std::chars_format::fixed, precision);
    // The only failure std::to_chars reports is too little room, so an error here means the text
    // is longer than the stack buffer.
    if (res.ec == std::errc()) return std::string(small, static_cast<std::size_t>(res.ptr - small));
    // 330 leaves room for 309 integer digits, a sign and the point; the requested decimals are
    // added on top.
    std::string buf(static_cast<std::size_t>(330 + std::max(precision, 0)), '\0');
    res = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, precision);
    buf.resize(static_cast<std::size_t>(res.ptr - buf.data()));
    return buf;
}

// The extra 40 characters cover the sign, the leading digit, the point and the exponent.
std::string to_chars_sci(double x, int precision) {
    std::string buf(static_cast<std::size_t>(40 + std::max(precision, 0)), '\0');
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::scientific, precision);
    buf.resize(static_cast<std::size_t>(res.ptr - buf.data()));
    return buf;
}

// General form picks fixed or scientific by magnitude and drops trailing zeros, as printf's %g
// does.
std::string to_chars_general(double x, int precision) {
    std::string buf(static_cast<std::size_t>(40 + std::max(precision, 0)), '\0');
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::general, precision);
    buf.resize(static_cast<std::size_t>(res.ptr - buf.data()));
    return buf;
}

// Shortest digits and decimal exponent of |x| (x finite, non-zero): value = 0.d1d2... * 10^(exp+1).
void shortest_digits(double x, std::string& digits, int& exp10) {
    // Without a precision std::to_chars gives the fewest digits that read back to the same double.
    // 1234.5 comes as "1.2345e+03" and yields digits "12345" and exp10 3.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    const auto e = s.find('e');
    digits.clear();
    for (char c : s.substr(0, e)) {
        if (c != '.') digits.push_back(c);
    }
    // Copied into a std::string because atoi needs a terminating zero, which buf does not have.
    exp10 = std::atoi(std::string(s.substr(e + 1)).c_str());
}

// Exponent with sign and at least two digits: "e+05", "e-12", "e+300".
std::string exponent_text(int exp10) {
    std::string out = exp10 < 0 ? "e-" : "e+";
    const int a = std::abs(exp10);
    if (a < 10) out.push_back('0');
    out += std::to_string(a);
    return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits with single underscores between them; returns the position after them (start when none).
std::size_t scan_digits(std::string_view s, std::size_t i, std::string& out) {
    // Appends to out without clearing it, so a caller can collect several digit runs in one
    // string. "1_000" adds "1000"; a leading, doubled or trailing underscore ends the run and is
    // left for the caller to reject.
    const std::size_t start = i;
    while (i < s.size()) {
        if (is_digit(s[i])) {
            out.push_back(s[i]);
            ++i;
        } else if (s[i] == '_' && i > start && i + 1 < s.size() && is_digit(s[i + 1]) && is_digit(s[i - 1])) {
            // The underscore is dropped, not copied, since strtod_l would stop at it.
            ++i;
        } else {
            break;
        }
    }
    return i;
}

// The whole text must match the grammar before strtod_l sees it. This keeps out forms strtod_l
// would accept by itself, such as hexadecimal, and trailing text such as "1.5mm".
std::optional<double> parse_float_impl(std::string_view raw) {
    std::string_view s = strip(raw);
    if (s.empty()) return std::nullopt;
    std::size_t i = 0;
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        i = 1;
    }
    // Words are compared without regard to ASCII case and after the sign, so "-INF" is valid; a
    // sign before "nan" has no effect.
    const std::string word = lower_ascii(s.substr(i));
    if (word == "inf" || word == "infinity") {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (word == "nan") {
        return std::numeric_limits<double>::quiet_NaN();
    }
    // Only a minus is carried over; a leading plus is accepted and dropped.
    std::string clean = negative ? "-" : "";
    const std::size_t int_start = i;
    i = scan_digits(s, i, clean);
    bool has_digits = i > int_start;
    if (i < s.size() && s[i] == '.') {
        clean.push_back('.');
        ++i;
        const std::size_t frac_start = i;
        i = scan_digits(s, i, clean);
        // Digits on one side of the point are enough: "5." and ".5" pass, a lone "." does not.
        has_digits = has_digits || i > frac_start;
    }
    if (!has_digits) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        clean.push_back('e');
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            clean.push_back(s[i]);
            ++i;
        }
        const std::size_t exp_start = i;
        i = scan_digits(s, i, clean);
        // An exponent mark needs at least one digit after its optional sign, so "1e" and "1e+" are
        // refused.
        if (i == exp_start) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    // The point in clean is read as a decimal point whatever the process locale. A value too large
    // for a double, such as "1e999", becomes infinity and not an error.
    return strtod_l(clean.c_str(), nullptr, c_locale());
}

// Returns nothing for two different reasons; overflow tells a well-formed number that does not fit
// from text that is no integer.
std::optional<std::int64_t> parse_int_impl(std::string_view raw, bool& overflow) {
    overflow = false;
    std::string_view s = strip(raw);
    if (s.empty()) return std::nullopt;
    std::size_t i = 0;
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        i = 1;
    }
    std::string digits;
    const std::size_t end = scan_digits(s, i, digits);
    if (end == i || end != s.size()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, because unsigned arithmetic would wrap silently. For
        // "18446744073709551616" the value before the last digit is 1844674407370955161, one above
        // the limit of 1844674407370955160 for the digit 6.
        if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
            overflow = true;
            return std::nullopt;
        }
        value = value * 10 + d;
    }
    // The negative range reaches one further, so "-9223372036854775808" is accepted while the same
    // digits without a minus overflow.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    if (value > limit) {
        overflow = true;
        return std::nullopt;
    }
    // Negating as unsigned and then casting also works for 2^63, whose positive value does not fit
    // a signed integer.
    if (negative) return static_cast<std::int64_t>(0 - value);
    return static_cast<std::int64_t>(value);
}

// Rounds a non-negative decimal integer text at the position keep (digits before it stay),
// half to even, with "rest_nonzero" telling whether anything beyond the text is non-zero.
std::string round_digit_string(const std::string& digits, std::size_t keep, bool rest_nonzero) {
    // Works on text because the integer may have far more digits than a 64-bit type holds. "1250"
    // kept to 2 digits is a tie after an even 2 and gives "1200"; "1350" gives "1400".
    if (keep >= digits.size()) return digits;
    std::string head = digits.substr(0, keep);
    const char first_dropped = digits[keep];
    bool beyond_nonzero = rest_nonzero;
    for (std::size_t k = keep + 1; k < digits.size() && !beyond_nonzero; ++k) {
        // One non-zero digit after the first dropped one, or a non-zero fraction reported by the
        // caller, turns an apparent tie into a clear round up.
        beyond_nonzero = digits[k] != '0';
    }
    bool up = false;
    if (first_dropped > '5') {
        up = true;
    } else if (first_dropped == '5') {
        if (beyond_nonzero) {
            up = true;
        } else {
            // With no digits kept the number before the tie counts as 0, which is even: "50" kept
            // to 0 digits rounds to zero, while "60" gives "100".
            const int last = head.empty() ? 0 : head.back() - '0';
            up = (last % 2) == 1;
        }
    }
    if (head.empty()) head = "0";
    if (up) {
        // The carry runs leftwards through nines. "996" kept to 2 digits turns "99" into "00", k
        // passes the start, and the inserted 1 gives "1000".
        int k = static_cast<int>(head.size()) - 1;
        while (k >= 0) {
            if (head[static_cast<std::size_t>(k)] == '9') {
                head[static_cast<std::size_t>(k)] = '0';
                --k;
            } else {
                ++head[static_cast<std::size_t>(k)];
                break;
            }
        }
        if (k < 0) head.insert(head.begin(), '1');
    }
    // Zeros in place of the dropped digits keep the magnitude.
    return head + std::string(digits.size() - keep, '0');
}

struct Spec {
    // The starting values mean "not given"; precision -1 and type 0 in particular select the
    // defaults in the format functions.
    char fill = ' ';
    char align = 0;  // '<', '>', '^', '=' or 0 (default)
    char sign = '-';
    bool alternate = false;
    int width = 0;
    char grouping = 0;  // ',' or '_' or 0
    int precision = -1;
    char type = 0;
};

// Parts are accepted in one fixed order: fill and alignment, sign, '#', '0', width, grouping,
// precision, type. Each is optional, and whatever remains at the end is an error.
Spec parse_spec(std::string_view spec) {
    Spec out;
    std::size_t i = 0;
    auto is_align = [](char c) { return c == '<' || c == '>' || c == '^' || c == '='; };
    // The second character is looked at first, so an alignment sign can itself be the fill: "<<10"
    // fills with '<' and aligns left.
    if (spec.size() >= 2 && is_align(spec[1])) {
        out.fill = spec[0];
        out.align = spec[1];
        i = 2;
    } else if (!spec.empty() && is_align(spec[0])) {
        out.align = spec[0];
        i = 1;
    }
    if (i < spec.size() && (spec[i] == '+' || spec[i] == '-' || spec[i] == ' ')) {
        out.sign = spec[i];
        ++i;
    }
    if (i < spec.size() && spec[i] == '#') {
        out.alternate = true;
        ++i;
    }
    if (i < spec.size() && spec[i] == '0') {
        // A leading zero is shorthand for filling with zeros between the sign and the digits, so
        // "08.2f" turns -3.5 into "-0003.50".
        if (out.align == 0) {
            out.fill = '0';
            out.align = '=';
        }
        ++i;
    }
    while (i < spec.size() && is_digit(spec[i])) {
        out.width = out.width * 10 + (spec[i] - '0');
        ++i;
    }
    if (i < spec.size() && (spec[i] == ',' || spec[i] == '_')) {
        out.grouping = spec[i];
        ++i;
    }
    if (i < spec.size() && spec[i] == '.') {
        ++i;
        if (i >= spec.size() || !is_digit(spec[i])) {
            throw errors::ValueError("Format specifier missing precision");
        }
        // Moves from "not given" to zero before the digits are added; otherwise -1 would enter the
        // sum.
        out.precision = 0;
        while (i < spec.size() && is_digit(spec[i])) {
            out.precision = out.precision * 10 + (spec[i] - '0');
            ++i;
        }
    }
    if (i < spec.size()) {
        out.type = spec[i];
        ++i;
    }
    if (i != spec.size()) {
        throw errors::ValueError("Invalid format specifier '" + std::string(spec) + "'");
    }
    return out;
}

// Groups the integer digits of an unsigned number text (digits, then optional '.', exponent...).
std::string apply_grouping(const std::string& body, char separator) {
    // Stops at the first character that is not a digit, so decimals and exponent stay ungrouped:
    // "1234.5678" becomes "1,234.5678". The body must come without a sign.
    std::size_t end = 0;
    while (end < body.size() && is_digit(body[end])) ++end;
    return group_thousands(body.substr(0, end), separator) + body.substr(end);
}

// Sign and body arrive separately because '=' puts the fill between them: "-" and "5" at width 5
// with zeros give "-0005".
std::string pad(const std::string& sign, const std::string& body, const Spec& spec) {
    const std::size_t len = sign.size() + body.size();
    // The width is a minimum; longer text is returned whole, never cut.
    if (spec.width <= 0 || len >= static_cast<std::size_t>(spec.width)) return sign + body;
    const std::size_t fill_count = static_cast<std::size_t>(spec.width) - len;
    const std::string fill(fill_count, spec.fill);
    switch (spec.align) {
        case '<':
            return sign + body + fill;
        case '^': {
            // An odd remainder goes to the right: of three fill characters one stands left and two
            // right.
            const std::size_t left = fill_count / 2;
            return std::string(left, spec.fill) + sign + body + std::string(fill_count - left, spec.fill);
        }
        case '=':
            return sign + fill + body;
        default:
            return fill + sign + body;
    }
}

// The sign option matters only for values that are not negative; a minus is always shown.
std::string sign_text(bool negative, char sign) {
    if (negative) return "-";
    if (sign == '+') return "+";
    if (sign == ' ') return " ";
    return "";
}

// Python's repr-style text when no type is given but a precision is: like "g", with at least
// one digit after the point in fixed notation.
std::string format_none_type(double a, int precision) {
    const int p = precision == 0 ? 1 : precision;
    // The exponent is taken after rounding, since rounding can move it. At precision 2, 0.00009999
    // becomes "1.0e-04", so it qualifies for fixed notation and ends as "0.0001".
    std::string sci = to_chars_sci(a, p - 1);
    const auto e = sci.find('e');
    const int exp10 = std::atoi(sci.c_str() + e + 1);
    if (exp10 >= -4 && exp10 < p) {
        // That many decimals leave p significant digits: 3.14159 at p = 3 has exponent 0 and gets
        // two, "3.14".
        std::string fixed = to_chars_fixed(a, p - 1 - exp10);
        if (fixed.find('.') != std::string::npos) {
            while (fixed.back() == '0') fixed.pop_back();
            if (fixed.back() == '.') fixed.push_back('0');
        } else {
            fixed += ".0";
        }
        return fixed;
    }
    std::string mant = sci.substr(0, e);
    if (mant.find('.') != std::string::npos) {
        while (mant.back() == '0') mant.pop_back();
        if (mant.back() == '.') mant.pop_back();
    }
    // Trailing zeros and a bare point are gone from the mantissa by now, so 1.5e20 at precision 3
    // is "1.5e+20".
    return mant + exponent_text(exp10);
}

}  // namespace

// ---- rounding ----

double round_to(double x, int ndigits) {
    // Returning zero as it came keeps the sign of -0.0.
    if (!std::isfinite(x) || x == 0.0) return x;
    if (ndigits >= 0) {
        // So many places lie far below the spacing of even the smallest doubles, so rounding could
        // not change x.
        if (ndigits > 330) return x;
        // The scaled integer and the power of ten are exact doubles, so their quotient is the
        // double nearest the rounded decimal: what reading the fixed text back would give.
        if (std::uint64_t r = 0; fast_scaled(x, ndigits, r)) {
            return std::copysign(static_cast<double>(r) / POW10[ndigits], x);
        }
        // The exact decimal expansion settles near-ties: 2.675 is stored slightly below its
        // written value, so two places give "2.67".
        const std::string text = to_chars_fixed(x, ndigits);
        const double out = strtod_l(text.c_str(), nullptr, c_locale());
        // Keep the sign of a value that rounds to zero (round(-0.001, 2) == -0.0).
        return out == 0.0 ? std::copysign(0.0, x) : out;
    }
    // Negative ndigits: round the exact integer part at a power of ten.
    const double whole = std::trunc(std::fabs(x));
    // The fraction has to be remembered because it breaks ties. Rounding 25.0 to tens gives 20,
    // but 25.5 gives 30, although the digits are "25" in both cases.
    const bool frac_nonzero = std::fabs(x) != whole;
    const std::string digits = to_chars_fixed(whole, 0);
    const std::size_t drop = static_cast<std::size_t>(-ndigits);
    double out = 0.0;
    // When drop equals the digit count no digit is kept and the result is zero or one unit: 60
    // rounded to hundreds is 100. With a larger drop out stays 0.0.
    if (drop <= digits.size()) {
        const std::string rounded = round_digit_string(digits, digits.size() - drop, frac_nonzero);
        out = strtod_l(rounded.c_str(), nullptr, c_locale());
    } else if (drop == digits.size() + 1) {
        // Everything is below half of the unit unless the value is at least 5 * 10^(drop-1).
        out = 0.0;
    }
    // The work above is done on |x|; the sign returns here, also on a zero result, so -4 rounded
    // to tens is -0.0.
    return std::copysign(out, x);
}

std::int64_t round_int(double x) {
    if (std::isnan(x)) throw errors::ValueError("cannot convert float NaN to integer");
    if (std::isinf(x)) throw errors::OverflowError("cannot convert float infinity to integer");
    // Follows the current rounding mode, which by default takes halves to even: 2.5 gives 2, 3.5
    // gives 4.
    const double r = std::nearbyint(x);
    // The upper bound is strict because 2^63 is a double but not an int64, and casting a value
    // outside the range is undefined behaviour.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) {
        throw errors::OverflowError("integer out of range");
    }
    return static_cast<std::int64_t>(r);
}

std::int64_t trunc_int(double x) {
    if (std::isnan(x)) throw errors::ValueError("cannot convert float NaN to integer");
    if (std::isinf(x)) throw errors::OverflowError("cannot convert float infinity to integer");
    // Drops the fraction towards zero, so -2.7 gives -2; the range rule is that of round_int.
    const double r = std::trunc(x);
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) {
        throw errors::OverflowError("integer out of range");
    }
    return static_cast<std::int64_t>(r);
}

std::int64_t floor_mod(std::int64_t a, std::int64_t n) {
    if (n == 0) throw errors::ZeroDivisionError("integer modulo by zero");
    const std::int64_t r = a % n;
    // The language's % takes the sign of a, while the result here must take the sign of n. -7 and
    // 3 leave -1, corrected to 2; 7 and -3 leave 1, corrected to -2.
    return (r != 0 && ((r < 0) != (n < 0))) ? r + n : r;
}

double floor_mod(double a, double n) {
    if (n == 0.0) throw errors::ZeroDivisionError("float modulo");
    double r = std::fmod(a, n);
    if (r != 0.0) {
        // The same correction as for integers: -1.0 and 3.0 give 2.0.
        if ((n < 0) != (r < 0)) r += n;
    } else {
        // A zero remainder takes the sign of the divisor, so 6.0 and -3.0 give -0.0.
        r = std::copysign(0.0, n);
    }
    return r;
}

std::int64_t floor_div(std::int64_t a, std::int64_t n) {
    if (n == 0) throw errors::ZeroDivisionError("integer division or modulo by zero");
    std::int64_t q = a / n;
    // Division truncates towards zero, so an inexact negative quotient is one too high: -7 / 2 is
    // -3 and becomes -4. Together with floor_mod this keeps q * n + r equal to a.
    if ((a % n != 0) && ((a < 0) != (n < 0))) --q;
    return q;
}

// ---- summation ----

void NeumaierSum::add(double v) {
    const double t = sum_ + v;
    // The part lost in the addition can be recovered only by subtracting from the larger operand,
    // hence the two branches. Adding 1e16, 1 and -1e16 leaves sum_ at 0 and the lost 1 in
    // compensation_, so value() returns 1.
    if (std::fabs(sum_) >= std::fabs(v)) {
        compensation_ += (sum_ - t) + v;
    } else {
        compensation_ += (v - t) + sum_;
    }
    sum_ = t;
}

double NeumaierSum::value() const {
    // Once an infinity has been added the compensation becomes NaN; it is then ignored so that the
    // sum stays infinite.
    if (compensation_ != 0.0 && std::isfinite(compensation_)) return sum_ + compensation_;
    return sum_;
}

double neumaier_sum(std::span<const double> values) {
    NeumaierSum s;
    for (double v : values) s.add(v);
    return s.value();
}

// ---- number to text ----

std::string repr(double x) {
    if (!std::isfinite(x)) return nonfinite_text(x);
    // Zero is handled apart because shortest_digits requires a non-zero value.
    if (x == 0.0) return std::signbit(x) ? "-0.0" : "0.0";
    std::string digits;
    int exp10 = 0;
    shortest_digits(x, digits, exp10);
    std::string out = x < 0 ? "-" : "";
    // The limits for plain notation: 0.0001 is written out while 0.00001 becomes "1e-05", and 1e16
    // becomes "1e+16".
    if (exp10 >= -4 && exp10 < 16) {
        if (exp10 >= 0) {
            const std::size_t int_len = static_cast<std::size_t>(exp10) + 1;
            // Digits that end before the point are filled up with zeros: 1500.0 has digits "15"
            // and int_len 4, giving "1500.0". Otherwise the point falls inside them, as in
            // "1234.5".
            if (digits.size() <= int_len) {
                out += digits + std::string(int_len - digits.size(), '0') + ".0";
            } else {
                out += digits.substr(0, int_len) + "." + digits.substr(int_len);
            }
        } else {
            // For 0.0025 the digits are "25" and exp10 is -3, so two zeros follow the point.
            out += "0." + std::string(static_cast<std::size_t>(-exp10 - 1), '0') + digits;
        }
        return out;
    }
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    return out + exponent_text(exp10);
}

std::string format_fixed(double x, int precision) {
    if (!std::isfinite(x)) return nonfinite_text(x);
    // A negative precision counts as zero.
    return to_chars_fixed(x, std::max(precision, 0));
}

std::string format_g(double x, int precision) {
    if (!std::isfinite(x)) return nonfinite_text(x);
    // General notation needs at least one significant digit, so zero is raised to one.
    return to_chars_general(x, precision == 0 ? 1 : precision);
}

std::string format(double x, std::string_view spec_text) {
    if (spec_text.empty()) return repr(x);
    const Spec spec = parse_spec(spec_text);
    // Negative zero counts as negative and shows a minus; NaN never does, whatever its sign bit.
    const bool negative = std::signbit(x) && !std::isnan(x);
    // The body is built without a sign so that grouping sees leading digits and pad can put the
    // fill after the sign.
    const double a = std::fabs(x);
    std::string body;
    char type = spec.type;
    if (!std::isfinite(x)) {
        body = std::isnan(x) ? "nan" : "inf";
        if (type == 'F' || type == 'E' || type == 'G') body = std::isnan(x) ? "NAN" : "INF";
        if (type == '%') body += "%";
    } else {
        const int p = spec.precision;
        switch (type) {
            case 'f':
            case 'F':
                body = to_chars_fixed(a, p < 0 ? 6 : p);
                break;
            case 'e':
            case 'E':
                body = to_chars_sci(a, p < 0 ? 6 : p);
                if (type == 'E') for (auto& c : body) c = static_cast<char>(std::toupper(c));
                break;
            case 'g':
            case 'G':
                body = to_chars_general(a, p < 0 ? 6 : (p == 0 ? 1 : p));
                if (type == 'G') for (auto& c : body) c = static_cast<char>(std::toupper(c));
                break;
            case '%':
                // Scaled before rounding, so the precision counts decimals of the percentage:
                // 0.125 with ".1%" gives "12.5%".
                body = to_chars_fixed(a * 100.0, p < 0 ? 6 : p) + "%";
                break;
            case 'n':
                body = to_chars_general(a, p < 0 ? 6 : (p == 0 ? 1 : p));
                break;
            case 0:
                body = p < 0 ? repr(a) : format_none_type(a, p);
                break;
            default:
                throw errors::ValueError(std::string("Unknown format code '") + type + "' for object of type 'float'");
        }
    }
    // Infinity and NaN have no digits to group, but the width still applies to them below.
    if (spec.grouping != 0 && std::isfinite(x)) body = apply_grouping(body, spec.grouping);
    return pad(sign_text(negative, spec.sign), body, spec);
}

std::string format(std::int64_t x, std::string_view spec_text) {
    if (spec_text.empty()) return str(x);
    const Spec spec = parse_spec(spec_text);
    switch (spec.type) {
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case '%':
            // Floating types convert the integer to a double first, so magnitudes above 2^53 may
            // lose their last digits.
            return format(static_cast<double>(x), spec_text);
        default:
            break;
    }
    // Checked only after the floating types have left, which is why ".2f" is valid for an integer
    // and ".2d" is not.
    if (spec.precision >= 0) throw errors::ValueError("Precision not allowed in integer format specifier");
    const bool negative = x < 0;
    // Negated as unsigned so that the smallest int64, which has no positive counterpart, gets its
    // right magnitude.
    const std::uint64_t a = negative ? 0 - static_cast<std::uint64_t>(x) : static_cast<std::uint64_t>(x);
    // Base 2 needs the most room, up to 64 digits.
    char buf[80];
    int base = 10;
    std::string prefix;
    switch (spec.type) {
        case 0:
        case 'd':
        case 'n':
            break;
        case 'x':
        case 'X':
            base = 16;
            if (spec.alternate) prefix = spec.type == 'x' ? "0x" : "0X";
            break;
        case 'o':
            base = 8;
            if (spec.alternate) prefix = "0o";
            break;
        case 'b':
            base = 2;
            if (spec.alternate) prefix = "0b";
            break;
        default:
            throw errors::ValueError(std::string("Unknown format code '") + spec.type + "' for object of type 'int'");
    }
    auto res = std::to_chars(buf, buf + sizeof buf, a, base);
    std::string body(buf, static_cast<std::size_t>(res.ptr - buf));
    if (spec.type == 'X') for (auto& c : body) c = static_cast<char>(std::toupper(c));
    if (spec.grouping != 0) body = group_thousands(body, spec.grouping);
    std::string lead = sign_text(negative, spec.sign);
    // The prefix joins the sign, so zero fill lands after it: 255 with "#08x" gives "0x0000ff".
    lead += prefix;
    return pad(lead, body, spec);
}

std::string str(std::int64_t x) {
    // The longest value, the smallest int64 with its minus, takes 20 characters.
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, static_cast<std::size_t>(res.ptr - buf));
}

std::string group_thousands(std::string_view digits, char separator) {
    std::string sign;
    // A sign is set aside so that it does not count as a digit and shift the groups.
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
        sign = std::string(1, digits[0]);
        digits.remove_prefix(1);
    }
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    const std::size_t n = digits.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Positions are counted from the right end: with seven digits separators fall before
        // indexes 1 and 4, as in "1,234,567".
        if (i > 0 && (n - i) % 3 == 0) out.push_back(separator);
        out.push_back(digits[i]);
    }
    return sign + out;
}

// ---- text to number ----

double parse_float(std::string_view text) {
    if (auto v = parse_float_impl(text)) return *v;
    throw errors::ValueError("could not convert string to float: " + quote_text(text));
}

std::int64_t parse_int(std::string_view text) {
    bool overflow = false;
    if (auto v = parse_int_impl(text, overflow)) return *v;
    // Text that is a valid integer but too large is reported differently from text that is no
    // integer at all.
    if (overflow) throw errors::OverflowError("int too large to convert: " + quote_text(text));
    throw errors::ValueError("invalid literal for int() with base 10: " + quote_text(text));
}

std::optional<double> try_parse_float(std::string_view text) { return parse_float_impl(text); }

// Overflow is not passed on: a number that does not fit and a malformed text both give an empty
// result.
std::optional<std::int64_t> try_parse_int(std::string_view text) {
    bool overflow = false;
    return parse_int_impl(text, overflow);
}

std::string quote_text(std::string_view text) {
    const bool has_single = text.find('\'') != std::string_view::npos;
    const bool has_double = text.find('"') != std::string_view::npos;
    // Double quotes are chosen only when the text has a single quote and no double one; if both
    // occur, single quotes are used and the inner ones escaped.
    const char quote = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, quote);
    // Read as unsigned so that bytes from 0x80 up do not turn negative and look like control
    // characters; UTF-8 text passes through unchanged.
    for (unsigned char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c == static_cast<unsigned char>(quote)) {
                    out.push_back('\\');
                    out.push_back(static_cast<char>(c));
                } else if (c < 0x20 || c == 0x7f) {
                    static const char* hex = "0123456789abcdef";
                    out += "\\x";
                    // The high half of the byte comes first: 0x1b is written as \x1b.
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 15]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back(quote);
    return out;
}

// Returns the byte length of the whitespace character starting at i, or 0 when there is none. The
// index must be inside s, since the first byte is read without a check.
std::size_t space_at(std::string_view s, std::size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f)) return 1;
    if (c < 0x80) return 0;
    // Two-byte whitespace: U+0085 and the no-break space U+00A0.
    if (c == 0xc2 && i + 1 < s.size()) {
        const unsigned char d = static_cast<unsigned char>(s[i + 1]);
        if (d == 0x85 || d == 0xa0) return 2;
    }
    if (i + 2 < s.size()) {
        const unsigned char d = static_cast<unsigned char>(s[i + 1]);
        const unsigned char e = static_cast<unsigned char>(s[i + 2]);
        if (c == 0xe1 && d == 0x9a && e == 0x80) return 3;                                           // U+1680
        if (c == 0xe2 && d == 0x80 && (e <= 0x8a || e == 0xa8 || e == 0xa9 || e == 0xaf)) return 3;  // U+2000..
        if (c == 0xe2 && d == 0x81 && e == 0x9f) return 3;                                           // U+205F
        if (c == 0xe3 && d == 0x80 && e == 0x80) return 3;                                           // U+3000
    }
    return 0;
}

std::size_t space_before(std::string_view s, std::size_t end) {
    // UTF-8 is tried backwards by length. For a final no-break space, C2 A0, length 1 sees only A0
    // and fails, and length 2 matches. Requiring the exact length ensures that the character ends
    // at end.
    for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
        if (space_at(s, end - len) == len) return len;
    }
    return 0;
}

// Returns a view into the caller's text without copying, so that text must outlive the result;
// rstrip and strip do the same.
std::string_view lstrip(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t len = space_at(text, i);
        if (len == 0) break;
        i += len;
    }
    return text.substr(i);
}

std::string_view rstrip(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        const std::size_t len = space_before(text, end);
        if (len == 0) break;
        // Steps over a whole character at a time, so a multi-byte space is never cut in half.
        end -= len;
    }
    return text.substr(0, end);
}

std::string_view strip(std::string_view text) { return rstrip(lstrip(text)); }

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        // Only A to Z change, independent of the locale; bytes of multi-byte characters stay as
        // they are.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace murvane::pynum
