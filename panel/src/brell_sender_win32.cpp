// A sender's lock, wake-ups and thread on Win32: a critical section, two
// condition variables and a thread handle.  No fork here: the thread is
// always this process's.
#include <windows.h>

#include <new>

#include <brell/brell_sender.h>

#include "sender_os.h"

namespace {

struct Win32Sender {
    CRITICAL_SECTION lock;
    CONDITION_VARIABLE signals[2];
    HANDLE thread;
    void (*main)(brell_sender*);
};
static_assert(sizeof(Win32Sender) <= BRELL_SENDER_OS_SIZE, "the handle has room for the platform's part");

Win32Sender* os_of(brell_sender* s) { return reinterpret_cast<Win32Sender*>(s->os.bytes); }

DWORD WINAPI thread_main(LPVOID arg)
{
    brell_sender* s = static_cast<brell_sender*>(arg);
    os_of(s)->main(s);
    return 0;
}

}  // namespace

bool brell_sender_os_init(brell_sender* s)
{
    Win32Sender* os = new (s->os.bytes) Win32Sender();
    InitializeCriticalSection(&os->lock);
    InitializeConditionVariable(&os->signals[0]);
    InitializeConditionVariable(&os->signals[1]);
    return true;
}

void brell_sender_os_destroy(brell_sender* s) { DeleteCriticalSection(&os_of(s)->lock); }

void brell_sender_os_lock(brell_sender* s) { EnterCriticalSection(&os_of(s)->lock); }

void brell_sender_os_unlock(brell_sender* s) { LeaveCriticalSection(&os_of(s)->lock); }

void brell_sender_os_wait(brell_sender* s, SenderSignal which, int timeout_ms)
{
    Win32Sender* os = os_of(s);
    SleepConditionVariableCS(&os->signals[which], &os->lock, timeout_ms < 0 ? INFINITE : (DWORD)timeout_ms);
}

void brell_sender_os_signal(brell_sender* s, SenderSignal which) { WakeAllConditionVariable(&os_of(s)->signals[which]); }

bool brell_sender_os_start(brell_sender* s, void (*main)(brell_sender*))
{
    Win32Sender* os = os_of(s);
    os->main = main;
    os->thread = CreateThread(NULL, 0, thread_main, s, 0, NULL);
    return os->thread != NULL;
}

bool brell_sender_os_thread_here(const brell_sender* s) { return s->thread_running != 0; }

void brell_sender_os_join(brell_sender* s)
{
    WaitForSingleObject(os_of(s)->thread, INFINITE);
    CloseHandle(os_of(s)->thread);
}
