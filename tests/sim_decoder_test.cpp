// The virtual panel's decoder: the board's reading of the byte stream.
#include <string.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "panelsim_decoder.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// The decoder and its events share one object because record() gets a single context pointer and
// must reach the event list through it.
struct Decoded {
    PanelDecoder d;
    std::vector<DecoderEvent> events;
};

// The context has to be the Decoded that decode() registered. The event is copied, so the list
// does not rely on the decoder keeping it after the callback returns.
void record(void* context, const DecoderEvent* ev)
{
    static_cast<Decoded*>(context)->events.push_back(*ev);
}

// Glyph rows that differ per character and per row, so a wrong glyph or a
// wrong row shows.
const BoardFont* test_font(int height)
{
    // Static storage keeps the tables alive for decoders that were given a pointer to them. The
    // two slots let an 8-row font survive a later request for 16 rows; a height other than 16 uses
    // slot 0.
    static BoardFont fonts[2];
    BoardFont* f = &fonts[height == 16];
    f->height = height;
    // Both factors are odd, so the 256 characters differ in any given row and the rows of one
    // glyph differ too: 'A' (0x41) starts 0xC8, 0xF9. Some characters do have a zero row, which
    // nonzero_bytes() would miss, so tests that count drawn bytes need glyphs without one.
    for (int c = 0; c < 256; ++c)
        for (int i = 0; i < BOARD_GLYPH_MAX_HEIGHT; ++i)
            f->rows[c][i] = (uint8_t)(c * 7 + i * 0x31 + 1);
    return f;
}

// Feeds the stream cut into pieces at the given offsets, then flushes.
std::unique_ptr<Decoded> decode(const Bytes& s, const std::vector<size_t>& cuts = {},
                                int font_height = 8)
{
    // Allocated on the heap because its address is the callback context: returning the unique_ptr
    // moves the pointer and leaves the object where it is.
    std::unique_ptr<Decoded> r(new Decoded);
    decoder_init(&r->d, test_font(font_height), record, r.get());
    size_t at = 0;
    // Cuts must be in ascending order and within the stream, since cut - at is unsigned and would
    // wrap.
    for (size_t cut : cuts) {
        decoder_feed(&r->d, s.data() + at, cut - at);
        at = cut;
    }
    decoder_feed(&r->d, s.data() + at, s.size() - at);
    // A data run stays open across feed calls so that its pieces form one event. At the end of the
    // stream no command follows to close it, so the flush has to come before the events are read.
    decoder_flush(&r->d);
    return r;
}

// Compares field by field, so padding bytes do not matter. Fields that a kind of event does not
// use must match as well.
bool same_event(const DecoderEvent& a, const DecoderEvent& b)
{
    return a.kind == b.kind && a.offset == b.offset && a.code == b.code &&
           a.args[0] == b.args[0] && a.args[1] == b.args[1] && a.y == b.y &&
           a.column == b.column && a.count == b.count && a.dropped == b.dropped;
}

// Comparing this total with the number of bytes a test expects shows that nothing was written
// elsewhere. It works only while the expected bytes are themselves nonzero.
size_t nonzero_bytes(const PanelDecoder& d)
{
    size_t n = 0;
    for (int y = 0; y < BOARD_HEIGHT; ++y)
        for (int c = 0; c < BOARD_BYTE_COLUMNS; ++c)
            n += d.memory[y][c] != 0;
    return n;
}

// Each command alone, its arguments plain and doubled, followed by one data
// byte 0xA5 that shows where the address stands afterwards.
struct CommandCase {
    const char* name;
    Bytes stream;
    int kind;
    // Argument values after undoubling; arg1 is checked for the address command alone.
    uint8_t arg0, arg1;
    int data_y;          // where the 0xA5 lands
    uint32_t data_column;
    // -1 means that no such command has set the value.
    int pwm, cmd03;
    uint64_t cmd0b;
};

