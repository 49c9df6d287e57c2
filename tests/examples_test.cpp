// examples/two_panels: two virtual panels driven from one thread, each
// showing exactly its own picture and the name of its own port; a port that
// does not open is named, with exit 1.
#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"
#include "sim_support.h"

namespace {

typedef std::vector<uint8_t> Picture;  // 640x480, 1 set

void line(Picture* p, int x0, int y0, int x1, int y1)  // rows and columns only
{
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            (*p)[(size_t)y * 640 + x] = 1;
}

// The board draws each character into the byte column at the address,
// replacing what was there; the address moves on by one byte column.
void label(Picture* p, const std::string& text)
{
    const BoardFont& f = default_font();
    for (size_t i = 0; i < text.size(); ++i)
        for (int r = 0; r < f.height; ++r)
            for (int b = 0; b < 8; ++b)
                (*p)[(size_t)(8 + r) * 640 + (2 + i) * 8 + b] = (f.rows[(uint8_t)text[i]][r] >> (7 - b)) & 1;
}

Picture border_and_cross(const std::string& port)
{
    Picture p(640 * 480);
    line(&p, 0, 0, 639, 0);
    line(&p, 0, 479, 639, 479);
    line(&p, 0, 0, 0, 479);
    line(&p, 639, 0, 639, 479);
    line(&p, 0, 240, 639, 240);
    line(&p, 320, 0, 320, 479);
    label(&p, "A: " + port);
    return p;
}

Picture boxes(const std::string& port)
{
    Picture p(640 * 480);
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column) {
            const int x0 = 40 + column * 150, y0 = 60 + row * 140;
            line(&p, x0, y0, x0 + 110, y0);
            line(&p, x0, y0 + 100, x0 + 110, y0 + 100);
            line(&p, x0, y0, x0, y0 + 100);
            line(&p, x0 + 110, y0, x0 + 110, y0 + 100);
        }
    label(&p, "B: " + port);
    return p;
}

TEST(TwoPanels, EachPanelShowsItsOwnPictureAndPort)
{
    TempDir a, b;
    PanelSim sim_a, sim_b;
    ASSERT_TRUE(sim_a.start(a.path, {})) << sim_a.err();
    ASSERT_TRUE(sim_b.start(b.path, {})) << sim_b.err();
    // Short names, so that the labels fit a row: each panel's own folder.
    const ProcessResult r = run_process({BRELL_TWO_PANELS, "COM5", b.path + "/COM5"}, a.path, 60000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(sim_a.stop(SIGTERM), 0);
    EXPECT_EQ(sim_b.stop(SIGTERM), 0);
    EXPECT_EQ(differing(panel_from_png(a.path + "/panel.png"), border_and_cross("COM5")), 0u);
    const std::string port_b = b.path + "/COM5";
    EXPECT_EQ(differing(panel_from_png(b.path + "/panel.png"), boxes(port_b.size() > 60 ? port_b.substr(port_b.size() - 60) : port_b)), 0u);
}

TEST(TwoPanels, APortThatDoesNotOpenIsNamed)
{
    TempDir a;
    PanelSim sim;
    ASSERT_TRUE(sim.start(a.path, {})) << sim.err();
    const ProcessResult r = run_process({BRELL_TWO_PANELS, "COM5", a.path + "/nothing-here"}, a.path, 60000);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("two_panels: " + a.path + "/nothing-here: "), std::string::npos) << r.err;
    EXPECT_EQ(sim.stop(SIGTERM), 0);
}

}  // namespace
