// Bytes in memory read as a FILE, for the readers that take one (netpbm,
// the PNG check): memory_file_posix.cpp (fmemopen), memory_file_win32.cpp.
#pragma once

#include <stddef.h>
#include <stdio.h>

// A FILE reading size bytes at data (kept by the caller while it is open);
// nullptr where it cannot be made.  fclose ends it.
FILE* memory_file(const void* data, size_t size);
