// brellshow: a picture file, or a stream of netpbm frames, on the panel
// through the change-only display.
//
// A stream has two threads: the reader takes frames off the input as fast
// as they come, the sender converts and shows the newest one whenever the
// line has taken the last.  A frame the reader replaces before the sender
// took it is dropped, never queued, so the panel is at most one frame
// behind the input.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "brell_display.h"
#include "brell_sender.h"
#include "picture.h"

namespace {

const char usage_text[] =
    "Usage: brellshow [OPTIONS] FILE          show a picture and exit\n"
    "       brellshow [OPTIONS] --stream -    show netpbm frames from standard input\n"
    "       brellshow [OPTIONS] --stream FILE show netpbm frames from a file or pipe\n";

const char help_text[] =
    "Shows a picture or a stream of frames on the 640x480 panel, sending only\n"
    "what differs from what the panel already shows.\n"
    "\n"
    "FILE is a PNG, JPEG, BMP, PBM, PGM or PPM picture (- reads one picture\n"
    "from standard input).  A stream is netpbm frames one after another (P4\n"
    "or P5 as ffmpeg's image2pipe writes them; P1..P6 are read), any size:\n"
    "  ffmpeg -i film.mp4 -vf scale=640:480 -f image2pipe -vcodec pgm - | brellshow --stream -\n"
    "When frames come faster than the line takes them, the newest wins: frames\n"
    "overtaken before they were sent are dropped, so the panel is never more\n"
    "than one frame behind.  At the end one line on standard error: frames\n"
    "read, shown, dropped, bytes sent, share of the line used.\n"
    "\n"
    "A stream outlives its line: when the panel takes no byte for 2 s or the\n"
    "port goes away (an adapter pulled out), brellshow says so, opens the port\n"
    "again every half second meanwhile, and once it opens paints the newest\n"
    "frame whole.\n"
    "\n"
    "Options:\n"
    "  --port NAME    the panel's serial port (default COM5: on Linux the file\n"
    "                 COM5 in the working directory, e.g. a link to /dev/ttyUSB0)\n"
    "  --fit          scale to fit, keeping the aspect ratio; light margins (default)\n"
    "  --fill         scale to fill the panel, keeping the aspect ratio; the\n"
    "                 overhang is cut off evenly\n"
    "  --stretch      scale to 640x480 exactly, aspect ratio given up\n"
    "  --dither NAME  floyd-steinberg (default for pictures with grey levels),\n"
    "                 atkinson, ordered, or threshold (default for pictures that\n"
    "                 are already black and white)\n"
    "  --invert       dark pixels light and light ones dark\n"
    "  --pwm N        send PWM value N (0..255) first; without it the PWM value\n"
    "                 stays as the panel has it\n"
    "  --stream       read frames (from FILE or - for standard input)\n"
    "  --fps N        show at most N frames a second (stream; 0.01..1000)\n"
    "  --refresh S    send the whole panel again within S seconds while the\n"
    "                 stream stands still, at most 5% of the line, so that a\n"
    "                 board reset heals (stream; default 30, 0 never)\n"
    "  --help         this text\n"
    "  --version      the program's version\n"
    "\n"
    "Exit status: 0 shown; 1 the port cannot be opened (the reason follows, as\n"
    "brellview gives it), the line failed under a picture, or a stream ended\n"
    "while its line was lost; 2 bad command line; 3 a file or\n"
    "frame that cannot be read or decoded, or a stream without frames (the\n"
    "panel keeps the last good picture).\n";

enum { EXIT_SHOWN = 0, EXIT_PORT = 1, EXIT_USAGE = 2, EXIT_INPUT = 3 };

struct Settings {
    const char* port = "COM5";
    const char* input = nullptr;
    ScaleMode scale = SCALE_FIT;
    bool dither_given = false;
    Dither dither = DITHER_FLOYD_STEINBERG;
    bool invert = false;
    int pwm = BRELL_PWM_KEEP;
    bool stream = false;
    double fps = 0;  // 0: no cap
    long refresh_s = BRELL_REFRESH_S;  // the stream's background refresh, 0: none
};

int usage(const char* why)
{
    fprintf(stderr, "brellshow: %s\n%sbrellshow --help tells more\n", why, usage_text);
    return EXIT_USAGE;
}

// 0: go on; else the exit status.
int parse(int argc, char** argv, Settings* s, bool* done)
{
    *done = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const bool has_value = i + 1 < argc;
        if (strcmp(a, "--help") == 0) {
            printf("%s\n%s", usage_text, help_text);
            *done = true;
            return EXIT_SHOWN;
        } else if (strcmp(a, "--version") == 0) {
            printf("brellshow %s\n", BRELL_VERSION);
            *done = true;
            return EXIT_SHOWN;
        } else if (strcmp(a, "--port") == 0 && has_value) {
            s->port = argv[++i];
        } else if (strcmp(a, "--fit") == 0) {
            s->scale = SCALE_FIT;
        } else if (strcmp(a, "--fill") == 0) {
            s->scale = SCALE_FILL;
        } else if (strcmp(a, "--stretch") == 0) {
            s->scale = SCALE_STRETCH;
        } else if (strcmp(a, "--dither") == 0 && has_value) {
            if (!dither_by_name(argv[++i], &s->dither))
                return usage((std::string("unknown dither ") + argv[i] +
                              " (floyd-steinberg, atkinson, ordered, threshold)").c_str());
            s->dither_given = true;
        } else if (strcmp(a, "--invert") == 0) {
            s->invert = true;
        } else if (strcmp(a, "--pwm") == 0 && has_value) {
            char* end = nullptr;
            const long v = strtol(argv[++i], &end, 10);
            if (*argv[i] == '\0' || *end != '\0' || v < 0 || v > 255)
                return usage((std::string("--pwm takes 0..255, not ") + argv[i]).c_str());
            s->pwm = (int)v;
        } else if (strcmp(a, "--stream") == 0) {
            s->stream = true;
        } else if (strcmp(a, "--fps") == 0 && has_value) {
            char* end = nullptr;
            const double v = strtod(argv[++i], &end);
            if (*argv[i] == '\0' || *end != '\0' || !(v >= 0.01 && v <= 1000))
                return usage((std::string("--fps takes 0.01..1000, not ") + argv[i]).c_str());
            s->fps = v;
        } else if (strcmp(a, "--refresh") == 0 && has_value) {
            char* end = nullptr;
            const long v = strtol(argv[++i], &end, 10);
            if (*argv[i] == '\0' || *end != '\0' || v < 0 || v > 86400)
                return usage((std::string("--refresh takes 0..86400 seconds, not ") + argv[i]).c_str());
            s->refresh_s = v;
        } else if (a[0] == '-' && a[1] == '-') {
            return usage((std::string("unknown option or missing value: ") + a).c_str());
        } else if (s->input == nullptr) {
            s->input = a;
        } else {
            return usage("one FILE only");
        }
    }
    if (s->input == nullptr)
        return usage(s->stream ? "--stream needs - or a FILE" : "no FILE given");
    return 0;
}

