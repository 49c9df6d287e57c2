// Picture files to grey: PNG through libpng's simplified reader, JPEG
// through libjpeg-turbo, BMP and netpbm read here (both are plain arrays of
// samples behind a small header).
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

// libjpeg's headers need stdio.h before them.
#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

#include "picture.h"

namespace {

bool too_big(uint64_t width, uint64_t height)
{
    return width == 0 || height == 0 || width > PICTURE_MAX_SIDE || height > PICTURE_MAX_SIDE ||
           width * height > PICTURE_MAX_PIXELS;
}

std::string size_text(uint64_t width, uint64_t height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

int decode_png(const uint8_t* data, size_t size, GreyPicture* image, std::string* error)
{
    png_image png;
    memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data, size)) {
        *error = std::string("PNG header broken (libpng: ") + png.message + ")";
        return DECODE_FAILED;
    }
    if (too_big(png.width, png.height)) {
        *error = "PNG of " + size_text(png.width, png.height) + " is too large";
        png_image_free(&png);
        return DECODE_FAILED;
    }
    // Transparent parts composed onto white, the panel's light pixels.
    png.format = PNG_FORMAT_GRAY;
    png_color white = {255, 255, 255};
    image->width = (int)png.width;
    image->height = (int)png.height;
    image->pixels.resize((size_t)png.width * png.height);
    if (!png_image_finish_read(&png, &white, image->pixels.data(), 0, nullptr)) {
        *error = std::string("PNG damaged or cut short (libpng: ") + png.message + ")";
        png_image_free(&png);
        return DECODE_FAILED;
    }
    return DECODE_OK;
}

// libjpeg reports errors through a callback that must not return: it jumps
// back to decode_jpeg.  A premature end of the data is only a warning to
// libjpeg (it fills the rest grey); here it is a damaged file.
struct JpegErrors {
    jpeg_error_mgr base;
    jmp_buf back;
    char message[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr cinfo)
{
    JpegErrors* e = (JpegErrors*)cinfo->err;
    (*cinfo->err->format_message)(cinfo, e->message);
    longjmp(e->back, 1);
}

void jpeg_message(j_common_ptr cinfo, int level)
{
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF)
        jpeg_fail(cinfo);
}

// Only plain C objects live in this frame, so the jump skips no destructor.
int decode_jpeg_rows(const uint8_t* data, size_t size, GreyPicture* image, char* message, bool* too_large)
{
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jpeg_fail;
    errors.base.emit_message = jpeg_message;
    errors.message[0] = '\0';
    if (setjmp(errors.back)) {
        strcpy(message, errors.message);
        jpeg_destroy_decompress(&cinfo);
        return DECODE_FAILED;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, (unsigned long)size);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&cinfo);
    if (too_big(cinfo.output_width, cinfo.output_height)) {
        snprintf(message, JMSG_LENGTH_MAX, "%ux%u", (unsigned)cinfo.output_width, (unsigned)cinfo.output_height);
        *too_large = true;
        jpeg_destroy_decompress(&cinfo);
        return DECODE_FAILED;
    }
    image->width = (int)cinfo.output_width;
    image->height = (int)cinfo.output_height;
    image->pixels.resize((size_t)image->width * image->height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image->pixels.data() + (size_t)cinfo.output_scanline * image->width;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return DECODE_OK;
}

int decode_jpeg(const uint8_t* data, size_t size, GreyPicture* image, std::string* error)
{
    char message[JMSG_LENGTH_MAX];
    bool too_large = false;
    const int status = decode_jpeg_rows(data, size, image, message, &too_large);
    if (status != DECODE_OK)
        *error = too_large ? std::string("JPEG of ") + message + " is too large"
                           : std::string("JPEG damaged or cut short (libjpeg: ") + message + ")";
    return status;
}

