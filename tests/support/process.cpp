/*
 * Runs programs as children under a time limit and gathers what they print, how they end, their
 * peak memory and their running time. run_process forks, points the child's streams at temp files,
 * starts the program through exec_or_exit, polls until the child is reaped or killed, and then
 * reads the files back with slurp. wait_child does similar polling for code that forked a child
 * itself. Both take their deadlines from the monotonic clock, so setting the wall clock neither
 * stretches nor cuts a limit.
 */
#include "process.h"

#include <fcntl.h>
#include <stdio.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>

// The tests' one clock.
static long long monotonic_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

long long monotonic_ms() { return monotonic_ns() / 1000000; }

double monotonic_s() { return (double)monotonic_ns() * 1e-9; }

int wait_child(pid_t* pid, int timeout_ms)
{
    if (*pid <= 0)
        return -1;
    const long long deadline = monotonic_ms() + timeout_ms;
    int status = 0;
    while (waitpid(*pid, &status, WNOHANG) != *pid) {
        if (monotonic_ms() > deadline) {
            // SIGKILL can't be caught or ignored, so the blocking waitpid after it collects the
            // child instead of leaving a zombie.
            kill(*pid, SIGKILL);
            waitpid(*pid, &status, 0);
            *pid = -1;
            return -1;
        }
        usleep(5000);
    }
    *pid = -1;
    // A child ended by SIGSEGV (11) gives 139, and a child that calls exit(3) gives 3.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);  // as the shell says it: a failure names the signal
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Output goes to unlinked temp files, not pipes: a child may leave
// grandchildren behind (Wine's services do) that would hold a pipe open.
static std::string slurp(FILE* f)
{
    std::string s;
    char buf[4096];
    // The child wrote through a duplicate of this descriptor, which shares the file offset, so
    // reading would otherwise start at the end and find nothing.
    rewind(f);
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& cwd,
                          int timeout_ms, ChildStdin in, int stdin_fd)
{
    ProcessResult result;
    FILE* out_file = tmpfile();
    FILE* err_file = tmpfile();
    if (!out_file || !err_file)
        return result;
    const pid_t pid = fork();
    if (pid == 0) {
        // A given stdin_fd wins over `in`. ChildStdin::inherit matches no branch and leaves
        // descriptor 0 as it was.
        if (stdin_fd >= 0) {
            dup2(stdin_fd, 0);
        } else if (in == ChildStdin::closed) {
            close(0);
        } else if (in == ChildStdin::dev_null) {
            const int nul = open("/dev/null", O_RDONLY);
            dup2(nul, 0);
        }
        dup2(fileno(out_file), 1);
        dup2(fileno(err_file), 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        exec_or_exit(argv);
    }
    const long long deadline = monotonic_ms() + timeout_ms;
    const long long started = monotonic_ms();
    int status = 0;
    struct rusage usage = {};
    for (;;) {
        // wait4 rather than waitpid, because it also fills in the resource usage of this one
        // child.
        const pid_t r = wait4(pid, &status, WNOHANG, &usage);
        if (r == pid)
            break;
        if (r < 0) {
            status = -1;
            break;
        }
        if (monotonic_ms() > deadline) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        usleep(2000);
    }
    // A timeout, a signal or a failed wait leaves exit_code at its initial -1.
    if (!result.timed_out && status != -1 && WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    result.peak_kb = usage.ru_maxrss;
    result.elapsed_ms = monotonic_ms() - started;
    result.out = slurp(out_file);
    result.err = slurp(err_file);
    return result;
}

TempDir::TempDir()
{
    char templ[] = "/tmp/brell-test-XXXXXX";
    const char* made = mkdtemp(templ);
    path = made ? made : "/tmp";
}

TempDir::~TempDir()
{
    std::error_code ec;
    // When mkdtemp failed, path is the shared /tmp itself, which must not be deleted.
    if (path != "/tmp")
        std::filesystem::remove_all(path, ec);
}

std::string built_binary(const std::string& relative)
{
    return std::string(BRELL_BIN_DIR) + "/" + relative;
}

void exec_or_exit(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    // execv takes non-const pointers but does not change the strings. The pointers borrow from
    // argv, which stays alive up to the exec.
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // _exit, not exit: a forked child must not flush its copy of the parent's stdio buffers or run
    // the parent's atexit handlers.
    _exit(127);
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool whole = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose writes out what is still buffered, so a full disk may show only here. It comes first
    // in the condition so that the file is closed even after a short write.
    return fclose(f) == 0 && whole;
}

std::string read_file(const std::string& path)
{
    std::string s;
    FILE* f = fopen(path.c_str(), "rb");
    if (f != nullptr)
        s = slurp(f);
    return s;
}

size_t count_of(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    // Stepping by one character counts overlapping matches too: "aa" stands twice in "aaa".
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

std::string first_difference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want)
{
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    // If one stream is a prefix of the other, i is the shorter length: 5 bytes got of 8 wanted,
    // all equal, part at byte 5.
    return "streams part at byte " + std::to_string(i) + " of " + std::to_string(want.size()) +
           " (got " + std::to_string(got.size()) + " bytes)";
}
