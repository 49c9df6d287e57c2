// What brellplug must send, as data: a reference encoder for the driver's
// writes (start and stop sequences, PWM, address, host frames into their
// quadrants), picture-file writers, and the plughost sessions that play the
// display host's part.  Plain C++ without a test framework, so every binary
// that runs a session (plughost + brellplug.so here, plughost.exe +
// brellplug.dll under Wine) includes this one table and compares the same
// bytes and exit codes.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "bmp_fixture.h"
#include "expected_writes.h"
#include "plughost_frames.h"

namespace driver_fixture {

using namespace expected;  // Bytes, Writes, push_data, address, pwm, concat, +
using Frame = std::vector<uint8_t>; // 320x240 pixel bytes

// PWM 75, command 0x03 with 0, then 0x0B byte by byte.
inline Writes start_writes() { return {{0x0E, 0x02, 0x4B}, {0x0E, 0x03, 0x00}, {0x0E}, {0x0B}}; }
// PWM 10, command 0x03 with 0, then 0x0B byte by byte.
inline Writes stop_writes() { return {{0x0E, 0x02, 0x0A}, {0x0E, 0x03, 0x00}, {0x0E}, {0x0B}}; }

// Eight pixel bytes, leftmost in bit 7, summed modulo 256 as they are.
inline uint8_t pack(const uint8_t* p)
{
    unsigned sum = 0;
    for (int k = 0; k < 8; ++k)
        sum += (unsigned)p[k] << (7 - k);
    return (uint8_t)sum;
}

// The frame's 480 writes: per row its address in the quadrant of the first
// zero marker (bytes 1..4), then its 40 packed bytes, 0x0E doubled.  No
// writes when no marker is zero.
// Into *w, whose writes keep their room from one frame to the next (the
// fuzz target checks thousands of frames).
inline void frame_writes_into(const uint8_t* frame, Writes* w)
{
    static const uint32_t origin[4][2] = {{0, 0}, {320, 0}, {0, 240}, {320, 240}};
    int q = 0;
    while (q < 4 && frame[1 + q] != 0)
        ++q;
    if (q == 4) {
        w->clear();
        return;
    }
    w->resize(480);
    for (uint32_t i = 0; i < 240; ++i) {
        (*w)[2 * i] = address(origin[q][0], origin[q][1] + i);
        Bytes& row = (*w)[2 * i + 1];
        row.clear();
        for (uint32_t x = 0; x < 320; x += 8)
            push_data(row, pack(frame + i * 320 + x));
    }
}
inline Writes frame_writes(const uint8_t* frame)
{
    Writes w;
    frame_writes_into(frame, &w);
    return w;
}
inline Writes frame_writes(const Frame& f) { return frame_writes(f.data()); }

// ---- pictures

inline Frame builtin_frame(int quadrant)
{
    Frame f(HOST_FRAME_BYTES);
    test_frame(quadrant, f.data());
    return f;
}

// A picture of any size whose bytes run through 0x0E and whose edges show
// a cut: pixel (x, y) of a w x h picture.
inline uint8_t picture_pixel(uint32_t x, uint32_t y)
{
    return (uint8_t)((((x * 5 + y * 3) / 7) ^ (x / 13 + y)) & 1);
}

// The host frame that a w x h picture becomes: top-left aligned, cut at
// 320x240, clear elsewhere; markers set for quadrant q (-1: left alone).
inline Frame picture_frame(uint32_t w, uint32_t h, int q)
{
    Frame f(HOST_FRAME_BYTES, 0);
    for (uint32_t y = 0; y < h && y < 240; ++y)
        for (uint32_t x = 0; x < w && x < 320; ++x)
            f[y * 320 + x] = picture_pixel(x, y);
    if (q >= 0)
        frame_set_markers(f.data(), q);
    return f;
}

inline Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// PBM P1 (ASCII) with a comment in the header and ragged line lengths.
inline Bytes pbm_p1(uint32_t w, uint32_t h)
{
    std::string s = "P1\n# plughost fixture\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            s += picture_pixel(x, y) ? '1' : '0';
            if (x % 17 == 16)
                s += (x % 2) ? '\n' : ' ';
        }
        s += '\n';
    }
    return text_bytes(s);
}

