/*
 * Checks how profiles are kept as JSON files on disk, working in a scratch folder through the
 * Store helper. Constructing a ProfileManager already does work: it creates the folders, writes
 * the built-in records, repairs older ones and copies a legacy folder, so several tests open the
 * store, edit files behind its back and open it again as a restart would. The path of a profile
 * comes from its name through safe_stem, and the tests use that same function to find the file
 * they want to inspect. Many expectations compare raw bytes or key order, so a change in JSON
 * formatting counts as a change in behaviour.
 */
#include "core/profile_manager.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "core/digest.h"
#include "core/errors.h"
#include "core/json_io.h"
#include "tests/mesh_fixture.h"

namespace murvane::profiles {
namespace {

using test_fixture::read_text;
using test_fixture::ScratchDir;

// Binary mode keeps the bytes exactly as given, which the byte comparisons below rely on. The
// stream is a temporary, so the file is flushed and closed before the function returns and the
// store can read it at once.
void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

Json read_json(const fs::path& path) { return json_io::loads(read_text(path)); }

// Returns the keys in iteration order, so comparing the result with a list checks the order in
// which a record was written as well as its contents.
std::vector<std::string> keys_of(const Json& record) {
    std::vector<std::string> out;
    for (auto it = record.begin(); it != record.end(); ++it) out.push_back(it.key());
    return out;
}

// Directory iteration has no defined order, hence the sort. Subfolders are not entered, and a
// missing folder throws.
std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

// Each call of open() builds a new manager over the same two folders, so a second call stands for
// a program restart. The program folder is not created here, which lets most tests run without a
// legacy folder.
struct Store {
    ScratchDir dir;
    fs::path program() const { return dir.path / "program"; }
    fs::path storage() const { return dir.path / "data" / "qt_profiles"; }
    ProfileManager open(std::string_view lang = "en") const { return ProfileManager(program(), lang, storage()); }
    fs::path file(std::string_view category, std::string_view name) const {
        return storage() / category / (ProfileManager::safe_stem(name) + ".json");
    }
};

// Pins the content of a newly created store byte for byte, since later starts compare against and
// repair towards these records.
TEST(ProfileStore, FreshStoreHoldsTheBuiltInProfilesExactly) {
    Store s;
    const ProfileManager store = s.open();
    const fs::path root = s.storage();
    for (auto folder : {"printer", "nozzle", "material", "process", "postprocessor", "postprocessor_scripts"}) {
        EXPECT_TRUE(fs::is_directory(root / folder)) << folder;
    }
    // The scripts folder is not a profile category, so the sum covers the five record folders and
    // leaves scripts out.
    std::size_t count = 0;
    for (auto category : PROFILE_CATEGORIES) count += files_in(root / category).size();
    EXPECT_EQ(count, 16u);
    EXPECT_EQ(store.list_profiles("postprocessor"), (std::vector<std::string>{"Mach3", "Octopus", "REDA-R1e", "ZU1"}));

    // A slash cannot stand in a file name, so 40/50 becomes 40_50, followed by the first eight hex
    // digits of the SHA-1 of the unchanged name. The literal on the next line fixes the result
    // independently of the digest helper.
    const fs::path nozzle = root / "nozzle" / ("40_50_" + digest::sha1_hex("40/50").substr(0, 8) + ".json");
    EXPECT_EQ(nozzle.filename().string(), "40_50_2272bcdc.json");
    // Two-space indent, fields in insertion order, 40.0 with its decimal, the category last and no
    // newline at the end.
    EXPECT_EQ(read_text(nozzle),
              "{\n  \"name\": \"40/50\",\n  \"diameter_mm\": 40.0,\n  \"bead_width_mm\": 50.0,\n  \"category\": \"nozzle\"\n}");

    const std::string material = read_text(s.file("material", "Fine Mix"));
    EXPECT_NE(material.find("\"pump_start_delay_ms\": 350,"), std::string::npos);
    EXPECT_NE(material.find("\"flow_multiplier\": 1.0,"), std::string::npos);
    EXPECT_EQ(keys_of(read_json(s.file("printer", "Octopus"))).back(), "category");
    EXPECT_NE(read_text(s.file("printer", "ZU1 Large")).find("\"minimum_support_ratio\": 0.1,\n  \"category\""),
              std::string::npos);

    // Postprocessor records carry one key more than the other kinds: the digest, placed after the
    // category.
    const Json mach3 = read_json(s.file("postprocessor", "Mach3"));
    EXPECT_EQ(keys_of(mach3), (std::vector<std::string>{"name", "controller", "source_type", "base_machine",
                                                        "bundled_default", "auto_configured", "supports_arcs",
                                                        "volume_per_e_mm3", "category", "profile_sha256"}));
    // Digest of the sorted compact JSON, as an independent implementation computes it.
    EXPECT_EQ(read_json(s.file("postprocessor", "ZU1"))["profile_sha256"],
              "e7beac5c02ac8c31597361465cb28038dfbdc4ad6f7db6b2bc4edbe531720e02");
    const Json reda = store.load("postprocessor", "REDA-R1e");
    // A number written as an integer has to come back as one, because 5 and 5.0 lead to different
    // digests.
    EXPECT_TRUE(reda["default_s"].is_number_integer());
    EXPECT_TRUE(reda["tool_number"].is_number_integer());
    EXPECT_EQ(read_text(s.file("postprocessor", "REDA-R1e")).back(), '}');
}

// The record mixes what serializers tend to write differently: non-ASCII keys, a control
// character, exponents, a negative zero and nested objects with unsorted keys.
TEST(ProfileStore, CanonicalDigestSortsKeysAndKeepsNumberKinds) {
    const Json tricky = json_io::loads(
        R"({"name":"Ёж\t\u0001\"\\","b":{"z":1e-05,"a":[1,5.0,null,false],"É":1e16,"e":1e15},)"
        R"("trusted":true,"trust_status":"x","trusted_at":"y","a":-0.0,"profile_sha256":"old","current_sha256":"c"})");
    // The fixed digest catches a change in key sorting, escaping or number formatting, any of
    // which would make digests already stored on disk stop matching.
    EXPECT_EQ(ProfileManager::postprocessor_profile_sha256(tricky),
              "e63ecef39761f9bd374f9860ff7996419d29181b556e52be56d87f12e0bd1328");
    // trust_status and trusted_at stay out of the digest, so altering both gives the same value.
    Json changed = tricky;
    changed["trust_status"] = "trusted";
    changed["trusted_at"] = nullptr;
    EXPECT_EQ(ProfileManager::postprocessor_profile_sha256(changed),
              ProfileManager::postprocessor_profile_sha256(tricky));
    // The trusted flag itself does count, so flipping it changes the digest.
    changed["trusted"] = false;
    EXPECT_NE(ProfileManager::postprocessor_profile_sha256(changed),
              ProfileManager::postprocessor_profile_sha256(tricky));
    // The two values compare equal as JSON numbers but serialize as 5 and 5.0, and the digest is
    // taken over the text.
    EXPECT_NE(ProfileManager::postprocessor_profile_sha256(Json{{"v", 5}}),
              ProfileManager::postprocessor_profile_sha256(Json{{"v", 5.0}}));
}

TEST(ProfileStore, NamingRule) {
    auto sha8 = [](std::string_view raw) { return digest::sha1_hex(raw).substr(0, 8); };
    const struct {
        std::string name;
        std::string stem;
    } cases[] = {
        {"40/50", "40_50_" + sha8("40/50")},
        {"???", "profile_" + sha8("???")},
        {"", "profile_" + sha8("profile")},
        {"   ", "profile_" + sha8("profile")},
        {"profile", "profile_" + sha8("profile")},
        {"  Mix \t", "Mix_" + sha8("Mix")},
        {"a//\\b", "a_b_" + sha8("a//\\b")},
        {"._ x.y _.", "x.y_" + sha8("._ x.y _.")},
        {"..", "profile_" + sha8("..")},
        {"Смесь: 1", "Смесь_ 1_" + sha8("Смесь: 1")},
    };
    for (const auto& c : cases) EXPECT_EQ(ProfileManager::safe_stem(c.name), c.stem) << c.name;
    // Both names reduce to a_b, so the hash suffix alone keeps the two profiles from overwriting
    // each other.
    EXPECT_NE(ProfileManager::safe_stem("a/b"), ProfileManager::safe_stem("a:b"));
}

TEST(ProfileStore, SaveFindListAndRename) {
    Store s;
    const ProfileManager store = s.open();
    store.save("material", "Mix", Json{{"flow_multiplier", 1.0}});
    // Trimming gives this name the same file as "Mix", so the second save replaces the first,
    // while the stored name keeps its spaces.
    store.save("material", "  Mix  ", Json{{"flow_multiplier", 2.0}, {"future_key", {{"b", 1}, {"a", 2}}}});
    EXPECT_EQ(read_json(s.file("material", "Mix"))["name"], "  Mix  ");
    // Case is significant to the hash, so this is a separate profile from "Mix".
    store.save("material", "mix", Json::object());
    store.save("material", "a/b", Json::object());
    store.save("material", "a:b", Json::object());
    store.save("material", "Straße", Json::object());
    store.save("material", "strasse1", Json::object());
    // A hand-copied file found through its record's name, one without a name, a damaged one.
    write_file(s.storage() / "material" / "Old.json", R"({"name": "Old", "flow_multiplier": 3.0})");
    write_file(s.storage() / "material" / "Nameless.json", R"({"flow_multiplier": 4.0})");
    write_file(s.storage() / "material" / "Empty name.json", R"({"name": ""})");
    write_file(s.storage() / "material" / "Broken.json", R"({"name": "Bro)");
    write_file(s.storage() / "material" / "notes.txt", "not a profile");

    // Sorting ignores case in the full Unicode sense: ß folds to ss, which puts Straße before
    // strasse1, where plain lower-casing would put it after. The leading spaces of "  Mix  " sort
    // before letters. Files without a usable name appear under their file stem, and the text file
    // is skipped.
    EXPECT_EQ(store.list_profiles("material"),
              (std::vector<std::string>{"  Mix  ", "a/b", "a:b", "Active Mix", "Broken", "Empty name", "Fast Mix", "Fine Mix",
                                        "mix", "Nameless", "Old", "Straße", "strasse1"}));
    EXPECT_EQ(store.load("material", "Old")["flow_multiplier"], 3.0);
    EXPECT_EQ(store.load("material", "Nameless")["flow_multiplier"], 4.0);
    EXPECT_TRUE(store.load("material", "Empty name").empty());
    EXPECT_TRUE(store.load("material", "Broken").empty());
    // A field the program does not know survives the save with its inner key order intact.
    EXPECT_EQ(store.load("material", "Mix")["future_key"].dump(), R"({"b":1,"a":2})");
    // Saved from an empty object, the record holds just the name and the category.
    EXPECT_EQ(store.load("material", "mix").size(), 2u);

    // The hand-copied file is still there after the save, yet loading has to give the new value
    // and the list has to show the name once.
    store.save("material", "Old", Json{{"flow_multiplier", 5.0}});
    EXPECT_TRUE(fs::exists(s.storage() / "material" / "Old.json"));
    EXPECT_EQ(store.load("material", "Old")["flow_multiplier"], 5.0);
    const auto names = store.list_profiles("material");
    EXPECT_EQ(std::count(names.begin(), names.end(), "Old"), 1);

    write_file(s.storage() / "process" / "Hand.json", R"({"name": "Hand", "k": 1})");
    // Renaming a profile to its own name still moves the record out of the hand-named file, and
    // its data must survive that move.
    store.rename("process", "Hand", "Hand");
    EXPECT_FALSE(fs::exists(s.storage() / "process" / "Hand.json"));
    EXPECT_EQ(store.load("process", "Hand")["k"], 1);
    store.rename("process", "Hand", "Renamed");
    EXPECT_FALSE(fs::exists(s.file("process", "Hand")));
    EXPECT_EQ(store.load("process", "Renamed")["name"], "Renamed");

    store.delete_("process", "Renamed");
    EXPECT_TRUE(store.load("process", "Renamed").empty());
    // Deleting a profile that does not exist is accepted quietly; an exception here would fail the
    // test.
    store.delete_("process", "Never existed");

    // The explicit length of 3 keeps the zero byte inside the name; built from the literal alone,
    // the string would end at "a".
    EXPECT_THROW(store.save("process", std::string("a\0b", 3), Json::object()), errors::ValueError);
    // Asking for an unknown category gives an empty list and must not create a folder as a side
    // effect.
    EXPECT_TRUE(store.list_profiles("unknown").empty());
    EXPECT_FALSE(fs::exists(s.storage() / "unknown"));
}

TEST(ProfileStore, NozzleLegacyKeysGoOnLoadAndSave) {
    Store s;
    const ProfileManager store = s.open();
    const fs::path legacy = s.storage() / "nozzle" / "legacy.json";
    write_file(legacy, R"({"name": "legacy", "layer_height_mm": 10.0, "diameter_mm": 30.0, "recommended_layer_height_mm": 1})");
    // Loading drops both layer height keys and writes the cleaned record back, without adding a
    // category on the way.
    EXPECT_EQ(keys_of(store.load("nozzle", "legacy")), (std::vector<std::string>{"name", "diameter_mm"}));
    EXPECT_EQ(read_text(legacy), "{\n  \"name\": \"legacy\",\n  \"diameter_mm\": 30.0\n}");
    const fs::path plain = s.storage() / "nozzle" / "plain.json";
    // Stored in compact form on purpose: if a load without legacy keys rewrote the file, it would
    // come back indented and the comparison would fail.
    write_file(plain, R"({"name":"plain","diameter_mm":30.0})");
    store.load("nozzle", "plain");
    EXPECT_EQ(read_text(plain), R"({"name":"plain","diameter_mm":30.0})");
    store.save("nozzle", "N", Json{{"layer_height_mm", 1.0}, {"bead_width_mm", 2.0}});
    EXPECT_FALSE(read_json(s.file("nozzle", "N")).contains("layer_height_mm"));
}

TEST(ProfileStore, StartupSeedsAndRepairs) {
    Store s;
    // The manager is discarded at once; the constructor alone fills the store that the steps below
    // damage.
    s.open();
    // Deleted built-in comes back; an edited one keeps its value.
    fs::remove(s.file("material", "Fine Mix"));
    Json fast = read_json(s.file("material", "Fast Mix"));
    fast["density_kg_m3"] = 1234.0;
    write_file(s.file("material", "Fast Mix"), fast.dump());
    // Mach3 carries bundled_default, so it is always rewritten from the built-in record.
    Json mach3 = read_json(s.file("postprocessor", "Mach3"));
    mach3["volume_per_e_mm3"] = 5.0;
    write_file(s.file("postprocessor", "Mach3"), mach3.dump());
    // Printer of an earlier release: head fields missing, a key nobody reads.
    write_file(s.file("printer", "Old printer"), R"({"name": "Old printer", "head_left_mm": 7.5, "later_key": [1]})");
    // Written compactly so that any rewrite shows: a record that has the angle must stay byte for
    // byte, while the next one lacks it and gets 45.0.
    write_file(s.file("material", "Has angle"), R"({"name":"Has angle","maximum_overhang_angle_deg":10})");
    write_file(s.file("material", "No angle"), R"({"name": "No angle"})");
    // Postprocessors that earlier releases pointed at their bundled Mach3 script.
    write_file(s.file("postprocessor", "My Mach3"),
               R"({"name": "My Mach3", "bundled_script": true, "script_file": "x.py", "extra": 1})");
    // The same mark with another base machine, to show that the adoption as a Mach3 profile does
    // not reach it.
    write_file(s.file("postprocessor", "Zu Mach3"),
               R"({"name": "Zu Mach3", "bundled_script": true, "base_machine": "zu1"})");
    // A built-in name with the bundled mark is replaced by the built-in record, so default_s goes
    // from 1 to 1560 and the mark disappears.
    write_file(s.file("postprocessor", "ZU1"), R"({"name": "ZU1", "bundled_default": true, "default_s": 1})");
    write_file(s.file("postprocessor", "Octopus"),
               R"({"name": "Octopus", "controller": "Octopus Max EZ", "profile_sha256": "edited"})");
    write_file(s.storage() / "postprocessor_scripts" / "Mach3_bundled.py", "print(1)\n");
    // A damaged file listed under its stem is not turned into a new profile.
    write_file(s.storage() / "printer" / "Damaged.json", "{");

    // The second start has to apply all the repairs in one pass over the files prepared above.
    s.open();
    EXPECT_EQ(read_json(s.file("material", "Fine Mix"))["density_kg_m3"], 2150.0);
    EXPECT_EQ(read_json(s.file("material", "Fast Mix"))["density_kg_m3"], 1234.0);
    EXPECT_EQ(read_json(s.file("postprocessor", "Mach3"))["volume_per_e_mm3"], 1000.0);

    const Json printer = read_json(s.file("printer", "Old printer"));
    // Existing fields keep their place and value, the unknown key stays, missing head fields are
    // appended after them and the category closes the record.
    EXPECT_EQ(keys_of(printer), (std::vector<std::string>{"name", "head_left_mm", "later_key", "head_right_mm",
                                                          "head_front_mm", "head_back_mm", "head_height_mm",
                                                          "head_safety_gap_mm", "category"}));
    EXPECT_EQ(printer["head_left_mm"], 7.5);
    EXPECT_TRUE(printer["head_height_mm"].is_number_integer());
    EXPECT_EQ(read_text(s.file("material", "Has angle")), R"({"name":"Has angle","maximum_overhang_angle_deg":10})");
    EXPECT_EQ(read_text(s.file("material", "No angle")).find("\"maximum_overhang_angle_deg\": 45.0") != std::string::npos,
              true);

    const Json my = read_json(s.file("postprocessor", "My Mach3"));
    EXPECT_EQ(my["source_type"], "built_in");
    EXPECT_EQ(my["base_machine"], "mach3");
    EXPECT_EQ(my["bundled_default"], true);
    EXPECT_EQ(my["name"], "My Mach3");
    EXPECT_EQ(my["script_file"], "x.py");
    EXPECT_EQ(my["extra"], 1);
    EXPECT_FALSE(read_json(s.file("postprocessor", "Zu Mach3")).contains("source_type"));
    const Json zu1 = read_json(s.file("postprocessor", "ZU1"));
    EXPECT_EQ(zu1["default_s"], 1560);
    EXPECT_FALSE(zu1.contains("bundled_default"));
    const Json octopus = read_json(s.file("postprocessor", "Octopus"));
    // The stale digest text must be gone, and the stored value must match one computed from the
    // record as read back.
    EXPECT_EQ(octopus["profile_sha256"], ProfileManager::postprocessor_profile_sha256(octopus));
    EXPECT_FALSE(fs::exists(s.storage() / "postprocessor_scripts" / "Mach3_bundled.py"));
    // The damaged file stays as it was, and no second file appears under the name its stem would
    // give.
    EXPECT_EQ(read_text(s.storage() / "printer" / "Damaged.json"), "{");
    EXPECT_FALSE(fs::exists(s.file("printer", "Damaged")));
}

TEST(ProfileStore, WritesReplaceFilesInsteadOfOverwritingThem) {
    // A hard link keeps the old inode: a write in place would change it, a rename over the
    // target leaves it holding the old bytes. The Mach3 record is rewritten at every start.
    Store s;
    s.open();
    const fs::path mach3 = s.file("postprocessor", "Mach3");
    const fs::path link = s.dir.path / "mach3_link";
    fs::create_hard_link(mach3, link);
    const std::string before = read_text(mach3);
    // Opening the link for writing truncates and refills the shared inode, so the target still has
    // the same bytes at this point.
    write_file(link, before);  // same inode
    // Two writes happen here, the rewrite at startup and then the save, and neither may touch the
    // old inode.
    s.open().save("postprocessor", "Mach3", Json{{"controller", "Changed"}});
    EXPECT_EQ(read_text(link), before);
    // Proves that the target really changed; otherwise the check on the link would also pass if
    // nothing had been written.
    EXPECT_NE(read_text(mach3), before);
    // A temporary file left over from a replacement would show up here by its extension.
    for (const auto& path : files_in(mach3.parent_path())) EXPECT_EQ(path.extension(), ".json") << path;
}

// The first open copies the legacy profiles and scripts into the storage folder. A file added to
// the legacy folder later is not picked up by the next open, and the originals stay, so this is a
// copy and not a move.
TEST(ProfileStore, LegacyFolderIsCopiedOnce) {
    Store s;
    write_file(s.program() / "qt_profiles" / "process" / "Legacy.json", R"({"name": "Legacy", "v": 1})");
    write_file(s.program() / "qt_profiles" / "postprocessor_scripts" / "keep.py", "x = 1\n");
    EXPECT_EQ(s.open().load("process", "Legacy")["v"], 1);
    EXPECT_TRUE(fs::exists(s.storage() / "postprocessor_scripts" / "keep.py"));
    write_file(s.program() / "qt_profiles" / "process" / "Later.json", R"({"name": "Later"})");
    EXPECT_TRUE(s.open().load("process", "Later").empty());
    EXPECT_TRUE(fs::exists(s.program() / "qt_profiles" / "process" / "Legacy.json"));
}

}  // namespace
}  // namespace murvane::profiles
