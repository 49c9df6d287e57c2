// brell_picture drawing: draw_core.h on a packed picture.
#include <brell/brell_picture.h>

#include <string.h>

#include "draw_core.h"

namespace {

// Lets the drawing templates of draw_core.h plot into a packed picture, eight pixels to a byte
// with the leftmost in the top bit. Pixels, lines and text go through those templates, while
// filled boxes and discs cut their ranges to the panel and call set themselves. set has no bounds
// check, so its coordinates must already lie on the panel. Setting ORs a bit in, so shapes add to
// what is already drawn. For x = 10 it touches byte 1 with mask 0x20.
struct PictureCanvas {
    brell_picture* picture;
    void set(int64_t x, int64_t y) { picture->rows[y][x >> 3] |= (uint8_t)(0x80u >> (x & 7)); }
};

}  // namespace

void brell_picture_clear(brell_picture* picture) { memset(picture, 0, sizeof *picture); }

void brell_set_pixel(brell_picture* picture, int32_t x, int32_t y)
{
    PictureCanvas c{picture};
    draw::pixel(c, x, y);
}

int brell_get_pixel(const brell_picture* picture, int32_t x, int32_t y)
{
    if (x < 0 || x >= BRELL_WIDTH || y < 0 || y >= BRELL_HEIGHT)
        return 0;
    // The shift brings the pixel's bit down to bit 0: x = 10 reads byte 1 shifted right by 5.
    return (picture->rows[y][x >> 3] >> (7 - (x & 7))) & 1;
}

void brell_draw_line(brell_picture* picture, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    PictureCanvas c{picture};
    draw::line(c, x1, y1, x2, y2);
}

void brell_set_rotation(brell_rotation* rotation, uint8_t angle_x, uint8_t angle_y, uint8_t angle_z)
{
    draw::rotation(rotation->m, angle_x, angle_y, angle_z);
}

void brell_draw_line3d(brell_picture* picture, int32_t x1, int32_t y1, int32_t z1, int32_t x2, int32_t y2,
                       int32_t z2, uint8_t angle_x, uint8_t angle_y, uint8_t angle_z)
{
    brell_rotation r;
    brell_set_rotation(&r, angle_x, angle_y, angle_z);
    PictureCanvas c{picture};
    draw::line3d(c, r.m, x1, y1, z1, x2, y2, z2);
}

void brell_clear_pixel(brell_picture* picture, int32_t x, int32_t y)
{
    if (x >= 0 && x < BRELL_WIDTH && y >= 0 && y < BRELL_HEIGHT)
        picture->rows[y][x >> 3] &= (uint8_t)~(0x80u >> (x & 7));
}

