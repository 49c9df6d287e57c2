// One colour, one grey: the same colour through every decoder brellshow
// has (libvips for PNG, JPEG and GIF; its own for BMP and netpbm) comes
// out as the luminance of linear sRGB; a 32-bit BMP's alpha and a PNG's
// transparency are laid on white; a gAMA after the picture data is
// ignored, as the PNG standard says.  The files are made here by
// ImageMagick (a test command installs it).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "required.h"

#include "convert.h"
#include "decode.h"
#include "picture.h"
#include "tone.h"

namespace {

const char* const convert_program = "/usr/bin/convert";

struct Scratch {
    std::string path;
    Scratch()
    {
        char t[] = "/tmp/brell-light-XXXXXX";
        path = mkdtemp(t) != nullptr ? t : "/tmp";
    }
    ~Scratch() { (void)system(("rm -rf " + path).c_str()); }
};

std::vector<uint8_t> read_all(const std::string& path)
{
    std::vector<uint8_t> bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return bytes;
    int c;
    while ((c = getc(f)) != EOF)
        bytes.push_back((uint8_t)c);
    fclose(f);
    return bytes;
}

// A file decoded from its bytes in memory (as standard input is) and
// from the file (as libvips reads it, never held whole): the same frames.
bool decode_both_ways(const std::string& path, const DecodeTarget& target, Frames* frames, std::string* error)
{
    const std::vector<uint8_t> bytes = read_all(path);
    if (bytes.empty() || decode_picture(bytes.data(), bytes.size(), target, frames, error) != DECODE_OK)
        return false;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    Frames from_file;
    std::string file_error;
    const int status = decode_picture_file(path.c_str(), f, bytes.size(), target, &from_file, &file_error);
    fclose(f);
    EXPECT_EQ(status, DECODE_OK) << file_error;
    EXPECT_EQ(from_file.pictures.size(), frames->pictures.size());
    EXPECT_EQ(from_file.delays_ms, frames->delays_ms);
    EXPECT_EQ(from_file.pages, frames->pages);
    EXPECT_EQ(from_file.damage, frames->damage);
    for (size_t i = 0; i < from_file.pictures.size() && i < frames->pictures.size(); ++i) {
        EXPECT_EQ(from_file.pictures[i].width, frames->pictures[i].width);
        EXPECT_EQ(from_file.pictures[i].height, frames->pictures[i].height);
        EXPECT_TRUE(from_file.pictures[i].pixels == frames->pictures[i].pixels) << "frame " << i;
    }
    return true;
}

// The grey in the middle of the decoded file.
int grey_of_file(const std::string& path, std::string* error)
{
    Frames frames;
    DecodeTarget target;
    if (!decode_both_ways(path, target, &frames, error))
        return -1;
    const GreyPicture& p = frames.pictures[0];
    return p.pixels[(size_t)(p.height / 2) * p.width + p.width / 2];
}

bool make(const std::vector<std::string>& args)
{
    std::string command = "timeout 60 ";
    command += convert_program;
    for (const std::string& a : args)
        command += " '" + a + "'";
    return system(command.c_str()) == 0;
}

TEST(PictureLight, OneColourIsOneGreyInEveryFormat)
{
    BRELL_REQUIRE(access(convert_program, X_OK) == 0, std::string("ImageMagick's ") + convert_program);
    Scratch dir;
    const struct {
        const char* colour;
        int r, g, b;
    } colours[] = {{"#ff0000", 255, 0, 0}, {"#00ff00", 0, 255, 0}, {"#0000ff", 0, 0, 255},
                   {"#ffffff", 255, 255, 255}, {"#000000", 0, 0, 0}, {"#1e90ff", 30, 144, 255},
                   {"#804020", 128, 64, 32}};
    // The formats, with what each may round: a JPEG's colour is its
    // decoder's, within a level or two of the colour.
    const struct {
        const char* name;
        std::vector<std::string> options;
        int within;
    } formats[] = {{"png", {"-define", "png:color-type=2"}, 0},
                   {"jpg", {"-quality", "100", "-sampling-factor", "1x1"}, 2},
                   {"bmp", {"-type", "TrueColor"}, 0},
                   {"ppm", {}, 0},
                   {"gif", {}, 0}};
    for (const auto& c : colours) {
        const int want = grey_of((uint32_t)c.r, (uint32_t)c.g, (uint32_t)c.b);
        for (const auto& f : formats) {
            SCOPED_TRACE(std::string(c.colour) + " as " + f.name);
            const std::string file = dir.path + "/c." + f.name;
            std::vector<std::string> args = {"-size", "64x48", std::string("xc:") + c.colour};
            args.insert(args.end(), f.options.begin(), f.options.end());
            args.push_back(std::string(f.name) == "bmp" ? "bmp3:" + file : file);
            ASSERT_TRUE(make(args));
            std::string error;
            const int got = grey_of_file(file, &error);
            ASSERT_GE(got, 0) << error;
            EXPECT_NEAR(got, want, f.within);
        }
    }
    EXPECT_EQ(grey_of(255, 0, 0), 127) << "pure red: 21.3 % of white's light";
}

// Half-transparent black over nothing: laid on white, its light is half
// white's, grey 188, in a PNG and in a BMP with an alpha mask alike.
TEST(PictureLight, TransparencyIsLaidOnWhiteInLight)
{
    BRELL_REQUIRE(access(convert_program, X_OK) == 0, std::string("ImageMagick's ") + convert_program);
    Scratch dir;
    const int want = grey_of_light(LIGHT_WHITE / 2, TONE_LIGHT);
    EXPECT_EQ(want, 188);
    for (const std::string& file : {dir.path + "/a.png", dir.path + "/a.bmp"}) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(make({"-size", "64x48", "xc:rgba(0,0,0,0.5)", "-define", "bmp:format=bmp4", file}));
        std::string error;
        EXPECT_NEAR(grey_of_file(file, &error), want, 1) << error;
    }
}

