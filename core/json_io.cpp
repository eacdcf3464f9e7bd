/*
 * Turns JSON values into text and strict JSON text into values, and reads loosely typed entries
 * out of stored maps. Writing goes through one recursive function that appends to a single string;
 * the dump variants differ in the options they hand it. Reading is a recursive descent over a
 * borrowed view with one shared cursor, which a parse step leaves just past what it consumed; a
 * failure throws with the position counted in characters. The file functions join these two halves
 * to the atomic file helpers, and the lookup and conversion helpers work on values already parsed.
 */
#include "core/json_io.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/pynum.h"

namespace murvane::json_io {
namespace {

void write_string(std::string& out, const std::string& s, bool ensure_ascii) {
    static const char* hex = "0123456789abcdef";
    out.push_back('"');
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            default: break;
        }
        if (c < 0x20) {
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        } else if (c < 0x80 || !ensure_ascii) {
            out.push_back(static_cast<char>(c));
        } else {
            // Decode one UTF-8 sequence; invalid bytes are written as U+FFFD.
            std::uint32_t cp = 0xFFFD;
            std::size_t len = 1;
            if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
            else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
            else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
            // The length test keeps the loop below from reading past the end when the text stops
            // inside a sequence.
            bool ok = len > 1 && i + len <= s.size();
            for (std::size_t k = 1; ok && k < len; ++k) {
                const unsigned char d = static_cast<unsigned char>(s[i + k]);
                if ((d & 0xC0) != 0x80) ok = false;
                else cp = (cp << 6) | (d & 0x3F);
            }
            if (!ok) {
                cp = 0xFFFD;
                // A bad sequence consumes one byte and decoding resumes at the next, so a text
                // ending in E2 82 gives two U+FFFD.
                len = 1;
            }
            auto emit = [&](std::uint32_t u) {
                out += "\\u";
                for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(u >> shift) & 15]);
            };
            if (cp >= 0x10000) {
                const std::uint32_t v = cp - 0x10000;
                emit(0xD800 + (v >> 10));
                emit(0xDC00 + (v & 0x3FF));
            } else {
                emit(cp);
            }
            // The loop's own ++i steps over the remaining byte of the sequence.
            i += len - 1;
        }
    }
    out.push_back('"');
}

void write_float(std::string& out, double v, bool allow_nan) {
    if (std::isfinite(v)) {
        out += pynum::repr(v);
        return;
    }
    if (!allow_nan) throw errors::ValueError("Out of range float values are not JSON compliant");
    // NaN is tested first because v > 0 is false for it, which would give "-Infinity".
    out += std::isnan(v) ? "NaN" : (v > 0 ? "Infinity" : "-Infinity");
}

// Called with an indent of 0 or more; a negative product would become a huge count in the cast. An
// indent of 0 breaks lines without leading blanks.
void newline(std::string& out, const DumpOptions& o, int level) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(o.indent * level), ' ');
}

// Recurses through arrays and objects; level is the depth of v itself, so its items go to level +
// 1 and the closing bracket back to level. Empty containers stay on one line even in the indented
// layout.
void write_value(std::string& out, const Json& v, const DumpOptions& o, int level) {
    using T = Json::value_t;
    switch (v.type()) {
        case T::null: out += "null"; return;
        case T::boolean: out += v.get<bool>() ? "true" : "false"; return;
        case T::number_integer: out += pynum::str(v.get<std::int64_t>()); return;
        // Kept apart from the signed case because values above the int64 maximum are held here.
        case T::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
        case T::number_float: write_float(out, v.get<double>(), o.allow_nan); return;
        case T::string: write_string(out, v.get_ref<const std::string&>(), o.ensure_ascii); return;
        case T::array: {
            if (v.empty()) {
                out += "[]";
                return;
            }
            out.push_back('[');
            bool first = true;
            for (const auto& item : v) {
                // With an indent the configured item_separator is set aside for a bare comma,
                // since a line break follows and a blank would trail on the line.
                if (!first) out += o.indent >= 0 ? "," : o.item_separator;
                first = false;
                if (o.indent >= 0) newline(out, o, level + 1);
                write_value(out, item, o, level + 1);
            }
            if (o.indent >= 0) newline(out, o, level);
            out.push_back(']');
            return;
        }
        case T::object: {
            if (v.empty()) {
                out += "{}";
                return;
            }
            // Pointers into v allow reordering without copying keys or subtrees, and v stays
            // untouched.
            std::vector<std::pair<const std::string*, const Json*>> items;
            items.reserve(v.size());
            for (auto it = v.begin(); it != v.end(); ++it) items.emplace_back(&it.key(), &it.value());
            if (o.sort_keys) {
                // Compares keys byte by byte, which for UTF-8 is code point order and does not
                // depend on the locale.
                std::stable_sort(items.begin(), items.end(),
                                 [](const auto& a, const auto& b) { return *a.first < *b.first; });
            }
            out.push_back('{');
            bool first = true;
            for (const auto& [key, value] : items) {
                if (!first) out += o.indent >= 0 ? "," : o.item_separator;
                first = false;
                if (o.indent >= 0) newline(out, o, level + 1);
                write_string(out, *key, o.ensure_ascii);
                out += o.key_separator;
                write_value(out, *value, o, level + 1);
            }
            if (o.indent >= 0) newline(out, o, level);
            out.push_back('}');
            return;
        }
        // Reached by the library's binary and discarded kinds, which have no JSON text.
        default:
            throw errors::TypeError("Object of this type is not JSON serializable");
    }
}

