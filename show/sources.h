// Where brellshow's pictures come from: the input named on the command
// line, and the sources of what moves (a stream of netpbm frames, an
// animation, lines of text, an X display's changes), one frame at a time.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "mirror.h"
#include "decode.h"
#include "netpbm.h"
#include "picture.h"
#include "text.h"

// The input named on the command line, "-" for standard input.
struct Input {
    FILE* file;
    bool from_stdin;
    const char* name;  // as messages name it
};

// False, after saying why, when the input cannot be opened.
bool open_input(const char* path, Input* in);
// Standard input stays open: it is not ours.
void close_input(const Input& in);
// The most of standard input (or a pipe) read whole for one picture.
enum : size_t { READ_ALL_MAX_BYTES = 512u * 1024 * 1024 };

// Where the frames come from.  next() gives the next frame and how long it
// stays on the panel (0: until the next one comes), DECODE_END at the end.
struct Source {
    virtual ~Source() {}
    virtual int next(GreyPicture* frame, double* hold_s, std::string* error) = 0;
    bool text = false;           // frames of text: threshold by default
    bool numbered_frames = true;  // a bad frame is named by its number
};

// netpbm frames, paced at fps, or unpaced (fps 0).
struct NetpbmSource : Source {
    FILE* in;
    double hold;
    NetpbmSource(FILE* f, double fps) : in(f), hold(fps > 0 ? 1.0 / fps : 0) {}
    int next(GreyPicture* frame, double* hold_s, std::string* error) override
    {
        *hold_s = hold;
        return netpbm_read(in, frame, error);
    }
};

// An animation's frames, loops times (0: for ever).
struct AnimationSource : Source {
    Frames frames;
    long loops;
    size_t at = 0;
    long played = 0;
    int next(GreyPicture* frame, double* hold_s, std::string*) override
    {
        if (at == frames.pictures.size()) {
            at = 0;
            ++played;
        }
        if (loops != 0 && played >= loops)
            return DECODE_END;
        *frame = frames.pictures[at];
        // Browsers hold a frame of 0 or 10 ms for 100 ms: such files count on it.
        const int delay = frames.delays_ms[at] <= 10 ? 100 : frames.delays_ms[at];
        *hold_s = delay / 1000.0;
        ++at;
        return DECODE_OK;
    }
};

// Lines of text, each in place of the last.
struct TextLineSource : Source {
    FILE* in;
    TextStyle style;
    DecodeTarget box;
    TextLineSource(FILE* f, const TextStyle& st, const DecodeTarget& b) : in(f), style(st), box(b) { text = true; }
    int next(GreyPicture* frame, double* hold_s, std::string* error) override
    {
        *hold_s = 0;
        std::string line;
        int c;
        while ((c = fgetc(in)) != EOF && c != '\n')
            if (line.size() < 4096)  // a status line, not a book
                line.push_back((char)c);
        if (c == EOF && line.empty())
            return DECODE_END;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string warning;
        const int status = render_text(line, style, box.width, box.height, frame, error, &warning);
        // Once, for the first line that does not fit at the size asked.
        if (!warning.empty() && !warned) {
            fprintf(stderr, "brellshow: warning: %s\n", warning.c_str());
            warned = true;
        }
        return status;
    }
    bool warned = false;
};

// An X display's changes, at most fps a second: the damage that comes
// meanwhile is taken together at the next read, which ends early when
// stop() says so (a signal).
struct MirrorSource : Source {
    Mirror* mirror;
    double hold;
    bool (*stop)();
    MirrorSource(Mirror* m, double fps, bool (*stop_asked)()) : mirror(m), hold(1.0 / fps), stop(stop_asked)
    {
        numbered_frames = false;
    }
    int next(GreyPicture* frame, double* hold_s, std::string* error) override
    {
        *hold_s = hold;
        return mirror_next(mirror, frame, stop, error);
    }
};
