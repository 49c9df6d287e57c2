// brellview's logic against the recording link and the recording console:
// every link write, every message byte and where each key wait falls.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <thread>

#include "brellview.h"
#include "panelsim_decoder.h"
#include "console.h"
#include "process.h"
#include "recording_link.h"
#include "recording_console.h"
#include "tool_scenarios.h"

namespace {

using namespace tool_fixture;

// The pattern picture of the given size, cut to length bytes (-1: whole).
BmpFixture bmp_of_size(int32_t width, int32_t height, int64_t length)
{
    BmpFixture f;
    f.width = width;
    f.height = height;
    f.length = length;
    return f;
}

// Runs the tool in this process as main would be run. Both recorders are cleared first, so counts
// and transcripts belong to this one run. Tests that plant a failure therefore reset, plant and
// call brellview_run themselves: here the reset would come after the planting.
int run_tool(const std::vector<std::string>& args)
{
    recording_link_reset();
    recording_console_reset();
    std::vector<std::string> all = {"brellview"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The loop takes references because the pointers must reach into the strings held by all; a
    // pointer into a copy would dangle. For the same reason all must not change from here on.
    for (auto& a : all)
        argv.push_back(&a[0]);
    // The closing null, as main's argv has it. The argument count below is taken from all, so the
    // null is not counted.
    argv.push_back(nullptr);
    return brellview_run((int)all.size(), argv.data());
}

// Drops the single_byte mark and keeps the bytes, so a sequence can be compared with the expected
// writes; a test that cares how a byte was handed over looks at recording_link_writes() itself.
Writes recorded_writes()
{
    Writes out;
    for (const LinkWrite& w : recording_link_writes())
        out.push_back(w.bytes);
    return out;
}

// Compares write by write, so a failure names the first write that differs.
void expect_writes(const Writes& want)
{
    const Writes got = recorded_writes();
    // Must hold before the loop, which indexes got by want's size. A failed ASSERT leaves just
    // this helper: the calling test goes on with its next check.
    ASSERT_EQ(got.size(), want.size()) << "number of link writes";
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(got[i], want[i]) << "link write " << i;
}

// Gives each test a fresh temporary directory, so pictures of one test cannot be found by another.
// Within a test the default name is reused: the next picture replaces the one before.
class Tool : public ::testing::Test {
protected:
    std::string write_picture(const Bytes& bytes, const char* name = "picture.bmp")
    {
        const std::string path = dir.path + "/" + name;
        // The stream is a temporary that dies at the end of this statement, so the file is flushed
        // and closed before its path is handed out, and it does not count among the descriptors
        // open during a run.
        std::ofstream(path, std::ios::binary).write((const char*)bytes.data(), bytes.size());
        return path;
    }
    TempDir dir;
};

TEST_F(Tool, UsageAfterTheStartPicture)
{
    // No argument and three arguments: the counts on either side of the accepted one (picture) or
    // two (picture and PWM value). Both still open the port and send the start picture.
    for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"a", "b", "c"}}) {
        SCOPED_TRACE(args.size());
        EXPECT_EQ(run_tool(args), BRELLVIEW_USAGE);
        EXPECT_EQ(recording_link_opened_names(), std::vector<std::string>{"COM5"});
        EXPECT_EQ(recording_link_last_baud(), 1000000u);
        expect_writes(start_writes());
        // The caption goes out character by character, one byte per write.
        const auto& w = recording_link_writes();
        // The last 33 writes of the start picture are the caption. Comparing bytes alone cannot
        // tell a one-byte call from a buffer of length one, hence the separate mark; the first
        // write shows that the mark is not simply set everywhere.
        for (size_t i = w.size() - 33; i < w.size(); ++i)
            ASSERT_TRUE(w[i].single_byte) << i;
        EXPECT_FALSE(w[0].single_byte);
        EXPECT_EQ(recording_console_transcript(), "Usage: brellview <Bild.BMP> [PWM Wert]\n<key>");
        ASSERT_EQ(recording_console_waits().size(), 1u);
        // Unlike the runs that get as far as a picture argument, where the link is still open
        // during the last wait.
        EXPECT_FALSE(recording_console_waits()[0].link_open) << "port closed before the wait";
        EXPECT_EQ(recording_link_closes(), 1);
    }
}

