// The symbolic link under the port name and its lock file.  See panelsim_symlink.h.
#include "panelsim_symlink.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

enum { LOCK_ATTEMPTS = 3 };

static int lock_fd = -1;
static char lock_path[PATH_MAX];
static char symlink_path[PATH_MAX];
static char symlink_target[PATH_MAX];
static bool symlink_made;

// ---- the lock file

// What the lock file records: the owner's pid and the pty it linked.
static void lock_read(int fd, long* pid, char* target, size_t size)
{
    char text[PATH_MAX + 32];
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    text[n > 0 ? n : 0] = '\0';
    *pid = 0;
    target[0] = '\0';
    char* space = strchr(text + 4, ' ');
    if (strncmp(text, "pid ", 4) != 0 || space == nullptr)
        return;
    *pid = strtol(text + 4, nullptr, 10);
    snprintf(target, size, "%s", space + 1);
    target[strcspn(target, "\n")] = '\0';
}

static bool lock_write(const char* slave_path)
{
    char text[PATH_MAX + 32];
    const int n = snprintf(text, sizeof text, "pid %ld %s\n", (long)getpid(), slave_path);
    return ftruncate(lock_fd, 0) == 0 && pwrite(lock_fd, text, (size_t)n, 0) == n;
}

// Drops the lock; the file goes with it, as nobody else holds it.
static void lock_drop(void)
{
    if (lock_fd < 0)
        return;
    unlink(lock_path);
    close(lock_fd);
    lock_fd = -1;
}

// Opens and locks the lock file, or says who holds it.  A lock file that
// its last owner removed between our open and our flock is a file nobody
// else will look at, so then the name is opened again.
static int lock_take(const char* port)
{
    for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
        const int fd = open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            fprintf(stderr, "panelsim: cannot create the lock file %s: %s\n", lock_path,
                    strerror(errno));
            return SYMLINK_REFUSED;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            long pid = 0;
            char target[PATH_MAX];
            lock_read(fd, &pid, target, sizeof target);
            close(fd);
            if (error == EWOULDBLOCK)
                fprintf(stderr,
                        "panelsim: %s is in use by a running panelsim (pid %ld); stop it or "
                        "pick another --port\n", port, pid);
            else
                fprintf(stderr, "panelsim: cannot lock %s: %s\n", lock_path, strerror(error));
            return SYMLINK_REFUSED;
        }
        struct stat held, named;
        if (fstat(fd, &held) == 0 && stat(lock_path, &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            lock_fd = fd;
            return SYMLINK_OK;
        }
        close(fd);
    }
    fprintf(stderr, "panelsim: the lock file %s keeps changing; giving up\n", lock_path);
    return SYMLINK_REFUSED;
}

// ---- the symbolic link

// With the lock held: clears the way for the symbolic link.  Only a link that a
// panelsim no longer running made to the pty it recorded is removed.
static int symlink_clear(const char* port)
{
    struct stat st;
    if (lstat(port, &st) != 0)
        return SYMLINK_OK;
    if (!S_ISLNK(st.st_mode)) {
        fprintf(stderr, "panelsim: %s exists and is not a link; not touching it\n", port);
        return SYMLINK_REFUSED;
    }
    char target[PATH_MAX];
    const ssize_t n = readlink(port, target, sizeof target - 1);
    target[n > 0 ? n : 0] = '\0';
    long pid = 0;
    char recorded[PATH_MAX];
    lock_read(lock_fd, &pid, recorded, sizeof recorded);
    if (recorded[0] == '\0' || strcmp(target, recorded) != 0) {
        fprintf(stderr,
                "panelsim: %s is a link to %s that no panelsim made; not touching it (remove it "
                "yourself or pick another --port)\n", port, target);
        return SYMLINK_REFUSED;
    }
    fprintf(stderr, "panelsim: replacing %s -> %s, left by panelsim pid %ld, no longer running\n",
            port, target, pid);
    if (unlink(port) != 0) {
        fprintf(stderr, "panelsim: cannot remove %s: %s\n", port, strerror(errno));
        return SYMLINK_REFUSED;
    }
    return SYMLINK_OK;
}

int symlink_claim(const char* port, const char* slave_path)
{
    if (snprintf(lock_path, sizeof lock_path, "%s.panelsim", port) >= (int)sizeof lock_path ||
        snprintf(symlink_path, sizeof symlink_path, "%s", port) >= (int)sizeof symlink_path ||
        snprintf(symlink_target, sizeof symlink_target, "%s", slave_path) >= (int)sizeof symlink_target) {
        fprintf(stderr, "panelsim: port name too long: %s\n", port);
        return SYMLINK_REFUSED;
    }
    if (lock_take(port) != SYMLINK_OK)
        return SYMLINK_REFUSED;
    if (symlink_clear(port) != SYMLINK_OK) {
        lock_drop();
        return SYMLINK_REFUSED;
    }
    if (!lock_write(slave_path)) {
        fprintf(stderr, "panelsim: cannot write the lock file %s: %s\n", lock_path, strerror(errno));
        lock_drop();
        return SYMLINK_REFUSED;
    }
    if (symlink(slave_path, port) != 0) {
        fprintf(stderr, "panelsim: cannot link %s to %s: %s\n", port, slave_path, strerror(errno));
        lock_drop();
        return SYMLINK_REFUSED;
    }
    symlink_made = true;
    return SYMLINK_OK;
}

void symlink_release(void)
{
    if (symlink_made) {
        char target[PATH_MAX];
        const ssize_t n = readlink(symlink_path, target, sizeof target - 1);
        if (n >= 0) {
            target[n] = '\0';
            if (strcmp(target, symlink_target) == 0)
                unlink(symlink_path);
        }
        symlink_made = false;
    }
    lock_drop();
}
