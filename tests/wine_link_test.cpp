// The Win32 link, through Wine's real CreateFileA/SetCommState, against a pty.
#include <gtest/gtest.h>
#include <stdlib.h>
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

// On Windows the serial driver refuses a second CreateFileA of a port
// opened with share mode 0, and a second program gets status 1.  Wine
// passes tty opens straight through and grants a second open, so what is
// checked here is the call itself, in Wine's trace of CreateFileW (the
// call CreateFileA becomes): read and write access, no FILE_SHARE_ flag,
// OPEN_EXISTING (creation 3).  And a port closed by its holder opens again.
TEST_F(WineLink, ThePortIsOpenedWithShareModeZeroAndOpensAgainOnceClosed)
{
    setenv("WINEDEBUG", "trace+file", 1);
    const ProcessResult traced = probe_run({"open", "COM5"});
    setenv("WINEDEBUG", "-all", 1);
    ASSERT_EQ(traced.exit_code, 0) << traced.out;
    std::string call;
    size_t at = 0;
    while ((at = traced.err.find("CreateFileW", at)) != std::string::npos) {
        const size_t end = traced.err.find('\n', at);
        const std::string line = traced.err.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.find("COM5") != std::string::npos) {
            call = line;
            break;
        }
        at = end;
    }
    ASSERT_FALSE(call.empty()) << "no CreateFileW of COM5 in Wine's trace";
    EXPECT_NE(call.find("GENERIC_READ"), std::string::npos) << call;
    EXPECT_NE(call.find("GENERIC_WRITE"), std::string::npos) << call;
    EXPECT_EQ(call.find("FILE_SHARE_"), std::string::npos) << "shared: " << call;
    EXPECT_NE(call.find("creation 3 "), std::string::npos) << "not OPEN_EXISTING: " << call;
    EXPECT_EQ(probe_run({"open", "COM5"}).exit_code, 0);
}

}  // namespace
