// What brellshow asks of the system beside files: whether standard input
// is there (and, on Windows, that it reads bytes as they are, for a
// picture or a stream of frames on a pipe), and the signals that stop it.
//   platform_posix.cpp   Linux
//   platform_win32.cpp   Windows
#pragma once

// Whether standard input is open; Windows also switches it to binary mode.
bool standard_input_ready();

// handler runs on Ctrl-C, a service stop, and (POSIX) a terminal that closes.
void catch_stop_signals(void (*handler)(int));

#include <stdio.h>

// The command line as UTF-8, as brellshow's texts and paths are: Windows
// hands main its ANSI code page, so there argv is made anew from the wide
// command line; elsewhere it stays.
void utf8_arguments(int* argc, char*** argv);

// fopen of a UTF-8 path.
FILE* open_file(const char* path, const char* mode);
