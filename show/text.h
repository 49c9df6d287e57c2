// Text drawn into a grey picture: by Pango through libvips (text.cpp,
// Linux), by GDI (text_gdi.cpp, Windows).
#pragma once

#include <string>
#include <vector>

#include "picture.h"

enum TextAlign { ALIGN_LEFT, ALIGN_CENTRE, ALIGN_RIGHT };

struct TextStyle {
    std::string font = "sans";  // a fontconfig family ("DejaVu Serif", "monospace", "sans bold")
    int size_px = 0;            // the em's height; 0: the largest size that fits
    TextAlign align = ALIGN_CENTRE;
};

// Text (lines broken at '\n', long lines wrapped at word boundaries) drawn
// dark on a light width x height picture, the block centred down it.  A
// size_px too large for the picture draws the text at the largest size
// that fits, and says so in *warning (where given).
int render_text(const std::string& text, const TextStyle& style, int width, int height, GreyPicture* image,
                std::string* error, std::string* warning = nullptr);

// The text as Pango markup that says just it: valid UTF-8, < > & ' "
// escaped.
std::string text_markup(const std::string& text);

// What a user should hear before text is drawn in font (a Pango font
// description): a family no installed font has, and the one used instead;
// characters no installed font has.  Empty when all is well.
std::vector<std::string> text_font_warnings(const std::string& font, const std::string& text);

