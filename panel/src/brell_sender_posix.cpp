// A sender's lock, wake-ups and thread on POSIX threads.  The wake-ups
// time out on the monotonic clock, so a change of the wall clock neither
// stalls nor hurries them.
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <new>

#include <brell/brell_sender.h>

#include "handles.h"
#include "sender_os.h"

namespace {

struct PosixSender {
    pthread_mutex_t lock;
    pthread_cond_t signals[2];
    pthread_t thread;
    unsigned forks;  // fork_count when the thread started
    void (*main)(sender_state*);
};
static_assert(sizeof(PosixSender) <= SENDER_OS_SIZE, "the handle has room for the platform's part");

PosixSender* os_of(sender_state* s) { return reinterpret_cast<PosixSender*>(s->os.bytes); }
const PosixSender* os_of(const sender_state* s) { return reinterpret_cast<const PosixSender*>(s->os.bytes); }

// A child of fork() has no copy of the sender's thread.  Counting forks in
// the child, rather than asking getpid() on every show, keeps a system call
// (dear under a hypervisor) out of each picture.
unsigned fork_count;
pthread_once_t fork_count_once = PTHREAD_ONCE_INIT;
void count_fork() { __atomic_add_fetch(&fork_count, 1u, __ATOMIC_RELAXED); }
void watch_forks() { pthread_atfork(nullptr, nullptr, count_fork); }
unsigned forks_now() { return __atomic_load_n(&fork_count, __ATOMIC_RELAXED); }

void* thread_main(void* arg)
{
    sender_state* s = static_cast<sender_state*>(arg);
    os_of(s)->main(s);
    return nullptr;
}

}  // namespace

bool brell_sender_os_init(sender_state* s)
{
    PosixSender* os = new (s->os.bytes) PosixSender();
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0)
        return false;
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    const bool ok = pthread_mutex_init(&os->lock, nullptr) == 0 && pthread_cond_init(&os->signals[0], &attr) == 0 &&
                    pthread_cond_init(&os->signals[1], &attr) == 0;
    pthread_condattr_destroy(&attr);
    return ok;
}

void brell_sender_os_destroy(sender_state* s)
{
    PosixSender* os = os_of(s);
    pthread_cond_destroy(&os->signals[0]);
    pthread_cond_destroy(&os->signals[1]);
    pthread_mutex_destroy(&os->lock);
}

void brell_sender_os_lock(sender_state* s) { pthread_mutex_lock(&os_of(s)->lock); }

void brell_sender_os_unlock(sender_state* s) { pthread_mutex_unlock(&os_of(s)->lock); }

void brell_sender_os_wait(sender_state* s, SenderSignal which, int timeout_ms)
{
    PosixSender* os = os_of(s);
    if (timeout_ms < 0) {
        pthread_cond_wait(&os->signals[which], &os->lock);
        return;
    }
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += timeout_ms / 1000;
    t.tv_nsec += (long)(timeout_ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    pthread_cond_timedwait(&os->signals[which], &os->lock, &t);
}

void brell_sender_os_signal(sender_state* s, SenderSignal which) { pthread_cond_broadcast(&os_of(s)->signals[which]); }

bool brell_sender_os_start(sender_state* s, void (*main)(sender_state*))
{
    PosixSender* os = os_of(s);
    os->main = main;
    pthread_once(&fork_count_once, watch_forks);
    // The thread is born with every signal blocked, so that a process-wide
    // signal goes to the program's own threads.  A host such as LCDd, which
    // is single-threaded, runs its SIGTERM handler on whichever thread takes
    // the signal: on this one it would close the driver and join this
    // thread from within it while its main loop goes on drawing.
    sigset_t all, callers;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &callers);
    const int started = pthread_create(&os->thread, nullptr, thread_main, s);
    pthread_sigmask(SIG_SETMASK, &callers, nullptr);
    if (started != 0)
        return false;
    os->forks = forks_now();
    return true;
}

bool brell_sender_os_thread_here(const sender_state* s) { return s->thread_running && os_of(s)->forks == forks_now(); }

void brell_sender_os_join(sender_state* s) { pthread_join(os_of(s)->thread, nullptr); }
