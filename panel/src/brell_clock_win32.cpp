// Monotonic clock of the reopen pacing, Windows (never wraps, unlike GetTickCount).
#include <brell/brell_display.h>

#include <windows.h>

int64_t brell_clock_ms(void) { return (int64_t)GetTickCount64(); }