// ---- strict reader ----

class Reader {
public:
    // The view is borrowed: the text must outlive the reader. The values it returns own copies of
    // their strings.
    explicit Reader(std::string_view text) : s_(text) {}

    // Blanks may surround the one value; whatever else is left after it is an error.
    Json document() {
        skip_ws();
        Json value = parse_value(0);
        skip_ws();
        if (pos_ != s_.size()) fail("Extra data", pos_);
        return value;
    }

private:
    // Rescans from the start, so the parser need not track lines as it goes. UTF-8 continuation
    // bytes are skipped: in "é" x, the x is at byte 5 but is reported as column 5 (char 4),
    // columns counting from 1 and chars from 0.
    [[noreturn]] void fail(const std::string& what, std::size_t at) const {
        // Line and column as a reader of characters (not bytes) counts them.
        std::size_t line = 1;
        std::size_t col = 1;
        std::size_t chars = 0;
        for (std::size_t i = 0; i < at && i < s_.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(s_[i]);
            if ((c & 0xC0) == 0x80) continue;
            ++chars;
            if (c == '\n') {
                ++line;
                col = 1;
            } else {
                ++col;
            }
        }
        throw ParseError(what + ": line " + std::to_string(line) + " column " + std::to_string(col) + " (char " +
                             std::to_string(chars) + ")",
                         line, col);
    }

