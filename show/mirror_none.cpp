// The mirror where brellshow was built without xcb's development files.
#include "mirror.h"

struct Mirror {};

Mirror* mirror_open(const char*, const MirrorArea&, bool, std::string* error)
{
    *error = "this brellshow was built without X11 (bash scripts/install-deps.sh --mirror installs xcb)";
    return nullptr;
}

int mirror_next(Mirror*, GreyPicture*, bool (*)(), std::string*) { return DECODE_END; }

std::string mirror_display_name(const Mirror*) { return ""; }

void mirror_close(Mirror*) {}
