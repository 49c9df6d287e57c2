// panelsim as a program: the pty under COM5 driven through the panel
// library's own link, its picture, trace, capture, pacing and stops.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link.h"
#include "process.h"
#include "protocol.h"
#include "sim_support.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Every command once, ESC ESC in the data and an unknown code.
const Bytes kStream = {0x0E, 0x02, 0x96, 0x0E, 0x01, 0x08, 0x25, 0xAA, 0x0E, 0x0E,
                       0x0E, 0x55, 0x0E, 0xC0, 0x41, 0x0E, 0x0B, 0x0E, 0x03, 0x00};
// The number in front is the offset in kStream of the command's first byte. The data run starts at
// 7 and takes three bytes, 0xAA and 0x0E 0x0E, but counts 2, since a doubled ESC stands for one
// data byte; the column thus moves from 37 to 39, where the 'A' goes.
const char* const kTrace =
    "       0 pwm 150\n"
    "       3 address row 0x08 column 0x25 -> y 8 column 37\n"
    "       7 data y 8 column 37 count 2\n"
    "      10 unknown 0x55\n"
    "      12 char 0x41 'A' y 8 column 39\n"
    "      15 cmd0b\n"
    "      17 cmd03 0\n";

// The picture kStream leaves: 0xAA and 0x0E at (37, 8), (38, 8), 'A' at 39.
std::vector<uint8_t> stream_picture()
{
    // One byte a pixel, row after row, 1 for set. The top bit of a data byte is its leftmost
    // pixel: 0xAA at column 37 sets x 296, 298, 300 and 302 of row 8 and leaves the ones between
    // clear.
    std::vector<uint8_t> p(BOARD_WIDTH * BOARD_HEIGHT, 0);
    for (int b = 0; b < 8; ++b) {
        p[8 * BOARD_WIDTH + 37 * 8 + b] = (0xAA >> (7 - b)) & 1;
        p[8 * BOARD_WIDTH + 38 * 8 + b] = (0x0E >> (7 - b)) & 1;
    }
    // The character's cell starts at row 8 like the data and goes down f.height rows at x 312 to
    // 319. The default font fits because the runs compared with this picture pass no --font.
    const BoardFont& f = default_font();
    for (int r = 0; r < f.height; ++r)
        for (int b = 0; b < 8; ++b)
            p[(8 + r) * BOARD_WIDTH + 39 * 8 + b] = (f.rows[(unsigned char)'A'][r] >> (7 - b)) & 1;
    return p;
}

// Looks every 10 ms, so 5000 allows 500 looks. Callers read the picture right after true, so they
// rely on the file getting its final name only once it is whole.
bool wait_for(const std::string& path, int timeout_ms)
{
    for (int waited = 0; waited < timeout_ms; waited += 10) {
        if (path_exists(path))
            return true;
        usleep(10000);
    }
    return false;
}

bool temp_files_left(const std::string& dir)
{
    DIR* d = opendir(dir.c_str());
    bool found = false;
    while (struct dirent* e = readdir(d))
        found = found || strstr(e->d_name, ".tmp") != nullptr;
    closedir(d);
    return found;
}

TEST(Panelsim, TheLibrarysLinkDrawsThroughTheSlaveLinkedAsCom5)
{
    TempDir dir;
    PanelSim sim;
    ASSERT_TRUE(sim.start(dir.path, {}));
    ASSERT_EQ(OPEN_OK, link_open((dir.path + "/COM5").c_str(), LINK_BAUD));
    // A fixed seed gives the same frame on every run. With a third of the pixels set, about one
    // packed byte in 200 is 0x0E, (2/3)^5 x (1/3)^3, so ESC inside the data is tested too.
    std::mt19937 rng(7);
    for (auto& px : frame_store)
        px = rng() % 3 == 0;
    send_pwm(150);
    send_region(0, 0, PANEL_WIDTH, PANEL_HEIGHT);
    link_close();
    EXPECT_EQ(0, sim.stop(SIGTERM));
    EXPECT_FALSE(path_exists(dir.path + "/COM5")) << "the link outlived panelsim";
    // sizeof counts bytes, which is the number of pixels only while frame_store holds one byte a
    // pixel.
    const std::vector<uint8_t> want(frame_store, frame_store + sizeof frame_store);
    EXPECT_EQ(0u, differing(want, panel_from_png(dir.path + "/panel.png")));
    EXPECT_NE(std::string::npos, sim.err().find("pwm 150")) << sim.err();
    EXPECT_FALSE(temp_files_left(dir.path));
}