TEST(PanelDecoder, EachCommandWithPlainAndDoubledArguments)
{
    // The top bit of the column byte selects the lower half and adds 240 to the row; the other
    // seven bits are the byte column. Thus 0xEF, 0xCF gives row 239 + 240 = 479 and column 79,
    // while column byte 0x25 is column 37, pixels 296 to 303.
    const CommandCase cases[] = {
        {"address (300, 8)", {0x0E, 0x01, 0x08, 0x25}, EV_ADDRESS, 0x08, 0x25, 8, 37, -1, -1, 0},
        {"address, both doubled", {0x0E, 0x01, 0x0E, 0x0E, 0x0E, 0x0E}, EV_ADDRESS, 0x0E, 0x0E, 14, 14, -1, -1, 0},
        {"address, row doubled, lower half", {0x0E, 0x01, 0x0E, 0x0E, 0x80}, EV_ADDRESS, 0x0E, 0x80, 254, 0, -1, -1, 0},
        {"address, column doubled", {0x0E, 0x01, 0x05, 0x0E, 0x0E}, EV_ADDRESS, 0x05, 0x0E, 5, 14, -1, -1, 0},
        {"address (639, 479)", {0x0E, 0x01, 0xEF, 0xCF}, EV_ADDRESS, 0xEF, 0xCF, 479, 79, -1, -1, 0},
        {"pwm 150", {0x0E, 0x02, 0x96}, EV_PWM, 0x96, 0, 0, 0, 150, -1, 0},
        {"pwm 14 doubled", {0x0E, 0x02, 0x0E, 0x0E}, EV_PWM, 0x0E, 0, 0, 0, 14, -1, 0},
        {"cmd03 0", {0x0E, 0x03, 0x00}, EV_CMD03, 0x00, 0, 0, 0, -1, 0, 0},
        {"cmd03 14 doubled", {0x0E, 0x03, 0x0E, 0x0E}, EV_CMD03, 0x0E, 0, 0, 0, -1, 14, 0},
        {"cmd0b", {0x0E, 0x0B}, EV_CMD0B, 0, 0, 0, 0, -1, -1, 1},
        {"char 'B'", {0x0E, 0xC0, 0x42}, EV_CHARACTER, 0x42, 0, 0, 1, -1, -1, 0},
        {"char 0x0E doubled", {0x0E, 0xC0, 0x0E, 0x0E}, EV_CHARACTER, 0x0E, 0, 0, 1, -1, -1, 0},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes s = c.stream;
        // If the decoder still waited for an argument, it would swallow this byte and the data
        // event would be missing.
        s.push_back(0xA5);
        auto r = decode(s);
        ASSERT_EQ(2u, r->events.size());
        const DecoderEvent& ev = r->events[0];
        EXPECT_EQ(c.kind, ev.kind);
        EXPECT_EQ(0u, ev.offset);
        EXPECT_EQ(c.arg0, ev.args[0]);
        if (c.kind == EV_ADDRESS) {
            EXPECT_EQ(c.arg1, ev.args[1]);
        }
        EXPECT_EQ(1u, r->d.counts.commands);
        EXPECT_EQ(c.pwm, r->d.pwm);
        EXPECT_EQ(c.cmd03, r->d.cmd03);
        EXPECT_EQ(c.cmd0b, r->d.counts.cmd0b);
        EXPECT_EQ(0u, r->d.counts.unknown);

        const DecoderEvent& data = r->events[1];
        EXPECT_EQ(EV_DATA, data.kind);
        // Offsets count raw stream bytes, doubled ones included: with both address arguments
        // doubled the command is 6 bytes long, so the data starts at 6.
        EXPECT_EQ((uint64_t)c.stream.size(), data.offset);
        EXPECT_EQ(c.data_y, data.y);
        EXPECT_EQ(c.data_column, data.column);
        EXPECT_EQ(0xA5, r->d.memory[c.data_y][c.data_column]);
        EXPECT_EQ(1u, r->d.counts.data_stored);
    }
}

