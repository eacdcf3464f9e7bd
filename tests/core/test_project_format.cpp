/*
 * Checks how project documents are read, migrated, validated and written, then the records that
 * tie a project to its model files and the search that finds those files after a move. Where a
 * disk is needed, a test puts real files into a ScratchDir, calls the library and compares the
 * result or the exact Russian message, so a changed wording fails here too. Input that could block
 * a reader runs through in_bounded_child, so that a hang ends in the child. In the search tests
 * the folder tree must stand before the lookup, because the expected status depends on which
 * folders can be reached.
 */
#include "core/project_format.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "core/digest.h"
#include "tests/bounded_child.h"
#include "tests/mesh_fixture.h"

using namespace murvane::project_format;
using murvane::test_fixture::in_bounded_child;
using murvane::test_fixture::ScratchDir;
namespace fs = std::filesystem;

namespace {

// Makes the parent folders first, so tests can name nested paths directly. An existing file is
// replaced, binary mode keeps the bytes as given, and the temporary stream closes at the end of
// its statement, so the content is on disk before the caller reads it.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A version 2 document that loads without messages or warnings. Each call parses a new copy, so a
// test can change its own without touching another's.
Json current_doc() {
    return Json::parse(R"({"format": "ostrevin-project", "format_version": 2, "app": "Мурвейн", "metadata": {},
        "files": [{"path": "models/a.stl", "path_type": "relative"}], "active_file_index": 0,
        "profiles": {}, "generated": {}, "settings": {}})");
}

// Turns the outcome of a load into text, so one comparison covers both the throw and its wording.
// Exceptions of other types pass through and fail the test.
std::string load_error(const fs::path& path) {
    try {
        load_project_document(path);
    } catch (const ProjectFormatError& e) {
        return e.what();
    }
    // Differs from each expected message, so a load that wrongly succeeds shows up as a plain
    // mismatch.
    return "<no error>";
}

}  // namespace

TEST(ProjectDocument, VersionReadingRule) {
    // Booleans, null and containers count as version 0. Fractions are cut toward zero, so -1.5
    // gives -1 and not -2. Text is trimmed and read as a number first, which is why "1e1" gives
    // 10, while text that is no number gives 0.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"true", 0}, {"false", 0}, {"2", 2},       {"2.9", 2},     {"-1.5", -1},     {"null", 0},
        {"[]", 0},   {"{}", 0},    {"\" 2 \"", 2}, {"\"2.0\"", 2}, {"\"1e1\"", 10}, {"\"\"", 0},
        {"\"ver2\"", 0},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(_format_version(Json::parse(text)), expected) << text;
    // JSON text has no NaN, so the value is built directly. It has no whole part to cut to and
    // must throw instead of counting as 0.
    EXPECT_THROW(_format_version(Json(std::nan(""))), ProjectFormatError);
}

