// Serial transport on POSIX termios (brell_link_serial_ops).
//
// The Win32 contract mapped onto a tty:
//  - exclusive: TIOCEXCL stops other opens, but not root's, so an advisory
//    flock() is taken as well; a second open from any process gets 1;
//  - raw: a tty would otherwise rewrite bytes (CR/NL translation, XON/XOFF
//    swallowed), and every value 0..255 must reach the board unchanged;
//  - 8N1, receiver on, modem lines ignored (CLOCAL) except CTS output flow;
//  - VMIN 0 / VTIME 5: buffered bytes return at once, otherwise a read
//    waits at most 500 ms for the first byte.
#include <brell/brell_display.h>
#include <brell/brell_link.h>
#include "link_os.h"

#include <errno.h>
#include <grp.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static speed_t speed_for(uint32_t baud)
{
    static const struct { uint32_t baud; speed_t speed; } rates[] = {
        {1200, B1200},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},
        {57600, B57600},     {115200, B115200},   {230400, B230400},
#ifdef B460800
        {460800, B460800},   {500000, B500000},   {576000, B576000},
        {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000},
#endif
    };
    for (const auto& r : rates)
        if (r.baud == baud)
            return r.speed;
    return B0;
}

static void close_fd(int fd)
{
    const int failure = errno;  // the reason link_open_reason gives
    ioctl(fd, TIOCNXCL);
    close(fd);  // also drops the flock
    errno = failure;
}

static int open_port(const char* port_name, uint32_t baud_rate, int* fd_out)
{
    // O_NONBLOCK only so that open() does not wait for carrier detect.
    const int fd = open(port_name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return BRELL_OPEN_CANNOT_OPEN;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return BRELL_OPEN_CANNOT_OPEN;
    }

    struct termios tio;
    if (tcgetattr(fd, &tio) != 0) {  // regular files and /dev/null end here
        close_fd(fd);
        return BRELL_OPEN_CANNOT_READ;
    }
    if (ioctl(fd, TIOCEXCL) != 0) {
        close_fd(fd);
        return BRELL_OPEN_CANNOT_OPEN;
    }

    const speed_t speed = speed_for(baud_rate);
    tio.c_iflag &= ~(tcflag_t)(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                               ICRNL | IXON | IXOFF | IXANY | INPCK);
    tio.c_oflag &= ~(tcflag_t)OPOST;
    tio.c_lflag &= ~(tcflag_t)(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~(tcflag_t)(CSIZE | PARENB | CSTOPB);
    tio.c_cflag |= CS8 | CREAD | CLOCAL | CRTSCTS;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 5;
    if (speed == B0 || cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0 ||
        tcsetattr(fd, TCSANOW, &tio) != 0) {
        close_fd(fd);
        return BRELL_OPEN_CANNOT_APPLY;
    }
    // tcsetattr succeeds if any one change took; read back what the port holds.
    struct termios held;
    if (tcgetattr(fd, &held) != 0 || cfgetospeed(&held) != speed ||
        (held.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS | CREAD | CLOCAL)) !=
            (CS8 | CRTSCTS | CREAD | CLOCAL) ||
        (held.c_oflag & OPOST) != 0 || (held.c_iflag & (IXON | IXOFF | ICRNL)) != 0) {
        close_fd(fd);
        return BRELL_OPEN_CANNOT_APPLY;
    }
    // From here on writes block until the kernel has taken every byte.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close_fd(fd);
        return BRELL_OPEN_CANNOT_APPLY;
    }
    *fd_out = fd;
    return BRELL_OK;
}

// The library allocates nothing, not even behind opendir() and fopen():
// folders are read with getdents64, small files with read().

// The first number in a small file, or -1.
static int read_number(const char* path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[32];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return -1;
    text[n] = '\0';
    return (int)strtol(text, NULL, 10);
}

// A ttyS line exists for every UART the kernel may drive; only one whose
// serial core knows the chip (type not 0, PORT_UNKNOWN) has hardware.
static int ttys_has_hardware(const char* tty)
{
    char path[160];
    snprintf(path, sizeof path, "/sys/class/tty/%.100s/device/driver", tty);
    struct stat st;
    if (stat(path, &st) != 0)
        return 0;
    snprintf(path, sizeof path, "/sys/class/tty/%.100s/type", tty);
    const int type = read_number(path);
    return type != 0;  // -1: no serial core port, the driver is all there is to go by
}

static int by_name(const void* a, const void* b)
{
    return strcmp((const char*)a, (const char*)b);
}

struct linux_dirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

enum { PORTS_PER_PLACE = 64, PORT_NAME_ROOM = 96 };

