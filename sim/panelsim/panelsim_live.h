// The live view: an HTTP server (libmicrohttpd) whose page shows the
// virtual panel as it changes, with the line's figures beside it.  The page
// and its script are built into the program; changes are pushed to each
// browser as Server-Sent Events.  Read-only: nothing a browser sends
// reaches the board.
#pragma once

#include <stdint.h>

#include "panelsim_decoder.h"

// What the board shows now, and what was written since the last look.
struct LiveState {
    uint8_t memory[BOARD_HEIGHT][BOARD_BYTE_COLUMNS];
    uint8_t touched_from[BOARD_HEIGHT];  // byte columns [from, to) written, changed or not
    uint8_t touched_to[BOARD_HEIGHT];
    uint64_t bytes;     // stream bytes so far
    uint64_t commands;
    uint64_t dropped;   // data bytes and characters that fell outside the memory
    uint64_t broken;    // commands abandoned inside their arguments
    uint64_t unknown;   // unknown command codes
    int pwm;            // -1 before the first
};

// Fills *state (and forgets the touched columns) under the session's lock.
typedef void (*LiveLook)(LiveState* state);

struct LiveOptions {
    const char* listen;  // "[ADDR:]PORT"; ADDR defaults to 127.0.0.1, PORT 0 picks one
    uint32_t baud;       // the line's pacing, for its share; 0: the board's 1,000,000
    LiveLook look;
};

// Largest number of browsers served at once; more get 503.
enum { LIVE_MAX_CLIENTS = 256 };

// Checks "[ADDR:]PORT" without starting anything; false (message out) if bad.
bool live_parse_listen(const char* listen);
// Starts the server and the thread that looks at the board every few
// milliseconds; prints the page's address to standard error.  False
// (message out) if it cannot listen.
bool live_start(const LiveOptions* options);
// Ends every event stream and stops the server.
void live_stop(void);
