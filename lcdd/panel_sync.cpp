// The module's picture to the panel, through the panel library's
// change-only display (brell_display.h): only what differs from what the panel
// shows, the cheapest spans per row; after a lost line the next successful
// open paints the whole panel.
//
// LCDd must go on serving its clients whatever the panel does, so writes
// are bounded (a line that takes no byte for SYNC_STALL_MS has failed) and
// a failed write ends the flush; later flushes try to reopen the device, at
// most once every SYNC_REOPEN_MS.  Here only what LCDd's log should say.
//
// Each panel has a display of its own (its own port); init and close run
// on LCDd's thread and the flushes on the panel's sender thread, one at a
// time.
#include "brell_lcdd.h"

#include <brell/brell_display.h>

namespace {

const char* devices[LCDD_MAX_PANELS];
brell_display displays[LCDD_MAX_PANELS];
const brell_link_ops* transport = nullptr;  // NULL: the serial port
void* transport_users[LCDD_MAX_PANELS];


}  // namespace

void sync_report(int slot, int result)
{
    if (result == BRELL_DISPLAY_LOST_STALLED || result == BRELL_DISPLAY_LOST_FAILED)
        lcdd_log(REPORT_WARNING, "brell: panel line on %s (write limit %d ms) lost: %s; reopening at most every %d ms",
                 devices[slot], (int)SYNC_STALL_MS, brell_status_text(result), (int)SYNC_REOPEN_MS);
    else if (result == BRELL_DISPLAY_REOPENED)
        lcdd_log(REPORT_NOTICE, "brell: panel line on %s open again, repainting", devices[slot]);
}

void sync_use_transport(const brell_link_ops* ops, void* const users[LCDD_MAX_PANELS])
{
    transport = ops;
    for (int i = 0; i < LCDD_MAX_PANELS; ++i)
        transport_users[i] = users != nullptr ? users[i] : nullptr;
}

int sync_start(int slot, const SyncConfig* c, const Picture* picture, int pwm)
{
    devices[slot] = c->device;
    brell_display_options options;
    brell_display_options_init(&options);
    options.port = c->device;
    options.stall_ms = SYNC_STALL_MS;
    options.reopen_ms = SYNC_REOPEN_MS;
    options.invert = c->reverse ? 1 : 0;
    options.now_ms = lcdd_now_ms;
    options.link_ops = transport;
    options.link_user = transport_users[slot];
    const int status = brell_display_open(&displays[slot], &options);
    if (status != BRELL_OK)
        return status;
    sync_report(slot, brell_display_show(&displays[slot], picture, pwm));
    return BRELL_OK;
}

const char* sync_open_reason(int slot) { return brell_display_open_reason(&displays[slot]); }

brell_display* sync_display(int slot) { return &displays[slot]; }

void sync_stop(int slot, const Picture* picture, int pwm)
{
    // The picture first, then the PWM value the panel is left with; no
    // reopening on the way out.
    brell_display* d = &displays[slot];
    if (brell_display_line_up(d) && brell_display_show(d, picture, BRELL_PWM_KEEP) >= BRELL_OK)
        brell_display_show(d, picture, pwm);
    brell_display_close(d);
}

bool sync_line_up(int slot) { return brell_display_line_up(&displays[slot]) != 0; }
