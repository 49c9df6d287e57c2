// brell_link handles: a transport of the caller's own, and two serial links
// driven from one thread, each pty getting exactly its own bytes.
#include <gtest/gtest.h>

#include <regex.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string.h>

#include <string>
#include <vector>

#include <brell/brell_link.h>
#include <brell/brell_protocol.h>
#include "link_os.h"
#include "process.h"
#include "test_pty.h"

namespace {

// A transport that keeps what it is given: the table a test or another
// transport would supply.
struct Tape {
    std::vector<std::vector<uint8_t>> writes;
    std::vector<uint32_t> stalls;  // the bound each write was given
    std::string opened;
    int open_result = BRELL_OK;
    int closes = 0;
    uint32_t take = UINT32_MAX;  // bytes a write takes at most
};

Tape* tape_of(brell_link* link) { return static_cast<Tape*>(brell_link_user(link)); }

int tape_open(brell_link* link, const char* name, uint32_t, char* reason, size_t room)
{
    tape_of(link)->opened = name;
    if (tape_of(link)->open_result != BRELL_OK)
        snprintf(reason, room, "the tape refused %s", name);
    return tape_of(link)->open_result;
}

int tape_write(brell_link* link, const uint8_t* data, uint32_t count, uint32_t stall_ms, uint32_t* handed)
{
    Tape* t = tape_of(link);
    *handed = count < t->take ? count : t->take;
    t->writes.emplace_back(data, data + *handed);
    t->stalls.push_back(stall_ms);
    return *handed == count ? BRELL_OK : BRELL_LINK_SHORT;
}

int tape_read(brell_link*) { return BRELL_LINK_SHORT; }
void tape_close(brell_link* link) { ++tape_of(link)->closes; }

const brell_link_ops bounded_tape = {tape_open, tape_write, nullptr, tape_read, tape_close, 1};
const brell_link_ops unbounded_tape = {tape_open, tape_write, nullptr, tape_read, tape_close, 0};

TEST(LinkHandle, ACallersTableGetsEveryWriteAsItWasAsked)
{
    Tape tape;
    brell_link link;
    brell_link_init(&link, &bounded_tape, &tape);
    const uint8_t row[] = {0x0E, 0x01, 0x00, 0x00};
    EXPECT_EQ(brell_link_write(&link, row, 4), BRELL_LINK_NO_PORT);
    EXPECT_EQ(brell_link_read_byte(&link), BRELL_LINK_NO_PORT);
    EXPECT_TRUE(tape.writes.empty()) << "nothing reaches the table without a port";

    ASSERT_EQ(brell_link_open(&link, "tape0", BRELL_BAUD), BRELL_OK);
    EXPECT_STREQ(brell_link_open_reason(&link), "");
    EXPECT_EQ(brell_link_write(&link, row, 4), BRELL_OK);
    EXPECT_EQ(brell_link_set_stall_ms(&link, 250), BRELL_OK);
    EXPECT_EQ(brell_link_write_byte(&link, 0x1234), BRELL_OK);
    EXPECT_EQ(brell_link_write(&link, row, 0), BRELL_OK);
    tape.take = 1;
    EXPECT_EQ(brell_link_write(&link, row, 4), BRELL_LINK_SHORT);

    const std::vector<std::vector<uint8_t>> want = {{0x0E, 0x01, 0x00, 0x00}, {0x34}, {}, {0x0E}};
    EXPECT_EQ(tape.writes, want);
    EXPECT_EQ(tape.stalls, (std::vector<uint32_t>{0, 250, 250, 250}));
    EXPECT_EQ(brell_link_bytes_written(&link), 6u) << "the bytes the table took, the short write's one included";

    brell_link_close(&link);
    brell_link_close(&link);
    EXPECT_EQ(tape.closes, 1);
    EXPECT_EQ(brell_link_write(&link, row, 4), BRELL_LINK_NO_PORT);
}

TEST(LinkHandle, AFailedOpenGivesTheTablesReasonAndLeavesNoPort)
{
    Tape tape;
    tape.open_result = BRELL_OPEN_CANNOT_APPLY;
    brell_link link;
    brell_link_init(&link, &bounded_tape, &tape);
    EXPECT_EQ(brell_link_open(&link, "tape1", BRELL_BAUD), BRELL_OPEN_CANNOT_APPLY);
    EXPECT_STREQ(brell_link_open_reason(&link), "the tape refused tape1");
    EXPECT_FALSE(brell_link_is_open(&link));
    brell_link_close(&link);
    EXPECT_EQ(tape.closes, 0) << "no port, nothing to close";
}

TEST(LinkHandle, ATransportWithoutABoundSaysSo)
{
    Tape tape;
    brell_link link;
    brell_link_init(&link, &unbounded_tape, &tape);
    EXPECT_EQ(brell_link_set_stall_ms(&link, 1000), BRELL_LINK_NO_BOUND);
    EXPECT_EQ(brell_link_stall_ms(&link), 0u);
    EXPECT_EQ(brell_link_set_stall_ms(&link, 0), BRELL_OK) << "no bound is always to be had";
}

// The encoder on a handle: the writes exactly as the module-level encoder
// makes them, and the bytes the link took as the result.
TEST(ProtocolOnAHandle, EachOperationsWritesAndByteCount)
{
    using Writes = std::vector<std::vector<uint8_t>>;
    struct Case {
        const char* name;
        int (*send)(brell_link*);
        Writes writes;
        int result;
    } cases[] = {
        {"address", [](brell_link* l) { return brell_set_address(l, 300, 8); }, {{0x0E, 0x01, 0x08, 0x25}}, 4},
        {"address, both bytes ESC", [](brell_link* l) { return brell_set_address(l, 112, 14); },
         {{0x0E, 0x01, 0x0E, 0x0E, 0x0E, 0x0E}}, 6},
        {"PWM", [](brell_link* l) { return brell_send_pwm(l, 150); }, {{0x0E, 0x02, 0x96}}, 3},
        {"PWM ESC", [](brell_link* l) { return brell_send_pwm(l, 14); }, {{0x0E, 0x02, 0x0E, 0x0E}}, 4},
        {"command 0x03", [](brell_link* l) { return brell_send_cmd03(l, 0); }, {{0x0E, 0x03, 0x00}}, 3},
        {"command 0x0B", [](brell_link* l) { return brell_put_command(l, 0x0B); }, {{0x0E}, {0x0B}}, 2},
        {"text", [](brell_link* l) { return brell_put_text(l, "B"); },
         {{0x0E}, {0xC0}, {0x42}, {0x0E}, {0xC0}, {0x0E}, {0x0E}}, 7},
        {"empty text", [](brell_link* l) { return brell_put_text(l, ""); }, {}, 0},
        {"row", [](brell_link* l) {
             static const uint8_t data[] = {0x0E, 0x0E, 0xFF};
             return brell_send_row(l, 0, 240, data, 3);
         }, {{0x0E, 0x01, 0x00, 0x80}, {0x0E, 0x0E, 0xFF}}, 7},
        {"empty row", [](brell_link* l) { return brell_send_row(l, 8, 1, nullptr, 0); },
         {{0x0E, 0x01, 0x01, 0x01}, {}}, 4},
    };
    for (const Case& c : cases) {
        Tape tape;
        brell_link link;
        brell_link_init(&link, &bounded_tape, &tape);
        ASSERT_EQ(brell_link_open(&link, "tape", BRELL_BAUD), BRELL_OK);
        EXPECT_EQ(c.send(&link), c.result) << c.name;
        EXPECT_EQ(tape.writes, c.writes) << c.name;
    }
    EXPECT_EQ(brell_address_cost(112, 14), 6u);
    EXPECT_EQ(brell_address_cost(0, 0), 4u);
}

TEST(ProtocolOnAHandle, AFailedWriteIsTheResult)
{
    Tape tape;
    brell_link link;
    brell_link_init(&link, &bounded_tape, &tape);
    EXPECT_EQ(brell_send_pwm(&link, 150), BRELL_LINK_NO_PORT);
    EXPECT_EQ(brell_put_text(&link, "ab"), BRELL_LINK_NO_PORT);
    ASSERT_EQ(brell_link_open(&link, "tape", BRELL_BAUD), BRELL_OK);
    tape.take = 0;
    const uint8_t data[] = {1, 2};
    EXPECT_EQ(brell_send_row(&link, 0, 0, data, 2), BRELL_LINK_SHORT);
    EXPECT_EQ(tape.writes.size(), 2u) << "the data write is made after a failed address all the same";
}

TEST(LinkHandle, TwoSerialLinksFromOneThreadEachGetTheirOwnBytes)
{
    TestPty a, b;
    ASSERT_TRUE(test_pty_open(&a) && test_pty_open(&b));
    brell_link first = BRELL_LINK_INIT, second = BRELL_LINK_INIT;
    ASSERT_EQ(brell_link_open(&first, a.slave_path.c_str(), BRELL_BAUD), BRELL_OK);
    ASSERT_EQ(brell_link_open(&second, b.slave_path.c_str(), BRELL_BAUD), BRELL_OK);

    brell_link third = BRELL_LINK_INIT;
    EXPECT_EQ(brell_link_open(&third, a.slave_path.c_str(), BRELL_BAUD), BRELL_OPEN_CANNOT_OPEN)
        << "a port one link holds is held for every other";
    EXPECT_NE(std::string(brell_link_open_reason(&third)), "");

    const uint8_t to_a[] = {0x0E, 0x02, 0x96};
    const uint8_t to_b[] = {0x0E, 0x01, 0x0E, 0x0E, 0x80};
    EXPECT_EQ(brell_link_write(&first, to_a, sizeof to_a), BRELL_OK);
    EXPECT_EQ(brell_link_write(&second, to_b, sizeof to_b), BRELL_OK);
    EXPECT_EQ(brell_link_write_byte(&first, 0x42), BRELL_OK);
    EXPECT_EQ(read_available(a.master, 4, 2000), (std::vector<uint8_t>{0x0E, 0x02, 0x96, 0x42}));
    EXPECT_EQ(read_available(b.master, 5, 2000), (std::vector<uint8_t>{0x0E, 0x01, 0x0E, 0x0E, 0x80}));
    EXPECT_EQ(brell_link_bytes_written(&first), 4u);
    EXPECT_EQ(brell_link_bytes_written(&second), 5u);

    brell_link_close(&first);
    brell_link_close(&second);
    test_pty_close(&a);
    test_pty_close(&b);
}

// A failed open's reason may suggest a command; none ever replaces, moves
// or deletes what is not a link, or touches /dev, /proc or /sys: whatever
// stands under the port's name may be the user's own.  Every reason, for
// every kind of path, against the forbidden patterns.
bool matches(const char* pattern, const std::string& text)
{
    regex_t re;
    if (regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB) != 0)
        return true;  // a bad pattern fails the test
    const bool found = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
    regfree(&re);
    return found;
}

