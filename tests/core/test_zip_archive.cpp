/*
 * Checks that an archive written from files on disk reads back with the same names, order and
 * bytes, and that a missing source raises an error. Contents go through the project's reader,
 * while compression method, times and packed size are asked of libzip directly.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <utime.h>
#include <zip.h>

#include "core/errors.h"
#include "core/zip_archive.h"
#include "tests/mesh_fixture.h"

namespace murvane::zip_archive {
namespace {

namespace fs = std::filesystem;
using test_fixture::ScratchDir;

void write_file(const fs::path& path, const std::string& text, std::time_t mtime) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the later utime call has the
    // last word on the modification time.
    std::ofstream(path, std::ios::binary) << text;
    const utimbuf times{mtime, mtime};
    ::utime(path.c_str(), &times);
}

TEST(ZipArchiveFromFiles, StreamsFilesDeflatedWithTheirTimesAndReplacesTheTarget) {
    ScratchDir dir;
    const std::string big(300000, 'x');
    // Both times are even because a zip entry's DOS time counts in two-second steps; an odd one
    // could come back a second off.
    write_file(dir.path / "in" / "a.txt", "alpha", 1600000000);
    write_file(dir.path / "in" / "big.bin", big, 1700000000);
    write_file(dir.path / "out.zip", "not an archive", 0);
    write_archive_from_files(dir.path / "out.zip",
                             {{"a.txt", dir.path / "in" / "a.txt"}, {"sub/big.bin", dir.path / "in" / "big.bin"}});

    const ZipReader reader(dir.path / "out.zip");
    EXPECT_EQ(reader.names(), (std::vector<std::string>{"a.txt", "sub/big.bin"}));
    EXPECT_EQ(reader.read("a.txt"), "alpha");
    EXPECT_EQ(reader.read("sub/big.bin"), big);

    int code = 0;
    zip_t* archive = zip_open((dir.path / "out.zip").c_str(), ZIP_RDONLY, &code);
    ASSERT_NE(archive, nullptr);
    const std::pair<const char*, std::time_t> expected[] = {{"a.txt", 1600000000}, {"sub/big.bin", 1700000000}};
    for (const auto& [name, mtime] : expected) {
        zip_stat_t st;
        ASSERT_EQ(zip_stat(archive, name, 0, &st), 0);
        EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << name;
        EXPECT_EQ(st.mtime, mtime) << name;
    }
    zip_stat_t st;
    zip_stat(archive, "sub/big.bin", 0, &st);
    // 300000 equal bytes deflate far below this bound, while a stored entry would keep all 300000.
    EXPECT_LT(st.comp_size, 10000u);
    zip_discard(archive);
}

TEST(ZipArchiveFromFiles, AMissingSourceFailsWithItsPath) {
    ScratchDir dir;
    try {
        write_archive_from_files(dir.path / "out.zip", {{"gone.txt", dir.path / "gone.txt"}});
        // Reached only when nothing was thrown.
        FAIL() << "no error";
    } catch (const errors::OSError& error) {
        EXPECT_NE(std::string(error.what()).find("gone.txt"), std::string::npos);
    }
}

}  // namespace
}  // namespace murvane::zip_archive
