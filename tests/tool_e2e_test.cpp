// The built brellview end to end: COM5 in its working directory leads to a
// pseudo-terminal, standard input is closed, and everything the panel would
// receive is captured from the master and compared byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "process.h"
#include "test_pty.h"
#include "tool_scenarios.h"

namespace tool_fixture {
// Test names and failure lines show the scenario's name, not its bytes.
void PrintTo(const ToolScenario& s, std::ostream* os) { *os << s.name; }
}  // namespace tool_fixture

namespace {

using namespace tool_fixture;

struct Outcome {
    ProcessResult result;
    Bytes stream;
};

Outcome run_brellview(const std::vector<std::string>& args, bool port, const Bytes& picture)
{
    Outcome o;
    TempDir dir;
    TestPty pty;
    if (port) {
        if (!test_pty_open(&pty))
            return o;
        if (symlink(pty.slave_path.c_str(), (dir.path + "/COM5").c_str()) != 0)
            return o;
    }
    if (!picture.empty())
        std::ofstream(dir.path + "/picture.bmp", std::ios::binary)
            .write((const char*)picture.data(), picture.size());
    std::vector<std::string> argv = {built_binary("tool/brellview")};
    argv.insert(argv.end(), args.begin(), args.end());
    if (port) {
        PtyDrain drain(pty.master);
        o.result = run_process(argv, dir.path, 30000, ChildStdin::closed);
        o.stream = drain.stop(200, 10000);
    } else {
        o.result = run_process(argv, dir.path, 30000, ChildStdin::closed);
    }
    test_pty_close(&pty);
    return o;
}

void expect_stream(const Bytes& got, const Bytes& want)
{
    EXPECT_TRUE(got == want) << first_difference(got, want);
}

class Brellview : public ::testing::TestWithParam<ToolScenario> {};

TEST_P(Brellview, Run)
{
    const ToolScenario& s = GetParam();
    if (s.port) {
        TestPty probe;
        if (!test_pty_open(&probe))
            GTEST_SKIP() << "no pseudo-terminal available";
        test_pty_close(&probe);
    }
    const Outcome o = run_brellview(s.args, s.port, s.picture);
    ASSERT_FALSE(o.result.timed_out) << "brellview did not end (a key wait on a closed input?)";
    EXPECT_EQ(o.result.exit_code, s.exit_code);
    EXPECT_EQ(o.result.out, s.console);
    EXPECT_EQ(o.result.err, "");
    expect_stream(o.stream, s.stream);
}

std::string scenario_name(const ::testing::TestParamInfo<ToolScenario>& info)
{
    std::string name;
    for (char c : info.param.name)
        name += isalnum((unsigned char)c) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Brellview, ::testing::ValuesIn(tool_scenarios()), scenario_name);

// The bundled example: a plain 640x480 two-colour file, sent row by row.
TEST(BrellviewExample, StreamsTheBundledPicture)
{
    std::ifstream in(BRELL_EXAMPLE_BMP, std::ios::binary);
    ASSERT_TRUE(in.good()) << BRELL_EXAMPLE_BMP << " not built";
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(file.size(), 62u + 480u * 80u);
    Writes want = start_writes();
    for (uint32_t j = 0; j < 480; ++j) {
        want.push_back(address(0, 479 - j));
        Bytes row;
        for (uint32_t k = 0; k < 80; ++k)
            push_data(row, file[62 + j * 80 + k]);
        want.push_back(row);
    }
    const Outcome o = run_brellview({BRELL_EXAMPLE_BMP}, true, {});
    ASSERT_FALSE(o.result.timed_out);
    EXPECT_EQ(o.result.exit_code, 0);
    EXPECT_EQ(o.result.out, size_lines(640, 480));
    expect_stream(o.stream, concat(want));
}

}  // namespace