TEST(LinkReasons, NoHintHarmsWhatStandsThere)
{
    TempDir dir;
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    ASSERT_TRUE(write_file("photo.png", {'x'}));
    ASSERT_TRUE(write_file("COM5", {'y'}));
    ASSERT_EQ(mkdir("folder", 0700), 0);
    ASSERT_EQ(symlink("/dev/null", "null"), 0);
    ASSERT_EQ(symlink("gone", "dangling"), 0);
    ASSERT_EQ(symlink("folder", "to-folder"), 0);
    const struct {
        const char* name;
        bool link;  // the name is a link: ln -sfn may point it elsewhere
    } paths[] = {
        {"photo.png", false}, {"COM5", false},        {"folder", false},          {"null", true},
        {"dangling", true},   {"to-folder", true},    {"missing", false},         {"/dev/null", false},
        {"/dev/ttyNOPE", false}, {"/proc/self/status", false}, {"/sys/power/state", false}, {"", false},
    };
    // A command that changes a path of the system's, or moves or removes.
    const char* const forbidden[] = {"(^|[ (;])(mv|rm|rmdir|unlink) ", "ln -[a-z]*s[a-z]* [^ ;]+ /(dev|proc|sys)/",
                                     "chmod [0-7]+ /(dev|proc|sys)/"};
    for (const auto& p : paths) {
        SCOPED_TRACE(std::string("port '") + p.name + "'");
        brell_link link = BRELL_LINK_INIT;
        ASSERT_NE(brell_link_open(&link, p.name, BRELL_BAUD), BRELL_OK);
        const std::string reason = brell_link_open_reason(&link);
        EXPECT_FALSE(reason.empty());
        for (const char* f : forbidden)
            EXPECT_FALSE(matches(f, reason)) << f << " in: " << reason;
        // ln -sf over the name only where the name is a link.
        if (!p.link) {
            EXPECT_FALSE(matches("ln -[a-z]*f", reason)) << reason;
        }
        // A new link is offered only where nothing stands.
        const size_t at = reason.find("ln -s /dev/ttyUSB0 ");
        if (at != std::string::npos) {
            const std::string made = reason.substr(at + 19, reason.find_first_of("; )", at + 19) - at - 19);
            struct stat st;
            EXPECT_NE(lstat(made.c_str(), &st), 0) << made << " stands already: " << reason;
        }
    }
    ASSERT_EQ(chdir(here), 0);
}

}  // namespace

// Windows opens COM1..COM9 by the bare name and COM10 and above only as
// \\.\COMn: the path the Win32 transport hands CreateFileA.
TEST(LinkDevicePath, ComTenAndAboveTakeTheDevicePrefix)
{
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"COM1", "COM1"},          {"COM9", "COM9"},        {"COM10", "\\\\.\\COM10"}, {"com12", "\\\\.\\com12"},
        {"COM256", "\\\\.\\COM256"}, {"COM257", "COM257"},  {"COM0", "COM0"},          {"COM05", "COM05"},
        {"\\\\.\\COM12", "\\\\.\\COM12"}, {"COM1X", "COM1X"}, {"/dev/ttyUSB0", "/dev/ttyUSB0"}, {"", ""},
    };
    for (const auto& c : cases) {
        char path[64];
        ASSERT_TRUE(brell_link_os_device_path(c.name, path, sizeof path)) << c.name;
        EXPECT_STREQ(path, c.path) << c.name;
    }
    char small[6];
    EXPECT_FALSE(brell_link_os_device_path("COM10", small, sizeof small));
    EXPECT_EQ(small[5], '\0');
}
