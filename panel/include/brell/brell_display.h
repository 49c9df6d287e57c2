/* brell_display: a whole picture in, only what differs from what the panel
 * shows goes out on the line.
 *
 * The board keeps what it was sent and never answers, so the display keeps
 * its own copy of the panel's memory.  Each brell_display_show compares the
 * caller's picture with it row by row and, for each row that differs,
 * sends the cheapest set of spans that covers the changed bytes:
 *
 *   a span costs one address command (0E 01 row col: 4 bytes, one more for
 *   each of row and col that is 0x0E) plus its data bytes (2 for a 0x0E,
 *   else 1).  A gap of unchanged bytes inside a span is sent again when
 *   that costs no more bytes than the next span's address command.
 *
 * The choice per row is exact (a dynamic programme over the 80 byte
 * columns); of equally cheap covers the one with the fewest writes wins,
 * then the one that sends the fewest unchanged bytes again, so every span
 * begins and ends on a changed byte.  Each span is one address write and
 * one data write on the display's link.
 *
 * After a lost line, and after brell_display_open, the panel's contents are
 * unknown: the next show paints the whole panel.  The PWM value the panel
 * was last sent is tracked the same way.
 *
 * A display is a struct the caller owns (about 39 KB: the copy of the
 * panel), holding its link, what the panel is known to show, the PWM
 * value, the counters, the stall bound and the reopen policy.  Nothing is
 * allocated.  Calls on one display must not overlap; a process drives as
 * many displays as it has ports, from one thread or several.
 *
 * Usable from C and C++. */
#pragma once

#include <stdint.h>

#include "brell_link.h"
#include "brell_picture.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    /* Spans of one row never touch (touching spans cost more than one), so
     * a row has at most one span per two byte columns. */
    BRELL_MAX_SPANS = BRELL_ROW_BYTES / 2,
    BRELL_PWM_KEEP = -1,  /* brell_display_show: leave the PWM value as it is */
    BRELL_NO_REOPEN = -1  /* brell_display_options.reopen_ms: a lost line stays closed */
};

typedef struct brell_display_options {
    /* The struct's size as the caller was built against it: set by
     * brell_display_options_init, which a caller calls before setting
     * the rest.  A library of later fields takes an older caller's
     * options with those fields at their defaults. */
    uint32_t size;
    /* Port handed to the link at BRELL_BAUD, as "COM5" or "/dev/ttyUSB0";
     * the caller keeps the text alive until brell_display_close. */
    const char* port;
    /* 0: every write waits as long as the line makes it (a board holding
     * CTS off holds the caller).  Else a write that finds the line taking
     * no byte for stall_ms milliseconds gives up and the line counts as
     * lost. */
    uint32_t stall_ms;
    /* After a lost line brell_display_show opens the port again at most
     * once per reopen_ms milliseconds (0: at every show), or never with
     * BRELL_NO_REOPEN. */
    int32_t reopen_ms;
    /* Nonzero: every data byte goes out inverted (light on dark).  The
     * pictures given to brell_display_show stay as they are. */
    int invert;
    /* Monotonic milliseconds for the reopen pacing, and for the pacing of
     * the display's sender (its interval between shows, its refresh);
     * NULL: brell_clock_ms.  Tests pass a clock they move by hand. */
    int64_t (*now_ms)(void);
    /* The link's transport and its pointer (brell_link_init); NULL: the
     * platform's serial port. */
    const brell_link_ops* link_ops;
    void* link_user;
    /* Nonzero: the commands of one show, or of one refresh row, are
     * gathered into writes of up to BRELL_GATHER_BYTES instead of a write
     * each (two a span).  The same bytes in the same order, with a system
     * call per few kilobytes rather than per span: what a caller showing
     * small changes many times a second wants. */
    int gather;
    /* 0: every show sends the whole change (what brellview's and the
     * programs' callers get).  Else a show whose change costs more than
     * budget_bytes sends whole rows in order from the row the last part
     * stopped at, wrapping round, while they fit, and at least one (one
     * tear line that moves down the panel, as on a display scanned
     * without vsync), and returns BRELL_DISPLAY_PARTIAL: the next show, with
     * this picture or a newer one, goes on from what the panel then shows.
     * For what moves: the line's bytes in a frame's time
     * (BRELL_LINE_BYTES_PER_S / frames a second).  A whole paint (after an
     * open or a lost line) goes out whole. */
    uint32_t budget_bytes;
} brell_display_options;

/* Fills options with the defaults (every field 0: no write limit, reopen
 * at every show, no inversion, the library's clock, the serial port, a
 * write each, no budget) and its size. */
BRELL_API void brell_display_options_init(brell_display_options* options);

/* The most bytes one gathered write carries. */
#define BRELL_GATHER_BYTES 4096

/* Counted since brell_display_open (which sets them to zero). */
typedef struct brell_display_stats {
    uint64_t bytes;   /* bytes the link took (every successful write) */
    uint64_t writes;  /* link writes made, failed ones included */
    uint64_t shows;   /* shows that left the panel showing the picture */
    uint32_t lost;    /* times the line was lost */
    uint32_t reopens; /* times a lost line was opened again */
    uint64_t refreshed_rows;  /* rows sent again by brell_display_refresh_row */
    uint64_t refreshed_bytes; /* their bytes, and those of the PWM values with them */
} brell_display_stats;

