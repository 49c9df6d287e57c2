// The export list is written once, in brellplug.h; the linker's two inputs
// repeat it and must agree with it, and with the prototypes, line by line.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "brellplug.h"

namespace {

struct Export {
    std::string name;
    int ordinal;
    int slots;
    bool operator==(const Export& o) const
    {
        return name == o.name && ordinal == o.ordinal && slots == o.slots;
    }
};

std::ostream& operator<<(std::ostream& out, const Export& e)
{
    return out << e.name << " @" << e.ordinal << " (" << e.slots << " slots)";
}

// Slots a call takes: one per argument, one more for the hidden address of a
// record returned by value.
template <class R, class... A>
constexpr int prototype_slots(R (*)(A...))
{
    return (int)sizeof...(A) + (std::is_class<R>::value ? 1 : 0);
}

#define HEADER_ENTRY(name, ordinal, slots, handle) {#name, ordinal, slots},
const std::vector<Export> header = {BRELLPLUG_EXPORTS(HEADER_ENTRY)};
#undef HEADER_ENTRY

std::string read_text(const char* path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Exports, HeaderListIsThirteenInAlphabeticalOrdinalOrder)
{
    ASSERT_EQ(header.size(), 13u);
    for (size_t i = 0; i < header.size(); ++i) {
        EXPECT_EQ(header[i].ordinal, (int)i + 1) << header[i];
        if (i > 0) {
            EXPECT_LT(header[i - 1].name, header[i].name);
        }
    }
}

TEST(Exports, SlotsAreThoseOfThePrototypes)
{
#define PROTOTYPE_ENTRY(name, ordinal, slots, handle) {#name, ordinal, prototype_slots(&name)},
    const std::vector<Export> prototypes = {BRELLPLUG_EXPORTS(PROTOTYPE_ENTRY)};
#undef PROTOTYPE_ENTRY
    EXPECT_EQ(prototypes, header);
}

TEST(Exports, DefFileListsTheSameNamesAndOrdinals)
{
    const std::string def = read_text(BRELLPLUG_DEF);
    ASSERT_FALSE(def.empty()) << BRELLPLUG_DEF;
    // Export lines are "    NAME   @ORDINAL"; std::regex is avoided because
    // GCC 12 warns inside it under the sanitizers.
    std::vector<std::pair<std::string, int>> listed, want;
    std::istringstream lines_in(def);
    for (std::string l; std::getline(lines_in, l);) {
        if (l.rfind("    ", 0) != 0)
            continue;
        std::istringstream fields(l);
        std::string name, ordinal;
        if (fields >> name >> ordinal && ordinal.size() > 1 && ordinal[0] == '@')
            listed.push_back({name, std::stoi(ordinal.substr(1))});
    }
    for (const Export& e : header)
        want.push_back({e.name, e.ordinal});
    EXPECT_EQ(listed, want);
    // Nothing else exported: every line after EXPORTS is one of those.
    const size_t at = def.find("\nEXPORTS\n");
    ASSERT_NE(at, std::string::npos);
    std::istringstream rest(def.substr(at + 9));
    int lines = 0;
    for (std::string l; std::getline(rest, l);)
        lines += !l.empty() && l[0] != ';';
    EXPECT_EQ(lines, 13);
}

TEST(Exports, VersionScriptMakesTheSameNamesGlobal)
{
    const std::string script = read_text(BRELLPLUG_VERSION_SCRIPT);
    const size_t global = script.find("global:"), local = script.find("local:");
    ASSERT_NE(global, std::string::npos);
    ASSERT_NE(local, std::string::npos);
    const std::string list = script.substr(global + 7, local - global - 7);
    std::vector<std::string> listed, want;
    std::istringstream names(list);
    for (std::string n; names >> n;)
        if (n.size() > 1 && n.back() == ';')
            listed.push_back(n.substr(0, n.size() - 1));
    for (const Export& e : header)
        want.push_back(e.name);
    EXPECT_EQ(listed, want);
    EXPECT_NE(script.find("local: *;"), std::string::npos) << "everything else hidden";
}

}  // namespace
