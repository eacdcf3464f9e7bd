/*
 * Collects the session's events and messages in one list, in call order, until close() ends the
 * recording; the records stay readable afterwards.
 */
#include "qt_ui/diagnostics.h"

namespace murvane::diagnostics {

SessionDiagnostics::SessionDiagnostics(std::filesystem::path logs_dir_) : logs_dir(std::move(logs_dir_)) {}

void SessionDiagnostics::event(const std::string& name, json_io::Json fields) {
    if (closed) return;
    records_.push_back({"event", name, std::move(fields)});
}

void SessionDiagnostics::message(const std::string& level, const std::string& text) {
    if (closed) return;
    records_.push_back({level, text, json_io::Json::object()});
}

void SessionDiagnostics::close() {
    if (closed) return;
    // Must come before closed is set, because event() drops what arrives later. A second close()
    // returns early, so SESSION_END is recorded once.
    event("SESSION_END");
    closed = true;
}

std::vector<JournalRecord> SessionDiagnostics::events(const std::string& name) const {
    std::vector<JournalRecord> out;
    for (const auto& record : records_)
        if (record.kind == "event" && record.name == name) out.push_back(record);
    return out;
}

}  // namespace murvane::diagnostics