// The entries of folder whose names start with prefix, sorted; how many.
static int entries(const char* folder, const char* prefix, char found[][PORT_NAME_ROOM])
{
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    int n = 0;
    alignas(8) char buffer[4096];
    long got;
    while (n < PORTS_PER_PLACE && (got = syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0) {
        for (long at = 0; at < got && n < PORTS_PER_PLACE;) {
            const struct linux_dirent64* entry = (const struct linux_dirent64*)(buffer + at);
            at += entry->d_reclen;
            const char* d = entry->d_name;
            if (d[0] == '.' || strncmp(d, prefix, strlen(prefix)) != 0 || strlen(d) >= PORT_NAME_ROOM)
                continue;
            if (strcmp(prefix, "ttyS") == 0 && !ttys_has_hardware(d))
                continue;
            snprintf(found[n++], PORT_NAME_ROOM, "%s", d);
        }
    }
    close(fd);
    qsort(found, (size_t)n, PORT_NAME_ROOM, by_name);
    return n;
}

extern "C" int brell_link_list_ports(char* names, size_t size)
{
    if (size == 0)
        return 0;
    names[0] = '\0';
    size_t used = 0;
    int count = 0;
    // Stable names first: they survive a replug and name the adapter.
    static const struct { const char* dir; const char* prefix; } places[] = {
        {"/dev/serial/by-id", ""}, {"/dev", "ttyUSB"}, {"/dev", "ttyACM"}, {"/dev", "ttyS"},
    };
    for (const auto& place : places) {
        char found[PORTS_PER_PLACE][PORT_NAME_ROOM];
        const int n = entries(place.dir, place.prefix, found);
        for (int i = 0; i < n; ++i) {
            char path[PORT_NAME_ROOM + 32];
            snprintf(path, sizeof path, "%s/%.95s", place.dir, found[i]);
            count += brell_link_os_add_port(names, size, &used, path);
        }
    }
    return count;
}

// ", e.g. /dev/ttyUSB0 or /dev/serial/by-id/usb-..." for the reasons: the
// ports there are, or that there is none.
static void ports_here(char* out, size_t room)
{
    char names[1024];
    const int count = brell_link_list_ports(names, sizeof names);
    if (count == 0) {
        snprintf(out, room, "no serial port is here (adapter unplugged, or its driver not loaded)");
        return;
    }
    snprintf(out, room, "the serial port%s here: ", count == 1 ? "" : "s");
    size_t at = strlen(out);
    for (char* name = names; *name != '\0' && at + 1 < room;) {
        char* end = strchr(name, '\n');
        *end = '\0';
        const int wrote = snprintf(out + at, room - at, "%s%s", name == names ? "" : ", ", name);
        if (wrote < 0 || (size_t)wrote >= room - at) {
            out[at] = '\0';
            break;
        }
        at += (size_t)wrote;
        name = end + 1;
    }
}

// Paths the system owns: a reason never tells the user to move, replace or
// link one (as root, ln -sfn over /dev/null would replace it).  The name's
// folder and the folders above it are compared with /dev, /proc and /sys
// by device and inode, so ../../dev/x and links to /dev count as well.
static int system_path(const char* name)
{
    struct stat owned[3], root, at;
    static const char* const owned_names[] = {"/dev", "/proc", "/sys"};
    for (int i = 0; i < 3; ++i)
        if (stat(owned_names[i], &owned[i]) != 0)
            owned[i].st_ino = 0;
    if (stat("/", &root) != 0)
        return 0;
    char folder[4096];
    snprintf(folder, sizeof folder, "%s", name);
    char* slash = strrchr(folder, '/');
    if (slash == NULL)
        snprintf(folder, sizeof folder, ".");
    else if (slash == folder)
        folder[1] = '\0';
    else
        *slash = '\0';
    // A folder that is not there (/dev/serial without adapters) is judged
    // by the nearest one above it that is.
    while (stat(folder, &at) != 0) {
        slash = strrchr(folder, '/');
        if (slash == NULL)
            return 0;
        if (slash == folder)
            folder[1] = '\0';
        else
            *slash = '\0';
    }
    for (int depth = 0; depth < 64 && stat(folder, &at) == 0; ++depth) {
        for (int i = 0; i < 3; ++i)
            if (owned[i].st_ino != 0 && at.st_dev == owned[i].st_dev && at.st_ino == owned[i].st_ino)
                return 1;
        if (at.st_dev == root.st_dev && at.st_ino == root.st_ino)
            return 0;
        const size_t length = strlen(folder);
        if (length + 4 >= sizeof folder)
            return 0;
        memcpy(folder + length, "/..", 4);
    }
    return 0;
}

// A name for a new link where nothing stands: COM5 in the working folder
// where that is free (the name brellview opens), else NAME.port beside the
// port's name, else "panel-port" in the working folder.
static const char* fresh_link_name(const char* name)
{
    struct stat st;
    static char fresh[4096];
    if (lstat(BRELL_DEFAULT_PORT, &st) != 0)
        return BRELL_DEFAULT_PORT;
    snprintf(fresh, sizeof fresh, "%s.port", name);
    if (lstat(fresh, &st) != 0)
        return fresh;
    return "panel-port";
}

// A permission fault by its cause: a mode that lets nobody in (chmod), or
// a group the user is not in (the tty's own group, dialout on Debian).
static void explain_permission(const char* name, char* out, size_t room)
{
    struct stat st;
    if (stat(name, &st) != 0) {
        snprintf(out, room, "%s: permission denied: the user may not reach it (a folder on its path)", name);
        return;
    }
    const mode_t rw_group = S_IRGRP | S_IWGRP, rw_other = S_IROTH | S_IWOTH, rw_owner = S_IRUSR | S_IWUSR;
    const struct group* g = getgrgid(st.st_gid);
    const char* group = g != NULL ? g->gr_name : "its group";
    if ((st.st_mode & (rw_owner | rw_group | rw_other)) == 0) {
        snprintf(out, room, "%s: permission denied: its mode (%03o) lets nobody read and write it; "
                 "as its owner or root: chmod 660 %s", name, (unsigned)(st.st_mode & 0777), name);
        return;
    }
    // In the tty's group already, or the group may not write: the mode is the cause.
    bool member = getegid() == st.st_gid;
    gid_t groups[256];
    const int count = getgroups(256, groups);
    for (int i = 0; i < count && !member; ++i)
        member = groups[i] == st.st_gid;
    if (member || (st.st_mode & rw_group) != rw_group) {
        snprintf(out, room, "%s: permission denied: its mode (%03o, group %s) does not let this user "
                 "read and write it; as its owner or root: chmod 660 %s", name, (unsigned)(st.st_mode & 0777),
                 group, name);
        return;
    }
    snprintf(out, room, "%s: permission denied: the user needs read and write access to the tty, "
             "which its group %s has (sudo usermod -aG %s $USER, then log in again)", name, group, group);
}

// What a user can do about a failed open, from the errno the failing call
// left.  On Linux the port name is a path, COM5 usually a link to the tty
// in the working directory: that link is the user's to make or mend, never
// a path under /dev, /proc or /sys or a directory.
static void explain_failure(const char* name, uint32_t baud, int status, int err, char* out, size_t room)
{
    struct stat st;
    char target[128];
    char ports[400];
    ports_here(ports, sizeof ports);
    const int owned = system_path(name);
    if (name[0] == '\0') {
        snprintf(out, room, "no port named: name the adapter's tty; %s", ports);
    } else if (status == BRELL_OPEN_CANNOT_APPLY) {
        snprintf(out, room, "%s does not take %u baud, 8N1, CTS flow control "
                 "(the adapter or its driver cannot do that speed)", name, (unsigned)baud);
    } else if (status == BRELL_OPEN_CANNOT_READ || err == EISDIR || err == ENOTTY) {
        const bool known = stat(name, &st) == 0;
        const bool folder = known && S_ISDIR(st.st_mode);
        const char* kind = folder                         ? "a directory"
                           : known && S_ISREG(st.st_mode) ? "a regular file"
                                                          : "a device that is no tty";
        // What is there may be anything of the user's: it is never to be
        // replaced, so only a link where nothing stands is suggested.
        if (folder || owned)
            snprintf(out, room, "%s is not a serial device but %s: name the adapter's tty instead; %s", name, kind,
                     ports);
        else
            snprintf(out, room, "%s is not a serial device but %s: name the adapter's tty instead, or a "
                     "link to it where nothing stands yet, e.g. ln -s /dev/ttyUSB0 %s; %s", name, kind,
                     fresh_link_name(name), ports);
    } else if (err == ENOENT && lstat(name, &st) == 0 && S_ISLNK(st.st_mode)) {
        const ssize_t n = readlink(name, target, sizeof target - 1);
        target[n > 0 ? n : 0] = '\0';
        if (owned)
            snprintf(out, room, "%s leads to %s, which does not exist (adapter unplugged); %s", name, target, ports);
        else
            snprintf(out, room, "%s leads to %s, which does not exist (adapter unplugged, or the "
                     "stale link of a virtual panel that was killed): point the link at the adapter, "
                     "ln -sfn /dev/ttyUSB0 %s; %s", name, target, name, ports);
    } else if (err == ENOENT && owned) {
        snprintf(out, room, "there is no %s (adapter unplugged, or its driver not loaded); %s", name, ports);
    } else if (err == ENOENT) {
        snprintf(out, room, "there is no %s: link it to the serial adapter, e.g. "
                 "ln -s /dev/ttyUSB0 %s; %s", name, name, ports);
    } else if (err == EACCES || err == EPERM) {
        explain_permission(name, out, room);
    } else if (err == EBUSY || err == EWOULDBLOCK) {
        snprintf(out, room, "%s is busy: another program holds the port (a second brellview "
                 "or plughost, a terminal program); end it and try again", name);
    } else if (err == ENXIO || err == ENODEV) {
        snprintf(out, room, "%s: no device behind it (adapter unplugged, or its driver "
                 "not loaded); %s", name, ports);
    } else {
        snprintf(out, room, "%s: %s", name, strerror(err));
    }
}

static int fd_of(const brell_link* link) { return (int)brell_link_os_handle(link); }

static int serial_open(brell_link* link, const char* name, uint32_t baud, char* reason, size_t reason_size)
{
    int fd = -1;
    const int status = open_port(name, baud, &fd);
    if (status != BRELL_OK) {
        // The caller may read errno too (Python's exceptions carry it): the
        // look around for the reason leaves it as the failure left it.
        const int failure = errno;
        explain_failure(name, baud, status, failure, reason, reason_size);
        errno = failure;
        return status;
    }
    brell_link_set_os_handle(link, fd);
    return BRELL_OK;
}

static void serial_close(brell_link* link)
{
    close_fd(fd_of(link));
    brell_link_set_os_handle(link, -1);
}

static int serial_read_byte(brell_link* link)
{
    uint8_t b = 0;
    ssize_t got;
    do
        got = read(fd_of(link), &b, 1);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return BRELL_LINK_OS_ERROR;
    if (got != 1)
        return BRELL_LINK_SHORT;
    return b;
}

// The bounded form: the descriptor is made non-blocking for the call, and
// poll() waits for room, each wait at most until stall_ms have passed
// since the line last took a byte.
static int write_bounded(int fd, const uint8_t* bytes, uint32_t count, uint32_t stall_ms, uint32_t* handed)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return BRELL_LINK_OS_ERROR;
    uint32_t done = 0;
    int64_t deadline = brell_clock_ms() + stall_ms;
    int status = BRELL_OK;
    while (done < count) {
        const ssize_t put = write(fd, bytes + done, count - done);
        if (put > 0) {
            done += (uint32_t)put;
            *handed = done;
            deadline = brell_clock_ms() + stall_ms;
            continue;
        }
        if (put < 0 && errno != EINTR && errno != EAGAIN) {
            status = BRELL_LINK_OS_ERROR;  // as without a limit: the call failed
            break;
        }
        const int64_t left = deadline - brell_clock_ms();
        if (left <= 0) {
            // What the port holds would otherwise make close() wait for
            // the stalled line too (a serial port's closing wait).
            tcflush(fd, TCOFLUSH);
            status = BRELL_LINK_SHORT;
            break;
        }
        struct pollfd p = {fd, POLLOUT, 0};
        poll(&p, 1, (int)left);  // EINTR, POLLERR, POLLHUP: the next write() tells
    }
    fcntl(fd, F_SETFL, flags);
    return status;
}

