// The input named on the command line, "-" for standard input.
#include "sources.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "platform.h"

int read_all(FILE* f, std::vector<uint8_t>* data)
{
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
        if (data->size() + n > READ_ALL_MAX_BYTES)
            return EFBIG;
        data->insert(data->end(), chunk, chunk + n);
    }
    return ferror(f) ? (errno != 0 ? errno : EIO) : 0;
}

bool open_input(const char* path, Input* in)
{
    in->from_stdin = strcmp(path, "-") == 0;
    in->name = in->from_stdin ? "standard input" : path;
    if (in->from_stdin && !standard_input_ready()) {
        fprintf(stderr, "brellshow: standard input is closed: give a file, or a picture on a pipe\n");
        return false;
    }
    in->file = in->from_stdin ? stdin : open_file(path, "rb");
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
