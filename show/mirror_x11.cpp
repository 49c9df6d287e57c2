// The mirror on X11, through xcb.
//
// The DAMAGE extension reports, once, that a drawable has changed
// (report level NON_EMPTY); subtracting the damage into an XFIXES region
// hands over every rectangle changed since and arms the report again.  So
// the mirror sleeps in poll() while the screen stands still, and after a
// change reads only the rectangles the server names, into shared memory
// when the server offers MIT-SHM (no copy through the socket), keeping a
// grey copy of the whole area up to date.
//
// Damage is taken on the root window in its own coordinates: a followed
// window is its rectangle on the screen, moved as the window moves
// (ConfigureNotify), left as it was while the window is unmapped (what
// shows there then is not the window), and ends when it is destroyed.
#include "mirror.h"
#include "tone.h"

#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <vector>

struct Mirror {
    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
    std::string display;
    xcb_window_t window = XCB_NONE;  // the window followed, or none
    int x = 0, y = 0, width = 0, height = 0;  // the area on the screen
    uint8_t damage_event = 0;  // the DamageNotify event code
    xcb_damage_damage_t damage = 0;
    xcb_xfixes_region_t parts = 0;
    int red_shift = 16, green_shift = 8, blue_shift = 0;
    // MIT-SHM: one segment as large as the screen.
    xcb_shm_seg_t segment = 0;
    uint8_t* shared = nullptr;
    GreyPicture grey;  // the area as last read
    bool first = true;
    bool unmapped = false;  // the window is not on the screen: nothing of it to read
    // --cursor: the pointer's picture (XFixes, premultiplied ARGB) where it is.
    bool cursor = false;
    int cursor_x = -1, cursor_y = -1, cursor_w = 0, cursor_h = 0;
    uint32_t cursor_serial = 0;
    std::vector<uint32_t> cursor_argb;
};

namespace {

int shift_of(uint32_t mask)
{
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// Reads one reply, freeing its error; nullptr when the request failed.
template <typename Reply> Reply* reply_of(Reply* reply, xcb_generic_error_t* error)
{
    free(error);
    return reply;
}

// The screen's 24-bit TrueColor visual at 32 bits a pixel, the one form read here.
bool find_format(Mirror* m, std::string* error)
{
    const xcb_setup_t* setup = xcb_get_setup(m->c);
    bool bpp32 = false;
    for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == m->screen->root_depth && f.data->bits_per_pixel == 32)
            bpp32 = true;
    for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(m->screen); d.rem; xcb_depth_next(&d))
        for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == m->screen->root_visual && v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR &&
                v.data->bits_per_rgb_value == 8 && bpp32 && d.data->depth >= 24) {
                m->red_shift = shift_of(v.data->red_mask);
                m->green_shift = shift_of(v.data->green_mask);
                m->blue_shift = shift_of(v.data->blue_mask);
                return true;
            }
    *error = "the X screen is not 24-bit TrueColor at 32 bits a pixel (Xvfb -screen 0 640x480x24 is)";
    return false;
}

std::string text_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property)
{
    xcb_generic_error_t* e = nullptr;
    xcb_get_property_reply_t* r =
        reply_of(xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                                        &e),
                 e);
    std::string text;
    if (r != nullptr && r->format == 8)
        text.assign((const char*)xcb_get_property_value(r), (size_t)xcb_get_property_value_length(r));
    free(r);
    return text;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    xcb_generic_error_t* e = nullptr;
    xcb_intern_atom_reply_t* r =
        reply_of(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)strlen(name), name), &e), e);
    const xcb_atom_t a = r != nullptr ? r->atom : (xcb_atom_t)XCB_ATOM_NONE;
    free(r);
    return a;
}

// The first window under `from`, depth first, whose title is name.
xcb_window_t find_by_title(xcb_connection_t* c, xcb_window_t from, const std::string& name, xcb_atom_t net_name,
                           int depth)
{
    if (depth > 32)
        return XCB_NONE;
    xcb_generic_error_t* e = nullptr;
    xcb_query_tree_reply_t* tree = reply_of(xcb_query_tree_reply(c, xcb_query_tree(c, from), &e), e);
    if (tree == nullptr)
        return XCB_NONE;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    xcb_window_t found = XCB_NONE;
    for (int i = 0; i < count && found == XCB_NONE; ++i) {
        if (text_property(c, children[i], net_name) == name || text_property(c, children[i], XCB_ATOM_WM_NAME) == name)
            found = children[i];
        else
            found = find_by_title(c, children[i], name, net_name, depth + 1);
    }
    free(tree);
    return found;
}

