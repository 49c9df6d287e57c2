// brell.so inside Debian's LCDd, with panelsim as the board: a client speaks
// LCDd's text protocol over loopback TCP, and what reaches the line is
// decoded from panelsim's capture and compared pixel for pixel.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brell_lcdd.h"
#include "expected_writes.h"
#include "lcdd_api.h"
#include "panelsim_decoder.h"
#include "panelsim_font.h"
#include "process.h"
#include "sim_support.h"

namespace {

const char* const kLcdd = "/usr/sbin/LCDd";
const char* const kLcdproc = "/usr/bin/lcdproc";
const char* const kFont = "/usr/share/consolefonts/Lat15-VGA16.psf.gz";

// A program in the background, its output in files; ended with a signal and
// a bounded wait, killed by the destructor if still there.
struct Background {
    pid_t pid = -1;
    ~Background() { stop(SIGKILL, 5000); }
    bool start(const std::vector<std::string>& argv, const std::string& dir, const std::string& name,
               const char* preload = "")
    {
        pid = fork();
        if (pid == 0) {
            if (preload[0] != '\0') {
                setenv("LD_PRELOAD", preload, 1);
                setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // LCDd's own, not the module's
            }
            if (chdir(dir.c_str()) != 0)
                _exit(126);
            const int in = open("/dev/null", O_RDONLY);
            const int out = open((name + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open((name + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            exec_or_exit(argv);
        }
        return pid > 0;
    }
    bool running()
    {
        return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0;
    }
    // Exit code, or -1 after a signal or the time limit.
    int stop(int sig, int timeout_ms)
    {
        if (pid <= 0)
            return -1;
        kill(pid, sig);
        return wait_child(&pid, timeout_ms);
    }
};

// A loopback port nobody listens on right now.
int free_port()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(s, (sockaddr*)&a, sizeof a) == 0 && getsockname(s, (sockaddr*)&a, &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

// A client of LCDd's text protocol: one command, one reply line; the
// server's unasked "listen"/"ignore" notes are skipped.
struct Client {
    int fd = -1;
    std::string pending;
    ~Client()
    {
        if (fd >= 0)
            close(fd);
    }
    bool connect_to(int port, int timeout_ms)
    {
        const long long deadline = monotonic_ms() + timeout_ms;
        while (monotonic_ms() < deadline) {
            fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_port = htons((uint16_t)port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, (sockaddr*)&a, sizeof a) == 0)
                return true;
            close(fd);
            fd = -1;
            usleep(20000);
        }
        return false;
    }
    std::string line(int timeout_ms)
    {
        const long long deadline = monotonic_ms() + timeout_ms;
        for (;;) {
            const size_t nl = pending.find('\n');
            if (nl != std::string::npos) {
                std::string l = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                return l;
            }
            const long long left = deadline - monotonic_ms();
            pollfd p = {fd, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, (int)left) <= 0)
                return "(no reply)";
            char buf[512];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                return "(connection closed)";
            pending.append(buf, (size_t)n);
        }
    }
    std::string command(const std::string& c)
    {
        const std::string out = c + "\n";
        if (write(fd, out.data(), out.size()) != (ssize_t)out.size())
            return "(not sent)";
        for (;;) {
            std::string l = line(5000);
            if (l.rfind("listen ", 0) != 0 && l.rfind("ignore ", 0) != 0)
                return l;
        }
    }
};

// The panel's memory, as rows of 80 data bytes.
typedef std::vector<uint8_t> Memory;  // 480 * 80

Memory decode(const std::vector<uint8_t>& stream)
{
    static PanelDecoder d;
    decoder_init(&d, nullptr, nullptr, nullptr);
    decoder_feed(&d, stream.data(), stream.size());
    return Memory(&d.memory[0][0], &d.memory[0][0] + sizeof d.memory);
}

std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::string where_they_differ(const Memory& got, const Memory& want)
{
    size_t n = 0, first = SIZE_MAX;
    for (size_t i = 0; i < got.size() && i < want.size(); ++i)
        if (got[i] != want[i]) {
            ++n;
            if (first == SIZE_MAX)
                first = i;
        }
    if (n == 0)
        return "same";
    return std::to_string(n) + " bytes differ, first at row " + std::to_string(first / 80) +
           " byte column " + std::to_string(first % 80);
}

// What the panel must show, drawn from the font with panelsim's own reader
// (not the module's); icons with the module's designs.
struct Expected {
    Memory memory = Memory(480 * 80, 0);
    void text(int x, int y, const std::string& s)  // LCDd's 1-based cells
    {
        const BoardFont& f = font();
        for (size_t i = 0; i < s.size(); ++i)
            for (int r = 0; r < f.height; ++r)
                memory[((y - 1) * f.height + r) * 80 + (x - 1 + i)] = f.rows[(uint8_t)s[i]][r];
    }
    void pixels(int x0, int y0, int x1, int y1)  // [x0, x1) x [y0, y1)
    {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                memory[y * 80 + x / 8] |= (uint8_t)(0x80 >> (x % 8));
    }
    void icon(int x, int y, int code)
    {
        static CellFont cells;
        static Picture picture;
        ASSERT_EQ(font_load(kFont, &cells), FONT_OK);
        Canvas c;
        canvas_init(&c, &picture, &cells);
        render_clear(&c);
        render_icon(&c, x - 1, y - 1, code);
        for (size_t i = 0; i < memory.size(); ++i)
            memory[i] |= picture[i / 80][i % 80];
    }
    static const BoardFont& font()
    {
        static BoardFont f;
        if (f.height == 0)
            psf_load(kFont, &f);
        return f;
    }
};

class LcddEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access(kLcdd, X_OK) != 0)
            GTEST_SKIP() << kLcdd << " missing: scripts/install-deps.sh installs lcdproc";
        signal(SIGPIPE, SIG_IGN);
        ASSERT_EQ(Expected::font().height, 16);
        start_panel("line1.bin");
        port = free_port();
        ASSERT_GT(port, 0);
        const passwd* pw = getpwuid(geteuid());
        ASSERT_NE(pw, nullptr);
        // LCDd drops to User= after init; a reopen of the line runs as that user.
        const std::string conf =
            "[server]\nDriverPath=" + std::string(BRELL_LCDD_MODULE_DIR) + "/\nDriver=brell\n"
            "Bind=127.0.0.1\nPort=" + std::to_string(port) + "\nForeground=yes\n"
            "ReportToSyslog=no\nReportLevel=4\nServerScreen=no\nUser=" + pw->pw_name + "\n"
            "\n[brell]\nDevice=" + dir.path + "/panel\nFont=" + kFont + "\n";
        ASSERT_TRUE(write_file(dir.path + "/LCDd.conf", bytes_of(conf)));
        ASSERT_TRUE(lcdd.start({kLcdd, "-f", "-c", dir.path + "/LCDd.conf"}, dir.path, "lcdd",
                               BRELL_LCDD_PRELOAD));
        ASSERT_TRUE(client.connect_to(port, 10000)) << lcdd_log();
        const std::string hello = client.command("hello");
        ASSERT_EQ(hello, "connect LCDproc 0.5.9 protocol 0.3 lcd wid 80 hgt 30 cellwid 8 cellhgt 16")
            << lcdd_log();
    }
    void TearDown() override
    {
        if (lcdd.pid > 0) {
            EXPECT_EQ(lcdd.stop(SIGTERM, 10000), 0) << lcdd_log();
        }
        sim.stop(SIGTERM, 10000);
    }
    void start_panel(const std::string& file)
    {
        capture = dir.path + "/" + file;
        ASSERT_TRUE(sim.start(dir.path, {"--port", "panel", "--capture", capture, "--png",
                                         "panel.png", "--quiet-ms", "50", "--exit-after-idle", "60"},
                              "panel"));
    }
    std::string lcdd_log() { return read_file(dir.path + "/lcdd.err"); }
    std::vector<uint8_t> line() { return bytes_of(read_file(capture)); }

