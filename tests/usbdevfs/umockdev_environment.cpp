// Every test of a program linked with this skips, saying why, when it does not run under umockdev-wrapper.
#include <gtest/gtest.h>

#include "umockdev_camera.h"

namespace {

class UmockdevEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string why;
        if (!usbdevfs::UmockdevCamera::Available(why)) GTEST_SKIP() << why;
    }
};

[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new UmockdevEnvironment());

}  // namespace
