// brellshow.exe under Wine beside Linux brellshow, on the same files made
// here by Pillow: COM5 of the prefix on a pty, the Linux build on a pty of
// its own, and the panel each leaves (the streams decoded by the virtual
// panel's decoder) compared.  WIC decodes on Windows and libvips on Linux;
// the scaling, the dithers and the player are the same code, so a PNG or a
// GIF leaves the same panel bit for bit, a JPEG within the two decoders'
// rounding.  Built for the 64-bit programs (wine lane) and the 32-bit ones
// (win32 lane).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "pty_run.h"
#include "test_pty.h"
#include "xvfb.h"
#include "sim_support.h"
#include "wine_test.h"

namespace {

const int RUN_LIMIT_MS = 240000;
typedef std::vector<uint8_t> Pixels;  // 640x480, 1 lit

// The panel a stream leaves, from a board just switched on.
Pixels panel_of(const std::vector<uint8_t>& stream)
{
    static PanelDecoder decoder;
    decoder_init(&decoder, &default_font(), nullptr, nullptr);
    decoder_feed(&decoder, stream.data(), stream.size());
    decoder_flush(&decoder);
    Pixels panel(640 * 480);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            panel[(size_t)y * 640 + x] = (uint8_t)decoder_pixel(&decoder, x, y);
    return panel;
}

size_t lit(const Pixels& p)
{
    size_t n = 0;
    for (uint8_t v : p)
        n += v;
    return n;
}

class WineBrellshow : public WineTest {
protected:
    static void SetUpTestSuite()
    {
        WineTest::SetUpTestSuite();
        files = new TempDir;
        // Grey and colour (with transparency) pictures, an animation of three
        // frames, a photo-like JPEG of flat fields, damaged files.
        const std::string make =
            "from PIL import Image, ImageDraw\n"
            "import struct, zlib\n"
            "g = Image.new('L', (300, 200), 255); d = ImageDraw.Draw(g)\n"
            "for x in range(300): d.line((x, 0, x, 99), fill=x * 255 // 299)\n"
            "d.ellipse((20, 110, 140, 190), fill=40); d.rectangle((170, 120, 280, 180), fill=180)\n"
            "g.save('grey.png')\n"
            "c = Image.new('RGBA', (240, 180), (0, 0, 0, 0)); d = ImageDraw.Draw(c)\n"
            "for y in range(180): d.line((0, y, 239, y), fill=(y * 255 // 179, 120, 255 - y, 255))\n"
            "d.rectangle((60, 40, 180, 140), fill=(255, 0, 0, 128)); d.ellipse((10, 10, 50, 50), fill=(0, 0, 0, 0))\n"
            "c.save('colour.png')\n"
            "frames = []\n"
            "for i in range(3):\n"
            "    f = Image.new('L', (160, 120), 255); d = ImageDraw.Draw(f)\n"
            "    d.rectangle((10 + 40 * i, 30, 50 + 40 * i, 90), fill=0)\n"
            "    frames.append(f)\n"
            "frames[0].save('moves.gif', save_all=True, append_images=frames[1:], duration=200, loop=0)\n"
            "j = Image.new('L', (320, 240), 255); d = ImageDraw.Draw(j)\n"
            "d.rectangle((0, 0, 159, 119), fill=0); d.rectangle((160, 120, 319, 239), fill=20)\n"
            "d.rectangle((20, 140, 140, 220), fill=235)\n"
            "j.save('fields.jpg', quality=95)\n"
            "data = open('grey.png', 'rb').read()\n"
            "open('cut.png', 'wb').write(data[:len(data) * 2 // 3])\n"
            "raw = zlib.compress(b'\\x00\\x80')\n"
            "def chunk(t, b): return struct.pack('>I', len(b)) + t + b + struct.pack('>I', zlib.crc32(t + b))\n"
            "head = b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 1, 1, 8, 0, 0, 0, 0))\n"
            "open('badadler.png', 'wb').write(head + chunk(b'IDAT', raw[:-1] + bytes([raw[-1] ^ 255])) +"
            " chunk(b'IEND', b''))\n"
            "open('words.txt', 'w').write('not a picture')\n"
            "open('frame.pgm', 'wb').write(b'P5 320 240 255\\n' + bytes((x * y) % 256 for y in range(240)"
            " for x in range(320)))\n";
        const ProcessResult r = run_process({"/usr/bin/python3", "-c", make}, files->path, 120000);
        made = r.exit_code == 0;
        made_err = r.err;
    }
    static void TearDownTestSuite()
    {
        delete files;
        files = nullptr;
        WineTest::TearDownTestSuite();
    }
    void SetUp() override
    {
        WineTest::SetUp();
        ASSERT_TRUE(made) << "Pillow could not make the files: " << made_err;
    }

