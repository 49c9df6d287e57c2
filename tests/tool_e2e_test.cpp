// The built brellview end to end: COM5 in its working directory leads to a
// pseudo-terminal, standard input is closed, and everything the panel would
// receive is captured from the master and compared byte for byte.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "ports_here.h"
#include "process.h"
#include "pty_run.h"
#include "test_pty.h"
#include "tool_scenarios.h"

namespace tool_fixture {
// Test names and failure lines show the scenario's name, not its bytes.
void PrintTo(const ToolScenario& s, std::ostream* os) { *os << s.name; }
}  // namespace tool_fixture

namespace {

using namespace tool_fixture;

struct Outcome {
    ProcessResult result;
    Bytes stream;
};

Outcome run_brellview(const std::vector<std::string>& args, bool port, const Bytes& picture)
{
    Outcome o;
    TempDir dir;
    if (!picture.empty())
        std::ofstream(dir.path + "/picture.bmp", std::ios::binary)
            .write((const char*)picture.data(), picture.size());
    std::vector<std::string> argv = {built_binary("tool/brellview")};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!port) {
        o.result = run_process(argv, dir.path, 30000, ChildStdin::closed);
        return o;
    }
    // COM5 in the working directory leads to the pty.
    const PtyRun run = run_on_pty([&](const std::string& slave) {
        if (symlink(slave.c_str(), (dir.path + "/COM5").c_str()) != 0)
            return ProcessResult{};
        return run_process(argv, dir.path, 30000, ChildStdin::closed);
    });
    o.result = run.result;
    o.stream = run.stream;
    return o;
}

void expect_stream(const Bytes& got, const Bytes& want)
{
    EXPECT_TRUE(got == want) << first_difference(got, want);
}

// What brellview says on standard error when there is no COM5 at all.
std::string no_com_line()
{
    return "brellview: there is no COM5: link it to the serial adapter, e.g. ln -s /dev/ttyUSB0 COM5; " + ports_here() +
           "\n";
}

class Brellview : public ::testing::TestWithParam<ToolScenario> {};

TEST_P(Brellview, Run)
{
    const ToolScenario& s = GetParam();
    if (s.port && !pty_available())
        GTEST_SKIP() << "no pseudo-terminal available";
    const Outcome o = run_brellview(s.args, s.port, s.picture);
    ASSERT_FALSE(o.result.timed_out) << "brellview did not end (a key wait on a closed input?)";
    EXPECT_EQ(o.result.exit_code, s.exit_code);
    EXPECT_EQ(o.result.out, s.console);
    EXPECT_EQ(o.result.err, s.port ? "" : no_com_line());
    expect_stream(o.stream, s.stream);
}

std::string scenario_name(const ::testing::TestParamInfo<ToolScenario>& info)
{
    std::string name;
    for (char c : info.param.name)
        name += isalnum((unsigned char)c) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Brellview, ::testing::ValuesIn(tool_scenarios()), scenario_name);

// The bundled example: a plain 640x480 two-colour file, sent row by row.
TEST(BrellviewExample, StreamsTheBundledPicture)
{
    std::ifstream in(BRELL_EXAMPLE_BMP, std::ios::binary);
    ASSERT_TRUE(in.good()) << BRELL_EXAMPLE_BMP << " not built";
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(file.size(), 62u + 480u * 80u);
    Writes want = start_writes();
    for (uint32_t j = 0; j < 480; ++j) {
        want.push_back(address(0, 479 - j));
        Bytes row;
        for (uint32_t k = 0; k < 80; ++k)
            push_data(row, file[62 + j * 80 + k]);
        want.push_back(row);
    }
    const Outcome o = run_brellview({BRELL_EXAMPLE_BMP}, true, {});
    ASSERT_FALSE(o.result.timed_out);
    EXPECT_EQ(o.result.exit_code, 0);
    EXPECT_EQ(o.result.out, size_lines(640, 480));
    expect_stream(o.stream, concat(want));
}

