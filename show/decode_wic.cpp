// The picture library on Windows: WIC (Windows Imaging Component) reads
// PNG, JPEG, GIF, TIFF, BMP and ICO, and whatever codecs the system adds
// (HEIF, WebP).  Each frame comes as 8-bit RGBA and goes to grey by the
// same code as on Linux (tone.h); an animated GIF's frames are laid on
// its canvas here, as its disposal methods say; a JPEG or TIFF is turned
// as its EXIF orientation says.  A PNG is checked first, as on Linux.
#include <windows.h>
#include <wincodec.h>

#include <string.h>

#include <algorithm>
#include <vector>

#include "convert.h"
#include "decode.h"
#include "decode_library.h"
#include "picture_limits.h"
#include "png_check.h"
#include "tone.h"

namespace {

// One COM reference, released at the end of the scope.
template <class T>
struct Com {
    // Public because callers hand the raw pointer to WIC and to the metadata helpers, and set it
    // to nullptr when a query gave nothing.
    T* p = nullptr;
    Com() = default;
    // A copy would not add a reference, so two destructors would release the same one.
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com()
    {
        if (p != nullptr)
            p->Release();
    }
    // For COM's out parameters. It does not release a reference already held, so a Com is filled
    // once; the frame loops declare a new one in each pass.
    T** put() { return &p; }
    T* operator->() const { return p; }
};

// Eight hex digits, zero padded: E_FAIL gives "0x80004005", ten characters and the terminator,
// which fits in text.
std::string hresult_text(HRESULT hr)
{
    char text[16];
    snprintf(text, sizeof text, "0x%08lX", (unsigned long)hr);
    return text;
}

// The imaging factory, made once for the process.
IWICImagingFactory* imaging_factory()
{
    // A static local is initialised once, even with several threads calling. A failure is kept
    // too: later calls return the same nullptr without trying again.
    static IWICImagingFactory* made = [] {
        IWICImagingFactory* f = nullptr;
        // COM has to be running on this thread before CoCreateInstance can succeed.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                    (void**)&f)))
            f = nullptr;
        return f;
    }();
    return made;
}

// The name does more than fill messages: decode_still compares it with "TIFF", "ICO" and "JPEG",
// and decode_with_library with "GIF". Changing a string here changes which path a file takes.
std::string format_of(const GUID& container)
{
    static const struct {
        const GUID* id;
        const char* name;
    } names[] = {
        {&GUID_ContainerFormatPng, "PNG"},   {&GUID_ContainerFormatJpeg, "JPEG"}, {&GUID_ContainerFormatGif, "GIF"},
        {&GUID_ContainerFormatTiff, "TIFF"}, {&GUID_ContainerFormatBmp, "BMP"},   {&GUID_ContainerFormatIco, "ICO"},
        {&GUID_ContainerFormatWmp, "JPEG XR"},
    };
    for (const auto& n : names)
        if (IsEqualGUID(*n.id, container))
            return n.name;
    // A container outside the table, such as one from an added codec, is decoded as a still: frame
    // 0, no pages, no turning.
    return "picture";
}

// An unsigned number of the metadata at path (VT_UI1, VT_UI2, VT_UI4), or
// fallback where it is not there.
unsigned metadata_number(IWICMetadataQueryReader* reader, const wchar_t* path, unsigned fallback)
{
    // Callers pass nullptr when the file or frame has no metadata, so a missing reader counts as a
    // missing value.
    if (reader == nullptr)
        return fallback;
    PROPVARIANT value;
    // Makes the value empty, so that PropVariantClear below is valid even when the query fails.
    PropVariantInit(&value);
    unsigned got = fallback;
    if (SUCCEEDED(reader->GetMetadataByName(path, &value))) {
        // The width of the number depends on the field and the codec, so the type is looked at
        // before the union is read. Another type leaves the fallback.
        if (value.vt == VT_UI1)
            got = value.bVal;
        else if (value.vt == VT_UI2)
            got = value.uiVal;
        else if (value.vt == VT_UI4)
            got = value.ulVal;
        else if (value.vt == VT_BOOL)
            got = value.boolVal != 0;
    }
    PropVariantClear(&value);
    return got;
}

// A GIF's loop count from its NETSCAPE2.0 block: 0 for ever; 1 (played
// once) where it has none.
int gif_loop(IWICMetadataQueryReader* reader)
{
    if (reader == nullptr)
        return 1;
    PROPVARIANT value;
    PropVariantInit(&value);
    int loop = 1;
    // The length tests come before the bytes are read. Byte 0 is the sub-block's size, byte 1 its
    // id (1 for looping), bytes 2 and 3 the count, low byte first: 3, 1, 5, 0 gives 5, and 3, 1,
    // 0, 1 gives 256.
    if (SUCCEEDED(reader->GetMetadataByName(L"/appext/Data", &value)) && value.vt == (VT_VECTOR | VT_UI1) &&
        value.caub.cElems >= 4 && value.caub.pElems[0] >= 3 && value.caub.pElems[1] == 1)
        loop = value.caub.pElems[2] | value.caub.pElems[3] << 8;
    PropVariantClear(&value);
    return loop;
}

// EXIF orientation 1..8 as a quarter turn and a mirror (orient_picture).
void orient_as_exif(GreyPicture* picture, unsigned orientation)
{
    // Indexed by the EXIF value itself; entries 0 and 1 change nothing. Value 6 is one quarter
    // turn without a mirror, value 5 the same turn with FLIP_H.
    static const struct {
        int turns;
        Flip flip;
    } ways[9] = {{0, FLIP_NONE}, {0, FLIP_NONE}, {0, FLIP_H}, {2, FLIP_NONE}, {0, FLIP_V},
                 {1, FLIP_H},    {1, FLIP_NONE}, {1, FLIP_V}, {3, FLIP_NONE}};
    // The number comes from the file, so the range test also keeps the index inside the table.
    if (orientation >= 2 && orientation <= 8)
        orient_picture(picture, ways[orientation].turns, ways[orientation].flip);
}

// One file or buffer on its way through WIC.
struct WicLoad {
    // Keeps references and the error pointer, not copies, so the caller's objects have to outlive
    // the load.
    WicLoad(const PictureBytes& where, const DecodeTarget& box, std::string* why)
        : bytes(where), target(box), error(why)
    {
    }
    const PictureBytes& bytes;
    const DecodeTarget& target;
    std::string* error;
    Com<IWICStream> stream;
    Com<IWICBitmapDecoder> decoder;
    // Empty until open_decoder knows better: "PNG" from the signature first, then the name of the
    // container WIC reports.
    std::string format;
    // Stays 0 unless the PNG check writes a value; decode_still hands it to sample_curve.
    double file_gamma = 0;
    PngWholeCheck png_whole;

