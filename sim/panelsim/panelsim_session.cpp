// The board's side of a run: every byte goes to the capture file and the
// decoder; the decoder's events go to the trace; the picture is written
// when the line goes quiet, on request and at the end.
#include "panelsim_session.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include "panelsim.h"
#include "panelsim_clock.h"
#include "panelsim_decoder.h"
#include "panelsim_font.h"
#include "panelsim_live.h"
#include "panelsim_png.h"

// Module state behind the calls below: session_open must fill it before any of them runs. The
// struct is copied but its strings are not, so the caller's path strings must outlive the session.
static SessionOptions options;
static BoardFont font;
static PanelDecoder decoder;
static FILE* capture_file;
// Starts at the highest 64-bit value, which a counter does not reach by counting up, so the first
// quiet or busy check writes a picture even of an untouched panel.
static uint64_t picture_changes = ~(uint64_t)0;  // changes count of the last picture written
static bool unknown_seen[256];
// The decoder is the line thread's; the live view's thread looks at it
// under this lock.
static pthread_mutex_t decoder_lock = PTHREAD_MUTEX_INITIALIZER;

static void print_event(void*, const DecoderEvent* ev)
{
    printf("%8llu ", (unsigned long long)ev->offset);
    switch (ev->kind) {
    case EV_DATA:
        printf("data y %d column %u count %u", ev->y, ev->column, ev->count);
        // The suffix appears only when part of the run was lost, so its absence means zero.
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
        // Only printable ASCII is also shown as a character: 0x41 gives "char 0x41 'A'", while
        // 0x0A stays hex and cannot split the trace line.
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
    // Independent of the trace option, and not cleared by a board reset, so a code is announced
    // once per process however often it recurs.
    if (ev->kind == EV_UNKNOWN && !unknown_seen[ev->code]) {
        unknown_seen[ev->code] = true;
        fprintf(stderr, "panelsim: unknown command code 0x%02X at offset %llu\n", ev->code,
                (unsigned long long)ev->offset);
    }
    if (options.trace)
        print_event(context, ev);
}

// The order matters: the font is loaded before the decoder is given its address, and the capture
// file comes last, so a bad font or picture path leaves an earlier capture untouched.
bool session_open(const SessionOptions* o)
{
    options = *o;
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
        // This mode empties an existing file of that name.
        capture_file = fopen(options.capture, "wb");
        if (!capture_file) {
            fprintf(stderr, "panelsim: cannot create %s: %s\n", options.capture, strerror(errno));
            return false;
        }
    }
    return true;
}

void session_take(const uint8_t* bytes, size_t count)
{
    if (capture_file && fwrite(bytes, 1, count, capture_file) != count) {
        fprintf(stderr, "panelsim: writing the capture failed: %s\n", strerror(errno));
        fclose(capture_file);
        // Null turns capturing off: decoding goes on, and no later call touches the closed stream.
        capture_file = nullptr;
    }
    // Taken after the capture write, so a slow disk does not hold up the live view. The mutex is
    // not recursive, so nothing called while it is held may lock it again.
    pthread_mutex_lock(&decoder_lock);
    decoder_feed(&decoder, bytes, count);
    pthread_mutex_unlock(&decoder_lock);
}

void session_live_look(LiveState* state)
{
    pthread_mutex_lock(&decoder_lock);
    memcpy(state->memory, decoder.memory, sizeof state->memory);
    // Taken in the same locked stretch as the memory copy; otherwise columns written in between
    // would count as seen without being in the copy.
    decoder_take_touched(&decoder, state->touched_from, state->touched_to);
    const DecoderCounts& c = decoder.counts;
    state->bytes = c.bytes;
    state->commands = c.commands;
    // Lost data bytes and lost characters share one figure: 3 and 2 show as 5.
    state->dropped = c.data_dropped + c.chars_dropped;
    state->broken = c.broken;
    state->unknown = c.unknown;
    state->pwm = decoder.pwm;
    pthread_mutex_unlock(&decoder_lock);
}

// Reads the decoder without the lock, so it belongs on the thread that feeds it.
bool session_write_picture(void)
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
    // Restores the earlier mask instead of unblocking, so signals the caller had blocked stay
    // blocked; otherwise a stop signal that arrived during the write takes effect here.
    sigprocmask(SIG_SETMASK, &old_set, nullptr);
    if (status != PNG_OUT_OK) {
        fprintf(stderr, "panelsim: cannot write %s (status %d)\n", options.png, status);
        return false;
    }
    // Reached only on success, so after a failed write the next quiet or busy check tries again
    // even if nothing new was drawn.
    picture_changes = decoder.changes;
    return true;
}

void session_board_reset(void)
{
    pthread_mutex_lock(&decoder_lock);
    decoder_reset_board(&decoder);
    pthread_mutex_unlock(&decoder_lock);
    fprintf(stderr, "panelsim: board reset: memory blank, PWM value forgotten\n");
    session_write_picture();
}

// Unlike the quiet handler, this leaves an open data run open and flushes neither trace nor
// capture.
void session_line_busy(void)
{
    if (decoder.changes != picture_changes)
        session_write_picture();
}

void session_line_quiet(void)
{
    pthread_mutex_lock(&decoder_lock);
    // Comes before the comparison and the flush of standard output, so the trace line for a run
    // ended here goes out with the rest.
    decoder_flush(&decoder);
    pthread_mutex_unlock(&decoder_lock);
    if (decoder.changes != picture_changes)
        session_write_picture();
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
    // A negative value means none is known, so a PWM of 0 is still printed.
    if (decoder.pwm >= 0)
        fprintf(stderr, ", pwm %d", decoder.pwm);
    if (decoder_mid_command(&decoder))
        fprintf(stderr, ", stream ends inside a command");
    // The test also keeps the division from meeting zero. 2,000,000 bytes in 0.5 s print as 4.0
    // MB/s.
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

void session_report(double seconds)
{
    // Ends the open run first so that the summary covers it; the trace is then flushed ahead of
    // the summary, which keeps their order when both streams go to one terminal.
    decoder_flush(&decoder);
    fflush(stdout);
    print_summary(seconds);
}

bool session_close(void)
{
    if (!capture_file)
        return true;
    // Closing writes out what stdio still buffers, so a full disk may show only here.
    const bool ok = fclose(capture_file) == 0;
    capture_file = nullptr;
    if (!ok)
        fprintf(stderr, "panelsim: writing the capture failed\n");
    return ok;
}

int session_decode_file(const char* path)
{
    FILE* in = fopen(path, "rb");
    if (!in) {
        fprintf(stderr, "panelsim: cannot open %s: %s\n", path, strerror(errno));
        return PANELSIM_EXIT_FAILED;
    }
    static uint8_t chunk[1 << 16];
    const int64_t start = panelsim_now_ns();
    size_t got;
    // A return of 0 means either end of file or an error, which is why ferror is asked afterwards,
    // before the stream is closed.
    while ((got = fread(chunk, 1, sizeof chunk, in)) > 0)
        session_take(chunk, got);
    const bool read_failed = ferror(in) != 0;
    fclose(in);
    session_report((double)(panelsim_now_ns() - start) * 1e-9);
    // Checked after the report, so a partly read capture still gets its summary, but no picture is
    // written from it.
    if (read_failed) {
        fprintf(stderr, "panelsim: reading %s failed\n", path);
        return PANELSIM_EXIT_FAILED;
    }
    return session_write_picture() ? PANELSIM_EXIT_OK : PANELSIM_EXIT_FAILED;
}
