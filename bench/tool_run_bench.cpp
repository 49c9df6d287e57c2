// A whole brellview run - checkerboard, caption and the 640x480 example
// picture - into a pseudo-terminal that is drained as fast as it fills.
// Reports the child's CPU time and peak resident memory (wait4) next to the
// time the same bytes take on the real line: 1,000,000 baud, 10 bits a byte.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "process.h"
#include "test_pty.h"

static double seconds(const struct timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; }

static void brellview_full_run(benchmark::State& state)
{
    TempDir dir;
    TestPty pty;
    if (!test_pty_open(&pty) ||
        symlink(pty.slave_path.c_str(), (dir.path + "/COM5").c_str()) != 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    const std::string program = built_binary("tool/brellview");
    const std::string picture = built_binary("examples/example.bmp");
    double cpu = 0, user = 0, sys = 0;
    long peak_kb = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        PtyDrain drain(pty.master);
        const double start = monotonic_s();
        const pid_t pid = fork();
        if (pid == 0) {
            const int nul = open("/dev/null", O_RDWR);
            dup2(nul, 0);  // no keyboard: the key waits return at once
            dup2(nul, 1);
            if (chdir(dir.path.c_str()) != 0)
                _exit(126);
            alarm(30);
            execl(program.c_str(), program.c_str(), picture.c_str(), (char*)nullptr);
            _exit(127);
        }
        int status = 0;
        struct rusage ru;
        wait4(pid, &status, 0, &ru);
        state.SetIterationTime(monotonic_s() - start);
        bytes = drain.stop(50, 5000).size();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("brellview failed");
            break;
        }
        user += seconds(ru.ru_utime);
        sys += seconds(ru.ru_stime);
        cpu += seconds(ru.ru_utime) + seconds(ru.ru_stime);
        if (ru.ru_maxrss > peak_kb)
            peak_kb = ru.ru_maxrss;
    }
    const double n = (double)state.iterations();
    state.counters["bytes"] = (double)bytes;
    state.counters["cpu_ms"] = 1000 * cpu / n;
    state.counters["user_ms"] = 1000 * user / n;
    state.counters["sys_ms"] = 1000 * sys / n;
    state.counters["peak_rss_kB"] = (double)peak_kb;
    state.counters["line_ms_1Mbaud"] = 1000.0 * (double)bytes * 10 / 1e6;
    test_pty_close(&pty);
}
BENCHMARK(brellview_full_run)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
