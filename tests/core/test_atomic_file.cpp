// The output folder of a run: made with its parents, or refused with a text that names the cause;
// and the temporaries that a killed writer left beside its targets.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <unistd.h>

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

// Temporaries of one kind of file that a killed writer left: only exactly that pattern, only of a
// process that no longer runs, only regular files.
TEST(StaleTemporaries, OnlyOurKindOfAGoneWriterIsRemoved) {
    ScratchDir dir;
    const fs::path base = dir.path;
    const std::string dead = "99999999";  // above any process number the system hands out
    const std::string live = std::to_string(::getppid());
    const std::string own = std::to_string(::getpid());
    enum Kind { file, folder, link };
    const struct {
        std::string name;
        Kind kind;
        bool removed;
    } cases[] = {
        {".plan.ostv." + dead + ".1.tmp", file, true},
        {".Plan.OSTV." + dead + ".2.tmp", file, true},
        {".a.b.ostv." + dead + ".3.tmp", file, true},
        {".plan.ostv." + live + ".4.tmp", file, false},  // its writer still runs
        {".plan.ostv." + own + ".5.tmp", file, false},   // this process may be writing it now
        {".plan.ostv." + dead + ".6.tmp", folder, false},  // a save writes files only
        {".plan.ostv." + dead + ".7.tmp", link, false},
        {".outputs." + dead + ".8.tmp", folder, false},  // another kind
        {".notes.txt." + dead + ".9.tmp", file, false},
        {"plan.ostv." + dead + ".10.tmp", file, false},  // not hidden
        {"..ostv." + dead + ".11.tmp", file, false},     // no stem
        {".plan.ostv." + dead + ".x.tmp", file, false},
        {".plan.ostv.0.12.tmp", file, false},
        {".plan.ostv.-5.13.tmp", file, false},
        {".plan.ostv.4294967295.14.tmp", file, false},  // no process number at all
        {".plan.ostv." + dead + ".15.tmp.bak", file, false},
        {".plan.ostv", file, false},
    };
    std::ofstream(base / "elsewhere") << "kept";
    for (const auto& c : cases) {
        const fs::path p = base / c.name;
        if (c.kind == file) std::ofstream(p) << "x";
        if (c.kind == folder) fs::create_directories(p / "inner");
        if (c.kind == link) fs::create_symlink(base / "elsewhere", p);
    }
    EXPECT_EQ(atomic_file::remove_stale_temporaries_of(base, ".ostv"), 3u);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(fs::symlink_status(base / c.name)), !c.removed) << c.name;
    EXPECT_EQ(test_fixture::read_text(base / "elsewhere"), "kept");
    EXPECT_EQ(atomic_file::remove_stale_temporaries_of(base / "missing", ".ostv"), 0u);
}

TEST(StreamWriter, TheTargetChangesOnlyAtTheCommit) {
    ScratchDir dir;
    const fs::path target = dir.path / "page.html";
    std::ofstream(target) << "earlier";
    const auto temporaries = [&] {
        std::size_t n = 0;
        for (const auto& entry : fs::directory_iterator(dir.path)) n += entry.path().extension() == ".tmp";
        return n;
    };
    const auto read = [&] {
        std::ifstream in(target, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Pieces small and larger than the buffer, in order.
    const std::string large(3u << 20, 'x');
    {
        atomic_file::StreamWriter writer(target);
        writer.write("a");
        writer.write(large);
        EXPECT_EQ(temporaries(), 1u);
    }
    EXPECT_EQ(read(), "earlier");  // given up: the target as it was, no temporary left
    EXPECT_EQ(temporaries(), 0u);

    atomic_file::StreamWriter writer(target);
    writer.write("a");
    writer.write(large);
    writer.write("b");
    EXPECT_EQ(read(), "earlier");
    writer.commit();
    EXPECT_EQ(read(), "a" + large + "b");
    EXPECT_EQ(temporaries(), 0u);

    EXPECT_THROW(atomic_file::StreamWriter(dir.path / "no_such_dir" / "x.html"), errors::OSError);
}
