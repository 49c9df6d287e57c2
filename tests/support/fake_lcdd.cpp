/*
 * Answers the driver module's config calls from in-memory tables and builds PSF2 font images byte
 * by byte. The constructor fills the Driver structure with plain functions; these have no object
 * to work on, so they reach the tables through the one static instance behind fake_lcdd(). The
 * value getters and has_key all look keys up through find at the time of the call, so a changed
 * table shows in the next answer. The font writer shares none of this state.
 */
#include "fake_lcdd.h"

#include <string.h>
#include <strings.h>

namespace {

// The section named by driver.name reads config, any other name reads sections. Null means that
// the section or key is absent; a key with an empty value gives "" instead, so has_key still
// reports it. The pointer goes into the map's own string and holds only until that entry is
// changed or erased.
const char* find(const char* section, const char* key)
{
    FakeLcdd& f = fake_lcdd();
    const std::map<std::string, std::string>* keys = &f.config;
    if (strcmp(section, f.driver.name) != 0) {
        auto other = f.sections.find(section);
        if (other == f.sections.end())
            return nullptr;
        keys = &other->second;
    }
    auto it = keys->find(key);
    return it == keys->end() ? nullptr : it->second.c_str();
}

const char* get_string(const char* section, const char* key, int, const char* fallback)
{
    const char* v = find(section, key);
    return v ? v : fallback;
}
long get_int(const char* section, const char* key, int, long fallback)
{
    const char* v = find(section, key);
    // Only an absent key gives the fallback: "12abc" reads as 12, and text without a leading
    // number reads as 0.
    return v ? strtol(v, nullptr, 10) : fallback;
}
// LCDd's own rules: these words in any case, else the default.
short get_bool(const char* section, const char* key, int, short fallback)
{
    const char* v = find(section, key);
    if (v == nullptr)
        return fallback;
    for (const char* no : {"0", "false", "n", "no", "off"})
        if (strcasecmp(v, no) == 0)
            return 0;
    for (const char* yes : {"1", "true", "y", "yes", "on"})
        if (strcasecmp(v, yes) == 0)
            return 1;
    return fallback;
}
double get_float(const char* section, const char* key, int, double fallback)
{
    const char* v = find(section, key);
    return v ? strtod(v, nullptr) : fallback;
}
int has_section(const char* section)
{
    // The driver's own section counts as present even while config is empty.
    return strcmp(section, fake_lcdd().driver.name) == 0 || fake_lcdd().sections.count(section) != 0;
}
int has_key(const char* section, const char* key) { return find(section, key) != nullptr; }
int store_private(Driver* d, void* p)
{
    d->private_data = p;
    return 0;
}
int no_size() { return 0; }

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back((uint8_t)(v >> (8 * i)));
}

// One to three bytes, enough for code points up to 0xFFFF. For example 0x2588 becomes E2 96 88:
// the top 4 bits, then two groups of 6.
void put_utf8(std::vector<uint8_t>& out, uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back((uint8_t)cp);
    } else if (cp < 0x800) {
        out.push_back((uint8_t)(0xC0 | cp >> 6));
        out.push_back((uint8_t)(0x80 | (cp & 0x3F)));
    } else {
        out.push_back((uint8_t)(0xE0 | cp >> 12));
        out.push_back((uint8_t)(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back((uint8_t)(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

FakeLcdd::FakeLcdd()
{
    // Calls not assigned below stay null, so a driver can test for them.
    memset(&driver, 0, sizeof driver);
    driver.name = (char*)"brell";
    driver.store_private_ptr = store_private;
    driver.config_get_bool = get_bool;
    driver.config_get_int = get_int;
    driver.config_get_float = get_float;
    driver.config_get_string = get_string;
    driver.config_has_section = has_section;
    driver.config_has_key = has_key;
    driver.request_display_width = no_size;
    driver.request_display_height = no_size;
}

FakeLcdd& fake_lcdd()
{
    static FakeLcdd f;
    return f;
}

std::vector<uint8_t> psf2_bytes(const TestFont& font)
{
    // Rows are padded to whole bytes: a 12x16 font has (12 + 7) / 8 = 2 bytes per row and 32 per
    // glyph.
    const uint32_t row_bytes = (uint32_t)(font.width + 7) / 8;
    const uint32_t glyph_bytes = row_bytes * (uint32_t)font.height;
    const uint32_t count = 256;
    std::vector<uint8_t> out = {0x72, 0xB5, 0x4A, 0x86};
    put32(out, 0);                            // version
    put32(out, 32);                           // header size
    put32(out, font.table.empty() ? 0 : 1);   // flags: Unicode table
    put32(out, count);
    put32(out, glyph_bytes);
    put32(out, (uint32_t)font.height);
    put32(out, (uint32_t)font.width);
    for (uint32_t g = 0; g < count; ++g) {
        std::vector<uint8_t> glyph(glyph_bytes, 0);
        auto it = font.glyphs.find((int)g);
        if (it != font.glyphs.end())
            for (size_t i = 0; i < it->second.size() && i < glyph.size(); ++i)
                glyph[i] = it->second[i];
        out.insert(out.end(), glyph.begin(), glyph.end());
    }
    if (!font.table.empty())
        for (uint32_t g = 0; g < count; ++g) {
            auto it = font.table.find((int)g);
            if (it != font.table.end())
                for (uint32_t cp : it->second)
                    put_utf8(out, cp);
            // Written even for a glyph without code points, because a reader finds a glyph's entry
            // by counting these terminators.
            out.push_back(0xFF);
        }
    return out;
}