    // Returns false so that a step can report and leave in one statement.
    bool fail(const std::string& why)
    {
        *error = why;
        return false;
    }
    bool damaged(HRESULT hr) { return fail(format + " damaged or cut short (WIC: " + hresult_text(hr) + ")"); }
};

bool open_decoder(WicLoad* w, const uint8_t* first, size_t first_size, uint64_t size)
{
    IWICImagingFactory* factory = imaging_factory();
    if (factory == nullptr)
        return w->fail("cannot be read: the Windows Imaging Component does not start");
    // A PNG's structure first, before WIC believes its lengths.
    if (first_size >= 4 && memcmp(first + 1, "PNG", 3) == 0) {
        // Named before the decoder exists, so that a failure to open can still say "PNG" instead
        // of "picture".
        w->format = "PNG";
        // The check is given the error string itself, so a refusal here returns without calling
        // fail. Its second half, finish, is called at the end of decode_with_library.
        if (!w->png_whole.check_before_decode(w->bytes.data, w->bytes.size, w->bytes.path, size, w->error,
                                              &w->file_gamma))
            return false;
    }
    HRESULT hr;
    if (w->bytes.path != nullptr) {
        // With a length of -1 the first call returns the size including the terminator, and the
        // second call fills that many characters. c_str() then gives WIC the path up to that
        // terminator.
        std::wstring path((size_t)MultiByteToWideChar(CP_UTF8, 0, w->bytes.path, -1, nullptr, 0), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, w->bytes.path, -1, &path[0], (int)path.size());
        hr = factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                w->decoder.put());
    } else {
        hr = factory->CreateStream(w->stream.put());
        // The stream reads the caller's bytes in place and does not copy them, so they must stay
        // valid while the decoder is in use. The cast is there because the parameter is not const.
        if (SUCCEEDED(hr))
            hr = w->stream->InitializeFromMemory(const_cast<BYTE*>(w->bytes.data), (DWORD)w->bytes.size);
        if (SUCCEEDED(hr))
            hr = factory->CreateDecoderFromStream(w->stream.p, nullptr, WICDecodeMetadataCacheOnDemand,
                                                  w->decoder.put());
    }
    // No codec recognised the bytes, which is a different message from a known format that fails
    // to open.
    if (hr == WINCODEC_ERR_COMPONENTNOTFOUND)
        return w->fail("not a picture brellshow reads (PNG, JPEG, GIF, TIFF, BMP, ICO, PBM, PGM, PPM, or what "
                       "the system's codecs add)");
    if (FAILED(hr))
        return w->fail((w->format.empty() ? std::string("picture") : w->format) + " damaged or cut short (WIC: " +
                       hresult_text(hr) + ")");
    // If the container cannot be asked, format keeps what it had.
    GUID container;
    if (SUCCEEDED(w->decoder->GetContainerFormat(&container)))
        w->format = format_of(container);
    return true;
}

