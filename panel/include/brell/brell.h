/* brell: the panel library, every public header at once.
 *
 *   brell_status.h    what every call that can fail returns, and its text
 *   brell_link.h      an open port to the board, over a table of transport
 *                     operations (the serial port, or the caller's own)
 *   brell_protocol.h  the byte protocol written to a link
 *   brell_picture.h   the panel's picture and drawing on it
 *   brell_display.h   change-only pictures: only what differs goes out
 *   brell_sender.h    a display's pictures off the caller's thread
 *
 * Every name begins with brell_ or BRELL_; every handle is a struct the
 * caller owns, and nothing is allocated.  Usable from C and C++; link
 * brell::panel (find_package(brell)). */
#pragma once

#include "brell_display.h"
#include "brell_link.h"
#include "brell_picture.h"
#include "brell_protocol.h"
#include "brell_sender.h"
#include "brell_status.h"

#include <stdint.h>

/* The version of these headers; brell_version() gives the library's. */
#define BRELL_VERSION_MAJOR 1
#define BRELL_VERSION_MINOR 0
#define BRELL_VERSION_PATCH 0
#define BRELL_VERSION_NUMBER (BRELL_VERSION_MAJOR * 10000 + BRELL_VERSION_MINOR * 100 + BRELL_VERSION_PATCH)

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version, as BRELL_VERSION_NUMBER gives the headers': a
 * program can tell the library it runs with from the one it was built
 * against (the same SONAME, a newer minor version). */
BRELL_API uint32_t brell_version(void);

#ifdef __cplusplus
}
#endif