TEST(PanelDecoder, EscEscInDataIsOneByte0x0E)
{
    const Bytes s = {0x0E, 0x01, 0x03, 0x02, 0xAA, 0x0E, 0x0E, 0x55, 0x0E, 0x0E, 0x0E, 0x0E, 0x0F};
    auto r = decode(s);
    const uint8_t want[] = {0xAA, 0x0E, 0x55, 0x0E, 0x0E, 0x0F};
    // The nine raw bytes after the address shrink to six, with 0x0E 0x0E 0x0E 0x0E giving two
    // stored bytes. The closing 0x0F is an ordinary value next to the escape and must pass
    // unchanged.
    EXPECT_EQ(0, memcmp(want, &r->d.memory[3][2], sizeof want));
    EXPECT_EQ(6u, nonzero_bytes(r->d));
    ASSERT_EQ(2u, r->events.size());
    EXPECT_EQ(EV_DATA, r->events[1].kind);
    EXPECT_EQ(4u, r->events[1].offset);
    // The count is of decoded bytes, while the offset above and counts.bytes below refer to the
    // raw stream.
    EXPECT_EQ(6u, r->events[1].count);
    EXPECT_EQ(0u, r->events[1].dropped);
    EXPECT_EQ(1u, r->d.counts.commands);
    EXPECT_EQ(13u, r->d.counts.bytes);
}

// A stream with every kind of command, doubled bytes in arguments and data,
// drops, an unknown code and a broken command.
Bytes rich_stream()
{
    Bytes s = {0x0E, 0x02, 0x96, 0x0E, 0x01, 0x00, 0x00};
    // Eighty data bytes fill row 0 exactly, so this part drops nothing. Sixteen of them are 0x0E,
    // at each fifth place.
    for (int i = 0; i < 80; ++i)
        s.push_back(i % 5 == 0 ? 0x0E : (uint8_t)(i * 37));
    // Doubling starts at 7, past the PWM and address commands, whose escapes must stay single. The
    // ++i steps onto the inserted byte and the loop's own increment steps past it; otherwise the
    // copy would be doubled again without end.
    for (size_t i = 7; i < s.size(); ++i)
        if (s[i] == 0x0E)
            s.insert(s.begin() + (long)++i, 0x0E);
    const Bytes tail = {
        0x0E, 0x01, 0x0E, 0x0E, 0x0E, 0x0E, 0x11, 0x0E, 0x0E, 0x22,  // row 14, column 14
        0x0E, 0x01, 0x08, 0x25, 0x0E, 0xC0, 0x42, 0x0E, 0xC0, 0x0E, 0x0E,  // characters
        0x0E, 0x03, 0x0E, 0x0E, 0x0E, 0x0B, 0x0E, 0x55, 0x77,        // cmd03 14, 0x0B, unknown
        0x0E, 0x01, 0xEF, 0xCE, 0x01, 0x02, 0x03, 0x04,              // past column 79
        0x0E, 0x01, 0x07, 0x0E, 0x02, 0x33, 0x44,                    // broken address, pwm
    };
    s.insert(s.end(), tail.begin(), tail.end());
    return s;
}

// The address is compared too, since a wrong final position would not show in memory when no byte
// follows it.
void expect_same(const Decoded& want, const Decoded& got)
{
    EXPECT_EQ(0, memcmp(want.d.memory, got.d.memory, sizeof want.d.memory));
    EXPECT_EQ(0, memcmp(&want.d.counts, &got.d.counts, sizeof want.d.counts));
    EXPECT_EQ(want.d.pwm, got.d.pwm);
    EXPECT_EQ(want.d.cmd03, got.d.cmd03);
    EXPECT_EQ(want.d.y, got.d.y);
    EXPECT_EQ(want.d.column, got.d.column);
    // The size must match before the loop indexes both lists. A failed ASSERT leaves only this
    // helper, so callers have to check for failure themselves.
    ASSERT_EQ(want.events.size(), got.events.size());
    for (size_t i = 0; i < want.events.size(); ++i)
        EXPECT_TRUE(same_event(want.events[i], got.events[i])) << "event " << i;
}

