// The protocol encoder, written once for every kind of writer: the
// module-level link of brellview and brellplug (protocol.cpp) and a
// brell_link handle (brell_protocol.cpp).  A writer has write(data, count)
// and write_byte(value), each one write of the link, returning its status
// (0 or negative).  Each operation returns the status its callers pass on
// and the bytes the link took.  Internal to the panel library.
#pragma once

#include <stdint.h>

#include <brell/brell_protocol.h>

namespace encode {
// Internal linkage: the installed archive defines no name but brell_*.
namespace {

enum : uint8_t { ESC = BRELL_ESC, CMD_ADDRESS = BRELL_CMD_ADDRESS, CMD_CHARACTER = BRELL_CMD_CHARACTER };

struct Sent {
    int status;      // 0, or the failed write's negative status
    uint32_t bytes;  // bytes of the writes that succeeded
};

inline uint32_t append_data_byte(uint8_t* row, uint32_t used, uint8_t b)
{
    return brell_append_data_byte(row, used, b);
}

// Bytes a data byte costs on the line.
inline uint32_t data_cost(uint8_t b) { return b == ESC ? 2u : 1u; }

// The address command's argument bytes for pixel column x, row y: the half
// and the byte column are added before the cut to 8 bits, so a row of 480
// or more, or an x of 1024 or more, carries into bit 7.
inline uint8_t address_row(uint32_t y) { return (uint8_t)(y % BRELL_HALF_ROWS); }
inline uint8_t address_column(uint32_t x, uint32_t y) { return (uint8_t)((y / BRELL_HALF_ROWS) * 128u + x / 8u); }

// 0E 01 row col, each argument doubled when it is ESC.
inline uint32_t address_cost(uint32_t x, uint32_t y)
{
    return 2u + data_cost(address_row(y)) + data_cost(address_column(x, y));
}

// A brell_link handle as a writer.
struct LinkWriter {
    brell_link* link;
    int write(const uint8_t* data, uint32_t count) { return brell_link_write(link, data, count); }
    int write_byte(uint8_t b) { return brell_link_write_byte(link, b); }
};

template <class Writer>
Sent write(Writer& out, const uint8_t* data, uint32_t count)
{
    const int status = out.write(data, count);
    return {status, status == 0 ? count : 0u};
}

// A single-byte write whose status nobody passes on, counted if it went.
template <class Writer>
void write_byte(Writer& out, uint8_t b, Sent* sent)
{
    const int status = out.write_byte(b);
    if (status == 0)
        ++sent->bytes;
    else if (sent->status == 0)
        sent->status = status;
}

template <class Writer>
Sent put_data_byte(Writer& out, int value)
{
    const uint8_t b = (uint8_t)value;
    Sent sent = {0, 0};
    if (b == ESC)
        write_byte(out, ESC, &sent);
    write_byte(out, b, &sent);
    return sent;
}

template <class Writer>
Sent put_command(Writer& out, int code)
{
    Sent sent = {0, 0};
    write_byte(out, ESC, &sent);
    if ((uint8_t)code == ESC)
        write_byte(out, ESC, &sent);
    write_byte(out, (uint8_t)code, &sent);
    return sent;
}

// The one-argument commands 0x02 and 0x03 share this shape.
template <class Writer>
Sent value_command(Writer& out, uint8_t code, int value)
{
    uint8_t cmd[4];
    uint32_t n = 0;
    cmd[n++] = ESC;
    cmd[n++] = code;
    n = append_data_byte(cmd, n, (uint8_t)value);
    return write(out, cmd, n);
}

template <class Writer>
Sent set_address(Writer& out, uint32_t x, uint32_t y)
{
    uint8_t cmd[6];
    uint32_t n = 0;
    cmd[n++] = ESC;
    cmd[n++] = CMD_ADDRESS;
    n = append_data_byte(cmd, n, address_row(y));
    n = append_data_byte(cmd, n, address_column(x, y));
    return write(out, cmd, n);
}

template <class Writer>
Sent put_text(Writer& out, const char* text)
{
    Sent sent = {0, 0};
    for (const char* p = text; *p != '\0'; ++p) {
        const Sent command = put_command(out, CMD_CHARACTER);
        const Sent data = put_data_byte(out, (uint8_t)*p);
        sent.bytes += command.bytes + data.bytes;
        if (sent.status == 0)
            sent.status = command.status != 0 ? command.status : data.status;
    }
    return sent;
}

// The address, then one write of the row's data bytes, also when there are
// none.  Both writes are made whatever the first reports; the status is
// the address write's if it failed, else the data write's.
template <class Writer>
Sent send_row(Writer& out, uint32_t x, uint32_t y, const uint8_t* row, uint32_t used)
{
    const Sent address = set_address(out, x, y);
    const Sent data = write(out, row, used);
    return {address.status != 0 ? address.status : data.status, address.bytes + data.bytes};
}

}  // namespace
}  // namespace encode
