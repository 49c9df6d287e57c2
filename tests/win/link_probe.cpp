// Drives the Win32 link from the command line so that the Wine lane can test
// the real CreateFileA/SetCommState path against a pseudo-terminal.
//   link_probe open NAME        open, report, close; exit code = OpenStatus
//   link_probe hold NAME MS     open, print "held", keep the port MS ms
//   link_probe bytes NAME       all 256 byte values in one write, then 0x1234
//                               as a single byte, then one read (nothing comes)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "link.h"

static DWORD handle_count()
{
    DWORD n = 0;
    GetProcessHandleCount(GetCurrentProcess(), &n);
    return n;
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: link_probe open|hold|bytes NAME [MS]\n");
        return 100;
    }
    const char* verb = argv[1];
    const DWORD handles_before = handle_count();
    const OpenStatus status = link_open(argv[2], LINK_BAUD);
    printf("open=%d\n", status);
    if (status != OPEN_OK) {
        // A failed open must not leave the port's handle behind.
        printf("leaked=%ld\n", (long)handle_count() - (long)handles_before);
        fflush(stdout);
        return status;
    }
    if (strcmp(verb, "hold") == 0) {
        printf("held\n");
        fflush(stdout);
        Sleep(argc > 3 ? (DWORD)atoi(argv[3]) : 2000);
    } else if (strcmp(verb, "bytes") == 0) {
        unsigned char all[256];
        for (int i = 0; i < 256; ++i)
            all[i] = (unsigned char)i;
        printf("write=%d\n", link_write(all, sizeof all));
        printf("write_byte=%d\n", link_write_byte(0x1234));
        printf("write_empty=%d\n", link_write(all, 0));
        printf("read=%d\n", link_read_byte());
    }
    link_close();
    printf("closed\n");
    fflush(stdout);
    return 0;
}
