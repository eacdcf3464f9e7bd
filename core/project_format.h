#pragma once
// The project document (".ostv"): reading with migration of older layouts, validation, the text
// written on save, the records of the listed model files with their sampled fingerprints, and
// the bounded search that finds files moved since the project was saved.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/json_io.h"

namespace murvane::project_format {

using json_io::Json;

inline constexpr const char* PROJECT_FORMAT = "ostrevin-project";
inline constexpr int PROJECT_FORMAT_VERSION = 2;
// A project document larger than this is refused before it is read.
inline constexpr std::uintmax_t MAX_PROJECT_BYTES = 256ull << 20;
inline const std::vector<std::string> SUPPORTED_MODEL_EXTENSIONS{".stl", ".obj", ".3mf", ".dxf", ".svg"};

// A project document that cannot be read or is structurally invalid; one message per line.
class ProjectFormatError : public errors::ValueError {
public:
    explicit ProjectFormatError(const std::string& message) : errors::ValueError("ProjectFormatError", message) {}
};

// A project document that is not UTF-8 text (a file of another kind, or damaged); `offset` is
// the first byte that is not.
class ProjectEncodingError : public ProjectFormatError {
public:
    ProjectEncodingError(const std::string& message, std::size_t at) : ProjectFormatError(message), offset(at) {}
    std::size_t offset;
};

struct LoadedProject {
    Json document;
    std::vector<std::string> migration_messages;
    std::vector<std::string> warnings;
};

// Reads, migrates and validates; ProjectFormatError (with the underlying error nested) when the
// file cannot be read, is not JSON, or fails validation; ProjectEncodingError when it is not
// UTF-8 text.
LoadedProject load_project_document(const std::filesystem::path& path);
// Brings a document to version 2; a current one is returned as it is with no messages.
std::pair<Json, std::vector<std::string>> migrate_project(const Json& data);
// (errors, warnings), in the order the checks run.
std::pair<std::vector<std::string>, std::vector<std::string>> validate_project(const Json& data);
// The text to save; ProjectFormatError with the validation errors.
std::string dump_project_document(const Json& data);
// The version reading rule of "format_version".
std::int64_t _format_version(const Json& value);

// ---- file records ----

// {path, path_type, file_name, size_bytes, modified_ns, fingerprint} of one listed file.
Json build_file_record(const std::filesystem::path& path, const std::optional<std::filesystem::path>& project_file);
std::optional<Json> build_optional_path_record(const std::optional<std::filesystem::path>& path,
                                               const std::optional<std::filesystem::path>& project_file);
// SHA-256 of the decimal size, the first sample_size bytes and (for larger files) the last
// sample_size bytes; "" when the file cannot be read.
std::string sample_fingerprint(const std::filesystem::path& path, std::uintmax_t sample_size = 65536);
// (stored path, "relative" | "absolute").
std::pair<std::string, std::string> _relative_or_absolute(const std::filesystem::path& source,
                                                          const std::optional<std::filesystem::path>& project_file);

// ---- locating moved files ----

struct ResolvedProjectFile {
    const Json* item = nullptr;  // the record inside the document
    std::optional<std::filesystem::path> resolved_path;
    std::string status;  // "exact", "relocated" or "missing"
    bool searched = false;
    friend bool operator==(const ResolvedProjectFile&, const ResolvedProjectFile&) = default;
};

struct ProjectResolutionReport {
    std::vector<ResolvedProjectFile> files;
    std::int64_t folders_listed = 0;  // by the search for the files not at their stored place
    std::vector<ResolvedProjectFile> relocated() const;
    std::vector<ResolvedProjectFile> missing() const;
};

// The caller's extra folders for the search by name, in order, empty entries left out; nothing
// is checked on disk (a missing folder simply finds nothing).
std::vector<std::filesystem::path> extra_search_roots(const std::vector<std::optional<std::string>>& extra_roots);

ProjectResolutionReport resolve_project_files(const Json& data, const std::filesystem::path& project_file,
                                              const std::vector<std::optional<std::string>>& extra_roots = {});
ResolvedProjectFile resolve_file_item(const Json& item, const std::filesystem::path& project_file,
                                      const std::vector<std::optional<std::string>>& extra_roots = {});
std::optional<std::filesystem::path> _search_by_name(const Json& item, const std::vector<std::filesystem::path>& roots,
                                                     int max_candidates = 250, int max_directories = 5000,
                                                     int max_depth = 6);
bool _candidate_matches(const std::filesystem::path& candidate, const Json& item);

}  // namespace murvane::project_format