TEST(ProjectDocument, LoadsCurrentDocumentsAndRefusesBadOnes) {
    ScratchDir dir;
    const fs::path p = dir.path / "p.ostv";
    write_file(p, current_doc().dump());
    const LoadedProject loaded = load_project_document(p);
    EXPECT_EQ(loaded.document, current_doc());
    EXPECT_TRUE(loaded.migration_messages.empty());
    EXPECT_TRUE(loaded.warnings.empty());

    // Under the known format tag a newer version is refused. Under another tag a high version is
    // migrated instead, as the "other" case with version 5 in MigratesOlderLayouts shows.
    Json v3 = current_doc();
    v3["format_version"] = 3;
    write_file(p, v3.dump());
    EXPECT_EQ(load_error(p), "Поддерживается формат проекта v2.");

    // Covers the root type, syntax positions and field types. Positions count from 1: in the third
    // line of the broken object, two spaces, "x", the colon and a space fill columns 1 to 7, so
    // the stray bracket is at column 8. A byte order mark is refused as a syntax error. Errors of
    // one entry are collected and joined by a newline, so both faults of file 1 are reported.
    struct Case {
        std::string bytes;
        std::string error;
    } cases[] = {
        {"[1, 2]", "Корневой элемент проекта должен быть объектом JSON."},
        {"", "Повреждён JSON проекта: строка 1, столбец 1."},
        {"\xEF\xBB\xBF{}", "Повреждён JSON проекта: строка 1, столбец 1."},
        {"{\n  \"app\": \"Мурвейн\",\n  \"x\": ]\n}", "Повреждён JSON проекта: строка 3, столбец 8."},
        {R"({"format": "ostrevin-project", "format_version": 2})", "Поле files должно быть списком."},
        {R"({"format": "ostrevin-project", "format_version": 2, "files": [], "profiles": []})",
         "Поле profiles должно быть объектом."},
        {R"({"format": "ostrevin-project", "format_version": 2, "files": [{"path": "   ", "path_type": "link"}]})",
         "Файл №1: отсутствует путь.\nФайл №1: неизвестный path_type."},
        {R"({"format": "ostrevin-project", "format_version": 2, "files": [], "active_file_index": 1.5})",
         "active_file_index должен быть целым числом или null."},
    };
    for (const Case& c : cases) {
        write_file(p, c.bytes);
        EXPECT_EQ(load_error(p), c.error) << c.bytes;
    }
    // Not UTF-8 text: the first byte that is not, counted from 1 in the text and from 0 as offset.
    const std::pair<std::string, std::size_t> not_utf8[] = {
        {"{\"name\": \"\xb7\"}", 10}, {"{}\xC3", 2}, {"\xED\xA0\x80{}", 0}, {"{\"a\": \"\xC3\xA9\", \"b\": \"\xE9\"}", 18}};
    // Offsets count bytes, not characters. In the last sample the valid two-byte letter takes
    // offsets 7 and 8, which puts the lone \xE9 at 18. A sequence cut off at the end is reported
    // at its first byte, 2 in "{}\xC3", and an encoded surrogate is refused at 0.
    for (const auto& [bytes, offset] : not_utf8) {
        write_file(p, bytes);
        try {
            load_project_document(p);
            // Without this line a load that throws nothing would skip both checks and pass.
            ADD_FAILURE() << "read " << bytes;
        } catch (const ProjectEncodingError& e) {
            EXPECT_EQ(e.offset, offset) << bytes;
            EXPECT_EQ(std::string(e.what()), "Файл проекта повреждён или не является проектом: байт " +
                                                 std::to_string(offset + 1) + " не является текстом UTF-8.");
        }
    }
    // A missing path and a folder share the prefix but give different reasons, so the user can
    // tell them apart.
    EXPECT_EQ(load_error(dir.path / "missing.ostv"),
              "Не удалось прочитать проект: '" + (dir.path / "missing.ostv").string() + "' не существует");
    EXPECT_EQ(load_error(dir.path), "Не удалось прочитать проект: '" + dir.path.string() + "' — папка, а не файл");
}

TEST(ProjectDocument, OnlyARegularFileWithinTheLimitIsRead) {
    ScratchDir dir;
    const fs::path fifo = dir.path / "pipe.ostv";
    // Stops the test if the FIFO cannot be made, since the first case would then check a missing
    // file instead.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path zero = dir.path / "zero.ostv";
    // The type that counts is the one behind the link: a link to a device is refused, and the
    // message names the link's own path.
    fs::create_symlink("/dev/zero", zero);
    const fs::path huge = dir.path / "huge.ostv";
    write_file(huge, "");
    // One byte over the limit is the smallest size that must be refused: 268435456 + 1 =
    // 268435457.
    fs::resize_file(huge, MAX_PROJECT_BYTES + 1);  // sparse: nothing is written
    // The sizes in the last reason are written out instead of taken from MAX_PROJECT_BYTES, so a
    // change of the limit fails here and has to be made on purpose.
    const struct {
        fs::path path;
        std::string reason;
    } cases[] = {
        {fifo, "Not a regular file: '" + fifo.string() + "'"},
        {zero, "Not a regular file: '" + zero.string() + "'"},
        {huge, "File too large: '" + huge.string() + "' (268435457 bytes, at most 268435456)"},
    };
    for (const auto& c : cases) {
        // A reader that waits on the FIFO or reads the device for ever fails in the child.
        EXPECT_EQ(in_bounded_child([&] { return load_error(c.path); }), "Не удалось прочитать проект: " + c.reason);
    }
}

