// "Your own picture" in docs/tool-and-plugin.md: its ImageMagick and PIL
// commands, taken from the document itself, turn a PNG and a JPEG into BMPs, and brellview
// shows them on the virtual panel with dark parts dark, light parts light,
// the right way up and no checkerboard left around them.
#include <signal.h>

#include <algorithm>
#include <cstdio>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "required.h"

#include "process.h"
#include "doc_text.h"
#include "sim_support.h"

namespace {

// Runs a document's block in dir with bash.  Debian's python3 and convert come
// first on PATH: the documents mean the packages python3-pil and imagemagick,
// and another python3 (pyenv, a venv) may have no PIL.
ProcessResult run_block(const std::string& block, const std::string& dir)
{
    return run_process({"/usr/bin/env", "PATH=/usr/bin:/bin", "bash", "-euo", "pipefail", "-c", block},
                       dir, 120000, ChildStdin::dev_null);
}

// The test pictures: white with a black and a dark blue block, centred with
// white bands of 40 rows above and below.  A photo of 1280x800 is shrunk to
// 640x400 (its grey edges make ImageMagick quantize anew); a two-colour
// drawing of 640x400 is taken as it is (ImageMagick keeps its colour map).
// Where the blocks land on the panel, x0, y0, x1, y1 inclusive:
struct Block { int x0, y0, x1, y1; };
const Block kBlack = {100, 90, 299, 239};
const Block kBlue = {400, 265, 599, 414};
const struct { const char* file; const char* draw; } kPictures[] = {
    {"photo.png", "convert -size 1280x800 xc:white -fill black -draw 'rectangle 200,100 599,399' "
                  "-fill '#000060' -draw 'rectangle 800,450 1199,749' photo.png"},
    {"photo.jpg", "convert -size 1280x800 xc:white -fill black -draw 'rectangle 200,100 599,399' "
                  "-fill '#000060' -draw 'rectangle 800,450 1199,749' photo.jpg"},
    {"drawing.png", "convert -size 640x400 xc:white -fill black -draw 'rectangle 100,50 299,199' "
                    "-fill black -draw 'rectangle 400,225 599,374' drawing.png"},
};

bool inside(const Block& b, int x, int y, int margin)
{
    return x >= b.x0 - margin && x <= b.x1 + margin && y >= b.y0 - margin && y <= b.y1 + margin;
}

// Share of set pixels in the blocks (shrunk by 3 pixels for the edges that
// scaling and JPEG blur) and in the rest of the panel (the blocks grown by 3).
void dark_and_light(const std::vector<uint8_t>& panel, double* dark_set, double* light_set)
{
    long dark = 0, dark_n = 0, light = 0, light_n = 0;
    for (int y = 0; y < BOARD_HEIGHT; ++y)
        for (int x = 0; x < BOARD_WIDTH; ++x) {
            const int set = panel[y * BOARD_WIDTH + x];
            if (inside(kBlack, x, y, -3) || inside(kBlue, x, y, -3)) {
                dark += set;
                ++dark_n;
            } else if (!inside(kBlack, x, y, 3) && !inside(kBlue, x, y, 3)) {
                light += set;
                ++light_n;
            }
        }
    *dark_set = (double)dark / dark_n;
    *light_set = (double)light / light_n;
}

TEST(DocsOwnPicture, DarkStaysDarkOnThePanel)
{
    const std::vector<std::string> blocks = doc_sh_blocks(BRELL_DOCS "/tool-and-plugin.md", "Your own picture");
    std::vector<std::string> converters;
    std::string show;
    for (const std::string& b : blocks) {
        if (b.find("brellview photo.bmp") != std::string::npos)
            show = b;
        else
            converters.push_back(b);
    }
    ASSERT_EQ(converters.size(), 2u) << "the document's ImageMagick and PIL blocks";
    ASSERT_NE(show, "") << "the document's brellview line";
    // The documents write paths from the repository root as build/linux/.
    show = replaced(show, "build/linux/", built_binary(""));

    for (const auto& picture : kPictures) {
        for (size_t i = 0; i < converters.size(); ++i) {
            SCOPED_TRACE(std::string(picture.file) + ", block " + std::to_string(i + 1) +
                         ":\n" + converters[i]);
            TempDir dir;
            const ProcessResult drawn = run_block(picture.draw, dir.path);
            ASSERT_EQ(drawn.exit_code, 0) << drawn.err;
            const ProcessResult made =
                run_block(replaced(converters[i], "photo.jpg", picture.file), dir.path);
            ASSERT_EQ(made.exit_code, 0) << made.err;

            PanelSim sim;
            ASSERT_TRUE(sim.start(dir.path, {"--png", "panel.png"})) << sim.err();
            const ProcessResult shown = run_block(show, dir.path);
            EXPECT_EQ(shown.exit_code, 0) << shown.out << shown.err;
            EXPECT_EQ(shown.out, "Breite : 640\nHöhe   : 480\nFarben : 2\n");
            ASSERT_EQ(sim.stop(SIGTERM), 0) << sim.err();

            const std::vector<uint8_t> panel = panel_from_png(dir.path + "/panel.png");
            ASSERT_EQ(panel.size(), (size_t)BOARD_WIDTH * BOARD_HEIGHT);
            double dark_set = 0, light_set = 0;
            dark_and_light(panel, &dark_set, &light_set);
            // Dithering speckles the dark blue with a few light pixels; a
            // negative or a picture upside down is far off either bound.
            EXPECT_GE(dark_set, 0.9) << "dark parts came out light: a negative";
            EXPECT_LE(light_set, 0.02) << "light parts came out dark, or the checkerboard is left";
        }
    }
}

// How many pixels of a panel picture are set.
size_t set_pixels(const std::vector<uint8_t>& panel) { return (size_t)std::count(panel.begin(), panel.end(), 1); }

// The README's table of what to use for what: each command there that ends
// by itself (brellshow on a picture, text and a film, brellview, plughost
// with the plug-in) runs as written, with the build paths the test's own,
// on a virtual panel that ends up showing something.  The table's other
// rows are run by their documents' tests (Python, LCDd, the mirror).
std::vector<std::string> readme_table_commands()
{
    std::vector<std::string> commands;
    std::istringstream lines(doc_section(BRELL_README, "What to use for what"));
    for (std::string line; std::getline(lines, line);) {
        // | to show | `command` ... | read on |
        const size_t cell = line.find(" | `");
        if (line.rfind("| ", 0) != 0 || cell == std::string::npos)
            continue;
        const size_t close = line.find("` ", cell + 4);
        if (close == std::string::npos)
            continue;
        commands.push_back(replaced(line.substr(cell + 4, close - cell - 4), "\\|", "|"));
    }
    return commands;
}

TEST(DocsReadmeTable, EachCommandThatEndsByItselfShowsSomething)
{
    const std::vector<std::string> commands = readme_table_commands();
    ASSERT_GE(commands.size(), 8u) << "the README's table of what to use for what";
    // The picture and the film the commands name, made once; each command
    // then gets a virtual panel of its own in that folder.
    TempDir dir;
    const ProcessResult made = run_block(
        "convert -size 800x600 gradient:black-white photo.jpg && "
        "ffmpeg -loglevel error -f lavfi -i testsrc=duration=1:size=320x240:rate=25 -pix_fmt yuv420p film.mp4",
        dir.path);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    int ran = 0;
    for (const std::string& command : commands) {
        const bool ends = command.rfind("build/linux/show/brellshow ", 0) == 0 ||
                          command.rfind("build/linux/tool/brellview ", 0) == 0 ||
                          command.rfind("build/linux/sim/plughost ", 0) == 0 ||
                          command.rfind("ffmpeg ", 0) == 0;
        if (!ends || command.find("--x11") != std::string::npos)
            continue;
        SCOPED_TRACE(command);
        const std::string needs = command.find("brellshow") != std::string::npos ? "show/brellshow"
                                  : command.find("plughost") != std::string::npos ? "sim/plughost"
                                                                                  : "tool/brellview";
        BRELL_REQUIRE(path_exists(built_binary(needs)), built_binary(needs) + " (libvips, pango: configured with BUILD_TESTING they are required)");
        PanelSim sim;
        ASSERT_TRUE(sim.start(dir.path, {"--png", "panel.png"})) << sim.err();
        const ProcessResult r = run_block(replaced(command, "build/linux/", built_binary("")), dir.path);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        ASSERT_EQ(sim.stop(SIGTERM), 0) << sim.err();
        const std::vector<uint8_t> panel = panel_from_png(dir.path + "/panel.png");
        EXPECT_GT(set_pixels(panel), 100u) << "the panel shows nearly nothing";
        ++ran;
    }
    EXPECT_GE(ran, 2) << "brellview and plughost at least";
}

// A document's block as a script that waits where a reader waits: after a
// panelsim started in the background, for its link (the name after --port,
// else COM5); after "kill %1", for the job's end.  Lines that run the demo
// are left out: it builds a tree of its own.
std::string as_reader_runs_it(const std::string& block)
{
    std::string script;
    std::istringstream lines(block);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("scripts/demo.sh") != std::string::npos)
            continue;
        script += line + "\n";
        if (line.find(" &") != std::string::npos && line.find("panelsim") != std::string::npos) {
            std::string link = "COM5";
            const size_t port = line.find("--port ");
            if (port != std::string::npos)
                link = line.substr(port + 7, line.find(' ', port + 7) - port - 7);
            script += "for i in $(seq 1000); do [ -L " + link + " ] && break; sleep 0.01; done\n";
        }
        if (line.rfind("kill %1", 0) == 0)
            script += "wait %1 || true\n";
    }
    return script;
}

