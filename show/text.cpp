// Text to a grey picture: Pango lays it out (fontconfig finds the font,
// FreeType draws it) through libvips's text operation, dark ink on the
// panel's light ground.
#include <stdio.h>
#include <string.h>

#include <fontconfig/fontconfig.h>
#include <pango/pango-font.h>
#include <vips/vips.h>

#include <algorithm>

#include "vips_start.h"
#include "text.h"

namespace {

enum {
    MARGIN = 8,    // pixels kept clear at each edge of the box
    MIN_DPI = 54,  // the smallest auto size: an em of 9 pixels (12 points at 54 dots an inch)
};

// Every word of text on a line of its own, as markup: laid out without a
// width, the ink's width is the widest word's.
std::string words_markup(const std::string& text)
{
    std::string words;
    size_t at = 0;
    while ((at = text.find_first_not_of(" \t\r\n", at)) != std::string::npos) {
        const size_t end = std::min(text.find_first_of(" \t\r\n", at), text.size());
        words += (words.empty() ? "" : "\n") + text.substr(at, end - at);
        at = end;
    }
    return text_markup(words);
}

// The ink's width of markup laid out at dpi with no wrapping; -1 on failure.
int unwrapped_width(const std::string& markup, const char* font, int dpi)
{
    VipsImage* ink = nullptr;
    if (vips_text(&ink, markup.c_str(), "font", font, "dpi", dpi, nullptr) != 0) {
        vips_error_clear();
        return -1;
    }
    const int width = vips_image_get_width(ink);
    g_object_unref(ink);
    return width;
}

}  // namespace

std::string text_markup(const std::string& text)
{
    // Pango takes UTF-8 only (a bad byte becomes U+FFFD, a NUL ends the
    // text) and reads markup: the user's < and & are text, not tags.  A
    // word broken because it cannot fit gets no hyphen: on a panel a
    // hyphen reads as part of the word.
    gchar* valid = g_utf8_make_valid(text.data(), (gssize)text.size());
    gchar* escaped = g_markup_escape_text(valid, -1);
    std::string markup = std::string("<span insert_hyphens=\"false\">") + escaped + "</span>";
    g_free(escaped);
    g_free(valid);
    return markup;
}

std::vector<std::string> text_font_warnings(const std::string& font, const std::string& text)
{
    std::vector<std::string> warnings;
    if (!FcInit())
        return warnings;
    // Pango's description ("DejaVu Serif Bold 12"): its family list.
    PangoFontDescription* description = pango_font_description_from_string(font.c_str());
    const char* families = pango_font_description_get_family(description);
    const std::string asked = families != nullptr ? families : "sans";
    pango_font_description_free(description);

    FcPattern* pattern = FcNameParse((const FcChar8*)asked.c_str());
    if (pattern == nullptr)
        return warnings;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcChar8* used = nullptr;
    const std::string used_family =
        match != nullptr && FcPatternGetString(match, FC_FAMILY, 0, &used) == FcResultMatch ? (const char*)used : "?";

    // A family that is no installed font's and no generic name fontconfig
    // maps (sans, serif, monospace, ...): Pango quietly takes another.
    static const char* const generic[] = {"sans", "sans-serif", "serif", "monospace", "mono", "system-ui",
                                          "cursive", "fantasy", "emoji", "math"};
    bool known = false;
    for (size_t at = 0; at <= asked.size() && !known;) {
        size_t end = asked.find(',', at);
        if (end == std::string::npos)
            end = asked.size();
        std::string one = asked.substr(at, end - at);
        one.erase(0, one.find_first_not_of(' '));
        one.erase(one.find_last_not_of(' ') + 1);
        for (const char* g : generic)
            known = known || g_ascii_strcasecmp(one.c_str(), g) == 0;
        FcPattern* named = FcPatternBuild(nullptr, FC_FAMILY, FcTypeString, (const FcChar8*)one.c_str(), nullptr);
        FcObjectSet* fields = FcObjectSetBuild(FC_FAMILY, nullptr);
        FcFontSet* found = named != nullptr && fields != nullptr ? FcFontList(nullptr, named, fields) : nullptr;
        known = known || (found != nullptr && found->nfont > 0);
        if (found != nullptr)
            FcFontSetDestroy(found);
        if (fields != nullptr)
            FcObjectSetDestroy(fields);
        if (named != nullptr)
            FcPatternDestroy(named);
        at = end + 1;
    }
    if (!known)
        warnings.push_back("no font \"" + asked + "\" is installed: the text is drawn in " + used_family);

    // Characters no font has, with the fallbacks Pango would take.
    FcCharSet* covered = nullptr;
    FcFontSet* fallbacks = FcFontSort(nullptr, pattern, FcTrue, &covered, &result);
    if (covered != nullptr) {
        std::string missing;
        int count = 0;
        const gchar* valid_end = nullptr;
        g_utf8_validate(text.data(), (gssize)text.size(), &valid_end);
        for (const gchar* p = text.data(); p < valid_end; p = g_utf8_next_char(p)) {
            const gunichar c = g_utf8_get_char(p);
            if (g_unichar_isspace(c) || g_unichar_iscntrl(c) || FcCharSetHasChar(covered, c))
                continue;
            if (count++ < 8) {
                char code[16];
                snprintf(code, sizeof code, "U+%04X", (unsigned)c);
                missing += std::string(missing.empty() ? "" : ", ") + code + " " + std::string(p, (const gchar*)g_utf8_next_char(p));
            }
        }
        if (count > 0)
            warnings.push_back("no installed font has " + missing + (count > 8 ? " and more" : "") +
                               ": drawn as boxes (install a font that has them, e.g. fonts-noto-cjk)");
        FcCharSetDestroy(covered);
    }
    if (fallbacks != nullptr)
        FcFontSetDestroy(fallbacks);
    if (match != nullptr)
        FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return warnings;
}

