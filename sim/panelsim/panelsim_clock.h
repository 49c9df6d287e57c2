// The one clock of panelsim: the monotonic clock in nanoseconds, for the
// line's pacing and the decode run's timing.
#pragma once

#include <stdint.h>
#include <time.h>

static inline int64_t panelsim_now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}
