// Real faults on pseudo-terminals, with the built programs and the real link:
//  - the far end vanishes (the master is closed) in the middle of a brellview
//    run and of a plug-in frame: brellview ends as a normal run does, the
//    plug-in returns to its host, and after a reload it opens a port again;
//  - processes race for one port: exactly one opens it, the other sees
//    "cannot open", and the winner's stream arrives whole;
//  - a stalled reader: the virtual panel is stopped again and again while
//    plughost sends 1,000 frames; the writer blocks and resumes, and every
//    byte arrives in order, every frame decoded as it was sent.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "brellview.h"
#include "demo_cube.h"
#include "driver_scenarios.h"
#include "link.h"
#include "panelsim_decoder.h"
#include "plughost_api.h"
#include "plughost_loader.h"
#include "process.h"
#include "pty_run.h"
#include "test_pty.h"
#include "tool_scenarios.h"

namespace {

using Bytes = std::vector<uint8_t>;

int count_fds()
{
    DIR* d = opendir("/proc/self/fd");
    int n = 0;
    while (readdir(d))
        ++n;
    closedir(d);
    return n;
}

Bytes read_whole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

off_t file_size(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A child that runs alongside the test.  With a gate (a pipe), it waits
// until the parent closes the pipe's write end, so that several children
// start together.
struct Child {
    pid_t pid = -1;
    int exit_code = -1;  // -1: still running, killed, or died of a signal
    bool ended = false;

    void start(const std::vector<std::string>& argv, const std::string& cwd, const std::string& out,
               const std::string& err, const int* gate = nullptr)
    {
        pid = fork();
        if (pid != 0)
            return;
        if (gate != nullptr) {
            close(gate[1]);
            char c;
            while (read(gate[0], &c, 1) > 0) {
            }
        }
        const int nul = open("/dev/null", O_RDONLY);
        dup2(nul, 0);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        exec_or_exit(argv);
    }
    bool poll_end()
    {
        if (ended || pid <= 0)
            return ended;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return ended;
    }
    // Waits at most timeout_ms, then kills; false if it had to be killed.
    bool wait(int timeout_ms)
    {
        const long long deadline = monotonic_ms() + timeout_ms;
        while (!poll_end()) {
            if (monotonic_ms() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                ended = true;
                return false;
            }
            usleep(2000);
        }
        return true;
    }
    ~Child()
    {
        if (pid > 0 && !ended) {
            kill(pid, SIGCONT);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// The far end: reads `cut` bytes from the master, then closes both of the
// test's ends, so the line is gone for the writer.
struct Vanisher {
    Bytes got;
    std::thread thread;
    Vanisher(TestPty* pty, size_t cut)
        : thread([this, pty, cut] {
              got = read_available(pty->master, cut, 10000);
              test_pty_close(pty);
          })
    {
    }
    ~Vanisher()
    {
        if (thread.joinable())
            thread.join();
    }
};

// ------------------------------------------------------------ far end gone

// Everything a brellview run with this 640-wide picture sends.
Bytes tool_full_stream(const tool_fixture::BmpFixture& picture)
{
    using namespace tool_fixture;
    return concat(start_writes() + picture_writes(picture, 80));
}

TEST(FarEndGone, BrellviewReportsTheLostLine)
{
    using namespace tool_fixture;
    if (!pty_available())
        GTEST_SKIP() << "no pseudo-terminal available";
    const BmpFixture full;
    const Bytes want = concat(start_writes() + picture_writes(full, 80));
    // Inside the checkerboard, inside the caption's byte-by-byte writes,
    // and early in the picture (the pty holds some 20 KB ahead of the far
    // end, so a later cut could let the writer finish before it).
    for (size_t cut : {(size_t)1, (size_t)40000, (size_t)40340, want.size() - 38000}) {
        SCOPED_TRACE("line gone after " + std::to_string(cut) + " bytes");
        TempDir dir;
        TestPty pty;
        ASSERT_TRUE(test_pty_open(&pty));
        ASSERT_EQ(symlink(pty.slave_path.c_str(), (dir.path + "/COM5").c_str()), 0);
        ASSERT_TRUE(write_file(dir.path + "/picture.bmp", bmp_bytes(full)));
        ProcessResult r;
        {
            Vanisher far_end(&pty, cut);
            r = run_process({built_binary("tool/brellview"), "picture.bmp"}, dir.path, 30000, ChildStdin::closed);
            far_end.thread.join();
            EXPECT_EQ(far_end.got, Bytes(want.begin(), want.begin() + cut));
        }
        EXPECT_FALSE(r.timed_out) << "brellview hung on a vanished line";
        // Standard output as in a normal run; the lost line on standard
        // error, with how far the picture got, and its own exit code.
        EXPECT_EQ(r.exit_code, BRELLVIEW_LINE_LOST);
        EXPECT_EQ(r.out, size_lines(640, 480));
        // How far it got depends on how much the pty held when the far end
        // went; the note's numbers must still add up.
        unsigned sent = 0, rows = 0, failed = 0;
        const int fields = sscanf(r.err.c_str(),
                                  "brellview: the line to the panel failed after %u of the picture's "
                                  "%u rows (the system refused the write: the far end is gone); rows "
                                  "that did not reach the panel whole: %u;",
                                  &sent, &rows, &failed);
        ASSERT_EQ(fields, 3) << r.err;
        EXPECT_EQ(rows, 480u);
        EXPECT_EQ(sent + failed, 480u) << "rows fail from the first failure on";
        EXPECT_NE(r.err.find("; check that the board is on and its cable in, then run again\n"),
                  std::string::npos) << r.err;
    }
}

std::vector<std::string> plughost_argv(const std::string& port, const std::vector<std::string>& more)
{
    std::vector<std::string> argv = {built_binary("sim/plughost"), "--port", port};
    argv.insert(argv.end(), more.begin(), more.end());
    argv.push_back(built_binary("driver/brellplug.so"));
    return argv;
}

// plughost's report with the port's name taken out: each run gets the pty
// number that is free, which other tests running alongside change.
std::string without_port(std::string out, const std::string& port)
{
    for (size_t at; (at = out.find(port)) != std::string::npos;)
        out.replace(at, port.size(), "PORT");
    return out;
}

TEST(FarEndGone, PlughostSessionEndsAsANormalOne)
{
    using namespace driver_fixture;
    if (!pty_available())
        GTEST_SKIP() << "no pseudo-terminal available";
    const std::vector<std::string> args = {"--pwm", "150", "--frames", "test", "test"};
    ProcessResult clean;
    {
        TestPty pty;
        ASSERT_TRUE(test_pty_open(&pty));
        PtyDrain drain(pty.master);
        clean = run_process(plughost_argv(pty.slave_path, args), "", 30000);
        drain.stop();
        clean.out = without_port(clean.out, pty.slave_path);
        test_pty_close(&pty);
    }
    ASSERT_EQ(clean.exit_code, 0) << clean.err;
    const size_t before_frames = concat(start_writes() + Writes{pwm(150), address(0, 0)}).size();
    const size_t frame = concat(frame_writes(builtin_frame(QUAD_TOP_LEFT))).size();
    for (size_t cut : {before_frames + frame / 2, before_frames + 5 * frame + 77}) {
        SCOPED_TRACE("line gone after " + std::to_string(cut) + " bytes");
        TestPty pty;
        ASSERT_TRUE(test_pty_open(&pty));
        const std::string port = pty.slave_path;
        ProcessResult r;
        {
            Vanisher far_end(&pty, cut);
            r = run_process(plughost_argv(port, args), "", 30000);
        }
        EXPECT_FALSE(r.timed_out) << "plughost hung on a vanished line";
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(without_port(r.out, port), clean.out);
        EXPECT_EQ(r.err, clean.err);
    }
}

// In this process: the line goes in the middle of a frame, the frame call
// and the clean-up return, the port's descriptor is gone; after unloading
// and loading the plug-in again, LCD_SetIOPropertys opens a port again.
TEST(FarEndGone, PluginReturnsAndOpensAgainAfterReload)
{
    using namespace driver_fixture;
    if (!pty_available())
        GTEST_SKIP() << "no pseudo-terminal available";
    TempDir dir;
    const std::string port = dir.path + "/COM5";
    const Frame frames[] = {builtin_frame(QUAD_TOP_LEFT), builtin_frame(QUAD_BOTTOM_RIGHT)};

    void* plugin = plugin_open(built_binary("driver/brellplug.so").c_str());
    ASSERT_NE(plugin, nullptr) << plugin_error();
    DriverApi api;
    ASSERT_EQ(driver_api_resolve(plugin, &api, nullptr), 0);
    TestPty a;
    ASSERT_TRUE(test_pty_open(&a));
    ASSERT_EQ(symlink(a.slave_path.c_str(), port.c_str()), 0);
    const int fds = count_fds();
    ASSERT_EQ(api.set_io_propertys(port.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 1, 150, 0, 0, 0), 0);
    EXPECT_EQ(count_fds(), fds + 1);

    std::atomic<bool> returned{false};
    std::thread host([&] {
        for (int k = 0; k < 3; ++k)
            api.send_to_gfx_memory(frames[k % 2].data(), 0, 0, 0, 0, 0);
        api.clean_up();
        returned = true;
    });
    const size_t cut = concat(start_writes() + Writes{pwm(150)}).size() + 6000;
    const Bytes got = read_available(a.master, cut, 10000);
    EXPECT_EQ(got.size(), cut);
    test_pty_close(&a);
    const long long deadline = monotonic_ms() + 20000;
    while (!returned && monotonic_ms() < deadline)
        usleep(5000);
    if (!returned) {
        ADD_FAILURE() << "the plug-in did not return to the host";
        abort();  // a thread stuck in write() cannot be joined
    }
    host.join();
    EXPECT_EQ(count_fds(), fds - 2) << "the port's descriptor is still open";
    plugin_close(plugin);

    TestPty b;
    ASSERT_TRUE(test_pty_open(&b));
    ASSERT_EQ(unlink(port.c_str()), 0);
    ASSERT_EQ(symlink(b.slave_path.c_str(), port.c_str()), 0);
    plugin = plugin_open(built_binary("driver/brellplug.so").c_str());
    ASSERT_NE(plugin, nullptr) << plugin_error();
    ASSERT_EQ(driver_api_resolve(plugin, &api, nullptr), 0);
    PtyDrain drain(b.master);
    EXPECT_EQ(api.set_io_propertys(port.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 1, 99, 0, 0, 0), 0);
    api.send_to_gfx_memory(frames[1].data(), 0, 0, 0, 0, 0);
    api.clean_up();
    const Bytes stream = drain.stop();
    const Bytes want = concat(start_writes() + Writes{pwm(99)} + frame_writes(frames[1]) + stop_writes());
    EXPECT_TRUE(stream == want) << first_difference(stream, want);
    plugin_close(plugin);
    test_pty_close(&b);
}

// ------------------------------------------------------------------ racing

// Four processes released at once call link_open on one port; the one that
// gets it holds it a while.  Each round exactly one wins.
TEST(PortRace, ExactlyOneLinkOpenWins)
{
    if (!pty_available())
        GTEST_SKIP() << "no pseudo-terminal available";
    TestPty pty;
    ASSERT_TRUE(test_pty_open(&pty));
    const int rounds = 25, contenders = 4;
    for (int round = 0; round < rounds; ++round) {
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        pid_t pids[contenders];
        for (pid_t& pid : pids) {
            pid = fork();
            if (pid == 0) {
                close(gate[1]);
                char c;
                while (read(gate[0], &c, 1) > 0) {
                }
                const OpenStatus s = link_open(pty.slave_path.c_str(), LINK_BAUD);
                if (s == OPEN_OK) {
                    usleep(150000);
                    link_close();
                }
                _exit(10 + s);
            }
        }
        close(gate[0]);
        close(gate[1]);
        int winners = 0, losers = 0;
        for (pid_t pid : pids) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status));
            winners += WEXITSTATUS(status) == 10 + OPEN_OK;
            losers += WEXITSTATUS(status) == 10 + OPEN_CANNOT_OPEN;
        }
        EXPECT_EQ(winners, 1) << "round " << round;
        EXPECT_EQ(losers, contenders - 1) << "round " << round;
    }
    // Nothing of the races is left holding the port.
    EXPECT_EQ(link_open(pty.slave_path.c_str(), LINK_BAUD), OPEN_OK);
    link_close();
    test_pty_close(&pty);
}

// brellview and plughost with the plug-in, started together on one COM5:
// the line is not read until one of them has ended, so the winner holds the
// port while the other tries.  The one that ends first is the loser, with
// its "cannot open" exit, and the winner's stream arrives whole.
TEST(PortRace, BrellviewAndPluginExactlyOneWins)
{
    if (!pty_available())
        GTEST_SKIP() << "no pseudo-terminal available";
    // Both streams are far larger than the pty holds: 0x0E bytes go out doubled.
    tool_fixture::BmpFixture picture;
    picture.byte = [](uint32_t, uint32_t) { return (uint8_t)0x0E; };
    const Bytes tool_stream = tool_full_stream(picture);
    using namespace driver_fixture;
    Writes plug = start_writes() + Writes{address(0, 0)};
    for (int k = 0; k < 3; ++k)
        for (int q = QUAD_TOP_LEFT; q <= QUAD_BOTTOM_RIGHT; ++q)
            plug = plug + frame_writes(builtin_frame(q));
    const Bytes plug_stream = concat(plug + stop_writes());
    int plughost_no_port = -1;
    for (const PlughostScenario& s : plughost_scenarios())
        if (s.stream.empty())
            plughost_no_port = s.exit_code;
    ASSERT_NE(plughost_no_port, -1);

    int tool_won = 0, plug_won = 0;
    size_t checked = 0;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        TestPty pty;
        ASSERT_TRUE(test_pty_open(&pty));
        ASSERT_EQ(symlink(pty.slave_path.c_str(), (dir.path + "/COM5").c_str()), 0);
        ASSERT_TRUE(write_file(dir.path + "/picture.bmp", tool_fixture::bmp_bytes(picture)));
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        Child tool, host;
        tool.start({built_binary("tool/brellview"), "picture.bmp"}, dir.path, dir.path + "/tool.out",
                   dir.path + "/tool.err", gate);
        host.start(plughost_argv("COM5", {"--frames", "test", "test", "test"}), dir.path,
                   dir.path + "/host.out", dir.path + "/host.err", gate);
        close(gate[0]);
        close(gate[1]);
        const long long deadline = monotonic_ms() + 20000;
        while (!tool.poll_end() && !host.poll_end() && monotonic_ms() < deadline)
            usleep(2000);
        const bool tool_first = tool.ended && !host.ended;
        const bool host_first = host.ended && !tool.ended;
        ASSERT_TRUE(tool_first || host_first) << "neither or both ended before the line was read";
        PtyDrain drain(pty.master);
        EXPECT_TRUE(tool.wait(30000) && host.wait(30000));
        const Bytes stream = drain.stop();
        checked += stream.size();
        if (tool_first) {
            ++plug_won;
            EXPECT_EQ(tool.exit_code, BRELLVIEW_NO_PORT);
            EXPECT_EQ(read_whole(dir.path + "/tool.out"), text_bytes("Could not open COM5\n"));
            EXPECT_EQ(host.exit_code, 0);
            EXPECT_TRUE(stream == plug_stream) << first_difference(stream, plug_stream);
        } else {
            ++tool_won;
            EXPECT_EQ(host.exit_code, plughost_no_port);
            EXPECT_EQ(tool.exit_code, BRELLVIEW_STREAMED);
            EXPECT_TRUE(stream == tool_stream) << first_difference(stream, tool_stream);
        }
        test_pty_close(&pty);
    }
    printf("races: brellview won %d, the plug-in won %d; %zu bytes checked\n", tool_won, plug_won, checked);
}

// ----------------------------------------------------------- stalled reader

void on_timer(int) {}

// A host process with a timer signal (handler installed with SA_RESTART, as
// most are), the link writing while the reader stalls: a signal arriving
// after part of a write has been taken must not cut the write short.  The
// panel would lose the rest of the row and its following data would land
// at the wrong columns.
TEST(StalledReader, TimerSignalsDuringBlockedWritesLoseNoByte)
{
    if (!pty_available())
        GTEST_SKIP() << "no pseudo-terminal available";
    TestPty pty;
    ASSERT_TRUE(test_pty_open(&pty));
    ASSERT_EQ(link_open(pty.slave_path.c_str(), LINK_BAUD), OPEN_OK);
    const size_t writes = 60, size = 4000;
    Bytes want;
    for (size_t i = 0; i < writes * size; ++i)
        want.push_back((uint8_t)(i * 7 + i / 251));

    Bytes got;
    std::thread reader([&] {
        sigset_t alarm_only;
        sigemptyset(&alarm_only);
        sigaddset(&alarm_only, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alarm_only, nullptr);  // the signals go to the writer
        while (got.size() < want.size()) {
            usleep(3000);  // a slow reader: the writer waits most of the time
            const Bytes part = read_available(pty.master, std::min<size_t>(want.size() - got.size(), 3000), 5000);
            if (part.empty())
                break;
            got.insert(got.end(), part.begin(), part.end());
        }
    });
    struct sigaction action = {}, old_action;
    action.sa_handler = on_timer;
    action.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &action, &old_action);
    const struct itimerval every_ms = {{0, 1000}, {0, 1000}}, off = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &every_ms, nullptr);
    int not_ok = 0;
    for (size_t k = 0; k < writes; ++k)
        not_ok += link_write(want.data() + k * size, (uint32_t)size) != LINK_OK;
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old_action, nullptr);
    reader.join();
    link_close();
    test_pty_close(&pty);
    EXPECT_EQ(not_ok, 0) << "writes that did not report every byte taken";
    EXPECT_TRUE(got == want) << first_difference(got, want);
}

