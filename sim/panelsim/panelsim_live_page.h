// The live view's page, script and style, built into panelsim
// (live/embed.cmake writes their bytes from the files in live/).
#pragma once

#include <stddef.h>

struct LivePageFile {
    const char* path;  // as the browser asks for it
    const char* type;  // Content-Type
    const unsigned char* bytes;
    size_t size;
};

enum { LIVE_PAGE_FILES = 3 };
extern const LivePageFile live_page_files[LIVE_PAGE_FILES];
