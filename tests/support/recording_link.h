// A stand-in for the serial link, linked into test binaries in place of
// link_posix.cpp / link_win32.cpp.  It keeps every write as its own record
// and can make chosen writes fail, so tests see the exact write pattern.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "link.h"

struct LinkWrite {
    std::vector<uint8_t> bytes;  // what the caller asked to send
    bool single_byte;            // through link_write_byte
    LinkStatus status;           // what the write returned
    int port;                    // the writer's port slot (link_use_port)
};

// Forgets all records, closes the port, clears every injected result.
void recording_link_reset();

// What the next link_open calls return, in order (then OPEN_OK).
void recording_link_queue_open_result(OpenStatus status);
// Write number `index` (0-based, counted from the reset, writes made with
// no port open included) returns `status` instead of succeeding.
void recording_link_fail_write(size_t index, LinkStatus status);
// Every write made while a port is open returns `status` (LINK_OK: none).
void recording_link_fail_all_writes(LinkStatus status);

// While held, every write waits (up to 5 s) before it is recorded, like a
// line the board holds; for code that writes from a thread of its own.
void recording_link_hold_writes(bool hold);
// Waits until a write is waiting on the hold; false after timeout_ms.
bool recording_link_wait_for_held_write(int timeout_ms);

const std::vector<LinkWrite>& recording_link_writes();
// The bytes of each write from number `first` on, failed ones included:
// what a test expects of the writes after a mark.
std::vector<std::vector<uint8_t>> recording_link_writes_from(size_t first);
// Bytes of the successful writes, concatenated: what the board would see.
std::vector<uint8_t> recording_link_stream();
// Names passed to link_open, and the number of link_close calls that closed a port.
const std::vector<std::string>& recording_link_opened_names();
// The number of link_open calls so far, safe while another thread opens.
size_t recording_link_open_count();
uint32_t recording_link_last_baud();
int recording_link_closes();
// The last link_set_write_limit value (0 after a reset).
uint32_t recording_link_write_limit();
bool recording_link_is_open();  // the calling thread's port slot
bool recording_link_port_is_open(int slot);
