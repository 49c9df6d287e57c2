// panelsim as a program: the pty under COM5 driven through the panel
// library's own link, its picture, trace, capture, pacing and stops.
#include <dirent.h>
#include <signal.h>
#include <string.h>
#include <time.h>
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

double now_s()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Every command once, ESC ESC in the data and an unknown code.
const Bytes kStream = {0x0E, 0x02, 0x96, 0x0E, 0x01, 0x08, 0x25, 0xAA, 0x0E, 0x0E,
                       0x0E, 0x55, 0x0E, 0xC0, 0x41, 0x0E, 0x0B, 0x0E, 0x03, 0x00};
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
    std::vector<uint8_t> p(BOARD_WIDTH * BOARD_HEIGHT, 0);
    for (int b = 0; b < 8; ++b) {
        p[8 * BOARD_WIDTH + 37 * 8 + b] = (0xAA >> (7 - b)) & 1;
        p[8 * BOARD_WIDTH + 38 * 8 + b] = (0x0E >> (7 - b)) & 1;
    }
    const BoardFont& f = default_font();
    for (int r = 0; r < f.height; ++r)
        for (int b = 0; b < 8; ++b)
            p[(8 + r) * BOARD_WIDTH + 39 * 8 + b] = (f.rows[(unsigned char)'A'][r] >> (7 - b)) & 1;
    return p;
}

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
    std::mt19937 rng(7);
    for (auto& px : frame_store)
        px = rng() % 3 == 0;
    send_pwm(150);
    send_region(0, 0, PANEL_WIDTH, PANEL_HEIGHT);
    link_close();
    EXPECT_EQ(0, sim.stop(SIGTERM));
    EXPECT_FALSE(path_exists(dir.path + "/COM5")) << "the link outlived panelsim";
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
    usleep(100000);
    EXPECT_EQ(0, sim.stop(SIGINT));
    EXPECT_EQ(kTrace, sim.out());
    const std::string cap = read_file(dir.path + "/line.bin");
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
    for (int dy = 0; dy < 3; ++dy)
        for (int dx = 0; dx < 3; ++dx)
            EXPECT_EQ(0, g.pixels[(size_t)(3 * y + dy) * g.width + 3 * x + dx]);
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
    EXPECT_TRUE(wait_for(dir.path + "/panel.png", 5000)) << "no picture after a quiet line";
    link_close();
    EXPECT_EQ(0u, differing(stream_picture(), panel_from_png(dir.path + "/panel.png")));
    EXPECT_EQ(0, quiet.stop());

    TempDir dir2;
    PanelSim on_signal;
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

TEST(Panelsim, ExitAfterIdleEndsTheRunAndRemovesTheLink)
{
    TempDir dir;
    PanelSim sim;
    ASSERT_TRUE(sim.start(dir.path, {"--exit-after-idle", "0.5", "--png", "idle.png"}));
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
    // lets the writer run some 20 KB ahead, hence the loose bound.
    TempDir dir;
    PanelSim sim;
    ASSERT_TRUE(sim.start(dir.path, {"--baud", "1000000"}));
    ASSERT_EQ(OPEN_OK, link_open((dir.path + "/COM5").c_str(), LINK_BAUD));
    for (auto& px : frame_store)
        px = 1;
    const double start = now_s();
    for (int i = 0; i < 4; ++i)
        send_region(0, 0, PANEL_WIDTH, PANEL_HEIGHT);
    link_close();
    const double elapsed = now_s() - start;
    EXPECT_GT(elapsed, 1.0) << "the writer was not held back";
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

TEST(Panelsim, LeavesOtherFilesNamedCom5Alone)
{
    TempDir dir;
    ASSERT_TRUE(write_file(dir.path + "/COM5", {'k', 'e', 'e', 'p'}));
    PanelSim sim;
    EXPECT_FALSE(sim.start(dir.path, {}, "COM5", 5000));
    EXPECT_EQ("keep", read_file(dir.path + "/COM5"));
    EXPECT_NE(std::string::npos, sim.err().find("not a link")) << sim.err();
    EXPECT_FALSE(path_exists(dir.path + "/panel.png")) << "a picture from a run that never began";

    // A link left by a run that was killed is replaced.
    TempDir dir2;
    ASSERT_EQ(0, symlink("/dev/pts/nonexistent", (dir2.path + "/COM5").c_str()));
    PanelSim again;
    ASSERT_TRUE(again.start(dir2.path, {"--port", "COM5"}));
    char target[256] = {0};
    ASSERT_GT(readlink((dir2.path + "/COM5").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(0, strncmp(target, "/dev/pts/", 9));
    EXPECT_STRNE("/dev/pts/nonexistent", target);
    EXPECT_EQ(0, again.stop());
    EXPECT_FALSE(path_exists(dir2.path + "/COM5"));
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
        {{"--scale", "0"}, 2, "bad value for --scale"},
        {{"--baud"}, 2, "needs a value"},
        {{"--frobnicate"}, 2, "unknown option"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {BRELL_PANELSIM};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ProcessResult r = run_process(argv, dir.path, 10000);
        EXPECT_EQ(c.code, r.exit_code) << c.message;
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
        EXPECT_FALSE(path_exists(dir.path + "/COM5"));
    }
    const ProcessResult help = run_process({BRELL_PANELSIM, "--help"}, dir.path, 10000);
    EXPECT_EQ(0, help.exit_code);
    EXPECT_NE(std::string::npos, help.out.find("past byte column 79 is dropped and counted"));
}

}  // namespace
