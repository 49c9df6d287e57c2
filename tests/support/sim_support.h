// Helpers for the virtual panel's tests: panelsim as a background child,
// its PNG read back, and the pictures the senders are expected to leave.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "panelsim_decoder.h"
#include "process.h"  // read_file, write_file, monotonic_ms

// A PNG read back as 8-bit grey, row-major.
struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};
bool read_png(const std::string& path, GreyImage* image);
// The panel picture in a PNG of the given scale: 640x480 bytes, 1 where the
// block is dark.  Empty if the file is missing or has another size.
std::vector<uint8_t> panel_from_png(const std::string& path, int scale = 1);

// panelsim running in dir, standard output and error into dir/panelsim.out
// and dir/panelsim.err.  The destructor kills a child still running.
struct PanelSim {
    pid_t pid = -1;
    std::string dir;
    ~PanelSim();
    // Starts it and waits (bounded) until dir/port is a link; false if not.
    bool start(const std::string& directory, const std::vector<std::string>& args,
               const std::string& port = "COM5", int timeout_ms = 10000);
    // Sends sig and waits at most timeout_ms; returns the exit code, 128 +
    // the signal that ended it, or -1 if it had to be killed.
    int stop(int sig = 15, int timeout_ms = 10000);
    // Waits for it to end by itself; same result as stop().
    int wait(int timeout_ms);
    std::string err() const;
    std::string out() const;
    // SIGUSR1, then waits (bounded) until panelsim has renamed a new
    // dir/png into place, which it does after writing out its capture; the
    // picture then, empty if none came in time.
    std::vector<uint8_t> picture_now(const std::string& png = "panel.png", int timeout_ms = 20000);
    // SIGUSR2, then waits (bounded) for panelsim's report of the board
    // reset: a SIGUSR1 sent while both are pending would be taken first
    // (the lower signal) and show the panel before it.  False if none came.
    bool board_reset(int timeout_ms = 20000);
};

bool path_exists(const std::string& path);  // without following a link

// How many pixels two pictures differ in; SIZE_MAX when their sizes do.
size_t differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// A 1-bit BMP as brellview reads it (62-byte header, bottom-up rows); pixels
// top row first, 1 set.
std::vector<uint8_t> make_bmp(int width, int height, const std::vector<uint8_t>& pixels);

// Glyph cells of the default font, as panelsim draws them.
const BoardFont& default_font();
// What brellview leaves before its picture: the 8x8 checkerboard and the
// caption "Bitmap Test" from byte column 37, row 8.
std::vector<uint8_t> start_picture();
