// brellplug's exports against the recording link: life cycle, results,
// information record, quadrant transfer.  Every test loads the driver anew
// (driver_module.h).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "driver_scenarios.h"
#include "driver_module.h"
#include "recording_link.h"

using namespace driver_fixture;

namespace {

// Drives the loaded driver's exports and checks, record by record, what they write to the
// recording link. The fixture clears the recording and loads the driver; a test then notes its
// position in the log with write_count(), makes a call, and hands that position to
// expect_writes_since with the expected bytes and status. Driver state lasts as long as the loaded
// module, while the recording outlives an unload, so a test that needs a fresh start within itself
// has to unload, reset and load in that order. The later tests use the same log to check how a
// host frame is packed and addressed.
enum State { IDLE, RUNNING, CLOSED };
const char* state_name(State s) { return s == IDLE ? "Idle" : s == RUNNING ? "Running" : "Closed"; }

class PluginExports : public DriverModuleTest {
public:
    // The reset precedes the load, so a test may count from write 0 and see whatever was recorded
    // since the driver came in.
    void SetUp() override
    {
        recording_link_reset();
        load();
    }

    // Each fixed number equals its slot's position, so pwm_on lands in slot 10 and pwm in slot 11.
    // The driver's own result is handed back unchanged.
    int32_t set_io(const char* port, int32_t pwm_on, int32_t pwm)
    {
        // Ignored slots carry noise: the driver must not read them.
        return api.set_io_propertys(port, 2, 3, 4, 5, 6, 7, 8, 9, pwm_on, pwm, 12, 13, 14);
    }
    void send(const uint8_t* frame) { api.send_to_gfx_memory(frame, 0x22, 0x33, 0x44, 0x55, 0x66); }
    // Leaves the driver Running with the start sequence alone written, because the PWM switch is
    // 0. A failed ASSERT here returns from this helper only; the calling test carries on.
    void start() { ASSERT_EQ(set_io("COM7", 0, 0), 0); }
    // One state further on the walk Idle -> Running -> Closed.
    void advance_to(State s)
    {
        // Takes a single step: CLOSED does not start the driver first, so callers must visit the
        // states in order, and IDLE does nothing.
        if (s == RUNNING)
            start();
        if (s == CLOSED)
            api.clean_up();
    }
};

// Also the index the next write will get, which is how tests tell recording_link_fail_write which
// write is to fail.
size_t write_count() { return recording_link_writes().size(); }

// The writes made since `from`, compared record by record: bytes, whether
// they went byte by byte (only the 0x0B command does), and the status.
void expect_writes_since(size_t from, const Writes& want, LinkStatus status)
{
    const auto& got = recording_link_writes();
    // Checked before the loop, so that got[from + i] stays within the log.
    ASSERT_EQ(got.size() - from, want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const LinkWrite& w = got[from + i];
        // Wrong bytes end the comparison, since one missing or extra write would shift the records
        // after it; a wrong flag or status lets it go on.
        ASSERT_EQ(w.bytes, want[i]) << "write " << i;
        EXPECT_EQ(w.single_byte, want[i].size() == 1) << "write " << i;
        // One status holds for the whole range, so a test that mixes failed and good writes has to
        // compare the bytes itself.
        EXPECT_EQ(w.status, status) << "write " << i;
    }
}

// ---------------------------------------------------------------- life cycle


TEST_F(PluginExports, LifeCycleTable)
{
    // Static, so that the captureless gfx lambda below can name it.
    static Frame zero_frame(HOST_FRAME_BYTES, 0);
    // One row is one event on a freshly loaded driver: the state it starts from, what it returns
    // and writes, and the state it must leave behind.
    struct Case {
        State from;
        const char* event;
        std::function<int32_t(PluginExports*)> run;  // the event; its result
        int32_t result;                       // INT32_MIN: no result
        Writes writes;                        // made by the event
        LinkStatus status;                    // of each of them
        int opens, closes;                    // link_open / link_close calls that closed a port
        State to;
    };
    // Events whose export returns nothing yield this value, and the loop then skips the comparison
    // of results.
    const int32_t none = INT32_MIN;
    // The returned closure copies its arguments, because it runs long after this call has ended.
    auto io = [](const char* port, int32_t on, int32_t v) {
        return [=](PluginExports* d) { return d->set_io(port, on, v); };
    };
    // Queues the open result just before the call. In the Running row nothing is opened, so the
    // call still returns 0 and sends the PWM value 150.
    auto io_failing = [](int s) {
        return [=](PluginExports* d) {
            recording_link_queue_open_result(s);
            return d->set_io("COM9", 1, 150);
        };
    };
    auto clean_up = [](PluginExports* d) { d->api.clean_up(); return INT32_MIN; };
    auto gfx = [](PluginExports* d) { d->send(zero_frame.data()); return INT32_MIN; };
    // The y argument counts rows of 8 pixels: y 1 is pixel row 8, hence address(16, 8) in the
    // table.
    auto set_address16 = [](PluginExports* d) { return d->api.set_output_address(16, 1); };
    const Writes frame = frame_writes(zero_frame);
    const Writes start_pwm = start_writes() + Writes{pwm(200)};

    // A refused open still counts under opens, since the link records the name it was asked for,
    // and it leaves the driver Idle with nothing written. Closed is final until a reload:
    // SetIOPropertys then reports no port even with the PWM switch off, when it makes no write.
    // Where the writes are empty, the status column has no effect.
    const Case cases[] = {
        {IDLE, "SetIOPropertys opens", io("COM9", 1, 200), 0, start_pwm, LINK_OK, 1, 0, RUNNING},
        {IDLE, "SetIOPropertys, port missing", io_failing(BRELL_OPEN_CANNOT_OPEN), 1, {}, LINK_OK, 1, 0, IDLE},
        {IDLE, "SetIOPropertys, settings unreadable", io_failing(BRELL_OPEN_CANNOT_READ), 2, {}, LINK_OK, 1, 0, IDLE},
        {IDLE, "SetIOPropertys, settings refused", io_failing(BRELL_OPEN_CANNOT_APPLY), 3, {}, LINK_OK, 1, 0, IDLE},
        {IDLE, "CleanUp before any start", clean_up, none, stop_writes(), LINK_NO_PORT, 0, 0, IDLE},
        {IDLE, "SendToGfxMemory", gfx, none, frame, LINK_NO_PORT, 0, 0, IDLE},
        {IDLE, "SetOutputAddress", set_address16, LINK_NO_PORT, {address(16, 8)}, LINK_NO_PORT, 0, 0, IDLE},
        {RUNNING, "SetIOPropertys, another port", io("COM8", 1, 9), 0, {pwm(9)}, LINK_OK, 0, 0, RUNNING},
        {RUNNING, "SetIOPropertys, no PWM", io("COM8", 0, 9), 0, {}, LINK_OK, 0, 0, RUNNING},
        {RUNNING, "SetIOPropertys, open would fail", io_failing(BRELL_OPEN_CANNOT_OPEN), 0, {pwm(150)}, LINK_OK, 0, 0, RUNNING},
        {RUNNING, "SendToGfxMemory", gfx, none, frame, LINK_OK, 0, 0, RUNNING},
        {RUNNING, "SetOutputAddress", set_address16, 0, {address(16, 8)}, LINK_OK, 0, 0, RUNNING},
        {RUNNING, "CleanUp", clean_up, none, stop_writes(), LINK_OK, 0, 1, CLOSED},
        {CLOSED, "SetIOPropertys with PWM", io("COM9", 1, 200), LINK_NO_PORT, {pwm(200)}, LINK_NO_PORT, 0, 0, CLOSED},
        {CLOSED, "SetIOPropertys, no PWM", io("COM9", 0, 200), LINK_NO_PORT, {}, LINK_OK, 0, 0, CLOSED},
        {CLOSED, "SendToGfxMemory", gfx, none, frame, LINK_NO_PORT, 0, 0, CLOSED},
        {CLOSED, "SetOutputAddress", set_address16, LINK_NO_PORT, {address(16, 8)}, LINK_NO_PORT, 0, 0, CLOSED},
        {CLOSED, "second CleanUp", clean_up, none, stop_writes(), LINK_NO_PORT, 0, 0, CLOSED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(state_name(c.from)) + ": " + c.event);
        // Unloading drops the state the previous row left in the driver; resetting afterwards
        // clears that row's records before the new load.
        unload();
        recording_link_reset();
        load();
        // Closed is reached through Running, so both states need the start; only Closed goes on to
        // clean up.
        if (c.from != IDLE)
            start();
        if (c.from == CLOSED)
            api.clean_up();
        // Marks are taken after the setup calls, so their writes, opens and closes are not charged
        // to the event.
        const size_t from = write_count();
        const size_t opens = recording_link_opened_names().size();
        const int closes = recording_link_closes();

        const int32_t result = c.run(this);
        if (c.result != none) {
            EXPECT_EQ(result, c.result);
        }
        expect_writes_since(from, c.writes, c.status);
        EXPECT_EQ((int)(recording_link_opened_names().size() - opens), c.opens);
        EXPECT_EQ(recording_link_closes() - closes, c.closes);
        if (c.opens > 0) {
            EXPECT_EQ(recording_link_last_baud(), 1000000u);
        }

        // Which state the driver is in now shows in what the next call does:
        // Idle opens the port it is given, Running sends only the PWM value,
        // Closed sends nothing and reports no port.
        EXPECT_EQ(recording_link_is_open(), c.to == RUNNING);
        // The probe comes after the checks on the event because it can change the state itself:
        // from Idle it opens a port.
        const size_t probe_from = write_count();
        const size_t probe_opens = recording_link_opened_names().size();
        const int32_t probe = set_io("probe", 1, 0x55);
        const bool opened = recording_link_opened_names().size() > probe_opens;
        EXPECT_EQ(opened, c.to == IDLE) << "probe opened a port";
        if (c.to == IDLE) {
            EXPECT_EQ(recording_link_opened_names().back(), "probe");
            expect_writes_since(probe_from, start_writes() + Writes{pwm(0x55)}, LINK_OK);
        } else {
            // Running and Closed both attempt the same single PWM write; only its status and the
            // call's result tell them apart.
            EXPECT_EQ(probe, c.to == RUNNING ? LINK_OK : LINK_NO_PORT);
            expect_writes_since(probe_from, {pwm(0x55)}, c.to == RUNNING ? LINK_OK : LINK_NO_PORT);
        }
    }
}

TEST_F(PluginExports, FirstOpenFailsThenTheNextNameOpens)
{
    // Holds for one open only, so the second call below gets through. It also shows that a refused
    // open does not use up the driver's one start.
    recording_link_queue_open_result(BRELL_OPEN_CANNOT_OPEN);
    EXPECT_EQ(set_io("COM99", 1, 150), OPEN_CANNOT_OPEN);
    EXPECT_TRUE(recording_link_writes().empty());
    EXPECT_EQ(set_io("COM7", 1, 150), 0);
    EXPECT_EQ(recording_link_opened_names(), (std::vector<std::string>{"COM99", "COM7"}));
    expect_writes_since(0, start_writes() + Writes{pwm(150)}, LINK_OK);
}

TEST_F(PluginExports, OnlyTheLowBytesOfThePwmSlotsCount)
{
    // Traced values: 0x100 has low byte 0x00, so the switch is off; 0x7F01 has 0x01, so it is on;
    // 0x1FF sends 0xFF; -256 is 0xFFFFFF00 and sends 0x00. A value of 0x0E goes out doubled.
    struct Case {
        int32_t pwm_on, pwm;
        Writes after_start;
    };
    const Case cases[] = {
        {0x100, 99, {}},  // switch off: the last PWM value sent is the start's 75
        {1, 0x1FF, {{0x0E, 0x02, 0xFF}}},
        {1, 0x0E, {{0x0E, 0x02, 0x0E, 0x0E}}},
        {0x7F01, -256, {{0x0E, 0x02, 0x00}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "slot 10 " << c.pwm_on << ", slot 11 " << c.pwm);
        unload();
        recording_link_reset();
        load();
        EXPECT_EQ(set_io("COM7", c.pwm_on, c.pwm), 0);
        expect_writes_since(0, start_writes() + c.after_start, LINK_OK);
    }
}

TEST_F(PluginExports, SetIOPropertysReturnsThePwmWriteStatus)
{
    start();
    for (LinkStatus s : {LINK_SHORT, LINK_OS_ERROR}) {
        // While Running, the call makes just one write, the PWM value, so failing the next index
        // fails exactly that one.
        recording_link_fail_write(write_count(), s);
        EXPECT_EQ(set_io("COM7", 1, 1), s);
    }
}

TEST_F(PluginExports, StartAndStopSequencesGoOnPastFailedWrites)
{
    // Only writes fail, not the open, so the driver still reaches Running and has a port to close:
    // both sequences are attempted in full and the close happens once.
    recording_link_fail_all_writes(LINK_OS_ERROR);
    EXPECT_EQ(set_io("COM7", 1, 3), LINK_OS_ERROR);
    api.clean_up();
    expect_writes_since(0, start_writes() + Writes{pwm(3)} + stop_writes(), LINK_OS_ERROR);
    EXPECT_EQ(recording_link_closes(), 1);
}

TEST_F(PluginExports, ReloadStartsAtIdle)
{
    start();
    api.clean_up();
    unload();
    load();
    EXPECT_EQ(set_io("COM7", 0, 0), 0);
    // The recording was not reset, so it holds both opens; a driver still Closed after the reload
    // would have left just one.
    EXPECT_EQ(recording_link_opened_names().size(), 2u);
}

TEST_F(PluginExports, SetOutputAddressVectors)
{
    // The third byte is the pixel row within its half of the panel, the fourth x / 8 with bit 7
    // set for the lower half. For x 639, y 59: row 472 - 240 = 232 = 0xE8, and 639 / 8 = 79 =
    // 0x4F, which becomes 0xCF. With x -8, 0xFFFFFFF8 / 8 ends in 0xFF. With y 0x20000001, times 8
    // overflows 32 bits and leaves 8.
    struct Case {
        int32_t x, y;
        Bytes bytes;
    };
    const Case cases[] = {
        {16, 1, {0x0E, 0x01, 0x08, 0x02}},
        {0, 30, {0x0E, 0x01, 0x00, 0x80}},        // pixel row 240: lower half
        {0, 0, {0x0E, 0x01, 0x00, 0x00}},
        {639, 59, {0x0E, 0x01, 0xE8, 0xCF}},      // row 472, last byte column
        {112, 0, {0x0E, 0x01, 0x00, 0x0E, 0x0E}},  // byte column 14 doubled
        {0, 60, {0x0E, 0x01, 0x00, 0x00}},        // row 480 wraps, no range check
        {0, 0x20000001, {0x0E, 0x01, 0x08, 0x00}}, // the shift is done in 32 bits
        {-8, 0, {0x0E, 0x01, 0x00, 0xFF}},        // x taken unsigned
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << ", y " << c.y);
        const size_t from = write_count();
        EXPECT_EQ(api.set_output_address(c.x, c.y), LINK_OK);
        expect_writes_since(from, {c.bytes}, LINK_OK);
    }
    recording_link_fail_write(write_count(), LINK_SHORT);
    EXPECT_EQ(api.set_output_address(0, 0), LINK_SHORT);
}

// Exports that answer without touching the line, in every state.
TEST_F(PluginExports, AnswersAndDoNothingExportsInEveryState)
{
    // The order matters: one loaded driver is walked through the three states, a step per pass.
    for (State s : {IDLE, RUNNING, CLOSED}) {
        SCOPED_TRACE(state_name(s));
        advance_to(s);
        const size_t from = write_count();
        EXPECT_EQ(api.is_ready(), 1);
        // Only the low byte of the argument comes back: 0x141 gives 0x41.
        EXPECT_EQ(api.get_cgram_char(0x141), 0x41);
        EXPECT_EQ(api.get_cgram_char(-1), 0xFF);
        api.init();
        api.config_dialog();
        api.customize(1, 2, 3, 4, 5);
        api.send_to_controller(0x0E);
        api.send_to_memory(0x0E);
        api.set_cgram_char(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17);
        EXPECT_EQ(write_count(), from);
        EXPECT_EQ(recording_link_is_open(), s == RUNNING);
    }
}

TEST_F(PluginExports, GetInfoFillsExactly264Bytes)
{
    // The name takes 21 bytes and the tail the last 8, so bytes 21 to 255 must be zero.
    Bytes want(264, 0);
    memcpy(want.data(), "Kestrovan 640x480 LCD", 21);
    const uint8_t tail[] = {0x01, 0x00, 0x00, 0x01, 0x00, 0x08, 0x08, 0x08};
    memcpy(want.data() + 256, tail, 8);

    // The result's storage is the caller's: its address travels in the one
    // hidden slot and comes back as the result, which is how the by-value
    // return reaches the function on every ABI the driver is built for.
    using GetInfoRaw = DriverInfo* (*)(DriverInfo*);
    const GetInfoRaw raw = reinterpret_cast<GetInfoRaw>(reinterpret_cast<void*>(api.get_info));
    for (State s : {IDLE, RUNNING, CLOSED}) {
        SCOPED_TRACE(state_name(s));
        advance_to(s);
        const size_t from = write_count();
        // Guard bytes of 0xA5 on both sides of the record, which occupies offsets 16 to 279, show
        // up a write outside it.
        uint8_t storage[16 + 264 + 16];
        memset(storage, 0xA5, sizeof storage);
        DriverInfo* out = reinterpret_cast<DriverInfo*>(storage + 16);
        EXPECT_EQ(raw(out), out);
        EXPECT_EQ(Bytes(storage + 16, storage + 16 + 264), want);
        EXPECT_EQ(Bytes(storage, storage + 16), Bytes(16, 0xA5)) << "wrote before the storage";
        EXPECT_EQ(Bytes(storage + 280, storage + 296), Bytes(16, 0xA5)) << "wrote past the storage";

        const DriverInfo by_value = api.get_info();
        EXPECT_EQ(Bytes(by_value.bytes, by_value.bytes + 264), want);
        EXPECT_EQ(write_count(), from);
    }
}

// ---------------------------------------------------------- quadrant transfer

TEST_F(PluginExports, MarkersPickTheQuadrant)
{
    // The first zero among bytes 1 to 4 picks the quadrant: byte 1 top left, byte 2 top right,
    // byte 3 bottom left, byte 4 bottom right.
    struct Case {
        uint8_t bytes0to4[5];
        int x0, y0;  // the quadrant's top-left pixel; x0 -1: nothing sent
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0}, 0, 0},
        {{1, 0, 1, 1, 1}, 0, 0},      // byte 1 zero: top left whatever follows
        {{0, 1, 0, 0, 0}, 320, 0},    // top right
        {{9, 1, 0, 1, 1}, 320, 0},
        {{0, 1, 1, 0, 0}, 0, 240},    // bottom left
        {{0, 1, 1, 1, 0}, 320, 240},  // bottom right
        {{0, 2, 0xFF, 0x80, 0}, 320, 240},  // any nonzero byte is a set marker
        {{0, 1, 1, 1, 1}, -1, -1},    // none zero; byte 0 plays no part
        {{0, 2, 0xFF, 7, 0x80}, -1, -1},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bytes 0..4: " << (int)c.bytes0to4[0] << " "
                                        << (int)c.bytes0to4[1] << " " << (int)c.bytes0to4[2]
                                        << " " << (int)c.bytes0to4[3] << " " << (int)c.bytes0to4[4]);
        Frame f = builtin_frame(QUAD_BOTTOM_RIGHT);  // diagonals, 0x0E bytes among them
        // The markers are also the first pixels of row 0, so the expected writes must be computed
        // from the frame after this change.
        memcpy(f.data(), c.bytes0to4, 5);
        const size_t from = write_count();
        send(f.data());
        if (c.x0 < 0) {
            EXPECT_EQ(write_count(), from);
            continue;
        }
        const auto& got = recording_link_writes();
        // 240 rows, each an address write followed by a data write.
        ASSERT_EQ(write_count() - from, 480u);
        // Compares the addresses with the table's own corner first, so the choice of quadrant does
        // not rest on how frame_writes reads the markers.
        for (uint32_t i = 0; i < 240; ++i)
            ASSERT_EQ(got[from + 2 * i].bytes, address(c.x0, c.y0 + i)) << "row " << i;
        expect_writes_since(from, frame_writes(f), LINK_OK);
    }
    // The column bytes of the four quadrants, and row 14, whose row byte is doubled.
    EXPECT_EQ(address(0, 0), (Bytes{0x0E, 0x01, 0x00, 0x00}));
    // 320 / 8 = 40 = 0x28; the lower half adds 0x80, giving 0xA8. Row 254 is row 14 of that half,
    // and 14 is 0x0E, the byte that is sent twice.
    EXPECT_EQ(address(320, 0), (Bytes{0x0E, 0x01, 0x00, 0x28}));
    EXPECT_EQ(address(320, 240), (Bytes{0x0E, 0x01, 0x00, 0xA8}));
    EXPECT_EQ(address(0, 254), (Bytes{0x0E, 0x01, 0x0E, 0x0E, 0x80}));
}

