// BMP streamer.  Header layout (little-endian), read in this order:
//    0  2  "BM"                  30  4  compression, must be 0
//    2 16  size, reserved,       34  4  image size (read, not used)
//          data offset, hdr size 38  8  resolutions
//   18  4  width                 46  4  colours used
//   22  4  height                50  4  important colours
//   26  2  planes                54  8  palette, two entries
//   28  2  bit count             62     stored rows (or later: data offset)
// Stored rows run bottom-up (top-down when the height is negative), each
// 4 * ceil(width / 32) bytes, leftmost pixel in bit 7 as on the panel.
#include "bmp_stream.h"

#include <stdio.h>

#include "console.h"
#include "protocol.h"

// The messages below are UTF-8 in this file; console.h relies on that.
static_assert(sizeof("ü") == 3, "source and execution character set must be UTF-8");

// The streamer's row buffer.  A row sends at most half as many data bytes:
// doubled, they just fill it, and 126 byte columns are more than the
// panel's 80.
enum { BMP_ROW_BUFFER = 252 };
static const uint32_t BMP_MAX_ROW_BYTES = BMP_ROW_BUFFER / 2;

static FILE* bmp_file;
static uint32_t bmp_offset;  // bytes consumed so far, saturating
static bool bmp_at_end;

// Next byte of the file; 0xFF once the file has ended.
static uint8_t next_byte(void)
{
    if (bmp_at_end)
        return 0xFF;
    const int c = getc(bmp_file);
    if (c == EOF) {
        bmp_at_end = true;
        return 0xFF;
    }
    if (bmp_offset != UINT32_MAX)
        ++bmp_offset;
    return (uint8_t)c;
}

static uint32_t next_u32(void)
{
    uint32_t v = next_byte();
    v |= (uint32_t)next_byte() << 8;
    v |= (uint32_t)next_byte() << 16;
    v |= (uint32_t)next_byte() << 24;
    return v;
}

static uint16_t next_u16(void)
{
    const uint16_t lo = next_byte();
    return (uint16_t)(lo | (next_byte() << 8));
}

// Reads and drops n bytes; past the end there is nothing left to drop.
static void skip_bytes(uint64_t n)
{
    while (n > 0 && !bmp_at_end) {
        next_byte();
        --n;
    }
}

static void close_file(void)
{
    fclose(bmp_file);
    bmp_file = nullptr;
}

static int reject(const char* message)
{
    close_file();
    console_text(message);
    wait_for_key();
    return BMP_REJECTED;
}

static void show_number(const char* label, int64_t value)
{
    console_text(label);
    console_number(value);
    console_text("\n");
}

// True once the file has no byte left: peeks, which is no seek.
static bool file_ended(void)
{
    if (!bmp_at_end) {
        const int c = getc(bmp_file);
        if (c == EOF)
            bmp_at_end = true;
        else
            ungetc(c, bmp_file);
    }
    return bmp_at_end;
}

// What became of the stored rows.
struct RowsOutcome {
    uint32_t whole_in_file;   // rows read before the file ended
    uint32_t failed;          // rows whose address or data write failed
    uint32_t first_failed;    // rows sent well before the first failure
    LinkStatus first_status;  // that failure's status
};

// The stored rows, in file order: per row one address command for its
// panel row and one write of its first width / 8 bytes (at most 126).
static RowsOutcome stream_rows(int32_t x0, int32_t y0, int32_t width, int32_t height)
{
    const bool top_down = height < 0;
    const uint32_t rows = top_down ? 0u - (uint32_t)height : (uint32_t)height;
    const uint32_t data_bytes = (uint32_t)width / 8;
    const uint32_t sent = data_bytes < BMP_MAX_ROW_BYTES ? data_bytes : BMP_MAX_ROW_BYTES;
    const uint64_t stored = 4 * (((uint64_t)(uint32_t)width + 31) / 32);
    uint8_t row[BMP_ROW_BUFFER];
    uint32_t rows_past_end = 0;
    RowsOutcome out = {0, 0, 0, LINK_OK};
    for (uint32_t j = 0; j < rows; ++j) {
        // Past the end every row is the same 0xFF bytes, and the address rule
        // repeats every 480 rows: after 480 such rows each further one would
        // only send again what its panel row already holds.  So a short file
        // claiming 2^31 rows does not hold the port for a day.
        if (file_ended() && rows_past_end++ == PANEL_HEIGHT)
            break;
        // Unsigned as on the wire: rows of 480 and more wrap by the address rule.
        const uint32_t t = top_down ? j : rows - 1 - j;
        uint32_t used = 0;
        for (uint32_t k = 0; k < sent; ++k)
            used = append_data_byte(row, used, next_byte());
        const LinkStatus status = send_row((uint32_t)x0, (uint32_t)y0 + t, row, used);
        skip_bytes(stored - sent);
        if (!bmp_at_end)
            ++out.whole_in_file;
        // Nothing is repeated or stopped: the rows go on as they would, and
        // the run says at its end how many did not reach the panel.
        if (status != LINK_OK && out.failed++ == 0) {
            out.first_failed = j;
            out.first_status = status;
        }
    }
    return out;
}

