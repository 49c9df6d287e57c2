// The module's picture to the panel, through the panel library's
// change-only display (display.h): only what differs from what the panel
// shows, the cheapest spans per row; after a lost line the next successful
// open paints the whole panel.
//
// LCDd must go on serving its clients whatever the panel does, so writes
// are bounded (a line that takes no byte for SYNC_STALL_MS has failed) and
// a failed write ends the flush; later flushes try to reopen the device, at
// most once every SYNC_REOPEN_MS.  Here only what LCDd's log should say.
//
// Each panel is display slot `slot` (its own port): every call first makes
// that slot the calling thread's, since init and close run on LCDd's
// thread and the flushes on the panel's sender thread.
#include "brell_lcdd.h"

#include "display.h"

static_assert((int)LCDD_MAX_PANELS <= (int)DISPLAY_SLOTS, "a display slot for every panel");

namespace {

const char* devices[LCDD_MAX_PANELS];

void report(int slot, int result)
{
    if (result == DISPLAY_LOST_STALLED || result == DISPLAY_LOST_FAILED)
        lcdd_log(REPORT_WARNING, "brell: panel line on %s lost (%s); reopening at most once a second",
                 devices[slot], result == DISPLAY_LOST_STALLED ? "no byte taken for a second" : "write failed");
    else if (result == DISPLAY_REOPENED)
        lcdd_log(REPORT_NOTICE, "brell: panel line on %s open again, repainting", devices[slot]);
}

}  // namespace

OpenStatus sync_start(int slot, const SyncConfig* c, const Picture* picture, int pwm)
{
    display_use_slot(slot);
    devices[slot] = c->device;
    DisplayOptions options = {};
    options.port = c->device;
    options.stall_ms = SYNC_STALL_MS;
    options.reopen_ms = SYNC_REOPEN_MS;
    options.invert = c->reverse ? 1 : 0;
    options.now_ms = lcdd_now_ms;
    const OpenStatus status = display_open(&options);
    if (status != OPEN_OK)
        return status;
    report(slot, display_show(&(*picture)[0][0], pwm));
    return OPEN_OK;
}

void sync_flush(int slot, const Picture* picture, int pwm)
{
    display_use_slot(slot);
    report(slot, display_show(&(*picture)[0][0], pwm));
}

void sync_stop(int slot, const Picture* picture, int pwm)
{
    display_use_slot(slot);
    // The picture first, then the PWM value the panel is left with; no
    // reopening on the way out.
    if (display_line_up() && display_show(&(*picture)[0][0], DISPLAY_PWM_KEEP) >= DISPLAY_OK)
        display_show(&(*picture)[0][0], pwm);
    display_close();
}

bool sync_line_up(int slot)
{
    display_use_slot(slot);
    return display_line_up() != 0;
}
