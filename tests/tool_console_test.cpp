// The POSIX console's key wait on real pseudo-terminals, pipes and files.
// Each wait runs in a forked child (its standard input replaced), and the
// parent bounds every wait for it, so a wait that never ends fails the test
// instead of hanging it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "console.h"
#include "process.h"
#include "test_pty.h"

namespace {

// Waits for the child to end or stop; -1 when the limit passed first.
int wait_child(pid_t pid, int limit_ms, int* status, int options = 0)
{
    const long long end = monotonic_ms() + limit_ms;
    for (;;) {
        const pid_t r = waitpid(pid, status, WNOHANG | options);
        if (r == pid)
            return 0;
        if (monotonic_ms() > end)
            return -1;
        usleep(5000);
    }
}

void kill_child(pid_t pid)
{
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
}

// A child whose standard input is `fd` (or closed when fd is -1) and which
// exits 0 once wait_for_key has returned.
pid_t fork_waiter(int fd)
{
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(20);  // the last guard, should the parent be gone
        if (fd >= 0)
            dup2(fd, 0);
        else
            close(0);
        wait_for_key();
        _exit(0);
    }
    return pid;
}

TEST(WaitForKey, ReturnsAtOnceWithoutATerminal)
{
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);  // write end stays open: poll() would sleep
    const int null_fd = open("/dev/null", O_RDONLY);
    char file_name[] = "/tmp/brell-console-XXXXXX";
    const int file_fd = mkstemp(file_name);
    unlink(file_name);
    const struct { const char* what; int fd; } inputs[] = {
        {"closed", -1}, {"empty pipe", pipe_fds[0]}, {"/dev/null", null_fd}, {"empty file", file_fd}};
    for (const auto& in : inputs) {
        SCOPED_TRACE(in.what);
        const long long start = monotonic_ms();
        const pid_t pid = fork_waiter(in.fd);
        int status = 0;
        if (wait_child(pid, 5000, &status) != 0) {
            kill_child(pid);
            FAIL() << "waited for a key that nobody can press";
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_LT(monotonic_ms() - start, 3000);
    }
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    close(null_fd);
    close(file_fd);
}

// Started with standard input closed, the tool opens its port next: the
// port must not become descriptor 0 and pass for a keyboard that never types.
TEST(WaitForKey, PortOpenedAfterAClosedStdinIsNoKeyboard)
{
    TestPty port;
    if (!test_pty_open(&port))
        GTEST_SKIP() << "no pseudo-terminal available";
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        close(0);
        console_start();
        const int fd = open(port.slave_path.c_str(), O_RDWR | O_NOCTTY);
        if (fd == 0)
            _exit(2);
        wait_for_key();
        _exit(0);
    }
    int status = 0;
    if (wait_child(pid, 5000, &status) != 0) {
        kill_child(pid);
        FAIL() << "waited for a key on the serial port";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "2: the port became stdin";
    test_pty_close(&port);
}

class KeyWaitOnPty : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test_pty_open(&pty))
            GTEST_SKIP() << "no pseudo-terminal available";
        // A terminal as a person has it: canonical, echoing.
        struct termios tio;
        ASSERT_EQ(tcgetattr(pty.slave, &tio), 0);
        tio.c_lflag |= ICANON | ECHO | ISIG;
        tio.c_cc[VMIN] = 1;
        ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &tio), 0);
        original = tio;
    }
    void TearDown() override { test_pty_close(&pty); }

    bool canonical()
    {
        struct termios tio;
        return tcgetattr(pty.slave, &tio) == 0 && (tio.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
    }
    // The child has entered its wait once the terminal left canonical mode.
    bool wait_until_waiting(int limit_ms = 5000)
    {
        const long long end = monotonic_ms() + limit_ms;
        while (monotonic_ms() < end) {
            if (!canonical())
                return true;
            usleep(2000);
        }
        return false;
    }
    bool same_as_original()
    {
        struct termios tio;
        return tcgetattr(pty.slave, &tio) == 0 && tio.c_lflag == original.c_lflag &&
               tio.c_cc[VMIN] == original.c_cc[VMIN] && tio.c_cc[VTIME] == original.c_cc[VTIME];
    }

    TestPty pty;
    struct termios original;
};

