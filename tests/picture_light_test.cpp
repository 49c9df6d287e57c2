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

}  // namespace
