// Still pictures on the panel: each dither's error in light (the eye's
// view, bench/light_metric.h) on the public test pictures Debian ships
// with scikit-image (python3-skimage, read where it is installed) and on a
// grey ramp made here, beside the floor the search reaches when it runs to
// its end, with each method's time on this thread.  Also the lit shares of
// the ramp's patches, which should be their light.  Figures are reported,
// never checked.
//
//   build/linux/bench/bench_still [SKIMAGE_DATA_DIR]
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "light_metric.h"
#include "convert.h"
#include "decode.h"
#include "picture.h"
#include "refine.h"

namespace {

enum { W = 640, H = 480 };

// CPU time of the calling thread in milliseconds, so time spent asleep or in other processes is
// left out. Only the difference between two calls means anything.
double cpu_ms()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Asks Python for the package's data directory by importing it. The result is empty when the
// command cannot start or prints nothing, and main then skips the file pictures.
std::string skimage_data()
{
    // The timeout keeps a hanging import from stalling the run. With stderr discarded and the exit
    // status unread, failure shows only as missing output.
    FILE* p = popen("timeout 60 /usr/bin/python3 -c 'import skimage.data, os; "
                    "print(os.path.dirname(skimage.data.__file__))' 2>/dev/null",
                    "r");
    char line[4096] = "";
    if (p == nullptr)
        return "";
    if (fgets(line, sizeof line, p) == nullptr)
        line[0] = '\0';
    pclose(p);
    // With no newline present strcspn gives the full length, so this write lands on the existing
    // terminator.
    line[strcspn(line, "\n")] = '\0';
    return line;
}

// Appends to bytes without clearing it, so the caller passes an empty vector.
bool read_file(const std::string& path, std::vector<uint8_t>* bytes)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes->insert(bytes->end(), buffer, buffer + n);
    fclose(f);
    return true;
}

// The ramp: patches of sRGB 16, 32, 64, 128 and 192 over the top half, a
// smooth ramp below.
std::vector<uint8_t> ramp()
{
    static const int levels[] = {16, 32, 64, 128, 192};
    std::vector<uint8_t> g((size_t)W * H);
    // Each patch is 128 columns wide: x = 127 gives 127 * 5 / 640 = 0, x = 128 gives 1. Below, x =
    // 0 maps to 0 and x = 639 to 255.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            g[(size_t)y * W + x] = y < H / 2 ? (uint8_t)levels[x * 5 / W] : (uint8_t)(x * 255 / (W - 1));
    return g;
}

struct Method {
    const char* name;
    Dither dither;
    Tone tone;
    int refine_passes;  // 0: none
};

// The floor must stay last: both tables divide by entry METHODS - 1.
const Method methods[] = {
    {"Floyd-Steinberg in code values (before)", DITHER_FLOYD_STEINBERG, TONE_SRGB, 0},
    {"Floyd-Steinberg in light", DITHER_FLOYD_STEINBERG, TONE_LIGHT, 0},
    {"Atkinson in light", DITHER_ATKINSON, TONE_LIGHT, 0},
    {"ordered in light", DITHER_ORDERED, TONE_LIGHT, 0},
    {"blue noise in light", DITHER_BLUE_NOISE, TONE_LIGHT, 0},
    {"brellshow: Floyd-Steinberg in light, searched 3 passes", DITHER_FLOYD_STEINBERG, TONE_LIGHT, 3},
    {"floor: searched to its end", DITHER_FLOYD_STEINBERG, TONE_LIGHT, 1000},
};
enum { METHODS = sizeof methods / sizeof methods[0] };

}  // namespace