// Runs with and without a picture must end alike: the port is tried before the argument count
// matters, so a missing argument yields the port message and not the usage text.
TEST_F(Tool, PortThatCannotBeOpened)
{
    const std::string path = write_picture(bmp_bytes(BmpFixture{}));
    for (int s : {BRELL_OPEN_CANNOT_OPEN, BRELL_OPEN_CANNOT_READ, BRELL_OPEN_CANNOT_APPLY}) {
        for (const auto& args : {std::vector<std::string>{path}, std::vector<std::string>{}}) {
            recording_link_reset();
            recording_console_reset();
            // Queued after the reset and directly before the run, so that this run's open is the
            // one that gets the failing status.
            recording_link_queue_open_result(s);
            std::vector<std::string> all = {"brellview"};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& a : all)
                argv.push_back(&a[0]);
            EXPECT_EQ(brellview_run((int)argv.size(), argv.data()), BRELLVIEW_NO_PORT);
            EXPECT_TRUE(recording_link_writes().empty());
            EXPECT_EQ(recording_console_transcript(), "Could not open COM5\n");  // and no wait
            // An open that failed leaves nothing to close.
            EXPECT_EQ(recording_link_closes(), 0);
        }
    }
}

// The optional second argument goes out as one command between the start picture and the picture,
// while the console shows the whole parsed number. A wait follows the number and another follows
// the picture.
TEST_F(Tool, PwmArgument)
{
    BmpFixture f;
    f.width = 8;
    f.height = 1;
    const std::string path = write_picture(bmp_bytes(f));
    // The command carries the low byte of the number: 300 is 0x12C and sends 0x2C, -1 sends 0xFF.
    // 270 is 0x10E, whose low byte 0x0E is the byte that starts commands, so it is sent twice.
    // 4294967446 is 2^32 + 150 and sends 0x96.
    const struct { const char* arg; Bytes sent; const char* shown; } cases[] = {
        {"300", {0x0E, 0x02, 0x2C}, "300"},
        {"-1", {0x0E, 0x02, 0xFF}, "-1"},
        {"abc", {0x0E, 0x02, 0x00}, "0"},
        {"270", {0x0E, 0x02, 0x0E, 0x0E}, "270"},
        {" +42x", {0x0E, 0x02, 0x2A}, "42"},
        {"4294967446", {0x0E, 0x02, 0x96}, "150"},  // wraps modulo 2^32
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        EXPECT_EQ(run_tool({path, c.arg}), BRELLVIEW_STREAMED);
        expect_writes(start_writes() + Writes{c.sent} + picture_writes(f, 1));
        // The number stays on its line: the first information line follows it.
        EXPECT_EQ(recording_console_transcript(), std::string(c.shown) + "<key>" + size_lines(8, 1) + "<key>");
        // Stops here on a wrong count, since both entries are read below.
        ASSERT_EQ(recording_console_waits().size(), 2u);
        // One write more than the start picture, the PWM command itself: no row has gone out while
        // the user looks at the number.
        EXPECT_EQ(recording_console_waits()[0].link_writes, start_writes().size() + 1)
            << "the wait after the number comes before the picture";
        EXPECT_TRUE(recording_console_waits()[1].link_open);
        EXPECT_FALSE(recording_link_is_open());
    }
}

TEST(ParsePwm, SignedDecimalWrappingModulo2To32)
{
    // Leading blanks and a single sign are taken, then digits up to the first other character. "-
    // 5" and "+-5" have no digit right after the sign and give 0. Overflow wraps instead of
    // stopping at the limit: 4294967297 is 2^32 + 1 and gives 1, and 2147483648 turns into
    // INT32_MIN.
    const struct { const char* text; int32_t want; } cases[] = {
        {"150", 150},        {"  \t\n 7", 7},    {"+9", 9},          {"-1", -1},
        {"12abc", 12},       {"abc", 0},         {"", 0},            {"- 5", 0},
        {"+-5", 0},          {"2147483647", 2147483647},             {"2147483648", INT32_MIN},
        {"-2147483648", INT32_MIN},              {"4294967297", 1},  {"-4294967295", 1},
        {"99999999999999999999", 1661992959},  // 10^20 - 1 modulo 2^32
    };
    for (const auto& c : cases)
        EXPECT_EQ(brellview_parse_pwm(c.text), c.want) << '"' << c.text << '"';
}

