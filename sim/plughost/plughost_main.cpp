// plughost: plays the display host's part for a driver plug-in.
//
// Loads the plug-in by path, resolves its thirteen exports by name, and
// runs one session as the host would: LCD_Init, DLL_GetInfo, LCD_SetIOPropertys
// (port, PWM switch and value), LCD_SetOutputAddress, one LCD_SendToGfxMemory
// per frame (after LCD_IsReadyToReceive), LCD_CleanUp.  It reports each step
// on standard output.
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "brellplug.h"
#include "demo_cube.h"
#include "exit_status.h"
#include "plughost_api.h"
#include "plughost_frames.h"
#include "plughost_loader.h"
#include "plughost_pause.h"
#include "stall_watch.h"

// The programs' table (exit_status.h): a plug-in that cannot be loaded
// (or lacks an export) and a port the driver cannot open cannot run; a
// --frames argument or picture file that is bad is an input refused.
enum {
    EXIT_PLUGIN = EXIT_CANNOT_RUN,
    EXIT_FRAMES = EXIT_INPUT,
    EXIT_OPEN = EXIT_CANNOT_RUN,
    MAX_FRAME_ARGS = 64,
};

// What parse_options found.
enum {
    PARSE_RUN = 0,
    PARSE_USAGE = 1,  // the message is out
    PARSE_HELP = 2,
    PARSE_VERSION = 3,
};

struct Options {
    const char* port = BRELL_DEFAULT_PORT;
    int pwm = -1;  // -1: the PWM switch (slot 10) off
    int32_t address_x = 0;
    int32_t address_y = 0;
    uint32_t interval_ms = 0;
    const char* frame_args[MAX_FRAME_ARGS];
    int frame_arg_count = 0;
    const char* plugin = nullptr;
    uint32_t cube_steps = 0;
};


static void usage(FILE* out)
{
    fprintf(out,
            "usage: plughost [--port NAME] [--pwm N] [--address X,Y] [--interval MS]\n"
            "                [--frames SOURCE...] [--cube STEPS] PLUGIN\n"
            "\n"
            "Loads the driver plug-in PLUGIN (e.g. ./brellplug.so, brellplug.dll) and runs one\n"
            "display-host session: information record, port and PWM value, output address,\n"
            "one transfer per frame, clean-up.\n"
            "\n"
            "  --port NAME     port handed to LCD_SetIOPropertys (default COM5)\n"
            "  --pwm N         send PWM value N (0..255); without it the PWM switch is off\n"
            "  --address X,Y   LCD_SetOutputAddress arguments (default 0,0): the driver sends\n"
            "                  one address command for pixel column X, pixel row 8*Y; it\n"
            "                  moves nothing, as each frame row is addressed anew\n"
            "  --interval MS   pause between frames\n"
            "  --frames SOURCE...\n"
            "                  frames to send, in order (default: test); SOURCE is one of\n");
    for (const FrameSource* const* s = frame_sources; *s != nullptr; ++s)
        fprintf(out, "                    %s\n", (*s)->usage);
    fprintf(out,
            "                  a frame goes to the quadrant of its first zero marker (bytes\n"
            "                  1..4 of row 0: tl, tr, bl, br); with none zero nothing is sent.\n"
            "  --cube STEPS    after the frames, STEPS steps of a rotating wireframe cube\n"
            "                  drawn by the panel library, each as four frames, one per\n"
            "                  quadrant; --interval then pauses between steps\n"
            "  --help          this text\n"
            "  --version       the version of plughost\n"
            "\n"
            "Exit codes: 0 done, 1 usage, 2 plug-in unusable, 3 bad frames, 4 port not opened.\n");
}

static bool parse_int(const char* text, long lo, long hi, long* value)
{
    char* end = nullptr;
    const long v = strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < lo || v > hi)
        return false;
    *value = v;
    return true;
}

// The options that take one value: each setter takes its value or says,
// in one line on standard error, what is wrong with it.
static bool bad_value(const char* option, const char* value, const char* wanted)
{
    fprintf(stderr, "plughost: bad value for %s: %s (%s)\n", option, value, wanted);
    return false;
}

