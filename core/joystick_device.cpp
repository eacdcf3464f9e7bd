/*
 * Turns the event stream of a Linux joystick device into a snapshot of axes and buttons. read() is
 * meant to be called repeatedly: it opens the device when necessary, drains the queued events into
 * values_ and converts the result. Events report changes, so values_ must persist between calls,
 * and pending_ carries any incomplete event over. Losing the device clears both, and the next call
 * tries to open it again.
 */
#include "core/joystick_device.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <linux/joystick.h>
#include <unistd.h>

namespace murvane::joystick_device {

double normalize_axis(std::int64_t value, std::int64_t minimum, std::int64_t maximum, double dead_zone) {
    // At least 1, so an empty or reversed range cannot divide by zero.
    const double span = static_cast<double>(std::max<std::int64_t>(1, maximum - minimum));
    double normalized = (static_cast<double>(value - minimum) / span) * 2.0 - 1.0;
    normalized = std::clamp(normalized, -1.0, 1.0);
    const double zone = std::clamp(dead_zone, 0.0, 0.9);
    if (std::fabs(normalized) <= zone) return 0.0;
    const double sign = normalized > 0 ? 1.0 : -1.0;
    // Rescales what lies beyond the dead zone so that output starts at 0 at its edge and still
    // reaches 1: with a zone of 0.2, 0.6 becomes 0.4 / 0.8 = 0.5. The 0.9 cap keeps the divisor
    // above zero.
    return sign * (std::fabs(normalized) - zone) / (1.0 - zone);
}

std::int64_t raw_from_js(int value) {
    // Dropping -32768 makes the range symmetric: -32767 maps to 0, 0 to 32768 and 32767 to 65535.
    const int v = std::clamp(value, -32767, 32767);
    return std::llround((static_cast<double>(v) + 32767.0) * 65535.0 / 65534.0);
}

std::size_t apply_js_events(JsValues& values, const unsigned char* bytes, std::size_t size) {
    std::size_t used = 0;
    while (size - used >= sizeof(js_event)) {
        js_event event;
        // Copied because the byte buffer need not be aligned for js_event.
        std::memcpy(&event, bytes + used, sizeof(event));
        used += sizeof(event);
        // The driver marks the initial state it sends after opening with this flag; masking it
        // lets those events set values like ordinary changes.
        const unsigned type = event.type & ~JS_EVENT_INIT;
        if (type == JS_EVENT_AXIS) {
            if (event.number < JsValues::kAxes) values.raw[event.number] = raw_from_js(event.value);
        } else if (type == JS_EVENT_BUTTON) {
            if (event.number < 32) {
                const std::uint32_t bit = std::uint32_t{1} << event.number;
                values.buttons = event.value ? (values.buttons | bit) : (values.buttons & ~bit);
            }
        }
    }
    // Counts whole events only; the caller keeps the remaining bytes.
    return used;
}

JoystickState state_from_raw(const JsValues& values, double dead_zone) {
    // The rudder takes z unless it reads 0.
    const std::int64_t raw_z = values.raw[3] != 0 ? values.raw[3] : values.raw[2];
    JoystickState state;
    state.connected = true;
    state.x = normalize_axis(values.raw[0], 0, 65535, dead_zone);
    state.y = -normalize_axis(values.raw[1], 0, 65535, dead_zone);
    state.z = -normalize_axis(raw_z, 0, 65535, dead_zone);
    state.buttons = values.buttons;
    return state;
}

JoystickReader::JoystickReader(int id, double zone)
    : device_id(std::max(0, id)), dead_zone(zone), path_("/dev/input/js" + std::to_string(device_id)) {}

JoystickReader::JoystickReader(std::filesystem::path device_path, double zone)
    : device_id(0), dead_zone(zone), path_(std::move(device_path)) {}

JoystickReader::~JoystickReader() { drop(); }

void JoystickReader::drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Cleared so that a button held at unplugging does not appear pressed after reconnecting.
    values_ = JsValues{};
    pending_.clear();
}

JoystickState JoystickReader::read() {
    if (fd_ < 0) {
        fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) return JoystickState{};
    }
    unsigned char buffer[64 * sizeof(js_event)];
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, sizeof(buffer));
        if (got > 0) {
            pending_.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
            const std::size_t used = apply_js_events(
                values_, reinterpret_cast<const unsigned char*>(pending_.data()), pending_.size());
            pending_.erase(0, used);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        // The queue is empty, which is how a normal poll ends.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // End of file or a read error (ENODEV once unplugged): the device is gone.
        drop();
        return JoystickState{};
    }
    return state_from_raw(values_, dead_zone);
}

}  // namespace murvane::joystick_device
