// Faults injected into the real POSIX link.  The test binary links with
// -Wl,--wrap=NAME for every call of WRAPPED_SYSCALLS below (tests/panel.cmake
// reads the names from this file) and syscall_faults.cpp as one of its own
// sources (not from an archive, so the wrappers are there whenever the
// link's object asks for them).  The product code stays plain: only this
// binary's calls go through here.
//
// Every wrapped call is counted by kind.  While armed, the calls are also
// numbered from 1, across all kinds, and call n can be made to fail: a
// sweep arms n = 1, 2, ... until a run injects nothing, and so reaches
// every failure branch of the code under test in turn.
#pragma once

#include <stddef.h>

// The wrapped calls, written once: X(name, KIND), one per line.  Each needs
// its __wrap_name in syscall_faults.cpp (the linker says so if one is
// missing).
#define WRAPPED_SYSCALLS(X) \
    X(open, OPEN)           \
    X(flock, FLOCK)         \
    X(ioctl, IOCTL)         \
    X(tcgetattr, TCGETATTR) \
    X(tcsetattr, TCSETATTR) \
    X(fcntl, FCNTL)         \
    X(read, READ)           \
    X(write, WRITE)

enum SyscallKind {
#define SYSCALL_KIND(name, kind) SYSCALL_##kind,
    WRAPPED_SYSCALLS(SYSCALL_KIND)
#undef SYSCALL_KIND
    SYSCALL_KINDS,
};

enum FaultMode {
    FAULT_ONCE,          // only call n fails
    FAULT_FROM_THEN_ON,  // call n and every later one fail
};

// Starts numbering with the next wrapped call.  Call n fails: it returns -1
// with errno err, without reaching the kernel.  err 0 is for reads and
// writes only: the call succeeds having moved no byte (returns 0).  n 0
// injects nothing.  Forgets an earlier fault_cut_write.
void fault_arm(int n, int err, FaultMode mode);
// While armed, call n, if it is a write of two bytes or more, hands only
// the first half of its bytes to the kernel and returns that count: what a
// signal arriving while the write waits does.  Call after fault_arm.
void fault_cut_write(int n);
// Numbering and injecting stop; the counts by kind go on.
void fault_disarm(void);

// Calls failed since fault_arm (a cut write is not a failure).
int fault_injected(void);
// The first failed call since fault_arm as "name#k", its k-th call of that
// kind since the arm (e.g. "tcgetattr#2"); "" if none failed.
const char* fault_first_failed(void);

// Calls of one kind since the last syscall_counts_reset, armed or not.
int syscall_count(SyscallKind kind);
void syscall_counts_reset(void);
