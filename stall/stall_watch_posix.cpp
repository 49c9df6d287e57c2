// The stall watch on Linux.  The program's own link counts its bytes; for
// the whole process /proc/self/io's wchar is the number of bytes its
// write() calls have handed over, counted when a call returns, so a write
// that blocks on a line held by CTS leaves it standing, whichever copy of
// the panel library (a plug-in's) makes it.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <thread>

#include "stall_watch_os.h"

static int64_t process_written(void)
{
    const int fd = open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[512];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return -1;
    text[n] = '\0';
    const char* at = strstr(text, "wchar: ");
    long long value = 0;
    return at != nullptr && sscanf(at, "wchar: %lld", &value) == 1 ? (int64_t)value : -1;
}

int64_t watch_os_written(const brell_link* link)
{
    if (link == nullptr)
        return process_written();
    return (int64_t)brell_link_bytes_written(link);
}

bool watch_os_start_thread(void (*watch)(void))
{
    std::thread(watch).detach();
    return true;
}

void watch_os_sleep_ms(int ms)
{
    struct timespec tick = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&tick, nullptr);
}

void watch_os_say(const char* text)
{
    size_t left = strlen(text);
    while (left > 0) {
        const ssize_t put = write(STDERR_FILENO, text, left);
        if (put <= 0)
            return;
        text += put;
        left -= (size_t)put;
    }
}
