// brellshow's command line: what it asks for (Settings), its help text and
// its parser (getopt_long: --opt value and --opt=value alike).
#pragma once

#include <brell/brell_display.h>
#include <brell/brell_sender.h>

#include "exit_status.h"
#include "mirror.h"
#include "convert.h"
#include "picture.h"
#include "text.h"
#include "tone.h"

enum { DEFAULT_FPS = 25 };

struct Settings {
    const char* port = BRELL_DEFAULT_PORT;
    const char* input = nullptr;
    const char* text = nullptr;
    ScaleMode scale = SCALE_FIT;
    bool no_upscale = false;  // a picture smaller than the panel at its own size
    bool dither_given = false;
    Dither dither = DITHER_FLOYD_STEINBERG;
    Tone tone = TONE_LIGHT;
    bool invert = false;
    int pwm = BRELL_PWM_KEEP;
    bool stream = false;
    bool live = false;
    bool whole_frames = true;  // what moves: each change whole; false: rows in order within a budget
    double fps = 0;  // 0: not given
    long loop = -1;  // -1: as the file asks
    long page = 1;   // of a file of several pages, from 1
    long refresh_s = BRELL_REFRESH_S;  // the background refresh of what moves, 0: none
    long wait_port_s = 0;
    bool list_ports = false;
    bool mirror = false;
    const char* display = nullptr;  // --x11's DISPLAY, NULL: $DISPLAY
    MirrorArea area;
    bool cursor = false;
    int quarter_turns = 0;
    Flip flip = FLIP_NONE;
    TextStyle style;
};

// Fills s from the command line.  Returns 0 to go on, or the exit status
// with *done set after --help or --version, or EXIT_USAGE after one line
// on what is wrong and where to read on.
int parse_options(int argc, char** argv, Settings* s, bool* done);
