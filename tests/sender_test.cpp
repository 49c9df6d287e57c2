// The library's sender over a display on the recording link: submitting
// never waits for the line, a newer picture replaces the waiting one, and
// the panel ends on the latest picture, sent as the change from the one
// before it.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include <brell/brell_sender.h>
#include "recording_link.h"

namespace {

brell_display display;
brell_sender sender;

brell_picture picture_with(uint8_t byte)
{
    brell_picture p = {};
    p.rows[7][3] = byte;
    return p;
}

// A clock the test moves: what falls due on it does so at once, whatever
// the machine's load.
std::atomic<int64_t> test_now{5000000};
int64_t test_clock() { return test_now.load(); }

// The display on the recording link, and its sender; on the test's clock
// where asked.
void open_display_and_sender(uint32_t budget_bytes, bool test_clock_too = false)
{
    recording_link_reset();
    brell_display_options options;
    brell_display_options_init(&options);
    if (test_clock_too)
        options.now_ms = test_clock;
    options.port = "/dev/ttyTEST";
    options.reopen_ms = BRELL_NO_REOPEN;
    options.link_ops = recording_link_ops();
    options.link_user = recording_link_user(0);
    options.budget_bytes = budget_bytes;
    ASSERT_EQ(brell_display_open(&display, &options), BRELL_OK);
    ASSERT_EQ(brell_sender_init(&sender, &display, 0, nullptr, nullptr), BRELL_OK);
}

class Sender : public ::testing::Test {
protected:
    void SetUp() override { open_display_and_sender(0); }
    void TearDown() override
    {
        recording_link_hold_writes(false);
        brell_sender_destroy(&sender);
        brell_display_close(&display);
    }
};

TEST_F(Sender, TheLatestPictureWinsWhileTheLineIsHeld)
{
    recording_link_hold_writes(true);
    const brell_picture first = picture_with(0x01);
    brell_sender_submit(&sender, &first, 150);
    ASSERT_TRUE(recording_link_wait_for_held_write(5000)) << "the thread writes the first picture";
    // The thread waits on the line; these return at once and replace each other.
    for (uint8_t b = 0x02; b <= 0x05; ++b) {
        const brell_picture next = picture_with(b);
        brell_sender_submit(&sender, &next, BRELL_PWM_KEEP);
    }
    recording_link_hold_writes(false);
    ASSERT_EQ(brell_sender_wait_idle(&sender, 10000), BRELL_OK);

    brell_sender_stats stats;
    brell_sender_get_stats(&sender, &stats);
    EXPECT_EQ(stats.submitted, 5u);
    EXPECT_EQ(stats.replaced, 3u);
    EXPECT_EQ(stats.shown, 2u) << "the first and the last";
    // PWM, the whole first picture (two writes a row), then the one changed
    // byte of the last: its address and its data.
    const auto writes = recording_link_writes_from(1 + 2 * 480);
    const std::vector<std::vector<uint8_t>> want = {{0x0E, 0x01, 0x07, 0x03}, {0x05}};
    EXPECT_EQ(writes, want);
    EXPECT_EQ(recording_link_writes()[0].bytes, (std::vector<uint8_t>{0x0E, 0x02, 0x96}));
    EXPECT_EQ(brell_display_shown(&display)->rows[7][3], 0x05);
}

TEST_F(Sender, StopDropsWhatWaitsAndTheDisplayIsTheCallersAgain)
{
    const brell_picture first = picture_with(0x01);
    brell_sender_submit(&sender, &first, BRELL_PWM_KEEP);
    ASSERT_EQ(brell_sender_wait_idle(&sender, 10000), BRELL_OK);
    brell_sender_stop(&sender);
    const size_t mark = recording_link_writes().size();
    const brell_picture last = picture_with(0x22);
    EXPECT_EQ(brell_display_show(&display, &last, BRELL_PWM_KEEP), BRELL_OK);
    EXPECT_EQ(recording_link_writes().size(), mark + 2);
    // A submit after a stop starts a thread again.
    const brell_picture again = picture_with(0x33);
    brell_sender_submit(&sender, &again, BRELL_PWM_KEEP);
    ASSERT_EQ(brell_sender_wait_idle(&sender, 10000), BRELL_OK);
    EXPECT_EQ(brell_display_shown(&display)->rows[7][3], 0x33);
}

TEST_F(Sender, APwmValueAloneGoesOutAloneBeforeAndAfterThePicture)
{
    // Before any picture: the PWM command and nothing else.
    brell_sender_submit(&sender, nullptr, 40);
    ASSERT_EQ(brell_sender_wait_idle(&sender, 10000), BRELL_OK);
    const std::vector<std::vector<uint8_t>> pwm_40 = {{0x0E, 0x02, 40}};
    EXPECT_EQ(recording_link_writes_from(0), pwm_40);
    EXPECT_EQ(brell_display_shown(&display), nullptr) << "no picture is known yet";

    const brell_picture first = picture_with(0x01);
    brell_sender_submit(&sender, &first, BRELL_PWM_KEEP);
    ASSERT_EQ(brell_sender_wait_idle(&sender, 10000), BRELL_OK);
    EXPECT_EQ(recording_link_writes().size(), 1 + 2 * 480u) << "the picture whole, the PWM value kept";
    // After it: the new value alone, the picture standing.
    brell_sender_submit(&sender, nullptr, 0x0E);
    ASSERT_EQ(brell_sender_wait_idle(&sender, 10000), BRELL_OK);
    const std::vector<std::vector<uint8_t>> pwm_0e = {{0x0E, 0x02, 0x0E, 0x0E}};
    EXPECT_EQ(recording_link_writes_from(1 + 2 * 480), pwm_0e);
    brell_display_stats stats;
    brell_sender_get_display_stats(&sender, &stats);
    EXPECT_EQ(stats.writes, 2 + 2 * 480u);
}

TEST_F(Sender, TheRefreshSendsWholeRowsRoundRobinAndYieldsToAnUpdate)
{
    const brell_picture first = picture_with(0x01);
    brell_sender_submit(&sender, &first, 150);
    ASSERT_EQ(brell_sender_wait_idle(&sender, 10000), BRELL_OK);
    const size_t painted = recording_link_writes().size();  // PWM and the whole panel
    // 1 s a panel and the whole line: a row every 2 ms.
    brell_sender_set_refresh(&sender, 1, 100);
    brell_display_stats stats = {};
    for (int i = 0; i < 500 && stats.refreshed_rows < 481; ++i) {
        usleep(10000);
        brell_display_get_stats(&display, &stats);
    }
    ASSERT_GE(stats.refreshed_rows, 481u);
    // Whole rows from the top, the PWM value again before row 0.
    recording_link_hold_writes(true);
    ASSERT_TRUE(recording_link_wait_for_held_write(5000)) << "a refresh row is on its way";
    const brell_picture next = picture_with(0x02);
    brell_sender_submit(&sender, &next, BRELL_PWM_KEEP);
    recording_link_hold_writes(false);
    ASSERT_EQ(brell_sender_wait_idle(&sender, 10000), BRELL_OK);
    brell_sender_set_refresh(&sender, 0, 100);

    const auto writes = recording_link_writes_from(painted);
    ASSERT_GE(writes.size(), 2u * 480u + 1u);
    size_t w = 0;
    for (uint32_t y = 0; y < 480; ++y) {
        if (y == 0) {
            EXPECT_EQ(writes[w++], (std::vector<uint8_t>{0x0E, 0x02, 0x96})) << "PWM before row 0";
        }
        std::vector<uint8_t> address = {0x0E, 0x01, (uint8_t)(y % 240), (uint8_t)((y / 240) * 128)};
        if (address[2] == 0x0E)
            address.insert(address.begin() + 2, 0x0E);
        ASSERT_EQ(writes[w++], address) << "row " << y;
        ASSERT_EQ(writes[w++].size(), 80u) << "row " << y << " whole";
    }
    // The update, handed over while a refresh row was on the line, went
    // out: its address and its one data byte.
    const std::vector<uint8_t> update_address = {0x0E, 0x01, 0x07, 0x03};
    size_t at = writes.size();
    for (size_t i = 0; i < writes.size(); ++i)
        if (writes[i] == update_address && i + 1 < writes.size() && writes[i + 1] == std::vector<uint8_t>{0x02})
            at = i;
    ASSERT_LT(at, writes.size()) << "the update went out";
    EXPECT_EQ(brell_display_shown(&display)->rows[7][3], 0x02);
}

// Refresh rows that fell due while the thread could not send (here the
// line held, as on a busy machine whose thread wakes late) are sent at once
// when it can: the debt kept is BRELL_REFRESH_CATCH_UP_ROWS intervals, and
// the row due now.  On the test's clock, frozen once the rows fell due, so
// that no further row falls due while the thread catches up.
TEST_F(Sender, RefreshRowsThatFellDueWhileHeldAreMadeUpToEight)
{
    brell_sender_destroy(&sender);
    brell_display_close(&display);
    test_now = 1000000;
    open_display_and_sender(0, true);
    const brell_picture first = picture_with(0x01);
    brell_sender_submit(&sender, &first, 150);
    ASSERT_EQ(brell_sender_wait_idle(&sender, 10000), BRELL_OK);
    // 96 s a panel: a row every 200 ms of the test's clock.
    brell_sender_set_refresh(&sender, 96, 100);
    recording_link_hold_writes(true);
    test_now += 200;
    ASSERT_TRUE(recording_link_wait_for_held_write(5000)) << "the first refresh row is on its way";
    test_now += 2500;  // twelve rows fall due
    brell_display_stats held = {};
    brell_display_get_stats(&display, &held);
    recording_link_hold_writes(false);
    const uint64_t want = 1u + BRELL_REFRESH_CATCH_UP_ROWS + 1u;  // the held row, the debt, the row due now
    brell_display_stats after = {};
    for (int i = 0; i < 1000 && after.refreshed_rows - held.refreshed_rows < want; ++i) {
        usleep(10 * 1000);
        brell_display_get_stats(&display, &after);
    }
    EXPECT_EQ(after.refreshed_rows - held.refreshed_rows, want) << "the rows made up";
    // Nothing more falls due on a clock that stands: a burst would show here.
    usleep(300 * 1000);
    brell_display_get_stats(&display, &after);
    brell_sender_set_refresh(&sender, 0, 100);
    EXPECT_EQ(after.refreshed_rows - held.refreshed_rows, want) << "no more than the debt made up";
    test_now = 5000000;
}

// brell_sender_show: on the caller's thread, with the display's result;
// a row the thread is refreshing ends first, and the refresh goes on from
// the caller's picture.
TEST_F(Sender, AShowOnTheCallersThreadWaitsForTheRowOnItsWayAndTheRefreshGoesOnFromIt)
{
    const brell_picture first = picture_with(0x01);
    EXPECT_EQ(brell_sender_show(&sender, &first, 150), BRELL_OK);
    EXPECT_EQ(recording_link_writes().size(), 1 + 2 * 480u) << "PWM and the whole panel, here and now";
    brell_sender_set_refresh(&sender, 1, 100);
    recording_link_hold_writes(true);
    ASSERT_TRUE(recording_link_wait_for_held_write(5000)) << "a refresh row is on its way";
    const size_t mark = recording_link_writes().size();
    const brell_picture second = picture_with(0x05);
    int result = -100;
    std::thread caller([&] { result = brell_sender_show(&sender, &second, BRELL_PWM_KEEP); });
    usleep(100 * 1000);
    EXPECT_EQ(result, -100) << "the show waits for the row on its way";
    recording_link_hold_writes(false);
    caller.join();
    EXPECT_EQ(result, BRELL_OK);
    // The refresh's first row (the PWM value before row 0, its address and
    // its 80 bytes) finished, then the change alone.
    const auto writes = recording_link_writes_from(mark);
    ASSERT_GE(writes.size(), 5u);
    EXPECT_EQ(writes[0], (std::vector<uint8_t>{0x0E, 0x02, 0x96}));
    EXPECT_EQ(writes[1], (std::vector<uint8_t>{0x0E, 0x01, 0x00, 0x00}));
    EXPECT_EQ(writes[2].size(), 80u) << "the refresh row finished";
    const std::vector<std::vector<uint8_t>> change = {{0x0E, 0x01, 0x07, 0x03}, {0x05}};
    EXPECT_EQ(std::vector<std::vector<uint8_t>>(writes.begin() + 3, writes.begin() + 5), change);
    // Row 7 comes round again with the new byte.
    bool refreshed = false;
    for (int i = 0; i < 300 && !refreshed; ++i) {
        usleep(10 * 1000);
        const auto later = recording_link_writes_from(mark + 5);
        for (size_t k = 0; k + 1 < later.size(); ++k)
            if (later[k] == std::vector<uint8_t>{0x0E, 0x01, 0x07, 0x00} && later[k + 1].size() == 80)
                refreshed = later[k + 1][3] == 0x05;
    }
    brell_sender_set_refresh(&sender, 0, 100);
    EXPECT_TRUE(refreshed) << "row 7 refreshed with the caller's picture";
    // A show waits for a refresh row still on its way; with the refresh
    // off, none starts after it, and the next failed write is the caller's.
    EXPECT_EQ(brell_sender_show(&sender, &second, BRELL_PWM_KEEP), BRELL_OK);
    // A failed write is the show's own result.
    recording_link_fail_all_writes(LINK_OS_ERROR);
    EXPECT_EQ(brell_sender_show(&sender, &first, BRELL_PWM_KEEP), BRELL_DISPLAY_LOST_FAILED);
    EXPECT_EQ(brell_sender_show(&sender, nullptr, 10), BRELL_DISPLAY_NO_LINE) << "no reopening here";
}

// A signal sent to the process is never taken by the sender's thread: a
// single-threaded host's handler (LCDd's SIGTERM closes its drivers) must
// run on the host's own thread.  With the test's thread blocking SIGUSR1,
// the signal stays pending while the sender's thread waits on the line.
volatile sig_atomic_t handled_on_some_thread = 0;

TEST_F(Sender, AProcessSignalIsNeverTakenByTheSendersThread)
{
    struct sigaction action = {};
    action.sa_handler = [](int) { handled_on_some_thread = 1; };
    struct sigaction before;
    ASSERT_EQ(sigaction(SIGUSR1, &action, &before), 0);
    // The thread starts with the first picture, before the test's thread
    // blocks the signal, so it cannot have inherited the block.
    recording_link_hold_writes(true);
    const brell_picture first = picture_with(0x01);
    brell_sender_submit(&sender, &first, 150);
    ASSERT_TRUE(recording_link_wait_for_held_write(5000)) << "the thread waits on the line";
    sigset_t usr1, callers;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &callers), 0);
    kill(getpid(), SIGUSR1);
    usleep(200 * 1000);
    EXPECT_EQ(handled_on_some_thread, 0) << "the sender's thread ran the handler";
    sigset_t pending;
    sigpending(&pending);
    EXPECT_TRUE(sigismember(&pending, SIGUSR1));

    const struct timespec now = {0, 0};
    sigtimedwait(&usr1, nullptr, &now);  // taken here, so that it is not left over
    pthread_sigmask(SIG_SETMASK, &callers, nullptr);
    sigaction(SIGUSR1, &before, nullptr);
}

