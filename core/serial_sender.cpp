/*
 * Talks to the machine controller in LF-ended ASCII lines over one serial port, and turns replies
 * and port inventories into simple values. Commands leave by two routes that share one outgoing
 * queue: a blocking write that sends the queue and then its own line, and a non-blocking one that
 * the caller must keep polling until the queue is empty. Closing the port or a write error
 * discards what is still queued. Reply classification and port listing need no open connection.
 */
#include "core/serial_sender.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <tuple>

#include "core/atomic_file.h"
#include "core/pynum.h"
#include "core/text_io.h"

namespace murvane::serial_sender {
namespace {

std::string upper_ascii(std::string s) {
    for (auto& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

}  // namespace

void SerialConnection::open(const std::string& name, int rate) {
    // The old connection and its queue go first, so even a blank name leaves the port closed.
    close();
    const std::string trimmed(pynum::strip(name));
    if (trimmed.empty()) throw SerialPortError("COM-порт не выбран");
    port = trimmed;
    baudrate = rate;
    serial_port::OpenFailure failure;
    if (port_.open(trimmed, rate, failure)) return;
    const std::string code = std::to_string(failure.code);
    switch (failure.step) {
        case serial_port::OpenFailure::Step::Open:
            throw SerialPortError("Не удалось открыть " + trimmed + ": Errno " + code);
        case serial_port::OpenFailure::Step::GetState:
            throw SerialPortError("GetCommState: Errno " + code);
        case serial_port::OpenFailure::Step::SetState:
            throw SerialPortError("SetCommState: Errno " + code);
    }
}

void SerialConnection::close() noexcept {
    port_.close();
    // Bytes left from this connection must not reach the device opened next.
    queued_.clear();
}

namespace {

constexpr int WRITE_LIMIT_MS = 1000;

// Strips the whole run of CR and LF at the end, then adds one LF: "G0 X1\r\n\r\n" gives "G0 X1\n",
// and an empty command gives a lone LF.
std::string line_bytes(const std::string& command) {
    std::size_t end = command.size();
    while (end > 0 && (command[end - 1] == '\r' || command[end - 1] == '\n')) --end;
    std::string bytes = text_io::encode_ascii_replace(std::string_view(command).substr(0, end));
    bytes.push_back('\n');
    return bytes;
}

[[noreturn]] void raise_write_error(int err) {
    throw SerialPortError("Ошибка записи в COM-порт: Errno " + std::to_string(err));
}

}  // namespace

void SerialConnection::write_line(const std::string& command) {
    if (!is_open()) throw SerialPortError("COM-порт не подключён");
    // Queued lines go first, so the controller sees the lines in the order they were given.
    std::string bytes = std::move(queued_);
    // A moved-from string has an unspecified value, so it is emptied explicitly. From here the
    // queued bytes live in the local buffer, and a failed write does not put them back.
    queued_.clear();
    bytes += line_bytes(command);
    const int err = port_.write_all(bytes, WRITE_LIMIT_MS);
    if (err != 0) raise_write_error(err);
}

std::size_t SerialConnection::queue_line(const std::string& command) {
    if (!is_open()) throw SerialPortError("COM-порт не подключён");
    // The stall clock restarts when an empty queue gets its first line; adding to a queue that is
    // already stuck does not postpone the timeout.
    if (queued_.empty()) last_progress_ = std::chrono::steady_clock::now();
    queued_ += line_bytes(command);
    return poll_write();
}

std::size_t SerialConnection::poll_write() {
    if (queued_.empty()) return 0;
    if (!is_open()) throw SerialPortError("COM-порт не подключён");
    std::size_t written = 0;
    const int err = port_.write_now(queued_, written);
    const auto now = std::chrono::steady_clock::now();
    // Partial progress counts: a slow port that takes a few bytes per poll is not timed out,
    // however long the queue needs to drain.
    if (written > 0) {
        queued_.erase(0, written);
        last_progress_ = now;
    }
    // The limit is noticed at the first poll 1000 ms or more after the last progress. The queue is
    // cleared before the throw, so a later poll returns 0 instead of raising again.
    if (err == 0 && !queued_.empty() && now - last_progress_ >= std::chrono::milliseconds(WRITE_LIMIT_MS)) {
        queued_.clear();
        raise_write_error(ETIMEDOUT);
    }
    if (err != 0) {
        queued_.clear();
        raise_write_error(err);
    }
    return queued_.size();
}

std::string SerialConnection::read_available(int maximum) {
    if (!is_open()) return {};
    const std::size_t limit = static_cast<std::size_t>(std::max(1, std::min(maximum, 65536)));
    const std::size_t count = std::min(limit, port_.bytes_waiting());
    if (count == 0) return {};
    return text_io::decode_utf8_replace(port_.read_queued(count));
}

std::vector<std::string> SerialConnection::send_file_lines(const std::filesystem::path& path) {
    const std::string text = text_io::decode_utf8_replace(atomic_file::read_bytes(path));
    std::vector<std::string> out;
    for (std::string_view line : text_io::splitlines(text)) {
        // The cut comes before the strip, so "G1 X5 ; edge" becomes "G1 X5" and a line holding
        // just a comment becomes empty and is dropped.
        const auto semicolon = line.find(';');
        if (semicolon != std::string_view::npos) line = line.substr(0, semicolon);
        line = pynum::strip(line);
        if (!line.empty()) out.emplace_back(line);
    }
    return out;
}

std::optional<std::string> classify_controller_response(const std::string& text) {
    std::string normalised;
    normalised.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            normalised.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            normalised.push_back(text[i]);
        }
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= normalised.size()) {
        // With no further LF, npos is lowered to the text size; start then becomes size + 1 and
        // the loop ends, also for empty text.
        const std::size_t end = std::min(normalised.find('\n', start), normalised.size());
        const std::string_view line = pynum::strip(std::string_view(normalised).substr(start, end - start));
        if (!line.empty()) lines.push_back(pynum::lower_ascii(line));
        start = end + 1;
    }
    auto any = [&](auto pred) { return std::any_of(lines.begin(), lines.end(), pred); };
    // Severity decides, not position: "ok\nerror:2" gives "error". The first two words match
    // anywhere in a line, while ok must be the whole line or be followed by a space, so "okay"
    // does not count.
    if (any([](const std::string& l) { return l.find("alarm") != std::string::npos; })) return "alarm";
    if (any([](const std::string& l) { return l.find("error") != std::string::npos; })) return "error";
    if (any([](const std::string& l) { return l == "ok" || l.rfind("ok ", 0) == 0; })) return "ok";
    return std::nullopt;
}

std::vector<std::string> list_serial_ports(const std::vector<serial_port::PortInfo>& inventory) {
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const auto& entry : inventory) {
        const std::string device(pynum::strip(entry.device));
        if (device.empty()) continue;
        if (upper_ascii(entry.hwid) == "N/A") continue;
        if (seen.insert(device).second) names.push_back(device);
    }
    // The key is group, digit count, text. COM9 gives (0, 1, "9") and COM10 gives (0, 2, "10"), so
    // COM9 comes first although plain text order would reverse them. COM007 gets the key of COM7;
    // other names fall in group 1 by upper-case text.
    auto key = [](const std::string& name) {
        const std::string up = upper_ascii(name);
        if (up.size() > 3 && up.compare(0, 3, "COM") == 0 &&
            std::all_of(up.begin() + 3, up.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            const std::string digits = up.substr(3);
            // Long digit runs compare by length first, then as text: numeric order without overflow.
            const std::size_t first = std::min(digits.find_first_not_of('0'), digits.size());
            const std::string trimmed = digits.substr(first);
            return std::make_tuple(0, trimmed.size(), trimmed);
        }
        return std::make_tuple(1, std::size_t{0}, up);
    };
    std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
    return names;
}

std::vector<std::string> list_serial_ports() { return list_serial_ports(serial_port::enumerate_ports()); }

}  // namespace murvane::serial_sender