TEST(Panelsim, TraceAndCaptureShowEveryByte)
{
    TempDir dir;
    PanelSim sim;
    ASSERT_TRUE(sim.start(dir.path, {"--trace", "--capture", "line.bin"}));
    ASSERT_EQ(OPEN_OK, link_open((dir.path + "/COM5").c_str(), LINK_BAUD));
    EXPECT_EQ(LINK_OK, link_write(kStream.data(), (uint32_t)kStream.size()));
    link_close();
    // Closing the link does not show that panelsim has read everything; the pause gives it time to
    // take the rest from the pty before the signal comes.
    usleep(100000);
    EXPECT_EQ(0, sim.stop(SIGINT));
    EXPECT_EQ(kTrace, sim.out());
    const std::string cap = read_file(dir.path + "/line.bin");
    // The capture holds the raw line, doubled ESC included. Building the string from iterators
    // keeps the final 0x00, which a C string would lose.
    EXPECT_EQ(std::string(kStream.begin(), kStream.end()), cap);
    EXPECT_NE(std::string::npos, sim.err().find("unknown command code 0x55 at offset 10"))
        << sim.err();
    EXPECT_NE(std::string::npos, sim.err().find("0x55 x1")) << sim.err();
    EXPECT_EQ(0u, differing(stream_picture(), panel_from_png(dir.path + "/panel.png")));
}

TEST(Panelsim, DecodeReadsACaptureWithoutAPty)
{
    TempDir dir;
    ASSERT_TRUE(write_file(dir.path + "/line.bin", kStream));
    // There is no sender and no signal: the run must end by itself once the file is read. File
    // names are relative to dir.path, the directory handed to run_process.
    const ProcessResult r = run_process({BRELL_PANELSIM, "--decode", "line.bin", "--trace",
                                         "--png", "big.png", "--scale", "3"},
                                        dir.path, 20000);
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(kTrace, r.out);
    EXPECT_EQ(0u, differing(stream_picture(), panel_from_png(dir.path + "/big.png", 3)));
    // A scaled block is all one value, not just its corner.
    GreyImage g;
    ASSERT_TRUE(read_png(dir.path + "/big.png", &g));
    const int x = 37 * 8, y = 8;  // first pixel of 0xAA: set
    // Set pixels are 0 in the PNG and clear ones 255. Panel pixel (296, 8) becomes columns 888 to
    // 890 of rows 24 to 26 at scale 3.
    for (int dy = 0; dy < 3; ++dy)
        for (int dx = 0; dx < 3; ++dx)
            EXPECT_EQ(0, g.pixels[(size_t)(3 * y + dy) * g.width + 3 * x + dx]);
    // The next bit of 0xAA is clear, so even the last column of its block, 3 x 297 + 2 = 893, must
    // be 255.
    EXPECT_EQ(255, g.pixels[(size_t)(3 * y) * g.width + 3 * (x + 1) + 2]);
    EXPECT_FALSE(path_exists(dir.path + "/COM5"));
}

