/*
 * Checks the functions that turn keys, help topics, Russian run-time messages and refused values
 * into interface text. The first two tests compare the Russian and English tables with each other,
 * by key and by placeholder, so a text changed on one side alone shows up here. The later ones
 * feed tables of cases to the lookups and compare whole results, fallbacks included. The tests
 * call the functions directly with a language code and share nothing in this file but the two
 * constant codes, so their order does not matter.
 */
#include <QRegularExpression>
#include <QVariant>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <stdexcept>
#include <string>

#include "core/errors.h"
#include "core/postprocessor_runner.h"
#include "gui_base/i18n.h"

using murvane::i18n::help_text;
using murvane::i18n::runtime_text;
using murvane::i18n::t;

namespace {
// The codes are compared exactly: the lookup cases below show "EN" being answered in Russian, so
// the lower-case spelling matters.
const QString ru = QStringLiteral("ru");
const QString en = QStringLiteral("en");
}  // namespace

TEST(I18n, BothLanguagesHoldTheSameKeys) {
    EXPECT_EQ(murvane::i18n::text_keys(ru), murvane::i18n::text_keys(en));
    // The program's table plus the two keys of each partner catalogue row.
    EXPECT_EQ(murvane::i18n::text_keys(ru).size(), 681 + 2);
    // The sizes are fixed beside the comparison, so a key added to or removed from both languages
    // at once also fails until the number here is changed.
    EXPECT_EQ(murvane::i18n::help_keys(ru), murvane::i18n::help_keys(en));
    EXPECT_EQ(murvane::i18n::help_keys(ru).size(), 87);
    EXPECT_EQ(murvane::i18n::profile_help_keys(ru).size(), 40);
    EXPECT_EQ(murvane::i18n::profile_help_keys(en).size(), 34);
    // Profile help may differ between languages, 40 keys against 34. This key is one that English
    // lacks, which is why HelpLookup expects a general sentence for it.
    EXPECT_FALSE(murvane::i18n::profile_help_keys(en).contains(QStringLiteral("head_left_mm")));
}

TEST(I18n, PlaceholdersMatchAcrossLanguages) {
    // Matches a lower-case name in braces with an optional format after a colon. "Memory:
    // {value:.0f} MB" yields the single entry "{value:.0f}", so a format that differs between
    // languages counts as a mismatch too.
    static const QRegularExpression field(QStringLiteral("\\{[a-z_]+(:[^}]*)?\\}"));
    for (const QString& key : murvane::i18n::text_keys(ru)) {
        QStringList a, b;
        for (auto it = field.globalMatch(t(ru, key)); it.hasNext();) a << it.next().captured(0);
        for (auto it = field.globalMatch(t(en, key)); it.hasNext();) b << it.next().captured(0);
        // Word order differs between the languages, so the lists are sorted before comparison.
        // Duplicates stay in, so a placeholder used twice in one language must be used twice in
        // the other.
        a.sort();
        b.sort();
        EXPECT_EQ(a, b) << key.toStdString();
    }
}

// Any code here other than the exact "en" is answered in Russian, the empty one included. An
// unknown key comes back as itself in both languages, and placeholders come back unfilled, ready
// for the caller to format.
TEST(I18n, TextLookup) {
    struct Case {
        QString lang, key, expected;
    } cases[] = {
        {en, "app_title", "Murvane"},
        {ru, "app_title", "Мурвейн"},
        {"EN", "app_title", "Мурвейн"},
        {"de", "app_title", "Мурвейн"},
        {"", "app_title", "Мурвейн"},
        {en, "no_such_key", "no_such_key"},
        {ru, "no_such_key", "no_such_key"},
        {en, "tool_move", "Move model"},
        {ru, "model_type_2d", "2D-контур"},
        {en, "memory_value", "Memory: {value:.0f} MB"},
        {ru, "stop_operation_message", "Остановить текущую операцию и закрыть программу?"},
    };
    for (const Case& c : cases) EXPECT_EQ(t(c.lang, c.key), c.expected) << c.lang.toStdString() << "/" << c.key.toStdString();
}

