// The virtual panel's line: a pseudo-terminal whose slave is linked under
// the port name, read into a receive FIFO and, with --baud, decoded at the
// line rate.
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
// A pty hands the writer's bytes to the master side from a kernel worker
// that runs on the writer's CPU; while the writer keeps that CPU busy the
// hand-over can lag by milliseconds, and a slave that is simply started and
// stopped on what the master shows lets a whole picture through before the
// first stop.  So the slave stays stopped, and is started only for short
// windows of WINDOW_NS, in which a blocked writer gets a few writes through:
// again as soon as the FIFO has room and the last window's bytes have shown,
// and every PROBE_NS while no writer seems to be there.
//
// The slave stays open here for the whole run: without it, the master
// reports a hang-up each time the writer closes, and the next open would
// see a line that has been reset.
#include "panelsim.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum {
    FIFO_SIZE = 1 << 18,   // far above what one gate opening can let in
    READ_ROOM = 1 << 14,   // read from the master only with this much room
    GATE_BYTES = 512,      // no window while the FIFO holds this much (5 ms at 1 Mbaud)
    CONSUME_STEP = 32,     // paced: wake when this many bytes are due
    WINDOW_NS = 20000,        // paced: the slave runs this long per window
    SETTLE_NS = 200000,       // a window's bytes show within this (else: no writer)
    PROBE_NS = 2000000,       // no writer busy: open a window this often
    BUSY_NS = 50000000,       // a writer that sent within this is taken as busy
};

static uint8_t fifo[FIFO_SIZE];
static size_t fifo_head;   // index of the oldest byte
static size_t fifo_count;

static int64_t mono_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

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
        sim_consume(fifo + fifo_head, piece);
        fifo_head = (fifo_head + piece) % FIFO_SIZE;
        fifo_count -= piece;
        count -= piece;
    }
}

// The port name gets a symbolic link to the slave.  A stale link from an
// earlier run is replaced; anything else under that name is left alone.
static bool make_link(const char* port, const char* slave_path)
{
    struct stat st;
    if (lstat(port, &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            fprintf(stderr, "panelsim: %s exists and is not a link; not touching it\n", port);
            return false;
        }
        fprintf(stderr, "panelsim: replacing the old link %s\n", port);
        unlink(port);
    }
    if (symlink(slave_path, port) != 0) {
        fprintf(stderr, "panelsim: cannot link %s to %s: %s\n", port, slave_path, strerror(errno));
        return false;
    }
    return true;
}

// Removes the link only while it still points at our slave.
static void remove_link(const char* port, const char* slave_path)
{
    char target[PATH_MAX];
    const ssize_t n = readlink(port, target, sizeof target - 1);
    if (n < 0)
        return;
    target[n] = 0;
    if (!strcmp(target, slave_path))
        unlink(port);
}

static int64_t at_least_zero(int64_t v)
{
    return v < 0 ? 0 : v;
}

