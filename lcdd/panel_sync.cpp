// The module's picture to the panel, through the panel library's
// change-only display (display.h): only what differs from what the panel
// shows, the cheapest spans per row; after a lost line the next successful
// open paints the whole panel.
//
// LCDd must go on serving its clients whatever the panel does, so writes
// are bounded (a line that takes no byte for SYNC_STALL_MS has failed) and
// a failed write ends the flush; later flushes try to reopen the device, at
// most once every SYNC_REOPEN_MS.  Here only what LCDd's log should say.
#include "brell_lcdd.h"

#include "display.h"

namespace {

const char* device;

void report(int result)
{
    if (result == DISPLAY_LOST_STALLED || result == DISPLAY_LOST_FAILED)
        lcdd_log(REPORT_WARNING, "brell: panel line on %s lost (%s); reopening at most once a second",
                 device, result == DISPLAY_LOST_STALLED ? "no byte taken for a second" : "write failed");
    else if (result == DISPLAY_REOPENED)
        lcdd_log(REPORT_NOTICE, "brell: panel line on %s open again, repainting", device);
}

}  // namespace

OpenStatus sync_start(const SyncConfig* c, const Picture* picture, int pwm)
{
    device = c->device;
    DisplayOptions options = {};
    options.port = c->device;
    options.stall_ms = SYNC_STALL_MS;
    options.reopen_ms = SYNC_REOPEN_MS;
    options.invert = c->reverse ? 1 : 0;
    options.now_ms = lcdd_now_ms;
    const OpenStatus status = display_open(&options);
    if (status != OPEN_OK)
        return status;
    report(display_show(&(*picture)[0][0], pwm));
    return OPEN_OK;
}

void sync_flush(const Picture* picture, int pwm) { report(display_show(&(*picture)[0][0], pwm)); }

void sync_stop(const Picture* picture, int pwm)
{
    // The picture first, then the PWM value the panel is left with; no
    // reopening on the way out.
    if (display_line_up() && display_show(&(*picture)[0][0], DISPLAY_PWM_KEEP) >= DISPLAY_OK)
        display_show(&(*picture)[0][0], pwm);
    display_close();
}

bool sync_line_up(void) { return display_line_up() != 0; }
