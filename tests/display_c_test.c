/* The change-only display's header from a C program: it compiles as C,
 * links against the C++ library, and a one-pixel change costs one address
 * command and one data byte.  Exit 0 when all holds. */
#include <stdio.h>
#include <string.h>

#include "brell_link.h"
#include "display.h"

static uint8_t picture[DISPLAY_PICTURE_BYTES];
/* The link handle's header is C too: a zeroed link is a closed serial link. */
static brell_link unused_link = BRELL_LINK_INIT;

int main(void)
{
    DisplayOptions options;
    DisplayStats before, after;
    memset(&options, 0, sizeof options);
    if (unused_link.is_open) {
        fprintf(stderr, "a zeroed link is closed\n");
        return 1;
    }
    options.port = "/dev/ttyTEST";
    options.reopen_ms = DISPLAY_NO_REOPEN;
    if (display_open(&options) != 0 || display_show(picture, 100) != DISPLAY_OK) {
        fprintf(stderr, "open or first show failed\n");
        return 1;
    }
    display_get_stats(&before);
    picture[10 * DISPLAY_ROW_BYTES + 12] = 0x08;
    if (display_show(picture, DISPLAY_PWM_KEEP) != DISPLAY_OK) {
        fprintf(stderr, "show failed\n");
        return 1;
    }
    display_get_stats(&after);
    display_close();
    if (after.writes - before.writes != 2 || after.bytes - before.bytes != 5) {
        fprintf(stderr, "one pixel took %u writes, %u bytes (want 2, 5)\n",
                (unsigned)(after.writes - before.writes), (unsigned)(after.bytes - before.bytes));
        return 1;
    }
    return 0;
}