// The window's rectangle on the screen; false when it is gone.
bool window_area(Mirror* m)
{
    xcb_generic_error_t* e = nullptr;
    xcb_get_geometry_reply_t* g = reply_of(xcb_get_geometry_reply(m->c, xcb_get_geometry(m->c, m->window), &e), e);
    if (g == nullptr)
        return false;
    xcb_translate_coordinates_reply_t* t = reply_of(
        xcb_translate_coordinates_reply(m->c, xcb_translate_coordinates(m->c, m->window, m->screen->root, 0, 0), &e),
        e);
    if (t == nullptr) {
        free(g);
        return false;
    }
    m->x = t->dst_x;
    m->y = t->dst_y;
    m->width = g->width;
    m->height = g->height;
    free(g);
    free(t);
    return true;
}

bool resolve_window(Mirror* m, const std::string& name, std::string* error)
{
    char* end = nullptr;
    const unsigned long id = strtoul(name.c_str(), &end, 0);
    if (!name.empty() && *end == '\0')
        m->window = (xcb_window_t)id;
    else
        m->window = find_by_title(m->c, m->screen->root, name, atom(m->c, "_NET_WM_NAME"), 0);
    if (m->window == XCB_NONE || !window_area(m)) {
        *error = "no window \"" + name + "\" on " + m->display + " (xwininfo -tree -root lists them)";
        return false;
    }
    // Its moves, size changes and end.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(m->c, m->window, XCB_CW_EVENT_MASK, &mask);
    return true;
}

void start_shared_memory(Mirror* m)
{
    if (!xcb_get_extension_data(m->c, &xcb_shm_id)->present)
        return;
    const size_t size = (size_t)m->screen->width_in_pixels * m->screen->height_in_pixels * 4;
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0)
        return;
    void* at = shmat(id, nullptr, 0);
    m->segment = xcb_generate_id(m->c);
    xcb_generic_error_t* e = at == (void*)-1 ? nullptr : xcb_request_check(m->c, xcb_shm_attach_checked(m->c, m->segment, (uint32_t)id, 0));
    // Attached or not, the segment goes with the last detach.
    shmctl(id, IPC_RMID, nullptr);
    if (at == (void*)-1 || e != nullptr) {
        free(e);
        if (at != (void*)-1)
            shmdt(at);
        m->segment = 0;  // a server on another machine: through the socket
        return;
    }
    m->shared = (uint8_t*)at;
}

// Reads the screen rectangle (x, y, w, h), inside the area, into the grey copy.
bool read_rectangle(Mirror* m, int x, int y, int w, int h)
{
    const uint8_t* pixels = nullptr;
    xcb_generic_error_t* e = nullptr;
    xcb_get_image_reply_t* plain = nullptr;
    xcb_shm_get_image_reply_t* shared = nullptr;
    if (m->shared != nullptr) {
        shared = xcb_shm_get_image_reply(
            m->c, xcb_shm_get_image(m->c, m->screen->root, (int16_t)x, (int16_t)y, (uint16_t)w, (uint16_t)h, ~0u,
                                    XCB_IMAGE_FORMAT_Z_PIXMAP, m->segment, 0),
            &e);
        pixels = m->shared;
    } else {
        plain = xcb_get_image_reply(m->c, xcb_get_image(m->c, XCB_IMAGE_FORMAT_Z_PIXMAP, m->screen->root, (int16_t)x,
                                                        (int16_t)y, (uint16_t)w, (uint16_t)h, ~0u),
                                    &e);
        if (plain != nullptr && xcb_get_image_data_length(plain) >= w * h * 4)
            pixels = xcb_get_image_data(plain);
    }
    free(e);
    const bool ok = (shared != nullptr || plain != nullptr) && pixels != nullptr;
    if (ok) {
        for (int row = 0; row < h; ++row) {
            const uint8_t* from = pixels + (size_t)row * (size_t)w * 4;
            uint8_t* to = m->grey.pixels.data() + (size_t)(y - m->y + row) * (size_t)m->width + (size_t)(x - m->x);
            for (int col = 0; col < w; ++col) {
                uint32_t p;
                memcpy(&p, from + 4 * col, 4);
                to[col] = grey_of((p >> m->red_shift) & 0xFF, (p >> m->green_shift) & 0xFF, (p >> m->blue_shift) & 0xFF);
            }
        }
    }
    free(shared);
    free(plain);
    return ok;
}

// The whole area again (the first picture, a window that moved).
bool read_area(Mirror* m)
{
    m->grey.width = m->width;
    m->grey.height = m->height;
    m->grey.pixels.assign((size_t)m->width * (size_t)m->height, 255);
    return read_rectangle(m, m->x, m->y, m->width, m->height);
}

