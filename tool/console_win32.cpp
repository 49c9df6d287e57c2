// Console on Windows: messages as Windows-1252 bytes, key wait on the
// console input buffer.
//
// Messages go to the standard output handle with WriteFile, byte for byte:
// no C runtime buffering to flush and no text-mode rewriting of "\n".
// The key wait peeks at the input records and never reads a keystroke, as
// the C runtime's _kbhit does; records that are no keystroke (key releases,
// a modifier pressed alone, mouse, focus and size events) are taken out of
// the buffer, or the wait would wake for them again and again.
#include "console.h"
#include "stall_watch.h"

#include <string.h>
#include <windows.h>

void console_start(void) {}

static void write_bytes(const char* data, DWORD n, DWORD which = STD_OUTPUT_HANDLE)
{
    const HANDLE out = GetStdHandle(which);
    if (out == NULL || out == INVALID_HANDLE_VALUE)
        return;
    while (n > 0) {
        DWORD done = 0;
        if (!WriteFile(out, data, n, &done, NULL) || done == 0)
            return;  // nowhere to show it; the run goes on
        data += done;
        n -= done;
    }
}

void console_note(const char* text)
{
    write_bytes(text, (DWORD)strlen(text), STD_ERROR_HANDLE);
    write_bytes("\r\n", 2, STD_ERROR_HANDLE);
}

void console_text(const char* text)
{
    char buf[256];
    while (*text != '\0') {
        size_t used = 0;
        const size_t n = console_to_1252(text, buf, sizeof buf, &used);
        write_bytes(buf, (DWORD)n);
        text += used;
    }
}

void console_raw(const char* bytes) { write_bytes(bytes, (DWORD)strlen(bytes)); }

// A key press that yields a character or a special-key code (cursor,
// function keys); shift, control, alt and the lock keys alone yield none.
static bool is_keystroke(const INPUT_RECORD* r)
{
    if (r->EventType != KEY_EVENT || !r->Event.KeyEvent.bKeyDown)
        return false;
    if (r->Event.KeyEvent.uChar.AsciiChar != 0)
        return true;
    switch (r->Event.KeyEvent.wVirtualKeyCode) {
    case VK_SHIFT: case VK_CONTROL: case VK_MENU:
    case VK_LSHIFT: case VK_RSHIFT: case VK_LCONTROL: case VK_RCONTROL:
    case VK_LMENU: case VK_RMENU: case VK_LWIN: case VK_RWIN:
    case VK_CAPITAL: case VK_NUMLOCK: case VK_SCROLL:
        return false;
    default:
        return true;
    }
}

static void wait_for_keystroke(void)
{
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (in == NULL || in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode))
        return;  // not a console: a pipe, a file or nothing
    INPUT_RECORD records[32];
    for (;;) {
        if (WaitForSingleObject(in, INFINITE) != WAIT_OBJECT_0)
            return;
        DWORD count = 0;
        if (!PeekConsoleInputA(in, records, 32, &count))
            return;
        for (DWORD i = 0; i < count; ++i)
            if (is_keystroke(&records[i]))
                return;
        // Only the records just examined are taken out; any that arrived
        // since stay for the next look.
        DWORD taken = 0;
        if (count > 0 && !ReadConsoleInputA(in, records, count, &taken))
            return;
    }
}

// Waiting for a person is no stalled line.
void wait_for_key(void)
{
    stall_watch_arm(false);
    wait_for_keystroke();
    stall_watch_arm(true);
}
