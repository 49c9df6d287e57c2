// dlopen backend.  RTLD_LOCAL keeps the plug-in's symbols out of the global
// scope, as a host that loads several drivers would want.
#include "plughost_loader.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

static const char* last_error = "";

void* plugin_open(const char* path)
{
    // A bare name would be searched on the library path; a person typing
    // "plughost brellplug.so" means the file here, as LoadLibrary finds it.
    char local[4096];
    if (strchr(path, '/') == nullptr && snprintf(local, sizeof local, "./%s", path) < (int)sizeof local)
        path = local;
    void* plugin = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) {
        const char* e = dlerror();
        last_error = e != nullptr ? e : "unknown dlopen failure";
    }
    return plugin;
}

void* plugin_symbol(void* plugin, const char* name) { return dlsym(plugin, name); }

void plugin_close(void* plugin) { dlclose(plugin); }

const char* plugin_error(void) { return last_error; }

