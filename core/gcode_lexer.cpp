/*
 * Reads G-code bytes as a stream of lines and breaks a line into its words. LineReader holds a
 * window of unread bytes, begin_ to end_, in one buffer: next() asks find_break for a line end,
 * calls fill() when the bytes do not suffice, and passes the finished line through decoded().
 * parse() strips the comments of a line and walks it twice with next_token, once to choose the
 * command and once to collect the parameters. Lines and tokens are views, so they must be used or
 * copied before the memory behind them changes.
 */
#include "core/gcode_lexer.h"

#include "core/text_io.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "core/errors.h"
#include "core/input_file.h"
#include "core/pynum.h"

namespace murvane::gcode_lexer {

namespace {

// Starting size of the read buffer, 1 MiB; fill() doubles the buffer when a single line takes up
// all of it.
constexpr std::size_t CHUNK = 1 << 20;

// Plain ASCII ranges do not depend on the locale, and the bytes of a multi-byte UTF-8 character
// fail both tests.
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t skip_digits(std::string_view text, std::size_t k) {
    while (k < text.size() && is_digit(text[k])) ++k;
    return k;
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

std::string os_error_text(int err, const std::filesystem::path& path) { return errors::os_error_text(err, path.string()); }

[[noreturn]] void raise_os_error(int err, const std::filesystem::path& path) {
    if (err == ENOENT) throw errors::FileNotFoundError(os_error_text(err, path));
    throw errors::OSError(os_error_text(err, path));
}

}  // namespace

// ---- words ----

bool next_token(std::string_view text, std::size_t& pos, Token& token) {
    const std::size_t n = text.size();
    for (std::size_t i = pos; i < n; ++i) {
        if (!is_letter(text[i])) continue;
        std::size_t j = i + 1;
        while (j < n) {
            const std::size_t len = space_at(text, j);
            if (len == 0) break;
            j += len;
        }
        std::size_t k = j;
        if (k < n && (text[k] == '+' || text[k] == '-')) ++k;
        if (k < n && is_digit(text[k])) {
            k = skip_digits(text, k);
            if (k < n && text[k] == '.') k = skip_digits(text, k + 1);
        } else if (k + 1 < n && text[k] == '.' && is_digit(text[k + 1])) {
            k = skip_digits(text, k + 1);
        } else {
            // The letter has no number after it: the search goes on from the next character, so
            // "GX5" yields X5.
            continue;
        }
        // An exponent counts when at least one digit follows it. In "X2E 5" the blank stops it, so
        // the word is X2 and the next call finds E5.
        if (k < n && (text[k] == 'e' || text[k] == 'E')) {
            std::size_t m = k + 1;
            if (m < n && (text[m] == '+' || text[m] == '-')) ++m;
            if (m < n && is_digit(text[m])) k = skip_digits(text, m);
        }
        token.letter = text[i];
        token.number = text.substr(j, k - j);
        pos = k;
        return true;
    }
    pos = n;
    return false;
}

double token_value(std::string_view number) {
    // Most words take the fast exact conversion; out-of-range values take the general one, which
    // gives the infinity or zero of their sign.
    std::string_view digits = number;
    // from_chars takes no leading plus, so the sign is cut off here and put back at the end;
    // negating the result also keeps the minus of "-0".
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc() && end == digits.data() + digits.size()) return negative ? -value : value;
    return pynum::parse_float(number);
}

bool has_broken_word(std::string_view text) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    const auto word_char = [](char c) {
        return is_letter(c) || is_digit(c) || c == '.' || c == '+' || c == '-';
    };
    for (std::size_t at = text.find(kReplacement); at != std::string_view::npos;
         at = text.find(kReplacement, at + kReplacement.size())) {
        const std::size_t after = at + kReplacement.size();
        // One neighbour is enough: a mark between "X1" and "2" breaks the line, one standing
        // between blanks does not.
        if ((at > 0 && word_char(text[at - 1])) || (after < text.size() && word_char(text[after]))) return true;
    }
    return false;
}

std::size_t Params::size() const { return static_cast<std::size_t>(std::popcount(present_)); }

std::string_view strip_comments(std::string_view raw, std::string& storage) {
    // The semicolon is looked for first, even inside parentheses: "G1 (a;b) X5" is cut to "G1 (a",
    // whose open parenthesis then stays.
    std::string_view text = raw.substr(0, raw.find(';'));
    if (text.find('(') == std::string_view::npos) return text;
    storage.clear();
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t open = text.find('(', i);
        const std::size_t close = open == std::string_view::npos ? open : text.find(')', open + 1);
        if (close == std::string_view::npos) {
            storage.append(text.substr(i));
            break;
        }
        storage.append(text.substr(i, open - i));
        // Text resumes after the first closing parenthesis, so "(a(b)c)" leaves "c)", and "X1(n)0"
        // becomes "X10".
        i = close + 1;
    }
    return storage;
}

