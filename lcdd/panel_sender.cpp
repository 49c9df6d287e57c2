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

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t wake = PTHREAD_COND_INITIALIZER;   // to the thread: a picture, or stop
pthread_cond_t done = PTHREAD_COND_INITIALIZER;   // from the thread: idle again

// Under lock.
Picture waiting;       // the latest picture handed over
int waiting_pwm;
bool has_waiting;
bool busy;             // the thread is sending (or retrying) outside the lock
bool stopping;
bool thread_running;
pid_t thread_pid;
pthread_t thread;

Picture sending;       // the thread's own copy while it sends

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

void* sender_main(void*)
{
    pthread_mutex_lock(&lock);
    for (;;) {
        while (!has_waiting && !stopping && sync_line_up()) {
            busy = false;
            pthread_cond_broadcast(&done);
            pthread_cond_wait(&wake, &lock);
        }
        if (!has_waiting && !stopping) {
            // The line is lost: give panel_sync its next chance to reopen.
            busy = false;
            pthread_cond_broadcast(&done);
            struct timespec t;
            deadline_in(&t, SENDER_POLL_MS);
            pthread_cond_timedwait(&wake, &lock, &t);
            if (!has_waiting && !stopping && sync_line_up())
                continue;
        }
        if (stopping && !has_waiting)
            break;
        int pwm = waiting_pwm;
        if (has_waiting)
            memcpy(sending, waiting, sizeof sending);
        has_waiting = false;
        busy = true;
        pthread_mutex_unlock(&lock);
        sync_flush(&sending, pwm);
        pthread_mutex_lock(&lock);
    }
    busy = false;
    pthread_cond_broadcast(&done);
    pthread_mutex_unlock(&lock);
    return nullptr;
}

// Under lock.
void start_thread_if_needed(void)
{
    if (thread_running && thread_pid == getpid())
        return;
    // After a fork the old thread exists only in the parent.
    thread_running = false;
    busy = false;
    stopping = false;
    if (pthread_create(&thread, nullptr, sender_main, nullptr) == 0) {
        thread_running = true;
        thread_pid = getpid();
    }
}

}  // namespace

OpenStatus sender_start(const SyncConfig* config, const Picture* picture, int pwm)
{
    pthread_mutex_lock(&lock);
    has_waiting = false;
    pthread_mutex_unlock(&lock);
    return sync_start(config, picture, pwm);
}

void sender_hand_over(const Picture* picture, int pwm)
{
    pthread_mutex_lock(&lock);
    memcpy(waiting, *picture, sizeof waiting);
    waiting_pwm = pwm;
    has_waiting = true;
    start_thread_if_needed();
    if (!thread_running) {
        // No thread to be had: send from here rather than not at all.
        has_waiting = false;
        pthread_mutex_unlock(&lock);
        sync_flush(picture, pwm);
        return;
    }
    pthread_cond_signal(&wake);
    pthread_mutex_unlock(&lock);
}

bool sender_wait_idle(int timeout_ms)
{
    struct timespec t;
    deadline_in(&t, timeout_ms);
    pthread_mutex_lock(&lock);
    bool idle = true;
    while (thread_running && thread_pid == getpid() && (has_waiting || busy))
        if (pthread_cond_timedwait(&done, &lock, &t) != 0) {
            idle = !has_waiting && !busy;
            break;
        }
    pthread_mutex_unlock(&lock);
    return idle;
}

void sender_stop(const Picture* picture, int pwm)
{
    pthread_mutex_lock(&lock);
    const bool joinable = thread_running && thread_pid == getpid();
    has_waiting = false;  // the last picture goes out below, once
    stopping = true;
    pthread_cond_signal(&wake);
    pthread_mutex_unlock(&lock);
    // A write in progress gives up within SYNC_STALL_MS of no progress.
    if (joinable)
        pthread_join(thread, nullptr);
    pthread_mutex_lock(&lock);
    thread_running = false;
    stopping = false;
    pthread_mutex_unlock(&lock);
    sync_stop(picture, pwm);
}