// One clock for the display and its sender: the display's options carry a
// clock the test moves by hand, and with it stand still the sender's
// interval between shows, its refresh rows and the display's reopening
// of a lost line.  What waits for the clock is checked over a stretch of
// real time, in which nothing may go out however the machine is loaded.
bool writes_reach(size_t count)
{
    for (int i = 0; i < 1000 && recording_link_writes().size() < count; ++i)
        usleep(10000);
    return recording_link_writes().size() >= count;
}

TEST(SenderClock, TheDisplaysClockPacesTheSenderAndTheReopening)
{
    recording_link_reset();
    brell_display_options options;
    brell_display_options_init(&options);
    options.port = "/dev/ttyTEST";
    options.reopen_ms = 1000;
    options.now_ms = test_clock;
    options.link_ops = recording_link_ops();
    options.link_user = recording_link_user(0);
    ASSERT_EQ(brell_display_open(&display, &options), BRELL_OK);
    EXPECT_EQ(brell_display_now_ms(&display), 5000000);
    ASSERT_EQ(brell_sender_init(&sender, &display, 1000, nullptr, nullptr), BRELL_OK);

    // The first show goes at once; the next waits 1000 ms of the clock.
    const brell_picture a = picture_with(0x01), b = picture_with(0x02);
    brell_sender_submit(&sender, &a, BRELL_PWM_KEEP);
    ASSERT_TRUE(writes_reach(2)) << "the whole panel";
    ASSERT_EQ(brell_sender_wait_idle(&sender, 10000), BRELL_OK);
    const size_t painted = recording_link_writes().size();
    brell_sender_submit(&sender, &b, BRELL_PWM_KEEP);
    usleep(300000);
    EXPECT_EQ(recording_link_writes().size(), painted) << "the second show went before its interval";
    test_now += 1000;
    ASSERT_TRUE(writes_reach(painted + 2));
    ASSERT_EQ(brell_sender_wait_idle(&sender, 10000), BRELL_OK);
    EXPECT_EQ(recording_link_writes_from(painted),
              (std::vector<std::vector<uint8_t>>{{0x0E, 0x01, 0x07, 0x03}, {0x02}}));

    // A panel a second and the whole line: a row every 2 ms of the clock.
    // Five rows' worth of the clock, five rows, each an address and 80
    // bytes (and the PWM value before row 0, none here: none was given).
    brell_sender_set_refresh(&sender, 1, 100);
    const size_t before_refresh = recording_link_writes().size();
    usleep(300000);
    EXPECT_EQ(recording_link_writes().size(), before_refresh) << "a row before its time";
    test_now += 10;
    ASSERT_TRUE(writes_reach(before_refresh + 10));
    usleep(300000);
    EXPECT_EQ(recording_link_writes().size(), before_refresh + 10) << "rows beyond the clock's";
    brell_sender_set_refresh(&sender, 0, 100);

    // The line lost: the display opens it again once 1000 ms of its clock
    // have passed since the last attempt.
    recording_link_fail_all_writes(LINK_OS_ERROR);
    brell_sender_submit(&sender, &a, BRELL_PWM_KEEP);
    test_now += 1000;  // the sender's interval
    for (int i = 0; i < 1000 && brell_display_line_up(&display); ++i)
        usleep(10000);
    ASSERT_FALSE(brell_display_line_up(&display));
    recording_link_fail_all_writes(LINK_OK);
    const size_t opens = recording_link_open_count();
    usleep(300000);
    EXPECT_EQ(recording_link_open_count(), opens) << "reopened before reopen_ms of the clock";
    test_now += 1000;
    for (int i = 0; i < 1000 && recording_link_open_count() == opens; ++i)
        usleep(10000);
    EXPECT_EQ(recording_link_open_count(), opens + 1);

    brell_sender_destroy(&sender);
    brell_display_close(&display);
}

}  // namespace

