#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/errors.h"
#include "core/gcode_lexer.h"
#include "core/text_io.h"

using namespace murvane;
using gcode_lexer::Decode;

namespace {

struct LexCase {
    std::string line;
    std::optional<std::string> cmd;
    std::map<char, double> params;
};

std::map<char, double> params_of(const gcode_lexer::Params& p) {
    std::map<char, double> out;
    for (char c = 'A'; c <= 'Z'; ++c) {
        if (p.has(c)) out[c] = p.get(c);
    }
    return out;
}

std::filesystem::path write_temp(const std::string& name, const std::string& bytes) {
    const auto dir = std::filesystem::temp_directory_path() / ("gcode_lexer_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::vector<std::string> read_all(const std::filesystem::path& path, Decode decode,
                                  gcode_lexer::Breaks breaks = gcode_lexer::Breaks::lf_cr) {
    gcode_lexer::LineReader reader(path, decode, breaks);
    std::vector<std::string> out;
    std::string_view line;
    while (reader.next(line)) out.emplace_back(line);
    return out;
}

}  // namespace

TEST(GCodeLexer, LineTable) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<LexCase> cases = {
        {"", std::nullopt, {}},
        {"; only a comment", std::nullopt, {}},
        {"(only a comment)", std::nullopt, {}},
        {"G1 X10 Y20 ; move", "G1", {{'X', 10}, {'Y', 20}}},
        {"g01 x-1.5e1 f300", "G01", {{'X', -15}, {'F', 300}}},
        {"X10 Y20", "X10", {{'Y', 20}}},
        {"T1", "T1", {}},
        {"S100 M3", "M3", {{'S', 100}}},
        {"G90 G1 X5", "G90", {{'G', 1}, {'X', 5}}},
        {"G1 X1 X2", "G1", {{'X', 2}}},
        {"N20 G1 X5*31", "G1", {{'N', 20}, {'X', 5}}},
        {"G1 X2E2", "G1", {{'X', 200}}},
        {"G1 X2 E2", "G1", {{'X', 2}, {'E', 2}}},
        {"G1 X1(note)0", "G1", {{'X', 10}}},
        {"G1 X10 (a;b) Y5", "G1", {{'X', 10}}},
        {"G1 ((a)b) X5", "G1", {{'X', 5}}},
        {"G28 X Y", "G28", {}},
        {"G1 X 10", "G1", {{'X', 10}}},
        {"G1 X.5 Y5. Z+2", "G1", {{'X', 0.5}, {'Y', 5}, {'Z', 2}}},
        {"G1 X1e999", "G1", {{'X', inf}}},
        // Odd input: a lone sign, an exponent without digits, an unclosed comment, CR left over.
        {"G1 X- Y+.5 Z1e", "G1", {{'Y', 0.5}, {'Z', 1}}},
        {"g90.1", "G90.1", {}},
        {"G1 X5 (open Y7", "G1", {{'X', 5}, {'Y', 7}}},
        {"M3\r", "M3", {}},
    };
    for (const LexCase& c : cases) {
        SCOPED_TRACE(c.line);
        const gcode_lexer::ParsedLine parsed = gcode_lexer::parse(c.line);
        EXPECT_EQ(parsed.cmd, c.cmd);
        EXPECT_EQ(params_of(parsed.params), c.params);
    }
}

TEST(GCodeLexer, NumbersIgnoreTheProcessLocale) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr && std::setlocale(LC_NUMERIC, "ru_RU.UTF-8") == nullptr) {
        GTEST_SKIP() << "no decimal-comma locale installed";
    }
    const auto parsed = gcode_lexer::parse("G1 X1.25 Y-0.5");
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(parsed.params.get('X'), 1.25);
    EXPECT_EQ(parsed.params.get('Y'), -0.5);
}

TEST(GCodeLexer, LineReaderSplitsEveryLineEnd) {
    const auto path = write_temp("ends.gcode", "a\nb\r\nc\rd\r\r\ne");
    EXPECT_EQ(read_all(path, Decode::drop), (std::vector<std::string>{"a", "b", "c", "d", "", "e"}));
    EXPECT_TRUE(read_all(write_temp("empty.gcode", ""), Decode::drop).empty());
    EXPECT_EQ(read_all(write_temp("one.gcode", "G1\n"), Decode::drop), (std::vector<std::string>{"G1"}));
}

