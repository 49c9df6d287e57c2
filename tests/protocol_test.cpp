// Encoder byte vectors: whole byte sequences and the exact write pattern.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <functional>

#include "protocol.h"
#include "expected_writes.h"
#include "recording_link.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One record per write: its bytes and whether it went byte by byte.
struct Expected {
    Bytes bytes;
    // True when the bytes went out one at a time. The put_ functions below are expected that way,
    // while set_address, send_pwm and send_region hand over a whole sequence in one write, so the
    // same bytes grouped differently fail the comparison.
    bool single;
};

// One row of a table-driven test: run makes the call with its arguments baked in, and writes lists
// what must be recorded, in order. An empty list means that nothing may be sent.
struct EncoderCase {
    const char* name;
    std::function<void()> run;
    std::vector<Expected> writes;
};

// The frame store is global and some tests fill it with ones, so each test starts from a cleared
// frame as well as an empty recording and an open port.
class Encoder : public ::testing::Test {
protected:
    void SetUp() override
    {
        recording_link_reset();
        ASSERT_EQ(link_open("COM5", LINK_BAUD), OPEN_OK);
        clear_frame();
    }
};

// Returns void because ASSERT_EQ needs that. A wrong count leaves only this helper, before the
// loop could index past the end of the recording; the calling test then goes on to its next case.
void expect_writes(const std::vector<Expected>& want)
{
    const auto& got = recording_link_writes();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].bytes, want[i].bytes) << "write " << i;
        EXPECT_EQ(got[i].single_byte, want[i].single) << "write " << i;
    }
}

Expected w(Bytes b) { return {std::move(b), false}; }
Expected b1(uint8_t b) { return {{b}, true}; }