TEST(I18n, HelpLookup) {
    const QString controller_ru = help_text(ru, "controller");
    EXPECT_FALSE(controller_ru.isEmpty());
    EXPECT_NE(controller_ru, QStringLiteral("Название системы управления принтером."));
    // English has no text of its own for this key, so a general sentence is built around the
    // setting's label. Russian has one, as the next check shows.
    EXPECT_EQ(help_text(en, "head_left_mm"), QStringLiteral("The “Nozzle to left edge, mm” setting affects application behavior."));
    EXPECT_TRUE(help_text(ru, "head_left_mm").startsWith(QStringLiteral("Расстояние от сопла до левой границы")));
    // With no help text the third argument is the label quoted in the general sentence; without it
    // the key itself is quoted. The unknown language "fr" gets the Russian sentence.
    EXPECT_EQ(help_text("fr", "no_help_key", "Подпись"), QStringLiteral("Параметр «Подпись» влияет на работу программы."));
    EXPECT_EQ(help_text("fr", "no_help_key"), QStringLiteral("Параметр «no_help_key» влияет на работу программы."));
    // A help text that exists wins, and the label passed in is ignored.
    EXPECT_EQ(help_text(en, "theme", "anything"),
              QStringLiteral("Switches between light and dark appearance without changing project geometry or settings."));
    // The help of this key is the text stored under another key. One check holds the two together,
    // the next fixes the wording.
    EXPECT_EQ(help_text(en, "printer"), t(en, "printer_profile_tip"));
    EXPECT_EQ(help_text(en, "printer"), QStringLiteral("Selects the build volume, origin and controller capabilities."));
    EXPECT_EQ(help_text(ru, "show_model_with_toolpath"), t(ru, "show_model_with_toolpath_tip"));
    EXPECT_EQ(help_text(en, "maximum_overhang_angle_deg").left(30), QStringLiteral("Maximum surface angle from ver"));
}

// The Russian message is the input, and it is translated for the exact code "en" alone. A known
// sentence must match as a whole: with a full stop added, "Операция отменена." comes back
// unchanged. Fragments are replaced as whole words, so "из" becomes "of" while "изделие" stays.
// Units after numbers, such as "60 с", stay as well.
TEST(I18n, RuntimeText) {
    struct Case {
        QString lang, text, expected;
    } cases[] = {
        {ru, "Операция отменена", "Операция отменена"},
        {"EN", "Операция отменена", "Операция отменена"},
        {en, "Операция отменена", "Operation cancelled"},
        {en, "Операция отменена.", "Операция отменена."},
        {en, "", ""},
        {en, "Сечение слоя 3 из 10", "Cross-section layer 3 of 10"},
        {en, "Анализ: изделие", "Analyzing: изделие"},
        {en, "Анализ: из из", "Analyzing: of of"},
        {en, "из", "of"},
        {en, "Постпроцессор превысил лимит 60 с", "Postprocessor exceeded the time limit 60 с"},
        {en, "Постпроцессор превысил предел размера файла 1024 МБ", "Postprocessor exceeded the file size limit 1024 МБ"},
        {en, "Постпроцессор превысил предел памяти 2048 МБ", "Postprocessor exceeded the memory limit 2048 МБ"},
        {ru, "Постпроцессор превысил предел памяти 2048 МБ", "Постпроцессор превысил предел памяти 2048 МБ"},
        {en, murvane::postprocessor_runner::DIGEST_MISSING_MESSAGE,
         "The postprocessor has no pinned checksum: trust in it was never confirmed. Approve it in Profile Manager."},
        {en, "Компактирование ASCII STL: 5%", "Compacting ASCII STL: 5%"},
        {en, "Чтение модели: a.stl", "Reading model: a.stl"},
        {en, "Холостые перемещения могут пересечь свежий валик: 98. Увеличьте безопасный подъём или измените порядок печати.",
         "Travel moves may cross fresh bead: 98. Increase the safe lift or change the print order."},
        {en, "Высокая гибкость модели: отношение высоты к минимальной ширине 9.50.",
         "High model slenderness: height to minimum width ratio 9.50."},
        // Parts that change places in English.
        {en, "В файле OBJ bad.obj грань указывает на вершину, которой нет: строка 8 ссылается на вершину 9, а вершин до "
             "этой строки: 4",
         "OBJ file bad.obj names a vertex it does not hold: line 8 refers to vertex 9, and 4 vertices precede it"},
        {en, "В файле wall 2.obj пропущена грань: строка 12 ссылается на вершину -7, а вершин до этой строки: 5",
         "A face was left out of wall 2.obj: line 12 refers to vertex -7, and 5 vertices precede it"},
        {ru, "В файле bad.obj пропущена грань: строка 8 ссылается на вершину 9, а вершин до этой строки: 4",
         "В файле bad.obj пропущена грань: строка 8 ссылается на вершину 9, а вершин до этой строки: 4"},
    };
    for (const Case& c : cases) EXPECT_EQ(runtime_text(c.lang, c.text), c.expected) << c.text.toStdString();
    // An invalid variant, zero of either number type and false all give an empty text, while 7 is
    // printed. An exception is translated by its message.
    EXPECT_EQ(runtime_text(en, QVariant()), QString());
    EXPECT_EQ(runtime_text(en, QVariant(0)), QString());
    EXPECT_EQ(runtime_text(en, QVariant(0.0)), QString());
    EXPECT_EQ(runtime_text(en, QVariant(false)), QString());
    EXPECT_EQ(runtime_text(en, QVariant(7)), QStringLiteral("7"));
    EXPECT_EQ(runtime_text(en, std::runtime_error("Нарезка завершена")), QStringLiteral("Slicing completed"));
}