static bool set_port(const char* v, Options* o)
{
    o->port = v;
    return true;
}

static bool set_pwm(const char* v, Options* o)
{
    long n = 0;
    if (!parse_int(v, 0, 255, &n))
        return bad_value("--pwm", v, "0..255");
    o->pwm = (int)n;
    return true;
}

static bool set_address(const char* v, Options* o)
{
    long x = 0, y = 0;
    char text[32];
    snprintf(text, sizeof text, "%s", v);
    char* comma = strchr(text, ',');
    if (comma == nullptr || strlen(v) >= sizeof text)
        return bad_value("--address", v, "X,Y");
    *comma = '\0';
    if (!parse_int(text, INT32_MIN, INT32_MAX, &x) || !parse_int(comma + 1, INT32_MIN, INT32_MAX, &y))
        return bad_value("--address", v, "X,Y as integers");
    o->address_x = (int32_t)x;
    o->address_y = (int32_t)y;
    return true;
}

static bool set_interval(const char* v, Options* o)
{
    long n = 0;
    if (!parse_int(v, 0, 3600000, &n))
        return bad_value("--interval", v, "milliseconds, 0..3600000");
    o->interval_ms = (uint32_t)n;
    return true;
}

static bool set_cube(const char* v, Options* o)
{
    long n = 0;
    if (!parse_int(v, 1, 1000000, &n))
        return bad_value("--cube", v, "1..1000000 steps");
    o->cube_steps = (uint32_t)n;
    return true;
}

enum { OPT_FRAMES = 'f', OPT_VERSION = 'V', OPT_WORD = 1 };

struct ValueOption {
    const char* name;
    bool (*set)(const char* value, Options* o);
};

// The long options with a value, by their index in long_options.
static const ValueOption value_options[] = {
    {"port", set_port},         {"pwm", set_pwm},   {"address", set_address},
    {"interval", set_interval}, {"cube", set_cube},
};

// --name value and --name=value alike (getopt_long).
static const struct option long_options[] = {
    {"port", required_argument, nullptr, 0},
    {"pwm", required_argument, nullptr, 0},
    {"address", required_argument, nullptr, 0},
    {"interval", required_argument, nullptr, 0},
    {"cube", required_argument, nullptr, 0},
    {"frames", no_argument, nullptr, OPT_FRAMES},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, OPT_VERSION},
    {nullptr, 0, nullptr, 0},
};

// After the one line on what was wrong: where to read on, as coreutils do.
static int try_help(void)
{
    fputs("Try 'plughost --help'.\n", stderr);
    return PARSE_USAGE;
}

// PARSE_RUN, PARSE_USAGE, PARSE_HELP or PARSE_VERSION.  The words that are
// no option come in their order ("-" in the option string): --frames takes
// every word after it up to the next option, and the last word of all is
// the plug-in.
static int parse_options(int argc, char** argv, Options* o)
{
    // The frames and the plug-in: one word more than the frames may be.
    const char* words[MAX_FRAME_ARGS + 1];
    bool word_is_frame[MAX_FRAME_ARGS + 1];
    int word_count = 0;
    bool in_frames = false;
    opterr = 0;  // the messages are ours
    int which = -1;
    for (int c; (c = getopt_long(argc, argv, "-:h", long_options, &which)) != -1; which = -1) {
        if (c != OPT_WORD)
            in_frames = false;
        switch (c) {
        case 'h':
            return PARSE_HELP;
        case OPT_VERSION:
            return PARSE_VERSION;
        case OPT_FRAMES:
            in_frames = true;
            break;
        case 0:
            if (!value_options[which].set(optarg, o))
                return try_help();
            break;
        case OPT_WORD:
            if (word_count == MAX_FRAME_ARGS + 1) {
                fprintf(stderr, "plughost: at most %d --frames arguments\n", (int)MAX_FRAME_ARGS);
                return try_help();
            }
            words[word_count] = optarg;
            word_is_frame[word_count++] = in_frames;
            break;
        case ':':
            fprintf(stderr, "plughost: %s needs a value\n", argv[optind - 1]);
            return try_help();
        default:
            fprintf(stderr, "plughost: unknown option %s\n", argv[optind - 1]);
            return try_help();
        }
    }
    if (word_count == 0) {
        fprintf(stderr, "plughost: no plug-in given\n");
        return try_help();
    }
    o->plugin = words[word_count - 1];
    for (int i = 0; i + 1 < word_count; ++i) {
        if (!word_is_frame[i]) {
            fprintf(stderr, "plughost: one plug-in only (%s, %s)\n", words[i], o->plugin);
            return try_help();
        }
        o->frame_args[o->frame_arg_count++] = words[i];
    }
    if (o->frame_arg_count == 0 && o->cube_steps == 0)
        o->frame_args[o->frame_arg_count++] = "test";
    return PARSE_RUN;
}

