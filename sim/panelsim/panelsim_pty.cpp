// The virtual panel's line: a pseudo-terminal whose slave gets a symbolic
// link under the port name, read into a receive FIFO and, with --baud,
// handed to the receiver at the line rate.
//
// Pacing.  A pty takes some 20 KB from a writer before write() blocks, and
// closing it does not wait for the bytes to drain as a real serial port
// does, so the writer would finish long before a 1,000,000-baud line could
// have carried its bytes.  The board holds the sender back with CTS; here
// the same is done with output flow control on the slave: tcflow(TCOOFF)
// makes every write to the slave block until tcflow(TCOON).  The master is
// drained into our own FIFO, bytes leave the FIFO for the decoder when the
// line would have delivered them, and the slave is stopped while the FIFO
// holds GATE_BYTES or more.
//
// A pty hands the writer's bytes to the master side from a kernel worker,
// milliseconds behind the writer when it keeps its CPU busy, so a slave
// that is simply started and stopped on what the master shows lets a whole
// picture through before the first stop.  The slave therefore stays stopped
// and is started only for short windows, in which a blocked writer gets a
// write or two through.
//
// Nothing here waits awake for long.  Windows are opened only while some
// other process has the port open (inotify tells its opens and closes), and
// their spacing follows the writer: at once after a window whose bytes have
// shown, then further apart for each window that let nothing through, up to
// STREAM_PROBE_NS while the writer streams and PROBE_NS once it is quiet
// (a quiet writer's next write waits at most that long: a trickle costs a
// wake-up per probe, a fraction of a percent of a core).  Only a window for
// a writer that is streaming waits awake, for STREAM_WINDOW_NS: a sleep
// would end it too late, and a writer of large writes would fill the pty.
// Any other window sleeps through SLEEP_WINDOW_NS, and so does each one for
// a streaming writer after AWAKE_TRIES awake ones missed it (it was slow to
// wake): if a sleeping window catches large writes, that burst only puts
// the writer ahead until the FIFO has drained.
//
// The slave stays open here for the whole run: without it, the master
// reports a hang-up each time the writer closes, and the next open would
// see a line that has been reset.
//
// Divisions: the receive FIFO; the writers' opens; flow-control windows on
// the slave; the line (pty, pacing rule, stop signals); the run loop and its
// steps.
#include "panelsim_pty.h"

#include "panelsim.h"
#include "panelsim_clock.h"
#include "panelsim_symlink.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum {
    FIFO_SIZE = 1 << 18,   // far above what one gate opening can let in
    READ_ROOM = 1 << 14,   // read from the master only with this much room
    GATE_BYTES = 256,      // no window while the FIFO holds this much (2.5 ms at 1 Mbaud)
    CONSUME_STEP = 100,    // paced: wake when this many bytes are due (1 ms at 1 Mbaud)
};

// Paced: the windows and their spacing, in nanoseconds.
static const int64_t STREAM_WINDOW_NS = 40000;     // awake: a streaming writer gets a write or two
static const int AWAKE_TRIES = 3;                  // awake windows that may miss before one sleeps
static const int64_t SLEEP_WINDOW_NS = 100000;     // asleep: long enough for a blocked writer to wake
static const int64_t SETTLE_NS = 100000;           // a window's bytes show within this (else: none came)
static const int64_t STREAMING_NS = 20000000;      // a writer that sent within this is streaming
static const int64_t STREAM_PROBE_NS = 800000;     // the widest spacing while it streams
static const int64_t PROBE_NS = 2000000;           // ... while it is quiet: its first write waits this long

// ---- the receive FIFO

static uint8_t fifo[FIFO_SIZE];
static size_t fifo_head;   // index of the oldest byte
static size_t fifo_count;

// Whoever decodes the line, for the whole run.
static LineReceiver receiver;

// Reads everything the master holds, as far as the FIFO has room.
// Returns the number of bytes read.
static size_t drain_master(int master)
{
    size_t total = 0;
    while (fifo_count < FIFO_SIZE) {
        const size_t tail = (fifo_head + fifo_count) % FIFO_SIZE;
        const size_t room = tail >= fifo_head ? FIFO_SIZE - tail : fifo_head - tail;
        const ssize_t n = read(master, fifo + tail, room);
        if (n <= 0)
            break;  // EAGAIN: empty; EIO: no writer (cannot happen while we hold the slave)
        fifo_count += (size_t)n;
        total += (size_t)n;
    }
    return total;
}

static void consume(size_t count)
{
    while (count > 0) {
        const size_t piece = count < FIFO_SIZE - fifo_head ? count : FIFO_SIZE - fifo_head;
        receiver.bytes(receiver.context, fifo + fifo_head, piece);
        fifo_head = (fifo_head + piece) % FIFO_SIZE;
        fifo_count -= piece;
        count -= piece;
    }
}

