// One program run with a pseudo-terminal as its serial port, as the
// end-to-end tests of brellview, of plughost and of the Windows builds
// under Wine need it: a fresh pty, its master drained while the program
// runs, everything that reached the line returned with the program's result.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "process.h"

struct PtyRun {
    bool pty_opened = false;     // false: the system had no pty; nothing ran
    std::string slave_path;      // the port the program was given
    ProcessResult result;
    std::vector<uint8_t> stream;  // every byte that reached the master
};

// Opens a pty and calls start(slave path), which hands the port to the
// program (a COM5 link, --port, a Wine COM5 mapping) and runs it to its end.
// The line counts as done once it has been quiet for idle_ms (at most
// limit_ms after the program ended).
PtyRun run_on_pty(const std::function<ProcessResult(const std::string& slave_path)>& start,
                  int idle_ms = 200, int limit_ms = 10000);

// True if this system gives out pseudo-terminals (a test skips otherwise).
bool pty_available();
