// The controller board's side of the panel byte protocol: a decoder that
// keeps the board's display memory, as the virtual panel (panelsim) and the
// tests use it.  Portable: no OS calls, nothing allocated, any split of the
// stream into pieces gives the same result.
//
// Framing, as the board reads it:
//   ESC ESC          one data byte 0x0E (also inside a command's arguments)
//   ESC code args    a command; 0x01 takes two argument bytes, 0x02, 0x03 and
//                    0xC0 take one, 0x0B none
//   any other byte   pixel data, stored at the current address, which then
//                    moves one byte column right
//
// What the firmware does beyond the stream rules is not known; the decoder
// assumes (and panelsim's help repeats):
//   - address: row byte = row within the half; column byte bit 7 = half,
//     bits 0..6 = byte column.  A row byte of 240 or more lies outside its
//     half: what would land there is dropped and counted.
//   - data past byte column 79 is dropped and counted; it never wraps to the
//     next row.
//   - 0xC0 draws one 8-pixel-wide glyph cell (set and clear pixels alike) at
//     the current address, downwards from the addressed row, and moves the
//     address one byte column right.  Glyph rows below the end of the half
//     are cut off.  A cell past column 79 is dropped and counted.
//   - an unknown code takes no arguments; it is counted and reported, and the
//     bytes after it are data.
//   - an ESC inside a command's arguments that is not doubled abandons that
//     command (counted as broken) and begins a new one.
//   - 0x02 and 0x03 only keep their last value; 0x0B is only counted.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum {
    BOARD_ESC = 0x0E,
    BOARD_WIDTH = 640,
    BOARD_HEIGHT = 480,
    BOARD_HALF_ROWS = 240,
    BOARD_BYTE_COLUMNS = 80,
    BOARD_GLYPH_MAX_HEIGHT = 32,
};

enum {
    BOARD_CMD_ADDRESS = 0x01,
    BOARD_CMD_PWM = 0x02,
    BOARD_CMD_03 = 0x03,
    BOARD_CMD_0B = 0x0B,
    BOARD_CMD_CHARACTER = 0xC0,
};

// Glyph cells by character byte, eight pixels wide, bit 7 the leftmost;
// height 0 means no font (characters then draw nothing but still move).
struct BoardFont {
    int height;  // 1..BOARD_GLYPH_MAX_HEIGHT
    uint8_t rows[256][BOARD_GLYPH_MAX_HEIGHT];
};

enum DecoderEventKind {
    EV_DATA = 1,   // a run of data bytes ended (count, dropped, y, column)
    EV_ADDRESS,    // args[0] row byte, args[1] column byte; y, column = where data goes
    EV_PWM,        // args[0]
    EV_CMD03,      // args[0]
    EV_CMD0B,
    EV_CHARACTER,  // args[0] the character byte; y, column its cell; dropped 0 or 1
    EV_UNKNOWN,    // code
    EV_BROKEN,     // code of the command abandoned by a bare ESC in its arguments
};

struct DecoderEvent {
    int kind;
    uint64_t offset;  // stream offset of the command's ESC or the run's first byte
    uint8_t code;
    uint8_t args[2];
    int y;            // board row 0..479, or -1 for a row byte outside its half
    uint32_t column;  // byte column (may be 80 or more)
    uint32_t count;   // EV_DATA: data bytes in the run
    uint32_t dropped; // EV_DATA, EV_CHARACTER: how many were not stored
};

typedef void (*DecoderEventFn)(void* context, const DecoderEvent* event);

struct DecoderCounts {
    uint64_t bytes;            // stream bytes consumed
    uint64_t commands;         // complete commands, unknown ones included
    uint64_t data_stored;
    uint64_t data_dropped;     // past byte column 79, or outside a half
    uint64_t chars_drawn;
    uint64_t chars_dropped;
    uint64_t unknown;          // unknown command codes
    uint64_t broken;           // commands abandoned inside their arguments
    uint64_t cmd0b;
    uint64_t unknown_by_code[256];
};

struct PanelDecoder {
    // Display memory: one data byte per byte column, bit 7 the leftmost pixel.
    uint8_t memory[BOARD_HEIGHT][BOARD_BYTE_COLUMNS];
    DecoderCounts counts;
    int pwm;           // last PWM value, -1 before the first
    int cmd03;         // last value of command 0x03, -1 before the first
    uint64_t changes;  // grows whenever memory is written

    // Current address.
    int y;             // -1: row byte outside its half
    uint32_t column;

    // Framing state.
    int state;
    uint8_t code;
    uint8_t args[2];
    int have;
    uint64_t command_offset;
    uint64_t arg_esc_offset;  // the ESC seen inside the arguments

    // Open data run, reported when it ends.
    uint64_t run_offset;
    int run_y;
    uint32_t run_column;
    uint32_t run_count;
    uint32_t run_dropped;

    const BoardFont* font;
    DecoderEventFn on_event;
    void* context;
};

// Clears memory, counters and address (0, 0).  font and on_event may be null.
void decoder_init(PanelDecoder* d, const BoardFont* font, DecoderEventFn on_event, void* context);
// Consumes count bytes; a command may be cut anywhere between calls.
void decoder_feed(PanelDecoder* d, const uint8_t* bytes, size_t count);
// Reports the open data run, if any (at a quiet line or the end).
void decoder_flush(PanelDecoder* d);
// True while a command waits for more bytes.
bool decoder_mid_command(const PanelDecoder* d);
// Pixel (x, y) of the display memory: 1 set, 0 clear.
int decoder_pixel(const PanelDecoder* d, int x, int y);
// Name of a command code for reports ("address", "pwm", ..., "unknown").
const char* decoder_command_name(uint8_t code);
