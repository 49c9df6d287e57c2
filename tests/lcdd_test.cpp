// The LCDd module's entry points against the recording link: the exact
// writes of init, of change-only flushes, of close and of a lost line, with
// small fonts written by the test so every glyph byte is known.
#include <gtest/gtest.h>
#include <stdarg.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "brell_lcdd.h"
#include "expected_writes.h"
#include "fake_lcdd.h"
#include "lcdd_api.h"
#include "panelsim_decoder.h"
#include "process.h"
#include "recording_link.h"

using expected::Bytes;
using expected::Writes;
using expected::operator+;

// The module's clock and LCDd's log, as this binary provides them.
// The sender thread reads the clock too.
static std::atomic<int64_t> fake_now{0};
int64_t lcdd_now_ms(void) { return fake_now; }

static std::vector<std::pair<int, std::string>> reports;
extern "C" __attribute__((visibility("default"))) void report(int level, const char* format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    reports.push_back({level, line});
}

namespace {

// Fixture glyphs, 8x16.  'A' and 'B' share rows 1, 3, 4 and 6; row 3 is
// the ESC byte, which must go out doubled.
const std::vector<uint8_t> glyph_a = {0x00, 0x18, 0x24, 0x0E, 0x42, 0x7E, 0x42};
const std::vector<uint8_t> glyph_b = {0x00, 0x18, 0x3C, 0x0E, 0x42, 0x7C, 0x42};
const std::vector<uint8_t> glyph_1 = {0x00, 0x08, 0x18, 0x08, 0x08, 0x1C};
const std::vector<uint8_t> glyph_colon = {0x00, 0x00, 0x18, 0x00, 0x18};

TestFont font_8x16()
{
    TestFont f;
    f.glyphs = {{'A', glyph_a}, {'B', glyph_b}, {'1', glyph_1}, {':', glyph_colon}};
    return f;
}

// One row span as the module must send it: address, then the data bytes.
Writes span(uint32_t byte_column, uint32_t y, const Bytes& bytes)
{
    Bytes doubled;
    for (uint8_t b : bytes)
        expected::push_data(doubled, b);
    return {expected::address(byte_column * 8, y), doubled};
}

// The recording link in place of the serial port, for the module's panels
// too: panel n writes as port n.
void reset_recording_link()
{
    recording_link_reset();
    void* const users[LCDD_MAX_PANELS] = {recording_link_user(0), recording_link_user(1), recording_link_user(2),
                                          recording_link_user(3)};
    sync_use_transport(recording_link_ops(), users);
}

class LcddModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_recording_link();
        reports.clear();
        fake_now = 0;
        lcdd().config.clear();
        use_font(font_8x16());
        lcdd().config["Device"] = "/dev/ttyTEST";
        // The exact-write tests count every byte of a change: no background
        // refresh (its own tests turn it on).
        lcdd().config["RefreshSeconds"] = "0";
    }
    void TearDown() override
    {
        if (started)
            brell_lcdd_close(d());
    }
    FakeLcdd& lcdd() { return fake_lcdd(); }
    Driver* d() { return &fake_lcdd().driver; }

    void use_font(const TestFont& f)
    {
        const std::string path = dir.path + "/font" + std::to_string(fonts++) + ".psf";
        ASSERT_TRUE(write_file(path, psf2_bytes(f)));
        lcdd().config["Font"] = path;
    }
    void start()
    {
        ASSERT_EQ(brell_lcdd_init(d()), 0) << (reports.empty() ? "" : reports.back().second);
        started = true;
        mark();
    }
    // Writes made since the last mark().
    void mark() { marked = recording_link_writes().size(); }
    Writes since_mark() { return recording_link_writes_from(marked); }
    // A flush as the tests see it: what the sender thread sent for it.
    void flush_and_wait()
    {
        brell_lcdd_flush(d());
        EXPECT_TRUE(sender_wait_idle(0, 10000)) << "the sender thread did not finish";
    }
    Writes flush()
    {
        mark();
        flush_and_wait();
        Writes out = since_mark();
        mark();
        return out;
    }

    TempDir dir;
    int fonts = 0;
    bool started = false;
    size_t marked = 0;
};

Writes full_paint(int pwm, uint8_t fill)
{
    Writes w = {expected::pwm(pwm)};
    for (uint32_t y = 0; y < 480; ++y)
        w = w + span(0, y, Bytes(80, fill));
    return w;
}

