// The virtual panel's line: a pseudo-terminal whose slave gets a symbolic
// link under the port name, paced like the board's serial line.  What
// arrives goes to a LineReceiver; the line keeps no picture of its own.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct LineOptions {
    const char* port;          // name of the symbolic link to the pty's slave
    uint32_t baud;             // pacing; 0 reads as fast as bytes come
    int quiet_ms;              // line quiet this long: receiver's quiet()
    double exit_after_idle_s;  // 0: run until a stop signal; else after the last byte
};

// The line's calls into whoever decodes it, each with `context`.
struct LineReceiver {
    void* context;
    // Bytes as the line delivers them, in order.
    void (*bytes)(void* context, const uint8_t* bytes, size_t count);
    // The line has been quiet for quiet_ms since the last byte.
    void (*quiet)(void* context);
    // SIGUSR1: show everything received so far, now.
    void (*show_now)(void* context);
    // The line has been busy for a second since the last quiet moment or
    // the last call of this (a sender that keeps refreshing): the picture
    // so far, if it changed.
    void (*still_busy)(void* context);
    // SIGUSR2: everything received so far, then a board reset.
    void (*board_reset)(void* context);
};

// Runs the pseudo-terminal until a stop signal or the idle limit; returns
// the process exit code.  *started tells whether the symbolic link was ever
// made.  The stop signals stay blocked afterwards, so that nothing
// interrupts the last picture.
int line_run(const LineOptions* options, const LineReceiver* receiver, bool* started);
