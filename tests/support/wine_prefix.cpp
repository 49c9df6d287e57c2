#include "wine_prefix.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

std::string wine_loader() { return WINE64_PATH; }

static std::vector<std::string> with_loader(const std::vector<std::string>& argv)
{
    std::vector<std::string> full = {WINE64_PATH};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

WinePrefix::WinePrefix()
{
    const std::string prefix = dir_.path + "/prefix";
    setenv("WINEPREFIX", prefix.c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);  // no Mono/Gecko prompts
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    std::filesystem::create_directories(prefix);
    ProcessResult boot = run_process(with_loader({"wineboot", "-i"}), dir_.path, 240000);
    if (boot.exit_code != 0 || !std::filesystem::exists(prefix + "/dosdevices")) {
        why_ = "wineboot failed (exit " + std::to_string(boot.exit_code) +
               (boot.timed_out ? ", timed out" : "") + "): " + boot.err.substr(0, 2000);
        return;
    }
    ok_ = true;
}

WinePrefix::~WinePrefix()
{
    run_process({WINESERVER_PATH, "-k"}, dir_.path, 30000);
    run_process({WINESERVER_PATH, "-w"}, dir_.path, 30000);
}

bool WinePrefix::map_com5(const std::string& tty_path)
{
    const std::string link = dir_.path + "/prefix/dosdevices/com5";
    unlink(link.c_str());
    return symlink(tty_path.c_str(), link.c_str()) == 0;
}

ProcessResult WinePrefix::run(const std::vector<std::string>& argv, const std::string& cwd,
                              int timeout_ms, int stdin_fd)
{
    return run_process(with_loader(argv), cwd, timeout_ms, ChildStdin::dev_null, stdin_fd);
}
