// The POSIX link against real pseudo-terminals.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "link.h"
#include "process.h"
#include "syscall_faults.h"
#include "test_pty.h"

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
    syscall_counts_reset();
    const uint8_t b = 1;
    EXPECT_EQ(link_write(&b, 1), LINK_NO_PORT);
    EXPECT_EQ(link_write_byte(7), LINK_NO_PORT);
    EXPECT_EQ(link_read_byte(), LINK_NO_PORT);
    for (int k = 0; k < SYSCALL_KINDS; ++k)
        EXPECT_EQ(syscall_count((SyscallKind)k), 0) << "system call kind " << k;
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
    syscall_counts_reset();
    EXPECT_EQ(link_write(all, sizeof all), LINK_OK);
    EXPECT_EQ(syscall_count(SYSCALL_WRITE), 1);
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

    const long long start = monotonic_ms();
    EXPECT_EQ(link_read_byte(), LINK_SHORT);
    const long long ms = monotonic_ms() - start;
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
    const long long start = monotonic_ms();
    EXPECT_EQ(link_write(sent.data(), (uint32_t)sent.size()), LINK_SHORT);
    const long long ms = monotonic_ms() - start;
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
    const long long start = monotonic_ms();
    EXPECT_EQ(link_write(sent.data(), (uint32_t)sent.size()), LINK_OK);
    const long long ms = monotonic_ms() - start;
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

// Injected faults: call N of the link's system calls fails, N = 1, 2, ...
// until a run injects nothing.
class LinkFaults : public Link {
protected:
    void TearDown() override
    {
        fault_disarm();
        link_set_write_limit(0);
        Link::TearDown();
    }
    // Whatever the port still holds for the test to read, then nothing.
    void drain()
    {
        tcflush(pty.slave, TCIOFLUSH);
        read_available(pty.master, 1 << 16, 50);
    }
};

struct FaultRun {
    int err;
    FaultMode mode;
};

// Which OpenStatus each failing call of link_open must give, by the call's
// place among its kind ("tcgetattr#2" reads the settings back).
OpenStatus open_status_for(const std::string& call)
{
    static const struct { const char* call; OpenStatus status; } table[] = {
        {"open#1", OPEN_CANNOT_OPEN},       {"flock#1", OPEN_CANNOT_OPEN},
        {"tcgetattr#1", OPEN_CANNOT_READ},  {"ioctl#1", OPEN_CANNOT_OPEN},
        {"tcsetattr#1", OPEN_CANNOT_APPLY}, {"tcgetattr#2", OPEN_CANNOT_APPLY},
        {"fcntl#1", OPEN_CANNOT_APPLY},     {"fcntl#2", OPEN_CANNOT_APPLY},
    };
    for (const auto& t : table)
        if (call == t.call)
            return t.status;
    ADD_FAILURE() << "link_open made a call the table does not know: " << call;
    return -1;
}

TEST_F(LinkFaults, EveryFailingCallOfOpenGivesItsStatusAndLeavesNoDescriptor)
{
    const FaultRun runs[] = {
        {EIO, FAULT_ONCE}, {EINTR, FAULT_ONCE}, {EBUSY, FAULT_FROM_THEN_ON}, {EIO, FAULT_FROM_THEN_ON},
    };
    for (const FaultRun& r : runs) {
        std::set<std::string> failed_calls;
        std::set<OpenStatus> statuses;
        int n = 1;
        for (;; ++n) {
            SCOPED_TRACE(testing::Message() << "errno " << r.err << ", mode " << r.mode << ", call " << n);
            ASSERT_LT(n, 50) << "the sweep does not end";
            const int fds = open_fd_count();
            fault_arm(n, r.err, r.mode);
            const OpenStatus got = link_open(pty.slave_path.c_str(), LINK_BAUD);
            fault_disarm();
            statuses.insert(got);
            if (fault_injected() == 0) {
                EXPECT_EQ(got, OPEN_OK);
                link_close();
                EXPECT_EQ(open_fd_count(), fds);
                break;
            }
            const std::string call = fault_first_failed();
            failed_calls.insert(call);
            EXPECT_EQ(got, open_status_for(call)) << call;
            EXPECT_EQ(open_fd_count(), fds) << call << ": a descriptor left open";
            EXPECT_EQ(link_write_byte(1), LINK_NO_PORT) << call;
            if (r.mode == FAULT_ONCE) {
                // The lock and the exclusive mode were given back.
                EXPECT_EQ(link_open(pty.slave_path.c_str(), LINK_BAUD), OPEN_OK) << call;
                link_close();
            } else {
                // The clean-up's TIOCNXCL failed too; a non-root test could
                // not open the tty again while it stays exclusive.
                ioctl(pty.slave, TIOCNXCL);
            }
        }
        EXPECT_EQ(n, 9) << "eight calls in link_open";
        EXPECT_EQ(failed_calls.size(), 8u);
        EXPECT_EQ(statuses, (std::set<OpenStatus>{OPEN_OK, OPEN_CANNOT_OPEN, OPEN_CANNOT_READ,
                                                  OPEN_CANNOT_APPLY}));
    }
}