// With a display budget the sender's thread goes on with a picture shown
// in part until the panel shows it, and counts it shown once.
TEST(SenderWithABudget, GoesOnUntilThePanelShowsThePicture)
{
    open_display_and_sender(1000);
    static brell_picture blank, busy;
    brell_sender_submit(&sender, &blank, 150);  // the whole paint
    ASSERT_EQ(brell_sender_wait_idle(&sender, 10000), BRELL_OK);
    for (uint32_t y = 0; y < BRELL_HEIGHT; y += 2)
        memset(busy.rows[y], 0xF0, BRELL_ROW_BYTES);  // 240 rows of 84 bytes: 21 shows' worth
    const size_t before = recording_link_writes().size();
    brell_sender_submit(&sender, &busy, BRELL_PWM_KEEP);
    ASSERT_EQ(brell_sender_wait_idle(&sender, 10000), BRELL_OK);
    EXPECT_TRUE(memcmp(brell_display_shown(&display), &busy, sizeof busy) == 0);
    brell_sender_stats stats;
    brell_sender_get_stats(&sender, &stats);
    EXPECT_EQ(stats.shown, 2u);
    EXPECT_EQ(stats.replaced, 0u);
    EXPECT_EQ(recording_link_writes().size() - before, 2u * 240) << "each row once, its address and its data";
    brell_sender_destroy(&sender);
    brell_display_close(&display);
}

