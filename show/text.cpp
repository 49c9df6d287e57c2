// Text to a grey picture: Pango lays it out (fontconfig finds the font,
// FreeType draws it) through libvips's text operation, dark ink on the
// panel's light ground.
#include <string.h>

#include <vips/vips.h>

#include <algorithm>

#include "picture.h"

namespace {

enum { MARGIN = 8 };  // pixels kept clear at each edge of the box

}  // namespace

std::string text_markup(const std::string& text)
{
    // Pango takes UTF-8 only (a bad byte becomes U+FFFD, a NUL ends the
    // text) and reads markup: the user's < and & are text, not tags.
    gchar* valid = g_utf8_make_valid(text.data(), (gssize)text.size());
    gchar* escaped = g_markup_escape_text(valid, -1);
    std::string markup = escaped;
    g_free(escaped);
    g_free(valid);
    return markup;
}

bool align_by_name(const char* name, TextAlign* align)
{
    static const struct { const char* name; TextAlign align; } names[] = {
        {"left", ALIGN_LEFT}, {"centre", ALIGN_CENTRE}, {"center", ALIGN_CENTRE}, {"right", ALIGN_RIGHT},
    };
    for (const auto& n : names)
        if (strcmp(name, n.name) == 0) {
            *align = n.align;
            return true;
        }
    return false;
}

int render_text(const std::string& text, const TextStyle& style, int width, int height, GreyPicture* image,
                std::string* error)
{
    start_vips();
    image->width = width;
    image->height = height;
    image->pixels.assign((size_t)width * (size_t)height, 255);
    if (text.find_first_not_of(" \t\r") == std::string::npos)
        return DECODE_OK;  // nothing to draw: a light panel
    const std::string markup = text_markup(text);
    const char* escaped = markup.c_str();
    const VipsAlign align = style.align == ALIGN_LEFT    ? VIPS_ALIGN_LOW
                            : style.align == ALIGN_RIGHT ? VIPS_ALIGN_HIGH
                                                         : VIPS_ALIGN_CENTRE;
    const int room_width = std::max(1, width - 2 * MARGIN), room_height = std::max(1, height - 2 * MARGIN);
    VipsImage* ink = nullptr;
    int status;
    if (style.size_px > 0) {
        // At 72 dots an inch a point is a pixel: the size is the em's height.
        const std::string font = style.font + " " + std::to_string(style.size_px);
        status = vips_text(&ink, escaped, "font", font.c_str(), "width", room_width, "align", align, "dpi", 72,
                           "wrap", VIPS_TEXT_WRAP_WORD_CHAR, nullptr);
    } else {
        // With a height as well, libvips picks the largest size that fits.
        status = vips_text(&ink, escaped, "font", style.font.c_str(), "width", room_width, "height", room_height,
                           "align", align, "wrap", VIPS_TEXT_WRAP_WORD_CHAR, nullptr);
    }
    size_t bytes = 0;
    uint8_t* pixels = status == 0 ? (uint8_t*)vips_image_write_to_memory(ink, &bytes) : nullptr;
    const int ink_width = ink != nullptr ? vips_image_get_width(ink) : 0;
    const int ink_height = ink != nullptr ? vips_image_get_height(ink) : 0;
    if (ink != nullptr)
        g_object_unref(ink);
    if (pixels == nullptr || bytes != (size_t)ink_width * (size_t)ink_height) {
        g_free(pixels);
        *error = "the text cannot be drawn (libvips: " + vips_reason() + ")";
        return DECODE_FAILED;
    }
    // The block of lines centred down the box, placed across as aligned;
    // what does not fit is cut off at the bottom and the far side.
    const int x0 = style.align == ALIGN_LEFT    ? MARGIN
                   : style.align == ALIGN_RIGHT ? width - MARGIN - ink_width
                                                : (width - ink_width) / 2;
    const int y0 = std::max(0, (height - ink_height) / 2);
    for (int y = 0; y < ink_height && y0 + y < height; ++y)
        for (int x = 0; x < ink_width; ++x) {
            const int to = x0 + x;
            if (to >= 0 && to < width)
                image->pixels[(size_t)(y0 + y) * (size_t)width + (size_t)to] =
                    (uint8_t)(255 - pixels[(size_t)y * (size_t)ink_width + (size_t)x]);
        }
    g_free(pixels);
    return DECODE_OK;
}
