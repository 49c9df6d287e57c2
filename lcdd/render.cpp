// Drawing into the module's picture.  All of it works on pixels of the
// character grid (columns x rows whole cells from the top left corner), so
// nothing ever lands in the strip right of or below the last whole cell.
#include "brell_lcdd.h"

#include <string.h>

#include "lcdd_api.h"

namespace {

// Icon designs on an 8x8 grid per cell, bit (8 * cells - 1 - x) of row y
// the pixel x; scaled by whole steps to the cell and centred in it.
struct IconDesign {
    int code;
    int cells;     // 1 or 2
    bool mirror;   // draw the rows mirrored left to right
    uint16_t rows[8];
};

const IconDesign icon_designs[] = {
    {LCDD_ICON_HEART_OPEN, 1, false, {0x00, 0x6C, 0x92, 0x82, 0x44, 0x28, 0x10, 0x00}},
    {LCDD_ICON_HEART_FILLED, 1, false, {0x00, 0x6C, 0xFE, 0xFE, 0x7C, 0x38, 0x10, 0x00}},
    {LCDD_ICON_ARROW_UP, 1, false, {0x10, 0x38, 0x54, 0x92, 0x10, 0x10, 0x10, 0x00}},
    {LCDD_ICON_ARROW_DOWN, 1, false, {0x00, 0x10, 0x10, 0x10, 0x92, 0x54, 0x38, 0x10}},
    {LCDD_ICON_ARROW_LEFT, 1, false, {0x10, 0x20, 0x40, 0xFE, 0x40, 0x20, 0x10, 0x00}},
    {LCDD_ICON_ARROW_RIGHT, 1, false, {0x10, 0x08, 0x04, 0xFE, 0x04, 0x08, 0x10, 0x00}},
    {LCDD_ICON_CHECKBOX_OFF, 1, false, {0xFE, 0x82, 0x82, 0x82, 0x82, 0x82, 0xFE, 0x00}},
    {LCDD_ICON_CHECKBOX_ON, 1, false, {0xFE, 0x82, 0x86, 0x8A, 0xD2, 0xA2, 0xFE, 0x00}},
    {LCDD_ICON_CHECKBOX_GRAY, 1, false, {0xFE, 0xAA, 0xD6, 0xAA, 0xD6, 0xAA, 0xFE, 0x00}},
    {LCDD_ICON_SELECTOR_AT_LEFT, 1, false, {0x80, 0xC0, 0xE0, 0xF0, 0xE0, 0xC0, 0x80, 0x00}},
    {LCDD_ICON_SELECTOR_AT_RIGHT, 1, true, {0x80, 0xC0, 0xE0, 0xF0, 0xE0, 0xC0, 0x80, 0x00}},
    {LCDD_ICON_ELLIPSIS, 1, false, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x92, 0x00}},
    {LCDD_ICON_STOP, 2, false, {0x0000, 0x07E0, 0x07E0, 0x07E0, 0x07E0, 0x07E0, 0x07E0, 0x0000}},
    {LCDD_ICON_PAUSE, 2, false, {0x0000, 0x0E70, 0x0E70, 0x0E70, 0x0E70, 0x0E70, 0x0E70, 0x0000}},
    {LCDD_ICON_PLAY, 2, false, {0x0000, 0x0400, 0x0600, 0x0700, 0x0780, 0x0700, 0x0600, 0x0400}},
    {LCDD_ICON_PLAYR, 2, true, {0x0000, 0x0400, 0x0600, 0x0700, 0x0780, 0x0700, 0x0600, 0x0400}},
    {LCDD_ICON_FF, 2, false, {0x0000, 0x1080, 0x18C0, 0x1CE0, 0x1EF0, 0x1CE0, 0x18C0, 0x1080}},
    {LCDD_ICON_FR, 2, true, {0x0000, 0x1080, 0x18C0, 0x1CE0, 0x1EF0, 0x1CE0, 0x18C0, 0x1080}},
    {LCDD_ICON_NEXT, 2, false, {0x0000, 0x0860, 0x0C60, 0x0E60, 0x0F60, 0x0E60, 0x0C60, 0x0860}},
    {LCDD_ICON_PREV, 2, true, {0x0000, 0x0860, 0x0C60, 0x0E60, 0x0F60, 0x0E60, 0x0C60, 0x0860}},
    {LCDD_ICON_REC, 2, false, {0x0000, 0x03C0, 0x07E0, 0x07E0, 0x07E0, 0x07E0, 0x03C0, 0x0000}},
};

// Pixel rectangle [x0, x1) x [y0, y1).  64-bit: LCDd forwards some widget
// coordinates unchecked, and any int times a cell size must not overflow.
struct Box {
    int64_t x0, y0, x1, y1;
};

