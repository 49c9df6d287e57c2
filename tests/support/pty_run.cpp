/*
 * Wraps a caller's start function in a fresh pty and gathers what the program wrote to it.
 */
#include "pty_run.h"

#include "test_pty.h"

PtyRun run_on_pty(const std::function<ProcessResult(const std::string& slave_path)>& start,
                  int idle_ms, int limit_ms)
{
    PtyRun run;
    TestPty pty;
    if (!test_pty_open(&pty))
        return run;
    run.pty_opened = true;
    run.slave_path = pty.slave_path;
    {
        // The inner block ends the drain before test_pty_close runs, so it is gone before the
        // master it was given is closed.
        PtyDrain drain(pty.master);
        run.result = start(pty.slave_path);
        run.stream = drain.stop(idle_ms, limit_ms);
    }
    test_pty_close(&pty);
    return run;
}

bool pty_available()
{
    TestPty probe;
    if (!test_pty_open(&probe))
        return false;
    test_pty_close(&probe);
    return true;
}