// Each reason COM5 cannot be opened, made with real files and ptys: standard
// output and the exit code stay the contract's, standard error gets the one
// line that says what to do, and nothing reaches the line.
struct OpenFailure {
    const char* name;
    // Prepares dir/COM5; pty is open, its slave held by the test.
    std::function<void(const std::string& dir, TestPty& pty)> setup;
    bool unprivileged;  // root passes TIOCEXCL and file modes: run without capabilities
    std::function<std::string(const std::string& dir)> reason;
};

void link_com5(const std::string& dir, const std::string& target)
{
    ASSERT_EQ(symlink(target.c_str(), (dir + "/COM5").c_str()), 0);
}

// COM5 stands already: the link offered goes beside it.
std::string not_serial(const char* kind)
{
    return std::string("brellview: COM5 is not a serial device but ") + kind +
           ": name the adapter's tty instead, or a link to it where nothing stands yet, e.g. ln -s "
           "/dev/ttyUSB0 COM5.port; " + ports_here() + "\n";
}

std::string busy_line(const std::string&)
{
    return "brellview: COM5 is busy: another program holds the port (a second brellview or "
           "plughost, a terminal program); end it and try again\n";
}

const std::vector<OpenFailure>& open_failures()
{
    static const std::vector<OpenFailure> cases = {
        {"no COM5", [](const std::string&, TestPty&) {}, false,
         [](const std::string&) { return no_com_line(); }},
        {"link to nothing",
         [](const std::string& dir, TestPty&) { link_com5(dir, dir + "/ttyUSB0"); }, false,
         [](const std::string& dir) {
             return "brellview: COM5 leads to " + dir + "/ttyUSB0, which does not exist (adapter "
                    "unplugged, or the stale link of a virtual panel that was killed): point the link "
                    "at the adapter, ln -sfn /dev/ttyUSB0 COM5; " + ports_here() + "\n";
         }},
        {"regular file",
         [](const std::string& dir, TestPty&) { ASSERT_TRUE(write_file(dir + "/COM5", {'x'})); },
         false, [](const std::string&) { return not_serial("a regular file"); }},
        {"directory",
         [](const std::string& dir, TestPty&) { ASSERT_EQ(mkdir((dir + "/COM5").c_str(), 0700), 0); },
         false, [](const std::string&) {
             // Never moved away: a directory may be anything of the user's.
             return "brellview: COM5 is not a serial device but a directory: name the adapter's tty "
                    "instead; " + ports_here() + "\n";
         }},
        {"device that is no tty",
         [](const std::string& dir, TestPty&) { link_com5(dir, "/dev/null"); }, false,
         [](const std::string&) { return not_serial("a device that is no tty"); }},
        {"pty locked by another program",
         [](const std::string& dir, TestPty& pty) {
             link_com5(dir, pty.slave_path);
             ASSERT_EQ(flock(pty.slave, LOCK_EX | LOCK_NB), 0);
         },
         false, busy_line},
        {"pty held exclusively by another program",
         [](const std::string& dir, TestPty& pty) {
             link_com5(dir, pty.slave_path);
             ASSERT_EQ(ioctl(pty.slave, TIOCEXCL), 0);
         },
         true, busy_line},
        {"pty without access rights",
         [](const std::string& dir, TestPty& pty) {
             link_com5(dir, pty.slave_path);
             ASSERT_EQ(chmod(pty.slave_path.c_str(), 0), 0);
         },
         true,
         [](const std::string&) {
             // Mode 000: no group would help.
             return std::string("brellview: COM5: permission denied: its mode (000) lets nobody read and "
                                "write it; as its owner or root: chmod 660 COM5\n");
         }},
    };
    return cases;
}