// A frame's pixels as 8-bit RGBA, rows top to bottom.
HRESULT rgba_of(IWICBitmapSource* frame, UINT width, UINT height, std::vector<uint8_t>* rgba)
{
    // The converter works when pixels are copied from it. Its byte order of red, green, blue,
    // alpha is what grey_of_samples and the canvas code in decode_gif index by.
    Com<IWICBitmapSource> converted;
    HRESULT hr = WICConvertBitmapSource(GUID_WICPixelFormat32bppRGBA, frame, converted.put());
    // Sized for this frame on each call, since decode_gif passes the same vector again and frames
    // may differ in size.
    rgba->resize((size_t)width * height * 4);
    if (SUCCEEDED(hr))
        hr = converted->CopyPixels(nullptr, width * 4, (UINT)rgba->size(), rgba->data());
    return hr;
}

// A picture beyond what is held whole: read in strips of `box` rows and
// averaged box by box in light, each colour apart (their luminance is a
// sum, taken after), so only a strip is ever held.
bool shrink_in_light(WicLoad* w, IWICBitmapSource* frame, UINT width, UINT height, int box, GreyPicture* out)
{
    Com<IWICBitmapSource> converted;
    HRESULT hr = WICConvertBitmapSource(GUID_WICPixelFormat32bppRGBA, frame, converted.put());
    if (FAILED(hr))
        return w->damaged(hr);
    // Whole boxes only: a width of 1000 with box 3 gives 333 columns, and the last source column
    // is left out. The same holds for rows at the bottom.
    const int out_width = (int)width / box, out_height = (int)height / box;
    uint16_t curve[256];
    sample_curve(w->file_gamma, curve);
    std::vector<uint8_t> strip((size_t)width * 4 * (size_t)box);
    // Four running sums for each output pixel: red, green and blue as light, then alpha as it is.
    std::vector<uint64_t> sums((size_t)out_width * 4);
    out->width = out_width;
    out->height = out_height;
    out->pixels.assign((size_t)out_width * out_height, 255);
    // Source pixels in one box. Adding n / 2 before dividing rounds to nearest: with box 3, n is
    // 9, a sum of 40 gives 4 and 41 gives 5.
    const uint64_t n = (uint64_t)box * box;
    for (int y = 0; y < out_height; ++y) {
        // The strip never passes the bottom edge, because out_height * box is at most height.
        const WICRect rect = {0, y * box, (INT)width, box};
        hr = converted->CopyPixels(&rect, width * 4, (UINT)strip.size(), strip.data());
        if (FAILED(hr))
            return w->damaged(hr);
        std::fill(sums.begin(), sums.end(), 0);
        for (int r = 0; r < box; ++r) {
            const uint8_t* p = strip.data() + (size_t)r * width * 4;
            // Stops at the last whole box, which keeps x / box below out_width and so inside sums.
            for (int x = 0; x < out_width * box; ++x, p += 4) {
                uint64_t* s = &sums[(size_t)(x / box) * 4];
                // The curve is applied before adding, so the mean is one of light and not of the
                // stored sample values.
                s[0] += curve[p[0]];
                s[1] += curve[p[1]];
                s[2] += curve[p[2]];
                s[3] += p[3];
            }
        }
        for (int x = 0; x < out_width; ++x) {
            const uint64_t* s = &sums[(size_t)x * 4];
            uint32_t light = luminance((uint32_t)((s[0] + n / 2) / n), (uint32_t)((s[1] + n / 2) / n),
                                       (uint32_t)((s[2] + n / 2) / n));
            const uint32_t cover = (uint32_t)((s[3] + n / 2) / n);
            // Lays the box on white by its mean alpha. Cover 255 leaves light as it is, 0 gives
            // LIGHT_WHITE, and 51 gives one fifth light and four fifths white; the 127 rounds.
            light = (light * cover + LIGHT_WHITE * (255 - cover) + 127) / 255;
            out->pixels[(size_t)y * out_width + x] = grey_of_light(light, TONE_LIGHT);
        }
    }
    return true;
}

