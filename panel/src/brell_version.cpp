// brell_version: the version the library was built as.
#include <brell/brell.h>

extern "C" uint32_t brell_version(void) { return BRELL_VERSION_NUMBER; }
