#pragma once
// A pseudo-terminal pair: the program opens the slave as its serial port, the test plays the
// machine's controller on the master.
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace murvane::test_fixture {

class FakeController {
public:
    FakeController() {
        char name[256];
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
        path_ = name;
        ::fcntl(master_, F_SETFL, O_NONBLOCK);
    }
    ~FakeController() {
        ::close(master_);
        ::close(slave_);
    }
    FakeController(const FakeController&) = delete;
    FakeController& operator=(const FakeController&) = delete;

    const std::string& path() const { return path_; }
    void send(const std::string& text) {
        ASSERT_EQ(::write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Reads until expected bytes arrived or ten seconds passed.
    std::string receive(std::size_t expected) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (got.size() < expected && std::chrono::steady_clock::now() < deadline) read_some(got);
        return got;
    }
    // Reads until `text` has arrived (and returns all read up to its end) or ten seconds passed.
    // To learn what was sent before some moment, send a marker line then and read up to it.
    std::string receive_until(const std::string& text) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) read_some(got);
        return got;
    }
    // Waits until `count` bytes sent to the program wait on its side of the line, ten seconds at
    // most (the terminal hands them over a moment after send()).
    bool wait_pending(int count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (int pending = 0; ::ioctl(slave_, FIONREAD, &pending) == 0 && pending < count;) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }
    // What has arrived so far, without waiting.
    std::string take() {
        std::string got;
        char buf[4096];
        for (ssize_t n; (n = ::read(master_, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
        return got;
    }

private:
    void read_some(std::string& got) {
        char buf[256];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
            got.append(buf, static_cast<std::size_t>(n));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

}  // namespace murvane::test_fixture
