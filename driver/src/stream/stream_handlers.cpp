// Request handlers that answer from the video stream object: stream information, formats, state and master clock.
#include "../request/device_hooks.h"
#include "driver/aps.h"
#include "driver/cv_stream.h"
#include "driver/device_extension.h"
#include "driver/globals.h"
#include "driver/handlers.h"
#include "driver/setting_defaults.h"
#include "driver/sm.h"
#include "driver/usbdev.h"

namespace {
// Null when either the device extension or its stream object is missing; every handler below turns
// that into STATUS_NO_SUCH_DEVICE.
CCVStream* StreamOf()
{
    return g_devExt != nullptr ? g_devExt->cvstream : nullptr;
}

// Records the status and completes the request at once, so none of these handlers leaves a request
// pending.
ULONG Answer(HW_STREAM_REQUEST_BLOCK* srb, NTSTATUS status)
{
    srb->Status = status;
    return SRB_RESULT_DONE;
}
}  // namespace

ULONG GetStreamState(HW_STREAM_REQUEST_BLOCK* srb, SM* sm)
{
    CCVStream* stream = StreamOf();
    // The current state comes from the serializer, so the serializer is needed as well as the
    // stream.
    if (stream == nullptr || sm == nullptr) return Answer(srb, STATUS_NO_SUCH_DEVICE);
    return Answer(srb, stream->GetStreamState(srb, sm->streamState));
}

ULONG OpenMasterClock(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    CCVStream* stream = StreamOf();
    return Answer(srb, stream != nullptr ? stream->IndicateMasterClock(srb) : STATUS_NO_SUCH_DEVICE);
}

ULONG CloseMasterClock(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    CCVStream* stream = StreamOf();
    return Answer(srb, stream != nullptr ? stream->CloseMasterClock(srb) : STATUS_NO_SUCH_DEVICE);
}

ULONG ProposeDataFormat(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    CCVStream* stream = StreamOf();
    return Answer(srb, stream != nullptr ? stream->ProposeDataFormat(srb) : STATUS_NO_SUCH_DEVICE);
}

// The new format replaces the open one; the frame ring is reopened and the video pool restarted
// in every case. A refused format is reported as refused (the stream keeps its format).
ULONG SetDataFormat(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    CCVStream* stream = StreamOf();
    // A non-null stream means g_devExt itself is non-null, so its other members can be read after
    // the first test.
    if (stream == nullptr || g_devExt->usbdev == nullptr || g_devExt->aps == nullptr)
        return Answer(srb, STATUS_NO_SUCH_DEVICE);
    USBDEV* usb = g_devExt->usbdev;
    // Runs before the stream looks at the new format, whether or not the format is then accepted.
    usb->PreSetDataFormat();
    const NTSTATUS accepted = stream->SetDataFormat(srb);
    if (NT_SUCCESS(accepted)) {
        // Without a stream object in the request, the stream number APS already holds is reused.
        g_devExt->aps->NewVideoFormat(srb->StreamObject != nullptr ? srb->StreamObject->StreamNumber
                                                                   : g_devExt->aps->streamNumber);
    }
    const NTSTATUS restarted = usb->SetDataFormat();
    // A refused format reports the refusal even when the restart succeeded; an accepted one
    // reports the restart's status.
    return Answer(srb, NT_SUCCESS(accepted) ? restarted : accepted);
}

ULONG GetStreamInfo(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    CCVStream* stream = StreamOf();
    return Answer(srb, stream != nullptr ? stream->GetStreamInfo(srb) : STATUS_NO_SUCH_DEVICE);
}

ULONG GetDataIntersection(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    // Called on every intersection request, before the stream is checked.
    ReadKeyParameter_Default();
    CCVStream* stream = StreamOf();
    return Answer(srb, stream != nullptr ? stream->GetDataIntersection(srb) : STATUS_NO_SUCH_DEVICE);
}

void IndicateMasterClockToDevice(bool hasClock)
{
    // Stored as 1 or 0; without a device the call does nothing.
    if (g_devExt != nullptr && g_devExt->usbdev != nullptr) g_devExt->usbdev->hasMasterClock = hasClock ? 1 : 0;
}