    // Waits (bounded) until the decoded line shows want.
    ::testing::AssertionResult panel_shows(const Memory& want, int timeout_ms = 10000)
    {
        const long long deadline = monotonic_ms() + timeout_ms;
        Memory got;
        do {
            got = decode(line());
            if (got == want)
                return ::testing::AssertionSuccess();
            usleep(50000);
        } while (monotonic_ms() < deadline);
        return ::testing::AssertionFailure() << where_they_differ(got, want) << "\n" << lcdd_log();
    }
    // Waits until the line has been quiet for quiet_ms; returns what it holds.
    std::vector<uint8_t> settled_line(int quiet_ms = 600, int timeout_ms = 10000)
    {
        const long long deadline = monotonic_ms() + timeout_ms;
        std::vector<uint8_t> last = line();
        long long since = monotonic_ms();
        while (monotonic_ms() < deadline && monotonic_ms() - since < quiet_ms) {
            usleep(50000);
            std::vector<uint8_t> now = line();
            if (now.size() != last.size()) {
                last.swap(now);
                since = monotonic_ms();
            }
        }
        return last;
    }
    void add_widgets(Expected* want)
    {
        for (const char* c : {"screen_add s", "screen_set s -heartbeat off", "widget_add s t string",
                              "widget_set s t 1 1 \"Hello, panel\"", "widget_add s b hbar",
                              "widget_set s b 3 3 38", "widget_add s i icon",
                              "widget_set s i 5 5 PLAY"})
            ASSERT_EQ(client.command(c), "success") << c;
        want->text(1, 1, "Hello, panel");
        want->pixels(16, 33, 16 + 38, 47);  // cell row 3, a pixel clear above and below
        want->icon(5, 5, LCDD_ICON_PLAY);
    }

