// panelsim: the virtual panel.  Decodes the board's byte stream from a
// pseudo-terminal (or a capture file) into the 640x480 picture and keeps it
// as a PNG file.  See usage() for what it assumes of the firmware.  This
// file is the command line; the session and the line do the work.
#include "panelsim.h"

#include <brell/brell_link.h>

#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "panelsim_decoder.h"
#include "panelsim_live.h"
#include "panelsim_png.h"
#include "panelsim_pty.h"
#include "panelsim_session.h"

// Turns the command line into one static options record, then runs either a capture decode or the
// live pseudo-terminal, and folds every failure into the exit code. Parsing finishes before
// anything is opened, so a usage error leaves no link, server or picture behind. In a live run the
// line calls back through small adapters that forward to the session, while the live view reads
// the same session through session_live_look. The session must be opened before either run and is
// closed after it, even when opening failed.
struct SimOptions {
    LineOptions line;
    SessionOptions session;
    const char* decode;  // capture to decode instead of a pty, or null
    const char* http;    // live view's [ADDR:]PORT, or null
};

// Static, so it starts zeroed: without options there is no capture to decode, no live view, no
// pacing (baud 0) and no idle limit. The strings stored here point into argv and are not copied.
static SimOptions options;

// The ranges and defaults quoted in this text are typed by hand, so a change to PNG_MAX_SCALE,
// parse_options or set_option has to be carried over here and into allowed().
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
        "  --http [ADDR:]PORT    serve a live view of the panel on http://ADDR:PORT/\n"
        "                        (ADDR 127.0.0.1 unless named; PORT 0 picks a free\n"
        "                        one); its address is printed at start\n"
        "  --help                this text\n"
        "  --version             the version of panelsim\n"
        "\n"
        "The picture is written when the line has been quiet, on SIGUSR1, and at exit;\n"
        "SIGUSR2 plays a board reset (memory blank, PWM value forgotten, the line open).\n"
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

// Accepts whatever strtod reads, so "1e3" counts as 1000; both bounds are inclusive. *out is
// written only on success, which leaves the caller's initial 0 in place after a refusal.
static bool parse_number(const char* text, double low, double high, double* out)
{
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old value would
    // make a good number look bad.
    errno = 0;
    const double v = strtod(text, &end);
    // end == text catches text with no number in it, and *end catches trailing characters, as in
    // "200ms".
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

// After the one line on what was wrong: where to read on, as coreutils do.
static int try_help(void)
{
    fputs("Try 'panelsim --help'.\n", stderr);
    return PARSE_BAD;
}

// Prints what and text back to back, so the caller supplies the space between them. Returns
// PARSE_BAD, so parse_options can return the result directly.
static int refuse(const char* what, const char* text)
{
    fprintf(stderr, "panelsim: %s%s\n", what, text);
    return try_help();
}

// Sets the value of an option that takes one; false if it is bad.
static bool set_option(const char* name, const char* v)
{
    double n = 0;
    bool ok = true;
    if (!strcmp(name, "port")) options.line.port = v;
    else if (!strcmp(name, "png")) options.session.png = v;
    else if (!strcmp(name, "font")) options.session.font = v;
    else if (!strcmp(name, "decode")) options.decode = v;
    else if (!strcmp(name, "capture")) options.session.capture = v;
    else if (!strcmp(name, "http")) {
        options.http = v;
        ok = live_parse_listen(v);
    } else if (!strcmp(name, "scale")) {
        // Comparing with the truncated value refuses fractions: 1.5 is within range, but (int)1.5
        // is 1. The field is assigned even then, which does no harm because the caller stops on
        // false.
        ok = parse_number(v, 1, PNG_MAX_SCALE, &n) && n == (int)n;
        options.session.scale = (int)n;
    } else if (!strcmp(name, "baud")) {
        ok = parse_number(v, 0, 100000000, &n) && n == (uint32_t)n;
        options.line.baud = (uint32_t)n;
    } else if (!strcmp(name, "exit-after-idle")) {
        // The lower bound keeps 0 out, since the line treats an idle time of 0 as no limit.
        ok = parse_number(v, 0.001, 86400, &n);
        options.line.exit_after_idle_s = n;
    } else {
        // This last branch serves quiet-ms. A new option that takes a value needs its own branch
        // above, or it would set the quiet time.
        ok = parse_number(v, 1, 60000, &n) && n == (int)n;
        options.line.quiet_ms = (int)n;
    }
    return ok;
}

// What an option's value may be, for the message on a bad one.
static const char* allowed(const char* name)
{
    if (!strcmp(name, "scale"))
        return "a whole number, 1..16: panel pixels to a side of a PNG pixel";
    if (!strcmp(name, "baud"))
        return "a whole number of bits a second, 0..100000000; 0: as fast as the pty goes";
    if (!strcmp(name, "exit-after-idle"))
        return "seconds, 0.001..86400";
    if (!strcmp(name, "quiet-ms"))
        return "a whole number of milliseconds, 1..60000";
    return "a name";
}

// Codes getopt_long returns for long options. The short option string lists only h, so -v, -t and
// -V are still refused as unknown. Options with a value share OPT_VALUE and are told apart by
// their index in long_options.
enum { OPT_VALUE = 'v', OPT_TRACE = 't', OPT_VERSION = 'V' };

// --name value and --name=value alike (getopt_long).
static const struct option long_options[] = {
    {"port", required_argument, nullptr, OPT_VALUE},
    {"png", required_argument, nullptr, OPT_VALUE},
    {"scale", required_argument, nullptr, OPT_VALUE},
    {"font", required_argument, nullptr, OPT_VALUE},
    {"baud", required_argument, nullptr, OPT_VALUE},
    {"trace", no_argument, nullptr, OPT_TRACE},
    {"decode", required_argument, nullptr, OPT_VALUE},
    {"capture", required_argument, nullptr, OPT_VALUE},
    {"quiet-ms", required_argument, nullptr, OPT_VALUE},
    {"exit-after-idle", required_argument, nullptr, OPT_VALUE},
    {"http", required_argument, nullptr, OPT_VALUE},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, OPT_VERSION},
    {nullptr, 0, nullptr, 0},
};