// A still picture: the page asked for (a TIFF's), the largest size of an
// icon, frame 0 of anything else.
bool decode_still(WicLoad* w, UINT frame_count, Frames* frames)
{
    const bool paged = w->format == "TIFF";
    UINT index = 0;
    frames->pages = paged ? (int)frame_count : 1;
    // target.page counts from 0 while the messages count from 1, so page 0 is accepted for formats
    // without pages.
    if (w->target.page > 0 && !paged)
        return w->fail(w->format + " has no pages to pick from: --page picks a page of a TIFF");
    // With 3 pages the indices 0 to 2 pass. This runs before GetFrame, so a wrong page is told as
    // such and not as damage.
    if (paged && (UINT)w->target.page >= frame_count)
        return w->fail(w->format + " has " + std::to_string(frame_count) +
                       (frame_count == 1 ? " page" : " pages") + ": --page 1.." + std::to_string(frame_count));
    if (paged)
        index = (UINT)w->target.page;
    // Set before the icon search, so it stays 0 for an icon whichever size is picked.
    frames->page = (int)index;
    if (w->format == "ICO") {
        UINT best = 0;
        for (UINT i = 0; i < frame_count; ++i) {
            Com<IWICBitmapFrameDecode> f;
            UINT fw = 0, fh = 0;
            // Sizes that cannot be read are skipped, and on equal areas the earlier one stays. For
            // 16x16, 48x48 and 32x32 index becomes 1. If none can be read it stays 0, and the
            // GetFrame below reports the failure.
            if (SUCCEEDED(w->decoder->GetFrame(i, f.put())) && SUCCEEDED(f->GetSize(&fw, &fh)) && fw * fh > best) {
                best = fw * fh;
                index = i;
            }
        }
    }
    Com<IWICBitmapFrameDecode> frame;
    HRESULT hr = w->decoder->GetFrame(index, frame.put());
    UINT width = 0, height = 0;
    if (SUCCEEDED(hr))
        hr = frame->GetSize(&width, &height);
    if (FAILED(hr))
        return w->damaged(hr);
    Com<IWICMetadataQueryReader> metadata;
    // Having no metadata is no error: the nullptr makes the orientation 1, which turns nothing.
    if (FAILED(frame->GetMetadataQueryReader(metadata.put())))
        metadata.p = nullptr;
    // Tag 274 is the orientation. A JPEG keeps it in the EXIF directory of its APP1 segment, a
    // TIFF in the page's own directory.
    const unsigned orientation =
        w->format == "JPEG"   ? metadata_number(metadata.p, L"/app1/ifd/{ushort=274}", 1)
        : w->format == "TIFF" ? metadata_number(metadata.p, L"/ifd/{ushort=274}", 1)
                              : 1;
    GreyPicture picture;
    // The sides are capped at the largest int before the cast, so that a huge UINT cannot turn
    // negative.
    const int box = box_shrink((int)std::min<UINT>(width, 0x7FFFFFFF), (int)std::min<UINT>(height, 0x7FFFFFFF),
                               w->target);
    // Shrinking is tried before the size limit, so too_big refuses only a picture that would have
    // to be held at full size.
    if (box > 1) {
        if (!shrink_in_light(w, frame.p, width, height, box, &picture))
            return false;
    } else if (too_big(width, height)) {
        return w->fail(w->format + " of " + size_text(width, height) + " is too large: a side of at most " +
                       std::to_string((int)PICTURE_MAX_SIDE) +
                       " pixels, or one shrunk to the panel, is shown; crop it first");
    } else {
        std::vector<uint8_t> rgba;
        hr = rgba_of(frame.p, width, height, &rgba);
        if (FAILED(hr))
            return w->damaged(hr);
        uint16_t curve[256];
        sample_curve(w->file_gamma, curve);
        picture.width = (int)width;
        picture.height = (int)height;
        picture.pixels.resize((size_t)width * height);
        grey_of_samples(rgba.data(), picture.pixels.size(), 4, curve, picture.pixels.data());
    }
    // Turned last, on the grey picture, so box_shrink was given the sides as stored in the file.
    orient_as_exif(&picture, orientation);
    frames->loop = 1;
    frames->delays_ms.assign(1, 0);
    frames->pictures.assign(1, std::move(picture));
    return true;
}

