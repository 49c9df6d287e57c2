// The LCDd driver module for the panel (brell.so): what lies behind the
// entry points of brell_lcdd.cpp.
//
//   font_psf.cpp    console fonts (PSF1/PSF2, any cell size) into glyph cells
//   render.cpp      text, bars, icons, big numbers and the cursor, drawn into
//                   the module's own 640x480 picture; nothing is sent
//   panel_sync.cpp  the picture to the panel through the panel library's
//                   change-only display (brell_display.h): only the bytes that
//                   changed since the last flush, the cheapest spans per
//                   row; reopens a lost line
//   panel_sender.cpp the library's sender per panel: flush hands the picture
//                   over and returns, the thread alone writes to the line
//   clock_posix.cpp the monotonic clock the reopen pacing reads
//
// Every buffer is fixed module state; nothing is allocated after init.
#pragma once

#include <stdint.h>

#include "lcdd_api.h"
#include <brell/brell_display.h>

enum {
    FONT_MAX_WIDTH = 32,
    FONT_MAX_HEIGHT = 64,
    FONT_MAX_ROW_BYTES = FONT_MAX_WIDTH / 8,
};

enum {
    FONT_GLYPH_BYTES = FONT_MAX_HEIGHT * FONT_MAX_ROW_BYTES,
    FONT_MAX_GLYPHS = 512,   // a console font's glyphs (PSF2 fonts have 256 or 512)
    FONT_MAX_BEYOND = 2048,  // code points past Latin-1 its Unicode table names
};

// Glyph cells by character byte: row r of byte c starts at
// glyphs[c][r * row_bytes], bit 7 of its first byte the leftmost pixel.
// Code points past U+00FF (for Charset=utf-8) through beyond_code, sorted,
// naming a glyph of the font's own store.
struct CellFont {
    int width;      // 1..FONT_MAX_WIDTH
    int height;     // 1..FONT_MAX_HEIGHT
    int row_bytes;  // (width + 7) / 8
    uint8_t glyphs[256][FONT_GLYPH_BYTES];
    uint8_t replacement[FONT_GLYPH_BYTES];  // U+FFFD, else '?', else blank
    int beyond_count;
    uint32_t beyond_code[FONT_MAX_BEYOND];
    uint16_t beyond_glyph[FONT_MAX_BEYOND];
    uint8_t store[FONT_MAX_GLYPHS][FONT_GLYPH_BYTES];
};

// The glyph of code point cp: Latin-1 from glyphs, beyond it from the
// Unicode table, else the replacement.
const uint8_t* font_glyph(const CellFont* font, uint32_t cp);

// The code point that begins at p (p < end) and its length in bytes; a
// byte that begins no valid UTF-8 sequence is U+FFFD, one byte long.
size_t utf8_code_point(const uint8_t* p, const uint8_t* end, uint32_t* cp);

enum {
    FONT_OK = 0,
    FONT_CANNOT_READ = 1,  // missing, unreadable, or not gzip/plain
    FONT_NOT_PSF = 2,      // no PSF magic, or a header that makes no sense
    FONT_TOO_BIG = 3,      // cells over FONT_MAX_WIDTH x FONT_MAX_HEIGHT, or a huge file
    FONT_TRUNCATED = 4,    // the file ends inside its glyphs
};

// Loads a PSF console font, plain or gzipped.  A character byte is read as
// ISO 8859-1 and looked up in the font's Unicode table (a font without one
// is indexed by the byte); a byte without a glyph gets U+FFFD, else '?',
// else a blank cell.  Returns a FONT_* status; on failure font is unchanged.
int font_load(const char* path, CellFont* font);
const char* font_status_text(int status);

// The picture the module draws into, laid out as the panel's own memory:
// 480 rows of 80 data bytes, bit 7 the leftmost pixel.
typedef brell_picture Picture;

// Character grid on the picture: cells from the top left corner, as many
// whole cells of the font as fit.  Cell coordinates here are 0-based and
// 64-bit: LCDd forwards some widget coordinates unchecked, so any int less
// one must be representable.  Every call draws only what falls on the grid.
struct Canvas {
    Picture* picture;
    const CellFont* font;
    int columns;  // 640 / font width
    int rows;     // 480 / font height
};

void canvas_init(Canvas* canvas, Picture* picture, const CellFont* font);
void render_clear(const Canvas* canvas);
// One glyph cell, set and clear pixels alike.
void render_char(const Canvas* canvas, int64_t column, int64_t row, uint8_t ch);
// Code point cp in its cell (Charset=utf-8: one cell a character).
void render_code_point(const Canvas* canvas, int64_t column, int64_t row, uint32_t cp);
// Bars fill a share of len cells, to the pixel (rounded up): hbar from the
// left edge of (column, row) rightwards, a pixel clear above and below; vbar
// from the bottom of (column, row) upwards, a pixel clear left and right.
// Only the filled part is drawn, since len is not the widget's length: for
// hbar LCDd passes all the cells from the bar's column to the right edge of
// the display, for vbar the height of the whole display in cells.
// promille is clamped to 0..1000.
void render_hbar(const Canvas* canvas, int64_t column, int64_t row, int64_t len, int promille);
void render_vbar(const Canvas* canvas, int64_t column, int64_t row, int64_t len, int promille);
// LCDd icon codes (lcdd_api.h): returns 0 when drawn, -1 for an unknown code.
int render_icon(const Canvas* canvas, int64_t column, int64_t row, int icon);
// Big digit 0..9 (3 cells wide) or colon (10, 1 cell wide), 4 cells tall
// from the top row, as LCDd draws them itself for drivers without num();
// other values draw nothing.
void render_num(const Canvas* canvas, int64_t column, int digit);
// LCDD_CURSOR_BLOCK and DEFAULT_ON invert the cell (a block, the character
// showing through), UNDER underlines it.  Blinking is the caller's: it
// draws the cursor only in the visible half of the blink.
void render_cursor(const Canvas* canvas, int64_t column, int64_t row, int type);

