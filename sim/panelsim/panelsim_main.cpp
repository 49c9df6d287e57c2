// panelsim: the virtual panel.  Decodes the board's byte stream from a
// pseudo-terminal (or a capture file) into the 640x480 picture and keeps it
// as a PNG file.  See usage() for what it assumes of the firmware.
#include "panelsim.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "panelsim_decoder.h"
#include "panelsim_png.h"
#include "panelsim_font.h"

static SimOptions options;
static BoardFont font;
static PanelDecoder decoder;
static FILE* capture_file;
static uint64_t picture_changes = ~(uint64_t)0;  // changes count of the last picture written
static bool unknown_seen[256];

static void usage(FILE* out)
{
    fputs(
        "Usage: panelsim [options]\n"
        "The virtual panel: opens a pseudo-terminal, links its slave to COM5 in the\n"
        "working directory (so brellview and the plug-in open it unchanged), decodes\n"
        "the controller board's byte protocol and keeps the 640x480 picture as PNG.\n"
        "\n"
        "Options:\n"
        "  --port NAME           name of the link to the pty (default COM5)\n"
        "  --png FILE            picture file (default panel.png)\n"
        "  --scale N             PNG pixels per panel pixel, 1..16 (default 1)\n"
        "  --font FILE           PSF console font, 8 pixels wide, for command 0xC0\n"
        "                        (default " PANELSIM_DEFAULT_FONT ")\n"
        "  --baud N              read at N baud, 10 bits a byte, stopping the writer\n"
        "                        while the board is busy (as CTS does); default: as\n"
        "                        fast as bytes come\n"
        "  --trace               one line per command on standard output: offset,\n"
        "                        command, arguments; for data the address and count\n"
        "  --decode FILE         decode a capture instead of a pty, then write the PNG\n"
        "  --capture FILE        also save every raw byte received\n"
        "  --quiet-ms N          write the PNG after the line was quiet N ms (default 200)\n"
        "  --exit-after-idle S   end S seconds after the last byte received; before\n"
        "                        the first byte there is no limit\n"
        "  --help                this text\n"
        "  --version             the version of panelsim\n"
        "\n"
        "The picture is written when the line has been quiet, on SIGUSR1, and at exit;\n"
        "SIGINT, SIGTERM and SIGHUP end the program (a second one does not cut the\n"
        "last picture short), which then removes its link.  Set pixels are dark,\n"
        "clear pixels light.\n"
        "\n"
        "The link's lock file NAME.panelsim records which panelsim made it.  Only a\n"
        "link left by a panelsim that is no longer running is replaced; any other\n"
        "file or link of that name (your own COM5 -> /dev/ttyUSB0, a running\n"
        "panelsim's) is refused and left alone.\n"
        "\n"
        "Exit codes: 0 done, 1 cannot run (port taken, picture folder, font,\n"
        "capture), 2 usage.\n"
        "\n"
        "What the board's firmware does is not known; this emulator assumes\n"
        "(sim/panelsim/panelsim_decoder.h):\n",
        out);
    fputs(BOARD_FIRMWARE_ASSUMPTIONS, out);
}

static void print_event(void*, const DecoderEvent* ev)
{
    printf("%8llu ", (unsigned long long)ev->offset);
    switch (ev->kind) {
    case EV_DATA:
        printf("data y %d column %u count %u", ev->y, ev->column, ev->count);
        if (ev->dropped)
            printf(" dropped %u", ev->dropped);
        break;
    case EV_ADDRESS:
        printf("address row 0x%02X column 0x%02X -> y %d column %u", ev->args[0], ev->args[1],
               ev->y, ev->column);
        break;
    case EV_PWM: printf("pwm %u", ev->args[0]); break;
    case EV_CMD03: printf("cmd03 %u", ev->args[0]); break;
    case EV_CMD0B: printf("cmd0b"); break;
    case EV_CHARACTER:
        printf("char 0x%02X", ev->args[0]);
        if (ev->args[0] >= 0x20 && ev->args[0] < 0x7F)
            printf(" '%c'", ev->args[0]);
        printf(" y %d column %u%s", ev->y, ev->column, ev->dropped ? " dropped" : "");
        break;
    case EV_UNKNOWN: printf("unknown 0x%02X", ev->code); break;
    case EV_BROKEN: printf("broken %s: bare ESC in its arguments", decoder_command_name(ev->code)); break;
    }
    putchar('\n');
}

