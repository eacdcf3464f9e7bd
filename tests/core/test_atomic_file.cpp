// The output folder of a run: made with its parents, or refused with a text that names the cause.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "tests/mesh_fixture.h"

namespace fs = std::filesystem;
using namespace murvane;
using murvane::test_fixture::ScratchDir;

TEST(OutputFolder, ABadPathIsToldAndNothingIsMade) {
    ScratchDir dir;
    const fs::path base = fs::canonical(dir.path);
    fs::create_symlink(base / "nowhere", base / "dangling");
    std::ofstream(base / "file") << "x";
    const std::string dangling = "Папка вывода не создана: '" + (base / "dangling").string() +
                                 "' — ссылка на несуществующий путь '" + (base / "nowhere").string() + "'";
    const std::string file = "Папка вывода не создана: '" + (base / "file").string() + "' существует и не является папкой";
    const struct {
        fs::path folder;
        std::string error;
    } cases[] = {
        {base / "dangling", dangling},
        {base / "dangling" / "sub", dangling},
        {base / "file", file},
        {base / "file" / "sub", file},
        // The system would see "o" only and make that folder.
        {fs::path((base / "o").string() + std::string(1, '\0') + "x"),
         "Имя папки вывода содержит нулевой символ: '" + (base / "o").string() + "\\x00x'"},
    };
    for (const auto& c : cases) {
        try {
            atomic_file::create_output_folder(c.folder);
            ADD_FAILURE() << c.folder;
        } catch (const errors::Error& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(base)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"dangling", "file"}));

    atomic_file::create_output_folder(base / "a" / "b");
    atomic_file::create_output_folder(base / "a" / "b");  // there already
    EXPECT_TRUE(fs::is_directory(base / "a" / "b"));
}
