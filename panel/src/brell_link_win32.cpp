// Serial transport on the Win32 comm API (brell_link_serial_ops), call for
// call as the board's original host software did it: exclusive
// CreateFileA, timeouts first (their results unexamined), then the DCB.
#include <brell/brell_link.h>
#include "link_os.h"

#include <stdio.h>
#include <string.h>
#include <windows.h>

static HANDLE handle_of(const brell_link* link) { return (HANDLE)brell_link_os_handle(link); }

static int open_port(const char* port_name, uint32_t baud_rate, HANDLE* out, DWORD* open_error)
{
    char path[300];
    if (!brell_link_os_device_path(port_name, path, sizeof path)) {
        *open_error = ERROR_FILENAME_EXCED_RANGE;
        return BRELL_OPEN_CANNOT_OPEN;
    }
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, NULL,
                           OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        *open_error = GetLastError();
        return BRELL_OPEN_CANNOT_OPEN;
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
        return BRELL_OPEN_CANNOT_READ;
    }
    dcb.BaudRate = baud_rate;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fOutxCtsFlow = 1;
    dcb.fAbortOnError = 0;
    if (!SetCommState(h, &dcb)) {
        CloseHandle(h);
        return BRELL_OPEN_CANNOT_APPLY;
    }
    *out = h;
    return BRELL_OK;
}

// What a user can do about a failed open.  A COM port that another
// process holds fails CreateFileA with ERROR_ACCESS_DENIED.
static void explain_failure(const char* name, uint32_t baud, int status, DWORD open_error, char* out,
                            size_t room)
{
    if (status == BRELL_OPEN_CANNOT_APPLY) {
        snprintf(out, room, "%s does not take %u baud, 8N1, CTS flow control "
                 "(the adapter or its driver cannot do that speed)", name, (unsigned)baud);
    } else if (status == BRELL_OPEN_CANNOT_READ) {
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

static int serial_open(brell_link* link, const char* name, uint32_t baud, char* reason, size_t reason_size)
{
    HANDLE h = NULL;
    DWORD open_error = 0;
    const int status = open_port(name, baud, &h, &open_error);
    if (status != BRELL_OK) {
        explain_failure(name, baud, status, open_error, reason, reason_size);
        return status;
    }
    brell_link_set_os_handle(link, (intptr_t)h);
    return BRELL_OK;
}

static void serial_close(brell_link* link)
{
    CloseHandle(handle_of(link));
    brell_link_set_os_handle(link, 0);
}

static int serial_read_byte(brell_link* link)
{
    unsigned char b = 0;
    DWORD got = 0;
    if (!ReadFile(handle_of(link), &b, 1, &got, NULL))
        return BRELL_LINK_OS_ERROR;
    if (got != 1)
        return BRELL_LINK_SHORT;
    return b;
}

// A bounded write runs under write timeouts of its own: the bound, plus a
// millisecond a byte (more than a byte's 10 us at 1,000,000 baud), so a
// write that the line serves in time is never cut.  WriteFile then comes
// back with fewer bytes written; what the port still holds is purged, so
// that closing it does not wait for the stalled line.  Afterwards the
// port's own write timeouts are put back, as open left them.
static int write_bounded(HANDLE h, const uint8_t* data, uint32_t count, uint32_t stall_ms, DWORD* put)
{
    COMMTIMEOUTS kept = {};
    if (!GetCommTimeouts(h, &kept))
        return BRELL_LINK_OS_ERROR;
    COMMTIMEOUTS bounded = kept;
    bounded.WriteTotalTimeoutMultiplier = 1;
    bounded.WriteTotalTimeoutConstant = stall_ms;
    if (!SetCommTimeouts(h, &bounded))
        return BRELL_LINK_OS_ERROR;
    const BOOL ok = WriteFile(h, data, count, put, NULL);
    if (ok && *put != count)
        PurgeComm(h, PURGE_TXABORT | PURGE_TXCLEAR);
    SetCommTimeouts(h, &kept);
    return ok ? BRELL_OK : BRELL_LINK_OS_ERROR;
}

static int serial_write(brell_link* link, const uint8_t* data, uint32_t count, uint32_t stall_ms,
                        uint32_t* handed)
{
    DWORD put = 0;
    int status;
    if (stall_ms > 0) {
        status = write_bounded(handle_of(link), data, count, stall_ms, &put);
    } else {
        status = WriteFile(handle_of(link), data, count, &put, NULL) ? BRELL_OK : BRELL_LINK_OS_ERROR;
    }
    *handed = put;
    if (status != BRELL_OK)
        return status;
    if (put != count)
        return BRELL_LINK_SHORT;
    return BRELL_OK;
}

static const brell_link_ops serial_ops = {serial_open, serial_write, nullptr, serial_read_byte, serial_close, 1};

const brell_link_ops* brell_link_serial_ops(void) { return &serial_ops; }

// The DOS device names the system holds: COMn is there while its driver
// (a USB adapter's too) has the port.
extern "C" int brell_link_list_ports(char* names, size_t size)
{
    if (size == 0)
        return 0;
    names[0] = '\0';
    size_t used = 0;
    int count = 0;
    for (int n = 1; n <= 256; ++n) {
        char name[16], target[512];
        snprintf(name, sizeof name, "COM%d", n);
        if (QueryDosDeviceA(name, target, sizeof target) == 0)
            continue;
        count += brell_link_os_add_port(names, size, &used, name);
    }
    return count;
}