// Unknown codes go to standard error the first time each one shows.
static void on_event(void* context, const DecoderEvent* ev)
{
    if (ev->kind == EV_UNKNOWN && !unknown_seen[ev->code]) {
        unknown_seen[ev->code] = true;
        fprintf(stderr, "panelsim: unknown command code 0x%02X at offset %llu\n", ev->code,
                (unsigned long long)ev->offset);
    }
    if (options.trace)
        print_event(context, ev);
}

void sim_consume(const uint8_t* bytes, size_t count)
{
    if (capture_file && fwrite(bytes, 1, count, capture_file) != count) {
        fprintf(stderr, "panelsim: writing the capture failed: %s\n", strerror(errno));
        fclose(capture_file);
        capture_file = nullptr;
    }
    decoder_feed(&decoder, bytes, count);
}

bool sim_write_picture(void)
{
    // A stop signal waits until the picture is whole (or removed): the pty
    // loop keeps them blocked anyway, a --decode run only while writing.
    sigset_t stop_set, old_set;
    sigemptyset(&stop_set);
    sigaddset(&stop_set, SIGINT);
    sigaddset(&stop_set, SIGTERM);
    sigaddset(&stop_set, SIGHUP);
    sigprocmask(SIG_BLOCK, &stop_set, &old_set);
    const int status = png_write_panel(options.png, decoder.memory, options.scale);
    sigprocmask(SIG_SETMASK, &old_set, nullptr);
    if (status != PNG_OUT_OK) {
        fprintf(stderr, "panelsim: cannot write %s (status %d)\n", options.png, status);
        return false;
    }
    picture_changes = decoder.changes;
    return true;
}

void sim_quiet(void)
{
    decoder_flush(&decoder);
    if (decoder.changes != picture_changes)
        sim_write_picture();
    if (capture_file)
        fflush(capture_file);
    fflush(stdout);
}

static void print_summary(double seconds)
{
    const DecoderCounts& c = decoder.counts;
    fprintf(stderr,
            "panelsim: %llu bytes, %llu commands, %llu data bytes stored, %llu dropped past "
            "column 79 or outside a half, %llu characters (%llu dropped), %llu unknown codes, "
            "%llu broken commands",
            (unsigned long long)c.bytes, (unsigned long long)c.commands,
            (unsigned long long)c.data_stored, (unsigned long long)c.data_dropped,
            (unsigned long long)c.chars_drawn, (unsigned long long)c.chars_dropped,
            (unsigned long long)c.unknown, (unsigned long long)c.broken);
    if (decoder.pwm >= 0)
        fprintf(stderr, ", pwm %d", decoder.pwm);
    if (decoder_mid_command(&decoder))
        fprintf(stderr, ", stream ends inside a command");
    if (seconds > 0)
        fprintf(stderr, ", %.3f s, %.1f MB/s", seconds, (double)c.bytes / seconds / 1e6);
    fputc('\n', stderr);
    if (c.unknown) {
        fprintf(stderr, "panelsim: unknown codes:");
        for (int code = 0; code < 256; ++code)
            if (c.unknown_by_code[code])
                fprintf(stderr, " 0x%02X x%llu", code, (unsigned long long)c.unknown_by_code[code]);
        fputc('\n', stderr);
    }
}

static double now_s(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

static int run_decode(void)
{
    FILE* in = fopen(options.decode, "rb");
    if (!in) {
        fprintf(stderr, "panelsim: cannot open %s: %s\n", options.decode, strerror(errno));
        return PANELSIM_EXIT_FAILED;
    }
    static uint8_t chunk[1 << 16];
    const double start = now_s();
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, in)) > 0)
        sim_consume(chunk, got);
    const bool read_failed = ferror(in) != 0;
    fclose(in);
    decoder_flush(&decoder);
    const double seconds = now_s() - start;
    fflush(stdout);
    print_summary(seconds);
    if (read_failed) {
        fprintf(stderr, "panelsim: reading %s failed\n", options.decode);
        return PANELSIM_EXIT_FAILED;
    }
    return sim_write_picture() ? PANELSIM_EXIT_OK : PANELSIM_EXIT_FAILED;
}

static bool parse_number(const char* text, double low, double high, double* out)
{
    char* end = nullptr;
    errno = 0;
    const double v = strtod(text, &end);
    if (errno || end == text || *end || v < low || v > high)
        return false;
    *out = v;
    return true;
}

enum {
    PARSE_RUN = 0,
    PARSE_HELP = 1,
    PARSE_VERSION = 2,
    PARSE_BAD = 3,  // the message is out
};

