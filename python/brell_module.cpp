// brell._brell: the panel library for Python, the thin layer under
// brell.Panel (brell/__init__.py), which turns the library's statuses
// (brell_status.h) returned here into Python exceptions.
//
// Each Display is one panel: its own port and its own change-only display
// (brell_display.h), which keeps what the panel shows and sends the
// cheapest spans of what changed.  A process holds as many as it has ports.
//
// Bytes go out with the interpreter lock released, so other Python threads
// (a drawing thread, a clock, another panel) run while the board paces the
// line with CTS.  A display has no lock of its own: each Display's mutex
// serialises the calls into it, and is only ever taken with the
// interpreter lock released, so the two locks cannot deadlock.
#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <mutex>
#include <string>

#include <pybind11/pybind11.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <brell/brell_display.h>
#include <brell/brell_picture.h>
#include <brell/brell_sender.h>

namespace py = pybind11;

namespace {

// Pictures as Pillow's mode "1" tobytes() gives them and the board stores
// them (brell_picture): 480 rows of 80 bytes, bit 7 the leftmost pixel, a
// 1 bit a set pixel.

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

// A row of 640 Pillow mode "1" pixels to its 80 data bytes, one word of
// eight pixels at a time.
void pack_row_words(const uint8_t* pixels, uint8_t* out)
{
    for (uint32_t c = 0; c < BRELL_ROW_BYTES; c++)
        out[c] = pack_eight(pixels + 8 * c);
}

#if defined(__x86_64__)
// With AVX2 32 pixels at a time: a compare with zero marks the clear
// pixels, a byte shuffle turns each group of eight round so that movemask
// puts the leftmost pixel of each group in bit 7 of its byte.  The row is
// 640 bytes, twenty loads; its start needs no alignment.
__attribute__((target("avx2"))) void pack_row_avx2(const uint8_t* pixels, uint8_t* out)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i turn = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
                                          7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    for (uint32_t c = 0; c < BRELL_ROW_BYTES; c += 4) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + 8 * c));
        const __m256i clear = _mm256_shuffle_epi8(_mm256_cmpeq_epi8(v, zero), turn);
        const uint32_t set = ~(uint32_t)_mm256_movemask_epi8(clear);
        memcpy(out + c, &set, 4);
    }
}

// Chosen while the module loads, a constructor's time, when the compiler's
// processor check must be set up first.
void (*const pack_row)(const uint8_t*, uint8_t*) = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? pack_row_avx2 : pack_row_words;
}();
#else
void (*const pack_row)(const uint8_t*, uint8_t*) = pack_row_words;
#endif

// One panel.  The display's and the sender's structs are large (copies of
// the panel), so a Display lives on the heap as any Python object does.
//
// The display belongs to its sender, whose thread sends rows again while
// the line is idle (the refresh that heals a board reset) and, after a lost
// line, opens the port again and paints the panel whole.  A show runs on
// the caller's thread between the sender thread's rows
// (brell_sender_show), so a Python call returns with its picture on the
// line and its result, without a hand-over to another thread and back.
struct Display {
    std::mutex mutex;
    brell_display display = {};
    brell_sender sender = {};
    bool port_open = false;
    bool budget = false;  // shows may leave the rest of a picture to the thread
    std::string port_name;  // the display keeps a pointer to it until close
    enum { CLOSE_FINISH_MS = 5000 };

    ~Display() { close_locked(); }

    // Caller holds mutex, not the interpreter lock.  picture NULL: the PWM
    // value alone (with the last picture, which is unchanged).
    int send_locked(const brell_picture* picture, int pwm)
    {
        if (!port_open)
            return BRELL_DISPLAY_NOT_OPEN;
        return brell_sender_show(&sender, picture, pwm);
    }

    int show_copy(const brell_picture& copy)
    {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> guard(mutex);
        return send_locked(&copy, BRELL_PWM_KEEP);
    }