namespace {

// The box's corners in order, cut to the panel; false when none of it is on it.
bool box_on_panel(int64_t* x1, int64_t* y1, int64_t* x2, int64_t* y2)
{
    // Sorting has to come first: the test and the cuts below take x1 and y1 as the smaller ends.
    if (*x1 > *x2) {
        const int64_t t = *x1;
        *x1 = *x2;
        *x2 = t;
    }
    if (*y1 > *y2) {
        const int64_t t = *y1;
        *y1 = *y2;
        *y2 = t;
    }
    // Tested before the cut, which would otherwise turn a box wholly outside into a strip along
    // the panel's edge.
    if (*x2 < 0 || *y2 < 0 || *x1 >= BRELL_WIDTH || *y1 >= BRELL_HEIGHT)
        return false;
    *x1 = draw::max64(*x1, 0);
    *y1 = draw::max64(*y1, 0);
    *x2 = draw::min64(*x2, BRELL_WIDTH - 1);
    *y2 = draw::min64(*y2, BRELL_HEIGHT - 1);
    return true;
}

// Inside the disc of radius r: nearer the centre than r + 1/2.
inline bool in_disc(int64_t dx, int64_t dy, int64_t r) { return dx * dx + dy * dy <= r * r + r; }

// Tests each pixel of the disc's bounding square, cut to the panel. A centre off the panel still
// draws the part that reaches onto it, and a square wholly outside leaves an empty range. Radius 0
// gives the single centre pixel, a negative one nothing.
void disc(brell_picture* picture, int32_t cx, int32_t cy, int32_t r, bool edge_only)
{
    if (r < 0)
        return;
    PictureCanvas c{picture};
    const int64_t x1 = draw::max64((int64_t)cx - r, 0), x2 = draw::min64((int64_t)cx + r, BRELL_WIDTH - 1);
    const int64_t y1 = draw::max64((int64_t)cy - r, 0), y2 = draw::min64((int64_t)cy + r, BRELL_HEIGHT - 1);
    for (int64_t y = y1; y <= y2; ++y)
        for (int64_t x = x1; x <= x2; ++x) {
            const int64_t dx = x - cx, dy = y - cy;
            // With r = 2 the limit is 6: offset (2, 1) gives 5 and is in, (2, 2) gives 8 and is
            // out.
            if (!in_disc(dx, dy, r))
                continue;
            // A pixel whose four direct neighbours are all inside is interior. The neighbours are
            // judged by the disc, not by the panel, so a disc cut off at the panel's edge gets no
            // false outline there.
            if (edge_only && in_disc(dx - 1, dy, r) && in_disc(dx + 1, dy, r) && in_disc(dx, dy - 1, r) &&
                in_disc(dx, dy + 1, r))
                continue;
            c.set(x, y);
        }
}

// Built byte by byte, so neither the alignment of p nor the host's byte order matters. The casts
// keep the shift by 24 out of signed int.
uint32_t le32(const uint8_t* p) { return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

// One UTF-8 character of text at *at, moved past it; U+FFFD for a byte
// that begins none.
uint32_t next_code_point(const uint8_t* text, size_t length, size_t* at)
{
    const uint8_t b = text[*at];
    const int more = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    // Refuses a stray continuation byte and a character whose last byte would lie past length. For
    // a single byte the added 1 makes the bound harmless, as *at is below length.
    if (more < 0 || *at + (size_t)more >= length + (more == 0 ? 1 : 0)) {
        ++*at;
        return 0xFFFD;
    }
    // The mask keeps the lead byte's payload, 5, 4 or 3 bits. Bytes C3 A9 give 3, then 3 << 6 |
    // 0x29 = 0xE9.
    uint32_t cp = more == 0 ? b : b & (0x3F >> more);
    for (int i = 1; i <= more; ++i) {
        const uint8_t t = text[*at + (size_t)i];
        // Only the lead byte is passed over, so the byte that broke the character is read afresh.
        // In a PSF 2 table this keeps a 0xFF terminator from being swallowed.
        if ((t & 0xC0) != 0x80) {
            ++*at;
            return 0xFFFD;
        }
        cp = cp << 6 | (t & 0x3F);
    }
    *at += (size_t)more + 1;
    return cp;
}

// The glyph of code point cp by the font's table (its number without
// one), or -1.  The table lists each glyph's code points in turn: PSF 1 as
// 16-bit numbers ending in 0xFFFF (0xFFFE begins sequences, not read
// here); PSF 2 as UTF-8 ending in 0xFF (0xFE begins sequences).
int64_t glyph_of(const brell_font* f, uint32_t cp)
{
    // 0 can mean "no table" because a real one starts after the header and glyphs.
    if (f->table == 0)
        return cp < f->glyphs ? (int64_t)cp : -1;
    const uint8_t* d = f->data;
    uint32_t glyph = 0;
    bool in_sequences = false;
    if (!f->psf2) {
        for (uint32_t at = f->table; at + 1 < f->size && glyph < f->glyphs; at += 2) {
            const uint32_t v = d[at] | (uint32_t)d[at + 1] << 8;
            if (v == 0xFFFF) {
                ++glyph;
                in_sequences = false;
            } else if (v == 0xFFFE) {
                in_sequences = true;
            } else if (!in_sequences && v == cp) {
                // The first match wins, so a code point listed twice gets the lower glyph.
                return glyph;
            }
        }
        return -1;
    }
    for (size_t at = f->table; at < f->size && glyph < f->glyphs;) {
        if (d[at] == 0xFF) {
            ++glyph;
            in_sequences = false;
            ++at;
        } else if (d[at] == 0xFE) {
            in_sequences = true;
            // The decode must stay first in this condition, since it is what advances at. Were
            // in_sequences tested first, the loop would never get past a sequence's characters.
            ++at;
        } else if (next_code_point(d, f->size, &at) == cp && !in_sequences) {
            return glyph;
        }
    }
    return -1;
}

}  // namespace

void brell_draw_box(brell_picture* picture, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    // Its four sides: the rows and columns of the lines.
    brell_draw_line(picture, x1, y1, x2, y1);
    brell_draw_line(picture, x1, y2, x2, y2);
    brell_draw_line(picture, x1, y1, x1, y2);
    brell_draw_line(picture, x2, y1, x2, y2);
}

// Both corners are included and may come in either order; equal corners fill one pixel.
void brell_fill_box(brell_picture* picture, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    int64_t a = x1, b = y1, c = x2, d = y2;
    if (!box_on_panel(&a, &b, &c, &d))
        return;
    PictureCanvas canvas{picture};
    for (int64_t y = b; y <= d; ++y)
        for (int64_t x = a; x <= c; ++x)
            canvas.set(x, y);
}

void brell_fill_disc(brell_picture* picture, int32_t cx, int32_t cy, int32_t r) { disc(picture, cx, cy, r, false); }

void brell_draw_circle(brell_picture* picture, int32_t cx, int32_t cy, int32_t r) { disc(picture, cx, cy, r, true); }

// The font keeps a pointer into data, which must outlive it. Fields are filled in before they are
// checked, so use the font only after BRELL_OK.
brell_status brell_font_from_psf(brell_font* font, const uint8_t* data, uint32_t size)
{
    memset(font, 0, sizeof *font);
    font->data = data;
    font->size = size;
    if (size >= 4 && data[0] == 0x36 && data[1] == 0x04) {
        // PSF 1: mode, glyph height; 8 pixels wide; 256 glyphs, or 512.
        font->glyphs = (data[2] & 0x01) ? 512 : 256;
        font->width = 8;
        font->height = data[3];
        font->glyph_bytes = data[3];
        font->first_glyph = 4;
        // Summed in 64 bits so that the glyph area cannot wrap round and appear to fit.
        if ((uint64_t)4 + (uint64_t)font->glyphs * font->glyph_bytes > size || font->height == 0)
            return BRELL_FONT_DAMAGED;
        if (data[2] & 0x06)  // a Unicode table (with or without sequences)
            font->table = 4 + font->glyphs * font->glyph_bytes;
        return font->table < size || font->table == 0 ? BRELL_OK : BRELL_FONT_DAMAGED;
    }
    if (size >= 32 && le32(data) == 0x864AB572u) {
        const uint32_t header = le32(data + 8), flags = le32(data + 12);
        font->psf2 = 1;
        font->glyphs = le32(data + 16);
        font->glyph_bytes = le32(data + 20);
        font->height = le32(data + 24);
        font->width = le32(data + 28);
        font->first_glyph = header;
        if (font->width == 0 || font->height == 0 || font->width > 64 || font->height > 128 ||
            font->glyph_bytes != font->height * ((font->width + 7) / 8) || header < 32 ||
            (uint64_t)header + (uint64_t)font->glyphs * font->glyph_bytes > size)
            return BRELL_FONT_DAMAGED;
        // The check above bounds this sum by size, so 32 bits hold it.
        if (flags & 1)
            font->table = header + font->glyphs * font->glyph_bytes;
        return BRELL_OK;
    }
    return BRELL_FONT_DAMAGED;
}

int32_t brell_draw_text(brell_picture* picture, const brell_font* font, int32_t x, int32_t y, const char* text)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
    const size_t length = strlen(text);
    const uint32_t row_bytes = (font->width + 7) / 8;
    const int64_t question = glyph_of(font, '?');
    int64_t at_x = x;
    PictureCanvas c{picture};
    for (size_t at = 0; at < length;) {
        int64_t g = glyph_of(font, next_code_point(bytes, length, &at));
        if (g < 0)
            g = question >= 0 ? question : 0;
        const uint8_t* glyph = font->data + font->first_glyph + (size_t)g * font->glyph_bytes;
        // Rows are padded to whole bytes: at width 9, column 8 is the top bit of the second byte.
        // Only set bits are drawn, so the background shows through.
        for (uint32_t row = 0; row < font->height; ++row)
            for (uint32_t col = 0; col < font->width; ++col)
                if (glyph[row * row_bytes + col / 8] & (0x80u >> (col % 8)))
                    draw::pixel(c, at_x + col, (int64_t)y + row);
        at_x += font->width;
    }
    // The pen runs in 64 bits and the x after the last character is clamped to int32_t, so long
    // text cannot wrap it.
    return (int32_t)draw::min64(draw::max64(at_x, INT32_MIN), INT32_MAX);
}
