// The LCDd side of the driver module's tests: a Driver structure whose
// config calls read a table, as LCDd fills it from its config file, and
// small PSF fonts written on the spot.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "lcdd_api.h"

// Keys of the [brell] section; the structure's config calls read them.
struct FakeLcdd {
    FakeLcdd();
    Driver driver;
    std::map<std::string, std::string> config;
    // Further sections, for more instances (a copy of driver with another name).
    std::map<std::string, std::map<std::string, std::string>> sections;
};
FakeLcdd& fake_lcdd();  // one per process: the config calls are plain functions

// A PSF2 font of width x height cells; glyph g's rows from glyphs[g] (each
// row (width + 7) / 8 bytes, missing rows blank).  With a table, glyph g
// stands for the code points table[g] (empty: none).
struct TestFont {
    int width = 8;
    int height = 16;
    std::map<int, std::vector<uint8_t>> glyphs;
    std::map<int, std::vector<uint32_t>> table;  // empty: no Unicode table
};
std::vector<uint8_t> psf2_bytes(const TestFont& font);
