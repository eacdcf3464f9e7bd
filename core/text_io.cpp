/*
 * Decodes, checks, escapes and splits text held as raw bytes. The UTF-8 functions all walk the
 * input with valid_sequence, which tells them either the length of a good sequence or how many bad
 * bytes belong together. The three public decoders differ only in the mode they pass to
 * decode_utf8. Nothing is kept between calls.
 */
#include "core/text_io.h"

#include "core/errors.h"

namespace murvane::text_io {
namespace {

// Length of the valid UTF-8 sequence at s[i] (0 when invalid), and the length of the maximal
// invalid prefix to replace with one U+FFFD.
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t& bad_len) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    // A byte that cannot start a sequence is skipped alone; bad_len never becomes 0, so the
    // callers' loops move forward.
    bad_len = 1;
    if (c < 0x80) return 1;
    std::size_t len = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        // Only the second byte has a narrower range: after E0 and F0 the low values would be
        // overlong forms, after ED the high ones are surrogates, and after F4 the high ones pass
        // U+10FFFF.
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        if (i + k >= s.size()) {
            // A sequence cut off by the end counts as one bad piece: a final E2 82 gives bad_len 2
            // and so a single U+FFFD.
            bad_len = k;
            return 0;
        }
        const unsigned char d = b(i + k);
        const unsigned char min = k == 1 ? lo : 0x80;
        const unsigned char max = k == 1 ? hi : 0xBF;
        if (d < min || d > max) {
            // The byte that broke the sequence is left out, since it may start the next one: E2 41
            // gives bad_len 1, and the "A" is kept.
            bad_len = k;
            return 0;
        }
    }
    return len;
}

}  // namespace

namespace {

bool word_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '+' ||
           c == '-';
}

enum class Bad { drop, replace, guard };

std::string decode_utf8(std::string_view bytes, Bad mode) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            out.push_back(bytes[i++]);
            continue;
        }
        std::size_t bad = 1;
        const std::size_t len = valid_sequence(bytes, i, bad);
        if (len > 0) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            bool mark = mode == Bad::replace;
            if (mode == Bad::guard) {
                // The left neighbour is taken from the output and the right one from the input. In
                // "!\xFF\xFFa" the first bad byte touches no word character and is dropped, while
                // the second touches "a" and is marked.
                mark = (!out.empty() && word_char(out.back())) ||
                       (i + bad < bytes.size() && word_char(bytes[i + bad]));
            }
            if (mark) out += "\xEF\xBF\xBD";
            i += bad;
        }
    }
    return out;
}

}  // namespace

std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 1;
        const std::size_t len = valid_sequence(bytes, i, bad);
        // This is the offset of the lead byte, not of the byte that broke the sequence: 41 E2 41
        // gives 1.
        if (len == 0) return i;
        i += len;
    }
    return std::nullopt;
}

void check_utf8_strict(std::string_view bytes) {
    static const char* hex = "0123456789abcdef";
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad = 1;
        const std::size_t len = valid_sequence(bytes, i, bad);
        if (len > 0) {
            i += len;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        const bool start_ok = (c >= 0xC2 && c <= 0xF4);
        // The start byte is judged first, so a lone FF at the end of the data is still an invalid
        // start byte, not a truncated sequence.
        const char* reason = !start_ok ? "invalid start byte"
                             : i + bad >= bytes.size() ? "unexpected end of data"
                                                       : "invalid continuation byte";
        std::string message = "'utf-8' codec can't decode ";
        if (bad > 1) {
            // The range is inclusive: a text of just E2 82 reports "bytes in position 0-1".
            message += "bytes in position " + std::to_string(i) + "-" + std::to_string(i + bad - 1);
        } else {
            message += "byte 0x";
            message.push_back(hex[c >> 4]);
            message.push_back(hex[c & 15]);
            message += " in position " + std::to_string(i);
        }
        message += std::string(": ") + reason;
        throw errors::ValueError(message);
    }
}

namespace {

// One pass over the source keeps the "&" of an entity just written from being escaped again.
std::string escape(std::string_view text, bool quotes) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"':
                if (quotes) out += "&quot;";
                else out += c;
                break;
            case '\'':
                if (quotes) out += "&#x27;";
                else out += c;
                break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string decode_utf8_replace(std::string_view bytes) { return decode_utf8(bytes, Bad::replace); }
std::string decode_utf8_drop(std::string_view bytes) { return decode_utf8(bytes, Bad::drop); }
std::string decode_utf8_guarded(std::string_view bytes) { return decode_utf8(bytes, Bad::guard); }
std::string html_escape(std::string_view text) { return escape(text, true); }
std::string xml_escape(std::string_view text) { return escape(text, false); }

// The lines are views into text, so its storage must outlive them.
std::vector<std::string_view> splitlines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t brk = 0;  // length of the line break at i
        if (c == '\n' || c == '\v' || c == '\f' || c == 0x1C || c == 0x1D || c == 0x1E) {
            brk = 1;
        } else if (c == '\r') {
            // CR LF is taken as one break; two breaks would add an empty line between them.
            brk = (i + 1 < n && text[i + 1] == '\n') ? 2 : 1;
        } else if (c == 0xC2 && i + 1 < n && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            brk = 2;
        } else if (c == 0xE2 && i + 2 < n && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            brk = 3;
        }
        if (brk > 0) {
            lines.push_back(text.substr(start, i - start));
            i += brk;
            start = i;
        } else {
            ++i;
        }
    }
    // "a\n\nb" gives "a", "", "b", while "a\n" gives only "a".
    if (start < n) lines.push_back(text.substr(start));
    return lines;
}

std::string encode_ascii_replace(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        std::size_t bad = 1;
        const std::size_t len = valid_sequence(utf8, i, bad);
        // One "?" stands for a whole code point or a whole bad piece, so a two-byte letter gives
        // one mark, not two.
        out.push_back('?');
        i += len > 0 ? len : bad;
    }
    return out;
}

std::string normalise_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace murvane::text_io
