// Calls the thirteen exports of a 32-bit driver DLL the way the display host
// does -- looked up by name, each with exactly the argument slots of the
// driver interface pushed -- and checks what a stdcall callee owes its
// caller: ESP back where it was before the slots were pushed, EBX, ESI, EDI
// and EBP as they were, and the results in EAX.  The declarations here are
// this host's own, not the driver's header, so a wrong one there cannot hide
// by being made the same way on both sides.
//
//   stack_check PORT DLL...      DLLs by file name, in the working directory
//
// Per DLL its path, then one line per export: "NAME ok", or one line per
// fault.  Exit code 0 when every export of every DLL passed, 1 when one did
// not, 2 when a DLL cannot be loaded.  Every WriteFile call the DLL makes is
// recorded in DLL.writes in the working directory (per call a 4-byte
// little-endian count, then the bytes), so the link writes can be counted,
// not only the bytes that reached the line.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "plughost_frames.h"

namespace {

struct SlotCall {
    uint32_t eax;
    int32_t esp_moved;       // ESP after the return minus ESP before the pushes
    uint32_t saved_changed;  // SAVED_* bits of registers the callee did not restore
};

enum { SAVED_EBX = 1, SAVED_ESI = 2, SAVED_EDI = 4, SAVED_EBP = 8 };

}  // namespace

// slot_call(fn, slots, n, out): pushes slots[n-1] .. slots[0], loads marker
// values into the callee-saved registers, calls fn, and records EAX, how far
// ESP moved and which markers did not come back.  Whatever the callee did
// to ESP and EBP, the frame is found again through sc_frame.
extern "C" void slot_call(const void* fn, const uint32_t* slots, uint32_t n, SlotCall* out);
asm(R"(
    .text
    .globl _slot_call
    .def _slot_call; .scl 2; .type 32; .endef
_slot_call:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl %ebp, sc_frame
    movl 8(%ebp), %eax
    movl %eax, sc_fn
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
    movl %esp, sc_before
1:  testl %ecx, %ecx
    jz 2f
    pushl -4(%esi,%ecx,4)
    decl %ecx
    jmp 1b
2:  movl $0xB0B0B0B0, %ebx
    movl $0x51515151, %esi
    movl $0xD1D1D1D1, %edi
    movl $0xEBEBEBEB, %ebp
    call *sc_fn
    movl %esp, sc_after
    xorl %ecx, %ecx
    cmpl $0xB0B0B0B0, %ebx
    je 3f
    orl $1, %ecx
3:  cmpl $0x51515151, %esi
    je 4f
    orl $2, %ecx
4:  cmpl $0xD1D1D1D1, %edi
    je 5f
    orl $4, %ecx
5:  cmpl $0xEBEBEBEB, %ebp
    je 6f
    orl $8, %ecx
6:  movl sc_frame, %ebp
    leal -12(%ebp), %esp
    movl 20(%ebp), %edx
    movl %eax, 0(%edx)
    movl sc_after, %eax
    subl sc_before, %eax
    movl %eax, 4(%edx)
    movl %ecx, 8(%edx)
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

    .data
    .balign 4
sc_frame:  .long 0
sc_fn:     .long 0
sc_before: .long 0
sc_after:  .long 0
    .text
)");

