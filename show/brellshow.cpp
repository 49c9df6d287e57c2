// brellshow: a picture, an animation, a stream of netpbm frames or text on
// the panel through the change-only display.
//
// A still picture is shown on this thread, its writes waiting as brellview's
// do.  Everything that moves (a stream, an animation, lines of text) has two
// threads: the reader takes frames off the input, each at its time (the
// stream's --fps, the animation's own delays), converts them and hands them
// to the panel library's sender, whose thread puts the newest one on the
// line whenever the line has taken the last.  A frame overtaken before the
// sender took it is dropped, never queued, so the panel is at most one
// frame behind.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <brell/brell_display.h>
#include <brell/brell_sender.h>
#include "mirror.h"
#include "picture.h"
#include "stall_watch.h"

namespace {

const char usage_text[] =
    "Usage: brellshow [OPTIONS] FILE          show a picture (or play an animation) and exit\n"
    "       brellshow [OPTIONS] --stream -    show netpbm frames from standard input\n"
    "       brellshow [OPTIONS] --stream FILE show netpbm frames from a file or pipe\n"
    "       brellshow [OPTIONS] --text TEXT   show text (--text - : each line of standard input)\n"
    "       brellshow [OPTIONS] --x11 [DISPLAY] mirror an X display (--window, --region: a part)\n"
    "       brellshow --pwm N                 set the PWM value and exit\n"
    "       brellshow --list-ports            name the serial ports there are\n";

const char help_text[] =
    "Shows a picture, a stream of frames or text on the 640x480 panel, sending\n"
    "only what differs from what the panel already shows.\n"
    "\n"
    "FILE is a PNG, JPEG, GIF, WebP, TIFF, SVG, HEIF, BMP, PBM, PGM or PPM\n"
    "picture (- reads one from standard input), turned as its EXIF\n"
    "orientation says.  An animated GIF or WebP plays with its own\n"
    "frame delays, as often as the file asks (--loop changes that).\n"
    "\n"
    "A stream is netpbm frames one after another (P4 or P5 as ffmpeg's\n"
    "image2pipe writes them; P1..P6 are read), any size.  It plays at its\n"
    "frame rate: brellshow takes one frame every 1/--fps s (25 unless told),\n"
    "holding the producer, so a film decoded faster than real time plays at\n"
    "its own speed:\n"
    "  ffmpeg -i film.mp4 -vf scale=640:480 -f image2pipe -vcodec pgm - | brellshow --stream - --fps 25\n"
    "A frame is dropped only when the line falls behind that clock.  --live\n"
    "reads frames as fast as they come instead, the newest winning (a camera\n"
    "or a generator that keeps its own pace).  At the end, and on Ctrl-C, one\n"
    "line on standard error: frames read, shown, dropped, bytes sent, share of\n"
    "the line used.\n"
    "\n"
    "What moves outlives its line: when the panel takes no byte for 2 s or the\n"
    "port goes away (an adapter pulled out), brellshow says so, goes on\n"
    "reading, opens the port again once a second, and once it opens paints the\n"
    "newest frame whole.\n"
    "\n"
    "Options:\n"
    "  --port NAME    the panel's serial port (default COM5: on Linux the file\n"
    "                 COM5 in the working directory, e.g. a link to /dev/ttyUSB0)\n"
    "  --wait-port S  wait up to S seconds for the port to open (a service\n"
    "                 started before its adapter's device is there)\n"
    "  --list-ports   name the serial ports there are, one a line, and exit\n"
    "  --fit          scale to fit, keeping the aspect ratio; light margins (default)\n"
    "  --fill         scale to fill the panel, keeping the aspect ratio; the\n"
    "                 overhang is cut off evenly\n"
    "  --stretch      scale to 640x480 exactly, aspect ratio given up\n"
    "  --rotate DEG   turn clockwise by 0, 90, 180 or 270 degrees (after the\n"
    "                 EXIF orientation), for a panel mounted another way\n"
    "  --flip h|v     mirror left to right (h) or top to bottom (v), after --rotate\n"
    "  --dither NAME  floyd-steinberg (default for pictures with grey levels),\n"
    "                 atkinson, ordered, or threshold (default for pictures that\n"
    "                 are already black and white, and for text)\n"
    "  --invert       dark pixels light and light ones dark\n"
    "  --pwm N        send PWM value N (0..255) first; without it the PWM value\n"
    "                 stays as the panel has it; alone, only that\n"
    "  --stream       read frames (from FILE or - for standard input)\n"
    "  --fps N        the stream's frame rate (0.01..1000; default 25); with\n"
    "                 --live, the most frames shown a second\n"
    "  --live         read a stream's frames as they come, unpaced\n"
    "  --loop N       play an animation N times (0: until Ctrl-C)\n"
    "  --refresh S    send the whole panel again within S seconds while what\n"
    "                 moves stands still, at most 5% of the line, so that a\n"
    "                 board reset heals (default 30, 0 never)\n"
    "  --text TEXT    show TEXT (lines broken at newlines, long ones wrapped);\n"
    "                 --text - shows each line read from standard input in\n"
    "                 place of the last\n"
    "  --font NAME    the text's font family, as fontconfig names it (default\n"
    "                 sans; e.g. \"DejaVu Serif\", \"monospace bold\")\n"
    "  --size PX      the text's size in pixels (default: the largest that fits)\n"
    "  --align WHERE  left, centre (default) or right\n"
    "  --x11 [DISPLAY] mirror the X display (default $DISPLAY) as it changes:\n"
    "                 only what the X server reports changed is read, nothing\n"
    "                 while it stands still; at most --fps frames a second\n"
    "                 (default 25), ordered dither unless told\n"
    "  --window ID|TITLE  mirror one window (an id as xwininfo gives it, or its\n"
    "                 title), following its moves; its closing ends the mirror\n"
    "  --region WxH+X+Y  mirror that part of the screen\n"
    "  --cursor       draw the pointer into the mirror (its place is asked for\n"
    "                 ten times a second: X reports no motion)\n"
    "  --help         this text\n"
    "  --version      the program's version\n"
    "\n"
    "Exit status: 0 shown; 1 the port cannot be opened (the reason follows, as\n"
    "brellview gives it), or a stream ended while its line was lost; 2 bad\n"
    "command line; 3 a file or frame that cannot be read or decoded, a\n"
    "stream without frames (the panel keeps the last good picture), an X\n"
    "display that cannot be opened or went away, a window that closed; 4 the\n"
    "line failed under a still picture; 130 and 143 ended by SIGINT and\n"
    "SIGTERM.\n";

enum { EXIT_SHOWN = 0, EXIT_PORT = 1, EXIT_USAGE = 2, EXIT_INPUT = 3, EXIT_LINE_LOST = 4 };

enum { DEFAULT_FPS = 25 };

struct Settings {
    const char* port = "COM5";
    const char* input = nullptr;
    const char* text = nullptr;
    ScaleMode scale = SCALE_FIT;
    bool dither_given = false;
    Dither dither = DITHER_FLOYD_STEINBERG;
    bool invert = false;
    int pwm = BRELL_PWM_KEEP;
    bool stream = false;
    bool live = false;
    double fps = 0;  // 0: not given
    long loop = -1;  // -1: as the file asks
    long refresh_s = BRELL_REFRESH_S;  // the background refresh of what moves, 0: none
    long wait_port_s = 0;
    bool list_ports = false;
    bool mirror = false;
    const char* display = nullptr;  // --x11's DISPLAY, NULL: $DISPLAY
    MirrorArea area;
    bool cursor = false;
    int quarter_turns = 0;
    Flip flip = FLIP_NONE;
    TextStyle style;
};

int usage(const std::string& why)
{
    fprintf(stderr, "brellshow: %s\n%sbrellshow --help tells more\n", why.c_str(), usage_text);
    return EXIT_USAGE;
}

// A whole decimal number in [low, high].
bool whole_number(const char* text, long low, long high, long* value)
{
    char* end = nullptr;
    errno = 0;
    const long v = strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || errno != 0 || v < low || v > high)
        return false;
    *value = v;
    return true;
}

