// A console for tests of the tool's logic, linked in place of
// console_posix.cpp / console_win32.cpp: it keeps the messages as the
// portable code wrote them (UTF-8) and marks every key wait in the
// transcript, together with what the link and the process held then.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

struct KeyWait {
    size_t text_before;  // transcript bytes written before the wait
    size_t link_writes;  // link writes made before it
    bool link_open;
    int open_fds;        // descriptors open in this process at the wait
};

// Forgets everything.
void recording_console_reset();
// Messages, with "<key>" where each wait fell.
const std::string& recording_console_transcript();
// The notes for standard error, each with its line break.
const std::string& recording_console_notes();
const std::vector<KeyWait>& recording_console_waits();
// Descriptors open in this process now (to see that files are closed).
int recording_console_count_fds();