// Link settings the module runs with.
enum {
    SYNC_STALL_MS = 1000,   // a line that takes no byte this long has failed
    SYNC_REOPEN_MS = 1000,  // at most one reopen attempt per this time
};

// Panels one LCDd can drive through this module, each its own instance.
enum { LCDD_MAX_PANELS = 4 };

struct SyncConfig {
    const char* device;  // kept by the caller while the panel is in use
    bool reverse;        // light text on dark: every data byte inverted
    uint32_t refresh_s;  // the sender's background refresh period, 0: none
};

// Each panel is number `slot` (0..LCDD_MAX_PANELS-1), with a display and
// a port of its own.  Opens the device at 1,000,000 baud, sends pwm and the whole picture.
// Returns the open status; on BRELL_OK a failed write only marks the line
// lost (later flushes try again).
int sync_start(int slot, const SyncConfig* config, const Picture* picture, int pwm);
// The panel's display, whose shows bring it to a picture and PWM value:
// nothing at all when neither changed; a lost line is reopened at most once
// every SYNC_REOPEN_MS and then painted whole.  sync_report writes what a
// show's result means to LCDd's log.
brell_display* sync_display(int slot);
void sync_report(int slot, int result);
// Sends the picture and the PWM value once more (if the line is up) and
// closes the port.
void sync_stop(int slot, const Picture* picture, int pwm);
// Whether the last write reached the line (tests, reports).
bool sync_line_up(int slot);
// Why the last sync_start failed, one line for LCDd's log.
const char* sync_open_reason(int slot);
// The transport of every later sync_start and each panel's user pointer
// (NULL: the serial port): tests put a recording transport here.
void sync_use_transport(const brell_link_ops* ops, void* const users[LCDD_MAX_PANELS]);

// The same, off the caller's thread.  sender_start opens and paints from
// the caller (init, before LCDd serves anyone).  sender_hand_over copies
// the picture and returns at once; the sender thread (started by the first
// hand-over) brings the panel to the latest picture handed over.
// sender_stop lets a write in progress end (bounded by SYNC_STALL_MS),
// stops the thread and ends as sync_stop.
int sender_start(int slot, const SyncConfig* config, const Picture* picture, int pwm);
void sender_hand_over(int slot, const Picture* picture, int pwm);
void sender_stop(int slot, const Picture* picture, int pwm);
// Waits until the thread has sent everything handed over (or, with the
// line lost, has nothing to try right now); false after timeout_ms.
bool sender_wait_idle(int slot, int timeout_ms);

// Period of the cursor's blink; it shows in the first half.
enum { CURSOR_BLINK_MS = 1000 };

// The picture of the instance behind d as the entry points left it (for
// the tests); null without a successful init.
const Picture* lcdd_picture(Driver* d);

// Milliseconds of a monotonic clock (clock_posix.cpp; tests bring their own).
int64_t lcdd_now_ms(void);

// Messages go to LCDd's log (its report function) or, outside LCDd, to
// standard error.  Levels as LCDd counts them.
enum { REPORT_ERROR = 1, REPORT_WARNING = 2, REPORT_NOTICE = 3, REPORT_INFO = 4 };
void lcdd_log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The entry points LCDd resolves by symbol_prefix ("brell_lcdd_") + member name
// (lcdd_api.h); exported from the module, called directly by the tests.
extern "C" {
int brell_lcdd_init(Driver* d);
void brell_lcdd_close(Driver* d);
int brell_lcdd_width(Driver* d);
int brell_lcdd_height(Driver* d);
int brell_lcdd_cellwidth(Driver* d);
int brell_lcdd_cellheight(Driver* d);
void brell_lcdd_clear(Driver* d);
void brell_lcdd_flush(Driver* d);
void brell_lcdd_string(Driver* d, int x, int y, const char* text);
void brell_lcdd_chr(Driver* d, int x, int y, char c);
void brell_lcdd_hbar(Driver* d, int x, int y, int len, int promille, int options);
void brell_lcdd_vbar(Driver* d, int x, int y, int len, int promille, int options);
int brell_lcdd_icon(Driver* d, int x, int y, int icon);
void brell_lcdd_num(Driver* d, int x, int num);
void brell_lcdd_cursor(Driver* d, int x, int y, int type);
void brell_lcdd_backlight(Driver* d, int on);
int brell_lcdd_get_brightness(Driver* d, int state);
void brell_lcdd_set_brightness(Driver* d, int state, int promille);
const char* brell_lcdd_get_info(Driver* d);
}