    void close_locked()
    {
        if (!port_open)
            return;
        // With a budget the rest of the last picture may still wait for
        // the thread: it goes out first (a whole panel is 0.4 s of line;
        // the bound is for a board holding CTS off).
        if (budget)
            brell_sender_wait_idle(&sender, CLOSE_FINISH_MS);
        brell_sender_destroy(&sender);
        brell_display_close(&display);
        port_open = false;
    }

    // open(port, stall_ms, refresh_s, reopen_ms) -> (status, errno, reason): OK and an
    // empty reason when open; ValueError when this Display holds a port.  stall_ms: a write that finds the line taking
    // no byte that long fails (0: writes wait as long as the board holds
    // CTS off).  refresh_s: the whole panel is sent again over this many
    // seconds while nothing else goes out, within BRELL_REFRESH_PERCENT of
    // the line (0: no refresh).  reopen_ms: after a lost line the port is
    // opened again at most once per reopen_ms (0: at every try).
    // budget_bytes: a show whose change costs more sends the rows that fix
    // most first, within it, and the sender's thread the rest (0: whole).
    py::tuple open(const std::string& port, uint32_t stall_ms, uint32_t refresh_s, int32_t reopen_ms,
                   uint32_t budget_bytes)
    {
        int status, failure = 0;
        std::string reason;
        bool held = false;
        {
            py::gil_scoped_release unlocked;
            std::lock_guard<std::mutex> guard(mutex);
            if (port_open) {
                held = true;
                status = BRELL_OK;
            } else {
                port_name = port;
                brell_display_options options;
                brell_display_options_init(&options);
                options.port = port_name.c_str();
                options.stall_ms = stall_ms;
                options.reopen_ms = reopen_ms;
                options.gather = 1;  // a clock's few changed rows in one system call
                options.budget_bytes = budget_bytes;
                budget = budget_bytes != 0;
                status = brell_display_open(&display, &options);
                failure = errno;
                reason = brell_display_open_reason(&display);
                if (status == BRELL_OK) {
                    status = brell_sender_init(&sender, &display, 0, nullptr, nullptr);
                    if (status != BRELL_OK) {
                        brell_display_close(&display);
                        failure = 0;
                        reason = brell_status_text(status);
                    }
                }
                port_open = status == BRELL_OK;
                if (port_open)
                    brell_sender_set_refresh(&sender, refresh_s, BRELL_REFRESH_PERCENT);
            }
        }
        if (held)
            throw py::value_error("this Display holds " + port_name + " already");
        return py::make_tuple(status, status == BRELL_OK ? 0 : failure, reason);
    }

    // finish(): with a budget, waits (bounded) until the rest of the last
    // picture, left to the thread, has gone out.
    void finish()
    {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> guard(mutex);
        if (port_open && budget)
            brell_sender_wait_idle(&sender, CLOSE_FINISH_MS);
    }

    void close()
    {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> guard(mutex);
        close_locked();
    }

    // show(picture) -> status: any object with a contiguous buffer of
    // 38,400 bytes (bytes, bytearray, memoryview); ValueError for another
    // length.  Copied before the lock
    // is released, so the caller may change its buffer at once.
    int show(py::object picture)
    {
        Py_buffer view;
        if (PyObject_GetBuffer(picture.ptr(), &view, PyBUF_SIMPLE) != 0)
            throw py::error_already_set();
        const bool right_length = view.len == BRELL_PICTURE_BYTES;
        brell_picture copy;
        if (right_length)
            memcpy(&copy, view.buf, BRELL_PICTURE_BYTES);
        PyBuffer_Release(&view);
        if (!right_length)
            throw py::value_error("a packed picture is " + std::to_string(BRELL_PICTURE_BYTES) + " bytes");
        return show_copy(copy);
    }

    // show_rows(rows) -> status: a 640x480 mode "1" Pillow image by its row
    // pointers (the address Pillow's unsafe_ptrs names "image": 480 pointers
    // to 640 pixel bytes).  Packing here takes a tenth of the time of
    // Pillow's own tobytes(), which goes pixel by pixel.  The caller holds
    // the image, and packing is done before the interpreter lock is
    // released, so the rows stay alive and unchanged while they are read.
    int show_rows(uintptr_t rows_address)
    {
        const uint8_t* const* rows = reinterpret_cast<const uint8_t* const*>(rows_address);
        brell_picture copy;
        for (uint32_t y = 0; y < BRELL_HEIGHT; y++)
            pack_row(rows[y], copy.rows[y]);
        return show_copy(copy);
    }

