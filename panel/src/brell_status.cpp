// brell_status_text: one line for each status of brell_status.h.
#include <brell/brell_status.h>

namespace {

struct status_entry {
    int status;
    const char* text;
};

// Every status, in order from BRELL_OK downwards; the table's order is
// checked below, so a new status cannot be given a number that is taken.
constexpr status_entry statuses[] = {
    {BRELL_OK, "success"},
    {BRELL_LINK_SHORT, "the line took fewer bytes than were sent (the board held CTS off, or the adapter stalls)"},
    {BRELL_LINK_OS_ERROR, "the port's write or read call failed (the adapter is gone)"},
    {BRELL_LINK_NO_PORT, "no port is open"},
    {BRELL_LINK_NO_BOUND, "this transport cannot bound a write's wait"},
    {BRELL_OPEN_CANNOT_OPEN, "the port cannot be opened (no such device, or another program holds it)"},
    {BRELL_OPEN_CANNOT_READ, "the port's line settings cannot be read (not a serial port?)"},
    {BRELL_OPEN_CANNOT_APPLY, "the port does not take the line settings (1,000,000 baud, 8N1, CTS)"},
    {BRELL_DISPLAY_LOST_STALLED, "the line took no byte for the write limit, and the port was closed"},
    {BRELL_DISPLAY_LOST_FAILED, "a write call failed (the adapter is gone), and the port was closed"},
    {BRELL_DISPLAY_NO_LINE, "the line is lost and the port does not open again yet"},
    {BRELL_DISPLAY_NOT_OPEN, "the display is not open"},
    {BRELL_SENDER_NO_LOCK, "the sender's lock or wake-up cannot be had"},
    {BRELL_SENDER_TIMEOUT, "the sender still had pictures to send when the wait ended"},
};

constexpr int status_count = sizeof statuses / sizeof statuses[0];

constexpr bool numbered_in_order()
{
    for (int i = 0; i < status_count; i++)
        if (statuses[i].status != -i)
            return false;
    return true;
}
static_assert(numbered_in_order(), "statuses[i] is the status -i, each number taken once");

}  // namespace

extern "C" const char* brell_status_text(int status)
{
    if (status == BRELL_DISPLAY_REOPENED)
        return "success, after the lost line was opened again and the panel painted whole";
    if (status == BRELL_DISPLAY_PARTIAL)
        return "success in part: rows in order went out within the budget, the rest waits";
    if (status > 0)
        return "success (a count)";
    if (status > -status_count)
        return statuses[-status].text;
    return "unknown status";
}