TEST_F(LcddModule, InitOpensThePortAndPaintsTheWholePanelOnce)
{
    struct Case {
        const char* reverse;     // nullptr: key absent
        const char* brightness;  // nullptr: key absent
        int pwm;
        uint8_t fill;
    };
    const Case cases[] = {
        {nullptr, nullptr, 153, 0x00},  // defaults: 600 promille
        {"yes", "1000", 255, 0xFF},     // light on dark: every byte inverted
        {"no", "55", 14, 0x00},         // PWM byte 0x0E goes out doubled
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.brightness ? c.brightness : "default");
        reset_recording_link();
        lcdd().config.erase("Reverse");
        lcdd().config.erase("Brightness");
        if (c.reverse)
            lcdd().config["Reverse"] = c.reverse;
        if (c.brightness)
            lcdd().config["Brightness"] = c.brightness;
        start();
        const auto& got = recording_link_writes();
        const Writes want = full_paint(c.pwm, c.fill);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(got[i].bytes, want[i]) << "write " << i;
        EXPECT_EQ(recording_link_opened_names(), std::vector<std::string>{"/dev/ttyTEST"});
        EXPECT_EQ(recording_link_last_baud(), 1000000u);
        EXPECT_EQ(recording_link_write_limit(), 1000u);
        EXPECT_EQ(brell_lcdd_width(d()), 80);
        EXPECT_EQ(brell_lcdd_height(d()), 30);
        EXPECT_TRUE(flush().empty());
        brell_lcdd_close(d());
        started = false;
    }
}

