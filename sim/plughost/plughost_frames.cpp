// Frame sources of plughost: built-in test frames and picture files.
#include "plughost_frames.h"

#include <stdio.h>
#include <string.h>

// Indexed by quadrant number, so the order must follow QUAD_*.
static const char* const QUAD_NAMES[] = {"tl", "tr", "bl", "br", "none"};

int frame_quadrant(const uint8_t* frame)
{
    int q = 0;
    // Markers 1, 1, 0, 0 give 2; with no zero among the four the count stops at 4, the index of
    // "none".
    while (q < 4 && frame[1 + q] != 0)
        ++q;
    return q;
}

int quadrant_from_name(const char* name)
{
    for (int q = 0; q <= QUAD_NONE; ++q)
        if (strcmp(name, QUAD_NAMES[q]) == 0)
            return q;
    return QUAD_UNKNOWN;
}

const char* quadrant_name(int q) { return q >= 0 && q <= QUAD_NONE ? QUAD_NAMES[q] : "?"; }

static int pattern_pixel(int q, int x, int y)
{
    // The border wins over the pattern, so row 0 is set from end to end.
    if (x == 0 || y == 0 || x == HOST_FRAME_WIDTH - 1 || y == HOST_FRAME_HEIGHT - 1)
        return 1;
    switch (q) {
    case QUAD_TOP_RIGHT:
        return (x / 8) & 1;
    case QUAD_BOTTOM_LEFT:
        // At (8, 1) the sum is 1 and the pixel is set; at (8, 8) it is 2 and the pixel is clear.
        return ((x / 8) + (y / 8)) & 1;
    case QUAD_BOTTOM_RIGHT:
        // Runs of three pixels that step along the row: at every eighth
        // phase a group reads 00001110, the protocol's ESC byte.
        return (x + y) % 16 < 3;
    default:
        return (y / 8) & 1;
    }
}

void test_frame(int q, uint8_t* frame)
{
    // QUAD_NONE only borrows the picture; the markers below still get the q that was asked for.
    const int picture = q == QUAD_NONE ? QUAD_TOP_LEFT : q;
    for (int y = 0; y < HOST_FRAME_HEIGHT; ++y)
        for (int x = 0; x < HOST_FRAME_WIDTH; ++x)
            frame[y * HOST_FRAME_WIDTH + x] = (uint8_t)pattern_pixel(picture, x, y);
    // Must come after the pixels: the border has set bytes 1..4 of row 0, which alone would read
    // as no quadrant.
    frame_set_markers(frame, q);
}

// ---- picture files

static void set_error(char* error, size_t size, const char* path, const char* what)
{
    snprintf(error, size, "%s: %s", path, what);
}

// PBM header numbers: white space and '#' comments may come before them.
static int pbm_number(FILE* f, uint32_t* value)
{
    int c = getc(f);
    for (;;) {
        // A comment is skipped up to its newline, which the next round takes as white space; at
        // end of file the digit test below fails.
        if (c == '#') {
            while (c != '\n' && c != EOF)
                c = getc(f);
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            c = getc(f);
        } else {
            break;
        }
    }
    if (c < '0' || c > '9')
        return FRAMES_BAD;
    uint32_t v = 0;
    while (c >= '0' && c <= '9') {
        // Tested before the multiplication, so v never passes 1000009 and cannot overflow.
        if (v > 100000)
            return FRAMES_BAD;
        v = v * 10 + (uint32_t)(c - '0');
        c = getc(f);
    }
    // One white-space byte ends the number; for P4 the raster follows it.
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
        return FRAMES_BAD;
    *value = v;
    return FRAMES_OK;
}

static void put_pixel(uint8_t* frame, uint32_t x, uint32_t y, int set)
{
    // Clipping is done here, so load_pbm can pass every pixel of a P1 picture wider or taller than
    // the frame.
    if (x < HOST_FRAME_WIDTH && y < HOST_FRAME_HEIGHT)
        frame[y * HOST_FRAME_WIDTH + x] = (uint8_t)(set ? 1 : 0);
}

