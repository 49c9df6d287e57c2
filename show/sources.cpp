// The input named on the command line, "-" for standard input.
#include "sources.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

bool read_all(FILE* f, std::vector<uint8_t>* data)
{
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
        if (data->size() + n > 512u * 1024 * 1024)
            return false;
        data->insert(data->end(), chunk, chunk + n);
    }
    return !ferror(f);
}

bool open_input(const char* path, Input* in)
{
    in->from_stdin = strcmp(path, "-") == 0;
    in->name = in->from_stdin ? "standard input" : path;
    in->file = in->from_stdin ? stdin : fopen(path, "rb");
    if (in->file == nullptr) {
        fprintf(stderr, "brellshow: cannot open %s: %s\n", in->name, strerror(errno));
        return false;
    }
    struct stat st;
    if (fstat(fileno(in->file), &st) == 0 && S_ISDIR(st.st_mode)) {
        fprintf(stderr, "brellshow: cannot read %s: is a directory\n", in->name);
        if (!in->from_stdin)
            fclose(in->file);
        return false;
    }
    return true;
}

void close_input(const Input& in)
{
    if (!in.from_stdin)
        fclose(in.file);
}
