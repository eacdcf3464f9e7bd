// Import preparation: native pass-through, conversion into the cache, cache hits, progress,
// errors and cancel.
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "core/digest.h"
#include "core/format_import.h"
#include "core/json_io.h"
#include "format_import_test_support.h"

using namespace murvane::format_import;
using namespace murvane::import_test;
namespace cancel = murvane::cancel;
namespace fs = std::filesystem;

namespace {

// Tests for import preparation run on real source files in a scratch folder. Native STL and DXF
// files come back as their own source path, while 3MF and SVG files are converted into a cache
// folder named by a hash of the file's state. Recorder collects progress reports, message_of turns
// an import error into text, and write_sources supplies one file per format. Several tests run as
// steps that depend on the disk state left by the step before, since a cache hit needs the result
// and metadata of an earlier conversion.
struct Report {
    int percent;
    std::string label;
    friend bool operator==(const Report&, const Report&) = default;
    // gtest uses this operator to print reports when a comparison of two report lists fails.
    friend std::ostream& operator<<(std::ostream& os, const Report& r) { return os << r.percent << " " << r.label; }
};

struct Recorder {
    std::vector<Report> reports;
    // The returned callback captures this, so the recorder must stay alive and in place for as
    // long as the callback can be called.
    cancel::ProgressCallback callback() {
        return [this](int percent, const std::string& label) { reports.push_back({percent, label}); };
    }
};

// Only ImportFormatError is caught. Any other exception, ImportCancelled included if it is a
// separate type, leaves the helper and fails the test. The fixed text for a call that did not
// throw makes a missing error show up as a message mismatch.
std::string message_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const ImportFormatError& e) {
        return e.what();
    }
    return "<no error>";
}

// The mixed-case extensions check that the format is recognised whatever the case, and the extra
// dot in Part.A.3MF checks that only the last extension is replaced, giving Part.A.stl.
void write_sources(const fs::path& dir) {
    fs::create_directories(dir);
    murvane::test_fixture::write_box_stl(dir / "part.STL", {0, 0, 0}, {10, 10, 10});
    write_3mf(dir / "Part.A.3MF", model_xml(triangle_object("1"), build({{"1", ""}})));
    write_file(dir / "drawing.svg", "<svg width=\"10mm\" height=\"10mm\" viewBox=\"0 0 10 10\"><rect width=\"5\" height=\"5\"/></svg>");
    write_file(dir / "plan.dxf", "0\nSECTION\n2\nENTITIES\n0\nLINE\n8\n0\n10\n0\n20\n0\n11\n5\n21\n0\n0\nENDSEC\n0\nEOF\n");
}

