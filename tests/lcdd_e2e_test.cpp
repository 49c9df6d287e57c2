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

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "required.h"

#include "brell_lcdd.h"
#include <brell/brell_sender.h>
#include "expected_writes.h"
#include "lcdd_api.h"
#include "panelsim_decoder.h"
#include "panelsim_font.h"
#include "process.h"
#include "sim_support.h"

namespace {

const char* const kLcdd = "/usr/sbin/LCDd";
// LCDd blanks the panel at its end, at the line's rate, before it exits: on
// a machine under load that has taken over 10 s.  A bound on the wait, not
// on the time.
const int STOP_LIMIT_MS = 60000;
const char* const kLcdproc = "/usr/bin/lcdproc";
const char* const kFont = BRELL_LCDD_DEFAULT_FONT;  // the module's default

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
    // Exit code, 128 + the signal that ended it, or -1 after the time limit.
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

// LCDd 0.5.9 shuts down inside its SIGTERM handler, freeing every client
// and screen: a SIGTERM that lands while its loop is still tearing down a
// client that just left frees that client twice (AddressSanitizer shows it
// in LCDd's own client_destroy).  So before LCDd is stopped, every client
// but the test's own connection must be gone from it: as many
// "disconnected" lines in LCDd's log as connections less one (the line is
// printed as the loop begins a teardown), then one round trip on the
// test's connection, which LCDd's single thread answers only after it.
void wait_until_lcdd_let_go(Client& client, const std::string& lcdd_err)
{
    const long long deadline = monotonic_ms() + 5000;
    for (;;) {
        const std::string log = read_file(lcdd_err);
        if (count_of(log, " disconnected") + 1 >= count_of(log, "Connect from host") ||
            monotonic_ms() > deadline)
            break;
        usleep(10000);
    }
    client.command("noop");
}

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
            memory[i] |= picture.rows[i / 80][i % 80];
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
        BRELL_REQUIRE(access(kLcdd, X_OK) == 0, std::string(kLcdd) + " (lcdproc)");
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
            "\n[brell]\nDevice=" + dir.path + "/panel\nFont=" + kFont + "\nRefreshSeconds=" +
            std::to_string(refresh_seconds) + "\n" + extra_settings;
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
            if (client.fd >= 0)
                wait_until_lcdd_let_go(client, dir.path + "/lcdd.err");
            EXPECT_EQ(lcdd.stop(SIGTERM, STOP_LIMIT_MS), 0) << lcdd_log();
        }
        sim.stop(SIGTERM, STOP_LIMIT_MS);
    }
    void start_panel(const std::string& file)
    {
        capture = dir.path + "/" + file;
        std::vector<std::string> args = {"--port", "panel", "--capture", capture, "--png",
                                         "panel.png", "--quiet-ms", "50", "--exit-after-idle", "60"};
        if (at_line_rate) {
            args.push_back("--baud");
            args.push_back("1000000");
        }
        ASSERT_TRUE(sim.start(dir.path, args, "panel"));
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

    bool at_line_rate = false;  // panelsim takes bytes as a 1,000,000 baud line does
    // The exact-byte tests count every byte of a change: no background
    // refresh there.
    int refresh_seconds = 0;
    std::string extra_settings;  // more lines of the [brell] section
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
    BRELL_REQUIRE(access(kLcdd, X_OK) == 0, std::string(kLcdd) + " (lcdproc)");
    TempDir dir;
    const passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    ASSERT_EQ(mkdir((dir.path + "/adapter").c_str(), 0700), 0);
    ASSERT_TRUE(write_file(dir.path + "/file", {'x'}));
    const struct {
        const char* device;
        std::string reason;
    } cases[] = {
        {"adapter", "/adapter is not a serial device but a directory: name the adapter's tty instead"},
        {"file", "/file is not a serial device but a regular file: name the adapter's tty instead, or a link"},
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

// Reverse=yes draws light on dark, and LCDd's end still leaves the panel
// blank: no pixel set.
class LcddReverse : public LcddEndToEnd {
protected:
    LcddReverse() { extra_settings = "Reverse=yes\n"; }
};

TEST_F(LcddReverse, EndingLeavesThePanelBlank)
{
    Expected want;
    add_widgets(&want);
    for (uint8_t& b : want.memory)
        b = (uint8_t)~b;
    ASSERT_TRUE(panel_shows(want.memory));
    wait_until_lcdd_let_go(client, dir.path + "/lcdd.err");
    ASSERT_EQ(lcdd.stop(SIGTERM, STOP_LIMIT_MS), 0) << lcdd_log();
    EXPECT_TRUE(panel_shows(Memory(480 * 80, 0)));
}

// Charset=utf-8: a client's UTF-8 takes a cell a character, each glyph from
// the font's Unicode table (the euro sign lies past Latin-1 there).
class LcddUtf8 : public LcddEndToEnd {
protected:
    LcddUtf8() { extra_settings = "Charset=utf-8\n"; }
};

TEST_F(LcddUtf8, EachCharacterTakesOneCellWithItsGlyph)
{
    for (const char* c : {"screen_add s", "screen_set s -heartbeat off", "widget_add s t string",
                          "widget_set s t 1 1 \"\xc3\xa4\xc3\xb6\xc3\xbc\xe2\x82\xac ok\""})
        ASSERT_EQ(client.command(c), "success") << c;
    Expected want;
    want.text(1, 1, "\xe4\xf6\xfc");  // the same three in ISO 8859-1, a byte each
    want.text(5, 1, " ok");
    static CellFont cells;
    ASSERT_EQ(font_load(kFont, &cells), FONT_OK);
    const uint8_t* euro = font_glyph(&cells, 0x20AC);
    ASSERT_NE(memcmp(euro, cells.replacement, sizeof cells.replacement), 0) << "the font lacks the euro sign";
    for (int r = 0; r < 16; ++r)
        want.memory[(size_t)r * 80 + 3] = euro[r];
    EXPECT_TRUE(panel_shows(want.memory));
}

TEST_F(LcddEndToEnd, LineLostMidSessionIsRepaintedWhenItComesBack)
{
    Expected want;
    add_widgets(&want);
    ASSERT_TRUE(panel_shows(want.memory));

    // The adapter pulled: panelsim goes, and with it the pty and the link.
    ASSERT_EQ(sim.stop(SIGTERM, STOP_LIMIT_MS), 0);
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
    const std::string lost = "(write limit 1000 ms) lost: the line took no byte for the write limit";
    const long long deadline = monotonic_ms() + 15000;
    while (lcdd_log().find(lost) == std::string::npos &&
           monotonic_ms() < deadline)
        usleep(100000);
    EXPECT_NE(lcdd_log().find(lost), std::string::npos) << lcdd_log();
    EXPECT_EQ(client.command("widget_set s t 1 1 \"Hello, panel\""), "success");

    // The board takes bytes again: the whole picture comes back.
    ASSERT_EQ(kill(sim.pid, SIGCONT), 0);
    for (int y = 7; y <= 29; ++y)
        want.text(1, y, text[y]);
    EXPECT_TRUE(panel_shows(want.memory, 20000));
}

TEST_F(LcddEndToEnd, LcdprocClientShowsItsCpuScreen)
{
    BRELL_REQUIRE(access(kLcdproc, X_OK) == 0, std::string(kLcdproc) + " (lcdproc)");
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

// A second client that sends noop every 20 ms and times each reply, the
// way a client that is waiting for LCDd sees it.
struct Pinger {
    Client client;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<int> phase{0};
    std::mutex lock;
    std::vector<std::vector<long long>> replies_ms = std::vector<std::vector<long long>>(8);
    int failures = 0;
    bool start(int port)
    {
        if (!client.connect_to(port, 10000) || client.command("hello").rfind("connect", 0) != 0)
            return false;
        thread = std::thread([this] {
            while (!stop) {
                const long long t0 = monotonic_ms();
                const std::string reply = client.command("noop");
                const long long took = monotonic_ms() - t0;
                std::lock_guard<std::mutex> l(lock);
                if (reply != "noop complete")
                    ++failures;
                replies_ms[phase].push_back(took);
                const long long rest = 20 - took;
                if (rest > 0)
                    usleep((useconds_t)rest * 1000);
            }
        });
        return true;
    }
    void finish()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }
    ~Pinger() { finish(); }
    // worst, median and 99th percentile of a phase, in ms
    std::string figures(int p)
    {
        std::lock_guard<std::mutex> l(lock);
        std::vector<long long> v = replies_ms[p];
        if (v.empty())
            return "no replies";
        std::sort(v.begin(), v.end());
        return "worst " + std::to_string(v.back()) + " ms, median " +
               std::to_string(v[v.size() / 2]) + " ms, 99th percentile " +
               std::to_string(v[v.size() * 99 / 100]) + " ms over " + std::to_string(v.size()) +
               " pings";
    }
    long long worst(int p)
    {
        std::lock_guard<std::mutex> l(lock);
        const std::vector<long long>& v = replies_ms[p];
        return v.empty() ? -1 : *std::max_element(v.begin(), v.end());
    }
};

class LcddAtLineRate : public LcddEndToEnd {
protected:
    LcddAtLineRate() { at_line_rate = true; }
};

// The background refresh at its least period for the share of the line it
// may take (5 %: 40 KB of a whole panel at 5 KB a second, 8 s).
class LcddRefresh : public LcddEndToEnd {
protected:
    LcddRefresh()
    {
        at_line_rate = true;
        refresh_seconds = 8;
    }
};

// The decoded memory (480 rows of 80 bytes) as the PNG's pixels, 1 set.
std::vector<uint8_t> pixels_of(const Memory& m)
{
    std::vector<uint8_t> p(640 * 480);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = (m[i / 8] >> (7 - i % 8)) & 1;
    return p;
}

TEST_F(LcddRefresh, ABoardResetUnderAStillScreenHealsWithinTheRefreshPeriod)
{
    // The refreshed rows keep the line from going quiet: the panel's
    // picture is asked for (SIGUSR1).
    const auto panel_now = [&] { return sim.picture_now(); };
    Expected want;
    add_widgets(&want);
    ASSERT_TRUE(panel_shows(want.memory));
    const std::vector<uint8_t> picture = pixels_of(want.memory);
    ASSERT_EQ(differing(panel_now(), picture), 0u);

    // The screen stands still: what the line carries now is the refresh.
    // panelsim keeps its capture in a buffer until the line is quiet, which
    // the refresh never lets it be; SIGUSR1 writes the capture out, so each
    // end of the window is counted from one.
    const auto line_at = [&](long long* at_ms) {
        *at_ms = monotonic_ms();
        EXPECT_FALSE(sim.picture_now().empty()) << "SIGUSR1 wrote nothing out";
        return line().size();
    };
    long long still_from = 0, still_to = 0;
    const size_t before = line_at(&still_from);
    usleep(3000000);
    const size_t after = line_at(&still_to);
    const double still_s = (still_to - still_from) / 1000.0;
    const double share = (double)(after - before) / (still_s * 100000.0);
    EXPECT_GT(share, 0.0) << "the refresh sends rows while the screen stands still";
    // At most 5 % of the line, give or take a few rows (84 bytes each) at
    // the window's edges.  The window's ends are the moments the signals
    // were sent, which panelsim takes up later on a busy machine, so the
    // bound is five times loose: a refresh that ignored its share would fill
    // the line.  bench/heal.py reports the figure itself.
    EXPECT_LE(share, 5 * 0.05) << "the refresh keeps to its share of the line";
    RecordProperty("refresh_share_percent", std::to_string(100.0 * share));

    // The board loses its memory; the line stays open and nothing tells.
    const long long reset = monotonic_ms();
    ASSERT_TRUE(sim.board_reset());
    EXPECT_GT(differing(panel_now(), picture), 0u) << "the reset blanked the panel";
    size_t wrong = SIZE_MAX;
    // The period, the rows still wrong, and room for a busy machine: the
    // sanitizer lane runs this beside the rest of the suite, and the
    // refresh makes up at most eight rows after a late wake-up.
    while (monotonic_ms() - reset < (3 * refresh_seconds + 10) * 1000LL) {
        wrong = differing(panel_now(), picture);
        if (wrong == 0)
            break;
    }
    EXPECT_EQ(wrong, 0u) << "the panel is whole again within the refresh period";
    RecordProperty("heal_ms", std::to_string(monotonic_ms() - reset));
    EXPECT_NE(sim.err().find("board reset"), std::string::npos) << sim.err();
}

// Seconds of the held line (CTS off); bench/lcdd_latency.sh runs this test
// with 10 and reports the figures, CI keeps it short.
int stall_seconds()
{
    const char* s = getenv("BRELL_LCDD_STALL_S");
    return s != nullptr && atoi(s) > 0 ? atoi(s) : 3;
}

// LCDd never waits for the panel: a client's noop is answered promptly
// while screens of 30 lines switch at the real line rate, while the board
// holds the line, and across a pulled and returned line; then the panel
// shows exactly the last screen.  Before the sender thread, LCDd stood
// still in every flush: 200-350 ms per switch, over 2 s on a held line.
TEST_F(LcddAtLineRate, ClientRepliesStayPromptWhateverTheLineDoes)
{
    const char* const phase_names[] = {"screen switches at 1,000,000 baud", "line held (CTS off)",
                                       "line pulled and returned"};
    auto line_text = [](char screen, int y, int round) {
        char t[96];
        snprintf(t, sizeof t, "%c%02d round %02d: the quick brown fox jumps over the lazy dog %04d",
                 screen, y, round, y * 37 + round);
        std::string s = t;
        s.resize(80, '.');
        return s;
    };
    for (char sc : {'a', 'b'}) {
        const std::string n(1, sc);
        ASSERT_EQ(client.command("screen_add " + n), "success");
        ASSERT_EQ(client.command("screen_set " + n + " -heartbeat off -priority " +
                                 (sc == 'a' ? "foreground" : "hidden")),
                  "success");
        for (int y = 1; y <= 30; ++y) {
            const std::string w = "l" + std::to_string(y);
            ASSERT_EQ(client.command("widget_add " + n + " " + w + " string"), "success");
            ASSERT_EQ(client.command("widget_set " + n + " " + w + " 1 " + std::to_string(y) +
                                     " \"" + line_text(sc, y, 0) + "\""),
                      "success");
        }
    }
    settled_line();
    Pinger pinger;
    ASSERT_TRUE(pinger.start(port)) << lcdd_log();
    char front = 'a';
    auto switch_screens = [&] {
        const char back = front;
        front = front == 'a' ? 'b' : 'a';
        EXPECT_EQ(client.command(std::string("screen_set ") + back + " -priority hidden"), "success");
        EXPECT_EQ(client.command(std::string("screen_set ") + front + " -priority foreground"),
                  "success");
    };

    pinger.phase = 0;
    for (int i = 0; i < 8; ++i) {
        switch_screens();
        usleep(600000);
    }

    pinger.phase = 1;
    ASSERT_EQ(kill(sim.pid, SIGSTOP), 0);
    const long long held_until = monotonic_ms() + stall_seconds() * 1000LL;
    while (monotonic_ms() < held_until) {
        switch_screens();
        usleep(500000);
    }
    ASSERT_EQ(kill(sim.pid, SIGCONT), 0);
    usleep(1500000);

    pinger.phase = 2;
    ASSERT_EQ(sim.stop(SIGTERM, STOP_LIMIT_MS), 0);
    for (int i = 0; i < 4; ++i) {
        switch_screens();
        usleep(500000);
    }
    start_panel("line2.bin");
    for (int i = 0; i < 3; ++i) {
        usleep(700000);
        switch_screens();
    }
    for (int y = 1; y <= 30; ++y)  // the last change before the panel settles
        ASSERT_EQ(client.command(std::string("widget_set ") + front + " l" + std::to_string(y) +
                                 " 1 " + std::to_string(y) + " \"" + line_text(front, y, 1) + "\""),
                  "success");
    Expected want;
    for (int y = 1; y <= 30; ++y)
        want.text(1, y, line_text(front, y, 1));
    EXPECT_TRUE(panel_shows(want.memory, 20000));
    usleep(500000);
    pinger.finish();

    EXPECT_EQ(pinger.failures, 0);
    for (int p = 0; p < 3; ++p) {
        const std::string f = pinger.figures(p);
        printf("noop replies, %s: %s\n", phase_names[p], f.c_str());
        RecordProperty(std::string("phase") + std::to_string(p), f);
        // A generous bound: the goal is under 150 ms, about a frame of LCDd.
        EXPECT_GE(pinger.worst(p), 0);
        EXPECT_LT(pinger.worst(p), 600) << phase_names[p] << ": " << f << "\n" << lcdd_log();
    }
}

// Big digits drawn by the module's renderer with font: where in the top
// rows of the panel memory m one of them stands exactly, 3 cells wide and
// 4 tall from the top row (the colon's single cell is not counted).
int big_digits_shown(const Memory& m, const CellFont& font, std::string* digits)
{
    static Picture scratch;
    Canvas c;
    canvas_init(&c, &scratch, &font);
    int found = 0;
    for (int column = 0; column + 3 <= c.columns; ++column) {
        bool ink = false;
        for (int y = 0; y < 4 * font.height && !ink; ++y)
            for (int x = column * font.width; x < (column + 3) * font.width && !ink; ++x)
                ink = (m[y * 80 + x / 8] >> (7 - x % 8)) & 1;
        if (!ink)
            continue;
        for (int digit = 0; digit <= 9; ++digit) {
            render_clear(&c);
            render_num(&c, column, digit);
            bool same = true;
            for (int y = 0; y < 4 * font.height && same; ++y)
                for (int x = column * font.width; x < (column + 3) * font.width && same; ++x)
                    same = ((m[y * 80 + x / 8] >> (7 - x % 8)) & 1) == ((scratch.rows[y][x / 8] >> (7 - x % 8)) & 1);
            if (same) {
                ++found;
                *digits += (char)('0' + digit);
                break;
            }
        }
    }
    return found;
}

// Two panels on one LCDd: the module loaded a second time under another
// name (File=), each instance with its own section, device and font; and
// lcdproc's big clock (its K screen) on both, with a 16x32 font and the
// 8x16 default: six digits of three by four cells from the top row.
TEST(LcddTwoPanels, BigClockOnBothWithTheirOwnFonts)
{
    BRELL_REQUIRE(access(kLcdd, X_OK) == 0 && access(kLcdproc, X_OK) == 0, "LCDd or lcdproc (lcdproc)");
    signal(SIGPIPE, SIG_IGN);
    const char* const big_font = "/usr/share/consolefonts/Lat15-Terminus32x16.psf.gz";
    TempDir dir;
    PanelSim sims[2];
    const char* names[2] = {"p1", "p2"};
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(sims[i].start(dir.path, {"--port", names[i], "--capture", dir.path + "/" + names[i] + ".bin",
                                             "--png", std::string(names[i]) + ".png", "--exit-after-idle", "60"},
                                  names[i]));
    const int port = free_port();
    const passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    const std::string conf =
        "[server]\nDriverPath=" + std::string(BRELL_LCDD_MODULE_DIR) + "/\nDriver=brell\nDriver=brell2\n"
        "Bind=127.0.0.1\nPort=" + std::to_string(port) + "\nForeground=yes\n"
        "ReportToSyslog=no\nReportLevel=4\nServerScreen=no\nUser=" + pw->pw_name + "\n"
        "\n[brell]\nDevice=" + dir.path + "/p1\nFont=" + big_font + "\n"
        "\n[brell2]\nFile=brell.so\nDevice=" + dir.path + "/p2\n";
    ASSERT_TRUE(write_file(dir.path + "/LCDd.conf", bytes_of(conf)));
    Background lcdd;
    ASSERT_TRUE(lcdd.start({kLcdd, "-f", "-c", dir.path + "/LCDd.conf"}, dir.path, "lcdd", BRELL_LCDD_PRELOAD));
    Client client;
    ASSERT_TRUE(client.connect_to(port, 10000)) << read_file(dir.path + "/lcdd.err");
    // LCDd lays its screens out for the first driver's grid (16x32 cells:
    // 40x15); the second, 80x30, shows them in its top left corner.
    EXPECT_EQ(client.command("hello"), "connect LCDproc 0.5.9 protocol 0.3 lcd wid 40 hgt 15 cellwid 16 cellhgt 32")
        << read_file(dir.path + "/lcdd.err");

    std::string lp = "[lcdproc]\nServer=127.0.0.1\nPort=" + std::to_string(port) +
                     "\nReportToSyslog=false\n\n[BigClock]\nActive=true\n";
    for (const char* off : {"CPU", "Iface", "Memory", "Load", "TimeDate", "About", "SMP-CPU", "OldTime",
                            "Uptime", "Battery", "CPUGraph", "ProcSize", "Disk", "MiniClock"})
        lp += std::string("\n[") + off + "]\nActive=false\n";
    ASSERT_TRUE(write_file(dir.path + "/lcdproc.conf", bytes_of(lp)));
    Background lcdproc;
    ASSERT_TRUE(lcdproc.start({kLcdproc, "-f", "-c", dir.path + "/lcdproc.conf", "-s", "127.0.0.1", "-p",
                               std::to_string(port), "K"},
                              dir.path, "lcdproc"));

    static CellFont fonts[2];
    ASSERT_EQ(font_load(big_font, &fonts[0]), FONT_OK);
    ASSERT_EQ(font_load(kFont, &fonts[1]), FONT_OK);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i]);
        // The seconds move on: a line read mid-flush may show one old digit.
        const long long deadline = monotonic_ms() + 15000;
        int found = 0;
        std::string digits;
        Memory m;
        while (monotonic_ms() < deadline && found != 6) {
            usleep(200000);
            m = decode(bytes_of(read_file(dir.path + "/" + names[i] + ".bin")));
            digits.clear();
            found = big_digits_shown(m, fonts[i], &digits);
        }
        EXPECT_EQ(found, 6) << "digits seen: " << digits << "\n" << read_file(dir.path + "/lcdd.err");
        size_t below = 0;
        for (size_t at = (size_t)(4 * fonts[i].height) * 80; at < m.size(); ++at)
            below += m[at] != 0;
        EXPECT_EQ(below, 0u) << "the clock keeps to the top four rows";
    }
    lcdproc.stop(SIGTERM, 5000);
    wait_until_lcdd_let_go(client, dir.path + "/lcdd.err");
    EXPECT_EQ(lcdd.stop(SIGTERM, STOP_LIMIT_MS), 0) << read_file(dir.path + "/lcdd.err");
    for (PanelSim& sim : sims)
        sim.stop(SIGTERM, STOP_LIMIT_MS);
}

}  // namespace