// PBM P4 (binary): rows of ceil(w / 8) bytes, leftmost pixel in bit 7.
inline Bytes pbm_p4(uint32_t w, uint32_t h)
{
    Bytes out = text_bytes("P4\n" + std::to_string(w) + " " + std::to_string(h) + "\n");
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; x += 8) {
            uint8_t b = 0;
            for (uint32_t k = 0; k < 8 && x + k < w; ++k)
                b |= (uint8_t)(picture_pixel(x + k, y) << (7 - k));
            out.push_back(b);
        }
    return out;
}

// 1-bit BMP, 40-byte header, rows bottom-up (top_down: negative height),
// pixel data after a gap of `gap` bytes behind the palette; a 1 bit is a
// set pixel whatever the palette says.
inline Bytes bmp_1bit(uint32_t w, uint32_t h, bool top_down, uint32_t gap)
{
    BmpFixture f;
    f.width = (int32_t)w;
    f.height = top_down ? -(int32_t)h : (int32_t)h;
    f.data_offset = 62 + gap;
    f.palette[0] = 0x00FFFFFF;  // index 0 white: ignored all the same
    f.palette[1] = 0x00000000;
    f.byte = [w, h, top_down](uint32_t j, uint32_t k) {
        const uint32_t y = top_down ? j : h - 1 - j;
        uint8_t b = 0;
        for (uint32_t x = 8 * k; x < 8 * k + 8 && x < w; ++x)
            if (picture_pixel(x, y))
                b |= (uint8_t)(0x80 >> (x % 8));
        return b;
    };
    return bmp_bytes(f);
}

// ---- sessions

// One plughost run: "plughost --port PTY ARGS... PLUGIN" in an empty
// directory holding `files`.  A later --port in ARGS overrides the pty.
struct PlughostScenario {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, Bytes>> files;
    int exit_code;
    Bytes stream;  // every byte the panel receives, in order
};

inline std::vector<PlughostScenario> plughost_scenarios()
{
    std::vector<PlughostScenario> s;
    const Writes quadrants = frame_writes(builtin_frame(QUAD_TOP_LEFT)) +
                             frame_writes(builtin_frame(QUAD_TOP_RIGHT)) +
                             frame_writes(builtin_frame(QUAD_BOTTOM_LEFT)) +
                             frame_writes(builtin_frame(QUAD_BOTTOM_RIGHT));

    s.push_back({"PWM 150, four test frames into the four quadrants",
                 {"--pwm", "150", "--frames", "test"}, {}, 0,
                 concat(start_writes() + Writes{pwm(150), address(0, 0)} + quadrants +
                        stop_writes())});

    s.push_back({"no PWM, address 16,1, frames br none tl",
                 {"--address", "16,1", "--frames", "test:br,none,tl"}, {}, 0,
                 concat(start_writes() + Writes{address(16, 8)} +
                        frame_writes(builtin_frame(QUAD_BOTTOM_RIGHT)) +
                        frame_writes(builtin_frame(QUAD_TOP_LEFT)) + stop_writes())});

    // Pictures: P4 cut at 320x240, P1 smaller than a frame, BMP top-down
    // and bottom-up; the P1 keeps its own first row as markers.
    s.push_back({"PWM 14 doubled, address 0,30, PBM and BMP pictures",
                 {"--pwm", "14", "--address", "0,30", "--frames", "big.pbm@bl", "file:small.pbm",
                  "up.bmp@br", "down.bmp@tr"},
                 {{"big.pbm", pbm_p4(333, 250)},
                  {"small.pbm", pbm_p1(40, 9)},
                  {"up.bmp", bmp_1bit(100, 30, false, 6)},
                  {"down.bmp", bmp_1bit(321, 241, true, 0)}},
                 0,
                 concat(start_writes() + Writes{pwm(14), address(0, 240)} +
                        frame_writes(picture_frame(333, 250, QUAD_BOTTOM_LEFT)) +
                        frame_writes(picture_frame(40, 9, -1)) +
                        frame_writes(picture_frame(100, 30, QUAD_BOTTOM_RIGHT)) +
                        frame_writes(picture_frame(321, 241, QUAD_TOP_RIGHT)) + stop_writes())});

    s.push_back({"port that cannot be opened: nothing on the line",
                 {"--port", "no-such-port", "--pwm", "150", "--frames", "test"}, {}, 1, {}});
    return s;
}

}  // namespace driver_fixture
