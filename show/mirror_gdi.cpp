// The mirror on Windows, through GDI: the desktop, a window's client area
// (by its title or its handle) or a region of the desktop, copied with
// BitBlt into a bitmap of our own and held against the last copy.  GDI
// reports no changes, so the area is read every 50 ms and a picture goes
// to the player only when a pixel differs; the change-only display then
// sends only the rows that changed, at most --fps times a second.
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <thread>
#include <vector>

#include "mirror.h"
#include "tone.h"

struct Mirror {
    HWND window = nullptr;  // the window followed, or none: the desktop
    std::string title;      // as messages name it
    int x = 0, y = 0, width = 0, height = 0;  // the area, on the desktop or in the window
    bool cursor = false;
    bool first = true;
    HDC memory = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    uint32_t* bits = nullptr;  // top-down BGRA of width x height
    std::vector<uint32_t> last;  // the copy before, to hold the new one against
    GreyPicture grey;            // the area as last read
};

namespace {

// A handle as a number ("0x1a00003" or decimal), else nullptr.
HWND window_by_handle(const std::string& text)
{
    char* end = nullptr;
    const unsigned long long value = strtoull(text.c_str(), &end, 0);
    if (text.empty() || end == nullptr || *end != '\0' || value == 0)
        return nullptr;
    HWND h = (HWND)(uintptr_t)value;
    return IsWindow(h) ? h : nullptr;
}

bool make_bitmap(Mirror* m)
{
    HDC screen = GetDC(nullptr);
    m->memory = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = m->width;
    info.bmiHeader.biHeight = -m->height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    m->bitmap = m->memory != nullptr ? CreateDIBSection(m->memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    if (m->bitmap == nullptr)
        return false;
    m->old = SelectObject(m->memory, m->bitmap);
    m->bits = (uint32_t*)bits;
    return true;
}

// The area copied into the bitmap (and the pointer drawn in); false when
// the window is gone.
bool copy_area(Mirror* m)
{
    if (m->window != nullptr && !IsWindow(m->window))
        return false;
    HDC from = GetDC(m->window);
    if (from == nullptr)
        return false;
    BitBlt(m->memory, 0, 0, m->width, m->height, from, m->x, m->y, SRCCOPY | CAPTUREBLT);
    ReleaseDC(m->window, from);
    if (m->cursor) {
        CURSORINFO info = {};
        info.cbSize = sizeof info;
        ICONINFO icon = {};
        if (GetCursorInfo(&info) && (info.flags & CURSOR_SHOWING) != 0 && GetIconInfo(info.hCursor, &icon)) {
            POINT at = info.ptScreenPos;
            if (m->window != nullptr)
                ScreenToClient(m->window, &at);
            DrawIconEx(m->memory, at.x - m->x - (int)icon.xHotspot, at.y - m->y - (int)icon.yHotspot, info.hCursor, 0,
                       0, 0, nullptr, DI_NORMAL);
            if (icon.hbmMask != nullptr)
                DeleteObject(icon.hbmMask);
            if (icon.hbmColor != nullptr)
                DeleteObject(icon.hbmColor);
        }
    }
    GdiFlush();
    return true;
}

// True when a pixel differs from the last read, and then the area to grey.
// Held against the last copy first: a screen that stands still (the
// common case, read 20 times a second) costs a compare, not a conversion.
bool take_grey(Mirror* m)
{
    const size_t count = (size_t)m->width * (size_t)m->height;
    if (!m->first && memcmp(m->last.data(), m->bits, count * sizeof(uint32_t)) == 0)
        return false;
    m->first = false;
    m->last.assign(m->bits, m->bits + count);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t p = m->bits[i];
        m->grey.pixels[i] = grey_of((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
    return true;
}

}  // namespace

Mirror* mirror_open(const char* display, const MirrorArea& area, bool cursor, std::string* error)
{
    if (display != nullptr && display[0] != '\0') {
        *error = std::string("Windows has one desktop: --x11 takes no display name here (\"") + display + "\")";
        return nullptr;
    }
    Mirror* m = new Mirror;
    m->cursor = cursor;
    if (area.kind == MirrorArea::WINDOW) {
        m->window = window_by_handle(area.window);
        if (m->window == nullptr)
            m->window = FindWindowA(nullptr, area.window.c_str());
        if (m->window == nullptr) {
            *error = "no window \"" + area.window + "\" on the Windows desktop (its title, as its title bar shows it, "
                     "or its handle)";
            delete m;
            return nullptr;
        }
        RECT client;
        GetClientRect(m->window, &client);
        m->width = client.right - client.left;
        m->height = client.bottom - client.top;
        m->title = area.window;
    } else if (area.kind == MirrorArea::REGION) {
        m->x = area.x;
        m->y = area.y;
        m->width = area.width;
        m->height = area.height;
    } else {
        m->x = GetSystemMetrics(SM_XVIRTUALSCREEN);
        m->y = GetSystemMetrics(SM_YVIRTUALSCREEN);
        m->width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
        m->height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    }
    if (m->width <= 0 || m->height <= 0 || !make_bitmap(m)) {
        *error = "the area to mirror is empty (" + std::to_string(m->width) + "x" + std::to_string(m->height) + ")";
        mirror_close(m);
        return nullptr;
    }
    m->grey.width = m->width;
    m->grey.height = m->height;
    m->grey.pixels.assign((size_t)m->width * (size_t)m->height, 255);
    return m;
}

int mirror_next(Mirror* m, GreyPicture* frame, bool (*stop)(), std::string* error)
{
    for (;;) {
        if (stop != nullptr && stop())
            return DECODE_END;
        if (!copy_area(m)) {
            *error = "the window \"" + m->title + "\" closed";
            return DECODE_FAILED;
        }
        if (take_grey(m)) {
            *frame = m->grey;
            return DECODE_OK;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string mirror_display_name(const Mirror*) { return "the Windows desktop"; }

void mirror_close(Mirror* m)
{
    if (m == nullptr)
        return;
    if (m->old != nullptr)
        SelectObject(m->memory, m->old);
    if (m->bitmap != nullptr)
        DeleteObject(m->bitmap);
    if (m->memory != nullptr)
        DeleteDC(m->memory);
    delete m;
}
