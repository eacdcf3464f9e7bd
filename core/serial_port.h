#pragma once
// The operating system's serial ports: exclusive open of a terminal device, 8N1 raw line
// settings, DTR and RTS on, queued-byte reads that never wait, writes with a time limit.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace murvane::serial_port {

// Which step of the open failed, with the system's error code.
struct OpenFailure {
    enum class Step { Open, GetState, SetState } step = Step::Open;
    int code = 0;
};

class Port {
public:
    Port() = default;
    ~Port();
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    // Device path for a port name: names starting with "/" stay, others live under /dev.
    static std::string device_path(const std::string& name);

    // Opens and configures the device; on failure returns false and fills failure (nothing is
    // left open). A name that is not a terminal device fails the open step with ENOTTY.
    bool open(const std::string& name, int baudrate, OpenFailure& failure);
    void close() noexcept;
    bool is_open() const { return fd_ >= 0; }
    // The open device's descriptor, -1 when closed.
    int descriptor() const { return fd_; }
    // Writes all bytes within timeout_ms; returns 0 or the error code (ETIMEDOUT when only part
    // went out in time).
    int write_all(const std::string& bytes, int timeout_ms);
    // Writes what the device takes now, without waiting; `written` gets the count. Returns 0 (also
    // when nothing could go out yet) or the error code.
    int write_now(std::string_view bytes, std::size_t& written);
    // Bytes received and not yet read; 0 on any failure.
    std::size_t bytes_waiting() const;
    // Reads up to n bytes that are already queued; empty on failure.
    std::string read_queued(std::size_t n);

private:
    int fd_ = -1;
};

struct PortInfo {
    std::string device;
    std::string hwid;
};

// The serial devices present now (not remembered ones).
std::vector<PortInfo> enumerate_ports();

}  // namespace murvane::serial_port
