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

#ifdef __cplusplus
extern "C" {
#endif

typedef enum brell_status {
    BRELL_OK = 0,
    /* brell_display_show, brell_sender_show: a success after a lost line,
     * the port opened again and the panel painted whole. */
    BRELL_DISPLAY_REOPENED = 1,
    /* brell_display_show with a budget (brell_display_options.budget_bytes):
     * rows in order went out, the rest waits for the next show. */
    BRELL_DISPLAY_PARTIAL = 2,

    /* The link's writes and reads. */
    BRELL_LINK_SHORT = -1,    /* fewer bytes moved; a read waited 500 ms; a bounded write stalled */
    BRELL_LINK_OS_ERROR = -2, /* the transport's call itself failed (device gone) */
    BRELL_LINK_NO_PORT = -3,  /* no port is open; nothing was attempted */
    BRELL_LINK_NO_BOUND = -4, /* a stall bound was asked of a transport that cannot bound a write */

    /* Opening a port.  After any of them no port is held and no handle or
     * descriptor stays open; the link's open reason says why. */
    BRELL_OPEN_CANNOT_OPEN = -5,  /* no such device, or held by another process */
    BRELL_OPEN_CANNOT_READ = -6,  /* the port's line settings cannot be read */
    BRELL_OPEN_CANNOT_APPLY = -7, /* the new line settings cannot be applied */

    /* A display's line. */
    BRELL_DISPLAY_LOST_STALLED = -8, /* a write found the line taking no byte for stall_ms: closed */
    BRELL_DISPLAY_LOST_FAILED = -9,  /* a write call failed (device gone): closed */
    BRELL_DISPLAY_NO_LINE = -10,     /* the line is lost and was not opened again: nothing sent */
    BRELL_DISPLAY_NOT_OPEN = -11,    /* brell_display_open has not succeeded (or close ran) */

    /* A sender's thread. */
    BRELL_SENDER_NO_LOCK = -12, /* the platform's lock or wake-up cannot be had */
    BRELL_SENDER_TIMEOUT = -13  /* brell_sender_wait_idle: work still waits after the timeout */
} brell_status;

/* One line for status, without a line break and never NULL: its meaning
 * for the values above, a count's for any other value 0 or more, and
 * "unknown status" for any other negative one.  The text is static. */
const char* brell_status_text(int status);

#ifdef __cplusplus
}
#endif