// A PNG's gAMA says how its samples are coded, when it comes before the
// picture data; after it, it is ignored.
TEST(PictureLight, AGammaAfterThePictureDataIsIgnored)
{
    BRELL_REQUIRE(access(convert_program, X_OK) == 0, std::string("ImageMagick's ") + convert_program);
    Scratch dir;
    const std::string plain = dir.path + "/g.png";
    ASSERT_TRUE(make({"-size", "64x48", "xc:gray(50%)", "-define", "png:exclude-chunks=all", "-type", "Grayscale",
                      plain}));
    std::vector<uint8_t> png = read_all(plain);
    ASSERT_GT(png.size(), 33u);
    std::string error;
    const int sample = grey_of_file(plain, &error);
    ASSERT_GE(sample, 0) << error;
    // gAMA 1.0: the samples are light itself.
    const uint8_t gama[] = {0, 0, 0, 4, 'g', 'A', 'M', 'A', 0, 1, 0x86, 0xA0, 0x31, 0xE8, 0x96, 0x5F};
    std::vector<uint8_t> before = png, after = png;
    before.insert(before.begin() + 33, gama, gama + sizeof gama);  // after IHDR
    after.insert(after.end() - 12, gama, gama + sizeof gama);      // before IEND
    for (const auto& [name, bytes, want] :
         {std::make_tuple("before", before, (int)grey_of_light(light_of_grey(TONE_SRGB)[sample], TONE_LIGHT)),
          std::make_tuple("after", after, sample)}) {
        SCOPED_TRACE(name);
        Frames frames;
        DecodeTarget target;
        ASSERT_EQ(decode_picture(bytes.data(), bytes.size(), target, &frames, &error), DECODE_OK) << error;
        EXPECT_NEAR(frames.pictures[0].pixels[100], want, 1);
    }
}

