// panelsim's two halves: the decoding side with its reports and picture
// (panelsim_main.cpp) and the pseudo-terminal with pacing and signals
// (panelsim_pty.cpp).  The link under the port name: panelsim_symlink.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Exit codes of the program.
enum {
    PANELSIM_EXIT_OK = 0,
    PANELSIM_EXIT_FAILED = 1,  // cannot run or finish: port, picture folder, font, capture
    PANELSIM_EXIT_USAGE = 2,
};

struct SimOptions {
    const char* port;          // name of the link to the pty's slave
    const char* png;           // picture file
    const char* font;          // PSF font for command 0xC0
    const char* decode;        // capture to decode instead of a pty, or null
    const char* capture;       // file that gets every raw byte, or null
    int scale;                 // PNG pixels per panel pixel
    uint32_t baud;             // pacing; 0 reads as fast as bytes come
    bool trace;
    double exit_after_idle_s;  // 0: run until a signal; else after the last byte
    int quiet_ms;              // line quiet this long: write the picture
};

// Hands bytes read from the line (or the capture) to the decoder.
void sim_consume(const uint8_t* bytes, size_t count);
// The line has gone quiet: report the open data run, write the picture if it
// changed, flush trace and capture.
void sim_quiet(void);
// Writes the picture now, changed or not; false if that failed.
bool sim_write_picture(void);

// Runs the pseudo-terminal until a stop signal or the idle limit; returns
// the process exit code.  *started tells whether the link was ever made.
// The stop signals stay blocked afterwards, so that nothing interrupts the
// last picture.
int sim_run_pty(const SimOptions* options, bool* started);
