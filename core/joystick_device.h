#pragma once
// The joystick with which the printer page jogs the machine. The reader never blocks: on Linux it
// drains the pending events of /dev/input/js<device_id> and answers with the last values, scaled
// as the raw 0..65535 axes of the original multimedia interface are.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace murvane::joystick_device {

// One immutable sample.
struct JoystickState {
    bool connected = false;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    std::int64_t buttons = 0;  // bit 0 is button 1

    // Button 1 must be held before motion commands are accepted.
    bool deadman_pressed() const { return (buttons & 1) != 0; }
    bool operator==(const JoystickState&) const = default;
};

// A raw axis value scaled to -1..1 with the dead zone (limited to 0..0.9) removed and the rest
// stretched back to the full range.
double normalize_axis(std::int64_t value, std::int64_t minimum = 0, std::int64_t maximum = 65535,
                      double dead_zone = 0.16);

// A Linux joystick axis value (-32767..32767) on the raw 0..65535 scale.
std::int64_t raw_from_js(int value);

// The last values of a device, as its events leave them.
struct JsValues {
    static constexpr int kAxes = 4;  // X, Y, Z, rudder
    std::array<std::int64_t, kAxes> raw{32767, 32767, 32767, 0};
    std::uint32_t buttons = 0;
};
// Applies whole 8-byte js events (struct js_event) from bytes; returns the bytes used.
std::size_t apply_js_events(JsValues& values, const unsigned char* bytes, std::size_t size);
// The state of a connected device with these values.
JoystickState state_from_raw(const JsValues& values, double dead_zone);

class JoystickReader {
public:
    JoystickReader(int device_id = 0, double dead_zone = 0.16);
    // Reads another device file (tests hand it a pipe).
    JoystickReader(std::filesystem::path device_path, double dead_zone);
    ~JoystickReader();
    JoystickReader(const JoystickReader&) = delete;
    JoystickReader& operator=(const JoystickReader&) = delete;

    int device_id = 0;
    double dead_zone = 0.16;

    // One sample; the disconnected state when the device is missing or gone.
    JoystickState read();

private:
    void drop();
    std::filesystem::path path_;
    int fd_ = -1;
    JsValues values_;
    std::string pending_;  // an event split across reads
};

}  // namespace murvane::joystick_device
