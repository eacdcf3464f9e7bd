/*
 * Exercises a serial link end to end by opening it on a pseudo-terminal whose other side is played
 * by a fake controller, so bytes can be checked in both directions without hardware. Lines written
 * to the link are compared with what the controller receives, and replies sent by the controller
 * are polled back through the link. Failures are compared as exact message text, with an empty
 * string meaning success. Reply classification, port listing and file loading are tested on plain
 * data without an open link.
 */
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <string>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/fake_controller.h"

#include "core/errors.h"
#include "core/serial_sender.h"

using namespace murvane;
using namespace murvane::serial_sender;

using murvane::test_fixture::FakeController;

namespace {

// Gives up after two seconds and returns whatever came, so a lost reply shows as a failed
// comparison instead of a hang. The result can be longer than n, since the length is tested only
// between reads.
std::string read_until(SerialConnection& link, std::size_t n, int maximum = 4096) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
        got += link.read_available(maximum);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return got;
}

// Only SerialPortError becomes text; another exception type passes through and fails the test.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const SerialPortError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(SerialLink, ClosedLinkBehaviour) {
    SerialConnection link;
    EXPECT_FALSE(link.is_open());
    EXPECT_EQ(link.read_available(), "");
    EXPECT_EQ(error_of([&] { link.write_line("G1"); }), "COM-порт не подключён");
    link.close();
    link.close();
    // A name of blanks counts as no port chosen, while blanks around a real name are stripped
    // before opening and in the message.
    EXPECT_EQ(error_of([&] { link.open("   "); }), "COM-порт не выбран");
    EXPECT_EQ(error_of([&] { link.open(" ttyNoSuchPort7 "); }), "Не удалось открыть ttyNoSuchPort7: Errno 2");
    EXPECT_EQ(link.port, "ttyNoSuchPort7");
    // A regular file is no terminal device.
    const auto file = std::filesystem::temp_directory_path() / ("murvane_not_a_port_" + std::to_string(::getpid()));
    std::ofstream(file) << "x";
    // Only the start of the message is compared, leaving the error number for a non-terminal open.
    EXPECT_EQ(error_of([&] { link.open(file.string()); }).rfind("Не удалось открыть ", 0), 0u);
    EXPECT_FALSE(link.is_open());
    std::filesystem::remove(file);
}

TEST(SerialLink, TalksToAControllerOverAPseudoTerminal) {
    FakeController controller;
    SerialConnection link;
    link.open(controller.path(), 115200);
    ASSERT_TRUE(link.is_open());
    // A second open of the held port fails.
    SerialConnection second;
    EXPECT_FALSE(error_of([&] { second.open(controller.path()); }).empty());

    link.write_line("G1 X10");
    link.write_line("G1 X10\r\n");
    // A whole run of trailing CR and LF becomes one newline, an empty line still sends its
    // newline, and each of the six Cyrillic letters becomes one question mark rather than one per
    // byte.
    link.write_line("G1 X10\n\r\n");
    link.write_line("");
    link.write_line("Привет");
    link.write_line("  G0 Y1");
    const std::string expected = "G1 X10\nG1 X10\nG1 X10\n\n??????\n  G0 Y1\n";
    EXPECT_EQ(controller.receive(expected.size()), expected);

    controller.send("ok\r\nerror: 2\n");
    const std::string reply = read_until(link, 13);
    EXPECT_EQ(reply, "ok\r\nerror: 2\n");
    EXPECT_EQ(classify_controller_response(reply), "error");

    controller.send("0123456789");
    // Without this wait the limited read below could find fewer than four bytes.
    ASSERT_TRUE(controller.wait_pending(10));
    EXPECT_EQ(link.read_available(4), "0123");
    // A limit of 0 still reads one byte.
    EXPECT_EQ(link.read_available(0), "4");
    EXPECT_EQ(read_until(link, 5), "56789");

    // A lone lead byte of a two-byte UTF-8 character comes back as the three-byte replacement
    // character.
    controller.send("\xd0");
    EXPECT_EQ(read_until(link, 1), "\xEF\xBF\xBD");
    link.close();
    EXPECT_FALSE(link.is_open());
    second.open(controller.path());  // free again
    EXPECT_TRUE(second.is_open());
}

