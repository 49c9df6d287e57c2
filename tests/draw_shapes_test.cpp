// The picture's boxes, discs, circles and text, each against a reference
// written plainly here: the pixels a shape must set, and a console font's
// glyphs as the PSF formats lay them out (fonts made here, and one of
// Debian's own).
#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <brell/brell_picture.h>

namespace {

// Pixels where the picture differs from want over the whole panel.
int wrong_pixels(const brell_picture& p, const std::function<bool(int, int)>& want)
{
    int wrong = 0;
    for (int y = 0; y < BRELL_HEIGHT; ++y)
        for (int x = 0; x < BRELL_WIDTH; ++x)
            wrong += brell_get_pixel(&p, x, y) != (want(x, y) ? 1 : 0);
    return wrong;
}

TEST(Shapes, BoxesFramedAndFilled)
{
    const struct {
        int x1, y1, x2, y2;
    } boxes[] = {{10, 20, 30, 25}, {30, 25, 10, 20}, {600, 400, 700, 500}, {-5, -5, 3, 3}, {7, 7, 7, 7}};
    for (const auto& b : boxes) {
        SCOPED_TRACE(testing::Message() << b.x1 << "," << b.y1 << " " << b.x2 << "," << b.y2);
        const int left = std::min(b.x1, b.x2), right = std::max(b.x1, b.x2);
        const int top = std::min(b.y1, b.y2), bottom = std::max(b.y1, b.y2);
        const auto inside = [&](int x, int y) { return x >= left && x <= right && y >= top && y <= bottom; };
        brell_picture p = {};
        brell_fill_box(&p, b.x1, b.y1, b.x2, b.y2);
        EXPECT_EQ(wrong_pixels(p, inside), 0) << "filled";
        brell_picture frame = {};
        brell_draw_box(&frame, b.x1, b.y1, b.x2, b.y2);
        EXPECT_EQ(wrong_pixels(frame, [&](int x, int y) {
                      return inside(x, y) && (x == left || x == right || y == top || y == bottom);
                  }), 0) << "framed";
    }
    brell_picture far = {};
    brell_fill_box(&far, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);  // the whole panel, at once
    EXPECT_EQ(wrong_pixels(far, [](int, int) { return true; }), 0);
    brell_clear_pixel(&far, 5, 6);
    brell_clear_pixel(&far, -1, 6);  // off the panel: nothing
    EXPECT_EQ(wrong_pixels(far, [](int x, int y) { return !(x == 5 && y == 6); }), 0);
}

TEST(Shapes, DiscsAndCircles)
{
    for (const int r : {0, 1, 2, 5, 37}) {
        for (const auto& centre : {std::pair<int, int>{320, 240}, std::pair<int, int>{2, 478}}) {
            SCOPED_TRACE(testing::Message() << "r " << r << " at " << centre.first << "," << centre.second);
            // Nearer the centre than r + 1/2: dx^2 + dy^2 < r^2 + r + 1/4.
            const auto in = [&](int x, int y) {
                const double dx = x - centre.first, dy = y - centre.second;
                return dx * dx + dy * dy < (r + 0.5) * (r + 0.5);
            };
            brell_picture disc = {}, circle = {};
            brell_fill_disc(&disc, centre.first, centre.second, r);
            brell_draw_circle(&circle, centre.first, centre.second, r);
            EXPECT_EQ(wrong_pixels(disc, in), 0) << "disc";
            EXPECT_EQ(wrong_pixels(circle, [&](int x, int y) {
                          return in(x, y) && !(in(x - 1, y) && in(x + 1, y) && in(x, y - 1) && in(x, y + 1));
                      }), 0) << "circle";
        }
    }
    brell_picture none = {};
    brell_fill_disc(&none, 10, 10, -1);
    EXPECT_EQ(wrong_pixels(none, [](int, int) { return false; }), 0);
}

// A PSF 2 font of four 5x3 glyphs (a row a byte): 0 blank, 1 a bar on top,
// 2 a cross, 3 a frame; its table: glyph 1 is 'A', glyph 2 'ä' (U+00E4)
// and the sequence "a" + U+0308, glyph 3 '?'.
std::vector<uint8_t> psf2_font()
{
    std::vector<uint8_t> f = {0x72, 0xB5, 0x4A, 0x86, 0, 0, 0, 0, 32, 0, 0, 0, 1, 0, 0, 0,
                              4,    0,    0,    0,    3, 0, 0, 0, 3,  0, 0, 0, 5, 0, 0, 0};
    const uint8_t glyphs[4][3] = {{0x00, 0x00, 0x00}, {0xF8, 0x00, 0x00}, {0x20, 0xF8, 0x20}, {0xF8, 0x88, 0xF8}};
    for (const auto& g : glyphs)
        f.insert(f.end(), g, g + 3);
    const std::vector<uint8_t> table = {0xFF, 'A', 0xFF, 0xC3, 0xA4, 0xFE, 'a', 0xCC, 0x88, 0xFF, '?', 0xFF};
    f.insert(f.end(), table.begin(), table.end());
    return f;
}

// Glyph g of psf2_font() at (x, y).
bool glyph_pixel(int g, int col, int row)
{
    static const uint8_t glyphs[4][3] = {{0x00, 0x00, 0x00}, {0xF8, 0x00, 0x00}, {0x20, 0xF8, 0x20}, {0xF8, 0x88, 0xF8}};
    return col >= 0 && col < 5 && row >= 0 && row < 3 && (glyphs[g][row] & (0x80 >> col));
}

TEST(Text, GlyphsByTheFontsUnicodeTable)
{
    const std::vector<uint8_t> f = psf2_font();
    brell_font font;
    ASSERT_EQ(brell_font_from_psf(&font, f.data(), (uint32_t)f.size()), BRELL_OK);
    EXPECT_EQ(font.width, 5u);
    EXPECT_EQ(font.height, 3u);
    EXPECT_EQ(font.glyphs, 4u);
    brell_picture p = {};
    // 'A', 'ä', 'Z' (not in the font: '?'), from (100, 50).
    EXPECT_EQ(brell_draw_text(&p, &font, 100, 50, "A\xC3\xA4Z"), 115);
    const int order[] = {1, 2, 3};
    EXPECT_EQ(wrong_pixels(p, [&](int x, int y) {
                  const int k = (x - 100) / 5;
                  return x >= 100 && k < 3 && glyph_pixel(order[k], (x - 100) % 5, y - 50);
              }), 0);
    // Cut short, or not a font at all.
    for (const size_t keep : {(size_t)3, (size_t)31, (size_t)40}) {
        brell_font cut;
        EXPECT_EQ(brell_font_from_psf(&cut, f.data(), (uint32_t)keep), BRELL_FONT_DAMAGED) << keep;
    }
    const uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    brell_font not_font;
    EXPECT_EQ(brell_font_from_psf(&not_font, png, sizeof png), BRELL_FONT_DAMAGED);
}

// Debian's console font, as console-setup ships it (gunzipped here):
// umlauts have their glyphs, 8 pixels wide each.
TEST(Text, ADebianConsoleFontDrawsUmlauts)
{
    const char* path = "/usr/share/consolefonts/Lat15-Fixed16.psf.gz";
    FILE* in = popen((std::string("gzip -dc ") + path).c_str(), "r");
    ASSERT_NE(in, nullptr);
    std::vector<uint8_t> bytes;
    int c;
    while ((c = getc(in)) != EOF)
        bytes.push_back((uint8_t)c);
    ASSERT_EQ(pclose(in), 0) << path << " (console-setup-linux)";
    brell_font font;
    ASSERT_EQ(brell_font_from_psf(&font, bytes.data(), (uint32_t)bytes.size()), BRELL_OK);
    EXPECT_EQ(font.width, 8u);
    EXPECT_EQ(font.height, 16u);
    brell_picture umlauts = {}, plain = {}, unknown = {};
    EXPECT_EQ(brell_draw_text(&umlauts, &font, 0, 0, "\xC3\xA4\xC3\xB6\xC3\xBC"), 24);  // äöü
    brell_draw_text(&plain, &font, 0, 0, "aou");
    brell_draw_text(&unknown, &font, 0, 0, "???");
    EXPECT_NE(memcmp(&umlauts, &plain, sizeof plain), 0) << "umlauts are not their plain letters";
    EXPECT_NE(memcmp(&umlauts, &unknown, sizeof plain), 0) << "umlauts are in the font";
    // Each glyph stays in its 8x16 cell.
    EXPECT_EQ(wrong_pixels(umlauts, [&](int x, int y) { return x < 24 && y < 16 && brell_get_pixel(&umlauts, x, y); }),
              0);
}

}  // namespace
