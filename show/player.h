// brellshow's player: the panel opened as a still picture or what moves
// wants it, a still picture shown, and what moves played: the reader
// thread that takes each frame at its time and hands it to the library's
// sender, the statistics line, and the stop signals.
#pragma once

#include <brell/brell_display.h>

#include "options.h"
#include "sources.h"

// Monotonic seconds.
double seconds_now();

// The box a picture is scaled into, in its own orientation.
DecodeTarget target_of(const Settings& s);

// A frame to the panel's bytes: turned and mirrored as the panel is
// mounted, scaled, and brought to one bit per pixel.  What moves is held
// against `previous`, the last frame's picture (nullptr: the first frame).
void convert(GreyPicture* image, const Settings& s, bool text, bool moving, uint8_t* grey, brell_picture* packed,
             const brell_picture* previous = nullptr);

// A still picture (NULL: the PWM value alone) on this thread, its writes
// waiting as brellview's do; the exit status (EXIT_LINE_LOST when the line
// failed).
int show_still(const Settings& s, const brell_picture* packed);

// Plays source on the panel until it ends or a stop signal (which prints
// the statistics and ends the process); `name` names the input in
// messages.  The exit status.
int play(const Settings& s, Source* source, const char* name);

// True once a stop signal came: what waits on an input may end early.
bool stop_asked();
