// brellshow's command line.  Every mistake is one line naming the option
// and the value, then "Try 'brellshow --help'.", as coreutils do.
#include "options.h"

#include "picture_limits.h"

#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

// "left", "centre" (or "center"), "right"; false for another name.
bool align_by_name(const char* name, TextAlign* align)
{
    // Both spellings of the middle row give the same value, so nothing after this lookup has to
    // know which one was typed. A new name needs only a row here.
    static const struct { const char* name; TextAlign align; } names[] = {
        {"left", ALIGN_LEFT}, {"centre", ALIGN_CENTRE}, {"center", ALIGN_CENTRE}, {"right", ALIGN_RIGHT},
    };
    // The match is exact, case included: "Left" finds no row. A name without a row leaves *align
    // as it was, and take_option turns the false into a refusal.
    for (const auto& n : names)
        if (strcmp(name, n.name) == 0) {
            *align = n.align;
            return true;
        }
    return false;
}

}  // namespace

namespace {

// Printed before help_text for --help. A refusal does not print it, but only points to --help.
const char usage_text[] =
    "Usage: brellshow [OPTIONS] FILE          show a picture (or play an animation) and exit\n"
    "       brellshow [OPTIONS] --stream -    show netpbm frames from standard input\n"
    "       brellshow [OPTIONS] --stream FILE show netpbm frames from a file or pipe\n"
    "       brellshow [OPTIONS] --text TEXT   show text (--text - : each line of standard input)\n"
    "       brellshow [OPTIONS] --x11 [DISPLAY] mirror an X display (--window, --region: a part)\n"
    "       brellshow --pwm N                 set the PWM value and exit\n"
    "       brellshow --list-ports            name the serial ports there are\n";

// The ranges and defaults in this text are written by hand and not taken from the code. A changed
// limit in take_option, such as 0.01..1000 for --fps, has to be changed here too. The text holds a
// bare % sign ("at most 5% of the line"), so it may only go to printf as an argument of %s, not as
// the format.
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
    "  ffmpeg -i film.mp4 -vf scale=640:480:force_original_aspect_ratio=decrease -f image2pipe -vcodec pgm - | brellshow --stream - --fps 25\n"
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
    "  --no-upscale   a picture smaller than the panel is shown at its own\n"
    "                 size, centred, not enlarged (an icon stays crisp)\n"
    "  --rotate DEG   turn clockwise by 0, 90, 180 or 270 degrees (after the\n"
    "                 EXIF orientation), for a panel mounted another way\n"
    "  --flip h|v     mirror left to right (h) or top to bottom (v), after --rotate\n"
    "  --dither NAME  floyd-steinberg (default for still pictures with grey\n"
    "                 levels, then brought nearer to the picture as the eye\n"
    "                 sees it by a direct binary search), blue-noise (default\n"
    "                 for streams, films,\n"
    "                 animations and the mirror: still where the picture is),\n"
    "                 atkinson, ordered, or threshold (default for pictures that\n"
    "                 are already black and white, and for text); on what\n"
    "                 moves, floyd-steinberg and blue-noise keep each pixel\n"
    "                 whose grey has not changed\n"
    "  --tone T       light (default): a grey is shown by the share of lit\n"
    "                 pixels that gives its light, as the eye adds them up;\n"
    "                 srgb: by its code value, for a panel whose pixels do\n"
    "                 not add up in light\n"
    "  --invert       dark pixels light and light ones dark\n"
    "  --pwm N        send PWM value N (0..255) first; without it the PWM value\n"
    "                 stays as the panel has it; alone, only that\n"
    "  --stream       read frames (from FILE or - for standard input)\n"
    "  --fps N        the stream's frame rate (0.01..1000; default 25); with\n"
    "                 --live, the most frames shown a second\n"
    "  --live         read a stream's frames as they come, unpaced\n"
    "  --whole-frames send each frame's change whole, the newest frame winning\n"
    "                 (the default): the panel shows whole frames, and only\n"
    "                 while a frame's rows go out a tear line between it and\n"
    "                 the one before\n"
    "  --scan-rows    send what moves a frame's worth of the line at a time,\n"
    "                 whole rows in order from where the last part stopped:\n"
    "                 the panel approaches the newest frame sooner, with a\n"
    "                 tear line at each part's end\n"
    "  --loop N       play an animation N times (0: until Ctrl-C)\n"
    "  --page N       show page N of a file of several pages (a TIFF; default 1)\n"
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
    "                 (default 25), blue-noise dither unless told\n"
    "  --window ID|TITLE  mirror one window (an id as xwininfo gives it, or its\n"
    "                 title), following its moves; its closing ends the mirror\n"
    "  --region WxH+X+Y  mirror that part of the screen\n"
    "  --cursor       draw the pointer into the mirror (its place is asked for\n"
    "                 ten times a second: X reports no motion)\n"
    "  -h, --help     this text\n"
    "  --version      the program's version\n"
    "\n"
    "Exit status (as panelsim's and plughost's): 0 done (shown; also after\n"
    "--help and --version); 1 cannot run: the port cannot be opened (the\n"
    "reason follows, as brellview gives it); 2 bad command line; 3 an input\n"
    "refused: a file or frame that cannot be read or decoded, a stream\n"
    "without frames (the panel keeps the last good picture), an X display\n"
    "that cannot be opened or went away, a window that closed; 4 the line to\n"
    "the panel was lost (under a still picture, or a stream that ended while\n"
    "its line was lost); 129, 130 and 143 ended by SIGHUP, SIGINT and\n"
    "SIGTERM.\n";

// Prints the reason and hands back the usage status, so a caller can write "return refuse(...)"
// and the status travels up through take_option or check_combination to parse_options. It does not
// end the program itself.
int refuse(const std::string& why)
{
    fprintf(stderr, "brellshow: %s\nTry 'brellshow --help'.\n", why.c_str());
    return EXIT_USAGE;
}

// "bad value for --NAME: VALUE (what it takes)"
int bad_value(const char* name, const char* value, const char* wanted)
{
    // The name is given without its dashes. bad_value("pwm", "300", "0..255") prints "brellshow:
    // bad value for --pwm: 300 (0..255)" and the hint line.
    return refuse(std::string("bad value for --") + name + ": " + value + " (" + wanted + ")");
}

// A whole decimal number in [low, high].
bool whole_number(const char* text, long low, long high, long* value)
{
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error left
    // standing would make a good number look bad.
    errno = 0;
    const long v = strtol(text, &end, 10);
    // The empty text needs its own test: strtol then leaves end at the start, where *end is the
    // closing zero and looks like a number read to its end. "12x" stops at the x and "abc" at the
    // a, so both fail on *end. *value is written only after every test has passed, so a refusal
    // leaves the setting alone.
    if (*text == '\0' || *end != '\0' || errno != 0 || v < low || v > high)
        return false;
    *value = v;
    return true;
}

// "WxH+X+Y" to a region; false when it is not one.
bool parse_region(const char* text, MirrorArea* area)
{
    // used receives from %n how many characters were read, and stays 0 if the scan stops early.
    int w = 0, h = 0, x = 0, y = 0, used = 0;
    // %n does not count in sscanf's result, so a full match is 4. "320x240+0+0" sets used to 11,
    // where the text ends; "320x240+0+0z" also gives 4, but text[11] is z and it is refused. If
    // fewer than four numbers match, the || stops before the rest is looked at. %d takes a sign,
    // so "+-5" would read as -5, which the x and y tests turn away.
    if (sscanf(text, "%dx%d+%d+%d%n", &w, &h, &x, &y, &used) != 4 || text[used] != '\0' || w <= 0 || h <= 0 ||
        x < 0 || y < 0 || w > PICTURE_MAX_SIDE || h > PICTURE_MAX_SIDE)
        return false;
    // The area is touched only now, after all tests, so a refused text leaves an earlier --window
    // or --region whole.
    area->kind = MirrorArea::REGION;
    area->width = w;
    area->height = h;
    area->x = x;
    area->y = y;
    return true;
}

// Numbering starts at 256, above every character code, so no option can be mistaken for what
// getopt_long returns otherwise: 'h', ':' , '?' and the 1 that stands for a plain word.
enum {
    OPT_PORT = 256, OPT_WAIT_PORT, OPT_LIST_PORTS, OPT_FIT, OPT_FILL, OPT_STRETCH, OPT_NO_UPSCALE, OPT_ROTATE, OPT_FLIP,
    OPT_DITHER, OPT_TONE, OPT_INVERT, OPT_PWM, OPT_X11, OPT_WINDOW, OPT_CURSOR, OPT_REGION, OPT_STREAM, OPT_LIVE,
    OPT_WHOLE_FRAMES, OPT_SCAN_ROWS,
    OPT_FPS, OPT_LOOP, OPT_PAGE, OPT_REFRESH, OPT_TEXT, OPT_FONT, OPT_SIZE, OPT_ALIGN, OPT_HELP, OPT_VERSION,
};

// With nullptr as the third entry getopt_long returns the fourth, the OPT_ code, and the row of
// zeros ends the table. getopt_long also takes any unambiguous beginning of a name: "--ref 5"
// works as --refresh, while "--fi" fits both --fit and --fill and is refused. A new name can
// therefore make a short form ambiguous that worked before.
const struct option long_options[] = {
    {"port", required_argument, nullptr, OPT_PORT},
    {"wait-port", required_argument, nullptr, OPT_WAIT_PORT},
    {"list-ports", no_argument, nullptr, OPT_LIST_PORTS},
    {"fit", no_argument, nullptr, OPT_FIT},
    {"fill", no_argument, nullptr, OPT_FILL},
    {"stretch", no_argument, nullptr, OPT_STRETCH},
    {"no-upscale", no_argument, nullptr, OPT_NO_UPSCALE},
    {"rotate", required_argument, nullptr, OPT_ROTATE},
    {"flip", required_argument, nullptr, OPT_FLIP},
    {"dither", required_argument, nullptr, OPT_DITHER},
    {"tone", required_argument, nullptr, OPT_TONE},
    {"invert", no_argument, nullptr, OPT_INVERT},
    {"pwm", required_argument, nullptr, OPT_PWM},
    {"x11", no_argument, nullptr, OPT_X11},  // its DISPLAY, optional, is the next word (below)
    {"window", required_argument, nullptr, OPT_WINDOW},
    {"cursor", no_argument, nullptr, OPT_CURSOR},
    {"region", required_argument, nullptr, OPT_REGION},
    {"stream", no_argument, nullptr, OPT_STREAM},
    {"live", no_argument, nullptr, OPT_LIVE},
    {"whole-frames", no_argument, nullptr, OPT_WHOLE_FRAMES},
    {"scan-rows", no_argument, nullptr, OPT_SCAN_ROWS},
    {"fps", required_argument, nullptr, OPT_FPS},
    {"loop", required_argument, nullptr, OPT_LOOP},
    {"page", required_argument, nullptr, OPT_PAGE},
    {"refresh", required_argument, nullptr, OPT_REFRESH},
    {"text", required_argument, nullptr, OPT_TEXT},
    {"font", required_argument, nullptr, OPT_FONT},
    {"size", required_argument, nullptr, OPT_SIZE},
    {"align", required_argument, nullptr, OPT_ALIGN},
    {"help", no_argument, nullptr, OPT_HELP},
    {"version", no_argument, nullptr, OPT_VERSION},
    {nullptr, 0, nullptr, 0},
};

// One option with its value (optarg); 0, or the exit status.
int take_option(int c, const char* v, Settings* s)
{
    // Holds a number on its way to a narrower field, as for --rotate, --pwm and --size. The
    // settings that are long themselves, such as wait_port_s and loop, are handed to whole_number
    // directly.
    long n = 0;
    switch (c) {
    case OPT_PORT:
        s->port = v;
        break;
    case OPT_LIST_PORTS:
        s->list_ports = true;
        break;
    case OPT_WAIT_PORT:
        if (!whole_number(v, 0, 86400, &s->wait_port_s))
            return bad_value("wait-port", v, "0..86400 seconds");
        break;
    // --fit, --fill and --stretch write the same field, so the last one on the line wins.
    // --no-upscale has a flag of its own and can go with each of them.
    case OPT_FIT:
        s->scale = SCALE_FIT;
        break;
    case OPT_FILL:
        s->scale = SCALE_FILL;
        break;
    case OPT_STRETCH:
        s->scale = SCALE_STRETCH;
        break;
    case OPT_NO_UPSCALE:
        s->no_upscale = true;
        break;
    case OPT_ROTATE:
        // The range alone would let 45 through; the remainder test leaves 0, 90, 180 and 270,
        // which are stored as 0 to 3 quarter turns.
        if (!whole_number(v, 0, 270, &n) || n % 90 != 0)
            return bad_value("rotate", v, "0, 90, 180 or 270");
        s->quarter_turns = (int)(n / 90);
        break;
    case OPT_FLIP:
        if (strcmp(v, "h") != 0 && strcmp(v, "v") != 0)
            return bad_value("flip", v, "h or v");
        // The whole word has been compared above, so its first letter is enough to tell the two
        // apart.
        s->flip = v[0] == 'h' ? FLIP_H : FLIP_V;
        break;
    case OPT_DITHER:
        if (!dither_by_name(v, &s->dither))
            return refuse(std::string("unknown dither ") + v +
                          " (floyd-steinberg, blue-noise, atkinson, ordered, threshold)");
        // Kept beside the method because the method alone cannot show whether it was asked for or
        // is just the default, and the default depends on what is shown.
        s->dither_given = true;
        break;
    case OPT_TONE:
        if (!tone_by_name(v, &s->tone))
            return bad_value("tone", v, "light or srgb");
        break;
    case OPT_INVERT:
        s->invert = true;
        break;
    case OPT_PWM:
        if (!whole_number(v, 0, 255, &n))
            return bad_value("pwm", v, "0..255");
        s->pwm = (int)n;
        break;
    // Only marks the mirror. The DISPLAY that may follow is picked up by parse_options after this
    // returns, since it needs argv and optind.
    case OPT_X11:
        s->mirror = true;
        break;
    case OPT_WINDOW:
        // --window and --region both set kind, so the later of the two decides what is mirrored.
        // check_combination reads kind to see that a part was asked for.
        s->area.kind = MirrorArea::WINDOW;
        s->area.window = v;
        break;
    case OPT_CURSOR:
        s->cursor = true;
        break;
    case OPT_REGION:
        if (!parse_region(v, &s->area))
            return bad_value("region", v, "WxH+X+Y, e.g. 320x240+0+0");
        break;
    // Takes no value: the "-" or FILE comes as a plain word through take_file, so it may stand
    // before or after --stream.
    case OPT_STREAM:
        s->stream = true;
        break;
    case OPT_LIVE:
        s->live = true;
        break;
    case OPT_WHOLE_FRAMES:
        s->whole_frames = true;
        break;
    // Shares its field with --whole-frames, so the later of the two holds.
    case OPT_SCAN_ROWS:
        s->whole_frames = false;
        break;
    // The braces give end and f a scope of their own; without them the jumps to the later case
    // labels would cross their initialisation, which C++ does not allow.
    case OPT_FPS: {
        char* end = nullptr;
        const double f = strtod(v, &end);
        // Written as "not inside the range" so that "nan", which strtod accepts, is refused: each
        // comparison with it is false. "inf" fails the upper limit.
        if (*v == '\0' || *end != '\0' || !(f >= 0.01 && f <= 1000))
            return bad_value("fps", v, "0.01..1000");
        s->fps = f;
        break;
    }
    case OPT_LOOP:
        if (!whole_number(v, 0, 1000000, &s->loop))
            return bad_value("loop", v, "0..1000000, 0: for ever");
        break;
    case OPT_PAGE:
        if (!whole_number(v, 1, 1000000, &s->page))
            return bad_value("page", v, "1 or more, the page of a TIFF of several");
        break;
    case OPT_REFRESH:
        if (!whole_number(v, 0, 86400, &s->refresh_s))
            return bad_value("refresh", v, "0..86400 seconds");
        break;
    case OPT_TEXT:
        // An empty TEXT still counts as text given, because check_combination compares the pointer
        // with nullptr and not the length.
        s->text = v;
        break;
    case OPT_FONT:
        s->style.font = v;
        // The name is stored before it is tested, which does no harm to the outcome, since the
        // refusal ends the parsing.
        if (s->style.font.empty())
            return refuse("--font takes a family name");
        break;
    case OPT_SIZE:
        if (!whole_number(v, 4, 2000, &n))
            return bad_value("size", v, "4..2000 pixels");
        s->style.size_px = (int)n;
        break;
    case OPT_ALIGN:
        if (!align_by_name(v, &s->style.align))
            return bad_value("align", v, "left, centre or right");
        break;
    }
    // Reached by each case that did not refuse. --help and --version have no case here because
    // parse_options answers them before calling this.
    return 0;
}

// The one FILE; false when there is one already.
bool take_file(const char* word, Settings* s)
{
    // The first FILE stays in place when a second comes, so the caller's message can name both.
    // This relies on input being null when parsing starts.
    if (s->input != nullptr)
        return false;
    s->input = word;
    return true;
}

// What goes together and what does not; 0, or the exit status.
int check_combination(const Settings* s)
{
    // Listing the ports needs no picture, so this goes before the other tests: --list-ports with
    // --stream and no FILE passes.
    if (s->list_ports)
        return 0;
    // kind differs from SCREEN only after --window or --region, so this catches all three options
    // when --x11 is absent, wherever they stood on the line.
    if ((s->area.kind != MirrorArea::SCREEN || s->cursor) && !s->mirror)
        return refuse("--window, --region and --cursor are parts of an --x11 mirror");
    if (s->mirror && (s->input != nullptr || s->stream || s->text != nullptr))
        return refuse("--x11 mirrors the display: no FILE, --stream or --text with it");
    // A mirror has its source already; without this return the last test would refuse it for
    // having no FILE.
    if (s->mirror)
        return 0;
    if (s->text != nullptr && (s->input != nullptr || s->stream))
        return refuse("--text shows text: no FILE or --stream with it");
    // With neither FILE nor TEXT the one line that passes is --pwm without --stream, which sets
    // the value and shows nothing. "--pwm 10" gives 0, while "--pwm 10 --stream" is refused with
    // the message about the stream.
    if (s->input == nullptr && s->text == nullptr && !(s->pwm != BRELL_PWM_KEEP && !s->stream))
        return refuse(s->stream ? "--stream needs - or a FILE" : "no FILE given");
    return 0;
}

}  // namespace

