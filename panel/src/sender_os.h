// The platform half of a sender (brell_sender_posix.cpp,
// brell_sender_win32.cpp): its lock, its two wake-ups and its thread, kept
// in the handle's os bytes.  Internal to the panel library; the names
// carry the library's prefix, as every name the installed archive defines.
#pragma once

// The handle, whose os bytes these functions keep (sender_state.h).
struct sender_state;

enum SenderSignal { SENDER_WAKE, SENDER_DONE };

extern "C" {

bool brell_sender_os_init(sender_state* s);
void brell_sender_os_destroy(sender_state* s);
void brell_sender_os_lock(sender_state* s);
void brell_sender_os_unlock(sender_state* s);
// Under the lock: waits for the signal at most timeout_ms (-1: no limit).
void brell_sender_os_wait(sender_state* s, SenderSignal which, int timeout_ms);
// Wakes every waiter of the signal.
void brell_sender_os_signal(sender_state* s, SenderSignal which);
// Starts main(s) on a thread of its own; false when none can be had.
bool brell_sender_os_start(sender_state* s, void (*main)(sender_state*));
// Whether the thread started last runs in this process (not in the parent
// of a fork).
bool brell_sender_os_thread_here(const sender_state* s);
void brell_sender_os_join(sender_state* s);
}