TEST_F(PluginExports, AllZeroFrameIs240RowsOf40ZeroBytes)
{
    start();
    const Frame f(HOST_FRAME_BYTES, 0);
    const size_t from = write_count();
    send(f.data());
    Writes want;
    for (uint32_t i = 0; i < 240; ++i) {
        want.push_back(address(0, i));
        want.push_back(Bytes(40, 0));
    }
    expect_writes_since(from, want, LINK_OK);
}

TEST_F(PluginExports, TopRightMarkerIsTheFirstDataByte)
{
    start();
    Frame f(HOST_FRAME_BYTES, 0);
    f[1] = 1;
    const size_t from = write_count();
    send(f.data());
    Writes want;
    for (uint32_t i = 0; i < 240; ++i) {
        want.push_back(address(320, i));
        want.push_back(Bytes(40, 0));
    }
    // Byte 1 of the frame is both the marker and pixel 1 of row 0, which is bit 6 of the first
    // data byte. want[0] is the address, so want[1] is that row's data.
    want[1][0] = 0x40;
    expect_writes_since(from, want, LINK_OK);
}

TEST_F(PluginExports, PackingOfRows)
{
    // Each group of 8 pixel bytes is summed with weights 128 down to 1 and cut to 8 bits. Eight 2s
    // give 2 * 255 = 510 = 0x1FE, so 0xFE. 0xFF * 128 + 3 = 0x7F83, so 0x83. Pixels 4 to 6 give 8
    // + 4 + 2 = 0x0E, which is doubled and turns 40 bytes into 80.
    struct Case {
        const char* name;
        uint8_t group[8];  // repeated over the whole of row 3
        Bytes row;         // its data write
    };
    const Case cases[] = {
        {"ESC groups: 80 bytes", {0, 0, 0, 0, 1, 1, 1, 0}, Bytes(80, 0x0E)},
        {"pixel bytes of 2 sum to 0xFE", {2, 2, 2, 2, 2, 2, 2, 2}, Bytes(40, 0xFE)},
        {"leftmost pixel in bit 7", {1, 0, 0, 0, 0, 0, 0, 1}, Bytes(40, 0x81)},
        {"sum modulo 256", {0xFF, 0, 0, 0, 0, 0, 0, 3}, Bytes(40, 0x83)},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f(HOST_FRAME_BYTES, 0);
        // Row 3 keeps the pattern clear of the marker bytes in row 0, so the frame stays a top
        // left one.
        for (uint32_t x = 0; x < 320; ++x)
            f[3 * 320 + x] = c.group[x % 8];
        const size_t from = write_count();
        send(f.data());
        ASSERT_EQ(write_count() - from, 480u);
        // Row 3's data is write 2 * 3 + 1 = 7 of the transfer.
        EXPECT_EQ(recording_link_writes()[from + 7].bytes, c.row);
        expect_writes_since(from, frame_writes(f), LINK_OK);
    }
}