TEST(Panelsim, PictureIsWrittenWhenTheLineGoesQuietAndOnSigusr1)
{
    TempDir dir;
    PanelSim quiet;
    ASSERT_TRUE(quiet.start(dir.path, {"--quiet-ms", "50"}));
    ASSERT_EQ(OPEN_OK, link_open((dir.path + "/COM5").c_str(), LINK_BAUD));
    link_write(kStream.data(), (uint32_t)kStream.size());
    // The link is still open and no signal has been sent, so only the 50 ms of silence can have
    // caused the picture.
    EXPECT_TRUE(wait_for(dir.path + "/panel.png", 5000)) << "no picture after a quiet line";
    link_close();
    EXPECT_EQ(0u, differing(stream_picture(), panel_from_png(dir.path + "/panel.png")));
    EXPECT_EQ(0, quiet.stop());

    TempDir dir2;
    PanelSim on_signal;
    // A quiet limit of a minute does not run out within the waits below, so the picture can only
    // come from SIGUSR1.
    ASSERT_TRUE(on_signal.start(dir2.path, {"--quiet-ms", "60000"}));
    ASSERT_EQ(OPEN_OK, link_open((dir2.path + "/COM5").c_str(), LINK_BAUD));
    link_write(kStream.data(), (uint32_t)kStream.size());
    usleep(200000);
    EXPECT_FALSE(path_exists(dir2.path + "/panel.png"));
    kill(on_signal.pid, SIGUSR1);
    EXPECT_TRUE(wait_for(dir2.path + "/panel.png", 5000)) << "SIGUSR1 wrote no picture";
    EXPECT_EQ(0u, differing(stream_picture(), panel_from_png(dir2.path + "/panel.png")));
    EXPECT_TRUE(path_exists(dir2.path + "/COM5")) << "SIGUSR1 must not stop it";
    link_close();
    EXPECT_EQ(0, on_signal.stop(SIGHUP));
    EXPECT_FALSE(path_exists(dir2.path + "/COM5"));
}

// A sender that never lets the line go quiet (a refresh, LCDd's redraws):
// the picture is written all the same, about once a second.
TEST(Panelsim, PictureIsWrittenWhileTheLineNeverGoesQuiet)
{
    TempDir dir;
    PanelSim busy;
    ASSERT_TRUE(busy.start(dir.path, {"--quiet-ms", "500"}));
    ASSERT_EQ(OPEN_OK, link_open((dir.path + "/COM5").c_str(), LINK_BAUD));
    link_write(kStream.data(), (uint32_t)kStream.size());
    // A PWM command every 50 ms: never quiet for 500 ms.
    bool written = false;
    for (int i = 0; i < 400 && !written; ++i) {
        send_pwm(i & 0x7F);
        usleep(50000);
        written = path_exists(dir.path + "/panel.png");
    }
    EXPECT_TRUE(written) << "no picture while the line stayed busy";
    if (written) {
        EXPECT_EQ(0u, differing(stream_picture(), panel_from_png(dir.path + "/panel.png")));
    }
    link_close();
    EXPECT_EQ(0, busy.stop());
}

TEST(Panelsim, ExitAfterIdleEndsTheRunAndRemovesTheLink)
{
    TempDir dir;
    PanelSim sim;
    ASSERT_TRUE(sim.start(dir.path, {"--exit-after-idle=0.5", "--png", "idle.png"}));
    ASSERT_EQ(OPEN_OK, link_open((dir.path + "/COM5").c_str(), LINK_BAUD));
    link_write(kStream.data(), (uint32_t)kStream.size());
    link_close();
    EXPECT_EQ(0, sim.wait(10000)) << sim.err();
    EXPECT_FALSE(path_exists(dir.path + "/COM5"));
    EXPECT_EQ(0u, differing(stream_picture(), panel_from_png(dir.path + "/idle.png")));
}

