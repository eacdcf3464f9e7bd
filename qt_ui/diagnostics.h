#pragma once
// The session journal. Stand-in until the session services are built: it keeps the events and
// messages of the session in memory, in order, so the window's behaviour can be checked; the
// journal files, crash-log redirection and exception hooks come with the session services.
#include <QString>

#include <filesystem>
#include <string>
#include <vector>

#include "core/json_io.h"

namespace murvane::diagnostics {

struct JournalRecord {
    std::string kind;   // "event" or a level name ("INFO", "WARNING", "ERROR", "CRITICAL")
    std::string name;   // event name, or the message text
    json_io::Json fields = json_io::Json::object();
};

class SessionDiagnostics {
public:
    explicit SessionDiagnostics(std::filesystem::path logs_dir);

    std::filesystem::path logs_dir;
    bool closed = false;

    void event(const std::string& name, json_io::Json fields = json_io::Json::object());
    void message(const std::string& level, const std::string& text);
    // Writes SESSION_END and stops recording.
    void close();

    const std::vector<JournalRecord>& records() const { return records_; }
    // The events of one name, in order.
    std::vector<JournalRecord> events(const std::string& name) const;

private:
    std::vector<JournalRecord> records_;
};

}  // namespace murvane::diagnostics
