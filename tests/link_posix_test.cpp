// The POSIX link against real pseudo-terminals.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "link.h"
#include "process.h"
#include "test_pty.h"

// System calls that the link makes, counted in this binary only.
static std::atomic<int> read_calls{0}, write_calls{0};
extern "C" ssize_t __real_read(int, void*, size_t);
extern "C" ssize_t __real_write(int, const void*, size_t);
extern "C" ssize_t __wrap_read(int fd, void* b, size_t n)
{
    ++read_calls;
    return __real_read(fd, b, n);
}
extern "C" ssize_t __wrap_write(int fd, const void* b, size_t n)
{
    ++write_calls;
    return __real_write(fd, b, n);
}

namespace {

int open_fd_count()
{
    int n = 0;
    for (int fd = 0; fd < 1024; ++fd)
        if (fcntl(fd, F_GETFD) != -1)
            ++n;
    return n;
}

class Link : public ::testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        link_close();
        if (!test_pty_open(&pty))
            GTEST_SKIP() << "no pseudo-terminal available";
    }
    void TearDown() override
    {
        link_close();
        link_set_write_limit(0);
        test_pty_close(&pty);
    }
    TestPty pty;
};

TEST_F(Link, NoPortMeansNoSystemCall)
{
    read_calls = write_calls = 0;
    const uint8_t b = 1;
    EXPECT_EQ(link_write(&b, 1), LINK_NO_PORT);
    EXPECT_EQ(link_write_byte(7), LINK_NO_PORT);
    EXPECT_EQ(link_read_byte(), LINK_NO_PORT);
    EXPECT_EQ(read_calls, 0);
    EXPECT_EQ(write_calls, 0);
    link_close();  // harmless, twice
    link_close();
}

TEST_F(Link, OpenFailuresLeaveNoPortAndNoDescriptor)
{
    char regular[] = "/tmp/brell-link-XXXXXX";
    const int tmp = mkstemp(regular);
    ASSERT_GE(tmp, 0);
    close(tmp);
    const struct { const char* name; OpenStatus want; } cases[] = {
        {"/nonexistent/COM5", OPEN_CANNOT_OPEN},
        {"/dev/null", OPEN_CANNOT_READ},
        {regular, OPEN_CANNOT_READ},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(link_open(pty.slave_path.c_str(), LINK_BAUD), OPEN_OK);
        const int fds_open = open_fd_count();
        EXPECT_EQ(link_open(c.name, LINK_BAUD), c.want);
        // The old port was closed too: one descriptor fewer, and no port.
        EXPECT_EQ(open_fd_count(), fds_open - 1);
        EXPECT_EQ(link_write_byte(1), LINK_NO_PORT);
    }
    unlink(regular);
}

TEST_F(Link, UnsupportedRateGives3AndFreesThePort)
{
    EXPECT_EQ(link_open(pty.slave_path.c_str(), 123456), OPEN_CANNOT_APPLY);
    EXPECT_EQ(link_write_byte(1), LINK_NO_PORT);
    // The user is told which settings the port refused; a later success
    // leaves no stale reason behind.
    EXPECT_EQ(std::string(link_open_reason()),
              pty.slave_path + " does not take 123456 baud, 8N1, CTS flow control "
                               "(the adapter or its driver cannot do that speed)");
    EXPECT_EQ(link_open(pty.slave_path.c_str(), LINK_BAUD), OPEN_OK);
    EXPECT_STREQ(link_open_reason(), "");
}

TEST_F(Link, LineSettingsReachThePort)
{
    ASSERT_EQ(link_open(pty.slave_path.c_str(), LINK_BAUD), OPEN_OK);
    struct termios t;
    ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), (speed_t)B1000000);
    EXPECT_EQ(t.c_cflag & CSIZE, (tcflag_t)CS8);
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_NE(t.c_cflag & CREAD, 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 5);
}

TEST_F(Link, EveryByteValueArrivesUnchangedInOneWrite)
{
    ASSERT_EQ(link_open(pty.slave_path.c_str(), LINK_BAUD), OPEN_OK);
    uint8_t all[256];
    for (int i = 0; i < 256; ++i)
        all[i] = (uint8_t)i;
    write_calls = 0;
    EXPECT_EQ(link_write(all, sizeof all), LINK_OK);
    EXPECT_EQ(write_calls, 1);
    EXPECT_EQ(read_available(pty.master, 256, 2000), std::vector<uint8_t>(all, all + 256));

    EXPECT_EQ(link_write_byte(0x1234), LINK_OK);
    EXPECT_EQ(link_write(all, 0), LINK_OK);
    EXPECT_EQ(read_available(pty.master, 2, 300), std::vector<uint8_t>{0x34});
}

TEST_F(Link, ReopenClosesTheOldPort)
{
    ASSERT_EQ(link_open(pty.slave_path.c_str(), LINK_BAUD), OPEN_OK);
    const int fds_open = open_fd_count();
    ASSERT_EQ(link_open(pty.slave_path.c_str(), LINK_BAUD), OPEN_OK);
    EXPECT_EQ(open_fd_count(), fds_open);
    EXPECT_EQ(link_write_byte('x'), LINK_OK);
    EXPECT_EQ(read_available(pty.master, 1, 2000), std::vector<uint8_t>{'x'});
}