static int load_pbm(FILE* f, bool ascii, const char* path, uint8_t* frame, char* error,
                    size_t size)
{
    uint32_t width = 0, height = 0;
    // Reading the height also takes the one byte after it, so the raster starts at the next getc.
    if (pbm_number(f, &width) != FRAMES_OK || pbm_number(f, &height) != FRAMES_OK || width == 0 ||
        height == 0) {
        set_error(error, size, path, "bad PBM header");
        return FRAMES_BAD;
    }
    // Rows below the frame are read too, so a raster that is cut short there is still refused.
    for (uint32_t y = 0; y < height; ++y) {
        if (ascii) {
            for (uint32_t x = 0; x < width; ++x) {
                int c;
                // P1 digits need no space between them: "0110" is four pixels. End of file leaves
                // the loop and fails the test below.
                do
                    c = getc(f);
                while (c == ' ' || c == '\t' || c == '\r' || c == '\n');
                if (c != '0' && c != '1') {
                    set_error(error, size, path, "PBM raster ends early or holds other than 0 and 1");
                    return FRAMES_BAD;
                }
                put_pixel(frame, x, y, c == '1');
            }
        } else {
            uint8_t row[HOST_FRAME_WIDTH / 8];
            // Rows are padded to whole bytes: a width of 10 takes 2. Bytes past the frame's width
            // are read but not kept, so the next row starts in the right place.
            const uint32_t stride = (width + 7) / 8;
            for (uint32_t i = 0; i < stride; ++i) {
                const int c = getc(f);
                if (c == EOF) {
                    set_error(error, size, path, "PBM raster ends early");
                    return FRAMES_BAD;
                }
                if (i < sizeof row)
                    row[i] = (uint8_t)c;
            }
            // Stopping at width keeps x within the bytes just filled. The leftmost pixel is the
            // top bit: x = 9 is bit 6 of row[1].
            for (uint32_t x = 0; x < width && x < HOST_FRAME_WIDTH; ++x)
                put_pixel(frame, x, y, (row[x / 8] >> (7 - x % 8)) & 1);
        }
    }
    return FRAMES_OK;
}

