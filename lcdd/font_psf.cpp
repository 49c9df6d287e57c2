// PC Screen Font reader for any cell size.  PSF1 cells are 8 pixels wide;
// PSF2 gives width and height in its header, each glyph row padded to whole
// bytes.  Both may carry a Unicode table after the glyphs: per glyph a list
// of code points (PSF1: 16-bit little endian, PSF2: UTF-8), 0xFFFE / 0xFE
// starting sequences of combining forms, 0xFFFF / 0xFF ending the glyph.
// The virtual panel has a reader of its own (sim/panelsim/panelsim_font.cpp),
// kept apart on purpose as the independent side of the end-to-end test.
#include "brell_lcdd.h"

#include <algorithm>

#include <string.h>
#include <zlib.h>

// A 512-glyph 32x64 PSF2 font with its table fits; only init reads fonts.
static uint8_t file_bytes[512 * 1024];

namespace {

enum { NO_GLYPH = -1, REPLACEMENT_CHARACTER = 0xFFFD };

struct PsfLayout {
    uint32_t glyph_count;
    uint32_t width, height;
    uint32_t glyph_bytes;
    size_t glyphs_at;
    size_t table_at;  // 0: no Unicode table
    bool utf8_table;
};

uint32_t le32(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

int read_layout(const uint8_t* b, size_t size, PsfLayout* l)
{
    memset(l, 0, sizeof *l);
    if (size >= 4 && b[0] == 0x36 && b[1] == 0x04) {
        l->glyph_count = (b[2] & 0x01) ? 512 : 256;
        l->width = 8;
        l->height = l->glyph_bytes = b[3];
        l->glyphs_at = 4;
        l->table_at = (b[2] & 0x06) ? 4 + (size_t)l->glyph_count * l->glyph_bytes : 0;
    } else if (size >= 32 && le32(b) == 0x864AB572u) {
        const uint32_t header_size = le32(b + 8);
        l->glyph_count = le32(b + 16);
        l->glyph_bytes = le32(b + 20);
        l->height = le32(b + 24);
        l->width = le32(b + 28);
        l->glyphs_at = header_size;
        l->utf8_table = true;
        if (header_size < 32 || header_size > size || l->glyph_count == 0 ||
            l->glyph_count > 65536 || l->width == 0 || l->width > 4096 ||
            l->glyph_bytes != l->height * ((l->width + 7) / 8))
            return FONT_NOT_PSF;
        l->table_at = (le32(b + 12) & 1) ? header_size + (size_t)l->glyph_count * l->glyph_bytes : 0;
    } else {
        return FONT_NOT_PSF;
    }
    if (l->height == 0)
        return FONT_NOT_PSF;
    if (l->width > FONT_MAX_WIDTH || l->height > FONT_MAX_HEIGHT)
        return FONT_TOO_BIG;
    if (l->glyphs_at + (size_t)l->glyph_count * l->glyph_bytes > size)
        return FONT_TRUNCATED;
    return FONT_OK;
}

// One code point of a table entry; returns its length, 0 at the end of the
// file.  *cp is 0xFFFF for the glyph end, 0xFFFE for a sequence start and
// 0xFFFFFFFF for a malformed UTF-8 byte (skipped).
size_t next_code_point(const uint8_t* p, const uint8_t* end, bool utf8, uint32_t* cp)
{
    if (!utf8) {
        if (end - p < 2)
            return 0;
        *cp = (uint32_t)p[0] | (uint32_t)p[1] << 8;
        return 2;
    }
    if (p >= end)
        return 0;
    if (*p >= 0xFE) {
        *cp = *p == 0xFF ? 0xFFFF : 0xFFFE;
        return 1;
    }
    size_t n = 1;
    *cp = *p;
    if ((*p & 0xE0) == 0xC0) { n = 2; *cp = *p & 0x1F; }
    else if ((*p & 0xF0) == 0xE0) { n = 3; *cp = *p & 0x0F; }
    else if ((*p & 0xF8) == 0xF0) { n = 4; *cp = *p & 0x07; }
    else if (*p >= 0x80) { *cp = 0xFFFFFFFFu; return 1; }
    if ((size_t)(end - p) < n) {
        *cp = 0xFFFFFFFFu;
        return 1;
    }
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            *cp = 0xFFFFFFFFu;
            return 1;
        }
        *cp = *cp << 6 | (p[i] & 0x3F);
    }
    return n;
}

// glyph_for[c] for the Latin-1 code points; *replacement for U+FFFD; the
// code points past Latin-1 into font's beyond table, unsorted.
void read_unicode_table(const uint8_t* b, size_t size, const PsfLayout* l, int glyph_for[256],
                        int* replacement, CellFont* font)
{
    const uint8_t* p = b + l->table_at;
    const uint8_t* end = b + size;
    bool in_sequence = false;
    uint32_t glyph = 0;
    while (glyph < l->glyph_count) {
        uint32_t cp;
        const size_t n = next_code_point(p, end, l->utf8_table, &cp);
        if (n == 0)
            return;
        p += n;
        if (cp == 0xFFFF) {
            ++glyph;
            in_sequence = false;
        } else if (cp == 0xFFFE) {
            in_sequence = true;
        } else if (!in_sequence) {
            if (cp < 256 && glyph_for[cp] == NO_GLYPH)
                glyph_for[cp] = (int)glyph;
            else if (cp >= 256 && cp < 0x110000 && glyph < FONT_MAX_GLYPHS && font->beyond_count < FONT_MAX_BEYOND) {
                font->beyond_code[font->beyond_count] = cp;
                font->beyond_glyph[font->beyond_count++] = (uint16_t)glyph;
            }
            if (cp == REPLACEMENT_CHARACTER && *replacement == NO_GLYPH)
                *replacement = (int)glyph;
        }
    }
}

