// APS::SidReadData: a still-image client's read, of stored data in still-camera mode or of one
// live frame, processed by the driver or passed on raw.
#include <atomic>
#include <cstring>

#include "driver/aps.h"
#include "driver/device_extension.h"
#include "driver/fbproc.h"
#include "driver/globals.h"
#include "driver/still_image_device.h"
#include "driver/usbdev.h"

namespace {

constexpr ULONG kPowerWaking = 2;
// Longest raw frame of each resolution of the still-image stream.
constexpr ULONG kStillFrameLimit[3] = {307212, 76812, 19212};

ULONG FrameLimit()
{
    const LONG index = g_sid != nullptr ? g_sid->resolutionIndex.load() : 0;
    return index >= 0 && index < 3 ? kStillFrameLimit[index] : kStillFrameLimit[0];
}

}  // namespace

NTSTATUS APS::SidReadData(HW_STREAM_REQUEST_BLOCK* request)
{
    USBDEV* usb = devExt->usbdev;
    request->ActualBytesTransferred = 0;
    KSSTREAM_HEADER* header = request->CommandData.DataBufferArray;
    if (header == nullptr || request->NumberOfBuffers == 0) return STATUS_SUCCESS;
    header->DataUsed = 0;
    if (g_Power_Sleep_Status == kPowerWaking) usb->g_Run();
    if (usb->isoVideo && !usb->recovering && decodeErrors > kDecodeRetryLimit) {
        // The buffer was not written: it reports nothing rather than a full image.
        SwitchToBulkVideo(request, header);
        return STATUS_SUCCESS;
    }
    if (usb->dscMode) return ReadStillData(request, header);
    ReadLiveStill(request, header);
    return STATUS_SUCCESS;
}

NTSTATUS APS::ReadStillData(HW_STREAM_REQUEST_BLOCK* request, KSSTREAM_HEADER* header)
{
    USBDEV* usb = devExt->usbdev;
    // One read is one bulk transfer into one ring slot: longer ones are refused, not cut.
    if (header->FrameExtent > usb->MaxStillRead() || header->Data == nullptr) return STATUS_INVALID_BUFFER_SIZE;
    ULONG bytes = 0;
    usb->FrameBufGet_DSC(&header->PresentationTime.Time, header->FrameExtent, &bytes,
                         static_cast<UCHAR*>(header->Data));
    if (bytes != 0) usb->FrameBufRet();
    header->DataUsed = bytes;
    request->ActualBytesTransferred = bytes;
    if (bytes == 0) {
        ULONG port = 0;
        if (!NT_SUCCESS(usb->hwgetPortStatus(&port)) || !(port & USBD_PORT_CONNECTED))
            return STATUS_DEVICE_NOT_CONNECTED;
    }
    return STATUS_SUCCESS;
}

void APS::ReadLiveStill(HW_STREAM_REQUEST_BLOCK* request, KSSTREAM_HEADER* header)
{
    USBDEV* usb = devExt->usbdev;
    // Without frames (skipping, or no buffers yet) nothing is written and nothing is reported.
    if (usb->skipFrames || !usb->buffersAllocated || header->Data == nullptr) return;
    TakenFrame frame;
    frame.buffer = usb->FrameBufGet(&header->PresentationTime.Time, &frame.length, &frame.quality, &frame.sequence);
    if (frame.length > FrameLimit()) frame.length = FrameLimit();
    framesRequested = framesRequested + 1 >= kReadCountWrap ? 0 : framesRequested + 1;
    if (frame.buffer == nullptr) return;

    if (usb->fullInitOnRun) {
        // The pipeline writes a whole image: a smaller buffer gets none.
        if (header->FrameExtent < attributes->imageSize) {
            usb->FrameBufRet();
            return;
        }
        const Outcome outcome = DeliverFrame(request, header, frame, Trailer::kBase256);
        decodeErrors = outcome == Outcome::kDecodeError ? decodeErrors + 1 : 0;
        if (outcome == Outcome::kNoFrame) {
            header->DataUsed = 0;
            return;
        }
        const bool shellRan = frame.length > kShortFrameBytes && framesDelivered > 1 && header->DataUsed != 0;
        if (shellRan) {
            // A snapshot press is reported once, in bit 0 of the next processed image.
            auto* image = static_cast<UCHAR*>(header->Data);
            if (InterlockedCompareExchange(&usb->snapshotFlag, usb->snapshotIdle, usb->snapshotPressed) ==
                usb->snapshotPressed) {
                image[0] |= 0x01;
            } else {
                image[0] &= static_cast<UCHAR>(~0x01);
            }
        }
    } else {
        ++framesDelivered;
        // The raw frame and its trailer must fit the client's buffer whole.
        if (frame.length + kTrailerBytes > header->FrameExtent) {
            usb->FrameBufRet();
            return;
        }
        auto* out = static_cast<UCHAR*>(header->Data);
        std::memcpy(out, frame.buffer, frame.length);
        AppendTrailer(out + frame.length, frame.quality, Trailer::kBase255);
        header->DataUsed = frame.length + kTrailerBytes;
        framesRequested = framesRequested + 1 >= kReadCountWrap ? 0 : framesRequested + 1;
        usb->FrameBufRet();
    }
    request->ActualBytesTransferred = header->DataUsed;
}