TEST(ProjectDocument, MigratesOlderLayouts) {
    // An old layout with several oddities at once: a file entry that is no object, a missing
    // path_type, an active file given by path instead of index, and a settings value of the wrong
    // type.
    const Json old = Json::parse(R"({"format_version": 1, "metadata": {"saved_at": "x"},
        "files": ["stray", {"path": "C:/m/a.stl"}, {"path": "parts/b.obj", "path_type": "absolute"}],
        "active_file": "D:\\old\\b.obj", "settings": 0})");
    // Kept to show that migration works on a copy and leaves the caller's document as it was.
    const Json before = old;
    const auto [doc, messages] = migrate_project(old);
    EXPECT_EQ(old, before);
    // The conversion notice comes first, then one message for each skipped entry. The entry number
    // counts from 1 in the old list, so "stray" is file 1.
    EXPECT_EQ(messages, (std::vector<std::string>{"Проект старого формата (1) преобразован в формат v2.",
                                                  "Запись файла №1 пропущена: неверный тип."}));
    EXPECT_EQ(doc["format"], "ostrevin-project");
    EXPECT_EQ(doc["format_version"], 2);
    EXPECT_EQ(doc["app"], "Мурвейн");
    EXPECT_EQ(doc["metadata"], Json::parse(R"({"saved_at": "x", "migrated_from": "1"})"));
    // With "stray" dropped, the second old entry moves to index 0. Its drive letter makes the path
    // absolute even on a POSIX host, and the values that would need the file itself stay null or
    // empty.
    EXPECT_EQ(doc["files"][0], Json::parse(R"({"path": "C:/m/a.stl", "path_type": "absolute", "file_name": "a.stl",
        "size_bytes": null, "modified_ns": null, "fingerprint": ""})"));
    // A stored path_type is kept, although parts/b.obj looks relative.
    EXPECT_EQ(doc["files"][1]["path_type"], "absolute");
    EXPECT_EQ(doc["files"][1]["file_name"], "b.obj");
    // The old active path equals neither entry's path, so it is matched by its last part, b.obj.
    // The index refers to the new list, where that entry is 1 and not 2.
    EXPECT_EQ(doc["active_file_index"], 1);
    // A value of the wrong type is replaced by an empty object, and the missing profiles group is
    // added the same way.
    EXPECT_EQ(doc["settings"], Json::object());
    EXPECT_EQ(doc["profiles"], Json::object());
    EXPECT_TRUE(validate_project(doc).first.empty());

    // No version at all is reported as "не указан" and stored as "legacy". The name match is case
    // sensitive, so A.STL does not select a.stl. An app key that is present keeps its null; the
    // default is filled in when the key is missing.
    const auto [legacy, legacy_messages] = migrate_project(Json::parse(
        R"({"files": [{"path": "a.stl"}], "active_file": "A.STL", "app": null})"));
    EXPECT_EQ(legacy_messages.front(), "Проект старого формата (не указан) преобразован в формат v2.");
    EXPECT_EQ(legacy["metadata"]["migrated_from"], "legacy");
    EXPECT_TRUE(legacy["active_file_index"].is_null());
    EXPECT_TRUE(legacy["app"].is_null());

    // Another tag at any version is migrated; floats keep their written form in the message.
    EXPECT_EQ(migrate_project(Json::parse(R"({"format": "other", "format_version": 5})")).second.front(),
              "Проект старого формата (5) преобразован в формат v2.");
    EXPECT_EQ(migrate_project(Json::parse(R"({"format_version": 1.0})")).second.front(),
              "Проект старого формата (1.0) преобразован в формат v2.");
    // A root that is no object cannot be migrated and throws.
    EXPECT_THROW(migrate_project(Json::array()), ProjectFormatError);
}

TEST(ProjectDocument, WarningsAndTheSavedText) {
    Json doc = current_doc();
    doc["app"] = "Something";
    // Five entries for the extension rule: upper case counts as lower case, so .STL passes and
    // .PLY is reported as .ply. A bare ".stl" is a name without an extension and passes, while
    // "model." has the extension ".". The fifth has no path, so it gives an error and no warning
    // about its .svg name.
    doc["files"] = Json::parse(R"([{"path": "a.PLY"}, {"path": "a.STL"}, {"path": ".stl"}, {"path": "dir/model."},
                                  {"path": "", "file_name": "x.svg"}])");
    doc["active_file_index"] = 7;
    const auto [errs, warnings] = validate_project(doc);
    EXPECT_EQ(errs, (std::vector<std::string>{"Файл №5: отсутствует путь."}));
    EXPECT_EQ(warnings, (std::vector<std::string>{"Проект создан другим приложением.",
                                                  "Файл №1: неподдерживаемое расширение .ply.",
                                                  "Файл №4: неподдерживаемое расширение .."}));
    // Warnings alone do not explain the throw: the document also has the error for file 5, and a
    // document with errors is not written.
    EXPECT_THROW(dump_project_document(doc), ProjectFormatError);

    // Fixes the saved text byte for byte: two-space indent, keys in their given order, Cyrillic
    // unescaped, 1.0 still with its decimal, empty containers on one line and no newline at the
    // end.
    const Json saved = Json::parse(R"({"format": "ostrevin-project", "format_version": 2, "app": "Мурвейн",
        "metadata": {"saved_at": "2026-12-17T10:00:00"}, "files": [{"path": "a.stl", "scale": 1.0, "z": 12.5}],
        "active_file_index": null, "profiles": {}, "generated": {}, "settings": {"mesh": []}})");
    EXPECT_EQ(dump_project_document(saved),
              "{\n  \"format\": \"ostrevin-project\",\n  \"format_version\": 2,\n  \"app\": \"Мурвейн\",\n"
              "  \"metadata\": {\n    \"saved_at\": \"2026-12-17T10:00:00\"\n  },\n  \"files\": [\n    {\n"
              "      \"path\": \"a.stl\",\n      \"scale\": 1.0,\n      \"z\": 12.5\n    }\n  ],\n"
              "  \"active_file_index\": null,\n  \"profiles\": {},\n  \"generated\": {},\n"
              "  \"settings\": {\n    \"mesh\": []\n  }\n}");
}

