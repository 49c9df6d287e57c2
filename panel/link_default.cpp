// The module-level link of brellview and brellplug (link.h) over brell_link
// handles: one serial link per port slot, the calling thread's slot chosen
// with link_use_port.  Tests that replace this whole module at link time
// define every function here.
#include "link.h"

#include "brell_link.h"

namespace {

// Zeroed links are closed serial links (BRELL_LINK_INIT): nothing runs
// before the first call, as a plug-in's host expects.
brell_link ports[LINK_PORTS];
thread_local int current_port = 0;

brell_link* port(void) { return &ports[current_port]; }

}  // namespace

static_assert((int)OPEN_CANNOT_APPLY == (int)BRELL_OPEN_CANNOT_APPLY && (int)LINK_NO_PORT == (int)BRELL_LINK_NO_PORT &&
                  (int)LINK_OS_ERROR == (int)BRELL_LINK_OS_ERROR && (int)LINK_SHORT == (int)BRELL_LINK_SHORT &&
                  (int)LINK_BAUD == (int)BRELL_BAUD,
              "the module-level results are the handle's");

OpenStatus link_open(const char* port_name, uint32_t baud_rate) { return brell_link_open(port(), port_name, baud_rate); }

const char* link_open_reason(void) { return brell_link_open_reason(port()); }

void link_close(void) { brell_link_close(port()); }

LinkStatus link_read_byte(void) { return brell_link_read_byte(port()); }

LinkStatus link_write_byte(int value) { return brell_link_write_byte(port(), value); }

LinkStatus link_write(const void* data, uint32_t count) { return brell_link_write(port(), data, count); }

uint64_t link_bytes_written(void)
{
    uint64_t total = 0;
    for (const brell_link& link : ports)
        total += brell_link_bytes_written(&link);
    return total;
}

void link_set_write_limit(uint32_t stall_ms) { brell_link_set_stall_ms(port(), stall_ms); }

int link_use_port(int slot)
{
    if (slot < 0 || slot >= LINK_PORTS)
        return -1;
    current_port = slot;
    return 0;
}