// One picture and what must come of it: either a rejection text, with no row sent, or acceptance
// with a given number of data bytes per row.
struct BmpCase {
    const char* name;
    BmpFixture f;
    // Without the "<key>" of the wait that follows; the test appends it.
    std::string rejection;  // empty: accepted
    // Counted before 0x0E is doubled and without the row's padding. It is the whole bytes of the
    // width, at most 126: width 100 gives 12, width 1100 has 137 and gives 126. Not looked at for
    // rejected pictures.
    uint32_t sent;          // data bytes per row when accepted
};

// Starts from a 16x2 picture, so a case names just what differs from it. Left at that width, a row
// has 2 data bytes, which is the count many cases expect.
BmpFixture make(std::function<void(BmpFixture&)> edit)
{
    BmpFixture f;
    f.width = 16;
    f.height = 2;
    edit(f);
    return f;
}

// The count comes as text because it can exceed 32 bits: bit count 32 is reported as 4294967296,
// and bit count 65535 stops at the largest signed 64-bit number.
std::string colours_message(const char* n)
{
    return std::string("Es werden nur 2 Farben SW BMPs unterstützt ! (BMP Datei hat ") + n + " Farben)";
}

// Walks the header checks and the row layout through one table. A rejected picture leaves the
// panel with the start picture alone; an accepted one adds an address write and a data write per
// row. Either way there is one wait, with the link open and the file already closed.
TEST_F(Tool, BmpCases)
{
    // The byte that opens a command on the line. As picture data it has to be doubled, so rows
    // full of it are the longest ones.
    const uint8_t esc = 0x0E;
    // Some cases fix the order of the checks by breaking two things at once: signature first, then
    // compression, then colours. A nonzero colours-used field overrides the bit count. Bytes past
    // the end of the file read as 0xFF, so 46 bytes leave colours used at 4294967295, and 2 bytes
    // leave a width of -1, which is rejected as negative.
    const std::vector<BmpCase> cases = {
        {"width 640", make([](BmpFixture& f) { f.width = 640; f.height = 480; }), "", 80},
        {"width 40: 5 sent, 3 skipped", make([](BmpFixture& f) { f.width = 40; }), "", 5},
        {"width 100: 12 sent, 4 skipped", make([](BmpFixture& f) { f.width = 100; }), "", 12},
        {"width 645: 80 sent, 4 skipped", make([](BmpFixture& f) { f.width = 645; }), "", 80},
        {"width 7: empty writes", make([](BmpFixture& f) { f.width = 7; f.height = 3; }), "", 0},
        {"width 0", make([](BmpFixture& f) { f.width = 0; }), "", 0},
        {"height 0: no row", make([](BmpFixture& f) { f.height = 0; }), "", 0},
        {"0x0E data doubled", make([=](BmpFixture& f) {
             // 80 data bytes of 0x0E, which double to 160 in the row's write.
             f.width = 640;
             f.height = 1;
             f.byte = [=](uint32_t, uint32_t) { return esc; };
         }), "", 80},
        {"taller than 480 wraps", make([](BmpFixture& f) { f.width = 8; f.height = 483; }), "", 1},
        {"bit count 1, colours 0", make([](BmpFixture&) {}), "", 2},
        {"bit count 4", make([](BmpFixture& f) { f.bit_count = 4; }), colours_message("16"), 0},
        {"bit count 8", make([](BmpFixture& f) { f.bit_count = 8; }), colours_message("256"), 0},
        {"bit count 24", make([](BmpFixture& f) { f.bit_count = 24; }), colours_message("16777216"), 0},
        {"bit count 31", make([](BmpFixture& f) { f.bit_count = 31; }), colours_message("2147483648"), 0},
        {"bit count 32", make([](BmpFixture& f) { f.bit_count = 32; }), colours_message("4294967296"), 0},
        {"bit count 0", make([](BmpFixture& f) { f.bit_count = 0; }), colours_message("1"), 0},
        {"bit count 65535", make([](BmpFixture& f) { f.bit_count = 65535; }),
         colours_message("9223372036854775807"), 0},
        {"colours used 1", make([](BmpFixture& f) { f.colours_used = 1; }), colours_message("1"), 0},
        {"colours used 3", make([](BmpFixture& f) { f.colours_used = 3; }), colours_message("3"), 0},
        {"colours used 2, bit count 8: 1-bit rows",
         make([](BmpFixture& f) { f.colours_used = 2; f.bit_count = 8; f.width = 40; }), "", 5},
        {"colours used 2, bit count 1", make([](BmpFixture& f) { f.colours_used = 2; }), "", 2},
        {"compression 1", make([](BmpFixture& f) { f.compression = 1; }), "Unbekannte Kompression !", 0},
        {"compression high byte", make([](BmpFixture& f) { f.compression = 0x01000000; }),
         "Unbekannte Kompression !", 0},
        {"compression before colours", make([](BmpFixture& f) { f.compression = 3; f.bit_count = 8; }),
         "Unbekannte Kompression !", 0},
        {"signature XM", make([](BmpFixture& f) { f.signature[0] = 'X'; }), "Ungültige Datei !", 0},
        {"signature BA", make([](BmpFixture& f) { f.signature[1] = 'A'; f.compression = 1; }),
         "Ungültige Datei !", 0},
        {"negative width", make([](BmpFixture& f) { f.width = -16; }), "Ungültige Datei !", 0},
        {"top-down rows", make([](BmpFixture& f) { f.width = 24; f.height = -5; }), "", 3},
        {"width 1100: 126 sent", make([](BmpFixture& f) { f.width = 1100; }), "", 126},
        {"width 1100 all 0x0E fills the buffer", make([=](BmpFixture& f) {
             // 137 whole bytes are cut to 126, and doubling makes them 252 in a single write.
             f.width = 1100;
             f.byte = [=](uint32_t, uint32_t) { return esc; };
         }), "", 126},
        {"width 2^31-1 with one row, file short",
         make([](BmpFixture& f) { f.width = INT32_MAX; f.height = 1; f.length = 62 + 40; }), "", 126},
        {"108-byte header: rows at 130", make([](BmpFixture& f) { f.info_size = 108; f.width = 640; }),
         "", 80},
        {"124-byte header: rows at 146", make([](BmpFixture& f) { f.info_size = 124; f.width = 100; }),
         "", 12},
        {"data offset 0 taken as 62", make([](BmpFixture& f) { f.data_offset = 0; }), "", 2},
        {"data offset 54 taken as 62", make([](BmpFixture& f) { f.data_offset = 54; }), "", 2},
        {"data offset 200 skips a gap", make([](BmpFixture& f) { f.data_offset = 200; }), "", 2},
        {"data offset past the end: rows 0xFF",
         make([](BmpFixture& f) { f.data_offset = 5000; f.length = 100; }), "", 2},
        {"palette gives 1 bits white", make([](BmpFixture& f) {
             f.palette[0] = 0;
             f.palette[1] = 0xFFFFFF;
         }), "", 2},
        {"file shorter than its rows: 0xFF",
         make([](BmpFixture& f) { f.width = 640; f.height = 4; f.length = 62 + 80 * 2 + 10; }), "", 80},
        {"empty file", make([](BmpFixture& f) { f.length = 0; }), "Ungültige Datei !", 0},
        {"only B", make([](BmpFixture& f) { f.length = 1; }), "Ungültige Datei !", 0},
        {"ends after BM: width reads -1", make([](BmpFixture& f) { f.length = 2; }), "Ungültige Datei !", 0},
        {"ends in the compression field", make([](BmpFixture& f) { f.length = 31; }),
         "Unbekannte Kompression !", 0},
        {"ends before colours used", make([](BmpFixture& f) { f.length = 46; }),
         colours_message("4294967295"), 0},
        {"ends in the palette: rows 0xFF", make([](BmpFixture& f) { f.length = 58; }), "", 2},
    };
    for (const BmpCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write_picture(bmp_bytes(c.f));
        // Taken after the picture is written and before the tool starts, as the level the count
        // must be back at when the wait comes.
        const int fds = recording_console_count_fds();
        const int code = run_tool({path});
        if (!c.rejection.empty()) {
            EXPECT_EQ(code, BRELLVIEW_BAD_PICTURE);
            EXPECT_EQ(recording_console_transcript(), c.rejection + "<key>");
            // Exactly the start picture: the header is judged before the first row address is
            // sent.
            expect_writes(start_writes());
        } else {
            EXPECT_EQ(code, BRELLVIEW_STREAMED);
            EXPECT_EQ(recording_console_transcript(), size_lines(c.f.width, c.f.height) + "<key>");
            // Expected rows are built from the same fixture as the file, so layout changes in a
            // case reach both sides.
            expect_writes(start_writes() + picture_writes(c.f, c.sent));
        }
        ASSERT_EQ(recording_console_waits().size(), 1u);
        EXPECT_TRUE(recording_console_waits()[0].link_open);
        EXPECT_EQ(recording_console_waits()[0].open_fds, fds) << "picture file closed before the wait";
        EXPECT_FALSE(recording_link_is_open());
        EXPECT_EQ(recording_link_closes(), 1);
    }
}

