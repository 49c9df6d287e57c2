// A stand-in for the serial port: a transport (brell_link_ops) that keeps
// every write as its own record and can make chosen writes fail, so tests
// see the exact write pattern.  Every link on it shares the records; each
// link's user pointer (recording_link_user) names the port it stands for.
// recording_link_reset also makes it the transport of the module-level
// link that brellview and brellplug write to.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include <brell/brell_link.h>
#include "link.h"

struct LinkWrite {
    std::vector<uint8_t> bytes;  // what the caller asked to send
    bool single_byte;            // through link_write_byte
    LinkStatus status;           // what the write returned
    int port;                    // the writer's port (recording_link_user)
};

// The transport, and the user pointer of a link that stands for port
// number `port` (0..7): brell_link_init(&link, recording_link_ops(),
// recording_link_user(1)), or the same two in brell_display_options.
const brell_link_ops* recording_link_ops();
void* recording_link_user(int port);

// Forgets all records, counts every port closed, clears every injected
// result, and puts the module-level link on this transport (port 0).
void recording_link_reset();

// What the transport's next opens return, in order (then BRELL_OK): a
// BRELL_OPEN_* failure, which the module link turns into its OpenStatus.
void recording_link_queue_open_result(int status);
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

// From now until the next reset, the bytes of each successful write go to
// `sink` (called under the records' lock, from the writing thread) and the
// record keeps none: for a fuzz target that decodes everything sent and
// would otherwise copy every write.
typedef void (*RecordingSink)(int port, const uint8_t* bytes, size_t count, void* user);
void recording_link_forward(RecordingSink sink, void* user);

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
// The bound port 0 had at its last open, write or close (0 after a reset).
uint32_t recording_link_write_limit();
bool recording_link_is_open();  // port 0
bool recording_link_port_is_open(int port);
