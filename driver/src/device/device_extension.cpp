// The device-wide context: creation and destruction of the camera's device objects in their fixed orders.
#include "driver/device_extension.h"

#include "driver/aps.h"
#include "driver/cv_stream.h"
#include "driver/driver_registry.h"
#include "driver/fbproc.h"
#include "driver/property_process.h"
#include "driver/usbdev.h"
#include "driver/usbinfo.h"
#include "driver/still_device_contract.h"

namespace {
// Deletes the object and nulls the pointer, so a second release does nothing.
template <typename T>
void Release(T*& object)
{
    delete object;
    object = nullptr;
}
}  // namespace

CDeviceExtension::CDeviceExtension(HW_STREAM_REQUEST_BLOCK* request)
    : usbDeviceObject(nullptr), usbdev(nullptr), cvstream(nullptr), aps(nullptr), propertyProcess(nullptr),
      fbproc(nullptr), usbinfo(nullptr), resetCount(0), failure(0)
{
    // The physical device object is taken only when the request carries configuration information.
    PORT_CONFIGURATION_INFORMATION* config = request != nullptr ? request->CommandData.ConfigInfo : nullptr;
    if (config != nullptr) usbDeviceObject = config->PhysicalDeviceObject;
    cvstream = new CCVStream(this);
    usbdev = new USBDEV(this);
    // USBINFO is built from usbdev, so it exists only when usbdev does.
    if (usbdev != nullptr) usbinfo = new USBINFO(this, usbdev);
    // Vendor and product fall back to 0 when there is no USBINFO.
    USHORT vendor = usbinfo != nullptr ? usbinfo->deviceDescriptor.idVendor : 0;
    USHORT product = usbinfo != nullptr ? usbinfo->deviceDescriptor.idProduct : 0;
    propertyProcess = new CPropertyProcess(this, vendor, product);
    // APS and FBPROC both receive propertyProcess, so they are built after it.
    aps = new APS(this, CCVStream::GetNumberOfStream(), propertyProcess);
    fbproc = new FBPROC(this, propertyProcess);
    if (usbdev != nullptr) usbdev->SetPointerToAttributes();
    if (usbinfo != nullptr) usbinfo->SetPointerToAttributes();
}

CDeviceExtension::~CDeviceExtension()
{
    // Releases USBINFO before the USBDEV it was built from. The remaining objects follow in the
    // order shown.
    Release(usbinfo);
    Release(propertyProcess);
    Release(usbdev);
    Release(cvstream);
    Release(aps);
    Release(fbproc);
}

void CDeviceExtension::WriteUSB_UnplugMessage()
{
    // Stores the disconnected value under the connection value name.
    WriteDriverDword(still_device::kConnectValueName, still_device::kConnectGone);
}
