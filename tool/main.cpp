#include "brellview.h"

int main(int argc, char** argv) { return brellview_run(argc, argv); }
