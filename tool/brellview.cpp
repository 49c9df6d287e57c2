// Main flow of brellview.  The start picture always goes out first, so a
// panel that shows the checkerboard and the caption has a working cable
// whatever the command line said.
#include "brellview.h"

#include <stdio.h>

#include "bmp_stream.h"
#include "console.h"
#include "protocol.h"

static const char PORT_NAME[] = "COM5";
enum { START_PWM = 150, CAPTION_X = 300, CAPTION_Y = 8 };

int32_t brellview_parse_pwm(const char* text)
{
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    uint32_t value = 0;  // unsigned, so that overflow wraps and is defined
    for (; *p >= '0' && *p <= '9'; ++p)
        value = value * 10u + (uint32_t)(*p - '0');
    if (negative)
        value = 0u - value;
    return (int32_t)value;
}

// Square (x div 8, y div 8) is set when the sum is odd: the top-left is clear.
static void draw_checkerboard(void)
{
    for (int y = 0; y < PANEL_HEIGHT; ++y)
        for (int x = 0; x < PANEL_WIDTH; ++x)
            frame_store[y * PANEL_WIDTH + x] = (uint8_t)(((x / 8) + (y / 8)) & 1);
}

int brellview_run(int argc, char** argv)
{
    console_start();
    if (link_open(PORT_NAME, LINK_BAUD) != OPEN_OK) {
        console_text("Could not open COM5\n");
        // Standard output stays the contract's one line; the reason, which
        // tells the user what to do, goes beside it.
        char note[400];
        snprintf(note, sizeof note, "brellview: %s", link_open_reason());
        console_note(note);
        return BRELLVIEW_NO_PORT;
    }
    send_pwm(START_PWM);
    set_address(0, 0);
    draw_checkerboard();
    send_region(0, 0, PANEL_WIDTH, PANEL_HEIGHT);
    set_address(CAPTION_X, CAPTION_Y);
    put_text("Bitmap Test");

    if (argc != 2 && argc != 3) {
        console_text("Usage: brellview <Bild.BMP> [PWM Wert]\n");
        link_close();
        wait_for_key();
        return BRELLVIEW_USAGE;
    }
    if (argc == 3) {
        const int32_t pwm = brellview_parse_pwm(argv[2]);
        send_pwm(pwm);
        console_number(pwm);
        wait_for_key();
    }
    const int streamed = stream_bitmap(argv[1], 0, 0);
    link_close();
    if (streamed == BMP_LINE_LOST)
        return BRELLVIEW_LINE_LOST;
    return streamed == BMP_STREAMED ? BRELLVIEW_STREAMED : BRELLVIEW_BAD_PICTURE;
}
