/* two_panels PORT_A PORT_B: one thread drives two panels, each through a
 * display of its own, and shows a different picture on each: panel A a
 * border and a cross through the centre, panel B a grid of twelve boxes,
 * and on each, in the board's own characters, the name of its port.
 *
 * Exit 0 when both panels got their pictures, 1 (naming the port) when a
 * port does not open or its line fails.  Build: part of the project
 * (target two_panels); or, against the installed library, any C compiler
 * with find_package(brell) and brell::panel. */
#include <stdio.h>
#include <string.h>

#include <brell/brell.h>

/* Where the port's name goes: byte column 2, row 8, as brellview's caption. */
enum { LABEL_COLUMN = 2, LABEL_ROW = 8, LABEL_MAX = 60 };

static void draw_border_and_cross(brell_picture* p)
{
    brell_draw_line(p, 0, 0, 639, 0);
    brell_draw_line(p, 0, 479, 639, 479);
    brell_draw_line(p, 0, 0, 0, 479);
    brell_draw_line(p, 639, 0, 639, 479);
    brell_draw_line(p, 0, 240, 639, 240);
    brell_draw_line(p, 320, 0, 320, 479);
}

static void draw_boxes(brell_picture* p)
{
    int column, row;
    for (row = 0; row < 3; ++row)
        for (column = 0; column < 4; ++column) {
            const int x0 = 40 + column * 150, y0 = 60 + row * 140;
            const int x1 = x0 + 110, y1 = y0 + 100;
            brell_draw_line(p, x0, y0, x1, y0);
            brell_draw_line(p, x0, y1, x1, y1);
            brell_draw_line(p, x0, y0, x0, y1);
            brell_draw_line(p, x1, y0, x1, y1);
        }
}

/* The label of a panel: "A: " and the last LABEL_MAX characters of its port. */
static void label_of(char name, const char* port, char* out, size_t room)
{
    const size_t length = strlen(port);
    snprintf(out, room, "%c: %s", name, length > LABEL_MAX ? port + length - LABEL_MAX : port);
}

static int fail(const char* port, const char* why)
{
    fprintf(stderr, "two_panels: %s: %s\n", port, why);
    return 1;
}

int main(int argc, char** argv)
{
    static brell_display displays[2];
    static brell_picture pictures[2];
    const char names[2] = {'A', 'B'};
    brell_display_options options;
    char label[LABEL_MAX + 8];
    int i;

    if (argc != 3) {
        fprintf(stderr, "usage: two_panels PORT_A PORT_B\n");
        return 2;
    }
    draw_border_and_cross(&pictures[0]);
    draw_boxes(&pictures[1]);
    brell_display_options_init(&options);
    options.reopen_ms = BRELL_NO_REOPEN;
    for (i = 0; i < 2; ++i) {
        options.port = argv[1 + i];
        if (brell_display_open(&displays[i], &options) != BRELL_OK)
            return fail(argv[1 + i], brell_display_open_reason(&displays[i]));
    }
    /* Both from this one thread: each display writes to its own link only. */
    for (i = 0; i < 2; ++i) {
        brell_link* link;
        const int status = brell_display_show(&displays[i], &pictures[i], 150);
        if (status < 0)
            return fail(argv[1 + i], brell_status_text(status));
        link = brell_display_link(&displays[i]);
        label_of(names[i], argv[1 + i], label, sizeof label);
        if (brell_set_address(link, LABEL_COLUMN * 8, LABEL_ROW) < 0 || brell_put_text(link, label) < 0)
            return fail(argv[1 + i], "the line failed while the label went out");
    }
    for (i = 0; i < 2; ++i)
        brell_display_close(&displays[i]);
    return 0;
}
