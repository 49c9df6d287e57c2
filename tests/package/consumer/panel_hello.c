/* A program of someone else's, in C, with names of its own that the
 * board's original host software also used (ESC, set_pixel, draw_line,
 * clear_frame, put_text, link_open, send_region): the installed library
 * defines none of them.  Opens the port named on the command line and
 * sends a little of everything the library makes: a PWM value that needs
 * ESC doubling, a drawn run in the lower half, a character.  It also
 * plans a display's update and makes a sender, which send nothing: a
 * function of every public header is called.  Exit 0 when the port opened
 * and the plan is what the drawn run costs. */
#include <brell/brell.h>
#include <stdio.h>
#include <string.h>

#define ESC "the consumer's own ESC"

static int pixels_set;
void set_pixel(int x, int y) { pixels_set += x + y; }
void draw_line(void) {}
void clear_frame(void) { pixels_set = 0; }
void put_text(const char* text) { (void)text; }
int link_open(const char* name) { return name != 0; }
void send_region(void) {}

int main(int argc, char** argv)
{
    static brell_picture picture, blank;
    static brell_display display;
    static brell_sender sender;
    brell_link link = BRELL_LINK_INIT;
    uint32_t planned;
    uint8_t row[BRELL_ROW_BUFFER];
    uint32_t used = 0;
    int c;
    int status;
    if (argc != 2)
        return 1;
    status = brell_link_open(&link, argv[1], BRELL_BAUD);
    if (status != BRELL_OK) {
        fprintf(stderr, "%s: %s\n", brell_status_text(status), brell_link_open_reason(&link));
        return 1;
    }
    brell_send_pwm(&link, BRELL_ESC);
    brell_draw_line(&picture, 0, 241, 15, 241);
    for (c = 0; c < 2; ++c)
        used = brell_append_data_byte(row, used, picture.rows[241][c]);
    brell_send_row(&link, 0, 241, row, used);
    brell_put_text(&link, "A");
    brell_link_close(&link);
    /* Two bytes of row 241 changed: its address (4 bytes) and those two. */
    planned = brell_plan_bytes(&picture, &blank);
    brell_display_init(&display);
    if (brell_sender_init(&sender, &display, 0, 0, 0) != BRELL_OK)
        return 1;
    brell_sender_destroy(&sender);
    clear_frame();
    return strlen(ESC) > 0 && link_open(argv[1]) && planned == 6 ? 0 : 1;
}
