// APS::ReadData: a capture read takes the newest finished frame, decodes it into the client's buffer and stamps it.
#include <atomic>
#include <cstring>

#include "driver/aps.h"
#include "driver/kernel_time.h"
#include "driver/asic_sensor_control.h"
#include "driver/cv_stream.h"
#include "driver/device_extension.h"
#include "driver/fbproc.h"
#include "driver/globals.h"
#include "driver/io_irp.h"
#include "driver/property_process.h"
#include "driver/sm.h"
#include "driver/usbdev.h"
#include "imagelib/color_process_mmx.h"
#include "imagelib/raw_image_layout.h"
#include "kernel/sync.h"
#include "kernel/time.h"

namespace {

constexpr LONGLONG kFramePoll = 10000;  // 1 ms
constexpr ULONG kPowerWaking = 2;

// How the reader carves the coordinator's work buffers (allocated for 640 x 480):
// the frame copy and the raw image share the work buffer, the colour pipeline's rolling rows
// use the second region, white balance the small buffer.
constexpr ULONG kWorkWidth = 640;
constexpr ULONG kWorkHeight = 480;
constexpr SIZE_T kWorkPixels = SIZE_T{kWorkWidth} * kWorkHeight;
constexpr SIZE_T kFrameCopyRoom = 2 * kWorkPixels;
static_assert(kMaxFrameBytes + kTrailerBytes <= kFrameCopyRoom);
static_assert(kFrameCopyRoom + imagelib::RawImageBytes(kWorkWidth, kWorkHeight) <= 6 * kWorkPixels,
              "frame copy and raw image fit the work buffer");
static_assert(imagelib::AwbWorkElements(kWorkWidth, kWorkHeight) * sizeof(short) <= kWorkPixels * 6 / 4,
              "white-balance work fits the small buffer");

bool VideoPoolRunning(const USBDEV& usb)
{
    return usb.ioIrp != nullptr && std::atomic_ref<LONG>(usb.ioIrp->videoState).load() == kPoolRunning;
}

}  // namespace

void APS::AppendTrailer(UCHAR* at, ULONG q, Trailer trailer)
{
    if (trailer == Trailer::kBase256) {
        at[0] = static_cast<UCHAR>(q / 256);
        at[1] = static_cast<UCHAR>(q % 256);
    } else {
        at[0] = static_cast<UCHAR>(q / 255);
        at[1] = static_cast<UCHAR>((q % 256 + q / 255) % 256);
    }
}

NTSTATUS APS::ReadData(HW_STREAM_REQUEST_BLOCK* request)
{
    USBDEV* usb = devExt->usbdev;
    FBPROC* fbproc = devExt->fbproc;
    if (g_Power_Sleep_Status == kPowerWaking) usb->g_Run();
    request->ActualBytesTransferred = 0;
    // The stream class sends one buffer per read; only the first header is served.
    KSSTREAM_HEADER* header = request->CommandData.DataBufferArray;
    if (header == nullptr || request->NumberOfBuffers == 0) return STATUS_SUCCESS;
    // A camera the driver gave up on (reset too often) sends nothing more: the read says so at
    // once rather than waiting for a frame that cannot come.
    if (devExt->GetFailure() != 0) {
        header->DataUsed = 0;
        header->OptionsFlags = KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY;
        return STATUS_IO_DEVICE_ERROR;
    }

    if (usb->isoVideo && !usb->recovering && decodeErrors > kDecodeRetryLimit) {
        SwitchToBulkVideo(request, header);
        return STATUS_SUCCESS;
    }

    readStartTime = SystemTimeNow();
    readsServed = readsServed + 1 >= kReadCountWrap ? 0 : readsServed + 1;
    header->OptionsFlags = readsServed == 0 ? KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT : 0;
    header->PresentationTime.Numerator = 1;
    header->PresentationTime.Denominator = 1;

    bool delivered = false;
    if (usb->skipFrames) {
        header->DataUsed = 0;
    } else {
        framesRequested = framesRequested + 1 >= kReadCountWrap ? 0 : framesRequested + 1;
        LONGLONG pacing = 0;
        if (fbproc != nullptr && fbproc->droppedFramesMode) pacing = droppedFramesFlag ? altInterval : frameInterval;
        frameStartTime = SystemTimeNow();
        if (!usb->buffersAllocated) return STATUS_SUCCESS;
        for (;;) {
            bool cancelled = false;
            const TakenFrame frame = WaitForFrame(request, header, pacing, &cancelled);
            frameEndTime = SystemTimeNow();
            if (cancelled) {
                // Cancelled while it waited: it ends as a cancelled queued read does.
                header->DataUsed = 0;
                request->ActualBytesTransferred = 0;
                return STATUS_CANCELLED;
            }
            if (header->FrameExtent != attributes->imageSize) {
                // The slot goes back even so: a slot left taken is lost to the ring for good.
                if (frame.buffer != nullptr) usb->FrameBufRet();
                header->DataUsed = 0;
                break;
            }
            const Outcome outcome =
                frame.buffer != nullptr ? DeliverFrame(request, header, frame, Trailer::kBase255) : Outcome::kNoFrame;
            if (outcome == Outcome::kDecodeError) {
                const bool retry = decodeErrors < kDecodeRetryLimit;
                ++decodeErrors;
                if (retry) continue;
                header->Duration &= ~LONGLONG{0xFFFFFFFF};
            } else if (outcome == Outcome::kImage) {
                decodeErrors = 0;
            }
            if (outcome != Outcome::kImage) {
                header->DataUsed = 0;
                header->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY;
                request->ActualBytesTransferred = 0;
            }
            delivered = outcome == Outcome::kImage;
            break;
        }
    }
    StampTime(header);
    NumberPicture(header, delivered);
    Pace();
    return STATUS_SUCCESS;
}