TEST(PrepareImports, FolderOfEveryFormatThenCacheHits) {
    ScratchDir dir;
    write_sources(dir.path / "src");
    const fs::path cache = dir.path / "user" / "work" / "format_import_cache";
    const std::vector<fs::path> paths{dir.path / "src" / "part.STL", dir.path / "src" / "Part.A.3MF",
                                      dir.path / "src" / "drawing.svg", dir.path / "src" / "plan.dxf"};
    Recorder first;
    const auto records = prepare_imports(paths, cache, first.callback());
    // Each file starts at its index times 90 / 4, cut to a whole number: 0, 22, 45, 67. The 5
    // comes from the conversion itself and is passed on unscaled, so the percentages may step back
    // in the middle of a batch. Native files give no conversion report.
    EXPECT_EQ(first.reports, (std::vector<Report>{{0, "Подготовка part.STL"},
                                                  {22, "Подготовка Part.A.3MF"},
                                                  {5, "Преобразование Part.A.3MF"},
                                                  {45, "Подготовка drawing.svg"},
                                                  {5, "Преобразование drawing.svg"},
                                                  {67, "Подготовка plan.dxf"},
                                                  {100, "Форматы подготовлены"}}));
    ASSERT_EQ(records.size(), 4u);
    const struct {
        const char* kind;
        const char* format;
        const char* prepared_name;  // nullptr: the source itself
    } want[] = {{"3d", "stl", nullptr}, {"3d", "3mf", "Part.A.stl"}, {"2d", "svg", "drawing.dxf"}, {"2d", "dxf", nullptr}};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& r = records[i];
        EXPECT_EQ(r.source_path, paths[i]);
        EXPECT_EQ(r.kind, want[i].kind);
        EXPECT_EQ(r.source_format, want[i].format);
        EXPECT_TRUE(r.warnings.empty());
        // A native file counts as a cache hit although nothing is stored for it, because there was
        // nothing to convert.
        if (want[i].prepared_name == nullptr) {
            EXPECT_EQ(r.prepared_path, r.source_path);
            EXPECT_TRUE(r.cache_hit);
        } else {
            EXPECT_FALSE(r.cache_hit);
            EXPECT_EQ(r.prepared_path.filename(), want[i].prepared_name);
            const fs::path entry = r.prepared_path.parent_path();
            EXPECT_EQ(entry.parent_path(), cache);
            // The folder name is the 20 hex digits that the CacheKey test rebuilds by hand.
            EXPECT_EQ(entry.filename().string().size(), 20u);
            EXPECT_EQ(entry.filename().string().find_first_not_of("0123456789abcdef"), std::string::npos);
            // Conversion may use a work folder inside the entry, but a finished entry must not
            // keep it.
            EXPECT_FALSE(fs::exists(entry / "work"));
            EXPECT_GT(fs::file_size(r.prepared_path), 0u);
            struct stat st {};
            ASSERT_EQ(::stat(entry.c_str(), &st), 0);
            // The mask drops the file type bits and leaves the permissions, which must give access
            // to the owner alone.
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        }
    }
    // The metadata is compared byte for byte, so key order, indentation and the lowercase .3mf for
    // a .3MF source are all part of the expectation. The version is the same text that starts the
    // cache key.
    EXPECT_EQ(read_text(records[1].prepared_path.parent_path() / "metadata.json"),
              "{\n  \"source\": " + murvane::json_io::dumps_line(paths[1].string()) +
                  ",\n  \"format\": \".3mf\",\n  \"version\": \"1.214.0\",\n  \"warnings\": []\n}");
    // Only the entry folders: native files make none.
    EXPECT_EQ(std::distance(fs::directory_iterator(cache), fs::directory_iterator()), 2);
    struct stat st {};
    ASSERT_EQ(::stat(cache.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A second run finds every conversion in the cache and converts nothing.
    const auto stl_time = fs::last_write_time(records[1].prepared_path);
    Recorder second;
    const auto again = prepare_imports(paths, cache, second.callback());
    EXPECT_EQ(second.reports, (std::vector<Report>{{0, "Подготовка part.STL"},
                                                   {22, "Подготовка Part.A.3MF"},
                                                   {45, "Подготовка drawing.svg"},
                                                   {67, "Подготовка plan.dxf"},
                                                   {100, "Форматы подготовлены"}}));
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(again[i].cache_hit) << i;
        EXPECT_EQ(again[i].prepared_path, records[i].prepared_path);
    }
    // An unchanged write time shows that the hit left the converted STL alone instead of writing
    // an identical file again.
    EXPECT_EQ(fs::last_write_time(records[1].prepared_path), stl_time);

    // Warnings come back from the metadata; an empty converted file or a missing metadata file
    // is converted again.
    const fs::path entry = records[2].prepared_path.parent_path();
    // The replacement metadata holds nothing but warnings, so reading them back must not depend on
    // the source, format or version keys.
    murvane::json_io::write_file(entry / "metadata.json", {{"warnings", {"первое", "второе"}}});
    EXPECT_EQ(prepare_import_file(paths[2], cache).warnings, (std::vector<std::string>{"первое", "второе"}));
    fs::remove(entry / "metadata.json");
    EXPECT_FALSE(prepare_import_file(paths[2], cache).cache_hit);
    // Here the metadata stays and only the converted STL is emptied. The first call must therefore
    // look at the file's size and convert again, and the second call then hits the repaired entry.
    write_file(records[1].prepared_path, "");
    EXPECT_FALSE(prepare_import_file(paths[1], cache).cache_hit);
    EXPECT_TRUE(prepare_import_file(paths[1], cache).cache_hit);
}

