// The panel's line, off LCDd's thread.
//
// LCDd serves every client from one thread and calls flush() at the end of
// each frame; at 1,000,000 baud a screen switch is 30 KB, a third of a
// second of line, and a board holding CTS off stalls a write for a second.
// So flush() only hands the finished picture over (a copy, under a lock)
// and a sender thread, the only user of the link after init, brings the
// panel to it with panel_sync.  Pictures are not queued: a newer one
// replaces the one waiting, so the panel gets the latest picture and never
// one that was overtaken before it went out.
//
// While the line is lost the thread wakes every SENDER_POLL_MS and lets
// panel_sync try, which reopens at most once every SYNC_REOPEN_MS.
//
// The thread starts with the first flush, not in init: LCDd 0.5.9 forks
// into the background before it loads the drivers, but a thread started
// before some other server's fork would be gone in the child, and the
// first flush runs in whichever process serves.  A process that forked
// after the thread started gets a new one.
#include "brell_lcdd.h"

#include <pthread.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

enum { SENDER_POLL_MS = 100 };

// One per panel, by its display slot.
struct Sender {
    pthread_mutex_t lock;
    pthread_cond_t wake;   // to the thread: a picture, or stop
    pthread_cond_t done;   // from the thread: idle again
    // Under lock.
    Picture waiting;       // the latest picture handed over
    int waiting_pwm;
    bool has_waiting;
    bool busy;             // the thread is sending (or retrying) outside the lock
    bool stopping;
    bool thread_running;
    pid_t thread_pid;
    pthread_t thread;
    int slot;
    Picture sending;       // the thread's own copy while it sends
};

Sender senders[LCDD_MAX_PANELS];

Sender* sender_of(int slot)
{
    Sender* s = &senders[slot];
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, [] {
        for (int i = 0; i < LCDD_MAX_PANELS; ++i) {
            pthread_mutex_init(&senders[i].lock, nullptr);
            pthread_cond_init(&senders[i].wake, nullptr);
            pthread_cond_init(&senders[i].done, nullptr);
            senders[i].slot = i;
        }
    });
    return s;
}

void deadline_in(struct timespec* t, int ms)
{
    clock_gettime(CLOCK_REALTIME, t);
    t->tv_sec += ms / 1000;
    t->tv_nsec += (long)(ms % 1000) * 1000000L;
    if (t->tv_nsec >= 1000000000L) {
        t->tv_sec += 1;
        t->tv_nsec -= 1000000000L;
    }
}

void* sender_main(void* arg)
{
    Sender* s = (Sender*)arg;
    pthread_mutex_lock(&s->lock);
    for (;;) {
        while (!s->has_waiting && !s->stopping && sync_line_up(s->slot)) {
            s->busy = false;
            pthread_cond_broadcast(&s->done);
            pthread_cond_wait(&s->wake, &s->lock);
        }
        if (!s->has_waiting && !s->stopping) {
            // The line is lost: give panel_sync its next chance to reopen.
            s->busy = false;
            pthread_cond_broadcast(&s->done);
            struct timespec t;
            deadline_in(&t, SENDER_POLL_MS);
            pthread_cond_timedwait(&s->wake, &s->lock, &t);
            if (!s->has_waiting && !s->stopping && sync_line_up(s->slot))
                continue;
        }
        if (s->stopping && !s->has_waiting)
            break;
        const int pwm = s->waiting_pwm;
        if (s->has_waiting)
            s->sending = s->waiting;
        s->has_waiting = false;
        s->busy = true;
        pthread_mutex_unlock(&s->lock);
        sync_flush(s->slot, &s->sending, pwm);
        pthread_mutex_lock(&s->lock);
    }
    s->busy = false;
    pthread_cond_broadcast(&s->done);
    pthread_mutex_unlock(&s->lock);
    return nullptr;
}

// Under s->lock.
void start_thread_if_needed(Sender* s)
{
    if (s->thread_running && s->thread_pid == getpid())
        return;
    // After a fork the old thread exists only in the parent.
    s->thread_running = false;
    s->busy = false;
    s->stopping = false;
    if (pthread_create(&s->thread, nullptr, sender_main, s) == 0) {
        s->thread_running = true;
        s->thread_pid = getpid();
    }
}

}  // namespace

OpenStatus sender_start(int slot, const SyncConfig* config, const Picture* picture, int pwm)
{
    Sender* s = sender_of(slot);
    pthread_mutex_lock(&s->lock);
    s->has_waiting = false;
    pthread_mutex_unlock(&s->lock);
    return sync_start(slot, config, picture, pwm);
}

void sender_hand_over(int slot, const Picture* picture, int pwm)
{
    Sender* s = sender_of(slot);
    pthread_mutex_lock(&s->lock);
    s->waiting = *picture;
    s->waiting_pwm = pwm;
    s->has_waiting = true;
    start_thread_if_needed(s);
    if (!s->thread_running) {
        // No thread to be had: send from here rather than not at all.
        s->has_waiting = false;
        pthread_mutex_unlock(&s->lock);
        sync_flush(slot, picture, pwm);
        return;
    }
    pthread_cond_signal(&s->wake);
    pthread_mutex_unlock(&s->lock);
}

bool sender_wait_idle(int slot, int timeout_ms)
{
    Sender* s = sender_of(slot);
    struct timespec t;
    deadline_in(&t, timeout_ms);
    pthread_mutex_lock(&s->lock);
    bool idle = true;
    while (s->thread_running && s->thread_pid == getpid() && (s->has_waiting || s->busy))
        if (pthread_cond_timedwait(&s->done, &s->lock, &t) != 0) {
            idle = !s->has_waiting && !s->busy;
            break;
        }
    pthread_mutex_unlock(&s->lock);
    return idle;
}

void sender_stop(int slot, const Picture* picture, int pwm)
{
    Sender* s = sender_of(slot);
    pthread_mutex_lock(&s->lock);
    const bool joinable = s->thread_running && s->thread_pid == getpid();
    s->has_waiting = false;  // the last picture goes out below, once
    s->stopping = true;
    pthread_cond_signal(&s->wake);
    pthread_mutex_unlock(&s->lock);
    // A write in progress gives up within SYNC_STALL_MS of no progress.
    if (joinable)
        pthread_join(s->thread, nullptr);
    pthread_mutex_lock(&s->lock);
    s->thread_running = false;
    s->stopping = false;
    pthread_mutex_unlock(&s->lock);
    sync_stop(slot, picture, pwm);
}
