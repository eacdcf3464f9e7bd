#pragma once
// The profile library: printer, nozzle, material, process and postprocessor profiles kept as one
// JSON file each, the built-in defaults and start-up repairs, user postprocessor scripts pinned
// by SHA-256, and profile packages (ZIP with a manifest).
//
// Records are open JSON objects: every key is kept, in the record's own order.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/json_io.h"

namespace murvane::profiles {

using Json = json_io::Json;
namespace fs = std::filesystem;

inline constexpr std::array<std::string_view, 5> PROFILE_CATEGORIES{"printer", "nozzle", "material", "process",
                                                                   "postprocessor"};
inline constexpr int PROFILE_PACKAGE_FORMAT_VERSION = 1;
inline constexpr std::string_view PROFILE_PACKAGE_MANIFEST = "manifest.json";

struct DefaultProfile {
    std::string category;
    std::string name;
    Json record;  // carries "name", no "category"
};
// The built-in profiles in their fixed order.
const std::vector<DefaultProfile>& default_profiles();
// The built-in record of a category and name; nullptr when there is none.
const Json* default_profile(std::string_view category, std::string_view name);

// Error and name texts of the profile library in "ru" or "en" (any other language reads "ru").
std::string profile_text(std::string_view lang, std::string_view key);

struct PostprocessorSecurityStatus {
    std::optional<fs::path> script;
    std::string expected_sha256;
    std::string current_sha256;
    bool changed = false;
    bool trusted = false;
    std::string status;  // "trusted", "changed" or "unverified"
};

// The script file no longer has the digest that was shown for it.
class ScriptChangedError : public errors::ValueError {
public:
    explicit ScriptChangedError(const std::string& message) : errors::ValueError("ScriptChangedError", message) {}
};

struct ProfilePackageImportResult {
    std::vector<std::pair<std::string, std::string>> profiles;  // category -> installed name
    std::string description;
    std::int64_t format_version = 0;
    std::string app_version;
};

class ProfileManager {
public:
    // program_root: the program folder; storage_root: where the profiles live (default
    // program_root/"qt_profiles"). Seeds the built-in profiles and runs the start-up repairs.
    explicit ProfileManager(const fs::path& program_root, std::string_view lang = "ru",
                            std::optional<fs::path> storage_root = std::nullopt);

    const std::string& lang() const { return lang_; }
    void set_lang(std::string_view lang);
    const fs::path& project_root() const { return project_root_; }
    const fs::path& root() const { return root_; }
    const fs::path& script_root() const { return script_root_; }

    // File stem of a profile name: unsafe characters replaced, plus 8 hex digits of SHA-1.
    static std::string safe_stem(std::string_view name);
    // root/category/<file stem>.json; creates the category folder when missing.
    fs::path profile_path(std::string_view category, std::string_view name) const;
    // The file holding the profile: its own path, else a differently named file whose record
    // carries the name.
    std::optional<fs::path> find_profile_path(std::string_view category, std::string_view name) const;

    std::vector<std::string> list_profiles(std::string_view category) const;
    // Empty object when there is no such profile.
    Json load(std::string_view category, std::string_view name) const;
    void save(std::string_view category, std::string_view name, const Json& data) const;
    // Saves a record that came from outside the library (a profile file or a package): the
    // marks of a profile delivered with the system ("bundled_default", "bundled_script"), under
    // which a script would run without asking, are removed first.
    void save_imported(std::string_view category, std::string_view name, const Json& data) const;
    void delete_(std::string_view category, std::string_view name) const;
    void rename(std::string_view category, std::string_view old_name, std::string_view new_name) const;

    // SHA-256 of the sorted compact JSON of a record, without the status and digest keys.
    static std::string postprocessor_profile_sha256(const Json& data);
    // The stored script copy of a postprocessor record, taken only from the script folder.
    std::optional<fs::path> resolve_postprocessor_script(const Json& profile_data) const;

    // Copies a checked script into the script folder and saves a new unverified profile for it.
    std::pair<std::string, fs::path> import_postprocessor_script(const fs::path& source,
                                                                 std::optional<std::string> name = std::nullopt) const;
    PostprocessorSecurityStatus postprocessor_security_status(const Json& profile_data) const;
    // Pins the script's present digest. With expected_sha256 (the digest the operator was shown)
    // the pin is refused with ScriptChangedError when the file no longer has that digest, so a
    // script swapped after the question is never trusted unseen.
    Json set_postprocessor_trust(std::string_view name, bool trusted,
                                 const std::optional<std::string>& expected_sha256 = std::nullopt) const;
    fs::path export_postprocessor_script(std::string_view name, const fs::path& target) const;

    std::string unique_import_name(std::string_view category, std::string_view requested,
                                   const Json& incoming) const;
    fs::path export_profile_package(const fs::path& target, const std::map<std::string, std::string>& selections,
                                    std::string_view description = "", std::string_view app_version = "") const;
    ProfilePackageImportResult import_profile_package(const fs::path& source) const;

    // Start-up steps, public for the callers that rerun the postprocessor repair.
    void restore_bundled_postprocessor_profiles() const;

private:
    void seed_defaults() const;
    void ensure_printer_head_fields() const;
    void ensure_material_fields() const;
    void ensure_postprocessor_hashes() const;
    std::string text(std::string_view key) const { return profile_text(lang_, key); }

    std::string lang_;
    fs::path project_root_;
    fs::path root_;
    fs::path script_root_;
};

}  // namespace murvane::profiles