// The Russian sentence built for each error code must translate into exactly the sentence the
// English builder gives for the same code and path. The two builders and the patterns in
// runtime_text therefore have to change together.
TEST(I18n, SystemErrorTextsReadInEnglish) {
    using murvane::errors::os_error_text;
    using murvane::errors::os_error_text_en;
    const int codes[] = {ENOENT, ENOTDIR, EISDIR, EACCES, EPERM, EROFS, ENOSPC, EDQUOT, EFBIG, ENAMETOOLONG, EIO,
                         EEXIST, ENOTEMPTY, ELOOP, EMFILE, ENFILE, EBUSY, ETXTBSY, EXDEV};
    // A plain path, one quoted the other way, no path at all, and a name too long for a folder.
    const std::string paths[] = {"/m/a.stl", "/m/it's.stl", "", "/m/" + std::string(300, 'n') + ".stl"};
    for (const int code : codes) {
        for (const std::string& path : paths) {
            const QString russian = QString::fromStdString(os_error_text(code, path));
            const QString english = QString::fromStdString(os_error_text_en(code, path));
            // With 19 codes and 4 paths there are 76 combinations; the trace tells which sentence
            // failed.
            SCOPED_TRACE(russian.toStdString());
            EXPECT_EQ(runtime_text(en, russian), english);
            EXPECT_EQ(runtime_text(ru, russian), russian);
            // Inside the core's sentences as well.
            EXPECT_EQ(runtime_text(en, QStringLiteral("Не удалось прочитать проект: ") + russian),
                      QStringLiteral("The project could not be read: ") + english);
        }
    }
}

// Numbers that are not finite are shown as words and so depend on the language. Finite numbers,
// quoted strings and booleans read the same in both.
TEST(I18n, RefusedValuesAreShownInTheLanguage) {
    using murvane::i18n::value_text;
    using murvane::json_io::Json;
    const struct {
        Json value;
        const char *ru, *en;
    } cases[] = {
        {Json(std::nan("")), "не число", "not a number"},
        {Json(HUGE_VAL), "бесконечность", "infinity"},
        {Json(-HUGE_VAL), "минус бесконечность", "minus infinity"},
        {Json(1e300), "1e+300", "1e+300"},
        {Json(2.5), "2.5", "2.5"},
        {Json(7), "7", "7"},
        {Json("abc"), "'abc'", "'abc'"},
        {Json(true), "true", "true"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value_text(ru, c.value), QString::fromUtf8(c.ru)) << c.en;
        EXPECT_EQ(value_text(en, c.value), QString::fromUtf8(c.en));
    }
}
