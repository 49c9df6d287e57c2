// No export of the built brellplug.so allocates memory, in any state and
// with a real port (a drained pseudo-terminal).  This binary replaces the
// allocator, so every allocation made on the calling thread while an
// export runs, inside the plug-in or in the C library on its behalf, is
// counted.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "plughost_api.h"
#include "plughost_loader.h"
#include "process.h"
#include "test_pty.h"

extern "C" {
// The C library's own entry points. The replacements below forward to them, because calling malloc
// from inside malloc would recurse without end.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

// Only the calling thread counts: the pty drain allocates on its own.
static thread_local bool counting = false;
static thread_local int allocations = 0;

// Adds nothing while counting is off, so the test's own set-up and failure messages stay out of
// the total.
static void note() { allocations += counting ? 1 : 0; }

extern "C" {
void* malloc(size_t n) { note(); return __libc_malloc(n); }
void* calloc(size_t n, size_t m) { note(); return __libc_calloc(n, m); }
void* realloc(void* p, size_t n) { note(); return __libc_realloc(p, n); }
// Not counted, since it takes no memory, but replaced with the others so that blocks go back to
// the allocator they came from.
void free(void* p) { __libc_free(p); }
void* memalign(size_t a, size_t n) { note(); return __libc_memalign(a, n); }
void* aligned_alloc(size_t a, size_t n) { note(); return __libc_memalign(a, n); }
int posix_memalign(void** out, size_t a, size_t n)
{
    note();
    *out = __libc_memalign(a, n);
    return *out != nullptr ? 0 : 12;
}
}

namespace {

// Restarts the count at zero for each call, so calls must not be nested. Whatever the callable
// itself allocates is counted as well, which is why names and frames are prepared beforehand.
template <typename F>
int allocations_in(F call)
{
    allocations = 0;
    counting = true;
    call();
    counting = false;
    return allocations;
}

TEST(DriverAllocations, NoExportAllocates)
{
    // The counter sees allocations made inside the C library too.
    ASSERT_EQ(allocations_in([] { free(strdup("x")); }), 1);

    TestPty pty;
    if (!test_pty_open(&pty))
        GTEST_SKIP() << "no pseudo-terminal available";
    // Something must keep reading the master side: a pseudo-terminal's buffer is small, and a full
    // one would block the driver's writes.
    PtyDrain drain(pty.master);
    void* plugin = plugin_open(built_binary("driver/brellplug.so").c_str());
    ASSERT_NE(plugin, nullptr) << plugin_error();
    DriverApi api;
    ASSERT_EQ(driver_api_resolve(plugin, &api, nullptr), 0);

    // Byte 1 stays zero, which picks the top left quadrant, so LCD_SendToGfxMemory really
    // transfers this frame. It is static so that the captureless lambda below can name it.
    static uint8_t frame[320 * 240];
    frame[2] = 1;
    const std::string port = pty.slave_path;
    struct Call {
        const char* name;
        void (*run)(const DriverApi&, const char* port);
    };
    const Call calls[] = {
        {"DLL_GetInfo", [](const DriverApi& a, const char*) { DriverInfo i = a.get_info(); (void)i; }},
        {"LCD_Init", [](const DriverApi& a, const char*) { a.init(); }},
        {"LCD_ConfigDialog", [](const DriverApi& a, const char*) { a.config_dialog(); }},
        {"LCD_Customize", [](const DriverApi& a, const char*) { a.customize(1, 2, 3, 4, 5); }},
        {"LCD_GetCGRAMChar", [](const DriverApi& a, const char*) { a.get_cgram_char(0x41); }},
        {"LCD_IsReadyToReceive", [](const DriverApi& a, const char*) { a.is_ready(); }},
        {"LCD_SendToController", [](const DriverApi& a, const char*) { a.send_to_controller(1); }},
        {"LCD_SendToMemory", [](const DriverApi& a, const char*) { a.send_to_memory(1); }},
        {"LCD_SetCGRAMChar", [](const DriverApi& a, const char*) {
             a.set_cgram_char(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17);
         }},
        {"LCD_SetOutputAddress", [](const DriverApi& a, const char*) { a.set_output_address(16, 1); }},
        {"LCD_SendToGfxMemory", [](const DriverApi& a, const char*) {
             a.send_to_gfx_memory(frame, 0, 0, 0, 0, 0);
         }},
    };
    // The message is built after allocations_in has returned, so its strings do not count.
    auto all_calls = [&](const char* state) {
        for (const Call& c : calls)
            EXPECT_EQ(allocations_in([&] { c.run(api, port.c_str()); }), 0) << c.name << ", " << state;
    };
    auto set_io = [&](const char* name) {
        return allocations_in([&] { api.set_io_propertys(name, 0, 0, 0, 0, 0, 0, 0, 0, 1, 150, 0, 0, 0); });
    };

    // The order walks one loaded driver through its states: a failed open leaves it Idle, the next
    // name opens and starts it, and clean_up closes it for good.
    all_calls("Idle");
    EXPECT_EQ(set_io("no-such-port"), 0) << "LCD_SetIOPropertys, failed open";
    EXPECT_EQ(set_io(port.c_str()), 0) << "LCD_SetIOPropertys, open and start";
    EXPECT_EQ(set_io(port.c_str()), 0) << "LCD_SetIOPropertys, running";
    all_calls("Running");
    EXPECT_EQ(allocations_in([&] { api.clean_up(); }), 0) << "LCD_CleanUp";
    all_calls("Closed");
    EXPECT_EQ(allocations_in([&] { api.clean_up(); }), 0) << "LCD_CleanUp, second";

    plugin_close(plugin);
    // The one frame sent while Running makes 240 address writes of at least 4 bytes and 240 data
    // writes of at least 40, so 10,560 bytes or more, well above the 1,920 asked for.
    EXPECT_GT(drain.stop(100, 5000).size(), 4u * 480u) << "the frames reached the line";
    test_pty_close(&pty);
}

}  // namespace