// b cut to the grid; empty (x0 >= x1 or y0 >= y1) when it lies off it.
Box grid_cut(const Canvas* c, Box b)
{
    const int64_t w = (int64_t)c->columns * c->font->width, h = (int64_t)c->rows * c->font->height;
    if (b.x0 < 0) b.x0 = 0;
    if (b.y0 < 0) b.y0 = 0;
    if (b.x1 > w) b.x1 = w;
    if (b.y1 > h) b.y1 = h;
    return b;
}

Box cells_box(const Canvas* c, int64_t column, int64_t row, int64_t columns, int64_t rows)
{
    const int64_t cw = c->font->width, ch = c->font->height;
    return grid_cut(c, {column * cw, row * ch, (column + columns) * cw, (row + rows) * ch});
}

// Only for pixels on the grid, which are all inside the picture.
void put_pixel(const Canvas* c, int64_t x, int64_t y, bool on)
{
    uint8_t& byte = c->picture->rows[y][x >> 3];
    const uint8_t bit = (uint8_t)(0x80 >> (x & 7));
    byte = on ? (uint8_t)(byte | bit) : (uint8_t)(byte & ~bit);
}

void fill(const Canvas* c, Box b, bool on)
{
    b = grid_cut(c, b);
    for (int64_t y = b.y0; y < b.y1; ++y)
        for (int64_t x = b.x0; x < b.x1; ++x)
            put_pixel(c, x, y, on);
}

bool glyph_pixel(const CellFont* f, const uint8_t* glyph, int x, int y)
{
    return (glyph[y * f->row_bytes + (x >> 3)] >> (7 - (x & 7))) & 1;
}

// A glyph stretched sx times across and sy times down from (x0, y0), set
// and clear pixels alike, inside clip (already cut to the grid).
void draw_glyph(const Canvas* c, int64_t x0, int64_t y0, const uint8_t* glyph, int sx, int sy, const Box& clip)
{
    const CellFont* f = c->font;
    for (int64_t y = clip.y0; y < clip.y1; ++y)
        for (int64_t x = clip.x0; x < clip.x1; ++x) {
            const int64_t gx = (x - x0) / sx, gy = (y - y0) / sy;
            if (x >= x0 && y >= y0 && gx < f->width && gy < f->height)
                put_pixel(c, x, y, glyph_pixel(f, glyph, (int)gx, (int)gy));
        }
}

// Pixel (x, y) of a design, mirrored as it says.
bool design_bit(const IconDesign* d, int x, int y)
{
    const int bits = 8 * d->cells;
    const int bx = d->mirror ? bits - 1 - x : x;
    return (d->rows[y] >> (bits - 1 - bx)) & 1;
}

// Pixels of a bar: LCDd turns a widget's pixel length L over n pixels into
// promille = floor(1000 * L / n), so rounding the share up gives L back.
int64_t bar_pixels(int64_t pixels, int promille)
{
    if (promille < 0)
        promille = 0;
    if (promille > 1000)
        promille = 1000;
    return (pixels * promille + 999) / 1000;
}

}  // namespace

void canvas_init(Canvas* canvas, Picture* picture, const CellFont* font)
{
    canvas->picture = picture;
    canvas->font = font;
    canvas->columns = BRELL_WIDTH / font->width;
    canvas->rows = BRELL_HEIGHT / font->height;
}

void render_clear(const Canvas* canvas) { memset(canvas->picture, 0, sizeof *canvas->picture); }

void render_char(const Canvas* c, int64_t column, int64_t row, uint8_t ch)
{
    render_code_point(c, column, row, ch);  // ISO 8859-1: the byte is the code point
}

void render_code_point(const Canvas* c, int64_t column, int64_t row, uint32_t cp)
{
    const Box cell = cells_box(c, column, row, 1, 1);
    draw_glyph(c, column * c->font->width, row * c->font->height, font_glyph(c->font, cp), 1, 1, cell);
}

void render_hbar(const Canvas* c, int64_t column, int64_t row, int64_t len, int promille)
{
    if (len <= 0)
        return;
    const int64_t cw = c->font->width, ch = c->font->height;
    // A pixel of gap above and below keeps bars in adjacent rows apart.
    const int64_t gap = ch >= 3 ? 1 : 0;
    const int64_t length = bar_pixels(len * cw, promille);
    fill(c, {column * cw, row * ch + gap, column * cw + length, (row + 1) * ch - gap}, true);
}

void render_vbar(const Canvas* c, int64_t column, int64_t row, int64_t len, int promille)
{
    if (len <= 0)
        return;
    const int64_t cw = c->font->width, ch = c->font->height;
    const int64_t gap = cw >= 3 ? 1 : 0;
    const int64_t length = bar_pixels(len * ch, promille);
    const int64_t bottom = (row + 1) * ch;
    fill(c, {column * cw + gap, bottom - length, (column + 1) * cw - gap, bottom}, true);
}

