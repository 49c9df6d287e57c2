// Loading a plug-in by path.  Backends: plughost_loader_posix.cpp (dlopen)
// and plughost_loader_win32.cpp (LoadLibrary).
#pragma once

// Loads the shared library at path; null on failure (see plugin_error).
void* plugin_open(const char* path);
// Address of the export with this plain name, or null.
void* plugin_symbol(void* plugin, const char* name);
void plugin_close(void* plugin);
// Why the last plugin_open failed, as the loader tells it.
const char* plugin_error(void);
