// The plug-in under a host that calls its exports in any order, with any
// arguments and any frames, while the port's open and writes fail at
// input-chosen places.  Every call is checked against the driver's life
// cycle (Idle -> Running -> Closed): what it may send in that state, byte
// for byte and write for write, what it returns, whether it opens or
// closes the port, and which state follows.  Frames are checked against
// the reference encoder of the driver's tests.
//
// The driver's state lives for one load of the library; the source is
// compiled into this target so that each input starts from a fresh load.
#include "../driver/brellplug.cpp"

#include <string>
#include <vector>

#include "driver_scenarios.h"
#include "fuzz_input.h"
#include "recording_link.h"

namespace {

using driver_fixture::Bytes;
using driver_fixture::Writes;

enum State { IDLE, RUNNING, CLOSED };

void fresh_load()
{
    driver_started = 0;
    driver_port_held = 0;
}

struct Session {
    State state = IDLE;
    LinkStatus all_status = LINK_OK;  // every write while open, unless...
    std::vector<std::pair<size_t, LinkStatus>> failing;  // ...this one says otherwise
    size_t opens = 0;

    LinkStatus status_of(size_t index) const
    {
        if (state != RUNNING)
            return LINK_NO_PORT;
        // The latest injection for a write wins, as in the recording link.
        for (auto f = failing.rbegin(); f != failing.rend(); ++f)
            if (f->first == index)
                return f->second;
        return all_status;
    }
};

// The writes since `from` are `want`, each with the status the session
// gives it.  The state is the one during the call (a write after a clean-up
// closed the port would have -3, but clean-up writes come before closing).
void expect_writes(const Session& s, size_t from, const Writes& want, const char* call)
{
    const auto& got = recording_link_writes();
    FUZZ_CHECK(got.size() - from == want.size(), "%s: %zu writes, want %zu", call, got.size() - from,
               want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const LinkWrite& w = got[from + i];
        FUZZ_CHECK(w.bytes == want[i], "%s: write %zu has other bytes", call, i);
        // Only command 0x0B goes out byte by byte; every other write is whole.
        FUZZ_CHECK(w.single_byte == (want[i].size() == 1), "%s: write %zu single-byte flag", call, i);
        FUZZ_CHECK(w.status == s.status_of(from + i), "%s: write %zu status %d", call, i, w.status);
    }
}

std::string port_name(FuzzInput& in)
{
    std::string name;
    const size_t n = in.u8() % 12;
    for (size_t i = 0; i < n; ++i) {
        const char c = (char)in.u8();
        if (c == 0)
            break;
        name += c;
    }
    return name;
}

// A host frame of exactly 76,800 bytes on the heap, so a read past its end
// is caught.  Either tiled from the input (any byte values) or 0/1 pixels.
// One buffer for every frame, filled whole each time: no allocation and
// clearing of 76,800 bytes per frame.
const std::vector<uint8_t>& make_frame(FuzzInput& in)
{
    static std::vector<uint8_t> frame(HOST_FRAME_BYTES);
    const uint8_t mode = in.u8();
    const size_t n = 1 + in.u8() % 64;
    // Filled to its end (zeros past n, the same input bytes read): with a
    // loop to n alone GCC 12 at -O3 vectorizes the copy and warns of a
    // 16-byte store past the array (-Wstringop-overflow), n <= 64 unseen.
    uint8_t tile[64];
    for (size_t i = 0; i < sizeof tile; ++i)
        tile[i] = i < n ? in.u8() : 0;
    // Row r starts r * (mode >> 2) further into the tile: stripes, slants.
    for (size_t r = 0; r < HOST_FRAME_HEIGHT; ++r) {
        size_t k = (r * HOST_FRAME_WIDTH + r * (mode >> 2)) % n;
        uint8_t* row = &frame[r * HOST_FRAME_WIDTH];
        for (size_t x = 0; x < HOST_FRAME_WIDTH; ++x) {
            const uint8_t t = tile[k];
            k = k + 1 == n ? 0 : k + 1;
            row[x] = (mode & 1) ? t : (uint8_t)((t >> (x % 8)) & 1);
        }
    }
    // Markers: often some zero, sometimes none.
    for (int k = 1; k <= 4; ++k)
        frame[k] = (mode & 2) ? (uint8_t)(in.u8() % 3 == 0 ? 0 : 1) : frame[k];
    return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in{data, size, 0};
    recording_link_reset();
    fresh_load();
    Session s;
    static const uint8_t info_tail[8] = {1, 0, 0, 1, 0, 8, 8, 8};
    int frames = 0;  // each costs 480 checked writes: a few per input suffice

    for (int calls = 0; calls < 64 && !in.empty(); ++calls) {
        const size_t from = recording_link_writes().size();
        const size_t opens = recording_link_opened_names().size();
        const int closes = recording_link_closes();
        const State before = s.state;
        const uint8_t op = in.u8() % 15;
        const char* call = "?";
        switch (op) {
        case 0: {
            call = "DLL_GetInfo";
            const DriverInfo info = DLL_GetInfo();
            FUZZ_CHECK(memcmp(info.bytes, "Kestrovan 640x480 LCD", 21) == 0, "name");
            for (int i = 21; i < 256; ++i)
                FUZZ_CHECK(info.bytes[i] == 0, "name field byte %d", i);
            FUZZ_CHECK(memcmp(info.bytes + 256, info_tail, 8) == 0, "record tail");
            expect_writes(s, from, {}, call);
            break;
        }
        case 1:
            call = "LCD_CleanUp";
            LCD_CleanUp();
            expect_writes(s, from, driver_fixture::stop_writes(), call);
            FUZZ_CHECK(recording_link_closes() - closes == (before == RUNNING ? 1 : 0), "clean-up closes");
            if (s.state == RUNNING)
                s.state = CLOSED;
            break;
        case 2: call = "LCD_ConfigDialog"; LCD_ConfigDialog(); expect_writes(s, from, {}, call); break;
        case 3:
            call = "LCD_Customize";
            LCD_Customize(in.slot(), in.slot(), in.slot(), in.slot(), in.slot());
            expect_writes(s, from, {}, call);
            break;
        case 4: {
            call = "LCD_GetCGRAMChar";
            const int32_t c = in.slot();
            FUZZ_CHECK(LCD_GetCGRAMChar(c) == (uint8_t)c, "GetCGRAMChar(%d)", c);
            expect_writes(s, from, {}, call);
            break;
        }
        case 5: call = "LCD_Init"; LCD_Init(); expect_writes(s, from, {}, call); break;
        case 6:
            call = "LCD_IsReadyToReceive";
            FUZZ_CHECK(LCD_IsReadyToReceive() == 1, "not ready");
            expect_writes(s, from, {}, call);
            break;
        case 7: call = "LCD_SendToController"; LCD_SendToController(in.slot()); expect_writes(s, from, {}, call); break;
        case 8: {
            call = "LCD_SendToGfxMemory";
            if (++frames > 6)
                break;
            const std::vector<uint8_t>& frame = make_frame(in);
            LCD_SendToGfxMemory(frame.data(), in.slot(), in.slot(), in.slot(), in.slot(), in.slot());
            static Writes want;
            driver_fixture::frame_writes_into(frame.data(), &want);
            expect_writes(s, from, want, call);
            break;
        }
        case 9: call = "LCD_SendToMemory"; LCD_SendToMemory(in.slot()); expect_writes(s, from, {}, call); break;
        case 10:
            call = "LCD_SetCGRAMChar";
            LCD_SetCGRAMChar(in.slot(), in.slot(), in.slot(), in.slot(), in.slot(), in.slot(), in.slot(),
                             in.slot(), in.slot(), in.slot(), in.slot(), in.slot(), in.slot(), in.slot(),
                             in.slot(), in.slot(), in.slot());
            expect_writes(s, from, {}, call);
            break;
        case 11: {
            call = "LCD_SetIOPropertys";
            const std::string port = port_name(in);
            const uint8_t open_choice = in.u8();
            // The transport fails with the library's status; the plug-in
            // hands the host its own number for it, 1..3.
            const OpenStatus open_result = open_choice < 192 ? OPEN_OK : (OpenStatus)(1 + open_choice % 3);
            if (s.state == IDLE)
                recording_link_queue_open_result(open_result == OPEN_OK ? BRELL_OK : BRELL_OPEN_CANNOT_OPEN + 1 - open_result);
            const int32_t pwm_on = in.slot(), pwm = in.slot();
            const int32_t r = LCD_SetIOPropertys(port.c_str(), in.slot(), in.slot(), in.slot(), in.slot(),
                                                 in.slot(), in.slot(), in.slot(), in.slot(), pwm_on, pwm,
                                                 in.slot(), in.slot(), in.slot());
            const bool opens_now = s.state == IDLE;
            FUZZ_CHECK(recording_link_opened_names().size() - opens == (opens_now ? 1u : 0u),
                       "SetIOPropertys opened in state %d", (int)s.state);
            Writes want;
            int32_t want_result;
            if (opens_now) {
                FUZZ_CHECK(recording_link_opened_names().back() == port, "opened another name");
                FUZZ_CHECK(recording_link_last_baud() == 1000000u, "baud");
                if (open_result != OPEN_OK) {
                    FUZZ_CHECK(r == open_result, "failed open returned %d, want %d", r, open_result);
                    expect_writes(s, from, {}, call);
                    break;
                }
                s.state = RUNNING;
                want = driver_fixture::start_writes();
            }
            want_result = s.state == RUNNING ? LINK_OK : LINK_NO_PORT;
            if ((uint8_t)pwm_on != 0) {
                want.push_back(driver_fixture::pwm((uint8_t)pwm));
                want_result = s.status_of(from + want.size() - 1);
            }
            expect_writes(s, from, want, call);
            FUZZ_CHECK(r == want_result, "SetIOPropertys returned %d, want %d", r, want_result);
            break;
        }
        case 12: {
            call = "LCD_SetOutputAddress";
            const int32_t x = in.slot(), y = in.slot();
            const int32_t r = LCD_SetOutputAddress(x, y);
            expect_writes(s, from, {driver_fixture::address((uint32_t)x, (uint32_t)y << 3)}, call);
            FUZZ_CHECK(r == s.status_of(from), "SetOutputAddress returned %d", r);
            break;
        }
        case 13: {
            // The line fails: one coming write, or every write from now on.
            call = "fault";
            const uint8_t f = in.u8();
            const LinkStatus st = (LinkStatus)(-1 - (f % 3));
            if (f & 0x80) {
                s.all_status = (f & 0x40) ? LINK_OK : st;
                recording_link_fail_all_writes(s.all_status);
            } else {
                const size_t index = from + in.u16() % 1000;
                s.failing.push_back({index, st});
                recording_link_fail_write(index, st);
            }
            break;
        }
        default:
            call = "reload";
            // Unloading and loading the library again starts at Idle.  The
            // port is the link's; a host that unloads without clean-up
            // leaves it to the process, so only a closed driver is reloaded.
            if (s.state != RUNNING) {
                fresh_load();
                s.state = IDLE;
            }
            break;
        }
        FUZZ_CHECK(recording_link_is_open() == (s.state == RUNNING), "%s: port open %d in state %d", call,
                   (int)recording_link_is_open(), (int)s.state);
        if (op != 1 && op != 11 && op != 14)
            FUZZ_CHECK(s.state == before, "%s changed the state", call);
    }
    return 0;
}
