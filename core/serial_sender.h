#pragma once
// The connection to the machine controller over a serial port, the classification of its
// replies and the list of present ports.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/serial_port.h"

namespace murvane::serial_sender {

class SerialPortError : public errors::RuntimeError {
public:
    explicit SerialPortError(const std::string& message) : errors::RuntimeError("SerialPortError", message) {}
};

class SerialConnection {
public:
    SerialConnection() = default;
    ~SerialConnection() { close(); }
    SerialConnection(const SerialConnection&) = delete;
    SerialConnection& operator=(const SerialConnection&) = delete;

    bool is_open() const { return port_.is_open(); }
    int descriptor() const { return port_.descriptor(); }
    // Closes any current connection, then opens the named port. SerialPortError on failure.
    void open(const std::string& port, int baudrate = 115200);
    void close() noexcept;
    // One command line, line ends at its end replaced by one LF, non-ASCII as "?". Waits until it
    // has gone out (after any queued bytes), at most the write limit of 1 s.
    void write_line(const std::string& command);
    // The same line without waiting, for a caller on a timer that must not block: the line joins
    // the outgoing queue and what the port takes at once goes out; poll_write() sends more. Both
    // return the bytes still queued (0: all sent). A write error, or a queue that has not moved
    // for the write limit, raises the error write_line raises and drops the queue.
    std::size_t queue_line(const std::string& command);
    std::size_t poll_write();
    std::size_t queued_bytes() const { return queued_.size(); }
    // The received text not yet read (at most maximum bytes, clamped to 1..65536).
    std::string read_available(int maximum = 4096);
    // The command lines of a G-code file: comments after ";" cut, blank lines dropped.
    static std::vector<std::string> send_file_lines(const std::filesystem::path& path);

    std::optional<std::string> port;
    int baudrate = 115200;

private:
    serial_port::Port port_;
    std::string queued_;
    std::chrono::steady_clock::time_point last_progress_;
};

// "alarm", "error", "ok" or nothing.
std::optional<std::string> classify_controller_response(const std::string& text);

// Names of the serial ports present now; COM ports in numeric order first, then the others.
std::vector<std::string> list_serial_ports();
// The same ordering and filtering over a given inventory (tests, other enumerations).
std::vector<std::string> list_serial_ports(const std::vector<serial_port::PortInfo>& inventory);

}  // namespace murvane::serial_sender