// Pictures with something in them, through every path a file takes: a
// photo-sized one averaged as it is read, interlaced PNG, progressive
// JPEG, an animation, a page of a TIFF, a drawing.  From the file they
// come out as from memory, and a cut GIF is told the same way.
TEST(PictureLight, AFileDecodesAsItsBytesDo)
{
    BRELL_REQUIRE(access(convert_program, X_OK) == 0, std::string("ImageMagick's ") + convert_program);
    Scratch dir;
    const std::string d = dir.path + "/";
    ASSERT_TRUE(make({"-seed", "7", "-size", "2600x2600", "xc:gray50", "+noise", "Random", d + "big.png"}));
    ASSERT_TRUE(make({d + "big.png", "-interlace", "PNG", d + "interlaced.png"}));
    ASSERT_TRUE(make({d + "big.png", "-quality", "85", d + "big.jpg"}));
    ASSERT_TRUE(make({d + "big.png", "-interlace", "JPEG", d + "progressive.jpg"}));
    ASSERT_TRUE(make({d + "big.png", "-resize", "800x600", d + "small.webp"}));
    ASSERT_TRUE(make({d + "big.png", "-resize", "320x240", "-type", "Grayscale", d + "small.pgm"}));
    ASSERT_TRUE(make({d + "big.png", "-resize", "320x240", "bmp3:" + d + "small.bmp"}));
    ASSERT_TRUE(make({d + "big.png", "-resize", "400x300", d + "big.png", "-resize", "200x150", d + "pages.tif"}));
    ASSERT_TRUE(make({"-delay", "20", "-size", "120x90", "xc:white", "xc:black", "xc:gray50", d + "moves.gif"}));
    std::vector<uint8_t> gif = read_all(d + "moves.gif");
    ASSERT_GT(gif.size(), 10u);
    gif.pop_back();  // its trailer
    FILE* cut = fopen((d + "cut.gif").c_str(), "wb");
    ASSERT_NE(cut, nullptr);
    fwrite(gif.data(), 1, gif.size(), cut);
    fclose(cut);
    FILE* svg = fopen((d + "drawing.svg").c_str(), "w");
    ASSERT_NE(svg, nullptr);
    fputs("<svg xmlns='http://www.w3.org/2000/svg' width='40' height='30'><circle cx='20' cy='15' r='12'/></svg>",
          svg);
    fclose(svg);
    for (const char* name : {"big.png", "interlaced.png", "big.jpg", "progressive.jpg", "small.webp", "small.pgm",
                             "small.bmp", "pages.tif", "moves.gif", "cut.gif", "drawing.svg"}) {
        SCOPED_TRACE(name);
        for (int page : {0, 1}) {
            if (page == 1 && strcmp(name, "pages.tif") != 0)
                continue;
            DecodeTarget target;
            target.page = page;
            Frames frames;
            std::string error;
            ASSERT_TRUE(decode_both_ways(d + name, target, &frames, &error)) << error;
            ASSERT_FALSE(frames.pictures.empty());
        }
    }
}

// A TIFF of 64-bit floating-point samples (as tifffile saves numpy's
// float64 arrays), little-endian, uncompressed, one strip a plane, one
// page after the other; samples interleaved by pixel as given, stored in
// separate planes when planar.
std::vector<uint8_t> float_tiff(int width, int height, int samples, bool planar,
                                const std::vector<std::vector<double>>& pages)
{
    std::vector<uint8_t> t = {'I', 'I', 42, 0};
    auto put = [&](uint64_t v, int bytes, size_t at) {
        for (int i = 0; i < bytes; ++i)
            t[at + (size_t)i] = (uint8_t)(v >> (8 * i));
    };
    auto append = [&](uint64_t v, int bytes) {
        t.resize(t.size() + (size_t)bytes);
        put(v, bytes, t.size() - (size_t)bytes);
    };
    append(8, 4);
    const int planes = planar ? samples : 1;
    const uint64_t plane_bytes = (uint64_t)width * height * (planar ? 1 : samples) * 8;
    for (size_t page = 0; page < pages.size(); ++page) {
        const size_t ifd = t.size();
        struct Entry {
            uint16_t tag, type;
            uint32_t count;
            std::vector<uint64_t> values;
        };
        std::vector<Entry> entries = {
            {256, 4, 1, {(uint64_t)width}},
            {257, 4, 1, {(uint64_t)height}},
            {258, 3, (uint32_t)samples, std::vector<uint64_t>((size_t)samples, 64)},
            {259, 3, 1, {1}},
            {262, 3, 1, {samples >= 3 ? 2u : 1u}},
            {273, 4, (uint32_t)planes, {}},  // offsets filled below
            {277, 3, 1, {(uint64_t)samples}},
            {278, 4, 1, {(uint64_t)height}},
            {279, 4, (uint32_t)planes, std::vector<uint64_t>((size_t)planes, plane_bytes)},
            {284, 3, 1, {planar ? 2u : 1u}},
            {339, 3, (uint32_t)samples, std::vector<uint64_t>((size_t)samples, 3)},
        };
        // The IFD, then the arrays too long for an entry, then the samples.
        size_t arrays = ifd + 2 + entries.size() * 12 + 4;
        size_t array_bytes = 0;
        for (const Entry& e : entries)
            array_bytes += e.count * (e.type == 3 ? 2u : 4u) > 4 ? e.count * (e.type == 3 ? 2u : 4u) : 0;
        const size_t data = arrays + array_bytes;
        for (int p = 0; p < planes; ++p)
            entries[5].values.push_back(data + (size_t)p * plane_bytes);
        t.resize(data);
        put(entries.size(), 2, ifd);
        for (size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            const size_t at = ifd + 2 + i * 12;
            const int size = e.type == 3 ? 2 : 4;
            put(e.tag, 2, at);
            put(e.type, 2, at + 2);
            put(e.count, 4, at + 4);
            size_t where = at + 8;
            if (e.count * (uint32_t)size > 4) {
                put(arrays, 4, at + 8);
                where = arrays;
                arrays += e.count * (size_t)size;
            }
            for (size_t v = 0; v < e.values.size(); ++v)
                put(e.values[v], size, where + v * (size_t)size);
        }
        const std::vector<double>& v = pages[page];
        for (int p = 0; p < planes; ++p)
            for (int i = 0; i < width * height; ++i)
                for (int s = 0; s < (planar ? 1 : samples); ++s) {
                    uint64_t bits;
                    memcpy(&bits, &v[(size_t)(i * samples + (planar ? p : s))], 8);
                    append(bits, 8);
                }
        put(page + 1 < pages.size() ? t.size() : 0, 4, ifd + 2 + entries.size() * 12);
    }
    return t;
}

