/*
 * Exercises postprocessor scripts and the zip packages that carry one profile of each category
 * between libraries. Importing a script checks its syntax, copies it into the library and stores a
 * record with the SHA-256 of the copy; the trust status is then worked out from that pinned
 * digest, the file on disk and the trusted flag. Packages go through the same store: export reads
 * the saved records, and import installs them under free names with trust and system marks
 * removed. Tests build archives by hand where they need contents that export would not produce.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>

#include "core/digest.h"
#include "core/errors.h"
#include "core/json_io.h"
#include "core/profile_manager.h"
#include "core/python_host.h"
#include "core/zip_archive.h"
#include "tests/mesh_fixture.h"

namespace murvane::profiles {
namespace {

using test_fixture::read_text;
using test_fixture::ScratchDir;

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Adds to a stored script without replacing it, so its digest stops matching the one pinned in its
// profile.
void append(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary | std::ios::app) << text; }

// Compares at whole-second precision, which is enough for the fixed time that the import test
// sets.
std::int64_t mtime_of(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mtime;
}

// Counts direct entries, subfolders included, so a before-and-after comparison reveals a stray
// file of any kind.
std::size_t file_count(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// One profile per category, each present in a newly seeded library, so an export with this
// selection needs no preparation.
const std::map<std::string, std::string> kBuiltinSelection{{"printer", "ZU1 Large"},
                                                           {"nozzle", "40/50"},
                                                           {"material", "Fine Mix"},
                                                           {"process", "Normal"},
                                                           {"postprocessor", "ZU1"}};

// The folder must be declared before the store: members are initialised in declaration order, and
// the store's initialiser reads dir.path. Each Library has its own folders, so two in one test act
// as separate installations.
struct Library {
    ScratchDir dir;
    ProfileManager store{dir.path / "program", "en", dir.path / "profiles"};
    fs::path scripts() const { return store.script_root(); }
    // Source files go into a folder outside the store, so a script found among the stored ones can
    // only be there because an import put it there.
    fs::path source(const std::string& name, const std::string& text) const {
        const fs::path path = dir.path / "in" / name;
        write_file(path, text);
        return path;
    }
};

TEST(PythonSyntax, ChecksWithoutRunning) {
    ScratchDir dir;
    const fs::path marker = dir.path / "ran";
    // If the source were executed it would create the marker file. Quoting the path as a JSON
    // string also yields a valid Python string literal.
    python_host::check_python_syntax("open(" + json_io::dumps_line(marker.string()) + ", 'w')\n", "ok.py");
    EXPECT_FALSE(fs::exists(marker));
    try {
        // The mistake sits on the second line, so the message has to carry the right line number
        // along with the file name.
        python_host::check_python_syntax("x = 1\ndef f(:\n", "bad name.py");
        FAIL() << "no syntax error";
    } catch (const python_host::PythonSyntaxError& e) {
        EXPECT_NE(std::string(e.what()).find("bad name.py"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
    }
    // The length of 6 takes in the zero byte after the five visible characters, and such a source
    // must be reported as a syntax error too.
    EXPECT_THROW(python_host::check_python_syntax(std::string("x = 1\0", 6), "nul.py"), python_host::PythonSyntaxError);
}

TEST(PostprocessorScripts, ImportPinsTheCopy) {
    Library lib;
    const fs::path source = lib.source("nozzle fix.py", "print('fix')\n");
    // A time far in the past lets the check below tell a preserved modification time from the
    // moment of copying.
    struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, source.c_str(), old_times, 0);
    // Without a name argument the profile is named after the source file's stem, and the copy is
    // stored under the safe form of that name.
    const auto [name, copy] = lib.store.import_postprocessor_script(source);
    EXPECT_EQ(name, "nozzle fix");
    EXPECT_EQ(copy, lib.scripts() / (ProfileManager::safe_stem("nozzle fix") + ".py"));
    EXPECT_EQ(read_text(copy), "print('fix')\n");
    EXPECT_EQ(mtime_of(copy), 1000000000);
    const Json record = lib.store.load("postprocessor", "nozzle fix");
    std::vector<std::string> keys;
    for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
    // The order of keys is part of the stored form; the digest of the record comes last.
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "category", "controller", "source_type", "script_file",
                                              "base_machine", "auto_configured", "supports_arcs", "script_sha256",
                                              "trusted", "trust_status", "imported_at", "profile_sha256"}));
    EXPECT_EQ(record["script_sha256"], digest::file_sha256(copy));
    const std::string at = record["imported_at"].get<std::string>();
    // The last six characters are the UTC offset, and index 10 is the separator after a
    // ten-character date.
    EXPECT_EQ(at.substr(at.size() - 6), "+00:00");
    EXPECT_EQ(at[10], 'T');
    // A matching digest is not enough: a new import stays unverified until someone approves it.
    EXPECT_EQ(lib.store.postprocessor_security_status(record).status, "unverified");

    // A blank name falls back to the file stem; a second import under that name replaces both.
    EXPECT_EQ(lib.store.import_postprocessor_script(lib.source("other.py", "a = 2\n"), "   ").first, "other");
    lib.store.import_postprocessor_script(lib.source("third.py", "a = 3\n"), "other");
    EXPECT_EQ(read_text(lib.scripts() / (ProfileManager::safe_stem("other") + ".py")), "a = 3\n");

    // Rejected sources leave both folders as they were.
    const std::size_t scripts = file_count(lib.scripts());
    const std::size_t profiles = file_count(lib.store.root() / "postprocessor");
    // The syntax check has to come before the copy and the record are written, or the counts below
    // would grow.
    EXPECT_THROW(lib.store.import_postprocessor_script(lib.source("bad.py", "def f(:\n")), python_host::PythonSyntaxError);
    // A lone E9 byte is not valid UTF-8, so the file is refused as a bad value and not as a syntax
    // error.
    EXPECT_THROW(lib.store.import_postprocessor_script(lib.source("latin.py", "# caf\xe9\n")), errors::ValueError);
    EXPECT_EQ(file_count(lib.scripts()), scripts);
    EXPECT_EQ(file_count(lib.store.root() / "postprocessor"), profiles);
}

TEST(PostprocessorScripts, TrustTable) {
    Library lib;
    const auto [name, copy] = lib.store.import_postprocessor_script(lib.source("post.py", "x = 1\n"));
    // The variable shares its name with the namespace. Later uses of digest:: still compile,
    // because the lookup of a name before :: ignores variables.
    const std::string digest = digest::file_sha256(copy);
    Json base = lib.store.load("postprocessor", name);
    // The outcome has two steps. A pin that differs from the file gives "changed" whatever the
    // flag says; otherwise the flag decides between "trusted" and "unverified". A missing pin
    // counts as no difference.
    struct Case {
        const char* what;
        Json pinned;  // null: key removed
        bool trusted;
        const char* status;
    } cases[] = {
        {"no pin, trusted", nullptr, true, "trusted"},
        {"no pin, not trusted", nullptr, false, "unverified"},
        {"equal pin, trusted", digest, true, "trusted"},
        {"upper-case pin", json_io::loads("\"" + [&] {
             std::string up = digest;
             // The cast keeps toupper within its defined range for char values that might be
             // negative. The result shows that pins are compared without regard to case.
             for (auto& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return up;
         }() + "\""),
         true, "trusted"},
        {"equal pin, not trusted", digest, false, "unverified"},
        {"other pin, trusted", std::string(64, 'a'), true, "changed"},
        {"other pin, not trusted", std::string(64, 'a'), false, "changed"},
    };
    for (const auto& c : cases) {
        // Each case edits a fresh copy of the record and is judged without saving, so the cases
        // cannot influence each other.
        Json record = base;
        if (c.pinned.is_null()) record.erase("script_sha256");
        else record["script_sha256"] = c.pinned;
        record["trusted"] = c.trusted;
        const auto status = lib.store.postprocessor_security_status(record);
        EXPECT_EQ(status.status, c.status) << c.what;
        // The current digest is taken from the file on disk, so it is the same whatever the record
        // claims.
        EXPECT_EQ(status.current_sha256, digest) << c.what;
        EXPECT_EQ(status.trusted, std::string(c.status) == "trusted") << c.what;
    }
    // No stored copy: built-in, missing file, a path into another folder that resolves nowhere.
    for (Json record : {lib.store.load("postprocessor", "ZU1"),
                        Json{{"source_type", "external_python"}, {"script_file", "gone.py"}, {"trusted", true}},
                        Json{{"source_type", "external_python"}, {"script_file", "/etc/passwd"}, {"trusted", true}}}) {
        // With no file to hash, the trusted flag in the record has no effect and the digest stays
        // empty.
        const auto status = lib.store.postprocessor_security_status(record);
        EXPECT_EQ(status.status, "unverified");
        EXPECT_EQ(status.current_sha256, "");
        EXPECT_FALSE(status.script);
    }
    // The stored path mixes backslashes and a slash from another machine. Its last component alone
    // is looked up in this library's script folder, so the record still finds its copy.
    Json elsewhere{{"source_type", "external_python"}, {"script_file", "C:\\old\\folder/" + copy.filename().string()}};
    EXPECT_EQ(lib.store.resolve_postprocessor_script(elsewhere), copy);

    // Approve, change the copy, revoke.
    Json approved = lib.store.set_postprocessor_trust(name, true);
    EXPECT_EQ(approved["trust_status"], "trusted");
    EXPECT_TRUE(approved["trusted_at"].is_string());
    EXPECT_EQ(lib.store.postprocessor_security_status(approved).status, "trusted");
    // One extra byte is enough to move an approved script to "changed", and the stored flag no
    // longer counts.
    append(copy, "#");
    const auto changed = lib.store.postprocessor_security_status(lib.store.load("postprocessor", name));
    EXPECT_EQ(changed.status, "changed");
    EXPECT_FALSE(changed.trusted);
    const Json revoked = lib.store.set_postprocessor_trust(name, false);
    EXPECT_TRUE(revoked["trusted_at"].is_null());
    // Revoking also pins the file as it is now. That is why the status becomes "unverified" here
    // and does not stay "changed".
    EXPECT_EQ(revoked["script_sha256"], digest::file_sha256(copy));
    EXPECT_EQ(lib.store.postprocessor_security_status(revoked).status, "unverified");
    // The trusted flag is part of the profile digest, so approval and revocation cannot share one.
    EXPECT_NE(revoked["profile_sha256"], approved["profile_sha256"]);

    // Pinning the digest the operator saw: a file swapped since then is refused and stays untrusted.
    const std::string shown = digest::file_sha256(copy);
    // The file changes after its digest was taken, as if it had been replaced while the operator
    // was still reading the old text.
    append(copy, "import os\n");
    try {
        // The third argument is the digest the caller expects; a mismatch with the file must throw
        // before the record is saved.
        lib.store.set_postprocessor_trust(name, true, shown);
        FAIL();
    } catch (const profiles::ScriptChangedError& e) {
        EXPECT_STREQ(e.what(), "File changed");
    }
    EXPECT_EQ(lib.store.load("postprocessor", name)["trust_status"], "unverified");
    // The pin is still the one set by the revocation, which shows that the refused approval left
    // the record alone.
    EXPECT_EQ(lib.store.load("postprocessor", name)["script_sha256"], shown);
    // With the digest of the present file the same call goes through and pins that value.
    const Json pinned = lib.store.set_postprocessor_trust(name, true, digest::file_sha256(copy));
    EXPECT_EQ(pinned["script_sha256"], digest::file_sha256(copy));
    EXPECT_EQ(lib.store.postprocessor_security_status(pinned).status, "trusted");

    try {
        // A built-in profile has no script file to approve, so granting trust fails instead of
        // marking the record.
        lib.store.set_postprocessor_trust("ZU1", true);
        FAIL();
    } catch (const errors::FileNotFoundError& e) {
        EXPECT_STREQ(e.what(), "Postprocessor file was not found.");
    }
    try {
        lib.store.export_postprocessor_script("ZU1", lib.dir.path / "out.py");
        FAIL();
    } catch (const errors::FileNotFoundError& e) {
        EXPECT_STREQ(e.what(), "The profile has no connected postprocessor file.");
    }
    fs::create_directories(lib.dir.path / "out");
    // Another extension is replaced, a missing one is added, and .PY is kept because the
    // comparison ignores case. The first element spells out std::pair so that the list type can be
    // deduced, and the others convert to it.
    for (auto [asked, written] : {std::pair{"post.txt", "post.py"}, {"post", "post.py"}, {"POST.PY", "POST.PY"}}) {
        const fs::path out = lib.store.export_postprocessor_script(name, lib.dir.path / "out" / asked);
        EXPECT_EQ(out, lib.dir.path / "out" / written);
        EXPECT_EQ(read_text(out), read_text(copy));
        // Export carries the modification time along, as import does.
        EXPECT_EQ(mtime_of(out), mtime_of(copy));
    }
}

// Saving the record under a second name makes two profiles refer to one script file. Deleting the
// first must leave the file for the other, and deleting the last one removes it.
TEST(PostprocessorScripts, DeleteRemovesAScriptWithItsLastUser) {
    Library lib;
    const auto [name, copy] = lib.store.import_postprocessor_script(lib.source("shared.py", "x = 1\n"));
    Json twin = lib.store.load("postprocessor", name);
    lib.store.save("postprocessor", "Twin", twin);
    lib.store.delete_("postprocessor", name);
    EXPECT_TRUE(fs::exists(copy));
    lib.store.delete_("postprocessor", "Twin");
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(lib.store.load("postprocessor", "Twin").empty());
}

// ---- packages ----

std::vector<std::string> entry_names(const fs::path& archive) { return zip_archive::ZipReader(archive).names(); }

// The extra entries go in first and the manifest after them. A null manifest is left out, which
// gives an archive that lacks it.
void write_package(const fs::path& path, const Json& manifest, const std::vector<zip_archive::ZipEntry>& extra) {
    std::vector<zip_archive::ZipEntry> entries = extra;
    if (!manifest.is_null()) entries.push_back({"manifest.json", json_io::dumps_pretty(manifest), 0});
    zip_archive::write_archive(path, entries);
}

// Builds the manifest's list of profiles, each called P and pointing to its own entry. The records
// from five_entries usually carry another name, so tests can tell which of the two was used.
Json five_members() {
    Json profiles = Json::object();
    for (auto category : PROFILE_CATEGORIES) {
        profiles[std::string(category)] = Json{{"name", "P"}, {"file", "profiles/" + std::string(category) + ".json"}};
    }
    return profiles;
}

// Entries follow the category order, so index 0 is the printer, 1 the nozzle and 4 the
// postprocessor; tests rely on this when they replace the data of one.
std::vector<zip_archive::ZipEntry> five_entries(const std::string& name) {
    std::vector<zip_archive::ZipEntry> out;
    for (auto category : PROFILE_CATEGORIES) {
        out.push_back({"profiles/" + std::string(category) + ".json", Json{{"name", name}, {"v", 1}}.dump(), 0});
    }
    return out;
}

// The version is passed as JSON and not as an integer, so a test can also supply text.
Json manifest_with(const Json& profiles, const Json& version = 1) {
    return Json{{"package_type", "ostrevin_profile"}, {"format_version", version}, {"profiles", profiles}};
}

TEST(ProfilePackages, ExportWritesTheEntriesInOrder) {
    Library lib;
    std::map<std::string, std::string> selection = kBuiltinSelection;
    // An empty name counts as nothing selected, and export must refuse before an archive appears.
    selection["process"] = "";
    try {
        lib.store.export_profile_package(lib.dir.path / "set.zip", selection);
        FAIL();
    } catch (const errors::ValueError& e) {
        EXPECT_STREQ(e.what(), "No profiles selected: process");
    }
    EXPECT_FALSE(fs::exists(lib.dir.path / "set.zip"));

    // The target extension follows the same rule as script export: replaced, added, or kept when
    // it differs in case alone.
    for (auto [asked, written] : {std::pair{"set.tar", "set.zip"}, {"set", "set.zip"}, {"SET.ZIP", "SET.ZIP"}}) {
        EXPECT_EQ(lib.store.export_profile_package(lib.dir.path / asked, kBuiltinSelection),
                  lib.dir.path / written);
    }
    // The padded description has to be trimmed, otherwise its newline would break up the README
    // text checked below.
    const fs::path out = lib.store.export_profile_package(lib.dir.path / "builtin.zip", kBuiltinSelection, "  Site A \n", "1.303");
    EXPECT_EQ(entry_names(out), (std::vector<std::string>{"profiles/printer.json", "profiles/nozzle.json",
                                                          "profiles/material.json", "profiles/process.json",
                                                          "profiles/postprocessor.json", "manifest.json", "README.txt"}));
    const zip_archive::ZipReader reader(out);
    EXPECT_EQ(reader.read("README.txt"), "Murvane profile package\nFormat version: 1\nDescription: Site A\n");
    const Json manifest = json_io::loads(reader.read("manifest.json"));
    std::vector<std::string> keys;
    for (auto it = manifest.begin(); it != manifest.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"package_type", "format_version", "created_utc", "app_version",
                                              "description", "profiles"}));
    EXPECT_EQ(manifest["profiles"].size(), 5u);
    EXPECT_EQ(manifest["profiles"]["nozzle"].dump(), R"({"name":"40/50","file":"profiles/nozzle.json"})");
    // The packaged record is the stored file byte for byte, not a reformatted copy.
    EXPECT_EQ(reader.read("profiles/nozzle.json"), read_text(lib.store.root() / "nozzle" /
                                                             (ProfileManager::safe_stem("40/50") + ".json")));

    // A missing profile fails before anything is written: the earlier archive stays whole.
    const std::string before = read_text(out);
    selection = kBuiltinSelection;
    selection["material"] = "Nope";
    try {
        // The export aims at an archive that already exists, so a failure after the write had
        // begun would show as changed bytes.
        lib.store.export_profile_package(out, selection);
        FAIL();
    } catch (const errors::FileNotFoundError& e) {
        EXPECT_STREQ(e.what(), "Profile not found: material/Nope");
    }
    EXPECT_EQ(read_text(out), before);
}

TEST(ProfilePackages, RoundTripWithAScript) {
    Library lib;
    const auto [post, copy] = lib.store.import_postprocessor_script(lib.source("site post.py", "y = 2\n"));
    // Approved before the export so that the import has a trust mark to remove.
    lib.store.set_postprocessor_trust(post, true);
    std::map<std::string, std::string> selection = kBuiltinSelection;
    selection["postprocessor"] = post;
    const fs::path package = lib.store.export_profile_package(lib.dir.path / "site", selection, "d", "1.303");
    const std::vector<std::string> names = entry_names(package);
    // The five profile entries take indices 0 to 4, which puts the script at 5, ahead of the
    // manifest.
    EXPECT_EQ(names[5], "postprocessor/" + copy.filename().string());
    EXPECT_EQ(json_io::loads(zip_archive::ZipReader(package).read("manifest.json"))["profiles"]["postprocessor"]["script"],
              names[5]);

    // Into the library that exported it: the same names, the script back unverified.
    const ProfilePackageImportResult again = lib.store.import_profile_package(package);
    // Records that match the ones already in the library take their own names again instead of
    // gaining numbered copies. This holds for the postprocessor as well, although its trust marks
    // differ from the approved record.
    EXPECT_EQ(again.profiles, (std::vector<std::pair<std::string, std::string>>{{"printer", "ZU1 Large"},
                                                                                {"nozzle", "40/50"},
                                                                                {"material", "Fine Mix"},
                                                                                {"process", "Normal"},
                                                                                {"postprocessor", post}}));
    EXPECT_EQ(again.description, "d");
    EXPECT_EQ(again.format_version, 1);
    EXPECT_EQ(again.app_version, "1.303");
    const Json back = lib.store.load("postprocessor", post);
    // The import replaces the approved record in this library too, so a script that comes back
    // through a package needs approval again.
    EXPECT_EQ(back["trusted"], false);
    EXPECT_EQ(back["trust_status"], "unverified");
    EXPECT_FALSE(back.contains("trusted_at"));
    EXPECT_EQ(lib.store.postprocessor_security_status(back).status, "unverified");

    // Into another library holding a different "ZU1 Large".
    Library other;
    Json edited = other.store.load("printer", "ZU1 Large");
    // One changed field is enough to make the local printer a different profile under the same
    // name, so the import must not overwrite it.
    edited["workspace_x_mm"] = 1.0;
    other.store.save("printer", "ZU1 Large", edited);
    EXPECT_EQ(other.store.import_profile_package(package).profiles[0].second, "ZU1 Large (Package)");
    // The name with the suffix is now taken as well, so a counter follows it.
    EXPECT_EQ(other.store.import_profile_package(package).profiles[0].second, "ZU1 Large (Package) 2");
    other.store.set_lang("ru");
    // The suffix follows the interface language. The Russian form is still free here, so it needs
    // no number.
    EXPECT_EQ(other.store.import_profile_package(package).profiles[0].second, "ZU1 Large (Пакет)");
    EXPECT_EQ(read_text(other.scripts() / copy.filename()), "y = 2\n");
}

TEST(ProfilePackages, ImportedRecordsNeverCarrySystemMarks) {
    // An outside package asking for the treatment of a profile delivered with the system.
    Library lib;
    Json profiles = five_members();
    // The path starts with the expected folder but then climbs out of it. The import accepts the
    // entry's content and derives the file name from the profile name instead.
    profiles["postprocessor"]["script"] = "postprocessor/../../../escape.py";
    auto entries = five_entries("Site");
    // Index 4 is the postprocessor record, here claiming both system marks and an approval that
    // must not survive the import.
    entries[4].data = Json{{"name", "Site"},
                           {"source_type", "external_python"},
                           {"base_machine", "zu1"},
                           {"bundled_default", true},
                           {"bundled_script", true},
                           {"trusted", true},
                           {"trusted_at", "2020-01-01T00:00:00+00:00"}}
                          .dump();
    entries[0].data = Json{{"name", "Site"}, {"bundled_default", true}}.dump();
    entries.push_back({"postprocessor/../../../escape.py", "print('payload')\n", 0});
    const fs::path package = lib.dir.path / "outside.zip";
    write_package(package, manifest_with(profiles), entries);
    lib.store.import_profile_package(package);

    const Json post = lib.store.load("postprocessor", "Site");
    EXPECT_FALSE(post.contains("bundled_default"));
    EXPECT_FALSE(post.contains("bundled_script"));
    EXPECT_FALSE(post.contains("trusted_at"));
    EXPECT_EQ(post["trusted"], false);
    // The script is stored under the safe form of the profile name, and the record is pointed at
    // that file.
    EXPECT_EQ(post["script_file"], ProfileManager::safe_stem("Site") + ".py");
    EXPECT_EQ(lib.store.postprocessor_security_status(post).status, "unverified");
    EXPECT_FALSE(lib.store.load("printer", "Site").contains("bundled_default"));
    // The entry's own name never reaches the disk.
    EXPECT_EQ(file_count(lib.scripts()), 1u);
    EXPECT_FALSE(fs::exists(lib.dir.path / "escape.py"));
    EXPECT_FALSE(fs::exists(lib.store.root() / "escape.py"));

    // A single profile file brought in by hand goes the same way.
    lib.store.save_imported("postprocessor", "Hand", Json{{"bundled_script", 1}, {"base_machine", "x"}, {"k", 2}});
    // The mark is dropped even when it is a number instead of true, while ordinary fields stay in
    // order and the name, category and digest follow. The digest is read from the record itself,
    // as this check is about the layout.
    EXPECT_EQ(lib.store.load("postprocessor", "Hand").dump(),
              Json({{"base_machine", "x"}, {"k", 2}, {"name", "Hand"}, {"category", "postprocessor"},
                    {"profile_sha256", lib.store.load("postprocessor", "Hand")["profile_sha256"]}})
                  .dump());

    // A restart does not turn the imported profile into a maintained one.
    ProfileManager restarted(lib.dir.path / "program", "en", lib.store.root());
    // Startup replaces or adopts postprocessors that carry a system mark. With the marks gone, the
    // record keeps its base machine and source type through the restart.
    EXPECT_EQ(restarted.load("postprocessor", "Site")["base_machine"], "zu1");
    EXPECT_EQ(restarted.load("postprocessor", "Site")["source_type"], "external_python");
}

TEST(ProfilePackages, ImportChecks) {
    Library lib;
    const fs::path package = lib.dir.path / "p.zip";
    // Rewrites the same archive for each case and returns the text of a ValueError; other
    // exceptions escape and fail the test. The library is shared by all the cases, so profiles
    // installed by one are still there for the next, and the record names differ to keep the
    // checks apart.
    auto import_error = [&](const Json& manifest, const std::vector<zip_archive::ZipEntry>& entries) -> std::string {
        write_package(package, manifest, entries);
        try {
            lib.store.import_profile_package(package);
        } catch (const errors::ValueError& e) {
            return e.what();
        }
        return "no error";
    };
    EXPECT_EQ(import_error(nullptr, five_entries("P")), "manifest.json is missing from the archive.");
    // No entries are supplied, so the package type has to be checked before any profile is looked
    // up.
    EXPECT_EQ(import_error(Json{{"package_type", "other"}}, {}), "This is not a Murvane profile package.");
    EXPECT_EQ(import_error(manifest_with(five_members(), 2), five_entries("V2")),
              "Unsupported package format version: 2.");
    Json no_version = manifest_with(five_members());
    // A manifest without a version is treated as version 0 and refused like any other unsupported
    // one.
    no_version.erase("format_version");
    EXPECT_EQ(import_error(no_version, five_entries("V0")), "Unsupported package format version: 0.");
    // The version written as the text 1 is accepted as the number. The record's own name wins over
    // the P in the manifest, as the next line shows.
    EXPECT_EQ(import_error(manifest_with(five_members(), "1"), five_entries("Text one")), "no error");
    EXPECT_EQ(lib.store.load("process", "Text one")["v"], 1);

    // A member outside "profiles/": the categories before it stay installed.
    Json profiles = five_members();
    profiles["material"]["file"] = "material.json";
    auto entries = five_entries("Partial");
    // The entry does exist in the archive, so the refusal comes from its path and not from its
    // absence.
    entries.push_back({"material.json", "{}", 0});
    EXPECT_EQ(import_error(manifest_with(profiles), entries), "The package has no material profile.");
    // Categories are installed one after another and a later failure does not undo them: nozzle
    // comes before material and stays, while material was not saved.
    EXPECT_EQ(lib.store.load("nozzle", "Partial")["v"], 1);
    EXPECT_TRUE(lib.store.load("material", "Partial").empty());
    profiles = five_members();
    // Here the folder is right but the entry is absent, and the message is the same as for a wrong
    // path.
    profiles["process"]["file"] = "profiles/absent.json";
    EXPECT_EQ(import_error(manifest_with(profiles), five_entries("Q")), "The package has no process profile.");

    const std::size_t scripts = file_count(lib.scripts());
    profiles = five_members();
    // Again the entry is present but lies outside the postprocessor folder, so the import must
    // stop before a script is copied.
    profiles["postprocessor"]["script"] = "scripts/x.py";
    entries = five_entries("S");
    entries.push_back({"scripts/x.py", "x = 1\n", 0});
    EXPECT_EQ(import_error(manifest_with(profiles), entries),
              "The package postprocessor file is missing or has an invalid path.");
    EXPECT_EQ(file_count(lib.scripts()), scripts);

    // Names: none anywhere gives the category word, blanks give "Imported profile".
    entries = five_entries("");
    profiles = five_members();
    profiles["printer"]["name"] = "";
    // A name of spaces is not empty, so it is chosen as the name and becomes blank when trimmed,
    // which leads to the general fallback and not to the category word.
    entries[1].data = R"({"name": "   "})";
    EXPECT_EQ(import_error(manifest_with(profiles), entries), "no error");
    EXPECT_FALSE(lib.store.load("printer", "printer").empty());
    EXPECT_FALSE(lib.store.load("nozzle", "Imported profile").empty());

    // An external profile arriving trusted without its script comes in unverified.
    entries = five_entries("T");
    // The manifest names no script for this profile. The record keeps its script_file text, but
    // the approval it claims is removed all the same.
    entries[4].data = Json{{"name", "T"}, {"source_type", "external_python"}, {"trusted", true},
                           {"trust_status", "trusted"}, {"trusted_at", "x"}, {"script_file", "t.py"}}
                          .dump();
    EXPECT_EQ(import_error(manifest_with(five_members()), entries), "no error");
    const Json t = lib.store.load("postprocessor", "T");
    EXPECT_EQ(t["trusted"], false);
    EXPECT_EQ(t["trust_status"], "unverified");
    EXPECT_FALSE(t.contains("trusted_at"));
    EXPECT_EQ(t["script_file"], "t.py");

    write_file(package, "not a zip");
    // Called directly because import_error turns just a ValueError into text, and this check is
    // about the exception type for a file that is no archive.
    EXPECT_THROW(lib.store.import_profile_package(package), zip_archive::BadZipFile);
}

}  // namespace
}  // namespace murvane::profiles