// Stops the isochronous stream and restarts the camera on the bulk pipe; this read returns empty.
void APS::SwitchToBulkVideo(HW_STREAM_REQUEST_BLOCK* request, KSSTREAM_HEADER* header)
{
    USBDEV* usb = devExt->usbdev;
    InterlockedExchange(reinterpret_cast<LONG*>(&request->TimeoutCounter), 0);
    usb->Stop();
    usb->isoVideo = 0;
    usb->resetParameter();
    usb->Run();
    header->Duration = 0;
    header->DataUsed = 0;
    request->ActualBytesTransferred = 0;
}

// Polls the ring every millisecond until a frame is there, the wait runs out, the pool stops,
// or (pacing) waiting longer would make the frame late.
APS::TakenFrame APS::WaitForFrame(HW_STREAM_REQUEST_BLOCK* request, KSSTREAM_HEADER* header, LONGLONG pacingInterval,
                                  bool* cancelled)
{
    USBDEV* usb = devExt->usbdev;
    FBPROC* fbproc = devExt->fbproc;
    TakenFrame frame;
    for (;;) {
        frame.buffer = usb->FrameBufGet(&header->PresentationTime.Time, &frame.length, &frame.quality, &frame.sequence);
        if (frame.buffer != nullptr) return frame;
        if (++missCount >= kFrameWaitPolls) {
            missCount = 0;
            return frame;
        }
        if (!VideoPoolRunning(*usb)) return frame;
        // A cancel of this read waits in queue 2 behind it: the read takes it and ends now.
        SM* sm = CurrentSerializer();
        if (sm != nullptr && sm->takeQueuedCancel(request)) {
            *cancelled = true;
            return frame;
        }
        if (fbproc != nullptr && fbproc->droppedFramesMode &&
            SystemTimeNow() - readStartTime > pacingInterval - avgProcessingTime) {
            return frame;
        }
        DelayExecution(-kFramePoll);
    }
}

// Copies the taken frame with its trailer into the work buffer, gives the slot back and runs
// the pipeline into the client's buffer.
APS::Outcome APS::DeliverFrame(HW_STREAM_REQUEST_BLOCK* request, KSSTREAM_HEADER* header, const TakenFrame& frame,
                               Trailer trailer)
{
    USBDEV* usb = devExt->usbdev;
    FBPROC* fbproc = devExt->fbproc;
    CShell* shell = fbproc != nullptr ? fbproc->GetShell() : nullptr;
    CAsicSensorControl* control = fbproc != nullptr ? fbproc->GetControl() : nullptr;
    missCount = 0;
    frameStartTime = SystemTimeNow();
    ++framesDelivered;

    AppendTrailer(frame.buffer + frame.length, frame.quality, trailer);
    const ULONG total = frame.length + kTrailerBytes;
    UCHAR* work = fbproc != nullptr ? fbproc->processBuffer : nullptr;
    const bool copied = work != nullptr && total <= kFrameCopyRoom;
    if (copied) std::memcpy(work, frame.buffer, total);
    usb->FrameBufRet();
    if (!copied) return Outcome::kNoFrame;

    const ULONG expected = attributes->imageSize;
    bool decoded = false;
    if (frame.length <= kShortFrameBytes) {
        header->DataUsed = expected;
    } else if (control != nullptr && control->GetIsDacScanProcess()) {
        control->Img_ScanDac(work, total);
    } else {
        // A pipeline still set for another picture size (a format change the camera was not
        // programmed for) would write past a smaller buffer or fill part of a larger one.
        if (shell == nullptr || header->Data == nullptr ||
            imagelib::OutputImageBytes(shell->Width(), shell->Height()) != expected) {
            return Outcome::kNoFrame;
        }
        shellInput.length = total;
        shellInput.frame = work;
        shellInput.raw = fbproc->workBuffer + kFrameCopyRoom;
        shellInput.work = reinterpret_cast<short*>(fbproc->secondRegion);
        shellInput.awbWork = reinterpret_cast<short*>(fbproc->smallBuffer);
        shellInput.lowLight = control != nullptr && control->GetIsLowLight();
        shellOutput.image = static_cast<unsigned char*>(header->Data);
        header->DataUsed = expected;
        // The first frame after a start is copied but not decoded.
        if (framesDelivered > 1) {
            shell->Shell(shellInput, shellOutput);
            decoded = true;
        }
        std::atomic_ref<ULONG>(fbproc->frameProcessed).store(1);
    }
    frameEndTime = SystemTimeNow();
    const LONGLONG elapsed = frameEndTime - frameStartTime;
    avgProcessingTime = framesDelivered <= 1 ? elapsed : (elapsed + avgProcessingTime) / 2;
    request->ActualBytesTransferred = expected;
    // Only a frame decoded now can have failed to decode.
    return decoded && shell->GetIsVLCError() ? Outcome::kDecodeError : Outcome::kImage;
}

