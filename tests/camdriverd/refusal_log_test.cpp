// Refused connections are logged at most once a second per user, with a count of the rest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "refusal_log.h"

namespace camdriverd::test {
namespace {

using namespace std::chrono_literals;

TEST(RefusalLog, OneLineASecondPerUserWithTheCountOfTheRest)
{
    std::vector<std::string> lines;
    RefusalLog log([&](const std::string& line) { lines.push_back(line); });
    const auto t0 = RefusalLog::Clock::time_point{} + 100s;
    for (int i = 0; i < 1000; ++i) log.Refused(1001, "uid 1001 pid " + std::to_string(i), t0 + i * 1ms);
    log.Refused(1002, "uid 1002 pid 7", t0 + 500ms);
    ASSERT_EQ(lines.size(), 2u) << "one line for each user's first refusal";
    EXPECT_EQ(lines[0], "refused uid 1001 pid 0");
    EXPECT_EQ(lines[1], "refused uid 1002 pid 7");

    log.Flush(t0 + 999ms);
    EXPECT_EQ(lines.size(), 2u) << "nothing before the second is over";
    log.Flush(t0 + 1000ms);
    ASSERT_EQ(lines.size(), 3u) << "uid 1002 was refused once: no count line";
    EXPECT_EQ(lines[2], "refused uid 1001 999 more times since the last line");

    // The count line starts the user's next second: a refusal within it is counted, not written.
    log.Refused(1001, "uid 1001 pid 5000", t0 + 1500ms);
    EXPECT_EQ(lines.size(), 3u);
    log.Refused(1001, "uid 1001 pid 5001", t0 + 2100ms);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], "refused uid 1001 pid 5001 (and 1 more refusals of this user since the last line)");
    log.Flush(t0 + 10s);
    log.Refused(1001, "uid 1001 pid 6000", t0 + 10s + 1ms);
    EXPECT_EQ(lines.size(), 5u) << "a quiet user starts afresh";
}

}  // namespace
}  // namespace camdriverd::test