// A session as LCDd runs it: each frame is clear, draw, flush.
TEST_F(LcddModule, FlushSendsOnlyTheChangedByteColumnsOfChangedRows)
{
    start();
    Writes bar_rows, bar_grows, cleared;
    for (uint32_t y = 17; y <= 30; ++y) {  // cell row 2 less a pixel above and below
        bar_rows = bar_rows + span(0, y, Bytes(5, 0xFF));
        bar_grows = bar_grows + span(5, y, {0x80});
    }
    Writes char_a, char_b_over_a;
    for (uint32_t r = 1; r <= 6; ++r) {
        char_a = char_a + span(14, r, {glyph_a[r]});
        cleared = cleared + span(14, r, {0x00});
    }
    for (uint32_t y = 17; y <= 30; ++y)
        cleared = cleared + span(0, y, Bytes(6, 0x00));
    char_b_over_a = span(14, 2, {0x3C}) + span(14, 5, {0x7C});

    struct Step {
        const char* name;
        void (*draw)(Driver*);
        Writes want;
    };
    const Step steps[] = {
        // Byte column 14 makes the address's column byte 0x0E: doubled.
        {"one character", [](Driver* d) { brell_lcdd_string(d, 15, 1, "A"); }, char_a},
        {"same again", [](Driver* d) { brell_lcdd_chr(d, 15, 1, 'A'); }, {}},
        {"character changed", [](Driver* d) { brell_lcdd_string(d, 15, 1, "B"); }, char_b_over_a},
        {"bar at half",
         [](Driver* d) {
             brell_lcdd_string(d, 15, 1, "B");
             brell_lcdd_hbar(d, 1, 2, 10, 500, 0);
         },
         bar_rows},
        // LCDd sends floor(1000 * 41 / 80) = 512 for 41 of 80 pixels.
        {"bar one pixel longer",
         [](Driver* d) {
             brell_lcdd_string(d, 15, 1, "B");
             brell_lcdd_hbar(d, 1, 2, 10, 512, 0);
         },
         bar_grows},
        {"clear", [](Driver*) {}, cleared},
        {"nothing", [](Driver*) {}, {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        brell_lcdd_clear(d());
        s.draw(d());
        const Writes got = flush();
        ASSERT_EQ(got.size(), s.want.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], s.want[i]) << "write " << i;
    }
}

TEST_F(LcddModule, WideCellsSpanTheByteColumnsTheyTouch)
{
    TestFont f;
    f.width = 12;
    f.height = 24;
    f.glyphs['A'] = {0xFF, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x10};  // rows 0 and 5
    use_font(f);
    start();
    EXPECT_EQ(brell_lcdd_width(d()), 53);
    EXPECT_EQ(brell_lcdd_height(d()), 20);
    EXPECT_EQ(brell_lcdd_cellwidth(d()), 12);
    EXPECT_EQ(brell_lcdd_cellheight(d()), 24);
    brell_lcdd_string(d(), 2, 2, "A");  // pixels x 12..23, rows 24..47
    const Writes want = span(1, 24, {0x0F, 0xFF}) + span(1, 29, {0x08, 0x01});
    EXPECT_EQ(flush(), want);
}

TEST_F(LcddModule, CloseClearsThePanelThenSendsTheOffValueAndCloses)
{
    lcdd().config["OffBrightness"] = "100";
    start();
    brell_lcdd_string(d(), 1, 1, "A");
    flush();
    brell_lcdd_close(d());
    started = false;
    Writes want;
    for (uint32_t r = 1; r <= 6; ++r)
        want = want + span(0, r, {0x00});
    want.push_back(expected::pwm(26));
    EXPECT_EQ(since_mark(), want);
    EXPECT_EQ(recording_link_closes(), 1);
    EXPECT_FALSE(recording_link_is_open());
    EXPECT_EQ(recording_link_write_limit(), 0u);
}

TEST_F(LcddModule, BacklightAndBrightnessSendOnlyThePwmValue)
{
    start();
    brell_lcdd_backlight(d(), LCDD_BACKLIGHT_OFF);
    EXPECT_EQ(flush(), Writes{expected::pwm(0)});
    brell_lcdd_set_brightness(d(), LCDD_BACKLIGHT_ON, 1000);
    brell_lcdd_backlight(d(), LCDD_BACKLIGHT_ON);
    EXPECT_EQ(flush(), Writes{expected::pwm(255)});
    brell_lcdd_backlight(d(), LCDD_BACKLIGHT_ON);
    EXPECT_TRUE(flush().empty());
}

// Feeds the successful writes since `from` to the decoder.
void decode_since(PanelDecoder* decoder, size_t from)
{
    const auto& all = recording_link_writes();
    for (size_t i = from; i < all.size(); ++i)
        if (all[i].status == LINK_OK)
            decoder_feed(decoder, all[i].bytes.data(), all[i].bytes.size());
}

bool panel_shows_picture(const PanelDecoder& decoder, bool reverse)
{
    const Picture& p = *lcdd_picture(&fake_lcdd().driver);
    for (int y = 0; y < 480; ++y)
        for (int c = 0; c < 80; ++c)
            if (decoder.memory[y][c] != (uint8_t)(p.rows[y][c] ^ (reverse ? 0xFF : 0)))
                return false;
    return true;
}

TEST_F(LcddModule, ChangeOnlyFlushesKeepThePanelEqualToThePicture)
{
    static PanelDecoder decoder;
    for (const char* reverse : {"no", "yes"}) {
        SCOPED_TRACE(reverse);
        reset_recording_link();
        lcdd().config["Reverse"] = reverse;
        decoder_init(&decoder, nullptr, nullptr, nullptr);
        start();
        decode_since(&decoder, 0);
        std::mt19937 rng(7);
        auto pick = [&](int n) { return (int)(rng() % (uint32_t)n); };
        for (int frame = 0; frame < 200; ++frame) {
            brell_lcdd_clear(d());
            for (int w = pick(6); w > 0; --w) {
                const int x = pick(82), y = pick(32);
                switch (pick(5)) {
                case 0: brell_lcdd_string(d(), x, y, pick(2) ? "AB1:A" : "B"); break;
                case 1: brell_lcdd_hbar(d(), x, y, pick(20), pick(1100) - 50, 0); break;
                case 2: brell_lcdd_vbar(d(), x, y, pick(8), pick(1100) - 50, 0); break;
                case 3: brell_lcdd_icon(d(), x, y, pick(2) ? 0x109 : 0x204); break;
                default: brell_lcdd_num(d(), x, pick(11)); break;
                }
            }
            if (pick(4) == 0)
                brell_lcdd_cursor(d(), pick(81), pick(31), pick(2) ? LCDD_CURSOR_BLOCK : LCDD_CURSOR_UNDER);
            mark();
            flush_and_wait();
            decode_since(&decoder, marked);
            ASSERT_TRUE(panel_shows_picture(decoder, reverse[0] == 'y')) << "frame " << frame;
        }
        brell_lcdd_close(d());
        started = false;
    }
}

TEST_F(LcddModule, LostLineEndsTheFlushAndIsReopenedAtMostOnceASecond)
{
    for (LinkStatus failure : {LINK_SHORT, LINK_OS_ERROR}) {
        SCOPED_TRACE(failure);
        reset_recording_link();
        fake_now = 0;
        start();
        brell_lcdd_string(d(), 1, 1, "AB");
        recording_link_fail_write(marked + 3, failure);  // data of the second row
        EXPECT_EQ(flush().size(), 4u) << "nothing after the failed write";
        EXPECT_EQ(recording_link_closes(), 1);
        EXPECT_FALSE(sync_line_up(0));
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().first, REPORT_WARNING);

        fake_now = 999;  // not yet a second: no attempt
        EXPECT_TRUE(flush().empty());
        EXPECT_EQ(recording_link_opened_names().size(), 1u);

        fake_now = 1000;  // the device is still gone
        recording_link_queue_open_result(BRELL_OPEN_CANNOT_OPEN);
        EXPECT_TRUE(flush().empty());
        EXPECT_EQ(recording_link_opened_names().size(), 2u);
        fake_now = 1999;
        EXPECT_TRUE(flush().empty());
        EXPECT_EQ(recording_link_opened_names().size(), 2u);

        fake_now = 2000;  // back: PWM and the whole picture
        brell_lcdd_string(d(), 1, 2, "B");
        const size_t repaint = recording_link_writes().size();
        const Writes got = flush();
        EXPECT_EQ(recording_link_opened_names().size(), 3u);
        ASSERT_EQ(got.size(), 961u);
        EXPECT_EQ(got[0], expected::pwm(153));
        static PanelDecoder decoder;
        decoder_init(&decoder, nullptr, nullptr, nullptr);
        decode_since(&decoder, repaint);
        EXPECT_TRUE(panel_shows_picture(decoder, false));
        EXPECT_TRUE(flush().empty());
        brell_lcdd_close(d());
        started = false;
    }
}

