// What brellview must do, as data: BMP fixtures (support/bmp_fixture.h), builders of the
// byte stream the panel must receive, and the end-to-end runs of the real
// program.  Plain C++ without a test framework, so every binary that runs
// brellview (Linux directly, the Windows build under Wine) includes this
// one table and compares bytes, console text and exit codes the same way.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "bmp_fixture.h"
#include "expected_writes.h"

namespace tool_fixture {

using namespace expected;  // Bytes, Writes, push_data, address, pwm, concat, +
// The BMP fixture, under the names the tool's tests have always used.
using ::BmpFixture;
using ::bmp_bytes;
using ::pattern_byte;
using ::palette_end;
using ::rows_at;
using ::stored_row_length;
using ::stored_rows;

// Every run that opens the port begins so: PWM 150, address (0, 0), the
// checkerboard's 480 rows of 80 bytes alternating 00/FF (from 00 where
// y div 8 is even), address (300, 8) and the caption one byte per write.
inline Writes start_writes()
{
    Writes w = {{0x0E, 0x02, 0x96}, {0x0E, 0x01, 0x00, 0x00}};
    for (uint32_t y = 0; y < 480; ++y) {
        w.push_back(address(0, y));
        Bytes row;
        for (uint32_t c = 0; c < 80; ++c)
            row.push_back(((c + y / 8) % 2) ? 0xFF : 0x00);
        w.push_back(row);
    }
    w.push_back({0x0E, 0x01, 0x08, 0x25});
    for (const char* p = "Bitmap Test"; *p; ++p) {
        w.push_back({0x0E});
        w.push_back({0xC0});
        w.push_back({(uint8_t)*p});
    }
    return w;
}

// What the picture of fixture f must send from (0, 0): per stored row in
// file order its address and one write of its first `sent` bytes, each
// 0x0E doubled, bytes past the end of the file as 0xFF.  Bottom-up files
// start at the picture's last panel row, top-down files at row 0.
inline Writes picture_writes(const BmpFixture& f, uint32_t sent)
{
    const Bytes file = bmp_bytes(f);
    const uint32_t n_rows = stored_rows(f.height);
    const bool top_down = f.height < 0;
    Writes w;
    for (uint32_t j = 0; j < n_rows; ++j) {
        w.push_back(address(0, top_down ? j : n_rows - 1 - j));
        Bytes data;
        for (uint32_t k = 0; k < sent; ++k) {
            const size_t at = rows_at(f) + (size_t)j * stored_row_length(f.width) + k;
            push_data(data, at < file.size() ? file[at] : 0xFF);
        }
        w.push_back(data);
    }
    return w;
}

// The information lines of an accepted picture.
inline std::string size_lines(long long width, long long height)
{
    return "Breite : " + std::to_string(width) + "\nHöhe   : " + std::to_string(height) +
           "\nFarben : 2\n";
}

// One run of the real program in an empty directory.  When `port` is set,
// COM5 there leads to a pseudo-terminal whose other side is captured;
// standard input is closed, so no key wait may hold the run.
struct ToolScenario {
    std::string name;
    std::vector<std::string> args;  // after the program name
    bool port;
    Bytes picture;                  // written as picture.bmp; empty: no file
    int exit_code;
    std::string console;            // standard output as UTF-8
    Bytes stream;                   // every byte the panel receives
};

inline std::vector<ToolScenario> tool_scenarios()
{
    std::vector<ToolScenario> s;
    const Bytes start = concat(start_writes());

    BmpFixture full;  // 640x480, the panel's own size
    s.push_back({"picture 640x480", {"picture.bmp"}, true, bmp_bytes(full), 0, size_lines(640, 480),
                 concat(start_writes() + picture_writes(full, 80))});

    BmpFixture small;
    small.width = 100;
    small.height = 3;
    s.push_back({"pwm 300 before a 100x3 picture", {"picture.bmp", "300"}, true, bmp_bytes(small), 0,
                 "300" + size_lines(100, 3),
                 concat(start_writes() + Writes{pwm(300)} + picture_writes(small, 12))});

    BmpFixture tiny;
    tiny.width = 16;
    tiny.height = 2;
    s.push_back({"pwm 270 sent doubled", {"picture.bmp", "270"}, true, bmp_bytes(tiny), 0,
                 "270" + size_lines(16, 2),
                 concat(start_writes() + Writes{{0x0E, 0x02, 0x0E, 0x0E}} + picture_writes(tiny, 2))});
    s.push_back({"pwm -1", {"picture.bmp", "-1"}, true, bmp_bytes(tiny), 0, "-1" + size_lines(16, 2),
                 concat(start_writes() + Writes{{0x0E, 0x02, 0xFF}} + picture_writes(tiny, 2))});

    // ImageMagick's two-colour BMP: 108-byte header, rows at offset 130.
    BmpFixture v4;
    v4.width = 645;
    v4.height = 2;
    v4.info_size = 108;
    v4.colours_used = 2;
    s.push_back({"108-byte header, width 645", {"picture.bmp"}, true, bmp_bytes(v4), 0,
                 size_lines(645, 2), concat(start_writes() + picture_writes(v4, 80))});

    BmpFixture top_down;
    top_down.width = 24;
    top_down.height = -3;
    s.push_back({"top-down rows", {"picture.bmp"}, true, bmp_bytes(top_down), 0, size_lines(24, -3),
                 concat(start_writes() + picture_writes(top_down, 3))});

    s.push_back({"usage: no argument", {}, true, {}, 1, "Usage: brellview <Bild.BMP> [PWM Wert]\n",
                 start});
    s.push_back({"usage: three arguments", {"a.bmp", "1", "2"}, true, {}, 1,
                 "Usage: brellview <Bild.BMP> [PWM Wert]\n", start});
    s.push_back({"port missing", {"picture.bmp"}, false, bmp_bytes(tiny), 2, "Could not open COM5\n",
                 {}});

    BmpFixture bad = tiny;
    bad.signature[1] = 'N';
    s.push_back({"rejected: signature", {"picture.bmp"}, true, bmp_bytes(bad), 3, "Ungültige Datei !",
                 start});
    BmpFixture sixteen = tiny;
    sixteen.bit_count = 4;
    s.push_back({"rejected: 16 colours after pwm", {"picture.bmp", "abc"}, true, bmp_bytes(sixteen), 3,
                 "0Es werden nur 2 Farben SW BMPs unterstützt ! (BMP Datei hat 16 Farben)",
                 concat(start_writes() + Writes{{0x0E, 0x02, 0x00}})});
    s.push_back({"picture file missing", {"missing.bmp"}, true, {}, 3,
                 "Datei kann nicht geöffnet werden ! (missing.bmp)", start});
    return s;
}

// What a sender says on standard error when the line has taken no byte for
// about two seconds, and when it takes bytes again.
inline std::string stall_note(const std::string& program, const std::string& port)
{
    return program + ": " + port + " has taken no byte for 2 s: the board holds the line (CTS off). "
           "Check that the board is powered, that its cable carries CTS, and that " + port +
           " is the board's port; still waiting (Ctrl-C ends)\n";
}
inline std::string flow_note(const std::string& program, const std::string& port)
{
    return program + ": " + port + " takes bytes again\n";
}

}  // namespace tool_fixture
