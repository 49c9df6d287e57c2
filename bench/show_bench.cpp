// The change-only display and brellshow's frame pipeline, without a panel:
//
//   bytes     what brell_display_show puts on the line for each case, against the
//             exact optimum found here by another method (per row, the
//             cheapest last span over all its starts: O(80^2)), and against
//             one span from the first to the last changed byte per row (the
//             cover used before)
//   CPU       per frame: netpbm parse, scale, dither, diff and encode (the
//             link counts bytes and sends nothing), against the line time
//             of the frame's change at 100,000 bytes a second
//
// Cases: LCDd's one changed character and screen switch (drawn with the
// LCDd module's font and renderer), a clock's second hand redrawn every
// second for a minute, the rotating cube as a 60-frame stream, a 300-frame
// video-like stream (a walking silhouette, scrolling text, a dithered
// moving gradient).
//
//   bench_show                         the figures (Google Benchmark)
//   bench_show --write-stream cube|video FILE|- [FPS]   the stream as
//                                      netpbm frames, paced to FPS (for
//                                      bench/show_stream.sh)
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "brell_lcdd.h"
#include "demo_cube.h"
#include <brell/brell_display.h>
#include "draw.h"
#include "convert.h"
#include "netpbm.h"
#include "picture.h"
#include "protocol.h"

// ---- a transport that counts and sends nothing ----
static uint64_t link_bytes = 0;
static int count_open(brell_link*, const char*, uint32_t, char*, size_t) { return BRELL_OK; }
static int count_write(brell_link*, const uint8_t*, uint32_t count, uint32_t, uint32_t* handed)
{
    link_bytes += count;
    *handed = count;
    return BRELL_OK;
}
static int count_read(brell_link*) { return BRELL_LINK_SHORT; }
static void count_close(brell_link*) {}
static const brell_link_ops counting_link = {count_open, count_write, nullptr, count_read, count_close, 1};
static brell_display panel;
static const brell_picture* as_picture(const uint8_t* bytes) { return reinterpret_cast<const brell_picture*>(bytes); }
// The LCDd renderer's log, unused here.
void lcdd_log(int, const char*, ...) {}
int64_t lcdd_now_ms(void) { return 0; }

