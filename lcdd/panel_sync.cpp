// The module's picture to the panel, change-only.
//
// The board keeps what it was sent and never answers, so the module keeps
// its own copy of what the panel shows (`shown`).  A flush compares the
// picture with it row by row and sends, for each row that differs, one
// address command and one data write spanning the first to the last changed
// byte column.  After a lost line the copy is worthless: the next successful
// open paints the whole panel.
//
// LCDd must go on serving its clients whatever the panel does, so writes
// are bounded (the link gives up on a line that takes no byte for
// SYNC_STALL_MS) and a failed write ends the flush; later flushes try to
// reopen the device, at most once every SYNC_REOPEN_MS.
#include "brell_lcdd.h"

#include <string.h>

namespace {

Picture shown;
bool shown_valid;  // false: the panel's contents are unknown, paint it whole
int pwm_sent;      // -1: unknown
bool line_up;
int64_t last_attempt_ms;
SyncConfig config;

// One row span [first, last] of the picture at its place on the panel:
// one address command and one link_write of the data bytes.
LinkStatus send_span(const Picture* picture, int y, int first, int last)
{
    const uint8_t* row = (*picture)[y];
    uint8_t inverted[PANEL_BYTE_COLUMNS];
    if (config.reverse) {
        for (int c = first; c <= last; ++c)
            inverted[c] = (uint8_t)~row[c];
        row = inverted;
    }
    return send_packed_span(row, (uint32_t)first, (uint32_t)last + 1, (uint32_t)y);
}

void line_lost(LinkStatus status)
{
    link_close();
    line_up = false;
    shown_valid = false;
    pwm_sent = -1;
    last_attempt_ms = lcdd_now_ms();
    lcdd_log(REPORT_WARNING, "brell: panel line on %s lost (%s); reopening at most once a second",
             config.device, status == LINK_SHORT ? "no byte taken for a second" : "write failed");
}

bool reopen_due(void)
{
    const int64_t now = lcdd_now_ms();
    if (now - last_attempt_ms < SYNC_REOPEN_MS)
        return false;
    last_attempt_ms = now;
    if (link_open(config.device, LINK_BAUD) != OPEN_OK)
        return false;
    line_up = true;
    lcdd_log(REPORT_NOTICE, "brell: panel line on %s open again, repainting", config.device);
    return true;
}

// Sends what differs; false when the line was lost on the way.
bool send_changes(const Picture* picture, int pwm)
{
    if (pwm != pwm_sent) {
        const LinkStatus status = send_pwm(pwm);
        if (status != LINK_OK) {
            line_lost(status);
            return false;
        }
        pwm_sent = pwm;
    }
    for (int y = 0; y < PANEL_HEIGHT; ++y) {
        const uint8_t* want = (*picture)[y];
        uint8_t* have = shown[y];
        int first = 0, last = PANEL_BYTE_COLUMNS - 1;
        if (shown_valid) {
            while (first < PANEL_BYTE_COLUMNS && want[first] == have[first])
                ++first;
            if (first == PANEL_BYTE_COLUMNS)
                continue;
            while (want[last] == have[last])
                --last;
        }
        const LinkStatus status = send_span(picture, y, first, last);
        if (status != LINK_OK) {
            line_lost(status);
            return false;
        }
        memcpy(have + first, want + first, (size_t)(last - first + 1));
    }
    shown_valid = true;
    return true;
}

}  // namespace

OpenStatus sync_start(const SyncConfig* c, const Picture* picture, int pwm)
{
    config = *c;
    shown_valid = false;
    pwm_sent = -1;
    line_up = false;
    last_attempt_ms = lcdd_now_ms();
    link_set_write_limit(SYNC_STALL_MS);
    const OpenStatus status = link_open(config.device, LINK_BAUD);
    if (status != OPEN_OK)
        return status;
    line_up = true;
    send_changes(picture, pwm);
    return OPEN_OK;
}

void sync_flush(const Picture* picture, int pwm)
{
    if (!line_up && !reopen_due())
        return;
    send_changes(picture, pwm);
}

void sync_stop(const Picture* picture, int pwm)
{
    // The picture first, then the PWM value the panel is left with.
    if (line_up && send_changes(picture, pwm_sent))
        send_changes(picture, pwm);
    link_close();
    line_up = false;
    link_set_write_limit(0);
}

bool sync_line_up(void) { return line_up; }