int main(int argc, char** argv)
{
    const std::string dir = argc > 1 ? argv[1] : skimage_data();
    const char* files[] = {"camera.png", "astronaut.png", "coffee.png", "chelsea.png", "moon.png",
                           "rocket.jpg",  "page.png",      "text.png",   "logo.png"};
    struct Picture {
        std::string name;
        std::vector<uint8_t> grey;
    };
    std::vector<Picture> pictures;
    for (const char* file : files) {
        std::vector<uint8_t> bytes;
        Frames frames;
        std::string error;
        DecodeTarget target;
        // The tests short-circuit, so a missing directory or unopened file leaves error empty and
        // the message ends without a reason.
        if (dir.empty() || !read_file(dir + "/" + file, &bytes) ||
            decode_picture(bytes.data(), bytes.size(), target, &frames, &error) != DECODE_OK) {
            printf("(%s: not read%s%s)\n", file, error.empty() ? "" : ": ", error.c_str());
            continue;
        }
        std::vector<uint8_t> grey((size_t)W * H);
        scale_to_panel(frames.pictures[0], SCALE_FIT, TONE_LIGHT, grey.data());
        pictures.push_back({file, grey});
    }
    // Added whatever was read, so the list is never empty and the means below have a nonzero
    // divisor.
    pictures.push_back({"grey ramp (made here)", ramp()});

    printf("| picture | method | error in light | / floor | CPU ms |\n|---|---|---|---|---|\n");
    double sums[METHODS] = {}, times[METHODS] = {};
    for (const Picture& p : pictures) {
        // Computed once per picture and outside the timed span; every method is measured against
        // this same reference.
        const std::vector<float> seen = light_metric::seen_grey(p.grey.data());
        double errors[METHODS], ms[METHODS];
        for (int m = 0; m < METHODS; ++m) {
            brell_picture panel;
            const double start = cpu_ms();
            dither_to_panel(p.grey.data(), methods[m].dither, methods[m].tone, &panel);
            // The search starts from the dithered panel and changes it in place, so its time
            // includes the dither's.
            if (methods[m].refine_passes > 0)
                refine_in_light(p.grey.data(), TONE_LIGHT, methods[m].refine_passes, 0, &panel);
            ms[m] = cpu_ms() - start;
            errors[m] = light_metric::error_against(panel, seen);
            sums[m] += errors[m];
            times[m] += ms[m];
        }
        // A second loop, because the ratios need the floor's error, which is measured last.
        for (int m = 0; m < METHODS; ++m)
            printf("| %s | %s | %.2f | %.3f | %.1f |\n", p.name.c_str(), methods[m].name, errors[m],
                   errors[m] / errors[METHODS - 1], ms[m]);
        fflush(stdout);
    }
    const double n = (double)pictures.size();
    // The ratio here is between summed errors, not a mean of ratios: errors 2 and 10 over floors 1
    // and 8 give 12 / 9 = 1.333, not 1.625.
    for (int m = 0; m < METHODS; ++m)
        printf("| mean of %zu | %s | %.2f | %.3f | %.1f |\n", pictures.size(), methods[m].name, sums[m] / n,
               sums[m] / sums[METHODS - 1], times[m] / n);

    // The ramp's patches: lit share against the light of their grey.
    const std::vector<uint8_t> r = ramp();
    printf("\n| grey | its light | lit, before (code values) | lit, still (brellshow) | lit, what moves (blue noise) |\n"
           "|---|---|---|---|---|\n");
    brell_picture before, still, moving;
    dither_to_panel(r.data(), DITHER_FLOYD_STEINBERG, TONE_SRGB, &before);
    dither_to_panel(r.data(), DITHER_FLOYD_STEINBERG, TONE_LIGHT, &still);
    refine_in_light(r.data(), TONE_LIGHT, 3, 0, &still);
    dither_to_panel(r.data(), DITHER_BLUE_NOISE, TONE_LIGHT, &moving);
    // Must match the levels and their order in ramp(), since patch i is labelled with levels[i].
    static const int levels[] = {16, 32, 64, 128, 192};
    for (int i = 0; i < 5; ++i) {
        // Percentage of lit pixels in patch i, leaving out 8 pixels at each edge so neighbouring
        // patches and the ramp below don't disturb the count. Patch 1 covers x 136 to 247 and y 8
        // to 231. Pixels are packed leftmost in the high bit and a clear bit counts as lit: x = 10
        // is read from byte 1, shifted right by 5.
        const auto lit = [&](const brell_picture& p) {
            int on = 0, all = 0;
            for (int y = 8; y < H / 2 - 8; ++y)
                for (int x = i * W / 5 + 8; x < (i + 1) * W / 5 - 8; ++x, ++all)
                    on += !(p.rows[y][x >> 3] >> (7 - (x & 7)) & 1);
            return 100.0 * on / all;
        };
        printf("| %d | %.1f %% | %.1f %% | %.1f %% | %.1f %% |\n", levels[i],
               100.0 * srgb_light((uint8_t)levels[i]) / LIGHT_WHITE, lit(before), lit(still), lit(moving));
    }
    return 0;
}
