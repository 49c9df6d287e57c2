// brell_sender: the latest-picture-wins thread over a display.
#include <brell/brell_sender.h>

#include <string.h>

#include "handles.h"
#include "sender_os.h"

namespace {

// Under the lock: nothing waits, or the line is lost and the thread has
// just tried.
void idle(sender_state* s)
{
    s->busy = 0;
    brell_sender_os_signal(s, SENDER_DONE);
}

// The display's clock, which the pacing of shows and refresh rows reads
// (a caller's own timeout, in wait_idle, is real time).
int64_t now_ms(const sender_state* s) { return brell_display_now_ms(s->display); }

// Milliseconds until the next refresh row is due, -1 without a refresh.
int refresh_wait_ms(const sender_state* s)
{
    if (s->refresh_s == 0)
        return -1;
    const int64_t left = s->refresh_due_ms - now_ms(s);
    return left > 0 ? (int)left : 0;
}

// Under the lock, the line idle and up: one row again, outside the lock,
// then the time of the next row: its share of the period, or longer where
// the row's bytes would take more than the refresh's share of the line.
void refresh_one_row(sender_state* s)
{
    const uint32_t y = s->refresh_row;
    s->refresh_row = (y + 1) % BRELL_HEIGHT;
    s->busy = 1;
    brell_sender_os_unlock(s);
    const uint32_t cost = brell_display_refresh_cost(s->display, y);
    const int sent = brell_display_refresh_row(s->display, y);
    if (sent < 0 && s->report != nullptr)
        s->report(s->report_user, sent);
    brell_sender_os_lock(s);
    const int64_t period_share = (int64_t)s->refresh_s * 1000 / BRELL_HEIGHT;
    // The row's line time, cost / BRELL_LINE_BYTES_PER_S seconds, over the
    // share percent / 100: in milliseconds, rounded up.
    const int64_t per_ms_and_percent = (int64_t)BRELL_LINE_BYTES_PER_S * s->refresh_percent;
    const int64_t line_share = ((int64_t)cost * 100 * 1000 + per_ms_and_percent - 1) / per_ms_and_percent;
    const int64_t interval = period_share > line_share ? period_share : line_share;
    // From the row's due time, not from now: wake-ups that come late (a
    // busy machine) are made up with the rows that fell due meanwhile, so
    // the period holds; the debt is kept to a few rows, older ones are let
    // go, so that the share holds over any stretch longer than those rows.
    const int64_t now = now_ms(s);
    s->refresh_due_ms += interval;
    if (s->refresh_due_ms < now - (int64_t)BRELL_REFRESH_CATCH_UP_ROWS * interval)
        s->refresh_due_ms = now - (int64_t)BRELL_REFRESH_CATCH_UP_ROWS * interval;
}

// Under the lock: the thread keeps off the display while a caller's show
// has it and, with nothing handed over, while one waits for it (a caller's
// show goes before the next refresh row).  True when it waited.
bool keep_off_for_callers(sender_state* s)
{
    bool waited = false;
    while (!s->stopping && (s->caller_showing || (!s->has_waiting && s->callers_waiting > 0))) {
        idle(s);
        s->thread_kept_off = 1;
        brell_sender_os_wait(s, SENDER_WAKE, -1);
        waited = true;
    }
    s->thread_kept_off = 0;
    return waited;
}

void sender_main(sender_state* s);

// Under the lock: the thread is started where it is not running in this
// process (the first picture, or a fork since).
void start_thread_here(sender_state* s)
{
    if (!brell_sender_os_thread_here(s)) {
        // After a fork the old thread exists only in the parent.
        s->busy = 0;
        s->stopping = 0;
        s->thread_running = brell_sender_os_start(s, sender_main) ? 1 : 0;
    }
}

void sender_main(sender_state* s)
{
    brell_sender_os_lock(s);
    for (;;) {
        keep_off_for_callers(s);
        while (!s->has_waiting && !s->stopping && brell_display_line_up(s->display)) {
            if (keep_off_for_callers(s))
                continue;
            const int wait_ms = refresh_wait_ms(s);
            if (wait_ms == 0) {
                refresh_one_row(s);
                continue;
            }
            idle(s);
            brell_sender_os_wait(s, SENDER_WAKE, wait_ms);
        }
        if (!s->has_waiting && !s->stopping) {
            // The line is lost: give the display its next chance to reopen.
            idle(s);
            brell_sender_os_wait(s, SENDER_WAKE, BRELL_SENDER_POLL_MS);
            if (s->caller_showing || (!s->has_waiting && !s->stopping && brell_display_line_up(s->display)))
                continue;
        }
        if (s->stopping && !s->has_waiting)
            break;
        // The pace the caller asked for; newer pictures replace the waiting
        // one meanwhile.
        for (;;) {
            const int64_t left = s->last_show_ms + s->min_interval_ms - now_ms(s);
            if (s->min_interval_ms == 0 || left <= 0 || s->stopping)
                break;
            s->busy = 1;
            brell_sender_os_wait(s, SENDER_WAKE, (int)left);
        }
        keep_off_for_callers(s);
        if (s->stopping && !s->has_waiting)
            break;
        const int pwm = s->waiting_pwm;
        const bool fresh = s->has_waiting != 0;
        if (fresh)
            s->sending = s->waiting;
        s->has_waiting = 0;
        s->busy = 1;
        s->last_show_ms = now_ms(s);
        brell_sender_os_signal(s, SENDER_DONE);  // taken: brell_sender_wait_taken returns
        brell_sender_os_unlock(s);
        const int result = brell_display_show(s->display, s->picture_known ? &s->sending : nullptr, pwm);
        if (s->report != nullptr)
            s->report(s->report_user, result);
        brell_sender_os_lock(s);
        if (result == BRELL_DISPLAY_PARTIAL) {
            // Part of it within the budget: the rest goes next, towards
            // whatever picture is newest by then.
            if (!s->has_waiting && s->callers_waiting == 0) {
                s->has_waiting = 1;
                s->continuing = 1;
            } else {
                // A newer picture came while its rows went out, or a
                // caller's show waits, which goes on from here.
                ++s->stats.shown_in_part;
            }
        } else if (fresh && result >= BRELL_OK) {
            ++s->stats.shown;
        }
    }
    idle(s);
    brell_sender_os_unlock(s);
}

}  // namespace

