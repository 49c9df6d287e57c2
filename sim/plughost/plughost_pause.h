// The pause between frames (--interval).  Backends: plughost_pause_posix.cpp
// (nanosleep) and plughost_pause_win32.cpp (Sleep).
#pragma once

#include <stdint.h>

// Sleeps ms milliseconds; a signal does not cut the pause short.
void sleep_ms(uint32_t ms);
