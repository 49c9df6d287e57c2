// The module-level link (link.h) as a writer of encode.h: what protocol.cpp
// and the display send through.  Internal to the panel library.
#pragma once

#include "link.h"

struct ModuleWriter {
    int write(const uint8_t* data, uint32_t count) { return link_write(data, count); }
    int write_byte(uint8_t b) { return link_write_byte(b); }
};