// An animated GIF: each frame laid on the canvas at its place, where its
// pixels are not transparent; after it is shown the canvas is left as it
// is (disposal 0 and 1), its rectangle cleared (2) or the canvas before
// it restored (3).  The canvas starts transparent, and transparency shows
// white.  A frame that does not decode ends the animation there, told as
// damage.
bool decode_gif(WicLoad* w, UINT frame_count, uint8_t last_byte, Frames* frames)
{
    Com<IWICMetadataQueryReader> file_metadata;
    if (FAILED(w->decoder->GetMetadataQueryReader(file_metadata.put())))
        file_metadata.p = nullptr;
    // The fallback of 0 makes a missing size fail the test below, before a canvas is allocated.
    const unsigned canvas_width = metadata_number(file_metadata.p, L"/logscrdesc/Width", 0);
    const unsigned canvas_height = metadata_number(file_metadata.p, L"/logscrdesc/Height", 0);
    if (canvas_width == 0 || canvas_height == 0)
        return w->fail("GIF damaged: its screen descriptor gives a size of " + size_text(canvas_width, canvas_height));
    // Multiplied in 64 bits so that the product cannot wrap and slip under the limit.
    if ((uint64_t)canvas_width * canvas_height > GIF_MAX_CANVAS_PIXELS)
        return w->fail("GIF of " + size_text(canvas_width, canvas_height) +
                       " is too large: a GIF is decoded whole, at most " +
                       std::to_string(GIF_MAX_CANVAS_PIXELS / (1024 * 1024)) + " megapixels; convert it to PNG");
    if (too_big(canvas_width, canvas_height, frame_count))
        return w->fail("GIF of " + size_text(canvas_width, canvas_height) + " in " + std::to_string(frame_count) +
                       " frames is too large: at most " + std::to_string(PICTURE_MAX_PIXELS / (1024 * 1024)) +
                       " megapixels in all frames together; shrink it first");
    frames->loop = gif_loop(file_metadata.p);
    // All zero means alpha 0, hence transparent. The other two buffers live outside the loop so
    // their memory is reused from frame to frame.
    std::vector<uint8_t> canvas((size_t)canvas_width * canvas_height * 4, 0), before, rgba;
    uint16_t curve[256];
    sample_curve(0, curve);
    std::string fault;
    for (UINT i = 0; i < frame_count; ++i) {
        Com<IWICBitmapFrameDecode> frame;
        Com<IWICMetadataQueryReader> metadata;
        UINT width = 0, height = 0;
        // Each step runs only if the one before it succeeded, so hr keeps the first failure for
        // the message.
        HRESULT hr = w->decoder->GetFrame(i, frame.put());
        if (SUCCEEDED(hr))
            hr = frame->GetSize(&width, &height);
        if (SUCCEEDED(hr))
            hr = frame->GetMetadataQueryReader(metadata.put());
        if (SUCCEEDED(hr))
            hr = rgba_of(frame.p, width, height, &rgba);
        // The frames already in the list are kept; whether they are enough is decided after the
        // loop.
        if (FAILED(hr)) {
            fault = "GIF damaged: frame " + std::to_string(i + 1) + " does not decode (WIC: " + hresult_text(hr) +
                    ")";
            break;
        }
        const unsigned left = metadata_number(metadata.p, L"/imgdesc/Left", 0);
        const unsigned top = metadata_number(metadata.p, L"/imgdesc/Top", 0);
        const unsigned disposal = metadata_number(metadata.p, L"/grctlext/Disposal", 0);
        const unsigned delay_cs = metadata_number(metadata.p, L"/grctlext/Delay", 0);
        // Saved before this frame is drawn. Taken later, it would already hold the pixels that
        // disposal 3 has to remove.
        if (disposal == 3)
            before = canvas;
        // Clips a frame that reaches past the canvas: at left 90 on a canvas 100 wide, a frame 20
        // wide draws its first 10 columns.
        for (UINT y = 0; y < height && top + y < canvas_height; ++y)
            for (UINT x = 0; x < width && left + x < canvas_width; ++x) {
                const uint8_t* p = &rgba[((size_t)y * width + x) * 4];
                // A transparent pixel leaves what earlier frames put there.
                if (p[3] != 0)
                    memcpy(&canvas[(((size_t)top + y) * canvas_width + left + x) * 4], p, 4);
            }
        GreyPicture shown;
        shown.width = (int)canvas_width;
        shown.height = (int)canvas_height;
        shown.pixels.resize((size_t)canvas_width * canvas_height);
        // The whole canvas is converted, not just the frame's rectangle, because each entry in
        // pictures is a complete picture.
        grey_of_samples(canvas.data(), shown.pixels.size(), 4, curve, shown.pixels.data());
        frames->pictures.push_back(std::move(shown));
        // GIF delays are in hundredths of a second: 7 becomes 70 ms.
        frames->delays_ms.push_back((int)delay_cs * 10);
        // Done after the picture is taken, so the clearing shows from the next frame on.
        if (disposal == 2) {
            for (UINT y = 0; y < height && top + y < canvas_height; ++y)
                for (UINT x = 0; x < width && left + x < canvas_width; ++x)
                    memset(&canvas[(((size_t)top + y) * canvas_width + left + x) * 4], 0, 4);
        } else if (disposal == 3) {
            // A swap avoids copying the canvas back. What lands in before is stale, and is
            // overwritten before it is next used.
            canvas.swap(before);
        }
    }
    const size_t count = frames->pictures.size();
    if (count == 0)
        return w->fail(fault.empty() ? "GIF damaged: no frame decodes" : fault);
    // Damage after at least one good frame is a note beside the result, not a failure: the
    // function still returns true.
    if (!fault.empty())
        frames->damage = fault + "; the " + std::to_string(count) + (count == 1 ? " frame" : " frames") +
                         " before it were shown";
    else if (last_byte != 0x3B)
        // A GIF ends with its trailer byte, ';'.
        frames->damage = "GIF cut short: it ends before its trailer; the " + std::to_string(count) +
                         (count == 1 ? " frame" : " frames") + " before the cut were shown";
    // One frame is no animation, so it gets the same delay and loop as decode_still gives.
    if (count == 1) {
        frames->delays_ms.assign(1, 0);
        frames->loop = 1;
    }
    return true;
}

}  // namespace