ParsedLine parse(std::string_view raw) {
    ParsedLine out;
    std::string without_comments;
    std::string_view text = strip_comments(raw, without_comments);
    text = strip(text);

    // First pass: the command token is the first G or M word, else the first word.
    std::size_t pos = 0;
    Token token;
    std::size_t index = 0;
    std::size_t cmd_index = 0;
    bool any = false;
    bool found_gm = false;
    std::string first_cmd;
    while (next_token(text, pos, token)) {
        const char letter = upper(token.letter);
        if (!any) {
            any = true;
            first_cmd = std::string(1, letter) + std::string(token.number);
        }
        // In "N10 G1 X5" the G1 has index 1, so it becomes the command and N10 stays a parameter.
        if (letter == 'G' || letter == 'M') {
            cmd_index = index;
            found_gm = true;
            first_cmd = std::string(1, letter) + std::string(token.number);
            break;
        }
        ++index;
    }
    if (!any) return out;
    if (!found_gm) cmd_index = 0;
    out.unreadable = has_broken_word(text);
    for (char& c : first_cmd) c = upper(c);
    out.cmd = std::move(first_cmd);

    pos = 0;
    index = 0;
    while (next_token(text, pos, token)) {
        // Skipped by position, not by letter: in "G90 G1 X5" the command is G90 and the second G
        // word is kept as parameter G = 1.
        if (index++ == cmd_index) continue;
        const double value = token_value(token.number);
        if (std::isinf(value)) out.unreadable = true;  // the word pattern has no infinity: an overflow
        out.params.set(upper(token.letter), value);
    }
    return out;
}

// ---- text decoding ----

namespace detail {

std::string decode_utf8(std::string_view bytes, Decode decode) {
    return decode == Decode::replace ? text_io::decode_utf8_replace(bytes) : text_io::decode_utf8_guarded(bytes);
}

}  // namespace detail

LineReader::LineReader(const std::filesystem::path& path, Decode decode, Breaks breaks)
    : path_(path), decode_(decode), breaks_(breaks) {
    input_file::require_regular_file(path);
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) raise_os_error(errno, path);
    buffer_.resize(CHUNK);
}

LineReader::~LineReader() {
    if (file_ != nullptr) std::fclose(file_);
}

bool LineReader::fill() {
    if (eof_) return false;
    // Unread bytes move to the front to make room. This shifts offsets counted from the buffer
    // start and spoils views handed out earlier, while distances from begin_ stay right. The two
    // ranges can overlap, hence memmove.
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);  // one very long line
    const std::size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
    if (got == 0) {
        if (std::ferror(file_)) raise_os_error(errno != 0 ? errno : EIO, path_);
        // Known only from a read that returns nothing; find_break relies on eof_ to settle a lone
        // CR or a cut sequence at the very end.
        eof_ = true;
        return false;
    }
    end_ += got;
    return true;
}

std::string_view LineReader::decoded(std::string_view raw) {
    // Eight bytes at a time: nearly every line is plain ASCII.
    std::size_t i = 0;
    bool ascii = true;
    for (; i + 8 <= raw.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, raw.data() + i, 8);
        // The top bit is set just in non-ASCII bytes, so one mask tests all eight. An ASCII line
        // is returned in place without a copy; any other is decoded into line_.
        if ((word & 0x8080808080808080ULL) != 0) {
            ascii = false;
            break;
        }
    }
    for (; ascii && i < raw.size(); ++i) ascii = static_cast<unsigned char>(raw[i]) < 0x80;
    if (ascii) return raw;
    line_ = detail::decode_utf8(raw, decode_);
    return line_;
}

bool LineReader::find_break(std::size_t i, std::size_t& at, std::size_t& length) const {
    const auto* data = reinterpret_cast<const unsigned char*>(buffer_.data());
    // A line end of UTF-8 starts with C2 or E2, which no other sequence holds past its start,
    // so the raw bytes split where the decoded text would.
    const auto maybe_break = [this](unsigned char c) {
        if (c == '\n' || c == '\r') return true;
        return breaks_ == Breaks::all && (c == '\v' || c == '\f' || (c >= 0x1C && c <= 0x1E) || c == 0xC2 || c == 0xE2);
    };
    for (;; ++i) {
        while (i < end_ && !maybe_break(data[i])) ++i;
        at = i;
        length = 0;
        if (i == end_) return true;
        const unsigned char c = data[i];
        // Bytes needed to decide: a CR may be followed by LF, a C2 sequence has two bytes and an
        // E2 sequence three.
        const std::size_t need = c == '\r' || c == 0xC2 ? 2 : c == 0xE2 ? 3 : 1;
        if (i + need > end_ && !eof_) return false;  // the rest of a CR LF or a sequence is yet to come
        if (c == 0xC2) {
            if (i + 1 < end_ && data[i + 1] == 0x85) length = 2;
        } else if (c == 0xE2) {
            if (i + 2 < end_ && data[i + 1] == 0x80 && (data[i + 2] == 0xA8 || data[i + 2] == 0xA9)) length = 3;
        } else {
            length = c == '\r' && i + 1 < end_ && data[i + 1] == '\n' ? 2 : 1;
        }
        // Length 0 here means that C2 or E2 began an ordinary character, and the scan goes on.
        if (length > 0) return true;
    }
}

bool LineReader::next(std::string_view& line) {
    std::size_t scanned = 0;  // bytes after begin_ already known to hold no line end
    for (;;) {
        std::size_t at = 0;
        std::size_t length = 0;
        if (!find_break(begin_ + scanned, at, length)) {
            // Counted from begin_, so it stays valid when fill() moves the bytes. At the end of
            // the file fill() sets eof_, and the repeated find_break then accepts a lone CR as a
            // one-byte end.
            scanned = at - begin_;
            fill();
            continue;
        }
        if (length > 0) {
            const std::string_view raw(buffer_.data() + begin_, at - begin_);
            begin_ = at + length;
            line = decoded(raw);
            return true;
        }
        scanned = end_ - begin_;
        if (!fill()) {
            // A file that ends with a line end gives no extra empty line; leftover bytes without
            // one form the last line.
            if (begin_ == end_) return false;
            const std::string_view raw(buffer_.data() + begin_, end_ - begin_);
            begin_ = end_;
            line = decoded(raw);
            return true;
        }
    }
}

}  // namespace murvane::gcode_lexer
