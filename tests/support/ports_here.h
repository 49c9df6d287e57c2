// How the link's reasons name the serial ports of this machine, which
// differ from one machine to the next: the reasons' tail, built from the
// same list.
#pragma once

#include <string>

// "the serial port here: /dev/ttyS0", "the serial ports here: A, B", or
// "no serial port is here (...)".
std::string ports_here();
