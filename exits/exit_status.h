// The exit statuses of the programs around the panel library (brellshow,
// panelsim, plughost), one table for all: a script that runs any of them
// reads the same number the same way.  brellview keeps its own, as the
// original test tool gave them.
#pragma once

enum ExitStatus {
    EXIT_DONE = 0,       // done (also after --help and --version)
    EXIT_CANNOT_RUN = 1, // the port or the plug-in cannot be opened, a name is taken
    EXIT_USAGE = 2,      // a bad command line
    EXIT_INPUT = 3,      // an input refused: a file, a frame, a stream without frames
    EXIT_LINE_LOST = 4,  // the line to the panel was lost
};
