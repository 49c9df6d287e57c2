// brellshow's system calls on Windows.
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>
#include <signal.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "platform.h"

bool standard_input_ready()
{
    if (_get_osfhandle(_fileno(stdin)) == -1)
        return false;
    // Text mode would turn CR LF into LF and stop at Ctrl-Z: a picture or
    // ffmpeg's frames come through as they are.
    _setmode(_fileno(stdin), _O_BINARY);
    return true;
}

void catch_stop_signals(void (*handler)(int))
{
    signal(SIGINT, handler);
    signal(SIGTERM, handler);
    signal(SIGBREAK, handler);  // Ctrl-Break, and the console window closing
}

namespace {

std::wstring wide(const char* utf8)
{
    std::wstring out((size_t)MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &out[0], (int)out.size());
    return out;
}

}  // namespace

void utf8_arguments(int* argc, char*** argv)
{
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words == nullptr)
        return;
    // Kept for the process's life, as argv is.
    static std::vector<std::string> texts;
    static std::vector<char*> pointers;
    texts.resize((size_t)count);
    for (int i = 0; i < count; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, words[i], -1, nullptr, 0, nullptr, nullptr);
        texts[(size_t)i].assign((size_t)(size > 0 ? size - 1 : 0), '\0');
        WideCharToMultiByte(CP_UTF8, 0, words[i], -1, &texts[(size_t)i][0], size, nullptr, nullptr);
    }
    LocalFree(words);
    pointers.clear();
    for (std::string& t : texts)
        pointers.push_back(&t[0]);
    pointers.push_back(nullptr);
    *argc = count;
    *argv = pointers.data();
}

FILE* open_file(const char* path, const char* mode) { return _wfopen(wide(path).c_str(), wide(mode).c_str()); }
