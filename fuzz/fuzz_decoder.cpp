// Arbitrary byte streams into the virtual panel's decoder.  Besides not
// crashing:
//  - the stream fed in one piece and fed cut at input-chosen places ends in
//    the same display memory, counters, address and framing state, with the
//    same events (the decoder promises that any split gives the same result);
//  - a small model of the board written here from the decoder's documented
//    rules (ESC framing, doubling, address halves, column 80 drop, glyph
//    cells cut at the end of their half, bare ESC abandoning a command)
//    ends with the same memory and counts;
//  - the events add up: data runs account for every stored and dropped data
//    byte, and event offsets never go backwards.
#include <string.h>

#include <vector>

#include "fuzz_input.h"
#include "panelsim_decoder.h"

namespace {

struct Recorded {
    std::vector<DecoderEvent> events;
};

void record(void* context, const DecoderEvent* ev)
{
    static_cast<Recorded*>(context)->events.push_back(*ev);
}

bool same_event(const DecoderEvent& a, const DecoderEvent& b)
{
    return a.kind == b.kind && a.offset == b.offset && a.code == b.code && a.args[0] == b.args[0] &&
           a.args[1] == b.args[1] && a.y == b.y && a.column == b.column && a.count == b.count &&
           a.dropped == b.dropped;
}

// Glyphs whose rows differ per character and row, so a cell drawn at the
// wrong place or with the wrong rows shows.
BoardFont make_font(int height)
{
    BoardFont f;
    memset(&f, 0, sizeof f);
    f.height = height;
    for (int c = 0; c < 256; ++c)
        for (int r = 0; r < BOARD_GLYPH_MAX_HEIGHT; ++r)
            f.rows[c][r] = (uint8_t)(c * 31 + r * 7 + 1);
    return f;
}

// The board as the decoder's header describes it, kept deliberately plain.
struct Model {
    uint8_t memory[BOARD_HEIGHT][BOARD_BYTE_COLUMNS];
    int y = 0;
    uint32_t column = 0;
    int pwm = -1, cmd03 = -1;
    uint64_t commands = 0, stored = 0, dropped = 0, drawn = 0, chars_dropped = 0;
    uint64_t unknown = 0, broken = 0, cmd0b = 0;
};

int args_of(uint8_t code)
{
    if (code == 0x01)
        return 2;
    if (code == 0x02 || code == 0x03 || code == 0xC0)
        return 1;
    return 0;
}

void model_run(Model* m, const BoardFont& font, const uint8_t* s, size_t n)
{
    memset(m->memory, 0, sizeof m->memory);
    size_t i = 0;
    auto data = [&](uint8_t b) {
        if (m->y >= 0 && m->column < 80) {
            m->memory[m->y][m->column] = b;
            ++m->stored;
        } else {
            ++m->dropped;
        }
        ++m->column;
    };
    auto execute = [&](uint8_t code, const uint8_t* a) {
        ++m->commands;
        if (code == 0x01) {
            m->y = a[0] < 240 ? (a[1] >> 7) * 240 + a[0] : -1;
            m->column = a[1] & 0x7F;
        } else if (code == 0x02) {
            m->pwm = a[0];
        } else if (code == 0x03) {
            m->cmd03 = a[0];
        } else if (code == 0x0B) {
            ++m->cmd0b;
        } else if (code == 0xC0) {
            if (m->y < 0 || m->column >= 80) {
                ++m->chars_dropped;
            } else {
                ++m->drawn;
                const int end = m->y < 240 ? 240 : 480;
                for (int r = 0; r < font.height && m->y + r < end; ++r)
                    m->memory[m->y + r][m->column] = font.rows[a[0]][r];
            }
            ++m->column;
        } else {
            ++m->unknown;
        }
    };
    // A command whose code has just been read: collect its arguments.
    // Returns with i past the command, or at a bare ESC that abandons it
    // (then *next_code holds the new code and true is returned).
    while (i < n) {
        const uint8_t b = s[i++];
        if (b != 0x0E) {
            data(b);
            continue;
        }
        if (i >= n)
            break;
        uint8_t code = s[i++];
        if (code == 0x0E) {
            data(0x0E);
            continue;
        }
        for (;;) {
            uint8_t a[2] = {0, 0};
            int have = 0;
            bool restart = false;
            while (have < args_of(code) && i < n) {
                uint8_t v = s[i++];
                if (v == 0x0E) {
                    if (i >= n)
                        break;
                    v = s[i++];
                    if (v != 0x0E) {  // bare ESC: abandon, v is the next code
                        ++m->broken;
                        code = v;
                        restart = true;
                        break;
                    }
                }
                a[have++] = v;
            }
            if (restart)
                continue;
            if (have == args_of(code))
                execute(code, a);
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // First byte: font height (0: none), and the seed of the cuts.
    FuzzInput in{data, size, 0};
    const uint8_t setup = in.u8();
    static BoardFont fonts[3] = {make_font(0), make_font(8), make_font(16)};
    const BoardFont& font = fonts[setup % 3];
    const uint8_t* stream = data + in.at;
    const size_t n = size - in.at;

    static PanelDecoder whole, pieces;
    Recorded whole_events, piece_events;
    decoder_init(&whole, &font, record, &whole_events);
    decoder_init(&pieces, &font, record, &piece_events);
    decoder_feed(&whole, stream, n);
    size_t at = 0;
    uint32_t cut = setup * 2654435761u + 1;
    while (at < n) {
        cut = cut * 1103515245u + 12345u;
        size_t piece = (cut >> 16) % 9;  // 0..8 bytes, empty pieces included
        if (piece > n - at)
            piece = n - at;
        decoder_feed(&pieces, stream + at, piece);
        at += piece;
    }
    FUZZ_CHECK(decoder_mid_command(&whole) == decoder_mid_command(&pieces), "framing state differs");
    decoder_flush(&whole);
    decoder_flush(&pieces);

    FUZZ_CHECK(memcmp(whole.memory, pieces.memory, sizeof whole.memory) == 0, "memory differs by split");
    FUZZ_CHECK(memcmp(&whole.counts, &pieces.counts, sizeof whole.counts) == 0, "counts differ by split");
    FUZZ_CHECK(whole.y == pieces.y && whole.column == pieces.column, "address differs by split");
    FUZZ_CHECK(whole.pwm == pieces.pwm && whole.cmd03 == pieces.cmd03, "values differ by split");
    FUZZ_CHECK(whole_events.events.size() == piece_events.events.size(), "%zu events vs %zu",
               whole_events.events.size(), piece_events.events.size());
    for (size_t i = 0; i < whole_events.events.size(); ++i)
        FUZZ_CHECK(same_event(whole_events.events[i], piece_events.events[i]), "event %zu differs", i);

    FUZZ_CHECK(whole.counts.bytes == n, "%llu bytes counted of %zu", (unsigned long long)whole.counts.bytes, n);
    uint64_t run_bytes = 0, run_dropped = 0, last_offset = 0;
    for (const DecoderEvent& ev : whole_events.events) {
        FUZZ_CHECK(ev.offset >= last_offset, "event offset %llu after %llu", (unsigned long long)ev.offset,
                   (unsigned long long)last_offset);
        FUZZ_CHECK(ev.offset < n || n == 0, "event offset past the stream");
        last_offset = ev.offset;
        if (ev.kind == EV_DATA) {
            FUZZ_CHECK(ev.count > 0 && ev.dropped <= ev.count, "data run %u/%u", ev.dropped, ev.count);
            run_bytes += ev.count;
            run_dropped += ev.dropped;
        }
    }
    FUZZ_CHECK(run_bytes == whole.counts.data_stored + whole.counts.data_dropped, "data runs do not add up");
    FUZZ_CHECK(run_dropped == whole.counts.data_dropped, "dropped bytes do not add up");

    static Model model;
    model = Model();
    model_run(&model, font, stream, n);
    FUZZ_CHECK(memcmp(model.memory, whole.memory, sizeof model.memory) == 0, "memory differs from the model");
    FUZZ_CHECK(model.stored == whole.counts.data_stored && model.dropped == whole.counts.data_dropped,
               "data counts differ from the model");
    FUZZ_CHECK(model.commands == whole.counts.commands && model.unknown == whole.counts.unknown &&
                   model.broken == whole.counts.broken && model.cmd0b == whole.counts.cmd0b,
               "command counts differ from the model");
    FUZZ_CHECK(model.drawn == whole.counts.chars_drawn && model.chars_dropped == whole.counts.chars_dropped,
               "character counts differ from the model");
    FUZZ_CHECK(model.pwm == whole.pwm && model.cmd03 == whole.cmd03, "values differ from the model");
    if (!decoder_mid_command(&whole))
        FUZZ_CHECK(model.y == whole.y && model.column == whole.column, "address differs from the model");
    for (int k = 0; k < 16; ++k) {
        const int x = (int)(in.u16() % 700) - 30, y = (int)(in.u16() % 540) - 30;
        const int want = (x < 0 || x >= 640 || y < 0 || y >= 480)
                             ? 0
                             : (model.memory[y][x >> 3] >> (7 - (x & 7))) & 1;
        FUZZ_CHECK(decoder_pixel(&whole, x, y) == want, "pixel (%d, %d)", x, y);
    }
    return 0;
}