brell_status brell_sender_init(brell_sender* handle, brell_display* display, uint32_t min_interval_ms, brell_sender_report report,
                      void* report_user)
{
    sender_state* s = state_of(handle);
    memset(s, 0, sizeof *s);
    s->display = display;
    s->min_interval_ms = min_interval_ms;
    s->report = report;
    s->report_user = report_user;
    s->waiting_pwm = BRELL_PWM_KEEP;
    // No show yet: the first goes at once, whatever the display's clock reads.
    s->last_show_ms = INT64_MIN / 2;
    return brell_sender_os_init(s) ? BRELL_OK : BRELL_SENDER_NO_LOCK;
}

void brell_sender_set_refresh(brell_sender* handle, uint32_t refresh_s, uint32_t percent)
{
    sender_state* s = state_of(handle);
    brell_sender_os_lock(s);
    s->refresh_s = refresh_s;
    s->refresh_percent = percent < 1 ? 1 : percent > 100 ? 100 : percent;
    s->refresh_due_ms = now_ms(s) + (int64_t)refresh_s * 1000 / BRELL_HEIGHT;
    brell_sender_os_signal(s, SENDER_WAKE);
    brell_sender_os_unlock(s);
}

void brell_sender_submit(brell_sender* handle, const brell_picture* picture, int pwm)
{
    sender_state* s = state_of(handle);
    brell_sender_os_lock(s);
    ++s->stats.submitted;
    // A picture the line is still going on with counts as shown in part,
    // not replaced: its rows went out.
    if (s->has_waiting && !s->continuing) {
        ++s->stats.replaced;
        if (s->busy)
            ++s->stats.replaced_line_busy;
    } else if (s->has_waiting) {
        ++s->stats.shown_in_part;
    }
    s->continuing = 0;
    if (picture != nullptr) {
        s->waiting = *picture;
        s->picture_known = 1;
    }
    // The latest PWM value goes with every show: the display sends it only
    // when the panel has not got it, as after a lost line.
    if (pwm >= 0)
        s->waiting_pwm = pwm;
    s->has_waiting = 1;
    start_thread_here(s);
    if (!s->thread_running) {
        // No thread to be had: send from here rather than not at all.
        const int send_pwm = s->waiting_pwm;
        s->has_waiting = 0;
        brell_sender_os_unlock(s);
        const int result = brell_display_show(s->display, s->picture_known ? &s->waiting : nullptr, send_pwm);
        if (s->report != nullptr)
            s->report(s->report_user, result);
        brell_sender_os_lock(s);
        if (result >= BRELL_OK)
            ++s->stats.shown;
        brell_sender_os_unlock(s);
        return;
    }
    brell_sender_os_signal(s, SENDER_WAKE);
    brell_sender_os_unlock(s);
}