// Sets the value of an option that takes one; false if it is bad.
static bool set_option(const char* name, const char* v)
{
    double n = 0;
    bool ok = true;
    if (!strcmp(name, "--port")) options.port = v;
    else if (!strcmp(name, "--png")) options.png = v;
    else if (!strcmp(name, "--font")) options.font = v;
    else if (!strcmp(name, "--decode")) options.decode = v;
    else if (!strcmp(name, "--capture")) options.capture = v;
    else if (!strcmp(name, "--scale")) {
        ok = parse_number(v, 1, PNG_MAX_SCALE, &n) && n == (int)n;
        options.scale = (int)n;
    } else if (!strcmp(name, "--baud")) {
        ok = parse_number(v, 0, 100000000, &n) && n == (uint32_t)n;
        options.baud = (uint32_t)n;
    } else if (!strcmp(name, "--exit-after-idle")) {
        ok = parse_number(v, 0.001, 86400, &n);
        options.exit_after_idle_s = n;
    } else {
        ok = parse_number(v, 1, 60000, &n) && n == (int)n;
        options.quiet_ms = (int)n;
    }
    return ok;
}

static bool takes_value(const char* name)
{
    static const char* const with_value[] = {"--port", "--png", "--font", "--decode",
                                             "--capture", "--scale", "--baud",
                                             "--exit-after-idle", "--quiet-ms"};
    for (const char* known : with_value)
        if (!strcmp(name, known))
            return true;
    return false;
}

// PARSE_RUN, PARSE_HELP, PARSE_VERSION or PARSE_BAD.
static int parse_options(int argc, char** argv)
{
    options.port = "COM5";
    options.png = "panel.png";
    options.font = PANELSIM_DEFAULT_FONT;
    options.scale = 1;
    options.quiet_ms = 200;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!strcmp(a, "--help") || !strcmp(a, "-h"))
            return PARSE_HELP;
        if (!strcmp(a, "--version"))
            return PARSE_VERSION;
        if (!strcmp(a, "--trace")) {
            options.trace = true;
            continue;
        }
        if (!takes_value(a)) {
            fprintf(stderr, "panelsim: unknown option %s (see --help)\n", a);
            return PARSE_BAD;
        }
        if (i + 1 >= argc) {
            fprintf(stderr, "panelsim: %s needs a value\n", a);
            return PARSE_BAD;
        }
        const char* v = argv[++i];
        if (!set_option(a, v)) {
            fprintf(stderr, "panelsim: bad value for %s: %s\n", a, v);
            return PARSE_BAD;
        }
    }
    return PARSE_RUN;
}

// Font, decoder, picture folder and capture file, before anything runs: a
// picture that cannot be written is reported now, not at the end.
static bool prepare(void)
{
    const int font_status = psf_load(options.font, &font);
    if (font_status != PSF_OK) {
        fprintf(stderr, "panelsim: font %s %s\n", options.font, psf_status_text(font_status));
        return false;
    }
    decoder_init(&decoder, &font, on_event, nullptr);
    if (png_probe(options.png) != PNG_OUT_OK) {
        fprintf(stderr, "panelsim: cannot write the picture %s: %s\n", options.png, strerror(errno));
        return false;
    }
    if (options.capture) {
        capture_file = fopen(options.capture, "wb");
        if (!capture_file) {
            fprintf(stderr, "panelsim: cannot create %s: %s\n", options.capture, strerror(errno));
            return false;
        }
    }
    return true;
}

// The pty run, then its report and the last picture.
static int run_line(void)
{
    bool started = false;
    int code = sim_run_pty(&options, &started);
    if (!started)
        return code;
    decoder_flush(&decoder);
    fflush(stdout);
    print_summary(0);
    if (!sim_write_picture())
        code = PANELSIM_EXIT_FAILED;
    return code;
}

int main(int argc, char** argv)
{
    const int parsed = parse_options(argc, argv);
    if (parsed == PARSE_HELP) {
        usage(stdout);
        return PANELSIM_EXIT_OK;
    }
    if (parsed == PARSE_VERSION) {
        printf("panelsim %s\n", BRELL_VERSION);
        return PANELSIM_EXIT_OK;
    }
    if (parsed != PARSE_RUN)
        return PANELSIM_EXIT_USAGE;
    if (!prepare()) {
        if (capture_file)
            fclose(capture_file);
        return PANELSIM_EXIT_FAILED;
    }
    int code = options.decode ? run_decode() : run_line();
    if (capture_file && fclose(capture_file) != 0) {
        fprintf(stderr, "panelsim: writing the capture failed\n");
        code = PANELSIM_EXIT_FAILED;
    }
    return code;
}
