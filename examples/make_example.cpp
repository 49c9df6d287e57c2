// Draws the bundled example picture: a 640x480 two-colour BMP of the
// Mandelbrot set, escape-time bands alternating set/clear so the filaments
// show in one bit, inside a double frame.  Written as the plainest BMP the
// tool reads: 14-byte file header, 40-byte information header, two palette
// entries, rows bottom-up, a 1 bit drawn black (a set pixel on the panel).
//
//   make_example OUT.bmp
//
// The file is written under a temporary name and renamed into place, so a
// reader never sees half a picture.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

enum { W = 640, H = 480, ROW = W / 8, MAX_ITER = 96 };

static uint8_t rows[H][ROW];  // top row first

static void set_pixel(int x, int y)
{
    rows[y][x / 8] |= (uint8_t)(0x80 >> (x % 8));
}

static bool mandel_pixel(int x, int y)
{
    // Centred on the set's main body; 3.3 units across the 640 columns.
    const double scale = 3.3 / W;
    const double cr = -0.65 + (x - W / 2) * scale;
    const double ci = (y - H / 2) * scale;
    double zr = 0, zi = 0;
    int n = 0;
    while (n < MAX_ITER && zr * zr + zi * zi <= 4.0) {
        const double t = zr * zr - zi * zi + cr;
        zi = 2 * zr * zi + ci;
        zr = t;
        ++n;
    }
    if (n == MAX_ITER)
        return true;       // inside: solid
    return n >= 3 && (n / 2) % 2 == 1;  // outside: bands two steps wide
}

static void put_u16(uint8_t* p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static void put_u32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (uint8_t)(v >> (8 * i));
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_example OUT.bmp\n");
        return 1;
    }
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool frame = x < 4 || x >= W - 4 || y < 4 || y >= H - 4 ||
                               ((x == 8 || x == W - 9) && y >= 8 && y < H - 8) ||
                               ((y == 8 || y == H - 9) && x >= 8 && x < W - 8);
            const bool inner = x > 10 && x < W - 11 && y > 10 && y < H - 11;
            if (frame || (inner && mandel_pixel(x, y)))
                set_pixel(x, y);
        }

    uint8_t header[62];
    memset(header, 0, sizeof header);
    header[0] = 'B';
    header[1] = 'M';
    put_u32(header + 2, sizeof header + sizeof rows);  // file size
    put_u32(header + 10, sizeof header);                // pixel data offset
    put_u32(header + 14, 40);                           // information header
    put_u32(header + 18, W);
    put_u32(header + 22, H);                            // positive: bottom-up
    put_u16(header + 26, 1);                            // planes
    put_u16(header + 28, 1);                            // bits per pixel
    put_u32(header + 34, sizeof rows);
    put_u32(header + 38, 2835);                         // 72 dpi
    put_u32(header + 42, 2835);
    put_u32(header + 46, 2);                            // colours used
    put_u32(header + 54, 0x00FFFFFF);                   // 0: white
    put_u32(header + 58, 0x00000000);                   // 1: black

    char tmp[4096];
    if (snprintf(tmp, sizeof tmp, "%s.tmp", argv[1]) >= (int)sizeof tmp)
        return 1;
    FILE* f = fopen(tmp, "wb");
    if (!f) {
        perror(tmp);
        return 1;
    }
    bool ok = fwrite(header, sizeof header, 1, f) == 1;
    for (int y = H - 1; y >= 0 && ok; --y)  // bottom row first
        ok = fwrite(rows[y], ROW, 1, f) == 1;
    ok = (fclose(f) == 0) && ok;
    if (!ok || rename(tmp, argv[1]) != 0) {
        perror(argv[1]);
        remove(tmp);
        return 1;
    }
    return 0;
}
