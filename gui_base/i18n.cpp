#include "gui_base/i18n.h"

#include <QHash>
#include <QRegularExpression>

#include <utility>

namespace murvane::i18n {
namespace {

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

template <std::size_t N>
void fill(const Entry (&entries)[N], Table& ru, Table& en) {
    for (const Entry& e : entries) {
        const QString key = QString::fromUtf8(e.key);
        ru.insert(key, QString::fromUtf8(e.ru));
        if (e.en) en.insert(key, QString::fromUtf8(e.en));
    }
}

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
};

const QHash<QString, QString>& exact_table() {
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> out;
        for (const Pair& p : kExact) out.insert(QString::fromUtf8(p.ru), QString::fromUtf8(p.en));
        return out;
    }();
    return table;
}

QString replace_word_of(QString text) {
    static const QRegularExpression word(QStringLiteral("(^| )из(?= |$)"));
    return text.replace(word, QStringLiteral("\\1of"));
}

QStringList keys_of(const Table& table) {
    QStringList keys = table.keys();
    keys.sort();
    return keys;
}

}  // namespace

QString t(const QString& lang, const QString& key) {
    const Tables& tb = tables();
    const Table& table = lang == QLatin1String("en") ? tb.text_en : tb.text_ru;
    auto it = table.constFind(key);
    return it == table.constEnd() ? key : *it;
}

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

QString runtime_text(const QString& lang, const QString& text) {
    if (lang != QLatin1String("en") || text.isEmpty()) return text;
    auto it = exact_table().constFind(text);
    if (it != exact_table().constEnd()) return *it;
    QString out = text;
    for (const Pair& p : kFragments) {
        const QString ru = QString::fromUtf8(p.ru);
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
