#include "brellview.h"
#include "link.h"
#include "stall_watch.h"

int main(int argc, char** argv)
{
    // The port name is fixed; the watch tells when it takes no bytes.
    stall_watch_start("brellview", "COM5", link_handle());
    return brellview_run(argc, argv);
}
