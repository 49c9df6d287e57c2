// A component the test command installs (ImageMagick, LCDd, Xvfb, ffmpeg,
// the Python package...).  Under scripts/test.sh, which sets
// BRELL_REQUIRE_TOOLS=1, its absence fails the test, naming it: a suite
// that skips what it was meant to install must not pass.  Run by hand
// without the variable, the test is skipped with where to get it.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

inline bool brell_tools_required()
{
    const char* v = getenv("BRELL_REQUIRE_TOOLS");
    return v != nullptr && strcmp(v, "1") == 0;
}

// In a test body or SetUp: ends the test unless present.
#define BRELL_REQUIRE(present, what)                                                                           \
    do {                                                                                                       \
        if (!(present)) {                                                                                      \
            if (brell_tools_required())                                                                        \
                FAIL() << (what) << " is missing, and the test command installs it (BRELL_REQUIRE_TOOLS=1)"; \
            GTEST_SKIP() << (what) << " missing (scripts/install-deps.sh installs it)";                       \
        }                                                                                                      \
    } while (0)
