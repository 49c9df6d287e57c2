// Sleep backend.
#include "plughost_pause.h"
#include "stall_watch.h"

#include <windows.h>

void sleep_ms(uint32_t ms)
{
    stall_watch_arm(false);  // a pause between frames is no stalled line
    Sleep(ms);
    stall_watch_arm(true);
}
