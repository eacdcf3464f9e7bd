#pragma once
// The interface's text lookups: every visible caption, message and context help goes through
// these three functions with the window's language code ("ru", the default, or "en").
//
//   t(lang, key)                 caption or message; an unknown language reads Russian, an
//                                unknown key comes back as the key itself.
//   help_text(lang, key, label)  context help of a setting; without a paragraph of its own, a
//                                generic sentence naming `label` (or t(lang, key)).
//   runtime_text(lang, value)    the core's Russian progress labels, warnings and errors, shown
//                                in English when lang is exactly "en", else unchanged.
//
// Templates keep their named fields ({count}, {value:.0f}); callers fill them (qt_text::fill).
// The tables are built once and read-only afterwards: safe from any thread.
#include <QString>
#include <QVariant>

#include <exception>

#include "core/json_io.h"

namespace murvane::i18n {

QString t(const QString& lang, const QString& key);
QString help_text(const QString& lang, const QString& key, const QString& label = QString());

QString runtime_text(const QString& lang, const QString& text);
QString runtime_text(const QString& lang, const std::exception& error);
// Nothing (an invalid variant), false, zero and an empty text all give the empty text.
QString runtime_text(const QString& lang, const QVariant& value);
// A value of a request or project as a refusal quotes it: a number that is not a number or is
// infinite in words of the language, anything else as request_limits::value_text shows it.
QString value_text(const QString& lang, const json_io::Json& value);

// Every key of the caption table, the help table and the profile-help table of a language
// (for checks that both languages hold the same keys).
QStringList text_keys(const QString& lang);
QStringList help_keys(const QString& lang);
QStringList profile_help_keys(const QString& lang);

}  // namespace murvane::i18n
