// One table of exit statuses for brellshow, panelsim and plughost
// (exits/exit_status.h): 0 done, help included; 1 cannot run; 2 usage;
// 3 an input refused.  (4, the line lost, is tested where a line is made
// to fail: brellshow's and the sender's tests.)
#include <stdio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"

namespace {

struct Case {
    const char* program;  // in the build tree
    std::vector<std::string> args;
    int status;
    const char* says;  // in standard error or output
};

TEST(ExitStatus, TheProgramsShareOneTable)
{
    TempDir dir;
    ASSERT_TRUE(write_file(dir.path + "/bad.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0}));
    ASSERT_TRUE(write_file(dir.path + "/ok.pbm", {'P', '1', ' ', '1', ' ', '1', ' ', '1', '\n'}));
    ASSERT_TRUE(write_file(dir.path + "/COM6", {'x'}));  // a name taken by a file
    const std::string plugin = built_binary("driver/brellplug.so");
    const Case cases[] = {
        {"show/brellshow", {"--help"}, 0, "Usage: brellshow"},
        {"show/brellshow", {"-h"}, 0, "Usage: brellshow"},
        {"show/brellshow", {"--frobnicate"}, 2, "unknown option --frobnicate"},
        {"show/brellshow", {"--port", dir.path + "/no-such-port", dir.path + "/ok.pbm"}, 1, "could not open"},
        {"show/brellshow", {dir.path + "/bad.png"}, 3, "PNG"},
        {"sim/panelsim", {"--help"}, 0, "panelsim"},
        {"sim/panelsim", {"-h"}, 0, "panelsim"},
        {"sim/panelsim", {"--bogus"}, 2, "unknown option --bogus"},
        {"sim/panelsim", {"--port", dir.path + "/COM6"}, 1, "is not a link"},
        {"sim/plughost", {"--help"}, 0, "plughost"},
        {"sim/plughost", {"-h"}, 0, "plughost"},
        {"sim/plughost", {"--frobnicate", plugin}, 2, "unknown option --frobnicate"},
        {"sim/plughost", {dir.path + "/no-such-plugin.so"}, 1, "cannot load"},
        {"sim/plughost", {"--port", dir.path + "/no-such-port", plugin}, 1, "could not open"},
        {"sim/plughost", {"--frames", dir.path + "/missing.pbm@tl", plugin}, 3, "cannot be opened"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {built_binary(c.program)};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string shown;
        for (const std::string& a : argv)
            shown += a + " ";
        SCOPED_TRACE(shown);
        const ProcessResult r = run_process(argv, dir.path, 60000);
        EXPECT_EQ(r.exit_code, c.status) << r.err;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    }
}

}  // namespace
