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
// Its constants (ESC, command codes, geometry) are written here anew, on
// purpose, and not taken from panel/legacy/protocol.h: this is the board's side of
// the line, and a fault in the encoder's constants must show as a wrong
// picture instead of being mirrored by the decoder.
//
// What the firmware does beyond the stream rules is not known; what the
// decoder assumes is BOARD_FIRMWARE_ASSUMPTIONS below, the one place these
// assumptions are written (panelsim --help prints it, docs/virtual-panel.md points here).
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

// The decoder's assumptions about the firmware, as text for people.
static const char BOARD_FIRMWARE_ASSUMPTIONS[] =
    "  - ESC (0x0E) + code begins a command; ESC ESC is one data byte 0x0E, also\n"
    "    inside a command's arguments; any other byte is pixel data.\n"
    "  - 0x01 address: row byte = row within the half (0..239), column byte bit 7\n"
    "    the half (0 upper, 1 lower), bits 0..6 the byte column.  A row byte of\n"
    "    240 or more is outside its half: what lands there is dropped and counted.\n"
    "  - data bytes go to consecutive byte columns from the address, bit 7 the\n"
    "    leftmost pixel; data past byte column 79 is dropped and counted, it\n"
    "    does not wrap to the next row.\n"
    "  - 0xC0 draws the character byte as one glyph cell 8 pixels wide (8x8 with\n"
    "    the default font, 8x16 with a 16-row font), set and clear pixels alike,\n"
    "    downwards from the addressed row, cut at the end of its half, and moves\n"
    "    the address one byte column right.  The byte is read as ISO 8859-1 and\n"
    "    looked up in the font's Unicode table (U+FFFD or '?' when missing).  A\n"
    "    cell past byte column 79 is dropped and counted.\n"
    "  - 0x02 (PWM value) and 0x03 take one byte and only their last value is\n"
    "    kept; 0x0B takes none and is only counted.  Nothing changes the picture.\n"
    "  - an unknown code takes no arguments; it is counted and reported, and the\n"
    "    bytes after it are data.\n"
    "  - a bare ESC inside a command's arguments abandons that command (counted\n"
    "    as broken) and begins a new one.\n"
    "  - the board answers nothing; panelsim never writes to the line.\n";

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
    // Byte columns [touched_from, touched_to) of each row written since the
    // last decoder_take_touched (from >= to: none), changed or not: what
    // the live view marks.
    uint8_t touched_from[BOARD_HEIGHT];
    uint8_t touched_to[BOARD_HEIGHT];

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
// A board reset or power cycle on a line that stays open: the memory
// blanks, the PWM value and command 0x03 are forgotten, the address goes
// back to (0, 0) and a command in progress is lost.  The counts stay.
void decoder_reset_board(PanelDecoder* d);
// Copies the touched columns of each row to from/to (BOARD_HEIGHT each)
// and forgets them.
void decoder_take_touched(PanelDecoder* d, uint8_t* from, uint8_t* to);
// True while a command waits for more bytes.
bool decoder_mid_command(const PanelDecoder* d);
// Pixel (x, y) of the display memory: 1 set, 0 clear.
int decoder_pixel(const PanelDecoder* d, int x, int y);
// Name of a command code for reports ("address", "pwm", ..., "unknown").
const char* decoder_command_name(uint8_t code);
