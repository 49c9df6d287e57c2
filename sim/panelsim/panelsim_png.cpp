/*
 * Turns the panel's one-bit memory into an 8-bit grey PNG. png_write_panel checks the scale, has
 * encode write a temporary file, and renames that file only after both encoding and closing
 * succeeded; after a failure it removes it, so the earlier picture stays. png_probe tries the same
 * temporary name without encoding. The rows pass through one shared static buffer, so two pictures
 * must not be encoded at the same time.
 */
#include "panelsim_png.h"

#include <errno.h>
#include <fcntl.h>
#include <png.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static uint8_t row_buffer[BOARD_WIDTH * PNG_MAX_SCALE];

// Bit 7 is the leftmost pixel: x = 10 reads byte 1 shifted by 5, and at scale 2 fills
// row_buffer[20] and [21].
static void expand_row(const uint8_t* bytes, int scale)
{
    for (int x = 0; x < BOARD_WIDTH; ++x) {
        const bool set = (bytes[x >> 3] >> (7 - (x & 7))) & 1;
        memset(row_buffer + x * scale, set ? PNG_DARK : PNG_LIGHT, (size_t)scale);
    }
}

// libpng reports failures by longjmp; nothing with a destructor lives in here.
static int encode(FILE* f, const uint8_t memory[BOARD_HEIGHT][BOARD_BYTE_COLUMNS], int scale)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return PNG_OUT_WRITE_FAILED;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return PNG_OUT_WRITE_FAILED;
    }
    // Must be set before the calls below, since a libpng error in them jumps back here.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return PNG_OUT_WRITE_FAILED;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, (png_uint_32)(BOARD_WIDTH * scale), (png_uint_32)(BOARD_HEIGHT * scale),
                 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 3);  // written at every quiet moment: fast beats small
    png_write_info(png, info);
    for (int y = 0; y < BOARD_HEIGHT; ++y) {
        // Expanded once and written scale times, which makes the blocks square.
        expand_row(memory[y], scale);
        for (int i = 0; i < scale; ++i)
            png_write_row(png, row_buffer);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return PNG_OUT_OK;
}

// The temporary name beside path; false if it does not fit.
static bool temp_name(const char* path, char* temp, size_t size)
{
    // "panel.png" in process 1234 gives "panel.png.1234.tmp". snprintf returns the length it
    // needed, so n equal to size already means the name was cut.
    const int n = snprintf(temp, size, "%s.%ld.tmp", path, (long)getpid());
    return n >= 0 && (size_t)n < size;
}

int png_probe(const char* path)
{
    char temp[4096];
    struct stat st;
    // A temporary file beside a folder could be created, but the later rename onto the folder
    // would fail.
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return PNG_OUT_CANNOT_CREATE;
    }
    if (!temp_name(path, temp, sizeof temp)) {
        errno = ENAMETOOLONG;
        return PNG_OUT_CANNOT_CREATE;
    }
    const int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return PNG_OUT_CANNOT_CREATE;
    close(fd);
    unlink(temp);
    return PNG_OUT_OK;
}

int png_write_panel(const char* path, const uint8_t memory[BOARD_HEIGHT][BOARD_BYTE_COLUMNS],
                    int scale)
{
    if (scale < 1 || scale > PNG_MAX_SCALE)
        return PNG_OUT_BAD_SCALE;
    char temp[4096];
    if (!temp_name(path, temp, sizeof temp))
        return PNG_OUT_CANNOT_CREATE;
    FILE* f = fopen(temp, "wb");
    if (!f)
        return PNG_OUT_CANNOT_CREATE;
    int status = encode(f, memory, scale);
    // fclose flushes the last buffered bytes, so a full disk may show only here.
    if (fclose(f) != 0 && status == PNG_OUT_OK)
        status = PNG_OUT_WRITE_FAILED;
    if (status == PNG_OUT_OK && rename(temp, path) != 0)
        status = PNG_OUT_CANNOT_RENAME;
    if (status != PNG_OUT_OK)
        remove(temp);
    return status;
}