// "WxH+X+Y" to a region; false when it is not one.
bool parse_region(const char* text, MirrorArea* area)
{
    int w = 0, h = 0, x = 0, y = 0, used = 0;
    if (sscanf(text, "%dx%d+%d+%d%n", &w, &h, &x, &y, &used) != 4 || text[used] != '\0' || w <= 0 || h <= 0 ||
        x < 0 || y < 0 || w > PICTURE_MAX_SIDE || h > PICTURE_MAX_SIDE)
        return false;
    area->kind = MirrorArea::REGION;
    area->width = w;
    area->height = h;
    area->x = x;
    area->y = y;
    return true;
}

// 0: go on; else the exit status.
int parse(int argc, char** argv, Settings* s, bool* done)
{
    *done = false;
    long v = 0;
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
        } else if (strcmp(a, "--list-ports") == 0) {
            s->list_ports = true;
        } else if (strcmp(a, "--wait-port") == 0 && has_value) {
            if (!whole_number(argv[++i], 0, 86400, &s->wait_port_s))
                return usage(std::string("--wait-port takes 0..86400 seconds, not ") + argv[i]);
        } else if (strcmp(a, "--fit") == 0) {
            s->scale = SCALE_FIT;
        } else if (strcmp(a, "--fill") == 0) {
            s->scale = SCALE_FILL;
        } else if (strcmp(a, "--stretch") == 0) {
            s->scale = SCALE_STRETCH;
        } else if (strcmp(a, "--rotate") == 0 && has_value) {
            if (!whole_number(argv[++i], 0, 270, &v) || v % 90 != 0)
                return usage(std::string("--rotate takes 0, 90, 180 or 270, not ") + argv[i]);
            s->quarter_turns = (int)(v / 90);
        } else if (strcmp(a, "--flip") == 0 && has_value) {
            const char* f = argv[++i];
            if (strcmp(f, "h") != 0 && strcmp(f, "v") != 0)
                return usage(std::string("--flip takes h or v, not ") + f);
            s->flip = f[0] == 'h' ? FLIP_H : FLIP_V;
        } else if (strcmp(a, "--dither") == 0 && has_value) {
            if (!dither_by_name(argv[++i], &s->dither))
                return usage(std::string("unknown dither ") + argv[i] +
                             " (floyd-steinberg, atkinson, ordered, threshold)");
            s->dither_given = true;
        } else if (strcmp(a, "--invert") == 0) {
            s->invert = true;
        } else if (strcmp(a, "--pwm") == 0 && has_value) {
            if (!whole_number(argv[++i], 0, 255, &v))
                return usage(std::string("--pwm takes 0..255, not ") + argv[i]);
            s->pwm = (int)v;
        } else if (strcmp(a, "--x11") == 0) {
            s->mirror = true;
            // An optional DISPLAY: ":1", "host:0.1".
            if (has_value && argv[i + 1][0] != '-' && strchr(argv[i + 1], ':') != nullptr)
                s->display = argv[++i];
        } else if (strcmp(a, "--window") == 0 && has_value) {
            s->area.kind = MirrorArea::WINDOW;
            s->area.window = argv[++i];
        } else if (strcmp(a, "--cursor") == 0) {
            s->cursor = true;
        } else if (strcmp(a, "--region") == 0 && has_value) {
            if (!parse_region(argv[++i], &s->area))
                return usage(std::string("--region takes WxH+X+Y (e.g. 320x240+0+0), not ") + argv[i]);
        } else if (strcmp(a, "--stream") == 0) {
            s->stream = true;
        } else if (strcmp(a, "--live") == 0) {
            s->live = true;
        } else if (strcmp(a, "--fps") == 0 && has_value) {
            char* end = nullptr;
            const double f = strtod(argv[++i], &end);
            if (*argv[i] == '\0' || *end != '\0' || !(f >= 0.01 && f <= 1000))
                return usage(std::string("--fps takes 0.01..1000, not ") + argv[i]);
            s->fps = f;
        } else if (strcmp(a, "--loop") == 0 && has_value) {
            if (!whole_number(argv[++i], 0, 1000000, &s->loop))
                return usage(std::string("--loop takes 0..1000000 (0: for ever), not ") + argv[i]);
        } else if (strcmp(a, "--refresh") == 0 && has_value) {
            if (!whole_number(argv[++i], 0, 86400, &s->refresh_s))
                return usage(std::string("--refresh takes 0..86400 seconds, not ") + argv[i]);
        } else if (strcmp(a, "--text") == 0 && has_value) {
            s->text = argv[++i];
        } else if (strcmp(a, "--font") == 0 && has_value) {
            s->style.font = argv[++i];
            if (s->style.font.empty())
                return usage("--font takes a family name");
        } else if (strcmp(a, "--size") == 0 && has_value) {
            if (!whole_number(argv[++i], 4, 2000, &v))
                return usage(std::string("--size takes 4..2000 pixels, not ") + argv[i]);
            s->style.size_px = (int)v;
        } else if (strcmp(a, "--align") == 0 && has_value) {
            if (!align_by_name(argv[++i], &s->style.align))
                return usage(std::string("--align takes left, centre or right, not ") + argv[i]);
        } else if (a[0] == '-' && a[1] == '-') {
            return usage(std::string("unknown option or missing value: ") + a);
        } else if (s->input == nullptr) {
            s->input = a;
        } else {
            return usage("one FILE only");
        }
    }
    if (s->list_ports)
        return 0;
    if ((s->area.kind != MirrorArea::SCREEN || s->cursor) && !s->mirror)
        return usage("--window, --region and --cursor are parts of an --x11 mirror");
    if (s->mirror && (s->input != nullptr || s->stream || s->text != nullptr))
        return usage("--x11 mirrors the display: no FILE, --stream or --text with it");
    if (s->mirror)
        return 0;
    if (s->text != nullptr && (s->input != nullptr || s->stream))
        return usage("--text shows text: no FILE or --stream with it");
    if (s->input == nullptr && s->text == nullptr && !(s->pwm != BRELL_PWM_KEEP && !s->stream))
        return usage(s->stream ? "--stream needs - or a FILE" : "no FILE given");
    return 0;
}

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
    return t;
}

