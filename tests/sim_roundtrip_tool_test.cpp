// brellview's binary into panelsim's binary: what the panel would show.
#include <signal.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"
#include "sim_support.h"

namespace {

typedef std::vector<uint8_t> Picture;  // 640x480, 1 set

std::string describe(const Picture& want, const Picture& got)
{
    if (got.size() != want.size())
        return "no picture of 640x480";
    std::string s;
    size_t wrong = 0;
    for (size_t i = 0; i < want.size(); ++i)
        if (want[i] != got[i] && ++wrong <= 5)
            s += " (" + std::to_string(i % 640) + ", " + std::to_string(i / 640) + ")";
    return wrong ? std::to_string(wrong) + " pixels differ, first at" + s : "";
}

// Runs brellview with args in dir against a panelsim started with sim_args;
// returns the picture panelsim kept.
Picture run_tool(const TempDir& dir, const std::vector<std::string>& args,
                 const std::vector<std::string>& sim_args, ProcessResult* tool,
                 std::string* sim_err = nullptr, double* seconds = nullptr)
{
    PanelSim sim;
    if (!sim.start(dir.path, sim_args)) {
        ADD_FAILURE() << "panelsim did not start: " << sim.err();
        return {};
    }
    std::vector<std::string> argv = {BRELL_BRELLVIEW};
    argv.insert(argv.end(), args.begin(), args.end());
    const double start = monotonic_s();
    *tool = run_process(argv, dir.path, 60000, ChildStdin::dev_null);
    if (seconds)
        *seconds = monotonic_s() - start;
    usleep(100000);
    EXPECT_EQ(0, sim.stop(SIGTERM));
    if (sim_err)
        *sim_err = sim.err();
    return panel_from_png(dir.path + "/panel.png");
}

TEST(ToolOnVirtualPanel, SmallPictureLandsTopLeftOverCheckerboardAndCaption)
{
    // 100 x 60: twelve whole bytes a row are sent (96 pixels), the last four
    // pixels are not.  Groups of 00001110 make 0x0E data bytes.
    const int w = 100, h = 60;
    std::mt19937 rng(11);
    std::vector<uint8_t> pixels((size_t)w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int group = (x / 8 + y) % 3;
            pixels[(size_t)y * w + x] =
                group == 0 ? ((0x0E >> (7 - x % 8)) & 1) : (uint8_t)(rng() & 1);
        }
    TempDir dir;
    ASSERT_TRUE(write_file(dir.path + "/pic.bmp", make_bmp(w, h, pixels)));
    ProcessResult tool;
    std::string err;
    const Picture got = run_tool(dir, {"pic.bmp", "270"}, {}, &tool, &err);
    EXPECT_EQ(0, tool.exit_code) << tool.out << tool.err;
    EXPECT_NE(std::string::npos, tool.out.find("Breite : 100\n")) << tool.out;

    Picture want = start_picture();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 96; ++x)
            want[(size_t)y * 640 + x] = pixels[(size_t)y * w + x];
    EXPECT_EQ("", describe(want, got));
    // PWM 270: low byte 0x0E, sent doubled, after the 150 of the start.
    EXPECT_NE(std::string::npos, err.find(", pwm 14")) << err;
    EXPECT_NE(std::string::npos, err.find(" 0 unknown codes, 0 broken commands")) << err;
    EXPECT_NE(std::string::npos, err.find(" 0 dropped past column 79")) << err;
}

// The bundled example read as brellview reads it: rows bottom-up from offset 62.
Picture example_picture()
{
    const std::string f = read_file(BRELL_EXAMPLE_BMP);
    Picture p(640 * 480, 0);
    if (f.size() < 62 + 80 * 480)
        return {};
    for (int j = 0; j < 480; ++j)
        for (int x = 0; x < 640; ++x)
            p[(size_t)(479 - j) * 640 + x] = ((uint8_t)f[62 + j * 80 + x / 8] >> (7 - x % 8)) & 1;
    return p;
}

TEST(ToolOnVirtualPanel, BundledExampleFillsThePanelAlsoAtTheLineRate)
{
    const Picture want = example_picture();
    ASSERT_FALSE(want.empty()) << BRELL_EXAMPLE_BMP;
    for (const char* baud : {"0", "1000000"}) {
        SCOPED_TRACE(baud);
        TempDir dir;
        ProcessResult tool;
        double seconds = 0;
        const Picture got = run_tool(dir, {BRELL_EXAMPLE_BMP}, {"--baud", baud}, &tool, nullptr,
                                     &seconds);
        EXPECT_EQ(0, tool.exit_code) << tool.out << tool.err;
        EXPECT_EQ("", describe(want, got));
        // About 80 KB: 0.8 s on the line; the pty lets the tool run ahead by
        // its buffer, so only a loose lower bound.
        if (baud[0] != '0') {
            EXPECT_GT(seconds, 0.4);
        }
    }
}

}  // namespace