    // Linux brellshow with the pty as its port.
    PtyRun on_linux(std::vector<std::string> args, int stdin_fd = -1)
    {
        return run_on_pty(
            [&](const std::string& slave) {
                std::vector<std::string> argv = {BRELL_BRELLSHOW};
                argv.insert(argv.end(), args.begin(), args.end());
                argv.insert(argv.end(), {"--port", slave});
                return run_process(argv, files->path, 60000, ChildStdin::dev_null, stdin_fd);
            },
            300, 20000);
    }
    // brellshow.exe with COM5 on the pty.
    PtyRun on_windows(std::vector<std::string> args, int stdin_fd = -1)
    {
        return run_on_pty(
            [&](const std::string& slave) {
                EXPECT_TRUE(prefix->map_com5(slave));
                std::vector<std::string> argv = {win_build_dir + "/show/brellshow.exe"};
                argv.insert(argv.end(), args.begin(), args.end());
                argv.insert(argv.end(), {"--port", "COM5"});
                return prefix->run(argv, files->path, RUN_LIMIT_MS, stdin_fd);
            },
            300, 20000);
    }

    static inline TempDir* files = nullptr;
    static inline bool made = false;
    static inline std::string made_err;
};

// A PNG, grey or colour with transparency, and an animated GIF played once:
// the same panel as on Linux, bit for bit; for a still picture the same
// bytes on the line too.
TEST_F(WineBrellshow, PngAndGifLeaveThePanelLinuxLeaves)
{
    const struct {
        std::vector<std::string> args;
        bool same_bytes;
    } cases[] = {
        {{"grey.png"}, true},
        {{"colour.png"}, true},
        {{"--dither", "threshold", "colour.png"}, true},
        {{"--loop", "1", "moves.gif"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const PtyRun want = on_linux(c.args);
        ASSERT_EQ(want.result.exit_code, 0) << want.result.err;
        const PtyRun got = on_windows(c.args);
        EXPECT_EQ(got.result.exit_code, 0) << got.result.err;
        const Pixels want_panel = panel_of(want.stream), got_panel = panel_of(got.stream);
        EXPECT_GT(lit(want_panel), 1000u);
        EXPECT_EQ(differing(got_panel, want_panel), 0u);
        if (c.same_bytes) {
            EXPECT_TRUE(got.stream == want.stream) << first_difference(got.stream, want.stream);
        }
    }
}

// Two JPEG decoders round their IDCTs apart: thresholded, fields well
// away from the threshold leave the same panel but for a few pixels.
TEST_F(WineBrellshow, AJpegMatchesWithinTheDecodersRounding)
{
    const std::vector<std::string> args = {"--dither", "threshold", "fields.jpg"};
    const PtyRun want = on_linux(args);
    ASSERT_EQ(want.result.exit_code, 0) << want.result.err;
    const PtyRun got = on_windows(args);
    EXPECT_EQ(got.result.exit_code, 0) << got.result.err;
    EXPECT_LT(differing(panel_of(got.stream), panel_of(want.stream)), 640u * 480 / 200);
}

// Damaged files are refused by name, with the status of a bad input, as
// on Linux (the PNG check is the same code).
TEST_F(WineBrellshow, DamagedFilesAreRefusedByName)
{
    const struct {
        const char* file;
        const char* says;
    } cases[] = {
        {"cut.png", "cut.png: PNG cut short: its IDAT chunk declares"},
        {"badadler.png", "badadler.png: PNG damaged: the checksum (Adler-32) of its picture data is wrong"},
        {"words.txt", "words.txt: not a picture brellshow reads"},
        {"missing.png", "cannot open missing.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const PtyRun r = on_windows({c.file});
        EXPECT_EQ(r.result.exit_code, 3);
        EXPECT_NE(r.result.err.find(c.says), std::string::npos) << r.result.err;
        EXPECT_TRUE(r.stream.empty()) << r.stream.size() << " bytes sent";
    }
}

// A frame on standard input, in binary mode (a CR LF or Ctrl-Z in the
// samples would break text mode): the panel Linux leaves.
TEST_F(WineBrellshow, AStreamOnStandardInputArrivesAsOnLinux)
{
    const std::string frame = files->path + "/frame.pgm";
    const int for_linux = open(frame.c_str(), O_RDONLY), for_windows = open(frame.c_str(), O_RDONLY);
    ASSERT_GE(for_linux, 0);
    ASSERT_GE(for_windows, 0);
    const PtyRun want = on_linux({"--stream", "-"}, for_linux);
    const PtyRun got = on_windows({"--stream", "-"}, for_windows);
    close(for_linux);
    close(for_windows);
    ASSERT_EQ(want.result.exit_code, 0) << want.result.err;
    EXPECT_EQ(got.result.exit_code, 0) << got.result.err;
    EXPECT_EQ(differing(panel_of(got.stream), panel_of(want.stream)), 0u);
    EXPECT_GT(lit(panel_of(want.stream)), 1000u);
}

// Text with umlauts, given on the command line (Windows hands it over in
// its code page; brellshow takes the wide command line as UTF-8): drawn,
// dark on light, and not the same as without them.  The default face
// draws without a warning; a face that is not installed is named.
TEST_F(WineBrellshow, TextWithUmlautsIsDrawn)
{
    const PtyRun umlauts = on_windows({"--text", "Grüße aus Köln"});
    ASSERT_EQ(umlauts.result.exit_code, 0) << umlauts.result.err;
    EXPECT_EQ(umlauts.result.err.find("warning"), std::string::npos) << umlauts.result.err;
    const PtyRun plain = on_windows({"--text", "Grue aus Koln", "--font", "Nosuch Face"});
    ASSERT_EQ(plain.result.exit_code, 0) << plain.result.err;
    // A face that is not there is named; Windows draws in one of its own.
    EXPECT_NE(plain.result.err.find("warning: no installed font is named \"Nosuch Face\""), std::string::npos)
        << plain.result.err;
    const Pixels with = panel_of(umlauts.stream), without = panel_of(plain.stream);
    // Ink on the background, the ink the smaller share.
    const size_t ink = std::min(lit(with), with.size() - lit(with));
    EXPECT_GT(ink, 500u);
    EXPECT_LT(ink, with.size() / 4);
    EXPECT_GT(differing(with, without), 100u);
}

// Polls for a file, at most limit_ms.
bool appears(const std::string& path, int limit_ms)
{
    for (int waited = 0; waited < limit_ms; waited += 50) {
        if (access(path.c_str(), F_OK) == 0)
            return true;
        usleep(50 * 1000);
    }
    return false;
}

// The bytes the drain holds once the panel they leave shows what `shows`
// looks for and the line has then been quiet for half a second (the rest
// of a picture's rows may still be coming); polled, at most limit_ms.
std::vector<uint8_t> once_panel(PtyDrain& drain, const std::function<bool(const Pixels&)>& shows, int limit_ms)
{
    std::vector<uint8_t> bytes;
    size_t last = 0;
    int quiet_ms = 0;
    for (int waited = 0; waited < limit_ms; waited += 100) {
        bytes = drain.so_far();
        quiet_ms = bytes.size() == last ? quiet_ms + 100 : 0;
        last = bytes.size();
        if (quiet_ms >= 500 && !bytes.empty() && shows(panel_of(bytes)))
            return bytes;
        usleep(100 * 1000);
    }
    return bytes;
}

void touch(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "w");
    if (f != nullptr)
        fclose(f);
}

// The mirror of a window on Wine's desktop, under Xvfb: the window's
// client area (200x100, a black box on white, tests/win/mirror_target.cpp)
// shown at its own size in the panel's middle; when a second box is drawn,
// only that change goes out; when the window closes, brellshow says so.
// No healing refresh (--refresh 0): the line is quiet between the changes.
TEST_F(WineBrellshow, TheMirrorOfAWindowShowsItAndSendsOnlyItsChange)
{
    ASSERT_EQ(access("/usr/bin/Xvfb", X_OK), 0) << "Xvfb (bash scripts/install-deps.sh installs it)";
    Xvfb server;
    ASSERT_TRUE(server.start("800x600x24")) << "Xvfb did not start";
    setenv("DISPLAY", server.display.c_str(), 1);
    prefix->restart();  // its desktop, on this display
    TempDir dir;
    ProcessResult target_result, mirror_result;
    std::thread target([&] {
        target_result = prefix->run({win_build_dir + "/tests/win/mirror_target.exe"}, dir.path, RUN_LIMIT_MS);
    });
    const bool shown = appears(dir.path + "/shown", 120000);
    TestPty pty;
    const bool opened = shown && test_pty_open(&pty);
    // The client area's place on the panel, and every pixel of it: black
    // in the first box (and the second, once drawn), white elsewhere.
    const int left = (640 - 200) / 2, top = (480 - 100) / 2;
    auto at = [](const Pixels& p, int x, int y) { return p[(size_t)(top + y) * 640 + left + x]; };
    auto window = [&](bool second_box) {
        return [&, second_box](const Pixels& p) {
            const uint8_t white = at(p, 5, 5);
            for (int y = 0; y < 100; ++y)
                for (int x = 0; x < 200; ++x) {
                    const bool black = (x >= 20 && x < 80 && y >= 20 && y < 80) ||
                                       (second_box && x >= 120 && x < 180 && y >= 40 && y < 90);
                    if ((at(p, x, y) != white) != black)
                        return false;
                }
            return true;
        };
    };
    std::vector<uint8_t> one_bytes, both_bytes;
    if (opened) {
        EXPECT_TRUE(prefix->map_com5(pty.slave_path));
        PtyDrain drain(pty.master);
        std::thread mirror([&] {
            mirror_result = prefix->run({win_build_dir + "/show/brellshow.exe", "--x11", "--window",
                                         "brell mirror target", "--no-upscale", "--dither", "threshold",
                                         "--refresh", "0", "--port", "COM5"},
                                        dir.path, RUN_LIMIT_MS);
        });
        one_bytes = once_panel(drain, window(false), 120000);
        touch(dir.path + "/change");
        EXPECT_TRUE(appears(dir.path + "/changed", 60000));
        both_bytes = once_panel(drain, window(true), 60000);
        touch(dir.path + "/close");
        mirror.join();
        drain.stop(300, 20000);
        test_pty_close(&pty);
    } else {
        touch(dir.path + "/close");
    }
    target.join();
    unsetenv("DISPLAY");
    prefix->restart();  // its desktop without a display again, as the other tests have it
    ASSERT_TRUE(shown) << "the window never painted: " << target_result.err;
    ASSERT_TRUE(opened);
    EXPECT_EQ(mirror_result.exit_code, 3) << mirror_result.err;
    EXPECT_NE(mirror_result.err.find("the window \"brell mirror target\" closed"), std::string::npos)
        << mirror_result.err;
    const Pixels one = panel_of(one_bytes), both = panel_of(both_bytes);
    ASSERT_TRUE(window(false)(one)) << "the window never showed: " << mirror_result.err;
    ASSERT_TRUE(window(true)(both)) << "its change never showed: " << mirror_result.err;
    // Only the second box changed, and only its rows went out again: a
    // few bytes a row for its 50 rows, where the window took thousands.
    size_t outside = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const bool in_box = x >= left + 120 && x < left + 180 && y >= top + 40 && y < top + 90;
            outside += !in_box && one[(size_t)y * 640 + x] != both[(size_t)y * 640 + x];
        }
    EXPECT_EQ(outside, 0u);
    EXPECT_LT(both_bytes.size() - one_bytes.size(), 50u * 24);
}

}  // namespace
