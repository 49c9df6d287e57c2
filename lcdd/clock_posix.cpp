/*
 * Supplies whole milliseconds that setting the wall clock cannot shift.
 */
#include "brell_lcdd.h"

#include <time.h>

// Seconds are widened before multiplying, so a 32-bit time_t cannot overflow.
int64_t lcdd_now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}
