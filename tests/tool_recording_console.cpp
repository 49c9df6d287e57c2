/*
 * Gathers the tool's output in process-wide strings; each key wait also records the transcript's
 * length and the state of the link and descriptors. Reset before a run, as nothing else clears
 * them.
 */
#include "tool_recording_console.h"

#include <dirent.h>

#include "console.h"
#include "recording_link.h"

namespace {
std::string transcript;
std::string notes;
std::vector<KeyWait> waits;
}  // namespace

void recording_console_reset()
{
    transcript.clear();
    notes.clear();
    waits.clear();
}

const std::string& recording_console_transcript() { return transcript; }
const std::string& recording_console_notes() { return notes; }
const std::vector<KeyWait>& recording_console_waits() { return waits; }

int recording_console_count_fds()
{
    DIR* d = opendir("/proc/self/fd");
    if (!d)
        return -1;
    // Counts ".", ".." and the directory stream's own descriptor too, so compare two counts.
    int n = 0;
    while (readdir(d))
        ++n;
    closedir(d);
    return n;
}

void console_start(void) {}
void console_text(const char* text) { transcript += text; }
void console_raw(const char* bytes) { transcript += bytes; }
void console_note(const char* text) { notes += std::string(text) + "\n"; }

void wait_for_key(void)
{
    // Taken before the marker, so text_before leaves out this wait's "<key>".
    waits.push_back({transcript.size(), recording_link_writes().size(), recording_link_is_open(),
                     recording_console_count_fds()});
    transcript += "<key>";
}
