// The Windows programs under Wine, on the same scenarios as the Linux
// end-to-end tests (one table each, shared with them): brellview.exe with
// COM5 mapped to a pty, and plughost.exe loading brellplug.dll by name.
// Built once for the 64-bit programs (wine lane) and once for the 32-bit
// ones (win32 lane, see wine_test.h).
// Streams must be byte for byte what the Linux builds send, console text the
// Windows-1252 form of the Linux build's UTF-8 text.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "driver_scenarios.h"
#include "pty_run.h"
#include "test_pty.h"
#include "tool_scenarios.h"
#include "wine_test.h"

namespace {

// Generous: under emulation one Wine start can take a minute on a loaded machine.
const int RUN_LIMIT_MS = 240000;

// The tool's texts hold only Latin-1 letters beyond ASCII; each is one byte
// in Windows-1252.
std::string to_1252(const std::string& utf8)
{
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = (unsigned char)utf8[i];
        if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
            out += (char)(((c & 0x1F) << 6) | ((unsigned char)utf8[++i] & 0x3F));
        } else {
            out += (char)c;
        }
    }
    return out;
}

class WinePrograms : public WineTest {
protected:
    // With a port, COM5 of the prefix leads to a fresh pty that is drained
    // while the program runs; without one, COM5 leads nowhere.
    PtyRun run(const std::vector<std::string>& argv, const std::string& cwd, bool port)
    {
        if (!port) {
            PtyRun r;
            EXPECT_TRUE(prefix->map_com5("/nonexistent/tty"));
            r.result = prefix->run(argv, cwd, RUN_LIMIT_MS);
            return r;
        }
        const PtyRun r = run_on_pty(
            [&](const std::string& slave) {
                EXPECT_TRUE(prefix->map_com5(slave));
                return prefix->run(argv, cwd, RUN_LIMIT_MS);
            },
            300, 20000);
        EXPECT_TRUE(r.pty_opened);
        return r;
    }
};

TEST_F(WinePrograms, BrellviewScenarios)
{
    for (const tool_fixture::ToolScenario& s : tool_fixture::tool_scenarios()) {
        SCOPED_TRACE(s.name);
        TempDir dir;
        if (!s.picture.empty()) {
            ASSERT_TRUE(write_file(dir.path + "/picture.bmp", s.picture));
        }
        std::vector<std::string> argv = {win_build_dir + "/tool/brellview.exe"};
        argv.insert(argv.end(), s.args.begin(), s.args.end());
        const PtyRun r = run(argv, dir.path, s.port);
        ASSERT_FALSE(r.result.timed_out) << "brellview.exe did not end: a key wait without a console?";
        EXPECT_EQ(r.result.exit_code, s.exit_code) << r.result.err;
        EXPECT_EQ(r.result.out, to_1252(s.console));
        EXPECT_TRUE(r.stream == s.stream) << first_difference(r.stream, s.stream);
        // The Win32 link names the reason beside the contract's output (Wine
        // adds lines of its own to standard error).
        if (!s.port) {
            EXPECT_NE(r.result.err.find("brellview: there is no COM5: plug the adapter in and give "
                                        "it this number in the Device Manager"),
                      std::string::npos)
                << r.result.err;
        }
    }
}

// Bytes waiting on the pty's master: what the program has written and
// nobody has read yet.
int pending(int master)
{
    int n = 0;
    return ioctl(master, FIONREAD, &n) == 0 ? n : -1;
}

// A line nobody reads for a while, as when the board holds CTS off:
// brellview.exe's writes wait, it says so on standard error once, once more
// when the line takes bytes again, and the bytes on the line are those of a
// run that never stalled.
TEST_F(WinePrograms, BrellviewTellsOfAStalledLine)
{
    using namespace tool_fixture;
    const BmpFixture full;
    const Bytes want = concat(start_writes() + picture_writes(full, 80));
    TempDir dir;
    ASSERT_TRUE(write_file(dir.path + "/picture.bmp", bmp_bytes(full)));
    TestPty pty;
    ASSERT_TRUE(test_pty_open(&pty));
    ASSERT_TRUE(prefix->map_com5(pty.slave_path));
    ProcessResult result;
    std::thread sender([&] {
        result = prefix->run({win_build_dir + "/tool/brellview.exe", "picture.bmp"}, dir.path, RUN_LIMIT_MS);
    });
    // The pty fills, then the writes wait.  Held until what is pending has
    // stood still for 4 s, however slowly Wine started: the note is due 2 s
    // into that.
    int held_ms = 0, last = -1;
    for (int waited = 0; held_ms < 4000 && waited < RUN_LIMIT_MS; waited += 100) {
        usleep(100 * 1000);
        const int now = pending(pty.master);
        held_ms = now > 0 && now == last ? held_ms + 100 : 0;
        last = now;
    }
    Bytes got;
    {
        PtyDrain drain(pty.master);
        sender.join();
        got = drain.stop(300, 20000);
    }
    test_pty_close(&pty);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const std::string stall = stall_note("brellview", "COM5");
    const size_t told = result.err.find(stall);
    ASSERT_NE(told, std::string::npos) << result.err;
    EXPECT_EQ(result.err.find(stall, told + 1), std::string::npos) << "told twice: " << result.err;
    EXPECT_NE(result.err.find(flow_note("brellview", "COM5"), told), std::string::npos) << result.err;
    EXPECT_TRUE(got == want) << first_difference(got, want);
}

