// What the stall watch needs of the system: one per platform,
// stall_watch_posix.cpp and stall_watch_win32.cpp.
#pragma once

#include <stdint.h>

#include "stall_watch.h"

// The count the watch follows for `source`: bytes written so far, or -1
// when this system does not tell (the watch then stays quiet).
int64_t watch_os_written(const brell_link* link);

// Runs `watch` on a thread of its own that never ends; false if none starts.
bool watch_os_start_thread(void (*watch)(void));

void watch_os_sleep_ms(int ms);

// Writes the text to standard error as it stands, unbuffered.
void watch_os_say(const char* text);
