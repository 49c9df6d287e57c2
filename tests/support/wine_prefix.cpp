/*
 * Runs Wine's loader and wineserver as child processes and manages the prefix they work in, either
 * one a WinePrefix object makes for itself or one a whole lane shares. The children find their
 * prefix through this process's environment, so set_environment has to come before any of them is
 * started, and the prefix set last is the one later calls reach. Set-up failures travel as text:
 * an empty string means success, anything else ends up in why() or is the lane step's result.
 */
#include "wine_prefix.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

WineKind wine64() { return {WINE64_PATH, WINESERVER_PATH, "win64"}; }
WineKind wine32() { return {WINE32_PATH, WINESERVER_PATH, "win32"}; }

std::string wine_emulator(int bits)
{
    if (bits != 32)
        return "";
    std::error_code ec;
    // With ec passed, a directory that cannot be opened gives an empty loop and so "". The
    // directory's own status file may also read "enabled", but it has no magic line and so never
    // passes for a rule.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/sys/fs/binfmt_misc", ec)) {
        std::ifstream rule(entry.path());
        std::string line, interpreter;
        bool enabled = false, i386 = false;
        while (std::getline(rule, line)) {
            enabled |= line == "enabled";
            // rfind with position 0 is a starts-with test, and 12 is the length of "interpreter ",
            // so what is kept is the bare path.
            if (line.rfind("interpreter ", 0) == 0)
                interpreter = line.substr(12);
            // ELF, 32-bit, little-endian, machine 3 (i386).
            i386 |= line.rfind("magic 7f454c4601010100000000000000000002000300", 0) == 0;
        }
        if (enabled && i386)
            return interpreter;
    }
    return "";
}

