// A FILE over memory: the C library's own.
#include "memory_file.h"

FILE* memory_file(const void* data, size_t size)
{
    return size == 0 ? nullptr : fmemopen(const_cast<void*>(data), size, "rb");
}