// LCDd's thread never waits for the line: flush hands the picture over and
// returns while the sender thread is stuck in a write; a picture overtaken
// while the line was held never goes out, the latest one does.
TEST_F(LcddModule, FlushReturnsAtOnceAndTheLatestPictureWins)
{
    start();
    recording_link_hold_writes(true);
    brell_lcdd_string(d(), 1, 1, "A");
    const long long t0 = monotonic_ms();
    brell_lcdd_flush(d());
    ASSERT_TRUE(recording_link_wait_for_held_write(5000)) << "the sender did not start sending";
    brell_lcdd_clear(d());
    brell_lcdd_string(d(), 1, 1, "B");  // overtaken before it is sent
    brell_lcdd_flush(d());
    brell_lcdd_clear(d());
    brell_lcdd_string(d(), 1, 1, "AA");
    brell_lcdd_flush(d());
    const long long held_ms = monotonic_ms() - t0;
    EXPECT_TRUE(recording_link_writes().size() == (size_t)marked) << "nothing through while held";
    recording_link_hold_writes(false);
    ASSERT_TRUE(sender_wait_idle(0, 10000));
    EXPECT_LT(held_ms, 1000) << "flush waited for the held line";
    Writes want;
    for (uint32_t r = 1; r <= 6; ++r)
        want = want + span(0, r, {glyph_a[r]});
    for (uint32_t r = 1; r <= 6; ++r)
        want = want + span(1, r, {glyph_a[r]});
    EXPECT_EQ(since_mark(), want);
}

// Two panels on one LCDd: the module loaded once, two instances, each with
// its own section, device, font and picture, on a port of its own.
TEST_F(LcddModule, TwoPanelsEachWithTheirOwnSectionDeviceFontAndLine)
{
    TestFont wide;
    wide.width = 12;
    wide.height = 24;
    wide.glyphs['A'] = {0xFF, 0xF0};
    const std::string wide_path = dir.path + "/wide.psf";
    ASSERT_TRUE(write_file(wide_path, psf2_bytes(wide)));
    lcdd().sections["brell2"] = {{"Device", "/dev/ttyTWO"}, {"Font", wide_path}, {"Reverse", "y"}};
    Driver second = fake_lcdd().driver;
    second.name = (char*)"brell2";
    second.private_data = nullptr;

    start();
    ASSERT_EQ(brell_lcdd_init(&second), 0) << (reports.empty() ? "" : reports.back().second);
    EXPECT_EQ(recording_link_opened_names(), (std::vector<std::string>{"/dev/ttyTEST", "/dev/ttyTWO"}));
    EXPECT_NE(second.private_data, d()->private_data);
    EXPECT_EQ(brell_lcdd_width(d()), 80);
    EXPECT_EQ(brell_lcdd_width(&second), 53);
    EXPECT_EQ(brell_lcdd_cellheight(&second), 24);

    // The same calls on both: each draws with its own font, onto its own line.
    for (Driver* drv : {d(), &second}) {
        brell_lcdd_string(drv, 2, 1, "A");
        brell_lcdd_flush(drv);
    }
    ASSERT_TRUE(sender_wait_idle(0, 10000));
    ASSERT_TRUE(sender_wait_idle(1, 10000));
    static PanelDecoder decoders[2];
    for (int port = 0; port < 2; ++port) {
        SCOPED_TRACE(port);
        decoder_init(&decoders[port], nullptr, nullptr, nullptr);
        for (const LinkWrite& w : recording_link_writes())
            if (w.port == port && w.status == LINK_OK)
                decoder_feed(&decoders[port], w.bytes.data(), w.bytes.size());
        const Picture& p = *lcdd_picture(port == 0 ? d() : &second);
        const uint8_t invert = port == 1 ? 0xFF : 0x00;
        int wrong = 0;
        for (int y = 0; y < 480; ++y)
            for (int c = 0; c < 80; ++c)
                wrong += decoders[port].memory[y][c] != (uint8_t)(p.rows[y][c] ^ invert);
        EXPECT_EQ(wrong, 0);
    }
    EXPECT_EQ(lcdd_picture(d())->rows[1][1], glyph_a[1]) << "8-pixel cells: byte column 1";
    EXPECT_EQ(lcdd_picture(&second)->rows[0][1], 0x0F) << "12-pixel cells: x 12..23";

    // The first closes; the second goes on alone on its own line.
    brell_lcdd_close(d());
    started = false;
    EXPECT_FALSE(recording_link_port_is_open(0));
    EXPECT_TRUE(recording_link_port_is_open(1));
    mark();
    brell_lcdd_clear(&second);
    brell_lcdd_flush(&second);
    ASSERT_TRUE(sender_wait_idle(1, 10000));
    const Writes want = span(1, 0, {0xFF, 0xFF});  // cleared, inverted
    Writes got;
    for (size_t i = marked; i < recording_link_writes().size(); ++i) {
        EXPECT_EQ(recording_link_writes()[i].port, 1);
        got.push_back(recording_link_writes()[i].bytes);
    }
    EXPECT_EQ(got, want);
    brell_lcdd_close(&second);
    EXPECT_FALSE(recording_link_port_is_open(1));
}