// A child process tries the port; its exit status is the OpenStatus.
int open_in_child(const std::string& path)
{
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(10);
        _exit(link_open(path.c_str(), LINK_BAUD));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Link, SecondProcessCannotOpenAHeldPort)
{
    ASSERT_EQ(link_open(pty.slave_path.c_str(), LINK_BAUD), OPEN_OK);
    EXPECT_EQ(open_in_child(pty.slave_path), OPEN_CANNOT_OPEN);  // root too
    link_close();
    EXPECT_EQ(open_in_child(pty.slave_path), OPEN_OK);
}

TEST_F(Link, ReadReturnsWaitingBytesAtOnceAndTimesOutAfterHalfASecond)
{
    ASSERT_EQ(link_open(pty.slave_path.c_str(), LINK_BAUD), OPEN_OK);
    ASSERT_EQ(write(pty.master, "\x41\x42", 2), 2);
    usleep(50000);
    EXPECT_EQ(link_read_byte(), 0x41);
    EXPECT_EQ(link_read_byte(), 0x42);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(link_read_byte(), LINK_SHORT);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(ms, 300);   // loose window: about 500 ms
    EXPECT_LE(ms, 3000);
}

TEST_F(Link, FarEndGoneMakesWritesFailWithoutHanging)
{
    ASSERT_EQ(link_open(pty.slave_path.c_str(), LINK_BAUD), OPEN_OK);
    // As when a USB adapter is pulled: the master side goes away.
    close(pty.master);
    pty.master = -1;
    alarm(10);  // a hang here fails the test instead of CI
    uint8_t row[80] = {};
    EXPECT_EQ(link_write(row, sizeof row), LINK_OS_ERROR);
    EXPECT_EQ(link_write_byte(1), LINK_OS_ERROR);
    EXPECT_LT(link_read_byte(), 0);
    alarm(0);
    link_close();

    TestPty fresh;
    ASSERT_TRUE(test_pty_open(&fresh));
    EXPECT_EQ(link_open(fresh.slave_path.c_str(), LINK_BAUD), OPEN_OK);
    EXPECT_EQ(link_write_byte(9), LINK_OK);
    EXPECT_EQ(read_available(fresh.master, 1, 2000), std::vector<uint8_t>{9});
    link_close();
    test_pty_close(&fresh);
}

// The write limit, as the LCDd module runs the link: a line that takes no
// byte for the limit ends the write, one that takes bytes slowly does not.
std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = (uint8_t)(i * 7 + i / 251);
    return out;
}

TEST_F(Link, WriteLimitEndsAWriteToAStalledLine)
{
    link_set_write_limit(300);
    ASSERT_EQ(link_open(pty.slave_path.c_str(), LINK_BAUD), OPEN_OK);
    const std::vector<uint8_t> sent = pattern(1 << 20);  // more than a pty holds
    alarm(20);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(link_write(sent.data(), (uint32_t)sent.size()), LINK_SHORT);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(ms, 200);  // loose: about 300 ms after the line stopped
    EXPECT_LE(ms, 10000);

    // What the line took is a clean prefix; the port goes on working.
    const std::vector<uint8_t> took = read_available(pty.master, sent.size(), 300);
    ASSERT_LT(took.size(), sent.size());
    EXPECT_TRUE(std::equal(took.begin(), took.end(), sent.begin()));
    const uint8_t next[] = {0x0E, 0x01, 0x00, 0x00};
    EXPECT_EQ(link_write(next, sizeof next), LINK_OK);
    EXPECT_EQ(read_available(pty.master, 4, 2000), std::vector<uint8_t>(next, next + 4));
    alarm(0);
}

TEST_F(Link, WriteLimitCountsFromTheLastByteTheLineTook)
{
    link_set_write_limit(300);
    ASSERT_EQ(link_open(pty.slave_path.c_str(), LINK_BAUD), OPEN_OK);
    const std::vector<uint8_t> sent = pattern(400 * 1024);
    std::vector<uint8_t> got;
    // A slow board: 4 KB every 20 ms, so the write takes seconds in all.
    std::thread reader([&] {
        const long long until = monotonic_ms() + 30000;
        while (got.size() < sent.size() && monotonic_ms() < until) {
            const std::vector<uint8_t> part = read_available(pty.master, 4096, 100);
            got.insert(got.end(), part.begin(), part.end());
            usleep(20000);
        }
    });
    alarm(40);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(link_write(sent.data(), (uint32_t)sent.size()), LINK_OK);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start).count();
    reader.join();
    alarm(0);
    EXPECT_GT(ms, 300) << "the write outlasted the limit";
    EXPECT_TRUE(got == sent) << first_difference(got, sent);
}

TEST_F(Link, WriteLimitReportsAGoneFarEndAtOnce)
{
    link_set_write_limit(1000);
    ASSERT_EQ(link_open(pty.slave_path.c_str(), LINK_BAUD), OPEN_OK);
    close(pty.master);
    pty.master = -1;
    alarm(10);
    uint8_t row[80] = {};
    EXPECT_EQ(link_write(row, sizeof row), LINK_OS_ERROR);
    EXPECT_EQ(link_write_byte(1), LINK_OS_ERROR);
    alarm(0);
}

}  // namespace