static const char* failure_text(LinkStatus status)
{
    if (status == LINK_SHORT)
        return "the port took only part of a row";
    if (status == LINK_NO_PORT)
        return "no port open";
    return "the system refused the write: the far end is gone";
}

// The notes on standard error after the rows.
static void report_rows(const char* path, uint32_t rows, const RowsOutcome& out)
{
    char note[512];
    if (out.whole_in_file < rows) {
        snprintf(note, sizeof note, "brellview: %s ends early, after %u bytes: rows missing or cut "
                 "short: %u of %u; their missing bytes went out as 0xFF (set pixels)",
                 path, (unsigned)bmp_offset, (unsigned)(rows - out.whole_in_file), (unsigned)rows);
        console_note(note);
    }
    if (out.failed > 0) {
        snprintf(note, sizeof note, "brellview: the line to the panel failed after %u of the "
                 "picture's %u rows (%s); rows that did not reach the panel whole: %u; "
                 "check that the board is on and its cable in, then run again",
                 (unsigned)out.first_failed, (unsigned)rows, failure_text(out.first_status),
                 (unsigned)out.failed);
        console_note(note);
    }
}

int stream_bitmap(const char* path, int32_t x0, int32_t y0)
{
    bmp_file = fopen(path, "rb");
    if (bmp_file == nullptr) {
        console_text("Datei kann nicht geöffnet werden ! (");
        console_raw(path);
        console_text(")");
        wait_for_key();
        return BMP_CANNOT_OPEN;
    }
    bmp_offset = 0;
    bmp_at_end = false;

    const uint8_t b = next_byte();
    const uint8_t m = next_byte();
    if (b != 'B' || m != 'M')
        return reject("Ungültige Datei !");
    skip_bytes(8);  // file size, reserved
    const uint32_t data_offset = next_u32();
    skip_bytes(4);  // header size: the fields used all sit in its first 40 bytes
    const int32_t width = (int32_t)next_u32();
    const int32_t height = (int32_t)next_u32();
    if (width < 0)
        return reject("Ungültige Datei !");
    skip_bytes(2);  // planes
    const uint16_t bit_count = next_u16();
    if (next_u32() != 0)
        return reject("Unbekannte Kompression !");
    next_u32();     // image size
    skip_bytes(8);  // resolutions
    const uint32_t colours_used = next_u32();
    skip_bytes(4);  // important colours
    // 2^bit count held in 64 bits; counts beyond that all read as the largest.
    uint64_t colours = colours_used;
    if (colours_used == 0)
        colours = bit_count < 63 ? (uint64_t)1 << bit_count : (uint64_t)INT64_MAX;
    if (colours != 2) {
        close_file();
        console_text("Es werden nur 2 Farben SW BMPs unterstützt ! (BMP Datei hat ");
        console_number((int64_t)colours);
        console_text(" Farben)");
        wait_for_key();
        return BMP_REJECTED;
    }
    skip_bytes(8);  // the two palette entries
    // Larger information headers (108, 124 bytes) put the rows further on.
    if (data_offset > bmp_offset)
        skip_bytes(data_offset - bmp_offset);

    show_number("Breite : ", width);
    show_number("Höhe   : ", height);
    show_number("Farben : ", (int64_t)colours);

    const RowsOutcome out = stream_rows(x0, y0, width, height);
    close_file();
    report_rows(path, height < 0 ? 0u - (uint32_t)height : (uint32_t)height, out);
    wait_for_key();
    return out.failed > 0 ? BMP_LINE_LOST : BMP_STREAMED;
}