// LCDd may flush rarely (a static screen): the sender thread retries a lost
// line by itself, still at most once a second, and paints the latest picture.
TEST_F(LcddModule, LostLineIsRetriedWithoutFurtherFlushes)
{
    start();
    brell_lcdd_string(d(), 1, 1, "A");
    recording_link_fail_write(marked, LINK_SHORT);
    flush();
    ASSERT_FALSE(sync_line_up(0));
    EXPECT_EQ(recording_link_open_count(), 1u);
    usleep(300000);  // several of the thread's polls, the clock standing still
    EXPECT_EQ(recording_link_open_count(), 1u) << "reopened within the second";
    fake_now = 1000;
    const long long deadline = monotonic_ms() + 5000;
    while (recording_link_open_count() < 2 && monotonic_ms() < deadline)
        usleep(10000);
    ASSERT_EQ(recording_link_open_count(), 2u);
    ASSERT_TRUE(sender_wait_idle(0, 10000));
    EXPECT_TRUE(sync_line_up(0));
    static PanelDecoder decoder;
    decoder_init(&decoder, nullptr, nullptr, nullptr);
    const auto& all = recording_link_writes();
    size_t repaint = all.size() - 961;  // PWM and 480 rows of address and data
    for (size_t i = repaint; i < all.size(); ++i)
        decoder_feed(&decoder, all[i].bytes.data(), all[i].bytes.size());
    EXPECT_TRUE(panel_shows_picture(decoder, false));
}

TEST_F(LcddModule, FailedInitPaintLeavesTheModuleServing)
{
    recording_link_fail_write(0, LINK_OS_ERROR);  // the PWM value
    start();
    EXPECT_EQ(recording_link_writes().size(), 1u);
    EXPECT_FALSE(sync_line_up(0));
    fake_now = 1000;
    EXPECT_EQ(flush(), full_paint(153, 0x00));
}

TEST_F(LcddModule, BadSettingsFailInitWithAMessageAndOpenNothing)
{
    const std::string not_psf = dir.path + "/not.psf";
    ASSERT_TRUE(write_file(not_psf, Bytes(100, 0x41)));
    TestFont huge;
    huge.width = 40;
    const std::string too_wide = dir.path + "/wide.psf";
    ASSERT_TRUE(write_file(too_wide, psf2_bytes(huge)));
    struct Case {
        const char* key;
        std::string value;
        const char* message;
    };
    const Case cases[] = {
        {"Brightness", "1001", "Brightness=1001 is not a number from 0 to 1000"},
        {"Brightness", "12x", "Brightness=12x is not a number"},
        {"OffBrightness", "-1", "OffBrightness=-1 is not a number"},
        {"Reverse", "maybe", "Reverse=maybe is neither yes nor no"},
        {"RefreshSeconds", "86401", "RefreshSeconds=86401 is not a number from 0 to 86400"},
        {"Device", "", "Device must be a path"},
        {"Font", "/nonexistent/font.psf", "Font /nonexistent/font.psf cannot be read"},
        {"Font", not_psf, "is not a PSF console font"},
        {"Font", too_wide, "has cells larger than 32x64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        SetUp();
        lcdd().config[c.key] = c.value;
        EXPECT_LT(brell_lcdd_init(d()), 0);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().first, REPORT_ERROR);
        EXPECT_NE(reports.back().second.find(c.message), std::string::npos) << reports.back().second;
        EXPECT_TRUE(recording_link_opened_names().empty());
    }
    SetUp();
    recording_link_queue_open_result(BRELL_OPEN_CANNOT_OPEN);
    EXPECT_LT(brell_lcdd_init(d()), 0);
    ASSERT_FALSE(reports.empty());
    EXPECT_NE(reports.back().second.find("cannot open Device /dev/ttyTEST: the recording link refused "
                                         "the open"),
              std::string::npos) << reports.back().second;
    EXPECT_TRUE(recording_link_writes().empty());
}

// Pixel (x, y) of the module's picture.
int pixel(int x, int y) { return (lcdd_picture(&fake_lcdd().driver)->rows[y][x >> 3] >> (7 - (x & 7))) & 1; }

TEST_F(LcddModule, EveryIconDrawsItsOwnGlyphInsideItsCells)
{
    start();
    const int one_cell[] = {0x100, 0x108, 0x109, 0x110, 0x111, 0x112, 0x113, 0x120,
                            0x121, 0x122, 0x128, 0x129, 0x130};
    const int two_cells[] = {0x200, 0x201, 0x202, 0x203, 0x204, 0x205, 0x206, 0x207, 0x208};
    std::vector<std::vector<int>> seen;
    auto check = [&](int icon, int cells) {
        SCOPED_TRACE(icon);
        brell_lcdd_clear(d());
        EXPECT_EQ(brell_lcdd_icon(d(), 4, 3, icon), 0);
        std::vector<int> set;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                if (pixel(x, y)) {
                    set.push_back(y * 640 + x);
                    EXPECT_TRUE(x >= 24 && x < 24 + 8 * cells && y >= 32 && y < 48) << x << "," << y;
                }
        EXPECT_FALSE(set.empty());
        for (const auto& other : seen)
            EXPECT_NE(set, other) << "same glyph as an earlier icon";
        seen.push_back(set);
    };
    for (int icon : one_cell)
        check(icon, 1);
    for (int icon : two_cells)
        check(icon, 2);
    brell_lcdd_clear(d());
    EXPECT_EQ(brell_lcdd_icon(d(), 4, 3, 0x101), -1);
    EXPECT_TRUE(flush().empty()) << "an unknown icon draws nothing";
}

