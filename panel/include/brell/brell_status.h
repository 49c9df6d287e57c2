/* brell_status: what every call of the library that can fail returns.
 *
 * BRELL_OK (0) is success; every failure is a distinct negative value, the
 * same number meaning the same thing whichever call returns it.  A call
 * that counts (bytes sent, ports listed) returns its count, 0 or more, in
 * the place of BRELL_OK.  brell_status_text turns any of them into one line
 * for a log or a user.
 *
 *     int sent = brell_send_row(&link, 0, y, row, used);
 *     if (sent < 0)
 *         fprintf(stderr, "row %u: %s\n", y, brell_status_text(sent));
 *
 * Usable from C and C++. */
#pragma once

/* BRELL_API marks each function of the library.  On Windows it imports
 * from brell.dll (its import library libbrell.dll.a, or the .lib MSVC's
 * lib /def makes from brell.def); a program that links the static
 * library defines BRELL_STATIC first (the CMake target brell::panel_static
 * does).  Elsewhere the library's version script says what it exports. */
#if defined(_WIN32) && defined(BRELL_BUILDING_DLL)
#define BRELL_API __declspec(dllexport)
#elif defined(_WIN32) && !defined(BRELL_STATIC)
#define BRELL_API __declspec(dllimport)
#else
#define BRELL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Every status, once: its name without BRELL_, its number and its text.
 * The enum below, brell_status_text and the Python package's names all
 * come from this list.  A new status takes the next number down. */
#define BRELL_STATUS_LIST(X)                                                                                     \
    X(OK, 0, "success")                                                                                          \
    /* brell_display_show, brell_sender_show: a success after a lost line,                                    \
     * the port opened again and the panel painted whole. */                                                   \
    X(DISPLAY_REOPENED, 1, "success, after the lost line was opened again and the panel painted whole")        \
    /* brell_display_show with a budget (brell_display_options.budget_bytes):                                 \
     * rows in order went out, the rest waits for the next show. */                                            \
    X(DISPLAY_PARTIAL, 2, "success in part: rows in order went out within the budget, the rest waits")         \
    /* The link's writes and reads: fewer bytes moved (a read waited 500 ms,                                   \
     * a bounded write stalled); the transport's call failed; no port is                                       \
     * open; a stall bound asked of a transport that cannot bound a write. */                                  \
    X(LINK_SHORT, -1, "the line took fewer bytes than were sent (the board held CTS off, or the adapter stalls)") \
    X(LINK_OS_ERROR, -2, "the port's write or read call failed (the adapter is gone)")                           \
    X(LINK_NO_PORT, -3, "no port is open")                                                                       \
    X(LINK_NO_BOUND, -4, "this transport cannot bound a write's wait")                                           \
    /* Opening a port.  After any of them no port is held and no handle or                                     \
     * descriptor stays open; the link's open reason says why. */                                              \
    X(OPEN_CANNOT_OPEN, -5, "the port cannot be opened (no such device, or another program holds it)")           \
    X(OPEN_CANNOT_READ, -6, "the port's line settings cannot be read (not a serial port?)")                      \
    X(OPEN_CANNOT_APPLY, -7, "the port does not take the line settings (1,000,000 baud, 8N1, CTS)")              \
    /* A display's line: a write found the line taking no byte for stall_ms,                                   \
     * or a write call failed (the port was closed either way); the line is                                    \
     * lost and was not opened again; brell_display_open has not succeeded. */                                 \
    X(DISPLAY_LOST_STALLED, -8, "the line took no byte for the write limit, and the port was closed")            \
    X(DISPLAY_LOST_FAILED, -9, "a write call failed (the adapter is gone), and the port was closed")             \
    X(DISPLAY_NO_LINE, -10, "the line is lost and the port does not open again yet")                             \
    X(DISPLAY_NOT_OPEN, -11, "the display is not open")                                                          \
    /* A sender's thread: its lock or wake-up cannot be had; brell_sender_wait_idle                            \
     * found work still waiting after its timeout. */                                                          \
    X(SENDER_NO_LOCK, -12, "the sender's lock or wake-up cannot be had")                                         \
    X(SENDER_TIMEOUT, -13, "the sender still had pictures to send when the wait ended")                          \
    /* brell_display_open: options of a size this library does not know. */                                   \
    X(OPTIONS_SIZE, -14, "the options' size is not one this library knows (brell_display_options_init sets it)")   \
    /* brell_font_from_psf: bytes that are no PSF font, or one cut short. */                                    \
    X(FONT_DAMAGED, -15, "not a PSF console font, or one cut short (a .psf.gz is gunzipped first)")

#define BRELL_STATUS_ENUMERATOR(name, value, text) BRELL_##name = value,
typedef enum brell_status { BRELL_STATUS_LIST(BRELL_STATUS_ENUMERATOR) } brell_status;
#undef BRELL_STATUS_ENUMERATOR

/* One line for status, without a line break and never NULL: its meaning
 * for the values above, a count's for any other value 0 or more, and
 * "unknown status" for any other negative one.  The text is static. */
BRELL_API const char* brell_status_text(int status);

#ifdef __cplusplus
}
#endif
