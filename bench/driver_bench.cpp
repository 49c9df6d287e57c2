// LCD_SendToGfxMemory per host frame: with no port open (every write -3 at
// once, so what remains is marker test, packing and ESC doubling) and into
// a drained pseudo-terminal (480 real writes).  Compare with the line time
// of one quadrant frame at 1,000,000 baud: 240 x (4 + 40) bytes at 10 bits
// each, about 106 ms.
#include <benchmark/benchmark.h>
#include <string.h>

#include "brellplug.h"
#include "link.h"
#include "test_pty.h"

static uint8_t frame[HOST_FRAME_BYTES];

// Diagonal runs of three pixels: every byte value the packing meets on a
// real picture, 0x0E (doubled) among them; bottom-right quadrant.
static void fill_frame()
{
    for (int y = 0; y < HOST_FRAME_HEIGHT; ++y)
        for (int x = 0; x < HOST_FRAME_WIDTH; ++x)
            frame[y * HOST_FRAME_WIDTH + x] = (uint8_t)((x + y) % 16 < 3);
    frame[1] = frame[2] = frame[3] = 1;
    frame[4] = 0;
}

static void BM_SendToGfxMemoryNoPort(benchmark::State& state)
{
    fill_frame();
    link_close();
    for (auto _ : state)
        LCD_SendToGfxMemory(frame, 0, 0, 0, 0, 0);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendToGfxMemoryNoPort)->Unit(benchmark::kMicrosecond);

static void BM_SendToGfxMemoryPty(benchmark::State& state)
{
    fill_frame();
    TestPty pty;
    if (!test_pty_open(&pty)) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    PtyDrain drain(pty.master);
    // Opens the pty on the first run of this benchmark; later runs keep it.
    if (LCD_SetIOPropertys(pty.slave_path.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) != 0) {
        state.SkipWithError("the driver could not open the pty");
        return;
    }
    for (auto _ : state)
        LCD_SendToGfxMemory(frame, 0, 0, 0, 0, 0);
    LCD_CleanUp();
    const size_t bytes = drain.stop(100, 20000).size();
    state.SetItemsProcessed(state.iterations());
    state.counters["line_bytes_per_frame"] =
        benchmark::Counter((double)bytes / (double)state.iterations());
    test_pty_close(&pty);
}
// One run only: the driver starts once per load, LCD_CleanUp ends it.
BENCHMARK(BM_SendToGfxMemoryPty)->Unit(benchmark::kMicrosecond)->Iterations(2000);