    void skip_ws() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
            ++pos_;
        }
    }

    // Clips at the end of the text, so a word cut short compares unequal. substr would throw if
    // pos_ were beyond the size.
    bool starts(std::string_view word) const { return s_.substr(pos_, word.size()) == word; }

    Json parse_value(int depth) {
        // Bounds the recursion and with it the stack: the outermost value has depth 0, and a value
        // at depth 2001 is refused.
        if (depth > 2000) fail("Nesting too deep", pos_);
        if (pos_ >= s_.size()) fail("Expecting value", pos_);
        const char c = s_[pos_];
        switch (c) {
            case '{': return parse_object(depth);
            case '[': return parse_array(depth);
            case '"': return Json(parse_string());
            default: break;
        }
        if (starts("null")) { pos_ += 4; return Json(nullptr); }
        if (starts("true")) { pos_ += 4; return Json(true); }
        if (starts("false")) { pos_ += 5; return Json(false); }
        if (starts("NaN")) { pos_ += 3; return Json(std::nan("")); }
        if (starts("Infinity")) { pos_ += 8; return Json(HUGE_VAL); }
        if (starts("-Infinity")) { pos_ += 9; return Json(-HUGE_VAL); }
        return parse_number();
    }

    // Takes the longest valid number from the cursor and leaves the rest to the caller. A leading
    // zero ends the integer part, so 012 reads as 0 and the caller then fails at the 1.
    Json parse_number() {
        const std::size_t start = pos_;
        std::size_t i = pos_;
        if (i < s_.size() && s_[i] == '-') ++i;
        if (i < s_.size() && s_[i] == '0') {
            ++i;
        } else if (i < s_.size() && s_[i] >= '1' && s_[i] <= '9') {
            while (i < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i]))) ++i;
        } else {
            fail("Expecting value", start);
        }
        bool is_float = false;
        // The point belongs to the number when a digit follows it; in "1." the cursor stops at the
        // point.
        if (i + 1 < s_.size() && s_[i] == '.' && std::isdigit(static_cast<unsigned char>(s_[i + 1]))) {
            is_float = true;
            i += 1;
            while (i < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i]))) ++i;
        }
        // j looks ahead, so an exponent without digits is not consumed: "1e+" yields the integer 1
        // and leaves "e+". A valid exponent makes a float even when the value is integral, as in
        // 1e5.
        if (i < s_.size() && (s_[i] == 'e' || s_[i] == 'E')) {
            std::size_t j = i + 1;
            if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
            if (j < s_.size() && std::isdigit(static_cast<unsigned char>(s_[j]))) {
                is_float = true;
                i = j;
                while (i < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i]))) ++i;
            }
        }
        pos_ = i;
        // The strto functions need a terminating null, which a view into the text does not
        // provide.
        const std::string text(s_.substr(start, i - start));
        if (!is_float) {
            // strtoll reports overflow through errno and does not clear it on success, so an old
            // value has to be reset first.
            errno = 0;
            char* end = nullptr;
            const long long v = std::strtoll(text.c_str(), &end, 10);
            if (errno == 0) return Json(static_cast<std::int64_t>(v));
            // Beyond int64, a non-negative integer is tried as uint64: 9223372036854775808 still
            // fits, while 18446744073709551616 falls through to a double. Negative text is kept
            // out because strtoull would accept it and wrap it around.
            if (text[0] != '-') {
                errno = 0;
                const unsigned long long u = std::strtoull(text.c_str(), &end, 10);
                if (errno == 0) return Json(static_cast<std::uint64_t>(u));
            }
        }
        // Uses a fixed locale so that the point is the decimal separator whatever the process
        // locale is.
        return Json(strtod_l(text.c_str(), nullptr, pynum::c_locale()));
    }

    // Expects a code point that is no surrogate, as parse_string ensures. U+20AC takes the
    // three-byte branch and becomes E2 82 AC.
    static void append_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // Reads four hex digits of either case without moving the cursor; -1 when fewer than four
    // bytes remain or one is no hex digit.
    int hex4(std::size_t at) const {
        if (at + 4 > s_.size()) return -1;
        int v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = s_[at + k];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= c - '0';
            else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
            else return -1;
        }
        return v;
    }

    // Starts on the opening quote and ends past the closing one. An unterminated string is
    // reported at its opening quote, not at the end of the text; bytes from 0x80 up are copied
    // unchecked.
    std::string parse_string() {
        const std::size_t start = pos_;
        ++pos_;
        std::string out;
        while (true) {
            if (pos_ >= s_.size()) fail("Unterminated string starting at", start);
            const unsigned char c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c < 0x20) fail("Invalid control character at", pos_);
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                ++pos_;
                continue;
            }
            if (pos_ + 1 >= s_.size()) fail("Unterminated string starting at", start);
            const char e = s_[pos_ + 1];
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                // This case moves the cursor itself and uses continue to skip the pos_ += 2 that
                // serves the two-byte escapes.
                case 'u': {
                    int u = hex4(pos_ + 2);
                    if (u < 0) fail("Invalid \\uXXXX escape", pos_ + 1);
                    std::uint32_t cp = static_cast<std::uint32_t>(u);
                    pos_ += 6;
                    if (cp >= 0xD800 && cp <= 0xDBFF && starts("\\u")) {
                        const int lo = hex4(pos_ + 2);
                        if (lo >= 0xDC00 && lo <= 0xDFFF) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<std::uint32_t>(lo - 0xDC00);
                            pos_ += 6;
                        }
                    }
                    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
                    append_utf8(out, cp);
                    continue;
                }
                default:
                    fail("Invalid \\escape", pos_);
            }
            pos_ += 2;
        }
    }

    Json parse_array(int depth) {
        Json arr = Json::array();
        ++pos_;
        skip_ws();
        if (pos_ < s_.size() && s_[pos_] == ']') {
            ++pos_;
            return arr;
        }
        while (true) {
            skip_ws();
            // A comma leads straight back here, so a trailing one as in [1,] fails with "Expecting
            // value" at the bracket.
            arr.push_back(parse_value(depth + 1));
            skip_ws();
            if (pos_ < s_.size() && s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < s_.size() && s_[pos_] == ']') {
                ++pos_;
                return arr;
            }
            fail("Expecting ',' delimiter", pos_);
        }
    }

    Json parse_object(int depth) {
        Json obj = Json::object();
        ++pos_;
        skip_ws();
        if (pos_ < s_.size() && s_[pos_] == '}') {
            ++pos_;
            return obj;
        }
        while (true) {
            skip_ws();
            // Also refuses a trailing comma, since a closing brace is accepted just after the
            // opening one or after a value.
            if (pos_ >= s_.size() || s_[pos_] != '"') fail("Expecting property name enclosed in double quotes", pos_);
            std::string key = parse_string();
            skip_ws();
            if (pos_ >= s_.size() || s_[pos_] != ':') fail("Expecting ':' delimiter", pos_);
            ++pos_;
            skip_ws();
            obj[key] = parse_value(depth + 1);  // a repeated key keeps its first place and the last value
            skip_ws();
            if (pos_ < s_.size() && s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < s_.size() && s_[pos_] == '}') {
                ++pos_;
                return obj;
            }
            fail("Expecting ',' delimiter", pos_);
        }
    }

    std::string_view s_;
    // Byte offset of the next unread byte; it may equal s_.size() but does not go beyond it.
    std::size_t pos_ = 0;
};

}  // namespace