TEST(PanelDecoder, SplitAtEveryByteBoundaryChangesNothing)
{
    const Bytes s = rich_stream();
    auto whole = decode(s);
    // The whole stream really exercises what the splits could break.
    EXPECT_EQ(0x33, whole->d.pwm);
    // The argument is sent as 0x0E 0x0E, so a cut between the two bytes tests whether a half-read
    // pair survives the call.
    EXPECT_EQ(14, whole->d.cmd03);
    EXPECT_EQ(1u, whole->d.counts.cmd0b);
    EXPECT_EQ(1u, whole->d.counts.unknown);
    EXPECT_EQ(1u, whole->d.counts.broken);
    EXPECT_EQ(2u, whole->d.counts.chars_drawn);
    EXPECT_EQ(3u, whole->d.counts.data_dropped);  // 0x03, 0x04 and the 0x44 after the PWM
    EXPECT_EQ(0x11, whole->d.memory[14][14]);
    EXPECT_EQ(0x0E, whole->d.memory[14][15]);
    EXPECT_EQ(0x22, whole->d.memory[14][16]);

    for (size_t cut = 1; cut < s.size(); ++cut) {
        SCOPED_TRACE(cut);
        expect_same(*whole, *decode(s, {cut}));
        // Stops at the first bad cut, so that one fault is not reported again for each later cut.
        if (HasFailure())
            return;
    }
    // A single cut interrupts the decoder once; here each state has to be carried from call to
    // call over the whole stream.
    std::vector<size_t> every;
    for (size_t cut = 1; cut < s.size(); ++cut)
        every.push_back(cut);
    SCOPED_TRACE("one byte per call");
    expect_same(*whole, *decode(s, every));
}

TEST(PanelDecoder, UnknownCodesAreCountedAndTakeNoArguments)
{
    const Bytes s = {0x0E, 0x01, 0x02, 0x03, 0x0E, 0x55, 0xAA, 0x0E, 0x55, 0x0E, 0x7F, 0xBB};
    auto r = decode(s);
    EXPECT_EQ(3u, r->d.counts.unknown);
    EXPECT_EQ(2u, r->d.counts.unknown_by_code[0x55]);
    EXPECT_EQ(1u, r->d.counts.unknown_by_code[0x7F]);
    // Unknown codes count as commands as well: one address and three unknowns.
    EXPECT_EQ(4u, r->d.counts.commands);
    EXPECT_EQ(0xAA, r->d.memory[2][3]);
    // 0xBB lands right after 0xAA, so the two unknown codes between them did not move the address.
    EXPECT_EQ(0xBB, r->d.memory[2][4]);
    EXPECT_EQ(2u, nonzero_bytes(r->d));
    // The two adjacent unknown codes have no data event between them: an empty run is not
    // reported.
    const int kinds[] = {EV_ADDRESS, EV_UNKNOWN, EV_DATA, EV_UNKNOWN, EV_UNKNOWN, EV_DATA};
    const uint64_t offsets[] = {0, 4, 6, 7, 9, 11};
    ASSERT_EQ(6u, r->events.size());
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(kinds[i], r->events[i].kind) << i;
        EXPECT_EQ(offsets[i], r->events[i].offset) << i;
    }
    EXPECT_EQ(0x7F, r->events[4].code);
}

struct DropCase {
    const char* name;
    uint8_t row, column;
    int count;           // data bytes sent
    uint32_t stored;
    // -1 when the row byte lies outside its half; nothing is stored then, so it is not used as an
    // index.
    int y;               // row the stored bytes land on
    // Also the column the event must report when no byte fits.
    uint32_t first_column;
};