namespace {

typedef std::vector<uint8_t> Packed;  // 480 x 80 bytes, as the line carries them
typedef std::vector<std::vector<uint8_t>> Stream;  // netpbm frames

uint32_t data_cost(uint8_t b) { return b == 0x0E ? 2 : 1; }
uint32_t address_cost(uint32_t c, uint32_t y)
{
    return 2 + data_cost((uint8_t)(y % 240)) + data_cost((uint8_t)((y / 240) * 128 + c));
}

// Cheapest cover of one row: f[j] covers the changed bytes of columns
// below j; the last span [i, j) is tried from every start i.
uint32_t optimum_row(const uint8_t* want, const uint8_t* have, uint32_t y)
{
    uint32_t f[81];
    f[0] = 0;
    for (uint32_t j = 1; j <= 80; ++j) {
        f[j] = (have && want[j - 1] == have[j - 1]) ? f[j - 1] : UINT32_MAX;
        uint32_t data = 0;
        for (uint32_t i = j; i-- > 0;) {
            data += data_cost(want[i]);
            if (f[i] != UINT32_MAX && f[i] + address_cost(i, y) + data < f[j])
                f[j] = f[i] + address_cost(i, y) + data;
        }
    }
    return f[80];
}

uint32_t single_span_row(const uint8_t* want, const uint8_t* have, uint32_t y)
{
    int first = 0, last = 79;
    if (have) {
        while (first < 80 && want[first] == have[first])
            ++first;
        if (first == 80)
            return 0;
        while (want[last] == have[last])
            --last;
    }
    uint32_t n = address_cost((uint32_t)first, y);
    for (int c = first; c <= last; ++c)
        n += data_cost(want[c]);
    return n;
}

struct Figures {
    uint64_t sent = 0, optimum = 0, single_span = 0;
    uint64_t frames = 0;
};

// Shows the pictures one after the other on a panel painted with the
// first: what is timed, the display's plans and its writes.  Returns the
// bytes of the changes after the first.
uint64_t show_pictures(const std::vector<Packed>& pictures)
{
    brell_display_options options;
    brell_display_options_init(&options);
    options.port = "bench";
    options.reopen_ms = BRELL_NO_REOPEN;
    options.link_ops = &counting_link;
    brell_display_open(&panel, &options);
    brell_display_show(&panel, as_picture(pictures[0].data()), BRELL_PWM_KEEP);
    const uint64_t before = link_bytes;
    for (size_t k = 1; k < pictures.size(); ++k)
        brell_display_show(&panel, as_picture(pictures[k].data()), BRELL_PWM_KEEP);
    brell_display_close(&panel);
    return link_bytes - before;
}

// The figures of the changes: what the display sent, the brute-force
// optimum and one span a row, counted once, outside the timing.
Figures run_pictures(const std::vector<Packed>& pictures)
{
    Figures f;
    for (size_t k = 1; k < pictures.size(); ++k) {
        const uint8_t* have = pictures[k - 1].data();
        const uint8_t* want = pictures[k].data();
        for (uint32_t y = 0; y < 480; ++y) {
            f.optimum += optimum_row(want + y * 80, have + y * 80, y);
            f.single_span += single_span_row(want + y * 80, have + y * 80, y);
        }
        ++f.frames;
    }
    f.sent = show_pictures(pictures);
    return f;
}

Packed pack_frame_store()
{
    Packed p(480 * 80);
    for (int y = 0; y < 480; ++y)
        for (int c = 0; c < 80; ++c)
            p[(size_t)(y * 80 + c)] = pack_pixels(frame_store + y * 640 + c * 8);
    return p;
}

// ---- the cases ----

CellFont font;
bool font_loaded = false;

const CellFont& lcdd_font()
{
    if (!font_loaded) {
        font_loaded = font_load("/usr/share/consolefonts/Lat15-VGA16.psf.gz", &font) == FONT_OK;
        if (!font_loaded)
            fprintf(stderr, "bench_show: no console font (package console-setup-linux)\n");
    }
    return font;
}

// LCDd's screens of bench/lcdd_line_load.sh: 30 lines of text from cell
// column 0, drawn as the module draws them.
Packed lcdd_screen(char which, int changed_line_number)
{
    static Picture picture;
    Canvas canvas;
    canvas_init(&canvas, &picture, &lcdd_font());
    render_clear(&canvas);
    for (int i = 1; i <= 30; ++i) {
        char text[96];
        const int n = (which == 'a' && i == 7 && changed_line_number >= 0) ? changed_line_number : i * 37;
        if (which == 'a')
            snprintf(text, sizeof text, "Line %02d: the quick brown fox jumps over the lazy dog %04d", i, n);
        else
            snprintf(text, sizeof text, "%04d PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS, row %02d", n, i);
        for (int k = 0; text[k] != '\0'; ++k)
            render_char(&canvas, k, i - 1, (uint8_t)text[k]);
    }
    return Packed(&picture.rows[0][0], &picture.rows[0][0] + 480 * 80);
}

void thick_line(int x1, int y1, int x2, int y2, int width)
{
    for (int d = -width / 2; d <= width / 2; ++d) {
        draw_line(x1 + d, y1, x2 + d, y2);
        draw_line(x1, y1 + d, x2, y2 + d);
    }
}

// The clock of docs/pictures.md: a ring and a second hand, once a second for a minute.
std::vector<Packed> clock_pictures()
{
    std::vector<Packed> out;
    for (int s = 0; s <= 60; ++s) {
        clear_frame();
        for (int a = 0; a < 3600; ++a)
            for (int r = 216; r <= 224; ++r)
                set_pixel((int)lround(320 + r * sin(a * M_PI / 1800)), (int)lround(240 - r * cos(a * M_PI / 1800)));
        const double angle = s * M_PI / 30;
        thick_line(320, 240, (int)lround(320 + 200 * sin(angle)), (int)lround(240 - 200 * cos(angle)), 8);
        out.push_back(pack_frame_store());
    }
    return out;
}

// A picture as a PBM frame: P4's rows are the picture's bytes.
std::vector<uint8_t> pbm_of(const brell_picture& picture)
{
    const std::string header = "P4\n640 480\n";
    std::vector<uint8_t> out(header.begin(), header.end());
    out.insert(out.end(), &picture.rows[0][0], &picture.rows[0][0] + sizeof picture);
    return out;
}

Stream cube_stream()
{
    Stream s;
    static brell_picture cube;
    for (uint32_t k = 0; k < 60; ++k) {
        cube_draw_step(k, &cube);
        s.push_back(pbm_of(cube));
    }
    return s;
}

// Grey frames: a gradient drifting right, a dark figure walking across,
// a band of text scrolling up the right third.
Stream video_stream()
{
    const CellFont& f = lcdd_font();
    Stream s;
    const std::string header = "P5\n640 480\n255\n";
    static const char* lines[] = {"brellshow streams", "the newest frame wins", "nothing is queued",
                                  "only changes go out", "0E costs two bytes"};
    std::vector<uint8_t> grey(640 * 480);
    for (int n = 0; n < 300; ++n) {
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                grey[(size_t)(y * 640 + x)] = (uint8_t)(40 + ((x + 3 * n) % 640) * 180 / 640);
        // The figure: head and body, 120 pixels wide, walking 2 pixels a frame.
        const int cx = 60 + (2 * n) % 400, top = 120 + (int)(10 * sin(n * 0.3));
        for (int y = top; y < top + 300 && y < 480; ++y)
            for (int x = cx - 60; x < cx + 60; ++x) {
                const int dy = y - top - 40, dx = x - cx;
                const bool head = dx * dx + dy * dy < 40 * 40;
                const bool body = y >= top + 80 && abs(dx) < 50 - (y - top - 80) / 10;
                if (head || body)
                    grey[(size_t)(y * 640 + x)] = 10;
            }
        // Text, one pixel a frame upwards, white on the gradient.
        for (int l = 0; l < 5; ++l) {
            const int y0 = 480 - (n % 480) + l * 40 - 200;
            for (int k = 0; lines[l][k] != '\0'; ++k) {
                const uint8_t* g = f.glyphs[(uint8_t)lines[l][k]];
                for (int r = 0; r < f.height; ++r) {
                    const int y = y0 + r;
                    if (y < 0 || y >= 480)
                        continue;
                    for (int b = 0; b < f.width; ++b)
                        if (g[r * f.row_bytes + b / 8] & (0x80 >> (b % 8)))
                            grey[(size_t)(y * 640 + 440 + k * f.width + b)] = 250;
                }
            }
        }
        std::vector<uint8_t> frame(header.begin(), header.end());
        frame.insert(frame.end(), grey.begin(), grey.end());
        s.push_back(frame);
    }
    return s;
}

// brellshow's conversion of each frame, as it does it.
uint8_t grey_panel[640 * 480];
Packed convert_frame(const std::vector<uint8_t>& frame)
{
    FILE* in = fmemopen((void*)frame.data(), frame.size(), "rb");
    GreyPicture picture;
    std::string error;
    netpbm_read(in, &picture, &error);
    fclose(in);
    Packed p(480 * 80);
    scale_to_panel(picture, SCALE_FIT, TONE_LIGHT, grey_panel);
    dither_to_panel(grey_panel, is_two_colour(picture) ? DITHER_THRESHOLD : DITHER_FLOYD_STEINBERG, TONE_LIGHT,
                    reinterpret_cast<brell_picture*>(p.data()));
    return p;
}

void report(benchmark::State& state, const Figures& f)
{
    state.counters["frames"] = (double)f.frames;
    state.counters["bytes_sent"] = (double)f.sent;
    state.counters["bytes_optimum"] = (double)f.optimum;
    state.counters["bytes_one_span"] = (double)f.single_span;
    state.counters["sent_over_optimum"] = f.optimum ? (double)f.sent / (double)f.optimum : 1.0;
}

// The pictures shown one after the other, the figures of the last run.
void picture_case(benchmark::State& state, const std::vector<Packed>& pictures)
{
    const Figures f = run_pictures(pictures);
    for (auto _ : state)
        benchmark::DoNotOptimize(show_pictures(pictures));
    report(state, f);
}

void BM_LcddOneCharacter(benchmark::State& state)
{
    picture_case(state, {lcdd_screen('a', -1), lcdd_screen('a', 258)});
}
BENCHMARK(BM_LcddOneCharacter)->Unit(benchmark::kMicrosecond);

void BM_LcddScreenSwitch(benchmark::State& state)
{
    picture_case(state, {lcdd_screen('a', 258), lcdd_screen('b', -1)});
}
BENCHMARK(BM_LcddScreenSwitch)->Unit(benchmark::kMicrosecond);

void BM_ClockEverySecond(benchmark::State& state)
{
    picture_case(state, clock_pictures());
}
BENCHMARK(BM_ClockEverySecond)->Unit(benchmark::kMicrosecond);

// The stream through brellshow's pipeline, every frame shown: CPU per frame
// (parse, scale, dither, diff, encode) against the line time of its change.
void stream_case(benchmark::State& state, const Stream& stream)
{
    std::vector<Packed> pictures;
    for (const auto& frame : stream)
        pictures.push_back(convert_frame(frame));
    const Figures f = run_pictures(pictures);
    brell_display_options options;
    brell_display_options_init(&options);
    options.port = "bench";
    options.reopen_ms = BRELL_NO_REOPEN;
    options.link_ops = &counting_link;
    for (auto _ : state) {
        brell_display_open(&panel, &options);
        for (const auto& frame : stream) {
            const Packed p = convert_frame(frame);
            brell_display_show(&panel, as_picture(p.data()), BRELL_PWM_KEEP);
        }
        brell_display_close(&panel);
    }
    report(state, f);
    // Seconds of CPU per frame, and the line time of the average change
    // (optimum bytes / 100,000 bytes a second).
    state.counters["cpu_per_frame"] = benchmark::Counter((double)stream.size() * (double)state.iterations(),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["line_per_frame"] = (double)f.optimum / (double)f.frames / 100000.0;
}

void BM_CubeStream(benchmark::State& state) { stream_case(state, cube_stream()); }
BENCHMARK(BM_CubeStream)->Unit(benchmark::kMillisecond);

void BM_VideoStream(benchmark::State& state) { stream_case(state, video_stream()); }
BENCHMARK(BM_VideoStream)->Unit(benchmark::kMillisecond);

// The parts of a frame's CPU, on a grey video frame.
void BM_VideoFrameParts(benchmark::State& state)
{
    const Stream s = video_stream();
    const auto& frame = s[150];
    GreyPicture picture;
    std::string error;
    Packed p(480 * 80);
    for (auto _ : state) {
        FILE* in = fmemopen((void*)frame.data(), frame.size(), "rb");
        netpbm_read(in, &picture, &error);
        fclose(in);
        if (state.range(0) >= 1)
            scale_to_panel(picture, SCALE_FIT, TONE_LIGHT, grey_panel);
        if (state.range(0) >= 2)
            dither_to_panel(grey_panel, DITHER_FLOYD_STEINBERG, TONE_LIGHT, reinterpret_cast<brell_picture*>(p.data()));
        benchmark::DoNotOptimize(p.data());
    }
    static const char* names[] = {"parse", "parse+scale", "parse+scale+dither"};
    state.SetLabel(names[state.range(0)]);
}
BENCHMARK(BM_VideoFrameParts)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    if ((argc == 4 || argc == 5) && strcmp(argv[1], "--write-stream") == 0) {
        const std::string which = argv[2];
        const double fps = argc == 5 ? atof(argv[4]) : 0;
        if ((which != "cube" && which != "video") || fps < 0) {
            fprintf(stderr, "bench_show: --write-stream cube|video FILE|- [FPS]\n");
            return 2;
        }
        const Stream s = which == "cube" ? cube_stream() : video_stream();
        FILE* out = strcmp(argv[3], "-") == 0 ? stdout : fopen(argv[3], "wb");
        if (out == nullptr)
            return 1;
        // A producer that keeps its pace: frame k leaves at k / fps seconds.
        const auto start = std::chrono::steady_clock::now();
        for (size_t k = 0; k < s.size(); ++k) {
            if (fps > 0)
                std::this_thread::sleep_until(start + std::chrono::duration<double>((double)k / fps));
            if (fwrite(s[k].data(), 1, s[k].size(), out) != s[k].size() || fflush(out) != 0)
                return 1;
        }
        return fclose(out) == 0 ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