// A frame to the panel's bytes: turned and mirrored as the panel is
// mounted, scaled, and brought to one bit per pixel.
void convert(GreyPicture* image, const Settings& s, bool text, uint8_t* grey, brell_picture* packed)
{
    Dither d = s.dither;
    // A mirror's default is the ordered dither: a local change stays local,
    // where error diffusion would carry it along the row and down the rest.
    if (!s.dither_given)
        d = text || is_two_colour(*image) ? DITHER_THRESHOLD : s.mirror ? DITHER_ORDERED : DITHER_FLOYD_STEINBERG;
    orient_picture(image, s.quarter_turns, s.flip);
    scale_to_panel(*image, s.scale, grey);
    dither_to_panel(grey, d, packed);
}

brell_display panel;

// What moves: a write the panel takes no byte of for STREAM_STALL_MS
// counts as a lost line (a board holding CTS off, a stalled adapter), and
// a lost line is opened again every STREAM_REOPEN_MS.
enum { STREAM_STALL_MS = 2000, STREAM_REOPEN_MS = 1000 };

int open_panel(const Settings& s, bool moving)
{
    brell_display_options options = {};
    options.port = s.port;
    // A still picture's writes wait as in brellview, and a failed one ends the run.
    options.reopen_ms = moving ? (int32_t)STREAM_REOPEN_MS : (int32_t)BRELL_NO_REOPEN;
    options.stall_ms = moving ? STREAM_STALL_MS : 0;
    options.invert = s.invert ? 1 : 0;
    // --wait-port: a device udev has not made yet, or not yet given its group.
    const double deadline = seconds_now() + (double)s.wait_port_s;
    while (brell_display_open(&panel, &options) != 0) {
        if (seconds_now() >= deadline) {
            fprintf(stderr, "brellshow: could not open %s%s: %s\n", s.port,
                    s.wait_port_s > 0 ? (" within " + std::to_string(s.wait_port_s) + " s").c_str() : "",
                    brell_display_open_reason(&panel));
            return EXIT_PORT;
        }
        usleep(100 * 1000);
    }
    return 0;
}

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
    if (result >= BRELL_DISPLAY_OK)
        return EXIT_SHOWN;
    fprintf(stderr, "brellshow: the line to %s failed (write failed: device gone?)\n", s.port);
    return EXIT_LINE_LOST;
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
bool open_input(const char* path, Input* in)
{
    in->from_stdin = strcmp(path, "-") == 0;
    in->name = in->from_stdin ? "standard input" : path;
    in->file = in->from_stdin ? stdin : fopen(path, "rb");
    if (in->file == nullptr) {
        fprintf(stderr, "brellshow: cannot open %s: %s\n", in->name, strerror(errno));
        return false;
    }
    struct stat st;
    if (fstat(fileno(in->file), &st) == 0 && S_ISDIR(st.st_mode)) {
        fprintf(stderr, "brellshow: cannot read %s: is a directory\n", in->name);
        if (!in->from_stdin)
            fclose(in->file);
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

// ---- what moves ----

// Where the frames come from.  next() gives the next frame and how long it
// stays on the panel (0: until the next one comes), DECODE_END at the end.
struct Source {
    virtual ~Source() {}
    virtual int next(GreyPicture* frame, double* hold_s, std::string* error) = 0;
    bool text = false;           // frames of text: threshold by default
    bool numbered_frames = true;  // a bad frame is named by its number
};

// netpbm frames, paced at fps, or unpaced (fps 0).
struct NetpbmSource : Source {
    FILE* in;
    double hold;
    NetpbmSource(FILE* f, double fps) : in(f), hold(fps > 0 ? 1.0 / fps : 0) {}
    int next(GreyPicture* frame, double* hold_s, std::string* error) override
    {
        *hold_s = hold;
        return netpbm_read(in, frame, error);
    }
};

// An animation's frames, loops times (0: for ever).
struct AnimationSource : Source {
    Frames frames;
    long loops;
    size_t at = 0;
    long played = 0;
    int next(GreyPicture* frame, double* hold_s, std::string*) override
    {
        if (at == frames.pictures.size()) {
            at = 0;
            ++played;
        }
        if (loops != 0 && played >= loops)
            return DECODE_END;
        *frame = frames.pictures[at];
        // Browsers hold a frame of 0 or 10 ms for 100 ms: such files count on it.
        const int delay = frames.delays_ms[at] <= 10 ? 100 : frames.delays_ms[at];
        *hold_s = delay / 1000.0;
        ++at;
        return DECODE_OK;
    }
};

// Lines of text, each in place of the last.
struct TextLineSource : Source {
    FILE* in;
    TextStyle style;
    DecodeTarget box;
    TextLineSource(FILE* f, const TextStyle& st, const DecodeTarget& b) : in(f), style(st), box(b) { text = true; }
    int next(GreyPicture* frame, double* hold_s, std::string* error) override
    {
        *hold_s = 0;
        std::string line;
        int c;
        while ((c = fgetc(in)) != EOF && c != '\n')
            if (line.size() < 4096)  // a status line, not a book
                line.push_back((char)c);
        if (c == EOF && line.empty())
            return DECODE_END;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return render_text(line, style, box.width, box.height, frame, error);
    }
};

// An X display's changes, at most fps a second: the damage that comes
// meanwhile is taken together at the next read.
struct MirrorSource : Source {
    Mirror* mirror;
    double hold;
    MirrorSource(Mirror* m, double fps) : mirror(m), hold(1.0 / fps) { numbered_frames = false; }
    int next(GreyPicture* frame, double* hold_s, std::string* error) override;
};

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

bool stop_asked()
{
    return stop_signal != 0;
}

int MirrorSource::next(GreyPicture* frame, double* hold_s, std::string* error)
{
    *hold_s = hold;
    return mirror_next(mirror, frame, stop_asked, error);
}

// On the sender's thread, after each show: one line when the line goes and
// one when it comes back, none for each retry in between.
void on_show(void* settings, int result)
{
    const char* port = static_cast<const Settings*>(settings)->port;
    std::lock_guard<std::mutex> hold(playing.lock);
    if (result < BRELL_DISPLAY_OK && !playing.line_lost) {
        fprintf(stderr, "brellshow: the line to %s is lost (%s); opening it again every %.0f s\n", port,
                result == BRELL_DISPLAY_LOST_STALLED ? "the panel took no byte for 2 s" : "write failed: device gone?",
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
        usleep((useconds_t)(std::min(left, 0.05) * 1e6));
    }
}

// The reader: each frame at its time.  A frame that comes more than a
// frame late is shown at once and the clock starts again from it, so a
// slow producer is never made up for by a burst.
void read_frames(Source* source, const Settings* s)
{
    GreyPicture frame;
    brell_picture picture;
    static uint8_t frame_grey[640 * 480];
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
        convert(&frame, *s, source->text, frame_grey, &picture);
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
    fprintf(stderr, "brellshow: %llu frames read, %llu shown, %llu dropped, %llu bytes sent, "
            "%.1f%% of the line used (%.2f s)\n",
            (unsigned long long)read, (unsigned long long)shows.shown,
            (unsigned long long)(read - std::min(read, shows.shown)), (unsigned long long)stats.bytes, 100.0 * share,
            std::max(elapsed, line_s));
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
        return EXIT_PORT;
    }
    brell_sender_set_refresh(&sender, (uint32_t)s.refresh_s, BRELL_REFRESH_PERCENT);
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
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
        _exit(128 + stop_signal);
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
        return EXIT_PORT;
    return playing.error.empty() && playing.read > 0 ? EXIT_SHOWN : EXIT_INPUT;
}

int show_file(const Settings& s)
{
    Input in;
    if (!open_input(s.input, &in))
        return EXIT_INPUT;
    const char* name = in.name;
    std::vector<uint8_t> data;
    const bool read = read_all(in.file, &data);
    close_input(in);
    if (!read) {
        fprintf(stderr, "brellshow: cannot read %s (a read error, or over 512 MB)\n", name);
        return EXIT_INPUT;
    }
    AnimationSource animation;
    std::string error;
    if (decode_picture(data.data(), data.size(), target_of(s), &animation.frames, &error) != DECODE_OK) {
        fprintf(stderr, "brellshow: %s: %s\n", name, error.empty() ? "cannot be decoded" : error.c_str());
        return EXIT_INPUT;
    }
    data = std::vector<uint8_t>();
    if (animation.frames.pictures.size() > 1) {
        animation.loops = s.loop >= 0 ? s.loop : animation.frames.loop;
        return play(s, &animation, name);
    }
    convert(&animation.frames.pictures[0], s, false, grey, &packed);
    return show_still(s, &packed);
}

int show_text(const Settings& s)
{
    if (strcmp(s.text, "-") == 0) {
        TextLineSource lines(stdin, s.style, target_of(s));
        return play(s, &lines, "standard input");
    }
    GreyPicture image;
    std::string error;
    const DecodeTarget box = target_of(s);
    if (render_text(s.text, s.style, box.width, box.height, &image, &error) != DECODE_OK) {
        fprintf(stderr, "brellshow: %s\n", error.c_str());
        return EXIT_INPUT;
    }
    convert(&image, s, true, grey, &packed);
    return show_still(s, &packed);
}

int show_stream(const Settings& s)
{
    Input in;
    if (!open_input(s.input, &in))
        return EXIT_INPUT;
    NetpbmSource frames(in.file, s.live ? 0.0 : (s.fps > 0 ? s.fps : (double)DEFAULT_FPS));
    const int status = play(s, &frames, in.name);
    close_input(in);
    return status;
}

int show_mirror(const Settings& s)
{
    std::string error;
    Mirror* mirror = mirror_open(s.display, s.area, s.cursor, &error);
    if (mirror == nullptr) {
        fprintf(stderr, "brellshow: %s\n", error.c_str());
        return EXIT_INPUT;
    }
    MirrorSource changes(mirror, s.fps > 0 ? s.fps : (double)DEFAULT_FPS);
    const std::string name = std::string("the X display ") + mirror_display_name(mirror);
    const int status = play(s, &changes, name.c_str());
    mirror_close(mirror);
    return status;
}

int list_ports()
{
    char names[4096];
    const int count = brell_link_list_ports(names, sizeof names);
    fputs(names, stdout);
    if (count == 0)
        fprintf(stderr, "brellshow: no serial port is here (adapter unplugged, or its driver not loaded)\n");
    return EXIT_SHOWN;
}

}  // namespace

int main(int argc, char** argv)
{
    Settings s;
    bool done = false;
    const int status = parse(argc, argv, &s, &done);
    if (status != 0 || done)
        return status;
    if (s.list_ports)
        return list_ports();
    if (s.mirror)
        return show_mirror(s);
    if (s.text != nullptr)
        return show_text(s);
    if (s.stream)
        return show_stream(s);
    if (s.input == nullptr)
        return show_still(s, nullptr);  // --pwm N alone
    return show_file(s);
}
