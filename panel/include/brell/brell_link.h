/* brell_link: one open port to a panel's controller board.
 *
 * The board never answers; every byte that reaches it goes through
 * brell_link_write or brell_link_write_byte, each of which is exactly one
 * write of the transport.  A process holds as many links as it has ports.
 *
 * The handle is storage the caller owns (on the stack, in its own struct,
 * static): the library allocates nothing, and what it holds is the
 * library's alone.  Calls on one link must not overlap; different
 * links may be used from different threads at once.
 *
 * The transport sits behind a small table of operations.  NULL chooses the
 * platform's serial port (brell_link_posix.cpp: termios; brell_link_win32.cpp:
 * the Win32 comm API); a caller may pass a table of its own, a recording
 * link in tests or another transport, and keep its state in `user`.
 *
 *     brell_link link;
 *     brell_link_init(&link, NULL, NULL);
 *     if (brell_link_open(&link, "/dev/ttyUSB0", BRELL_BAUD) != BRELL_OK)
 *         fprintf(stderr, "%s\n", brell_link_open_reason(&link));
 *
 * Usable from C and C++. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "brell_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The line speed the board runs at, and what it carries: 10 bits a byte
 * (start, 8 data, stop). */
enum { BRELL_BAUD = 1000000, BRELL_LINE_BYTES_PER_S = BRELL_BAUD / 10 };

/* The port the programs open unless told: the board's host software's
 * COM5; on Linux a file of that name in the working directory, a link to
 * the adapter's tty (or the virtual panel's). */
#define BRELL_DEFAULT_PORT "COM5"

/* Room for a failed open's reason, terminator included. */
enum { BRELL_LINK_REASON_SIZE = 640 };

typedef struct brell_link brell_link;

/* A transport.  Every function gets the link it works for; its user
 * pointer and its os handle (brell_link_user, brell_link_os_handle) are
 * the transport's to use. */
typedef struct brell_link_ops {
    /* Opens name at baud (8N1, CTS output flow control, reads that return
     * buffered bytes at once and otherwise wait at most 500 ms).  Returns
     * BRELL_OK or a BRELL_OPEN_* failure; on failure writes one line for the user, without a line
     * break, into reason (reason_size bytes). */
    int (*open)(brell_link* link, const char* name, uint32_t baud, char* reason, size_t reason_size);
    /* Writes count bytes in one transport write.  stall_ms 0: waits as long
     * as the line makes it; else gives up with BRELL_LINK_SHORT once the
     * line has taken no byte for stall_ms.  *handed is set to the bytes the
     * transport took, also on failure.  Returns BRELL_OK, _SHORT or
     * _OS_ERROR. */
    int (*write)(brell_link* link, const uint8_t* data, uint32_t count, uint32_t stall_ms,
                 uint32_t* handed);
    /* One byte as its own write (brell_link_write_byte), returning as write
     * does; NULL: write with a count of 1. */
    int (*write_byte)(brell_link* link, uint8_t value, uint32_t stall_ms, uint32_t* handed);
    /* One byte, 0..255, or BRELL_LINK_SHORT after 500 ms, or _OS_ERROR. */
    int (*read_byte)(brell_link* link);
    /* Closes the open port. */
    void (*close)(brell_link* link);
    /* Nonzero: the write's stall_ms is honoured.  A table that cannot bound
     * a write says 0, and brell_link_set_stall_ms reports it. */
    int can_bound_writes;
} brell_link_ops;

/* The handle: storage the caller owns, its contents the library's.  Its
 * size stays as it is while the library keeps SONAME 1: a new field of the
 * library's goes into the room left in it. */
struct brell_link {
    uint64_t opaque[128];
};

/* Makes link a closed link on ops (NULL: the platform's serial port) with
 * the transport's own pointer user.  Call once before any other call; a
 * link initialised with BRELL_LINK_INIT (all zero) is a closed serial link
 * already. */
#define BRELL_LINK_INIT {{0}}
BRELL_API void brell_link_init(brell_link* link, const brell_link_ops* ops, void* user);

/* The platform's serial transport, the one NULL chooses. */
BRELL_API const brell_link_ops* brell_link_serial_ops(void);

/* Names the serial ports there are into names (size bytes, terminator
 * included), one a line, each line ending in '\n': on Linux the links of
 * /dev/serial/by-id, the ttyUSB and ttyACM devices, and the ttyS ports with
 * hardware behind them; on Windows COM1..COM256 where the system has one.
 * A name that does not fit is left out whole.  Returns the number of
 * names written (names is "" with none). */
BRELL_API int brell_link_list_ports(char* names, size_t size);

/* Opens name at baud; a port the link holds is closed first, whatever the
 * outcome.  Returns BRELL_OK or a BRELL_OPEN_* failure; brell_link_open_reason says why it failed. */
BRELL_API brell_status brell_link_open(brell_link* link, const char* name, uint32_t baud);

/* Why the last open failed, one line for the user; "" after a success.
 * Valid until the next open of this link. */
BRELL_API const char* brell_link_open_reason(const brell_link* link);

/* Closes the port if one is open; harmless when none is. */
BRELL_API void brell_link_close(brell_link* link);

/* Nonzero while a port is open. */
BRELL_API int brell_link_is_open(const brell_link* link);

/* Sends count bytes in one transport write; 0 bytes on an open port is
 * BRELL_OK and sends nothing.  Returns BRELL_OK or a BRELL_LINK_* failure. */
BRELL_API brell_status brell_link_write(brell_link* link, const void* data, uint32_t count);

/* Sends the low 8 bits of value as one byte. */
BRELL_API brell_status brell_link_write_byte(brell_link* link, int value);

/* Reads one byte: 0..255, or BRELL_LINK_SHORT (nothing within 500 ms),
 * BRELL_LINK_OS_ERROR or BRELL_LINK_NO_PORT. */
BRELL_API int brell_link_read_byte(brell_link* link);

/* Bounds every later write: one that finds the line taking no byte for
 * stall_ms (the board holding CTS off) gives up with BRELL_LINK_SHORT and
 * drops what the port still holds.  0, the default, lets writes wait.
 * Returns BRELL_OK, or BRELL_LINK_NO_BOUND (and changes nothing)
 * where the transport cannot bound a write and stall_ms is not 0. */
BRELL_API brell_status brell_link_set_stall_ms(brell_link* link, uint32_t stall_ms);

/* The bound in force (0: none). */
BRELL_API uint32_t brell_link_stall_ms(const brell_link* link);

/* For a transport's functions: the pointer given to brell_link_init, and
 * a number of the transport's own (a descriptor, a HANDLE), 0 after init. */
BRELL_API void* brell_link_user(const brell_link* link);
BRELL_API intptr_t brell_link_os_handle(const brell_link* link);
BRELL_API void brell_link_set_os_handle(brell_link* link, intptr_t handle);

/* Bytes this link's writes have handed to the transport since init,
 * counted as each write returns: it stands still while a write waits on a
 * line the board holds.  Safe to read from any thread. */
BRELL_API uint64_t brell_link_bytes_written(const brell_link* link);

#ifdef __cplusplus
}
#endif
