// Change-only display: a whole picture in, only what differs from what the
// panel shows goes out on the line.
//
// The board keeps what it was sent and never answers, so the display keeps
// its own copy of the panel's memory.  Each display_show compares the
// caller's picture with it row by row and, for each row that differs,
// sends the cheapest set of spans that covers the changed bytes:
//
//   a span costs one address command (0E 01 row col: 4 bytes, one more for
//   each of row and col that is 0x0E) plus its data bytes (2 for a 0x0E,
//   else 1).  A gap of unchanged bytes inside a span is sent again when
//   that costs no more bytes than the next span's address command.
//
// The choice per row is exact (a dynamic programme over the 80 byte
// columns); of equally cheap covers the one with the fewest writes wins,
// then the one that sends the fewest unchanged bytes again, so every span
// begins and ends on a changed byte.
// Each span is one address write and one data write through the panel
// library's link (link.h), as every row transfer of the system is.
//
// After a lost line, and after display_open, the panel's contents are
// unknown: the next show paints the whole panel.  The PWM value the panel
// was last sent is tracked the same way.
//
// One display per slot, each on its own link port (link_use_port): a
// thread works on slot 0 unless display_use_slot chose another for it.
// Calls on one slot must not overlap (one thread at a time).  Nothing is
// allocated; the copies of the panels are module state.
//
// Usable from C and C++ alike; every function returns or takes plain
// integers, pointers and the plain structs below.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    DISPLAY_ROWS = 480,
    DISPLAY_ROW_BYTES = 80,  // byte columns of a row: 8 pixels each, bit 7 the leftmost
    DISPLAY_PICTURE_BYTES = DISPLAY_ROWS * DISPLAY_ROW_BYTES,
    // Spans of one row never touch (touching spans cost more than one), so
    // a row has at most one span per two byte columns.
    DISPLAY_MAX_SPANS = DISPLAY_ROW_BYTES / 2,
    DISPLAY_PWM_KEEP = -1,   // display_show: leave the PWM value as it is
    DISPLAY_NO_REOPEN = -1,  // DisplayOptions.reopen_ms: a lost line stays closed
    DISPLAY_SLOTS = 4,       // displays one process can drive, one per link port
};

// Results of display_show.  0 and 1: the panel shows the picture.
enum {
    DISPLAY_OK = 0,            // sent what differed (maybe nothing)
    DISPLAY_REOPENED = 1,      // the lost line was opened again and painted whole
    DISPLAY_LOST_STALLED = -1, // a write found the line taking no byte for stall_ms: closed
    DISPLAY_LOST_FAILED = -2,  // a write call failed (device gone): closed
    DISPLAY_NO_LINE = -3,      // the line is lost and was not opened again: nothing sent
    DISPLAY_NOT_OPEN = -4,     // display_open has not succeeded (or display_close ran)
};

typedef struct DisplayOptions {
    // Port handed to link_open at LINK_BAUD, as "COM5" or "/dev/ttyUSB0";
    // the caller keeps the text alive until display_close.
    const char* port;
    // 0: every write waits as long as the line makes it (a board holding
    // CTS off holds the caller).  Else a write that finds the line taking no
    // byte for stall_ms milliseconds gives up and the line counts as lost.
    // Bounded writes need the POSIX link; on Windows writes always wait.
    uint32_t stall_ms;
    // After a lost line display_show opens the port again at most once per
    // reopen_ms milliseconds (0: at every show), or never with
    // DISPLAY_NO_REOPEN.
    int32_t reopen_ms;
    // Nonzero: every data byte goes out inverted (light on dark).  The
    // pictures given to display_show stay as they are.
    int invert;
    // Monotonic milliseconds for the reopen pacing; NULL: the library's
    // own clock.  Tests pass a clock they move by hand.
    int64_t (*now_ms)(void);
} DisplayOptions;

// Counted since display_open (display_open sets them to zero).
typedef struct DisplayStats {
    uint64_t bytes;   // bytes the link took (every successful write)
    uint64_t writes;  // link writes made, failed ones included
    uint64_t shows;   // display_show calls that left the panel showing the picture
    uint32_t lost;    // times the line was lost
    uint32_t reopens; // times a lost line was opened again
} DisplayStats;

// Byte columns [first, end) of one row, sent as one address and one data write.
typedef struct DisplaySpan {
    uint8_t first;
    uint8_t end;
} DisplaySpan;

// Opens options->port (a port already open in this process is closed
// first), applies stall_ms, and marks the panel's contents and PWM value
// unknown.  Returns the link's OpenStatus (0 open; 1 cannot open, 2 cannot
// read the line settings, 3 cannot apply them); on failure the display
// stays closed and display_open_reason() says why.  options is copied.
int display_open(const DisplayOptions* options);

// The link's reason for the last failed open, one line for the user.
const char* display_open_reason(void);

// Brings the panel to picture (DISPLAY_PICTURE_BYTES bytes: 480 rows of 80,
// bit 7 the leftmost pixel, 1 a set pixel) and to pwm (its low byte goes
// to the panel; DISPLAY_PWM_KEEP or any negative value leaves it).  The
// PWM value goes first, then the changed rows from the top.  Sends nothing
// when neither changed.  A failed write ends the show at once: the port is
// closed and the contents count as unknown.  Returns a DISPLAY_* result.
// picture belongs to the caller and is only read during the call.
int display_show(const uint8_t* picture, int pwm);

// Forget what the panel shows: the next show paints it whole and sends the
// PWM value again (after the board was reset or power-cycled, say).
void display_forget(void);

// Closes the port, lifts the write bound.  Harmless when not open.
void display_close(void);

// Nonzero while the port is open and no write has failed since.
int display_line_up(void);

// What the panel is known to show, as the bytes on the line (inverted with
// options.invert); NULL while unknown.
const uint8_t* display_shown(void);

void display_get_stats(DisplayStats* stats);

// The library's monotonic clock in milliseconds (display_clock_posix.cpp,
// display_clock_win32.cpp): what the pacing reads when now_ms is NULL.
int64_t display_clock_ms(void);

// The plan display_show uses for row y (0..479), without sending: want and
// have are the row's 80 bytes as they go on the line (have NULL: the row is
// unknown, all of it must go).  Fills spans (room for DISPLAY_MAX_SPANS)
// and *span_count, and returns the bytes the plan puts on the line.  A row
// equal to have gives no span and 0 bytes.
uint32_t display_plan_row(const uint8_t* want, const uint8_t* have, uint32_t y,
                          DisplaySpan* spans, uint32_t* span_count);

// Bytes on the line of the cheapest change from have to want, both whole
// pictures as the line carries them (have NULL: unknown), PWM not counted.
uint32_t display_plan_bytes(const uint8_t* want, const uint8_t* have);

// Makes every later display (and link) call of the calling thread work on
// display slot 0..DISPLAY_SLOTS-1 and the link port of the same number.
// Returns 0, or -1 for a slot out of range or one the platform's link does
// not have (Windows: only 0).
int display_use_slot(int slot);

#ifdef __cplusplus
}
#endif