std::string dumps(const Json& value, const DumpOptions& options) {
    std::string out;
    write_value(out, value, options, 0);
    return out;
}

std::string dumps_pretty(const Json& value) {
    DumpOptions o;
    o.indent = 2;
    return dumps(value, o);
}

std::string dumps_line(const Json& value) { return dumps(value, DumpOptions{}); }

// {"b": 1, "a": [1, 2]} becomes {"a":[1,2],"b":1}; the sorting applies to nested objects too. A
// change to these options changes the text and any hash taken from it.
std::string dumps_canonical(const Json& value) {
    DumpOptions o;
    o.item_separator = ",";
    o.key_separator = ":";
    o.sort_keys = true;
    return dumps(value, o);
}

Json loads(std::string_view text) {
    // Checked before parsing so that the mark gets its own message instead of a plain "Expecting
    // value".
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
        throw ParseError("Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)", 1, 1);
    }
    return Reader(text).document();
}

Json load_file(const std::filesystem::path& path) { return loads(atomic_file::read_bytes(path)); }

void write_file(const std::filesystem::path& path, const Json& value, bool final_newline) {
    // The whole text is built before the file helper is called, so a value that cannot be written
    // throws with the file untouched.
    atomic_file::write_text(path, dumps_pretty(value) + (final_newline ? "\n" : ""));
}

// The result refers into map or to a shared empty object, so map must outlive it. Since it is
// never null, calls can be nested to walk down several levels.
const Json& child_map(const Json& map, std::string_view key) {
    static const Json empty = Json::object();
    if (!map.is_object()) return empty;
    const auto it = map.find(key);
    if (it == map.end() || !it->is_object()) return empty;
    return *it;
}

double number_or_zero(const Json& map, std::string_view key) {
    if (!map.is_object()) return 0.0;
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) return 0.0;
    if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
    if (it->is_number()) return it->get<double>();
    if (it->is_string()) {
        const auto& text = it->get_ref<const std::string&>();
        // Text that is no number throws from parse_float, whereas a list or map under the key
        // falls through to 0.
        return text.empty() ? 0.0 : pynum::parse_float(text);
    }
    return 0.0;
}

std::int64_t integer_or_zero(const Json& map, std::string_view key) {
    if (map.is_object()) {
        const auto it = map.find(key);
        // Integers skip the double path, which is exact only up to 2^53: 9007199254740993 would
        // come back as 9007199254740992.
        if (it != map.end() && it->is_number_integer()) return it->get<std::int64_t>();
    }
    return pynum::trunc_int(number_or_zero(map, key));
}

bool truthy(const Json& value) {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    // Floats go before the general number test, which also accepts them: as an integer 0.5 would
    // turn into 0 and count as false. NaN differs from 0 and so is true.
    if (value.is_number_float()) return value.get<double>() != 0.0;
    if (value.is_number()) return value.get<std::int64_t>() != 0;
    // Only the length counts, so "0" and "false" are true.
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    return !value.empty();
}

const char* py_type_name(const Json& value) {
    if (value.is_null()) return "NoneType";
    if (value.is_boolean()) return "bool";
    // is_number also holds for floats, so "float" has to be decided before "int".
    if (value.is_number_float()) return "float";
    if (value.is_number()) return "int";
    if (value.is_string()) return "str";
    if (value.is_array()) return "list";
    return "dict";
}

// Unlike number_or_zero, null, lists and maps throw here, and so does empty text if parse_float
// rejects it.
double py_float(const Json& value, std::string_view what) {
    if (value.is_number()) return value.get<double>();
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_string()) return pynum::parse_float(value.get_ref<const std::string&>());
    throw errors::TypeError(std::string(what) + ": float() argument must be a string or a real number, not '" +
                            py_type_name(value) + "'");
}

}  // namespace murvane::json_io