TEST(PrepareImports, ProgressValues) {
    ScratchDir dir;
    std::vector<fs::path> paths;
    for (int i = 0; i < 10; ++i) {
        paths.push_back(dir.path / ("p" + std::to_string(i) + ".stl"));
        murvane::test_fixture::write_box_stl(paths.back(), {0, 0, 0}, {1, 1, 1});
    }
    Recorder ten;
    prepare_imports(paths, dir.path / "cache", ten.callback());
    std::vector<int> percents;
    for (const auto& r : ten.reports) percents.push_back(r.percent);
    // Ten files would give steps of 9, yet index 7 gives 62 and not 63: 0.7 * 90 in double
    // arithmetic lands just below 63 and is cut down. Switching to integer arithmetic would change
    // this value.
    EXPECT_EQ(percents, (std::vector<int>{0, 9, 18, 27, 36, 45, 54, 62, 72, 81, 100}));
    // A batch of native files must not even create the cache folder.
    EXPECT_FALSE(fs::exists(dir.path / "cache"));

    Recorder none;
    cancel::CancelFlag flag;
    flag.set();
    // With no files, a set cancel flag does not throw, and the closing 100 percent report is still
    // sent.
    EXPECT_TRUE(prepare_imports({}, dir.path / "cache", none.callback(), &flag).empty());
    EXPECT_EQ(none.reports, (std::vector<Report>{{100, "Форматы подготовлены"}}));
}