// ---- the writers' opens

// Opens and closes of the slave by other processes, from inotify: while
// nobody else has the port open there is no writer to let through, and the
// line opens no windows at all.  Without inotify, a writer is assumed.
static int watch_fd = -1;
static int other_opens;

static void writers_watch(const char* slave_path)
{
    watch_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_fd >= 0 &&
        inotify_add_watch(watch_fd, slave_path, IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        close(watch_fd);
        watch_fd = -1;
    }
}

static bool writers_present(void) { return watch_fd < 0 || other_opens > 0; }

static void writers_take_events(void)
{
    alignas(struct inotify_event) char events[4096];
    ssize_t n;
    while ((n = read(watch_fd, events, sizeof events)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const struct inotify_event* e = (const struct inotify_event*)(events + at);
            if (e->mask & IN_OPEN)
                ++other_opens;
            if ((e->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) && other_opens > 0)
                --other_opens;
            if (e->mask & IN_Q_OVERFLOW)
                other_opens = INT32_MAX / 2;  // lost count: assume a writer until the run ends
            at += (ssize_t)(sizeof *e + e->len);
        }
    }
}

// ---- flow-control windows on the slave

static void sleep_until_ns(int64_t t)
{
    struct timespec ts = {(time_t)(t / 1000000000LL), (long)(t % 1000000000LL)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR)
        ;
}

// Lets a held writer run for `length_ns`, awake or asleep meanwhile.
static void gate_window(int slave, int64_t length_ns, bool awake)
{
    const int64_t close_at = panelsim_now_ns() + length_ns;
    tcflow(slave, TCOON);
    if (awake)
        while (panelsim_now_ns() < close_at)
            ;
    else
        sleep_until_ns(close_at);
    tcflow(slave, TCOOFF);
}

// ---- the line: the pty, its pacing rule and the stop signals

struct Line {
    int master;
    int slave;
    int sig_fd;
    char slave_path[PATH_MAX];
    bool paced;
    double byte_ns;             // 10 bits a byte: start, 8 data, stop
    int64_t quiet_ns;
    int64_t idle_ns;            // 0: no idle limit
    double line_free;           // when the line has delivered every byte taken so far
    int64_t window_end;         // paced: when the last window closed
    int empty_windows;          // paced: windows in a row that let nothing through
    bool quiet_done;            // nothing arrived since the last quiet moment
    int64_t picture_at;         // the last quiet moment, or still_busy call
    bool any_arrival;           // a sender has sent its first byte
    int64_t last_arrival;
    // Pacing report.
    uint64_t windows, arrived, arrived_at_window, most_per_window;
    double starved_ns;          // line idle while a writer was busy
};

static Line line;

static int64_t earliest(int64_t a, int64_t b) { return a < b ? a : b; }

// The master side, raw and non-blocking; the slave's name for the symbolic link.
static bool line_open(void)
{
    struct termios raw;
    memset(&raw, 0, sizeof raw);
    cfmakeraw(&raw);
    if (openpty(&line.master, &line.slave, line.slave_path, &raw, nullptr) != 0) {
        fprintf(stderr, "panelsim: no pseudo-terminal: %s\n", strerror(errno));
        return false;
    }
    fcntl(line.master, F_SETFD, FD_CLOEXEC);
    fcntl(line.slave, F_SETFD, FD_CLOEXEC);
    fcntl(line.master, F_SETFL, fcntl(line.master, F_GETFL) | O_NONBLOCK);
    return true;
}

static void line_close(void)
{
    if (watch_fd >= 0)
        close(watch_fd);
    watch_fd = -1;
    if (line.sig_fd >= 0)
        close(line.sig_fd);
    if (line.slave >= 0)
        close(line.slave);
    if (line.master >= 0)
        close(line.master);
    line.sig_fd = line.slave = line.master = -1;
}

// Stop signals arrive through a descriptor, so none is lost between checking
// and sleeping.  They stay blocked until the process ends: once a stop has
// begun, a second SIGTERM or SIGINT (a script's timeout and its kill, say)
// must not cut the last picture short.  Background jobs of a script start
// with SIGINT ignored; the default is restored so that it can be caught
// all the same.
static bool signals_take_over(void)
{
    sigset_t stop_set;
    sigemptyset(&stop_set);
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2};
    for (int s : signals) {
        signal(s, SIG_DFL);
        sigaddset(&stop_set, s);
    }
    pthread_sigmask(SIG_BLOCK, &stop_set, nullptr);
    line.sig_fd = signalfd(-1, &stop_set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (line.sig_fd < 0) {
        fprintf(stderr, "panelsim: signalfd: %s\n", strerror(errno));
        return false;
    }
    return true;
}

