#pragma once
// Numbers and templates on their way to the screen: fixed decimals come from pynum, never from
// the locale, and translation templates are filled by field name.
#include <QString>
#include <QVariant>

#include <initializer_list>
#include <utility>

#include "core/json_io.h"

namespace murvane::qt_text {

QString from_std(const std::string& text);
std::string to_std(const QString& text);

// "%.Nf" without locale.
QString fixed(double value, int decimals);
// A whole number with its digits grouped in threes by spaces: "1 234 567", "-1 234".
QString grouped_count(long long value);
// Shortest round-trip form, as the program writes floats everywhere ("50.0", "0.1").
QString repr(double value);

// The last component of a path text, trailing slashes ignored ("a/b/" gives "b", "" gives "").
QString path_name(const QString& path);

// str() of a stored JSON value: text as it is, floats in their shortest form with ".0" kept,
// integers as digits, booleans as "True"/"False", null as "None".
QString py_str(const json_io::Json& value);

// A list of plain values (maps, lists, text, numbers, booleans) as JSON, for the journal.
json_io::Json to_json(const QVariant& value);

// Fills "{name}" and "{name:spec}" fields of a template; a spec is a pynum float spec (".1f").
// Integers stay integers unless a spec asks otherwise; unknown fields and "{{"/"}}" are kept.
QString fill(const QString& pattern, std::initializer_list<std::pair<const char*, QVariant>> fields);

}  // namespace murvane::qt_text
