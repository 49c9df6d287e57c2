// Console of the test tool: its messages and its key wait.
//
// Messages are written in the portable code once, as UTF-8; the only
// characters outside ASCII are the German letters of Latin-1 (ü, ö).  The
// POSIX backend writes them unchanged, which is what a Linux terminal shows;
// the Windows backend writes each Latin-1 letter as its single Windows-1252
// byte (ü 0xFC, ö 0xF6), the console text the panel's users know.
// Every write reaches standard output before the call returns, so a message
// is visible before the key wait that follows it.
//
// Backends: console_posix.cpp (termios, poll) and console_win32.cpp
// (console input buffer).  Tests link a recording console instead.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Called first thing in a run.  POSIX: a standard descriptor the program
// was started without (closed by the caller) gets /dev/null, so that no
// later open - the serial port - lands on descriptor 0 and passes for a
// keyboard.  Windows: nothing to do; a port handle never becomes a
// standard handle.
void console_start(void);

// Writes one of the tool's own texts (UTF-8) as this platform's console text.
void console_text(const char* text);

// Writes bytes unchanged: a file name from the command line is already in
// the console's character set.
void console_raw(const char* bytes);

// One line on standard error (the line break is added), beside the console
// texts of standard output, which stay exactly as they are: what went wrong
// that the fixed texts do not tell.  ASCII, plus file names as given.
void console_note(const char* text);

// Writes a signed decimal number, no leading blanks or zeros.
void console_number(int64_t value);

// Waits until a keystroke is waiting in the console's input and returns
// without reading it, so the key is still there for the next wait and for
// the shell afterwards.  A modifier key alone is no keystroke.  Returns at
// once when standard input is no terminal or console (a pipe, a file,
// closed): nobody can press a key there, and a run must never hang.
void wait_for_key(void);

// Windows-1252 form of a UTF-8 text: two-byte sequences for U+0080..U+00FF
// become their single byte, everything else is copied.  Writes at most
// `room` bytes to out and returns how many; *consumed tells how many input
// bytes they came from, so a long text is converted piece by piece.
size_t console_to_1252(const char* text, char* out, size_t room, size_t* consumed);
