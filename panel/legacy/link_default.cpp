// The module-level link of brellview and brellplug (link.h) over one
// brell_link handle.
#include "link.h"

#include <brell/brell_link.h>

#include "handles.h"

namespace {

// A zeroed link is a closed serial link (BRELL_LINK_INIT): nothing runs
// before the first call, as a plug-in's host expects.
brell_link the_link;

brell_link* port(void) { return &the_link; }
link_state* state(void) { return state_of(&the_link); }

}  // namespace

OpenStatus link_open(const char* port_name, uint32_t baud_rate)
{
    switch (brell_link_open(port(), port_name, baud_rate)) {
    case BRELL_OK: return OPEN_OK;
    case BRELL_OPEN_CANNOT_READ: return OPEN_CANNOT_READ;
    case BRELL_OPEN_CANNOT_APPLY: return OPEN_CANNOT_APPLY;
    default: return OPEN_CANNOT_OPEN;
    }
}

const brell_link* link_handle(void) { return &the_link; }

void link_use_transport(const brell_link_ops* ops, void* user)
{
    // The count of bytes goes on: a stall note compares it over time.
    state()->ops = ops;
    state()->user = user;
}

const char* link_open_reason(void) { return brell_link_open_reason(port()); }

void link_close(void) { brell_link_close(port()); }

LinkStatus link_read_byte(void) { return brell_link_read_byte(port()); }

// A transport that a test put here sees every write, also those made with
// no port open, which it answers with BRELL_LINK_NO_PORT itself: so the
// test counts every write brellview and brellplug attempt, as the board's
// host software made them.  The serial port is not asked without a port.
LinkStatus link_write_byte(int value)
{
    const link_state* link = state();
    if (link->ops != nullptr && link->ops->write_byte != nullptr && !link->is_open) {
        uint32_t handed = 0;
        return link->ops->write_byte(&the_link, (uint8_t)value, link->stall_ms, &handed);
    }
    return brell_link_write_byte(port(), value);
}

LinkStatus link_write(const void* data, uint32_t count)
{
    const link_state* link = state();
    if (link->ops != nullptr && !link->is_open) {
        uint32_t handed = 0;
        return link->ops->write(&the_link, static_cast<const uint8_t*>(data), count, link->stall_ms, &handed);
    }
    return brell_link_write(port(), data, count);
}

void link_set_write_limit(uint32_t stall_ms) { brell_link_set_stall_ms(port(), stall_ms); }
