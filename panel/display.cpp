// Change-only display (display.h): the copy of the panel's memory, the
// cheapest span cover per row, the lost line and its reopening.
#include "display.h"

#include <string.h>

#include "encode.h"
#include "link.h"
#include "module_writer.h"
#include "protocol.h"

static_assert((int)DISPLAY_ROWS == (int)PANEL_HEIGHT && (int)DISPLAY_ROW_BYTES == (int)PANEL_BYTE_COLUMNS,
              "the display's rows are the panel's");

namespace {

// One display's state; each thread works on the one display_use_slot chose
// for it (slot 0 unless it chose), so several panels can each have a
// thread of their own.
struct DisplayState {
    uint8_t shown[PANEL_HEIGHT][PANEL_BYTE_COLUMNS];  // the panel's memory, as sent
    bool shown_known;   // false: contents unknown, paint whole
    int pwm_shown;      // low byte last sent, -1: unknown
    bool opened;        // display_open succeeded and no display_close since
    bool line_up;
    int64_t last_attempt_ms;
    DisplayOptions options;
    DisplayStats stats;
};

DisplayState states[DISPLAY_SLOTS];
thread_local int current_slot = 0;

DisplayState& self(void) { return states[current_slot]; }

int64_t now_ms(void) { return self().options.now_ms ? self().options.now_ms() : display_clock_ms(); }

using encode::data_cost;

uint32_t address_cost(uint32_t byte_column, uint32_t y) { return encode::address_cost(byte_column * 8, y); }

ModuleWriter module_link;

// Counts one write of the encoder into the stats, bytes as the encoder
// reports them taken.
int counted(encode::Sent sent, uint64_t writes)
{
    self().stats.writes += writes;
    self().stats.bytes += sent.bytes;
    return sent.status;
}

// A plan's cost: bytes first, then writes, then unchanged bytes sent
// again, in one number so that the programme compares with one <.  Writes
// and resent bytes of a row stay below 256.
typedef uint32_t Cost;
const Cost COST_NONE = 0xFFFFFFFFu;
Cost cost_of(uint32_t bytes, uint32_t writes, uint32_t resent)
{
    return bytes << 16 | writes << 8 | resent;
}

// Where a state of the programme came from, for the walk back.
enum : uint8_t { FROM_CLOSED = 0, FROM_OPEN = 1 };

// One span of the row as it goes on the line: set_address, then the data.
// Unlike send_packed_span it stops after a failed address write: the line
// is gone, and a data write would only wait out the stall a second time.
LinkStatus send_span(const uint8_t* row, uint32_t first, uint32_t end, uint32_t y)
{
    const LinkStatus status = counted(encode::set_address(module_link, first * 8, y), 1);
    if (status != LINK_OK)
        return status;
    uint8_t data[SPAN_ROW_BUFFER];
    uint32_t used = 0;
    for (uint32_t c = first; c < end; ++c)
        used = append_data_byte(data, used, row[c]);
    return counted(encode::write(module_link, data, used), 1);
}

void lose_line(LinkStatus status, int* result)
{
    link_close();
    self().line_up = false;
    self().shown_known = false;
    self().pwm_shown = -1;
    ++self().stats.lost;
    self().last_attempt_ms = now_ms();
    *result = status == LINK_SHORT ? DISPLAY_LOST_STALLED : DISPLAY_LOST_FAILED;
}

// A lost line, opened again if the options allow and the pacing says so.
bool reopen_due(void)
{
    if (self().options.reopen_ms < 0)
        return false;
    const int64_t now = now_ms();
    if (now - self().last_attempt_ms < self().options.reopen_ms)
        return false;
    self().last_attempt_ms = now;
    if (link_open(self().options.port, LINK_BAUD) != OPEN_OK)
        return false;
    self().line_up = true;
    ++self().stats.reopens;
    return true;
}

}  // namespace

uint32_t display_plan_row(const uint8_t* want, const uint8_t* have, uint32_t y,
                          DisplaySpan* spans, uint32_t* span_count)
{
    // best[s] after column c: the cheapest cover of the changed bytes of
    // columns 0..c, with a span running through c (s = 1) or not (s = 0).
    // A span may go on over unchanged bytes (their data cost) or stop;
    // a new one costs its address command.
    Cost best_closed = 0, best_open = COST_NONE;
    uint8_t from_closed[PANEL_BYTE_COLUMNS], from_open[PANEL_BYTE_COLUMNS];
    for (uint32_t c = 0; c < PANEL_BYTE_COLUMNS; ++c) {
        const bool changed = have == nullptr || want[c] != have[c];
        const Cost data = cost_of(data_cost(want[c]), 0, changed ? 0 : 1);
        Cost go_on = best_open == COST_NONE ? COST_NONE : best_open + data;
        Cost start = best_closed == COST_NONE ? COST_NONE
                                              : best_closed + cost_of(address_cost(c, y), 2, 0) + data;
        Cost open = go_on, closed = COST_NONE;
        from_open[c] = FROM_OPEN;
        if (start < go_on) {  // on a tie the span goes on: one write less
            open = start;
            from_open[c] = FROM_CLOSED;
        }
        from_closed[c] = FROM_CLOSED;
        if (!changed) {
            closed = best_closed;
            if (best_open < closed) {
                closed = best_open;
                from_closed[c] = FROM_OPEN;
            }
        }
        best_open = open;
        best_closed = closed;
    }
    uint8_t state = FROM_CLOSED;
    Cost total = best_closed;
    if (best_open < best_closed) {
        state = FROM_OPEN;
        total = best_open;
    }
    // Walk back from the last column, collecting spans right to left.
    uint32_t count = 0;
    uint32_t end = 0;
    for (uint32_t c = PANEL_BYTE_COLUMNS; c-- > 0;) {
        if (state == FROM_OPEN) {
            if (end == 0)
                end = c + 1;
            if (from_open[c] == FROM_CLOSED) {
                spans[count].first = (uint8_t)c;
                spans[count].end = (uint8_t)end;
                ++count;
                end = 0;
                state = FROM_CLOSED;
            }
        } else {
            state = from_closed[c];
        }
    }
    for (uint32_t i = 0; i < count / 2; ++i) {
        const DisplaySpan t = spans[i];
        spans[i] = spans[count - 1 - i];
        spans[count - 1 - i] = t;
    }
    *span_count = count;
    return total >> 16;
}