double seconds_now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The frame's grey picture to the panel's bytes.
void convert(const GreyPicture& image, const Settings& s, uint8_t* grey, brell_picture* packed)
{
    Dither d = s.dither;
    if (!s.dither_given)
        d = is_two_colour(image) ? DITHER_THRESHOLD : DITHER_FLOYD_STEINBERG;
    scale_to_panel(image, s.scale, grey);
    dither_to_panel(grey, d, packed);
}

brell_display panel;

// A stream's line: a write the panel takes no byte of for STREAM_STALL_MS
// counts as a lost line (a board holding CTS off, a stalled adapter), and
// a lost line is opened again every STREAM_REOPEN_MS.
enum { STREAM_STALL_MS = 2000, STREAM_REOPEN_MS = 500 };

int open_panel(const Settings& s)
{
    brell_display_options options = {};
    options.port = s.port;
    // A picture's writes wait as in brellview, and a failed one ends the run.
    options.reopen_ms = s.stream ? (int32_t)STREAM_REOPEN_MS : (int32_t)BRELL_NO_REOPEN;
    options.stall_ms = s.stream ? STREAM_STALL_MS : 0;
    options.invert = s.invert ? 1 : 0;
    if (brell_display_open(&panel, &options) != 0) {
        fprintf(stderr, "brellshow: could not open %s: %s\n", s.port, brell_display_open_reason(&panel));
        return EXIT_PORT;
    }
    return 0;
}

