/*
 * Forks a child that dies of SIGSEGV with a temporary file as its dump target, then reads that
 * file in the parent. A second test switches and clears the target in-process.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "core/crash_dump.h"
#include "tests/mesh_fixture.h"

using murvane::test_fixture::read_text;

TEST(CrashDump, FatalSignalWritesTheSignalAndAStackToTheHeldDescriptor) {
    char pattern[] = "/tmp/murvane_crash_XXXXXX";
    const int fd = ::mkstemp(pattern);
    ASSERT_GE(fd, 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Exit codes 3 and 4 are normal exits, so a refused enable or a survived signal fails the
    // WIFSIGNALED check below.
    if (child == 0) {
        if (!murvane::crash_dump::enable(fd)) ::_exit(3);
        ::raise(SIGSEGV);
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    const std::string dump = read_text(pattern);
    EXPECT_NE(dump.find("Fatal signal 11 in thread "), std::string::npos) << dump;
    EXPECT_NE(dump.find("Stack (most recent call first):\n"), std::string::npos);
    ::close(fd);
    ::unlink(pattern);
}

TEST(CrashDump, RedirectChangesTheTarget) {
    // Still -1 here, because enable ran only in the forked child's memory.
    EXPECT_EQ(murvane::crash_dump::target(), -1);
    murvane::crash_dump::redirect(7);
    EXPECT_EQ(murvane::crash_dump::target(), 7);
    murvane::crash_dump::disable();
    EXPECT_EQ(murvane::crash_dump::target(), -1);
}
