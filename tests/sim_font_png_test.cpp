// The virtual panel's console font reader and PNG writer.
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "panelsim_png.h"
#include "process.h"
#include "le_bytes.h"
#include "panelsim_font.h"
#include "sim_support.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// A PSF1 font of 256 glyphs of `height` rows, glyph g filled with g + 1,
// with a Unicode table: 'A' on glyph 5 (which also has a sequence), U+FFFD
// on glyph 6, and 0xE9 on glyph 7.
Bytes psf1_font(int height)
{
    // The two magic bytes, a mode whose 0x02 bit announces a Unicode table, and the bytes per
    // glyph, which equal the height because PSF1 glyphs are 8 pixels wide.
    Bytes f = {0x36, 0x04, 0x02, (uint8_t)height};
    // The fill makes the glyph number readable from any row of a loaded font: a byte of 6 means
    // glyph 5. Glyph 255 wraps to 0.
    for (int g = 0; g < 256; ++g)
        for (int r = 0; r < height; ++r)
            f.push_back((uint8_t)(g + 1));
    // Entries are 16-bit little-endian. 0xFFFE opens a sequence and 0xFFFF ends the glyph's list;
    // a glyph without characters still needs that end mark, or the later lists would shift to the
    // wrong glyphs.
    for (int g = 0; g < 256; ++g) {
        if (g == 5) {
            const Bytes e = {0x41, 0x00, 0xFE, 0xFF, 0x42, 0x00, 0x01, 0x03};  // A; sequence B+U+0301
            f.insert(f.end(), e.begin(), e.end());
        }
        if (g == 6)
            f.insert(f.end(), {0xFD, 0xFF});
        if (g == 7)
            f.insert(f.end(), {0xE9, 0x00});
        f.insert(f.end(), {0xFF, 0xFF});
    }
    return f;
}

// A PSF2 font of 4 glyphs: glyph 1 is U+00E9 (UTF-8 C3 A9), glyph 2 '?'.
Bytes psf2_font(uint32_t width, uint32_t height)
{
    // After the magic come the version, header size 32, flag 1 for a Unicode table, glyph count,
    // bytes per glyph, height and width.
    Bytes f = {0x72, 0xB5, 0x4A, 0x86};
    append_le32(f, 0);
    append_le32(f, 32);
    append_le32(f, 1);
    append_le32(f, 4);
    // Rows are padded to whole bytes: a width of 9 takes 2 bytes per row, so 16 rows take 32. The
    // header thus agrees with the data even for the shapes that must be refused.
    append_le32(f, height * ((width + 7) / 8));
    append_le32(f, height);
    append_le32(f, width);
    for (int g = 0; g < 4; ++g)
        for (uint32_t r = 0; r < height * ((width + 7) / 8); ++r)
            f.push_back((uint8_t)(0x10 * (g + 1) + r));
    // UTF-8 lists, each ended by 0xFF, with 0xFE opening a sequence. Glyphs 0 and 3 have empty
    // lists, and glyph 2 has '?' followed by the sequence 'A' plus U+0301.
    const Bytes table = {0xFF, 0xC3, 0xA9, 0xFF, 0x3F, 0xFE, 0x41, 0xCC, 0x81, 0xFF, 0xFF};
    f.insert(f.end(), table.begin(), table.end());
    return f;
}

bool write_gz(const std::string& path, const Bytes& bytes)
{
    gzFile g = gzopen(path.c_str(), "wb");
    if (!g)
        return false;
    const int n = gzwrite(g, bytes.data(), (unsigned)bytes.size());
    // gzclose() comes first so that the file is closed even after a short write. It also writes
    // out buffered data, so its result counts as much as that of gzwrite().
    return gzclose(g) == Z_OK && n == (int)bytes.size();
}