namespace {

enum {
    INFO_SIZE = 264,
    GUARD = 64,      // bytes watched on each side of the result storage
    MAX_SLOTS = 17,
};

const char* current = "";
int current_faults = 0;
int dll_faults = 0;

void begin(const char* name)
{
    current = name;
    current_faults = 0;
}

void fault(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    printf("  %s: ", current);
    vprintf(fmt, args);
    printf("\n");
    va_end(args);
    ++current_faults;
    ++dll_faults;
}

void end()
{
    if (current_faults == 0)
        printf("  %s ok\n", current);
}

// Slots the driver must not read: values no real argument would have.
void junk(uint32_t* slots, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        slots[i] = 0xA5C30000u | ((i + 1) << 8) | (i + 1);
}

uint32_t call_export(HMODULE dll, const uint32_t* slots, uint32_t n)
{
    const void* fn = (const void*)GetProcAddress(dll, current);
    if (fn == NULL) {
        fault("not exported");
        return 0;
    }
    SlotCall r;
    slot_call(fn, slots, n, &r);
    if (r.esp_moved != 0)
        fault("left the stack unbalanced: ESP moved by %+d bytes over a call with %u slots",
              (int)r.esp_moved, (unsigned)n);
    static const char* const names[] = {"EBX", "ESI", "EDI", "EBP"};
    for (int i = 0; i < 4; ++i)
        if (r.saved_changed & (1u << i))
            fault("did not restore %s", names[i]);
    return r.eax;
}

// The record through its hidden result address: the 264 bytes in place,
// nothing written around them, the address handed back in EAX.
void check_info(HMODULE dll)
{
    static uint8_t area[GUARD + INFO_SIZE + GUARD];
    memset(area, 0xCC, sizeof area);
    uint8_t* const storage = area + GUARD;
    uint32_t slot = (uint32_t)(uintptr_t)storage;
    begin("DLL_GetInfo");
    const uint32_t eax = call_export(dll, &slot, 1);
    if (eax != slot)
        fault("returned 0x%08x, not the result address 0x%08x", (unsigned)eax, (unsigned)slot);
    uint8_t want[INFO_SIZE] = {0};
    memcpy(want, "Kestrovan 640x480 LCD", 21);
    static const uint8_t tail[8] = {1, 0, 0, 1, 0, 8, 8, 8};
    memcpy(want + 256, tail, sizeof tail);
    for (int i = 0; i < INFO_SIZE; ++i)
        if (storage[i] != want[i]) {
            fault("record byte %d is 0x%02x, want 0x%02x", i, storage[i], want[i]);
            break;
        }
    for (int i = 0; i < (int)sizeof area; ++i)
        if ((i < GUARD || i >= GUARD + INFO_SIZE) && area[i] != 0xCC) {
            fault("wrote outside the record, at offset %d", i - GUARD);
            break;
        }
    end();
}

// The exports that read nothing and return nothing, with their slots.
struct Idle {
    const char* name;
    uint32_t slots;
};
const Idle idle_exports[] = {
    {"LCD_Init", 0},          {"LCD_ConfigDialog", 0}, {"LCD_Customize", 5},
    {"LCD_SendToController", 1}, {"LCD_SendToMemory", 1}, {"LCD_SetCGRAMChar", 17},
};

typedef BOOL(WINAPI* WriteFileFn)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
WriteFileFn real_write_file;
FILE* write_log;

BOOL WINAPI recorded_write_file(HANDLE file, LPCVOID data, DWORD n, LPDWORD done, LPOVERLAPPED ov)
{
    const uint8_t count[4] = {(uint8_t)n, (uint8_t)(n >> 8), (uint8_t)(n >> 16), (uint8_t)(n >> 24)};
    fwrite(count, 1, sizeof count, write_log);
    fwrite(data, 1, n, write_log);
    return real_write_file(file, data, n, done, ov);
}

// Points the DLL's import of KERNEL32's WriteFile at recorded_write_file by
// rewriting its slot in the import address table.
bool record_writes(HMODULE dll)
{
    uint8_t* const base = (uint8_t*)dll;
    const IMAGE_NT_HEADERS32* nt =
        (const IMAGE_NT_HEADERS32*)(base + ((const IMAGE_DOS_HEADER*)base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (const IMAGE_IMPORT_DESCRIPTOR* d = (const IMAGE_IMPORT_DESCRIPTOR*)(base + dir.VirtualAddress);
         dir.VirtualAddress != 0 && d->Name != 0; ++d) {
        if (lstrcmpiA((const char*)(base + d->Name), "KERNEL32.dll") != 0 || d->OriginalFirstThunk == 0)
            continue;
        const IMAGE_THUNK_DATA32* name = (const IMAGE_THUNK_DATA32*)(base + d->OriginalFirstThunk);
        IMAGE_THUNK_DATA32* slot = (IMAGE_THUNK_DATA32*)(base + d->FirstThunk);
        for (; name->u1.AddressOfData != 0; ++name, ++slot) {
            if ((name->u1.Ordinal & IMAGE_ORDINAL_FLAG32) != 0 ||
                strcmp((const char*)((const IMAGE_IMPORT_BY_NAME*)(base + name->u1.AddressOfData))->Name,
                       "WriteFile") != 0)
                continue;
            DWORD old;
            if (!VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &old))
                return false;
            real_write_file = (WriteFileFn)(uintptr_t)slot->u1.Function;
            slot->u1.Function = (DWORD)(uintptr_t)recorded_write_file;
            VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, old, &old);
            return true;
        }
    }
    return false;
}

// The low byte of EAX, for the exports that return one byte.
void expect_byte(uint32_t eax, uint8_t want)
{
    if ((uint8_t)eax != want)
        fault("returned %u, want %u", (unsigned)(uint8_t)eax, (unsigned)want);
}

void expect_status(uint32_t eax, int32_t want)
{
    if ((int32_t)eax != want)
        fault("returned %d, want %d", (int)(int32_t)eax, (int)want);
}

// One session on PORT: before the port, the port with PWM 0x0E, address
// (16, 1), the bottom-right test frame, clean-up.
int check_dll(const char* port, const char* path)
{
    printf("%s\n", path);
    HMODULE dll = LoadLibraryA(path);
    if (dll == NULL) {
        printf("  cannot be loaded (error %lu)\n", (unsigned long)GetLastError());
        return 2;
    }
    dll_faults = 0;
    char log_name[MAX_PATH];
    snprintf(log_name, sizeof log_name, "%s.writes", path);
    write_log = fopen(log_name, "wb");
    if (write_log == NULL || !record_writes(dll)) {
        printf("  cannot record its writes (%s)\n", write_log == NULL ? log_name : "no WriteFile import");
        if (write_log != NULL)
            fclose(write_log);
        FreeLibrary(dll);
        return 2;
    }
    uint32_t s[MAX_SLOTS];
    check_info(dll);

    begin("LCD_IsReadyToReceive");
    expect_byte(call_export(dll, s, 0), 1);
    end();
    begin("LCD_GetCGRAMChar");
    s[0] = 0xA5A50141;
    expect_byte(call_export(dll, s, 1), 0x41);
    end();
    for (const Idle& e : idle_exports) {
        begin(e.name);
        junk(s, e.slots);
        call_export(dll, s, e.slots);
        end();
    }

    // Slot 1 the port, the low bytes of slots 10 and 11 the PWM switch and value.
    begin("LCD_SetIOPropertys");
    junk(s, 14);
    s[0] = (uint32_t)(uintptr_t)port;
    s[9] = 0x5A5A5A01;
    s[10] = 0x5A5A5A0E;
    expect_status(call_export(dll, s, 14), 0);
    end();
    begin("LCD_SetOutputAddress");
    s[0] = 16;
    s[1] = 1;
    expect_status(call_export(dll, s, 2), 0);
    end();
    begin("LCD_SendToGfxMemory");
    static uint8_t frame[HOST_FRAME_BYTES];
    test_frame(QUAD_BOTTOM_RIGHT, frame);
    junk(s, 6);
    s[0] = (uint32_t)(uintptr_t)frame;
    call_export(dll, s, 6);
    end();
    begin("LCD_CleanUp");
    call_export(dll, s, 0);
    end();

    fclose(write_log);
    FreeLibrary(dll);
    return dll_faults == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: stack_check PORT DLL...\n");
        return 2;
    }
    int worst = 0;
    for (int i = 2; i < argc; ++i) {
        const int r = check_dll(argv[1], argv[i]);
        if (r > worst)
            worst = r;
    }
    fflush(stdout);
    return worst;
}