TEST(PrepareImports, ErrorsAndCancel) {
    ScratchDir dir;
    write_sources(dir.path);
    const fs::path cache = dir.path / "cache";
    EXPECT_EQ(message_of([&] { prepare_import_file(dir.path / "missing.step", cache); }),
              "Файл не найден: " + (dir.path / "missing.step").string());
    // A folder with a supported extension exists on disk but is not a file, so it gets the same
    // message as a missing path.
    fs::create_directories(dir.path / "folder.stl");
    EXPECT_EQ(message_of([&] { prepare_import_file(dir.path / "folder.stl", cache); }),
              "Файл не найден: " + (dir.path / "folder.stl").string());
    // std::filesystem treats a name that is just a leading dot and text as a stem without an
    // extension, so the message ends with nothing after the colon.
    write_file(dir.path / ".3mf", "x");
    EXPECT_EQ(message_of([&] { prepare_import_file(dir.path / ".3mf", cache); }), "Неподдерживаемый формат: ");
    write_file(dir.path / "model.STEP", "x");
    // The message repeats the extension as the user wrote it, not in lowercase.
    EXPECT_EQ(message_of([&] { prepare_import_file(dir.path / "model.STEP", cache); }), "Неподдерживаемый формат: .STEP");
    // Parent steps and links are resolved.
    const auto r = prepare_import_file(dir.path / "folder.stl" / ".." / "plan.dxf", cache);
    EXPECT_EQ(r.source_path, dir.path / "plan.dxf");

    cancel::CancelFlag flag;
    flag.set();
    Recorder progress;
    // The batch checks the flag before the first report, so even a native file is refused and the
    // recorder stays empty.
    EXPECT_THROW(prepare_imports({dir.path / "part.STL"}, cache, progress.callback(), &flag), ImportCancelled);
    EXPECT_TRUE(progress.reports.empty());
    // For a single file the flag matters only when there is work to do: converting the SVG throws,
    // while the native STL on the next line is returned in spite of the set flag. A cached result
    // behaves like the STL, as the check after the fresh conversion shows.
    EXPECT_THROW(prepare_import_file(dir.path / "drawing.svg", cache, {}, &flag), ImportCancelled);
    EXPECT_TRUE(prepare_import_file(dir.path / "part.STL", cache, {}, &flag).cache_hit);
    // After a cancelled conversion the entry has no metadata; the next run converts.
    const auto fresh = prepare_import_file(dir.path / "drawing.svg", cache);
    EXPECT_FALSE(fresh.cache_hit);
    EXPECT_TRUE(prepare_import_file(dir.path / "drawing.svg", cache, {}, &flag).cache_hit);
    // A failed conversion passes its own error and a batch stops there.
    write_file(dir.path / "empty.svg", "<svg/>");
    // drawing.svg is already in the cache, so the batch gets past it and the error comes from
    // empty.svg with its text unchanged.
    EXPECT_EQ(message_of([&] { prepare_imports({dir.path / "drawing.svg", dir.path / "empty.svg"}, cache); }),
              "В файле не найдены векторные контуры.");
    // One at a time: the failed file is set aside with its error and the next one goes on; a
    // cancel still ends the batch.
    const PreparedBatch batch = prepare_each_import({dir.path / "empty.svg", dir.path / "part.STL"}, cache);
    ASSERT_EQ(batch.prepared.size(), 1u);
    EXPECT_EQ(batch.prepared[0].source_format, "stl");
    ASSERT_EQ(batch.refused.size(), 1u);
    EXPECT_EQ(batch.refused[0].source_path, dir.path / "empty.svg");
    // The refused record holds an exception pointer, so rethrowing it gives back the original
    // type, which message_of needs in order to catch it.
    EXPECT_EQ(message_of([&] { std::rethrow_exception(batch.refused[0].error); }), "В файле не найдены векторные контуры.");
    // Cancelling is not a refusal of one file: it must leave the batch as an exception, not land
    // in the refused list.
    EXPECT_THROW(prepare_each_import({dir.path / "part.STL"}, cache, {}, &flag), ImportCancelled);
}

TEST(PrepareImports, CacheKey) {
    ScratchDir dir;
    // Rebuilds the key independently: version, path, size in decimal and modification time in
    // nanoseconds, then file content, joined without separators. Any change to the order or the
    // number format changes each key and makes existing entries unreachable.
    const auto key_of = [](const fs::path& file) {
        struct stat st {};
        EXPECT_EQ(::stat(file.c_str(), &st), 0);
        const std::string bytes = read_text(file);
        std::string data = std::string("1.214.0") + file.string() + std::to_string(bytes.size()) +
                           std::to_string(static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec);
        data += bytes.substr(0, 65536);
        // Larger files add their last 65536 bytes. At 65537 bytes the head is bytes 0 to 65535 and
        // the tail 1 to 65536, so they overlap. At 200000 the tail starts at 134464 and the bytes
        // between are not hashed, leaving size and time to reveal a change there.
        if (bytes.size() > 65536) data += bytes.substr(bytes.size() - 65536);
        return murvane::digest::sha256_hex(data).substr(0, 20);
    };
    // The sizes cover an empty file, a short one, both sides of the 65536 boundary and one whose
    // head and tail are apart.
    for (std::size_t size : {0u, 100u, 65536u, 65537u, 200000u}) {
        std::string bytes(size, '\0');
        // i * 7 alone would repeat every 256 bytes. Adding i / 256 shifts each block by one, so
        // index 0 gives 0 and index 256 gives 1, and a head or tail read from a neighbouring block
        // changes the hash.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 256);
        const fs::path file = dir.path / ("f" + std::to_string(size) + ".svg");
        write_file(file, bytes);
        EXPECT_EQ(detail::cache_key(file), key_of(file)) << size;
    }
    // A new modification time alone gives a new entry beside the old one.
    const fs::path svg = dir.path / "d.svg";
    write_file(svg, "<svg><path d=\"M0 0 L1 1\"/></svg>");
    const auto before = prepare_import_file(svg, dir.path / "cache");
    struct utimbuf times {1000000000, 1000000000};
    ASSERT_EQ(::utime(svg.c_str(), &times), 0);
    const auto after = prepare_import_file(svg, dir.path / "cache");
    EXPECT_FALSE(after.cache_hit);
    EXPECT_NE(before.prepared_path.parent_path(), after.prepared_path.parent_path());
    EXPECT_TRUE(fs::exists(before.prepared_path));
}

}  // namespace