// As root, brellview runs through setpriv with no capabilities left, so the
// kernel checks it like any user.  Empty if that cannot be had here.
std::vector<std::string> unprivileged_prefix(bool* possible)
{
    *possible = true;
    if (geteuid() != 0)
        return {};
    const std::vector<std::string> prefix = {"/usr/bin/setpriv", "--inh-caps=-all",  // util-linux
                                             "--bounding-set=-all", "--"};
    std::vector<std::string> probe = prefix;
    probe.push_back("true");
    const ProcessResult r = run_process(probe, "", 10000);
    *possible = r.exit_code == 0;
    return prefix;
}

TEST(BrellviewPortFailure, SaysWhyOnStandardErrorOnly)
{
    if (!pty_available())
        GTEST_SKIP() << "no pseudo-terminal available";
    bool can_drop = false;
    const std::vector<std::string> drop = unprivileged_prefix(&can_drop);
    std::string left_out;
    for (const OpenFailure& c : open_failures()) {
        SCOPED_TRACE(c.name);
        if (c.unprivileged && !can_drop) {
            left_out += std::string(" \"") + c.name + "\"";
            continue;
        }
        TempDir dir;
        TestPty pty;
        ASSERT_TRUE(test_pty_open(&pty));
        c.setup(dir.path, pty);
        std::vector<std::string> argv = c.unprivileged ? drop : std::vector<std::string>{};
        argv.push_back(built_binary("tool/brellview"));
        argv.push_back("picture.bmp");
        const ProcessResult r = run_process(argv, dir.path, 30000, ChildStdin::closed);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "Could not open COM5\n");
        EXPECT_EQ(r.err, c.reason(dir.path));
        EXPECT_TRUE(read_available(pty.master, 1, 100).empty()) << "bytes reached the line";
        test_pty_close(&pty);
    }
    if (!left_out.empty())
        GTEST_SKIP() << "root cannot drop its capabilities here (setpriv), left out:" << left_out;
}

// The command a "not a serial device" line suggests, run where it is given,
// makes the link it promises beside what stood there, which stays as it
// was.  A directory gets no command: it may be anything of the user's.
TEST(BrellviewPortFailure, TheSuggestedCommandMakesTheLink)
{
    const struct {
        const char* name;
        std::function<void(const std::string& dir)> setup;
        bool suggests;
    } cases[] = {
        {"regular file", [](const std::string& dir) { ASSERT_TRUE(write_file(dir + "/COM5", {'x'})); }, true},
        {"directory", [](const std::string& dir) { ASSERT_EQ(mkdir((dir + "/COM5").c_str(), 0700), 0); }, false},
        {"link to a directory", [](const std::string& dir) { link_com5(dir, dir); }, false},
        {"link to a device that is no tty", [](const std::string& dir) { link_com5(dir, "/dev/null"); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.setup(dir.path);
        const ProcessResult r =
            run_process({built_binary("tool/brellview"), "picture.bmp"}, dir.path, 30000, ChildStdin::closed);
        const size_t at = r.err.find("e.g. ");
        if (!c.suggests) {
            EXPECT_EQ(at, std::string::npos) << r.err;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << r.err;
        const std::string command = r.err.substr(at + 5, r.err.find("; ", at) - at - 5);
        struct stat before = {}, after = {};
        ASSERT_EQ(lstat((dir.path + "/COM5").c_str(), &before), 0);
        EXPECT_EQ(run_process({"/bin/sh", "-c", command}, dir.path, 10000).exit_code, 0) << command;
        const std::string made = dir.path + "/" + command.substr(command.rfind(' ') + 1);
        char target[64] = {};
        EXPECT_EQ(readlink(made.c_str(), target, sizeof target - 1), 12) << command;
        EXPECT_STREQ(target, "/dev/ttyUSB0") << command;
        ASSERT_EQ(lstat((dir.path + "/COM5").c_str(), &after), 0);
        EXPECT_EQ(before.st_ino, after.st_ino) << "COM5 was replaced by " << command;
    }
}

}  // namespace
