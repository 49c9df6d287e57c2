// brellshow on the virtual panel: two-colour pictures to the pixel, grey
// ones dithered, frame streams (the last frame exact; overtaken frames
// dropped while the panel holds the line), and every kind of bad input.
#include <gtest/gtest.h>

#include "required.h"
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <math.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <brell/brell_display.h>
#include <brell/brell_link.h>
#include "ports_here.h"
#include "process.h"
#include "xvfb.h"
#include "doc_text.h"
#include "sim_support.h"

namespace {

const std::string brellshow = BRELL_BRELLSHOW;
const std::string convert_program = "/usr/bin/convert";  // ImageMagick

typedef std::vector<uint8_t> Pixels;  // 1 dark, row by row

// P4: rows padded to whole bytes, 1 black.
std::vector<uint8_t> pbm(int width, int height, const Pixels& dark)
{
    const std::string header = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    std::vector<uint8_t> out(header.begin(), header.end());
    const int row_bytes = (width + 7) / 8;
    for (int y = 0; y < height; ++y) {
        std::vector<uint8_t> row((size_t)row_bytes, 0);
        for (int x = 0; x < width; ++x)
            if (dark[(size_t)(y * width + x)])
                row[(size_t)(x / 8)] |= (uint8_t)(0x80 >> (x % 8));
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

std::vector<uint8_t> pgm(int width, int height, const std::vector<uint8_t>& grey)
{
    const std::string header = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::vector<uint8_t> out(header.begin(), header.end());
    out.insert(out.end(), grey.begin(), grey.end());
    return out;
}

Pixels random_blocks(int width, int height, uint32_t seed)
{
    std::mt19937 rng(seed);
    Pixels p((size_t)(width * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p[(size_t)(y * width + x)] = ((x / 4 + y / 3) % 3 == 0) ^ ((rng() & 7) == 0);
    return p;
}

// Converts with ImageMagick (bounded); false if it failed.
bool convert_file(const std::string& from, const std::string& to, const std::vector<std::string>& options = {})
{
    std::vector<std::string> argv = {convert_program, from};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(to);
    return run_process(argv, "", 60000).exit_code == 0;
}

class Brellshow : public ::testing::Test {
protected:
    void SetUp() override
    {
        BRELL_REQUIRE(access(convert_program.c_str(), X_OK) == 0, "ImageMagick's " + convert_program);
    }
    void start_panel() { ASSERT_TRUE(sim.start(dir.path, {"--baud", "1000000", "--png", "panel.png"})); }
    // Stops panelsim; its picture, 1 where dark.
    Pixels panel()
    {
        EXPECT_EQ(sim.stop(), 0) << sim.err();
        return panel_from_png(dir.path + "/panel.png");
    }
    ProcessResult show(std::vector<std::string> args)
    {
        args.insert(args.begin(), brellshow);
        return run_process(args, dir.path, 60000);
    }
    std::string file(const std::string& name) const { return dir.path + "/" + name; }
    // Asks the running panelsim for its picture until holds(picture) or
    // timeout_ms have passed; whether it came.
    bool panel_until(const std::function<bool(const Pixels&)>& holds, int timeout_ms)
    {
        const long long deadline = monotonic_ms() + timeout_ms;
        while (monotonic_ms() < deadline) {
            kill(sim.pid, SIGUSR1);  // the PNG now
            usleep(150 * 1000);
            if (holds(panel_from_png(dir.path + "/panel.png")))
                return true;
        }
        return false;
    }
    // Generous by default: under the sanitizers, with the suite running
    // beside it, a mirror's first picture has taken 10 s.
    bool panel_becomes(const Pixels& want, int timeout_ms = 30000)
    {
        return panel_until([&](const Pixels& p) { return differing(p, want) == 0; }, timeout_ms);
    }

    TempDir dir;
    PanelSim sim;
};

TEST_F(Brellshow, TwoColourPicturesArrivePixelExact)
{
    struct Case {
        const char* name;
        const char* format;  // file suffix ImageMagick writes
        int width, height;
        std::vector<std::string> options;
        int scale;  // each source pixel becomes scale x scale panel pixels
    };
    const Case cases[] = {
        {"PNG at panel size", "png", 640, 480, {}, 1},
        {"PNG at half size, fitted", "png", 320, 240, {}, 2},
        {"BMP at panel size", "bmp", 640, 480, {}, 1},
        {"PBM at a quarter, stretched", "pbm", 160, 120, {"--stretch"}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Pixels want_source = random_blocks(c.width, c.height, 5);
        ASSERT_TRUE(write_file(file("src.pbm"), pbm(c.width, c.height, want_source)));
        const std::string picture = file(std::string("picture.") + c.format);
        if (std::string(c.format) != "pbm")
            ASSERT_TRUE(convert_file(file("src.pbm"), picture, {"-type", "bilevel"}));
        else
            ASSERT_TRUE(write_file(picture, pbm(c.width, c.height, want_source)));
        start_panel();
        std::vector<std::string> args = c.options;
        args.push_back(picture);
        const ProcessResult r = show(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        Pixels want(640 * 480);
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                want[(size_t)(y * 640 + x)] = want_source[(size_t)(y / c.scale * c.width + x / c.scale)];
        const Pixels got = panel();
        EXPECT_EQ(differing(got, want), 0u);
    }
}

// Runs Debian's Python with Pillow on a short script (bounded); false if it failed.
bool pillow(const std::string& dir, const std::string& script)
{
    return run_process({"/usr/bin/python3", "-c", "from PIL import Image\n" + script}, dir, 60000).exit_code == 0;
}

// The panel's picture of a 640x480 pbm file as ImageMagick turns it
// (options as convert takes them), 1 where dark: the reference.
Pixels reference(const std::string& dir, const std::string& from, const std::vector<std::string>& options)
{
    std::vector<std::string> argv = {convert_program, from};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-threshold", "50%", "-type", "bilevel", dir + "/reference.png"});
    EXPECT_EQ(run_process(argv, "", 60000).exit_code, 0);
    return panel_from_png(dir + "/reference.png");
}

// Every format a viewer shows, written by ImageMagick or Pillow from one
// two-colour pattern at the panel's size, arrives as that pattern: the
// colour conversions (CMYK, 16 bits, a palette), the EXIF turns (the file
// holds the picture turned back, tagged to be turned on showing) and the
// vector picture (drawn at the panel's size).
TEST_F(Brellshow, EveryCommonFormatArrivesAsItsPattern)
{
    const Pixels pattern = random_blocks(640, 480, 7);
    ASSERT_TRUE(write_file(file("src.pbm"), pbm(640, 480, pattern)));
    std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='320' height='240' shape-rendering='crispEdges'>"
                      "<rect width='320' height='240' fill='white'/>";
    Pixels squares(640 * 480, 0);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            if ((x + y) % 3 == 0) {
                svg += "<rect x='" + std::to_string(x * 20) + "' y='" + std::to_string(y * 20) +
                       "' width='20' height='20' fill='black'/>";
                for (int py = y * 40; py < y * 40 + 40; ++py)
                    for (int px = x * 40; px < x * 40 + 40; ++px)
                        squares[(size_t)(py * 640 + px)] = 1;
            }
    svg += "</svg>";
    ASSERT_TRUE(write_file(file("picture.svg"), std::vector<uint8_t>(svg.begin(), svg.end())));
    // Pillow: EXIF orientation n, the pattern turned back (its rotate turns
    // counter-clockwise): 3 is shown turned half, 6 a quarter clockwise, 8
    // a quarter counter-clockwise.
    const std::string exif = "im = Image.open('src.pbm').convert('L')\n"
                             "for tag, turn in ((3, 180), (6, 90), (8, 270)):\n"
                             "    ex = Image.Exif(); ex[0x0112] = tag\n"
                             "    im.rotate(turn, expand=True).save('exif%d.jpg' % tag, quality=100, exif=ex)\n"
                             "im.convert('CMYK').save('cmyk-pillow.jpg', quality=100)\n";
    ASSERT_TRUE(pillow(dir.path, exif));
    struct Case {
        const char* name;
        const char* file;
        std::vector<std::string> convert_options;  // ImageMagick writes it from src.pbm; none: made above
        const Pixels* want;
    };
    const Case cases[] = {
        {"GIF", "picture.gif", {"-type", "bilevel"}, &pattern},
        {"WebP, lossless", "picture.webp", {"-define", "webp:lossless=true"}, &pattern},
        {"TIFF", "picture.tif", {"-type", "bilevel"}, &pattern},
        {"PNG of 16-bit grey", "picture16.png", {"-type", "grayscale", "-depth", "16"}, &pattern},
        {"PNG with a palette", "palette.png", {"-type", "palette", "-define", "png:format=png8"}, &pattern},
        {"PNG, RGB with transparency", "alpha.png", {"-type", "truecolormatte"}, &pattern},
        {"JPEG, CMYK (ImageMagick)", "cmyk.jpg", {"-colorspace", "CMYK", "-quality", "100"}, &pattern},
        {"JPEG, CMYK (Pillow)", "cmyk-pillow.jpg", {}, &pattern},
        {"JPEG, EXIF orientation 3", "exif3.jpg", {}, &pattern},
        {"JPEG, EXIF orientation 6", "exif6.jpg", {}, &pattern},
        {"JPEG, EXIF orientation 8", "exif8.jpg", {}, &pattern},
        {"SVG at half the panel's size", "picture.svg", {}, &squares},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.convert_options.empty()) {
            ASSERT_TRUE(convert_file(file("src.pbm"), file(c.file), c.convert_options));
        }
        start_panel();
        // Lossy files: a threshold, as the reference would draw them.
        const ProcessResult r = show({"--dither", "threshold", c.file});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(differing(panel(), *c.want), 0u);
    }
}

// A TIFF of three pages (light, dark, light): the first is shown unless
// told, with a word that there are more; --page picks another.
TEST_F(Brellshow, AFileOfSeveralPagesShowsThePageAskedFor)
{
    ASSERT_EQ(run_process({convert_program, "-size", "64x48", "xc:white", "xc:black", "xc:white", file("pages.tif")},
                          "", 60000).exit_code, 0);
    const Pixels light(640 * 480, 0), dark(640 * 480, 1);
    const struct {
        std::vector<std::string> args;
        const Pixels* want;
        const char* says;
    } cases[] = {
        {{"pages.tif"}, &light, "brellshow: pages.tif: page 1 of 3 (--page N for another)\n"},
        {{"--stretch", "--page", "2", "pages.tif"}, &dark, "brellshow: pages.tif: page 2 of 3 (--page N for another)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        start_panel();
        const ProcessResult r = show(c.args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(differing(panel(), *c.want), 0u);
    }
    const ProcessResult r = show({"--page", "4", "pages.tif"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.err.find("brellshow: pages.tif: TIFF has 3 pages: --page 1..3"), std::string::npos) << r.err;
}

// One picture of light ramps stored at six file gammas (gAMA): a viewer
// that applies them shows them alike, so the panel's dark share is alike.
TEST_F(Brellshow, GammaChunksAreAppliedAsAViewerDoes)
{
    const std::string make =
        "import struct, zlib\n"
        "def chunk(t, d):\n"
        "    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))\n"
        "w, h = 256, 64\n"
        "for g in (0.35, 0.45455, 0.55, 0.7, 1.0, 2.5):\n"
        "    rows = b''\n"
        "    for y in range(h):\n"
        "        light = [((x + y * 3) % w) / (w - 1) for x in range(w)]\n"
        "        rows += b'\\0' + b''.join(struct.pack('>H', round(65535 * l ** g)) for l in light)\n"
        "    png = (b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 16, 0, 0, 0, 0))\n"
        "           + chunk(b'gAMA', struct.pack('>I', round(g * 100000))) + chunk(b'IDAT', zlib.compress(rows))\n"
        "           + chunk(b'IEND', b''))\n"
        "    open('gamma%d.png' % round(g * 100), 'wb').write(png)\n";
    ASSERT_TRUE(pillow(dir.path, make));
    std::vector<double> shares;
    for (const char* name : {"gamma35.png", "gamma45.png", "gamma55.png", "gamma70.png", "gamma100.png", "gamma250.png"}) {
        SCOPED_TRACE(name);
        start_panel();
        const ProcessResult r = show({"--stretch", name});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const Pixels p = panel();
        shares.push_back((double)std::count(p.begin(), p.end(), 1) / (double)p.size());
    }
    const auto [least, most] = std::minmax_element(shares.begin(), shares.end());
    EXPECT_LT(*most - *least, 0.02) << "dark shares from " << *least << " to " << *most;
}

// A picture beyond what is held whole (10000x10000, 100 megapixels) is
// averaged down as it is read: shown, in bounded time and memory, in each
// format that is not shrunk by its own decoder (JPEG is, with DCT scaling).
TEST_F(Brellshow, PicturesOfAnySizeAreShrunkAsTheyAreRead)
{
    // Cells of 1000 pixels, dark where (column + row) % 3 == 0; fitted to
    // the panel, a cell is 48 pixels and the picture stands 80 in.
    const std::string make = "from PIL import ImageDraw\n"
                             "im = Image.new('L', (10000, 10000), 255)\n"
                             "d = ImageDraw.Draw(im)\n"
                             "for y in range(10):\n"
                             "    for x in range(10):\n"
                             "        if (x + y) % 3 == 0:\n"
                             "            d.rectangle((x * 1000, y * 1000, x * 1000 + 999, y * 1000 + 999), fill=0)\n"
                             "for name, options in (('big.png', {}), ('big.tif', {}), ('big.pgm', {}),\n"
                             "                      ('big.webp', {'lossless': True, 'method': 0})):\n"
                             "    im.save(name, **options)\n";
    ASSERT_TRUE(pillow(dir.path, make));
    Pixels want(640 * 480, 0);
    for (int y = 0; y < 480; ++y)
        for (int x = 80; x < 560; ++x)
            want[(size_t)(y * 640 + x)] = ((x - 80) / 48 + y / 48) % 3 == 0;
    for (const char* name : {"big.png", "big.tif", "big.pgm", "big.webp"}) {
        SCOPED_TRACE(name);
        start_panel();
        const ProcessResult r = show({"--dither", "threshold", name});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // Only the cells' edges may fall either way: under 2 % of the panel.
        EXPECT_LT(differing(panel(), want), 640u * 480 / 50);
        // 3 s is the aim on a quiet machine; five times that under load.
        EXPECT_LT(r.elapsed_ms, 15000);
#if !defined(__SANITIZE_ADDRESS__)
        // Neither the file (100 MB raw for TIFF and PGM) nor the picture
        // is held whole: libvips reads the file as it goes, and what it
        // starts with is some 40 MB.
        EXPECT_LT(r.peak_kb, 120 * 1024) << "peak " << r.peak_kb << " KB";
#endif
    }
}

// --rotate and --flip, for a panel mounted another way, against
// ImageMagick's turns of the same picture; with an EXIF turn first.
TEST_F(Brellshow, RotateAndFlipTurnAsImageMagickDoes)
{
    const Pixels wide = random_blocks(640, 480, 3), tall = random_blocks(480, 640, 4);
    ASSERT_TRUE(write_file(file("wide.pbm"), pbm(640, 480, wide)));
    ASSERT_TRUE(write_file(file("tall.pbm"), pbm(480, 640, tall)));
    // The tall picture, turned back and tagged EXIF 6: shown tall again first.
    ASSERT_TRUE(pillow(dir.path, "ex = Image.Exif(); ex[0x0112] = 6\n"
                                 "Image.open('tall.pbm').convert('L').rotate(90, expand=True)"
                                 ".save('tall6.png', exif=ex)\n"));
    struct Case {
        const char* file;
        std::vector<std::string> args;
        const char* source;  // what ImageMagick turns for the reference
        std::vector<std::string> reference;
    };
    const Case cases[] = {
        {"wide.pbm", {"--rotate", "180"}, "wide.pbm", {"-rotate", "180"}},
        {"wide.pbm", {"--flip", "h"}, "wide.pbm", {"-flop"}},
        {"wide.pbm", {"--flip", "v"}, "wide.pbm", {"-flip"}},
        {"tall.pbm", {"--rotate", "90"}, "tall.pbm", {"-rotate", "90"}},
        {"tall.pbm", {"--rotate", "270", "--flip", "h"}, "tall.pbm", {"-rotate", "270", "-flop"}},
        {"tall6.png", {"--rotate", "90"}, "tall.pbm", {"-rotate", "90"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + (" " + c.args[1]));
        start_panel();
        std::vector<std::string> args = c.args;
        args.push_back(c.file);
        const ProcessResult r = show(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(differing(panel(), reference(dir.path, file(c.source), c.reference)), 0u);
    }
}

// Share of dark pixels in a rectangle of the panel.
double dark_share(const Pixels& p, int x0, int y0, int x1, int y1)
{
    size_t dark = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            dark += p[(size_t)(y * 640 + x)];
    return (double)dark / ((x1 - x0) * (y1 - y0));
}

TEST_F(Brellshow, GreyJpegIsDitheredDarkStaysDarkLightStaysLight)
{
    // Left half grey 60 (dark), right half grey 200 (light), half size.
    std::vector<uint8_t> grey(320 * 240);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            grey[(size_t)(y * 320 + x)] = x < 160 ? 60 : 200;
    ASSERT_TRUE(write_file(file("src.pgm"), pgm(320, 240, grey)));
    ASSERT_TRUE(convert_file(file("src.pgm"), file("grey.jpg"), {"-quality", "90"}));
    struct Case {
        std::vector<std::string> options;
        bool inverted;
    };
    const Case cases[] = {
        {{}, false},  // Floyd-Steinberg by default
        {{"--dither", "atkinson"}, false},
        {{"--dither", "ordered"}, false},
        {{"--dither", "floyd-steinberg", "--invert", "--pwm", "14"}, true},
        {{"--tone", "srgb"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "default" : c.options[1]);
        const bool srgb = !c.options.empty() && c.options[1] == "srgb";
        const bool atkinson = !c.options.empty() && c.options[1] == "atkinson";
        start_panel();
        std::vector<std::string> args = c.options;
        args.push_back("grey.jpg");
        const ProcessResult r = show(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const Pixels got = panel();
        ASSERT_EQ(got.size(), 640u * 480u);
        double dark = dark_share(got, 20, 20, 300, 460), light = dark_share(got, 340, 20, 620, 460);
        if (c.inverted) {  // the dark half shows light and the light half dark
            dark = 1 - dark;
            light = 1 - light;
        }
        // Lit at their light: grey 60 has 4.5% of white's light, grey 200
        // 57.8%.  In code values (--tone srgb) 60 is 76% dark and 200 22%.
        // Atkinson, which spreads three quarters of each error, darkens
        // shadows by design.
        if (srgb) {
            EXPECT_NEAR(dark, 1 - 60 / 255.0, 0.03);
            EXPECT_NEAR(light, 1 - 200 / 255.0, 0.03);
        } else if (atkinson) {
            EXPECT_GT(dark, 0.9);
            EXPECT_NEAR(light, 1 - 0.578, 0.08);
        } else {
            EXPECT_NEAR(dark, 1 - 0.0452, 0.03);
            EXPECT_NEAR(light, 1 - 0.578, 0.03);
        }
        if (c.inverted) {
            EXPECT_NE(sim.err().find("pwm 14"), std::string::npos) << sim.err();
        }
    }
}

// brellshow --stream - with its standard input the write end of a pipe the
// test holds; the child is reaped by finish().
struct StreamRun {
    pid_t pid = -1;
    int input = -1;
    std::string err_path;
    // stream: brellshow reads frames from the pipe (--stream -); else the
    // pipe is only its standard input.
    bool start(const std::string& dir, const std::vector<std::string>& extra = {}, bool stream = true)
    {
        // Close-on-exec, so that a panelsim started later does not hold the
        // write end and keep the stream from ending.
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0)
            return false;
        err_path = dir + "/brellshow.err";
        pid = fork();
        if (pid == 0) {
            dup2(p[0], 0);
            const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 2);
            close(p[0]);
            close(p[1]);
            if (chdir(dir.c_str()) != 0)
                _exit(127);
            std::vector<std::string> argv = {BRELL_BRELLSHOW};
            argv.insert(argv.end(), extra.begin(), extra.end());
            if (stream) {
                argv.push_back("--stream");
                argv.push_back("-");
            }
            exec_or_exit(argv);
        }
        close(p[0]);
        input = p[1];
        return pid > 0;
    }
    bool send(const std::vector<uint8_t>& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(input, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                return false;
            done += (size_t)n;
        }
        return true;
    }
    int finish(int timeout_ms = 60000)
    {
        if (input >= 0)
            close(input);
        input = -1;
        return wait_child(&pid, timeout_ms);
    }
    std::string err() const { return read_file(err_path); }
    ~StreamRun()
    {
        if (input >= 0)
            close(input);
        if (pid > 0)
            wait_child(&pid, 1000);
    }
};

// The statistics line's frames read, shown whole, and not shown whole (in
// part or not at all); false without one.
bool statistics_of(const std::string& err, unsigned* read, unsigned* shown, unsigned* dropped = nullptr,
                   unsigned* in_part = nullptr)
{
    size_t at = err.find(" read: ");
    if (at == std::string::npos)
        return false;
    at = err.rfind("brellshow: ", at);
    unsigned part = 0, not_shown = 0;
    if (at == std::string::npos ||
        sscanf(err.c_str() + at, "brellshow: %u %*s read: %u shown whole, %u in part, %u not shown", read, shown,
               &part, &not_shown) != 4)
        return false;
    if (dropped != nullptr)
        *dropped = part + not_shown;
    if (in_part != nullptr)
        *in_part = part;
    return true;
}

// Frame n: a bar that moves, at sizes that change from frame to frame.
std::vector<uint8_t> stream_frame(int n, Pixels* on_panel)
{
    Pixels p(640 * 480, 0);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            p[(size_t)(y * 640 + x)] = (x / 16 + n) % 7 == 0 || (y / 8 == n % 60);
    if (on_panel)
        *on_panel = p;
    if (n % 2 == 0)
        return pbm(640, 480, p);
    std::vector<uint8_t> grey(p.size());
    for (size_t i = 0; i < p.size(); ++i)
        grey[i] = p[i] ? 0 : 255;
    return pgm(640, 480, grey);
}

// Tests that hold a clock against the line: ctest runs them alone, as a
// loaded machine's virtual panel carries less than the line would.
class BrellshowPaced : public Brellshow {};

// An animated GIF of two frames (2 s, then 1 s) played once: the first
// frame is on the panel early, the second at the end, and the play takes
// the two delays.
TEST_F(BrellshowPaced, AnAnimatedGifPlaysWithItsOwnDelays)
{
    const Pixels first = random_blocks(640, 480, 1), second = random_blocks(640, 480, 2);
    ASSERT_TRUE(write_file(file("a.pbm"), pbm(640, 480, first)));
    ASSERT_TRUE(write_file(file("b.pbm"), pbm(640, 480, second)));
    ASSERT_EQ(run_process({convert_program, "-delay", "200", file("a.pbm"), "-delay", "100", file("b.pbm"), "-loop",
                           "1", file("anim.gif")},
                          "", 60000).exit_code, 0);
    start_panel();
    const long long started = monotonic_ms();
    StreamRun run;
    ASSERT_TRUE(run.start(dir.path, {"--loop", "1", "anim.gif"}, false));
    EXPECT_TRUE(panel_becomes(first, 2500)) << "the first frame was never on the panel";
    ASSERT_EQ(run.finish(), 0) << run.err();
    const long long took = monotonic_ms() - started;
    EXPECT_GE(took, 2900) << "the delays were not kept";
    EXPECT_LT(took, 15000);
    EXPECT_NE(run.err().find("2 frames read: 2 shown whole"), std::string::npos) << run.err();
    EXPECT_EQ(differing(panel(), second), 0u);
}

// sRGB greys 16, 32, 64, 128 and 192 side by side over the panel, as a PGM.
const int ramp_levels[] = {16, 32, 64, 128, 192};
std::vector<uint8_t> ramp_pgm()
{
    const std::string header = "P5\n640 480\n255\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            bytes.push_back((uint8_t)ramp_levels[x * 5 / 640]);
    return bytes;
}

double srgb_light(int v)
{
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
}

// Each patch's lit share (dark: 1 in the panel's picture), clear of its edges.
void expect_ramp_lit(const Pixels& got, bool in_light)
{
    ASSERT_EQ(got.size(), 640u * 480u);
    for (int i = 0; i < 5; ++i) {
        size_t lit = 0, all = 0;
        for (int y = 16; y < 464; ++y)
            for (int x = i * 128 + 8; x < (i + 1) * 128 - 8; ++x, ++all)
                lit += !got[(size_t)y * 640 + x];
        const double want = in_light ? srgb_light(ramp_levels[i]) : ramp_levels[i] / 255.0;
        EXPECT_NEAR((double)lit / all, want, 0.03) << "grey " << ramp_levels[i];
    }
}

// A ramp is lit at its light, still (diffused and searched) and streamed
// (held blue noise); with --tone srgb at its code values.
TEST_F(Brellshow, ARampIsLitAtItsLightStillAndStreamed)
{
    ASSERT_TRUE(write_file(file("ramp.pgm"), ramp_pgm()));
    for (const bool srgb : {false, true}) {
        SCOPED_TRACE(srgb ? "--tone srgb" : "default");
        std::vector<std::string> tone;
        if (srgb)
            tone = {"--tone", "srgb"};
        {
            SCOPED_TRACE("still");
            start_panel();
            std::vector<std::string> args = tone;
            args.push_back("ramp.pgm");
            const ProcessResult r = show(args);
            ASSERT_EQ(r.exit_code, 0) << r.err;
            expect_ramp_lit(panel(), !srgb);
        }
        {
            SCOPED_TRACE("streamed");
            start_panel();
            StreamRun run;
            ASSERT_TRUE(run.start(dir.path, tone));
            for (int n = 0; n < 3; ++n)
                ASSERT_TRUE(run.send(ramp_pgm()));
            ASSERT_EQ(run.finish(), 0) << run.err();
            expect_ramp_lit(panel(), !srgb);
        }
    }
}

// A dark disc with a soft edge, as a scaler leaves it, moving over white:
// frame n's grey picture as a PGM.
std::vector<uint8_t> disc_frame(int n, std::vector<uint8_t>* grey)
{
    grey->assign(640u * 480u, 255);
    const int cx = 90 + 45 * n, cy = 240;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const double r = sqrt((double)(x - cx) * (x - cx) + (double)(y - cy) * (y - cy));
            (*grey)[(size_t)y * 640 + x] = r < 60 ? 0 : r < 63 ? (uint8_t)((r - 60) * 85) : 255;
        }
    const std::string header = "P5\n640 480\n255\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), grey->begin(), grey->end());
    return bytes;
}

// The disc's last place on the panel: no dark pixel where the last frame
// is white (nothing left behind), every pixel dark where it is black.
void expect_clean_disc(const Pixels& got, const std::vector<uint8_t>& last)
{
    ASSERT_EQ(got.size(), last.size());
    size_t stray = 0, holes = 0;
    for (size_t i = 0; i < last.size(); ++i) {
        stray += last[i] == 255 && got[i];
        holes += last[i] == 0 && !got[i];
    }
    EXPECT_EQ(stray, 0u) << "dark pixels away from the disc";
    EXPECT_EQ(holes, 0u) << "light pixels inside the disc";
}

TEST_F(Brellshow, ADiscMovingOverWhiteLeavesNoTrail)
{
    std::vector<uint8_t> grey;
    std::vector<std::string> gif = {convert_program, "-delay", "4"};
    for (int n = 0; n < 10; ++n) {
        ASSERT_TRUE(write_file(file("d" + std::to_string(n) + ".pgm"), disc_frame(n, &grey)));
        gif.push_back(file("d" + std::to_string(n) + ".pgm"));
    }
    gif.insert(gif.end(), {"-loop", "1", file("disc.gif")});
    ASSERT_EQ(run_process(gif, "", 60000).exit_code, 0);
    {
        SCOPED_TRACE("animated GIF");
        start_panel();
        const ProcessResult r = show({"--loop", "1", "disc.gif"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        expect_clean_disc(panel(), grey);
    }
    {
        SCOPED_TRACE("stream");
        start_panel();
        StreamRun run;
        ASSERT_TRUE(run.start(dir.path, {"--fps", "50"}));
        for (int n = 0; n < 10; ++n)
            ASSERT_TRUE(run.send(disc_frame(n, &grey)));
        ASSERT_EQ(run.finish(), 0) << run.err();
        expect_clean_disc(panel(), grey);
    }
}

// Each frame changes every row, more than a frame's worth of the line: by
// default each goes whole, with --scan-rows a budget at a time, rows in
// order; either way the panel ends on the last frame exactly.
TEST_F(Brellshow, StreamShowsTheLastFrameExactly)
{
    for (const char* sending : {"", "--scan-rows"}) {
        SCOPED_TRACE(sending);
        start_panel();
        StreamRun run;
        ASSERT_TRUE(run.start(dir.path, *sending ? std::vector<std::string>{sending} : std::vector<std::string>{}));
        Pixels last;
        for (int n = 0; n < 12; ++n)
            ASSERT_TRUE(run.send(stream_frame(n, &last)));
        ASSERT_EQ(run.finish(), 0) << run.err();
        unsigned read = 0, whole = 0, dropped = 0, in_part = 0;
        ASSERT_TRUE(statistics_of(run.err(), &read, &whole, &dropped, &in_part)) << run.err();
        EXPECT_EQ(read, 12u);
        EXPECT_GE(whole, 1u) << "the last frame, at least";
        EXPECT_NE(run.err().find("the line carried"), std::string::npos) << run.err();
        if (!*sending) {
            EXPECT_EQ(in_part, 0u) << run.err();
        }
        EXPECT_EQ(differing(panel(), last), 0u);
    }
}

TEST_F(Brellshow, FramesOvertakenWhileThePanelHoldsTheLineAreDropped)
{
    start_panel();
    StreamRun run;
    ASSERT_TRUE(run.start(dir.path, {"--live"}));
    // The panel stops taking bytes: the first frame's paint blocks in the
    // line, and the reader goes on taking frames meanwhile.
    ASSERT_EQ(kill(sim.pid, SIGSTOP), 0);
    Pixels last;
    for (int n = 0; n < 20; ++n)
        ASSERT_TRUE(run.send(stream_frame(n, &last)));
    usleep(300 * 1000);  // let the reader take them all
    ASSERT_EQ(kill(sim.pid, SIGCONT), 0);
    ASSERT_EQ(run.finish(), 0) << run.err();
    const std::string err = run.err();
    unsigned read = 0, shown = 0, dropped = 0;
    ASSERT_TRUE(statistics_of(err, &read, &shown, &dropped)) << err;
    EXPECT_EQ(read, 20u);
    // The first frame (stuck in the line), perhaps one read while it went
    // out, and the last: the rest were overtaken.
    EXPECT_LE(shown, 3u) << err;
    EXPECT_EQ(dropped, read - shown);
    EXPECT_NE(err.find(" not shown ("), std::string::npos) << err;
    EXPECT_NE(err.find(": the line was busy"), std::string::npos) << "the cause: " << err;
    EXPECT_EQ(differing(panel(), last), 0u);
}

// A film that changes little (a dot that moves) at its real rate: the line
// is idle between frames, so no frame is dropped.  Every frame is shown on
// a quiet machine; the bound is five times looser than the loss that was
// seen under load before (73 of 250).
TEST_F(BrellshowPaced, ALowMotionFilmShowsEveryFrame)
{
    start_panel();
    StreamRun run;
    ASSERT_TRUE(run.start(dir.path, {"--fps", "25"}));
    const int frames = 75;
    for (int n = 0; n < frames; ++n) {
        Pixels dot(640 * 480, 0);
        for (int y = 200; y < 208; ++y)
            for (int x = 8 * n; x < 8 * n + 8; ++x)
                dot[(size_t)(y * 640 + x)] = 1;
        ASSERT_TRUE(run.send(pbm(640, 480, dot)));
        // The first frame paints the whole panel (0.4 s of line, ten
        // frames' time): the film goes on once it is there.
        if (n == 0) {
            ASSERT_TRUE(panel_becomes(dot)) << "the first frame never came";
        }
    }
    ASSERT_EQ(run.finish(), 0) << run.err();
    const std::string err = run.err();
    unsigned read = 0, shown = 0;
    ASSERT_TRUE(statistics_of(err, &read, &shown)) << err;
    EXPECT_EQ(read, (unsigned)frames);
    EXPECT_GE(shown, read - read * 29 / 100 / 5) << err;
    const Pixels last = panel();
    EXPECT_EQ(std::count(last.begin(), last.end(), 1), 64);
}

// The far end goes away mid-stream and a new panel comes up on the same
// name, as an adapter pulled out and plugged back in: the stream goes on,
// says both, and the new panel ends on the last frame, painted whole.
TEST_F(Brellshow, AStreamOutlivesItsLineGoingAndComingBack)
{
    start_panel();
    StreamRun run;
    ASSERT_TRUE(run.start(dir.path));
    Pixels last;
    ASSERT_TRUE(run.send(stream_frame(0, &last)));
    usleep(500 * 1000);
    ASSERT_EQ(sim.stop(), 0) << sim.err();
    for (int n = 1; n < 4; ++n) {
        ASSERT_TRUE(run.send(stream_frame(n, &last)));
        usleep(300 * 1000);
    }
    start_panel();
    // Reopened within its second; then the last frame.
    const long long deadline = monotonic_ms() + 10000;
    while (run.err().find("is back") == std::string::npos && monotonic_ms() < deadline)
        usleep(50 * 1000);
    ASSERT_TRUE(run.send(stream_frame(4, &last)));
    ASSERT_EQ(run.finish(), 0) << run.err();
    const std::string err = run.err();
    EXPECT_NE(err.find("the line to COM5 is lost (write failed: device gone?); opening it again every 1 s"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("the line to COM5 is back; the newest frame goes out whole"), std::string::npos) << err;
    EXPECT_NE(err.find("5 frames read"), std::string::npos) << err;
    EXPECT_EQ(differing(panel(), last), 0u);
}

// The board loses its memory under a stream that stands still, the line
// open: the refresh (--refresh 1, within 5 % of the line: a whole panel in
// about 8 s) brings the frame back while the stream waits for its next.
TEST_F(Brellshow, AStillStreamHealsABoardReset)
{
    start_panel();
    StreamRun run;
    ASSERT_TRUE(run.start(dir.path, {"--refresh", "1"}));
    Pixels last;
    ASSERT_TRUE(run.send(stream_frame(3, &last)));
    const auto shown = [&] { return sim.picture_now(); };
    long long deadline = monotonic_ms() + 20000;
    while (differing(shown(), last) != 0 && monotonic_ms() < deadline) {
    }
    ASSERT_EQ(differing(shown(), last), 0u) << "the frame never arrived";
    ASSERT_TRUE(sim.board_reset());
    EXPECT_NE(differing(shown(), last), 0u) << "the reset left the picture";
    deadline = monotonic_ms() + 40000;
    size_t wrong;
    while ((wrong = differing(shown(), last)) != 0 && monotonic_ms() < deadline)
        usleep(700 * 1000);
    EXPECT_EQ(wrong, 0u) << "not healed within 40 s";
    ASSERT_EQ(run.finish(), 0) << run.err();
}

// A 16x16 block moving 16 pixels a frame: a change of a few hundred bytes,
// which the line takes in milliseconds.
std::vector<uint8_t> small_frame(int n, Pixels* on_panel)
{
    Pixels p(640 * 480, 0);
    for (int y = 100; y < 116; ++y)
        for (int x = 16 * n; x < 16 * n + 16; ++x)
            p[(size_t)(y * 640 + x)] = 1;
    *on_panel = p;
    return pbm(640, 480, p);
}

// --live --fps 2 against a producer of 10 small changes a second for
// 1.2 s: the line could show every one, the cap allows about one each half
// second (and the last at the end).
TEST_F(Brellshow, LiveFpsCapsTheRateAndTheLastFrameStillComes)
{
    start_panel();
    StreamRun run;
    ASSERT_TRUE(run.start(dir.path, {"--live", "--fps", "2"}));
    Pixels last;
    for (int n = 0; n < 12; ++n) {
        ASSERT_TRUE(run.send(small_frame(n, &last)));
        usleep(100 * 1000);
    }
    ASSERT_EQ(run.finish(), 0) << run.err();
    const std::string err = run.err();
    unsigned read = 0, shown = 0;
    ASSERT_TRUE(statistics_of(err, &read, &shown)) << err;
    EXPECT_EQ(read, 12u);
    EXPECT_GE(shown, 2u) << err;
    // Shows at least half a second apart, the first at once: over the time
    // the run took (the statistics line's, however long a loaded machine
    // made it; 0.01 for its rounding) at most 1 + 2 per second.  A load
    // only makes fewer.  The line alone would have shown all twelve.
    double elapsed = 0;
    ASSERT_EQ(sscanf(err.c_str() + err.find("% (") + 3, "%lf", &elapsed), 1) << err;
    EXPECT_LE(shown, 1 + (unsigned)((elapsed + 0.01) * 2)) << err;
    EXPECT_EQ(differing(panel(), last), 0u);
}

// The line's share of a stream counts what the line carried: at 1,000,000
// baud the pty takes bytes faster than the line would, and the figure
// still never reads over 100 %.
double share_of_line(const std::string& err)
{
    const size_t at = err.find("the line carried ");
    if (at == std::string::npos)
        return -1;
    return atof(err.c_str() + at + strlen("the line carried "));
}

// 125 frames of a small change, written at once: at the default 25 frames
// a second they play for 5 s, as many shown as the line allows, and the
// share stays within the line.
TEST_F(BrellshowPaced, AStreamPlaysAtItsFrameRateNotAsFastAsItIsRead)
{
    start_panel();
    StreamRun run;
    ASSERT_TRUE(run.start(dir.path));
    Pixels last;
    const long long started = monotonic_ms();
    std::vector<uint8_t> all;
    for (int n = 0; n < 125; ++n) {
        const std::vector<uint8_t> f = small_frame(n % 36, &last);
        all.insert(all.end(), f.begin(), f.end());
    }
    ASSERT_TRUE(run.send(all));
    ASSERT_EQ(run.finish(), 0) << run.err();
    const double took = (monotonic_ms() - started) / 1000.0;
    const std::string err = run.err();
    unsigned read = 0, shown = 0;
    double elapsed = 0;
    ASSERT_TRUE(statistics_of(err, &read, &shown)) << err;
    ASSERT_EQ(sscanf(err.c_str() + err.find("% (") + 3, "%lf", &elapsed), 1) << err;
    EXPECT_EQ(read, 125u);
    // The line's bound: the first frame paints the whole panel (about
    // 40,000 bytes, 0.4 s at 100,000 bytes a second), and the ten frames
    // read meanwhile are overtaken; every later one fits in its 40 ms.  On
    // a quiet machine all but a few of them are shown, and the run takes
    // its 5 s; a busy one may drop more and take longer, so the bounds
    // above those are five times loose.  Nothing makes it quicker: 125
    // frames at 25 a second take 5 s at least.
    const unsigned bound = 125 - 10;
    EXPECT_GE(shown, bound / 5) << err;
    EXPECT_GE(elapsed, 4.85) << err;
    EXPECT_LT(elapsed, 25.0) << err;
    EXPECT_GE(took, 4.85);
    EXPECT_LE(share_of_line(err), 100.0) << err;
    EXPECT_EQ(differing(panel(), last), 0u);
}

// Whole-panel frames at once with --live: the pty holds far more than the
// line would have carried meanwhile, and the share is still at most 100 %.
TEST_F(Brellshow, TheShareOfTheLineNeverReadsOver100)
{
    start_panel();
    StreamRun run;
    ASSERT_TRUE(run.start(dir.path, {"--live"}));
    Pixels last;
    for (int n = 0; n < 6; ++n)
        ASSERT_TRUE(run.send(stream_frame(n, &last)));
    ASSERT_EQ(run.finish(), 0) << run.err();
    const double share = share_of_line(run.err());
    EXPECT_GT(share, 0.0) << run.err();
    EXPECT_LE(share, 100.0) << run.err();
    EXPECT_EQ(differing(panel(), last), 0u);
}

// Ctrl-C, a service stop or a closed terminal in the middle of a stream:
// the statistics line still comes, and the status tells which signal.
TEST_F(Brellshow, SigintSigtermAndSighupStillGiveTheStatistics)
{
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        start_panel();
        StreamRun run;
        ASSERT_TRUE(run.start(dir.path));
        Pixels last;
        for (int n = 0; n < 3; ++n)
            ASSERT_TRUE(run.send(stream_frame(n, &last)));
        usleep(600 * 1000);
        ASSERT_EQ(kill(run.pid, sig), 0);
        // The statistics wait for the write on its way, which a stalled
        // line gives up after 2 s.
        const long long deadline = monotonic_ms() + 20000;
        int status = 0;
        pid_t done = 0;
        while ((done = waitpid(run.pid, &status, WNOHANG)) == 0 && monotonic_ms() < deadline)
            usleep(20 * 1000);
        ASSERT_EQ(done, run.pid) << "brellshow did not end";
        run.pid = -1;
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
        EXPECT_NE(run.err().find("3 frames read"), std::string::npos) << run.err();
        EXPECT_EQ(sim.stop(), 0) << sim.err();
    }
}

// A board that holds CTS off under a still picture: after 2 s brellshow
// says so, as brellview does, and the picture goes out once it lets go.
TEST_F(Brellshow, AHeldLineUnderAStillPictureIsExplained)
{
    const Pixels p = random_blocks(640, 480, 9);
    ASSERT_TRUE(write_file(file("p.pbm"), pbm(640, 480, p)));
    start_panel();
    ASSERT_EQ(kill(sim.pid, SIGSTOP), 0);
    StreamRun run;
    ASSERT_TRUE(run.start(dir.path, {"p.pbm"}, false));
    const long long deadline = monotonic_ms() + 10000;
    while (run.err().find("has taken no byte for 2 s") == std::string::npos && monotonic_ms() < deadline)
        usleep(100 * 1000);
    ASSERT_EQ(kill(sim.pid, SIGCONT), 0);
    ASSERT_EQ(run.finish(), 0) << run.err();
    EXPECT_NE(run.err().find("brellshow: COM5 has taken no byte for 2 s: the board holds the line (CTS off)"),
              std::string::npos)
        << run.err();
    EXPECT_EQ(differing(panel(), p), 0u);
}

// --pwm N alone sends the PWM value and nothing else.
TEST_F(Brellshow, PwmAloneSetsThePwmValue)
{
    start_panel();
    const ProcessResult r = show({"--pwm", "40"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_NE(sim.err().find("pwm 40"), std::string::npos) << sim.err();
    EXPECT_EQ(differing(panel_from_png(dir.path + "/panel.png"), Pixels(640 * 480, 0)), 0u) << "pixels were sent";
}

// Port names and their reasons: none tells the user to move, replace or
// link anything under /dev, /proc or /sys or a directory; those that are
// no port name the ports there are; --list-ports prints that list.
TEST_F(Brellshow, PortReasonsNeverAdviseChangingSystemPaths)
{
    ASSERT_EQ(mkdir(file("folder").c_str(), 0700), 0);
    ASSERT_EQ(symlink("/dev/null", file("null").c_str()), 0);
    const char* names[] = {"/dev/null", "/tmp", "/dev/ttyUSB97", "", "/proc/nothing", "/sys",
                           "/dev/../dev/zero", "folder", "/dev/serial/by-id/gone"};
    for (const char* name : names) {
        SCOPED_TRACE(std::string("port '") + name + "'");
        const ProcessResult r = show({"--port", name, "--pwm", "1"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("brellshow: could not open"), std::string::npos) << r.err;
        for (const char* advice : {"ln ", "mv ", "rm ", "e.g."})
            EXPECT_EQ(r.err.find(advice), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(ports_here()), std::string::npos) << r.err;
    }
    // A link of the user's own, to a device that is no tty: a new link is
    // offered beside it, and the user's stays.
    const ProcessResult own = show({"--port", "null", "--pwm", "1"});
    EXPECT_NE(own.err.find("e.g. ln -s /dev/ttyUSB0 "), std::string::npos) << own.err;
    EXPECT_EQ(own.err.find("ln -sf"), std::string::npos) << own.err;

    const ProcessResult list = show({"--list-ports"});
    EXPECT_EQ(list.exit_code, 0);
    char names_here[4096];
    brell_link_list_ports(names_here, sizeof names_here);
    EXPECT_EQ(list.out, names_here);
}

// The dark pixels' bounding box: x0, y0, x1, y1 (exclusive); all 0 if none.
std::vector<int> ink_box(const Pixels& p)
{
    int x0 = 640, y0 = 480, x1 = 0, y1 = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            if (p[(size_t)(y * 640 + x)]) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x + 1);
                y1 = std::max(y1, y + 1);
            }
    return x1 == 0 ? std::vector<int>{0, 0, 0, 0} : std::vector<int>{x0, y0, x1, y1};
}

size_t ink(const Pixels& p)
{
    size_t n = 0;
    for (uint8_t v : p)
        n += v;
    return n;
}

// --text against ImageMagick's drawing of the same words in the same font
// and size (FreeType under both, Pango laying out one of them): the ink in
// the same place to a few pixels, about as much of it; markup characters
// are text; --text - shows each line in place of the last.
// The panel's rows with ink, as bands of touching rows: the text's lines.
int ink_bands(const Pixels& p)
{
    int bands = 0;
    bool in_band = false;
    for (int y = 0; y < 480; ++y) {
        const bool inked = std::any_of(p.begin() + y * 640, p.begin() + (y + 1) * 640, [](uint8_t v) { return v; });
        bands += inked && !in_band;
        in_band = inked;
    }
    return bands;
}

// The largest size of a word alone is the one at which it fits the width
// whole: one line, not the larger size at which it breaks in two.
TEST_F(Brellshow, TextKeepsItsWordsAndNamesWhatItLacks)
{
    for (const char* word : {"Temperature", "Nofont"}) {
        SCOPED_TRACE(word);
        start_panel();
        const ProcessResult r = show({"--font", "DejaVu Sans", "--text", word});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const Pixels got = panel();
        EXPECT_EQ(ink_bands(got), 1);
        const std::vector<int> box = ink_box(got);  // left, top, right, bottom
        EXPECT_GT(box[2] - box[0], 560) << "not the largest size";
        EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    }
    // Warned, and drawn all the same: a family no font has, and a
    // character (of the private use area) that no font has.
    start_panel();
    const ProcessResult r = show({"--font", "No Such Family", "--text", "Hello \xee\x80\x80"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("brellshow: warning: no font \"No Such Family\" is installed: the text is drawn in "),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("brellshow: warning: no installed font has U+E000"), std::string::npos) << r.err;
    EXPECT_GT(ink(panel()), 0);
}

// A --size too large for the panel would cut the text off: it is drawn
// at the largest size that fits, as without --size, and a warning says so.
// --no-upscale: a 48x48 icon at its own size, centred, pixel for pixel, on
// light margins; without it the icon fills the panel's height.
TEST_F(Brellshow, NoUpscaleShowsASmallPictureAtItsOwnSize)
{
    const Pixels icon = random_blocks(48, 48, 9);
    ASSERT_TRUE(write_file(file("icon.pbm"), pbm(48, 48, icon)));
    start_panel();
    const ProcessResult r = show({"--no-upscale", "icon.pbm"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Pixels want(640 * 480, 0);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x)
            want[(size_t)(216 + y) * 640 + 296 + x] = icon[(size_t)y * 48 + x];
    EXPECT_EQ(differing(panel(), want), 0u);
    start_panel();
    ASSERT_EQ(show({"icon.pbm"}).exit_code, 0);
    EXPECT_GT(differing(panel(), want), 10000u) << "enlarged without it";
}

TEST_F(Brellshow, TextTooLargeForThePanelIsShrunkToFitAndSaysSo)
{
    start_panel();
    const ProcessResult fitted = show({"--font", "DejaVu Sans", "--text", "Hello, panel"});
    ASSERT_EQ(fitted.exit_code, 0) << fitted.err;
    const Pixels want = panel();
    start_panel();
    const ProcessResult r = show({"--font", "DejaVu Sans", "--size", "300", "--text", "Hello, panel"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("brellshow: warning: --size 300 is too large for the text on the panel: it is drawn at the "
                         "largest size that fits"),
              std::string::npos) << r.err;
    EXPECT_EQ(differing(panel(), want), 0u);
}

TEST_F(Brellshow, TextIsDrawnWhereAndAsLargeAsAReferenceDrawsIt)
{
    struct Case {
        const char* text;
        std::vector<std::string> args;
        const char* gravity;  // ImageMagick's placement
        int x_offset;          // its offset from that edge
    };
    const Case cases[] = {
        {"Hello, panel", {"--size", "48"}, "center", 0},
        {"a < b & c", {"--size", "64", "--align", "left"}, "west", 8},
        {"23:59 42%", {"--size", "80", "--align", "right", "--font", "DejaVu Serif"}, "east", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--text", c.text});
        if (std::find(args.begin(), args.end(), "--font") == args.end())
            args.insert(args.begin(), {"--font", "DejaVu Sans"});
        start_panel();
        const ProcessResult r = show(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const Pixels got = panel();
        const std::string font = std::find(args.begin(), args.end(), "DejaVu Serif") != args.end()
                                     ? "DejaVu-Serif" : "DejaVu-Sans";
        const std::string size = *(std::find(args.begin(), args.end(), "--size") + 1);
        ASSERT_EQ(run_process({convert_program, "-size", "640x480", "xc:white", "-font", font, "-pointsize", size,
                               "-gravity", c.gravity, "-annotate", "+" + std::to_string(c.x_offset) + "+0", c.text,
                               "-threshold", "50%", "-type", "bilevel", file("text.png")},
                              "", 60000).exit_code, 0);
        const Pixels want = panel_from_png(file("text.png"));
        const std::vector<int> got_box = ink_box(got), want_box = ink_box(want);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(got_box[(size_t)i], want_box[(size_t)i], 6) << "edge " << i;
        EXPECT_NEAR((double)ink(got), (double)ink(want), 0.15 * (double)ink(want));
    }

    // Lines from standard input: the last one stays.
    start_panel();
    StreamRun lines;
    ASSERT_TRUE(lines.start(dir.path, {"--size", "40", "--text", "-"}, false));
    ASSERT_TRUE(lines.send({'f', 'i', 'r', 's', 't', '\n'}));
    usleep(300 * 1000);
    ASSERT_TRUE(lines.send({'s', 'e', 'c', 'o', 'n', 'd', '\n'}));
    ASSERT_EQ(lines.finish(), 0) << lines.err();
    EXPECT_NE(lines.err().find("2 frames read"), std::string::npos) << lines.err();
    const Pixels last = panel();
    start_panel();
    ASSERT_EQ(show({"--size", "40", "--text", "second"}).exit_code, 0);
    EXPECT_EQ(differing(panel(), last), 0u);
}

// The panel's memory for a picture: 80 bytes a row, bit 7 the leftmost
// pixel, a set bit dark.
brell_picture packed_picture(const Pixels& p)
{
    brell_picture packed;
    memset(&packed, 0, sizeof packed);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            if (p[(size_t)(y * 640 + x)])
                packed.rows[y][x / 8] |= (uint8_t)(0x80 >> (x % 8));
    return packed;
}

class BrellshowMirror : public Brellshow {
protected:
    void SetUp() override
    {
        Brellshow::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        BRELL_REQUIRE(access("/usr/bin/Xvfb", X_OK) == 0 && access("/usr/bin/display", X_OK) == 0,
                      "Xvfb or ImageMagick's display");
        ASSERT_TRUE(x.start()) << "Xvfb did not start";
    }
    Xvfb x;
};

// The screen, mirrored, equals the picture the server shows, pixel for
// pixel; a change of 100x20 pixels then sends that block's rows and no
// more (counted in the virtual panel's capture); the server killed ends
// the mirror with a message, the panel keeping the last picture.
TEST_F(BrellshowMirror, TheScreenArrivesExactAndAChangeSendsOnlyItsRows)
{
    const Pixels before = random_blocks(640, 480, 11);
    Pixels after = before;
    for (int y = 300; y < 320; ++y)
        for (int x0 = 200; x0 < 300; ++x0)
            after[(size_t)(y * 640 + x0)] ^= 1;
    ASSERT_TRUE(write_file(file("before.pbm"), pbm(640, 480, before)));
    ASSERT_TRUE(write_file(file("after.pbm"), pbm(640, 480, after)));
    x.show_on_root(file("before.pbm"));
    ASSERT_TRUE(sim.start(dir.path, {"--baud", "1000000", "--png", "panel.png", "--capture", "capture.bin"}));
    StreamRun mirror;
    // --refresh 0: the capture counts the change alone.
    ASSERT_TRUE(mirror.start(dir.path, {"--x11", x.display, "--refresh", "0"}, false));
    ASSERT_TRUE(panel_becomes(before)) << mirror.err();
    ASSERT_FALSE(sim.picture_now().empty()) << "the capture written out";
    const size_t painted = read_file(file("capture.bin")).size();
    x.show_on_root(file("after.pbm"));
    ASSERT_TRUE(panel_becomes(after)) << mirror.err();
    ASSERT_FALSE(sim.picture_now().empty()) << "the capture written out";
    // The cheapest cover of the change, as the library plans it: 20 rows,
    // each its address and the bytes 25..37 that cover x 200..299.
    const brell_picture have = packed_picture(before), want = packed_picture(after);
    const size_t sent = read_file(file("capture.bin")).size() - painted;
    EXPECT_GT(sent, 0u);
    EXPECT_LE(sent, (size_t)brell_plan_bytes(&want, &have)) << "more than the changed rows went out";
    x.stop();
    EXPECT_EQ(mirror.finish(), 3) << mirror.err();
    EXPECT_NE(mirror.err().find("brellshow: the X display " + x.display + ", its X server went away\n"),
              std::string::npos)
        << mirror.err();
    EXPECT_EQ(differing(panel(), after), 0u);
}

// One colour, one grey, in the mirror too: the screen pure red (the
// luminance of linear sRGB: 21 % of white's light) is lit at that share,
// as a PNG of it is.
TEST_F(BrellshowMirror, AColourIsLitAtItsLuminance)
{
    ASSERT_EQ(run_process({convert_program, "-size", "640x480", "xc:red", file("red.png")}, "", 60000).exit_code, 0);
    x.show_on_root(file("red.png"));
    start_panel();
    StreamRun mirror;
    ASSERT_TRUE(mirror.start(dir.path, {"--x11", x.display, "--refresh", "0"}, false));
    const double want = srgb_light(127);
    const auto lit_share = [](const Pixels& p) {
        size_t lit = 0;
        for (uint8_t v : p)
            lit += !v;
        return (double)lit / (double)p.size();
    };
    EXPECT_TRUE(panel_until([&](const Pixels& p) { return p.size() == 640u * 480u && fabs(lit_share(p) - want) < 0.03; },
                            30000))
        << mirror.err();
    kill(mirror.pid, SIGTERM);
    mirror.finish();
    const Pixels mirrored = panel();
    start_panel();
    const ProcessResult r = show({"red.png"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NEAR(lit_share(panel()), lit_share(mirrored), 0.01) << "the PNG and the mirror";
}

// --window follows one window (found by its title): its picture fills the
// panel (320x240, scaled by two), stays when the window moves, and its
// closing ends the mirror with the window's last picture on the panel.
TEST_F(BrellshowMirror, AWindowIsFollowedUntilItCloses)
{
    const Pixels inside = random_blocks(320, 240, 12);
    ASSERT_TRUE(write_file(file("window.pbm"), pbm(320, 240, inside)));
    Pixels want(640 * 480);
    for (int y = 0; y < 480; ++y)
        for (int x0 = 0; x0 < 640; ++x0)
            want[(size_t)(y * 640 + x0)] = inside[(size_t)(y / 2 * 320 + x0 / 2)];
    pid_t window = fork();
    if (window == 0)
        exec_or_exit({"/usr/bin/env", "DISPLAY=" + x.display, "display", "-title", "mirror-me", "-geometry", "+50+40",
                      file("window.pbm")});
    start_panel();
    StreamRun mirror;
    // The window appears within a few seconds: --wait is the test's.
    ProcessResult found;
    for (int i = 0; i < 50; ++i) {
        found = run_process({"/usr/bin/env", "DISPLAY=" + x.display, "xwininfo", "-name", "mirror-me"}, "", 10000);
        if (found.exit_code == 0)
            break;
        usleep(100 * 1000);
    }
    ASSERT_EQ(found.exit_code, 0) << "the window never came";
    ASSERT_TRUE(mirror.start(dir.path, {"--x11", x.display, "--window", "mirror-me"}, false));
    EXPECT_TRUE(panel_becomes(want)) << mirror.err();
    // Moved: the root shows where it was, and the panel still shows the
    // window, read at its new place.
    if (access("/usr/bin/xdotool", X_OK) == 0) {
        const ProcessResult moved = run_process({"/usr/bin/env", "DISPLAY=" + x.display, "xdotool", "search",
                                                 "--name", "mirror-me", "windowmove", "300", "200"},
                                                "", 10000);
        EXPECT_EQ(moved.exit_code, 0) << moved.err;
        usleep(500 * 1000);
        EXPECT_TRUE(panel_becomes(want)) << "the mirror did not follow the window";
    }
    kill(window, SIGTERM);
    wait_child(&window, 10000);
    EXPECT_EQ(mirror.finish(), 3) << mirror.err();
    EXPECT_NE(mirror.err().find("the window closed"), std::string::npos) << mirror.err();
    EXPECT_EQ(differing(panel(), want), 0u);
}

// The line lost under a mirror (the far end gone, as an adapter pulled
// out) and back: the mirror goes on, says both, and the new panel gets the
// screen as it is now, painted whole.
TEST_F(BrellshowMirror, AMirrorOutlivesItsLine)
{
    const Pixels before = random_blocks(640, 480, 21), after = random_blocks(640, 480, 22);
    ASSERT_TRUE(write_file(file("before.pbm"), pbm(640, 480, before)));
    ASSERT_TRUE(write_file(file("after.pbm"), pbm(640, 480, after)));
    x.show_on_root(file("before.pbm"));
    start_panel();
    StreamRun mirror;
    ASSERT_TRUE(mirror.start(dir.path, {"--x11", x.display}, false));
    ASSERT_TRUE(panel_becomes(before)) << mirror.err();
    ASSERT_EQ(sim.stop(), 0) << sim.err();
    x.show_on_root(file("after.pbm"));
    usleep(1500 * 1000);
    start_panel();
    EXPECT_TRUE(panel_becomes(after)) << mirror.err();
    kill(mirror.pid, SIGINT);
    EXPECT_EQ(mirror.finish(), 130) << mirror.err();
    EXPECT_NE(mirror.err().find("the line to COM5 is lost"), std::string::npos) << mirror.err();
    EXPECT_NE(mirror.err().find("the line to COM5 is back; the newest frame goes out whole"), std::string::npos)
        << mirror.err();
}

// --cursor: the pointer, which X leaves out of the screen's picture, is
// drawn where it is, and follows it when it moves.
TEST_F(BrellshowMirror, TheCursorIsDrawnWhereThePointerIs)
{
    BRELL_REQUIRE(access("/usr/bin/xdotool", X_OK) == 0, "xdotool");
    ASSERT_TRUE(write_file(file("white.pbm"), pbm(640, 480, Pixels(640 * 480, 0))));
    x.show_on_root(file("white.pbm"));
    const auto point_at = [&](int px, int py) {
        return run_process({"/usr/bin/env", "DISPLAY=" + x.display, "xdotool", "mousemove", std::to_string(px),
                            std::to_string(py)},
                           "", 10000)
            .exit_code;
    };
    ASSERT_EQ(point_at(320, 240), 0);
    start_panel();
    StreamRun mirror;
    ASSERT_TRUE(mirror.start(dir.path, {"--x11", x.display, "--cursor"}, false));
    // Dark pixels near the pointer and nowhere else.
    const auto pointer_near = [&](int px, int py) {
        return panel_until(
            [&](const Pixels& p) {
                const std::vector<int> box = ink_box(p);
                return ink(p) > 0 && box[0] >= px - 32 && box[2] <= px + 32 && box[1] >= py - 32 && box[3] <= py + 32;
            },
            30000);
    };
    EXPECT_TRUE(pointer_near(320, 240)) << mirror.err();
    ASSERT_EQ(point_at(100, 100), 0);
    EXPECT_TRUE(pointer_near(100, 100)) << "the drawn pointer did not follow";
    kill(mirror.pid, SIGINT);
    EXPECT_EQ(mirror.finish(), 130) << mirror.err();
}

// Displays that are not there, a window that is not there, a region off
// the screen: a clear message each, exit 3, the port never opened.
TEST_F(BrellshowMirror, WhatIsNotThereIsNamed)
{
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--x11", ":4711"}, "cannot open the X display :4711 (no X server there?)"},
        {{"--x11", x.display, "--window", "no-such-title"}, "no window \"no-such-title\" on " + x.display},
        {{"--x11", x.display, "--region", "100x100+640+0"}, "the region 100x100+640+0 is not on the 640x480 screen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const ProcessResult r = show(c.args);
        EXPECT_EQ(r.exit_code, 3);
        EXPECT_NE(r.err.find("brellshow: " + c.says), std::string::npos) << r.err;
    }
    // Partly on the screen: the part that is, with a word.
    start_panel();
    StreamRun mirror;
    ASSERT_TRUE(mirror.start(dir.path, {"--x11", x.display, "--region", "100x100+600+400"}, false));
    const std::string note =
        "brellshow: the region 100x100+600+400 reaches past the 640x480 screen: its part 40x80+600+400 is shown\n";
    const long long deadline = monotonic_ms() + 30000;
    while (mirror.err().find(note) == std::string::npos && monotonic_ms() < deadline)
        usleep(50 * 1000);
    EXPECT_NE(mirror.err().find(note), std::string::npos) << mirror.err();
    kill(mirror.pid, SIGINT);
    EXPECT_EQ(mirror.finish(), 130) << mirror.err();
}

// A GIF cut short: the frames before the cut are played, and then the
// damage is told, with a damaged input's status.
TEST_F(Brellshow, AGifCutShortPlaysItsFramesAndSaysSo)
{
    ASSERT_EQ(run_process({convert_program, "-size", "64x48", "xc:white", "xc:black", "xc:gray", "-set", "delay", "5",
                           "-loop", "1", file("anim.gif")},
                          "", 60000).exit_code, 0);
    const std::string whole = read_file(file("anim.gif"));
    ASSERT_GT(whole.size(), 250u);
    // Cut inside the third frame.
    ASSERT_TRUE(write_file(file("cut.gif"), std::vector<uint8_t>(whole.begin(), whole.begin() + 250)));
    start_panel();
    const ProcessResult r = show({"cut.gif"});
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_NE(r.err.find("cut.gif: GIF cut short: it ends before its trailer; the "), std::string::npos) << r.err;
    unsigned read = 0, shown = 0;
    ASSERT_TRUE(statistics_of(r.err, &read, &shown)) << r.err;
    EXPECT_GE(read, 2u) << "the frames before the cut were played";
    EXPECT_GT(differing(panel(), Pixels(640 * 480, 0)), 0u) << "the panel shows them";
}

TEST_F(Brellshow, BadInputIsNamedAndEndsWithStatus3)
{
    // Files whose decoding fails never open the port.
    Pixels blocks = random_blocks(64, 48, 1);
    ASSERT_TRUE(write_file(file("ok.pbm"), pbm(64, 48, blocks)));
    ASSERT_TRUE(convert_file(file("ok.pbm"), file("ok.png")));
    std::vector<uint8_t> grey(320 * 240, 90);
    ASSERT_TRUE(write_file(file("ok.pgm"), pgm(320, 240, grey)));
    ASSERT_TRUE(convert_file(file("ok.pgm"), file("ok.jpg")));
    auto truncated = [&](const std::string& from, const std::string& to) {
        const std::string bytes = read_file(file(from));
        ASSERT_GT(bytes.size(), 100u);
        write_file(file(to), std::vector<uint8_t>(bytes.begin(), bytes.begin() + (long)bytes.size() * 2 / 3));
    };
    truncated("ok.png", "cut.png");
    truncated("ok.jpg", "cut.jpg");
    std::vector<uint8_t> short_pbm = pbm(64, 48, blocks);
    short_pbm.resize(short_pbm.size() - 8);  // header says 64x48, a row is missing
    ASSERT_TRUE(write_file(file("short.pbm"), short_pbm));
    ASSERT_TRUE(write_file(file("text.txt"), {'h', 'e', 'l', 'l', 'o', '\n'}));
    ASSERT_TRUE(write_file(file("empty.png"), {}));
    ASSERT_EQ(mkdir(file("adir").c_str(), 0700), 0);
    // Damaged PNGs of the kinds the public test suites hold, made here: a
    // chunk declaring a gigabyte in a 49-byte file, a wrong zlib checksum,
    // a wrong CRC (in IHDR, in an ancillary tEXt, in IDAT), a colour type
    // and a bit depth PNG has not, a header of
    // 16000x16000 over two bytes of picture data.
    const std::string damage =
        "import struct, zlib\n"
        "def chunk(t, d):\n"
        "    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))\n"
        "def header(depth, colour):\n"
        "    return chunk(b'IHDR', struct.pack('>IIBBBBB', 1, 1, depth, colour, 0, 0, 0))\n"
        "sig = b'\\x89PNG\\r\\n\\x1a\\n'\n"
        "data = zlib.compress(b'\\x00\\x80')\n"
        "end = chunk(b'IDAT', data) + chunk(b'IEND', b'')\n"
        "open('huge.png', 'wb').write(sig + header(8, 0) + struct.pack('>I', 0x3fffffff) + b'iTXtabcdefgh')\n"
        "open('badadler.png', 'wb').write(sig + header(8, 0) + chunk(b'IDAT', data[:-1] + bytes([data[-1] ^ 255]))"
        " + chunk(b'IEND', b''))\n"
        "bad = bytearray(sig + header(8, 0) + end); bad[29] ^= 255\n"
        "open('badcrc.png', 'wb').write(bad)\n"
        "def broken(c): c = bytearray(c); c[-1] ^= 255; return bytes(c)\n"
        "open('badtext.png', 'wb').write(sig + header(8, 0) + broken(chunk(b'tEXt', b'Comment\\x00hello')) + end)\n"
        "open('badidat.png', 'wb').write(sig + header(8, 0) + broken(chunk(b'IDAT', data)) + chunk(b'IEND', b''))\n"
        "open('colour5.png', 'wb').write(sig + header(8, 5) + end)\n"
        "open('depth3.png', 'wb').write(sig + header(3, 0) + end)\n"
        "open('vast.png', 'wb').write(sig + chunk(b'IHDR', struct.pack('>IIBBBBB', 16000, 16000, 8, 6, 0, 0, 0))"
        " + end)\n"
        "from PIL import Image\n"
        "Image.new('L', (64, 48), 128).save('p.jpg', progressive=True)\n"
        "prog = bytearray(open('p.jpg', 'rb').read()); sof = prog.index(b'\\xff\\xc2')\n"
        "prog[sof + 5:sof + 9] = struct.pack('>HH', 64796, 64296)\n"
        "open('vastprog.jpg', 'wb').write(prog[:len(prog) * 2 // 3])\n"
        "jpeg = bytearray(open('ok.jpg', 'rb').read())\n"
        "sof = jpeg.index(b'\\xff\\xc0'); jpeg[sof + 4] = 12\n"
        "open('twelve.jpg', 'wb').write(jpeg)\n";
    ASSERT_TRUE(pillow(dir.path, damage));

    struct Case {
        const char* file;
        const char* says;
    };
    const Case cases[] = {
        {"cut.png", "cut.png: PNG cut short: its IDAT chunk declares"},
        {"cut.jpg", "cut.jpg: JPEG damaged or cut short (libvips: "},
        {"huge.png", "huge.png: PNG damaged: its iTXt chunk declares 1073741823 bytes, but 4 follow"},
        {"badadler.png", "badadler.png: PNG damaged: the checksum (Adler-32) of its picture data is wrong"},
        {"badcrc.png", "badcrc.png: PNG damaged: the checksum (CRC) of its IHDR chunk is wrong"},
        // An ancillary chunk's CRC too, which libpng would pass over.
        {"badtext.png", "badtext.png: PNG damaged: the checksum (CRC) of its tEXt chunk is wrong"},
        {"badidat.png", "badidat.png: PNG damaged: the checksum (CRC) of its IDAT chunk is wrong"},
        {"colour5.png", "colour5.png: PNG damaged: colour type 5 does not exist (0, 2, 3, 4 or 6)"},
        {"depth3.png", "depth3.png: PNG damaged: bit depth 3 is not one of colour type 0's (1, 2, 4, 8 or 16)"},
        {"vast.png", "vast.png: PNG damaged: its picture data holds 2 bytes of the 1024016000 its header's size"},
        {"twelve.jpg", "twelve.jpg: JPEG of more than 8 bits a sample (a valid file): the JPEG library here"},
        // Decoded whole whatever the scale: the claim alone asked for 24 GB.
        {"vastprog.jpg", "vastprog.jpg: JPEG of 64296x64796 is too large: a progressive JPEG is decoded whole"},
        {"empty.png", "empty.png is empty: no picture in it"},
        {"short.pbm", "short.pbm: P4 image ends after 376 of 384 sample bytes"},
        {"text.txt", "text.txt: not a picture brellshow reads"},
        {"missing.png", "cannot open"},
        {"adir", "cannot read adir: is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const ProcessResult r = show({c.file});
        EXPECT_EQ(r.exit_code, 3);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(path_exists(file("COM5")));
        // Refused before any chunk is believed: in a blink, in the memory
        // libvips starts with (a chunk-length bomb cost 1 GB and seconds).
        EXPECT_LT(r.elapsed_ms, 5000);
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_LT(r.peak_kb, 50 * 1024) << "peak " << r.peak_kb << " KB";
#endif
    }
    for (const ChildStdin in : {ChildStdin::dev_null, ChildStdin::closed}) {
        const ProcessResult r = run_process({brellshow, "-"}, dir.path, 60000, in);
        EXPECT_EQ(r.exit_code, 3);
        EXPECT_NE(r.err.find(in == ChildStdin::closed ? "standard input is closed" : "standard input is empty"),
                  std::string::npos)
            << r.err;
    }

    // Streams open the port first.  Empty: a clear message.  A bad frame
    // after good ones: the panel keeps the last good one.
    for (int good : {0, 2}) {
        SCOPED_TRACE(good);
        start_panel();
        StreamRun run;
        ASSERT_TRUE(run.start(dir.path));
        Pixels last(640 * 480, 0);
        for (int n = 0; n < good; ++n)
            ASSERT_TRUE(run.send(stream_frame(n, &last)));
        if (good > 0) {
            std::vector<uint8_t> cut = stream_frame(good, nullptr);
            cut.resize(cut.size() / 2);
            ASSERT_TRUE(run.send(cut));
        }
        EXPECT_EQ(run.finish(), 3);
        const std::string err = run.err();
        const char* says = good == 0 ? "standard input: no frame" : "standard input, frame 3: P4 image ends after";
        EXPECT_NE(err.find(says), std::string::npos) << err;
        EXPECT_NE(err.find(std::to_string(good) + " frames read"), std::string::npos) << err;
        EXPECT_EQ(differing(panel(), last), 0u);
    }
}

TEST_F(Brellshow, PortErrorsGiveTheLinksReasonAsBrellviewDoes)
{
    ASSERT_TRUE(write_file(file("ok.pbm"), pbm(8, 8, Pixels(64, 1))));
    const ProcessResult r = show({"ok.pbm"});
    EXPECT_EQ(r.exit_code, 1);
    const ProcessResult view = run_process({BRELL_BRELLVIEW, "ok.pbm"}, dir.path, 60000);
    // brellview: "brellview: REASON"; brellshow: "brellshow: could not open COM5: REASON".
    const std::string prefix = "brellview: ";
    const size_t at = view.err.find(prefix);
    ASSERT_NE(at, std::string::npos) << view.err;
    const std::string reason = view.err.substr(at + prefix.size(), view.err.find('\n', at) - at - prefix.size());
    EXPECT_NE(r.err.find("brellshow: could not open COM5: " + reason), std::string::npos) << r.err << "\n" << reason;

    // A usage error is its one line, then where to read on; --opt=value
    // is --opt value.
    struct Mistake {
        std::vector<std::string> args;
        const char* line;
    } mistakes[] = {
        {{"--dither", "sideways", "ok.pbm"}, "unknown dither sideways (floyd-steinberg, blue-noise, atkinson, ordered, threshold)"},
        {{"--rotate=45", "ok.pbm"}, "bad value for --rotate: 45 (0, 90, 180 or 270)"},
        {{"ok.pbm", "--fps"}, "--fps needs a value"},
        {{"--frobnicate", "ok.pbm"}, "unknown option --frobnicate"},
        {{"ok.pbm", "other.pbm"}, "one FILE only (ok.pbm, other.pbm)"},
    };
    for (const Mistake& m : mistakes) {
        const ProcessResult usage = show(m.args);
        EXPECT_EQ(usage.exit_code, 2) << m.line;
        EXPECT_EQ(usage.err, std::string("brellshow: ") + m.line + "\nTry 'brellshow --help'.\n");
    }
    const ProcessResult equals = show({"--dither=threshold", "--port=COM5", "ok.pbm"});
    EXPECT_EQ(equals.exit_code, 1) << "taken, and the port then refused: " << equals.err;
    EXPECT_NE(equals.err.find("brellshow: could not open COM5: "), std::string::npos) << equals.err;
    const ProcessResult help = show({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    for (const char* option : {"--port", "--fit", "--fill", "--stretch", "--dither", "--invert", "--pwm", "--stream",
                               "--fps", "Exit status"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

// docs/pictures.md, "Pictures and streams": each sh block, run as a reader runs it
// (the build path the test's own, the minute-long clock cut to two
// seconds), on a virtual panel that ends up showing something.
TEST_F(Brellshow, DocumentedPipesFromImageMagickAndFfmpegRun)
{
    BRELL_REQUIRE(access("/usr/bin/ffmpeg", X_OK) == 0, "ffmpeg");
    const std::vector<std::string> blocks = doc_sh_blocks(BRELL_DOCS "/pictures.md", "Pictures and streams");
    ASSERT_GE(blocks.size(), 6u);
    // Debian's convert and ffmpeg first on PATH, as the document means them.
    const std::vector<std::string> env = {"/usr/bin/env", "PATH=/usr/bin:/bin", "bash", "-euo", "pipefail", "-c"};
    auto run = [&](const std::string& script) {
        std::vector<std::string> argv = env;
        argv.push_back(script);
        return run_process(argv, dir.path, 120000);
    };
    ASSERT_EQ(run("convert -size 800x600 gradient:black-white photo.jpg && "
                  "ffmpeg -loglevel error -f lavfi -i testsrc=duration=2:size=320x240:rate=25 "
                  "-pix_fmt yuv420p film.mp4").exit_code, 0);
    const std::string built = brellshow;
    int ran = 0;
    for (const std::string& block : blocks) {
        if (block.find("scripts/demo.sh") != std::string::npos)
            continue;  // the demo builds a tree of its own
        SCOPED_TRACE(block);
        const std::string script =
            replaced(replaced(block, "build/linux/show/brellshow", built), "$(seq 60)", "$(seq 2)");
        start_panel();
        const ProcessResult r = run(script);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const Pixels got = panel();
        EXPECT_GT(differing(got, Pixels(640 * 480, 0)), 10000u) << "the panel shows nearly nothing";
        if (block.find("--stream") != std::string::npos) {
            EXPECT_NE(r.err.find("frames read"), std::string::npos) << r.err;
        }
        ++ran;
    }
    EXPECT_EQ(ran, 6);  // the blocks of pictures.md but the demo's
}

}  // namespace