TEST(PrepareImports, RefusedImportsLeaveNothingBehind) {
    ScratchDir dir;
    // 2^12 placements of one triangle, written before a last build item lands beyond what the
    // converted file's floats hold: the refusal comes with most of the STL written.
    std::string doubling = triangle_object("1");
    // Object 1 is the triangle, and each level builds the next object from two copies of the
    // previous one, the second moved along x by 1, 2, 4 up to 2048. Object 13 therefore holds 4096
    // triangles at x offsets 0 to 4095.
    for (int level = 0; level < 12; ++level) {
        const std::string child = std::to_string(level + 1);
        doubling += assembly(std::to_string(level + 2), {{child, ""}, {child, "1 0 0 0 1 0 0 0 1 " + std::to_string(1 << level) + " 0 0"}});
    }
    // The second build item is moved by 1e39, above the largest float of about 3.4e38, and it
    // comes last so that object 13 is processed first.
    write_3mf(dir.path / "far.3mf", model_xml(doubling, build({{"13", ""}, {"1", "1 0 0 0 1 0 0 0 1 1e39 0 0"}})));
    std::string circles;
    // One circle more than the limit allows. With radius 0.4 and centres 1 apart, the circles do
    // not touch.
    for (int i = 0; i < MAX_SVG_CONTOURS + 1; ++i) circles += "<circle cx=\"" + std::to_string(i) + "\" cy=\"0\" r=\"0.4\"/>";
    write_file(dir.path / "circles.svg", "<svg>" + circles + "</svg>");
    write_file(dir.path / "empty.svg", "<svg/>");
    write_zip(dir.path / "nomodel.3mf", {{"[Content_Types].xml", "<Types/>"}});
    const struct {
        const char* name;
        std::string error_part;
    } cases[] = {
        {"far.3mf", "выходят за пределы"},
        {"circles.svg", "SVG circles.svg даёт слишком много"},
        {"empty.svg", NO_CONTOURS_MESSAGE},
        {"nomodel.3mf", NO_MODEL_PART_MESSAGE},
    };
    const fs::path cache = dir.path / "cache";
    // Directory iteration has no fixed order, so the names are sorted before listings are
    // compared.
    const auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& item : fs::recursive_directory_iterator(cache)) names.push_back(fs::relative(item.path(), cache).string());
        std::sort(names.begin(), names.end());
        return names;
    };
    // The entry of a file that converts stays as it is.
    write_file(dir.path / "square.svg", "<svg><rect width=\"5\" height=\"5\"/></svg>");
    prepare_import_file(dir.path / "square.svg", cache);
    const std::vector<std::string> before = listing();
    // The three items are the entry folder, the converted drawing and its metadata.
    ASSERT_EQ(before.size(), 3u);
    for (const auto& c : cases) {
        const std::string error = message_of([&] { prepare_import_file(dir.path / c.name, cache); });
        EXPECT_NE(error.find(c.error_part), std::string::npos) << c.name << ": " << error;
        // Comparing the whole tree after each refusal catches an empty entry folder or a partial
        // file as well as a finished result.
        EXPECT_EQ(listing(), before) << c.name;
    }
}
