// The change-only display against the recording link: the exact writes of
// small changes, the lost line and its paced reopening, and the per-row
// plan against a brute-force search over every way to join the changed
// runs, on random rows (rows full of 0x0E among them).
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <brell/brell_display.h>
#include "expected_writes.h"
#include "recording_link.h"

using expected::Bytes;
using expected::Writes;
using expected::operator+;

namespace {

int64_t fake_now = 0;
int64_t fake_clock() { return fake_now; }

brell_display panel;

const brell_picture* as_picture(const uint8_t* bytes) { return reinterpret_cast<const brell_picture*>(bytes); }

// What the display knows the panel shows, as bytes; null while unknown.
const uint8_t* shown_bytes()
{
    const brell_picture* shown = brell_display_shown(&panel);
    return shown != nullptr ? &shown->rows[0][0] : nullptr;
}

typedef std::vector<uint8_t> Picture;  // 480 x 80 bytes

// Columns [first, end) of row y of `row` as the display must send them.
Writes span(const Bytes& row, uint32_t first, uint32_t end, uint32_t y)
{
    Bytes data;
    for (uint32_t c = first; c < end; ++c)
        expected::push_data(data, row[c]);
    return {expected::address(first * 8, y), data};
}

// Commands as gathered writes: each write full up to the command that
// would not fit.
Writes gathered(const Writes& commands)
{
    Writes out(1);
    for (const Bytes& c : commands) {
        if (out.back().size() + c.size() > BRELL_GATHER_BYTES)
            out.emplace_back();
        out.back().insert(out.back().end(), c.begin(), c.end());
    }
    return out;
}

Writes whole_paint(const Picture& p)
{
    Writes w;
    for (uint32_t y = 0; y < 480; ++y)
        w = w + span(Bytes(p.begin() + y * 80, p.begin() + y * 80 + 80), 0, 80, y);
    return w;
}

class Display : public ::testing::Test {
protected:
    void SetUp() override
    {
        recording_link_reset();
        fake_now = 0;
        options.port = "/dev/ttyTEST";
        options.stall_ms = 1000;
        options.reopen_ms = 1000;
        options.now_ms = fake_clock;
        options.link_ops = recording_link_ops();
        options.link_user = recording_link_user(0);
    }
    void TearDown() override { brell_display_close(&panel); }
    // Open and paint a blank panel; what follows counts from there.
    void open_blank()
    {
        ASSERT_EQ(brell_display_open(&panel, &options), 0);
        ASSERT_EQ(brell_display_show(&panel, as_picture(picture.data()), 100), BRELL_OK);
        mark();
    }
    void mark() { marked = recording_link_writes().size(); }
    Writes since_mark()
    {
        Writes out = recording_link_writes_from(marked);
        mark();
        return out;
    }
    Bytes row(uint32_t y) const { return Bytes(picture.begin() + y * 80, picture.begin() + y * 80 + 80); }

