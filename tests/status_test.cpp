// One status type: every result of the library a distinct number with its
// own text, and the original programs' link numbering what the host sees.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include <brell/brell.h>

#include "link.h"

namespace {

// Every status the public headers name.  A status added to brell_status.h
// and not here fails StatusText.EveryStatusHasItsOwnLine.
constexpr int every_status[] = {
#define BRELL_STATUS_VALUE(name, value, text) BRELL_##name,
    BRELL_STATUS_LIST(BRELL_STATUS_VALUE)
#undef BRELL_STATUS_VALUE
};
constexpr int status_count = sizeof every_status / sizeof every_status[0];

constexpr bool no_number_twice()
{
    for (int i = 0; i < status_count; i++)
        for (int j = i + 1; j < status_count; j++)
            if (every_status[i] == every_status[j])
                return false;
    return true;
}
static_assert(no_number_twice(), "two statuses share a number");

// Only success is 0 or more: a count never reads as a failure.
constexpr bool failures_negative()
{
    for (int status : every_status)
        if (status != BRELL_OK && status != BRELL_DISPLAY_REOPENED && status != BRELL_DISPLAY_PARTIAL && status >= 0)
            return false;
    return true;
}
static_assert(failures_negative(), "a failure that is not negative");

// The plug-in hands these numbers to the display host unchanged.
static_assert(OPEN_OK == 0 && OPEN_CANNOT_OPEN == 1 && OPEN_CANNOT_READ == 2 && OPEN_CANNOT_APPLY == 3, "");
static_assert(LINK_OK == 0 && LINK_SHORT == -1 && LINK_OS_ERROR == -2 && LINK_NO_PORT == -3, "");

TEST(StatusText, EveryStatusHasItsOwnLine)
{
    std::set<std::string> texts;
    for (int status : every_status) {
        const std::string text = brell_status_text(status);
        EXPECT_FALSE(text.empty()) << status;
        EXPECT_EQ(text.find('\n'), std::string::npos) << status;
        EXPECT_NE(text, "unknown status") << status;
        EXPECT_TRUE(texts.insert(text).second) << status << " shares its text: " << text;
    }
    // Nothing beyond the list has a text of its own.
    int known = 0;
    for (int status = -1000; status <= 0; status++)
        known += std::string(brell_status_text(status)) != "unknown status";
    EXPECT_EQ(known, status_count - 2);  // all but the two successes above 0
}

TEST(StatusText, CountsAndStrangersHaveALineToo)
{
    EXPECT_STREQ(brell_status_text(84), "success (a count)");
    EXPECT_STREQ(brell_status_text(-1000), "unknown status");
    EXPECT_STREQ(brell_status_text(INT32_MIN), "unknown status");
}

// A transport whose open answers with the status the test sets.
int open_answer;
int answer_open(brell_link*, const char*, uint32_t, char* reason, size_t size)
{
    snprintf(reason, size, "%s", open_answer == BRELL_OK ? "" : "told to fail");
    return open_answer;
}
int take_write(brell_link*, const uint8_t*, uint32_t count, uint32_t, uint32_t* handed)
{
    *handed = count;
    return BRELL_OK;
}
int no_read(brell_link*) { return BRELL_LINK_SHORT; }
void no_close(brell_link*) {}
const brell_link_ops answering = {answer_open, take_write, nullptr, no_read, no_close, 1};

// The module link numbers its open failures 1..3, whatever the library's
// statuses are; the display host reads them from the plug-in.
TEST(ModuleLink, OpenFailuresKeepTheirOwnNumbers)
{
    const struct {
        int library;
        OpenStatus module;
    } cases[] = {
        {BRELL_OK, 0},
        {BRELL_OPEN_CANNOT_OPEN, 1},
        {BRELL_OPEN_CANNOT_READ, 2},
        {BRELL_OPEN_CANNOT_APPLY, 3},
    };
    link_use_transport(&answering, nullptr);
    for (const auto& c : cases) {
        open_answer = c.library;
        EXPECT_EQ(link_open("tape", LINK_BAUD), c.module) << brell_status_text(c.library);
        EXPECT_EQ(brell_link_is_open(link_handle()), c.module == 0);
        link_close();
    }
    link_use_transport(nullptr, nullptr);
}

}  // namespace
