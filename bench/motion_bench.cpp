// Motion on the panel: which dither and which way of sending carry a film
// best over the 1,000,000 baud line.  Clips are made here with ffmpeg from
// its built-in sources, 10 s at 25 fps each, as 640x480 grey frames.  For
// each clip and each method the line is played out on a clock of its own:
// the panel's sender takes the newest frame whenever the line is free and
// the frame costs the line exactly the change-only cover's bytes
// (brell_plan_bytes, which the display sends), at BRELL_LINE_BYTES_PER_S.
// The board writes a row's pixels as their bytes come, so an update on the
// line shows its rows so far.  A frame that a newer one overtakes while
// the line is busy is dropped.
//
//   today:       Floyd-Steinberg, the newest frame whole
//   interlaced:  Floyd-Steinberg, even rows of one frame, odd rows of the
//                next (the fallback of SPI framebuffer mirrors)
//   ordered:     the 8x8 Bayer matrix, the newest frame whole
//   blue-noise:  the 64x64 blue-noise matrix, the newest frame whole
//   held:        blue noise held within three levels of each threshold
//                (brellshow's default for what moves)
//   held FS:     Floyd-Steinberg held where the source stands still
//                (brellshow --dither floyd-steinberg on what moves)
//   ranked:      held blue noise through the display with a budget of a
//                frame's line (4,000 bytes): whole rows, those that fix
//                most first, the newest frame always the target
//
// and, as bounds, Floyd-Steinberg, blue noise and the searched floor on a
// line without limit (every fifth frame on the panel the moment it is due).
//
// Reported per clip and method: frames shown a second; the error, the mean
// over every frame's time (taken at its middle) of |the panel blurred
// (Gaussian, sigma 1.2) - the grey frame due then|, in grey levels, over
// the whole clip and from the end of the first paint on; flicker, the
// share of pixels that flip in an update where the source frame they show
// did not change there; latency, from a frame's due time to the end of the
// update that shows it (mean and largest).  Figures are reported, never
// checked.
//
//   build/linux/bench/bench_motion [--seconds S] [--pictures DIR] [--hold LEVELS]
//
// --pictures writes, for each clip, the source, today's panel and
// brellshow's (held blue noise within a frame's budget) at the middle of
// the clip side by side (PGM).
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <brell/brell_display.h>
#include <brell/brell_link.h>
#include "picture.h"

namespace {

enum { W = 640, H = 480, PIXELS = W * H, FPS = 25 };

struct Clip {
    const char* name;
    std::string input;  // ffmpeg's input arguments
};

// The clips' grey frames, from ffmpeg (bounded by `timeout`).
std::vector<std::vector<uint8_t>> frames_of(const Clip& clip, double seconds)
{
    const std::string command = "timeout 120 ffmpeg -v error " + clip.input + " -t " + std::to_string(seconds) +
                                " -pix_fmt gray -f rawvideo - </dev/null";
    FILE* in = popen(command.c_str(), "r");
    std::vector<std::vector<uint8_t>> frames;
    if (in == nullptr)
        return frames;
    std::vector<uint8_t> frame(PIXELS);
    while (fread(frame.data(), 1, PIXELS, in) == PIXELS)
        frames.push_back(frame);
    pclose(in);
    return frames;
}

// The panel's picture blurred as the eye sees dither, in grey levels
// (255 light, 0 dark).
void blur(const brell_picture& p, std::vector<float>* out)
{
    static std::vector<float> row_pass(PIXELS);
    const float sigma = 1.2f;
    float k[7];
    float sum = 0;
    for (int i = -3; i <= 3; ++i)
        sum += k[i + 3] = expf(-(float)(i * i) / (2 * sigma * sigma));
    for (float& v : k)
        v /= sum;
    auto light = [&](int x, int y) { return (p.rows[y][x >> 3] >> (7 - (x & 7)) & 1) ? 0.0f : 255.0f; };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float v = 0;
            for (int i = -3; i <= 3; ++i)
                v += k[i + 3] * light(std::min(W - 1, std::max(0, x + i)), y);
            row_pass[(size_t)y * W + x] = v;
        }
    out->resize(PIXELS);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float v = 0;
            for (int i = -3; i <= 3; ++i)
                v += k[i + 3] * row_pass[(size_t)std::min(H - 1, std::max(0, y + i)) * W + x];
            (*out)[(size_t)y * W + x] = v;
        }
}

