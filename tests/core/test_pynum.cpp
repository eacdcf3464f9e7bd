/*
 * Pins down how pynum rounds, prints and parses numbers, with results and error messages in the
 * form Python gives. Most tests are tables of inputs and exact expected results. Two random tests
 * form a chain: format_fixed is compared with std::to_chars, and round_to with the text of
 * format_fixed read back, so a change to format_fixed can break both. The tests share only
 * constants, apart from the locale test, which changes the locale of the whole process and must
 * put it back.
 */
#include <cerrno>
#include <clocale>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/pynum.h"

using namespace murvane;

namespace {
const double INF = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace

TEST(PyNum, RoundToUsesExactBinaryValueAndTiesToEven) {
    struct Case { double x; int n; double expected; };
    const Case cases[] = {
        {2.675, 2, 2.67},      // 2.675 is stored just below the half
        {0.125, 2, 0.12},      // exact tie -> even
        {0.375, 2, 0.38},
        {2.5, 0, 2.0},
        {3.5, 0, 4.0},
        {-2.5, 0, -2.0},
        {1.23456789012, 9, 1.23456789},
        {0.1 + 0.2, 6, 0.3},
        {1250.0, -2, 1200.0},
        {1350.0, -2, 1400.0},
        {1250.3, -2, 1300.0},
        {49.0, -2, 0.0},
        {123.456, -5, 0.0},
        {1e300, 2, 1e300},
    };
    // The comparison is exact, not within a tolerance. 1250.0 at -2 digits is a tie and goes to
    // the even hundred, 1200, while 1250.3 lies above the tie and gives 1300.
    for (const auto& c : cases) {
        EXPECT_EQ(pynum::round_to(c.x, c.n), c.expected) << c.x << " to " << c.n;
    }
    // EXPECT_EQ takes -0.0 and 0.0 as equal, so the kept minus sign needs a check of its own.
    EXPECT_TRUE(std::signbit(pynum::round_to(-0.001, 2)));
    EXPECT_TRUE(std::isnan(pynum::round_to(NaN, 3)));
    EXPECT_EQ(pynum::round_to(INF, 3), INF);
}

// Rounding by arithmetic must give what reading back the exactly rounded decimal text gives, for
// every magnitude and digit count, including the values whose scaled form lies near a half.
TEST(PyNum, RoundToMatchesTheRoundedDecimalText) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-8, 16);
    auto check = [](double x, int n) {
        const std::string text = pynum::format_fixed(x, n);
        // Read back without the process locale: a decimal comma would stop strtod at the point.
        double expected = 0.0;
        std::from_chars(text.data(), text.data() + text.size(), expected);
        // Whatever sign the text gave to a zero, the result must carry the sign of x.
        if (expected == 0.0) expected = std::copysign(0.0, x);
        const double got = pynum::round_to(x, n);
        EXPECT_EQ(got, expected) << x << " to " << n << " (" << text << ")";
        EXPECT_EQ(std::signbit(got), std::signbit(expected)) << x << " to " << n;
    };
    for (int i = 0; i < 200000; ++i) {
        const double x = mantissa(rng) * std::pow(10.0, exponent(rng));
        // i % 14 walks through 0 to 13 digits and i % 13 below through 0 to 12, so the two counts
        // drift apart and mix with all magnitudes.
        check(x, i % 14);
        // Just beside a half at the last kept digit.
        const int n = i % 13;
        // For |x| = 1.237 and n = 2 this gives (123 + 0.5) / 100 = 1.235. The doubles directly
        // below and above it are checked too, since a scaled product can land on the half for all
        // three.
        const double half = (std::floor(std::fabs(x) * std::pow(10.0, n)) + 0.5) / std::pow(10.0, n);
        check(std::nextafter(half, 0.0), n);
        check(half, n);
        check(std::nextafter(half, INF), n);
    }
    // Fixed edge values: 0.0049999999999999 must still round to zero at two digits,
    // -0.0050000000000001 must reach -0.01, and 1e-320 is a subnormal double.
    for (double x : {4e15 / 1e3, 3.999999999999999e15, 0.0049999999999999, -0.0050000000000001, 1e-320}) {
        for (int n = 0; n <= 13; ++n) check(x, n);
    }
}

TEST(PyNum, IntegerConversions) {
    EXPECT_EQ(pynum::round_int(2.5), 2);
    EXPECT_EQ(pynum::round_int(3.5), 4);
    EXPECT_EQ(pynum::round_int(-0.5), 0);
    EXPECT_EQ(pynum::trunc_int(-3.9), -3);
    EXPECT_THROW(pynum::round_int(NaN), errors::ValueError);
    // NaN and infinity raise different errors. 1e30 is finite but beyond a 64-bit integer, so it
    // counts as overflow as well.
    EXPECT_THROW(pynum::round_int(INF), errors::OverflowError);
    EXPECT_THROW(pynum::trunc_int(1e30), errors::OverflowError);
    // The remainder takes the sign of the divisor and the quotient rounds down: -7 = -4 * 2 + 1.
    // The built-in operators would give -3 and -1 for that pair.
    EXPECT_EQ(pynum::floor_mod(-1, 5), 4);
    EXPECT_EQ(pynum::floor_mod(7, -3), -2);
    EXPECT_EQ(pynum::floor_div(-7, 2), -4);
    EXPECT_DOUBLE_EQ(pynum::floor_mod(-1.5, 4.0), 2.5);
    EXPECT_THROW(pynum::floor_mod(1, 0), errors::ZeroDivisionError);
    EXPECT_EQ(pynum::nonneg(NaN), 0.0);
    // Comparisons with NaN are false, so a NaN in second place does not displace the first value.
    EXPECT_EQ(pynum::py_max(1.0, NaN), 1.0);
}