// A TIFF of 64-bit samples is a valid picture: libvips 8.14 takes at most
// 32 bits a sample, and libtiff reads these, in planes or side by side,
// grey or colour, on the page asked for.  Each sample 0..1 is the 8-bit
// value it scales to.
TEST(PictureLight, ATiffOf64BitSamplesIsRead)
{
    Scratch dir;
    const std::vector<double> colour_1 = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.5, 0.5, 0.5, 1, 1, 1, 0, 0, 0};
    const std::vector<double> colour_2 = {0.2, 0.4, 0.6, 0.8, 1, 0, 0, 0, 0.25, 1, 1, 0, 0, 0, 0, 0.1, 0.9, 0.3};
    const std::vector<double> grey = {0, 0.25, 0.5, 0.75, 1, 0.1};
    auto eight = [](double v) { return (int)std::lround(v * 255); };
    const struct {
        const char* name;
        int samples;
        bool planar;
        std::vector<std::vector<double>> pages;
    } cases[] = {
        {"interleaved", 3, false, {colour_1}},
        {"planar", 3, true, {colour_1}},
        {"two pages", 3, true, {colour_1, colour_2}},
        {"grey", 1, false, {grey}},
    };
    for (const auto& c : cases) {
        const std::string path = dir.path + "/f64.tif";
        const std::vector<uint8_t> tiff = float_tiff(3, 2, c.samples, c.planar, c.pages);
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(tiff.data(), 1, tiff.size(), f);
        fclose(f);
        for (size_t page = 0; page < c.pages.size(); ++page) {
            SCOPED_TRACE(std::string(c.name) + ", page " + std::to_string(page + 1));
            DecodeTarget target;
            target.page = (int)page;
            Frames frames;
            std::string error;
            ASSERT_TRUE(decode_both_ways(path, target, &frames, &error)) << error;
            EXPECT_EQ(frames.pages, (int)c.pages.size());
            ASSERT_EQ(frames.pictures.size(), 1u);
            const GreyPicture& p = frames.pictures[0];
            ASSERT_EQ(p.width, 3);
            ASSERT_EQ(p.height, 2);
            const std::vector<double>& v = c.pages[page];
            for (int i = 0; i < 6; ++i) {
                const int want = c.samples == 1 ? eight(v[(size_t)i])
                                                : grey_of((uint8_t)eight(v[(size_t)i * 3]),
                                                          (uint8_t)eight(v[(size_t)i * 3 + 1]),
                                                          (uint8_t)eight(v[(size_t)i * 3 + 2]));
                EXPECT_NEAR(p.pixels[(size_t)i], want, 1) << "pixel " << i;
            }
        }
    }
    // Cut inside its samples: damaged, by name.
    std::vector<uint8_t> cut = float_tiff(3, 2, 3, true, {colour_1});
    cut.resize(cut.size() - 40);
    Frames frames;
    std::string error;
    DecodeTarget target;
    EXPECT_EQ(decode_picture(cut.data(), cut.size(), target, &frames, &error), DECODE_FAILED);
    EXPECT_NE(error.find("TIFF damaged or cut short"), std::string::npos) << error;
}

}  // namespace