void APS::StampTime(KSSTREAM_HEADER* header)
{
    const CCVStream* stream = devExt->cvstream;
    if (stream != nullptr && stream->masterClock != nullptr && devExt->usbdev->hasMasterClock) {
        header->Duration = frameInterval;
        header->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_TIMEVALID | KSSTREAM_HEADER_OPTIONSF_DURATIONVALID;
    } else {
        header->OptionsFlags &= ~(KSSTREAM_HEADER_OPTIONSF_TIMEVALID | KSSTREAM_HEADER_OPTIONSF_DURATIONVALID);
        header->Duration = 0;
    }
}

// Picture numbers count frame intervals since the first frame after a start (which is picture 1),
// so a gap of n intervals between two delivered frames counts n - 1 drops.
void APS::NumberPicture(KSSTREAM_HEADER* header, bool delivered)
{
    USBDEV* usb = devExt->usbdev;
    const LONGLONG time = header->PresentationTime.Time;
    if (usb->restartNumbering) {
        usb->numberingStartTime = time;
        usb->pictureNumber = 1;
        usb->lastPictureNumber = 1;
        usb->dropTotal = 0;
        usb->restartNumbering = 0;
    } else {
        LONGLONG number = 0;
        if (frameInterval == 0) {
            number = usb->lastPictureNumber + (delivered ? 1 : 0);
        } else if (time >= usb->numberingStartTime) {
            number = static_cast<LONGLONG>(static_cast<ULONGLONG>(time - usb->numberingStartTime) / frameInterval + 1);
        }
        // Without a frame the number does not advance; a time before the last picture's is not a frame's time.
        if ((number > usb->lastPictureNumber && !delivered) || number < usb->lastPictureNumber)
            number = usb->lastPictureNumber;
        const LONGLONG drops = number - usb->lastPictureNumber - 1;
        if (drops > 0) usb->dropTotal += drops;
        usb->pictureNumber = number;
        usb->lastPictureNumber = number;
    }
    if (header->Size >= sizeof(CaptureHeader)) {
        KS_FRAME_INFO& info = reinterpret_cast<CaptureHeader*>(header)->frameInfo;
        info.ExtendedHeaderSize = sizeof(KS_FRAME_INFO);
        info.PictureNumber = usb->pictureNumber;
        info.DropCount = usb->dropTotal;
    }
}

// A client that watches dropped frames but has not asked for them gets completions at least
// one frame interval (less 3 ms) apart. The completion time is taken after the sleep, so that
// the next read measures its spacing from when this one really completed.
void APS::Pace()
{
    FBPROC* fbproc = devExt->fbproc;
    previousCompletion = lastCompletion;
    lastCompletion = SystemTimeNow();
    if (fbproc == nullptr || !fbproc->droppedFramesMode || droppedFramesFlag) return;
    const LONGLONG spacing = lastCompletion - previousCompletion + kPacingSlack;
    if (spacing < static_cast<LONGLONG>(frameInterval)) {
        LONGLONG sleep = frameInterval - spacing;
        if (sleep > kMaxPacingSleep) sleep = kMaxPacingSleep;
        DelayExecution(-sleep);
        lastCompletion = SystemTimeNow();
    }
}
