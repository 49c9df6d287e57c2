// The platform half of a sender (brell_sender_posix.cpp,
// brell_sender_win32.cpp): its lock, its two wake-ups and its thread, kept
// in the handle's os bytes.  Internal to the panel library; the names
// carry the library's prefix, as every name the installed archive defines.
#pragma once

// The handle, whose os bytes these functions keep (brell_sender.h).
struct brell_sender;

enum SenderSignal { SENDER_WAKE, SENDER_DONE };

extern "C" {

bool brell_sender_os_init(brell_sender* s);
void brell_sender_os_destroy(brell_sender* s);
void brell_sender_os_lock(brell_sender* s);
void brell_sender_os_unlock(brell_sender* s);
// Under the lock: waits for the signal at most timeout_ms (-1: no limit).
void brell_sender_os_wait(brell_sender* s, SenderSignal which, int timeout_ms);
// Wakes every waiter of the signal.
void brell_sender_os_signal(brell_sender* s, SenderSignal which);
// Starts main(s) on a thread of its own; false when none can be had.
bool brell_sender_os_start(brell_sender* s, void (*main)(brell_sender*));
// Whether the thread started last runs in this process (not in the parent
// of a fork).
bool brell_sender_os_thread_here(const brell_sender* s);
void brell_sender_os_join(brell_sender* s);
}
