// Loading a plug-in by path.  Backends: plughost_loader_posix.cpp (dlopen)
// and plughost_loader_win32.cpp (LoadLibrary).
#pragma once

#include <stddef.h>

// Loads the shared library at path; null on failure (see plugin_error).
void* plugin_open(const char* path);
// Address of the export with this plain name, or null.
void* plugin_symbol(void* plugin, const char* name);
void plugin_close(void* plugin);
// Why the last plugin_open failed, as the loader tells it.
const char* plugin_error(void);
// When path names no file: looks for a plug-in of the same file name where
// this program's own build or installation keeps it (the build tree's
// driver/ folder, the installed library directory, the program's folder on
// Windows).  True and the path in out when one is there.
bool plugin_look_beside(const char* path, char* out, size_t room);
