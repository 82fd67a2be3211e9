// Request handlers of the property sets: they forward to the property object of the device.
#include "driver/device_extension.h"
#include "driver/globals.h"
#include "driver/handlers.h"
#include "driver/property_process.h"
#include "driver/property_sets.h"
#include "driver/srb_extension.h"

namespace {
// Null when no device context exists, which each handler answers with STATUS_NO_SUCH_DEVICE.
CPropertyProcess* PropertiesOf()
{
    return g_devExt != nullptr ? g_devExt->propertyProcess : nullptr;
}

// Every handler completes its request here, with the status cast to NTSTATUS.
ULONG Answer(HW_STREAM_REQUEST_BLOCK* srb, long status)
{
    srb->Status = static_cast<NTSTATUS>(status);
    return SRB_RESULT_DONE;
}

// A get reports only bytes it wrote: none when it fails, except the size a size query asks for.
ULONG AnswerGet(HW_STREAM_REQUEST_BLOCK* srb, long status)
{
    if (status != STATUS_SUCCESS && status != STATUS_BUFFER_OVERFLOW) srb->ActualBytesTransferred = 0;
    return Answer(srb, status);
}
}  // namespace

ULONG GetDeviceProperty(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    CPropertyProcess* properties = PropertiesOf();
    // Cleared before the property object runs, so the count shows only what that object sets.
    srb->ActualBytesTransferred = 0;
    return AnswerGet(srb, properties != nullptr ? properties->GetDeviceProperty(srb) : STATUS_NO_SUCH_DEVICE);
}

ULONG SetDeviceProperty(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    CPropertyProcess* properties = PropertiesOf();
    int result = 0;
    const long status = properties != nullptr ? properties->SetDeviceProperty(srb, &result) : STATUS_NO_SUCH_DEVICE;
    // A successful set reports kValuePropertyBytes whatever the property; any failure reports
    // none.
    srb->ActualBytesTransferred = status == STATUS_SUCCESS ? kValuePropertyBytes : 0;
    return Answer(srb, status);
}

ULONG GetStreamProperty(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    CPropertyProcess* properties = PropertiesOf();
    srb->ActualBytesTransferred = 0;
    return AnswerGet(srb, properties != nullptr ? properties->GetStreamProperty(srb) : STATUS_NO_SUCH_DEVICE);
}

ULONG SetStreamProperty(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    CPropertyProcess* properties = PropertiesOf();
    int result = 0;
    // The byte count is left as the request brought it.
    return Answer(srb, properties != nullptr ? properties->SetStreamProperty(srb, &result) : STATUS_NO_SUCH_DEVICE);
}
