// Feeds arbitrary configuration descriptors to the driver's USB set-up: the descriptor reads, the
// walk over interfaces, alternates and endpoints, the configuration request and the alternate
// choice by policy must stay inside what the device sent, whatever its lengths and counts say.
#include <cstdint>

#include "driver/usbdev.h"
#include "driver/usbinfo.h"
#include "fuzz_host.h"
#include "scripted_device.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    fuzz::ScriptedDevice device;
    device.deviceDescriptor[17] = static_cast<std::uint8_t>(data[0] % 4);  // configurations offered
    device.configurationDescriptor.assign(data + 1, data + size);
    fuzz::DeviceContext context(device);
    USBINFO* info = context.ext().usbinfo;
    if (info == nullptr || !context.ext().usbdev->deviceReady) return 0;
    tagAlternatePolicy* policy = info->attributes;
    for (ULONG p : {kPolicyMax1st, kPolicyMin1st, kPolicyFit1st}) {
        if (policy != nullptr) policy->policy = p;
        info->Open();
        info->Close();
    }
    return 0;
}
