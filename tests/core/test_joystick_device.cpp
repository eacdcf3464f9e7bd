/*
 * Tests the path from Linux joystick events to a normalised state. apply_js_events folds raw bytes
 * into the last known axis and button values, and state_from_raw scales those through
 * normalize_axis into a JoystickState. JoystickReader does the same on an open device without
 * blocking; a FIFO plays the device here, so the test controls when data arrives and when the
 * device disappears.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <linux/joystick.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/joystick_device.h"

namespace fs = std::filesystem;
using namespace murvane::joystick_device;

namespace {

// Lays the records end to end as the kernel delivers them, 8 bytes each. Copying with memcpy
// avoids alignment assumptions about the byte buffer.
std::vector<unsigned char> events(std::initializer_list<js_event> list) {
    std::vector<unsigned char> bytes(list.size() * sizeof(js_event));
    std::size_t at = 0;
    for (const js_event& e : list) {
        std::memcpy(bytes.data() + at, &e, sizeof(e));
        at += sizeof(e);
    }
    return bytes;
}

}  // namespace

TEST(Joystick, NormalizeAxisRows) {
    struct Row {
        std::int64_t value, minimum, maximum;
        double dead_zone, expected, tolerance;
    };
    // Outside the dead zone the rest is stretched to start at 0: 49151 scales to about 0.5, and
    // (0.5 - 0.16) / 0.84 gives 0.4048. Values beyond the range are limited to 1. When minimum
    // equals maximum the result stays finite, -1 at that value and 1 above it.
    const Row rows[] = {
        {0, 0, 65535, 0.16, -1.0, 0.0},
        {65535, 0, 65535, 0.16, 1.0, 0.0},
        {70000, 0, 65535, 0.16, 1.0, 0.0},
        {27525, 0, 65535, 0.16, 0.0, 0.0},
        {38010, 0, 65535, 0.16, 0.0, 0.0},
        {38011, 0, 65535, 0.16, 2.5e-05, 1e-06},
        {27524, 0, 65535, 0.16, -2.5e-05, 1e-06},
        {49151, 0, 65535, 0.16, 0.4048, 1e-04},
        {32767, 0, 65535, 0.0, -1.5e-05, 1e-06},
        {32768, 0, 65535, 0.0, 1.5e-05, 1e-06},
        {52428, 0, 65535, 0.95, 0.0, 0.0},  // 0.6 lies inside the zone limited to 0.9
        {10, 10, 10, -0.5, -1.0, 0.0},
        {11, 10, 10, -0.5, 1.0, 0.0},
    };
    for (const Row& r : rows)
        EXPECT_NEAR(normalize_axis(r.value, r.minimum, r.maximum, r.dead_zone), r.expected, r.tolerance)
            << r.value << " zone " << r.dead_zone;
    // A dead zone above 0.9 acts as 0.9; a negative one as 0.
    EXPECT_EQ(normalize_axis(64000, 0, 65535, 0.95), normalize_axis(64000, 0, 65535, 0.9));
    EXPECT_EQ(normalize_axis(40000, 0, 65535, -0.3), normalize_axis(40000, 0, 65535, 0.0));
}

TEST(Joystick, StateAndDeadmanButton) {
    // Bit 0 alone decides: 5 is binary 101 and has it set, 6 is 110 and does not.
    EXPECT_TRUE((JoystickState{true, 0, 0, 0, 5}.deadman_pressed()));
    EXPECT_FALSE((JoystickState{true, 0, 0, 0, 6}.deadman_pressed()));
    EXPECT_EQ(JoystickState{}, (JoystickState{false, 0.0, 0.0, 0.0, 0}));
    EXPECT_FALSE(JoystickState{}.deadman_pressed());
}

TEST(Joystick, RecordedEventsDecodeIntoTheLastValues) {
    // Initial state as the driver reports it at open, then motion and buttons.
    const auto bytes = events({
        {1000, 0, JS_EVENT_AXIS | JS_EVENT_INIT, 0},
        {1000, 0, JS_EVENT_AXIS | JS_EVENT_INIT, 1},
        {1000, 0, JS_EVENT_BUTTON | JS_EVENT_INIT, 0},
        {1010, 32767, JS_EVENT_AXIS, 0},   // X full right
        {1020, -32767, JS_EVENT_AXIS, 1},  // Y up: raw 0
        {1030, 1, JS_EVENT_BUTTON, 0},
        {1040, 1, JS_EVENT_BUTTON, 2},
        {1050, 1, JS_EVENT_BUTTON, 1},
        {1060, 0, JS_EVENT_BUTTON, 1},
        {1070, 32767, JS_EVENT_AXIS, 2},   // Z
        {1080, 0, JS_EVENT_AXIS, 7},       // an axis nobody reads
    });
    JsValues values;
    // Half an event waits for the rest.
    EXPECT_EQ(apply_js_events(values, bytes.data(), bytes.size() - 4), bytes.size() - sizeof(js_event));
    // The first pass already applied ten events, so the values are reset before the full run.
    values = JsValues{};
    ASSERT_EQ(apply_js_events(values, bytes.data(), bytes.size()), bytes.size());
    EXPECT_EQ(values.raw[0], 65535);
    EXPECT_EQ(values.raw[1], 0);
    // Buttons 0 and 2 are held, 1 + 4 = 5; button 1 was pressed and released again.
    EXPECT_EQ(values.buttons, 5u);
    const JoystickState state = state_from_raw(values, 0.16);
    EXPECT_TRUE(state.connected);
    EXPECT_EQ(state.x, 1.0);
    EXPECT_EQ(state.y, 1.0);
    EXPECT_EQ(state.z, -1.0);  // no rudder: z from Z, sign reversed
    EXPECT_TRUE(state.deadman_pressed());
    // A rudder reading other than 0 takes z, whatever Z reports.
    values.raw[3] = raw_from_js(-32767 + 1);
    EXPECT_NEAR(state_from_raw(values, 0.16).z, 1.0, 1e-3);
    EXPECT_EQ(raw_from_js(-32768), 0);
    EXPECT_EQ(raw_from_js(32767), 65535);
}

TEST(Joystick, ReaderDrainsWithoutBlockingAndReportsAMissingOrGoneDevice) {
    JoystickReader missing(-3, 0.16);
    EXPECT_EQ(missing.device_id, 0);
    JoystickReader nowhere(fs::path("/nonexistent/js9"), 0.16);
    EXPECT_EQ(nowhere.read(), JoystickState{});

    const fs::path fifo = fs::temp_directory_path() / ("murvane_js_" + std::to_string(::getpid()));
    // A leftover FIFO of the same name would make mkfifo fail.
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // O_RDWR opens the FIFO on Linux before a reader exists, where a write-only open with
    // O_NONBLOCK would fail. While this descriptor is open, an empty FIFO means "nothing pending"
    // and not end of file.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    JoystickReader reader(fifo, 0.16);
    // Connected with nothing pending: centred axes, no buttons, and the call returns at once.
    EXPECT_EQ(reader.read(), (JoystickState{true, 0.0, 0.0, 0.0, 0}));
    const auto bytes = events({{1, 32767, JS_EVENT_AXIS, 0}, {2, 1, JS_EVENT_BUTTON, 0}});
    ASSERT_EQ(::write(writer, bytes.data(), 12), 12);  // one event and a half
    JoystickState state = reader.read();
    EXPECT_EQ(state.x, 1.0);
    EXPECT_EQ(state.buttons, 0);
    // The reader kept the 4 bytes left from the previous read, and these 4 complete the button
    // event.
    ASSERT_EQ(::write(writer, bytes.data() + 12, 4), 4);
    state = reader.read();
    EXPECT_EQ(state.buttons, 1);
    EXPECT_EQ(reader.read(), state);  // the last values stay
    ::close(writer);
    // With the last writer closed, reading hits end of file, so the reader reports a disconnected
    // default state and no longer the last values.
    EXPECT_EQ(reader.read(), JoystickState{});  // gone
    fs::remove(fifo);
}
