/*
 * Runs panelsim as a background child and turns its output into pictures that tests can compare
 * pixel by pixel. PanelSim::start launches it and waits until its port is ready; picture_now and
 * board_reset then each send a signal and poll for its effect, a replaced file or one more line in
 * the error output. Panel pictures hold one byte per pixel, 0 or 1, top row first, so the results
 * of panel_from_png and start_picture can go straight to differing. make_bmp goes the other way
 * and packs such pixels into a BMP.
 */
#include "sim_support.h"

#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "bmp_fixture.h"
#include "panelsim_font.h"

bool read_png(const std::string& path, GreyImage* image)
{
    png_image img;
    // libpng's simplified API wants the struct zeroed and its version set before the first call.
    memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str()))
        return false;
    // Set before the buffer is sized, since PNG_IMAGE_SIZE depends on the format: this one takes
    // one byte per pixel.
    img.format = PNG_FORMAT_GRAY;
    image->width = (int)img.width;
    image->height = (int)img.height;
    image->pixels.assign(PNG_IMAGE_SIZE(img), 0);
    if (!png_image_finish_read(&img, nullptr, image->pixels.data(), 0, nullptr)) {
        png_image_free(&img);
        return false;
    }
    return true;
}

std::vector<uint8_t> panel_from_png(const std::string& path, int scale)
{
    GreyImage g;
    if (!read_png(path, &g) || g.width != BOARD_WIDTH * scale || g.height != BOARD_HEIGHT * scale)
        return {};
    std::vector<uint8_t> panel(BOARD_WIDTH * BOARD_HEIGHT);
    // Samples the top left pixel of each scale x scale block. At scale 2 the image is 1280 wide,
    // so panel pixel (3, 1) is read at 1 * 2 * 1280 + 3 * 2 = 2566. Grey 127 counts as dark (1)
    // and 128 as light (0).
    for (int y = 0; y < BOARD_HEIGHT; ++y)
        for (int x = 0; x < BOARD_WIDTH; ++x)
            panel[y * BOARD_WIDTH + x] = g.pixels[(size_t)y * scale * g.width + x * scale] < 128;
    return panel;
}

PanelSim::~PanelSim()
{
    // wait_child sets pid to -1 once the child is reaped, so a child already waited for is not
    // signalled again under a number that may have been reused.
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

bool PanelSim::start(const std::string& directory, const std::vector<std::string>& args,
                     const std::string& port, int timeout_ms)
{
    dir = directory;
    const std::string binary = BRELL_PANELSIM;
    pid = fork();
    if (pid == 0) {
        // Comes before the opens, because the output files have relative names and belong in dir.
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open("panelsim.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open("panelsim.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<std::string> argv = {binary};
        argv.insert(argv.end(), args.begin(), args.end());
        exec_or_exit(argv);
    }
    if (pid < 0)
        return false;
    const long long deadline = monotonic_ms() + timeout_ms;
    while (monotonic_ms() < deadline) {
        // panelsim names the link on standard error once it is in place.
        if (path_exists(dir + "/" + port) && err().find(port + " -> /dev/") != std::string::npos)
            return true;
        int status;
        // The child ended before it was ready. It is reaped here, so pid is cleared to keep the
        // destructor from signalling it.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return false;
        }
        usleep(5000);
    }
    // After a timeout the child is still running and pid still names it, so stop() or the
    // destructor can end it.
    return false;
}

int PanelSim::wait(int timeout_ms)
{
    return wait_child(&pid, timeout_ms);
}

int PanelSim::stop(int sig, int timeout_ms)
{
    if (pid <= 0)
        return -1;
    kill(pid, sig);
    return wait(timeout_ms);
}

std::vector<uint8_t> PanelSim::picture_now(const std::string& png, int timeout_ms)
{
    const std::string path = dir + "/" + png;
    // A new file each time: another inode or another change time.
    const auto written = [&path] {
        struct stat st;
        // A missing file gives (-1, -1), so the first picture ever written also counts as a
        // change.
        if (stat(path.c_str(), &st) != 0)
            return std::pair<long long, long long>(-1, -1);
        return std::pair<long long, long long>((long long)st.st_ino,
                                               st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec);
    };
    // Taken before the signal: a quick panelsim could otherwise replace the file first, and the
    // loop would wait for a change already past. pid must name a running child here, so call this
    // between a successful start and stop.
    const auto before = written();
    kill(pid, SIGUSR1);
    const long long deadline = monotonic_ms() + timeout_ms;
    while (written() == before) {
        if (monotonic_ms() > deadline)
            return {};
        usleep(5000);
    }
    return panel_from_png(path);
}

bool PanelSim::board_reset(int timeout_ms)
{
    // Counts the reports instead of looking for one, because those of earlier resets stay in the
    // file.
    const auto resets = [this] {
        const std::string e = err();
        size_t n = 0;
        for (size_t at = e.find("board reset"); at != std::string::npos; at = e.find("board reset", at + 1))
            ++n;
        return n;
    };
    const size_t before = resets();
    kill(pid, SIGUSR2);
    const long long deadline = monotonic_ms() + timeout_ms;
    while (resets() == before) {
        if (monotonic_ms() > deadline)
            return false;
        usleep(5000);
    }
    return true;
}

std::string PanelSim::err() const { return read_file(dir + "/panelsim.err"); }
std::string PanelSim::out() const { return read_file(dir + "/panelsim.out"); }

size_t differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    // Different sizes give the largest value, so an empty picture from a failed read can't pass as
    // nearly equal to a full one.
    if (a.size() != b.size())
        return SIZE_MAX;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i)
        n += a[i] != b[i];
    return n;
}

