// What the board's side keeps of one run, a pty's or a capture's: the
// decoder with its font, the trace, the capture file, the picture and the
// summary.  Module state, one session per process.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct SessionOptions {
    const char* png;      // picture file
    const char* font;     // PSF font for command 0xC0
    const char* capture;  // file that gets every raw byte, or null
    int scale;            // PNG pixels per panel pixel
    bool trace;           // one line per command on standard output
};

// Loads the font, starts the decoder, checks that the picture can be
// written and creates the capture file, so that any of them failing is
// reported before a byte is read.  False (message out) if one failed.
bool session_open(const SessionOptions* options);
// Hands bytes from the line or the capture to the capture file and decoder.
void session_take(const uint8_t* bytes, size_t count);
// The line has gone quiet: report the open data run, write the picture if it
// changed, flush trace and capture.
void session_line_quiet(void);
// SIGUSR2: the board is reset (decoder_reset_board); the picture is
// written at once.
void session_board_reset(void);
// Writes the picture now, changed or not; false if that failed.
bool session_write_picture(void);

// The line is still busy: the picture so far, if it changed since it was
// last written.
void session_line_busy(void);
// Ends the open data run and prints the summary of what was seen to
// standard error; seconds > 0 adds the rate.
void session_report(double seconds);
// Closes the capture file; false if its last bytes could not be written.
bool session_close(void);
// The live view's look at the board (LiveLook): memory, counts and the
// columns written since the last look, taken under the session's lock.
struct LiveState;
void session_live_look(LiveState* state);
// Decodes a capture file instead of a line, reports, writes the picture;
// the process exit code.
int session_decode_file(const char* path);
