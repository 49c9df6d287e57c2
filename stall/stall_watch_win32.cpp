// The stall watch on Windows.  A comm port's WriteFile waits for CTS as a
// write() does on Linux; the program's own link counts what its WriteFile
// calls report written.  The process's I/O counters are not kept by every
// system that runs these programs (Wine leaves them at 0), so the writes of
// a loaded plug-in, which has its own copy of the panel library, are not
// watched: a watch on them would report a stall that is none.
#include <string.h>
#include <windows.h>

#include "stall_watch_os.h"

int64_t watch_os_written(const brell_link* link)
{
    if (link == nullptr)
        return -1;
    return (int64_t)brell_link_bytes_written(link);
}

static DWORD WINAPI run_watch(LPVOID watch)
{
    ((void (*)(void))watch)();
    return 0;
}

bool watch_os_start_thread(void (*watch)(void))
{
    HANDLE thread = CreateThread(NULL, 0, run_watch, (LPVOID)watch, 0, NULL);
    if (thread == NULL)
        return false;
    CloseHandle(thread);
    return true;
}

void watch_os_sleep_ms(int ms) { Sleep((DWORD)ms); }

void watch_os_say(const char* text)
{
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD left = (DWORD)strlen(text);
    while (left > 0) {
        DWORD put = 0;
        if (!WriteFile(err, text, left, &put, NULL) || put == 0)
            return;
        text += put;
        left -= put;
    }
}
