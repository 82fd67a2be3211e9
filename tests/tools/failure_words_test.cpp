// Failures are told in words beside the status name; unknown ones keep the name alone.
#include "failure_words.h"

#include <gtest/gtest.h>

namespace {

TEST(FailureWords, WordsSitBesideTheStatusName)
{
    // Each case gives a step and a status, and a phrase the text must contain; the same
    // STATUS_IO_DEVICE_ERROR gets different words at Read and at Start.
    struct Case {
        camcap::Step step;
        NTSTATUS status;
        const char* words;
    };
    const Case cases[] = {
        {camcap::Step::Read, STATUS_IO_DEVICE_ERROR, "gave up on the camera"},
        {camcap::Step::Start, STATUS_IO_DEVICE_ERROR, "USB transfers kept failing"},
        {camcap::Step::Setting, STATUS_ACCESS_DENIED, "read-only"},
        {camcap::Step::Setting, STATUS_REGISTRY_IO_FAILED, "cannot be written"},
        {camcap::Step::Open, STATUS_UNSUCCESSFUL, "another program is probably capturing"},
        {camcap::Step::Read, STATUS_DEVICE_NOT_CONNECTED, "driver host (camdriverd) went away"},
    };
    for (const Case& c : cases) {
        const std::string text = camcap::FailureWords(c.step, c.status);
        EXPECT_NE(text.find(c.words), std::string::npos) << text;
        // Besides the words, each worded text must carry the status name in parentheses after
        // "(STATUS_".
        EXPECT_NE(text.find("(STATUS_"), std::string::npos) << text;
    }
    // Access denied has words only at the Setting step, so at Read it comes back as the bare
    // status name, with no words and no parentheses.
    EXPECT_EQ(camcap::FailureWords(camcap::Step::Read, STATUS_ACCESS_DENIED), "STATUS_ACCESS_DENIED")
        << "words belong to the step they describe";
}

}  // namespace
