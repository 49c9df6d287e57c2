/*
 * Walks a table expanded from BRELLPLUG_EXPORTS that pairs each export name with its DriverApi
 * slot, and carries on past a missing one, whose slot becomes null, so that one call reports them
 * all.
 */
#include "plughost_api.h"

#include "plughost_loader.h"

int driver_api_resolve(void* plugin, DriverApi* api, void (*missing)(const char* name))
{
    struct Entry {
        const char* name;
        void** slot;
    };
    // Function pointers filled through void*, the way dlsym and
    // GetProcAddress hand them out.
#define DRIVER_API_ENTRY(name, ordinal, slots, handle) {#name, reinterpret_cast<void**>(&api->handle)},
    const Entry entries[] = {BRELLPLUG_EXPORTS(DRIVER_API_ENTRY)};
#undef DRIVER_API_ENTRY
    // A member added outside BRELLPLUG_EXPORTS would stay unset; the sizes then differ.
    static_assert(sizeof entries / sizeof entries[0] * sizeof(void*) == sizeof(DriverApi),
                  "every member of DriverApi is bound");
    int count = 0;
    for (const Entry& e : entries) {
        *e.slot = plugin_symbol(plugin, e.name);
        if (*e.slot == nullptr) {
            if (missing != nullptr)
                missing(e.name);
            ++count;
        }
    }
    return count;
}