// One key press without Enter ends the wait; the byte is still there to be
// read afterwards, and the terminal is as it was.
TEST_F(KeyWaitOnPty, OneKeyEndsTheWaitAndStaysUnread)
{
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        dup2(pty.slave, 0);
        wait_for_key();
        struct pollfd p = {0, POLLIN, 0};
        if (poll(&p, 1, 0) != 1)
            _exit(2);  // the key was taken
        struct termios tio;
        tcgetattr(0, &tio);
        if (!(tio.c_lflag & ICANON) || !(tio.c_lflag & ECHO))
            _exit(3);  // terminal not restored
        wait_for_key();  // the key is still waiting: returns at once
        _exit(0);
    }
    ASSERT_TRUE(wait_until_waiting());
    usleep(200000);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "returned with no key pressed";
    ASSERT_EQ(write(pty.master, "x", 1), 1);
    if (wait_child(pid, 5000, &status) != 0) {
        kill_child(pid);
        FAIL() << "a key press did not end the wait";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: key consumed, 3: terminal left changed";
    EXPECT_TRUE(same_as_original());
    // The byte is still in the terminal's input for whoever reads next.
    const auto got = read_available(pty.slave, 1, 1000);
    EXPECT_EQ(std::string(got.begin(), got.end()), "x");
}

TEST_F(KeyWaitOnPty, TerminalRestoredWhenKilledDuringTheWait)
{
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        const pid_t pid = fork_waiter(pty.slave);
        ASSERT_TRUE(wait_until_waiting());
        kill(pid, sig);
        int status = 0;
        if (wait_child(pid, 5000, &status) != 0) {
            kill_child(pid);
            FAIL() << "signal did not end the wait";
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "dies of the signal as before";
        EXPECT_TRUE(same_as_original());
    }
}

TEST_F(KeyWaitOnPty, StopGivesTheTerminalBackAndContinueResumes)
{
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        setpgid(0, 0);  // a group of its own that may be stopped
        dup2(pty.slave, 0);
        wait_for_key();
        _exit(0);
    }
    ASSERT_TRUE(wait_until_waiting());
    kill(pid, SIGTSTP);
    int status = 0;
    if (wait_child(pid, 5000, &status, WUNTRACED) != 0 || !WIFSTOPPED(status)) {
        kill_child(pid);
        FAIL() << "did not stop";
    }
    EXPECT_TRUE(same_as_original()) << "terminal restored while stopped";
    kill(pid, SIGCONT);
    EXPECT_TRUE(wait_until_waiting()) << "wait mode again after continue";
    ASSERT_EQ(write(pty.master, "k", 1), 1);
    if (wait_child(pid, 5000, &status) != 0) {
        kill_child(pid);
        FAIL() << "key after continue did not end the wait";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(same_as_original());
}

TEST_F(KeyWaitOnPty, HangUpEndsTheWait)
{
    // The child's terminal is a second pty whose master goes away.
    TestPty other;
    ASSERT_TRUE(test_pty_open(&other));
    struct termios tio;
    tcgetattr(other.slave, &tio);
    tio.c_lflag |= ICANON;
    tcsetattr(other.slave, TCSANOW, &tio);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        close(other.master);  // the forked copy would keep the line up
        dup2(other.slave, 0);
        wait_for_key();
        _exit(0);
    }
    const long long end = monotonic_ms() + 5000;
    while (monotonic_ms() < end) {
        tcgetattr(other.slave, &tio);
        if (!(tio.c_lflag & ICANON))
            break;
        usleep(2000);
    }
    close(other.master);
    other.master = -1;
    int status = 0;
    if (wait_child(pid, 5000, &status) != 0) {
        kill_child(pid);
        FAIL() << "a hung-up terminal kept the wait going";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    test_pty_close(&other);
}

}  // namespace
