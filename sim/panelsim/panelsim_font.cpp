// The board's font reader, PSF1 and PSF2.  Written apart from the LCDd
// module's reader (lcdd/font_psf.cpp) on purpose: the LCDd end-to-end test
// decodes the module's line with panelsim, so the two readers check each
// other instead of sharing one fault.
#include "panelsim_font.h"

#include <string.h>
#include <zlib.h>

// Big enough for a 512-glyph 32x16 PSF2 font with its Unicode table.
static uint8_t file_buffer[256 * 1024];

enum { NO_GLYPH = -1 };

// Where glyphs and table lie in file_buffer, in one shape for both formats; after parse_header
// only read_table still asks which format it is.
struct Layout {
    uint32_t glyph_count;
    uint32_t height;
    uint32_t glyph_bytes;  // bytes of one glyph
    size_t glyphs_at;      // offset of glyph 0
    size_t table_at;       // offset of the Unicode table, 0 when there is none
    bool psf2;
};

static uint32_t le32(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Fills l from the header and checks it against size before anything is read at these offsets.
// PSF_OK means that every glyph lies within the file and that table_at, when set, is at most size.
static int parse_header(const uint8_t* b, size_t size, Layout* l)
{
    if (size >= 4 && b[0] == 0x36 && b[1] == 0x04) {  // PSF1
        const uint8_t mode = b[2];
        l->psf2 = false;
        l->glyph_count = (mode & 0x01) ? 512 : 256;
        l->height = b[3];
        l->glyph_bytes = b[3];
        l->glyphs_at = 4;
        l->table_at = (mode & 0x06) ? 4 + (size_t)l->glyph_count * l->glyph_bytes : 0;
    } else if (size >= 32 && b[0] == 0x72 && b[1] == 0xB5 && b[2] == 0x4A && b[3] == 0x86) {
        const uint32_t header_size = le32(b + 8), flags = le32(b + 12);
        l->psf2 = true;
        l->glyph_count = le32(b + 16);
        l->glyph_bytes = le32(b + 20);
        l->height = le32(b + 24);
        const uint32_t width = le32(b + 28);
        if (header_size < 32 || header_size > size || l->glyph_count == 0 ||
            l->glyph_count > 65536)
            return PSF_BAD_FORMAT;
        if (width != 8)
            return PSF_NOT_8_WIDE;
        // At 8 pixels wide a row is one byte, so a glyph has as many bytes as rows.
        if (l->glyph_bytes != l->height)
            return PSF_BAD_FORMAT;
        l->glyphs_at = header_size;
        l->table_at = (flags & 1) ? header_size + (size_t)l->glyph_count * l->glyph_bytes : 0;
    } else {
        return PSF_BAD_FORMAT;
    }
    if (l->height == 0)
        return PSF_BAD_FORMAT;
    // Has to come before the sum below: with at most 65536 glyphs of 32 bytes it stays under 3 MiB
    // and cannot overflow.
    if (l->height > BOARD_GLYPH_MAX_HEIGHT)
        return PSF_TOO_TALL;
    if (l->glyphs_at + (size_t)l->glyph_count * l->glyph_bytes > size)
        return PSF_TRUNCATED;
    return PSF_OK;
}

// Decodes one UTF-8 sequence at p (PSF2 tables); returns its length, 0 if malformed.
static size_t utf8_decode(const uint8_t* p, const uint8_t* end, uint32_t* cp)
{
    // The caller makes sure that p is before end. The bytes C3 A9 give 0x03 << 6 | 0x29 = 0xE9,
    // length 2.
    const uint8_t c = p[0];
    size_t n;
    if (c < 0x80) { *cp = c; return 1; }
    if ((c & 0xE0) == 0xC0) { n = 2; *cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 3; *cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 4; *cp = c & 0x07; }
    else return 0;
    if ((size_t)(end - p) < n)
        return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        *cp = *cp << 6 | (p[i] & 0x3F);
    }
    return n;
}

