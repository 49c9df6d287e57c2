// brell_link: the portable half of a link, over its transport's table.
#include <brell/brell_link.h>

#include <stdio.h>
#include <string.h>

#include "handles.h"
#include "link_os.h"

// A zeroed link has no table yet: it is a serial link.
static const brell_link_ops* ops_of(const link_state* link)
{
    return link->ops != nullptr ? link->ops : brell_link_serial_ops();
}

// Forgets whatever the handle held without closing it, so an open link has to be closed first.
// Zeroing also leaves the link closed, its writes unbounded and its byte count at 0.
void brell_link_init(brell_link* handle, const brell_link_ops* ops, void* user)
{
    memset(handle, 0, sizeof *handle);
    link_state* link = state_of(handle);
    link->ops = ops;
    link->user = user;
}

brell_status brell_link_open(brell_link* handle, const char* name, uint32_t baud)
{
    // A reopen gives up the old port first, so a failed open leaves the link closed. The stall
    // bound and the byte count carry over.
    brell_link_close(handle);
    link_state* link = state_of(handle);
    link->reason[0] = '\0';
    const int status = ops_of(link)->open(handle, name, baud, link->reason, sizeof link->reason);
    link->is_open = status == BRELL_OK;
    // Drops any text the transport wrote on its way to a success.
    if (link->is_open)
        link->reason[0] = '\0';
    return (brell_status)(status);
}

// Points into the link's own state: the next open rewrites the text, while a close keeps it.
const char* brell_link_open_reason(const brell_link* handle) { return state_of(handle)->reason; }

void brell_link_close(brell_link* handle)
{
    link_state* link = state_of(handle);
    // The transport's close runs once per successful open. On a freshly zeroed link the OS handle
    // is 0, which on POSIX would close descriptor 0.
    if (link->is_open)
        ops_of(link)->close(handle);
    link->is_open = 0;
}

int brell_link_is_open(const brell_link* handle) { return state_of(handle)->is_open; }

void* brell_link_user(const brell_link* handle) { return state_of(handle)->user; }

intptr_t brell_link_os_handle(const brell_link* handle) { return state_of(handle)->os_handle; }

void brell_link_set_os_handle(brell_link* handle, intptr_t os_handle) { state_of(handle)->os_handle = os_handle; }

// One transport write of count bytes (the single-byte operation where the
// transport has one), counted as the transport reports them taken.
static int write_counted(brell_link* handle, const uint8_t* data, uint32_t count, bool single_byte)
{
    link_state* link = state_of(handle);
    if (!link->is_open)
        return BRELL_LINK_NO_PORT;
    const brell_link_ops* ops = ops_of(link);
    // Bytes taken before a failure count too: if 40 of 100 go out before a stall, 40 is added and
    // the status still reports the failure.
    uint32_t handed = 0;
    const int status = single_byte && ops->write_byte != nullptr
                           ? ops->write_byte(handle, data[0], link->stall_ms, &handed)
                           : ops->write(handle, data, count, link->stall_ms, &handed);
    // Another thread (a stall note) may read the count while this one writes.
    __atomic_fetch_add(&link->bytes_written, (uint64_t)handed, __ATOMIC_RELAXED);
    return status;
}

brell_status brell_link_write(brell_link* link, const void* data, uint32_t count)
{
    return (brell_status)(write_counted(link, static_cast<const uint8_t*>(data), count, false));
}

brell_status brell_link_write_byte(brell_link* link, int value)
{
    const uint8_t b = (uint8_t)value;
    return (brell_status)(write_counted(link, &b, 1, true));
}

int brell_link_read_byte(brell_link* handle)
{
    const link_state* link = state_of(handle);
    if (!link->is_open)
        return BRELL_LINK_NO_PORT;
    return ops_of(link)->read_byte(handle);
}

brell_status brell_link_set_stall_ms(brell_link* handle, uint32_t stall_ms)
{
    link_state* link = state_of(handle);
    // 0 means no bound and suits every transport. A refused bound leaves the earlier one in force.
    if (stall_ms != 0 && !ops_of(link)->can_bound_writes)
        return BRELL_LINK_NO_BOUND;
    link->stall_ms = stall_ms;
    return BRELL_OK;
}

uint32_t brell_link_stall_ms(const brell_link* handle) { return state_of(handle)->stall_ms; }

uint64_t brell_link_bytes_written(const brell_link* handle)
{
    return __atomic_load_n(&state_of(handle)->bytes_written, __ATOMIC_RELAXED);
}

int brell_link_os_add_port(char* names, size_t size, size_t* used, const char* name)
{
    const size_t length = strlen(name);
    // The 2 covers the newline and the final NUL: "COM3" in an empty list needs 6 bytes and
    // advances used by 5. A name that doesn't fit leaves the list untouched.
    if (*used + length + 2 > size)
        return 0;
    memcpy(names + *used, name, length);
    names[*used + length] = '\n';
    *used += length + 1;
    names[*used] = '\0';
    return 1;
}

bool brell_link_os_device_path(const char* name, char* path, size_t size)
{
    int number = 0;
    // The && chain stops at the first mismatch, so a short name isn't read past its NUL.
    const bool com = (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
                     (name[2] == 'M' || name[2] == 'm') && name[3] >= '1' && name[3] <= '9';
    const char* digit = name + 3;
    // The 256 limit prevents overflow: COM99999 stops at 999 with digits left, so it gets no
    // prefix.
    while (com && *digit >= '0' && *digit <= '9' && number <= 256)
        number = number * 10 + (*digit++ - '0');
    // COM12 gets the prefix, COM9 passes as it is.
    const bool prefixed = com && *digit == '\0' && number >= 10 && number <= 256;
    const int n = snprintf(path, size, "%s%s", prefixed ? "\\\\.\\" : "", name);
    // snprintf returns the length it needed, so size or more means the path was cut.
    return n >= 0 && (size_t)n < size;
}
