// brell_status_text: one line for each status of brell_status.h.
#include <brell/brell_status.h>

namespace {

// Turns a status number into its text by direct indexing, which works only because the table's
// order is checked at compile time.
struct status_entry {
    int status;
    const char* text;
};

constexpr status_entry statuses[] = {
#define BRELL_STATUS_ENTRY(name, value, text) {value, text},
    BRELL_STATUS_LIST(BRELL_STATUS_ENTRY)
#undef BRELL_STATUS_ENTRY
};

constexpr int status_count = sizeof statuses / sizeof statuses[0];

// The list runs 0, 1, 2, then -1 downwards, each number once.
constexpr bool numbered_in_order()
{
    for (int i = 0; i < status_count; i++)
        if (statuses[i].status != (i < 3 ? i : 2 - i))
            return false;
    return true;
}
static_assert(numbered_in_order(), "BRELL_STATUS_LIST: 0, 1, 2, then -1 downwards, each number taken once");

}  // namespace

extern "C" const char* brell_status_text(int status)
{
    if (status > 2)
        return "success (a count)";
    if (status >= 0)
        return statuses[status].text;
    // Negative statuses follow the three from 0 to 2, so -1 is at index 3. With 10 entries the
    // lowest accepted status would be -7, at index 9.
    if (status >= 2 - status_count + 1)
        return statuses[2 - status].text;
    return "unknown status";
}
