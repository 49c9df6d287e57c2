#include "brellview.h"
#include "stall_watch.h"

int main(int argc, char** argv)
{
    // The port name is fixed; the watch tells when it takes no bytes.
    stall_watch_start("brellview", "COM5", STALL_WATCH_OWN_LINK);
    return brellview_run(argc, argv);
}