bool show(const Settings& s, const brell_picture* packed, int pwm)
{
    const int result = brell_display_show(&panel, packed, pwm);
    if (result >= BRELL_DISPLAY_OK)
        return true;
    fprintf(stderr, "brellshow: the line to %s failed (%s)\n", s.port,
            result == BRELL_DISPLAY_LOST_STALLED ? "the panel took no byte" : "write failed: device gone?");
    return false;
}

bool read_all(FILE* f, std::vector<uint8_t>* data)
{
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
        if (data->size() + n > 512u * 1024 * 1024)
            return false;
        data->insert(data->end(), chunk, chunk + n);
    }
    return !ferror(f);
}

uint8_t grey[640 * 480];
brell_picture packed;

// The input named on the command line, "-" for standard input.
struct Input {
    FILE* file;
    bool from_stdin;
    const char* name;  // as messages name it
};

// False, after saying why, when the input cannot be opened.
bool open_input(const Settings& s, Input* in)
{
    in->from_stdin = strcmp(s.input, "-") == 0;
    in->name = in->from_stdin ? "standard input" : s.input;
    in->file = in->from_stdin ? stdin : fopen(s.input, "rb");
    if (in->file == nullptr) {
        fprintf(stderr, "brellshow: cannot open %s: %s\n", in->name, strerror(errno));
        return false;
    }
    return true;
}

// Standard input stays open: it is not ours.
void close_input(const Input& in)
{
    if (!in.from_stdin)
        fclose(in.file);
}

int show_picture(const Settings& s)
{
    Input in;
    if (!open_input(s, &in))
        return EXIT_INPUT;
    const char* name = in.name;
    std::vector<uint8_t> data;
    const bool read = read_all(in.file, &data);
    close_input(in);
    if (!read) {
        fprintf(stderr, "brellshow: cannot read %s (a read error, or over 512 MB)\n", name);
        return EXIT_INPUT;
    }
    GreyPicture image;
    std::string error;
    if (decode_picture(data.data(), data.size(), &image, &error) != DECODE_OK) {
        fprintf(stderr, "brellshow: %s: %s\n", name, error.empty() ? "cannot be decoded" : error.c_str());
        return EXIT_INPUT;
    }
    convert(image, s, grey, &packed);
    const int status = open_panel(s);
    if (status != 0)
        return status;
    const bool ok = show(s, &packed, s.pwm);
    brell_display_close(&panel);
    return ok ? EXIT_SHOWN : EXIT_PORT;
}

// ---- streams ----

// Frames are read, converted and handed to the panel library's sender on a
// thread of their own; the sender's thread puts the latest picture on the
// line, at most --fps a second, and while the line is lost opens the port
// again and paints the newest frame whole once it opens.
struct Stream {
    std::mutex lock;
    std::condition_variable changed;
    bool ended = false;       // the reader is done
    bool line_lost = false;   // the last show lost the line (or found it lost)
    std::string error;        // why, when a frame was bad
    uint64_t read = 0;
    double first_frame = 0;   // when the first frame was read
};

Stream stream;
brell_sender sender;

// On the sender's thread, after each show: one line when the line goes and
// one when it comes back, none for each retry in between.
void on_show(void* settings, int result)
{
    const char* port = static_cast<const Settings*>(settings)->port;
    std::lock_guard<std::mutex> hold(stream.lock);
    if (result < BRELL_DISPLAY_OK && !stream.line_lost) {
        fprintf(stderr, "brellshow: the line to %s is lost (%s); opening it again every %.1f s\n", port,
                result == BRELL_DISPLAY_LOST_STALLED ? "the panel took no byte for 2 s" : "write failed: device gone?",
                STREAM_REOPEN_MS / 1000.0);
        stream.line_lost = true;
    } else if (result == BRELL_DISPLAY_REOPENED) {
        fprintf(stderr, "brellshow: the line to %s is back; the newest frame goes out whole\n", port);
        stream.line_lost = false;
    }
}

