// Test support: the driver initialized as the stream class leaves it, with the still-client poll
// running, and the steps of the camera library's use of the still-image device.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "capture_driver.h"
#include "driver/device_extension.h"
#include "driver/driver_registry.h"
#include "driver/globals.h"
#include "driver/still_device_contract.h"
#include "driver/usbdev.h"
#include "driver/still_image_device.h"
#include "still_client.h"

namespace driver_test {

// Waits until `done` holds, at most `limit`; true when it did.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline std::vector<std::uint8_t> Dword(std::uint32_t value)
{
    std::vector<std::uint8_t> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

// The poll runs every 50 ms; a request is taken within a few periods even on a loaded machine.
inline constexpr std::chrono::milliseconds kPollBound{1000};

class StillFixture : public ::testing::Test {
protected:
    explicit StillFixture(camera::CameraOptions options = camera::CameraOptions{}) : driver_(options) {}

    void SetUp() override
    {
        ASSERT_EQ(driver_.Adapter(SRB_INITIALIZE_DEVICE), STATUS_SUCCESS);
        driver_.Adapter(SRB_INITIALIZATION_COMPLETE);
    }

    // A client asks for the device through the registry; true once it can be opened.
    bool RequestDevice()
    {
        WriteDriverDword(still_device::kOpenRequestValueName, still_device::kOpenRequest);
        return WaitUntil([] { return StillClient::DevicePresent(); }, kPollBound);
    }

    // Waits for `passes` more whole passes of the poll (each 50 ms); true when they came.
    static bool PollPasses(ULONG passes)
    {
        const ULONG until = g_devExt->usbdev->pollPasses.load() + passes + 1;  // the current pass may be half done
        return WaitUntil([until] { return g_devExt->usbdev->pollPasses.load() >= until; }, kPollBound);
    }

    // The library's order from the open to the open stream.
    void OpenInClientOrder(StillClient& client, std::uint32_t resolution, std::uint32_t appProcesses)
    {
        ASSERT_TRUE(RequestDevice());
        ASSERT_EQ(client.Open(), STATUS_SUCCESS);
        client.Control(still_ioctl::kCloseStream, {}, 0);  // its failure is ignored
        ASSERT_EQ(client.Control(still_ioctl::kAPDecompress, Dword(appProcesses), 0).status, STATUS_SUCCESS);
        ASSERT_EQ(client.Control(still_ioctl::kCompressMode, Dword(1), 0).status, STATUS_SUCCESS);
        ASSERT_EQ(client.Control(still_ioctl::kAE, Dword(0), 0).status, STATUS_SUCCESS);
        ASSERT_EQ(client.Control(still_ioctl::kOpenStream, Dword(resolution), 0).status, STATUS_SUCCESS);
    }
    // Camera mode: 1 still camera, 0 PC camera (then the stream starts).
    void SetMode(StillClient& client, std::uint32_t mode)
    {
        ASSERT_EQ(client.Control(still_ioctl::kDSCMode, Dword(mode), 0).status, STATUS_SUCCESS);
        if (mode == 0) {
            ASSERT_EQ(client.Control(still_ioctl::kStart, {}, 0).status, STATUS_SUCCESS);
        }
    }
    void CloseInClientOrder(StillClient& client)
    {
        EXPECT_EQ(client.Control(still_ioctl::kCloseStream, {}, 0).status, STATUS_SUCCESS);
        EXPECT_EQ(client.Close(), STATUS_SUCCESS);
    }
    // One still-camera command packet; the reply comes back over it.
    StillResult Command(StillClient& client, std::uint8_t code, unsigned number = 0)
    {
        return client.Control(
            still_ioctl::kComBufferWrite,
            {code, static_cast<std::uint8_t>(number & 0xFF), static_cast<std::uint8_t>(number >> 8), 0, 0, 0}, 6);
    }

    CaptureDriver driver_;
};

}  // namespace driver_test
