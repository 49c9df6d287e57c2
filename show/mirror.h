// brellshow's mirror: an X display, one window or a region of it, followed
// by the changes the X server reports (its DAMAGE extension), so nothing
// is read or sent while the screen stands still.
//
//   mirror_x11.cpp   the X11 backend on xcb (damage, xfixes, MIT-SHM)
//   mirror_gdi.cpp   Windows: the desktop, a window's client area or a
//                    region, read by GDI and compared with the last read
//   mirror_none.cpp  builds without xcb: every open says so
#pragma once

#include <string>

#include "picture.h"

struct MirrorArea {
    enum Kind { SCREEN, WINDOW, REGION } kind = SCREEN;
    std::string window;            // WINDOW: an id (0x1a00003 or decimal) or a title
    int x = 0, y = 0, width = 0, height = 0;  // REGION, on the screen
};

struct Mirror;

// Connects to display (NULL: $DISPLAY) and starts following area, with
// the pointer drawn in when cursor is true (asked for on the 100 ms
// wakeups: the server reports no motion).  NULL, with *error saying why,
// when the display, the window or the extensions are not there.
Mirror* mirror_open(const char* display, const MirrorArea& area, bool cursor, std::string* error);

// The area's picture: the whole of it at the first call, then after each
// change the server reports (only the changed rectangles are read; the
// rest is kept).  Waits while nothing changes, asking stop() every 100 ms.
// DECODE_END when stop() said so; DECODE_FAILED, with *error, when the
// server went away or the window closed.
int mirror_next(Mirror* mirror, GreyPicture* frame, bool (*stop)(), std::string* error);

// The display, as messages name it ("the X display :1").
std::string mirror_display_name(const Mirror* mirror);

void mirror_close(Mirror* mirror);