TEST(ProjectFileRecords, PathsSizesAndFingerprints) {
    ScratchDir dir;
    // Resolves links in the temporary path, so the expected paths have the same form as resolved
    // ones wherever the scratch folder lies.
    const fs::path root = fs::canonical(dir.path);
    write_file(root / "work" / "p" / "models" / "a.stl", "abc");
    write_file(root / "lib" / "a.stl", "");
    const fs::path project = root / "work" / "p" / "proj.ostv";
    // The stored path is relative to the folder of the project file, not to the file itself.
    const Json rec = build_file_record(root / "work" / "p" / "models" / "a.stl", project);
    EXPECT_EQ(rec["path"], "models/a.stl");
    EXPECT_EQ(rec["path_type"], "relative");
    EXPECT_EQ(rec["file_name"], "a.stl");
    EXPECT_EQ(rec["size_bytes"], 3);
    EXPECT_TRUE(rec["modified_ns"].is_number_integer());
    // The hash covers the size in decimal digits followed by the content: 3 and "abc" give "3abc".
    // The empty file further down therefore hashes "0".
    EXPECT_EQ(rec["fingerprint"], murvane::digest::sha256_hex("3abc"));
    std::vector<std::string> keys;
    for (const auto& [key, value] : rec.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "path_type", "file_name", "size_bytes", "modified_ns",
                                              "fingerprint"}));
    // From work/p the path climbs two folders to the root and then enters lib. Without a project,
    // or with an empty project path, the record falls back to an absolute path.
    EXPECT_EQ(build_file_record(root / "lib" / "a.stl", project)["path"], "../../lib/a.stl");
    EXPECT_EQ(build_file_record(root / "lib" / "a.stl", project)["fingerprint"], murvane::digest::sha256_hex("0"));
    EXPECT_EQ(build_file_record(root / "lib" / "a.stl", std::nullopt)["path"], (root / "lib" / "a.stl").string());
    EXPECT_EQ(build_file_record(root / "lib" / "a.stl", fs::path())["path_type"], "absolute");

    // A file that does not exist still gets a full record, with null for the size and time and an
    // empty fingerprint, instead of an exception.
    const Json gone = build_file_record(root / "gone.stl", project);
    EXPECT_TRUE(gone["size_bytes"].is_null());
    EXPECT_TRUE(gone["modified_ns"].is_null());
    EXPECT_EQ(gone["fingerprint"], "");
    EXPECT_EQ(gone["file_name"], "gone.stl");
    EXPECT_FALSE(build_optional_path_record(std::nullopt, project));
    EXPECT_FALSE(build_optional_path_record(fs::path(), project));

    // Samples at the 64 KiB boundary, and a middle that does not count.
    const std::string exact(65536, 'x');
    write_file(root / "exact.bin", exact);
    EXPECT_EQ(sample_fingerprint(root / "exact.bin"), murvane::digest::sha256_hex("65536" + exact));
    std::string longer = exact + "y";
    write_file(root / "longer.bin", longer);
    // Above 65536 bytes the first and the last 65536 are both hashed, even where they overlap. For
    // 65537 bytes the tail starts at index 1, hence substr(1).
    EXPECT_EQ(sample_fingerprint(root / "longer.bin"),
              murvane::digest::sha256_hex("65537" + exact + longer.substr(1)));
    std::string big(1000000, 'a');
    write_file(root / "big.bin", big);
    const std::string before = sample_fingerprint(root / "big.bin");
    // In 1000000 bytes the head ends at index 65535 and the tail starts at 934464, so index 500000
    // lies in neither. An edit there that keeps the size does not change the fingerprint; the last
    // byte does.
    big[500000] = 'b';
    write_file(root / "big.bin", big);
    EXPECT_EQ(sample_fingerprint(root / "big.bin"), before);
    big.back() = 'b';
    write_file(root / "big.bin", big);
    EXPECT_NE(sample_fingerprint(root / "big.bin"), before);
    EXPECT_EQ(sample_fingerprint(root / "nothing.bin"), "");
}

