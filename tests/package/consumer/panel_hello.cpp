// Opens the port named on the command line and sends a little of
// everything the library makes: a PWM value that needs ESC doubling, a
// drawn run in the lower half, a character.  Exit 0 when the port opened.
#include <brell/draw.h>
#include <brell/link.h>
#include <brell/protocol.h>

int main(int argc, char** argv)
{
    if (argc != 2 || link_open(argv[1], 1000000) != OPEN_OK)
        return 1;
    send_pwm(ESC);
    draw_hline(0, 15, 241);
    send_region(0, 241, 16, 242);
    put_text("A");
    link_close();
    return 0;
}
