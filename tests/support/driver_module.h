// Tests of the driver in this process: the driver's state lives for one
// load of the library, so a test loads the module DRIVER_TEST_MODULE (the
// driver's source built with its link calls bound to this binary's
// recording link) as often as it needs a fresh driver, and binds the
// exports by name, as the display host does.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "plughost_api.h"

class DriverModuleTest : public ::testing::Test {
public:
    void load()
    {
        module = dlopen(DRIVER_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        ASSERT_EQ(driver_api_resolve(module, &api, nullptr), 0);
    }
    void unload()
    {
        if (module != nullptr)
            dlclose(module);
        module = nullptr;
    }
    void TearDown() override { unload(); }

    void* module = nullptr;
    DriverApi api;
};
