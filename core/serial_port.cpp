/*
 * Owns one raw serial line through a POSIX descriptor and lists the serial ports that the system
 * knows. The descriptor fd_ is the only state the port methods share: opening sets it once every
 * required step has succeeded, closing resets it to -1, and the I/O methods check it first.
 * Failures come back as errno values, or as empty results from the queries, and a failed open also
 * names the step that failed. The descriptor is non-blocking, so waiting happens only in the poll
 * of the timed write.
 */
#include "core/serial_port.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace murvane::serial_port {
namespace {

// Termios takes B constants rather than plain numbers, so only rates in this table can be set. The
// result is valid only when ok is true, because B0 is itself a real termios value, meaning hang
// up.
speed_t speed_for(int baudrate, bool& ok) {
    ok = true;
    switch (baudrate) {
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
        case 460800: return B460800;
        case 500000: return B500000;
        case 921600: return B921600;
        case 1000000: return B1000000;
        case 2000000: return B2000000;
        default: ok = false; return B0;
    }
}

}  // namespace

Port::~Port() { close(); }

std::string Port::device_path(const std::string& name) {
    if (!name.empty() && name.front() == '/') return name;
    return "/dev/" + name;
}

// Any port already held is released first, so a failed open leaves the object closed, not on its
// old port.
bool Port::open(const std::string& name, int baudrate, OpenFailure& failure) {
    close();
    const std::string path = device_path(name);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        failure = {OpenFailure::Step::Open, errno};
        return false;
    }
    // The code argument is evaluated before the body runs, so closing fd cannot overwrite the
    // errno being reported.
    auto fail = [&](OpenFailure::Step step, int code) {
        ::close(fd);
        failure = {step, code};
        return false;
    };
    if (!::isatty(fd)) return fail(OpenFailure::Step::Open, ENOTTY);
    // Exclusive: a second open of a held port fails, for this program (lock) and for others
    // that honour the terminal's exclusive mode.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(OpenFailure::Step::Open, errno == EWOULDBLOCK ? EBUSY : errno);
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return fail(OpenFailure::Step::GetState, errno);
    bool known = false;
    const speed_t speed = speed_for(baudrate, known);
    if (!known) return fail(OpenFailure::Step::SetState, EINVAL);
    ::cfmakeraw(&tio);
    // Eight data bits, no parity, one stop bit. CLOCAL ignores the carrier line and CREAD enables
    // the receiver.
    tio.c_cflag &= ~(PARENB | CSTOPB | CSIZE);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) return fail(OpenFailure::Step::SetState, errno);
    ::ioctl(fd, TIOCEXCL);
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIS, &lines);  // a pseudo-terminal has no modem lines; that is no failure
    ::tcflush(fd, TCIOFLUSH);       // bytes from before the open are discarded
    // Stored only now, so the other methods never see a half-configured descriptor.
    fd_ = fd;
    return true;
}

void Port::close() noexcept {
    if (fd_ >= 0) {
        ::ioctl(fd_, TIOCNXCL);
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
    fd_ = -1;
}

// Returns 0 once all bytes are accepted, otherwise an errno value. If 4 of 10 bytes are taken,
// done becomes 4 and the next write offers the remaining 6. The deadline is checked only when a
// write makes no progress, so even a zero timeout gets one attempt.
int Port::write_all(const std::string& bytes, int timeout_ms) {
    if (fd_ < 0) return EBADF;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return errno;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return ETIMEDOUT;
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
    }
    return 0;
}

// Never waits: a full output queue ends the loop and still returns 0. The caller must compare
// written with the size, since 4 of 10 bytes accepted is also a 0 result.
int Port::write_now(std::string_view bytes, std::size_t& written) {
    written = 0;
    if (fd_ < 0) return EBADF;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return errno;
        break;
    }
    return 0;
}

std::size_t Port::bytes_waiting() const {
    if (fd_ < 0) return 0;
    int n = 0;
    if (::ioctl(fd_, FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<std::size_t>(n);
}

// Returns at most n bytes; an empty string can mean a closed port, no data or a read error.
std::string Port::read_queued(std::size_t n) {
    if (fd_ < 0 || n == 0) return {};
    std::string buf(n, '\0');
    const ssize_t got = ::read(fd_, buf.data(), n);
    if (got <= 0) return {};
    buf.resize(static_cast<std::size_t>(got));
    return buf;
}

std::vector<PortInfo> enumerate_ports() {
    namespace fs = std::filesystem;
    std::vector<PortInfo> out;
    std::error_code ec;
    const fs::path root = "/sys/class/tty";
    if (!fs::exists(root, ec)) return out;
    for (const auto& entry : fs::directory_iterator(root, ec)) {
        const fs::path device = entry.path() / "device";
        if (!fs::exists(device, ec)) continue;  // virtual terminals have no hardware behind them
        const std::string name = entry.path().filename().string();
        std::string subsystem;
        // If the link cannot be read, the subsystem stays empty and the port is still listed, with
        // an empty hwid.
        const fs::path link = fs::read_symlink(device / "subsystem", ec);
        if (!ec) subsystem = link.filename().string();
        // Platform serial ports are placeholders unless a driver claims real hardware.
        std::string hwid = subsystem == "platform" ? "n/a" : (subsystem.empty() ? "" : subsystem);
        if (subsystem == "usb" || subsystem == "usb-serial" || subsystem == "pci" || subsystem == "pnp") {
            hwid = subsystem;
        }
        out.push_back({"/dev/" + name, hwid});
    }
    return out;
}

}  // namespace murvane::serial_port