static uint32_t le32(const uint8_t* p)
{
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would not
    // fit when shifted by 24.
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

static int load_bmp(FILE* f, const char* path, uint8_t* frame, char* error, size_t size)
{
    uint8_t h[54];
    // load_picture has already read these two bytes; putting them back lets the offsets below
    // count from the start of the file.
    h[0] = 'B';
    h[1] = 'M';
    // The size field is looked at only after a full read. A header under 40 bytes would not hold
    // the fields read below.
    if (fread(h + 2, 1, sizeof h - 2, f) != sizeof h - 2 || le32(h + 14) < 40) {
        set_error(error, size, path, "BMP headers incomplete");
        return FRAMES_BAD;
    }
    const uint32_t offset = le32(h + 10);
    const int32_t width = (int32_t)le32(h + 18);
    const int32_t height = (int32_t)le32(h + 22);
    if (le16(h + 28) != 1 || le32(h + 30) != 0) {
        set_error(error, size, path, "only uncompressed BMPs of 1 bit per pixel are read");
        return FRAMES_BAD;
    }
    // A negative height means the top row is stored first. INT32_MIN has no positive counterpart,
    // so it is refused before the negation.
    if (width <= 0 || height == 0 || height == INT32_MIN) {
        set_error(error, size, path, "bad BMP size");
        return FRAMES_BAD;
    }
    const bool top_down = height < 0;
    const uint32_t rows = (uint32_t)(top_down ? -height : height);
    // BMP rows are padded to 4 bytes: a width of 33 takes 8 bytes, 320 takes 40.
    const uint32_t stride = 4 * (((uint32_t)width + 31) / 32);
    uint8_t row[HOST_FRAME_WIDTH / 8];
    // A narrow row is read with its padding, a wide one only as far as the frame reaches; the seek
    // for each row skips the rest.
    const uint32_t keep = stride < sizeof row ? stride : (uint32_t)sizeof row;
    for (uint32_t y = 0; y < rows && y < HOST_FRAME_HEIGHT; ++y) {
        // In a bottom-up file of 300 rows, the picture's row 0 is stored row 299.
        const uint32_t stored = top_down ? y : rows - 1 - y;
        if (fseek(f, (long)offset + (long)stored * (long)stride, SEEK_SET) != 0 ||
            fread(row, 1, keep, f) != keep) {
            set_error(error, size, path, "BMP pixel data ends early");
            return FRAMES_BAD;
        }
        for (uint32_t x = 0; x < (uint32_t)width && x < HOST_FRAME_WIDTH; ++x)
            put_pixel(frame, x, y, (row[x / 8] >> (7 - x % 8)) & 1);
    }
    return FRAMES_OK;
}

int load_picture(const char* path, uint8_t* frame, char* error, size_t error_size)
{
    FILE* f = fopen(path, "rb");
    if (f == nullptr) {
        set_error(error, error_size, path, "cannot be opened");
        return FRAMES_BAD;
    }
    // The loaders write only pixels the picture has, so the rest must be clear beforehand. A load
    // that fails later may leave part of a picture here.
    memset(frame, 0, HOST_FRAME_BYTES);
    // Zeros make a file shorter than two bytes match no format.
    uint8_t magic[2] = {0, 0};
    int result = FRAMES_BAD;
    if (fread(magic, 1, 2, f) == 2 && magic[0] == 'P' && (magic[1] == '1' || magic[1] == '4'))
        result = load_pbm(f, magic[1] == '1', path, frame, error, error_size);
    else if (magic[0] == 'B' && magic[1] == 'M')
        result = load_bmp(f, path, frame, error, error_size);
    else
        set_error(error, error_size, path, "neither a BMP nor a PBM (P1/P4) file");
    fclose(f);
    return result;
}

// ---- source "test": the built-in frames, by default one per quadrant

enum { MAX_TEST_FRAMES = 64 };
// One run at a time: test_begin fills this list and test_next walks it, so a new begin drops what
// was left of the run before.
static int test_quads[MAX_TEST_FRAMES];
static int test_count = 0;
static int test_next_index = 0;

static int test_begin(const char* arg, char* error, size_t size)
{
    test_count = 0;
    test_next_index = 0;
    if (*arg == '\0') {
        for (int q = 0; q < 4; ++q)
            test_quads[test_count++] = q;
        return FRAMES_OK;
    }
    const char* p = arg;
    for (;;) {
        const char* comma = strchr(p, ',');
        const size_t n = comma != nullptr ? (size_t)(comma - p) : strlen(p);
        char name[8];
        int q = QUAD_UNKNOWN;
        // A piece too long for the buffer keeps QUAD_UNKNOWN. An empty one, as in "tl,,br",
        // matches no name and is refused as well.
        if (n < sizeof name) {
            memcpy(name, p, n);
            name[n] = '\0';
            q = quadrant_from_name(name);
        }
        // The count is tested before the store, so 64 names fit and the 65th is refused.
        if (q == QUAD_UNKNOWN || test_count == MAX_TEST_FRAMES) {
            snprintf(error, size, "test:%s: want a list of tl, tr, bl, br, none (at most %d)", arg,
                     (int)MAX_TEST_FRAMES);
            return FRAMES_BAD;
        }
        test_quads[test_count++] = q;
        if (comma == nullptr)
            return FRAMES_OK;
        p = comma + 1;
    }
}

static int test_next(uint8_t* frame)
{
    if (test_next_index >= test_count)
        return FRAME_DONE;
    test_frame(test_quads[test_next_index++], frame);
    return FRAME_READY;
}

static const FrameSource test_source = {
    "test", "test[:Q,Q...]   built-in frames, Q one of tl tr bl br none (default tl,tr,bl,br)",
    test_begin, test_next};

// ---- source "file": one picture, its markers optionally forced

enum {
    MAX_PATH_TEXT = 1024,
    FILE_OWN_MARKERS = -1,  // no @Q: the picture's own top-row pixels pick
};
static char file_path[MAX_PATH_TEXT];
static int file_quad = FILE_OWN_MARKERS;
// Starts as done, so file_next hands out nothing until file_begin has succeeded.
static int file_done = 1;

static bool file_opens(const char* path)
{
    FILE* f = fopen(path, "rb");
    if (f != nullptr)
        fclose(f);
    return f != nullptr;
}

// Splits "PATH@Q" into file_path and file_quad.  A suffix that names no
// quadrant is taken as part of the file name only when such a file exists.
static int file_split_suffix(const char* arg, char* error, size_t size)
{
    // Clears the quadrant an earlier run may have set.
    file_quad = FILE_OWN_MARKERS;
    char* at = strrchr(file_path, '@');
    if (at == nullptr)
        return FRAMES_OK;
    const int q = quadrant_from_name(at + 1);
    if (q == QUAD_UNKNOWN) {
        if (file_opens(file_path))
            return FRAMES_OK;
        snprintf(error, size, "%s: @%s is not a quadrant; want @tl, @tr, @bl, @br or @none", arg,
                 at + 1);
        return FRAMES_BAD;
    }
    file_quad = q;
    *at = '\0';
    return FRAMES_OK;
}

static int file_begin(const char* arg, char* error, size_t size)
{
    const size_t n = strlen(arg);
    if (n == 0 || n >= sizeof file_path) {
        snprintf(error, size, "file: want a path");
        return FRAMES_BAD;
    }
    memcpy(file_path, arg, n + 1);
    // The suffix has to be cut off before the picture is opened.
    if (file_split_suffix(arg, error, size) != FRAMES_OK)
        return FRAMES_BAD;
    // Read it once now so that a bad file is reported before the session.
    static uint8_t probe[HOST_FRAME_BYTES];
    if (load_picture(file_path, probe, error, size) != FRAMES_OK)
        return FRAMES_BAD;
    file_done = 0;
    return FRAMES_OK;
}

static int file_next(uint8_t* frame)
{
    char error[128];
    // A picture that no longer loads ends the run like a finished one; the message is dropped.
    if (file_done || load_picture(file_path, frame, error, sizeof error) != FRAMES_OK)
        return FRAME_DONE;
    file_done = 1;
    // Loading overwrites the whole frame, so forced markers go in afterwards.
    if (file_quad != FILE_OWN_MARKERS)
        frame_set_markers(frame, file_quad);
    return FRAME_READY;
}

static const FrameSource file_source = {
    "file", "[file:]PATH[@Q] a BMP or PBM picture; @Q sets its markers for quadrant Q",
    file_begin, file_next};

const FrameSource* const frame_sources[] = {&test_source, &file_source, nullptr};

const FrameSource* frame_source_for(const char* frames_arg, const char** arg)
{
    // Only the first colon splits: "file:a:b.bmp" gives the path "a:b.bmp".
    const char* colon = strchr(frames_arg, ':');
    const size_t n = colon != nullptr ? (size_t)(colon - frames_arg) : strlen(frames_arg);
    for (const FrameSource* const* s = frame_sources; *s != nullptr; ++s) {
        // The lengths must agree too, or "te" would match "test". Without a colon the source gets
        // an empty text, which test_begin takes as its default list.
        if (strlen((*s)->name) == n && strncmp(frames_arg, (*s)->name, n) == 0) {
            *arg = colon != nullptr ? colon + 1 : frames_arg + n;
            return *s;
        }
    }
    *arg = frames_arg;
    // The argument is passed on uncut, so a path with a colon after an unknown word, such as
    // "C:pic.bmp", stays whole.
    return &file_source;
}
