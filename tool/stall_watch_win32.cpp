// Windows: nothing is watched yet.  A comm port's WriteFile waits for CTS
// as on Linux, but the process's write counters are not kept by every
// system that runs these programs (Wine), so a watch on them could report
// a stall that is none.
#include "stall_watch.h"

void stall_watch_start(const char*, const char*) {}

void stall_watch_arm(bool) {}
