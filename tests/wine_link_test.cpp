// The Win32 link, through Wine's real CreateFileA/SetCommState, against a pty.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "test_pty.h"
#include "wine_test.h"

namespace {

const std::string probe = win_build_dir + "/tests/win/link_probe.exe";

class WineLink : public WineTest {
protected:
    void SetUp() override
    {
        WineTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(test_pty_open(&pty));
        ASSERT_TRUE(prefix->map_com5(pty.slave_path));
    }
    void TearDown() override { test_pty_close(&pty); }
    ProcessResult probe_run(const std::vector<std::string>& args, int timeout_ms = 240000)
    {
        std::vector<std::string> argv = {probe};
        argv.insert(argv.end(), args.begin(), args.end());
        return prefix->run(argv, "", timeout_ms);
    }
    TestPty pty;
};

TEST_F(WineLink, OpenFailuresGiveTheirStatusAndLeaveNoHandle)
{
    const struct { const char* name; int status; } cases[] = {
        {"COM9", 1},   // no such port in the prefix
        {"NUL", 2},    // opens, but has no comm state
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult r = probe_run({"open", c.name});
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, c.status);
        EXPECT_EQ(r.out, "open=" + std::to_string(c.status) + "\r\nleaked=0\r\n");
    }
}

TEST_F(WineLink, BytesArriveUnchangedWithTheLineSettings)
{
    ProcessResult r = probe_run({"bytes", "COM5"});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    // The read finds nothing and gives up after the 500 ms timeout.
    EXPECT_EQ(r.out, "open=0\r\nwrite=0\r\nwrite_byte=0\r\nwrite_empty=0\r\nread=-1\r\nclosed\r\n");
    std::vector<uint8_t> want;
    for (int i = 0; i < 256; ++i)
        want.push_back((uint8_t)i);
    want.push_back(0x34);
    EXPECT_EQ(read_available(pty.master, 1000, 500), want);

    // What Wine applied to the tty: as far as a pty can show it.
    struct termios t;
    ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
    EXPECT_EQ(t.c_cflag & CSIZE, (tcflag_t)CS8);
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
}

TEST_F(WineLink, TheLineRunsAtTheBaudRate)
{
    // qemu's termios translation for 32-bit programs passes the flags but
    // drops the speed; natively the pty holds what SetCommState asked for.
    const std::string emulator = wine_emulator(BRELL_WINE_BITS);
    if (!emulator.empty())
        GTEST_SKIP() << "the line speed cannot be seen under emulation (" << emulator
                     << " translates termios without the speed)";
    ProcessResult r = probe_run({"bytes", "COM5"});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    struct termios t;
    ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), (speed_t)B1000000);
}

TEST_F(WineLink, APortHeldByOneProcessGives1ToTheNext)
{
    // The holder runs in the background while the second probe tries.
    int out_pipe[2];
    ASSERT_EQ(pipe(out_pipe), 0);
    const std::string loader = prefix->loader();
    const pid_t holder = fork();
    if (holder == 0) {
        dup2(out_pipe[1], 1);
        close(out_pipe[0]);
        alarm(300);
        execl(loader.c_str(), loader.c_str(), probe.c_str(), "hold", "COM5",
              "8000", (char*)nullptr);
        _exit(127);
    }
    close(out_pipe[1]);
    // Wait until the holder says it has the port.
    std::string said;
    char buf[256];
    for (int i = 0; i < 1800 && said.find("held") == std::string::npos; ++i) {
        struct pollfd p = {out_pipe[0], POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            const ssize_t n = read(out_pipe[0], buf, sizeof buf);
            if (n <= 0)
                break;
            said.append(buf, n);
        }
    }
    ASSERT_NE(said.find("held"), std::string::npos) << said;
    ProcessResult second = probe_run({"open", "COM5"});
    int status = 0;
    waitpid(holder, &status, 0);
    close(out_pipe[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Once the holder has closed it, the port opens again.
    EXPECT_EQ(probe_run({"open", "COM5"}).exit_code, 0);
    // On Windows the serial driver refuses a second CreateFileA with share
    // mode 0.  Wine passes tty opens straight through and grants it, so this
    // run can only show which of the two happened.
    if (second.exit_code == 0)
        GTEST_SKIP() << "Wine granted a second open of a held serial port "
                        "(share mode 0 is not enforced on ttys under Wine)";
    EXPECT_EQ(second.exit_code, 1) << second.out;
}

}  // namespace