// A session on an open port: a row write, a byte write, a byte read; call N
// of it fails.  Each operation reports what its call met, the others go
// through, and the far end receives exactly what the successful writes sent.
TEST_F(LinkFaults, EveryFailingReadAndWriteGivesItsStatus)
{
    ASSERT_EQ(link_open(pty.slave_path.c_str(), LINK_BAUD), OPEN_OK);
    std::vector<uint8_t> row(80);
    for (size_t i = 0; i < row.size(); ++i)
        row[i] = (uint8_t)(0x0E + 3 * i);
    const struct {
        FaultRun run;
        LinkStatus write_status;  // of a write that met the fault; a read gives the same
        int calls;                // the session's calls with that fault
    } cases[] = {
        {{EIO, FAULT_ONCE}, LINK_OS_ERROR, 3},
        {{EIO, FAULT_FROM_THEN_ON}, LINK_OS_ERROR, 3},
        {{0, FAULT_ONCE}, LINK_SHORT, 3},           // the call moved nothing
        {{0, FAULT_FROM_THEN_ON}, LINK_SHORT, 3},
        {{EINTR, FAULT_ONCE}, LINK_OK, 3},          // retried at once, nothing lost
    };
    for (const auto& c : cases) {
        int n = 1;
        for (;; ++n) {
            SCOPED_TRACE(testing::Message() << "errno " << c.run.err << ", mode " << c.run.mode << ", call " << n);
            ASSERT_LT(n, 20) << "the sweep does not end";
            drain();
            ASSERT_EQ(write(pty.master, "A", 1), 1);
            usleep(20000);
            fault_arm(n, c.run.err, c.run.mode);
            int before = fault_injected();
            const LinkStatus row_status = link_write(row.data(), (uint32_t)row.size());
            const bool row_hit = fault_injected() > before;
            before = fault_injected();
            const LinkStatus byte_status = link_write_byte(0x1E5);
            const bool byte_hit = fault_injected() > before;
            before = fault_injected();
            const LinkStatus read_status = link_read_byte();
            const bool read_hit = fault_injected() > before;
            fault_disarm();
            if (fault_injected() == 0) {
                EXPECT_EQ(row_status, LINK_OK);
                break;
            }
            const LinkStatus ok_read = c.write_status == LINK_OK ? 'A' : c.write_status;
            EXPECT_EQ(row_status, row_hit ? c.write_status : LINK_OK);
            EXPECT_EQ(byte_status, byte_hit ? c.write_status : LINK_OK);
            EXPECT_EQ(read_status, read_hit ? ok_read : 'A');
            const std::vector<uint8_t> byte = {0xE5};
            std::vector<uint8_t> want;
            if (row_status == LINK_OK)
                want.insert(want.end(), row.begin(), row.end());
            if (byte_status == LINK_OK)
                want.insert(want.end(), byte.begin(), byte.end());
            EXPECT_EQ(read_available(pty.master, want.size() + 1, 100), want);
        }
        EXPECT_EQ(n, c.calls + 1);
    }
}

// A write that a signal cut short goes on with the rest; what the next call
// meets decides the status, and the far end has exactly the bytes taken.
TEST_F(LinkFaults, WriteCutShortBySignalThenTheNextCall)
{
    ASSERT_EQ(link_open(pty.slave_path.c_str(), LINK_BAUD), OPEN_OK);
    std::vector<uint8_t> row(80);
    for (size_t i = 0; i < row.size(); ++i)
        row[i] = (uint8_t)(255 - i);
    const std::vector<uint8_t> first_half(row.begin(), row.begin() + 40);
    const struct {
        const char* name;
        int err;          // of call 2; -1: no fault
        LinkStatus want;
        size_t arrive;    // bytes of the row that reach the far end
        int writes;
    } cases[] = {
        {"rest goes out", -1, LINK_OK, 80, 2},
        {"rest interrupted, then goes out", EINTR, LINK_OK, 80, 3},
        {"rest fails: the system call failed", EIO, LINK_OS_ERROR, 40, 2},
        {"rest moves nothing", 0, LINK_SHORT, 40, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        drain();
        syscall_counts_reset();
        fault_arm(c.err < 0 ? 0 : 2, c.err < 0 ? 0 : c.err, FAULT_ONCE);
        fault_cut_write(1);
        EXPECT_EQ(link_write(row.data(), (uint32_t)row.size()), c.want);
        fault_disarm();
        EXPECT_EQ(syscall_count(SYSCALL_WRITE), c.writes);
        EXPECT_EQ(read_available(pty.master, 81, 100),
                  std::vector<uint8_t>(row.begin(), row.begin() + c.arrive));
    }

    // With a write limit (the LCDd module's link) the write is preceded by
    // two fcntl calls, and a call that moves nothing is waited out.
    link_set_write_limit(1000);
    const struct {
        const char* name;
        int err;
        LinkStatus want;
        size_t arrive;
        int writes;
    } bounded[] = {
        {"bounded: rest goes out", -1, LINK_OK, 80, 2},
        {"bounded: rest interrupted, then goes out", EINTR, LINK_OK, 80, 3},
        {"bounded: rest fails: the system call failed", EIO, LINK_OS_ERROR, 40, 2},
        {"bounded: rest moves nothing, then goes out", 0, LINK_OK, 80, 3},
    };
    for (const auto& c : bounded) {
        SCOPED_TRACE(c.name);
        drain();
        syscall_counts_reset();
        fault_arm(c.err < 0 ? 0 : 4, c.err < 0 ? 0 : c.err, FAULT_ONCE);
        fault_cut_write(3);
        EXPECT_EQ(link_write(row.data(), (uint32_t)row.size()), c.want);
        fault_disarm();
        EXPECT_EQ(syscall_count(SYSCALL_WRITE), c.writes);
        EXPECT_EQ(read_available(pty.master, 81, 100),
                  std::vector<uint8_t>(row.begin(), row.begin() + c.arrive));
    }
    link_set_write_limit(0);
}

}  // namespace
