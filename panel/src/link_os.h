// What the platform halves of the link (brell_link_posix.cpp,
// brell_link_win32.cpp) share.  Internal to the panel library; the names
// carry the library's prefix, as every name the installed archive defines.
#pragma once

#include <stddef.h>

extern "C" {

// Appends name and a newline to the port list names (size bytes, *used of
// them taken, always terminated) if it fits whole; 1 if it did, else 0.
int brell_link_os_add_port(char* names, size_t size, size_t* used, const char* name);

// The path CreateFileA opens for a port name: "COM10" to "COM256" as
// "\\.\COM10", since Windows finds only COM1..COM9 by the bare name;
// any other name (COM1..COM9, a name already in the \\.\ form) as given.
// Writes at most size bytes, always terminated; false when it does not fit.
bool brell_link_os_device_path(const char* name, char* path, size_t size);

}
