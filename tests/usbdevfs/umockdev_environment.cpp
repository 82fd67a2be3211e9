// Every test of a program linked with this skips, saying why, when it does not run under umockdev-wrapper.
#include "sim_camera_over_libusb.h"

namespace {

[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new usbdevfs::UmockdevEnvironment());

}  // namespace
