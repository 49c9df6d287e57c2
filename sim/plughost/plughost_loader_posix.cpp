// dlopen backend.  RTLD_LOCAL keeps the plug-in's symbols out of the global
// scope, as a host that loads several drivers would want.
#include "plughost_loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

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


// Folders where this program's own build or installation keeps the plug-in,
// relative to the folder of the running program.
static bool is_file(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool plugin_look_beside(const char* path, char* out, size_t room)
{
    char here[4096];
    if (strchr(path, '/') == nullptr && snprintf(here, sizeof here, "./%s", path) < (int)sizeof here)
        path = here;
    if (is_file(path))
        return false;  // it is there; the loader's own message says what is wrong with it
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return false;
    self[n] = '\0';
    char* slash = strrchr(self, '/');
    if (slash == nullptr)
        return false;
    *slash = '\0';  // the program's folder: .../sim in a build tree, .../bin installed
    const char* base = strrchr(path, '/') + 1;
    // The build tree puts the plug-in in driver/, an installation in its
    // folder in the library directory (absolute when configured so).
    const char* libdir = BRELL_INSTALL_LIBDIR;
    char candidate[3][4096];
    const bool fits[3] = {
        snprintf(candidate[0], sizeof candidate[0], "%s/../driver/%s", self, base) < (int)sizeof candidate[0],
        snprintf(candidate[1], sizeof candidate[1], "%s/../%s/brell/%s", self, libdir, base) < (int)sizeof candidate[1],
        libdir[0] == '/' &&
            snprintf(candidate[2], sizeof candidate[2], "%s/brell/%s", libdir, base) < (int)sizeof candidate[2],
    };
    for (int i = 0; i < 3; ++i) {
        char resolved[PATH_MAX];
        if (fits[i] && is_file(candidate[i]) && realpath(candidate[i], resolved) != nullptr &&
            snprintf(out, room, "%s", resolved) < (int)room)
            return true;
    }
    return false;
}
