#pragma once
// Number and text conventions shared by every module that writes numbers into files,
// messages or G-code. None of these depend on the process locale.
//
// - Decimal rounding rounds the exact binary value, exact halves to even (2.675 -> 2.67).
// - Float text is the shortest form that reads back to the same value ("0.1", "20.0",
//   "1e-12", "1e+16", "inf", "nan").
// - Format specs follow the usual mini-language: "[[fill]align][sign][0][width][,][.prec][type]".
#include <cstdint>
#include <locale.h>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace murvane::pynum {

// The one "C" locale handle (strtod_l, strerror_l), so parsing and system texts never follow the
// process locale.
locale_t c_locale();

// ---- rounding and integer conversions ----

// round(x, ndigits): nearest multiple of 10^-ndigits to the exact value of x, ties to even.
// Non-finite values come back unchanged; ndigits may be negative (round(1250.0, -2) = 1200.0).
double round_to(double x, int ndigits);

// round(x) to an integer, ties to even. ValueError for NaN, OverflowError for infinities
// and values out of the int64 range.
std::int64_t round_int(double x);

// int(x): truncation toward zero, with the same errors as round_int.
std::int64_t trunc_int(double x);

// Floor modulo: the result takes the sign of the divisor (-1 % 5 == 4).
// ZeroDivisionError when n is zero.
std::int64_t floor_mod(std::int64_t a, std::int64_t n);
double floor_mod(double a, double n);
inline std::int64_t floor_mod(int a, int n) { return floor_mod(std::int64_t{a}, std::int64_t{n}); }
// Floor division (-7 // 2 == -4).
std::int64_t floor_div(std::int64_t a, std::int64_t n);

// max(a, b) / min(a, b) keeping the first operand unless the second is strictly
// greater / smaller, so a NaN second operand falls back to the first.
inline double py_max(double a, double b) { return b > a ? b : a; }
inline double py_min(double a, double b) { return b < a ? b : a; }
// max(0.0, v) with NaN giving 0.0.
inline double nonneg(double v) { return v > 0.0 ? v : 0.0; }

// ---- compensated summation ----

// Neumaier compensated sum; a non-finite compensation is never added, so infinities and
// overflow keep the plain sum's value.
class NeumaierSum {
public:
    void add(double v);
    double value() const;

private:
    double sum_ = 0.0;
    double compensation_ = 0.0;
};
double neumaier_sum(std::span<const double> values);

// ---- number to text ----

// Shortest round-trip text of a float (repr): "0.1", "20.0", "1e-12", "1e+16",
// "1000000000000000.0", "-0.0", "inf", "-inf", "nan".
std::string repr(double x);

// "%.{precision}f" without locale; "inf"/"-inf"/"nan" for non-finite values (never "-nan").
std::string format_fixed(double x, int precision);

// "%.{precision}g" like the "g" spec: 1e+12, 50, 0.5, 1.5e-05.
std::string format_g(double x, int precision = 6);

// Full format spec for a float: ">7.1f", "<7.1f", ".2f", "g", ",.0f", "+.3f", "08.2f", ".1%", "e".
// An empty spec gives repr(x). ValueError on a malformed spec.
std::string format(double x, std::string_view spec);
// Format spec for an integer: ">2", "<5", "03d", ",", "d", "x"; a float type (f, g, e, %)
// formats the value as a float.
std::string format(std::int64_t x, std::string_view spec);
inline std::string format(int x, std::string_view spec) { return format(static_cast<std::int64_t>(x), spec); }

// Decimal integer text.
std::string str(std::int64_t x);

// Thousands grouping of a plain digit string with a separator: ("1234567", ' ') -> "1 234 567".
std::string group_thousands(std::string_view digits, char separator);

// ---- text to number ----

// float(text): blanks around, optional sign, digits with single underscores between them,
// decimal point, exponent, "inf"/"infinity"/"nan" in any case.
// ValueError "could not convert string to float: '<text>'".
double parse_float(std::string_view text);
// int(text): blanks around, optional sign, decimal digits with single underscores.
// ValueError "invalid literal for int() with base 10: '<text>'".
std::int64_t parse_int(std::string_view text);
// Non-throwing forms.
std::optional<double> try_parse_float(std::string_view text);
std::optional<std::int64_t> try_parse_int(std::string_view text);

// The quoted text inside a ValueError message: the text with quotes as repr(str) would show it.
std::string quote_text(std::string_view text);

// Whitespace as str.strip() without arguments sees it: ASCII and Unicode blanks in UTF-8.
std::string_view strip(std::string_view text);
std::string_view lstrip(std::string_view text);
std::string_view rstrip(std::string_view text);
// Length of the whitespace character starting at text[i] / ending just before text[end]; 0 when none.
std::size_t space_at(std::string_view text, std::size_t i);
std::size_t space_before(std::string_view text, std::size_t end);
std::string lower_ascii(std::string_view text);

}  // namespace murvane::pynum
