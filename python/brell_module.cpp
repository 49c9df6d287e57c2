// brell._brell: the panel library for Python, the thin layer under
// brell.Panel (brell/__init__.py), which turns the status codes returned
// here into Python exceptions.
//
// Pictures go through the panel library's change-only display (display.h),
// which keeps what the panel shows and sends the cheapest spans of what
// changed.  It keeps one port and one copy of the panel per process, so
// this module is one panel per process too: a second open while a port is
// held is refused here rather than handed to display_open, which would
// close the first port.
//
// Bytes go out with the interpreter lock released, so other Python threads
// (a drawing thread, a clock) run while the board paces the line with CTS.
// The library's state has no lock of its own: panel_mutex serialises every
// call into it, and is only ever taken with the interpreter lock released,
// so the two locks cannot deadlock.
#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <mutex>
#include <string>

#include <pybind11/pybind11.h>

#include "display.h"
#include "link.h"
#include "protocol.h"

namespace py = pybind11;

namespace {

// Packed picture as Pillow's mode "1" tobytes() gives it and the board stores
// it: 480 rows of 80 bytes, bit 7 the leftmost pixel, a 1 bit a set pixel.
enum { PICTURE_BYTES = PANEL_HEIGHT * PANEL_BYTE_COLUMNS };
typedef uint8_t PackedPicture[PANEL_HEIGHT][PANEL_BYTE_COLUMNS];

// Results of this module beside the link's OpenStatus and LinkStatus and
// the display's DISPLAY_* results.
enum {
    PANEL_HELD_HERE = 10,   // open: this process already holds a panel
    PANEL_NOT_OPEN = 11,    // show/pwm: no port open
    PANEL_BAD_LENGTH = 12,  // show: not 38,400 bytes
};

std::mutex panel_mutex;
bool port_open = false;
std::string port_name;  // display_open keeps a pointer to it until display_close
// PWM values go out beside the display, counted here; the last one is sent
// again when a lost line comes back (the board may have been reset).
int last_pwm = -1;
uint64_t pwm_bytes = 0;
uint64_t pwm_writes = 0;

// Eight pixel bytes of a Pillow mode "1" row (0 clear, anything else set:
// Pillow stores 255, ImageDraw the ink it was given; leftmost at the lowest
// address) to one data byte, leftmost pixel in bit 7.  Per byte, bit 7 is
// made "byte not zero" (low seven bits plus 0x7F carry into it, no further),
// moved to bit 0 of its byte; then one multiplication carries byte i's bit
// to bit 63 - i without any two partial products meeting.
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "pack_eight reads eight pixels as one little-endian word"
#endif
inline uint8_t pack_eight(const uint8_t* pixels)
{
    uint64_t word;
    memcpy(&word, pixels, 8);
    const uint64_t set = (((word & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | word) &
                         0x8080808080808080ull;
    return uint8_t(((set >> 7) * 0x8040201008040201ull) >> 56);
}

// Caller holds panel_mutex.
LinkStatus pwm_locked(int value)
{
    const LinkStatus status = send_pwm(value);
    pwm_writes++;
    if (status == LINK_OK) {
        pwm_bytes += 3 + (value == ESC);
        last_pwm = value;
    }
    return status;
}

// show -> a DISPLAY_* result or PANEL_NOT_OPEN.
int show_copy(const PackedPicture& copy)
{
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> guard(panel_mutex);
    if (!port_open)
        return PANEL_NOT_OPEN;
    const int result = display_show(&copy[0][0], DISPLAY_PWM_KEEP);
    if (result == DISPLAY_REOPENED && last_pwm >= 0)
        pwm_locked(last_pwm);
    return result;
}

// open(port, stall_ms) -> (status, errno, reason): 0 and an empty reason
// when open.  stall_ms: a write that finds the line taking no byte that
// long fails (0: writes wait as long as the board holds CTS off).  After a
// lost line every show tries to open the port again and, when it opens,
// paints the whole panel.
py::tuple panel_open(const std::string& port, uint32_t stall_ms)
{
    int status, failure = 0;
    std::string reason;
    {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> guard(panel_mutex);
        if (port_open) {
            status = PANEL_HELD_HERE;
        } else {
            port_name = port;
            DisplayOptions options = {};
            options.port = port_name.c_str();
            options.stall_ms = stall_ms;
            options.reopen_ms = 0;
            status = display_open(&options);
            failure = errno;
            reason = display_open_reason();
            port_open = status == OPEN_OK;
            last_pwm = -1;
            pwm_bytes = pwm_writes = 0;
        }
    }
    return py::make_tuple(status, status == OPEN_OK ? 0 : failure, reason);
}

void panel_close()
{
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> guard(panel_mutex);
    if (port_open)
        display_close();
    port_open = false;
}

// show(picture) -> status: any object with a contiguous buffer of 38,400
// bytes (bytes, bytearray, memoryview).  Copied before the lock is released,
// so the caller may change its buffer at once.
int panel_show(py::object picture)
{
    Py_buffer view;
    if (PyObject_GetBuffer(picture.ptr(), &view, PyBUF_SIMPLE) != 0)
        throw py::error_already_set();
    const bool right_length = view.len == PICTURE_BYTES;
    PackedPicture copy;
    if (right_length)
        memcpy(copy, view.buf, PICTURE_BYTES);
    PyBuffer_Release(&view);
    if (!right_length)
        return PANEL_BAD_LENGTH;
    return show_copy(copy);
}

// show_rows(rows) -> status: a 640x480 mode "1" Pillow image by its row
// pointers (the address Pillow's unsafe_ptrs names "image": 480 pointers to
// 640 pixel bytes).  Packing here takes a tenth of the time of
// Pillow's own tobytes(), which goes pixel by pixel.  The caller holds the
// image, and packing is done before the interpreter lock is released, so
// the rows stay alive and unchanged while they are read.
int panel_show_rows(uintptr_t rows_address)
{
    const uint8_t* const* rows = reinterpret_cast<const uint8_t* const*>(rows_address);
    PackedPicture copy;
    for (uint32_t y = 0; y < PANEL_HEIGHT; y++)
        for (uint32_t c = 0; c < PANEL_BYTE_COLUMNS; c++)
            copy[y][c] = pack_eight(rows[y] + 8 * c);
    return show_copy(copy);
}

// pwm(value) -> LinkStatus or PANEL_NOT_OPEN; value 0..255 (checked by the caller).
int panel_pwm(int value)
{
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> guard(panel_mutex);
    if (!port_open)
        return PANEL_NOT_OPEN;
    return pwm_locked(value);
}

// counters() -> (bytes on the line, link writes) since the last open.
py::tuple panel_counters()
{
    uint64_t bytes, writes;
    {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> guard(panel_mutex);
        DisplayStats stats = {};
        display_get_stats(&stats);
        bytes = stats.bytes + pwm_bytes;
        writes = stats.writes + pwm_writes;
    }
    return py::make_tuple(bytes, writes);
}

}  // namespace

PYBIND11_MODULE(_brell, m)
{
    m.doc() = "The panel library for brell.Panel: status codes, no exceptions of its own.";
    m.attr("PICTURE_BYTES") = int(PICTURE_BYTES);
    m.attr("WIDTH") = int(PANEL_WIDTH);
    m.attr("HEIGHT") = int(PANEL_HEIGHT);
    m.attr("BAUD") = int(LINK_BAUD);
    m.attr("OPEN_OK") = int(OPEN_OK);
    m.attr("OPEN_CANNOT_OPEN") = int(OPEN_CANNOT_OPEN);
    m.attr("OPEN_CANNOT_READ") = int(OPEN_CANNOT_READ);
    m.attr("OPEN_CANNOT_APPLY") = int(OPEN_CANNOT_APPLY);
    m.attr("LINK_OK") = int(LINK_OK);
    m.attr("LINK_SHORT") = int(LINK_SHORT);
    m.attr("LINK_OS_ERROR") = int(LINK_OS_ERROR);
    m.attr("LINK_NO_PORT") = int(LINK_NO_PORT);
    m.attr("PANEL_HELD_HERE") = int(PANEL_HELD_HERE);
    m.attr("PANEL_NOT_OPEN") = int(PANEL_NOT_OPEN);
    m.attr("PANEL_BAD_LENGTH") = int(PANEL_BAD_LENGTH);
    m.attr("DISPLAY_OK") = int(DISPLAY_OK);
    m.attr("DISPLAY_REOPENED") = int(DISPLAY_REOPENED);
    m.attr("DISPLAY_LOST_STALLED") = int(DISPLAY_LOST_STALLED);
    m.attr("DISPLAY_LOST_FAILED") = int(DISPLAY_LOST_FAILED);
    m.attr("DISPLAY_NO_LINE") = int(DISPLAY_NO_LINE);
    m.def("open", &panel_open, py::arg("port"), py::arg("stall_ms") = uint32_t(0));
    m.def("close", &panel_close);
    m.def("show", &panel_show, py::arg("picture"));
    m.def("show_rows", &panel_show_rows, py::arg("rows"));
    m.def("pwm", &panel_pwm, py::arg("value"));
    m.def("counters", &panel_counters);
}