TEST(ProjectFileSearch, FindsMovedFilesWithinBounds) {
    ScratchDir dir;
    const fs::path root = fs::canonical(dir.path);
    const fs::path project = root / "jobs" / "p" / "proj.ostv";
    write_file(project, "{}");
    write_file(root / "jobs" / "p" / "here.stl", "changed content");
    auto record = [](const std::string& path, const std::string& name, const Json& size, const std::string& fp) {
        Json r = Json::object();
        r["path"] = path;
        r["path_type"] = "relative";
        // An empty name leaves the key out, which makes the search take the last part of the
        // stored path instead.
        if (!name.empty()) r["file_name"] = name;
        r["size_bytes"] = size;
        r["fingerprint"] = fp;
        return r;
    };
    // Present at the stored place: exact, whatever its content now.
    const Json exact = record("here.stl", "here.stl", 3, "deadbeef");
    const ResolvedProjectFile r1 = resolve_file_item(exact, project);
    EXPECT_EQ(r1.status, "exact");
    EXPECT_FALSE(r1.searched);
    EXPECT_EQ(r1.resolved_path, root / "jobs" / "p" / "here.stl");

    // Moved: the wrong-sized namesake is passed over for the right one in the folder above.
    write_file(root / "jobs" / "p" / "old" / "m.stl", "wrong size");
    write_file(root / "jobs" / "elsewhere" / "m.stl", "abc");
    const Json moved = record("models/m.stl", "m.stl", 3, murvane::digest::sha256_hex("3abc"));
    // The search begins in the project's folder, where old/m.stl has 10 bytes instead of 3, and
    // goes on to the folder above, where the other namesake fits in size and fingerprint.
    const ResolvedProjectFile r2 = resolve_file_item(moved, project);
    EXPECT_EQ(r2.status, "relocated");
    EXPECT_TRUE(r2.searched);
    EXPECT_EQ(r2.resolved_path, root / "jobs" / "elsewhere" / "m.stl");

    // Only wrong sizes: the first namesake examined stands in.
    const Json only_wrong = record("m.stl", "m.stl", 99, "");
    EXPECT_EQ(resolve_file_item(only_wrong, project).status, "relocated");

    // Skipped and hidden folders are never entered; a hidden file itself is found.
    write_file(root / "jobs" / "p" / "node_modules" / "n.stl", "x");
    write_file(root / "jobs" / "p" / ".cache" / "n.stl", "x");
    write_file(root / "jobs" / "p" / "sub" / ".h.stl", "x");
    EXPECT_EQ(resolve_file_item(record("n.stl", "", Json(), ""), project).status, "missing");
    EXPECT_EQ(resolve_file_item(record("gone/.h.stl", "", Json(), ""), project).status, "relocated");

    // Depth: 6 levels below a root is found, 7 is not.
    write_file(root / "deep" / "1" / "2" / "3" / "4" / "5" / "6" / "six.stl", "x");
    write_file(root / "deep" / "1" / "2" / "3" / "4" / "5" / "6" / "7" / "seven.stl", "x");
    // The deep tree lies beside jobs, out of reach from the project's folder and the one above, so
    // it is found through the extra root alone. The empty root must be passed over.
    const std::vector<std::optional<std::string>> extra{std::string(), (root / "deep").string()};
    EXPECT_EQ(resolve_file_item(record("six.stl", "six.stl", Json(), ""), project, extra).status, "relocated");
    EXPECT_EQ(resolve_file_item(record("seven.stl", "seven.stl", Json(), ""), project, extra).status, "missing");

    // Candidate bound: with 251 non-matching namesakes the first examined comes back.
    for (int i = 0; i < 251; ++i) write_file(root / "many" / std::to_string(i) / "c.stl", "zz");
    // No file of two bytes fits the size 5. The order in which a folder lists its entries is not
    // fixed, so the name is checked and not which folder it came from.
    const auto found = _search_by_name(record("c.stl", "c.stl", 5, ""), {root / "many"});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->filename(), "c.stl");
    // With neither a name nor a path there is nothing to look for, so the result is empty rather
    // than an arbitrary file.
    EXPECT_FALSE(_search_by_name(record("", "", Json(), ""), {root}));

    // The report keeps document order and leaves out entries that are not maps.
    Json doc = Json::object();
    doc["files"] = Json::array({exact, "stray", record("nowhere.stl", "nowhere.stl", Json(), "")});
    const ProjectResolutionReport report = resolve_project_files(doc, project);
    ASSERT_EQ(report.files.size(), 2u);
    EXPECT_EQ(report.missing().size(), 1u);
    // The report points into the document instead of copying its entries, so the document must
    // outlive the report and its file list must not change meanwhile.
    EXPECT_EQ(report.missing()[0].item, &doc["files"][2]);
    EXPECT_TRUE(report.relocated().empty());
}

