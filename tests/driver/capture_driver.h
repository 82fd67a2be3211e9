// Test support: the driver loaded under the stream-class port with the simulated camera, and a capture client's requests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "driver/adapter.h"
#include "driver/aps.h"
#include "driver/globals.h"
#include "driver/property_sets.h"
#include "driver/stream_formats.h"
#include "kernel/ks.h"
#include "camera/sim_usb_backend.h"
#include "kernel/stream_class_port.h"
#include "kernel/usb_bus.h"
#include "registry_sandbox.h"
#ifdef CAMDEV_DRIVER_OVER_LIBUSB
#include "sim_camera_over_libusb.h"
#endif

namespace driver_test {

using namespace std::chrono_literals;

// Rows of the format table offered to capture clients.
constexpr int kVgaRow = 0;
// Indices into StreamFormat: row 0 is 640 x 480 and row 1 is 320 x 240.
constexpr int kQvgaRow = 1;

// Owns one simulated camera, the bus it sits on and the driver object registered with the
// stream-class port, and drives the driver only through port requests, as a capture client would.
// Each request is sent and then waited on for up to 20 s; a failed wait is reported as a test
// failure, and the request's status is returned either way.
class CaptureDriver {
public:
    // Members initialize in declaration order: backend_, then overLibusb_ when built over libusb,
    // then bus_, which wraps whichever backend is in use.
    explicit CaptureDriver(camera::CameraOptions options = NoStoredPictures())
        : backend_(options),
#ifdef CAMDEV_DRIVER_OVER_LIBUSB
          overLibusb_(backend_), bus_(overLibusb_.backend())
#else
          bus_(backend_)
#endif
    {
#ifdef CAMDEV_DRIVER_OVER_LIBUSB
        // An empty error string means the libusb path came up.
        EXPECT_EQ(overLibusb_.error(), "");
#endif
        UseFreshRegistry();  // settings saved by an earlier test do not carry over
        driver_ = kernel::IoCreateDriverObject("camdriver");
        // Order matters: the port is looked up from the driver object only after DriverEntry has
        // run, and the bus's physical device object is then added to it.
        EXPECT_EQ(DriverEntry(driver_, nullptr), STATUS_SUCCESS);
        port_ = kernel::StreamClassPort::Of(driver_);
        EXPECT_NE(port_, nullptr);
        EXPECT_EQ(port_->AddDevice(bus_.PhysicalDeviceObject()), STATUS_SUCCESS);
    }
    ~CaptureDriver()
    {
        // Uninitializes the device only while g_sm is set, then removes the port and deletes the
        // driver object; g_HWError is cleared so a hardware error seen in one test does not reach
        // the next.
        if (g_sm != nullptr) Adapter(SRB_UNINITIALIZE_DEVICE);
        kernel::StreamClassPort::Remove(driver_);
        kernel::IoDeleteDriverObject(driver_);
        g_HWError = 0;
    }
    // Not copyable: a copy would remove the same port and delete the same driver object twice.
    CaptureDriver(const CaptureDriver&) = delete;
    CaptureDriver& operator=(const CaptureDriver&) = delete;

    static camera::CameraOptions NoStoredPictures()
    {
        camera::CameraOptions options;
        options.storedPictures = false;
        return options;
    }

    kernel::SimUsbBackend& backend()
    {
        return backend_;
    }
    camera::SimCamera& camera()
    {
        return backend_.camera();
    }
    kernel::StreamClassPort& port()
    {
        return *port_;
    }

    // `state` is the device power state of a power request.
    NTSTATUS Adapter(SRB_COMMAND command, DEVICE_POWER_STATE state = PowerDeviceUnspecified)
    {
        auto request = port_->NewDeviceRequest(command);
        // state is used only for SRB_CHANGE_POWER_STATE; other commands leave DeviceState as the
        // port set it.
        if (command == SRB_CHANGE_POWER_STATE) request->srb.CommandData.DeviceState = state;
        port_->Send(*request);
        EXPECT_TRUE(request->Wait(20s)) << "adapter request " << command;
        return request->srb.Status;
    }

    // Opens the capture stream with a format of the table (the client's frame interval if given)
    // and gives it a master clock.
    NTSTATUS Open(int row, LONGLONG interval = 0)
    {
        format_.DataFormat = StreamFormat[row].DataRange;
        format_.DataFormat.FormatSize = sizeof(format_);
        format_.VideoInfoHeader = StreamFormat[row].VideoInfoHeader;
        // An interval of 0 keeps the row's default AvgTimePerFrame.
        if (interval != 0) format_.VideoInfoHeader.AvgTimePerFrame = interval;
        // Always stream number 0. format_ is a member because the open request points into it.
        stream_ = port_->NewStreamObject(0);
        auto open = port_->NewStreamRequest(stream_, SRB_OPEN_STREAM);
        open->srb.CommandData.OpenFormat = &format_.DataFormat;
        port_->Send(*open);
        EXPECT_TRUE(open->Wait(20s));
        // A failed open returns its status at once, and no master clock is given.
        if (!NT_SUCCESS(open->srb.Status)) return open->srb.Status;
        auto clock = port_->NewStreamRequest(stream_, SRB_INDICATE_MASTER_CLOCK);
        clock->srb.CommandData.MasterClockHandle = port_->NewMasterClock();
        // On success the status of the master-clock request is what Open returns.
        return Stream(*clock);
    }
    NTSTATUS Close()
    {
        return Stream(SRB_CLOSE_STREAM);
    }