TEST(Panelsim, BaudPacingHoldsTheWriterBack)
{
    // 4 x 480 rows of 84 bytes: 161,280 bytes, 1.6 s on a 1,000,000-baud
    // line.  Unpaced, they pass in a few milliseconds.  The pty's own buffer
    // lets the writer run some 20 KB ahead, and a loaded machine's panelsim
    // has let the writer through at half the line's time: a fifth of it
    // still tells a paced line from none.
    TempDir dir;
    PanelSim sim;
    ASSERT_TRUE(sim.start(dir.path, {"--baud", "1000000"}));
    ASSERT_EQ(OPEN_OK, link_open((dir.path + "/COM5").c_str(), LINK_BAUD));
    for (auto& px : frame_store)
        px = 1;
    const double start = monotonic_s();
    for (int i = 0; i < 4; ++i)
        send_region(0, 0, PANEL_WIDTH, PANEL_HEIGHT);
    link_close();
    const double elapsed = monotonic_s() - start;
    const double line_s = 4.0 * 480 * 84 / 100000;
    EXPECT_GT(elapsed, line_s / 5) << "the writer was not held back";
    EXPECT_LT(elapsed, 10.0);
    usleep(100000);
    EXPECT_EQ(0, sim.stop());
    const std::vector<uint8_t> picture = panel_from_png(dir.path + "/panel.png");
    ASSERT_FALSE(picture.empty());
    size_t set = 0;
    for (uint8_t px : picture)
        set += px;
    EXPECT_EQ((size_t)PANEL_WIDTH * PANEL_HEIGHT, set);
}

// A process's CPU time, user and system, every thread, in seconds.
double cpu_seconds(pid_t pid)
{
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    unsigned long long utime = 0, stime = 0;
    if (paren == std::string::npos ||
        sscanf(stat.c_str() + paren + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu",
               &utime, &stime) != 2)
        return -1;
    return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

// panelsim's share of one core over `seconds` while `act` runs.
template <typename Act> double cpu_share(pid_t pid, double seconds, Act act)
{
    const double wall = monotonic_s(), cpu = cpu_seconds(pid);
    while (monotonic_s() - wall < seconds)
        act();
    return (cpu_seconds(pid) - cpu) / (monotonic_s() - wall);
}

TEST(Panelsim, BaudPacingSleepsWhileNothingOrATrickleIsSent)
{
    // The pacing's own cost, which the quiet bench puts near 0 % with
    // nobody on the port and 2-3 % for a trickle; a pacing that waits awake
    // for its writer costs a whole core.  Load only lowers the figure.
    TempDir dir;
    PanelSim sim;
    ASSERT_TRUE(sim.start(dir.path, {"--baud", "1000000"}));
    const double alone = cpu_share(sim.pid, 2.0, [] { usleep(100000); });
    EXPECT_LT(alone, 0.20) << "with nobody on the port";

    // A background refresh's pace: one 84-byte row every 60 ms.
    ASSERT_EQ(OPEN_OK, link_open((dir.path + "/COM5").c_str(), LINK_BAUD));
    uint8_t y = 0;
    const double trickle = cpu_share(sim.pid, 3.0, [&y] {
        uint8_t row[84] = {0x0E, 0x01, y++, 0x00};
        memset(row + 4, 0xA5, 80);
        link_write(row, sizeof row);
        usleep(60000);
    });
    link_close();
    EXPECT_LT(trickle, 0.20) << "while a sender trickles";
    EXPECT_EQ(0, sim.stop());
}

// readlink reads the link itself, so a target that does not exist is fine, and it adds no
// terminating zero, hence the length n. A missing path or a plain file gives -1 and so an empty
// string.
std::string link_target(const std::string& path)
{
    char target[256] = {0};
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, (size_t)n) : std::string();
}

// What a panelsim killed with SIGKILL leaves: its link and its lock file,
// which nobody holds any more.
void leave_killed_run(const std::string& dir, const std::string& target)
{
    // The lock names the same pty as the link, which is how the next run tells a leftover from a
    // link of the user's. A failed ASSERT ends only this helper, not the test that called it.
    ASSERT_EQ(0, symlink(target.c_str(), (dir + "/COM5").c_str()));
    const std::string lock = "pid 999999 " + target + "\n";
    ASSERT_TRUE(write_file(dir + "/COM5.panelsim", Bytes(lock.begin(), lock.end())));
}