uint32_t display_plan_bytes(const uint8_t* want, const uint8_t* have)
{
    uint32_t bytes = 0;
    DisplaySpan spans[DISPLAY_MAX_SPANS];
    uint32_t count = 0;
    for (uint32_t y = 0; y < PANEL_HEIGHT; ++y) {
        const uint8_t* w = want + y * PANEL_BYTE_COLUMNS;
        const uint8_t* h = have ? have + y * PANEL_BYTE_COLUMNS : nullptr;
        if (h != nullptr && memcmp(w, h, PANEL_BYTE_COLUMNS) == 0)
            continue;
        bytes += display_plan_row(w, h, y, spans, &count);
    }
    return bytes;
}

int display_open(const DisplayOptions* o)
{
    display_close();
    self().options = *o;
    memset(&self().stats, 0, sizeof self().stats);
    self().shown_known = false;
    self().pwm_shown = -1;
    link_set_write_limit(self().options.stall_ms);
    const OpenStatus status = link_open(self().options.port, LINK_BAUD);
    self().last_attempt_ms = now_ms();
    if (status != OPEN_OK) {
        link_set_write_limit(0);
        return status;
    }
    self().opened = true;
    self().line_up = true;
    return OPEN_OK;
}

const char* display_open_reason(void) { return link_open_reason(); }

int display_show(const uint8_t* picture, int pwm)
{
    if (!self().opened)
        return DISPLAY_NOT_OPEN;
    int result = DISPLAY_OK;
    if (!self().line_up) {
        if (!reopen_due())
            return DISPLAY_NO_LINE;
        result = DISPLAY_REOPENED;
    }
    if (pwm >= 0 && (pwm & 0xFF) != self().pwm_shown) {
        const LinkStatus status = counted(encode::value_command(module_link, CMD_PWM, pwm), 1);
        if (status != LINK_OK) {
            lose_line(status, &result);
            return result;
        }
        self().pwm_shown = pwm & 0xFF;
    }
    DisplaySpan spans[DISPLAY_MAX_SPANS];
    uint32_t count = 0;
    for (uint32_t y = 0; y < PANEL_HEIGHT; ++y) {
        const uint8_t* want = picture + y * PANEL_BYTE_COLUMNS;
        uint8_t inverted[PANEL_BYTE_COLUMNS];
        if (self().options.invert) {
            for (uint32_t c = 0; c < PANEL_BYTE_COLUMNS; ++c)
                inverted[c] = (uint8_t)~want[c];
            want = inverted;
        }
        uint8_t* have = self().shown[y];
        if (self().shown_known && memcmp(want, have, PANEL_BYTE_COLUMNS) == 0)
            continue;
        display_plan_row(want, self().shown_known ? have : nullptr, y, spans, &count);
        for (uint32_t i = 0; i < count; ++i) {
            const LinkStatus status = send_span(want, spans[i].first, spans[i].end, y);
            if (status != LINK_OK) {
                lose_line(status, &result);
                return result;
            }
        }
        // Bytes between spans are unchanged already, so the whole row holds.
        memcpy(have, want, PANEL_BYTE_COLUMNS);
    }
    self().shown_known = true;
    ++self().stats.shows;
    return result;
}

void display_forget(void)
{
    self().shown_known = false;
    self().pwm_shown = -1;
}

void display_close(void)
{
    if (self().opened)
        link_close();
    self().opened = false;
    self().line_up = false;
    link_set_write_limit(0);
}

int display_line_up(void) { return self().opened && self().line_up ? 1 : 0; }

const uint8_t* display_shown(void) { return self().shown_known ? &self().shown[0][0] : nullptr; }

void display_get_stats(DisplayStats* out) { *out = self().stats; }

int display_use_slot(int slot)
{
    if (slot < 0 || slot >= DISPLAY_SLOTS || link_use_port(slot) != 0)
        return -1;
    current_slot = slot;
    return 0;
}
