/*
 * Decodes the panel's byte stream with a four-state machine and applies it to a copy of the
 * display memory, telling the callback what happened. decoder_feed drives it: data goes through
 * data_run or data_byte into memory, while commands go through begin_command and argument to
 * execute. Both paths share the current address (y, column). Data bytes gather in an open run that
 * is reported only when a command starts, the board is reset or the caller flushes, so events come
 * out in stream order. decoder_init must run before the other calls that take a decoder.
 */
#include "panelsim_decoder.h"

#include <string.h>

enum {
    S_DATA,     // outside a command
    S_ESC,      // after an ESC outside a command: code or second ESC next
    S_ARG,      // collecting argument bytes
    S_ARG_ESC,  // after an ESC inside the arguments
};

// execute runs as soon as this many bytes have arrived, so a result above 2 would overrun args.
static int argument_count(uint8_t code)
{
    switch (code) {
    case BOARD_CMD_ADDRESS: return 2;
    case BOARD_CMD_PWM:
    case BOARD_CMD_03:
    case BOARD_CMD_CHARACTER: return 1;
    default: return 0;  // 0x0B, and every unknown code
    }
}

static bool known(uint8_t code)
{
    return code == BOARD_CMD_ADDRESS || code == BOARD_CMD_PWM || code == BOARD_CMD_03 ||
           code == BOARD_CMD_0B || code == BOARD_CMD_CHARACTER;
}

const char* decoder_command_name(uint8_t code)
{
    switch (code) {
    case BOARD_CMD_ADDRESS: return "address";
    case BOARD_CMD_PWM: return "pwm";
    case BOARD_CMD_03: return "cmd03";
    case BOARD_CMD_0B: return "cmd0b";
    case BOARD_CMD_CHARACTER: return "char";
    default: return "unknown";
    }
}

static void emit(PanelDecoder* d, DecoderEvent* ev)
{
    if (d->on_event)
        d->on_event(d->context, ev);
}

static DecoderEvent blank_event(int kind, uint64_t offset, uint8_t code)
{
    DecoderEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.kind = kind;
    ev.offset = offset;
    ev.code = code;
    return ev;
}

void decoder_init(PanelDecoder* d, const BoardFont* font, DecoderEventFn on_event, void* context)
{
    memset(d, 0, sizeof *d);
    d->pwm = -1;
    d->cmd03 = -1;
    d->state = S_DATA;
    d->font = font;
    d->on_event = on_event;
    d->context = context;
}

void decoder_reset_board(PanelDecoder* d)
{
    // Data received before the reset is reported first, and data after it opens a new run at (0,
    // 0).
    decoder_flush(d);
    memset(d->memory, 0, sizeof d->memory);
    memset(d->touched_from, 0, BOARD_HEIGHT);
    // Blanking rewrites everything, so each row counts as touched over its full width, 0 to 80.
    memset(d->touched_to, BOARD_BYTE_COLUMNS, BOARD_HEIGHT);
    d->pwm = -1;
    d->cmd03 = -1;
    d->y = 0;
    d->column = 0;
    d->state = S_DATA;
    d->have = 0;
    ++d->changes;
}

void decoder_flush(PanelDecoder* d)
{
    if (d->run_count == 0)
        return;
    DecoderEvent ev = blank_event(EV_DATA, d->run_offset, 0);
    ev.y = d->run_y;
    ev.column = d->run_column;
    ev.count = d->run_count;
    ev.dropped = d->run_dropped;
    // The run is closed before the callback runs, so a decoder_flush made from within it finds
    // nothing to report.
    d->run_count = 0;
    d->run_dropped = 0;
    emit(d, &ev);
}

// Widens the row's one range to take in [from, to), gaps included: columns 3 to 4 and then 10 to
// 11 leave 3 to 11. An empty range takes the new start whatever its value, because its stored 0
// would otherwise stay the lower bound.
static void touch(PanelDecoder* d, int y, uint32_t from, uint32_t to)
{
    if (from < d->touched_from[y] || d->touched_from[y] >= d->touched_to[y])
        d->touched_from[y] = (uint8_t)from;
    if (to > d->touched_to[y])
        d->touched_to[y] = (uint8_t)to;
}

