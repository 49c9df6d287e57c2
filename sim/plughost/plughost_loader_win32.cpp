// LoadLibrary backend.
#include "plughost_loader.h"

#include <stdio.h>
#include <windows.h>

static char last_error[64];

void* plugin_open(const char* path)
{
    HMODULE plugin = LoadLibraryA(path);
    if (plugin == NULL)
        snprintf(last_error, sizeof last_error, "LoadLibrary failed, error %lu",
                 (unsigned long)GetLastError());
    return (void*)plugin;
}

void* plugin_symbol(void* plugin, const char* name)
{
    return (void*)GetProcAddress((HMODULE)plugin, name);
}

void plugin_close(void* plugin) { FreeLibrary((HMODULE)plugin); }

const char* plugin_error(void) { return last_error; }