// The rectangles changed since the last call, clipped to the area, read.
// False when none of them touches it.
bool read_damage(Mirror* m)
{
    xcb_damage_subtract(m->c, m->damage, XCB_NONE, m->parts);
    xcb_generic_error_t* e = nullptr;
    xcb_xfixes_fetch_region_reply_t* region =
        reply_of(xcb_xfixes_fetch_region_reply(m->c, xcb_xfixes_fetch_region(m->c, m->parts), &e), e);
    if (region == nullptr)
        return false;
    const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(region);
    const int count = xcb_xfixes_fetch_region_rectangles_length(region);
    bool any = false;
    for (int i = 0; i < count; ++i) {
        const int x0 = std::max<int>(rects[i].x, m->x), y0 = std::max<int>(rects[i].y, m->y);
        const int x1 = std::min<int>(rects[i].x + rects[i].width, m->x + m->width);
        const int y1 = std::min<int>(rects[i].y + rects[i].height, m->y + m->height);
        if (x0 < x1 && y0 < y1 && read_rectangle(m, x0, y0, x1 - x0, y1 - y0))
            any = true;
    }
    free(region);
    return any;
}

// The pointer's place and picture; true when either changed.  The server
// draws a software cursor but leaves it out of GetImage, and reports no
// motion over other clients' windows: the mirror asks on its wakeups.
bool read_cursor(Mirror* m)
{
    xcb_generic_error_t* e = nullptr;
    xcb_xfixes_get_cursor_image_reply_t* r =
        reply_of(xcb_xfixes_get_cursor_image_reply(m->c, xcb_xfixes_get_cursor_image(m->c), &e), e);
    if (r == nullptr)
        return false;
    const int x = r->x - r->xhot, y = r->y - r->yhot;
    const bool changed = x != m->cursor_x || y != m->cursor_y || r->cursor_serial != m->cursor_serial;
    if (changed) {
        m->cursor_x = x;
        m->cursor_y = y;
        m->cursor_serial = r->cursor_serial;
        m->cursor_w = r->width;
        m->cursor_h = r->height;
        const uint32_t* argb = xcb_xfixes_get_cursor_image_cursor_image(r);
        m->cursor_argb.assign(argb, argb + (size_t)r->width * r->height);
    }
    free(r);
    return changed;
}

