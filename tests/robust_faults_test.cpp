// Every link write failing, with each failure status, at every position of
// a brellview run and of a plug-in session (once, and from there on as when
// the cable is pulled): the run goes on to its end, tries the same writes in
// the same order, and ends with the console texts, key waits and results of
// a run whose writes all went through; the port is closed at the end.
// brellview's exit code is the clean run's, unless a write of the picture's
// rows failed: then it is the lost line's, with a note on standard error.  The driver's two results that carry a write status carry the
// injected one.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "brellview.h"
#include "driver_scenarios.h"
#include "driver_module.h"
#include "process.h"
#include "recording_link.h"
#include "recording_console.h"
#include "tool_scenarios.h"

namespace {

const LinkStatus FAULTS[] = {LINK_SHORT, LINK_OS_ERROR, LINK_NO_PORT};

struct Injection {
    size_t at;         // first failing write
    bool onward;       // every write from `at` on fails, not only that one
    LinkStatus status;
    size_t total;      // writes in the run
};

void inject(const Injection& f)
{
    const size_t end = f.onward ? f.total : f.at + 1;
    for (size_t i = f.at; i < end; ++i)
        recording_link_fail_write(i, f.status);
}

bool fails(const Injection& f, size_t i) { return f.onward ? i >= f.at : i == f.at; }

std::string describe(const Injection& f)
{
    return "write " + std::to_string(f.at) + (f.onward ? " onward" : " only") + " fails with " +
           std::to_string(f.status);
}

// Same writes, in order, each with the status the injection gives it.
// Reports the first difference only: a sweep must not print thousands.
::testing::AssertionResult same_writes(const std::vector<LinkWrite>& want, const Injection& f)
{
    const auto& got = recording_link_writes();
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " writes, want " << want.size();
    for (size_t i = 0; i < want.size(); ++i) {
        if (got[i].bytes != want[i].bytes || got[i].single_byte != want[i].single_byte)
            return ::testing::AssertionFailure() << "write " << i << " differs";
        const LinkStatus status = fails(f, i) ? f.status : LINK_OK;
        if (got[i].status != status)
            return ::testing::AssertionFailure() << "write " << i << " status " << got[i].status;
    }
    return ::testing::AssertionSuccess();
}

// ------------------------------------------------------------- brellview

struct ToolRun {
    int exit_code;
    std::string transcript;
    std::vector<std::pair<size_t, size_t>> waits;  // (text before, writes before)
    std::vector<LinkWrite> writes;
};

ToolRun run_tool(const std::vector<std::string>& args, const Injection* f)
{
    recording_link_reset();
    recording_console_reset();
    if (f != nullptr)
        inject(*f);
    std::vector<std::string> words = {"brellview"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    ToolRun r;
    r.exit_code = brellview_run((int)words.size(), argv.data());
    r.transcript = recording_console_transcript();
    for (const KeyWait& w : recording_console_waits())
        r.waits.push_back({w.text_before, w.link_writes});
    r.writes = recording_link_writes();
    return r;
}

struct ToolCase {
    const char* name;
    std::vector<std::string> args;
    tool_fixture::BmpFixture picture;
    expected::Writes clean_writes;  // what the run without faults must write, write for write
};

// The exit code a faulted run must end with: the lost line's when a failing
// write lies among the picture's rows (the last `row_writes` of the run).
int expected_exit(const ToolRun& clean, size_t row_writes, const Injection& f)
{
    // The rows are the run's last writes, so a fault from some write onward
    // always reaches them.
    const bool row_failed = row_writes > 0 && (f.onward || f.at >= clean.writes.size() - row_writes);
    return row_failed ? BRELLVIEW_LINE_LOST : clean.exit_code;
}

// Sweeps one brellview case; returns the number of faults injected.  The
// writes before `tail` (the start picture, swept in full by the first case)
// are only sampled.
size_t sweep_tool(const ToolCase& c, const std::string& dir, size_t tail = 0)
{
    using namespace tool_fixture;
    const Bytes file = bmp_bytes(c.picture);
    std::ofstream(dir + "/picture.bmp", std::ios::binary).write((const char*)file.data(), file.size());
    std::vector<std::string> args;
    for (const std::string& a : c.args)
        args.push_back(a == "picture.bmp" ? dir + "/picture.bmp" : a);

    const ToolRun clean = run_tool(args, nullptr);
    EXPECT_EQ(recording_link_closes(), 1);
    expected::Writes clean_bytes;
    for (const LinkWrite& w : clean.writes)
        clean_bytes.push_back(w.bytes);
    EXPECT_EQ(clean_bytes, c.clean_writes) << c.name << ": the clean run's writes";
    const size_t row_writes = clean.exit_code == BRELLVIEW_STREAMED ? 2 * stored_rows(c.picture.height) : 0;
    size_t injected = 0;
    for (LinkStatus status : FAULTS)
        for (int onward = 0; onward < 2; ++onward)
            for (size_t at = 0; at < clean.writes.size(); at += at + 1 < tail ? 37 : 1) {
                const Injection f = {at, onward != 0, status, clean.writes.size()};
                const ToolRun r = run_tool(args, &f);
                ++injected;
                const int want_exit = expected_exit(clean, row_writes, f);
                const bool told = (want_exit == BRELLVIEW_LINE_LOST) ==
                                  (recording_console_notes().find("the line to the panel failed") !=
                                   std::string::npos);
                const bool ok = r.exit_code == want_exit && told && r.transcript == clean.transcript &&
                                r.waits == clean.waits && recording_link_closes() == 1 &&
                                !recording_link_is_open();
                EXPECT_TRUE(ok) << c.name << ": " << describe(f) << ": exit " << r.exit_code
                                << ", console \"" << r.transcript << "\"";
                const auto same = same_writes(clean.writes, f);
                EXPECT_TRUE(same) << c.name << ": " << describe(f);
                if (!ok || !same)
                    return injected;  // one report per case is enough
            }
    // Every status, alone and onward, at the first write and the last.
    EXPECT_GE(injected, 2 * sizeof FAULTS / sizeof FAULTS[0] * 2) << c.name << ": too few faults injected";
    return injected;
}

const size_t START_WRITES = tool_fixture::start_writes().size();

tool_fixture::BmpFixture small_picture()
{
    tool_fixture::BmpFixture f;
    f.width = 100;  // 12 bytes sent, 4 skipped per row; the pattern holds 0x0E
    f.height = 24;
    return f;
}

TEST(FaultSweep, BrellviewPictureAfterPwm)
{
    TempDir dir;
    using namespace tool_fixture;
    const Writes want = start_writes() + Writes{{0x0E, 0x02, 0x0E, 0x0E}} + picture_writes(small_picture(), 12);
    const size_t n = sweep_tool({"picture with PWM", {"picture.bmp", "270"}, small_picture(), want}, dir.path);
    printf("brellview, PWM and picture: %zu faults injected\n", n);
}

TEST(FaultSweep, BrellviewRejectedPicture)
{
    TempDir dir;
    tool_fixture::BmpFixture sixteen = small_picture();
    sixteen.bit_count = 4;
    const size_t n = sweep_tool({"rejected picture", {"picture.bmp"}, sixteen, tool_fixture::start_writes()},
                                dir.path, START_WRITES);
    printf("brellview, rejected picture: %zu faults injected\n", n);
}

TEST(FaultSweep, BrellviewUsage)
{
    TempDir dir;
    const size_t n = sweep_tool({"usage", {}, small_picture(), tool_fixture::start_writes()}, dir.path, START_WRITES - 40);
    printf("brellview, usage: %zu faults injected\n", n);
}

// The full 640x480 picture with every write failing from the first on, and
// from the middle of the picture on, each status.
TEST(FaultSweep, BrellviewFullPictureLineDead)
{
    using namespace tool_fixture;
    TempDir dir;
    const BmpFixture full;
    const Bytes file = bmp_bytes(full);
    const std::string path = dir.path + "/picture.bmp";
    std::ofstream(path, std::ios::binary).write((const char*)file.data(), file.size());
    const ToolRun clean = run_tool({path}, nullptr);
    ASSERT_EQ(clean.writes.size(), start_writes().size() + 960);
    for (LinkStatus status : FAULTS)
        for (size_t at : {(size_t)0, clean.writes.size() - 500}) {
            const Injection f = {at, true, status, clean.writes.size()};
            const ToolRun r = run_tool({path}, &f);
            EXPECT_EQ(r.exit_code, BRELLVIEW_LINE_LOST) << describe(f);
            EXPECT_EQ(r.transcript, clean.transcript) << describe(f);
            EXPECT_EQ(r.waits, clean.waits) << describe(f);
            EXPECT_TRUE(same_writes(clean.writes, f)) << describe(f);
        }
}

// ------------------------------------------------------------- brellplug

// A plughost session played in this process against the driver module.
struct PlugRun {
    int32_t set_io, set_address;
    bool info_ok;
    std::vector<LinkWrite> writes;
};

class PlugSweep : public DriverModuleTest {
public:

    PlugRun session(const Injection* f)
    {
        using namespace driver_fixture;
        static const Frame frames[] = {builtin_frame(QUAD_TOP_LEFT), builtin_frame(QUAD_TOP_RIGHT),
                                       builtin_frame(QUAD_BOTTOM_LEFT), builtin_frame(QUAD_BOTTOM_RIGHT)};
        unload();
        recording_link_reset();
        if (f != nullptr)
            inject(*f);
        load();
        PlugRun r;
        api.init();
        const DriverInfo info = api.get_info();
        r.info_ok = memcmp(info.bytes, "Kestrovan 640x480 LCD", 22) == 0;
        r.set_io = api.set_io_propertys("COM5", 0, 0, 0, 0, 0, 0, 0, 0, 1, 150, 0, 0, 0);
        r.set_address = api.set_output_address(0, 0);
        for (const Frame& frame : frames) {
            r.info_ok = r.info_ok && api.is_ready() == 1;
            api.send_to_gfx_memory(frame.data(), 0, 0, 0, 0, 0);
        }
        api.clean_up();
        r.writes = recording_link_writes();
        return r;
    }

    void sweep(LinkStatus status)
    {
        const PlugRun clean = session(nullptr);
        ASSERT_EQ(clean.set_io, 0);
        ASSERT_EQ(clean.writes.size(), 4u + 1 + 1 + 4 * 480 + 4);
        const size_t pwm_write = 4, address_write = 5;
        size_t injected = 0;
        for (int onward = 0; onward < 2; ++onward)
            for (size_t at = 0; at < clean.writes.size(); ++at) {
                const Injection f = {at, onward != 0, status, clean.writes.size()};
                const PlugRun r = session(&f);
                ++injected;
                const int32_t want_io = fails(f, pwm_write) ? status : 0;
                const int32_t want_address = fails(f, address_write) ? status : 0;
                const bool ok = r.info_ok && r.set_io == want_io && r.set_address == want_address &&
                                recording_link_closes() == 1 && !recording_link_is_open();
                EXPECT_TRUE(ok) << describe(f) << ": SetIOPropertys " << r.set_io
                                << ", SetOutputAddress " << r.set_address;
                const auto same = same_writes(clean.writes, f);
                EXPECT_TRUE(same) << describe(f);
                if (!ok || !same)
                    return;
                // A fresh load opens again: nothing of the failed session sticks.
                if (at % 97 == 0) {
                    unload();
                    recording_link_reset();
                    load();
                    ASSERT_EQ(api.set_io_propertys("COM6", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0);
                    ASSERT_EQ(recording_link_opened_names(), std::vector<std::string>{"COM6"});
                    ASSERT_EQ(recording_link_writes().size(), 4u);
                }
            }
        printf("plug-in session, status %d: %zu faults injected\n", status, injected);
    }
};

TEST_F(PlugSweep, ShortWrites) { sweep(LINK_SHORT); }
TEST_F(PlugSweep, WriteCallFails) { sweep(LINK_OS_ERROR); }
TEST_F(PlugSweep, NoPort) { sweep(LINK_NO_PORT); }

}  // namespace