// plughost sends 1,000 cube frames into panelsim; panelsim is stopped for
// 100 ms after every 20 ms of reading.  The writer must block while the
// reader stalls (its frame reports stop) and resume without losing or
// reordering a byte.  The capture is compared byte for byte and decoded
// frame by frame.
TEST(StalledReader, ThousandFramesArriveWhole)
{
    using namespace driver_fixture;
    if (!pty_available())
        GTEST_SKIP() << "no pseudo-terminal available";
    const uint32_t steps = 250;  // four frames each
    TempDir dir;
    Child sim, host;
    sim.start({built_binary("sim/panelsim"), "--port", "COM5", "--png", "panel.png", "--capture", "capture.bin"},
              dir.path, dir.path + "/sim.out", dir.path + "/sim.err");
    struct stat st;
    const long long link_deadline = monotonic_ms() + 10000;
    while (lstat((dir.path + "/COM5").c_str(), &st) != 0 && monotonic_ms() < link_deadline)
        usleep(5000);
    ASSERT_EQ(lstat((dir.path + "/COM5").c_str(), &st), 0) << "panelsim made no COM5";

    const std::string reports = dir.path + "/host.out";
    host.start(plughost_argv("COM5", {"--cube", std::to_string(steps)}), dir.path, reports,
               dir.path + "/host.err");
    int stalls = 0, blocked = 0;
    const long long deadline = monotonic_ms() + 100000;
    while (!host.poll_end() && monotonic_ms() < deadline) {
        usleep(20000);
        kill(sim.pid, SIGSTOP);
        usleep(40000);
        const off_t early = file_size(reports);
        usleep(60000);
        const off_t late = file_size(reports);
        const bool running = !host.poll_end();
        kill(sim.pid, SIGCONT);
        ++stalls;
        blocked += running && early == late;
    }
    ASSERT_TRUE(host.wait(1000)) << "plughost did not finish";
    EXPECT_EQ(host.exit_code, 0) << read_whole(dir.path + "/host.err").size();
    EXPECT_GE(blocked, 1) << "the writer never waited for the stalled reader (" << stalls << " stalls)";
    kill(sim.pid, SIGTERM);
    ASSERT_TRUE(sim.wait(20000));
    EXPECT_EQ(sim.exit_code, 0);

    // What was sent: the session's start, then each step's four frames.
    std::vector<Frame> frames;
    Frame frame(HOST_FRAME_BYTES);
    static brell_picture cube;
    for (uint32_t step = 0; step < steps; ++step) {
        cube_draw_step(step, &cube);
        for (int q = QUAD_TOP_LEFT; q <= QUAD_BOTTOM_RIGHT; ++q) {
            cube_host_frame(&cube, q, frame.data());
            frames.push_back(frame);
        }
    }
    ASSERT_EQ(frames.size(), 1000u);
    Bytes want = concat(start_writes() + Writes{address(0, 0)});
    std::vector<size_t> frame_end;
    for (const Frame& f : frames) {
        const Bytes b = concat(frame_writes(f));
        want.insert(want.end(), b.begin(), b.end());
        frame_end.push_back(want.size());
    }
    const Bytes stop = concat(stop_writes());
    want.insert(want.end(), stop.begin(), stop.end());

    const Bytes capture = read_whole(dir.path + "/capture.bin");
    ASSERT_TRUE(capture == want) << first_difference(capture, want);

    // Decoded frame by frame: after each frame's last byte its quadrant of
    // the display memory holds exactly that frame.
    static PanelDecoder decoder;
    decoder_init(&decoder, nullptr, nullptr, nullptr);
    size_t fed = 0, wrong = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        decoder_feed(&decoder, capture.data() + fed, frame_end[k] - fed);
        fed = frame_end[k];
        const int q = k % 4;
        const int y0 = (q >> 1) * 240, c0 = (q & 1) * 40;
        for (int i = 0; i < 240; ++i)
            for (int c = 0; c < 40; ++c)
                wrong += decoder.memory[y0 + i][c0 + c] != pack(&frames[k][i * 320 + c * 8]);
    }
    EXPECT_EQ(wrong, 0u) << "display memory bytes that differ from the frame just sent";
    printf("stalled reader: %zu bytes checked, %d stalls, writer held in %d\n", capture.size(), stalls, blocked);
}

}  // namespace

