// The input named on the command line, "-" for standard input.
#include "sources.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "platform.h"

// Turns a path into an open stream and its name for messages; after true the caller owes
// close_input, after false nothing is left to close.
bool open_input(const char* path, Input* in)
{
    in->from_stdin = strcmp(path, "-") == 0;
    // Only the pointer is kept, so path must outlive the Input.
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
    // On POSIX a directory can open for reading and fail only at the first read; if fstat fails,
    // the input is accepted.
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
