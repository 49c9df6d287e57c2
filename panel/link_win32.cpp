// Serial link on the Win32 comm API, call for call as the board's original
// host software did it: exclusive CreateFileA, timeouts first (their
// results unexamined), then the DCB.
#include "link.h"

#include <stdio.h>
#include <windows.h>

#include <atomic>

static HANDLE port_handle = NULL;  // never INVALID_HANDLE_VALUE
static char open_reason[320];      // link_open_reason's text
static DWORD open_error;           // GetLastError of a failed CreateFileA
// Bytes of every WriteFile that returned, as it reported them written.
static std::atomic<uint64_t> bytes_written{0};

static OpenStatus open_port(const char* port_name, uint32_t baud_rate)
{
    link_close();

    HANDLE h = CreateFileA(port_name, GENERIC_READ | GENERIC_WRITE, 0, NULL,
                           OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        open_error = GetLastError();
        return OPEN_CANNOT_OPEN;
    }

    // MAXDWORD/MAXDWORD/500: a read returns what is buffered at once, else
    // the first byte to arrive, else nothing after 500 ms.  Write timeouts
    // stay as the port had them.  Neither result is looked at, so should
    // GetCommTimeouts fail, the write timeouts applied are the zeros set
    // here (no write timeout, as a port normally has), not stack garbage
    // that could cut later writes short.
    COMMTIMEOUTS timeouts = {};
    GetCommTimeouts(h, &timeouts);
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = 500;
    SetCommTimeouts(h, &timeouts);

    DCB dcb;
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb)) {
        CloseHandle(h);
        return OPEN_CANNOT_READ;
    }
    dcb.BaudRate = baud_rate;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fOutxCtsFlow = 1;
    dcb.fAbortOnError = 0;
    if (!SetCommState(h, &dcb)) {
        CloseHandle(h);
        return OPEN_CANNOT_APPLY;
    }
    port_handle = h;
    return OPEN_OK;
}

// What a user can do about a failed open.  A COM port that another
// process holds fails CreateFileA with ERROR_ACCESS_DENIED.
static void explain_failure(const char* name, uint32_t baud, OpenStatus status)
{
    char* const out = open_reason;
    const size_t room = sizeof open_reason;
    if (status == OPEN_CANNOT_APPLY) {
        snprintf(out, room, "%s does not take %u baud, 8N1, CTS flow control "
                 "(the adapter or its driver cannot do that speed)", name, (unsigned)baud);
    } else if (status == OPEN_CANNOT_READ) {
        snprintf(out, room, "%s is not a serial port (its line settings cannot be read)", name);
    } else if (open_error == ERROR_FILE_NOT_FOUND || open_error == ERROR_PATH_NOT_FOUND) {
        snprintf(out, room, "there is no %s: plug the adapter in and give it this number "
                 "in the Device Manager (Port Settings, Advanced, COM Port Number)", name);
    } else if (open_error == ERROR_ACCESS_DENIED || open_error == ERROR_SHARING_VIOLATION) {
        snprintf(out, room, "%s is busy: another program holds the port (a second brellview, "
                 "the display host, a terminal program); end it and try again", name);
    } else {
        char text[160];
        DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 NULL, open_error, 0, text, sizeof text, NULL);
        while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' '))
            --n;
        text[n] = '\0';
        snprintf(out, room, "%s: Windows error %lu %s", name, (unsigned long)open_error, text);
    }
}

OpenStatus link_open(const char* port_name, uint32_t baud_rate)
{
    const OpenStatus status = open_port(port_name, baud_rate);
    open_reason[0] = '\0';
    if (status != OPEN_OK)
        explain_failure(port_name, baud_rate, status);
    return status;
}

const char* link_open_reason(void) { return open_reason; }

void link_close(void)
{
    if (port_handle != NULL)
        CloseHandle(port_handle);
    port_handle = NULL;
}

LinkStatus link_read_byte(void)
{
    if (port_handle == NULL)
        return LINK_NO_PORT;
    unsigned char b = 0;
    DWORD got = 0;
    if (!ReadFile(port_handle, &b, 1, &got, NULL))
        return LINK_OS_ERROR;
    if (got != 1)
        return LINK_SHORT;
    return b;
}

LinkStatus link_write(const void* data, uint32_t count)
{
    if (port_handle == NULL)
        return LINK_NO_PORT;
    DWORD put = 0;
    const BOOL ok = WriteFile(port_handle, data, count, &put, NULL);
    bytes_written.fetch_add(put, std::memory_order_relaxed);
    if (!ok)
        return LINK_OS_ERROR;
    if (put != count)
        return LINK_SHORT;
    return LINK_OK;
}

uint64_t link_bytes_written(void) { return bytes_written.load(std::memory_order_relaxed); }

LinkStatus link_write_byte(int value)
{
    const unsigned char b = (unsigned char)value;
    return link_write(&b, 1);
}

// The write bound is a POSIX feature (poll on the descriptor); here every
// write waits as the port's own write timeouts make it, as the original
// host software did.  Accepted so that portable callers link.
void link_set_write_limit(uint32_t) {}

// One process-wide port: nothing on Windows drives several panels.
int link_use_port(int slot) { return slot == 0 ? 0 : -1; }