TEST(PanelDecoder, DataPastColumn79IsDroppedAndCounted)
{
    // In the first case columns 78 and 79 take two of the four bytes and the other two are
    // dropped, without wrapping to the next row. A row byte must be below 240 in either half, so
    // 0xF0 does not run on into the lower half.
    const DropCase cases[] = {
        {"upper half, two fit", 5, 78, 4, 2, 5, 78},
        {"lower half, one fits", 0xEF, 0xCF, 3, 1, 479, 79},
        {"column 100: none fit", 9, 100, 3, 0, 9, 100},
        {"column 127 of the lower half", 0, 0xFF, 2, 0, 240, 127},
        {"row byte 240 is outside the half", 0xF0, 0x00, 5, 0, -1, 0},
        {"a whole row fits", 0x0E, 0x80, 80, 80, 254, 0},
    };
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes s = {0x0E, 0x01, c.row};
        // A row byte of 14 would read as an escape unless doubled. None of the column bytes in the
        // table is 0x0E, so they go out as they are.
        if (c.row == 0x0E)
            s.push_back(0x0E);
        s.push_back(c.column);
        // The values run from 0x40 to at most 0x8F, so none needs doubling and none is zero, which
        // the nonzero count below relies on.
        for (int i = 0; i < c.count; ++i)
            s.push_back((uint8_t)(0x40 + i));
        auto r = decode(s);
        EXPECT_EQ(c.stored, r->d.counts.data_stored);
        EXPECT_EQ((uint64_t)c.count - c.stored, r->d.counts.data_dropped);
        EXPECT_EQ(c.stored, nonzero_bytes(r->d));
        for (uint32_t i = 0; i < c.stored; ++i)
            EXPECT_EQ(0x40 + i, r->d.memory[c.y][c.first_column + i]);
        // A run that is dropped completely still produces its event.
        ASSERT_EQ(2u, r->events.size());
        EXPECT_EQ(c.y, r->events[1].y);
        EXPECT_EQ(c.first_column, r->events[1].column);
        EXPECT_EQ((uint32_t)c.count, r->events[1].count);
        EXPECT_EQ(c.count - c.stored, r->events[1].dropped);
    }
}

TEST(PanelDecoder, CharactersDrawGlyphCellsAndAdvance)
{
    const BoardFont* f8 = test_font(8);
    // Over a set background: the cell replaces all 8 pixels of each row.
    Bytes s = {0x0E, 0x01, 0x08, 0x25, 0xFF, 0xFF, 0x0E, 0x01, 0x08, 0x25,
               0x0E, 0xC0, 0x41, 0x0E, 0xC0, 0x42, 0x99};
    auto r = decode(s);
    // Row 0 of both cells was 0xFF before. If the glyph were ORed in, it would stay 0xFF instead
    // of becoming 0xC8 for 0x41.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(f8->rows[0x41][i], r->d.memory[8 + i][37]) << i;
        EXPECT_EQ(f8->rows[0x42][i], r->d.memory[8 + i][38]) << i;
    }
    EXPECT_EQ(0x99, r->d.memory[8][39]);  // the address moved one column per character
    // Row 16 is the first below cells that start at row 8.
    EXPECT_EQ(0, r->d.memory[16][37]);
    EXPECT_EQ(2u, r->d.counts.chars_drawn);
    ASSERT_EQ(6u, r->events.size());
    EXPECT_EQ(EV_CHARACTER, r->events[3].kind);
    // Two addresses of 4 bytes and 2 data bytes come before the first character.
    EXPECT_EQ(10u, r->events[3].offset);
    EXPECT_EQ(37u, r->events[3].column);
    EXPECT_EQ(38u, r->events[4].column);

    // 8x16 cells; the second cell at column 79 fits, the third is dropped.
    auto tall = decode({0x0E, 0x01, 0x64, 0xCE, 0x0E, 0xC0, 0x30, 0x0E, 0xC0, 0x31,
                        0x0E, 0xC0, 0x32},
                       {}, 16);
    const BoardFont* f16 = test_font(16);
    // Row byte 0x64 with the lower-half bit is 100 + 240 = 340, and 0xCE is column 78.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(f16->rows[0x30][i], tall->d.memory[340 + i][78]) << i;
        EXPECT_EQ(f16->rows[0x31][i], tall->d.memory[340 + i][79]) << i;
    }
    EXPECT_EQ(0, tall->d.memory[356][78]);
    EXPECT_EQ(2u, tall->d.counts.chars_drawn);
    EXPECT_EQ(1u, tall->d.counts.chars_dropped);
    EXPECT_EQ(1u, tall->events.back().dropped);
    // Two cells of 16 rows; neither glyph has a zero row, and the dropped character adds nothing.
    EXPECT_EQ(32u, nonzero_bytes(tall->d));

    // A cell near the end of the upper half is cut there.
    auto cut = decode({0x0E, 0x01, 0xEC, 0x00, 0x0E, 0xC0, 0x41});
    // Row byte 0xEC is 236, so rows 236 to 239 remain in the upper half. The count below shows
    // that the other four glyph rows do not spill into the lower half, although memory continues
    // there.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(f8->rows[0x41][i], cut->d.memory[236 + i][0]);
    EXPECT_EQ(4u, nonzero_bytes(cut->d));
}

