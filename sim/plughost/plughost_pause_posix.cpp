// nanosleep backend: an interrupted sleep goes on with what is left.
#include "plughost_pause.h"

#include <time.h>

void sleep_ms(uint32_t ms)
{
    struct timespec ts = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}
