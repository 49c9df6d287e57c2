// The module's clock for the loaded module: the panel library's own (the
// tests and the fuzz target link a clock of theirs in its place).
#include "brell_lcdd.h"

#include <brell/brell_display.h>

int64_t lcdd_now_ms(void) { return brell_clock_ms(); }
