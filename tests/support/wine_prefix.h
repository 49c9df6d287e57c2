// Wine prefixes for running the Windows builds here: no display, no debug
// chatter, COM5 mapped to any Linux tty.
//
// The wine lane gives each suite a throw-away prefix of its own.  The win32
// lane's 32-bit Wine may run under qemu's user emulation, where a new prefix
// takes minutes: there the lane's set-up step makes one prefix and keeps its
// wineserver running (wine_lane_up), every suite attaches to it, and the
// lane's last step shuts it down (wine_lane_down).
#pragma once

#include <string>
#include <vector>

#include "process.h"

// One Wine: its loader, the wineserver to keep a prefix served, and the
// WINEARCH of the prefixes it makes.  Paths found at configure time; empty
// when that Wine is not installed.
struct WineKind {
    std::string loader;
    std::string server;
    std::string arch;   // "win64" or "win32"
};
WineKind wine64();
WineKind wine32();

// The emulator that runs this Wine's programs: for 32-bit Wine the
// interpreter of the enabled binfmt_misc rule for i386 ELF files (qemu where
// the kernel cannot run them), else "".  64-bit Wine always runs natively.
std::string wine_emulator(int bits);

class WinePrefix {
public:
    // lane_path empty: creates a prefix under a fresh temp dir, served until
    // the destructor.  Otherwise attaches to the lane's prefix at that path.
    // On failure ok() is false and why() says what went wrong.
    explicit WinePrefix(const WineKind& wine, const std::string& lane_path = "");
    ~WinePrefix();
    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }
    const std::string& loader() const { return wine_.loader; }

    // Points the prefix's COM5 (or COMn) at a Linux tty (a pty slave in the tests).
    bool map_com5(const std::string& tty_path) { return map_com(5, tty_path); }
    bool map_com(int number, const std::string& tty_path);

    // Ends every process of the prefix and its wineserver: the next program
    // starts them anew, in the environment of then (a DISPLAY for windows:
    // Wine's desktop keeps the display it was started with).
    void restart();

    // Runs a Windows program: argv[0] is its Linux path.  Standard input is
    // /dev/null (no console), so no program may wait for a key.
    ProcessResult run(const std::vector<std::string>& argv, const std::string& cwd,
                      int timeout_ms, int stdin_fd = -1);

private:
    WineKind wine_;
    TempDir dir_;
    std::string path_;
    bool owned_ = false;
    bool ok_ = false;
    std::string why_;
};

// The lane's prefix: made anew at path and served by a wineserver that
// outlives the programs run in it.  Returns an empty string, or why not.
std::string wine_lane_up(const WineKind& wine, const std::string& path);
// Ends the lane's wineserver and every Wine process of the prefix.
std::string wine_lane_down(const WineKind& wine, const std::string& path);