int block_cursor_over_a(int x, int y)
{
    if (x >= 8 || y >= 16)
        return 0;
    const uint8_t row = y < (int)glyph_a.size() ? glyph_a[y] : 0;
    return 1 - ((row >> (7 - x)) & 1);
}

TEST_F(LcddModule, BigNumbersVerticalBarsAndCursorsToThePixel)
{
    start();
    struct Case {
        const char* name;
        void (*draw)(Driver*);
        int (*want)(int x, int y);
    };
    const Case cases[] = {
        // Digit 1 three times the font's width and four times its height:
        // cells 1..3 of rows 0..3, from the top as LCDd's own big numbers.
        {"num 1", [](Driver* d) { brell_lcdd_num(d, 2, 1); },
         [](int x, int y) {
             if (x < 8 || x >= 32 || y >= 64)
                 return 0;
             const int r = y / 4;
             const uint8_t row = r < (int)glyph_1.size() ? glyph_1[r] : 0;
             return (row >> (7 - (x - 8) / 3)) & 1;
         }},
        // The colon takes one cell: the middle third of its glyph at the
        // digits' scale (glyph columns 2.67..5.33, so its dots 3 and 4).
        {"num colon", [](Driver* d) { brell_lcdd_num(d, 1, 10); },
         [](int x, int y) {
             if (x >= 8 || y >= 64)
                 return 0;
             const int r = y / 4;
             const uint8_t row = r < (int)glyph_colon.size() ? glyph_colon[r] : 0;
             return (row >> (7 - (x + 8) / 3)) & 1;
         }},
        // As LCDd calls it, len reaching the top: 6 cells of 16 rows at 250
        // promille are 24 rows up from the bottom of row 5 (y 95), a pixel
        // in from each side; the character above stays.
        {"vbar", [](Driver* d) {
             brell_lcdd_chr(d, 3, 1, 'A');
             brell_lcdd_vbar(d, 3, 6, 6, 250, 0);
         },
         [](int x, int y) {
             if (y < 16 && x >= 16 && x < 24)
                 return y < (int)glyph_a.size() ? (glyph_a[y] >> (23 - x)) & 1 : 0;
             return (int)(x >= 17 && x <= 22 && y >= 72 && y <= 95);
         }},
        {"block cursor inverts", [](Driver* d) {
             brell_lcdd_chr(d, 1, 1, 'A');
             brell_lcdd_cursor(d, 1, 1, LCDD_CURSOR_BLOCK);
         },
         block_cursor_over_a},
        // The server's own cursor for drivers without one is a block too.
        {"default cursor is the block", [](Driver* d) {
             brell_lcdd_chr(d, 1, 1, 'A');
             brell_lcdd_cursor(d, 1, 1, LCDD_CURSOR_DEFAULT_ON);
         },
         block_cursor_over_a},
        {"underline cursor", [](Driver* d) { brell_lcdd_cursor(d, 2, 1, LCDD_CURSOR_UNDER); },
         [](int x, int y) { return (int)(x >= 8 && x < 16 && y >= 14 && y < 16); }},
        {"cursor off", [](Driver* d) { brell_lcdd_cursor(d, 2, 1, LCDD_CURSOR_OFF); },
         [](int, int) { return 0; }},
        // It blinks: the second half of each second leaves the character bare.
        {"block cursor in its dark half", [](Driver* d) {
             fake_now = 1500;
             brell_lcdd_chr(d, 1, 1, 'A');
             brell_lcdd_cursor(d, 1, 1, LCDD_CURSOR_BLOCK);
             brell_lcdd_cursor(d, 2, 1, LCDD_CURSOR_UNDER);
             brell_lcdd_cursor(d, 3, 1, LCDD_CURSOR_DEFAULT_ON);
             fake_now = 0;
         },
         [](int x, int y) {
             if (x >= 8 || y >= 16)
                 return 0;
             const uint8_t row = y < (int)glyph_a.size() ? glyph_a[y] : 0;
             return (row >> (7 - x)) & 1;
         }},
        {"block cursor back after a second", [](Driver* d) {
             fake_now = 2499;
             brell_lcdd_chr(d, 1, 1, 'A');
             brell_lcdd_cursor(d, 1, 1, LCDD_CURSOR_BLOCK);
             fake_now = 0;
         },
         block_cursor_over_a},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        brell_lcdd_clear(d());
        c.draw(d());
        int wrong = 0;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                wrong += pixel(x, y) != c.want(x, y);
        EXPECT_EQ(wrong, 0);
    }
}

// Set pixels of the whole picture.
int set_pixels()
{
    int n = 0;
    for (const auto& row : lcdd_picture(&fake_lcdd().driver)->rows)
        for (uint8_t b : row)
            n += __builtin_popcount(b);
    return n;
}