int sim_run_pty(const SimOptions* o)
{
    int master = -1, slave = -1;
    char slave_path[PATH_MAX];
    struct termios raw;
    memset(&raw, 0, sizeof raw);
    cfmakeraw(&raw);
    if (openpty(&master, &slave, slave_path, &raw, nullptr) != 0) {
        fprintf(stderr, "panelsim: no pseudo-terminal: %s\n", strerror(errno));
        return 1;
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    // Stop signals arrive through a descriptor, so none is lost between
    // checking and sleeping.  Background jobs of a script start with SIGINT
    // ignored; the default is restored so that it can be caught all the same.
    sigset_t stop_set, old_set;
    sigemptyset(&stop_set);
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1};
    for (int s : signals) {
        signal(s, SIG_DFL);
        sigaddset(&stop_set, s);
    }
    sigprocmask(SIG_BLOCK, &stop_set, &old_set);
    const int sig_fd = signalfd(-1, &stop_set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (sig_fd < 0 || !make_link(o->port, slave_path)) {
        if (sig_fd < 0)
            fprintf(stderr, "panelsim: signalfd: %s\n", strerror(errno));
        close(master);
        close(slave);
        sigprocmask(SIG_SETMASK, &old_set, nullptr);
        return 1;
    }
    fprintf(stderr, "panelsim: %s -> %s%s\n", o->port, slave_path,
            o->baud ? "" : " (unpaced)");
    if (o->baud)
        fprintf(stderr, "panelsim: paced to %u baud\n", o->baud);

    const bool paced = o->baud > 0;
    if (paced)
        prctl(PR_SET_TIMERSLACK, 1000UL);  // windows of 20 us, not the default 50 us slack
    const double byte_ns = paced ? 1e10 / o->baud : 0;  // 10 bits: start, 8 data, stop
    const int64_t quiet_ns = (int64_t)o->quiet_ms * 1000000LL;
    const int64_t idle_ns = (int64_t)(o->exit_after_idle_s * 1e9);
    double line_free = 0;       // when the line has delivered every byte taken so far
    int64_t window_end = 0;     // paced: when the last window closed
    if (paced)
        tcflow(slave, TCOOFF);
    bool quiet_done = true;     // nothing arrived since the last quiet moment
    int64_t last_arrival = mono_ns();
    int code = 0;

    for (;;) {
        int64_t now = mono_ns();
        if (fifo_count > 0) {
            size_t due = fifo_count;
            if (paced) {
                const double elapsed = (double)now - line_free;
                due = elapsed <= 0 ? 0 : (size_t)(elapsed / byte_ns);
                if (due > fifo_count)
                    due = fifo_count;
                line_free += (double)due * byte_ns;
            }
            consume(due);
        }
        if (paced && fifo_count < GATE_BYTES) {
            const bool shown = last_arrival >= window_end;  // the last window's bytes came
            const int64_t since = now - window_end;
            const bool writer_busy = now - last_arrival < BUSY_NS;
            if ((shown && writer_busy) || (writer_busy && since >= SETTLE_NS) ||
                since >= PROBE_NS) {
                const struct timespec open_for = {0, WINDOW_NS};
                tcflow(slave, TCOON);
                nanosleep(&open_for, nullptr);
                tcflow(slave, TCOOFF);
                now = window_end = mono_ns();
            }
        }
        if (fifo_count == 0 && !quiet_done && now - last_arrival >= quiet_ns) {
            sim_quiet();
            quiet_done = true;
        }
        if (idle_ns > 0 && fifo_count == 0 && now - last_arrival >= idle_ns)
            break;

        int64_t wait_ns = 1000000000LL;
        if (fifo_count > 0) {
            const size_t step = fifo_count < (size_t)CONSUME_STEP ? fifo_count : (size_t)CONSUME_STEP;
            wait_ns = paced ? at_least_zero((int64_t)(line_free + (double)step * byte_ns) - now)
                            : 0;
        }
        if (!quiet_done && fifo_count == 0 && last_arrival + quiet_ns - now < wait_ns)
            wait_ns = at_least_zero(last_arrival + quiet_ns - now);
        if (idle_ns > 0 && last_arrival + idle_ns - now < wait_ns)
            wait_ns = at_least_zero(last_arrival + idle_ns - now);
        if (paced && fifo_count < GATE_BYTES) {
            const bool writer_busy = now - last_arrival < BUSY_NS;
            const int64_t next = !writer_busy                ? window_end + PROBE_NS
                                 : last_arrival >= window_end ? now
                                                              : window_end + SETTLE_NS;
            if (next - now < wait_ns)
                wait_ns = at_least_zero(next - now);
        }
        struct pollfd fds[2] = {{sig_fd, POLLIN, 0}, {master, POLLIN, 0}};
        const nfds_t nfds = FIFO_SIZE - fifo_count >= READ_ROOM ? 2 : 1;
        struct timespec ts = {(time_t)(wait_ns / 1000000000LL), (long)(wait_ns % 1000000000LL)};
        const int ready = ppoll(fds, nfds, &ts, nullptr);
        if (ready < 0 && errno != EINTR) {
            fprintf(stderr, "panelsim: poll: %s\n", strerror(errno));
            code = 1;
            break;
        }
        if (ready <= 0)
            continue;

        if (ready > 0 && (fds[0].revents & POLLIN)) {
            struct signalfd_siginfo info;
            bool stop = false;
            while (read(sig_fd, &info, sizeof info) == (ssize_t)sizeof info) {
                if (info.ssi_signo == SIGUSR1) {
                    drain_master(master);
                    consume(fifo_count);
                    sim_quiet();
                    sim_write_picture();
                } else {
                    stop = true;
                }
            }
            if (stop)
                break;
        }
        if (nfds > 1 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const bool was_empty = fifo_count == 0;
            const size_t got = drain_master(master);
            now = mono_ns();
            if (got > 0) {
                if (was_empty && line_free < (double)now)
                    line_free = (double)now;  // an idle line starts with this byte
                last_arrival = now;
                quiet_done = false;
            } else if (!(fds[1].revents & POLLIN)) {
                usleep(10000);  // hang-up without data: do not spin
            }
        }
    }

    // What reached the board's side before the stop is shown, paced or not.
    drain_master(master);
    consume(fifo_count);
    remove_link(o->port, slave_path);
    close(sig_fd);
    close(slave);
    close(master);
    sigprocmask(SIG_SETMASK, &old_set, nullptr);
    return code;
}