// docs/virtual-panel.md, "By hand": the virtual panel, brellview into it,
// the picture at exit and the capture decoded again.
TEST(DocsVirtualPanel, ByHandLeavesThePictureAndDecodesTheCapture)
{
    const std::vector<std::string> blocks = doc_sh_blocks(BRELL_DOCS "/virtual-panel.md", "By hand");
    ASSERT_FALSE(blocks.empty());
    // The first block; the next one mends a stale link.
    const std::string script = as_reader_runs_it(blocks[0]);
    TempDir dir;
    const ProcessResult r = run_block(replaced(script, "build/linux/", built_binary("")), dir.path);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Breite : 640"), std::string::npos) << r.out;
    const std::vector<uint8_t> panel = panel_from_png(dir.path + "/panel.png");
    ASSERT_EQ(panel.size(), (size_t)BOARD_WIDTH * BOARD_HEIGHT) << "no panel.png";
    EXPECT_GT(set_pixels(panel), 10000u);
    EXPECT_FALSE(path_exists(dir.path + "/COM5")) << "the link is left";
    // The trace: one line per command, the data among them.
    EXPECT_GT(std::count(r.out.begin(), r.out.end(), '\n'), 480) << r.out.substr(0, 2000);
}

// docs/python.md: the clock example on the virtual panel, from the build
// tree, as the document runs it (its folder in /tmp is the document's own).
TEST(DocsPython, TheClockOnTheVirtualPanel)
{
    if (BRELL_SANITIZED)
        GTEST_SKIP() << "a sanitized extension loads only with the sanitizers' runtimes preloaded (the python lane's own tests do that)";
    BRELL_REQUIRE(path_exists(built_binary("python/brell")), "the Python package (pybind11; scripts/install-deps.sh --python)");
    std::vector<std::string> blocks;
    for (const std::string& b : doc_sh_blocks(BRELL_DOCS "/python.md", "Examples"))
        if (b.find("clock.py --port /tmp/py-try/panel") != std::string::npos)
            blocks.push_back(b);
    ASSERT_EQ(blocks.size(), 1u) << "the document's block with the clock on the virtual panel";
    std::remove("/tmp/py-try/panel.png");  // none left from an earlier run
    TempDir dir;
    std::string script = replaced(as_reader_runs_it(blocks[0]), "build/linux/", built_binary(""));
    script = replaced(script, "examples/python/", std::string(BRELL_SOURCE_DIR) + "/examples/python/");
    const ProcessResult r = run_block(script, dir.path);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::vector<uint8_t> panel = panel_from_png("/tmp/py-try/panel.png");
    ASSERT_EQ(panel.size(), (size_t)BOARD_WIDTH * BOARD_HEIGHT) << "no /tmp/py-try/panel.png";
    EXPECT_GT(set_pixels(panel), 500u) << "the clock's digits";
}

}  // namespace
