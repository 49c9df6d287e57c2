// Cost of drawing and rotating the 12-edge demo cube: the demo's step on a
// picture, and the edges alone on the frame store.  Nothing is sent:
// drawing never touches the link.
#include <benchmark/benchmark.h>
#include <string.h>

#include "demo_cube.h"
#include "draw.h"
#include "protocol.h"

// One demo frame: the picture cleared, then 12 brell_draw_line3d (each
// rebuilds the matrix).
static void BM_CubeStep(benchmark::State& state)
{
    static brell_picture cube;
    uint32_t step = 0;
    for (auto _ : state) {
        cube_draw_step(step++, &cube);
        benchmark::DoNotOptimize(cube.rows[240][40]);
    }
}
BENCHMARK(BM_CubeStep);

// The 12 edges alone, without clearing the 300 KiB store, over a whole turn.
static void BM_CubeEdgesOnly(benchmark::State& state)
{
    static const int8_t corner[8][3] = {
        {-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {-1, -1, 1}, {1, -1, 1}, {-1, 1, 1}, {1, 1, 1},
    };
    static const uint8_t edge[12][2] = {
        {0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7},
    };
    const int32_t h = CUBE_HALF_SIDE;
    uint32_t step = 0;
    for (auto _ : state) {
        uint8_t ax, ay, az;
        cube_angles(step++, &ax, &ay, &az);
        for (const auto& e : edge) {
            const int8_t* a = corner[e[0]];
            const int8_t* b = corner[e[1]];
            draw_line3d(a[0] * h, a[1] * h, a[2] * h, b[0] * h, b[1] * h, b[2] * h, ax, ay, az);
        }
        benchmark::DoNotOptimize(frame_store[PANEL_WIDTH * 240 + 320]);
    }
}
BENCHMARK(BM_CubeEdgesOnly);

static void BM_SetRotation(benchmark::State& state)
{
    uint8_t a = 0;
    for (auto _ : state) {
        set_rotation(a, (uint8_t)(a * 2), (uint8_t)(a * 3));
        benchmark::DoNotOptimize(rotation_matrix[1][1]);
        a = (uint8_t)((a + 1) % 64);
    }
}
BENCHMARK(BM_SetRotation);

static void BM_ClearFrame(benchmark::State& state)
{
    for (auto _ : state) {
        clear_frame();
        benchmark::DoNotOptimize(frame_store[0]);
    }
}
BENCHMARK(BM_ClearFrame);

// The panel's diagonal, 640 pixels each through its own bounds test.
static void BM_DrawLineDiagonal(benchmark::State& state)
{
    for (auto _ : state) {
        draw_line(0, 0, 639, 479);
        benchmark::DoNotOptimize(frame_store[0]);
    }
    state.SetItemsProcessed(state.iterations() * 639);
}
BENCHMARK(BM_DrawLineDiagonal);
