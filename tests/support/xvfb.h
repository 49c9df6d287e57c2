// A headless X server for the mirror's tests, on a display number it picks
// itself (-displayfd), stopped with the test.  -noreset: without it the
// server starts afresh (the root's picture gone) whenever its last client
// leaves, as each short-lived xdotool or display does.
#pragma once

#include <sys/types.h>

#include <string>

struct Xvfb {
    pid_t pid = -1;
    std::string display;  // ":N" once started
    // screen: "640x480x24", its size and depth.
    bool start(const std::string& screen = "640x480x24");
    // The root window's picture, as ImageMagick sets it (bounded).  Its
    // exit status is 1 even when it did: the panel tells.
    void show_on_root(const std::string& picture) const;
    void stop();
    ~Xvfb() { stop(); }
};