// Spot checks of the table's expectations written out by hand, so that the
// fixture's own arithmetic is not the only witness.
TEST_F(Tool, PictureRowsByHand)
{
    BmpFixture f;
    f.width = 40;
    f.height = 2;
    // Column 2 gets 0x0C on top: in row 0 that makes 0x02 + 0x0C = 0x0E, which must be doubled,
    // and in row 1 it makes 0x1E, which must not. 40 pixels are 5 data bytes; the 3 padding bytes
    // of each stored row must not appear.
    f.byte = [](uint32_t j, uint32_t k) { return (uint8_t)(j * 0x10 + k + (k == 2 ? 0x0C : 0)); };
    run_tool({write_picture(bmp_bytes(f))});
    const Writes w = recorded_writes();
    // Two rows, each an address write followed by a data write.
    ASSERT_EQ(w.size(), start_writes().size() + 4);
    const size_t p = start_writes().size();
    EXPECT_EQ(w[p + 0], (Bytes{0x0E, 0x01, 0x01, 0x00}));  // first stored row: bottom, panel row 1
    EXPECT_EQ(w[p + 1], (Bytes{0x00, 0x01, 0x0E, 0x0E, 0x03, 0x04}));
    EXPECT_EQ(w[p + 2], (Bytes{0x0E, 0x01, 0x00, 0x00}));
    EXPECT_EQ(w[p + 3], (Bytes{0x10, 0x11, 0x1E, 0x13, 0x14}));

    BmpFixture tall;  // 483 rows: the first stored row is meant for panel row 482
    tall.width = 8;
    tall.height = 483;
    run_tool({write_picture(bmp_bytes(tall))});
    const Writes t = recorded_writes();
    EXPECT_EQ(t[p + 0], (Bytes{0x0E, 0x01, 0x02, 0x00}));     // row 482 -> bytes of row 2
    // Two writes per row, so p + 6 is the address of stored row 3, and 482 - 3 = 479. This is the
    // highest panel row, and it shows that the address is not a plain binary number: 479 is 0x1DF,
    // yet the bytes are EF 80.
    EXPECT_EQ(t[p + 6], (Bytes{0x0E, 0x01, 0xEF, 0x80}));     // row 479
    EXPECT_EQ(t.back(), Bytes{pattern_byte(482, 0)});
    EXPECT_EQ(t[t.size() - 2], (Bytes{0x0E, 0x01, 0x00, 0x00}));  // last stored row: panel row 0
}

