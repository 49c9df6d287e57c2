// brell_protocol: encode.h's operations on a brell_link handle.
#include <brell/brell_protocol.h>

#include "encode.h"

namespace {

// Gives C-style callers the encode operations on a link: each sending function wraps the handle in
// a LinkWriter on its own stack, runs one operation and folds the outcome into a single int. A
// nonzero status takes precedence over the byte count, so status 0 with 5 bytes returns 5, while
// status -1 with 5 bytes returns -1 and the count is dropped. The address cost alone needs no
// link.
int result(encode::Sent sent) { return sent.status != 0 ? sent.status : (int)sent.bytes; }

}  // namespace

uint32_t brell_address_cost(uint32_t x, uint32_t y) { return encode::address_cost(x, y); }

int brell_set_address(brell_link* link, uint32_t x, uint32_t y)
{
    encode::LinkWriter out{link};
    return result(encode::set_address(out, x, y));
}

int brell_send_pwm(brell_link* link, int value)
{
    encode::LinkWriter out{link};
    return result(encode::value_command(out, BRELL_CMD_PWM, value));
}

int brell_send_cmd03(brell_link* link, int value)
{
    encode::LinkWriter out{link};
    return result(encode::value_command(out, BRELL_CMD_03, value));
}

int brell_put_command(brell_link* link, int code)
{
    encode::LinkWriter out{link};
    return result(encode::put_command(out, code));
}

int brell_put_data_byte(brell_link* link, int value)
{
    encode::LinkWriter out{link};
    return result(encode::put_data_byte(out, value));
}

int brell_put_text(brell_link* link, const char* text)
{
    encode::LinkWriter out{link};
    return result(encode::put_text(out, text));
}

int brell_send_row(brell_link* link, uint32_t x, uint32_t y, const uint8_t* row, uint32_t used)
{
    encode::LinkWriter out{link};
    return result(encode::send_row(out, x, y, row, used));
}