void decoder_take_touched(PanelDecoder* d, uint8_t* from, uint8_t* to)
{
    memcpy(from, d->touched_from, BOARD_HEIGHT);
    memcpy(to, d->touched_to, BOARD_HEIGHT);
    memset(d->touched_from, 0, BOARD_HEIGHT);
    memset(d->touched_to, 0, BOARD_HEIGHT);
}

// Stops at UINT32_MAX: wrapping to 0 would bring data past the row's end back into the row.
static void advance_column(PanelDecoder* d)
{
    if (d->column != UINT32_MAX)
        ++d->column;
}

static void data_byte(PanelDecoder* d, uint8_t b, uint64_t offset)
{
    if (d->run_count == 0) {
        d->run_offset = offset;
        d->run_y = d->y;
        d->run_column = d->column;
    }
    ++d->run_count;
    if (d->y >= 0 && d->column < BOARD_BYTE_COLUMNS) {
        d->memory[d->y][d->column] = b;
        touch(d, d->y, d->column, d->column + 1);
        ++d->changes;
        ++d->counts.data_stored;
    } else {
        ++d->run_dropped;
        ++d->counts.data_dropped;
    }
    advance_column(d);
}

// Same as data_byte for each of count bytes (none of them ESC).
static void data_run(PanelDecoder* d, const uint8_t* bytes, size_t count, uint64_t offset)
{
    if (d->run_count == 0) {
        d->run_offset = offset;
        d->run_y = d->y;
        d->run_column = d->column;
    }
    size_t stored = 0;
    if (d->y >= 0 && d->column < BOARD_BYTE_COLUMNS) {
        // At column 78 a run of 5 bytes has room for 2: those are stored, 3 are dropped and the
        // column still ends at 83.
        const size_t room = BOARD_BYTE_COLUMNS - d->column;
        stored = count < room ? count : room;
        memcpy(&d->memory[d->y][d->column], bytes, stored);
        if (stored > 0)
            touch(d, d->y, d->column, d->column + (uint32_t)stored);
        d->changes += stored;
        d->counts.data_stored += stored;
    }
    const size_t dropped = count - stored;
    d->run_dropped += (uint32_t)dropped;
    d->counts.data_dropped += dropped;
    d->run_count += (uint32_t)count;
    d->column = count > UINT32_MAX - d->column ? UINT32_MAX : d->column + (uint32_t)count;
}

static void draw_character(PanelDecoder* d, uint8_t c, DecoderEvent* ev)
{
    ev->y = d->y;
    ev->column = d->column;
    if (d->y < 0 || d->column >= BOARD_BYTE_COLUMNS) {
        ev->dropped = 1;
        ++d->counts.chars_dropped;
    } else {
        ++d->counts.chars_drawn;
        if (d->font && d->font->height > 0) {
            // A glyph does not cross into the other half: 8 rows from y 236 draw only 236 to 239.
            const int half_end = d->y < BOARD_HALF_ROWS ? BOARD_HALF_ROWS : BOARD_HEIGHT;
            for (int i = 0; i < d->font->height && d->y + i < half_end; ++i) {
                d->memory[d->y + i][d->column] = d->font->rows[c][i];
                touch(d, d->y + i, d->column, d->column + 1);
            }
            ++d->changes;
        }
    }
    // A dropped or fontless character moves the address too.
    advance_column(d);
}

