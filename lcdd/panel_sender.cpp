// The panel's line, off LCDd's thread.
//
// LCDd serves every client from one thread and calls flush() at the end of
// each frame; a screen switch keeps the line busy for a good part of a
// second, and a board holding CTS off stalls a write for as long as it likes.
// So flush() only hands the finished picture over to the panel library's
// sender (brell_sender.h), whose thread, the only user of the display
// after init, brings the panel to the latest picture.  While the line is
// lost it retries, and the display reopens at most once every
// SYNC_REOPEN_MS.
//
// The thread starts with the first flush, not in init: LCDd 0.5.9 forks
// into the background before it loads the drivers, but a thread started
// before some other server's fork would be gone in the child, and the
// first flush runs in whichever process serves.  A process that forked
// after the thread started gets a new one.
#include "brell_lcdd.h"

#include <stdint.h>

#include <brell/brell_sender.h>

namespace {

brell_sender senders[LCDD_MAX_PANELS];
bool sender_ready[LCDD_MAX_PANELS];

void report_show(void* slot, int result) { sync_report((int)(intptr_t)slot, result); }

}  // namespace

int sender_start(int slot, const SyncConfig* config, const Picture* picture, int pwm)
{
    if (sender_ready[slot])
        brell_sender_destroy(&senders[slot]);
    sender_ready[slot] =
        brell_sender_init(&senders[slot], sync_display(slot), 0, report_show, (void*)(intptr_t)slot) == 0;
    if (sender_ready[slot])
        brell_sender_set_refresh(&senders[slot], config->refresh_s, BRELL_REFRESH_PERCENT);
    return sync_start(slot, config, picture, pwm);
}

void sender_hand_over(int slot, const Picture* picture, int pwm)
{
    if (sender_ready[slot])
        brell_sender_submit(&senders[slot], picture, pwm);
    else
        sync_report(slot, brell_display_show(sync_display(slot), picture, pwm));
}

bool sender_wait_idle(int slot, int timeout_ms)
{
    return !sender_ready[slot] || brell_sender_wait_idle(&senders[slot], timeout_ms) == BRELL_OK;
}

void sender_stop(int slot, const Picture* picture, int pwm)
{
    if (sender_ready[slot])
        brell_sender_destroy(&senders[slot]);
    sender_ready[slot] = false;
    sync_stop(slot, picture, pwm);
}