// LCDd passes icon x/y, num x and vbar y on unchecked.  With 8x16 cells,
// column 536870913 times 8 and row 268435457 times 16 are 2^32: in 32 bits
// they wrapped to the first cell, and the extremes overflowed outright.
TEST_F(LcddModule, CoordinatesOffTheGridDrawNothingWhateverTheirSize)
{
    start();
    const int lo = INT_MIN, hi = INT_MAX, wrap_x = 536870913, wrap_y = 268435457;
    struct Case {
        const char* call;
        int x, y;
    };
    const Case cases[] = {
        {"string", lo, 1}, {"string", hi, 1}, {"string", 1, lo}, {"string", 1, hi},
        {"string", 81, 1}, {"string", 1, 31}, {"string", 1, 0}, {"string", wrap_x, 1},
        {"string", 1, wrap_y},
        {"chr", lo, lo}, {"chr", hi, hi}, {"chr", 0, 1}, {"chr", 81, 30}, {"chr", wrap_x, wrap_y},
        {"hbar", lo, 1}, {"hbar", hi, hi}, {"hbar", 1, lo}, {"hbar", 81, 1}, {"hbar", 1, 31},
        {"hbar", wrap_x, 1}, {"hbar", 1, wrap_y},
        {"vbar", lo, lo}, {"vbar", hi, hi}, {"vbar", 1, lo}, {"vbar", 0, 30}, {"vbar", 81, 30},
        {"vbar", 1, 268435466}, {"vbar", wrap_x, 30},
        {"block", lo, lo}, {"block", hi, hi}, {"block", wrap_x, 1}, {"block", 1, wrap_y},
        {"block", 0, 1}, {"block", 1, 31},
        {"stop", lo, 1}, {"stop", hi, hi}, {"stop", 1, wrap_y}, {"stop", wrap_x, 1},
        {"stop", -1, 1}, {"stop", 81, 1}, {"heart", hi, lo}, {"heart", 1, 31},
        {"num", lo, 0}, {"num", hi, 0}, {"num", wrap_x, 0}, {"num", -2, 0}, {"num", 81, 0},
        {"colon", 0, 0}, {"colon", lo, 0}, {"colon", hi, 0},
        {"block cursor", lo, lo}, {"block cursor", hi, hi}, {"block cursor", wrap_x, 1},
        {"under cursor", 1, wrap_y}, {"under cursor", 1, 31}, {"under cursor", 81, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.x) + "," + std::to_string(c.y));
        brell_lcdd_clear(d());
        const std::string call = c.call;
        if (call == "string")
            brell_lcdd_string(d(), c.x, c.y, "AB");
        else if (call == "chr")
            brell_lcdd_chr(d(), c.x, c.y, 'A');
        else if (call == "hbar")
            brell_lcdd_hbar(d(), c.x, c.y, INT_MAX, 1000, 0);
        else if (call == "vbar")
            brell_lcdd_vbar(d(), c.x, c.y, 30, 1000, 0);  // LCDd: the display height
        else if (call == "block")
            EXPECT_EQ(brell_lcdd_icon(d(), c.x, c.y, LCDD_ICON_BLOCK_FILLED), 0);
        else if (call == "stop")
            EXPECT_EQ(brell_lcdd_icon(d(), c.x, c.y, LCDD_ICON_STOP), 0);
        else if (call == "heart")
            EXPECT_EQ(brell_lcdd_icon(d(), c.x, c.y, LCDD_ICON_HEART_FILLED), 0);
        else if (call == "num")
            brell_lcdd_num(d(), c.x, 8);
        else if (call == "colon")
            brell_lcdd_num(d(), c.x, 10);
        else
            brell_lcdd_cursor(d(), c.x, c.y, call == "block cursor" ? LCDD_CURSOR_BLOCK : LCDD_CURSOR_UNDER);
        EXPECT_EQ(set_pixels(), 0);
        EXPECT_TRUE(flush().empty());
    }
    // Half on the grid: only the part inside is drawn, as it would be inside.
    brell_lcdd_clear(d());
    brell_lcdd_icon(d(), 79, 1, LCDD_ICON_STOP);
    Picture whole;
    whole = *lcdd_picture(d());
    brell_lcdd_clear(d());
    brell_lcdd_icon(d(), 80, 1, LCDD_ICON_STOP);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const int want = x >= 632 ? (whole.rows[y][(x - 8) >> 3] >> (7 - (x & 7))) & 1 : 0;
            ASSERT_EQ(pixel(x, y), want) << x << "," << y;
        }
    // A bar from the last cells to far past the edge stops at the edge.
    brell_lcdd_clear(d());
    brell_lcdd_hbar(d(), 78, 1, INT_MAX, 1000, 0);
    EXPECT_EQ(set_pixels(), 3 * 8 * 14);
    brell_lcdd_clear(d());
    brell_lcdd_vbar(d(), 1, 2, INT_MAX, 1000, 0);
    EXPECT_EQ(set_pixels(), 6 * 32);
}

TEST_F(LcddModule, BooleansReadAsLcddReadsThem)
{
    struct Case {
        const char* value;
        uint8_t fill;  // of the first row, sent at init
    };
    const Case cases[] = {{"y", 0xFF}, {"Y", 0xFF}, {"yes", 0xFF}, {"on", 0xFF}, {"1", 0xFF},
                          {"True", 0xFF}, {"n", 0x00}, {"N", 0x00}, {"no", 0x00}, {"off", 0x00},
                          {"0", 0x00}, {"FALSE", 0x00}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        reset_recording_link();
        lcdd().config["Reverse"] = c.value;
        start();
        const auto& writes = recording_link_writes();
        ASSERT_GE(writes.size(), 3u);
        EXPECT_EQ(writes[2].bytes, Bytes(80, c.fill));
        brell_lcdd_close(d());
        started = false;
    }
}