namespace {

// Two pictures of 240 changed rows of 84 bytes each (21 shows' worth at a
// budget of 1000), on different rows.
void two_striped(brell_picture* a, brell_picture* b)
{
    memset(a, 0, sizeof *a);
    memset(b, 0, sizeof *b);
    for (uint32_t y = 0; y < BRELL_HEIGHT; y += 2) {
        memset(a->rows[y], 0xF0, BRELL_ROW_BYTES);
        memset(b->rows[y + 1], 0x0F, BRELL_ROW_BYTES);
    }
}

// After a blank, one picture overtaken in part and a newer one: the panel
// shows the newer, and each of the three is counted once.  Ends the sender
// and the display.
void expect_ended_on_the_newer(const brell_picture& newer)
{
    EXPECT_TRUE(memcmp(brell_display_shown(&display), &newer, sizeof newer) == 0);
    brell_sender_stats stats;
    brell_sender_get_stats(&sender, &stats);
    EXPECT_EQ(stats.submitted, 3u);
    EXPECT_EQ(stats.shown, 2u) << "the blank and the newer";
    EXPECT_EQ(stats.shown_in_part, 1u);
    EXPECT_EQ(stats.replaced, 0u);
    brell_sender_destroy(&sender);
    brell_display_close(&display);
}

}  // namespace

