// Pure encoding cost: no port is open, so every link write returns -3
// without a system call and what remains is packing and doubling.
#include <benchmark/benchmark.h>
#include <string.h>

#include "protocol.h"

static void BM_SendRegionFullPanel(benchmark::State& state)
{
    link_close();
    // A checkerboard, so packing sees both byte values.
    for (int y = 0; y < PANEL_HEIGHT; ++y)
        for (int x = 0; x < PANEL_WIDTH; ++x)
            frame_store[y * PANEL_WIDTH + x] = (uint8_t)(((x / 8 + y / 8) & 1));
    for (auto _ : state)
        send_region(0, 0, PANEL_WIDTH, PANEL_HEIGHT);
    state.SetItemsProcessed(state.iterations() * PANEL_WIDTH * PANEL_HEIGHT);
}
BENCHMARK(BM_SendRegionFullPanel);

static void BM_SetAddress(benchmark::State& state)
{
    link_close();
    uint32_t y = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(set_address(0, y));
        y = (y + 1) % PANEL_HEIGHT;
    }
}
BENCHMARK(BM_SetAddress);
