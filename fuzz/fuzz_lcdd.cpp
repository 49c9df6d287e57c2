// The LCDd module under a server that calls its entry points in any order
// with any arguments after init, while opens and writes of the line fail at
// input-chosen places and the clock jumps.  After every flush the sender
// thread is waited for, and while the line is up the panel, decoded from
// the bytes that reached the recording link, must equal the module's own
// picture (inverted with Reverse).  Close must leave the port closed.
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "brell_lcdd.h"
#include "fake_lcdd.h"
#include "fuzz_input.h"
#include "lcdd_api.h"
#include "panelsim_decoder.h"
#include "recording_link.h"

// The module's clock (the sender thread reads it too) and LCDd's log,
// which swallows the messages.
static std::atomic<int64_t> fuzz_now{0};
int64_t lcdd_now_ms(void) { return fuzz_now; }
extern "C" __attribute__((visibility("default"))) void report(int, const char*, ...) {}

namespace {

// Fonts written once: the default cell, cells narrower and shorter than the
// icons' designs, wide cells over two bytes; glyphs of fixed noise.
std::vector<std::string> font_paths;

void write_fonts()
{
    char dir[] = "/tmp/brell-fuzz-lcdd.XXXXXX";
    if (mkdtemp(dir) == nullptr)
        abort();
    const int sizes[][2] = {{8, 16}, {5, 7}, {12, 24}, {32, 64}};
    uint32_t noise = 12345;
    for (const auto& size : sizes) {
        TestFont f;
        f.width = size[0];
        f.height = size[1];
        const int bytes = (f.width + 7) / 8 * f.height;
        for (int g = 0; g < 256; ++g)
            for (int i = 0; i < bytes; ++i) {
                noise = noise * 1103515245u + 12345u;
                f.glyphs[g].push_back((uint8_t)(noise >> 16));
            }
        const std::string path = std::string(dir) + "/font" + std::to_string(font_paths.size()) + ".psf";
        const std::vector<uint8_t> data = psf2_bytes(f);
        FILE* out = fopen(path.c_str(), "wb");
        if (out == nullptr || fwrite(data.data(), 1, data.size(), out) != data.size())
            abort();
        fclose(out);
        font_paths.push_back(path);
    }
}

const int icons[] = {0x100, 0x101, 0x108, 0x109, 0x110, 0x111, 0x112, 0x113, 0x120, 0x121, 0x122,
                     0x128, 0x129, 0x130, 0x200, 0x201, 0x202, 0x203, 0x204, 0x205, 0x206, 0x207,
                     0x208, 0x209};

// The board behind port 0, fed by the recording link as each write
// succeeds (panel 0 is the one checked).
PanelDecoder decoder;

void feed_board(int port, const uint8_t* bytes, size_t count, void*)
{
    if (port == 0)
        decoder_feed(&decoder, bytes, count);
}

void check_panel(Driver* d, bool reverse, int step)
{
    FUZZ_CHECK(sender_wait_idle(0, 10000), "step %d: the sender thread did not finish", step);
    if (!sync_line_up(0))
        return;
    const Picture& p = *lcdd_picture(d);
    static_assert(sizeof decoder.memory == sizeof p.rows, "the board's memory is one picture");
    if (!reverse && memcmp(decoder.memory, p.rows, sizeof p.rows) == 0)
        return;
    for (int y = 0; y < BRELL_HEIGHT; ++y) {
        if (!reverse && memcmp(decoder.memory[y], p.rows[y], BRELL_ROW_BYTES) == 0)
            continue;
        for (int c = 0; c < BRELL_ROW_BYTES; ++c)
            FUZZ_CHECK(decoder.memory[y][c] == (uint8_t)(p.rows[y][c] ^ (reverse ? 0xFF : 0)),
                       "step %d: panel row %d byte column %d is %02X, the picture %02X", step, y, c,
                       decoder.memory[y][c], p.rows[y][c]);
    }
}

// The recording link in place of the serial port, for the module's panels
// too: panel n writes as port n.
void reset_recording_link()
{
    recording_link_reset();
    void* const users[LCDD_MAX_PANELS] = {recording_link_user(0), recording_link_user(1), recording_link_user(2),
                                          recording_link_user(3)};
    sync_use_transport(recording_link_ops(), users);
    recording_link_forward(feed_board, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (font_paths.empty())
        write_fonts();
    FuzzInput in = {data, size, 0};
    decoder_init(&decoder, nullptr, nullptr, nullptr);
    reset_recording_link();
    fuzz_now = 0;

    FakeLcdd& lcdd = fake_lcdd();
    Driver* d = &lcdd.driver;
    d->private_data = nullptr;
    lcdd.config.clear();
    lcdd.config["Device"] = "/dev/ttyFUZZ";
    // The background refresh's rows are the display's own copy sent again:
    // off, so the checks count the changes alone.
    lcdd.config["RefreshSeconds"] = "0";
    lcdd.config["Font"] = font_paths[in.u8() % font_paths.size()];
    const bool reverse = in.u8() & 1;
    lcdd.config["Reverse"] = reverse ? "y" : "off";
    if (in.u8() & 1)
        lcdd.config["Brightness"] = std::to_string(in.u8() * 4);
    if (in.u8() % 8 == 0)
        recording_link_queue_open_result(BRELL_OPEN_CANNOT_OPEN);
    if (brell_lcdd_init(d) != 0) {
        FUZZ_CHECK(d->private_data == nullptr, "a failed init left private data");
        return 0;
    }
    FUZZ_CHECK(brell_lcdd_width(d) == 640 / brell_lcdd_cellwidth(d), "width %d", brell_lcdd_width(d));
    FUZZ_CHECK(brell_lcdd_height(d) == 480 / brell_lcdd_cellheight(d), "height %d", brell_lcdd_height(d));
    check_panel(d, reverse, -1);

    char text[40];
    for (int step = 0; step < 300 && !in.empty(); ++step) {
        const int x = in.slot(), y = in.slot();
        switch (in.u8() % 16) {
        case 0: {
            const size_t n = in.u8() % sizeof text;
            for (size_t i = 0; i + 1 < n; ++i)
                text[i] = (char)(in.u8() | 1);  // no NUL inside
            text[n ? n - 1 : 0] = '\0';
            brell_lcdd_string(d, x, y, text);
            break;
        }
        case 1: brell_lcdd_chr(d, x, y, (char)in.u8()); break;
        case 2: brell_lcdd_hbar(d, x, y, in.slot(), in.slot(), 0); break;
        case 3: brell_lcdd_vbar(d, x, y, in.slot(), in.slot(), 0); break;
        case 4: {
            const uint8_t pick = in.u8();
            brell_lcdd_icon(d, x, y, pick < 240 ? icons[pick % (sizeof icons / sizeof icons[0])] : in.slot());
            break;
        }
        case 5: brell_lcdd_num(d, x, in.u8() < 240 ? in.u8() % 11 : y); break;
        case 6: brell_lcdd_cursor(d, x, y, in.u8() % 6); break;
        case 7: brell_lcdd_clear(d); break;
        case 8: brell_lcdd_backlight(d, in.u8() & 1); break;
        case 9:
            brell_lcdd_set_brightness(d, in.u8() & 1, in.slot());
            FUZZ_CHECK(brell_lcdd_get_brightness(d, LCDD_BACKLIGHT_ON) >= 0 &&
                           brell_lcdd_get_brightness(d, LCDD_BACKLIGHT_ON) <= 1000,
                       "brightness %d", brell_lcdd_get_brightness(d, LCDD_BACKLIGHT_ON));
            break;
        case 10: {
            // A write ahead fails, or every write, or none any more.
            const uint8_t how = in.u8();
            const LinkStatus status = how & 1 ? LINK_SHORT : LINK_OS_ERROR;
            if (how < 200)
                recording_link_fail_write(recording_link_writes().size() + in.u8() % 64, status);
            else
                recording_link_fail_all_writes(how < 228 ? status : LINK_OK);
            break;
        }
        case 11:
            if (in.u8() & 1)
                recording_link_queue_open_result(BRELL_OPEN_CANNOT_OPEN - in.u8() % 3);
            break;
        case 12: brell_lcdd_get_info(d); break;
        default:
            fuzz_now += in.u8() * 10;
            brell_lcdd_flush(d);
            check_panel(d, reverse, step);
            break;
        }
    }
    brell_lcdd_flush(d);
    check_panel(d, reverse, INT_MAX);
    brell_lcdd_close(d);
    FUZZ_CHECK(!recording_link_port_is_open(0), "close left the port open");
    FUZZ_CHECK(d->private_data == nullptr, "close left private data");
    return 0;
}
