/* The public headers from a C program: they compile as C, link against the
 * C++ library, two displays on two links of a caller's own transport are
 * driven from one thread, and a one-pixel change costs one address command
 * and one data byte on its own link alone.  Exit 0 when all holds. */
#include <stdio.h>
#include <string.h>

#include <brell/brell_display.h>

/* A transport of the test's own: counts each link's writes and bytes. */
struct tally {
    unsigned writes, bytes;
};

static int tally_open(brell_link* link, const char* name, uint32_t baud, char* reason, size_t room)
{
    (void)link, (void)name, (void)baud, (void)reason, (void)room;
    return BRELL_OK;
}

static int tally_write(brell_link* link, const uint8_t* data, uint32_t count, uint32_t stall_ms, uint32_t* handed)
{
    struct tally* t = (struct tally*)brell_link_user(link);
    (void)data, (void)stall_ms;
    ++t->writes;
    t->bytes += count;
    *handed = count;
    return BRELL_OK;
}

static int tally_read(brell_link* link)
{
    (void)link;
    return BRELL_LINK_SHORT;
}

static void tally_close(brell_link* link) { (void)link; }

static const brell_link_ops tally_ops = {tally_open, tally_write, NULL, tally_read, tally_close, 1};

static brell_display first, second;
static brell_picture picture;

int main(void)
{
    struct tally a = {0, 0}, b = {0, 0};
    brell_display_options options;
    brell_display_options_init(&options);
    options.port = "a";
    options.reopen_ms = BRELL_NO_REOPEN;
    options.link_ops = &tally_ops;
    options.link_user = &a;
    if (brell_display_open(&first, &options) != BRELL_OK) {
        fprintf(stderr, "open a failed\n");
        return 1;
    }
    options.port = "b";
    options.link_user = &b;
    if (brell_display_open(&second, &options) != BRELL_OK) {
        fprintf(stderr, "open b failed\n");
        return 1;
    }
    if (brell_display_show(&first, &picture, 100) != BRELL_OK ||
        brell_display_show(&second, &picture, 100) != BRELL_OK) {
        fprintf(stderr, "first shows failed\n");
        return 1;
    }
    const struct tally before_a = a, before_b = b;
    picture.rows[10][12] = 0x08;
    if (brell_display_show(&first, &picture, BRELL_PWM_KEEP) != BRELL_OK) {
        fprintf(stderr, "show failed\n");
        return 1;
    }
    brell_display_close(&first);
    brell_display_close(&second);
    if (a.writes - before_a.writes != 2 || a.bytes - before_a.bytes != 5) {
        fprintf(stderr, "one pixel took %u writes, %u bytes (want 2, 5)\n", a.writes - before_a.writes,
                a.bytes - before_a.bytes);
        return 1;
    }
    if (b.writes != before_b.writes) {
        fprintf(stderr, "the other display wrote %u times\n", b.writes - before_b.writes);
        return 1;
    }
    return 0;
}