TEST(ProjectFileSearch, NamesakesThatAreNoRegularFilesAreNeverCandidates) {
    ScratchDir dir;
    const fs::path root = fs::canonical(dir.path);
    const fs::path project = root / "jobs" / "p" / "proj.ostv";
    write_file(project, "{}");
    fs::create_directories(root / "jobs" / "p" / "moved");
    ASSERT_EQ(::mkfifo((root / "jobs" / "p" / "moved" / "pipe.stl").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", root / "jobs" / "p" / "moved" / "zero.stl");
    // Neither name exists beside the project file, so both lookups fall through to the search,
    // which meets the FIFO and the device link in moved and must pass them over.
    for (const char* name : {"pipe.stl", "zero.stl"}) {
        SCOPED_TRACE(name);
        Json item = Json::object();
        item["path"] = name;
        item["path_type"] = "relative";
        item["file_name"] = name;
        EXPECT_EQ(in_bounded_child([&] { return resolve_file_item(item, project).status; }), "missing");
        // Nor is a fingerprint ever taken of one.
        EXPECT_EQ(in_bounded_child([&] { return sample_fingerprint(root / "jobs" / "p" / "moved" / name); }), "");
    }
}

TEST(ProjectFileSearch, ManyMissingFilesListEachFolderOnce) {
    ScratchDir dir;
    const fs::path root = fs::canonical(dir.path);
    const fs::path project = root / "jobs" / "p" / "proj.ostv";
    write_file(project, "{}");
    for (const char* sub : {"a", "b", "c"}) fs::create_directories(root / "jobs" / "p" / sub);
    write_file(root / "jobs" / "p" / "b" / "m7.stl", "x");
    Json doc = Json::object();
    doc["files"] = Json::array();
    for (int i = 0; i < 20000; ++i) {
        Json item = Json::object();
        // The folder gone does not exist, so each entry needs the search. Only m7.stl was written,
        // which leaves 19999 missing and one relocated.
        item["path"] = "gone/m" + std::to_string(i) + ".stl";
        item["path_type"] = "relative";
        doc["files"].push_back(item);
    }
    // All entries share one listing of the folders. A walk of 9 folders for each file would come
    // to 180000 listings.
    const ProjectResolutionReport report = resolve_project_files(doc, project);
    ASSERT_EQ(report.files.size(), 20000u);
    EXPECT_EQ(report.missing().size(), 19999u);
    ASSERT_EQ(report.relocated().size(), 1u);
    EXPECT_EQ(report.relocated()[0].resolved_path, root / "jobs" / "p" / "b" / "m7.stl");
    // p with a, b, c from the project's folder, then jobs with p, a, b, c from the one above:
    // one walk for all 20000 files.
    EXPECT_EQ(report.folders_listed, 9);
}

// Duplicates stay because the order of the list is the order of the search. Empty and absent
// entries are dropped, and a relative root is passed on as written.
TEST(ProjectFileSearch, ExtraSearchRootsKeepOrderAndSkipEmpty) {
    EXPECT_TRUE(extra_search_roots({}).empty());
    const auto roots = extra_search_roots({std::string("/a"), std::string(), std::nullopt, std::string("rel/b"),
                                           std::string("/a")});
    EXPECT_EQ(roots, (std::vector<fs::path>{"/a", "rel/b", "/a"}));
}
