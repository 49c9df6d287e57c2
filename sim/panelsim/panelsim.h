// panelsim's parts and how they meet:
//   panelsim_main.cpp     the command line: options, help, which run;
//   panelsim_session.h    what the board keeps of a run: decoder, font,
//                         trace, capture, picture and the summary;
//   panelsim_pty.h        the pseudo-terminal with pacing and signals, which
//                         hands what arrives to a LineReceiver;
//   panelsim_symlink.h    the symbolic link to the pty under the port name.
// The pty knows the session only through the receiver's callbacks, so no
// two of these files call each other.
#pragma once

#include "exit_status.h"

// Exit codes of the program, from the programs' table: cannot run or
// finish (the port name taken, the picture folder, the font, the capture)
// is EXIT_CANNOT_RUN.
enum {
    PANELSIM_EXIT_OK = EXIT_DONE,
    PANELSIM_EXIT_FAILED = EXIT_CANNOT_RUN,
    PANELSIM_EXIT_USAGE = EXIT_USAGE,
};