bool dark(const brell_picture& p, int i) { return p.rows[i / W][(i % W) >> 3] >> (7 - (i % W & 7)) & 1; }

double error_of(const brell_picture& panel, const std::vector<uint8_t>& grey)
{
    std::vector<float> seen;
    blur(panel, &seen);
    double total = 0;
    for (size_t i = 0; i < PIXELS; ++i)
        total += fabs(seen[i] - grey[i]);
    return total / PIXELS;
}

// The floor of the metric: the binary picture closest to the grey frame on
// the metric itself, found by direct binary search (Analoui and Allebach,
// 1992) from Floyd-Steinberg's picture: each pixel is flipped, or swapped
// with a neighbour, wherever that lowers the blurred squared error, until a
// pass changes almost nothing.  A local optimum, so the true floor lies at
// or below it; no dither made in a frame's time comes nearer.
brell_picture searched_floor(const std::vector<uint8_t>& grey)
{
    brell_picture p;
    dither_to_panel(grey.data(), DITHER_FLOYD_STEINBERG, &p);
    const float sigma = 1.2f;
    float k[7], sum = 0;
    for (int i = -3; i <= 3; ++i)
        sum += k[i + 3] = expf(-(float)(i * i) / (2 * sigma * sigma));
    for (float& v : k)
        v /= sum;
    // The kernel's autocorrelation, one axis (the 2-D one is a product).
    float a[3];
    for (int d = 0; d < 3; ++d) {
        a[d] = 0;
        for (int i = 0; i + d < 7; ++i)
            a[d] += k[i] * k[i + d];
    }
    std::vector<float> seen;
    blur(p, &seen);
    std::vector<float> e(PIXELS);  // blurred panel - grey
    for (size_t i = 0; i < PIXELS; ++i)
        e[i] = seen[i] - grey[i];
    const auto light_change = [&](int x, int y) { return dark(p, y * W + x) ? 255.0f : -255.0f; };
    const auto correlation = [&](int x, int y) {
        float c = 0;
        for (int j = -3; j <= 3; ++j)
            for (int i = -3; i <= 3; ++i)
                c += k[i + 3] * k[j + 3] * e[(size_t)(y + j) * W + x + i];
        return c;
    };
    const auto flip = [&](int x, int y) {
        const float d = light_change(x, y);
        for (int j = -3; j <= 3; ++j)
            for (int i = -3; i <= 3; ++i)
                e[(size_t)(y + j) * W + x + i] += d * k[i + 3] * k[j + 3];
        p.rows[y][x >> 3] ^= (uint8_t)(0x80 >> (x & 7));
    };
    // Pixels within four of the edge, where the blur clamps, stay as they are.
    for (int pass = 0; pass < 20; ++pass) {
        size_t changes = 0;
        for (int y = 4; y < H - 4; ++y)
            for (int x = 4; x < W - 4; ++x) {
                const float d = light_change(x, y), c = correlation(x, y);
                float best = 2 * d * c + d * d * a[0] * a[0];  // a flip
                int best_dx = 0, best_dy = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        if ((dx == 0 && dy == 0) || dark(p, (y + dy) * W + x + dx) == dark(p, y * W + x))
                            continue;
                        const float dq = -d;
                        const float gain = 2 * d * c + 2 * dq * correlation(x + dx, y + dy) +
                                           2 * d * d * a[0] * a[0] + 2 * d * dq * a[abs(dx)] * a[abs(dy)];
                        if (gain < best) {
                            best = gain;
                            best_dx = dx;
                            best_dy = dy;
                        }
                    }
                if (best >= 0)
                    continue;
                flip(x, y);
                if (best_dx != 0 || best_dy != 0)
                    flip(x + best_dx, y + best_dy);
                ++changes;
            }
        if (changes < PIXELS / 1000)
            break;
    }
    return p;
}

struct Result {
    double shown_per_s, error, error_after_first, flicker, latency_mean_ms, latency_max_ms;
    brell_picture middle;  // the panel at the clip's middle
};

enum Method { TODAY, INTERLACED, ORDERED, BLUE_NOISE, HELD, DIFFUSION_HELD, RANKED, METHODS };

// A transport that takes every byte at once: the bench keeps the line's time.
int take_open(brell_link*, const char*, uint32_t, char*, size_t) { return BRELL_OK; }
int take_write(brell_link*, const uint8_t*, uint32_t count, uint32_t, uint32_t* handed)
{
    *handed = count;
    return BRELL_OK;
}
int take_read(brell_link*) { return BRELL_LINK_SHORT; }
void take_close(brell_link*) {}
const brell_link_ops taking = {take_open, take_write, nullptr, take_read, take_close, 1};