static void execute(PanelDecoder* d)
{
    const uint8_t code = d->code;
    DecoderEvent ev = blank_event(EV_UNKNOWN, d->command_offset, code);
    ev.args[0] = d->args[0];
    ev.args[1] = d->args[1];
    ++d->counts.commands;
    switch (code) {
    case BOARD_CMD_ADDRESS: {
        const uint8_t row = d->args[0], col = d->args[1];
        // Row 5 with column byte 0x8A gives y 1 * 240 + 5 = 245 and column 10. Row 240 or more
        // gives -1, which drops the data and characters that follow until a new address is set.
        d->y = row < BOARD_HALF_ROWS ? (col >> 7) * BOARD_HALF_ROWS + row : -1;
        d->column = col & 0x7F;
        ev.kind = EV_ADDRESS;
        ev.y = d->y;
        ev.column = d->column;
        break;
    }
    case BOARD_CMD_PWM:
        d->pwm = d->args[0];
        ev.kind = EV_PWM;
        break;
    case BOARD_CMD_03:
        d->cmd03 = d->args[0];
        ev.kind = EV_CMD03;
        break;
    case BOARD_CMD_0B:
        ++d->counts.cmd0b;
        ev.kind = EV_CMD0B;
        break;
    case BOARD_CMD_CHARACTER:
        ev.kind = EV_CHARACTER;
        draw_character(d, d->args[0], &ev);
        break;
    default:
        ++d->counts.unknown;
        ++d->counts.unknown_by_code[code];
        break;
    }
    // Back to S_DATA before the callback, so that decoder_mid_command already answers false there.
    d->state = S_DATA;
    emit(d, &ev);
}

// A command code has arrived after the ESC at offset `at`.
static void begin_command(PanelDecoder* d, uint8_t code, uint64_t at)
{
    // The run is closed only now, not at the ESC, because a second ESC would have continued it.
    decoder_flush(d);
    d->code = code;
    d->command_offset = at;
    d->have = 0;
    d->args[0] = d->args[1] = 0;
    if (argument_count(code) == 0 || !known(code))
        execute(d);
    else
        d->state = S_ARG;
}

static void argument(PanelDecoder* d, uint8_t b)
{
    d->args[d->have++] = b;
    if (d->have == argument_count(d->code))
        execute(d);
    else
        d->state = S_ARG;
}

void decoder_feed(PanelDecoder* d, const uint8_t* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        const uint64_t offset = d->counts.bytes++;
        switch (d->state) {
        case S_DATA:
            if (b == BOARD_ESC) {
                d->state = S_ESC;
                d->command_offset = offset;
            } else {
                // Pixel rows come as long runs without ESC: store them whole.
                const uint8_t* esc = (const uint8_t*)memchr(bytes + i, BOARD_ESC, count - i);
                const size_t run = (esc ? (size_t)(esc - bytes) : count) - i;
                data_run(d, bytes + i, run, offset);
                // The first byte was counted above and the loop itself adds one to i, hence run -
                // 1 both times; run is at least 1 because b is not ESC.
                d->counts.bytes += run - 1;
                i += run - 1;
            }
            break;
        case S_ESC:
            if (b == BOARD_ESC) {
                d->state = S_DATA;
                data_byte(d, BOARD_ESC, d->command_offset);
            } else {
                begin_command(d, b, d->command_offset);
            }
            break;
        case S_ARG:
            if (b == BOARD_ESC) {
                d->state = S_ARG_ESC;
                d->arg_esc_offset = offset;
            } else {
                argument(d, b);
            }
            break;
        case S_ARG_ESC:
            if (b == BOARD_ESC) {
                argument(d, BOARD_ESC);
            } else {
                DecoderEvent ev = blank_event(EV_BROKEN, d->command_offset, d->code);
                ev.args[0] = d->args[0];
                ++d->counts.broken;
                d->state = S_DATA;
                emit(d, &ev);
                // The ESC that broke the old command opens the new one, so its own offset is
                // passed on. The event had to be built first, since begin_command overwrites code
                // and args.
                begin_command(d, b, d->arg_esc_offset);
            }
            break;
        }
    }
}

// Also true after a lone ESC, which may yet turn out to be half of a data byte.
bool decoder_mid_command(const PanelDecoder* d)
{
    return d->state != S_DATA;
}

int decoder_pixel(const PanelDecoder* d, int x, int y)
{
    if (x < 0 || x >= BOARD_WIDTH || y < 0 || y >= BOARD_HEIGHT)
        return 0;
    // x 10 lies in byte 1 and is its bit 7 - 2 = 5.
    return (d->memory[y][x >> 3] >> (7 - (x & 7))) & 1;
}