TEST(Panelsim, LeavesOtherFilesNamedCom5Alone)
{
    struct Case {
        const char* name;
        const char* link_to;     // null: a plain file "keep"
        const char* lock_names;  // a dead panelsim's lock file for this pty, or null
        const char* message;
    } cases[] = {
        {"a plain file", nullptr, nullptr, "COM5 exists and is not a link; not touching it"},
        {"the user's own link", "/dev/ttyS0", nullptr,
         "COM5 is a link to /dev/ttyS0 that no panelsim made; not touching it"},
        {"the user's link beside a dead panelsim's lock", "/dev/ttyS0", "/dev/pts/nonexistent",
         "COM5 is a link to /dev/ttyS0 that no panelsim made"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.link_to == nullptr)
            ASSERT_TRUE(write_file(dir.path + "/COM5", {'k', 'e', 'e', 'p'}));
        else
            ASSERT_EQ(0, symlink(c.link_to, (dir.path + "/COM5").c_str()));
        // The lock names another target than the link does, so a dead run's lock alone must not be
        // taken as leave to replace the link.
        if (c.lock_names != nullptr) {
            const std::string lock = std::string("pid 999999 ") + c.lock_names + "\n";
            ASSERT_TRUE(write_file(dir.path + "/COM5.panelsim", Bytes(lock.begin(), lock.end())));
        }
        // panelsim has to refuse by itself: it gets no signal, so a run that took the name would
        // go on until the time limit instead of ending with 1.
        const ProcessResult r = run_process({BRELL_PANELSIM}, dir.path, 10000);
        EXPECT_EQ(1, r.exit_code);
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
        if (c.link_to == nullptr)
            EXPECT_EQ("keep", read_file(dir.path + "/COM5"));
        else
            EXPECT_EQ(c.link_to, link_target(dir.path + "/COM5"));
        EXPECT_FALSE(path_exists(dir.path + "/panel.png")) << "a picture from a run that never began";
    }

    // A link left by a run that was killed is replaced, and goes at exit
    // with its lock file.
    TempDir dir2;
    leave_killed_run(dir2.path, "/dev/pts/nonexistent");
    PanelSim again;
    ASSERT_TRUE(again.start(dir2.path, {"--port", "COM5"}));
    const std::string target = link_target(dir2.path + "/COM5");
    // Nine is the length of "/dev/pts/"; together with the next check this shows that the link was
    // moved to a new pty, not just kept.
    EXPECT_EQ(0, strncmp(target.c_str(), "/dev/pts/", 9));
    EXPECT_NE("/dev/pts/nonexistent", target);
    EXPECT_NE(std::string::npos, again.err().find("replacing COM5 -> /dev/pts/nonexistent"));
    EXPECT_EQ(0, again.stop());
    EXPECT_FALSE(path_exists(dir2.path + "/COM5"));
    EXPECT_FALSE(path_exists(dir2.path + "/COM5.panelsim"));
}

