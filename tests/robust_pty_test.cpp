// Real faults on pseudo-terminals.
#include <gtest/gtest.h>
