// plughost loading the built brellplug.so, the port a pseudo-terminal: the
// whole byte stream of each session in driver_scenarios.h, and plughost's
// answers to a person's mistakes.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "driver_scenarios.h"
#include "ports_here.h"
#include "process.h"
#include "pty_run.h"

using namespace driver_fixture;

namespace {

const int RUN_LIMIT_MS = 30000;

std::string plughost() { return built_binary("sim/plughost"); }
std::string plugin() { return built_binary("driver/brellplug.so"); }

// plughost --port PTY ARGS... PLUGIN in dir.
PtyRun run_session(const std::vector<std::string>& args, const std::string& dir, const std::string& plug)
{
    return run_on_pty([&](const std::string& slave) {
        std::vector<std::string> argv = {plughost(), "--port", slave};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(plug);
        return run_process(argv, dir, RUN_LIMIT_MS);
    });
}

TEST(PlughostSession, StreamsOfTheScenarios)
{
    if (!pty_available())
        GTEST_SKIP() << "no pseudo-terminal available";
    for (const PlughostScenario& s : plughost_scenarios()) {
        SCOPED_TRACE(s.name);
        TempDir dir;
        for (const auto& file : s.files)
            ASSERT_TRUE(write_file(dir.path + "/" + file.first, file.second));
        const PtyRun run = run_session(s.args, dir.path, plugin());
        EXPECT_FALSE(run.result.timed_out);
        EXPECT_EQ(run.result.exit_code, s.exit_code) << run.result.err;
        EXPECT_TRUE(run.stream == s.stream) << first_difference(run.stream, s.stream);
    }
}

// Mistakes are reported before the plug-in touches the line.
TEST(PlughostSession, MistakesEndWithTheirExitCode)
{
    struct Case {
        std::vector<std::string> args;
        std::string plug;  // empty: the real plug-in
        int exit_code;
        std::string message;  // in standard error
    };
    const std::string stub = built_binary("tests/driver_stub_plugin.so");
    const Case cases[] = {
        {{"--pwm", "256"}, "", 2, "plughost: bad value for --pwm: 256 (0..255)\nTry 'plughost --help'.\n"},
        {{"--interval=soon"}, "", 2,
         "plughost: bad value for --interval: soon (milliseconds, 0..3600000)\nTry 'plughost --help'.\n"},
        {{"--frobnicate"}, "", 2, "plughost: unknown option --frobnicate\nTry 'plughost --help'.\n"},
        {{"--frames", "test:tl,xx"}, "", 3, "test:tl,xx"},
        {{"--frames", "missing.pbm@tl"}, "", 3, "missing.pbm: cannot be opened"},
        {{"--frames", "example.bmp@zz"}, "", 3, "example.bmp@zz: @zz is not a quadrant"},
        {{}, "no-such-plugin.so", 1, "cannot load no-such-plugin.so"},
        {{}, stub, 1, "does not export LCD_SetCGRAMChar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TempDir dir;
        const PtyRun run = run_session(c.args, dir.path, c.plug.empty() ? plugin() : c.plug);
        EXPECT_EQ(run.result.exit_code, c.exit_code);
        EXPECT_NE(run.result.err.find(c.message), std::string::npos) << run.result.err;
        EXPECT_TRUE(run.stream.empty());
    }
    const ProcessResult help = run_process({plughost(), "--help"}, "", RUN_LIMIT_MS);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.rfind("usage: plughost", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("each frame row is addressed anew"), std::string::npos) << help.out;
}

// A port the driver cannot open is reported with the link's reason (the
// driver itself hands back only its status), and nothing reaches any line.
TEST(PlughostSession, PortFailuresSayWhy)
{
    TempDir dir;
    ASSERT_TRUE(write_file(dir.path + "/file", {'x'}));
    ASSERT_EQ(mkdir((dir.path + "/folder").c_str(), 0700), 0);
    const struct {
        std::string port;
        std::string err;
    } cases[] = {
        {dir.path + "/ttyUSB9", "plughost: the driver could not open " + dir.path + "/ttyUSB9 (status 1): "
                                "there is no " + dir.path + "/ttyUSB9: link it to the serial adapter, "
                                "e.g. ln -s /dev/ttyUSB0 " + dir.path + "/ttyUSB9; " + ports_here() + "\n"},
        {dir.path + "/file", "plughost: the driver could not open " + dir.path + "/file (status 2): " +
                             dir.path + "/file is not a serial device but a regular file: name the "
                             "adapter's tty instead, or a link to it where nothing stands yet, e.g. ln -s "
                             "/dev/ttyUSB0 COM5; " + ports_here() + "\n"},
        {dir.path + "/folder", "plughost: the driver could not open " + dir.path + "/folder (status 1): " +
                               dir.path + "/folder is not a serial device but a directory: name the "
                               "adapter's tty instead; " + ports_here() + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        const ProcessResult r = run_process({plughost(), "--port", c.port, plugin()}, dir.path, RUN_LIMIT_MS);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, c.err);
    }
}

// "plughost brellplug.so" where there is none names the plug-in of this
// plughost's own build, ready to be run.
TEST(PlughostSession, MissingPluginNamesTheOneBesideIt)
{
    TempDir dir;
    char real[PATH_MAX];
    ASSERT_NE(realpath(plugin().c_str(), real), nullptr);
    const ProcessResult r = run_process({plughost(), "brellplug.so"}, dir.path, RUN_LIMIT_MS);
    EXPECT_EQ(r.exit_code, 1);
    const std::string hint = "\nplughost: the plug-in beside this plughost is " + std::string(real) +
                             ": plughost " + real + "\n";
    ASSERT_GE(r.err.size(), hint.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - hint.size()), hint) << r.err;
    // A plug-in that is there but broken gets no hint: the loader's reason is the news.
    ASSERT_TRUE(write_file(dir.path + "/brellplug.so", {'x'}));
    const ProcessResult broken = run_process({plughost(), "brellplug.so"}, dir.path, RUN_LIMIT_MS);
    EXPECT_EQ(broken.exit_code, 1);
    EXPECT_EQ(broken.err.find("beside this plughost"), std::string::npos) << broken.err;
}

// Every call is reported in order, LCD_Init included, and a frame whose
// markers are all set is named: the driver sends it nowhere.  "all@set.pbm"
// is a file whose name holds an '@' that is no quadrant suffix.
TEST(PlughostSession, ReportsEveryCallAndFramesSentNowhere)
{
    TempDir dir;
    ASSERT_TRUE(write_file(dir.path + "/all@set.pbm", text_bytes("P1\n8 1\n0 1 1 1 1 0 0 0\n")));
    const PtyRun run = run_session({"--frames", "test:none", "all@set.pbm"}, dir.path, plugin());
    ASSERT_TRUE(run.pty_opened);
    const ProcessResult& r = run.result;
    const Bytes& stream = run.stream;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "plughost: loaded " + plugin() + "\n"
                     "LCD_Init\n"
                     "DLL_GetInfo: \"Kestrovan 640x480 LCD\" 01 00 00 01 00 08 08 08\n"
                     "LCD_SetIOPropertys(\"" + run.slave_path + "\", no PWM): 0\n"
                     "LCD_SetOutputAddress(0, 0): 0\n"
                     "frame 1 (test:none): none\n"
                     "frame 2 (all@set.pbm): none\n"
                     "LCD_CleanUp\n");
    EXPECT_EQ(r.err, "plughost: frame 1: no zero marker byte, the driver sends it nowhere\n"
                     "plughost: frame 2: no zero marker byte, the driver sends it nowhere; "
                     "add @tl/@tr/@bl/@br\n");
    const Bytes want = concat(start_writes() + Writes{address(0, 0)} + stop_writes());
    EXPECT_TRUE(stream == want) << first_difference(stream, want);
}

}  // namespace
