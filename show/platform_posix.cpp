// brellshow's system calls on POSIX.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "platform.h"

bool standard_input_ready() { return fcntl(STDIN_FILENO, F_GETFD) >= 0; }

void catch_stop_signals(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // A terminal that closes (SIGHUP) ends it as Ctrl-C and a service stop do.
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

void utf8_arguments(int*, char***) {}

FILE* open_file(const char* path, const char* mode) { return fopen(path, mode); }