/* Byte columns [first, end) of one row, sent as one address and one data write. */
typedef struct brell_span {
    uint8_t first;
    uint8_t end;
} brell_span;

/* The handle: storage the caller owns, its contents the library's; its
 * size holds while the library keeps SONAME 1. */
typedef struct brell_display {
    uint64_t opaque[6144];
} brell_display;

/* Makes display a closed display; once, before its first open.  A zeroed
 * display (static, or = {0}) is one already. */
BRELL_API void brell_display_init(brell_display* display);

/* Opens options->port on a link of options->link_ops (a port the display
 * holds is closed first), applies stall_ms, and marks the panel's contents
 * and PWM value unknown.  Returns BRELL_OK, a BRELL_OPEN_* failure (cannot
 * open, cannot read the line settings, cannot apply them), or
 * BRELL_LINK_NO_BOUND where the transport cannot bound a write and
 * stall_ms is not 0, or BRELL_OPTIONS_SIZE for options whose size this
 * library does not know (not set by brell_display_options_init); on
 * failure the display stays closed and brell_display_open_reason says
 * why.  options is copied. */
BRELL_API brell_status brell_display_open(brell_display* display, const brell_display_options* options);

/* The link's reason for the last failed open, one line for the user. */
BRELL_API const char* brell_display_open_reason(const brell_display* display);

/* Brings the panel to picture and to pwm (its low byte goes to the panel;
 * BRELL_PWM_KEEP or any negative value leaves it).  The PWM value goes
 * first, then the changed rows from the top.  Sends nothing when neither
 * changed.  A failed write ends the show at once: the port is closed and
 * the contents count as unknown.  Returns BRELL_OK or BRELL_DISPLAY_REOPENED
 * (the panel shows the picture), BRELL_DISPLAY_PARTIAL (with a budget: part
 * of it), or BRELL_DISPLAY_LOST_STALLED, _LOST_FAILED, _NO_LINE or
 * _NOT_OPEN.
 * picture belongs to the caller and is only read during the call; NULL
 * sends the PWM value alone (after a lost line, once the port opens). */
BRELL_API brell_status brell_display_show(brell_display* display, const brell_picture* picture, int pwm);

/* Sends row y (0..479) again as the panel is known to show it, whole: one
 * address and one data write; before row 0 the PWM value goes again too.
 * A board that was reset or power-cycled on a line that stayed open has
 * lost its picture, and nothing on the line tells: rows sent again, round
 * robin (brell_sender_set_refresh), heal it.  Returns the bytes sent, 0
 * when the contents are unknown (the next show paints whole anyway), or a
 * BRELL_DISPLAY_* failure as a show gives it. */
BRELL_API int brell_display_refresh_row(brell_display* display, uint32_t y);

/* Bytes on the line of brell_display_refresh_row(y), PWM not counted. */
BRELL_API uint32_t brell_display_refresh_cost(const brell_display* display, uint32_t y);

/* Forget what the panel shows: the next show paints it whole and sends the
 * PWM value again (after the board was reset or power-cycled, say). */
BRELL_API void brell_display_forget(brell_display* display);

/* Closes the port, lifts the write bound.  Harmless when not open. */
BRELL_API void brell_display_close(brell_display* display);

/* Nonzero while the port is open and no write has failed since. */
BRELL_API int brell_display_line_up(const brell_display* display);

/* What the panel is known to show, as the bytes on the line (inverted with
 * options.invert); NULL while unknown. */
BRELL_API const brell_picture* brell_display_shown(const brell_display* display);

BRELL_API void brell_display_get_stats(const brell_display* display, brell_display_stats* stats);

/* The display's link, for commands beyond pictures (brell_send_cmd03, say);
 * NULL while the line is lost or the display closed.  What is sent on it
 * passes the display's counters by. */
BRELL_API brell_link* brell_display_link(brell_display* display);

/* The library's monotonic clock in milliseconds: what the pacing reads
 * when now_ms is NULL. */
BRELL_API int64_t brell_clock_ms(void);

/* The display's clock: its options' now_ms once it is open, else
 * brell_clock_ms.  What the display and its sender pace by. */
BRELL_API int64_t brell_display_now_ms(const brell_display* display);

/* The plan brell_display_show uses for row y (0..479), without sending:
 * want and have are the row's 80 bytes as they go on the line (have NULL:
 * the row is unknown, all of it must go).  Fills spans (room for
 * BRELL_MAX_SPANS) and *span_count, and returns the bytes the plan puts on
 * the line.  A row equal to have gives no span and 0 bytes. */
BRELL_API uint32_t brell_plan_row(const uint8_t* want, const uint8_t* have, uint32_t y, brell_span* spans,
                        uint32_t* span_count);

/* Bytes on the line of the cheapest change from have to want, both whole
 * pictures as the line carries them (have NULL: unknown), PWM not counted. */
BRELL_API uint32_t brell_plan_bytes(const brell_picture* want, const brell_picture* have);

#ifdef __cplusplus
}
#endif
