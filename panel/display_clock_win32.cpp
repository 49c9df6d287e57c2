// Monotonic clock of the reopen pacing, Windows (never wraps, unlike GetTickCount).
#include "display.h"

#include <windows.h>

int64_t display_clock_ms(void) { return (int64_t)GetTickCount64(); }