// A caller's own show with a budget sends the first part and returns
// BRELL_DISPLAY_PARTIAL; the thread sends the rest.  A caller's next show
// takes the place of a rest still waiting (here held back by the sender's
// pace on a clock that stands still), and the thread then sends its rest.
TEST(SenderWithABudget, ACallersShowInPartIsFinishedByTheThread)
{
    recording_link_reset();
    brell_display_options options;
    brell_display_options_init(&options);
    options.port = "/dev/ttyTEST";
    options.reopen_ms = BRELL_NO_REOPEN;
    options.now_ms = test_clock;
    options.link_ops = recording_link_ops();
    options.link_user = recording_link_user(0);
    options.budget_bytes = 1000;
    ASSERT_EQ(brell_display_open(&display, &options), BRELL_OK);
    ASSERT_EQ(brell_sender_init(&sender, &display, 10, nullptr, nullptr), BRELL_OK);
    static brell_picture blank, a, b;
    two_striped(&a, &b);
    EXPECT_EQ(brell_sender_show(&sender, &blank, 150), BRELL_OK);  // the whole paint
    EXPECT_EQ(brell_sender_show(&sender, &a, BRELL_PWM_KEEP), BRELL_DISPLAY_PARTIAL);
    EXPECT_EQ(brell_sender_show(&sender, &b, BRELL_PWM_KEEP), BRELL_DISPLAY_PARTIAL);
    bool idle = false;
    for (int step = 0; step < 200 && !idle; ++step) {
        test_now += 10;  // the pace lets one more part go
        idle = brell_sender_wait_idle(&sender, 50) == BRELL_OK;
    }
    ASSERT_TRUE(idle) << "the thread finished the newer picture";
    expect_ended_on_the_newer(b);
}

// A picture that a newer one overtakes while its first part is on the line
// counts as shown in part: every picture submitted is shown, replaced or
// shown in part, and the panel ends on the newest.
TEST(SenderWithABudget, APictureOvertakenOnTheLineCountsAsShownInPart)
{
    open_display_and_sender(1000);
    static brell_picture blank, busy, newer;
    brell_sender_submit(&sender, &blank, 150);
    ASSERT_EQ(brell_sender_wait_idle(&sender, 10000), BRELL_OK);
    two_striped(&busy, &newer);
    recording_link_hold_writes(true);
    brell_sender_submit(&sender, &busy, BRELL_PWM_KEEP);
    ASSERT_TRUE(recording_link_wait_for_held_write(5000)) << "the thread writes the first part";
    brell_sender_submit(&sender, &newer, BRELL_PWM_KEEP);
    recording_link_hold_writes(false);
    ASSERT_EQ(brell_sender_wait_idle(&sender, 10000), BRELL_OK);
    expect_ended_on_the_newer(newer);
}