int hold_levels = 3;  // as brellshow holds what moves

Result play(const std::vector<std::vector<uint8_t>>& frames, Method method)
{
    const Dither dither = method == ORDERED                          ? DITHER_ORDERED
                          : method == BLUE_NOISE || method == HELD || method == RANKED ? DITHER_BLUE_NOISE
                                                                     : DITHER_FLOYD_STEINBERG;
    // The ranked method is the library's display itself, with a frame's
    // worth of the line as its budget.
    static brell_display display;
    brell_display_options options = {};
    options.port = "bench";
    options.reopen_ms = BRELL_NO_REOPEN;
    options.link_ops = &taking;
    options.budget_bytes = BRELL_LINE_BYTES_PER_S / FPS;
    brell_display_open(&display, &options);
    bool complete = true;  // the ranked update on the line finishes its frame
    bool covered[H];
    std::vector<brell_picture> dithered(frames.size());
    static HeldDiffusion diffusion;
    diffusion.valid = false;
    for (size_t k = 0; k < frames.size(); ++k)
        if (method == DIFFUSION_HELD) {
            if (k > 0)
                dithered[k] = dithered[k - 1];
            diffuse_held(frames[k].data(), &diffusion, hold_levels, &dithered[k]);
        } else if ((method == HELD || method == RANKED) && k > 0)
            dither_held(frames[k].data(), &dithered[k - 1], hold_levels, &dithered[k]);
        else
            dither_to_panel(frames[k].data(), dither, &dithered[k]);

    static brell_picture panel;  // all clear: the panel after an open, painted whole first
    memset(&panel, 0, sizeof panel);
    static brell_picture target;
    const double frame_s = 1.0 / FPS;
    double line_free_at = 0;
    int pending = -1;  // the newest frame not yet sent
    int showing = -1;  // the frame whose update is on the line
    double update_starts = 0, update_ends = 0;
    static uint32_t row_done[H];  // the update's bytes through each row
    static brell_picture seen;
    std::vector<uint8_t> panel_source(PIXELS, 255);  // the source the panel's pixels show
    size_t shown = 0;
    double error_sum = 0, later_error_sum = 0, flicker_sum = 0, latency_sum = 0, latency_max = 0;
    size_t flicker_updates = 0, later_frames = 0;
    Result r = {};
    const size_t count = frames.size();
    double pending_since = 0;
    auto land = [&]() {
        // Flicker: flips where the source the pixel showed is the same.
        size_t still = 0, flips = 0;
        for (int i = 0; i < PIXELS; ++i)
            if (abs((int)frames[(size_t)showing][(size_t)i] - (int)panel_source[(size_t)i]) < 2) {
                ++still;
                flips += dark(panel, i) != dark(target, i);
            }
        if (still > 0) {
            flicker_sum += (double)flips / (double)still;
            ++flicker_updates;
        }
        for (int y = 0; y < H; ++y)
            if (covered[y])
                memcpy(panel_source.data() + (size_t)y * W, frames[(size_t)showing].data() + (size_t)y * W, W);
        panel = target;
        if (complete) {
            const double latency = update_ends - (double)showing * frame_s;
            latency_sum += latency;
            latency_max = std::max(latency_max, latency);
            ++shown;
        } else if (pending < 0) {
            // Shown in part: the rest of it goes next, unless a newer frame came.
            pending = showing;
        }
        showing = -1;
        line_free_at = update_ends;
    };
    // Everything that happens on the line up to time `until`.
    auto advance = [&](double until) {
        for (;;) {
            if (showing >= 0 && update_ends <= until) {
                land();
                continue;
            }
            const double start = std::max(line_free_at, pending_since);
            if (showing < 0 && pending >= 0 && start <= until) {
                uint32_t bytes;
                if (method == RANKED) {
                    brell_display_stats before, after;
                    brell_display_get_stats(&display, &before);
                    complete = brell_display_show(&display, &dithered[(size_t)pending], BRELL_PWM_KEEP) !=
                               BRELL_DISPLAY_PARTIAL;
                    brell_display_get_stats(&display, &after);
                    bytes = (uint32_t)(after.bytes - before.bytes);
                    target = *brell_display_shown(&display);
                    for (int y = 0; y < H; ++y)
                        covered[y] = memcmp(target.rows[y], panel.rows[y], BRELL_ROW_BYTES) != 0 || shown == 0;
                } else {
                    target = panel;
                    for (int y = 0; y < H; ++y) {
                        covered[y] = method != INTERLACED || (y % 2) == pending % 2 || shown == 0;
                        if (covered[y])
                            memcpy(target.rows[y], dithered[(size_t)pending].rows[y], BRELL_ROW_BYTES);
                    }
                    // The first update paints the whole panel, as a display's first show does.
                    bytes = brell_plan_bytes(&target, shown == 0 ? nullptr : &panel);
                }
                // Where in the update each row is done: the board writes
                // a row's pixels as their bytes come, top row first.
                uint32_t row_total = 0;
                for (int y = 0; y < H; ++y) {
                    if (covered[y] && memcmp(target.rows[y], panel.rows[y], BRELL_ROW_BYTES) != 0) {
                        brell_span spans[BRELL_MAX_SPANS];
                        uint32_t n;
                        row_total += brell_plan_row(target.rows[y], shown == 0 ? nullptr : panel.rows[y],
                                                    (uint32_t)y, spans, &n);
                    }
                    row_done[y] = row_total;
                }
                for (int y = 0; y < H; ++y)
                    row_done[y] = row_total ? (uint32_t)((uint64_t)row_done[y] * bytes / row_total) : 0;
                update_starts = start;
                showing = pending;
                pending = -1;
                update_ends = start + (double)bytes / BRELL_LINE_BYTES_PER_S;
                continue;
            }
            break;
        }
    };
    for (size_t k = 0; k < count; ++k) {
        const double now = (double)k * frame_s;
        advance(now);
        pending = (int)k;  // the newest wins
        pending_since = now;
        advance(now);
        // The error over the frame's time, taken at its middle: the panel
        // as the eye sees it then, an update on the line having written
        // its rows so far.
        const double middle = now + frame_s / 2;
        advance(middle);
        seen = panel;
        if (showing >= 0) {
            const double gone = (middle - update_starts) * BRELL_LINE_BYTES_PER_S;
            for (int y = 0; y < H && row_done[y] <= gone; ++y)
                memcpy(seen.rows[y], target.rows[y], BRELL_ROW_BYTES);
        }
        const double error = error_of(seen, frames[k]);
        error_sum += error;
        if (shown > 0) {
            later_error_sum += error;
            ++later_frames;
        }
        if (k == count / 2)
            r.middle = panel;
    }
    brell_display_close(&display);
    const double seconds = (double)count * frame_s;
    r.shown_per_s = (double)shown / seconds;
    r.error = error_sum / (double)count;
    r.error_after_first = later_frames ? later_error_sum / (double)later_frames : 0;
    r.flicker = flicker_updates ? flicker_sum / (double)flicker_updates : 0;
    r.latency_mean_ms = shown ? 1000 * latency_sum / (double)shown : 0;
    r.latency_max_ms = 1000 * latency_max;
    return r;
}