uint32_t le16(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

// Uncompressed BMP: a 14-byte file header, an info header of at least 40
// bytes, a palette for 1, 4 and 8 bits per pixel, rows padded to four
// bytes, bottom row first unless the height is negative.
int decode_bmp(const uint8_t* data, size_t size, GreyPicture* image, std::string* error)
{
    if (size < 54 || le32(data + 14) < 40) {
        *error = "BMP header cut short";
        return DECODE_FAILED;
    }
    const uint32_t offset = le32(data + 10), info_size = le32(data + 14);
    const int32_t width = (int32_t)le32(data + 18), signed_height = (int32_t)le32(data + 22);
    const uint32_t bits = le16(data + 28), compression = le32(data + 30);
    uint32_t colours = le32(data + 46);
    const bool top_down = signed_height < 0;
    const int64_t height = top_down ? -(int64_t)signed_height : signed_height;
    if (compression != 0 && !(compression == 3 && (bits == 16 || bits == 32))) {
        *error = "BMP compressed (method " + std::to_string(compression) + "): save it uncompressed";
        return DECODE_FAILED;
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) {
        *error = "BMP of " + std::to_string(bits) + " bits per pixel (1, 4, 8, 24 or 32 are read)";
        return DECODE_FAILED;
    }
    if (width <= 0 || too_big((uint64_t)width, (uint64_t)height)) {
        *error = "BMP of " + std::to_string(width) + "x" + std::to_string(height) + " cannot be shown";
        return DECODE_FAILED;
    }
    uint8_t palette[256];
    if (bits <= 8) {
        if (colours == 0 || colours > (1u << bits))
            colours = 1u << bits;
        const uint64_t at = 14 + (uint64_t)info_size;
        if (at + 4ull * colours > size) {
            *error = "BMP palette cut short";
            return DECODE_FAILED;
        }
        memset(palette, 0, sizeof palette);
        for (uint32_t i = 0; i < colours; ++i) {
            const uint8_t* p = data + at + 4 * i;  // blue, green, red, unused
            palette[i] = (uint8_t)((114u * p[0] + 587u * p[1] + 299u * p[2] + 500u) / 1000u);
        }
    }
    const uint64_t row_bytes = ((uint64_t)width * bits + 31) / 32 * 4;
    if ((uint64_t)offset + row_bytes * (uint64_t)height > size) {
        *error = "BMP pixel rows cut short (" + std::to_string(size) + " bytes, " +
                 std::to_string((uint64_t)offset + row_bytes * (uint64_t)height) + " needed)";
        return DECODE_FAILED;
    }
    image->width = width;
    image->height = (int)height;
    image->pixels.resize((size_t)width * (size_t)height);
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t* row = data + offset + row_bytes * (uint64_t)(top_down ? y : height - 1 - y);
        uint8_t* o = image->pixels.data() + (size_t)y * (size_t)width;
        for (int32_t x = 0; x < width; ++x) {
            if (bits == 24 || bits == 32) {
                const uint8_t* p = row + (size_t)x * (bits / 8);
                o[x] = (uint8_t)((114u * p[0] + 587u * p[1] + 299u * p[2] + 500u) / 1000u);
            } else {
                const uint32_t per_byte = 8 / bits;
                const uint32_t shift = 8 - bits - (uint32_t)(x % per_byte) * bits;
                o[x] = palette[(row[x / per_byte] >> shift) & ((1u << bits) - 1)];
            }
        }
    }
    return DECODE_OK;
}

}  // namespace

int decode_picture(const uint8_t* data, size_t size, GreyPicture* image, std::string* error)
{
    static const uint8_t png_magic[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size >= 8 && memcmp(data, png_magic, 8) == 0)
        return decode_png(data, size, image, error);
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return decode_jpeg(data, size, image, error);
    if (size >= 2 && data[0] == 'B' && data[1] == 'M')
        return decode_bmp(data, size, image, error);
    if (size >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6') {
        FILE* f = fmemopen((void*)data, size, "rb");
        if (f == nullptr) {
            *error = "cannot read the netpbm image from memory";
            return DECODE_FAILED;
        }
        int status = netpbm_read(f, image, error);
        if (status == DECODE_END) {
            *error = "netpbm image empty";
            status = DECODE_FAILED;
        }
        fclose(f);
        return status;
    }
    *error = "not a picture brellshow reads (PNG, JPEG, BMP, PBM, PGM or PPM)";
    return DECODE_FAILED;
}