    brell_display_options options = defaults();
    static brell_display_options defaults()
    {
        brell_display_options o;
        brell_display_options_init(&o);
        return o;
    }
    Picture picture = Picture(480 * 80, 0);
    size_t marked = 0;
};

TEST_F(Display, OpenPaintsWholeThenSendsOnlyTheCheapestSpans)
{
    struct Case {
        const char* name;
        uint32_t y;
        std::vector<std::pair<uint32_t, uint8_t>> set;     // byte column, value
        std::vector<std::pair<uint32_t, uint32_t>> spans;  // sent [first, end)
    };
    const Case cases[] = {
        {"one pixel", 10, {{12, 0x08}}, {{12, 13}}},
        {"two far spans", 300, {{2, 0xFF}, {60, 0x81}}, {{2, 3}, {60, 61}}},
        // A gap of unchanged bytes costs its data bytes, a new span an
        // address command (4 bytes): 3 and 4 bytes of gap are joined (4 on
        // the tie: one write less), 5 are not.
        {"gap of 1 joined", 20, {{10, 1}, {12, 2}}, {{10, 13}}},
        {"gap of 4 joined", 21, {{10, 1}, {15, 2}}, {{10, 16}}},
        {"gap of 5 split", 22, {{10, 1}, {16, 2}}, {{10, 11}, {16, 17}}},
        // Row 14's row byte and byte column 14 of the upper half are ESC:
        // that address costs 5 or 6 bytes, so a 5-byte gap is joined there.
        {"gap of 5 before a doubled address", 14, {{8, 1}, {14, 2}}, {{8, 15}}},
        {"lower half: no doubled column", 250, {{8, 1}, {14, 2}}, {{8, 9}, {14, 15}}},
        {"row of 0x0E", 14, {}, {{0, 80}}},
        {"nothing changed", 40, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recording_link_reset();
        std::fill(picture.begin(), picture.end(), 0);
        open_blank();
        for (const auto& s : c.set)
            picture[c.y * 80 + s.first] = s.second;
        if (strcmp(c.name, "row of 0x0E") == 0)
            std::fill(picture.begin() + c.y * 80, picture.begin() + c.y * 80 + 80, 0x0E);
        brell_display_stats before, after;
        brell_display_get_stats(&panel, &before);
        ASSERT_EQ(brell_display_show(&panel, as_picture(picture.data()), 100), BRELL_OK);
        brell_display_get_stats(&panel, &after);
        Writes want;
        for (const auto& s : c.spans)
            want = want + span(row(c.y), s.first, s.second, c.y);
        EXPECT_EQ(since_mark(), want);
        EXPECT_EQ(after.writes - before.writes, want.size());
        EXPECT_EQ(after.bytes - before.bytes, expected::concat(want).size());
        EXPECT_TRUE(memcmp(shown_bytes(), picture.data(), picture.size()) == 0);
        // The same picture again: nothing on the line.
        ASSERT_EQ(brell_display_show(&panel, as_picture(picture.data()), 100), BRELL_OK);
        EXPECT_TRUE(since_mark().empty());
        brell_display_close(&panel);
    }
}

// With a budget a change too large for it goes out as whole rows in
// order, each show going on from the row the last one stopped at, within
// the budget at every show: one tear line moving down, never rows of
// frames interleaved.  A newer picture is the target at once, and the
// panel converges on it exactly.
TEST_F(Display, ABudgetSendsRowsInOrderFromWhereItStoppedAndConvergesOnTheNewest)
{
    const uint32_t budget = 2000;
    options.budget_bytes = budget;
    open_blank();
    Picture a(480 * 80, 0xFF);
    // The rows each show changed: one run each, the next beginning where
    // the last ended.
    uint32_t next = 0;
    for (int part = 0; part < 3; ++part) {
        mark();
        ASSERT_EQ(brell_display_show(&panel, as_picture(a.data()), BRELL_PWM_KEEP), BRELL_DISPLAY_PARTIAL);
        const Bytes sent = expected::concat(since_mark());
        EXPECT_LE(sent.size(), budget);
        EXPECT_GT(sent.size(), budget / 2);
        uint32_t y = 0;
        while (y < 480 && shown_bytes()[y * 80] == 0xFF)
            ++y;
        EXPECT_GT(y, next) << "part " << part << " sent nothing";
        for (uint32_t rest = y; rest < 480; ++rest)
            ASSERT_EQ(shown_bytes()[rest * 80], 0) << "part " << part << ": row " << rest << " out of order";
        next = y;
    }
    mark();

    // B replaces A before A is there: from now on only B's rows go out,
    // whole rows, each show within the budget, until the panel shows B.
    Picture b(480 * 80, 0);
    for (uint32_t y = 120; y < 420; ++y)
        for (uint32_t c = 0; c < 80; ++c)
            b[y * 80 + c] = (uint8_t)(c * 3 + y);
    int shows = 0, status;
    do {
        Picture before(shown_bytes(), shown_bytes() + 480 * 80);
        status = brell_display_show(&panel, as_picture(b.data()), BRELL_PWM_KEEP);
        ASSERT_TRUE(status == BRELL_OK || status == BRELL_DISPLAY_PARTIAL) << status;
        EXPECT_LE(expected::concat(since_mark()).size(), budget) << "show " << shows;
        for (uint32_t y = 0; y < 480; ++y) {
            const bool kept = memcmp(shown_bytes() + y * 80, before.data() + y * 80, 80) == 0;
            const bool now_b = memcmp(shown_bytes() + y * 80, b.data() + y * 80, 80) == 0;
            ASSERT_TRUE(kept || now_b) << "row " << y << " is neither as it was nor B's";
        }
    } while (status == BRELL_DISPLAY_PARTIAL && ++shows < 100);
    EXPECT_EQ(status, BRELL_OK);
    EXPECT_TRUE(memcmp(shown_bytes(), b.data(), b.size()) == 0);
    ASSERT_EQ(brell_display_show(&panel, as_picture(b.data()), BRELL_PWM_KEEP), BRELL_OK);
    EXPECT_TRUE(since_mark().empty());
}

TEST_F(Display, FirstShowSendsPwmAndThePictureWholeAndCountsThem)
{
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = (uint8_t)(i * 7);
    ASSERT_EQ(brell_display_open(&panel, &options), 0);
    EXPECT_EQ(recording_link_opened_names(), std::vector<std::string>{"/dev/ttyTEST"});
    EXPECT_EQ(recording_link_last_baud(), 1000000u);
    EXPECT_EQ(recording_link_write_limit(), 1000u);
    ASSERT_EQ(brell_display_show(&panel, as_picture(picture.data()), 14), BRELL_OK);
    const Writes want = Writes{expected::pwm(14)} + whole_paint(picture);
    EXPECT_EQ(since_mark(), want);
    brell_display_stats stats;
    brell_display_get_stats(&panel, &stats);
    EXPECT_EQ(stats.writes, 961u);
    EXPECT_EQ(stats.bytes, expected::concat(want).size());
    EXPECT_EQ(stats.shows, 1u);
    EXPECT_EQ(brell_plan_bytes(as_picture(picture.data()), as_picture(nullptr)) + 4, stats.bytes);

    // The PWM value alone, then kept, then its low byte unchanged.
    ASSERT_EQ(brell_display_show(&panel, as_picture(picture.data()), 200), BRELL_OK);
    EXPECT_EQ(since_mark(), Writes{expected::pwm(200)});
    ASSERT_EQ(brell_display_show(&panel, as_picture(picture.data()), BRELL_PWM_KEEP), BRELL_OK);
    ASSERT_EQ(brell_display_show(&panel, as_picture(picture.data()), 200 + 256), BRELL_OK);
    EXPECT_TRUE(since_mark().empty());

    // Forgotten: everything again.
    brell_display_forget(&panel);
    EXPECT_EQ(shown_bytes(), nullptr);
    ASSERT_EQ(brell_display_show(&panel, as_picture(picture.data()), 14), BRELL_OK);
    EXPECT_EQ(since_mark(), want);

    brell_display_close(&panel);
    EXPECT_FALSE(recording_link_is_open());
    EXPECT_EQ(recording_link_write_limit(), 0u);
    EXPECT_EQ(brell_display_show(&panel, as_picture(picture.data()), 14), BRELL_DISPLAY_NOT_OPEN);
    EXPECT_TRUE(since_mark().empty());
}

TEST_F(Display, InvertedBytesArePlannedAndDoubledAsSent)
{
    options.invert = 1;
    ASSERT_EQ(brell_display_open(&panel, &options), 0);
    ASSERT_EQ(brell_display_show(&panel, as_picture(picture.data()), BRELL_PWM_KEEP), BRELL_OK);
    EXPECT_EQ(since_mark(), whole_paint(Picture(480 * 80, 0xFF)));
    // 0xF1 goes out as 0x0E, doubled.
    picture[5 * 80 + 3] = 0xF1;
    ASSERT_EQ(brell_display_show(&panel, as_picture(picture.data()), BRELL_PWM_KEEP), BRELL_OK);
    EXPECT_EQ(since_mark(), (Writes{expected::address(24, 5), {0x0E, 0x0E}}));
}

TEST_F(Display, LostLineEndsTheShowAndIsReopenedPacedThenPaintedWhole)
{
    struct Case {
        LinkStatus failure;
        int result;
    };
    for (const Case c : {Case{LINK_SHORT, BRELL_DISPLAY_LOST_STALLED}, Case{LINK_OS_ERROR, BRELL_DISPLAY_LOST_FAILED}}) {
        SCOPED_TRACE(c.result);
        recording_link_reset();
        fake_now = 0;
        std::fill(picture.begin(), picture.end(), 0);
        open_blank();
        picture[1 * 80] = 1;
        picture[2 * 80] = 2;
        picture[3 * 80] = 3;
        recording_link_fail_write(marked + 2, c.failure);  // address of the second row
        EXPECT_EQ(brell_display_show(&panel, as_picture(picture.data()), 100), c.result);
        EXPECT_EQ(since_mark().size(), 3u) << "nothing after the failed write";
        EXPECT_FALSE(brell_display_line_up(&panel));
        EXPECT_EQ(shown_bytes(), nullptr);
        EXPECT_EQ(recording_link_closes(), 1);

        fake_now = 999;
        EXPECT_EQ(brell_display_show(&panel, as_picture(picture.data()), 100), BRELL_DISPLAY_NO_LINE);
        fake_now = 1000;
        recording_link_queue_open_result(BRELL_OPEN_CANNOT_OPEN);
        EXPECT_EQ(brell_display_show(&panel, as_picture(picture.data()), 100), BRELL_DISPLAY_NO_LINE);
        fake_now = 1999;
        EXPECT_EQ(brell_display_show(&panel, as_picture(picture.data()), 100), BRELL_DISPLAY_NO_LINE);
        EXPECT_EQ(recording_link_opened_names().size(), 2u);
        EXPECT_TRUE(since_mark().empty());

        fake_now = 2000;
        EXPECT_EQ(brell_display_show(&panel, as_picture(picture.data()), 100), BRELL_DISPLAY_REOPENED);
        EXPECT_EQ(since_mark(), Writes{expected::pwm(100)} + whole_paint(picture));
        EXPECT_EQ(brell_display_show(&panel, as_picture(picture.data()), 100), BRELL_OK);
        EXPECT_TRUE(since_mark().empty());
        brell_display_stats stats;
        brell_display_get_stats(&panel, &stats);
        EXPECT_EQ(stats.lost, 1u);
        EXPECT_EQ(stats.reopens, 1u);
        brell_display_close(&panel);
    }
}

TEST_F(Display, WithoutReopeningALostLineStaysClosed)
{
    options.reopen_ms = BRELL_NO_REOPEN;
    open_blank();
    recording_link_fail_all_writes(LINK_OS_ERROR);
    picture[0] = 1;
    EXPECT_EQ(brell_display_show(&panel, as_picture(picture.data()), 100), BRELL_DISPLAY_LOST_FAILED);
    fake_now = 1000000;
    EXPECT_EQ(brell_display_show(&panel, as_picture(picture.data()), 100), BRELL_DISPLAY_NO_LINE);
    EXPECT_EQ(recording_link_opened_names().size(), 1u);
}

TEST_F(Display, GatheredWritesCarryTheSameBytesInBufferfuls)
{
    options.gather = 1;
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = (uint8_t)(i * 7);
    ASSERT_EQ(brell_display_open(&panel, &options), 0);
    ASSERT_EQ(brell_display_show(&panel, as_picture(picture.data()), 14), BRELL_OK);
    const Writes commands = Writes{expected::pwm(14)} + whole_paint(picture);
    const Writes got = since_mark();
    EXPECT_EQ(got, gathered(commands));
    brell_display_stats stats;
    brell_display_get_stats(&panel, &stats);
    EXPECT_EQ(stats.writes, got.size());
    EXPECT_EQ(stats.bytes, expected::concat(commands).size());

    // Changes in two rows and a PWM value: one write, as their commands would run.
    picture[10 * 80 + 2] ^= 0xFF;
    picture[10 * 80 + 60] ^= 0x81;
    picture[300 * 80 + 5] ^= 0x10;
    ASSERT_EQ(brell_display_show(&panel, as_picture(picture.data()), 20), BRELL_OK);
    const Writes want = Writes{expected::pwm(20)} + span(row(10), 2, 3, 10) + span(row(10), 60, 61, 10) +
                        span(row(300), 5, 6, 300);
    EXPECT_EQ(since_mark(), gathered(want));
    ASSERT_EQ(brell_display_show(&panel, nullptr, 21), BRELL_OK);
    EXPECT_EQ(since_mark(), Writes{expected::pwm(21)});
    EXPECT_GT(brell_display_refresh_row(&panel, 7), 0);
    EXPECT_EQ(since_mark(), Writes{expected::concat(span(row(7), 0, 80, 7))});

    // A failed gathered write loses the line; the reopened panel is painted whole.
    picture[0] ^= 1;
    recording_link_fail_write(marked, LINK_OS_ERROR);
    EXPECT_EQ(brell_display_show(&panel, as_picture(picture.data()), 21), BRELL_DISPLAY_LOST_FAILED);
    EXPECT_EQ(since_mark().size(), 1u);
    EXPECT_EQ(shown_bytes(), nullptr);
    fake_now = 1000;
    EXPECT_EQ(brell_display_show(&panel, as_picture(picture.data()), 21), BRELL_DISPLAY_REOPENED);
    EXPECT_EQ(since_mark(), gathered(Writes{expected::pwm(21)} + whole_paint(picture)));
}

// Options carry their size: those brell_display_options_init made open;
// a size the library does not know (left unset, or from a newer header)
// is refused by name, before any port is touched.
TEST_F(Display, OptionsOfAnUnknownSizeAreRefused)
{
    for (const uint32_t size : {0u, (uint32_t)sizeof options - 4, (uint32_t)sizeof options + 8}) {
        SCOPED_TRACE(size);
        brell_display_options odd = options;
        odd.size = size;
        EXPECT_EQ(brell_display_open(&panel, &odd), BRELL_OPTIONS_SIZE);
        EXPECT_NE(std::string(brell_display_open_reason(&panel)).find("brell_display_options_init"), std::string::npos)
            << brell_display_open_reason(&panel);
        EXPECT_EQ(brell_display_show(&panel, as_picture(picture.data()), 100), BRELL_DISPLAY_NOT_OPEN);
    }
    EXPECT_TRUE(recording_link_writes().empty());
    EXPECT_EQ(options.size, sizeof options);
    EXPECT_EQ(brell_display_open(&panel, &options), BRELL_OK);
}

TEST_F(Display, FailedOpenLeavesItClosedWithTheLinksReason)
{
    recording_link_queue_open_result(BRELL_OPEN_CANNOT_OPEN);
    EXPECT_EQ(brell_display_open(&panel, &options), BRELL_OPEN_CANNOT_OPEN);
    EXPECT_STRNE(brell_display_open_reason(&panel), "");
    EXPECT_EQ(brell_display_show(&panel, as_picture(picture.data()), 100), BRELL_DISPLAY_NOT_OPEN);
    EXPECT_TRUE(recording_link_writes().empty());
}

// ---- the plan against brute force ----

// Line bytes of one row sent as the given spans, from the test's own encoder.
size_t line_bytes(const Bytes& want, uint32_t y, const std::vector<std::pair<uint32_t, uint32_t>>& spans)
{
    size_t n = 0;
    for (const auto& s : spans)
        n += expected::concat(span(want, s.first, s.second, y)).size();
    return n;
}

// Every way to join the maximal runs of changed bytes: 2^(runs-1) covers.
// The cheapest by bytes, then by writes.
std::pair<size_t, size_t> brute_force(const Bytes& want, const Bytes& have, uint32_t y)
{
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    for (uint32_t c = 0; c < 80; ++c) {
        if (want[c] == have[c])
            continue;
        if (!runs.empty() && runs.back().second == c)
            runs.back().second = c + 1;
        else
            runs.push_back({c, c + 1});
    }
    if (runs.empty())
        return {0, 0};
    std::pair<size_t, size_t> best = {SIZE_MAX, SIZE_MAX};
    const uint32_t gaps = (uint32_t)runs.size() - 1;
    for (uint32_t join = 0; join < (1u << gaps); ++join) {
        std::vector<std::pair<uint32_t, uint32_t>> spans = {runs[0]};
        for (uint32_t g = 0; g < gaps; ++g) {
            if (join & (1u << g))
                spans.back().second = runs[g + 1].second;
            else
                spans.push_back(runs[g + 1]);
        }
        best = std::min(best, std::make_pair(line_bytes(want, y, spans), 2 * spans.size()));
    }
    return best;
}

TEST(DisplayPlan, EqualsTheBruteForceOptimumOnRandomRows)
{
    std::mt19937 rng(21);
    auto pick = [&](uint32_t n) { return (uint32_t)(rng() % n); };
    for (int trial = 0; trial < 2000; ++trial) {
        // Rows of 0x0E and 0x00 only, others mixed; rows 14, 254 and
        // others so the address is doubled twice, once or never.  Up to 12
        // changed runs of 1..6 bytes (where runs meet they merge), so the
        // brute force stays small.
        const uint32_t ys[] = {14, 254, 0, 100, 479};
        const uint32_t y = ys[pick(5)];
        const uint32_t escape_share = pick(4) == 0 ? 100 : pick(60);
        Bytes have(80), want(80);
        for (uint32_t c = 0; c < 80; ++c)
            have[c] = pick(100) < escape_share ? 0x0E : (uint8_t)pick(3);
        want = have;
        for (uint32_t r = pick(13); r > 0; --r) {
            const uint32_t first = pick(80), length = 1 + pick(6);
            for (uint32_t c = first; c < first + length && c < 80; ++c)
                want[c] = pick(100) < escape_share ? (have[c] == 0x0E ? 0x00 : 0x0E) : (uint8_t)(have[c] + 1);
        }
        brell_span spans[BRELL_MAX_SPANS];
        uint32_t count = 99;
        const uint32_t bytes = brell_plan_row(want.data(), have.data(), y, spans, &count);
        const auto best = brute_force(want, have, y);
        ASSERT_EQ(bytes, best.first) << "trial " << trial;
        ASSERT_EQ(2 * count, best.second) << "trial " << trial;
        // The plan's spans: in order, apart, every changed byte covered, each
        // beginning and ending on a changed byte, costing what it says.
        std::vector<std::pair<uint32_t, uint32_t>> plan;
        std::vector<bool> covered(80, false);
        for (uint32_t i = 0; i < count; ++i) {
            ASSERT_LT(spans[i].first, spans[i].end);
            if (i > 0) {
                ASSERT_LT(spans[i - 1].end, spans[i].first);
            }
            EXPECT_NE(want[spans[i].first], have[spans[i].first]);
            EXPECT_NE(want[spans[i].end - 1], have[spans[i].end - 1]);
            for (uint32_t c = spans[i].first; c < spans[i].end; ++c)
                covered[c] = true;
            plan.push_back({spans[i].first, spans[i].end});
        }
        for (uint32_t c = 0; c < 80; ++c) {
            if (want[c] != have[c]) {
                ASSERT_TRUE(covered[c]) << "trial " << trial << " column " << c;
            }
        }
        ASSERT_EQ(line_bytes(want, y, plan), bytes);
    }
}

TEST(DisplayPlan, RowsFullOfEscapeAndUnknownRows)
{
    struct Case {
        const char* name;
        uint32_t y;
        Bytes want, have;  // have empty: unknown
        size_t bytes, spans;
    };
    Bytes escapes(80, 0x0E), alternate(80, 0x0E), zeros(80, 0);
    for (uint32_t c = 0; c < 80; c += 2)
        alternate[c] = 0;
    const Case cases[] = {
        {"unknown row of 0x0E at row 14", 14, escapes, {}, 5 + 160, 1},  // 0E 01 0E 0E 00
        {"unknown row of zeros", 479, zeros, {}, 4 + 80, 1},
        // Every other byte changed, the bytes between are 0x0E (2 each):
        // cheaper than an address, so one span.
        {"every other byte changed", 100, escapes, alternate, 4 + 160 - 2, 1},
        {"nothing changed", 14, escapes, escapes, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        brell_span spans[BRELL_MAX_SPANS];
        uint32_t count = 99;
        EXPECT_EQ(brell_plan_row(c.want.data(), c.have.empty() ? nullptr : c.have.data(), c.y, spans, &count),
                  c.bytes);
        EXPECT_EQ(count, c.spans);
    }
}

}  // namespace
