// LoadLibrary backend.
#include "plughost_loader.h"

#include <stdio.h>
#include <string.h>
#include <windows.h>

// Wraps the Win32 module calls behind untyped handles; a failed open leaves its error code as text
// in this one buffer, which later failures overwrite, and a plug-in path that names no file can be
// looked up near the executable.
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


static bool is_file(const char* path)
{
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// An installation keeps plughost.exe and the DLL in one folder; the build
// tree the DLL in driver\ beside sim\.
bool plugin_look_beside(const char* path, char* out, size_t room)
{
    // A path that does name a file failed to load for some other reason, so no substitute is
    // offered.
    if (is_file(path))
        return false;
    char self[MAX_PATH];
    const DWORD n = GetModuleFileNameA(NULL, self, sizeof self);
    // A result equal to the buffer size means the path was cut short.
    if (n == 0 || n >= sizeof self)
        return false;
    char* slash = strrchr(self, '\\');
    if (slash == NULL)
        return false;
    *slash = '\0';
    // Keeps what follows the last slash of either kind: out/x.dll gives x.dll.
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '\\' || *p == '/')
            base = p + 1;
    char candidate[2][MAX_PATH + 64];
    snprintf(candidate[0], sizeof candidate[0], "%s\\%s", self, base);
    snprintf(candidate[1], sizeof candidate[1], "%s\\..\\driver\\%s", self, base);
    for (int i = 0; i < 2; ++i) {
        char full[MAX_PATH];
        // Folds C:\b\sim\..\driver\x.dll into C:\b\driver\x.dll without checking that it exists,
        // hence is_file.
        const DWORD got = GetFullPathNameA(candidate[i], sizeof full, full, NULL);
        if (got > 0 && got < sizeof full && is_file(full) && snprintf(out, room, "%s", full) < (int)room)
            return true;
    }
    return false;
}
