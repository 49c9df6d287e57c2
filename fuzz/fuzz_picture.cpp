// brellshow's decoders on arbitrary bytes.  The first byte picks the way
// in: even, one picture file (any format libvips reads, BMP, netpbm);
// 1 modulo 4, a stream of netpbm frames read one after the other; 3
// modulo 4, text made into the markup brellshow --text hands to Pango.  Every picture
// decoded is scaled (fit, fill or stretch by the same byte) and dithered.
// Besides not crashing: a decoded picture has sides within the limits and
// exactly width x height pixels; a stream ends at its end or at a bad frame
// and never reads a frame twice.
#include <string.h>

#include <glib.h>

#include <string>

#include "fuzz_input.h"
#include "convert.h"
#include "decode.h"
#include "picture.h"
#include "netpbm.h"
#include "picture_limits.h"
#include "text.h"

namespace {

uint8_t grey[640 * 480];
brell_picture packed;

void check_and_convert(const GreyPicture& p, uint8_t how)
{
    FUZZ_CHECK(p.width >= 1 && p.height >= 1 && p.width <= PICTURE_MAX_SIDE && p.height <= PICTURE_MAX_SIDE,
               "a picture of %dx%d", p.width, p.height);
    FUZZ_CHECK(p.pixels.size() == (size_t)p.width * (size_t)p.height, "%zu pixels", p.pixels.size());
    // Large pictures take long to scale; the decoders are what is fuzzed.
    if ((size_t)p.width * (size_t)p.height > 4u * 1024 * 1024)
        return;
    const ScaleMode modes[] = {SCALE_FIT, SCALE_FILL, SCALE_STRETCH};
    const Dither dithers[] = {DITHER_THRESHOLD, DITHER_FLOYD_STEINBERG, DITHER_ATKINSON, DITHER_ORDERED};
    scale_to_panel(p, modes[(how >> 1) % 3], (how >> 5) & 1 ? TONE_SRGB : TONE_LIGHT, grey);
    dither_to_panel(grey, dithers[(how >> 3) % 4], TONE_LIGHT, &packed);
    if (is_two_colour(p) && p.width == 640 && p.height == 480) {
        // A two-colour panel-sized picture comes through bit for bit.
        static brell_picture exact;
        dither_to_panel(grey, DITHER_THRESHOLD, TONE_LIGHT, &exact);
        const uint8_t* bytes = &exact.rows[0][0];
        for (int i = 0; i < 640 * 480; ++i)
            FUZZ_CHECK(((bytes[i / 8] >> (7 - i % 8)) & 1) == (p.pixels[(size_t)i] == 0), "pixel %d", i);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t how = data[0];
    GreyPicture picture;
    std::string error;
    if (how % 2 == 0) {
        Frames frames;
        DecodeTarget target;
        target.cover = (how >> 1) % 3 != SCALE_FIT;
        if (decode_picture(data + 1, size - 1, target, &frames, &error) == DECODE_OK) {
            FUZZ_CHECK(!frames.pictures.empty() && frames.delays_ms.size() == frames.pictures.size(),
                       "%zu frames, %zu delays", frames.pictures.size(), frames.delays_ms.size());
            for (const GreyPicture& p : frames.pictures)
                check_and_convert(p, how);
        } else {
            FUZZ_CHECK(!error.empty(), "a failed decode without a reason");
        }
        return 0;
    }
    if (how % 4 == 3) {
        // Text as --text takes it (markup characters, bad UTF-8, NULs): what
        // goes to Pango is valid UTF-8 holding no tag.  (Pango's drawing is
        // Pango's own, not fuzzed here.)
        const std::string text((const char*)data + 1, size - 1);
        const std::string markup = text_markup(text);
        FUZZ_CHECK(g_utf8_validate(markup.data(), (gssize)markup.size(), nullptr), "markup not UTF-8");
        // One span of the module's own around it (no hyphens in a broken
        // word), and no tag of the text's inside.
        const std::string open = "<span insert_hyphens=\"false\">", close = "</span>";
        FUZZ_CHECK(markup.size() >= open.size() + close.size() && markup.compare(0, open.size(), open) == 0 &&
                       markup.compare(markup.size() - close.size(), close.size(), close) == 0,
                   "the markup is not the one span");
        const std::string inner = markup.substr(open.size(), markup.size() - open.size() - close.size());
        FUZZ_CHECK(inner.find('<') == std::string::npos && inner.find('>') == std::string::npos,
                   "a tag in the markup");
        return 0;
    }
    if (size < 2)
        return 0;
    FILE* f = fmemopen((void*)(data + 1), size - 1, "rb");
    if (f == nullptr)
        return 0;
    for (int frames = 0;; ++frames) {
        const long before = ftell(f);
        const int status = netpbm_read(f, &picture, &error);
        if (status != DECODE_OK) {
            FUZZ_CHECK(status == DECODE_END || !error.empty(), "a bad frame without a reason");
            break;
        }
        FUZZ_CHECK(ftell(f) > before, "frame %d read nothing", frames);
        check_and_convert(picture, how);
    }
    fclose(f);
    return 0;
}
