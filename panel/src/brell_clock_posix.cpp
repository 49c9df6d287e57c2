// Monotonic clock of the reopen pacing, POSIX.
#include <brell/brell_display.h>

#include <time.h>

int64_t brell_clock_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}
