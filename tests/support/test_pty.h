// Pseudo-terminals as a stand-in for the serial cable: the code under test
// opens the slave as its port, the test reads what arrives on the master.
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TestPty {
    int master = -1;
    int slave = -1;          // kept open so the line never hangs up under us
    std::string slave_path;  // e.g. /dev/pts/7
};

// Opens a fresh pair in raw mode; false if the system has no ptys to give.
bool test_pty_open(TestPty* pty);
void test_pty_close(TestPty* pty);

// Reads from fd until `want` bytes have come or `timeout_ms` passed with
// nothing arriving.  Returns what was read.
std::vector<uint8_t> read_available(int fd, size_t want, int timeout_ms);

// Drains a pty master on a thread so that a writer never blocks on a full
// pty buffer.  stop() waits until the line has been quiet for idle_ms
// (bounded by the overall limit) and returns everything captured.
class PtyDrain {
public:
    explicit PtyDrain(int master_fd);
    ~PtyDrain();
    std::vector<uint8_t> stop(int idle_ms = 200, int limit_ms = 20000);
    size_t size();
    std::vector<uint8_t> so_far();  // a copy of what has come, the drain going on

private:
    void run();
    int fd_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> idle_ms_{200};
    std::atomic<long long> deadline_ms_{0};
    std::mutex mutex_;
    std::vector<uint8_t> bytes_;
    std::thread thread_;
};
