// A deliberately wrong driver for the stack check to catch: the real driver,
// except that LCD_SetOutputAddress is exported through a cdecl function, so
// the caller's two slots stay on the stack after it returns -- what one
// export with a forgotten calling convention does to the 32-bit host.
#include "brellplug.h"

extern "C" int32_t cdecl_set_output_address(int32_t x, int32_t y)
{
    return LCD_SetOutputAddress(x, y);
}
