// panelsim: the virtual panel.  Decodes the board's byte stream from a
// pseudo-terminal (or a capture file) into the 640x480 picture and keeps it
// as a PNG file.  See usage() for what it assumes of the firmware.
#include "panelsim.h"

#include <errno.h>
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
        "  --exit-after-idle S   end after S seconds without a byte\n"
        "  --help                this text\n"
        "  --version             the version of panelsim\n"
        "\n"
        "The picture is written when the line has been quiet, on SIGUSR1, and at exit;\n"
        "SIGINT, SIGTERM and SIGHUP end the program, which removes its link.\n"
        "Set pixels are dark, clear pixels light.\n"
        "\n"
        "What the board's firmware does is not known; this emulator assumes:\n"
        "  - ESC (0x0E) + code begins a command; ESC ESC is one data byte 0x0E, also\n"
        "    inside a command's arguments; any other byte is pixel data.\n"
        "  - 0x01 address: row byte = row within the half (0..239), column byte bit 7\n"
        "    the half (0 upper, 1 lower), bits 0..6 the byte column.  A row byte of\n"
        "    240 or more is outside its half: what lands there is dropped and counted.\n"
        "  - data bytes go to consecutive byte columns from the address, bit 7 the\n"
        "    leftmost pixel; data past byte column 79 is dropped and counted, it\n"
        "    does not wrap to the next row.\n"
        "  - 0xC0 draws the character byte as one glyph cell 8 pixels wide (8x8 with\n"
        "    the default font, 8x16 with a 16-row font), set and clear pixels alike,\n"
        "    downwards from the addressed row, cut at the end of its half, and moves\n"
        "    the address one byte column right.  The byte is read as ISO 8859-1 and\n"
        "    looked up in the font's Unicode table (U+FFFD or '?' when missing).  A\n"
        "    cell past byte column 79 is dropped and counted.\n"
        "  - 0x02 (PWM value) and 0x03 take one byte and only their last value is\n"
        "    kept; 0x0B takes none and is only counted.  Nothing changes the picture.\n"
        "  - an unknown code takes no arguments; it is counted and reported, and the\n"
        "    bytes after it are data.\n"
        "  - a bare ESC inside a command's arguments abandons that command (counted\n"
        "    as broken) and begins a new one.\n"
        "  - the board answers nothing; panelsim never writes to the line.\n",
        out);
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
    const int status = png_write_panel(options.png, decoder.memory, options.scale);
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
        return 1;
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
        return 1;
    }
    return sim_write_picture() ? 0 : 1;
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

// Returns -1 to go on, else the exit code.
static int parse_options(int argc, char** argv)
{
    options.port = "COM5";
    options.png = "panel.png";
    options.font = PANELSIM_DEFAULT_FONT;
    options.scale = 1;
    options.quiet_ms = 200;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
            usage(stdout);
            return 0;
        }
        if (!strcmp(a, "--version")) {
            printf("panelsim %s\n", BRELL_VERSION);
            return 0;
        }
        if (!strcmp(a, "--trace")) {
            options.trace = true;
            continue;
        }
        static const char* const with_value[] = {"--port", "--png", "--font", "--decode",
                                                 "--capture", "--scale", "--baud",
                                                 "--exit-after-idle", "--quiet-ms"};
        bool takes_value = false;
        for (const char* name : with_value)
            takes_value = takes_value || !strcmp(a, name);
        if (!takes_value) {
            fprintf(stderr, "panelsim: unknown option %s (see --help)\n", a);
            return 2;
        }
        if (i + 1 >= argc) {
            fprintf(stderr, "panelsim: %s needs a value\n", a);
            return 2;
        }
        const char* v = argv[++i];
        double n = 0;
        bool ok = true;
        if (!strcmp(a, "--port")) options.port = v;
        else if (!strcmp(a, "--png")) options.png = v;
        else if (!strcmp(a, "--font")) options.font = v;
        else if (!strcmp(a, "--decode")) options.decode = v;
        else if (!strcmp(a, "--capture")) options.capture = v;
        else if (!strcmp(a, "--scale")) {
            ok = parse_number(v, 1, PNG_MAX_SCALE, &n) && n == (int)n;
            options.scale = (int)n;
        } else if (!strcmp(a, "--baud")) {
            ok = parse_number(v, 0, 100000000, &n) && n == (uint32_t)n;
            options.baud = (uint32_t)n;
        } else if (!strcmp(a, "--exit-after-idle")) {
            ok = parse_number(v, 0.001, 86400, &n);
            options.exit_after_idle_s = n;
        } else {
            ok = parse_number(v, 1, 60000, &n) && n == (int)n;
            options.quiet_ms = (int)n;
        }
        if (!ok) {
            fprintf(stderr, "panelsim: bad value for %s: %s\n", a, v);
            return 2;
        }
    }
    return -1;
}

int main(int argc, char** argv)
{
    const int parsed = parse_options(argc, argv);
    if (parsed >= 0)
        return parsed;

    const int font_status = psf_load(options.font, &font);
    if (font_status != PSF_OK) {
        fprintf(stderr, "panelsim: font %s %s\n", options.font, psf_status_text(font_status));
        return 1;
    }
    decoder_init(&decoder, &font, on_event, nullptr);

    if (options.capture) {
        capture_file = fopen(options.capture, "wb");
        if (!capture_file) {
            fprintf(stderr, "panelsim: cannot create %s: %s\n", options.capture, strerror(errno));
            return 1;
        }
    }

    int code;
    if (options.decode) {
        code = run_decode();
    } else {
        bool started = false;
        code = sim_run_pty(&options, &started);
        if (!started) {
            if (capture_file)
                fclose(capture_file);
            return code;
        }
        decoder_flush(&decoder);
        fflush(stdout);
        print_summary(0);
        if (!sim_write_picture())
            code = 1;
    }
    if (capture_file && fclose(capture_file) != 0) {
        fprintf(stderr, "panelsim: writing the capture failed\n");
        code = 1;
    }
    return code;
}