// Icons of fonts narrower or shorter than the 8x8 designs are sampled down:
// every icon keeps to its cells, stays its own, and a box keeps its sides.
TEST_F(LcddModule, IconsFitCellsSmallerThanTheirDesigns)
{
    const int icons[] = {0x108, 0x109, 0x110, 0x111, 0x112, 0x113, 0x120, 0x121, 0x122,
                         0x128, 0x129, 0x130, 0x200, 0x201, 0x202, 0x203, 0x204, 0x205,
                         0x206, 0x207, 0x208};
    const std::pair<int, int> sizes[] = {{5, 8}, {6, 10}, {7, 6}};
    for (const auto& size : sizes) {
        const int w = size.first, h = size.second;
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        TestFont f;
        f.width = w;
        f.height = h;
        use_font(f);
        reset_recording_link();
        start();
        std::vector<std::vector<int>> seen;
        for (int icon : icons) {
            SCOPED_TRACE(icon);
            const int cells = icon >= 0x200 ? 2 : 1;
            brell_lcdd_clear(d());
            ASSERT_EQ(brell_lcdd_icon(d(), 3, 2, icon), 0);
            std::vector<int> set;
            for (int y = 0; y < 480; ++y)
                for (int x = 0; x < 640; ++x)
                    if (pixel(x, y)) {
                        set.push_back(y * 640 + x);
                        EXPECT_TRUE(x >= 2 * w && x < (2 + cells) * w && y >= h && y < 2 * h)
                            << x << "," << y;
                    }
            for (const auto& other : seen)
                EXPECT_NE(set, other) << "same as an earlier icon";
            seen.push_back(set);
        }
        // The empty checkbox: its left and right sides both drawn.
        brell_lcdd_clear(d());
        brell_lcdd_icon(d(), 3, 2, LCDD_ICON_CHECKBOX_OFF);
        int left = 0, right = 0;
        for (int y = h; y < 2 * h; ++y) {
            left += pixel(2 * w, y);
            right += pixel(3 * w - 1, y);
        }
        EXPECT_GE(left, h / 2);
        EXPECT_GE(right, h / 2);
        brell_lcdd_close(d());
        started = false;
    }
}

TEST(LcddFont, UnicodeTableMapsLatin1BytesAndFallsBackToTheReplacementGlyph)
{
    TempDir dir;
    TestFont f;
    f.glyphs = {{1, {0x11}}, {2, {0x22}}, {3, {0x33}}, {4, {0x44}}};
    // Glyph 3 stands for 'e' followed by a combining acute: a sequence, not 'e'.
    f.table = {{1, {0xE9}}, {2, {0xFFFD}}, {4, {'e'}}};
    std::vector<uint8_t> bytes = psf2_bytes(f);
    const std::string path = dir.path + "/table.psf";
    ASSERT_TRUE(write_file(path, bytes));
    static CellFont font;
    ASSERT_EQ(font_load(path.c_str(), &font), FONT_OK);
    EXPECT_EQ(font.glyphs[0xE9][0], 0x11);
    EXPECT_EQ(font.glyphs[(unsigned char)'e'][0], 0x44);
    EXPECT_EQ(font.glyphs[(unsigned char)'x'][0], 0x22) << "no glyph: U+FFFD";

    // Cut inside the glyphs.
    bytes.resize(32 + 16 * 100);
    ASSERT_TRUE(write_file(path, bytes));
    EXPECT_EQ(font_load(path.c_str(), &font), FONT_TRUNCATED);
}

TEST(LcddFont, DebianConsoleFontsOfEverySizeLoad)
{
    struct Case {
        const char* file;
        int width, height;
    };
    const Case cases[] = {
        {"Lat15-VGA16.psf.gz", 8, 16},       // PSF1, the default
        {"Lat15-Terminus24x12.psf.gz", 12, 24},
        {"Lat15-Terminus32x16.psf.gz", 16, 32},
    };
    static CellFont font;
    for (const Case& c : cases) {
        const std::string path = std::string("/usr/share/consolefonts/") + c.file;
        SCOPED_TRACE(path);
        ASSERT_EQ(font_load(path.c_str(), &font), FONT_OK);
        EXPECT_EQ(font.width, c.width);
        EXPECT_EQ(font.height, c.height);
        int set = 0;
        for (int i = 0; i < font.height * font.row_bytes; ++i)
            set += __builtin_popcount(font.glyphs[(unsigned char)'A'][i]);
        EXPECT_GT(set, 10) << "a visible A";
        EXPECT_NE(memcmp(font.glyphs[(unsigned char)'A'], font.glyphs[(unsigned char)'B'], sizeof font.glyphs[(unsigned char)'A']), 0);
    }
}

TEST_F(LcddModule, InfoNamesTheProjectVersion)
{
    EXPECT_EQ(std::string(brell_lcdd_get_info(d())).find("brell " BRELL_VERSION), 0u);
}

}  // namespace
