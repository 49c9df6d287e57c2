// The stall watch: ten samples a second of the count of written bytes, a
// note when it has stood still for STALL_WATCH_MS while armed, another when
// it moves again.
#include "stall_watch.h"

#include <stdio.h>
#include <stdlib.h>

#include <atomic>

#include <brell/brell_display.h>  // brell_clock_ms, the library's monotonic clock
#include "stall_watch_os.h"

static const char* watch_program = "";
static const char* watch_port = "";
static const brell_link* watch_link = nullptr;
static std::atomic<bool> watch_armed{false};
static std::atomic<unsigned> watch_epoch{0};  // moves on every arm/disarm
static std::atomic<bool> watch_started{false};

// Set while a stall has been told and the line has not moved since; the
// count of written bytes right after the note.
static std::atomic<bool> watch_told{false};
static std::atomic<int64_t> watch_told_at{0};

static void say_again(void)
{
    char text[256];
    snprintf(text, sizeof text, "%s: %s takes bytes again\n", watch_program, watch_port);
    watch_os_say(text);
}

// A stalled line that comes back is often done within one sample: the
// program's end says it then.
static void at_exit(void)
{
    if (watch_told.load() && watch_os_written(watch_link) != watch_told_at.load() &&
        watch_told.exchange(false))
        say_again();
}

static void watch(void)
{
    int64_t last = watch_os_written(watch_link);
    if (last < 0)
        return;
    int64_t since = brell_clock_ms();
    unsigned epoch = watch_epoch.load();
    char text[512];
    for (;;) {
        watch_os_sleep_ms(100);
        const int64_t now = watch_os_written(watch_link);
        if (now < 0)
            return;
        const unsigned e = watch_epoch.load();
        if (now != last || e != epoch) {
            if (watch_told.exchange(false) && now != last)
                say_again();
            // Counted again: a count of the whole process holds the note too.
            last = watch_os_written(watch_link);
            since = brell_clock_ms();
            epoch = e;
            continue;
        }
        if (!watch_told.load() && watch_armed.load() && brell_clock_ms() - since >= STALL_WATCH_MS) {
            snprintf(text, sizeof text,
                     "%s: %s has taken no byte for %d s: the board holds the line (CTS off). Check "
                     "that the board is powered, that its cable carries CTS, and that %s is the "
                     "board's port; still waiting (Ctrl-C ends)\n",
                     watch_program, watch_port, STALL_WATCH_MS / 1000, watch_port);
            watch_os_say(text);
            last = watch_os_written(watch_link);
            watch_told_at = last;
            watch_told = true;
        }
    }
}

void stall_watch_start(const char* program, const char* port, const brell_link* link)
{
    if (watch_started.exchange(true))
        return;
    watch_program = program;
    watch_port = port;
    watch_link = link;
    if (watch_os_written(link) < 0)
        return;  // nothing to follow here
    watch_armed = true;
    if (watch_os_start_thread(watch))
        atexit(at_exit);
}

void stall_watch_arm(bool armed)
{
    watch_armed = armed;
    ++watch_epoch;
}
