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

#include "panelsim_font.h"

bool read_png(const std::string& path, GreyImage* image)
{
    png_image img;
    memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str()))
        return false;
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
    for (int y = 0; y < BOARD_HEIGHT; ++y)
        for (int x = 0; x < BOARD_WIDTH; ++x)
            panel[y * BOARD_WIDTH + x] = g.pixels[(size_t)y * scale * g.width + x * scale] < 128;
    return panel;
}

PanelSim::~PanelSim()
{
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
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return false;
        }
        usleep(5000);
    }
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

std::string PanelSim::err() const { return read_file(dir + "/panelsim.err"); }
std::string PanelSim::out() const { return read_file(dir + "/panelsim.out"); }

size_t differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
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

static void put32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v[at + i] = (uint8_t)(x >> (8 * i));
}

std::vector<uint8_t> make_bmp(int width, int height, const std::vector<uint8_t>& pixels)
{
    const int stride = 4 * ((width + 31) / 32);
    std::vector<uint8_t> f(62 + (size_t)stride * height, 0);
    f[0] = 'B';
    f[1] = 'M';
    put32(f, 2, (uint32_t)f.size());
    put32(f, 10, 62);
    put32(f, 14, 40);
    put32(f, 18, (uint32_t)width);
    put32(f, 22, (uint32_t)height);
    f[26] = 1;
    f[28] = 1;
    put32(f, 54, 0x00000000);  // colour 0 black
    put32(f, 58, 0x00FFFFFF);  // colour 1 white: brellview sends 1 bits as set all the same
    for (int j = 0; j < height; ++j) {
        const int y = height - 1 - j;  // bottom row first
        for (int x = 0; x < width; ++x)
            if (pixels[(size_t)y * width + x])
                f[62 + (size_t)j * stride + x / 8] |= (uint8_t)(0x80 >> (x % 8));
    }
    return f;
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
    for (int y = 0; y < BOARD_HEIGHT; ++y)
        for (int x = 0; x < BOARD_WIDTH; ++x)
            p[y * BOARD_WIDTH + x] = ((x / 8 + y / 8) & 1) != 0;
    const BoardFont& f = default_font();
    const char* caption = "Bitmap Test";
    for (int i = 0; caption[i]; ++i)
        for (int r = 0; r < f.height && 8 + r < BOARD_HALF_ROWS; ++r)
            for (int b = 0; b < 8; ++b)
                p[(8 + r) * BOARD_WIDTH + (37 + i) * 8 + b] =
                    (f.rows[(uint8_t)caption[i]][r] >> (7 - b)) & 1;
    return p;
}