TEST(PyNum, NeumaierSumCompensates) {
    const double values[] = {1.0, 1e100, 1.0, -1e100};
    // Plain addition loses both ones next to 1e100 and ends at 0; the compensation term carries
    // them to the end.
    EXPECT_EQ(pynum::neumaier_sum(values), 2.0);
    const double tenths[] = {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1};
    EXPECT_EQ(pynum::neumaier_sum(tenths), 1.0);
    const double with_inf[] = {1.0, INF, 2.0};
    // With an infinite term the usual compensation computes INF - INF, which is NaN, and this must
    // not reach the result.
    EXPECT_EQ(pynum::neumaier_sum(with_inf), INF);
}

// Plain notation holds from 0.0001 up to, but not including, 1e16. Outside that range the exponent
// has a sign and at least two digits, and whole numbers in plain notation end in ".0".
TEST(PyNum, ReprIsShortestRoundTrip) {
    struct Case { double x; const char* text; };
    const Case cases[] = {
        {0.1, "0.1"}, {20.0, "20.0"}, {1e-12, "1e-12"}, {1e15, "1000000000000000.0"},
        {1e16, "1e+16"}, {1.5e16, "1.5e+16"}, {0.0001, "0.0001"}, {0.00001, "1e-05"},
        {-0.0, "-0.0"}, {0.0, "0.0"}, {123456.789, "123456.789"}, {0.1 + 0.2, "0.30000000000000004"},
        {INF, "inf"}, {-INF, "-inf"}, {NaN, "nan"}, {-2.5, "-2.5"}, {1e22, "1e+22"},
    };
    for (const auto& c : cases) EXPECT_EQ(pynum::repr(c.x), c.text);
}

TEST(PyNum, FormatSpecs) {
    struct Case { double x; const char* spec; const char* text; };
    const Case cases[] = {
        {0.25, ".1f", "0.2"},   {0.75, ".1f", "0.8"},      {2.675, ".2f", "2.67"},
        {3.14159, ">7.1f", "    3.1"}, {3.14159, "<7.1f", "3.1    "}, {0.0123, ">7.4f", " 0.0123"},
        {1234.5, ">12.1f", "      1234.5"}, {1e12, "g", "1e+12"}, {50.0, "g", "50"},
        {0.5, "g", "0.5"}, {1.5e-5, "g", "1.5e-05"}, {1234567.891, ",.2f", "1,234,567.89"},
        {-3.0, "+.1f", "-3.0"}, {3.0, "+.1f", "+3.0"}, {-1.5, "08.2f", "-0001.50"},
        {0.256, ".1%", "25.6%"}, {12345.0, "e", "1.234500e+04"}, {NaN, ".2f", "nan"},
        {-INF, ".2f", "-inf"}, {2.0, "", "2.0"}, {-0.04, ".1f", "-0.0"}, {1.0, "^7.1f", "  1.0  "},
    };
    for (const auto& c : cases) EXPECT_EQ(pynum::format(c.x, c.spec), c.text) << c.spec;
    EXPECT_EQ(pynum::format(std::int64_t{7}, ">2"), " 7");
    EXPECT_EQ(pynum::format(std::int64_t{7}, "<5"), "7    ");
    EXPECT_EQ(pynum::format(std::int64_t{-42}, "05d"), "-0042");
    EXPECT_EQ(pynum::format(std::int64_t{1234567}, ","), "1,234,567");
    // An integer with an "f" spec is printed as a floating-point number, whereas a precision
    // together with "d" is an error.
    EXPECT_EQ(pynum::format(std::int64_t{3}, ".1f"), "3.0");
    EXPECT_EQ(pynum::format_g(1e12), "1e+12");
    EXPECT_EQ(pynum::format_fixed(NaN, 1), "nan");
    EXPECT_EQ(pynum::group_thousands("-1234567", ' '), "-1 234 567");
    EXPECT_THROW(pynum::format(1.0, ".f"), errors::ValueError);
    EXPECT_THROW(pynum::format(std::int64_t{1}, ".2d"), errors::ValueError);
}

