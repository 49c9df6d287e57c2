// The picture library on Linux: libvips reads every common format (PNG,
// JPEG, GIF, WebP, TIFF, SVG, HEIF), turns the picture as its EXIF
// orientation says, and converts CMYK and ICC colour.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "decode.h"
#include "decode_library.h"
#include "picture_limits.h"
#include "png_check.h"
#include "tiff_samples.h"
#include "tone.h"
#include "vips_start.h"

// The first libvips warning since the last reason was taken.  Warnings
// come from libvips' worker threads too, while pixels are computed.
namespace {
std::mutex warning_lock;
std::string first_warning;

void keep_warning(const char* message)
{
    std::lock_guard<std::mutex> hold(warning_lock);
    if (first_warning.empty() && message != nullptr)
        first_warning = message;
}

std::string take_warning()
{
    std::lock_guard<std::mutex> hold(warning_lock);
    std::string text;
    text.swap(first_warning);
    return text;
}
}  // namespace

namespace {

// ---- libvips ----

// One reference to a VipsImage, dropped at the end of the scope.
struct VipsRef {
    VipsImage* image = nullptr;
    ~VipsRef()
    {
        if (image != nullptr)
            g_object_unref(image);
    }
    // Holds another image in place of this one; false for none.
    bool reset(VipsImage* other)
    {
        if (image != nullptr)
            g_object_unref(image);
        image = other;
        return image != nullptr;
    }
    // The result of one operation in place of its input; false when it
    // failed.  By reference: the operation, an argument beside it, writes it.
    bool take(int status, VipsImage*& result) { return status == 0 && reset(result); }
};

// "VipsForeignLoadJpegBuffer" -> "JPEG", as messages name the format.
std::string format_of(const char* loader)
{
    static const struct { const char* loader; const char* name; } names[] = {
        {"VipsForeignLoadJpeg", "JPEG"}, {"VipsForeignLoadPng", "PNG"},   {"VipsForeignLoadNsgif", "GIF"},
        {"VipsForeignLoadWebp", "WebP"}, {"VipsForeignLoadTiff", "TIFF"}, {"VipsForeignLoadSvg", "SVG"},
        {"VipsForeignLoadPdf", "PDF"},   {"VipsForeignLoadHeif", "HEIF"}, {"VipsForeignLoadJxl", "JPEG XL"},
        {"VipsForeignLoadJp2k", "JPEG 2000"},
    };
    for (const auto& n : names)
        if (strncmp(loader, n.loader, strlen(n.loader)) == 0)
            return n.name;
    return loader;
}

bool starts_with(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// The largest JPEG shrink on load (1, 2, 4, 8) that keeps both sides at
// least the target's longer side, so the area average that follows still
// has every panel pixel's worth of samples whatever the turn.
int jpeg_shrink(int width, int height, const DecodeTarget& target)
{
    const int need = std::max(target.width, target.height);
    int shrink = 1;
    while (shrink < 8 && width / (shrink * 2) >= need && height / (shrink * 2) >= need)
        shrink *= 2;
    return shrink;
}

// A table of libvips (width entries, one band) from values of one format.
template <typename T>
VipsImage* table_image(const std::vector<T>& values, VipsBandFormat format)
{
    return vips_image_new_from_memory_copy(values.data(), values.size() * sizeof(T), (int)values.size(), 1, 1,
                                           format);
}

// The light of each 8-bit sample: the sRGB curve, or a PNG's gAMA other
// than the usual 1/2.2 (sample = light ^ gamma).
VipsImage* light_table(double file_gamma)
{
    std::vector<uint16_t> light(256);
    sample_curve(file_gamma, light.data());
    return table_image(light, VIPS_FORMAT_USHORT);
}

// Light (0..65535) back to the sRGB-coded grey.
VipsImage* grey_table()
{
    std::vector<uint8_t> grey(LIGHT_WHITE + 1);
    for (uint32_t l = 0; l <= LIGHT_WHITE; ++l)
        grey[l] = grey_of_light(l, TONE_LIGHT);
    return table_image(grey, VIPS_FORMAT_UCHAR);
}

// Any picture to 8-bit samples, sRGB-coded: an embedded profile brought
// to sRGB, then grey or RGB, with alpha where it has it (1 to 4 bands).
// An 8-bit grey picture stays one band (its luminance is its light).
bool to_samples(VipsRef* picture)
{
    VipsImage* out = nullptr;
    const int bands = vips_image_get_bands(picture->image);
    const bool grey = vips_image_get_format(picture->image) == VIPS_FORMAT_UCHAR &&
                      vips_image_get_interpretation(picture->image) == VIPS_INTERPRETATION_B_W &&
                      (bands == 1 || (bands == 2 && vips_image_hasalpha(picture->image) != 0)) &&
                      vips_image_get_typeof(picture->image, VIPS_META_ICC_NAME) == 0;
    // An embedded profile brought to sRGB; where it does not fit the
    // picture (a broken or mismatched profile), the picture as it is.
    if (vips_image_get_typeof(picture->image, VIPS_META_ICC_NAME) != 0 &&
        vips_image_get_interpretation(picture->image) != VIPS_INTERPRETATION_CMYK) {
        if (vips_icc_transform(picture->image, &out, "srgb", "embedded", TRUE, "intent", VIPS_INTENT_PERCEPTUAL,
                               nullptr) == 0)
            picture->reset(out);
        else
            vips_error_clear();
    }
    if (!grey && (!picture->take(vips_colourspace(picture->image, &out, VIPS_INTERPRETATION_sRGB, nullptr), out) ||
                  !picture->take(vips_cast_uchar(picture->image, &out, nullptr), out)))
        return false;
    // The colour samples and the alpha, if any: extra samples go.
    const bool alpha = vips_image_hasalpha(picture->image) != 0;
    const int samples = grey ? 1 : 3;
    return vips_image_get_bands(picture->image) == samples + (alpha ? 1 : 0) ||
           picture->take(vips_extract_band(picture->image, &out, 0, "n", samples + (alpha ? 1 : 0), nullptr), out);
}

// Any picture to bands of light, 16 bits (the shrink of a large picture
// averages these): its samples to light by their curve, and transparency
// laid on white in light.  Point operations only: rows still stream.
bool to_light_bands(VipsRef* picture, double file_gamma)
{
    VipsImage* out = nullptr;
    if (!to_samples(picture))
        return false;
    const bool alpha = vips_image_hasalpha(picture->image) != 0;
    const int samples = vips_image_get_bands(picture->image) - (alpha ? 1 : 0);
    VipsRef colour, table, light;
    if (!colour.take(vips_extract_band(picture->image, &out, 0, "n", samples, nullptr), out) ||
        !table.reset(light_table(file_gamma)) ||
        !light.take(vips_maplut(colour.image, &out, table.image, nullptr), out))
        return false;
    if (alpha) {
        VipsRef coverage, joined;
        double white[] = {(double)LIGHT_WHITE};
        VipsArrayDouble* background = vips_array_double_new(white, 1);
        const bool ok = coverage.take(vips_extract_band(picture->image, &out, samples, nullptr), out) &&
                        coverage.take(vips_cast_ushort(coverage.image, &out, nullptr), out) &&
                        joined.take(vips_bandjoin2(light.image, coverage.image, &out, nullptr), out) &&
                        light.take(vips_flatten(joined.image, &out, "background", background, "max_alpha", 255.0,
                                                nullptr),
                                   out);
        vips_area_unref(VIPS_AREA(background));
        if (!ok)
            return false;
    }
    return picture->reset((VipsImage*)g_object_ref(light.image));
}

// Three bands of light to one, the luminance of linear sRGB (one band is
// one already).  It is a sum of the bands' light, so an average in light
// may come before it: the sum is then taken on the shrunk picture.
bool light_luminance(VipsRef* light)
{
    if (vips_image_get_bands(light->image) == 1)
        return true;
    VipsImage* out = nullptr;
    // The weights in 1/65536, as tone.h's luminance() takes them.
    double weights[] = {13933 / 65536.0, 46871 / 65536.0, 4732 / 65536.0};
    VipsRef matrix;
    if (!matrix.reset(vips_image_new_matrix_from_array(3, 1, weights, 3)) ||
        !light->take(vips_recomb(light->image, &out, matrix.image, nullptr), out) ||
        !light->take(vips_linear1(light->image, &out, 1.0, 0.5, nullptr), out) ||
        !light->take(vips_cast_ushort(light->image, &out, nullptr), out))
        return false;
    return true;
}

// One band of light to the grey the panel's dithers take.
bool light_to_grey(VipsRef* picture)
{
    VipsRef table;
    VipsImage* out = nullptr;
    return table.reset(grey_table()) && picture->take(vips_maplut(picture->image, &out, table.image, nullptr), out);
}

// A new libvips source over the bytes; nullptr after setting *error.
VipsSource* source_of(const PictureBytes& bytes, const std::string& format, std::string* error)
{
    VipsSource* s = bytes.path != nullptr ? vips_source_new_from_file(bytes.path)
                                          : vips_source_new_from_memory(bytes.data, bytes.size);
    if (s == nullptr)
        *error = format + " cannot be read (libvips: " + vips_reason() + ")";
    return s;
}

// Loads with the given options; nullptr after setting *error.  From a
// source over the bytes, from which a loader takes its rows as it goes.
VipsImage* load(const PictureBytes& bytes, const std::string& format, std::string* error,
                const std::string& options = "")
{
    VipsSource* source = source_of(bytes, format, error);
    if (source == nullptr)
        return nullptr;
    // A file cut short is damaged, not a picture with a grey end.
    VipsImage* image = vips_image_new_from_source(source, options.c_str(), "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
    g_object_unref(source);  // the image holds it while it needs it
    if (image == nullptr) {
        const std::string reason = vips_reason();
        if (reason.find("is blocked") != std::string::npos)
            *error = format + " is not read: libvips counts its reader unsafe for files from outside";
        else if (reason.find("Unsupported JPEG data precision") != std::string::npos)
            *error = format + " of more than 8 bits a sample (a valid file): the JPEG library here reads 8 bits "
                              "only; convert it to 8 bits first (libvips: " + reason + ")";
        else
            *error = format + " damaged or cut short (libvips: " + reason + ")";
    }
    return image;
}

// One file on its way through libvips: what it is, and the picture so far.
struct VipsLoad {
    PictureBytes bytes;
    uint8_t last_byte = 0;  // a GIF's trailer
    std::vector<uint8_t> held;  // a file read whole after all (SVG)
    PngWholeCheck png_whole;
    const DecodeTarget& target;
    std::string* error;
    const char* loader = nullptr;
    std::string format;
    bool animated = false, vector = false, jpeg = false;
    double file_gamma = 0;      // a PNG's gAMA (png_check)
    std::string page_option;    // "page=N" of a TIFF of several pages
    int width = 0, height = 0;  // as the header gives them
    int pages = 1;              // an animation's frames
    VipsRef picture;
    bool in_light = false;  // to_light done (on a picture shrunk as it was read)
    bool wide_tiff = false;  // a TIFF of 64-bit samples, read by libtiff

    VipsLoad(const PictureBytes& where, const DecodeTarget& box, std::string* why)
        : bytes(where), target(box), error(why)
    {
    }
    bool fail(const std::string& why)
    {
        *error = why;
        return false;
    }
    // The loader again, with options (and the page asked for, if any).
    bool reload(const std::string& options, bool with_page = true)
    {
        if (wide_tiff)
            return picture.reset(load_wide_tiff(with_page && !page_option.empty() ? target.page : 0));
        const std::string all = !with_page || page_option.empty() ? options
                                : options.empty()                ? page_option
                                                                 : page_option + "," + options;
        return picture.reset(load(bytes, format, error, all));
    }
    // libvips 8.14 takes at most 32 bits a sample: a TIFF of 64 (numpy's
    // float64 through tifffile) is read by libtiff, and its samples at 8
    // bits go through the same steps.  The options are not needed: the
    // picture is held whole, within the bounds of what is.
    VipsImage* load_wide_tiff(int page)
    {
        TiffSamples t;
        if (!read_tiff_samples(bytes.data, bytes.size, bytes.path, page, &t, error))
            return nullptr;
        VipsRef whole;
        VipsImage* out = nullptr;
        if (!whole.reset(vips_image_new_from_memory_copy(t.samples.data(), t.samples.size(), t.width, t.height,
                                                        t.bands, VIPS_FORMAT_UCHAR)) ||
            vips_copy(whole.image, &out, "interpretation",
                      t.colour ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W, nullptr) != 0) {
            *error = "TIFF cannot be held (libvips: " + vips_reason() + ")";
            return nullptr;
        }
        vips_image_set_int(out, VIPS_META_N_PAGES, t.pages);
        return out;
    }
};

// A PNG's check: in memory, whole, before the decode; in a file, its
// structure before and the whole check beside it.
bool check_png(VipsLoad* v, uint64_t size)
{
    return v->png_whole.check_before_decode(v->bytes.data, v->bytes.size, v->bytes.path, size, v->error,
                                            &v->file_gamma);
}

// The loader that the first bytes name; a PNG checked first.
bool find_loader(VipsLoad* v, const uint8_t* first, size_t first_size, uint64_t size)
{
    std::string why;
    VipsSource* probe = source_of(v->bytes, "the file", &why);
    v->loader = probe != nullptr ? vips_foreign_find_load_source(probe) : nullptr;
    if (probe != nullptr)
        g_object_unref(probe);
    if (v->loader == nullptr && first_size >= 4 && memcmp(first + 1, "PNG", 3) == 0)
        v->loader = "VipsForeignLoadPngSource";  // a PNG with its signature damaged: png_check names it
    if (v->loader != nullptr && starts_with(v->loader, "VipsForeignLoadPng") && !check_png(v, size))
        return false;
    if (v->loader == nullptr) {
        vips_error_clear();
        return v->fail("not a picture brellshow reads (PNG, JPEG, GIF, WebP, TIFF, SVG, HEIF, BMP, PBM, PGM or PPM)");
    }
    v->format = format_of(v->loader);
    // Only GIF and WebP animate; a TIFF's pages are separate pictures.
    v->animated = starts_with(v->loader, "VipsForeignLoadNsgif") || starts_with(v->loader, "VipsForeignLoadWebp");
    v->vector = starts_with(v->loader, "VipsForeignLoadSvg") || starts_with(v->loader, "VipsForeignLoadPdf");
    if (v->vector && v->bytes.path != nullptr) {
        // From memory librsvg has no base address to fetch anything from,
        // so a drawing is read whole (drawings are small).
        FILE* f = fopen(v->bytes.path, "rb");
        const int failure = f == nullptr ? errno : read_whole(f, &v->held);
        if (f != nullptr)
            fclose(f);
        if (failure != 0)
            return v->fail(v->format + " cannot be read: " + strerror(failure));
        v->bytes = PictureBytes{v->held.data(), v->held.size(), nullptr};
    }
    v->jpeg = starts_with(v->loader, "VipsForeignLoadJpeg");
    return true;
}

// The header alone: no pixel is decoded yet, so an over-large picture, a
// page that is not there, or hundreds of bands a pixel are refused before
// they cost memory.
bool check_header(VipsLoad* v, Frames* frames)
{
    const std::string& format = v->format;
    if (!v->reload("", false)) {
        if (format != "TIFF" || v->error->find("samples out of range") == std::string::npos)
            return false;
        v->error->clear();
        v->wide_tiff = true;
        if (!v->reload("", false))
            return false;
    }
    // A file of several pages (TIFF): the page asked for, the first unless told.
    const int file_pages = v->animated || v->vector ? 1 : std::max(1, vips_image_get_n_pages(v->picture.image));
    frames->pages = file_pages;
    frames->page = 0;
    if (v->target.page > 0 && (v->animated || v->vector))
        return v->fail(format + " has no pages to pick from: --page picks a page of a TIFF");
    if (v->target.page >= file_pages)
        return v->fail(format + " has " + std::to_string(file_pages) + (file_pages == 1 ? " page" : " pages") +
                       ": --page 1.." + std::to_string(file_pages));
    if (file_pages > 1) {
        v->page_option = "page=" + std::to_string(v->target.page);
        if (!v->reload(""))
            return false;
        frames->page = v->target.page;
    }
    v->width = vips_image_get_width(v->picture.image);
    v->height = vips_image_get_height(v->picture.image);
    v->pages = v->animated ? std::max(1, vips_image_get_n_pages(v->picture.image)) : 1;
    // Grey, RGB or CMYK, with alpha and a few extra samples: a header that
    // claims hundreds of bands a pixel costs that many times the memory.
    const int bands = vips_image_get_bands(v->picture.image);
    if (bands > PICTURE_MAX_BANDS)
        return v->fail(format + " of " + std::to_string(bands) + " bands a pixel: brellshow shows grey, RGB and "
                       "CMYK pictures, with alpha and extra samples up to " +
                       std::to_string((int)PICTURE_MAX_BANDS) + " bands");
    return true;
}

// Loaded at the size the panel needs, as far as the format allows: SVG
// drawn at it, a JPEG shrunk by its decoder, a large picture averaged (in
// light) as its rows are read, an animation's frames bounded together.
bool shrink_on_load(VipsLoad* v)
{
    const std::string& format = v->format;
    const DecodeTarget& target = v->target;
    const int width = v->width, height = v->height;
    if (v->vector) {
        // Drawn at the size it is shown at, however large it says it is.
        const double across = (double)target.width / width, down = (double)target.height / height;
        const double scale = target.cover ? std::max(across, down) : std::min(across, down);
        return v->reload("scale=" + std::to_string(scale), false);
    }
    if (starts_with(v->loader, "VipsForeignLoadNsgif") && (uint64_t)width * (uint64_t)height > GIF_MAX_CANVAS_PIXELS)
        // The GIF decoder paints every frame whole onto a canvas of 4 bytes
        // a pixel, as large as the frames reach: a few bytes of frame
        // header can ask for gigabytes.
        return v->fail(format + " of " + size_text((uint64_t)width, (uint64_t)height) +
                       " is too large: a GIF is decoded whole, at most " +
                       std::to_string(GIF_MAX_CANVAS_PIXELS / (1024 * 1024)) + " megapixels; convert it to PNG");
    if (v->pages > 1) {
        // Every frame is kept, so the frames' pixels together are bounded.
        if (too_big((uint64_t)width, (uint64_t)height, (uint64_t)v->pages))
            return v->fail(format + " of " + size_text((uint64_t)width, (uint64_t)height) + " in " +
                           std::to_string(v->pages) + " frames is too large: at most " +
                           std::to_string(PICTURE_MAX_PIXELS / (1024 * 1024)) +
                           " megapixels in all frames together; shrink it first");
        return v->reload("n=-1", false);
    }
    // A progressive JPEG is decoded whole, its coefficients for every
    // pixel held however far it is scaled: a header claiming 64296x64796
    // asked for 24 GB.  Bounded as the pictures held whole are.
    int interlaced = 0;
    if (v->jpeg && vips_image_get_typeof(v->picture.image, "interlaced") != 0 &&
        vips_image_get_int(v->picture.image, "interlaced", &interlaced) == 0 && interlaced != 0 &&
        too_big((uint64_t)width, (uint64_t)height))
        return v->fail(format + " of " + size_text((uint64_t)width, (uint64_t)height) +
                       " is too large: a progressive JPEG is decoded whole, at most " +
                       std::to_string(PICTURE_MAX_PIXELS / (1024 * 1024)) + " megapixels and " +
                       std::to_string(PICTURE_MAX_SIDE) + " pixels a side; save it as a baseline JPEG");
    // libjpeg's DCT scaling: a 24-megapixel photo is decoded as 1.5.
    const int shrink = v->jpeg ? jpeg_shrink(width, height, target) : 1;
    const std::string dct = shrink > 1 ? "shrink=" + std::to_string(shrink) : "";
    if (shrink > 1 && !v->reload(dct))
        return false;
    const int loaded_width = vips_image_get_width(v->picture.image);
    const int loaded_height = vips_image_get_height(v->picture.image);
    const int box = box_shrink(loaded_width, loaded_height, target);
    if (box > 1) {
        v->in_light = true;
        // Read once, top to bottom, and averaged as the rows come: the
        // whole picture is never held.  Averaged in light, as the panel
        // shows it, before the bands are summed to luminance: the sum is
        // then taken on the shrunk picture.
        VipsImage* out = nullptr;
        // libwebp scales as it decodes, and holds the whole picture otherwise.
        const bool webp = starts_with(v->loader, "VipsForeignLoadWebp");
        const std::string read_once = "access=sequential" + (dct.empty() ? "" : "," + dct);
        if (!(webp ? v->reload("scale=" + std::to_string(1.0 / box), false) : v->reload(read_once)) ||
            !to_light_bands(&v->picture, v->file_gamma) ||
            (!webp && !v->picture.take(vips_shrink(v->picture.image, &out, box, box, nullptr), out)) ||
            !light_luminance(&v->picture) ||
            !v->picture.reset(vips_image_copy_memory(v->picture.image))) {
            if (v->error->empty())
                *v->error = format + " damaged or cut short (libvips: " + vips_reason() + ")";
            return false;
        }
        return true;
    }
    if (too_big((uint64_t)loaded_width, (uint64_t)loaded_height))
        // Too long and thin to shrink: a side stays beyond the limit.
        return v->fail(format + " of " + size_text((uint64_t)width, (uint64_t)height) +
                       " is too large: a side of at most " + std::to_string(PICTURE_MAX_SIDE) +
                       " pixels, or one shrunk to the panel, is shown; crop it first");
    return true;
}

// The EXIF orientation applied (a still picture only), then the picture
// to light and to grey.
bool colour_to_grey(VipsLoad* v)
{
    VipsImage* out = nullptr;
    bool ok = true;
    if (v->pages == 1)
        ok = v->picture.take(vips_autorot(v->picture.image, &out, nullptr), out);
    ok = ok && (v->in_light ? light_to_grey(&v->picture) : to_samples(&v->picture));
    return ok || v->fail(v->format + " cannot be converted to grey (libvips: " + vips_reason() + ")");
}

// The pixels decoded, and cut into the animation's frames with their
// delays (a still picture: one frame).
bool take_frames(VipsLoad* v, int page_height, Frames* frames)
{
    const std::string& format = v->format;
    std::vector<int> delays;
    frames->loop = 1;
    if (v->pages > 1) {
        int* delay = nullptr;
        int count = 0;
        if (vips_image_get_typeof(v->picture.image, "delay") != 0 &&
            vips_image_get_array_int(v->picture.image, "delay", &delay, &count) == 0)
            delays.assign(delay, delay + count);
        if (vips_image_get_typeof(v->picture.image, "loop") != 0)
            vips_image_get_int(v->picture.image, "loop", &frames->loop);
    }
    const int out_width = vips_image_get_width(v->picture.image), out_height = vips_image_get_height(v->picture.image);
    const int frame_height = v->pages > 1 ? page_height : out_height;
    if (frame_height <= 0 || out_height % frame_height != 0 ||
        too_big((uint64_t)out_width, (uint64_t)frame_height, (uint64_t)(out_height / frame_height)))
        return v->fail(format + " of " + size_text((uint64_t)out_width, (uint64_t)out_height) + " cannot be shown");
    size_t bytes = 0;
    // The pixels are decoded here.  A loader that meets a damaged or cut
    // file may still hand back the rows it has: what it said counts.
    vips_error_clear();
    // Grey already (a large picture shrunk in light), or 8-bit samples that
    // the same code turns to grey on every platform (tone.h).
    const int bands = vips_image_get_bands(v->picture.image);
    uint8_t* pixels = (uint8_t*)vips_image_write_to_memory(v->picture.image, &bytes);
    if (pixels == nullptr || bytes != (size_t)out_width * (size_t)out_height * (size_t)bands ||
        vips_error_buffer()[0] != '\0') {
        g_free(pixels);
        return v->fail(format + " damaged or cut short (libvips: " + vips_reason() + ")");
    }
    uint16_t curve[256];
    sample_curve(v->file_gamma, curve);
    const int count = out_height / frame_height;
    frames->pictures.resize((size_t)count);
    frames->delays_ms.assign((size_t)count, 0);
    const size_t frame_pixels = (size_t)out_width * (size_t)frame_height;
    for (int i = 0; i < count; ++i) {
        GreyPicture& f = frames->pictures[(size_t)i];
        f.width = out_width;
        f.height = frame_height;
        const uint8_t* from = pixels + (size_t)i * frame_pixels * (size_t)bands;
        if (v->in_light) {
            f.pixels.assign(from, from + frame_pixels);
        } else {
            f.pixels.resize(frame_pixels);
            grey_of_samples(from, frame_pixels, bands, curve, f.pixels.data());
        }
        if (count > 1)
            frames->delays_ms[(size_t)i] = (size_t)i < delays.size() ? delays[(size_t)i] : 100;
    }
    g_free(pixels);
    // A GIF ends with its trailer byte, ';'.  Cut short, the decoder hands
    // back the frames before the cut and says nothing.
    if (starts_with(v->loader, "VipsForeignLoadNsgif") && v->last_byte != 0x3B)
        frames->damage = format + " cut short: it ends before its trailer; the " + std::to_string(count) +
                         (count == 1 ? " frame" : " frames") + " before the cut were shown";
    return true;
}

// first: the file's first bytes (as many as there are, up to 16), its
// last, and its size.
}  // namespace

int decode_with_library(const PictureBytes& bytes, const uint8_t* first, size_t first_size, uint8_t last,
                     uint64_t size, const DecodeTarget& target, Frames* frames, std::string* error)
{
    start_vips();
    vips_error_clear();
    take_warning();
    VipsLoad v(bytes, target, error);
    v.last_byte = last;
    if (!find_loader(&v, first, first_size, size))
        return DECODE_FAILED;
    bool ok = check_header(&v, frames) && shrink_on_load(&v);
    // An animation's frame height, before the grey's operations.
    const int page_height = ok && v.pages > 1 ? vips_image_get_page_height(v.picture.image) : 0;
    ok = ok && colour_to_grey(&v) && take_frames(&v, page_height, frames);
    if (!v.png_whole.finish()) {
        *error = v.png_whole.error();
        frames->pictures.clear();
        return DECODE_FAILED;
    }
    return ok ? DECODE_OK : DECODE_FAILED;
}

void start_vips()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("brellshow") != 0)
            return;
        // Its warnings are not printed: the first of a load is kept, as
        // the reason where the error buffer has none (libpng and libjpeg
        // say what is wrong there).
        g_log_set_handler(
            "VIPS", G_LOG_LEVEL_WARNING,
            [](const gchar*, GLogLevelFlags, const gchar* message, gpointer) { keep_warning(message); },
            nullptr);
        // The loaders libvips flags as untrusted (ImageMagick's, MATLAB's,
        // PDF, JPEG XL, JPEG 2000) are kept off files off the internet.
        vips_block_untrusted_set(TRUE);
        // librsvg counts as untrusted for what a file with a base address
        // may fetch; a picture read from memory has none, so it fetches
        // nothing, and SVG is a common picture.
        vips_operation_block_set("VipsForeignLoadSvg", FALSE);
        // Each picture is loaded once: nothing to gain from keeping operations.
        vips_cache_set_max(0);
        // One worker thread.  libvips 8.14's threadpool sets its stop flag
        // without its lock when a worker fails (a damaged file), and a
        // second worker between its check of the flag and its next
        // allocation aborts the process on an assertion (found by the
        // picture fuzz target under load).  A single worker never races;
        // the shrink the panel needs is cheap.
        vips_concurrency_set(1);
    });
}

std::string vips_reason()
{
    std::string text = vips_error_buffer();
    vips_error_clear();
    const std::string warning = take_warning();
    if (text.empty() || text == "\n")
        text = warning;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    const size_t line = text.find('\n');
    if (line != std::string::npos)
        text.resize(line);  // the first line says it
    return text.empty() ? "no reason given" : text;
}