int render_text(const std::string& text, const TextStyle& style, int width, int height, GreyPicture* image,
                std::string* error, std::string* warning)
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
        // With a height as well, libvips picks the largest size that fits,
        // breaking a word where that fits better.  A word is only broken
        // where it is wider than the panel even at the smallest size: else
        // the largest size at which the widest word fits, wrapped at words.
        const char* font = style.font.c_str();
        int dpi = 0;
        status = vips_text(&ink, escaped, "font", font, "width", room_width, "height", room_height, "align", align,
                           "wrap", VIPS_TEXT_WRAP_WORD_CHAR, "autofit_dpi", &dpi, nullptr);
        const std::string words = words_markup(text);
        if (status == 0 && dpi > MIN_DPI && unwrapped_width(words, font, dpi) > room_width &&
            unwrapped_width(words, font, MIN_DPI) <= room_width) {
            int fits = MIN_DPI, too_wide = dpi;
            while (too_wide - fits > 1) {
                const int mid = (fits + too_wide) / 2;
                (unwrapped_width(words, font, mid) <= room_width ? fits : too_wide) = mid;
            }
            // Fewer, longer lines at the smaller size: down further while
            // the block is taller than the room.
            for (;; fits = std::max((int)MIN_DPI, fits * 19 / 20)) {
                VipsImage* at_size = nullptr;
                if (vips_text(&at_size, escaped, "font", font, "width", room_width, "align", align, "dpi", fits,
                              "wrap", VIPS_TEXT_WRAP_WORD, nullptr) != 0)
                    break;
                if (vips_image_get_height(at_size) <= room_height || fits == MIN_DPI) {
                    g_object_unref(ink);
                    ink = at_size;
                    break;
                }
                g_object_unref(at_size);
            }
            vips_error_clear();
        }
    }
    size_t bytes = 0;
    uint8_t* pixels = status == 0 ? (uint8_t*)vips_image_write_to_memory(ink, &bytes) : nullptr;
    const int ink_width = ink != nullptr ? vips_image_get_width(ink) : 0;
    const int ink_height = ink != nullptr ? vips_image_get_height(ink) : 0;
    if (ink != nullptr)
        g_object_unref(ink);
    if (pixels != nullptr && style.size_px > 0 && (ink_width > room_width || ink_height > room_height)) {
        // Cut off, it would say less than was asked: drawn smaller, and told.
        g_free(pixels);
        TextStyle fitting = style;
        fitting.size_px = 0;
        if (warning != nullptr)
            *warning = "--size " + std::to_string(style.size_px) + " is too large for the text on the panel: it is "
                       "drawn at the largest size that fits";
        return render_text(text, fitting, width, height, image, error);
    }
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
