// brellshow's player.  A still picture is shown on this thread.  Everything
// that moves has two threads: the reader takes frames off the input, each
// at its time (the stream's --fps, the animation's own delays), converts
// them and hands them to the panel library's sender, whose thread puts the
// newest one on the line whenever the line has taken the last.  A frame
// overtaken before the sender took it is dropped, never queued, so the
// panel is at most one frame behind.
#include "player.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <brell/brell_sender.h>
#include "platform.h"
#include "refine.h"
#include "stall_watch.h"

double seconds_now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The box a picture is scaled into, in its own orientation.
DecodeTarget target_of(const Settings& s)
{
    DecodeTarget t;
    if (s.quarter_turns % 2 == 1)
        std::swap(t.width, t.height);
    t.cover = s.scale != SCALE_FIT;
    t.page = (int)s.page - 1;
    return t;
}

// A frame to the panel's bytes: turned and mirrored as the panel is
// mounted, scaled, and brought to one bit per pixel.
void convert(GreyPicture* image, const Settings& s, bool text, bool moving, uint8_t* grey, brell_picture* packed,
             const brell_picture* previous)
{
    // A grey within three levels of the grey a pixel was decided from
    // keeps its bit: enough to keep a slow pan's still areas from
    // flickering (bench/motion_bench.cpp), too little to show as a lag.
    enum { MOVING_HOLD_LEVELS = 3 };
    // The search after a still picture's diffusion: three passes come
    // within a percent of where it ends (bench/still_bench.cpp); the time
    // bounds a slow machine.
    enum { STILL_REFINE_PASSES = 3 };
    const double still_refine_s = 0.5;
    Dither d = s.dither;
    // What moves (a stream, a film, an animation, the mirror) is dithered
    // by a matrix fixed to the panel: a pixel changes only where its grey
    // did, where error diffusion would carry a change along the row and
    // down the rest, and send it all (bench/motion_bench.cpp).
    if (!s.dither_given)
        d = text || is_two_colour(*image) ? DITHER_THRESHOLD : moving ? DITHER_BLUE_NOISE : DITHER_FLOYD_STEINBERG;
    // Text's grey edges are its glyphs' coverage, blended in code values:
    // a pixel more than half covered is dark, which is code value 128.
    const Tone tone = text ? TONE_SRGB : s.tone;
    orient_picture(image, s.quarter_turns, s.flip);
    if (s.no_upscale && image->width <= BRELL_WIDTH && image->height <= BRELL_HEIGHT)
        centre_on_panel(*image, grey);
    else
        scale_to_panel(*image, s.scale, tone, grey);
    if (moving && (d == DITHER_BLUE_NOISE || d == DITHER_FLOYD_STEINBERG)) {
        // Held where the picture stands still; the picture goes on from
        // the last frame's, in place.
        static HeldNoise noise;
        static HeldDiffusion diffusion;
        if (previous != nullptr && previous != packed)
            *packed = *previous;
        if (d == DITHER_BLUE_NOISE) {
            noise.valid = noise.valid && previous != nullptr;
            dither_held(grey, tone, &noise, MOVING_HOLD_LEVELS, packed);
        } else {
            diffusion.valid = diffusion.valid && previous != nullptr;
            diffuse_held(grey, tone, &diffusion, MOVING_HOLD_LEVELS, packed);
        }
    } else {
        dither_to_panel(grey, d, tone, packed);
        if (!moving && !s.dither_given && d == DITHER_FLOYD_STEINBERG)
            refine_in_light(grey, tone, STILL_REFINE_PASSES, still_refine_s, packed);
    }
}

