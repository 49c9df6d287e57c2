// Serial link on the Win32 comm API, call for call as the board's original
// host software did it: exclusive CreateFileA, timeouts first (their
// results unexamined), then the DCB.
#include "link.h"

#include <windows.h>

static HANDLE port_handle = NULL;  // never INVALID_HANDLE_VALUE

OpenStatus link_open(const char* port_name, uint32_t baud_rate)
{
    link_close();

    HANDLE h = CreateFileA(port_name, GENERIC_READ | GENERIC_WRITE, 0, NULL,
                           OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return OPEN_CANNOT_OPEN;

    // MAXDWORD/MAXDWORD/500: a read returns what is buffered at once, else
    // the first byte to arrive, else nothing after 500 ms.  Write timeouts
    // stay as the port had them.
    COMMTIMEOUTS timeouts;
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
    if (!WriteFile(port_handle, data, count, &put, NULL))
        return LINK_OS_ERROR;
    if (put != count)
        return LINK_SHORT;
    return LINK_OK;
}

LinkStatus link_write_byte(int value)
{
    const unsigned char b = (unsigned char)value;
    return link_write(&b, 1);
}