    // pwm(value) -> status, as show gives it; value
    // 0..255 (checked by the caller).  Sent again after a lost line.
    int pwm(int value)
    {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> guard(mutex);
        return send_locked(nullptr, value);
    }

    // counters() -> (bytes on the line, link writes, lines lost, reopens,
    // line up now) since the last open, the refresh's included.
    py::tuple counters()
    {
        brell_display_stats stats = {};
        bool open_now = false;
        {
            py::gil_scoped_release unlocked;
            std::lock_guard<std::mutex> guard(mutex);
            if (port_open)
                brell_sender_get_display_stats(&sender, &stats);
            else
                brell_display_get_stats(&display, &stats);
            open_now = port_open;
        }
        // Each lost line is counted, and each reopen after one: the line is
        // up when they are even.
        return py::make_tuple(stats.bytes, stats.writes, stats.lost, stats.reopens,
                              open_now && stats.lost == stats.reopens);
    }
};

}  // namespace

PYBIND11_MODULE(_brell, m)
{
    m.doc() = "The panel library for brell.Panel: status codes, no exceptions of its own.";
    m.attr("PICTURE_BYTES") = int(BRELL_PICTURE_BYTES);
    m.attr("WIDTH") = int(BRELL_WIDTH);
    m.attr("HEIGHT") = int(BRELL_HEIGHT);
    m.attr("BAUD") = int(BRELL_BAUD);
    m.attr("REFRESH_S") = int(BRELL_REFRESH_S);
    m.attr("GATHER_BYTES") = int(BRELL_GATHER_BYTES);
    // Every status by its name without BRELL_: OK, LINK_SHORT, OPEN_CANNOT_OPEN, ...
#define BRELL_STATUS_ATTRIBUTE(name, value, text) m.attr(#name) = int(BRELL_##name);
    BRELL_STATUS_LIST(BRELL_STATUS_ATTRIBUTE)
#undef BRELL_STATUS_ATTRIBUTE
    m.def("status_text", &brell_status_text, py::arg("status"), "One line for a status.");
    m.def(
        "draw_text",
        [](py::buffer picture, py::bytes font_bytes, int32_t x, int32_t y, const std::string& text) {
            py::buffer_info into = picture.request(true);
            if (into.size * into.itemsize != (py::ssize_t)sizeof(brell_picture))
                throw py::value_error("a picture of 38,400 bytes to draw into");
            const std::string font_data = font_bytes;  // the font reads these while it draws
            brell_font font;
            if (brell_font_from_psf(&font, reinterpret_cast<const uint8_t*>(font_data.data()),
                                    (uint32_t)font_data.size()) != BRELL_OK)
                throw py::value_error(brell_status_text(BRELL_FONT_DAMAGED));
            return brell_draw_text(static_cast<brell_picture*>(into.ptr), &font, x, y, text.c_str());
        },
        py::arg("picture"), py::arg("font"), py::arg("x"), py::arg("y"), py::arg("text"),
        "Draws text (UTF-8) in a PSF console font into 38,400 packed bytes; the x after it.");
    py::class_<Display>(m, "Display", "One panel: its own port and change-only display.")
        .def(py::init<>())
        .def("open", &Display::open, py::arg("port"), py::arg("stall_ms") = uint32_t(0),
             py::arg("refresh_s") = uint32_t(0), py::arg("reopen_ms") = int32_t(0),
             py::arg("budget_bytes") = uint32_t(0))
        .def("finish", &Display::finish)
        .def("close", &Display::close)
        .def("show", &Display::show, py::arg("picture"))
        .def("show_rows", &Display::show_rows, py::arg("rows"))
        .def("pwm", &Display::pwm, py::arg("value"))
        .def("counters", &Display::counters);
}