static int serial_write(brell_link* link, const uint8_t* bytes, uint32_t count, uint32_t stall_ms,
                        uint32_t* handed)
{
    const int fd = fd_of(link);
    *handed = 0;
    if (stall_ms > 0)
        return write_bounded(fd, bytes, count, stall_ms, handed);
    // One write() takes the whole buffer, blocking while the line has no
    // room, unless a signal of the process (a host's timer, say) arrives
    // while it waits: then it returns the part already taken, or EINTR if
    // none was.  Neither is a failure of the line; the rest goes out at
    // once, as WriteFile would send it, or the panel loses part of a row.
    uint32_t done = 0;
    ssize_t put;
    do {
        put = write(fd, bytes + done, count - done);
        if (put > 0) {
            done += (uint32_t)put;
            *handed = done;
        }
    } while ((put < 0 && errno == EINTR) || (put > 0 && done < count));
    // A failing call is the OS's failure, whether or not an earlier,
    // interrupted call had taken part of the bytes.
    if (put < 0)
        return BRELL_LINK_OS_ERROR;
    if (done != count)
        return BRELL_LINK_SHORT;
    return BRELL_OK;
}

static const brell_link_ops serial_ops = {serial_open, serial_write, nullptr, serial_read_byte, serial_close, 1};

const brell_link_ops* brell_link_serial_ops(void) { return &serial_ops; }
