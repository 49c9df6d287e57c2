// A throw-away Wine prefix for running the 64-bit Windows builds here:
// no display, no debug chatter, COM5 mapped to any Linux tty.
#pragma once

#include <string>
#include <vector>

#include "process.h"

class WinePrefix {
public:
    // Creates the prefix under a fresh temp dir and starts its wineserver.
    // On failure ok() is false and why() says what Wine reported.
    WinePrefix();
    ~WinePrefix();
    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }

    // Points the prefix's COM5 at a Linux tty (a pty slave in the tests).
    bool map_com5(const std::string& tty_path);

    // Runs a Windows program: argv[0] is its Linux path.  Standard input is
    // /dev/null (no console), so no program may wait for a key.
    ProcessResult run(const std::vector<std::string>& argv, const std::string& cwd,
                      int timeout_ms, int stdin_fd = -1);

private:
    TempDir dir_;
    bool ok_ = false;
    std::string why_;
};

// The Wine loader and server found at configure time (WINE64, WINESERVER).
std::string wine_loader();