void read_frames(FILE* in, const Settings* s)
{
    GreyPicture frame;
    int pwm = s->pwm;
    for (;;) {
        std::string error;
        const int status = netpbm_read(in, &frame, &error);
        {
            std::lock_guard<std::mutex> hold(stream.lock);
            if (status != DECODE_OK) {
                if (status == DECODE_FAILED)
                    stream.error = "frame " + std::to_string(stream.read + 1) + ": " + error;
                stream.ended = true;
                stream.changed.notify_one();
                return;
            }
            if (stream.read++ == 0)
                stream.first_frame = seconds_now();  // the line's share counts from the first frame
        }
        convert(frame, *s, grey, &packed);
        brell_sender_submit(&sender, &packed, pwm);
        pwm = BRELL_PWM_KEEP;
    }
}

int show_stream(const Settings& s)
{
    Input in;
    if (!open_input(s, &in))
        return EXIT_INPUT;
    const char* name = in.name;
    int status = open_panel(s);
    if (status != 0)
        return status;
    const uint32_t interval_ms = s.fps > 0 ? (uint32_t)(1000.0 / s.fps) : 0;
    if (brell_sender_init(&sender, &panel, interval_ms, on_show, const_cast<Settings*>(&s)) != 0) {
        fprintf(stderr, "brellshow: no thread to send with\n");
        return EXIT_PORT;
    }
    brell_sender_set_refresh(&sender, (uint32_t)s.refresh_s, BRELL_REFRESH_PERCENT);
    std::thread reader(read_frames, in.file, &s);
    {
        std::unique_lock<std::mutex> hold(stream.lock);
        stream.changed.wait(hold, [] { return stream.ended; });
    }
    reader.join();
    close_input(in);
    // The last frame goes out whole before the clock stops; with the line
    // lost at the end of the input it is not waited for.
    brell_sender_wait_idle(&sender, INT32_MAX);
    brell_sender_stop(&sender);
    brell_sender_stats shows;
    brell_sender_get_stats(&sender, &shows);
    uint64_t read;
    std::string error;
    double elapsed;
    bool line_ok;
    {
        std::lock_guard<std::mutex> hold(stream.lock);
        read = stream.read;
        error = stream.error;
        line_ok = !stream.line_lost;
        elapsed = read > 0 ? seconds_now() - stream.first_frame : 0;
    }
    brell_display_stats stats;
    brell_display_get_stats(&panel, &stats);
    brell_display_close(&panel);
    if (!line_ok)
        fprintf(stderr, "brellshow: the stream ended while the line to %s was lost: the panel lacks its last frame\n",
                s.port);
    if (!error.empty())
        fprintf(stderr, "brellshow: %s, %s\n", name, error.c_str());
    else if (line_ok && read == 0)
        fprintf(stderr, "brellshow: %s: no frame (the stream ended before its first frame)\n", name);
    // 1,000,000 baud, 10 bits a byte: the line carries 100,000 bytes a second.
    const double share = elapsed > 0 ? (double)stats.bytes / (elapsed * 100000.0) : 0;
    fprintf(stderr, "brellshow: %llu frames read, %llu shown, %llu dropped, %llu bytes sent, "
            "%.1f%% of the line used (%.2f s)\n",
            (unsigned long long)read, (unsigned long long)shows.shown, (unsigned long long)(read - shows.shown),
            (unsigned long long)stats.bytes, 100.0 * share, elapsed);
    if (!line_ok)
        return EXIT_PORT;
    return error.empty() && read > 0 ? EXIT_SHOWN : EXIT_INPUT;
}

}  // namespace

int main(int argc, char** argv)
{
    Settings s;
    bool done = false;
    const int status = parse(argc, argv, &s, &done);
    if (status != 0 || done)
        return status;
    return s.stream ? show_stream(s) : show_picture(s);
}