static void report_missing(const char* name)
{
    fprintf(stderr, "plughost: the plug-in does not export %s\n", name);
}

// Starts every frame source once, so that a bad argument or picture is
// reported before the plug-in is even loaded.
static bool check_frames(const Options& o)
{
    char error[256];
    for (int i = 0; i < o.frame_arg_count; ++i) {
        const char* arg = nullptr;
        const FrameSource* source = frame_source_for(o.frame_args[i], &arg);
        if (source->begin(arg, error, sizeof error) != FRAMES_OK) {
            fprintf(stderr, "plughost: %s\n", error);
            return false;
        }
    }
    return true;
}

static void print_info(const DriverInfo& info)
{
    char name[DRIVER_NAME_FIELD + 1];
    memcpy(name, info.bytes, DRIVER_NAME_FIELD);
    name[DRIVER_NAME_FIELD] = '\0';
    printf("DLL_GetInfo: \"%s\"", name);
    for (int i = DRIVER_NAME_FIELD; i < DRIVER_INFO_SIZE; ++i)
        printf(" %02X", info.bytes[i]);
    printf("\n");
}

// LCD_SetIOPropertys's results for an open that failed, 1..3, as the
// plug-in's interface numbers them (brellplug.h); its write failures are
// negative.
enum { DRIVER_OPEN_FIRST_FAILURE = 1, DRIVER_OPEN_LAST_FAILURE = 3 };

// LCD_SetIOPropertys with the port and the PWM switch; false when the
// driver could not open the port.
static bool open_port(const DriverApi& api, const Options& o)
{
    const int32_t pwm_on = o.pwm >= 0 ? 1 : 0;
    const int32_t pwm = o.pwm >= 0 ? o.pwm : 0;
    const int32_t io = api.set_io_propertys(o.port, 0, 0, 0, 0, 0, 0, 0, 0, pwm_on, pwm, 0, 0, 0);
    if (pwm_on)
        printf("LCD_SetIOPropertys(\"%s\", PWM %d): %d\n", o.port, o.pwm, (int)io);
    else
        printf("LCD_SetIOPropertys(\"%s\", no PWM): %d\n", o.port, (int)io);
    if (io >= DRIVER_OPEN_FIRST_FAILURE && io <= DRIVER_OPEN_LAST_FAILURE) {
        // The driver hands back its status only; the same open through a
        // link of this program's own finds the reason a user can act on.
        brell_link probe = BRELL_LINK_INIT;
        const bool opened = brell_link_open(&probe, o.port, BRELL_BAUD) == BRELL_OK;
        brell_link_close(&probe);
        if (opened)
            fprintf(stderr, "plughost: the driver could not open %s (status %d), though it opens "
                    "now: another program held it for a moment?\n", o.port, (int)io);
        else
            fprintf(stderr, "plughost: the driver could not open %s (status %d): %s\n", o.port,
                    (int)io, brell_link_open_reason(&probe));
        return false;
    }
    return true;
}

// One frame as the host hands it over.  A frame with all four markers set
// is sent nowhere by the driver, which is worth saying: it looks like a
// frame that got lost.
static void send_frame(const DriverApi& api, const uint8_t* frame, int number, const char* what,
                       bool from_file)
{
    api.is_ready();
    api.send_to_gfx_memory(frame, 0, 0, 0, 0, 0);
    const int q = frame_quadrant(frame);
    printf("frame %d (%s): %s\n", number, what, quadrant_name(q));
    if (q == QUAD_NONE)
        fprintf(stderr, "plughost: frame %d: no zero marker byte, the driver sends it nowhere%s\n",
                number, from_file ? "; add @tl/@tr/@bl/@br" : "");
}

