/*
 * Starts Xvfb as a child process, learns through a pipe which display number it picked, sends
 * pictures to that display and ends the server with SIGTERM.
 */
#include "xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "process.h"

bool Xvfb::start(const std::string& screen)
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return false;
    pid = fork();
    if (pid == 0) {
        dup2(p[1], 3);  // -displayfd's descriptor, open across exec
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        exec_or_exit({"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
    }
    // While the parent held its own write end, an Xvfb that died early would give no end of file,
    // and the loop below would sit out its 10 s.
    close(p[1]);
    std::string number;
    pollfd wait_for = {p[0], POLLIN, 0};
    char c;
    while (poll(&wait_for, 1, 10000) == 1 && read(p[0], &c, 1) == 1 && c != '\n')
        number.push_back(c);
    close(p[0]);
    display = ":" + number;
    return pid > 0 && !number.empty();
}

void Xvfb::show_on_root(const std::string& picture) const
{
    run_process({"/usr/bin/env", "DISPLAY=" + display, "display", "-window", "root", picture}, "", 30000);
}

void Xvfb::stop()
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        wait_child(&pid, 10000);
    }
}
