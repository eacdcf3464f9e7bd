/*
 * Supplies interface texts in Russian and English. Fixed texts are found by key in hash tables
 * built on first use; a missing one falls back to the key or, for help, to a general sentence.
 * Messages that arrive at run time in Russian are translated by their wording: a known whole
 * sentence is replaced at once, otherwise patterns for file errors, patterns for reordered
 * sentences and then fragments are applied, each to the result of the step before. A language code
 * other than "en" is treated as Russian.
 */
#include "gui_base/i18n.h"

#include <QHash>
#include <QRegularExpression>

#include <cmath>
#include <utility>
#include <vector>

#include "core/request_limits.h"

namespace murvane::i18n {
namespace {

// Declared ahead of the include below, because fill() takes the text arrays as rows of this type.
struct Entry {
    const char* key;
    const char* ru;
    const char* en;  // nullptr: the English table has no entry
};

#include "gui_base/i18n_data.inc"

using Table = QHash<QString, QString>;

struct Tables {
    Table text_ru, text_en, help_ru, help_en, profile_ru, profile_en;
};

// The array is taken by reference so that its length N is known at compile time. A key that occurs
// twice keeps the later Russian text, because insert replaces the value; an earlier English text
// stays if the later row has none.
template <std::size_t N>
void fill(const Entry (&entries)[N], Table& ru, Table& en) {
    for (const Entry& e : entries) {
        const QString key = QString::fromUtf8(e.key);
        ru.insert(key, QString::fromUtf8(e.ru));
        if (e.en) en.insert(key, QString::fromUtf8(e.en));
    }
}

// Built by the lambda on the first call; C++ initialises a local static once even when several
// threads arrive together. Callers may keep references into the tables, since nothing changes them
// afterwards.
const Tables& tables() {
    static const Tables built = [] {
        Tables tb;
        fill(kText, tb.text_ru, tb.text_en);
        fill(kHelpText, tb.help_ru, tb.help_en);
        fill(kProfileHelp, tb.profile_ru, tb.profile_en);
        return tb;
    }();
    return built;
}

struct Pair {
    const char* ru;
    const char* en;
};

// runtime_text compares the entire message with these rows, so a single extra character makes a
// row miss and sends the message on to the patterns and fragments. When the wording of a message
// changes, its row must change with it.
constexpr Pair kExact[] = {
    {"Операция отменена", "Operation cancelled"},
    {"Операция отменена пользователем.", "Operation cancelled by the user."},
    {"Импорт отменён пользователем.", "Import cancelled by the user."},
    {"Импорт модели отменён", "Model import cancelled"},
    {"Чтение 3D-моделей", "Reading 3D models"},
    {"Подготовка геометрии", "Preparing geometry"},
    {"Индексация граней по слоям", "Indexing faces by layer"},
    {"Построение сечений", "Building cross-sections"},
    {"Проверка траекторий", "Validating toolpaths"},
    {"Запись G-code", "Writing G-code"},
    {"Проверка параметров", "Validating parameters"},
    {"Запуск ядра нарезки", "Starting slicing engine"},
    {"Анализ и построение траекторий", "Analyzing and building toolpaths"},
    {"Нарезка завершена", "Slicing completed"},
    {"Нарезка завершилась ошибкой", "Slicing failed"},
    {"Запуск построения предпросмотра", "Starting preview build"},
    {"Чтение предпросмотра моделей", "Reading model previews"},
    {"Предпросмотр моделей построен", "Model previews built"},
    {"Построение предпросмотра завершилось ошибкой", "Preview build failed"},
    {"Анализ 3D-моделей", "Analyzing 3D models"},
    {"Анализ завершён", "Analysis completed"},
    {"Чтение траектории G-code", "Reading G-code toolpath"},
    {"Анализ слоёв и расхода", "Analyzing layers and material usage"},
    {"Предпросмотр подготовлен", "Preview prepared"},
    {"Запуск задачи", "Starting task"},
    {"Загрузка кэша preview", "Loading preview cache"},
    {"Построение облегчённой preview-сетки", "Building lightweight preview mesh"},
    {"Расчёт нормалей и кэша", "Calculating normals and cache"},
    {"Preview модели готов", "Model preview is ready"},
    {"Подсчёт вершин и граней OBJ", "Counting OBJ vertices and faces"},
    {"Не найдены замкнутые контуры.", "No closed contours were found."},
    {"Файл G-code отсутствует или пуст.", "The G-code file is missing or empty."},
    {"В G-code не обнаружены печатные слои.", "No printable layers were found in the G-code."},
    {"Печатная траектория находится на Z=0.", "The print toolpath is located at Z=0."},
    {"Большая доля холостых перемещений относительно печати.", "Travel moves are unusually long relative to print moves."},
    {"Для части движений не удалось определить скорость.", "Speed could not be determined for some moves."},
    {"Точная топология отложена: модель слишком крупная для безопасного анализа в памяти.",
     "Exact topology analysis was skipped because the model is too large for safe in-memory analysis."},
    {"Есть вырожденные треугольники нулевой площади.", "Degenerate zero-area triangles were found."},
    {"Объём модели близок к нулю или нормали взаимно компенсируются.",
     "Model volume is near zero or face normals cancel each other out."},
    {"Обнаружены потенциальные самопересечения (выборочная проверка).",
     "Potential self-intersections were detected by sampled analysis."},
    {"Модель не является полностью замкнутой.", "The model is not fully watertight."},
    {"Обнаружены неманифолдные рёбра.", "Non-manifold edges were detected."},
    {"Есть грани с непоследовательным направлением нормалей.", "Faces with inconsistent normal directions were detected."},
    {"Модель вывернута наизнанку: нормали замкнутой оболочки направлены внутрь.",
     "The model is inside out: the normals of a closed shell point inwards."},
    {"Обнаружены слишком мелкие отдельные компоненты.", "Very small disconnected components were detected."},
    {"PLY содержит облако точек без полигонов. Сначала постройте поверхность.",
     "The PLY contains a point cloud without polygon faces. Build a surface first."},
    {"В файле не найдена треугольная 3D-геометрия.", "No triangular 3D geometry was found in the file."},
    {"Нет читаемых граней STL/OBJ для нарезки", "No readable STL/OBJ faces are available for slicing"},
    {"Не удалось вычислить габариты сетки", "Mesh bounds could not be calculated"},
    {"У постпроцессора нет закреплённой контрольной суммы: доверие к нему не подтверждено. Подтвердите доверие в "
     "менеджере профилей.",
     "The postprocessor has no pinned checksum: trust in it was never confirmed. Approve it in Profile Manager."},
};

// Applied in this order, each to the result of the one before; "из" only as a word of its own.
constexpr Pair kFragments[] = {
    {"Чтение модели:", "Reading model:"},
    {"Сечение слоя", "Cross-section layer"},
    {"из", "of"},
    {"Чтение STL:", "Reading STL:"},
    {"Чтение OBJ", "Reading OBJ"},
    {"Сканирование STL:", "Scanning STL:"},
    {"Упрощение preview-сетки", "Simplifying preview mesh"},
    {"Компактирование STL:", "Compacting STL:"},
    {"Компактирование ASCII STL:", "Compacting ASCII STL:"},
    {"Подготовка точной сетки:", "Preparing exact mesh:"},
    {"Точная сетка подготовлена:", "Exact mesh prepared:"},
    {"Трансформация:", "Transforming:"},
    {"Анализ:", "Analyzing:"},
    {"Очень коротких печатных сегментов:", "Very short print segments:"},
    {"Длинных холостых перемещений:", "Long travel moves:"},
    {"Необычно большой шаг по Z:", "Unusually large Z step:"},
    {"Файл постпроцессора не найден:", "Postprocessor file not found:"},
    {"Файл не найден:", "File not found:"},
    {"Неподдерживаемый формат:", "Unsupported format:"},
    {"Постпроцессор отменён пользователем", "Postprocessor cancelled by the user"},
    {"Постпроцессор превысил лимит", "Postprocessor exceeded the time limit"},
    {"Постпроцессор превысил предел размера файла", "Postprocessor exceeded the file size limit"},
    {"Постпроцессор превысил предел памяти", "Postprocessor exceeded the memory limit"},
    {"Холостые перемещения могут пересечь свежий валик:", "Travel moves may cross fresh bead:"},
    {"Увеличьте безопасный подъём или измените порядок печати.", "Increase the safe lift or change the print order."},
    {"Малое перекрытие с ближайшими нижними слоями:", "Low overlap with the nearest layers below:"},
    {"Центр материала вышел за контур предыдущего слоя:", "The material centre left the outline of the previous layer:"},
    {"Высокая гибкость модели: отношение высоты к минимальной ширине", "High model slenderness: height to minimum width ratio"},
    {"Не удалось прочитать проект:", "The project could not be read:"},
};

// The core's words for a system error on a file; "{}" stands for the file's quoted name, or
// "файл" when the file is not known. Each sentence keeps the name where its language puts it.
constexpr Pair kFileErrors[] = {
    {"{} не существует", "{} does not exist"},
    {"часть пути {} — файл, а не папка", "a part of the path {} is a file, not a folder"},
    {"{} — папка, а не файл", "{} is a folder, not a file"},
    {"нет прав на доступ к {}", "no permission to use {}"},
    {"{} находится на диске, доступном только для чтения", "{} is on a disk that is read-only"},
    {"на диске не осталось места для записи {}", "no space left on the disk while writing {}"},
    {"{} превысил наибольший допустимый размер файла", "{} grew past the largest file size allowed"},
    {"путь {} слишком длинный для файловой системы", "the path {} is too long for the file system"},
    {"имя {} слишком длинное для файловой системы", "the name {} is too long for the file system"},
    {"ошибка диска при чтении или записи {}", "the disk failed to read or write {}"},
    {"{} уже существует", "{} already exists"},
    {"папка {} не пуста", "the folder {} is not empty"},
    {"{} ведёт через слишком много ссылок", "{} leads through too many links"},
    {"открыто слишком много файлов, чтобы открыть {}", "too many files are open to open {}"},
    {"{} занят другой программой", "{} is in use by another program"},
    {"{} недоступен: ", "{} cannot be used: "},
};

// One compiled row of kFileErrors. The pattern captures the name as group 1, and
// replace_file_errors sets it between the two English halves, so the name may stand at a different
// place in each language.
struct FileError {
    QRegularExpression ru;
    QString en_before, en_after;  // the English around the name
};

const std::vector<FileError>& file_errors() {
    static const std::vector<FileError> rows = [] {
        // A name quoted as the core quotes it (either quote, backslash escapes), or the word "файл".
        const QString name = QStringLiteral(R"(('(?:[^'\\]|\\.)*'|"(?:[^"\\]|\\.)*"|(?<![\w])файл(?![\w])))");
        std::vector<FileError> out;
        for (const Pair& p : kFileErrors) {
            const QString ru = QString::fromUtf8(p.ru);
            const QString en = QString::fromUtf8(p.en);
            // Both sides of a row must contain "{}": the sentence is split there, and + 2 skips
            // the marker. "папка {} не пуста" gives "папка " and " не пуста", its English gives
            // "the folder " and " is not empty".
            const qsizetype ru_at = ru.indexOf(QStringLiteral("{}"));
            const qsizetype en_at = en.indexOf(QStringLiteral("{}"));
            // The fixed words are escaped so that punctuation in them matches literally; the name
            // between them stays a real expression with one capturing group.
            const QString pattern = QRegularExpression::escape(ru.left(ru_at)) + name +
                                    QRegularExpression::escape(ru.mid(ru_at + 2));
            // The Unicode option makes \w include Cyrillic letters. Without it the tests around
            // "файл" would see no letters there, and the start of "файлу" could pass for the whole
            // word.
            out.push_back({QRegularExpression(pattern, QRegularExpression::UseUnicodePropertiesOption), en.left(en_at),
                           en.mid(en_at + 2)});
        }
        return out;
    }();
    return rows;
}

QString replace_file_errors(QString text) {
    for (const FileError& row : file_errors()) {
        if (!row.ru.isValid()) continue;
        QString out;
        qsizetype done = 0;
        // text stays unchanged while the matches are walked, because their offsets refer to it;
        // the new string grows in out. For "'a.stl' не существует" the English half before the
        // name is empty, and out becomes "'a.stl' does not exist".
        for (auto it = row.ru.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const QString captured = m.captured(1);
            out += text.mid(done, m.capturedStart() - done) + row.en_before +
                   (captured == QStringLiteral("файл") ? QStringLiteral("the file") : captured) + row.en_after;
            done = m.capturedEnd();
        }
        // done is 0 only when nothing matched, since a match contains the fixed words and so ends
        // past the start. Otherwise the tail after the last match is added, and the next row works
        // on the result.
        if (done == 0) continue;
        text = out + text.mid(done);
    }
    return text;
}

// Sentences whose parts change places in English: a pattern of the core's Russian and its
// English with the captured parts (\1, \2, ...). Applied in this order, after the file errors.
constexpr Pair kReordered[] = {
    {R"(В файле OBJ (.+?) грань указывает на вершину, которой нет: )", R"(OBJ file \1 names a vertex it does not hold: )"},
    {R"(В файле (.+?) пропущена грань: )", R"(A face was left out of \1: )"},
    {R"(строка (\d+) ссылается на вершину (\S+), а вершин до этой строки: (\d+))",
     R"(line \1 refers to vertex \2, and \3 vertices precede it)"},
};

QString replace_reordered(QString text) {
    static const std::vector<std::pair<QRegularExpression, QString>> rows = [] {
        std::vector<std::pair<QRegularExpression, QString>> out;
        for (const Pair& p : kReordered)
            out.emplace_back(QRegularExpression(QString::fromUtf8(p.ru), QRegularExpression::UseUnicodePropertiesOption),
                             QString::fromUtf8(p.en));
        return out;
    }();
    // The rows run in turn on the same text, so one can translate the head of a message and a
    // later one its tail.
    for (const auto& [pattern, english] : rows) text.replace(pattern, english);
    return text;
}

const QHash<QString, QString>& exact_table() {
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> out;
        for (const Pair& p : kExact) out.insert(QString::fromUtf8(p.ru), QString::fromUtf8(p.en));
        return out;
    }();
    return table;
}

QString replace_word_of(QString text) {
    // The word must stand between spaces or the ends of the text, so "изделие" and "из-за" stay.
    // The leading space is captured and put back by \1; the trailing one is a lookahead and is not
    // consumed, so it can serve as the leading space of the next match.
    static const QRegularExpression word(QStringLiteral("(^| )из(?= |$)"));
    return text.replace(word, QStringLiteral("\\1of"));
}

// QHash has no fixed order, so the keys are sorted to make the list the same from run to run.
QStringList keys_of(const Table& table) {
    QStringList keys = table.keys();
    keys.sort();
    return keys;
}

}  // namespace

// An unknown key is returned as it is, so a missing text shows in the interface as its key. In
// English this includes keys that have just a Russian text: there is no fallback from one language
// to the other.
QString t(const QString& lang, const QString& key) {
    const Tables& tb = tables();
    const Table& table = lang == QLatin1String("en") ? tb.text_en : tb.text_ru;
    auto it = table.constFind(key);
    return it == table.constEnd() ? key : *it;
}

// Looks in the help table first and in the profile table second; the first text that is not empty
// wins. If neither has one, a general sentence is built around the label, or around the text of
// the key when the label is empty.
QString help_text(const QString& lang, const QString& key, const QString& label) {
    const bool en = lang == QLatin1String("en");
    const Tables& tb = tables();
    for (const Table* table : {en ? &tb.help_en : &tb.help_ru, en ? &tb.profile_en : &tb.profile_ru}) {
        auto it = table->constFind(key);
        if (it != table->constEnd() && !it->isEmpty()) return *it;
    }
    const QString name = label.isEmpty() ? t(en ? QStringLiteral("en") : QStringLiteral("ru"), key) : label;
    if (en) return QStringLiteral("The “") + name + QStringLiteral("” setting affects application behavior.");
    return QStringLiteral("Параметр «") + name + QStringLiteral("» влияет на работу программы.");
}

// Text for Russian is returned untouched. "Сечение слоя 3 из 10" has no exact row, so the
// fragments turn it into "Cross-section layer 3 из 10" and then "Cross-section layer 3 of 10".
// Words that no table knows stay in Russian.
QString runtime_text(const QString& lang, const QString& text) {
    if (lang != QLatin1String("en") || text.isEmpty()) return text;
    auto it = exact_table().constFind(text);
    if (it != exact_table().constEnd()) return *it;
    // The patterns need their Russian sentences whole, so they run before the fragments, which
    // replace words anywhere in the text.
    QString out = replace_reordered(replace_file_errors(text));
    for (const Pair& p : kFragments) {
        const QString ru = QString::fromUtf8(p.ru);
        // These two letters also occur inside longer words, where a plain replace would turn
        // "изделие" into "ofделие"; hence the separate path.
        if (ru == QStringLiteral("из"))
            out = replace_word_of(std::move(out));
        else
            out.replace(ru, QString::fromUtf8(p.en));
    }
    return out;
}

QString runtime_text(const QString& lang, const std::exception& error) {
    return runtime_text(lang, QString::fromUtf8(error.what()));
}

// Values that carry no message give an empty string: an invalid or null variant, false, and a
// number equal to 0. The string "0" is text and stays, and the number 5 becomes "5".
QString runtime_text(const QString& lang, const QVariant& value) {
    if (!value.isValid() || value.isNull()) return QString();
    switch (value.typeId()) {
    case QMetaType::Bool:
        if (!value.toBool()) return QString();
        break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        if (value.toDouble() == 0.0) return QString();
        break;
    default:
        break;
    }
    return runtime_text(lang, value.toString());
}

// NaN and the two infinities get words from the text table in the chosen language. Whole numbers,
// strings and finite floats go to request_limits::value_text, which is not told the language.
QString value_text(const QString& lang, const json_io::Json& value) {
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::isnan(number)) return t(lang, QStringLiteral("value_not_a_number"));
        if (std::isinf(number))
            return t(lang, number > 0 ? QStringLiteral("value_infinite") : QStringLiteral("value_minus_infinite"));
    }
    return QString::fromStdString(request_limits::value_text(value));
}

// The English list holds just the keys that have an English text, so it can be shorter than the
// Russian one, which holds them all. The same is true of the two lists below.
QStringList text_keys(const QString& lang) {
    return keys_of(lang == QLatin1String("en") ? tables().text_en : tables().text_ru);
}
QStringList help_keys(const QString& lang) {
    return keys_of(lang == QLatin1String("en") ? tables().help_en : tables().help_ru);
}
QStringList profile_help_keys(const QString& lang) {
    return keys_of(lang == QLatin1String("en") ? tables().profile_en : tables().profile_ru);
}

}  // namespace murvane::i18n