static void pacing_begin(const LineOptions* o)
{
    line.paced = o->baud > 0;
    line.byte_ns = line.paced ? 1e10 / o->baud : 0;
    line.quiet_ns = (int64_t)o->quiet_ms * 1000000LL;
    line.idle_ns = (int64_t)(o->exit_after_idle_s * 1e9);
    line.last_arrival = panelsim_now_ns();
    if (line.paced) {
        // The windows' ends are timed to tens of microseconds.
        prctl(PR_SET_TIMERSLACK, 1UL);
        tcflow(line.slave, TCOOFF);
        writers_watch(line.slave_path);
    }
}

static bool streaming(int64_t now) { return now - line.last_arrival < STREAMING_NS; }

// The pacing rule, for both "open a window now?" and the poll deadline:
// when the next window is due.  At once when the last window's bytes have
// shown; else SETTLE_NS after it closed, doubled for each window in a row
// that let nothing through, up to STREAM_PROBE_NS (PROBE_NS for a quiet
// writer).  Never while unpaced, while nobody else has the port open or
// while the FIFO holds GATE_BYTES.
static int64_t next_window_at(int64_t now)
{
    if (!line.paced || fifo_count >= GATE_BYTES || !writers_present())
        return INT64_MAX;
    if (line.windows > 0 && line.arrived > line.arrived_at_window)
        return now;
    const int64_t widest = now - line.last_arrival < STREAMING_NS ? STREAM_PROBE_NS : PROBE_NS;
    const int doublings = line.empty_windows < 16 ? line.empty_windows : 16;
    const int64_t gap = SETTLE_NS << doublings;
    return line.window_end + (gap < widest ? gap : widest);
}

// The idle limit counts from the last byte received; before the first one
// there is none, so a sender started late still finds the port.
static int64_t idle_deadline(void)
{
    if (line.idle_ns <= 0 || !line.any_arrival)
        return INT64_MAX;
    return line.last_arrival + line.idle_ns;
}

// ---- the run loop and its steps

// Hands the decoder what the line has delivered by now.
static void deliver_due(int64_t now)
{
    if (fifo_count == 0)
        return;
    size_t due = fifo_count;
    if (line.paced) {
        const double elapsed = (double)now - line.line_free;
        due = elapsed <= 0 ? 0 : (size_t)(elapsed / line.byte_ns);
        if (due > fifo_count)
            due = fifo_count;
        line.line_free += (double)due * line.byte_ns;
    }
    consume(due);
}

// Opens a window when the pacing rule says so; returns the time after it.
static int64_t window_step(int64_t now)
{
    if (next_window_at(now) > now)
        return now;
    const uint64_t passed = line.arrived - line.arrived_at_window;
    if (passed > line.most_per_window)
        line.most_per_window = passed;
    line.empty_windows = line.windows > 0 && passed == 0 ? line.empty_windows + 1 : 0;
    line.arrived_at_window = line.arrived;
    ++line.windows;
    const bool awake = streaming(now) && line.empty_windows < AWAKE_TRIES;
    gate_window(line.slave, awake ? STREAM_WINDOW_NS : SLEEP_WINDOW_NS, awake);
    line.window_end = panelsim_now_ns();
    return line.window_end;
}

// A busy line's picture is written at least this often (busy: bytes came
// within the last quarter of it).
static const int64_t STILL_BUSY_NS = 1000000000LL;

// How long poll may sleep: until the next byte is due, the line counts as
// quiet, the idle limit ends the run or the next window opens (at most 1 s).
static int64_t poll_wait_ns(int64_t now)
{
    int64_t until = now + 1000000000LL;
    if (fifo_count > 0) {
        const size_t step = fifo_count < (size_t)CONSUME_STEP ? fifo_count : (size_t)CONSUME_STEP;
        until = line.paced ? (int64_t)(line.line_free + (double)step * line.byte_ns) : now;
    }
    if (!line.quiet_done && fifo_count == 0)
        until = earliest(until, line.last_arrival + line.quiet_ns);
    if (!line.quiet_done && now - line.last_arrival < STILL_BUSY_NS / 4)
        until = earliest(until, line.picture_at + STILL_BUSY_NS);
    until = earliest(until, idle_deadline());
    until = earliest(until, next_window_at(now));
    return until > now ? until - now : 0;
}

