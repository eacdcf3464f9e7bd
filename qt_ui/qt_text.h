#pragma once
// Numbers and templates on their way to the screen: fixed decimals come from pynum, never from
// the locale, and translation templates are filled by field name.
#include <QString>
#include <QVariant>

#include <initializer_list>
#include <utility>

namespace murvane::qt_text {

QString from_std(const std::string& text);
std::string to_std(const QString& text);

// "%.Nf" without locale.
QString fixed(double value, int decimals);
// Shortest round-trip form, as the program writes floats everywhere ("50.0", "0.1").
QString repr(double value);

// Fills "{name}" and "{name:spec}" fields of a template; a spec is a pynum float spec (".1f").
// Integers stay integers unless a spec asks otherwise; unknown fields and "{{"/"}}" are kept.
QString fill(const QString& pattern, std::initializer_list<std::pair<const char*, QVariant>> fields);

}  // namespace murvane::qt_text
