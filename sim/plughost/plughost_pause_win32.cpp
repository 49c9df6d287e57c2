// Sleep backend.
#include "plughost_pause.h"

#include <windows.h>

void sleep_ms(uint32_t ms) { Sleep(ms); }