// The picture the board is left with after a stream, decoded as it reads it.
std::vector<uint8_t> panel_after(const Writes& writes)
{
    // Kept on the heap because the decoder contains the panel's whole memory.
    auto board = std::make_unique<PanelDecoder>();
    decoder_init(board.get(), nullptr, nullptr, nullptr);
    // Joined into one run of bytes, as the line carries them: where one write ended and the next
    // began has no influence on the picture.
    const Bytes line = concat(writes);
    decoder_feed(board.get(), line.data(), line.size());
    // Ends the input before the memory is read, so that nothing the decoder may still hold is
    // missed.
    decoder_flush(board.get());
    // The end pointer adds a size in bytes, which is right as long as the memory's elements are
    // one byte wide.
    return std::vector<uint8_t>(&board->memory[0][0], &board->memory[0][0] + sizeof board->memory);
}

// A file that ends long before its height: past the end every row is 0xFF,
// and the panel addresses rows modulo 480, so the streamer stops 480 rows
// after the end.  What it sends is the start of what every row would send,
// and leaves the same picture on the board.
TEST_F(Tool, ShortFileWithAHugeHeightStops480RowsPastItsEnd)
{
    const struct {
        const char* name;
        int32_t width, height;
        int64_t length;
        // Rows touched by file data plus 480, but no more than the height. Ten rows of 4 bytes and
        // one byte more touch 11 rows, giving 491; 300 rows give 780; 120 rows give 600, which is
        // the whole picture at height 600 and one row less than it at 601.
        uint32_t rows_sent;
    } cases[] = {
        {"62-byte file, 2000 rows", 8, 2000, 62, 480},
        {"ten rows and a part, then the end", 16, 2000, 62 + 4 * 10 + 1, 491},
        {"top-down, 300 of 1500 rows in the file", 640, -1500, 62 + 80 * 300, 780},
        {"exactly 480 rows missing: all sent", 8, 600, 62 + 4 * 120, 600},
        {"481 rows missing: the last is not", 8, 601, 62 + 4 * 120, 600},
        {"file complete: all sent", 24, 1200, -1, 1200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BmpFixture f = bmp_of_size(c.width, c.height, c.length);
        EXPECT_EQ(run_tool({write_picture(bmp_bytes(f))}), BRELLVIEW_STREAMED);
        EXPECT_EQ(recording_console_transcript(), size_lines(c.width, c.height) + "<key>");
        const Writes every_row = start_writes() + picture_writes(f, (uint32_t)c.width / 8);
        const Writes got = recorded_writes();
        // Two writes per row. The size has to be right before the next check, which steps that far
        // into every_row.
        ASSERT_EQ(got.size(), start_writes().size() + 2 * c.rows_sent);
        EXPECT_TRUE(got == Writes(every_row.begin(), every_row.begin() + got.size()));
        // After 480 rows of 0xFF in succession each panel row has had its turn, so a further one
        // would write 0xFF where it already stands.
        EXPECT_EQ(panel_after(got), panel_after(every_row));
    }
}

TEST_F(Tool, HeightOf2To31In62BytesEndsAtOnce)
{
    // Both signs of the largest heights: rows stored bottom-up and top-down. With 62 bytes the
    // file has a header and no row data, so the limit of 480 rows counts from the first row.
    for (const int32_t height : {INT32_MAX, INT32_MIN}) {
        SCOPED_TRACE(height);
        BmpFixture f;
        f.width = 8;
        f.height = height;
        f.length = 62;
        run_tool({write_picture(bmp_bytes(f))});
        Writes want = start_writes();
        // Unsigned, because INT32_MIN stands for 2^31 rows, a number that does not fit an int32_t.
        const uint32_t rows = stored_rows(height);
        for (uint32_t j = 0; j < 480; ++j) {
            // Top-down pictures count up from panel row 0. Bottom-up ones count down from the last
            // row: for INT32_MAX that is 2147483646, or 126 modulo 480.
            want.push_back(address(0, height < 0 ? j : rows - 1 - j));
            want.push_back({0xFF});
        }
        expect_writes(want);
        EXPECT_EQ(recording_console_waits().size(), 1u);
    }
}

TEST_F(Tool, PictureFileThatCannotBeOpened)
{
    // The directory is missing too, so the open fails whoever runs the test, root included.
    const std::string path = dir.path + "/no/such.bmp";
    EXPECT_EQ(run_tool({path}), BRELLVIEW_BAD_PICTURE);
    // Port and start picture come before the file is opened, so the panel shows the start picture
    // even when the file cannot be read.
    expect_writes(start_writes());
    EXPECT_EQ(recording_console_transcript(), "Datei kann nicht geöffnet werden ! (" + path + ")<key>");
    ASSERT_EQ(recording_console_waits().size(), 1u);
    EXPECT_TRUE(recording_console_waits()[0].link_open);
    EXPECT_FALSE(recording_link_is_open());
}

// Failing writes change neither the flow nor standard output; failed rows of
// the picture are told on standard error, from where on and how many, and
// give their own exit code.  A failure in the start picture alone does not.
TEST_F(Tool, FailedPictureRowsAreReportedWithHowFarTheyGot)
{
    // 64 pixels are 8 data bytes with no padding, and 3 rows make 6 writes: p to p + 5, even
    // offsets for addresses and odd ones for data.
    BmpFixture f;
    f.width = 64;
    f.height = 3;
    const std::string path = write_picture(bmp_bytes(f));
    const size_t p = start_writes().size();  // first write of the picture: row 0's address
    const struct {
        const char* name;
        // A row counts as arrived when both of its writes succeed. Failing from p + 3 on, the data
        // of the second row, leaves 1 row whole and 2 lost. Failing just p + 4, the address of the
        // third, loses that row although its data write succeeds.
        size_t first, last;  // failing writes [first, last)
        LinkStatus status;
        int exit_code;
        std::string note;
    } cases[] = {
        {"line dead from the start", 0, SIZE_MAX, LINK_OS_ERROR, BRELLVIEW_LINE_LOST,
         "brellview: the line to the panel failed after 0 of the picture's 3 rows (the system "
         "refused the write: the far end is gone); rows that did not reach the panel whole: 3; "
         "check that the board is on and its cable in, then run again\n"},
        {"gone in the second row's data", p + 3, SIZE_MAX, LINK_OS_ERROR, BRELLVIEW_LINE_LOST,
         "brellview: the line to the panel failed after 1 of the picture's 3 rows (the system "
         "refused the write: the far end is gone); rows that did not reach the panel whole: 2; "
         "check that the board is on and its cable in, then run again\n"},
        {"one short address write in the last row", p + 4, p + 5, LINK_SHORT, BRELLVIEW_LINE_LOST,
         "brellview: the line to the panel failed after 2 of the picture's 3 rows (the port took "
         "only part of a row); rows that did not reach the panel whole: 1; check that the board "
         "is on and its cable in, then run again\n"},
        {"only the checkerboard", 10, p, LINK_OS_ERROR, BRELLVIEW_STREAMED, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recording_link_reset();
        recording_console_reset();
        // p + 6 is the number of writes in the whole run, so the cap turns SIZE_MAX into "to the
        // end" instead of an endless loop.
        for (size_t i = c.first; i < std::min(c.last, p + 6); ++i)
            recording_link_fail_write(i, c.status);
        char prog[] = "brellview";
        std::string arg = path;
        char* argv[] = {prog, &arg[0], nullptr};
        EXPECT_EQ(brellview_run(2, argv), c.exit_code);
        // The full sequence, failed writes included: the tool neither stops, repeats nor skips
        // anything after a failure.
        EXPECT_EQ(recorded_writes(), start_writes() + picture_writes(f, 8));
        EXPECT_EQ(recording_console_transcript(), size_lines(64, 3) + "<key>");
        EXPECT_EQ(recording_console_notes(), c.note);
    }
}

// A file cut short streams as before (0xFF for every missing byte, exit 0)
// and says on standard error where it ended and how many rows it lacked.
TEST_F(Tool, FileThatEndsEarlyIsToldOnStandardError)
{
    // A row counts as soon as one of its stored bytes is missing. 232 bytes are 62 + 2 * 80 + 10,
    // so the third row is cut and the fourth absent: 2 of 4. 75 bytes are 62 + 8 + 5: the second
    // row has its 5 data bytes but lacks padding, and still counts. The note gives the rows of the
    // height, not the rows sent, hence 2147483647 where sending stops after 480.
    const struct {
        const char* name;
        int32_t width, height;
        int64_t length;
        std::string note;  // after the path
    } cases[] = {
        {"head -c 100 of a 640x480 picture", 640, 480, 100,
         " ends early, after 100 bytes: rows missing or cut short: 480 of 480; their "
         "missing bytes went out as 0xFF (set pixels)\n"},
        {"two whole rows of four, and a part", 640, 4, 62 + 80 * 2 + 10,
         " ends early, after 232 bytes: rows missing or cut short: 2 of 4; their "
         "missing bytes went out as 0xFF (set pixels)\n"},
        {"last row without its padding", 40, 2, 62 + 8 + 5,
         " ends early, after 75 bytes: rows missing or cut short: 1 of 2; their "
         "missing bytes went out as 0xFF (set pixels)\n"},
        {"62 bytes claiming 2^31-1 rows", 8, INT32_MAX, 62,
         " ends early, after 62 bytes: rows missing or cut short: 2147483647 of 2147483647; their "
         "missing bytes went out as 0xFF (set pixels)\n"},
        {"complete file", 40, 2, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BmpFixture f = bmp_of_size(c.width, c.height, c.length);
        const std::string path = write_picture(bmp_bytes(f));
        EXPECT_EQ(run_tool({path}), BRELLVIEW_STREAMED);
        EXPECT_EQ(recording_console_transcript(), size_lines(c.width, c.height) + "<key>");
        // The note names the path as it was given on the command line; a complete file must leave
        // standard error empty.
        EXPECT_EQ(recording_console_notes(), c.note.empty() ? "" : "brellview: " + path + c.note);
    }
}

// A FIFO cannot seek and hands each byte out once: the picture must stream.
TEST_F(Tool, StreamsFromAPipeWithoutSeeking)
{
    BmpFixture f;
    // The longer header puts the rows at 14 + 108 + 8 = 130 instead of 62, so the tool has 68
    // bytes to get past, which on a FIFO can be done by reading them and not by seeking.
    f.info_size = 108;
    const Bytes file = bmp_bytes(f);
    const std::string path = dir.path + "/fifo.bmp";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // Writer and reader must run side by side: the tool reads in the test's thread while this one
    // feeds it.
    std::thread writer([&] {
        int fd = -1;
        for (int i = 0; i < 500 && fd < 0; ++i) {  // until the tool opens it, 5 s at most
            // Without O_NONBLOCK the open would wait for a reader, forever if the tool never came.
            // With it the open fails until the reading end is open, so the loop can give up.
            fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0)
                usleep(10000);
        }
        if (fd < 0)
            return;
        // Back to blocking writes: otherwise a full pipe would make write fail, and the loop below
        // would take that for the end and cut the picture short.
        fcntl(fd, F_SETFL, 0);
        for (size_t done = 0; done < file.size();) {
            const ssize_t n = write(fd, file.data() + done, file.size() - done);
            if (n <= 0)
                break;
            // write may take just a part, so the next round goes on from there.
            done += (size_t)n;
        }
        // Closing the writing end is what gives the reader its end of file.
        close(fd);
    });
    // EXPECT and not ASSERT: leaving the test here would destroy a thread that has not been
    // joined, which ends the whole program.
    EXPECT_EQ(run_tool({path}), BRELLVIEW_STREAMED);
    writer.join();
    expect_writes(start_writes() + picture_writes(f, 80));
}

TEST(ConsoleText, WindowsBytesOfTheGermanMessages)
{
    // The two-byte sequences for U+00A0 to U+00FF become the single byte of the same value: C3 BC
    // turns into FC. The literal is split after \xF6 because the letters f that follow would be
    // read as further hex digits.
    const struct { const char* utf8; std::string cp1252; } cases[] = {
        {"Ungültige Datei !", "Ung\xFCltige Datei !"},
        {"Höhe   : ", "H\xF6he   : "},
        {"unterstützt ! (BMP", "unterst\xFCtzt ! (BMP"},
        {"Datei kann nicht geöffnet werden ! (", "Datei kann nicht ge\xF6" "ffnet werden ! ("},
        {"Could not open COM5\n", "Could not open COM5\n"},
        {"\xC2\xA0\xC3\x9F\xC3\xBF", "\xA0\xDF\xFF"},
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},  // outside Latin-1: copied as it is
    };
    for (const auto& c : cases) {
        // With room for a single byte, the three bytes of the last case go through one call at a
        // time, so the conversion must also cope with starting in the middle of a character.
        for (size_t room : {1, 2, 3, 256}) {  // piece by piece gives the same bytes
            std::string got;
            const char* p = c.utf8;
            while (*p) {
                char buf[256];
                size_t used = 0;
                const size_t n = console_to_1252(p, buf, room, &used);
                // A call that consumed nothing would leave p where it is and the loop would never
                // end.
                ASSERT_GT(used, 0u);
                got.append(buf, n);
                // Advances by the bytes read, not by the bytes produced: an umlaut reads two and
                // gives one.
                p += used;
            }
            EXPECT_EQ(got, c.cp1252) << c.utf8 << " room " << room;
        }
    }
}

TEST(ConsoleText, Numbers)
{
    // INT64_MIN is the case to keep: its magnitude does not fit an int64_t, so printing it by
    // negating first would overflow.
    const struct { int64_t v; const char* text; } cases[] = {
        {0, "0"}, {7, "7"}, {-1, "-1"}, {300, "300"}, {4294967296LL, "4294967296"},
        {INT64_MIN, "-9223372036854775808"}, {INT64_MAX, "9223372036854775807"},
    };
    for (const auto& c : cases) {
        // The transcript grows with each call, so it is emptied before each number.
        recording_console_reset();
        console_number(c.v);
        EXPECT_EQ(recording_console_transcript(), c.text);
    }
}

}  // namespace