// Reads the signal descriptor; true when a stop signal came.  SIGUSR1
// writes the picture now, with everything received so far; SIGUSR2 resets
// the board after everything received so far.
static bool take_signals(void)
{
    struct signalfd_siginfo info;
    bool stop = false;
    while (read(line.sig_fd, &info, sizeof info) == (ssize_t)sizeof info) {
        if (info.ssi_signo == SIGUSR1 || info.ssi_signo == SIGUSR2) {
            drain_master(line.master);
            consume(fifo_count);
            if (info.ssi_signo == SIGUSR1)
                receiver.show_now(receiver.context);
            else
                receiver.board_reset(receiver.context);
        } else {
            stop = true;
        }
    }
    return stop;
}

// Takes what the master holds; an idle line starts again with these bytes.
static void take_input(short revents)
{
    const bool was_empty = fifo_count == 0;
    const size_t got = drain_master(line.master);
    const int64_t now = panelsim_now_ns();
    if (got > 0) {
        line.arrived += got;
        if (was_empty && line.line_free < (double)now) {
            if (line.line_free > 0 && streaming(now))
                line.starved_ns += (double)now - line.line_free;
            line.line_free = (double)now;
        }
        if (line.quiet_done || !line.any_arrival)
            line.picture_at = now;  // a busy stretch begins
        line.last_arrival = now;
        line.any_arrival = true;
        line.quiet_done = false;
    } else if (!(revents & POLLIN)) {
        usleep(10000);  // hang-up without data: do not spin
    }
}

// Until a stop signal, the idle limit or a failing poll; the exit code.
static int run_loop(void)
{
    for (;;) {
        int64_t now = panelsim_now_ns();
        deliver_due(now);
        now = window_step(now);
        if (fifo_count == 0 && !line.quiet_done && now - line.last_arrival >= line.quiet_ns) {
            receiver.quiet(receiver.context);
            line.quiet_done = true;
            line.picture_at = now;
        } else if (!line.quiet_done && now - line.picture_at >= STILL_BUSY_NS &&
                   now - line.last_arrival < STILL_BUSY_NS / 4) {
            // A line that never goes quiet (a refresh, LCDd's redraws)
            // still gets its picture written, once a second.
            deliver_due(now);
            receiver.still_busy(receiver.context);
            line.picture_at = now;
        }
        if (fifo_count == 0 && now >= idle_deadline())
            return PANELSIM_EXIT_OK;

        const int64_t wait_ns = poll_wait_ns(now);
        struct pollfd fds[3] = {{line.sig_fd, POLLIN, 0}, {watch_fd, POLLIN, 0}, {line.master, POLLIN, 0}};
        const nfds_t nfds = FIFO_SIZE - fifo_count >= READ_ROOM ? 3 : 2;
        struct timespec ts = {(time_t)(wait_ns / 1000000000LL), (long)(wait_ns % 1000000000LL)};
        const int ready = ppoll(fds, nfds, &ts, nullptr);
        if (ready < 0 && errno != EINTR) {
            fprintf(stderr, "panelsim: poll: %s\n", strerror(errno));
            return PANELSIM_EXIT_FAILED;
        }
        if (ready <= 0)
            continue;
        if ((fds[0].revents & POLLIN) && take_signals())
            return PANELSIM_EXIT_OK;
        if (fds[1].revents & POLLIN)
            writers_take_events();
        if (nfds > 2 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)))
            take_input(fds[2].revents);
    }
}

// What reached the board's side before the stop is shown, paced or not.
static void line_finish(void)
{
    drain_master(line.master);
    consume(fifo_count);
    if (line.paced && line.arrived > 0)
        fprintf(stderr,
                "panelsim: pacing: %llu windows, at most %llu bytes through one, line idle "
                "%.1f ms while the writer was busy\n",
                (unsigned long long)line.windows, (unsigned long long)line.most_per_window,
                line.starved_ns / 1e6);
}

int line_run(const LineOptions* o, const LineReceiver* r, bool* started)
{
    receiver = *r;
    *started = false;
    line.master = line.slave = line.sig_fd = -1;
    line.quiet_done = true;
    if (!signals_take_over() || !line_open()) {
        line_close();
        return PANELSIM_EXIT_FAILED;
    }
    if (symlink_claim(o->port, line.slave_path) != SYMLINK_OK) {
        line_close();
        return PANELSIM_EXIT_FAILED;
    }
    *started = true;
    fprintf(stderr, "panelsim: %s -> %s%s\n", o->port, line.slave_path,
            o->baud ? "" : " (unpaced)");
    if (o->baud)
        fprintf(stderr, "panelsim: paced to %u baud\n", o->baud);
    pacing_begin(o);
    const int code = run_loop();
    line_finish();
    symlink_release();
    line_close();
    return code;
}
