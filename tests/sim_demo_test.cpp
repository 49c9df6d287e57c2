// The cube demo end to end: plughost --cube with the built brellplug.so, the
// port a pseudo-terminal, the stream decoded as the board would store it.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "demo_cube.h"
#include "panelsim_decoder.h"
#include "process.h"
#include "protocol.h"
#include "test_pty.h"

namespace {

// Compares two routes to the same picture: bytes captured from a child process and replayed into a
// decoder, and frames cut in this process by the cube functions. The caller opens the pty,
// run_plughost collects the exit result and the stream, and the decoder is fed only after the run
// has ended. A second test needs no pty and checks only that bad step counts are refused.
const int RUN_LIMIT_MS = 30000;

struct HostRun {
    ProcessResult result;
    std::vector<uint8_t> stream;
};

HostRun run_plughost(const std::vector<std::string>& args, TestPty* pty)
{
    HostRun run;
    // Draining starts before the child does: a pty buffers only a little, so a writer with no
    // reader would block until the time limit.
    PtyDrain drain(pty->master);
    std::vector<std::string> argv = {built_binary("sim/plughost"), "--port", pty->slave_path};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(built_binary("driver/brellplug.so"));
    run.result = run_process(argv, "", RUN_LIMIT_MS);
    run.stream = drain.stop(200, 10000);
    return run;
}

TEST(CubeDemo, LastStepIsOnThePanelWithItsMarkers)
{
    TestPty pty;
    if (!test_pty_open(&pty))
        GTEST_SKIP() << "no pseudo-terminal available";
    const HostRun run = run_plughost({"--cube", "3"}, &pty);
    test_pty_close(&pty);
    ASSERT_FALSE(run.result.timed_out);
    ASSERT_EQ(run.result.exit_code, 0) << run.result.err;
    // Frames count from 1 across all steps, four to a step: the last quadrant of step 2 is 2 * 4 +
    // 3 + 1 = 12.
    EXPECT_NE(run.result.out.find("frame 1 (cube step 0): tl\n"), std::string::npos) << run.result.out;
    EXPECT_NE(run.result.out.find("frame 12 (cube step 2): br\n"), std::string::npos) << run.result.out;

    static PanelDecoder board;
    decoder_init(&board, nullptr, nullptr, nullptr);
    decoder_feed(&board, run.stream.data(), run.stream.size());
    decoder_flush(&board);
    // Four quadrants of 240 rows, three steps: every row fully rewritten.
    EXPECT_EQ(board.counts.data_stored, 3u * 4u * 240u * 40u);
    EXPECT_EQ(board.counts.data_dropped, 0u);

    // What the panel must show: step 2, each quadrant with its markers.
    static uint8_t want[PANEL_HEIGHT][PANEL_WIDTH];
    static uint8_t frame[HOST_FRAME_BYTES];
    static brell_picture cube;
    // Steps count from 0, so a run of 3 ends on step 2, whose four quadrants overwrite everything
    // the earlier steps stored.
    cube_draw_step(2, &cube);
    for (int q = QUAD_TOP_LEFT; q <= QUAD_BOTTOM_RIGHT; ++q) {
        ASSERT_EQ(cube_host_frame(&cube, q, frame), CUBE_OK);
        for (int y = 0; y < HOST_FRAME_HEIGHT; ++y)
            memcpy(&want[(q / 2) * 240 + y][(q % 2) * 320], frame + y * HOST_FRAME_WIDTH, HOST_FRAME_WIDTH);
    }
    // Every mismatch is counted, but only the first five are reported one by one.
    int wrong = 0;
    for (int y = 0; y < PANEL_HEIGHT; ++y)
        for (int x = 0; x < PANEL_WIDTH; ++x)
            if (decoder_pixel(&board, x, y) != want[y][x] && ++wrong <= 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << decoder_pixel(&board, x, y);
    EXPECT_EQ(wrong, 0);
}

TEST(CubeDemo, StepsMustBeAPositiveCount)
{
    for (const char* steps : {"0", "-3", "many"}) {
        const ProcessResult r = run_process({built_binary("sim/plughost"), "--cube", steps,
                                             built_binary("driver/brellplug.so")},
                                            "", RUN_LIMIT_MS);
        EXPECT_EQ(r.exit_code, 2) << steps;
        EXPECT_NE(r.err.find("--cube"), std::string::npos) << r.err;
    }
}

}  // namespace
