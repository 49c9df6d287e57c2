// Console on POSIX: messages to descriptor 1, key wait on a terminal.
//
// A terminal in canonical mode hands out nothing before Enter, so for the
// wait it goes non-canonical (one key press is enough) and without echo (the
// key is left for whoever reads next, as on the Windows console).  poll()
// sleeps until the key arrives; the byte itself is never read.  The saved
// settings come back after the wait and, through the signal handlers, also
// when the program is interrupted, terminated or stopped during it.
#include "console.h"
#include "stall_watch.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

void console_start(void)
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1)
            continue;
        const int nul = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (nul >= 0 && nul != fd) {  // open takes the lowest free number
            dup2(nul, fd);
            close(nul);
        }
    }
}

static void write_all(const char* data, size_t n, int fd = STDOUT_FILENO)
{
    while (n > 0) {
        const ssize_t done = write(fd, data, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return;  // nowhere to show it; the run goes on
        data += done;
        n -= (size_t)done;
    }
}

void console_text(const char* text) { write_all(text, strlen(text)); }

void console_raw(const char* bytes) { write_all(bytes, strlen(bytes)); }

void console_note(const char* text)
{
    write_all(text, strlen(text), STDERR_FILENO);
    write_all("\n", 1, STDERR_FILENO);
}

static struct termios saved_tio;
static struct termios wait_tio;
static volatile sig_atomic_t tio_changed = 0;

static const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
static struct sigaction previous[sizeof ending_signals / sizeof ending_signals[0]];
static struct sigaction previous_tstp, previous_cont;

static void restore_terminal(void)
{
    if (tio_changed)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_tio);
}

// Ending signal: put the terminal back, then die of the signal as before.
static void on_ending_signal(int sig)
{
    restore_terminal();
    tio_changed = 0;
    signal(sig, SIG_DFL);
    raise(sig);  // delivered when the handler returns (it is blocked now)
}

// Stop (Ctrl-Z): the shell gets its terminal back as it was; on continue the
// wait goes on in its own mode.
static void on_stop(int sig)
{
    const int saved_errno = errno;
    restore_terminal();
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    raise(sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);  // stops here until SIGCONT
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop;
    sigaction(SIGTSTP, &sa, nullptr);
    errno = saved_errno;
}

static void on_continue(int)
{
    const int saved_errno = errno;
    if (tio_changed)
        tcsetattr(STDIN_FILENO, TCSANOW, &wait_tio);
    errno = saved_errno;
}

static void install_handlers(void)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_ending_signal;
    for (size_t i = 0; i < sizeof ending_signals / sizeof ending_signals[0]; ++i)
        sigaction(ending_signals[i], &sa, &previous[i]);
    sa.sa_handler = on_stop;
    sigaction(SIGTSTP, &sa, &previous_tstp);
    sa.sa_handler = on_continue;
    sigaction(SIGCONT, &sa, &previous_cont);
}

static void remove_handlers(void)
{
    for (size_t i = 0; i < sizeof ending_signals / sizeof ending_signals[0]; ++i)
        sigaction(ending_signals[i], &previous[i], nullptr);
    sigaction(SIGTSTP, &previous_tstp, nullptr);
    sigaction(SIGCONT, &previous_cont, nullptr);
}

static void wait_for_keystroke(void)
{
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_tio) != 0)
        return;
    wait_tio = saved_tio;
    wait_tio.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
    wait_tio.c_cc[VMIN] = 1;
    wait_tio.c_cc[VTIME] = 0;

    install_handlers();
    tio_changed = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &wait_tio);
    for (;;) {
        struct pollfd p = {STDIN_FILENO, POLLIN, 0};
        const int r = poll(&p, 1, -1);
        if (r < 0 && errno == EINTR)
            continue;
        // A key, a hang-up or an error: in each case nothing more to wait for.
        break;
    }
    restore_terminal();
    tio_changed = 0;
    remove_handlers();
}

// Waiting for a person is no stalled line.
void wait_for_key(void)
{
    stall_watch_arm(false);
    wait_for_keystroke();
    stall_watch_arm(true);
}