namespace {

// Long enough for a prefix made under emulation on a loaded machine.
const int BOOT_LIMIT_MS = 600000;
const int SERVER_LIMIT_MS = 60000;
// A lane whose last step never ran still ends: the server quits this long
// after its last program has.
const char* const LANE_SERVER_LINGER = "-p300";

void set_environment(const WineKind& wine, const std::string& prefix)
{
    setenv("WINEPREFIX", prefix.c_str(), 1);
    setenv("WINEARCH", wine.arch.c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    // No Mono/Gecko prompts; no menu entries written into the user's home.
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d", 1);
    // Done only when a prefix is set up: a DISPLAY the caller sets afterwards stays for later
    // runs, since restart() does not come back here.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
}

// The last lines of a program's output: where Wine says what went wrong.
std::string last_lines(const std::string& text, int lines)
{
    size_t at = text.size();
    while (at > 0 && text[at - 1] == '\n')
        --at;
    const size_t end = at;
    // Walks backwards and stops just after the newline that ends the count. For "a\nb\nc\n" and 2
    // lines, end is 5, the newlines at 3 and 1 are counted, and at becomes 2: "b\nc". Shorter text
    // is returned from its start.
    while (at > 0 && lines > 0)
        if (text[--at] == '\n' && --lines == 0)
            ++at;
    return text.substr(at, end - at);
}

// A step that failed: which one, after how long, and Wine's last words; the
// whole output is kept in LOG for the user.
std::string step_failed(const char* step, const ProcessResult& r, long long ms,
                        const std::string& log)
{
    std::string why = std::string(step) + " failed after " + std::to_string(ms / 1000) + " s (" +
                      (r.timed_out ? "timed out" : "exit " + std::to_string(r.exit_code)) + ")";
    if (!log.empty() && write_file(log, std::vector<uint8_t>(r.err.begin(), r.err.end())))
        why += "; its whole output is in " + log;
    // 127 is the customary exit code for a command that could not be executed; a program that ran
    // and printed something before ending with 127 does not get this hint.
    if (r.exit_code == 127 && r.err.empty())
        why += "; the loader could not be started at all (on a machine that cannot run 32-bit x86 "
               "code, scripts/install-deps.sh --win32 registers qemu for it)";
    const std::string tail = last_lines(r.err, 8);
    if (!tail.empty())
        why += "; its last lines:\n" + tail;
    if (!wine_emulator(32).empty())
        why += "\n(32-bit programs run through " + wine_emulator(32) +
               " here: scripts/install-deps.sh --win32 sets up qemu 8 or later from bookworm-backports; "
               "bookworm's own qemu 7.2 cannot boot a 32-bit prefix)";
    return why;
}

// The environment must already name this prefix: the argument itself only serves the check for
// dosdevices, the directory map_com later puts its links in.
std::string boot(const WineKind& wine, const std::string& prefix, const std::string& cwd,
                 const std::string& log = "")
{
    if (wine.loader.empty() || wine.server.empty())
        return "this Wine is not installed";
    const long long start = monotonic_ms();
    ProcessResult r = run_process({wine.loader, "wineboot", "-i"}, cwd, BOOT_LIMIT_MS);
    if (r.exit_code != 0 || !std::filesystem::exists(prefix + "/dosdevices"))
        return step_failed("making the prefix (wineboot -i)", r, monotonic_ms() - start, log);
    return "";
}

// -k ends the server and -w waits until it is gone, so the caller may then remove the prefix or
// start a new server. Both results are dropped: a server that has already quit is no failure.
void stop_server(const WineKind& wine, const std::string& cwd)
{
    run_process({wine.server, "-k"}, cwd, SERVER_LIMIT_MS);
    run_process({wine.server, "-w"}, cwd, SERVER_LIMIT_MS);
}

}  // namespace

WinePrefix::WinePrefix(const WineKind& wine, const std::string& lane_path) : wine_(wine)
{
    owned_ = lane_path.empty();
    path_ = owned_ ? dir_.path + "/prefix" : lane_path;
    set_environment(wine_, path_);
    // An attached prefix is only looked at, never booted or stopped here, because other suites use
    // it too.
    if (!owned_) {
        ok_ = std::filesystem::exists(path_ + "/dosdevices");
        if (!ok_)
            why_ = "the lane's prefix " + path_ + " is not there: its set-up step failed or did not run";
        return;
    }
    std::filesystem::create_directories(path_);
    why_ = boot(wine_, path_, dir_.path);
    ok_ = why_.empty();
}

// The body runs before the members are destroyed, so the server is gone before dir_ is.
WinePrefix::~WinePrefix()
{
    if (owned_)
        stop_server(wine_, dir_.path);
}

void WinePrefix::restart() { stop_server(wine_, dir_.path); }

bool WinePrefix::map_com(int number, const std::string& tty_path)
{
    const std::string link = path_ + "/dosdevices/com" + std::to_string(number);
    // symlink() fails when the name exists, so an earlier mapping goes first; having none to
    // remove is fine.
    unlink(link.c_str());
    return symlink(tty_path.c_str(), link.c_str()) == 0;
}

ProcessResult WinePrefix::run(const std::vector<std::string>& argv, const std::string& cwd,
                              int timeout_ms, int stdin_fd)
{
    std::vector<std::string> full = {wine_.loader};
    full.insert(full.end(), argv.begin(), argv.end());
    return run_process(full, cwd, timeout_ms, ChildStdin::dev_null, stdin_fd);
}

std::string wine_lane_up(const WineKind& wine, const std::string& path)
{
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    std::filesystem::create_directories(path, ec);
    if (ec)
        return "cannot make " + path + ": " + ec.message();
    set_environment(wine, path);
    // The server first, so wineboot and every later program find it running
    // and Wine's own services stay up between the lane's programs.
    const long long start = monotonic_ms();
    ProcessResult server = run_process({wine.server, LANE_SERVER_LINGER}, path, SERVER_LIMIT_MS);
    if (server.exit_code != 0)
        return step_failed("starting the wineserver", server, monotonic_ms() - start, "");
    // The log lies beside the prefix, not in it, so removing the prefix leaves it readable.
    const std::string why = boot(wine, path, path, path + ".log");
    if (!why.empty())
        stop_server(wine, path);
    return why;
}

std::string wine_lane_down(const WineKind& wine, const std::string& path)
{
    // A prefix that is already gone counts as success, so this step can be repeated.
    if (!std::filesystem::exists(path))
        return "";
    set_environment(wine, path);
    stop_server(wine, path);
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    return ec ? "cannot remove " + path + ": " + ec.message() : "";
}
