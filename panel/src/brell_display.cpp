// brell_display: the copy of the panel's memory, the cheapest span cover
// per row, the lost line and its reopening.
#include <brell/brell_display.h>

#include <stdio.h>
#include <string.h>

#include "encode.h"
#include "handles.h"

namespace {

int64_t now_ms(const display_state* d) { return d->options.now_ms ? d->options.now_ms() : brell_clock_ms(); }

using encode::data_cost;

uint32_t address_cost(uint32_t byte_column, uint32_t y) { return encode::address_cost(byte_column * 8, y); }

// Counts one write of the encoder into the stats, bytes as the encoder
// reports them taken.  Gathered bytes are counted when they go out.
int counted(display_state* d, encode::Sent sent)
{
    if (!d->options.gather) {
        ++d->stats.writes;
        d->stats.bytes += sent.bytes;
    }
    return sent.status;
}

// The gathered bytes as one write.
int flush(display_state* d)
{
    if (d->gathered_count == 0)
        return BRELL_OK;
    const int status = brell_link_write(&d->link, d->gathered, d->gathered_count);
    ++d->stats.writes;
    if (status == BRELL_OK)
        d->stats.bytes += d->gathered_count;
    d->gathered_count = 0;
    return status;
}

// The display's writer: straight to the link, or with options.gather into
// the gather buffer, which goes out when the next command would not fit
// and at the end of each show.  A command never exceeds the buffer
// (BRELL_ROW_BUFFER at most).
struct DisplayWriter {
    display_state* d;
    int write(const uint8_t* data, uint32_t count)
    {
        if (!d->options.gather)
            return brell_link_write(&d->link, data, count);
        if (d->gathered_count + count > BRELL_GATHER_BYTES) {
            const int status = flush(d);
            if (status != BRELL_OK)
                return status;
        }
        memcpy(d->gathered + d->gathered_count, data, count);
        d->gathered_count += count;
        return BRELL_OK;
    }
    int write_byte(uint8_t b)
    {
        if (!d->options.gather)
            return brell_link_write_byte(&d->link, b);
        return write(&b, 1);
    }
};
static_assert(BRELL_ROW_BUFFER <= BRELL_GATHER_BYTES, "a command fits the gather buffer");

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
// Unlike send_row it stops after a failed address write: the line
// is gone, and a data write would only wait out the stall a second time.
int send_span(display_state* d, const uint8_t* row, uint32_t first, uint32_t end, uint32_t y)
{
    DisplayWriter out{d};
    const int status = counted(d, encode::set_address(out, first * 8, y));
    if (status != BRELL_OK)
        return status;
    uint8_t data[BRELL_ROW_BUFFER];
    uint32_t used = 0;
    for (uint32_t c = first; c < end; ++c)
        used = encode::append_data_byte(data, used, row[c]);
    return counted(d, encode::write(out, data, used));
}

int lose_line(display_state* d, int status)
{
    d->gathered_count = 0;
    brell_link_close(&d->link);
    d->line_up = 0;
    d->shown_known = 0;
    d->pwm_shown = -1;
    ++d->stats.lost;
    d->last_attempt_ms = now_ms(d);
    return status == BRELL_LINK_SHORT ? BRELL_DISPLAY_LOST_STALLED : BRELL_DISPLAY_LOST_FAILED;
}

// A lost line, opened again if the options allow and the pacing says so.
bool reopen_due(display_state* d)
{
    if (d->options.reopen_ms < 0)
        return false;
    const int64_t now = now_ms(d);
    if (now - d->last_attempt_ms < d->options.reopen_ms)
        return false;
    d->last_attempt_ms = now;
    if (brell_link_open(&d->link, d->options.port, BRELL_BAUD) != BRELL_OK)
        return false;
    d->line_up = 1;
    ++d->stats.reopens;
    return true;
}

}  // namespace