// Sets glyph_for[cp] for the code points below 256 and notes U+FFFD.
// Only single code points count; sequences (combining forms) are skipped.
static void read_table(const uint8_t* b, size_t size, const Layout* l, int glyph_for[256],
                       int* replacement)
{
    const uint8_t* p = b + l->table_at;
    const uint8_t* end = b + size;
    // Entries come in glyph order, one terminated list per glyph; if the table ends early, what
    // was found so far stays.
    for (uint32_t g = 0; g < l->glyph_count && p < end; ++g) {
        bool in_sequence = false;
        for (;;) {
            uint32_t cp;
            if (!l->psf2) {
                if (end - p < 2)
                    return;
                cp = (uint32_t)p[0] | (uint32_t)p[1] << 8;
                p += 2;
                if (cp == 0xFFFF)
                    break;
                // From the first sequence mark to the glyph's terminator nothing counts, since
                // single code points come before the sequences.
                if (cp == 0xFFFE) { in_sequence = true; continue; }
            } else {
                if (p >= end)
                    return;
                if (*p == 0xFF) { ++p; break; }
                if (*p == 0xFE) { ++p; in_sequence = true; continue; }
                const size_t n = utf8_decode(p, end, &cp);
                // A malformed byte is stepped over alone, so a terminator right behind it still
                // ends the right glyph.
                if (n == 0) { ++p; continue; }
                p += n;
            }
            if (in_sequence)
                continue;
            // The first glyph that names a code point keeps it.
            if (cp < 256 && glyph_for[cp] == NO_GLYPH)
                glyph_for[cp] = (int)g;
            if (cp == 0xFFFD && *replacement == NO_GLYPH)
                *replacement = (int)g;
        }
    }
}

// Reads the whole file into file_buffer, finds the glyph for each byte and copies its rows. The
// buffer is shared, so two loads must not run at the same time.
int psf_load(const char* path, BoardFont* font)
{
    // height stays 0 until the font has passed its checks, so each early return leaves a font that
    // draws nothing.
    memset(font, 0, sizeof *font);
    gzFile f = gzopen(path, "rb");  // reads plain files unchanged
    if (!f)
        return PSF_CANNOT_OPEN;
    size_t size = 0;
    for (;;) {
        if (size == sizeof file_buffer) {
            uint8_t extra;
            const int more = gzread(f, &extra, 1);
            gzclose(f);
            return more > 0 ? PSF_TOO_LARGE : PSF_CANNOT_OPEN;
        }
        const int got = gzread(f, file_buffer + size, (unsigned)(sizeof file_buffer - size));
        if (got < 0) {
            gzclose(f);
            return PSF_CANNOT_OPEN;
        }
        if (got == 0)
            break;
        size += (size_t)got;
    }
    gzclose(f);

    Layout l;
    memset(&l, 0, sizeof l);
    const int status = parse_header(file_buffer, size, &l);
    if (status != PSF_OK)
        return status;

    int glyph_for[256];
    int replacement = NO_GLYPH;
    // Without a table, a font of 128 glyphs leaves bytes 128 to 255 without a glyph; they get the
    // one for '?', index 63, below.
    for (int c = 0; c < 256; ++c)
        glyph_for[c] = l.table_at ? NO_GLYPH : (c < (int)l.glyph_count ? c : NO_GLYPH);
    if (l.table_at)
        read_table(file_buffer, size, &l, glyph_for, &replacement);
    // If '?' is missing too, replacement stays NO_GLYPH and the zeroed rows serve as a blank cell.
    if (replacement == NO_GLYPH)
        replacement = glyph_for[(unsigned char)'?'];

    font->height = (int)l.height;
    for (int c = 0; c < 256; ++c) {
        const int g = glyph_for[c] != NO_GLYPH ? glyph_for[c] : replacement;
        // g is below glyph_count, so the copy stays within the glyphs that parse_header checked.
        if (g != NO_GLYPH)
            memcpy(font->rows[c], file_buffer + l.glyphs_at + (size_t)g * l.glyph_bytes, l.height);
    }
    return PSF_OK;
}

const char* psf_status_text(int status)
{
    switch (status) {
    case PSF_OK: return "ok";
    case PSF_CANNOT_OPEN: return "cannot be read";
    case PSF_BAD_FORMAT: return "is not a PSF font";
    case PSF_NOT_8_WIDE: return "is not 8 pixels wide";
    // The 32 in this text repeats BOARD_GLYPH_MAX_HEIGHT and has to change with it.
    case PSF_TOO_TALL: return "has glyphs taller than 32 rows";
    case PSF_TRUNCATED: return "ends inside its glyphs";
    case PSF_TOO_LARGE: return "is too large";
    default: return "failed";
    }
}
