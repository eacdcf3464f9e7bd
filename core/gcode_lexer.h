#pragma once
// Reading G-code text: the streamed line source of every G-code reader (UTF-8 with bad bytes
// dropped or replaced, lines ending at LF, CR LF or CR) and the one line lexer shared by the
// layer analysis and the validation.
#include "core/pynum.h"
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace murvane::gcode_lexer {

// The word pattern every G-code reader matches by hand (a regex engine is far too slow for
// files of tens of megabytes). The number takes the longest run it can: X2E2 is X = 200.
inline constexpr std::string_view TOKEN_RE =
    R"(([A-Za-z])\s*([-+]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][-+]?\d+)?))";

// One match of TOKEN_RE: the letter as written and the number text as written.
struct Token {
    char letter = 0;
    std::string_view number;
};

// The next match of TOKEN_RE in text at or after pos, left to right and never overlapping;
// pos moves past the match. False when there is none.
bool next_token(std::string_view text, std::size_t& pos, Token& token);

// A number text of TOKEN_RE as a double (nearest, ties to even; out of range gives an
// infinity or a zero of its sign).
double token_value(std::string_view number);

// Whether an undecodable byte (U+FFFD) stands against a letter, digit, point or sign of the
// text: a word holding one is no number, and its line cannot be read.
bool has_broken_word(std::string_view text);

// Blank handling as everywhere else in the system.
using pynum::lstrip;
using pynum::space_at;
using pynum::space_before;
using pynum::strip;

// The command part of a raw line: text before ";" with non-nesting "(...)" comments removed
// and the text around them closed up (an opening parenthesis without a closing one stays).
// The result may point into storage.
std::string_view strip_comments(std::string_view raw, std::string& storage);

// The words of one line: upper-case letter to number, a later word replacing an earlier one.
class Params {
public:
    bool has(char letter) const { return (present_ >> slot(letter)) & 1u; }
    // The value of a letter; 0.0 when it is absent (check has() first where that matters).
    double get(char letter) const { return values_[slot(letter)]; }
    std::optional<double> find(char letter) const {
        if (!has(letter)) return std::nullopt;
        return get(letter);
    }
    void set(char letter, double value) {
        values_[slot(letter)] = value;
        present_ |= 1u << slot(letter);
    }
    bool empty() const { return present_ == 0; }
    std::size_t size() const;

private:
    static unsigned slot(char letter) {
        return static_cast<unsigned>((letter | 0x20) - 'a') % 26u;
    }
    std::uint32_t present_ = 0;
    std::array<double, 26> values_{};
};

struct ParsedLine {
    // Upper-cased command word exactly as written ("G1", "G01", "G90.1"); absent without tokens.
    std::optional<std::string> cmd;
    Params params;
    // A word of the line holds an undecodable byte or a number too large for a double: the
    // readers leave such a line out (the validator reports it as a non-finite coordinate).
    bool unreadable = false;
};

// One line to its command word and parameters: text after ";" dropped, "(...)" comments
// deleted, the first G or M word (else the first word) is the command.
ParsedLine parse(std::string_view raw);

// How undecodable UTF-8 bytes are treated.
enum class Decode {
    drop,     // left out, the text on both sides closing up, except against a word or number,
              // where it stays as U+FFFD so that no two numbers join into one
    replace,  // one U+FFFD per maximal bad sequence
};

// Which characters end a line.
enum class Breaks {
    lf_cr,  // LF, CR LF and CR
    all,    // also VT, FF, 0x1C-0x1E, NEL, U+2028 and U+2029, as text_io::splitlines
};

// Reads a text file line by line without holding it whole. A line comes without its end; the
// last line needs no end. Bytes are decoded as UTF-8 per the mode.
class LineReader {
public:
    // FileNotFoundError when the file is missing, OSError when it cannot be opened.
    LineReader(const std::filesystem::path& path, Decode decode, Breaks breaks = Breaks::lf_cr);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line, valid until the next call; false at the end of the file.
    // OSError when reading fails.
    bool next(std::string_view& line);

private:
    bool fill();
    std::string_view decoded(std::string_view raw);
    // Where the next line end at or after i starts and its length; false when more bytes must
    // be read first to tell.
    bool find_break(std::size_t i, std::size_t& at, std::size_t& length) const;

    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
    Decode decode_;
    Breaks breaks_;
    std::string buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    std::string line_;
};

namespace detail {
// UTF-8 text of bytes, bad sequences dropped or replaced.
std::string decode_utf8(std::string_view bytes, Decode decode);
}  // namespace detail

}  // namespace murvane::gcode_lexer
