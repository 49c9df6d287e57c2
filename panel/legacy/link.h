// The module-level serial link of brellview and brellplug: one
// process-wide port, opened exclusively, over one brell_link handle
// (link_default.cpp).  Every byte that reaches the panel goes through
// link_write or link_write_byte, each of which is exactly one
// operating-system write.  The board never answers; link_read_byte exists
// for completeness only.  Not installed: other programs use brell_link.h.
#pragma once

#include <stdint.h>

#include <brell/brell_link.h>

// Result of link_open.  After any failure no port is held and no handle or
// descriptor stays open.  These are the module's own numbers, which a
// display host receives from the plug-in; link_open maps the handle's
// BRELL_OPEN_* failures (brell_status.h) onto them.
typedef int OpenStatus;
enum {
    OPEN_OK = BRELL_OK,     // open and configured
    OPEN_CANNOT_OPEN = 1,   // no such device, or held by another process
    OPEN_CANNOT_READ = 2,   // the port's line settings cannot be read
    OPEN_CANNOT_APPLY = 3,  // the new line settings cannot be applied
};

// Result of the reads and writes.  A read returns 0..255 on success.  The
// library's link failures are these numbers (brell_status.h), so a write's
// result is passed on as it comes.
typedef int LinkStatus;
enum {
    LINK_OK = BRELL_OK,                   // 0: every byte was handed to the operating system
    LINK_SHORT = BRELL_LINK_SHORT,        // -1: fewer bytes moved than asked; read: 500 ms passed
    LINK_OS_ERROR = BRELL_LINK_OS_ERROR,  // -2: the read or write call itself failed
    LINK_NO_PORT = BRELL_LINK_NO_PORT,    // -3: no port is open; no system call was made
};
static_assert(LINK_SHORT == -1 && LINK_OS_ERROR == -2 && LINK_NO_PORT == -3,
              "the plug-in hands these numbers to the display host");

// Baud rate every caller in the system uses.
enum { LINK_BAUD = BRELL_BAUD };

// Opens port_name (handed to the OS unchanged, e.g. "COM5") at baud_rate,
// 8 data bits, no parity, one stop bit, CTS output flow control, reads that
// return buffered bytes at once and otherwise wait at most 500 ms for the
// first one.  A port already open in this process is closed first, whatever
// the outcome.
OpenStatus link_open(const char* port_name, uint32_t baud_rate);

// Why the last link_open failed, as one line for the user (no line break):
// the platform's reason and what to do about it, e.g. the missing link or
// adapter, missing access rights, another program holding the port, a file
// that is no serial port.  Empty after a successful open.  The text lives
// in the link module and stays valid until the next link_open.
const char* link_open_reason(void);

// Closes the port if one is open.  Harmless when none is.
void link_close(void);

// Reads one byte: 0..255, or LINK_SHORT (nothing within 500 ms),
// LINK_OS_ERROR or LINK_NO_PORT.
LinkStatus link_read_byte(void);

// Sends the low 8 bits of value as one byte.
LinkStatus link_write_byte(int value);

// Sends count bytes from data in one operating-system write.  A count of 0
// on an open port returns LINK_OK and sends nothing.
LinkStatus link_write(const void* data, uint32_t count);

// Bounds every later write: one that finds the line taking no byte for
// stall_ms milliseconds (the board holding CTS off) gives up with
// LINK_SHORT and drops what the port still holds unsent.  0, the default,
// lets every write wait as long as the line makes it, as brellview and
// brellplug expect.
void link_set_write_limit(uint32_t stall_ms);

// The handle under the module-level link (for its byte count, say).
const brell_link* link_handle(void);

// The transport of every later link_open (NULL: the serial port) and its
// user pointer: tests put a recording transport here.
void link_use_transport(const brell_link_ops* ops, void* user);
