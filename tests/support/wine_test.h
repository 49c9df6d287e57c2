// Base of the gtest suites that run Windows programs: one prefix per suite
// (or the lane's shared one), and a prefix that does not come up fails every
// test with Wine's own words, so "Wine could not start" is never mistaken
// for a wrong result.
//
// A suite binary is built for one Windows build and one Wine by its compile
// definitions: BRELL_WIN_DIR (the cross build's tree), BRELL_WINE_BITS (64 or
// 32) and BRELL_WINE_LANE_PREFIX (empty: a prefix of the suite's own).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "wine_prefix.h"

const std::string win_build_dir = BRELL_WIN_DIR;

class WineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        prefix = new WinePrefix(BRELL_WINE_BITS == 32 ? wine32() : wine64(), BRELL_WINE_LANE_PREFIX);
    }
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