TEST_F(WinePrograms, PlughostSessionsWithTheDll)
{
    for (const driver_fixture::PlughostScenario& s : driver_fixture::plughost_scenarios()) {
        SCOPED_TRACE(s.name);
        TempDir dir;
        for (const auto& file : s.files)
            ASSERT_TRUE(write_file(dir.path + "/" + file.first, file.second));
        // Loaded by its plain name, from the working directory.
        std::filesystem::copy_file(win_build_dir + "/driver/brellplug.dll", dir.path + "/brellplug.dll");
        std::vector<std::string> argv = {win_build_dir + "/sim/plughost.exe", "--port", "COM5"};
        argv.insert(argv.end(), s.args.begin(), s.args.end());
        argv.push_back("brellplug.dll");
        const PtyRun r = run(argv, dir.path, true);
        ASSERT_FALSE(r.result.timed_out);
        EXPECT_EQ(r.result.exit_code, s.exit_code) << r.result.err;
        EXPECT_TRUE(r.stream == s.stream) << first_difference(r.stream, s.stream);
    }
}

// Two panels on COM5 and COM12: the program that start() runs on the two
// ptys, every byte each port got.
struct TwoPanels {
    ProcessResult result;
    std::vector<uint8_t> a, b;
};
TwoPanels on_two_ptys(const std::function<ProcessResult(const std::string&, const std::string&)>& start)
{
    TwoPanels run;
    TestPty a, b;
    if (!test_pty_open(&a))
        return run;
    if (!test_pty_open(&b)) {
        test_pty_close(&a);
        return run;
    }
    {
        PtyDrain drain_a(a.master), drain_b(b.master);
        run.result = start(a.slave_path, b.slave_path);
        run.a = drain_a.stop(300, 20000);
        run.b = drain_b.stop(300, 20000);
    }
    test_pty_close(&a);
    test_pty_close(&b);
    return run;
}

// examples/two_panels.c, built by someone else's project against the
// installed Windows tree (tests/scripts/windows_consumer.sh): with brell.dll
// through CMake's brell::panel and through pkg-config's flags, and with the
// static archive.  Each sends both panels what the Linux build sends them,
// byte for byte; the DLL is found in the installed bin folder alone.
// COM12: Windows opens a port above COM9 only as \\.\COM12, which the
// library makes of the bare name.
TEST_F(WinePrograms, TheCExampleAgainstTheInstalledTreeDrawsAsOnLinux)
{
    TempDir here;
    const std::string com5 = here.path + "/COM5", com12 = here.path + "/COM12";
    const TwoPanels linux_run = on_two_ptys([&](const std::string& a, const std::string& b) {
        EXPECT_EQ(symlink(a.c_str(), com5.c_str()), 0);
        EXPECT_EQ(symlink(b.c_str(), com12.c_str()), 0);
        return run_process({BRELL_TWO_PANELS, "COM5", "COM12"}, here.path, 60000);
    });
    ASSERT_EQ(linux_run.result.exit_code, 0) << linux_run.result.err;
    ASSERT_GT(linux_run.a.size(), 1000u);
    ASSERT_GT(linux_run.b.size(), 1000u);
    const std::string consumer = BRELL_WINDOWS_CONSUMER;
    setenv("WINEPATH", (consumer + "/prefix/bin").c_str(), 1);
    for (const char* program : {"two_panels_dll.exe", "two_panels_pc.exe", "two_panels_static.exe"}) {
        SCOPED_TRACE(program);
        const TwoPanels r = on_two_ptys([&](const std::string& a, const std::string& b) {
            EXPECT_TRUE(prefix->map_com(5, a));
            EXPECT_TRUE(prefix->map_com(12, b));
            return prefix->run({consumer + "/" + program, "COM5", "COM12"}, here.path, RUN_LIMIT_MS);
        });
        EXPECT_EQ(r.result.exit_code, 0) << r.result.err;
        EXPECT_TRUE(r.a == linux_run.a) << first_difference(r.a, linux_run.a);
        EXPECT_TRUE(r.b == linux_run.b) << first_difference(r.b, linux_run.b);
    }
    unsetenv("WINEPATH");
}

}  // namespace