int render_icon(const Canvas* c, int64_t column, int64_t row, int icon)
{
    if (icon == LCDD_ICON_BLOCK_FILLED) {
        fill(c, cells_box(c, column, row, 1, 1), true);
        return 0;
    }
    const IconDesign* d = nullptr;
    for (const IconDesign& candidate : icon_designs)
        if (candidate.code == icon)
            d = &candidate;
    if (d == nullptr)
        return -1;
    const int64_t cw = c->font->width, ch = c->font->height;
    const Box box = cells_box(c, column, row, d->cells, 1);
    fill(c, box, false);
    const int bits = 8 * d->cells;
    const int64_t step = cw / 8 < ch / 8 ? cw / 8 : ch / 8;
    if (step >= 1) {
        // Cells of 8x8 pixels and more: the design in whole steps, centred.
        const int64_t x0 = column * cw + (d->cells * cw - bits * step) / 2;
        const int64_t y0 = row * ch + (ch - 8 * step) / 2;
        for (int64_t y = box.y0; y < box.y1; ++y)
            for (int64_t x = box.x0; x < box.x1; ++x)
                if (x >= x0 && y >= y0 && x < x0 + bits * step && y < y0 + 8 * step &&
                    design_bit(d, (int)((x - x0) / step), (int)((y - y0) / step)))
                    put_pixel(c, x, y, true);
        return 0;
    }
    // Smaller cells: the design's inked part, centred as it is where it
    // fits, else sampled down keeping its first and last column and row,
    // so that outlines stay closed.
    int first_col = bits, last_col = -1, first_row = 8, last_row = -1;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < bits; ++x)
            if (design_bit(d, x, y)) {
                first_col = x < first_col ? x : first_col;
                last_col = x > last_col ? x : last_col;
                first_row = y < first_row ? y : first_row;
                last_row = y > last_row ? y : last_row;
            }
    const int64_t ink_w = last_col - first_col + 1, ink_h = last_row - first_row + 1;
    const int64_t w = ink_w < d->cells * cw ? ink_w : d->cells * cw;
    const int64_t h = ink_h < ch ? ink_h : ch;
    const int64_t x0 = column * cw + (d->cells * cw - w) / 2;
    const int64_t y0 = row * ch + (ch - h) / 2;
    for (int64_t y = box.y0; y < box.y1; ++y)
        for (int64_t x = box.x0; x < box.x1; ++x) {
            if (x < x0 || y < y0 || x >= x0 + w || y >= y0 + h)
                continue;
            const int64_t dx = w > 1 ? (x - x0) * (ink_w - 1) / (w - 1) : 0;
            const int64_t dy = h > 1 ? (y - y0) * (ink_h - 1) / (h - 1) : 0;
            if (design_bit(d, first_col + (int)dx, first_row + (int)dy))
                put_pixel(c, x, y, true);
        }
    return 0;
}

void render_num(const Canvas* c, int64_t column, int digit)
{
    if (digit < 0 || digit > 10)
        return;
    const int cw = c->font->width;
    // The font's own glyph, three cells wide and four tall, from the top
    // row.  The colon takes one cell: its glyph at the digits' scale, cut
    // to the middle third, so its dots are as heavy as the digits' strokes.
    if (digit == 10) {
        const Box box = cells_box(c, column, 0, 1, 4);
        fill(c, box, false);
        draw_glyph(c, column * cw - cw, 0, c->font->glyphs[(uint8_t)':'], 3, 4, box);
        return;
    }
    const Box box = cells_box(c, column, 0, 3, 4);
    fill(c, box, false);
    draw_glyph(c, column * cw, 0, c->font->glyphs['0' + digit], 3, 4, box);
}

void render_cursor(const Canvas* c, int64_t column, int64_t row, int type)
{
    const Box cell = cells_box(c, column, row, 1, 1);
    if (cell.x0 >= cell.x1 || cell.y0 >= cell.y1)
        return;
    if (type == LCDD_CURSOR_BLOCK || type == LCDD_CURSOR_DEFAULT_ON) {
        for (int64_t y = cell.y0; y < cell.y1; ++y)
            for (int64_t x = cell.x0; x < cell.x1; ++x)
                c->picture->rows[y][x >> 3] ^= (uint8_t)(0x80 >> (x & 7));
    } else if (type == LCDD_CURSOR_UNDER) {
        const int thickness = c->font->height >= 8 ? c->font->height / 8 : 1;
        fill(c, {cell.x0, cell.y1 - thickness, cell.x1, cell.y1}, true);
    }
}