TEST_F(PluginExports, FailedWritesDoNotStopTheTransfer)
{
    start();
    const Frame f = builtin_frame(QUAD_TOP_RIGHT);
    const size_t from = write_count();
    recording_link_fail_write(from, LINK_OS_ERROR);
    // An even offset is an address and an odd one data: the first failure hits row 0's address,
    // this one the data of row 50.
    recording_link_fail_write(from + 101, LINK_SHORT);
    send(f.data());
    const Writes want = frame_writes(f);
    ASSERT_EQ(write_count() - from, want.size());
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(recording_link_writes()[from + i].bytes, want[i]) << "write " << i;
}

// The frame is read within its 76,800 bytes and nowhere else: put it right
// after and right before inaccessible pages.
TEST_F(PluginExports, FrameIsReadOnlyWithinItsBytes)
{
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    // Rounded up to whole pages. With 4096-byte pages that is 19 pages or 77,824 bytes, 1,024 more
    // than the frame, so one placement cannot touch both guard pages.
    const size_t body = (HOST_FRAME_BYTES + page - 1) / page * page;
    uint8_t* base = static_cast<uint8_t*>(
        mmap(nullptr, body + 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(base, MAP_FAILED);
    ASSERT_EQ(mprotect(base, page, PROT_NONE), 0);
    ASSERT_EQ(mprotect(base + page + body, page, PROT_NONE), 0);
    const Frame f = builtin_frame(QUAD_BOTTOM_LEFT);
    start();
    // The first placement catches a read before the frame, the second a read past its end; either
    // one faults and ends the test program instead of failing an expectation.
    for (uint8_t* frame : {base + page, base + page + body - HOST_FRAME_BYTES}) {
        memcpy(frame, f.data(), HOST_FRAME_BYTES);
        mprotect(base + page, body, PROT_READ);  // and never written
        const size_t from = write_count();
        send(frame);
        expect_writes_since(from, frame_writes(f), LINK_OK);
        // Writable again, because the next pass copies the frame to its other place.
        mprotect(base + page, body, PROT_READ | PROT_WRITE);
    }
    munmap(base, body + 2 * page);
}

TEST_F(PluginExports, SessionOfFourQuadrants)
{
    EXPECT_EQ(set_io("COM7", 1, 150), 0);
    Writes want = start_writes() + Writes{pwm(150)};
    // Relies on the four quadrant constants being consecutive, from top left to bottom right.
    for (int q = QUAD_TOP_LEFT; q <= QUAD_BOTTOM_RIGHT; ++q) {
        const Frame f = builtin_frame(q);
        send(f.data());
        want = want + frame_writes(f);
    }
    api.clean_up();
    expect_writes_since(0, want + stop_writes(), LINK_OK);
    // Start, PWM, four frames and stop: 4 + 1 + 1920 + 4 = 1929 writes.
    EXPECT_EQ(write_count(), 4u + 1u + 4u * 480u + 4u);
}

}  // namespace
