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
//   before:      Floyd-Steinberg in code values, the newest frame whole
//                (brellshow's way before light)
//   ordered:     the 8x8 Bayer matrix in light, the newest frame whole
//   blue-noise:  the 64x64 blue-noise matrix in light, the newest frame whole
//   held:        blue noise in light, each pixel held while its grey stays
//                within three levels of the grey it was decided from, the
//                newest frame whole (brellshow's default for what moves)
//   held searched: held blue noise, then the still picture's search
//                (two passes) over the pixels this frame decided anew
//   held FS:     Floyd-Steinberg in light, held where the source stands
//                still (brellshow --dither floyd-steinberg on what moves)
//   scanned:     held blue noise through the display with a budget of a
//                frame's line (4,000 bytes): whole rows in order from where
//                the last part stopped, the newest frame always the target
//
// and, as bounds, Floyd-Steinberg, blue noise and the floor (the search
// run to its end, bench/light_metric.h) on a line without limit (every
// fifth frame on the panel the moment it is due).
//
// Reported per clip and method: frames shown whole and in part a second;
// the error in light (bench/light_metric.h), the mean over every frame's
// time (taken at its middle), over the whole clip and from the end of the
// first paint on, and its ratio to the floor; the old figure beside it
// (the panel blurred, sigma 1.2, against the unblurred grey in code
// values, which cannot see tone); flicker, the share of pixels that flip
// in an update where the source frame they show did not change there;
// the worst comb, the most tear rows in one frame's snapshot (neighbouring
// rows from different frames that differ there); latency, from a frame's
// due time to the end of the update that shows it (mean and largest).
// Figures are reported, never checked.
//
//   build/linux/bench/bench_motion [--seconds S] [--pictures DIR] [--hold LEVELS]
//
// --pictures writes, for each clip, the source, the panel before and
// brellshow's at the middle of the clip side by side (PGM).
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <brell/brell_display.h>
#include <brell/brell_link.h>
#include "light_metric.h"
#include "convert.h"
#include "decode.h"
#include "picture.h"
#include "refine.h"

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

// The old figure: the panel blurred against the unblurred grey, in code
// values.
double old_error_of(const brell_picture& panel, const std::vector<uint8_t>& grey)
{
    std::vector<float> seen;
    blur(panel, &seen);
    double total = 0;
    for (size_t i = 0; i < PIXELS; ++i)
        total += fabs(seen[i] - grey[i]);
    return total / PIXELS;
}

struct Result {
    double shown_per_s, in_part_per_s, error, error_after_first, old_error, flicker, latency_mean_ms,
        latency_max_ms;
    int worst_comb;
    double cpu_ms_per_frame;  // the dither's, on this thread
    brell_picture middle;  // the panel at the clip's middle
};

enum Method { BEFORE, ORDERED, BLUE_NOISE, HELD, HELD_SEARCHED, DIFFUSION_HELD, SCANNED, METHODS };

int search_passes = 2;  // as brellshow searches what moves

