// Device lifecycle: initialize and uninitialize handlers, unload, creation orders and the dispatch interception.
#include "driver/device_extension.h"

#include <gtest/gtest.h>

#include "driver/aps.h"
#include "driver/cv_stream.h"
#include "driver/fbproc.h"
#include "driver/globals.h"
#include "driver/handlers.h"
#include "driver/property_process.h"
#include "driver/srb_extension.h"
#include "driver/still_device_contract.h"
#include "driver/still_image_device.h"
#include "camera/sim_usb_backend.h"
#include "transport_fixture.h"

namespace driver_test {
namespace {

// Camera options with stored pictures turned off. The failing-configuration test starts from these
// and changes one field.
camera::CameraOptions Quiet()
{
    camera::CameraOptions options;
    options.storedPictures = false;
    return options;
}

// An initialize request as the stream class sends it, for the bus's device.
struct InitializeRequest {
    // Points the SRB at both the configuration block and the adapter extension, which
    // InitializeDevice reads and fills. The members are initialised before this body runs, even
    // though they are declared after it.
    explicit InitializeRequest(kernel::UsbBus& bus)
    {
        config.PhysicalDeviceObject = bus.PhysicalDeviceObject();
        srb.Command = SRB_INITIALIZE_DEVICE;
        srb.CommandData.ConfigInfo = &config;
        srb.HwDeviceExtension = &adapter;
    }
    PORT_CONFIGURATION_INFORMATION config{};
    HW_STREAM_REQUEST_BLOCK srb{};
    // A successful initialize stores devExt and powerState here.
    AdapterDeviceExtension adapter{};
};

TEST(DeviceLifecycle, InitializeBuildsEverythingWritesTheStartValuesAndUnloadReleasesAll)
{
    UseTemporaryRegistry();
    kernel::SimUsbBackend backend(Quiet());
    kernel::UsbBus bus(backend);
    // The baseline is taken before initialize, so the last check proves that Unload returned every
    // pool allocation that initialize made.
    const long before = kernel::PoolOutstandingAllocations();
    InitializeRequest request(bus);
    // Only a first, successful initialize adds SRB_RESULT_NEW_STATE to the done result.
    EXPECT_EQ(InitializeDevice(&request.srb, nullptr), SRB_RESULT_DONE | SRB_RESULT_NEW_STATE);
    EXPECT_EQ(request.srb.Status, STATUS_SUCCESS);
    ASSERT_NE(g_devExt, nullptr);
    ASSERT_NE(g_sid, nullptr);
    EXPECT_EQ(request.adapter.devExt, g_devExt);
    EXPECT_EQ(request.adapter.powerState, PowerDeviceD0);
    CDeviceExtension& ext = *g_devExt;
    EXPECT_EQ(ext.usbDeviceObject, bus.PhysicalDeviceObject());
    for (const void* object : {static_cast<const void*>(ext.usbdev), static_cast<const void*>(ext.usbinfo),
                               static_cast<const void*>(ext.cvstream), static_cast<const void*>(ext.aps),
                               static_cast<const void*>(ext.propertyProcess), static_cast<const void*>(ext.fbproc)}) {
        EXPECT_NE(object, nullptr);
    }
    EXPECT_EQ(ext.propertyProcess->vendorId, 0x5A56) << "the ids come from the device descriptor USBINFO read";
    EXPECT_EQ(ext.propertyProcess->productId, 0x5053);
    // The USBINFO attributes pointer aims into the property block's alternate field, so the two
    // read and write one shared value.
    EXPECT_EQ(ext.usbinfo->attributes, &ext.propertyProcess->GetPointerToProperties()->alternate);
    EXPECT_TRUE(backend.camera().configured());
    // Initialize writes 0 to each of the three start values: open request, connect and snapshot.
    for (const char* name :
         {still_device::kOpenRequestValueName, still_device::kConnectValueName, still_device::kSnapshotValueName}) {
        EXPECT_EQ(ReadDriverValue(name), std::optional<std::uint32_t>(0)) << name;
    }
    // The context already exists, so this second initialize is refused and returns only
    // SRB_RESULT_DONE.
    EXPECT_EQ(InitializeDevice(&request.srb, nullptr), SRB_RESULT_DONE);
    EXPECT_EQ(request.srb.Status, STATUS_NO_SUCH_DEVICE) << "a second initialize";

    HW_STREAM_REQUEST_BLOCK uninit{};
    uninit.Command = SRB_UNINITIALIZE_DEVICE;
    // Uninitialize writes kConnectGone to the connect value and sets g_HWError to 1, which the
    // next lines check.
    EXPECT_EQ(UninitializeDevice(&uninit, nullptr), SRB_RESULT_DONE | SRB_RESULT_NEW_STATE);
    EXPECT_EQ(uninit.Status, STATUS_SUCCESS);
    EXPECT_EQ(ReadDriverValue(still_device::kConnectValueName),
              std::optional<std::uint32_t>(still_device::kConnectGone));
    EXPECT_EQ(g_HWError, 1u);
    Unload();
    EXPECT_EQ(g_devExt, nullptr);
    EXPECT_EQ(g_sid, nullptr);
    EXPECT_FALSE(backend.camera().configured()) << "the destructor unconfigured the device";
    EXPECT_EQ(kernel::PoolOutstandingAllocations(), before);
    // g_HWError is a global, so it is put back to 0 for the tests that follow.
    g_HWError = 0;
}

TEST(DeviceLifecycle, InitializeWithAFailingConfigurationFailsAndUnloadFreesTheHalfBuiltContext)
{
    UseTemporaryRegistry();
    camera::CameraOptions options = Quiet();
    // With refusedAlternate set to 0, configuration fails inside initialize.
    options.refusedAlternate = 0;
    kernel::SimUsbBackend backend(options);
    kernel::UsbBus bus(backend);
    const long before = kernel::PoolOutstandingAllocations();
    InitializeRequest request(bus);
    EXPECT_EQ(InitializeDevice(&request.srb, nullptr), SRB_RESULT_DONE);
    EXPECT_EQ(request.srb.Status, STATUS_NO_SUCH_DEVICE);
    ASSERT_NE(g_devExt, nullptr) << "the context stays until unload";
    // The half-built context shows the device was never marked ready, and no still-image device
    // was created.
    EXPECT_EQ(g_devExt->usbdev->deviceReady.load(), 0u);
    EXPECT_EQ(g_sid, nullptr);
    HW_STREAM_REQUEST_BLOCK uninit{};
    // Uninitialize is still sent first, as it would be after any initialize. Unload then frees the
    // half-built context.
    UninitializeDevice(&uninit, nullptr);
    Unload();
    EXPECT_EQ(g_devExt, nullptr);
    EXPECT_EQ(kernel::PoolOutstandingAllocations(), before) << "zero outstanding pool allocations";
    g_HWError = 0;
}

TEST(DeviceLifecycle, InitializeWithAccessRangesOrNoDeviceObjectIsRefused)
{
    UseTemporaryRegistry();
    kernel::SimUsbBackend backend(Quiet());
    kernel::UsbBus bus(backend);
    InitializeRequest request(bus);
    // One access range is enough for the request to be refused before any context is allocated,
    // which the next checks confirm.
    request.config.NumberOfAccessRanges = 1;
    EXPECT_EQ(InitializeDevice(&request.srb, nullptr), SRB_RESULT_DONE);
    EXPECT_EQ(request.srb.Status, STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(g_devExt, nullptr);
    request.config.NumberOfAccessRanges = 0;
    request.config.PhysicalDeviceObject = nullptr;
    EXPECT_EQ(InitializeDevice(&request.srb, nullptr), SRB_RESULT_DONE);
    EXPECT_EQ(request.srb.Status, STATUS_NO_SUCH_DEVICE);
    // Unload also runs when no context exists, and leaves g_devExt null.
    Unload();
    EXPECT_EQ(g_devExt, nullptr);
}

TEST(DeviceLifecycle, FailedAllocationsAtEveryStepLeaveNothingBehind)
{
    UseTemporaryRegistry();
    kernel::SimUsbBackend backend(Quiet());
    kernel::UsbBus bus(backend);
    const long before = kernel::PoolOutstandingAllocations();
    int failed = 0;
    // Round n fails the nth pool allocation, so each allocation initialize makes up to 40 is
    // failed in one round. The loop requires more than five failing rounds, and the pool must
    // return to its baseline after every round.
    for (long n = 1; n <= 40; ++n) {
        InitializeRequest request(bus);
        kernel::PoolFailAllocation(n);
        InitializeDevice(&request.srb, nullptr);
        // Failure injection is turned off before Unload, so the cleanup path allocates and frees
        // normally.
        kernel::PoolFailAllocation(0);
        if (request.srb.Status != STATUS_SUCCESS) ++failed;
        Unload();
        EXPECT_EQ(kernel::PoolOutstandingAllocations(), before) << "allocation " << n;
    }
    EXPECT_GT(failed, 5);
}

// The driver object that the hook test builds, hooks and deletes.
DRIVER_OBJECT* g_testDriver = nullptr;
int g_classCreates = 0;

// Create routine installed before Hook. It counts each call and completes the IRP with success, so
// send returns STATUS_SUCCESS for the class device.
NTSTATUS ClassCreate(DEVICE_OBJECT*, IRP* irp)
{
    ++g_classCreates;
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

TEST(DeviceLifecycle, HookRoutesOnlyTheStillImageDevicesRequestsAndUnhookRestores)
{
    g_testDriver = kernel::IoCreateDriverObject("hooktest");
    g_testDriver->MajorFunction[IRP_MJ_CREATE] = ClassCreate;
    PDRIVER_DISPATCH original[IRP_MJ_MAXIMUM_FUNCTION + 1];
    // Snapshot of the whole dispatch table. It is compared after Unhook to show that every entry
    // is back.
    std::copy(std::begin(g_testDriver->MajorFunction), std::end(g_testDriver->MajorFunction), original);
    DEVICE_OBJECT* classDevice = nullptr;
    DEVICE_OBJECT* stillDevice = nullptr;
    ASSERT_EQ(IoCreateDevice(g_testDriver, 16, nullptr, FILE_DEVICE_KS, 0, FALSE, &classDevice), STATUS_SUCCESS);
    ASSERT_EQ(IoCreateDevice(g_testDriver, sizeof(StillDeviceExtension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE,
                             &stillDevice),
              STATUS_SUCCESS);
    // The marker in the device extension is what marks this device as a still-image device. The
    // class device's 16-byte extension is left as allocated.
    static_cast<StillDeviceExtension*>(stillDevice->DeviceExtension)->marker = kStillImageMarker;

    // Hook returns the driver it was given and replaces the create entry. The replaced routine is
    // kept in g_Dispatch[0].
    EXPECT_EQ(Hook(g_testDriver), g_testDriver);
    EXPECT_NE(g_testDriver->MajorFunction[IRP_MJ_CREATE], ClassCreate);
    EXPECT_EQ(g_Dispatch[0], ClassCreate);
    // Builds a one-location create IRP, passes it to the device and frees it after the call
    // returns its status.
    auto send = [](DEVICE_OBJECT* device) {
        IRP* irp = IoAllocateIrp(1, FALSE);
        IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_CREATE;
        NTSTATUS status = IoCallDriver(device, irp);
        IoFreeIrp(irp);
        return status;
    };
    EXPECT_EQ(send(classDevice), STATUS_SUCCESS);
    EXPECT_EQ(g_classCreates, 1) << "the stream class's device still reaches its own routine";
    // Without a StillImageDevice behind it the open is refused as for a device being deleted.
    EXPECT_EQ(send(stillDevice), STATUS_DELETE_PENDING);
    EXPECT_EQ(g_classCreates, 1) << "the still-image device's request is not the stream class's";

    // Unhook also returns the driver. The next check shows that it puts back the whole table, not
    // just the create entry.
    EXPECT_EQ(Unhook(g_testDriver), g_testDriver);
    EXPECT_TRUE(std::equal(std::begin(original), std::end(original), std::begin(g_testDriver->MajorFunction)));
    IoDeleteDevice(stillDevice);
    IoDeleteDevice(classDevice);
    kernel::IoDeleteDriverObject(g_testDriver);
}

}  // namespace
}  // namespace driver_test