// Writes only the settings that the line names, so s must come in with its defaults filled. After
// a refusal s may be partly changed. input and text point into argv and are not copies, so argv
// has to outlive them. Options are taken in order and the combination is judged at the end.
int parse_options(int argc, char** argv, Settings* s, bool* done)
{
    *done = false;
    opterr = 0;  // the messages are ours
    // "-": the words that are no option come in their order, so that
    // --x11's DISPLAY can be told from a FILE by where it stands.
    for (int c; (c = getopt_long(argc, argv, "-:h", long_options, nullptr)) != -1;) {
        // -h is the only short option in the option string; it is folded into the long one's code
        // so that one branch serves both.
        if (c == 'h')
            c = OPT_HELP;
        // Answered as soon as it is met: a mistake before it has already been refused, and words
        // after it are not looked at.
        if (c == OPT_HELP || c == OPT_VERSION) {
            if (c == OPT_HELP)
                printf("%s\n%s", usage_text, help_text);
            else
                printf("brellshow %s\n", BRELL_VERSION);
            *done = true;
            // done is what tells the caller that the answer is printed and nothing is left to
            // show; the other ways out leave it false.
            return EXIT_DONE;
        }
        // The ':' after the '-' in the option string makes getopt_long report a missing value this
        // way and not as '?'. That happens when the option is the last word, so optind has moved
        // past it: for "brellshow --port" optind is 2 and argv[1] is "--port".
        if (c == ':')
            return refuse(std::string(argv[optind - 1]) + " needs a value");
        if (c == '?')
            return refuse("unknown option " + (optopt != 0 ? std::string("-") + (char)optopt : argv[optind - 1]));
        // The leading '-' of the option string makes getopt_long return 1 for a word that is no
        // option, with the word in optarg. A lone "-" counts as such a word, so standard input
        // arrives here as a FILE.
        if (c == 1) {
            if (!take_file(optarg, s))
                return refuse(std::string("one FILE only (") + s->input + ", " + optarg + ")");
            continue;
        }
        // This has to run before the DISPLAY is looked for, when optind stands at the word after
        // --x11. Only a word with a colon is taken, and optind is moved past it so that it does
        // not come back as a FILE. In "--x11 film.png" the word stays a FILE, and
        // check_combination refuses the pair.
        const int status = take_option(c, optarg, s);
        if (status != 0)
            return status;
        // An optional DISPLAY after --x11: ":1", "host:0.1".
        if (c == OPT_X11 && optind < argc && argv[optind][0] != '-' && strchr(argv[optind], ':') != nullptr)
            s->display = argv[optind++];
    }
    // getopt_long stops at "--" with optind just behind it, and the words from there on are taken
    // as they stand. This is how a FILE whose name begins with a dash can be given: "brellshow --
    // -x.png".
    for (; optind < argc; ++optind)  // after "--"
        if (!take_file(argv[optind], s))
            return refuse(std::string("one FILE only (") + s->input + ", " + argv[optind] + ")");
    // Judged only now that every word is in, so the order of the options does not matter:
    // "--region 320x240+0+0 --x11" is as good as the other way round.
    return check_combination(s);
}
