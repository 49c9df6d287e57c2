// The port name on disk: a symbolic link to the pty's slave (COM5 in the
// working directory by default), and beside it the lock file
// "<port>.panelsim" that says which panelsim made the link.
//
// The lock file holds one line, "pid N /dev/pts/M", and its owner keeps an
// flock on it for the whole run, so a lock that can be taken belongs to a
// panelsim that is no longer running (a killed one leaves both files).
// Only such a stale link, still pointing at the pty its lock file names,
// is replaced; a user's own link (ln -s /dev/ttyUSB0 COM5), a live
// panelsim's link and every other file are refused and left as they are.
#pragma once

enum {
    SYMLINK_OK = 0,
    SYMLINK_REFUSED = 1,  // the reason is on standard error; nothing was changed
};

// Takes the lock and makes port a symbolic link to slave_path.
int symlink_claim(const char* port, const char* slave_path);
// Removes the symbolic link, only while it still points at our slave, and the lock
// file.  Harmless when nothing was claimed.
void symlink_release(void);