    TempDir dir;
    PanelSim sim;
    Background lcdd;
    Client client;
    int port = 0;
    std::string capture;
};

// A Device= that cannot be opened stops LCDd with the link's own reason,
// which names the device and what to do about it.
TEST(LcddDevice, OpenFailureSaysWhy)
{
    if (access(kLcdd, X_OK) != 0)
        GTEST_SKIP() << kLcdd << " missing: scripts/install-deps.sh installs lcdproc";
    TempDir dir;
    const passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    ASSERT_EQ(mkdir((dir.path + "/adapter").c_str(), 0700), 0);
    ASSERT_TRUE(write_file(dir.path + "/file", {'x'}));
    const struct {
        const char* device;
        std::string reason;
    } cases[] = {
        {"adapter", "/adapter is not a serial device but a directory: move it away"},
        {"file", "/file is not a serial device but a regular file: link it to the adapter's tty"},
        {"ttyUSB9", ": there is no " + dir.path + "/ttyUSB9: link it to the serial adapter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        const std::string device = dir.path + "/" + c.device;
        const std::string conf =
            "[server]\nDriverPath=" + std::string(BRELL_LCDD_MODULE_DIR) + "/\nDriver=brell\n"
            "Bind=127.0.0.1\nPort=" + std::to_string(free_port()) + "\nForeground=yes\n"
            "ReportToSyslog=no\nServerScreen=no\nUser=" + pw->pw_name + "\n"
            "\n[brell]\nDevice=" + device + "\nFont=" + kFont + "\n";
        ASSERT_TRUE(write_file(dir.path + "/LCDd.conf", bytes_of(conf)));
        Background lcdd;
        ASSERT_TRUE(lcdd.start({kLcdd, "-f", "-c", dir.path + "/LCDd.conf"}, dir.path, "lcdd",
                               BRELL_LCDD_PRELOAD));
        EXPECT_NE(wait_child(&lcdd.pid, 20000), 0);
        const std::string log = read_file(dir.path + "/lcdd.err");
        EXPECT_NE(log.find("brell: cannot open Device " + device + ": "), std::string::npos) << log;
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
    }
}

TEST_F(LcddEndToEnd, ClientWidgetsShowPixelExactAndOneCharacterCostsOnlyItsRows)
{
    Expected want;
    add_widgets(&want);
    ASSERT_TRUE(panel_shows(want.memory));
    const std::vector<uint8_t> before = settled_line();
    ASSERT_EQ(decode(before), want.memory);

    // "panel" -> "panes": one cell, byte column 11, and of it only the rows
    // in which 'l' and 's' differ, each one address command and one byte.
    ASSERT_EQ(client.command("widget_set s t 1 1 \"Hello, panes\""), "success");
    want.text(1, 1, "Hello, panes");
    ASSERT_TRUE(panel_shows(want.memory));
    const std::vector<uint8_t> after = settled_line();
    const std::vector<uint8_t> change(after.begin() + (long)before.size(), after.end());
    std::vector<uint8_t> expected_change;
    const BoardFont& f = Expected::font();
    int rows = 0;
    for (int r = 0; r < 16; ++r)
        if (f.rows[(unsigned char)'l'][r] != f.rows[(unsigned char)'s'][r]) {
            const expected::Bytes a = expected::address(88, (uint32_t)r);
            expected_change.insert(expected_change.end(), a.begin(), a.end());
            expected::push_data(expected_change, f.rows[(unsigned char)'s'][r]);
            ++rows;
        }
    EXPECT_GT(rows, 0);
    EXPECT_EQ(change, expected_change) << first_difference(change, expected_change);
    RecordProperty("one_character_bytes", (int)change.size());
}

TEST_F(LcddEndToEnd, LineLostMidSessionIsRepaintedWhenItComesBack)
{
    Expected want;
    add_widgets(&want);
    ASSERT_TRUE(panel_shows(want.memory));

    // The adapter pulled: panelsim goes, and with it the pty and the link.
    ASSERT_EQ(sim.stop(SIGTERM, 10000), 0);
    ASSERT_EQ(client.command("widget_set s t 1 1 \"Line gone\""), "success");
    usleep(500000);
    EXPECT_EQ(client.command("widget_set s t 1 1 \"Line back\""), "success") << "LCDd still serving";
    start_panel("line2.bin");

    want = Expected();
    want.text(1, 1, "Line back");
    want.pixels(16, 33, 16 + 38, 47);
    want.icon(5, 5, LCDD_ICON_PLAY);
    ASSERT_TRUE(panel_shows(want.memory, 15000));
    // The new line got the PWM value and then the whole panel, row by row.
    const std::vector<uint8_t> repaint = settled_line();
    const expected::Bytes pwm = expected::pwm(153);
    ASSERT_GE(repaint.size(), 480u * 84u);
    EXPECT_TRUE(std::equal(pwm.begin(), pwm.end(), repaint.begin()));
    EXPECT_NE(lcdd_log().find("lost"), std::string::npos);
    EXPECT_NE(lcdd_log().find("open again"), std::string::npos);

    ASSERT_EQ(client.command("widget_set s t 1 1 \"Line back!\""), "success");
    want.text(1, 1, "Line back!");
    EXPECT_TRUE(panel_shows(want.memory));
}

TEST_F(LcddEndToEnd, StalledLineEndsFlushesWhileLcddKeepsServing)
{
    Expected want;
    add_widgets(&want);
    ASSERT_TRUE(panel_shows(want.memory));

    // The board holds the line: panelsim reads nothing, the pty fills up.
    ASSERT_EQ(kill(sim.pid, SIGSTOP), 0);
    for (int y = 7; y <= 29; ++y)
        ASSERT_EQ(client.command("widget_add s l" + std::to_string(y) + " string"), "success");
    std::string text[30];
    for (int round = 0; round < 6; ++round)
        for (int y = 7; y <= 29; ++y) {
            text[y] = "round " + std::to_string(round) + " line " + std::to_string(y) + " ";
            while (text[y].size() < 80)
                text[y] += (char)('A' + (round * 7 + y + (int)text[y].size()) % 26);
            // Each answer comes within Client's limit although writes stall.
            ASSERT_EQ(client.command("widget_set s l" + std::to_string(y) + " 1 " +
                                     std::to_string(y) + " \"" + text[y] + "\""),
                      "success");
        }
    const long long deadline = monotonic_ms() + 15000;
    while (lcdd_log().find("no byte taken for a second") == std::string::npos &&
           monotonic_ms() < deadline)
        usleep(100000);
    EXPECT_NE(lcdd_log().find("no byte taken for a second"), std::string::npos) << lcdd_log();
    EXPECT_EQ(client.command("widget_set s t 1 1 \"Hello, panel\""), "success");

    // The board takes bytes again: the whole picture comes back.
    ASSERT_EQ(kill(sim.pid, SIGCONT), 0);
    for (int y = 7; y <= 29; ++y)
        want.text(1, y, text[y]);
    EXPECT_TRUE(panel_shows(want.memory, 20000));
}

TEST_F(LcddEndToEnd, LcdprocClientShowsItsCpuScreen)
{
    if (access(kLcdproc, X_OK) != 0)
        GTEST_SKIP() << kLcdproc << " missing";
    // Only the CPU screen, against this server.
    std::string conf = "[lcdproc]\nServer=127.0.0.1\nPort=" + std::to_string(port) +
                       "\nReportToSyslog=false\n\n[CPU]\nActive=true\n";
    for (const char* off : {"Iface", "Memory", "Load", "TimeDate", "About", "SMP-CPU", "OldTime",
                            "BigClock", "Uptime", "Battery", "CPUGraph", "ProcSize", "Disk",
                            "MiniClock"})
        conf += std::string("\n[") + off + "]\nActive=false\n";
    ASSERT_TRUE(write_file(dir.path + "/lcdproc.conf", bytes_of(conf)));
    Background lcdproc;
    ASSERT_TRUE(lcdproc.start({kLcdproc, "-f", "-c", dir.path + "/lcdproc.conf", "-s",
                               "127.0.0.1", "-p", std::to_string(port), "C"},
                              dir.path, "lcdproc"));
    usleep(4000000);
    EXPECT_TRUE(lcdproc.running()) << read_file(dir.path + "/lcdproc.err");
    lcdproc.stop(SIGTERM, 5000);

    // Its title row carries "CPU" in the font's glyphs.
    const Memory m = decode(line());
    const BoardFont& f = Expected::font();
    bool found = false;
    for (int cell = 0; cell + 3 <= 80 && !found; ++cell) {
        bool all = true;
        for (int i = 0; i < 3 && all; ++i)
            for (int r = 0; r < 16 && all; ++r)
                all = m[r * 80 + cell + i] == f.rows[(uint8_t)"CPU"[i]][r];
        found = all;
    }
    EXPECT_TRUE(found) << "no CPU in the top row\n" << lcdd_log();
    size_t set = 0;
    for (uint8_t b : m)
        set += b != 0;
    EXPECT_GT(set, 100u) << "a screen full of text and bars";
}

}  // namespace
