// brell._brell: the panel library for Python, the thin layer under
// brell.Panel (brell/__init__.py), which turns the status codes returned
// here into Python exceptions.
//
// The panel library keeps one port, one frame store and the panel's last
// known picture per process, so this module is one panel per process too:
// a second open while a port is held is refused here rather than handed to
// link_open, which would close the first port.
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

#include <pybind11/pybind11.h>

#include "link.h"
#include "protocol.h"

namespace py = pybind11;

namespace {

// Packed picture as Pillow's mode "1" tobytes() gives it and the board stores
// it: 480 rows of 80 bytes, bit 7 the leftmost pixel, a 1 bit a set pixel.
enum { PICTURE_BYTES = PANEL_HEIGHT * PANEL_BYTE_COLUMNS };
typedef uint8_t PackedPicture[PANEL_HEIGHT][PANEL_BYTE_COLUMNS];

// Results of this module beside the link's OpenStatus and LinkStatus.
enum {
    PANEL_HELD_HERE = 10,   // open: this process already holds a panel
    PANEL_NOT_OPEN = 11,    // show/pwm: no port open
    PANEL_BAD_LENGTH = 12,  // show: not 38,400 bytes
};

std::mutex panel_mutex;
bool port_open = false;
// What the panel shows as far as we know; unknown at open and after a
// failed write, when the next picture goes out whole.
PackedPicture shown;
bool shown_known = false;
uint64_t bytes_sent = 0;
uint64_t writes_made = 0;

// Bytes of set_address(8 * c, y) on the line: ESC 01 row col, each doubled if ESC.
uint32_t address_bytes(uint32_t c, uint32_t y)
{
    const uint32_t row = y % PANEL_HALF_ROWS;
    const uint32_t col = ((y / PANEL_HALF_ROWS) * 128 + c) % 256;
    return 4 + (row == ESC) + (col == ESC);
}

uint32_t data_bytes(const uint8_t* bytes, uint32_t count)
{
    uint32_t n = count;
    for (uint32_t i = 0; i < count; i++)
        n += bytes[i] == ESC;
    return n;
}

// Brings the panel to picture: per row that differs from what it shows,
// one span from the first to the last changed byte column.  Stops at the
// first failed write and forgets what the panel shows.  Caller holds
// panel_mutex.
LinkStatus send_changes(const PackedPicture& picture)
{
    for (uint32_t y = 0; y < PANEL_HEIGHT; y++) {
        uint32_t c0 = 0, c1 = PANEL_BYTE_COLUMNS;
        if (shown_known) {
            if (memcmp(picture[y], shown[y], PANEL_BYTE_COLUMNS) == 0)
                continue;
            while (c0 < c1 && picture[y][c0] == shown[y][c0])
                c0++;
            while (c1 > c0 && picture[y][c1 - 1] == shown[y][c1 - 1])
                c1--;
            if (c0 == c1)
                continue;
        }
        const LinkStatus status = send_packed_span(picture[y], c0, c1, y);
        writes_made += 2;
        if (status != LINK_OK) {
            shown_known = false;
            return status;
        }
        bytes_sent += address_bytes(c0, y) + data_bytes(&picture[y][c0], c1 - c0);
        memcpy(&shown[y][c0], &picture[y][c0], c1 - c0);
    }
    shown_known = true;
    return LINK_OK;
}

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

int show_copy(const PackedPicture& copy)
{
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> guard(panel_mutex);
    if (!port_open)
        return PANEL_NOT_OPEN;
    return send_changes(copy);
}

// open(port, baud) -> (status, errno, reason): 0 and an empty reason when open.
py::tuple panel_open(const std::string& port, uint32_t baud)
{
    int status, failure = 0;
    std::string reason;
    {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> guard(panel_mutex);
        if (port_open) {
            status = PANEL_HELD_HERE;
        } else {
            status = link_open(port.c_str(), baud);
            failure = errno;
            reason = link_open_reason();
            port_open = status == OPEN_OK;
            shown_known = false;
            bytes_sent = writes_made = 0;
        }
    }
    return py::make_tuple(status, status == OPEN_OK ? 0 : failure, reason);
}

void panel_close()
{
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> guard(panel_mutex);
    if (port_open)
        link_close();
    port_open = false;
    shown_known = false;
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

// pwm(value) -> status; value 0..255 (checked by the caller).
int panel_pwm(int value)
{
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> guard(panel_mutex);
    if (!port_open)
        return PANEL_NOT_OPEN;
    const LinkStatus status = send_pwm(value);
    writes_made++;
    if (status == LINK_OK)
        bytes_sent += 3 + (value == ESC);
    return status;
}

// write_limit(ms): a later write that finds the line taking no byte for ms
// milliseconds (the board holding CTS off) fails instead of waiting; 0 waits.
void panel_write_limit(uint32_t stall_ms)
{
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> guard(panel_mutex);
    link_set_write_limit(stall_ms);
}

// counters() -> (bytes on the line, link writes) since the last open.
py::tuple panel_counters()
{
    uint64_t bytes, writes;
    {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> guard(panel_mutex);
        bytes = bytes_sent;
        writes = writes_made;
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
    m.def("open", &panel_open, py::arg("port"), py::arg("baud") = uint32_t(LINK_BAUD));
    m.def("close", &panel_close);
    m.def("show", &panel_show, py::arg("picture"));
    m.def("show_rows", &panel_show_rows, py::arg("rows"));
    m.def("pwm", &panel_pwm, py::arg("value"));
    m.def("write_limit", &panel_write_limit, py::arg("stall_ms"));
    m.def("counters", &panel_counters);
}