brell_status brell_sender_show(brell_sender* handle, const brell_picture* picture, int pwm)
{
    sender_state* s = state_of(handle);
    brell_sender_os_lock(s);
    ++s->callers_waiting;
    while (brell_sender_os_thread_here(s)) {
        // The rest of a picture shown in part gives way: this show goes
        // on from what the panel shows towards the caller's picture.
        if (s->has_waiting && s->continuing) {
            s->has_waiting = 0;
            s->continuing = 0;
            ++s->stats.shown_in_part;
        }
        if (!s->has_waiting && !s->busy && !s->caller_showing)
            break;
        brell_sender_os_wait(s, SENDER_DONE, -1);
    }
    --s->callers_waiting;
    ++s->stats.submitted;
    if (pwm >= 0)
        s->waiting_pwm = pwm;
    const int send_pwm = s->waiting_pwm;
    if (picture == nullptr && s->picture_known)
        picture = &s->sending;  // the thread's copy is the latest, and the thread keeps off it
    s->caller_showing = 1;
    brell_sender_os_unlock(s);
    const int result = brell_display_show(s->display, picture, send_pwm);
    if (s->report != nullptr)
        s->report(s->report_user, result);
    brell_sender_os_lock(s);
    if (picture != nullptr && picture != &s->sending && memcmp(picture, &s->sending, sizeof s->sending) != 0) {
        // The pictures the thread refreshes and reopens from, and the one
        // a PWM value alone goes with.
        s->sending = *picture;
        if (!s->has_waiting)
            s->waiting = *picture;
        s->picture_known = 1;
    }
    if (result == BRELL_DISPLAY_PARTIAL) {
        // The thread sends the rest, unless a newer picture comes first.
        if (!s->has_waiting && s->picture_known) {
            s->waiting = s->sending;
            s->has_waiting = 1;
            s->continuing = 1;
        }
    } else if (result >= BRELL_OK) {
        ++s->stats.shown;
    }
    s->caller_showing = 0;
    // The thread is woken where it waits for this show, or where the line
    // was lost or came back (it then tries to reopen, or refreshes again);
    // a thread asleep until its next refresh row sleeps on, so that a
    // program showing many pictures a second costs it no wake-up each.
    if (s->thread_kept_off || s->callers_waiting > 0 || result != BRELL_OK)
        brell_sender_os_signal(s, SENDER_WAKE);
    start_thread_here(s);
    brell_sender_os_signal(s, SENDER_DONE);
    brell_sender_os_unlock(s);
    return (brell_status)(result);
}

brell_status brell_sender_wait_idle(brell_sender* handle, int timeout_ms)
{
    sender_state* s = state_of(handle);
    const int64_t deadline = brell_clock_ms() + timeout_ms;
    brell_sender_os_lock(s);
    while (brell_sender_os_thread_here(s) && (s->has_waiting || s->busy)) {
        const int64_t left = deadline - brell_clock_ms();
        if (left <= 0)
            break;
        brell_sender_os_wait(s, SENDER_DONE, (int)left);
    }
    const int idle_now = !brell_sender_os_thread_here(s) || (!s->has_waiting && !s->busy);
    brell_sender_os_unlock(s);
    return idle_now ? BRELL_OK : BRELL_SENDER_TIMEOUT;
}

brell_status brell_sender_wait_taken(brell_sender* handle, int timeout_ms)
{
    sender_state* s = state_of(handle);
    const int64_t deadline = brell_clock_ms() + timeout_ms;
    brell_sender_os_lock(s);
    while (brell_sender_os_thread_here(s) && s->has_waiting && !s->busy && !s->stopping) {
        const int64_t left = deadline - brell_clock_ms();
        if (left <= 0)
            break;
        brell_sender_os_wait(s, SENDER_DONE, (int)left);
    }
    const int taken = !brell_sender_os_thread_here(s) || !s->has_waiting || s->busy || s->stopping;
    brell_sender_os_unlock(s);
    return taken ? BRELL_OK : BRELL_SENDER_TIMEOUT;
}

void brell_sender_get_stats(brell_sender* handle, brell_sender_stats* stats)
{
    sender_state* s = state_of(handle);
    brell_sender_os_lock(s);
    *stats = s->stats;
    brell_sender_os_unlock(s);
}

void brell_sender_get_display_stats(brell_sender* handle, brell_display_stats* stats)
{
    sender_state* s = state_of(handle);
    brell_sender_os_lock(s);
    // Not busy under the lock: the thread is between shows and rows.
    while (brell_sender_os_thread_here(s) && s->busy)
        brell_sender_os_wait(s, SENDER_DONE, BRELL_SENDER_POLL_MS);
    brell_display_get_stats(s->display, stats);
    brell_sender_os_unlock(s);
}

void brell_sender_stop(brell_sender* handle)
{
    sender_state* s = state_of(handle);
    brell_sender_os_lock(s);
    const bool joinable = brell_sender_os_thread_here(s);
    s->has_waiting = 0;
    s->stopping = 1;
    brell_sender_os_signal(s, SENDER_WAKE);
    brell_sender_os_unlock(s);
    // A write in progress gives up within the display's stall_ms.
    if (joinable)
        brell_sender_os_join(s);
    brell_sender_os_lock(s);
    s->thread_running = 0;
    s->stopping = 0;
    s->busy = 0;
    brell_sender_os_unlock(s);
}

void brell_sender_destroy(brell_sender* handle)
{
    brell_sender_stop(handle);
    brell_sender_os_destroy(state_of(handle));
}