// A second panelsim on the same name is refused and the first goes on
// undisturbed; at exit a panelsim removes only the link it made.
TEST(Panelsim, LeavesARunningPanelsimsLinkAlone)
{
    TempDir dir;
    PanelSim first;
    ASSERT_TRUE(first.start(dir.path, {}));
    const std::string target = link_target(dir.path + "/COM5");
    // The second run gets another picture name, so that second.png would give it away if it got as
    // far as writing one.
    const ProcessResult second = run_process({BRELL_PANELSIM, "--png", "second.png"}, dir.path, 10000);
    EXPECT_EQ(1, second.exit_code);
    EXPECT_NE(std::string::npos,
              second.err.find("COM5 is in use by a running panelsim (pid " + std::to_string(first.pid) + ")"))
        << second.err;
    EXPECT_EQ(target, link_target(dir.path + "/COM5"));
    ASSERT_EQ(OPEN_OK, link_open((dir.path + "/COM5").c_str(), LINK_BAUD));
    EXPECT_EQ(LINK_OK, link_write(kStream.data(), (uint32_t)kStream.size()));
    link_close();
    usleep(100000);
    EXPECT_EQ(0, first.stop());
    EXPECT_EQ(0u, differing(stream_picture(), panel_from_png(dir.path + "/panel.png")));
    EXPECT_FALSE(path_exists(dir.path + "/COM5"));
    EXPECT_FALSE(path_exists(dir.path + "/COM5.panelsim"));
    EXPECT_FALSE(path_exists(dir.path + "/second.png"));

    // The user points COM5 elsewhere while panelsim runs: that link stays.
    TempDir dir2;
    PanelSim sim;
    ASSERT_TRUE(sim.start(dir2.path, {}));
    // The link is swapped behind panelsim's back: at exit it has to look at where COM5 points now,
    // not only at whether the name exists. Its own lock file goes all the same.
    ASSERT_EQ(0, unlink((dir2.path + "/COM5").c_str()));
    ASSERT_EQ(0, symlink("/dev/ttyS0", (dir2.path + "/COM5").c_str()));
    EXPECT_EQ(0, sim.stop());
    EXPECT_EQ("/dev/ttyS0", link_target(dir2.path + "/COM5"));
    EXPECT_FALSE(path_exists(dir2.path + "/COM5.panelsim"));
}

// A second stop signal while panelsim writes its last picture (a script's
// timeout and its own kill, say) neither kills it nor leaves half a
// picture: many pairs in a row, the large scale to make the write last.
TEST(Panelsim, ASecondStopSignalDoesNotCutTheLastPictureShort)
{
    // The gaps move the second signal around: 20 or 100 ms after the first at the large scale, or
    // right behind it at scale 1, repeated 20 times because where it falls varies from run to run.
    struct Case {
        int first, second;
        int scale;
        int gap_us;  // between the two signals
        int runs;
    } cases[] = {
        {SIGTERM, SIGTERM, 8, 20000, 4},
        {SIGINT, SIGTERM, 8, 100000, 2},
        {SIGTERM, SIGINT, 1, 0, 20},
    };
    for (const Case& c : cases) {
        for (int run = 0; run < c.runs; ++run) {
            SCOPED_TRACE("signals " + std::to_string(c.first) + ", " + std::to_string(c.second) +
                         " scale " + std::to_string(c.scale) + " run " + std::to_string(run));
            TempDir dir;
            PanelSim sim;
            // At scale 8 the PNG is 5120 x 3840 pixels. The long quiet limit keeps a picture from
            // being written earlier, so the one compared below is the one written on the stop
            // signal.
            ASSERT_TRUE(sim.start(dir.path, {"--scale", std::to_string(c.scale), "--quiet-ms", "60000"}));
            ASSERT_EQ(OPEN_OK, link_open((dir.path + "/COM5").c_str(), LINK_BAUD));
            link_write(kStream.data(), (uint32_t)kStream.size());
            link_close();
            usleep(50000);
            kill(sim.pid, c.first);
            usleep(c.gap_us);
            kill(sim.pid, c.second);
            EXPECT_EQ(0, sim.wait(30000)) << sim.err();
            EXPECT_EQ(0u, differing(stream_picture(), panel_from_png(dir.path + "/panel.png", c.scale)));
            EXPECT_FALSE(temp_files_left(dir.path));
            EXPECT_FALSE(path_exists(dir.path + "/COM5"));
        }
    }
}