uint32_t brell_plan_row(const uint8_t* want, const uint8_t* have, uint32_t y, brell_span* spans,
                        uint32_t* span_count)
{
    if (have == nullptr) {
        // Every byte must go: one span over the row, since a second would
        // only add its address command.
        uint32_t bytes = encode::address_cost(0, y);
        for (uint32_t c = 0; c < BRELL_ROW_BYTES; ++c)
            bytes += data_cost(want[c]);
        spans[0].first = 0;
        spans[0].end = BRELL_ROW_BYTES;
        *span_count = 1;
        return bytes;
    }
    // best[s] after column c: the cheapest cover of the changed bytes of
    // columns 0..c, with a span running through c (s = 1) or not (s = 0).
    // A span may go on over unchanged bytes (their data cost) or stop;
    // a new one costs its address command.
    Cost best_closed = 0, best_open = COST_NONE;
    uint8_t from_closed[BRELL_ROW_BYTES], from_open[BRELL_ROW_BYTES];
    for (uint32_t c = 0; c < BRELL_ROW_BYTES; ++c) {
        const bool changed = want[c] != have[c];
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
    for (uint32_t c = BRELL_ROW_BYTES; c-- > 0;) {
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
        const brell_span t = spans[i];
        spans[i] = spans[count - 1 - i];
        spans[count - 1 - i] = t;
    }
    *span_count = count;
    return total >> 16;
}

uint32_t brell_plan_bytes(const brell_picture* want, const brell_picture* have)
{
    uint32_t bytes = 0;
    brell_span spans[BRELL_MAX_SPANS];
    uint32_t count = 0;
    for (uint32_t y = 0; y < BRELL_HEIGHT; ++y) {
        const uint8_t* w = want->rows[y];
        const uint8_t* h = have ? have->rows[y] : nullptr;
        if (h != nullptr && memcmp(w, h, BRELL_ROW_BYTES) == 0)
            continue;
        bytes += brell_plan_row(w, h, y, spans, &count);
    }
    return bytes;
}

void brell_display_options_init(brell_display_options* options)
{
    memset(options, 0, sizeof *options);
    options->size = sizeof *options;
}

// The sizes of brell_display_options callers may have been built with:
// this library's own and those before it.  The first sized one is this.
enum { FIRST_OPTIONS_SIZE = sizeof(brell_display_options) };

void brell_display_init(brell_display* handle)
{
    display_state* d = state_of(handle);
    memset(d, 0, sizeof *d);
}

brell_status brell_display_open(brell_display* handle, const brell_display_options* o)
{
    brell_display_close(handle);
    display_state* d = state_of(handle);
    if (o->size < FIRST_OPTIONS_SIZE || o->size > sizeof(brell_display_options)) {
        snprintf(state_of(&d->link)->reason, BRELL_LINK_REASON_SIZE,
                 "brell_display_open: options of %u bytes, where this library takes %u (call "
                 "brell_display_options_init first)", (unsigned)o->size, (unsigned)sizeof(brell_display_options));
        return BRELL_OPTIONS_SIZE;
    }
    // An older caller's options end early: the fields after them keep
    // their defaults.
    brell_display_options_init(&d->options);
    memcpy(&d->options, o, o->size);
    o = &d->options;
    memset(&d->stats, 0, sizeof d->stats);
    d->shown_known = 0;
    d->scan_row = 0;
    d->pwm_shown = -1;
    brell_link_init(&d->link, o->link_ops, o->link_user);
    d->last_attempt_ms = now_ms(d);
    if (brell_link_set_stall_ms(&d->link, o->stall_ms) != BRELL_OK) {
        char* reason = state_of(&d->link)->reason;
        snprintf(reason, BRELL_LINK_REASON_SIZE, "%s: this link cannot bound a write to %u ms",
                 o->port, (unsigned)o->stall_ms);
        return BRELL_LINK_NO_BOUND;
    }
    const int status = brell_link_open(&d->link, o->port, BRELL_BAUD);
    if (status != BRELL_OK) {
        brell_link_set_stall_ms(&d->link, 0);
        return (brell_status)(status);
    }
    d->opened = 1;
    d->line_up = 1;
    return BRELL_OK;
}

const char* brell_display_open_reason(const brell_display* handle)
{
    const display_state* d = state_of(handle);
    return brell_link_open_reason(&d->link);
}

namespace {

// One row of a picture onto the panel: only its changed bytes, by the
// cheapest cover of spans; the copy of what the panel shows follows.
int show_row(display_state* d, const uint8_t* want, uint32_t y)
{
    uint8_t inverted[BRELL_ROW_BYTES];
    if (d->options.invert) {
        for (uint32_t c = 0; c < BRELL_ROW_BYTES; ++c)
            inverted[c] = (uint8_t)~want[c];
        want = inverted;
    }
    uint8_t* have = d->shown.rows[y];
    if (d->shown_known && memcmp(want, have, BRELL_ROW_BYTES) == 0)
        return BRELL_OK;
    brell_span spans[BRELL_MAX_SPANS];
    uint32_t count = 0;
    brell_plan_row(want, d->shown_known ? have : nullptr, y, spans, &count);
    for (uint32_t i = 0; i < count; ++i) {
        const int status = send_span(d, want, spans[i].first, spans[i].end, y);
        if (status != BRELL_OK)
            return status;
    }
    // Bytes between spans are unchanged already, so the whole row holds.
    memcpy(have, want, BRELL_ROW_BYTES);
    return BRELL_OK;
}

// The panel's byte as it must become: the picture's, inverted with
// options.invert.
uint8_t wanted(const display_state* d, const brell_picture* picture, uint32_t y, uint32_t c)
{
    return d->options.invert ? (uint8_t)~picture->rows[y][c] : picture->rows[y][c];
}

// With a budget: the rows to send now, chosen[y] set.  Whole rows in
// order from the one the last part stopped at, wrapping round, while they
// fit (at least one): the panel shows one frame above a tear line and the
// frame before below it, and the line moves down, as on a display scanned
// without vsync.  Rows picked by worth would land anywhere, and a fast
// pan would interleave frames at every edge.  True when every changed
// row fits.
bool choose_rows(display_state* d, const brell_picture* picture, uint32_t budget, uint8_t chosen[BRELL_HEIGHT])
{
    uint32_t cost[BRELL_HEIGHT];
    uint32_t total = 0;
    for (uint32_t y = 0; y < BRELL_HEIGHT; ++y) {
        uint8_t want[BRELL_ROW_BYTES];
        for (uint32_t c = 0; c < BRELL_ROW_BYTES; ++c)
            want[c] = wanted(d, picture, y, c);
        brell_span spans[BRELL_MAX_SPANS];
        uint32_t count = 0;
        cost[y] = memcmp(want, d->shown.rows[y], BRELL_ROW_BYTES) != 0
                      ? brell_plan_row(want, d->shown.rows[y], y, spans, &count)
                      : 0;
        total += cost[y];
        chosen[y] = 0;
    }
    if (total <= budget) {
        for (uint32_t y = 0; y < BRELL_HEIGHT; ++y)
            chosen[y] = cost[y] > 0;
        d->scan_row = 0;
        return true;
    }
    uint32_t spent = 0, y = d->scan_row % BRELL_HEIGHT;
    for (uint32_t n = 0; n < BRELL_HEIGHT; ++n, y = (y + 1) % BRELL_HEIGHT) {
        if (cost[y] == 0)
            continue;
        if (spent > 0 && spent + cost[y] > budget)
            break;
        chosen[y] = 1;
        spent += cost[y];
    }
    d->scan_row = y;
    return false;
}

}  // namespace

brell_status brell_display_show(brell_display* handle, const brell_picture* picture, int pwm)
{
    display_state* d = state_of(handle);
    if (!d->opened)
        return BRELL_DISPLAY_NOT_OPEN;
    int result = BRELL_OK;
    if (!d->line_up) {
        if (!reopen_due(d))
            return BRELL_DISPLAY_NO_LINE;
        result = BRELL_DISPLAY_REOPENED;
    }
    if (pwm >= 0 && (pwm & 0xFF) != d->pwm_shown) {
        DisplayWriter out{d};
        const int status = counted(d, encode::value_command(out, BRELL_CMD_PWM, pwm));
        if (status != BRELL_OK)
            return (brell_status)(lose_line(d, status));
        d->pwm_shown = pwm & 0xFF;
    }
    // An unchanged picture, the common case of a steady screen: one compare.
    const bool unchanged = picture == nullptr ||
                           (d->shown_known && !d->options.invert && memcmp(picture, &d->shown, sizeof d->shown) == 0);
    uint8_t chosen[BRELL_HEIGHT];
    const bool whole = unchanged || d->options.budget_bytes == 0 || !d->shown_known ||
                       choose_rows(d, picture, d->options.budget_bytes, chosen);
    for (uint32_t y = 0; y < BRELL_HEIGHT && !unchanged; ++y) {
        if (!whole && !chosen[y])
            continue;
        const int status = show_row(d, picture->rows[y], y);
        if (status != BRELL_OK)
            return (brell_status)(lose_line(d, status));
    }
    const int status = flush(d);
    if (status != BRELL_OK)
        return (brell_status)(lose_line(d, status));
    if (picture == nullptr)
        return (brell_status)(result);
    d->shown_known = 1;
    if (!whole)
        return BRELL_DISPLAY_PARTIAL;
    ++d->stats.shows;
    return (brell_status)(result);
}

uint32_t brell_display_refresh_cost(const brell_display* handle, uint32_t y)
{
    const display_state* d = state_of(handle);
    uint32_t bytes = encode::address_cost(0, y);
    for (uint32_t c = 0; c < BRELL_ROW_BYTES; ++c)
        bytes += data_cost(d->shown.rows[y][c]);
    return bytes;
}

int brell_display_refresh_row(brell_display* handle, uint32_t y)
{
    display_state* d = state_of(handle);
    if (!d->opened || !d->line_up || !d->shown_known || y >= BRELL_HEIGHT)
        return 0;
    const uint64_t bytes_before = d->stats.bytes;
    if (y == 0 && d->pwm_shown >= 0) {
        DisplayWriter out{d};
        const int status = counted(d, encode::value_command(out, BRELL_CMD_PWM, d->pwm_shown));
        if (status != BRELL_OK)
            return lose_line(d, status);
    }
    int status = send_span(d, d->shown.rows[y], 0, BRELL_ROW_BYTES, y);
    if (status == BRELL_OK)
        status = flush(d);
    if (status != BRELL_OK)
        return lose_line(d, status);
    const uint64_t sent = d->stats.bytes - bytes_before;
    ++d->stats.refreshed_rows;
    d->stats.refreshed_bytes += sent;
    return (int)sent;
}

void brell_display_forget(brell_display* handle)
{
    display_state* d = state_of(handle);
    d->shown_known = 0;
    d->pwm_shown = -1;
}

void brell_display_close(brell_display* handle)
{
    display_state* d = state_of(handle);
    d->gathered_count = 0;
    brell_link_set_stall_ms(&d->link, 0);
    if (d->opened)
        brell_link_close(&d->link);
    d->opened = 0;
    d->line_up = 0;
}

int brell_display_line_up(const brell_display* handle)
{
    const display_state* d = state_of(handle);
    return d->opened && d->line_up ? 1 : 0;
}

const brell_picture* brell_display_shown(const brell_display* handle)
{
    const display_state* d = state_of(handle);
    return d->shown_known ? &d->shown : nullptr;
}

void brell_display_get_stats(const brell_display* handle, brell_display_stats* out)
{
    const display_state* d = state_of(handle);
    *out = d->stats;
}

brell_link* brell_display_link(brell_display* handle)
{
    display_state* d = state_of(handle);
    return brell_display_line_up(handle) ? &d->link : nullptr;
}

int64_t brell_display_now_ms(const brell_display* handle)
{
    const display_state* d = state_of(handle);
    return d->options.now_ms ? d->options.now_ms() : brell_clock_ms();
}
