// Message boxes go to the installed sink, or as one line to standard error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "user/message_box.h"

namespace {

// One sink call's arguments, held as owned strings so the test can check them after the call has
// returned.
struct Shown {
    std::string caption;
    std::string text;
    UINT type;
};

// Matches the sink's signature: the context is the vector handed to SetMessageSink, and each
// message box appends one entry.
void Record(void* context, const char* caption, const char* text, UINT type)
{
    static_cast<std::vector<Shown>*>(context)->push_back({caption, text, type});
}

TEST(MessageBox, SinkGetsBothKindsAndDefaultWritesOneLine)
{
    std::vector<Shown> shown;
    SetMessageSink(Record, &shown);
    EXPECT_EQ(MessageBoxA(nullptr, "plain", "Caption", MB_OK | MB_ICONINFORMATION), IDOK);
    EXPECT_EQ(AfxMessageBox("framework"), IDOK);
    // Removing the sink before the checks sends later boxes to standard error, and the final check
    // proves they no longer reach the vector.
    SetMessageSink(nullptr, nullptr);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].caption, "Caption");
    EXPECT_EQ(shown[0].text, "plain");
    // Only MB_ICONINFORMATION is expected because MB_OK contributes no bits to the type.
    EXPECT_EQ(shown[0].type, MB_ICONINFORMATION);
    // AfxMessageBox takes no caption, so the sink gets the program's short name instead.
    EXPECT_EQ(shown[1].caption, program_invocation_short_name);
    EXPECT_EQ(shown[1].text, "framework");

    testing::internal::CaptureStderr();
    MessageBoxA(nullptr, "to stderr", "Cap", MB_OK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cap: to stderr\n");
    EXPECT_EQ(shown.size(), 2u);
}

}  // namespace
