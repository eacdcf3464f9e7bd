/*
 * Pins the wording of system errors as a user reads it: an errno and a path go in, and one Russian
 * and one English sentence must come out. The table calls the two errno functions directly; the
 * second test sends a std::filesystem exception through the general message functions and expects
 * the same Russian sentence pattern for the same error code. Expected texts are full literals, so
 * a change of wording has to be made here too.
 */
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "core/errors.h"

using namespace murvane;

TEST(SystemErrorTexts, SayWhatWentWrongWithWhichFile) {
    // At 300 characters the name exceeds the 255 bytes that common file systems allow; it is used
    // as text alone, so no such file has to be created.
    const std::string long_name(300, 's');
    const struct {
        int err;
        std::string path;
        std::string en, ru;
    } cases[] = {
        {ENOENT, "/m/a.stl", "'/m/a.stl' does not exist", "'/m/a.stl' не существует"},
        {EISDIR, "/m", "'/m' is a folder, not a file", "'/m' — папка, а не файл"},
        {ENOTDIR, "/m/a.stl/x", "a part of the path '/m/a.stl/x' is a file, not a folder",
         "часть пути '/m/a.stl/x' — файл, а не папка"},
        {EROFS, "/ro/data/logs", "'/ro/data/logs' is on a disk that is read-only",
         "'/ro/data/logs' находится на диске, доступном только для чтения"},
        {EACCES, "/m/a.stl", "no permission to use '/m/a.stl'", "нет прав на доступ к '/m/a.stl'"},
        // Our temporaries name the file they stand for: a sibling and a staging folder of outputs.
        {ENOSPC, "/out/.outputs.4242.1797673278994848380.tmp/.box_zu1.gcode.4242.1797673278994848381.tmp",
         "no space left on the disk while writing '/out/box_zu1.gcode'",
         "на диске не осталось места для записи '/out/box_zu1.gcode'"},
        {EFBIG, "/out/.outputs.1.2.tmp/box_report.json", "'/out/box_report.json' grew past the largest file size allowed",
         "'/out/box_report.json' превысил наибольший допустимый размер файла"},
        {ENAMETOOLONG, "/out/.outputs.1.2.tmp/." + long_name + ".gcode.1.3.tmp",
         "the name '" + long_name + ".gcode' is too long for the file system",
         "имя '" + long_name + ".gcode' слишком длинное для файловой системы"},
        // Names that only look like ours are kept.
        {ENOENT, "/m/.a.tmp", "'/m/.a.tmp' does not exist", "'/m/.a.tmp' не существует"},
        {ENOENT, "/m/.a.x.2.tmp", "'/m/.a.x.2.tmp' does not exist", "'/m/.a.x.2.tmp' не существует"},
        // Any other code: the C library's words, never the process locale's, and no number.
        {EXDEV, "a.stl", "'a.stl' cannot be used: invalid cross-device link",
         "'a.stl' недоступен: invalid cross-device link"},
    };
    for (const auto& c : cases) {
        // ENOENT appears in several rows, so a failure is labelled with the path.
        SCOPED_TRACE(c.path);
        EXPECT_EQ(errors::os_error_text(c.err, c.path), c.ru);
        EXPECT_EQ(errors::os_error_text_en(c.err, c.path), c.en);
    }
}

TEST(SystemErrorTexts, FileSystemErrorsOfTheLibraryAreTranslated) {
    const std::filesystem::filesystem_error error("cannot create directories", "/m/cache",
                                                  std::make_error_code(std::errc::not_a_directory));
    // The exception's own words, "cannot create directories", are dropped: the sentence comes from
    // the code, not_a_directory being ENOTDIR, and from the first path.
    EXPECT_EQ(errors::message_of(error), "часть пути '/m/cache' — файл, а не папка");
    EXPECT_EQ(errors::describe_exception(error), "RuntimeError: часть пути '/m/cache' — файл, а не папка");
    // An error without a system code keeps its text unchanged.
    EXPECT_EQ(errors::message_of(errors::ValueError("plain")), "plain");
}
