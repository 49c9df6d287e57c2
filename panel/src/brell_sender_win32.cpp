// A sender's lock, wake-ups and thread on Win32: a critical section, two
// condition variables and a thread handle.  No fork here: the thread is
// always this process's.
#include <windows.h>

#include <new>

#include <brell/brell_sender.h>

#include "handles.h"
#include "sender_os.h"

namespace {

// Supplies the sender's locking, waiting and threading from Win32 primitives built inside the
// handle's own byte buffer. Init must come before any other call; the sender loop and its callers
// then share one lock and wait on two separate conditions. Start records the loop function that
// the new thread runs, and join must precede destroy.
struct Win32Sender {
    CRITICAL_SECTION lock;
    CONDITION_VARIABLE signals[2];
    HANDLE thread;
    void (*main)(sender_state*);
};
static_assert(sizeof(Win32Sender) <= SENDER_OS_SIZE, "the handle has room for the platform's part");

Win32Sender* os_of(sender_state* s) { return reinterpret_cast<Win32Sender*>(s->os.bytes); }

DWORD WINAPI thread_main(LPVOID arg)
{
    sender_state* s = static_cast<sender_state*>(arg);
    os_of(s)->main(s);
    return 0;
}

}  // namespace

bool brell_sender_os_init(sender_state* s)
{
    Win32Sender* os = new (s->os.bytes) Win32Sender();
    InitializeCriticalSection(&os->lock);
    InitializeConditionVariable(&os->signals[0]);
    InitializeConditionVariable(&os->signals[1]);
    return true;
}

void brell_sender_os_destroy(sender_state* s) { DeleteCriticalSection(&os_of(s)->lock); }

void brell_sender_os_lock(sender_state* s) { EnterCriticalSection(&os_of(s)->lock); }

void brell_sender_os_unlock(sender_state* s) { LeaveCriticalSection(&os_of(s)->lock); }

void brell_sender_os_wait(sender_state* s, SenderSignal which, int timeout_ms)
{
    Win32Sender* os = os_of(s);
    // The lock is released while asleep and held again on return, timeout or not. Wake-ups can be
    // spurious, so callers test their condition again.
    SleepConditionVariableCS(&os->signals[which], &os->lock, timeout_ms < 0 ? INFINITE : (DWORD)timeout_ms);
}

void brell_sender_os_signal(sender_state* s, SenderSignal which) { WakeAllConditionVariable(&os_of(s)->signals[which]); }

bool brell_sender_os_start(sender_state* s, void (*main)(sender_state*))
{
    Win32Sender* os = os_of(s);
    // Stored before the thread exists, because thread_main reads it at once.
    os->main = main;
    os->thread = CreateThread(NULL, 0, thread_main, s, 0, NULL);
    return os->thread != NULL;
}

bool brell_sender_os_thread_here(const sender_state* s) { return s->thread_running != 0; }

void brell_sender_os_join(sender_state* s)
{
    WaitForSingleObject(os_of(s)->thread, INFINITE);
    // The handle is closed only after the wait, so join may run once per started thread.
    CloseHandle(os_of(s)->thread);
}
