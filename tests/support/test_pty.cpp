#include "test_pty.h"

#include "process.h"

#include <fcntl.h>
#include <string.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

bool test_pty_open(TestPty* pty)
{
    char name[128];
    // A whole, defined termios: cfmakeraw alone leaves the speed fields as
    // they were, and a port with a nonsense speed makes a Win32 program's
    // GetCommState fail under Wine.  A fresh serial port has some ordinary
    // rate; 9600 stands in for it.
    struct termios raw;
    memset(&raw, 0, sizeof raw);
    cfmakeraw(&raw);
    raw.c_cflag |= CREAD | CLOCAL;
    cfsetispeed(&raw, B9600);
    cfsetospeed(&raw, B9600);
    if (openpty(&pty->master, &pty->slave, name, &raw, nullptr) != 0)
        return false;
    fcntl(pty->master, F_SETFD, FD_CLOEXEC);
    fcntl(pty->slave, F_SETFD, FD_CLOEXEC);
    pty->slave_path = name;
    return true;
}

void test_pty_close(TestPty* pty)
{
    if (pty->slave >= 0)
        close(pty->slave);
    if (pty->master >= 0)
        close(pty->master);
    pty->slave = pty->master = -1;
}

std::vector<uint8_t> read_available(int fd, size_t want, int timeout_ms)
{
    std::vector<uint8_t> out;
    uint8_t buf[4096];
    while (out.size() < want) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0 || !(p.revents & POLLIN))
            break;
        const ssize_t n = read(fd, buf, std::min(sizeof buf, want - out.size()));
        if (n <= 0)
            break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

PtyDrain::PtyDrain(int master_fd) : fd_(master_fd), thread_(&PtyDrain::run, this) {}

PtyDrain::~PtyDrain()
{
    if (thread_.joinable())
        stop(0, 1000);
}

void PtyDrain::run()
{
    uint8_t buf[8192];
    long long quiet_since = monotonic_ms();
    for (;;) {
        struct pollfd p = {fd_, POLLIN, 0};
        const int r = poll(&p, 1, 20);
        if (r > 0 && (p.revents & POLLIN)) {
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n > 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                bytes_.insert(bytes_.end(), buf, buf + n);
                quiet_since = monotonic_ms();
                continue;
            }
        }
        // Hang-up (no slave open) shows as POLLHUP/EIO: nothing more to read now.
        if (stopping_ && (monotonic_ms() - quiet_since >= idle_ms_ || monotonic_ms() > deadline_ms_))
            return;
        if (r > 0 && !(p.revents & POLLIN))
            usleep(10000);
    }
}

std::vector<uint8_t> PtyDrain::stop(int idle_ms, int limit_ms)
{
    idle_ms_ = idle_ms;
    // The thread ends once the line is quiet; the limit only guards a writer
    // that never stops.
    deadline_ms_ = monotonic_ms() + limit_ms;
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

size_t PtyDrain::size()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_.size();
}

std::vector<uint8_t> PtyDrain::so_far()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}
