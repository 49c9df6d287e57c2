// Watch for a line that takes no bytes, for a console program that drives
// the panel.
//
// Their writes block for as long as the board holds CTS off, which is the
// link's contract (one blocking OS write per link_write) and stays so.  A
// board that is off, a CTS wire that is missing or the wrong port then look
// like a program that hangs.  So a helper thread follows a count of the
// bytes written so far: while the watch is armed and that count stands
// still for STALL_WATCH_MS, it says on standard error what is happening and
// what to check, once; when the count moves again, it says that the line
// takes bytes again.  It never touches the port or the program's writes, so
// the bytes on the line and the number of writes are those of a run without
// it.  Ctrl-C ends the program as before: the thread holds no signal.
//
// stall_watch.cpp is the watch; stall_watch_os.h its system calls, in
// stall_watch_posix.cpp and stall_watch_win32.cpp.
#pragma once

#include <stdbool.h>

#include <brell/brell_link.h>

enum { STALL_WATCH_MS = 2000 };

// Starts the watch, armed.  `program` and `port` name the messages (the
// program's name, its port).  It follows the bytes of `link`, where the
// program writes through a link of its own, or with NULL every write of
// the process, those of a loaded plug-in with its own copy of the panel
// library too: Linux counts them for every process (/proc/self/io);
// Windows does not everywhere (Wine keeps no process I/O counters), so
// there nothing is watched.  The strings and the link must live as long
// as the process.  A second call changes nothing.
void stall_watch_start(const char* program, const char* port, const brell_link* link);

// Disarmed while the program waits on purpose (a key, a pause between
// frames), armed again when it goes back to the line.  Disarming also
// forgets a stall that was told.
void stall_watch_arm(bool armed);