// Opens, counts the frames, decodes along one of two paths, then lets the PNG check have the last
// word. Each step runs only while ok holds, except that check.
int decode_with_library(const PictureBytes& bytes, const uint8_t* first, size_t first_size, uint8_t last,
                        uint64_t size, const DecodeTarget& target, Frames* frames, std::string* error)
{
    WicLoad w(bytes, target, error);
    bool ok = open_decoder(&w, first, first_size, size);
    UINT frame_count = 0;
    if (ok) {
        const HRESULT hr = w.decoder->GetFrameCount(&frame_count);
        // A count of 0 can come with a successful hr, so E_FAIL takes its place in the message.
        if (FAILED(hr) || frame_count == 0)
            ok = w.damaged(FAILED(hr) ? hr : E_FAIL);
    }
    // A GIF of one frame goes to decode_still, so the canvas, the trailer test and the GIF limits
    // do not apply to it.
    ok = ok && (w.format == "GIF" && frame_count > 1 ? decode_gif(&w, frame_count, last, frames)
                                                    : decode_still(&w, frame_count, frames));
    // Called even after a failure. Its error replaces the one WIC led to, and pictures already
    // decoded are dropped so that none goes out with DECODE_FAILED.
    if (!w.png_whole.finish()) {
        *error = w.png_whole.error();
        frames->pictures.clear();
        ok = false;
    }
    return ok ? DECODE_OK : DECODE_FAILED;
}
