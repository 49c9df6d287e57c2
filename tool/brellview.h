// brellview, the panel's console test tool:
//
//   brellview <Bild.BMP> [PWM Wert]
//
// Opens "COM5" at 1,000,000 baud, sends PWM 150 and a checkerboard of 8x8
// squares over the whole panel with the caption "Bitmap Test" at (300, 8),
// then the optional PWM value and the picture at the top-left corner.
#pragma once

#include <stdint.h>

// Exit codes of a run.
enum {
    BRELLVIEW_STREAMED = 0,     // the picture went out
    BRELLVIEW_USAGE = 1,        // no argument or more than two
    BRELLVIEW_NO_PORT = 2,      // COM5 cannot be opened; nothing sent
    BRELLVIEW_BAD_PICTURE = 3,  // the picture cannot be opened or is rejected
    BRELLVIEW_LINE_LOST = 4,    // the picture went out, but writes of its rows failed
};

// The whole program; main() only hands over.  Returns the exit code.
int brellview_run(int argc, char** argv);

// The PWM argument as a signed decimal number: leading white space, an
// optional sign, digits up to the first non-digit; no digits give 0, and a
// number beyond 32 bits wraps modulo 2^32.
int32_t brellview_parse_pwm(const char* text);
