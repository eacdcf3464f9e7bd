#pragma once
// The type and the allowed range of every slicing request value, in one table read by the mesh
// job (request map), the drawing job (command-line options) and the desktop (profile values
// before a request is made). The ranges admit everything the desktop can send; outside them lie
// only values no machine of this kind reaches (a lift of 100 m, a dwell of an hour, a feed a
// thousand times the fastest preset), which would otherwise go into G-code as written.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_io.h"

namespace murvane::request_limits {

enum class Kind {
    number,   // a JSON number, finite and within [low, high]
    integer,  // a JSON integer within [low, high]
    flag,     // true or false
    choice,   // one of `choices`, exactly
    text,     // any text
    path,     // a non-empty text
    bounds,   // `count` numbers, each within [low, high], the lower of each pair first
    model_paths,  // a list of texts naming models by their paths; a name of no model is unlisted
    maps,     // a list of objects
    specs,    // the list of model placements
};

struct Limit {
    std::string_view key;
    Kind kind;
    double low = 0.0;
    double high = 0.0;
    std::string_view unit{};  // "mm", "mm/min", ... shown after the range
    bool nullable = false;  // null stands for "not given"
    std::vector<std::string_view> choices{};
    std::string_view option{};  // the drawing job's command-line option, when it has one
    int count = 0;            // bounds only
};

// Every request key in request order; `cancel_event` and `progress_path` are the job's own.
const std::vector<Limit>& table();
const Limit* find(std::string_view key);
const Limit* find_option(std::string_view option);
// The row of a key that must be in the table.
const Limit& at(std::string_view key);

// "a number from 0 to 100000 mm", "a whole number from 1 to 1000", "one of 'A', 'B'", ...
std::string range_text(const Limit& limit);
// A request value as the refusal shows it: numbers in their shortest form, texts quoted.
std::string value_text(const json_io::Json& value);
// A number as a refusal shows it: its shortest form, or "a value that is not a number",
// "an infinite value", "a negative infinite value".
std::string number_text(double value);
// "<name> must be <range>, got <shown>".
std::string refusal(std::string_view name, const Limit& limit, const std::string& shown);

bool within(const Limit& limit, double value);
// ValueError naming the key, the value and the range unless the number lies in the row's range.
void check(std::string_view key, double value);
void check(std::string_view key, const std::optional<double>& value);
void check_whole(std::string_view key, long long value);
// ValueError unless the text is one of the choice row's words.
void check_word(std::string_view key, const std::string& value);

// Readers of one request value (TypeError for a value of the wrong kind, ValueError for one out
// of range): the type and the range checked, null only where the row allows.
double number(std::string_view key, const json_io::Json& value);
std::optional<double> optional_number(std::string_view key, const json_io::Json& value);
long long integer(std::string_view key, const json_io::Json& value);
std::optional<long long> optional_integer(std::string_view key, const json_io::Json& value);
bool flag(std::string_view key, const json_io::Json& value);
std::string text(std::string_view key, const json_io::Json& value);  // choice, text and path rows
std::optional<std::vector<double>> bounds(std::string_view key, const json_io::Json& value);
std::vector<std::string> model_paths(std::string_view key, const json_io::Json& value);  // null gives []
json_io::Json maps(std::string_view key, const json_io::Json& value);              // null stays null

// The kinds of one model placement's entries: numbers (or null), a pair of numbers for `offset`,
// texts for `path` and `kind`. TypeError naming `specs[<index>].<key>`; the ranges are the
// export's own checks.
void check_placement_types(const json_io::Json& spec, std::size_t index);

// The keys of the drawing job's profile files (the machine and material files beside the worker).
// A key that stands for a request value takes that value's row under its own name (`safe_z` is
// checked as `safe_z_mm`); the machine's travel limits and the profile's name have rows of their
// own. None for a key no profile file holds.
const Limit* find_profile_key(std::string_view key);
// One value of a profile file checked by its key's row: TypeError or ValueError
// "<where>: <key> must be <range>, got <value>", and "<where>: unknown key '<key>'".
void check_profile_value(std::string_view where, std::string_view key, const json_io::Json& value);

}  // namespace murvane::request_limits
