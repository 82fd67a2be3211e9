// The open and close handlers of the video stream: format and settings, the streaming alternate, the frame ring.
#include <atomic>

#include "driver/aps.h"
#include "driver/cv_stream.h"
#include "driver/device_extension.h"
#include "driver/driver_registry.h"
#include "driver/fbproc.h"
#include "driver/globals.h"
#include "driver/handlers.h"
#include "driver/property_process.h"
#include "driver/sm.h"
#include "driver/still_image_device.h"
#include "driver/usbdev.h"

namespace {

// Packet size the frame reader is set up with when video comes over the bulk pipe.
constexpr ULONG kBulkVideoPacketSize = 1007;

// The average time per frame the client asks for, 0 when the request carries no video-info format.
LONGLONG RequestedFrameInterval(const KSDATAFORMAT* format)
{
    // The size check keeps the read of AvgTimePerFrame inside the format buffer the client
    // supplied.
    if (format == nullptr || format->FormatSize < sizeof(KSDATAFORMAT) + kVideoInfoFixedBytes) return 0;
    return reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER*>(format)->VideoInfoHeader.AvgTimePerFrame;
}

// The open and close handlers use all six objects without further checks, so each one must exist.
bool HasDevice()
{
    return g_devExt != nullptr && g_devExt->usbdev != nullptr && g_devExt->cvstream != nullptr &&
           g_devExt->aps != nullptr && g_devExt->propertyProcess != nullptr && g_devExt->fbproc != nullptr;
}

// The streaming alternate; one port reset and a second try when the first fails.
NTSTATUS OpenVideoPipe(USBDEV* usb, ULONG* packetSize)
{
    // packetSize is passed by address; whatever value it holds afterwards is what OpenStream
    // stores and hands to APS and InitStream.
    NTSTATUS status = usb->OpenStream(packetSize);
    if (NT_SUCCESS(status)) return status;
    usb->USB_ResetPort();
    status = usb->OpenStream(packetSize);
    // The store is atomic; the next OpenStream clears the flag again.
    if (!NT_SUCCESS(status)) std::atomic_ref<ULONG>(usb->unplugged).store(1);
    return status;
}

}  // namespace

ULONG OpenStream(HW_STREAM_REQUEST_BLOCK* srb, SM* sm)
{
    if (!HasDevice()) {
        srb->Status = STATUS_NO_SUCH_DEVICE;
        return SRB_RESULT_DONE;
    }
    USBDEV* usb = g_devExt->usbdev;
    APS* aps = g_devExt->aps;
    CCVStream* stream = g_devExt->cvstream;
    CPropertyProcess* properties = g_devExt->propertyProcess;
    // Refused before anything is touched: a stream another client has open keeps its interval and counters.
    if (g_DeviceInUse || !usb->deviceReady) {
        srb->Status = STATUS_INSUFFICIENT_RESOURCES;
        return SRB_RESULT_DONE;
    }
    const LONGLONG requested = RequestedFrameInterval(srb->CommandData.OpenFormat);
    if (!StillImageClientOpen()) {
        // For a video client only: set when the stream ran before and the interval now differs.
        // For example, wasRunning 1, an old interval of 333333 and a requested 666666 give 1.
        // PrepareRun reads it.
        aps->intervalChanged = aps->wasRunning && requested != static_cast<LONGLONG>(aps->frameInterval) ? 1 : 0;
    }
    // Stored even when it is 0 and even for a still-image client.
    aps->frameInterval = static_cast<ULONG>(requested);
    aps->altInterval = kAltFrameInterval;
    // Counters and the failure state are reset before anything is opened, so values from an
    // earlier session do not carry into this one.
    usb->resetParameter();
    aps->resetParameter();
    std::atomic_ref<ULONG>(usb->unplugged).store(0);
    g_devExt->ClearFailure();
    g_devExt->SetFailure(0);

    // Each step runs only if the one before succeeded. On failure the opened steps are undone in
    // reverse order: APS, then the USB stream, then the stream object, then the properties.
    NTSTATUS status = stream->OpenStream(srb);
    if (NT_SUCCESS(status)) {
        properties->Open(stream->GetOpenStreamResolution());
        // With bulk video this fixed size stays; with isochronous video the value left by the pipe
        // open is used.
        ULONG packetSize = kBulkVideoPacketSize;
        if (usb->isoVideo) status = OpenVideoPipe(usb, &packetSize);
        if (NT_SUCCESS(status)) {
            usb->isoPacketSize = packetSize;
            const ULONG number = srb->StreamObject != nullptr ? srb->StreamObject->StreamNumber : 0;
            status = aps->OpenStream(packetSize, number);
            if (NT_SUCCESS(status)) {
                status = usb->InitStream(packetSize);
                if (NT_SUCCESS(status)) {
                    // Only a full success enters STOP, marks the device in use and reports a new
                    // state.
                    sm->streamState = KSSTATE_STOP;
                    g_DeviceInUse = 1;
                    srb->Status = STATUS_SUCCESS;
                    return SRB_RESULT_NEW_STATE | SRB_RESULT_DONE;
                }
                aps->CloseStream();
            }
        }
        usb->CloseStream();
        stream->CloseStream(srb);
    }
    // Reached on every failure, including a failed stream open that happens before the properties
    // were opened.
    properties->Close();
    srb->Status = status;
    return SRB_RESULT_DONE;
}

ULONG CloseStream(HW_STREAM_REQUEST_BLOCK* srb, SM* sm)
{
    // Teardown runs only for a stream that was opened and only when the device objects exist;
    // otherwise only the in-use flag is cleared and success reported.
    if (sm != nullptr && sm->streamState != kStreamStateNone && HasDevice()) {
        USBDEV* usb = g_devExt->usbdev;
        FBPROC* fbproc = g_devExt->fbproc;
        usb->runDoneThisOpen = 0;
        // Capture stops before the properties, the stream and the pipe are closed.
        usb->Stop();
        usb->cameraStarted = 0;
        usb->skipFrames = 1;
        g_devExt->propertyProcess->Close();
        usb->ShutdownStream();
        if (usb->isoVideo) usb->CloseStream();
        g_devExt->cvstream->CloseStream(srb);
        // These flags are set back for the next open: a full init on the next run and compression
        // on, with dscMode and recovering cleared.
        usb->fullInitOnRun = 1;
        usb->compressionOn = 1;
        usb->dscMode = 0;
        usb->recovering = 0;
        std::atomic_ref<ULONG>(fbproc->frameProcessed).store(0);
        // Both registry values are written as 0.
        WriteDriverDword(still_device::kVideoRunningValueName, 0);
        WriteDriverDword(still_device::kSnapshotValueName, 0);
        fbproc->droppedFramesMode = 0;
        g_devExt->aps->droppedFramesFlag = 0;
        sm->streamState = kStreamStateNone;
    }
    g_DeviceInUse = 0;
    srb->Status = STATUS_SUCCESS;
    // Pending reads are flushed and a state change is reported even when nothing was torn down.
    return SRB_RESULT_FLUSH_READS | SRB_RESULT_NEW_STATE | SRB_RESULT_DONE;
}
