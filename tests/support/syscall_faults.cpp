// The link-time wrappers of syscall_faults.h.
#include "syscall_faults.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/types.h>
#include <termios.h>

#include <atomic>

namespace {

// Built from the same list as SyscallKind, so the order matches and a kind can index it directly.
const char* const KIND_NAMES[SYSCALL_KINDS] = {
#define SYSCALL_NAME(name, kind) #name,
    WRAPPED_SYSCALLS(SYSCALL_NAME)
#undef SYSCALL_NAME
};

// Counts by kind may come from helper threads too (a pty drain reads);
// the armed state is set and used by the test's own thread.
std::atomic<int> counts[SYSCALL_KINDS];
bool armed = false;
int numbered = 0;
int fail_at = 0;
int fail_errno = 0;
FaultMode fail_mode = FAULT_ONCE;
int cut_at = 0;
int injected = 0;
// Calls of each kind since fault_arm, apart from counts, which arming does not reset; this gives
// the k in "name#k".
int armed_by_kind[SYSCALL_KINDS];
char first_failed[32];

enum Hit { HIT_NONE, HIT_FAIL, HIT_NOTHING_MOVED, HIT_CUT };

// Every wrapper calls this once before the real call and acts on the answer. It numbers the call,
// decides its fate, and sets errno when the answer is HIT_FAIL.
Hit hit(SyscallKind kind)
{
    ++counts[kind];
    if (!armed)
        return HIT_NONE;
    const int n = ++numbered;
    const int k = ++armed_by_kind[kind];
    // Tested before the failure rule, so a write that is both cut_at and fail_at is cut, and
    // injected stays as it was.
    if (n == cut_at && kind == SYSCALL_WRITE)
        return HIT_CUT;
    // With fail_at 3, calls 1 and 2 pass and call 3 fails; call 4 passes under FAULT_ONCE and
    // fails under FAULT_FROM_THEN_ON.
    if (fail_at == 0 || n < fail_at || (n > fail_at && fail_mode == FAULT_ONCE))
        return HIT_NONE;
    // The old value is tested, so later failures raise the count but leave the first name in
    // place.
    if (injected++ == 0)
        snprintf(first_failed, sizeof first_failed, "%s#%d", KIND_NAMES[kind], k);
    if (fail_errno == 0 && (kind == SYSCALL_READ || kind == SYSCALL_WRITE))
        return HIT_NOTHING_MOVED;
    // An err of 0 on a call other than read or write would be a failure without a reason, so EIO
    // takes its place.
    errno = fail_errno != 0 ? fail_errno : EIO;
    return HIT_FAIL;
}

}  // namespace

void fault_arm(int n, int err, FaultMode mode)
{
    armed = true;
    numbered = 0;
    fail_at = n;
    fail_errno = err;
    fail_mode = mode;
    cut_at = 0;
    injected = 0;
    for (int& k : armed_by_kind)
        k = 0;
    first_failed[0] = '\0';
}

void fault_cut_write(int n) { cut_at = n; }

void fault_disarm(void) { armed = false; }

int fault_injected(void) { return injected; }

// Points into a static buffer that the next fault_arm clears; copy the text to keep it longer.
const char* fault_first_failed(void) { return first_failed; }

int syscall_count(SyscallKind kind) { return counts[kind]; }

void syscall_counts_reset(void)
{
    for (auto& c : counts)
        c = 0;
}

extern "C" {

// With --wrap the linker sends calls of NAME to __wrap_NAME and resolves __real_NAME to the C
// library's own function.
int __real_open(const char* path, int flags, ...);
int __real_flock(int fd, int op);
int __real_ioctl(int fd, unsigned long request, ...);
int __real_tcgetattr(int fd, struct termios* t);
int __real_tcsetattr(int fd, int when, const struct termios* t);
int __real_fcntl(int fd, int cmd, ...);
ssize_t __real_read(int fd, void* buf, size_t n);
ssize_t __real_write(int fd, const void* buf, size_t n);

int __wrap_open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = (mode_t)va_arg(ap, int);
        va_end(ap);
    }
    // Only reads and writes can get the other two answers, so here anything but HIT_NONE is
    // HIT_FAIL with errno already set.
    if (hit(SYSCALL_OPEN) != HIT_NONE)
        return -1;
    // The mode can be passed on every time, since open ignores it unless the flags create a file.
    return __real_open(path, flags, mode);
}

int __wrap_flock(int fd, int op)
{
    if (hit(SYSCALL_FLOCK) != HIT_NONE)
        return -1;
    return __real_flock(fd, op);
}

// The optional third argument is passed on as a pointer, as the C library
// itself reads it; requests without one ignore it.
int __wrap_ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (hit(SYSCALL_IOCTL) != HIT_NONE)
        return -1;
    return __real_ioctl(fd, request, arg);
}

int __wrap_tcgetattr(int fd, struct termios* t)
{
    if (hit(SYSCALL_TCGETATTR) != HIT_NONE)
        return -1;
    return __real_tcgetattr(fd, t);
}

int __wrap_tcsetattr(int fd, int when, const struct termios* t)
{
    if (hit(SYSCALL_TCSETATTR) != HIT_NONE)
        return -1;
    return __real_tcsetattr(fd, when, t);
}

int __wrap_fcntl(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (hit(SYSCALL_FCNTL) != HIT_NONE)
        return -1;
    return __real_fcntl(fd, cmd, arg);
}

ssize_t __wrap_read(int fd, void* buf, size_t n)
{
    switch (hit(SYSCALL_READ)) {
    case HIT_FAIL:
        return -1;
    case HIT_NOTHING_MOVED:
        // To the caller this looks like end of file; waiting data stays in the kernel for a later
        // read.
        return 0;
    default:
        return __real_read(fd, buf, n);
    }
}

ssize_t __wrap_write(int fd, const void* buf, size_t n)
{
    switch (hit(SYSCALL_WRITE)) {
    case HIT_FAIL:
        return -1;
    case HIT_NOTHING_MOVED:
        return 0;
    case HIT_CUT:
        // Five bytes become two. A single byte goes whole, because 1 / 2 would turn it into an
        // empty write. The real result is returned, so the caller sees the short count.
        return __real_write(fd, buf, n > 1 ? n / 2 : n);
    default:
        return __real_write(fd, buf, n);
    }
}

}  // extern "C"
