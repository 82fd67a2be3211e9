// Test support: a device context over the simulated camera with the coordinator's colour objects created.
#pragma once

#include <gtest/gtest.h>

#include "driver/asic_sensor_control.h"
#include "driver/fbproc.h"
#include "camera/sim_usb_backend.h"
#include "sim_backend_support.h"
#include "transport_fixture.h"

namespace driver_test {

// The camera, the device context and FBPROC's colour objects as a first stream run creates them.
class CameraControlFixture : public ::testing::Test {
protected:
    CameraControlFixture() : backend(QuietCamera()), dut(backend) {}

    void SetUp() override
    {
        ASSERT_EQ(fbproc().InitColorObject(), 1);
        ASSERT_NE(fbproc().control, nullptr);
    }

    FBPROC& fbproc() { return *dut.ext().fbproc; }
    CAsicSensorControl& control() { return *fbproc().control; }
    camera::SimCamera& cam() { return backend.camera(); }

    kernel::SimUsbBackend backend;
    DeviceUnderTest dut;
};

}  // namespace driver_test