// With every line end, the lines are those of the whole file decoded and split at once, also
// where a line end of two or three bytes, or a byte that only starts like one, meets the end of
// the first 1 MiB read.
TEST(GCodeLexer, LineReaderSplitsAtEveryLineEndAsTheWholeTextWould) {
    const std::string ends = "a\vb\fc\x1c" "d\x1d" "e\x1e" "f\xc2\x85g\xe2\x80\xa8h\xe2\x80\xa9i\r\nj\rk\nl";
    EXPECT_EQ(read_all(write_temp("all.gcode", ends), Decode::drop, gcode_lexer::Breaks::all),
              (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}));
    EXPECT_EQ(read_all(write_temp("all.gcode", ends), Decode::drop).size(), 4u);  // LF, CR LF and CR only

    std::vector<std::string> texts = {"x\xc2", "x\xe2\x80", "G1 X1\xff\n\xc2\x84\xe2\x80\xa7 G1\xe2\x80\xa8\xe2Z"};
    for (const std::string end : {"\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9", "\r\n", "\xc2", "\xe2\x80", "\xe2\x80\xff"}) {
        for (std::size_t before = 1; before <= 3; ++before) {
            texts.push_back(std::string(1024 * 1024 - before, 'Y') + end + "G1" + end + "Z");
        }
    }
    for (const std::string& text : texts) {
        SCOPED_TRACE(testing::PrintToString(text.substr(text.size() > 16 ? text.size() - 16 : 0)));
        const std::string decoded = gcode_lexer::detail::decode_utf8(text, Decode::drop);
        std::vector<std::string> expected;
        for (const std::string_view line : text_io::splitlines(decoded)) expected.emplace_back(line);
        EXPECT_EQ(read_all(write_temp("edge.gcode", text), Decode::drop, gcode_lexer::Breaks::all), expected);
    }
}

TEST(GCodeLexer, LineReaderKeepsLongLinesAndCrLfAcrossBuffers) {
    // The first read takes 1 MiB, so this CR is the last byte of the buffer and its LF comes
    // with the next read; then a line longer than any buffer so far.
    const std::string filler(1024 * 1024 - 1, 'Y');
    const std::string long_line(3 * 1024 * 1024 + 7, 'X');
    const std::string text = filler + "\r\n" + long_line + "\r\nG1\nZ";
    const auto lines = read_all(write_temp("long.gcode", text), Decode::drop);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], filler);
    EXPECT_EQ(lines[1], long_line);
    EXPECT_EQ(lines[2], "G1");
    EXPECT_EQ(lines[3], "Z");
}

TEST(GCodeLexer, InvalidUtf8IsDroppedOrReplaced) {
    // A lone continuation byte, a truncated three-byte sequence and a valid Cyrillic letter.
    const std::string bytes = "X1\x80" "0 \xE2\x82 \xD0\xB6";
    // Dropping keeps a mark where the bad byte touches a number, so "X1\x80" "0" never reads as X10.
    EXPECT_EQ(gcode_lexer::detail::decode_utf8(bytes, Decode::drop), "X1\xEF\xBF\xBD" "0  \xD0\xB6");
    EXPECT_EQ(gcode_lexer::detail::decode_utf8(bytes, Decode::replace),
              "X1\xEF\xBF\xBD" "0 \xEF\xBF\xBD \xD0\xB6");
    // Surrogates and overlong forms are bad sequences too.
    EXPECT_EQ(gcode_lexer::detail::decode_utf8("\xED\xA0\x80", Decode::replace),
              "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(gcode_lexer::detail::decode_utf8("\xC0\xAF", Decode::drop), "");
}

TEST(GCodeLexer, LineReaderOpenFailures) {
    EXPECT_THROW(gcode_lexer::LineReader("/nonexistent/dir/file.gcode", Decode::drop), errors::FileNotFoundError);
    EXPECT_THROW(gcode_lexer::LineReader(std::filesystem::temp_directory_path(), Decode::drop), errors::OSError);
}
