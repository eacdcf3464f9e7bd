/*
 * Converts values to the text shown on screen or written to the journal, with float formatting
 * left to pynum so that the locale has no part in it. Text crosses between Qt and the standard
 * library as UTF-8 through from_std() and to_std(). fill() walks a template once and calls
 * render() for each field it recognises, while to_json() calls itself for the items of lists and
 * maps.
 */
#include "gui_base/qt_text.h"

#include "core/pynum.h"

namespace murvane::qt_text {

QString from_std(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string to_std(const QString& text) { return text.toStdString(); }

QString fixed(double value, int decimals) { return from_std(pynum::format_fixed(value, decimals)); }
QString repr(double value) { return from_std(pynum::repr(value)); }

QString path_name(const QString& path) {
    qsizetype end = path.size();
    while (end > 0 && path[end - 1] == u'/') --end;
    // Text made of slashes only has no name. For "a/b/" end is 3 and the slash before it is at 1,
    // so mid(2, 1) gives "b"; with no slash at all, lastIndexOf gives -1 and the name starts at 0.
    if (end == 0) return {};
    const qsizetype slash = path.lastIndexOf(u'/', end - 1);
    return path.mid(slash + 1, end - slash - 1);
}

QString py_str(const json_io::Json& value) {
    if (value.is_string()) return from_std(value.get<std::string>());
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    if (value.is_null()) return QStringLiteral("None");
    if (value.is_number_float()) return repr(value.get<double>());
    // Integers end up here, and so do arrays and objects, which are written as JSON.
    return from_std(json_io::dumps_line(value));
}

json_io::Json to_json(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr: return json_io::Json();
        case QMetaType::Bool: return value.toBool();
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong: return value.toLongLong();
        case QMetaType::Double:
        case QMetaType::Float: return value.toDouble();
        case QMetaType::QVariantList:
        case QMetaType::QStringList: {
            json_io::Json out = json_io::Json::array();
            for (const QVariant& item : value.toList()) out.push_back(to_json(item));
            return out;
        }
        case QMetaType::QVariantMap: {
            json_io::Json out = json_io::Json::object();
            const QVariantMap map = value.toMap();
            for (auto it = map.cbegin(); it != map.cend(); ++it) out[to_std(it.key())] = to_json(it.value());
            return out;
        }
        // Any other type is stored as the text QVariant converts it to, which is empty when it has
        // no such conversion.
        default: return to_std(value.toString());
    }
}

namespace {

QString render(const QVariant& value, const QString& spec) {
    const int type = value.typeId();
    const bool is_int = type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt ||
                        type == QMetaType::ULongLong;
    // A spec is a float spec, so an integer that has one goes through double: 5 with ".1f" gives
    // "5.0", while without a spec it stays "5".
    if (type == QMetaType::Double || type == QMetaType::Float || (is_int && !spec.isEmpty())) {
        if (spec.isEmpty()) return repr(value.toDouble());
        return from_std(pynum::format(value.toDouble(), spec.toStdString()));
    }
    if (is_int) return QString::number(value.toLongLong());
    return value.toString();
}

}  // namespace

QString fill(const QString& pattern, std::initializer_list<std::pair<const char*, QVariant>> fields) {
    QString out;
    out.reserve(pattern.size());
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c != u'{') {
            out += c;
            continue;
        }
        const qsizetype close = pattern.indexOf(u'}', i + 1);
        if (close < 0) {
            // A brace that is never closed ends the scan, and the rest of the template is copied
            // as it stands.
            out += pattern.mid(i);
            break;
        }
        // The body is split at its first colon: "{value:.0f}" gives the name "value" and the spec
        // ".0f".
        const QString body = pattern.mid(i + 1, close - i - 1);
        const qsizetype colon = body.indexOf(u':');
        const QString name = colon < 0 ? body : body.left(colon);
        const QString spec = colon < 0 ? QString() : body.mid(colon + 1);
        bool found = false;
        for (const auto& [key, value] : fields) {
            if (name == QLatin1String(key)) {
                out += render(value, spec);
                found = true;
                break;
            }
        }
        if (!found) out += pattern.mid(i, close - i + 1);
        // The scan resumes after the closing brace of the template, so braces inside an inserted
        // value are never taken for fields.
        i = close;
    }
    return out;
}

QString grouped_count(long long value) {
    const std::string digits = pynum::str(value < 0 ? -value : value);
    // The sign is added after grouping so that it does not count as a digit.
    return from_std((value < 0 ? "-" : "") + pynum::group_thousands(digits, ' '));
}

}  // namespace murvane::qt_text