// The --frames sources in order; false if one fails to start.
static bool send_sources(const DriverApi& api, const Options& o, int* sent)
{
    // The host's frame; the driver reads it during the call only.
    static uint8_t frame[HOST_FRAME_BYTES];
    char error[256];
    for (int i = 0; i < o.frame_arg_count; ++i) {
        const char* arg = nullptr;
        const FrameSource* source = frame_source_for(o.frame_args[i], &arg);
        if (source->begin(arg, error, sizeof error) != FRAMES_OK) {
            fprintf(stderr, "plughost: %s\n", error);
            return false;
        }
        const bool from_file = strcmp(source->name, "file") == 0;
        while (source->next(frame) == FRAME_READY) {
            if (*sent > 0 && o.interval_ms > 0)
                sleep_ms(o.interval_ms);
            ++*sent;
            send_frame(api, frame, *sent, o.frame_args[i], from_file);
        }
    }
    return true;
}

// The cube: each step drawn into the frame store, cut into the four
// quadrant frames; together they are one panel picture.
static void send_cube(const DriverApi& api, const Options& o, int* sent)
{
    static uint8_t frame[HOST_FRAME_BYTES];
    static brell_picture cube;
    char what[32];
    for (uint32_t step = 0; step < o.cube_steps; ++step) {
        if (*sent > 0 && o.interval_ms > 0)
            sleep_ms(o.interval_ms);
        cube_draw_step(step, &cube);
        snprintf(what, sizeof what, "cube step %u", (unsigned)step);
        for (int q = QUAD_TOP_LEFT; q <= QUAD_BOTTOM_RIGHT; ++q) {
            cube_host_frame(&cube, q, frame);
            ++*sent;
            send_frame(api, frame, *sent, what, false);
        }
    }
}

static int run_session(const DriverApi& api, const Options& o)
{
    api.init();
    printf("LCD_Init\n");
    print_info(api.get_info());
    int result = EXIT_OPEN;
    if (open_port(api, o)) {
        printf("LCD_SetOutputAddress(%d, %d): %d\n", (int)o.address_x, (int)o.address_y,
               (int)api.set_output_address(o.address_x, o.address_y));
        int sent = 0;
        result = EXIT_FRAMES;
        if (send_sources(api, o, &sent)) {
            send_cube(api, o, &sent);
            result = 0;
        }
    }
    api.clean_up();
    printf("LCD_CleanUp\n");
    return result;
}

int main(int argc, char** argv)
{
    // Each report line is visible at once, also through a pipe.
    setvbuf(stdout, nullptr, _IONBF, 0);
    Options o;
    const int parsed = parse_options(argc, argv, &o);
    if (parsed == PARSE_HELP) {
        usage(stdout);
        return 0;
    }
    if (parsed == PARSE_VERSION) {
        printf("plughost %s\n", BRELL_VERSION);
        return 0;
    }
    if (parsed != PARSE_RUN)
        return EXIT_USAGE;
    if (!check_frames(o))
        return EXIT_FRAMES;
    // The plug-in's writes block while the board holds the line; the watch
    // tells when that lasts.  They are its own library's, not ours.
    stall_watch_start("plughost", o.port, nullptr);

    void* plugin = plugin_open(o.plugin);
    if (plugin == nullptr) {
        fprintf(stderr, "plughost: cannot load %s: %s\n", o.plugin, plugin_error());
        char other[1024];
        if (plugin_look_beside(o.plugin, other, sizeof other))
            fprintf(stderr, "plughost: the plug-in beside this plughost is %s: plughost %s\n", other,
                    other);
        return EXIT_PLUGIN;
    }
    DriverApi api;
    if (driver_api_resolve(plugin, &api, report_missing) != 0) {
        plugin_close(plugin);
        return EXIT_PLUGIN;
    }
    printf("plughost: loaded %s\n", o.plugin);
    const int result = run_session(api, o);
    plugin_close(plugin);
    return result;
}