TEST(PsfFont, Psf1UnicodeTablePlainAndGzipped)
{
    TempDir dir;
    ASSERT_TRUE(write_file(dir.path + "/f.psf", psf1_font(8)));
    ASSERT_TRUE(write_gz(dir.path + "/f16.psf.gz", psf1_font(16)));
    struct { const char* file; int height; } cases[] = {{"/f.psf", 8}, {"/f16.psf.gz", 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        BoardFont font;
        ASSERT_EQ(PSF_OK, psf_load((dir.path + c.file).c_str(), &font));
        EXPECT_EQ(c.height, font.height);
        EXPECT_EQ(6, font.rows[(unsigned char)'A'][0]);          // glyph 5
        // The last row shows that the whole glyph was copied, at both heights.
        EXPECT_EQ(6, font.rows[(unsigned char)'A'][c.height - 1]);
        EXPECT_EQ(8, font.rows[0xE9][0]);         // glyph 7
        EXPECT_EQ(7, font.rows[(unsigned char)'B'][0]);          // only in a sequence: U+FFFD, glyph 6
        EXPECT_EQ(7, font.rows[0x00][0]);
    }
}

TEST(PsfFont, Psf2UnicodeTableAndWrongShapes)
{
    TempDir dir;
    ASSERT_TRUE(write_file(dir.path + "/ok.psfu", psf2_font(8, 16)));
    BoardFont font;
    ASSERT_EQ(PSF_OK, psf_load((dir.path + "/ok.psfu").c_str(), &font));
    EXPECT_EQ(16, font.height);
    EXPECT_EQ(0x20, font.rows[0xE9][0]);   // glyph 1
    // Glyph 1 starts at 0x20 and grows by one per row, so row 15 is 0x2F.
    EXPECT_EQ(0x2F, font.rows[0xE9][15]);
    EXPECT_EQ(0x30, font.rows[(unsigned char)'x'][0]);    // no glyph: '?' (glyph 2)
    EXPECT_EQ(0x30, font.rows[(unsigned char)'A'][0]);    // 'A' only in a sequence

    Bytes truncated = psf2_font(8, 16);
    // The header and 40 of the 64 glyph bytes: two whole glyphs and half of the third.
    truncated.resize(32 + 40);
    Bytes bad_magic = psf1_font(8);
    bad_magic[1] = 0x05;
    const struct { const char* name; Bytes bytes; int status; } cases[] = {
        {"nine wide", psf2_font(9, 16), PSF_NOT_8_WIDE},
        {"33 rows", psf2_font(8, 33), PSF_TOO_TALL},
        {"truncated", truncated, PSF_TRUNCATED},
        {"bad magic", bad_magic, PSF_BAD_FORMAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(write_file(dir.path + "/bad", c.bytes));
        EXPECT_EQ(c.status, psf_load((dir.path + "/bad").c_str(), &font));
        // The same object held the 16-row font from the successful load, so 0 shows that a failed
        // load resets the height.
        EXPECT_EQ(0, font.height);
    }
    EXPECT_EQ(PSF_CANNOT_OPEN, psf_load((dir.path + "/missing").c_str(), &font));
}

TEST(PsfFont, DebianConsoleFontIsReadThroughItsTable)
{
    // The console font's first glyph is the copyright sign, not character 0:
    // only a reader that follows the Unicode table puts it under 0xA9.
    const BoardFont& f = default_font();
    ASSERT_EQ(8, f.height);
    const uint8_t copyright[8] = {0x7E, 0x81, 0x9D, 0xA1, 0xA1, 0x9D, 0x81, 0x7E};
    EXPECT_EQ(0, memcmp(copyright, f.rows[0xA9], 8));
    // Guards against one glyph being used for both cases of a letter.
    EXPECT_NE(0, memcmp(f.rows[(unsigned char)'B'], f.rows[(unsigned char)'b'], 8));
    const uint8_t blank[8] = {0};
    EXPECT_EQ(0, memcmp(blank, f.rows[(unsigned char)' '], 8));
    EXPECT_NE(0, memcmp(blank, f.rows[(unsigned char)'T'], 8));
}

TEST(PngOut, PixelsScaledDarkForSetAndFileRenamedIntoPlace)
{
    TempDir dir;
    static uint8_t memory[BOARD_HEIGHT][BOARD_BYTE_COLUMNS];
    // The array is static and would keep its contents if the test ran again in the same process.
    memset(memory, 0, sizeof memory);
    memory[0][0] = 0x80;      // pixel (0, 0)
    memory[479][79] = 0x01;   // pixel (639, 479)
    // The high bit is the leftmost pixel. 0x5A is 01011010, so of pixels 80 to 87 it sets 81, 83,
    // 84 and 86; a reversed bit order would set 80 to 87 differently only in other bytes, which is
    // why the corner pixels use 0x80 and 0x01.
    memory[240][10] = 0x5A;
    for (int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        const std::string path = dir.path + "/p.png";
        ASSERT_EQ(PNG_OUT_OK, png_write_panel(path.c_str(), memory, scale));
        GreyImage g;
        ASSERT_TRUE(read_png(path, &g));
        ASSERT_EQ(640 * scale, g.width);
        ASSERT_EQ(480 * scale, g.height);
        size_t dark = 0;
        for (uint8_t v : g.pixels) {
            EXPECT_TRUE(v == PNG_DARK || v == PNG_LIGHT);
            dark += v == PNG_DARK;
        }
        // Two corner pixels and the four of 0x5A, each drawn as a square of scale by scale: 6 dark
        // pixels at scale 1 and 24 at scale 2.
        EXPECT_EQ((size_t)(2 + 4) * scale * scale, dark);
        const std::vector<uint8_t> p = panel_from_png(path, scale);
        // The panel is a flat array indexed by y * 640 + x, whatever the scale of the file.
        EXPECT_EQ(1, p[0]);
        EXPECT_EQ(1, p[479 * 640 + 639]);
        EXPECT_EQ(0, p[240 * 640 + 80]);
        EXPECT_EQ(1, p[240 * 640 + 81]);
        EXPECT_EQ(PNG_OUT_OK, png_write_panel(path.c_str(), memory, scale));  // over an old one
    }
    const std::vector<uint8_t> before = {'o', 'l', 'd'};
    EXPECT_EQ(PNG_OUT_BAD_SCALE, png_write_panel((dir.path + "/p.png").c_str(), memory, 0));
    EXPECT_EQ(PNG_OUT_CANNOT_CREATE,
              png_write_panel((dir.path + "/no/such/dir.png").c_str(), memory, 1));
    // Only p.png is there: no temporary file was left behind.
    const ProcessResult ls = run_process({"/bin/ls", "-A", dir.path}, "", 5000);
    // The -A option lists names that begin with a dot too, so a hidden leftover would show. The
    // two refused writes must not add a file either.
    EXPECT_EQ("p.png\n", ls.out);
}

}  // namespace