namespace {

brell_display panel;

// What moves: a write the panel takes no byte of for STREAM_STALL_MS
// counts as a lost line (a board holding CTS off, a stalled adapter), and
// a lost line is opened again every STREAM_REOPEN_MS.
enum { STREAM_STALL_MS = 2000, STREAM_REOPEN_MS = 1000 };

int open_panel(const Settings& s, bool moving)
{
    brell_display_options options;
    brell_display_options_init(&options);
    options.port = s.port;
    // A still picture's writes wait as in brellview, and a failed one ends the run.
    options.reopen_ms = moving ? (int32_t)STREAM_REOPEN_MS : (int32_t)BRELL_NO_REOPEN;
    options.stall_ms = moving ? STREAM_STALL_MS : 0;
    options.invert = s.invert ? 1 : 0;
    // --scan-rows: what moves gets a frame's worth of the line a show,
    // whole rows in order from where the last part stopped.  By default
    // each change goes whole: no frame is mixed with another but along
    // the one tear line of a paint (bench/motion_bench.cpp).
    if (moving && !s.whole_frames)
        options.budget_bytes = (uint32_t)(BRELL_LINE_BYTES_PER_S / (s.fps > 0 ? s.fps : (double)DEFAULT_FPS));
    // --wait-port: a device udev has not made yet, or not yet given its group.
    const double deadline = seconds_now() + (double)s.wait_port_s;
    while (brell_display_open(&panel, &options) != 0) {
        if (seconds_now() >= deadline) {
            fprintf(stderr, "brellshow: could not open %s%s: %s\n", s.port,
                    s.wait_port_s > 0 ? (" within " + std::to_string(s.wait_port_s) + " s").c_str() : "",
                    brell_display_open_reason(&panel));
            return EXIT_CANNOT_RUN;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

}  // namespace

// A still picture (or a PWM value alone): the line's failure is exit 4.
int show_still(const Settings& s, const brell_picture* packed)
{
    const int status = open_panel(s, false);
    if (status != 0)
        return status;
    // The writes block while the board holds CTS off: the watch says why.
    stall_watch_start("brellshow", s.port, brell_display_link(&panel));
    const int result = brell_display_show(&panel, packed, s.pwm);
    brell_display_close(&panel);
    if (result >= BRELL_OK)
        return EXIT_DONE;
    fprintf(stderr, "brellshow: the line to %s failed (write failed: device gone?)\n", s.port);
    return EXIT_LINE_LOST;
}

namespace {

struct Playing {
    std::mutex lock;
    std::condition_variable changed;
    bool ended = false;       // the reader is done
    bool line_lost = false;   // the last show lost the line (or found it lost)
    std::string error;        // why, when a frame was bad
    uint64_t read = 0;
    double first_frame = 0;   // when the first frame was read
};

Playing playing;
brell_sender sender;
volatile sig_atomic_t stop_signal = 0;

void on_signal(int sig)
{
    stop_signal = sig;
}

// On the sender's thread, after each show: one line when the line goes and
// one when it comes back, none for each retry in between.
void on_show(void* settings, int result)
{
    const char* port = static_cast<const Settings*>(settings)->port;
    std::lock_guard<std::mutex> hold(playing.lock);
    if (result < BRELL_OK && !playing.line_lost) {
        char why[64];
        if (result == BRELL_DISPLAY_LOST_STALLED)
            snprintf(why, sizeof why, "the panel took no byte for %.0f s", STREAM_STALL_MS / 1000.0);
        else
            snprintf(why, sizeof why, "write failed: device gone?");
        fprintf(stderr, "brellshow: the line to %s is lost (%s); opening it again every %.0f s\n", port, why,
                STREAM_REOPEN_MS / 1000.0);
        playing.line_lost = true;
    } else if (result == BRELL_DISPLAY_REOPENED) {
        fprintf(stderr, "brellshow: the line to %s is back; the newest frame goes out whole\n", port);
        playing.line_lost = false;
    }
}

// Sleeps until the monotonic time `until`; false when a signal came.
bool sleep_until(double until)
{
    for (;;) {
        if (stop_signal != 0)
            return false;
        const double left = until - seconds_now();
        if (left <= 0)
            return true;
        std::this_thread::sleep_for(std::chrono::duration<double>(std::min(left, 0.05)));
    }
}

// The reader: each frame at its time.  A frame that comes more than a
// frame late is shown at once and the clock starts again from it, so a
// slow producer is never made up for by a burst.
void read_frames(Source* source, const Settings* s)
{
    GreyPicture frame;
    brell_picture picture;
    bool have_previous = false;
    static uint8_t frame_grey[BRELL_WIDTH * BRELL_HEIGHT];
    int pwm = s->pwm;
    double due = 0;
    for (;;) {
        std::string error;
        double hold = 0;
        const int status = source->next(&frame, &hold, &error);
        // The last frame has its time on the panel too (an animation's
        // last delay, a film's last 1/fps).
        if (status == DECODE_END && !sleep_until(due))
            return;
        const double now = seconds_now();
        {
            std::lock_guard<std::mutex> hold_lock(playing.lock);
            if (status != DECODE_OK) {
                if (status == DECODE_FAILED)
                    playing.error = source->numbered_frames ? "frame " + std::to_string(playing.read + 1) + ": " + error
                                                            : error;
                playing.ended = true;
                playing.changed.notify_one();
                return;
            }
            if (playing.read++ == 0)
                playing.first_frame = now;  // the line's share counts from the first frame
        }
        // Late by up to a frame (a slow conversion): the clock keeps its
        // beat.  Later (a producer that paused): it starts again here.
        if (due < now - std::max(hold, 0.001))
            due = now;
        if (!sleep_until(due))
            return;
        // The picture still holds the last frame's, which the next is held against.
        convert(&frame, *s, source->text, true, frame_grey, &picture, have_previous ? &picture : nullptr);
        have_previous = true;
        // A frame is dropped only for a line still busy with an earlier
        // one: the sender's thread, slow to wake on a loaded machine, gets
        // up to a frame's time to take the last before this one replaces it.
        brell_sender_wait_taken(&sender, (int)(std::max(hold, 0.001) * 1000) + 1);
        brell_sender_submit(&sender, &picture, pwm);
        pwm = BRELL_PWM_KEEP;
        due += hold;
    }
}

// The statistics line, at the end or on a signal.
void print_statistics()
{
    brell_sender_stats shows;
    brell_sender_get_stats(&sender, &shows);
    brell_display_stats stats;
    brell_sender_get_display_stats(&sender, &stats);
    uint64_t read;
    double elapsed;
    {
        std::lock_guard<std::mutex> hold(playing.lock);
        read = playing.read;
        elapsed = read > 0 ? seconds_now() - playing.first_frame : 0;
    }
    // The last bytes may still sit in the adapter's or the pty's buffer
    // when the input ends: the time the line needs for them counts.
    const double line_s = (double)stats.bytes / BRELL_LINE_BYTES_PER_S;
    const double share = elapsed > 0 || line_s > 0 ? line_s / std::max(elapsed, line_s) : 0;
    // Frames shown whole, shown in part (overtaken by a newer one while
    // their rows went out: the panel went on toward the newer), and not
    // shown at all: replaced while the line was busy with an earlier one;
    // replaced before the sender's thread took it, the line idle (read
    // too late, or a thread that woke late); or taken and lost with the
    // line.
    const uint64_t whole = std::min(read, shows.shown);
    const uint64_t in_part = std::min(read - whole, shows.shown_in_part);
    const uint64_t not_shown = read - whole - in_part;
    const uint64_t busy = shows.replaced_line_busy, late = shows.replaced - shows.replaced_line_busy;
    const uint64_t lost = not_shown - std::min(not_shown, shows.replaced);
    std::string causes;
    const struct {
        uint64_t count;
        const char* cause;
    } parts[] = {{busy, "the line was busy"}, {late, "read too late"}, {lost, "the line was lost"}};
    for (const auto& part : parts)
        if (part.count > 0 && not_shown > 0)
            causes += (causes.empty() ? " (" : "; ") + std::to_string(part.count) + ": " + part.cause;
    if (!causes.empty())
        causes += ")";
    fprintf(stderr,
            "brellshow: %llu %s read: %llu shown whole, %llu in part, %llu not shown%s; %llu %s sent, the line "
            "carried %.1f%% (%.2f s)\n",
            (unsigned long long)read, read == 1 ? "frame" : "frames", (unsigned long long)whole,
            (unsigned long long)in_part, (unsigned long long)not_shown, causes.c_str(),
            (unsigned long long)stats.bytes, stats.bytes == 1 ? "byte" : "bytes", 100.0 * share,
            std::max(elapsed, line_s));
}

}  // namespace

bool stop_asked()
{
    return stop_signal != 0;
}

int play(const Settings& s, Source* source, const char* name)
{
    int status = open_panel(s, true);
    if (status != 0)
        return status;
    // --live --fps N: at most N shows a second, the newest frame winning.
    const uint32_t interval_ms = s.live && s.fps > 0 ? (uint32_t)(1000.0 / s.fps) : 0;
    if (brell_sender_init(&sender, &panel, interval_ms, on_show, const_cast<Settings*>(&s)) != 0) {
        fprintf(stderr, "brellshow: no thread to send with\n");
        return EXIT_CANNOT_RUN;
    }
    brell_sender_set_refresh(&sender, (uint32_t)s.refresh_s, BRELL_REFRESH_PERCENT);
    catch_stop_signals(on_signal);
    std::thread reader(read_frames, source, &s);
    {
        std::unique_lock<std::mutex> hold(playing.lock);
        while (!playing.ended && stop_signal == 0)
            playing.changed.wait_for(hold, std::chrono::milliseconds(50));
    }
    if (stop_signal != 0) {
        // The reader may sit in a read of the input: it is not waited for.
        print_statistics();
        fflush(stderr);
        _Exit(128 + stop_signal);
    }
    reader.join();
    // The last frame goes out whole before the clock stops; with the line
    // lost at the end of the input it is not waited for.
    brell_sender_wait_idle(&sender, INT32_MAX);
    print_statistics();
    brell_sender_stop(&sender);
    brell_display_close(&panel);
    std::lock_guard<std::mutex> hold(playing.lock);
    if (playing.line_lost)
        fprintf(stderr, "brellshow: the input ended while the line to %s was lost: the panel lacks its last frame\n",
                s.port);
    if (!playing.error.empty())
        fprintf(stderr, "brellshow: %s, %s\n", name, playing.error.c_str());
    else if (!playing.line_lost && playing.read == 0)
        fprintf(stderr, "brellshow: %s: no frame (the stream ended before its first frame)\n", name);
    if (playing.line_lost)
        return EXIT_LINE_LOST;
    return playing.error.empty() && playing.read > 0 ? EXIT_DONE : EXIT_INPUT;
}