void write_side_by_side(const std::string& path, const std::vector<uint8_t>& source, const brell_picture& a,
                        const brell_picture& b)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return;
    fprintf(f, "P5\n%d %d\n255\n", 3 * W + 16, H);
    std::vector<uint8_t> row((size_t)(3 * W + 16), 255);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            row[(size_t)x] = source[(size_t)y * W + x];
            row[(size_t)(W + 8 + x)] = dark(a, y * W + x) ? 0 : 255;
            row[(size_t)(2 * W + 16 + x)] = dark(b, y * W + x) ? 0 : 255;
        }
        fwrite(row.data(), 1, row.size(), f);
    }
    fclose(f);
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 10;
    const char* pictures = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--seconds") == 0)
            seconds = atof(argv[i + 1]);
        else if (strcmp(argv[i], "--hold") == 0)
            hold_levels = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--pictures") == 0)
            pictures = argv[i + 1];
    }
    // A photo-like picture for the pan and zoom: ImageMagick's built-in
    // rose, large.
    char scratch[] = "/tmp/bench-motion-XXXXXX";
    if (mkdtemp(scratch) == nullptr)
        return 1;
    const std::string photo = std::string(scratch) + "/rose.png";
    const std::string make_photo = "timeout 60 /usr/bin/convert rose: -resize 1280x960! " + photo;
    if (system(make_photo.c_str()) != 0)
        fprintf(stderr, "bench_motion: ImageMagick made no picture for the pan\n");
    const auto lavfi = [](const std::string& graph) { return "-f lavfi -i \"" + graph + "\""; };
    const Clip clips[] = {
        {"testsrc2", lavfi("testsrc2=size=640x480:rate=25")},
        {"slow pan and zoom over a photo",
         "-loop 1 -framerate 25 -i " + photo +
             " -vf \"zoompan=z='1+0.002*on':x='iw/2-(iw/zoom/2)+on':y='ih/2-(ih/zoom/2)':d=1000:s=640x480:fps=25\""},
        {"ticker over a dashboard",
         lavfi("color=c=white:size=640x480:rate=25,drawgrid=w=160:h=120:t=2:c=black,"
               "drawbox=x=20:y=20:w=280:h=180:c=gray:t=fill,drawbox=x=340:y=20:w=280:h=180:c=0x404040:t=fill,"
               "drawbox=x=0:y=400:w=640:h=60:c=black:t=fill,"
               "drawtext=font=DejaVu Sans:fontsize=40:fontcolor=white:y=410:x=640-mod(t*120\\,1600):"
               "text=Departures 10.15 Bern 10.22 Basel 10.31 Zurich 10.40 Geneva")},
        {"small moving object",
         lavfi("movie=" + photo + ",loop=loop=-1:size=1,scale=640:480,fps=25[still];"
               "color=c=black:size=24x24:rate=25[box];"
               "[still][box]overlay=x='300+240*sin(t)':y='200+150*cos(0.7*t)'")},
    };
    const char* names[] = {"today (Floyd-Steinberg, whole frames)", "interlaced (Floyd-Steinberg, alternate rows)",
                           "ordered (Bayer 8x8, whole frames)", "blue-noise (64x64, whole frames)",
                           "blue-noise held near its thresholds",
                           "Floyd-Steinberg held where the source stands still",
                           "blue-noise held, ranked rows within a frame's budget"};
    printf("| clip | method | shown/s | error | error after the first paint | flicker | latency mean ms | "
           "latency max ms |\n");
    printf("|---|---|---|---|---|---|---|---|\n");
    for (const Clip& clip : clips) {
        const std::vector<std::vector<uint8_t>> frames = frames_of(clip, seconds);
        if (frames.empty()) {
            printf("| %s | (ffmpeg made no frames) | | | | | | |\n", clip.name);
            continue;
        }
        Result results[METHODS];
        for (int m = 0; m < METHODS; ++m) {
            results[m] = play(frames, (Method)m);
            const Result& r = results[m];
            printf("| %s | %s | %.1f | %.1f | %.1f | %.3f %% | %.0f | %.0f |\n", clip.name, names[m], r.shown_per_s,
                   r.error, r.error_after_first,
                   100 * r.flicker, r.latency_mean_ms, r.latency_max_ms);
            fflush(stdout);
        }
        // A line without limit: every fifth frame dithered and on the panel
        // the moment it is due, with nothing late and no first paint.  The
        // searched picture is the floor no panel of one bit a pixel goes
        // below on this metric.
        double unlimited[3] = {};
        size_t sampled = 0;
        for (size_t k = 0; k < frames.size(); k += 5, ++sampled) {
            brell_picture still;
            dither_to_panel(frames[k].data(), DITHER_FLOYD_STEINBERG, &still);
            unlimited[0] += error_of(still, frames[k]);
            dither_to_panel(frames[k].data(), DITHER_BLUE_NOISE, &still);
            unlimited[1] += error_of(still, frames[k]);
            unlimited[2] += error_of(searched_floor(frames[k]), frames[k]);
        }
        const char* unlimited_names[] = {"Floyd-Steinberg on a line without limit",
                                         "blue noise on a line without limit",
                                         "floor: the searched picture on a line without limit"};
        for (int u = 0; u < 3; ++u)
            printf("| %s | %s | 25.0 | %.1f | %.1f | | 0 | 0 |\n", clip.name, unlimited_names[u],
                   unlimited[u] / (double)sampled, unlimited[u] / (double)sampled);
        if (pictures != nullptr) {
            std::string file = std::string(pictures) + "/motion-";
            for (const char* c = clip.name; *c; ++c)
                file += *c == ' ' ? '-' : *c;
            write_side_by_side(file + ".pgm", frames[frames.size() / 2], results[TODAY].middle,
                               results[RANKED].middle);
        }
    }
    unlink(photo.c_str());
    rmdir(scratch);
    return 0;
}
