// Base of the gtest suites that run Windows programs: one prefix per suite,
// and a prefix that does not come up fails every test with Wine's own words,
// so "Wine could not start" is never mistaken for a wrong result.
#pragma once

#include <gtest/gtest.h>

#include "wine_prefix.h"

class WineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { prefix = new WinePrefix(); }
    static void TearDownTestSuite()
    {
        delete prefix;
        prefix = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(prefix->ok()) << "Wine could not start: " << prefix->why();
    }
    static inline WinePrefix* prefix = nullptr;
};
