#include "wine_prefix.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

WineKind wine64() { return {WINE64_PATH, WINESERVER_PATH, "win64"}; }
WineKind wine32() { return {WINE32_PATH, WINESERVER_PATH, "win32"}; }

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
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
}

std::string boot(const WineKind& wine, const std::string& prefix, const std::string& cwd)
{
    if (wine.loader.empty() || wine.server.empty())
        return "this Wine is not installed";
    ProcessResult r = run_process({wine.loader, "wineboot", "-i"}, cwd, BOOT_LIMIT_MS);
    if (r.exit_code != 0 || !std::filesystem::exists(prefix + "/dosdevices"))
        return "wineboot failed (exit " + std::to_string(r.exit_code) +
               (r.timed_out ? ", timed out" : "") + "): " + r.err.substr(0, 2000);
    return "";
}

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

WinePrefix::~WinePrefix()
{
    if (owned_)
        stop_server(wine_, dir_.path);
}

bool WinePrefix::map_com5(const std::string& tty_path)
{
    const std::string link = path_ + "/dosdevices/com5";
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
    ProcessResult server = run_process({wine.server, LANE_SERVER_LINGER}, path, SERVER_LIMIT_MS);
    if (server.exit_code != 0)
        return "wineserver did not start (exit " + std::to_string(server.exit_code) +
               "): " + server.err.substr(0, 2000);
    const std::string why = boot(wine, path, path);
    if (!why.empty())
        stop_server(wine, path);
    return why;
}

std::string wine_lane_down(const WineKind& wine, const std::string& path)
{
    if (!std::filesystem::exists(path))
        return "";
    set_environment(wine, path);
    stop_server(wine, path);
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    return ec ? "cannot remove " + path + ": " + ec.message() : "";
}