// The area's picture with the pointer drawn over it.
void draw_cursor(const Mirror* m, GreyPicture* frame)
{
    for (int row = 0; row < m->cursor_h; ++row)
        for (int col = 0; col < m->cursor_w; ++col) {
            const int x = m->cursor_x + col - m->x, y = m->cursor_y + row - m->y;
            const uint32_t p = m->cursor_argb[(size_t)row * (size_t)m->cursor_w + (size_t)col];
            if (x < 0 || y < 0 || x >= frame->width || y >= frame->height || (p >> 24) < 128)
                continue;
            frame->pixels[(size_t)y * (size_t)frame->width + (size_t)x] = grey_of((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
        }
}

}  // namespace

Mirror* mirror_open(const char* display, const MirrorArea& area, bool cursor, std::string* error)
{
    Mirror* m = new Mirror;
    m->cursor = cursor;
    const char* name = display != nullptr ? display : getenv("DISPLAY");
    m->display = name != nullptr ? name : "";
    int screen_number = 0;
    m->c = xcb_connect(display, &screen_number);
    if (xcb_connection_has_error(m->c)) {
        *error = m->display.empty() ? "no X display named (DISPLAY is not set)"
                                    : "cannot open the X display " + m->display + " (no X server there?)";
        mirror_close(m);
        return nullptr;
    }
    xcb_screen_iterator_t s = xcb_setup_roots_iterator(xcb_get_setup(m->c));
    for (int i = 0; i < screen_number && s.rem; ++i)
        xcb_screen_next(&s);
    m->screen = s.data;
    if (m->screen == nullptr || !find_format(m, error)) {
        if (m->screen == nullptr)
            *error = "the X display " + m->display + " has no such screen";
        mirror_close(m);
        return nullptr;
    }
    xcb_generic_error_t* e = nullptr;
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(m->c, &xcb_damage_id);
    xcb_xfixes_query_version_reply_t* fixes = reply_of(
        xcb_xfixes_query_version_reply(m->c, xcb_xfixes_query_version(m->c, XCB_XFIXES_MAJOR_VERSION, 0), &e), e);
    xcb_damage_query_version_reply_t* damaged =
        damage->present ? reply_of(xcb_damage_query_version_reply(m->c, xcb_damage_query_version(m->c, 1, 1), &e), e)
                        : nullptr;
    const bool extensions = fixes != nullptr && fixes->major_version >= 2 && damaged != nullptr;
    free(fixes);
    free(damaged);
    if (!extensions) {
        *error = "the X server on " + m->display + " lacks the DAMAGE or XFIXES extension";
        mirror_close(m);
        return nullptr;
    }
    m->damage_event = (uint8_t)(damage->first_event + XCB_DAMAGE_NOTIFY);
    const int screen_w = m->screen->width_in_pixels, screen_h = m->screen->height_in_pixels;
    if (area.kind == MirrorArea::WINDOW) {
        if (!resolve_window(m, area.window, error)) {
            mirror_close(m);
            return nullptr;
        }
    } else if (area.kind == MirrorArea::REGION) {
        const auto geometry = [](int w, int h, int x, int y) {
            return std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y);
        };
        const std::string screen = std::to_string(screen_w) + "x" + std::to_string(screen_h) + " screen";
        if (area.x >= screen_w || area.y >= screen_h) {
            *error = "the region " + geometry(area.width, area.height, area.x, area.y) + " is not on the " + screen;
            mirror_close(m);
            return nullptr;
        }
        // Partly on the screen: the part that is, with a word.
        m->x = area.x;
        m->y = area.y;
        m->width = std::min(area.width, screen_w - area.x);
        m->height = std::min(area.height, screen_h - area.y);
        if (m->width != area.width || m->height != area.height)
            fprintf(stderr, "brellshow: the region %s reaches past the %s: its part %s is shown\n",
                    geometry(area.width, area.height, area.x, area.y).c_str(), screen.c_str(),
                    geometry(m->width, m->height, m->x, m->y).c_str());
    } else {
        m->width = screen_w;
        m->height = screen_h;
    }
    m->damage = xcb_generate_id(m->c);
    xcb_damage_create(m->c, m->damage, m->screen->root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    m->parts = xcb_generate_id(m->c);
    xcb_xfixes_create_region(m->c, m->parts, 0, nullptr);
    start_shared_memory(m);
    xcb_flush(m->c);
    return m;
}

std::string mirror_display_name(const Mirror* mirror) { return "the X display " + mirror->display; }

// A window partly off the screen is mirrored where it is on it.
static void clip_to_screen(Mirror* m)
{
    const int screen_w = m->screen->width_in_pixels, screen_h = m->screen->height_in_pixels;
    const int x0 = std::max(0, m->x), y0 = std::max(0, m->y);
    const int x1 = std::min(screen_w, m->x + m->width), y1 = std::min(screen_h, m->y + m->height);
    m->x = x0;
    m->y = y0;
    m->width = std::max(1, x1 - x0);
    m->height = std::max(1, y1 - y0);
}

int mirror_next(Mirror* m, GreyPicture* frame, bool (*stop)(), std::string* error)
{
    bool changed = false;
    if (m->first) {
        m->first = false;
        if (m->window != XCB_NONE)
            clip_to_screen(m);
        changed = read_area(m);
        if (m->cursor)
            read_cursor(m);
    }
    while (!changed) {
        if (stop())
            return DECODE_END;
        pollfd p = {xcb_get_file_descriptor(m->c), POLLIN, 0};
        poll(&p, 1, 100);
        bool damaged = false, moved = false;
        xcb_generic_event_t* event;
        while ((event = xcb_poll_for_event(m->c)) != nullptr) {
            const uint8_t type = event->response_type & 0x7F;
            if (type == m->damage_event) {
                damaged = true;
            } else if (type == XCB_CONFIGURE_NOTIFY && m->window != XCB_NONE) {
                moved = true;
            } else if (type == XCB_UNMAP_NOTIFY && m->window != XCB_NONE) {
                // Closing or hidden: what shows there now is not the window.
                m->unmapped = true;
            } else if (type == XCB_MAP_NOTIFY && m->window != XCB_NONE) {
                m->unmapped = false;
                moved = true;
            } else if (type == XCB_DESTROY_NOTIFY && m->window != XCB_NONE &&
                       ((xcb_destroy_notify_event_t*)event)->window == m->window) {
                free(event);
                *error = "the window closed";
                return DECODE_FAILED;
            }
            free(event);
        }
        if (xcb_connection_has_error(m->c)) {
            *error = "its X server went away";  // the player names the display before it
            return DECODE_FAILED;
        }
        if (m->unmapped) {
            if (damaged)
                xcb_damage_subtract(m->c, m->damage, XCB_NONE, XCB_NONE);
        } else if (moved) {
            // Its new place, read whole; the damage up to now is in it.
            if (!window_area(m)) {
                *error = "the window closed";
                return DECODE_FAILED;
            }
            clip_to_screen(m);
            xcb_damage_subtract(m->c, m->damage, XCB_NONE, XCB_NONE);
            changed = read_area(m);
        } else if (damaged) {
            changed = read_damage(m);
        }
        if (m->cursor && read_cursor(m))
            changed = true;
    }
    *frame = m->grey;
    if (m->cursor)
        draw_cursor(m, frame);
    return DECODE_OK;
}

void mirror_close(Mirror* m)
{
    if (m == nullptr)
        return;
    if (m->shared != nullptr)
        shmdt(m->shared);
    if (m->c != nullptr)
        xcb_disconnect(m->c);
    delete m;
}