TEST(PanelDecoder, BareEscInArgumentsAbandonsTheCommand)
{
    // Address cut short by a PWM command; then a PWM cut short by an address.
    auto r = decode({0x0E, 0x01, 0x05, 0x0E, 0x02, 0x40, 0x0E, 0x02, 0x0E, 0x01, 0x03, 0x04, 0x66});
    // In argument position 0x0E is literal only when another 0x0E follows. Here 0x02 and 0x01
    // follow, so each begins a new command.
    EXPECT_EQ(2u, r->d.counts.broken);
    // Abandoned commands are left out of this count.
    EXPECT_EQ(2u, r->d.counts.commands);
    // The second PWM command lost its argument, so the earlier value stays.
    EXPECT_EQ(0x40, r->d.pwm);
    EXPECT_EQ(0x66, r->d.memory[3][4]);
    const int kinds[] = {EV_BROKEN, EV_PWM, EV_BROKEN, EV_ADDRESS, EV_DATA};
    const uint64_t offsets[] = {0, 3, 6, 8, 12};
    ASSERT_EQ(5u, r->events.size());
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(kinds[i], r->events[i].kind) << i;
        EXPECT_EQ(offsets[i], r->events[i].offset) << i;
    }
    // The code is that of the abandoned command, not of the one that interrupted it.
    EXPECT_EQ(BOARD_CMD_ADDRESS, r->events[0].code);
    EXPECT_EQ(BOARD_CMD_PWM, r->events[2].code);
}

TEST(PanelDecoder, StreamEndingInsideACommandIsKnown)
{
    PanelDecoder* d = new PanelDecoder;
    decoder_init(d, nullptr, nullptr, nullptr);
    // Ends on one 0x0E, which may be half of a doubled row byte or the start of a new command; the
    // next call decides. Its first byte completes the pair, giving row 14, and 0x10 is column 16.
    const uint8_t part[] = {0x0E, 0x01, 0x0E};
    decoder_feed(d, part, sizeof part);
    EXPECT_TRUE(decoder_mid_command(d));
    const uint8_t rest[] = {0x0E, 0x10, 0xFF};
    decoder_feed(d, rest, sizeof rest);
    EXPECT_FALSE(decoder_mid_command(d));
    // Memory is up to date without a flush.
    EXPECT_EQ(0xFF, d->memory[14][16]);
    // Byte column 16 holds pixels 128 to 135, so 136 is the first one beyond the set byte.
    EXPECT_EQ(1, decoder_pixel(d, 128, 14));
    EXPECT_EQ(1, decoder_pixel(d, 135, 14));
    EXPECT_EQ(0, decoder_pixel(d, 136, 14));
    delete d;
}

}  // namespace