TEST_F(Encoder, CommandsAndCharacters)
{
    // An address is ESC, 1, the row within its half, then x / 8 with bit 7 set for the lower half.
    // For 639,479 the row is 479 - 240 = 239 (0xEF) and the column 79 (0x4F) plus 0x80, giving
    // 0xCF. Only the low byte survives: row 480 gives half number 2, whose bit falls off the top,
    // and x 1024 gives column 128, which lands on the half bit. Either byte is doubled when it
    // equals ESC (0x0E), as for x 112 and row 14.
    const EncoderCase cases[] = {
        {"address 0,0", [] { set_address(0, 0); }, {w({0x0E, 0x01, 0x00, 0x00})}},
        {"address 300,8", [] { set_address(300, 8); }, {w({0x0E, 0x01, 0x08, 0x25})}},
        {"address 0,240", [] { set_address(0, 240); }, {w({0x0E, 0x01, 0x00, 0x80})}},
        {"address 639,479", [] { set_address(639, 479); }, {w({0x0E, 0x01, 0xEF, 0xCF})}},
        {"address both doubled", [] { set_address(112, 14); },
         {w({0x0E, 0x01, 0x0E, 0x0E, 0x0E, 0x0E})}},
        {"address row doubled", [] { set_address(0, 254); }, {w({0x0E, 0x01, 0x0E, 0x0E, 0x80})}},
        {"address row 480 wraps", [] { set_address(5, 480); }, {w({0x0E, 0x01, 0x00, 0x00})}},
        {"address row 720", [] { set_address(0, 720); }, {w({0x0E, 0x01, 0x00, 0x80})}},
        {"address x 1024 carries", [] { set_address(1024, 0); }, {w({0x0E, 0x01, 0x00, 0x80})}},
        {"pwm 150", [] { send_pwm(150); }, {w({0x0E, 0x02, 0x96})}},
        {"pwm 14 doubled", [] { send_pwm(14); }, {w({0x0E, 0x02, 0x0E, 0x0E})}},
        {"pwm 331 low byte", [] { send_pwm(331); }, {w({0x0E, 0x02, 0x4B})}},
        {"pwm -1", [] { send_pwm(-1); }, {w({0x0E, 0x02, 0xFF})}},
        {"cmd03 0", [] { send_cmd03(0); }, {w({0x0E, 0x03, 0x00})}},
        {"cmd03 0x10E", [] { send_cmd03(0x10E); }, {w({0x0E, 0x03, 0x0E, 0x0E})}},
        {"put_command 0x0B", [] { put_command(0x0B); }, {b1(0x0E), b1(0x0B)}},
        {"put_command 0x0E", [] { put_command(0x10E); }, {b1(0x0E), b1(0x0E), b1(0x0E)}},
        {"put_data_byte", [] { put_data_byte(0x1234); }, {b1(0x34)}},
        {"put_data_byte ESC", [] { put_data_byte(0x0E); }, {b1(0x0E), b1(0x0E)}},
        {"text empty", [] { put_text(""); }, {}},
        {"text B", [] { put_text("B"); }, {b1(0x0E), b1(0xC0), b1(0x42)}},
        {"text ESC", [] { put_text("\x0e"); }, {b1(0x0E), b1(0xC0), b1(0x0E), b1(0x0E)}},
        {"text two", [] { put_text("Hi"); },
         {b1(0x0E), b1(0xC0), b1('H'), b1(0x0E), b1(0xC0), b1('i')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset also drops the open port, so each case has to open it again before sending.
        recording_link_reset();
        link_open("COM5", LINK_BAUD);
        c.run();
        expect_writes(c.writes);
    }
}

TEST_F(Encoder, ReturnsTheStatusOfItsOneWrite)
{
    // Two different failures are tried so that a fixed error value could not pass: the link's own
    // status has to come back unchanged.
    for (LinkStatus s : {LINK_SHORT, LINK_OS_ERROR}) {
        recording_link_reset();
        link_open("COM5", LINK_BAUD);
        recording_link_fail_all_writes(s);
        EXPECT_EQ(send_pwm(1), s);
        EXPECT_EQ(send_cmd03(0), s);
        EXPECT_EQ(set_address(0, 0), s);
    }
    link_close();
    EXPECT_EQ(send_pwm(1), LINK_NO_PORT);
    EXPECT_EQ(set_address(0, 0), LINK_NO_PORT);
}

TEST(PackPixels, LeftmostPixelInBit7)
{
    // The first pixel weighs 128 and the last 1, so pixels 4 to 6 give 8 + 4 + 2 = 14, the ESC
    // value the region tests rely on. Pixels of 2 add up to 510, which leaves 254 (0xFE) in a
    // byte.
    const struct { uint8_t p[8]; uint8_t want; } cases[] = {
        {{1, 0, 0, 0, 0, 0, 0, 1}, 0x81},
        {{1, 1, 1, 1, 1, 1, 1, 1}, 0xFF},
        {{0, 0, 0, 0, 1, 1, 1, 0}, 0x0E},
        {{0, 0, 0, 0, 0, 0, 0, 0}, 0x00},
        {{2, 2, 2, 2, 2, 2, 2, 2}, 0xFE},  // sum taken modulo 256
    };
    for (const auto& c : cases)
        EXPECT_EQ(pack_pixels(c.p), c.want);
}

TEST_F(Encoder, RegionShapes)
{
    // Row 0: pixels 0 and 15 set; pixels 4..6 of group 2 make an ESC byte.
    frame_store[0] = 1;
    frame_store[15] = 1;
    frame_store[16 + 4] = frame_store[16 + 5] = frame_store[16 + 6] = 1;

    // Groups are counted from x0 itself, while the address rounds x0 down to a byte column. From
    // x0 = 4 the second group is 12..19, so pixel 15 is its fourth pixel and packs to 0x10; from
    // x0 = 0 the same pixel ends group 8..15 and packs to 0x01. An empty width still costs two
    // writes a row, but an empty height costs none.
    const EncoderCase cases[] = {
        {"y1 <= y0 sends nothing", [] { send_region(0, 5, 640, 5); }, {}},
        {"y1 < y0 sends nothing", [] { send_region(0, 5, 640, 2); }, {}},
        {"x1 <= x0: address, then empty write", [] { send_region(8, 0, 8, 2); },
         {w({0x0E, 0x01, 0x00, 0x01}), w({}), w({0x0E, 0x01, 0x01, 0x01}), w({})}},
        {"part group takes all eight pixels", [] { send_region(0, 0, 12, 1); },
         {w({0x0E, 0x01, 0x00, 0x00}), w({0x80, 0x01})}},
        {"ESC data doubled", [] { send_region(16, 0, 24, 1); },
         {w({0x0E, 0x01, 0x00, 0x02}), w({0x0E, 0x0E})}},
        {"x0 not a multiple of 8", [] { send_region(4, 0, 20, 1); },
         // groups at 4..11 and 12..19, addressed from byte column 0
         {w({0x0E, 0x01, 0x00, 0x00}), w({0x00, 0x10})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recording_link_reset();
        link_open("COM5", LINK_BAUD);
        c.run();
        expect_writes(c.writes);
    }
}

TEST_F(Encoder, FullPanelIs960WritesInRowOrder)
{
    send_region(0, 0, PANEL_WIDTH, PANEL_HEIGHT);
    const auto& got = recording_link_writes();
    // Two writes a row for 480 rows. The count must be asserted before the loop, which reads up to
    // index 959.
    ASSERT_EQ(got.size(), 960u);
    for (uint32_t y = 0; y < 480; ++y) {
        // Even records are addresses and odd ones the row's data, 640 / 8 = 80 bytes.
        ASSERT_EQ(got[2 * y].bytes, expected::address(0, y)) << "row " << y;
        ASSERT_EQ(got[2 * y + 1].bytes, Bytes(80, 0x00)) << "row " << y;
    }
}

TEST_F(Encoder, WorstCaseRowFitsTheBuffer)
{
    // Every group packs to ESC: 80 bytes doubled to 160.
    for (int x = 0; x < PANEL_WIDTH; x += 8)
        frame_store[x + 4] = frame_store[x + 5] = frame_store[x + 6] = 1;
    send_region(0, 0, PANEL_WIDTH, 1);
    const auto& got = recording_link_writes();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].bytes, Bytes(160, 0x0E));
}

// The row writer as a sender with its own packed picture uses it: only the
// changed byte columns of one panel row, one address and one data write.
TEST_F(Encoder, RowWriter)
{
    const EncoderCase cases[] = {
        {"send_row", [] {
             // Room for four bytes, of which three are used: ESC takes two and the packed group
             // 0x81 one.
             uint8_t row[4];
             // Each append returns the new fill count, which has to be passed to the next append
             // and finally to send_row.
             uint32_t used = append_data_byte(row, 0, 0x0E);
             const uint8_t px[8] = {1, 0, 0, 0, 0, 0, 0, 1};
             used = append_packed(row, used, px);
             // The row is already doubled when it gets here, and send_row passes it on as it is.
             // Column 16 / 8 = 2 with the lower-half bit gives 0x82.
             send_row(16, 240, row, used);
         },
         {w({0x0E, 0x01, 0x00, 0x82}), w({0x0E, 0x0E, 0x81})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recording_link_reset();
        link_open("COM5", LINK_BAUD);
        c.run();
        expect_writes(c.writes);
    }
}

TEST_F(Encoder, SendRowMakesBothWritesAndReportsTheFirstFailure)
{
    const uint8_t row[1] = {0x55};
    // failing is the index of the write made to fail: 0 the address, 1 the data, -1 neither.
    const struct { int failing; LinkStatus want; } cases[] = {
        {-1, LINK_OK}, {0, LINK_SHORT}, {1, LINK_OS_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        recording_link_reset();
        link_open("COM5", LINK_BAUD);
        if (c.failing == 0)
            recording_link_fail_write(0, LINK_SHORT);
        if (c.failing == 1)
            recording_link_fail_write(1, LINK_OS_ERROR);
        EXPECT_EQ(send_row(0, 0, row, 1), c.want);
        // The data write is attempted even when the address write failed, and failed writes are
        // recorded too.
        ASSERT_EQ(recording_link_writes().size(), 2u);
        EXPECT_EQ(recording_link_writes()[1].bytes, Bytes{0x55});
    }
    recording_link_reset();
    // No link_open follows this reset, so there is no port to write to.
    EXPECT_EQ(send_row(0, 0, row, 1), LINK_NO_PORT);
}

// A region beyond the panel used to read past the frame store and write
// past the row buffer; it is cut to the panel.
TEST_F(Encoder, RegionsBeyondThePanelAreCutToIt)
{
    // With every pixel set, reading on past column 639 would pick up ones from the next row. The
    // group at 636 must therefore give 0xF0, four set pixels and four clear ones, and not 0xFF.
    memset(frame_store, 1, sizeof frame_store);
    // Both ends are cut, not just the far one: a start at x 700 becomes 640, hence column 80
    // (0x50) and an empty data write, where 700 / 8 would have given 87. Regions wholly above or
    // below have no rows left and send nothing.
    const EncoderCase cases[] = {
        {"right of the last row", [] { send_region(0, 479, 2100, 480); },
         {w({0x0E, 0x01, 0xEF, 0x80}), w(Bytes(80, 0xFF))}},
        {"right of the first row", [] { send_region(0, 0, 2100, 1); },
         {w({0x0E, 0x01, 0x00, 0x00}), w(Bytes(80, 0xFF))}},
        {"group past column 639 takes clear pixels", [] { send_region(636, 0, 640, 1); },
         {w({0x0E, 0x01, 0x00, 0x4F}), w({0xF0})}},
        {"same on the last row", [] { send_region(636, 479, 641, 480); },
         {w({0x0E, 0x01, 0xEF, 0xCF}), w({0xF0})}},
        {"negative start", [] { send_region(-100, -5, 5, 1); },
         {w({0x0E, 0x01, 0x00, 0x00}), w({0xFF})}},
        {"wholly right of the panel", [] { send_region(700, 0, 800, 1); },
         {w({0x0E, 0x01, 0x00, 0x50}), w({})}},
        {"wholly below the panel", [] { send_region(0, 480, 640, 2000); }, {}},
        {"wholly above the panel", [] { send_region(0, INT32_MIN, 640, 0); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recording_link_reset();
        link_open("COM5", LINK_BAUD);
        c.run();
        expect_writes(c.writes);
    }

    recording_link_reset();
    link_open("COM5", LINK_BAUD);
    // The extreme bounds must be cut before they are subtracted, since x1 - x0 would overflow
    // here. What remains is the whole panel.
    send_region(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
    const auto& got = recording_link_writes();
    ASSERT_EQ(got.size(), 960u);
    EXPECT_EQ(got[0].bytes, (Bytes{0x0E, 0x01, 0x00, 0x00}));
    EXPECT_EQ(got[959].bytes, Bytes(80, 0xFF));
}

TEST(StartBlank, OpensCom5AndSendsABlankFrame)
{
    recording_link_reset();
    // Filled with ones first, so that the zero bytes expected at the end prove that start_blank
    // clears the frame before sending it.
    memset(frame_store, 1, sizeof frame_store);
    start_blank();
    ASSERT_EQ(recording_link_opened_names(), std::vector<std::string>{"COM5"});
    EXPECT_EQ(recording_link_last_baud(), 1000000u);
    const auto& got = recording_link_writes();
    // Two commands come first, then an address and a data write for each of 480 rows, which makes
    // index 961 the data of the last row.
    ASSERT_EQ(got.size(), 2u + 960u);
    // The same bytes as send_pwm(331) in the table above: 331 is 0x14B and its low byte 0x4B is
    // sent.
    EXPECT_EQ(got[0].bytes, (Bytes{0x0E, 0x02, 0x4B}));
    EXPECT_EQ(got[1].bytes, (Bytes{0x0E, 0x03, 0x00}));
    EXPECT_EQ(got[961].bytes, Bytes(80, 0x00));
}

TEST(StartBlank, PortMissingSendsNothingButClears)
{
    recording_link_reset();
    // Has to be queued before start_blank, whose own attempt to open the port takes this result.
    recording_link_queue_open_result(BRELL_OPEN_CANNOT_OPEN);
    memset(frame_store, 1, sizeof frame_store);
    start_blank();
    // The stream holds what really went out, the list of writes what was attempted, so one is
    // empty while the other has its full 962 entries.
    EXPECT_TRUE(recording_link_stream().empty());
    for (const auto& wr : recording_link_writes())
        EXPECT_EQ(wr.status, LINK_NO_PORT);
    EXPECT_EQ(recording_link_writes().size(), 962u);  // walked all the same
    // The frame store is cleared whether or not the port opened.
    for (uint8_t px : frame_store)
        ASSERT_EQ(px, 0);
}

}  // namespace
