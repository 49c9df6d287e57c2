// Runs a built program as a child with a hard time limit, as the
// end-to-end tests do: no test may hang on a child that never ends.  Also
// the small file and clock helpers those tests share.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

struct ProcessResult {
    int exit_code = -1;       // -1: killed by a signal or by the time limit
    bool timed_out = false;
    std::string out;          // standard output, byte for byte
    std::string err;          // standard error
    long peak_kb = 0;         // the child's peak resident memory (its own, not its children's)
    long long elapsed_ms = 0; // from the start to the end of the wait
};

enum class ChildStdin { closed, dev_null, inherit };

// argv[0] is the program's path.  cwd empty: the test's own directory.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& cwd,
                          int timeout_ms, ChildStdin in = ChildStdin::dev_null,
                          int stdin_fd = -1);

// A fresh empty directory under the system's temp dir, removed by the destructor.
struct TempDir {
    TempDir();
    ~TempDir();
    std::string path;
};

// Directory holding the built binaries (set by CMake as BRELL_BIN_DIR).
std::string built_binary(const std::string& relative);

// In a forked child: runs argv (argv[0] the program's path); exit code 127
// when it cannot be started.
[[noreturn]] void exec_or_exit(const std::vector<std::string>& argv);

// The monotonic clock, in milliseconds and in seconds.
long long monotonic_ms();
double monotonic_s();

// Waits for the child *pid for at most timeout_ms, then kills it; *pid is
// -1 afterwards.  Exit code, 128 + the signal that ended it, or -1 after
// the time limit.
int wait_child(pid_t* pid, int timeout_ms);

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes);
std::string read_file(const std::string& path);  // empty if missing

// How often needle stands in text (a log's lines of one kind, say).
size_t count_of(const std::string& text, const std::string& needle);

// Where two byte streams part, for a readable failure instead of 80 kB.
std::string first_difference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want);