// The whole file, inflated when gzipped; 0 if it cannot be read or is too big.
size_t read_font_file(const char* path, int* status)
{
    *status = FONT_CANNOT_READ;
    gzFile f = gzopen(path, "rb");  // plain files are read unchanged
    if (!f)
        return 0;
    size_t size = 0;
    int got;
    while (size < sizeof file_bytes &&
           (got = gzread(f, file_bytes + size, (unsigned)(sizeof file_bytes - size))) > 0)
        size += (size_t)got;
    uint8_t extra;
    if (size == sizeof file_bytes && gzread(f, &extra, 1) > 0)
        *status = FONT_TOO_BIG;
    else if (gzeof(f))
        *status = FONT_OK;
    gzclose(f);
    return *status == FONT_OK ? size : 0;
}

}  // namespace

int font_load(const char* path, CellFont* font)
{
    int status;
    const size_t size = read_font_file(path, &status);
    if (status != FONT_OK)
        return status;
    PsfLayout l;
    status = read_layout(file_bytes, size, &l);
    if (status != FONT_OK)
        return status;

    // Built aside: on failure font stays as it was.
    static CellFont loaded;
    memset(&loaded, 0, sizeof loaded);
    int glyph_for[256];
    int replacement = NO_GLYPH;
    for (int c = 0; c < 256; ++c)
        glyph_for[c] = (l.table_at == 0 && (uint32_t)c < l.glyph_count) ? c : NO_GLYPH;
    if (l.table_at != 0)
        read_unicode_table(file_bytes, size, &l, glyph_for, &replacement, &loaded);
    if (replacement == NO_GLYPH)
        replacement = glyph_for[(unsigned char)'?'];

    *font = loaded;
    // Sorted by code point for font_glyph's search; the first glyph a code
    // point is named for wins.
    {
        struct Entry {
            uint32_t code;
            uint16_t glyph;
        };
        static Entry entries[FONT_MAX_BEYOND];
        const int n = font->beyond_count;
        for (int i = 0; i < n; ++i)
            entries[i] = {font->beyond_code[i], font->beyond_glyph[i]};
        std::stable_sort(entries, entries + n, [](const Entry& a, const Entry& b) { return a.code < b.code; });
        int kept = 0;
        for (int i = 0; i < n; ++i)
            if (kept == 0 || entries[i].code != font->beyond_code[kept - 1]) {
                font->beyond_code[kept] = entries[i].code;
                font->beyond_glyph[kept++] = entries[i].glyph;
            }
        font->beyond_count = kept;
    }
    for (uint32_t g = 0; g < l.glyph_count && g < FONT_MAX_GLYPHS; ++g)
        memcpy(font->store[g], file_bytes + l.glyphs_at + (size_t)g * l.glyph_bytes, l.glyph_bytes);
    if (replacement != NO_GLYPH)
        memcpy(font->replacement, file_bytes + l.glyphs_at + (size_t)replacement * l.glyph_bytes, l.glyph_bytes);
    font->width = (int)l.width;
    font->height = (int)l.height;
    font->row_bytes = (int)((l.width + 7) / 8);
    for (int c = 0; c < 256; ++c) {
        const int g = glyph_for[c] != NO_GLYPH ? glyph_for[c] : replacement;
        if (g != NO_GLYPH)
            memcpy(font->glyphs[c], file_bytes + l.glyphs_at + (size_t)g * l.glyph_bytes,
                   l.glyph_bytes);
    }
    return FONT_OK;
}

size_t utf8_code_point(const uint8_t* p, const uint8_t* end, uint32_t* cp)
{
    if (p >= end)
        return 0;
    if (*p >= 0xFE) {  // never in UTF-8 (the PSF table's markers)
        *cp = 0xFFFD;
        return 1;
    }
    const size_t n = next_code_point(p, end, true, cp);
    if (*cp == 0xFFFFFFFFu)
        *cp = 0xFFFD;
    return n;
}

const uint8_t* font_glyph(const CellFont* font, uint32_t cp)
{
    if (cp < 256)
        return font->glyphs[cp];
    const uint32_t* end = font->beyond_code + font->beyond_count;
    const uint32_t* at = std::lower_bound(font->beyond_code, end, cp);
    return at != end && *at == cp ? font->store[font->beyond_glyph[at - font->beyond_code]] : font->replacement;
}

const char* font_status_text(int status)
{
    switch (status) {
    case FONT_OK: return "loaded";
    case FONT_CANNOT_READ: return "cannot be read";
    case FONT_NOT_PSF: return "is not a PSF console font";
    case FONT_TOO_BIG: return "has cells larger than 32x64 pixels or is too large";
    case FONT_TRUNCATED: return "ends inside its glyphs";
    default: return "cannot be used";
    }
}
