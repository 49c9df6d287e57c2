// Text on Windows: GDI draws it, dark ink on white, into a bitmap of the
// box's size, with the font named (a face name, "bold" and "italic" words
// after it) and the system's font linking for characters the face has
// not.  Lines break at '\n' and wrap at words (DrawText's word break); with
// no size given, the largest size whose block fits the box.
#include <windows.h>

#include <string.h>

#include <algorithm>

#include "text.h"

namespace {

enum {
    MARGIN = 8,    // pixels kept clear at each edge of the box
    MIN_SIZE = 9,  // the smallest auto size: an em of 9 pixels
};

std::wstring wide(const std::string& utf8)
{
    if (utf8.empty())
        return std::wstring();
    std::wstring out((size_t)MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), nullptr, 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &out[0], (int)out.size());
    return out;
}

// "DejaVu Serif bold" -> face "DejaVu Serif", bold.  "sans", "serif" and
// "monospace", fontconfig's generic names, to faces every Windows has.
struct FontName {
    std::wstring face;
    bool bold = false, italic = false;
    bool generic = false;  // one of fontconfig's names, mapped here
};

FontName font_name(const std::string& font)
{
    FontName name;
    std::string face;
    size_t at = 0;
    while (at < font.size()) {
        const size_t end = std::min(font.find(' ', at), font.size());
        const std::string word = font.substr(at, end - at);
        if (word == "bold")
            name.bold = true;
        else if (word == "italic" || word == "oblique")
            name.italic = true;
        else if (!word.empty())
            face += (face.empty() ? "" : " ") + word;
        at = end + 1;
    }
    static const struct {
        const char* generic;
        const char* face;
    } generics[] = {{"sans", "Arial"}, {"sans-serif", "Arial"}, {"serif", "Times New Roman"},
                    {"monospace", "Courier New"}, {"", "Arial"}};
    for (const auto& g : generics)
        if (face == g.generic) {
            face = g.face;
            name.generic = true;
            break;
        }
    name.face = wide(face);
    return name;
}

HFONT make_font(const FontName& name, int size_px)
{
    return CreateFontW(-size_px, 0, 0, 0, name.bold ? FW_BOLD : FW_NORMAL, name.italic, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, name.face.c_str());
}

UINT format_of(TextAlign align)
{
    const UINT across = align == ALIGN_LEFT ? DT_LEFT : align == ALIGN_RIGHT ? DT_RIGHT : DT_CENTER;
    return across | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS;
}

// The block's size at size_px within room_width (DrawText's measure).
SIZE block_at(HDC dc, const FontName& name, const std::wstring& text, int size_px, int room_width, UINT format)
{
    HFONT font = make_font(name, size_px);
    HGDIOBJ old = SelectObject(dc, font);
    RECT r = {0, 0, room_width, 0};
    DrawTextW(dc, text.c_str(), (int)text.size(), &r, format | DT_CALCRECT);
    SelectObject(dc, old);
    DeleteObject(font);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

int fitting_size(HDC dc, const FontName& name, const std::wstring& text, int room_width, int room_height,
                 UINT format)
{
    auto fits = [&](int size) {
        const SIZE s = block_at(dc, name, text, size, room_width, format);
        return s.cx <= room_width && s.cy <= room_height;
    };
    int low = MIN_SIZE, high = std::max(MIN_SIZE + 1, room_height + 1);
    if (!fits(low))
        return low;
    while (high - low > 1) {
        const int mid = (low + high) / 2;
        (fits(mid) ? low : high) = mid;
    }
    return low;
}

int CALLBACK font_seen(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM seen)
{
    *(bool*)seen = true;
    return 0;
}

}  // namespace

std::string text_markup(const std::string& text) { return text; }

int render_text(const std::string& text, const TextStyle& style, int width, int height, GreyPicture* image,
                std::string* error, std::string* warning)
{
    image->width = width;
    image->height = height;
    image->pixels.assign((size_t)width * (size_t)height, 255);
    if (text.find_first_not_of(" \t\r") == std::string::npos)
        return DECODE_OK;  // nothing to draw: a light panel
    const std::wstring words = wide(text);
    const FontName name = font_name(style.font);
    const UINT format = format_of(style.align);
    const int room_width = std::max(1, width - 2 * MARGIN), room_height = std::max(1, height - 2 * MARGIN);
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = dc != nullptr ? CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    if (bitmap == nullptr) {
        if (dc != nullptr)
            DeleteDC(dc);
        *error = "the text cannot be drawn (GDI has no bitmap for it)";
        return DECODE_FAILED;
    }
    HGDIOBJ old_bitmap = SelectObject(dc, bitmap);
    int size = style.size_px;
    if (size > 0) {
        const SIZE s = block_at(dc, name, words, size, room_width, format);
        if (s.cx > room_width || s.cy > room_height) {
            // Cut off, it would say less than was asked: drawn smaller, and told.
            size = 0;
            if (warning != nullptr)
                *warning = "--size " + std::to_string(style.size_px) +
                           " is too large for the text on the panel: it is drawn at the largest size that fits";
        }
    }
    if (size <= 0)
        size = fitting_size(dc, name, words, room_width, room_height, format);
    const SIZE block = block_at(dc, name, words, size, room_width, format);
    RECT all = {0, 0, width, height};
    FillRect(dc, &all, (HBRUSH)GetStockObject(WHITE_BRUSH));
    HFONT font = make_font(name, size);
    HGDIOBJ old_font = SelectObject(dc, font);
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    // The block of lines centred down the box, placed across as aligned.
    const int top = std::max(0, (height - (int)block.cy) / 2);
    RECT room = {MARGIN, top, MARGIN + room_width, top + block.cy};
    DrawTextW(dc, words.c_str(), (int)words.size(), &room, format);
    GdiFlush();
    const uint8_t* p = (const uint8_t*)bits;
    for (size_t i = 0; i < image->pixels.size(); ++i, p += 4)
        image->pixels[i] = (uint8_t)((p[0] + p[1] * 2 + p[2]) / 4);  // grey ink: the channels agree
    SelectObject(dc, old_font);
    DeleteObject(font);
    SelectObject(dc, old_bitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return DECODE_OK;
}

std::vector<std::string> text_font_warnings(const std::string& font, const std::string&)
{
    std::vector<std::string> warnings;
    const FontName name = font_name(font);
    if (name.generic)
        return warnings;  // a face Windows substitutes where it lacks it
    HDC dc = GetDC(nullptr);
    LOGFONTW wanted = {};
    wanted.lfCharSet = DEFAULT_CHARSET;
    wcsncpy(wanted.lfFaceName, name.face.c_str(), LF_FACESIZE - 1);
    bool found = false;
    EnumFontFamiliesExW(dc, &wanted, font_seen, (LPARAM)&found, 0);
    ReleaseDC(nullptr, dc);
    if (!found)
        warnings.push_back("no installed font is named \"" + font + "\": Windows draws the text in a face of its own "
                           "choosing");
    return warnings;
}
