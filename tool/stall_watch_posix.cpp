// Linux: /proc/self/io's wchar is the number of bytes this process's
// write() calls have handed over, counted when a call returns; a write that
// blocks on a line held by CTS leaves it standing.  The thread samples it
// ten times a second.  Without /proc the watch stays quiet.
#include "stall_watch.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>

static const char* watch_program = "";
static const char* watch_port = "";
static std::atomic<bool> watch_armed{false};
static std::atomic<unsigned> watch_epoch{0};  // moves on every arm/disarm
static std::atomic<bool> watch_started{false};

// Bytes written by the process so far, or -1 when /proc does not tell.
static int64_t written_so_far(void)
{
    const int fd = open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[512];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return -1;
    text[n] = '\0';
    const char* at = strstr(text, "wchar: ");
    long long value = 0;
    return at != nullptr && sscanf(at, "wchar: %lld", &value) == 1 ? (int64_t)value : -1;
}

static int64_t now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

static void say(const char* text)
{
    size_t left = strlen(text);
    while (left > 0) {
        const ssize_t put = write(STDERR_FILENO, text, left);
        if (put <= 0)
            return;
        text += put;
        left -= (size_t)put;
    }
}

// Set while a stall has been told and the line has not moved since; the
// count of written bytes right after the note.
static std::atomic<bool> watch_told{false};
static std::atomic<int64_t> watch_told_at{0};

static void say_again(void)
{
    char text[256];
    snprintf(text, sizeof text, "%s: %s takes bytes again\n", watch_program, watch_port);
    say(text);
}

// A stalled line that comes back is often done within one sample: the
// program's end says it then.
static void at_exit(void)
{
    if (watch_told.load() && written_so_far() != watch_told_at.load() && watch_told.exchange(false))
        say_again();
}

static void watch(void)
{
    int64_t last = written_so_far();
    if (last < 0)
        return;
    int64_t since = now_ms();
    unsigned epoch = watch_epoch.load();
    char text[512];
    for (;;) {
        struct timespec tick = {0, 100 * 1000000L};
        nanosleep(&tick, nullptr);
        const int64_t now = written_so_far();
        if (now < 0)
            return;
        const unsigned e = watch_epoch.load();
        if (now != last || e != epoch) {
            if (watch_told.exchange(false) && now != last)
                say_again();
            last = written_so_far();  // the note itself is written bytes too
            since = now_ms();
            epoch = e;
            continue;
        }
        if (!watch_told.load() && watch_armed.load() && now_ms() - since >= STALL_WATCH_MS) {
            snprintf(text, sizeof text,
                     "%s: %s has taken no byte for %d s: the board holds the line (CTS off). Check "
                     "that the board is powered, that its cable carries CTS, and that %s is the "
                     "board's port; still waiting (Ctrl-C ends)\n",
                     watch_program, watch_port, STALL_WATCH_MS / 1000, watch_port);
            say(text);
            last = written_so_far();
            watch_told_at = last;
            watch_told = true;
        }
    }
}

void stall_watch_start(const char* program, const char* port)
{
    if (watch_started.exchange(true))
        return;
    watch_program = program;
    watch_port = port;
    watch_armed = true;
    atexit(at_exit);
    std::thread(watch).detach();
}

void stall_watch_arm(bool armed)
{
    watch_armed = armed;
    ++watch_epoch;
}
