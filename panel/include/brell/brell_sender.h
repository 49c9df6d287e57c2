/* brell_sender: a display's pictures sent off the caller's thread, the
 * latest picture winning.
 *
 * At 1,000,000 baud a whole picture is 40 KB, 0.4 s of line, and a board
 * holding CTS off stalls a write for as long as it likes; a program that
 * must stay responsive (LCDd serving its clients, a stream reading its
 * frames) hands each finished picture to a sender and goes on.  Pictures
 * are not queued: a newer one replaces the one waiting, so the panel gets
 * the latest picture and never one that was overtaken before it went out.
 *
 * While the display's line is lost, the thread wakes every
 * BRELL_SENDER_POLL_MS and shows the newest picture again, which reopens
 * the port as the display's reopen_ms allows and then paints it whole.
 *
 * The board never answers, so a board reset on a line that stays open (its
 * own supply, a brown-out, noise) leaves the panel blank while the display
 * believes its copy.  With a refresh set, the thread sends rows again,
 * round robin, while the line is otherwise idle, so the whole panel is
 * renewed every refresh_s seconds; the refresh takes at most a share of
 * the line, and a real update waits for no more than the one row being
 * sent.
 *
 * The thread starts with the first picture, not at init: a process that
 * forks after init (LCDd going into the background) sends from the child.
 * A child forked after the thread started gets a thread of its own.
 *
 * A sender is a struct the caller owns, as big as two pictures; the
 * platform's lock, wake-ups and thread live inside it.  Nothing is
 * allocated.  The display is the sender's alone between init and stop.
 *
 * Usable from C and C++. */
#pragma once

#include <stdint.h>

#include "brell_display.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    BRELL_SENDER_POLL_MS = 100,      /* wake-ups while the line is lost */
    BRELL_REFRESH_S = 30,            /* the long-running programs' default refresh period */
    BRELL_REFRESH_PERCENT = 5,       /* and the share of the line it may take */
    BRELL_REFRESH_CATCH_UP_ROWS = 8  /* refresh rows made up at once after a late wake-up */
};

/* Called on the sender's thread after each show, with its brell_display_show
 * result (a log line on a lost line or a reopened one, say).  It must not
 * call back into the sender. */
typedef void (*brell_sender_report)(void* user, int result);

/* Counted since brell_sender_init. */
typedef struct brell_sender_stats {
    uint64_t submitted; /* pictures handed over */
    uint64_t shown;     /* shows that left the panel showing the picture */
    uint64_t replaced;  /* pictures replaced by a newer one before they went out */
    uint64_t replaced_line_busy; /* of those, replaced while the line was busy with an earlier one */
    uint64_t shown_in_part; /* with a display budget: replaced after part of them went out */
} brell_sender_stats;

/* The handle: storage the caller owns, its contents the library's; its
 * size holds while the library keeps SONAME 1. */
typedef struct brell_sender {
    uint64_t opaque[10240];
} brell_sender;

/* Makes sender the sender of display (opened already, or opened by the
 * caller before the first picture), calling report (may be NULL) after
 * each show.  min_interval_ms: at least this long between the starts of
 * two shows, the newest picture winning meanwhile (0: as fast as the line
 * goes).  Returns BRELL_OK, or BRELL_SENDER_NO_LOCK where the platform's
 * lock cannot be had. */
BRELL_API brell_status brell_sender_init(brell_sender* sender, brell_display* display, uint32_t min_interval_ms,
                      brell_sender_report report, void* report_user);

/* Sends rows again while the line is idle, so that the whole panel is
 * renewed every refresh_s seconds (0: no refresh, the default), taking at
 * most percent (1..100) of the line (BRELL_LINE_BYTES_PER_S): with 5 %, a
 * whole panel takes at least 8 s.  Both this pacing and min_interval_ms
 * follow the display's clock (brell_display_now_ms), so call this once the
 * display is open.  The rows are those the display knows
 * the panel shows; the PWM value goes again before row 0.  Rows that
 * fell due while the thread could not send go out at once, at most
 * BRELL_REFRESH_CATCH_UP_ROWS. */
BRELL_API void brell_sender_set_refresh(brell_sender* sender, uint32_t refresh_s, uint32_t percent);

/* Hands picture (copied) and pwm (BRELL_PWM_KEEP: the last value handed
 * over, if any) to the thread and returns without waiting for the line; a
 * picture still waiting is replaced.  Every show carries the latest PWM
 * value, which the display sends again after a lost line.  picture NULL:
 * the PWM value with the latest picture handed over, or alone before the
 * first.  Where no thread can be had, shows it here. */
BRELL_API void brell_sender_submit(brell_sender* sender, const brell_picture* picture, int pwm);

/* Shows picture (NULL: the PWM value alone, with the latest picture) and
 * pwm on the calling thread, and returns the display's brell_display_show
 * result: for a caller that wants each picture on the line before it goes
 * on (a Python program, a test) without a hand-over to the thread and back.
 * It waits for what was handed over before and for a row being refreshed,
 * and the thread keeps off the display meanwhile; afterwards the thread
 * refreshes, and after a lost line reopens, from this picture.  With a
 * display budget a change too large for it returns BRELL_DISPLAY_PARTIAL
 * and the thread sends the rest, unless the next show (which goes on from
 * what the panel then shows) comes first. */
BRELL_API brell_status brell_sender_show(brell_sender* sender, const brell_picture* picture, int pwm);
/* Waits until everything handed over has been sent (or, with the line
 * lost, there is nothing to try right now).  Returns BRELL_OK, or
 * BRELL_SENDER_TIMEOUT after timeout_ms. */
BRELL_API brell_status brell_sender_wait_idle(brell_sender* sender, int timeout_ms);

/* Waits while the picture handed over last has not been taken by a
 * thread that is free to send it (the thread has not woken yet), so that
 * a caller handing over pictures at a steady rate replaces one only when
 * the line is still busy with an earlier one.  Returns BRELL_OK at once
 * when nothing waits or the thread is sending, else when the thread takes
 * it, or BRELL_SENDER_TIMEOUT after timeout_ms (a lost line keeps the
 * picture waiting). */
BRELL_API brell_status brell_sender_wait_taken(brell_sender* sender, int timeout_ms);

BRELL_API void brell_sender_get_stats(brell_sender* sender, brell_sender_stats* stats);
/* The display's counters (brell_display_get_stats), read between two of the
 * thread's writes: the display is the thread's while it runs. */
BRELL_API void brell_sender_get_display_stats(brell_sender* sender, brell_display_stats* stats);

/* Drops what waits, lets a show in progress end (a stalled write gives up
 * after the display's stall_ms) and ends the thread.  The display is the
 * caller's again; submit starts a new thread.  Harmless when stopped. */
BRELL_API void brell_sender_stop(brell_sender* sender);

/* Stops and frees the platform's lock; init again before the next use. */
BRELL_API void brell_sender_destroy(brell_sender* sender);

#ifdef __cplusplus
}
#endif
