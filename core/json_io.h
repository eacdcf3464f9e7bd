#pragma once
// JSON with key order kept, written in the two layouts the files use:
// - pretty: indented by 2, ",\n" and ": " (files people read);
// - line: one line with ", " and ": " (exchange files, the journal).
// Non-ASCII text is kept as UTF-8 unless ensure_ascii is asked for; floats are written in
// their shortest round-trip form with ".0" on integral values, integers as integers;
// NaN and infinities as NaN / Infinity / -Infinity.
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error_kinds.h"

namespace murvane::json_io {

using Json = nlohmann::ordered_json;

// A text that is no JSON document: a ValueError with where the reader stopped, so a caller
// that knows the file can say so in its own words.
class ParseError : public errors::ValueError {
public:
    ParseError(const std::string& message, std::size_t line, std::size_t column)
        : errors::ValueError("ValueError", message), line_(line), column_(column) {}
    std::size_t line() const noexcept { return line_; }
    std::size_t column() const noexcept { return column_; }

private:
    std::size_t line_;
    std::size_t column_;
};

struct DumpOptions {
    int indent = -1;                   // < 0: one line
    std::string item_separator = ", "; // between items on one line (with indent: ",")
    std::string key_separator = ": ";
    bool ensure_ascii = false;         // escape non-ASCII as \uXXXX
    bool sort_keys = false;
    bool allow_nan = true;             // false: ValueError on NaN / infinities
};

std::string dumps(const Json& value, const DumpOptions& options);
// Indented by 2, non-ASCII kept.
std::string dumps_pretty(const Json& value);
// One line with ", " and ": ", non-ASCII kept.
std::string dumps_line(const Json& value);
// Sorted keys, "," and ":" with no blanks: a stable text to hash.
std::string dumps_canonical(const Json& value);

// Strict reader: a leading byte-order mark is an error, as is trailing content.
// NaN, Infinity and -Infinity literals are read as floats.
// ParseError "<what>: line L column C (char N)".
Json loads(std::string_view text);
// Reads a whole file as UTF-8 JSON; FileNotFoundError when it is missing.
Json load_file(const std::filesystem::path& path);
// Writes pretty JSON through an atomic replace, with a final newline when asked.
void write_file(const std::filesystem::path& path, const Json& value, bool final_newline = false);

// Reading statistics maps, where a missing, null or false value counts as 0.
// The map under key, or an empty map when it is missing or not a map.
const Json& child_map(const Json& map, std::string_view key);
// Numbers, booleans and numeric text (an empty text is 0); ValueError for other text.
double number_or_zero(const Json& map, std::string_view key);
// Integers as they are, other values through number_or_zero truncated toward zero.
std::int64_t integer_or_zero(const Json& map, std::string_view key);

// Stored values read the way the project documents were meant: Python's truth (null, false, 0,
// "", [] and {} are false) and float() (numbers, booleans and numeric text; TypeError naming
// `what` for null, lists and maps, ValueError for other text).
bool truthy(const Json& value);
// Python's type name of a stored value: "NoneType", "bool", "int", "float", "str", "list", "dict".
const char* py_type_name(const Json& value);
double py_float(const Json& value, std::string_view what);

}  // namespace murvane::json_io