// The idle limit waits for a sender: a late one still finds the port.
TEST(Panelsim, ExitAfterIdleWaitsForTheFirstByte)
{
    TempDir dir;
    PanelSim sim;
    ASSERT_TRUE(sim.start(dir.path, {"--exit-after-idle", "0.2"}));
    usleep(1000000);  // five limits without a sender
    ASSERT_TRUE(path_exists(dir.path + "/COM5")) << "ended before any sender came: " << sim.err();
    ASSERT_EQ(OPEN_OK, link_open((dir.path + "/COM5").c_str(), LINK_BAUD));
    link_write(kStream.data(), (uint32_t)kStream.size());
    link_close();
    EXPECT_EQ(0, sim.wait(10000)) << sim.err();
    EXPECT_FALSE(path_exists(dir.path + "/COM5"));
    EXPECT_EQ(0u, differing(stream_picture(), panel_from_png(dir.path + "/panel.png")));
}

TEST(Panelsim, RefusesBadOptionsAndFonts)
{
    TempDir dir;
    ASSERT_TRUE(write_file(dir.path + "/notafont", {1, 2, 3, 4, 5}));
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
    } cases[] = {
        {{"--font", "notafont"}, 1, "is not a PSF font"},
        {{"--font", "missing.psf"}, 1, "cannot be read"},
        // A bad value names what is allowed.
        {{"--scale", "0"}, 2,
         "panelsim: bad value for --scale: 0 (a whole number, 1..16: panel pixels to a side of a PNG pixel)\n"
         "Try 'panelsim --help'.\n"},
        {{"--scale=17"}, 2,
         "panelsim: bad value for --scale: 17 (a whole number, 1..16: panel pixels to a side of a PNG pixel)\n"
         "Try 'panelsim --help'.\n"},
        {{"--baud", "fast"}, 2,
         "panelsim: bad value for --baud: fast (a whole number of bits a second, 0..100000000; 0: as fast as the "
         "pty goes)\nTry 'panelsim --help'.\n"},
        {{"--baud"}, 2, "panelsim: --baud needs a value\nTry 'panelsim --help'.\n"},
        {{"--frobnicate"}, 2, "panelsim: unknown option --frobnicate\nTry 'panelsim --help'.\n"},
        {{"COM6"}, 2, "panelsim: unexpected argument COM6\nTry 'panelsim --help'.\n"},
        {{"--png", "missing/p.png"}, 1, "cannot write the picture missing/p.png: No such file or directory"},
        {{"--png", "."}, 1, "cannot write the picture .: Is a directory"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {BRELL_PANELSIM};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ProcessResult r = run_process(argv, dir.path, 10000);
        EXPECT_EQ(c.code, r.exit_code) << c.message;
        if (c.code == 2)  // a usage error: its one line and where to read on, nothing else
            EXPECT_EQ(c.message, r.err);
        else
            EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
        EXPECT_FALSE(path_exists(dir.path + "/COM5"));
    }
    const ProcessResult help = run_process({BRELL_PANELSIM, "--help"}, dir.path, 10000);
    EXPECT_EQ(0, help.exit_code);
    EXPECT_NE(std::string::npos, help.out.find("past byte column 79 is dropped and counted"));
    // The assumptions are written once, in the decoder's header.
    EXPECT_NE(std::string::npos, help.out.find(BOARD_FIRMWARE_ASSUMPTIONS)) << help.out;
}

// A port another program listens on: the reason is the bind's own.
TEST(Panelsim, ATakenLiveViewPortIsNamedWithItsReason)
{
    const int taken = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(taken, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(taken, (sockaddr*)&address, sizeof address), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    ASSERT_EQ(getsockname(taken, (sockaddr*)&address, &size), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));
    TempDir dir;
    const ProcessResult r = run_process({BRELL_PANELSIM, "--http", port}, dir.path, 20000);
    close(taken);
    EXPECT_EQ(1, r.exit_code);
    EXPECT_NE(std::string::npos,
              r.err.find("panelsim: the live view cannot listen on 127.0.0.1:" + port + ": Address already in use\n"))
        << r.err;
}

}  // namespace
