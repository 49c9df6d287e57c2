/*
 * Implements a link transport that sends nothing and keeps its opens, writes and closes in this
 * file's globals. A write of either kind goes through record, which first waits out a hold, then
 * picks the status, stores or forwards the bytes and reports how many were handed over. The
 * records have one lock and the hold another, and a writer lets go of the hold's lock before it
 * takes the records' lock. A test resets the records, sets the results it wants injected, runs the
 * code under test and then reads the records back.
 */
#include "recording_link.h"

#include <stdio.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace {
std::vector<LinkWrite> writes;
std::vector<std::string> opened_names;
std::vector<int> queued_open_results;
// Keyed by the index the write will have in `writes`.
std::map<size_t, LinkStatus> failing_writes;
LinkStatus all_writes_status = LINK_OK;
// Records are shared by every link and thread.
std::mutex records_lock;
RecordingSink forward_to = nullptr;  // recording_link_forward
void* forward_user = nullptr;
enum { PORTS = 8 };
// Each element holds its own index, so its address can serve as a link's user pointer and port_of
// can read the port number back through it.
int port_numbers[PORTS] = {0, 1, 2, 3, 4, 5, 6, 7};
bool ports_open[PORTS];
uint32_t last_baud = 0;
uint32_t write_limit = 0;
int closes = 0;
uint64_t bytes_taken = 0;  // of the writes that succeeded

// A held line: writes wait (at most a few seconds, so nothing hangs) until
// the test lets them go, as a board holding CTS off makes them wait.
std::mutex hold_lock;
std::condition_variable hold_changed;
bool holding = false;
int writes_waiting = 0;

void wait_while_held()
{
    std::unique_lock<std::mutex> l(hold_lock);
    if (!holding)
        return;
    ++writes_waiting;
    // Wakes recording_link_wait_for_held_write, which waits on the same condition variable for
    // writes_waiting to rise.
    hold_changed.notify_all();
    // The wait gives up hold_lock while it sleeps, so the hold can be lifted meanwhile. Its result
    // is ignored: after 5 s the write goes on even if still held.
    hold_changed.wait_for(l, std::chrono::seconds(5), [] { return !holding; });
    --writes_waiting;
}

int port_of(const brell_link* link) { return *static_cast<const int*>(brell_link_user(link)); }

int record(brell_link* link, const uint8_t* data, uint32_t count, bool single, uint32_t stall_ms,
           uint32_t* handed)
{
    // Must come before records_lock is taken, or a held write would block every function that
    // needs the records for up to 5 s.
    wait_while_held();
    std::lock_guard<std::mutex> l(records_lock);
    const int port = port_of(link);
    // The module-level link hands over its writes without a port too.
    int status = LINK_NO_PORT;
    if (ports_open[port]) {
        status = all_writes_status;
        // The size before the push is this write's own index: with three records kept, this is
        // write 3. An entry for that index overrides all_writes_status. A write on a closed port
        // skips the injected results but still uses up an index.
        auto it = failing_writes.find(writes.size());
        if (it != failing_writes.end())
            status = it->second;
    }
    if (forward_to == nullptr) {
        writes.push_back({std::vector<uint8_t>(data, data + count), single, status, port});
    } else {
        // The empty record keeps the write indices counting. The sink runs with records_lock held,
        // and that mutex is not recursive, so a sink must not call functions here that take it.
        writes.push_back({{}, single, status, port});
        if (status == LINK_OK)
            forward_to(port, data, count, forward_user);
    }
    if (port == 0)
        write_limit = stall_ms;
    *handed = status == LINK_OK ? count : 0;
    if (status == LINK_OK)
        bytes_taken += count;
    return status;
}

int recording_open(brell_link* link, const char* name, uint32_t baud, char* reason, size_t room)
{
    std::lock_guard<std::mutex> l(records_lock);
    opened_names.push_back(name);
    last_baud = baud;
    int status = BRELL_OK;
    // Results are used up first in, first out, one for each open on any port. A refused open still
    // counts in opened_names and marks its port closed, even if it was open before.
    if (!queued_open_results.empty()) {
        status = queued_open_results.front();
        queued_open_results.erase(queued_open_results.begin());
    }
    ports_open[port_of(link)] = status == BRELL_OK;
    if (port_of(link) == 0)
        write_limit = brell_link_stall_ms(link);
    // The real transports explain their failures; this one has none but
    // the queued status, and says so.
    if (status != BRELL_OK)
        snprintf(reason, room, "the recording link refused the open");
    return status;
}

