#include "recording_link.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace {
std::vector<LinkWrite> writes;
std::vector<std::string> opened_names;
std::vector<OpenStatus> queued_open_results;
std::map<size_t, LinkStatus> failing_writes;
LinkStatus all_writes_status = LINK_OK;
// Records are shared by every thread; each thread writes to its own port slot.
std::mutex records_lock;
thread_local int current_port = 0;
bool ports_open[LINK_PORTS];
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
    ++writes_waiting;
    hold_changed.notify_all();
    hold_changed.wait_for(l, std::chrono::seconds(5), [] { return !holding; });
    --writes_waiting;
}

LinkStatus record(const uint8_t* data, uint32_t count, bool single)
{
    wait_while_held();
    std::lock_guard<std::mutex> l(records_lock);
    LinkStatus status = LINK_NO_PORT;
    if (ports_open[current_port]) {
        status = all_writes_status;
        auto it = failing_writes.find(writes.size());
        if (it != failing_writes.end())
            status = it->second;
    }
    writes.push_back({std::vector<uint8_t>(data, data + count), single, status, current_port});
    if (status == LINK_OK)
        bytes_taken += count;
    return status;
}
}  // namespace

void recording_link_reset()
{
    std::lock_guard<std::mutex> l(records_lock);
    for (bool& open : ports_open)
        open = false;
    writes.clear();
    opened_names.clear();
    queued_open_results.clear();
    failing_writes.clear();
    all_writes_status = LINK_OK;
    last_baud = 0;
    write_limit = 0;
    closes = 0;
}

void recording_link_hold_writes(bool hold)
{
    std::lock_guard<std::mutex> l(hold_lock);
    holding = hold;
    hold_changed.notify_all();
}

bool recording_link_wait_for_held_write(int timeout_ms)
{
    std::unique_lock<std::mutex> l(hold_lock);
    return hold_changed.wait_for(l, std::chrono::milliseconds(timeout_ms),
                                 [] { return writes_waiting > 0; });
}

void recording_link_queue_open_result(OpenStatus status) { queued_open_results.push_back(status); }
void recording_link_fail_write(size_t index, LinkStatus status) { failing_writes[index] = status; }
void recording_link_fail_all_writes(LinkStatus status) { all_writes_status = status; }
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
void link_set_write_limit(uint32_t stall_ms) { write_limit = stall_ms; }
bool recording_link_is_open() { return ports_open[current_port]; }
bool recording_link_port_is_open(int slot) { return ports_open[slot]; }

int link_use_port(int slot)
{
    if (slot < 0 || slot >= LINK_PORTS)
        return -1;
    current_port = slot;
    return 0;
}

std::vector<std::vector<uint8_t>> recording_link_writes_from(size_t first)
{
    std::lock_guard<std::mutex> l(records_lock);
    std::vector<std::vector<uint8_t>> out;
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

OpenStatus link_open(const char* port_name, uint32_t baud_rate)
{
    link_close();
    std::lock_guard<std::mutex> l(records_lock);
    opened_names.push_back(port_name);
    last_baud = baud_rate;
    OpenStatus status = OPEN_OK;
    if (!queued_open_results.empty()) {
        status = queued_open_results.front();
        queued_open_results.erase(queued_open_results.begin());
    }
    ports_open[current_port] = (status == OPEN_OK);
    return status;
}

// The real backends explain their failures; the recording link has none but
// the queued status, and says so.
const char* link_open_reason()
{
    return opened_names.empty() || ports_open[current_port] ? "" : "the recording link refused the open";
}

void link_close()
{
    std::lock_guard<std::mutex> l(records_lock);
    if (ports_open[current_port])
        ++closes;
    ports_open[current_port] = false;
}

LinkStatus link_read_byte() { return ports_open[current_port] ? LINK_SHORT : LINK_NO_PORT; }

LinkStatus link_write_byte(int value)
{
    const uint8_t b = (uint8_t)value;
    return record(&b, 1, true);
}

LinkStatus link_write(const void* data, uint32_t count)
{
    return record(static_cast<const uint8_t*>(data), count, false);
}

uint64_t link_bytes_written(void)
{
    std::lock_guard<std::mutex> l(records_lock);
    return bytes_taken;
}