    NTSTATUS SetState(KSSTATE state)
    {
        auto request = port_->NewStreamRequest(stream_, SRB_SET_STREAM_STATE);
        request->srb.CommandData.StreamState = state;
        return Stream(*request);
    }
    NTSTATUS GetState(KSSTATE* state)
    {
        auto request = port_->NewStreamRequest(stream_, SRB_GET_STREAM_STATE);
        const NTSTATUS status = Stream(*request);
        *state = request->srb.CommandData.StreamState;
        return status;
    }
    // Starts the stream as a graph does: acquire, pause, run.
    void Start()
    {
        // ASSERT_EQ in a helper returns from Start only; the calling test carries on unless it
        // checks for a fatal failure.
        ASSERT_EQ(SetState(KSSTATE_ACQUIRE), STATUS_SUCCESS);
        ASSERT_EQ(SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
        ASSERT_EQ(SetState(KSSTATE_RUN), STATUS_SUCCESS);
    }

    NTSTATUS Property(SRB_COMMAND command, const GUID& set, ULONG id, LONG* value)
    {
        KSPROPERTY_VALUE_S data{};
        // A GET unless the command is SRB_SET_DEVICE_PROPERTY.
        data.Property = {set, id, command == SRB_SET_DEVICE_PROPERTY ? KSPROPERTY_TYPE_SET : KSPROPERTY_TYPE_GET};
        // value is both input and output: it goes into the request, and whatever the driver leaves
        // in data.Value is written back after the wait.
        data.Value = *value;
        // The descriptor points at locals of this call; waiting on the request before returning
        // keeps them alive while the driver uses them.
        STREAM_PROPERTY_DESCRIPTOR descriptor{&data.Property, 0, &data, sizeof(data), sizeof(data)};
        auto request = port_->NewDeviceRequest(command);
        request->srb.CommandData.PropertyInfo = &descriptor;
        port_->Send(*request);
        EXPECT_TRUE(request->Wait(20s));
        *value = data.Value;
        return request->srb.Status;
    }

    struct Frame {
        NTSTATUS status = STATUS_PENDING;
        ULONG bytes = 0;
        CaptureHeader capture{};
        std::vector<std::uint8_t> image;
        // True when the driver set the data-discontinuity option flag on the read.
        bool discontinuity() const { return capture.header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY; }
    };
    // One capture read of an image buffer of the open format's size.
    Frame Read()
    {
        Frame frame;
        // The image buffer is zero-filled and sized to biSizeImage of the opened format, and
        // FrameExtent reports that same size, so a read of a correct client buffer is what is
        // tested.
        frame.image.assign(format_.VideoInfoHeader.bmiHeader.biSizeImage, 0);
        frame.capture.header.Size = sizeof(CaptureHeader);
        frame.capture.header.FrameExtent = static_cast<ULONG>(frame.image.size());
        frame.capture.header.Data = frame.image.data();
        auto request = port_->NewStreamRequest(stream_, SRB_READ_DATA);
        request->srb.CommandData.DataBufferArray = &frame.capture.header;
        request->srb.NumberOfBuffers = 1;
        port_->Send(*request);
        EXPECT_TRUE(request->Wait(20s)) << "read";
        frame.status = request->srb.Status;
        // The transferred byte count comes from the request block; the header's DataUsed stays in
        // capture.
        frame.bytes = request->srb.ActualBytesTransferred;
        return frame;
    }

private:
    // A stream request carrying no data, such as a close.
    NTSTATUS Stream(SRB_COMMAND command)
    {
        auto request = port_->NewStreamRequest(stream_, command);
        return Stream(*request);
    }
    NTSTATUS Stream(kernel::StreamRequest& request)
    {
        port_->Send(request);
        EXPECT_TRUE(request.Wait(20s)) << "stream request " << request.srb.Command;
        return request.srb.Status;
    }

    // Declared before bus_ because bus_ is built from it.
    kernel::SimUsbBackend backend_;
#ifdef CAMDEV_DRIVER_OVER_LIBUSB
    // The same camera reached through libusb and an emulated usbdevfs node instead of directly.
    usbdevfs::SimCameraOverLibusb overLibusb_;
#endif
    kernel::UsbBus bus_;
    DRIVER_OBJECT* driver_ = nullptr;
    kernel::StreamClassPort* port_ = nullptr;
    // The stream object of the last Open; Close, state changes and reads all go to it.
    HW_STREAM_OBJECT* stream_ = nullptr;
    // Kept for the stream's lifetime: the open request points into it, and Read sizes its buffer
    // from it.
    KS_DATAFORMAT_VIDEOINFOHEADER format_{};
};

}  // namespace driver_test