bool path_exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::vector<uint8_t> make_bmp(int width, int height, const std::vector<uint8_t>& pixels)
{
    BmpFixture f;
    f.width = width;
    f.height = height;
    f.palette[0] = 0x00000000;  // colour 0 black
    f.palette[1] = 0x00FFFFFF;  // colour 1 white: brellview sends 1 bits as set all the same
    // Gives byte k of file row j, leftmost pixel in the highest bit. With height 480, row 0 of the
    // file is y = 479, and pixel x = 10 is in byte 1 as 0x80 >> 2 = 0x20. Bits past the width stay
    // 0.
    f.byte = [&pixels, width, height](uint32_t j, uint32_t k) {
        const int y = height - 1 - (int)j;  // bottom row first
        uint8_t b = 0;
        for (int x = 8 * (int)k; x < 8 * (int)k + 8 && x < width; ++x)
            if (pixels[(size_t)y * width + x])
                b |= (uint8_t)(0x80 >> (x % 8));
        return b;
    };
    return bmp_bytes(f);
}

const BoardFont& default_font()
{
    static BoardFont font;
    static bool loaded = false;
    if (!loaded) {
        psf_load(PANELSIM_DEFAULT_FONT, &font);
        loaded = true;
    }
    return font;
}

std::vector<uint8_t> start_picture()
{
    std::vector<uint8_t> p(BOARD_WIDTH * BOARD_HEIGHT);
    // Neighbouring 8x8 cells alternate, starting with 0 at the top left: pixel (8, 0) gives 1 + 0,
    // odd, so 1, and pixel (8, 8) gives 1 + 1, even, so 0.
    for (int y = 0; y < BOARD_HEIGHT; ++y)
        for (int x = 0; x < BOARD_WIDTH; ++x)
            p[y * BOARD_WIDTH + x] = ((x / 8 + y / 8) & 1) != 0;
    const BoardFont& f = default_font();
    const char* caption = "Bitmap Test";
    // Drawn after the checkerboard and replaces it, clear pixels included. Character 0 starts at x
    // = 37 * 8 = 296, and bit 7 of a glyph row is its leftmost pixel. Rows that would reach
    // BOARD_HALF_ROWS are cut off.
    for (int i = 0; caption[i]; ++i)
        for (int r = 0; r < f.height && 8 + r < BOARD_HALF_ROWS; ++r)
            for (int b = 0; b < 8; ++b)
                p[(8 + r) * BOARD_WIDTH + (37 + i) * 8 + b] =
                    (f.rows[(uint8_t)caption[i]][r] >> (7 - b)) & 1;
    return p;
}