TEST(SerialLink, QueuedLinesNeverWaitAndKeepTheirOrder) {
    FakeController controller;
    SerialConnection link;
    EXPECT_EQ(error_of([&] { link.queue_line("G1"); }), "COM-порт не подключён");
    link.open(controller.path(), 115200);
    // Far more than the terminal buffers: the call returns at once with the rest queued.
    const std::string long_line(200000, 'X');
    const auto started = std::chrono::steady_clock::now();
    const std::size_t left = link.queue_line(long_line);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
    EXPECT_GT(left, 0u);
    EXPECT_EQ(link.queued_bytes(), left);
    link.queue_line("G1 X1\r\n");
    // Draining the controller side makes room in the terminal, which lets poll_write push out more
    // of the queue.
    std::string received = controller.take();
    while (link.poll_write() > left / 2) received += controller.take();
    const std::string expected = long_line + "\nG1 X1\n??????\n";
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!stop && received.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
            received += controller.take();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // The reader thread must be draining meanwhile, and it alone touches the received text until
    // the join.
    link.write_line("Привет");  // the blocking form sends the rest of the queue first
    EXPECT_EQ(link.queued_bytes(), 0u);
    reader.join();
    EXPECT_EQ(received, expected);
    EXPECT_EQ(link.poll_write(), 0u);

    // A queue that the controller never drains fails after the write limit and is dropped.
    link.queue_line(long_line);
    std::string error;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (error.empty() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));  // the printer page's timer
        error = error_of([&] { link.poll_write(); });
    }
    // On Linux 110 is ETIMEDOUT.
    EXPECT_EQ(error, "Ошибка записи в COM-порт: Errno 110");
    EXPECT_EQ(link.queued_bytes(), 0u);
    link.close();
}

TEST(SerialLink, ReplyClassification) {
    struct Case { std::string text; std::optional<std::string> status; };
    // Alarm outranks error and error outranks ok, wherever they stand in the text; a lone CR also
    // separates lines.
    const Case cases[] = {
        {"", std::nullopt}, {"\r\n  \n", std::nullopt}, {"OK", "ok"}, {"OK\r\n", "ok"}, {"  ok  ", "ok"},
        {"ok T:25", "ok"}, {"ok:", std::nullopt}, {"okay", std::nullopt}, {"ok\nerror: 9", "error"},
        {"error: 1\nALARM: 2", "alarm"}, {"[MSG] Alarm lock", "alarm"}, {"ok\rok\r", "ok"}, {"x\rerror", "error"},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_controller_response(c.text), c.status) << c.text;
}

TEST(SerialLink, PortListOrderAndFilter) {
    const std::vector<serial_port::PortInfo> inventory = {
        {"COM10", "USB"}, {"COM3", "USB"}, {"COM3", "USB"}, {"ttyACM", ""}, {"com4", "pci"},
        {"", "USB"}, {"COM5", "n/A"}, {" COM", "x"},
    };
    // Numbers sort by value, so COM3 precedes COM10, and names without a number come last.
    // Duplicates, empty names and the "n/A" entry drop out.
    EXPECT_EQ(list_serial_ports(inventory), (std::vector<std::string>{"COM3", "com4", "COM10", "COM", "ttyACM"}));
    EXPECT_NO_THROW(list_serial_ports());
}

TEST(SerialLink, FileLinesToStream) {
    const auto path = std::filesystem::temp_directory_path() / ("murvane_stream_" + std::to_string(::getpid()) + ".gcode");
    // Semicolon comments and blank lines vanish, but a note in parentheses stays in its line.
    std::ofstream(path, std::ios::binary) << "G21 ; units\r\n; only a comment\n\n  G90  \r(note) G1 X5";
    EXPECT_EQ(SerialConnection::send_file_lines(path), (std::vector<std::string>{"G21", "G90", "(note) G1 X5"}));
    std::ofstream(path, std::ios::binary) << "";
    EXPECT_TRUE(SerialConnection::send_file_lines(path).empty());
    std::filesystem::remove(path);
    // A missing file throws, unlike an empty one, which gives no lines.
    EXPECT_THROW(SerialConnection::send_file_lines(path), errors::FileNotFoundError);
}
