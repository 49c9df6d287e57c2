// The 32-bit driver as the 32-bit host calls it: stack_check.exe (tests/win)
// pushes each export's argument slots itself and watches ESP, the saved
// registers and the DLL_GetInfo result storage; the DLL's WriteFile calls are
// recorded, so the link writes are compared one by one, and the line behind
// COM5 must carry the same bytes.  A copy of the driver with one export bound
// to a cdecl function shows that the check names the export that leaves the
// stack unbalanced.
#include <gtest/gtest.h>
#include <stdint.h>

#include <filesystem>

#include "driver_scenarios.h"
#include "test_pty.h"
#include "wine_test.h"

namespace {

using driver_fixture::Writes;

const int RUN_LIMIT_MS = 240000;

// Every export passes; the session's line in the host's report.
std::string report(const std::string& dll, const std::string& set_output_address)
{
    std::string r = dll + "\r\n";
    for (const char* name : {"DLL_GetInfo", "LCD_IsReadyToReceive", "LCD_GetCGRAMChar", "LCD_Init",
                             "LCD_ConfigDialog", "LCD_Customize", "LCD_SendToController",
                             "LCD_SendToMemory", "LCD_SetCGRAMChar", "LCD_SetIOPropertys"})
        r += std::string("  ") + name + " ok\r\n";
    r += set_output_address;
    r += "  LCD_SendToGfxMemory ok\r\n  LCD_CleanUp ok\r\n";
    return r;
}

// What stack_check's session sends: start, PWM 0x0E (slot 11's low byte,
// doubled), address (16, 1 band), the bottom-right test frame, stop.
Writes session_writes()
{
    using namespace driver_fixture;
    return start_writes() + Writes{pwm(0x0E), address(16, 8)} +
           frame_writes(builtin_frame(QUAD_BOTTOM_RIGHT)) + stop_writes();
}

// The recorded WriteFile calls: per call a 4-byte little-endian count, then the bytes.
Writes read_writes(const std::string& path)
{
    const std::string log = read_file(path);
    Writes w;
    size_t at = 0;
    while (at + 4 <= log.size()) {
        const uint32_t n = (uint8_t)log[at] | (uint8_t)log[at + 1] << 8 | (uint8_t)log[at + 2] << 16 |
                           (uint32_t)(uint8_t)log[at + 3] << 24;
        at += 4;
        if (n > log.size() - at)
            break;
        w.emplace_back(log.begin() + at, log.begin() + at + n);
        at += n;
    }
    return w;
}

std::string first_write_difference(const Writes& got, const Writes& want)
{
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    return "writes part at write " + std::to_string(i) + " of " + std::to_string(want.size()) +
           " (got " + std::to_string(got.size()) + " writes)";
}

class Win32Stack : public WineTest {
protected:
    // stack_check.exe on COM5 (a fresh pty) with the DLL copied in as `name`.
    void check(const std::string& dll_path, const std::string& name, int exit_code,
               const std::string& want_report)
    {
        TempDir dir;
        std::filesystem::copy_file(dll_path, dir.path + "/" + name);
        TestPty pty;
        ASSERT_TRUE(test_pty_open(&pty));
        ASSERT_TRUE(prefix->map_com5(pty.slave_path));
        PtyDrain drain(pty.master);
        const ProcessResult r =
            prefix->run({win_build_dir + "/tests/win/stack_check.exe", "COM5", name}, dir.path,
                        RUN_LIMIT_MS);
        const std::vector<uint8_t> stream = drain.stop(300, 20000);
        test_pty_close(&pty);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, exit_code) << r.err;
        EXPECT_EQ(r.out, want_report);
        const Writes want = session_writes();
        const Writes got = read_writes(dir.path + "/" + name + ".writes");
        EXPECT_TRUE(got == want) << first_write_difference(got, want);
        EXPECT_TRUE(stream == driver_fixture::concat(want)) << first_difference(stream, driver_fixture::concat(want));
    }
};

TEST_F(Win32Stack, EveryExportOfTheDriverKeepsTheStdcallContract)
{
    check(win_build_dir + "/driver/brellplug.dll", "brellplug.dll", 0,
          report("brellplug.dll", "  LCD_SetOutputAddress ok\r\n"));
}

TEST_F(Win32Stack, AnExportBoundToACdeclFunctionIsNamed)
{
    check(win_build_dir + "/tests/win/brellplug_cdecl.dll", "brellplug_cdecl.dll", 1,
          report("brellplug_cdecl.dll",
                 "  LCD_SetOutputAddress: left the stack unbalanced: ESP moved by -8 bytes over a "
                 "call with 2 slots\r\n"));
}

}  // namespace
