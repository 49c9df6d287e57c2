// The first and last step of a lane that shares one Wine prefix:
//   wine_lane up 32|64 PATH     makes the prefix and leaves its server running
//   wine_lane down 32|64 PATH   shuts the server and the prefix's programs down
// Exit code 0, or 1 with the reason on one line.
#include <stdio.h>
#include <string.h>

#include "wine_prefix.h"

int main(int argc, char** argv)
{
    if (argc != 4 || (strcmp(argv[1], "up") != 0 && strcmp(argv[1], "down") != 0)) {
        fprintf(stderr, "usage: wine_lane up|down 32|64 PATH\n");
        return 2;
    }
    const WineKind wine = strcmp(argv[2], "32") == 0 ? wine32() : wine64();
    const bool up = strcmp(argv[1], "up") == 0;
    const std::string why = up ? wine_lane_up(wine, argv[3]) : wine_lane_down(wine, argv[3]);
    if (!why.empty()) {
        fprintf(stderr, "wine_lane %s: %s\n", argv[1], why.c_str());
        return 1;
    }
    printf("wine_lane %s: %s\n", argv[1], argv[3]);
    return 0;
}
