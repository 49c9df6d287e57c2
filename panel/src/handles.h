// What the handles hold.  The public headers give each handle as storage
// of a fixed size (brell_link, brell_display, brell_sender: uint64_t
// words); the state lives in it, and only the library's sources see its
// fields.  A field added here takes room the storage keeps free, so the
// size callers compile in stays what it was; the asserts below hold the
// state to that room and to the storage's alignment.
#pragma once

#include <stdint.h>

#include <brell/brell_display.h>
#include <brell/brell_link.h>
#include <brell/brell_sender.h>

struct link_state {
    const brell_link_ops* ops;
    void* user;
    intptr_t os_handle;  // the serial transport's descriptor or HANDLE
    int is_open;
    uint32_t stall_ms;
    uint64_t bytes_written;  // read with brell_link_bytes_written from any thread
    char reason[BRELL_LINK_REASON_SIZE];
};

struct display_state {
    brell_link link;
    brell_display_options options;
    brell_display_stats stats;
    brell_picture shown;  // the panel's memory, as sent
    int shown_known;      // 0: contents unknown, paint whole
    int pwm_shown;        // low byte last sent, -1: unknown
    int opened;           // opened and not closed since
    int line_up;
    int64_t last_attempt_ms;
    uint32_t scan_row;                     // with a budget: where the next part starts
    uint32_t gathered_count;               // bytes waiting in gathered
    uint8_t gathered[BRELL_GATHER_BYTES];  // with options.gather
};

// Room for the platform's lock, wake-ups and thread (sender_os.h).
enum { SENDER_OS_SIZE = 256 };

struct sender_state {
    brell_display* display;
    brell_sender_report report;
    void* report_user;
    uint32_t min_interval_ms;
    uint32_t refresh_s;        // 0: no refresh
    uint32_t refresh_percent;  // the refresh's share of the line at most
    uint32_t refresh_row;      // the next row to send again
    int64_t refresh_due_ms;
    brell_picture waiting;  // the latest picture handed over
    brell_picture sending;  // the thread's own copy while it sends
    int waiting_pwm;        // the latest PWM value handed over, or BRELL_PWM_KEEP
    int picture_known;      // a picture has been handed over (waiting holds the latest)
    int has_waiting;
    int continuing;       // what waits is the rest of a picture shown in part (a budget)
    int busy;             // the thread is sending (or retrying) outside the lock
    int caller_showing;   // brell_sender_show has the display: the thread keeps off
    int thread_kept_off;  // the thread waits for brell_sender_show to end
    int callers_waiting;  // brell_sender_show calls waiting for the display
    int stopping;
    int thread_running;
    int64_t last_show_ms;
    brell_sender_stats stats;
    union {
        void* align;
        int64_t align64;
        unsigned char bytes[SENDER_OS_SIZE];
    } os;
};

#define BRELL_STATE_FITS(state, handle)                                                  \
    static_assert(sizeof(state) <= sizeof(handle), #state " outgrew " #handle);          \
    static_assert(alignof(state) <= alignof(handle), #state " needs more than " #handle "'s alignment")
BRELL_STATE_FITS(link_state, brell_link);
BRELL_STATE_FITS(display_state, brell_display);
BRELL_STATE_FITS(sender_state, brell_sender);
#undef BRELL_STATE_FITS

// The state in a handle's storage (the library is built without strict
// aliasing: the storage is only ever read and written as its state).
inline link_state* state_of(brell_link* h) { return reinterpret_cast<link_state*>(h->opaque); }
inline const link_state* state_of(const brell_link* h) { return reinterpret_cast<const link_state*>(h->opaque); }
inline display_state* state_of(brell_display* h) { return reinterpret_cast<display_state*>(h->opaque); }
inline const display_state* state_of(const brell_display* h)
{
    return reinterpret_cast<const display_state*>(h->opaque);
}
inline sender_state* state_of(brell_sender* h) { return reinterpret_cast<sender_state*>(h->opaque); }
inline const sender_state* state_of(const brell_sender* h) { return reinterpret_cast<const sender_state*>(h->opaque); }