int recording_write(brell_link* link, const uint8_t* data, uint32_t count, uint32_t stall_ms, uint32_t* handed)
{
    return record(link, data, count, false, stall_ms, handed);
}

int recording_write_byte(brell_link* link, uint8_t b, uint32_t stall_ms, uint32_t* handed)
{
    return record(link, &b, 1, true, stall_ms, handed);
}

// No input ever arrives on this transport, so each read reports LINK_SHORT at once.
int recording_read_byte(brell_link*) { return LINK_SHORT; }

void recording_close(brell_link* link)
{
    std::lock_guard<std::mutex> l(records_lock);
    // Closing a port that is not open leaves the count alone.
    if (ports_open[port_of(link)])
        ++closes;
    ports_open[port_of(link)] = false;
    if (port_of(link) == 0)
        write_limit = brell_link_stall_ms(link);
}

const brell_link_ops recording_ops = {recording_open, recording_write, recording_write_byte,
                                      recording_read_byte, recording_close, 1};

// Set up before main, so that a program linked with the recording link
// writes to it even before its first reset.
const bool module_link_recorded = (link_use_transport(&recording_ops, &port_numbers[0]), true);
}  // namespace

const brell_link_ops* recording_link_ops() { return &recording_ops; }

void recording_link_forward(RecordingSink sink, void* user)
{
    std::lock_guard<std::mutex> l(records_lock);
    forward_to = sink;
    forward_user = user;
}
void* recording_link_user(int port) { return &port_numbers[port]; }

void recording_link_reset()
{
    (void)module_link_recorded;
    // Runs before records_lock is taken, because recording_close takes that lock itself and would
    // deadlock under it. It also runs before the clearing below, so a close counted here is zeroed
    // with the rest.
    link_close();
    link_use_transport(&recording_ops, &port_numbers[0]);
    std::lock_guard<std::mutex> l(records_lock);
    for (bool& open : ports_open)
        open = false;
    writes.clear();
    forward_to = nullptr;
    forward_user = nullptr;
    opened_names.clear();
    queued_open_results.clear();
    failing_writes.clear();
    all_writes_status = LINK_OK;
    last_baud = 0;
    write_limit = 0;
    closes = 0;
}

// The hold is separate from the records: recording_link_reset leaves it as it is, so a test that
// sets it lifts it with a call of its own.
void recording_link_hold_writes(bool hold)
{
    std::lock_guard<std::mutex> l(hold_lock);
    holding = hold;
    hold_changed.notify_all();
}

bool recording_link_wait_for_held_write(int timeout_ms)
{
    std::unique_lock<std::mutex> l(hold_lock);
    // The predicate is checked before sleeping, so a write that is already waiting gives true at
    // once.
    return hold_changed.wait_for(l, std::chrono::milliseconds(timeout_ms),
                                 [] { return writes_waiting > 0; });
}

// The setters and plain getters here take no lock, so call them while no other thread uses the
// link. recording_link_open_count and recording_link_writes_from do lock, and return copies.
void recording_link_queue_open_result(int status) { queued_open_results.push_back(status); }
void recording_link_fail_write(size_t index, LinkStatus status) { failing_writes[index] = status; }
void recording_link_fail_all_writes(LinkStatus status) { all_writes_status = status; }
// This is the live list, not a copy: later writes add to it and a reset empties it.
const std::vector<LinkWrite>& recording_link_writes() { return writes; }
const std::vector<std::string>& recording_link_opened_names() { return opened_names; }
size_t recording_link_open_count()
{
    std::lock_guard<std::mutex> l(records_lock);
    return opened_names.size();
}
uint32_t recording_link_last_baud() { return last_baud; }
int recording_link_closes() { return closes; }
uint32_t recording_link_write_limit() { return write_limit; }
bool recording_link_is_open() { return ports_open[0]; }
bool recording_link_port_is_open(int port) { return ports_open[port]; }

std::vector<std::vector<uint8_t>> recording_link_writes_from(size_t first)
{
    std::lock_guard<std::mutex> l(records_lock);
    std::vector<std::vector<uint8_t>> out;
    // A `first` at or past the end gives an empty result. Writes made while a sink was set appear
    // as empty entries.
    for (size_t i = first; i < writes.size(); ++i)
        out.push_back(writes[i].bytes);
    return out;
}

std::vector<uint8_t> recording_link_stream()
{
    std::vector<uint8_t> out;
    for (const LinkWrite& w : writes)
        if (w.status == LINK_OK)
            out.insert(out.end(), w.bytes.begin(), w.bytes.end());
    return out;
}