TEST(PyNum, NumberTextIgnoresProcessLocale) {
    // A locale with a decimal comma must not leak into any text or parse.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // A later setlocale call may overwrite the returned buffer, so the name is copied before the
    // locale changes.
    const std::string saved = previous != nullptr ? previous : "C";
    // The second locale is tried only if the first is absent. When both calls fail the locale is
    // unchanged, so the skip has nothing to restore.
    if (std::setlocale(LC_ALL, "ru_RU.UTF-8") == nullptr && std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "no decimal-comma locale installed";
    }
    EXPECT_EQ(pynum::format(45.0, ".1f"), "45.0");
    EXPECT_EQ(pynum::repr(0.5), "0.5");
    EXPECT_EQ(pynum::parse_float("2.5"), 2.5);
    EXPECT_EQ(pynum::round_to(2.675, 2), 2.67);
    // System error texts too, so a file holds the same words on every machine.
    EXPECT_EQ(errors::os_error_text(EXDEV, "a.stl"), "'a.stl' недоступен: invalid cross-device link");
    // The checks above are EXPECT, not ASSERT: a failed one does not return early and leave the
    // changed locale to later tests.
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(PyNum, ParseFloatLikeTheLenientReader) {
    struct Case { const char* text; double expected; };
    const Case ok[] = {
        {" 1.5 ", 1.5}, {"+2", 2.0}, {"-3e2", -300.0}, {"1_000.5", 1000.5}, {".5", 0.5},
        {"5.", 5.0}, {"\t7\n", 7.0}, {"1e400", INF}, {"-Infinity", -INF}, {"iNf", INF}, {"1E-3", 0.001},
    };
    // A value too large for a double becomes infinity, not an error, and an underscore is accepted
    // only between digits.
    for (const auto& c : ok) EXPECT_EQ(pynum::parse_float(c.text), c.expected) << c.text;
    EXPECT_TRUE(std::isnan(pynum::parse_float(" NaN ")));
    const char* bad[] = {"", " ", "abc", "1,5", "1__0", "_1", "1_", "1e", "--1", "0x10", "1.5.2", "in f"};
    for (const char* b : bad) EXPECT_FALSE(pynum::try_parse_float(b).has_value()) << b;
    try {
        pynum::parse_float("abc");
        // FAIL returns from the test, so an accepted "abc" cannot pass unnoticed.
        FAIL();
    } catch (const errors::ValueError& e) {
        EXPECT_STREQ(e.what(), "could not convert string to float: 'abc'");
    }
}

TEST(PyNum, ParseIntLikeTheLenientReader) {
    EXPECT_EQ(pynum::parse_int(" 42 "), 42);
    EXPECT_EQ(pynum::parse_int("-7"), -7);
    // Leading zeros do not switch to octal.
    EXPECT_EQ(pynum::parse_int("007"), 7);
    EXPECT_EQ(pynum::parse_int("1_000"), 1000);
    for (const char* b : {"", "1.0", "x", "1 2", "+"}) EXPECT_FALSE(pynum::try_parse_int(b).has_value()) << b;
    try {
        pynum::parse_int("5-");
        FAIL();
    } catch (const errors::ValueError& e) {
        EXPECT_STREQ(e.what(), "invalid literal for int() with base 10: '5-'");
    }
    // The digits are well formed but exceed 64 bits, which is reported apart from a malformed
    // literal.
    EXPECT_THROW(pynum::parse_int("99999999999999999999"), errors::OverflowError);
    EXPECT_EQ(pynum::quote_text("it's"), "\"it's\"");
    // The escapes are UTF-8 spaces of two and three bytes, so strip must work on whole characters,
    // not bytes.
    EXPECT_EQ(pynum::strip("\xc2\xa0 x \xe3\x80\x80"), "x");
}

TEST(PyNum, FixedTextAgreesWithExactConversionEverywhere) {
    // The fixed formatter has an integer shortcut; it must never disagree with the exact road.
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> exponent(-12, 15);
    std::uniform_int_distribution<int> precision(0, 12);
    char buf[400];
    for (int i = 0; i < 300000; ++i) {
        double x = mantissa(rng) * std::pow(10.0, exponent(rng));
        // For x = 1.2344 and odd i this gives 1.234 + 0.0005 = 1.2345, close to a tie at three
        // digits. Even i leaves 1.234.
        if (i % 7 == 0) x = std::round(x * 1000.0) / 1000.0 + (i % 2 ? 0.0005 : 0.0);  // near ties
        const int p = precision(rng);
        // |x| is at most 1e16, so with 12 decimals the text needs about 31 characters. The buffer
        // cannot run short, and res.ec is not read.
        const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, p);
        // ASSERT stops at the first mismatch instead of printing up to 300000 of them.
        ASSERT_EQ(pynum::format_fixed(x, p), std::string(buf, res.ptr)) << x << " ." << p;
    }
    EXPECT_EQ(pynum::format_fixed(-0.0001, 3), "-0.000");
    EXPECT_EQ(pynum::format_fixed(0.5, 0), "0");
    EXPECT_EQ(pynum::format_fixed(1.5, 0), "2");
    // 1e20 does not fit a 64-bit integer.
    EXPECT_EQ(pynum::format_fixed(1e20, 2), "100000000000000000000.00");
}
