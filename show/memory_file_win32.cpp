// A FILE over memory on Windows, whose C library has no fmemopen: the bytes
// in a temporary file the system deletes when it is closed.
#include "memory_file.h"

FILE* memory_file(const void* data, size_t size)
{
    FILE* f = tmpfile();
    if (f == nullptr)
        return nullptr;
    if (fwrite(data, 1, size, f) != size || fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        return nullptr;
    }
    return f;
}