double cpu_ms()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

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
    const Dither dither = method == ORDERED ? DITHER_ORDERED
                          : method == BLUE_NOISE || method == HELD || method == HELD_SEARCHED || method == SCANNED
                              ? DITHER_BLUE_NOISE
                                                                                         : DITHER_FLOYD_STEINBERG;
    const Tone tone = method == BEFORE ? TONE_SRGB : TONE_LIGHT;
    // The scanned method is the library's display itself, with a frame's
    // worth of the line as its budget.
    static brell_display display;
    brell_display_options options;
    brell_display_options_init(&options);
    options.port = "bench";
    options.reopen_ms = BRELL_NO_REOPEN;
    options.link_ops = &taking;
    options.budget_bytes = BRELL_LINE_BYTES_PER_S / FPS;
    brell_display_open(&display, &options);
    bool complete = true;  // the update on the line finishes its frame
    bool covered[H];
    std::vector<brell_picture> dithered(frames.size());
    static HeldDiffusion diffusion;
    diffusion.valid = false;
    static HeldNoise noise;
    noise.valid = false;
    double cpu = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        if (k > 0)
            dithered[k] = dithered[k - 1];
        const double start = cpu_ms();
        if (method == DIFFUSION_HELD) {
            diffuse_held(frames[k].data(), tone, &diffusion, hold_levels, &dithered[k]);
        } else if (method == HELD || method == HELD_SEARCHED || method == SCANNED) {
            dither_held(frames[k].data(), tone, &noise, hold_levels, &dithered[k]);
            if (method == HELD_SEARCHED)
                refine_in_light(frames[k].data(), tone, search_passes, 0, &dithered[k], noise.decided);
        } else {
            dither_to_panel(frames[k].data(), dither, tone, &dithered[k]);
        }
        cpu += cpu_ms() - start;
    }
    static int row_frame[H];  // the frame each of the panel's rows shows
    for (int& f : row_frame)
        f = 0;
    size_t in_part = 0;
    int worst_comb = 0;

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
            if (covered[y]) {
                memcpy(panel_source.data() + (size_t)y * W, frames[(size_t)showing].data() + (size_t)y * W, W);
                row_frame[y] = showing;
            }
        panel = target;
        if (complete) {
            const double latency = update_ends - (double)showing * frame_s;
            latency_sum += latency;
            latency_max = std::max(latency_max, latency);
            ++shown;
        } else {
            ++in_part;
            // Shown in part: the rest of it goes next, unless a newer frame came.
            if (pending < 0)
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
                if (method == SCANNED) {
                    brell_display_stats before, after;
                    brell_display_get_stats(&display, &before);
                    complete = brell_display_show(&display, &dithered[(size_t)pending], BRELL_PWM_KEEP) !=
                               BRELL_DISPLAY_PARTIAL;
                    brell_display_get_stats(&display, &after);
                    bytes = (uint32_t)(after.bytes - before.bytes);
                    target = *brell_display_shown(&display);
                    // A row shows the frame once it holds its bits, sent now or alike already.
                    for (int y = 0; y < H; ++y)
                        covered[y] = memcmp(target.rows[y], dithered[(size_t)pending].rows[y], BRELL_ROW_BYTES) == 0;
                } else {
                    target = panel;
                    for (int y = 0; y < H; ++y) {
                        covered[y] = true;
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
        int seen_frame[H];
        memcpy(seen_frame, row_frame, sizeof seen_frame);
        if (showing >= 0) {
            const double gone = (middle - update_starts) * BRELL_LINE_BYTES_PER_S;
            for (int y = 0; y < H && row_done[y] <= gone; ++y) {
                memcpy(seen.rows[y], target.rows[y], BRELL_ROW_BYTES);
                if (covered[y])
                    seen_frame[y] = showing;
            }
        }
        // Tear rows: neighbours from different frames whose sources differ there.
        int comb = 0;
        for (int y = 1; y < H; ++y)
            comb += seen_frame[y] != seen_frame[y - 1] &&
                    memcmp(frames[(size_t)seen_frame[y]].data() + (size_t)y * W,
                           frames[(size_t)seen_frame[y - 1]].data() + (size_t)y * W, W) != 0;
        if (shown > 0)
            worst_comb = std::max(worst_comb, comb);
        const double error = light_metric::error_in_light(seen, frames[k].data());
        r.old_error += old_error_of(seen, frames[k]);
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
    r.cpu_ms_per_frame = cpu / (double)count;
    r.in_part_per_s = (double)in_part / seconds;
    r.old_error /= (double)count;
    r.worst_comb = worst_comb;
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
        else if (strcmp(argv[i], "--search-passes") == 0)
            search_passes = atoi(argv[i + 1]);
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
    const char* names[] = {"before (Floyd-Steinberg in code values, whole frames)",
                           "ordered in light (whole frames)", "blue noise in light (whole frames)",
                           "held blue noise in light, whole frames (brellshow)",
                           "held blue noise in light, searched where decided, whole frames",
                           "held Floyd-Steinberg in light (whole frames)",
                           "held blue noise in light, scanned rows within a frame's budget"};
    printf("| clip | method | shown whole/s | in part/s | error in light | after the first paint | / floor | "
           "old figure (code values) | flicker | worst comb (tear rows) | latency mean ms | latency max ms | "
           "CPU ms a frame |\n");
    printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Clip& clip : clips) {
        const std::vector<std::vector<uint8_t>> frames = frames_of(clip, seconds);
        if (frames.empty()) {
            printf("| %s | (ffmpeg made no frames) | | | | | | | | | | |\n", clip.name);
            continue;
        }
        // A line without limit: every fifth frame dithered and on the panel
        // the moment it is due, with nothing late and no first paint.  The
        // floor is the search run to its end.
        double unlimited[3] = {};
        size_t sampled = 0;
        for (size_t k = 0; k < frames.size(); k += 5, ++sampled) {
            brell_picture still;
            dither_to_panel(frames[k].data(), DITHER_FLOYD_STEINBERG, TONE_LIGHT, &still);
            unlimited[0] += light_metric::error_in_light(still, frames[k].data());
            dither_to_panel(frames[k].data(), DITHER_BLUE_NOISE, TONE_LIGHT, &still);
            unlimited[1] += light_metric::error_in_light(still, frames[k].data());
            unlimited[2] += light_metric::error_in_light(light_metric::floor_picture(frames[k].data()),
                                                         frames[k].data());
        }
        for (double& u : unlimited)
            u /= (double)sampled;
        const double floor = unlimited[2];
        Result results[METHODS];
        for (int m = 0; m < METHODS; ++m) {
            results[m] = play(frames, (Method)m);
            const Result& r = results[m];
            printf("| %s | %s | %.1f | %.1f | %.2f | %.2f | %.2f | %.1f | %.3f %% | %d | %.0f | %.0f | %.1f |\n",
                   clip.name, names[m], r.shown_per_s, r.in_part_per_s, r.error, r.error_after_first,
                   r.error_after_first / floor, r.old_error, 100 * r.flicker, r.worst_comb, r.latency_mean_ms,
                   r.latency_max_ms, r.cpu_ms_per_frame);
            fflush(stdout);
        }
        const char* unlimited_names[] = {"Floyd-Steinberg in light on a line without limit",
                                         "blue noise in light on a line without limit",
                                         "floor: the search run to its end, on a line without limit"};
        for (int u = 0; u < 3; ++u)
            printf("| %s | %s | 25.0 | 0 | %.2f | %.2f | %.2f | | | 0 | 0 | 0 | |\n", clip.name, unlimited_names[u],
                   unlimited[u], unlimited[u], unlimited[u] / floor);
        if (pictures != nullptr) {
            std::string file = std::string(pictures) + "/motion-";
            for (const char* c = clip.name; *c; ++c)
                file += *c == ' ' ? '-' : *c;
            write_side_by_side(file + ".pgm", frames[frames.size() / 2], results[BEFORE].middle,
                               results[HELD].middle);
        }
    }
    unlink(photo.c_str());
    rmdir(scratch);
    return 0;
}
