// A PNG's structure, checked before libvips decodes it: libpng allocates a
// chunk's declared length before it finds the file too short for it (a
// 57-byte file can ask for a gigabyte), and the decoder here lets a wrong
// zlib checksum pass.  So every chunk's length is held against the bytes
// that are there, every CRC is checked, IHDR's colour type and bit depth
// are held against the PNG standard's table, and the picture data is
// inflated (into nothing) so that its Adler-32 is checked.  Each fault is
// named.
//
// The walk alone (PNG_CHECK_STRUCTURE) seeks over the picture data: it
// reads a few bytes a chunk, so a file of hundreds of megabytes is judged
// before libvips starts, and the whole check runs beside the decode.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <zlib.h>

#include "memory_file.h"
#include "platform.h"
#include "png_check.h"

namespace {

uint32_t be32(const uint8_t* p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

std::string chunk_name(const uint8_t* type)
{
    std::string name;
    for (int i = 0; i < 4; ++i)
        name += type[i] >= 0x20 && type[i] < 0x7F ? (char)type[i] : '?';
    return name;
}

// The bit depths each colour type allows (PNG, 11.2.2).
bool depth_allowed(int colour, int depth, const char** allowed)
{
    static const struct {
        int colour;
        const char* depths;
        unsigned mask;  // bit n: depth n allowed
    } table[] = {
        {0, "1, 2, 4, 8 or 16", 1u << 1 | 1u << 2 | 1u << 4 | 1u << 8 | 1u << 16},
        {2, "8 or 16", 1u << 8 | 1u << 16},
        {3, "1, 2, 4 or 8", 1u << 1 | 1u << 2 | 1u << 4 | 1u << 8},
        {4, "8 or 16", 1u << 8 | 1u << 16},
        {6, "8 or 16", 1u << 8 | 1u << 16},
    };
    for (const auto& t : table)
        if (t.colour == colour) {
            *allowed = t.depths;
            return depth < 32 && (t.mask >> depth & 1) != 0;
        }
    *allowed = nullptr;
    return false;
}

// The bytes the picture data inflates to: per row a filter byte and the
// row's samples, for each of Adam7's seven passes when interlaced.
uint64_t inflated_size(uint64_t width, uint64_t height, int bits_per_pixel, bool interlaced)
{
    static const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    auto rows = [&](uint64_t w, uint64_t h) { return w == 0 ? 0 : h * (1 + (w * bits_per_pixel + 7) / 8); };
    if (!interlaced)
        return rows(width, height);
    uint64_t total = 0;
    for (const auto& p : passes)
        total += rows(width > (uint64_t)p[0] ? (width - p[0] + p[2] - 1) / p[2] : 0,
                      height > (uint64_t)p[1] ? (height - p[1] + p[3] - 1) / p[3] : 0);
    return total;
}

// The picture data's zlib stream, inflated into a scratch buffer.
struct Inflater {
    z_stream z = {};
    bool started = false;
    bool ended = false;
    std::string fault;

    ~Inflater()
    {
        if (started)
            inflateEnd(&z);
    }
    void feed(uint8_t* data, uint32_t count)
    {
        if (ended || !fault.empty())
            return;  // data after the stream's end is libpng's to judge
        if (!started) {
            if (inflateInit(&z) != Z_OK) {
                fault = "zlib could not start";
                return;
            }
            started = true;
        }
        uint8_t scratch[65536];
        z.next_in = data;
        z.avail_in = count;
        while (z.avail_in > 0 && !ended) {
            z.next_out = scratch;
            z.avail_out = sizeof scratch;
            const int status = inflate(&z, Z_NO_FLUSH);
            if (status == Z_STREAM_END) {
                ended = true;
            } else if (status != Z_OK && status != Z_BUF_ERROR) {
                fault = z.msg != nullptr && strcmp(z.msg, "incorrect data check") == 0
                            ? "the checksum (Adler-32) of its picture data is wrong"
                            : std::string("its picture data does not inflate (zlib: ") +
                                  (z.msg != nullptr ? z.msg : "no reason given") + ")";
                return;
            } else if (status == Z_BUF_ERROR && z.avail_out == sizeof scratch) {
                return;  // wants more input
            }
        }
    }
};


// Deflate packs at most 1032 bytes into one (258-byte matches of 2 bits);
// the zlib header and a few blocks' ends are the slack.
const uint64_t DEFLATE_MAX_RATIO = 1032;

// A chunk's body read in blocks, for its CRC and, for IDAT, the inflater.
bool read_body(FILE* f, uint32_t length, uint32_t* crc, Inflater* pixels, uint8_t* keep, size_t keep_size)
{
    uint8_t block[65536];
    for (uint32_t done = 0; done < length;) {
        const size_t want = length - done < sizeof block ? length - done : sizeof block;
        if (fread(block, 1, want, f) != want)
            return false;
        if (done < keep_size)
            memcpy(keep + done, block, want < keep_size - done ? want : keep_size - done);
        *crc = (uint32_t)crc32(*crc, block, (uInt)want);
        if (pixels != nullptr) {
            pixels->feed(block, (uint32_t)want);
            if (!pixels->fault.empty())
                return true;
        }
        done += (uint32_t)want;
    }
    return true;
}

}  // namespace

bool png_check_file(FILE* f, uint64_t size, PngCheckDepth depth, std::string* error, double* file_gamma)
{
    const bool whole = depth == PNG_CHECK_WHOLE;
    double gamma = 0;
    bool colour_managed = false;  // sRGB or iCCP: they, not gAMA, say how to show it
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint8_t first[8];
    if (size < 8 || fread(first, 1, 8, f) != 8 || memcmp(first, signature, 8) != 0) {
        *error = "PNG damaged: its signature (the first 8 bytes) is wrong";
        return false;
    }
    Inflater pixels;
    bool seen_header = false, seen_data = false;
    uint64_t need = 0;        // the bytes the header's picture inflates to
    uint64_t data_bytes = 0;  // the picture data's, compressed
    uint64_t at = 8;
    auto cut = [&](uint64_t from) {
        *error = "PNG cut short: the file ends at byte " + std::to_string(from) + ", inside a chunk";
        return false;
    };
    while (at < size) {
        if (size - at < 12) {
            *error = "PNG cut short: " + std::to_string(size - at) + " bytes where a chunk begins";
            return false;
        }
        uint8_t start[8];
        if (fread(start, 1, 8, f) != 8)
            return cut(at);
        const uint32_t length = be32(start);
        const uint8_t* type = start + 4;
        const std::string name = chunk_name(type);
        const uint64_t left = size - at - 12;
        if (length > 0x7FFFFFFFu) {
            *error = "PNG damaged: its " + name + " chunk declares " + std::to_string(length) +
                     " bytes, beyond PNG's limit of 2^31 - 1";
            return false;
        }
        if (length > left) {
            *error = (name == "IDAT" ? "PNG cut short: its " : "PNG damaged: its ") + name + " chunk declares " +
                     std::to_string(length) + " bytes, but " + std::to_string(left) + " follow";
            return false;
        }
        const bool is_data = name == "IDAT";
        uint8_t body[13] = {};  // IHDR's, gAMA's
        uint32_t crc = (uint32_t)crc32(0, type, 4);
        if (is_data && !whole) {
            if (fseeko(f, (off_t)length, SEEK_CUR) != 0)
                return cut(at);
        } else if (!read_body(f, length, &crc, is_data && seen_header ? &pixels : nullptr, body, sizeof body)) {
            return cut(at);
        }
        uint8_t stored[4];
        if (fread(stored, 1, 4, f) != 4)
            return cut(at);
        if (!pixels.fault.empty()) {
            *error = "PNG damaged: " + pixels.fault;
            return false;
        }
        if ((whole || !is_data) && crc != be32(stored)) {
            *error = "PNG damaged: the checksum (CRC) of its " + name + " chunk is wrong";
            return false;
        }
        if (!seen_header) {
            if (name != "IHDR" || length != 13) {
                *error = "PNG damaged: it does not begin with its header (IHDR) chunk";
                return false;
            }
            const int bits = body[8], colour = body[9];
            const char* allowed = nullptr;
            if (be32(body) == 0 || be32(body + 4) == 0 || be32(body) > 0x7FFFFFFFu || be32(body + 4) > 0x7FFFFFFFu) {
                *error = "PNG damaged: its header gives a size of " + std::to_string(be32(body)) + "x" +
                         std::to_string(be32(body + 4));
                return false;
            }
            if (!depth_allowed(colour, bits, &allowed)) {
                *error = allowed == nullptr ? "PNG damaged: colour type " + std::to_string(colour) +
                                                  " does not exist (0, 2, 3, 4 or 6)"
                                            : "PNG damaged: bit depth " + std::to_string(bits) +
                                                  " is not one of colour type " + std::to_string(colour) + "'s (" +
                                                  allowed + ")";
                return false;
            }
            if (body[10] != 0 || body[11] != 0 || body[12] > 1) {
                *error = "PNG damaged: its header names a compression, filter or interlace method PNG has not";
                return false;
            }
            static const int channels[7] = {1, 0, 3, 1, 2, 0, 4};  // by colour type
            need = inflated_size(be32(body), be32(body + 4), bits * channels[colour], body[12] == 1);
            seen_header = true;
        } else if (is_data) {
            seen_data = true;
            data_bytes += length;
        } else if (name == "gAMA" && length == 4 && be32(body) != 0 && !seen_data) {
            // A gAMA after the picture data is out of place and ignored
            // (PNG, section 5.6: it must come before the first IDAT).
            gamma = be32(body) / 100000.0;
        } else if ((name == "sRGB" || name == "iCCP") && !seen_data) {
            colour_managed = true;
        } else if (name == "IEND") {
            break;
        }
        at += 12 + (uint64_t)length;
    }
    if (!seen_header) {
        *error = "PNG cut short: no header (IHDR) chunk";
        return false;
    }
    if (!seen_data) {
        *error = "PNG damaged: it has no picture data (IDAT chunk)";
        return false;
    }
    // Checked before libvips sets aside the picture's memory: a few bytes
    // may not declare a picture of gigabytes.  The walk knows only the
    // compressed size, which bounds what it inflates to.
    if (!whole && need > DEFLATE_MAX_RATIO * data_bytes + DEFLATE_MAX_RATIO && fseeko(f, 0, SEEK_SET) == 0)
        return png_check_file(f, size, PNG_CHECK_WHOLE, error, file_gamma);
    if (whole && !pixels.ended) {
        *error = "PNG cut short: its picture data ends before its zlib stream does";
        return false;
    }
    if (whole && pixels.z.total_out < need) {
        *error = "PNG damaged: its picture data holds " + std::to_string(pixels.z.total_out) + " bytes of the " +
                 std::to_string(need) + " its header's size needs";
        return false;
    }
    if (file_gamma != nullptr)
        *file_gamma = colour_managed ? 0 : gamma;
    return true;
}

bool png_check(const uint8_t* data, size_t size, std::string* error, double* file_gamma)
{
    if (size < 8) {
        *error = "PNG damaged: its signature (the first 8 bytes) is wrong";
        return false;
    }
    FILE* f = memory_file(data, size);
    if (f == nullptr) {
        *error = "PNG cannot be read from memory";
        return false;
    }
    const bool ok = png_check_file(f, size, PNG_CHECK_WHOLE, error, file_gamma);
    fclose(f);
    return ok;
}

bool PngWholeCheck::check_before_decode(const uint8_t* data, size_t size, const char* path, uint64_t file_size,
                                        std::string* error, double* file_gamma)
{
    if (path == nullptr)
        return png_check(data, size, error, file_gamma);
    FILE* f = open_file(path, "rb");
    if (f == nullptr) {
        *error = std::string("PNG cannot be read: ") + strerror(errno);
        return false;
    }
    const bool ok = png_check_file(f, file_size, PNG_CHECK_STRUCTURE, error, file_gamma);
    fclose(f);
    if (ok)
        start(path);
    return ok;
}

void PngWholeCheck::start(const char* path)
{
    thread_ = std::thread([this, path] {
        FILE* f = open_file(path, "rb");
        struct stat st;
        if (f == nullptr || fstat(fileno(f), &st) != 0) {
            ok_ = false;
            error_ = std::string("PNG cannot be read again: ") + strerror(errno);
        } else {
            ok_ = png_check_file(f, (uint64_t)st.st_size, PNG_CHECK_WHOLE, &error_);
        }
        if (f != nullptr)
            fclose(f);
    });
}

bool PngWholeCheck::finish()
{
    if (thread_.joinable())
        thread_.join();
    return ok_;
}
