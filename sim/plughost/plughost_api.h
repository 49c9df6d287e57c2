// The driver interface as a host binds it: the thirteen exports looked up
// by their plain names, typed after the driver's own header.
#pragma once

#include "brellplug.h"

#define DRIVER_API_MEMBER(name, ordinal, slots, handle) decltype(&name) handle;
struct DriverApi {
    BRELLPLUG_EXPORTS(DRIVER_API_MEMBER)
};
#undef DRIVER_API_MEMBER

// Resolves every export of a plug-in loaded with plugin_open.  Each name
// that is missing goes to `missing` (may be null).  Returns how many are
// missing; the API is usable only when that is 0.
int driver_api_resolve(void* plugin, DriverApi* api, void (*missing)(const char* name));