// ------------------------------------------------------------ stalled line

std::string read_text(const std::string& path)
{
    const Bytes b = read_whole(path);
    return std::string(b.begin(), b.end());
}

// Waits (bounded) until the file holds `needle`.
bool wait_for_text(const std::string& path, const std::string& needle, int timeout_ms)
{
    const long long deadline = monotonic_ms() + timeout_ms;
    while (read_text(path).find(needle) == std::string::npos) {
        if (monotonic_ms() > deadline)
            return false;
        usleep(20000);
    }
    return true;
}

// A line nobody reads (the board holding CTS off): the sender says so once
// after about two seconds, once more when the line takes bytes again, and
// the bytes on the line are those of a run that never stalled.
TEST(StalledLine, BrellviewAndPlughostTellOnceAndAgainWhenBytesFlow)
{
    using namespace tool_fixture;
    if (!pty_available())
        GTEST_SKIP() << "no pseudo-terminal available";
    const BmpFixture full;
    const Bytes tool_stream = concat(start_writes() + picture_writes(full, 80));
    const Bytes host_stream = concat(driver_fixture::start_writes() + driver_fixture::Writes{driver_fixture::address(0, 0)});
    struct Case {
        const char* name;
        std::vector<std::string> argv;  // the port is "PORT"
        std::string port_in_messages;   // "PORT": the pty's name
        size_t at_least;                // bytes the run sends at least
    };
    const Case cases[] = {
        {"brellview", {built_binary("tool/brellview"), "picture.bmp"}, "COM5", tool_stream.size()},
        {"plughost", plughost_argv("PORT", {"--cube", "8"}), "PORT", host_stream.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TestPty pty;
        ASSERT_TRUE(test_pty_open(&pty));
        ASSERT_EQ(symlink(pty.slave_path.c_str(), (dir.path + "/COM5").c_str()), 0);
        ASSERT_TRUE(write_file(dir.path + "/picture.bmp", bmp_bytes(full)));
        std::vector<std::string> argv = c.argv;
        for (std::string& a : argv)
            if (a == "PORT")
                a = pty.slave_path;
        const std::string port = c.port_in_messages == "PORT" ? pty.slave_path : c.port_in_messages;
        const std::string err = dir.path + "/err";
        Child sender;
        sender.start(argv, dir.path, dir.path + "/out", err);
        ASSERT_TRUE(wait_for_text(err, stall_note(c.name, port), 10000)) << read_text(err);
        usleep(2500 * 1000);  // still stalled: no second note
        EXPECT_EQ(read_text(err), stall_note(c.name, port));
        Bytes got;
        {
            PtyDrain drain(pty.master);
            ASSERT_TRUE(sender.wait(60000)) << "did not finish once the line took bytes";
            got = drain.stop(200, 20000);
        }
        EXPECT_EQ(sender.exit_code, 0) << read_text(err);
        EXPECT_EQ(read_text(err), stall_note(c.name, port) + flow_note(c.name, port));
        ASSERT_GE(got.size(), c.at_least);
        if (c.name == std::string("brellview"))
            EXPECT_TRUE(got == tool_stream) << first_difference(got, tool_stream);
        else
            EXPECT_TRUE(Bytes(got.begin(), got.begin() + host_stream.size()) == host_stream);
        test_pty_close(&pty);
    }
}

// Ctrl-C (SIGINT) on a stalled line ends the sender at once, by the signal.
TEST(StalledLine, InterruptEndsTheBlockedSenderAtOnce)
{
    if (!pty_available())
        GTEST_SKIP() << "no pseudo-terminal available";
    for (const char* name : {"brellview", "plughost"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        TestPty pty;
        ASSERT_TRUE(test_pty_open(&pty));
        ASSERT_EQ(symlink(pty.slave_path.c_str(), (dir.path + "/COM5").c_str()), 0);
        ASSERT_TRUE(write_file(dir.path + "/picture.bmp", tool_fixture::bmp_bytes(tool_fixture::BmpFixture{})));
        const std::vector<std::string> argv = name == std::string("brellview")
                                                  ? std::vector<std::string>{built_binary("tool/brellview"), "picture.bmp"}
                                                  : plughost_argv(pty.slave_path, {"--cube", "8"});
        const std::string err = dir.path + "/err";
        Child sender;
        sender.start(argv, dir.path, dir.path + "/out", err);
        ASSERT_TRUE(wait_for_text(err, "has taken no byte", 10000)) << read_text(err);
        const long long sent = monotonic_ms();
        kill(sender.pid, SIGINT);
        int status = 0;
        pid_t done = 0;
        while ((done = waitpid(sender.pid, &status, WNOHANG)) == 0 && monotonic_ms() - sent < 5000)
            usleep(5000);
        ASSERT_EQ(done, sender.pid) << "still running after SIGINT";
        sender.ended = true;
        EXPECT_LT(monotonic_ms() - sent, 1000);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
        test_pty_close(&pty);
    }
}

// Waiting on purpose is no stall: plughost's pause between frames says nothing.
TEST(StalledLine, PausesBetweenFramesAreNoStall)
{
    if (!pty_available())
        GTEST_SKIP() << "no pseudo-terminal available";
    TestPty pty;
    ASSERT_TRUE(test_pty_open(&pty));
    PtyDrain drain(pty.master);
    const ProcessResult r = run_process(
        plughost_argv(pty.slave_path, {"--interval", "2600", "--frames", "test:tl", "test:tr"}), "", 30000);
    drain.stop(200, 10000);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    test_pty_close(&pty);
}
