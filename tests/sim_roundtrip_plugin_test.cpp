// The plug-in, loaded by plughost, into panelsim: frames land in the
// quadrants their markers select.
#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plughost_frames.h"
#include "process.h"
#include "sim_support.h"

namespace {

typedef std::vector<uint8_t> Picture;

void place(Picture& p, int q)
{
    static uint8_t frame[HOST_FRAME_BYTES];
    test_frame(q, frame);
    const int x0 = (q & 1) ? 320 : 0, y0 = (q & 2) ? 240 : 0;
    for (int y = 0; y < HOST_FRAME_HEIGHT; ++y)
        for (int x = 0; x < HOST_FRAME_WIDTH; ++x)
            p[(size_t)(y0 + y) * 640 + x0 + x] = frame[y * HOST_FRAME_WIDTH + x];
}

struct Case {
    const char* frames;
    std::vector<int> placed;  // quadrants that end up with their test frame
};

TEST(PluginOnVirtualPanel, FramesLandInTheQuadrantsTheirMarkersSelect)
{
    const Case cases[] = {
        {"test:tl,tr,bl,br", {QUAD_TOP_LEFT, QUAD_TOP_RIGHT, QUAD_BOTTOM_LEFT, QUAD_BOTTOM_RIGHT}},
        {"test:br,none,tr", {QUAD_BOTTOM_RIGHT, QUAD_TOP_RIGHT}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        TempDir dir;
        PanelSim sim;
        ASSERT_TRUE(sim.start(dir.path, {})) << sim.err();
        const ProcessResult host =
            run_process({BRELL_PLUGHOST, "--pwm", "150", "--frames", c.frames, BRELL_PLUGIN},
                        dir.path, 60000);
        EXPECT_EQ(0, host.exit_code) << host.out << host.err;
        usleep(100000);
        EXPECT_EQ(0, sim.stop());
        Picture want(640 * 480, 0);
        for (int q : c.placed)
            place(want, q);
        EXPECT_EQ(0u, differing(want, panel_from_png(dir.path + "/panel.png")));
        // Start and stop sequences hold only codes the board knows.
        const std::string err = sim.err();
        EXPECT_NE(std::string::npos, err.find(" 0 unknown codes, 0 broken commands")) << err;
    }
}

}  // namespace
