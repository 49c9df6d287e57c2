// nanosleep backend: an interrupted sleep goes on with what is left.
#include "plughost_pause.h"
#include "stall_watch.h"

#include <time.h>

void sleep_ms(uint32_t ms)
{
    stall_watch_arm(false);  // a pause between frames is no stalled line
    struct timespec ts = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
    stall_watch_arm(true);
}