// PARSE_RUN, PARSE_HELP, PARSE_VERSION or PARSE_BAD.
static int parse_options(int argc, char** argv)
{
    options.line.port = BRELL_DEFAULT_PORT;
    options.session.png = "panel.png";
    options.session.font = PANELSIM_DEFAULT_FONT;
    options.session.scale = 1;
    options.line.quiet_ms = 200;
    opterr = 0;  // the messages are ours
    int which = -1;
    // The leading colon in ":h" makes getopt_long return ':' for a missing value instead of '?',
    // so the two mistakes get different messages.
    for (int c; (c = getopt_long(argc, argv, ":h", long_options, &which)) != -1; which = -1) {
        switch (c) {
        case 'h':
            // Returns at once, so options after --help are not checked, while a bad one before it
            // has already ended the parse.
            return PARSE_HELP;
        case OPT_VERSION:
            return PARSE_VERSION;
        case OPT_TRACE:
            options.session.trace = true;
            break;
        case OPT_VALUE:
            if (!set_option(long_options[which].name, optarg)) {
                if (strcmp(long_options[which].name, "http") == 0)
                    return try_help();  // the live view has said why
                fprintf(stderr, "panelsim: bad value for --%s: %s (%s)\n", long_options[which].name, optarg,
                        allowed(long_options[which].name));
                return try_help();
            }
            break;
        case ':':
            return refuse(argv[optind - 1], " needs a value");
        default:
            return refuse("unknown option ", argv[optind - 1]);
        }
    }
    if (optind < argc)
        return refuse("unexpected argument ", argv[optind]);
    return PARSE_RUN;
}

// The line's calls, passed on to the session.
static void take_bytes(void*, const uint8_t* bytes, size_t count) { session_take(bytes, count); }
static void line_quiet(void*) { session_line_quiet(); }
static void line_busy(void*) { session_line_busy(); }
static void show_now(void*)
{
    // The same notice as on a quiet line comes first, then the picture is written without waiting
    // for the line to go quiet.
    session_line_quiet();
    session_write_picture();
}
static void board_reset(void*) { session_board_reset(); }

// The pty run, then its report and the last picture.
static int run_line(void)
{
    // Filled by position: the last four callbacks share one signature, so swapping two would
    // compile and misroute the line's events.
    const LineReceiver receiver = {nullptr, take_bytes, line_quiet, show_now, line_busy, board_reset};
    if (options.http) {
        const LiveOptions live = {options.http, options.line.baud, session_live_look};
        // Started before the line, so an address that cannot be used ends the run before a pty or
        // link is made.
        if (!live_start(&live))
            return PANELSIM_EXIT_FAILED;
    }
    bool started = false;
    int code = line_run(&options.line, &receiver, &started);
    // Also reached without --http, so it has to tolerate a server that was never started.
    live_stop();
    // Without a pty and a claimed link nothing was received, so an existing picture file is not
    // overwritten with a blank panel.
    if (!started)
        return code;
    session_report(0);
    if (!session_write_picture())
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
    if (!session_open(&options.session)) {
        session_close();
        return PANELSIM_EXIT_FAILED;
    }
    // With --decode, run_line is skipped, so the port, pacing and live view options have no
    // effect.
    int code = options.decode ? session_decode_file(options.decode) : run_line();
    // A failed close turns even a successful run into a failure.
    if (!session_close())
        code = PANELSIM_EXIT_FAILED;
    return code;
}
